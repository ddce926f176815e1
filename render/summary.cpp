// Levels and the summary line.
#include "summary.h"

#include <cmath>
#include <cstdio>

#include "numbers.h"

namespace {

// The levels of one run of samples: NaN and infinite counts, and the lowest and highest finite
// samples, each the first of its value to occur.
struct run_levels {
  int64_t nans = 0, infinities = 0;
  bool any_finite = false;
  double minimum = 0.0, maximum = 0.0;
};

// The first sample equal to zero: which of 0.0 and -0.0 came first, when the lowest or highest
// finite sample is zero.
double first_zero(const double* samples, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (samples[i] == 0.0)
      return samples[i];
  }
  return 0.0;
}

// In kLanes lanes side by side, each keeping the first of its lowest and highest finite
// samples, so that the compiler keeps each lane in a vector register. Lanes disagree only
// between 0.0 and -0.0, which first_zero settles.
constexpr int kLanes = 8;

__attribute__((target_clones("avx2", "default"))) run_levels levels_of(const double* samples,
                                                                       int32_t count) {
  double low[kLanes], high[kLanes];
  int64_t nans[kLanes] = {}, infinities[kLanes] = {};
  for (int l = 0; l < kLanes; ++l) {
    low[l] = INFINITY;
    high[l] = -INFINITY;
  }
  int32_t i = 0;
  auto take = [&](int l, double v) {
    const bool nan = v != v;
    const bool infinite = std::fabs(v) == INFINITY;
    nans[l] += nan ? 1 : 0;
    infinities[l] += infinite ? 1 : 0;
    low[l] = !infinite && v < low[l] ? v : low[l];  // never true for NaN
    high[l] = !infinite && v > high[l] ? v : high[l];
  };
  for (; i + kLanes <= count; i += kLanes) {
    for (int l = 0; l < kLanes; ++l)
      take(l, samples[i + l]);
  }
  for (int l = 0; i < count; ++i, ++l)
    take(l, samples[i]);
  run_levels r;
  double lowest = INFINITY, highest = -INFINITY;
  for (int l = 0; l < kLanes; ++l) {
    r.nans += nans[l];
    r.infinities += infinities[l];
    lowest = low[l] < lowest ? low[l] : lowest;
    highest = high[l] > highest ? high[l] : highest;
  }
  r.any_finite = lowest != INFINITY;
  r.minimum = lowest == 0.0 ? first_zero(samples, count) : lowest;
  r.maximum = highest == 0.0 ? first_zero(samples, count) : highest;
  return r;
}

}  // namespace

void level_meter::add(const double* samples, int32_t count) {
  const run_levels r = levels_of(samples, count);
  nans_ += r.nans;
  infinities_ += r.infinities;
  if (!r.any_finite)
    return;
  if (!any_finite_) {
    any_finite_ = true;
    minimum_ = r.minimum;
    maximum_ = r.maximum;
  } else {
    // A later sample replaces the one kept only when it is strictly beyond it.
    minimum_ = r.minimum < minimum_ ? r.minimum : minimum_;
    maximum_ = r.maximum > maximum_ ? r.maximum : maximum_;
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
                     shortest(static_cast<double>(frames) / rate) + " s at " + shortest(rate) +
                     " Hz; ";
  if (levels.any_finite()) {
    char peak[40];
    std::snprintf(peak, sizeof peak, "%.2f", levels.peak_dbfs());
    line += "min " + shortest(levels.minimum()) + ", max " + shortest(levels.maximum()) +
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
