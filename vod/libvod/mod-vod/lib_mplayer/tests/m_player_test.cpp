// The front end's source dispatch, its VOD types and reservation, and its own members, over
// recording sub-players and the real VOD module.
#include <chrono>

#include "mplayer_test_env.h"
#include "osi_ipc.h"

using namespace mptest;

namespace {

constexpr int kSourceTypes[] = {1, 2, 3, 9, 10, 11, 12, 14, 15, 256};

// The sub-player each URL form reaches, one letter per source type of kSourceTypes:
// V RTSP VOD, L local AV, H HLS, I IGMP, C cloud terminal, P porting media player, R refused
// type 9, M refused type 14 or "rtmp://", D a DMX-style source (no sub-player).
struct Form {
  const char *url;
  const char *players;
};
constexpr Form kForms[] = {
    {"IgMp://239.1.1.1:1234", "IIIIIIPIII"}, {"CTid://cloud/42", "CCCCCCPCCC"},
    {"http://127.0.0.1/a.ts", "LLLRLLPLHL"}, {"dmx://1/2/3", "DDDRLLPDHL"},
    {"ssp://x", "DDDRLLPDHL"},              {"dsmcc://c", "DDDRLLPDHL"},
    {"MOD::12", "DDDRLLPDHL"},              {"NPVR::9", "DDDRLLPDHL"},
    {"rtmp://127.0.0.1/x", "MMMRLLPMHL"},   {"rtsp://127.0.0.1/v", "VVVRLLPMHL"},
};

// The open call a letter means, and the flag it sets.
std::string openOf(char letter, const std::string &url, int type) {
  switch (letter) {
    case 'V': return "vodOpen " + url + " " + n(type);
    case 'L': return "local open " + (type == 11 ? "LiveP2P://" + url : url) + (type == 256 ? " info" : " notify");
    case 'H': return "m3u open " + url;
    case 'I': return "igmpOpen " + url + " " + n(type);
    case 'C': return "cloudRequest " + url;
    case 'P': return "portingOpen " + url + " " + n(type);
    default: return "";
  }
}
uint32_t flagOf(char letter) {
  switch (letter) {
    case 'V': return 0;
    case 'L': case 'C': return M_PLAYER_FLAG_LOCAL_AV;
    case 'H': return M_PLAYER_FLAG_HLS;
    case 'I': return M_PLAYER_FLAG_IGMP;
    case 'P': return M_PLAYER_FLAG_PORTING;
    case 'R': return M_PLAYER_FLAG_REFUSED;
    case 'M': return M_PLAYER_FLAG_RTMP;
    default: return M_PLAYER_FLAG_DMX;
  }
}

}  // namespace

TEST_F(MPlayerTest, EveryUrlFormAndSourceTypeReachesItsSubPlayer) {
  for (const char *porting : {"", "use-porting-mediaplayer = yes\n", "use-porting-mediaplayer = YES\n"}) {
    loadConfig(std::string("debug-libvod-level = 7\n") + porting);
    for (const Form &form : kForms) {
      for (size_t column = 0; column < std::size(kSourceTypes); ++column) {
        const int type = kSourceTypes[column];
        const char letter = *porting ? 'P' : form.players[column];
        SCOPED_TRACE(std::string(form.url) + " type " + n(type) + " " + porting);
        g_rec.clear();
        MPlayerInstance *p = m_player_open(form.url, 0, type, callback, kHandle);
        ASSERT_NE(p, nullptr);
        const uint32_t flags = m_player_flags(p);
        EXPECT_TRUE(flags & M_PLAYER_FLAG_TAKEN);
        const uint32_t player = flagOf(letter);
        if (player)
          EXPECT_TRUE(flags & player) << std::hex << flags;
        else
          EXPECT_EQ(flags & ~1u & ~static_cast<uint32_t>(M_PLAYER_FLAG_RTMP), 0u) << std::hex << flags;
        // The one open call, and no other sub-player opened.
        std::vector<std::string> opens;
        for (const std::string &c : g_rec.calls())
          if (c.find("Open ") != std::string::npos || c.find(" open ") != std::string::npos ||
              c.rfind("cloudRequest", 0) == 0)
            opens.push_back(c);
        const std::string expected = openOf(letter, form.url, type);
        if (expected.empty())
          EXPECT_TRUE(opens.empty()) << opens.front();
        else
          EXPECT_EQ(opens, std::vector<std::string>{expected});
        // Source types whose player needs no session: no session client; the others the VOD
        // module's type (0x8000), with its session client made once.
        EXPECT_EQ(getInt(p, M_PLAYER_PROP_VOD_TYPE), 0x8000);
        EXPECT_EQ(m_player_source_type(p), letter == 'C' ? 10 : type);
        ASSERT_EQ(m_player_close(p), 0);
        EXPECT_EQ(takenCount(), 0);
      }
    }
  }
}

TEST_F(MPlayerTest, TheFirstSessionOpenMakesTheSessionClientAndATypeChangeRemakesIt) {
  MPlayerInstance *p = m_player_open("rtsp://127.0.0.1/v", 0, 1, callback, kHandle);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(g_rec.calls("rtspMgrNew").size(), 1u);
  EXPECT_EQ(g_rec.calls("sessionClientNew"), std::vector<std::string>{"sessionClientNew rtsp"});
  // The session client's hooks are the VOD module's project now: it hands them what it does not know.
  g_rec.clear();
  int32_t out = 0;
  ModuleVOD_getProperty(object_->module.instance, 4242, &out);
  EXPECT_EQ(g_rec.calls("clientGet"), std::vector<std::string>{"clientGet 4242"});
  // Reopening with the same type keeps the client; another type deletes it and takes the new one.
  ASSERT_EQ(m_player_close(p), 0);
  g_rec.clear();
  ASSERT_EQ(m_player_open("rtsp://127.0.0.1/v", 0x8000, 1, callback, kHandle), p);
  EXPECT_TRUE(g_rec.calls("session").empty());
  ASSERT_EQ(m_player_open_impl(p, "rtsp://127.0.0.1/w", 0x10000, 1, callback, kHandle), p);
  EXPECT_EQ(g_rec.calls("session"), std::vector<std::string>{"sessionClientDelete"});
  EXPECT_EQ(getInt(p, M_PLAYER_PROP_VOD_TYPE), 0x10000);
  g_rec.clear();
  ModuleVOD_getProperty(object_->module.instance, 4242, &out);
  EXPECT_TRUE(g_rec.calls("clientGet").empty()) << "the project was taken out";
  // The ISMA form opens without a session client.
  ASSERT_EQ(m_player_open_impl(p, "rtsp://127.0.0.1/v?vod=isma", 0x8000, 1, callback, kHandle), p);
  EXPECT_EQ(getInt(p, M_PLAYER_PROP_VOD_TYPE), 0x400000);
  EXPECT_TRUE(g_rec.calls("sessionClientNew").empty());
  // The RTSP manager stays with the instance and is ticked and deleted with the manager.
  g_rec.clear();
  tick();
  EXPECT_EQ(g_rec.calls("rtspMgr"), std::vector<std::string>{"rtspMgrProc 40"});
  brellian_vod_delete(object_);
  object_ = nullptr;
  EXPECT_EQ(g_rec.calls("rtspMgrDelete").size(), 1u);
}

TEST_F(MPlayerTest, TheDmxReservationSurvivesItsClosesUntilAnotherTypeOpens) {
  // The VOD module switched to DMX asks the front end to reserve its DMX instance.
  useProject("dmx");
  MPlayerInstance *reserved = m_player_mgr_get_player(nullptr, 100);
  ASSERT_NE(reserved, nullptr);
  EXPECT_EQ(getInt(reserved, M_PLAYER_PROP_VOD_TYPE), 0x80);
  // A VOD open in DMX mode gets the reserved instance, and its close keeps it taken.
  MPlayerInstance *p = m_player_open("rtsp://127.0.0.1/v", 0, 1, callback, kHandle);
  EXPECT_EQ(p, reserved);
  ASSERT_EQ(m_player_close(p), 0);
  EXPECT_EQ(m_player_mgr_get_player(nullptr, 100), reserved);
  // Another source type does not use it.
  MPlayerInstance *other = m_player_open("rtsp://127.0.0.1/v", 0, 2, callback, kHandle);
  EXPECT_EQ(m_player_id(other), 101);
  ASSERT_EQ(m_player_close(other), 0);
  // A session open releases the reservation.
  useProject("seachange_v2");
  MPlayerInstance *session = m_player_open("rtsp://127.0.0.1/v", 0, 1, callback, kHandle);
  EXPECT_EQ(m_player_id(session), 101);
  EXPECT_EQ(m_player_mgr_get_player(nullptr, 100), nullptr);
  ASSERT_EQ(m_player_close(session), 0);
  EXPECT_EQ(takenCount(), 0);
}

TEST_F(MPlayerTest, The33rdOpenGetsNoInstanceAndClosesFreeThemAll) {
  std::vector<MPlayerInstance *> open;
  for (int i = 0; i < 32; ++i) open.push_back(m_player_open("rtsp://127.0.0.1/v", 0, 1, callback, kHandle));
  for (int i = 0; i < 32; ++i) EXPECT_EQ(m_player_id(open[i]), 100 + i);
  sdktest::Capture::clear();
  EXPECT_EQ(m_player_open("rtsp://127.0.0.1/v", 0, 1, callback, kHandle), nullptr);
  EXPECT_GE(vodtest::countLines(": failed return!"), 1);
  for (MPlayerInstance *p : open) EXPECT_EQ(m_player_close(p), 0);
  EXPECT_EQ(takenCount(), 0);
  EXPECT_NE(m_player_open("rtsp://127.0.0.1/v", 0, 1, callback, kHandle), nullptr);
}

TEST_F(MPlayerTest, ForwardAndBackwardWindTheSpeed) {
  struct Case {
    int current;
    bool forward;
    const char *call;
  };
  const Case cases[] = {{32, true, "local forward 2"},   {1, true, "local forward 2"},  {4, true, "local forward 8"},
                        {-4, true, "local forward 2"},   {1, false, "local rewind -2"}, {-8, false, "local rewind -16"},
                        {-32, false, "local rewind -2"}, {0, false, "local rewind 0"}};
  MPlayerInstance *p = openPrepared(false);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.call);
    g_local.values[99] = c.current;
    g_rec.clear();
    EXPECT_EQ(c.forward ? m_player_forward(p) : m_player_backward(p), 0);
    EXPECT_EQ(g_rec.calls("local forward").size() + g_rec.calls("local rewind").size(), 1u);
    EXPECT_FALSE(g_rec.calls(c.call).empty());
  }
}

TEST_F(MPlayerTest, TheLocalAvElapsedTimeReadsInSeconds) {
  MPlayerInstance *p = openPrepared(false);
  g_local.values[100] = 65432;
  EXPECT_EQ(getInt(p, 10), 65);
  // Not prepared yet: the player's refusal, nothing written.
  MPlayerInstance *q = m_player_open("http://127.0.0.1/b.ts", 0, 10, callback, kHandle);
  int result = 0;
  EXPECT_EQ(getInt(q, 10, &result), -12345);
  EXPECT_EQ(result, -1);
}

TEST_F(MPlayerTest, SourcesThatGetNoPlayerTellTheOpenerOnce) {
  g_local.failOpen = true;
  const auto connectFailures = [] { return g_rec.calls("callback 7 257 5203 0").size(); };
  struct Case {
    const char *url;
    int type;
    size_t failures;
  };
  const Case cases[] = {{"rtmp://127.0.0.1/x", 1, 1}, {"rtsp://h/v", 9, 1}, {"rtsp://h/v", 14, 1},
                        {"http://127.0.0.1/a.ts", 10, 1}, {"dmx://1/2/3", 1, 0}, {"NPVR::4", 1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url + std::string(" ") + n(c.type));
    g_rec.clear();
    MPlayerInstance *p = m_player_open(c.url, 0, c.type, callback, kHandle);
    ASSERT_NE(p, nullptr) << "the page gets the instance and closes it";
    tick(3);
    EXPECT_EQ(connectFailures(), c.failures);
    EXPECT_EQ(m_player_play(p, 1), -1);
    EXPECT_EQ(m_player_pause(p), -1);
    EXPECT_EQ(m_player_seek(p, "10", 1), -1);
    m_player_close(p);
  }
  // A sub-player that tells the failure itself during its open: still one.
  g_rec.answer("vodOpen", -1);
  static MPlayerInstance *opening = nullptr;
  static const MPlayerSubPlayers kTelling = [] {
    MPlayerSubPlayers t = kSubPlayers;
    t.vodOpen = [](MPlayerInstance *p, const char *, int) {
      m_player_send_to_page(p, 257, 5203, 0);
      opening = p;
      return -1;
    };
    return t;
  }();
  m_player_set_sub_players(&kTelling);
  g_rec.clear();
  MPlayerInstance *p = m_player_open("rtsp://h/v", 0, 1, callback, kHandle);
  EXPECT_EQ(opening, p);
  tick(3);
  EXPECT_EQ(connectFailures(), 1u);
  m_player_close(p);
}

TEST_F(MPlayerTest, AResolutionChangeReappliesTheStoredLocationOncePerInstance) {
  MPlayerInstance *a = m_player_open("rtsp://h/a", 0, 1, callback, kHandle);
  MPlayerInstance *b = m_player_open("rtsp://h/b", 0, 1, callback, kHandle);
  // No location yet: nothing to re-apply.
  EXPECT_EQ(m_player_post_msg(1, 1280 << 16 | 720, 0), 0);
  EXPECT_TRUE(g_rec.calls("avm").empty());
  const int32_t location[4] = {100, 50, 640, 360};
  EXPECT_EQ(m_player_set_property(a, 26, reinterpret_cast<uintptr_t>(location)), 0);
  g_rec.clear();
  const std::string windowCall = "avm window 505 4 100 50 640 360";
  EXPECT_EQ(m_player_post_msg(1, 1920 << 16 | 1080, 0), 0);
  EXPECT_EQ(g_rec.calls("avm"), (std::vector<std::string>{windowCall, windowCall}));
  g_rec.clear();
  EXPECT_EQ(m_player_post_msg(1, 1920 << 16 | 1080, 0), 0);
  EXPECT_EQ(m_player_post_msg(2, 720 << 16 | 576, 0), 0);
  EXPECT_TRUE(g_rec.calls("avm").empty()) << "same resolution, and other kinds, change nothing";
  // A closed instance forgets its resolution and is not taken: only b hears the next change.
  m_player_close(a);
  EXPECT_EQ(m_player_post_msg(1, 720 << 16 | 576, 0), 0);
  EXPECT_EQ(g_rec.calls("avm"), std::vector<std::string>{windowCall});
  m_player_close(b);
}

TEST_F(MPlayerTest, TheFrontEndsOwnPropertiesAndMembers) {
  MPlayerInstance *p = m_player_open("rtsp://h/own", 0, 1, callback, kHandle);
  EXPECT_EQ(getInt(p, 16), 100);
  EXPECT_EQ(getInt(p, 18), 0x8000);
  const char *url = nullptr;
  EXPECT_EQ(m_player_get_property(p, 21, &url), 0);
  EXPECT_STREQ(url, "rtsp://h/own");
  for (int prop : {16, 18, 21}) EXPECT_EQ(m_player_get_property(p, prop, nullptr), -1);
  // Property 43 stays with the front end; other properties reach the sub-player.
  g_rec.clear();
  EXPECT_EQ(m_player_set_property(p, 43, 9), 0);
  EXPECT_EQ(m_player_set_property(p, 24, 50), 0);
  EXPECT_EQ(g_rec.calls("vodSet"), std::vector<std::string>{"vodSet 24 50"});
  EXPECT_EQ(m_player_mark(p), 0);
  // A DMX-style instance: no play, no mark.
  MPlayerInstance *dmx = m_player_open("dmx://1/2", 0, 1, callback, kHandle);
  EXPECT_EQ(m_player_play(dmx, 1), -1);
  EXPECT_EQ(m_player_mark(dmx), -1);
  m_player_close(dmx);
  // A reopen reuses the instance with the new source.
  EXPECT_EQ(m_player_reopen(p, "http://127.0.0.1/r.ts", 10), 0);
  EXPECT_EQ(m_player_id(p), 100);
  EXPECT_TRUE(m_player_flags(p) & M_PLAYER_FLAG_LOCAL_AV);
  // Closing a local AV or an HLS player takes its pause and keeps the type and the URL copy.
  for (bool hls : {false, true}) {
    MPlayerInstance *q = openPrepared(hls);
    const int32_t type = getInt(q, 18);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_player_close(q), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(getInt(q, 18), type);
    url = nullptr;
    m_player_get_property(q, 21, &url);
    EXPECT_STREQ(url, hls ? "http://127.0.0.1/a.m3u8" : "http://127.0.0.1/a.ts");
  }
  // The VOD mode change is the VOD module's by type 0x8000.
  const int expected = ModuleVOD_changeServerByType(0x8000, "seachange_v2");
  EXPECT_EQ(m_player_change_vod(reinterpret_cast<void *>(1), "seachange_v2"), expected);
  m_player_close(p);
}

TEST_F(MPlayerTest, TheLocalAvPlayerListHoldsOnlyTakenListedLocalAvInstances) {
  MPlayerInstance *listed = m_player_open("http://127.0.0.1/a.ts", 0, 768, callback, kHandle);
  MPlayerInstance *plain = m_player_open("http://127.0.0.1/b.ts", 0, 10, callback, kHandle);
  MPlayerInstance *closed = m_player_open("http://127.0.0.1/c.ts", 0, 768, callback, kHandle);
  MPlayerInstance *vod = m_player_open("rtsp://h/v", 0, 768, callback, kHandle);
  m_player_close(closed);
  MPlayerInstance *out[M_PLAYER_INSTANCES] = {};
  ASSERT_EQ(m_player_get_local_av_players(out, M_PLAYER_INSTANCES), 1);
  EXPECT_EQ(out[0], listed);
  EXPECT_EQ(m_player_get_local_av_players(nullptr, 4), 0);
  for (MPlayerInstance *p : {listed, plain, vod}) m_player_close(p);
}

TEST_F(MPlayerTest, AnInterTaskMessageOfAnIgmpInstanceReachesTheIgmpHandler) {
  MPlayerInstance *igmp = m_player_open("igmp://239.0.0.1:5000", 0, 3, callback, kHandle);
  MPlayerInstance *vod = m_player_open("rtsp://h/v", 0, 1, callback, kHandle);
  static std::atomic<int> released{0};
  for (MPlayerInstance *p : {igmp, vod}) {
    auto *msg = new OsiMsg{};
    msg->dstId = M_PLAYER_IPC_MODULE;
    msg->msgtype = 6;
    msg->app_handle = p;
    msg->release = [](OsiMsg *m) {
      ++released;
      delete m;
    };
    ASSERT_EQ(Voip_OSI_SendMsg(msg), 0);
  }
  Voip_OSI_ProcEvent();
  EXPECT_EQ(g_rec.calls("igmpMsg"), std::vector<std::string>{"igmpMsg 6"});
  EXPECT_EQ(released.load(), 2);
  OsiMsg empty{};
  EXPECT_EQ(m_player_proc_msg(&empty), -1);
  EXPECT_EQ(m_player_proc_msg(nullptr), -1);
  m_player_close(igmp);
  m_player_close(vod);
}

TEST_F(MPlayerTest, BadInputFailsWithoutTakingAnInstance) {
  sdktest::Capture::clear();
  EXPECT_EQ(m_player_open(nullptr, 0, 1, callback, kHandle), nullptr);
  const std::string longUrl = "rtsp://h/" + std::string(M_PLAYER_URL_MAX, 'x');
  EXPECT_EQ(m_player_open(longUrl.c_str(), 0, 1, callback, kHandle), nullptr);
  EXPECT_EQ(takenCount(), 0);
  alignas(64) static unsigned char elsewhere[8192] = {};
  auto *stranger = reinterpret_cast<MPlayerInstance *>(elsewhere);
  for (MPlayerInstance *p : {static_cast<MPlayerInstance *>(nullptr), stranger}) {
    int32_t v = 0;
    EXPECT_EQ(m_player_play(p, 1), -1);
    EXPECT_EQ(m_player_pause(p), -1);
    EXPECT_EQ(m_player_seek(p, "1", 1), -1);
    EXPECT_EQ(m_player_stop(p, 0), -1);
    EXPECT_EQ(m_player_close(p), -1);
    EXPECT_EQ(m_player_get_property(p, 16, &v), -1);
    EXPECT_EQ(m_player_send_to_page(p, 257, 5202, 0), -1);
    EXPECT_EQ(m_player_reopen(p, "rtsp://h/v", 1), -1);
    EXPECT_EQ(m_player_get_play_record(p), nullptr);
  }
  EXPECT_EQ(m_player_set_property(stranger, 24, 1), -1);
  EXPECT_EQ(m_player_set_property(nullptr, 24, 1), -1);
  EXPECT_GE(vodtest::countLines(": failed return!"), 20);
  MPlayerInstance *p = m_player_open("rtsp://h/v", 0, 1, callback, kHandle);
  EXPECT_EQ(m_player_seek(p, nullptr, 1), -1);
  EXPECT_EQ(m_player_reopen(p, nullptr, 1), -1);
  EXPECT_EQ(m_player_init(p, "seachange_v2"), -1) << "no VOD server type entry filled";
  EXPECT_EQ(m_player_init(p, nullptr), -1);
  EXPECT_EQ(m_player_init_by_type(p, 0x8000), 0);
  m_player_close(p);
}

// The "vod" table as the media elements and the window system reach the front end: slots 23
// to 32, filled before the table is registered.
TEST_F(MPlayerTest, TheVodTablesPlayerSlotsReachTheFrontEnd) {
  void *slots[10] = {};
  m_player_vod_slots(slots);
  brellian_vod_set_player_slots(slots);
  brellian_vod_init(nullptr);
  void *found = nullptr;
  ASSERT_TRUE(sdk_queryModule("vod", &found));
  auto *const *table = static_cast<void *const *>(found);
  using Open = MPlayerInstance *(*)(const char *, int, int, MPlayerCallback, void *);
  using Post = int (*)(int, uintptr_t, uintptr_t);
  using Zero = int (*)();
  MPlayerInstance *p = reinterpret_cast<Open>(table[23])("rtsp://h/v", 0, 1, callback, kHandle);
  ASSERT_NE(p, nullptr);
  const int32_t location[4] = {100, 50, 640, 360};
  EXPECT_EQ(reinterpret_cast<int (*)(MPlayerInstance *, int, uintptr_t)>(table[24])(p, 26, uintptr_t(location)), 0);
  EXPECT_EQ(reinterpret_cast<Zero>(table[30])(), 0);
  g_rec.clear();
  // The window system's display-mode switch: (1, width << 16 | height, 0).
  EXPECT_EQ(reinterpret_cast<Post>(table[31])(1, 1280u << 16 | 720u, 0), 0);
  EXPECT_EQ(g_rec.calls("avm"), std::vector<std::string>{"avm window 505 4 100 50 640 360"});
  EXPECT_EQ(reinterpret_cast<int (*)(MPlayerInstance *, int)>(table[32])(p, 0), 0);
  EXPECT_EQ(g_rec.calls("vodStop"), std::vector<std::string>{"vodStop 0"});
  EXPECT_EQ(reinterpret_cast<int (*)(MPlayerInstance *)>(table[29])(p), 0);
  EXPECT_EQ(takenCount(), 0);
  brellian_vod_set_player_slots(nullptr);
}
