// CPUID and XGETBV reading for the choice of vector width.
#include "cpu_features.h"

#include <cpuid.h>

#include <cstdint>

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

cpu_features detect_cpu_features() {
  cpu_features features{false, false, false};
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
    return features;
  }
  if ((ecx & kLeaf1EcxOsxsave) == 0 || (ecx & kLeaf1EcxAvx) == 0) {
    return features;
  }
  const uint64_t xcr0 = read_xcr0();
  if ((xcr0 & kXcr0SseYmm) != kXcr0SseYmm) {
    return features;
  }
  if (__get_cpuid_max(0, nullptr) < 7) {
    return features;
  }
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  features.avx2 = (ebx & kLeaf7EbxAvx2) != 0;
  features.avx512f = (ebx & kLeaf7EbxAvx512f) != 0 && (xcr0 & kXcr0Avx512) == kXcr0Avx512;
  features.avx512dq = features.avx512f && (ebx & kLeaf7EbxAvx512dq) != 0;
  return features;
}
