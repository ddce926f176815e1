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

}  // namespace
