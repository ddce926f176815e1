// The ways a velmo-render run ends early: a bad request (exit_status::refused) and a failure
// while running (exit_status::failed), each with one line that names what failed, and a reader
// of standard output that went away (exit_status::closed_pipe, without a message).
#pragma once

#include <cstdio>
#include <string>

struct usage_error {
  std::string message;
};

struct run_error {
  std::string message;
};

struct closed_pipe {};

// Text as typed, for a one-line message: control characters are shown as \n, \t or \xHH.
inline std::string printable(const std::string& text) {
  std::string s;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n') {
      s += "\\n";
    } else if (c == '\t') {
      s += "\\t";
    } else if (u < 0x20 || u == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      s += hex;
    } else {
      s += c;
    }
  }
  return s;
}
