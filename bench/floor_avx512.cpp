// The division-only floor on eight AVX-512 lanes; compiled with -mavx512f, run only where
// supported.
#include <immintrin.h>

#include "floor.h"

namespace {
struct lanes {
  using reg = __m512d;
  static constexpr int32_t width = 8;
  static reg set1(double x) { return _mm512_set1_pd(x); }
  static reg loadu(const double* p) { return _mm512_loadu_pd(p); }
  static void storeu(double* p, reg v) { _mm512_storeu_pd(p, v); }
  static reg div(reg a, reg b) { return _mm512_div_pd(a, b); }
  static void divide_tail(const double* in, double* out, int32_t n, reg d) {
    // One bit per lane, lowest first: n = 3 gives 8 - 1 = 7, lanes 0 to 2, and n = 0 an empty
    // mask.
    const auto m = static_cast<__mmask8>((1u << n) - 1u);
    // Lanes outside the mask load as zero without reading memory, and their quotients are dropped,
    // leaving out[n] onwards unchanged.
    _mm512_mask_storeu_pd(out, m, _mm512_div_pd(_mm512_maskz_loadu_pd(m, in), d));
  }
};
}  // namespace

void divide_avx512(const double* in, double* out, int32_t frames, double divisor) {
  divide_lanes<lanes>(in, out, frames, divisor);
}
