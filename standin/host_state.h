// The stand-in host's own state, shared by its parts: the records behind the handles it gives
// out, the instances it keeps, the routine of the module that is running on each thread, and
// the text helpers that describe a call in the record of calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "standin.h"

struct host_symbol {
  std::string text;
};

struct host_attribute {
  std::string name;
  host_symbol* type = nullptr;
  int32_t offset = 0;
  std::string label;
  host_class* owner = nullptr;  // the class it was added to, once added
  bool labelled = false;
};

// A class goes through these stages in this order, and only forward.
enum class class_stage {
  made,        // class_new returned it: methods and attributes may be added
  signal,      // class_dspinit made it a signal class
  registered,  // class_register entered it in a name space
};

struct host_class {
  struct method {
    std::string message;
    host_method routine;
    int16_t code;
  };
  std::string name;
  host_method creator = nullptr;
  host_method release = nullptr;
  int64_t instance_size = 0;
  int16_t creation_code = 0;
  std::vector<method> methods;
  std::vector<host_attribute*> attributes;
  class_stage stage = class_stage::made;
  bool signal_class = false;
  void* module = nullptr;  // the module whose entry made it (null: linked in, or unknown)
  bool unloaded = false;   // its module is gone: no more instances
};

// The chain object handed to one preparation.
struct host_chain {
  void* instance;
  host_perform64 renderer;
  int32_t registrations;
};

namespace standin {

// Bytes after the end of every instance record, filled with kGuardByte, so that a write past
// the record's size is seen.
inline constexpr size_t kRecordGuardBytes = 64;
inline constexpr unsigned char kGuardByte = 0x5A;
// New records are filled with this byte, so nothing can rely on zeroed memory.
inline constexpr unsigned char kFreshMemoryByte = 0xA5;
inline constexpr uint64_t kInstanceMarker = 0x51756f726c4f626aULL;  // "QuorlObj"

// What the host keeps for one live instance. The host's header at the start of the record
// holds a copy of some of it; the copy in `header` is what the header must still hold.
struct instance_info {
  host_class* cls = nullptr;
  host_perform64 renderer = nullptr;
  int32_t signal_inlets = 0;
  int32_t outlets = 0;
  bool signal_setup = false;
  double sample_rate = 0.0;
  int32_t max_frames = 0;
  host_signal_header header{};
};

// The kinds of routine of the module that the host calls.
enum class call_kind { entry, creation, float_message, assist, preparation, block, release };

// The routine of the module that is running on this thread (innermost first), with what the
// host's operations may be called with during it.
struct module_call {
  call_kind kind;
  std::string what;  // e.g. "float message at inlet 2", for violation reports; see describe()
  void* instance = nullptr;
  int32_t frames = 0;         // a block's frames, named by describe() only when a report needs it
  host_class* cls = nullptr;  // the class being created, released or registered
  int32_t inlet = 0;
  host_chain* chain = nullptr;
  int32_t argc = 0;
  host_argument* argv = nullptr;
  bool registration_probe = false;  // creation tried while class_register runs
  bool trapped = false;             // a floating-point trap was reported during it
  module_call* outer = nullptr;
  // What the instance record's header must still hold afterwards and the record's size, when
  // taken before the call (a block's call); otherwise the record is looked up when it returns.
  const host_signal_header* header = nullptr;
  size_t record_size = 0;

  // The call as a report names it ("block of 64 frames" for a block).
  std::string describe() const;
};

// What a block needs of its instance: the renderer and what the record must still hold after
// the call, as found under the lock when `changes` was the count of instance changes.
struct block_target {
  const void* instance = nullptr;
  uint64_t changes = 0;
  host_perform64 renderer = nullptr;
  host_signal_header header{};
  size_t record_size = 0;
};

// What the host keeps for each thread: the routine of the module running on it (innermost
// first) and what its last block found, reused while no instance has changed since.
struct thread_record {
  module_call* innermost = nullptr;
  block_target last_block;
  module_call block_call{call_kind::block, {}};  // a block's call, made once, not per block
};
// This thread's record, made on first use. Windows keeps it through a slot of the system's
// thread storage: the compiler's emulated thread-locals there lock on every access.
thread_record& this_thread();
// This thread's record if it has one, else null (for the trap handler, which makes nothing).
thread_record* this_thread_if_made();

struct host_state {
  std::recursive_mutex lock;
  std::map<std::string, std::unique_ptr<host_symbol>> symbols;
  std::map<std::string, std::string> translations;
  std::vector<std::unique_ptr<host_class>> classes;
  std::vector<std::unique_ptr<host_attribute>> attributes;
  std::map<std::string, std::map<std::string, host_class*>> name_spaces;
  std::vector<std::string> log;
  bool logging = true;
  std::map<void*, instance_info> live;
  int32_t register_result = 0;
  void* probe_result = reinterpret_cast<void*>(1);
  int32_t failing_allocations = 0;
  host_method release_routine = nullptr;
  int32_t calls_during_blocks = 0;
  void* entering_module = nullptr;  // the module whose entry is running
  bool collect_violations = false;
  std::vector<std::string> violations;
  std::atomic<int32_t> violation_count{0};  // their number, read without the lock once a block
  // Counts, under the lock, every change that a block's look-up depends on (an instance made,
  // released, or given a header or a renderer), so a block may reuse what it found last.
  std::atomic<uint64_t> instances_changed{0};
};

host_state& state();
using guard = std::lock_guard<std::recursive_mutex>;

// The routine of the module running on this thread, or null when the host itself runs.
module_call* current_call();

// Runs while the host calls one routine of the module: the routine is known to the host's
// operations, and the floating-point environment is the strict one (invalid, divide-by-zero
// and overflow unmasked, flags cleared; with none unmasked the flags are left alone). When the
// routine returns, the control bits are put back and checked, and the host's header and the guard
// after the record of `instance` are checked too.
class module_scope {
 public:
  explicit module_scope(module_call& call) : module_scope(call, this_thread()) {}
  // `entry_csr`, when given, is MXCSR as the call finds it, known without reading it: the value
  // the previous scope of a run of blocks restored.
  module_scope(module_call& call, thread_record& thread, const uint32_t* entry_csr = nullptr);
  ~module_scope();
  module_scope(const module_scope&) = delete;
  module_scope& operator=(const module_scope&) = delete;

  // Between two blocks of a run rendered within this one scope: whether the block that
  // returned left MXCSR's control and the record as the scope's end checks them, the next one
  // then finding the environment its own scope would give it. When not, the run ends there and
  // the scope's end checks the block as it checks any call.
  bool block_returned_clean();

 private:
  module_call& call_;
  thread_record& thread_;
  uint32_t saved_csr_;
  uint32_t strict_csr_;
  bool keeps_flags_;  // nothing unmasked: the flags stay as the call leaves them
};

// Reports a broken rule: the rule's name, what was wrong, and the call that broke it. In
// strict mode (the default) the report goes to standard error and the process ends with
// status 3; when violations are collected, the report is kept and the call goes on.
void violation(const char* rule, const std::string& detail, const std::string& call);

// Names of the rules, as they appear in reports.
namespace rule {
inline constexpr const char* kOrder = "registration order";
inline constexpr const char* kOnce = "each registration call once";
inline constexpr const char* kArguments = "argument types and flags";
inline constexpr const char* kStoredAfter = "class stored only after class_register";
inline constexpr const char* kWhere = "host operation outside its routine";
inline constexpr const char* kProxy = "proxy_getinlet only during a float message";
inline constexpr const char* kHeader = "no write into the host's header or past the record";
inline constexpr const char* kOneRenderer = "exactly one dsp_add64 per preparation";
inline constexpr const char* kNoCallInBlock = "no host call during a block";
inline constexpr const char* kReleased = "every instance released before unloading";
inline constexpr const char* kUnmapped = "module unmapped after FreeLibrary";
inline constexpr const char* kTrap = "no floating-point trap";
inline constexpr const char* kControl = "floating-point control left as found";
inline constexpr const char* kLive = "control calls on a live instance";
}  // namespace rule

// The text helpers of the record of calls.
#ifdef _WIN32
#define STANDIN_PRINTF_FORMAT gnu_printf
#else
#define STANDIN_PRINTF_FORMAT printf
#endif
std::string format_text(const char* format, ...)
    __attribute__((format(STANDIN_PRINTF_FORMAT, 1, 2)));
std::string joined(const char* before, const std::string& text, const char* after);
std::string quoted(const char* text);
std::string symbol_text(const host_symbol* s);
std::string class_text(const host_class* c);
std::string routine_text(host_method routine);
// Adds a line to the record of calls (and counts it when a block is running on this thread).
void record(const std::string& line);

// The symbol of a text, without recording a call: for the host's own use.
host_symbol* intern(const std::string& text);
bool is_known_class(const host_class* c);
host_attribute* find_attribute(const host_class* c, const char* name);
const host_class::method* find_method(const host_class* c, const char* message);
instance_info* find_instance(const void* instance);  // null when not live
// A control call's instance: null, with a report naming `call`, when it is not live.
instance_info* live_instance(const void* instance, const char* call);
// The routine a live instance's class registered for a message, looked up under the host's lock;
// null when the instance is not live or its class has no such method. signal_inlets, when
// given, receives the instance's number of signal inlets.
host_method instance_method(const void* instance, const char* message,
                            int32_t* signal_inlets = nullptr);
// The header a live instance's record must hold, written into the record and kept.
void write_header(void* instance, instance_info& info);

}  // namespace standin
