// The stand-in host's shared state, the record of calls and the text that describes each call
// in it, and the look-ups of symbols, classes, attributes, methods and live instances.
#include "host_state.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace standin {

// Built on first use, so a library that registers something while it is being loaded already finds
// the state ready.
host_state& state() {
  static host_state s;
  return s;
}

// A block's text is made only when a report asks for it; other calls carry theirs in `what`.
std::string module_call::describe() const {
  return kind == call_kind::block ? format_text("block of %d frames", frames) : what;
}

// Text beyond 511 characters is cut off, so the buffer cannot overflow.
std::string format_text(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// The texts are built by appending: GCC 12 reports a false overlap for "x" + std::string.
std::string joined(const char* before, const std::string& text, const char* after) {
  std::string out(before);
  out.append(text);
  out.append(after);
  return out;
}

// A null pointer gives the bare word null, distinct from the quoted text "null".
std::string quoted(const char* text) {
  return text == nullptr ? std::string("null") : joined("\"", text, "\"");
}

std::string symbol_text(const host_symbol* s) {
  return s == nullptr ? std::string("null") : joined("'", s->text, "");
}

std::string class_text(const host_class* c) {
  if (c == nullptr) {
    return "null";
  }
  // The address is checked against the known classes before the name is read, so a stray pointer
  // is described without being followed.
  return is_known_class(c) ? joined("class ", c->name, "") : std::string("unknown class");
}

std::string routine_text(host_method routine) {
  if (routine == nullptr) {
    return "null";
  }
  if (routine == standin_audio_release_routine()) {
    return "z_dsp_free";
  }
  return "routine";
}

// The lock is held while violation() takes it again, so it must be one that the same thread can
// take repeatedly. When violations are collected, violation() returns and the forbidden call is
// still logged; otherwise the process ends there.
void record(const std::string& line) {
  host_state& s = state();
  guard g(s.lock);
  const module_call* call = current_call();
  if (call != nullptr && call->kind == call_kind::block) {
    // Counted even when logging is off.
    ++s.calls_during_blocks;
    violation(rule::kNoCallInBlock, "the renderer called the host", line);
  }
  if (s.logging) {
    s.log.push_back(line);
  }
}

// Equal texts give the same pointer, so symbols can be compared by address. Each symbol is
// allocated on its own, so its address does not depend on where the table keeps its slot.
host_symbol* intern(const std::string& text) {
  guard g(state().lock);
  auto& slot = state().symbols[text];
  if (!slot) {
    slot = std::make_unique<host_symbol>();
    slot->text = text;
  }
  return slot.get();
}

// Compares addresses only and never reads through `c`, which may therefore point anywhere.
bool is_known_class(const host_class* c) {
  guard g(state().lock);
  for (const auto& known : state().classes) {
    if (known.get() == c) {
      return true;
    }
  }
  return false;
}

host_attribute* find_attribute(const host_class* c, const char* name) {
  if (c == nullptr || name == nullptr) {
    return nullptr;
  }
  for (host_attribute* a : c->attributes) {
    if (a->name == name) {
      return a;
    }
  }
  return nullptr;
}

// The result points into the class's own method list, so it holds only while that list is
// unchanged. No lock is taken here; instance_method() holds it around the call.
const host_class::method* find_method(const host_class* c, const char* message) {
  if (c == nullptr) {
    return nullptr;
  }
  for (const auto& m : c->methods) {
    if (m.message == message) {
      return &m;
    }
  }
  return nullptr;
}

// One lock spans both look-ups and the copy of the inlet count, so the instance cannot be released
// in between by a thread that honours the lock. An unknown instance and an unknown message both
// give null, and `signal_inlets` is then left unwritten.
host_method instance_method(const void* instance, const char* message, int32_t* signal_inlets) {
  guard g(state().lock);
  const instance_info* info = find_instance(instance);
  const host_class::method* m = info == nullptr ? nullptr : find_method(info->cls, message);
  if (m == nullptr) {
    return nullptr;
  }
  if (signal_inlets != nullptr) {
    *signal_inlets = info->signal_inlets;
  }
  return m->routine;
}

// The lock is dropped on return, but the pointer leads into the live table. A caller that goes on
// to use the entry should hold the lock itself, as instance_method() does.
instance_info* find_instance(const void* instance) {
  guard g(state().lock);
  const auto found = state().live.find(const_cast<void*>(instance));
  return found == state().live.end() ? nullptr : &found->second;
}

// Still returns null after the report when violations are being collected, so callers must test
// the result.
instance_info* live_instance(const void* instance, const char* call) {
  instance_info* info = find_instance(instance);
  if (info == nullptr) {
    violation(rule::kLive, "not a live instance (freed, or never made)", call);
  }
  return info;
}

// The class and both counts in `info` must be set first. The copy kept in info.header is what
// later checks compare the record with, so the two must be written together.
void write_header(void* instance, instance_info& info) {
  // The header holds what a host would keep there: a marker, the class, the inlet and outlet
  // counts. The module must leave every byte of it alone.
  std::memset(&info.header, 0, sizeof info.header);
  info.header.host_reserved[0] = reinterpret_cast<void*>(kInstanceMarker);
  info.header.host_reserved[1] = info.cls;
  info.header.host_reserved[2] = reinterpret_cast<void*>(static_cast<intptr_t>(info.signal_inlets));
  info.header.host_reserved[3] = reinterpret_cast<void*>(static_cast<intptr_t>(info.outlets));
  std::memcpy(instance, &info.header, sizeof info.header);
  state().instances_changed.fetch_add(1);
}

}  // namespace standin

extern "C" {

void standin_record(const char* line) {
  standin::record(line);
}

int32_t standin_log_size() {
  standin::guard g(standin::state().lock);
  return static_cast<int32_t>(standin::state().log.size());
}
// The text belongs to the log: copy it before the log is cleared or grows. An index out of range,
// negative included, makes at() throw.
const char* standin_log_entry(int32_t index) {
  standin::guard g(standin::state().lock);
  return standin::state().log.at(static_cast<size_t>(index)).c_str();
}
void standin_log_clear() {
  standin::guard g(standin::state().lock);
  standin::state().log.clear();
}
void standin_set_logging(int32_t on) {
  standin::guard g(standin::state().lock);
  standin::state().logging = on != 0;
}
int32_t standin_calls_during_blocks() {
  standin::guard g(standin::state().lock);
  return standin::state().calls_during_blocks;
}

// Fixed words instead of addresses keep the recorded lines the same from run to run. The pointer
// is only looked up, never followed, so a released instance reads as "pointer".
const char* standin_describe_pointer(const void* pointer) {
  if (pointer == nullptr) {
    return "null";
  }
  return standin::find_instance(pointer) != nullptr ? "instance" : "pointer";
}

}  // extern "C"
