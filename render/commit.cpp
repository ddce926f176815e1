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
#include "utf8.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {

// Written by the handlers, read by the run between blocks. A lock-free atomic int is safe to
// store from a signal handler.
std::atomic<int> g_stop{0};

extern "C" void on_stop_signal(int signal) {
  // The first request decides the status: 128 and the signal's number, as a shell reports it.
  int none = 0;
  g_stop.compare_exchange_strong(none, 128 + signal);
}

// The folder part of a path, with its separator, or "" for a bare name.
std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string name_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The target's name as the start of its temporaries' names, shortened (at a character boundary)
// so that a target whose name is near the longest a folder holds still gets a temporary.
std::string name_part(const std::string& target) {
  constexpr size_t kLongest = 120;
  std::string name = name_of(target);
  if (name.size() <= kLongest)
    return name;
  return name.substr(0, utf8_boundary_at_or_before(name, kLongest));
}

uint64_t process_id() {
  return static_cast<uint64_t>(getpid());
}

// Opens `path` for writing only if it does not exist yet; nothing else can be overwritten.
std::FILE* create_exclusive(const std::string& path, bool& exists) {
  // Made with the caller's umask, as any new file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd == -1) {
    exists = errno == EEXIST;
    return nullptr;
  }
  std::FILE* f = fdopen(fd, "wb");
  if (f == nullptr)
    ::close(fd);
  return f;
}

// The file a target names: a symbolic link's own target (as the kernel resolves it), or the
// path itself when it names no link or a link to nothing yet.
std::string resolved_target(const std::string& target) {
  struct stat st {};
  if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
    return target;
  char* full = realpath(target.c_str(), nullptr);
  if (full == nullptr)
    return target;
  std::string resolved = full;
  std::free(full);
  return resolved;
}

}  // namespace

int stop_status() {
  return g_stop.load();
}

const std::vector<int>& stop_signals() {
  static const std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1,  SIGUSR2,
                                           SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM};
  return signals;
}

void catch_stop_requests() {
  static bool installed = false;
  if (installed)
    return;
  installed = true;
  // No SA_RESTART: a read or write blocked on a pipe returns, so the run sees the request. A
  // signal ignored when the program started (nohup, a background job) stays ignored.
  struct sigaction a;
  std::memset(&a, 0, sizeof a);
  a.sa_handler = on_stop_signal;
  sigemptyset(&a.sa_mask);
  for (int s : stop_signals()) {
    struct sigaction before {};
    if (sigaction(s, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
      sigaction(s, &a, nullptr);
  }
  // A reader of standard output that goes away, and a file-size limit, make the write fail,
  // so the run ends on its own terms and removes its temporaries rather than being killed.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

temporary_output::~temporary_output() {
  discard();
}

bool temporary_output::create(const std::string& target, const std::string& shown,
                              std::string& error) {
  target_ = resolved_target(target);
  shown_ = shown;
  struct stat st {};
  if (stat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    error = shown + ": " +
            (S_ISDIR(st.st_mode) ? "is a folder, not a file"
                                 : "is not a regular file (a FIFO, a device or a socket)");
    return false;
  }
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
    const std::string path = folder_of(target_) + "." + name_part(target_) + unique;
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

bool publish_all(const std::vector<temporary_output*>& outputs, std::string& error) {
  std::vector<std::string> targets;
  for (const temporary_output* t : outputs)
    targets.push_back(t->target_);
  const publish_lock lock(targets);
  // Each target is exchanged with its temporary, which then holds what the target held until
  // every output is in place; a target that did not exist is renamed onto without replacing.
  enum class how { exchanged, created, replaced };
  struct done {
    temporary_output* output;
    how way;
  };
  std::vector<done> published;
  for (temporary_output* t : outputs) {
    if (!t->close(error))
      break;
    const char* from = t->temporary_.c_str();
    const char* to = t->target_.c_str();
    struct stat st {};
    // A folder that took the target's place since the temporary was made is never exchanged.
    const bool folder = lstat(to, &st) == 0 && S_ISDIR(st.st_mode);
    if (folder) {
      errno = EISDIR;
    } else if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) == 0) {
      published.push_back({t, how::exchanged});
      continue;
    } else if (errno == ENOENT && access(from, F_OK) == 0 &&
               renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
      t->temporary_.clear();
      published.push_back({t, how::created});
      continue;
    } else if (errno == EINVAL && rename_file(from, to)) {
      // A file system that cannot exchange: this target is replaced for good.
      t->temporary_.clear();
      published.push_back({t, how::replaced});
      continue;
    }
    error = t->shown_ + ": cannot write: " + describe_errno();
    // Every target published so far gets back what it held.
    for (auto p = published.rbegin(); p != published.rend(); ++p) {
      if (p->way == how::exchanged) {
        renameat2(AT_FDCWD, p->output->temporary_.c_str(), AT_FDCWD, p->output->target_.c_str(),
                  RENAME_EXCHANGE);
      } else if (p->way == how::created) {
        remove_file(p->output->target_);
      }
    }
    return false;
  }
  if (published.size() != outputs.size())
    return false;  // a temporary that could not be completed; nothing was published
  for (const done& p : published) {
    if (p.way == how::exchanged)
      p.output->discard();  // the old file, now under the temporary's name
  }
  return true;
}
