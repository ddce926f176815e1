// The width the battery runs at: after a preparation the renderers use the width that
// VELMO_SIMD forces, or the module's own choice without it. Natively the battery and the binding
// share the core; on Windows the battery's test-only module reports its width through an
// export of its own (the shipped module has none, and keeps its choice by processor).
#ifdef _WIN32
#include <windows.h>
#endif

#include "battery.h"
#include "dispatch.h"
#include "forced_width.h"
#include "module.h"

namespace battery {
namespace {

class Widths : public fixture {};

TEST_F(Widths, PreparationUsesTheForcedOrTheChosenWidth) {
  instance x("0.25 0.75");
#ifdef _WIN32
  using width_query = const char* (*)();
  const auto query = reinterpret_cast<width_query>(reinterpret_cast<void*>(
      GetProcAddress(static_cast<HMODULE>(velmo_module().handle), "velmo_width_in_use")));
  if (query == nullptr) {
    ASSERT_FALSE(forced_width().has_value()) << "VELMO_SIMD is set for the shipped module";
    GTEST_SKIP() << "the shipped module chooses its width by processor and does not report it";
  }
  ASSERT_EQ(x.prepare(counts{1, 0, 0}), 1);
  EXPECT_STREQ(query(), simd_width_name(forced_or_best_width()));
#else
  set_production_width(simd_width::scalar);
  ASSERT_EQ(x.prepare(counts{1, 0, 0}), 1);
  EXPECT_STREQ(simd_width_name(production_width()), simd_width_name(forced_or_best_width()));
#endif
}

}  // namespace
}  // namespace battery
