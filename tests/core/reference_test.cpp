// The block renderers: the documented cases, the selection table, aliasing, and agreement with
// the general per-block procedure on random blocks full of special values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "bits.h"
#include "procedure.h"
#include "reference.h"

namespace {

// Runs the block renderers on hand-worked blocks, then checks them against the general procedure
// on random ones. The hand-worked cases start from one record, change the fields under test,
// render into a separate buffer and compare sample by sample, with NaN matching NaN. The random
// part draws records, block lengths and blocks from one seeded generator, so adding or moving a
// draw changes all that follow it. It also covers output written over an input and a long block
// cut into pieces.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The usual record of the cases below: hi 1, lo 0, breakpoints 0.25 and 0.75, phase driven.
shaper_state usual_state() {
  // The empty braces zero the whole record first, so a field that is not set here still has a
  // defined value.
  shaper_state s{};
  s.input_value = 0.0;
  s.point1 = 0.25;
  s.point2 = 0.75;
  s.hi = 1.0;
  s.lo = 0.0;
  s.input_connected = 1;
  s.point1_connected = 0;
  s.point2_connected = 0;
  return s;
}

struct named_renderer {
  const char* name;
  block_renderer render;
};

// Tests that loop over this table also run a renderer on records it would not be selected for.
// They therefore pass point arrays equal to the stored points, render no frames, or compare a
// renderer with its own output.
const named_renderer kAllRenderers[] = {
    {"fixed", reference_fixed}, {"mixed", reference_mixed}, {"signal", reference_signal}};

// Renders with separate buffers and returns the output.
std::vector<double> render(block_renderer r, const shaper_state& s, const std::vector<double>& ph,
                           const std::vector<double>& p1, const std::vector<double>& p2) {
  // The -7.0 fill shows up as a mismatch if a renderer skips a sample. The frame count comes from
  // the phase alone, so a point vector may be left empty only where the renderer does not read it.
  std::vector<double> out(ph.size(), -7.0);
  r(&s, ph.data(), p1.data(), p2.data(), out.data(), static_cast<int32_t>(ph.size()));
  return out;
}

void expect_block(const std::vector<double>& got, const std::vector<double>& want) {
  // Must come before the loop, which indexes both vectors by the size of the first. A fatal
  // assertion leaves only this helper, so the calling test goes on unless it checks for failure
  // itself.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_SAME_DOUBLE(got[i], want[i]) << "sample " << i;
  }
}

TEST(Renderers, NonPositiveFrameCountReadsNothingAndWritesNothing) {
  shaper_state s = usual_state();
  s.point1_connected = 1;
  s.point2_connected = 1;
  for (const auto& r : kAllRenderers) {
    // Zero, negatives and the lowest int32_t, which has no positive counterpart in that type, must
    // all mean no frames. The record marks every input as connected, so only the count keeps a
    // renderer from reading them.
    for (int32_t frames : {0, -1, -64, std::numeric_limits<int32_t>::min()}) {
      double out[4] = {11.0, 12.0, 13.0, 14.0};
      // Null inputs: any read would crash.
      r.render(&s, nullptr, nullptr, nullptr, out, frames);
      EXPECT_SAME_DOUBLE(out[0], 11.0) << r.name << " frames " << frames;
      EXPECT_SAME_DOUBLE(out[3], 14.0) << r.name << " frames " << frames;
    }
  }
}

TEST(Renderers, UnconnectedPhaseUsesFoldedInputValueAndReadsNoPhaseInput) {
  const double point_signal[3] = {0.25, 0.25, 0.25};
  const double point2_signal[3] = {0.75, 0.75, 0.75};
  // 0.125 is half-way up the rise to 0.25 and gives 0.5. 2.5 folds to 0.5, between the points, and
  // gives hi. The point arrays repeat the stored points, so all the renderers must agree.
  for (const auto& [input_value, expected] : {std::pair{0.125, 0.5}, std::pair{2.5, 1.0}}) {
    shaper_state s = usual_state();
    s.input_value = input_value;
    s.input_connected = 0;
    for (const auto& r : kAllRenderers) {
      double out[3] = {};
      r.render(&s, nullptr, point_signal, point2_signal, out, 3);
      for (double v : out)
        EXPECT_SAME_DOUBLE(v, expected) << r.name << " input " << input_value;
    }
  }
}

TEST(Renderers, NaNPhaseSampleSpoilsOnlyItsOwnOutput) {
  const shaper_state s = usual_state();
  const std::vector<double> points1(3, 0.25), points2(3, 0.75);
  for (const auto& r : kAllRenderers) {
    // The outer samples show that nothing carries over from the NaN: 0.125 / 0.25 is 0.5 on both
    // sides of it.
    expect_block(render(r.render, s, {0.125, kNaN, 0.125}, points1, points2), {0.5, kNaN, 0.5});
  }
}

TEST(Renderers, PointOneSignalAloneUsesStoredPointTwoUnclamped) {
  shaper_state s = usual_state();
  s.point2 = 0.3;
  s.point1_connected = 1;
  // With Point 1 at 0.6 and Point 2 left at 0.3 there is no hold. Phase 0.5 is on the rise, 0.5 /
  // 0.6; 0.6 is already on the fall, 0.4 / 0.7 = 0.571; 0.9 gives 0.1 / 0.7. Raising Point 2 to
  // 0.6 would turn the middle sample into 1.0.
  expect_block(render(reference_mixed, s, {0.5, 0.6, 0.9}, {0.6, 0.6, 0.6}, {}),
               {0.8333333333333334, 0.5714285714285714, 0.14285714285714268});
}

TEST(Renderers, BothSignalsRaisePointTwoToThisSamplesPointOne) {
  shaper_state s = usual_state();
  s.point1_connected = 1;
  s.point2_connected = 1;
  // The same phases as in the case above, but Point 2 is raised from 0.3 to 0.6: the middle sample
  // reaches hi and the last is 0.1 / 0.4, a quarter less the rounding of 1 - 0.9.
  expect_block(render(reference_signal, s, {0.5, 0.6, 0.9}, {0.6, 0.6, 0.6}, {0.3, 0.3, 0.3}),
               {0.8333333333333334, 1.0, 0.2499999999999999});
}

TEST(Renderers, StoredPointOneHasNoEffectUnderAPointOneSignal) {
  // The signal's 0.25 and the stored 0.75 give 0.1 / 0.25, the hold, and 0.1 / 0.25 again,
  // whichever of these values is stored.
  for (double stored : {0.9, 0.1, -5.0, kNaN}) {
    shaper_state s = usual_state();
    s.point1 = stored;
    s.point1_connected = 1;
    expect_block(render(reference_mixed, s, {0.1, 0.5, 0.9}, {0.25, 0.25, 0.25}, {}),
                 {0.4, 1.0, 0.3999999999999999});
  }
}

TEST(Renderers, PointTwoSignalAloneIsBoundedByStoredPointOne) {
  shaper_state s = usual_state();
  // A stored Point 1 above 1 is used as it is, so the rise runs past the end of the cycle and 0.75
  // / 1.5 is 0.5. Phase 1.0 stays 1.0 and gives 1 / 1.5 = 0.667; folded to 0 it would give lo.
  s.point1 = 1.5;
  s.point2_connected = 1;
  expect_block(render(reference_mixed, s, {0.75, 1.0}, {}, {0.5, 2.0}), {0.5, 0.6666666666666666});
}

TEST(Renderers, BothSignalsWithNaNAndNegativePointSamples) {
  shaper_state s = usual_state();
  s.point1_connected = 1;
  s.point2_connected = 1;
  // A NaN Point 1 counts as 0, so phase 0.0 is already in the hold. A NaN or negative Point 2 is
  // raised to Point 1, here 0.25, so phase 0.5 is on the fall: 0.5 / 0.75 = 0.667.
  expect_block(render(reference_signal, s, {0.0, 0.5, 0.5}, {kNaN, 0.25, 0.25}, {0.5, kNaN, -1.0}),
               {1.0, 0.6666666666666667, 0.6666666666666667});
}

TEST(Renderers, HugeAndInfinitePhasesFoldIntoTheCycleOrGiveNaN) {
  const shaper_state s = usual_state();
  const std::vector<double> p1(4, 0.25), p2(4, 0.75);
  // 1e10 + 0.5 is exact in a double: its fold is 0.5, in the hold. -(2^40) + 0.125 folds to 0.125.
  for (const auto& r : kAllRenderers) {
    expect_block(render(r.render, s, {1e10 + 0.5, -0x1p40 + 0.125, kInf, -kInf}, p1, p2),
                 {1.0, 0.5, kNaN, kNaN});
  }
  // Carried rather than driven, the same phases give the same sample all block long.
  for (const auto& [input_value, expected] :
       {std::pair{1e300, 0.0}, std::pair{1e10 + 0.5, 1.0}, std::pair{kInf, kNaN}}) {
    // 1e300 is a whole number as a double, so it folds to 0 and gives lo. The zero phase block
    // passed below would give lo too, so it is the other two rows that show the block is ignored.
    shaper_state carried = s;
    carried.input_connected = 0;
    carried.input_value = input_value;
    for (const auto& r : kAllRenderers) {
      expect_block(render(r.render, carried, {0, 0, 0, 0}, p1, p2),
                   {expected, expected, expected, expected});
    }
  }
}

TEST(Renderers, SelectionTable) {
  struct row {
    int32_t point1, point2;
    renderer_kind kind;
  };
  // Counts of 3 and -1 show that selection tests for non-zero, not for 1 or for a positive number.
  const row rows[] = {
      {0, 0, renderer_kind::fixed},  {1, 0, renderer_kind::mixed},  {0, 1, renderer_kind::mixed},
      {1, 1, renderer_kind::signal}, {3, 0, renderer_kind::mixed},  {0, 3, renderer_kind::mixed},
      {3, 3, renderer_kind::signal}, {-1, 0, renderer_kind::mixed}, {-1, -1, renderer_kind::signal},
  };
  for (const row& r : rows) {
    EXPECT_EQ(select_renderer(r.point1, r.point2), r.kind) << r.point1 << "," << r.point2;
  }
  // Compares the functions themselves, since two renderers can give equal samples for the same
  // block.
  EXPECT_EQ(reference_renderer(renderer_kind::fixed), &reference_fixed);
  EXPECT_EQ(reference_renderer(renderer_kind::mixed), &reference_mixed);
  EXPECT_EQ(reference_renderer(renderer_kind::signal), &reference_signal);
}

// Random blocks mixing ordinary values with the values that take unusual branches.
class random_blocks {
 public:
  // The seed fixes the engine's sequence, but the distributions may turn it into other values
  // under another standard library.
  explicit random_blocks(uint32_t seed) : rng_(seed) {}

  double value() {
    static constexpr double kSpecials[] = {0.0,   -0.0, 1.0,    -1.0,    0.25,   0.75,  1.5,
                                           -0.5,  2.0,  1e-310, -1e-310, 1e10,   1e300, kInf,
                                           -kInf, kNaN, 0x1p31, -0x1p31, 0x1p52, 1e-17, -1e-17};
    // One draw in four is a special value. The rest lie between -3 and 3, so phases span several
    // cycles and points often fall outside 0 to 1.
    if (std::uniform_int_distribution<int>(0, 3)(rng_) == 0) {
      // The upper bound of uniform_int_distribution is included, hence the - 1.
      return kSpecials[std::uniform_int_distribution<size_t>(0, std::size(kSpecials) - 1)(rng_)];
    }
    return std::uniform_real_distribution<double>(-3.0, 3.0)(rng_);
  }

  std::vector<double> block(size_t n) {
    std::vector<double> v(n);
    for (double& x : v)
      x = value();
    return v;
  }

  shaper_state state(connection_pattern p) {
    shaper_state s{};
    s.input_value = value();
    s.point1 = value();
    s.point2 = value();
    s.hi = value();
    s.lo = value();
    s.input_connected = p.phase ? 1 : 0;
    // Counts of 2 and 3 catch a renderer that compares with 1 instead of with zero.
    s.point1_connected = p.point1 ? 2 : 0;
    s.point2_connected = p.point2 ? 3 : 0;
    return s;
  }

  // A reference, so that block lengths and values come from one sequence; a copy of the engine
  // would repeat its draws.
  std::mt19937& engine() { return rng_; }

 private:
  std::mt19937 rng_;
};

constexpr connection_pattern kAllPatterns[] = {
    {false, false, false}, {true, false, false}, {false, true, false}, {true, true, false},
    {false, false, true},  {true, false, true},  {false, true, true},  {true, true, true},
};

// The renderer that the table selects for the pattern, and mixed for every pattern.
TEST(Renderers, EveryRendererMatchesTheProcedureOnRandomBlocks) {
  random_blocks gen(20261231);
  for (int round = 0; round < 400; ++round) {
    for (const connection_pattern& p : kAllPatterns) {
      const size_t n = std::uniform_int_distribution<size_t>(1, 97)(gen.engine());
      const shaper_state s = gen.state(p);
      const auto ph = gen.block(n), p1 = gen.block(n), p2 = gen.block(n);
      std::vector<double> want(n);
      // The procedure is handed the connections as a pattern, while a renderer gets only the
      // counts in the record, so both must describe the same case.
      render_by_procedure(s, p, ph.data(), p1.data(), p2.data(), want.data(),
                          static_cast<int32_t>(n));
      const block_renderer selected =
          reference_renderer(select_renderer(s.point1_connected, s.point2_connected));
      expect_block(render(selected, s, ph, p1, p2), want);
      // Mixed tests the counts per sample, so it serves every pattern.
      expect_block(render(reference_mixed, s, ph, p1, p2), want);
      // The comparison helper cannot end this test, so it stops here at the first block that
      // differs instead of reporting on up to 3200 blocks.
      if (HasFailure())
        return;
    }
  }
}

TEST(Renderers, OutputMayBeTheSameMemoryAsAnyInput) {
  random_blocks gen(7);
  for (const auto& r : kAllRenderers) {
    for (int round = 0; round < 50; ++round) {
      shaper_state s = gen.state({true, true, true});
      const size_t n = 33;
      const auto ph = gen.block(n), p1 = gen.block(n), p2 = gen.block(n);
      // The expected samples come from the same renderer with separate buffers, not from the
      // procedure, because fixed is not the renderer for a record with all inputs connected.
      const auto want = render(r.render, s, ph, p1, p2);
      for (int aliased = 0; aliased < 3; ++aliased) {
        // Fresh copies for each pass, because the render overwrites the one it shares. A renderer
        // that stored a sample before reading that sample's inputs would read back its own output.
        std::vector<double> a = ph, b = p1, c = p2;
        std::vector<double>* shared[] = {&a, &b, &c};
        double* out = shared[aliased]->data();
        r.render(&s, a.data(), b.data(), c.data(), out, static_cast<int32_t>(n));
        for (size_t i = 0; i < n; ++i) {
          ASSERT_SAME_DOUBLE(out[i], want[i]) << r.name << " aliasing input " << aliased;
        }
      }
    }
  }
}

// A block boundary changes nothing when the record stays the same and the phase is driven:
// every sample depends only on the record and its own inputs.
TEST(Renderers, OutputDoesNotDependOnBlockSplitting) {
  random_blocks gen(99);
  const size_t n = 5000;
  for (const connection_pattern& p : kAllPatterns) {
    if (!p.phase)
      continue;
    const shaper_state s = gen.state(p);
    const auto ph = gen.block(n), p1 = gen.block(n), p2 = gen.block(n);
    const block_renderer r =
        reference_renderer(select_renderer(s.point1_connected, s.point2_connected));
    const auto whole = render(r, s, ph, p1, p2);
    std::vector<double> split(n);
    size_t at = 0;
    while (at < n) {
      // The minimum keeps the last piece inside the buffers: with 100 samples left, a draw of 300
      // becomes 100. A draw of 0 makes a call with no frames, after which the loop draws again.
      const size_t len =
          std::min(n - at, std::uniform_int_distribution<size_t>(0, 300)(gen.engine()));
      r(&s, ph.data() + at, p1.data() + at, p2.data() + at, split.data() + at,
        static_cast<int32_t>(len));
      at += len;
    }
    expect_block(split, whole);
  }
}

}  // namespace
