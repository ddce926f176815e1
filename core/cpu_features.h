// What the processor and the operating system offer for the vector code paths.
#pragma once

#include <cstdint>

struct cpu_features {
  bool avx2;      // AVX and AVX2 instructions, with the YMM register state enabled by the OS
  bool avx512f;   // AVX-512 Foundation, with the opmask and ZMM register state enabled by the OS
  bool avx512dq;  // AVX-512 DQ (with avx512f)
};

// The registers the features are read from, as CPUID and XGETBV report them.
struct cpuid_report {
  uint32_t leaf1_ecx;  // CPUID leaf 1, ECX: OSXSAVE and AVX
  uint32_t leaf7_ebx;  // CPUID leaf 7, sub-leaf 0, EBX: AVX2, AVX-512F and DQ (0 without leaf 7)
  uint64_t xcr0;       // the register state the OS saves (0 where XGETBV may not be run)
};

// The features a report shows: an instruction set counts only with its register state enabled.
cpu_features features_of(const cpuid_report& report);

// Reads CPUID and XCR0. Cheap, but meant to be called once, not per block.
cpuid_report read_cpuid_report();
cpu_features detect_cpu_features();
