// The sound player over the recording kind: starts, stops, pauses, fades, volumes and what
// the objects report back, run directly (the module thread is not needed for the list).
#include "recording_player_ops.h"
#include "soundeffect_internal.h"

#include "../../../sdk/basesdk/tests/sdk_test_support.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using namespace sdktest;

using Calls = std::vector<std::string>;

// Calls the player directly on the test's thread, so each request has reached the sound objects
// when it returns and no waiting is needed.
class Player : public SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    loadConfig("debug-soundeffect-level = 7\n");
    RecordingPlayerOps::clear();
    // psf, dvb and iamp URLs are left without the recording kind; the last test depends on that
    // for psf.
    for (int kind : {SE_URL_FILE, SE_URL_UI, SE_URL_HTTP}) sePlayer_setKindOps(kind, RecordingPlayerOps::ops());
    player_ = sePlayer_create();
    ASSERT_NE(player_, nullptr);
  }
  void TearDown() override {
    // Destroying the player closes the sounds still open through their kind's operations, so it
    // comes before the kinds are replaced and the recording is cleared.
    sePlayer_destroy(player_);
    for (int kind : {SE_URL_FILE, SE_URL_UI, SE_URL_HTTP}) sePlayer_setKindOps(kind, seWave_ops());
    RecordingPlayerOps::clear();
    SdkTest::TearDown();
  }
  SePlayer *player_ = nullptr;
};

// The notify callback is a plain function without a user argument, so it can only record into a
// global. Tests that use it clear it first.
std::vector<std::pair<int, int>> g_told;
int recordNotify(int id, int status) {
  g_told.emplace_back(id, status);
  return 0;
}

// The scheme's case does not matter, but the type's does. The type comes from the last extension,
// so "a.mp3.wav" is type 2, and igmp gives the same kind as iamp.
TEST(SoundUrl, KindsAndFileTypes) {
  struct Case {
    const char *url;
    int ok, kind, type;
  } cases[] = {
      {"file:///a.wav", 1, SE_URL_FILE, 2},    {"UI://sound/a.mp3.wav", 1, SE_URL_UI, 2},
      {"http://h/a.mid", 1, SE_URL_HTTP, 5},   {"igmp://h/a.mp3", 1, SE_URL_IAMP, 4},
      {"iamp://h/a.mp2", 1, SE_URL_IAMP, 3},   {"psf://a.wav", 1, SE_URL_PSF, 2},
      {"dvb://1.2.3/a.wav", 1, SE_URL_DVB, 2}, {"ui://a.WAV", 0, 0, 0},  // the type's case counts
      {"ftp://h/a.wav", 0, 0, 0},              {"ui://a.ogg", 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url);
    int kind = 0, type = 0;
    EXPECT_EQ(se_parse_url(c.url, nullptr, &kind, &type), c.ok);
    // Kind and type are compared only for accepted URLs.
    if (c.ok) {
      EXPECT_EQ(kind, c.kind);
      EXPECT_EQ(type, c.type);
    }
  }
}

// Volumes are limited to 0 to 400, so 500 becomes 400 and -3 becomes 0. Play times of 0 or below
// become INT_MAX, while 2 stays 2.
TEST_F(Player, StartClampsVolumeAndPlaysUntilStoppedForNoTimes) {
  ASSERT_EQ(sePlayer_open(player_, 1, "ui://a.wav"), 1);
  ASSERT_EQ(sePlayer_open(player_, 2, "ui://b.wav"), 1);
  ASSERT_EQ(sePlayer_open(player_, 3, "ui://c.wav"), 1);
  const size_t from = RecordingPlayerOps::calls().size();
  sePlayer_startPlay(player_, 1, 500, 0, 0, nullptr);
  sePlayer_startPlay(player_, 2, -3, 2, 0, nullptr);
  sePlayer_startPlay(player_, 3, 80, -1, 0, nullptr);
  // Times and volume are set before the play call, so the sound does not start with old settings.
  EXPECT_EQ(RecordingPlayerOps::callsFrom(from), (Calls{"times " + std::to_string(INT_MAX) + " 0 1", "volume 400 1", "play 1",
                                    "times 2 0 2", "volume 0 2", "play 2",
                                    "times " + std::to_string(INT_MAX) + " 0 3", "volume 80 3", "play 3"}));
  EXPECT_EQ(sePlayer_statusOf(player_, 1), 2);
  EXPECT_EQ(sePlayer_startPlay(player_, 0, 50, 1, 0, nullptr), 0);  // ids <= 0 are ignored
}

// Sounds opened with the same URL are separate items. A stop by URL reaches only the first of
// them, whereas a pause by URL reaches both.
TEST_F(Player, UrlRequestsReachTheFirstOrEveryItemOfTheUrl) {
  sePlayer_open(player_, 1, "ui://same.wav");
  sePlayer_open(player_, 2, "ui://same.wav");
  sePlayer_open(player_, 3, "ui://other.wav");
  size_t from = RecordingPlayerOps::calls().size();
  sePlayer_stopUrlPlay(player_, "ui://same.wav");
  EXPECT_EQ(RecordingPlayerOps::callsFrom(from), (Calls{"stop 1"}));

  from = RecordingPlayerOps::calls().size();
  sePlayer_pauseUrl(player_, "ui://same.wav");
  EXPECT_EQ(RecordingPlayerOps::callsFrom(from), (Calls{"pause 1", "pause 2"}));
  EXPECT_EQ(sePlayer_pausedCount(player_), 2);
  // Pausing a paused sound changes nothing and does not count twice.
  from = RecordingPlayerOps::calls().size();
  EXPECT_EQ(sePlayer_pause(player_, 2), 0);
  EXPECT_EQ(RecordingPlayerOps::callsFrom(from), Calls{});
  EXPECT_EQ(sePlayer_pausedCount(player_), 2);
  // A resume lowers the paused count by one and returns the sound to status 2, the status it has
  // while playing.
  sePlayer_resume(player_, 2);
  EXPECT_EQ(sePlayer_pausedCount(player_), 1);
  EXPECT_EQ(sePlayer_statusOf(player_, 2), 2);
}

// The numbers after the id are mode, time, begin and end; mode 1 fades in and mode 2 fades out.
TEST_F(Player, FadesAreCheckedAndIdZeroReachesEverySound) {
  sePlayer_open(player_, 1, "ui://a.wav");
  sePlayer_open(player_, 2, "file:///b.wav");
  size_t from = RecordingPlayerOps::calls().size();
  // A begin of -1 is allowed although it is below the end of 20. The order rule for a fade-out
  // applies to real volumes, as the refused 50 to 80 row shows.
  EXPECT_EQ(sePlayer_setFadeVolume(player_, 0, 2, 500, -1, 20), 1);
  EXPECT_EQ(RecordingPlayerOps::callsFrom(from), (Calls{"fade 2 500 -1 20 1", "fade 2 500 -1 20 2"}));
  struct Case {
    int mode, begin, end;
    const char *line;
  } refused[] = {{3, 0, 0, ":fademode=3"},       {1, -2, 10, ":beginvol=-2 < 0"},     {1, 0, 401, ":endvol=401 > 400"},
                 {2, 401, 0, ":beginvol=401 > 400"}, {2, 10, -2, ":endvol=-2 < 0"}, {2, 50, 80, ":beg_volume=50 < endvol=80"}};
  // Id 0 would reach both sounds, so an empty list of calls shows that the check comes before the
  // walk over the items.
  for (const Case &c : refused) {
    SCOPED_TRACE(c.line);
    Capture::clear();
    from = RecordingPlayerOps::calls().size();
    EXPECT_EQ(sePlayer_setFadeVolume(player_, 0, c.mode, 100, c.begin, c.end), 0);
    EXPECT_EQ(RecordingPlayerOps::callsFrom(from), Calls{});
    EXPECT_NE(Capture::all().find(c.line), std::string::npos) << Capture::all();
    EXPECT_NE(Capture::all().find("breakpoint!"), std::string::npos);
  }
  // A URL fade-in's end above 400 is lowered to 400.
  from = RecordingPlayerOps::calls().size();
  // The request by id refuses an end of 401, but the request by URL corrects its end and goes on.
  EXPECT_EQ(sePlayer_setURLFadeVolume(player_, "ui://a.wav", 1, 10, 0, 900), 1);
  EXPECT_EQ(RecordingPlayerOps::callsFrom(from), (Calls{"fade 1 10 0 400 1"}));
}

// A sound can end through either of two reports. Both remove the item and give its user status 4,
// whatever numbers the object itself reported.
TEST_F(Player, AnEndedSoundLeavesTheListAndTellsItsUserOnce) {
  g_told.clear();
  sePlayer_open(player_, 4, "ui://a.wav");
  sePlayer_open(player_, 5, "ui://b.wav");
  sePlayer_startPlay(player_, 4, 100, 1, 0, recordNotify);
  sePlayer_startPlay(player_, 5, 100, 1, 0, recordNotify);
  // The sound's end: kind 3 with the kind it was added with.
  RecordingPlayerOps::report(RecordingPlayerOps::itemOf("ui://a.wav"), 3, 5);
  EXPECT_EQ(g_told, (std::vector<std::pair<int, int>>{{4, 4}}));
  EXPECT_EQ(sePlayer_statusOf(player_, 4), -1);
  EXPECT_EQ(sePlayer_itemCount(player_), 1);
  Capture::clear();
  // Once the item has left the list, a late request for its id answers 0 and logs the miss instead
  // of touching a freed object.
  EXPECT_EQ(sePlayer_setVolume(player_, 4, 50), 0);
  EXPECT_NE(Capture::all().find("[APP][SOUND_EFFECT] sePlayer_setVolume :item == NULL"), std::string::npos);
  // A status report of 4 closes the other one, its user told once too.
  RecordingPlayerOps::report(RecordingPlayerOps::itemOf("ui://b.wav"), 1, 4);
  EXPECT_EQ(g_told, (std::vector<std::pair<int, int>>{{4, 4}, {5, 4}}));
  EXPECT_EQ(sePlayer_itemCount(player_), 0);
}

// Uses the key map's own release function as the notify callback, joining player and map in the
// way a played sound does.
TEST_F(Player, AnEndedSoundDeletesOnlyItsOwnKeyMapEntry) {
  // Two elements registered the same sound id (the map keeps duplicates); the end of the sound
  // removes one entry, not both.
  seKeymgr_create();
  seKeymgr_insertItem(0x10, 683, -1, 7);
  seKeymgr_insertItem(0x20, 683, -1, 7);
  sePlayer_open(player_, 7, "ui://a.wav");
  sePlayer_startPlay(player_, 7, 100, 1, 0, seKeymgr_releaseOnEnd);
  RecordingPlayerOps::report(RecordingPlayerOps::itemOf("ui://a.wav"), 3, 5);
  // The user is told once per ended sound and each call releases one entry, so one of the two
  // remains.
  EXPECT_EQ(seKeymgr_count(), 1);
  seKeymgr_destroy();
}

// An object may report its end from inside its own stop or close call. The player then meets the
// same item again before the first call has returned, and may free it and tell its user only once.
TEST_F(Player, SoundsThatReportWhileStoppedOrClosedAreFreedOnce) {
  RecordingPlayerOps::stopReportsEnd = true;
  RecordingPlayerOps::closeReportsEnd = true;
  g_told.clear();
  for (int id = 1; id <= 3; ++id) {
    sePlayer_open(player_, id, "ui://a.wav");
    sePlayer_startPlay(player_, id, 100, 1, 0, recordNotify);
  }
  const size_t from = RecordingPlayerOps::calls().size();
  // The walk has to find the next item without relying on the current one, which is already gone
  // when its stop returns.
  sePlayer_stopAll(player_);  // each stop closes its item during the walk
  EXPECT_EQ(RecordingPlayerOps::callsFrom(from), (Calls{"stop 1", "close 1", "stop 2", "close 2", "stop 3", "close 3"}));
  // Each sound reports during its stop and again during its close, yet its user hears of the end
  // once.
  EXPECT_EQ(g_told, (std::vector<std::pair<int, int>>{{1, 4}, {2, 4}, {3, 4}}));
  EXPECT_EQ(sePlayer_itemCount(player_), 0);
  // A stop of one sound and the close at destruction, both reporting, free nothing twice.
  sePlayer_open(player_, 8, "ui://b.wav");
  sePlayer_open(player_, 9, "ui://c.wav");
  // The stop removes sound 8 at once. Sound 9 stays open for TearDown, where the close reports
  // while the whole player is being destroyed.
  sePlayer_stopPlay(player_, 8);
  EXPECT_EQ(sePlayer_statusOf(player_, 8), -1);
}

// Whether the object refuses, no kind serves the scheme or the type is unknown, the open answers 0
// and leaves no half-made item in the list.
TEST_F(Player, AnUnopenableSoundGivesNoItem) {
  RecordingPlayerOps::refuseOpen = true;
  EXPECT_EQ(sePlayer_open(player_, 1, "ui://a.wav"), 0);
  RecordingPlayerOps::refuseOpen = false;
  EXPECT_EQ(sePlayer_open(player_, 2, "psf://a.wav"), 0);  // no kind serves psf:// yet
  EXPECT_EQ(sePlayer_open(player_, 3, "ui://a.ogg"), 0);
  EXPECT_EQ(sePlayer_itemCount(player_), 0);
  // Requests for ids whose open failed find no item and answer 0.
  EXPECT_EQ(sePlayer_stopPlay(player_, 1), 0);
  EXPECT_EQ(sePlayer_setPlayTimes(player_, 2, 3, 0), 0);
}

}  // namespace
