// "media.AV", "media.audio" and "media.subtitle" in a box-side page, over the recording player
// front end (notifications from its own thread), a recording "control" table, a recording
// "dvbcore" table, a recording "avmgr" table and the real settings store.
#include "page_script.h"
#include "media_av.h"
#include "sdk_module.h"
#include "storage_manager.h"
#include "vod_frontend_double.h"

#include "avmgr.h"
#include "control_interface.h"
#include "m_player.h"
#include "m_player_entries.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---- "control": the page events posted through slot 1, with the posting thread ----
struct Posted {
  int code;
  uintptr_t p1, p2;
  // Shows on which thread the post was made, so a test can tell a direct post from one handed over
  // to another thread.
  std::thread::id thread;
};
std::mutex g_postLock;
// Filled from the player's thread while the test runs on its own, so both sides hold g_postLock.
// For code 0x8006, p1 is the event number and p2 its parameter.
std::vector<Posted> g_posted;
int recordPost(int code, uintptr_t p1, uintptr_t p2) {
  std::lock_guard<std::mutex> hold(g_postLock);
  g_posted.push_back({code, p1, p2, std::this_thread::get_id()});
  return 0;
}
ControlInterface g_control{};

// ---- "dvbcore": slots 0 and 2 ----
std::vector<std::string> g_dvb;
// 0x51 is 81 in decimal, the number that the recorded lines begin with.
void *siHandle() { return reinterpret_cast<void *>(0x51); }
// The handle is recorded along with the property, so "si 81 637 3" also proves that the pointer
// from slot 0 was passed on to slot 2.
int siSetProperty(void *si, int property, uintptr_t value) {
  g_dvb.push_back("si " + std::to_string(reinterpret_cast<uintptr_t>(si)) + " " + std::to_string(property) + " " +
                  std::to_string(value));
  return 0;
}
// A table of untyped slots found by index. Slots other than 0 and 2 stay null, so a call through
// one of them would crash the test.
void *g_dvbTable[91];

// ---- "avmgr": the main window's sample and the commands it gets ----
std::vector<std::string> g_av;
constexpr int kSample = 7;
AVManager *avHandle() { return reinterpret_cast<AVManager *>(0x5a5a); }
// Answers the sample just for the manager that avHandle gave and for type 5, so a caller that
// skips the first step or asks for another type gets 0, as if there were no main window.
int avSample(AVManager *manager, int type) { return manager == avHandle() && type == 5 ? kSample : 0; }
// The argument is recorded as a plain number, which suits the audio commands tested here: "ioctl 7
// 41 12" is sample 7, code 41, value 12.
int avIoctl(int sample, int code, uintptr_t argument) {
  g_av.push_back("ioctl " + std::to_string(sample) + " " + std::to_string(code) + " " + std::to_string(argument));
  return 0;
}
const AvmgrInterface kAv = {avHandle, avSample, nullptr, nullptr, nullptr, nullptr, avIoctl, nullptr, nullptr, nullptr, nullptr};

// Brings up the bridge, the recording tables and the settings store before the page, so that the
// page's objects find them. The front end is not part of this: a test asks for it through
// frontEnd().
class MediaAv : public ObjectPageTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    configure("");
    sdk_modBridge_initialize();
    g_control = ControlInterface{};
    g_control.ControlEvent_post = recordPost;
    SdkModule control{};
    control.table = &g_control;
    sdk_registerModule("control", &control);
    // The table is a global, so slots filled by an earlier test are cleared first.
    std::fill(std::begin(g_dvbTable), std::end(g_dvbTable), nullptr);
    // The cast drops the signature. The caller casts the slot back to a function type, and nothing
    // checks that the two agree.
    g_dvbTable[0] = reinterpret_cast<void *>(&siHandle);
    g_dvbTable[2] = reinterpret_cast<void *>(&siSetProperty);
    SdkModule dvb{};
    dvb.table = g_dvbTable;
    sdk_registerModule("dvbcore", &dvb);
    SdkModule av{};
    av.table = const_cast<AvmgrInterface *>(&kAv);
    sdk_registerModule("avmgr", &av);
    ASSERT_EQ(ADStorage_initialize(), 1);
    openPage("ui://media.htm");
    // Cleared after the page has opened, so that nothing recorded on the way up counts towards a
    // test.
    g_dvb.clear();
    g_av.clear();
    g_posted.clear();
  }
  void TearDown() override {
    // Closing goes through the front end, so it comes before the double is destroyed and while
    // there is still a page to run the script. An instance left open would carry over into the
    // next test.
    if (run("typeof media.AV.close") == "function") run("media.AV.close()");  // drop the process-wide instance
    frontEnd_.reset();
    closePage();
    ADStorage_finalize();
    sdk_modBridge_finalize();
    TempDirTest::TearDown();
  }
  // The debug level is written again with every change of settings, because the tests that count
  // log lines depend on it.
  void configure(const std::string &extra) { loadConfig("debug-commonjsi-level = 7\n" + extra); }
  // The double is made at the first call and kept for the rest of the test. A later call merely
  // installs it again with another failOpen, so its recorded calls and open instances remain.
  vodtest::FrontEndDouble &frontEnd(bool failOpen = false) {
    if (!frontEnd_) frontEnd_ = std::make_unique<vodtest::FrontEndDouble>();
    frontEnd_->install(failOpen);
    return *frontEnd_;
  }
  std::unique_ptr<vodtest::FrontEndDouble> frontEnd_;
};

TEST_F(MediaAv, OpenChoosesThePlayTypeFromTheWordTheUrlAndTheSettings) {
  struct Case {
    std::string config, call, opened;
  };
  const std::vector<Case> cases = {
      {"", "'rtsp://10.0.0.1/movie', 'VOD'", "open rtsp://10.0.0.1/movie 0 1"},
      {"", "'ipsp://10.0.0.1/movie', 'vod'", "open ipsp://10.0.0.1/movie 0 9"},
      {"", "'IPSP://239.1.1.1:1234', 'LiveTV'", "open IPSP://239.1.1.1:1234 0 11"},
      {"", "'igmp://239.1.1.1:1234', 'livetv'", "open igmp://239.1.1.1:1234 0 3"},
      {"", "'rtsp://h/tstv', 'TSTV'", "open rtsp://h/tstv 0 2"},
      {"", "'http://h/live/index.m3u8', 'HTTP'", "open http://h/live/index.m3u8 0 15"},
      {"", "'http://h/list.m3u', 'LocalFile'", "open http://h/list.m3u 0 15"},
      {"", "'http://h/live/INDEX.M3U8', 'HTTP'", "open http://h/live/INDEX.M3U8 0 10"},
      {"", "'http://h/stream', 'm3u8'", "open http://h/stream 0 15"},
      {"", "'/media/a.ts', 'LocalFile'", "open /media/a.ts 0 10"},
      {"", "'/pvr/rec1.ts', 'PVR'", "open PVR://file:///pvr/rec1.ts 0 10"},
      {"use-third-pvr = YES\n", "'/pvr/rec1.ts', 'PVR'", "open /pvr/rec1.ts 0 12"},
      {"", "'rtsp://h/a', 'Other'", "open rtsp://h/a 0 1"},
      {"", "'rtsp://h/a', ''", "open rtsp://h/a 0 1"},
      {"use-third-avplayer = yes\n", "'rtsp://h/a', ''", "open rtsp://h/a 0 12"},
      {"use-third-avplayer = yes\n", "'rtsp://h/a', 'VOD'", "open rtsp://h/a 0 12"},
      // A third argument: the porting player, unless it is 0, which starts from 12 and lets
      // the word decide.
      {"", "'ipsp://h/a', 'VOD', 1", "open ipsp://h/a 0 12"},
      {"", "'ipsp://h/a', 'VOD', 0", "open ipsp://h/a 0 9"},
      {"", "'rtsp://h/a', 'VOD', 0", "open rtsp://h/a 0 1"},
      {"", "'rtsp://h/a', 'Other', 0", "open rtsp://h/a 0 12"},
      {"", "'rtsp://h/a', '', 0", "open rtsp://h/a 0 12"},
      // The URL is read as GBK text with its escapes decoded.
      {"", "'rtsp://h/a%20b', 'VOD'", "open rtsp://h/a b 0 1"},
  };
  vodtest::FrontEndDouble &fe = frontEnd();
  for (const Case &c : cases) {
    // The page stays open while the settings change, so this also shows that they are read at each
    // open and not once when the page loads.
    configure(c.config);
    fe.clearCalls();
    EXPECT_EQ(run("media.AV.open(" + c.call + ")"), "0") << c.call;
    const std::vector<std::string> calls = fe.calls();
    // From the second case on, closing the previous instance adds a call between the two, so just
    // the first and the last are compared.
    ASSERT_GE(calls.size(), 2u) << c.call;
    EXPECT_EQ(calls[0], "change_vod ip") << c.call;
    EXPECT_EQ(calls.back(), c.opened) << c.call << " with " << c.config;
  }
  // Every open but the first closed the instance before it; only one is open now.
  EXPECT_EQ(fe.openCount(), 1u);
}

TEST_F(MediaAv, OpenRefusesTooFewArgumentsAndEmptyUrlsAndFailedOpens) {
  vodtest::FrontEndDouble &fe = frontEnd();
  // An instance is open from the start, so a refused call that wrongly closed it would show up in
  // the calls and in the open count.
  ASSERT_EQ(run("media.AV.open('rtsp://h/a', 'VOD')"), "0");
  // Opening sets property 637 to 3 on the handle 81, and the close further down sets it back to 0.
  EXPECT_EQ(g_dvb, std::vector<std::string>{"si 81 637 3"});
  fe.clearCalls();
  expectAll({
      {"String(media.AV.open())", "undefined"},
      {"String(media.AV.open('rtsp://h/b'))", "undefined"},
      {"String(media.AV.open('', 'VOD'))", "undefined"},
  });
  // Nothing was closed by the refused calls; the empty URL only switched the VOD mode.
  EXPECT_EQ(fe.calls(), std::vector<std::string>{"change_vod ip"});
  EXPECT_EQ(fe.openCount(), 1u);
  EXPECT_EQ(logCount("[VOD] brellian_av_open end failed!"), 2u);
  EXPECT_EQ(logCount("[VOD] brellian_av_open url is null"), 1u);
  // A successful close answers 1, whereas a successful open answers 0.
  EXPECT_EQ(run("media.AV.close()"), "1");
  EXPECT_EQ(g_dvb.back(), "si 81 637 0");

  // A front end that gives no instance: undefined, and the DVB side keeps its play mode.
  frontEnd(true);
  // Emptied so that the check below proves that a failed open does not touch property 637: it may
  // be set only once there is an instance.
  g_dvb.clear();
  EXPECT_EQ(run("String(media.AV.open('rtsp://h/c', 'VOD'))"), "undefined");
  EXPECT_TRUE(g_dvb.empty());
  EXPECT_EQ(run("String(media.AV.play())"), "undefined");

  // No front end at all (the VOD module has not started): no instance either.
  VodFrontEnd_set(nullptr);
  EXPECT_EQ(run("String(media.AV.open('rtsp://h/c', 'VOD'))"), "undefined");
  EXPECT_TRUE(g_dvb.empty());
}

TEST_F(MediaAv, MethodsDriveTheInstanceAndAnswerUndefinedWithoutOne) {
  vodtest::FrontEndDouble &fe = frontEnd();
  // Without an instance: the failed-return line and undefined, properties null.
  run("var names = ['play', 'pause', 'seek', 'forward', 'backward', 'stop', 'close'];");
  // Every method gets an argument, so seek is not refused for its argument count but for the
  // missing instance. The seven calls give seven log lines.
  EXPECT_EQ(run("names.map(function (n) { return String(media.AV[n](1)); }).join()"),
            "undefined,undefined,undefined,undefined,undefined,undefined,undefined");
  EXPECT_EQ(logCount(" : failed return!"), 7u);
  // Properties answer null where the methods answer undefined, so a script can tell the two apart.
  EXPECT_EQ(run("['type', 'URL', 'duration', 'speed', 'status', 'elapsed', 'TSTVStartTime', 'TSTVPresentTime',"
                " 'TSTVEndTime', 'progress', 'keepAVLastFrame', 'visible'].map(function (n) {"
                " return String(media.AV[n]); }).join()"),
            "null,null,null,null,null,null,null,null,null,null,null,null");
  EXPECT_TRUE(fe.calls().empty());

  ASSERT_EQ(run("media.AV.open('rtsp://h/a', 'VOD')"), "0");
  fe.clearCalls();
  struct Case {
    std::string call, result, sent;
  };
  // forward uses the size of the number and backward makes it negative, so '-8' winds forward at 8
  // and '8' backward at -8; a word that is no number counts as 0. seek cuts 90.7 to 90, passes
  // strings on unchanged and sends an empty text for other types. stop takes the number 1 but not
  // the string '1', and answers 1 where the others answer 0.
  const std::vector<Case> cases = {
      {"play()", "0", "play 1"},
      {"play('Range: npt=30-')", "0", "play_vod Range: npt=30-"},
      {"pause()", "0", "pause"},
      {"seek(90)", "0", "seek '90' 1"},
      {"seek(90.7)", "0", "seek '90' 1"},
      {"seek('01:30:00')", "0", "seek '01:30:00' 1"},
      {"seek(true)", "0", "seek '' 1"},
      {"seek({})", "0", "seek '' 1"},
      {"forward('-8')", "0", "play 8"},
      {"forward('fast')", "0", "play 0"},
      {"forward()", "0", "forward"},
      {"backward('8')", "0", "play -8"},
      {"backward(-4)", "0", "play -4"},
      {"backward()", "0", "backward"},
      {"stop()", "1", "stop 0"},
      {"stop(1)", "1", "stop 1"},
      {"stop('1')", "1", "stop 0"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(run("String(media.AV." + c.call + ")"), c.result) << c.call;
    EXPECT_EQ(fe.last(), c.sent) << c.call;
  }
  // seek needs exactly one argument.
  fe.clearCalls();
  EXPECT_EQ(run("String(media.AV.seek()) + String(media.AV.seek(1, 2))"), "undefinedundefined");
  EXPECT_TRUE(fe.calls().empty());
  // The seek text is cut at 63 bytes.
  run("media.AV.seek(new Array(80).join('7'))");
  // Joining 80 empty elements gives 79 sevens, so 16 of them are cut off.
  EXPECT_EQ(fe.last(), "seek '" + std::string(63, '7') + "' 1");
}

TEST_F(MediaAv, PropertiesReadTheInstanceAndOnlyKeepAVLastFrameIsWritten) {
  vodtest::FrontEndDouble &fe = frontEnd();
  ASSERT_EQ(run("media.AV.open('rtsp://h/movie', 'VOD')"), "0");
  MPlayerInstance *instance = fe.latest();
  // This replaces the whole map. The property behind keepAVLastFrame is not in it and reads as 0
  // below, while a missing text such as TSTVEndTime reads as null.
  instance->numbers = {{M_PLAYER_PROP_TYPE, 8}, {M_PLAYER_PROP_DURATION, 5400}, {M_PLAYER_PROP_ELAPSE, 61},
                       {M_PLAYER_PROP_PROGRESS, 1}};
  instance->speed = 4;
  instance->texts[M_PLAYER_PROP_STATUS] = "forward";
  instance->texts[M_PLAYER_PROP_TSTV_START_TIME] = "20261218T070000Z";
  expectAll({
      {"[media.AV.type, media.AV.URL, media.AV.duration, media.AV.speed, media.AV.status, media.AV.elapsed,"
       " media.AV.progress, media.AV.keepAVLastFrame, media.AV.TSTVStartTime].join()",
       "VOD,rtsp://h/movie,5400,4,forward,61,1,0,20261218T070000Z"},
      {"String(media.AV.TSTVEndTime) + ',' + String(media.AV.visible)", "null,null"},
      {"'duration' in media.AV && !('other' in media.AV)", "true"},
  });
  // The type property has numbers of its own, apart from those passed to open: TSTV is 9 here but
  // opens as 2, and LiveTV is 10 but opens as 3. A number without a word, such as 1, reads as an
  // empty string.
  for (const auto &[type, word] : std::vector<std::pair<int, std::string>>{{9, "TSTV"}, {10, "LiveTV"}, {1, ""}}) {
    instance->numbers[M_PLAYER_PROP_TYPE] = type;
    EXPECT_EQ(run("media.AV.type"), word);
  }
  instance->texts.erase(M_PLAYER_PROP_STATUS);
  EXPECT_EQ(run("String(media.AV.status)"), "null");

  fe.clearCalls();
  expectAll({
      {"media.AV.keepAVLastFrame = 1.9; media.AV.keepAVLastFrame", "1"},
      {"media.AV.duration = 7; media.AV.duration", "5400"},
      {"media.AV.visible = true; String(media.AV.visible)", "null"},
      {"media.AV.other = 3; media.AV.other", "3"},
      // Constructing from media.AV gives media.AV itself.
      {"new media.AV() === media.AV", "true"},
  });
  // Of all these writes one reaches the player: property 17, with 1.9 cut to 1. The write to
  // duration is dropped, and "other" becomes an ordinary property of the object.
  EXPECT_EQ(fe.calls(), std::vector<std::string>{"set 17 1"});
  // After close the names read null and writes are no longer taken here.
  run("media.AV.close()");
  // keepAVLastFrame was 1 a moment ago, so the value lives in the instance and goes with it.
  EXPECT_EQ(run("String(media.AV.duration) + ',' + String(media.AV.keepAVLastFrame)"), "null,null");
}

TEST_F(MediaAv, NotificationsFromThePlayersThreadBecomePageEvents) {
  vodtest::FrontEndDouble &fe = frontEnd();
  ASSERT_EQ(run("media.AV.open('rtsp://h/a', 'VOD')"), "0");
  fe.notify(fe.latest(), UVO_VOD_PLAY_SUCCESS, 0);
  fe.notify(fe.latest(), UVO_VOD_START_BUFF, 40);
  // The events are delivered on the double's thread, so the recording is complete only once its
  // queue has drained.
  ASSERT_TRUE(fe.drained());
  std::lock_guard<std::mutex> hold(g_postLock);
  ASSERT_EQ(g_posted.size(), 2u);
  EXPECT_EQ(g_posted[0].code, 0x8006);
  EXPECT_EQ(g_posted[0].p1, 5205u);
  EXPECT_EQ(g_posted[0].p2, 0u);
  EXPECT_EQ(g_posted[1].p1, 5222u);
  EXPECT_EQ(g_posted[1].p2, 40u);
  // The post is made straight from the player's thread with no detour over the page's thread, so
  // the code on this path must not touch the script engine.
  EXPECT_EQ(g_posted[0].thread, fe.threadId());
  // Without "control" the post answers -1 and nothing is delivered.
  sdk_unregisterModule("control");
  EXPECT_EQ(media_av_post_page_event(0, UVO_VOD_PROGRAM_END, 0), -1);
  // The notification answers 0 although its post fails, so the player does not learn that nobody
  // heard it.
  EXPECT_EQ(media_av_notify(nullptr, 0, UVO_VOD_PROGRAM_END, 0), 0);
}

// ---- media.audio and media.subtitle ----

TEST_F(MediaAv, AudioOutputsGoToTheMainSampleAndTheSettingsStore) {
  struct Case {
    std::string script, result;
    std::vector<std::string> sent;
  };
  // The cases build on one another, as each reads back what earlier ones left. The port names are
  // bits: HDMI is 8 and SPDIF 4, so together 12, and "all" is 255. An unknown name is skipped, and
  // if no name is left the old text stays and nothing is sent. The spdif word is kept as written
  // even if unknown, with 0 sent. The format is kept as a number, so 'ORIGINAL' reads back as
  // "AC3" and 'dts' as "PCM".
  const std::vector<Case> cases = {
      {"media.audio.outputPort = 'HDMI|SPDIF'; media.audio.outputPort", "HDMI|SPDIF", {"ioctl 7 41 12"}},
      {"media.audio.outputPort = 'hdmi|BOGUS'; media.audio.outputPort", "hdmi|BOGUS", {"ioctl 7 41 8"}},
      {"media.audio.outputPort = 'BOGUS'; media.audio.outputPort", "hdmi|BOGUS", {}},
      {"media.audio.outputPort = 'all'; media.audio.outputPort", "all", {"ioctl 7 41 255"}},
      {"media.audio.spdifOutputPort = 'raw'; media.audio.spdifOutputPort", "raw", {"ioctl 7 71 1"}},
      {"media.audio.spdifOutputPort = 'Pcm'; media.audio.spdifOutputPort", "Pcm", {"ioctl 7 71 2"}},
      {"media.audio.spdifOutputPort = 'loud'; media.audio.spdifOutputPort", "loud", {"ioctl 7 71 0"}},
      {"media.audio.spdifOutputPort = 'OFF'; media.audio.spdifOutputPort", "OFF", {"ioctl 7 71 0"}},
      {"media.audio.outputFormat = 'ORIGINAL'; media.audio.outputFormat", "AC3", {"ioctl 7 35 1"}},
      {"media.audio.outputFormat = 'pcm'; media.audio.outputFormat", "PCM", {"ioctl 7 35 0"}},
      {"media.audio.outputFormat = 'ac3'; media.audio.outputFormat", "AC3", {"ioctl 7 35 1"}},
      {"media.audio.outputFormat = 'dts'; media.audio.outputFormat", "PCM", {"ioctl 7 35 0"}},
      // Values that are not strings are not handled: they become ordinary properties, which the
      // class's own members still answer over, and nothing is sent or stored.
      {"media.audio.outputPort = 8; media.audio.outputPort", "all", {}},
      {"media.audio.outputFormat = 1; media.audio.outputFormat", "PCM", {}},
      {"media.audio.spdifOutputPort = null; media.audio.spdifOutputPort", "OFF", {}},
  };
  // Read before the first write: with nothing stored yet both answer undefined, not a default.
  EXPECT_EQ(run("String(media.audio.spdifOutputPort) + ',' + String(media.audio.outputPort)"), "undefined,undefined");
  for (const Case &c : cases) {
    // Emptied for each case, so that "sent" holds just what this script caused.
    g_av.clear();
    EXPECT_EQ(run(c.script), c.result) << c.script;
    EXPECT_EQ(g_av, c.sent) << c.script;
  }
  const char *text = nullptr;
  // The key decides the type written through the pointer: a text for the port, an int32_t for the
  // format. The port is still "all", so the later write of the number 8 did not reach the store.
  ASSERT_EQ(StorageManager_getValue2("AOutputPort", &text), 1);
  EXPECT_STREQ(text, "all");
  int32_t format = -1;
  ASSERT_EQ(StorageManager_getValue2("OutputFormat", &format), 1);
  EXPECT_EQ(format, 0);
  EXPECT_EQ(logCount("[APP][JS_API]MEDIA_AUDIO_PROP_spdifOutputPort Warning, input invalid param = loud!"), 1u);
  // BOGUS is reported in both strings that contain it. The line checked next appears once, for the
  // string in which no valid name was left.
  EXPECT_EQ(logCount("MEDIA_AUDIO_PROP_outputPort setting property 'mode' to be invalid value BOGUS!"), 2u);
  EXPECT_EQ(logCount("MEDIA_AUDIO_PROP_outputPort Warning, input invalid string!"), 1u);

  // Without the main video window the choice is still stored.
  sdk_unregisterModule("avmgr");
  g_av.clear();
  // The text is new, so reading it back proves that the store was written without a sample to send
  // the command to.
  EXPECT_EQ(run("media.audio.outputPort = 'SPEAKER'; media.audio.outputPort"), "SPEAKER");
  EXPECT_TRUE(g_av.empty());
}

TEST_F(MediaAv, AudioTracksAndPicturesOfTheOpenSource) {
  // Without an instance.
  expectAll({
      {"[media.audio.currentTrackId, media.audio.tracks.length, media.audio.picNumber,"
       " media.audio.getTrackSupporting(2), JSON.stringify(media.audio.picSrc(1))].join()",
       "-1,0,0,-1,\"\""},
      {"media.audio.currentTrackId = 3; media.audio.currentTrackId", "-1"},
  });
  vodtest::FrontEndDouble &fe = frontEnd();
  ASSERT_EQ(run("media.AV.open('rtsp://h/a', 'VOD')"), "0");
  MPlayerInstance *instance = fe.latest();
  // The double's own record is filled in directly, as a player would after it has read the stream.
  instance->tracks.count = 2;
  instance->tracks.tracks[0].id = 101;
  std::strcpy(instance->tracks.tracks[0].type, "MPEG1");
  instance->tracks.tracks[1].id = 102;
  // With no terminator in the field, the reader has to stop at the field's size. The length of 72
  // checked below is exactly that size.
  std::memset(instance->tracks.tracks[1].type, 'A', M_PLAYER_TRACK_TYPE_SIZE);  // not terminated
  instance->numbers[M_PLAYER_PROP_AUDIO_CURR_TRACK] = 101;
  instance->numbers[M_PLAYER_PROP_AUDIO_PIC_NUMBER] = 3;
  fe.clearCalls();
  // Each track is a JSON string and not an object, hence the JSON.parse. Picture numbers run from
  // 1 to picNumber: with 3 pictures, picSrc(3) gives an address, while picSrc(4) gives an empty
  // string and an error line.
  expectAll({
      {"media.audio.tracks[0]", "{\"id\":101,\"type\":\"MPEG1\"}"},
      {"JSON.parse(media.audio.tracks[1]).type.length", "72"},
      {"media.audio.currentTrackId", "101"},
      {"media.audio.currentTrackId = 102.8; media.audio.currentTrackId = 'x'; 'set'", "set"},
      {"[media.audio.getTrackSupporting(2), media.audio.getTrackSupporting(1)].join()", "1,0"},
      {"[media.audio.picNumber, media.audio.picSrc(2), media.audio.picSrc(3), JSON.stringify(media.audio.picSrc(4))].join()",
       "3,AVRAM://audioPic/2,AVRAM://audioPic/3,\"\""},
      {"media.audio.tracks = []; media.audio.tracks.length", "threw: TypeError: Attempt to set a property that is not settable."},
  });
  // Track ids are cut to whole numbers, 102.8 to 102, and a text that is no number is sent as 0.
  // Nothing else in the list writes to the player.
  EXPECT_EQ(fe.calls(), (std::vector<std::string>{"set 31 102", "set 31 0"}));
  EXPECT_EQ(logCount("media.audio.picSrc Get PicSrc Error!"), 1u);
  instance->tracks.count = 12;  // a count beyond the record lists its eight entries
  EXPECT_EQ(run("media.audio.tracks.length"), "8");
}

TEST_F(MediaAv, SubtitleLanguagesSelectTheFirstAndTheOtherMembersAreNeutral) {
  // Without an instance the list is empty, not null, so a script can loop over it unchecked.
  EXPECT_EQ(run("media.subtitle.languages.length"), "0");
  vodtest::FrontEndDouble &fe = frontEnd();
  ASSERT_EQ(run("media.AV.open('rtsp://h/a', 'VOD')"), "0");
  MPlayerInstance *instance = fe.latest();
  instance->subtitles.count = 2;
  // An entry is a raw record whose language text starts at a fixed byte offset, so it is written
  // through a char pointer.
  std::strcpy(reinterpret_cast<char *>(instance->subtitles.entries[0]) + M_PLAYER_SUBTITLE_LANGUAGE_AT, "chi");
  std::strcpy(reinterpret_cast<char *>(instance->subtitles.entries[1]) + M_PLAYER_SUBTITLE_LANGUAGE_AT, "eng");
  fe.clearCalls();
  EXPECT_EQ(run("media.subtitle.languages.join()"), "chi,eng");
  // Reading the list has a side effect: it selects the first subtitle by setting property 41 to
  // index 0. That is why the calls were cleared just before.
  EXPECT_EQ(fe.calls(), std::vector<std::string>{"set 41 0"});
  EXPECT_EQ(logCount("no out lang,auto set inner lang"), 1u);
  // These members answer fixed values whatever they are given: a null, an object or a text of 599
  // characters is accepted with 0. The read-only ones throw when they are assigned to.
  expectAll({
      {"[String(media.subtitle.currentLanguage), JSON.stringify(media.subtitle.offLanguage), media.subtitle.state,"
       " JSON.stringify(media.subtitle.URL), media.subtitle.lyricsMaker].join()",
       "undefined,\"\",0,\"\",undefined"},
      {"[media.subtitle.switchLanguage('eng'), media.subtitle.display(), media.subtitle.stopDisplay(),"
       " media.subtitle.getTotalRow(), media.subtitle.setFontColor('#ff0000'), media.subtitle.setFontSize(),"
       " media.subtitle.setOffset(1, 2), media.subtitle.setPostion('a', {}), media.subtitle.setTimeOffset(null),"
       " media.subtitle.setUrl(new Array(600).join('u'))].join()",
       "0,0,0,0,0,0,0,0,0,0"},
      {"JSON.stringify(media.subtitle.getLine(3))", "\"\""},
      {"media.subtitle.languages = []", "threw: TypeError: Attempt to set a property that is not settable."},
      {"media.subtitle.state = 1", "threw: TypeError: Attempt to set a property that is not settable."},
  });
}

// ---- media.AV over the box's real player front end ----
//
// The front end the box fills the page objects' table with, its manager ticked by a thread of
// its own as "vod-loop" ticks it, and recording sub-players and players in place of those that
// are not in the box yet.

std::mutex g_subLock;
std::vector<std::string> g_sub;  // "<sub-player> <source> [<source type>]"
// Gives a test the instance behind media.AV, which the page does not expose. The recording entries
// below set it on each open they get.
std::atomic<MPlayerInstance *> g_lastOpened{nullptr};
void noteSub(const std::string &line) {
  std::lock_guard<std::mutex> hold(g_subLock);
  g_sub.push_back(line);
}
// Returns a copy, so the caller can compare it without holding the lock.
std::vector<std::string> subCalls() {
  std::lock_guard<std::mutex> hold(g_subLock);
  return g_sub;
}
// Records before it answers 0, so the line is there as soon as the open has returned. The last
// number is the source type.
int recordOpen(const char *kind, MPlayerInstance *p, const char *url, int type) {
  g_lastOpened = p;
  noteSub(std::string(kind) + " " + url + " " + std::to_string(type));
  return 0;
}
// The value-initialised table leaves the other entries null. The lambdas capture nothing, which is
// what lets them convert to plain function pointers.
const MPlayerSubPlayers kSubPlayers = [] {
  MPlayerSubPlayers t{};
  t.vodOpen = [](MPlayerInstance *p, const char *u, int type) { return recordOpen("vod", p, u, type); };
  t.portingOpen = [](MPlayerInstance *p, const char *u, int type) { return recordOpen("porting", p, u, type); };
  t.igmpOpen = [](MPlayerInstance *p, const char *u, int type) { return recordOpen("igmp", p, u, type); };
  return t;
}();
// Just its address is used, as a handle that is not null.
int g_playerHandle = 0;
std::atomic<bool> g_localFails{false};
// The user pointer that the front end passes to this player is the instance itself, which is how
// the test gets hold of it. The attempt is recorded even when g_localFails makes it answer null.
const LocalAvPlayerEntries kLocalPlayer = [] {
  LocalAvPlayerEntries t{};
  t.open = [](const char *source, void *user, uintptr_t) -> void * {
    g_lastOpened = static_cast<MPlayerInstance *>(user);
    noteSub(std::string("local ") + source);
    return g_localFails ? nullptr : &g_playerHandle;
  };
  return t;
}();
const M3uPlayerEntries kHlsPlayer = [] {
  M3uPlayerEntries t{};
  t.open = [](const char *url, void *user, LocalAvNotify) -> void * {
    g_lastOpened = static_cast<MPlayerInstance *>(user);
    noteSub(std::string("m3u ") + url);
    return &g_playerHandle;
  };
  return t;
}();

// The page objects' table as the box fills it.
int changeVod(const char *mode, void *parameter) { return m_player_change_vod(mode, static_cast<const char *>(parameter)); }
// The entries go by position. changeVod stands in for m_player_change_vod because the table passes
// its parameter as void *, and calling a function through a pointer of another type is undefined.
const VodFrontEnd kBoxFrontEnd = {m_player_open, m_player_close, m_player_play, m_player_play_vod, m_player_pause,
                                  m_player_stop, m_player_forward, m_player_backward, m_player_seek, changeVod,
                                  m_player_get_property, m_player_set_property, m_player_mark, nullptr,
                                  m_player_get_local_av_players};

// Uses the base fixture's page and tables but does not call frontEnd(), so no double is made and
// the base TearDown has none to destroy.
class MediaAvOnTheFrontEnd : public MediaAv {
 protected:
  void SetUp() override {
    MediaAv::SetUp();
    {
      std::lock_guard<std::mutex> hold(g_subLock);
      g_sub.clear();
    }
    g_localFails = false;
    // The sub-players and the manager are in place before the front end is offered to the page,
    // and the ticking starts last, so the loop does not meet a half-built player.
    m_player_set_sub_players(&kSubPlayers);
    localav_player_set_entries(&kLocalPlayer);
    hls_player_set_entries(&kHlsPlayer);
    mgr_ = m_player_mgr_new();
    ASSERT_NE(mgr_, nullptr);
    VodFrontEnd_set(&kBoxFrontEnd);
    // Set before the thread starts; otherwise its loop could see false and end at once.
    ticking_ = true;
    loop_ = std::thread([this] {
      while (ticking_) {
        m_player_mgr_proc(mgr_, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  void TearDown() override {
    // Closed while the real front end is still installed and ticking. The close in the base
    // TearDown then finds no instance left.
    run("media.AV.close()");
    ticking_ = false;
    // The thread uses mgr_, so it has to end before the manager is deleted.
    loop_.join();
    VodFrontEnd_set(nullptr);
    m_player_mgr_delete(mgr_);
    m_player_set_sub_players(nullptr);
    localav_player_set_entries(nullptr);
    hls_player_set_entries(nullptr);
    MediaAv::TearDown();
  }
  // Waits until the page events posted include (p1, p2); false after a generous limit.
  static bool heard(uintptr_t p1, uintptr_t p2) {
    // Events arrive from the loop thread at some later tick, so this polls. It returns on the
    // first match, and only a missing event costs the full 30 seconds.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The sleep sits in the loop's step, after the inner block has released g_postLock; sleeping
    // with the lock held would keep out the very post being waited for.
    for (;; std::this_thread::sleep_for(std::chrono::milliseconds(2))) {
      {
        std::lock_guard<std::mutex> hold(g_postLock);
        for (const Posted &p : g_posted)
          if (p.code == 0x8006 && p.p1 == p1 && p.p2 == p2) return true;
      }
      if (std::chrono::steady_clock::now() > end) return false;
    }
  }
  // Counts what has arrived by now and does not wait, so heard() has to come first for an event
  // that is still on its way.
  static size_t postedCount(uintptr_t p1) {
    std::lock_guard<std::mutex> hold(g_postLock);
    size_t n = 0;
    for (const Posted &p : g_posted) n += p.code == 0x8006 && p.p1 == p1;
    return n;
  }

  MPlayerManager *mgr_ = nullptr;
  std::atomic<bool> ticking_{false};
  std::thread loop_;
};

TEST_F(MediaAvOnTheFrontEnd, EachPlayTypeReachesItsSubPlayer) {
  struct Case {
    std::string config, call, reached;
  };
  const std::vector<Case> cases = {
      {"", "'rtsp://10.0.0.1/movie', 'VOD'", "vod rtsp://10.0.0.1/movie 1"},
      {"", "'rtsp://h/tstv', 'TSTV'", "vod rtsp://h/tstv 2"},
      {"", "'igmp://239.1.1.1:1234', 'livetv'", "igmp igmp://239.1.1.1:1234 3"},
      {"", "'IPSP://239.1.1.1:1234', 'LiveTV'", "local LiveP2P://IPSP://239.1.1.1:1234"},
      {"", "'/media/a.ts', 'LocalFile'", "local /media/a.ts"},
      {"", "'/pvr/rec1.ts', 'PVR'", "local PVR://file:///pvr/rec1.ts"},
      {"", "'http://h/live/index.m3u8', 'HTTP'", "m3u http://h/live/index.m3u8"},
      {"use-third-avplayer = yes\n", "'rtsp://h/a', 'VOD'", "porting rtsp://h/a 12"},
      {"", "'ipsp://10.0.0.1/movie', 'vod'", ""},  // source type 9: refused, no sub-player
  };
  for (const Case &c : cases) {
    configure(c.config);
    {
      std::lock_guard<std::mutex> hold(g_subLock);
      g_sub.clear();
    }
    // The refused source answers 0 as well, so the script cannot tell from the result; the page
    // learns of it through event 5203.
    EXPECT_EQ(run("media.AV.open(" + c.call + ")"), "0") << c.call;
    // Compared without waiting: the sub-player is reached inside the open call and not at a later
    // tick.
    EXPECT_EQ(subCalls(), c.reached.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.reached})
        << c.call;
  }
  EXPECT_TRUE(heard(5203, 0)) << "the refused source";
}

TEST_F(MediaAvOnTheFrontEnd, AnEventFromASubPlayersThreadReachesThePage) {
  ASSERT_EQ(run("media.AV.open('rtsp://h/a', 'VOD')"), "0");
  MPlayerInstance *p = g_lastOpened.load();
  ASSERT_NE(p, nullptr);
  // Joining makes sure that both events have been handed over, not that they were delivered; that
  // happens on the ticking thread, so heard() has to wait for them.
  std::thread([p] {
    m_player_send_to_page(p, M_PLAYER_EVENT_KIND, UVO_VOD_PLAY_SUCCESS, 0);
    m_player_send_to_page(p, M_PLAYER_EVENT_KIND, UVO_VOD_START_BUFF, 40);
  }).join();
  EXPECT_TRUE(heard(5205, 0));
  EXPECT_TRUE(heard(5222, 40));
  // Taken only now because heard() locks the same mutex, which a thread must not lock twice.
  std::lock_guard<std::mutex> hold(g_postLock);
  EXPECT_NE(g_posted.back().thread, std::this_thread::get_id()) << "delivered on the front end's loop";
}

TEST_F(MediaAvOnTheFrontEnd, AFailingSubPlayerOpenAnswersZeroAndThePageHears5203) {
  g_localFails = true;
  EXPECT_EQ(run("media.AV.open('http://h/a.ts', 'HTTP')"), "0");
  EXPECT_TRUE(heard(5203, 0));
  // The failure is told once: media.AV does not add an event of its own to the one from the front
  // end.
  EXPECT_EQ(postedCount(5203), 1u);
}

TEST_F(MediaAvOnTheFrontEnd, AnOpenWithoutAFreeInstanceAnswersUndefined) {
  std::vector<MPlayerInstance *> taken;
  // Takes every instance straight from the front end, past media.AV, so the page holds none and
  // has none to give back when it opens.
  for (int i = 0; i < M_PLAYER_INSTANCES; ++i) taken.push_back(m_player_open("rtsp://h/x", 0, 1, nullptr, nullptr));
  // The last one being there proves that the pool was empty at the start; an instance left over
  // from before would have made it null.
  ASSERT_NE(taken.back(), nullptr);
  EXPECT_EQ(run("String(media.AV.open('rtsp://h/a', 'VOD'))"), "undefined");
  EXPECT_TRUE(heard(5203, 0)) << "media.AV tells the page itself";
  for (MPlayerInstance *p : taken) m_player_close(p);
  // Works on the same page once the instances are returned, so the failed open left nothing behind
  // that blocks a later one.
  EXPECT_EQ(run("media.AV.open('rtsp://h/a', 'VOD')"), "0");
}

}  // namespace
