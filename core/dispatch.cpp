// The table of production renderers (a row per vector width, a column per renderer kind), the
// width in use, and the dispatched renderers. A new width is one lanes unit, its declaration
// line, one row in kRows and one in kCrossovers, its small-block limit in kSmallBlockFrames,
// and its name in simd_width and VELMO_SIMD_WIDTHS (core/CMakeLists.txt).
#include <array>

#include "cpu_features.h"
#include "dispatch.h"

// The renderers each vector unit defines (see LANE_KERNEL_RENDERERS in lane_kernel.h).
#define DECLARE_WIDTH_RENDERERS(space) \
  namespace space {                    \
  block_render_function render_fixed;  \
  block_render_function render_mixed;  \
  block_render_function render_signal; \
  block_render_function small_fixed;   \
  block_render_function small_mixed;   \
  block_render_function small_signal;  \
  }
DECLARE_WIDTH_RENDERERS(sse2_lanes)
DECLARE_WIDTH_RENDERERS(avx2_lanes)
DECLARE_WIDTH_RENDERERS(avx512_lanes)

namespace {

struct width_row {
  simd_width width;
  const char* name;
  // Switched off: built and tested where it runs, can be forced, never chosen (see
  // simd_width_enabled).
  bool enabled;
  bool (*runs)(const cpu_features& cpu);
  // Indexed by renderer_kind; the small-block forms (null for the scalar row) take 1 to
  // kSmallBlockFrames[width] frames.
  block_renderer renderers[3];
  block_renderer small[3];
};

// clang-format off
constexpr width_row kRows[kSimdWidthCount] = {
    {simd_width::scalar, "scalar", true, [](const cpu_features&) { return true; },
     {reference_fixed, reference_mixed, reference_signal}, {nullptr, nullptr, nullptr}},
    // Off: slower than the reference on a ramp, whose branches the reference predicts.
    {simd_width::sse2, "sse2", false, [](const cpu_features&) { return true; },
     {sse2_lanes::render_fixed, sse2_lanes::render_mixed, sse2_lanes::render_signal},
     {sse2_lanes::small_fixed, sse2_lanes::small_mixed, sse2_lanes::small_signal}},
    {simd_width::avx2, "avx2", true, [](const cpu_features& cpu) { return cpu.avx2; },
     {avx2_lanes::render_fixed, avx2_lanes::render_mixed, avx2_lanes::render_signal},
     {avx2_lanes::small_fixed, avx2_lanes::small_mixed, avx2_lanes::small_signal}},
    {simd_width::avx512, "avx512", true,
     [](const cpu_features& cpu) { return cpu.avx2 && cpu.avx512f && cpu.avx512dq; },
     {avx512_lanes::render_fixed, avx512_lanes::render_mixed, avx512_lanes::render_signal},
     {avx512_lanes::small_fixed, avx512_lanes::small_mixed, avx512_lanes::small_signal}},
};
// clang-format on

static_assert(static_cast<int>(renderer_kind::fixed) == 0 &&
              static_cast<int>(renderer_kind::mixed) == 1 &&
              static_cast<int>(renderer_kind::signal) == 2);

constexpr bool rows_in_order() {
  for (int i = 0; i < kSimdWidthCount; ++i) {
    if (static_cast<int>(kRows[i].width) != i) {
      return false;
    }
  }
  return true;
}
static_assert(rows_in_order(), "one row per width, in the order of simd_width");

const width_row& row(simd_width width) {
  const auto i = static_cast<unsigned>(width);
  return kRows[i < kSimdWidthCount ? i : 0];
}

// Zero-initialised (scalar) when the module is loaded: no code runs to set it up.
simd_width g_production_width = simd_width::scalar;

}  // namespace

const char* simd_width_name(simd_width width) {
  return row(width).name;
}

bool simd_width_runs(simd_width width) {
  return row(width).runs(detect_cpu_features());
}

bool simd_width_enabled(simd_width width) {
  return row(width).enabled;
}

simd_width best_simd_width() {
  return best_simd_width_for(detect_cpu_features());
}

simd_width best_simd_width_for(const cpu_features& cpu) {
  simd_width best = simd_width::scalar;
  for (const width_row& r : kRows) {
    if (r.enabled && r.runs(cpu)) {
      best = r.width;
    }
  }
  return best;
}

block_renderer production_renderer(renderer_kind kind, simd_width width) {
  return row(width).renderers[static_cast<int>(kind)];
}

block_renderer production_small_renderer(renderer_kind kind, simd_width width) {
  return row(width).small[static_cast<int>(kind)];
}

void set_production_width(simd_width width) {
  g_production_width = width;
}

simd_width production_width() {
  return g_production_width;
}

namespace {

// How each width's dispatcher serves a block of each kind: the reference below scalar_below
// frames, the narrower width's renderer below narrow_below, the width's own from there on (the
// crossovers measured in the benchmark, see docs/benchmark.md).
struct crossover {
  int32_t scalar_below;
  int32_t narrow_below;
  simd_width narrow;
};

// clang-format off
constexpr crossover kCrossovers[kSimdWidthCount][3] = {
    // fixed                         mixed                           signal
    {{0, 0, simd_width::scalar},    {0, 0, simd_width::scalar},    {0, 0, simd_width::scalar}},
    {{1, 0, simd_width::sse2},      {1, 0, simd_width::sse2},      {1, 0, simd_width::sse2}},
    {{1, 0, simd_width::avx2},      {1, 0, simd_width::avx2},      {1, 0, simd_width::avx2}},
    {{1, 0, simd_width::avx512},    {1, 0, simd_width::avx512},    {1, 0, simd_width::avx512}},
};
// clang-format on

// Blocks of fewer frames than this (0 to 8) find their renderer in a row indexed by the frame
// count: one comparison and one load, and a small block goes straight to a small-block form.
constexpr int32_t kSizedBelow = 9;

// The crossovers with the renderers they name, one entry per width and kind.
struct dispatch_entry {
  block_renderer sized[kSizedBelow];
  int32_t scalar_below;
  int32_t narrow_below;
  block_renderer reference;
  block_renderer narrow;
  block_renderer wide;
};

// A width's renderer for a block of `frames`: its small-block form where that takes the block.
constexpr block_renderer renderer_for(simd_width width, int k, int32_t frames) {
  const width_row& r = kRows[static_cast<int>(width)];
  const bool small =
      frames >= 1 && static_cast<uint32_t>(frames) <= kSmallBlockFrames[static_cast<int>(width)];
  return small ? r.small[k] : r.renderers[k];
}

constexpr auto kDispatch = [] {
  std::array<std::array<dispatch_entry, 3>, kSimdWidthCount> table{};
  for (int w = 0; w < kSimdWidthCount; ++w) {
    for (int k = 0; k < 3; ++k) {
      const crossover& c = kCrossovers[w][k];
      dispatch_entry& d = table[w][k];
      for (int32_t frames = 0; frames < kSizedBelow; ++frames) {
        d.sized[frames] = frames < c.scalar_below   ? kRows[0].renderers[k]
                          : frames < c.narrow_below ? renderer_for(c.narrow, k, frames)
                                                    : renderer_for(kRows[w].width, k, frames);
      }
      d.scalar_below = c.scalar_below;
      d.narrow_below = c.narrow_below;
      d.reference = kRows[0].renderers[k];
      d.narrow = kRows[static_cast<int>(c.narrow)].renderers[k];
      d.wide = kRows[w].renderers[k];
    }
  }
  return table;
}();

// Below this many frames every width renders with the reference: an empty block.
constexpr int32_t kAlwaysScalarBelow = 1;

constexpr bool crossovers_consistent() {
  for (int w = 1; w < kSimdWidthCount; ++w) {
    for (int k = 0; k < 3; ++k) {
      if (kCrossovers[w][k].scalar_below < kAlwaysScalarBelow ||
          static_cast<int>(kCrossovers[w][k].narrow) > w) {
        return false;
      }
    }
  }
  return true;
}
static_assert(crossovers_consistent(), "a narrower width is never wider than its row");

}  // namespace

simd_width dispatched_width(simd_width width, renderer_kind kind, int32_t frames) {
  const auto w = static_cast<unsigned>(width);
  const crossover& c = kCrossovers[w < kSimdWidthCount ? w : 0][static_cast<int>(kind)];
  if (frames < kAlwaysScalarBelow || frames < c.scalar_below) {
    return simd_width::scalar;
  }
  return frames < c.narrow_below ? c.narrow : row(width).width;
}

namespace {

template <renderer_kind K>
void render_dispatched(const shaper_state* state, const double* phase_in, const double* point1_in,
                       const double* point2_in, double* out, int32_t frames) {
  const auto w = static_cast<unsigned>(g_production_width);
  const dispatch_entry& d = kDispatch[w < kSimdWidthCount ? w : 0][static_cast<int>(K)];
  if (static_cast<uint32_t>(frames) < static_cast<uint32_t>(kSizedBelow)) {
    d.sized[frames](state, phase_in, point1_in, point2_in, out, frames);
    return;
  }
  const block_renderer r = frames < d.scalar_below   ? d.reference
                           : frames < d.narrow_below ? d.narrow
                                                     : d.wide;
  r(state, phase_in, point1_in, point2_in, out, frames);
}

}  // namespace

void dispatched_fixed(const shaper_state* state, const double* phase_in, const double* point1_in,
                      const double* point2_in, double* out, int32_t frames) {
  render_dispatched<renderer_kind::fixed>(state, phase_in, point1_in, point2_in, out, frames);
}

void dispatched_mixed(const shaper_state* state, const double* phase_in, const double* point1_in,
                      const double* point2_in, double* out, int32_t frames) {
  render_dispatched<renderer_kind::mixed>(state, phase_in, point1_in, point2_in, out, frames);
}

void dispatched_signal(const shaper_state* state, const double* phase_in, const double* point1_in,
                       const double* point2_in, double* out, int32_t frames) {
  render_dispatched<renderer_kind::signal>(state, phase_in, point1_in, point2_in, out, frames);
}
