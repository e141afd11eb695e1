// The programme guide global over a stream's acquired EIT: the DVB core with its real EPG over
// a stream made at test time (two services' present/following and schedule, an NVOD reference
// service whose programme has copies on three time-shifted services started 70, 40 and 10
// minutes ago, 90 minutes long), and an EPG object of the module's class on a page of its own. What the guide's members answer is the stream's truth; the play requests are
// recorded in place of being carried out, on the stream's delivery as the test gives it.
#include "dvbc_epg_stream_env.h"
#include "dvbjsi_epg_fronts.h"
#include "dvbjsi_helpers.h"
#include "dvbjsi_internal.h"
#include "dvbjsi_objects.h"

#include "dvb_delsys.h"
#include "dvbc_query.h"
#include "dvb_user_manager.h"
#include "user_db_env.h"

#include "jscore_api.h"

#include <string>
#include <vector>

namespace dvbjsitest {
namespace {

std::vector<DvbPlayRequest> g_plays;
std::vector<int> g_deliveries;

class DvbjsiEpgStream : public dvbtest::EpgPrograms {
 protected:
  void SetUp() override {
    EpgPrograms::SetUp();
    if (HasFatalFailure()) return;
    g_plays.clear();
    g_deliveries.clear();
    dvbjsi::fronts().playAV = [](const DvbPlayRequest *r) {
      g_plays.push_back(*r);
      return 1;
    };
    // The stream's delivery (the fixture's search keeps no delivery records): 259 MHz.
    dvbjsi::fronts().getDeliveryByTS = [](uint16_t onid, uint16_t tsid, DVBDelSys *d) {
      g_deliveries.push_back(tsid);
      if (onid != 8 || tsid != 601) return 0;
      *d = DVBDelSys{};
      d->type = 1;
      d->frequency = 259000;
      return 1;
    };
    ctx_ = jscore_page_context_create("ui://home/guide.htm");
    ASSERT_NE(ctx_, nullptr);
    // The module's own class: its members read their settings only from objects of it.
    JSClassRef epg = dvbjsi::classHandle(*dvbjsi::globalClass("EPG"));
    ASSERT_NE(epg, nullptr);
    JSStringRef name = JSStringCreateWithUTF8CString("EPG");
    JSObjectSetProperty(ctx_, JSContextGetGlobalObject(ctx_), name, jscore_object_make(ctx_, epg, nullptr),
                        kJSPropertyAttributeNone, nullptr);
    JSStringRelease(name);
  }
  void TearDown() override {
    if (ctx_) jscore_page_context_release(ctx_);
    EPG_releaseFamily();
    DVBService_releaseClass();
    dvbjsi::releaseClass(*dvbjsi::globalClass("EPG"));
    dvbjsi::fronts() = dvbjsi::realFronts();
    EpgPrograms::TearDown();
  }
  std::string eval(const std::string &script) {
    JSStringRef text = JSStringCreateWithUTF8CString(script.c_str());
    JSValueRef exception = nullptr;
    JSValueRef value = JSEvaluateScript(ctx_, text, nullptr, nullptr, 0, &exception);
    JSStringRelease(text);
    JSStringRef out = JSValueToStringCopy(ctx_, value ? value : exception, nullptr);
    std::string result(JSStringGetMaximumUTF8CStringSize(out), '\0');
    result.resize(JSStringGetUTF8CString(out, result.data(), result.size()) - 1);
    JSStringRelease(out);
    return exception ? "exception: " + result : result;
  }
  // The start of an event `ago` seconds before the stream's minute, at UTC+8 (the box's zone).
  std::string at8(std::time_t t, const char *format) { return dvbtest::zonedText(t, 8 * 3600, format); }
  JSGlobalContextRef ctx_ = nullptr;
};

TEST_F(DvbjsiEpgStream, PresentAndFollowingListsContentTypesAndNvodShowingsOfTheStream) {
  dvbtest::g_zone = 8 * 3600;
  ASSERT_NO_FATAL_FAILURE(acquireNvod());
  const auto ids = [](const std::string &list) {
    return "EPG." + list + ".map(function (p) { return p.serviceId + '/' + p.programId; }).sort().join()";
  };
  // Service 101's film and following show, 102's present event (00:00:00 long) and following.
  EXPECT_EQ(eval(ids("getAllPresentPrograms()")), "101/1004,102/2001");
  EXPECT_EQ(eval(ids("getAllFollowingPrograms()")), "101/1005,102/2002");
  EXPECT_EQ(eval("var p = EPG.getAllPresentPrograms()[0]; p.startTime + ' ' + p.duration"),
            at8(plan_.start(1004), "%H:%M:%S") + " 01:00:00");
  EXPECT_EQ(eval(ids("getPProgramsByContentType(1)")), "101/1004");
  EXPECT_EQ(eval(ids("getPProgramsByContentType(2)")), "");
  EXPECT_EQ(eval(ids("getFProgramsByContentType(5, 0)")), "102/2002");
  EXPECT_EQ(eval(ids("getFProgramsByContentType(1, 5)")), "101/1005");
  // The level-1 nibbles of the stream's events: 0 (events without content), 1 (films), 2
  // (news), 5 (the later show).
  EXPECT_EQ(eval("EPG.getFirstTypes().slice().sort().join()"), "0,1,2,5");
  EXPECT_EQ(eval("EPG.getSearchResult().length"), "0");
  EXPECT_EQ(eval("EPG.requestPrograms([1, {}])"), "0");

  // The NVOD programmes and the copies of the first, with the stream's times at UTC+8.
  EXPECT_EQ(eval("EPG.NVODPrograms.map(function (n) { return n.programId + ':' + n.name; }).join()"),
            "3001:Feature,3002:Second");
  eval("var n = EPG.NVODPrograms[0], s = n.schedules");
  EXPECT_EQ(eval("s.length"), "4") << "three copies on now and a later one on 106";
  for (int k = 0; k < 3; ++k) {
    const std::string at = "s[" + std::to_string(k) + "]";
    EXPECT_EQ(eval(at + ".date + ' ' + " + at + ".startTime + '-' + " + at + ".endTime"),
              at8(plan_.copyStart(k), "%Y/%m/%d %H:%M:%S") + "-" + at8(plan_.copyStart(k) + 5400, "%H:%M:%S"))
        << k;
    EXPECT_EQ(eval(at + ".status"), "0") << k;
  }
  EXPECT_EQ(eval("n.presentProgramPosition + ':' + n.presentProgramPostion"), "2:2") << "the copy started 10 minutes ago";

  // play: the earliest-started copy on now, on its time-shifted service at the delivery's BCD
  // frequency.
  EXPECT_EQ(eval("var p = n.play(); p.startTime"), at8(plan_.copyStart(0), "%H:%M:%S"));
  ASSERT_EQ(g_plays.size(), 1u);
  EXPECT_EQ(g_plays[0].kind, 2);
  EXPECT_EQ(g_plays[0].serviceId, 104);
  EXPECT_EQ(g_plays[0].frequency, 0x259000u);
  EXPECT_EQ(g_deliveries, (std::vector<int>{601}));

  // Held over an event change, the objects still answer, by their ids.
  dvbsi_raiseStoreGeneration(DVBSI_STORE_EVENTS);
  EXPECT_EQ(eval("n.name + ':' + n.schedules.length + ':' + s[0].status"), "Feature:4:0");
}

// The same stream with the real user database, whose administrator's channels come from the
// search and its save: a page searches the guide by name in the "searchProgram" mode and reads
// the results.
class DvbjsiEpgSearch : public DvbjsiEpgStream {
 protected:
  void beforeStart() override {
    usertest::removeUserFiles();
    DvbUserDb_install();
  }
  void afterStop() override {
    DvbUserDb_uninstall();
    usertest::removeUserFiles();
  }
};

TEST_F(DvbjsiEpgSearch, APageSearchesTheGuideByNameAndReadsTheResults) {
  ASSERT_NO_FATAL_FAILURE(acquire());
  ASSERT_NO_FATAL_FAILURE(saveSearch(1));
  ASSERT_NO_FATAL_FAILURE(enterPageMode("searchProgram", 16));
  EXPECT_EQ(eval("EPG.getSearchResult().length"), "0");
  // "电影": the film on now; its name reaches the page escaped. The news of two hours ago has
  // ended, outside the guide's window.
  EXPECT_EQ(eval("EPG.searchProgramsByName('\u7535\u5f71')"), "1");
  ASSERT_TRUE(pollFor([] { return dvbtest::heard(1059, 0); })) << "no 1059";
  EXPECT_EQ(eval("EPG.getSearchResult().map(function (p) { return p.serviceId + '/' + p.programId + ':' + p.name; })"
                 ".join()"),
            "101/1004:\xe7\x94\xb5\xe5\xbd\xb1&lt;\xe4\xb8\x80&gt;");
}

}  // namespace
}  // namespace dvbjsitest
