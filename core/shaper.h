// The shaper kernel: the per-instance parameter record and the four pure operations on
// doubles that fold a phase, keep received breakpoints in range and shape one sample.
//
// Every result is defined to the bit: each step below is a single IEEE 754 double operation
// in the order written (the whole project builds with -ffp-contract=off, so nothing is fused),
// and every comparison is an ordered one, so a NaN operand takes the branch named beside it.
#pragma once

#include <cstdint>

// The instance's own fields. The layout (five doubles, then three 32-bit counts) is part of
// the instance record that the host addresses by byte offset, so the order must not change.
struct shaper_state {
  double input_value;        // phase used while no signal drives the phase inlet
  double point1;             // phase where the rise ends and the hold begins
  double point2;             // phase where the hold ends and the fall begins
  double hi;                 // value held between the two breakpoints
  double lo;                 // value at phase 0 and phase 1
  int32_t input_connected;   // signal connections to inlet 0 at the last preparation
  int32_t point1_connected;  // ... to inlet 1
  int32_t point2_connected;  // ... to inlet 2
};

// Doubles at or beyond this magnitude have no fractional bits, so they are their own integer
// part; below it the 64-bit truncating conversion is exact.
inline constexpr double kWholeNumberMagnitude = 0x1p52;

// x truncated toward zero, as a double. For every x whose truncation fits 32 bits this is the
// same value as a round trip through a 32-bit integer; beyond that it stays exact instead of
// overflowing. NaN and infinities come back unchanged.
inline double truncate_phase(double x) {
  const double magnitude = x < 0.0 ? -x : x;
  if (magnitude < kWholeNumberMagnitude) {
    return static_cast<double>(static_cast<int64_t>(x));
  }
  return x;
}

// Brings a phase into [0, 1]: 1.0 and -0.0 stay as they are, NaN stays NaN, and an infinite
// phase (which has no place in a cycle) becomes NaN through inf - inf.
inline double fold_phase(double f) {
  if (f > 1.0) {
    return f - truncate_phase(f);
  }
  if (f >= 0.0) {
    return f;
  }
  return (f - truncate_phase(f)) + 1.0;  // f < 0 or NaN
}

// Point 1 received from outside: [0, 1], with NaN and everything below 0 giving 0.0.
inline double clamp_point1(double v) {
  if (v >= 0.0) {
    return v < 1.0 ? v : 1.0;
  }
  return 0.0;
}

// Point 2 received from outside, bounded below only by the Point 1 in force and above by 1.0.
// The comparison with p1 comes first, so against a p1 above 1 a large value still gives 1.0.
inline double clamp_point2(double v, double p1) {
  if (v >= p1) {
    return v < 1.0 ? v : 1.0;
  }
  return p1;  // v < p1, or either is NaN
}

// shape_sample with the two derived values supplied by the caller: range = hi - lo and
// fall_length = 1.0 - p2. Each is one rounded subtraction, so computing it once per block
// gives the same bits as computing it here.
inline double shape_sample_prepared(double f, double p1, double p2, double hi, double lo,
                                    double range, double fall_length) {
  if (!(f >= p1)) {  // rise; a NaN phase or Point 1 lands here
    return ((f / p1) * range) + lo;
  }
  if (f > p2) {  // fall
    return ((1.0 - ((f - p2) / fall_length)) * range) + lo;
  }
  return hi;  // hold, and f >= p1 with a NaN p2
}

// Maps a folded phase through the rise-hold-fall shape. The breakpoints are used as given.
inline double shape_sample(double f, double p1, double p2, double hi, double lo) {
  return shape_sample_prepared(f, p1, p2, hi, lo, hi - lo, 1.0 - p2);
}
