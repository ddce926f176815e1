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

// The block pipeline. Batches of whole blocks go to the runner through the ring's slots, each
// sent while the runner renders the ones before it: as many as there are slots and as the
// pipes hold both ways (wire::kInFlightBytes each), so that neither side ever waits on a full
// pipe while the other waits on it. A batch whose messages take more than that goes alone.
// Each batch: its blocks and their messages placed, its inputs filled, sent; later its answer
// taken and its output written. Every step that meets a stop request returns false.
class block_pipeline {
 public:
  block_pipeline(module_runner& runner, sample_ring& ring,
                 const std::unique_ptr<signal_input> (&inputs)[kInlets], message_schedule& schedule,
                 int64_t frames, int32_t block, double rate, const block_sinks& sinks,
                 const std::string& output_shown)
      : runner_(runner),
        ring_(ring),
        inputs_(inputs),
        schedule_(schedule),
        frames_(frames),
        block_(block),
        rate_(rate),
        sinks_(sinks),
        output_shown_(output_shown),
        sent_(static_cast<size_t>(ring.layout().slots)),
        progress_(sinks.progress, frames, sinks.open_ended) {}

  // Renders up to the end, an input's end or a stop request.
  void run() {
    // `frames - start` never overflows, unlike `start + block`.
    for (int64_t start = 0; start < frames_ && stop_status() == 0 && send_batch_from(start);) {
    }
    while (in_flight_ > 0 && stop_status() == 0 && take_oldest()) {
    }
  }

 private:
  // Sends the batch that starts at `start` and moves `start` past it; false when no batch
  // follows (an input ended there, or a stop).
  bool send_batch_from(int64_t& start) {
    size_t request_bytes = 0;
    const int32_t frames = place_blocks(start, request_bytes);
    const size_t answer_bytes = module_runner::batch_answer_bytes(messages_.size());
    if (!make_room(request_bytes, answer_bytes)) {
      return false;
    }
    const auto slot = static_cast<int32_t>((first_ + in_flight_) % sent_.size());
    sent_batch& b = sent_[static_cast<size_t>(slot)];
    b.start = start;
    b.frames = frames;
    b.messages.swap(messages_);
    b.request_bytes = request_bytes;
    b.answer_bytes = answer_bytes;
    int64_t ends = frames_;
    if (!fill_inputs(slot, b, ends)) {
      return false;
    }
    // The messages of blocks past the end are never delivered.
    while (!b.messages.empty() && int64_t{b.messages.back().block} * block_ >= b.frames) {
      b.messages.pop_back();
    }
    if (b.frames == 0) {
      return false;
    }
    runner_.send_batch(slot, b.frames, b.messages);
    ++in_flight_;
    requests_in_flight_ += request_bytes;
    answers_in_flight_ += answer_bytes;
    start += b.frames;
    return ends >= frames_;
  }

  // The blocks of the batch from `start`, whole blocks up to a slot's frames, ended early
  // before a block whose messages would take the request past the pipe's share; its messages
  // in messages_ and its request's bytes in `request_bytes`. Returns its frames.
  int32_t place_blocks(int64_t start, size_t& request_bytes) {
    const int32_t slot_frames = ring_.layout().slot_frames;
    messages_.clear();
    request_bytes = module_runner::batch_request_bytes(messages_);
    int32_t n = 0;
    for (int32_t k = 0; n < slot_frames && n < frames_ - start; ++k) {
      // The blocks before the next one with messages are taken at once.
      const int64_t quiet =
          std::min<int64_t>(schedule_.next_block() - index_, (slot_frames - n) / block_);
      if (quiet > 0) {
        const int64_t taken = std::min<int64_t>(quiet * block_, frames_ - start - n);
        const int64_t blocks = (taken + block_ - 1) / block_;
        n += static_cast<int32_t>(taken);
        index_ += blocks;
        k += static_cast<int32_t>(blocks) - 1;
        continue;
      }
      schedule_.peek(index_, due_);
      size_t more = 0;
      for (const timed_message* m : due_) {
        more += module_runner::batch_message_bytes(*m);
      }
      if (n > 0 && request_bytes + more > wire::kInFlightBytes) {
        break;
      }
      schedule_.take(index_++);
      for (const timed_message* m : due_) {
        messages_.push_back({k, m});
      }
      request_bytes += more;
      n += static_cast<int32_t>(std::min<int64_t>(block_, frames_ - start - n));
    }
    return n;
  }

  // Takes the oldest batches' answers until a slot is free and a batch of these sizes fits in
  // what the pipes may hold.
  bool make_room(size_t request_bytes, size_t answer_bytes) {
    while (in_flight_ > 0 && (in_flight_ == sent_.size() ||
                              requests_in_flight_ + request_bytes > wire::kInFlightBytes ||
                              answers_in_flight_ + answer_bytes > wire::kInFlightBytes)) {
      if (!take_oldest()) {
        return false;
      }
    }
    return true;
  }

  // The batch's inputs in its slot. Inputs read to their end are filled first: where one ends,
  // the batch and the rendering end (the last block cut there, the batch's frames cut to it and
  // `ends` set), and the other inputs are asked for no frame beyond.
  bool fill_inputs(int32_t slot, sent_batch& b, int64_t& ends) {
    for (const bool to_end : {true, false}) {
      for (int i = 0; i < kInlets; ++i) {
        if (inputs_[i] == nullptr || inputs_[i]->reads_to_end() != to_end || ends <= b.start) {
          continue;
        }
        if (!inputs_[i]->fill(ring_.area(slot, i), b.frames, b.start, rate_, error_)) {
          if (stop_status() != 0) {
            return false;  // a read interrupted by the stop request
          }
          throw run_error{error_};
        }
        if (inputs_[i]->ended_at()) {
          ends = std::min(ends, *inputs_[i]->ended_at());
        }
      }
      b.frames = static_cast<int32_t>(std::clamp<int64_t>(ends - b.start, 0, b.frames));
    }
    return true;
  }

  // The oldest batch sent: its answer taken and its output written.
  bool take_oldest() {
    const sent_batch& b = sent_[first_];
    const auto slot = static_cast<int32_t>(first_);
    first_ = (first_ + 1) % sent_.size();
    --in_flight_;
    requests_in_flight_ -= b.request_bytes;
    answers_in_flight_ -= b.answer_bytes;
    take_answer(b);
    return write_output(b, slot);
  }

  // The values stored after each of the batch's messages, each message a marker where its
  // block starts.
  void take_answer(const sent_batch& b) {
    runner_.receive_batch(b.messages.size(), stored_);
    for (size_t m = 0; m < b.messages.size(); ++m) {
      sinks_.feed->delivered(b.start + int64_t(b.messages[m].block) * block_,
                             b.messages[m].message->text, stored_[m]);
    }
  }

  // The batch's output, with its inlets' samples beside it, passed to the levels, the plot,
  // the progress line and the output's writer.
  bool write_output(const sent_batch& b, int32_t slot) {
    const int32_t n = b.frames;
    const double* output = ring_.area(slot, wire::kRingOutput);
    const double* const connected[kInlets] = {inputs_[0] ? ring_.area(slot, 0) : nullptr,
                                              inputs_[1] ? ring_.area(slot, 1) : nullptr,
                                              inputs_[2] ? ring_.area(slot, 2) : nullptr};
    sinks_.levels->add(output, n);
    if (sinks_.feed->plot() != nullptr) {
      sinks_.feed->plot()->add_block(b.start, n, output, connected);
    }
    progress_.done(b.start + n);
    if (sinks_.writer != nullptr && !sinks_.writer->write(output, connected, n)) {
      if (stop_status() != 0) {
        return false;
      }
      if (errno == EPIPE) {
        throw closed_pipe{};
      }
      throw run_error{cannot_write(output_shown_)};
    }
    return true;
  }

  module_runner& runner_;
  sample_ring& ring_;
  const std::unique_ptr<signal_input> (&inputs_)[kInlets];
  message_schedule& schedule_;
  const int64_t frames_;
  const int32_t block_;
  const double rate_;
  const block_sinks& sinks_;
  const std::string& output_shown_;
  // The batches in the ring's slots: in_flight_ of them from first_ on await their answers.
  std::vector<sent_batch> sent_;
  size_t first_ = 0, in_flight_ = 0;
  size_t requests_in_flight_ = 0, answers_in_flight_ = 0;
  int64_t index_ = 0;  // the index of the next block to place
  progress_line progress_;
  // Reused from batch to batch.
  std::vector<stored_values> stored_;
  std::vector<module_runner::batch_message> messages_;
  std::vector<const timed_message*> due_;
  std::string error_;
};

}  // namespace

int render_blocks(module_runner& runner, sample_ring& ring,
                  const std::unique_ptr<signal_input> (&inputs)[kInlets],
                  message_schedule& schedule, int64_t frames, int32_t block, double rate,
                  const block_sinks& sinks, const std::string& output_shown) {
  block_pipeline pipeline(runner, ring, inputs, schedule, frames, block, rate, sinks, output_shown);
  pipeline.run();
  return stop_status();
}
