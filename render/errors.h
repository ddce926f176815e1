// The ways a velmo-render run ends early: a bad request (exit status 2) and a failure while
// running (exit status 1), each with one line that names what failed, and a reader of
// standard output that went away (exit status 141, without a message).
#pragma once

#include <string>

struct usage_error {
  std::string message;
};

struct run_error {
  std::string message;
};

struct closed_pipe {};
