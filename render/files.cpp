// File-system helpers: POSIX calls on names as byte strings, 64-bit offsets and sizes.
#include "files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "errors.h"

// Thin wrappers over C library and POSIX calls that report failure through their return value and
// leave the message to the caller. Queries on an open stream go through its descriptor, so a later
// rename of the path does not change their answer.
std::FILE* open_file(const std::string& path, const char* mode) {
  // Close-on-exec ("e"): no file of a run reaches the runner or the processes Wine keeps.
  return std::fopen(path.c_str(), (std::string(mode) + "e").c_str());
}

bool remove_file(const std::string& path) {
  return std::remove(path.c_str()) == 0;
}

bool rename_file(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool seek_file(std::FILE* f, uint64_t offset) {
  // A larger offset would turn negative in the signed cast below.
  if (offset > static_cast<uint64_t>(INT64_MAX))
    return false;
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
}

std::optional<uint64_t> regular_file_size(std::FILE* f) {
  struct stat s;
  if (fstat(fileno(f), &s) != 0 || !S_ISREG(s.st_mode))
    return std::nullopt;
  return static_cast<uint64_t>(s.st_size);
}

bool is_folder(std::FILE* f) {
  struct stat s;
  return fstat(fileno(f), &s) == 0 && S_ISDIR(s.st_mode);
}

std::optional<file_identity> identity_of(std::FILE* f) {
  struct stat s;
  if (fstat(fileno(f), &s) != 0)
    return std::nullopt;
  return file_identity{s.st_dev, s.st_ino};
}

std::optional<file_identity> identity_of(const std::string& path) {
  struct stat s;
  if (stat(path.c_str(), &s) != 0)
    return std::nullopt;
  // Inode numbers repeat across file systems, so the device is needed too.
  return file_identity{s.st_dev, s.st_ino};
}

std::string file_extension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder: "a.b/c" has no extension, while "a/b.tar.GZ"
  // gives ".gz".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return "";
  std::string e = path.substr(dot);
  for (char& c : e) {
    // Only ASCII letters change, whatever the locale, so UTF-8 bytes pass through intact.
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return e;
}

std::string as_typed(const std::string& path) {
  return printable(path);
}

// Call it straight after the failure, before another library call can overwrite errno.
std::string describe_errno() {
  return std::strerror(errno);
}
