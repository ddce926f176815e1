// Loads a module file as a host does (its imports from its own folder, then from this
// program's, where the stand-in host's libraries are) and checks on the loaded image that it
// carries no TLS directory and that DisableThreadLibraryCalls succeeds for it, which is what
// the module's entry point asks for on process attach. The module is then unloaded.
// Usage: module_probe FILE (relative to the current folder). Exit status 0 when both hold.
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: module_probe FILE\n");
    return 2;
  }
  char full[MAX_PATH];
  const DWORD length = GetFullPathNameA(argv[1], MAX_PATH, full, nullptr);
  if (length == 0 || length >= MAX_PATH) {
    std::fprintf(stderr, "FAIL: %s: no such path (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  HMODULE module = LoadLibraryExA(
      full, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (module == nullptr) {
    std::fprintf(stderr, "FAIL: %s: cannot load (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& tls = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS];
  SetLastError(0);
  const BOOL disabled = DisableThreadLibraryCalls(module);
  const DWORD error = GetLastError();
  std::string faults;
  if (tls.VirtualAddress != 0 || tls.Size != 0) {
    faults += "TLS directory present (RVA " + std::to_string(tls.VirtualAddress) + ", " +
              std::to_string(tls.Size) + " bytes)";
  }
  if (!disabled) {
    faults += (faults.empty() ? "" : "; ") +
              std::string("DisableThreadLibraryCalls returned FALSE (error ") +
              std::to_string(error) + ")";
  }
  if (!FreeLibrary(module)) {
    faults += (faults.empty() ? "" : "; ") + std::string("FreeLibrary failed");
  }
  if (!faults.empty()) {
    std::fprintf(stderr, "FAIL: %s: %s\n", argv[1], faults.c_str());
    return 1;
  }
  std::printf("%s: no TLS directory; DisableThreadLibraryCalls returned TRUE\n", argv[1]);
  return 0;
}
