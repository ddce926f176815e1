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

int render_blocks(module_runner& runner, const std::unique_ptr<signal_input> (&inputs)[kInlets],
                  message_schedule& schedule, int64_t frames, int32_t block, double rate,
                  const block_sinks& sinks, const std::string& output_shown) {
  // Unconnected inlets get silent buffers, as the host gives them.
  std::vector<double> in_buffers[kInlets], out_buffer(static_cast<size_t>(block));
  for (auto& b : in_buffers)
    b.assign(static_cast<size_t>(block), 0.0);
  double* ins[kInlets] = {in_buffers[0].data(), in_buffers[1].data(), in_buffers[2].data()};
  const double* const connected[kInlets] = {inputs[0] ? ins[0] : nullptr,
                                            inputs[1] ? ins[1] : nullptr,
                                            inputs[2] ? ins[2] : nullptr};
  std::vector<stored_values> stored;
  std::string error;
  int64_t index = 0;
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
  // `frames - start` never overflows, unlike `start + block`.
  for (int64_t start = 0; start < frames; start += std::min<int64_t>(block, frames - start)) {
    if (stop_status() != 0)
      return stop_status();
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(block, frames - start));
    const std::vector<const timed_message*> messages = schedule.due(index++);
    for (int i = 0; i < kInlets; ++i) {
      if (inputs[i] != nullptr && !inputs[i]->fill(ins[i], n, start, rate, error)) {
        if (stop_status() != 0)
          return stop_status();  // a read interrupted by the stop request
        throw run_error{error};
      }
    }
    runner.render(n, messages, connected, out_buffer.data(), stored);
    for (size_t m = 0; m < messages.size(); ++m)
      sinks.feed->delivered(start, messages[m]->text, stored[m]);
    sinks.levels->add(out_buffer.data(), n);
    if (sinks.feed->plot() != nullptr)
      sinks.feed->plot()->add_block(start, n, out_buffer.data(), connected);
    if (sinks.progress != nullptr) {
      const auto now = std::chrono::steady_clock::now();
      if (now - began >= std::chrono::seconds(1) && now - shown >= std::chrono::milliseconds(250)) {
        shown = now;
        line.showing = true;
        std::fprintf(
            sinks.progress, "\rvelmo-render: %3d%% (%lld of %lld frames)",
            static_cast<int>(100.0 * static_cast<double>(start + n) / static_cast<double>(frames)),
            static_cast<long long>(start + n), static_cast<long long>(frames));
        std::fflush(sinks.progress);
      }
    }
    if (sinks.writer != nullptr && !sinks.writer->write(out_buffer.data(), connected, n)) {
      if (stop_status() != 0)
        return stop_status();
      if (errno == EPIPE)
        throw closed_pipe{};
      throw run_error{output_shown + ": cannot write: " + describe_errno()};
    }
  }
  return stop_status();
}
