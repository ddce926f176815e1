// The numbers of the command line read by the rule that types a box's words, so options,
// creation words and the plot window agree; and the shortest printing of doubles.
#include "command_line/numbers.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <limits>

#include "box_words.h"

namespace {

std::string lower(std::string s) {
  for (char& c : s) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return s;
}

}  // namespace

std::optional<double> parse_decimal(const std::string& text) {
  if (type_box_word(text).kind == box_word_kind::symbol) {
    return std::nullopt;
  }
  return std::strtod(text.c_str(), nullptr);
}

std::optional<double> parse_value(const std::string& text) {
  const size_t sign = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  const std::string l = lower(text.substr(sign));
  const bool minus = !text.empty() && text[0] == '-';
  if (l == "nan") {
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (l == "inf") {
    return minus ? -std::numeric_limits<double>::infinity()
                 : std::numeric_limits<double>::infinity();
  }
  return parse_decimal(text);
}

std::optional<int64_t> parse_integer(const std::string& text) {
  const box_word w = type_box_word(text);
  if (w.kind != box_word_kind::integer) {
    return std::nullopt;
  }
  return w.integer;
}

std::string shortest(double v) {
  char text[32];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ptr);
}

std::string plain_decimal(double v) {
  // The longest is a subnormal's: "-0.", 323 zeros and 17 digits.
  char text[400];
  const std::to_chars_result r =
      std::to_chars(text, text + sizeof text, v, std::chars_format::fixed);
  return std::string(text, r.ptr);
}
