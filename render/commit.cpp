// Temporaries with exclusive unique names, renamed over their targets at the end, and the stop
// requests that end a run before it publishes anything.
#include "commit.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <random>
#include <tuple>

#include "files.h"

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include "utf8.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#endif

namespace {

// Written by the handlers, read by the run between blocks. A lock-free atomic int is safe to
// store from a signal handler and from the console-event thread on Windows.
std::atomic<int> g_stop{0};

#ifdef _WIN32
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      g_stop.store(130);
      return TRUE;  // the run stops at the next block and cleans up itself
    case CTRL_CLOSE_EVENT:
      g_stop.store(129);
      break;
    default:  // log-off and shut-down
      g_stop.store(143);
      break;
  }
  // After these events Windows ends the process as soon as the handler returns: wait for the
  // run to remove its temporaries and exit on its own.
  Sleep(INFINITE);
  return TRUE;
}
#else
extern "C" void on_stop_signal(int signal) {
  g_stop.store(signal == SIGINT ? 130 : signal == SIGTERM ? 143 : 129);
}
#endif

// The folder part of a path, with its separator, or "" for a bare name.
std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string name_of(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The target's name as the start of its temporaries' names, shortened (at a character boundary)
// so that a target whose name is near the longest a folder holds still gets a temporary.
std::string name_part(const std::string& target) {
  constexpr size_t kLongest = 120;
  std::string name = name_of(target);
  if (name.size() <= kLongest)
    return name;
  size_t cut = kLongest;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
    --cut;  // not inside a UTF-8 sequence
  return name.substr(0, cut);
}

uint64_t process_id() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<uint64_t>(getpid());
#endif
}

// Opens `path` for writing only if it does not exist yet; nothing else can be overwritten.
std::FILE* create_exclusive(const std::string& path, bool& exists) {
#ifdef _WIN32
  HANDLE h =
      CreateFileW(widen_utf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    exists = e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS;
    errno = exists                      ? EEXIST
            : e == ERROR_PATH_NOT_FOUND ? ENOENT
            : e == ERROR_ACCESS_DENIED  ? EACCES
                                        : EIO;
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  if (fd == -1) {
    CloseHandle(h);
    exists = false;
    return nullptr;
  }
  return _fdopen(fd, "wb");
#else
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd == -1) {
    exists = errno == EEXIST;
    return nullptr;
  }
  std::FILE* f = fdopen(fd, "wb");
  if (f == nullptr)
    ::close(fd);
  return f;
#endif
}

}  // namespace

int stop_status() {
  return g_stop.load();
}

void catch_stop_requests() {
  static bool installed = false;
  if (installed)
    return;
  installed = true;
#ifdef _WIN32
  SetConsoleCtrlHandler(on_console_event, TRUE);
#else
  // No SA_RESTART: a read or write blocked on a pipe returns, so the run sees the request.
  struct sigaction a;
  std::memset(&a, 0, sizeof a);
  a.sa_handler = on_stop_signal;
  sigemptyset(&a.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP})
    sigaction(s, &a, nullptr);
  // A reader of standard output that goes away makes the next write fail, so the run ends as
  // a failed one and removes its temporaries, rather than being killed with them in place.
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

temporary_output::~temporary_output() {
  discard();
}

bool temporary_output::create(const std::string& target, const std::string& shown,
                              std::string& error) {
  target_ = target;
  shown_ = shown;
  // The process id and a random part make the name unique among concurrent runs; a name that
  // is taken all the same is skipped, never reused.
  static std::mt19937_64 random(
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      (process_id() << 32) ^ std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char unique[64];
    std::snprintf(unique, sizeof unique, ".velmo-%llu-%016llx.tmp",
                  static_cast<unsigned long long>(process_id()),
                  static_cast<unsigned long long>(random()));
    const std::string path = folder_of(target) + "." + name_part(target) + unique;
    bool exists = false;
    file_ = create_exclusive(path, exists);
    if (file_ != nullptr) {
      temporary_ = path;
      return true;
    }
    if (!exists)
      break;
  }
  error = shown + ": cannot write: " + describe_errno();
  return false;
}

bool temporary_output::close(std::string& error) {
  if (file_ == nullptr)
    return true;
  const bool flushed = std::fflush(file_) == 0 && std::ferror(file_) == 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!flushed || !closed) {
    error = shown_ + ": cannot write: " + describe_errno();
    return false;
  }
  return true;
}

bool temporary_output::publish(std::string& error) {
  if (!close(error))
    return false;
  if (!rename_file(temporary_, target_)) {
    error = shown_ + ": cannot write: " + describe_errno();
    return false;
  }
  temporary_.clear();
  return true;
}

void temporary_output::discard() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temporary_.empty()) {
    remove_file(temporary_);
    temporary_.clear();
  }
}

#ifdef _WIN32

publish_lock::publish_lock(const std::vector<std::string>&) {
  // Local\ is the session's name space, which every run under one Wine server shares.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\velmo-render-publish");
  if (mutex == nullptr)
    return;  // unlocked: each rename is still atomic on its own
  const DWORD waited = WaitForSingleObject(mutex, INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    CloseHandle(mutex);
    return;
  }
  mutex_ = mutex;
}

publish_lock::~publish_lock() {
  if (mutex_ != nullptr) {
    ReleaseMutex(static_cast<HANDLE>(mutex_));
    CloseHandle(static_cast<HANDLE>(mutex_));
  }
}

#else

publish_lock::publish_lock(const std::vector<std::string>& targets) {
  struct folder {
    dev_t device;
    ino_t inode;
    int fd;
  };
  std::vector<folder> found;
  for (const std::string& target : targets) {
    const std::string path = folder_of(target).empty() ? "." : folder_of(target);
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0)
      continue;  // the rename will say what is wrong with the folder
    if (fstat(fd, &st) != 0) {
      close(fd);
      continue;
    }
    found.push_back({st.st_dev, st.st_ino, fd});
  }
  const auto key = [](const folder& f) { return std::tie(f.device, f.inode); };
  std::sort(found.begin(), found.end(),
            [&](const folder& a, const folder& b) { return key(a) < key(b); });
  for (size_t i = 0; i < found.size(); ++i) {
    if (i > 0 && key(found[i]) == key(found[i - 1])) {
      close(found[i].fd);  // one lock a folder
      continue;
    }
    while (flock(found[i].fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    folders_.push_back(found[i].fd);
  }
}

publish_lock::~publish_lock() {
  for (const int fd : folders_)
    close(fd);  // releases the lock
}

#endif
