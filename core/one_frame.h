// The one-frame renderers: defined in the AVX2 unit, entered by every row that hands it its
// single frames.
#pragma once

#include "dispatch.h"

namespace avx2_lanes {
block_render_function one_fixed;
block_render_function one_mixed;
block_render_function one_signal;

// The one-frame renderer of kind K, chosen while compiling.
template <renderer_kind K>
consteval block_renderer one_frame_renderer() {
  return K == renderer_kind::fixed ? one_fixed : K == renderer_kind::mixed ? one_mixed : one_signal;
}
}  // namespace avx2_lanes
