// The division-only floor at the width VELMO_FLOOR_WIDTH, built once per width with its compile
// options and run only where the processor runs it. The vector type is the compiler's own, of
// the width's lane count, so the loop needs nothing of the instruction set but its division.
#include <cstring>

#include "floor.h"

namespace {

constexpr int kLanes = kWidthLanes[static_cast<int>(simd_width::VELMO_FLOOR_WIDTH)];
using lanes = double __attribute__((vector_size(kLanes * sizeof(double))));

lanes load(const double* p) {
  lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void store(double* p, lanes v) {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace

#define VELMO_FLOOR_FUNCTION(name) divide_##name
#define VELMO_FLOOR_NAMED(name) VELMO_FLOOR_FUNCTION(name)

void VELMO_FLOOR_NAMED(VELMO_FLOOR_WIDTH)(const double* in, double* out, int32_t frames,
                                          double divisor) {
  const lanes d = lanes{} + divisor;
  int32_t i = 0;
  for (; i + kLanes <= frames; i += kLanes) {
    store(out + i, load(in + i) / d);
  }
  if (i < frames) {
    // The last 1 to kLanes - 1 samples in one vector whose other lanes hold +0.0.
    lanes tail{};
    for (int32_t j = 0; j < frames - i; ++j) {
      tail[j] = in[i + j];
    }
    const lanes q = tail / d;
    for (int32_t j = 0; j < frames - i; ++j) {
      out[i + j] = q[j];
    }
  }
}
