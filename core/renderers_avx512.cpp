// The production renderers on eight AVX-512F lanes. This unit is compiled with -mavx512f (never
// with -mfma, so nothing can be fused) and is only entered where the processor and the
// operating system support AVX-512F; comparisons give mask registers, selects are masked moves,
// and a block shorter than a vector is read and written through a mask.
#include <immintrin.h>

#include "lane_kernel.h"

namespace {

struct avx512 {
  using reg = __m512d;
  using mask = __mmask8;
  static constexpr int width = 8;
  // Lanes below the count of remaining samples (1 to 8); masked lanes are neither read nor written
  // (a masked load does not touch the memory of its masked lanes, and reads them as +0.0).
  using tail_mask = __mmask8;

  static LANE_INLINE reg set1(double x) { return _mm512_set1_pd(x); }
  static LANE_INLINE reg loadu(const double* p) { return _mm512_loadu_pd(p); }
  static LANE_INLINE void storeu(double* p, reg v) { _mm512_storeu_pd(p, v); }
  static LANE_INLINE tail_mask make_tail(std::ptrdiff_t remaining) {
    return static_cast<__mmask8>((1u << remaining) - 1u);
  }
  static LANE_INLINE reg load_tail(const double* p, tail_mask m) {
    return _mm512_maskz_loadu_pd(m, p);
  }
  static LANE_INLINE void store_tail(double* p, reg v, tail_mask m) {
    _mm512_mask_storeu_pd(p, m, v);
  }
  static LANE_INLINE reg add(reg a, reg b) { return _mm512_add_pd(a, b); }
  static LANE_INLINE reg sub(reg a, reg b) { return _mm512_sub_pd(a, b); }
  static LANE_INLINE reg mul(reg a, reg b) { return _mm512_mul_pd(a, b); }
  static LANE_INLINE reg div(reg a, reg b) { return _mm512_div_pd(a, b); }
  static LANE_INLINE reg min(reg a, reg b) { return _mm512_min_pd(a, b); }
  static LANE_INLINE reg max(reg a, reg b) { return _mm512_max_pd(a, b); }
  static LANE_INLINE mask mask_or(mask a, mask b) { return static_cast<mask>(a | b); }
  static LANE_INLINE reg select(mask m, reg a, reg b) { return _mm512_mask_blend_pd(m, b, a); }
  static LANE_INLINE mask cmp_nge(reg a, reg b) { return _mm512_cmp_pd_mask(a, b, _CMP_NGE_UQ); }
  static LANE_INLINE mask cmp_gt(reg a, reg b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
  static LANE_INLINE mask cmp_gt_nonnegative(reg a, reg b) { return cmp_gt(a, b); }
  static LANE_INLINE mask cmp_ge(reg a, reg b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
  // Rounding toward zero is exact for every double; infinities and NaN pass through, and no
  // exception is reported for a quiet NaN.
  static LANE_INLINE reg trunc(reg x) {
    return _mm512_roundscale_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  }
};

}  // namespace

LANE_KERNEL_RENDERERS(avx512_lanes, avx512)
