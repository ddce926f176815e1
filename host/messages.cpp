// The float and assist methods: a number at an inlet sets one stored field, and an
// assistance request receives the fixed description of an inlet or the outlet.
#include <cstdio>

#include "velmo.h"

namespace {
enum : int32_t { kAssistInlet = 1, kAssistOutlet = 2 };
}

void velmo_float(velmo_object* x, double v) {
  // Each path replaces one whole field with a single store.
  switch (proxy_getinlet(x)) {
    case 0:
      x->state.input_value = v;  // the renderers fold a copy; the stored phase stays as sent
      break;
    case 1:
      x->state.point1 = clamp_point1(v);
      break;
    case 2:
      x->state.point2 = clamp_point2(v, x->state.point1);
      break;
    default:
      break;  // no such inlet: nothing changes
  }
}

// The buffer receives the text and one NUL; nothing past the NUL is touched. The texts hold no
// conversion characters, so each print writes exactly its own characters.
void velmo_assist(velmo_object*, void*, int32_t kind, int32_t index, char* text) {
  if (kind == kAssistInlet) {
    switch (index) {
      case 0:
        std::sprintf(text, "(signal) Input");
        break;
      case 1:
        std::sprintf(text, "(signal/float) Point 1");
        break;
      case 2:
        std::sprintf(text, "(signal/float) Point 2");
        break;
      default:
        break;
    }
  } else if (kind == kAssistOutlet) {
    std::sprintf(text, "(signal) Output");
  }
}
