// velmo-render's request: the command line parsed and checked in full before anything runs,
// from one table with a row per option.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "command_line/creation.h"
#include "formats/containers.h"
#include "inputs/inputs.h"
#include "shared/inlets.h"

extern const char* const kInletOptions[kInlets];  // "--in0", "--in1", "--in2"

struct timed_message {
  bool attribute = false;  // an attribute change; otherwise a float to an inlet
  int32_t inlet = 0;       // for a float
  std::string name;        // for an attribute
  double value = 0.0;
  int64_t frame = 0;  // delivered before the first block that starts at or after this frame
  std::optional<double> seconds;  // given as @Ss: the frame follows from the rate
  std::string text;               // the option and its value, as typed
};

// Parsed values only; how each option was typed is kept in `typed`, for messages.
struct request {
  std::vector<std::string> words;  // the creation arguments as typed
  creation_text creation;
  source_spec in[kInlets];
  std::vector<timed_message> messages;  // in the order given
  std::optional<double> rate;           // --rate; else the input files' rate, else 48000
  int32_t block = 64;
  std::optional<int64_t> frames;  // --frames
  std::optional<double> seconds;  // --seconds
  std::string output, plot, module;
  bool null_output = false;          // -n: render and report, write no output file
  bool to_stdout = false;            // -o -: a stream on standard output
  std::optional<container_id> type;  // -t: where no extension gives it, or one it allows
  std::optional<std::string> bits;   // -b
  output_format format;              // raw doubles unless an output or -b says otherwise
  // --plot-window A:B: the plot draws the seconds from A to B only.
  bool plot_windowed = false;
  double window_from = 0.0, window_to = 0.0;
  bool info = false, quiet = false;
  bool help = false, version = false;  // print and stop
  std::string help_text;
  // Each option given, by its long name, as typed: "-r 44100" for --rate.
  std::map<std::string, std::string> typed;
  const std::string& shown(const std::string& long_name) const { return typed.at(long_name); }
};

// Parses and checks the arguments (without the program name). Throws usage_error.
request parse_request(const std::vector<std::string>& args);

// The options as the help lists them, one line each: "-r, --rate HZ".
std::vector<std::string> option_names();

// An option as the table gives it, for the manual page and the shell completion: the help
// with its non-breaking '^' as spaces, and the title of the help's group that lists it.
struct option_doc {
  char short_name = 0;      // 0 for none
  std::string long_name;    // "--rate"
  std::string placeholder;  // empty for a flag
  std::string help;
  std::string group_title;          // "Rate and length:"
  std::vector<std::string> values;  // the words its value is one of, where a table lists them
};
std::vector<option_doc> option_docs();

// The version printed by --version.
const char* velmo_render_version();
