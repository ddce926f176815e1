// A small module for the stand-in host's rule tests: a correct signal class "velmo~" (three
// signal inlets, one outlet, the attributes hi and lo, a renderer that holds hi), unless
// FAKE_FAULT names the one rule of the host's contract that this build of it breaks. Built with
// FAKE_MISBEHAVES, it also misbehaves towards its process as velmo-render's tests ask.
#include <xmmintrin.h>

#include <cstddef>
#include <cstdint>

#include "host_interface.h"

#ifdef _WIN32
#include <windows.h>
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
#include <dlfcn.h>
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The faults, one per build.
#define FAULT_NONE 0
#define FAULT_REGISTER_BEFORE_DSPINIT 1
#define FAULT_METHOD_TWICE 2
#define FAULT_WRONG_METHOD_CODE 3
#define FAULT_CLASS_STORED_EARLY 4
#define FAULT_ALLOC_OUTSIDE_CREATION 5
#define FAULT_PROXY_IN_ASSIST 6
#define FAULT_HEADER_WRITE 7
#define FAULT_WRITE_PAST_RECORD 8
#define FAULT_NO_DSP_ADD64 9
#define FAULT_TWO_DSP_ADD64 10
#define FAULT_DSP_ADD64_FLAGS 11
#define FAULT_CALL_IN_BLOCK 12
#define FAULT_DIVIDE_BY_ZERO 13
#define FAULT_CHANGES_MXCSR 14
#define FAULT_PINNED 15
#define FAULT_OWN_RELEASE_ROUTINE 16
#define FAULT_ATTRIBUTE_IN_HEADER 17
#define FAULT_OUTLET_NOT_SIGNAL 18
#define FAULT_LABEL_BEFORE_ATTRIBUTE 19
#define FAULT_METHOD_AFTER_REGISTER 20
#define FAULT_MODULE_CALLS_Z_DSP_FREE 21
#define FAULT_WRONG_CREATION_COUNT 22
#define FAULT_CHANGES_MXCSR_IN_A_RUN 23
#define FAULT_CHANGES_MXCSR_FOR_ONE_BLOCK_OF_A_RUN 24
#define FAULT_HEADER_WRITE_FOR_ONE_BLOCK_OF_A_RUN 25

#ifndef FAKE_FAULT
#define FAKE_FAULT FAULT_NONE
#endif

#ifdef FAKE_MISBEHAVES
// tests/render/misbehaving_module.cpp: called as the module loads and at every block.
void fake_misbehave(bool loading);
#else
inline void fake_misbehave(bool) {}
#endif

namespace {

struct fake_object {
  host_signal_header header;
  double hi;
  double lo;
  double value;
  double zero;
};

// The record as the class declares it: a write-past fault declares room for hi alone.
constexpr int64_t kDeclaredSize = FAKE_FAULT == FAULT_WRITE_PAST_RECORD
                                      ? static_cast<int64_t>(offsetof(fake_object, lo))
                                      : static_cast<int64_t>(sizeof(fake_object));

host_class* fake_class = nullptr;

void* fake_new(host_symbol*, int32_t argc, host_argument* argv) {
  auto* x = static_cast<fake_object*>(object_alloc(fake_class));
  if (x == nullptr)
    return nullptr;
  attr_args_offset(static_cast<int16_t>(argc + (FAKE_FAULT == FAULT_WRONG_CREATION_COUNT)), argv);
  x->hi = 1.0;
  if (FAKE_FAULT != FAULT_WRITE_PAST_RECORD) {
    x->lo = 0.0;
    x->zero = 0.0;
  } else {
    x->value = 0.5;  // past the declared record
  }
  z_dsp_setup(&x->header, 3);
  outlet_new(x, FAKE_FAULT == FAULT_OUTLET_NOT_SIGNAL ? "list" : "signal");
  attr_args_process(x, static_cast<int16_t>(argc), argv);
  return x;
}

void fake_float(fake_object* x, double v) {
  if (proxy_getinlet(x) == 0 && FAKE_FAULT != FAULT_WRITE_PAST_RECORD)
    x->value = v;
  if (FAKE_FAULT == FAULT_HEADER_WRITE)
    reinterpret_cast<unsigned char*>(x)[40] ^= 1;
  if (FAKE_FAULT == FAULT_ALLOC_OUTSIDE_CREATION)
    object_alloc(fake_class);
  if (FAKE_FAULT == FAULT_MODULE_CALLS_Z_DSP_FREE)
    z_dsp_free(&x->header);
}

void fake_free(fake_object*) {}

void fake_assist(fake_object* x, void*, int32_t, int32_t, char* text) {
  text[0] = '\0';
  if (FAKE_FAULT == FAULT_PROXY_IN_ASSIST)
    proxy_getinlet(x);
}

void fake_perform(fake_object* x, host_chain*, double**, int32_t, double** outs, int32_t,
                  int32_t frames, int32_t, void*) {
  fake_misbehave(false);
  const double hi = x->hi;
  for (int32_t i = 0; i < frames; ++i)
    outs[0][i] = hi;
  if (FAKE_FAULT == FAULT_DIVIDE_BY_ZERO && frames > 0) {
    volatile double zero = x->zero;
    outs[0][0] = 1.0 / zero;
  }
  if (FAKE_FAULT == FAULT_CHANGES_MXCSR)
    _mm_setcsr(_mm_getcsr() | 0x6000);  // rounds toward zero from now on
  // The second and third blocks are the session's first run of blocks. A change made in the
  // run's first block and undone in its second is seen only by a check after every block.
  static int blocks = 0;
  ++blocks;
  if (FAKE_FAULT == FAULT_CHANGES_MXCSR_IN_A_RUN && blocks == 3)
    _mm_setcsr(_mm_getcsr() | 0x6000);
  if (FAKE_FAULT == FAULT_CHANGES_MXCSR_FOR_ONE_BLOCK_OF_A_RUN && (blocks == 2 || blocks == 3))
    _mm_setcsr(_mm_getcsr() ^ 0x6000);
  if (FAKE_FAULT == FAULT_HEADER_WRITE_FOR_ONE_BLOCK_OF_A_RUN && (blocks == 2 || blocks == 3))
    reinterpret_cast<unsigned char*>(x)[40] ^= 1;
  if (FAKE_FAULT == FAULT_CALL_IN_BLOCK)
    gensym("fake");
}

void fake_dsp64(fake_object* x, host_chain* chain, int16_t*, double, int32_t, int32_t) {
  const auto renderer = reinterpret_cast<host_perform64>(fake_perform);
  if (FAKE_FAULT == FAULT_NO_DSP_ADD64)
    return;
  dsp_add64(chain, x, renderer, FAKE_FAULT == FAULT_DSP_ADD64_FLAGS ? 1 : 0, nullptr);
  if (FAKE_FAULT == FAULT_TWO_DSP_ADD64)
    dsp_add64(chain, x, renderer, 0, nullptr);
}

// Keeps the module loaded after the host's unload: the module takes a reference to itself.
void pin_self() {
#ifdef _WIN32
  HMODULE self = nullptr;
  GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCSTR>(&pin_self), &self);
  char path[MAX_PATH];
  if (GetModuleFileNameA(self, path, MAX_PATH) != 0)
    LoadLibraryA(path);
#else
  Dl_info where{};
  if (dladdr(reinterpret_cast<void*>(&pin_self), &where) != 0 && where.dli_fname != nullptr)
    dlopen(where.dli_fname, RTLD_NOW | RTLD_NODELETE);
#endif
}

void add_attribute(host_class* c, const char* name, size_t offset, const char* label) {
  host_attribute* a =
      attr_offset_new(name, gensym("float64"), 0, nullptr, nullptr,
                      FAKE_FAULT == FAULT_ATTRIBUTE_IN_HEADER ? 8 : static_cast<int32_t>(offset));
  host_symbol* translated = gensym_tr(label);
  if (FAKE_FAULT == FAULT_LABEL_BEFORE_ATTRIBUTE) {
    class_attr_addattr_format(c, name, "label", gensym("symbol"), 0, "s", translated);
    class_addattr(c, a);
  } else {
    class_addattr(c, a);
    class_attr_addattr_format(c, name, "label", gensym("symbol"), 0, "s", translated);
  }
}

}  // namespace

FAKE_EXPORT int32_t ext_main(void*) {
  fake_misbehave(true);
  if (FAKE_FAULT == FAULT_PINNED)
    pin_self();
  const auto release = FAKE_FAULT == FAULT_OWN_RELEASE_ROUTINE
                           ? reinterpret_cast<host_method>(fake_free)
                           : reinterpret_cast<host_method>(z_dsp_free);
  host_class* c = class_new("velmo~", reinterpret_cast<host_method>(fake_new), release,
                            kDeclaredSize, nullptr, host_code_list, host_code_end);
  class_addmethod(c, reinterpret_cast<host_method>(fake_dsp64), "dsp64", host_code_host,
                  host_code_end);
  class_addmethod(c, reinterpret_cast<host_method>(fake_float), "float",
                  FAKE_FAULT == FAULT_WRONG_METHOD_CODE ? host_code_host : host_code_number,
                  host_code_end);
  if (FAKE_FAULT == FAULT_METHOD_TWICE) {
    class_addmethod(c, reinterpret_cast<host_method>(fake_float), "float", host_code_number,
                    host_code_end);
  }
  if (FAKE_FAULT != FAULT_METHOD_AFTER_REGISTER) {
    class_addmethod(c, reinterpret_cast<host_method>(fake_assist), "assist", host_code_host,
                    host_code_end);
  }
  add_attribute(c, "hi", offsetof(fake_object, hi), "Maximum Value");
  if (FAKE_FAULT != FAULT_WRITE_PAST_RECORD)
    add_attribute(c, "lo", offsetof(fake_object, lo), "Minimum Value");
  if (FAKE_FAULT == FAULT_CLASS_STORED_EARLY)
    fake_class = c;
  int32_t result = 0;
  if (FAKE_FAULT == FAULT_REGISTER_BEFORE_DSPINIT) {
    result = class_register(gensym("box"), c);
    class_dspinit(c);
  } else {
    class_dspinit(c);
    result = class_register(gensym("box"), c);
  }
  if (FAKE_FAULT == FAULT_METHOD_AFTER_REGISTER) {
    class_addmethod(c, reinterpret_cast<host_method>(fake_assist), "assist", host_code_host,
                    host_code_end);
  }
  fake_class = c;
  return result;
}
