// Floating-point safety of the production renderers: on a table of breakpoints, levels and
// phases that make the discarded lanes of a vector divide by zero, divide infinities or
// overflow, every renderer raises no invalid, divide-by-zero or overflow flag that the
// per-block procedure does not raise on the same block, traps with those exceptions unmasked
// only where the procedure traps, gives the procedure's samples, and leaves MXCSR's control
// bits as it found them.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "bits.h"
#include "dispatched_renderers.h"
#include "fp_traps.h"
#include "procedure.h"

namespace {

class FloatingPointSafety : public per_width {};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct breakpoint_case {
  const char* name;
  double point1, point2, hi, lo;
};

// Each case is used with stored breakpoints and with signals holding the same values.
constexpr breakpoint_case kCases[] = {
    {"ordinary", 0.25, 0.75, 1.0, 0.0},
    {"point1 0", 0.0, 0.75, 1.0, 0.0},
    {"point1 -0", -0.0, 0.75, 1.0, 0.0},
    {"point1 below 0", -0.5, 0.75, 1.0, 0.0},
    {"point1 NaN", kNaN, 0.75, 1.0, 0.0},
    {"point2 1", 0.25, 1.0, 1.0, 0.0},
    {"point2 above 1", 0.25, 1.5, 1.0, 0.0},
    {"point2 +inf", 0.25, kInf, 1.0, 0.0},
    {"point2 NaN", 0.25, kNaN, 1.0, 0.0},
    {"point1 0, point2 1", 0.0, 1.0, 1.0, 0.0},
    {"point1 NaN, point2 NaN", kNaN, kNaN, 1.0, 0.0},
    {"point1 -0, point2 +inf", -0.0, kInf, 1.0, 0.0},
    {"point1 below 0, point2 1", -0.5, 1.0, 1.0, 0.0},
    {"point2 just below 1, huge levels", 0.25, 1.0 - 0x1p-53, 0x1p960, -0x1p960},
    {"point2 1, hi huge", 0.25, 1.0, DBL_MAX, 0.0},
    {"hi +inf", 0.25, 0.75, kInf, 0.0},
    {"lo -inf", 0.25, 0.75, 1.0, -kInf},
    {"lo +inf, point2 1", 0.25, 1.0, 1.0, kInf},
    {"hi and lo +inf", 0.25, 0.75, kInf, kInf},
    {"hi DBL_MAX, lo -DBL_MAX", 0.25, 0.75, DBL_MAX, -DBL_MAX},
    {"hi NaN, point2 1", 0.25, 1.0, kNaN, 0.0},
};

// Phases of a block of n frames: a ramp over [0, 1] that reaches both ends, the same with NaN
// or infinite samples, a block of rising samples only, one value in every frame (a one-frame
// block's only sample is then a hold, NaN or an infinity, not the ramp's 1.0), or a carried
// phase.
enum class phase_kind { ramp, ramp_with_nan, ramp_with_infinities, rise_only, steady, carried };

struct phase_case {
  const char* name;
  phase_kind kind;
  double value;  // every sample of a steady phase; the input value of a carried one
};

constexpr phase_case kPhases[] = {
    {"ramp", phase_kind::ramp, 0.0},
    {"ramp with NaN", phase_kind::ramp_with_nan, 0.0},
    {"ramp with infinities", phase_kind::ramp_with_infinities, 0.0},
    {"rise only", phase_kind::rise_only, 0.0},
    {"steady 0.5", phase_kind::steady, 0.5},
    {"steady -0", phase_kind::steady, -0.0},
    {"steady NaN", phase_kind::steady, kNaN},
    {"steady -inf", phase_kind::steady, -kInf},
    {"carried 1", phase_kind::carried, 1.0},
    {"carried 0.5", phase_kind::carried, 0.5},
    {"carried NaN", phase_kind::carried, kNaN},
    {"carried +inf", phase_kind::carried, kInf},
};

std::vector<double> phases(const phase_case& c, int32_t frames) {
  const phase_kind kind = c.kind;
  std::vector<double> v(static_cast<size_t>(frames));
  for (int32_t i = 0; i < frames; ++i) {
    double x = frames > 1 ? static_cast<double>(i) / (frames - 1) : 1.0;
    if (kind == phase_kind::ramp_with_nan && i % 3 == 1) {
      x = kNaN;
    } else if (kind == phase_kind::ramp_with_infinities && i % 3 == 1) {
      x = i % 2 == 0 ? kInf : -kInf;
    } else if (kind == phase_kind::rise_only) {
      x = 0.125 * 0.001;
    } else if (kind == phase_kind::steady) {
      x = c.value;
    }
    v[static_cast<size_t>(i)] = x;
  }
  return v;
}

// The patterns each kind is handed by the selection (mixed: one point signal).
std::vector<connection_pattern> patterns_of(renderer_kind kind, bool phase_driven) {
  switch (kind) {
    case renderer_kind::fixed:
      return {{phase_driven, false, false}};
    case renderer_kind::mixed:
      return {{phase_driven, true, false}, {phase_driven, false, true}};
    case renderer_kind::signal:
      break;
  }
  return {{phase_driven, true, true}};
}

// The procedure out of line, so that nothing of it moves across the MXCSR writes.
__attribute__((noinline)) void procedure_block(const shaper_state* s, connection_pattern p,
                                               const double* ph, const double* p1, const double* p2,
                                               double* out, int32_t frames) {
  render_by_procedure(*s, p, ph, p1, p2, out, frames);
}

constexpr int32_t kFrameCounts[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,   10,
                                    11, 12, 13, 14, 15, 16, 17, 64, 1000};

TEST_P(FloatingPointSafety, NoFlagOrTrapBeyondTheProcedureAndTheSameSamples) {
  const auto renderers = this->renderers();
  int failures = 0;
  for (const breakpoint_case& c : kCases) {
    for (const phase_case& ph : kPhases) {
      const bool driven = ph.kind != phase_kind::carried;
      for (int32_t frames : kFrameCounts) {
        const std::vector<double> phase_in = phases(ph, frames);
        const std::vector<double> point1_in(static_cast<size_t>(frames), c.point1);
        const std::vector<double> point2_in(static_cast<size_t>(frames), c.point2);
        for (const renderer_under_test& r : renderers) {
          for (const connection_pattern& p : patterns_of(r.kind, driven)) {
            shaper_state s{};
            s.input_value = ph.value;
            s.point1 = c.point1;
            s.point2 = c.point2;
            s.hi = c.hi;
            s.lo = c.lo;
            s.input_connected = p.phase ? 1 : 0;
            s.point1_connected = p.point1 ? 1 : 0;
            s.point2_connected = p.point2 ? 1 : 0;
            std::vector<double> want(static_cast<size_t>(frames));
            std::vector<double> got(static_cast<size_t>(frames));
            const fp_traps::outcome expected = fp_traps::run([&] {
              procedure_block(&s, p, phase_in.data(), point1_in.data(), point2_in.data(),
                              want.data(), frames);
            });
            const fp_traps::outcome actual = fp_traps::run([&] {
              r.render(&s, p.phase ? phase_in.data() : nullptr,
                       p.point1 ? point1_in.data() : nullptr, p.point2 ? point2_in.data() : nullptr,
                       got.data(), frames);
            });
            const std::string where = r.name + ", pattern " + std::to_string(p.phase) +
                                      std::to_string(p.point1) + std::to_string(p.point2) + ", " +
                                      c.name + ", phases " + ph.name + ", " +
                                      std::to_string(frames) + " frames";
            const uint32_t extra = actual.flags & ~expected.flags;
            if (extra != 0) {
              ADD_FAILURE() << where << ": raised " << fp_traps::describe_flags(extra)
                            << " beyond the procedure's "
                            << fp_traps::describe_flags(expected.flags);
              ++failures;
            }
            if (actual.trapped && !expected.trapped) {
              ADD_FAILURE() << where << ": trapped where the procedure does not";
              ++failures;
            }
            if (!actual.control_kept) {
              ADD_FAILURE() << where << ": changed MXCSR's control bits";
              ++failures;
            }
            for (int32_t i = 0; i < frames; ++i) {
              if (!same_double(want[static_cast<size_t>(i)], got[static_cast<size_t>(i)])) {
                ADD_FAILURE() << where << ": sample " << i << " is "
                              << describe_double(got[static_cast<size_t>(i)]) << ", expected "
                              << describe_double(want[static_cast<size_t>(i)]);
                ++failures;
                break;
              }
            }
            ASSERT_LT(failures, 20) << "stopping after 20 failures";
          }
        }
      }
    }
  }
}

// The trap handling itself: a division by zero traps when unmasked and raises its flag when
// masked; an ordinary division does neither. Without this the test above could not fail.
__attribute__((noinline)) double divide(double a, double b) {
  return a / b;
}

TEST(FloatingPointHarness, SeesFlagsAndTraps) {
  volatile double zero = 0.0;
  volatile double result = 0.0;
  const fp_traps::outcome by_zero = fp_traps::run([&] { result = divide(1.0, zero); });
  EXPECT_EQ(by_zero.flags, fp_traps::kDivideByZero);
  EXPECT_TRUE(by_zero.trapped);
  const fp_traps::outcome ordinary = fp_traps::run([&] { result = divide(1.0, 4.0); });
  EXPECT_EQ(ordinary.flags, 0u);
  EXPECT_FALSE(ordinary.trapped);
  EXPECT_TRUE(ordinary.control_kept);
  (void)result;
}

INSTANTIATE_PER_WIDTH(FloatingPointSafety);

}  // namespace
