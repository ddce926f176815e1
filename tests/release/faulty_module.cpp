// A module that breaks every rule the shipped module's file check enforces: linked with the
// C run-time's start-up (which brings a TLS directory and run-time imports), a static
// constructor, symbols and debug information left in, no resources, no debug link, a second
// export, more than 64 KiB of data and a vector spilled to the stack with an aligned move. The
// checks are run on it to show that each can fail.
#include <cstdlib>

namespace {
// Dynamic initialisation: the value comes from a call, so the compiler emits a constructor.
const char* const kHome = std::getenv("VELMO_FAULTY_MODULE");
// Read, so it is kept: 80 KiB of data take the file past the size limit.
const volatile unsigned char kBallast[80 * 1024] = {1};
}  // namespace

extern "C" __declspec(dllexport) int ext_main(void*) {
  return kHome != nullptr ? kBallast[0] : kBallast[1];
}

extern "C" __declspec(dllexport) int faulty_extra_export() {
  return 1;
}

// Never called: a 32-byte aligned store to a stack that Windows aligns to 16 bytes only,
// vmovapd %ymm0, -64(%rsp). Its bytes are given, since the toolchain's assembler may be set to
// turn aligned moves into unaligned ones.
extern "C" __declspec(dllexport) void faulty_aligned_spill() {
  __asm__ volatile(".byte 0xc5, 0xfd, 0x29, 0x44, 0x24, 0xc0" ::: "memory");
}
