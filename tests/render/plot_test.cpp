// The SVG plot, parsed as XML by an independent parser (check_svg.py): nasty text escaped and
// replaced, degenerate ranges drawn flat with a bounded number of ticks, Point 1, Point 2, hi,
// lo, the message markers and the legend found by their ids, a window drawing only its part,
// and a plot that does not depend on how the rendering was split into blocks; the same through
// the program, from a known schedule of timed messages.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "bits.h"
#include "command_line/options.h"
#include "errors.h"
#include "plot/plot.h"
#include "render_support.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct parsed {
  bool ok = false;
  std::string text;  // the checker's description, or its one-line complaint

  bool has(const std::string& line) const { return text.find(line) != std::string::npos; }
  // The number of lines that start with `prefix`.
  int count(const std::string& prefix) const {
    int n = 0;
    for (size_t at = 0; (at = text.find(prefix, at)) != std::string::npos; at += prefix.size())
      n += (at == 0 || text[at - 1] == '\n') ? 1 : 0;
    return n;
  }
  // The first line that starts with `prefix`, or "".
  std::string line(const std::string& prefix) const {
    for (size_t at = 0; (at = text.find(prefix, at)) != std::string::npos; ++at) {
      if (at == 0 || text[at - 1] == '\n')
        return text.substr(at, text.find('\n', at) - at);
    }
    return "";
  }
};

parsed check(const std::string& svg) {
  static int serial = 0;
  // Tests run in parallel processes in one folder: the suite and the test name the file.
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string path = std::string("plot_") + test->test_suite_name() + "." + test->name() +
                           "_" + std::to_string(serial++) + ".svg";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  if (f == nullptr)
    return {};
  std::fwrite(svg.data(), 1, svg.size(), f);
  std::fclose(f);
  std::FILE* p = popen(("python3 '" VELMO_CHECK_SVG "' '" + path + "' 2>&1").c_str(), "r");
  parsed r;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
    r.text.append(buffer, n);
  r.ok = pclose(p) == 0;
  return r;
}

// A recorder fed `values` (repeated) as the output and the phase, in blocks of `block`.
std::string plot_of(plot_setup setup, const std::vector<double>& values, int32_t block) {
  plot_recorder plot(setup);
  std::vector<double> buffer(static_cast<size_t>(block));
  for (int64_t start = 0; start < setup.frames; start += block) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(block, setup.frames - start));
    for (int32_t k = 0; k < n; ++k)
      buffer[size_t(k)] = values[size_t(start + k) % values.size()];
    const double* inputs[3] = {buffer.data(), buffer.data(), buffer.data()};
    plot.add_block(start, n, buffer.data(), inputs);
  }
  return plot.svg();
}

TEST(Plot, TheCheckerRefusesWhatIsNotWellFormedOrNotFinite) {
  EXPECT_TRUE(check("<svg><text id=\"t\">a &amp; b</text></svg>").ok);
  EXPECT_FALSE(check("<svg><text>a & b</text></svg>").ok);
  EXPECT_FALSE(check("<svg><text>\x01</text></svg>").ok);
  EXPECT_FALSE(check("<svg><line x1=\"inf\"/></svg>").ok);
  EXPECT_FALSE(check("<svg><polyline points=\"1,2 nan,3\"/></svg>").ok);
}

TEST(Plot, TextIsEscapedAndInvalidCharactersReplacedSoItAlwaysParses) {
  struct text_case {
    std::string given;
    std::string parsed;  // as JSON
  };
  const text_case cases[] = {
      {"", "\"\""},
      {"a<b>&\"c'd", "\"a<b>&\\\"c'd\""},
      {"tab\there\nline\r", "\"tab\\ufffdhere\\ufffdline\\ufffd\""},
      {std::string("nul\0.", 5), "\"nul\\ufffd.\""},
      {"\x01\x1b\x7f", "\"\\ufffd\\ufffd\\ufffd\""},
      {"\xc2\x85", "\"\\ufffd\""},                               // a C1 control
      {"\xff\xfe", "\"\\ufffd\\ufffd\""},                        // bytes that start nothing
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},                        // an overlong '/'
      {"\xe0\x80\xaf", "\"\\ufffd\\ufffd\\ufffd\""},             // overlong, three bytes
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},             // a surrogate
      {"\xe2\x82", "\"\\ufffd\\ufffd\""},                        // cut short
      {"\xef\xbf\xbe", "\"\\ufffd\""},                           // U+FFFE
      {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // past U+10FFFF
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 ok", "\"\\u00e9\\u20ac\\ud83d\\ude00 ok\""},
  };
  for (const text_case& c : cases) {
    SCOPED_TRACE(c.parsed);
    plot_setup setup;
    setup.title = "velmo~ " + c.given;
    setup.frames = 100;
    plot_recorder plot(setup);
    plot.add_marker(50, c.given);
    const parsed recorded = check(plot.svg());
    ASSERT_TRUE(recorded.ok) << recorded.text;
    const std::string title = "\"velmo~ " + c.parsed.substr(1);
    EXPECT_TRUE(recorded.has("element text title \"-\" 0 " + title)) << recorded.text;
    EXPECT_TRUE(recorded.has("text marker-0 " + c.parsed)) << recorded.text;
  }
}

TEST(Plot, DegenerateRangesFinishWithFewTicksAndAreDrawnFlat) {
  const double one_ulp_above = std::nextafter(1.0, 2.0);
  struct range_case {
    const char* name;
    double rate;
    int64_t frames;
    std::vector<double> values;
    bool flat;  // the output drawn on one line
  };
  const range_case cases[] = {
      {"constant", 48000, 100, {0.3}, true},
      {"one ulp apart", 48000, 100, {1.0, one_ulp_above}, true},
      {"subnormals", 48000, 100, {4.9e-324, 1e-320}, true},
      {"huge and nearly equal", 48000, 100, {1e300, 1e300 * (1 + 1e-12)}, true},
      {"largest doubles", 48000, 100, {-DBL_MAX, DBL_MAX}, false},
      {"only NaN and infinities", 48000, 100, {kNaN, kInf, -kInf}, false},
      {"a tiny rate", 1e-310, 100, {0.0, 0.5, 1.0}, false},
      {"a huge rate", 1e300, 100, {0.0, 1.0}, false},
      {"rate 0", 0.0, 100, {0.0, 1.0}, false},
      {"no frames", 48000, 0, {0.0}, false},
      {"one frame", 48000, 1, {0.5}, true},
      {"2^62 frames", 48000, int64_t(1) << 62, {0.0}, false},
  };
  for (const range_case& c : cases) {
    SCOPED_TRACE(c.name);
    plot_setup setup;
    setup.frames = c.frames;
    setup.rate = c.rate;
    setup.signal[0] = true;
    plot_recorder plot(setup);
    // A long rendering is only sampled at its start and end.
    const int64_t spots[] = {0, 1, 2, 3, c.frames / 2, c.frames - 2, c.frames - 1};
    for (int64_t f : spots) {
      if (f < 0 || f >= c.frames)
        continue;
      const double v = c.values[size_t(f) % c.values.size()];
      const double* inputs[3] = {&v, &v, &v};
      plot.add_block(f, 1, &v, inputs);
    }
    plot.add_marker(c.frames / 2, "m");
    const parsed p = check(plot.svg());
    ASSERT_TRUE(p.ok) << p.text;
    EXPECT_LE(p.count("text value-ticks "), 40) << p.text;
    EXPECT_LE(p.count("text time-ticks "), 40) << p.text;
    if (c.flat) {
      const std::string line = p.line("polyline output ");
      ASSERT_FALSE(line.empty()) << p.text;
      EXPECT_EQ(line.substr(line.rfind(' ')), " 1") << line;
    }
  }
  // Windows reaching past the longest rendering, or lying wholly after its end.
  for (double to : {1e300, 1e20}) {
    plot_setup huge;
    huge.frames = std::numeric_limits<int64_t>::max();
    huge.windowed = true;
    huge.window_from = to == 1e20 ? 1e19 : 1.0;
    huge.window_to = to;
    plot_recorder windowed(huge);
    const double v = 0.5;
    const double* inputs[3] = {&v, &v, &v};
    windowed.add_block(huge.frames - 1, 1, &v, inputs);
    const parsed w = check(windowed.svg());
    EXPECT_TRUE(w.ok) << w.text;
  }
  // A time axis that cannot be divided shows where it starts and nothing more.
  plot_setup tiny;
  tiny.frames = 100;
  tiny.rate = 1e-310;
  const parsed p = check(plot_recorder(tiny).svg());
  ASSERT_TRUE(p.ok) << p.text;
  EXPECT_EQ(p.count("text time-ticks "), 1) << p.text;
}

TEST(Plot, PointsLevelsMarkersAndLegendAreDrawn) {
  plot_setup setup;
  setup.title = "velmo~ 0.25 0.75";
  setup.frames = 9600;
  setup.rate = 48000;
  setup.signal[0] = true;
  setup.signal[1] = true;  // Point 1 from a signal, Point 2 stored
  plot_recorder plot(setup);
  plot.set_stored(stored_value::point1, 0, 0.25);  // under a signal: not drawn
  plot.set_stored(stored_value::point2, 0, 0.75);
  plot.set_stored(stored_value::hi, 0, 1.0);
  plot.set_stored(stored_value::lo, 0, 0.0);
  std::vector<double> out(60), phase(60), point1(60);
  for (int64_t start = 0; start < setup.frames; start += 60) {
    if (start == 2400) {
      plot.set_stored(stored_value::hi, start, 2.0);
      plot.add_marker(start, "--attr hi=2@2400");
    }
    if (start == 4800) {
      plot.set_stored(stored_value::point2, start, 0.9);
      plot.add_marker(start, "--float 2=0.9@4800");
    }
    for (size_t k = 0; k < 60; ++k) {
      phase[k] = double((start + int64_t(k)) % 480) / 480.0;
      point1[k] = 0.3;
      out[k] = phase[k] * 2.0;
    }
    const double* inputs[3] = {phase.data(), point1.data(), nullptr};
    plot.add_block(start, 60, out.data(), inputs);
  }
  const parsed p = check(plot.svg());
  ASSERT_TRUE(p.ok) << p.text;
  EXPECT_TRUE(p.has("element g output \"trace output\"")) << p.text;
  EXPECT_TRUE(p.has("element g phase \"trace signal\"")) << p.text;
  EXPECT_TRUE(p.has("element g point1 \"trace signal\"")) << p.text;
  EXPECT_TRUE(p.has("element g point2 \"stored\"")) << p.text;
  EXPECT_TRUE(p.has("element g hi \"stored\"")) << p.text;
  EXPECT_TRUE(p.has("element g lo \"stored\"")) << p.text;
  EXPECT_EQ(p.count("polyline point1 "), 1) << p.text;
  // Point 2 steps half-way (frame 4800 of 9600: x = 80 + 860 / 2), hi a quarter of the way.
  EXPECT_NE(p.line("path point2 ").find(" H510 V"), std::string::npos) << p.text;
  EXPECT_NE(p.line("path hi ").find(" H295 V"), std::string::npos) << p.text;
  EXPECT_EQ(p.line("path lo ").find(" V"), std::string::npos) << p.text;
  EXPECT_TRUE(p.has("element g marker-0 \"marker\" 2 \"--attr hi=2@2400\"")) << p.text;
  EXPECT_TRUE(p.has("element g marker-1 \"marker\" 2 \"--float 2=0.9@4800\"")) << p.text;
  for (const char* entry : {"output", "phase", "point1", "point2", "hi", "lo", "message"})
    EXPECT_TRUE(p.has(std::string("element g legend-") + entry + " ")) << entry << p.text;
  // The time axis in seconds, to 0.2 s.
  EXPECT_TRUE(p.has("text time-ticks \"0\"")) << p.text;
  EXPECT_TRUE(p.has("text time-ticks \"0.2\"")) << p.text;
}

TEST(Plot, AWindowDrawsOnlyItsPart) {
  plot_setup setup;
  setup.frames = 48000;
  setup.rate = 48000;
  setup.windowed = true;
  setup.window_from = 0.25;
  setup.window_to = 0.5;
  plot_recorder plot(setup);
  plot.add_marker(6000, "before");
  plot.add_marker(18000, "inside");
  plot.add_marker(30000, "after");
  std::vector<double> out(100);
  for (int64_t start = 0; start < setup.frames; start += 100) {
    // Outside the window the output is 5, inside from 0 to 1.
    for (size_t k = 0; k < 100; ++k) {
      const int64_t f = start + int64_t(k);
      out[k] = f >= 12000 && f < 24000 ? double(f - 12000) / 12000.0 : 5.0;
    }
    const double* inputs[3] = {nullptr, nullptr, nullptr};
    plot.add_block(start, 100, out.data(), inputs);
  }
  const parsed p = check(plot.svg());
  ASSERT_TRUE(p.ok) << p.text;
  EXPECT_FALSE(p.has("marker-0")) << p.text;
  EXPECT_TRUE(p.has("text marker-1 \"inside\"")) << p.text;
  EXPECT_FALSE(p.has("marker-2")) << p.text;
  EXPECT_TRUE(p.has("text time-ticks \"0.25\"")) << p.text;
  EXPECT_TRUE(p.has("text time-ticks \"0.5\"")) << p.text;
  EXPECT_FALSE(p.has("text time-ticks \"0.2\"")) << p.text;
  EXPECT_TRUE(p.has("text value-ticks \"1\"")) << p.text;
  EXPECT_FALSE(p.has("text value-ticks \"5\"")) << p.text;
}

TEST(Plot, BlockSplitDoesNotChangeThePlot) {
  std::vector<double> values;
  for (int i = 0; i < 997; ++i)
    values.push_back(std::sin(i * 0.37) * (i % 13 == 0 ? kInf : 1.0));
  for (bool windowed : {false, true}) {
    plot_setup setup;
    setup.frames = 20000;
    setup.signal[0] = true;
    setup.windowed = windowed;
    setup.window_from = 0.1;
    setup.window_to = 0.3;
    const std::string whole = plot_of(setup, values, 20000);
    for (int32_t block : {1, 37, 64, 4096})
      EXPECT_EQ(plot_of(setup, values, block), whole) << "block " << block;
  }
}

TEST(Plot, WindowTextIsTwoSecondsFromLowToHigh) {
  struct window_case {
    const char* text;
    bool ok;
    double from, to;
  };
  const window_case cases[] = {
      {"0:1", true, 0, 1},      {"0.25:0.5", true, 0.25, 0.5}, {"1e-3:2e-3", true, 1e-3, 2e-3},
      {"1.5:1.5", false, 0, 0}, {"2:1", false, 0, 0},          {"-1:2", false, 0, 0},
      {":1", false, 0, 0},      {"1:", false, 0, 0},           {"0x1:2", false, 0, 0},
      {"inf:2", false, 0, 0},   {"nan:1", false, 0, 0},        {"1:2:3", false, 0, 0},
      {" 1:2", false, 0, 0},    {"1:1e999", false, 0, 0},      {"+1:+2", true, 1, 2},
  };
  for (const window_case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      const request r = parse_request({"--plot", "window.svg", "--plot-window", c.text});
      EXPECT_TRUE(c.ok);
      EXPECT_TRUE(r.plot_windowed);
      EXPECT_SAME_DOUBLE(c.from, r.window_from);
      EXPECT_SAME_DOUBLE(c.to, r.window_to);
    } catch (const usage_error& e) {
      EXPECT_FALSE(c.ok) << e.message;
      EXPECT_EQ(e.message, "--plot-window " + std::string(c.text) +
                               ": expected A:B, two decimal numbers of seconds with 0 <= A < B");
    }
  }
}

// The horizontal runs of a stored value's dashed path "M x y H x V y H x ...", as
// "x0-x1@y" words, in the plot's own coordinate text.
std::vector<std::string> runs_of(const std::string& path_line) {
  std::vector<std::string> runs;
  std::vector<std::string> words;
  std::string word;
  for (size_t i = path_line.find(' ', path_line.find(' ') + 1) + 1; i <= path_line.size(); ++i) {
    if (i == path_line.size() || path_line[i] == ' ') {
      if (!word.empty())
        words.push_back(word);
      word.clear();
    } else {
      word += path_line[i];
    }
  }
  std::string x, y;
  for (const std::string& w : words) {
    if (w[0] == 'M') {
      x = w.substr(1);
    } else if (w[0] == 'H') {
      runs.push_back(x + "-" + w.substr(1) + "@" + y);
      x = w.substr(1);
    } else if (w[0] == 'V') {
      y = w.substr(1);
    } else {
      y = w;  // the y after M
    }
  }
  return runs;
}

// Where the plot puts a frame and a value: 960 by 470 with the plotting area 860 by 340 from
// (80, 40), the value axis the drawn range widened by a tenth of it on each side.
std::string x_of(double frame, double from, double to) {
  char text[40];
  std::snprintf(text, sizeof text, "%.6g", 80 + (frame - from) / (to - from) * 860);
  return text;
}
std::string y_of(double v, double low, double high) {
  const double margin = (high * 0.5 - low * 0.5) * 0.1;
  const double a = low - margin, b = high + margin;
  char text[40];
  std::snprintf(text, sizeof text, "%.6g",
                40 + (1.0 - (v * 0.5 - a * 0.5) / (b * 0.5 - a * 0.5)) * 340);
  return text;
}

// A schedule whose steps show what the object stores: Point 1 sent as 1.5 is stored as 1,
// Point 2 sent as 0.1 after it is stored as that Point 1, a change between two block starts
// steps at the next one, and hi set by an attribute argument stays where it was put.
const std::vector<std::string> kSchedule = {"0.25",    "0.5",         "@hi",       "1",
                                            "--in0",   "ramp:2",      "--float",   "2=0.9@24000",
                                            "--float", "1=1.5@0.6s",  "--float",   "2=0.1@0.6s",
                                            "--attr",  "lo=-1@36001", "--seconds", "1"};

parsed plot_of_run(std::vector<std::string> args, const std::string& svg) {
  args.insert(args.end(), {"--plot", svg, "--quiet"});
  const result r = run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return check(read_file(svg));
}

TEST(PlotOfARun, StoredValuesStepAndMarkersStandWhereTheMessagesWereDelivered) {
  const parsed p = plot_of_run(kSchedule, "run_schedule.svg");
  ASSERT_TRUE(p.ok) << p.text;
  // The values drawn run from lo -1 to hi 1; the time from frame 0 to 48000. The message due
  // at 36001 is delivered before the block at 36032.
  auto x = [](double frame) { return x_of(frame, 0, 48000); };
  auto y = [](double v) { return y_of(v, -1, 1); };
  using runs = std::vector<std::string>;
  EXPECT_EQ(runs_of(p.line("path point1 ")),
            (runs{x(0) + "-" + x(28800) + "@" + y(0.25), x(28800) + "-" + x(48000) + "@" + y(1)}))
      << p.text;
  EXPECT_EQ(runs_of(p.line("path point2 ")),
            (runs{x(0) + "-" + x(24000) + "@" + y(0.5), x(24000) + "-" + x(28800) + "@" + y(0.9),
                  x(28800) + "-" + x(48000) + "@" + y(1)}))
      << p.text;
  EXPECT_EQ(runs_of(p.line("path hi ")), (runs{x(0) + "-" + x(48000) + "@" + y(1)})) << p.text;
  EXPECT_EQ(runs_of(p.line("path lo ")),
            (runs{x(0) + "-" + x(36032) + "@" + y(0), x(36032) + "-" + x(48000) + "@" + y(-1)}))
      << p.text;
  const std::pair<const char*, double> markers[] = {{"--float 2=0.9@24000", 24000},
                                                    {"--float 1=1.5@0.6s", 28800},
                                                    {"--float 2=0.1@0.6s", 28800},
                                                    {"--attr lo=-1@36001", 36032}};
  for (size_t i = 0; i < std::size(markers); ++i) {
    const std::string id = "marker-" + std::to_string(i);
    EXPECT_TRUE(p.has("text " + id + " \"" + markers[i].first + "\"\n")) << id << p.text;
    EXPECT_TRUE(p.has("element g " + id + " \"marker\" 2 ")) << id << p.text;
    // The marker's line stands at its block's start.
    const std::string svg = read_file("run_schedule.svg");
    const std::string line = "id=\"" + id + "\"><line x1=\"" + x(markers[i].second) + "\"";
    EXPECT_NE(svg.find(line), std::string::npos) << line;
    // A text in the plot's right quarter ends at its line, so it stays inside the picture.
    const size_t at = svg.find("id=\"" + id + "\"");
    const std::string group = svg.substr(at, svg.find("</g>", at) - at);
    EXPECT_EQ(group.find("text-anchor=\"end\"") != std::string::npos, markers[i].second > 36000)
        << group;
  }
  EXPECT_FALSE(p.has("marker-4")) << p.text;
  EXPECT_TRUE(p.has("element g phase \"trace signal\"")) << p.text;
  EXPECT_TRUE(p.has("element g output \"trace output\"")) << p.text;
  for (const char* entry : {"output", "phase", "point1", "point2", "hi", "lo", "message"})
    EXPECT_TRUE(p.has(std::string("element g legend-") + entry + " ")) << entry << p.text;
  EXPECT_TRUE(p.has("text time-ticks \"0.6\"")) << p.text;
}

// A message delivered before the first block changes the stored value at frame 0 itself, where
// the creation value was put: the line starts at the message's value.
TEST(PlotOfARun, AMessageAtFrameZeroIsDrawnFromTheFirstColumn) {
  const parsed p = plot_of_run({"--float", "1=0.5", "--frames", "4800"}, "run_frame_zero.svg");
  ASSERT_TRUE(p.ok) << p.text;
  EXPECT_EQ(runs_of(p.line("path point1 ")),
            std::vector<std::string>{x_of(0, 0, 4800) + "-" + x_of(4800, 0, 4800) + "@" +
                                     y_of(0.5, 0, 1)})
      << p.text;
}

TEST(PlotOfARun, ASignalOnAPointIsATraceAndItsStoredValueIsNotDrawn) {
  const parsed p = plot_of_run(
      {"0.25", "0.75", "--in1", "sine:3:0.4:0.2", "--float", "1=0.9@100", "--frames", "4800"},
      "run_driven.svg");
  ASSERT_TRUE(p.ok) << p.text;
  EXPECT_TRUE(p.has("element g point1 \"trace signal\"")) << p.text;
  EXPECT_EQ(p.count("path point1 "), 0) << p.text;
  EXPECT_EQ(runs_of(p.line("path point2 ")).size(), 1u) << p.text;
  EXPECT_TRUE(p.has("text marker-0 \"--float 1=0.9@100\"")) << p.text;
}

TEST(PlotOfARun, AWindowDrawsOnlyItsPart) {
  std::vector<std::string> args = kSchedule;
  args.insert(args.end(), {"--plot-window", "0.55:0.8"});
  const parsed p = plot_of_run(args, "run_window.svg");
  ASSERT_TRUE(p.ok) << p.text;
  // Frames 26400 to 38400. The marker at 0.5 s lies before it; Point 2's value in force at the
  // window's start is drawn from its left edge. lo is -1 within the window.
  auto x = [](double frame) { return x_of(frame, 26400, 38400); };
  auto y = [](double v) { return y_of(v, -1, 1); };
  EXPECT_EQ(runs_of(p.line("path point2 ")),
            (std::vector<std::string>{x(26400) + "-" + x(28800) + "@" + y(0.9),
                                      x(28800) + "-" + x(38400) + "@" + y(1)}))
      << p.text;
  EXPECT_FALSE(p.has("marker-0")) << p.text;
  for (const char* id : {"marker-1", "marker-2", "marker-3"})
    EXPECT_TRUE(p.has(std::string("element g ") + id + " ")) << id << p.text;
  EXPECT_TRUE(p.has("text time-ticks \"0.55\"")) << p.text;
  EXPECT_TRUE(p.has("text time-ticks \"0.8\"")) << p.text;
  EXPECT_FALSE(p.has("text time-ticks \"0.5\"")) << p.text;
  EXPECT_FALSE(p.has("text time-ticks \"0.85\"")) << p.text;
}

TEST(PlotOfARun, ThePlotDoesNotDependOnTheBlockSplit) {
  // Messages at frames that start a block at every block size tried.
  std::string reference;
  for (const char* block : {"4800", "1", "64", "480"}) {
    const std::string svg = std::string("run_split_") + block + ".svg";
    const parsed p =
        plot_of_run({"0.25", "0.5", "--in0", "sine:7:0.5:2", "--in2", "ramp:3", "--float",
                     "1=0.75@9600", "--attr", "hi=2@28800", "--block", block, "--frames", "48000"},
                    svg);
    ASSERT_TRUE(p.ok) << p.text;
    if (reference.empty())
      reference = read_file(svg);
    else
      EXPECT_EQ(read_file(svg), reference) << "block " << block;
  }
  EXPECT_NE(reference.find("marker-1"), std::string::npos);
}

}  // namespace

namespace {

// The y coordinates of the points of the trace `id` in an SVG text.
std::vector<std::string> trace_ys(const std::string& svg, const std::string& id) {
  std::vector<std::string> ys;
  const size_t group = svg.find("<g id=\"" + id + "\"");
  const size_t end = svg.find("</g>", group);
  for (size_t at = svg.find("points=\"", group); at < end; at = svg.find("points=\"", at)) {
    at += 8;
    const std::string points = svg.substr(at, svg.find('"', at) - at);
    std::istringstream in(points);
    for (std::string pair; in >> pair;)
      ys.push_back(pair.substr(pair.find(',') + 1));
  }
  return ys;
}

TEST(PlotOfARun, ThePhaseIsDrawnFoldedAsTheShapeSeesIt) {
  // -0.25 folds to 0.75, 2.5 to 0.5; the values drawn run from 0 to 1.
  struct row {
    const char* source;
    double folded;
  };
  for (const row& r : {row{"const:-0.25", 0.75}, row{"const:2.5", 0.5}, row{"const:1", 1.0}}) {
    const parsed p =
        plot_of_run({"0.25", "0.75", "--in0", r.source, "--frames", "480"}, "run_folded.svg");
    ASSERT_TRUE(p.ok) << p.text;
    EXPECT_TRUE(p.has("text legend-phase \"folded phase\"")) << p.text;
    const std::vector<std::string> ys = trace_ys(read_file("run_folded.svg"), "phase");
    ASSERT_FALSE(ys.empty()) << r.source;
    for (const std::string& y : ys)
      EXPECT_EQ(y, y_of(r.folded, 0, 1)) << r.source;
  }
}

// A cycle narrower than 8 columns is too dense: 999 cycles in a second, and 439 in two seconds
// of a 220 Hz ramp, get the hint in the plot and, without --quiet, on stderr; 99 cycles, or the
// window the hint names, do not.
TEST(PlotOfARun, CyclesDenserThanTheColumnsGetAHintToZoomThatWorks) {
  const struct {
    std::vector<std::string> args;
    std::string hint;
  } dense[] = {
      {{"--in0", "ramp:1000", "--seconds", "1"},
       "999 cycles in 860 columns, too dense to read: zoom in with --plot-window A:B, such as "
       "--plot-window 0:0.041"},
      {{"--in0", "ramp:220", "--seconds", "2"},
       "439 cycles in 860 columns, too dense to read: zoom in with --plot-window A:B, such as "
       "--plot-window 0:0.19"},
  };
  for (const auto& d : dense) {
    const parsed p = plot_of_run(d.args, "run_dense.svg");
    ASSERT_TRUE(p.ok) << p.text;
    EXPECT_TRUE(p.has("element text zoom-hint \"-\" 0 \"" + d.hint + "\"")) << p.text;
    std::vector<std::string> loud = d.args;
    loud.insert(loud.end(), {"--plot", "run_dense.svg"});
    const result r = run(loud);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("velmo-render: --plot run_dense.svg: " + d.hint + "\n"), std::string::npos)
        << r.err;
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--in0", "ramp:100", "--seconds", "1"},
        std::vector<std::string>{"--in0", "ramp:1000", "--seconds", "1", "--plot-window",
                                 "0:0.041"},
        std::vector<std::string>{"--in0", "none", "--seconds", "1"}}) {
    const parsed p = plot_of_run(args, "run_readable.svg");
    ASSERT_TRUE(p.ok) << p.text;
    EXPECT_FALSE(p.has("zoom-hint")) << args[1] << p.text;
  }
}

// The folded phase is drawn first, the output over it, and the Point signals and stored values
// over the output, so that a long rendering's envelope hides none of them.
TEST(PlotOfARun, PointSignalsAndStoredValuesAreDrawnOverTheOutput) {
  const parsed p = plot_of_run({"0.25", "0.75", "--in1", "sine:0.01:0.4:0.3", "--seconds", "60"},
                               "run_layers.svg");
  ASSERT_TRUE(p.ok) << p.text;
  const std::string svg = read_file("run_layers.svg");
  const size_t phase = svg.find("id=\"phase\""), output = svg.find("id=\"output\""),
               point1 = svg.find("id=\"point1\""), point2 = svg.find("id=\"point2\"");
  ASSERT_NE(point2, std::string::npos);
  EXPECT_LT(phase, output);
  EXPECT_LT(output, point1);
  EXPECT_LT(output, point2);
}

TEST(PlotOfARun, TheEndsOfTheTimeShownAreLabelled) {
  struct row {
    std::vector<std::string> args;
    std::string first, last;
  };
  const row rows[] = {
      {{"--frames", "1000"}, "0", "0.020833333"},
      {{"--seconds", "1", "--plot-window", "0.123:0.877"}, "0.123", "0.877"},
      {{"--seconds", "2"}, "0", "2"},
  };
  for (const row& r : rows) {
    const parsed p = plot_of_run(r.args, "run_ends.svg");
    ASSERT_TRUE(p.ok) << p.text;
    std::vector<std::string> labels;
    for (size_t at = 0; (at = p.text.find("text time-ticks \"", at)) != std::string::npos;) {
      at += 17;
      labels.push_back(p.text.substr(at, p.text.find('"', at) - at));
    }
    ASSERT_GE(labels.size(), 3u) << p.text;
    EXPECT_EQ(labels.front(), r.first) << p.text;
    EXPECT_EQ(labels.back(), r.last) << p.text;
  }
}

}  // namespace
