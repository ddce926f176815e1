// standin_contract: runs one module through a whole session with the strict stand-in host
// (load and registration, creation, floats at every inlet, assistance, every connection
// pattern, blocks of several sizes, alone and in runs, attribute changes, messages from a second
// thread while blocks render, release and unload) and exits 0 when the module kept the host's
// contract. A broken rule ends the run with the stand-in host's one-line report and status 3.
//
//   standin_contract [--keep-one-instance] [--collect] [--no-blocks] [MODULE]
//
// MODULE is a module file (a shared object natively); without it, natively, the module linked
// into this program is used. --keep-one-instance leaves one instance live at the unload, which
// the host must refuse. --collect keeps every report, lets the session run to its end (a trap
// resumes with the exceptions masked) and then lists the reports, ending with status 3.
// --no-blocks leaves out the preparations and blocks.
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "standin.h"

#ifndef _WIN32
extern "C" int32_t ext_main(void*);
#endif

namespace {

// Phases across several cycles and both signs, and breakpoint signals that reach 0 and 1
// exactly and stray beyond them: the values a patch sends, none of them NaN or infinite.
std::vector<double> ramp(size_t n, double from, double to) {
  std::vector<double> v(n);
  for (size_t i = 0; i < n; ++i) {
    v[i] = n == 1 ? from : from + (to - from) * static_cast<double>(i) / static_cast<double>(n - 1);
  }
  return v;
}

// Each size once through standin_render, then twice in a row through standin_render_blocks.
void render_blocks(void* x, int pattern, const std::vector<int32_t>& sizes) {
  for (int32_t frames : sizes) {
    for (const int32_t blocks : {1, 2}) {
      const auto n = static_cast<size_t>(frames) * static_cast<size_t>(blocks);
      std::vector<double> phase = ramp(n, -1.5, 2.5), p1 = ramp(n, 1.2, -0.2),
                          p2 = ramp(n, 0.0, 1.0);
      if (n > 2) {
        p2[n - 1] = 1.0;
        p1[n / 2] = 0.0;
      }
      // A single block gets null for an unconnected inlet; a run, which advances every
      // buffer, silence.
      std::vector<double> out(n), silence(n, 0.0);
      double* unconnected = blocks == 1 ? nullptr : silence.data();
      double* ins[3] = {(pattern & 1) != 0 ? phase.data() : unconnected,
                        (pattern & 2) != 0 ? p1.data() : unconnected,
                        (pattern & 4) != 0 ? p2.data() : unconnected};
      double* outs[1] = {out.data()};
      if (blocks == 1)
        standin_render(x, ins, 3, outs, 1, frames);
      else
        standin_render_blocks(x, ins, 3, outs, 1, frames * blocks, frames);
    }
  }
}

int fail(const std::string& text) {
  std::fprintf(stderr, "standin_contract: %s\n", text.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool keep_one = false, collect = false, blocks = true;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--keep-one-instance" && path == nullptr) {
      keep_one = true;
    } else if (arg == "--collect" && path == nullptr) {
      collect = true;
    } else if (arg == "--no-blocks" && path == nullptr) {
      blocks = false;
    } else if (arg[0] != '-' && path == nullptr) {
      path = argv[i];
    } else {
      return fail(
          "usage: standin_contract [--keep-one-instance] [--collect] [--no-blocks] [MODULE]");
    }
  }
  standin_set_logging(0);  // every call is still checked
  standin_collect_violations(collect ? 1 : 0);
  void* module = nullptr;
  if (path != nullptr) {
    module = standin_load_module(path, nullptr);
    if (module == nullptr)
      return fail(standin_load_error());
  } else {
#ifdef _WIN32
    return fail("no module file given");
#else
    standin_call_entry(ext_main);
#endif
  }
  host_class* cls = standin_find_class("box", "velmo~");
  if (cls == nullptr)
    return fail("the module registered no class \"velmo~\" in \"box\"");

  // Creation, floats at every inlet (and at one the class does not have), assistance.
  std::vector<void*> instances;
  for (const char* arguments : {"", "0.25 0.75 @hi 2", "0.25 1", "0 0.5", "0.3 0.3 @lo -1 @hi 4",
                                "1.5 -2", "0.5 0.5 0.5"}) {
    void* x = standin_new_instance(cls, arguments);
    if (x == nullptr)
      return fail(std::string("creation failed for \"") + arguments + "\"");
    instances.push_back(x);
  }
  const struct {
    int32_t inlet;
    double value;
  } floats[] = {{0, 0.375}, {0, 2.75}, {0, -0.5}, {1, 0.25}, {1, 1.5}, {1, -0.3}, {1, 0.0},
                {2, 1.0},   {2, 0.9},  {2, 2.0},  {2, 0.1},  {3, 0.5}, {1, 1.0},  {2, 1.0}};
  char text[256];
  for (void* x : instances) {
    for (const auto& f : floats)
      standin_send_float(x, f.inlet, f.value);
    for (int32_t kind : {0, 1, 2, 3}) {
      for (int32_t index : {-1, 0, 1, 2, 3})
        standin_assist(x, kind, index, text);
    }
  }

  // Every connection pattern, blocks of several sizes, attributes changed between blocks.
  for (int pattern = 0; blocks && pattern < 8; ++pattern) {
    for (void* x : instances) {
      const int16_t counts[3] = {static_cast<int16_t>(pattern & 1),
                                 static_cast<int16_t>((pattern >> 1) & 1),
                                 static_cast<int16_t>((pattern >> 2) & 1)};
      standin_prepare(x, counts, 3, 48000.0, 1024);
      render_blocks(x, pattern, {1, 5, 17, 64});
      standin_set_attribute(x, "hi", -3.0);
      standin_set_attribute(x, "lo", 0.5);
      render_blocks(x, pattern, {64, 1000});
    }
  }

  // Messages and attribute changes from a second thread while this one renders blocks.
  for (int pattern : {1, 3, 7}) {  // the fixed, mixed and signal renderers
    if (!blocks)
      break;
    void* x = instances[1];
    const int16_t counts[3] = {1, static_cast<int16_t>((pattern >> 1) & 1),
                               static_cast<int16_t>((pattern >> 2) & 1)};
    standin_prepare(x, counts, 3, 48000.0, 64);
    std::atomic<bool> done{false};
    std::thread messages([&] {
      for (int i = 0; !done.load(); ++i) {
        standin_set_attribute(x, "hi", (i & 1) != 0 ? 2.0 : 0.5);
        standin_send_float(x, 1 + (i & 1), (i & 2) != 0 ? 1.0 : 0.25);
      }
    });
    for (int i = 0; i < 500; ++i)
      render_blocks(x, pattern, {64});
    done = true;
    messages.join();
  }

  if (keep_one)
    instances.pop_back();
  for (void* x : instances)
    standin_free_instance(x);
  const int32_t unloaded = standin_unload_module(module);
  if (standin_violation_count() != 0) {
    for (int32_t i = 0; i < standin_violation_count(); ++i)
      std::fprintf(stderr, "standin: %s\n", standin_violation(i));
    std::fprintf(stderr, "standin_contract: session finished with %d violations\n",
                 standin_violation_count());
    return 3;
  }
  if (unloaded != 0)
    return fail("the module could not be unloaded");
  std::printf("contract kept: %s\n", path != nullptr ? path : "the linked-in module");
  return 0;
}
