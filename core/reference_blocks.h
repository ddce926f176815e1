// The straightforward per-sample block loops, for the scalar renderers and for the
// dispatchers' short blocks: one pass per block, each sample taken, folded, shaped and written
// in order, with every field of the record copied into a local before the loop. Within a
// sample every input is read before the output is written, and no input sample is read after
// the output sample of its index, so the output may alias any input.
//
// Each unit that includes this gets its own copies (internal linkage, always inlined), so no
// copy compiled for one instruction set can stand in for another's.
#pragma once

#include <cstdint>

#include "shaper.h"

#define LOCAL_BLOCK [[maybe_unused]] static inline __attribute__((always_inline))

LOCAL_BLOCK void reference_fixed_block(const shaper_state* state, const double* phase_in,
                                       double* out, int32_t frames) {
  const double input_value = state->input_value;
  const double p1 = state->point1;
  const double p2 = state->point2;
  const double hi = state->hi;
  const double lo = state->lo;
  const bool phase_driven = state->input_connected != 0;
  const double range = hi - lo;
  const double fall_length = 1.0 - p2;
  double phase = input_value;
  for (int32_t i = 0; i < frames; ++i) {
    if (phase_driven) {
      phase = phase_in[i];
    }
    phase = fold_phase(phase);
    out[i] = shape_sample_prepared(phase, p1, p2, hi, lo, range, fall_length);
  }
}

LOCAL_BLOCK void reference_mixed_block(const shaper_state* state, const double* phase_in,
                                       const double* point1_in, const double* point2_in,
                                       double* out, int32_t frames) {
  const double input_value = state->input_value;
  double p1 = state->point1;
  double p2 = state->point2;
  const double hi = state->hi;
  const double lo = state->lo;
  const bool phase_driven = state->input_connected != 0;
  const bool point1_driven = state->point1_connected != 0;
  const bool point2_driven = state->point2_connected != 0;
  const double range = hi - lo;
  double fall_length = 1.0 - p2;
  double phase = input_value;
  for (int32_t i = 0; i < frames; ++i) {
    if (phase_driven) {
      phase = phase_in[i];
    }
    phase = fold_phase(phase);
    if (point1_driven) {
      p1 = clamp_point1(point1_in[i]);
    }
    if (point2_driven) {
      p2 = clamp_point2(point2_in[i], p1);
      fall_length = 1.0 - p2;
    }
    out[i] = shape_sample_prepared(phase, p1, p2, hi, lo, range, fall_length);
  }
}

LOCAL_BLOCK void reference_signal_block(const shaper_state* state, const double* phase_in,
                                        const double* point1_in, const double* point2_in,
                                        double* out, int32_t frames) {
  const double input_value = state->input_value;
  const double hi = state->hi;
  const double lo = state->lo;
  const bool phase_driven = state->input_connected != 0;
  const double range = hi - lo;
  double phase = input_value;
  for (int32_t i = 0; i < frames; ++i) {
    if (phase_driven) {
      phase = phase_in[i];
    }
    phase = fold_phase(phase);
    const double p1 = clamp_point1(point1_in[i]);
    const double p2 = clamp_point2(point2_in[i], p1);
    // Point 2 changes every sample, so its fall length is taken afresh; only the fall uses it.
    out[i] = shape_sample_prepared(phase, p1, p2, hi, lo, range, 1.0 - p2);
  }
}

#undef LOCAL_BLOCK
