// The command line: every option parsed and checked, creation text typed, signal sources and
// timed messages read, before any file is opened.
#include "options.h"

#include <CLI/CLI.hpp>
#include <cmath>

#include "errors.h"
#include "files.h"
#include "numbers.h"
#include "plot.h"

#ifndef VELMO_VERSION
#error "the build defines VELMO_VERSION, the project version"
#endif

// Turns the argument list into one request. parse_request lets the CLI11 parser store the option
// values as raw text, then converts and checks them with the strict number parsers and the helpers
// here; the first failure leaves as a usage_error. Help and version requests return before those
// checks. Whatever depends on the final sample rate or length, such as the frame of a message
// timed in seconds, is only stored, for plan_render to settle. This array pairs each inlet index
// with its option name, which plan_render's errors use as well.
const char* const kInletOptions[kInlets] = {"--in0", "--in1", "--in2"};

namespace {

constexpr int32_t kMaxBlock = 1 << 20;  // frames per block call; larger blocks make no sense

// Splits at the first '=' and then at the first '@' after it: "2=0.9@2s" gives target "2", value
// 0.9 and a time of 2 seconds, while "1=0.5@4800" gives frame 4800. A time in seconds sets only
// m.seconds, because its frame depends on a rate that is not settled yet. Without '@' neither time
// field is set here.
timed_message parse_message(const std::string& option, const std::string& text, bool attribute) {
  const char* form = attribute ? "NAME=VALUE[@FRAME]" : "INLET=VALUE[@FRAME]";
  const size_t equals = text.find('=');
  if (equals == std::string::npos)
    throw usage_error{option + " " + text + ": expected " + form};
  timed_message m;
  m.attribute = attribute;
  // Kept as typed, so that plan_render and late_message can quote it if the time turns out not to
  // fit the rendering.
  m.text = option + " " + text;
  const std::string target = text.substr(0, equals);
  std::string rest = text.substr(equals + 1);
  const size_t at = rest.find('@');
  if (at != std::string::npos) {
    const std::string when = rest.substr(at + 1);
    if (!when.empty() && when.back() == 's') {
      // The final 's' is cut off before parsing. is_decimal_number bars nan and inf, which
      // parse_value would take; isfinite then bars a number too large for a double, such as 1e999.
      const std::string number = when.substr(0, when.size() - 1);
      const std::optional<double> seconds =
          is_decimal_number(number) ? parse_value(number) : std::nullopt;
      if (!seconds || !std::isfinite(*seconds) || *seconds < 0.0) {
        throw usage_error{option + " " + text + ": time '" + when +
                          "' is not a number of 0 or more seconds"};
      }
      m.seconds = *seconds;
    } else {
      // Nothing after the '@' is refused here too, since parse_integer takes no empty text.
      const std::optional<int64_t> frame = parse_integer(when);
      if (!frame || *frame < 0) {
        throw usage_error{option + " " + text + ": frame '" + when +
                          "' is not a whole number of 0 or more (or a time such as 1.5s)"};
      }
      m.frame = *frame;
    }
    // Only the value may remain for parse_value, which would refuse "0.9@2s" as a whole.
    rest = rest.substr(0, at);
  }
  // There is no isfinite test as there is for times: nan and the infinities are values a message
  // may carry.
  const std::optional<double> value = parse_value(rest);
  if (!value) {
    throw usage_error{option + " " + text + ": value '" + rest +
                      "' is not a decimal number, nan, inf or -inf"};
  }
  m.value = *value;
  if (attribute) {
    if (target != "hi" && target != "lo")
      throw usage_error{option + " " + text + ": unknown attribute '" + target + "' (hi or lo)"};
    m.name = target;
  } else {
    // The range is tested on the 64-bit number, before the cast. Cast first, 4294967296 would
    // become 0 and pass for a valid inlet.
    const std::optional<int64_t> inlet = parse_integer(target);
    if (!inlet || *inlet < 0 || *inlet >= kInlets)
      throw usage_error{option + " " + text + ": inlet '" + target + "' is not 0, 1 or 2"};
    m.inlet = static_cast<int32_t>(*inlet);
  }
  return m;
}

// Empty bits means that --bits was not given, since parse_request refuses an empty value before
// this call. --f64 beside --bits 64f is the same wish twice and passes; beside any other size it
// is a contradiction. With neither option the samples are 32-bit floats.
output_format wav_format(const std::string& bits, bool f64) {
  if (f64 && !bits.empty() && bits != "64f")
    throw usage_error{"--f64 and --bits " + bits + " ask for different samples"};
  if (f64 || bits == "64f")
    return output_format::wav_float64;
  if (bits.empty() || bits == "32f")
    return output_format::wav_float32;
  if (bits == "16")
    return output_format::wav_pcm16;
  if (bits == "24")
    return output_format::wav_pcm24;
  throw usage_error{"--bits " + bits + ": not one of 16, 24, 32f, 64f"};
}

// The extension picks the format, and "-" counts as WAV. The sample options are refused for other
// outputs instead of being ignored, and this comes before the extension itself is judged: "-o
// x.txt --f64" fails on --f64, not on the file type.
output_format output_format_for(const std::string& output, const std::string& bits, bool f64) {
  const std::string e = file_extension(output);
  if (output == "-" || e == ".wav")
    return wav_format(bits, f64);
  if (f64)
    throw usage_error{"--f64: applies to .wav output only, not " + as_typed(output)};
  if (!bits.empty())
    throw usage_error{"--bits: applies to .wav output only, not " + as_typed(output)};
  if (e == ".f64")
    return output_format::raw_f64;
  if (e == ".csv")
    return output_format::csv;
  throw usage_error{"-o " + as_typed(output) +
                    ": unsupported output type (use .wav, .f64, .csv, or - for WAV on standard "
                    "output)"};
}

// The defaults named in this text are set elsewhere: the inlet sources in parse_request, the 48000
// Hz in plan.cpp. A change there must be repeated here by hand.
const char* const kDescription =
    "Renders a patch around one velmo~ instance: loads the module as the host does, creates the\n"
    "instance with the creation arguments, connects the given signals, delivers the timed\n"
    "floats and attribute changes, and renders block by block.\n\n"
    "SRC (for --in0, --in1, --in2) is one of:\n"
    "  ramp:HZ[:START]         a repeating 0..1 ramp (--in0 defaults to ramp:1)\n"
    "  sine:HZ:CENTER:DEPTH    a sine around CENTER\n"
    "  const:V                 a constant signal (V may be nan, inf or -inf)\n"
    "  FILE                    .wav file (PCM or float, mono) or .f64 (raw little-endian\n"
    "                          doubles; also a pipe or a device, given --frames or --seconds)\n"
    "  none                    leave the inlet unconnected (the default for --in1 and --in2)\n"
    "A signal file shorter than the rendering is an error. Without --rate the rendering runs at\n"
    "the rate of the WAV inputs (which must agree), else at 48000 Hz.\n";

// Printed by app.help() after the option list. The examples are plain text that nothing checks, so
// a renamed option or a changed message form must be carried over to them.
const char* const kFooter =
    "\nCreation arguments are typed as a box types them (16 an integer, 0.5 a number, 0x10 a\n"
    "symbol); every token the object ignores is named in a warning. After each run one line on\n"
    "stderr gives frames, seconds, minimum, maximum, peak dBFS, NaN, infinite and (for PCM)\n"
    "clipped samples; a render longer than a second shows its progress on a terminal.\n"
    "\nOutputs are written to temporaries beside their targets and renamed over them only when\n"
    "the run is complete; a failed or interrupted run (exit status 130, 143 or 129 for SIGINT,\n"
    "SIGTERM or SIGHUP) changes no existing file.\n"
    "\nExamples:\n"
    "  velmo-render 0.25 0.75 @hi 2 -o shape.wav --plot shape.svg\n"
    "  velmo-render 0.25 0.5 --float 2=0.9@2s --seconds 4 --plot end.svg --plot-window 1.5:2.5\n"
    "  velmo-render 0.25 0.75 --in0 ramp:2 --in1 sine:0.5:0.4:0.3 --seconds 2 -o moving.wav\n"
    "  velmo-render --in0 none --float 0=0.125 --float 1=0.5@4800 --frames 9600 -o out.csv\n"
    "  velmo-render 0.25 0.75 --in0 ramp:220 --float 1=0.5@1.5s --seconds 3 --bits 16 -o - | "
    "aplay\n"
    "  velmo-render --info\n";

// An option given with an empty value is refused, never taken as absent.
void refuse_empty(const CLI::Option* option, const std::string& value, const char* name) {
  // The text alone cannot tell an option typed with "" from one that was not typed, so count()
  // decides.
  if (option->count() > 0 && value.empty())
    throw usage_error{std::string(name) + ": empty value"};
}

}  // namespace

const char* velmo_render_version() {
  return VELMO_VERSION;
}

// Works in stages: declare the options, parse, refuse empty values, then convert and cross-check.
// The options are bound by reference to r and to the locals below, so these must stay in place
// until app.parse has returned. An error at any stage throws, so the caller gets a complete
// request or none.
request parse_request(const std::vector<std::string>& args) {
  request r;
  CLI::App app{kDescription, "velmo-render"};
  app.footer(kFooter);
  app.get_formatter()->column_width(34);
  std::vector<std::string> floats, attrs;
  // The defaults sit in the bound strings themselves: an option that is not typed leaves its
  // string as it is, and a typed one overwrites it.
  std::string in_text[kInlets] = {"ramp:1", "none", "none"};
  // Numbers are bound as text, so that the rules of numbers.cpp decide what a number is and the
  // errors can quote what was typed.
  std::string block_text, frames_text, bits;
  bool f64 = false;
  app.add_option("creation", r.words,
                 "creation arguments as typed after the class name in a box: numbers, then\n"
                 "@name value pairs, e.g. 0.25 0.75 @hi 2");
  CLI::Option* in_option[kInlets] = {
      app.add_option("--in0", in_text[0], "signal at inlet 0, the phase (default ramp:1)")
          ->type_name("SRC"),
      app.add_option("--in1", in_text[1], "signal at inlet 1, Point 1 (default unconnected)")
          ->type_name("SRC"),
      app.add_option("--in2", in_text[2], "signal at inlet 2, Point 2 (default unconnected)")
          ->type_name("SRC")};
  // Each use appends to floats. The pointer is kept to recognise this option in the parse order
  // further down.
  CLI::Option* float_option =
      app.add_option(
             "--float", floats,
             "send a float to an inlet before the first block that starts at or after FRAME\n"
             "(default 0), or at or after a time in seconds (@1.5s); repeatable, delivered in\n"
             "the order given")
          ->type_name("INLET=VALUE[@FRAME|@Ss]");
  CLI::Option* attr_option =
      app.add_option(
             "--attr", attrs,
             "set the attribute hi or lo as the host does, timed like --float (VALUE: a decimal\n"
             "number, nan, inf or -inf)")
          ->type_name("NAME=VALUE[@FRAME|@Ss]");
  CLI::Option* rate_option =
      app.add_option("--rate", r.rate_text,
                     "sample rate in Hz (default: the WAV inputs' rate, else 48000)")
          ->type_name("HZ");
  CLI::Option* block_option =
      app.add_option("--block", block_text, "block size in frames (default 64)")->type_name("N");
  CLI::Option* frames_option =
      app.add_option("--frames", frames_text,
                     "length in frames (default: the longest input file, else 1 second; 0 "
                     "renders an empty\noutput)")
          ->type_name("N");
  CLI::Option* seconds_option =
      app.add_option("--seconds", r.seconds_text, "length in seconds")->type_name("S");
  // Giving both is a parse error, so r.frames and r.seconds are never both set and plan_render
  // need not choose between them.
  frames_option->excludes(seconds_option);
  CLI::Option* output_option =
      app.add_option("-o,--output", r.output,
                     "write the output: .wav (samples as --bits gives), .f64 raw doubles, .csv\n"
                     "(frame, seconds, each connected inlet, output), or - for a WAV stream on\n"
                     "standard output (velmo-render ... -o - | aplay)")
          ->type_name("FILE");
  CLI::Option* bits_option =
      app.add_option("--bits", bits,
                     "WAV samples: 16 or 24 (PCM, rounded to nearest, clipped at full scale),\n"
                     "32f (the default) or 64f (float)")
          ->type_name("16|24|32f|64f");
  app.add_flag("--f64", f64, "the same as --bits 64f");
  app.add_flag("--quiet", r.quiet, "print no summary line and no progress");
  CLI::Option* plot_option =
      app.add_option("--plot", r.plot,
                     "plot against time in seconds: the output, the phase, Point 1 and Point 2\n"
                     "(signals as traces, stored values as dashed steps), hi, lo and each timed\n"
                     "message as a marker, with a legend; one SVG file")
          ->type_name("FILE.svg");
  CLI::Option* window_option =
      app.add_option("--plot-window", r.plot_window_text,
                     "plot only the seconds from A to B of the rendering (0 <= A < B <= its\n"
                     "length)")
          ->type_name("A:B");
  app.add_flag("--info", r.info,
               "print the registered class: name, messages, attributes with labels and values,\n"
               "inlets and outlet with their assistance texts; render nothing");
  CLI::Option* module_option =
      app.add_option("--module", r.module,
                     "the module to load (default: velmo~.qext64 beside this program)")
          ->type_name("PATH");
  app.add_flag("--version", r.version, "print the version of velmo-render and stop");

  // "--name=" would let the parser take the next argument as the value.
  for (const std::string& a : args) {
    // Words after "--" are creation arguments, not options, so one that ends in '=' is left alone.
    if (a == "--")
      break;
    // Only a sole '=' at the very end counts. "--rate=" is refused here, while "--float=2=" has an
    // earlier '=' and goes on to parse_message, which refuses its empty value.
    if (a.size() > 3 && a.compare(0, 2, "--") == 0 && a.back() == '=' &&
        a.find('=') == a.size() - 1) {
      throw usage_error{a.substr(0, a.size() - 1) + ": empty value"};
    }
  }
  // CLI11 takes the arguments from the back of the vector, so the first one typed must stand last.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  // CallForHelp derives from ParseError, so its handler must stay first; otherwise --help would
  // end as a usage error.
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    r.help = true;
    r.help_text = app.help();
    return r;
  } catch (const CLI::ParseError& e) {
    throw usage_error{e.what()};
  }
  // Returns ahead of the checks below, so --version works without an output option.
  if (r.version)
    return r;

  for (int i = 0; i < kInlets; ++i)
    refuse_empty(in_option[i], in_text[i], kInletOptions[i]);
  // The conversions below read an empty text as an option not given. Without these checks, --rate
  // "" would silently render at the default rate.
  refuse_empty(rate_option, r.rate_text, "--rate");
  refuse_empty(block_option, block_text, "--block");
  refuse_empty(frames_option, frames_text, "--frames");
  refuse_empty(seconds_option, r.seconds_text, "--seconds");
  refuse_empty(output_option, r.output, "-o");
  refuse_empty(plot_option, r.plot, "--plot");
  refuse_empty(window_option, r.plot_window_text, "--plot-window");
  refuse_empty(module_option, r.module, "--module");
  refuse_empty(bits_option, bits, "--bits");
  // refuse_empty looks at a single text, so a repeatable option needs its values checked one by
  // one.
  for (const std::string& f : floats) {
    if (f.empty())
      throw usage_error{"--float: empty value"};
  }
  for (const std::string& a : attrs) {
    if (a.empty())
      throw usage_error{"--attr: empty value"};
  }

  // Floats and attribute changes keep the order in which they were typed.
  size_t next_float = 0, next_attr = 0;
  // The parser keeps floats and attributes in two separate lists, and parse_order gives the
  // sequence across both. Each entry takes the next text of its own list: "--float 0=1 --attr hi=2
  // --float 1=3" yields the messages 0=1, hi=2, 1=3.
  for (const CLI::Option* o : app.parse_order()) {
    if (o == float_option && next_float < floats.size()) {
      r.messages.push_back(parse_message("--float", floats[next_float++], false));
    } else if (o == attr_option && next_attr < attrs.size()) {
      r.messages.push_back(parse_message("--attr", attrs[next_attr++], true));
    }
  }

  if (!r.rate_text.empty()) {
    // parse_value takes nan and inf, so isfinite must follow. Zero is refused because plan_render
    // divides by the rate. If --rate is absent, r.rate stays unset, which tells plan_render to
    // look at the WAV inputs.
    const std::optional<double> rate = parse_value(r.rate_text);
    if (!rate || !std::isfinite(*rate) || *rate <= 0.0)
      throw usage_error{"--rate " + r.rate_text + ": not a positive number of Hz"};
    r.rate = *rate;
  }
  if (!block_text.empty()) {
    // kMaxBlock, 1048576, is itself allowed, and the bound keeps the cast to 32 bits exact. Zero
    // must not pass, since late_message divides by the block size.
    const std::optional<int64_t> block = parse_integer(block_text);
    if (!block || *block <= 0 || *block > kMaxBlock) {
      throw usage_error{"--block " + block_text + ": not a whole number from 1 to " +
                        std::to_string(kMaxBlock)};
    }
    r.block = static_cast<int32_t>(*block);
  }
  if (!frames_text.empty()) {
    const std::optional<int64_t> n = parse_integer(frames_text);
    if (!n || *n < 0)
      throw usage_error{"--frames " + frames_text + ": not a whole number of 0 or more"};
    r.frames = *n;
  }
  if (!r.seconds_text.empty()) {
    // The length stays in seconds here; plan_render multiplies it by the settled rate and rounds,
    // so 0.5 at 48000 Hz becomes 24000 frames.
    const std::optional<double> s = parse_value(r.seconds_text);
    if (!s || !std::isfinite(*s) || *s < 0.0)
      throw usage_error{"--seconds " + r.seconds_text + ": not a length of 0 or more seconds"};
    r.seconds = *s;
  }

  // A quoted "0.25 0.75" arrives from the shell as one word. It is refused here so that it cannot
  // be typed as a single argument.
  for (const std::string& word : r.words) {
    if (word.empty() || word.find_first_of(" \t\r\n") != std::string::npos)
      throw usage_error{"creation argument '" + word + "': empty or holds a space"};
  }
  r.creation = type_creation_text(r.words);

  // --info renders nothing, so a file asked for beside it would silently not be written.
  if (r.info && (!r.output.empty() || !r.plot.empty())) {
    throw usage_error{
        "--info renders nothing: " +
        std::string(!r.output.empty() ? "-o " + as_typed(r.output) : "--plot " + as_typed(r.plot)) +
        " would not be written"};
  }
  // --info is the one request past this point that is complete without a file to write.
  if (!r.info && r.output.empty() && r.plot.empty())
    throw usage_error{"nothing to write: give -o FILE, --plot FILE.svg or --info"};
  if (!r.plot.empty() && file_extension(r.plot) != ".svg")
    throw usage_error{"--plot " + as_typed(r.plot) + ": the plot is written as SVG; name it .svg"};
  if (window_option->count() > 0) {
    if (r.plot.empty())
      throw usage_error{"--plot-window " + r.plot_window_text + ": applies to --plot, not given"};
    // Fills window_from and window_to. Only A and B are judged here; whether B lies within the
    // rendering is left to plan_render, which knows the length.
    if (!parse_plot_window(r.plot_window_text, r.window_from, r.window_to)) {
      throw usage_error{"--plot-window " + r.plot_window_text +
                        ": expected A:B, two decimal numbers of seconds with 0 <= A < B"};
    }
    r.plot_windowed = true;
  }
  // r.format has a meaning only together with -o; plan_render tests r.output before it reads the
  // format. Without -o a sample size would change nothing, so it is refused, also beside --info.
  if (!r.output.empty())
    r.format = output_format_for(r.output, bits, f64);
  else if (f64 || !bits.empty())
    throw usage_error{std::string(f64 ? "--f64" : "--bits") +
                      ": applies to .wav output only, and there is no -o"};
  r.to_stdout = r.output == "-";
  if (!r.output.empty() && r.output == r.plot)
    throw usage_error{"-o and --plot name the same file"};

  // Runs for the inlets not typed as well, whose texts still hold "ramp:1" or "none", so
  // parse_source needs no case for a missing option. A bad source is reported only after the other
  // options have passed.
  for (int i = 0; i < kInlets; ++i)
    r.in[i] = parse_source(kInletOptions[i], in_text[i]);
  return r;
}
