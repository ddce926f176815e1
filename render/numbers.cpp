// Strict number parsing for the command line.
#include "numbers.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace {

std::string lower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?
bool is_decimal(const std::string& s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-'))
    ++i;
  size_t digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
    ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
      ++i, ++digits;
  }
  if (digits == 0)
    return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
      ++i;
    size_t exponent_digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
      ++i, ++exponent_digits;
    if (exponent_digits == 0)
      return false;
  }
  return i == s.size();
}

}  // namespace

bool is_decimal_integer(const std::string& text) {
  size_t i = text.size() > 0 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size())
    return false;
  for (; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i])))
      return false;
  }
  return true;
}

bool is_decimal_number(const std::string& text) {
  return is_decimal(text);
}

std::optional<double> parse_value(const std::string& text) {
  const std::string l = lower(text);
  if (l == "nan" || l == "+nan" || l == "-nan")
    return std::numeric_limits<double>::quiet_NaN();
  if (l == "inf" || l == "+inf")
    return std::numeric_limits<double>::infinity();
  if (l == "-inf")
    return -std::numeric_limits<double>::infinity();
  if (!is_decimal(text))
    return std::nullopt;
  // Out-of-range decimals round to infinity or zero as a float message would carry them.
  return std::strtod(text.c_str(), nullptr);
}

std::optional<int64_t> parse_integer(const std::string& text) {
  size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
  if (i == text.size())
    return std::nullopt;
  for (; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i])))
      return std::nullopt;
  }
  errno = 0;
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE)
    return std::nullopt;
  return static_cast<int64_t>(v);
}
