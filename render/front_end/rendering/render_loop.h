// The run loop: timed messages delivered before their block, the inputs filled, the block
// rendered through the stand-in host, and the output passed on, block by block.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "command_line/options.h"
#include "inputs/inputs.h"
#include "outputs/outputs.h"
#include "outputs/summary.h"
#include "plot/plot.h"
#include "rendering/runner_client.h"

// What the plot is told besides the blocks: the values the instance stores (Point 1 and
// Point 2 as the object clamped them, hi and lo), as the runner reports them after creation
// and after each delivered message, and each message as a marker with a step for every stored
// value it changed. Without a plot it does nothing.
class plot_feed {
 public:
  explicit plot_feed(plot_recorder* plot) : plot_(plot) {}
  // The values stored after creation, in force from frame 0.
  void created(const stored_values& now);
  // A message delivered before the block that starts at `frame`, and the values stored then.
  void delivered(int64_t frame, const std::string& text, const stored_values& now);
  plot_recorder* plot() const { return plot_; }

 private:
  void steps(int64_t frame, bool all, const stored_values& now);
  plot_recorder* plot_;
  stored_values last_;  // the values last given
};

// The timed messages in the order of delivery: by the block that delivers each, and in the order
// given within a block. Delivery walks the list once, so a run costs O(messages + blocks).
class message_schedule {
 public:
  message_schedule(const std::vector<timed_message>& messages, int32_t block);
  // Every message due before block `index` that is not delivered yet, in the order of delivery;
  // take() marks them delivered.
  void peek(int64_t index, std::vector<const timed_message*>& due) const;
  void take(int64_t index);
  // The index of the first block before which a message is still to be delivered (the largest
  // index when none is).
  int64_t next_block() const;

 private:
  struct entry {
    int64_t block;  // the index of the first block that starts at or after the message's frame
    const timed_message* message;
  };
  std::vector<entry> entries_;
  size_t next_ = 0;
};

struct block_sinks {
  output_writer* writer = nullptr;  // null without -o
  plot_feed* feed = nullptr;        // never null; its plot is null without --plot
  level_meter* levels = nullptr;
  std::FILE* progress = nullptr;  // a terminal to show progress on, or null
  bool open_ended = false;        // the length is known only at an input's end
};

// Renders `frames` frames in blocks of `block`, in batches through `ring`; fewer when an input
// read to its end ends first (the last block is then cut at its end). Returns 0, or the stop
// status when a stop was requested between two batches. Throws run_error when an input or the
// output fails.
int render_blocks(module_runner& runner, sample_ring& ring,
                  const std::unique_ptr<signal_input> (&inputs)[kInlets],
                  message_schedule& schedule, int64_t frames, int32_t block, double rate,
                  const block_sinks& sinks, const std::string& output_shown);
