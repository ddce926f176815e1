// A lane unit of one double, lane 0 of an XMM register, for blocks of a single frame: scalar
// (sd) arithmetic, comparisons and minimum and maximum, so the other lane is never computed
// with and can raise nothing, and bitwise blends for the selects, so a one-frame block has
// no branch on its sample, no broadcast, no stack frame and no vzeroupper.
//
// Included by the AVX2 and AVX-512 units only (it needs VEX encodings): each gets its own copy
// (an unnamed namespace), compiled for its own instruction set.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "lane_kernel.h"

namespace {

struct one_lane_primitives {
  using reg = __m128d;
  using mask = __m128d;
  using tail_mask = int;
  static constexpr int width = 1;
  // The block is the single vector: the kernel's one-vector path takes it.
  static constexpr uint32_t small_block_frames = 1;

  // Only lane 0 counts: the double's own register as a vector, the other lane whatever it held
  // (given _mm_set_sd, GCC 12 clears that lane with one move per value).
  static LANE_INLINE reg set1(double x) {
    reg r;
    __asm__("" : "=x"(r) : "0"(x));
    return r;
  }
  static LANE_INLINE reg loadu(const double* p) { return _mm_load_sd(p); }
  static LANE_INLINE void storeu(double* p, reg v) { _mm_store_sd(p, v); }
  static LANE_INLINE tail_mask make_tail(std::ptrdiff_t) { return 1; }
  static LANE_INLINE reg load_tail(const double* p, tail_mask) { return _mm_load_sd(p); }
  static LANE_INLINE void store_tail(double* p, reg v, tail_mask) { _mm_store_sd(p, v); }
  static LANE_INLINE reg add(reg a, reg b) { return _mm_add_sd(a, b); }
  static LANE_INLINE reg sub(reg a, reg b) { return _mm_sub_sd(a, b); }
  static LANE_INLINE reg mul(reg a, reg b) { return _mm_mul_sd(a, b); }
  static LANE_INLINE reg div(reg a, reg b) { return _mm_div_sd(a, b); }
  static LANE_INLINE reg min(reg a, reg b) { return _mm_min_sd(a, b); }
  static LANE_INLINE reg max(reg a, reg b) { return _mm_max_sd(a, b); }
  static LANE_INLINE mask mask_or(mask a, mask b) { return _mm_or_pd(a, b); }
  // vblendvpd written out, as in the AVX2 unit: GCC 12 would recompute the mask's sign first.
  static LANE_INLINE reg select(mask m, reg a, reg b) {
    reg r;
    __asm__("vblendvpd %3, %2, %1, %0" : "=x"(r) : "x"(b), "x"(a), "x"(m));
    return r;
  }
  static LANE_INLINE mask cmp_nge(reg a, reg b) { return _mm_cmp_sd(a, b, _CMP_NGE_UQ); }
  static LANE_INLINE mask cmp_gt(reg a, reg b) { return _mm_cmp_sd(a, b, _CMP_GT_OQ); }
  static LANE_INLINE mask cmp_ge(reg a, reg b) { return _mm_cmp_sd(a, b, _CMP_GE_OQ); }
  // The bit patterns compared as signed integers (an integer instruction raises nothing); only
  // lane 0's result is used.
  static LANE_INLINE mask cmp_gt_nonnegative(reg a, reg b) {
    mask r;
    __asm__("vpcmpgtq %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
    return r;
  }
  // Rounding toward zero is exact for every double; infinities and NaN pass through.
  static LANE_INLINE reg trunc(reg x) {
    return _mm_round_sd(x, x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  }
};

// The shape of a single sample without the wide rows' guards: a hold sample divides 0 by 1 and
// scales by 0, so the discarded arithmetic is exact whatever the breakpoints and levels, and no
// block needs checking or handing over. A rising or falling sample performs the reference's
// operations on the reference's operands; 1.0 - q after a rise and f - p2 before one are exact
// or NaN there (q = f / p1 is below 1 or NaN, f lies in [0, 1] or is NaN).
struct one_lane : lane_kernel::select_lanes<one_lane_primitives> {
  struct started {
    reg q;
    mask rise;
    mask sloped;
  };

  template <bool Point2Driven, bool Point2Nonnegative>
  static LANE_INLINE started start(reg f, reg p1, reg p2, reg stored_fall_length) {
    const reg one = set1(1.0);
    const mask rise = cmp_nge(f, p1);
    const mask fall = Point2Nonnegative ? cmp_gt_nonnegative(f, p2) : cmp_gt(f, p2);
    // A driven Point 2's fall length is taken per sample, as the reference takes it.
    const reg fall_length = Point2Driven ? sub(one, p2) : stored_fall_length;
    const reg num = select(rise, f, _mm_and_pd(fall, sub(f, p2)));
    const reg den = select(rise, p1, select(fall, fall_length, one));
    return {div(num, den), rise, mask_or(rise, fall)};
  }

  template <bool Point2Driven, bool Whole>
  static LANE_INLINE reg finish(const started& s, reg hi, reg lo, reg range, tail_mask) {
    const reg t = select(s.rise, s.q, sub(set1(1.0), s.q));
    const reg scaled = mul(t, _mm_and_pd(s.sloped, range));
    return select(s.sloped, add(scaled, lo), hi);
  }

  static LANE_INLINE lane_kernel::stored_point2 undriven_point2(double p2) {
    return {p2, 1.0 - p2};
  }

  template <renderer_kind K>
  static LANE_INLINE bool hands_over(double, double) {
    return false;
  }
};

// A block of exactly one frame of kind K, by the kernel's one-vector path on one lane.
template <renderer_kind K>
LANE_INLINE void render_one_frame(const shaper_state* record, const double* phase_in,
                                  const double* point1_in, const double* point2_in, double* out) {
  lane_kernel::render<one_lane, K, lane_kernel::block_span::small>(record, phase_in, point1_in,
                                                                   point2_in, out, 1);
}

}  // namespace
