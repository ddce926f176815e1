// The stand-in host's cost per block: blocks rendered through standin_render (with the
// runner's check for a broken rule after each), and in runs through standin_render_blocks,
// against the same blocks handed straight to the module's renderer, interleaved, medians of
// seven runs. Built by hand
// (`--target standin_block_bench`); under Wine for the Windows build.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runner/module_loader.h"
#include "standin.h"

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t frames = argc > 1 ? std::atoi(argv[1]) : 16;
  const int blocks = argc > 2 ? std::atoi(argv[2]) : 1000000;
  standin_collect_violations(1);
  standin_set_unmasked_exceptions(0);
  std::string error;
  host_class* cls = load_velmo_class("", "", error);
  if (cls == nullptr) {
    std::fprintf(stderr, "standin_block_bench: %s\n", error.c_str());
    return 1;
  }
  host_argument words[2] = {standin_box_argument("0.25"), standin_box_argument("0.75")};
  void* instance = standin_new_instance_with(cls, 2, words);
  const int16_t counts[3] = {1, 0, 0};
  if (instance == nullptr || standin_prepare(instance, counts, 3, 48000.0, frames) != 1) {
    std::fprintf(stderr, "standin_block_bench: the instance could not be prepared\n");
    return 1;
  }
  std::vector<double> phase(static_cast<size_t>(frames)), silent(phase.size()), out(phase.size());
  for (size_t i = 0; i < phase.size(); ++i)
    phase[i] = static_cast<double>(i) / static_cast<double>(phase.size());
  double* ins[3] = {phase.data(), silent.data(), silent.data()};
  double* outs[1] = {out.data()};
  const host_perform64 renderer = standin_renderer(instance);
  auto through_host = [&] {
    for (int b = 0; b < blocks; ++b) {
      standin_render(instance, ins, 3, outs, 1, frames);
      if (standin_violation_count() != 0)
        std::abort();
    }
  };
  // The same blocks as runs of 1024 through standin_render_blocks, as the module runner renders
  // the blocks between two messages.
  constexpr int kRun = 1024;
  std::vector<double> run_phase(phase.size() * kRun), run_silent(run_phase.size()),
      run_out(run_phase.size());
  for (size_t i = 0; i < run_phase.size(); ++i)
    run_phase[i] = phase[i % phase.size()];
  double* run_ins[3] = {run_phase.data(), run_silent.data(), run_silent.data()};
  double* run_outs[1] = {run_out.data()};
  auto in_runs = [&] {
    for (int b = 0; b < blocks; b += kRun) {
      standin_render_blocks(instance, run_ins, 3, run_outs, 1, frames * kRun, frames);
      if (standin_violation_count() != 0)
        std::abort();
    }
  };
  auto direct = [&] {
    for (int b = 0; b < blocks; ++b)
      renderer(instance, nullptr, ins, 3, outs, 1, frames, 0, nullptr);
  };
  std::vector<double> ns[3];
  for (int run = 0; run < 7; ++run) {
    for (int which = 0; which < 3; ++which) {
      const auto began = std::chrono::steady_clock::now();
      which == 0 ? through_host() : which == 1 ? in_runs() : direct();
      const std::chrono::duration<double, std::nano> took =
          std::chrono::steady_clock::now() - began;
      ns[which].push_back(took.count() / blocks);
    }
  }
  const double h = median(ns[0]), r = median(ns[1]), d = median(ns[2]);
  std::printf(
      "blocks of %d frames: direct %.1f ns; through the stand-in %.1f ns (its own cost %.1f ns "
      "a block); in runs of %d %.1f ns (%.1f ns a block)\n",
      frames, d, h, h - d, kRun, r, r - d);
  standin_free_instance(instance);
  return 0;
}
