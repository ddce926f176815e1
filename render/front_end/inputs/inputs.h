// The signal sources at the inlets: generated ramps, sines and constants, and signal files
// (.wav, .f64, raw float32 by a type prefix) read block by block, so that memory does not grow
// with an input's length. The forms a source may take are one table, which the help prints.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files.h"

struct source_spec {
  enum class kind { none, ramp, sine, constant, file } type = kind::none;
  // How a file or stream is read: told by its name and first bytes, or set by a type prefix.
  enum class encoding { told, wav, f64, f32 } read_as = encoding::told;
  double hz = 0.0, start = 0.0, center = 0.0, depth = 0.0, value = 0.0;
  std::string text;  // as typed
  std::string path;  // for a file or stream, its name without the type prefix ("-" for stdin)
};

// The help's lines on the forms of SRC, one or more a form, from the table of forms.
std::string source_forms_help();
// Each form's syntax as the help shows it ("ramp:HZ[:START]"), in the table's order.
std::vector<std::string> source_form_syntaxes();

// Parses SRC as typed after `option` ("--in0"); throws usage_error naming both on a bad form.
source_spec parse_source(const std::string& option, const std::string& text);

class signal_input {
 public:
  virtual ~signal_input() = default;
  // Fills `out` with the `count` samples from frame `start` on (frames are asked for in order).
  // False with `error` set when a file cannot give them.
  virtual bool fill(double* out, int32_t count, int64_t start, double rate, std::string& error) = 0;
  // A file's length in frames, when it is known before reading (a regular file).
  virtual std::optional<int64_t> frames() const { return std::nullopt; }
  // The rate a file states (WAV).
  virtual std::optional<uint32_t> rate() const { return std::nullopt; }
  virtual bool is_file() const { return false; }
  // Which file it reads (also standard input's), to refuse an output that would replace it.
  virtual std::optional<file_identity> identity() const { return std::nullopt; }
  // Whether its length is found only by reading to its end (a pipe, a FIFO, a device, a WAV
  // stream whose header leaves its size open).
  bool open_ended() const { return is_file() && !frames(); }
  // Whether it reads a device, which need never end (/dev/zero): its length must be given.
  bool is_device() const { return device_; }
  // The frames the rendering takes, which a message about a file that ends early names.
  void expect(int64_t frames) { expected_ = frames; }
  // The rendering runs until this input ends: at its end `fill` gives silence after the last
  // sample and ended_at() the frames it held, rather than an error.
  void read_to_end() { to_end_ = true; }
  bool reads_to_end() const { return to_end_; }
  std::optional<int64_t> ended_at() const { return ended_at_; }

 protected:
  // Called by `fill` when the input has given `got` of the frames from `start` (and `count`
  // asked for): true when the run reads to the end, with the rest of `out` silent.
  bool ends_here(double* out, int32_t count, int64_t start, int64_t got) {
    if (!to_end_) {
      return false;
    }
    for (int64_t k = got; k < count; ++k) {
      out[k] = 0.0;
    }
    ended_at_ = start + got;
    return true;
  }
  int64_t expected_ = 0;
  bool to_end_ = false, device_ = false;
  std::optional<int64_t> ended_at_;
};

// Opens the source (files are opened and their headers checked now; a FIFO waits for its
// writer). "-" is standard input: a WAV stream when it starts with a RIFF header, else raw
// doubles. Returns null for an unconnected inlet; throws usage_error with a message that names
// `option` and the file.
std::unique_ptr<signal_input> open_input(const std::string& option, const source_spec& spec);
