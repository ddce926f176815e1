// The core's entry for WebAssembly: one instance record and its block buffers in linear memory,
// and exports that render a block over them with the reference renderers or run one kernel
// operation. No imports and no runtime: the page and the tests fill the memory and call in.
#include <cstdint>

#include "reference.h"
#include "shaper.h"

#define WASM_EXPORT(name) extern "C" __attribute__((export_name(name)))

namespace {

// Frames a block may hold; a caller renders longer signals block by block.
constexpr int32_t kBlockCapacity = 4096;

shaper_state instance;
double phase_in[kBlockCapacity];
double point1_in[kBlockCapacity];
double point2_in[kBlockCapacity];
double out[kBlockCapacity];

int32_t within_capacity(int32_t frames) {
  return frames < kBlockCapacity ? frames : kBlockCapacity;
}

}  // namespace

WASM_EXPORT("block_capacity") int32_t block_capacity() {
  return kBlockCapacity;
}
WASM_EXPORT("instance_record") shaper_state* instance_record() {
  return &instance;
}
WASM_EXPORT("phase_buffer") double* phase_buffer() {
  return phase_in;
}
WASM_EXPORT("point1_buffer") double* point1_buffer() {
  return point1_in;
}
WASM_EXPORT("point2_buffer") double* point2_buffer() {
  return point2_in;
}
WASM_EXPORT("output_buffer") double* output_buffer() {
  return out;
}

// Renders with the renderer that the record's connection pattern selects, as the host does.
WASM_EXPORT("render") void render(int32_t frames) {
  const renderer_kind kind = select_renderer(instance.point1_connected, instance.point2_connected);
  reference_renderer(kind)(&instance, phase_in, point1_in, point2_in, out, within_capacity(frames));
}

// Renders with one renderer whatever the pattern: 0 fixed, 1 mixed, 2 signal.
WASM_EXPORT("render_with") void render_with(int32_t kind, int32_t frames) {
  const renderer_kind chosen = kind == 1   ? renderer_kind::mixed
                               : kind == 2 ? renderer_kind::signal
                                           : renderer_kind::fixed;
  reference_renderer(chosen)(&instance, phase_in, point1_in, point2_in, out,
                             within_capacity(frames));
}

WASM_EXPORT("fold_phase") double fold(double f) {
  return fold_phase(f);
}
WASM_EXPORT("clamp_point1") double clamp1(double v) {
  return clamp_point1(v);
}
WASM_EXPORT("clamp_point2") double clamp2(double v, double p1) {
  return clamp_point2(v, p1);
}
WASM_EXPORT("shape_sample") double shape(double f, double p1, double p2, double hi, double lo) {
  return shape_sample(f, p1, p2, hi, lo);
}
