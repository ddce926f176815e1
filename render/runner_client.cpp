// Starting the module runner, exchanging records with it, and ending it whatever state it is
// in: every failure of the runner (it ends, hangs past the bound, or answers what no runner
// sends) becomes one line that names what happened.
#include "runner_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "commit.h"
#include "errors.h"
#include "files.h"
#include "options.h"
#include "utf8.h"

extern char** environ;

namespace {

std::string folder_of_program() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0)
    return "";
  const std::string p(path, static_cast<size_t>(n));
  return p.substr(0, p.find_last_of('/') + 1);
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Whether a resolved path can be named on Windows: Wine names a Linux path as Z: and the path
// with backslashes, so a backslash in a name, or bytes that are not UTF-8, have no name there.
bool windows_can_name(const std::string& path) {
  return path.find('\\') == std::string::npos && is_valid_utf8(path);
}

std::string signal_name(int s) {
  const char* d = strsignal(s);
  return std::string("signal ") + std::to_string(s) +
         (d != nullptr ? " (" + std::string(d) + ")" : "");
}

}  // namespace

runner_command find_runner() {
  runner_command c;
  const char* program = std::getenv("VELMO_RENDER_RUNNER");
  const char* launcher = std::getenv("VELMO_RENDER_LAUNCHER");
  const char* timeout = std::getenv("VELMO_RENDER_RUNNER_TIMEOUT");
  c.program =
      program != nullptr && *program != '\0' ? program : folder_of_program() + "velmo-runner";
  c.launcher = launcher != nullptr ? launcher : "";
  c.windows = ends_with(c.program, ".exe");
  if (timeout != nullptr && std::atoi(timeout) > 0)
    c.timeout_seconds = std::atoi(timeout);
  if (access(c.program.c_str(), X_OK) != 0 && !(c.windows && access(c.program.c_str(), R_OK) == 0))
    throw run_error{"the module runner " + c.program + " cannot be started: " + describe_errno()};
  if (c.windows && c.launcher.empty())
    throw run_error{"the module runner " + c.program +
                    " is a Windows program: run velmo-render through scripts/velmo-render"};
  return c;
}

std::string name_for_runner(const runner_command& command, const std::string& full) {
  if (!command.windows)
    return full;
  std::string name = "Z:" + full;
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

std::string module_path_for(const runner_command& command, const std::string& path,
                            const std::string& shown) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    throw usage_error{shown + ": cannot open: " + describe_errno()};
  struct stat st {};
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const bool folder = S_ISDIR(st.st_mode);
  ::close(fd);
  if (folder)
    throw usage_error{shown + ": is a folder, not a module file"};
  if (!regular)
    throw usage_error{shown + ": is not a regular file"};
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr)
    throw usage_error{shown + ": cannot resolve: " + describe_errno()};
  std::string full = resolved;
  std::free(resolved);
  if (command.windows && !windows_can_name(full)) {
    throw usage_error{shown + ": the module's path " + full +
                      " holds a backslash or bytes that are not UTF-8, which Windows cannot name"};
  }
  return name_for_runner(command, full);
}

module_runner::module_runner(const runner_command& command, const std::string& module,
                             const std::string& shown, const std::vector<std::string>& words)
    : command_(command) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0)
    throw run_error{"cannot start the module runner: " + describe_errno()};
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    throw run_error{"cannot start the module runner: " + describe_errno()};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // The runner names every file by its full path, so it runs in the root folder: the caller's
  // working directory (deleted, or longer than Windows takes) is none of its business.
  posix_spawn_file_actions_addchdir_np(&actions, "/");
  // A process group of its own: a Ctrl-C at the terminal reaches velmo-render alone, which ends
  // the runner itself; signals this program ignores are given back their defaults.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP})
    sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> argv_text;
  if (!command.launcher.empty()) {
    argv_text.push_back(command.launcher);
    argv_text.push_back("--exec");
  }
  argv_text.push_back(command.program);
  std::vector<char*> argv;
  for (std::string& a : argv_text)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  to_ = in[1];
  from_ = out[0];
  // Requests are written as far as the pipe takes them, so that a runner that stops reading
  // is found out within the bound instead of holding this program for ever.
  fcntl(to_, F_SETFL, fcntl(to_, F_GETFL) | O_NONBLOCK);
  errors_ = err[0];
  if (spawned != 0) {
    pid_ = -1;
    errno = spawned;
    const std::string message =
        "cannot start the module runner " + argv_text[0] + ": " + describe_errno();
    shut_down();
    throw run_error{message};
  }
  try {
    wire::writer open(wire::kOpen);
    open.u32(wire::kMagic).text(module).text(shown).u32(static_cast<uint32_t>(words.size()));
    for (const std::string& w : words)
      open.text(w);
    const std::string reply = call(open, true);
    wire::reader r(reply);
    r.u8();
    for (double& v : created_)
      v = r.f64();
    if (!r.complete())
      failed("answered the creation with a malformed record");
  } catch (...) {
    shut_down();  // no destructor runs for an object that was never made
    throw;
  }
}

module_runner::~module_runner() {
  shut_down();
}

void module_runner::shut_down() {
  if (to_ >= 0)
    ::close(to_);  // the runner reads the end of its input and ends
  to_ = -1;
  if (pid_ > 0) {
    // A few seconds to end, then it is stopped: its whole process group, and nothing else.
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 500 && (done = waitpid(pid_, &status, WNOHANG)) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  if (from_ >= 0)
    ::close(from_);
  if (errors_ >= 0)
    ::close(errors_);
  from_ = errors_ = -1;
}

std::string module_runner::info() {
  wire::writer request(wire::kInfo);
  const std::string reply = call(request);
  wire::reader r(reply);
  r.u8();
  std::string text = r.text();
  if (!r.complete())
    failed("answered --info with a malformed record");
  return text;
}

void module_runner::prepare(const bool (&connected)[kInlets], double rate, int32_t block,
                            sample_ring& ring) {
  wire::writer w(wire::kPrepare);
  for (int i = 0; i < kInlets; ++i)
    w.i32(connected[i] ? 1 : 0);
  w.f64(rate).i32(block).text(name_for_runner(command_, ring.path()));
  w.i32(ring.layout().slot_frames).i32(ring.layout().slots);
  const std::string reply = call(w);
  ring.remove_name();
  if (reply.size() != 1)
    failed("answered the preparation with a malformed record");
}

size_t module_runner::batch_request_bytes(const std::vector<batch_message>& messages) {
  // Length, kind, slot, frames and message count; each message's block, kind, inlet, name and
  // value.
  size_t bytes = 4 + 1 + 4 + 4 + 4;
  for (const batch_message& m : messages)
    bytes += batch_message_bytes(*m.message);
  return bytes;
}

size_t module_runner::batch_message_bytes(const timed_message& message) {
  return 4 + 1 + 4 + 4 + message.name.size() + 8;
}

size_t module_runner::batch_answer_bytes(size_t messages) {
  // Length, status and the stored values after each message.
  return 4 + 1 + messages * wire::kStored * 8;
}

void module_runner::send_batch(int32_t slot, int32_t frames,
                               const std::vector<batch_message>& messages) {
  wire::writer w(request_, wire::kBatch);
  w.u32(static_cast<uint32_t>(slot)).i32(frames).u32(static_cast<uint32_t>(messages.size()));
  for (const batch_message& b : messages) {
    const timed_message* m = b.message;
    w.u32(static_cast<uint32_t>(b.block))
        .u8(m->attribute ? wire::kAttribute : wire::kFloat)
        .i32(m->inlet)
        .text(m->name)
        .f64(m->value);
  }
  send(w.framed());
}

void module_runner::receive_batch(size_t messages, std::vector<stored_values>& stored) {
  const std::string& reply = answer();
  wire::reader r(reply);
  r.u8();
  stored.resize(messages);
  for (stored_values& s : stored) {
    for (double& v : s)
      v = r.f64();
  }
  if (!r.complete())
    failed("answered a batch with a malformed record");
}

void module_runner::end() {
  wire::writer request(wire::kEnd);
  const std::string reply = call(request);
  if (reply.size() != 1)
    failed("answered the end with a malformed record");
  ::close(to_);
  to_ = -1;
  ended_ = true;
}

const std::string& module_runner::call(wire::writer& request, bool refusal_is_bad_request) {
  send(request.framed());
  return answer(refusal_is_bad_request);
}

const std::string& module_runner::answer(bool refusal_is_bad_request) {
  const std::string& reply = receive();
  if (reply.empty() || (reply[0] != wire::kOk && reply[0] != wire::kFailed))
    failed("answered with a record that no runner sends");
  if (reply[0] == wire::kFailed) {
    wire::reader r(reply);
    r.u8();
    const std::string message = r.text();
    if (!r.complete() || message.empty() || message.find('\n') != std::string::npos)
      failed("answered with a malformed failure record");
    if (refusal_is_bad_request)
      throw usage_error{message};
    throw run_error{message};
  }
  return reply;
}

void module_runner::send(const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    if (!wait_ready(to_, POLLOUT)) {
      kill(-pid_, SIGKILL);
      failed("did not take a request within " + std::to_string(command_.timeout_seconds) + " s");
    }
    const ssize_t n = ::write(to_, bytes.data() + at, bytes.size() - at);
    if (n > 0) {
      at += static_cast<size_t>(n);
      continue;
    }
    if ((errno == EINTR || errno == EAGAIN) && stop_status() == 0)
      continue;
    if (errno == EINTR)
      throw run_error{"stopped"};  // the stop status is the run's result
    // The runner has ended: its failure record, if it sent one, is among the answers still
    // unread; reading them on throws with its line, or says that it ended.
    if (errno == EPIPE) {
      for (;;)
        answer();
    }
    failed("stopped reading its requests", true);
  }
}

bool module_runner::wait_ready(int fd, short events) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(command_.timeout_seconds);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0)
      return false;
    pollfd fds[2] = {{fd, events, 0}, {errors_, POLLIN, 0}};
    const int n =
        poll(fds, errors_ >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (n < 0 && errno == EINTR) {
      if (stop_status() != 0)
        throw run_error{"stopped"};
      continue;
    }
    if (n > 0 && errors_ >= 0 && fds[1].revents != 0)
      collect_errors();
    if (n > 0 && fds[0].revents != 0)
      return true;
    if (stop_status() != 0)
      throw run_error{"stopped"};
  }
}

void module_runner::collect_errors() {
  char buffer[4096];
  const ssize_t n = ::read(errors_, buffer, sizeof buffer);
  if (n <= 0) {
    ::close(errors_);
    errors_ = -1;
    return;
  }
  if (error_text_.size() < 4096)
    error_text_.append(buffer, static_cast<size_t>(n));
}

const std::string& module_runner::receive() {
  auto read_exactly = [&](char* into, size_t count) {
    size_t got = 0;
    while (got < count) {
      if (!wait_ready(from_, POLLIN)) {
        kill(-pid_, SIGKILL);
        failed("did not answer within " + std::to_string(command_.timeout_seconds) + " s");
      }
      const ssize_t n = ::read(from_, into + got, count - got);
      if (n > 0) {
        got += static_cast<size_t>(n);
      } else if (n == 0) {
        return false;
      } else if (errno != EINTR) {
        return false;
      }
    }
    return true;
  };
  uint32_t length = 0;
  if (!read_exactly(reinterpret_cast<char*>(&length), 4))
    failed("ended before answering", true);
  if (length == 0 || length > wire::kMaxRecord)
    failed("answered with a record of " + std::to_string(length) + " bytes, which no runner sends");
  reply_.resize(length);
  if (!read_exactly(reply_.data(), length))
    failed("ended in the middle of an answer", true);
  return reply_;
}

void module_runner::failed(const std::string& what, bool ended) {
  if (stop_status() != 0)
    throw run_error{"stopped"};
  if (!ended)
    throw run_error{"the module runner " + what};
  std::string how;
  // How the runner ended, and the first line it wrote to its standard error.
  if (pid_ > 0) {
    ::close(to_);
    to_ = -1;
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 200 && (done = waitpid(pid_, &status, WNOHANG)) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == pid_) {
      pid_ = -1;
      if (WIFSIGNALED(status))
        how = " (killed by " + signal_name(WTERMSIG(status)) + ")";
      else if (WIFEXITED(status))
        how = " (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
    }
  }
  while (errors_ >= 0) {
    pollfd p{errors_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0)
      break;
    collect_errors();
  }
  std::string said = error_text_.substr(0, error_text_.find('\n'));
  if (!said.empty())
    said = ": " + said;
  throw run_error{"the module runner " + what + how + said};
}
