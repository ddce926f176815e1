// The production renderers of each vector width, one translation unit per instruction set.
// Internal to the core: callers go through fast_renderers.h, which knows which widths run here.
#pragma once

#include <cstdint>

#include "renderers.h"

namespace sse2_lanes {
block_render_function render_fixed;
block_render_function render_mixed;
block_render_function render_signal;
}  // namespace sse2_lanes

// Compiled with -mavx2 (and never -mfma); only to be called where AVX2 is supported.
namespace avx2_lanes {
block_render_function render_fixed;
block_render_function render_mixed;
block_render_function render_signal;
}  // namespace avx2_lanes
