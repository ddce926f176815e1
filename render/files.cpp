// File-system helpers: UTF-8 names on every system, 64-bit offsets and regular-file sizes.
#include "files.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "utf8.h"

std::FILE* open_file(const std::string& path, const char* mode) {
#ifdef _WIN32
  return _wfopen(widen_utf8(path).c_str(), widen_utf8(mode).c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

bool remove_file(const std::string& path) {
#ifdef _WIN32
  return DeleteFileW(widen_utf8(path).c_str()) != 0;
#else
  return std::remove(path.c_str()) == 0;
#endif
}

bool rename_file(const std::string& from, const std::string& to) {
#ifdef _WIN32
  const std::wstring source = widen_utf8(from), target = widen_utf8(to);
  // Another process replacing the same target at the same moment makes the rename fail for a
  // moment with access denied or a sharing violation: try again for up to a second. A folder in
  // the target's place fails the same way for ever, so it is not waited for.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0)
      return true;
    const DWORD e = GetLastError();
    const DWORD attributes = GetFileAttributesW(target.c_str());
    const bool folder =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (folder || (e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION) || attempt == 100) {
      errno = folder ? EISDIR : e == ERROR_ACCESS_DENIED ? EACCES : EIO;
      return false;
    }
    Sleep(10);
  }
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

bool seek_file(std::FILE* f, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX))
    return false;
#ifdef _WIN32
  return _fseeki64(f, static_cast<int64_t>(offset), SEEK_SET) == 0;
#else
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

std::optional<uint64_t> regular_file_size(std::FILE* f) {
#ifdef _WIN32
  struct _stat64 s;
  if (_fstat64(_fileno(f), &s) != 0 || (s.st_mode & _S_IFMT) != _S_IFREG)
    return std::nullopt;
#else
  struct stat s;
  if (fstat(fileno(f), &s) != 0 || !S_ISREG(s.st_mode))
    return std::nullopt;
#endif
  return static_cast<uint64_t>(s.st_size);
}

bool is_folder(std::FILE* f) {
#ifdef _WIN32
  struct _stat64 s;
  return _fstat64(_fileno(f), &s) == 0 && (s.st_mode & _S_IFMT) == _S_IFDIR;
#else
  struct stat s;
  return fstat(fileno(f), &s) == 0 && S_ISDIR(s.st_mode);
#endif
}

std::string file_extension(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return "";
  std::string e = path.substr(dot);
  for (char& c : e)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

std::string as_typed(const std::string& path) {
  static const std::map<std::string, std::string> typed = [] {
    std::map<std::string, std::string> m;
#ifdef _WIN32
    const wchar_t* wide = _wgetenv(L"VELMO_RENDER_TYPED_PATHS");
    const std::string text = wide != nullptr ? narrow_utf8(wide) : "";
#else
    const char* narrow = std::getenv("VELMO_RENDER_TYPED_PATHS");
    const std::string text = narrow != nullptr ? narrow : "";
#endif
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      end = end == std::string::npos ? text.size() : end;
      const std::string line = text.substr(at, end - at);
      const size_t tab = line.find('\t');
      if (tab != std::string::npos)
        m[line.substr(0, tab)] = line.substr(tab + 1);
      at = end + 1;
    }
    return m;
  }();
  const auto found = typed.find(path);
  return found == typed.end() ? path : found->second;
}

std::string describe_errno() {
  return std::strerror(errno);
}
