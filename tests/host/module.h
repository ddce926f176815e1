// Access to the velmo~ module under test through the stand-in host: natively the binding is
// linked into the test program; on Windows the real velmo~.qext64 is loaded next to the
// stand-in host's libraries, as the host loads it.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "shaper.h"
#include "standin.h"

// Loads the module (once per process), runs its entry with the translations and the
// registration result that the tests expect, and keeps the calls the entry made.
struct loaded_module {
  host_class* cls = nullptr;
  int32_t entry_result = 0;
  std::vector<std::string> entry_calls;
  // What the creation that the stand-in host tries while class_register runs returned.
  void* instance_during_register = reinterpret_cast<void*>(1);
  void* handle = nullptr;  // the Windows module handle; null natively
};

const loaded_module& velmo_module();

// The value that the stand-in host's class_register returns during velmo_module().
inline constexpr int32_t kRegisterResult = 4711;
inline constexpr const char* kHiLabel = "Höchstwert";
inline constexpr const char* kLoLabel = "Mindestwert";

// The calls recorded since the log was last cleared.
std::vector<std::string> recorded_calls();

// The module's fields of an instance record follow the host's 96-byte header.
inline constexpr int kStateOffset = 96;

// The module's fields of an instance, read from the record as the renderers see them.
inline shaper_state record_fields(const void* x) {
  shaper_state s;
  std::memcpy(&s, static_cast<const char*>(x) + kStateOffset, sizeof s);
  return s;
}
