// The host's object and audio interface as this module sees it: the handles it passes on,
// the typed argument record, the signal-object header, and the 18 host operations that the
// module imports by name from the host's two libraries.
#pragma once

#include <cstdint>

// On Windows the operations live in the host's libraries and are reached through the import
// table. dllimport matters: without it, taking the address of z_dsp_free would yield a jump
// stub inside the module instead of the host's own routine. A build of the host itself (the
// stand-in host) defines VELMO_HOST_IMPLEMENTATION and exports through its .def files.
#if defined(_WIN32) && !defined(VELMO_HOST_IMPLEMENTATION)
#define HOST_IMPORT __declspec(dllimport)
#else
#define HOST_IMPORT
#endif

// Handles that the module only passes on; their contents belong to the host.
struct host_symbol;     // an interned text
struct host_class;      // a registered or registering class
struct host_attribute;  // an attribute description
struct host_chain;      // the signal-chain object handed to preparation

// Argument-type codes of method and class declarations.
enum : int16_t {
  host_code_end = 0,     // ends a list of codes
  host_code_number = 2,  // one number, passed as a double
  host_code_list = 8,    // the whole creation list: symbol, count, array
  host_code_host = 9,    // an argument list of the host's own
};

// One typed creation argument.
enum host_argument_kind : int64_t {
  host_argument_none = 0,
  host_argument_integer = 1,
  host_argument_number = 2,
  host_argument_symbol = 3,
};

struct host_argument {
  host_argument_kind kind;
  union {
    int64_t integer;
    double number;
    host_symbol* symbol;
  } value;
};

// The host's signal-object header, which begins every signal instance record. The module
// never reads or writes it; its contents are the host's bookkeeping.
struct host_signal_header {
  void* host_reserved[12];
};

// A routine handed to the host. The host calls it back with the argument list that the
// routine's type code (or, for a renderer, the block call) prescribes.
using host_method = void (*)();

// The block renderer callback: instance, chain, input arrays, input count, output arrays,
// output count, frame count, flags, user pointer.
using host_perform64 = void (*)(void* instance, host_chain* chain, double** inputs,
                                int32_t input_count, double** outputs, int32_t output_count,
                                int32_t frames, int32_t flags, void* user);

extern "C" {

// The object library.
HOST_IMPORT host_class* class_new(const char* name, host_method creator, host_method release,
                                  int64_t instance_size, void* reserved, int16_t code, int32_t end);
HOST_IMPORT int32_t class_addmethod(host_class* cls, host_method routine, const char* message,
                                    int16_t code, int32_t end);
HOST_IMPORT host_symbol* gensym(const char* text);
HOST_IMPORT host_symbol* gensym_tr(const char* text);
HOST_IMPORT host_attribute* attr_offset_new(const char* name, host_symbol* type, int64_t flags,
                                            host_method getter, host_method setter,
                                            int32_t byte_offset);
HOST_IMPORT int32_t class_addattr(host_class* cls, host_attribute* attribute);
// format: one character per value that follows ('s' a symbol).
HOST_IMPORT int32_t class_attr_addattr_format(host_class* cls, const char* attribute_name,
                                              const char* meta_name, host_symbol* meta_type,
                                              int64_t flags, const char* format, ...);
HOST_IMPORT int32_t class_register(host_symbol* name_space, host_class* cls);
HOST_IMPORT void* object_alloc(host_class* cls);
HOST_IMPORT int32_t attr_args_offset(int16_t count, host_argument* arguments);
HOST_IMPORT int32_t atom_arg_getdouble(double* value, int32_t index, int32_t count,
                                       host_argument* arguments);
HOST_IMPORT int32_t attr_args_process(void* instance, int16_t count, host_argument* arguments);
HOST_IMPORT void* outlet_new(void* instance, const char* type);
HOST_IMPORT int32_t proxy_getinlet(void* instance);

// The audio library.
HOST_IMPORT void class_dspinit(host_class* cls);
HOST_IMPORT void z_dsp_setup(host_signal_header* instance, int32_t signal_inlets);
HOST_IMPORT void z_dsp_free(host_signal_header* instance);
HOST_IMPORT void dsp_add64(host_chain* chain, void* instance, host_perform64 renderer,
                           int32_t flags, void* user);

}  // extern "C"
