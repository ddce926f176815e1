// Choice of the production renderers' vector width: detected once when the module is loaded,
// then one predictable branch per block.
#include "fast_renderers.h"

#include "cpu_features.h"
#include "vector_renderers.h"

namespace {

simd_level detect_best_level() {
  return detect_cpu_features().avx2 ? simd_level::avx2 : simd_level::sse2;
}

// Initialised dynamically at load time, before main or when the library is loaded, and never
// again; reading it needs no guard. Until then it holds zero, the baseline sse2, so a renderer
// run by another unit's static initialisation still runs correctly.
const simd_level kLoadedLevel = detect_best_level();

}  // namespace

bool simd_level_supported(simd_level level) {
  return level == simd_level::sse2 || kLoadedLevel == simd_level::avx2;
}

simd_level best_simd_level() {
  return kLoadedLevel;
}

block_renderer vector_renderer(renderer_kind kind, simd_level level) {
  const bool wide = level == simd_level::avx2;
  switch (kind) {
    case renderer_kind::mixed:
      return wide ? avx2_lanes::render_mixed : sse2_lanes::render_mixed;
    case renderer_kind::signal:
      return wide ? avx2_lanes::render_signal : sse2_lanes::render_signal;
    case renderer_kind::fixed:
      break;
  }
  return wide ? avx2_lanes::render_fixed : sse2_lanes::render_fixed;
}

void render_fixed_fast(const shaper_state* state, const double* phase_in, const double* point1_in,
                       const double* point2_in, double* out, int32_t frames) {
  (kLoadedLevel == simd_level::avx2 ? avx2_lanes::render_fixed : sse2_lanes::render_fixed)(
      state, phase_in, point1_in, point2_in, out, frames);
}

void render_mixed_fast(const shaper_state* state, const double* phase_in, const double* point1_in,
                       const double* point2_in, double* out, int32_t frames) {
  (kLoadedLevel == simd_level::avx2 ? avx2_lanes::render_mixed : sse2_lanes::render_mixed)(
      state, phase_in, point1_in, point2_in, out, frames);
}

void render_signal_fast(const shaper_state* state, const double* phase_in, const double* point1_in,
                        const double* point2_in, double* out, int32_t frames) {
  (kLoadedLevel == simd_level::avx2 ? avx2_lanes::render_signal : sse2_lanes::render_signal)(
      state, phase_in, point1_in, point2_in, out, frames);
}
