// The production renderers on eight AVX-512 lanes (Foundation and DQ). This unit alone is
// compiled with -mavx512f -mavx512dq (never with FMA, so nothing can be fused) and is entered
// only where the processor and the operating system support both.
//
// Every lane performs the reference's IEEE operations in the reference's order. The branches
// become masks, and every operation whose result the reference would not compute runs masked
// off, so it raises nothing: the division, the multiplication by the range and the addition of
// lo run only in the sloped lanes inside the block, the subtraction of Point 2, the fall length
// and 1 - q only in the falling lanes. A hold lane keeps hi, so no level check is needed. A block
// whose lo is -0.0 goes to the AVX2 renderers (see fold).
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "lane_kernel.h"

namespace avx2_lanes {
block_render_function render_fixed;
block_render_function render_mixed;
block_render_function render_signal;
}  // namespace avx2_lanes

namespace {

// vfixupimmpd tables: one 4-bit response per input class (QNaN, SNaN, zero, +1, -inf, +inf,
// negative, positive). Responses: 0 keeps the destination, 1 the input, 3 a quiet NaN, 7 -0,
// 8 +0, 10 +1. The instruction is used with its exception reporting off.
constexpr long long fixup_table(int qnan, int snan, int zero, int one, int ninf, int pinf,
                                int negative, int positive) {
  return static_cast<long long>(qnan) | static_cast<long long>(snan) << 4 |
         static_cast<long long>(zero) << 8 | static_cast<long long>(one) << 12 |
         static_cast<long long>(ninf) << 16 | static_cast<long long>(pinf) << 20 |
         static_cast<long long>(negative) << 24 | static_cast<long long>(positive) << 28;
}
// What the fraction needs added: +1 for negatives and for 1.0 (whose fraction is 0), a quiet
// NaN for infinities, -0 for zeros (so the sum keeps the fraction's sign) and +0 otherwise.
constexpr long long kFoldAddend = fixup_table(0, 0, 7, 10, 3, 3, 10, 8);

struct avx512 {
  using reg = __m512d;
  using mask = __mmask8;
  using tail_mask = __mmask8;
  static constexpr int width = 8;

  static LANE_INLINE reg set1(double x) { return _mm512_set1_pd(x); }
  static LANE_INLINE reg loadu(const double* p) { return _mm512_loadu_pd(p); }
  static LANE_INLINE void storeu(double* p, reg v) { _mm512_storeu_pd(p, v); }
  static LANE_INLINE tail_mask make_tail(std::ptrdiff_t n) {
    return static_cast<tail_mask>((1u << n) - 1u);
  }
  static LANE_INLINE reg load_tail(const double* p, tail_mask m) {
    return _mm512_maskz_loadu_pd(m, p);
  }
  static LANE_INLINE void store_tail(double* p, reg v, tail_mask m) {
    _mm512_mask_storeu_pd(p, m, v);
  }
  static LANE_INLINE reg sub(reg a, reg b) { return _mm512_sub_pd(a, b); }
  static LANE_INLINE reg min(reg a, reg b) { return _mm512_min_pd(a, b); }
  static LANE_INLINE reg max(reg a, reg b) { return _mm512_max_pd(a, b); }
  static LANE_INLINE reg select(mask m, reg a, reg b) { return _mm512_mask_blend_pd(m, b, a); }
  static LANE_INLINE mask cmp_ge(reg a, reg b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }

  // fold_phase: the fraction f - trunc(f) (exact) plus the addend, so a negative phase gives
  // (f - trunc(f)) + 1.0 and 1.0 stays 1.0. Both zeros come back as +0.0 (which changes a
  // sample only where lo is -0.0; such blocks go to the AVX2 renderers), NaN and infinities as
  // NaN.
  static LANE_INLINE reg fold(reg f) {
    const reg fraction =
        _mm512_sub_pd(f, _mm512_roundscale_pd(f, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
    const reg addend =
        _mm512_fixupimm_pd(_mm512_setzero_pd(), f, _mm512_set1_epi64(kFoldAddend), 0);
    return _mm512_add_pd(fraction, addend);
  }

  // A vector's folded phase and breakpoints; the whole shape waits for finish, so no mask is
  // kept between the two.
  struct started {
    reg f, p1, p2, stored_fall_length;
  };
  template <bool Point2Driven, bool Point2Nonnegative>
  static LANE_INLINE started start(reg f, reg p1, reg p2, reg stored_fall_length) {
    return {f, p1, p2, stored_fall_length};
  }

  // shape_sample with masks; `inside` marks the lanes inside the block where Whole is false.
  template <bool Point2Driven, bool Whole>
  static LANE_INLINE reg finish(const started& s, reg hi, reg lo, reg range, tail_mask inside) {
    const reg one = set1(1.0);
    const reg f = s.f;
    // not_rise: f >= p1 (false for NaN); fall: f > p2 among those; the rest hold.
    const mask not_rise = Whole ? _mm512_cmp_pd_mask(f, s.p1, _CMP_GE_OQ)
                                : _mm512_mask_cmp_pd_mask(inside, f, s.p1, _CMP_GE_OQ);
    const mask fall = _mm512_mask_cmp_pd_mask(not_rise, f, s.p2, _CMP_GT_OQ);
    // fall is within not_rise, so the two differ exactly in the hold lanes.
    const mask sloped =
        Whole ? _kxnor_mask8(not_rise, fall) : _kandn_mask8(_kxor_mask8(not_rise, fall), inside);
    const reg num = _mm512_mask_sub_pd(f, fall, f, s.p2);
    reg den;
    if constexpr (Point2Driven) {
      den = _mm512_mask_sub_pd(s.p1, fall, one, s.p2);
    } else {
      den = _mm512_mask_blend_pd(fall, s.p1, s.stored_fall_length);
    }
    const reg q = _mm512_maskz_div_pd(sloped, num, den);
    const reg t = _mm512_mask_sub_pd(q, fall, one, q);
    const reg scaled = _mm512_maskz_mul_pd(sloped, t, range);
    return _mm512_mask_add_pd(hi, sloped, scaled, lo);
  }

  static LANE_INLINE lane_kernel::stored_point2 undriven_point2(double p2) {
    return {p2, 1.0 - p2};
  }

  // A folded zero phase keeps its sign only in the AVX2 renderers: a rising sample of it is
  // (+-0 / p1) * range + lo, whose sign shows through a lo of -0.0 alone. A hold lane keeps hi,
  // so the levels need no check.
  template <renderer_kind K>
  static LANE_INLINE bool hands_over(double, double lo) {
    return __builtin_bit_cast(uint64_t, lo) == 0x8000000000000000ULL;
  }
  template <renderer_kind K>
  static constexpr block_renderer fallback =
      K == renderer_kind::fixed   ? avx2_lanes::render_fixed
      : K == renderer_kind::mixed ? avx2_lanes::render_mixed
                                  : avx2_lanes::render_signal;
};

}  // namespace

LANE_KERNEL_RENDERERS(avx512_lanes, avx512)
