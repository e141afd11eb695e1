// The EPG's install into the DVB core's EPG seam: it keeps the entries found there, answers
// the event entries itself, and the uninstall gives the seam its former table back.
#include <gtest/gtest.h>

#include "dvb_epg.h"
#include "dvbc_neighbours.h"
#include "epg_event.h"

namespace {

int foundData(void *, int, void *) { return 42; }

TEST(DvbEpgInstall, KeepsTheEntriesFoundAndGivesTheFormerTableBack) {
  DvbcEpgNeighbour found{};
  found.dataGetProperty = foundData;
  dvbcore_setEpgNeighbour(&found);
  int32_t size = 0;
  EXPECT_EQ(EPGEvent_getProperty(nullptr, EPG_EVENT_PROP_RECORD_SIZE, &size), -1);  // no EPG yet

  ASSERT_EQ(DvbEpg_install(), 0);
  ASSERT_EQ(DvbEpg_install(), 0);
  EXPECT_EQ(EPGEvent_getProperty(nullptr, EPG_EVENT_PROP_RECORD_SIZE, &size), 0);
  EXPECT_EQ(size, static_cast<int32_t>(sizeof(EPGEvent)));
  EXPECT_EQ(DvbEitData_getProperty(nullptr, 1, nullptr), 42);
  const SdkTm a{0, 0, 0, 2, 0, 126, 0, 0, 0}, b{0, 0, 0, 1, 0, 126, 0, 0, 0};
  EXPECT_EQ(EPG_compareDateTime(&a, &b), 1);

  ASSERT_EQ(DvbEpg_uninstall(), 0);
  EXPECT_EQ(dvbcore_epgNeighbour(), &found);
  EXPECT_EQ(EPG_compareDateTime(&a, &b), 0);  // the absent answer
  EXPECT_EQ(DvbEpg_uninstall(), 0);
  EXPECT_EQ(dvbcore_epgNeighbour(), &found);
  dvbcore_setEpgNeighbour(nullptr);
}

}  // namespace
