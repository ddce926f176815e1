// The output containers, one row each: the -t word and the extensions that name it, the
// encodings it holds, its frame and rate limits, whether a stream can take it, and its writer.
// The options, the help, the plan's checks and their messages read this table.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/encodings.h"
#include "shared/inlets.h"

enum class container_id : uint8_t { wav, rf64, flac, aiff, raw_f64, csv };

// What an output holds: its container and the encoding of its samples (a container of fixed
// samples, raw doubles or CSV, has its own).
struct output_format {
  container_id container = container_id::raw_f64;
  encoding_id encoding = encoding_id::float64;
  friend bool operator==(const output_format&, const output_format&) = default;
};

class output_writer;
// A writer into `file` (owned by the caller) for `frames` frames at `rate`, or for as many as
// come when `frames` is not given; `connected` tells the inlets that carry a signal, `behind`
// that the file is regular, for a thread of its own to write. The header, if the container has
// one, is written here; null when it cannot be. Each writer is declared as one of these
// (`writer_fn make_wav_writer;`).
using writer_fn = std::unique_ptr<output_writer>(const output_format& format, std::FILE* file,
                                                 bool behind, std::optional<int64_t> frames,
                                                 double rate, const bool (&connected)[kInlets]);
// The most frames a container holds of an encoding, and the largest whole rate it states.
using frame_limit_fn = int64_t(const sample_encoding& e);
using rate_limit_fn = uint32_t(const sample_encoding& e);

struct container {
  container_id id;
  const char* type_word;      // as -t takes it
  const char* name;           // "WAV", in messages
  const char* a_name;         // "a WAV", "an AIFF"
  const char* extensions[2];  // that name it, the first in the help; the second may be null
  const char* help_note;      // said after its extension in --output's help, or null
  encoding_set holds;         // what -b may ask for; none for a container of fixed samples
  encoding_id default_encoding;
  bool text;     // a terminal shows it
  bool streams;  // written forward only, so a pipe, a FIFO or a device can take it (libsndfile
                 // completes a FLAC or AIFF header by seeking back to it)
  // The most frames it holds of an encoding, and the largest whole rate it states (null for
  // any rate).
  frame_limit_fn* max_frames;
  rate_limit_fn* max_rate;
  const char* roomier[2];  // what holds more frames, for the message that refuses a length
  writer_fn* make;
};

std::span<const container> containers();
const container& container_of(container_id id);
const container& container_of(const output_format& f);
const sample_encoding& encoding_of(const output_format& f);
// The row -t names, or null.
const container* container_typed(const std::string& word);
// The first row an extension (lower case, with its dot) names, or null.
const container* container_by_extension(const std::string& extension);
bool has_extension(const container& c, const std::string& extension);
bool holds_samples(const container& c);  // whether -b applies
bool holds(const container& c, encoding_id e);
bool is_pcm(const output_format& f);
// The most frames the format holds.
int64_t max_frames(const output_format& f);
// What holds more frames than the format, ".f64 or -t rf64" with `last` before the last.
std::string roomier_formats(const output_format& f, const std::string& last);

// Lists from the tables for the help and the messages: "wav, rf64, f64 or csv", `between`
// the words and `last` before the last.
std::string listed(const std::string& between, const std::string& last,
                   std::span<const std::string> words);
std::vector<std::string> container_words();                             // the -t words, in order
std::vector<std::string> encoding_words();                              // the -b words, in order
std::string type_words(const std::string& last);                        // "wav, ..., csv"
std::string first_extensions(const std::string& last);                  // ".wav, ..., .csv"
std::string encoding_words(encoding_set set, const std::string& last);  // "16, 24"
std::string sampled_names(const std::string& last);                     // "WAV, RF64, ..."
