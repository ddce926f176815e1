// The stand-in host's control interface: what a driver program (a test, or the renderer
// console program) uses to load a module, create instances, deliver messages, prepare the
// signal chain and render blocks, and to read back every call the module made into the host.
#pragma once

#include <cstdint>

#include "host_interface.h"

extern "C" {

using standin_module_entry = int32_t (*)(void* reserved);

// The host is strict: every call between the host and the module is checked against the
// host's contract. A broken rule is reported as "contract violation: RULE: DETAIL (in CALL)";
// by default the report goes to standard error and the process ends with status 3. Blocks,
// messages and every other call into the module run with the invalid, divide-by-zero and
// overflow exceptions unmasked; a trap is reported like any other broken rule.
// With collecting on, reports are kept instead and the call goes on (a trap is resumed with
// the exceptions masked).
void standin_collect_violations(int32_t on);
int32_t standin_violation_count();
const char* standin_violation(int32_t index);
void standin_violations_clear();
// The exceptions unmasked during calls into the module (by default all three). A driver that
// feeds values on which the shape's own arithmetic raises one of them (an ordered comparison
// with NaN raises invalid; a subnormal breakpoint can overflow a division) masks it for those.
enum : int32_t {
  standin_fe_invalid = 0x01,
  standin_fe_divide_by_zero = 0x04,
  standin_fe_overflow = 0x08,
  standin_fe_strict = 0x0D,
};
void standin_set_unmasked_exceptions(int32_t exceptions);
int32_t standin_unmasked_exceptions();

// Loads a module file (natively a shared object), runs its entry (ext_main) and returns its
// handle, with the entry's result in *entry_result; null when it cannot be loaded or has no
// ext_main, with the reason in standin_load_error().
void* standin_load_module(const char* path, int32_t* entry_result);
const char* standin_load_error();
// Unloads a module once every instance of its classes is released, and checks that it is
// gone afterwards; 0 on success. A null handle stands for the module linked into the program,
// which stays: only the release of its instances is checked.
int32_t standin_unload_module(void* handle);
// Calls a module's entry (ext_main) and returns its result; for a module loaded by the caller.
int32_t standin_call_entry(standin_module_entry entry);
// What the creation tried while class_register ran returned (null when the class was not yet
// stored, as it must be); (void*)1 before any registration.
void* standin_registration_probe();

// Classes.
host_class* standin_find_class(const char* name_space, const char* name);
const char* standin_class_name(const host_class* cls);
int64_t standin_class_instance_size(const host_class* cls);
int16_t standin_class_creation_code(const host_class* cls);
host_method standin_class_creator(const host_class* cls);
host_method standin_class_release(const host_class* cls);
int32_t standin_class_is_signal(const host_class* cls);
int32_t standin_class_method_count(const host_class* cls);
const char* standin_class_method_name(const host_class* cls, int32_t index);
int16_t standin_class_method_code(const host_class* cls, int32_t index);
int32_t standin_class_attribute_count(const host_class* cls);
const char* standin_class_attribute_name(const host_class* cls, int32_t index);
const char* standin_class_attribute_type(const host_class* cls, int32_t index);
int32_t standin_class_attribute_offset(const host_class* cls, int32_t index);
const char* standin_class_attribute_label(const host_class* cls, int32_t index);
host_method standin_audio_release_routine();  // the audio library's own z_dsp_free
void standin_register_release_routine(host_method routine);

// The record of calls into the host, one line per call, e.g. gensym("box").
int32_t standin_log_size();
const char* standin_log_entry(int32_t index);
void standin_log_clear();
void standin_set_logging(int32_t on);  // off: calls are checked but not recorded
// Host calls made while a renderer was running.
int32_t standin_calls_during_blocks();

// Host behaviour.
void standin_set_translation(const char* text, const char* translated);
void standin_set_register_result(int32_t result);
void standin_fail_allocations(int32_t count);  // the next `count` allocations return null

// Instances. Creation arguments are given as a box would hold them: numbers, then @name
// value pairs. Returns null when creation does.
void* standin_new_instance(host_class* cls, const char* arguments);
void* standin_new_instance_with(host_class* cls, int32_t argc, host_argument* argv);
// One word of a box's text as the host holds it in a creation list (box_words.h types it).
host_argument standin_box_argument(const char* word);
void standin_free_instance(void* instance);
int32_t standin_live_instances();
int32_t standin_instance_inlets(const void* instance);
int32_t standin_instance_outlets(const void* instance);
host_class* standin_instance_class(const void* instance);

// Messages, delivered as the host delivers them, from any thread (also while another thread
// renders blocks of the same instance).
void standin_send_float(void* instance, int32_t inlet, double value);
void standin_assist(void* instance, int32_t kind, int32_t index, char* buffer);
// Attributes by name: 0 on success, -1 when the class has no such attribute. A value is set
// with one 64-bit store.
int32_t standin_set_attribute(void* instance, const char* name, double value);
int32_t standin_get_attribute(const void* instance, const char* name, double* value);

// The signal chain: preparation with one connection count per signal inlet, returning how many
// renderers the instance registered; then block calls of the registered renderer.
int32_t standin_prepare(void* instance, const int16_t* counts, int32_t count_size,
                        double sample_rate, int32_t max_frames);
host_perform64 standin_renderer(const void* instance);
void standin_render(void* instance, double** inputs, int32_t input_count, double** outputs,
                    int32_t output_count, int32_t frames);
// Renders `frames` frames in blocks of `block` frames (the last may be shorter): a block call of
// the registered renderer for each, checked as standin_render checks one, with every input and
// output advanced by the block. Ends after a block that broke a rule.
void standin_render_blocks(void* instance, double** inputs, int32_t input_count, double** outputs,
                           int32_t output_count, int32_t frames, int32_t block);

// Used by the audio library of the stand-in host: each takes the recorded call, for reports.
void standin_record(const char* line);
void standin_release_instance(void* instance, const char* call);
void standin_mark_signal_class(host_class* cls, const char* call);
void standin_setup_signal_inlets(void* instance, int32_t inlets, const char* call);
void standin_chain_add(host_chain* chain, void* instance, host_perform64 renderer, int32_t flags,
                       void* user, const char* call);
const char* standin_describe_pointer(const void* pointer);

}  // extern "C"

// While it lives, only `exceptions` are unmasked during calls into the module; then the
// setting it found is restored.
class standin_unmasked_scope {
 public:
  explicit standin_unmasked_scope(int32_t exceptions) : saved_(standin_unmasked_exceptions()) {
    standin_set_unmasked_exceptions(exceptions);
  }
  ~standin_unmasked_scope() { standin_set_unmasked_exceptions(saved_); }
  standin_unmasked_scope(const standin_unmasked_scope&) = delete;
  standin_unmasked_scope& operator=(const standin_unmasked_scope&) = delete;

 private:
  int32_t saved_;
};
