// The division-only floor at the width VELMO_FLOOR_WIDTH, built once per width with its compile
// options and run only where the processor runs it. The vectors are the compiler's own, of the
// width's lane count, so the loop needs nothing of the instruction set but its division.
#include <cstring>
#include <type_traits>

#include "floor.h"

namespace {

constexpr int kLanes = kWidthLanes[static_cast<int>(simd_width::VELMO_FLOOR_WIDTH)];

// The compiler's vector of N doubles (N a power of two up to 16).
using lanes2 = double __attribute__((vector_size(2 * sizeof(double))));
using lanes4 = double __attribute__((vector_size(4 * sizeof(double))));
using lanes8 = double __attribute__((vector_size(8 * sizeof(double))));
using lanes16 = double __attribute__((vector_size(16 * sizeof(double))));
template <int N>
using lanes = std::conditional_t<
    N == 2, lanes2,
    std::conditional_t<N == 4, lanes4, std::conditional_t<N == 8, lanes8, lanes16>>>;

// N samples from in to out, divided in one vector of N lanes (a plain double for one).
template <int N>
inline __attribute__((always_inline)) void divide_vector(const double* in, double* out,
                                                         double divisor) {
  if constexpr (N == 1) {
    *out = *in / divisor;
  } else {
    lanes<N> v;
    std::memcpy(&v, in, sizeof v);
    v = v / divisor;
    std::memcpy(out, &v, sizeof v);
  }
}

// The last 0 to 2N - 1 samples: in vectors of N, N / 2, ... 1 lanes, each at most once.
template <int N>
inline __attribute__((always_inline)) void divide_tail(const double* in, double* out,
                                                       int32_t frames, double divisor) {
  if (frames >= N) {
    divide_vector<N>(in, out, divisor);
    in += N;
    out += N;
    frames -= N;
  }
  if constexpr (N > 1) {
    divide_tail<N / 2>(in, out, frames, divisor);
  }
}

}  // namespace

#define VELMO_FLOOR_FUNCTION(name) divide_##name
#define VELMO_FLOOR_NAMED(name) VELMO_FLOOR_FUNCTION(name)

void VELMO_FLOOR_NAMED(VELMO_FLOOR_WIDTH)(const double* in, double* out, int32_t frames,
                                          double divisor) {
  int32_t i = 0;
  for (; i + kLanes <= frames; i += kLanes) {
    divide_vector<kLanes>(in + i, out + i, divisor);
  }
  if constexpr (kLanes > 1) {
    if (i < frames) {
      divide_tail<kLanes / 2>(in + i, out + i, frames - i, divisor);
    }
  }
}
