// The run loop: timed messages delivered in schedule, inputs filled, blocks rendered, and the
// output passed to its writer, the plot traces, the levels and the progress line.
#include "render_loop.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "commit.h"
#include "errors.h"
#include "files.h"
#include "standin.h"
#include "velmo.h"

message_schedule::message_schedule(const std::vector<timed_message>& messages, int32_t block) {
  for (const timed_message& m : messages)
    entries_.push_back({m.frame / block + (m.frame % block != 0 ? 1 : 0), &m});
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const entry& a, const entry& b) { return a.block < b.block; });
}

void message_schedule::deliver_through(int64_t index, int64_t frame, void* instance,
                                       plot_feed& feed) {
  for (; next_ < entries_.size() && entries_[next_].block <= index; ++next_) {
    const timed_message& m = *entries_[next_].message;
    if (m.attribute) {
      standin_set_attribute(instance, m.name.c_str(), m.value);
    } else {
      standin_send_float(instance, m.inlet, m.value);
    }
    feed.delivered(instance, frame, m.text);
  }
}

void plot_feed::created(void* instance) {
  if (plot_ != nullptr)
    steps(instance, 0, true);
}

void plot_feed::delivered(void* instance, int64_t frame, const std::string& text) {
  if (plot_ == nullptr)
    return;
  plot_->add_marker(frame, text);
  steps(instance, frame, false);
}

void plot_feed::steps(void* instance, int64_t frame, bool all) {
  const shaper_state& state = static_cast<const velmo_object*>(instance)->state;
  double now[4] = {state.point1, state.point2, 0.0, 0.0};
  standin_get_attribute(instance, "hi", &now[2]);
  standin_get_attribute(instance, "lo", &now[3]);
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

std::vector<const timed_message*> message_schedule::undelivered() const {
  std::vector<const timed_message*> left;
  for (size_t i = next_; i < entries_.size(); ++i)
    left.push_back(entries_[i].message);
  std::sort(left.begin(), left.end());  // the messages' own order, as they were given
  return left;
}

int render_blocks(void* instance, const std::unique_ptr<signal_input> (&inputs)[kInlets],
                  message_schedule& schedule, int64_t frames, int32_t block, double rate,
                  const block_sinks& sinks, const std::string& output_shown) {
  // Unconnected inlets get silent buffers, as the host gives them.
  std::vector<double> in_buffers[kInlets], out_buffer(static_cast<size_t>(block));
  for (auto& b : in_buffers)
    b.assign(static_cast<size_t>(block), 0.0);
  double* ins[kInlets] = {in_buffers[0].data(), in_buffers[1].data(), in_buffers[2].data()};
  double* outs[1] = {out_buffer.data()};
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
    schedule.deliver_through(index++, start, instance, *sinks.feed);
    for (int i = 0; i < kInlets; ++i) {
      if (inputs[i] != nullptr && !inputs[i]->fill(ins[i], n, start, rate, error)) {
        if (stop_status() != 0)
          return stop_status();  // a read interrupted by the stop request
        throw run_error{error};
      }
    }
    standin_render(instance, ins, kInlets, outs, 1, n);
    sinks.levels->add(out_buffer.data(), n);
    const double* const connected[kInlets] = {
        inputs[0] ? ins[0] : nullptr, inputs[1] ? ins[1] : nullptr, inputs[2] ? ins[2] : nullptr};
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
      throw run_error{output_shown + ": cannot write: " + describe_errno()};
    }
  }
  return stop_status();
}
