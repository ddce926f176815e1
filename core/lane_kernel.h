// The block renderers written once over a vector of lanes. Each translation unit that includes
// this defines its own lane type (in an unnamed namespace, so every instantiation stays local
// to the unit and its instruction set) and instantiates the renderers with it.
//
// Every lane performs exactly the IEEE double operations of the scalar kernel in shaper.h, in
// the same order; only the choice between the branches is made by selects instead of jumps:
//
//   fold:   t = trunc(f); a = f - t;  f > 1 ? a : (f >= 0 ? f : a + 1.0)
//   rise  = !(f >= p1)          (true for a NaN phase or Point 1)
//   fall  = f > p2              (taken only where rise is false)
//   q     = (rise ? f : f - p2) / (rise ? p1 : fall_length)
//   t     = rise ? q : 1.0 - q
//   out   = (rise || fall) ? (t * range) + lo : hi
//
// so a rise lane computes ((f / p1) * range) + lo, a fall lane
// ((1.0 - ((f - p2) / fall_length)) * range) + lo and a hold lane takes hi, whatever values
// the discarded alternatives hold. One division per sample, and no cost that depends on the
// phase.
//
// Nothing here calls a non-template function: the lane type supplies every operation, so no
// inline function compiled for one instruction set can be picked by the linker for another.
//
// A lane type V provides: reg, width, tail_mask, set1, loadu, storeu, make_tail, load_tail,
// store_tail, add, sub, mul, div, min (the x86 minimum: a < b ? a : b), and_ (bitwise),
// or_ (bitwise), select (m ? a : b, m from a comparison), the comparisons cmp_nge (true when
// unordered), cmp_gt, cmp_ge (false when unordered) and trunc (the value truncated toward zero,
// exactly, with infinities and NaN passed through; the sign of a zero result may differ
// from the scalar's, which cannot change f - trunc(f) for f != 0).
#pragma once

#include <cstddef>
#include <cstdint>

#include "shaper.h"

// Forced inlining keeps every vector value in registers, at every optimisation level: no
// vector arguments passed through memory and no calls inside the loops.
#define LANE_INLINE inline __attribute__((always_inline))

namespace lane_kernel {

// The phase brought into [0, 1], as fold_phase.
template <class V>
LANE_INLINE typename V::reg fold(typename V::reg f) {
  using reg = typename V::reg;
  const reg one = V::set1(1.0);
  const reg zero = V::set1(0.0);
  const reg a = V::sub(f, V::trunc(f));  // f - truncate_phase(f)
  const reg below = V::add(a, one);      // (f - truncate_phase(f)) + 1.0
  const reg low = V::select(V::cmp_ge(f, zero), f, below);
  return V::select(V::cmp_gt(f, one), a, low);
}

// As clamp_point1: v >= 0 ? (v < 1 ? v : 1) : 0.
template <class V>
LANE_INLINE typename V::reg clamp_point1(typename V::reg v) {
  return V::and_(V::cmp_ge(v, V::set1(0.0)), V::min(v, V::set1(1.0)));
}

// As clamp_point2: v >= p1 ? (v < 1 ? v : 1) : p1.
template <class V>
LANE_INLINE typename V::reg clamp_point2(typename V::reg v, typename V::reg p1) {
  return V::select(V::cmp_ge(v, p1), V::min(v, V::set1(1.0)), p1);
}

// As shape_sample_prepared, with one division.
template <class V>
LANE_INLINE typename V::reg shape(typename V::reg f, typename V::reg p1, typename V::reg p2,
                                  typename V::reg hi, typename V::reg lo, typename V::reg range,
                                  typename V::reg fall_length) {
  using reg = typename V::reg;
  const reg rise = V::cmp_nge(f, p1);
  const reg sloped = V::or_(rise, V::cmp_gt(f, p2));
  const reg num = V::select(rise, f, V::sub(f, p2));
  const reg den = V::select(rise, p1, fall_length);
  const reg q = V::div(num, den);
  const reg t = V::select(rise, q, V::sub(V::set1(1.0), q));
  return V::select(sloped, V::add(V::mul(t, range), lo), hi);
}

// One block for one pattern of connections. A driven phase is loaded and folded per sample; a
// carried one is the folded input value for the whole block, since folding an already folded
// phase gives it back unchanged. A driven point is clamped (Point 2 against this sample's
// Point 1); an undriven one is the stored value, unclamped. Inputs the pattern does not use are
// never touched, and every input of a vector is loaded before its output is stored.
template <class V, bool PhaseDriven, bool Point1Driven, bool Point2Driven>
void render_pattern(const shaper_state* state, const double* phase_in, const double* point1_in,
                    const double* point2_in, double* out, int32_t frames) {
  using reg = typename V::reg;
  if (frames <= 0) {
    return;
  }
  const std::ptrdiff_t n = frames;
  constexpr std::ptrdiff_t w = V::width;
  const reg one = V::set1(1.0);
  const reg hi = V::set1(state->hi);
  const reg lo = V::set1(state->lo);
  const reg range = V::sub(hi, lo);
  reg carried_phase = one;
  if constexpr (!PhaseDriven) {
    carried_phase = fold<V>(V::set1(state->input_value));
  }
  reg stored_p1 = one;
  if constexpr (!Point1Driven) {
    stored_p1 = V::set1(state->point1);
  }
  reg stored_p2 = one;
  reg stored_fall_length = one;
  if constexpr (!Point2Driven) {
    stored_p2 = V::set1(state->point2);
    stored_fall_length = V::sub(one, stored_p2);
  }

  if constexpr (!PhaseDriven && !Point1Driven && !Point2Driven) {
    // Nothing varies within the block: every sample is the same.
    const reg value =
        shape<V>(carried_phase, stored_p1, stored_p2, hi, lo, range, stored_fall_length);
    std::ptrdiff_t i = 0;
    for (; i + w <= n; i += w) {
      V::storeu(out + i, value);
    }
    if (i < n) {
      V::store_tail(out + i, value, V::make_tail(n - i));
    }
    return;
  }

  // The samples of one vector, from inputs already loaded (unused ones are ignored).
  const auto compute = [&](reg phase, reg point1, reg point2) __attribute__((always_inline)) {
    reg f = carried_phase;
    if constexpr (PhaseDriven) {
      f = fold<V>(phase);
    }
    reg p1 = stored_p1;
    if constexpr (Point1Driven) {
      p1 = clamp_point1<V>(point1);
    }
    reg p2 = stored_p2;
    reg fall_length = stored_fall_length;
    if constexpr (Point2Driven) {
      p2 = clamp_point2<V>(point2, p1);
      fall_length = V::sub(one, p2);
    }
    return shape<V>(f, p1, p2, hi, lo, range, fall_length);
  };

  std::ptrdiff_t i = 0;
  for (; i + w <= n; i += w) {
    reg phase = one, point1 = one, point2 = one;
    if constexpr (PhaseDriven) {
      phase = V::loadu(phase_in + i);
    }
    if constexpr (Point1Driven) {
      point1 = V::loadu(point1_in + i);
    }
    if constexpr (Point2Driven) {
      point2 = V::loadu(point2_in + i);
    }
    V::storeu(out + i, compute(phase, point1, point2));
  }
  if (i < n) {
    // The last samples: lanes past the end are neither read nor written.
    const typename V::tail_mask m = V::make_tail(n - i);
    reg phase = one, point1 = one, point2 = one;
    if constexpr (PhaseDriven) {
      phase = V::load_tail(phase_in + i, m);
    }
    if constexpr (Point1Driven) {
      point1 = V::load_tail(point1_in + i, m);
    }
    if constexpr (Point2Driven) {
      point2 = V::load_tail(point2_in + i, m);
    }
    V::store_tail(out + i, compute(phase, point1, point2), m);
  }
}

// The three renderers. Each tests the connection counts once per block and runs the pattern's
// loop; mixed, like the core renderer, serves every pattern.
template <class V>
void render_fixed(const shaper_state* state, const double* phase_in, const double* point1_in,
                  const double* point2_in, double* out, int32_t frames) {
  if (state->input_connected != 0) {
    render_pattern<V, true, false, false>(state, phase_in, point1_in, point2_in, out, frames);
  } else {
    render_pattern<V, false, false, false>(state, phase_in, point1_in, point2_in, out, frames);
  }
}

template <class V>
void render_mixed(const shaper_state* state, const double* phase_in, const double* point1_in,
                  const double* point2_in, double* out, int32_t frames) {
  const int pattern = (state->input_connected != 0 ? 4 : 0) |
                      (state->point1_connected != 0 ? 2 : 0) |
                      (state->point2_connected != 0 ? 1 : 0);
  switch (pattern) {
    case 0:
      render_pattern<V, false, false, false>(state, phase_in, point1_in, point2_in, out, frames);
      break;
    case 1:
      render_pattern<V, false, false, true>(state, phase_in, point1_in, point2_in, out, frames);
      break;
    case 2:
      render_pattern<V, false, true, false>(state, phase_in, point1_in, point2_in, out, frames);
      break;
    case 3:
      render_pattern<V, false, true, true>(state, phase_in, point1_in, point2_in, out, frames);
      break;
    case 4:
      render_pattern<V, true, false, false>(state, phase_in, point1_in, point2_in, out, frames);
      break;
    case 5:
      render_pattern<V, true, false, true>(state, phase_in, point1_in, point2_in, out, frames);
      break;
    case 6:
      render_pattern<V, true, true, false>(state, phase_in, point1_in, point2_in, out, frames);
      break;
    default:
      render_pattern<V, true, true, true>(state, phase_in, point1_in, point2_in, out, frames);
      break;
  }
}

template <class V>
void render_signal(const shaper_state* state, const double* phase_in, const double* point1_in,
                   const double* point2_in, double* out, int32_t frames) {
  if (state->input_connected != 0) {
    render_pattern<V, true, true, true>(state, phase_in, point1_in, point2_in, out, frames);
  } else {
    render_pattern<V, false, true, true>(state, phase_in, point1_in, point2_in, out, frames);
  }
}

}  // namespace lane_kernel
