// Reports of broken rules, collected instead of ending the run: each names the rule, what was
// wrong and the call, and the operation returns without taking effect.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "module.h"

namespace {

class CollectedReports : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(velmo_module().cls, nullptr);
    standin_collect_violations(1);
    standin_violations_clear();
  }
  void TearDown() override {
    standin_violations_clear();
    standin_collect_violations(0);
  }
};

// Host operations called from the test itself: outside every routine of the module.
TEST_F(CollectedReports, EachNamesTheRuleWhatWasWrongAndTheCall) {
  host_class* cls = velmo_module().cls;
  const struct {
    std::function<void()> call;
    const char* report;
  } rows[] = {
      {[] { EXPECT_EQ(proxy_getinlet(nullptr), 0); },
       "contract violation: proxy_getinlet only during a float message: called outside a float "
       "message (in proxy_getinlet(null))"},
      {[cls] { EXPECT_EQ(object_alloc(cls), nullptr); },
       "contract violation: host operation outside its routine: a creation operation outside the "
       "creation routine (in object_alloc(class velmo~))"},
      {[cls] { EXPECT_EQ(class_addmethod(cls, nullptr, "float", 2, 0), -1); },
       "contract violation: host operation outside its routine: a registration call outside the "
       "module's entry (in class_addmethod(class velmo~, null, \"float\", 2, 0))"},
  };
  for (const auto& r : rows) {
    standin_violations_clear();
    r.call();
    ASSERT_EQ(standin_violation_count(), 1) << r.report;
    EXPECT_STREQ(standin_violation(0), r.report);
  }
  standin_violations_clear();
  EXPECT_EQ(standin_violation_count(), 0);
}

// Every control call on an instance that is no longer live is reported, and does nothing; a
// block is reported too when the instance was the last one this thread rendered.
TEST_F(CollectedReports, ControlCallsOnAFreedInstanceAreReported) {
  void* x = standin_new_instance(velmo_module().cls, "0.25 0.75");
  ASSERT_NE(x, nullptr);
  double value = 0.0;
  int16_t counts[3] = {1, 0, 0};
  double samples[1] = {0.5};
  double* buffers[3] = {samples, samples, samples};
  ASSERT_EQ(standin_prepare(x, counts, 3, 48000.0, 1), 1);
  standin_render(x, buffers, 3, buffers, 1, 1);
  standin_free_instance(x);
  ASSERT_EQ(standin_violation_count(), 0);
  const struct {
    std::function<void()> call;
    const char* name;
  } rows[] = {
      {[x] { EXPECT_EQ(standin_instance_inlets(x), 0); }, "standin_instance_inlets"},
      {[x] { EXPECT_EQ(standin_instance_outlets(x), 0); }, "standin_instance_outlets"},
      {[x] { EXPECT_EQ(standin_instance_class(x), nullptr); }, "standin_instance_class"},
      {[x] { standin_send_float(x, 1, 0.5); }, "standin_send_float"},
      {[x] { standin_assist(x, 1, 0, nullptr); }, "standin_assist"},
      {[x] { EXPECT_EQ(standin_set_attribute(x, "hi", 2.0), -1); }, "standin_set_attribute"},
      {[x, &value] { EXPECT_EQ(standin_get_attribute(x, "hi", &value), -1); },
       "standin_get_attribute"},
      {[x, &counts] { EXPECT_EQ(standin_prepare(x, counts, 3, 48000.0, 1), 0); },
       "standin_prepare"},
      {[x, &buffers] { standin_render(x, buffers, 3, buffers, 1, 1); }, "standin_render"},
      {[x] { standin_free_instance(x); }, "standin_free_instance"},
  };
  for (const auto& r : rows) {
    standin_violations_clear();
    r.call();
    ASSERT_EQ(standin_violation_count(), 1) << r.name;
    EXPECT_EQ(std::string(standin_violation(0)),
              std::string("contract violation: control calls on a live instance: not a live "
                          "instance (freed, or never made) (in ") +
                  r.name + ")");
  }
}

}  // namespace
