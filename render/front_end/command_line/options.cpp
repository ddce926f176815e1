// The command line: one table with a row per option gives its names, placeholder, help and
// the step that parses and checks its value into the request; one loop reads the arguments
// against it, one function checks the options against each other, and the help is printed
// from it.
#include "command_line/options.h"

#include <algorithm>
#include <cmath>

#include "command_line/exit_status.h"
#include "command_line/numbers.h"
#include "errors.h"
#include "files.h"
#include "shared/block_limit.h"

#ifndef VELMO_VERSION
#error "the build defines VELMO_VERSION, the project version"
#endif

// Indexed by inlet, so the order must follow request::in. The rows of kOptions spell the same
// names again and must agree with these, since errors about a source or about standard input quote
// them from here.
const char* const kInletOptions[kInlets] = {"--in0", "--in1", "--in2"};

namespace {

// Limits only what wrapped() sets; the fixed paragraphs in help_text() are broken by hand and must
// be kept within it by whoever edits them.
constexpr size_t kHelpWidth = 80;
// make_manual.cpp holds the same number as kHelpTextColumn and skips an option's continuation
// lines by it, so the two change together. With 80 columns in all it leaves 54 for the text.
constexpr size_t kNamesWidth = 26;  // the help text of each option starts in this column
constexpr size_t kStatusWidth = 7;  // the meaning of each exit status starts in this column

enum class group { inputs, messages, length, output, plot, other };

// How an option's value reaches the request: `shown` is the option and its value as typed.
using take_fn = void (*)(request& r, const std::string& value, const std::string& shown);

// One option as the parser, the help and the manual see it. The strings are borrowed, so they must
// live as long as the table: literals, or the constants defined above it. A row without listed
// words leaves `values` null; one that has them but no alias must pass nullptr for `alias` first,
// because the rows are initialized by position.
struct option_row {
  char short_name;          // 0 for none
  const char* long_name;    // "--rate"
  const char* placeholder;  // nullptr for a flag
  group where;
  bool repeatable;
  const char* help;             // wrapped to the help's width
  take_fn take;                 // for a flag, called with an empty value
  // take() uses this name as the key for repeats, so --f64 and --bits count as one option and
  // giving both is refused.
  const char* alias = nullptr;  // the row this one stands for, with `take` setting its value
  std::vector<std::string> (*values)() = nullptr;  // the words its value is one of, if listed
};

timed_message parse_message(const std::string& shown, const std::string& text, bool attribute) {
  const char* form = attribute ? "NAME=VALUE[@FRAME|@Ss]" : "INLET=VALUE[@FRAME|@Ss]";
  const size_t equals = text.find('=');
  if (equals == std::string::npos) {
    throw usage_error{shown + ": expected " + form};
  }
  timed_message m;
  m.attribute = attribute;
  m.text = shown;
  const std::string target = text.substr(0, equals);
  std::string rest = text.substr(equals + 1);
  const size_t at = rest.find('@');
  if (at != std::string::npos) {
    const std::string when = rest.substr(at + 1);
    // A final 's' is what tells seconds from frames: "2s" is a time, "4800" a frame, and "1.5" is
    // refused as a frame because it is not whole. The empty test must come first, since back() on
    // an empty string is undefined; "1=0.5@" so falls to the frame branch.
    if (!when.empty() && when.back() == 's') {
      const std::optional<double> seconds = parse_decimal(when.substr(0, when.size() - 1));
      // parse_decimal returns an infinity for a number too large for a double, such as 1e999, so
      // the finite test is needed besides the sign test.
      if (!seconds || !std::isfinite(*seconds) || *seconds < 0.0) {
        throw usage_error{shown + ": time '" + printable(when) +
                          "' is not a number of 0 or more seconds"};
      }
      m.seconds = *seconds;
    } else {
      const std::optional<int64_t> frame = parse_integer(when);
      if (!frame || *frame < 0) {
        throw usage_error{shown + ": frame '" + printable(when) +
                          "' is not a whole number of 0 or more (or a time such as 1.5s)"};
      }
      m.frame = *frame;
    }
    rest = rest.substr(0, at);
  }
  // parse_value rather than parse_decimal, because a message may carry nan or an infinity, which a
  // rate or a length may not.
  const std::optional<double> value = parse_value(rest);
  if (!value) {
    throw usage_error{shown + ": value '" + printable(rest) +
                      "' is not a decimal number, nan, inf or -inf"};
  }
  m.value = *value;
  if (attribute) {
    if (target != "hi" && target != "lo") {
      throw usage_error{shown + ": unknown attribute '" + printable(target) +
                        "' (the attributes are hi and lo)"};
    }
    m.name = target;
  } else {
    const std::optional<int64_t> inlet = parse_integer(target);
    // The range is checked on the 64-bit number, before the cast below; a huge inlet number would
    // otherwise be narrowed first and could land on 0, 1 or 2.
    if (!inlet || *inlet < 0 || *inlet >= kInlets) {
      throw usage_error{shown + ": inlet '" + printable(target) + "' is not 0, 1 or 2"};
    }
    m.inlet = static_cast<int32_t>(*inlet);
  }
  return m;
}

// take_fn has no parameter for the inlet, so the template makes one function per inlet for the
// table to point at.
template <int inlet>
void take_input(request& r, const std::string& value, const std::string&) {
  r.in[inlet] = parse_source(kInletOptions[inlet], value);
}

// Appends to the same list as take_attr, so floats and attributes keep the order in which they
// were typed, also relative to each other.
void take_float(request& r, const std::string& value, const std::string& shown) {
  r.messages.push_back(parse_message(shown, value, false));
}

void take_attr(request& r, const std::string& value, const std::string& shown) {
  r.messages.push_back(parse_message(shown, value, true));
}

// Zero is refused here, unlike for the lengths below, and so is a number so large that
// parse_decimal makes it an infinity.
void take_rate(request& r, const std::string& value, const std::string& shown) {
  const std::optional<double> rate = parse_decimal(value);
  if (!rate || !std::isfinite(*rate) || *rate <= 0.0) {
    throw usage_error{shown + ": not a positive number of Hz"};
  }
  r.rate = *rate;
}

// Compared as 64 bits against kMaxBlock before it is narrowed, so the cast cannot lose anything.
void take_block(request& r, const std::string& value, const std::string& shown) {
  const std::optional<int64_t> block = parse_integer(value);
  if (!block || *block <= 0 || *block > kMaxBlock) {
    throw usage_error{shown + ": not a whole number from 1 to " + std::to_string(kMaxBlock)};
  }
  r.block = static_cast<int32_t>(*block);
}

void take_frames(request& r, const std::string& value, const std::string& shown) {
  const std::optional<int64_t> frames = parse_integer(value);
  if (!frames || *frames < 0) {
    throw usage_error{shown + ": not a whole number of 0 or more"};
  }
  r.frames = *frames;
}

// Only stores the length in seconds. That it excludes --frames is left to check_together, as the
// other option may still follow.
void take_seconds(request& r, const std::string& value, const std::string& shown) {
  const std::optional<double> seconds = parse_decimal(value);
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0.0) {
    throw usage_error{shown + ": not a length of 0 or more seconds"};
  }
  r.seconds = *seconds;
}

// The "-" stays in r.output as well, because the later checks ask whether r.output is empty to
// learn if an output was given.
void take_output(request& r, const std::string& value, const std::string&) {
  r.output = value;
  r.to_stdout = value == "-";
}

// Checks the word alone. Whether it fits the file's extension is decided in output_container, once
// -o is known too, so -t may come before or after -o.
void take_type(request& r, const std::string& value, const std::string& shown) {
  const container* c = container_typed(value);
  if (c == nullptr) {
    throw usage_error{shown + ": not one of " + type_words(", ")};
  }
  r.type = c->id;  // the samples follow from --bits
}

// Keeps the word, not the encoding; sampled_as looks it up again and relies on this check having
// passed. The complement of an empty set has each bit set, so the error lists the encodings
// without a filter.
void take_bits(request& r, const std::string& value, const std::string& shown) {
  if (encoding_named(value) == nullptr) {
    throw usage_error{shown + ": not one of " + encoding_words(~encoding_set{0}, ", ")};
  }
  r.bits = value;
}

// Must store exactly the word that --bits would, as sampled_as looks it up without testing for
// null.
void take_f64(request& r, const std::string&, const std::string&) {
  r.bits = "64f";
}

void take_null(request& r, const std::string&, const std::string&) {
  r.null_output = true;
}

void take_quiet(request& r, const std::string&, const std::string&) {
  r.quiet = true;
}

void take_plot(request& r, const std::string& value, const std::string&) {
  r.plot = value;
}

// Splits "1.5:2.5" into 1.5 and 2.5; without a colon both halves stay empty and the one error
// below covers that as well. Only the end needs a finite test: a start that is less than a finite
// end cannot be an infinity.
void take_window(request& r, const std::string& value, const std::string& shown) {
  const size_t colon = value.find(':');
  const std::optional<double> from =
      colon == std::string::npos ? std::nullopt : parse_decimal(value.substr(0, colon));
  const std::optional<double> to =
      colon == std::string::npos ? std::nullopt : parse_decimal(value.substr(colon + 1));
  if (!from || !to || !std::isfinite(*to) || !(*from >= 0.0) || !(*from < *to)) {
    throw usage_error{shown + ": expected A:B, two decimal numbers of seconds with 0 <= A < B"};
  }
  r.plot_windowed = true;
  r.window_from = *from;
  r.window_to = *to;
}

void take_info(request& r, const std::string&, const std::string&) {
  r.info = true;
}

void take_module(request& r, const std::string& value, const std::string&) {
  r.module = value;
}

void take_help(request& r, const std::string&, const std::string&) {
  r.help = true;
}

void take_version(request& r, const std::string&, const std::string&) {
  r.version = true;
}

// This and the other help constants must stay above kOptions. Objects in one file are initialized
// in the order of their definitions, and the table takes their c_str() while it is being built.
const std::string kBlockHelp =
    "N frames per block (default 64, at most " + std::to_string(kMaxBlock) + ")";

// Each container's first extension, with its note: ".f64 (raw little-endian doubles)".
std::string extensions_help() {
  std::vector<std::string> words;
  for (const container& c : containers()) {
    words.push_back(std::string(c.extensions[0]) +
                    (c.help_note != nullptr ? std::string(" (") + c.help_note + ")" : ""));
  }
  return listed(", ", " or ", words);
}

// The container -o - and other streams get without -t.
constexpr container_id kStreamContainer = container_id::wav;

// The encodings that are PCM, or those that are float.
encoding_set encodings_of_kind(bool pcm) {
  encoding_set set = 0;
  for (const sample_encoding& e : sample_encodings()) {
    set |= e.pcm == pcm ? encoding_bit(e.id) : 0;
  }
  return set;
}

// The encodings by kind, "16 or 24 (PCM, ...) or 32f or 64f (float)", and the default, with
// the containers whose default differs from a stream's.
std::string bits_help() {
  const encoding_set pcm = encodings_of_kind(true), floating = encodings_of_kind(false);
  const encoding_id usual = container_of(kStreamContainer).default_encoding;
  std::string defaults = std::string("; the default is ") + encoding_of(usual).word;
  for (const container& c : containers()) {
    // A container without samples also has a default_encoding, but --bits does not apply to it, so
    // holds_samples keeps it out of the text.
    if (holds_samples(c) && c.default_encoding != usual) {
      defaults += std::string(", ") + encoding_of(c.default_encoding).word + " for " + c.name;
    }
  }
  return "BITS of the samples of " + sampled_names(" or ") +
         " output: " + encoding_words(pcm, " or ") +
         " (PCM, rounded to nearest, clipped beyond full scale) or " +
         encoding_words(floating, " or ") + " (float)" + defaults;
}

// "-t^rf64 for a .wav": a container named by another's extension, as an example of -t.
std::string shared_extension_example() {
  // An extension may be listed by several containers, while container_by_extension gives one of
  // them. A container that lists an extension but is not the one given for it can be had under
  // that extension only through -t, which makes it the example. Unused slots of `extensions` are
  // null and are skipped.
  for (const container& c : containers()) {
    for (const char* e : c.extensions) {
      if (e != nullptr && container_by_extension(e) != &c) {
        return std::string("-t^") + c.type_word + " for a " + e;
      }
    }
  }
  return "";
}

// The -t words, the stream's default marked.
std::string type_help() {
  std::vector<std::string> words;
  for (const container& c : containers()) {
    words.push_back(std::string(c.type_word) +
                    (c.id == kStreamContainer ? " (the default for -)" : ""));
  }
  return "the output's TYPE where the extension of FILE does not give it (as for -o -), or "
         "another that its extension allows (" +
         shared_extension_example() + "): " + listed(", ", " or ", words);
}

const std::string kOutputHelp =
    "write the output to FILE, of the type its extension gives: " + extensions_help() +
    "; -o^- writes to standard output, and /dev/stdout, /dev/fd/N, a FIFO or a device are "
    "written in place as it is";
const std::string kTypeHelp = type_help();
const std::string kBitsHelp = bits_help();
const std::string kNullHelp = "render and print the summary, but write no output file (with -b " +
                              encoding_words(encodings_of_kind(true), " or ") +
                              ", the summary counts the samples that PCM would clip)";

// The row order is the order within each group of the help, and the order of option_names() and
// option_docs(). In the help texts '^' is a space at which wrapped() will not break, so a literal
// '^' cannot be shown. A new row needs a `where` that kGroups lists.
const option_row kOptions[] = {
    {0, "--in0", "SRC", group::inputs, false,
     "the signal SRC at inlet 0, the phase (default ramp:1)", take_input<0>},
    {0, "--in1", "SRC", group::inputs, false, "the signal SRC at inlet 1, Point 1 (default none)",
     take_input<1>},
    {0, "--in2", "SRC", group::inputs, false, "the signal SRC at inlet 2, Point 2 (default none)",
     take_input<2>},
    {0, "--float", "INLET=VALUE[@FRAME|@Ss]", group::messages, true,
     "send the float VALUE to INLET (0, 1 or 2) before the first block that starts at or "
     "after frame FRAME (default 0), or at or after S seconds (@1.5s); repeatable, delivered "
     "in the order given",
     take_float},
    {0, "--attr", "NAME=VALUE[@FRAME|@Ss]", group::messages, true,
     "set the attribute NAME (hi or lo) to VALUE as the host does, at FRAME or S seconds as "
     "--float is timed",
     take_attr},
    {'r', "--rate", "HZ", group::length, false,
     "the sample rate, HZ frames a second (default: the WAV inputs' rate, else 48000)", take_rate},
    {0, "--block", "N", group::length, false, kBlockHelp.c_str(), take_block},
    {0, "--frames", "N", group::length, false,
     "render N frames (default: the longest input file, else one second; 0 renders an empty "
     "output)",
     take_frames},
    {0, "--seconds", "S", group::length, false,
     "render S seconds, rounded to the nearest frame (instead of --frames)", take_seconds},
    {'o', "--output", "FILE", group::output, false, kOutputHelp.c_str(), take_output},
    {'t', "--type", "TYPE", group::output, false, kTypeHelp.c_str(), take_type, nullptr,
     container_words},
    {'b', "--bits", "BITS", group::output, false, kBitsHelp.c_str(), take_bits, nullptr,
     encoding_words},
    {0, "--f64", nullptr, group::output, false, "the same as --bits 64f", take_f64, "--bits"},
    {'n', "--null", nullptr, group::output, false, kNullHelp.c_str(), take_null},
    {'q', "--quiet", nullptr, group::output, false, "print no summary line and no progress",
     take_quiet},
    {0, "--plot", "FILE.svg", group::plot, false,
     "draw into FILE.svg the output against time in seconds, with the folded phase, Point 1 and "
     "Point 2 "
     "(signals as traces, stored values as dashed steps), hi, lo and each timed message as a "
     "marker, with a legend",
     take_plot},
    {0, "--plot-window", "A:B", group::plot, false,
     "plot only the seconds from A to B of the rendering (0^<=^A^<^B^<=^its^length)", take_window},
    {0, "--info", nullptr, group::other, false,
     "print the registered class (its messages, attributes, inlets and outlet with their "
     "texts) and render nothing",
     take_info},
    {0, "--module", "PATH", group::other, false,
     "load the module file PATH (default: velmo~.qext64 of this build)", take_module},
    {'h', "--help", nullptr, group::other, false, "print this help and stop", take_help},
    {0, "--version", nullptr, group::other, false, "print the version and stop", take_version},
};

struct group_title {
  group where;
  const char* title;
};
// Sets the order of the help's groups. A group left out here would drop its options from the help
// and leave their group_title empty. make_manual.cpp finds a group by comparing its heading with
// this title and cuts off the last character, so each title must end in ':'.
const group_title kGroups[] = {
    {group::inputs, "Signals at the inlets:"},
    {group::messages, "Timed messages:"},
    {group::length, "Rate and length:"},
    {group::output, "Output:"},
    {group::plot, "Plot:"},
    {group::other, "Other:"},
};

// make_manual.cpp builds the same text from option_doc and looks for it after two spaces to
// recognise an option's line in the help, so a change of form such as "-r, --rate HZ" has to be
// made in both.
std::string names_of(const option_row& o) {
  std::string s = o.short_name != 0 ? std::string("-") + o.short_name + ", " : "";
  s += o.long_name;
  if (o.placeholder != nullptr) {
    s += std::string(" ") + o.placeholder;
  }
  return s;
}

// Words of `text` in lines of at most `width` characters, the first after `first` (or `indent`
// spaces) and the others after `indent` spaces; a '^' joins two words as a space that never
// breaks.
std::string wrapped(const std::string& text, size_t indent, size_t width = kHelpWidth,
                    const std::string& first = "") {
  std::string out, line;
  std::string prefix = first.empty() ? std::string(indent, ' ') : first;
  size_t at = 0;
  while (at < text.size()) {
    // For the last word find() gives npos, which min() turns into the text's end; `at` then moves
    // past the end and the loop stops.
    const size_t end = std::min(text.find(' ', at), text.size());
    const std::string word = text.substr(at, end - at);
    // The 1 is the space before the word. With an indent of 26 and 50 characters in the line, a
    // word of 3 makes 80 and stays, while one of 4 makes 81 and starts a new line. A line that is
    // still empty takes its word whatever the length, so an overlong word stands alone instead of
    // being cut.
    if (!line.empty() && prefix.size() + line.size() + 1 + word.size() > width) {
      out += prefix + line + "\n";
      line.clear();
      // `first` serves one line only; from the second on the text hangs under the indent.
      prefix = std::string(indent, ' ');
    }
    line += (line.empty() ? "" : " ") + word;
    at = end + 1;
  }
  if (!line.empty()) {
    out += prefix + line + "\n";
  }
  // Done after the breaking, when a '^' has already counted as one column of its word, so the swap
  // changes no line's length.
  std::replace(out.begin(), out.end(), '^', ' ');  // '^' binds words that stay on one line
  return out;
}

// An exit status and its meaning, the meaning from column `indent` (two spaces after a longer
// status).
std::string status_entry(const exit_status_row& e, size_t indent) {
  std::string head = "  " + e.status + "  ";
  // The max() lets resize() pad but never cut. A one-character status makes a head of 5, padded to
  // 7; a four-character one makes 8 and keeps its two spaces, its first line starting one column
  // late.
  head.resize(std::max(head.size(), indent), ' ');
  return wrapped(e.meaning, indent, kHelpWidth, head);
}

// make_manual.cpp reads this text back, so its shape matters. The first line must start with
// "Usage: velmo-render ", which is cut off by length, and the second line up to its colon becomes
// the manual's one-line purpose. Blank lines separate paragraphs, and an unindented first line
// ending in ':' with lines below it makes a section.
std::string help_text() {
  std::string h =
      "Usage: velmo-render [OPTION]... [--] [CREATION ARGUMENT]...\n"
      "Renders a patch around one velmo~ instance: loads the module as the host does,\n"
      "creates the instance, connects the signals, delivers the timed messages and\n"
      "renders block by block.\n"
      "\n"
      "Creation arguments are typed as a box types them: 16 is an integer, 0.5, -.5 and\n"
      "1e3 are numbers, anything else (0x10, inf, @hi) is a symbol. Point 1 and Point 2\n"
      "come first, then @hi VALUE and @lo VALUE; every word the object ignores is named\n"
      "in a warning. A word that reads as a number (-.5, -inf) is never an option, and\n"
      "every word after -- is a creation argument.\n";
  // No blank line may appear within a group: the manual would take what follows it for a new
  // paragraph and lose its tie to the group's title.
  for (const group_title& g : kGroups) {
    h += std::string("\n") + g.title + "\n";
    for (const option_row& o : kOptions) {
      if (o.where != g.where) {
        continue;
      }
      const std::string names = "  " + names_of(o);
      // Names share the line with the text if two spaces still fit between them. "  -r, --rate HZ"
      // is 15 long, so the text's first 15 indent spaces are dropped and 11 remain before column
      // 26. "  --float INLET=VALUE[@FRAME|@Ss]" is 33 long and gets a line of its own.
      if (names.size() + 2 <= kNamesWidth) {
        const std::string text = wrapped(o.help, kNamesWidth);
        h += names + text.substr(names.size());
      } else {
        h += names + "\n" + wrapped(o.help, kNamesWidth);
      }
    }
    if (g.where == group::inputs) {
      h += "  SRC is one of:\n" + source_forms_help() +
           "  Without --frames or --seconds a stream runs to its end (a device needs one).\n"
           "  A signal file shorter than the rendering is an error.\n";
    }
  }
  // The paragraphs of prose go to the manual's description, while "Exit status:" and "Examples:"
  // become sections because their entries follow without a blank line.
  h += "\n"
       "After each run one line on standard error gives the frames, seconds, rate,\n"
       "minimum, maximum, peak in dBFS, NaN and infinite samples and, for PCM, the\n"
       "samples clipped: those beyond full scale, above 1 or below -1. A render longer\n"
       "than a second shows its progress when standard error is a terminal.\n"
       "\n"
       "Outputs are written to temporaries beside their targets and renamed over them\n"
       "only when the run is complete, so a failed or stopped run changes no file. A\n"
       "replaced file keeps its permission bits, and its owner and group where allowed.\n"
       "A file with other hard links, or in a folder you cannot write, is written in\n"
       "place once the run is complete: not in one step. Two outputs that name one\n"
       "file, by any name, are refused.\n"
       "\n"
       "Exit status:\n";
  for (const exit_status_row& e : exit_status_rows()) {
    h += status_entry(e, kStatusWidth);
  }
  h += "\n"
       "Examples:\n"
       "  velmo-render 0.25 0.75 @hi 2 -o shape.wav --plot shape.svg\n"
       "  velmo-render 0.25 0.75 --in1 sine:0.5:0.4:0.3 --seconds 2 -o moving.wav\n"
       "  velmo-render 0.25 0.75 -b 16 -n\n"
       "  velmo-render --in0 none --float 0=0.125 --float 1=0.5@4800 -o out.csv\n"
       "  velmo-render 0.25 0.75 --in0 ramp:220 --seconds 3 -b 16 -o - | play -\n"
       "  velmo-render 0.25 0.5 --float 2=0.9@2s --seconds 4 --plot end.svg \\\n"
       "      --plot-window 1.5:2.5\n";
  return h;
}

// Counts the fewest letters to insert, delete or replace to turn `a` into `b`. One row is enough:
// before row i is worked out, row[j] holds the distance from the first i-1 letters of `a` to the
// first j of `b`. "rat" to "rate" gives 1.
size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) {
    row[j] = j;
  }
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // The old row[j] has to be saved before it is overwritten, as the next column needs it as
      // its diagonal.
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1] ? 1 : 0)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// Whether `a` is `b` with letters left out, from the same first letter ("secs" in "seconds").
bool abbreviates(const std::string& a, const std::string& b) {
  // Fewer than three letters would match too many names; the size test also guards a[0].
  if (a.size() < 3 || a[0] != b[0]) {
    return false;
  }
  // Takes each letter of `a` at its earliest place in `b`, which finds a match if there is one:
  // for "secs" in "seconds" the last s is met at the end, so j reaches 4.
  size_t j = 0;
  for (const char c : b) {
    if (j < a.size() && a[j] == c) {
      ++j;
    }
  }
  return j == a.size();
}

// "; did you mean --seconds?" for the closest long names, or nothing when none is close.
std::string suggestion(const std::string& typed) {
  const std::string bare = typed.substr(typed.find_first_not_of('-'));
  // One more than the largest distance accepted. A closer name clears the list and an equal one
  // joins it, so "--in" names --in0, --in1 and --in2, each 1 away, and not --info, which is 2
  // away.
  size_t best = 3;
  std::vector<std::string> names;
  for (const option_row& o : kOptions) {
    const std::string name = std::string(o.long_name).substr(2);
    size_t d = edit_distance(bare, name);
    // "secs" is 3 letters short of "seconds" and would be too far; a shortened name counts as 2,
    // so it is offered but still loses to a name 1 away.
    if (d > 2 && abbreviates(bare, name)) {
      d = 2;
    }
    if (d < best) {
      best = d;
      names.clear();
    }
    // `best` is still 3 until a close name turns up, so without the second test names at distance
    // 3 would be listed.
    if (d == best && d < 3) {
      names.push_back(o.long_name);
    }
  }
  if (names.empty()) {
    return "";
  }
  return "; did you mean " + listed(", ", " or ", names) + "?";
}

[[noreturn]] void unknown_option(const std::string& typed) {
  throw usage_error{"unknown option " + printable(typed) + suggestion(typed) +
                    " (velmo-render --help lists the options)"};
}

// Matches whole names only: a shortened one such as --sec is not accepted, merely used for a
// suggestion. The pointer is into kOptions and stays valid.
const option_row* find_long(const std::string& name) {
  for (const option_row& o : kOptions) {
    if (name == o.long_name) {
      return &o;
    }
  }
  return nullptr;
}

const option_row* find_short(char name) {
  for (const option_row& o : kOptions) {
    // Rows without a short name hold 0, which must not match a null character in an argument.
    if (o.short_name != 0 && name == o.short_name) {
      return &o;
    }
  }
  return nullptr;
}

// A word that reads as a number ("-.5", "-1e3", "-inf") is a creation argument, not an option.
bool is_option(const std::string& word) {
  // A lone "-" is a word because of the size test, while "--" counts as an option here and is
  // picked out by parse_request before any lookup.
  return word.size() > 1 && word[0] == '-' && !parse_value(word);
}

// Takes one option as typed (`name` as the user wrote it), once unless it is repeatable.
void take(request& r, const option_row& o, const std::string& name, const std::string& value) {
  // The wording used in messages, whatever way the value was attached: --rate=8000 becomes "--rate
  // 8000". A flag is shown by its name alone.
  const std::string shown = o.placeholder == nullptr ? name : name + " " + printable(value);
  // Short, long and alias forms share one key. After "-b 24", --f64 finds the entry under "--bits"
  // and is refused with "given twice (first as -b 24)".
  const std::string key = o.alias != nullptr ? o.alias : o.long_name;
  if (!o.repeatable) {
    const auto earlier = r.typed.find(key);
    if (earlier != r.typed.end()) {
      throw usage_error{shown + ": given twice (first as " + earlier->second + ")"};
    }
    r.typed[key] = shown;
  }
  // Reached by "--output=" as well as by an empty next word. Stopping here means that no `take`
  // function has to deal with an empty value, except those of flags, which ignore it.
  if (o.placeholder != nullptr && value.empty()) {
    throw usage_error{name + ": empty value"};
  }
  o.take(r, value, shown);
}

// The samples --bits asks for in `c`, else its default; one it cannot hold is refused.
output_format sampled_as(const request& r, const container& c) {
  // The lookup is dereferenced unchecked: r.bits is set only by take_bits, after the same lookup
  // succeeded, and by take_f64 with its fixed word.
  const sample_encoding& e = r.bits ? *encoding_named(*r.bits) : encoding_of(c.default_encoding);
  if (!holds(c, e.id)) {
    throw usage_error{r.shown("--bits") + ": " + c.name + " holds " +
                      encoding_words(c.holds, " or ") + ", not " + e.word};
  }
  return {c.id, e.id};
}

// The output's container: -t, else the extension, else WAV for a stream (standard output, a
// descriptor, a FIFO, a device). -t may name another container the extension allows.
const container& output_container(const request& r) {
  const std::string& shown = r.shown("--output");
  const std::string e = file_extension(r.output);
  const container* by_name = container_by_extension(e);
  // A conflict needs an extension that some container claims. With an unclaimed one by_name is
  // null and -t decides alone.
  if (r.type && by_name && !has_extension(container_of(*r.type), e)) {
    throw usage_error{r.shown("--type") + " and " + shown + " ask for different types"};
  }
  const bool stream = r.to_stdout || names_a_stream(r.output);
  // The order is the rule: -t wins over the extension, the extension over the default for streams,
  // and a plain file that has neither is an error.
  const container& c = r.type    ? container_of(*r.type)
                       : by_name ? *by_name
                       : stream  ? container_of(kStreamContainer)
                                 : throw usage_error{shown + ": unsupported output type (name it " +
                                                    first_extensions(" or ") + ", or give -t " +
                                                    type_words(" or ") + ")"};
  // Tested after the choice, so it holds for a container picked by -t or by extension too.
  if (stream && !c.streams) {
    throw usage_error{
        shown + ": a stream, which " + c.a_name +
        " file cannot be written to (its header is completed at the end); name a file"};
  }
  return c;
}

// The output's format: its container, and --bits for one that holds samples.
output_format output_format_for(const request& r) {
  // A container without samples still returns its default_encoding to fill the format, but an
  // explicit --bits, or --f64 in its place, is refused instead of being ignored.
  const container& c = output_container(r);
  if (!holds_samples(c)) {
    if (r.bits) {
      throw usage_error{r.shown("--bits") + ": applies to " + sampled_names(" or ") +
                        " output only, not " + r.shown("--output")};
    }
    return {c.id, c.default_encoding};
  }
  return sampled_as(r, c);
}

// The checks that involve more than one option.
void check_together(request& r) {
  int from_standard_input = -1;  // one inlet at most reads standard input
  for (int i = 0; i < kInlets; ++i) {
    if (r.in[i].type != source_spec::kind::file || r.in[i].path != "-") {
      continue;
    }
    if (from_standard_input >= 0) {
      throw usage_error{std::string(kInletOptions[i]) + " " + as_typed(r.in[i].text) +
                        ": standard input is " + kInletOptions[from_standard_input] + "'s already"};
    }
    from_standard_input = i;
  }
  if (r.frames && r.seconds) {
    throw usage_error{r.shown("--seconds") + ": not with " + r.shown("--frames") +
                      "; give one length"};
  }
  if (r.info && (!r.output.empty() || !r.plot.empty() || r.null_output)) {
    // Names one culprit when several are given: the output first, then the plot, then --null.
    const std::string& given = !r.output.empty() ? r.shown("--output")
                               : !r.plot.empty() ? r.shown("--plot")
                                                 : r.shown("--null");
    throw usage_error{"--info renders nothing: " + given + " would not be written"};
  }
  if (r.null_output && !r.output.empty()) {
    throw usage_error{r.shown("--null") + ": writes no output, but " + r.shown("--output") +
                      " is given"};
  }
  if (!r.info && r.output.empty() && r.plot.empty() && !r.null_output) {
    throw usage_error{
        "nothing to write: give -o FILE, -n, --plot FILE.svg or --info "
        "(velmo-render --help lists the options)"};
  }
  // A plot that goes to a stream needs no .svg name, as a descriptor or device has no say in its
  // extension.
  if (!r.plot.empty() && file_extension(r.plot) != ".svg" && !names_a_stream(r.plot)) {
    throw usage_error{r.shown("--plot") + ": the plot is written as SVG; name it .svg"};
  }
  // Compares the two texts as typed; different spellings of one file pass this test.
  if (!r.output.empty() && r.output == r.plot) {
    throw usage_error{r.shown("--output") + " and " + r.shown("--plot") + " name the same file"};
  }
  if (r.plot_windowed && r.plot.empty()) {
    throw usage_error{r.shown("--plot-window") + ": applies to --plot, not given"};
  }
  if (!r.output.empty()) {
    r.format = output_format_for(r);
  } else {
    // Reached with --null, --plot alone or --info. A type has no use without a file, while --bits
    // still has one under --null, where it selects the encoding of the summary.
    if (r.type) {
      throw usage_error{r.shown("--type") + ": applies to -o FILE, not given"};
    }
    if (r.bits && !r.null_output) {
      throw usage_error{r.shown("--bits") + ": applies to -o FILE or -n, neither given"};
    }
    // -n counts PCM's clipping.
    r.format = r.bits ? sampled_as(r, container_of(kStreamContainer)) : output_format{};
  }
}

}  // namespace

std::vector<std::string> option_names() {
  std::vector<std::string> names;
  for (const option_row& o : kOptions) {
    names.push_back(names_of(o));
  }
  return names;
}

// The table as plain data for other programs; make_manual.cpp builds the manual page and the
// completion from it. Null pointers become empty strings or lists, so a flag is known by its empty
// placeholder.
std::vector<option_doc> option_docs() {
  std::vector<option_doc> docs;
  for (const option_row& o : kOptions) {
    option_doc d;
    d.short_name = o.short_name;
    d.long_name = o.long_name;
    d.placeholder = o.placeholder != nullptr ? o.placeholder : "";
    d.help = o.help;
    // This text does not pass through wrapped(), so the binding marks have to be turned into
    // spaces here.
    std::replace(d.help.begin(), d.help.end(), '^', ' ');
    for (const group_title& g : kGroups) {
      if (g.where == o.where) {
        d.group_title = g.title;
      }
    }
    if (o.values != nullptr) {
      d.values = o.values();
    }
    docs.push_back(d);
  }
  return docs;
}

const char* velmo_render_version() {
  return VELMO_VERSION;
}

// Works in three steps: a first pass that looks only for help and version, a second that takes
// each word or option into the request, then the checks across options and the typing of the
// creation words. Mistakes are thrown as usage_error. `args` is without the program's name.
request parse_request(const std::vector<std::string>& args) {
  request r;
  // Defaults are set directly and not through take(), so they leave nothing in r.typed and a first
  // --in0 is not taken for a repeat.
  r.in[0] = parse_source("--in0", "ramp:1");
  r.in[1] = r.in[2] = parse_source("--in1", "none");
  // --help and --version stop before anything else is looked at.
  for (const std::string& a : args) {
    // Words after "--" are creation arguments, so a --help among them must not count. Before it
    // this pass does not know which words are values: "-o --help" prints the help.
    if (a == "--") {
      break;
    }
    if (a == "--help" || a == "-h") {
      r.help = true;
      r.help_text = help_text();
      return r;
    }
    // No return here, so a --help later on the line still wins over --version.
    if (a == "--version") {
      r.version = true;
    }
  }
  if (r.version) {
    return r;
  }
  bool words_only = false;  // after "--"
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (words_only || !is_option(a)) {
      if (a.empty() || a.find_first_of(" \t\r\n") != std::string::npos) {
        throw usage_error{"creation argument '" + printable(a) + "': empty or holds a space"};
      }
      r.words.push_back(a);
      continue;
    }
    if (a == "--") {
      words_only = true;
      continue;
    }
    // The value of an option that takes one: attached (--rate=8000, -r8000) or the next word.
    auto value_after = [&](const std::string& name) -> std::string {
      if (i + 1 >= args.size()) {
        throw usage_error{name + ": needs a value (velmo-render --help lists the options)"};
      }
      // Moves the outer loop's index, so the value is not read again as a word. It is taken
      // whatever it looks like: "--seconds -1" reaches take_seconds and is refused there for its
      // range.
      return args[++i];
    };
    if (a.compare(0, 2, "--") == 0) {
      const size_t equals = a.find('=');
      // Cuts at the first '=' only, so "--float=1=0.5" gives --float the value "1=0.5". Without
      // '=' the position is npos and the whole word is the name.
      const std::string name = a.substr(0, equals);
      const option_row* o = find_long(name);
      if (o == nullptr) {
        unknown_option(name);
      }
      if (equals != std::string::npos && o->placeholder == nullptr) {
        throw usage_error{name + ": takes no value, but is given '" +
                          printable(a.substr(equals + 1)) + "'"};
      }
      const std::string value = o->placeholder == nullptr     ? ""
                                : equals != std::string::npos ? a.substr(equals + 1)
                                                              : value_after(name);
      take(r, *o, name, value);
      continue;
    }
    // Short options, which may be grouped (-qn) and take their value attached or next.
    for (size_t k = 1; k < a.size(); ++k) {
      const option_row* o = find_short(a[k]);
      if (o == nullptr) {
        // An unknown first letter quotes the whole word, since a long name with one dash is
        // likely: "-seconds" then gets --seconds suggested. Further in, as in "-qx", only "-x" is
        // at fault.
        unknown_option(k == 1 ? a : std::string("-") + a[k]);
      }
      const std::string name = std::string("-") + a[k];
      if (o->placeholder == nullptr) {
        take(r, *o, name, "");
        continue;
      }
      // The rest of the word is the value, hence the break: "-qr8000" sets quiet and a rate of
      // 8000, and "-nb 16" takes the next word. A '=' is not skipped here, so "-r=8000" is refused
      // as a rate.
      take(r, *o, name, k + 1 < a.size() ? a.substr(k + 1) : value_after(name));
      break;
    }
  }
  check_together(r);
  r.creation = type_creation_text(r.words);
  return r;
}
