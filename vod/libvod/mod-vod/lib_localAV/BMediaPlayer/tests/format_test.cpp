// Choosing and installing a format player: media type rows, extension hints, the full probe
// chain and the installation steps, with two format players registered by the test.
#include "bmedia.h"
#include "local_avplayer_format.h"
#include "sdk_test_support.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using sdktest::Capture;

// What the fake format players saw, in order.
std::vector<std::string> g_calls;
LocalAvInfo g_info{};       // what copy_info hands back
int g_ts_accepts = 0;       // the transport-stream probe accepts
int g_mp3_accepts = 0;      // the MP3 probe accepts
LocalAvInfo g_probe_info{};  // what the transport-stream probe leaves in the work area

// The verdict goes back as 0 or -1, while the stream types go through the work area. They are
// written even when the probe refuses, so a refusal still leaves a filled record behind.
int tsProbe(void *, void *work, uint32_t size) {
  g_calls.push_back("probe mpeg2ts");
  if (size >= sizeof(LocalAvInfo)) std::memcpy(work, &g_probe_info, sizeof g_probe_info);
  return g_ts_accepts ? 0 : -1;
}
// Leaves the work area alone, so an accepted MP3 file has to get its type from the verdict itself.
int mp3Probe(void *, void *, uint32_t) {
  g_calls.push_back("probe mp3");
  return g_mp3_accepts ? 0 : -1;
}
// Hands the work area back as the player handle, which is non-null in these tests. The flag is
// recorded in decimal: 769 here is the 0x301 that the log prints as 301.
void *create(void *, void *work, uint32_t, int flag) {
  g_calls.push_back("create " + std::to_string(flag));
  return work;
}
// The call is recorded before the null check, so a refused copy still shows up in the order of
// calls.
int copyInfo(void *, LocalAvInfo *to) {
  g_calls.push_back("copy_info");
  if (!to) return -1;
  *to = g_info;
  return 0;
}
int ioctl(void *, int code, void *) {
  g_calls.push_back("ioctl " + std::to_string(code));
  return 0;
}
// These two do nothing. The tests look only at whether their pointers are still in the player's
// table after an installation.
void pauseOp(void *) {}
LocalMediaBlock *extra(void *) { return nullptr; }

// The braces null every slot first, so slots not assigned here stay empty. The five filled ones
// let a test read a null slot after installation as one that the installation dropped.
LocalFormatPlayer fullOps() {
  LocalFormatPlayer ops{};
  ops.create = create;
  ops.copy_info = copyInfo;
  ops.ioctl = ioctl;
  ops.pause = pauseOp;
  ops.get_extra_data = extra;
  return ops;
}

class FormatProbe : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    loadConfig("debug-libvod-level = 7\n");
    // The recorded calls and the fakes' settings are globals that outlive a test, so each test has
    // to start from empty calls, zeroed records and refusing probes.
    g_calls.clear();
    g_info = LocalAvInfo{};
    g_probe_info = LocalAvInfo{};
    g_ts_accepts = g_mp3_accepts = 0;
    const LocalFormatPlayer ops = fullOps();
    // All ten names get the same operations and a null probe. The two registrations below repeat a
    // name with a probe, and the tests rely on the later one taking effect.
    for (const char *name : {"mpeg2ts", "h264ts", "vc1ts", "mp3ts", "mp3", "mpeg4", "mkv", "asf", "ape", "directts"})
      local_avplayer_register_format(name, nullptr, &ops);
    local_avplayer_register_format("mpeg2ts", tsProbe, &ops);
    local_avplayer_register_format("mp3", mp3Probe, &ops);
  }
  void TearDown() override {
    // The fakes are cleared before the built-in players are registered. In the opposite order, the
    // null operations would be the last registration for these names.
    for (const char *name : {"mpeg2ts", "h264ts", "vc1ts", "mp3ts", "mp3", "mpeg4", "mkv", "asf", "ape", "directts"})
      local_avplayer_register_format(name, nullptr, nullptr);
    local_avplayer_register_builtin_formats();
    // A test may have made its own local player the current one. That object is gone by now, so
    // the pointer must not stay behind.
    local_avplayer_set_current(nullptr);
    SdkTest::TearDown();
  }
  // The player borrows both the URL and the fixture's work area. The tests pass string literals,
  // and players made within one test share the same bytes of work area.
  LocalAvPlayer player(const char *url) {
    LocalAvPlayer p{};
    p.url = url;
    p.url_kind = 256;
    p.ins_id = 3;
    p.work = work_.data();
    p.work_size = static_cast<uint32_t>(work_.size());
    return p;
  }
  // Room for one whole information record and 64 bytes more, which satisfies the size check in the
  // transport-stream probe.
  std::vector<uint8_t> work_ = std::vector<uint8_t>(sizeof(LocalAvInfo) + 64);
};

// The last two rows separate the two lookups: 1539 has no player name and still counts as audio
// only, while 770 has neither. The codes 512, 514 and 520 share their player with 1029, 1026 and
// 1030.
TEST(MediaTypes, RowsNameTheirFormatPlayerAndAudioOnlyStartsAt771) {
  struct Case {
    int code;
    const char *player;
    int audio_only;
  } cases[] = {{257, "mpeg2ts", 0}, {258, "h264ts", 0},  {264, "h264m2ts", 0}, {265, "vc1ts", 0},
               {266, "directts", 0}, {512, "mpeg4", 0},  {514, "asf", 0},      {516, "opendml", 0},
               {517, "rmvb", 0},     {519, "flv", 0},    {520, "mkv", 0},      {521, "mpegps", 0},
               {522, "mpeg1ps", 0},  {523, "mpeg1es", 0}, {1024, "mp3ts", 1},  {1025, "mp3", 1},
               {1026, "asf", 1},     {1028, "aac", 1},   {1029, "mpeg4", 1},   {1030, "mkv", 1},
               {1536, "wav", 1},     {1537, "ape", 1},   {1538, "flac", 1},    {1540, "midi", 1},
               {1541, "ogg", 1},     {770, nullptr, 0},  {1539, nullptr, 1}};
  for (const auto &c : cases) {
    const char *name = local_avplayer_format_name(c.code);
    if (c.player)
      EXPECT_STREQ(name, c.player) << c.code;
    else
      EXPECT_EQ(name, nullptr) << c.code;
    EXPECT_EQ(local_avplayer_is_audio_only(c.code), c.audio_only) << c.code;
  }
}

// Sizes are counted in pointers where the layout depends on them: 16 slots take 64 bytes with
// 4-byte pointers and 128 with 8-byte ones.
TEST(MediaTypes, RecordsKeepTheirDataOffsetsAndPointerWidth) {
  EXPECT_EQ(LOCAL_MEDIA_BLOCK_DATA_OFFSET, 1936);
  EXPECT_EQ(LOCAL_MEDIA_BLOCK_DATA_OFFSET_MPEG1, 44);
  EXPECT_EQ(sizeof(LocalFormatPlayer), 16 * sizeof(void *));
  EXPECT_EQ(offsetof(LocalMediaBlock, data) % sizeof(void *), 0u);
  EXPECT_EQ(offsetof(LocalAvInfo, push_mode), 12u);
}

// A name without a dot gives "dat", but a dot followed by nothing, by five characters or by a
// slash gives an empty string. So "x.y/z", whose dot belongs to the directory, differs from
// "/a/noext".
TEST(UrlExtension, LowerCasedAtMostFourCharactersDatWithoutDot) {
  struct Case {
    const char *url;
    const char *ext;
  } cases[] = {{"/a/b.TS", "ts"}, {"/a/b.tsx", "tsx"}, {"/a/b.rmvbx", ""}, {"/a/noext", "dat"},
               {"/a/b.FLAC", "flac"}, {"/a/b.", ""}, {"x.y/z", ""}};
  for (const auto &c : cases) {
    // Four characters and the terminating zero.
    char ext[5];
    local_avplayer_url_extension(c.url, ext);
    EXPECT_STREQ(ext, c.ext) << c.url;
  }
}

// The URL decides the way in: ".ts" gives a hint, while ".rmvbx" is too long for an extension and
// goes to the full chain. The same streams can then end differently: video 0 with audio 2 is type
// 1024 through the hint and a failure through the chain.
TEST_F(FormatProbe, HintsAndTheFullChainPickTheTransportType) {
  struct Case {
    const char *url;
    int video, audio;
    int result, type;
    std::vector<std::string> calls;
  } cases[] = {
      {"/m/a.TS", 2, 1, 0, 257, {"probe mpeg2ts"}},
      {"/m/a.tsx", 3, 0, 0, 258, {"probe mpeg2ts"}},
      {"/m/a.trp2", 8, 0, 0, 265, {"probe mpeg2ts"}},
      {"/m/a.ts", 0, 2, 0, 1024, {"probe mpeg2ts"}},  // MPEG-2 audio only, through the hint
      {"/m/a.ts", 1, 1, 0, 257, {"probe mpeg2ts"}},
      // Only MPEG-2 audio through the full chain: no type, so nothing is installed.
      {"/m/a.rmvbx", 0, 2, -1, 0, {"probe mpeg2ts"}},
      {"/m/a.rmvbx", 3, 0, 0, 258, {"probe mpeg2ts"}},
      {"/m/a.ts", 5, 5, -1, 0, {"probe mpeg2ts"}},
  };
  for (const auto &c : cases) {
    g_calls.clear();
    g_ts_accepts = 1;
    g_probe_info.video_type = static_cast<uint16_t>(c.video);
    g_probe_info.audio_type = static_cast<uint16_t>(c.audio);
    // An accepted probe goes on to installation, which may switch a type to its audio-only form
    // when no video is present. Reporting video keeps that switch out of this test.
    g_info.video.present = 1;
    LocalAvPlayer p = player(c.url);
    EXPECT_EQ(local_avplayer_probe(&p), c.result) << c.url << " " << c.video << "/" << c.audio;
    EXPECT_EQ(p.media_type, c.type) << c.url;
    // Installation appends its own calls after the probe, so only the first entry is compared. The
    // size check stops the test before front() could touch an empty list.
    ASSERT_GE(g_calls.size(), c.calls.size());
    EXPECT_EQ(g_calls.front(), c.calls.front());
  }
  EXPECT_NE(Capture::all().find("unknow format video:5,audio:5!"), std::string::npos);
  EXPECT_EQ(Capture::all().find("unknow format video:0,audio:2!"), std::string::npos) << "the full chain does not log";
}

// The transport-stream probe refuses here by the fixture's default. The names registered without a
// probe leave no trace in the calls, which is why "probe mp3" directly follows the second refusal.
TEST_F(FormatProbe, AHintThatRefusesFallsBackToTheChainInOrder) {
  g_mp3_accepts = 1;
  LocalAvPlayer p = player("/m/song.ts");
  EXPECT_EQ(local_avplayer_probe(&p), 0);
  EXPECT_EQ(p.media_type, 1025);
  ASSERT_GE(g_calls.size(), 3u);
  EXPECT_EQ(g_calls[0], "probe mpeg2ts") << "the hint first";
  EXPECT_EQ(g_calls[1], "probe mpeg2ts") << "then the chain, where the transport-stream probe comes before MP3";
  EXPECT_EQ(g_calls[2], "probe mp3");
}

// The ".ts" ending would otherwise hint at the transport-stream player, so the scheme has to win
// over the extension.
TEST_F(FormatProbe, LiveP2PTakesTheDirectPlayerWithoutAProbe) {
  LocalAvPlayer p = player("LiveP2P://host/stream.ts");
  EXPECT_EQ(local_avplayer_probe(&p), 0);
  EXPECT_EQ(p.media_type, 266);
  ASSERT_FALSE(g_calls.empty());
  // A prefix test: rfind from position 0 matches only at the start, whatever flag follows
  // "create".
  EXPECT_EQ(g_calls.front().rfind("create", 0), 0u) << "no probe ran";
}

TEST_F(FormatProbe, AllRefusingLogsOnlyWithAUrlKind) {
  LocalAvPlayer p = player("/m/a.xyz");
  EXPECT_EQ(local_avplayer_probe(&p), -1);
  EXPECT_NE(Capture::all().find(",ins_id:3,Player Probe End ,Probe Error "), std::string::npos);
  // Without this the second search would find the message of the first probe.
  Capture::clear();
  p.url_kind = 0;
  EXPECT_EQ(local_avplayer_probe(&p), -1);
  EXPECT_EQ(Capture::all().find("Probe Error"), std::string::npos);
}

// copy_info reports 5000 while the player already holds 7777 from outside. The outside value has
// to survive although the fake hands back a whole record.
TEST_F(FormatProbe, InstallSendsTheNotificationsInOrderAndKeepsAnOutsideDuration) {
  g_info.video.present = 1;
  g_info.duration = 5000;
  LocalAvPlayer p = player("/m/a.ts");
  p.media_type = 257;
  p.instances_in_use = 2;
  p.duration_from_outside = 1;
  p.avinfo.duration = 7777;
  ASSERT_EQ(local_avplayer_install_format(&p), 0);
  const std::vector<std::string> want = {"create 769",     "ioctl 262144",  "ioctl 262145", "ioctl 262146",
                                         "ioctl 1048583", "copy_info",     "ioctl 80"};
  EXPECT_EQ(g_calls, want);
  EXPECT_EQ(p.avinfo.duration, 7777u);
  EXPECT_NE(Capture::all().find(" info flag =301"), std::string::npos);
  EXPECT_EQ(p.fmt.pause, nullptr) << "transport streams take no pause";
  EXPECT_EQ(p.fmt.get_extra_data, nullptr);
}

// The type is set directly, so no probe runs. Type 512 becomes 1029 without video and stays 512
// with it, while 1024, 1025 and 1537 are audio types already and keep their number.
TEST_F(FormatProbe, InstallationRowsSwitchAudioOnlyTypesAndDropSlots) {
  struct Case {
    int type;
    int video;
    int want_type;
    bool pause, extra, ioctl;
  } cases[] = {{512, 0, 1029, true, true, true},  {512, 1, 512, true, true, true},
               {520, 0, 1030, false, true, true}, {514, 0, 1026, false, true, true},
               {1024, 0, 1024, false, false, false}, {1537, 0, 1537, false, false, false},
               {1025, 0, 1025, false, false, true}};
  for (const auto &c : cases) {
    g_calls.clear();
    g_info.video.present = c.video;
    LocalAvPlayer p = player("/m/a");
    p.media_type = c.type;
    ASSERT_EQ(local_avplayer_install_format(&p), 0) << c.type;
    EXPECT_EQ(p.media_type, c.want_type) << c.type;
    EXPECT_EQ(p.fmt.pause != nullptr, c.pause) << c.type;
    EXPECT_EQ(p.fmt.get_extra_data != nullptr, c.extra) << c.type;
    EXPECT_EQ(p.fmt.ioctl != nullptr, c.ioctl) << c.type;
  }
  LocalAvPlayer none = player("/m/a");
  none.media_type = 1029;  // never installed directly
  EXPECT_EQ(local_avplayer_install_format(&none), -1);
  none.media_type = 1540;  // a row whose player has not registered
  EXPECT_EQ(local_avplayer_install_format(&none), -1);
}

TEST_F(FormatProbe, FileInfoModeCopiesTheInformationAndStops) {
  g_info.duration = 1234;
  LocalAvPlayer p = player("/m/a.mp3");
  p.media_type = 1025;
  p.file_info_mode = 1;
  ASSERT_EQ(local_avplayer_install_format(&p), 0);
  // Comparing the whole list shows that no control code is sent before or after the copy, unlike
  // in a normal installation.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"create 256", "copy_info"}));
  EXPECT_EQ(p.avinfo.duration, 1234u);
}

TEST_F(FormatProbe, InfoChangedEventCopiesAgainAndPageEventsAreLogged) {
  LocalAvPlayer p = player("/m/a.ts");
  p.media_type = 257;
  g_info.video.present = 1;
  ASSERT_EQ(local_avplayer_install_format(&p), 0);
  // The callback's arguments carry no player, so it works on the current one, which has to be set
  // first.
  local_avplayer_set_current(&p);
  // Changed after the installation, so 999 can only arrive through a second copy. The fake's
  // record has a min_trick_speed of 0, so the 2 expected below does not come from copy_info.
  g_info.duration = 999;
  g_calls.clear();
  EXPECT_EQ(local_avplayer_fmt_event_cbk(0, LOCAL_FMT_EVENT_INFO_CHANGED, 0, 0), 0);
  EXPECT_EQ(g_calls, std::vector<std::string>{"copy_info"});
  EXPECT_EQ(p.avinfo.min_trick_speed, 2);
  EXPECT_EQ(p.avinfo.duration, 999u);
  EXPECT_EQ(local_avplayer_fmt_event_cbk(0, 5205, 0, 42), 0);
  EXPECT_NE(Capture::all().find("Send Msg UVO_VOD_PLAY_SUCCESS p2=0"), std::string::npos) << "5205 goes with 0";
  EXPECT_EQ(local_avplayer_fmt_event_cbk(0, 5202, 0, 42), 0);
  EXPECT_NE(Capture::all().find("UVO_VOD_PREPAREPLAY_SUCCESS p2=42"), std::string::npos);
}

}  // namespace
