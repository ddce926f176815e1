// Floating-point exception flags and traps for tests: the MXCSR status flags raised by a call,
// and whether a call traps with invalid, divide-by-zero and overflow unmasked. A trap does not
// end the program: the handler (a SIGFPE handler natively, a vectored exception handler on
// Windows) counts it, masks every exception in the interrupted context and lets the faulting
// instruction run again, so the call completes and the test can report the trap.
#pragma once

#include <xmmintrin.h>

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <ucontext.h>
#endif

namespace fp_traps {

// MXCSR status flags and their masks (each mask is its flag shifted left by 7).
inline constexpr uint32_t kInvalid = 0x01;
inline constexpr uint32_t kDivideByZero = 0x04;
inline constexpr uint32_t kOverflow = 0x08;
inline constexpr uint32_t kWatched = kInvalid | kDivideByZero | kOverflow;
inline constexpr uint32_t kAllFlags = 0x3F;
inline constexpr uint32_t kAllMasks = 0x1F80;
inline constexpr uint32_t kWatchedMasks = kWatched << 7;

inline volatile int trap_count = 0;

#ifdef _WIN32
inline LONG CALLBACK on_exception(EXCEPTION_POINTERS* e) {
  switch (e->ExceptionRecord->ExceptionCode) {
    case STATUS_FLOAT_DENORMAL_OPERAND:
    case STATUS_FLOAT_DIVIDE_BY_ZERO:
    case STATUS_FLOAT_INEXACT_RESULT:
    case STATUS_FLOAT_INVALID_OPERATION:
    case STATUS_FLOAT_OVERFLOW:
    case STATUS_FLOAT_STACK_CHECK:
    case STATUS_FLOAT_UNDERFLOW:
    case STATUS_FLOAT_MULTIPLE_FAULTS:
    case STATUS_FLOAT_MULTIPLE_TRAPS:
      trap_count = trap_count + 1;
      e->ContextRecord->MxCsr |= kAllMasks;
      e->ContextRecord->FltSave.MxCsr |= kAllMasks;
      return EXCEPTION_CONTINUE_EXECUTION;
    default:
      return EXCEPTION_CONTINUE_SEARCH;
  }
}
inline void install_handler() {
  static const bool installed = AddVectoredExceptionHandler(1, on_exception) != nullptr;
  (void)installed;
}
#else
inline void on_sigfpe(int, siginfo_t*, void* context) {
  trap_count = trap_count + 1;
  static_cast<ucontext_t*>(context)->uc_mcontext.fpregs->mxcsr |= kAllMasks;
}
inline void install_handler() {
  static const bool installed = [] {
    struct sigaction action = {};
    action.sa_sigaction = on_sigfpe;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGFPE, &action, nullptr) == 0;
  }();
  (void)installed;
}
#endif

// What one call did: the watched flags it raised with every exception masked, whether it
// trapped with the watched exceptions unmasked, and whether it left MXCSR's control bits
// (masks, rounding, flush-to-zero, denormals-are-zero) as it found them in both runs.
struct outcome {
  uint32_t flags = 0;
  bool trapped = false;
  bool control_kept = true;
};

// Runs `call` twice, first with the caller's MXCSR flags cleared, then with the watched
// exceptions unmasked as well; MXCSR is restored afterwards. `call` must be safe to repeat.
template <class F>
outcome run(F&& call) {
  install_handler();
  const uint32_t saved = _mm_getcsr();
  outcome o;
  const uint32_t masked = saved & ~kAllFlags;
  _mm_setcsr(masked);
  call();
  const uint32_t after_masked = _mm_getcsr();
  o.flags = after_masked & kWatched;
  o.control_kept = (after_masked & ~kAllFlags) == masked;

  const uint32_t unmasked = masked & ~kWatchedMasks;
  const int traps_before = trap_count;
  _mm_setcsr(unmasked);
  call();
  const uint32_t after_unmasked = _mm_getcsr();
  o.trapped = trap_count != traps_before;
  if (!o.trapped) {
    o.control_kept = o.control_kept && (after_unmasked & ~kAllFlags) == unmasked;
  }
  _mm_setcsr(saved);
  return o;
}

// The names of the watched flags in a set, for messages.
inline const char* describe_flags(uint32_t flags) {
  static const char* const kNames[8] = {"none",
                                        "invalid",
                                        "divide-by-zero",
                                        "invalid, divide-by-zero",
                                        "overflow",
                                        "invalid, overflow",
                                        "divide-by-zero, overflow",
                                        "invalid, divide-by-zero, overflow"};
  const uint32_t index = ((flags & kInvalid) ? 1 : 0) | ((flags & kDivideByZero) ? 2 : 0) |
                         ((flags & kOverflow) ? 4 : 0);
  return kNames[index];
}

}  // namespace fp_traps
