// The velmo-render pipeline: the request, the inputs, the rate and length, the instance, the
// outputs' temporaries, the run loop, the plot, and the commit that publishes the outputs.
#include "velmo_render.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "commit.h"
#include "errors.h"
#include "files.h"
#include "options.h"
#include "plan.h"
#include "plot.h"
#include "render_loop.h"
#include "runner_client.h"
#include "summary.h"

namespace {

// A reader of standard output that went away: the run ends quietly with this status, as a
// command that the pipe's signal ended reports itself to a shell (128 + SIGPIPE).
constexpr int kClosedPipeStatus = 141;

bool is_terminal(std::FILE* f) {
  return isatty(fileno(f)) != 0;
}

std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words)
    s += (s.empty() ? "" : " ") + w;
  return s;
}

void print_warnings(const request& r, std::FILE* err) {
  for (const std::string& w : r.creation.warnings)
    std::fprintf(err, "velmo-render: warning: velmo~: %s\n", w.c_str());
}

[[noreturn]] void write_failed(const std::string& shown) {
  if (errno == EPIPE)
    throw closed_pipe{};
  throw run_error{shown + ": cannot write: " + describe_errno()};
}

// What the plot shows: the creation text and the inlets' sources in the title, the
// rendering's length and rate, the window asked for, and which inlets carry a signal.
plot_setup plot_setup_for(const request& r, const render_plan& plan,
                          const std::unique_ptr<signal_input> (&inputs)[kInlets]) {
  plot_setup setup;
  setup.title = "velmo~ " + joined(r.words) + "   (inlet 0: " + as_typed(r.in[0].text) +
                ", inlet 1: " + as_typed(r.in[1].text) + ", inlet 2: " + as_typed(r.in[2].text) +
                ")";
  setup.frames = plan.frames;
  setup.rate = plan.rate;
  setup.windowed = r.plot_windowed;
  setup.window_from = r.window_from;
  setup.window_to = r.window_to;
  for (int i = 0; i < kInlets; ++i)
    setup.signal[i] = inputs[i] != nullptr;
  return setup;
}

// The run's outputs: the output's and the plot's temporaries (or standard output), the writer,
// and what the summary gathers while the blocks render; the plot is gathered by `feed`. Every
// temporary exists before the first byte goes to standard output, which cannot be taken back.
class run_outputs {
 public:
  run_outputs(const request& r, const render_plan& plan,
              const std::unique_ptr<signal_input> (&inputs)[kInlets], plot_feed& feed,
              std::FILE* out, std::FILE* err)
      : r_(r),
        out_(out),
        output_shown_("-o " + as_typed(r.output)),
        plot_shown_("--plot " + as_typed(r.plot)),
        feed_(feed) {
    std::string error;
    const bool connected[kInlets] = {inputs[0] != nullptr, inputs[1] != nullptr,
                                     inputs[2] != nullptr};
    if (!r.plot.empty() && !plot_file_.create(r.plot, plot_shown_, error))
      throw run_error{error};
    if (!r.output.empty() && !r.to_stdout && !output_file_.create(r.output, output_shown_, error))
      throw run_error{error};
    if (!r.output.empty()) {
      writer_ = make_writer(r.format, r.to_stdout ? out : output_file_.file(), !r.to_stdout,
                            plan.frames, plan.rate, connected);
      if (writer_ == nullptr)
        write_failed(output_shown_);
    } else if (r.null_output && is_pcm(r.format)) {
      // -n with PCM samples: a writer into nothing counts the samples it would clip.
      null_file_.reset(std::fopen("/dev/null", "wb"));
      if (null_file_ != nullptr)
        writer_ = make_writer(r.format, null_file_.get(), false, plan.frames, plan.rate, connected);
      if (writer_ == nullptr)
        throw run_error{"-n: cannot write to /dev/null: " + describe_errno()};
    }
    sinks_ =
        block_sinks{writer_.get(), &feed_, &levels_, !r.quiet && is_terminal(err) ? err : nullptr};
  }

  const block_sinks& sinks() const { return sinks_; }
  const std::string& output_shown() const { return output_shown_; }

  // Completes the output and draws the plot, each still in its temporary.
  void finish() {
    std::string error;
    if (writer_ != nullptr && !writer_->finish())
      write_failed(output_shown_);
    if (!output_file_.close(error))
      throw run_error{error};
    if (r_.to_stdout && std::fflush(out_) != 0)
      write_failed(output_shown_);
    if (feed_.plot() == nullptr)
      return;
    const std::string svg = feed_.plot()->svg();
    if (std::fwrite(svg.data(), 1, svg.size(), plot_file_.file()) != svg.size() ||
        !plot_file_.close(error)) {
      throw run_error{plot_shown_ + ": cannot write: " + describe_errno()};
    }
  }

  // Renames the complete temporaries over their targets: all of them, or none.
  void publish() {
    std::vector<temporary_output*> files;
    if (!r_.output.empty() && !r_.to_stdout)
      files.push_back(&output_file_);
    if (!r_.plot.empty())
      files.push_back(&plot_file_);
    std::string error;
    if (!publish_all(files, error))
      throw run_error{error};
  }

  void report(const render_plan& plan, std::FILE* err) const {
    // The plot's hint to zoom in, on its own line, so it is seen without opening the plot.
    if (feed_.plot() != nullptr) {
      const std::string hint = feed_.plot()->hint();
      if (!hint.empty())
        std::fprintf(err, "velmo-render: %s: %s\n", plot_shown_.c_str(), hint.c_str());
    }
    std::string tail;
    if (!r_.output.empty())
      tail += r_.to_stdout ? "; wrote standard output" : "; wrote " + as_typed(r_.output);
    if (!r_.plot.empty())
      tail += "; plotted " + as_typed(r_.plot);
    const std::optional<int64_t> clipped = writer_ != nullptr && is_pcm(r_.format)
                                               ? std::optional<int64_t>(writer_->clipped())
                                               : std::nullopt;
    std::fputs(summary_line(plan.frames, plan.rate, levels_, clipped, tail).c_str(), err);
  }

 private:
  const request& r_;
  std::FILE* out_;
  const std::string output_shown_, plot_shown_;
  temporary_output output_file_, plot_file_;  // removed on the way out unless published
  struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, file_closer> null_file_;  // -n with PCM samples
  std::unique_ptr<output_writer> writer_;
  plot_feed& feed_;
  level_meter levels_;
  block_sinks sinks_;
};

// Refuses, before anything renders, an output that names one of the input files, by any
// name: the same path, a symbolic or hard link, or another path to it.
void refuse_outputs_over_inputs(const request& r,
                                const std::unique_ptr<signal_input> (&inputs)[kInlets]) {
  const std::pair<std::string, std::string> outputs[2] = {{r.to_stdout ? "" : r.output, "-o"},
                                                          {r.plot, "--plot"}};
  for (const auto& [path, option] : outputs) {
    if (path.empty())
      continue;
    const std::optional<file_identity> target = identity_of(path);
    for (int i = 0; target && i < kInlets; ++i) {
      if (inputs[i] != nullptr && inputs[i]->identity() == target) {
        throw usage_error{option + " " + as_typed(path) + " names the same file as " +
                          kInletOptions[i] + " " + as_typed(r.in[i].text) +
                          ", which it would replace"};
      }
    }
  }
}

// The pipeline. A stop request is honoured between any two steps up to the commit, and
// between blocks; every early return or exception removes the temporaries made so far.
int run(const request& r, std::FILE* out, std::FILE* err) {
  catch_stop_requests();
  if (char* here = getcwd(nullptr, 0)) {
    std::free(here);
  } else if (errno == ENOENT) {
    throw run_error{"the working directory no longer exists"};
  }
  // CSV is text, which a terminal shows; samples are not.
  if (r.to_stdout && !r.info && r.format != output_format::csv && is_terminal(out)) {
    throw usage_error{
        "-o -: standard output is a terminal; send the WAV stream to a pipe or a "
        "file, or name a file with -o"};
  }
  print_warnings(r, err);
  const runner_command command = find_runner();
  const std::string module =
      r.module.empty() ? "" : module_path_for(command, r.module, "--module " + as_typed(r.module));

  std::unique_ptr<signal_input> inputs[kInlets];
  for (int i = 0; i < kInlets; ++i)
    inputs[i] = open_input(kInletOptions[i], r.in[i]);
  const render_plan plan = plan_render(r, inputs);
  for (auto& input : inputs) {
    if (input != nullptr)
      input->expect(plan.frames);
  }
  refuse_outputs_over_inputs(r, inputs);
  if (stop_status() != 0)
    return stop_status();

  if (r.info) {
    module_runner runner(command, module, r.module.empty() ? "" : "--module " + r.module, r.words);
    const std::string text = runner.info();
    runner.end();
    std::fputs(text.c_str(), out);
    return 0;
  }
  // The plot's memory is bounded by its columns and the messages, whatever the length.
  std::optional<plot_recorder> plot;
  if (!r.plot.empty())
    plot.emplace(plot_setup_for(r, plan, inputs));
  plot_feed feed(plot ? &*plot : nullptr);
  module_runner runner(command, module, r.module.empty() ? "" : "--module " + r.module, r.words);
  feed.created(runner.created());
  run_outputs outputs(r, plan, inputs, feed, out, err);
  if (stop_status() != 0)
    return stop_status();
  message_schedule schedule(plan.messages, r.block);
  const bool connected[kInlets] = {inputs[0] != nullptr, inputs[1] != nullptr,
                                   inputs[2] != nullptr};
  sample_ring ring(ring_layout_for(r.block));
  runner.prepare(connected, plan.rate, r.block, ring);
  if (stop_status() != 0)
    return stop_status();
  if (const int stopped = render_blocks(runner, ring, inputs, schedule, plan.frames, r.block,
                                        plan.rate, outputs.sinks(), outputs.output_shown())) {
    return stopped;
  }
  runner.end();
  outputs.finish();

  if (stop_status() != 0)
    return stop_status();
  outputs.publish();
  if (!r.quiet)
    outputs.report(plan, err);
  return 0;
}

}  // namespace

int run_velmo_render(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  try {
    const request r = parse_request(args);
    if (r.help) {
      std::fputs(r.help_text.c_str(), out);
      return 0;
    }
    if (r.version) {
      std::fprintf(out, "velmo-render %s\n", velmo_render_version());
      return 0;
    }
    return run(r, out, err);
  } catch (const closed_pipe&) {
    return stop_status() != 0 ? stop_status() : kClosedPipeStatus;
  } catch (const usage_error& e) {
    if (stop_status() != 0)
      return stop_status();  // an input interrupted by the stop request
    std::fprintf(err, "velmo-render: error: %s\n", e.message.c_str());
    return 2;
  } catch (const run_error& e) {
    if (stop_status() != 0)
      return stop_status();  // a step that the stop request interrupted
    std::fprintf(err, "velmo-render: error: %s\n", e.message.c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(err, "velmo-render: error: %s\n", e.what());
    return 1;
  }
}
