// The stand-in host's contract checks that surround every call into the module: the strict
// floating-point environment and the trap handler that reports a trap, the check of the
// host's header and of the guard after each instance record, and the report of a violation.
#include <xmmintrin.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host_state.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <ucontext.h>
#endif

namespace standin {

namespace {

// MXCSR: the six exception flags, and their mask bits, which are the flag bits moved up by 7
// (invalid 0 and 7, divide-by-zero 2 and 9, overflow 3 and 10).
constexpr uint32_t kCsrFlags = 0x3F;
constexpr uint32_t kCsrMaskShift = 7;
constexpr uint32_t kCsrAllMasks = 0x1F80;

std::atomic<int32_t> unmasked{standin_fe_strict};

#ifdef _WIN32
DWORD thread_slot() {
  static const DWORD slot = TlsAlloc();
  return slot;
}
#endif

module_call* innermost_call() {
  thread_record* t = this_thread_if_made();
  return t == nullptr ? nullptr : t->innermost;
}

std::string trap_names(uint32_t csr) {
  std::string names;
  auto add = [&](uint32_t flag, const char* name) {
    if ((csr & flag) != 0) {
      names.append(names.empty() ? "" : ", ").append(name);
    }
  };
  add(0x01, "invalid");
  add(0x04, "divide-by-zero");
  add(0x08, "overflow");
  return names.empty() ? std::string("floating-point exception") : names;
}

// Called on the trapping thread with the MXCSR value of the trapping instruction. Returns
// the value to resume with (every exception masked, so the instruction completes with its
// default result), after reporting the trap.
uint32_t on_trap(uint32_t csr) {
  module_call* call = innermost_call();
  // The flags of unmasked exceptions name the trap; masked ones may have been raised before.
  const uint32_t trapping = csr & ~(csr >> kCsrMaskShift) & kCsrFlags;
  violation(rule::kTrap, "trap (" + trap_names(trapping) + ")",
            call == nullptr ? std::string("the host itself") : call->describe());
  if (call != nullptr) {
    call->trapped = true;
  }
  return csr | kCsrAllMasks;
}

#ifdef _WIN32
LONG CALLBACK trap_handler(EXCEPTION_POINTERS* info) {
  switch (info->ExceptionRecord->ExceptionCode) {
    case STATUS_FLOAT_MULTIPLE_TRAPS:
    case STATUS_FLOAT_DIVIDE_BY_ZERO:
    case STATUS_FLOAT_INVALID_OPERATION:
    case STATUS_FLOAT_OVERFLOW:
      break;
    default:
      return EXCEPTION_CONTINUE_SEARCH;
  }
  if (innermost_call() == nullptr)
    return EXCEPTION_CONTINUE_SEARCH;
  const DWORD resume = on_trap(info->ContextRecord->MxCsr);
  info->ContextRecord->MxCsr = resume;
  info->ContextRecord->FltSave.MxCsr = resume;
  return EXCEPTION_CONTINUE_EXECUTION;
}

void install_trap_handler() {
  AddVectoredExceptionHandler(1, trap_handler);
}
#else
void trap_handler(int, siginfo_t* info, void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  const bool integer = info->si_code == FPE_INTDIV || info->si_code == FPE_INTOVF;
  if (innermost_call() == nullptr || integer) {
    // Not a trap of the module's floating-point code: the default action ends the process
    // when the instruction runs again, as it would have.
    signal(SIGFPE, SIG_DFL);
    return;
  }
  uc->uc_mcontext.fpregs->mxcsr = on_trap(uc->uc_mcontext.fpregs->mxcsr);
}

void install_trap_handler() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = trap_handler;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGFPE, &action, nullptr);
}
#endif

std::once_flag trap_handler_once;
// Set once the handler is in place: a call checks it without the lock that std::call_once takes
// on every call where threads have no native local storage (the Windows build).
std::atomic<bool> trap_handler_installed{false};

void install_trap_handler_once() {
  if (trap_handler_installed.load(std::memory_order_acquire)) {
    return;
  }
  std::call_once(trap_handler_once, install_trap_handler);
  trap_handler_installed.store(true, std::memory_order_release);
}

// A word of guard bytes, as the host fills the bytes after each record.
constexpr uint64_t kGuardWord = 0x0101010101010101ULL * kGuardByte;

// Whether the header and the guard after the record hold what the host wrote there: every word
// compared, without a branch until the end.
bool record_intact(const unsigned char* bytes, const host_signal_header& header, size_t size) {
  static_assert(sizeof header % 8 == 0 && kRecordGuardBytes % 8 == 0);
  uint64_t differ = 0;
  for (size_t i = 0; i < sizeof header; i += 8) {
    uint64_t x = 0, y = 0;
    std::memcpy(&x, bytes + i, 8);
    std::memcpy(&y, reinterpret_cast<const unsigned char*>(&header) + i, 8);
    differ |= x ^ y;
  }
  for (size_t i = 0; i < kRecordGuardBytes; i += 8) {
    uint64_t x = 0;
    std::memcpy(&x, bytes + size + i, 8);
    differ |= x ^ kGuardWord;
  }
  return differ == 0;
}

// The report of a changed header byte or guard byte: the first one that changed.
__attribute__((noinline)) void report_record(const module_call& call,
                                             const host_signal_header& header, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(call.instance);
  const auto* expected = reinterpret_cast<const unsigned char*>(&header);
  for (size_t at = 0; at < sizeof header; ++at) {
    if (bytes[at] != expected[at]) {
      violation(rule::kHeader, format_text("header byte %zu of the instance record changed", at),
                call.describe());
      return;
    }
  }
  for (size_t i = 0; i < kRecordGuardBytes; ++i) {
    if (bytes[size + i] != kGuardByte) {
      violation(
          rule::kHeader,
          format_text("byte %zu past the end of the %zu-byte instance record changed", i, size),
          call.describe());
      return;
    }
  }
}

// The header and the guard after the record, against what the host wrote there.
inline void check_record_bytes(const module_call& call, const host_signal_header& header,
                               size_t size) {
  if (!record_intact(static_cast<const unsigned char*>(call.instance), header, size)) {
    report_record(call, header, size);
  }
}

void check_record(const module_call& call) {
  if (call.instance == nullptr) {
    return;
  }
  if (call.header != nullptr) {
    check_record_bytes(call, *call.header, call.record_size);
    return;
  }
  guard g(state().lock);
  const instance_info* info = find_instance(call.instance);
  if (info == nullptr) {
    return;  // released by this very call
  }
  check_record_bytes(call, info->header, static_cast<size_t>(info->cls->instance_size));
}

}  // namespace

#ifdef _WIN32
thread_record* this_thread_if_made() {
  return static_cast<thread_record*>(TlsGetValue(thread_slot()));
}

thread_record& this_thread() {
  thread_record* t = this_thread_if_made();
  if (t == nullptr) {
    t = new thread_record;  // one per thread that calls the module, for the process's life
    TlsSetValue(thread_slot(), t);
  }
  return *t;
}
#else
namespace {
thread_local thread_record this_threads_record;
}  // namespace

thread_record* this_thread_if_made() {
  return &this_threads_record;
}

thread_record& this_thread() {
  return this_threads_record;
}
#endif

module_call* current_call() {
  return innermost_call();
}

// MXCSR is written only when it must change: a write that changes it is far slower than a read
// (docs/benchmark.md, "Choices in the code"). With nothing unmasked no trap can come, so the
// flags are neither cleared for the call (they only tell a trap's exceptions apart) nor put
// back after it; the control bits always are.
module_scope::module_scope(module_call& call, thread_record& thread, const uint32_t* entry_csr)
    : call_(call), thread_(thread) {
  install_trap_handler_once();
  call_.outer = thread_.innermost;
  thread_.innermost = &call_;
  saved_csr_ = entry_csr != nullptr ? *entry_csr : _mm_getcsr();
  const auto masks = static_cast<uint32_t>(unmasked.load() & standin_fe_strict) << kCsrMaskShift;
  keeps_flags_ = masks == 0;
  strict_csr_ = keeps_flags_ ? saved_csr_ : (saved_csr_ & ~kCsrFlags) & ~masks;
  if (strict_csr_ != saved_csr_) {
    _mm_setcsr(strict_csr_);
  }
}

module_scope::~module_scope() {
  const uint32_t left = _mm_getcsr();
  if (keeps_flags_ ? (left & ~kCsrFlags) != (saved_csr_ & ~kCsrFlags) : left != saved_csr_) {
    _mm_setcsr(saved_csr_);
  }
  thread_.innermost = call_.outer;
  if (!call_.trapped && (left & ~kCsrFlags) != (strict_csr_ & ~kCsrFlags)) {
    violation(rule::kControl,
              format_text("MXCSR control 0x%04x on return, 0x%04x on entry", left & ~kCsrFlags,
                          strict_csr_ & ~kCsrFlags),
              call_.describe());
  }
  check_record(call_);
}

bool module_scope::block_returned_clean() {
  const uint32_t left = _mm_getcsr();
  if (call_.trapped || (left & ~kCsrFlags) != (strict_csr_ & ~kCsrFlags)) {
    return false;
  }
  // Exceptions unmasked: the next block starts with its flags cleared, as each scope clears
  // them.
  if (!keeps_flags_ && left != strict_csr_) {
    _mm_setcsr(strict_csr_);
  }
  return call_.header != nullptr && record_intact(static_cast<const unsigned char*>(call_.instance),
                                                  *call_.header, call_.record_size);
}

void violation(const char* rule, const std::string& detail, const std::string& call) {
  const std::string text =
      joined("contract violation: ", rule, ": ") + detail + " (in " + call + ")";
  host_state& s = state();
  {
    guard g(s.lock);
    if (s.collect_violations) {
      s.violations.push_back(text);
      s.violation_count.store(static_cast<int32_t>(s.violations.size()));
      return;
    }
  }
  std::fprintf(stderr, "standin: %s\n", text.c_str());
  std::fflush(stderr);
  std::_Exit(3);
}

}  // namespace standin

extern "C" {

void standin_set_unmasked_exceptions(int32_t exceptions) {
  standin::unmasked.store(exceptions & standin_fe_strict);
}
int32_t standin_unmasked_exceptions() {
  return standin::unmasked.load();
}

void standin_collect_violations(int32_t on) {
  standin::guard g(standin::state().lock);
  standin::state().collect_violations = on != 0;
}
int32_t standin_violation_count() {
  return standin::state().violation_count.load();
}
const char* standin_violation(int32_t index) {
  standin::guard g(standin::state().lock);
  return standin::state().violations.at(static_cast<size_t>(index)).c_str();
}
void standin_violations_clear() {
  standin::guard g(standin::state().lock);
  standin::state().violations.clear();
  standin::state().violation_count.store(0);
}

}  // extern "C"
