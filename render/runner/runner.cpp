// velmo-runner: the module runner of velmo-render. It loads the module through the stand-in
// host, creates the instance from the box's words, delivers messages and renders the batches
// of blocks it is sent over standard input, their samples in the sample ring, answering each
// request on standard output (both moved to private descriptors before the module loads).
// Anything that fails (the module, the stand-in's contract, a request it cannot read) is
// answered with a failure record carrying one line, after which the runner ends.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "runner/module_loader.h"
#include "shared/block_limit.h"
#include "shared/inlets.h"
#include "shared/runner_protocol.h"
#include "standin.h"
#include "velmo.h"

namespace {

// The protocol's two directions, on descriptors of their own.
std::FILE* g_requests = nullptr;
std::FILE* g_answers = nullptr;

// Takes the protocol off the standard streams: the requests and answers keep private copies of
// standard input and output, standard input then reads nothing and standard output goes to
// standard error. A module that prints, reads its input or closes the standard handles
// touches only those.
bool take_protocol_channel() {
#ifdef _WIN32
  const int in = _dup(0), out = _dup(1), nothing = _open("NUL", _O_RDONLY | _O_BINARY);
  if (in < 0 || out < 0 || nothing < 0 || _dup2(nothing, 0) != 0 || _dup2(2, 1) != 0)
    return false;
  _close(nothing);
  SetStdHandle(STD_INPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(0)));
  SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
  // Private to this process: a child the module starts inherits neither.
  for (const int fd : {in, out}) {
    SetHandleInformation(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), HANDLE_FLAG_INHERIT, 0);
    _setmode(fd, _O_BINARY);
  }
  g_requests = _fdopen(in, "rb");
  g_answers = _fdopen(out, "wb");
#else
  const int in = fcntl(0, F_DUPFD_CLOEXEC, 3), out = fcntl(1, F_DUPFD_CLOEXEC, 3);
  const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (in < 0 || out < 0 || nothing < 0 || dup2(nothing, 0) != 0 || dup2(2, 1) != 1) {
    return false;
  }
  close(nothing);
  g_requests = fdopen(in, "rb");
  g_answers = fdopen(out, "wb");
#endif
  return g_requests != nullptr && g_answers != nullptr;
}

// On Windows, every process the module starts, detached or not, joins a job that ends with
// this process, however it ends; outside Windows, its process group does that.
void end_children_with_this_process() {
#ifdef _WIN32
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job != nullptr)
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  if (job != nullptr)
    AssignProcessToJobObject(job, GetCurrentProcess());
#endif
}

bool read_exactly(void* into, size_t n) {
  return std::fread(into, 1, n, g_requests) == n;
}

// The next request, or false at the end of standard input.
bool next_request(std::string& record) {
  uint32_t n = 0;
  if (!read_exactly(&n, 4) || n == 0 || n > wire::kMaxRecord) {
    return false;
  }
  record.resize(n);
  return read_exactly(record.data(), n);
}

void send(const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), g_answers);
  std::fflush(g_answers);
}

[[noreturn]] void fail(const std::string& message) {
  std::string bytes;
  send(wire::framed(bytes, wire::failure_answer{message}));
  // At once: releasing the instance now could only fail again.
  std::_Exit(1);
}

// A broken rule of the host's contract is the run's failure: the stand-in's own line.
void check_contract() {
  if (standin_violation_count() > 0) {
    fail(standin_violation(0));
  }
}

std::vector<host_argument> arguments_of(const std::vector<std::string>& words) {
  std::vector<host_argument> list;
  list.reserve(words.size() + 1);  // the host always hands over an array, even an empty one
  for (const std::string& word : words) {
    list.push_back(standin_box_argument(word.c_str()));
  }
  return list;
}

std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) {
    s += (s.empty() ? "" : " ") + w;
  }
  return s;
}

// The sample ring's file, mapped for reading the inlets' samples and writing the output; null
// when it cannot be.
void* map_ring(const std::string& path, size_t bytes) {
#ifdef _WIN32
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return nullptr;
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  CloseHandle(file);
  if (mapping == nullptr)
    return nullptr;
  void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, bytes);
  CloseHandle(mapping);  // the view keeps the mapping
  return view;
#else
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    return nullptr;
  }
  void* view = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  return view == MAP_FAILED ? nullptr : view;
#endif
}

class session {
 public:
  ~session() {
    if (instance_ != nullptr) {
      standin_free_instance(instance_);
    }
  }

  void open(wire::reader& in, wire::writer& out) {
    wire::open_request request;
    wire::decode(in, request);
    if (request.magic != wire::kMagic) {
      fail("the module runner was sent a request of another version");
    }
    if (!in.complete()) {
      fail("the module runner was sent a malformed open request");
    }
    const std::vector<std::string>& words = request.words;
    std::string error;
    host_class* cls = load_velmo_class(request.module, request.shown, error);
    check_contract();
    if (cls == nullptr) {
      fail(error);
    }
    std::vector<host_argument> arguments = arguments_of(words);
    instance_ =
        standin_new_instance_with(cls, static_cast<int32_t>(arguments.size()), arguments.data());
    check_contract();
    if (instance_ == nullptr) {
      fail("velmo~ " + joined(words) + ": the instance could not be created");
    }
    stored(out);
  }

  void info(wire::writer& out) {
    std::string text;
    char line[1024];
    host_class* cls = standin_instance_class(instance_);
    std::snprintf(line, sizeof line, "class \"%s\" in \"box\"\nmessages:", standin_class_name(cls));
    text += line;
    for (int32_t i = 0; i < standin_class_method_count(cls); ++i) {
      text += " \"" + std::string(standin_class_method_name(cls, i)) + "\"";
    }
    text += "\nattributes:\n";
    for (int32_t i = 0; i < standin_class_attribute_count(cls); ++i) {
      double value = 0.0;
      standin_get_attribute(instance_, standin_class_attribute_name(cls, i), &value);
      std::snprintf(line, sizeof line, "  \"%s\" (%s) label \"%s\" value %.17g\n",
                    standin_class_attribute_name(cls, i), standin_class_attribute_type(cls, i),
                    standin_class_attribute_label(cls, i), value);
      text += line;
    }
    // A generous buffer, as the host gives; assistance texts are short.
    char assist[512];
    const char* headings[2] = {"inlets:\n", "outlet:\n"};
    const int32_t counts[2] = {standin_instance_inlets(instance_),
                               standin_instance_outlets(instance_)};
    for (int kind = 0; kind < 2; ++kind) {
      text += headings[kind];
      for (int32_t i = 0; i < counts[kind]; ++i) {
        assist[0] = '\0';
        standin_assist(instance_, kind + 1, i, assist);
        std::snprintf(line, sizeof line, "  %d \"%s\"\n", i, assist);
        text += line;
      }
    }
    check_contract();
    wire::encode(out, wire::info_answer{text});
  }

  void prepare(wire::reader& in) {
    wire::prepare_request request;
    wire::decode(in, request);
    int16_t counts[kInlets];
    for (int i = 0; i < kInlets; ++i) {
      counts[i] = static_cast<int16_t>(request.connections[i]);
    }
    const double rate = request.rate;
    block_ = request.block;
    const std::string& ring = request.ring;
    ring_ = request.layout;
    if (!in.complete() || block_ < 1 || block_ > kMaxBlock || ring_.slot_frames < block_ ||
        ring_.slot_frames % block_ != 0 || ring_.slots < 1 || ring_.bytes() > (size_t{1} << 32)) {
      fail("the module runner was sent a malformed preparation");
    }
    ring_base_ = static_cast<unsigned char*>(map_ring(ring, ring_.bytes()));
    if (ring_base_ == nullptr) {
      fail("the module runner cannot map the sample ring " + ring);
    }
    for (int i = 0; i < kInlets; ++i) {
      signal_[i] = counts[i] != 0;
    }
    if (standin_prepare(instance_, counts, kInlets, rate, block_) != 1) {
      check_contract();
      fail("velmo~ registered no renderer");
    }
    check_contract();
    // The blocks read a connected inlet's samples and store the output in the batch's slot,
    // which the front-end leaves alone until the batch is answered; an unconnected inlet reads
    // silence.
    silence_.assign(static_cast<size_t>(ring_.slot_frames), 0.0);
  }

  // A batch: its blocks rendered in order from the slot's samples into the slot's output, each
  // block's messages delivered before it, with the values stored after each.
  void batch(wire::reader& in, wire::writer& out) {
    wire::batch_request request;
    wire::decode(in, request);
    const uint32_t slot = request.slot;
    const int32_t frames = request.frames;
    const uint32_t messages = request.messages;
    if (!in.good() || ring_base_ == nullptr || slot >= uint32_t(ring_.slots) || frames < 1 ||
        frames > ring_.slot_frames ||
        messages > wire::kMaxRecord / wire::encoded_size(wire::batch_message{})) {
      fail("the module runner was sent a malformed batch");
    }
    double* inlet[kInlets];
    for (int i = 0; i < kInlets; ++i) {
      inlet[i] = signal_[i] ? area(slot, i) : silence_.data();
    }
    double* output = area(slot, wire::kRingOutput);
    uint32_t delivered = 0;
    wire::batch_message pending;
    int32_t pending_block = messages > 0 ? next_message(in, pending) : -1;
    // Each block's messages, then the blocks up to the next block with messages, in one run.
    for (int32_t start = 0, index = 0; start < frames;) {
      while (pending_block == index) {
        deliver(pending, out);
        pending_block = ++delivered < messages ? next_message(in, pending) : -1;
      }
      if (!in.good() || (pending_block >= 0 && pending_block < index)) {
        fail("the module runner was sent a malformed message");
      }
      const int32_t blocks = pending_block >= 0 ? pending_block - index : INT32_MAX;
      const int32_t n = static_cast<int32_t>(
          std::min<int64_t>(int64_t{blocks} * block_, int64_t{frames} - start));
      double* ins[kInlets] = {inlet[0] + start, inlet[1] + start, inlet[2] + start};
      double* outs[1] = {output + start};
      standin_render_blocks(instance_, ins, kInlets, outs, 1, n, block_);
      check_contract();
      start += n;
      index += (n + block_ - 1) / block_;
    }
    if (pending_block >= 0 || !in.complete()) {
      fail("the module runner was sent a malformed batch");
    }
  }

  void end() {
    if (instance_ != nullptr) {
      standin_free_instance(instance_);
    }
    instance_ = nullptr;
    check_contract();
  }

  bool created() const { return instance_ != nullptr; }

 private:
  // The next message of a batch, read whole; the index of the block it goes before.
  static int32_t next_message(wire::reader& in, wire::batch_message& m) {
    if (!wire::decode(in, m)) {
      fail("the module runner was sent a malformed message");
    }
    return static_cast<int32_t>(m.block);
  }

  void deliver(const wire::batch_message& m, wire::writer& out) {
    if (m.kind == wire::kAttribute) {
      name_.assign(m.name);  // the host takes a name that ends in a NUL
      standin_set_attribute(instance_, name_.c_str(), m.value);
    } else {
      standin_send_float(instance_, m.inlet, m.value);
    }
    check_contract();
    stored(out);
  }

  double* area(uint32_t slot, int which) const {
    return reinterpret_cast<double*>(ring_base_ +
                                     ring_.area_offset(static_cast<int32_t>(slot), which));
  }

  // What the object stores: Point 1 and Point 2 from its record, as it clamped them; hi and lo
  // through the host's attribute access.
  void stored(wire::writer& out) {
    const shaper_state& state = static_cast<const velmo_object*>(instance_)->state;
    stored_values now;
    now[stored_value::point1] = state.point1;
    now[stored_value::point2] = state.point2;
    standin_get_attribute(instance_, "hi", &now[stored_value::hi]);
    standin_get_attribute(instance_, "lo", &now[stored_value::lo]);
    wire::encode(out, now);
  }

  void* instance_ = nullptr;
  int32_t block_ = 0;
  bool signal_[kInlets] = {false, false, false};
  // What an unconnected inlet reads: a batch of silence.
  std::vector<double> silence_;
  wire::ring_layout ring_;
  unsigned char* ring_base_ = nullptr;
  std::string name_;  // an attribute's name, reused from message to message
};

}  // namespace

int main() {
  end_children_with_this_process();
  if (!take_protocol_channel()) {
    std::fputs("velmo-runner: cannot take its protocol off the standard streams\n", stderr);
    return 1;
  }
  // Reports are answered as failures rather than ending the process on the spot. Inputs may
  // hold NaN and infinities, on which the shape's own arithmetic raises invalid or overflow as
  // IEEE arithmetic does: the module runs with the exceptions masked, as a host's release build
  // does (the stand-in's tests are where trapping hosts are played).
  standin_collect_violations(1);
  standin_set_unmasked_exceptions(0);
  session s;
  std::string record, answer;  // reused, so a run of blocks allocates nothing
  while (next_request(record)) {
    wire::reader in(record);
    const uint8_t kind = in.u8();
    if (kind != wire::kOpen && !s.created()) {
      fail("the module runner was sent a request before the instance was made");
    }
    wire::writer out(answer, wire::kOk);
    switch (kind) {
      case wire::kOpen:
        if (s.created()) {
          fail("the module runner was sent a second open request");
        }
        s.open(in, out);
        break;
      case wire::kInfo:
        s.info(out);
        break;
      case wire::kPrepare:
        s.prepare(in);
        break;
      case wire::kBatch:
        s.batch(in, out);
        break;
      case wire::kEnd:
        s.end();
        send(out.framed());
        return 0;
      default:
        fail("the module runner was sent an unknown request");
    }
    send(out.framed());
  }
  // Standard input ended without an end request: velmo-render stopped the run.
  return 0;
}
