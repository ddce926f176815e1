// The vector widths of the renderer table, one row each, narrowest first (the scalar reference
// comes before them). The enum, the table's rows, the forced widths, the benchmark's floors and
// each lane unit's compile options are all read from this list; core/CMakeLists.txt reads the
// name and the options of every row from this file.
//
// A row: WIDTH(name, options, chosen, lanes, small, runs, crossovers)
//   name        VELMO_SIMD's word; the lane unit is core/lanes_<name>.cpp, namespace <name>_lanes
//   options     the compile options of that unit alone, separated by spaces (and of the
//               benchmark's floor at that width)
//   chosen      whether best_simd_width may choose it (see simd_width_enabled)
//   lanes       doubles per vector
//   small       the most frames its small-block forms take (0: none)
//   runs        whether a processor with features `cpu` runs it
//   crossovers  per renderer kind (fixed, mixed, signal): the reference below scalar_below
//               frames, the width `narrow` below narrow_below, the row's own renderers from there
// FMA stays off everywhere, so that no multiply and add can ever be fused.
#pragma once

// clang-format off
#define VELMO_VECTOR_WIDTHS(WIDTH)                                                                \
  /* Not chosen: slower than the reference on a ramp, whose branches the reference predicts. */  \
  WIDTH(sse2, "", false, 2, 0, true,                                                              \
        ({1, 0, sse2}, {1, 0, sse2}, {1, 0, sse2}))                                               \
  WIDTH(avx2, "-mavx2", true, 4, 8, cpu.avx2,                                                     \
        ({1, 0, avx2}, {1, 0, avx2}, {1, 0, avx2}))                                               \
  WIDTH(avx512, "-mavx512f -mavx512dq", true, 8, 8, cpu.avx2 && cpu.avx512f && cpu.avx512dq,      \
        ({1, 0, avx512}, {1, 0, avx512}, {1, 0, avx512}))
// clang-format on

// A parenthesised column without its parentheses.
#define VELMO_UNPARENTHESISED(...) __VA_ARGS__
