// Settling the rate and the length before anything is written.
#include "rendering/plan.h"

#include <cmath>
#include <limits>

#include "command_line/numbers.h"
#include "errors.h"
#include "files.h"

namespace {

constexpr double kDefaultRate = 48000.0;
constexpr double kTwoTo63 = 9223372036854775808.0;

std::string hz(double rate) {
  return shortest(rate) + " Hz";
}

std::string input_name(int inlet, const request& r) {
  return std::string(kInletOptions[inlet]) + " " + as_typed(r.in[inlet].text);
}

// The rate the rendering runs at and how a message names it.
struct settled_rate {
  double rate;
  std::string name;  // "--rate 44100", "the rate of --in1 a.wav, 44100 Hz" or the default's
};

// --rate, else the WAV inputs' common rate, else the default. Every WAV input must state the
// rate the rendering runs at.
settled_rate settle_rate(const request& r, const std::unique_ptr<signal_input> (&inputs)[kInlets]) {
  int rate_from = -1;  // the inlet whose file gave the rate
  for (int i = 0; i < kInlets; ++i) {
    if (inputs[i] == nullptr || !inputs[i]->rate()) {
      continue;
    }
    const double file_rate = static_cast<double>(*inputs[i]->rate());
    if (file_rate <= 0.0) {
      throw usage_error{input_name(i, r) + ": states a rate of 0 Hz"};
    }
    if (r.rate && *r.rate != file_rate) {
      throw usage_error{r.shown("--rate") + " differs from " + input_name(i, r) + " at " +
                        hz(file_rate)};
    }
    if (rate_from >= 0 && static_cast<double>(*inputs[rate_from]->rate()) != file_rate) {
      throw usage_error{input_name(rate_from, r) + " at " +
                        hz(static_cast<double>(*inputs[rate_from]->rate())) + " and " +
                        input_name(i, r) + " at " + hz(file_rate) + ": inputs at different rates"};
    }
    if (rate_from < 0) {
      rate_from = i;
    }
  }
  if (r.rate) {
    return {*r.rate, r.shown("--rate")};
  }
  if (rate_from >= 0) {
    const double rate = static_cast<double>(*inputs[rate_from]->rate());
    return {rate, "the rate of " + input_name(rate_from, r) + ", " + hz(rate)};
  }
  return {kDefaultRate, "the default rate " + hz(kDefaultRate)};
}

// A container that states the rate states a whole number, up to a limit its encoding sets.
void check_rate_capacity(const request& r, const settled_rate& rate) {
  const container& c = container_of(r.format);
  if (r.output.empty() || r.info || c.max_rate == nullptr) {
    return;
  }
  const sample_encoding& e = encoding_of(r.format);
  const uint32_t top = c.max_rate(e);
  if (rate.rate != std::floor(rate.rate) || rate.rate < 1.0 ||
      rate.rate > static_cast<double>(top)) {
    throw usage_error{rate.name + ": " + c.a_name + " file with " + std::to_string(e.bytes * 8) +
                      "-bit samples states a whole number of Hz from 1 to " + std::to_string(top)};
  }
}

// The length of the input files when none is given: the longest file's, or -1 for none. An
// input whose length only its end tells makes the plan open-ended and is read to its end.
int64_t longest_input(const request& r, const std::unique_ptr<signal_input> (&inputs)[kInlets],
                      render_plan& plan) {
  int64_t longest = -1;
  for (int i = 0; i < kInlets; ++i) {
    if (inputs[i] == nullptr || !inputs[i]->is_file()) {
      continue;
    }
    if (inputs[i]->open_ended() && inputs[i]->is_device()) {
      throw usage_error{input_name(i, r) +
                        ": its length is not known before it is read, and a device need never "
                        "end; give --frames or --seconds"};
    }
    if (inputs[i]->open_ended()) {
      if (!r.plot.empty()) {
        throw usage_error{r.shown("--plot") + ": the plot's time axis needs the length, which " +
                          input_name(i, r) +
                          " tells only at its end (a pipe); give --frames or "
                          "--seconds"};
      }
      plan.open_ended = true;
      inputs[i]->read_to_end();
      continue;
    }
    longest = std::max(longest, *inputs[i]->frames());
  }
  return longest;
}

// --frames, --seconds at the rate, else the longest input file, else a second; open-ended, the
// most the output holds.
void settle_length(const request& r, const std::unique_ptr<signal_input> (&inputs)[kInlets],
                   const settled_rate& rate, render_plan& plan) {
  if (r.frames) {
    plan.frames = *r.frames;
    return;
  }
  if (r.seconds) {
    const double product = *r.seconds * rate.rate;
    if (!(product < kTwoTo63)) {
      throw usage_error{r.shown("--seconds") + ": at " + hz(rate.rate) +
                        " that is more frames than 64 bits count"};
    }
    plan.frames = std::llround(product);
    return;
  }
  const int64_t longest = longest_input(r, inputs, plan);
  if (plan.open_ended) {
    plan.frames =
        !r.output.empty() && !r.info ? max_frames(r.format) : std::numeric_limits<int64_t>::max();
  } else if (longest >= 0) {
    plan.frames = longest;
  } else {
    if (!(rate.rate < kTwoTo63)) {
      throw usage_error{rate.name +
                        ": one second, the default length, is more frames than 64 bits "
                        "count; give --frames"};
    }
    plan.frames = std::llround(rate.rate);
  }
}

// Every input file of a known length holds the frames to render.
void check_inputs_cover(const request& r, const std::unique_ptr<signal_input> (&inputs)[kInlets],
                        const render_plan& plan) {
  for (int i = 0; i < kInlets; ++i) {
    if (plan.open_ended || inputs[i] == nullptr || !inputs[i]->frames()) {
      continue;
    }
    if (*inputs[i]->frames() < plan.frames) {
      throw usage_error{input_name(i, r) + ": has " + std::to_string(*inputs[i]->frames()) +
                        " samples, fewer than the " + std::to_string(plan.frames) +
                        " frames to render"};
    }
  }
}

// The output's format holds the frames to render.
void check_length_capacity(const request& r, const render_plan& plan) {
  if (r.output.empty() || r.info || plan.open_ended) {
    return;
  }
  const int64_t most = max_frames(r.format);
  if (plan.frames > most) {
    const std::string roomier = roomier_formats(r.format, ", ");
    throw usage_error{"-o " + as_typed(r.output) + ": " + std::to_string(plan.frames) +
                      " frames are more than the format holds (at most " + std::to_string(most) +
                      ")" + (roomier.empty() ? "" : "; use " + roomier + " or fewer frames")};
  }
}

// A plot window lies within the rendering, whose length in seconds is frames / rate.
void check_plot_window(const request& r, const render_plan& plan) {
  if (!r.plot_windowed) {
    return;
  }
  const double length = static_cast<double>(plan.frames) / plan.rate;
  if (r.window_to > length) {
    throw usage_error{r.shown("--plot-window") + ": ends after the rendering, " +
                      std::to_string(plan.frames) + " frames at " + hz(plan.rate) + " (" +
                      shortest(length) + " s)"};
  }
}

// The first frame at or after `t` seconds: the smallest f with f / rate >= t, in the same
// division that gives the seconds column of a CSV output.
int64_t frame_at_or_after(const timed_message& m, double rate) {
  const double t = *m.seconds;
  double f = std::ceil(t * rate);
  if (!(f < kTwoTo63)) {
    throw usage_error{m.text + ": at " + hz(rate) + " that time is more frames than 64 bits count"};
  }
  int64_t frame = static_cast<int64_t>(f);
  while (frame > 0 && static_cast<double>(frame - 1) / rate >= t) {
    --frame;
  }
  while (static_cast<double>(frame) / rate < t) {
    ++frame;
  }
  return frame;
}

// The request's messages, each timed in seconds given its frame at the rate.
std::vector<timed_message> placed_messages(const request& r, double rate) {
  std::vector<timed_message> messages = r.messages;
  for (timed_message& m : messages) {
    if (m.seconds) {
      m.frame = frame_at_or_after(m, rate);
    }
  }
  return messages;
}

}  // namespace

render_plan plan_render(const request& r, const std::unique_ptr<signal_input> (&inputs)[kInlets]) {
  render_plan plan;
  const settled_rate rate = settle_rate(r, inputs);
  plan.rate = rate.rate;
  check_rate_capacity(r, rate);
  settle_length(r, inputs, rate, plan);
  check_inputs_cover(r, inputs, plan);
  check_length_capacity(r, plan);
  check_plot_window(r, plan);
  plan.messages = placed_messages(r, plan.rate);
  if (!plan.open_ended) {
    const std::string late = late_message(plan, r.block);
    if (!late.empty()) {
      throw usage_error{late};
    }
  }
  return plan;
}

std::string late_message(const render_plan& plan, int32_t block) {
  // A message is delivered before the first block that starts at or after its frame (one at
  // frame 0 at creation); past the last block's start it would never take effect.
  const int64_t last_start = plan.frames > 0 ? (plan.frames - 1) / block * block : 0;
  for (const timed_message& m : plan.messages) {
    if (m.frame <= last_start) {
      continue;
    }
    const std::string asked = m.seconds ? shortest(*m.seconds) + " s is frame " +
                                              std::to_string(m.frame) + " at " + hz(plan.rate)
                                        : "frame " + std::to_string(m.frame);
    const std::string length = std::to_string(plan.frames) + " frames (" +
                               shortest(static_cast<double>(plan.frames) / plan.rate) + " s at " +
                               hz(plan.rate) + ")";
    return {m.text + ": " + asked + ", but the rendering is " + length +
            (plan.frames > 0 ? " and its last block starts at frame " + std::to_string(last_start)
                             : ", with no block") +
            ": the message would never take effect"};
  }
  return "";
}
