// Levels and the summary line.
#include "outputs/summary.h"

#include <immintrin.h>

#include <cmath>
#include <cstdio>

#include "command_line/numbers.h"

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
    if (samples[i] == 0.0) {
      return samples[i];
    }
  }
  return 0.0;
}

// The levels in lanes side by side, each keeping the first of its lowest and highest finite
// samples; lanes disagree only between 0.0 and -0.0, which first_zero settles, so any number of
// lanes gives the same levels.
struct lanes {
  double low = INFINITY, high = -INFINITY;
  int64_t nans = 0, infinities = 0;
  void take(double v) {
    const bool infinite = std::fabs(v) == INFINITY;
    nans += v != v ? 1 : 0;
    infinities += infinite ? 1 : 0;
    low = !infinite && v < low ? v : low;  // never true for NaN
    high = !infinite && v > high ? v : high;
  }
};

run_levels levels_from(const lanes* lane, int count, const double* samples, int32_t samples_count) {
  run_levels r;
  double lowest = INFINITY, highest = -INFINITY;
  for (int l = 0; l < count; ++l) {
    r.nans += lane[l].nans;
    r.infinities += lane[l].infinities;
    lowest = lane[l].low < lowest ? lane[l].low : lowest;
    highest = lane[l].high > highest ? lane[l].high : highest;
  }
  r.any_finite = lowest != INFINITY;
  r.minimum = lowest == 0.0 ? first_zero(samples, samples_count) : lowest;
  r.maximum = highest == 0.0 ? first_zero(samples, samples_count) : highest;
  return r;
}

run_levels levels_scalar(const double* samples, int32_t count) {
  lanes lane[1];
  for (int32_t i = 0; i < count; ++i) {
    lane[0].take(samples[i]);
  }
  return levels_from(lane, 1, samples, count);
}

// Eight lanes in two vectors of four; the compares are the scalar ones (ordered, so false for
// NaN), the counts subtract the all-ones masks.
__attribute__((target("avx2"))) run_levels levels_avx2(const double* samples, int32_t count) {
  const __m256d infinity = _mm256_set1_pd(INFINITY),
                magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX));
  __m256d low[2] = {infinity, infinity};
  __m256d high[2] = {_mm256_set1_pd(-INFINITY), _mm256_set1_pd(-INFINITY)};
  __m256i nans[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
  __m256i infinities[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    for (int h = 0; h < 2; ++h) {
      const __m256d v = _mm256_loadu_pd(samples + i + 4 * h);
      const __m256d nan = _mm256_cmp_pd(v, v, _CMP_UNORD_Q);
      const __m256d infinite = _mm256_cmp_pd(_mm256_and_pd(v, magnitude), infinity, _CMP_EQ_OQ);
      nans[h] = _mm256_sub_epi64(nans[h], _mm256_castpd_si256(nan));
      infinities[h] = _mm256_sub_epi64(infinities[h], _mm256_castpd_si256(infinite));
      const __m256d lower = _mm256_andnot_pd(infinite, _mm256_cmp_pd(v, low[h], _CMP_LT_OQ));
      const __m256d higher = _mm256_andnot_pd(infinite, _mm256_cmp_pd(v, high[h], _CMP_GT_OQ));
      low[h] = _mm256_blendv_pd(low[h], v, lower);
      high[h] = _mm256_blendv_pd(high[h], v, higher);
    }
  }
  lanes lane[8];
  for (int h = 0; h < 2; ++h) {
    double lows[4], highs[4];
    int64_t n[4], f[4];
    _mm256_storeu_pd(lows, low[h]);
    _mm256_storeu_pd(highs, high[h]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(n), nans[h]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(f), infinities[h]);
    for (int k = 0; k < 4; ++k) {
      lane[4 * h + k] = lanes{lows[k], highs[k], n[k], f[k]};
    }
  }
  for (int l = 0; i < count; ++i, ++l) {
    lane[l].take(samples[i]);
  }
  return levels_from(lane, 8, samples, count);
}

run_levels levels_of(const double* samples, int32_t count) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 ? levels_avx2(samples, count) : levels_scalar(samples, count);
}

}  // namespace

void level_meter::add(const double* samples, int32_t count) {
  const run_levels r = levels_of(samples, count);
  nans_ += r.nans;
  infinities_ += r.infinities;
  if (!r.any_finite) {
    return;
  }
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
  if (!any_finite_) {
    return -INFINITY;
  }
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
  if (clipped) {
    line += "; " + std::to_string(*clipped) + " clipped";
  }
  return line + tail + "\n";
}
