// The sample encodings and their conversions: PCM rounded to nearest (ties to even) and
// clipped, float rounded to nearest or stored as it is.
#include "formats/encodings.h"

#include <cmath>
#include <cstring>

namespace {

// Samples as 32-bit floats, each rounded to nearest, in vectors where the processor has them.
__attribute__((target_clones("avx2", "default"))) void to_float32(const double* samples,
                                                                  int32_t count, char* out) {
  for (int32_t i = 0; i < count; ++i) {
    const float f = static_cast<float>(samples[i]);
    std::memcpy(out + size_t(i) * 4, &f, 4);
  }
}

// Samples as `width`-byte PCM codes of full scale 2^(8 width - 1), rounded to nearest; returns
// how many were beyond full scale (above 1 or below -1), which are written as full scale. 1
// itself is written as the largest code, a step of rounding as any other sample's. The product
// is exact, the rounding the only inexact step, as the reader's division is its exact inverse.
__attribute__((target_clones("avx2", "default"))) int64_t to_pcm(const double* samples,
                                                                 int32_t count, int32_t width,
                                                                 char* out) {
  const double scale = static_cast<double>(int64_t{1} << (8 * width - 1));
  int64_t clipped = 0;
  for (int32_t i = 0; i < count; ++i) {
    const double sample = samples[i];
    clipped += sample > 1.0 || sample < -1.0 ? 1 : 0;
    const double v = std::nearbyint(sample * scale);
    int32_t code = 0;
    if (v >= scale) {
      code = static_cast<int32_t>(scale - 1.0);
    } else if (v < -scale) {
      code = static_cast<int32_t>(-scale);
    } else if (!std::isnan(v)) {
      code = static_cast<int32_t>(v);
    }
    for (int32_t k = 0; k < width; ++k) {
      out[size_t(i) * size_t(width) + size_t(k)] =
          static_cast<char>((static_cast<uint32_t>(code) >> (8 * k)) & 0xFF);
    }
  }
  return clipped;
}

int64_t encode_pcm16(const double* samples, int32_t count, char* out) {
  return to_pcm(samples, count, 2, out);
}

int64_t encode_pcm24(const double* samples, int32_t count, char* out) {
  return to_pcm(samples, count, 3, out);
}

int64_t encode_float32(const double* samples, int32_t count, char* out) {
  to_float32(samples, count, out);
  return 0;
}

int64_t encode_float64(const double* samples, int32_t count, char* out) {
  std::memcpy(out, samples, size_t(count) * 8);  // little-endian, as on every machine here
  return 0;
}

// In the order of encoding_id, which indexes it.
constexpr sample_encoding kEncodings[] = {
    {encoding_id::pcm16, "16", 2, true, encode_pcm16},
    {encoding_id::pcm24, "24", 3, true, encode_pcm24},
    {encoding_id::float32, "32f", 4, false, encode_float32},
    {encoding_id::float64, "64f", 8, false, encode_float64},
};

static_assert(rows_in_id_order(kEncodings), "encoding_of indexes the rows by their id");

}  // namespace

std::span<const sample_encoding> sample_encodings() {
  return kEncodings;
}

const sample_encoding& encoding_of(encoding_id id) {
  return kEncodings[static_cast<size_t>(id)];
}

const sample_encoding* encoding_named(const std::string& word) {
  for (const sample_encoding& e : kEncodings) {
    if (word == e.word) {
      return &e;
    }
  }
  return nullptr;
}
