// An SVG plot of a rendering: the output against time in seconds, with the folded phase (inlet
// 0 as the shape sees it), Point 1 and Point 2 (signals as traces, stored values as dashed steps),
// hi and lo, the timed messages as markers with their text, and a legend; a window in seconds draws
// a part of a long rendering.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "shared/inlets.h"
#include "shared/stored_values.h"

// Collects the samples of frames [first, end) as a rendering runs, keeping at most two points
// (the lowest and the highest) per horizontal pixel, so that the plot of any length stays small.
class plot_trace {
 public:
  plot_trace(int64_t frames, int32_t columns) : plot_trace(0, frames, columns) {}
  plot_trace(int64_t first, int64_t end, int32_t columns);

  // Frames outside [first, end) are ignored.
  void add(int64_t frame, double value) {
    if (frame >= first_ && frame < end_) {
      take(columns_[column_of(frame)], value);
    }
  }
  // The frames [start, start + count) with the values value(k) for k from 0, in order (frames
  // outside [first, end) skipped): each column's extent is found once, not per frame.
  template <class Value>
  void add_run(int64_t start, int64_t count, Value value) {
    int64_t from = std::max(start, first_);
    const int64_t to = std::min(start + count, end_);
    while (from < to) {
      const size_t i = column_of(from);
      const int64_t next = std::min(to, first_frame_of(i + 1));
      column& c = columns_[i];
      for (int64_t f = from; f < next; ++f) {
        take(c, value(f - start));
      }
      from = next;
    }
  }

  struct column {
    double low, high;
    bool present;  // a finite value fell into this column
    bool broken;   // a NaN or infinite value fell into this column
  };
  const std::vector<column>& columns() const { return columns_; }
  int64_t first() const { return first_; }
  int64_t end() const { return end_; }

 private:
  // Frame f falls in column (f - first) * columns / (end - first), rounded down.
  size_t column_of(int64_t frame) const {
    const auto offset = static_cast<unsigned __int128>(frame - first_);
    return static_cast<size_t>(offset * columns_.size() /
                               static_cast<unsigned __int128>(end_ - first_));
  }
  // The first frame of column i: first + i * (end - first) / columns, rounded up.
  int64_t first_frame_of(size_t i) const {
    const auto n = static_cast<unsigned __int128>(columns_.size());
    return first_ + static_cast<int64_t>((static_cast<unsigned __int128>(i) *
                                              static_cast<unsigned __int128>(end_ - first_) +
                                          n - 1) /
                                         n);
  }
  static void take(column& c, double value) {
    if (!std::isfinite(value)) {
      c.broken = true;
    } else if (!c.present) {
      c = column{value, value, true, c.broken};
    } else {
      c.low = std::min(c.low, value);
      c.high = std::max(c.high, value);
    }
  }
  int64_t first_, end_;
  std::vector<column> columns_;
};

// What the plot shows, fixed before the rendering starts.
struct plot_setup {
  std::string title;
  int64_t frames = 0;   // the length of the rendering
  double rate = 48000;  // frames per second, for the time axis
  // Draw only the seconds from `window_from` to `window_to`, 0 <= from < to.
  bool windowed = false;
  double window_from = 0.0, window_to = 0.0;
  // Which inlets (0 phase, 1 Point 1, 2 Point 2) have a signal, drawn as a trace.
  bool signal[kInlets] = {false, false, false};
};

// Collects a plot while the run loop renders: per block the output and the inlets' signals,
// and whenever they are set the stored values and the timed messages. A run loop sets the
// creation values (set_stored at frame 0), then for each block: for each message delivered
// before it, add_marker(start, text) and set_stored(which, start, value in force); after
// rendering it, add_block(start, count, output, inputs). svg() draws the whole.
class plot_recorder {
 public:
  explicit plot_recorder(const plot_setup& setup);

  // One rendered block of `count` frames from `start`: the output, and the inlets' signals
  // (`inputs[i]` is read only for the inlets that plot_setup::signal names); the phase is drawn
  // folded into 0..1, as the shape folds it.
  void add_block(int64_t start, int32_t count, const double* output,
                 const double* const inputs[kInlets]);
  // A stored value in force from `frame` on. Point 1 and Point 2 are drawn from these only
  // while no signal drives them; set the creation values at frame 0.
  // The stored values a message can change between blocks are drawn as dashed lines that step.
  void set_stored(stored_value which, int64_t frame, double value);
  // A timed message delivered before the block that starts at `frame`, drawn with its text.
  void add_marker(int64_t frame, const std::string& text);

  std::string svg() const;
  // How to zoom in when the cycles are too dense to read (also drawn in the plot), or "".
  std::string hint() const;

 private:
  struct step {
    int64_t frame;
    double value;
  };
  struct marker {
    int64_t frame;
    std::string text;
  };
  plot_setup setup_;
  int64_t first_, end_;           // the frames drawn
  double from_frame_, to_frame_;  // the window's ends in frames, unrounded
  plot_trace output_;
  std::vector<plot_trace> inputs_;
  std::vector<step> stored_[kStoredCount];
  std::vector<marker> markers_;
  // The cycles of the folded phase within the frames drawn: its wraps from near 1 to near 0.
  int64_t cycles_ = 0;
  double last_phase_ = 0.0;
  bool any_phase_ = false;
};
