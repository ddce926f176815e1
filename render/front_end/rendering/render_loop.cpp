// The run loop: timed messages delivered in schedule, inputs filled, blocks rendered, and the
// output passed to its writer, the plot traces, the levels and the progress line.
#include "rendering/render_loop.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

#include "errors.h"
#include "files.h"
#include "outputs/commit.h"

message_schedule::message_schedule(const std::vector<timed_message>& messages, int32_t block) {
  for (const timed_message& m : messages) {
    entries_.push_back({m.frame / block + (m.frame % block != 0 ? 1 : 0), &m});
  }
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const entry& a, const entry& b) { return a.block < b.block; });
}

void message_schedule::peek(int64_t index, std::vector<const timed_message*>& due) const {
  due.clear();
  for (size_t at = next_; at < entries_.size() && entries_[at].block <= index; ++at) {
    due.push_back(entries_[at].message);
  }
}

int64_t message_schedule::next_block() const {
  return next_ < entries_.size() ? entries_[next_].block : std::numeric_limits<int64_t>::max();
}

void message_schedule::take(int64_t index) {
  while (next_ < entries_.size() && entries_[next_].block <= index) {
    ++next_;
  }
}

void plot_feed::created(const stored_values& now) {
  if (plot_ != nullptr) {
    steps(0, true, now);
  }
}

void plot_feed::delivered(int64_t frame, const std::string& text, const stored_values& now) {
  if (plot_ == nullptr) {
    return;
  }
  plot_->add_marker(frame, text);
  steps(frame, false, now);
}

void plot_feed::steps(int64_t frame, bool all, const stored_values& now) {
  for (const stored_value v : kStoredValues) {
    // Compared by bits, so a NaN that stays NaN is no step and -0.0 after 0.0 is one.
    const double value = now[v];
    if (all || std::memcmp(&value, &last_[v], sizeof(double)) != 0) {
      plot_->set_stored(v, frame, value);
      last_[v] = value;
    }
  }
}

namespace {

// A batch sent to the runner whose output has not come back yet: its slot of the ring holds the
// inlets' samples of its frames, which the plot and a CSV output show beside the output.
struct sent_batch {
  int64_t start = 0;
  int32_t frames = 0;
  size_t request_bytes = 0, answer_bytes = 0;
  std::vector<module_runner::batch_message> messages;
};

// The progress line: shown once a run has taken a second, changed at most four times a second,
// and cleared however the loop ends.
class progress_line {
 public:
  // `open_ended`: the length is known only at an input's end, so only the frames are shown.
  progress_line(std::FILE* terminal, int64_t frames, bool open_ended)
      : terminal_(terminal),
        frames_(frames),
        open_ended_(open_ended),
        began_(std::chrono::steady_clock::now()),
        shown_(began_) {}
  ~progress_line() {
    if (showing_) {
      std::fprintf(terminal_, "\r%60s\r", "");
      std::fflush(terminal_);
    }
  }
  progress_line(const progress_line&) = delete;
  progress_line& operator=(const progress_line&) = delete;
  void done(int64_t frames) {
    if (terminal_ == nullptr) {
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - began_ < std::chrono::seconds(1) || now - shown_ < std::chrono::milliseconds(250)) {
      return;
    }
    shown_ = now;
    showing_ = true;
    if (open_ended_) {
      std::fprintf(terminal_, "\rvelmo-render: %lld frames", static_cast<long long>(frames));
    } else {
      std::fprintf(
          terminal_, "\rvelmo-render: %3d%% (%lld of %lld frames)",
          static_cast<int>(100.0 * static_cast<double>(frames) / static_cast<double>(frames_)),
          static_cast<long long>(frames), static_cast<long long>(frames_));
    }
    std::fflush(terminal_);
  }

 private:
  std::FILE* terminal_;
  int64_t frames_;
  bool open_ended_;
  std::chrono::steady_clock::time_point began_, shown_;
  bool showing_ = false;
};

}  // namespace

int render_blocks(module_runner& runner, sample_ring& ring,
                  const std::unique_ptr<signal_input> (&inputs)[kInlets],
                  message_schedule& schedule, int64_t frames, int32_t block, double rate,
                  const block_sinks& sinks, const std::string& output_shown) {
  // Batches of whole blocks go to the runner through the ring's slots, each sent while the
  // runner renders the ones before it: as many as there are slots and as the pipes hold both
  // ways (wire::kInFlightBytes each), so that neither side ever waits on a full pipe while the
  // other waits on it. A batch whose messages take more than that goes alone.
  const wire::ring_layout& layout = ring.layout();
  const auto slots = static_cast<size_t>(layout.slots);
  std::vector<sent_batch> sent(slots);
  size_t requests_in_flight = 0, answers_in_flight = 0;
  std::vector<stored_values> stored;
  std::vector<module_runner::batch_message> messages;
  std::vector<const timed_message*> due;
  std::string error;
  int64_t index = 0;
  size_t first = 0, in_flight = 0;
  progress_line line(sinks.progress, frames, sinks.open_ended);
  // Takes the output of the oldest batch sent and passes it on.
  auto complete = [&]() {
    sent_batch& b = sent[first];
    const auto slot = static_cast<int32_t>(first);
    first = (first + 1) % slots;
    --in_flight;
    requests_in_flight -= b.request_bytes;
    answers_in_flight -= b.answer_bytes;
    runner.receive_batch(b.messages.size(), stored);
    for (size_t m = 0; m < b.messages.size(); ++m) {
      sinks.feed->delivered(b.start + int64_t(b.messages[m].block) * block,
                            b.messages[m].message->text, stored[m]);
    }
    const int32_t n = b.frames;
    const double* output = ring.area(slot, wire::kRingOutput);
    const double* const connected[kInlets] = {inputs[0] ? ring.area(slot, 0) : nullptr,
                                              inputs[1] ? ring.area(slot, 1) : nullptr,
                                              inputs[2] ? ring.area(slot, 2) : nullptr};
    sinks.levels->add(output, n);
    if (sinks.feed->plot() != nullptr) {
      sinks.feed->plot()->add_block(b.start, n, output, connected);
    }
    line.done(b.start + n);
    if (sinks.writer != nullptr && !sinks.writer->write(output, connected, n)) {
      if (stop_status() != 0) {
        return false;
      }
      if (errno == EPIPE) {
        throw closed_pipe{};
      }
      throw run_error{cannot_write(output_shown)};
    }
    return true;
  };
  // `frames - start` never overflows, unlike `start + block`.
  for (int64_t start = 0; start < frames;) {
    if (stop_status() != 0) {
      return stop_status();
    }
    // The batch: whole blocks up to a slot's frames, ended early before a block whose messages
    // would take the request past the pipe's share.
    messages.clear();
    size_t request_bytes = module_runner::batch_request_bytes(messages);
    int32_t n = 0;
    for (int32_t k = 0; n < layout.slot_frames && n < frames - start; ++k) {
      // The blocks before the next one with messages are taken at once.
      const int64_t quiet =
          std::min<int64_t>(schedule.next_block() - index, (layout.slot_frames - n) / block);
      if (quiet > 0) {
        const int64_t taken = std::min<int64_t>(quiet * block, frames - start - n);
        const int64_t blocks = (taken + block - 1) / block;
        n += static_cast<int32_t>(taken);
        index += blocks;
        k += static_cast<int32_t>(blocks) - 1;
        continue;
      }
      schedule.peek(index, due);
      size_t more = 0;
      for (const timed_message* m : due) {
        more += module_runner::batch_message_bytes(*m);
      }
      if (n > 0 && request_bytes + more > wire::kInFlightBytes) {
        break;
      }
      schedule.take(index++);
      for (const timed_message* m : due) {
        messages.push_back({k, m});
      }
      request_bytes += more;
      n += static_cast<int32_t>(std::min<int64_t>(block, frames - start - n));
    }
    const size_t answer_bytes = module_runner::batch_answer_bytes(messages.size());
    while (in_flight > 0 &&
           (in_flight == slots || requests_in_flight + request_bytes > wire::kInFlightBytes ||
            answers_in_flight + answer_bytes > wire::kInFlightBytes)) {
      if (!complete()) {
        return stop_status();
      }
    }
    const auto slot = static_cast<int32_t>((first + in_flight) % slots);
    sent_batch& b = sent[static_cast<size_t>(slot)];
    b.start = start;
    b.frames = n;
    b.messages.swap(messages);
    b.request_bytes = request_bytes;
    b.answer_bytes = answer_bytes;
    // Inputs read to their end are filled first: where one ends, the batch and the rendering
    // end (the last block cut there), and the other inputs are asked for no frame beyond.
    int64_t ends = frames;
    for (const bool to_end : {true, false}) {
      for (int i = 0; i < kInlets; ++i) {
        if (inputs[i] == nullptr || inputs[i]->reads_to_end() != to_end || ends <= start) {
          continue;
        }
        if (!inputs[i]->fill(ring.area(slot, i), b.frames, start, rate, error)) {
          if (stop_status() != 0) {
            return stop_status();  // a read interrupted by the stop request
          }
          throw run_error{error};
        }
        if (inputs[i]->ended_at()) {
          ends = std::min(ends, *inputs[i]->ended_at());
        }
      }
      b.frames = static_cast<int32_t>(std::clamp<int64_t>(ends - start, 0, b.frames));
    }
    // The messages of blocks past the end are never delivered.
    while (!b.messages.empty() && int64_t{b.messages.back().block} * block >= b.frames) {
      b.messages.pop_back();
    }
    if (b.frames == 0) {
      break;
    }
    runner.send_batch(slot, b.frames, b.messages);
    ++in_flight;
    requests_in_flight += request_bytes;
    answers_in_flight += answer_bytes;
    start += b.frames;
    if (ends < frames) {
      break;
    }
  }
  while (in_flight > 0) {
    if (stop_status() != 0 || !complete()) {
      return stop_status();
    }
  }
  return stop_status();
}
