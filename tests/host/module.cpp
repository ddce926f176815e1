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

loaded_module load() {
  loaded_module m;
  standin_set_translation("Maximum Value", kHiLabel);
  standin_set_translation("Minimum Value", kLoLabel);
  standin_set_register_result(kRegisterResult);
  standin_log_clear();
#ifdef _WIN32
  m.handle = standin_load_module("velmo~.qext64", &m.entry_result);
  if (m.handle == nullptr) {
    std::fprintf(stderr, "%s\n", standin_load_error());
    std::exit(2);
  }
#else
  m.entry_result = standin_call_entry(ext_main);
#endif
  // The stand-in host tries a creation while class_register runs.
  m.instance_during_register = standin_registration_probe();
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
