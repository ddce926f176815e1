// The creation text of a box, typed as the host's box types it, with a warning for every token
// the object will ignore.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_interface.h"

struct creation_token {
  host_argument_kind kind = host_argument_symbol;  // integer, number or symbol
  int64_t integer = 0;
  double number = 0.0;
  std::string text;  // as typed
};

struct creation_text {
  std::vector<creation_token> tokens;
  std::vector<std::string> warnings;  // one line per ignored token, naming it
};

// A decimal integer becomes an integer, any other decimal number a number, anything else a
// symbol ("0x10", "1e", "0.5x", "inf"). The object takes up to two leading numbers as Point 1 and
// Point 2 and then `@hi` or `@lo` each followed by one number: every other token is named in a
// warning.
creation_text type_creation_text(const std::vector<std::string>& words);

// The host's argument list for the tokens; symbols are made with the host's gensym.
std::vector<host_argument> host_arguments(const creation_text& text);
