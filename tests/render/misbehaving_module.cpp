// What the misbehaving module does to its process besides being a correct class, by the words
// in VELMO_MISBEHAVE: "stdout" prints to standard output, "stdin" reads standard input,
// "close" closes the standard handles, "child" starts sleeper.exe (from the module's folder,
// with VELMO_BOUNDARY_TOKEN as its argument) and leaves it running, "hang" never returns from
// a block.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

void fake_misbehave(bool loading);

namespace {

bool asked(const char* word) {
  const char* list = std::getenv("VELMO_MISBEHAVE");
  if (list == nullptr)
    return false;
  const std::string words = " " + std::string(list) + " ";
  return words.find(" " + std::string(word) + " ") != std::string::npos;
}

std::string own_folder() {
  HMODULE self = nullptr;
  GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCSTR>(&fake_misbehave), &self);
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
  const std::string full(path, n);
  return full.substr(0, full.find_last_of("\\/") + 1);
}

void start_child() {
  const char* token = std::getenv("VELMO_BOUNDARY_TOKEN");
  std::string line = "sleeper.exe " + std::string(token != nullptr ? token : "");
  const std::string program = own_folder() + "sleeper.exe";
  STARTUPINFOA start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION child{};
  if (CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                     &start, &child)) {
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
    start_child();
  if (!loading && asked("hang"))
    Sleep(INFINITE);
}
