// Sample rates and block sizes: the preparation's sample rate and largest block size change
// nothing in the output, for rates from 1 kHz to 768 kHz and odd ones, and block sizes from 1
// to 16384 frames.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "battery.h"

namespace battery {
namespace {

class SampleRates : public fixture {};

constexpr double kRates[] = {1000.0,   8000.0,   11025.0,   22050.0,  32000.0,  44100.0,
                             48000.0,  88200.0,  96000.0,   176400.0, 192000.0, 352800.0,
                             384000.0, 768000.0, 1234.5678, 12345.678};
constexpr int32_t kBlockSizes[] = {1, 10, 17, 256, 1024, 1536, 2027, 4096, 16384};

TEST_F(SampleRates, OutputDoesNotDependOnTheRateOrTheBlockSize) {
  const int64_t length = sized<int64_t>(16384, 2 * 16384);
  // In the short run: stored phase with stored points, phase with Point 1, and all three.
  const std::vector<int> patterns =
      long_run() ? std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7} : std::vector<int>{0, 3, 7};
  figures f("sample rates and block sizes");
  std::mt19937 rng(17);
  const auto ph = random_values(rng, length, 10), p1 = random_values(rng, length, 10),
             p2 = random_values(rng, length, 10);
  std::vector<double> want(static_cast<size_t>(length)), got(static_cast<size_t>(length));
  int64_t total = 0;
  for (const int pattern : patterns) {
    const counts c = counts_of_pattern(pattern, rng);
    bool first_run = true;
    for (const double rate : kRates) {
      for (const int32_t block : kBlockSizes) {
        instance x("0.3 0.65 @hi 1.5 @lo -0.25");
        standin_send_float(x.get(), 0, 0.4);
        ASSERT_EQ(x.prepare(c, rate, block), 1);
        // The short run renders 2048 frames, or one block if larger, of the smaller blocks.
        const int64_t frames =
            long_run() ? length : std::min<int64_t>(length, std::max<int64_t>(block, 2048));
        for (int64_t at = 0; at < frames; at += block) {
          const auto n = static_cast<int32_t>(std::min<int64_t>(block, frames - at));
          const auto i = static_cast<size_t>(at);
          ASSERT_TRUE(render_block(x.get(), {&ph[i], &p1[i], &p2[i]}, n, &got[i]));
        }
        // The first run is also held against the procedure; every other one against it.
        if (first_run) {
          reference_block(x.state(), {ph.data(), p1.data(), p2.data()},
                          static_cast<int32_t>(length), want.data());
          first_run = false;
        }
        int64_t first = 0;
        const int64_t m = mismatches(want.data(), got.data(), frames, &first);
        EXPECT_EQ(m, 0) << describe(c) << ", " << rate << " Hz, " << block
                        << "-frame blocks, first at " << first;
        total += m;
      }
    }
  }
  f.mismatches(total);
  f.note(std::to_string(patterns.size() * std::size(kRates) * std::size(kBlockSizes)) +
         " rate and block size runs");
}

}  // namespace
}  // namespace battery
