// The division-only floor on two SSE2 lanes.
#include <emmintrin.h>

#include "floor.h"

void divide_sse2(const double* in, double* out, int32_t frames, double divisor) {
  const __m128d d = _mm_set1_pd(divisor);
  int32_t i = 0;
  for (; i + 2 <= frames; i += 2) {
    _mm_storeu_pd(out + i, _mm_div_pd(_mm_loadu_pd(in + i), d));
  }
  if (i < frames) {
    _mm_store_sd(out + i, _mm_div_sd(_mm_load_sd(in + i), d));
  }
}
