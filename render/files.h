// Reading signal files and writing results: mono WAV (integer PCM or float), raw little-endian
// doubles (.f64) and CSV, written under a temporary name and renamed only when complete.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Opens a file by its UTF-8 name (wide names on Windows).
std::FILE* open_file(const std::string& path, const char* mode);
bool remove_file(const std::string& path);
// Replaces `to` with `from`.
bool rename_file(const std::string& from, const std::string& to);

// The lower-case extension of a path, with its dot (".wav"), or "" when it has none.
std::string file_extension(const std::string& path);

// Reads a .wav (mono; 8-, 16-, 24- or 32-bit PCM, 32- or 64-bit float) or .f64 file. On failure
// returns false with a message that starts with the path.
bool read_signal_file(const std::string& path, std::vector<double>& samples, std::string& error);

enum class output_format { wav_float32, wav_float64, raw_f64, csv };

// An output file being written: a temporary file beside the target, renamed by commit().
class output_file {
 public:
  output_file() = default;
  ~output_file();
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;

  // Opens the temporary file and writes the header for `frames` samples at `rate`.
  bool open(const std::string& path, output_format format, int64_t frames, double rate,
            std::string& error);
  bool write(const double* samples, int32_t count, std::string& error);
  bool commit(std::string& error);  // closes and renames into place
  void discard();                   // closes and removes the temporary file

 private:
  std::string path_, temporary_;
  std::FILE* file_ = nullptr;
  output_format format_ = output_format::raw_f64;
  double rate_ = 0.0;
  int64_t written_ = 0;
};

// Writes a whole text file under a temporary name and renames it into place.
bool write_text_file(const std::string& path, const std::string& text, std::string& error);
