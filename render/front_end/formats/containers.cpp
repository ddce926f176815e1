// The output containers' table and the lists the help and the messages make from it.
#include "formats/containers.h"

#include <vector>

#include "outputs/outputs.h"
#include "outputs/sndfile_writer.h"

namespace {

// Keeps one constant row per output container and answers questions about formats from it, so that
// options, limits and messages agree. Lookups go by id, which is the row's index, or by a scan for
// a -t word or an extension, where the first match wins. A format joins a container row with a row
// of the encodings' table, and limits that depend on sample size are asked of the first with the
// second. The word lists walk the rows in table order and share one joining function.
constexpr encoding_set kEveryEncoding =
    encoding_bit(encoding_id::pcm16) | encoding_bit(encoding_id::pcm24) |
    encoding_bit(encoding_id::float32) | encoding_bit(encoding_id::float64);
// The narrower set, for the FLAC row: a float encoding is not in it, so holds() refuses one there.
constexpr encoding_set kPcm16And24 =
    encoding_bit(encoding_id::pcm16) | encoding_bit(encoding_id::pcm24);

// Whether a terminal shows it, and whether a stream can take it.
constexpr bool kText = true, kBinary = false;
constexpr bool kStreams = true, kSeeksBack = false;

// In the order of container_id, which indexes it; the help and the messages list it so.
// clang-format off
constexpr container kContainers[] = {
    // id, -t word, name, with its article, extensions, note in the help,
    // encodings held, default encoding, text?, streams?, frame limit, rate limit,
    // what holds more, writer
    {container_id::wav, "wav", "WAV", "a WAV", {".wav", nullptr}, nullptr,
     kEveryEncoding, encoding_id::float32, kBinary, kStreams, wav_max_frames, wav_max_rate,
     {".f64", "-t rf64"}, make_wav_writer},
    {container_id::rf64, "rf64", "RF64", "an RF64", {".rf64", ".wav"}, "WAV with 64-bit sizes",
     kEveryEncoding, encoding_id::float32, kBinary, kStreams, rf64_max_frames, wav_max_rate,
     {nullptr, nullptr}, make_wav_writer},
    {container_id::flac, "flac", "FLAC", "a FLAC", {".flac", nullptr}, nullptr,
     kPcm16And24, encoding_id::pcm24, kBinary, kSeeksBack, flac_max_frames, flac_max_rate,
     {".f64", nullptr}, make_flac_writer},
    {container_id::aiff, "aiff", "AIFF", "an AIFF", {".aiff", ".aif"}, nullptr,
     kEveryEncoding, encoding_id::float32, kBinary, kSeeksBack, aiff_max_frames, sndfile_max_rate,
     {".f64", ".rf64"}, make_aiff_writer},
    {container_id::raw_f64, "f64", "raw", "a raw", {".f64", nullptr}, "raw little-endian doubles",
     0, encoding_id::float64, kBinary, kStreams, raw_max_frames, nullptr,
     {nullptr, nullptr}, make_raw_writer},
    {container_id::csv, "csv", "CSV", "a CSV", {".csv", nullptr},
     "frame, seconds, each connected inlet, output",
     0, encoding_id::float64, kText, kStreams, csv_max_frames, nullptr,
     {nullptr, nullptr}, make_csv_writer},
};
// clang-format on

static_assert(rows_in_id_order(kContainers), "container_of indexes the rows by their id");

}  // namespace

// The rows have static storage, so spans, references and pointers handed out from here stay valid
// for the whole run.
std::span<const container> containers() {
  return kContainers;
}

const container& container_of(container_id id) {
  // No bounds check: the id must have a row, and the rows must stay in enum order.
  return kContainers[static_cast<size_t>(id)];
}

const container& container_of(const output_format& f) {
  return container_of(f.container);
}

const sample_encoding& encoding_of(const output_format& f) {
  return encoding_of(f.encoding);
}

const container* container_typed(const std::string& word) {
  for (const container& c : kContainers) {
    // An exact match, case included: "wav" finds a row, "WAV" gives null.
    if (word == c.type_word) {
      return &c;
    }
  }
  return nullptr;
}

bool has_extension(const container& c, const std::string& extension) {
  for (const char* e : c.extensions) {
    // The second slot may be null, and comparing a string with a null pointer is undefined, so the
    // null test comes first.
    if (e != nullptr && extension == e) {
      return true;
    }
  }
  return false;
}

// Row order settles a shared extension: ".wav" is listed by both the WAV and RF64 rows and gives
// WAV, so moving the rows would change the default for it.
const container* container_by_extension(const std::string& extension) {
  for (const container& c : kContainers) {
    if (has_extension(c, extension)) {
      return &c;
    }
  }
  return nullptr;
}

bool holds_samples(const container& c) {
  // An empty set marks a container of fixed samples, here raw doubles and CSV.
  return c.holds != 0;
}

// False for every encoding on a fixed-sample row, even the row's own default: raw doubles do not
// "hold" float64 in this sense.
bool holds(const container& c, encoding_id e) {
  return (c.holds & encoding_bit(e)) != 0;
}

bool is_pcm(const output_format& f) {
  // The container is asked first, so a raw or CSV format is not PCM whatever its encoding field
  // says.
  return holds_samples(container_of(f)) && encoding_of(f).pcm;
}

int64_t max_frames(const output_format& f) {
  // The row's limit is a function of the encoding, since wider samples can leave room for fewer
  // frames.
  return container_of(f).max_frames(encoding_of(f));
}

// With " or " as `last`, WAV gives ".f64 or -t rf64" and FLAC just ".f64"; a row with both slots
// null, such as CSV, gives an empty string.
std::string roomier_formats(const output_format& f, const std::string& last) {
  std::vector<std::string> words;
  for (const char* w : container_of(f).roomier) {
    if (w != nullptr) {
      words.push_back(w);
    }
  }
  return listed(", ", last, words);
}

std::string listed(const std::string& between, const std::string& last,
                   std::span<const std::string> words) {
  std::string s;
  for (size_t i = 0; i < words.size(); ++i) {
    // The first word gets no separator, and the final one gets `last` in place of `between`, so
    // two words are joined by `last` alone. Both separators bring their own spaces: ", " and " or
    // " turn a, b, c into "a, b or c". No words give an empty string.
    s += (i == 0 ? "" : i + 1 == words.size() ? last : between) + words[i];
  }
  return s;
}

std::vector<std::string> container_words() {
  std::vector<std::string> words;
  for (const container& c : kContainers) {
    words.push_back(c.type_word);
  }
  return words;
}

std::vector<std::string> encoding_words() {
  std::vector<std::string> words;
  for (const sample_encoding& e : sample_encodings()) {
    words.push_back(e.word);
  }
  return words;
}

std::string type_words(const std::string& last) {
  return listed(", ", last, container_words());
}

// Second extensions are left out, so ".aif" is accepted by has_extension but not listed here.
std::string first_extensions(const std::string& last) {
  std::vector<std::string> words;
  for (const container& c : kContainers) {
    words.push_back(c.extensions[0]);
  }
  return listed(", ", last, words);
}

// Words come in the encodings' table order, whatever way the set was built: kPcm16And24 with " or
// " gives "16 or 24", and an empty set gives an empty string.
std::string encoding_words(encoding_set set, const std::string& last) {
  std::vector<std::string> words;
  for (const sample_encoding& e : sample_encodings()) {
    if ((set & encoding_bit(e.id)) != 0) {
      words.push_back(e.word);
    }
  }
  return listed(", ", last, words);
}

// Only containers with a choice of encoding: with " or " this gives "WAV, RF64, FLAC or AIFF".
std::string sampled_names(const std::string& last) {
  std::vector<std::string> words;
  for (const container& c : kContainers) {
    if (holds_samples(c)) {
      words.push_back(c.name);
    }
  }
  return listed(", ", last, words);
}
