// The DVB object through the bridge on a trusted page over the real DVB core: what each member
// sends to the play front, the SI manager and the core's queries (read from wrappers that record
// the call, then answer as the test says or call the real front) and what the page gets back.
#include "bridge_harness.h"
#include "dvbjsi_helpers.h"
#include "dvbjsi_rig.h"
#include "dvbjsi_test_service.h"

#include <cstring>
#include <string>
#include <vector>

namespace dvbjsitest {
namespace {

constexpr uint64_t kFrame = 1;

// What the wrapped fronts saw, and what they answer.
struct Seen {
  std::vector<DvbPlayRequest> plays;
  std::vector<DvbStopRequest> stops;
  std::vector<std::pair<int, uintptr_t>> ctrls;
  std::vector<std::string> calls;
  int ctrlAnswer = 1;
  int timeLineAnswer = 0;
  int32_t timeLineWord = 0;
  int searchMode = 0;
  std::vector<BrellianService> services; // what enumService lists when `listServices` is set
  bool listServices = false;
  const char *region = "4403";
};
Seen g_seen;

std::string format(const char *fmt, auto... values) {
  char text[160];
  std::snprintf(text, sizeof text, fmt, values...);
  return text;
}

void wrapFronts() {
  g_seen = Seen{};
  dvbjsi::Fronts &f = dvbjsi::fronts();
  f.playAV = [](const DvbPlayRequest *r) {
    g_seen.plays.push_back(*r);
    return 0;
  };
  f.stopAV = [](const DvbStopRequest *r) {
    g_seen.stops.push_back(*r);
    return 0;
  };
  f.playCtrl = [](int op, uintptr_t value) {
    g_seen.ctrls.emplace_back(op, value);
    if (op == 9 && value) *reinterpret_cast<int32_t *>(value) = 7;
    return g_seen.ctrlAnswer;
  };
  f.ocTimeLine = [](const char *url, int32_t *out) {
    g_seen.calls.push_back(format("timeline %s", url));
    *out = g_seen.timeLineWord;
    return g_seen.timeLineAnswer;
  };
  f.openServiceByDelivery = [](uint32_t frequency, uint32_t symbolRate, uint8_t modulation, uint16_t sid,
                               uint16_t pmt) {
    g_seen.calls.push_back(format("open 0x%x 0x%x %d %d %d", frequency, symbolRate, modulation, sid, pmt));
    return -1;
  };
  f.closeService = [] {
    g_seen.calls.push_back("close");
    return 0;
  };
  f.enterMode = [](const char *mode, int value) {
    g_seen.calls.push_back(format("mode '%s' %d", mode, value));
    return 1;
  };
  f.getSpecialData = [](char *buffer) {
    std::strcpy(buffer, g_seen.region);
    return 0;
  };
  f.getSearchMode = [] { return g_seen.searchMode; };
  f.enumService = [](const DVBDelSys *record, BrellianService *out, int max) {
    if (!g_seen.listServices) return dvbjsi::realFronts().enumService(record, out, max);
    const int n = static_cast<int>(g_seen.services.size());
    for (int i = 0; out && i < n && i < max; ++i) out[i] = g_seen.services[i];
    return out ? (n < max ? n : max) : n;
  };
  f.get3DPlayMode = [] { return 1; };
  f.set3DPlayMode = [](int flag) {
    g_seen.calls.push_back(format("3d %d", flag));
    return 0;
  };
  f.getETVApplication = [](const uint16_t *t, void *) {
    g_seen.calls.push_back(format("etv %d/%d/%d", t[0], t[1], t[2]));
    return 0;
  };
}

// The bridge's engine options are set by the environment of dvbjsi_bridge_test.cpp, before any
// test of this program runs.
class DvbjsiDvb : public DvbjsiRig {
 protected:
  void SetUp() override {
    DvbjsiRig::SetUp();
    if (HasFatalFailure()) return;
    dvbjsi::maker(dvbjsi::Element::DVBService).make = makeTestService;
    ASSERT_EQ(initialise(), 1);
    wrapFronts();
    ASSERT_GT(h.openFrame(kFrame, "ui://home/index.htm"), 0);
  }
  void TearDown() override {
    dvbjsi::maker(dvbjsi::Element::DVBService).make = nullptr;
    DvbjsiRig::TearDown();
  }
  std::string eval(const std::string &script) { return h.eval(kFrame, script); }
  BridgeHarness h;
};

TEST_F(DvbjsiDvb, PlayRequestsAreFilledByFieldName) {
  EXPECT_EQ(eval("String(DVB.playAV(714, 101))"), "null");
  ASSERT_EQ(g_seen.plays.size(), 1u);
  EXPECT_EQ(g_seen.plays[0].kind, 2);
  EXPECT_EQ(g_seen.plays[0].frequency, 0x714u);
  EXPECT_EQ(g_seen.plays[0].serviceId, 101);
  EXPECT_EQ(g_seen.plays[0].videoPid | g_seen.plays[0].audioPid, 0) << "no PID: the service is not played as VOD";

  // Service, audio, video and PCR PIDs: each in its own field whatever the record's order.
  eval("DVB.playAV(65536 + 102, 0x101, 0x100, 0x102)");
  ASSERT_EQ(g_seen.plays.size(), 2u);
  EXPECT_EQ(g_seen.plays[1].kind, 3);
  EXPECT_EQ(g_seen.plays[1].serviceId, 102) << "ids keep their low 16 bits";
  EXPECT_EQ(g_seen.plays[1].audioPid, 0x101);
  EXPECT_EQ(g_seen.plays[1].videoPid, 0x100);
  EXPECT_EQ(g_seen.plays[1].pcrPid, 0x102);

  for (const char *call : {"DVB.playAV()", "DVB.playAV(714)", "DVB.playAV(1, 2, 3)", "DVB.playAV(1, 2, 3, 4, 5)"}) {
    g_seen.plays.clear();
    EXPECT_EQ(eval(std::string("String(") + call + ")"), "null") << call;
    ASSERT_EQ(g_seen.plays.size(), 1u) << call;
    EXPECT_EQ(g_seen.plays[0].kind, 0) << call;
    EXPECT_EQ(g_seen.plays[0].frequency, 0u) << call;
  }

  g_seen.plays.clear();
  eval("DVB.playBackgroundAudio(259, 201, 'reverse-mixed', 0x1FF)");
  eval("DVB.playBackgroundAudio(259, 202)");
  eval("DVB.playBackgroundAudio(259); DVB.playBackgroundAudio(259, 1, 'x'); DVB.playBackgroundAudio(1, 2, 3, 4, 5)");
  ASSERT_EQ(g_seen.plays.size(), 2u) << "one, three or five arguments do nothing";
  EXPECT_EQ(g_seen.plays[0].kind, 5);
  EXPECT_EQ(g_seen.plays[0].frequency, 259u) << "the frequency as given";
  EXPECT_EQ(g_seen.plays[0].serviceId, 201);
  EXPECT_STREQ(g_seen.plays[0].audioMode, "reverse") << "cut to its 8-byte field";
  EXPECT_EQ(g_seen.plays[0].audioLevel, 0xFF);
  EXPECT_STREQ(g_seen.plays[1].audioMode, "");

  g_seen.plays.clear();
  const std::string longUrl(300, 'a');
  EXPECT_EQ(eval("String(DVB.playIframe('ui://still.jpg'))"), "null");
  eval("DVB.playIframe('dvb://" + longUrl + "')");
  eval("DVB.playIframe(); DVB.playIframe(5); DVB.playIframe('a', 'b')");
  ASSERT_EQ(g_seen.plays.size(), 2u) << "only one text is a picture";
  EXPECT_EQ(g_seen.plays[0].kind, 21);
  EXPECT_STREQ(g_seen.plays[0].url, "ui://still.jpg");
  EXPECT_EQ(std::strlen(g_seen.plays[1].url), 259u) << "cut to the URL field";
}

TEST_F(DvbjsiDvb, StopRequestsAndPlayControls) {
  eval("DVB.stopAV(); DVB.stopAV(0); DVB.stopAV('5')");
  ASSERT_EQ(g_seen.stops.size(), 3u);
  for (const DvbStopRequest &s : g_seen.stops) EXPECT_EQ(s.kind, 1);
  EXPECT_EQ(g_seen.stops[0].lastFrameGiven, 0u);
  EXPECT_EQ(g_seen.stops[1].lastFrameGiven, 1u);
  EXPECT_EQ(g_seen.stops[1].lastFrame, 0u);
  EXPECT_EQ(g_seen.stops[2].lastFrame, 1u) << "a text is read by ToInt32";

  g_seen.stops.clear();
  eval("DVB.stopCurrentAudio(); DVB.stopIframe(); DVB.stopBackgroundAudio()");
  ASSERT_EQ(g_seen.stops.size(), 3u);
  EXPECT_EQ(g_seen.stops[0].kind, 2);
  EXPECT_EQ(g_seen.stops[0].stopAudio, 1u);
  EXPECT_EQ(g_seen.stops[0].stopVideo, 0);
  EXPECT_EQ(g_seen.stops[1].kind, 21);
  EXPECT_EQ(g_seen.stops[2].kind, 5);

  const struct {
    const char *script, *answer;
    int op;
    uintptr_t value;
  } cases[] = {
      {"DVB.pauseAV()", "1", 1, 0},
      {"DVB.resumeAV()", "1", 3, 0},
      {"DVB.restartAV()", "1", 2, 0},
      {"DVB.restartAV(0)", "1", 2, 0x10000000},
      {"DVB.restartAV(5)", "1", 2, 0x10000001},
      {"DVB.restartAV('x')", "1", 2, 0x10000000},
      {"DVB.clearVideoLevel()", "null", 4, 1},
      {"DVB.clearVideoLevel(0)", "null", 4, 0},
      {"DVB.clearVideoLevel(NaN)", "null", 4, 0},
      {"DVB.turnOnAudio()", "null", 5, 1},
      {"DVB.turnOffAudio()", "null", 5, 0},
      {"DVB.keepAVLastFrame", "7", 9, 0},
  };
  for (const auto &c : cases) {
    g_seen.ctrls.clear();
    EXPECT_EQ(eval(std::string("String(") + c.script + ")"), c.answer) << c.script;
    // A property read may reach its getter more than once across the bridge.
    ASSERT_GE(g_seen.ctrls.size(), 1u) << c.script;
    if (c.op != 9) ASSERT_EQ(g_seen.ctrls.size(), 1u) << c.script;
    EXPECT_EQ(g_seen.ctrls[0].first, c.op) << c.script;
    if (c.op != 9) EXPECT_EQ(g_seen.ctrls[0].second, c.value) << c.script;
  }
  g_seen.ctrls.clear();
  EXPECT_EQ(eval("DVB.turnOffAV()"), "1");
  EXPECT_EQ(g_seen.ctrls, (std::vector<std::pair<int, uintptr_t>>{{5, 0}, {6, 0}}));
  g_seen.ctrls.clear();
  EXPECT_EQ(eval("DVB.keepAVLastFrame = 3; DVB.set3DPlayMode = 2; DVB.set3DPlayMode"), "1");
  std::vector<std::pair<int, uintptr_t>> sets;
  for (const auto &c : g_seen.ctrls)
    if (c.first != 9) sets.push_back(c);
  EXPECT_EQ(sets, (std::vector<std::pair<int, uintptr_t>>{{8, 1}}));
  EXPECT_EQ(g_seen.calls, (std::vector<std::string>{"3d 1"}));

  // A restart the core did not carry out answers 0; the pause answers the core's own result.
  g_seen.ctrlAnswer = 0;
  EXPECT_EQ(eval("DVB.restartAV(1) + ':' + DVB.pauseAV()"), "0:0");
}

TEST_F(DvbjsiDvb, CarouselEmbeddedAvLiveTvAndModes) {
  g_seen.timeLineAnswer = -3;
  EXPECT_EQ(eval("DVB.OCEmbeddedAVTimeLine('dvb://1.2.3/av')"), "-1");
  g_seen.timeLineAnswer = 0;
  g_seen.timeLineWord = 90;
  EXPECT_EQ(eval("DVB.OCEmbeddedAVTimeLine('dvb://1.2.3/av')"), "2");
  g_seen.timeLineWord = 134;
  EXPECT_EQ(eval("DVB.OCEmbeddedAVTimeLine('dvb://1.2.3/av')"), "2") << "rounded down";
  EXPECT_EQ(eval("typeof DVB.OCEmbeddedAVTimeLine() + typeof DVB.OCEmbeddedAVTimeLine(5)"), "undefinedundefined");
  // The play front carries out no carousel-embedded AV: both answer 0.
  EXPECT_EQ(eval("DVB.playOCEmbeddedAV('dvb://1.2.3/av', 1, 2, 3) + ':' + DVB.playOCEmbeddedAV('x')"), "0:0");
  ASSERT_EQ(g_seen.plays.size(), 1u);
  EXPECT_EQ(g_seen.plays[0].kind, 20);
  EXPECT_EQ(eval("DVB.stopOCEmbeddedAV('dvb://1.2.3/av') + ':' + DVB.stopOCEmbeddedAV(4)"), "0:0");
  ASSERT_EQ(g_seen.stops.size(), 1u);
  EXPECT_STREQ(g_seen.stops[0].url, "dvb://1.2.3/av");

  g_seen.calls.clear();
  const std::string longName = "'16-QAM-and-then-some-more'";
  eval("DVB.playLiveTV(259000, 6875, '64-qam', 101)");
  eval("DVB.playLiveTV(259000, 6875, '16-QAM', 65536 + 102)");
  eval("DVB.playLiveTV(259000, 6875, " + longName + ", 1)");
  eval("DVB.playLiveTV(259000, 6875, 256, 1)");
  EXPECT_EQ(eval("String(DVB.playLiveTV(259000, 6875, '16-QAM'))"), "null");
  eval("DVB.stopLiveTV()");
  EXPECT_EQ(g_seen.calls, (std::vector<std::string>{"open 0x259000 0x6875 3 101 0", "open 0x259000 0x6875 1 102 0",
                                                    "open 0x259000 0x6875 3 1 0", "open 0x259000 0x6875 3 1 0",
                                                    "close"}));

  g_seen.calls.clear();
  const std::string longMode(100, 'm');
  EXPECT_EQ(eval("String(DVB.enterMode(' e p g ', 3))"), "null");
  eval("DVB.enterMode('common')");
  eval("DVB.enterMode(); DVB.enterMode('a', 1, 2)");
  eval("DVB.enterMode('" + longMode + "')");
  EXPECT_EQ(eval("String(DVB.exitMode())"), "null");
  EXPECT_EQ(g_seen.calls, (std::vector<std::string>{"mode 'epg' 3", "mode 'common' 0",
                                                    "mode '" + longMode.substr(0, 63) + "' 0", "mode 'common' 0"}));

  EXPECT_EQ(eval("DVB.getSpecialData(' region Id ')"), "4403");
  EXPECT_EQ(eval("String(DVB.getSpecialData('REGIONID')) + String(DVB.getSpecialData()) + "
                 "String(DVB.getSpecialData(5))"),
            "nullnullnull");
  g_seen.region = "123456789012345";
  EXPECT_EQ(eval("DVB.getSpecialData('regionId')"), "123456789012345");

  EXPECT_EQ(eval("DVB.updateData(259, 1, '/x') + ':' + DVB.updateData(259, 1)"), "0:-1");
}

TEST_F(DvbjsiDvb, ServicesAndLookUps) {
  // The real core without a search: no services, an empty array.
  EXPECT_EQ(eval("var s = DVB.services; s.length + ':' + Array.isArray(s)"), "0:true");

  g_seen.listServices = true;
  for (uint16_t i = 0; i < 4; ++i) {
    BrellianService s{};
    s.originalNetworkId = 8;
    s.transportStreamId = 601;
    s.serviceId = static_cast<uint16_t>(101 + i);
    s.flags = i % 2 ? 1u << 11 : 1u << 10;
    g_seen.services.push_back(s);
  }
  EXPECT_EQ(eval("String(DVB.services) + ':' + DVB.services.length"), "DVBServiceList:4");
  g_seen.searchMode = 1;
  EXPECT_EQ(eval("DVB.services.length"), "2") << "a search hides the services with flag bit 11";

  // No service by those ids: undefined; another argument count as well.
  EXPECT_EQ(eval("[typeof DVB.getService(101), typeof DVB.getService(8, 601, 101), typeof DVB.getService(),"
                 " typeof DVB.getService(1, 2), typeof DVB.getService(1, 2, 3, 4)].join()"),
            "undefined,undefined,undefined,undefined,undefined");
  EXPECT_EQ(eval("String(DVB.getETVApp(8, 601, 65536 + 101)) + String(DVB.getETVApp(1))"), "nullnull");
  EXPECT_EQ(g_seen.calls, (std::vector<std::string>{"etv 8/601/101"}));
  EXPECT_EQ(eval("typeof DVB.getProgram(8, 601, 101, 1) + typeof DVB.getProgram(8, 601, 101)"), "undefinedundefined");

  // The members that do nothing, and those not built.
  EXPECT_EQ(eval("[DVB.debug1(), DVB.test2(), DVB.setCacheOC(1), DVB.hideVideoLayer(), DVB.checkSubscribe(),"
                 " DVB.downloadOC()].map(String).join()"),
            "null,null,null,null,null,null");
  EXPECT_EQ(eval("[typeof DVB.mosaics, typeof DVB.cableModemEnable, typeof DVB.entryPointMosaic].join()"),
            "undefined,undefined,undefined");
}

}  // namespace
}  // namespace dvbjsitest
