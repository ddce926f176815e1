// One decimal and one integer parser for options, creation words and the plot window, and the
// shortest printing of doubles for the text outputs and messages.
#include "numbers.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>

namespace {

// Checks the shape of a whole text before the C library converts it, so the leading blanks and
// trailing characters that strtod and strtoll let pass are refused. The skip helpers move an index
// along the text, and a form is valid only if the index stops exactly at the end. A refused text
// gives an empty optional; shortest goes the other way, from double to text.
bool digit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Digits from `i` on; returns how many.
size_t skip_digits(const std::string& s, size_t& i) {
  const size_t from = i;
  while (i < s.size() && digit(s[i]))
    ++i;
  return i - from;
}

size_t skip_sign(const std::string& s) {
  return !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
}

// Digits on both sides of the point are counted together, so ".5" and "5." pass and "." fails. An
// exponent needs its own digit: "1e" fails.
bool is_decimal(const std::string& s) {
  size_t i = skip_sign(s);
  size_t digits = skip_digits(s, i);
  if (i < s.size() && s[i] == '.') {
    ++i;
    digits += skip_digits(s, i);
  }
  if (digits == 0)
    return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
      ++i;
    if (skip_digits(s, i) == 0)
      return false;
  }
  return i == s.size();
}

std::string lower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::optional<double> parse_decimal(const std::string& text) {
  if (!is_decimal(text))
    return std::nullopt;
  return std::strtod(text.c_str(), nullptr);
}

std::optional<double> parse_value(const std::string& text) {
  const std::string l = lower(text.substr(skip_sign(text)));
  const bool minus = !text.empty() && text[0] == '-';
  if (l == "nan")
    return std::numeric_limits<double>::quiet_NaN();
  if (l == "inf")
    return minus ? -std::numeric_limits<double>::infinity()
                 : std::numeric_limits<double>::infinity();
  return parse_decimal(text);
}

std::optional<int64_t> parse_integer(const std::string& text) {
  size_t i = skip_sign(text);
  if (skip_digits(text, i) == 0 || i != text.size())
    return std::nullopt;
  // Overflow shows only in errno, which strtoll does not reset on success; 9223372036854775808 is
  // refused here.
  errno = 0;
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE)
    return std::nullopt;
  return static_cast<int64_t>(v);
}

std::string shortest(double v) {
  char text[32];
  // to_chars writes no terminating null, so r.ptr marks the end.
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ptr);
}
