// The floor of the renderer benchmark: a loop that only loads, divides once per sample with
// IEEE vector division and stores, written once (floor.cpp) and built at every vector width of
// width_list.h with that width's compile options.
#pragma once

#include <cstdint>

#include "dispatch.h"

// out[i] = in[i] / divisor for i < frames.
using floor_loop = void (*)(const double* in, double* out, int32_t frames, double divisor);

#define VELMO_DECLARE_FLOOR(name, ...) \
  void divide_##name(const double* in, double* out, int32_t frames, double divisor);
VELMO_VECTOR_WIDTHS(VELMO_DECLARE_FLOOR)
#undef VELMO_DECLARE_FLOOR

// The floor at a width, by the row order of simd_width (null for the scalar row). Only to be
// run where simd_width_runs(width).
inline floor_loop division_floor(simd_width width) {
#define VELMO_FLOOR_ENTRY(name, ...) , divide_##name
  constexpr floor_loop kFloors[kSimdWidthCount] = {nullptr VELMO_VECTOR_WIDTHS(VELMO_FLOOR_ENTRY)};
#undef VELMO_FLOOR_ENTRY
  return kFloors[static_cast<int>(width)];
}
