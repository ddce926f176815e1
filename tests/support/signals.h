// Random test signals: ordinary values mixed with the values that take unusual branches
// (signed zeros, whole numbers, breakpoints outside [0, 1], NaN, infinities, huge phases).
#pragma once

#include <cstddef>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

inline std::vector<double> random_signal(std::mt19937& rng, size_t n) {
  static constexpr double kSpecials[] = {0.0,
                                         -0.0,
                                         1.0,
                                         -1.0,
                                         0.25,
                                         1.5,
                                         3e9,
                                         1e10,
                                         std::numeric_limits<double>::quiet_NaN(),
                                         std::numeric_limits<double>::infinity(),
                                         -std::numeric_limits<double>::infinity()};
  std::vector<double> v(n);
  for (double& x : v) {
    x = std::uniform_int_distribution<int>(0, 4)(rng) == 0
            ? kSpecials[std::uniform_int_distribution<size_t>(0, std::size(kSpecials) - 1)(rng)]
            : std::uniform_real_distribution<double>(-2.0, 2.0)(rng);
  }
  return v;
}
