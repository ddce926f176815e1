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

#include "reference.h"
#include "shaper.h"

namespace {

#define LANES_INLINE static inline __attribute__((always_inline))

using reg = __m512d;
using mask = __mmask8;
constexpr std::ptrdiff_t kWidth = 8;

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

// fold_phase: the fraction f - trunc(f) (exact) plus the addend, so a negative phase gives
// (f - trunc(f)) + 1.0 and 1.0 stays 1.0. Both zeros come back as +0.0 (which changes a sample
// only where lo is -0.0; such blocks go to the AVX2 renderers), NaN and infinities as NaN.
LANES_INLINE reg fold(reg f) {
  const reg fraction =
      _mm512_sub_pd(f, _mm512_roundscale_pd(f, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
  const reg addend = _mm512_fixupimm_pd(_mm512_setzero_pd(), f, _mm512_set1_epi64(kFoldAddend), 0);
  return _mm512_add_pd(fraction, addend);
}

// clamp_point1 as max(min(1, v), 0) (x86 minimum and maximum give their second operand when
// unordered): NaN gives 0; -0.0 gives +0.0, which changes no sample, since a zero Point 1 or
// Point 2 enters only comparisons with a folded phase, f - p2 for f > 0 and 1.0 - p2.
LANES_INLINE reg clamp_point1(reg v, reg one, reg zero) {
  return _mm512_max_pd(_mm512_min_pd(one, v), zero);
}

// clamp_point2 against a Point 1 from clamp_point1 (in [0, 1], never NaN).
LANES_INLINE reg clamp_point2_to_clamped(reg v, reg p1, reg one) {
  return _mm512_max_pd(_mm512_min_pd(one, v), p1);
}

// clamp_point2 against any Point 1 (a stored one may be NaN or lie above 1).
LANES_INLINE reg clamp_point2(reg v, reg p1, reg one) {
  return _mm512_mask_min_pd(p1, _mm512_cmp_pd_mask(v, p1, _CMP_GE_OQ), v, one);
}

// What stays the same over a block.
struct block_constants {
  reg one, zero, hi, lo, range;
  reg carried_phase;        // folded input_value, where the phase is not driven
  reg p1, p2, fall_length;  // stored breakpoints, where not driven
};

// A vector's inputs taken: the folded phase and the breakpoints, clamped where driven.
struct taken {
  reg f, p1, p2;
};

template <bool PhaseDriven, bool Point1Driven, bool Point2Driven>
LANES_INLINE taken take(const block_constants& c, reg phase, reg point1, reg point2) {
  taken in{PhaseDriven ? fold(phase) : c.carried_phase, c.p1, c.p2};
  if constexpr (Point1Driven) {
    in.p1 = clamp_point1(point1, c.one, c.zero);
  }
  if constexpr (Point2Driven) {
    in.p2 = Point1Driven ? clamp_point2_to_clamped(point2, in.p1, c.one)
                         : clamp_point2(point2, in.p1, c.one);
  }
  return in;
}

// shape_sample on a vector; `inside` marks the lanes inside the block (all of them unless Whole
// is false, in a block shorter than a vector).
template <bool Point2Driven, bool Whole>
LANES_INLINE reg shape(const block_constants& c, const taken& in, mask inside) {
  const reg f = in.f;
  const reg p1 = in.p1;
  const reg p2 = in.p2;
  // not_rise: f >= p1 (false for NaN); fall: f > p2 among those; the rest hold.
  const mask not_rise = Whole ? _mm512_cmp_pd_mask(f, p1, _CMP_GE_OQ)
                              : _mm512_mask_cmp_pd_mask(inside, f, p1, _CMP_GE_OQ);
  const mask fall = _mm512_mask_cmp_pd_mask(not_rise, f, p2, _CMP_GT_OQ);
  // fall is within not_rise, so the two differ exactly in the hold lanes.
  const mask sloped =
      Whole ? _kxnor_mask8(not_rise, fall) : _kandn_mask8(_kxor_mask8(not_rise, fall), inside);
  const reg num = _mm512_mask_sub_pd(f, fall, f, p2);
  reg den;
  if constexpr (Point2Driven) {
    den = _mm512_mask_sub_pd(p1, fall, c.one, p2);
  } else {
    den = _mm512_mask_blend_pd(fall, p1, c.fall_length);
  }
  const reg q = _mm512_maskz_div_pd(sloped, num, den);
  const reg t = _mm512_mask_sub_pd(q, fall, c.one, q);
  const reg scaled = _mm512_maskz_mul_pd(sloped, t, c.range);
  return _mm512_mask_add_pd(c.hi, sloped, scaled, c.lo);
}

template <bool PhaseDriven, bool Point1Driven, bool Point2Driven>
LANES_INLINE void render_pattern(const block_constants& c, const double* phase_in,
                                 const double* point1_in, const double* point2_in, double* out,
                                 std::ptrdiff_t n) {
  const auto take_at = [&](std::ptrdiff_t i, mask m) __attribute__((always_inline)) {
    reg phase = c.one, point1 = c.one, point2 = c.one;
    if constexpr (PhaseDriven) {
      phase = _mm512_maskz_loadu_pd(m, phase_in + i);
    }
    if constexpr (Point1Driven) {
      point1 = _mm512_maskz_loadu_pd(m, point1_in + i);
    }
    if constexpr (Point2Driven) {
      point2 = _mm512_maskz_loadu_pd(m, point2_in + i);
    }
    return take<PhaseDriven, Point1Driven, Point2Driven>(c, phase, point1, point2);
  };
  if (n <= kWidth) {
    const mask inside = static_cast<mask>((1u << n) - 1u);
    _mm512_mask_storeu_pd(out, inside, shape<Point2Driven, false>(c, take_at(0, inside), inside));
    return;
  }
  // Whole vectors from 0, and the block's last vector at n - 8, which may overlap the one before
  // it (written twice with the same values). Its inputs are taken before anything is stored, so
  // an output that is also an input cannot feed it. Each step takes the next vector's inputs
  // before it shapes this one's.
  const std::ptrdiff_t last = n - kWidth;
  const taken last_in = take_at(last, 0xFF);
  taken in = take_at(0, 0xFF);
  std::ptrdiff_t i = 0;
  for (; i + kWidth < last; i += kWidth) {
    const taken next = take_at(i + kWidth, 0xFF);
    _mm512_storeu_pd(out + i, shape<Point2Driven, true>(c, in, 0xFF));
    in = next;
  }
  _mm512_storeu_pd(out + i, shape<Point2Driven, true>(c, in, 0xFF));
  _mm512_storeu_pd(out + last, shape<Point2Driven, true>(c, last_in, 0xFF));
}

// Every sample of a block with a carried phase and stored breakpoints is the same.
LANES_INLINE void render_constant(const block_constants& c, double* out, std::ptrdiff_t n) {
  if (n <= kWidth) {
    const mask inside = static_cast<mask>((1u << n) - 1u);
    _mm512_mask_storeu_pd(
        out, inside,
        shape<false, false>(c, take<false, false, false>(c, c.one, c.one, c.one), inside));
    return;
  }
  const reg value = shape<false, true>(c, take<false, false, false>(c, c.one, c.one, c.one), 0xFF);
  for (std::ptrdiff_t i = 0; i < n - kWidth; i += kWidth) {
    _mm512_storeu_pd(out + i, value);
  }
  _mm512_storeu_pd(out + n - kWidth, value);
}

LANES_INLINE block_constants constants(double input_value, double point1, double point2, double hi,
                                       double lo, bool phase_driven) {
  block_constants c;
  c.one = _mm512_set1_pd(1.0);
  c.zero = _mm512_setzero_pd();
  c.hi = _mm512_set1_pd(hi);
  c.lo = _mm512_set1_pd(lo);
  c.range = _mm512_sub_pd(c.hi, c.lo);
  c.carried_phase = phase_driven ? c.one : fold(_mm512_set1_pd(input_value));
  c.p1 = _mm512_set1_pd(point1);
  c.p2 = _mm512_set1_pd(point2);
  c.fall_length = _mm512_sub_pd(c.one, c.p2);
  return c;
}

}  // namespace

namespace avx2_lanes {
block_render_function render_fixed;
block_render_function render_mixed;
block_render_function render_signal;
}  // namespace avx2_lanes

namespace {

// A folded zero phase keeps its sign only in the AVX2 renderers: a rising sample of it is
// (+-0 / p1) * range + lo, whose sign shows through a lo of -0.0 alone.
LANES_INLINE bool negative_zero(double x) {
  return __builtin_bit_cast(uint64_t, x) == 0x8000000000000000ULL;
}

// That block, from the block's copy of the record.
__attribute__((noinline)) void render_narrower(block_renderer narrower, const shaper_state copy,
                                               const double* phase_in, const double* point1_in,
                                               const double* point2_in, double* out,
                                               int32_t frames) {
  narrower(&copy, phase_in, point1_in, point2_in, out, frames);
}

}  // namespace

namespace avx512_lanes {

void render_fixed(const shaper_state* state, const double* phase_in, const double* point1_in,
                  const double* point2_in, double* out, int32_t frames) {
  if (frames <= 0) {
    return;
  }
  const double input_value = state->input_value;
  const double point1 = state->point1;
  const double point2 = state->point2;
  const double hi = state->hi;
  const double lo = state->lo;
  const int32_t input_connected = state->input_connected;
  if (negative_zero(lo)) {
    render_narrower(avx2_lanes::render_fixed,
                    shaper_state{input_value, point1, point2, hi, lo, input_connected, 0, 0},
                    phase_in, point1_in, point2_in, out, frames);
    return;
  }
  const bool phase_driven = input_connected != 0;
  const block_constants c = constants(input_value, point1, point2, hi, lo, phase_driven);
  if (phase_driven) {
    render_pattern<true, false, false>(c, phase_in, nullptr, nullptr, out, frames);
  } else {
    render_constant(c, out, frames);
  }
}

void render_mixed(const shaper_state* state, const double* phase_in, const double* point1_in,
                  const double* point2_in, double* out, int32_t frames) {
  if (frames <= 0) {
    return;
  }
  const double input_value = state->input_value;
  const double point1 = state->point1;
  const double point2 = state->point2;
  const double hi = state->hi;
  const double lo = state->lo;
  const int32_t input_connected = state->input_connected;
  const int32_t point1_connected = state->point1_connected;
  const int32_t point2_connected = state->point2_connected;
  const bool phase_driven = input_connected != 0;
  const bool point1_driven = point1_connected != 0;
  const bool point2_driven = point2_connected != 0;
  // Both points or neither (never selected for this renderer) go to the reference.
  if (point1_driven == point2_driven || negative_zero(lo)) {
    render_narrower(point1_driven == point2_driven ? reference_mixed : avx2_lanes::render_mixed,
                    shaper_state{input_value, point1, point2, hi, lo, input_connected,
                                 point1_connected, point2_connected},
                    phase_in, point1_in, point2_in, out, frames);
    return;
  }
  const block_constants c = constants(input_value, point1, point2, hi, lo, phase_driven);
  if (point1_driven) {
    if (phase_driven) {
      render_pattern<true, true, false>(c, phase_in, point1_in, nullptr, out, frames);
    } else {
      render_pattern<false, true, false>(c, nullptr, point1_in, nullptr, out, frames);
    }
  } else if (phase_driven) {
    render_pattern<true, false, true>(c, phase_in, nullptr, point2_in, out, frames);
  } else {
    render_pattern<false, false, true>(c, nullptr, nullptr, point2_in, out, frames);
  }
}

void render_signal(const shaper_state* state, const double* phase_in, const double* point1_in,
                   const double* point2_in, double* out, int32_t frames) {
  if (frames <= 0) {
    return;
  }
  // The stored breakpoints are not read.
  const double input_value = state->input_value;
  const double hi = state->hi;
  const double lo = state->lo;
  const int32_t input_connected = state->input_connected;
  if (negative_zero(lo)) {
    render_narrower(avx2_lanes::render_signal,
                    shaper_state{input_value, 0.0, 0.0, hi, lo, input_connected, 1, 1}, phase_in,
                    point1_in, point2_in, out, frames);
    return;
  }
  const bool phase_driven = input_connected != 0;
  const block_constants c = constants(input_value, 1.0, 1.0, hi, lo, phase_driven);
  if (phase_driven) {
    render_pattern<true, true, true>(c, phase_in, point1_in, point2_in, out, frames);
  } else {
    render_pattern<false, true, true>(c, nullptr, point1_in, point2_in, out, frames);
  }
}

}  // namespace avx512_lanes
