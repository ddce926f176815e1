// The exit statuses as the help and the README list them; the stop signals' statuses are
// spelled from the signals that stop a run.
#include "command_line/exit_status.h"

#include <cstring>

#include "outputs/commit.h"

namespace {

struct status_meaning {
  exit_status status;
  const char* meaning;
};

const status_meaning kMeanings[] = {
    {exit_status::complete, "the run is complete"},
    {exit_status::failed,
     "the run failed: an output could not be made or written (a folder in its place, a full "
     "disk), an input ended early, or the module runner failed"},
    {exit_status::refused,
     "the request was refused before anything was written: a bad option or value, an input or "
     "a module that is missing or unusable, or an output that names an input"},
    {exit_status::stopped, "stopped by signal N, its temporaries removed and existing files kept:"},
    {exit_status::closed_pipe,
     "the reader of standard output went away (a closed pipe); no message"},
};

// "129^SIGHUP, 130^SIGINT, ..., 154^SIGVTALRM": each stop signal with the status it ends a run
// with.
std::string stop_statuses() {
  std::string list;
  for (const int s : stop_signals()) {
    list += (list.empty() ? "" : ", ") + std::to_string(stopped_by(s)) + "^SIG" + sigabbrev_np(s);
  }
  return list;
}

}  // namespace

std::vector<exit_status_row> exit_status_rows() {
  std::vector<exit_status_row> rows;
  for (const status_meaning& m : kMeanings) {
    if (m.status == exit_status::stopped) {
      rows.push_back({std::to_string(code_of(m.status)) + "+N",
                      std::string(m.meaning) + " " + stop_statuses()});
    } else {
      rows.push_back({std::to_string(code_of(m.status)), m.meaning});
    }
  }
  return rows;
}
