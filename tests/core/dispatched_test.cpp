// The production renderers at every vector width this machine runs, and their load-time
// dispatchers, against the per-block procedure: a differential run on random blocks full of
// edge values, in every connection pattern, in place and with null unused inputs; and
// targeted cases for the vector fold, block tails and huge or infinite phases.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bits.h"
#include "dispatch.h"
#include "dispatched_renderers.h"
#include "fold_table.h"
#include "procedure.h"
#include "reference.h"

namespace {

class FastRenderers : public per_width {};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

constexpr connection_pattern kAllPatterns[] = {
    {false, false, false}, {true, false, false}, {false, true, false}, {true, true, false},
    {false, false, true},  {true, false, true},  {false, true, true},  {true, true, true},
};

shaper_state state_for(connection_pattern p, double input_value, double point1, double point2,
                       double hi, double lo) {
  shaper_state s{};
  s.input_value = input_value;
  s.point1 = point1;
  s.point2 = point2;
  s.hi = hi;
  s.lo = lo;
  s.input_connected = p.phase ? 1 : 0;
  s.point1_connected = p.point1 ? 1 : 0;
  s.point2_connected = p.point2 ? 1 : 0;
  return s;
}

// Doubles from ordinary ranges and from every region where a branch or the fold changes.
class value_source {
 public:
  explicit value_source(uint64_t seed) : rng_(seed) {}

  double value() {
    static const double kEdgeValues[] = {0.0,
                                         -0.0,
                                         1.0,
                                         -1.0,
                                         0.25,
                                         0.75,
                                         0.5,
                                         1.5,
                                         -0.5,
                                         2.0,
                                         3.0,
                                         -3.0,
                                         0.9999999999999999,
                                         1.0000000000000002,
                                         -0.9999999999999999,
                                         1e-310,
                                         -1e-310,
                                         5e-324,
                                         -5e-324,
                                         DBL_MIN,
                                         -DBL_MIN,
                                         1e-17,
                                         -1e-17,
                                         1e-16,
                                         -1e-16,
                                         0x1p31,
                                         -0x1p31,
                                         0x1p31 - 0.5,
                                         0x1p31 + 0.5,
                                         -0x1p31 - 0.5,
                                         2147483647.75,
                                         -2147483648.25,
                                         0x1p32 + 0.5,
                                         0x1p51 + 0.5,
                                         -0x1p51 - 0.5,
                                         0x1p52,
                                         -0x1p52,
                                         0x1p52 - 0.5,
                                         -0x1p52 + 0.5,
                                         0x1p52 - 1.5,
                                         0x1p52 + 1.0,
                                         -0x1p52 - 1.0,
                                         0x1p53,
                                         -0x1p53,
                                         1e10 + 0.25,
                                         1e300,
                                         -1e300,
                                         DBL_MAX,
                                         -DBL_MAX,
                                         kInf,
                                         -kInf,
                                         kNaN,
                                         -kNaN};
    switch (pick(0, 9)) {
      case 0:
      case 1:
        return kEdgeValues[pick(0, std::size(kEdgeValues) - 1)];
      case 2:
        return uniform(0.0, 1.0);
      case 3:  // near 2^31, where 32-bit truncation would stop being exact
        return (pick(0, 1) ? 1.0 : -1.0) * (0x1p31 + uniform(-4.0, 4.0));
      case 4:  // near 2^52, where the truncation method changes
        return (pick(0, 1) ? 1.0 : -1.0) * (0x1p52 + std::ldexp(uniform(-16.0, 16.0), -pick(0, 3)));
      case 5:  // huge, including beyond 2^52
        return (pick(0, 1) ? 1.0 : -1.0) * std::ldexp(uniform(1.0, 2.0), pick(20, 1023));
      case 6:  // subnormal
        return (pick(0, 1) ? 1.0 : -1.0) * std::ldexp(uniform(0.0, 1.0), -1022);
      case 7: {  // any bit pattern: NaN payloads, every exponent
        return std::bit_cast<double>(std::uniform_int_distribution<uint64_t>()(rng_));
      }
      default:
        return uniform(-3.0, 3.0);
    }
  }

  std::vector<double> block(size_t n) {
    std::vector<double> v(n);
    for (double& x : v)
      x = value();
    return v;
  }

  // Random block sizes 0..4096, mostly short so that tails and starts dominate.
  size_t block_size() { return pick(0, 3) == 0 ? pick(0, 4096) : pick(0, 70); }

  size_t pick(size_t lo, size_t hi) { return std::uniform_int_distribution<size_t>(lo, hi)(rng_); }
  double uniform(double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng_);
  }

  // A connection count: only zero or non-zero may matter.
  int32_t count(bool connected) {
    static constexpr int32_t kCounts[] = {1, 2, 7, -1, std::numeric_limits<int32_t>::min()};
    return connected ? kCounts[pick(0, std::size(kCounts) - 1)] : 0;
  }

 private:
  std::mt19937_64 rng_;
};

// An input buffer whose data starts at a chosen offset (to vary the alignment) and ends exactly
// at the block's end, so that a read past it is caught by the address sanitizer.
struct input_buffer {
  std::vector<double> storage;
  size_t offset = 0;
  double* data() { return storage.data() + offset; }
};

input_buffer make_input(const std::vector<double>& values, size_t offset) {
  input_buffer b;
  b.storage.assign(offset, 0.0);
  b.storage.insert(b.storage.end(), values.begin(), values.end());
  b.offset = offset;
  return b;
}

constexpr size_t kGuard = 8;
constexpr double kSentinel = -123456.75;

struct differential_totals {
  uint64_t blocks = 0;
  uint64_t runs = 0;
  uint64_t samples = 0;
  uint64_t mismatches = 0;
};

// One random block through every production renderer that serves its pattern: once with a
// separate guarded output, once in place on each input it reads. Unused inputs are null.
void check_random_block(value_source& gen, const std::vector<renderer_under_test>& renderers,
                        connection_pattern p, differential_totals& totals) {
  const size_t n = gen.block_size();
  shaper_state s = state_for(p, gen.value(), gen.value(), gen.value(), gen.value(), gen.value());
  s.input_connected = gen.count(p.phase);
  s.point1_connected = gen.count(p.point1);
  s.point2_connected = gen.count(p.point2);
  const std::vector<double> values[3] = {gen.block(n), gen.block(n), gen.block(n)};
  const bool used[3] = {p.phase, p.point1, p.point2};
  const auto frames = static_cast<int32_t>(n);

  std::vector<double> want(n);
  render_by_procedure(s, p, values[0].data(), values[1].data(), values[2].data(), want.data(),
                      frames);
  ++totals.blocks;

  for (const renderer_under_test& r : renderers) {
    if (!serves(r.kind, p))
      continue;
    // -1 is a separate output; 0..2 the input it shares memory with.
    for (int target = -1; target < 3; ++target) {
      if (target >= 0 && !used[target])
        continue;
      input_buffer in[3];
      const double* ptr[3] = {nullptr, nullptr, nullptr};
      for (int k = 0; k < 3; ++k) {
        if (used[k]) {
          in[k] = make_input(values[k], gen.pick(0, 3));
          ptr[k] = in[k].data();
        }
      }
      std::vector<double> separate(n + 2 * kGuard, kSentinel);
      double* out = target < 0 ? separate.data() + kGuard : in[target].data();
      r.render(&s, ptr[0], ptr[1], ptr[2], out, frames);
      ++totals.runs;
      totals.samples += n;
      for (size_t i = 0; i < n; ++i) {
        if (!same_double(want[i], out[i])) {
          if (++totals.mismatches <= 10) {
            ADD_FAILURE() << r.name << " pattern " << p.phase << p.point1 << p.point2 << " target "
                          << target << " frames " << n << " sample " << i << ": got "
                          << describe_double(out[i]) << ", expected " << describe_double(want[i])
                          << "; phase " << describe_double(values[0][i]) << " point1 "
                          << describe_double(values[1][i]) << " point2 "
                          << describe_double(values[2][i]) << " input_value "
                          << describe_double(s.input_value) << " stored points "
                          << describe_double(s.point1) << ", " << describe_double(s.point2)
                          << " hi " << describe_double(s.hi) << " lo " << describe_double(s.lo);
          }
        }
      }
      if (target < 0) {
        for (size_t g = 0; g < kGuard; ++g) {
          if (!same_double(separate[g], kSentinel) ||
              !same_double(separate[kGuard + n + g], kSentinel)) {
            ++totals.mismatches;
            ADD_FAILURE() << r.name << " wrote outside its " << n << " frames";
            break;
          }
        }
      }
    }
  }
}

uint64_t blocks_from_environment(uint64_t fallback) {
  const char* text = std::getenv("VELMO_DIFF_BLOCKS");
  if (text == nullptr || *text == '\0')
    return fallback;
  return std::strtoull(text, nullptr, 10);
}

// VELMO_DIFF_BLOCKS sets the number of random blocks (default 800, a second or two even under
// the sanitizers); VELMO_DIFF_SEED the seed. The figures are printed at the end.
TEST_P(FastRenderers, MatchTheProcedureOnRandomBlocks) {
  const uint64_t blocks = blocks_from_environment(800);
  const char* seed_text = std::getenv("VELMO_DIFF_SEED");
  const uint64_t seed = seed_text != nullptr ? std::strtoull(seed_text, nullptr, 10) : 20270105;
  const auto renderers = this->renderers();
  value_source gen(seed);
  differential_totals totals;
  const auto start = std::chrono::steady_clock::now();
  for (uint64_t b = 0; b < blocks && totals.mismatches == 0; ++b) {
    check_random_block(gen, renderers, kAllPatterns[b % std::size(kAllPatterns)], totals);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "differential: seed %llu, %llu blocks, %llu renderer runs, %llu samples compared, "
      "%llu mismatches, %.1f s (renderers:",
      static_cast<unsigned long long>(seed), static_cast<unsigned long long>(totals.blocks),
      static_cast<unsigned long long>(totals.runs), static_cast<unsigned long long>(totals.samples),
      static_cast<unsigned long long>(totals.mismatches), seconds);
  for (const auto& r : renderers)
    std::printf(" %s", r.name.c_str());
  std::printf(")\n");
  EXPECT_EQ(totals.blocks, blocks);
  EXPECT_EQ(totals.mismatches, 0u);
}

// Every case of both fold tables.
std::vector<fold_case> all_fold_cases() {
  std::vector<fold_case> cases(std::begin(kFoldTable), std::end(kFoldTable));
  cases.insert(cases.end(), std::begin(kFoldBeyond32BitTable), std::end(kFoldBeyond32BitTable));
  return cases;
}

// With Point 1 = Point 2 = 1, hi 1 and lo -0.0 every folded phase maps to itself: a rise
// lane computes ((f / 1) * 1) + -0.0 = f, and f = 1 is held at hi = 1. So the output shows the
// vector fold directly.
//
// A block of nine phases (two vectors of four and a tail, or four of two and a tail), 0.375
// everywhere but at the case's position, and a block of the case alone (one frame has a form of
// its own).
TEST_P(FastRenderers, FoldEachTableCaseAtEveryLanePosition) {
  for (const renderer_under_test& r : renderers()) {
    const connection_pattern p{true, r.kind == renderer_kind::signal,
                               r.kind == renderer_kind::signal};
    const shaper_state s = state_for(p, 0.0, 1.0, 1.0, 1.0, -0.0);
    const std::vector<double> points(9, 1.0);
    for (const fold_case& c : all_fold_cases()) {
      double alone = kSentinel;
      r.render(&s, &c.in, points.data(), points.data(), &alone, 1);
      ASSERT_SAME_DOUBLE(c.expected, alone)
          << r.name << " phase " << describe_double(c.in) << " alone";
      for (size_t pos = 0; pos < 9; ++pos) {
        std::vector<double> phases(9, 0.375), out(9, kSentinel);
        phases[pos] = c.in;
        r.render(&s, phases.data(), points.data(), points.data(), out.data(), 9);
        for (size_t i = 0; i < 9; ++i) {
          ASSERT_SAME_DOUBLE(i == pos ? c.expected : 0.375, out[i])
              << r.name << " phase " << describe_double(c.in) << " at " << pos << ", sample " << i;
        }
      }
    }
  }
}

// A carried phase is folded once and holds for the block, huge and infinite ones included.
TEST_P(FastRenderers, CarriedPhaseFoldsLikeTheScalarForTheWholeBlock) {
  for (const renderer_under_test& r : renderers()) {
    const connection_pattern p{false, r.kind == renderer_kind::signal,
                               r.kind == renderer_kind::signal};
    const std::vector<double> points(7, 1.0);
    for (const fold_case& c : all_fold_cases()) {
      const shaper_state s = state_for(p, c.in, 1.0, 1.0, 1.0, -0.0);
      std::vector<double> out(7, kSentinel);
      r.render(&s, nullptr, points.data(), points.data(), out.data(), 7);
      for (size_t i = 0; i < 7; ++i) {
        ASSERT_SAME_DOUBLE(c.expected, out[i])
            << r.name << " input value " << describe_double(c.in) << ", sample " << i;
      }
    }
  }
}

// Every block length up to two vectors and a tail, every pattern, random inputs: the samples
// agree with the procedure and the guard samples on both sides are untouched.
TEST_P(FastRenderers, ShortBlocksWriteExactlyTheirFrames) {
  value_source gen(424242);
  for (const renderer_under_test& r : renderers()) {
    for (const connection_pattern& p : kAllPatterns) {
      if (!serves(r.kind, p))
        continue;
      for (int32_t frames = 0; frames <= 9; ++frames) {
        const size_t n = static_cast<size_t>(frames);
        const shaper_state s = state_for(p, gen.uniform(-3, 3), gen.uniform(0, 1),
                                         gen.uniform(0, 1), gen.uniform(-1, 1), gen.uniform(-1, 1));
        std::vector<double> in[3];
        for (auto& v : in) {
          v.assign(kGuard, kSentinel);
          const auto values = gen.block(n);
          v.insert(v.end(), values.begin(), values.end());
          v.insert(v.end(), kGuard, kSentinel);
        }
        std::vector<double> want(n);
        render_by_procedure(s, p, in[0].data() + kGuard, in[1].data() + kGuard,
                            in[2].data() + kGuard, want.data(), frames);
        std::vector<double> out(n + 2 * kGuard, kSentinel);
        r.render(&s, p.phase ? in[0].data() + kGuard : nullptr,
                 p.point1 ? in[1].data() + kGuard : nullptr,
                 p.point2 ? in[2].data() + kGuard : nullptr, out.data() + kGuard, frames);
        for (size_t i = 0; i < out.size(); ++i) {
          const bool inside = i >= kGuard && i < kGuard + n;
          ASSERT_SAME_DOUBLE(inside ? want[i - kGuard] : kSentinel, out[i])
              << r.name << " pattern " << p.phase << p.point1 << p.point2 << " frames " << frames
              << " index " << static_cast<long>(i) - static_cast<long>(kGuard);
        }
      }
    }
  }
}

// Each width's small-block forms called directly, at every size they take (1 to
// kSmallBlockFrames), every pattern their kind serves, on edge values and in place on each input
// they read: the procedure's samples, and nothing written outside the block.
TEST_P(FastRenderers, SmallBlockFormsMatchTheProcedureAtEverySize) {
  const simd_width width = GetParam();
  value_source gen(77031);
  for (renderer_kind kind : {renderer_kind::fixed, renderer_kind::mixed, renderer_kind::signal}) {
    const block_renderer small = production_small_renderer(kind, width);
    if (small == nullptr)
      continue;
    for (const connection_pattern& p : kAllPatterns) {
      if (!serves(kind, p))
        continue;
      for (uint32_t frames = 1; frames <= kSmallBlockFrames[static_cast<int>(width)]; ++frames) {
        for (int round = 0; round < 50; ++round) {
          const size_t n = frames;
          const shaper_state s = state_for(p, gen.value(), gen.value(), gen.value(), gen.value(),
                                           round % 5 == 0 ? -0.0 : gen.value());
          const std::vector<double> values[3] = {gen.block(n), gen.block(n), gen.block(n)};
          const bool used[3] = {p.phase, p.point1, p.point2};
          std::vector<double> want(n);
          render_by_procedure(s, p, values[0].data(), values[1].data(), values[2].data(),
                              want.data(), static_cast<int32_t>(frames));
          for (int target = -1; target < 3; ++target) {
            if (target >= 0 && !used[target])
              continue;
            std::vector<double> in[3], out(n + 2 * kGuard, kSentinel);
            const double* ptr[3] = {nullptr, nullptr, nullptr};
            for (int k = 0; k < 3; ++k) {
              if (used[k]) {
                in[k].assign(kGuard, kSentinel);
                in[k].insert(in[k].end(), values[k].begin(), values[k].end());
                in[k].insert(in[k].end(), kGuard, kSentinel);
                ptr[k] = in[k].data() + kGuard;
              }
            }
            double* o = target < 0 ? out.data() + kGuard : in[target].data() + kGuard;
            small(&s, ptr[0], ptr[1], ptr[2], o, static_cast<int32_t>(frames));
            const std::vector<double>& written = target < 0 ? out : in[target];
            for (size_t i = 0; i < n + 2 * kGuard; ++i) {
              const bool inside = i >= kGuard && i < kGuard + n;
              ASSERT_SAME_DOUBLE(inside ? want[i - kGuard] : kSentinel, written[i])
                  << simd_width_name(width) << " kind " << static_cast<int>(kind) << " pattern "
                  << p.phase << p.point1 << p.point2 << " frames " << frames << " target " << target
                  << " index " << static_cast<long>(i) - static_cast<long>(kGuard);
            }
          }
        }
      }
    }
  }
}

// A Point 2 of -0.0, stored or passed through clamp_point2 from a signal, with Point 1 at 0:
// a phase of +0.0 is not above it and holds hi, a phase above it falls. The vector fall test
// reads the sign of p2 - f, which would count +0.0 against a -0.0 Point 2 as falling. With hi
// 0.1 and lo 0.7 the end of a fall, (hi - lo) + lo, is not hi, so the two differ.
TEST_P(FastRenderers, ZeroPhaseHoldsAtANegativeZeroPoint2) {
  const std::vector<double> phases = {0.0, -0.0, 0.5, 0.0, 1.0, 0.0, 0.25, 0.0, 0.0};
  const std::vector<double> point1s(phases.size(), 0.0), point2s(phases.size(), -0.0);
  const int32_t frames = static_cast<int32_t>(phases.size());
  for (const renderer_under_test& r : renderers()) {
    for (const connection_pattern& p : kAllPatterns) {
      if (!serves(r.kind, p) || !p.phase)
        continue;
      const shaper_state s = state_for(p, 0.0, 0.0, -0.0, 0.1, 0.7);
      std::vector<double> want(phases.size()), out(phases.size(), kSentinel);
      render_by_procedure(s, p, phases.data(), point1s.data(), point2s.data(), want.data(), frames);
      ASSERT_SAME_DOUBLE(0.1, want[0]);
      r.render(&s, phases.data(), point1s.data(), point2s.data(), out.data(), frames);
      for (size_t i = 0; i < phases.size(); ++i) {
        ASSERT_SAME_DOUBLE(want[i], out[i])
            << r.name << " pattern " << p.phase << p.point1 << p.point2 << " sample " << i;
      }
    }
  }
}

// A zero phase rises to the sign of its own zero: with lo at -0.0, (-0.0 / p1) * range + lo is
// -0.0 and (+0.0 / p1) * range + lo is +0.0. Carried and driven, at every block length up to 17.
TEST_P(FastRenderers, ZeroPhaseRisesToItsOwnSignAtANegativeZeroLo) {
  for (const double zero : {-0.0, 0.0}) {
    for (int32_t frames = 1; frames <= 17; ++frames) {
      const std::vector<double> phases(frames, zero), point1s(frames, 0.25), point2s(frames, 0.75);
      for (const renderer_under_test& r : renderers()) {
        for (const connection_pattern& p : kAllPatterns) {
          if (!serves(r.kind, p))
            continue;
          const shaper_state s = state_for(p, zero, 0.25, 0.75, 1.0, -0.0);
          std::vector<double> want(frames), out(frames, kSentinel);
          render_by_procedure(s, p, phases.data(), point1s.data(), point2s.data(), want.data(),
                              frames);
          ASSERT_SAME_DOUBLE(zero, want[0]);
          r.render(&s, phases.data(), point1s.data(), point2s.data(), out.data(), frames);
          for (int32_t i = 0; i < frames; ++i) {
            ASSERT_SAME_DOUBLE(want[i], out[i])
                << r.name << " pattern " << p.phase << p.point1 << p.point2 << " frames " << frames;
          }
        }
      }
    }
  }
}

TEST_P(FastRenderers, NonPositiveFrameCountReadsNothingAndWritesNothing) {
  const shaper_state s = state_for({true, true, true}, 0.0, 0.25, 0.75, 1.0, 0.0);
  for (const renderer_under_test& r : renderers()) {
    for (int32_t frames : {0, -1, -4, std::numeric_limits<int32_t>::min()}) {
      double out[4] = {11.0, 12.0, 13.0, 14.0};
      r.render(&s, nullptr, nullptr, nullptr, out, frames);
      for (int i = 0; i < 4; ++i)
        EXPECT_SAME_DOUBLE(11.0 + i, out[i]) << r.name << " frames " << frames;
    }
  }
}

// The table's view of this processor agrees with the compiler run-time's own reading of CPUID
// and XCR0; the chosen width is the widest switched-on one that runs. The AVX-512 row stays
// switched off until its battery has passed on a processor that has it, the SSE2 row because it
// is slower than the scalar renderers on a ramp.
TEST(WidthTable, RunsEnabledAndChosenWidths) {
  EXPECT_TRUE(simd_width_runs(simd_width::scalar));
  EXPECT_TRUE(simd_width_runs(simd_width::sse2));
  EXPECT_EQ(simd_width_runs(simd_width::avx2), __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(simd_width_runs(simd_width::avx512),
            __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq"));
  EXPECT_TRUE(simd_width_enabled(simd_width::avx512));
  simd_width widest = simd_width::scalar;
  for (simd_width w : all_widths()) {
    if (simd_width_enabled(w) && simd_width_runs(w))
      widest = w;
  }
  EXPECT_EQ(best_simd_width(), widest);
  EXPECT_FALSE(simd_width_enabled(simd_width::sse2));
  EXPECT_EQ(best_simd_width(), simd_width_runs(simd_width::avx512) ? simd_width::avx512
                               : __builtin_cpu_supports("avx2")    ? simd_width::avx2
                                                                   : simd_width::scalar);

  const simd_width saved = production_width();
  set_production_width(simd_width::scalar);
  choose_production_width();
  EXPECT_EQ(production_width(), widest);
  set_production_width(saved);
}

// The build reads the list of widths with its own parser (to register the battery at every width
// and to compile each lane unit with its options): it finds every row of the table, in order.
TEST(WidthTable, TheBuildFindsEveryWidthOfTheTable) {
  std::string table;
  for (simd_width w : all_widths()) {
    if (!table.empty())
      table += ',';
    table += simd_width_name(w);
  }
  EXPECT_EQ(table, VELMO_BUILD_WIDTHS);
}

// The width chosen from what CPUID and XCR0 report: AVX-512 needs F and DQ, AVX2 and the
// opmask and ZMM state enabled; AVX2 needs AVX, OSXSAVE and the YMM state.
TEST(WidthTable, ChoiceFollowsTheReportedFeaturesAndRegisterState) {
  constexpr uint32_t kOsxsaveAvx = (1u << 27) | (1u << 28), kAvx2 = 1u << 5, kF = 1u << 16,
                     kDq = 1u << 17;
  struct row {
    cpuid_report report;
    simd_width chosen;
  };
  const row rows[] = {
      {{kOsxsaveAvx, kAvx2 | kF | kDq, 0xE7}, simd_width::avx512},
      {{kOsxsaveAvx, kAvx2 | kF, 0xE7}, simd_width::avx2},  // F without DQ
      {{kOsxsaveAvx, kAvx2 | kDq, 0xE7}, simd_width::avx2},
      {{kOsxsaveAvx, kF | kDq, 0xE7}, simd_width::scalar},         // AVX-512 without AVX2
      {{kOsxsaveAvx, kAvx2, 0xE7}, simd_width::avx2},              // AVX2 without AVX-512
      {{kOsxsaveAvx, kAvx2 | kF | kDq, 0x7}, simd_width::avx2},    // no opmask or ZMM state
      {{kOsxsaveAvx, kAvx2 | kF | kDq, 0xC7}, simd_width::avx2},   // no opmask state
      {{kOsxsaveAvx, kAvx2 | kF | kDq, 0x3}, simd_width::scalar},  // no YMM state
      {{1u << 28, kAvx2 | kF | kDq, 0xE7}, simd_width::scalar},    // no OSXSAVE
      {{1u << 27, kAvx2 | kF | kDq, 0xE7}, simd_width::scalar},    // no AVX
      {{kOsxsaveAvx, 0, 0xE7}, simd_width::scalar},
  };
  for (const row& r : rows) {
    EXPECT_EQ(best_simd_width_for(features_of(r.report)), r.chosen)
        << std::hex << r.report.leaf1_ecx << " " << r.report.leaf7_ebx << " " << r.report.xcr0;
  }
  EXPECT_EQ(best_simd_width_for(detect_cpu_features()), best_simd_width());
}

#ifdef VELMO_BENCHMARK_DOC
// The benchmark's crossover table (docs/benchmark.md), a row per width: each cell lists, from
// one frame up, the renderer of each range ("reference 1-3, AVX2 4, AVX-512 from 5"). The
// dispatcher of each row and kind gives every block length the width the table names.
TEST(WidthTable, DispatchersHandOverAtTheCrossoversTheBenchmarkTables) {
  std::ifstream file(VELMO_BENCHMARK_DOC);
  ASSERT_TRUE(file.good());
  const std::string doc((std::istreambuf_iterator<char>(file)), {});
  const size_t from = doc.find("<!-- crossovers:"), to = doc.find("<!-- end of crossovers");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  // A width as the table spells it, lower case without hyphens, or "reference".
  auto width_named = [](std::string name) {
    std::erase(name, '-');
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return static_cast<char>(std::tolower(c)); });
    for (simd_width w : all_widths()) {
      if (name == simd_width_name(w) || (name == "reference" && w == simd_width::scalar))
        return static_cast<int>(w);
    }
    return -1;
  };
  std::vector<simd_width> rows_seen;
  std::istringstream table(doc.substr(from, to - from));
  for (std::string line; std::getline(table, line);) {
    std::vector<std::string> cells;
    std::istringstream cut(line);
    for (std::string cell; std::getline(cut, cell, '|');)
      cells.push_back(cell);
    const int row_width =
        cells.size() == 5 ? width_named(cells[1].substr(1, cells[1].find(' ', 1) - 1)) : -1;
    if (row_width < 0)
      continue;  // the header and the rule below it
    const auto width = static_cast<simd_width>(row_width);
    rows_seen.push_back(width);
    for (renderer_kind kind : {renderer_kind::fixed, renderer_kind::mixed, renderer_kind::signal}) {
      std::istringstream ranges(cells[static_cast<int>(kind) + 2]);
      int32_t next = 1;
      for (std::string range; std::getline(ranges, range, ',');) {
        std::istringstream words(range);
        std::string name, span, high;
        words >> name >> span >> high;
        const int named = width_named(name);
        ASSERT_GE(named, 0) << line;
        const bool open = span == "from";
        const int32_t first = std::stoi(open ? high : span);
        // An open range is checked past the longest blocks the renderers' tests use.
        const int32_t last = open ? 4100 : std::stoi(span.substr(span.find('-') + 1));
        ASSERT_EQ(first, next) << line;
        for (int32_t frames = first; frames <= last; ++frames) {
          ASSERT_EQ(dispatched_width(width, kind, frames), static_cast<simd_width>(named))
              << simd_width_name(width) << " row, kind " << static_cast<int>(kind) << ", " << frames
              << " frames";
        }
        next = open ? INT32_MAX : last + 1;
      }
      EXPECT_EQ(next, INT32_MAX) << line;
    }
  }
  EXPECT_EQ(rows_seen, all_widths());
}
#endif

// Every cell of the table is its own function, and the scalar row is the core renderers.
TEST(WidthTable, EveryCellIsItsOwnRenderer) {
  std::vector<block_renderer> seen;
  for (simd_width w : all_widths()) {
    for (renderer_kind k : {renderer_kind::fixed, renderer_kind::mixed, renderer_kind::signal}) {
      const block_renderer r = production_renderer(k, w);
      ASSERT_NE(r, nullptr);
      for (block_renderer other : seen)
        EXPECT_NE(r, other) << simd_width_name(w);
      seen.push_back(r);
    }
  }
  for (renderer_kind k : {renderer_kind::fixed, renderer_kind::mixed, renderer_kind::signal})
    EXPECT_EQ(production_renderer(k, simd_width::scalar), reference_renderer(k));
  EXPECT_STREQ(simd_width_name(simd_width::avx512), "avx512");
}

INSTANTIATE_PER_WIDTH(FastRenderers);

}  // namespace
