// The velmo-render program: command line, signal sources, timed messages, and the render
// loop that drives one velmo~ instance through the stand-in host block by block.
#include "velmo_render.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "files.h"
#include "module_loader.h"
#include "numbers.h"
#include "plot.h"
#include "standin.h"

namespace {

constexpr int kInlets = 3;
constexpr int32_t kMaxBlock = 1 << 20;  // frames per block call; larger blocks make no sense
constexpr int32_t kPlotColumns = 1800;
constexpr double kTwoPi = 6.283185307179586;

// Thrown for a bad argument; the message names it. Caught in run_velmo_render.
struct usage_error {
  std::string message;
};

// ---- signal sources ----

struct signal_source {
  enum class kind { none, ramp, sine, constant, file } type = kind::none;
  double hz = 0.0, start = 0.0, center = 0.0, depth = 0.0, value = 0.0;
  std::vector<double> samples;
  std::string text;

  bool connected() const { return type != kind::none; }

  // Sample `frame` at `rate`. Ramps and sines take the cycle position as the fraction of
  // frame * hz / rate, so they stay exact over long renderings.
  double at(int64_t frame, double rate) const {
    switch (type) {
      case kind::ramp: {
        const double v = start + static_cast<double>(frame) * hz / rate;
        return v - std::floor(v);
      }
      case kind::sine: {
        double cycles = static_cast<double>(frame) * hz / rate;
        cycles -= std::floor(cycles);
        return center + depth * std::sin(kTwoPi * cycles);
      }
      case kind::constant:
        return value;
      case kind::file:
        return samples[static_cast<size_t>(frame)];
      case kind::none:
        break;
    }
    return 0.0;
  }
};

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (;;) {
    const size_t next = text.find(separator, at);
    parts.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos)
      return parts;
    at = next + 1;
  }
}

double finite_value(const std::string& option, const std::string& whole, const std::string& part,
                    const char* what) {
  const std::optional<double> v = parse_value(part);
  if (!v || !std::isfinite(*v)) {
    throw usage_error{option + " " + whole + ": " + what + " '" + part +
                      "' is not a finite number"};
  }
  return *v;
}

signal_source parse_source(const std::string& option, const std::string& text) {
  signal_source s;
  s.text = text;
  const std::vector<std::string> parts = split(text, ':');
  const std::string& head = parts[0];
  if (text == "none")
    return s;
  if (head == "ramp") {
    if (parts.size() < 2 || parts.size() > 3) {
      throw usage_error{option + " " + text + ": expected ramp:HZ[:START]"};
    }
    s.type = signal_source::kind::ramp;
    s.hz = finite_value(option, text, parts[1], "frequency");
    s.start = parts.size() == 3 ? finite_value(option, text, parts[2], "start") : 0.0;
    return s;
  }
  if (head == "sine") {
    if (parts.size() != 4)
      throw usage_error{option + " " + text + ": expected sine:HZ:CENTER:DEPTH"};
    s.type = signal_source::kind::sine;
    s.hz = finite_value(option, text, parts[1], "frequency");
    s.center = finite_value(option, text, parts[2], "center");
    s.depth = finite_value(option, text, parts[3], "depth");
    return s;
  }
  if (head == "const") {
    const std::optional<double> v = parts.size() == 2 ? parse_value(parts[1]) : std::nullopt;
    if (!v)
      throw usage_error{option + " " + text +
                        ": expected const:V with V a number, nan, inf or -inf"};
    s.type = signal_source::kind::constant;
    s.value = *v;
    return s;
  }
  // Anything else names a file; a drive letter ("C:\...") is not a source form.
  s.type = signal_source::kind::file;
  std::string error;
  if (!read_signal_file(text, s.samples, error))
    throw usage_error{option + " " + error};
  return s;
}

// ---- timed messages ----

struct timed_message {
  bool attribute;    // an attribute change; otherwise a float to an inlet
  int32_t inlet;     // for a float
  std::string name;  // for an attribute
  double value;
  int64_t frame;     // delivered before the first block that starts at or after this frame
  std::string text;  // as typed, for messages
};

timed_message parse_message(const std::string& option, const std::string& text, bool attribute) {
  const char* form = attribute ? "NAME=VALUE[@FRAME]" : "INLET=VALUE[@FRAME]";
  const size_t equals = text.find('=');
  if (equals == std::string::npos)
    throw usage_error{option + " " + text + ": expected " + form};
  timed_message m{attribute, 0, "", 0.0, 0, text};
  const std::string target = text.substr(0, equals);
  std::string rest = text.substr(equals + 1);
  const size_t at = rest.find('@');
  if (at != std::string::npos) {
    const std::optional<int64_t> frame = parse_integer(rest.substr(at + 1));
    if (!frame || *frame < 0) {
      throw usage_error{option + " " + text + ": frame '" + rest.substr(at + 1) +
                        "' is not a whole number of 0 or more"};
    }
    m.frame = *frame;
    rest = rest.substr(0, at);
  }
  const std::optional<double> value = parse_value(rest);
  if (!value) {
    throw usage_error{option + " " + text + ": value '" + rest +
                      "' is not a decimal number, nan, inf or -inf"};
  }
  m.value = *value;
  if (attribute) {
    if (target != "hi" && target != "lo") {
      throw usage_error{option + " " + text + ": unknown attribute '" + target + "' (hi or lo)"};
    }
    m.name = target;
  } else {
    const std::optional<int64_t> inlet = parse_integer(target);
    if (!inlet || *inlet < 0 || *inlet >= kInlets) {
      throw usage_error{option + " " + text + ": inlet '" + target + "' is not 0, 1 or 2"};
    }
    m.inlet = static_cast<int32_t>(*inlet);
  }
  return m;
}

// ---- the command line ----

struct request {
  std::vector<std::string> creation;
  std::string in_text[kInlets] = {"ramp:1", "none", "none"};
  std::vector<timed_message> messages;
  std::string rate_text = "48000", block_text = "64", frames_text, seconds_text;
  std::string output, plot, module;
  bool f64 = false, info = false;
};

const char* const kDescription =
    "Renders a patch around one velmo~ instance: loads the module as the host does, creates the\n"
    "instance with the creation arguments, connects the given signals, delivers the timed\n"
    "floats and attribute changes, and renders block by block.\n\n"
    "SRC (for --in0, --in1, --in2) is one of:\n"
    "  ramp:HZ[:START]         a repeating 0..1 ramp (--in0 defaults to ramp:1)\n"
    "  sine:HZ:CENTER:DEPTH    a sine around CENTER\n"
    "  const:V                 a constant signal (V may be nan, inf or -inf)\n"
    "  FILE                    .wav (PCM or float, mono) or .f64 (raw little-endian doubles)\n"
    "  none                    leave the inlet unconnected (the default for --in1 and --in2)\n"
    "A signal file shorter than the rendering is an error.\n";

const char* const kFooter =
    "\nExamples:\n"
    "  velmo-render 0.25 0.75 @hi 2 -o shape.wav --plot shape.svg\n"
    "  velmo-render 0.25 0.75 --in0 ramp:2 --in1 sine:0.5:0.4:0.3 --seconds 2 -o moving.wav\n"
    "  velmo-render --in0 none --float 0=0.125 --float 1=0.5@4800 --frames 9600 -o out.csv\n"
    "  velmo-render --info\n";

request parse_command_line(const std::vector<std::string>& args, std::FILE* out, bool& done) {
  request r;
  CLI::App app{kDescription, "velmo-render"};
  app.footer(kFooter);
  app.get_formatter()->column_width(34);
  std::vector<std::string> floats, attrs;
  app.add_option("creation", r.creation,
                 "creation arguments as typed after the class name in a box: numbers, then\n"
                 "@name value pairs, e.g. 0.25 0.75 @hi 2");
  app.add_option("--in0", r.in_text[0], "signal at inlet 0, the phase (default ramp:1)")
      ->type_name("SRC");
  app.add_option("--in1", r.in_text[1], "signal at inlet 1, Point 1 (default unconnected)")
      ->type_name("SRC");
  app.add_option("--in2", r.in_text[2], "signal at inlet 2, Point 2 (default unconnected)")
      ->type_name("SRC");
  CLI::Option* float_option =
      app.add_option(
             "--float", floats,
             "send a float to an inlet before the first block that starts at or after FRAME\n"
             "(default 0); repeatable, delivered in the order given")
          ->type_name("INLET=VALUE[@FRAME]");
  CLI::Option* attr_option =
      app.add_option(
             "--attr", attrs,
             "set the attribute hi or lo as the host does, timed like --float (VALUE: a decimal\n"
             "number, nan, inf or -inf)")
          ->type_name("NAME=VALUE[@FRAME]");
  app.add_option("--rate", r.rate_text, "sample rate in Hz (default 48000)")->type_name("HZ");
  app.add_option("--block", r.block_text, "block size in frames (default 64)")->type_name("N");
  CLI::Option* frames = app.add_option("--frames", r.frames_text,
                                       "length in frames (default: the longest input file, else 1 "
                                       "second; 0 renders an empty\n"
                                       "output)")
                            ->type_name("N");
  CLI::Option* seconds =
      app.add_option("--seconds", r.seconds_text, "length in seconds")->type_name("S");
  frames->excludes(seconds);
  app.add_option("-o,--output", r.output,
                 "write the output: .wav (32-bit float; --f64 for 64-bit float), .f64 raw\n"
                 "doubles, or .csv")
      ->type_name("FILE");
  app.add_flag("--f64", r.f64, "write a .wav output as 64-bit float");
  app.add_option("--plot", r.plot, "plot the output (and the phase) against time as SVG")
      ->type_name("FILE.svg");
  app.add_flag("--info", r.info,
               "print the registered class: name, messages, attributes with labels and values,\n"
               "inlets and outlet with their assistance texts; render nothing");
  app.add_option("--module", r.module,
                 "the module to load (default: velmo~.qext64 beside this program)")
      ->type_name("PATH");

  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), out);
    done = true;
    return r;
  } catch (const CLI::ParseError& e) {
    throw usage_error{e.what()};
  }
  // Floats and attribute changes keep the order in which they were typed.
  size_t next_float = 0, next_attr = 0;
  for (const CLI::Option* o : app.parse_order()) {
    if (o == float_option && next_float < floats.size()) {
      r.messages.push_back(parse_message("--float", floats[next_float++], false));
    } else if (o == attr_option && next_attr < attrs.size()) {
      r.messages.push_back(parse_message("--attr", attrs[next_attr++], true));
    }
  }
  return r;
}

std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words)
    s += (s.empty() ? "" : " ") + w;
  return s;
}

// ---- the run ----

void print_info(host_class* cls, void* x, std::FILE* out) {
  std::fprintf(out, "class \"%s\" in \"box\"\n", standin_class_name(cls));
  std::fprintf(out, "messages:");
  for (int32_t i = 0; i < standin_class_method_count(cls); ++i) {
    std::fprintf(out, " \"%s\"", standin_class_method_name(cls, i));
  }
  std::fprintf(out, "\nattributes:\n");
  for (int32_t i = 0; i < standin_class_attribute_count(cls); ++i) {
    double value = 0.0;
    standin_get_attribute(x, standin_class_attribute_name(cls, i), &value);
    std::fprintf(out, "  \"%s\" (%s) label \"%s\" value %.17g\n",
                 standin_class_attribute_name(cls, i), standin_class_attribute_type(cls, i),
                 standin_class_attribute_label(cls, i), value);
  }
  // A generous buffer, as the host gives; assistance texts are short.
  char text[512];
  std::fprintf(out, "inlets:\n");
  for (int32_t i = 0; i < standin_instance_inlets(x); ++i) {
    text[0] = '\0';
    standin_assist(x, 1, i, text);
    std::fprintf(out, "  %d \"%s\"\n", i, text);
  }
  std::fprintf(out, "outlet:\n");
  for (int32_t i = 0; i < standin_instance_outlets(x); ++i) {
    text[0] = '\0';
    standin_assist(x, 2, i, text);
    std::fprintf(out, "  %d \"%s\"\n", i, text);
  }
}

output_format output_format_for(const request& r) {
  const std::string e = file_extension(r.output);
  if (e == ".wav")
    return r.f64 ? output_format::wav_float64 : output_format::wav_float32;
  if (r.f64)
    throw usage_error{"--f64: applies to .wav output only, not " + r.output};
  if (e == ".f64")
    return output_format::raw_f64;
  if (e == ".csv")
    return output_format::csv;
  throw usage_error{"-o " + r.output + ": unsupported output type (use .wav, .f64 or .csv)"};
}

struct instance_guard {
  void* x = nullptr;
  ~instance_guard() {
    if (x != nullptr)
      standin_free_instance(x);
  }
};

int run(const request& r, std::FILE* out, std::FILE* err) {
  const std::optional<double> rate = parse_value(r.rate_text);
  if (!rate || !std::isfinite(*rate) || *rate <= 0.0) {
    throw usage_error{"--rate " + r.rate_text + ": not a positive number of Hz"};
  }
  const std::optional<int64_t> block = parse_integer(r.block_text);
  if (!block || *block <= 0 || *block > kMaxBlock) {
    throw usage_error{"--block " + r.block_text + ": not a whole number from 1 to " +
                      std::to_string(kMaxBlock)};
  }
  for (const std::string& word : r.creation) {
    if (word.empty() || word.find_first_of(" \t\r\n") != std::string::npos) {
      throw usage_error{"creation argument '" + word + "': empty or holds a space"};
    }
  }
  const bool rendering = !r.info;
  if (rendering && r.output.empty() && r.plot.empty()) {
    throw usage_error{"nothing to write: give -o FILE, --plot FILE.svg or --info"};
  }
  if (rendering && !r.plot.empty() && file_extension(r.plot) != ".svg") {
    throw usage_error{"--plot " + r.plot + ": the plot is written as SVG; name it .svg"};
  }
  const output_format format =
      rendering && !r.output.empty() ? output_format_for(r) : output_format::raw_f64;
  if (!r.output.empty() && r.output == r.plot)
    throw usage_error{"-o and --plot name the same file"};

  signal_source sources[kInlets];
  const char* names[kInlets] = {"--in0", "--in1", "--in2"};
  for (int i = 0; i < kInlets; ++i)
    sources[i] = parse_source(names[i], r.in_text[i]);

  int64_t frames = static_cast<int64_t>(std::llround(*rate));  // one second
  if (!r.frames_text.empty()) {
    const std::optional<int64_t> n = parse_integer(r.frames_text);
    if (!n || *n < 0)
      throw usage_error{"--frames " + r.frames_text + ": not a whole number of 0 or more"};
    frames = *n;
  } else if (!r.seconds_text.empty()) {
    const std::optional<double> s = parse_value(r.seconds_text);
    if (!s || !std::isfinite(*s) || *s < 0.0 || *s * *rate > 9e15) {
      throw usage_error{"--seconds " + r.seconds_text + ": not a length of 0 or more seconds"};
    }
    frames = static_cast<int64_t>(std::llround(*s * *rate));
  } else {
    int64_t longest = -1;
    for (const signal_source& s : sources) {
      if (s.type == signal_source::kind::file)
        longest = std::max<int64_t>(longest, int64_t(s.samples.size()));
    }
    if (longest >= 0)
      frames = longest;
  }
  for (int i = 0; i < kInlets; ++i) {
    const signal_source& s = sources[i];
    if (s.type == signal_source::kind::file && int64_t(s.samples.size()) < frames) {
      throw usage_error{std::string(names[i]) + " " + s.text + ": has " +
                        std::to_string(s.samples.size()) + " samples, fewer than the " +
                        std::to_string(frames) + " frames to render"};
    }
  }

  std::string error;
  host_class* cls = load_velmo_class(r.module, error);
  if (cls == nullptr) {
    std::fprintf(err, "velmo-render: error: %s\n", error.c_str());
    return 1;
  }
  instance_guard instance;
  instance.x = standin_new_instance(cls, joined(r.creation).c_str());
  if (instance.x == nullptr) {
    std::fprintf(err, "velmo-render: error: velmo~ %s: the instance could not be created\n",
                 joined(r.creation).c_str());
    return 1;
  }
  if (r.info) {
    print_info(cls, instance.x, out);
    return 0;
  }

  output_file output;
  if (!r.output.empty() && !output.open(r.output, format, frames, *rate, error)) {
    std::fprintf(err, "velmo-render: error: -o %s\n", error.c_str());
    return 1;
  }
  plot_trace output_trace(frames, kPlotColumns), phase_trace(frames, kPlotColumns);

  // Floats and attribute changes due before a block are delivered in the order given.
  std::vector<bool> done(r.messages.size(), false);
  auto deliver_due = [&](int64_t block_start) {
    for (size_t i = 0; i < r.messages.size(); ++i) {
      const timed_message& m = r.messages[i];
      if (done[i] || m.frame > block_start)
        continue;
      if (m.attribute) {
        standin_set_attribute(instance.x, m.name.c_str(), m.value);
      } else {
        standin_send_float(instance.x, m.inlet, m.value);
      }
      done[i] = true;
    }
  };

  deliver_due(0);
  const int16_t counts[kInlets] = {int16_t(sources[0].connected()), int16_t(sources[1].connected()),
                                   int16_t(sources[2].connected())};
  const int32_t block_size = static_cast<int32_t>(*block);
  if (standin_prepare(instance.x, counts, kInlets, *rate, block_size) != 1) {
    std::fprintf(err, "velmo-render: error: velmo~ registered no renderer\n");
    return 1;
  }
  // Unconnected inlets get silent buffers, as the host gives them.
  std::vector<double> in_buffers[kInlets], out_buffer(static_cast<size_t>(block_size));
  for (auto& b : in_buffers)
    b.assign(static_cast<size_t>(block_size), 0.0);
  for (int64_t start = 0; start < frames; start += block_size) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(block_size, frames - start));
    deliver_due(start);
    for (int i = 0; i < kInlets; ++i) {
      if (!sources[i].connected())
        continue;
      for (int32_t k = 0; k < n; ++k)
        in_buffers[i][size_t(k)] = sources[i].at(start + k, *rate);
    }
    for (int32_t k = 0; k < n; ++k)
      phase_trace.add(start + k, in_buffers[0][size_t(k)]);
    double* ins[kInlets] = {in_buffers[0].data(), in_buffers[1].data(), in_buffers[2].data()};
    double* outs[1] = {out_buffer.data()};
    standin_render(instance.x, ins, kInlets, outs, 1, n);
    for (int32_t k = 0; k < n; ++k)
      output_trace.add(start + k, out_buffer[size_t(k)]);
    if (!r.output.empty() && !output.write(out_buffer.data(), n, error)) {
      std::fprintf(err, "velmo-render: error: -o %s\n", error.c_str());
      return 1;
    }
  }
  for (size_t i = 0; i < r.messages.size(); ++i) {
    if (!done[i]) {
      std::fprintf(err, "velmo-render: warning: %s %s: no block starts at or after frame %lld\n",
                   r.messages[i].attribute ? "--attr" : "--float", r.messages[i].text.c_str(),
                   static_cast<long long>(r.messages[i].frame));
    }
  }

  if (!r.plot.empty()) {
    const plot_labels labels{"velmo~ " + joined(r.creation) + "   (inlet 0: " + r.in_text[0] +
                                 ", inlet 1: " + r.in_text[1] + ", inlet 2: " + r.in_text[2] + ")",
                             static_cast<double>(frames) / *rate};
    const std::string svg =
        render_plot_svg(labels, output_trace, sources[0].connected() ? &phase_trace : nullptr);
    if (!write_text_file(r.plot, svg, error)) {
      std::fprintf(err, "velmo-render: error: --plot %s\n", error.c_str());
      return 1;
    }
  }
  if (!r.output.empty() && !output.commit(error)) {
    remove_file(r.plot);
    std::fprintf(err, "velmo-render: error: -o %s\n", error.c_str());
    return 1;
  }
  std::fprintf(out, "rendered %lld frames at %g Hz in blocks of %d", static_cast<long long>(frames),
               *rate, block_size);
  if (!r.output.empty())
    std::fprintf(out, "; wrote %s", r.output.c_str());
  if (!r.plot.empty())
    std::fprintf(out, "; plotted %s", r.plot.c_str());
  std::fprintf(out, "\n");
  return 0;
}

}  // namespace

int run_velmo_render(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  try {
    bool done = false;
    const request r = parse_command_line(args, out, done);
    if (done)
      return 0;
    return run(r, out, err);
  } catch (const usage_error& e) {
    std::fprintf(err, "velmo-render: error: %s\n", e.message.c_str());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(err, "velmo-render: error: %s\n", e.what());
    return 1;
  }
}
