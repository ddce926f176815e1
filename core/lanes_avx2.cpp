// The production renderers on four AVX2 lanes. This unit is compiled with -mavx2 (never with
// -mfma, so nothing can be fused) and is only entered when AVX2 is supported; it calls no
// inline function shared with other units, so none of its AVX code can stand in for theirs.
#include <immintrin.h>

#include "lane_kernel.h"
#include "one_frame.h"
#include "one_lane.h"

namespace {

struct avx2 {
  using reg = __m256d;
  using mask = __m256d;
  static constexpr int width = 4;
  // Blocks of 1 to 8 frames in one or two vectors, with none of the long loop's set-up.
  static constexpr uint32_t small_block_frames = 8;
  // A block of one vector or less: its 1 to 4 samples are read and written with 256-, 128- and
  // 64-bit moves, and the lanes past its end read as +0.0. Plain moves, since a masked store
  // is microcoded on some processors (docs/benchmark.md, "Choices in the code").
  using tail_mask = std::ptrdiff_t;

  static LANE_INLINE reg set1(double x) { return _mm256_set1_pd(x); }
  static LANE_INLINE reg loadu(const double* p) { return _mm256_loadu_pd(p); }
  static LANE_INLINE void storeu(double* p, reg v) { _mm256_storeu_pd(p, v); }
  static LANE_INLINE tail_mask make_tail(std::ptrdiff_t remaining) { return remaining; }
  static LANE_INLINE reg load_tail(const double* p, tail_mask n) {
    if (n == 4) {
      return loadu(p);
    }
    if (n == 1) {
      return _mm256_zextpd128_pd256(_mm_load_sd(p));
    }
    const reg low = _mm256_zextpd128_pd256(_mm_loadu_pd(p));
    return n == 2 ? low : _mm256_insertf128_pd(low, _mm_load_sd(p + 2), 1);
  }
  static LANE_INLINE void store_tail(double* p, reg v, tail_mask n) {
    if (n == 4) {
      storeu(p, v);
      return;
    }
    const __m128d low = _mm256_castpd256_pd128(v);
    if (n == 1) {
      _mm_store_sd(p, low);
      return;
    }
    _mm_storeu_pd(p, low);
    if (n == 3) {
      _mm_store_sd(p + 2, _mm256_extractf128_pd(v, 1));
    }
  }
  static LANE_INLINE reg add(reg a, reg b) { return _mm256_add_pd(a, b); }
  static LANE_INLINE reg sub(reg a, reg b) { return _mm256_sub_pd(a, b); }
  static LANE_INLINE reg mul(reg a, reg b) { return _mm256_mul_pd(a, b); }
  static LANE_INLINE reg div(reg a, reg b) { return _mm256_div_pd(a, b); }
  static LANE_INLINE reg min_or_second(reg a, reg b) { return _mm256_min_pd(a, b); }
  static LANE_INLINE reg max_or_second(reg a, reg b) { return _mm256_max_pd(a, b); }
  static LANE_INLINE mask mask_or(mask a, mask b) { return _mm256_or_pd(a, b); }
  // vblendvpd written out: given the intrinsic, GCC 12 recomputes the sign of a mask with an
  // extra vpcmpgtq before blending, though a comparison mask is already all ones or all zeros.
  // That instruction sat on the longest dependency chain of the loop.
  static LANE_INLINE reg select(mask m, reg a, reg b) {
    reg r;
    __asm__("vblendvpd %3, %2, %1, %0" : "=x"(r) : "x"(b), "x"(a), "x"(m));
    return r;
  }
  static LANE_INLINE mask less_or_unordered(reg a, reg b) {
    return _mm256_cmp_pd(a, b, _CMP_NGE_UQ);
  }
  static LANE_INLINE mask greater_ordered(reg a, reg b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
  static LANE_INLINE mask greater_equal_ordered(reg a, reg b) {
    return _mm256_cmp_pd(a, b, _CMP_GE_OQ);
  }
  // The bit patterns compared as signed integers: an integer comparison runs on any of the
  // four vector pipes of some processors (AMD's Zen 3), a floating-point one on two, which the
  // additions and subtractions also need. Written out, so that a constant compared here shares
  // its register with the same constant used in arithmetic (given the intrinsic, GCC 12 keeps
  // an integer copy of it, one register more in loops that have none to spare).
  static LANE_INLINE mask greater_given_nonnegative(reg a, reg b) {
    mask r;
    __asm__("vpcmpgtq %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
    return r;
  }
  // Rounding toward zero is exact for every double; infinities and NaN pass through.
  static LANE_INLINE reg round_toward_zero(reg x) {
    return _mm256_round_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  }
};

using avx2_lanes_type = lane_kernel::select_lanes<avx2>;

// The AVX2 row: a single frame in one scalar lane (none of a 4-lane vector's size class,
// broadcasts and register saves, whose cost docs/benchmark.md gives), 2 to 8 frames by the
// kernel's one- and two-vector paths.
struct avx2_row : avx2_lanes_type {
  template <renderer_kind K>
  static LANE_INLINE void render_small(const shaper_state* record, const double* phase_in,
                                       const double* point1_in, const double* point2_in,
                                       double* out, int32_t frames) {
    if (frames == 1) {
      avx2_lanes::one_frame_renderer<K>()(record, phase_in, point1_in, point2_in, out, frames);
      return;
    }
    lane_kernel::render<avx2_lanes_type, K, lane_kernel::block_span::small>(
        record, phase_in, point1_in, point2_in, out, frames);
  }
};

}  // namespace

LANE_KERNEL_RENDERERS(avx2_lanes, avx2_row, avx2)

// Blocks of exactly one frame, in one scalar lane (core/one_lane.h); the AVX-512 row's single
// frames come here too. Out of line, so that the small-block forms jump to them rather than
// hold copies.
namespace avx2_lanes {
__attribute__((noinline)) void one_fixed(const shaper_state* state, const double* phase_in,
                                         const double* point1_in, const double* point2_in,
                                         double* out, int32_t) {
  render_one_frame<renderer_kind::fixed>(state, phase_in, point1_in, point2_in, out);
}
__attribute__((noinline)) void one_mixed(const shaper_state* state, const double* phase_in,
                                         const double* point1_in, const double* point2_in,
                                         double* out, int32_t) {
  render_one_frame<renderer_kind::mixed>(state, phase_in, point1_in, point2_in, out);
}
__attribute__((noinline)) void one_signal(const shaper_state* state, const double* phase_in,
                                          const double* point1_in, const double* point2_in,
                                          double* out, int32_t) {
  render_one_frame<renderer_kind::signal>(state, phase_in, point1_in, point2_in, out);
}
}  // namespace avx2_lanes
