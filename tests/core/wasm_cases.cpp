// Writes the cases that the WebAssembly core must render as the native reference does, with
// the native results, to standard output: the kernel's edge-case tables and a grid of special
// values, then a seeded random set of kernel rows and of blocks through the three renderers.
// wasm_matches_native.mjs reads them (the format is described there) and compares by bits.
#include <bit>
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "fold_table.h"
#include "reference.h"
#include "shaper.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Values where the kernel's comparisons, truncation and arithmetic change behaviour.
const double kSpecials[] = {
    0.0,
    -0.0,
    0.25,
    0.5,
    0.75,
    1.0,
    0x1.fffffffffffffp-1,
    0x1.0000000000001p0,
    -1.0,
    1.5,
    -0.25,
    2.5,
    -7.75,
    0.3,
    0.8,
    1e-17,
    5e-324,
    -5e-324,
    DBL_MIN,
    0x1p31,
    -0x1p31 - 0.5,
    0x1p52,
    -0x1p52,
    0x1p52 + 1.0,
    1e300,
    -1e300,
    DBL_MAX,
    -DBL_MAX,
    kInf,
    -kInf,
    kNaN,
    -kNaN,
};

enum record_tag : uint32_t { fold = 1, clamp1, clamp2, shape, block };

std::vector<unsigned char> output;

void put(const void* data, size_t bytes) {
  const auto* p = static_cast<const unsigned char*>(data);
  output.insert(output.end(), p, p + bytes);
}
void put_u32(uint32_t v) {
  put(&v, sizeof v);
}
void put_doubles(std::initializer_list<double> values) {
  for (double v : values)
    put(&v, sizeof v);
}

void fold_row(double in) {
  put_u32(fold);
  put_doubles({in, fold_phase(in)});
}
void clamp1_row(double v) {
  put_u32(clamp1);
  put_doubles({v, clamp_point1(v)});
}
void clamp2_row(double v, double p1) {
  put_u32(clamp2);
  put_doubles({v, p1, clamp_point2(v, p1)});
}
void shape_row(double f, double p1, double p2, double hi, double lo) {
  put_u32(shape);
  put_doubles({f, p1, p2, hi, lo, shape_sample(f, p1, p2, hi, lo)});
}

// A block: its renderer, frames, record and inputs, then the native output.
void block_row(int32_t kind, const shaper_state& s, const std::vector<double>& phase,
               const std::vector<double>& p1, const std::vector<double>& p2) {
  const auto frames = static_cast<int32_t>(phase.size());
  std::vector<double> out(phase.size());
  const renderer_kind kinds[] = {renderer_kind::fixed, renderer_kind::mixed, renderer_kind::signal};
  reference_renderer(kinds[kind])(&s, phase.data(), p1.data(), p2.data(), out.data(), frames);
  put_u32(block);
  put_u32(static_cast<uint32_t>(kind));
  put_u32(static_cast<uint32_t>(frames));
  put_doubles({s.input_value, s.point1, s.point2, s.hi, s.lo});
  for (int32_t count : {s.input_connected, s.point1_connected, s.point2_connected})
    put_u32(static_cast<uint32_t>(count));
  const std::vector<double>* const blocks[] = {&phase, &p1, &p2, &out};
  for (const std::vector<double>* v : blocks)
    put(v->data(), v->size() * sizeof(double));
}

// A random double: mostly within a few cycles, sometimes a special value or any bit pattern.
double random_value(std::mt19937_64& rng) {
  const uint64_t pick = rng() % 16;
  if (pick < 9)
    return std::uniform_real_distribution<double>(-2.0, 3.0)(rng);
  if (pick < 12)
    return std::uniform_real_distribution<double>(0.0, 1.0)(rng);
  if (pick < 15)
    return kSpecials[rng() % std::size(kSpecials)];
  return std::bit_cast<double>(rng());
}

void edge_cases() {
  for (const fold_case& c : kFoldTable)
    fold_row(c.in);
  for (const fold_case& c : kFoldBeyond32BitTable)
    fold_row(c.in);
  for (double v : kSpecials) {
    fold_row(v);
    clamp1_row(v);
    for (double p1 : kSpecials)
      clamp2_row(v, p1);
  }
  const double levels[][2] = {{1.0, 0.0}, {0.0, 1.0}, {2.0, -0.5}, {0.5, 0.5}, {kInf, 0.0}};
  for (double f : kSpecials) {
    for (double p1 : kSpecials) {
      for (double p2 : kSpecials) {
        for (const auto& level : levels)
          shape_row(fold_phase(f), p1, p2, level[0], level[1]);
      }
    }
  }
}

void random_cases(uint64_t seed, int rows, int blocks) {
  std::mt19937_64 rng(seed);
  for (int i = 0; i < rows; ++i) {
    fold_row(random_value(rng));
    clamp1_row(random_value(rng));
    clamp2_row(random_value(rng), random_value(rng));
    shape_row(fold_phase(random_value(rng)), random_value(rng), random_value(rng),
              random_value(rng), random_value(rng));
  }
  for (int b = 0; b < blocks; ++b) {
    shaper_state s{};
    s.input_value = random_value(rng);
    s.point1 = random_value(rng);
    s.point2 = random_value(rng);
    s.hi = rng() % 4 == 0 ? random_value(rng) : 1.0;
    s.lo = rng() % 4 == 0 ? random_value(rng) : 0.0;
    s.input_connected = static_cast<int32_t>(rng() % 3);
    s.point1_connected = static_cast<int32_t>(rng() % 3);
    s.point2_connected = static_cast<int32_t>(rng() % 3);
    const auto frames = static_cast<size_t>(rng() % 200);
    std::vector<double> phase(frames), p1(frames), p2(frames);
    for (size_t i = 0; i < frames; ++i) {
      phase[i] = random_value(rng);
      p1[i] = random_value(rng);
      p2[i] = random_value(rng);
    }
    block_row(static_cast<int32_t>(b % 3), s, phase, p1, p2);
  }
}

}  // namespace

int main() {
  edge_cases();
  random_cases(20270102, 300000, 20000);
  return std::fwrite(output.data(), 1, output.size(), stdout) == output.size() ? 0 : 1;
}
