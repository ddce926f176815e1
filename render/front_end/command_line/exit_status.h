// velmo-render's exit statuses, one per kind of outcome, and the rows the help and the README
// list them by.
#pragma once

#include <string>
#include <vector>

enum class exit_status : int {
  complete = 0,
  failed = 1,     // an output could not be made or written, an input ended early, the runner failed
  refused = 2,    // the request was refused before anything was written
  stopped = 128,  // plus the number of the signal that stopped the run
  closed_pipe = 141,  // 128 + SIGPIPE: the reader of standard output went away
};

constexpr int code_of(exit_status s) {
  return static_cast<int>(s);
}

// The status a stop request by `signal` ends the run with, as a shell reports it.
constexpr int stopped_by(int signal) {
  return code_of(exit_status::stopped) + signal;
}

struct exit_status_row {
  std::string status;   // "0", or "128+N" for the statuses of the stop signals
  std::string meaning;  // a '^' is a space where the help never breaks a line
};

// The statuses in the order the help lists them.
std::vector<exit_status_row> exit_status_rows();
