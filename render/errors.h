// The two ways a velmo-render run ends early: a bad request (exit status 2) and a failure
// while running (exit status 1). Each carries one line that names what failed.
#pragma once

#include <string>

struct usage_error {
  std::string message;
};

struct run_error {
  std::string message;
};
