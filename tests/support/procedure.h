// The general per-block procedure, written as literally as possible, for any pattern of
// connections: the yardstick that every renderer is compared with.
#pragma once

#include <cstdint>

#include "shaper.h"

struct connection_pattern {
  bool phase;
  bool point1;
  bool point2;
};

// Runs one block as the procedure reads; range and fall length are recomputed inside
// shape_sample at every sample, which must give the same bits as any renderer's caching.
inline void render_by_procedure(const shaper_state& state, connection_pattern pattern,
                                const double* phase_in, const double* point1_in,
                                const double* point2_in, double* out, int32_t frames) {
  double phase = state.input_value;
  double p1 = state.point1;
  double p2 = state.point2;
  for (int32_t i = 0; i < frames; ++i) {
    if (pattern.phase) {
      phase = phase_in[i];
    }
    phase = fold_phase(phase);
    if (pattern.point1) {
      p1 = clamp_point1(point1_in[i]);
    }
    if (pattern.point2) {
      p2 = clamp_point2(point2_in[i], p1);
    }
    out[i] = shape_sample(phase, p1, p2, state.hi, state.lo);
  }
}
