// The stand-in host's control interface: what a driver program (a test, or the renderer
// console program) uses to load a module, create instances, deliver messages, prepare the
// signal chain and render blocks, and to read back every call the module made into the host.
#pragma once

#include <cstdint>

#include "host_interface.h"

extern "C" {

using standin_module_entry = int32_t (*)(void* reserved);
// Called by class_register with the class being registered, before it enters the name space.
using standin_hook = void (*)(host_class* cls, void* context);

// Calls a module's entry (ext_main) and returns its result.
int32_t standin_call_entry(standin_module_entry entry);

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
// Host calls made while a renderer was running.
int32_t standin_calls_during_blocks();

// Host behaviour.
void standin_set_translation(const char* text, const char* translated);
void standin_set_register_result(int32_t result);
void standin_set_register_hook(standin_hook hook, void* context);
void standin_fail_allocations(int32_t count);  // the next `count` allocations return null

// Instances. Creation arguments are given as a box would hold them: numbers, then @name
// value pairs. Returns null when creation does.
void* standin_new_instance(host_class* cls, const char* arguments);
void* standin_new_instance_with(host_class* cls, int32_t argc, host_argument* argv);
void standin_free_instance(void* instance);
int32_t standin_live_instances();
int32_t standin_instance_inlets(const void* instance);
int32_t standin_instance_outlets(const void* instance);
host_class* standin_instance_class(const void* instance);

// Messages, delivered as the host delivers them.
void standin_send_float(void* instance, int32_t inlet, double value);
void standin_assist(void* instance, int32_t kind, int32_t index, char* buffer);
// Attributes by name: 0 on success, -1 when the class has no such attribute.
int32_t standin_set_attribute(void* instance, const char* name, double value);
int32_t standin_get_attribute(const void* instance, const char* name, double* value);

// The signal chain: preparation with one connection count per signal inlet, returning how many
// renderers the instance registered; then block calls of the registered renderer.
int32_t standin_prepare(void* instance, const int16_t* counts, int32_t count_size,
                        double sample_rate, int32_t max_frames);
host_perform64 standin_renderer(const void* instance);
void standin_render(void* instance, double** inputs, int32_t input_count, double** outputs,
                    int32_t output_count, int32_t frames);

// Used by the audio library of the stand-in host.
void standin_record(const char* line);
void standin_release_instance(void* instance);
void standin_mark_signal_class(host_class* cls);
void standin_setup_signal_inlets(void* instance, int32_t inlets);
void standin_chain_add(host_chain* chain, void* instance, host_perform64 renderer);
const char* standin_describe_pointer(const void* pointer);

}  // extern "C"
