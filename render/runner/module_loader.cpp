// Module loading: LoadLibrary and ext_main on Windows; natively the binding is linked in.
#include "runner/module_loader.h"

#ifdef _WIN32
#include <map>

#include "shared/utf8.h"
#else
#include "velmo.h"
#endif

namespace {

host_class* registered_class(const std::string& where, std::string& error) {
  host_class* cls = standin_find_class("box", "velmo~");
  if (cls == nullptr) {
    error = where + ": the module did not register \"velmo~\" in \"box\"";
  }
  return cls;
}

#ifdef _WIN32

// This program's own folder, with its separator.
std::wstring program_folder() {
  std::wstring path(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
}

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring full_path(const std::wstring& path) {
  const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0)
    return path;
  std::wstring full(n, L'\0');
  const DWORD written = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  full.resize(written);
  return full;
}

}  // namespace

std::string default_module_path() {
  // Beside this program, or in the module's own folder next to the tools' folder.
  const std::wstring here = program_folder();
  const std::wstring beside = here + L"velmo~.qext64";
  const std::wstring in_bin = here + widen_utf8(VELMO_MODULE_FROM_PROGRAM);
  return narrow_utf8(exists(beside) || !exists(in_bin) ? beside : full_path(in_bin));
}

host_class* load_velmo_class(const std::string& requested, const std::string& shown,
                             std::string& error) {
  const std::string path = requested.empty() ? default_module_path() : requested;
  const std::string where = shown.empty() ? path : shown;
  // A library stays loaded for the life of the process, as in the host, and its entry runs
  // once: loading the same file again returns the same handle.
  static std::map<HMODULE, bool> entered;
  // The module imports the stand-in host's libraries by name. Loaded first from this program's
  // folder by their full paths, they are the ones the module binds to wherever the module lies.
  for (const wchar_t* library : {L"QuorlAPI.dll", L"QuorlAudio.dll"}) {
    const std::wstring own = program_folder() + library;
    if (exists(own))
      LoadLibraryW(own.c_str());
  }
  // A full path makes the loader search the module's own folder for anything else it needs.
  HMODULE module =
      LoadLibraryExW(full_path(widen_utf8(path)).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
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

}  // namespace

std::string default_module_path() {
  return "";
}

host_class* load_velmo_class(const std::string& requested, const std::string& shown,
                             std::string& error) {
  if (!requested.empty()) {
    error = shown +
            ": this runner has the module linked in; loading a module file needs the Windows "
            "runner (scripts/velmo-render)";
    return nullptr;
  }
  static const bool entered = (standin_call_entry(ext_main), true);
  (void)entered;
  return registered_class("velmo~", error);
}

#endif
