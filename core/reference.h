// The three block renderers in their host-independent form, and the table that picks one of
// them for a pattern of point-inlet connections.
#pragma once

#include <cstdint>

#include "shaper.h"

// A block renderer: reads the record once, then writes `frames` output samples from the
// phase, Point 1 and Point 2 inputs. An input is read only where the renderer's connection
// pattern uses it, so an unused input may be null. The output may be the same memory as any
// input. A frame count of 0 or less writes nothing and reads nothing.
// Every renderer, at every width, is declared with this one function type.
using block_render_function = void(const shaper_state* state, const double* phase_in,
                                   const double* point1_in, const double* point2_in, double* out,
                                   int32_t frames);
using block_renderer = block_render_function*;

// Neither point inlet has a signal: both breakpoints come from the record, unclamped.
block_render_function reference_fixed;

// Exactly one point inlet has a signal; the point counts are tested per sample, so this one
// also serves the other two patterns.
block_render_function reference_mixed;

// Both point inlets have a signal; the stored breakpoints are not read.
block_render_function reference_signal;

enum class renderer_kind { fixed, mixed, signal };

// The selection table: only zero or non-zero matters, and the phase count takes no part.
constexpr renderer_kind select_renderer(int32_t point1_connected, int32_t point2_connected) {
  if (point1_connected != 0 && point2_connected != 0) {
    return renderer_kind::signal;
  }
  if (point1_connected != 0 || point2_connected != 0) {
    return renderer_kind::mixed;
  }
  return renderer_kind::fixed;
}

// The core renderer that implements a kind.
block_renderer reference_renderer(renderer_kind kind);
