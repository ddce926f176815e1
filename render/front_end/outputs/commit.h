// Publishing outputs all or nothing: each output is written to a temporary of its own, created
// exclusively under a unique name beside its target before anything renders, and the
// temporaries are renamed over their targets only when every output of the run is complete;
// a failure while publishing puts back every target published before it. A target with
// other hard links, or in a folder the caller cannot write, is written in place instead. Every
// signal that ends a program by default and that a user or a limit sends (stop_signals) stops
// the run between two blocks; its temporaries are then removed and no existing file changes.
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

  // Opens the target as `>` would, without truncating it (a symbolic link is followed by the
  // kernel; one to nothing yet gets the file it names, and the link stays), and creates a new,
  // empty temporary beside the file it leads to; a name that exists already (whoever made it)
  // is never opened, another is tried. The temporary gets the old file's permission bits and,
  // where the caller may set them, its owner and group. A target with more than one hard link,
  // or in a folder the caller cannot write, is written in place when published, from an
  // unnamed temporary elsewhere. A folder, anything but a regular file, and a file the caller
  // cannot write are refused. `shown` names the target in the error.
  bool create(const std::string& target, const std::string& shown, std::string& error);
  std::FILE* file() const { return file_; }
  // Flushes the temporary, checking that every byte reached the file, and closes it unless it
  // is to be copied in place.
  bool close(std::string& error);
  // Puts the completed temporary in the target's place.
  bool publish(std::string& error);
  // Closes and removes the temporary if it is still there, and a target the run created.
  void discard();
  const std::string& temporary_path() const { return temporary_; }
  const std::string& target() const { return target_; }
  // Whether the target is written in place rather than replaced in one step.
  bool in_place() const { return in_place_; }

 private:
  friend bool publish_all(const std::vector<temporary_output*>&, std::string&);
  enum class how { waiting, exchanged, created, backed_up, written };
  bool put_in_place(std::string& error);
  bool replace_without_exchange(std::string& error);
  bool write_in_place(std::string& error);
  void put_back();
  void settle();
  bool fail(std::string& error);

  std::string target_, shown_, temporary_, backup_;
  std::FILE* file_ = nullptr;
  int old_ = -1;           // the target, opened for writing when it exists
  bool created_ = false;   // the target was made by this run (through a link to nothing)
  bool in_place_ = false;  // written into `old_` from an unnamed temporary
  how done_ = how::waiting;
};

// An output written in place as it goes, where nothing can be published in one step: a
// descriptor named by a path (/dev/stdout, /dev/fd/3), a FIFO (opening waits for its reader)
// or a device.
class stream_output {
 public:
  stream_output() = default;
  ~stream_output();
  stream_output(const stream_output&) = delete;
  stream_output& operator=(const stream_output&) = delete;

  bool open(const std::string& path, const std::string& shown, std::string& error);
  std::FILE* file() const { return file_; }
  // Flushes and closes the stream, checking that every byte was taken.
  bool close(std::string& error);

 private:
  std::string shown_;
  std::FILE* file_ = nullptr;
};

// Publishes the completed temporaries, holding the publish lock of their targets: those that
// replace their targets in one step first, then those written in place. When one cannot be
// published, every target published before it gets back what it held (or goes, when it did
// not exist), also where the file system cannot exchange two names, and false comes back with
// `error` naming the one that failed.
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
