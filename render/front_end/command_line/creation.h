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

// Each word is typed as a box types it (box_words.h). The object takes up to two leading numbers as
// Point 1 and Point 2 and then `@hi` or `@lo` each followed by one number: every other token is
// named in a warning.
creation_text type_creation_text(const std::vector<std::string>& words);
