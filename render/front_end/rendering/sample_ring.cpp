// The sample ring's file: made with a unique name in a memory-backed folder, sized, mapped,
// and its name removed as soon as the module runner holds its own mapping.
#include "rendering/sample_ring.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "errors.h"
#include "files.h"
#include "shared/utf8.h"

namespace {

constexpr int32_t kSlots = 4;
constexpr int32_t kSlotFrames = 32768;

bool usable_folder(const char* folder) {
  return folder != nullptr && *folder == '/' && access(folder, W_OK | X_OK) == 0 &&
         is_valid_utf8(folder) && std::string(folder).find('\\') == std::string::npos;
}

// A file of `bytes` in `folder`, its space taken now (so a full folder is an error here, not a
// fault when a page is first written) and mapped; false with `error` set when it cannot be.
bool make_ring_file(const std::string& folder, size_t bytes, std::string& path, void*& view,
                    std::string& error) {
  std::string name = folder + "/velmo-render-ring-XXXXXX";
  std::vector<char> chars(name.begin(), name.end());
  chars.push_back('\0');
  const int fd = mkostemp(chars.data(), O_CLOEXEC);
  if (fd < 0) {
    error = "cannot make the sample ring in " + folder + ": " + describe_errno();
    return false;
  }
  const int taken = posix_fallocate(fd, 0, static_cast<off_t>(bytes));
  errno = taken;
  view = taken == 0 ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  error = "cannot make the sample ring in " + folder + ": " + describe_errno();
  ::close(fd);
  if (view == MAP_FAILED) {
    ::unlink(chars.data());
    return false;
  }
  path = chars.data();
  return true;
}

}  // namespace

wire::ring_layout ring_layout_for(int32_t block) {
  wire::ring_layout layout;
  int32_t blocks = std::max(1, kSlotFrames / block);
  layout.slot_frames = block * blocks;
  // Huge blocks take fewer slots, two at least, so the file stays within a few tens of MiB.
  layout.slots = std::clamp(kSlots * kSlotFrames / layout.slot_frames, 2, kSlots);
  // Under a file-size limit the ring shrinks to fit, down to one slot of one block, so that the
  // limit is met by the output's own write, as a user who set it expects.
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    while (layout.bytes() > limit.rlim_cur && (blocks > 1 || layout.slots > 1)) {
      if (blocks > 1) {
        layout.slot_frames = block * (blocks /= 2);
      } else {
        --layout.slots;
      }
    }
  }
  return layout;
}

// /dev/shm is memory; else the temporary folder. The name must cross to Windows too.
sample_ring::sample_ring(const wire::ring_layout& layout) : layout_(layout) {
  std::string error = "cannot make the sample ring: no folder to make it in";
  const char* tmpdir = std::getenv("TMPDIR");
  for (const char* folder : {"/dev/shm", tmpdir, "/tmp"}) {
    void* view = MAP_FAILED;
    if (usable_folder(folder) && make_ring_file(folder, layout_.bytes(), path_, view, error)) {
      base_ = static_cast<unsigned char*>(view);
      return;
    }
  }
  throw run_error{error};
}

sample_ring::~sample_ring() {
  remove_name();
  if (base_ != nullptr) {
    munmap(base_, layout_.bytes());
  }
}

void sample_ring::remove_name() {
  if (!path_.empty()) {
    ::unlink(path_.c_str());
  }
  path_.clear();
}
