// Loading the module under test: LoadLibrary on Windows, the linked binding natively.
#include "module.h"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include "velmo.h"
#endif

namespace {

// While class_register runs, the class's own creation routine is tried: the module must not
// have published the class yet, so its allocation asks for a null class.
void create_during_register(host_class* cls, void* context) {
  static_cast<loaded_module*>(context)->instance_during_register = standin_new_instance(cls, "");
}

loaded_module load() {
  loaded_module m;
  standin_set_translation("Maximum Value", kHiLabel);
  standin_set_translation("Minimum Value", kLoLabel);
  standin_set_register_result(kRegisterResult);
  standin_module_entry entry = nullptr;
#ifdef _WIN32
  HMODULE module = LoadLibraryA("velmo~.qext64");
  if (module == nullptr) {
    std::fprintf(stderr, "cannot load velmo~.qext64 (error %lu)\n", GetLastError());
    std::exit(2);
  }
  m.handle = module;
  entry = reinterpret_cast<standin_module_entry>(
      reinterpret_cast<void*>(GetProcAddress(module, "ext_main")));
  if (entry == nullptr) {
    std::fprintf(stderr, "velmo~.qext64 has no ext_main\n");
    std::exit(2);
  }
#else
  entry = ext_main;
#endif
  standin_log_clear();
  standin_set_register_hook(create_during_register, &m);
  m.entry_result = standin_call_entry(entry);
  standin_set_register_hook(nullptr, nullptr);
  m.entry_calls = recorded_calls();
  standin_log_clear();
  m.cls = standin_find_class("box", "velmo~");
  return m;
}

}  // namespace

const loaded_module& velmo_module() {
  static const loaded_module m = load();
  return m;
}

std::vector<std::string> recorded_calls() {
  std::vector<std::string> calls;
  for (int32_t i = 0; i < standin_log_size(); ++i)
    calls.emplace_back(standin_log_entry(i));
  return calls;
}
