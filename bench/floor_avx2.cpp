// The division-only floor on four AVX2 lanes; compiled with -mavx2, run only where supported.
#include <immintrin.h>

#include "floor.h"

namespace {
struct lanes {
  using reg = __m256d;
  static constexpr int32_t width = 4;
  static reg set1(double x) { return _mm256_set1_pd(x); }
  static reg loadu(const double* p) { return _mm256_loadu_pd(p); }
  static void storeu(double* p, reg v) { _mm256_storeu_pd(p, v); }
  static reg div(reg a, reg b) { return _mm256_div_pd(a, b); }
  static void divide_tail(const double* in, double* out, int32_t n, reg d) {
    // _mm256_set_epi64x takes its highest lane first, so lane i holds i and is selected where n >
    // i: n = 3 selects lanes 0 to 2.
    const __m256i m = _mm256_cmpgt_epi64(_mm256_set1_epi64x(n), _mm256_set_epi64x(3, 2, 1, 0));
    // Unselected lanes are neither read nor written, so nothing past in[n - 1] or out[n - 1] is
    // touched.
    _mm256_maskstore_pd(out, m, _mm256_div_pd(_mm256_maskload_pd(in, m), d));
  }
};
}  // namespace

void divide_avx2(const double* in, double* out, int32_t frames, double divisor) {
  divide_lanes<lanes>(in, out, frames, divisor);
}
