// File-system helpers for velmo-render: files opened, removed and renamed by UTF-8 names (wide
// names on Windows), 64-bit seeks and sizes, and the extension of a path.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

// Opens a file by its UTF-8 name (wide names on Windows).
std::FILE* open_file(const std::string& path, const char* mode);
bool remove_file(const std::string& path);
// Replaces `to` with `from` in one step.
bool rename_file(const std::string& from, const std::string& to);

// 64-bit positioning, whatever the width of long.
bool seek_file(std::FILE* f, uint64_t offset);
// The size of an open regular file; nothing for a pipe, a device or a terminal, whose length
// is not known before they are read.
std::optional<uint64_t> regular_file_size(std::FILE* f);
// Whether an open file is a folder (which some systems let one open for reading).
bool is_folder(std::FILE* f);

// The lower-case extension of a path, with its dot (".wav"), or "" when it has none.
std::string file_extension(const std::string& path);

// A path as the user typed it. The launcher that runs this program under Wine hands paths over
// translated (/home/me/x.wav as Z:\home\me\x.wav) and names the originals in the environment
// variable VELMO_RENDER_TYPED_PATHS, one "TRANSLATED<tab>TYPED" line each; any other path is
// shown as it is.
std::string as_typed(const std::string& path);

// The text of the last C library error.
std::string describe_errno();
