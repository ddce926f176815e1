// A coverage-guided fuzz target for the WAV reader: each input is a file. Opening must end
// with the file read or refused in one line that names it; an opened file must read exactly
// the frames its header states and then stop. Any hang, crash or broken promise is a finding.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "inputs/wav_reader.h"

namespace {

// The input lives in a memory file, named through this process's descriptor table.
int memory_file() {
  static const int fd = memfd_create("wav_reader_fuzz", 0);
  if (fd < 0)
    std::abort();
  return fd;
}

void require(bool condition, const char* what, const std::string& detail) {
  if (!condition) {
    std::fprintf(stderr, "wav_reader_fuzz: %s: %s\n", what, detail.c_str());
    std::abort();
  }
}

bool one_line_naming(const std::string& error, const std::string& shown) {
  return error.rfind(shown + ": ", 0) == 0 && error.size() > shown.size() + 2 &&
         error.find('\n') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memory_file();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
    std::abort();
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const std::string shown = "input.wav";
  wav_reader reader;
  std::string error;
  if (!reader.open(path, shown, error)) {
    require(one_line_naming(error, shown), "refusal is not one line naming the file", error);
    return 0;
  }
  const wav_info& info = reader.info();
  require(info.channels == 1 && info.rate != 0 && info.frames != 0, "accepted header", error);
  require(info.frames * (info.bits / 8u) <= size, "more frames than bytes", std::to_string(size));
  double block[97];  // a size that splits the reader's buffer unevenly
  uint64_t total = 0;
  for (;;) {
    size_t got = 0;
    require(reader.read(block, sizeof block / sizeof block[0], got, error), "read failed", error);
    if (got == 0)
      break;
    total += got;
  }
  require(total == info.frames, "frames read differ from the header's",
          std::to_string(total) + " vs " + std::to_string(info.frames));
  return 0;
}
