// Settling the rate and the length before anything is written.
#include "plan.h"

#include <cmath>
#include <limits>

#include "errors.h"
#include "files.h"
#include "numbers.h"

namespace {

constexpr double kDefaultRate = 48000.0;
constexpr double kTwoTo63 = 9223372036854775808.0;

std::string hz(double rate) {
  return shortest(rate) + " Hz";
}

std::string input_name(int inlet, const request& r) {
  return std::string(kInletOptions[inlet]) + " " + as_typed(r.in[inlet].text);
}

}  // namespace

render_plan plan_render(const request& r, const std::unique_ptr<signal_input> (&inputs)[kInlets]) {
  render_plan plan;

  // The rate: --rate, else the WAV inputs' common rate, else the default. Every WAV input must
  // state the rate the rendering runs at.
  int rate_from = -1;  // the inlet whose file gave the rate
  for (int i = 0; i < kInlets; ++i) {
    if (inputs[i] == nullptr || !inputs[i]->rate())
      continue;
    const double file_rate = static_cast<double>(*inputs[i]->rate());
    if (file_rate <= 0.0)
      throw usage_error{input_name(i, r) + ": states a rate of 0 Hz"};
    if (r.rate && *r.rate != file_rate) {
      throw usage_error{r.shown("--rate") + " differs from " + input_name(i, r) + " at " +
                        hz(file_rate)};
    }
    if (rate_from >= 0 && static_cast<double>(*inputs[rate_from]->rate()) != file_rate) {
      throw usage_error{input_name(rate_from, r) + " at " +
                        hz(static_cast<double>(*inputs[rate_from]->rate())) + " and " +
                        input_name(i, r) + " at " + hz(file_rate) + ": inputs at different rates"};
    }
    if (rate_from < 0)
      rate_from = i;
  }
  plan.rate = r.rate           ? *r.rate
              : rate_from >= 0 ? static_cast<double>(*inputs[rate_from]->rate())
                               : kDefaultRate;
  const std::string rate_name =
      r.rate           ? r.shown("--rate")
      : rate_from >= 0 ? "the rate of " + input_name(rate_from, r) + ", " + hz(plan.rate)
                       : "the default rate " + hz(plan.rate);

  // A WAV header states the rate as a whole number, and its byte rate in 32 bits too.
  if (!r.output.empty() && !r.info && is_wav(r.format)) {
    const uint32_t top = max_wav_rate(r.format);
    if (plan.rate != std::floor(plan.rate) || plan.rate < 1.0 ||
        plan.rate > static_cast<double>(top)) {
      throw usage_error{
          rate_name + ": a WAV file with " + std::to_string(frame_bytes(r.format) * 8) +
          "-bit samples states a whole number of Hz from 1 to " + std::to_string(top)};
    }
  }

  // The length: --frames, --seconds at the rate, else the longest input file, else a second.
  if (r.frames) {
    plan.frames = *r.frames;
  } else if (r.seconds) {
    const double product = *r.seconds * plan.rate;
    if (!(product < kTwoTo63)) {
      throw usage_error{r.shown("--seconds") + ": at " + hz(plan.rate) +
                        " that is more frames than 64 bits count"};
    }
    plan.frames = std::llround(product);
  } else {
    int64_t longest = -1;
    for (int i = 0; i < kInlets; ++i) {
      if (inputs[i] == nullptr || !inputs[i]->is_file())
        continue;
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
    if (plan.open_ended) {
      plan.frames =
          !r.output.empty() && !r.info ? max_frames(r.format) : std::numeric_limits<int64_t>::max();
    } else if (longest >= 0) {
      plan.frames = longest;
    } else {
      if (!(plan.rate < kTwoTo63)) {
        throw usage_error{rate_name +
                          ": one second, the default length, is more frames than 64 bits "
                          "count; give --frames"};
      }
      plan.frames = std::llround(plan.rate);
    }
  }
  for (int i = 0; i < kInlets; ++i) {
    if (plan.open_ended || inputs[i] == nullptr || !inputs[i]->frames())
      continue;
    if (*inputs[i]->frames() < plan.frames) {
      throw usage_error{input_name(i, r) + ": has " + std::to_string(*inputs[i]->frames()) +
                        " samples, fewer than the " + std::to_string(plan.frames) +
                        " frames to render"};
    }
  }

  // What the output can hold.
  if (!r.output.empty() && !r.info && !plan.open_ended) {
    const int64_t most = max_frames(r.format);
    if (plan.frames > most) {
      throw usage_error{"-o " + as_typed(r.output) + ": " + std::to_string(plan.frames) +
                        " frames are more than the format holds (at most " + std::to_string(most) +
                        ")" + (is_wav(r.format) ? "; use .f64 or fewer frames" : "")};
    }
  }
  // A plot window lies within the rendering, whose length in seconds is frames / rate.
  if (r.plot_windowed) {
    const double length = static_cast<double>(plan.frames) / plan.rate;
    if (r.window_to > length) {
      throw usage_error{r.shown("--plot-window") + ": ends after the rendering, " +
                        std::to_string(plan.frames) + " frames at " + hz(plan.rate) + " (" +
                        shortest(length) + " s)"};
    }
  }
  // Times in seconds name the first frame at or after them: the smallest f with f / rate >= t,
  // in the same division that gives the seconds column of a CSV output.
  plan.messages = r.messages;
  for (timed_message& m : plan.messages) {
    if (!m.seconds)
      continue;
    const double t = *m.seconds;
    double f = std::ceil(t * plan.rate);
    if (!(f < kTwoTo63)) {
      throw usage_error{m.text + ": at " + hz(plan.rate) +
                        " that time is more frames than 64 bits count"};
    }
    int64_t frame = static_cast<int64_t>(f);
    while (frame > 0 && static_cast<double>(frame - 1) / plan.rate >= t)
      --frame;
    while (static_cast<double>(frame) / plan.rate < t)
      ++frame;
    m.frame = frame;
  }
  if (!plan.open_ended) {
    const std::string late = late_message(plan, r.block);
    if (!late.empty())
      throw usage_error{late};
  }
  return plan;
}

std::string late_message(const render_plan& plan, int32_t block) {
  // A message is delivered before the first block that starts at or after its frame (one at
  // frame 0 at creation); past the last block's start it would never take effect.
  const int64_t last_start = plan.frames > 0 ? (plan.frames - 1) / block * block : 0;
  for (const timed_message& m : plan.messages) {
    if (m.frame <= last_start)
      continue;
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
