// SVG plotting: axes whose ticks are counted before they are drawn, traces of min/max columns,
// dashed steps for stored values, message markers and a legend, with every text made valid
// XML (escaped, and control characters and invalid UTF-8 replaced).
#include "plot.h"

#include <cfloat>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kWidth = 960, kHeight = 470;
constexpr int kLeft = 80, kRight = 20, kTop = 40, kBottom = 90;
constexpr int kPlotWidth = kWidth - kLeft - kRight;
constexpr int kPlotHeight = kHeight - kTop - kBottom;
constexpr int kMaxTicks = 40;  // whatever the range, no axis draws more

struct style {
  const char* id;
  const char* label;
  const char* colour;
  double width;
};
const style kOutput{"output", "output", "#c0392b", 1.6};
const style kInputs[3] = {{"phase", "phase", "#9bb7d4", 1.0},
                          {"point1", "Point 1", "#27ae60", 1.2},
                          {"point2", "Point 2", "#8e44ad", 1.2}};
const style kStored[4] = {{"point1", "Point 1", "#27ae60", 1.2},
                          {"point2", "Point 2", "#8e44ad", 1.2},
                          {"hi", "hi", "#e67e22", 1.2},
                          {"lo", "lo", "#2c3e50", 1.2}};
constexpr const char* kMarkerColour = "#555555";

// A coordinate or a label: always finite text.
std::string number(double v, int digits = 6) {
  if (!std::isfinite(v))
    v = 0.0;
  char text[40];
  std::snprintf(text, sizeof text, "%.*g", digits, v);
  return text;
}

void append_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Text for XML: decoded as UTF-8, where a byte that starts no valid, shortest-form sequence
// and every character XML does not allow (controls, surrogates, U+FFFE, U+FFFF) become
// U+FFFD; markup characters are escaped.
std::string xml_text(const std::string& s) {
  constexpr uint32_t kReplacement = 0xFFFD;
  std::string out;
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    uint32_t c = b[i];
    size_t length = 1;
    if (c >= 0x80) {
      size_t need = 0;
      uint32_t min = 0;
      if (c >= 0xC2 && c <= 0xDF) {
        need = 1, min = 0x80, c &= 0x1F;
      } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2, min = 0x800, c &= 0x0F;
      } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3, min = 0x10000, c &= 0x07;
      }
      bool valid = need != 0;
      for (size_t k = 1; valid && k <= need; ++k) {
        if (i + k >= n || (b[i + k] & 0xC0) != 0x80)
          valid = false;
        else
          c = (c << 6) | (b[i + k] & 0x3F);
      }
      if (valid && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
        valid = false;
      if (valid) {
        length = need + 1;
      } else {
        c = kReplacement;
      }
    }
    i += length;
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    const bool allowed = !control && c != 0xFFFE && c != 0xFFFF;
    if (!allowed)
      c = kReplacement;
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        append_utf8(out, c);
    }
  }
  return out;
}

// One axis: maps values to a fraction 0..1 of its length. A range too narrow to divide (equal
// ends, ends an ulp apart, or no usable ends at all) is drawn flat, on the middle line.
struct axis {
  double low = 0.0, high = 1.0;
  bool flat = false;

  double fraction(double v) const {
    if (flat)
      return 0.5;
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
  if (!(low <= high))
    return a;  // nothing to draw: 0 to 1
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
  if (a.flat)
    return t;
  double raw = (a.high * 0.5 - a.low * 0.5) / count * 2.0;
  if (!std::isfinite(raw))
    raw = DBL_MAX;
  if (!(raw > 0.0))
    return t;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  double step = 10.0 * power;
  for (double m : {1.0, 2.0, 5.0}) {
    if (raw <= m * power) {
      step = m * power;
      break;
    }
  }
  if (!std::isfinite(step) || !(step > 0.0))
    return t;
  const double k0 = std::ceil(a.low / step), k1 = std::floor(a.high / step);
  if (!std::isfinite(k0) || !std::isfinite(k1) || !(k1 - k0 < kMaxTicks))
    return t;
  // Enough digits that neighbouring labels differ.
  const double largest = std::max(std::fabs(a.low), std::fabs(a.high));
  const int digits = std::clamp(int(std::ceil(std::log10(largest / step))) + 2, 3, 17);
  for (double k = k0; k <= k1; k += 1.0) {
    double v = k * step;
    if (std::fabs(v) < step * 1e-9)
      v = 0.0;
    t.push_back({v, number(v, digits)});
  }
  return t;
}

double x_at(double fraction) {
  return kLeft + fraction * kPlotWidth;
}
double y_at(double fraction) {
  return kTop + (1.0 - fraction) * kPlotHeight;
}

// Everything one drawing needs: the frames drawn, the axes and the series.
struct drawing {
  std::string title;
  axis time;                    // seconds
  double from_frame, to_frame;  // the frames at the left and right edges
  struct trace {
    const plot_trace* data;
    style look;
    const char* kind;  // "signal" or "output"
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
  if (!(span > 0.0) || !std::isfinite(span))
    return 0.0;
  return std::clamp((frame - d.from_frame) / span, -0.5, 1.5);
}

std::string trace_svg(const drawing& d, const drawing::trace& t, const axis& values) {
  std::string out = "<g id=\"" + std::string(t.look.id) + "\" class=\"trace " + t.kind +
                    "\" fill=\"none\" stroke=\"" + t.look.colour + "\" stroke-width=\"" +
                    number(t.look.width) + "\">\n";
  std::string points;
  auto flush = [&] {
    if (!points.empty()) {
      out += "<polyline points=\"" + points + "\"/>\n";
      points.clear();
    }
  };
  const auto& columns = t.data->columns();
  const double length = double(t.data->end() - t.data->first());
  for (size_t i = 0; i < columns.size(); ++i) {
    const auto& c = columns[i];
    if (c.broken)
      flush();  // a NaN or infinite sample breaks the line
    if (!c.present)
      continue;
    const double frame =
        double(t.data->first()) + (double(i) + 0.5) * length / double(columns.size());
    const std::string x = number(x_at(frame_fraction(d, frame)));
    points += x + "," + number(y_at(values.fraction(c.low))) + " ";
    if (c.high != c.low)
      points += x + "," + number(y_at(values.fraction(c.high))) + " ";
  }
  flush();
  return out + "</g>\n";
}

std::string steps_svg(const drawing& d, const drawing::steps& s, const axis& values) {
  std::string out = "<g id=\"" + std::string(s.look.id) +
                    "\" class=\"stored\" fill=\"none\" stroke=\"" + s.look.colour +
                    "\" stroke-width=\"" + number(s.look.width) + "\" stroke-dasharray=\"6 4\">\n";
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
    if (from > to)
      continue;  // outside the window
    const std::string y = number(y_at(values.fraction(v)));
    path += (open ? " V" : " M" + number(x_at(frame_fraction(d, from))) + " ") + y + " H" +
            number(x_at(frame_fraction(d, to)));
    open = true;
  }
  if (!path.empty())
    out += "<path d=\"" + path.substr(1) + "\"/>\n";
  return out + "</g>\n";
}

std::string draw(const drawing& d) {
  // The value axis covers every finite value drawn.
  double low = d.phase_range ? 0.0 : INFINITY, high = d.phase_range ? 1.0 : -INFINITY;
  for (const auto& t : d.traces) {
    for (const auto& c : t.data->columns()) {
      if (c.present)
        low = std::min(low, c.low), high = std::max(high, c.high);
    }
  }
  for (const auto& s : d.stored) {
    for (size_t i = 0; i < s.changes.size(); ++i) {
      const bool shown =
          (i + 1 == s.changes.size() || double(s.changes[i + 1].first) >= d.from_frame) &&
          double(s.changes[i].first) <= d.to_frame;
      const double v = s.changes[i].second;
      if (shown && std::isfinite(v))
        low = std::min(low, v), high = std::max(high, v);
    }
  }
  const axis values = value_axis(low, high);

  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(kWidth) +
                    "\" height=\"" + number(kHeight) + "\" viewBox=\"0 0 " + number(kWidth) + " " +
                    number(kHeight) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += "<text id=\"title\" x=\"" + number(kWidth / 2) +
         "\" y=\"22\" text-anchor=\"middle\" font-size=\"14\">" + xml_text(d.title) + "</text>\n";

  svg += "<g id=\"value-ticks\">\n";
  const std::vector<tick> value_ticks =
      values.flat ? std::vector<tick>{{values.low, number(values.low, 17)}} : ticks(values, 6);
  for (const tick& t : value_ticks) {
    const std::string y = number(y_at(values.fraction(t.value)));
    svg += "<line x1=\"" + number(kLeft) + "\" x2=\"" + number(kLeft + kPlotWidth) + "\" y1=\"" +
           y + "\" y2=\"" + y + "\" stroke=\"#e4e4e4\"/>\n";
    svg += "<text x=\"" + number(kLeft - 6) + "\" y=\"" + y + "\" dy=\"4\" text-anchor=\"end\">" +
           xml_text(t.label) + "</text>\n";
  }
  svg += "</g>\n<g id=\"time-ticks\">\n";
  std::vector<tick> time_ticks = ticks(d.time, 8);
  if (d.time.flat && std::isfinite(d.time.low))
    time_ticks.push_back({d.time.low, number(d.time.low, 17)});  // only where the time starts
  for (const tick& t : time_ticks) {
    const std::string x = number(x_at(d.time.flat ? 0.0 : d.time.fraction(t.value)));
    svg += "<line x1=\"" + x + "\" x2=\"" + x + "\" y1=\"" + number(kTop) + "\" y2=\"" +
           number(kTop + kPlotHeight) + "\" stroke=\"#eeeeee\"/>\n";
    svg += "<text x=\"" + x + "\" y=\"" + number(kTop + kPlotHeight + 18) +
           "\" text-anchor=\"middle\">" + xml_text(t.label) + "</text>\n";
  }
  svg += "</g>\n";
  svg += "<rect x=\"" + number(kLeft) + "\" y=\"" + number(kTop) + "\" width=\"" +
         number(kPlotWidth) + "\" height=\"" + number(kPlotHeight) +
         "\" fill=\"none\" stroke=\"#444444\"/>\n";
  svg += "<text x=\"" + number(kLeft + kPlotWidth / 2) + "\" y=\"" +
         number(kTop + kPlotHeight + 40) + "\" text-anchor=\"middle\">time (s)</text>\n";
  svg += "<text transform=\"translate(18 " + number(kTop + kPlotHeight / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">value</text>\n";

  // Signals behind, stored values over them, the output on top.
  std::vector<style> legend;
  for (const auto& t : d.traces) {
    if (std::string(t.kind) == "signal") {
      svg += trace_svg(d, t, values);
      legend.push_back(t.look);
    }
  }
  for (const auto& s : d.stored) {
    svg += steps_svg(d, s, values);
    legend.push_back(s.look);
  }
  for (const auto& t : d.traces) {
    if (std::string(t.kind) == "output") {
      svg += trace_svg(d, t, values);
      legend.insert(legend.begin(), t.look);
    }
  }

  svg += "<g id=\"markers\" font-size=\"10\">\n";
  for (const auto& m : d.markers) {
    if (double(m.frame) < d.from_frame || double(m.frame) > d.to_frame)
      continue;
    const double x = x_at(frame_fraction(d, double(m.frame)));
    const int row = static_cast<int>(m.index % 4);  // neighbours' texts on different rows
    svg += "<g class=\"marker\" id=\"marker-" + std::to_string(m.index) + "\">";
    svg += "<line x1=\"" + number(x) + "\" x2=\"" + number(x) + "\" y1=\"" + number(kTop) +
           "\" y2=\"" + number(kTop + kPlotHeight) + "\" stroke=\"" + kMarkerColour +
           "\" stroke-dasharray=\"2 3\"/>";
    // A white halo under the text keeps it legible over the lines it crosses; in the right
    // quarter the text ends at its line, so it stays inside the picture.
    const bool right = x > kLeft + kPlotWidth * 0.75;
    svg += "<text x=\"" + number(right ? x - 3 : x + 3) + "\" y=\"" + number(kTop + 12 + 12 * row) +
           "\"" + (right ? " text-anchor=\"end\"" : "") + " fill=\"" + kMarkerColour +
           "\" stroke=\"white\" stroke-width=\"3\" stroke-linejoin=\"round\" "
           "paint-order=\"stroke\">" +
           xml_text(m.text) + "</text></g>\n";
  }
  svg += "</g>\n";

  // The legend, one row under the time axis.
  svg += "<g id=\"legend\">\n";
  double lx = kLeft;
  const double ly = kHeight - 14;
  auto entry = [&](const char* id, const char* label, const char* colour, const char* dash) {
    svg += "<g class=\"legend-entry\" id=\"legend-" + std::string(id) + "\"><line x1=\"" +
           number(lx) + "\" x2=\"" + number(lx + 24) + "\" y1=\"" + number(ly - 4) + "\" y2=\"" +
           number(ly - 4) + "\" stroke=\"" + colour + "\" stroke-width=\"2\"" + dash +
           "/><text x=\"" + number(lx + 30) + "\" y=\"" + number(ly) + "\">" + label +
           "</text></g>\n";
    lx += 110;
  };
  for (const style& s : legend) {
    const bool stepped = std::any_of(d.stored.begin(), d.stored.end(),
                                     [&](const drawing::steps& st) { return st.look.id == s.id; });
    entry(s.id, s.label, s.colour, stepped ? " stroke-dasharray=\"6 4\"" : "");
  }
  if (!d.markers.empty())
    entry("message", "message", kMarkerColour, " stroke-dasharray=\"2 3\"");
  svg += "</g>\n</svg>\n";
  return svg;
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
      if (!(f > double(lowest)))
        return lowest;
      return f < double(frames) ? static_cast<int64_t>(f) : frames;
    };
    first_ = frame_at(from_frame_, 0);
    end_ = frame_at(to_frame_, first_);
  }
  output_ = plot_trace(first_, end_, kPlotWidth);
  for (int i = 0; i < 3; ++i)
    inputs_.emplace_back(first_, setup.signal[i] ? end_ : first_, setup.signal[i] ? kPlotWidth : 1);
}

void plot_recorder::add_block(int64_t start, int32_t count, const double* output,
                              const double* const inputs[3]) {
  // Only the part of the block inside the window is looked at.
  const int64_t from = std::clamp<int64_t>(first_ - start, 0, std::max(count, 0));
  const int64_t to = std::clamp<int64_t>(end_ - start, from, std::max(count, 0));
  for (int64_t k = from; k < to; ++k)
    output_.add(start + k, output[k]);
  for (int i = 0; i < 3; ++i) {
    if (!setup_.signal[i])
      continue;
    const double* in = inputs[i];
    for (int64_t k = from; k < to; ++k)
      inputs_[size_t(i)].add(start + k, in[k]);
  }
}

void plot_recorder::set_stored(plot_stored which, int64_t frame, double value) {
  stored_[static_cast<int>(which)].push_back({frame, value});
}

void plot_recorder::add_marker(int64_t frame, const std::string& text) {
  markers_.push_back({frame, text});
}

std::string plot_recorder::svg() const {
  drawing d;
  d.title = setup_.title;
  if (setup_.windowed) {
    d.time = time_axis(setup_.window_from, setup_.window_to);
  } else {
    d.time = time_axis(0.0, double(end_) / setup_.rate);
  }
  d.from_frame = from_frame_;
  d.to_frame = to_frame_;
  for (int i = 0; i < 3; ++i) {
    if (setup_.signal[i])
      d.traces.push_back({&inputs_[size_t(i)], kInputs[i], "signal"});
  }
  d.phase_range = setup_.signal[0];
  d.traces.push_back({&output_, kOutput, "output"});
  for (int w = 0; w < 4; ++w) {
    const bool driven = (w == 0 && setup_.signal[1]) || (w == 1 && setup_.signal[2]);
    if (driven || stored_[w].empty())
      continue;
    drawing::steps s{{}, kStored[w]};
    std::vector<step> sorted = stored_[w];
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const step& a, const step& b) { return a.frame < b.frame; });
    // Several changes at one frame: the last one is in force.
    for (const step& c : sorted) {
      if (!s.changes.empty() && s.changes.back().first == c.frame)
        s.changes.back().second = c.value;
      else
        s.changes.push_back({c.frame, c.value});
    }
    d.stored.push_back(std::move(s));
  }
  for (size_t i = 0; i < markers_.size(); ++i)
    d.markers.push_back({i, markers_[i].frame, markers_[i].text});
  return draw(d);
}

bool parse_plot_window(const std::string& text, double& from, double& to) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos)
    return false;
  auto decimal = [](const std::string& s, double& v) {
    if (s.empty() || s.find_first_not_of("0123456789.eE+-") != std::string::npos)
      return false;
    char* end = nullptr;
    v = std::strtod(s.c_str(), &end);
    return end == s.c_str() + s.size() && std::isfinite(v);
  };
  double a = 0.0, b = 0.0;
  if (!decimal(text.substr(0, colon), a) || !decimal(text.substr(colon + 1), b) || !(a >= 0.0) ||
      !(a < b))
    return false;
  from = a;
  to = b;
  return true;
}
