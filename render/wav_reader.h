// Reading a WAV signal file block by block: the header is checked in full when the file is
// opened, so every inconsistency is refused before anything renders, and the samples are
// then read in blocks, so memory does not grow with the file's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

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

  // Opens `path` (UTF-8) and checks the whole header. On failure returns false with `error`
  // set to one line that starts with `shown` (the name as the user wrote it) and names the
  // fault.
  bool open(const std::string& path, const std::string& shown, std::string& error);
  const wav_info& info() const { return info_; }

  // Reads up to `count` frames as doubles (integer PCM scaled to [-1, 1)) into `out`, and sets
  // `got` to the number read; 0 at the end of the data. Returns false with `error` set on a
  // read failure or a file that ends before its data chunk says.
  bool read(double* out, size_t count, size_t& got, std::string& error);

 private:
  std::FILE* file_ = nullptr;
  std::string shown_;
  wav_info info_;
  uint64_t remaining_ = 0;  // frames of the data chunk not yet read
};
