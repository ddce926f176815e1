// A module that loads and has an entry but registers no velmo~ class: velmo-render must
// refuse it with a message.
#include <cstdint>

extern "C" __declspec(dllexport) int32_t ext_main(void*) {
  return 0;
}
