// The velmo-render pipeline: the request, the inputs, the rate and length, the instance, the
// outputs' temporaries, the run loop, the plot, and the commit that publishes the outputs.
#include "velmo_render.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include "command_line/exit_status.h"
#include "command_line/options.h"
#include "errors.h"
#include "files.h"
#include "outputs/commit.h"
#include "outputs/summary.h"
#include "plot/plot.h"
#include "rendering/plan.h"
#include "rendering/render_loop.h"
#include "rendering/runner_client.h"

namespace {

constexpr const char* kNoSamplesOnATerminal =
    "send the WAV stream to a pipe or a file, or name a file with -o";

bool is_terminal(std::FILE* f) {
  return isatty(fileno(f)) != 0;
}

std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) {
    s += (s.empty() ? "" : " ") + w;
  }
  return s;
}

void print_warnings(const request& r, std::FILE* err) {
  for (const std::string& w : r.creation.warnings) {
    std::fprintf(err, "velmo-render: warning: velmo~: %s\n", printable(w).c_str());
  }
}

[[noreturn]] void write_failed(const std::string& shown) {
  if (errno == EPIPE) {
    throw closed_pipe{};
  }
  throw run_error{cannot_write(shown)};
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
  for (int i = 0; i < kInlets; ++i) {
    setup.signal[i] = inputs[i] != nullptr;
  }
  return setup;
}

// The run's outputs: the output's and the plot's temporaries (or streams: standard output, a
// descriptor, a FIFO, a device), the writer, and what the summary gathers while the blocks
// render; the plot is gathered by `feed`. Every temporary exists before the first byte goes to
// a stream, which cannot be taken back, and a plot that goes to a stream is written there only
// once every other output is complete.
class run_outputs {
 public:
  // Makes every output's temporary and opens its streams, so that a target that cannot be
  // written is refused before the runner starts.
  run_outputs(const request& r, plot_feed& feed, std::FILE* out)
      : r_(r),
        out_(out),
        output_shown_("-o " + as_typed(r.output)),
        plot_shown_("--plot " + as_typed(r.plot)),
        output_streamed_(!r.output.empty() && !r.to_stdout && names_a_stream(r.output)),
        plot_streamed_(!r.plot.empty() && names_a_stream(r.plot)),
        feed_(feed) {
    std::string error;
    if (!r.plot.empty() && !plot_streamed_ && !plot_file_.create(r.plot, plot_shown_, error)) {
      throw run_error{error};
    }
    if (!r.output.empty() && !r.to_stdout) {
      if (output_streamed_ ? !output_stream_.open(r.output, output_shown_, error)
                           : !output_file_.create(r.output, output_shown_, error)) {
        throw run_error{error};
      }
    }
    if (output_streamed_ && !container_of(r.format).text && is_terminal(output_stream_.file())) {
      throw usage_error{output_shown_ + ": a terminal; " + kNoSamplesOnATerminal};
    }
  }

  // Writes the output's header, once the instance exists.
  void start(const render_plan& plan, const std::unique_ptr<signal_input> (&inputs)[kInlets],
             std::FILE* err) {
    const bool connected[kInlets] = {inputs[0] != nullptr, inputs[1] != nullptr,
                                     inputs[2] != nullptr};
    const std::optional<int64_t> length =
        plan.open_ended ? std::nullopt : std::optional<int64_t>(plan.frames);
    if (!r_.output.empty()) {
      std::FILE* to = r_.to_stdout       ? out_
                      : output_streamed_ ? output_stream_.file()
                                         : output_file_.file();
      // A temporary file is written by a thread of its own; a stream, which may stall, is not.
      const bool behind = !r_.to_stdout && !output_streamed_;
      writer_ = make_writer(r_.format, to, behind, length, plan.rate, connected);
      if (writer_ == nullptr) {
        write_failed(output_shown_);
      }
    } else if (r_.null_output && is_pcm(r_.format)) {
      // -n with PCM samples: a writer into nothing counts the samples it would clip.
      null_file_.reset(open_file("/dev/null", "wb"));
      if (null_file_ != nullptr) {
        writer_ = make_writer(r_.format, null_file_.get(), false, length, plan.rate, connected);
      }
      if (writer_ == nullptr) {
        throw run_error{"-n: cannot write to /dev/null: " + describe_errno()};
      }
    }
    sinks_ = block_sinks{writer_.get(), &feed_, &levels_,
                         !r_.quiet && is_terminal(err) ? err : nullptr, plan.open_ended};
  }

  const block_sinks& sinks() const { return sinks_; }
  const std::string& output_shown() const { return output_shown_; }

  // Completes the output and draws the plot, each still in its temporary.
  void finish() {
    std::string error;
    if (writer_ != nullptr && !writer_->finish()) {
      write_failed(output_shown_);
    }
    if (!output_file_.close(error)) {
      throw run_error{error};
    }
    if (output_streamed_ && !output_stream_.close(error)) {
      if (errno == EPIPE) {
        throw closed_pipe{};
      }
      throw run_error{error};
    }
    if (r_.to_stdout && std::fflush(out_) != 0) {
      write_failed(output_shown_);
    }
    if (feed_.plot() == nullptr) {
      return;
    }
    svg_ = feed_.plot()->svg();
    if (plot_streamed_) {
      return;
    }
    if (std::fwrite(svg_.data(), 1, svg_.size(), plot_file_.file()) != svg_.size() ||
        !plot_file_.close(error)) {
      throw run_error{cannot_write(plot_shown_)};
    }
  }

  // Writes a plot that goes to a stream, then puts the complete temporaries in their
  // targets' places: all of them, or none.
  void publish() {
    std::string error;
    if (plot_streamed_) {
      stream_output plot;
      if (!plot.open(r_.plot, plot_shown_, error)) {
        throw run_error{error};
      }
      if (std::fwrite(svg_.data(), 1, svg_.size(), plot.file()) != svg_.size() ||
          !plot.close(error)) {
        if (errno == EPIPE) {
          throw closed_pipe{};
        }
        throw run_error{cannot_write(plot_shown_)};
      }
    }
    std::vector<temporary_output*> files;
    if (!r_.output.empty() && !r_.to_stdout && !output_streamed_) {
      files.push_back(&output_file_);
    }
    if (!r_.plot.empty() && !plot_streamed_) {
      files.push_back(&plot_file_);
    }
    if (!publish_all(files, error)) {
      throw run_error{error};
    }
  }

  void report(const render_plan& plan, std::FILE* err) const {
    // The plot's hint to zoom in, on its own line, so it is seen without opening the plot.
    if (feed_.plot() != nullptr) {
      const std::string hint = feed_.plot()->hint();
      if (!hint.empty()) {
        std::fprintf(err, "velmo-render: %s: %s\n", plot_shown_.c_str(), hint.c_str());
      }
    }
    std::string tail;
    if (!r_.output.empty()) {
      tail += r_.to_stdout ? "; wrote standard output" : "; wrote " + as_typed(r_.output);
    }
    if (!r_.plot.empty()) {
      tail += "; plotted " + as_typed(r_.plot);
    }
    const std::optional<int64_t> clipped = writer_ != nullptr && is_pcm(r_.format)
                                               ? std::optional<int64_t>(writer_->clipped())
                                               : std::nullopt;
    std::fputs(summary_line(plan.frames, plan.rate, levels_, clipped, tail).c_str(), err);
  }

 private:
  const request& r_;
  std::FILE* out_;
  const std::string output_shown_, plot_shown_;
  const bool output_streamed_, plot_streamed_;  // written in place, not published
  temporary_output output_file_, plot_file_;    // removed on the way out unless published
  stream_output output_stream_;
  struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, file_closer> null_file_;  // -n with PCM samples
  std::unique_ptr<output_writer> writer_;
  plot_feed& feed_;
  level_meter levels_;
  block_sinks sinks_;
  std::string svg_;
};

// What an output names, so that two spellings of one file are seen as one: an existing file's
// identity, or, for a file still to be made, its folder's identity and its name there. A device
// is written, never replaced, so it names nothing that another output could lose.
struct output_key {
  file_identity file;
  std::string name;
  bool operator==(const output_key&) const = default;
};

std::optional<output_key> key_of(const std::string& path, std::FILE* out) {
  struct stat st {};
  const bool found = path == "-" ? fstat(fileno(out), &st) == 0 : stat(path.c_str(), &st) == 0;
  if (!found) {
    if (path == "-") {
      return std::nullopt;
    }
    const std::string end = follow_links(path).path;
    const std::string folder = folder_of(end);
    const std::optional<file_identity> where = identity_of(folder.empty() ? "." : folder);
    if (!where) {
      return std::nullopt;
    }
    return output_key{*where, end.substr(folder.size())};
  }
  if (S_ISCHR(st.st_mode)) {
    return std::nullopt;
  }
  return output_key{file_identity{st.st_dev, st.st_ino}, ""};
}

// Refuses, before anything renders, two outputs that name one file by any name (a spelling,
// a symbolic or hard link, standard output sent to it), and an output that names one of the
// input files: either would lose what the other wrote or read.
void refuse_aliased_outputs(const request& r,
                            const std::unique_ptr<signal_input> (&inputs)[kInlets],
                            std::FILE* out) {
  struct named {
    std::string option, path;
    std::optional<output_key> key;
  };
  std::vector<named> outputs;
  if (!r.output.empty()) {
    outputs.push_back({"-o", r.output, key_of(r.output, out)});
  }
  if (!r.plot.empty()) {
    outputs.push_back({"--plot", r.plot, key_of(r.plot, out)});
  }
  if (outputs.size() == 2 && outputs[0].key && outputs[0].key == outputs[1].key) {
    throw usage_error{"-o " + as_typed(r.output) + " and --plot " + as_typed(r.plot) +
                      " name the same file"};
  }
  for (const named& o : outputs) {
    if (!o.key || !o.key->name.empty() || o.path == "-") {
      continue;
    }
    for (int i = 0; i < kInlets; ++i) {
      if (inputs[i] != nullptr && inputs[i]->identity() == o.key->file) {
        throw usage_error{o.option + " " + as_typed(o.path) + " names the same file as " +
                          kInletOptions[i] + " " + as_typed(r.in[i].text) +
                          ", which it would replace"};
      }
    }
  }
}

// Two inlets that read one pipe or FIFO (by two names: -, /dev/stdin) would each get every other
// part of it.
void refuse_shared_streams(const request& r,
                           const std::unique_ptr<signal_input> (&inputs)[kInlets]) {
  for (int i = 0; i < kInlets; ++i) {
    for (int j = 0; j < i; ++j) {
      if (inputs[i] == nullptr || inputs[j] == nullptr || !inputs[i]->identity() ||
          inputs[i]->identity() != inputs[j]->identity() || !inputs[i]->open_ended() ||
          inputs[i]->is_device()) {
        continue;
      }
      throw usage_error{std::string(kInletOptions[i]) + " " + as_typed(r.in[i].text) +
                        ": reads the same stream as " + kInletOptions[j] + " " +
                        as_typed(r.in[j].text)};
    }
  }
}

// A relative path means nothing once the working folder is deleted; absolute paths still work.
void refuse_relative_paths_without_working_folder(const request& r) {
  if (char* here = getcwd(nullptr, 0)) {
    std::free(here);
    return;
  }
  if (errno != ENOENT) {
    return;
  }
  std::vector<std::pair<std::string, std::string>> paths = {
      {"-o", r.to_stdout ? "" : r.output}, {"--plot", r.plot}, {"--module", r.module}};
  for (int i = 0; i < kInlets; ++i) {
    if (r.in[i].type == source_spec::kind::file && r.in[i].path != "-") {
      paths.emplace_back(kInletOptions[i], r.in[i].path);
    }
  }
  for (const auto& [option, path] : paths) {
    if (!path.empty() && path[0] != '/') {
      throw run_error{option + " " + as_typed(path) +
                      ": a relative path, but the working directory no longer exists"};
    }
  }
}

// The plan as rendered: an open-ended rendering's length is where its input ended, and a timed
// message after the last block it had is an error, as it is before the render for a length
// given.
render_plan rendered(const render_plan& plan,
                     const std::unique_ptr<signal_input> (&inputs)[kInlets], const request& r) {
  if (!plan.open_ended) {
    return plan;
  }
  render_plan done = plan;
  bool ended = false;
  for (const auto& input : inputs) {
    if (input != nullptr && input->ended_at()) {
      done.frames = std::min(done.frames, *input->ended_at());
      ended = true;
    }
  }
  if (!ended) {
    const std::string roomier = roomier_formats(r.format, " or ");
    throw run_error{"-o " + as_typed(r.output) + ": the input runs past the " +
                    std::to_string(plan.frames) + " frames the format holds" +
                    (roomier.empty() ? "" : "; use " + roomier)};
  }
  const std::string late = late_message(done, r.block);
  if (!late.empty()) {
    throw run_error{late};
  }
  return done;
}

// The pipeline. A stop request is honoured between any two steps up to the commit, and
// between blocks; every early return or exception removes the temporaries made so far.
int run(const request& r, std::FILE* out, std::FILE* err) {
  catch_stop_requests();
  refuse_relative_paths_without_working_folder(r);
  // CSV is text, which a terminal shows; samples are not.
  if (r.to_stdout && !r.info && !container_of(r.format).text && is_terminal(out)) {
    throw usage_error{std::string("-o -: standard output is a terminal; ") + kNoSamplesOnATerminal};
  }
  print_warnings(r, err);
  runner_command command = find_runner();
  if (!r.quiet && is_terminal(err)) {
    command.notices = err;
  }
  const std::string module =
      r.module.empty() ? "" : module_path_for(command, r.module, "--module " + as_typed(r.module));

  std::unique_ptr<signal_input> inputs[kInlets];
  for (int i = 0; i < kInlets; ++i) {
    inputs[i] = open_input(kInletOptions[i], r.in[i]);
  }
  refuse_shared_streams(r, inputs);
  const render_plan plan = plan_render(r, inputs);
  for (auto& input : inputs) {
    if (input != nullptr) {
      input->expect(plan.open_ended ? 0 : plan.frames);  // an open end names no length
    }
  }
  refuse_aliased_outputs(r, inputs, out);
  if (stop_status() != 0) {
    return stop_status();
  }

  if (r.info) {
    module_runner runner(command, module, r.module.empty() ? "" : "--module " + r.module, r.words);
    const std::string text = runner.info();
    runner.end();
    std::fputs(text.c_str(), out);
    return code_of(exit_status::complete);
  }
  // The plot's memory is bounded by its columns and the messages, whatever the length.
  std::optional<plot_recorder> plot;
  if (!r.plot.empty()) {
    plot.emplace(plot_setup_for(r, plan, inputs));
  }
  plot_feed feed(plot ? &*plot : nullptr);
  run_outputs outputs(r, feed, out);
  if (stop_status() != 0) {
    return stop_status();
  }
  module_runner runner(command, module, r.module.empty() ? "" : "--module " + r.module, r.words);
  feed.created(runner.created());
  outputs.start(plan, inputs, err);
  if (stop_status() != 0) {
    return stop_status();
  }
  message_schedule schedule(plan.messages, r.block);
  const bool connected[kInlets] = {inputs[0] != nullptr, inputs[1] != nullptr,
                                   inputs[2] != nullptr};
  sample_ring ring(ring_layout_for(r.block));
  runner.prepare(connected, plan.rate, r.block, ring);
  if (stop_status() != 0) {
    return stop_status();
  }
  if (const int stopped = render_blocks(runner, ring, inputs, schedule, plan.frames, r.block,
                                        plan.rate, outputs.sinks(), outputs.output_shown())) {
    return stopped;
  }
  runner.end();
  const render_plan done = rendered(plan, inputs, r);
  outputs.finish();

  if (stop_status() != 0) {
    return stop_status();
  }
  outputs.publish();
  if (!r.quiet) {
    outputs.report(done, err);
  }
  return code_of(exit_status::complete);
}

// No arguments at all: the usage on standard output, as --help prints it, and the status of a
// refused request, since nothing was asked for.
int refuse_no_arguments(std::FILE* out, std::FILE* err) {
  std::fputs(parse_request({"--help"}).help_text.c_str(), out);
  std::fputs("velmo-render: error: no arguments; the usage is on standard output\n", err);
  return code_of(exit_status::refused);
}

}  // namespace

namespace {

// Standard output and standard error checked at the end, as every command that writes them must:
// a full disk or a closed stream there fails the run. Standard error is told when it can be.
int checked_streams(int status, std::FILE* out, std::FILE* err) {
  if (status != code_of(exit_status::complete)) {
    // The run's own message says what failed; a stream that failed with it is not named again.
    std::fflush(out);
    std::fflush(err);
    return status;
  }
  if (std::fflush(out) != 0 || std::ferror(out) != 0) {
    if (errno == EPIPE) {
      return stop_status() != 0 ? stop_status() : code_of(exit_status::closed_pipe);
    }
    std::fprintf(err, "velmo-render: error: %s\n", cannot_write("standard output").c_str());
    status = code_of(exit_status::failed);
  }
  if (std::fflush(err) != 0 || std::ferror(err) != 0) {
    status = code_of(exit_status::failed);
  }
  return status;
}

int run_request(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  try {
    if (args.empty()) {
      return refuse_no_arguments(out, err);
    }
    const request r = parse_request(args);
    if (r.help) {
      std::fputs(r.help_text.c_str(), out);
      return code_of(exit_status::complete);
    }
    if (r.version) {
      std::fprintf(out, "velmo-render %s\n", velmo_render_version());
      return code_of(exit_status::complete);
    }
    return run(r, out, err);
  } catch (const closed_pipe&) {
    return stop_status() != 0 ? stop_status() : code_of(exit_status::closed_pipe);
  } catch (const usage_error& e) {
    if (stop_status() != 0) {
      return stop_status();  // an input interrupted by the stop request
    }
    std::fprintf(err, "velmo-render: error: %s\n", e.message.c_str());
    return code_of(exit_status::refused);
  } catch (const run_error& e) {
    if (stop_status() != 0) {
      return stop_status();  // a step that the stop request interrupted
    }
    std::fprintf(err, "velmo-render: error: %s\n", e.message.c_str());
    return code_of(exit_status::failed);
  } catch (const std::exception& e) {
    std::fprintf(err, "velmo-render: error: %s\n", e.what());
    return code_of(exit_status::failed);
  }
}

}  // namespace

int run_velmo_render(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  return checked_streams(run_request(args, out, err), out, err);
}
