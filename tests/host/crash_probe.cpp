// A program that crashes on purpose: its test passes only when the crash fails the run,
// which proves that a crashing Windows test cannot pass unnoticed under Wine.
#include <cstdio>

int main() {
  volatile int* nowhere = nullptr;
  std::printf("about to crash\n");
  *nowhere = 1;
  return 0;
}
