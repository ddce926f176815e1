// The rate and the length of a rendering, settled from the request and the opened inputs in
// overflow-safe integer arithmetic, and checked against what the output format can hold.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "command_line/options.h"
#include "inputs/inputs.h"

struct render_plan {
  double rate = 48000.0;
  int64_t frames = 0;  // when open-ended, the most the output holds
  // No length given and an input whose length only its end tells: the rendering runs until
  // the first such input ends (at most `frames`).
  bool open_ended = false;
  std::vector<timed_message> messages;  // the request's, each with its frame
};

// Throws usage_error naming the options (and files) that disagree or overflow.
render_plan plan_render(const request& r, const std::unique_ptr<signal_input> (&inputs)[kInlets]);

// The first timed message that no block of the rendering would deliver (its frame is after the
// last block's start), named with the time asked for and the rendering's length; "" when none.
std::string late_message(const render_plan& plan, int32_t block);
