// The division-only floor on four AVX2 lanes; compiled with -mavx2, run only where supported.
#include <immintrin.h>

#include "floor.h"

void divide_avx2(const double* in, double* out, int32_t frames, double divisor) {
  const __m256d d = _mm256_set1_pd(divisor);
  int32_t i = 0;
  for (; i + 4 <= frames; i += 4) {
    _mm256_storeu_pd(out + i, _mm256_div_pd(_mm256_loadu_pd(in + i), d));
  }
  if (i < frames) {
    const __m256i m =
        _mm256_cmpgt_epi64(_mm256_set1_epi64x(frames - i), _mm256_set_epi64x(3, 2, 1, 0));
    _mm256_maskstore_pd(out + i, m, _mm256_div_pd(_mm256_maskload_pd(in + i, m), d));
  }
}
