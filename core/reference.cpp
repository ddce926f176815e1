// Straightforward block renderers: one pass per block, each sample taken, folded, shaped and
// written in order, with every field of the record copied into a local before the loop.
#include "reference.h"
#include "reference_blocks.h"

// Within a sample every input is read before the output is written, and no input sample is
// read after the output sample of its index, so the output may alias any input.

void reference_fixed(const shaper_state* state, const double* phase_in, const double*,
                     const double*, double* out, int32_t frames) {
  reference_fixed_block(state, phase_in, out, frames);
}

void reference_mixed(const shaper_state* state, const double* phase_in, const double* point1_in,
                     const double* point2_in, double* out, int32_t frames) {
  reference_mixed_block(state, phase_in, point1_in, point2_in, out, frames);
}

void reference_signal(const shaper_state* state, const double* phase_in, const double* point1_in,
                      const double* point2_in, double* out, int32_t frames) {
  reference_signal_block(state, phase_in, point1_in, point2_in, out, frames);
}

block_renderer reference_renderer(renderer_kind kind) {
  switch (kind) {
    case renderer_kind::mixed:
      return reference_mixed;
    case renderer_kind::signal:
      return reference_signal;
    case renderer_kind::fixed:
      break;
  }
  return reference_fixed;
}
