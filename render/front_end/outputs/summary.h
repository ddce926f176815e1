// The levels of a rendering, gathered block by block, and the one summary line printed after
// a run: frames, seconds, minimum, maximum, peak in dBFS, NaN and infinite samples, and the
// samples that PCM output clipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class level_meter {
 public:
  void add(const double* samples, int32_t count);
  int64_t nans() const { return nans_; }
  int64_t infinities() const { return infinities_; }
  bool any_finite() const { return any_finite_; }
  double minimum() const { return minimum_; }  // of the finite samples
  double maximum() const { return maximum_; }
  // 20 log10 of the largest finite magnitude; -inf for silence.
  double peak_dbfs() const;

 private:
  int64_t nans_ = 0, infinities_ = 0;
  bool any_finite_ = false;
  double minimum_ = 0.0, maximum_ = 0.0;
};

// "velmo-render: 48000 frames, 1 s at 48000 Hz; min 0, max 1, peak 0.00 dBFS; 0 NaN,
// 0 infinite[; 2 clipped]" followed by `tail` ("; wrote out.wav").
std::string summary_line(int64_t frames, double rate, const level_meter& levels,
                         std::optional<int64_t> clipped, const std::string& tail);
