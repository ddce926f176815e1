// The stand-in host's signal chain and blocks: a preparation hands the instance its chain
// object and connection counts and must get exactly one renderer back through dsp_add64; the
// registered renderer is then called once per block. A block may run while another thread
// delivers messages to the same instance.
#include <xmmintrin.h>

#include <algorithm>
#include <vector>

#include "host_state.h"

using namespace standin;

extern "C" {

int32_t standin_prepare(void* instance, const int16_t* counts, int32_t count_size,
                        double sample_rate, int32_t max_frames) {
  {
    guard g(state().lock);
    if (live_instance(instance, "standin_prepare") == nullptr) {
      return 0;
    }
  }
  int32_t inlets = 0;
  const host_method routine = instance_method(instance, "dsp64", &inlets);
  if (routine == nullptr) {
    return 0;
  }
  // The counts array has one entry per signal inlet; entries the caller did not give are 0.
  std::vector<int16_t> all(static_cast<size_t>(std::max(inlets, count_size)), 0);
  for (int32_t i = 0; i < count_size; ++i) {
    all[static_cast<size_t>(i)] = counts[i];
  }
  host_chain chain{instance, nullptr, 0};
  module_call call{call_kind::preparation, "dsp64 preparation"};
  call.instance = instance;
  call.chain = &chain;
  {
    module_scope scope(call);
    using dsp64 = void (*)(void*, host_chain*, int16_t*, double, int32_t, int32_t);
    reinterpret_cast<dsp64>(routine)(instance, &chain, all.data(), sample_rate, max_frames, 0);
  }
  if (chain.registrations != 1) {
    violation(rule::kOneRenderer, format_text("%d renderers registered", chain.registrations),
              call.describe());
  }
  guard g(state().lock);
  instance_info* info = find_instance(instance);
  info->sample_rate = sample_rate;
  info->max_frames = max_frames;
  info->renderer = chain.registrations == 1 ? chain.renderer : nullptr;
  state().instances_changed.fetch_add(1);
  return chain.registrations;
}

// dsp_add64, from the audio library: the renderer for the chain being prepared.
void standin_chain_add(host_chain* chain, void* instance, host_perform64 renderer, int32_t flags,
                       void* user, const char* call) {
  const module_call* c = current_call();
  if (c == nullptr || c->kind != call_kind::preparation) {
    violation(rule::kWhere, "dsp_add64 outside a preparation", call);
    return;
  }
  if (chain != c->chain || instance != c->instance || renderer == nullptr || flags != 0 ||
      user != nullptr) {
    violation(rule::kArguments,
              "expected the chain, the instance being prepared, a renderer, 0 and null", call);
    return;
  }
  chain->renderer = renderer;
  ++chain->registrations;
}

host_perform64 standin_renderer(const void* instance) {
  guard g(state().lock);
  const instance_info* info = find_instance(instance);
  return info == nullptr ? nullptr : info->renderer;
}

}  // extern "C"

namespace {

// The block's target in `t`, looked up under the lock unless `t` holds it from a block of the
// same instance since which nothing has changed; a null renderer when the instance is not live
// or has none.
const block_target& target_of(void* instance, block_target& t, host_state& s = state()) {
  if (t.instance == instance && t.renderer != nullptr &&
      t.changes == s.instances_changed.load(std::memory_order_acquire)) {
    return t;
  }
  guard g(s.lock);
  t = block_target{};
  const instance_info* info = live_instance(instance, "standin_render");
  if (info != nullptr && info->renderer != nullptr) {
    t = block_target{instance, s.instances_changed.load(), info->renderer, info->header,
                     static_cast<size_t>(info->cls->instance_size)};
  }
  return t;
}

// Describes the target's blocks to the checks through `call`.
void describe_target(module_call& call, const block_target& target) {
  call.instance = const_cast<void*>(target.instance);
  call.header = &target.header;
  call.record_size = target.record_size;
  call.trapped = false;
}

// Runs the block through `call`, which describes it to the checks.
void render_with(module_call& call, thread_record& thread, const block_target& target,
                 double** inputs, int32_t input_count, double** outputs, int32_t output_count,
                 int32_t frames) {
  describe_target(call, target);
  call.frames = frames;
  host_chain chain{call.instance, target.renderer, 1};
  module_scope scope(call, thread);
  target.renderer(call.instance, &chain, inputs, input_count, outputs, output_count, frames, 0,
                  nullptr);
}

// A run's buffers, and the pointers its block is handed: each buffer advanced to the block.
struct block_buffers {
  double** inputs;
  int32_t input_count;
  double** outputs;
  int32_t output_count;
  double** ins;
  double** outs;

  void point_at(int32_t start) const {
    for (int32_t i = 0; i < input_count; ++i) {
      ins[i] = inputs[i] + start;
    }
    for (int32_t o = 0; o < output_count; ++o) {
      outs[o] = outputs[o] + start;
    }
  }
};

// Blocks from `start` on, one after the other within one scope of the thread's block call, for
// as long as each returns clean (checked as a scope's end checks it), reports nothing and no
// instance changes: the frames rendered, one block at least. The scope's end checks the last.
int32_t render_run(thread_record& thread, const block_target& target, const block_buffers& b,
                   int32_t start, int32_t frames, int32_t block, uint32_t entry_csr,
                   int32_t violations, host_state& host = state()) {
  module_call& call = thread.block_call;
  describe_target(call, target);
  module_scope scope(call, thread, &entry_csr);
  const int32_t first = start;
  for (;;) {
    const int32_t n = frames - start < block ? frames - start : block;
    b.point_at(start);
    call.frames = n;
    host_chain chain{call.instance, target.renderer, 1};
    target.renderer(call.instance, &chain, b.ins, b.input_count, b.outs, b.output_count, n, 0,
                    nullptr);
    start += n;
    if (start >= frames || host.violation_count.load() != violations ||
        host.instances_changed.load(std::memory_order_acquire) != target.changes ||
        !scope.block_returned_clean()) {
      return start - first;
    }
  }
}

bool block_call_in_use(const thread_record& thread) {
  for (const module_call* c = thread.innermost; c != nullptr; c = c->outer) {
    if (c == &thread.block_call) {
      return true;
    }
  }
  return false;
}

// A block inside a block on the same thread: a call and a look-up of its own, so the outer
// block's stay as they are.
__attribute__((noinline)) void render_nested(void* instance, thread_record& thread, double** inputs,
                                             int32_t input_count, double** outputs,
                                             int32_t output_count, int32_t frames) {
  block_target target;
  if (target_of(instance, target).renderer == nullptr) {
    return;
  }
  module_call call{call_kind::block, {}};
  render_with(call, thread, target, inputs, input_count, outputs, output_count, frames);
}

}  // namespace

extern "C" {

// A block: its instance's renderer and record found by one look-up (none while nothing has
// changed since this thread's last block); nothing is described unless a rule is broken.
void standin_render(void* instance, double** inputs, int32_t input_count, double** outputs,
                    int32_t output_count, int32_t frames) {
  thread_record& thread = this_thread();
  // The thread's own block call and look-up, made once, unless a block uses them already.
  if (block_call_in_use(thread)) {
    render_nested(instance, thread, inputs, input_count, outputs, output_count, frames);
    return;
  }
  const block_target& target = target_of(instance, thread.last_block);
  if (target.renderer == nullptr) {
    return;
  }
  render_with(thread.block_call, thread, target, inputs, input_count, outputs, output_count,
              frames);
}

// Blocks one after the other, in runs within one scope (render_run), each run's scope finding
// MXCSR as the run found it; the run ends after a block that broke a rule, as a caller checking
// after each block would end it.
void standin_render_blocks(void* instance, double** inputs, int32_t input_count, double** outputs,
                           int32_t output_count, int32_t frames, int32_t block) {
  if (input_count < 0 || output_count < 0 || block < 1) {
    return;
  }
  // The buffers of each block: on the stack for any usual count, else made once for the run.
  constexpr int32_t kMostBuffers = 16;
  double* fixed[2 * kMostBuffers];
  std::vector<double*> made;
  double** ins = fixed;
  if (input_count > kMostBuffers || output_count > kMostBuffers) {
    made.resize(static_cast<size_t>(input_count) + static_cast<size_t>(output_count));
    ins = made.data();
  }
  double** outs = ins + (made.empty() ? kMostBuffers : input_count);
  const block_buffers buffers{inputs, input_count, outputs, output_count, ins, outs};
  thread_record& thread = this_thread();
  const bool nested = block_call_in_use(thread);
  const uint32_t entry = _mm_getcsr();
  host_state& host = state();
  const int32_t violations = host.violation_count.load();
  for (int32_t start = 0; start < frames;) {
    if (nested) {
      const int32_t n = frames - start < block ? frames - start : block;
      buffers.point_at(start);
      standin_render(instance, ins, input_count, outs, output_count, n);
      start += n;
    } else {
      const block_target& target = target_of(instance, thread.last_block, host);
      if (target.renderer == nullptr) {
        return;
      }
      start += render_run(thread, target, buffers, start, frames, block, entry, violations);
    }
    if (host.violation_count.load() != violations) {
      return;
    }
  }
}

}  // extern "C"
