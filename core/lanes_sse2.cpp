// The production renderers on two SSE2 lanes, the x86-64 baseline.
#include <emmintrin.h>

#include "lane_kernel.h"

namespace {

struct sse2 {
  using reg = __m128d;
  using mask = __m128d;
  static constexpr int width = 2;
  // No small-block form of its own (the row is never chosen): short blocks take the kernel's
  // paths after its set-up.
  static constexpr uint32_t small_block_frames = 0;
  // A block of one vector or less: one sample (the low lane) or two.
  using tail_mask = std::ptrdiff_t;

  static LANE_INLINE reg set1(double x) { return _mm_set1_pd(x); }
  static LANE_INLINE reg loadu(const double* p) { return _mm_loadu_pd(p); }
  static LANE_INLINE void storeu(double* p, reg v) { _mm_storeu_pd(p, v); }
  static LANE_INLINE tail_mask make_tail(std::ptrdiff_t remaining) { return remaining; }
  static LANE_INLINE reg load_tail(const double* p, tail_mask n) {
    return n == 2 ? loadu(p) : _mm_load_sd(p);
  }
  static LANE_INLINE void store_tail(double* p, reg v, tail_mask n) {
    if (n == 2) {
      storeu(p, v);
    } else {
      _mm_store_sd(p, v);
    }
  }
  static LANE_INLINE reg add(reg a, reg b) { return _mm_add_pd(a, b); }
  static LANE_INLINE reg sub(reg a, reg b) { return _mm_sub_pd(a, b); }
  static LANE_INLINE reg mul(reg a, reg b) { return _mm_mul_pd(a, b); }
  static LANE_INLINE reg div(reg a, reg b) { return _mm_div_pd(a, b); }
  static LANE_INLINE reg min(reg a, reg b) { return _mm_min_pd(a, b); }
  static LANE_INLINE reg max(reg a, reg b) { return _mm_max_pd(a, b); }
  static LANE_INLINE mask mask_or(mask a, mask b) { return _mm_or_pd(a, b); }
  static LANE_INLINE reg select(mask m, reg a, reg b) {
    return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b));
  }
  // SSE2 has only signalling order comparisons: they raise invalid for a NaN operand. Every
  // operand compared here is also compared by the scalar code on the same sample, except a
  // stored Point 2 in a rising lane, which harmless_stored_point2 never leaves NaN.
  static LANE_INLINE mask cmp_nge(reg a, reg b) { return _mm_cmpnge_pd(a, b); }
  static LANE_INLINE mask cmp_gt(reg a, reg b) { return _mm_cmpgt_pd(a, b); }
  static LANE_INLINE mask cmp_gt_nonnegative(reg a, reg b) { return cmp_gt(a, b); }
  static LANE_INLINE mask cmp_ge(reg a, reg b) { return _mm_cmpge_pd(a, b); }

  // SSE2 has no rounding instruction and no 64-bit truncating conversion. Below 2^52, adding
  // and subtracting 2^52 leaves |x| rounded to an integer (exactly, in any rounding mode,
  // since the sum lies in [2^52, 2^53) where the spacing is 1); one subtraction of 1 where that
  // went up gives the floor of |x|, and the sign of x goes back on. At or above 2^52, and for
  // infinities and NaN (where the comparison is false), x is its own integer part.
  static LANE_INLINE reg trunc(reg x) {
    const reg sign = _mm_set1_pd(-0.0);
    const reg whole = _mm_set1_pd(kWholeNumberMagnitude);
    const reg magnitude = _mm_andnot_pd(sign, x);
    reg r = _mm_sub_pd(_mm_add_pd(magnitude, whole), whole);
    r = _mm_sub_pd(r, _mm_and_pd(_mm_cmpgt_pd(r, magnitude), _mm_set1_pd(1.0)));
    r = _mm_or_pd(r, _mm_and_pd(sign, x));
    return select(_mm_cmplt_pd(magnitude, whole), r, x);
  }
};

}  // namespace

LANE_KERNEL_RENDERERS(sse2_lanes, lane_kernel::select_lanes<sse2>, sse2)
