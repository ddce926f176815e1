// The production block renderers: one table with a row per vector width (scalar, SSE2, AVX2,
// AVX-512) and a column per renderer kind, the width the production renderers use, and the
// dispatchers that render a block at that width. Every row is bit-identical to the scalar
// reference renderers of reference.h.
#pragma once

#include <cstdint>

#include "cpu_features.h"
#include "reference.h"

// The widths, in the order of the table's rows, narrowest first. scalar is zero: it is the
// width in use before one has been chosen, and it runs everywhere.
enum class simd_width : uint8_t { scalar = 0, sse2, avx2, avx512 };
inline constexpr int kSimdWidthCount = 4;

// The most frames a width's renderers take as a small block (see production_small_renderer):
// AVX-512 in one vector, AVX2 in one or two; the scalar and the switched-off SSE2 rows have no
// small-block form.
inline constexpr uint32_t kSmallBlockFrames[kSimdWidthCount] = {0, 0, 8, 8};

// The name of a width as VELMO_SIMD spells it ("scalar", "sse2", "avx2", "avx512").
const char* simd_width_name(simd_width width);

// Whether this processor and its operating system can run the width's code (CPUID, and XGETBV
// for the register state the operating system saves).
bool simd_width_runs(simd_width width);

// Whether the width may be chosen by best_simd_width: a row is switched on only once its
// renderers have passed the battery on a processor that runs them, and where the benchmark
// shows them no slower than the scalar renderers. A switched-off row is built and tested where
// it runs, and can be forced, but is never chosen.
bool simd_width_enabled(simd_width width);

// The widest switched-on width that this machine runs. Reads CPUID: meant for a preparation,
// not for a block.
simd_width best_simd_width();
// The widest switched-on width that a processor with these features runs.
simd_width best_simd_width_for(const cpu_features& cpu);

// The renderer of a kind at a width. Only to be run where simd_width_runs(width).
block_renderer production_renderer(renderer_kind kind, simd_width width);

// The same renderer's small-block form, for 1 to kSmallBlockFrames[width] frames only (the
// renderer itself hands such blocks to it); null for the scalar row. A row without one passes
// the block to its renderer.
block_renderer production_small_renderer(renderer_kind kind, simd_width width);

// The width the dispatchers below use. A plain global, written only by set_production_width:
// the module writes best_simd_width() at every preparation (the same value every time), tests
// and the benchmark may force another. Until then it is scalar.
void set_production_width(simd_width width);
simd_width production_width();

// Chooses the width for the module's preparations: best_simd_width(). A separate unit, so that
// a test program can link its own choice (one that honours a forced width) in its place.
void choose_production_width();

// The width whose renderer the dispatcher at `width` gives a block of `frames` frames of `kind`
// (scalar: the reference), by the crossovers the dispatchers read.
simd_width dispatched_width(simd_width width, renderer_kind kind, int32_t frames);

// The production renderers at the width in use: one load of the width and one indirect call
// per block.
block_render_function dispatched_fixed;
block_render_function dispatched_mixed;
block_render_function dispatched_signal;
