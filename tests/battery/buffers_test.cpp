// Guarded buffers and rendering in place: every output sample is written and nothing else is,
// inputs are only read, unused inputs (null pointers) are not touched, and an output that is
// one of the inputs gives the same samples as a separate one.
#include <random>
#include <string>
#include <vector>

#include "battery.h"

namespace battery {
namespace {

class GuardedBuffers : public fixture {};
class InPlace : public fixture {};

// Sizes around the vector widths and their remainders, and a few long blocks.
constexpr int32_t kSizes[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,    9,   15,
                              16, 17, 31, 32, 33, 63, 64, 65, 1000, 4096};

// The checks of guarded_block must themselves catch each kind of fault, or passing them
// would prove nothing: faulty writers work on the buffers directly (unpoisoned, since some of
// them write into the guards on purpose).
TEST_F(GuardedBuffers, TheGuardCheckCatchesEachFault) {
  using writer = void (*)(double** ins, double* out, int32_t n);
  struct row {
    const char* fault;  // null: a correct writer
    writer write;
  };
  const row rows[] = {
      {nullptr,
       [](double**, double* out, int32_t n) {
         for (int32_t i = 0; i < n; ++i)
           out[i] = 0.5;
       }},
      {"last sample not written",
       [](double**, double* out, int32_t n) {
         for (int32_t i = 0; i + 1 < n; ++i)
           out[i] = 0.5;
       }},
      {"first sample not written",
       [](double**, double* out, int32_t n) {
         for (int32_t i = 1; i < n; ++i)
           out[i] = 0.5;
       }},
      {"one sample past the end",
       [](double**, double* out, int32_t n) {
         for (int32_t i = 0; i <= n; ++i)
           out[i] = 0.5;
       }},
      {"one sample before the start",
       [](double**, double* out, int32_t n) {
         for (int32_t i = -1; i < n; ++i)
           out[i] = 0.5;
       }},
      {"an input sample changed",
       [](double** ins, double* out, int32_t n) {
         for (int32_t i = 0; i < n; ++i)
           out[i] = 0.5;
         ins[2][n / 2] = 0.25;
       }},
      {"an input guard changed",
       [](double** ins, double* out, int32_t n) {
         for (int32_t i = 0; i < n; ++i)
           out[i] = 0.5;
         ins[1][n + kGuardFrames - 1] = 0.25;
       }},
  };
  std::mt19937 rng(3);
  const int32_t n = 17;
  const std::vector<double> a = random_values(rng, n), b = random_values(rng, n),
                            c = random_values(rng, n);
  for (const row& r : rows) {
    guarded_block g({true, true, true}, {a.data(), b.data(), c.data()}, n, -1, false);
    r.write(g.inputs(), g.outputs()[0], n);
    const std::string found = g.violations();
    if (r.fault == nullptr) {
      EXPECT_EQ(found, "");
    } else {
      EXPECT_NE(found, "") << r.fault;
    }
  }
  // The inputs that the pattern does not use are handed over as null pointers.
  guarded_block g({true, false, true}, {a.data(), b.data(), c.data()}, n, -1);
  EXPECT_NE(g.inputs()[0], nullptr);
  EXPECT_EQ(g.inputs()[1], nullptr);
  EXPECT_NE(g.inputs()[2], nullptr);
}

TEST_F(GuardedBuffers, EveryPatternAndSizeWritesItsSamplesOnly) {
  figures f("guarded buffers");
  std::mt19937 rng(7);
  for (int pattern = 0; pattern < 8; ++pattern) {
    instance x("0.3 0.6 @hi 1.5 @lo -0.5");
    standin_send_float(x.get(), 0, 0.45);
    const counts c = counts_of_pattern(pattern, rng);
    ASSERT_EQ(x.prepare(c), 1);
    for (const int32_t n : kSizes) {
      const auto ph = random_values(rng, n), p1 = random_values(rng, n), p2 = random_values(rng, n);
      const block_inputs in{ph.data(), p1.data(), p2.data()};
      std::vector<double> got(static_cast<size_t>(n)), want(static_cast<size_t>(n));
      ASSERT_TRUE(render_block(x.get(), in, n, got.data())) << describe(c);
      reference_block(x.state(), in, n, want.data());
      int64_t first = 0;
      const int64_t m = mismatches(want.data(), got.data(), n, &first);
      EXPECT_EQ(m, 0) << describe(c) << ", " << n << " frames, first at " << first;
      f.mismatches(m);
    }
  }
}

TEST_F(InPlace, OutputInPlaceOfEachInputGivesTheSeparateOutput) {
  figures f("in place");
  std::mt19937 rng(13);
  for (int pattern = 0; pattern < 8; ++pattern) {
    instance x("0.25 0.8 @hi 3 @lo 1");
    standin_send_float(x.get(), 0, 1.7);
    const counts c = counts_of_pattern(pattern, rng);
    ASSERT_EQ(x.prepare(c), 1);
    for (const int32_t n : kSizes) {
      const auto ph = random_values(rng, n), p1 = random_values(rng, n), p2 = random_values(rng, n);
      const block_inputs in{ph.data(), p1.data(), p2.data()};
      std::vector<double> separate(static_cast<size_t>(n)), aliased(static_cast<size_t>(n));
      ASSERT_TRUE(render_block(x.get(), in, n, separate.data()));
      // Each input in turn, also one the pattern does not use (it is then handed over only
      // as the output).
      for (int alias = 0; alias < 3; ++alias) {
        ASSERT_TRUE(render_block(x.get(), in, n, aliased.data(), alias));
        int64_t first = 0;
        const int64_t m = mismatches(separate.data(), aliased.data(), n, &first);
        EXPECT_EQ(m, 0) << describe(c) << ", " << n << " frames, output on input " << alias
                        << ", first at " << first;
        f.mismatches(m);
      }
    }
  }
}

}  // namespace
}  // namespace battery
