// Prints doubles as velmo-render's CSV writes them, one "BITS TEXT" line each (BITS in hex),
// for page_numbers_test.mjs: special values, sample times, powers of two and ten, integers
// around 2^53, subnormals, few digits at every scale and a seeded random set of bit patterns
// and magnitudes.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "command_line/numbers.h"

namespace {

void print(double x) {
  std::printf("%016llx %s\n", static_cast<unsigned long long>(std::bit_cast<uint64_t>(x)),
              shortest(x).c_str());
}

}  // namespace

int main() {
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                -1.0,
                                0.1,
                                1e-7,
                                1e21,
                                1e22,
                                123456789012345680000.0,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::denorm_min()};
  for (int frame = 0; frame < 96000; frame += 7)
    values.push_back(frame / 48000.0);
  for (int e = -1074; e <= 1023; ++e)
    values.push_back(std::ldexp(1.0, e));
  for (int e = -320; e <= 308; ++e)
    values.push_back(std::pow(10.0, e));
  // Few significant digits at every scale, where fixed and scientific forms trade places.
  for (int e = -30; e <= 30; ++e) {
    for (double k : {1.0, 12.0, 125.0, 123456.0, 1234567.0, 987654321.0})
      values.push_back(k * std::pow(10.0, e));
  }
  for (int d = -50; d <= 50; ++d)
    values.push_back(0x1p53 + 2.0 * d);
  std::mt19937_64 rng(20270102);
  for (int i = 0; i < 100000; ++i) {
    values.push_back(std::bit_cast<double>(rng()));
    values.push_back(
        std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 160) - 100));
    values.push_back(static_cast<double>(rng() % 2000000) /
                     static_cast<double>(1 + rng() % 100000));
  }
  for (double x : values) {
    if (!std::isnan(x))
      print(x);
  }
  print(std::numeric_limits<double>::quiet_NaN());
  return 0;
}
