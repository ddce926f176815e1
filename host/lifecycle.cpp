// Instance creation, signal-chain preparation and the host form of the three renderers.
#include "dispatch.h"
#include "reference.h"
#include "velmo.h"

host_class* velmo_class = nullptr;

namespace {
constexpr int32_t kSignalInlets = 3;  // phase, Point 1, Point 2
}

velmo_object* velmo_new(host_symbol*, int32_t argc, host_argument* argv) {
  double point1 = 0.0;
  double point2 = 0.0;
  auto* x = static_cast<velmo_object*>(object_alloc(velmo_class));
  if (x == nullptr) {
    return nullptr;
  }
  // The host's parsing operations take the count as a 16-bit value.
  const auto short_argc = static_cast<int16_t>(argc);
  const int32_t plain = attr_args_offset(short_argc, argv);
  if (argc > 0 && plain > 0) {
    atom_arg_getdouble(&point1, 0, argc, argv);
  }
  if (argc > 1 && plain > 1) {
    atom_arg_getdouble(&point2, 1, argc, argv);
  }
  // Creation arguments are stored as given; only received breakpoints are clamped.
  x->state.input_value = 0.0;
  x->state.point1 = point1;
  x->state.point2 = point2;
  x->state.hi = 1.0;
  x->state.lo = 0.0;
  z_dsp_setup(&x->header, kSignalInlets);
  outlet_new(x, "signal");
  // Attribute arguments come last, so they replace the defaults above.
  attr_args_process(x, short_argc, argv);
  return x;
}

void velmo_dsp64(velmo_object* x, host_chain* chain, int16_t* counts, double, int32_t, int32_t) {
  // The vector width is chosen here, not when the module is loaded: the module runs no code of
  // its own at load time. Every preparation writes the same value (read from CPUID and XCR0),
  // so a block rendered while another instance is being prepared finds that value too; before
  // the first preparation it is scalar, and no renderer runs then anyway.
  choose_production_width();
  // The counts are stored before the renderer is handed over, so the renderer always finds
  // the counts that chose it.
  x->state.input_connected = counts[0];
  x->state.point1_connected = counts[1];
  x->state.point2_connected = counts[2];
  host_perform64 renderer = nullptr;
  switch (select_renderer(x->state.point1_connected, x->state.point2_connected)) {
    case renderer_kind::fixed:
      renderer = reinterpret_cast<host_perform64>(velmo_perform64_fixed);
      break;
    case renderer_kind::mixed:
      renderer = reinterpret_cast<host_perform64>(velmo_perform64_mixed);
      break;
    case renderer_kind::signal:
      renderer = reinterpret_cast<host_perform64>(velmo_perform64_signal);
      break;
  }
  dsp_add64(chain, x, renderer, 0, nullptr);
}

// The host form hands the record's fields and the host's arrays to the core's production
// renderers (vector code, bit-identical to the straightforward ones, at the width chosen at
// the preparations); the fixed renderer has no use for the point inputs, so it does not
// even look them up.

void velmo_perform64_fixed(velmo_object* x, host_chain*, double** ins, int32_t, double** outs,
                           int32_t, int32_t frames, int32_t, void*) {
  dispatched_fixed(&x->state, ins[0], nullptr, nullptr, outs[0], frames);
}

void velmo_perform64_mixed(velmo_object* x, host_chain*, double** ins, int32_t, double** outs,
                           int32_t, int32_t frames, int32_t, void*) {
  dispatched_mixed(&x->state, ins[0], ins[1], ins[2], outs[0], frames);
}

void velmo_perform64_signal(velmo_object* x, host_chain*, double** ins, int32_t, double** outs,
                            int32_t, int32_t frames, int32_t, void*) {
  dispatched_signal(&x->state, ins[0], ins[1], ins[2], outs[0], frames);
}
