// The production renderers of each vector width, one translation unit per instruction set.
// Internal to the core: callers go through fast_renderers.h, which knows which widths run here.
#pragma once

#include <cstdint>

#include "shaper.h"

namespace sse2_lanes {
void render_fixed(const shaper_state* state, const double* phase_in, const double* point1_in,
                  const double* point2_in, double* out, int32_t frames);
void render_mixed(const shaper_state* state, const double* phase_in, const double* point1_in,
                  const double* point2_in, double* out, int32_t frames);
void render_signal(const shaper_state* state, const double* phase_in, const double* point1_in,
                   const double* point2_in, double* out, int32_t frames);
}  // namespace sse2_lanes

// Compiled with -mavx2 (and never -mfma); only to be called where AVX2 is supported.
namespace avx2_lanes {
void render_fixed(const shaper_state* state, const double* phase_in, const double* point1_in,
                  const double* point2_in, double* out, int32_t frames);
void render_mixed(const shaper_state* state, const double* phase_in, const double* point1_in,
                  const double* point2_in, double* out, int32_t frames);
void render_signal(const shaper_state* state, const double* phase_in, const double* point1_in,
                   const double* point2_in, double* out, int32_t frames);
}  // namespace avx2_lanes
