// The width the battery runs at: after a preparation the renderers use the width that
// VELMO_SIMD forces, or the module's own choice without it. Natively only, where the battery and
// the binding share the core; the loaded Windows module keeps its width to itself.
#include "battery.h"
#include "fast_renderers.h"
#include "forced_width.h"

namespace battery {
namespace {

class Widths : public fixture {};

#ifndef _WIN32
TEST_F(Widths, PreparationUsesTheForcedOrTheChosenWidth) {
  instance x("0.25 0.75");
  set_production_width(simd_width::scalar);
  ASSERT_EQ(x.prepare(counts{1, 0, 0}), 1);
  EXPECT_STREQ(simd_width_name(production_width()), simd_width_name(forced_or_best_width()));
}
#endif

}  // namespace
}  // namespace battery
