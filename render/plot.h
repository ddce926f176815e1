// An SVG plot of a rendering: the output against time, with the phase input behind it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Collects the samples of a rendering as it runs, keeping at most two points (the lowest and
// the highest) per horizontal pixel, so that the plot of any length stays small.
class plot_trace {
 public:
  plot_trace(int64_t frames, int32_t columns);
  void add(int64_t frame, double value);

  struct column {
    double low, high;
    bool present;  // a finite value fell into this column
    bool broken;   // a NaN or infinite value fell into this column
  };
  const std::vector<column>& columns() const { return columns_; }

 private:
  int64_t frames_;
  std::vector<column> columns_;
};

struct plot_labels {
  std::string title;
  double seconds;  // the length of the rendering
};

// The SVG text for the output trace and, when given, the phase trace.
std::string render_plot_svg(const plot_labels& labels, const plot_trace& output,
                            const plot_trace* phase);
