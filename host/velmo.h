// The velmo~ instance record and the routines that the module hands to the host.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host_interface.h"
#include "shaper.h"

// The instance record: the host's signal-object header, then the module's own fields. The
// host addresses `hi` and `lo` by their byte position in this record.
struct velmo_object {
  host_signal_header header;
  shaper_state state;
};

// Byte positions of the two attribute fields within the instance record.
inline constexpr int32_t kHiByteOffset =
    static_cast<int32_t>(offsetof(velmo_object, state) + offsetof(shaper_state, hi));
inline constexpr int32_t kLoByteOffset =
    static_cast<int32_t>(offsetof(velmo_object, state) + offsetof(shaper_state, lo));

// The registered class: null until ext_main has registered it, then never changed.
extern host_class* velmo_class;

velmo_object* velmo_new(host_symbol* name, int32_t argc, host_argument* argv);
void velmo_dsp64(velmo_object* x, host_chain* chain, int16_t* counts, double sample_rate,
                 int32_t max_frames, int32_t flags);
void velmo_float(velmo_object* x, double v);
void velmo_assist(velmo_object* x, void* box, int32_t kind, int32_t index, char* text);

// The host form of the renderers: the block callback's arguments, with the record as the
// instance.
using velmo_perform64_function = void(velmo_object* x, host_chain* chain, double** ins,
                                      int32_t in_count, double** outs, int32_t out_count,
                                      int32_t frames, int32_t flags, void* user);
velmo_perform64_function velmo_perform64_fixed;
velmo_perform64_function velmo_perform64_mixed;
velmo_perform64_function velmo_perform64_signal;

extern "C" int32_t ext_main(void* reserved);

// The module's own library entry, called by the Windows module's entry point
// (dllmain_windows.cpp) on process attach and process detach.
int32_t velmo_dllmain(void* module, uint32_t reason, void* reserved);
