// The block renderers written once over a lane unit. Each translation unit that includes this
// defines its own lane type (in an unnamed namespace, so every instantiation stays local to the
// unit and its instruction set) and instantiates the renderers with it.
//
// The kernel holds what every width shares: the fields copied once, the connection pattern
// picked once, the clamps, the pipelined loop over whole vectors, the tail and the fallbacks.
// The lane type supplies what differs per instruction set: the fold, the shape step (selects or
// masks), the tail loads and stores, and which blocks it hands over and to whom.
//
// A lane type V provides: reg, tail_mask, width, set1, loadu, storeu, make_tail, load_tail,
// store_tail (for 1 to width samples; lanes past the end neither read nor written), sub, and
// these operations, named by what they guarantee rather than by an instruction:
//   min_or_second(a, b)          a < b ? a : b, so b when either is NaN;
//   max_or_second(a, b)          a > b ? a : b, so b when either is NaN;
//   select(m, a, b)              m ? a : b;
//   greater_equal_ordered(a, b)  a >= b, false when unordered (quiet where the instruction set
//                                has quiet comparisons);
//   fold(f)                      as fold_phase;
//   started, start<Point2Driven, Point2Nonnegative>(f, p1, p2, stored_fall_length) and
//   finish<Point2Driven, Whole>(s, hi, lo, range, inside)
//                                as shape_sample_prepared in two halves (Whole is false only
//                                for a block shorter than a vector, whose lanes are `inside`);
//   undriven_point2(p2)          an undriven Point 2 and its fall length as the lanes use them;
//   hands_over<K>(hi, lo)        whether the block goes to fallback<K> (a block_render_function);
//   small_block_frames           the most frames taken as a small block, before the long loop's
//                                set-up (0: none), and, optionally, render_small<K>, the lane
//                                type's own form for them (else the kernel's short paths).
//
// Every lane performs exactly the IEEE double operations of the scalar kernel in shaper.h, in
// the same order, and raises no floating-point exception that the scalar code would not.
//
// Nothing here calls a non-template inline function: the lane type supplies every operation,
// so no inline function compiled for one instruction set can be picked by the linker for
// another. The only calls are to the out-of-line fallbacks, once per block, before any sample.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "dispatch.h"
#include "reference.h"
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
  const reg a = V::sub(f, V::round_toward_zero(f));  // f - truncate_phase(f)
  const reg below = V::add(a, one);                  // (f - truncate_phase(f)) + 1.0
  // Above 1 or not, then below 0 (or NaN): the second select waits only for the addition.
  // (A NaN phase takes the second select's first operand, so the first may compare it either
  // way.)
  const reg high = V::select(V::greater_given_nonnegative(f, one), a, f);
  return V::select(V::less_or_unordered(f, zero), below, high);
}

// As clamp_point1: v >= 0 ? (v < 1 ? v : 1) : 0, as the pair max_or_second(min_or_second(1, v),
// 0) (each gives its second operand when the comparison fails or is unordered). The same value for
// every v, NaN (min gives NaN, max gives 0) included, except that -0.0 comes out as +0.0, which
// changes no sample: a Point 1 of either zero rises only for a NaN phase (NaN either way) and
// bounds Point 2 to the same comparisons, and a Point 2 of either zero enters a sample only in f -
// p2 for f > 0 and in 1.0 - p2, which do not see the sign of a zero.
template <class V>
LANE_INLINE typename V::reg clamp_point1(typename V::reg v) {
  return V::max_or_second(V::min_or_second(V::set1(1.0), v), V::set1(0.0));
}

// As clamp_point2: v >= p1 ? (v < 1 ? v : 1) : p1, for any Point 1 (a stored one may lie
// above 1 or be NaN).
template <class V>
LANE_INLINE typename V::reg clamp_point2(typename V::reg v, typename V::reg p1) {
  return V::select(V::greater_equal_ordered(v, p1), V::min_or_second(v, V::set1(1.0)), p1);
}

// The same against a Point 1 that clamp_point1 gave (in [0, 1], never NaN), as the pair
// max_or_second(min_or_second(1, v), p1): NaN and everything below p1 give p1, and a value at or
// above p1 gives min(1, v), which is at least p1; where the two are equal only the sign of a zero
// can differ, which changes no sample (see clamp_point1).
template <class V>
LANE_INLINE typename V::reg clamp_point2_to_clamped(typename V::reg v, typename V::reg p1) {
  return V::max_or_second(V::min_or_second(V::set1(1.0), v), p1);
}

// As shape_sample_prepared, with one division, in two halves: the division and what it needs
// (started), then what follows it (finished). A loop can start the next vector before it
// finishes this one, so that the operations waiting for a division enter the processor's
// scheduler closer to when the quotient arrives. A hold lane (neither rise nor fall) discards
// everything but hi; the caller guarantees that its fall length is harmless there (see below).
template <class V>
struct started {
  typename V::reg q;
  typename V::mask rise;
  typename V::mask sloped;
};

// Point2Nonnegative: every lane's Point 2 is +0.0 or a positive number (never -0.0 or NaN), so
// that f > p2 may be tested on the bit patterns: it is then exact wherever f is not NaN, and a
// NaN phase rises, which makes its fall test irrelevant.
template <class V, bool Point2Nonnegative = false>
LANE_INLINE started<V> start_shape(typename V::reg f, typename V::reg p1, typename V::reg p2,
                                   typename V::reg fall_length) {
  using reg = typename V::reg;
  using mask = typename V::mask;
  const mask rise = V::less_or_unordered(f, p1);
  const mask fall =
      Point2Nonnegative ? V::greater_given_nonnegative(f, p2) : V::greater_ordered(f, p2);
  const mask sloped = V::mask_or(rise, fall);
  const reg num = V::select(rise, f, V::sub(f, p2));
  const reg den = V::select(rise, p1, fall_length);
  return {V::div(num, den), rise, sloped};
}

template <class V>
LANE_INLINE typename V::reg finish_shape(const started<V>& s, typename V::reg hi,
                                         typename V::reg lo, typename V::reg range) {
  using reg = typename V::reg;
  const reg t = V::select(s.rise, s.q, V::sub(V::set1(1.0), s.q));
  return V::select(s.sloped, V::add(V::mul(t, range), lo), hi);
}

// The discarded lanes must raise nothing the reference would not: a hold lane's quotient stays
// finite while the fall length is at least 2^-53 and |hi|, |lo| are at most 2^960 (the bound is
// derived in docs/benchmark.md). The checks read bit patterns, so they raise nothing themselves.
inline constexpr uint64_t kSignBit = 0x8000000000000000ULL;
inline constexpr uint64_t kInfinityBits = 0x7FF0000000000000ULL;
inline constexpr uint64_t kOneBits = 0x3FF0000000000000ULL;
inline constexpr uint64_t kLevelLimitBits = 0x7BF0000000000000ULL;  // 2^960
inline constexpr double kSmallestFallLength = 0x1p-53;

// The fall length of a driven Point 2, 1.0 - p2, raised to 2^-53 where Point 2 is 1 or more
// (or NaN, which comes only with a NaN Point 1, where every lane rises). Every falling lane has
// p2 < f <= 1 and so a fall length of at least 2^-53 already, which the maximum leaves as it is.
// One maximum per vector, off the longest dependency chain (it waits only for Point 2).
template <class V>
LANE_INLINE typename V::reg driven_fall_length(typename V::reg p2) {
  return V::max_or_second(V::sub(V::set1(1.0), p2), V::set1(kSmallestFallLength));
}

template <class V>
LANE_INLINE bool harmless_level(double x) {
  const uint64_t magnitude = std::bit_cast<uint64_t>(x) & ~kSignBit;
  // A quiet NaN raises nothing in arithmetic; a signalling one raises invalid already in hi - lo,
  // which the scalar code computes as well.
  return magnitude <= kLevelLimitBits || magnitude > kInfinityBits;
}

// Whether hi and lo let a hold lane's discarded t * range + lo stay quiet. Checked once per
// block; a block with levels beyond 2^960 or infinite goes to the scalar code.
template <class V>
LANE_INLINE bool harmless_levels(double hi, double lo) {
  return harmless_level<V>(hi) && harmless_level<V>(lo);
}

// A stored Point 2 and its fall length as the lanes use them. Below 1 (not NaN) they are the
// stored value and 1.0 - p2, whose magnitude is at least 2^-53. At or above 1, or NaN, no
// folded phase (at most 1, or NaN, which rises) takes the fall: f > p2 is false in every lane,
// so replacing Point 2 and the fall length by 1.0 changes no kept result, keeps f > p2 false,
// and gives the discarded hold lanes a harmless quotient f - 1.0 in [-1, 0].
struct stored_point2 {
  double point2;
  double fall_length;
};

template <class V>
LANE_INLINE stored_point2 harmless_stored_point2(double p2) {
  const uint64_t bits = std::bit_cast<uint64_t>(p2);
  const bool nan = (bits & ~kSignBit) > kInfinityBits;
  const bool below_one = !nan && ((bits & kSignBit) != 0 || bits < kOneBits);
  if (below_one) {
    return {p2, 1.0 - p2};
  }
  return {1.0, 1.0};
}

// The lane unit of a select-based width, from its primitives P: reg, mask, the lane type's
// primitives, and add, mul, div, mask_or and
//   less_or_unordered(a, b)          !(a >= b): true when unordered;
//   greater_ordered(a, b)            a > b: false when unordered;
//   greater_given_nonnegative(a, b)  a > b where b is +0.0 or a positive number and a is not
//                                    NaN, raising nothing (any answer otherwise);
//   round_toward_zero(x)             x rounded toward zero, exactly, infinities and NaN passed
//                                    through; the sign of a zero result may differ from the
//                                    scalar's, which cannot change f - round_toward_zero(f) for
//                                    f != 0.
// Every lane computes both alternatives of each branch; a block whose discarded ones could
// raise goes to the reference.
template <class P>
struct select_lanes : P {
  using reg = typename P::reg;
  static constexpr uint32_t small_block_frames = P::small_block_frames;
  using started = lane_kernel::started<P>;

  static LANE_INLINE reg fold(reg f) { return lane_kernel::fold<P>(f); }

  template <bool Point2Driven, bool Point2Nonnegative>
  static LANE_INLINE started start(reg f, reg p1, reg p2, reg stored_fall_length) {
    if constexpr (Point2Driven) {
      return start_shape<P, Point2Nonnegative>(f, p1, p2, driven_fall_length<P>(p2));
    } else {
      return start_shape<P, Point2Nonnegative>(f, p1, p2, stored_fall_length);
    }
  }

  // Lanes past the end of a short block read +0.0, a phase and points that raise nothing: no
  // mask needed.
  template <bool Point2Driven, bool Whole>
  static LANE_INLINE reg finish(const started& s, reg hi, reg lo, reg range,
                                typename P::tail_mask) {
    return finish_shape<P>(s, hi, lo, range);
  }

  static LANE_INLINE stored_point2 undriven_point2(double p2) {
    return harmless_stored_point2<P>(p2);
  }

  template <renderer_kind K>
  static LANE_INLINE bool hands_over(double hi, double lo) {
    return !harmless_levels<P>(hi, lo);
  }

  template <renderer_kind K>
  static constexpr block_renderer fallback = K == renderer_kind::fixed   ? ::reference_fixed
                                             : K == renderer_kind::mixed ? ::reference_mixed
                                                                         : ::reference_signal;
};

// The fields of the record that a block uses, copied once at its start: a value changed by
// another thread during the block cannot reach it, and nothing after a store of the output
// (which may alias anything the compiler cannot see) reloads them.
struct block_fields {
  double input_value, point1, point2, hi, lo;
};

// One block for one pattern of connections. A driven phase is loaded and folded per sample; a
// carried one is the folded input value for the whole block, since folding an already folded
// phase gives it back unchanged. A driven point is clamped (Point 2 against this sample's
// Point 1); an undriven one is the stored value, unclamped. Inputs the pattern does not use are
// never touched, and every input of a vector is loaded before its output is stored. The caller
// has checked that the lanes take the block (hands_over) and that frames is positive.
//
// Span: what the caller guarantees about the frame count, so that only the paths it can take are
// built.
enum class block_span {
  any,
  small,         // at most V::small_block_frames, and at most two vectors
  beyond_small,  // more than V::small_block_frames
};

template <class V, bool PhaseDriven, bool Point1Driven, bool Point2Driven, block_span Span>
LANE_INLINE void render_pattern(const block_fields state, const double* phase_in,
                                const double* point1_in, const double* point2_in, double* out,
                                int32_t frames) {
  using reg = typename V::reg;
  using started = typename V::started;
  const std::ptrdiff_t n = frames;
  constexpr std::ptrdiff_t w = V::width;
  const reg one = V::set1(1.0);
  const reg hi = V::set1(state.hi);
  const reg lo = V::set1(state.lo);
  const reg range = V::sub(hi, lo);
  reg carried_phase = one;
  if constexpr (!PhaseDriven) {
    carried_phase = V::fold(V::set1(state.input_value));
  }
  reg stored_p1 = one;
  if constexpr (!Point1Driven) {
    stored_p1 = V::set1(state.point1);
  }
  reg stored_p2 = one;
  reg stored_fall_length = one;
  if constexpr (!Point2Driven) {
    const stored_point2 p2 = V::undriven_point2(state.point2);
    stored_p2 = V::set1(p2.point2);
    stored_fall_length = V::set1(p2.fall_length);
  }

  if constexpr (!PhaseDriven && !Point1Driven && !Point2Driven) {
    // Nothing varies within the block: every sample is the same, as is every flag it raises.
    const reg value = V::template finish<false, true>(
        V::template start<false, false>(carried_phase, stored_p1, stored_p2, stored_fall_length),
        hi, lo, range, V::make_tail(w));
    if (n < w) {
      V::store_tail(out, value, V::make_tail(n));
      return;
    }
    for (std::ptrdiff_t i = 0; i + w < n; i += w) {
      V::storeu(out + i, value);
    }
    V::storeu(out + n - w, value);
    return;
  }

  // A vector is taken in two steps: its phase (loaded and folded), then its breakpoints (loaded
  // and clamped) with its shape started. A pipeline can keep one vector between the two with a
  // single register.
  const auto fold_phase_of = [&](reg phase) __attribute__((always_inline)) {
    if constexpr (PhaseDriven) {
      return V::fold(phase);
    } else {
      return carried_phase;
    }
  };
  const auto start_with = [&](reg f, reg point1, reg point2) __attribute__((always_inline)) {
    reg p1 = stored_p1;
    if constexpr (Point1Driven) {
      p1 = clamp_point1<V>(point1);
    }
    reg p2 = stored_p2;
    if constexpr (Point2Driven) {
      p2 = Point1Driven ? clamp_point2_to_clamped<V>(point2, p1) : clamp_point2<V>(point2, p1);
    }
    // Point 2 clamped against a clamped Point 1 lies in [+0.0, 1].
    constexpr bool point2_nonnegative = Point1Driven && Point2Driven;
    return V::template start<Point2Driven, point2_nonnegative>(f, p1, p2, stored_fall_length);
  };
  const auto load_phase = [&](std::ptrdiff_t i) __attribute__((always_inline)) {
    reg phase = one;
    if constexpr (PhaseDriven) {
      phase = V::loadu(phase_in + i);
    }
    return phase;
  };
  const auto start_at = [&](reg f, std::ptrdiff_t i) __attribute__((always_inline)) {
    reg point1 = one, point2 = one;
    if constexpr (Point1Driven) {
      point1 = V::loadu(point1_in + i);
    }
    if constexpr (Point2Driven) {
      point2 = V::loadu(point2_in + i);
    }
    return start_with(f, point1, point2);
  };
  const auto finish = [&](const started& s) __attribute__((always_inline)) {
    return V::template finish<Point2Driven, true>(s, hi, lo, range, V::make_tail(w));
  };

  constexpr auto small_frames = static_cast<std::ptrdiff_t>(V::small_block_frames);
  constexpr bool beyond_small = Span == block_span::beyond_small;
  if (!(beyond_small && small_frames >= w) && n <= w) {
    // One vector or less: lanes past the end are neither read nor written.
    const typename V::tail_mask m = V::make_tail(n);
    reg phase = one, point1 = one, point2 = one;
    if constexpr (PhaseDriven) {
      phase = V::load_tail(phase_in, m);
    }
    if constexpr (Point1Driven) {
      point1 = V::load_tail(point1_in, m);
    }
    if constexpr (Point2Driven) {
      point2 = V::load_tail(point2_in, m);
    }
    const started s = start_with(fold_phase_of(phase), point1, point2);
    V::store_tail(out, V::template finish<Point2Driven, false>(s, hi, lo, range, m), m);
    return;
  }
  if (!(beyond_small && small_frames >= 2 * w) && n <= 2 * w) {
    // Two vectors, at 0 and n - w (overlapping unless n is 2w): both loaded before either store.
    const started first = start_at(fold_phase_of(load_phase(0)), 0);
    const started second = start_at(fold_phase_of(load_phase(n - w)), n - w);
    V::storeu(out, finish(first));
    V::storeu(out + n - w, finish(second));
    return;
  }
  if constexpr (Span == block_span::small) {
    return;
  }
  // Whole vectors at 0, w, 2w, ..., and the block's last vector at n - w, which overlaps the one
  // before it unless n is a multiple of w; the overlap is written twice with the same values, so
  // no block of more than one vector needs a masked store.
  //
  // A pipeline three vectors deep: each step takes vector j (loads and folds its phase), starts
  // vector j - 1 (loads and clamps its breakpoints, starts its shape) and finishes and stores
  // vector j - 2. The operations that wait for a division thus reach the processor about when
  // its quotient is ready, instead of filling its scheduler while the division runs.
  //
  // The output may be any of the inputs: a step loads everything it loads before it stores, and
  // vector j - 2 ends where vector j - 1 begins, so it overlaps neither vector still to be
  // loaded, not even the last one (which begins after vector j - 1 begins).
  const std::ptrdiff_t last = n - w;
  const std::ptrdiff_t vectors = (n - 1) / w + 1;  // at least 3
  const auto position = [&](std::ptrdiff_t j) __attribute__((always_inline)) {
    return j * w < last ? j * w : last;
  };
  reg raw = load_phase(0);
  reg f = fold_phase_of(raw);
  raw = load_phase(position(1));
  started b = start_at(f, 0);
  f = fold_phase_of(raw);
  raw = load_phase(position(2));
  // Two steps per round, so that the started vectors alternate between two sets of registers
  // instead of being copied from one to the other.
  std::ptrdiff_t j = 2;
  for (; j + 1 < vectors; j += 2) {
    const started next = start_at(f, (j - 1) * w);
    f = fold_phase_of(raw);
    raw = load_phase(position(j + 1));
    V::storeu(out + (j - 2) * w, finish(b));
    b = start_at(f, j * w);
    f = fold_phase_of(raw);
    raw = load_phase(position(j + 2));
    V::storeu(out + (j - 1) * w, finish(next));
  }
  if (j < vectors) {
    const started next = start_at(f, (j - 1) * w);
    f = fold_phase_of(raw);
    V::storeu(out + (j - 2) * w, finish(b));
    b = next;
  }
  const started final = start_at(f, last);
  V::storeu(out + (vectors - 2) * w, finish(b));
  V::storeu(out + last, finish(final));
}

// A block the lanes do not render: `renderer` renders it, out of line, from the block's copy of
// the fields. The copy arrives in registers (the connections as three bits: only zero or
// non-zero matters), so that no caller needs a stack frame for it.
inline constexpr int32_t kPhaseConnected = 1, kPoint1Connected = 2, kPoint2Connected = 4;

template <block_renderer renderer>
__attribute__((noinline)) void render_by(double input_value, double point1, double point2,
                                         double hi, double lo, int32_t connected,
                                         const double* phase_in, const double* point1_in,
                                         const double* point2_in, double* out, int32_t frames) {
  const shaper_state copy{input_value,
                          point1,
                          point2,
                          hi,
                          lo,
                          (connected & kPhaseConnected) != 0 ? 1 : 0,
                          (connected & kPoint1Connected) != 0 ? 1 : 0,
                          (connected & kPoint2Connected) != 0 ? 1 : 0};
  renderer(&copy, phase_in, point1_in, point2_in, out, frames);
}

// The renderer of kind K. It copies the fields the kind reads, once (signal reads no stored
// breakpoint, only mixed reads the point counts), and tests the connection counts once per
// block. Mixed's unchosen patterns (both points driven, or neither) go to the reference, which
// keeps the unit's code small.
template <class V, renderer_kind K, block_span Span>
void render(const shaper_state* record, const double* phase_in, const double* point1_in,
            const double* point2_in, double* out, int32_t frames) {
  if (frames <= 0) {
    return;
  }
  constexpr bool reads_points = K != renderer_kind::signal;
  const block_fields b{record->input_value, reads_points ? record->point1 : 0.0,
                       reads_points ? record->point2 : 0.0, record->hi, record->lo};
  const int32_t input_connected = record->input_connected;
  int32_t point1_connected = K == renderer_kind::signal ? 1 : 0;
  int32_t point2_connected = K == renderer_kind::signal ? 1 : 0;
  if constexpr (K == renderer_kind::mixed) {
    point1_connected = record->point1_connected;
    point2_connected = record->point2_connected;
  }
  // The block's copy of the fields, given to a fallback.
  const auto render_copy_by = [&]<block_renderer renderer>() __attribute__((always_inline)) {
    const int32_t connected = (input_connected != 0 ? kPhaseConnected : 0) |
                              (point1_connected != 0 ? kPoint1Connected : 0) |
                              (point2_connected != 0 ? kPoint2Connected : 0);
    render_by<renderer>(b.input_value, b.point1, b.point2, b.hi, b.lo, connected, phase_in,
                        point1_in, point2_in, out, frames);
  };
  if (V::template hands_over<K>(b.hi, b.lo)) {
    render_copy_by.template operator()<V::template fallback<K>>();
    return;
  }
  const bool phase = input_connected != 0;
  if constexpr (K == renderer_kind::fixed) {
    if (phase) {
      render_pattern<V, true, false, false, Span>(b, phase_in, point1_in, point2_in, out, frames);
    } else {
      render_pattern<V, false, false, false, Span>(b, phase_in, point1_in, point2_in, out, frames);
    }
    return;
  } else if constexpr (K == renderer_kind::signal) {
    if (phase) {
      render_pattern<V, true, true, true, Span>(b, phase_in, point1_in, point2_in, out, frames);
    } else {
      render_pattern<V, false, true, true, Span>(b, phase_in, point1_in, point2_in, out, frames);
    }
    return;
  } else {
    // Direct branches (one point driven, which one, then the phase), which the benchmark chose
    // over a pattern number or a jump table (docs/benchmark.md).
    const bool point1 = point1_connected != 0;
    if (point1 != (point2_connected != 0)) {
      if (point1) {
        if (phase) {
          render_pattern<V, true, true, false, Span>(b, phase_in, point1_in, point2_in, out,
                                                     frames);
        } else {
          render_pattern<V, false, true, false, Span>(b, phase_in, point1_in, point2_in, out,
                                                      frames);
        }
      } else if (phase) {
        render_pattern<V, true, false, true, Span>(b, phase_in, point1_in, point2_in, out, frames);
      } else {
        render_pattern<V, false, false, true, Span>(b, phase_in, point1_in, point2_in, out, frames);
      }
      return;
    }
    render_copy_by.template operator()<::reference_mixed>();
  }
}

// A block of 1 to V::small_block_frames frames of kind K, with none of the long loop's set-up:
// the lane type's own small-block form where it has one, else the kernel's one- and two-vector
// paths.
template <class V, renderer_kind K>
LANE_INLINE void render_small(const shaper_state* record, const double* phase_in,
                              const double* point1_in, const double* point2_in, double* out,
                              int32_t frames) {
  if constexpr (requires { V::template render_small<K>; }) {
    V::template render_small<K>(record, phase_in, point1_in, point2_in, out, frames);
  } else {
    render<V, K, block_span::small>(record, phase_in, point1_in, point2_in, out, frames);
  }
}

// The renderer of kind K for any frame count: a small block goes to `small` (render_small, out
// of line) before any set-up.
template <class V, renderer_kind K, block_renderer small>
LANE_INLINE void render_any(const shaper_state* record, const double* phase_in,
                            const double* point1_in, const double* point2_in, double* out,
                            int32_t frames) {
  if constexpr (V::small_block_frames == 0) {
    render<V, K, block_span::any>(record, phase_in, point1_in, point2_in, out, frames);
  } else {
    if (static_cast<uint32_t>(frames) - 1u < V::small_block_frames) {
      small(record, phase_in, point1_in, point2_in, out, frames);
      return;
    }
    render<V, K, block_span::beyond_small>(record, phase_in, point1_in, point2_in, out, frames);
  }
}

}  // namespace lane_kernel

// The three renderers of a width in namespace `space`, for the table in dispatch.cpp, and their
// small-block forms (1 to V::small_block_frames frames only), which the dispatchers call
// directly; a lane type without one has a small_ entry that passes the block on.
#define LANE_KERNEL_RENDERER(kind, V)                                                            \
  block_render_function render_##kind;                                                           \
  __attribute__((noinline)) void small_##kind(const shaper_state* state, const double* phase_in, \
                                              const double* point1_in, const double* point2_in,  \
                                              double* out, int32_t frames) {                     \
    if constexpr (V::small_block_frames == 0) {                                                  \
      render_##kind(state, phase_in, point1_in, point2_in, out, frames);                         \
    } else {                                                                                     \
      lane_kernel::render_small<V, renderer_kind::kind>(state, phase_in, point1_in, point2_in,   \
                                                        out, frames);                            \
    }                                                                                            \
  }                                                                                              \
  void render_##kind(const shaper_state* state, const double* phase_in, const double* point1_in, \
                     const double* point2_in, double* out, int32_t frames) {                     \
    lane_kernel::render_any<V, renderer_kind::kind, small_##kind>(state, phase_in, point1_in,    \
                                                                  point2_in, out, frames);       \
  }
#define LANE_KERNEL_RENDERERS(space, V, name)                                                   \
  static_assert(V::small_block_frames == kSmallBlockFrames[static_cast<int>(simd_width::name)], \
                "the table's small-block limit is the lane type's");                            \
  static_assert(V::width == kWidthLanes[static_cast<int>(simd_width::name)],                    \
                "the table's lane count is the lane type's");                                   \
  namespace space {                                                                             \
  LANE_KERNEL_RENDERER(fixed, V)                                                                \
  LANE_KERNEL_RENDERER(mixed, V)                                                                \
  LANE_KERNEL_RENDERER(signal, V)                                                               \
  }
