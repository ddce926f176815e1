// Many instances and re-preparation: instances share nothing that changes (each renders
// interleaved with a thousand others exactly as it does alone), creation and release leave
// nothing behind, and a re-prepared instance renders like a fresh one prepared once.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "battery.h"
#include "bits.h"

namespace battery {
namespace {

class ManyInstances : public fixture {};
class Repreparation : public fixture {};

std::string number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// Instance i's own arguments, attributes, connections, messages and blocks, all derived from
// i, so that a solo run and an interleaved run do exactly the same to it.
struct plan {
  static constexpr int kBlocks = 6;
  int index;

  std::string arguments() const {
    const double p1 = -0.1 + 0.0013 * (index % 997);  // also below 0 and above 1, unclamped
    const double p2 = p1 + 0.0007 * (index % 1009);
    return number(p1) + " " + number(p2) + " @hi " + number(1.0 + 0.001 * index) + " @lo " +
           number(-0.0005 * index);
  }
  counts connections() const {
    std::mt19937 rng(static_cast<uint32_t>(index));
    return counts_of_pattern(index % 8, rng);
  }
  // One step: a float to an inlet chosen by the block, then the block; the procedure's
  // samples for it go to `reference` when that is not null.
  testing::AssertionResult step(void* x, int block, std::vector<double>* out,
                                std::vector<double>* reference = nullptr) const {
    std::mt19937 rng(static_cast<uint32_t>(index * 7919 + block));
    const int32_t inlet = (index + block) % 4;  // 3 is no inlet
    standin_send_float(x, inlet, random_value(rng, 20));
    const int32_t n = std::uniform_int_distribution<int32_t>(0, 160)(rng);
    const auto ph = random_values(rng, n), p1 = random_values(rng, n), p2 = random_values(rng, n);
    const block_inputs in{ph.data(), p1.data(), p2.data()};
    out->resize(static_cast<size_t>(n));
    if (reference != nullptr) {
      reference->resize(static_cast<size_t>(n));
      reference_block(record_fields(x), in, n, reference->data());
    }
    return render_block(x, in, n, out->data());
  }
};

TEST_F(ManyInstances, InterleavedInstancesEachRenderAsTheyDoAlone) {
  const int count = sized(100, 1000);
  figures f("many instances");
  // Alone, one after the other, each also held against the procedure.
  std::vector<std::vector<std::vector<double>>> solo(static_cast<size_t>(count));
  int64_t total = 0;
  std::vector<double> want;
  for (int i = 0; i < count; ++i) {
    const plan p{i};
    instance x(p.arguments());
    ASSERT_EQ(x.prepare(p.connections()), 1);
    solo[static_cast<size_t>(i)].resize(plan::kBlocks);
    for (int b = 0; b < plan::kBlocks; ++b) {
      auto& got = solo[static_cast<size_t>(i)][static_cast<size_t>(b)];
      ASSERT_TRUE(p.step(x.get(), b, &got, &want));
      int64_t first = 0;
      const int64_t m =
          mismatches(want.data(), got.data(), static_cast<int64_t>(got.size()), &first);
      EXPECT_EQ(m, 0) << "instance " << i << " alone, block " << b << ", first at " << first;
      total += m;
    }
  }

  const int32_t live_before = standin_live_instances();
  std::vector<std::unique_ptr<instance>> all;
  for (int i = 0; i < count; ++i) {
    all.push_back(std::make_unique<instance>(plan{i}.arguments()));
    ASSERT_EQ(all.back()->prepare(plan{i}.connections()), 1);
  }
  EXPECT_EQ(standin_live_instances(), live_before + count);
  // Each round visits every instance once, in a new order.
  std::vector<int> order(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    order[static_cast<size_t>(i)] = i;
  }
  std::mt19937 rng(99);
  std::vector<double> out;
  for (int b = 0; b < plan::kBlocks; ++b) {
    std::shuffle(order.begin(), order.end(), rng);
    for (const int i : order) {
      ASSERT_TRUE(plan{i}.step(all[static_cast<size_t>(i)]->get(), b, &out));
      const auto& want = solo[static_cast<size_t>(i)][static_cast<size_t>(b)];
      ASSERT_EQ(want.size(), out.size());
      int64_t first = 0;
      const int64_t m =
          mismatches(want.data(), out.data(), static_cast<int64_t>(out.size()), &first);
      EXPECT_EQ(m, 0) << "instance " << i << " (" << plan{i}.arguments() << "), block " << b
                      << ", first at " << first;
      total += m;
    }
  }
  f.messages(int64_t{2} * count * plan::kBlocks);  // alone and interleaved
  f.mismatches(total);
  f.note(std::to_string(count) + " live instances");
  all.clear();
  EXPECT_EQ(standin_live_instances(), live_before);
}

TEST_F(ManyInstances, CreateAndFreeCyclesLeaveNoInstanceBehind) {
  const int cycles = sized(1000, 10000);
  figures f("create/free cycles");
  const int32_t live_before = standin_live_instances();
  std::vector<double> out(64);
  const std::vector<double> ramp(64, 0.375);
  for (int k = 0; k < cycles; ++k) {
    {
      instance x(number(0.0001 * k) + " 0.9 @hi " + number(k));
      ASSERT_EQ(standin_live_instances(), live_before + 1) << "cycle " << k;
      if (k % 16 == 0) {  // some of them also prepared and rendered before they go
        ASSERT_EQ(x.prepare({1, 0, 0}), 1);
        ASSERT_TRUE(render_block(x.get(), {ramp.data(), nullptr, nullptr}, 64, out.data()));
      }
    }
    ASSERT_EQ(standin_live_instances(), live_before) << "cycle " << k;
  }
  f.note(std::to_string(cycles) + " cycles");
}

// One instance prepared again and again, each time through another pattern, against a fresh
// instance with the same record prepared once with the same counts.
TEST_F(Repreparation, EachPreparationRendersLikeAFreshInstancePreparedOnce) {
  const int preparations = sized(200, 1000);
  figures f("re-preparation");
  std::mt19937 rng(31);
  instance x("0.3 0.6 @hi 2 @lo -1");
  int64_t total = 0;
  std::vector<double> got, want;
  for (int k = 0; k < preparations; ++k) {
    // An ordinary float to a random inlet, so that the stored values move as well.
    standin_send_float(x.get(), std::uniform_int_distribution<int32_t>(0, 2)(rng),
                       std::uniform_real_distribution<double>(-0.5, 1.5)(rng));
    const counts c = counts_of_pattern(k % 8, rng);
    ASSERT_EQ(x.prepare(c, 96000.0, 4096), 1);
    const shaper_state s = x.state();
    ASSERT_EQ(s.input_connected, c.phase);
    ASSERT_EQ(s.point1_connected, c.point1);
    ASSERT_EQ(s.point2_connected, c.point2);

    // The same record, made from scratch: the points as (unclamped) creation arguments.
    instance fresh(number(s.point1) + " " + number(s.point2) + " @hi 2 @lo -1");
    standin_send_float(fresh.get(), 0, s.input_value);
    ASSERT_EQ(fresh.prepare(c, 96000.0, 4096), 1);
    const shaper_state t = fresh.state();
    ASSERT_TRUE(same_double(s.input_value, t.input_value) && same_double(s.point1, t.point1) &&
                same_double(s.point2, t.point2))
        << "the fresh instance's record differs";

    for (int b = 0; b < 2; ++b) {
      const int32_t n = std::uniform_int_distribution<int32_t>(0, 300)(rng);
      const auto ph = random_values(rng, n), p1 = random_values(rng, n), p2 = random_values(rng, n);
      const block_inputs in{ph.data(), p1.data(), p2.data()};
      got.resize(static_cast<size_t>(n));
      want.resize(static_cast<size_t>(n));
      ASSERT_TRUE(render_block(fresh.get(), in, n, want.data()));
      ASSERT_TRUE(render_block(x.get(), in, n, got.data()));
      int64_t first = 0;
      const int64_t m = mismatches(want.data(), got.data(), n, &first);
      EXPECT_EQ(m, 0) << "preparation " << k << ", " << describe(c) << ", block " << b
                      << ", first at " << first;
      total += m;
    }
  }
  f.messages(preparations);
  f.mismatches(total);
  f.note(std::to_string(preparations) + " preparations");
}

}  // namespace
}  // namespace battery
