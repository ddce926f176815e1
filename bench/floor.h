// The floor of the renderer benchmark: a loop that only loads, divides once per sample with
// IEEE vector division and stores, written once over a lane type and built at each width.
#pragma once

#include <cstdint>

// out[i] = in[i] / divisor for i < frames.
using floor_loop = void (*)(const double* in, double* out, int32_t frames, double divisor);

void divide_sse2(const double* in, double* out, int32_t frames, double divisor);
void divide_avx2(const double* in, double* out, int32_t frames, double divisor);    // -mavx2
void divide_avx512(const double* in, double* out, int32_t frames, double divisor);  // -mavx512f

// A lane type L (local to its unit) provides reg, width, set1, loadu, storeu, div, and
// divide_tail for the last 1 to width - 1 samples.
template <class L>
inline __attribute__((always_inline)) void divide_lanes(const double* in, double* out,
                                                        int32_t frames, double divisor) {
  const typename L::reg d = L::set1(divisor);
  int32_t i = 0;
  for (; i + L::width <= frames; i += L::width) {
    L::storeu(out + i, L::div(L::loadu(in + i), d));
  }
  if (i < frames) {
    L::divide_tail(in + i, out + i, frames - i, d);
  }
}
