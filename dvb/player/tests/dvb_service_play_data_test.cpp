// Data services opened through the channel open over a stream the SI engine searched on the
// simulator's file tuner: a service with carousels shows a carousel page in the main frame
// (through the "control" table) instead of AV.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dvb_play_internal.h"
#include "dvb_sdt_property.h"
#include "dvb_service_play.h"
#include "dvb_si.h"
#include "dvbcore_interface.h"
#include "play_doubles.h"
#include "searched_stream.h"

namespace dvbtest {
namespace {

struct MainFrame {
  static inline std::vector<std::string> opened;
  static int openUri(int, const char *uri) {
    opened.emplace_back(uri ? uri : "");
    return 1;
  }
};

class DataServices : public SearchedStream {
 protected:
  DataServices() : SearchedStream(PLAYER_TS_DATA, 5000) {}
  void SetUp() override {
    SearchedStream::SetUp();
    if (HasFatalFailure()) return;
    MainFrame::opened.clear();
    // The DVB core keeps the first "control" table it finds for the rest of the process, so
    // the test fills the shared recording table's slot rather than registering a table of its
    // own that a later test's recordings would miss.
    ControlDouble::table[12] = reinterpret_cast<void *>(&MainFrame::openUri);
    SdkModule control{};
    control.table = ControlDouble::table;
    ASSERT_EQ(sdk_registerModule("control", &control), 1);
    dvbcore_lookupInterfaces();
  }
  void TearDown() override {
    ControlDouble::table[12] = reinterpret_cast<void *>(&ControlDouble::openUri);
    sdk_unregisterModule("control");
    dvbcore_lookupInterfaces();
    SearchedStream::TearDown();
  }
  static SDTService *serviceOf(uint16_t sid) { return DvbSiManager_getService(DvbSiManager_getHandle(), 8, 601, sid, 0); }
};

// A data service without an AIT opens its carousel's root page (of its smallest carousel tag);
// no AV is opened for it.
TEST_F(DataServices, WithoutAnAitTheCarouselsRootPageOpens) {
  SDTService *files = serviceOf(259);
  ASSERT_NE(files, nullptr);
  ASSERT_EQ(dvbplay_open(files, 1, 0, 0), 2);
  EXPECT_EQ(MainFrame::opened, (std::vector<std::string>{"dvb://8.259.103.d/index.htm"}));
  EXPECT_EQ(Recorder::named("avm.open").size(), 0u);
  EXPECT_EQ(me_->playingIds[2], 259);
  EXPECT_EQ(me_->step, 5) << "the page counts as the open: the tick tells the pages";
}

// A data service whose AIT gives the box no single application for it (none has been read
// here) opens nothing; the open still counts as done, and the next tick tells the pages.
TEST_F(DataServices, WithoutASingleAitApplicationNothingOpens) {
  SDTService *apps = serviceOf(258);
  ASSERT_NE(apps, nullptr);
  int32_t count = -1;
  SDTService_getProperty(apps, SERVICE_PROP_APP_COUNT, &count);
  ASSERT_EQ(count, 0);
  ASSERT_EQ(dvbplay_open(apps, 1, 0, 0), 2);
  EXPECT_EQ(MainFrame::opened, std::vector<std::string>{});
  EXPECT_TRUE(logged("[RAZEVA][DVBUSER]\t\tapp count is 0\n"));
  EXPECT_EQ(Recorder::named("avm.open").size(), 0u);
  EXPECT_EQ(me_->step, 5);
}

}  // namespace
}  // namespace dvbtest
