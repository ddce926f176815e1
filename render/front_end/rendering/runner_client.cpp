// Starting the module runner, exchanging records with it, and ending it whatever state it is
// in: every failure of the runner (it ends, hangs past the bound, or answers what no runner
// sends) becomes one line that names what happened.
#include "rendering/runner_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command_line/options.h"
#include "errors.h"
#include "files.h"
#include "outputs/commit.h"
#include "shared/utf8.h"

extern char** environ;

#ifndef VELMO_HELPERS_FROM_PROGRAM
#error "the build defines VELMO_HELPERS_FROM_PROGRAM, the installed runner's folder from bin/"
#endif

namespace {

std::string folder_of_program() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) {
    return "";
  }
  const std::string p(path, static_cast<size_t>(n));
  return p.substr(0, p.find_last_of('/') + 1);
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Where the runner lies when no variable names it: beside this program (a build tree), else in
// the helpers' folder of an install, the native runner or the Windows one with its launcher.
struct runner_place {
  std::string program, launcher;
};

runner_place default_runner_place() {
  const std::string beside = folder_of_program() + "velmo-runner";
  const std::string helpers = folder_of_program() + VELMO_HELPERS_FROM_PROGRAM + "/";
  if (access(beside.c_str(), X_OK) == 0) {
    return {beside, ""};
  }
  if (access((helpers + "velmo-runner").c_str(), X_OK) == 0) {
    return {helpers + "velmo-runner", ""};
  }
  if (access((helpers + "velmo-runner.exe").c_str(), R_OK) == 0) {
    return {helpers + "velmo-runner.exe", helpers + "wine-run"};
  }
  return {beside, ""};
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

uint32_t little_endian(const unsigned char* at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    v = v << 8 | at[i];
  }
  return v;
}

// What keeps an open file from being a 64-bit Windows module, as its headers show, or "" when
// nothing does: the DOS and PE signatures, the x86-64 machine, the PE32+ optional header and
// the DLL flag.
std::string fault_of_module_header(int fd) {
  unsigned char dos[64] = {};
  if (pread(fd, dos, sizeof dos, 0) != sizeof dos || dos[0] != 'M' || dos[1] != 'Z') {
    return "is not a Windows module (it has no MZ header)";
  }
  unsigned char pe[26] = {};
  const uint32_t at = little_endian(dos + 0x3C, 4);
  if (pread(fd, pe, sizeof pe, at) != sizeof pe || std::memcmp(pe, "PE\0\0", 4) != 0) {
    return "is not a Windows module (it has no PE header)";
  }
  const uint32_t machine = little_endian(pe + 4, 2), flags = little_endian(pe + 22, 2);
  const uint32_t magic = little_endian(pe + 24, 2);
  constexpr uint32_t kAmd64 = 0x8664, kPe32Plus = 0x20B, kDll = 0x2000;
  if (magic != kPe32Plus || machine != kAmd64) {
    char text[96];
    std::snprintf(text, sizeof text, "(%s, machine 0x%04X)",
                  magic == kPe32Plus ? "64-bit" : "32-bit", machine);
    return "is a Windows module for another processor " + std::string(text) +
           ", not a 64-bit x86-64 one";
  }
  if ((flags & kDll) == 0) {
    return "is a Windows program, not a module (a DLL)";
  }
  return "";
}

}  // namespace

runner_command find_runner() {
  runner_command c;
  const char* program = std::getenv("VELMO_RENDER_RUNNER");
  const char* launcher = std::getenv("VELMO_RENDER_LAUNCHER");
  const char* timeout = std::getenv("VELMO_RENDER_RUNNER_TIMEOUT");
  const bool named = program != nullptr && *program != '\0';
  const runner_place place = named ? runner_place{program, ""} : default_runner_place();
  c.program = place.program;
  c.launcher = launcher != nullptr ? launcher : place.launcher;
  c.windows = ends_with(c.program, ".exe");
  if (timeout != nullptr && std::atoi(timeout) > 0) {
    c.timeout_seconds = std::atoi(timeout);
  }
  if (access(c.program.c_str(), X_OK) != 0 &&
      !(c.windows && access(c.program.c_str(), R_OK) == 0)) {
    throw run_error{"the module runner " + c.program + " cannot be started: " + describe_errno()};
  }
  if (c.windows && c.launcher.empty()) {
    throw run_error{"the module runner " + c.program +
                    " is a Windows program: run velmo-render through scripts/velmo-render"};
  }
  return c;
}

std::string name_for_runner(const runner_command& command, const std::string& full) {
  if (!command.windows) {
    return full;
  }
  std::string name = "Z:" + full;
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

std::string module_path_for(const runner_command& command, const std::string& path,
                            const std::string& shown) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    throw usage_error{shown + ": cannot open: " + describe_errno()};
  }
  struct stat st {};
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const bool folder = S_ISDIR(st.st_mode);
  const std::string fault = regular ? fault_of_module_header(fd) : "";
  ::close(fd);
  if (folder) {
    throw usage_error{shown + ": is a folder, not a module file"};
  }
  if (!regular) {
    throw usage_error{shown + ": is not a regular file"};
  }
  if (!fault.empty()) {
    throw usage_error{shown + ": " + fault};
  }
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    throw usage_error{shown + ": cannot resolve: " + describe_errno()};
  }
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
  if (pipe2(in, O_CLOEXEC) != 0) {
    throw run_error{"cannot start the module runner: " + describe_errno()};
  }
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    throw run_error{"cannot start the module runner: " + describe_errno()};
  }
  group_ = start_keeper(lifeline_);
  std::vector<std::string> argv_text;
  if (!command.launcher.empty()) {
    argv_text.push_back(command.launcher);
    argv_text.push_back("--exec");
  }
  argv_text.push_back(command.program);
  const int spawned = group_ > 0 ? spawn_runner(argv_text, in[0], out[1], err[1]) : errno;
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
  // A descriptor that becomes readable when the runner ends (-1 on a kernel without it).
  exit_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  try {
    wire::created_answer created;
    if (!wire::decode_record(call(wire::open_request{wire::kMagic, module, shown, words}, true),
                             created)) {
      failed("answered the creation with a malformed record");
    }
    created_ = created.stored;
  } catch (...) {
    shut_down();  // no destructor runs for an object that was never made
    throw;
  }
}

module_runner::~module_runner() {
  shut_down();
}

void module_runner::shut_down() {
  if (to_ >= 0) {
    ::close(to_);  // the runner reads the end of its input and ends
  }
  to_ = -1;
  // A runner that answered the end request gets a few seconds to end by itself; any other is
  // stopped at once, hung or not. Then whatever is left of its process group goes with it.
  if (pid_ > 0 && !(ended_ && wait_for_exit(5000))) {
    kill(pid_, SIGKILL);
  }
  end_group();
  if (pid_ > 0) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  for (int* fd : {&from_, &errors_, &exit_}) {
    if (*fd >= 0) {
      ::close(*fd);
    }
    *fd = -1;
  }
}

pid_t module_runner::start_keeper(int& lifeline) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    return -1;
  }
  const pid_t keeper = fork();
  if (keeper == 0) {
    keep_group(ends[0]);
  }
  const int saved = errno;
  ::close(ends[0]);
  if (keeper < 0) {
    ::close(ends[1]);
    errno = saved;
    return -1;
  }
  // Set on both sides, so the group exists before the runner joins it, whichever runs first.
  setpgid(keeper, keeper);
  lifeline = ends[1];
  return keeper;
}

void module_runner::keep_group(int lifeline) {
  // Only async-signal-safe calls between fork and exit. The keeper leads the runner's process
  // group, holds no stream of the caller's and takes no signal but SIGKILL; when the write end
  // of its lifeline closes (this program ended, however it ended), it ends the whole group,
  // itself included.
  setpgid(0, 0);
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  prctl(PR_SET_NAME, "velmo-keeper", 0, 0, 0);
  const int nothing = ::open("/dev/null", O_RDWR);
  dup2(lifeline, 0);
  for (int fd : {1, 2}) {
    dup2(nothing, fd);
  }
  close_range(3, ~0U, 0);
  char byte;
  for (ssize_t n = 1; n != 0;) {
    n = ::read(0, &byte, 1);  // returns 0 at the end, -1 only for a fault of the pipe
  }
  kill(0, SIGKILL);
  _exit(0);
}

int module_runner::spawn_runner(std::vector<std::string>& argv_text, int in, int out, int err) {
  // The runner starts with the protocol's pipes as its standard input and output, the pipe of
  // its failure line as its standard error, and no other descriptor.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The runner names every file by its full path, so it runs in the root folder: the caller's
  // working directory (deleted, or longer than Windows takes) is none of its business.
  posix_spawn_file_actions_addchdir_np(&actions, "/");
  // In the keeper's process group: a Ctrl-C at the terminal reaches velmo-render alone, which
  // ends the runner itself. Every signal this program catches or ignores starts at its default.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : stop_signals()) {
    sigaddset(&defaults, s);
  }
  for (int s : {SIGPIPE, SIGXFSZ}) {
    sigaddset(&defaults, s);
  }
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, group_);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv;
  for (std::string& a : argv_text) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  const int spawned = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return spawned;
}

bool module_runner::wait_for_exit(int milliseconds) {
  if (pid_ <= 0) {
    return true;
  }
  if (exit_ >= 0) {
    pollfd p{exit_, POLLIN, 0};
    while (poll(&p, 1, milliseconds) < 0 && errno == EINTR) {
    }
  }
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) {
    return false;
  }
  pid_ = -1;
  exit_status_ = status;
  return true;
}

void module_runner::end_group() {
  if (group_ > 0) {
    kill(-group_, SIGKILL);
    int status = 0;
    while (waitpid(group_, &status, 0) < 0 && errno == EINTR) {
    }
    group_ = -1;
  }
  if (lifeline_ >= 0) {
    ::close(lifeline_);
  }
  lifeline_ = -1;
}

std::string module_runner::info() {
  wire::info_answer described;
  if (!wire::decode_record(call(wire::info_request{}), described)) {
    failed("answered --info with a malformed record");
  }
  return described.text;
}

void module_runner::prepare(const bool (&connected)[kInlets], double rate, int32_t block,
                            sample_ring& ring) {
  wire::prepare_request request;
  for (int i = 0; i < kInlets; ++i) {
    request.connections[i] = connected[i] ? 1 : 0;
  }
  request.rate = rate;
  request.block = block;
  request.ring = name_for_runner(command_, ring.path());
  request.layout = ring.layout();
  const std::string& reply = call(request);
  ring.remove_name();
  wire::done_answer done;
  if (!wire::decode_record(reply, done)) {
    failed("answered the preparation with a malformed record");
  }
}

namespace {

// A timed message as the batch record carries it, delivered before the batch's block `block`.
wire::batch_message wire_message(int32_t block, const timed_message& m) {
  return {static_cast<uint32_t>(block), m.attribute ? wire::kAttribute : wire::kFloat, m.inlet,
          m.name, m.value};
}

}  // namespace

size_t module_runner::batch_request_bytes(const std::vector<batch_message>& messages) {
  size_t bytes = wire::framed_size(wire::batch_request{});
  for (const batch_message& m : messages) {
    bytes += batch_message_bytes(*m.message);
  }
  return bytes;
}

size_t module_runner::batch_message_bytes(const timed_message& message) {
  return wire::encoded_size(wire_message(0, message));
}

size_t module_runner::batch_answer_bytes(size_t messages) {
  return wire::framed_size(wire::done_answer{}) + messages * wire::encoded_size(stored_values{});
}

void module_runner::send_batch(int32_t slot, int32_t frames,
                               const std::vector<batch_message>& messages) {
  wire::writer w(request_, wire::batch_request::kind);
  wire::encode(w, wire::batch_request{static_cast<uint32_t>(slot), frames,
                                      static_cast<uint32_t>(messages.size())});
  for (const batch_message& b : messages) {
    wire::encode(w, wire_message(b.block, *b.message));
  }
  send(w.framed());
}

void module_runner::receive_batch(size_t messages, std::vector<stored_values>& stored) {
  wire::reader r(answer());
  r.u8();  // the status, which answer() checked
  stored.resize(messages);
  for (stored_values& s : stored) {
    wire::decode(r, s);
  }
  if (!r.complete()) {
    failed("answered a batch with a malformed record");
  }
}

void module_runner::end() {
  wire::done_answer done;
  if (!wire::decode_record(call(wire::end_request{}), done)) {
    failed("answered the end with a malformed record");
  }
  ::close(to_);
  to_ = -1;
  ended_ = true;
}

const std::string& module_runner::answer(bool refusal_is_bad_request) {
  const std::string& reply = receive();
  if (reply.empty() || (reply[0] != wire::kOk && reply[0] != wire::kFailed)) {
    failed("answered with a record that no runner sends");
  }
  if (reply[0] == wire::kFailed) {
    wire::failure_answer failure;
    const std::string& message = failure.text;
    if (!wire::decode_record(reply, failure) || message.empty() ||
        message.find('\n') != std::string::npos) {
      failed("answered with a malformed failure record");
    }
    if (refusal_is_bad_request) {
      throw usage_error{message};
    }
    throw run_error{message};
  }
  return reply;
}

void module_runner::send(const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const readiness ready = wait_ready(to_, POLLOUT);
    if (ready == readiness::timed_out) {
      kill(-group_, SIGKILL);
      failed("did not take a request within " + std::to_string(command_.timeout_seconds) + " s");
    }
    const ssize_t n = ready == readiness::ended
                          ? (errno = EPIPE, -1)
                          : ::write(to_, bytes.data() + at, bytes.size() - at);
    if (n > 0) {
      at += static_cast<size_t>(n);
      continue;
    }
    if ((errno == EINTR || errno == EAGAIN) && stop_status() == 0) {
      continue;
    }
    if (errno == EINTR) {
      throw run_error{"stopped"};  // the stop status is the run's result
    }
    // The runner has ended: its failure record, if it sent one, is among the answers still
    // unread; reading them on throws with its line, or says that it ended.
    if (errno == EPIPE) {
      for (;;) {
        answer();
      }
    }
    failed("stopped reading its requests", true);
  }
}

module_runner::readiness module_runner::wait_ready(int fd, short events) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(command_.timeout_seconds);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      return readiness::timed_out;
    }
    // The runner's end counts too: a child it left may hold its pipes open.
    pollfd fds[3] = {{fd, events, 0}, {errors_, POLLIN, 0}, {exit_, POLLIN, 0}};
    const int n = poll(fds, 3, static_cast<int>(std::min<long long>(left, 1000)));
    if (n < 0 && errno == EINTR) {
      if (stop_status() != 0) {
        throw run_error{"stopped"};
      }
      continue;
    }
    if (n > 0 && errors_ >= 0 && fds[1].revents != 0) {
      collect_errors();
    }
    if (n > 0 && fds[0].revents != 0) {
      return readiness::ready;
    }
    if (n > 0 && fds[2].revents != 0) {
      return readiness::ended;
    }
    if (stop_status() != 0) {
      throw run_error{"stopped"};
    }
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
  // The launcher's notices (a first run setting up Wine) are shown on a terminal as they come,
  // never taken for the runner's failure line; the rest is kept, the first bytes of it.
  static const std::string kNotice = "velmo-notice: ";
  unread_.append(buffer, static_cast<size_t>(n));
  for (size_t end; (end = unread_.find('\n')) != std::string::npos; unread_.erase(0, end + 1)) {
    const std::string line = unread_.substr(0, end);
    if (line.compare(0, kNotice.size(), kNotice) == 0) {
      if (command_.notices != nullptr) {
        std::fprintf(command_.notices, "velmo-render: %s\n",
                     printable(line.substr(kNotice.size())).c_str());
        std::fflush(command_.notices);
      }
    } else if (error_text_.size() < 4096) {
      error_text_ += line + "\n";
    }
  }
  if (unread_.size() >= 4096 && error_text_.size() < 4096) {
    error_text_ += unread_;  // a line too long to wait for its end
  }
  if (unread_.size() >= 4096) {
    unread_.clear();
  }
}

const std::string& module_runner::receive() {
  auto read_exactly = [&](char* into, size_t count) {
    size_t got = 0;
    while (got < count) {
      const readiness ready = wait_ready(from_, POLLIN);
      if (ready == readiness::timed_out) {
        kill(-group_, SIGKILL);
        failed("did not answer within " + std::to_string(command_.timeout_seconds) + " s");
      }
      if (ready == readiness::ended) {
        return false;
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
  if (!read_exactly(reinterpret_cast<char*>(&length), 4)) {
    failed("ended before answering", true);
  }
  if (length == 0 || length > wire::kMaxRecord) {
    failed("answered with a record of " + std::to_string(length) + " bytes, which no runner sends");
  }
  reply_.resize(length);
  if (!read_exactly(reply_.data(), length)) {
    failed("ended in the middle of an answer", true);
  }
  return reply_;
}

void module_runner::failed(const std::string& what, bool ended) {
  if (stop_status() != 0) {
    throw run_error{"stopped"};
  }
  if (!ended) {
    throw run_error{"the module runner " + what};
  }
  std::string how;
  // How the runner ended, and the first line it wrote to its standard error.
  if (pid_ > 0) {
    ::close(to_);
    to_ = -1;
    if (wait_for_exit(2000)) {
      const int status = exit_status_;
      if (WIFSIGNALED(status)) {
        how = " (killed by " + signal_name(WTERMSIG(status)) + ")";
      } else if (WIFEXITED(status)) {
        how = " (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
      }
    }
  }
  while (errors_ >= 0) {
    pollfd p{errors_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) {
      break;
    }
    collect_errors();
  }
  const std::string text = error_text_ + unread_;
  std::string said = text.substr(0, text.find('\n'));
  if (!said.empty()) {
    said = ": " + said;
  }
  throw run_error{"the module runner " + what + how + said};
}
