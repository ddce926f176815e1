// A file system without an atomic exchange, preloaded into tests: renameat2 with any flag fails
// with EINVAL, as on NFS, CIFS and FUSE, while a plain rename still works.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

extern "C" int renameat2(int from_folder, const char* from, int to_folder, const char* to,
                         unsigned int flags) {
  if (flags != 0) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<int>(syscall(SYS_renameat2, from_folder, from, to_folder, to, 0u));
}
