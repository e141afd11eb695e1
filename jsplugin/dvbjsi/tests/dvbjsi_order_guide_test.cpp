// An order of a programme of the guide: the real user database installed before the core
// starts (as the box's start-up does) and the real EPG acquired from a stream made at test time.
#include "dvbc_epg_stream_env.h"
#include "dvbjsi_epg_fronts.h"
#include "dvbjsi_tables.h"
#include "dvbjsi_helpers.h"
#include "dvbjsi_internal.h"
#include "dvbjsi_objects.h"
#include "js_test_pages.h"
#include "user/dvbjsi_user_fronts.h"
#include "user_db_env.h"

#include <ctime>
#include <string>

namespace dvbjsitest {
namespace {

class DvbjsiOrderOfTheGuide : public dvbtest::EpgPrograms {
 protected:
  void beforeStart() override {
    usertest::removeUserFiles();
    for (const char *name : {"dvb_order_1", "dvb_order_2"}) std::filesystem::remove(dvbtest::dvbHostPath(name));
    DvbUserDb_install();
    dvbtest::g_clock[3] = reinterpret_cast<void *>(&localTime);
  }
  void afterStop() override {
    dvbtest::g_clock[3] = nullptr;
    DvbUserDb_uninstall();
  }
  void TearDown() override {
    if (page) jscore_page_context_release(page);
    dvbjsi::releaseClass(*dvbjsi::globalClass("Order"));
    Orders_releaseClass();
    EPG_releaseFamily();
    DVBService_releaseClass();
    if (epg) jscore_class_release(epg);
    dvbjsi::fronts() = dvbjsi::realFronts();
    EpgPrograms::TearDown();
  }
  // The box clock (the host's, in UTC), which orders are checked against in the stream's zone.
  static uintptr_t localTime(void *record, void *) {
    if (!record) return 1;
    auto *r = static_cast<SdkTimeOfDay *>(record);
    r->seconds = std::time(nullptr) + sdk_testClock_offset() / 1000;
    r->microseconds = 0;
    return 0;
  }
  std::string at8(std::time_t t, const char *format) { return dvbtest::zonedText(t, 8 * 3600, format); }
  std::string eval(const std::string &script) { return jsEvalText(page, script); }
  JSGlobalContextRef page = nullptr;
  JSClassRef epg = nullptr;
};

TEST_F(DvbjsiOrderOfTheGuide, AnOrderOfTheFollowingProgrammeGoesIntoTheUsersList) {
  dvbtest::g_zone = 8 * 3600;
  ASSERT_NO_FATAL_FAILURE(acquire());
  DvbUserRecord two{};
  std::strcpy(two.name, "two");
  ASSERT_EQ(User_addUser(&two), 1);
  page = jscore_page_context_create("ui://home/guide.htm");
  // The fixture's search builds no list of the DVB module's services: the stream's services are
  // answered by their ids, as the list would hold them.
  dvbjsi::fronts().getService = [](const uint16_t *triple, BrellianService *service) {
    if (triple[0] != 8 || triple[1] != 601 || (triple[2] != 101 && triple[2] != 102)) return 0;
    *service = BrellianService{};
    service->originalNetworkId = triple[0];
    service->transportStreamId = triple[1];
    service->serviceId = triple[2];
    return 1;
  };
  epg = jscore_class_create(&dvbjsi::kEPGDefinition);
  ASSERT_NE(epg, nullptr);
  jsPutGlobal(page, "EPG", jscore_object_make(page, epg, nullptr));
  jsPutGlobal(page, "Order", jscore_object_make(page, dvbjsi::classHandle(*dvbjsi::globalClass("Order")), nullptr));
  jsPutGlobal(page, "orders", Orders_makeObject(page, two.id));

  EXPECT_EQ(eval("var p = EPG.getAllFollowingPrograms().filter(function(x) { return x.serviceId == 101; })[0];"
                 " p.programId"),
            "1005");
  EXPECT_EQ(eval("var o = new Order(p); o.serviceId + '/' + o.eventId"), "101/1005");
  EXPECT_EQ(eval("o.startTime"), at8(plan_.start(1005), "%Y%m%d&%H:%M:%S"));
  EXPECT_EQ(eval("o.duration == p.duration.split(':').reduce(function(s, x) { return s * 60 + +x; }, 0)"), "true");
  EXPECT_EQ(eval("orders.add(o) + ',' + orders.length + ',' + (orders.getAt(0).programName == p.name)"), "1,1,true");
}

}  // namespace
}  // namespace dvbjsitest
