// The plot: what is drawn (axes whose ticks are counted before they are drawn, with labels at
// the ends of the time shown; traces of min/max columns; dashed steps for stored values;
// message markers; a legend; a hint to zoom where the cycles are too dense), written through
// the SVG element helper.
#include "plot/plot.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "command_line/numbers.h"
#include "plot/svg.h"
#include "shaper.h"

namespace {

constexpr int kWidth = 960, kHeight = 470;
constexpr int kLeft = 80, kRight = 20, kTop = 40, kBottom = 90;
constexpr int kPlotWidth = kWidth - kLeft - kRight;
constexpr int kPlotHeight = kHeight - kTop - kBottom;
constexpr int kMaxTicks = 40;             // whatever the range, no axis draws more
constexpr double kEndClearance = 40;      // pixels kept free of round tick labels beside an end's
constexpr int64_t kReadableCycles = 40;   // cycles a zoomed-in plot shows, about 20 pixels each
constexpr int64_t kLeastCyclePixels = 8;  // a cycle narrower than this merges with its neighbours

struct style {
  const char* id;
  const char* label;
  const char* colour;
  double width;
};
const style kOutput{"output", "output", "#c0392b", 1.6};
const style kInputs[kInlets] = {{"phase", "folded phase", "#9bb7d4", 1.0},
                                {"point1", "Point 1", "#27ae60", 1.2},
                                {"point2", "Point 2", "#8e44ad", 1.2}};
// In kStoredValues' order.
const style kStored[kStoredCount] = {{"point1", "Point 1", "#27ae60", 1.2},
                                     {"point2", "Point 2", "#8e44ad", 1.2},
                                     {"hi", "hi", "#e67e22", 1.2},
                                     {"lo", "lo", "#2c3e50", 1.2}};
constexpr const char* kMarkerColour = "#555555";
constexpr const char* kStoredDash = "6 4";
constexpr const char* kMarkerDash = "2 3";

// One axis: maps values to a fraction 0..1 of its length. A range too narrow to divide (equal
// ends, ends an ulp apart, or no usable ends at all) is drawn flat, on the middle line.
struct axis {
  double low = 0.0, high = 1.0;
  bool flat = false;

  double fraction(double v) const {
    if (flat) {
      return 0.5;
    }
    // Halves keep the difference finite for ends near the largest doubles.
    const double f = (v * 0.5 - low * 0.5) / (high * 0.5 - low * 0.5);
    return std::isfinite(f) ? std::clamp(f, -0.5, 1.5) : 0.5;
  }
};

bool too_narrow(double low, double high) {
  const double span = high * 0.5 - low * 0.5;
  return !(span > DBL_MIN * 1e6) || span <= std::max(std::fabs(low), std::fabs(high)) * 1e-9;
}

// The value axis over the finite values from `low` to `high` (none when low > high).
axis value_axis(double low, double high) {
  axis a;
  if (!(low <= high)) {
    return a;  // nothing to draw: 0 to 1
  }
  if (too_narrow(low, high)) {
    const double middle = low * 0.5 + high * 0.5;
    if (std::fabs(middle) <= 1e6) {
      a.low = middle - 0.5, a.high = middle + 0.5;  // a constant, with round ticks around it
    } else {
      a.low = a.high = middle, a.flat = true;
    }
    return a;
  }
  const double margin = (high * 0.5 - low * 0.5) * 0.1;
  a.low = std::max(low - margin, -DBL_MAX);
  a.high = std::min(high + margin, DBL_MAX);
  return a;
}

// The time axis from `from` to `to` seconds.
axis time_axis(double from, double to) {
  axis a;
  a.low = from, a.high = to;
  a.flat = !std::isfinite(from) || !std::isfinite(to) || !(from < to) || too_narrow(from, to);
  return a;
}

struct tick {
  double value;
  std::string label;
};

// Ticks at 1, 2 or 5 times a power of ten, about `count` of them; none on a flat axis, and never
// more than kMaxTicks, since their number is found before any is made.
std::vector<tick> ticks(const axis& a, int count) {
  std::vector<tick> t;
  if (a.flat) {
    return t;
  }
  double raw = (a.high * 0.5 - a.low * 0.5) / count * 2.0;
  if (!std::isfinite(raw)) {
    raw = DBL_MAX;
  }
  if (!(raw > 0.0)) {
    return t;
  }
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  double step = 10.0 * power;
  for (double m : {1.0, 2.0, 5.0}) {
    if (raw <= m * power) {
      step = m * power;
      break;
    }
  }
  if (!std::isfinite(step) || !(step > 0.0)) {
    return t;
  }
  const double k0 = std::ceil(a.low / step), k1 = std::floor(a.high / step);
  if (!std::isfinite(k0) || !std::isfinite(k1) || !(k1 - k0 < kMaxTicks)) {
    return t;
  }
  // Enough digits that neighbouring labels differ.
  const double largest = std::max(std::fabs(a.low), std::fabs(a.high));
  const int digits = std::clamp(int(std::ceil(std::log10(largest / step))) + 2, 3, 17);
  for (double k = k0; k <= k1; k += 1.0) {
    double v = k * step;
    if (std::fabs(v) < step * 1e-9) {
      v = 0.0;
    }
    t.push_back({v, svg_number(v, digits)});
  }
  return t;
}

// An end of the time shown, labelled in full where that is short, else to 8 digits.
std::string end_label(double seconds) {
  const std::string s = shortest(seconds);
  return s.size() <= 10 ? s : svg_number(seconds, 8);
}

double x_at(double fraction) {
  return kLeft + fraction * kPlotWidth;
}
double y_at(double fraction) {
  return kTop + (1.0 - fraction) * kPlotHeight;
}

enum class trace_kind { signal, output };

const char* class_of(trace_kind kind) {
  return kind == trace_kind::signal ? "trace signal" : "trace output";
}

// Everything one drawing needs: the frames drawn, the axes and the series.
struct drawing {
  std::string title;
  std::string hint;             // how to zoom in, when the cycles are too dense to read
  axis time;                    // seconds
  double from_frame, to_frame;  // the frames at the left and right edges
  struct trace {
    const plot_trace* data;
    style look;
    trace_kind kind;
  };
  std::vector<trace> traces;
  struct steps {
    std::vector<std::pair<int64_t, double>> changes;  // in order of frame
    style look;
  };
  std::vector<steps> stored;
  struct mark {
    size_t index;
    int64_t frame;
    std::string text;
  };
  std::vector<mark> markers;
  bool phase_range = false;  // the value axis includes 0 to 1
};

double frame_fraction(const drawing& d, double frame) {
  const double span = d.to_frame - d.from_frame;
  if (!(span > 0.0) || !std::isfinite(span)) {
    return 0.0;
  }
  return std::clamp((frame - d.from_frame) / span, -0.5, 1.5);
}

// The value axis covers every finite value drawn.
axis values_of(const drawing& d) {
  double low = d.phase_range ? 0.0 : INFINITY, high = d.phase_range ? 1.0 : -INFINITY;
  for (const auto& t : d.traces) {
    for (const auto& c : t.data->columns()) {
      if (c.present) {
        low = std::min(low, c.low), high = std::max(high, c.high);
      }
    }
  }
  for (const auto& s : d.stored) {
    for (size_t i = 0; i < s.changes.size(); ++i) {
      const bool shown =
          (i + 1 == s.changes.size() || double(s.changes[i + 1].first) >= d.from_frame) &&
          double(s.changes[i].first) <= d.to_frame;
      const double v = s.changes[i].second;
      if (shown && std::isfinite(v)) {
        low = std::min(low, v), high = std::max(high, v);
      }
    }
  }
  return value_axis(low, high);
}

std::string horizontal_line(double y, const char* colour) {
  return svg_element("line")
             .attr("x1", kLeft)
             .attr("x2", kLeft + kPlotWidth)
             .attr("y1", y)
             .attr("y2", y)
             .attr("stroke", colour)
             .empty() +
         "\n";
}

std::string vertical_line(double x, const char* colour) {
  return svg_element("line")
             .attr("x1", x)
             .attr("x2", x)
             .attr("y1", kTop)
             .attr("y2", kTop + kPlotHeight)
             .attr("stroke", colour)
             .empty() +
         "\n";
}

// The title, the zoom hint, the grid with its tick labels, the frame and the axis names.
std::string axes(const drawing& d, const axis& values) {
  std::string svg = svg_element("rect")
                        .attr("width", "100%")
                        .attr("height", "100%")
                        .attr("fill", "white")
                        .empty() +
                    "\n";
  svg += svg_element("text")
             .attr("id", "title")
             .attr("x", kWidth / 2)
             .attr("y", 22)
             .attr("text-anchor", "middle")
             .attr("font-size", 14)
             .with(d.title) +
         "\n";
  if (!d.hint.empty()) {
    svg += svg_element("text")
               .attr("id", "zoom-hint")
               .attr("x", kWidth / 2)
               .attr("y", 35)
               .attr("text-anchor", "middle")
               .attr("font-size", 10)
               .attr("fill", kMarkerColour)
               .with(d.hint) +
           "\n";
  }

  svg += svg_element("g").attr("id", "value-ticks").open() + "\n";
  const std::vector<tick> value_ticks =
      values.flat ? std::vector<tick>{{values.low, svg_number(values.low, 17)}} : ticks(values, 6);
  for (const tick& t : value_ticks) {
    const double y = y_at(values.fraction(t.value));
    svg += horizontal_line(y, "#e4e4e4");
    svg += svg_element("text")
               .attr("x", kLeft - 6)
               .attr("y", y)
               .attr("dy", 4)
               .attr("text-anchor", "end")
               .with(t.label) +
           "\n";
  }
  svg += svg_element("g").close() + "\n";

  // Round ticks between the ends, whose labels give way to the ends' own.
  svg += svg_element("g").attr("id", "time-ticks").open() + "\n";
  std::vector<tick> time_ticks;
  if (d.time.flat) {
    if (std::isfinite(d.time.low)) {
      time_ticks.push_back({d.time.low, svg_number(d.time.low, 17)});  // where the time starts
    }
  } else {
    time_ticks.push_back({d.time.low, end_label(d.time.low)});
    for (const tick& t : ticks(d.time, 8)) {
      const double x = d.time.fraction(t.value) * kPlotWidth;
      if (x >= kEndClearance && x <= kPlotWidth - kEndClearance) {
        time_ticks.push_back(t);
      }
    }
    time_ticks.push_back({d.time.high, end_label(d.time.high)});
  }
  for (const tick& t : time_ticks) {
    const double x = x_at(d.time.flat ? 0.0 : d.time.fraction(t.value));
    svg += vertical_line(x, "#eeeeee");
    svg += svg_element("text")
               .attr("x", x)
               .attr("y", kTop + kPlotHeight + 18)
               .attr("text-anchor", "middle")
               .with(t.label) +
           "\n";
  }
  svg += svg_element("g").close() + "\n";

  svg += svg_element("rect")
             .attr("x", kLeft)
             .attr("y", kTop)
             .attr("width", kPlotWidth)
             .attr("height", kPlotHeight)
             .attr("fill", "none")
             .attr("stroke", "#444444")
             .empty() +
         "\n";
  svg += svg_element("text")
             .attr("x", kLeft + kPlotWidth / 2)
             .attr("y", kTop + kPlotHeight + 40)
             .attr("text-anchor", "middle")
             .with("time (s)") +
         "\n";
  svg +=
      svg_element("text")
          .attr("transform", "translate(18 " + svg_number(kTop + kPlotHeight / 2) + ") rotate(-90)")
          .attr("text-anchor", "middle")
          .with("value") +
      "\n";
  return svg;
}

std::string trace_svg(const drawing& d, const drawing::trace& t, const axis& values) {
  std::string out = svg_element("g")
                        .attr("id", t.look.id)
                        .attr("class", class_of(t.kind))
                        .attr("fill", "none")
                        .attr("stroke", t.look.colour)
                        .attr("stroke-width", t.look.width)
                        .open() +
                    "\n";
  std::string points;
  auto flush = [&] {
    if (!points.empty()) {
      out += svg_element("polyline").attr("points", points).empty() + "\n";
      points.clear();
    }
  };
  const auto& columns = t.data->columns();
  const double length = double(t.data->end() - t.data->first());
  for (size_t i = 0; i < columns.size(); ++i) {
    const auto& c = columns[i];
    if (c.broken) {
      flush();  // a NaN or infinite sample breaks the line
    }
    if (!c.present) {
      continue;
    }
    const double frame =
        double(t.data->first()) + (double(i) + 0.5) * length / double(columns.size());
    const std::string x = svg_number(x_at(frame_fraction(d, frame)));
    points += x + "," + svg_number(y_at(values.fraction(c.low))) + " ";
    if (c.high != c.low) {
      points += x + "," + svg_number(y_at(values.fraction(c.high))) + " ";
    }
  }
  flush();
  return out + svg_element("g").close() + "\n";
}

std::string steps_svg(const drawing& d, const drawing::steps& s, const axis& values) {
  std::string out = svg_element("g")
                        .attr("id", s.look.id)
                        .attr("class", "stored")
                        .attr("fill", "none")
                        .attr("stroke", s.look.colour)
                        .attr("stroke-width", s.look.width)
                        .attr("stroke-dasharray", kStoredDash)
                        .open() +
                    "\n";
  std::string path;
  bool open = false;
  for (size_t i = 0; i < s.changes.size(); ++i) {
    const double from = std::max<double>(double(s.changes[i].first), d.from_frame);
    const double to = i + 1 < s.changes.size()
                          ? std::min<double>(double(s.changes[i + 1].first), d.to_frame)
                          : d.to_frame;
    const double v = s.changes[i].second;
    if (!std::isfinite(v)) {
      open = false;  // a NaN or infinite value breaks the line
      continue;
    }
    if (from > to) {
      continue;  // outside the window
    }
    const std::string y = svg_number(y_at(values.fraction(v)));
    path += (open ? " V" : " M" + svg_number(x_at(frame_fraction(d, from))) + " ") + y + " H" +
            svg_number(x_at(frame_fraction(d, to)));
    open = true;
  }
  if (!path.empty()) {
    out += svg_element("path").attr("d", path.substr(1)).empty() + "\n";
  }
  return out + svg_element("g").close() + "\n";
}

// The folded phase behind, the output over it, and over the output the Point signals and the
// stored values, so that the min/max envelope of a long rendering hides none of them.
std::string series(const drawing& d, const axis& values) {
  std::string svg;
  const auto traces = [&](bool phase, trace_kind kind) {
    for (const auto& t : d.traces) {
      if (t.kind == kind && (std::strcmp(t.look.id, kInputs[0].id) == 0) == phase) {
        svg += trace_svg(d, t, values);
      }
    }
  };
  traces(true, trace_kind::signal);
  traces(false, trace_kind::output);
  traces(false, trace_kind::signal);
  for (const auto& s : d.stored) {
    svg += steps_svg(d, s, values);
  }
  return svg;
}

std::string markers(const drawing& d) {
  std::string svg = svg_element("g").attr("id", "markers").attr("font-size", 10).open() + "\n";
  for (const auto& m : d.markers) {
    if (double(m.frame) < d.from_frame || double(m.frame) > d.to_frame) {
      continue;
    }
    const double x = x_at(frame_fraction(d, double(m.frame)));
    const int row = static_cast<int>(m.index % 4);  // neighbours' texts on different rows
    const svg_element group =
        svg_element("g").attr("class", "marker").attr("id", "marker-" + std::to_string(m.index));
    svg += group.open();
    svg += svg_element("line")
               .attr("x1", x)
               .attr("x2", x)
               .attr("y1", kTop)
               .attr("y2", kTop + kPlotHeight)
               .attr("stroke", kMarkerColour)
               .attr("stroke-dasharray", kMarkerDash)
               .empty();
    // A white halo under the text keeps it legible over the lines it crosses; in the right
    // quarter the text ends at its line, so it stays inside the picture.
    const bool right = x > kLeft + kPlotWidth * 0.75;
    svg_element text("text");
    text.attr("x", right ? x - 3 : x + 3).attr("y", kTop + 12 + 12 * row);
    if (right) {
      text.attr("text-anchor", "end");
    }
    svg += text.attr("fill", kMarkerColour)
               .attr("stroke", "white")
               .attr("stroke-width", 3)
               .attr("stroke-linejoin", "round")
               .attr("paint-order", "stroke")
               .with(m.text);
    svg += group.close() + "\n";
  }
  return svg + svg_element("g").close() + "\n";
}

// The legend, one row under the time axis: the output first, then the signals and the stored
// values in the order drawn, then the markers.
std::string legend(const drawing& d) {
  std::string svg = svg_element("g").attr("id", "legend").open() + "\n";
  double x = kLeft;
  const double y = kHeight - 14;
  auto entry = [&](const style& look, const char* dash) {
    svg_element line("line");
    line.attr("x1", x).attr("x2", x + 24).attr("y1", y - 4).attr("y2", y - 4);
    line.attr("stroke", look.colour).attr("stroke-width", 2);
    if (dash != nullptr) {
      line.attr("stroke-dasharray", dash);
    }
    svg += svg_element("g")
               .attr("class", "legend-entry")
               .attr("id", std::string("legend-") + look.id)
               .open() +
           line.empty() + svg_element("text").attr("x", x + 30).attr("y", y).with(look.label) +
           svg_element("g").close() + "\n";
    // The next entry starts past this one's text (about 7 units a character at font size 12).
    x += std::max(110.0, 30.0 + 7.0 * static_cast<double>(std::string(look.label).size()) + 24.0);
  };
  for (const auto& t : d.traces) {
    if (t.kind == trace_kind::output) {
      entry(t.look, nullptr);
    }
  }
  for (const auto& t : d.traces) {
    if (t.kind == trace_kind::signal) {
      entry(t.look, nullptr);
    }
  }
  for (const auto& s : d.stored) {
    entry(s.look, kStoredDash);
  }
  if (!d.markers.empty()) {
    entry({"message", "message", kMarkerColour, 2}, kMarkerDash);
  }
  return svg + svg_element("g").close() + "\n";
}

// Where the phase wraps so often that a cycle gets fewer than kLeastCyclePixels columns, its
// cycles merge into a block: the hint names a window that shows about kReadableCycles of them.
std::string zoom_hint(const axis& time, int64_t cycles) {
  if (cycles * kLeastCyclePixels <= kPlotWidth || time.flat) {
    return "";
  }
  const double span = (time.high - time.low) * double(kReadableCycles) / double(cycles);
  const double step = std::pow(10.0, std::floor(std::log10(span)) - 1.0);
  const double to = std::min(time.high, time.low + std::ceil(span / step) * step);
  return std::to_string(cycles) + " cycles in " + std::to_string(kPlotWidth) +
         " columns, too dense to read: zoom in with --plot-window A:B, such as --plot-window " +
         end_label(time.low) + ":" + svg_number(to, 8);
}

// The seconds drawn: the window, or the whole rendering.
axis time_shown(const plot_setup& setup, int64_t end) {
  if (setup.windowed) {
    return time_axis(setup.window_from, setup.window_to);
  }
  return time_axis(0.0, double(end) / setup.rate);
}

std::string draw(const drawing& d) {
  const axis values = values_of(d);
  return svg_element("svg")
             .attr("xmlns", "http://www.w3.org/2000/svg")
             .attr("width", kWidth)
             .attr("height", kHeight)
             .attr("viewBox", "0 0 " + svg_number(kWidth) + " " + svg_number(kHeight))
             .attr("font-family", "sans-serif")
             .attr("font-size", 12)
             .open() +
         "\n" + axes(d, values) + series(d, values) + markers(d) + legend(d) +
         svg_element("svg").close() + "\n";
}

}  // namespace

plot_trace::plot_trace(int64_t first, int64_t end, int32_t columns)
    : first_(first),
      end_(std::max(first, end)),
      columns_(static_cast<size_t>(std::max<int64_t>(1, std::min<int64_t>(end_ - first_, columns))),
               column{0.0, 0.0, false, false}) {}

plot_recorder::plot_recorder(const plot_setup& setup)
    : setup_(setup), first_(0), end_(std::max<int64_t>(0, setup.frames)), output_(0, 0, 1) {
  from_frame_ = 0.0;
  to_frame_ = double(end_);
  if (setup.windowed) {
    // The frames whose time lies in the window, found in doubles and converted only below the
    // rendering's end, so no conversion overflows.
    from_frame_ = setup.window_from * setup.rate;
    to_frame_ = setup.window_to * setup.rate;
    const int64_t frames = end_;
    auto frame_at = [frames](double position, int64_t lowest) {
      const double f = std::ceil(position);
      if (!(f > double(lowest))) {
        return lowest;
      }
      return f < double(frames) ? static_cast<int64_t>(f) : frames;
    };
    first_ = frame_at(from_frame_, 0);
    end_ = frame_at(to_frame_, first_);
  }
  output_ = plot_trace(first_, end_, kPlotWidth);
  for (int i = 0; i < kInlets; ++i) {
    inputs_.emplace_back(first_, setup.signal[i] ? end_ : first_, setup.signal[i] ? kPlotWidth : 1);
  }
}

void plot_recorder::add_block(int64_t start, int32_t count, const double* output,
                              const double* const inputs[kInlets]) {
  // Only the part of the block inside the window is looked at.
  const int64_t from = std::clamp<int64_t>(first_ - start, 0, std::max(count, 0));
  const int64_t to = std::clamp<int64_t>(end_ - start, from, std::max(count, 0));
  output_.add_run(start + from, to - from, [&](int64_t k) { return output[from + k]; });
  if (setup_.signal[0]) {
    // The values are taken in frame order, so the wraps are counted as they come.
    inputs_[0].add_run(start + from, to - from, [&](int64_t k) {
      const double f = fold_phase(inputs[0][from + k]);
      if (std::isfinite(f)) {
        if (any_phase_ && f < last_phase_ - 0.5) {
          ++cycles_;  // a wrap from near 1 to near 0
        }
        last_phase_ = f;
        any_phase_ = true;
      }
      return f;
    });
  }
  for (int i = 1; i < kInlets; ++i) {
    if (!setup_.signal[i]) {
      continue;
    }
    const double* in = inputs[i];
    inputs_[size_t(i)].add_run(start + from, to - from, [&](int64_t k) { return in[from + k]; });
  }
}

void plot_recorder::set_stored(stored_value which, int64_t frame, double value) {
  stored_[index_of(which)].push_back({frame, value});
}

void plot_recorder::add_marker(int64_t frame, const std::string& text) {
  markers_.push_back({frame, text});
}

std::string plot_recorder::hint() const {
  return zoom_hint(time_shown(setup_, end_), cycles_);
}

std::string plot_recorder::svg() const {
  drawing d;
  d.title = setup_.title;
  d.time = time_shown(setup_, end_);
  d.from_frame = from_frame_;
  d.to_frame = to_frame_;
  for (int i = 0; i < kInlets; ++i) {
    if (setup_.signal[i]) {
      d.traces.push_back({&inputs_[size_t(i)], kInputs[i], trace_kind::signal});
    }
  }
  d.phase_range = setup_.signal[0];
  d.traces.push_back({&output_, kOutput, trace_kind::output});
  d.hint = hint();
  for (const stored_value v : kStoredValues) {
    const bool driven = (v == stored_value::point1 && setup_.signal[1]) ||
                        (v == stored_value::point2 && setup_.signal[2]);
    if (driven || stored_[index_of(v)].empty()) {
      continue;
    }
    drawing::steps s{{}, kStored[index_of(v)]};
    std::vector<step> sorted = stored_[index_of(v)];
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const step& a, const step& b) { return a.frame < b.frame; });
    // Several changes at one frame: the last one is in force.
    for (const step& c : sorted) {
      if (!s.changes.empty() && s.changes.back().first == c.frame) {
        s.changes.back().second = c.value;
      } else {
        s.changes.push_back({c.frame, c.value});
      }
    }
    d.stored.push_back(std::move(s));
  }
  for (size_t i = 0; i < markers_.size(); ++i) {
    d.markers.push_back({i, markers_[i].frame, markers_[i].text});
  }
  return draw(d);
}
