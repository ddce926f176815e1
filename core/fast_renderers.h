// The production block renderers: branchless vector versions of the three core renderers,
// bit-identical to them, at two vector widths, with the widest one the processor and the
// operating system support chosen once when the module is loaded.
#pragma once

#include <cstdint>

#include "renderers.h"

// Vector widths of the production renderers. sse2 (two lanes) is the x86-64 baseline and is
// always available; avx2 (four lanes) needs the instruction set and the operating system's
// saving of the 256-bit register state. sse2 is zero, so it is also the value of the level
// before it has been detected.
enum class simd_level { sse2 = 0, avx2 = 1 };

// Whether this machine can run the renderers of a level (detected once, at load time).
bool simd_level_supported(simd_level level);

// The widest supported level: the one the *_fast renderers use.
simd_level best_simd_level();

// The production renderer of a kind at a given width. The caller must only run it when
// simd_level_supported(level) is true.
block_renderer vector_renderer(renderer_kind kind, simd_level level);

// The production renderers at the best width, with the block_renderer signature and the same
// results, to the bit, as render_fixed, render_mixed and render_signal. Each makes one
// predictable branch per block on the level detected at load time.
block_render_function render_fixed_fast;
block_render_function render_mixed_fast;
block_render_function render_signal_fast;
