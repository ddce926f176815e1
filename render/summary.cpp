// Levels and the summary line.
#include "summary.h"

#include <cmath>
#include <cstdio>

#include "numbers.h"

void level_meter::add(const double* samples, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const double v = samples[i];
    if (std::isnan(v)) {
      ++nans_;
    } else if (std::isinf(v)) {
      ++infinities_;
    } else if (!any_finite_) {
      any_finite_ = true;
      minimum_ = maximum_ = v;
    } else {
      minimum_ = v < minimum_ ? v : minimum_;
      maximum_ = v > maximum_ ? v : maximum_;
    }
  }
}

double level_meter::peak_dbfs() const {
  if (!any_finite_)
    return -INFINITY;
  const double peak = std::fmax(std::fabs(minimum_), std::fabs(maximum_));
  return 20.0 * std::log10(peak);
}

std::string summary_line(int64_t frames, double rate, const level_meter& levels,
                         std::optional<int64_t> clipped, const std::string& tail) {
  std::string line = "velmo-render: " + std::to_string(frames) + " frames, " +
                     plain_decimal(static_cast<double>(frames) / rate) + " s at " +
                     plain_decimal(rate) + " Hz; ";
  if (levels.any_finite()) {
    char peak[40];
    std::snprintf(peak, sizeof peak, "%.2f", levels.peak_dbfs());
    line += "min " + plain_decimal(levels.minimum()) + ", max " + plain_decimal(levels.maximum()) +
            ", peak " + peak + " dBFS; ";
  } else {
    line += "no finite sample; ";
  }
  line +=
      std::to_string(levels.nans()) + " NaN, " + std::to_string(levels.infinities()) + " infinite";
  if (clipped)
    line += "; " + std::to_string(*clipped) + " clipped";
  return line + tail + "\n";
}
