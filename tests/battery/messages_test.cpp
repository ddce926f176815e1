// Message fuzzing: random floats to every kind of inlet number, random attribute changes and
// random re-preparations between blocks of random size; each float must land in the record as
// its inlet's rule says, and each block must equal the procedure run on the record as it stood.
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "battery.h"
#include "bits.h"

namespace battery {
namespace {

class MessageFuzzing : public fixture {};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The record the rules predict: what each float and attribute change stores.
void apply_float(shaper_state& s, int32_t inlet, double v) {
  switch (inlet) {
    case 0:
      s.input_value = v;
      break;
    case 1:
      s.point1 = clamp_point1(v);
      break;
    case 2:
      s.point2 = clamp_point2(v, s.point1);
      break;
    default:
      break;
  }
}

testing::AssertionResult same_record(const shaper_state& want, const shaper_state& got) {
  const double w[5] = {want.input_value, want.point1, want.point2, want.hi, want.lo};
  const double g[5] = {got.input_value, got.point1, got.point2, got.hi, got.lo};
  static const char* const kNames[5] = {"input_value", "point1", "point2", "hi", "lo"};
  for (int i = 0; i < 5; ++i) {
    if (!same_double(w[i], g[i])) {
      return testing::AssertionFailure() << kNames[i] << " is " << describe_double(g[i])
                                         << ", expected " << describe_double(w[i]);
    }
  }
  if (want.input_connected != got.input_connected ||
      want.point1_connected != got.point1_connected ||
      want.point2_connected != got.point2_connected) {
    return testing::AssertionFailure() << "stored counts differ";
  }
  return testing::AssertionSuccess();
}

// Mostly small blocks, so that messages fall between many of them.
int32_t fuzz_block_size(std::mt19937& rng) {
  const int u = std::uniform_int_distribution<int>(0, 99)(rng);
  if (u < 70) {
    return std::uniform_int_distribution<int32_t>(1, 256)(rng);
  }
  if (u < 80) {
    return 0;
  }
  if (u < 90) {
    return std::uniform_int_distribution<int32_t>(257, 4096)(rng);
  }
  return u < 95 ? 1 : 8192;
}

int32_t fuzz_inlet(std::mt19937& rng) {
  static constexpr int32_t kOutside[] = {
      3, 4, -1, 1000, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()};
  if (std::uniform_int_distribution<int>(0, 99)(rng) < 85) {
    return std::uniform_int_distribution<int32_t>(0, 2)(rng);
  }
  return kOutside[std::uniform_int_distribution<size_t>(0, std::size(kOutside) - 1)(rng)];
}

// A float of any kind: half of them special, and ordinary ones also in the point range.
double fuzz_value(std::mt19937& rng) {
  if (std::uniform_int_distribution<int>(0, 3)(rng) == 0) {
    return std::uniform_real_distribution<double>(0.0, 1.0)(rng);
  }
  return random_value(rng, 60);
}

counts random_counts(std::mt19937& rng) {
  static constexpr int16_t kCounts[] = {0, 1, 3, -1};
  auto draw = [&] { return kCounts[std::uniform_int_distribution<int>(0, 3)(rng)]; };
  const int16_t phase = draw(), point1 = draw(), point2 = draw();
  return counts{phase, point1, point2};
}

TEST_F(MessageFuzzing, EveryBlockEqualsTheProcedureOnTheRecordOfTheMoment) {
  const int64_t floats = sized<int64_t>(5000, 100000);
  figures f("message fuzzing");
  std::mt19937 rng(2024);
  instance x("0.3 0.6");
  counts c = random_counts(rng);
  ASSERT_EQ(x.prepare(c), 1);
  shaper_state model = x.state();
  int64_t sent = 0, attribute_changes = 0, preparations = 1, block_mismatches = 0;
  std::vector<double> got, want;
  while (sent < floats) {
    const int action = std::uniform_int_distribution<int>(0, 99)(rng);
    if (action < 55) {
      const int32_t inlet = fuzz_inlet(rng);
      const double v = fuzz_value(rng);
      standin_send_float(x.get(), inlet, v);
      apply_float(model, inlet, v);
      ++sent;
      ASSERT_TRUE(same_record(model, x.state()))
          << "after float " << describe_double(v) << " to inlet " << inlet;
    } else if (action < 65) {
      const bool hi = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
      const double v = random_value(rng, 30);
      ASSERT_EQ(standin_set_attribute(x.get(), hi ? "hi" : "lo", v), 0);
      (hi ? model.hi : model.lo) = v;
      ++attribute_changes;
      ASSERT_TRUE(same_record(model, x.state()));
    } else if (action < 97) {
      const int32_t n = fuzz_block_size(rng);
      const auto ph = random_values(rng, n), p1 = random_values(rng, n), p2 = random_values(rng, n);
      const block_inputs in{ph.data(), p1.data(), p2.data()};
      got.resize(static_cast<size_t>(n));
      want.resize(static_cast<size_t>(n));
      reference_block(x.state(), in, n, want.data());
      ASSERT_TRUE(render_block(x.get(), in, n, got.data()));
      int64_t first = 0;
      const int64_t m = mismatches(want.data(), got.data(), n, &first);
      EXPECT_EQ(m, 0) << describe(c) << ", " << n << " frames, first at " << first << " ("
                      << describe_double(got[static_cast<size_t>(first)]) << ", expected "
                      << describe_double(want[static_cast<size_t>(first)]) << ")";
      block_mismatches += m;
    } else {
      c = random_counts(rng);
      ASSERT_EQ(x.prepare(c, 44100.0, 8192), 1);
      model.input_connected = c.phase;
      model.point1_connected = c.point1;
      model.point2_connected = c.point2;
      ++preparations;
      ASSERT_TRUE(same_record(model, x.state())) << describe(c);
    }
  }
  f.messages(sent + attribute_changes);
  f.mismatches(block_mismatches);
  f.note(std::to_string(sent) + " floats, " + std::to_string(attribute_changes) +
         " attribute changes, " + std::to_string(preparations) + " preparations");
  EXPECT_EQ(block_mismatches, 0);
}

// A NaN or an infinity leaves no trace: the first sample whose inputs and stored values are
// ordinary again is finite, within a block and across blocks.
TEST_F(MessageFuzzing, NothingLatchesAfterNaNStops) {
  struct row {
    const char* what;
    int input;  // the signal input that carries the bad value: 0 phase, 1 Point 1, 2 Point 2
    double bad;
  };
  const row rows[] = {
      {"NaN phase", 0, kNaN},          {"infinite phase", 0, kInf},   {"-infinite phase", 0, -kInf},
      {"NaN Point 1", 1, kNaN},        {"infinite Point 1", 1, kInf}, {"NaN Point 2", 2, kNaN},
      {"-infinite Point 2", 2, -kInf},
  };
  constexpr int32_t n = 64, bad_until = 20;
  std::vector<double> ramp(n), p1(n, 0.3), p2(n, 0.7);
  for (int32_t i = 0; i < n; ++i) {
    ramp[static_cast<size_t>(i)] = 0.015625 * i;
  }
  std::vector<double> out(n);
  for (const row& r : rows) {
    instance x("0.3 0.7 @hi 2 @lo -1");
    ASSERT_EQ(x.prepare({1, 1, 1}), 1);
    std::vector<double> signal[3] = {ramp, p1, p2};
    for (int32_t i = 0; i < bad_until; ++i) {
      signal[r.input][static_cast<size_t>(i)] = r.bad;
    }
    const block_inputs mixed{signal[0].data(), signal[1].data(), signal[2].data()};
    ASSERT_TRUE(render_block(x.get(), mixed, n, out.data()));
    for (int32_t i = bad_until; i < n; ++i) {
      ASSERT_TRUE(std::isfinite(out[static_cast<size_t>(i)])) << r.what << ", sample " << i;
    }
    // A wholly bad block, then an ordinary one.
    std::vector<double> bad(n, r.bad);
    block_inputs all_bad{ramp.data(), p1.data(), p2.data()};
    (r.input == 0 ? all_bad.phase : r.input == 1 ? all_bad.point1 : all_bad.point2) = bad.data();
    ASSERT_TRUE(render_block(x.get(), all_bad, n, out.data()));
    if (r.input == 0) {
      EXPECT_TRUE(std::isnan(out[0])) << r.what;  // the bad value does reach the output
    }
    ASSERT_TRUE(render_block(x.get(), {ramp.data(), p1.data(), p2.data()}, n, out.data()));
    for (int32_t i = 0; i < n; ++i) {
      ASSERT_TRUE(std::isfinite(out[static_cast<size_t>(i)])) << r.what << ", next block " << i;
    }
  }

  // Stored values: a NaN phase, Point or attribute gives NaN blocks until an ordinary value
  // is stored, and the very next block is finite.
  struct stored_row {
    const char* arguments;
    int32_t inlet;  // where the values go: 0 the phase, 1 Point 1 (its bad value is in the
                    // arguments), -1 the hi attribute
    double bad, good;
  };
  const stored_row stored[] = {
      {"0.3 0.7", 0, kNaN, 0.1},
      {"0.3 0.7", 0, -kInf, 0.9},
      {"NaN 0.7", 1, kNaN, 0.2},  // a NaN creation argument is stored as is
      {"0.3 0.7", -1, kNaN, 1.0},
  };
  for (const stored_row& r : stored) {
    // No box text types as a NaN number: that argument list is given as the host holds it.
    host_argument nan_list[2] = {};
    nan_list[0].kind = nan_list[1].kind = host_argument_number;
    nan_list[0].value.number = kNaN;
    nan_list[1].value.number = 0.7;
    std::optional<instance> made;
    if (r.inlet == 1)
      made.emplace(2, nan_list);
    else
      made.emplace(r.arguments);
    instance& x = *made;
    ASSERT_EQ(x.prepare({0, 0, 0}), 1);
    if (r.inlet == 0) {
      standin_send_float(x.get(), 0, r.bad);
    } else if (r.inlet < 0) {
      ASSERT_EQ(standin_set_attribute(x.get(), "hi", r.bad), 0);
    }
    ASSERT_TRUE(render_block(x.get(), {}, n, out.data()));
    EXPECT_TRUE(std::isnan(out[0])) << r.arguments << ", inlet " << r.inlet;
    if (r.inlet < 0) {
      ASSERT_EQ(standin_set_attribute(x.get(), "hi", r.good), 0);
    } else {
      standin_send_float(x.get(), r.inlet, r.good);
    }
    ASSERT_TRUE(render_block(x.get(), {}, n, out.data()));
    for (int32_t i = 0; i < n; ++i) {
      ASSERT_TRUE(std::isfinite(out[static_cast<size_t>(i)]))
          << r.arguments << ", inlet " << r.inlet << ", sample " << i;
    }
  }
}

}  // namespace
}  // namespace battery
