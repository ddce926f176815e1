// VELMO_SIMD=scalar or a row of width_list.h (sse2, avx2, ...): the vector width that the test and
// benchmark programs use for the production renderers instead of the one the processor would get.
// The module itself never reads it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "dispatch.h"

// The width that VELMO_SIMD names, nothing when it is unset or empty. Any other value is
// reported on one line and ends the program with status 2.
inline std::optional<simd_width> forced_width() {
  const char* text = std::getenv("VELMO_SIMD");
  if (text == nullptr || *text == '\0') {
    return std::nullopt;
  }
  for (int i = 0; i < kSimdWidthCount; ++i) {
    const auto w = static_cast<simd_width>(i);
    if (std::strcmp(text, simd_width_name(w)) == 0) {
      return w;
    }
  }
  std::fprintf(stderr, "error: VELMO_SIMD=%s is not one of", text);
  for (int i = 0; i < kSimdWidthCount; ++i) {
    std::fprintf(stderr, "%s %s", i == 0 ? "" : ",", simd_width_name(static_cast<simd_width>(i)));
  }
  std::fprintf(stderr, "\n");
  std::exit(2);
}

// The forced width, else the one the module would choose.
inline simd_width forced_or_best_width() {
  return forced_width().value_or(best_simd_width());
}
