// velmo-render's entry: makes sure descriptors 0, 1 and 2 are open, then hands the command line,
// as the bytes it was given, to run_velmo_render.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "command_line/exit_status.h"
#include "velmo_render.h"

namespace {

// A standard descriptor the caller closed gets /dev/null, opened the other way round (standard
// input for writing, the outputs for reading), so that no file the run opens takes its number
// and `-` finds a stream that fails with a message rather than one that is silently empty.
bool fill_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    if (open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY) != fd) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!fill_closed_standard_descriptors()) {
    return code_of(exit_status::failed);
  }
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    args.emplace_back(argv[i]);
  }
  return run_velmo_render(args, stdout, stderr);
}
