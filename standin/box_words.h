// How a box types the words of its text, in one place for the stand-in host, velmo-render and
// its module runner: [+-]digits is an integer (a decimal number when too wide for 64 bits);
// [+-](digits[.digits] | .digits)[(e|E)[+-]digits] is a number; anything else ("0x10",
// "0x1p-2", "inf", "nan", "1e", "0.5x") is a symbol. Header only, with no dependency.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

enum class box_word_kind { integer, number, symbol };

struct box_word {
  box_word_kind kind = box_word_kind::symbol;
  int64_t integer = 0;
  double number = 0.0;
};

inline bool box_word_is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The word's forms by a walk over its characters; strtoll and strtod only convert afterwards.
inline box_word type_box_word(const std::string& s) {
  box_word w;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    ++i;
  }
  size_t whole = 0, fraction = 0;
  while (i < s.size() && box_word_is_digit(s[i])) {
    ++i, ++whole;
  }
  bool point = false, exponent = false;
  if (i < s.size() && s[i] == '.') {
    point = true;
    ++i;
    while (i < s.size() && box_word_is_digit(s[i])) {
      ++i, ++fraction;
    }
  }
  if (whole + fraction == 0) {
    return w;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    exponent = true;
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      ++i;
    }
    size_t digits = 0;
    while (i < s.size() && box_word_is_digit(s[i])) {
      ++i, ++digits;
    }
    if (digits == 0) {
      return w;
    }
  }
  if (i != s.size()) {
    return w;
  }
  if (!point && !exponent) {
    errno = 0;
    const long long v = std::strtoll(s.c_str(), nullptr, 10);
    if (errno != ERANGE) {
      w.kind = box_word_kind::integer;
      w.integer = v;
      return w;
    }
  }
  w.kind = box_word_kind::number;
  w.number = std::strtod(s.c_str(), nullptr);
  return w;
}
