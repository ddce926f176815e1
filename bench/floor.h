// The floor of the renderer benchmark: a loop that only loads, divides once per sample with
// IEEE vector division and stores, at each vector width.
#pragma once

#include <cstdint>

// out[i] = in[i] / divisor for i < frames.
using floor_loop = void (*)(const double* in, double* out, int32_t frames, double divisor);

void divide_sse2(const double* in, double* out, int32_t frames, double divisor);
void divide_avx2(const double* in, double* out, int32_t frames, double divisor);    // -mavx2
void divide_avx512(const double* in, double* out, int32_t frames, double divisor);  // -mavx512f
