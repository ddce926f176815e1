// Publishing outputs all or nothing: each output is written to a temporary of its own, created
// exclusively under a unique name beside its target before anything renders, and the
// temporaries are renamed over their targets only when every output of the run is complete;
// a failure while publishing puts back every target published before it. Every signal that
// ends a program by default and that a user or a limit sends (stop_signals) stops the run
// between two blocks; its temporaries are then removed and no existing file changes.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// The exit status for the first stop request that has arrived, 128 + its signal (130 for
// SIGINT, 143 for SIGTERM), or 0 while none has.
int stop_status();
// The signals that stop a run: SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM,
// SIGXCPU and SIGVTALRM.
const std::vector<int>& stop_signals();
// Installs the handlers that record stop requests (leaving a signal ignored at start-up
// ignored), and ignores SIGPIPE and SIGXFSZ so that a closed pipe and a file-size limit fail
// the write that meets them. Idempotent.
void catch_stop_requests();

// One output's temporary. The destructor removes it unless it was published.
class temporary_output {
 public:
  temporary_output() = default;
  ~temporary_output();
  temporary_output(const temporary_output&) = delete;
  temporary_output& operator=(const temporary_output&) = delete;

  // Creates a new, empty temporary beside `target` (beside the file a symbolic link names); a
  // name that exists already (whoever made it) is never opened, another is tried. A target
  // that is a folder or anything but a regular file is refused. `shown` names the target in
  // the error.
  bool create(const std::string& target, const std::string& shown, std::string& error);
  std::FILE* file() const { return file_; }
  // Flushes and closes the temporary, checking that every byte reached the file.
  bool close(std::string& error);
  // Renames the closed temporary over the target.
  bool publish(std::string& error);
  // Closes and removes the temporary if it is still there.
  void discard();
  const std::string& temporary_path() const { return temporary_; }
  const std::string& target() const { return target_; }

 private:
  friend bool publish_all(const std::vector<temporary_output*>&, std::string&);
  std::string target_, shown_, temporary_;
  std::FILE* file_ = nullptr;
};

// Publishes the closed temporaries in order, holding the publish lock of their targets. When
// one cannot be published, the targets published before it get back what they held (or go,
// when they did not exist), and false comes back with `error` naming the one that failed.
bool publish_all(const std::vector<temporary_output*>& outputs, std::string& error);

// Held while a run renames its outputs over their targets, so that runs that finish together
// publish one after the other: the output and the plot on the targets then come from one run
// (the last), never one from each. It locks every target's folder, in one order, so two runs
// cannot wait for each other.
class publish_lock {
 public:
  explicit publish_lock(const std::vector<std::string>& targets);
  ~publish_lock();
  publish_lock(const publish_lock&) = delete;
  publish_lock& operator=(const publish_lock&) = delete;

 private:
  std::vector<int> folders_;
};
