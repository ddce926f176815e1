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
// GCC's AVX-512 intrinsics fill unused operands with a deliberately undefined vector, which its
// own uninitialised-value warnings then report: this unit alone turns those two off.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "lane_kernel.h"
#include "one_frame.h"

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
  static LANE_INLINE reg min_or_second(reg a, reg b) { return _mm512_min_pd(a, b); }
  static LANE_INLINE reg max_or_second(reg a, reg b) { return _mm512_max_pd(a, b); }
  static LANE_INLINE reg select(mask m, reg a, reg b) { return _mm512_mask_blend_pd(m, b, a); }
  static LANE_INLINE mask greater_equal_ordered(reg a, reg b) {
    return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ);
  }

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

  // Blocks of 1 to 8 frames: render_small<K> (below) renders them as one vector, branch-free.
  static constexpr uint32_t small_block_frames = 8;
  template <renderer_kind K>
  static LANE_INLINE void render_small(const shaper_state* record, const double* phase_in,
                                       const double* point1_in, const double* point2_in,
                                       double* out, int32_t frames);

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

// What fold's result needs for a zero phase: the phase itself, so that -0.0 stays -0.0 as in
// fold_phase; every other class keeps the result.
constexpr long long kZeroKeepsItsSign = fixup_table(0, 0, 1, 0, 0, 0, 0, 0);

// fold_phase exactly, -0.0 included: no block needs handing over for a lo of -0.0.
LANE_INLINE __m512d fold_keeping_zero(__m512d f) {
  return _mm512_fixupimm_pd(avx512::fold(f), f, _mm512_set1_epi64(kZeroKeepsItsSign), 0);
}

// A block of 1 to 8 frames in one vector, read and written with plain moves (masked loads of
// memory not yet in the first-level cache are slower, see docs/benchmark.md): one frame in
// lane 0; 2 to 4 frames as two pairs, at 0 and at n - 2, in lanes 0-3; 5 to 8 frames as two
// quadruples, at 0 and at n - 4. Overlapping lanes hold the same sample twice, so a lane
// computes exactly what the reference computes for its sample, and the overlap is stored twice
// with the same value. Lanes 4-7 of a shorter block read +0.0 and lie outside `inside`.
struct small_block {
  int32_t frames;
  __mmask8 inside;
};

LANE_INLINE small_block small_block_of(int32_t frames) {
  return {frames, static_cast<__mmask8>(frames > 4 ? 0xFF : frames > 1 ? 0x0F : 0x01)};
}

LANE_INLINE __m512d load_small(const double* p, small_block b) {
  if (b.frames > 4) {
    return _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_loadu_pd(p)),
                              _mm256_loadu_pd(p + b.frames - 4), 1);
  }
  if (b.frames > 1) {
    return _mm512_zextpd256_pd512(_mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p)),
                                                       _mm_loadu_pd(p + b.frames - 2), 1));
  }
  return _mm512_zextpd128_pd512(_mm_load_sd(p));
}

LANE_INLINE void store_small(double* p, __m512d v, small_block b) {
  if (b.frames > 4) {
    _mm256_storeu_pd(p, _mm512_castpd512_pd256(v));
    _mm256_storeu_pd(p + b.frames - 4, _mm512_extractf64x4_pd(v, 1));
    return;
  }
  const __m256d low = _mm512_castpd512_pd256(v);
  if (b.frames > 1) {
    _mm_storeu_pd(p, _mm256_castpd256_pd128(low));
    _mm_storeu_pd(p + b.frames - 2, _mm256_extractf128_pd(low, 1));
    return;
  }
  _mm_store_sd(p, _mm256_castpd256_pd128(low));
}

// One vector for the whole block (see small_block): every operation that could raise a flag
// runs only in the lanes `inside`, on the operands the reference uses for their samples, or on
// +0.0. The connection counts choose masks and merge sources, not code.
template <renderer_kind K>
LANE_INLINE void avx512::render_small(const shaper_state* record, const double* phase_in,
                                      const double* point1_in, const double* point2_in, double* out,
                                      int32_t frames) {
  // A single frame in the AVX2 unit's one scalar lane: fewer instructions than the vector's
  // set-up, and one copy of them in the module.
  if (frames == 1) {
    avx2_lanes::one_frame_renderer<K>()(record, phase_in, point1_in, point2_in, out, frames);
    return;
  }
  const small_block block = small_block_of(frames);
  const tail_mask inside = block.inside;
  const double input_value = record->input_value;
  constexpr bool reads_points = K != renderer_kind::signal;
  const double point1 = reads_points ? record->point1 : 0.0;
  const double point2 = reads_points ? record->point2 : 0.0;
  const reg hi = set1(record->hi);
  const reg lo = set1(record->lo);
  const bool phase_driven = record->input_connected != 0;
  const reg one = set1(1.0);
  const reg range = sub(hi, lo);
  // A carried phase fills every lane: the reference folds it at every sample.
  const reg phase = phase_driven ? load_small(phase_in, block) : set1(input_value);
  const reg f = fold_keeping_zero(phase);
  // The fall length, 1.0 - p2, is taken in the falling lanes (a stored Point 2 gives the bits
  // the reference takes once).
  const auto shape_and_store = [&](reg p1, reg p2) __attribute__((always_inline)) {
    store_small(out, finish<true, false>(started{f, p1, p2, one}, hi, lo, range, inside), block);
  };
  const auto driven_point1 = [&]() __attribute__((always_inline)) {
    return lane_kernel::clamp_point1<avx512>(load_small(point1_in, block));
  };
  if constexpr (K == renderer_kind::signal) {
    const reg p1 = driven_point1();
    shape_and_store(p1,
                    lane_kernel::clamp_point2_to_clamped<avx512>(load_small(point2_in, block), p1));
  } else if constexpr (K == renderer_kind::mixed) {
    // The pattern by direct branches, as in the long blocks; the unchosen two (both points
    // driven, or neither) as the reference renders them.
    const bool point1_driven = record->point1_connected != 0;
    const bool point2_driven = record->point2_connected != 0;
    const reg p1 = point1_driven ? driven_point1() : set1(point1);
    if (point2_driven) {
      const reg v2 = load_small(point2_in, block);
      shape_and_store(p1, point1_driven ? lane_kernel::clamp_point2_to_clamped<avx512>(v2, p1)
                                        : lane_kernel::clamp_point2<avx512>(v2, p1));
    } else {
      shape_and_store(p1, set1(point2));
    }
  } else {
    shape_and_store(set1(point1), set1(point2));
  }
}

}  // namespace

LANE_KERNEL_RENDERERS(avx512_lanes, avx512, avx512)
