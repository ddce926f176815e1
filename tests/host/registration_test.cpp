// Loading the module and registering the class: the exact sequence of host calls, the class
// as the host holds it afterwards, and the handle published only after registration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module.h"

namespace {

// The instance record: a 96-byte host header, then five doubles and three 32-bit counts,
// padded to 8 bytes. hi and lo are the fourth and fifth doubles.
constexpr int kInstanceSize = 96 + 56;
constexpr int kHiOffset = 96 + 24;
constexpr int kLoOffset = 96 + 32;

TEST(Registration, EntryMakesTheHostCallsInOrder) {
  const loaded_module& m = velmo_module();
  const std::string hi_label(kHiLabel), lo_label(kLoLabel);
  const std::vector<std::string> expected = {
      "class_new(\"velmo~\", routine, z_dsp_free, " + std::to_string(kInstanceSize) +
          ", null, 8, 0)",
      "class_addmethod(class velmo~, routine, \"dsp64\", 9, 0)",
      "class_addmethod(class velmo~, routine, \"float\", 2, 0)",
      "class_addmethod(class velmo~, routine, \"assist\", 9, 0)",
      "gensym(\"float64\")",
      "attr_offset_new(\"hi\", 'float64, 0, null, null, " + std::to_string(kHiOffset) + ")",
      "class_addattr(class velmo~, attribute hi)",
      "gensym_tr(\"Maximum Value\")",
      "gensym(\"symbol\")",
      "class_attr_addattr_format(class velmo~, \"hi\", \"label\", 'symbol, 0, \"s\", '" + hi_label +
          ")",
      "gensym(\"float64\")",
      "attr_offset_new(\"lo\", 'float64, 0, null, null, " + std::to_string(kLoOffset) + ")",
      "class_addattr(class velmo~, attribute lo)",
      "gensym_tr(\"Minimum Value\")",
      "gensym(\"symbol\")",
      "class_attr_addattr_format(class velmo~, \"lo\", \"label\", 'symbol, 0, \"s\", '" + lo_label +
          ")",
      "class_dspinit(class velmo~)",
      "gensym(\"box\")",
      "class_register('box, class velmo~)",
      // The creation tried from inside class_register: the class is not yet published.
      "object_alloc(null)",
  };
  EXPECT_EQ(m.entry_calls, expected);
}

TEST(Registration, ClassIsPublishedOnlyAfterRegistering) {
  const loaded_module& m = velmo_module();
  EXPECT_EQ(m.instance_during_register, nullptr);
  ASSERT_NE(m.cls, nullptr);
  void* x = standin_new_instance(m.cls, "");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(standin_instance_class(x), m.cls);
  standin_free_instance(x);
}

TEST(Registration, EntryReturnsWhatRegistrationReturned) {
  EXPECT_EQ(velmo_module().entry_result, kRegisterResult);
}

TEST(Registration, ClassHasThreeMessagesAndTwoLabelledAttributes) {
  const host_class* c = velmo_module().cls;
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(standin_class_name(c), "velmo~");
  EXPECT_EQ(standin_class_instance_size(c), kInstanceSize);
  EXPECT_EQ(standin_class_creation_code(c), 8);
  EXPECT_EQ(standin_class_is_signal(c), 1);
  // The release routine is the audio library's own, not a stub inside the module.
  EXPECT_EQ(standin_class_release(c), standin_audio_release_routine());
  ASSERT_NE(standin_audio_release_routine(), nullptr);

  const std::vector<std::pair<std::string, int>> methods = {
      {"dsp64", 9}, {"float", 2}, {"assist", 9}};
  ASSERT_EQ(standin_class_method_count(c), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(standin_class_method_name(c, i), methods[i].first);
    EXPECT_EQ(standin_class_method_code(c, i), methods[i].second);
  }

  ASSERT_EQ(standin_class_attribute_count(c), 2);
  EXPECT_STREQ(standin_class_attribute_name(c, 0), "hi");
  EXPECT_STREQ(standin_class_attribute_type(c, 0), "float64");
  EXPECT_EQ(standin_class_attribute_offset(c, 0), kHiOffset);
  EXPECT_STREQ(standin_class_attribute_label(c, 0), kHiLabel);
  EXPECT_STREQ(standin_class_attribute_name(c, 1), "lo");
  EXPECT_STREQ(standin_class_attribute_type(c, 1), "float64");
  EXPECT_EQ(standin_class_attribute_offset(c, 1), kLoOffset);
  EXPECT_STREQ(standin_class_attribute_label(c, 1), kLoLabel);
}

}  // namespace
