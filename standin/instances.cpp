// The stand-in host's instances and messages: allocation of instance records, the parsing of
// creation lists, signal inlets and outlets, creation and release through the class's
// routines, float and assist messages, and attributes kept by byte position. Messages may be
// delivered from any thread, also while another thread renders blocks.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "box_words.h"
#include "host_state.h"

using namespace standin;

namespace {

// The creation routine of `cls` is running on this thread, for the operations that only
// belong there; the record being made is `instance` when given.
module_call* in_creation(const std::string& call) {
  module_call* c = current_call();
  // Only the innermost call on this thread counts, so a creation operation made from a routine
  // nested inside the creation is refused too. A null call means that the host itself is running.
  if (c == nullptr || c->kind != call_kind::creation) {
    violation(rule::kWhere, "a creation operation outside the creation routine", call);
    // Reached when violations are collected, since violation() then returns; callers must take
    // null as refused and do nothing more.
    return nullptr;
  }
  return c;
}

// Before object_alloc has run, the call holds no record, and the first test then refuses whatever
// pointer is given, null included.
bool is_creation_record(const module_call* c, const void* instance, const std::string& call) {
  if (c->instance == nullptr || instance != c->instance) {
    violation(rule::kArguments, "not the instance record that object_alloc gave this creation",
              call);
    return false;
  }
  return true;
}

// `narrowed`: the operation takes the count as 16 bits, so it must be the count narrowed.
bool is_creation_list(const module_call* c, int32_t count, bool narrowed,
                      const host_argument* arguments, const std::string& call) {
  // With 70000 arguments the narrowed count expected is 70000 - 65536 = 4464, while the unnarrowed
  // operations must pass 70000 itself.
  const int32_t expected = narrowed ? static_cast<int16_t>(c->argc) : c->argc;
  // The array is compared by address, not by content, so a copy of the list is refused even when
  // its arguments are equal.
  if (count != expected || arguments != c->argv) {
    violation(
        rule::kArguments,
        format_text("not the creation list (%d arguments) handed to the creation routine", c->argc),
        call);
    return false;
  }
  return true;
}

// A lone "@" has size 1 and so stays a plain argument; "@gain" counts as a name. The symbol
// pointer is tested before its text is read.
bool is_attribute_name(const host_argument& a) {
  return a.kind == host_argument_symbol && a.value.symbol != nullptr &&
         a.value.symbol->text.size() > 1 && a.value.symbol->text[0] == '@';
}

// Leaves *value untouched when it returns false; atom_arg_getdouble relies on that to keep the
// caller's default.
bool argument_number(const host_argument& a, double* value) {
  if (a.kind == host_argument_number) {
    *value = a.value.number;
    return true;
  }
  if (a.kind == host_argument_integer) {
    *value = static_cast<double>(a.value.integer);
    return true;
  }
  return false;
}

// Gives the index of the first @name, or the count when there is none: "1 2 @gain 3" gives 2. A
// zero or negative count gives 0 without reading the array.
int32_t count_plain_arguments(int32_t count, const host_argument* arguments) {
  int32_t plain = 0;
  while (plain < count && !is_attribute_name(arguments[plain])) {
    ++plain;
  }
  return plain;
}

// The field of a float64 attribute, or null when the class has no such attribute.
double* attribute_field(const void* instance, const char* name, const char* call) {
  // The lock covers the look-up only. The field's address is used after the lock is dropped, so
  // the instance must stay live until the caller has done its load or store.
  guard g(state().lock);
  const instance_info* info = live_instance(instance, call);
  if (info == nullptr) {
    return nullptr;
  }
  const host_attribute* a = find_attribute(info->cls, name);
  // Callers read and write the field as a double, so an attribute of another type is treated like
  // one that does not exist.
  if (a == nullptr || a->type == nullptr || a->type->text != "float64") {
    return nullptr;
  }
  return reinterpret_cast<double*>(static_cast<char*>(const_cast<void*>(instance)) + a->offset);
}

}  // namespace

extern "C" {

// Runs the rule checks from the outside in: the running routine, then the class, then this
// creation's own record. Only a request that passes them can use up a planned failure or memory.
// The record is then filled, entered in `live` and tied to the running call.
void* object_alloc(host_class* cls) {
  const std::string call = format_text("object_alloc(%s)", class_text(cls).c_str());
  record(call);
  module_call* c = in_creation(call);
  host_state& s = state();
  guard g(s.lock);
  if (c == nullptr) {
    return nullptr;
  }
  if (cls == nullptr) {
    // Only the creation tried during registration may find no class: it proves the class is
    // not stored yet.
    if (!c->registration_probe) {
      violation(rule::kArguments, "no class", call);
    }
    return nullptr;
  }
  // During registration the call's `cls` is the class being registered, so receiving that very
  // pointer shows that the module could already reach it.
  if (c->registration_probe && cls == c->cls) {
    violation(rule::kStoredAfter, "the class was stored before class_register returned", call);
    return nullptr;
  }
  // is_known_class comes first so that the stage is not read through a pointer that is no class of
  // this host.
  if (!is_known_class(cls) || cls->stage != class_stage::registered || cls->unloaded) {
    violation(rule::kStoredAfter, "the class is not registered", call);
    return nullptr;
  }
  // A non-null instance in the call means this creation already has its record; a second one is
  // refused.
  if (cls != c->cls || c->instance != nullptr) {
    violation(rule::kArguments, "one record of the class being created, once", call);
    return nullptr;
  }
  // With the count at 2, the next two requests that get this far return null, as if memory had run
  // out, and the third succeeds.
  if (s.failing_allocations > 0) {
    --s.failing_allocations;
    return nullptr;
  }
  const auto size = static_cast<size_t>(cls->instance_size);
  // For an instance size of 400 this takes 464 bytes: the module's record is bytes 0 to 399 and
  // the guard is bytes 400 to 463.
  auto* memory = static_cast<unsigned char*>(std::malloc(size + kRecordGuardBytes));
  if (memory == nullptr) {
    return nullptr;
  }
  std::memset(memory, kFreshMemoryByte, size);
  std::memset(memory + size, kGuardByte, kRecordGuardBytes);
  // The map entry is made here, keyed by the record's address. References to map entries survive
  // later insertions, which outlet_new needs for the handles it returns.
  instance_info& info = s.live[memory];
  info.cls = cls;
  // Comes after the fill, which would otherwise wipe the header, and after `cls` is set, so that
  // the header is written from a complete entry.
  write_header(memory, info);
  // From here on the other creation operations accept this pointer, and standin_new_instance_with
  // can compare it with what the routine returns.
  c->instance = memory;
  return memory;
}

int32_t attr_args_offset(int16_t count, host_argument* arguments) {
  const std::string call =
      format_text("attr_args_offset(%d, %s)", count, arguments == nullptr ? "null" : "arguments");
  record(call);
  const module_call* c = in_creation(call);
  // The count arrives as 16 bits, hence the narrowed comparison. A refusal returns 0, the same
  // answer as for a list that starts with an @name.
  if (c == nullptr || !is_creation_list(c, count, true, arguments, call)) {
    return 0;
  }
  return count_plain_arguments(count, arguments);
}

int32_t atom_arg_getdouble(double* value, int32_t index, int32_t count, host_argument* arguments) {
  const std::string call =
      format_text("atom_arg_getdouble(%s, %d, %d, %s)", value == nullptr ? "null" : "pointer",
                  index, count, arguments == nullptr ? "null" : "arguments");
  record(call);
  const module_call* c = in_creation(call);
  // This operation takes the count as 32 bits, so it must equal the full argument count.
  if (c == nullptr || !is_creation_list(c, count, false, arguments, call)) {
    return -1;
  }
  // With three arguments the valid indexes are 0 to 2; an empty list has none, so whatever index
  // is asked for is reported.
  if (value == nullptr || index < 0 || index >= count) {
    violation(rule::kArguments, "needs the address of a double and an index in the list", call);
    return -1;
  }
  // A symbol is not a number: the value is left as it was and an error is returned.
  return argument_number(arguments[index], value) ? 0 : -1;
}

int32_t attr_args_process(void* instance, int16_t count, host_argument* arguments) {
  const std::string call =
      format_text("attr_args_process(%s, %d, %s)", standin_describe_pointer(instance), count,
                  arguments == nullptr ? "null" : "arguments");
  record(call);
  const module_call* c = in_creation(call);
  // The record is checked before the list, and evaluation stops at the first failure, so one bad
  // call yields one report.
  if (c == nullptr || !is_creation_record(c, instance, call) ||
      !is_creation_list(c, count, true, arguments, call)) {
    return -1;
  }
  // After the plain arguments: @name followed by its values, for each attribute named.
  int32_t errors = 0;
  // From here `i` stands on an @name at the start of each pass, or at the end of the list. That is
  // why the symbol can be read below without testing the argument's kind.
  int32_t i = count_plain_arguments(count, arguments);
  while (i < count) {
    const std::string name = arguments[i].value.symbol->text.substr(1);
    // For "0.5 @gain 2 3 @mode", @gain has first_value 2 and the inner loop stops at 4; only the 2
    // is used and the 3 is passed over. For @mode first_value is 5, equal to the count, so it has
    // no value and counts as an error.
    const int32_t first_value = ++i;
    while (i < count && !is_attribute_name(arguments[i])) {
      ++i;
    }
    double value = 0.0;
    if (first_value < i && argument_number(arguments[first_value], &value) &&
        standin_set_attribute(instance, name.c_str(), value) == 0) {
      continue;
    }
    ++errors;  // unknown attribute, no value, or a value that is not a number
  }
  // Counts the names that could not be set, so 0 means success; -1 is kept for a refused call.
  // Attributes set before a failing one keep their new values.
  return errors;
}

void* outlet_new(void* instance, const char* type) {
  const std::string call =
      format_text("outlet_new(%s, %s)", standin_describe_pointer(instance), quoted(type).c_str());
  record(call);
  const module_call* c = in_creation(call);
  if (c == nullptr || !is_creation_record(c, instance, call)) {
    return nullptr;
  }
  // Null is tested first because strcmp may not be given a null pointer.
  if (type == nullptr || std::strcmp(type, "signal") != 0) {
    violation(rule::kArguments, "this host makes signal outlets only", call);
    return nullptr;
  }
  guard g(state().lock);
  // The entry is used without a null test; this rests on is_creation_record having matched the
  // record that object_alloc entered for this creation.
  instance_info* info = find_instance(instance);
  ++info->outlets;
  // The header mirrors the outlet count. Without this rewrite the header expected after the call
  // would no longer agree with the entry.
  write_header(instance, *info);
  // The address lies in the map entry, not in the record, and stays valid until the instance is
  // erased from `live`.
  return &info->outlets;  // a handle; this host needs nothing more to describe an outlet
}

int32_t proxy_getinlet(void* instance) {
  const std::string call = format_text("proxy_getinlet(%s)", standin_describe_pointer(instance));
  record(call);
  const module_call* c = current_call();
  // The inlet belongs to the innermost call, so a float message further out does not make the call
  // allowed.
  if (c == nullptr || c->kind != call_kind::float_message) {
    violation(rule::kProxy, "called outside a float message", call);
    return 0;
  }
  if (instance != c->instance) {
    violation(rule::kArguments, "not the instance receiving the message", call);
  }
  // When violations are collected, a wrong instance is reported but still gets the inlet of the
  // message in progress.
  return c->inlet;
}

// ---- the control interface ----

void standin_fail_allocations(int32_t count) {
  guard g(state().lock);
  state().failing_allocations = count;
}

host_argument standin_box_argument(const char* word) {
  const std::string token = word == nullptr ? "" : word;
  host_argument a{};
  // The classification is left to type_box_word; a word that is neither an integer nor another
  // number becomes a symbol with its text unchanged.
  const box_word w = type_box_word(token);
  if (w.kind == box_word_kind::integer) {
    a.kind = host_argument_integer;
    a.value.integer = w.integer;
  } else if (w.kind == box_word_kind::number) {
    a.kind = host_argument_number;
    a.value.number = w.number;
  } else {
    a.kind = host_argument_symbol;
    a.value.symbol = intern(token);
  }
  return a;
}

void* standin_new_instance(host_class* cls, const char* arguments) {
  std::vector<host_argument> list;
  list.reserve(8);  // the host always hands over an array, even an empty one
  const std::string text = arguments == nullptr ? "" : arguments;
  size_t at = 0;
  while (at < text.size()) {
    const size_t start = text.find_first_not_of(" \t\r\n", at);
    // Reached when only blanks remain, so trailing blanks do not add an argument.
    if (start == std::string::npos) {
      break;
    }
    // For the last word `end` is npos; substr clamps the resulting length to the text's end, and
    // `at` then moves to the size to finish the loop.
    const size_t end = text.find_first_of(" \t\r\n", start);
    list.push_back(standin_box_argument(text.substr(start, end - start).c_str()));
    at = end == std::string::npos ? text.size() : end;
  }
  // The list lives only until this returns, so the argument array is valid for the module just
  // during its creation routine.
  return standin_new_instance_with(cls, static_cast<int32_t>(list.size()), list.data());
}

void* standin_new_instance_with(host_class* cls, int32_t argc, host_argument* argv) {
  // A class that cannot be created gives null without a report. The creation code must be the list
  // one because the routine is called below with a symbol, a count and an array.
  if (cls == nullptr || !is_known_class(cls) || cls->unloaded || cls->creator == nullptr ||
      cls->creation_code != host_code_list || cls->stage != class_stage::registered) {
    return nullptr;
  }
  module_call call{call_kind::creation, joined("creation routine of ", cls->name, "")};
  call.cls = cls;
  call.argc = argc;
  call.argv = argv;
  void* made = nullptr;
  {
    // The inner block ends the scope as soon as the routine returns, so its checks run before the
    // returned pointer is judged.
    module_scope scope(call);
    using creator = void* (*)(host_symbol*, int32_t, host_argument*);
    made = reinterpret_cast<creator>(cls->creator)(intern(cls->name), argc, argv);
  }
  // Null is a valid answer, meaning that creation was refused. Otherwise it must be the pointer
  // object_alloc stored in `call`.
  if (made != nullptr && made != call.instance) {
    violation(rule::kArguments, "returned a record object_alloc did not give", call.describe());
  }
  return made;
}

void standin_free_instance(void* instance) {
  host_method release = nullptr;
  {
    guard g(state().lock);
    const instance_info* info = live_instance(instance, "standin_free_instance");
    if (info == nullptr) {
      return;
    }
    // Copied out so that this function's hold on the lock ends before the module's routine runs.
    release = info->cls->release;
  }
  module_call call{call_kind::release, "release routine"};
  // standin_release_instance compares with this pointer, so the routine can release only the
  // instance it was called for.
  call.instance = instance;
  module_scope scope(call);
  reinterpret_cast<void (*)(void*)>(release)(instance);
}

// z_dsp_free, from the audio library: the host's release of a record, as the release routine.
void standin_release_instance(void* instance, const char* call) {
  const module_call* c = current_call();
  if (c == nullptr || c->kind != call_kind::release) {
    violation(rule::kWhere, "z_dsp_free is the host's release routine, not for the module", call);
    return;
  }
  if (instance != c->instance) {
    violation(rule::kArguments, "not the instance being released", call);
    return;
  }
  guard g(state().lock);
  // Erasing, counting and freeing happen under one hold of the lock, so a locked look-up cannot
  // find an address whose memory is already gone.
  state().live.erase(instance);
  // Makes a block target remembered by a thread out of date, so the next block looks its instance
  // up again.
  state().instances_changed.fetch_add(1);
  std::free(instance);
}

// z_dsp_setup, from the audio library: the record becomes a signal object with its inlets.
void standin_setup_signal_inlets(void* instance, int32_t inlets, const char* call) {
  const module_call* c = in_creation(call);
  if (c == nullptr || !is_creation_record(c, instance, call)) {
    return;
  }
  guard g(state().lock);
  instance_info* info = find_instance(instance);
  // `signal_setup` makes a second call fail, even one with the same number of inlets; 0 inlets is
  // allowed and still counts as the one call.
  if (!info->cls->signal_class || info->signal_setup || inlets < 0 || inlets > 64) {
    violation(rule::kArguments, "once per record of a signal class, with 0 to 64 signal inlets",
              call);
    return;
  }
  info->signal_setup = true;
  info->signal_inlets = inlets;
  write_header(instance, *info);
}

int32_t standin_live_instances() {
  guard g(state().lock);
  return static_cast<int32_t>(state().live.size());
}
int32_t standin_instance_inlets(const void* instance) {
  guard g(state().lock);
  const instance_info* info = live_instance(instance, "standin_instance_inlets");
  // The answer 0 stands both for an instance without signal inlets and for one that is not live;
  // only the latter is reported.
  return info == nullptr ? 0 : info->signal_inlets;
}
int32_t standin_instance_outlets(const void* instance) {
  guard g(state().lock);
  const instance_info* info = live_instance(instance, "standin_instance_outlets");
  return info == nullptr ? 0 : info->outlets;
}
host_class* standin_instance_class(const void* instance) {
  guard g(state().lock);
  const instance_info* info = live_instance(instance, "standin_instance_class");
  return info == nullptr ? nullptr : info->cls;
}

void standin_send_float(void* instance, int32_t inlet, double value) {
  if (live_instance(instance, "standin_send_float") == nullptr) {
    return;
  }
  const host_method routine = instance_method(instance, "float");
  // A class without a float method ignores the message, with no report.
  if (routine == nullptr) {
    return;
  }
  module_call call{call_kind::float_message, format_text("float message at inlet %d", inlet)};
  call.instance = instance;
  call.inlet = inlet;  // proxy_getinlet answers with it while the message is delivered
  module_scope scope(call);
  reinterpret_cast<void (*)(void*, double)>(routine)(instance, value);
}

void standin_assist(void* instance, int32_t kind, int32_t index, char* buffer) {
  if (live_instance(instance, "standin_assist") == nullptr) {
    return;
  }
  const host_method routine = instance_method(instance, "assist");
  if (routine == nullptr) {
    return;
  }
  module_call call{call_kind::assist, format_text("assist message %d/%d", kind, index)};
  call.instance = instance;
  module_scope scope(call);
  // The second argument, a pointer the assist signature has room for, is passed as null; the
  // module writes its text straight into the caller's buffer.
  reinterpret_cast<void (*)(void*, void*, int32_t, int32_t, char*)>(routine)(instance, nullptr,
                                                                             kind, index, buffer);
}

// The host sets an attribute with one 64-bit store, so a block running on another thread sees
// the old value or the new one, never a mix.
int32_t standin_set_attribute(void* instance, const char* name, double value) {
  double* field = attribute_field(instance, name, "standin_set_attribute");
  if (field == nullptr) {
    return -1;
  }
  // atomic_ref needs the field aligned for an atomic double, so the attribute's offset must
  // respect that. Relaxed order covers this value alone and orders no other data between the
  // threads.
  std::atomic_ref<double>(*field).store(value, std::memory_order_relaxed);
  return 0;
}

int32_t standin_get_attribute(const void* instance, const char* name, double* value) {
  double* field = attribute_field(instance, name, "standin_get_attribute");
  // On failure *value keeps what the caller had in it.
  if (field == nullptr) {
    return -1;
  }
  *value = std::atomic_ref<double>(*field).load(std::memory_order_relaxed);
  return 0;
}

}  // extern "C"
