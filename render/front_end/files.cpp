// File-system helpers: POSIX calls on names as byte strings, 64-bit offsets and sizes.
#include "files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "errors.h"

// Wraps the C library and POSIX file calls, reporting failure through a false, an empty optional
// or an empty string and leaving errno for the message helpers at the end. Questions about an open
// file go through fstat on its descriptor, so a later rename of the path cannot change the answer.
// Questions about a path go through stat, or through a hand-written walk of its symbolic links
// that stops early at one of this process's own descriptors.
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
  // off_t is signed, so a larger offset would turn negative in the cast.
  if (offset > static_cast<uint64_t>(INT64_MAX)) {
    return false;
  }
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
}

std::optional<uint64_t> regular_file_size(std::FILE* f) {
  struct stat s;
  if (fstat(fileno(f), &s) != 0 || !S_ISREG(s.st_mode)) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(s.st_size);
}

bool is_device_file(std::FILE* f) {
  struct stat s;
  return f != nullptr && fstat(fileno(f), &s) == 0 && S_ISCHR(s.st_mode);
}

bool is_folder(std::FILE* f) {
  struct stat s;
  return fstat(fileno(f), &s) == 0 && S_ISDIR(s.st_mode);
}

// Inode numbers are unique only within one device, so the two are compared as a pair.
std::optional<file_identity> identity_of(std::FILE* f) {
  struct stat s;
  if (fstat(fileno(f), &s) != 0) {
    return std::nullopt;
  }
  return file_identity{s.st_dev, s.st_ino};
}

std::optional<file_identity> identity_of(const std::string& path) {
  struct stat s;
  if (stat(path.c_str(), &s) != 0) {
    return std::nullopt;
  }
  return file_identity{s.st_dev, s.st_ino};
}

namespace {

// The canonical form of a folder, "" when it cannot be resolved.
std::string canonical_folder(const std::string& folder) {
  // An empty folder means the current one. With a null buffer realpath allocates the result, which
  // is freed below once copied.
  char* full = realpath(folder.empty() ? "." : folder.c_str(), nullptr);
  if (full == nullptr) {
    return "";
  }
  std::string s = full;
  std::free(full);
  return s;
}

// The descriptor a path names when its folder is this process's (or thread's) descriptor folder.
std::optional<int> descriptor_in(const std::string& path) {
  const std::string folder = folder_of(path);
  const std::string name = path.substr(folder.size());
  // At most nine digits, so the largest number, 999999999, fits the int that atoi returns.
  if (name.empty() || name.size() > 9 ||
      name.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  // Comparing resolved folders lets /dev/fd/3 match, as /dev/fd leads to /proc/self/fd.
  const std::string here = canonical_folder(folder);
  if (here.empty() || (here != canonical_folder("/proc/self/fd") &&
                       here != canonical_folder("/proc/thread-self/fd"))) {
    return std::nullopt;
  }
  return std::atoi(name.c_str());
}

}  // namespace

std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

followed_path follow_links(const std::string& path) {
  std::string at = path;
  // The kernel gives up after 40 links; so does this, leaving the open to say so.
  for (int hops = 0; hops <= 40; ++hops) {
    // Tested before readlink, because a descriptor's entry may read as text such as "pipe:[123]",
    // which is no path.
    if (const std::optional<int> fd = descriptor_in(at)) {
      return {at, fd};
    }
    struct stat s;
    if (lstat(at.c_str(), &s) != 0 || !S_ISLNK(s.st_mode)) {
      break;
    }
    std::string to(PATH_MAX, '\0');
    const ssize_t n = readlink(at.c_str(), to.data(), to.size());
    if (n <= 0) {
      break;
    }
    // readlink writes no terminator, so its count sets the length.
    to.resize(static_cast<size_t>(n));
    // A relative target starts from the link's own folder: /a/x linking to b.wav gives /a/b.wav.
    at = to[0] == '/' ? to : folder_of(at) + to;
  }
  return {at, std::nullopt};
}

bool names_a_stream(const std::string& path) {
  if (follow_links(path).descriptor) {
    return true;
  }
  struct stat s;
  // A path to nothing yet fails stat and so counts as a file to create.
  return stat(path.c_str(), &s) == 0 && !S_ISREG(s.st_mode) && !S_ISDIR(s.st_mode);
}

std::string file_extension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder: "takes.d/one" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return "";
  }
  std::string e = path.substr(dot);
  for (char& c : e) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return e;
}

std::string as_typed(const std::string& path) {
  return printable(path);
}

// Call it before anything else can change errno.
std::string describe_errno() {
  return std::strerror(errno);
}

std::string cannot_write(const std::string& shown) {
  return shown + ": cannot write: " + describe_errno();
}
