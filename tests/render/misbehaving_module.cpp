// What the misbehaving module does to its process besides being a correct class, by the words
// in VELMO_MISBEHAVE: "stdout" prints to standard output, "stdin" reads standard input,
// "close" closes the standard handles, "child" starts sleeper.exe (from the module's folder,
// with VELMO_BOUNDARY_TOKEN as its argument) and leaves it running, "detached_child" the same
// as a detached process (in a session of its own), "hang" never returns from a block.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

void fake_misbehave(bool loading);

namespace {

bool asked(const char* word) {
  const char* list = std::getenv("VELMO_MISBEHAVE");
  const size_t n = std::strlen(word);
  for (const char* at = list; at != nullptr && (at = std::strstr(at, word)) != nullptr; at += n) {
    if ((at == list || at[-1] == ' ') && (at[n] == '\0' || at[n] == ' '))
      return true;
  }
  return false;
}

// The sleeper beside this module, started with the token as its argument.
void start_child(DWORD flags) {
  HMODULE self = nullptr;
  GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCSTR>(&fake_misbehave), &self);
  char program[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(self, program, MAX_PATH - 16);
  char* slash = std::strrchr(program, '\\');
  if (n == 0 || slash == nullptr)
    return;
  std::strcpy(slash + 1, "sleeper.exe");
  const char* token = std::getenv("VELMO_BOUNDARY_TOKEN");
  char line[512];
  std::snprintf(line, sizeof line, "sleeper.exe %s", token != nullptr ? token : "");
  STARTUPINFOA start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION child{};
  if (CreateProcessA(program, line, nullptr, nullptr, FALSE, flags, nullptr, nullptr, &start,
                     &child)) {
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
  }
}

}  // namespace

void fake_misbehave(bool loading) {
  if (asked("stdout")) {
    std::fputs("stray text on standard output\n", stdout);
    std::fflush(stdout);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "\x01\x02\x03 garbage", 11, &written, nullptr);
  }
  if (asked("stdin")) {
    char byte = 0;
    DWORD read = 0;
    ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &read, nullptr);
    std::fgetc(stdin);
  }
  if (loading && asked("close")) {
    CloseHandle(GetStdHandle(STD_INPUT_HANDLE));
    CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
  }
  if (loading && asked("child"))
    start_child(0);
  if (loading && asked("detached_child"))
    start_child(DETACHED_PROCESS);
  if (!loading && asked("hang"))
    Sleep(INFINITE);
}
