// Module loading: LoadLibrary and ext_main on Windows; natively the binding is linked in.
#include "module_loader.h"

#ifdef _WIN32
#include <map>

#include "utf8.h"
#else
#include "velmo.h"
#endif

namespace {

host_class* registered_class(const std::string& where, std::string& error) {
  host_class* cls = standin_find_class("box", "velmo~");
  if (cls == nullptr)
    error = where + ": the module did not register \"velmo~\" in \"box\"";
  return cls;
}

}  // namespace

#ifdef _WIN32

std::string default_module_path() {
  wchar_t buffer[32768];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, 32768);
  std::wstring path(buffer, n);
  const size_t slash = path.find_last_of(L"\\/");
  path = slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
  return narrow_utf8(path) + VELMO_MODULE_FROM_PROGRAM;
}

host_class* load_velmo_class(const std::string& requested, std::string& error) {
  const std::string path = requested.empty() ? default_module_path() : requested;
  const std::string where = requested.empty() ? path : "--module " + path;
  // A library stays loaded for the life of the process, as in the host, and its entry runs
  // once: loading the same file again returns the same handle.
  static std::map<HMODULE, bool> entered;
  // The module's imports are looked for in its own folder, then in this program's folder
  // (where the host's libraries are), then in the system's. That search needs a full path; a
  // relative one names a file from the current folder.
  std::wstring file = widen_utf8(path);
  static wchar_t full[32768];
  const DWORD full_length = GetFullPathNameW(file.c_str(), 32768, full, nullptr);
  if (full_length > 0 && full_length < 32768)
    file.assign(full, full_length);
  HMODULE module = LoadLibraryExW(
      file.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (module == nullptr) {
    error =
        where + ": cannot load the module (Windows error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  auto entry = reinterpret_cast<standin_module_entry>(
      reinterpret_cast<void*>(GetProcAddress(module, "ext_main")));
  if (entry == nullptr) {
    error = where + ": not a module: it has no ext_main";
    return nullptr;
  }
  if (!entered[module]) {
    entered[module] = true;
    standin_call_entry(entry);
  }
  return registered_class(where, error);
}

#else

std::string default_module_path() {
  return "";
}

host_class* load_velmo_class(const std::string& requested, std::string& error) {
  if (!requested.empty()) {
    error = "--module " + requested +
            ": this build has the module linked in; loading a module file needs the Windows "
            "build (scripts/velmo-render)";
    return nullptr;
  }
  static const bool entered = (standin_call_entry(ext_main), true);
  (void)entered;
  return registered_class("velmo~", error);
}

#endif
