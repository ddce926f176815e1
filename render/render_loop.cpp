// The run loop: timed messages delivered in schedule, inputs filled, blocks rendered, and the
// output passed to its writer, the plot traces, the levels and the progress line.
#include "render_loop.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "commit.h"
#include "errors.h"
#include "files.h"

message_schedule::message_schedule(const std::vector<timed_message>& messages, int32_t block) {
  for (const timed_message& m : messages)
    entries_.push_back({m.frame / block + (m.frame % block != 0 ? 1 : 0), &m});
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const entry& a, const entry& b) { return a.block < b.block; });
}

std::vector<const timed_message*> message_schedule::due(int64_t index) {
  std::vector<const timed_message*> now;
  for (; next_ < entries_.size() && entries_[next_].block <= index; ++next_)
    now.push_back(entries_[next_].message);
  return now;
}

void plot_feed::created(const stored_values& now) {
  if (plot_ != nullptr)
    steps(0, true, now);
}

void plot_feed::delivered(int64_t frame, const std::string& text, const stored_values& now) {
  if (plot_ == nullptr)
    return;
  plot_->add_marker(frame, text);
  steps(frame, false, now);
}

void plot_feed::steps(int64_t frame, bool all, const stored_values& now) {
  const plot_stored which[4] = {plot_stored::point1, plot_stored::point2, plot_stored::hi,
                                plot_stored::lo};
  for (int i = 0; i < 4; ++i) {
    // Compared by bits, so a NaN that stays NaN is no step and -0.0 after 0.0 is one.
    if (all || std::memcmp(&now[i], &last_[i], sizeof(double)) != 0) {
      plot_->set_stored(which[i], frame, now[i]);
      last_[i] = now[i];
    }
  }
}

namespace {

// A block sent to the runner whose output has not come back yet, with the inlets' samples of
// its frames, which the plot and a CSV output show beside the output.
struct sent_block {
  int64_t start = 0;
  int32_t frames = 0;
  size_t request_bytes = 0, answer_bytes = 0;
  std::vector<const timed_message*> messages;
  std::vector<double> inlets[kInlets];
};

}  // namespace

int render_blocks(module_runner& runner, const std::unique_ptr<signal_input> (&inputs)[kInlets],
                  message_schedule& schedule, int64_t frames, int32_t block, double rate,
                  const block_sinks& sinks, const std::string& output_shown) {
  // Blocks are sent ahead of their answers, so that the round trip of one is not waited for
  // before the next is sent: as many as the pipes hold both ways (wire::kInFlightBytes each),
  // so that neither side ever waits on a full pipe while the other waits on it. A block larger
  // than that goes alone. Each slot is reused in turn; its inlet buffers are made on first use.
  const size_t window = static_cast<size_t>(
      std::clamp<int64_t>(wire::kInFlightBytes / (int64_t(block) * 8 + 64) + 1, 1, 256));
  std::vector<sent_block> slots(window);
  size_t requests_in_flight = 0, answers_in_flight = 0;
  std::vector<double> out_buffer(static_cast<size_t>(block));
  std::vector<stored_values> stored;
  std::string error;
  int64_t index = 0;
  size_t first = 0, in_flight = 0;
  // Progress appears once a run has taken a second, and changes at most four times a second; the
  // line is cleared however the loop ends.
  const auto began = std::chrono::steady_clock::now();
  auto shown = began;
  struct progress_line {
    std::FILE* terminal;
    bool showing = false;
    ~progress_line() {
      if (showing) {
        std::fprintf(terminal, "\r%60s\r", "");
        std::fflush(terminal);
      }
    }
  } line{sinks.progress};
  // Takes the output of the oldest block sent and passes it on.
  auto complete = [&]() {
    sent_block& b = slots[first];
    first = (first + 1) % window;
    --in_flight;
    requests_in_flight -= b.request_bytes;
    answers_in_flight -= b.answer_bytes;
    runner.receive_block(b.frames, b.messages.size(), out_buffer.data(), stored);
    for (size_t m = 0; m < b.messages.size(); ++m)
      sinks.feed->delivered(b.start, b.messages[m]->text, stored[m]);
    const int32_t n = b.frames;
    const double* const connected[kInlets] = {inputs[0] ? b.inlets[0].data() : nullptr,
                                              inputs[1] ? b.inlets[1].data() : nullptr,
                                              inputs[2] ? b.inlets[2].data() : nullptr};
    sinks.levels->add(out_buffer.data(), n);
    if (sinks.feed->plot() != nullptr)
      sinks.feed->plot()->add_block(b.start, n, out_buffer.data(), connected);
    if (sinks.progress != nullptr) {
      const auto now = std::chrono::steady_clock::now();
      if (now - began >= std::chrono::seconds(1) && now - shown >= std::chrono::milliseconds(250)) {
        shown = now;
        line.showing = true;
        if (sinks.open_ended) {
          std::fprintf(sinks.progress, "\rvelmo-render: %lld frames",
                       static_cast<long long>(b.start + n));
        } else {
          std::fprintf(sinks.progress, "\rvelmo-render: %3d%% (%lld of %lld frames)",
                       static_cast<int>(100.0 * static_cast<double>(b.start + n) /
                                        static_cast<double>(frames)),
                       static_cast<long long>(b.start + n), static_cast<long long>(frames));
        }
        std::fflush(sinks.progress);
      }
    }
    if (sinks.writer != nullptr && !sinks.writer->write(out_buffer.data(), connected, n)) {
      if (stop_status() != 0)
        return false;
      if (errno == EPIPE)
        throw closed_pipe{};
      throw run_error{cannot_write(output_shown)};
    }
    return true;
  };
  // `frames - start` never overflows, unlike `start + block`.
  for (int64_t start = 0; start < frames; start += std::min<int64_t>(block, frames - start)) {
    if (stop_status() != 0)
      return stop_status();
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(block, frames - start));
    std::vector<const timed_message*> messages = schedule.due(index++);
    const size_t request_bytes = runner.block_request_bytes(n, messages);
    const size_t answer_bytes = runner.block_answer_bytes(n, messages.size());
    while (in_flight > 0 &&
           (in_flight == window || requests_in_flight + request_bytes > wire::kInFlightBytes ||
            answers_in_flight + answer_bytes > wire::kInFlightBytes)) {
      if (!complete())
        return stop_status();
    }
    sent_block& b = slots[(first + in_flight) % window];
    b.start = start;
    b.frames = n;
    b.messages = std::move(messages);
    b.request_bytes = request_bytes;
    b.answer_bytes = answer_bytes;
    for (int i = 0; i < kInlets; ++i) {
      // Unconnected inlets get silent buffers, as the host gives them.
      if (inputs[i] != nullptr && b.inlets[i].empty())
        b.inlets[i].assign(static_cast<size_t>(block), 0.0);
    }
    // Inputs read to their end are filled first: where one ends, the block and the rendering
    // end, and the other inputs are asked for no frame beyond.
    int64_t ends = frames;
    for (const bool to_end : {true, false}) {
      for (int i = 0; i < kInlets; ++i) {
        if (inputs[i] == nullptr || inputs[i]->reads_to_end() != to_end || ends <= start)
          continue;
        if (!inputs[i]->fill(b.inlets[i].data(), b.frames, start, rate, error)) {
          if (stop_status() != 0)
            return stop_status();  // a read interrupted by the stop request
          throw run_error{error};
        }
        if (inputs[i]->ended_at())
          ends = std::min(ends, *inputs[i]->ended_at());
      }
      b.frames = static_cast<int32_t>(std::clamp<int64_t>(ends - start, 0, b.frames));
    }
    if (ends <= start)
      break;
    const double* const connected[kInlets] = {inputs[0] ? b.inlets[0].data() : nullptr,
                                              inputs[1] ? b.inlets[1].data() : nullptr,
                                              inputs[2] ? b.inlets[2].data() : nullptr};
    runner.send_block(b.frames, b.messages, connected);
    ++in_flight;
    requests_in_flight += request_bytes;
    answers_in_flight += answer_bytes;
    if (ends < frames)
      break;
  }
  while (in_flight > 0) {
    if (stop_status() != 0 || !complete())
      return stop_status();
  }
  return stop_status();
}
