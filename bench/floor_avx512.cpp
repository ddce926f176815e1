// The division-only floor on eight AVX-512 lanes; compiled with -mavx512f, run only where
// supported.
#include <immintrin.h>

#include "floor.h"

void divide_avx512(const double* in, double* out, int32_t frames, double divisor) {
  const __m512d d = _mm512_set1_pd(divisor);
  int32_t i = 0;
  for (; i + 8 <= frames; i += 8) {
    _mm512_storeu_pd(out + i, _mm512_div_pd(_mm512_loadu_pd(in + i), d));
  }
  if (i < frames) {
    const __mmask8 m = static_cast<__mmask8>((1u << (frames - i)) - 1u);
    _mm512_mask_storeu_pd(out + i, m, _mm512_div_pd(_mm512_maskz_loadu_pd(m, in + i), d));
  }
}
