// Block splitting: a long phase ramp with two moving Point signals gives the same samples
// whether it is rendered in 64-frame blocks or in blocks of random sizes.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "battery.h"

namespace battery {
namespace {

class Splitting : public fixture {};

// The three signals of the run, each extended by one largest block past its end with its own
// beginning, so that a block read from any position is one contiguous range.
struct signals {
  int64_t length;
  std::vector<double> phase, point1, point2;
};

signals make_signals(int64_t length, int64_t wrap) {
  constexpr double kRate = 48000.0;
  constexpr double kPi = 3.14159265358979323846;
  signals s{length, {}, {}, {}};
  for (int64_t i = 0; i < length + wrap; ++i) {
    const double t = static_cast<double>(i % length) / kRate;
    // An unwrapped ramp from -2.5 upwards at 441 Hz: the fold sees negative and large phases.
    s.phase.push_back(-2.5 + 441.0 * t);
    // Point 1 swings a little below 0, Point 2 a little above 1 and across Point 1.
    s.point1.push_back(0.35 + 0.45 * std::sin(2.0 * kPi * 0.7 * t));
    s.point2.push_back(0.6 + 0.5 * std::sin(2.0 * kPi * 1.3 * t + 1.0));
  }
  return s;
}

block_inputs at(const signals& s, int64_t position) {
  const auto p = static_cast<size_t>(position);
  return block_inputs{&s.phase[p], &s.point1[p], &s.point2[p]};
}

TEST_F(Splitting, SixtyFourFrameAndRandomBlocksGiveTheSameSamples) {
  constexpr int32_t kLargestBlock = 8192;
  const int64_t length = sized<int64_t>(48000, 480000);  // 1 s or 10 s at 48 kHz
  const int random_blocks = sized(300, 10000);
  const signals s = make_signals(length, kLargestBlock);
  std::mt19937 rng(11);
  figures f("block splitting");

  // The phase is connected in each: with a stored phase every block is the same anyway.
  for (const int pattern : {1, 3, 5, 7}) {
    instance x("0.2 0.7 @hi 2.5 @lo -0.5");
    const counts c = counts_of_pattern(pattern, rng);
    ASSERT_EQ(x.prepare(c, 48000.0, kLargestBlock), 1);
    SCOPED_TRACE(describe(c));

    // 64-frame blocks, checked once against the procedure over the whole run.
    std::vector<double> whole(static_cast<size_t>(length + kLargestBlock));
    for (int64_t at_frame = 0; at_frame < length; at_frame += 64) {
      const auto n = static_cast<int32_t>(std::min<int64_t>(64, length - at_frame));
      ASSERT_TRUE(render_block(x.get(), at(s, at_frame), n, &whole[at_frame]));
    }
    std::vector<double> want(static_cast<size_t>(length));
    reference_block(x.state(), at(s, 0), static_cast<int32_t>(length), want.data());
    int64_t first = 0;
    const int64_t against_procedure = mismatches(want.data(), whole.data(), length, &first);
    EXPECT_EQ(against_procedure, 0) << "first at frame " << first;
    f.mismatches(against_procedure);
    // The samples past the end repeat the beginning, as the signals do.
    std::copy(whole.begin(), whole.begin() + kLargestBlock, whole.begin() + length);

    // Random blocks, read from the run over and over.
    int64_t position = 0;
    int64_t split_mismatches = 0;
    std::vector<double> out(kLargestBlock);
    for (int b = 0; b < random_blocks; ++b) {
      const int32_t n = random_block_size(rng);
      ASSERT_TRUE(render_block(x.get(), at(s, position), n, out.data())) << "block " << b;
      const int64_t m = mismatches(&whole[static_cast<size_t>(position)], out.data(), n, &first);
      EXPECT_EQ(m, 0) << "block " << b << " at frame " << position << ", first at " << first;
      split_mismatches += m;
      position = (position + n) % length;
    }
    f.mismatches(split_mismatches);
  }
}

}  // namespace
}  // namespace battery
