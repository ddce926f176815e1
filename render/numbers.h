// Strict parsing of the numbers that users type: the whole text must be the number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// A decimal number ("0.25", "-3", "1e-3", ".5"), or nan, inf, -inf (any letter case), as a
// float message can carry. Hexadecimal and other forms that strtod takes are refused.
std::optional<double> parse_value(const std::string& text);

// A whole number made of decimal digits only, with an optional leading minus.
std::optional<int64_t> parse_integer(const std::string& text);

// The forms a box of the host reads as numbers: [+-]digits is an integer;
// [+-](digits[.digits] | .digits)[e[+-]digits] a number. Anything else ("0x10", "1e", "inf")
// is a symbol.
bool is_decimal_integer(const std::string& text);
bool is_decimal_number(const std::string& text);
