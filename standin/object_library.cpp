// The stand-in host's object library: classes, methods, symbols, translation, attributes kept
// by byte offset, the "box" name space, instance allocation, creation-argument parsing,
// outlets and the inlet of the message being delivered, together with the control interface
// and the record of every call a module makes into the host.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "standin.h"

// One text has one symbol, made by intern() and owned by the host's state, so two symbols can be
// compared by pointer.
struct host_symbol {
  std::string text;
};

// Describes a field inside the instance record. The host reads and writes the field directly at
// its offset, without calling the module.
struct host_attribute {
  std::string name;
  // Borrowed from the symbol table. Only the type named float64 can be read or set through the
  // control interface.
  host_symbol* type = nullptr;
  // In bytes from the start of the record, so it counts the signal-object header as well.
  int32_t offset = 0;
  // Filled in by class_attr_addattr_format when the "label" meta attribute is given.
  std::string label;
};

struct host_class {
  struct method {
    std::string message;
    // Kept without its real signature; the function that delivers the message casts it back, so
    // message name and signature must agree.
    host_method routine;
    int16_t code;
  };
  std::string name;
  host_method creator = nullptr;
  host_method release = nullptr;
  // Covers the whole record, header included; object_alloc refuses a class whose size cannot hold
  // the header.
  int64_t instance_size = 0;
  int16_t creation_code = 0;
  // In the order of class_addmethod calls. A repeated message is kept too, and find_method then
  // answers with the earlier one.
  std::vector<method> methods;
  // Borrowed pointers: the attributes themselves are owned by the host's state.
  std::vector<host_attribute*> attributes;
  bool signal_class = false;
};

// Lives on the stack of standin_prepare or standin_render, so a module may use the pointer only
// during that call.
struct host_chain {
  void* instance;
  host_perform64 renderer;
  // Counts the registrations accepted for this instance. A later one replaces the renderer but
  // still adds to the count, which lets a caller see a double registration.
  int32_t registrations;
};

namespace {

// What the host keeps in the signal-object header at the start of every instance record.
struct instance_bookkeeping {
  // Set when the record is made and cleared just before it is freed.
  uint64_t marker;
  host_class* cls;
  // Null until a preparation has registered a renderer; standin_render does nothing while it is
  // null.
  host_perform64 renderer;
  int32_t signal_inlets;
  int32_t outlets;
  double sample_rate;
  int32_t max_frames;
};
// The bookkeeping is laid over the header. If it were larger, writing it would run into the
// module's own fields behind the header.
static_assert(sizeof(instance_bookkeeping) <= sizeof(host_signal_header));

constexpr uint64_t kInstanceMarker = 0x51756f726c4f626aULL;  // "QuorlObj"
// New records are filled with this byte, so nothing can rely on zeroed memory.
constexpr unsigned char kFreshMemoryByte = 0xA5;

// Nothing here takes a lock, so the calls into the host must not overlap between threads.
struct host_state {
  // The symbols are held by pointer, so the addresses handed to the module stay the same as the
  // table grows.
  std::map<std::string, std::unique_ptr<host_symbol>> symbols;
  std::map<std::string, std::string> translations;
  // Growing this vector moves the unique_ptrs but not the classes, so a class pointer given out by
  // class_new stays valid.
  std::vector<std::unique_ptr<host_class>> classes;
  std::vector<std::unique_ptr<host_attribute>> attributes;
  // Name space, then class name, then a borrowed class pointer.
  std::map<std::string, std::map<std::string, host_class*>> name_spaces;
  std::vector<std::string> log;
  std::vector<void*> live;
  int32_t register_result = 0;
  // Called by class_register before the class is entered in its name space.
  standin_hook register_hook = nullptr;
  void* register_hook_context = nullptr;
  // How many of the next object_alloc calls are to return null.
  int32_t failing_allocations = 0;
  int32_t current_inlet = 0;
  // True only while a renderer runs; standin_record counts the calls that arrive in that time.
  bool in_block = false;
  host_method release_routine = nullptr;
  int32_t calls_during_blocks = 0;
};

// The state is built on first use, so it is ready even for a call made while other static objects
// are still being initialised.
host_state& state() {
  static host_state s;
  return s;
}

// The symbol of a text, without recording a call: for the host's own use.
host_symbol* intern(const std::string& text) {
  // Indexing creates an empty slot for a new text, which the next lines fill. For a known text the
  // existing symbol is returned.
  auto& slot = state().symbols[text];
  if (!slot) {
    slot = std::make_unique<host_symbol>();
    slot->text = text;
  }
  return slot.get();
}

// Only reinterprets the pointer and checks nothing: the caller must pass the start of a live
// record. The const_cast lets the read-only queries share it.
instance_bookkeeping* bookkeeping(const void* instance) {
  return static_cast<instance_bookkeeping*>(const_cast<void*>(instance));
}

// Compares addresses without reading through them, so a pointer to anything, even a freed record,
// may be asked about.
bool is_live(const void* p) {
  for (void* x : state().live) {
    if (x == p)
      return true;
  }
  return false;
}

std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string format_text(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  // Output beyond 511 characters is cut off and the buffer still ends in a null character, so a
  // very long line is shortened in the record of calls.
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

// A null pointer gives the bare word null, while the text "null" appears within quotes, so the two
// can be told apart.
std::string quoted(const char* text) {
  return text == nullptr ? std::string("null") : joined("\"", text, "\"");
}

// Only a leading quote mark is added: the symbol float64 is shown as 'float64.
std::string symbol_text(const host_symbol* s) {
  return s == nullptr ? std::string("null") : joined("'", s->text, "");
}

std::string class_text(const host_class* c) {
  if (c == nullptr)
    return "null";
  // The pointer is looked up among the known classes before its name is read, so a stray pointer
  // is described without being followed.
  for (const auto& known : state().classes) {
    if (known.get() == c)
      return joined("class ", c->name, "");
  }
  return "unknown class";
}

// Routines are described without their addresses, so the recorded line does not depend on where
// the module was loaded.
std::string routine_text(host_method routine) {
  if (routine == nullptr)
    return "null";
  // Null has been handled above, so a release routine that was never registered cannot match here.
  if (routine == standin_audio_release_routine())
    return "z_dsp_free";
  return "routine";
}

host_attribute* find_attribute(const host_class* c, const char* name) {
  if (c == nullptr || name == nullptr)
    return nullptr;
  // The comparison is exact, case included, and the first match wins when a name was added twice.
  for (host_attribute* a : c->attributes) {
    if (a->name == name)
      return a;
  }
  return nullptr;
}

// Needs at least one character after the '@', which lets attr_args_process drop the first
// character and still have a name.
bool is_attribute_name(const host_argument& a) {
  return a.kind == host_argument_symbol && a.value.symbol != nullptr &&
         a.value.symbol->text.size() > 1 && a.value.symbol->text[0] == '@';
}

// Integers are converted, so "@gain 2" works like "@gain 2.0". For a symbol the result is false
// and *value is not written.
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

// Stops at the first @name: "440 0.5 @gain 1" gives 2. A list without names gives the whole count.
int32_t count_plain_arguments(int32_t count, const host_argument* arguments) {
  int32_t plain = 0;
  while (plain < count && !is_attribute_name(arguments[plain]))
    ++plain;
  return plain;
}

const host_class::method* find_method(const host_class* c, const char* message) {
  if (c == nullptr)
    return nullptr;
  // The result points into the class's method vector, so it is good only until another method is
  // added to that class.
  for (const auto& m : c->methods) {
    if (m.message == message)
      return &m;
  }
  return nullptr;
}

// One token of a creation list: a whole number, another number, or a symbol.
host_argument parse_argument(const std::string& token) {
  host_argument a{};
  char* end = nullptr;
  // `end` is left at the first character that is not part of a whole number: "12" is consumed
  // entirely, while "2.5" stops at the point and goes on to strtod. Values beyond the range of
  // long long are clamped to its limit.
  const long long integer = std::strtoll(token.c_str(), &end, 10);
  // For an empty token `end` also points at the terminator, so the emptiness test is what keeps it
  // from becoming the integer 0.
  if (!token.empty() && *end == '\0' && token.find_first_of(".eEnNiI") == std::string::npos) {
    a.kind = host_argument_integer;
    a.value.integer = integer;
    return a;
  }
  // Takes what strtod accepts in full, such as "1e3" or "0x10", which gives 16. A partly numeric
  // word like "3dB" fails the end test and becomes a symbol.
  const double number = std::strtod(token.c_str(), &end);
  if (!token.empty() && *end == '\0') {
    a.kind = host_argument_number;
    a.value.number = number;
    return a;
  }
  a.kind = host_argument_symbol;
  a.value.symbol = intern(token);
  return a;
}

}  // namespace

extern "C" {

// ---- the object library's operations ----

host_class* class_new(const char* name, host_method creator, host_method release,
                      int64_t instance_size, void* reserved, int16_t code, int32_t end) {
  // Recorded before anything is done, as in the other operations, so that refused calls appear in
  // the record too.
  standin_record(format_text("class_new(%s, %s, %s, %lld, %s, %d, %d)", quoted(name).c_str(),
                             routine_text(creator).c_str(), routine_text(release).c_str(),
                             static_cast<long long>(instance_size),
                             reserved == nullptr ? "null" : "pointer", code, end)
                     .c_str());
  auto c = std::make_unique<host_class>();
  c->name = name == nullptr ? "" : name;
  c->creator = creator;
  c->release = release;
  c->instance_size = instance_size;
  c->creation_code = code;
  // Ownership goes to the state, which does not give classes up again; the returned pointer
  // therefore outlives the module's use of it.
  state().classes.push_back(std::move(c));
  return state().classes.back().get();
}

int32_t class_addmethod(host_class* cls, host_method routine, const char* message, int16_t code,
                        int32_t end) {
  standin_record(format_text("class_addmethod(%s, %s, %s, %d, %d)", class_text(cls).c_str(),
                             routine_text(routine).c_str(), quoted(message).c_str(), code, end)
                     .c_str());
  // Tested after recording; the class keeps its methods as they were.
  if (cls == nullptr || message == nullptr)
    return -1;
  cls->methods.push_back({message, routine, code});
  return 0;
}

host_symbol* gensym(const char* text) {
  standin_record(format_text("gensym(%s)", quoted(text).c_str()).c_str());
  return intern(text == nullptr ? "" : text);
}

host_symbol* gensym_tr(const char* text) {
  standin_record(format_text("gensym_tr(%s)", quoted(text).c_str()).c_str());
  // The text is copied so that null can be looked up like any other text.
  const std::string source = text == nullptr ? "" : text;
  const auto found = state().translations.find(source);
  // A text with no translation stands for itself. The match is on the whole text, not on parts of
  // it.
  const std::string& shown = found == state().translations.end() ? source : found->second;
  return intern(shown);
}

host_attribute* attr_offset_new(const char* name, host_symbol* type, int64_t flags,
                                host_method getter, host_method setter, int32_t byte_offset) {
  // The flags, getter and setter appear only in the record of calls; the attribute keeps just its
  // name, type and offset.
  standin_record(format_text("attr_offset_new(%s, %s, %lld, %s, %s, %d)", quoted(name).c_str(),
                             symbol_text(type).c_str(), static_cast<long long>(flags),
                             routine_text(getter).c_str(), routine_text(setter).c_str(),
                             byte_offset)
                     .c_str());
  auto a = std::make_unique<host_attribute>();
  a->name = name == nullptr ? "" : name;
  a->type = type;
  a->offset = byte_offset;
  state().attributes.push_back(std::move(a));
  // The attribute belongs to no class yet; class_addattr links it, and until then it cannot be
  // found by name.
  return state().attributes.back().get();
}

int32_t class_addattr(host_class* cls, host_attribute* attribute) {
  standin_record(
      format_text("class_addattr(%s, %s)", class_text(cls).c_str(),
                  attribute == nullptr ? "null" : joined("attribute ", attribute->name, "").c_str())
          .c_str());
  if (cls == nullptr || attribute == nullptr)
    return -1;
  // Adds the same object, not a copy, so a label set later through the class is seen by whoever
  // holds the attribute.
  cls->attributes.push_back(attribute);
  return 0;
}

int32_t class_attr_addattr_format(host_class* cls, const char* attribute_name,
                                  const char* meta_name, host_symbol* meta_type, int64_t flags,
                                  const char* format, ...) {
  // The values follow the format, one per character; this host knows 's' (a symbol).
  std::string values;
  host_symbol* first_symbol = nullptr;
  va_list args;
  va_start(args, format);
  // Stops at the first character other than 's': without knowing a value's type, va_arg cannot
  // step past it to the next. The list is read before recording because the line shows the values.
  for (const char* f = format; f != nullptr && *f != '\0'; ++f) {
    if (*f != 's')
      break;
    host_symbol* s = va_arg(args, host_symbol*);
    // With format "ss" and symbols A and B, the recorded line ends in ", 'A, 'B" and A becomes the
    // label.
    if (first_symbol == nullptr)
      first_symbol = s;
    values.append(", ").append(symbol_text(s));
  }
  va_end(args);
  standin_record(format_text("class_attr_addattr_format(%s, %s, %s, %s, %lld, %s%s)",
                             class_text(cls).c_str(), quoted(attribute_name).c_str(),
                             quoted(meta_name).c_str(), symbol_text(meta_type).c_str(),
                             static_cast<long long>(flags), quoted(format).c_str(), values.c_str())
                     .c_str());
  host_attribute* a = find_attribute(cls, attribute_name);
  // Only the "label" meta attribute is kept. Others are recorded like it, but the call returns -1
  // and changes nothing.
  if (a == nullptr || meta_name == nullptr || std::strcmp(meta_name, "label") != 0 ||
      first_symbol == nullptr) {
    return -1;
  }
  a->label = first_symbol->text;
  return 0;
}

int32_t class_register(host_symbol* name_space, host_class* cls) {
  standin_record(format_text("class_register(%s, %s)", symbol_text(name_space).c_str(),
                             class_text(cls).c_str())
                     .c_str());
  // The hook runs while the class is still absent from the name space, so an object_alloc tried
  // from it on a new class returns null.
  if (state().register_hook != nullptr) {
    state().register_hook(cls, state().register_hook_context);
  }
  if (name_space != nullptr && cls != nullptr) {
    // A class of the same name in the same name space is replaced; the earlier one still exists
    // but is no longer found by name.
    state().name_spaces[name_space->text][cls->name] = cls;
  }
  // The preset result does not decide whether the class is entered: even with a failure code set,
  // the entry above has been made.
  return state().register_result;
}

void* object_alloc(host_class* cls) {
  standin_record(format_text("object_alloc(%s)", class_text(cls).c_str()).c_str());
  host_state& s = state();
  // Comes before the class is looked at, so a request for an unregistered class also uses up one
  // planned failure.
  if (s.failing_allocations > 0) {
    --s.failing_allocations;
    return nullptr;
  }
  // Registration is judged by pointer across the name spaces. An unknown or null class is never
  // found there, so the test below ends before reading its size.
  bool registered = false;
  for (const auto& [space, members] : s.name_spaces) {
    for (const auto& [name, c] : members)
      registered = registered || c == cls;
  }
  if (!registered || cls->instance_size < static_cast<int64_t>(sizeof(host_signal_header))) {
    return nullptr;
  }
  void* memory = std::malloc(static_cast<size_t>(cls->instance_size));
  if (memory == nullptr)
    return nullptr;
  std::memset(memory, kFreshMemoryByte, static_cast<size_t>(cls->instance_size));
  // Written after the fill, so the header starts with known values while the module's own fields
  // still hold the fill byte.
  instance_bookkeeping* b = bookkeeping(memory);
  *b = instance_bookkeeping{kInstanceMarker, cls, nullptr, 0, 0, 0.0, 0};
  // From here the pointer counts as live, which outlet_new, standin_setup_signal_inlets and the
  // release depend on.
  s.live.push_back(memory);
  return memory;
}

int32_t attr_args_offset(int16_t count, host_argument* arguments) {
  standin_record(
      format_text("attr_args_offset(%d, %s)", count, arguments == nullptr ? "null" : "arguments")
          .c_str());
  // Without an array the answer is 0, whatever the count says.
  return arguments == nullptr ? 0 : count_plain_arguments(count, arguments);
}

int32_t atom_arg_getdouble(double* value, int32_t index, int32_t count, host_argument* arguments) {
  standin_record(format_text("atom_arg_getdouble(%s, %d, %d, %s)",
                             value == nullptr ? "null" : "pointer", index, count,
                             arguments == nullptr ? "null" : "arguments")
                     .c_str());
  // A symbol is not a number: the value is left as it was and an error is returned.
  if (value == nullptr || arguments == nullptr || index < 0 || index >= count)
    return -1;
  // Integers are accepted as well as floating-point numbers; the result is 0 when *value was
  // written and -1 when it was not.
  return argument_number(arguments[index], value) ? 0 : -1;
}

int32_t attr_args_process(void* instance, int16_t count, host_argument* arguments) {
  standin_record(format_text("attr_args_process(%s, %d, %s)", standin_describe_pointer(instance),
                             count, arguments == nullptr ? "null" : "arguments")
                     .c_str());
  if (instance == nullptr || arguments == nullptr)
    return -1;
  // After the plain arguments: @name followed by its values, for each attribute named.
  int32_t errors = 0;
  // Each pass below starts on an @name, because both this call and the inner loop stop only there
  // or at the end. Reading the symbol without a kind test depends on it.
  int32_t i = count_plain_arguments(count, arguments);
  while (i < count) {
    const std::string name = arguments[i].value.symbol->text.substr(1);
    // For "1 @gain 5 6 @x foo", @gain takes the 5 and skips the 6. @x has only a symbol as its
    // value, so it adds one error and the call returns 1.
    const int32_t first_value = ++i;
    while (i < count && !is_attribute_name(arguments[i]))
      ++i;
    double value = 0.0;
    if (first_value < i && argument_number(arguments[first_value], &value) &&
        standin_set_attribute(instance, name.c_str(), value) == 0) {
      continue;
    }
    ++errors;  // unknown attribute, no value, or a value that is not a number
  }
  return errors;
}

void* outlet_new(void* instance, const char* type) {
  standin_record(
      format_text("outlet_new(%s, %s)", standin_describe_pointer(instance), quoted(type).c_str())
          .c_str());
  // Liveness is checked before the count is touched, so a pointer that is not a record is never
  // written to.
  if (instance == nullptr || !is_live(instance))
    return nullptr;
  instance_bookkeeping* b = bookkeeping(instance);
  ++b->outlets;
  // The address is inside the instance's own header, so the handle ends with the instance. A
  // second outlet gets the same address, as the handle only has to be non-null.
  return &b->outlets;  // a handle; this host needs nothing more to describe an outlet
}

int32_t proxy_getinlet(void* instance) {
  standin_record(format_text("proxy_getinlet(%s)", standin_describe_pointer(instance)).c_str());
  // The instance is recorded but not compared; the answer depends only on the message being
  // delivered and is 0 outside one.
  return state().current_inlet;
}

// ---- the control interface ----

int32_t standin_call_entry(standin_module_entry entry) {
  // The entry gets a null argument, and its result is passed on unchanged.
  return entry(nullptr);
}

host_class* standin_find_class(const char* name_space, const char* name) {
  // Uses find, not indexing, so asking for an unknown name space does not create an empty one.
  const auto space = state().name_spaces.find(name_space);
  if (space == state().name_spaces.end())
    return nullptr;
  const auto found = space->second.find(name);
  return found == space->second.end() ? nullptr : found->second;
}

const char* standin_class_name(const host_class* cls) {
  // The text belongs to the class, so the caller must not free it.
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
  // A negative index becomes a huge size_t, so at() throws std::out_of_range for it just as for an
  // index past the end.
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
  // An attribute may have been made with a null type, which is tested before the text is read.
  const host_symbol* type = cls->attributes.at(static_cast<size_t>(index))->type;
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
  // routine_text compares against this pointer to name the routine in the record of calls.
  state().release_routine = routine;
}

int32_t standin_log_size() {
  return static_cast<int32_t>(state().log.size());
}
const char* standin_log_entry(int32_t index) {
  // The pointer is good only until the next recorded call or a clear, since either may move or
  // destroy the stored line.
  return state().log.at(static_cast<size_t>(index)).c_str();
}
void standin_log_clear() {
  // Empties the lines only; the count of calls during blocks goes on from where it was.
  state().log.clear();
}
int32_t standin_calls_during_blocks() {
  return state().calls_during_blocks;
}

void standin_set_translation(const char* text, const char* translated) {
  // Affects later gensym_tr calls only. A symbol handed out earlier keeps its text, and a second
  // translation of the same text replaces the first.
  state().translations[text] = translated;
}
void standin_set_register_result(int32_t result) {
  state().register_result = result;
}
void standin_set_register_hook(standin_hook hook, void* context) {
  // The context is given back to the hook untouched; passing a null hook turns the callback off.
  state().register_hook = hook;
  state().register_hook_context = context;
}
void standin_fail_allocations(int32_t count) {
  state().failing_allocations = count;
}

void* standin_new_instance(host_class* cls, const char* arguments) {
  std::vector<host_argument> list;
  list.reserve(8);  // the host always hands over an array, even an empty one
  const std::string text = arguments == nullptr ? "" : arguments;
  size_t at = 0;
  while (at < text.size()) {
    // Skips leading blanks, so several blanks in a row separate words without producing empty
    // arguments.
    const size_t start = text.find_first_not_of(" \t\r\n", at);
    if (start == std::string::npos)
      break;
    const size_t end = text.find_first_of(" \t\r\n", start);
    // For "440 @gain 0.5" this adds an integer, a symbol and a number, in that order. For the last
    // word `end` is npos and substr clamps the length.
    list.push_back(parse_argument(text.substr(start, end - start)));
    at = end == std::string::npos ? text.size() : end;
  }
  // The vector owns the arguments and dies on return, so a module must copy what it wants to keep
  // past its creation routine.
  return standin_new_instance_with(cls, static_cast<int32_t>(list.size()), list.data());
}

void* standin_new_instance_with(host_class* cls, int32_t argc, host_argument* argv) {
  // The creation code decides the routine's signature. The cast below is right only for the list
  // form, so other codes are refused.
  if (cls == nullptr || cls->creator == nullptr || cls->creation_code != host_code_list) {
    return nullptr;
  }
  using creator = void* (*)(host_symbol*, int32_t, host_argument*);
  // The routine receives the class's own name as a symbol, the same pointer that gensym gives for
  // that text.
  host_symbol* name = intern(cls->name);
  return reinterpret_cast<creator>(cls->creator)(name, argc, argv);
}

void standin_free_instance(void* instance) {
  // A second release of the same instance ends here, because the first took it out of `live`.
  if (instance == nullptr || !is_live(instance))
    return;
  using release = void (*)(void*);
  // The host does not free the memory here. The class's release routine must lead to
  // standin_release_instance, or the instance stays live.
  reinterpret_cast<release>(bookkeeping(instance)->cls->release)(instance);
}

int32_t standin_live_instances() {
  return static_cast<int32_t>(state().live.size());
}
int32_t standin_instance_inlets(const void* instance) {
  // Read straight from the record's header, so the instance must still be live, as for the queries
  // that follow.
  return bookkeeping(instance)->signal_inlets;
}
int32_t standin_instance_outlets(const void* instance) {
  return bookkeeping(instance)->outlets;
}
host_class* standin_instance_class(const void* instance) {
  return bookkeeping(instance)->cls;
}

void standin_send_float(void* instance, int32_t inlet, double value) {
  const host_class::method* m = find_method(bookkeeping(instance)->cls, "float");
  if (m == nullptr)
    return;
  // proxy_getinlet answers with this inlet while the message is being delivered.
  state().current_inlet = inlet;
  // The cast fixes the signature the module's float method must have: the instance and one double.
  reinterpret_cast<void (*)(void*, double)>(m->routine)(instance, value);
  // Back to 0, so that a proxy_getinlet outside a message does not repeat this inlet.
  state().current_inlet = 0;
}

void standin_assist(void* instance, int32_t kind, int32_t index, char* buffer) {
  // A class without an assist method leaves the buffer as the caller prepared it.
  const host_class::method* m = find_method(bookkeeping(instance)->cls, "assist");
  if (m == nullptr)
    return;
  reinterpret_cast<void (*)(void*, void*, int32_t, int32_t, char*)>(m->routine)(
      instance, nullptr, kind, index, buffer);
}

int32_t standin_set_attribute(void* instance, const char* name, double value) {
  const host_attribute* a = find_attribute(bookkeeping(instance)->cls, name);
  // Another type would have a different size or layout, and copying 8 bytes over it could spill
  // into the next field.
  if (a == nullptr || a->type == nullptr || a->type->text != "float64")
    return -1;
  // Copying bytes puts no alignment demand on the offset the module registered.
  std::memcpy(static_cast<char*>(instance) + a->offset, &value, sizeof value);
  return 0;
}

int32_t standin_get_attribute(const void* instance, const char* name, double* value) {
  const host_attribute* a = find_attribute(bookkeeping(instance)->cls, name);
  // On -1 the caller's *value is left as it was.
  if (a == nullptr || a->type == nullptr || a->type->text != "float64")
    return -1;
  std::memcpy(value, static_cast<const char*>(instance) + a->offset, sizeof *value);
  return 0;
}

int32_t standin_prepare(void* instance, const int16_t* counts, int32_t count_size,
                        double sample_rate, int32_t max_frames) {
  instance_bookkeeping* b = bookkeeping(instance);
  const host_class::method* m = find_method(b->cls, "dsp64");
  if (m == nullptr)
    return 0;
  // The counts array has one entry per signal inlet; entries the caller did not give are 0.
  std::vector<int16_t> all(static_cast<size_t>(std::max(b->signal_inlets, count_size)), 0);
  // With two signal inlets and one count given, the module sees that count followed by 0. If more
  // counts than inlets are given, the array is long enough for all of them.
  for (int32_t i = 0; i < count_size; ++i)
    all[static_cast<size_t>(i)] = counts[i];
  // Starts with no renderer and no registrations; standin_chain_add fills it in while the module's
  // routine runs.
  host_chain chain{instance, nullptr, 0};
  b->sample_rate = sample_rate;
  b->max_frames = max_frames;
  using dsp64 = void (*)(void*, host_chain*, int16_t*, double, int32_t, int32_t);
  reinterpret_cast<dsp64>(m->routine)(instance, &chain, all.data(), sample_rate, max_frames, 0);
  // Replaces the previous renderer even when the routine registered none, so after such a
  // preparation standin_render does nothing.
  b->renderer = chain.renderer;
  // The caller can tell none, one or several registrations apart; 0 is also the answer for a class
  // without a dsp64 method.
  return chain.registrations;
}

host_perform64 standin_renderer(const void* instance) {
  return bookkeeping(instance)->renderer;
}

void standin_render(void* instance, double** inputs, int32_t input_count, double** outputs,
                    int32_t output_count, int32_t frames) {
  instance_bookkeeping* b = bookkeeping(instance);
  if (b->renderer == nullptr)
    return;
  // A fresh chain built from the stored renderer, since the one used during preparation no longer
  // exists.
  host_chain chain{instance, b->renderer, 1};
  // Set only around the renderer, so host calls made during preparation are not counted as calls
  // during a block.
  state().in_block = true;
  b->renderer(instance, &chain, inputs, input_count, outputs, output_count, frames, 0, nullptr);
  state().in_block = false;
}

void standin_record(const char* line) {
  host_state& s = state();
  // A call during a block is both counted and logged, so the count says how many there were and
  // the log says which.
  if (s.in_block)
    ++s.calls_during_blocks;
  s.log.emplace_back(line);
}

void standin_release_instance(void* instance) {
  auto& live = state().live;
  for (size_t i = 0; i < live.size(); ++i) {
    // A pointer that is not in the list falls through the loop and nothing is freed, so releasing
    // twice has no effect.
    if (live[i] == instance) {
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
      // Must come before the free, since the marker lies in the record itself.
      bookkeeping(instance)->marker = 0;
      std::free(instance);
      return;
    }
  }
}

void standin_mark_signal_class(host_class* cls) {
  // Only sets the flag, so repeating the call changes nothing.
  if (cls != nullptr)
    cls->signal_class = true;
}

void standin_setup_signal_inlets(void* instance, int32_t inlets) {
  // The inlet count lives in the header, so the pointer must be known as a record before anything
  // is written. standin_prepare later sizes its counts array from it.
  if (instance != nullptr && is_live(instance))
    bookkeeping(instance)->signal_inlets = inlets;
}

void standin_chain_add(host_chain* chain, void* instance, host_perform64 renderer) {
  // A registration for another instance is ignored and not counted, so standin_prepare reports it
  // as missing.
  if (chain == nullptr || chain->instance != instance)
    return;
  chain->renderer = renderer;
  ++chain->registrations;
}

// "instance" for a live instance record, "null", or "pointer" for anything else.
const char* standin_describe_pointer(const void* pointer) {
  if (pointer == nullptr)
    return "null";
  // Decided by the list of live records alone, so a released instance is shown as "pointer" and
  // its memory is not read.
  return is_live(pointer) ? "instance" : "pointer";
}

}  // extern "C"
