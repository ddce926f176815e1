// Phases and their folds, shared by the tests of the scalar fold and of the vector renderers.
#pragma once

#include <cfloat>
#include <limits>

struct fold_case {
  double in;
  double expected;
};

// Phases whose truncation fits 32 bits, and NaN.
inline constexpr fold_case kFoldTable[] = {
    {0.5, 0.5},
    {1.0, 1.0},
    {1.25, 0.25},
    {2.0, 0.0},
    {7.75, 0.75},
    {1.0000000000000002, 2.220446049250313e-16},
    {-0.25, 0.75},
    {-1.0, 1.0},
    {-3.0, 1.0},
    {-2.5, 0.5},
    {-0.0, -0.0},
    {0.0, 0.0},
    {-1e-16, 0.9999999999999999},
    {-1e-17, 1.0},
    {5e-324, 5e-324},
    {-5e-324, 1.0},
    {2147483647.25, 0.25},
    {-2147483648.5, 0.5},
    {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()},
};

// Beyond the 32-bit range the integer part is still the exact truncation, so every finite
// phase lands in [0, 1]; an infinite phase has no place in a cycle and gives NaN.
inline constexpr fold_case kFoldBeyond32BitTable[] = {
    {1e10 + 0.25, 0.25},
    {-(1e10 + 0.25), 0.75},
    {2147483648.5, 0.5},
    {-2147483649.5, 0.5},
    {0x1p51 + 0.5, 0.5},
    {-0x1p51 - 0.5, 0.5},
    // 2^52 - 0.5, the last half: an add-and-subtract of 2^52 would round it up.
    {4503599627370495.5, 0.5},
    {-4503599627370495.5, 0.5},
    {0x1p52, 0.0},
    {-0x1p52, 1.0},
    {0x1p52 + 1.0, 0.0},
    {-0x1p52 - 1.0, 1.0},
    {1e300, 0.0},
    {-1e300, 1.0},
    {DBL_MAX, 0.0},
    {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()},
    {-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()},
};
