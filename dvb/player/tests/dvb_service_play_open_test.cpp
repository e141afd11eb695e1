// The channel open and its steps, quick channel and the channel pages, inside the real DVB shell
// and DVB message module with the shell tests' SI double (answering services it is given), a
// user database double (channels, locks, unlock rules, quick-channel lists), a recording
// "control" table (opened pages, page events, the main frame's URL) and the recording "avmgr"
// and "volume" tables. The clock is held and moved by the tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "configure.h"
#include "dvb_play_internal.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_service_play.h"
#include "dvb_si.h"
#include "dvbc_neighbours.h"
#include "dvbc_query.h"
#include "dvbc_shell_env.h"
#include "dvbcore_interface.h"
#include "dvbsi_parts.h"
#include "module_dvb.h"
#include "play_doubles.h"
#include "sdk_test_clock.h"

namespace dvbtest {
namespace {

using Strings = std::vector<std::string>;

// ---- The pages the control table sees ----

struct Pages {
  static inline Strings opened;
  static inline std::vector<std::pair<U, U>> events;  // (code, value) of page events
  static inline std::string shown;                     // the main frame's URL
  static int post(int, U code, U value) {
    events.emplace_back(code, value);
    return 1;
  }
  static int openUri(int, const char *uri) {
    opened.emplace_back(uri ? uri : "");
    return 1;
  }
  static int getUrl(char *buffer, int size) {
    if (static_cast<int>(shown.size()) + 1 > size) return 0;
    std::memcpy(buffer, shown.c_str(), shown.size() + 1);
    return 1;
  }
  static void install() {
    opened.clear();
    events.clear();
    shown.clear();
    ControlDouble::table[1] = reinterpret_cast<void *>(&post);
    ControlDouble::table[9] = reinterpret_cast<void *>(&getUrl);
    ControlDouble::table[12] = reinterpret_cast<void *>(&openUri);
  }
  // The page event codes in order.
  static std::vector<U> codes() {
    std::vector<U> out;
    for (const auto &e : events) out.push_back(e.first);
    return out;
  }
};

// ---- The user database double ----

struct Channel {
  SDTService *service = nullptr;
  int32_t type = 1;
  int32_t number = 0;
  int32_t level = 0;
  int32_t frequency = 0;
  int32_t audioPid = 0;
  bool locked = false;
  bool unlocked = false;
  bool carousel = false;
};

struct UserDb {
  static inline int user = 0;  // its address is the current user
  static inline intptr_t parental = 0;
  static inline intptr_t sessionUnlocked = 0;
  static inline intptr_t unlockRule = 0;
  static inline std::map<SDTService *, Channel *> channelOf;
  static inline std::map<intptr_t, Channel *> neighbour;  // +1 / -1
  static inline Channel *current = nullptr;
  static inline Channel *offChannel[3] = {};
  static inline Channel *kind8 = nullptr;
  static inline Strings log;

  static void *currentUser() { return &user; }
  static int getProperty(void *, int id, intptr_t *out) {
    switch (id) {
      case 4: *out = parental; return 0;
      case 5: *out = sessionUnlocked; return 0;
      case 18: *out = reinterpret_cast<intptr_t>(current); return 0;
      case 19: *out = 0x19; return 0;
      case 21: *out = *out == 1 || *out == 2 ? reinterpret_cast<intptr_t>(offChannel[*out]) : 0; return 0;
      case 30: {
        const auto it = channelOf.find(reinterpret_cast<SDTService *>(*out));
        *out = it == channelOf.end() ? 0 : reinterpret_cast<intptr_t>(it->second);
        return 0;
      }
      default: *out = 0; return 0;
    }
  }
  static int setProperty(void *, int id, intptr_t value) {
    log.push_back("user.set " + std::to_string(id));
    if (id == 5) sessionUnlocked = value;
    if (id == 18) current = reinterpret_cast<Channel *>(value);
    return 0;
  }
  static intptr_t listCommand(void *, int, int command, intptr_t a, intptr_t) {
    switch (command) {
      case 25: return unlockRule;
      case 44: return reinterpret_cast<intptr_t>(neighbour[a]);
      case 70: return 0x70;
      case 71: return a == 0x70 ? reinterpret_cast<intptr_t>(kind8) : 0;
      default: return 0;
    }
  }
  static int channelProperty(void *handle, int id, void *out) {
    const auto *c = static_cast<const Channel *>(handle);
    if (!c) return -1;
    if (id == 1) {
      std::memcpy(out, &c->service, sizeof c->service);
      return 0;
    }
    const int32_t value = id == 3 ? c->frequency : id == 4 ? c->type : id == 7 ? c->number : id == 8 ? c->level : 0;
    std::memcpy(out, &value, sizeof value);
    return 0;
  }
  static int32_t channelCommand(void *handle, int command, intptr_t p, intptr_t) {
    auto *c = static_cast<Channel *>(handle);
    if (!c) return 0;
    switch (command) {
      case 7: return c->audioPid;
      case 14: return c->locked ? 1 : 0;
      case 15: return c->unlocked ? 1 : 0;
      case 20: return c->carousel ? 1 : 0;
      case 47: c->unlocked = p != 0; return 1;
      case 52: log.push_back("channel.playing " + std::to_string(c->number)); return 1;
      default: return 0;
    }
  }
  static int volume(void *, void *channel, int) { return channel ? 33 : 0; }

  static DvbcUserDbNeighbour table() {
    DvbcUserDbNeighbour t = Doubles::userDb;
    t.userInvokeCtrl = listCommand;
    t.channelGetProperty = channelProperty;
    t.userGetProperty = getProperty;
    t.userSetProperty = setProperty;
    t.channelInvokeCtrl = channelCommand;
    t.userGetVolume = volume;
    t.getCurrentUser = currentUser;
    return t;
  }
  static void reset() {
    parental = sessionUnlocked = unlockRule = 0;
    channelOf.clear();
    neighbour.clear();
    current = kind8 = nullptr;
    offChannel[1] = offChannel[2] = nullptr;
    log.clear();
  }
};

// The application manager's channel URL map: one bound service.
struct ChannelUrlMap {
  static inline uint16_t boundService = 0;
  static int get(uint32_t, uint16_t serviceId, char *out, int size) {
    if (serviceId != boundService) return 0;
    std::snprintf(out, static_cast<size_t>(size), "%s", "app://guide/index.htm");
    return 1;
  }
};

// The services the SI double answers by service id.
std::map<uint16_t, SDTService *> &knownServices() {
  static std::map<uint16_t, SDTService *> s;
  return s;
}
SDTService *findService(DvbSiManager *, uint16_t, uint16_t, uint16_t sid, uint32_t) {
  const auto it = knownServices().find(sid);
  return it == knownServices().end() ? nullptr : it->second;
}

class ChannelOpenTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    Configure_initialize();
    ASSERT_NO_FATAL_FAILURE(registerPlayTables());
    UserDb::reset();
    users_ = UserDb::table();
    dvbcore_setUserDbNeighbour(&users_);
    si_ = Doubles::si;
    si_.getService = findService;
    dvbcore_setSiNeighbour(&si_);
    appMgr_ = Doubles::appMgr;
    appMgr_.getChannelUrl = ChannelUrlMap::get;
    ChannelUrlMap::boundService = 0;
    dvbcore_setAppMgrNeighbour(&appMgr_);
    me_ = startPlayManager(&parts_);
    ASSERT_NE(me_, nullptr);
    Pages::install();
    sdk_testClock_hold(1);
    sdk_testClock_advance(10000);  // well past any open stamp
    Recorder::clear();
  }
  void TearDown() override {
    // The services live on the DVB core's heap, which goes with the shell.
    for (auto &[sid, s] : knownServices()) SDTService_delete(s);
    knownServices().clear();
    stopPlayManager();
    unregisterPlayTables();
    sdk_testClock_hold(0);
    sdk_testClock_reset();
    ShellTest::TearDown();
    Configure_finalize();
  }
  SDTService *service(uint16_t sid, int type) {
    SDTService *s = SDTService_new(nullptr);
    const uint16_t ids[3] = {8, 601, sid};
    SDTService_setProperty(s, SERVICE_PROP_IDS, reinterpret_cast<uintptr_t>(ids), 0);
    SDTService_setProperty(s, SERVICE_PROP_TYPE, static_cast<uintptr_t>(type), 0);
    knownServices()[sid] = s;
    return s;
  }
  static void later(int64_t ms) { sdk_testClock_advance(ms); }
  void tick() { DvbServicePlayManager_procEvent(me_, 0, 0, 0); }
  // Whatever is pending carried out and told, and the next open free to run at once.
  void settle() {
    later(600);
    tick();
    tick();
    later(600);
  }
  // The service ids tuned (judgeTune) so far.
  static std::vector<U> tuned() {
    std::vector<U> out;
    for (const Call &c : Recorder::named("judgeTune")) out.push_back(c.args[3]);
    return out;
  }
  static size_t avOpens() { return Recorder::named("avm.open").size(); }

  DvbcUserDbNeighbour users_{};
  DvbcSiNeighbour si_{};
  DvbcAppMgrNeighbour appMgr_{};
  DvbSiPartsNeighbour parts_{};
  DvbServicePlayManager *me_ = nullptr;
};

// Opens within 500 ms of each other are merged: only the last is tuned, once, 500 ms after it,
// the others answering 3; an open 600 ms after the last runs at once (2). The tick after the
// open tells the pages it closed the old channel (8301) and opened the new one (8300).
TEST_F(ChannelOpenTest, OpensWithinHalfASecondAreMergedIntoTheLast) {
  SDTService *a = service(1, 1), *b = service(2, 1), *c = service(3, 1), *d = service(4, 1);
  ASSERT_EQ(DvbServicePlayManager_open(a, 1, 0, 0), 2) << "nothing opened before: at once";
  EXPECT_EQ(tuned(), (std::vector<U>{1}));
  EXPECT_EQ(Pages::opened, Strings{"ui://play.html"});
  tick();
  EXPECT_EQ(Pages::codes(), (std::vector<U>{8301, 8300}));

  Recorder::clear();
  Pages::install();
  Pages::shown = "ui://play.html";
  later(100);
  EXPECT_EQ(DvbServicePlayManager_open(b, 1, 0, 0), 3);
  later(100);
  EXPECT_EQ(DvbServicePlayManager_open(c, 1, 0, 0), 3);
  later(100);
  EXPECT_EQ(DvbServicePlayManager_open(d, 1, 0, 0), 3);
  later(499);
  tick();
  EXPECT_EQ(tuned(), std::vector<U>{}) << "499 ms after the last open it still waits";
  later(1);
  tick();
  EXPECT_EQ(tuned(), (std::vector<U>{4}));
  EXPECT_EQ(avOpens(), 1u);
  EXPECT_EQ(me_->playingIds[2], 4);
  tick();
  tick();
  EXPECT_EQ(tuned(), (std::vector<U>{4})) << "tuned once";
  EXPECT_EQ(Pages::codes(), (std::vector<U>{8301, 8300}));
  EXPECT_EQ(Pages::opened, Strings{}) << "the play page is shown already";

  later(600);
  Recorder::clear();
  EXPECT_EQ(DvbServicePlayManager_open(a, 1, 0, 0), 2);
  EXPECT_EQ(tuned(), (std::vector<U>{1}));
}

// The slot 19 and DVBSI_open both reach the open; DVBSI_open answers -1 for no triple and 0
// for a service the SI manager does not know.
TEST_F(ChannelOpenTest, SlotNineteenAndTheTripleOpenReachTheOpen) {
  SDTService *a = service(1, 2);
  ASSERT_EQ(dvbcore_lateSlotFilled(19), 1);
  using Late = U (*)(U, U, U, U, U, U);
  EXPECT_EQ(reinterpret_cast<Late>(DvbCoreInterface[19])(reinterpret_cast<U>(a), 1, 0, 0, 0, 0), 2u);
  EXPECT_EQ(Pages::opened, Strings{"ui://music.html"});
  later(600);
  const uint16_t known[3] = {8, 601, 1}, unknown[3] = {8, 601, 9};
  EXPECT_EQ(DVBSI_open(known), 2);
  EXPECT_EQ(DVBSI_open(unknown), 0);
  EXPECT_EQ(DVBSI_open(nullptr), -1);
  EXPECT_EQ(DvbServicePlayManager_open(nullptr, 1, 0, 0), 0);
}

// Open flag 2 runs at once even right after another open and opens no page; without a channel
// AV plays and 8300 goes out at once since no page was opened.
TEST_F(ChannelOpenTest, OpenFlagTwoRunsAtOnceWithoutAPage) {
  SDTService *a = service(1, 1), *b = service(2, 1);
  ASSERT_EQ(DvbServicePlayManager_open(a, 1, 0, 0), 2);
  Pages::install();
  later(10);
  EXPECT_EQ(DvbServicePlayManager_open(b, 1, 0, 2), 2);
  EXPECT_EQ(Pages::opened, Strings{});
  EXPECT_EQ(Pages::codes(), (std::vector<U>{8301, 8300}));
  EXPECT_EQ(me_->playingIds[2], 2);
  EXPECT_EQ(me_->flags & (DVB_PLAY_FLAG_NO_PAGE | DVB_PLAY_FLAG_CLEAN_DELIVERIES), 0u) << "the reset ends them";
}

// The lock check of a channel with the parental switch on: without an unlock AV is closed, TV
// and radio types get their play page, then the pages hear 8300 and 8302; a reopen of the
// unlocked channel that plays opens only its page; a rule above 1 keeps the lock.
TEST_F(ChannelOpenTest, ALockedChannelClosesAVAndTellsThePages) {
  struct Case {
    const char *name;
    int type;
    intptr_t rule;
    const char *page;  // "" none
  };
  const Case cases[] = {{"TV", 1, 0, "ui://play.html"}, {"radio", 2, 1, "ui://music.html"},
                        {"HD TV", 0x81, 2, "ui://play.html"}, {"data", 12, 0, ""}};
  uint16_t sid = 10;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Channel channel;
    channel.service = service(++sid, k.type);
    channel.type = k.type;
    channel.locked = true;
    channel.number = sid;
    UserDb::parental = 1;
    UserDb::unlockRule = k.rule;
    Pages::install();
    Recorder::clear();
    later(600);
    EXPECT_EQ(DvbServicePlayManager_open(&channel, 0, 0, 0), 2);
    EXPECT_EQ(Recorder::named("avm.close").size(), 1u);
    EXPECT_EQ(tuned(), std::vector<U>{}) << "nothing tuned";
    EXPECT_EQ(avOpens(), 0u);
    EXPECT_EQ(Pages::opened, k.page[0] ? Strings{k.page} : Strings{});
    tick();
    EXPECT_EQ(Pages::codes(), (std::vector<U>{8301, 8300, 8302}));
    EXPECT_EQ(me_->step, 0);
    if (k.rule == 2) { EXPECT_TRUE(logged("[RAZEVA][DVBUSER]unlockRule defined out of range\n")); }
  }

  // The caller passed the lock (open flag 1): rule 0 unlocks the session, and the channel plays.
  Channel channel;
  channel.service = service(30, 1);
  channel.locked = true;
  UserDb::unlockRule = 0;
  later(600);
  Pages::install();
  Recorder::clear();
  EXPECT_EQ(DvbServicePlayManager_open(&channel, 0, 0, 1), 2);
  EXPECT_EQ(UserDb::sessionUnlocked, 1);
  EXPECT_EQ(tuned(), (std::vector<U>{30}));
  EXPECT_EQ(Pages::opened, Strings{"ui://play.html"});
  // The same channel again, unlocked for the session now and playing, on another page: only its
  // page is opened again.
  UserDb::sessionUnlocked = 1;
  later(600);
  tick();
  Pages::shown = "ui://menu.htm";
  Pages::install();
  Pages::shown = "ui://menu.htm";
  Recorder::clear();
  me_->lockCheckedChannel = &channel;
  EXPECT_EQ(DvbServicePlayManager_open(&channel, 0, 0, 0), 2);
  EXPECT_EQ(tuned(), std::vector<U>{});
  EXPECT_EQ(avOpens(), 0u);
  EXPECT_EQ(Recorder::named("avm.close").size(), 0u);
  EXPECT_EQ(Pages::opened, Strings{"ui://play.html"});
  tick();
  EXPECT_EQ(Pages::codes(), (std::vector<U>{8301, 8300}));
}

// Pages by service type, the NVOD order suffix, the channel URL map's page winning over the
// channel page, and a page already shown (also any "//play.html" for the play page).
TEST_F(ChannelOpenTest, TheChannelPageOfEachOpen) {
  struct Case {
    const char *name;
    int type;
    int orderIndex;
    std::string shown;
    uint16_t bound;  // the service the channel URL map binds
    Strings opened;
    std::vector<U> codes;  // page events up to the tick after the open
  };
  const Case cases[] = {
      {"TV", 1, 0, "", 0, {"ui://play.html"}, {8301, 8300}},
      {"teletext", 3, 0, "", 0, {"ui://play.html"}, {8301, 8300}},
      {"radio", 2, 0, "", 0, {"ui://music.html"}, {8301, 8300}},
      {"NVOD reference", 4, 0, "", 0, {"ui://NVODPlay.html"}, {8301, 8300}},
      {"NVOD order 3", 5, 3, "", 0, {"ui://NVODPlay.html?2"}, {8301, 8300}},
      {"a plain other type", 0x19, 0, "", 0, {}, {8301, 8300}},
      {"the page shown", 1, 0, "ui://play.html", 0, {}, {8301, 8300}},
      {"another play page shown", 1, 0, "ui://PLAY.html", 0, {}, {8301, 8300}},
  };
  uint16_t sid = 40;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    SDTService *s = service(++sid, k.type);
    later(600);
    tick();
    Pages::install();
    Pages::shown = k.shown;
    Recorder::clear();
    ASSERT_EQ(DvbServicePlayManager_open(s, 1, k.orderIndex, 0), 2);
    tick();
    EXPECT_EQ(Pages::opened, k.opened);
    EXPECT_EQ(Pages::codes(), k.codes);
    if (k.orderIndex) { EXPECT_EQ(Pages::events.back().second, 1u) << "an order's open"; }
  }

  // The channel URL map's page wins over the channel page for a service it binds (asked only
  // with a frequency and a service id), also while the channel page is shown.
  ChannelUrlMap::boundService = 0x41;
  Pages::install();
  Pages::shown = "ui://play.html";
  EXPECT_EQ(dvbplay_openChannelUrl(me_, 0x02590000, 0x41, "ui://play.html"), 1);
  EXPECT_EQ(dvbplay_openChannelUrl(me_, 0, 0x41, "ui://play.html"), 0);
  EXPECT_EQ(dvbplay_openChannelUrl(me_, 0x02590000, 0x42, "ui://music.html"), 1);
  EXPECT_EQ(Pages::opened, (Strings{"app://guide/index.htm", "ui://music.html"}));
  EXPECT_STREQ(me_->lastOpenedUrl, "ui://music.html");
  EXPECT_NE(me_->flags & DVB_PLAY_FLAG_PAGE_OPENED, 0u);
  EXPECT_EQ(dvbplay_openChannelUrl(me_, 0x02590000, 0x42, ""), 0);
}

// Quick channel: the refusal on pages that show no channel, the rule word, and the kinds.
TEST_F(ChannelOpenTest, QuickChannelKindsAndTheirRefusals) {
  Channel next, previous, last, off1, off2, eighth;
  int n = 60;
  for (Channel *c : {&next, &previous, &last, &off1, &off2, &eighth}) {
    c->service = service(static_cast<uint16_t>(++n), 1);
    c->number = n;
  }
  UserDb::neighbour[1] = &next;
  UserDb::neighbour[-1] = &previous;
  UserDb::offChannel[1] = &off1;
  UserDb::offChannel[2] = &off2;
  UserDb::kind8 = &eighth;

  // Pages on which next, previous and kind 8 are refused (1) and those that allow them.
  struct Page {
    const char *url;
    int result;
  };
  for (const Page &p : {Page{"ui://menu.htm", 1}, Page{"", 1}, Page{"APP://x", 1}, Page{"UI://PLAY.HTML", 0},
                        Page{"ui://loading.htm", 0}, Page{"app://guide", 0}, Page{"dvb://1.2.3.4/a", 0}}) {
    SCOPED_TRACE(p.url);
    std::snprintf(me_->currentUrl, sizeof me_->currentUrl, "%s", p.url);
    settle();
    Recorder::clear();
    for (int kind : {1, 2, 8}) EXPECT_EQ(dvbplay_quickChannel(kind, 0), p.result) << kind;
    EXPECT_EQ(tuned().empty(), p.result == 1);
  }

  // Each kind opens the channel the double names (the last open of a burst is carried out).
  std::snprintf(me_->currentUrl, sizeof me_->currentUrl, "%s", "ui://play.html");
  struct Kind {
    int kind;
    Channel *opens;
  };
  UserDb::current = &last;
  for (const Kind &k : {Kind{1, &next}, Kind{2, &previous}, Kind{5, &last}, Kind{6, &off1}, Kind{7, &off2},
                        Kind{8, &eighth}, Kind{3, nullptr}, Kind{4, nullptr}, Kind{9, nullptr}, Kind{0, nullptr}}) {
    SCOPED_TRACE(k.kind);
    UserDb::current = &last;
    settle();
    Recorder::clear();
    EXPECT_EQ(dvbplay_quickChannel(k.kind, 0), 0);
    if (k.opens) {
      EXPECT_EQ(tuned(), (std::vector<U>{static_cast<U>(k.opens->number)}));
    } else {
      EXPECT_EQ(tuned(), std::vector<U>{});
    }
  }
  // No channel found: nothing.
  UserDb::neighbour.clear();
  later(600);
  Recorder::clear();
  EXPECT_EQ(dvbplay_quickChannel(1, 0), 0);
  EXPECT_EQ(tuned(), std::vector<U>{});

  // The rule word, checked: top codes 2 and 1 allow every mode, 2 and 0 only mode 4, zeros none.
  struct Rule {
    uint32_t word;
    int mode;
    bool allowed;
  };
  const Rule rules[] = {{0x21000000, 2, true}, {0x21000000, 4, true}, {0x20000000, 4, true},
                        {0x20000000, 2, false}, {0, 4, false}, {0x35000000, 1, true}, {0x35000000, 8, false}};
  UserDb::neighbour[1] = &next;
  for (const Rule &r : rules) {
    SCOPED_TRACE(std::to_string(r.word) + " mode " + std::to_string(r.mode));
    Configure_getData()->applicationSet->channelOperateRange = r.word;
    dvbcore_setModuleMode(r.mode);
    settle();
    Recorder::clear();
    EXPECT_EQ(dvbplay_quickChannel(1, 1), 0);
    EXPECT_EQ(tuned().size(), r.allowed ? 1u : 0u);
  }
  dvbcore_setModuleMode(0);
}


// The pages the browser reports: a second page of the shown carousel changes nothing, the
// loading page after a carousel page neither, a page that shows no channel stops AV (not forced)
// and clears the carousel ids, the play page keeps AV; an empty or over-long URL is ignored.
TEST_F(ChannelOpenTest, ReportedPagesAndTheCarouselPageState) {
  auto stops = [] { return Recorder::named("avm.close").size(); };
  auto carouselCleared = [] {
    for (const Call &c : Recorder::named("DvbSiManager_setProperty"))
      if (c.args[1] == 554) return true;
    return false;
  };
  auto epgMode = [] {
    const auto calls = Recorder::named("DvbSiManager_enterEitMode");
    return calls.empty() ? U{0} : calls.back().args[2];
  };
  EXPECT_EQ(DvbServicePlayManager_checkURL(""), 0);
  EXPECT_EQ(DvbServicePlayManager_checkURL(nullptr), 0);
  EXPECT_EQ(DvbServicePlayManager_checkURL(("dvb://1.2.3.4/" + std::string(242, 'a')).c_str()), 0) << "256 characters";
  EXPECT_STREQ(me_->currentUrl, "");

  struct Step {
    const char *url;
    int result;
    uint16_t status;  // preUrlStatus after it
    const char *current;  // the current page after it
    bool stopped, cleared;
    U epg;  // the EPG mode entered, 0 none
  };
  const std::string longest = "dvb://1.2.3.4/" + std::string(241, 'a');
  const Step steps[] = {
      {"ui://play.html", 1, 1, "ui://play.html", false, false, 0},
      {"dvb://1.2.3.4/app/index.htm", 1, 12, "dvb://1.2.3.4/app/index.htm", false, false, 2},
      {"DVB://1.2.3.4/app/other.htm", 0, 12, "dvb://1.2.3.4/app/index.htm", false, false, 0},
      {"ui://loading.htm", 1, 12, "ui://loading.htm", false, false, 0},
      {"ui://play.html", 1, 12, "ui://play.html", false, true, 0},
      {"dvb://1.2.3.5/index.htm", 1, 0, "dvb://1.2.3.5/index.htm", true, true, 0},
      {longest.c_str(), 1, 12, longest.c_str(), false, false, 2},
      {"ui://menu.htm", 1, 0, "ui://menu.htm", true, true, 0},
      {"ui://menu2.htm", 1, 0, "ui://menu2.htm", false, false, 0},
  };
  for (const Step &k : steps) {
    SCOPED_TRACE(k.url);
    me_->flags |= DVB_PLAY_FLAG_PLAYING;
    Recorder::clear();
    EXPECT_EQ(DvbServicePlayManager_checkURL(k.url), k.result);
    EXPECT_EQ(me_->preUrlStatus, k.status);
    EXPECT_STREQ(me_->currentUrl, k.current);
    EXPECT_EQ(stops() > 0, k.stopped);
    EXPECT_EQ(carouselCleared(), k.cleared);
    EXPECT_EQ(epgMode(), k.epg);
  }

  // Under operator 3 a carousel page plays the recorded background audio of the carousel
  // service while nothing else is heard.
  Configure_getData()->system->operatorId = 3;
  me_->flags = DVB_PLAY_FLAG_OC_HAVE_AV | DVB_PLAY_FLAG_BACKGROUND_AUDIO | DVB_PLAY_FLAG_BACKGROUND_OC_CHANGED;
  me_->backGroundFreq = 0x02590000;
  me_->backGroundServiceId = 0x66;
  EXPECT_EQ(DvbServicePlayManager_checkURL("dvb://8.259.66.a/index.htm"), 1);
  EXPECT_EQ(me_->preUrlStatus, 12);
  EXPECT_TRUE(logged("[RAZEVA][DVBUSER][DvbServicePlayManager_checkURL] playBackgroundAudio serviceid = 102\n"));
  EXPECT_EQ(me_->flags & DVB_PLAY_FLAG_BACKGROUND_OC_CHANGED, 0u);
  Configure_getData()->system->operatorId = 16;
}

// A carousel service the DVB core reports as changed becomes the playing service without AV
// when it is a data service (with its carousel channel, or without a channel); any other
// service only leaves the reset and the forgotten background audio.
TEST_F(ChannelOpenTest, ACarouselServiceChangeTakesOverOnlyDataServices) {
  SDTService *tv = service(0x71, 1), *data = service(0x72, 12), *alone = service(0x73, 12);
  Channel tvChannel, dataChannel, plainChannel;
  tvChannel.service = tv;
  tvChannel.carousel = true;
  dataChannel.service = data;
  dataChannel.type = 12;
  dataChannel.carousel = true;
  dataChannel.number = 0x72;
  dataChannel.frequency = 0x03140000;
  UserDb::channelOf[tv] = &tvChannel;
  UserDb::channelOf[data] = &dataChannel;
  const SDTService *other = service(0x74, 12);
  plainChannel.service = const_cast<SDTService *>(other);
  plainChannel.type = 12;
  UserDb::channelOf[const_cast<SDTService *>(other)] = &plainChannel;

  EXPECT_EQ(DvbServicePlayManager_OCChanged(0), 0);
  const uint16_t unknown[3] = {8, 601, 0x99};
  EXPECT_EQ(DvbServicePlayManager_OCChanged(reinterpret_cast<U>(unknown)), 0);

  struct Case {
    uint16_t sid;
    int result;
    const char *log;
  };
  for (const Case &k : {Case{0x71, 0, "out 2."}, Case{0x74, 0, "out 2."}, Case{0x72, 1, "out 1."},
                        Case{0x73, 1, "out 3."}}) {
    SCOPED_TRACE(k.sid);
    me_->flags = DVB_PLAY_FLAG_PAGE_OPENED | DVB_PLAY_FLAG_OC_HAVE_AV;
    me_->backGroundFreq = 0x02590000;
    me_->backGroundServiceId = 9;
    me_->playingFrequency = 0x02590000;
    me_->deadline = 77;
    Recorder::clear();
    const uint16_t ids[3] = {8, 601, k.sid};
    EXPECT_EQ(DvbServicePlayManager_OCChanged(reinterpret_cast<U>(ids)), k.result);
    EXPECT_TRUE(logged(std::string("[RAZEVA][DVBUSER][DvbServicePlayManager_OCChanged] ") + k.log));
    EXPECT_EQ(me_->flags & (DVB_PLAY_FLAG_PAGE_OPENED | DVB_PLAY_FLAG_OC_HAVE_AV), 0u);
    EXPECT_EQ(me_->backGroundFreq, 0u);
    EXPECT_EQ(me_->deadline, 0);
    EXPECT_EQ(avOpens(), 0u) << "no AV is opened";
    if (k.result) {
      EXPECT_NE(me_->flags & DVB_PLAY_FLAG_PLAYING, 0u);
      EXPECT_EQ(me_->playingIds[2], k.sid);
      EXPECT_EQ(me_->preUrlStatus, 12);
    }
  }
  // With its channel: the channel's frequency, made current and marked playing; the service that
  // played on another frequency is closed.
  EXPECT_EQ(me_->playingFrequency, 0u) << "the lone service has no frequency";
  me_->playingFrequency = 0x02590000;
  Recorder::clear();
  UserDb::log.clear();
  const uint16_t ids[3] = {8, 601, 0x72};
  EXPECT_EQ(DvbServicePlayManager_OCChanged(reinterpret_cast<U>(ids)), 1);
  EXPECT_EQ(me_->playingFrequency, 0x03140000u);
  EXPECT_EQ(UserDb::current, &dataChannel);
  EXPECT_EQ(UserDb::log, (Strings{"user.set 18", "channel.playing 114"}));
  EXPECT_EQ(Recorder::named("avm.close").size(), 1u);
  (void)alone;
}

}  // namespace
}  // namespace dvbtest
