// SVG plotting: axes with round-numbered ticks, the output trace, and the phase trace.
#include "plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kWidth = 960, kHeight = 440;
constexpr int kLeft = 70, kRight = 20, kTop = 40, kBottom = 60;
constexpr int kPlotWidth = kWidth - kLeft - kRight;
constexpr int kPlotHeight = kHeight - kTop - kBottom;

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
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
      default:
        out += c;
    }
  }
  return out;
}

// A tick spacing of 1, 2 or 5 times a power of ten giving about `count` ticks over `span`.
double tick_step(double span, int count) {
  const double raw = span / count;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0}) {
    if (raw <= m * power)
      return m * power;
  }
  return 10.0 * power;
}

std::string polyline(const plot_trace& trace, double low, double high, const char* colour,
                     double width) {
  std::string out;
  std::string points;
  auto flush = [&] {
    if (!points.empty()) {
      out += "<polyline fill=\"none\" stroke=\"" + std::string(colour) + "\" stroke-width=\"" +
             number(width) + "\" points=\"" + points + "\"/>\n";
      points.clear();
    }
  };
  const auto& columns = trace.columns();
  const double x_scale = columns.size() > 1 ? double(kPlotWidth) / double(columns.size() - 1) : 0.0;
  auto y_of = [&](double v) { return kTop + (high - v) / (high - low) * kPlotHeight; };
  for (size_t i = 0; i < columns.size(); ++i) {
    const auto& c = columns[i];
    if (c.broken)
      flush();  // a NaN or infinite sample breaks the line
    if (!c.present)
      continue;
    const double x = kLeft + x_scale * double(i);
    points += number(x) + "," + number(y_of(c.low)) + " ";
    if (c.high != c.low)
      points += number(x) + "," + number(y_of(c.high)) + " ";
  }
  flush();
  return out;
}

}  // namespace

plot_trace::plot_trace(int64_t frames, int32_t columns)
    : frames_(frames),
      columns_(static_cast<size_t>(std::max<int64_t>(1, std::min<int64_t>(frames, columns))),
               column{0.0, 0.0, false, false}) {}

void plot_trace::add(int64_t frame, double value) {
  const size_t i =
      static_cast<size_t>(frames_ <= 1 ? 0 : (frame * int64_t(columns_.size())) / frames_);
  column& c = columns_[std::min(i, columns_.size() - 1)];
  if (!std::isfinite(value)) {
    c.broken = true;
    return;
  }
  if (!c.present) {
    c = column{value, value, true, c.broken};
  } else {
    c.low = std::min(c.low, value);
    c.high = std::max(c.high, value);
  }
}

std::string render_plot_svg(const plot_labels& labels, const plot_trace& output,
                            const plot_trace* phase) {
  // The value axis covers every finite output value, and 0 to 1 when the phase is shown.
  double low = phase != nullptr ? 0.0 : INFINITY, high = phase != nullptr ? 1.0 : -INFINITY;
  for (const auto& c : output.columns()) {
    if (c.present)
      low = std::min(low, c.low), high = std::max(high, c.high);
  }
  if (!(low <= high))
    low = 0.0, high = 1.0;
  if (high - low < 1e-12)
    low -= 0.5, high += 0.5;
  const double margin = (high - low) * 0.05;
  low -= margin;
  high += margin;

  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(kWidth) +
                    "\" height=\"" + number(kHeight) + "\" viewBox=\"0 0 " + number(kWidth) + " " +
                    number(kHeight) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += "<text x=\"" + number(kWidth / 2) +
         "\" y=\"22\" text-anchor=\"middle\" font-size=\"14\">" + escape(labels.title) +
         "</text>\n";

  // Value ticks and grid.
  const double y_step = tick_step(high - low, 6);
  for (double v = std::ceil(low / y_step) * y_step; v <= high; v += y_step) {
    const double y = kTop + (high - v) / (high - low) * kPlotHeight;
    svg += "<line x1=\"" + number(kLeft) + "\" x2=\"" + number(kLeft + kPlotWidth) + "\" y1=\"" +
           number(y) + "\" y2=\"" + number(y) + "\" stroke=\"#e4e4e4\"/>\n";
    svg += "<text x=\"" + number(kLeft - 6) + "\" y=\"" + number(y + 4) +
           "\" text-anchor=\"end\">" + number(std::fabs(v) < y_step * 1e-9 ? 0.0 : v) + "</text>\n";
  }
  // Time ticks.
  const double seconds = labels.seconds > 0.0 ? labels.seconds : 1.0;
  const double x_step = tick_step(seconds, 8);
  for (double t = 0.0; t <= seconds * (1.0 + 1e-9); t += x_step) {
    const double x = kLeft + t / seconds * kPlotWidth;
    svg += "<line x1=\"" + number(x) + "\" x2=\"" + number(x) + "\" y1=\"" + number(kTop) +
           "\" y2=\"" + number(kTop + kPlotHeight) + "\" stroke=\"#eeeeee\"/>\n";
    svg += "<text x=\"" + number(x) + "\" y=\"" + number(kTop + kPlotHeight + 18) +
           "\" text-anchor=\"middle\">" + number(t) + "</text>\n";
  }
  svg += "<rect x=\"" + number(kLeft) + "\" y=\"" + number(kTop) + "\" width=\"" +
         number(kPlotWidth) + "\" height=\"" + number(kPlotHeight) +
         "\" fill=\"none\" stroke=\"#444444\"/>\n";
  svg += "<text x=\"" + number(kLeft + kPlotWidth / 2) + "\" y=\"" + number(kHeight - 18) +
         "\" text-anchor=\"middle\">time (s)</text>\n";
  svg += "<text transform=\"translate(18 " + number(kTop + kPlotHeight / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">value</text>\n";

  if (phase != nullptr)
    svg += polyline(*phase, low, high, "#9bb7d4", 1.0);
  svg += polyline(output, low, high, "#c0392b", 1.6);

  // Legend, at the bottom right, clear of the title.
  const int lx = kLeft + kPlotWidth - 170;
  const int ly = kHeight - 8;
  svg += "<line x1=\"" + number(lx) + "\" x2=\"" + number(lx + 24) + "\" y1=\"" + number(ly - 4) +
         "\" y2=\"" + number(ly - 4) + "\" stroke=\"#c0392b\" stroke-width=\"2\"/>\n";
  svg += "<text x=\"" + number(lx + 30) + "\" y=\"" + number(ly) + "\">output</text>\n";
  if (phase != nullptr) {
    svg += "<line x1=\"" + number(lx + 85) + "\" x2=\"" + number(lx + 109) + "\" y1=\"" +
           number(ly - 4) + "\" y2=\"" + number(ly - 4) +
           "\" stroke=\"#9bb7d4\" stroke-width=\"2\"/>\n";
    svg += "<text x=\"" + number(lx + 115) + "\" y=\"" + number(ly) + "\">phase</text>\n";
  }
  svg += "</svg>\n";
  return svg;
}
