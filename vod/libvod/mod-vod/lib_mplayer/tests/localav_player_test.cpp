// The local AV and HLS sub-players through the front end, over recording players that call
// their notifications from threads of their own.
#include "mplayer_test_env.h"

using namespace mptest;

namespace {

struct TwinCase {
  bool hls;
  const char *tag;  // the player double's prefix
};
constexpr TwinCase kTwins[] = {{false, "local "}, {true, "m3u "}};

PlayerDouble &playerOf(bool hls) { return hls ? g_m3u : g_local; }

}  // namespace

TEST_F(MPlayerTest, BothTwinsRefuseBeforeTheyArePreparedAndWindTheirTrickPlay) {
  for (const TwinCase &t : kTwins) {
    SCOPED_TRACE(t.tag);
    MPlayerInstance *p =
        m_player_open(t.hls ? "http://h/a.m3u8" : "http://h/a.ts", 0, t.hls ? 15 : 10, callback, kHandle);
    g_rec.clear();
    EXPECT_EQ(m_player_play(p, 1), -1);
    EXPECT_EQ(m_player_pause(p), -1);
    EXPECT_EQ(m_player_seek(p, "5", 1), -1);
    EXPECT_EQ(m_player_stop(p, 0), -1);
    EXPECT_TRUE(g_rec.calls(t.tag).empty()) << "nothing reached the player";
    playerOf(t.hls).tell(5202);
    tick();
    EXPECT_EQ(g_rec.calls("callback"), std::vector<std::string>{"callback 7 257 5202 0"});
    // Speed 4 (local: forward; HLS: nothing), then 1 resumes; pause, then 1 resumes.
    g_rec.clear();
    EXPECT_EQ(m_player_play(p, 4), 0);
    EXPECT_EQ(m_player_play(p, 1), 0);
    EXPECT_EQ(m_player_pause(p), 0);
    EXPECT_EQ(m_player_play(p, 1), 0);
    EXPECT_EQ(m_player_play(p, 1), 0);
    const std::string tag = t.tag;
    if (t.hls)
      EXPECT_EQ(g_rec.calls(tag), (std::vector<std::string>{"m3u resume", "m3u pause", "m3u resume", "m3u play"}));
    else
      EXPECT_EQ(g_rec.calls(tag), (std::vector<std::string>{"local forward 4", "local resume", "local pause",
                                                            "local resume", "local play http://h/a.ts"}));
    // A seek ends trick play: the next play at 1 plays.
    m_player_play(p, -2);
    g_rec.clear();
    EXPECT_EQ(m_player_seek(p, "30", 1), 0);
    m_player_play(p, 1);
    EXPECT_EQ(g_rec.calls(tag).back(), t.hls ? "m3u play" : "local play http://h/a.ts");
    m_player_close(p);
  }
}

TEST_F(MPlayerTest, BothTwinsReadProgressStatusAndSubtitles) {
  for (const TwinCase &t : kTwins) {
    SCOPED_TRACE(t.tag);
    MPlayerInstance *p = openPrepared(t.hls);
    PlayerDouble &player = playerOf(t.hls);
    // 30,000 ms of 120 s (local AV: seconds of duration; HLS: the same unit as elapsed).
    player.values[93] = t.hls ? 120000 : 120;
    player.values[100] = 30000;
    EXPECT_EQ(getInt(p, 11), 25);
    player.values[93] = 0;
    EXPECT_EQ(getInt(p, 11), -12345) << "a duration of 0 writes nothing";
    // Status texts by the player's numbers; an unknown number keeps the last text.
    player.values[94] = t.hls ? 2 : 4;
    const char *status = nullptr;
    ASSERT_EQ(m_player_get_property(p, 15, &status), 0);
    EXPECT_STREQ(status, t.hls ? "pause" : "forward");
    player.values[94] = 42;
    m_player_get_property(p, 15, &status);
    EXPECT_STREQ(status, t.hls ? "pause" : "forward");
    EXPECT_EQ(getInt(p, 19), 8);
    // Subtitles: the count cut to 8 and one entry read per subtitle.
    player.values[48] = 10;
    struct {
      int32_t count;
      unsigned char entries[8][104];
    } subtitles{};
    g_rec.clear();
    EXPECT_EQ(m_player_get_property(p, 35, &subtitles), 0);
    EXPECT_EQ(subtitles.count, 8);
    EXPECT_EQ(g_rec.calls(std::string(t.tag) + "read 49").size(), 8u);
    EXPECT_STREQ(reinterpret_cast<const char *>(subtitles.entries[7] + 52), "lang7");
    // Rows of the local AV player alone.
    player.values[124] = 3;
    EXPECT_EQ(getInt(p, 33), t.hls ? -12345 : 3);
    EXPECT_EQ(m_player_get_property(p, 99, &status), -1);
    m_player_close(p);
  }
}

TEST_F(MPlayerTest, TheEndOfProgrammeDuringFastForwardReachesThePageAsOne) {
  MPlayerInstance *p = m_player_open("http://h/a.ts", 0, 10, nullptr, nullptr);
  g_local.tell(5202);
  g_local.values[94] = 4;  // "forward"
  g_local.tell(5210, 0);
  g_local.values[94] = 0;  // "play"
  g_local.tell(5210, 1);
  tick(3);
  EXPECT_EQ(g_rec.calls("post"),
            (std::vector<std::string>{"post 32774 5202 0", "post 32774 5210 1", "post 32774 5210 0"}));
  m_player_close(p);
}

// A trick play or seek the local player refuses reaches the page as one 5206 and leaves no
// trick state behind; a seek past the end keeps the player's own 5224 alone.
TEST_F(MPlayerTest, TheLocalAvTwinTellsThePageOfWhatThePlayerRefused) {
  struct Row {
    const char *name;
    const char *refusing;  // the call answered -1, or null
    int toldOnSeek;        // what the player tells during a seek
    int speed;             // a play at this speed, or 0 for a seek to "30"
    std::vector<std::string> posts;
  };
  const Row rows[] = {
      {"forward refused", "local forward", 0, 8, {"callback 7 257 5206 0"}},
      {"rewind refused", "local rewind", 0, -2, {"callback 7 257 5206 0"}},
      {"seek refused", "local seek", 0, 0, {"callback 7 257 5206 0"}},
      {"seek past the end", "local seek", 5224, 0, {"callback 7 257 5224 0"}},
      {"forward taken", nullptr, 0, 8, {}},
      {"seek taken", nullptr, 0, 0, {}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    g_rec.reset();
    MPlayerInstance *p = openPrepared(false);
    tick();
    if (row.refusing) g_rec.answer(row.refusing, -1);
    g_local.tellOnSeek = row.toldOnSeek;
    g_rec.clear();
    EXPECT_EQ(row.speed ? m_player_play(p, row.speed) : m_player_seek(p, "30", 1), row.speed ? 0 : (row.refusing ? -1 : 0));
    tick(2);
    EXPECT_EQ(g_rec.calls("callback"), row.posts);
    // A refused trick play left the player playing: a play at 1 plays again, not resumes.
    m_player_play(p, 1);
    const bool inTrick = row.speed && !row.refusing;
    EXPECT_EQ(g_rec.calls("local").back(), inTrick ? "local resume" : "local play http://127.0.0.1/a.ts");
    g_local.tellOnSeek = 0;
    m_player_close(p);
  }
}

// The HLS player has no trick play and refuses seeks of a live list: the page hears both.
TEST_F(MPlayerTest, TheHlsTwinTellsThePageOfARefusedTrickPlayOrSeek) {
  MPlayerInstance *p = openPrepared(true);
  tick();
  g_rec.answer("m3u seek", -1);
  g_rec.clear();
  EXPECT_EQ(m_player_play(p, 8), 0);
  EXPECT_EQ(m_player_seek(p, "30", 1), -1);
  g_rec.answer("m3u seek", 0);
  EXPECT_EQ(m_player_seek(p, "30", 1), 0);
  tick(3);
  EXPECT_EQ(g_rec.calls("callback"), (std::vector<std::string>{"callback 7 257 5206 0", "callback 7 257 5206 0"}));
  m_player_close(p);
}

TEST_F(MPlayerTest, TheLocalAvSetTableReachesThePlayerAndTheAvManager) {
  MPlayerInstance *p = openPrepared(false);
  const int32_t rect[4] = {10, 20, 300, 200};
  struct Row {
    int prop;
    uintptr_t value;
    int answer;
    std::vector<std::string> calls;
  };
  const Row rows[] = {
      {4, 90, 0, {"local write 80 90000"}},
      {24, 55, 0, {"local write 44 55"}},
      {25, 1, 0, {"avm ioctl 505 42 1", "local write 42 1"}},
      {26, reinterpret_cast<uintptr_t>(rect), 0, {"avm window 61 4 10 20 300 200"}},
      {31, 2, 0, {"local write 131 2"}},
      {41, 3, 0, {"local write 51 3"}},
      {43, 4, 0, {"local write 56 4"}},
      {50, 5, 0, {"local write 57 5"}},
      {48, 0, -1, {}},
      {77, 0, -1, {}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.prop);
    g_rec.clear();
    EXPECT_EQ(localav_player_set_property(p, r.prop, r.value), r.answer);
    std::vector<std::string> calls;
    for (const std::string &c : g_rec.calls())
      if (c.rfind("local ", 0) == 0 || c.rfind("avm ", 0) == 0) calls.push_back(c);
    EXPECT_EQ(calls, r.calls);
  }
  sdktest::Capture::clear();
  localav_player_set_property(p, 48, 0);
  EXPECT_EQ(vodtest::countLines("there is another media opend the subtitle skip the set url"), 1);
  // Through the front end the set answers 0 whatever the player said.
  EXPECT_EQ(m_player_set_property(p, 77, 0), 0);
  m_player_close(p);
}

TEST_F(MPlayerTest, TheHlsTwinSetsOnlyItsWindow) {
  MPlayerInstance *p = openPrepared(true);
  const int32_t rect[4] = {1, 2, 3, 4};
  g_rec.clear();
  EXPECT_EQ(hls_player_set_property(p, 26, reinterpret_cast<uintptr_t>(rect)), 0);
  EXPECT_EQ(g_rec.calls("avm"), std::vector<std::string>{"avm window 77 4 1 2 3 4"});
  for (int prop : {4, 24, 25, 31, 41, 43, 50}) EXPECT_EQ(hls_player_set_property(p, prop, 1), -1) << prop;
  m_player_close(p);
}

TEST_F(MPlayerTest, PeerToPeerAndFileInformationOpens) {
  const std::string longUrl = "http://h/" + std::string(600, 'p');
  MPlayerInstance *p2p = m_player_open(longUrl.c_str(), 0, 11, callback, kHandle);
  const std::string expected = "local open LiveP2P://" + longUrl.substr(0, 511) + " notify";
  EXPECT_EQ(g_rec.calls("local open"), std::vector<std::string>{expected});
  g_rec.clear();
  // A file-information open needs no notification: opened at once.
  MPlayerInstance *info = m_player_open("/media/a.ts", 0, 256, callback, kHandle);
  EXPECT_EQ(g_rec.calls("local open"), std::vector<std::string>{"local open /media/a.ts info"});
  g_local.values[93] = 61;
  EXPECT_EQ(getInt(info, 4), 61);
  EXPECT_EQ(getInt(p2p, 4), -12345) << "the peer-to-peer player has not said it is prepared";
  m_player_close(p2p);
  m_player_close(info);
}
