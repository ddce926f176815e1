// Reading a WAV signal file block by block: the header is checked in full when the file is
// opened, so every inconsistency is refused before anything renders, and the samples are
// then read in blocks, so memory does not grow with the file's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "files.h"

struct wav_info {
  uint32_t rate = 0;      // frames per second, as the header states it
  uint16_t channels = 0;  // always 1 once open() has succeeded
  uint16_t bits = 0;      // bits per stored sample (the container)
  bool floating = false;  // IEEE float samples, else integer PCM
  uint64_t frames = 0;    // frames in the data chunk
};

class wav_reader {
 public:
  wav_reader() = default;
  ~wav_reader();
  wav_reader(const wav_reader&) = delete;
  wav_reader& operator=(const wav_reader&) = delete;

  // Opens `path` and checks the whole header. On failure returns false with `error` set to one
  // line that starts with `shown` (the name as the user wrote it) and names the fault. A
  // `stream` already open (standard input) is read instead, after the bytes `head` that were
  // read from it already. A regular file's header is checked against its size; a pipe, a FIFO
  // or a device is read forward as a stream: the chunks up to the data chunk are checked, the
  // samples run to the data chunk's end or the stream's (a streaming writer's 0 or 0xFFFFFFFF
  // size), and the length is not known before they are read.
  bool open(const std::string& path, const std::string& shown, std::string& error,
            std::FILE* stream = nullptr, const std::string& head = "");
  const wav_info& info() const { return info_; }
  bool streamed() const { return streamed_; }
  // Whether info().frames is the length before the samples are read: a file's, or a stream's
  // from a regular file whose header states it. A pipe's stated size is only an upper bound
  // (writers that cannot seek back state a placeholder).
  bool length_known() const { return !streamed_ || (stated_ && regular_); }
  std::optional<file_identity> identity() const { return identity_; }
  std::FILE* file() const { return file_; }

  // Reads up to `count` frames as doubles (integer PCM scaled to [-1, 1)) into `out`, and sets
  // `got` to the number read; 0 at the end of the data. Returns false with `error` set on a
  // read failure or a file that ends before its data chunk says.
  bool read(double* out, size_t count, size_t& got, std::string& error);

 private:
  std::FILE* file_ = nullptr;
  std::string shown_;
  wav_info info_;
  uint64_t remaining_ = 0;  // frames of the data chunk not yet read
  bool streamed_ = false, until_end_ = false, stated_ = false, regular_ = false;
  std::optional<file_identity> identity_;

  // The header of a file of `size` bytes or of a stream after `head`, checked and taken up to
  // the first sample: "" or the fault.
  std::string start_file(std::FILE* f, uint64_t size);
  std::string start_stream(std::FILE* f, const std::string& head);
};
