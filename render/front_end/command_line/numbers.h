// The numbers users type, parsed strictly (the whole text must be the number), and doubles
// printed in the shortest form that reads back to the same bits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// A decimal number, as a box reads a number or an integer: [+-](digits[.digits] | .digits)
// [e[+-]digits], so "0.25", "-3", "+1e-3", "-.5". Hexadecimal, "inf", "nan" and other forms
// that strtod takes are refused. A decimal too large for a double is an infinity, one too small
// a zero, as a float message carries them.
std::optional<double> parse_decimal(const std::string& text);

// A decimal number, or nan, inf or -inf (any letter case, with an optional sign), the values a
// float message can carry.
std::optional<double> parse_value(const std::string& text);

// A whole number, as a box reads an integer: [+-]digits, within 64 bits.
std::optional<int64_t> parse_integer(const std::string& text);

// The shortest text that reads back as `v` ("0.1", "2.0833333333333333e-05", "-inf", "nan").
std::string shortest(double v);

// The shortest digits that read back as `v`, always in plain decimal notation, never with an
// exponent ("200000", "0.00001", "-inf", "nan").
std::string plain_decimal(double v);
