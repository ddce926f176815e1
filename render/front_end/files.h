// File-system helpers for velmo-render: files opened, removed and renamed by their names as
// byte strings, 64-bit seeks and sizes, what an open file is, and the extension of a path.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

// Opened close-on-exec, as every descriptor of velmo-render is.
std::FILE* open_file(const std::string& path, const char* mode);
bool remove_file(const std::string& path);
// Replaces `to` with `from` in one step.
bool rename_file(const std::string& from, const std::string& to);

// 64-bit positioning, whatever the width of long.
bool seek_file(std::FILE* f, uint64_t offset);
// The size of an open regular file; nothing for a pipe, a device or a terminal, whose length
// is not known before they are read.
std::optional<uint64_t> regular_file_size(std::FILE* f);
// Whether an open file is a character device (a terminal, /dev/zero).
bool is_device_file(std::FILE* f);
// Whether an open file is a folder (which Linux lets one open for reading).
bool is_folder(std::FILE* f);

// Which file an open file or a path is, so that two names of one file (a link, a hard link,
// another path) are seen as one.
struct file_identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const file_identity&) const = default;
};
std::optional<file_identity> identity_of(std::FILE* f);
std::optional<file_identity> identity_of(const std::string& path);  // through symbolic links

// Where a path leads when its last name is followed through symbolic links as the kernel
// follows them: the name at the end of the chain (which a link to nothing yet names), or the
// open descriptor a link into this process's descriptor folder stands for (/dev/stdout,
// /dev/fd/3, /proc/self/fd/3).
struct followed_path {
  std::string path;
  std::optional<int> descriptor;
};
followed_path follow_links(const std::string& path);
// Whether a path leads to a descriptor, a FIFO, a device or a socket: something read or
// written as a stream, in place, rather than a file that is replaced.
bool names_a_stream(const std::string& path);

// The folder part of a path, with its separator, or "" for a bare name.
std::string folder_of(const std::string& path);

// The lower-case extension of a path's last name, with its dot (".wav"), or "" when it has
// none.
std::string file_extension(const std::string& path);

// A path as the user typed it, for a one-line message: control characters are escaped.
std::string as_typed(const std::string& path);

// The text of the last C library error.
std::string describe_errno();

// The one wording of a failed write: "SHOWN: cannot write: " and the last C library error.
std::string cannot_write(const std::string& shown);
