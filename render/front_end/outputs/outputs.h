// The output writers: WAV and RF64 (written here, streaming), raw little-endian doubles (.f64)
// and CSV; FLAC and AIFF through libsndfile (sndfile_writer.h). Each writes a header for the
// length it is given, then blocks as they come. formats/containers.h says which writes what.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "formats/containers.h"
#include "shared/inlets.h"

class output_writer {
 public:
  virtual ~output_writer() = default;
  // Writes a block of output samples, with the inlets' samples of the same frames (null for an
  // unconnected inlet; only CSV writes them). False when the file refuses it.
  virtual bool write(const double* samples, const double* const (&inlets)[kInlets],
                     int32_t count) = 0;
  // Samples beyond full scale, above 1 or below -1, which PCM writes as full scale.
  virtual int64_t clipped() const { return 0; }
  // Completes the output: waits for the writes still on their way, and gives a file whose
  // length was not known when its header was written its sizes where it can seek back to its
  // header (a pipe keeps the streaming sizes). False, with errno set, when a write failed.
  virtual bool finish() { return true; }
};

// The writer the format's container names (see writer_fn).
std::unique_ptr<output_writer> make_writer(const output_format& format, std::FILE* file,
                                           bool behind, std::optional<int64_t> frames, double rate,
                                           const bool (&connected)[kInlets]);

// The writers and limits of the containers written here, for their rows. A WAV data chunk
// stays within its 32-bit sizes, RF64's within a 63-bit file offset, and so do raw doubles and
// CSV lines; a WAV or RF64 header states a rate whose byte rate fits 32 bits.
writer_fn make_wav_writer, make_raw_writer, make_csv_writer;
frame_limit_fn wav_max_frames, rf64_max_frames, raw_max_frames, csv_max_frames;
rate_limit_fn wav_max_rate;
