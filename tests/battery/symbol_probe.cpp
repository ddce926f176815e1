// An object file that allocates and frees memory: the symbol check, given it together with the
// module's own objects, must reject it.
#include <cstdlib>

void* symbol_probe_allocate(std::size_t bytes) {
  return std::malloc(bytes);
}

void symbol_probe_release(void* memory) {
  std::free(memory);
}
