// What the processor and the operating system offer for the vector code paths.
#pragma once

struct cpu_features {
  bool avx2;      // AVX and AVX2 instructions, with the YMM register state enabled by the OS
  bool avx512f;   // AVX-512 Foundation, with the opmask and ZMM register state enabled by the OS
  bool avx512dq;  // AVX-512 DQ (with avx512f)
};

// Reads CPUID and XCR0. Cheap, but meant to be called once, not per block.
cpu_features detect_cpu_features();
