// Bit-exact comparison of doubles for tests: equal bit patterns, or both NaN (the payload and
// sign of a NaN are not part of any result).
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

inline bool same_double(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) {
    return std::isnan(a) && std::isnan(b);
  }
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

inline std::string describe_double(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g (0x%016llx)", x,
                static_cast<unsigned long long>(std::bit_cast<uint64_t>(x)));
  return text;
}

inline testing::AssertionResult SameDouble(const char* expected_expr, const char* actual_expr,
                                           double expected, double actual) {
  if (same_double(expected, actual)) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure()
         << actual_expr << " is " << describe_double(actual) << ", expected " << expected_expr
         << " = " << describe_double(expected);
}

#define EXPECT_SAME_DOUBLE(expected, actual) EXPECT_PRED_FORMAT2(SameDouble, expected, actual)
#define ASSERT_SAME_DOUBLE(expected, actual) ASSERT_PRED_FORMAT2(SameDouble, expected, actual)
