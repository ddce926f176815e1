// The production renderers under test, one vector width at a time: the table's three
// renderers of the width and the dispatchers with that width in use, which connection
// patterns each may serve, and the fixture that runs a test once per width, skipping a width
// this processor does not run.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "dispatch.h"
#include "procedure.h"
#include "reference.h"

struct renderer_under_test {
  std::string name;
  renderer_kind kind;
  block_renderer render;
};

// Every row of the table, narrowest first.
inline std::vector<simd_width> all_widths() {
  std::vector<simd_width> widths;
  for (int i = 0; i < kSimdWidthCount; ++i)
    widths.push_back(static_cast<simd_width>(i));
  return widths;
}

// The width's renderers, then the dispatchers (which use the width in use: the fixture below
// sets it to the test's width).
inline std::vector<renderer_under_test> production_renderers(simd_width width) {
  const struct {
    const char* name;
    renderer_kind kind;
    block_renderer dispatcher;
  } kinds[] = {{"fixed", renderer_kind::fixed, dispatched_fixed},
               {"mixed", renderer_kind::mixed, dispatched_mixed},
               {"signal", renderer_kind::signal, dispatched_signal}};
  std::vector<renderer_under_test> all;
  for (const auto& k : kinds) {
    all.push_back({std::string(k.name) + "/" + simd_width_name(width), k.kind,
                   production_renderer(k.kind, width)});
  }
  for (const auto& k : kinds) {
    all.push_back({std::string(k.name) + "/dispatched", k.kind, k.dispatcher});
  }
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

// A test run once per width; a width the processor does not run is skipped, never passed.
class per_width : public testing::TestWithParam<simd_width> {
 protected:
  void SetUp() override {
    if (!simd_width_runs(GetParam())) {
      GTEST_SKIP() << simd_width_name(GetParam()) << " is not supported by this processor";
    }
    saved_ = production_width();
    set_production_width(GetParam());
  }
  void TearDown() override { set_production_width(saved_); }
  std::vector<renderer_under_test> renderers() const { return production_renderers(GetParam()); }

 private:
  simd_width saved_ = simd_width::scalar;
};

// How gtest shows a width in a test's description.
inline void PrintTo(simd_width width, std::ostream* os) {
  *os << simd_width_name(width);
}

inline std::string width_test_name(const testing::TestParamInfo<simd_width>& info) {
  return simd_width_name(info.param);
}

// Runs the test suite `suite` (derived from per_width) at every width.
#define INSTANTIATE_PER_WIDTH(suite) \
  INSTANTIATE_TEST_SUITE_P(Widths, suite, testing::ValuesIn(all_widths()), width_test_name)
