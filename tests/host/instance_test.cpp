// Instances through the host: creation from a box's arguments, the float and assist methods,
// preparation of the signal chain, and blocks rendered through the registered renderer.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bits.h"
#include "module.h"
#include "reference.h"
#include "signals.h"

namespace {

// Drives the object through a test host: an instance is created from typed arguments, receives
// floats and attribute changes, is prepared with connection counts and then renders blocks.
// Preparation stores the counts in the instance's record and registers a renderer that fits them,
// so a test must prepare before it renders and again when connections change. Results are read
// back as a snapshot of the record, as the host's log of calls, or as samples compared with the
// reference renderers. The log outlives a single test, so it is cleared before the calls under
// test.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// An instance that is freed at the end of the test.
class instance {
 public:
  explicit instance(const char* arguments)
      : x_(standin_new_instance(velmo_module().cls, arguments)) {}
  ~instance() { standin_free_instance(x_); }
  // Two copies would free the same instance twice.
  instance(const instance&) = delete;
  instance& operator=(const instance&) = delete;
  void* get() const { return x_; }
  // Returns a copy of the fields as they are now; call it again after a float, an attribute change
  // or a preparation.
  shaper_state state() const { return record_fields(x_); }

 private:
  void* x_;
};

class Instances : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so no test creates an instance from a
    // null class. Clearing the log comes second, so calls recorded while the module was fetched do
    // not count.
    ASSERT_NE(velmo_module().cls, nullptr);
    standin_log_clear();
  }
};

TEST_F(Instances, CreationStoresArgumentsUnclampedAndAppliesAttributesLast) {
  struct row {
    const char* arguments;
    double point1, point2, hi, lo;
  };
  // 70000 arguments, more than 16 bits count: the points are read with the whole count (the
  // plain arguments are counted in the list narrowed to 16 bits, 4464 long).
  std::string long_list = "0.25 0.75";
  for (int i = 0; i < 69998; ++i)
    long_list += " 1";
  // The last row keeps a pointer into long_list, so the string must be complete before this table
  // is built and must not change afterwards. Points are stored as typed: 1.5 and -2 stay, where a
  // float message would be clamped.
  const row rows[] = {
      {"", 0.0, 0.0, 1.0, 0.0},
      {"0.3", 0.3, 0.0, 1.0, 0.0},
      {"1.5 -2", 1.5, -2.0, 1.0, 0.0},
      {"0.1 0.2 0.3", 0.1, 0.2, 1.0, 0.0},
      {"0.3 @hi 5", 0.3, 0.0, 5.0, 0.0},
      {"@hi 3 @lo 4", 0.0, 0.0, 3.0, 4.0},
      {"0.25 0.75 @hi 2", 0.25, 0.75, 2.0, 0.0},
      {"@lo -1", 0.0, 0.0, 1.0, -1.0},
      // A symbol where a number belongs: the reader writes nothing, so 0.0 stays.
      {"wide 0.5", 0.0, 0.5, 1.0, 0.0},
      // Words typed as a box types them: only decimal forms are numbers.
      {"0x10 -.5", 0.0, -0.5, 1.0, 0.0},
      {"inf 5. @hi nan @lo 0x1p-2", 0.0, 5.0, 1.0, 0.0},
      {"99999999999999999999 +7", 1e20, 7.0, 1.0, 0.0},
      {long_list.c_str(), 0.25, 0.75, 1.0, 0.0},
  };
  for (const row& r : rows) {
    // Cuts the row of 70000 arguments down to a readable failure message.
    const std::string shown = std::string(r.arguments).substr(0, 40);
    instance x(r.arguments);
    ASSERT_NE(x.get(), nullptr) << shown;
    const shaper_state s = x.state();
    EXPECT_SAME_DOUBLE(s.input_value, 0.0) << shown;
    EXPECT_SAME_DOUBLE(s.point1, r.point1) << shown;
    EXPECT_SAME_DOUBLE(s.point2, r.point2) << shown;
    EXPECT_SAME_DOUBLE(s.hi, r.hi) << shown;
    EXPECT_SAME_DOUBLE(s.lo, r.lo) << shown;
    EXPECT_EQ(standin_instance_inlets(x.get()), 3) << shown;
    EXPECT_EQ(standin_instance_outlets(x.get()), 1) << shown;
  }
}

TEST_F(Instances, CreationMakesTheHostCallsInOrder) {
  struct row {
    const char* arguments;
    std::vector<std::string> calls;
  };
  // The argument calls get the whole count, attributes included: 3 for 0.3 @hi 5. How many points
  // are read depends on the plain arguments, so that row reads index 0 only, an empty box reads
  // none, and a third number is not asked for. Attributes are processed last, after the signal
  // setup and the outlet.
  const row rows[] = {
      {"",
       {"object_alloc(class velmo~)", "attr_args_offset(0, arguments)", "z_dsp_setup(instance, 3)",
        "outlet_new(instance, \"signal\")", "attr_args_process(instance, 0, arguments)"}},
      {"0.3 @hi 5",
       {"object_alloc(class velmo~)", "attr_args_offset(3, arguments)",
        "atom_arg_getdouble(pointer, 0, 3, arguments)", "z_dsp_setup(instance, 3)",
        "outlet_new(instance, \"signal\")", "attr_args_process(instance, 3, arguments)"}},
      {"0.1 0.2 0.3",
       {"object_alloc(class velmo~)", "attr_args_offset(3, arguments)",
        "atom_arg_getdouble(pointer, 0, 3, arguments)",
        "atom_arg_getdouble(pointer, 1, 3, arguments)", "z_dsp_setup(instance, 3)",
        "outlet_new(instance, \"signal\")", "attr_args_process(instance, 3, arguments)"}},
  };
  for (const row& r : rows) {
    // Also drops the release call that the previous row's instance made in its destructor. The
    // comparison below runs while x is still alive, before its own release is recorded.
    standin_log_clear();
    instance x(r.arguments);
    EXPECT_EQ(recorded_calls(), r.calls) << r.arguments;
  }
}

TEST_F(Instances, FailedAllocationReturnsNullAndCallsNothingMore) {
  const int32_t live = standin_live_instances();
  // Makes the next allocation fail. The single recorded call then shows that neither the argument
  // readers nor the signal setup ran for the null object, and the unchanged live count shows that
  // nothing was left behind.
  standin_fail_allocations(1);
  EXPECT_EQ(standin_new_instance(velmo_module().cls, "0.25 0.75 @hi 2"), nullptr);
  EXPECT_EQ(recorded_calls(), std::vector<std::string>{"object_alloc(class velmo~)"});
  EXPECT_EQ(standin_live_instances(), live);
}

TEST_F(Instances, FreeingReleasesThroughTheHost) {
  const int32_t live = standin_live_instances();
  // A bare pointer, because the wrapper's destructor would free the instance a second time.
  void* x = standin_new_instance(velmo_module().cls, "");
  EXPECT_EQ(standin_live_instances(), live + 1);
  standin_log_clear();
  standin_free_instance(x);
  EXPECT_EQ(standin_live_instances(), live);
  EXPECT_EQ(recorded_calls(), std::vector<std::string>{"z_dsp_free(instance)"});
}

TEST_F(Instances, FloatsAreStoredThroughTheClampRules) {
  // NaN rows: the clamp rules' ordered comparisons raise invalid on NaN themselves.
  const standin_unmasked_scope nan_comparisons(standin_fe_divide_by_zero | standin_fe_overflow);
  struct row {
    int32_t inlet;
    double value;
    double input_value, point1, point2;  // the fields afterwards, from point1 0.4, point2 0.6
  };
  // Inlet 0 stores the phase as sent, even 2.75 or NaN. Inlet 1 is limited to 0 to 1, where NaN
  // gives 0 and -0.0 keeps its sign. Inlet 2 is cut to 1 or raised to the stored Point 1, so both
  // 0.3 and NaN become 0.4. The other inlet numbers change no field.
  const row rows[] = {
      {0, 2.75, 2.75, 0.4, 0.6},  {0, -0.5, -0.5, 0.4, 0.6}, {0, kNaN, kNaN, 0.4, 0.6},
      {1, 0.25, 0.0, 0.25, 0.6},  {1, 1.0, 0.0, 1.0, 0.6},   {1, 1.5, 0.0, 1.0, 0.6},
      {1, -0.3, 0.0, 0.0, 0.6},   {1, kInf, 0.0, 1.0, 0.6},  {1, -kInf, 0.0, 0.0, 0.6},
      {1, kNaN, 0.0, 0.0, 0.6},   {1, -0.0, 0.0, -0.0, 0.6}, {2, 0.3, 0.0, 0.4, 0.4},
      {2, 0.4, 0.0, 0.4, 0.4},    {2, 0.9, 0.0, 0.4, 0.9},   {2, 2.0, 0.0, 0.4, 1.0},
      {2, kNaN, 0.0, 0.4, 0.4},   {3, 0.9, 0.0, 0.4, 0.6},   {-1, 0.9, 0.0, 0.4, 0.6},
      {1000, 0.9, 0.0, 0.4, 0.6},
  };
  for (const row& r : rows) {
    // A new instance for each row, so every row starts from 0.4 and 0.6 whatever the row before it
    // stored.
    instance x("0.4 0.6");
    standin_log_clear();
    standin_send_float(x.get(), r.inlet, r.value);
    const shaper_state s = x.state();
    const std::string where =
        "inlet " + std::to_string(r.inlet) + " value " + std::to_string(r.value);
    EXPECT_SAME_DOUBLE(s.input_value, r.input_value) << where;
    EXPECT_SAME_DOUBLE(s.point1, r.point1) << where;
    EXPECT_SAME_DOUBLE(s.point2, r.point2) << where;
    EXPECT_SAME_DOUBLE(s.hi, 1.0) << where;
    EXPECT_SAME_DOUBLE(s.lo, 0.0) << where;
    // The host is asked for the inlet once per float, even when the answer leads to nothing being
    // stored.
    EXPECT_EQ(recorded_calls(), std::vector<std::string>{"proxy_getinlet(instance)"}) << where;
  }
}

TEST_F(Instances, PointTwoIsClampedAgainstTheStoredPointOneOfTheMoment) {
  instance x("");
  standin_send_float(x.get(), 1, 0.2);
  standin_send_float(x.get(), 2, 0.3);
  standin_send_float(x.get(), 1, 0.8);
  EXPECT_SAME_DOUBLE(x.state().point1, 0.8);
  EXPECT_SAME_DOUBLE(x.state().point2, 0.3);  // not re-clamped when Point 1 moves
  // The same 0.3 again: this time it meets the stored 0.8 and is raised to it, so the clamp runs
  // only when Point 2 itself arrives.
  standin_send_float(x.get(), 2, 0.3);
  EXPECT_SAME_DOUBLE(x.state().point2, 0.8);

  // Against unclamped creation arguments above 1 and below 0.
  struct row {
    const char* arguments;
    double sent, point2;
  };
  // The two limits are alternatives, not applied one after the other. With Point 1 at 1.5, 3.0 is
  // above 1 and becomes 1.0, while 0.5 is below Point 1 and becomes 1.5, which is not cut back to
  // 1. With Point 1 at -2 there is no floor at 0: -1.0 stays and -3.0 becomes -2.0.
  for (const row& r :
       {row{"1.5", 0.5, 1.5}, row{"1.5", 3.0, 1.0}, row{"-2", -1.0, -1.0}, row{"-2", -3.0, -2.0}}) {
    instance y(r.arguments);
    standin_send_float(y.get(), 2, r.sent);
    EXPECT_SAME_DOUBLE(y.state().point2, r.point2) << r.arguments << " then " << r.sent;
  }
}

TEST_F(Instances, AssistanceWritesTheTextAndItsNulOnly) {
  struct row {
    int32_t kind, index;
    const char* text;  // null: the buffer is left as it was
  };
  // Kind 1 asks about an inlet and kind 2 about the outlet, where index 7 gets the same text as
  // index 0. Another kind, or an inlet number outside 0 to 2, must leave the buffer untouched.
  const row rows[] = {
      {1, 0, "(signal) Input"},
      {1, 1, "(signal/float) Point 1"},
      {1, 2, "(signal/float) Point 2"},
      {1, 3, nullptr},
      {1, -1, nullptr},
      {2, 0, "(signal) Output"},
      {2, 7, "(signal) Output"},
      {0, 0, nullptr},
      {3, 1, nullptr},
  };
  instance x("");
  for (const row& r : rows) {
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    standin_assist(x.get(), r.kind, r.index, buffer);
    // Counts the text and its NUL: 15 bytes for the first row, so bytes 15 to 63 must still hold
    // the fill. Without a text the check starts at byte 0.
    const size_t written = r.text == nullptr ? 0 : std::strlen(r.text) + 1;
    // An untouched buffer holds no NUL, so a string comparison would run past its end.
    if (r.text != nullptr) {
      EXPECT_STREQ(buffer, r.text) << r.kind << "/" << r.index;
    }
    for (size_t i = written; i < sizeof buffer; ++i) {
      ASSERT_EQ(buffer[i], '#') << r.kind << "/" << r.index << " byte " << i;
    }
  }
}

// Preparation: the counts are stored as given and one renderer is registered, chosen by the
// point counts alone.
TEST_F(Instances, PreparationStoresCountsAndRegistersTheRendererThatFits) {
  struct row {
    int16_t phase, point1, point2;
    renderer_kind kind;
  };
  // Counts of 3 and -1 must be stored unchanged and still count as connected. The phase count
  // varies within each kind, which shows that it plays no part in the choice.
  const row rows[] = {
      {0, 0, 0, renderer_kind::fixed},    {1, 0, 0, renderer_kind::fixed},
      {0, 1, 0, renderer_kind::mixed},    {1, 0, 1, renderer_kind::mixed},
      {3, 3, 0, renderer_kind::mixed},    {0, 0, -1, renderer_kind::mixed},
      {1, 1, 1, renderer_kind::signal},   {0, 3, 3, renderer_kind::signal},
      {-1, -1, 2, renderer_kind::signal},
  };
  // One slot per kind, filled by the first row of that kind and compared with by the later ones; a
  // further kind would need a larger array. All rows share one instance, so this also covers
  // preparing again with other counts.
  host_perform64 seen[3] = {};
  instance x("0.25 0.75");
  for (const row& r : rows) {
    const int16_t counts[3] = {r.phase, r.point1, r.point2};
    standin_log_clear();
    EXPECT_EQ(standin_prepare(x.get(), counts, 3, 48000.0, 64), 1);
    EXPECT_EQ(recorded_calls(),
              std::vector<std::string>{"dsp_add64(chain, instance, routine, 0, null)"});
    const shaper_state s = x.state();
    EXPECT_EQ(s.input_connected, r.phase);
    EXPECT_EQ(s.point1_connected, r.point1);
    EXPECT_EQ(s.point2_connected, r.point2);
    // The same pattern always gives the same routine, and the three kinds are distinct.
    host_perform64& slot = seen[static_cast<int>(r.kind)];
    if (slot == nullptr)
      slot = standin_renderer(x.get());
    EXPECT_EQ(standin_renderer(x.get()), slot) << r.phase << r.point1 << r.point2;
  }
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_NE(seen[1], seen[2]);
  EXPECT_NE(seen[0], seen[2]);
}

TEST_F(Instances, BlocksThroughTheHostEqualTheCoreRenderersInPlaceToo) {
  // The random signals hold NaN and infinities, on which the shape itself raises invalid.
  const standin_unmasked_scope nan_comparisons(standin_fe_divide_by_zero | standin_fe_overflow);
  std::mt19937 rng(5);
  const size_t n = 200;
  for (int pattern = 0; pattern < 8; ++pattern) {
    instance x("0.2 0.7 @hi 3 @lo -1");
    // Matters in the patterns without a phase signal: 1.3 is stored as sent and folds to about
    // 0.3, between the stored points, where the output is hi.
    standin_send_float(x.get(), 0, 1.3);
    // Bit 0 is the phase, bit 1 Point 1 and bit 2 Point 2: pattern 5 gives the counts 1, 0, 1 and
    // so the mixed renderer.
    const int16_t counts[3] = {static_cast<int16_t>(pattern & 1),
                               static_cast<int16_t>((pattern >> 1) & 1),
                               static_cast<int16_t>((pattern >> 2) & 1)};
    ASSERT_EQ(standin_prepare(x.get(), counts, 3, 44100.0, static_cast<int32_t>(n)), 1);
    // Taken after the preparation, so that the reference renderer sees the counts just stored.
    const shaper_state s = x.state();
    const auto ph = random_signal(rng, n), p1 = random_signal(rng, n), p2 = random_signal(rng, n);
    std::vector<double> want(n);
    reference_renderer(select_renderer(counts[1], counts[2]))(&s, ph.data(), p1.data(), p2.data(),
                                                              want.data(), static_cast<int32_t>(n));
    // Separate output, then the output in place of each input in turn. The fixed renderer is
    // given no point arrays at all, since it must not read them.
    for (int aliased = -1; aliased < 3; ++aliased) {
      // Copied anew for each pass, since an output in place destroys its input. The 99.0 fill
      // makes a sample that was not written stand out.
      std::vector<double> a = ph, b = p1, c = p2, separate(n, 99.0);
      double* ins[3] = {a.data(), b.data(), c.data()};
      if (counts[1] == 0 && counts[2] == 0)
        ins[1] = ins[2] = nullptr;
      // A null input cannot hold the output, so the patterns without point signals try only the
      // separate buffer and the phase.
      if (aliased >= 0 && ins[aliased] == nullptr)
        continue;
      double* outs[1] = {aliased < 0 ? separate.data() : ins[aliased]};
      standin_render(x.get(), ins, 3, outs, 1, static_cast<int32_t>(n));
      for (size_t i = 0; i < n; ++i) {
        ASSERT_SAME_DOUBLE(outs[0][i], want[i])
            << "pattern " << pattern << " aliased " << aliased << " sample " << i;
      }
    }
  }
  // Checked after all eight patterns: the host must have counted no calls made to it while a block
  // was rendering.
  EXPECT_EQ(standin_calls_during_blocks(), 0);
}

TEST_F(Instances, RepreparationFollowsTheNewConnections) {
  instance x("0.25 0.75");
  const size_t n = 4;
  std::vector<double> ph = {0.1, 0.5, 0.9, 0.125}, p1(n, 0.5), p2(n, 0.5), out(n);
  double* ins[3] = {ph.data(), p1.data(), p2.data()};
  double* outs[1] = {out.data()};
  const int16_t both[3] = {1, 1, 1}, phase_only[3] = {1, 0, 0};
  ASSERT_EQ(standin_prepare(x.get(), both, 3, 48000.0, 64), 1);
  standin_send_float(x.get(), 1, 0.0);  // stored, but the signal drives Point 1
  standin_render(x.get(), ins, 3, outs, 1, static_cast<int32_t>(n));
  // Phase 0.1 against the signal's 0.5 gives 0.2. The stored 0.0 would have put it in the hold and
  // given 1.0.
  EXPECT_SAME_DOUBLE(out[0], 0.2);
  // The Point signals are removed: the stored points (0.0 and 0.75) are used from now on.
  ASSERT_EQ(standin_prepare(x.get(), phase_only, 3, 48000.0, 64), 1);
  EXPECT_EQ(x.state().point1_connected, 0);
  EXPECT_EQ(x.state().point2_connected, 0);
  standin_render(x.get(), ins, 3, outs, 1, static_cast<int32_t>(n));
  // The 0.0 sent while the signal drove Point 1 was kept and now applies, so there is no rise and
  // phase 0.1 is already in the hold. Phase 0.9 is on the fall from the stored 0.75: 0.1 / 0.25,
  // less rounding.
  EXPECT_SAME_DOUBLE(out[0], 1.0);
  EXPECT_SAME_DOUBLE(out[2], 0.3999999999999999);
}

TEST_F(Instances, AttributeChangesAndFloatsTakeEffectFromTheNextBlock) {
  instance x("0.25 0.75");
  const int16_t carried[3] = {0, 0, 0};
  ASSERT_EQ(standin_prepare(x.get(), carried, 3, 48000.0, 64), 1);
  std::vector<double> out(3);
  // Null inputs are enough here: with all counts at zero, the phase and both points come from the
  // record.
  double* ins[3] = {nullptr, nullptr, nullptr};
  double* outs[1] = {out.data()};
  standin_send_float(x.get(), 0, 2.625);  // folds to 0.625: the hold
  ASSERT_EQ(standin_set_attribute(x.get(), "hi", 4.0), 0);
  standin_render(x.get(), ins, 3, outs, 1, 3);
  for (double v : out)
    EXPECT_SAME_DOUBLE(v, 4.0);
  EXPECT_SAME_DOUBLE(x.state().input_value, 2.625);  // the stored phase is not folded
  ASSERT_EQ(standin_set_attribute(x.get(), "lo", 2.0), 0);
  // 0.125 / 0.25 is 0.5, so the output is 2 + 0.5 * (4 - 2) = 3. No preparation comes between
  // these changes and the next block, so the renderer must take the values from the record at each
  // block.
  standin_send_float(x.get(), 0, 0.125);  // on the rise, half-way from lo to hi
  standin_render(x.get(), ins, 3, outs, 1, 3);
  for (double v : out)
    EXPECT_SAME_DOUBLE(v, 3.0);
}

}  // namespace
