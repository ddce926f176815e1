// The stand-in host's loading and registration: the module is loaded and its entry run, the
// class operations of the object library build a class through its stages (made, methods and
// attributes added, made a signal class, registered in a name space), and the module is
// unloaded again once its instances are gone. Every operation is checked against its rules.
#include <cstdarg>
#include <cstring>

#include "host_state.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

using namespace standin;

namespace {

// Registration calls come from the module's entry, and from nowhere else.
bool in_entry(const std::string& call) {
  // Having no call under way counts as outside the entry too, so null is tested before the kind is
  // read. The result is left to the caller: class_new and attr_offset_new ignore it and still hand
  // back an object, while the other registration operations here stop on false.
  const module_call* c = current_call();
  if (c == nullptr || c->kind != call_kind::entry) {
    violation(rule::kWhere, "a registration call outside the module's entry", call);
    return false;
  }
  return true;
}

// The class of a class operation must be one that class_new made and that is still at the
// stage where this operation belongs.
bool class_at_stage(host_class* cls, class_stage stage, const std::string& call) {
  // The pointer is looked up among the known classes before its stage is read, so a stray pointer
  // from the module is reported and not dereferenced.
  if (cls == nullptr || !is_known_class(cls)) {
    violation(rule::kArguments, "not a class that class_new made", call);
    return false;
  }
  if (cls->stage != stage) {
    // The text names where the class stands now, not the stage that was wanted. A method added to
    // a signal class reads "called after class_dspinit", and registering a class that is still
    // being made reads "called before class_dspinit".
    const char* where = cls->stage == class_stage::registered ? "after class_register"
                        : cls->stage == class_stage::signal   ? "after class_dspinit"
                                                              : "before class_dspinit";
    violation(rule::kOrder, joined("called ", where, ""), call);
    return false;
  }
  return true;
}

// Gives the one code a message must be bound with. host_code_end serves as the marker for "no
// fixed code", and class_addmethod tests for it before comparing.
int16_t method_code_for(const std::string& message) {
  if (message == "float") {
    return host_code_number;
  }
  if (message == "dsp64" || message == "assist") {
    return host_code_host;
  }
  return host_code_end;  // any method code the host knows
}

// Holds the text of the latest failed load. A successful load does not clear it, so it means
// something only after standin_load_module has returned null.
std::string last_error;

}  // namespace

extern "C" {

// Broken rules are reported, but the class is made all the same, so the module gets a usable
// pointer and its entry can run on. Later code must therefore expect classes with a null creator,
// an empty name or a wrong creation code.
host_class* class_new(const char* name, host_method creator, host_method release,
                      int64_t instance_size, void* reserved, int16_t code, int32_t end) {
  const std::string call = format_text(
      "class_new(%s, %s, %s, %lld, %s, %d, %d)", quoted(name).c_str(),
      routine_text(creator).c_str(), routine_text(release).c_str(),
      static_cast<long long>(instance_size), reserved == nullptr ? "null" : "pointer", code, end);
  record(call);
  in_entry(call);
  if (name == nullptr || *name == '\0' || creator == nullptr) {
    // The checks form one chain, so a call that breaks several rules is reported for the first of
    // them alone.
    violation(rule::kArguments, "a class needs a name and a creation routine", call);
  } else if (release != standin_audio_release_routine()) {
    violation(rule::kArguments, "the release routine of a signal class is z_dsp_free", call);
  } else if (instance_size <= static_cast<int64_t>(sizeof(host_signal_header)) ||
             instance_size > (1 << 20)) {
    // A size equal to the header is refused as well, since it leaves no room for fields. The upper
    // limit is 1 << 20, which is 1048576 bytes, and that size itself still passes.
    violation(rule::kArguments,
              format_text("instance size %lld does not hold the %zu-byte header and fields",
                          static_cast<long long>(instance_size), sizeof(host_signal_header)),
              call);
  } else if (reserved != nullptr || code != host_code_list || end != host_code_end) {
    violation(rule::kArguments, "expected null, code 8 and the closing 0", call);
  }
  guard g(state().lock);
  auto c = std::make_unique<host_class>();
  c->name = name == nullptr ? "" : name;
  c->creator = creator;
  c->release = release;
  c->instance_size = instance_size;
  c->creation_code = code;
  // The handle that standin_load_module sets while the entry runs, or null when the entry is
  // called directly. standin_unload_module later finds the module's classes by this value.
  c->module = state().entering_module;
  state().classes.push_back(std::move(c));
  // The list owns the class through a unique_ptr, so the returned address stays the same when more
  // classes are added.
  return state().classes.back().get();
}

// Returns 0 once the method is bound and -1 on a broken rule, in which case the class is left as
// it was.
int32_t class_addmethod(host_class* cls, host_method routine, const char* message, int16_t code,
                        int32_t end) {
  const std::string call =
      format_text("class_addmethod(%s, %s, %s, %d, %d)", class_text(cls).c_str(),
                  routine_text(routine).c_str(), quoted(message).c_str(), code, end);
  record(call);
  if (!in_entry(call) || !class_at_stage(cls, class_stage::made, call)) {
    return -1;
  }
  if (routine == nullptr || message == nullptr || *message == '\0') {
    violation(rule::kArguments, "a method needs a routine and a message name", call);
    return -1;
  }
  // For "dsp64" the expected code is host_code_host, so host_code_number is refused. For a name
  // without a fixed code, such as "int", the first test is skipped and either of the two codes
  // passes.
  const int16_t expected = method_code_for(message);
  if ((expected != host_code_end && code != expected) ||
      (code != host_code_number && code != host_code_host) || end != host_code_end) {
    violation(rule::kArguments,
              expected == host_code_end
                  ? std::string("a method takes code 2 or 9 and the closing 0")
                  : format_text("\"%s\" takes code %d and the closing 0", message, expected),
              call);
    return -1;
  }
  if (find_method(cls, message) != nullptr) {
    violation(rule::kOnce, joined("\"", message, "\" is bound already"), call);
    return -1;
  }
  guard g(state().lock);
  // Methods are kept in the order they were added, and that position is the index the
  // standin_class_method_ functions take.
  cls->methods.push_back({message, routine, code});
  return 0;
}

host_symbol* gensym(const char* text) {
  const std::string call = format_text("gensym(%s)", quoted(text).c_str());
  record(call);
  if (text == nullptr) {
    violation(rule::kArguments, "a symbol needs a text", call);
  }
  // Null is reported and then interned as empty text, so the caller still gets a result from
  // intern.
  return intern(text == nullptr ? "" : text);
}

host_symbol* gensym_tr(const char* text) {
  const std::string call = format_text("gensym_tr(%s)", quoted(text).c_str());
  record(call);
  if (text == nullptr) {
    violation(rule::kArguments, "a symbol needs a text", call);
  }
  // The lock is held across the call to intern here, while gensym calls intern without it. A
  // change to the locking inside intern has to suit both.
  guard g(state().lock);
  const std::string source = text == nullptr ? "" : text;
  const auto found = state().translations.find(source);
  // Text without a translation falls back to itself. The recorded call shows the source text, not
  // the translated one.
  return intern(found == state().translations.end() ? source : found->second);
}

// As in class_new, a broken rule is reported and the attribute is made anyway. It belongs to no
// class until class_addattr sets its owner.
host_attribute* attr_offset_new(const char* name, host_symbol* type, int64_t flags,
                                host_method getter, host_method setter, int32_t byte_offset) {
  const std::string call =
      format_text("attr_offset_new(%s, %s, %lld, %s, %s, %d)", quoted(name).c_str(),
                  symbol_text(type).c_str(), static_cast<long long>(flags),
                  routine_text(getter).c_str(), routine_text(setter).c_str(), byte_offset);
  record(call);
  in_entry(call);
  if (name == nullptr || *name == '\0') {
    violation(rule::kArguments, "an attribute needs a name", call);
  } else if (type == nullptr || type->text != "float64") {
    violation(rule::kArguments, "the attribute type is the symbol float64", call);
  } else if (flags != 0 || getter != nullptr || setter != nullptr) {
    violation(rule::kArguments, "expected flags 0 and no getter or setter", call);
  } else if (byte_offset < static_cast<int32_t>(sizeof(host_signal_header)) ||
             byte_offset % 8 != 0) {
    // A position right at the end of the header is allowed if it is a multiple of 8. One that is 4
    // bytes past a multiple of 8 is refused, because the float64 field would not be aligned.
    violation(rule::kArguments,
              format_text("byte position %d is inside the %zu-byte host header or not aligned",
                          byte_offset, sizeof(host_signal_header)),
              call);
  }
  guard g(state().lock);
  auto a = std::make_unique<host_attribute>();
  a->name = name == nullptr ? "" : name;
  a->type = type;
  a->offset = byte_offset;
  state().attributes.push_back(std::move(a));
  return state().attributes.back().get();
}

int32_t class_addattr(host_class* cls, host_attribute* attribute) {
  // The pointer is only compared with the attributes made here until it is found among them. The
  // call text below reads the attribute's name, which would be unsound for an unknown pointer.
  bool known = false;
  {
    guard g(state().lock);
    for (const auto& a : state().attributes) {
      known = known || a.get() == attribute;
    }
  }
  const std::string call =
      format_text("class_addattr(%s, %s)", class_text(cls).c_str(),
                  !known ? "unknown attribute" : joined("attribute ", attribute->name, "").c_str());
  record(call);
  if (!in_entry(call) || !class_at_stage(cls, class_stage::made, call)) {
    return -1;
  }
  if (!known) {
    violation(rule::kArguments, "not an attribute that attr_offset_new made", call);
    return -1;
  }
  // Two cases are caught: this attribute already has an owner, be it this class or another, or a
  // different attribute of the same name is already in this class.
  if (attribute->owner != nullptr || find_attribute(cls, attribute->name.c_str()) != nullptr) {
    violation(rule::kOnce, joined("attribute \"", attribute->name, "\" is added already"), call);
    return -1;
  }
  // The 8 is the size of the float64 field, which must end within the instance. With a 200-byte
  // instance, position 192 ends at 200 and fits, while position 200 would end at 208 and is
  // refused.
  if (attribute->offset + 8 > cls->instance_size) {
    violation(rule::kArguments,
              format_text("byte position %d is past the %lld-byte instance record",
                          attribute->offset, static_cast<long long>(cls->instance_size)),
              call);
    return -1;
  }
  guard g(state().lock);
  attribute->owner = cls;
  // The class holds a plain pointer; the attribute itself stays owned by the state's list.
  cls->attributes.push_back(attribute);
  return 0;
}

int32_t class_attr_addattr_format(host_class* cls, const char* attribute_name,
                                  const char* meta_name, host_symbol* meta_type, int64_t flags,
                                  const char* format, ...) {
  // The values follow the format, one per character; this host knows 's' (a symbol).
  std::string values;
  host_symbol* first_symbol = nullptr;
  int symbols = 0;
  // The variable argument is read only when the format is exactly "s". For another format its type
  // is unknown, and reading it as a symbol would be undefined behaviour; such a call is refused
  // further down.
  const bool known_format = format != nullptr && std::strcmp(format, "s") == 0;
  if (known_format) {
    va_list args;
    va_start(args, format);
    first_symbol = va_arg(args, host_symbol*);
    va_end(args);
    values.append(", ").append(symbol_text(first_symbol));
    symbols = 1;
  }
  const std::string call = format_text(
      "class_attr_addattr_format(%s, %s, %s, %s, %lld, %s%s)", class_text(cls).c_str(),
      quoted(attribute_name).c_str(), quoted(meta_name).c_str(), symbol_text(meta_type).c_str(),
      static_cast<long long>(flags), quoted(format).c_str(), values.c_str());
  record(call);
  if (!in_entry(call) || !class_at_stage(cls, class_stage::made, call)) {
    return -1;
  }
  // The label is attached by name, so class_addattr must have run for this attribute first.
  host_attribute* a = find_attribute(cls, attribute_name);
  if (a == nullptr) {
    violation(rule::kOrder, "a label for an attribute the class does not have yet", call);
    return -1;
  }
  if (meta_name == nullptr || std::strcmp(meta_name, "label") != 0 || meta_type == nullptr ||
      meta_type->text != "symbol" || flags != 0 || !known_format || symbols != 1 ||
      first_symbol == nullptr) {
    violation(rule::kArguments, "a label is \"label\", 'symbol, 0, \"s\" and one symbol", call);
    return -1;
  }
  if (a->labelled) {
    violation(rule::kOnce, joined("attribute \"", a->name, "\" is labelled already"), call);
    return -1;
  }
  guard g(state().lock);
  a->label = first_symbol->text;
  // A flag of its own marks the label as given, so a label with empty text also counts and a
  // second one is refused.
  a->labelled = true;
  return 0;
}

// Each path returns the configured register_result, so the return value does not tell whether the
// class was registered. That shows in the violations, the class's stage and the name space.
int32_t class_register(host_symbol* name_space, host_class* cls) {
  const std::string call = format_text("class_register(%s, %s)", symbol_text(name_space).c_str(),
                                       class_text(cls).c_str());
  record(call);
  host_state& s = state();
  if (!in_entry(call)) {
    return s.register_result;
  }
  if (name_space == nullptr || name_space->text != "box") {
    violation(rule::kArguments, "the name space is the symbol box", call);
    return s.register_result;
  }
  // Tested ahead of the stage check so that a second registration is reported under the "once"
  // rule; class_at_stage would report it as an order mistake.
  if (cls != nullptr && is_known_class(cls) && cls->stage == class_stage::registered) {
    violation(rule::kOnce, "the class is registered already", call);
    return s.register_result;
  }
  if (!class_at_stage(cls, class_stage::signal, call)) {
    return s.register_result;
  }
  {
    // The lock is released before the creation routine is tried, as that routine may call host
    // functions, such as gensym_tr, that take the lock themselves.
    guard g(s.lock);
    if (s.name_spaces["box"].count(cls->name) != 0) {
      violation(rule::kOnce, joined("\"", cls->name, "\" is in box already"), call);
      return s.register_result;
    }
  }
  // While registration is under way the class cannot be instantiated: a creation tried now
  // must find no class to allocate from, which holds only if the module has not stored it.
  host_argument none[1] = {};
  module_call probe{call_kind::creation, "creation routine tried during " + call};
  probe.cls = cls;
  probe.argv = none;
  probe.registration_probe = true;
  void* made = nullptr;
  // class_new keeps classes whose arguments were wrong. The cast below fits only a creator with
  // the list signature, so a class with another code or no creator is not tried, and the probe
  // result stays null.
  if (cls->creator != nullptr && cls->creation_code == host_code_list) {
    module_scope scope(probe);
    using creator = void* (*)(host_symbol*, int32_t, host_argument*);
    // The routine is called with its own class name and zero arguments; the array merely gives it
    // a non-null pointer.
    made = reinterpret_cast<creator>(cls->creator)(intern(cls->name), 0, none);
  }
  {
    guard g(s.lock);
    s.probe_result = made;
    // The class enters the name space only after the trial, so standin_find_class cannot find it
    // while the creation routine is being probed. It is registered even if the trial succeeded,
    // with the violation reported afterwards.
    s.name_spaces["box"][cls->name] = cls;
    cls->stage = class_stage::registered;
  }
  if (made != nullptr) {
    violation(rule::kStoredAfter, "creation succeeded while class_register ran", call);
  }
  return s.register_result;
}

// ---- the control interface ----

int32_t standin_call_entry(standin_module_entry entry) {
  // The scope makes this the current call, which is what in_entry looks for. An entry run without
  // it would have its registration calls reported as being outside the entry.
  module_call call{call_kind::entry, "ext_main"};
  module_scope scope(call);
  return entry(nullptr);
}

// Returns the module's handle, or null with the reason in last_error. A handle means the entry was
// found and run, not that it succeeded: its result goes to entry_result, which is left untouched
// when loading fails.
void* standin_load_module(const char* path, int32_t* entry_result) {
  host_state& s = state();
  void* handle = nullptr;
  standin_module_entry entry = nullptr;
#ifdef _WIN32
  // A path with a folder is searched for the module's own imports from that folder first.
  const bool has_folder = std::strpbrk(path, "\\/") != nullptr;
  HMODULE module = LoadLibraryExA(path, nullptr, has_folder ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
  if (module == nullptr) {
    last_error = format_text("%s: cannot load the module (Windows error %lu)", path,
                             static_cast<unsigned long>(GetLastError()));
    return nullptr;
  }
  handle = module;
  entry = reinterpret_cast<standin_module_entry>(
      reinterpret_cast<void*>(GetProcAddress(module, "ext_main")));
  if (entry == nullptr)
    FreeLibrary(module);
#else
  // RTLD_NOW resolves the module's imports during loading, so a missing host function shows up as
  // a load error here and not at the first call. RTLD_LOCAL keeps the module's symbols out of the
  // lookups of libraries loaded later.
  handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    last_error = joined("", path, ": cannot load the module: ") + dlerror();
    return nullptr;
  }
  entry = reinterpret_cast<standin_module_entry>(dlsym(handle, "ext_main"));
  if (entry == nullptr) {
    dlclose(handle);
  }
#endif
  // On both platforms the library has already been let go by the time this is reached, so only the
  // error text is left to set.
  if (entry == nullptr) {
    last_error = joined("", path, ": not a module: it has no ext_main");
    return nullptr;
  }
  {
    // Set before the entry runs so that class_new can note the owner, and cleared afterwards so
    // that classes from a later direct entry call are not credited to this module.
    guard g(s.lock);
    s.entering_module = handle;
  }
  const int32_t result = standin_call_entry(entry);
  {
    guard g(s.lock);
    s.entering_module = nullptr;
  }
  if (entry_result != nullptr) {
    *entry_result = result;
  }
  return handle;
}

const char* standin_load_error() {
  // The pointer leads into last_error, so a later failed load can invalidate it. Copy the text if
  // it must last.
  return last_error.c_str();
}

// Returns -1 without touching the module if instances are still live, and also when the image
// turns out to be mapped after it was released. A null handle stands for the module linked into
// the host: its classes are retired, but there is no library to free.
int32_t standin_unload_module(void* handle) {
  host_state& s = state();
#ifdef _WIN32
  const char* unload = "FreeLibrary(module)";
#else
  const char* unload = "dlclose(module)";
#endif
  const std::string call = handle == nullptr ? "unloading the linked-in module" : unload;
  {
    guard g(s.lock);
    int32_t left = 0;
    // Only instances of this module's classes count. With two live here and one from another
    // module, the report says 2.
    for (const auto& [instance, info] : s.live) {
      left += info.cls->module == handle ? 1 : 0;
    }
    if (left != 0) {
      violation(rule::kReleased, format_text("%d instance(s) still live", left), call);
      return -1;
    }
    for (const auto& c : s.classes) {
      if (c->module == handle && c->stage == class_stage::registered) {
        // The class record stays in the list, marked as unloaded, so pointers to it remain
        // readable. Only its name leaves the name space, which lets a module loaded later register
        // the same name.
        c->unloaded = true;
        s.name_spaces["box"].erase(c->name);
      }
    }
  }
  if (handle == nullptr) {
    return 0;
  }
#ifdef _WIN32
  FreeLibrary(static_cast<HMODULE>(handle));
  // A module handle on Windows is the base address of its image, so it can still be queried as an
  // address after FreeLibrary. Image memory found there means that something else keeps the module
  // loaded.
  MEMORY_BASIC_INFORMATION region;
  if (VirtualQuery(handle, &region, sizeof region) == sizeof region && region.State != MEM_FREE &&
      region.Type == MEM_IMAGE) {
    violation(rule::kUnmapped, "the module's image is still mapped", call);
    return -1;
  }
#else
  Dl_info where{};
  // The file name must be fetched and copied before dlclose, since both the symbol and the name
  // string may vanish with the library. If no name is found, the check after closing is skipped.
  const bool named = dladdr(dlsym(handle, "ext_main"), &where) != 0 && where.dli_fname != nullptr;
  const std::string file = named ? where.dli_fname : "";
  dlclose(handle);
  if (named) {
    // RTLD_NOLOAD loads nothing and gives a handle only if the library is still resident. That
    // handle adds a reference, so it is closed again at once.
    void* again = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (again != nullptr) {
      dlclose(again);
      violation(rule::kUnmapped, "the module is still loaded", call);
      return -1;
    }
  }
#endif
  return 0;
}

void* standin_registration_probe() {
  guard g(state().lock);
  return state().probe_result;
}

host_class* standin_find_class(const char* name_space, const char* name) {
  guard g(state().lock);
  // Looked up with find and not with the index operator, which would add an empty name space for
  // each unknown name.
  const auto space = state().name_spaces.find(name_space);
  if (space == state().name_spaces.end()) {
    return nullptr;
  }
  const auto found = space->second.find(name);
  return found == space->second.end() ? nullptr : found->second;
}

const char* standin_class_name(const host_class* cls) {
  return cls->name.c_str();
}
int64_t standin_class_instance_size(const host_class* cls) {
  return cls->instance_size;
}
int16_t standin_class_creation_code(const host_class* cls) {
  return cls->creation_code;
}
host_method standin_class_creator(const host_class* cls) {
  return cls->creator;
}
host_method standin_class_release(const host_class* cls) {
  return cls->release;
}
int32_t standin_class_is_signal(const host_class* cls) {
  return cls->signal_class ? 1 : 0;
}
int32_t standin_class_method_count(const host_class* cls) {
  return static_cast<int32_t>(cls->methods.size());
}
const char* standin_class_method_name(const host_class* cls, int32_t index) {
  // The index runs from 0 to the method count less one. Anything else makes at() throw
  // std::out_of_range; -1 becomes the largest size_t and is caught in the same way. The attribute
  // functions below behave alike.
  return cls->methods.at(static_cast<size_t>(index)).message.c_str();
}
int16_t standin_class_method_code(const host_class* cls, int32_t index) {
  return cls->methods.at(static_cast<size_t>(index)).code;
}
int32_t standin_class_attribute_count(const host_class* cls) {
  return static_cast<int32_t>(cls->attributes.size());
}
const char* standin_class_attribute_name(const host_class* cls, int32_t index) {
  return cls->attributes.at(static_cast<size_t>(index))->name.c_str();
}
const char* standin_class_attribute_type(const host_class* cls, int32_t index) {
  const host_symbol* type = cls->attributes.at(static_cast<size_t>(index))->type;
  // The type can be null, because attr_offset_new keeps an attribute even after reporting a
  // missing type.
  return type == nullptr ? "" : type->text.c_str();
}
int32_t standin_class_attribute_offset(const host_class* cls, int32_t index) {
  return cls->attributes.at(static_cast<size_t>(index))->offset;
}
const char* standin_class_attribute_label(const host_class* cls, int32_t index) {
  return cls->attributes.at(static_cast<size_t>(index))->label.c_str();
}

host_method standin_audio_release_routine() {
  return state().release_routine;
}
void standin_register_release_routine(host_method routine) {
  // Has to be set before a module's entry runs, because class_new compares the release routine it
  // is given with this one.
  state().release_routine = routine;
}

void standin_set_translation(const char* text, const char* translated) {
  guard g(state().lock);
  // A second translation for the same text replaces the first. Symbols already handed out by
  // gensym_tr are not changed.
  state().translations[text] = translated;
}
void standin_set_register_result(int32_t result) {
  // Changes only what class_register returns; the checks and the registration itself go on as
  // before.
  state().register_result = result;
}

// class_dspinit, from the audio library: the class becomes a signal class.
void standin_mark_signal_class(host_class* cls, const char* call) {
  if (!in_entry(call)) {
    return;
  }
  // As in class_register, the repeated call is singled out first, so that it is reported under the
  // "once" rule and not as an order mistake.
  if (cls != nullptr && is_known_class(cls) && cls->stage == class_stage::signal) {
    violation(rule::kOnce, "the class is a signal class already", call);
    return;
  }
  if (!class_at_stage(cls, class_stage::made, call)) {
    return;
  }
  guard g(state().lock);
  cls->signal_class = true;
  // This step closes the class to further methods, attributes and labels, which need the made
  // stage, and opens it to class_register, which needs the signal stage.
  cls->stage = class_stage::signal;
}

}  // extern "C"
