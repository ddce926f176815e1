// The module's choice of vector width at a preparation: the widest switched-on width the
// processor runs. Alone in its unit so that a test program can link a choice of its own.
#include "dispatch.h"

void choose_production_width() {
  set_production_width(best_simd_width());
}
