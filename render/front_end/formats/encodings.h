// The sample encodings an output can hold, one row each: the -b word, the width, PCM or float,
// and the conversion from the rendering's doubles to the stored little-endian codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

enum class encoding_id : uint8_t { pcm16, pcm24, float32, float64 };

// Converts `count` samples into `count` codes of the encoding's width at `out`, little-endian;
// returns how many were beyond full scale (PCM writes them as full scale; float counts none).
using encode_fn = int64_t (*)(const double* samples, int32_t count, char* out);

struct sample_encoding {
  encoding_id id;
  const char* word;  // as -b takes it: "16", "32f"
  int32_t bytes;     // per sample
  bool pcm;          // integer PCM, rounded to nearest and clipped beyond full scale; else float
  encode_fn encode;
};

std::span<const sample_encoding> sample_encodings();
const sample_encoding& encoding_of(encoding_id id);
// The row -b names, or null.
const sample_encoding* encoding_named(const std::string& word);

// Whether a table's rows are in the order of their ids, which index it.
template <typename Row, size_t N>
constexpr bool rows_in_id_order(const Row (&rows)[N]) {
  for (size_t i = 0; i < N; ++i) {
    if (static_cast<size_t>(rows[i].id) != i) {
      return false;
    }
  }
  return true;
}

// A set of encodings, one bit per row.
using encoding_set = uint32_t;
constexpr encoding_set encoding_bit(encoding_id id) {
  return encoding_set{1} << static_cast<unsigned>(id);
}
