// The kernel operations against their tables of cases, with -0.0, NaN and infinities.
#include <gtest/gtest.h>

#include <limits>

#include "bits.h"
#include "fold_table.h"
#include "shaper.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct unary_case {
  double in;
  double expected;
};

TEST(FoldPhase, Table) {
  for (const fold_case& c : kFoldTable) {
    // EXPECT checks carry on after a failed row, so the trace is what ties each failure to its
    // input.
    SCOPED_TRACE(describe_double(c.in));
    EXPECT_SAME_DOUBLE(c.expected, fold_phase(c.in));
  }
}

TEST(FoldPhase, HugeAndInfinitePhases) {
  for (const fold_case& c : kFoldBeyond32BitTable) {
    SCOPED_TRACE(describe_double(c.in));
    EXPECT_SAME_DOUBLE(c.expected, fold_phase(c.in));
  }
}

TEST(FoldPhase, FoldingAgainChangesNothing) {
  // The inputs include the smallest denormal with both signs and -9e15, where neighbouring doubles
  // are a whole 1.0 apart and no fraction is left. NaN has no place here, since it would fail both
  // range checks below.
  const double phases[] = {0.3, 1.7, -0.2, -1e-17, 12345.678, -9e15, 5e-324, -5e-324};
  for (double f : phases) {
    const double once = fold_phase(f);
    SCOPED_TRACE(describe_double(f));
    // Both ends are allowed: a folded phase may be exactly 1.0, which must not wrap to 0.0.
    EXPECT_GE(once, 0.0);
    EXPECT_LE(once, 1.0);
    EXPECT_SAME_DOUBLE(once, fold_phase(once));
  }
}

TEST(ClampPoint1, Table) {
  // A NaN must come out as 0.0, while -0.0 keeps its sign instead of becoming the lower bound 0.0.
  const unary_case cases[] = {
      {-0.5, 0.0}, {-0.0, -0.0}, {0.3, 0.3},  {1.0, 1.0},       {1.7, 1.0},
      {kInf, 1.0}, {-kInf, 0.0}, {kNaN, 0.0}, {5e-324, 5e-324},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(describe_double(c.in));
    EXPECT_SAME_DOUBLE(c.expected, clamp_point1(c.in));
  }
}

TEST(ClampPoint2, Table) {
  struct clamp_case {
    double v;
    double p1;
    double expected;
  };
  // The comparison with p1 comes before the cap at 1.0: 1.2 against 1.5 gives 1.5, though that
  // exceeds 1, while 2.0 against 1.5 gives 1.0. A NaN on either side yields p1, and a v equal to
  // p1 is returned itself, so -0.0 against 0.0 stays -0.0.
  const clamp_case cases[] = {
      {0.2, 0.4, 0.4},   {0.4, 0.4, 0.4},    {0.9, 0.4, 0.9},    {1.5, 0.4, 1.0},
      {kInf, 0.4, 1.0},  {-kInf, 0.4, 0.4},  {-0.0, 0.4, 0.4},   {kNaN, 0.4, 0.4},
      {2.0, 1.5, 1.0},   {1.5, 1.5, 1.0},    {1.2, 1.5, 1.5},    {-0.0, 0.0, -0.0},
      {0.5, kNaN, kNaN}, {-1.0, -2.0, -1.0}, {-3.0, -2.0, -2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(describe_double(c.v) + " against " + describe_double(c.p1));
    EXPECT_SAME_DOUBLE(c.expected, clamp_point2(c.v, c.p1));
  }
}

// The phase is given before folding, so it may lie outside [0, 1].
struct shape_case {
  double phase;
  double expected;
};

struct shape_setting {
  double p1, p2, hi, lo;
  std::vector<shape_case> cases;
};

TEST(ShapeSample, AfterFoldWithUsualBreakpoints) {
  // The fall at 0.875 is (0.875 - 0.75) / (1 - 0.75) = 0.5 of the way down from 1.0. The digits
  // for 0.9 are the rounded result, not 0.4, because the comparison is exact.
  const shape_case cases[] = {
      {0.0, 0.0},
      {0.125, 0.5},
      {0.25, 1.0},
      {0.5, 1.0},
      {0.75, 1.0},
      {0.875, 0.5},
      {0.9, 0.3999999999999999},
      {1.0, 0.0},
      {1.25, 1.0},
      {-0.125, 0.5},
      {-0.0, 0.0},
      {kNaN, kNaN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(describe_double(c.phase));
    EXPECT_SAME_DOUBLE(c.expected, shape_sample(fold_phase(c.phase), 0.25, 0.75, 1.0, 0.0));
  }
}

TEST(ShapeSample, UnusualBreakpointPairsAndRanges) {
  // Breakpoints go in unclamped and may be out of order. With 0.8 and 0.3 the rise is chosen
  // first: 0.79 gives 0.79 / 0.8 = 0.9875, but 0.8 itself is no longer rising and falls to 1 - 0.5
  // / 0.7.
  const shape_setting settings[] = {
      {0.0, 1.0, 1, 0, {{0.0, 1.0}, {0.5, 1.0}, {1.0, 1.0}}},
      {0.0, 0.0, 1, 0, {{0.0, 1.0}, {0.25, 0.75}, {0.5, 0.5}, {1.0, 0.0}}},
      {1.0, 1.0, 1, 0, {{0.0, 0.0}, {0.5, 0.5}, {1.0, 1.0}}},
      {0.0, 0.5, 1, 0, {{0.0, 1.0}, {2.0, 1.0}, {1.0, 0.0}, {-1.0, 0.0}}},
      {0.8, 0.3, 1, 0, {{0.4, 0.5}, {0.79, 0.9875}, {0.8, 0.2857142857142857}, {1.0, 0.0}}},
      {0.25, 0.75, 0, 1, {{0.125, 0.5}, {0.5, 0.0}, {0.875, 0.5}, {1.0, 1.0}}},
      {-0.5, 0.5, 1, 0, {{0.0, 1.0}, {0.25, 1.0}, {0.75, 0.5}}},
      {1.5, 2.0, 1, 0, {{0.75, 0.5}, {1.0, 0.6666666666666666}}},
      {0.5, 0.5, 3, 1, {{0.25, 2.0}, {0.5, 3.0}, {0.75, 2.0}}},
      {0.25, 0.75, 0.5, 0.5, {{0.1, 0.5}, {0.5, 0.5}, {0.9, 0.5}}},
      // The fall's steps in their order round differently from hi - q * range here.
      {0.25, 0.6, 2, -0.5, {{0.95, -0x1.7fffffffffff6p-3}}},
      // A NaN Point 1 sends every phase to the rise; a NaN Point 2 turns the fall into hold.
      {kNaN, 0.75, 1, 0, {{0.5, kNaN}}},
      {0.25, kNaN, 1, 0, {{0.1, 0.4}, {0.9, 1.0}}},
  };
  for (const auto& s : settings) {
    for (const auto& c : s.cases) {
      SCOPED_TRACE("p1 " + describe_double(s.p1) + " p2 " + describe_double(s.p2) + " phase " +
                   describe_double(c.phase));
      EXPECT_SAME_DOUBLE(c.expected, shape_sample(fold_phase(c.phase), s.p1, s.p2, s.hi, s.lo));
    }
  }
}

// Equal breakpoints at 0 or 1 reduce the shape to a plain ramp, for every phase.
TEST(ShapeSample, DegenerateBreakpointsAreRamps) {
  // At the ends the hold level takes over from a division by zero: f = 1 with both points at 1,
  // and f = 0 with both at 0, must each give 1.0.
  for (int k = 0; k <= 1000; ++k) {
    const double f = k / 1000.0;
    SCOPED_TRACE(describe_double(f));
    EXPECT_SAME_DOUBLE(f, shape_sample(f, 1.0, 1.0, 1.0, 0.0)) << "rising ramp";
    EXPECT_SAME_DOUBLE(1.0 - f, shape_sample(f, 0.0, 0.0, 1.0, 0.0)) << "falling ramp";
  }
}

}  // namespace
