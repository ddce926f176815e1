// Straightforward block renderers: one pass per block, each sample taken, folded, shaped and
// written in order, with every field of the record copied into a local before the loop.
#include "renderers.h"
#include "scalar_blocks.h"

// Within a sample every input is read before the output is written, and no input sample is
// read after the output sample of its index, so the output may alias any input.

void render_fixed(const shaper_state* state, const double* phase_in, const double*, const double*,
                  double* out, int32_t frames) {
  scalar_fixed_block(state, phase_in, out, frames);
}

void render_mixed(const shaper_state* state, const double* phase_in, const double* point1_in,
                  const double* point2_in, double* out, int32_t frames) {
  scalar_mixed_block(state, phase_in, point1_in, point2_in, out, frames);
}

void render_signal(const shaper_state* state, const double* phase_in, const double* point1_in,
                   const double* point2_in, double* out, int32_t frames) {
  scalar_signal_block(state, phase_in, point1_in, point2_in, out, frames);
}

block_renderer core_renderer(renderer_kind kind) {
  switch (kind) {
    case renderer_kind::mixed:
      return render_mixed;
    case renderer_kind::signal:
      return render_signal;
    case renderer_kind::fixed:
      break;
  }
  return render_fixed;
}
