// The RTSP VOD sub-player on an instance of VOD type 0x8000, over recording doubles of the RTSP
// manager's entries (its events and its session information), of an attached stream-injection
// player, of the "volume" table and of the AV manager.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "mplayer_test_env.h"
#include "sdk_module.h"
#include "ts_player_records.h"

namespace mptest {
namespace {

// The session information the doubles answer: integers by code, and a subtitle list.
struct Session {
  std::map<int, int32_t> ints;
  TsSubtitleList subtitles{};
  int sendResult = 0;
  bool present = true;
} g_session;

int g_injector;

MPlayerSubPlayers withVodPlayer() {
  MPlayerSubPlayers e = kSubPlayers;
  m_player_fill_vod_player(&e);
  e.rtspMgrSendEvent = [](void *, int e, uintptr_t p1, uintptr_t p2) {
    g_rec.note("event " + n(e) + " " + n(long(p1)) + " " + n(long(p2)));
    return g_session.sendResult;
  };
  e.rtspInfoGet = [](void *, int code, void *out) {
    if (!g_session.present) return -1;
    if (code == 44) {
      std::memcpy(out, &g_session.subtitles, sizeof g_session.subtitles);
    } else {
      *static_cast<int32_t *>(out) = g_session.ints.count(code) ? g_session.ints[code] : 0;
    }
    return 0;
  };
  e.rtspInfoSet = [](void *, int code, uintptr_t value) {
    g_rec.note("info " + n(code) + " " + n(long(value)));
    return 0;
  };
  e.rtspSetSeek = [](void *, const char *position, const int *speed) {
    return g_rec.note("seek " + s(position) + (speed ? " " + n(*speed) : std::string()));
  };
  e.avPlayerIoctl = [](void *player, int command, uintptr_t value) {
    const auto *r = reinterpret_cast<const int32_t *>(value);
    return g_rec.note("inject " + n(player == &g_injector) + " " + n(command) + " " + n(r[0]) + " " + n(r[1]) + " " +
                      n(r[2]) + " " + n(r[3]));
  };
  return e;
}

struct VolumeSlots {
  int (*control)(const char *);
  int (*setVolume)(int, int);
  int (*getVolume)(int);
};
const VolumeSlots kVolume = {
    [](const char *c) { return g_rec.note(std::string("volume control ") + s(c)); },
    [](int type, int value) { return g_rec.note("volume set " + n(type) + " " + n(value)); },
    [](int type) {
      g_rec.note("volume get " + n(type));
      return 42;
    },
};

class VodPlayerTest : public MPlayerTest {
 protected:
  void SetUp() override {
    MPlayerTest::SetUp();
    g_session = Session{};
    g_session.ints[15] = 107;
    g_session.ints[1] = 1;
    subs_ = withVodPlayer();
    m_player_set_sub_players(&subs_);
    volumeRecord_.table = const_cast<VolumeSlots *>(&kVolume);
    ASSERT_EQ(sdk_registerModule("volume", &volumeRecord_), 1);
    player_ = m_player_open("rtsp://127.0.0.1/movie", 0, 1, callback, kHandle);
    ASSERT_NE(player_, nullptr);
    ASSERT_EQ(m_player_init_by_type(player_, M_PLAYER_VOD_SESSION), 0);
    g_rec.clear();
  }
  void TearDown() override {
    sdk_unregisterModule("volume");
    MPlayerTest::TearDown();
  }
  // The page events queued for the instance so far.
  std::vector<std::string> queued() {
    std::vector<std::string> out;
    int event = 0, p1 = 0, p2 = 0;
    while (m_player_event_pop(player_, &event, &p1, &p2) == 0) out.push_back(n(event) + " " + n(p1) + " " + n(p2));
    return out;
  }
  std::vector<std::string> events() { return g_rec.calls("event "); }

  MPlayerSubPlayers subs_{};
  SdkModule volumeRecord_{};
  MPlayerInstance *player_ = nullptr;
};

TEST_F(VodPlayerTest, RequestsAndTheirFailuresTable) {
  struct Case {
    const char *name;
    int status;
    int answer;
    std::function<int(MPlayerInstance *)> run;
    std::vector<std::string> events;
    bool failureQueued;
  };
  const Case cases[] = {
      {"play at 1 while paused resumes", 103, 0, [](MPlayerInstance *p) { return vod_player_play(p, 1); },
       {"event 12 0 0"}, false},
      {"play at 0 plays like 1", 107, 0, [](MPlayerInstance *p) { return vod_player_play(p, 0); }, {"event 7 0 1"}, false},
      {"play at 4 goes forward", 107, 0, [](MPlayerInstance *p) { return vod_player_play(p, 4); }, {"event 10 0 1"}, false},
      {"play at -2 goes backward", 107, 0, [](MPlayerInstance *p) { return vod_player_play(p, -2); }, {"event 11 0 1"},
       false},
      {"a failed play", 107, -1, [](MPlayerInstance *p) { return vod_player_play(p, 1); }, {"event 7 0 1"}, true},
      {"a failed resume", 103, -1, [](MPlayerInstance *p) { return vod_player_play(p, 1); }, {"event 12 0 0"}, true},
      {"a failed pause", 107, -1, [](MPlayerInstance *p) { return vod_player_pause(p); }, {"event 9 0 0"}, true},
      {"a failed seek", 107, -1, [](MPlayerInstance *p) { return vod_player_seek(p, "16", 1); }, {"event 8 0 0"}, true},
      {"a pause while opening sends nothing", 108, 0, [](MPlayerInstance *p) { return vod_player_pause(p); }, {}, false},
      {"stop on a closed session sends nothing", 100, 0, [](MPlayerInstance *p) { return vod_player_stop(p, 1); }, {},
       false},
      {"stop on a session without heartbeats sends nothing", 109, 0,
       [](MPlayerInstance *p) { return vod_player_stop(p, 0); }, {}, false},
      {"stop closes with the keep-last-frame flag", 107, 0, [](MPlayerInstance *p) { return vod_player_stop(p, 1); },
       {"event 14 1 1"}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    g_rec.clear();
    queued();
    g_session.ints[15] = c.status;
    g_session.sendResult = c.answer;
    const int result = c.run(player_);
    EXPECT_EQ(events(), c.events);
    EXPECT_EQ(result, c.events.empty() ? 0 : c.answer);
    EXPECT_EQ(queued(), c.failureQueued ? std::vector<std::string>{"257 5206 0"} : std::vector<std::string>{});
  }
  // The seek hands its position and speed to the session; a play clears the position.
  g_rec.clear();
  g_session.sendResult = 0;
  vod_player_seek(player_, "120", 1);
  vod_player_play(player_, 1);
  EXPECT_EQ(g_rec.calls("seek "), (std::vector<std::string>{"seek 120 1", "seek (null)"}));
}

// The page's play with parameters through the front end: the position is cleared, the
// parameters become the session's URL and go with the play event; a failed answer queues 5206,
// and without parameters nothing is sent.
TEST_F(VodPlayerTest, PlayWithParametersTable) {
  static const char kParams[] = "rtsp://127.0.0.1/movie?purchase-id=7";
  const long address = long(reinterpret_cast<uintptr_t>(kParams));
  for (const int answer : {0, -1}) {
    SCOPED_TRACE(answer);
    g_rec.clear();
    queued();
    g_session.sendResult = answer;
    EXPECT_EQ(m_player_play_vod(player_, kParams), answer);
    EXPECT_EQ(g_rec.calls("seek "), (std::vector<std::string>{"seek (null)"}));
    EXPECT_EQ(g_rec.calls("info "), (std::vector<std::string>{"info 5 " + n(address)}));
    EXPECT_EQ(events(), (std::vector<std::string>{"event 7 " + n(address) + " 2"}));
    EXPECT_EQ(queued(), answer ? std::vector<std::string>{"257 5206 0"} : std::vector<std::string>{});
  }
  g_rec.clear();
  EXPECT_EQ(m_player_play_vod(player_, nullptr), -1);
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(queued().empty());
}

TEST_F(VodPlayerTest, WithoutSessionEverythingFails) {
  g_session.present = false;
  int32_t out = 0;
  EXPECT_EQ(vod_player_play(player_, 1), -1);
  EXPECT_EQ(vod_player_get_property(player_, 1, &out), -1);
  EXPECT_EQ(vod_player_set_property(player_, 24, 5), -1);
  EXPECT_EQ(vod_player_open(nullptr, "rtsp://h/m", 1), -1);
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(queued().empty());
  g_session.present = true;
  EXPECT_EQ(vod_player_get_property(player_, 1, nullptr), -1);
  EXPECT_EQ(vod_player_set_property(player_, 44, 0), -1);
}

TEST_F(VodPlayerTest, OpenModesTable) {
  const std::pair<int, int> modes[] = {{1, 8}, {2, 9}, {3, 10}, {7, 0}};
  for (const auto &[source, mode] : modes) {
    g_rec.clear();
    vod_player_open(player_, "rtsp://h/m", source);
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].rfind("event 1 " + n(mode) + " ", 0), 0u) << source;
  }
}

TEST_F(VodPlayerTest, LocationWaitsForTheInjectionPlayer) {
  g_session.ints[1] = 3;
  const int32_t rect[4] = {10, 20, 300, 200};
  vod_player_set_property(player_, 26, reinterpret_cast<uintptr_t>(rect));
  EXPECT_TRUE(g_rec.calls("inject").empty());
  EXPECT_EQ(g_rec.calls("avm window"), (std::vector<std::string>{"avm window 505 4 10 20 300 200"}));
  vod_player_set_property(player_, 23, reinterpret_cast<uintptr_t>(&g_injector));
  EXPECT_EQ(g_rec.calls("inject"), (std::vector<std::string>{"inject 1 778 10 20 300 200"}));
  // Once attached, the location goes straight to it; a close detaches it.
  const int32_t next[4] = {1, 2, 3, 4};
  vod_player_set_property(player_, 26, reinterpret_cast<uintptr_t>(next));
  EXPECT_EQ(g_rec.calls("inject").back(), "inject 1 778 1 2 3 4");
  vod_player_close(player_);
  g_rec.clear();
  vod_player_set_property(player_, 26, reinterpret_cast<uintptr_t>(rect));
  EXPECT_TRUE(g_rec.calls("inject").empty());
}

TEST_F(VodPlayerTest, PropertiesTable) {
  g_session.ints[13] = 2;
  g_session.ints[34] = 17;
  g_session.ints[36] = 8;
  struct Case {
    int prop;
    int32_t want;
  };
  for (const Case &c : {Case{1, 2}, Case{10, 17}, Case{19, 8}, Case{24, 42}}) {
    int32_t out = -1;
    EXPECT_EQ(vod_player_get_property(player_, c.prop, &out), 0);
    EXPECT_EQ(out, c.want) << c.prop;
  }
  const char *status = nullptr;
  vod_player_get_property(player_, 15, &status);
  EXPECT_STREQ(status, "play");
  g_session.ints[15] = 55;
  vod_player_get_property(player_, 15, &status);
  EXPECT_STREQ(status, "None");
  // The subtitle language: "undefined" for an empty list or a negative index.
  char language[TS_SUBTITLE_LANGUAGE_SIZE] = {};
  vod_player_get_property(player_, 36, language);
  EXPECT_STREQ(language, "undefined");
  g_session.subtitles.count = 2;
  std::strcpy(g_session.subtitles.entries[1].language, "deu");
  g_session.ints[45] = 1;
  vod_player_get_property(player_, 36, language);
  EXPECT_STREQ(language, "deu");
  g_session.ints[45] = -1;
  vod_player_get_property(player_, 36, language);
  EXPECT_STREQ(language, "undefined");
  // Volume and mute through the "volume" table; the window through the AV manager.
  g_rec.clear();
  vod_player_set_property(player_, 24, 30);
  vod_player_set_property(player_, 25, 1);
  vod_player_set_property(player_, 25, 0);
  EXPECT_EQ(g_rec.calls("volume"),
            (std::vector<std::string>{"volume set 3 30", "volume control MUTE", "volume control RESUME"}));
  int32_t where[4] = {};
  vod_player_get_property(player_, 26, where);
  EXPECT_EQ(g_rec.calls("avm window").size(), 1u);
  EXPECT_EQ(g_rec.calls("avm window")[0].rfind("avm window 505 10 ", 0), 0u);
  // Keep-last-frame and the VOD type.
  vod_player_set_property(player_, 17, 3);
  int32_t keep = 0;
  vod_player_get_property(player_, 17, &keep);
  EXPECT_EQ(keep, 1);
  vod_player_set_property(player_, 19, 9);
  EXPECT_EQ(g_rec.calls("info 0 "), (std::vector<std::string>{"info 0 9"}));
}

}  // namespace
}  // namespace mptest
