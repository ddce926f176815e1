// The rate and the length of a rendering, settled from the request and the opened inputs in
// overflow-safe integer arithmetic, and checked against what the output format can hold.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "inputs.h"
#include "options.h"

struct render_plan {
  double rate = 48000.0;
  int64_t frames = 0;
  std::vector<timed_message> messages;  // the request's, each with its frame
};

// Throws usage_error naming the options (and files) that disagree or overflow.
render_plan plan_render(const request& r, const std::unique_ptr<signal_input> (&inputs)[kInlets]);
