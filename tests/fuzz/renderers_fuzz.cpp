// A coverage-guided fuzz target: every production renderer, at every vector width the machine
// runs, against the per-block procedure, on records and blocks built from the fuzzer's bytes.
// Any difference (NaN compared as NaN) aborts, and so does a write outside the block.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bits.h"
#include "dispatch.h"
#include "procedure.h"

namespace {

// Reads the input as a stream of fields; past its end every field reads as zero bytes.
class byte_reader {
 public:
  byte_reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  double value() {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
      bits |= static_cast<uint64_t>(byte()) << (8 * i);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  size_t remaining() const { return size_ - at_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

constexpr int32_t kMaxFrames = 64;
constexpr size_t kGuard = 4;
constexpr double kMarker = -1234.5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  byte_reader in(data, size);
  const uint8_t pattern_bits = in.byte();
  const connection_pattern pattern{(pattern_bits & 1) != 0, (pattern_bits & 2) != 0,
                                   (pattern_bits & 4) != 0};
  shaper_state s{};
  s.input_value = in.value();
  s.point1 = in.value();
  s.point2 = in.value();
  s.hi = in.value();
  s.lo = in.value();
  s.input_connected = pattern.phase ? 1 : 0;
  s.point1_connected = pattern.point1 ? 1 : 0;
  s.point2_connected = pattern.point2 ? 1 : 0;
  const int32_t frames = static_cast<int32_t>(in.byte() % (kMaxFrames + 1));
  std::vector<double> inputs[3];
  for (auto& v : inputs) {
    v.resize(static_cast<size_t>(frames));
    for (double& x : v)
      x = in.value();
  }
  std::vector<double> want(static_cast<size_t>(frames));
  render_by_procedure(s, pattern, inputs[0].data(), inputs[1].data(), inputs[2].data(), want.data(),
                      frames);

  const renderer_kind kinds[] = {renderer_kind::fixed, renderer_kind::mixed, renderer_kind::signal};
  for (int w = 0; w < kSimdWidthCount; ++w) {
    const auto width = static_cast<simd_width>(w);
    if (!simd_width_runs(width))
      continue;
    for (const renderer_kind kind : kinds) {
      // Only the mixed renderer serves every pattern; the others serve their own.
      if (kind != renderer_kind::mixed &&
          kind != select_renderer(s.point1_connected, s.point2_connected)) {
        continue;
      }
      std::vector<double> out(static_cast<size_t>(frames) + 2 * kGuard, kMarker);
      production_renderer(kind, width)(&s, inputs[0].data(), inputs[1].data(), inputs[2].data(),
                                       out.data() + kGuard, frames);
      for (size_t i = 0; i < kGuard; ++i) {
        if (!same_double(out[i], kMarker) || !same_double(out[out.size() - 1 - i], kMarker)) {
          std::abort();
        }
      }
      for (int32_t i = 0; i < frames; ++i) {
        if (!same_double(out[kGuard + static_cast<size_t>(i)], want[static_cast<size_t>(i)])) {
          std::abort();
        }
      }
    }
  }
  return 0;
}
