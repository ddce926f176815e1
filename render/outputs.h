// The output writers, one per format: WAV (32- or 64-bit float), raw little-endian doubles
// (.f64) and CSV. Each writes a header for the length it is given, then blocks as they come.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

enum class output_format { wav_float32, wav_float64, raw_f64, csv };

// Bytes per frame of a format's samples, 0 for text.
int32_t frame_bytes(output_format format);
bool is_wav(output_format format);

// The largest frame count a format holds (a WAV data chunk stays within its 32-bit sizes, raw
// doubles within a 63-bit file offset).
int64_t max_frames(output_format format);
// The largest rate a WAV header states for the format (its byte rate is 32 bits too).
uint32_t max_wav_rate(output_format format);

class output_writer {
 public:
  virtual ~output_writer() = default;
  // Writes a block of samples; false with `error` set when the file refuses it.
  virtual bool write(const double* samples, int32_t count) = 0;
};

// A writer into `file` (owned by the caller) for `frames` frames at `rate`. The header, if the
// format has one, is written here; false when it cannot be.
std::unique_ptr<output_writer> make_writer(output_format format, std::FILE* file, int64_t frames,
                                           double rate);
