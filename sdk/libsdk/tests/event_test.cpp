/*
 * Checks that an event reaches the function in slot 1 of the table registered as "control", and
 * that without that registration it is dropped while the call still returns 0. The fake function
 * records its arguments in g_posted.
 */
#include <gtest/gtest.h>

#include <vector>

#include "sdk_module.h"
#include "sdk_text.h"

namespace {

struct Posted {
  uintptr_t type, p1, p2;
};
std::vector<Posted> g_posted;

int fakePost(uintptr_t type, uintptr_t p1, uintptr_t p2) {
  g_posted.push_back({type, p1, p2});
  return 1;
}

TEST(ControlPostEvent, PostsASystemEventThroughTheControlTable) {
  ASSERT_EQ(sdk_modBridge_initialize(), 1);
  g_posted.clear();
  EXPECT_EQ(sdk_control_post_event(0, 5100, 1), 0);  // no control module: nothing posted
  EXPECT_TRUE(g_posted.empty());

  void *table[21] = {};
  table[1] = reinterpret_cast<void *>(&fakePost);
  SdkModule record{};
  record.table = table;
  ASSERT_EQ(sdk_registerModule("control", &record), 1);
  const char host[] = "example.test";
  EXPECT_EQ(sdk_control_post_event(99, 5100, reinterpret_cast<uintptr_t>(host)), 0);
  EXPECT_EQ(sdk_control_post_event(0, 5520, 2), 0);
  ASSERT_EQ(g_posted.size(), 2u);
  // The first argument, 99, does not reach the posted event; the type is 0x8006.
  EXPECT_EQ(g_posted[0].type, 0x8006u);
  EXPECT_EQ(g_posted[0].p1, 5100u);
  EXPECT_EQ(g_posted[0].p2, reinterpret_cast<uintptr_t>(host));  // pointer-sized words
  EXPECT_EQ(g_posted[1].p1, 5520u);

  // The table and record live on this stack frame, so they are unregistered before it ends.
  ASSERT_EQ(sdk_unregisterModule("control"), 1);
  EXPECT_EQ(sdk_control_post_event(0, 1, 2), 0);  // gone again: nothing posted
  EXPECT_EQ(g_posted.size(), 2u);
}

}  // namespace
