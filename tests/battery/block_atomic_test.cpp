// Reads of the record are atomic per block: while another thread sets the attribute hi and
// sends Point 1 as a float to inlet 1, each between two values, every block that a renderer
// writes equals the whole block rendered with one value of each, never a mix within a block.
// The battery runs this at every width; the block sizes take in vectors with a tail and the
// short blocks that the scalar code renders at any width.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bits.h"
#include "module.h"
#include "procedure.h"

namespace {

// 64 frames are whole vectors at every width, 13 end in a tail; 3 and 2 frames go to the scalar
// code for fixed, and 2 for mixed, whatever the width.
constexpr int32_t kBlockSizes[] = {64, 13, 3, 2};
constexpr int32_t kMaxFrames = 64;
constexpr int kBlocks = 20000;
constexpr double kHi[2] = {1.0, 2.0};
constexpr double kPoint1[2] = {0.25, 0.5};

struct block_signals {
  std::vector<double> phase, point1, point2;
};

// A phase that sweeps the whole shape once per block, so both values of hi and of Point 1
// change most samples; breakpoint signals that keep a rise, a hold and a fall.
block_signals make_signals(int32_t frames) {
  const auto n = static_cast<size_t>(frames);
  block_signals s{std::vector<double>(n), std::vector<double>(n, 0.125), std::vector<double>(n)};
  for (int32_t i = 0; i < frames; ++i) {
    s.phase[static_cast<size_t>(i)] = (i + 0.5) / frames;
    s.point2[static_cast<size_t>(i)] = 0.6 + 0.25 * i / frames;
  }
  return s;
}

struct outcome {
  int mixed_blocks = 0;
  int first_mixed = -1;
  std::array<int, 4> seen{};  // blocks equal to each combination of the two values
};

// Renders kBlocks blocks of in's length with `render` while a second thread toggles hi (as an
// attribute) and Point 1 (as a float at inlet 1) on `x`, and sorts every block by the combination
// it equals.
outcome race(void* x, connection_pattern pattern, const block_signals& in,
             const std::function<void(double*)>& render) {
  const auto frames = static_cast<int32_t>(in.phase.size());
  // The four whole blocks that are allowed: each value of hi with each value of Point 1.
  std::array<std::vector<double>, 4> allowed;
  for (int c = 0; c < 4; ++c) {
    shaper_state s = record_fields(x);
    s.hi = kHi[c & 1];
    s.point1 = kPoint1[c >> 1];
    allowed[static_cast<size_t>(c)].resize(in.phase.size());
    render_by_procedure(s, pattern, in.phase.data(), in.point1.data(), in.point2.data(),
                        allowed[static_cast<size_t>(c)].data(), frames);
  }
  std::atomic<bool> done{false};
  std::atomic<uint32_t> changes{0};
  // The values and the pauses between changes are drawn at random, so that the changes cannot
  // fall into step with the blocks.
  std::thread toggler([&] {
    uint32_t r = 12345;
    auto next = [&r] { return r = r * 1664525u + 1013904223u; };
    volatile uint32_t sink = 0;
    while (!done.load(std::memory_order_relaxed)) {
      standin_set_attribute(x, "hi", kHi[next() >> 31]);
      for (uint32_t spin = next() >> 24; spin > 0; --spin)
        sink = sink + spin;
      standin_send_float(x, 1, kPoint1[next() >> 31]);
      changes.fetch_add(1);
    }
  });
  outcome o;
  std::vector<double> out(in.phase.size());
  uint32_t seen_changes = 0;
  for (int b = 0; b < kBlocks; ++b) {
    // Every few blocks, wait for the other thread to have changed the values again, so that
    // changes keep landing during the run even on a busy machine.
    if (b % 8 == 0) {
      while (changes.load() == seen_changes)
        std::this_thread::yield();
      seen_changes = changes.load();
    }
    render(out.data());
    bool matched = false;
    for (int c = 0; c < 4 && !matched; ++c) {
      matched = true;
      for (int32_t i = 0; i < frames && matched; ++i)
        matched = same_double(out[static_cast<size_t>(i)], allowed[static_cast<size_t>(c)][i]);
      if (matched)
        ++o.seen[static_cast<size_t>(c)];
    }
    if (!matched && o.mixed_blocks++ == 0)
      o.first_mixed = b;
  }
  done = true;
  toggler.join();
  return o;
}

class BlockAtomic : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(velmo_module().cls, nullptr);
    standin_set_logging(0);  // the toggler sends hundreds of thousands of messages
  }
  void TearDown() override { standin_set_logging(1); }
};

TEST_F(BlockAtomic, EveryBlockOfEachRendererSeesOneValueOfEachField) {
  const struct {
    const char* name;
    int16_t counts[3];
  } renderers[] = {{"fixed", {1, 0, 0}}, {"mixed", {1, 0, 1}}, {"signal", {1, 1, 1}}};
  for (const int32_t frames : kBlockSizes) {
    const block_signals in = make_signals(frames);
    for (const auto& r : renderers) {
      SCOPED_TRACE(std::string(r.name) + ", blocks of " + std::to_string(frames) + " frames");
      void* x = standin_new_instance(velmo_module().cls, "0.25 0.75");
      ASSERT_NE(x, nullptr);
      ASSERT_EQ(standin_prepare(x, r.counts, 3, 48000.0, frames), 1);
      const connection_pattern pattern{true, r.counts[1] != 0, r.counts[2] != 0};
      block_signals copy = in;
      const outcome o = race(x, pattern, in, [&](double* out) {
        double* ins[3] = {copy.phase.data(), copy.point1.data(), copy.point2.data()};
        double* outs[1] = {out};
        standin_render(x, ins, 3, outs, 1, frames);
      });
      EXPECT_EQ(o.mixed_blocks, 0) << "first at block " << o.first_mixed;
      // The toggles landed during the run: more than one value of hi was seen.
      EXPECT_GT(o.seen[0] + o.seen[2], 0);
      EXPECT_GT(o.seen[1] + o.seen[3], 0);
      if (!pattern.point1) {  // and both values of the stored Point 1, where it is used
        EXPECT_GT(o.seen[0] + o.seen[1], 0);
        EXPECT_GT(o.seen[2] + o.seen[3], 0);
      }
      standin_free_instance(x);
    }
  }
}

// The check itself finds a mix: a renderer that reads hi afresh for every sample, and waits
// in mid-block for the other thread to change it, writes blocks that equal no combination.
TEST_F(BlockAtomic, ARendererThatReadsTheRecordPerSampleIsCaught) {
  const block_signals in = make_signals(kMaxFrames);
  void* x = standin_new_instance(velmo_module().cls, "0.25 0.75");
  ASSERT_NE(x, nullptr);
  double* hi =
      reinterpret_cast<double*>(static_cast<char*>(x) + kStateOffset + offsetof(shaper_state, hi));
  const connection_pattern fixed{true, false, false};
  const outcome o = race(x, fixed, in, [&](double* out) {
    const shaper_state s = record_fields(x);
    double first = 0.0;
    for (int32_t i = 0; i < kMaxFrames; ++i) {
      double h = std::atomic_ref<double>(*hi).load(std::memory_order_relaxed);
      if (i == 0)
        first = h;
      for (int spin = 0; i == kMaxFrames / 2 && h == first && spin < 1000000; ++spin)
        h = std::atomic_ref<double>(*hi).load(std::memory_order_relaxed);
      out[i] =
          shape_sample(fold_phase(in.phase[static_cast<size_t>(i)]), s.point1, s.point2, h, s.lo);
    }
  });
  EXPECT_GT(o.mixed_blocks, kBlocks / 2);
  standin_free_instance(x);
}

}  // namespace
