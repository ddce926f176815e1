// Blocks of a single frame, in one lane: lane 0 of an XMM register, with scalar (sd)
// arithmetic, comparisons and minimum and maximum, so the other lane is never computed with and
// can raise nothing, and bitwise blends for the selects, so a one-frame block has no branch on
// its sample, no broadcast, no stack frame and no vzeroupper.
//
// Included by the AVX2 unit alone (it needs VEX encodings), whose one-frame renderers both the
// AVX2 and the AVX-512 rows call.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "lane_kernel.h"

namespace {

// x in lane 0 of a vector, the other lane whatever the register held: for GCC the double's own
// register (given _mm_set_sd, GCC 12 clears that lane with one move per value; clang needs no
// move for it, and cannot take a double in a vector's place).
LANE_INLINE __m128d in_lane_zero(double x) {
#if defined(__clang__)
  return _mm_set_sd(x);
#else
  __m128d r;
  __asm__("" : "=x"(r) : "0"(x));
  return r;
#endif
}

// The operations the kernel's fold and clamps and shape_one use, on lane 0 alone (the masks and
// blends are bitwise, and raise nothing in either lane).
struct one_lane {
  using reg = __m128d;
  using mask = __m128d;

  static LANE_INLINE reg set1(double x) { return in_lane_zero(x); }
  static LANE_INLINE reg load(const double* p) { return _mm_load_sd(p); }
  static LANE_INLINE reg add(reg a, reg b) { return _mm_add_sd(a, b); }
  static LANE_INLINE reg sub(reg a, reg b) { return _mm_sub_sd(a, b); }
  static LANE_INLINE reg mul(reg a, reg b) { return _mm_mul_sd(a, b); }
  static LANE_INLINE reg div(reg a, reg b) { return _mm_div_sd(a, b); }
  static LANE_INLINE reg min_or_second(reg a, reg b) { return _mm_min_sd(a, b); }
  static LANE_INLINE reg max_or_second(reg a, reg b) { return _mm_max_sd(a, b); }
  static LANE_INLINE reg mask_and(mask m, reg a) { return _mm_and_pd(m, a); }
  static LANE_INLINE mask mask_or(mask a, mask b) { return _mm_or_pd(a, b); }
  // vblendvpd written out, as in the AVX2 unit: GCC 12 would recompute the mask's sign first.
  static LANE_INLINE reg select(mask m, reg a, reg b) {
    reg r;
    __asm__("vblendvpd %3, %2, %1, %0" : "=x"(r) : "x"(b), "x"(a), "x"(m));
    return r;
  }
  static LANE_INLINE mask less_or_unordered(reg a, reg b) { return _mm_cmp_sd(a, b, _CMP_NGE_UQ); }
  static LANE_INLINE mask greater_ordered(reg a, reg b) { return _mm_cmp_sd(a, b, _CMP_GT_OQ); }
  static LANE_INLINE mask greater_equal_ordered(reg a, reg b) {
    return _mm_cmp_sd(a, b, _CMP_GE_OQ);
  }
  // The bit patterns compared as signed integers (an integer instruction raises nothing); only
  // lane 0's result is used.
  static LANE_INLINE mask greater_given_nonnegative(reg a, reg b) {
    mask r;
    __asm__("vpcmpgtq %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
    return r;
  }
  // Rounding toward zero is exact for every double; infinities and NaN pass through.
  static LANE_INLINE reg round_toward_zero(reg x) {
    return _mm_round_sd(x, x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  }
};

// shape_sample_prepared for one sample without the wide rows' guards: a hold sample divides 0
// by 1 and scales by 0, so its discarded arithmetic is exact whatever the breakpoints and
// levels, and no block needs checking or handing over. A rising or falling sample performs the
// reference's operations on the reference's operands; 1.0 - q after a rise and f - p2 before one
// are exact or NaN there (q = f / p1 is below 1 or NaN, f lies in [0, 1] or is NaN).
LANE_INLINE __m128d shape_one(__m128d f, __m128d p1, __m128d p2, __m128d hi, __m128d lo) {
  using V = one_lane;
  const __m128d one = V::set1(1.0);
  const __m128d rise = V::less_or_unordered(f, p1);
  const __m128d fall = V::greater_ordered(f, p2);
  const __m128d sloped = V::mask_or(rise, fall);
  // The fall length of the Point 2 in force: the reference takes it once per block for a stored
  // Point 2 and per sample for a driven one, the same subtraction either way.
  const __m128d num = V::select(rise, f, V::mask_and(fall, V::sub(f, p2)));
  const __m128d den = V::select(rise, p1, V::select(fall, V::sub(one, p2), one));
  const __m128d q = V::div(num, den);
  const __m128d t = V::select(rise, q, V::sub(one, q));
  const __m128d scaled = V::mul(t, V::mask_and(sloped, V::sub(hi, lo)));
  return V::select(sloped, V::add(scaled, lo), hi);
}

// A block of exactly one frame of kind K. Each field it needs is read once; the connections
// choose where the phase and the points come from (branches that a connection pattern keeps
// the same from block to block), never how the sample is shaped. The mixed kind takes any
// pattern, as the reference does.
template <renderer_kind K>
LANE_INLINE void render_one_frame(const shaper_state* record, const double* phase_in,
                                  const double* point1_in, const double* point2_in, double* out) {
  using V = one_lane;
  const __m128d hi = V::set1(record->hi);
  const __m128d lo = V::set1(record->lo);
  const __m128d phase =
      record->input_connected != 0 ? V::load(phase_in) : V::set1(record->input_value);
  const __m128d f = lane_kernel::fold<V>(phase);
  __m128d p1, p2;
  if constexpr (K == renderer_kind::signal) {
    p1 = lane_kernel::clamp_point1<V>(V::load(point1_in));
    p2 = lane_kernel::clamp_point2_to_clamped<V>(V::load(point2_in), p1);
  } else if constexpr (K == renderer_kind::mixed) {
    p1 = record->point1_connected != 0 ? lane_kernel::clamp_point1<V>(V::load(point1_in))
                                       : V::set1(record->point1);
    p2 = record->point2_connected != 0 ? lane_kernel::clamp_point2<V>(V::load(point2_in), p1)
                                       : V::set1(record->point2);
  } else {
    p1 = V::set1(record->point1);
    p2 = V::set1(record->point2);
  }
  _mm_store_sd(out, shape_one(f, p1, p2, hi, lo));
}

}  // namespace
