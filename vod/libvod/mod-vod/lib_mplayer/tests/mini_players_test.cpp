// The front end's three small sub-players: the porting media player over a recording "avmgr"
// table (its media-player window and player commands), the IGMP sub-player's primitives as
// the protocol registry queues them for the transport-stream player and its messages through
// the front end's module 30, and the audio decoder over the recording local media player.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mplayer_test_env.h"
#include "protocol_mgr.h"
#include "sdk_module.h"
#include "ts_player_records.h"

namespace mptest {
namespace {

// The sample number createWindow hands out; the "44" in the expected records shows that later
// calls use the window that was made.
constexpr int kPlayerSample = 44;
// The callback and user pointer of the latest createWindow, kept so that a test can raise the AV
// manager's events itself.
AvmCallback g_windowCallback = nullptr;
void *g_windowUser = nullptr;

// Reads the record as pointer-sized words, the first two being the URL and the position text. A
// null position prints as "(null)", which is how a play without a position shows in the records.
std::string wordsText(uintptr_t record) {
  const auto *w = reinterpret_cast<const uintptr_t *>(record);
  return s(reinterpret_cast<const char *>(w[0])) + " " + s(reinterpret_cast<const char *>(w[1]));
}

// The AV manager with a media-player window: commands 76 and 79 carry {url, position}, seek
// its position text; the reading commands write 61 (and "LiveTV" for the type).
const AvmgrInterface kPlayerAvm = [] {
  // Starts from the common recording table and replaces five entries. The window calls that the
  // tests expect as "avm window" still come from that table.
  AvmgrInterface t = kAvmgr;
  t.createWindow = [](AVManager *, int type, uintptr_t, void *user, AvmCallback cb) {
    g_windowCallback = cb;
    g_windowUser = user;
    g_rec.note("avm create " + n(type));
    return kPlayerSample;
  };
  t.open = [](int sample, int kind, void *record) {
    return g_rec.note("avm open " + n(sample) + " " + n(kind) + " " +
                      s(reinterpret_cast<const char *>(*static_cast<uintptr_t *>(record))));
  };
  // The three flags are written without spaces, so a close with all of them set ends in "111".
  t.close = [](int sample, int kind, int a, int v, int p) {
    return g_rec.note("avm close " + n(sample) + " " + n(kind) + " " + n(a) + n(v) + n(p));
  };
  t.closeSample = [](AVManager *, int sample) { return g_rec.note("avm closeSample " + n(sample)); };
  // Each command is recorded in the form its value has: a record of two texts, one text, a buffer
  // to fill, or a plain number. The result is that of note, so g_rec.answer("avm", -1) makes the
  // commands fail.
  t.ioctl = [](int sample, int code, uintptr_t value) {
    switch (code) {
      case AVM_MEDIAPLAYER_PLAY:
      case AVM_IOCTL_PLAYER_RESUME:
        return g_rec.note("avm cmd " + n(code) + " " + wordsText(value));
      case AVM_IOCTL_PLAYER_SEEK:
        return g_rec.note("avm cmd " + n(code) + " " + s(reinterpret_cast<const char *>(value)));
      case AVM_IOCTL_PLAYER_GET_TYPE:
        std::strcpy(reinterpret_cast<char *>(value), "livetv");
        return g_rec.note("avm cmd " + n(code));
      // Status and rate both read 2, the number the property test expects back.
      case AVM_IOCTL_PLAYER_GET_STATUS:
      case AVM_IOCTL_PLAYER_GET_RATE:
        *reinterpret_cast<int32_t *>(value) = 2;
        return g_rec.note("avm cmd " + n(code));
      default:
        return g_rec.note("avm cmd " + n(code) + " " + n(long(value)) + " on " + n(sample));
    }
  };
  return t;
}();

// Runs the real porting and IGMP sub-players inside the front end, with the AV manager below them
// replaced by the recording table. Tests call the local_player functions directly when they need a
// step without the front end's own handling.
class PortingPlayerTest : public MPlayerTest {
 protected:
  void SetUp() override {
    MPlayerTest::SetUp();
    // The name has to be free before this fixture's table can be registered under it; the
    // assertion below fails otherwise.
    sdk_unregisterModule("avmgr");
    avmRecord_.table = const_cast<AvmgrInterface *>(&kPlayerAvm);
    ASSERT_EQ(sdk_registerModule("avmgr", &avmRecord_), 1);
    // Begins with the recording sub-players, then lets the two fill calls put the real functions
    // in. The front end is given the address of subs_, and the injection test relies on that when
    // it sets avPlayerIoctl after this set-up.
    subs_ = kSubPlayers;
    m_player_fill_porting_player(&subs_);
    m_player_fill_igmp_player(&subs_);
    m_player_set_sub_players(&subs_);
  }
  // Source type 12 is what brings the front end to the porting player; the type under test then
  // goes straight to the sub-player. The records start at the second open, but events queued on
  // the way stay, so tests call queued first where these would disturb them.
  MPlayerInstance *openPorting(int sourceType = 3) {
    MPlayerInstance *p = m_player_open("http://127.0.0.1/live.ts", 0, 12, callback, kHandle);
    EXPECT_NE(p, nullptr);
    // The front end opened it with source type 12; open again with the type under test.
    local_player_close(p);
    g_rec.clear();
    EXPECT_EQ(local_player_open(p, "http://127.0.0.1/live.ts", sourceType), 0);
    return p;
  }
  // Empties the queue by popping until it fails, without a tick, so the opener's callback hears
  // none of these events. A second call returns just what was queued since.
  std::vector<std::string> queued(MPlayerInstance *p) {
    std::vector<std::string> out;
    int event = 0, p1 = 0, p2 = 0;
    while (m_player_event_pop(p, &event, &p1, &p2) == 0) out.push_back(n(event) + " " + n(p1) + " " + n(p2));
    return out;
  }
  MPlayerSubPlayers subs_{};
  SdkModule avmRecord_{};
};

// Types 1, 3 and 2 add their own text to the URL, while type 12 passes it unchanged. The instance
// itself is the window's user pointer, which is how a window event finds its way back.
TEST_F(PortingPlayerTest, OpenMakesThePlayerWindowWithTheSourceTypesText) {
  const std::pair<int, const char *> cases[] = {
      {1, "http://127.0.0.1/live.ts&third_mplay_type=VOD"},
      {3, "http://127.0.0.1/live.ts&third_mplay_type=LiveTV"},
      {2, "http://127.0.0.1/live.ts&third_mplay_type=TSTV"},
      {12, "http://127.0.0.1/live.ts"},
  };
  for (const auto &[type, text] : cases) {
    SCOPED_TRACE(type);
    MPlayerInstance *p = openPorting(type);
    EXPECT_EQ(g_rec.calls("avm create"), std::vector<std::string>{"avm create 4"});
    EXPECT_EQ(g_rec.calls("avm open"), std::vector<std::string>{"avm open 44 4 " + std::string(text)});
    EXPECT_EQ(g_windowUser, p);
    g_rec.clear();
    EXPECT_EQ(m_player_close(p), 0);
    // The trailing space matters: calls matches by the start of the line, and "avm close" alone
    // would also take in the closeSample record.
    EXPECT_EQ(g_rec.calls("avm close "), std::vector<std::string>{"avm close 44 4 111"});
    EXPECT_EQ(g_rec.calls("avm closeSample"), std::vector<std::string>{"avm closeSample 44"});
  }
}

TEST_F(PortingPlayerTest, PlayPauseAndSeekGiveTheirCommandsAndPageEvents) {
  MPlayerInstance *p = openPorting();
  queued(p);
  struct Step {
    const char *name;
    std::function<int()> run;
    std::vector<std::string> commands;
    std::vector<std::string> events;
  };
  // The steps share one instance and depend on their order. Play at 1 gives command 76 at first,
  // but 79 once the fast forward has run. The seek text 1:02:03 becomes 3600 + 120 + 3 = 3723
  // seconds, while 12.5 is no h:m:s text and passes unchanged.
  const Step steps[] = {
      {"seek while playing: h:m:s as seconds", [p] { return local_player_seek(p, "1:02:03", 1); },
       {"avm cmd 83 3723"}, {"257 5235 0", "257 5205 0", "257 5236 0"}},
      {"other seek texts pass as they are", [p] { return local_player_seek(p, "12.5", 1); }, {"avm cmd 83 12.5"},
       {"257 5235 0", "257 5205 0", "257 5236 0"}},
      {"play at 1 plays", [p] { return local_player_play(p, 1); },
       {"avm cmd 76 http://127.0.0.1/live.ts (null)"}, {"257 5205 0"}},
      {"fast forward", [p] { return local_player_play(p, 4); }, {"avm cmd 80 4 on 44"}, {"257 5205 0"}},
      {"play at 1 after a trick play resumes", [p] { return local_player_play(p, 1); },
       {"avm cmd 79 http://127.0.0.1/live.ts (null)"}, {"257 5205 0"}},
      {"rewind at 0 and below", [p] { return local_player_play(p, -2); }, {"avm cmd 82 -2 on 44"}, {"257 5205 0"}},
      {"pause", [p] { return local_player_pause(p); }, {"avm cmd 78 0 on 44"}, {"257 5234 0"}},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.name);
    g_rec.clear();
    EXPECT_EQ(step.run(), 0);
    EXPECT_EQ(g_rec.calls("avm cmd"), step.commands);
    EXPECT_EQ(queued(p), step.events);
  }
  // A refused command gives 5206.
  g_rec.answer("avm", -1);
  EXPECT_EQ(local_player_play(p, 1), -1);
  EXPECT_EQ(queued(p), std::vector<std::string>{"257 5206 0"});
  EXPECT_EQ(local_player_seek(p, "10", 1), -1);
  // A refused seek has already queued 5235; 5206 then takes the place of the 5205 and 5236 of a
  // seek that works.
  EXPECT_EQ(queued(p), (std::vector<std::string>{"257 5235 0", "257 5206 0"}));
  // Commands succeed again from here, so the -1 of the next two calls comes from the null
  // arguments and not from the AV manager.
  g_rec.answer("avm", 0);
  EXPECT_EQ(local_player_seek(nullptr, "10", 1), -1);
  EXPECT_EQ(local_player_seek(p, nullptr, 1), -1);
  m_player_close(p);
}

// When nothing plays, a seek sends the play command 76 with the position as its second text,
// 0:00:30 becoming 30, instead of the seek command 83. It queues the single 5205 of a play,
// without 5235 and 5236.
TEST_F(PortingPlayerTest, SeekBeforePlayPlaysFromThePosition) {
  MPlayerInstance *p = openPorting();
  // The close and open again left it playing; a close clears that.
  local_player_close(p);
  g_rec.clear();
  queued(p);
  EXPECT_EQ(local_player_seek(p, "0:00:30", 1), 0);
  EXPECT_EQ(g_rec.calls("avm cmd"), std::vector<std::string>{"avm cmd 76 http://127.0.0.1/live.ts 30"});
  EXPECT_EQ(queued(p), std::vector<std::string>{"257 5205 0"});
  m_player_close(p);
}

// The setting decides who tells the page. With it, the player's own play and pause events are held
// back and the window's callback is passed on; without it, the second half shows the reverse.
TEST_F(PortingPlayerTest, WithPortingSendMessageOnlyTheAvManagersEventsReachThePage) {
  loadConfig("debug-libvod-level = 7\nuse-porting-send-message = YES\n");
  MPlayerInstance *p = openPorting();
  queued(p);
  EXPECT_EQ(local_player_play(p, 1), 0);
  EXPECT_EQ(local_player_pause(p), 0);
  EXPECT_TRUE(queued(p).empty());
  ASSERT_NE(g_windowCallback, nullptr);
  // Raised from another thread, as the callback need not come on the opener's. The join makes the
  // event visible to the check. The code 5210 becomes the first parameter and the last argument,
  // 9, the second.
  std::thread([] { g_windowCallback(g_windowUser, 5210, 0, 9); }).join();
  EXPECT_EQ(queued(p), std::vector<std::string>{"257 5210 9"});
  m_player_close(p);
  // After the close no instance is current: the window's late events go nowhere.
  EXPECT_EQ(g_windowCallback(g_windowUser, 5210, 0, 9), 0);

  loadConfig("debug-libvod-level = 7\n");
  // Opened after the configuration was loaded again, so the new instance runs without the setting.
  MPlayerInstance *q = openPorting();
  queued(q);
  g_windowCallback(g_windowUser, 5210, 0, 9);
  EXPECT_TRUE(queued(q).empty());
  EXPECT_EQ(local_player_play(q, 1), 0);
  EXPECT_EQ(queued(q), std::vector<std::string>{"257 5205 0"});
  m_player_close(q);
}

TEST_F(PortingPlayerTest, PropertiesReadAndWriteThroughTheirCommands) {
  MPlayerInstance *p = openPorting();
  int value = 0;
  EXPECT_EQ(local_player_get_property(p, 19, &value), 0);
  EXPECT_EQ(value, 10);
  const char *text = nullptr;
  EXPECT_EQ(local_player_get_property(p, 15, &text), 0);
  EXPECT_STREQ(text, "pause");
  EXPECT_EQ(local_player_get_property(p, 12, &text), 0);
  ASSERT_NE(text, nullptr);
  // Checks the form of the text and not its value: eight characters, a T at index 8 and six more
  // make 15.
  EXPECT_EQ(std::strlen(text), 15u);
  EXPECT_EQ(text[8], 'T');
  EXPECT_EQ(local_player_get_property(p, 1, nullptr), -1);
  EXPECT_EQ(local_player_get_property(p, 1, &value), 0);
  EXPECT_EQ(value, 2);
  // A property the player does not know still answers 0, so a caller cannot tell from the result
  // that nothing was read.
  EXPECT_EQ(local_player_get_property(p, 99, &value), 0);
  g_rec.clear();
  const int32_t rect[4] = {10, 20, 300, 200};
  EXPECT_EQ(local_player_set_property(p, 26, reinterpret_cast<uintptr_t>(rect)), 0);
  EXPECT_EQ(g_rec.calls("avm window"), std::vector<std::string>{"avm window 44 4 10 20 300 200"});
  // A null rectangle is accepted with 0 and sends no command.
  EXPECT_EQ(local_player_set_property(p, 26, 0), 0);
  EXPECT_EQ(local_player_set_property(p, 31, 2), 0);
  EXPECT_EQ(local_player_set_property(p, 41, 1), 0);
  EXPECT_EQ(local_player_set_property(p, 44, 0), 0);
  // Property 31 goes out as command 131 and 41 as 92. Property 44 answers 0 but leaves no command,
  // which the exact list proves.
  EXPECT_EQ(g_rec.calls("avm cmd"), (std::vector<std::string>{"avm cmd 131 2 on 44", "avm cmd 92 1 on 44"}));
  m_player_close(p);
}

// The IGMP sub-player's primitives, read from the protocol registry's queue as the push thread
// takes them for the transport-stream player.
class IgmpPlayerTest : public PortingPlayerTest {
 protected:
  void SetUp() override {
    PortingPlayerTest::SetUp();
    ProtocolEntries entries{};
    // Reads the current entries first and changes one field, so the others are set back as they
    // were. The size must match TsPlayerOpenParam, since the tests copy a whole record of that
    // type out of the open event.
    protocol_mgr_get_entries(&entries);
    entries.ts_open_record_size = sizeof(TsPlayerOpenParam);
    protocol_mgr_set_entries(&entries);
    // The bridge's registry; nothing takes its events but the test.
    registry_ = protocol_mgr_instance();
    ASSERT_NE(registry_, nullptr);
  }
  void TearDown() override {
    // Takes the test's entries out before the base fixture is torn down, so they do not reach the
    // next test.
    protocol_mgr_set_entries(nullptr);
    PortingPlayerTest::TearDown();
  }
  // Takes events until the registry has none left. Tests call it to drop the primitives of an open
  // as well as to read them.
  std::vector<PtlEvent> events() {
    std::vector<PtlEvent> out;
    PtlEvent e{};
    while (PTL_GetEvent(registry_, &e)) out.push_back(e);
    return out;
  }
  void *registry_ = nullptr;
};

TEST_F(IgmpPlayerTest, OpenAsksForTheGroupOnTheUrlsPortAndCloseCarriesTheLastFrame) {
  MPlayerInstance *p = m_player_open("igmp://239.1.1.1:5000", 0, 3, callback, kHandle);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(m_player_flags(p) & M_PLAYER_FLAG_IGMP);
  auto queuedEvents = events();
  // One open gives two primitives in this order: the open with its record, then the speed 1.
  ASSERT_EQ(queuedEvents.size(), 2u);
  EXPECT_EQ(queuedEvents[0].moduleId, 27);
  EXPECT_EQ(queuedEvents[0].type, TS_PRIM_OPEN);
  TsPlayerOpenParam request{};
  // For an open, p1 is the address of the record, so the record is copied out before its fields
  // are read.
  std::memcpy(&request, reinterpret_cast<const void *>(queuedEvents[0].p1), sizeof request);
  EXPECT_EQ(request.app_handle, reinterpret_cast<uintptr_t>(p));
  EXPECT_EQ(request.connect_mode, 258);
  EXPECT_EQ(request.reserved, 0);
  EXPECT_EQ(request.owner_module, 30);
  EXPECT_EQ(request.local_port, 5000);
  EXPECT_EQ(request.group.family, 4);
  // The address as a number with the first part highest: 239 is 0xEF, and the three ones follow as
  // 01 each.
  EXPECT_EQ(request.group.address.v4, 0xEF010101u);
  EXPECT_EQ(queuedEvents[1].type, TS_PRIM_SPEED);
  EXPECT_EQ(queuedEvents[1].p1, 1u);

  // The 1 given to this stop is what the close primitive must carry as p1 further down; the close
  // call itself has no such argument.
  EXPECT_EQ(m_player_stop(p, 1), 0);
  EXPECT_EQ(m_player_close(p), 0);
  queuedEvents = events();
  ASSERT_FALSE(queuedEvents.empty());
  EXPECT_EQ(queuedEvents.back().type, TS_PRIM_CLOSE);
  EXPECT_EQ(queuedEvents.back().p1, 1u);
}

// Calls the sub-player's open directly on an instance that is already open, so its result is seen
// without the front end's handling. A missing port or an unknown host still gives a request; a URL
// that cannot be split does not.
TEST_F(IgmpPlayerTest, BadUrlsAreRefusedOrLeaveTheGroupZero) {
  MPlayerInstance *p = m_player_open("igmp://239.1.1.1:5000", 0, 3, callback, kHandle);
  ASSERT_NE(p, nullptr);
  events();
  // No port: the request asks for port 0 (the bind fails in the player, which says so).
  EXPECT_EQ(igmp_player_open(p, "igmp://239.1.1.1", 3), 0);
  auto e = events();
  ASSERT_FALSE(e.empty());
  TsPlayerOpenParam request{};
  std::memcpy(&request, reinterpret_cast<const void *>(e[0].p1), sizeof request);
  EXPECT_EQ(request.local_port, 0);
  // A host that does not resolve: the group stays 0.
  EXPECT_EQ(igmp_player_open(p, "igmp://no-such-group.invalid:5000", 3), 0);
  e = events();
  ASSERT_FALSE(e.empty());
  std::memcpy(&request, reinterpret_cast<const void *>(e[0].p1), sizeof request);
  EXPECT_EQ(request.group.address.v4, 0u);
  // A host longer than its buffer, and a text that is no URL: refused, nothing asked.
  EXPECT_EQ(igmp_player_open(p, ("igmp://" + std::string(300, 'a') + ":5000").c_str(), 3), -1);
  EXPECT_EQ(igmp_player_open(p, "239.1.1.1:5000", 3), -1);
  EXPECT_EQ(igmp_player_open(p, nullptr, 3), -1);
  // The refusals come before anything is queued, so the transport-stream player never hears of
  // these URLs.
  EXPECT_TRUE(events().empty());
  m_player_close(p);
}

TEST_F(IgmpPlayerTest, PlayerMessagesBecomePageEventsAndAreReleasedOnce) {
  MPlayerInstance *p = m_player_open("igmp://239.1.1.1:5000", 0, 3, callback, kHandle);
  ASSERT_NE(p, nullptr);
  queued(p);
  static std::atomic<int> released{0};
  released = 0;
  // Pairs of message type and page event, with 0 for a message that queues nothing. Types 12 to 21
  // are translated, while 5230 and 5234 pass through as they are.
  const std::pair<int, int> cases[] = {{12, 5202}, {13, 5203}, {14, 0}, {16, 5205}, {17, 5206}, {21, 5210},
                                       {5230, 5230}, {5234, 5234}, {15, 0}};
  for (const auto &[type, code] : cases) {
    SCOPED_TRACE(type);
    auto *msg = new OsiMsg{};
    msg->srcId = 27;
    msg->dstId = M_PLAYER_IPC_MODULE;
    msg->msgtype = static_cast<uint16_t>(type);
    msg->app_handle = p;
    // Counts and deletes, so ownership goes with the message once it is sent. Types that give no
    // event, such as 14, must be released too.
    msg->release = [](OsiMsg *m) {
      ++released;
      delete m;
    };
    const int before = released.load();
    ASSERT_EQ(Voip_OSI_SendMsg(msg), 0);
    // Delivers the sent message on this thread, so the release count and the queue can be checked
    // right after it.
    Voip_OSI_ProcEvent();
    EXPECT_EQ(released.load(), before + 1);
    EXPECT_EQ(queued(p), code ? std::vector<std::string>{"257 " + n(code) + " 0"} : std::vector<std::string>{});
  }
  // Another module's message queues nothing.
  OsiMsg other{};
  // Type 12 from module 27 gives 5202 above; the same type from 31 is ignored with 0, so the
  // sender is checked as well as the type.
  other.srcId = 31;
  other.msgtype = 12;
  other.app_handle = p;
  EXPECT_EQ(igmp_player_on_msg(&other), 0);
  EXPECT_TRUE(queued(p).empty());
  // Without an app_handle the result is -1, although its source is not 27 either; the missing
  // instance is therefore noticed before the sender is compared.
  OsiMsg ownerless{};
  EXPECT_EQ(igmp_player_on_msg(&ownerless), -1);
  EXPECT_EQ(igmp_player_on_msg(nullptr), -1);
  m_player_close(p);
}

TEST_F(IgmpPlayerTest, SoundAndWindowGoThroughTheAttachedInjectionPlayer) {
  // Static so that the capture-free function below can compare against its address; "inject 1"
  // means the attached player was the one called.
  static int injector = 0;
  subs_.avPlayerIoctl = [](void *player, int command, uintptr_t value) {
    std::string line = "inject " + n(player == &injector) + " " + n(command);
    // Command 778 points to four 32-bit numbers and 776 and 777 carry a plain value. The reading
    // commands are recorded without their pointer, which differs from run to run.
    if (command == 778) {
      const auto *r = reinterpret_cast<const int32_t *>(value);
      line += " " + n(r[0]) + " " + n(r[1]) + " " + n(r[2]) + " " + n(r[3]);
    } else if (command == 776 || command == 777) {
      line += " " + n(long(value));
    }
    return g_rec.note(line);
  };
  MPlayerInstance *p = m_player_open("igmp://239.1.1.1:5000", 0, 3, callback, kHandle);
  ASSERT_NE(p, nullptr);
  g_rec.clear();
  const int32_t rect[4] = {1, 2, 3, 4};
  int out = 0;
  // Before the attach: kept, nothing sent.
  igmp_player_set_property(p, 26, reinterpret_cast<uintptr_t>(rect));
  igmp_player_set_property(p, 24, 30);
  igmp_player_get_property(p, 24, &out);
  EXPECT_TRUE(g_rec.calls("inject").empty());
  // Property 23 attaches the player, and the rectangle set earlier is sent at that moment. The
  // list holds this one call, so the 30 set for property 24 is not sent with it.
  igmp_player_set_property(p, 23, reinterpret_cast<uintptr_t>(&injector));
  EXPECT_EQ(g_rec.calls("inject"), std::vector<std::string>{"inject 1 778 1 2 3 4"});
  g_rec.clear();
  igmp_player_set_property(p, 24, 50);
  igmp_player_set_property(p, 25, 1);
  igmp_player_get_property(p, 24, &out);
  igmp_player_get_property(p, 25, &out);
  igmp_player_get_property(p, 26, &out);
  // Writing and reading use separate commands: 24 is written with 776 and read with 779, 25 with
  // 777 and 780, and the window is read with 781.
  EXPECT_EQ(g_rec.calls("inject"), (std::vector<std::string>{"inject 1 776 50", "inject 1 777 1", "inject 1 779",
                                                             "inject 1 780", "inject 1 781"}));
  EXPECT_EQ(igmp_player_get_property(p, 19, &out), 0);
  EXPECT_EQ(out, 10);
  m_player_close(p);
}

// The decoder's handle is the local player's own, so play, pause, resume, stop and close go
// straight to it. Opening needs a user pointer, and both a null one and a failing local open
// return null.
TEST_F(MPlayerTest, TheAudioDecoderPlaysSoundEffectsOnTheLocalPlayer) {
  int user = 0;
  EXPECT_EQ(audio_decoder_open(nullptr), nullptr);
  void *h = audio_decoder_open(&user);
  ASSERT_EQ(h, &g_local.handle);
  EXPECT_EQ(g_rec.calls("local open"), std::vector<std::string>{"local open soundeffect:// notify"});
  EXPECT_EQ(g_local.user, &user);
  EXPECT_GE(vodtest::countLines("[VOD][LOCAL][AUDIO][DECODER] [audio_decoder_open]success!"), 1);
  g_rec.clear();
  audio_decoder_play(h);
  audio_decoder_pause(h);
  audio_decoder_resume(h);
  audio_decoder_stop(h);
  audio_decoder_close(h);
  // Play passes no text, hence "(null)", and stop passes 1.
  EXPECT_EQ(g_rec.calls("local"), (std::vector<std::string>{"local play (null)", "local pause", "local resume",
                                                            "local stop 1", "local close"}));
  for (const char *step : {"[close]enter.", "[play]enter.", "[stop]enter.", "[pause]enter.", "[resume]enter."})
    EXPECT_GE(vodtest::countLines(std::string("[VOD][LOCAL][AUDIO][DECODER] ") + step), 1) << step;
  // Every notification is refused.
  ASSERT_NE(g_local.notify, nullptr);
  // An unknown operation and a null player both answer -1; the log lines tell the two cases apart.
  EXPECT_EQ(g_local.notify(h, 3, 0, 0), -1);
  EXPECT_GE(vodtest::countLines("[ioctl]unknown op:3"), 1);
  EXPECT_EQ(audio_decoder_notify(nullptr, 3, 0, 0), -1);
  EXPECT_GE(vodtest::countLines("[cbk]player is TAVRIX_NULL!error!"), 1);
  g_local.failOpen = true;
  EXPECT_EQ(audio_decoder_open(&user), nullptr);
  EXPECT_GE(vodtest::countLines("[audio_decoder_open]failed!return TAVRIX_NULL!"), 1);
}

}  // namespace
}  // namespace mptest
