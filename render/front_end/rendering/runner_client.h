// velmo-render's side of the module runner: the runner started as a process of its own, with
// its standard input and output as the two directions of the records and its standard error
// kept for the message of a failure, and the requests the pipeline makes of it.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "rendering/sample_ring.h"
#include "shared/inlets.h"
#include "shared/runner_protocol.h"

// How the runner is started. VELMO_RENDER_RUNNER names the runner program (default:
// velmo-runner beside this program); a Windows runner (a name ending in .exe) is started
// through VELMO_RENDER_LAUNCHER (scripts/wine-run). VELMO_RENDER_RUNNER_TIMEOUT bounds, in
// seconds, the wait for any one answer (default 120: a first start of Wine makes its prefix).
struct runner_command {
  std::string program, launcher;
  bool windows = false;
  int timeout_seconds = 120;
  std::FILE* notices = nullptr;  // where the launcher's notices are shown, if anywhere
};
// Throws run_error when the runner cannot be found.
runner_command find_runner();

// The module file for the runner: resolved through the file system as the kernel resolves
// it, checked to be a readable regular file whose headers make it a 64-bit Windows module
// (x86-64, a DLL), and named as the runner's system names it.
// Throws usage_error naming `shown` and the fault.
std::string module_path_for(const runner_command& command, const std::string& path,
                            const std::string& shown);

// A full Linux path as the runner's system names it (Z: and backslashes for Windows).
std::string name_for_runner(const runner_command& command, const std::string& full);

struct timed_message;

class module_runner {
 public:
  // Starts the runner and creates the instance from the box's words; `module` is "" for the
  // runner's own module. Throws run_error with one line on any failure.
  module_runner(const runner_command& command, const std::string& module, const std::string& shown,
                const std::vector<std::string>& words);
  // Ends the runner: one that answered the end request is given a few seconds to end, any
  // other is stopped at once; then its whole process group ends, whatever it started.
  ~module_runner();
  module_runner(const module_runner&) = delete;
  module_runner& operator=(const module_runner&) = delete;

  // The values stored after creation.
  const stored_values& created() const { return created_; }
  // The class's description, as --info prints it.
  std::string info();
  // Prepares the signal chain and hands the runner the sample ring, whose name is removed once
  // the runner has mapped it.
  void prepare(const bool (&connected)[kInlets], double rate, int32_t block, sample_ring& ring);
  // A message of a batch: delivered before the batch's block `block`.
  struct batch_message {
    int32_t block;
    const timed_message* message;
  };
  // The bytes of a batch's request and of its answer, as sent through the pipes.
  static size_t batch_request_bytes(const std::vector<batch_message>& messages);
  static size_t batch_message_bytes(const timed_message& message);
  static size_t batch_answer_bytes(size_t messages);
  // Sends a batch: `frames` frames in blocks, their inlets' samples in ring slot `slot`, with
  // `messages` to deliver before their blocks, in order.
  void send_batch(int32_t slot, int32_t frames, const std::vector<batch_message>& messages);
  // Receives the oldest batch's answer (its output is in its slot), and in `stored` the values
  // stored after each of its `messages`.
  void receive_batch(size_t messages, std::vector<stored_values>& stored);
  // Releases the instance and waits for the runner to end.
  void end();

 private:
  // A failure the runner reports is a run_error; with `refusal_is_bad_request` (the module and
  // the instance) a usage_error, as for any input that cannot be used.
  template <class Request>
  const std::string& call(const Request& request, bool refusal_is_bad_request = false) {
    send(wire::framed(request_, request));
    return answer(refusal_is_bad_request);
  }
  void send(const std::string& bytes);
  const std::string& receive();
  // The next answer, its status checked.
  const std::string& answer(bool refusal_is_bad_request = false);
  // Waits, within the bound, for `fd` to be ready for `events`, collecting the runner's
  // standard error meanwhile; `ended` when the runner has ended and `fd` is not ready.
  enum class readiness { ready, timed_out, ended };
  readiness wait_ready(int fd, short events);
  // Throws run_error naming what the runner did; when it `ended`, also how, and the first line
  // it wrote to its standard error.
  [[noreturn]] void failed(const std::string& what, bool ended = false);
  void collect_errors();
  void shut_down();
  // The keeper: a process that leads the runner's process group and ends the whole group when
  // the lifeline's write end, which this program alone holds, closes. Its pid, or -1.
  static pid_t start_keeper(int& lifeline);
  [[noreturn]] static void keep_group(int lifeline);
  // Starts the runner in the keeper's group; 0 or the error number.
  int spawn_runner(std::vector<std::string>& argv_text, int in, int out, int err);
  // Waits up to `milliseconds` for the runner to end, as an event; true once it is reaped, its
  // status in exit_status_.
  bool wait_for_exit(int milliseconds);
  // Ends the runner's process group, and reaps the keeper.
  void end_group();

  runner_command command_;
  pid_t pid_ = -1, group_ = -1;
  int to_ = -1, from_ = -1, errors_ = -1;
  int lifeline_ = -1, exit_ = -1;  // the keeper's lifeline; the runner's pidfd
  int exit_status_ = 0;
  std::string request_, reply_;  // reused from block to block
  std::string error_text_;       // the first lines the runner wrote to its standard error
  std::string unread_;           // the runner's standard error after its last complete line
  stored_values created_{};
  bool ended_ = false;
};
