// The division-only floor on two SSE2 lanes.
#include <emmintrin.h>

#include "floor.h"

namespace {
struct lanes {
  using reg = __m128d;
  static constexpr int32_t width = 2;
  static reg set1(double x) { return _mm_set1_pd(x); }
  static reg loadu(const double* p) { return _mm_loadu_pd(p); }
  static void storeu(double* p, reg v) { _mm_storeu_pd(p, v); }
  static reg div(reg a, reg b) { return _mm_div_pd(a, b); }
  // The count is ignored: a remainder of two lanes can only be one sample, and exactly one is read
  // and written whatever is passed, so call this only when a sample is left.
  static void divide_tail(const double* in, double* out, int32_t, reg d) {
    _mm_store_sd(out, _mm_div_sd(_mm_load_sd(in), d));
  }
};
}  // namespace

void divide_sse2(const double* in, double* out, int32_t frames, double divisor) {
  divide_lanes<lanes>(in, out, frames, divisor);
}
