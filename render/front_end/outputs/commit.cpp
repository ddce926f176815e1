// Temporaries with exclusive unique names, renamed over their targets at the end, and the stop
// requests that end a run before it publishes anything.
#include "outputs/commit.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <random>
#include <tuple>

#include "command_line/exit_status.h"
#include "files.h"
#include "shared/utf8.h"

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
  // The first request decides the status.
  int none = 0;
  g_stop.compare_exchange_strong(none, stopped_by(signal));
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
  if (name.size() <= kLongest) {
    return name;
  }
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
  if (f == nullptr) {
    ::close(fd);
  }
  return f;
}

// A unique name beside `target` for one of its temporaries: the process id and a random part
// make it unique among concurrent runs.
std::string unique_name_beside(const std::string& target) {
  static std::mt19937_64 random(
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      (process_id() << 32) ^ std::random_device{}());
  char unique[64];
  std::snprintf(unique, sizeof unique, ".velmo-%llu-%016llx.tmp",
                static_cast<unsigned long long>(process_id()),
                static_cast<unsigned long long>(random()));
  return folder_of(target) + "." + name_part(target) + unique;
}

// A name of `target` that nothing else holds, as a hard link, or "" (errno set) when the file
// system has none to give.
std::string link_beside(const std::string& target) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = unique_name_beside(target);
    if (link(target.c_str(), name.c_str()) == 0) {
      return name;
    }
    if (errno != EEXIST) {
      break;
    }
  }
  return "";
}

// `target` moved aside under a unique name, returned, or "" (errno set): for a file system that
// has no hard links to keep the old file by.
std::string move_aside(const std::string& target) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = unique_name_beside(target);
    if (renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0 ||
        (errno == EINVAL && access(name.c_str(), F_OK) != 0 && rename_file(target, name))) {
      return name;
    }
    if (errno != EEXIST) {
      break;
    }
  }
  return "";
}

// An unnamed file that goes when it is closed, beside `target` where its folder allows it,
// else in the temporary folder.
std::FILE* unnamed_temporary(const std::string& target) {
  std::vector<std::string> folders = {folder_of(target).empty() ? "." : folder_of(target)};
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') {
    folders.push_back(tmp);
  }
  folders.push_back("/tmp");
  for (const std::string& folder : folders) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
      continue;
    }
    std::FILE* f = fdopen(fd, "w+b");
    if (f == nullptr) {
      ::close(fd);
    }
    return f;
  }
  return nullptr;
}

bool is_link(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Gives a new file the old one's owner and group where the caller may set them (the group alone
// where only that is allowed), then its permission bits, which a change of owner may clear.
void keep_owner_and_mode(int fd, const struct stat& old) {
  const bool owner_kept = fchown(fd, old.st_uid, old.st_gid) == 0;
  [[maybe_unused]] const bool group_kept =
      owner_kept || fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
  fchmod(fd, old.st_mode & 07777);
}

bool write_all(int fd, const char* bytes, size_t n) {
  while (n > 0) {
    const ssize_t k = ::write(fd, bytes, n);
    if (k < 0 && errno == EINTR) {
      continue;
    }
    if (k <= 0) {
      return false;
    }
    bytes += k;
    n -= static_cast<size_t>(k);
  }
  return true;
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
  if (installed) {
    return;
  }
  installed = true;
  // No SA_RESTART: a read or write blocked on a pipe returns, so the run sees the request. A
  // signal ignored when the program started (nohup, a background job) stays ignored.
  struct sigaction a;
  std::memset(&a, 0, sizeof a);
  a.sa_handler = on_stop_signal;
  sigemptyset(&a.sa_mask);
  for (int s : stop_signals()) {
    struct sigaction before {};
    if (sigaction(s, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) {
      sigaction(s, &a, nullptr);
    }
  }
  // A reader of standard output that goes away, and a file-size limit, make the write fail,
  // so the run ends on its own terms and removes its temporaries rather than being killed.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

temporary_output::~temporary_output() {
  discard();
}

bool temporary_output::fail(std::string& error) {
  error = cannot_write(shown_);
  discard();
  return false;
}

bool temporary_output::create(const std::string& target, const std::string& shown,
                              std::string& error) {
  discard();
  shown_ = shown;
  target_ = follow_links(target).path;
  struct stat st {};
  if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    error = shown + ": " +
            (S_ISDIR(st.st_mode) ? "is a folder, not a file"
                                 : "is not a regular file (a FIFO, a device or a socket)");
    return false;
  }
  // Opened as `>` opens it, so a file the caller may not write, or a link the kernel will not
  // follow, is refused now; nothing is truncated.
  old_ = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (old_ < 0 && errno == ENOENT && is_link(target)) {
    old_ = ::open(target.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0666);
    created_ = old_ >= 0;
  }
  if (old_ < 0 && errno != ENOENT) {
    return fail(error);
  }
  struct stat named {};
  if (old_ >= 0 && (fstat(old_, &st) != 0 || !S_ISREG(st.st_mode))) {
    errno = EINVAL;
    return fail(error);
  }
  // Other names of the file, or a name that does not lead to the file opened, see the new
  // contents only when it is written in place.
  in_place_ =
      old_ >= 0 && (st.st_nlink > 1 || stat(target_.c_str(), &named) != 0 || !same_file(st, named));
  for (int attempt = 0; !in_place_ && attempt < 100; ++attempt) {
    const std::string path = unique_name_beside(target_);
    bool exists = false;
    file_ = create_exclusive(path, exists);
    if (file_ != nullptr) {
      temporary_ = path;
      if (old_ >= 0) {
        keep_owner_and_mode(fileno(file_), st);
      }
      return true;
    }
    if (exists) {
      continue;
    }
    // A folder the caller cannot write, holding a file the caller can.
    if (old_ >= 0 && (errno == EACCES || errno == EPERM)) {
      in_place_ = true;
    } else {
      return fail(error);
    }
  }
  if (!in_place_) {
    errno = EEXIST;
    return fail(error);
  }
  file_ = unnamed_temporary(target_);
  if (file_ == nullptr) {
    return fail(error);
  }
  return true;
}

bool temporary_output::close(std::string& error) {
  if (file_ == nullptr) {
    return true;
  }
  const bool flushed = std::fflush(file_) == 0 && std::ferror(file_) == 0;
  const bool closed = in_place_ || std::fclose(file_) == 0;
  if (!in_place_) {
    file_ = nullptr;
  }
  if (!flushed || !closed) {
    error = cannot_write(shown_);
    return false;
  }
  return true;
}

bool temporary_output::publish(std::string& error) {
  return publish_all({this}, error);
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
  if (!backup_.empty()) {
    remove_file(backup_);
    backup_.clear();
  }
  if (old_ >= 0) {
    // A file this run made where a link pointed at nothing goes, if the name still holds it.
    struct stat made {
    }, named{};
    if (created_ && done_ == how::waiting && fstat(old_, &made) == 0 &&
        stat(target_.c_str(), &named) == 0 && same_file(made, named)) {
      remove_file(target_);
    }
    ::close(old_);
    old_ = -1;
  }
  created_ = in_place_ = false;
  done_ = how::waiting;
}

bool temporary_output::put_in_place(std::string& error) {
  if (!close(error)) {
    return false;
  }
  if (in_place_) {
    return write_in_place(error);
  }
  const char* from = temporary_.c_str();
  const char* to = target_.c_str();
  struct stat st {};
  // A folder that took the target's place since the temporary was made is never exchanged.
  if (lstat(to, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
  } else if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) == 0) {
    done_ = how::exchanged;  // the temporary holds the old file until every output is in place
    return true;
  } else if (errno == ENOENT && access(from, F_OK) == 0 &&
             renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
    temporary_.clear();
    done_ = how::created;
    return true;
  } else if (errno == EINVAL) {
    return replace_without_exchange(error);
  }
  error = cannot_write(shown_);
  return false;
}

// Where two names cannot be exchanged (NFS, CIFS, FUSE), the old file keeps a second name
// beside it until every output is in place, and a new target is linked, never renamed over
// what may have appeared.
bool temporary_output::replace_without_exchange(std::string& error) {
  const char* from = temporary_.c_str();
  const char* to = target_.c_str();
  struct stat st {};
  if (lstat(to, &st) != 0) {
    if (link(from, to) == 0 || (errno != EEXIST && rename_file(temporary_, target_))) {
      remove_file(temporary_);
      temporary_.clear();
      done_ = how::created;
      return true;
    }
  } else {
    // The old file keeps a hard link, or without hard links moves aside; undone on failure.
    backup_ = link_beside(target_);
    const bool linked = !backup_.empty();
    if (!linked) {
      backup_ = move_aside(target_);
    }
    if (!backup_.empty()) {
      if (rename_file(temporary_, target_)) {
        temporary_.clear();
        done_ = how::backed_up;
        return true;
      }
      const int saved = errno;
      if (linked) {
        remove_file(backup_);
      } else {
        rename_file(backup_, target_);
      }
      backup_.clear();
      errno = saved;
    }
  }
  error = cannot_write(shown_);
  return false;
}

// Every name of the target sees the new contents; not in one step, as cp writes.
bool temporary_output::write_in_place(std::string& error) {
  bool ok = std::fseek(file_, 0, SEEK_SET) == 0 && ftruncate(old_, 0) == 0;
  char buffer[65536];
  while (ok) {
    const size_t n = std::fread(buffer, 1, sizeof buffer, file_);
    if (n == 0) {
      ok = std::ferror(file_) == 0;
      break;
    }
    ok = write_all(old_, buffer, n);
  }
  ok = ok && ::close(old_) == 0;
  old_ = -1;
  if (!ok) {
    error = cannot_write(shown_);
    return false;
  }
  done_ = how::written;
  return true;
}

void temporary_output::put_back() {
  switch (done_) {
    case how::exchanged:
      renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE);
      break;
    case how::created:
      remove_file(target_);
      break;
    case how::backed_up:
      if (rename_file(backup_, target_)) {
        backup_.clear();
      }
      break;
    default:
      break;  // a target written in place cannot be given back
  }
  done_ = how::waiting;
}

// Once every output is in place: the old files under the temporaries' names go.
void temporary_output::settle() {
  if (done_ == how::created) {
    created_ = false;
  }
  discard();
}

stream_output::~stream_output() {
  if (file_ != nullptr) {
    std::fclose(file_);
  }
}

bool stream_output::open(const std::string& path, const std::string& shown, std::string& error) {
  shown_ = shown;
  const followed_path end = follow_links(path);
  int fd = -1;
  if (end.descriptor) {
    // Written through the descriptor itself, as standard output is, never reopened by name.
    fd = fcntl(*end.descriptor, F_DUPFD_CLOEXEC, 3);
  } else {
    do {
      fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR && stop_status() == 0);
  }
  if (fd >= 0 && (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
    ::close(fd);
    fd = -1;
    errno = EBADF;
  }
  if (fd >= 0) {
    file_ = fdopen(fd, "wb");
  }
  if (file_ == nullptr) {
    error = cannot_write(shown);
    if (fd >= 0) {
      ::close(fd);
    }
    return false;
  }
  return true;
}

bool stream_output::close(std::string& error) {
  if (file_ == nullptr) {
    return true;
  }
  const bool flushed = std::fflush(file_) == 0 && std::ferror(file_) == 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!flushed || !closed) {
    error = cannot_write(shown_);
    return false;
  }
  return true;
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
    if (fd < 0) {
      continue;  // the rename will say what is wrong with the folder
    }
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
  for (const int fd : folders_) {
    close(fd);  // releases the lock
  }
}

bool publish_all(const std::vector<temporary_output*>& outputs, std::string& error) {
  std::vector<std::string> targets;
  for (const temporary_output* t : outputs) {
    targets.push_back(t->target_);
  }
  const publish_lock lock(targets);
  // Those that can be given back go first; a target written in place is the last step.
  std::vector<temporary_output*> order;
  for (const bool in_place : {false, true}) {
    for (temporary_output* t : outputs) {
      if (t->in_place_ == in_place) {
        order.push_back(t);
      }
    }
  }
  std::vector<temporary_output*> published;
  for (temporary_output* t : order) {
    if (!t->put_in_place(error)) {
      for (auto p = published.rbegin(); p != published.rend(); ++p) {
        (*p)->put_back();
      }
      return false;
    }
    published.push_back(t);
  }
  for (temporary_output* t : published) {
    t->settle();
  }
  return true;
}
