// The exported media AV interface as a module loaded at run time calls it: the test loads a
// module whose brellian_media_av_* references resolve against this executable, over the
// recording player front end, recording "control", "avmgr" and "volume" tables.
#include "media_av.h"
#include "page_script.h"
#include "sdk_module.h"
#include "vod_frontend_double.h"
#include "fixtures/media_av_module.h"

#include "../../../sdk/libsdk/tests/libsdk_test_env.h"
#include "avmgr.h"
#include "control_interface.h"
#include "volume.h"

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <vector>

namespace {



// ---- "control" ----
std::mutex g_postLock;
// Written from the thread the front end double notifies on, so readers take g_postLock too. The
// numbers are decimal: a post of code 0x8006 with event 5222 and parameter 10 reads "32774 5222
// 10".
std::vector<std::string> g_posted;
int recordPost(int code, uintptr_t p1, uintptr_t p2) {
  std::lock_guard<std::mutex> hold(g_postLock);
  g_posted.push_back(std::to_string(code) + " " + std::to_string(p1) + " " + std::to_string(p2));
  return 0;
}
// SetUp zeroes this and fills in the post entry alone, so a call through another entry would go to
// null.
ControlInterface g_control{};

// ---- "avmgr" ----
std::vector<std::string> g_av;
// SetUp leaves this value as it is, so a test has to set a mode through code 43 before it reads
// one back through code 56.
int g_audioMode = 0;
// 0 stands for a box without a main window: avSample then answers 0 and the exported calls that
// need the window answer -1.
int g_mainSample = 7;
// A made-up pointer that is handed around but not dereferenced here.
AVManager *avHandle() { return reinterpret_cast<AVManager *>(0x5a5a); }
int avSample(AVManager *, int type) { return type == 5 ? g_mainSample : 0; }
// For code 56 the argument is the address the mode is written to, so the recorded line leaves it
// out: an address would differ from run to run. For the other codes the argument is a plain value
// and is recorded.
int avIoctl(int sample, int code, uintptr_t argument) {
  if (code == 56) {
    *reinterpret_cast<int32_t *>(argument) = g_audioMode;
    g_av.push_back("ioctl " + std::to_string(sample) + " 56");
    return 0;
  }
  if (code == 43) g_audioMode = static_cast<int>(argument);
  g_av.push_back("ioctl " + std::to_string(sample) + " " + std::to_string(code) + " " + std::to_string(argument));
  return 0;
}
// For code 4 the argument points to four int32_t, recorded in their order, as in "window 7 4 10 20
// 640 360". Other codes carry a plain number, as in "window 7 3 0".
int avWindowCtl(int sample, int code, uintptr_t argument) {
  std::string line = "window " + std::to_string(sample) + " " + std::to_string(code);
  if (code == 4) {
    const auto *rect = reinterpret_cast<const int32_t *>(argument);
    // The numbers are copied out during the call, since the rectangle may live on the caller's
    // stack.
    for (int i = 0; i < 4; ++i) line += " " + std::to_string(rect[i]);
  } else {
    line += " " + std::to_string(argument);
  }
  g_av.push_back(line);
  return 0;
}
// The entries go by position: slot 0 gives the handle, 1 the sample, 6 the ioctl and 7 the window
// command. A call through one of the null slots would crash the test.
const AvmgrInterface kAv = {avHandle, avSample, nullptr, nullptr, nullptr, nullptr, avIoctl, avWindowCtl, nullptr, nullptr, nullptr};

// ---- "volume": a level and a mute word that toggles ----
std::vector<std::string> g_volume;
int g_level = 30, g_mute = 0;
// Words are matched exactly. "MUTE" flips the state, so sending it twice unmutes, while "RESUME"
// clears it whatever it was. A caller that wants a given state has to read the present one first.
int volumeControl(const char *word) {
  g_volume.push_back(std::string("control ") + word);
  const std::string w = word;
  if (w == "MUTE") g_mute = !g_mute;
  if (w == "RESUME") g_mute = 0;
  if (w == "+") g_level += 5;
  if (w == "-") g_level -= 5;
  return 0;
}
// One level serves every type. The type is recorded so that a test can check which one was asked
// for.
int volumeSet(int type, int value) {
  g_volume.push_back("set " + std::to_string(type) + " " + std::to_string(value));
  g_level = value;
  return 0;
}
// Reads are recorded as well, so a test also fixes how often the level is fetched.
int volumeGet(int type) {
  g_volume.push_back("get " + std::to_string(type));
  return g_level;
}
// Not recorded, which leaves just the words sent in g_volume when muting is tested.
int volumeMute() { return g_mute; }
const VolumeInterface kVolume = {volumeControl, volumeSet, volumeGet, volumeMute};

class MediaAvExport : public libsdktest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    loadConfig("debug-commonjsi-level = 7\n");
    // RTLD_NOW resolves every function reference during the load, so a missing brellian_media_av_*
    // symbol fails here with a readable dlerror text and not in the middle of a test.
    module_ = dlopen(COMMONJSI_MEDIA_AV_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
    // dlsym gives an untyped address, so the signatures written in these casts have to match the
    // module's own; nothing checks them.
    auto table = reinterpret_cast<const MediaAvModuleTable *(*)()>(dlsym(module_, "media_av_module_table"));
    start_ = reinterpret_cast<MediaAvHandle *(*)(const char *, ModuleStatus *)>(dlsym(module_, "media_av_module_start"));
    ASSERT_NE(table, nullptr);
    ASSERT_NE(start_, nullptr);
    av_ = table();
    sdk_modBridge_initialize();
    g_control = ControlInterface{};
    g_control.ControlEvent_post = recordPost;
    SdkModule control{};
    control.table = &g_control;
    sdk_registerModule("control", &control);
    SdkModule av{};
    // The table field takes a pointer to non-const, but kAv itself is const, so nothing may write
    // through it.
    av.table = const_cast<AvmgrInterface *>(&kAv);
    sdk_registerModule("avmgr", &av);
    SdkModule volume{};
    volume.table = const_cast<VolumeInterface *>(&kVolume);
    sdk_registerModule("volume", &volume);
    fe_.install();
    // The recordings and the volume state are globals shared by the tests in this file, so each
    // test starts them afresh.
    g_posted.clear();
    g_av.clear();
    g_volume.clear();
    g_level = 30;
    g_mute = 0;
    g_mainSample = 7;
  }
  void TearDown() override {
    // The handle slots belong to the executable and outlive both the module and the fixture, so a
    // slot left taken would be missing in the next test. They are released while the front end is
    // still installed, because releasing closes the handle's instance through it.
    for (int id = 1; id <= MEDIA_AV_HANDLES; ++id) av_->release_instance(id);
    VodFrontEnd_set(nullptr);
    sdk_modBridge_finalize();
    // av_ and start_ point into the module, so nothing may call through them after this.
    if (module_) dlclose(module_);
    TempDirTest::TearDown();
  }
  static size_t logCount(const std::string &text) { return loggedLines(text); }

  void *module_ = nullptr;
  const MediaAvModuleTable *av_ = nullptr;
  MediaAvHandle *(*start_)(const char *, ModuleStatus *) = nullptr;
  vodtest::FrontEndDouble fe_;
};

TEST_F(MediaAvExport, TheModulesReferencesAreTheExecutablesFunctions) {
  // Equal addresses show that the module is bound to the executable's functions and not to a copy
  // of its own. This needs the executable to export them to the dynamic linker.
  EXPECT_EQ(reinterpret_cast<void *>(av_->init), reinterpret_cast<void *>(&brellian_media_av_init));
  EXPECT_EQ(reinterpret_cast<void *>(av_->clear_iframe), reinterpret_cast<void *>(&brellian_media_av_clear_iframe));
  // The handle keeps its field order; the pointer fields widen to the pointer size.
  EXPECT_EQ(offsetof(MediaAvHandle, name), 2u);
  EXPECT_EQ(offsetof(MediaAvHandle, name2), 66u);
  // A 64-byte name that starts at 66 ends at 130. Rounded up to the pointer's alignment, that is
  // 132 with 4-byte pointers and 136 with 8-byte ones.
  EXPECT_EQ(offsetof(MediaAvHandle, instance), sizeof(void *) == 4 ? 132u : 136u);
  EXPECT_EQ(offsetof(MediaAvHandle, status), offsetof(MediaAvHandle, instance) + sizeof(void *));
}

TEST_F(MediaAvExport, HandlesAreEightSlotsReusedByNameUnlessNewIsAsked) {
  std::vector<MediaAvHandle *> handles;
  for (int i = 0; i < MEDIA_AV_HANDLES; ++i) {
    MediaAvHandle *h = av_->init(("player" + std::to_string(i)).c_str(), "main", 1);
    ASSERT_NE(h, nullptr) << i;
    // Ids count from 1 while the slots count from 0: the first handle has id 1 and the last has id
    // 8.
    EXPECT_EQ(av_->get_instanceid(h), i + 1);
    EXPECT_EQ(av_->get_instance(i + 1), h);
    handles.push_back(h);
  }
  EXPECT_EQ(av_->init("player9", "main", 1), nullptr);
  // Eight good calls and the refused ninth each log one line, and just the refused one says
  // "failed".
  EXPECT_EQ(logCount("brellian_media_av_init"), 9u);
  EXPECT_EQ(logCount("failed"), 1u);
  // The same names with newFlag 0 (its low byte) hand back the taken slot.
  EXPECT_EQ(av_->init("player3", "main", 0), handles[3]);
  EXPECT_EQ(av_->init("player3", "main", 0x100), handles[3]);
  // Both names have to match. Here the second one differs and no slot is free, so the answer is
  // null.
  EXPECT_EQ(av_->init("player3", "other", 0), nullptr);
  EXPECT_EQ(av_->init(nullptr, "main", 0), nullptr);
  // Ids outside 1..8 and null handles.
  EXPECT_EQ(av_->get_instance(0), nullptr);
  EXPECT_EQ(av_->get_instance(9), nullptr);
  EXPECT_EQ(av_->get_instanceid(nullptr), -1);
  av_->release_instance(0);
  av_->release_instance(9);
  // A freed slot goes to the next init, with a name cut at 64 bytes.
  av_->release_instance(6);
  // Id 6 is the sixth slot, handles[5]. A released handle can still be read because its slot is
  // not freed memory.
  EXPECT_EQ(handles[5]->inUse, 0);
  const std::string longName(80, 'n');
  MediaAvHandle *again = av_->init(longName.c_str(), "main", 1);
  EXPECT_EQ(again, handles[5]);
  // The 64 bytes are filled completely and leave no room for a terminator, so the string is built
  // with an explicit length.
  EXPECT_EQ(std::string(again->name, MEDIA_AV_NAME_SIZE), longName.substr(0, MEDIA_AV_NAME_SIZE));
  // The lookup cuts the name in the same way, so the full 80 characters find the slot again.
  EXPECT_EQ(av_->init(longName.c_str(), "main", 0), again);
  EXPECT_EQ(av_->finalize(again), again);
  EXPECT_EQ(again->inUse, 0);
  EXPECT_EQ(again->index, 0);
}

TEST_F(MediaAvExport, OpenPlaysAndWindsThroughTheFrontEnd) {
  MediaAvHandle *h = av_->init("a", "b", 1);
  struct Case {
    const char *type, *url;
    std::string opened;
  };
  // The word and the URL scheme are both matched without regard to case. The numbers are not those
  // of the page's media.AV for every word: there "M3U8" opens as 15 and "LiveTV" with an ipsp URL
  // as 11, while here they give 1 and 3.
  const std::vector<Case> cases = {
      {"VOD", "ipsp://h/a", "open ipsp://h/a 0 9"},  {"vod", "IPSP://h/a", "open IPSP://h/a 0 9"},
      {"VOD", "rtsp://h/a", "open rtsp://h/a 0 1"},  {"localfile", "/m/a.ts", "open /m/a.ts 0 10"},
      {"M3U8", "http://h/a.m3u8", "open http://h/a.m3u8 0 1"}, {"", "rtsp://h/a", "open rtsp://h/a 0 1"},
      {"TSTV", "rtsp://h/t", "open rtsp://h/t 0 2"}, {"LiveTV", "ipsp://h/l", "open ipsp://h/l 0 3"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(av_->open(h, c.type, c.url), 0) << c.type;
    EXPECT_EQ(fe_.last(), c.opened) << c.type;
  }
  EXPECT_EQ(fe_.openCount(), 1u);  // each open closed the one before
  EXPECT_EQ(av_->open(nullptr, "VOD", "x"), -1);
  EXPECT_EQ(av_->open(h, nullptr, "x"), -1);
  EXPECT_EQ(av_->open(h, "VOD", nullptr), -1);

  // "*" winds from the current speed: 2, 4, 8, 16, 32, then 2; backward -2 ... -32, then -2.
  fe_.clearCalls();
  std::vector<std::string> played;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(av_->forward(h, "*"), 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(av_->backward(h, i % 2 ? "" : "*"), 0);
  EXPECT_EQ(av_->forward(h, "*"), 0);  // from a negative speed
  EXPECT_EQ(av_->forward(h, "4"), 0);
  // The number's sign is forced to negative, not flipped: "4" plays at -4 and "-3" stays -3.
  EXPECT_EQ(av_->backward(h, "4"), 0);
  EXPECT_EQ(av_->backward(h, "-3"), 0);
  EXPECT_EQ(av_->backward(h, "*"), 0);  // from -3: doubles
  EXPECT_EQ(fe_.calls(), (std::vector<std::string>{"play 2", "play 4", "play 8", "play 16", "play 32", "play 2",
                                                   "play -2", "play -4", "play -8", "play -16", "play -32", "play -2",
                                                   "play 2", "play 4", "play -4", "play -3", "play -6"}));
  // Doubling a speed of 0 gives 0, so "*" asks for play 0 here and does not start at 2.
  fe_.latest()->speed = 0;
  fe_.clearCalls();
  av_->forward(h, "*");
  EXPECT_EQ(fe_.calls(), std::vector<std::string>{"play 0"});

  // Seek texts.
  struct Seek {
    const char *text;
    std::string sent;
  };
  // Text with colons is turned into seconds: 1:02:03 is 3600 + 120 + 3 = 3723 and 2:30 is 150. The
  // overlong first field comes out as 0, not as 60. Text without a colon is passed on as it
  // stands, cut at 32 characters.
  const std::vector<Seek> seeks = {
      {"1:02:03", "seek '3723' 1"}, {"2:30", "seek '150' 1"},  {"45", "seek '45' 1"}, {"", "seek '' 1"},
      {"npt=30-", "seek 'npt=30-' 1"}, {"00000000000001:00", "seek '0' 1"},
      {"0123456789012345678901234567890123456789", "seek '01234567890123456789012345678901' 1"},
  };
  for (const Seek &s : seeks) {
    EXPECT_EQ(av_->seek(h, s.text, 1), 0) << s.text;
    EXPECT_EQ(fe_.last(), s.sent) << s.text;
  }
  EXPECT_EQ(av_->seek(h, nullptr, 1), -1);
  EXPECT_EQ(av_->seek(nullptr, "1", 1), -1);

  fe_.clearCalls();
  EXPECT_EQ(av_->play(h), 0);
  EXPECT_EQ(av_->pause(h), 0);
  EXPECT_EQ(av_->mark(h), 0);
  // Stop answers 0 although it makes no front end call, as the four recorded calls show; its one
  // trace is the "failed" line in the log.
  EXPECT_EQ(av_->stop(h), 0);
  EXPECT_EQ(av_->changevod(), 0);
  EXPECT_EQ(fe_.calls(), (std::vector<std::string>{"play 1", "pause", "mark", "change_vod ip"}));
  EXPECT_EQ(logCount("[JSPLUGIN][COMMONJSI][SRC][MEDIAAV]brellian_media_av_stop failed"), 1u);

  // Properties by kind.
  MPlayerInstance *instance = fe_.latest();
  instance->numbers[M_PLAYER_PROP_DURATION] = 600;
  instance->texts[M_PLAYER_PROP_STATUS] = "play";
  int32_t duration = 0;
  const char *status = nullptr;
  // The kind decides what is written through the pointer: an int32_t for 2, a const char pointer
  // for 4. The caller's variable has to have the matching type.
  EXPECT_EQ(av_->get_property(h, 2, &duration), 0);
  EXPECT_EQ(av_->get_property(h, 4, &status), 0);
  EXPECT_EQ(duration, 600);
  EXPECT_STREQ(status, "play");
  EXPECT_EQ(av_->get_property(h, 10, &duration), -1);
  EXPECT_EQ(av_->get_property(h, 14, &duration), -1);
  fe_.clearCalls();
  // The kinds are translated to the player's own property numbers, 14 to 47 and 10 to 43. Both can
  // be set although reading them was refused above.
  EXPECT_EQ(av_->set_property(h, 14, 1), 0);
  EXPECT_EQ(av_->set_property(h, 10, 5), 0);
  EXPECT_EQ(av_->set_property(h, 13, 5), -1);
  EXPECT_EQ(fe_.calls(), (std::vector<std::string>{"set 47 1", "set 43 5"}));

  // Without an instance.
  EXPECT_EQ(av_->close(h), 0);
  EXPECT_EQ(fe_.openCount(), 0u);
  duration = 77;
  // Without an instance the answer is still 0 but the output is left alone, so a caller has to
  // initialise its variable.
  EXPECT_EQ(av_->get_property(h, 2, &duration), 0);
  EXPECT_EQ(duration, 77);
  EXPECT_EQ(av_->set_property(h, 14, 1), 0);
  EXPECT_EQ(av_->play(h), -1);
  EXPECT_EQ(av_->pause(nullptr), -1);
  EXPECT_EQ(av_->forward(h, "*"), -1);
  EXPECT_EQ(av_->backward(nullptr, "2"), -1);
  EXPECT_GE(logCount("brellian_media_av_play failed"), 1u);

  // A front end that gives no instance.
  fe_.install(true);
  EXPECT_EQ(av_->open(h, "VOD", "rtsp://h/a"), -1);
}

TEST_F(MediaAvExport, NotificationsMarkTheStatusRecordAndNeverAfterFinalize) {
  ModuleStatus status{};
  MediaAvHandle *h = start_("/media/clip.ts", &status);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(fe_.last(), "open /media/clip.ts 0 10");
  fe_.notify(fe_.latest(), UVO_VOD_START_BUFF, 10);
  // The status is written on the double's thread, so it may be read only after the queue has
  // drained.
  ASSERT_TRUE(fe_.drained());
  EXPECT_EQ(status.playing, 0);
  fe_.notify(fe_.latest(), UVO_VOD_PLAY_SUCCESS, 0);
  ASSERT_TRUE(fe_.drained());
  EXPECT_EQ(status.playing, 1);
  // The field beside it stays 0, so the write touched playing alone.
  EXPECT_EQ(status.tail, 0);
  {
    std::lock_guard<std::mutex> hold(g_postLock);
    EXPECT_EQ(g_posted, (std::vector<std::string>{"32774 5222 10", "32774 5205 0"}));
  }
  EXPECT_EQ(brellian_media_av_notify(nullptr, 0, UVO_VOD_PLAY_SUCCESS, 0), -1);
  av_->finalize(h);
  EXPECT_EQ(fe_.openCount(), 0u);

  // Finalize closes the instance and forgets the record: a late callback writes nothing.
  auto *owned = new ModuleStatus{};
  // The record is on the heap so that it can be destroyed before the late callback; a write to it
  // would then be a use after free that a memory checker reports.
  h = start_("/media/clip2.ts", owned);
  ASSERT_NE(h, nullptr);
  // Kept here because finalize clears the handle's own pointer and the late notification still has
  // to name the instance.
  MPlayerInstance *instance = fe_.latest();
  EXPECT_EQ(av_->finalize(h), h);
  EXPECT_EQ(fe_.openCount(), 0u);
  EXPECT_EQ(h->instance, nullptr);
  EXPECT_EQ(h->status, nullptr);
  delete owned;  // the caller's record is gone
  fe_.notify(instance, UVO_VOD_PLAY_SUCCESS, 0, true);
  ASSERT_TRUE(fe_.drained());

  // release_instance does the same by id.
  ModuleStatus kept{};
  h = start_("/media/clip3.ts", &kept);
  ASSERT_NE(h, nullptr);
  instance = fe_.latest();
  av_->release_instance(av_->get_instanceid(h));
  EXPECT_EQ(fe_.openCount(), 0u);
  fe_.notify(instance, UVO_VOD_PLAY_SUCCESS, 0, true);
  ASSERT_TRUE(fe_.drained());
  // This record is still alive, so the missing write can be checked directly.
  EXPECT_EQ(kept.playing, 0);
}

TEST_F(MediaAvExport, VolumeAndTheMainWindowForTheWholeBox) {
  MediaAvHandle *h = av_->init("a", "b", 1);
  int level = -1;
  EXPECT_EQ(av_->setvolume(h, 55), 0);
  EXPECT_EQ(av_->getvolume(h, &level), 0);
  EXPECT_EQ(level, 55);
  EXPECT_EQ(av_->get_volume(h), 55);
  EXPECT_EQ(av_->volume_up(h), 0);
  EXPECT_EQ(av_->volume_down(h), 0);
  // Setting the volume first reads the old level, hence the "get 0" before "set 0 55"; the two
  // read calls then add one "get 0" each.
  EXPECT_EQ(g_volume, (std::vector<std::string>{"get 0", "set 0 55", "get 0", "get 0", "control +", "control -"}));
  // Mute: 1 mutes an unmuted box, 1 again leaves it muted, 0 unmutes.
  g_volume.clear();
  EXPECT_EQ(av_->setmute(h, 1), 0);
  EXPECT_EQ(av_->get_mute(h), 1);
  EXPECT_EQ(av_->setmute(h, 1), 0);
  EXPECT_EQ(av_->get_mute(h), 1);
  EXPECT_EQ(av_->setmute(h, 0), 0);
  EXPECT_EQ(av_->get_mute(h), 0);
  // Three calls send two words. The second request to mute finds the box muted and sends nothing,
  // since another "MUTE" would have unmuted it.
  EXPECT_EQ(g_volume, (std::vector<std::string>{"control MUTE", "control RESUME"}));
  EXPECT_EQ(logCount("[JSPLUGIN][MEDIA][AVFX] Call brellian_media_av_setmute, mute=1  last=1 !"), 1u);

  EXPECT_EQ(av_->setposition(h, 10, 20, 640, 360), 0);
  for (int aspect : {1, 2, 3, 4, 0}) EXPECT_EQ(av_->setaspect(h, aspect), 0);
  EXPECT_EQ(av_->set_audiomode(h, 2), 0);
  EXPECT_EQ(av_->get_audiomode(h), 2);
  EXPECT_EQ(av_->clear_iframe(h, 0), 0);
  // The five aspect values give just three window commands with code 3, so two of them send
  // nothing and still answer 0.
  EXPECT_EQ(g_av, (std::vector<std::string>{"window 7 4 10 20 640 360", "window 7 3 0", "window 7 3 3", "window 7 3 2",
                                            "ioctl 7 43 2", "ioctl 7 56", "ioctl 7 5 0"}));

  // Null handles, no main window, no volume module.
  EXPECT_EQ(av_->setvolume(nullptr, 1), -1);
  EXPECT_EQ(av_->getvolume(h, nullptr), -1);
  EXPECT_EQ(av_->get_mute(nullptr), -1);
  EXPECT_EQ(av_->setaspect(nullptr, 1), -1);
  g_mainSample = 0;
  g_av.clear();
  EXPECT_EQ(av_->setposition(h, 0, 0, 0, 0), -1);
  EXPECT_EQ(av_->get_audiomode(h), -1);
  EXPECT_EQ(av_->clear_iframe(h, 0), -1);
  EXPECT_TRUE(g_av.empty());
  // The same handle worked a moment ago, so the volume calls must not go on using a table they
  // found earlier.
  sdk_unregisterModule("volume");
  EXPECT_EQ(av_->get_volume(h), -1);
  EXPECT_EQ(av_->volume_up(h), -1);
  EXPECT_EQ(av_->setmute(h, 0), -1);
}

}  // namespace
