// The stand-in host's audio library: signal classes, signal-object set-up and release, and
// renderer registration on the chain being prepared. Each operation records its call and
// hands it to the object library, which keeps the state and checks the rules.
#include <cstdio>

#include "standin.h"

extern "C" {

void class_dspinit(host_class* cls) {
  char line[256];
  std::snprintf(line, sizeof line, "class_dspinit(%s%s)", cls == nullptr ? "null" : "class ",
                cls == nullptr ? "" : standin_class_name(cls));
  standin_record(line);
  standin_mark_signal_class(cls, line);
}

void z_dsp_setup(host_signal_header* instance, int32_t signal_inlets) {
  char line[256];
  std::snprintf(line, sizeof line, "z_dsp_setup(%s, %d)", standin_describe_pointer(instance),
                signal_inlets);
  standin_record(line);
  standin_setup_signal_inlets(instance, signal_inlets, line);
}

void z_dsp_free(host_signal_header* instance) {
  char line[256];
  std::snprintf(line, sizeof line, "z_dsp_free(%s)", standin_describe_pointer(instance));
  standin_record(line);
  standin_release_instance(instance, line);
}

void dsp_add64(host_chain* chain, void* instance, host_perform64 renderer, int32_t flags,
               void* user) {
  char line[256];
  std::snprintf(line, sizeof line, "dsp_add64(%s, %s, %s, %d, %s)",
                chain == nullptr ? "null" : "chain", standin_describe_pointer(instance),
                renderer == nullptr ? "null" : "routine", flags,
                user == nullptr ? "null" : "pointer");
  standin_record(line);
  standin_chain_add(chain, instance, renderer, flags, user, line);
}

}  // extern "C"

namespace {
// The object library names the release routine in its record of calls and checks that a
// class is given it; it learns the routine's address when this library is loaded.
[[maybe_unused]] const bool release_routine_known =
    (standin_register_release_routine(reinterpret_cast<host_method>(z_dsp_free)), true);
}  // namespace
