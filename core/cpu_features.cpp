// CPUID and XGETBV reading for the choice of vector width, and the features they report.
#include "cpu_features.h"

#include <cpuid.h>

namespace {

// XCR0, the register-state components the operating system saves on a context switch. Only
// read after CPUID has reported OSXSAVE, since XGETBV faults otherwise.
uint64_t read_xcr0() {
  uint32_t lo = 0;
  uint32_t hi = 0;
  __asm__ __volatile__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

constexpr uint32_t kLeaf1EcxOsxsave = 1u << 27;
constexpr uint32_t kLeaf1EcxAvx = 1u << 28;
constexpr uint32_t kLeaf7EbxAvx2 = 1u << 5;
constexpr uint32_t kLeaf7EbxAvx512f = 1u << 16;
constexpr uint32_t kLeaf7EbxAvx512dq = 1u << 17;
constexpr uint64_t kXcr0SseYmm = 0x6;         // bits 1 (XMM) and 2 (upper YMM)
constexpr uint64_t kXcr0Avx512 = 0x6 | 0xE0;  // plus opmask, upper ZMM0-15, ZMM16-31

}  // namespace

cpu_features features_of(const cpuid_report& report) {
  cpu_features features{false, false, false};
  if ((report.leaf1_ecx & kLeaf1EcxOsxsave) == 0 || (report.leaf1_ecx & kLeaf1EcxAvx) == 0) {
    return features;
  }
  if ((report.xcr0 & kXcr0SseYmm) != kXcr0SseYmm) {
    return features;
  }
  features.avx2 = (report.leaf7_ebx & kLeaf7EbxAvx2) != 0;
  features.avx512f =
      (report.leaf7_ebx & kLeaf7EbxAvx512f) != 0 && (report.xcr0 & kXcr0Avx512) == kXcr0Avx512;
  features.avx512dq = features.avx512f && (report.leaf7_ebx & kLeaf7EbxAvx512dq) != 0;
  return features;
}

cpuid_report read_cpuid_report() {
  cpuid_report report{0, 0, 0};
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
    return report;
  }
  report.leaf1_ecx = ecx;
  if ((ecx & kLeaf1EcxOsxsave) != 0) {
    report.xcr0 = read_xcr0();
  }
  if (__get_cpuid_max(0, nullptr) >= 7) {
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    report.leaf7_ebx = ebx;
  }
  return report;
}

cpu_features detect_cpu_features() {
  return features_of(read_cpuid_report());
}
