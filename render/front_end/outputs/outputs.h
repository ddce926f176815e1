// The output writers, one per format: WAV (16- or 24-bit PCM, 32- or 64-bit float), raw
// little-endian doubles (.f64) and CSV. Each writes a header for the length it is given, then
// blocks as they come.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "shared/inlets.h"

enum class output_format { wav_pcm16, wav_pcm24, wav_float32, wav_float64, raw_f64, csv };

// Bytes per frame of a format's samples, 0 for text.
int32_t frame_bytes(output_format format);
bool is_wav(output_format format);
bool is_pcm(output_format format);
// "16-bit PCM", "32-bit float", ...
std::string describe_samples(output_format format);

// The largest frame count a format holds (a WAV data chunk stays within its 32-bit sizes, raw
// doubles and CSV lines within a 63-bit file offset).
int64_t max_frames(output_format format);
// The largest rate a WAV header states for the format (its byte rate is 32 bits too).
uint32_t max_wav_rate(output_format format);

class output_writer {
 public:
  virtual ~output_writer() = default;
  // Writes a block of output samples, with the inlets' samples of the same frames (null for an
  // unconnected inlet; only CSV writes them). False when the file refuses it.
  virtual bool write(const double* samples, const double* const (&inlets)[kInlets],
                     int32_t count) = 0;
  // Samples beyond full scale, above 1 or below -1, which PCM writes as full scale.
  virtual int64_t clipped() const { return 0; }
  // Completes the output: waits for the writes still on their way, and gives a WAV file whose
  // length was not known when its header was written its sizes where it can seek back to its
  // header (a pipe keeps the streaming sizes). False, with errno set, when a write failed.
  virtual bool finish() { return true; }
};

// A writer into `file` (owned by the caller) for `frames` frames at `rate`, or for as many as
// come when `frames` is not given; CSV gains a column for each connected inlet. With `behind`
// (a regular file) a thread of its own writes the file while the run goes on. The header, if
// the format has one, is written here; null when it cannot be.
std::unique_ptr<output_writer> make_writer(output_format format, std::FILE* file, bool behind,
                                           std::optional<int64_t> frames, double rate,
                                           const bool (&connected)[kInlets]);
