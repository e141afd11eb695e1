// Messages to the DVB core's data control: delivered through slot 64 of the "dvbcore" table
// while one is registered, refused without it.
#include "web_browser.h"

#include "sdk_module.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Sent {
  int message, p1, p2;
};
std::vector<Sent> g_sent;
int recordControl(int message, int p1, int p2) {
  g_sent.push_back({message, p1, p2});
  return 0;
}

TEST(PostMessageToDVB, ReachesTheDataControlOnlyWhileTheTableIsThere) {
  sdk_modBridge_initialize();
  sdk_unregisterModule("dvbcore");
  EXPECT_EQ(PostMessageToDVB(1, 2, 3), 0);  // no table

  static void *table[69] = {};
  SdkModule record{};
  record.table = table;
  ASSERT_EQ(sdk_registerModule("dvbcore", &record), 1);
  EXPECT_EQ(PostMessageToDVB(1, 2, 3), 0);  // no data control in it
  table[64] = reinterpret_cast<void *>(recordControl);
  EXPECT_EQ(PostMessageToDVB(0x501, -1, 7), 1);
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0].message, 0x501);
  EXPECT_EQ(g_sent[0].p1, -1);
  EXPECT_EQ(g_sent[0].p2, 7);

  sdk_unregisterModule("dvbcore");  // looked up on every call: gone is gone
  EXPECT_EQ(PostMessageToDVB(1, 2, 3), 0);
  EXPECT_EQ(g_sent.size(), 1u);
}

}  // namespace
