// Levels and the summary line.
#include "summary.h"

#include <cmath>
#include <cstdio>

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
  char text[320];
  std::string line = "velmo-render: ";
  std::snprintf(text, sizeof text, "%lld frames, %.9g s at %.9g Hz; ",
                static_cast<long long>(frames), static_cast<double>(frames) / rate, rate);
  line += text;
  if (levels.any_finite()) {
    std::snprintf(text, sizeof text, "min %.9g, max %.9g, peak %.2f dBFS; ", levels.minimum(),
                  levels.maximum(), levels.peak_dbfs());
  } else {
    std::snprintf(text, sizeof text, "no finite sample; ");
  }
  line += text;
  std::snprintf(text, sizeof text, "%lld NaN, %lld infinite", static_cast<long long>(levels.nans()),
                static_cast<long long>(levels.infinities()));
  line += text;
  if (clipped) {
    std::snprintf(text, sizeof text, "; %lld clipped", static_cast<long long>(*clipped));
    line += text;
  }
  return line + tail + "\n";
}
