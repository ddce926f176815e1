// Natively there is no Windows loader: this stands in for its one routine that the module
// calls, and records the call like every other.
#include <cstdio>

#include "standin.h"

extern "C" int32_t DisableThreadLibraryCalls(void* module) {
  char line[64];
  std::snprintf(line, sizeof line, "DisableThreadLibraryCalls(%p)", module);
  standin_record(line);
  return 1;
}
