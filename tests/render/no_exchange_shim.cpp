// A file system without an atomic exchange, preloaded into tests: renameat2 with any flag fails
// with EINVAL, as on NFS, CIFS and FUSE, while a plain rename still works. With
// VELMO_SHIM_NO_HARD_LINKS=1 it has no hard links either (link fails with EPERM), as some FUSE
// file systems have it.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {
bool no_hard_links() {
  const char* v = std::getenv("VELMO_SHIM_NO_HARD_LINKS");
  return v != nullptr && std::strcmp(v, "1") == 0;
}
}  // namespace

extern "C" int renameat2(int from_folder, const char* from, int to_folder, const char* to,
                         unsigned int flags) {
  if (flags != 0) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<int>(syscall(SYS_renameat2, from_folder, from, to_folder, to, 0u));
}

extern "C" int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags) {
  if (no_hard_links()) {
    errno = EPERM;
    return -1;
  }
  return static_cast<int>(syscall(SYS_linkat, from_folder, from, to_folder, to, flags));
}

extern "C" int link(const char* from, const char* to) {
  return linkat(AT_FDCWD, from, AT_FDCWD, to, 0);
}
