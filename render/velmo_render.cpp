// The velmo-render pipeline: the request, the inputs, the rate and length, the instance, the
// outputs' temporaries, the run loop, the plot, and the commit that publishes the outputs.
#include "velmo_render.h"

#include <memory>
#include <optional>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "commit.h"
#include "errors.h"
#include "files.h"
#include "module_loader.h"
#include "options.h"
#include "plan.h"
#include "plot.h"
#include "render_loop.h"
#include "standin.h"
#include "summary.h"

namespace {

bool is_terminal(std::FILE* f) {
#ifdef _WIN32
  return _isatty(_fileno(f)) != 0;
#else
  return isatty(fileno(f)) != 0;
#endif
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

struct instance_guard {
  void* x = nullptr;
  ~instance_guard() {
    if (x != nullptr)
      standin_free_instance(x);
  }
};

// Loads the module and creates the instance from the typed creation text.
void create_instance(const request& r, instance_guard& instance) {
  std::string error;
  host_class* cls = load_velmo_class(r.module, error);
  if (cls == nullptr)
    throw usage_error{error};  // a missing or foreign module is a bad request, as a bad input
  std::vector<host_argument> arguments = host_arguments(r.creation);
  instance.x =
      standin_new_instance_with(cls, static_cast<int32_t>(arguments.size()), arguments.data());
  if (instance.x == nullptr)
    throw run_error{"velmo~ " + joined(r.words) + ": the instance could not be created"};
}

void print_info(void* x, std::FILE* out) {
  host_class* cls = standin_instance_class(x);
  std::fprintf(out, "class \"%s\" in \"box\"\n", standin_class_name(cls));
  std::fprintf(out, "messages:");
  for (int32_t i = 0; i < standin_class_method_count(cls); ++i)
    std::fprintf(out, " \"%s\"", standin_class_method_name(cls, i));
  std::fprintf(out, "\nattributes:\n");
  for (int32_t i = 0; i < standin_class_attribute_count(cls); ++i) {
    double value = 0.0;
    standin_get_attribute(x, standin_class_attribute_name(cls, i), &value);
    std::fprintf(out, "  \"%s\" (%s) label \"%s\" value %.17g\n",
                 standin_class_attribute_name(cls, i), standin_class_attribute_type(cls, i),
                 standin_class_attribute_label(cls, i), value);
  }
  // A generous buffer, as the host gives; assistance texts are short.
  char text[512];
  std::fprintf(out, "inlets:\n");
  for (int32_t i = 0; i < standin_instance_inlets(x); ++i) {
    text[0] = '\0';
    standin_assist(x, 1, i, text);
    std::fprintf(out, "  %d \"%s\"\n", i, text);
  }
  std::fprintf(out, "outlet:\n");
  for (int32_t i = 0; i < standin_instance_outlets(x); ++i) {
    text[0] = '\0';
    standin_assist(x, 2, i, text);
    std::fprintf(out, "  %d \"%s\"\n", i, text);
  }
}

// Prepares the signal chain with the connections the inputs make.
void prepare(void* x, const std::unique_ptr<signal_input> (&inputs)[kInlets],
             const render_plan& plan, int32_t block) {
  int16_t counts[kInlets];
  for (int i = 0; i < kInlets; ++i)
    counts[i] = inputs[i] != nullptr ? 1 : 0;
  if (standin_prepare(x, counts, kInlets, plan.rate, block) != 1)
    throw run_error{"velmo~ registered no renderer"};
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
// and what the summary gathers while the blocks render; the plot is gathered by `feed`.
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
    if (!r.output.empty()) {
      // A stream on standard output cannot be taken back: it is written as it renders.
      if (!r.to_stdout && !output_file_.create(r.output, output_shown_, error))
        throw run_error{error};
      writer_ = make_writer(r.format, r.to_stdout ? out : output_file_.file(), plan.frames,
                            plan.rate, connected);
      if (writer_ == nullptr)
        throw run_error{output_shown_ + ": cannot write: " + describe_errno()};
    }
    if (!r.plot.empty() && !plot_file_.create(r.plot, plot_shown_, error))
      throw run_error{error};
    sinks_ =
        block_sinks{writer_.get(), &feed_, &levels_, !r.quiet && is_terminal(err) ? err : nullptr};
  }

  const block_sinks& sinks() const { return sinks_; }
  const std::string& output_shown() const { return output_shown_; }

  // Completes the output and draws the plot, each still in its temporary.
  void finish() {
    std::string error;
    if (!output_file_.close(error))
      throw run_error{error};
    if (r_.to_stdout && std::fflush(out_) != 0)
      throw run_error{output_shown_ + ": cannot write: " + describe_errno()};
    if (feed_.plot() == nullptr)
      return;
    const std::string svg = feed_.plot()->svg();
    if (std::fwrite(svg.data(), 1, svg.size(), plot_file_.file()) != svg.size() ||
        !plot_file_.close(error)) {
      throw run_error{plot_shown_ + ": cannot write: " + describe_errno()};
    }
  }

  // Renames the complete temporaries over their targets, one right after the other.
  void publish() {
    std::vector<std::string> targets;
    if (!r_.output.empty() && !r_.to_stdout)
      targets.push_back(r_.output);
    if (!r_.plot.empty())
      targets.push_back(r_.plot);
    const publish_lock lock(targets);
    std::string error;
    if (!r_.output.empty() && !r_.to_stdout && !output_file_.publish(error))
      throw run_error{error};
    if (!r_.plot.empty() && !plot_file_.publish(error))
      throw run_error{error};
  }

  void report(const render_plan& plan, std::FILE* err) const {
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
  std::unique_ptr<output_writer> writer_;
  plot_feed& feed_;
  level_meter levels_;
  block_sinks sinks_;
};

void warn_undelivered(const message_schedule& schedule, std::FILE* err) {
  for (const timed_message* m : schedule.undelivered()) {
    std::fprintf(err, "velmo-render: warning: %s: no block starts at or after frame %lld\n",
                 m->text.c_str(), static_cast<long long>(m->frame));
  }
}

// The pipeline. A stop request is honoured between any two steps up to the commit, and
// between blocks; every early return or exception removes the temporaries made so far.
int run(const request& r, std::FILE* out, std::FILE* err) {
  catch_stop_requests();
  // Inputs may hold NaN and infinities, on which the shape's own arithmetic raises invalid or
  // overflow as IEEE arithmetic does; a rendering runs the module with the exceptions masked,
  // as a host's release build does (the stand-in's tests are where trapping hosts are played).
  const standin_unmasked_scope masked(0);
  print_warnings(r, err);

  std::unique_ptr<signal_input> inputs[kInlets];
  for (int i = 0; i < kInlets; ++i)
    inputs[i] = open_input(kInletOptions[i], r.in[i]);
  const render_plan plan = plan_render(r, inputs);

  instance_guard instance;
  create_instance(r, instance);
  if (r.info) {
    print_info(instance.x, out);
    return 0;
  }
  // The plot's memory is bounded by its columns and the messages, whatever the length.
  std::optional<plot_recorder> plot;
  if (!r.plot.empty())
    plot.emplace(plot_setup_for(r, plan, inputs));
  plot_feed feed(plot ? &*plot : nullptr);
  feed.created(instance.x);
  message_schedule schedule(plan.messages, r.block);
  schedule.deliver_through(0, 0, instance.x, feed);
  prepare(instance.x, inputs, plan, r.block);
  if (stop_status() != 0)
    return stop_status();

  run_outputs outputs(r, plan, inputs, feed, out, err);
  if (const int stopped = render_blocks(instance.x, inputs, schedule, plan.frames, r.block,
                                        plan.rate, outputs.sinks(), outputs.output_shown())) {
    return stopped;
  }
  warn_undelivered(schedule, err);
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
  } catch (const usage_error& e) {
    std::fprintf(err, "velmo-render: error: %s\n", e.message.c_str());
    return 2;
  } catch (const run_error& e) {
    std::fprintf(err, "velmo-render: error: %s\n", e.message.c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(err, "velmo-render: error: %s\n", e.what());
    return 1;
  }
}
