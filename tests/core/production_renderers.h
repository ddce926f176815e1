// The production renderers under test: every kind at every vector width this machine runs,
// then the dispatchers at the chosen width, and which connection patterns each may serve.
#pragma once

#include <string>
#include <vector>

#include "fast_renderers.h"
#include "procedure.h"
#include "renderers.h"

struct production_renderer {
  std::string name;
  renderer_kind kind;
  block_renderer render;
};

inline std::vector<production_renderer> production_renderers() {
  const struct {
    const char* name;
    renderer_kind kind;
  } kinds[] = {{"fixed", renderer_kind::fixed},
               {"mixed", renderer_kind::mixed},
               {"signal", renderer_kind::signal}};
  const struct {
    const char* name;
    simd_level level;
  } levels[] = {{"sse2", simd_level::sse2}, {"avx2", simd_level::avx2}};
  std::vector<production_renderer> all;
  for (const auto& l : levels) {
    if (!simd_level_supported(l.level))
      continue;
    for (const auto& k : kinds)
      all.push_back({std::string(k.name) + "/" + l.name, k.kind, vector_renderer(k.kind, l.level)});
  }
  all.push_back({"fixed/fast", renderer_kind::fixed, render_fixed_fast});
  all.push_back({"mixed/fast", renderer_kind::mixed, render_mixed_fast});
  all.push_back({"signal/fast", renderer_kind::signal, render_signal_fast});
  return all;
}

// Whether a renderer of this kind may be used for the pattern (mixed serves all of them).
inline bool serves(renderer_kind kind, connection_pattern p) {
  switch (kind) {
    case renderer_kind::fixed:
      return !p.point1 && !p.point2;
    case renderer_kind::signal:
      return p.point1 && p.point2;
    case renderer_kind::mixed:
      break;
  }
  return true;
}
