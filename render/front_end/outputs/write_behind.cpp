// The output's writing thread: buffers written in the order handed over, at most two waiting,
// the first failure kept and reported to the next hand-over.
#include "outputs/write_behind.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>

namespace {

// Passes filled buffers through a bounded queue to one writing thread, with the queue, flags and
// failure code guarded by one mutex. Written buffers go back to callers through the spare list.
// Callers need finish before destruction, because stopping discards whatever still waits.
constexpr size_t kWaiting = 2;

}  // namespace

write_behind::write_behind(std::FILE* file) : file_(file) {
  sigset_t stops, before;
  sigemptyset(&stops);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    sigaddset(&stops, s);
  }
  // A new thread inherits its creator's signal mask, so the block must precede its start.
  pthread_sigmask(SIG_BLOCK, &stops, &before);
  thread_ = std::thread([this] { run(); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

write_behind::~write_behind() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stopping_ = true;
  }
  work_.notify_all();
  thread_.join();
}

bool write_behind::write(std::string& bytes) {
  std::unique_lock<std::mutex> l(lock_);
  // With one buffer being written and two queued, a fourth blocks here until a write ends.
  room_.wait(l, [&] { return waiting_.size() < kWaiting || failure_ != 0; });
  if (failure_ != 0) {
    errno = failure_;
    return false;
  }
  waiting_.push_back(std::move(bytes));
  bytes.clear();
  if (!spare_.empty()) {
    bytes.swap(spare_.back());
    spare_.pop_back();
  }
  work_.notify_one();
  return true;
}

bool write_behind::finish() {
  std::unique_lock<std::mutex> l(lock_);
  room_.wait(l, [&] { return (waiting_.empty() && !busy_) || failure_ != 0; });
  if (failure_ != 0) {
    errno = failure_;
    return false;
  }
  return true;
}

void write_behind::run() {
  std::unique_lock<std::mutex> l(lock_);
  for (;;) {
    work_.wait(l, [&] { return !waiting_.empty() || stopping_; });
    if (stopping_) {
      return;
    }
    std::string bytes = std::move(waiting_.front());
    waiting_.pop_front();
    // The buffer has left the queue unwritten, so finish relies on this flag to keep waiting.
    busy_ = true;
    l.unlock();
    // Clears any stale error; a short write that sets none is recorded as EIO.
    errno = 0;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
    const int error = errno != 0 ? errno : EIO;
    l.lock();
    busy_ = false;
    if (!written && failure_ == 0) {
      failure_ = error;
    }
    bytes.clear();
    spare_.push_back(std::move(bytes));
    room_.notify_all();
  }
}
