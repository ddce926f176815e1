// An object with a dynamic initialiser, for the start-up section check to reject.
#include <cstdlib>

namespace {
const char* const kProbe = std::getenv("VELMO_PROBE");
}

const char* initialiser_probe() {
  return kProbe;
}
