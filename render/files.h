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

// The lower-case extension of a path's last name, with its dot (".wav"), or "" when it has
// none.
std::string file_extension(const std::string& path);

// A path as the user typed it, for a one-line message: control characters are escaped.
std::string as_typed(const std::string& path);

// The text of the last C library error.
std::string describe_errno();
