// The battery's choice of vector width at a preparation: the width VELMO_SIMD names, else the
// module's own choice. Linked in place of the core's choice, so that the battery runs the same
// binding and core at every width.
#include "dispatch.h"
#include "forced_width.h"

void choose_production_width() {
  set_production_width(forced_or_best_width());
}

// The width in use, exported by the Windows test-only module so that the battery can see which
// width its blocks ran at.
extern "C" const char* velmo_width_in_use() {
  return simd_width_name(production_width());
}
