// The library entry routine, called directly: it answers 1 for every reason and turns off
// thread notifications, with the handle it was given, on process attach only.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "module.h"
#include "velmo.h"

namespace {

TEST(LibraryEntry, TurnsOffThreadNotificationsOnProcessAttachOnly) {
  int token = 0;
  void* handle = &token;
  char expected[64];
  std::snprintf(expected, sizeof expected, "DisableThreadLibraryCalls(%p)", handle);
  for (uint32_t reason : {0u, 1u, 2u, 3u, 4u, 0xFFFFFFFFu}) {
    standin_log_clear();
    EXPECT_EQ(velmo_dllmain(handle, reason, nullptr), 1) << reason;
    const std::vector<std::string> calls = recorded_calls();
    if (reason == 1) {
      EXPECT_EQ(calls, std::vector<std::string>{expected});
    } else {
      EXPECT_TRUE(calls.empty()) << reason;
    }
  }
}

}  // namespace
