// The DVB object and the service objects it hands out, through the bridge on a trusted page over
// the real DVB core: what each member sends to the play front, the SI manager and the core's
// queries (read from wrappers that record the call, then answer as the test says or call the
// real front) and what the page gets back.
#include "bridge_harness.h"
#include "dvbjsi_helpers.h"
#include "dvbjsi_objects.h"
#include "dvbjsi_rig.h"
#include "dvbc_query.h"
#include "sdk_time.h"
#include "dvbjsi_page_test.h"
#include "dvbjsi_test_service.h"

#include <cstring>
#include <ctime>
#include <strings.h>
#include <string>
#include <vector>

namespace dvbjsitest {
namespace {

// Frame whose context the tests use when they build an object by hand. What is set on its global
// object can be read by a later eval, so it has to be the frame the page scripts run in.
constexpr uint64_t kFrame = 1;

// What the wrapped fronts saw, and what they answer.
struct Seen {
  // Requests are copied by value, so a test can read the fields after the call into the front has
  // returned.
  std::vector<DvbPlayRequest> plays;
  std::vector<DvbStopRequest> stops;
  // Operation and value of the play controls, in call order. For operation 9 the value is an
  // address to write to, not a number, so tests leave it out of comparisons.
  std::vector<std::pair<int, uintptr_t>> ctrls;
  // One line of text for a call on a front that takes plain arguments, in call order. The
  // timeline, open, close, mode, 3D, set and etv fronts share this list, so a test that compares
  // the whole list first clears what earlier steps left.
  std::vector<std::string> calls;
  int ctrlAnswer = 1;
  // The time line front's result and the word it writes are set apart: a negative result must hide
  // the word, 0 lets it through.
  int timeLineAnswer = 0;
  int32_t timeLineWord = 0;
  int searchMode = 0;
  std::vector<BrellianService> services; // what enumService lists when `listServices` is set
  bool listServices = false;
  // Copied with its terminator into a buffer whose size the front is not told, so a longer value
  // has to fit the caller's buffer. The longest used here is 15 characters, 16 bytes with the
  // terminator.
  const char *region = "4403";
  // The service fronts: the user's language, the playing service, the core's answers.
  const char *userLanguage = nullptr;
  bool playing = false;
  int setServiceIdAnswer = 1;
  std::vector<BrellianProgram> programs;
  bool hasPresent = false;
  // The programme fronts: the present and following records, the play status, the event
  // handles the core was handed.
  BrellianProgram present{}, following{};
  // Without this flag the front answers 0 and leaves the caller's record untouched, which the page
  // sees as an undefined followingProgram.
  bool hasFollowing = false;
  int playStatus = 0;
  // Event handles in the order the play status front received them, recorded before it answers.
  // This is how a test sees whether the handle or 0 was handed over.
  std::vector<uintptr_t> handedEvents;
};
// The wrapped fronts capture nothing, so this one object is how a test sets their answers and
// reads what they were given.
Seen g_seen;

// Builds a log line with printf rules, cut at 159 characters. Narrow integers such as the uint8_t
// modulation are promoted to int on the way, so %d fits them.
std::string format(const char *fmt, auto... values) {
  char text[160];
  std::snprintf(text, sizeof text, fmt, values...);
  return text;
}

// Given to the page fixture as its set-up function. It starts from a fresh Seen, which the tests
// rely on when they count requests from the first call. It assigns just the fronts named below; a
// front such as getProgram stays as it was until a test replaces it.
void wrapFronts() {
  g_seen = Seen{};
  dvbjsi::Fronts &f = dvbjsi::fronts();
  f.playAV = [](const DvbPlayRequest *r) {
    g_seen.plays.push_back(*r);
    // The answer 0 means the request was not carried out. A test that needs a success installs its
    // own playAV that answers 1.
    return 0;
  };
  f.stopAV = [](const DvbStopRequest *r) {
    g_seen.stops.push_back(*r);
    return 0;
  };
  f.playCtrl = [](int op, uintptr_t value) {
    g_seen.ctrls.emplace_back(op, value);
    // Operation 9 is a query: its value is the address of an int32_t that receives the answer. The
    // 7 written here is what the page must read back from keepAVLastFrame.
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
    // Frequency and symbol rate are logged in hex because they arrive with their decimal digits as
    // hex digits: 259000 from the page shows as 0x259000.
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
    // Until a test asks for a list, the real front answers. No search has run in it, so it has no
    // services, and the empty case is checked against real behaviour.
    if (!g_seen.listServices) return dvbjsi::realFronts().enumService(record, out, max);
    const int n = static_cast<int>(g_seen.services.size());
    for (int i = 0; out && i < n && i < max; ++i) out[i] = g_seen.services[i];
    // A null `out` asks for the total; otherwise the answer is how many records were written. With
    // four services and room for two it is 2, with a null `out` it is 4.
    return out ? (n < max ? n : max) : n;
  };
  // A constant, whatever was set before. A page that assigns 2 and reads 1 back shows that the
  // getter asks the core and does not remember the assignment.
  f.get3DPlayMode = [] { return 1; };
  f.set3DPlayMode = [](int flag) {
    g_seen.calls.push_back(format("3d %d", flag));
    return 0;
  };
  // The services the core knows are g_seen.services: 601 is on 259 MHz, 64-QAM, any other
  // stream unknown; service 101 has two multilingual names and a provider.
  f.getService = [](const uint16_t *t, BrellianService *out) { return findTestService(g_seen.services, t, out); };
  f.userLanguage = [] { return g_seen.userLanguage; };
  // Answers 1 with the name written, or 0 with the buffer left alone, which makes the caller fall
  // back. A null language asks for the default name, here the English one.
  f.getServiceName = [](const uint16_t *t, const char *language, char *buffer, int size) {
    // The radio service has only a Chinese name, the record none.
    if (t[2] == 102 && language && strcasecmp(language, "chi") == 0) {
      std::snprintf(buffer, static_cast<size_t>(size), "%s", "港口电台");
      return 1;
    }
    if (t[2] != 101) return 0;
    const char *name = !language || std::strcmp(language, "eng") == 0 ? "Harbour News" : "港口新闻";
    // Comes after the choice of name because that choice treats any language but English as
    // Chinese. Without this line French would get the Chinese name and the fallback to the
    // record's name would go untested.
    if (language && std::strcmp(language, "fre") == 0) return 0;
    std::snprintf(buffer, static_cast<size_t>(size), "%s", name);
    return 1;
  };
  f.getServiceProvider = [](const uint16_t *t, const char *, char *buffer, int size) {
    if (t[2] != 101) return 0;
    std::snprintf(buffer, static_cast<size_t>(size), "%s", "Harbour Media");
    return 1;
  };
  f.getServiceLanguages = [](const uint16_t *t, char *buffer, int size) {
    if (t[2] != 101) return 0;
    // The list is codes packed one after the other, each ended by a zero byte: two codes of four
    // bytes make the 8 that are checked and copied.
    if (buffer && size >= 8) std::memcpy(buffer, "chi\0eng\0", 8);
    // The count comes back even when nothing could be written, so a caller may ask with a null
    // buffer first.
    return 2;
  };
  f.getDeliveryByTS = [](uint16_t, uint16_t tsid, DVBDelSys *d) {
    // Stream 601 is the one with a delivery. Services on another stream, such as 301 on 777,
    // exercise the path where a service is known but cannot be tuned.
    if (tsid != 601) return 0;
    *d = DVBDelSys{};
    d->type = 1;
    // Plain decimal, unlike the frequency in a play request: the page reads 259000 here, while
    // Play must send 0x259000.
    d->frequency = 259000;
    d->symbol_rate = 6875;
    d->modulation = 3;
    return 1;
  };
  f.getServiceBouquetIds = [](const uint16_t *t, uint16_t *ids, int store) {
    if (t[2] != 101) return 0;
    if (ids && store) {
      ids[0] = 3;
      // An id above 0x7FFF: the page must read 65520, not the negative number a signed 16-bit
      // conversion would give.
      ids[1] = 0xFFF0;
    }
    return 2;
  };
  f.getCurrentService = [](uint16_t *t) {
    if (!g_seen.playing) return 0;
    // Differs from the fixture's services in all three ids, so a service object that wrongly took
    // over the playing service's identity would show it at once.
    t[0] = 9;
    t[1] = 602;
    t[2] = 201;
    return 1;
  };
  f.setServiceId = [](const uint16_t *t, const BrellianService *r) {
    // Logs the ids the core is asked to change and the new id in the record, so a test can tell
    // that the old triple was still used for the lookup.
    g_seen.calls.push_back(format("set %d/%d/%d -> %d", t[0], t[1], t[2], r->serviceId));
    return g_seen.setServiceIdAnswer;
  };
  // Follows the same count rule as enumService: a null `out` gives the total, otherwise the number
  // of records copied.
  f.getPrograms = [](const DvbServiceRef *, BrellianProgram *out, int max) {
    const int n = static_cast<int>(g_seen.programs.size());
    for (int i = 0; out && i < n && i < max; ++i) out[i] = g_seen.programs[i];
    return out ? (n < max ? n : max) : n;
  };
  f.getPresentProgram = [](const DvbServiceRef *ref, BrellianProgram *out) {
    if (!g_seen.hasPresent) return 0;
    *out = g_seen.present;
    // The ids come from the service that was asked for, so even a blank record belongs to that
    // service.
    out->onid = ref->onid;
    out->tsid = ref->tsid;
    out->serviceId = ref->serviceId;
    // A record without an event id gets 77, the id for which the position front below answers 3. A
    // test can therefore set hasPresent alone and still get a position.
    if (!out->eventId) out->eventId = 77;
    return 1;
  };
  f.getFollowingProgram = [](const DvbServiceRef *, BrellianProgram *out) {
    if (!g_seen.hasFollowing) return 0;
    *out = g_seen.following;
    return 1;
  };
  f.playStatus = [](const BrellianProgram *r) {
    // Recorded before the answer, whatever the status is, since the tests check the handle and the
    // result separately.
    g_seen.handedEvents.push_back(r->event);
    return g_seen.playStatus;
  };
  f.getPresentProgramPosition = [](const BrellianProgram *p) { return p->eventId == 77 ? 3 : -1; };
  f.getETVApplication = [](const uint16_t *t, void *) {
    g_seen.calls.push_back(format("etv %d/%d/%d", t[0], t[1], t[2]));
    return 0;
  };
}

// The bridge's engine options are set by the environment of dvbjsi_bridge_test.cpp, before any
// test of this program runs.
class DvbjsiDvb : public DvbjsiPageTest<wrapFronts> {};

TEST_F(DvbjsiDvb, PlayRequestsAreFilledByFieldName) {
  EXPECT_EQ(eval("String(DVB.playAV(714, 101))"), "null");
  ASSERT_EQ(g_seen.plays.size(), 1u);
  EXPECT_EQ(g_seen.plays[0].kind, 2);
  // The decimal digits are taken over as hex digits: 714 becomes 0x714, which is 1812 and not 714.
  EXPECT_EQ(g_seen.plays[0].frequency, 0x714u);
  EXPECT_EQ(g_seen.plays[0].serviceId, 101);
  // The OR of both PIDs is 0 exactly when both are 0, so one comparison covers the two fields.
  EXPECT_EQ(g_seen.plays[0].videoPid | g_seen.plays[0].audioPid, 0) << "no PID: the service is not played as VOD";

  // Service, audio, video and PCR PIDs: each in its own field whatever the record's order.
  eval("DVB.playAV(65536 + 102, 0x101, 0x100, 0x102)");
  ASSERT_EQ(g_seen.plays.size(), 2u);
  EXPECT_EQ(g_seen.plays[1].kind, 3);
  EXPECT_EQ(g_seen.plays[1].serviceId, 102) << "ids keep their low 16 bits";
  EXPECT_EQ(g_seen.plays[1].audioPid, 0x101);
  EXPECT_EQ(g_seen.plays[1].videoPid, 0x100);
  EXPECT_EQ(g_seen.plays[1].pcrPid, 0x102);

  // Argument counts other than two and four still reach the front, as one request left at kind 0
  // and frequency 0. The background audio calls further down differ: a wrong count sends nothing
  // there.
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
  // None of these three calls may leave a request. They run after the two valid ones, so a stray
  // request would raise the count above 2.
  eval("DVB.playBackgroundAudio(259); DVB.playBackgroundAudio(259, 1, 'x'); DVB.playBackgroundAudio(1, 2, 3, 4, 5)");
  ASSERT_EQ(g_seen.plays.size(), 2u) << "one, three or five arguments do nothing";
  EXPECT_EQ(g_seen.plays[0].kind, 5);
  EXPECT_EQ(g_seen.plays[0].frequency, 259u) << "the frequency as given";
  EXPECT_EQ(g_seen.plays[0].serviceId, 201);
  // The field holds seven characters and the terminator, so the 13 characters of 'reverse-mixed'
  // end after 'reverse'.
  EXPECT_STREQ(g_seen.plays[0].audioMode, "reverse") << "cut to its 8-byte field";
  // The level is kept in one byte: 0x1FF loses its ninth bit and becomes 0xFF.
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
  // lastFrameGiven separates a missing argument from an explicit 0; lastFrame alone would be 0 in
  // both cases.
  EXPECT_EQ(g_seen.stops[0].lastFrameGiven, 0u);
  EXPECT_EQ(g_seen.stops[1].lastFrameGiven, 1u);
  EXPECT_EQ(g_seen.stops[1].lastFrame, 0u);
  // '5' converts to 5 and is then reduced to 1: the field holds a yes or no, not the page's
  // number.
  EXPECT_EQ(g_seen.stops[2].lastFrame, 1u) << "a text is read by ToInt32";

  g_seen.stops.clear();
  eval("DVB.stopCurrentAudio(); DVB.stopIframe(); DVB.stopBackgroundAudio()");
  ASSERT_EQ(g_seen.stops.size(), 3u);
  EXPECT_EQ(g_seen.stops[0].kind, 2);
  EXPECT_EQ(g_seen.stops[0].stopAudio, 1u);
  // Stopping the current audio must leave the picture alone, so the video flag is checked as well
  // as the audio one.
  EXPECT_EQ(g_seen.stops[0].stopVideo, 0);
  EXPECT_EQ(g_seen.stops[1].kind, 21);
  EXPECT_EQ(g_seen.stops[2].kind, 5);

  // Script, the answer as text, and the control it must send. For restartAV the value tells
  // whether an argument came: none gives 0, an argument gives 0x10000000 plus 1 if it is non-zero,
  // so 5 becomes 0x10000001 and 'x', which is no number, 0x10000000. clearVideoLevel without an
  // argument means 1, while 0 and NaN both mean 0.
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
    // Emptied for each row, because the checks below look at the first control recorded.
    g_seen.ctrls.clear();
    EXPECT_EQ(eval(std::string("String(") + c.script + ")"), c.answer) << c.script;
    // A property read may reach its getter more than once across the bridge.
    ASSERT_GE(g_seen.ctrls.size(), 1u) << c.script;
    if (c.op != 9) { ASSERT_EQ(g_seen.ctrls.size(), 1u) << c.script; }
    EXPECT_EQ(g_seen.ctrls[0].first, c.op) << c.script;
    // Operation 9 carries the address of the caller's variable, which has no fixed value to
    // compare with.
    if (c.op != 9) { EXPECT_EQ(g_seen.ctrls[0].second, c.value) << c.script; }
  }
  g_seen.ctrls.clear();
  EXPECT_EQ(eval("DVB.turnOffAV()"), "1");
  // Two controls in this order: the audio goes off first with the same pair turnOffAudio sends,
  // then operation 6 follows. The vector comparison would fail on a swapped order.
  EXPECT_EQ(g_seen.ctrls, (std::vector<std::pair<int, uintptr_t>>{{5, 0}, {6, 0}}));
  g_seen.ctrls.clear();
  // Both assignments reduce their number to a flag, 3 to 1 and 2 to 1. The last expression is a
  // read, so the result is the front's constant 1 and not the 2 just assigned.
  EXPECT_EQ(eval("DVB.keepAVLastFrame = 3; DVB.set3DPlayMode = 2; DVB.set3DPlayMode"), "1");
  // Collects the controls without operation 9, since reads of keepAVLastFrame may be mixed in with
  // the assignment and their number is not fixed.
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
  // A negative result must reach the page as -1: the front's own code, here -3, is not passed on.
  g_seen.timeLineAnswer = -3;
  EXPECT_EQ(eval("DVB.OCEmbeddedAVTimeLine('dvb://1.2.3/av')"), "-1");
  g_seen.timeLineAnswer = 0;
  g_seen.timeLineWord = 90;
  EXPECT_EQ(eval("DVB.OCEmbeddedAVTimeLine('dvb://1.2.3/av')"), "2");
  // The word is divided by 45 and the rest dropped: 90 gives 2, and 134 is one short of 135, so it
  // gives 2 as well. Rounding to nearest would give 3.
  g_seen.timeLineWord = 134;
  EXPECT_EQ(eval("DVB.OCEmbeddedAVTimeLine('dvb://1.2.3/av')"), "2") << "rounded down";
  EXPECT_EQ(eval("typeof DVB.OCEmbeddedAVTimeLine() + typeof DVB.OCEmbeddedAVTimeLine(5)"), "undefinedundefined");
  // The play front carries out no carousel-embedded AV: both answer 0.
  EXPECT_EQ(eval("DVB.playOCEmbeddedAV('dvb://1.2.3/av', 1, 2, 3) + ':' + DVB.playOCEmbeddedAV('x')"), "0:0");
  // Two calls but one request: the call with nothing but a URL answers 0 without reaching the
  // front.
  ASSERT_EQ(g_seen.plays.size(), 1u);
  EXPECT_EQ(g_seen.plays[0].kind, 20);
  EXPECT_EQ(eval("DVB.stopOCEmbeddedAV('dvb://1.2.3/av') + ':' + DVB.stopOCEmbeddedAV(4)"), "0:0");
  // Likewise for stopping: the number 4 is not a URL, so that call sends no request.
  ASSERT_EQ(g_seen.stops.size(), 1u);
  EXPECT_STREQ(g_seen.stops[0].url, "dvb://1.2.3/av");

  // Drops the time line entries logged above, so that the list compared below starts with the
  // first open.
  g_seen.calls.clear();
  // A modulation name that is too long and matches nothing. It ends up as 3, the value 64-QAM has
  // too, and so does the number 256. Of the rows here, '16-QAM' with its 1 is the one that proves
  // the name is looked at.
  const std::string longName = "'16-QAM-and-then-some-more'";
  eval("DVB.playLiveTV(259000, 6875, '64-qam', 101)");
  eval("DVB.playLiveTV(259000, 6875, '16-QAM', 65536 + 102)");
  eval("DVB.playLiveTV(259000, 6875, " + longName + ", 1)");
  eval("DVB.playLiveTV(259000, 6875, 256, 1)");
  // Without a service id the call answers null and opens nothing, which the list below confirms by
  // going straight from the fourth open to the close.
  EXPECT_EQ(eval("String(DVB.playLiveTV(259000, 6875, '16-QAM'))"), "null");
  eval("DVB.stopLiveTV()");
  EXPECT_EQ(g_seen.calls, (std::vector<std::string>{"open 0x259000 0x6875 3 101 0", "open 0x259000 0x6875 1 102 0",
                                                    "open 0x259000 0x6875 3 1 0", "open 0x259000 0x6875 3 1 0",
                                                    "close"}));

  g_seen.calls.clear();
  // Longer than the mode name's room, which is 63 characters and the terminator; the rest is
  // dropped and the call still goes through.
  const std::string longMode(100, 'm');
  EXPECT_EQ(eval("String(DVB.enterMode(' e p g ', 3))"), "null");
  eval("DVB.enterMode('common')");
  eval("DVB.enterMode(); DVB.enterMode('a', 1, 2)");
  eval("DVB.enterMode('" + longMode + "')");
  EXPECT_EQ(eval("String(DVB.exitMode())"), "null");
  // Spaces are removed anywhere in the name, so ' e p g ' arrives as 'epg', and a missing value
  // becomes 0. Calls with no argument or with three leave no entry. The last entry is exitMode,
  // which enters 'common' with 0.
  EXPECT_EQ(g_seen.calls, (std::vector<std::string>{"mode 'epg' 3", "mode 'common' 0",
                                                    "mode '" + longMode.substr(0, 63) + "' 0", "mode 'common' 0"}));

  // Spaces in the key are ignored but its case is not: ' region Id ' matches, 'REGIONID' in the
  // next check does not.
  EXPECT_EQ(eval("DVB.getSpecialData(' region Id ')"), "4403");
  EXPECT_EQ(eval("String(DVB.getSpecialData('REGIONID')) + String(DVB.getSpecialData()) + "
                 "String(DVB.getSpecialData(5))"),
            "nullnullnull");
  g_seen.region = "123456789012345";
  EXPECT_EQ(eval("DVB.getSpecialData('regionId')"), "123456789012345");

  // Three arguments answer 0, two answer -1.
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
    // Services 101 and 103 get bit 10, 102 and 104 get bit 11, so the search mode below has two to
    // hide and two to keep.
    s.flags = i % 2 ? 1u << 11 : 1u << 10;
    g_seen.services.push_back(s);
  }
  // With services present the result is a list object of its own class; the empty result above is
  // a plain array. Page code that tests for an array sees the difference.
  EXPECT_EQ(eval("String(DVB.services) + ':' + DVB.services.length"), "DVBServiceList:4");
  g_seen.searchMode = 1;
  EXPECT_EQ(eval("DVB.services.length"), "2") << "a search hides the services with flag bit 11";

  // No service by those ids: undefined; another argument count as well.
  EXPECT_EQ(eval("[typeof DVB.getService(999), typeof DVB.getService(8, 601, 999), typeof DVB.getService(),"
                 " typeof DVB.getService(1, 2), typeof DVB.getService(1, 2, 3, 4)].join()"),
            "undefined,undefined,undefined,undefined,undefined");
  // The service id keeps its low 16 bits, so 65536 + 101 is asked for as 101. The call with one
  // argument answers null without asking the core, hence the single entry in the next check.
  EXPECT_EQ(eval("String(DVB.getETVApp(8, 601, 65536 + 101)) + String(DVB.getETVApp(1))"), "nullnull");
  EXPECT_EQ(g_seen.calls, (std::vector<std::string>{"etv 8/601/101"}));
  EXPECT_EQ(eval("typeof DVB.getProgram(8, 601, 101, 1) + typeof DVB.getProgram(8, 601, 101)"), "undefinedundefined");

  // The members that do nothing, and those not built.
  EXPECT_EQ(eval("[DVB.debug1(), DVB.test2(), DVB.setCacheOC(1), DVB.hideVideoLayer(), DVB.checkSubscribe(),"
                 " DVB.downloadOC()].map(String).join()"),
            "null,null,null,null,null,null");
  EXPECT_EQ(eval("[typeof DVB.mosaics, typeof DVB.cableModemEnable, typeof DVB.entryPointMosaic,"
                 " typeof DVB.standardMosaics].join()"),
            "undefined,undefined,undefined,undefined");
}

// The services of the fixture: 101 a TV service with streams and names on the known stream 601,
// 102 a radio service of the same stream without streams of video, 301 on an unknown stream.
void putServices() {
  g_seen.services.clear();
  // The last row has the id 0xFFFF on the known stream. Play must refuse it because of its id,
  // while 301 is refused because its stream has no delivery; together they keep the two reasons
  // apart.
  const struct {
    uint16_t ts, id;
    uint8_t type;
    const char *name;
  } known[] = {{601, 101, 1, "Harbour News"}, {601, 102, 2, ""}, {777, 301, 1, "Far Away"}, {601, 0xFFFF, 1, "x"}};
  for (const auto &k : known) {
    BrellianService s{};
    s.originalNetworkId = 8;
    s.transportStreamId = k.ts;
    s.serviceId = k.id;
    s.serviceType = k.type;
    std::strncpy(s.nameLanguage, "eng", sizeof s.nameLanguage);
    // The record was zeroed and one byte is held back, so the name stays terminated whatever its
    // length.
    std::strncpy(s.name, k.name, sizeof s.name - 1);
    // Gives channel 1 to service 101, the number the tests read as logicChannel and channelNumb.
    s.channelNumber = static_cast<uint16_t>(k.id - 100);
    s.pmtPid = 0x1000;
    s.pcrPid = 0x100;
    s.userValue = 12;
    // Just the TV service gets audio and video streams. For the radio service the current PIDs
    // must come back undefined, not 0.
    if (k.id == 101) {
      s.audioCount = 1;
      s.videoCount = 1;
      s.audio[0].pid = 0x101;
      s.video[0].pid = 0x100;
    }
    g_seen.services.push_back(s);
  }
}

// Adds the four services and leaves three of them on the page as s, radio and far. These objects
// last for the whole test, so a test that changes a record in g_seen has to fetch a new object to
// see the change.
class DvbjsiService : public DvbjsiDvb {
 protected:
  void SetUp() override {
    DvbjsiDvb::SetUp();
    // A fatal failure in the base set-up returns from that function alone. Without this check the
    // scripts below would run on a page that was not set up.
    if (HasFatalFailure()) return;
    // Must come before the eval: getService looks its record up in this list.
    putServices();
    eval("var s = DVB.getService(8, 601, 101), radio = DVB.getService(102), far = DVB.getService(8, 777, 301)");
  }
};

TEST_F(DvbjsiService, RecordMembersReadTheCopy) {
  // The rows share one page and run in order. The last two show two kinds of protected member:
  // writing contentType is ignored silently and 12 stays, writing ONId throws a TypeError and 8
  // stays.
  const struct {
    const char *script, *expected;
  } cases[] = {
      {"typeof s + ':' + typeof radio + ':' + typeof far", "object:object:object"},
      {"[s.ONId, s.TSId, s.serviceId, s.serviceID, s.type, s.serviceType].join()", "8,601,101,101,1,1"},
      {"[s.logicChannel, s.channelNumb, s.PMTPID, s.PCRPID, s.contentType].join()", "1,1,4096,256,12"},
      {"[s.currentAudioPID, s.currentVideoPID].join()", "257,256"},
      {"[typeof radio.currentAudioPID, typeof radio.currentVideoPID, radio.type].join()", "undefined,undefined,2"},
      {"[typeof s.subtitle, typeof s.standardMosaic, typeof s.mosaic, typeof s.TSTVPresentProgram].join()",
       "undefined,undefined,undefined,undefined"},
      {"var t = s.TSTVPrograms; Array.isArray(t) + ':' + t.length + ':' + s.prepareTSTVPrograms()", "true:0:-1"},
      {"String(s.getDataNavigate())", "null"},
      {"s.contentType = 99; s.contentType", "12"},
      {"try { s.ONId = 1; 'written' } catch (e) { e.name + ':' + s.ONId }", "TypeError:8"},
  };
  for (const auto &c : cases) EXPECT_EQ(eval(c.script), c.expected) << c.script;
}

// A record built in the test with each flag bit set alone, wrapped by the maker.
TEST_F(DvbjsiService, FlagMembersAndRunningStatus) {
  // The first six rows set one bit, and just the member tied to it may turn 1. The last row is the
  // reverse: the bits not tied to a member are set, and no member may react. is3D reads bit 0 of
  // the option word, so 0xFFFFFFFE there must give 0.
  const struct {
    uint32_t flags, option;
    const char *expected; // isCA isAV PFFlag scheduleFlag is3D isTimeshift
  } flags[] = {
      {1u << 5, 0, "1,0,0,0,0,0"}, {1u << 4, 0, "0,1,0,0,0,0"}, {1u << 1, 0, "0,0,1,0,0,0"},
      {1u << 0, 0, "0,0,0,1,0,0"}, {0, 1, "0,0,0,0,1,0"},       {1u << 13, 0, "0,0,0,0,0,1"},
      {0xFFFFFFFFu & ~(1u << 5 | 1u << 4 | 1u << 1 | 1u << 0 | 1u << 13), 0xFFFFFFFEu, "0,0,0,0,0,0"},
  };
  for (const auto &f : flags) {
    // Changes the core's record of service 101. The eval below calls getService again because s
    // still holds the earlier copy.
    g_seen.services[0].flags = f.flags;
    g_seen.services[0].optionWord = f.option;
    EXPECT_EQ(eval("var f = DVB.getService(101); [f.isCA, f.isAV, f.PFFlag, f.scheduleFlag, f.is3D, f.isTimeshift].join()"),
              f.expected)
        << std::hex << f.flags;
  }
  const char *const status[] = {"undefined", "not running", "starts soon", "pausing",
                                "running",   "reserved",    "reserved",    "reserved"};
  for (uint32_t i = 0; i < 8; ++i) {
    // The status is the three bits 7 to 9. Bits 6 and 10 beside them are set on purpose, so a mask
    // or shift off by one gives a wrong text. For i = 4 the field holds 4 and the text is
    // 'running'.
    g_seen.services[0].flags = i << 7 | 1u << 6 | 1u << 10;
    EXPECT_EQ(eval("DVB.getService(101).status"), status[i]) << i;
  }
}

TEST_F(DvbjsiService, NamesProviderAndLanguages) {
  const struct {
    const char *language;
    const char *expected; // s.name, radio.name
  } roads[] = {
      {nullptr, "Harbour News:"},          // the core's default name; radio has none anywhere
      {"chi", "Harbour News:港口电台"},    // "CHI" keeps the record's name, even with a Chinese entry,
      {"CHI", "Harbour News:港口电台"},    // and without one asks the core
      {"zho", "港口新闻:"},                // another language: the core's entry, UTF-8 intact
      {"fre", "Harbour News:"},            // the core has none: the record's name
  };
  for (const auto &r : roads) {
    // radio was made in the set-up and still answers by the language set here, so the name is
    // worked out at each read and not when the object is made.
    g_seen.userLanguage = r.language;
    EXPECT_EQ(eval("DVB.getService(101).name + ':' + radio.name"), r.expected) << (r.language ? r.language : "none");
  }
  EXPECT_EQ(eval("s.nameENG + ':' + s.nameCHN + ':' + radio.nameENG + ':' + radio.nameCHN"),
            "Harbour News:港口新闻::港口电台");
  // A missing provider is an empty string, not undefined, which the typeof shows.
  EXPECT_EQ(eval("s.provider + ':' + radio.provider + ':' + typeof radio.provider"), "Harbour Media::string");
  // The core has no language list for the radio service, so the one code in its record, 'eng',
  // becomes a list of one.
  EXPECT_EQ(eval("s.languages.join() + ':' + radio.languages.join() + ':' + Array.isArray(radio.languages)"),
            "chi,eng:eng:true");
}

TEST_F(DvbjsiService, DeliveryBouquetsAndAnUnknownStream) {
  EXPECT_EQ(eval("[s.frequency, s.symbolRate, s.modulation].join()"), "259000,6875,64-QAM");
  // Without a delivery the numbers are 0 and the modulation has a text of its own. Its spelling is
  // what the page receives, so it is compared as it stands.
  EXPECT_EQ(eval("[far.frequency, far.symbolRate, far.modulation].join()"), "0,0,unknow-QAM");
  EXPECT_EQ(eval("s.bouquetIds.join() + ':' + Array.isArray(radio.bouquetIds) + ':' + radio.bouquetIds.length"),
            "3,65520:true:0");
  EXPECT_EQ(eval("Array.isArray(s.applications) + ':' + s.applications.length"), "true:0");
}

TEST_F(DvbjsiService, PlayStopAndTheAnswersWhileAnotherServicePlays) {
  EXPECT_EQ(eval("s.Play()"), "0") << "the front did not carry it out";
  ASSERT_EQ(g_seen.plays.size(), 1u);
  EXPECT_EQ(g_seen.plays[0].kind, 2);
  EXPECT_EQ(g_seen.plays[0].serviceId, 101);
  EXPECT_EQ(g_seen.plays[0].frequency, 0x259000u) << "the delivery's frequency in the BCD form the front looks up by";
  // From here on the front answers 1. That shows Play passes the answer on, and it gives the next
  // check its meaning: a 0 there cannot have come from the front.
  dvbjsi::fronts().playAV = [](const DvbPlayRequest *r) {
    g_seen.plays.push_back(*r);
    return 1;
  };
  EXPECT_EQ(eval("s.Play()"), "1");
  g_seen.plays.clear();
  EXPECT_EQ(eval("DVB.getService(65535).Play() + ':' + far.Play()"), "0:0");
  EXPECT_TRUE(g_seen.plays.empty()) << "no request for service 0xFFFF or a stream without delivery";
  EXPECT_EQ(eval("String(s.Stop())"), "null");
  ASSERT_EQ(g_seen.stops.size(), 1u);
  EXPECT_EQ(g_seen.stops[0].kind, 1);
  EXPECT_EQ(g_seen.stops[0].lastFrameGiven, 0u);

  EXPECT_EQ(eval("typeof s.correctAnswer + ':' + typeof s.userAnswer"), "undefined:undefined") << "nothing plays";
  g_seen.playing = true;
  // Both answers turn from undefined to 0 once a service plays, even though that is 9/602/201 and
  // not this one.
  EXPECT_EQ(eval("s.correctAnswer + ':' + s.userAnswer + ':' + [s.ONId, s.TSId, s.serviceId].join()"), "0:0:8,601,101")
      << "the object stays the service it is";
}

TEST_F(DvbjsiService, TheServiceIdSetterAndTheCoresAnswers) {
  // The new id is cut to 16 bits: 65536 + 111 is stored and read back as 111.
  EXPECT_EQ(eval("s.serviceId = 65536 + 111; s.serviceId"), "111");
  g_seen.setServiceIdAnswer = 0;
  EXPECT_EQ(eval("far.serviceId = '302'; far.serviceId"), "302") << "the object keeps the new id when the core refuses";
  // The log holds the old triple on the left and the new id on the right, so the core is asked
  // before the object's own id changes.
  EXPECT_EQ(g_seen.calls, (std::vector<std::string>{"set 8/601/101 -> 111", "set 8/777/301 -> 302"}));

  // The real core: no such service to open (0) or prepare (-1).
  dvbjsi::fronts().openTriple = dvbjsi::realFronts().openTriple;
  // This front and openTriple are set back to the real ones, so the answers below come from a core
  // that does not have the service.
  dvbjsi::fronts().preparePrograms = dvbjsi::realFronts().preparePrograms;
  EXPECT_EQ(eval("s.open() + ':' + s.preparePrograms()"), "0:-1");
}

TEST_F(DvbjsiService, ProgrammesOfTheService) {
  // Without programmes the result is a plain array; with two, further down, it is a
  // ProgramEventList.
  EXPECT_EQ(eval("var p = s.programs; Array.isArray(p) + ':' + p.length"), "true:0");
  for (uint16_t e = 1; e <= 2; ++e) {
    BrellianProgram p{};
    p.onid = 8;
    p.tsid = 601;
    p.serviceId = 101;
    p.eventId = e;
    g_seen.programs.push_back(p);
  }
  EXPECT_EQ(eval("var p = s.programs; String(p) + ':' + p.length"), "ProgramEventList:2");
  // Type 4 selects the NVOD programmes. The list is then read through a newly fetched object
  // because s still has type 1.
  g_seen.services[0].serviceType = 4;
  EXPECT_EQ(eval("var n = DVB.getService(101).programs; Array.isArray(n) + ':' + n.length + ':' +"
                 " typeof n[0].prepareSchedules + ':' + n[1].programId"),
            "true:2:function:2")
      << "an NVOD reference service's programmes are NVOD programmes, not a programme list";
  EXPECT_EQ(eval("s.presentProgramPosition + ':' + typeof s.followingProgram"), "-1:undefined");
  g_seen.hasPresent = true;
  // The present record has no event id, so the front fills in 77 and the position for 77 is 3.
  EXPECT_EQ(eval("s.presentProgramPosition"), "3");
}

// An object of the class without a record: every getter undefined, the methods' own answers.
TEST_F(DvbjsiService, AnObjectWithoutARecord) {
  // The maker refuses a null record, so the test has to go through the class definition to get an
  // object without one.
  EXPECT_EQ(DVBService_makeObject(h.ctx(kFrame), nullptr), nullptr);
  JSClassRef handle = jscore_class_create(&dvbjsi::kDVBServiceDefinition);
  ASSERT_NE(handle, nullptr);
  JSContextRef ctx = h.ctx(kFrame);
  JSObjectRef empty = jscore_object_make(ctx, handle, nullptr);
  JSStringRef name = JSStringCreateWithUTF8CString("empty");
  // Puts the object on the page's global object under the name the scripts below use.
  JSObjectSetProperty(ctx, JSContextGetGlobalObject(ctx), name, empty, kJSPropertyAttributeNone, nullptr);
  JSStringRelease(name);
  EXPECT_EQ(eval("['type', 'ONId', 'name', 'provider', 'status', 'languages', 'frequency', 'modulation', 'bouquetIds',"
                 " 'programs', 'presentProgram', 'presentProgramPosition', 'correctAnswer', 'is3D', 'TSTVPrograms']"
                 ".map(function (n) { return typeof empty[n]; }).join()"),
            "undefined,undefined,undefined,undefined,undefined,undefined,undefined,undefined,undefined,undefined,"
            "undefined,undefined,undefined,undefined,undefined");
  // open answers null here, where a service the core does not have gave 0. The other three give
  // their usual failure numbers and not undefined.
  EXPECT_EQ(eval("String(empty.open()) + ':' + empty.preparePrograms() + ':' + empty.prepareTSTVPrograms() + ':' +"
                 " empty.Play()"),
            "null:-1:-1:0");
  jscore_class_release(handle);
}

// A programme of the fixture's service 101: 23:30:00 on 29 December 2026 as broadcast, a zone
// value of UTC+8, 90 minutes, content 2/3, minimum age 5 (read as 8), grade 4, EPG play.
BrellianProgram eveningNews() {
  BrellianProgram p{};
  p.onid = 8;
  p.tsid = 601;
  p.serviceId = 101;
  p.eventId = 0x1234;
  p.event = 0xE0E0;
  p.hour = 23;
  p.minute = 30;
  p.day = 29;
  // Month and year count as in struct tm: 11 is December, 126 is 2026. libcTime copies them over
  // unchanged.
  p.month = 11;
  p.year = 126;
  p.timeZone = 8 * 3600;
  p.duration = 5400;
  p.content1 = 2;
  p.content2 = 3;
  // Three fields in one word: 5 from bit 6 for the age, 4 from bit 14 for the grade, and bit 17
  // for EPG play. isCA and isOrdered must read 0 from this word.
  p.flags = 5u << 6 | 4u << 14 | 1u << 17;
  std::strcpy(p.names[0], "Evening News");
  // The description is in the second slot and the name in the first, which is where the page's
  // description and name are expected to come from.
  std::strcpy(p.descriptions[1], "港口的晚间新闻");
  std::strcpy(p.synopsis, "Today in the harbour.");
  return p;
}

// What libc makes of the same start: the fields carried by timegm, the record's zone added,
// then broken down again.
std::string libcTime(const BrellianProgram &p, int64_t extra, const char *format) {
  struct tm t {};
  t.tm_sec = p.second;
  t.tm_min = p.minute;
  t.tm_hour = p.hour;
  t.tm_mday = p.day;
  t.tm_mon = p.month;
  t.tm_year = p.year;
  // timegm reads the fields as UTC and carries those out of range, and gmtime_r below adds no zone
  // either, so the machine's own zone has no part in it. 23:30 on the 29th plus 8 hours is 07:30
  // on the 30th; with `extra` at 5400 it is 09:00.
  const time_t at = timegm(&t) + p.timeZone + extra;
  struct tm out {};
  gmtime_r(&at, &out);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, format, &out);
  return buffer;
}

// Adds one present programme to the service fixture, left on the page as p.
class DvbjsiProgram : public DvbjsiService {
 protected:
  void SetUp() override {
    DvbjsiService::SetUp();
    if (HasFatalFailure()) return;
    // Has to be in place before the eval, since p keeps the record as it was when presentProgram
    // was read. Later changes to g_seen.present show up in a newly read object, not in p.
    g_seen.present = eveningNews();
    g_seen.hasPresent = true;
    eval("var p = s.presentProgram");
  }
};

TEST_F(DvbjsiProgram, RecordMembersTextsAndFlags) {
  // In the last row getService returns a service that carries the programme's ids and nothing
  // more: type and channel are 0, although the fixture's service 101 has type 1 and channel 1.
  const struct {
    const char *script, *expected;
  } cases[] = {
      {"typeof p", "object"},
      {"[p.ONId, p.TSId, p.serviceId, p.programId].join()", "8,601,101,4660"},
      {"p.name + ':' + p.description + ':' + p.synopsis", "Evening News:港口的晚间新闻:Today in the harbour."},
      {"p.contentType.join() + ':' + Array.isArray(p.contentType)", "2,3:true"},
      {"[p.minAge, p.contentGrade, p.isEPGPlay, p.isCA, p.isOrdered].join()", "8,4,1,0,0"},
      {"p.duration", "01:30:00"},
      {"[typeof p.langCodes, typeof p.URL, typeof p.adViewHeight, typeof p.isValid].join()",
       "undefined,undefined,undefined,undefined"},
      {"String(p.Book()) + String(p.UnBook())", "nullnull"},
      {"var v = p.getService(); [v.ONId, v.TSId, v.serviceId, v.type, v.logicChannel].join()", "8,601,101,0,0"},
  };
  for (const auto &c : cases) EXPECT_EQ(eval(c.script), c.expected) << c.script;

  // A record without texts: the name's fallback, empty description and synopsis.
  g_seen.present = BrellianProgram{};
  EXPECT_EQ(eval("var q = s.presentProgram; q.name + ':' + q.description + ':' + q.synopsis"), "无节目名称::");
  // The duration's full hour count, never a negative number.
  g_seen.present.duration = static_cast<int32_t>(0xFFFFFFFFu);
  // The 32 bits are read as unsigned: 4294967295 seconds are 1193046 hours with 1695 seconds left,
  // which is 28:15. Hours are not wrapped at 24.
  EXPECT_EQ(eval("s.presentProgram.duration"), "1193046:28:15");
}

TEST_F(DvbjsiProgram, TimesConvertThroughTheRecordsZone) {
  const BrellianProgram news = eveningNews();
  // Compared with libc first and with fixed texts afterwards, so an error shared by the helper and
  // the page would still be caught.
  EXPECT_EQ(eval("p.date"), libcTime(news, 0, "%Y/%m/%d"));
  EXPECT_EQ(eval("p.startTime"), libcTime(news, 0, "%H:%M:%S"));
  EXPECT_EQ(eval("p.endTime"), libcTime(news, 5400, "%H:%M:%S"));
  // 23:30 UTC at UTC+8, whatever the box's own zone: the zone is added once.
  EXPECT_EQ(eval("p.date + ' ' + p.startTime + '-' + p.endTime"), "2026/12/30 07:30:00-09:00:00");
  // Start fields out of range carry into the next: month 12, day 0, seconds 60.
  BrellianProgram odd = news;
  // Month 12 of 2026 is January 2027 and day 0 the day before it, 31 December 2026. With 60
  // seconds 23:30 becomes 23:31, and the zone of -5 hours makes it 18:31:00 on the same day.
  odd.month = 12;
  odd.day = 0;
  odd.second = 60;
  odd.timeZone = -5 * 3600;
  g_seen.present = odd;
  EXPECT_EQ(eval("var o = s.presentProgram; o.date + ' ' + o.startTime"),
            libcTime(odd, 0, "%Y/%m/%d") + " " + libcTime(odd, 0, "%H:%M:%S"));
}

TEST_F(DvbjsiProgram, StatusAndPlay) {
  const struct {
    int status;
    const char *expected; // status:isPresent:play()
    size_t requests;
  } cases[] = {{0, "0:1:1", 1}, {1, "1:0:0", 0}, {-1, "-1:0:0", 0}};
  // Status 0 is the one for which isPresent is 1 and play sends a request. For 1 and -1 play
  // answers 0 and the front must not be reached.
  for (const auto &c : cases) {
    g_seen.playStatus = c.status;
    g_seen.plays.clear();
    EXPECT_EQ(eval("p.status + ':' + p.isPresent + ':' + p.play()"), c.expected) << c.status;
    ASSERT_EQ(g_seen.plays.size(), c.requests) << c.status;
  }
  g_seen.playStatus = 0;
  g_seen.plays.clear();
  EXPECT_EQ(eval("p.play()"), "1") << "1 although the front answered 0";
  ASSERT_EQ(g_seen.plays.size(), 1u);
  // This request names the service by its three ids, where the service object's own Play sends
  // kind 2 with a frequency.
  EXPECT_EQ(g_seen.plays[0].kind, 1);
  EXPECT_EQ(g_seen.plays[0].originalNetworkId, 8);
  EXPECT_EQ(g_seen.plays[0].transportStreamId, 601);
  EXPECT_EQ(g_seen.plays[0].serviceId, 101);

  g_seen.plays.clear();
  // The second call goes through, its service id cut to 102. The answer is undefined in all three
  // cases, so the page cannot tell success from failure and the test has to look at the requests.
  EXPECT_EQ(eval("typeof p.Play(8, 601, 102) + typeof p.Play(8, 601, 65536 + 102, 0) + typeof p.Play(8, 777, 301, 0)"),
            "undefinedundefinedundefined");
  ASSERT_EQ(g_seen.plays.size(), 1u) << "three arguments, or a stream without delivery, send nothing";
  EXPECT_EQ(g_seen.plays[0].kind, 2);
  EXPECT_EQ(g_seen.plays[0].serviceId, 102);
  EXPECT_EQ(g_seen.plays[0].frequency, 0x259000u);
}

// The copy's event handle goes to the core while the events' store is the one it was copied
// from, and 0 once the store has moved on.
TEST_F(DvbjsiProgram, AHandleHeldOverAnEventChangeIsHandedBackAsZero) {
  g_seen.handedEvents.clear();
  eval("p.status");
  ASSERT_FALSE(g_seen.handedEvents.empty());
  EXPECT_EQ(g_seen.handedEvents.back(), 0xE0E0u);
  // Marks the event store as changed without touching the record, so the one difference to the
  // read above is that the handle now belongs to an earlier state.
  dvbsi_raiseStoreGeneration(DVBSI_STORE_EVENTS);
  g_seen.handedEvents.clear();
  // The programme's id still comes from the copy; it is just the handle that is dropped.
  EXPECT_EQ(eval("p.status + ':' + p.programId"), "0:4660");
  ASSERT_FALSE(g_seen.handedEvents.empty());
  EXPECT_EQ(g_seen.handedEvents.back(), 0u);
}

// DVB.getProgram: the programme of the four ids when the core has it and knows its service.
TEST_F(DvbjsiProgram, TheDvbObjectFindsAProgrammeByItsIds) {
  // Knows one event, whatever service is asked for. The lookup for 777/999 below therefore fails
  // on the service and not on the event.
  dvbjsi::fronts().getProgram = [](const BrellianProgram *reference, BrellianProgram *out) {
    if (reference->eventId != 0x1234) return 0;
    *out = eveningNews();
    return 1;
  };
  EXPECT_EQ(eval("var g = DVB.getProgram(8, 601, 65536 + 101, 0x1234); g.name + ':' + g.programId"), "Evening News:4660");
  EXPECT_EQ(eval("typeof DVB.getProgram(8, 601, 101, 1) + ':' + typeof DVB.getProgram(8, 777, 999, 0x1234)"),
            "undefined:undefined")
      << "no such event, or no such service";
}

TEST_F(DvbjsiProgram, FollowingProgrammesAndAnObjectWithoutARecord) {
  EXPECT_EQ(eval("typeof s.followingProgram"), "undefined");
  g_seen.following = eveningNews();
  // One above the present event's id: 0x1235 is 4661, so a getter that returned the present
  // programme, 4660, would be noticed.
  g_seen.following.eventId = 0x1235;
  g_seen.hasFollowing = true;
  EXPECT_EQ(eval("s.followingProgram.programId"), "4661");
  EXPECT_EQ(EPGProgram_makeObject(h.ctx(kFrame), nullptr), nullptr);
  JSClassRef handle = jscore_class_create(&dvbjsi::kEPGProgramDefinition);
  JSContextRef ctx = h.ctx(kFrame);
  JSStringRef name = JSStringCreateWithUTF8CString("bare");
  // The object gets no record, so it stands for a programme whose getters have nothing to read.
  JSObjectSetProperty(ctx, JSContextGetGlobalObject(ctx), name, jscore_object_make(ctx, handle, nullptr),
                      kJSPropertyAttributeNone, nullptr);
  JSStringRelease(name);
  // play answers the number 0 while the getters and getService give undefined.
  EXPECT_EQ(eval("[typeof bare.name, typeof bare.date, typeof bare.status, typeof bare.getService(), bare.play()].join()"),
            "undefined,undefined,undefined,undefined,0");
  jscore_class_release(handle);
}

}  // namespace
}  // namespace dvbjsitest
