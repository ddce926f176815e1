// Time per block of the block renderers: the straightforward scalar renderers (reference),
// the production vector renderers at the best width (production) and a loop that does nothing
// but one vector division per sample at the widest width (floor), in one run. Afterwards a
// table of each production renderer's time relative to the reference and to the floor is
// printed to stderr, so that stdout keeps exactly what --benchmark_format asks for.
//
// Names are RENDERER/IMPL/BLOCK/PHASE: fixed|mixed|signal with reference|production, and
// floor/simd; BLOCK is the frame count; PHASE is ramp (a 440 Hz phasor at 48 kHz, with steady
// Point signals of 0.25 and 0.75), random (phases uniform in [-3, 3] and Point signals uniform
// in [0, 1]), or, for 64-frame blocks only, subnormal (phases, Point signals and stored points
// around 1e-310) and its counterpart ordinary (the same values times 1e310), for all three
// implementations. Each iteration takes the next block of a pool (see kPoolSamples). Blocks of
// up to 16 frames also time each vector width's own renderers (IMPL sse2, avx2, avx512, where
// they run; up to 8 frames their branch-free small-block forms), which is where the dispatcher's
// crossovers come from. Run with repetitions and
// --benchmark_enable_random_interleaving=true; the table gives medians and their spread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cpu_features.h"
#include "dispatch.h"
#include "floor.h"
#include "forced_width.h"
#include "reference.h"

namespace {

constexpr int32_t kBlockSizes[] = {1, 2, 3, 4, 8, 16, 64, 512, 4096};

// The widths whose own renderers blocks of up to kShortBlockLimit frames also time: up to 8
// frames, their small-block forms.
constexpr simd_width kOwnWidths[] = {simd_width::sse2, simd_width::avx2, simd_width::avx512};

struct renderer_case {
  const char* name;
  renderer_kind kind;
  block_renderer reference;
  block_renderer production;
  bool point1;  // the Point inlets that carry signals
  bool point2;
};

const renderer_case kRenderers[] = {
    {"fixed", renderer_kind::fixed, reference_fixed, dispatched_fixed, false, false},
    {"mixed", renderer_kind::mixed, reference_mixed, dispatched_mixed, true, false},
    {"signal", renderer_kind::signal, reference_signal, dispatched_signal, true, true},
};

// Each benchmark iteration renders the next block of a pool of inputs, so that no short
// sequence of phases repeats for the branch predictor to learn. Blocks of 64 frames and more take
// a pool of 16384 samples (3 x 128 KiB, in the second-level cache); shorter blocks, where the
// reference's branches would otherwise be learnt, take 1 Mi samples (8 MiB per input) that no
// run of the benchmark repeats.
constexpr size_t kPoolSamples = 16384;
constexpr size_t kShortBlockPoolSamples = size_t{1} << 20;
constexpr int32_t kShortBlockLimit = 16;

size_t pool_samples(int32_t frames) {
  return frames <= kShortBlockLimit ? kShortBlockPoolSamples : kPoolSamples;
}

struct input_pool {
  std::vector<double> phase, point1, point2, out;
};

input_pool make_pool(const std::string& kind, uint32_t seed, size_t samples) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  input_pool in{std::vector<double>(samples), std::vector<double>(samples),
                std::vector<double>(samples), std::vector<double>(samples, 0.0)};
  for (size_t i = 0; i < samples; ++i) {
    if (kind == "ramp") {
      const double phase = static_cast<double>(i) * (440.0 / 48000.0);
      in.phase[i] = phase - static_cast<double>(static_cast<int64_t>(phase));
      in.point1[i] = 0.25;
      in.point2[i] = 0.75;
    } else if (kind == "random") {
      in.phase[i] = -3.0 + 6.0 * unit(rng);
      in.point1[i] = unit(rng);
      in.point2[i] = unit(rng);
    } else {
      // ordinary: phases in [0, 1), Point 1 about 0.25, Point 2 about 0.75; subnormal: the same
      // scaled down into the subnormal range, so every branch is taken as often.
      const double scale = kind == "subnormal" ? 1e-310 : 1.0;
      in.phase[i] = unit(rng) * scale;
      in.point1[i] = (0.2 + 0.1 * unit(rng)) * scale;
      in.point2[i] = (0.7 + 0.1 * unit(rng)) * scale;
    }
  }
  return in;
}

// A host hands a renderer inputs that the objects before it have just written. In a pool too
// large for the caches, the next block's inputs are therefore fetched into the first-level cache
// while the current one renders (a few prefetches per block, in every timed loop alike).
void prefetch_block(const input_pool& in, size_t at, int32_t frames) {
  if (in.phase.size() <= kPoolSamples)
    return;
  for (int32_t i = 0; i < frames; i += 8) {
    __builtin_prefetch(in.phase.data() + at + i, 0, 3);
    __builtin_prefetch(in.point1.data() + at + i, 0, 3);
    __builtin_prefetch(in.point2.data() + at + i, 0, 3);
  }
  __builtin_prefetch(in.phase.data() + at + frames - 1, 0, 3);
  __builtin_prefetch(in.point1.data() + at + frames - 1, 0, 3);
  __builtin_prefetch(in.point2.data() + at + frames - 1, 0, 3);
}

// The start of the block after the one at `at` in a pool of `samples`.
size_t next_block(size_t at, int32_t frames, size_t samples) {
  at += static_cast<size_t>(frames);
  return at + static_cast<size_t>(frames) <= samples ? at : 0;
}

shaper_state make_state(const renderer_case& r, const std::string& kind) {
  const double scale = kind == "subnormal" ? 1e-310 : 1.0;
  shaper_state s{};
  s.input_value = 0.0;
  s.point1 = 0.25 * scale;
  s.point2 = 0.75 * scale;
  s.hi = 0.9;
  s.lo = -0.4;
  s.input_connected = 1;
  s.point1_connected = r.point1 ? 1 : 0;
  s.point2_connected = r.point2 ? 1 : 0;
  return s;
}

// "RENDERER/IMPL/BLOCK/PHASE".
std::string case_name(const char* renderer, const char* impl, int32_t frames, const char* phase) {
  char name[96];
  std::snprintf(name, sizeof name, "%s/%s/%d/%s", renderer, impl, static_cast<int>(frames), phase);
  return name;
}

// Everything the registered benchmarks point at; it outlives the run.
std::vector<input_pool> g_inputs;
std::vector<shaper_state> g_states;

void register_renderer(const std::string& name, block_renderer render, size_t state_index,
                       size_t input_index, int32_t frames) {
  const auto run = [render, state_index, input_index, frames](benchmark::State& st) {
    const shaper_state* s = &g_states[state_index];
    input_pool& in = g_inputs[input_index];
    const size_t samples = in.phase.size();
    size_t at = 0;
    for (auto _ : st) {
      render(s, in.phase.data() + at, in.point1.data() + at, in.point2.data() + at, in.out.data(),
             frames);
      benchmark::ClobberMemory();
      at = next_block(at, frames, samples);
      prefetch_block(in, at, frames);
    }
    st.SetItemsProcessed(st.iterations() * frames);
  };
  benchmark::RegisterBenchmark(name.c_str(), run)->Unit(benchmark::kNanosecond);
}

struct floor_choice {
  const char* width;
  floor_loop loop;
};

floor_choice widest_floor() {
  const cpu_features f = detect_cpu_features();
  if (f.avx512f)
    return {"avx512", divide_avx512};
  if (f.avx2)
    return {"avx2", divide_avx2};
  return {"sse2", divide_sse2};
}

// The division-only loop on the phases of a pool.
void register_floor(floor_choice floor, size_t input_index, int32_t frames, const char* phase) {
  const auto divide_only = [floor, input_index, frames](benchmark::State& st) {
    input_pool& in = g_inputs[input_index];
    const size_t samples = in.phase.size();
    size_t at = 0;
    for (auto _ : st) {
      floor.loop(in.phase.data() + at, in.out.data(), frames, 0.75);
      benchmark::ClobberMemory();
      at = next_block(at, frames, samples);
      prefetch_block(in, at, frames);
    }
    st.SetItemsProcessed(st.iterations() * frames);
  };
  benchmark::RegisterBenchmark(case_name("floor", "simd", frames, phase).c_str(), divide_only)
      ->Unit(benchmark::kNanosecond);
}

void register_all() {
  // Reserve so that the indices captured by the benchmarks stay valid.
  g_inputs.reserve(64);
  g_states.reserve(64);
  const floor_choice floor = widest_floor();
  for (const char* phase : {"ramp", "random"}) {
    // One long pool per phase kind, shared by the short blocks.
    size_t short_pool = 0;
    bool have_short_pool = false;
    for (int32_t frames : kBlockSizes) {
      size_t input_index = g_inputs.size();
      if (frames <= kShortBlockLimit && have_short_pool) {
        input_index = short_pool;
      } else {
        g_inputs.push_back(
            make_pool(phase, 1234u + static_cast<uint32_t>(frames), pool_samples(frames)));
        if (frames <= kShortBlockLimit) {
          short_pool = input_index;
          have_short_pool = true;
        }
      }
      for (const renderer_case& r : kRenderers) {
        const size_t state_index = g_states.size();
        g_states.push_back(make_state(r, phase));
        register_renderer(case_name(r.name, "reference", frames, phase), r.reference, state_index,
                          input_index, frames);
        register_renderer(case_name(r.name, "production", frames, phase), r.production, state_index,
                          input_index, frames);
        if (frames > kShortBlockLimit)
          continue;
        for (simd_width w : kOwnWidths) {
          if (simd_width_runs(w))
            register_renderer(case_name(r.name, simd_width_name(w), frames, phase),
                              production_renderer(r.kind, w), state_index, input_index, frames);
        }
      }
      register_floor(floor, input_index, frames, phase);
    }
  }
  for (const char* kind : {"ordinary", "subnormal"}) {
    const size_t input_index = g_inputs.size();
    g_inputs.push_back(make_pool(kind, 99u, kPoolSamples));
    for (const renderer_case& r : kRenderers) {
      const size_t state_index = g_states.size();
      g_states.push_back(make_state(r, kind));
      register_renderer(case_name(r.name, "reference", 64, kind), r.reference, state_index,
                        input_index, 64);
      register_renderer(case_name(r.name, "production", 64, kind), r.production, state_index,
                        input_index, 64);
    }
    register_floor(floor, input_index, 64, kind);
  }
  benchmark::AddCustomContext("production_width", simd_width_name(production_width()));
  benchmark::AddCustomContext("floor_width", floor.width);
}

// Passes every report on to the reporter that --benchmark_format chose, and keeps the time per
// block of each benchmark: the median when repetitions are aggregated, else the last run.
class collecting_reporter : public benchmark::BenchmarkReporter {
 public:
  explicit collecting_reporter(benchmark::BenchmarkReporter* display) : display_(display) {}

  bool ReportContext(const Context& context) override { return display_->ReportContext(context); }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred)
        continue;
      const double ns =
          run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median")
          medians_[name] = ns;
      } else {
        last_[name] = ns;
        runs_[name].push_back(ns);
      }
    }
    display_->ReportRuns(runs);
  }

  void Finalize() override { display_->Finalize(); }

  // The spread of the repetitions of a benchmark: (slowest - fastest) / median, or 0 for one run.
  double spread(const std::string& name) const {
    const auto r = runs_.find(name);
    const double median = ns(name);
    if (r == runs_.end() || r->second.size() < 2 || median <= 0.0)
      return 0.0;
    const auto [lo, hi] = std::minmax_element(r->second.begin(), r->second.end());
    return (*hi - *lo) / median;
  }

  // The time per block in nanoseconds, or a negative value if the benchmark did not run.
  double ns(const std::string& name) const {
    if (const auto m = medians_.find(name); m != medians_.end())
      return m->second;
    if (const auto l = last_.find(name); l != last_.end())
      return l->second;
    return -1.0;
  }

 private:
  benchmark::BenchmarkReporter* display_;
  std::map<std::string, double> medians_;
  std::map<std::string, double> last_;
  std::map<std::string, std::vector<double>> runs_;
};

void print_ratios(const collecting_reporter& times) {
  std::fprintf(stderr,
               "\nproduction renderers (%s) against the reference and the division-only floor "
               "(%s), time per block:\n",
               simd_width_name(production_width()), widest_floor().width);
  std::fprintf(stderr, "%-8s %6s %-7s %12s %12s %12s %10s %10s %8s %8s %9s\n", "renderer", "block",
               "phase", "reference", "production", "floor", "ref/prod", "prod/floor", "spr.ref",
               "spr.prod", "prod/own");
  for (const char* phase : {"ramp", "random"}) {
    for (int32_t frames : kBlockSizes) {
      const double floor = times.ns(case_name("floor", "simd", frames, phase));
      for (const renderer_case& r : kRenderers) {
        const double ref = times.ns(case_name(r.name, "reference", frames, phase));
        const double prod = times.ns(case_name(r.name, "production", frames, phase));
        if (prod <= 0.0)
          continue;
        std::fprintf(stderr, "%-8s %6d %-7s %10.1fns %10.1fns %10.1fns ", r.name, frames, phase,
                     ref, prod, floor);
        if (ref > 0.0)
          std::fprintf(stderr, "%9.2fx ", ref / prod);
        else
          std::fprintf(stderr, "%10s ", "-");
        if (floor > 0.0)
          std::fprintf(stderr, "%9.2fx ", prod / floor);
        else
          std::fprintf(stderr, "%10s ", "-");
        std::fprintf(stderr, "%7.1f%% %7.1f%%",
                     100.0 * times.spread(case_name(r.name, "reference", frames, phase)),
                     100.0 * times.spread(case_name(r.name, "production", frames, phase)));
        // The production width's own renderer, called directly: what the dispatcher adds.
        const double own =
            times.ns(case_name(r.name, simd_width_name(production_width()), frames, phase));
        if (own > 0.0)
          std::fprintf(stderr, " %8.2fx", prod / own);
        else
          std::fprintf(stderr, " %9s", "-");
        for (simd_width w : kOwnWidths) {
          const double t = times.ns(case_name(r.name, simd_width_name(w), frames, phase));
          if (t > 0.0)
            std::fprintf(
                stderr, "  %s %.1fns %.1f%%", simd_width_name(w), t,
                100.0 * times.spread(case_name(r.name, simd_width_name(w), frames, phase)));
        }
        std::fprintf(stderr, "\n");
      }
    }
  }
  bool header = false;
  const char* impls[] = {"reference", "production", "simd"};
  for (const char* impl : impls) {
    for (const renderer_case& r : kRenderers) {
      const char* renderer = impl == impls[2] ? "floor" : r.name;
      const double ordinary = times.ns(case_name(renderer, impl, 64, "ordinary"));
      const double subnormal = times.ns(case_name(renderer, impl, 64, "subnormal"));
      if (ordinary <= 0.0 || subnormal <= 0.0)
        continue;
      if (!header) {
        std::fprintf(stderr, "\nsubnormal against ordinary inputs, 64-frame blocks:\n");
        std::fprintf(stderr, "%-8s %-10s %12s %12s %10s\n", "renderer", "impl", "ordinary",
                     "subnormal", "sub/ord");
        header = true;
      }
      std::fprintf(stderr, "%-8s %-10s %10.1fns %10.1fns %9.2fx\n", renderer, impl, ordinary,
                   subnormal, subnormal / ordinary);
      if (impl == impls[2])
        break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // VELMO_SIMD forces the production width; a width this processor lacks is an error.
  const simd_width width = forced_or_best_width();
  if (!simd_width_runs(width)) {
    std::fprintf(stderr, "error: this processor does not run the %s renderers\n",
                 simd_width_name(width));
    return 2;
  }
  set_production_width(width);
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  collecting_reporter reporter(benchmark::CreateDefaultDisplayReporter());
  const size_t ran = benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  print_ratios(reporter);
  return ran > 0 ? 0 : 1;
}
