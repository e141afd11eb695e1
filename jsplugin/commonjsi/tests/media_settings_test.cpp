// "media.video", "media.threeDimensions", "media.sound", "media.picture" and "Media" in a
// box-side page, over recording "avmgr", "volume", "control" and "dvbcore" tables, a recording
// SI tune and user database, the porting graphics control, and the real settings store.
#include "page_script.h"

#include "avmgr.h"
#include "configure.h"
#include "control_interface.h"
#include "dvbc_neighbours.h"
#include "dvbc_shell.h"
#include "dvbc_user_records.h"
#include "loop_runner.h"
#include "media_settings.h"
#include "sdk_module.h"
#include "storage_manager.h"
#include "tavrix_porting.h"
#include "volume.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// One list shared by both fixtures, so a test has to empty it before comparing. callsOf does that,
// and tests that use run directly either clear it themselves or rely on the clear at the end of
// SetUp.
std::vector<std::string> g_calls;  // every call of the doubles, in order
void note(const std::string &call) { g_calls.push_back(call); }

// ---- "avmgr": the main window's sample, and what its three controls get ----
constexpr int kSample = 3;
// What the two reading calls answer: g_status for sample ioctl 137, g_format3d for display code
// 25. Tests set them before reading the matching property.
int32_t g_status = 0, g_format3d = 0;
// A marker address that is compared and not dereferenced. avSample checks it, so code that passes
// another manager gets sample 0 instead of 3.
AVManager *avHandle() { return reinterpret_cast<AVManager *>(0x4a4a); }
// Gives out sample 3 only for this manager and type 5. The 3 after "ioctl", "window" or "display"
// in the expected calls therefore also shows that the right window was asked for.
int avSample(AVManager *manager, int type) { return manager == avHandle() && type == 5 ? kSample : 0; }
// Reads four consecutive int32 values at the address in the argument, so it may only be used for
// codes whose argument is a pointer to a rectangle. Giving it a plain value would dereference that
// value.
std::string rectOf(uintptr_t argument) {
  const auto *r = reinterpret_cast<const int32_t *>(argument);
  return "{" + std::to_string(r[0]) + "," + std::to_string(r[1]) + "," + std::to_string(r[2]) + "," +
         std::to_string(r[3]) + "}";
}
// Code 137 is a query: it fills the caller's integer and is not noted, so reading the status
// leaves g_calls empty. The other codes are noted as commands.
int avIoctl(int sample, int code, uintptr_t argument) {
  if (code == 137) {
    *reinterpret_cast<int32_t *>(argument) = g_status;
    return 0;
  }
  // The cast alone reads nothing. The pair is dereferenced only in the branch for code 49; with
  // other codes the argument is a plain number, printed as signed so that a balance of -50 shows
  // as "-50".
  const auto *pair = reinterpret_cast<const int32_t *>(argument);
  note("ioctl " + std::to_string(sample) + " " + std::to_string(code) + " " +
       (code == 49 ? "{" + std::to_string(pair[0]) + "," + std::to_string(pair[1]) + "}"
                   : std::to_string(static_cast<intptr_t>(argument))));
  return 0;
}
// Code 4 carries a pointer to a rectangle, printed as "{x,y,w,h}"; other codes carry the value
// itself. An aspect write therefore reads "window 3 3 2" and a position "window 3 4
// {100,100,640,360}".
int avWindowCtl(int sample, int code, uintptr_t argument) {
  note("window " + std::to_string(sample) + " " + std::to_string(code) + " " +
       (code == 4 ? rectOf(argument) : std::to_string(argument)));
  return 0;
}
// Code 25 is a query answered from g_format3d and left out of the record. The rest are noted and
// answer 0.
int avDisplayCtl(uintptr_t sample, int code, uintptr_t argument) {
  if (code == 25) {
    *reinterpret_cast<int32_t *>(argument) = g_format3d;
    return 0;
  }
  // These three codes pass a C string instead of a number. The quotes added below make an empty
  // word visible, as in "display 3 13 ''".
  const bool word = code == 12 || code == 13 || code == 14;
  note("display " + std::to_string(sample) + " " + std::to_string(code) + " " +
       (word ? "'" + std::string(reinterpret_cast<const char *>(argument)) + "'"
             : std::to_string(static_cast<intptr_t>(argument))));
  return 0;
}
// Filled by position, so the order must follow the fields of AvmgrInterface. The null entries are
// calls for which these tests supply no double.
const AvmgrInterface kAv = {avHandle, avSample, nullptr, nullptr, nullptr, nullptr,
                            avIoctl,  avWindowCtl, avDisplayCtl, nullptr, nullptr};

// ---- "volume": a level and a mute flag ----
int g_volume = 40, g_mute = 0;
// The comparison is exact: "mute" toggles the flag and "resume" clears it, while "MUTE" and
// "RESUME", which Media.volumeControl sends, are only recorded. "+" and "-" are recorded too and
// leave g_volume as it was.
int volControl(const char *word) {
  note(std::string("volume_control ") + word);
  if (std::strcmp(word, "mute") == 0) g_mute = !g_mute;
  if (std::strcmp(word, "resume") == 0) g_mute = 0;
  return 0;
}
// Keeps the level so that a later volGet reports it. The type is recorded but does not select a
// separate level; volGet ignores its type as well.
int volSet(int type, int value) {
  note("volume_set_vol " + std::to_string(type) + " " + std::to_string(value));
  g_volume = value;
  return 0;
}
int volGet(int) { return g_volume; }
int volMute() { return g_mute; }
VolumeInterface g_volumeTable = {volControl, volSet, volGet, volMute};

// ---- "control": the page layer's opacity ----
int recordOpacity(int value) {
  note("opacity " + std::to_string(value));
  return 1;
}
// Reset and given its single entry in SetUp, so each test starts with the other entries empty.
ControlInterface g_control{};

// ---- "dvbcore": the SI manager (slots 0 and 2) and the play manager (slots 18 and 20) ----
void *siHandle() { return reinterpret_cast<void *>(0x51); }
// Prints the handle in decimal, so the marker 0x51 from siHandle appears as 81 in "si 81 549 1"
// and in the "tune 81 ..." lines.
int siSetProperty(void *si, int property, uintptr_t value) {
  note("si " + std::to_string(reinterpret_cast<uintptr_t>(si)) + " " + std::to_string(property) + " " +
       std::to_string(value));
  return 0;
}
// Takes the first argument as the address of at least eight 32-bit words and prints them in memory
// order. It answers 2, yet Media.av is expected to give "0", which shows that this result does not
// reach the script.
uintptr_t playSelect(uintptr_t request, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  const auto *f = reinterpret_cast<const uint32_t *>(request);
  std::string line = "play";
  for (int i = 0; i < 8; ++i) line += " " + std::to_string(f[i]);
  note(line);
  return 2;
}
// Answers 7, a value no other double returns, so that the "7" expected from
// Media.videoControl('STOP') can only have come through from here.
uintptr_t stopAv(uintptr_t flag, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  note("stopAV " + std::to_string(flag));
  return 7;
}
// Slots are looked up by index, and SetUp fills four of them. The array stays registered by
// address, which lets a test empty it in place and have "dvbcore" present but without entries.
void *g_dvbTable[91];
// Frequency and symbol rate are printed in hexadecimal because the script's decimal digits arrive
// as hexadecimal digits: 2590000 on the page becomes 0x2590000 here, and 68750 becomes 0x68750.
int recordTune(void *si, uint32_t frequency, uint32_t symbolRate, uint8_t modulation, const void *delivery) {
  char line[96];
  std::snprintf(line, sizeof line, "tune %lu 0x%x 0x%x %u %s", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(si)),
                frequency, symbolRate, modulation, delivery ? "delivery" : "none");
  note(line);
  return 1;
}

// ---- The user database: one user on one channel ----
// The database's user is g_user (its id 0 names no user: not found by id) and its channel
// g_channel, the one its channel list answers as the channel the user is on; records are
// copies, and a record written back is noted with the sound mode it carries.
DvbUserRecord g_user{};
// The live channel. storeChannel changes its mode text, so a later read through fillChannel sees
// what an earlier write stored.
BrellianChannel g_channel{};
int g_dbUser = 0;
// Property 2 answers the current user. Property 3 uses io in both directions: it holds the wanted
// id on entry and the user, or 0, on return. With g_user.id at 0 the lookup by id fails even when
// 0 is asked for.
int managerProperty(DvbUserManager *, int id, intptr_t *io) {
  if (id == 2) *io = reinterpret_cast<intptr_t>(&g_dbUser);
  if (id == 3) *io = g_user.id && *io == g_user.id ? reinterpret_cast<intptr_t>(&g_dbUser) : 0;
  return 0;
}
int fillUser(void *, DvbUserRecord *record) {
  *record = g_user;
  return 1;
}
// Notes the write without changing g_user, so a mode read afterwards cannot get the new text from
// the user record.
int storeUser(void *, const DvbUserRecord *record) {
  note(std::string("User_updateUser ") + record->audioModeName);
  return 1;
}
// Kind 23 with command 68 is the request answered with the channel. Other requests, apart from the
// list check above it, get 0.
intptr_t userCommand(void *, int kind, int command, intptr_t, intptr_t) {
  if (kind == 10) return 1;  // the user has a channel list
  return kind == 23 && command == 68 ? reinterpret_cast<intptr_t>(&g_channel) : 0;
}
// Copies the channel and stamps it with the present user's id, so changing g_user.id also changes
// the user named in the channel records handed out next.
int fillChannel(void *, void *channel, BrellianChannel *record) {
  *record = *static_cast<BrellianChannel *>(channel);
  record->userId = g_user.id;
  return 1;
}
// Only the mode text is copied back. Flags and channel id stay as the test set them, so a write
// cannot end the playing state or give the channel a new id.
int storeChannel(void *, const BrellianChannel *record, void *channel) {
  note(std::string("UserChannel_update ") + record->audioModeName);
  std::memcpy(static_cast<BrellianChannel *>(channel)->audioModeName, record->audioModeName, sizeof record->audioModeName);
  return 1;
}
// Ignores the record it is given. Finding no channel is therefore not simulated here; tests reach
// the case without write-back by clearing an id instead.
void *findChannel(void *, const BrellianChannel *) { return &g_channel; }
// Starts from a zeroed table, so the entries not assigned below are null. Code that begins to use
// another entry needs a double for it here.
DvbcUserDbNeighbour userDb() {
  DvbcUserDbNeighbour table{};
  table.managerGetProperty = managerProperty;
  table.fillUserRecord = fillUser;
  table.storeUserRecord = storeUser;
  table.userInvokeCtrl = userCommand;
  table.fillChannelRecord = fillChannel;
  table.storeChannelRecord = storeChannel;
  table.findChannel = findChannel;
  return table;
}
const DvbcUserDbNeighbour kUserDb = userDb();

// ---- The porting graphics control ----
int g_graphicsAnswer = 0;
// Notes the region before answering, so a refused request is recorded as well. Setting
// g_graphicsAnswer to -1 makes the control fail.
int graphicsIoctl(int op, void *argument) {
  note("graphics_ioctl " + std::to_string(op) + " " + rectOf(reinterpret_cast<uintptr_t>(argument)));
  return g_graphicsAnswer;
}
int osdUpdate(int x, int y, int w, int h) {
  note("osd_update " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " + std::to_string(h));
  return 0;
}

// Only the address of the table goes into the module record. The tables passed in are globals, so
// they outlive every page that might call through them.
void registerTable(const char *name, void *table) {
  SdkModule record{};
  record.table = table;
  sdk_registerModule(name, &record);
}

// Fixture for the property and method tests. The doubles keep their state in globals, so SetUp
// must put back each value that a test may have changed, or the result of one test would depend on
// the one before.
class MediaSettings : public ObjectPageTest {
 protected:
  // Order matters: the module bridge must be up before tables are registered, and the doubles,
  // hooks and store are in place before the page opens. The base step called here is
  // TempDirTest's, since this fixture opens its page itself at the end.
  void SetUp() override {
    TempDirTest::SetUp();
    loadConfig("debug-commonjsi-level = 7\n");
    sdk_modBridge_initialize();
    g_control = ControlInterface{};
    g_control.ControlMainframe_setOpacity = recordOpacity;
    registerTable("control", &g_control);
    registerTable("avmgr", const_cast<AvmgrInterface *>(&kAv));
    registerTable("volume", &g_volumeTable);
    // The array is global and one test empties it, so it is wiped and filled again for each test.
    // The slots left null stand for functions the core does not offer.
    std::fill(std::begin(g_dvbTable), std::end(g_dvbTable), nullptr);
    g_dvbTable[0] = reinterpret_cast<void *>(&siHandle);
    g_dvbTable[2] = reinterpret_cast<void *>(&siSetProperty);
    g_dvbTable[18] = reinterpret_cast<void *>(&playSelect);
    g_dvbTable[20] = reinterpret_cast<void *>(&stopAv);
    registerTable("dvbcore", g_dvbTable);
    vji_media_setTuneFunction(recordTune);
    TAVRIX_PORTING_SET(graphics_ioctl, graphicsIoctl);
    TAVRIX_PORTING_SET(graphics_osd_update, osdUpdate);
    // A level of 40 and no mute are the starting point the tests count on: the write of a wrong
    // kind, for example, is checked by the level still being 40.
    g_volume = 40;
    g_mute = 0;
    g_status = 0;
    g_format3d = 0;
    g_graphicsAnswer = 0;
    ASSERT_EQ(ADStorage_initialize(), 1);
    openPage("ui://settings.htm");
    // Drops whatever opening the page may have recorded, so a test's first check sees only calls
    // made by its own scripts.
    g_calls.clear();
  }
  // The page closes while the doubles and the store are still there; only then are the hooks
  // cleared and the store and the module bridge shut down, in the reverse of their start.
  void TearDown() override {
    closePage();
    dvbcore_setUserRecordNeighbour(nullptr);
    dvbcore_setUserDbNeighbour(nullptr);
    vji_media_setTuneFunction(nullptr);
    TAVRIX_PORTING_SET(graphics_ioctl, nullptr);
    TAVRIX_PORTING_SET(graphics_osd_update, nullptr);
    ADStorage_finalize();
    sdk_modBridge_finalize();
    TempDirTest::TearDown();
  }
  // Answers -12345 when the lookup fails. No expected value in these tests equals it, so a missing
  // setting cannot pass for a stored 0.
  static int storedInt(const char *name) {
    int32_t value = -12345;
    return StorageManager_getValue2(name, &value) == 1 ? value : -12345;
  }
  // Tells a setting that is absent from one stored as an empty string. The difference counts for
  // an unknown output port or picture word, which is stored as "".
  static std::string storedText(const char *name) {
    const char *text = nullptr;
    return StorageManager_getValue2(name, &text) == 1 && text ? text : "(absent)";
  }
  // Runs the script; the calls the doubles saw meanwhile.
  std::vector<std::string> callsOf(const std::string &script) {
    // Clears before running, so earlier calls do not leak in. The script's own result is dropped;
    // a test that needs it uses run.
    g_calls.clear();
    run(script);
    return g_calls;
  }
  using Calls = std::vector<std::string>;
};

// ---- media.video ----

TEST_F(MediaSettings, VideoWritesStoreThenReachTheMainWindowAndReadBack) {
  struct Case {
    std::string script;
    Calls calls;
    const char *setting;
    std::string stored;  // as text
    // The script that reads the property, then the text it must give, which can differ from what
    // was written.
    std::string read, readBack;
  };
  // Page values and stored codes differ: output standard 7 is stored as 0, 10.9 is cut to 10 and
  // stored as 9, and 25 is stored as 24. A value without a row takes a default: 15 stores 2, which
  // reads back as 4, and aspect 9 stores 0, which reads back as 1. The 3D format is stored as
  // written but sent one higher, 2 as 3.
  const std::vector<Case> cases = {
      {"media.video.mode = 'pal'", {"display 3 3 1"}, "Video_mode", "1", "media.video.mode", "PAL"},
      {"media.video.mode = 'SeCaM'", {"display 3 3 2"}, "Video_mode", "2", "media.video.mode", "SECAM"},
      {"media.video.mode = 'auto'", {"display 3 3 3"}, "Video_mode", "3", "media.video.mode", "Auto"},
      {"media.video.mode = 'Teletext'", {"display 3 3 0"}, "Video_mode", "0", "media.video.mode", "NTSC"},
      {"media.video.outputPort = 'hdmi'", {"display 3 1 16"}, "VOutputPort", "HDMI", "media.video.outputPort", "HDMI"},
      {"media.video.outputPort = 'cvbs+rgb'", {"display 3 1 512"}, "VOutputPort", "CVBS+RGB", "media.video.outputPort",
       "CVBS+RGB"},
      {"media.video.outputPort = 'RCA'", {"display 3 1 0"}, "VOutputPort", "", "media.video.outputPort", ""},
      {"media.video.outputStandard = 7", {"display 3 9 0"}, "OutputStanderd", "0", "media.video.outputStandard", "7"},
      {"media.video.outputStanderd = 10.9", {"display 3 9 9"}, "OutputStanderd", "9", "media.video.outputStanderd", "10"},
      {"media.video.outputStandard = 25", {"display 3 9 24"}, "OutputStanderd", "24", "media.video.outputStandard", "25"},
      {"media.video.outputStandard = 15", {"display 3 9 2"}, "OutputStanderd", "2", "media.video.outputStandard", "4"},
      {"media.video.aspect = 9", {"window 3 3 0"}, "Video_aspect", "0", "media.video.aspect", "1"},
      {"media.video.aspect = 4", {"window 3 3 2"}, "Video_aspect", "2", "media.video.aspect", "4"},
      {"media.video.aspect = 7", {"window 3 3 4"}, "Video_aspect", "4", "media.video.aspect", "7"},
      {"media.threeDimensions.displayFormat = 2", {"display 3 28 3"}, "threeDimensions_displayFormat", "2",
       "media.threeDimensions.displayFormat", "2"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(callsOf(c.script), c.calls) << c.script;
    // The output port is the one setting in this table kept as text. The others are integers and
    // are turned into text, so that one comparison serves both kinds.
    const std::string stored = c.setting == std::string("VOutputPort") ? storedText(c.setting)
                                                                       : std::to_string(storedInt(c.setting));
    EXPECT_EQ(stored, c.stored) << c.script;
    EXPECT_EQ(run(c.read), c.readBack) << c.script;
  }
  // Each message must appear exactly once, which also shows that the accepted rows do not log it.
  // The word 'mode' is part of the fixed text for the port, standard and aspect as well.
  EXPECT_EQ(logCount("setting property 'mode' to be invalid value Teletext!"), 1u);
  EXPECT_EQ(logCount("MEDIA_VIDEO_PROP_outputPort setting property 'mode' to be invalid value RCA!"), 1u);
  EXPECT_EQ(logCount("MEDIA_VIDEO_PROP_outputStandard setting property 'mode' to be invalid value 15!"), 1u);
  EXPECT_EQ(logCount("put MEDIA_VIDEO_PROP_aspect setting property 'mode' to be unknown type 9!"), 1u);
}

// Puts codes straight into the store, past the checks a page write goes through, to see how the
// getters cope with them.
TEST_F(MediaSettings, StoredCodesWithoutARowReadAsTheirFallback) {
  ASSERT_EQ(StorageManager_setValue2("Video_mode", STORAGE_TYPE_INT, 9), 1);
  ASSERT_EQ(StorageManager_setValue2("OutputStanderd", STORAGE_TYPE_INT, 17), 1);
  ASSERT_EQ(StorageManager_setValue2("Video_aspect", STORAGE_TYPE_INT, 12), 1);
  // The three fallbacks differ: an unknown mode reads as NTSC and is logged, an unknown standard
  // reads as 0, and an unknown aspect gives the stored number itself, here 12.
  expectAll({{"media.video.mode", "NTSC"}, {"media.video.outputStandard", "0"}, {"media.video.aspect", "12"}});
  EXPECT_EQ(logCount("setting property 'mode' to be invalid value 9!"), 1u);
}

TEST_F(MediaSettings, VerticalScanningFrequencySwitchesBetweenTheFiftyAndSixtyHertzCodes) {
  struct Case {
    int stored;
    std::string write;
    Calls calls;
    int after;
    std::string read;
  };
  // The codes pair up three apart: 5 with 8, 4 with 7 and 6 with 9, so writing 60 over code 5
  // stores 8 and writing 50 over 8 returns to 5. The value 55 sends nothing, whereas 60 over code
  // 2 still sends the unchanged 2.
  const std::vector<Case> cases = {
      {5, "60", {"display 3 9 8"}, 8, "60"}, {8, "50", {"display 3 9 5"}, 5, "50"},
      {4, "60", {"display 3 9 7"}, 7, "60"}, {9, "50", {"display 3 9 6"}, 6, "50"},
      {6, "60", {"display 3 9 9"}, 9, "60"}, {5, "55", {}, 5, "50"},
      {2, "60", {"display 3 9 2"}, 2, "50"},  // no 60 Hz code for 576i: kept, and logged
  };
  for (const Case &c : cases) {
    // The starting code is stored anew for each row, so rows can be added or moved without
    // affecting one another.
    ASSERT_EQ(StorageManager_setValue2("OutputStanderd", STORAGE_TYPE_INT, c.stored), 1);
    EXPECT_EQ(callsOf("media.video.verticalScanningFreq = " + c.write), c.calls) << c.stored << " " << c.write;
    EXPECT_EQ(storedInt("OutputStanderd"), c.after) << c.stored << " " << c.write;
    EXPECT_EQ(run("media.video.verticalScanningFreq"), c.read) << c.stored << " " << c.write;
  }
  // One line for the whole table: the two rows that change no code, 55 over 5 and 60 over 2, do
  // not both log it.
  EXPECT_EQ(logCount("MEDIA_VIDEO_PROP_verticalScanningFreq not support this frequency!"), 1u);
}

TEST_F(MediaSettings, WritesOfTheWrongKindAreLeftToTheEngine) {
  // A known aspect of 3 makes an accidental write visible. The list below tries 0 and '2' for this
  // property, and neither may replace it.
  ASSERT_EQ(StorageManager_setValue2("Video_aspect", STORAGE_TYPE_INT, 3), 1);
  // Read beforehand because the starting mode is not fixed by this test. The later comparison
  // holds even if the setting is absent, since storedInt then gives -12345 both times.
  const int mode = storedInt("Video_mode");
  // Mostly strings where numbers are wanted and the reverse, along with a boolean, null and an
  // object. Aspect 0 is the exception: the kind is right, but the value is ignored too, unlike 9,
  // which falls back to a default.
  const std::vector<std::string> writes = {
      "media.video.mode = 1",           "media.video.outputPort = 16",   "media.video.outputStandard = '7'",
      "media.video.verticalScanningFreq = '60'", "media.video.aspect = 0", "media.video.aspect = '2'",
      "media.threeDimensions.displayFormat = '2'", "media.sound.value = '20'", "media.sound.isMute = true",
      "media.sound.mode = 1",           "media.sound.SRS = '1'",          "media.sound.trackBalance = null",
      "media.picture.backLight = '5'",  "media.picture.PositionX = {}",   "media.picture.DNR = 1",
  };
  for (const std::string &w : writes) EXPECT_EQ(callsOf(w), Calls{}) << w;
  EXPECT_EQ(storedInt("Video_aspect"), 3);
  EXPECT_EQ(storedInt("Video_mode"), mode);
  EXPECT_EQ(g_volume, 40);
}

TEST_F(MediaSettings, StatusWindowAndThreeDimensions) {
  // 0x2 has bit 1 set and reads as 1. 0x5 has bits 0 and 2 set but not bit 1 and reads as 0, so a
  // test for any non-zero status would fail here.
  g_status = 0x2;
  EXPECT_EQ(run("media.video.status"), "1");
  g_status = 0x5;
  EXPECT_EQ(run("media.video.status"), "0");
  // With two arguments the method answers undefined, which String turns into text that can be
  // compared. The empty record checked next shows that the window was not touched.
  EXPECT_EQ(run("String(media.video.setPosition(1, 2))"), "undefined");
  EXPECT_TRUE(g_calls.empty());
  // The string '12345678' is cut to seven characters and gives 1234567, 20.9 loses its fraction,
  // '30px' gives its leading digits, and the negative height passes unchanged.
  EXPECT_EQ(callsOf("media.video.setPosition('12345678', 20.9, '30px', -40)"), Calls{"window 3 4 {1234567,20,30,-40}"});
  EXPECT_EQ(run("media.video.setPosition(100, 100, 640, 360)"), "0");
  // Full screen has no code of its own: it is the position command with a rectangle of four zeros.
  EXPECT_EQ(callsOf("media.video.fullScreen()"), Calls{"window 3 4 {0,0,0,0}"});
  // One object under both names: a format set through one reads back through the other.
  EXPECT_EQ(run("media.video.threeDimensions === media.threeDimensions"), "true");
  EXPECT_EQ(callsOf("media.video.threeDimensions.displayFormat = 5"), Calls{"display 3 28 6"});
  EXPECT_EQ(run("media.threeDimensions.displayFormat"), "5");
  // Nothing stored: the AV manager's format less one.
  ASSERT_EQ(StorageManager_setValue2("threeDimensions_displayFormat", STORAGE_TYPE_INT, 0), 1);
  // Reading is the reverse of the shift made on writing: the manager's 4 reads as 3, just as a
  // written 3 would be sent as 4.
  g_format3d = 4;
  EXPECT_EQ(run("media.threeDimensions.displayFormat"), "3");
}

// ---- media.sound ----

TEST_F(MediaSettings, SoundVolumeAndMuteGoThroughTheVolumeModule) {
  struct Case {
    std::string script;
    int muteBefore;
    Calls calls;
  };
  // Muting is sent as a toggle, so isMute = '1' must send nothing while already muted, or it would
  // turn the sound on. Unmuting sends "resume" and then the current level, 40, even if nothing was
  // muted. Levels are cut to whole numbers and held within 0 to 100.
  const std::vector<Case> cases = {
      {"media.sound.value = 150", 0, {"volume_set_vol 0 100"}},
      {"media.sound.value = -3", 0, {"volume_set_vol 0 0"}},
      {"media.sound.value = 20.7", 0, {"volume_set_vol 0 20"}},
      {"media.sound.isMute = '1'", 1, {}},
      {"media.sound.isMute = '1'", 0, {"volume_control mute"}},
      {"media.sound.isMute = 3", 0, {"volume_control mute"}},
      {"media.sound.isMute = 0", 0, {"volume_control resume", "volume_set_vol 0 40"}},
      {"media.sound.isMute = '0'", 1, {"volume_control resume", "volume_set_vol 0 40"}},
      {"media.sound.up()", 0, {"volume_control +"}},
      {"media.sound.down()", 0, {"volume_control -"}},
      {"media.sound.mute()", 0, {"volume_control mute"}},
      {"media.sound.resume()", 1, {"volume_control resume", "volume_set_vol 0 40"}},
  };
  for (const Case &c : cases) {
    // Both values are set for every row, because the doubles change them: a mute flips the flag
    // and volume_set_vol replaces the level.
    g_mute = c.muteBefore;
    g_volume = 40;
    EXPECT_EQ(callsOf(c.script), c.calls) << c.script << " muted " << c.muteBefore;
  }
  // New values in the doubles must show at once in the properties, so the page reads the volume
  // module itself and not the number it last wrote.
  g_volume = 33;
  g_mute = 1;
  expectAll({{"media.sound.value", "33"}, {"media.sound.isMute", "1"}, {"media.sound.up()", "1"}});
  // Only the first row writes '1' while the sound is already muted, which is why this text occurs
  // once.
  EXPECT_EQ(logCount("MEDIA_SOUND_PROP_isMute 1. last mute=1 "), 1u);
  // Without the volume module the commands do nothing and still answer 1.
  sdk_unregisterModule("volume");
  // Checks the silence only, since callsOf drops the script's result. The answers are checked in a
  // second run below.
  EXPECT_EQ(callsOf("[media.sound.up(), media.sound.down(), media.sound.mute(), media.sound.resume()].join()"),
            Calls{});
  EXPECT_EQ(run("[media.sound.up(), media.sound.resume()].join()"), "1,1");
}

TEST_F(MediaSettings, SoundSettingsAreClampedStoredAndSent) {
  struct Case {
    std::string script;
    Calls calls;
    const char *setting;
    int stored;
    std::string read;
  };
  // Limits are 0 to 100 for the subwoofer volume and -50 to 50 for the balance, so 150 becomes 100
  // and -80 becomes -50. SRS 2 and subwoofer 3 are logged as invalid but still sent and stored
  // unchanged.
  const std::vector<Case> cases = {
      {"media.sound.SRS = 1", {"ioctl 3 66 1"}, "Sound_SRS", 1, "media.sound.SRS"},
      {"media.sound.SRS = 2", {"ioctl 3 66 2"}, "Sound_SRS", 2, "media.sound.SRS"},
      {"media.sound.subWoof = 3", {"ioctl 3 68 3"}, "Sound_subWoof", 3, "media.sound.subWoof"},
      {"media.sound.subWoofVolume = 150", {"ioctl 3 69 100"}, "Sound_subWoofVolume", 100, "media.sound.subWoofVolume"},
      {"media.sound.subWoofVolume = -1", {"ioctl 3 69 0"}, "Sound_subWoofVolume", 0, "media.sound.subWoofVolume"},
      {"media.sound.trackBalance = -80", {"ioctl 3 70 -50"}, "Sound_trackBalance", -50, "media.sound.trackBalance"},
      {"media.sound.trackBalance = 51", {"ioctl 3 70 50"}, "Sound_trackBalance", 50, "media.sound.trackBalance"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(callsOf(c.script), c.calls) << c.script;
    EXPECT_EQ(storedInt(c.setting), c.stored) << c.script;
    // The stored number doubles as the expected reading, so for these settings the page must get
    // back the limited value and not the one it wrote.
    EXPECT_EQ(run(c.read), std::to_string(c.stored)) << c.script;
  }
  EXPECT_EQ(logCount("Error!!! Put media.sound.SRS: invalid value:2!"), 1u);
  EXPECT_EQ(logCount("Error!!! Put media.sound.subWoof: invalid value!"), 1u);
  // Both arguments are reduced to integers, with '-4dB' giving -4. An object counts as 0, and a
  // call with a single argument sends {0,0}, so the 7 below is lost.
  EXPECT_EQ(callsOf("media.sound.setEqualizer(3, '-4dB')"), Calls{"ioctl 3 49 {3,-4}"});
  EXPECT_EQ(callsOf("media.sound.setEqualizer({}, 1)"), Calls{"ioctl 3 49 {0,0}"});
  EXPECT_EQ(callsOf("media.sound.setEqualizer(7)"), Calls{"ioctl 3 49 {0,0}"});
  EXPECT_EQ(logCount("UNKNOWN TYPE6"), 1u);
  EXPECT_EQ(logCount("UNKNOWN TYPE0"), 1u);
  // The getter answers 1 and not the pair of values last sent.
  EXPECT_EQ(run("media.sound.getEqualizer()"), "1");
}

TEST_F(MediaSettings, GlobalSoundModeComparesWithCaseAndNeedsNoUserDatabase) {
  // No user database: the global mode, nothing written back.
  EXPECT_EQ(callsOf("media.sound.mode = 'Left'"), Calls{"ioctl 3 43 0"});
  // 'Left' with a capital is no known word and falls back to code 0, which reads as "stereo"; in
  // lower case it would be code 1, as the channel test shows.
  EXPECT_EQ(storedInt("AudoMode"), 0);
  EXPECT_EQ(run("media.sound.mode"), "stereo");
  EXPECT_EQ(callsOf("media.sound.mode = 'reverse'"), Calls{"ioctl 3 43 4"});
  EXPECT_EQ(run("media.sound.mode"), "reverse");
  // A stored code without a word reads as "stereo" as well.
  ASSERT_EQ(StorageManager_setValue2("AudoMode", STORAGE_TYPE_INT, 8), 1);
  EXPECT_EQ(run("media.sound.mode"), "stereo");
}

TEST_F(MediaSettings, SoundModeFollowsTheUsersChannelWhileItPlays) {
  // The table is installed for this test alone; TearDown removes it, so the other sound tests run
  // without a user.
  dvbcore_setUserDbNeighbour(&kUserDb);
  g_user = DvbUserRecord{};
  g_user.id = 4;
  g_channel = BrellianChannel{};
  g_channel.channelId = 9;
  g_channel.flags = BRELLIAN_CHANNEL_PLAYING;
  std::strcpy(g_channel.audioModeName, "mix");
  // The global mode is set to a code other than that of the channel's "mix", so the first read
  // shows which of the two sources was used.
  ASSERT_EQ(StorageManager_setValue2("AudoMode", STORAGE_TYPE_INT, 2), 1);
  EXPECT_EQ(run("media.sound.mode"), "mix");
  // The channel's own text, cut to seven characters; the global mode stays.
  EXPECT_EQ(callsOf("media.sound.mode = 'right-hand'"), (Calls{"ioctl 3 43 0", "UserChannel_update right-h"}));
  EXPECT_EQ(storedInt("AudoMode"), 2);
  EXPECT_EQ(run("media.sound.mode"), "right-h");
  // Three lines for the three accesses so far: two reads and one write. All of them found the
  // control flag clear and the channel playing.
  EXPECT_EQ(logCount("MEDIA_SOUND_PROP_mode, soundmodectrl = 0, playing = 1"), 3u);
  // The user's control flag makes it global: stored, and the user record written back.
  g_user.flags |= DVB_USER_SOUND_MODE_CONTROL;
  EXPECT_EQ(callsOf("media.sound.mode = 'left'"), (Calls{"ioctl 3 43 1", "User_updateUser left"}));
  EXPECT_EQ(storedInt("AudoMode"), 1);
  EXPECT_EQ(run("media.sound.mode"), "left");
  // A record that names no user or channel is not written back.
  g_user.id = 0;
  EXPECT_EQ(callsOf("media.sound.mode = 'mix'"), Calls{"ioctl 3 43 3"});
  g_user.id = 4;
  // With the flag cleared the write goes by the channel again, and the channel without an id is
  // the one that must be left alone.
  g_user.flags &= ~DVB_USER_SOUND_MODE_CONTROL;
  g_channel.channelId = 0;
  EXPECT_EQ(callsOf("media.sound.mode = 'stereo'"), Calls{"ioctl 3 43 0"});
  // Still the text from the earlier write, so neither the writes under the control flag nor the
  // one without a channel id touched the channel.
  EXPECT_STREQ(g_channel.audioModeName, "right-h");
  // The seven bytes kept never end inside a character: three-byte characters keep two whole.
  g_channel.channelId = 9;
  // Each of the three characters takes three bytes in UTF-8. Two take six, and a third would need
  // nine, so the cut falls after the second although one of the seven bytes stays unused.
  EXPECT_EQ(callsOf("media.sound.mode = '\u7acb\u4f53\u58f0'"), (Calls{"ioctl 3 43 0", "UserChannel_update \u7acb\u4f53"}));
  EXPECT_STREQ(g_channel.audioModeName, "\u7acb\u4f53");
  EXPECT_EQ(run("media.sound.mode"), "\u7acb\u4f53");
}

// ---- media.picture ----

TEST_F(MediaSettings, PictureLevelsReadNumbersAndLeadingDigits) {
  struct Case {
    std::string script;
    Calls calls;
    const char *setting;
    int stored;
  };
  // Strings may have leading blanks and trailing text: '35%' gives 35 and ' 61 ' gives 61. A
  // boolean and NaN count as 0, and fractions are dropped. Levels are held within 0 to 100, while
  // the two positions run from -100 to 100, so -150 becomes -100.
  const std::vector<Case> cases = {
      {"media.picture.brightness = '35%'", {"display 3 6 35"}, "Picture_brightness", 35},
      {"media.picture.brightness = 130", {"display 3 6 100"}, "Picture_brightness", 100},
      {"media.picture.brightness = true", {"display 3 6 0"}, "Picture_brightness", 0},
      {"media.picture.chroma = ' 61 '", {"display 3 4 61"}, "Picture_chroma", 61},
      {"media.picture.color = -5", {"display 3 5 0"}, "Picture_color", 0},
      {"media.picture.saturation = NaN", {"display 3 7 0"}, "Saturation", 0},
      {"media.picture.sharpness = 44.9", {"display 3 8 44"}, "Picture_sharpness", 44},
      {"media.picture.backLight = 101", {"display 3 15 100"}, "Picture_backLight", 100},
      {"media.picture.frequency = 7", {"display 3 17 7"}, "Picture_frequency", 7},
      {"media.picture.phase = -7", {"display 3 16 0"}, "Picture_phase", 0},
      {"media.picture.PositionX = -150", {"display 3 18 -100"}, "Picture_positionX", -100},
      {"media.picture.PositionY = 120", {"display 3 19 100"}, "Picture_positionY", 100},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(callsOf(c.script), c.calls) << c.script;
    EXPECT_EQ(storedInt(c.setting), c.stored) << c.script;
  }
  expectAll({{"media.picture.PositionX", "-100"}, {"media.picture.PositionY", "100"}, {"media.picture.chroma", "61"}});
  EXPECT_EQ(logCount("[PICTURE] set brightness 35"), 1u);
  // Stored values outside the range read clamped.
  ASSERT_EQ(StorageManager_setValue2("Picture_brightness", STORAGE_TYPE_INT, 400), 1);
  // The limit applies on reading too, so a value that got into the store another way, here 400,
  // cannot reach the page.
  EXPECT_EQ(run("media.picture.brightness"), "100");
}

// The page layer takes an opacity byte; the store keeps the page's percentage.
TEST_F(MediaSettings, AlphaSendsAnOpacityByteAndStoresThePercentage) {
  struct Case {
    std::string value;
    int opacity, stored;
  };
  // The byte is the percentage times 255 divided by 100, rounded down: 50 gives 127 and 25 gives
  // 63. Values are limited first, so 130 acts as 100 and -20 as 0. The exception is -1, which
  // means fully opaque and is stored as 100.
  const std::vector<Case> cases = {{"100", 255, 100}, {"50", 127, 50}, {"-1", 255, 100}, {"0", 0, 0},
                                   {"'25%'", 63, 25}, {"130", 255, 100}, {"-20", 0, 0}};
  for (const Case &c : cases) {
    EXPECT_EQ(callsOf("media.picture.alpha = " + c.value), Calls{"opacity " + std::to_string(c.opacity)}) << c.value;
    // The limited percentage is stored, not the byte. Converting 127 back with whole numbers would
    // give 49 instead of 50.
    EXPECT_EQ(storedInt("Alpha"), c.stored) << c.value;
    EXPECT_EQ(run("media.picture.alpha"), std::to_string(c.stored)) << c.value;
  }
}

TEST_F(MediaSettings, PictureWordsAndFixedMembers) {
  struct Case {
    std::string script;
    Calls calls;
    const char *setting;
    std::string stored;
  };
  // Words are matched without regard to case and are sent and stored in lower case. An unknown
  // word becomes an empty one, which is still sent and stored. Each property has its own list:
  // 'auto' is valid for DNR but not for MFC.
  const std::vector<Case> cases = {
      {"media.picture.colorTemperature = 'WARM'", {"display 3 13 'warm'"}, "Picture_colorTemperature", "warm"},
      {"media.picture.colorTemperature = 'hot'", {"display 3 13 ''"}, "Picture_colorTemperature", ""},
      {"media.picture.DNR = 'Auto'", {"display 3 12 'auto'"}, "Picture_DNR", "auto"},
      {"media.picture.MFC = 'auto'", {"display 3 14 ''"}, "Picture_MFC", ""},
      {"media.picture.MFC = 'Medium'", {"display 3 14 'medium'"}, "Picture_MFC", "medium"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(callsOf(c.script), c.calls) << c.script;
    EXPECT_EQ(storedText(c.setting), c.stored) << c.script;
  }
  EXPECT_EQ(logCount("MEDIA_PICTURE_PROP_colorTemperature setting property 'mode' to be invalid value hot!"), 1u);
  EXPECT_EQ(logCount("MEDIA_PICTURE_PROP_MFC setting property 'mode' to be invalid value auto!"), 1u);
  expectAll({{"media.picture.colorTemperature", ""}, {"media.picture.MFC", "medium"}});
  // Three assignments in one script must have no effect on the device. The reads below then give
  // the fixed values and not the ones just written.
  EXPECT_EQ(callsOf("media.picture.borderColor = 'red'; media.picture.screenWidth = 1; media.picture.colorBit = 8"),
            Calls{});
  expectAll({{"media.picture.borderColor", "abc"},
             {"[media.picture.screenWidth, media.picture.screenHeight, media.picture.colorBit].join()", "1280,720,32"},
             {"media.picture.save()", "true"}});
  EXPECT_EQ(callsOf("media.picture.displayOpen()"), Calls{"display 3 2 1"});
  EXPECT_EQ(callsOf("media.picture.displayClose()"), Calls{"display 3 2 0"});
}

TEST_F(MediaSettings, GraphicsPositionGoesToThePortingLayerAndIsStoredWhenItChanges) {
  // A region of four zeros and a call with three arguments are both refused before the porting
  // layer is reached, hence the empty record.
  EXPECT_EQ(run("media.picture.setGraphicsPosition(0, 0, 0, 0)"), "0");
  EXPECT_EQ(run("media.picture.setGraphicsPosition(10, 20, 30)"), "0");
  EXPECT_TRUE(g_calls.empty());
  // The control comes first and the screen update follows only once it has succeeded, over the
  // same region.
  EXPECT_EQ(callsOf("media.picture.setGraphicsPosition(10, 20, 640, 360)"),
            (Calls{"graphics_ioctl 4 {10,20,640,360}", "osd_update 10 20 640 360"}));
  // Setting the region that is already stored still counts as success and answers 1.
  EXPECT_EQ(run("media.picture.setGraphicsPosition(10, 20, 640, 360)"), "1");
  EXPECT_EQ(run("media.picture.getGraphicsPosition().join()"), "10,20,640,360");
  // The same region again: no update; a failing control: 0 and nothing stored.
  EXPECT_EQ(callsOf("media.picture.setGraphicsPosition(10, 20, 640, 360)"), Calls{"graphics_ioctl 4 {10,20,640,360}"});
  g_graphicsAnswer = -1;
  EXPECT_EQ(run("media.picture.setGraphicsPosition(1, 2, 3, 4)"), "0");
  // The refused region 1, 2, 3, 4 has not replaced the stored one.
  EXPECT_EQ(run("media.picture.getGraphicsPosition().join()"), "10,20,640,360");
}

// ---- Media ----

TEST_F(MediaSettings, MediaAvChoosesPidsByTheArgumentCount) {
  struct Case {
    std::string args;
    Calls calls;
  };
  // With seven arguments, 101, 8190, 17, 512, 650, 18, 19 land in words 1, 7, 6, 3, 2, 4 and 5.
  // With three, a first argument of 1 puts the second in word 3, and 0 puts the third in word 2.
  // Four arguments tune first. Counts without a form of their own send a request of zeros. Numbers
  // keep their low 16 bits, so 65537.9 becomes 1.
  const std::vector<Case> cases = {
      {"101", {"play 0 101 0 0 0 0 0 0"}},
      {"1, 512, 650", {"play 0 0 0 512 0 0 0 0"}},
      {"0, 512, 650", {"play 0 0 650 0 0 0 0 0"}},
      {"0, 0, 0", {"play 0 0 0 0 0 0 0 0"}},
      {"101, 8190, 0, 512, 650, 0, 0", {"play 0 101 650 512 0 0 0 8190"}},
      {"101, 8190, 17, 512, 650, 18, 19", {"play 0 101 650 512 18 19 17 8190"}},
      {"2590000, 512, 650, 8190", {"tune 81 0x2590000 0x68750 3 none", "play 0 0 650 512 0 0 0 8190"}},
      {"", {"play 0 0 0 0 0 0 0 0"}},
      {"1, 2", {"play 0 0 0 0 0 0 0 0"}},
      {"1, 2, 3, 4, 5", {"play 0 0 0 0 0 0 0 0"}},
      {"1, 2, 3, 4, 5, 6", {"play 0 0 0 0 0 0 0 0"}},
      {"1, 2, 3, 4, 5, 6, 7, 8", {"play 0 0 0 0 0 0 0 0"}},
      {"NaN", {"play 0 0 0 0 0 0 0 0"}},
      {"65537.9", {"play 0 1 0 0 0 0 0 0"}},
      {"'101'", {"play 0 101 0 0 0 0 0 0"}},
  };
  for (const Case &c : cases) {
    // Each row runs twice, once for its calls and once for its result, so a line logged by a
    // single row is counted as 2 below.
    EXPECT_EQ(callsOf("Media.av(" + c.args + ")"), c.calls) << c.args;
    EXPECT_EQ(run("Media.av(" + c.args + ")"), "0") << c.args;
  }
  EXPECT_EQ(logCount("media_dvb.cpp("), 2u);  // the breakpoint line, with its source file and line
  EXPECT_EQ(logCount("[MEDIA_METHOD_av] video_pid and audio_pid are zero."), 2u);
  EXPECT_GE(logCount("[TO_TAVRIX2][Media,av]argumentCount = 7:service_id =101:audio_pid= 650:video_pid"), 2u);
}

// The four-argument av tunes with the symbol rate and modulation that the DVB configuration
// gives; the defaults above are only what a box without a configuration uses.
TEST_F(MediaSettings, MediaAvTunesWithTheConfiguredSymbolRateAndModulation) {
  Configure_initialize();
  ASSERT_NE(Configure_getApi(), nullptr);
  // Items 5 and 6 supply the symbol rate and the modulation. The rate is stored in the same digit
  // form as the tune call prints it, so 0x00069000 appears as 0x69000.
  ASSERT_EQ(Configure_setValue(Configure_getApi(), 5, 0x00069000), 0);
  ASSERT_EQ(Configure_setValue(Configure_getApi(), 6, 5), 0);
  const Calls calls = callsOf("Media.av(4740000, 512, 650, 8190)");
  // Closed before the comparison, so the configured values do not stay active for later tests,
  // even when the comparison fails.
  Configure_finalize();
  EXPECT_EQ(calls, (Calls{"tune 81 0x4740000 0x69000 5 none", "play 0 0 650 512 0 0 0 8190"}));
}

TEST_F(MediaSettings, MediaTunesWindowsAndVolume) {
  struct Case {
    std::string script;
    Calls calls;
    std::string result;
  };
  // Modulation is cut to a byte, so 261 becomes 5. Media.tune follows the tune with SI property
  // 549, which the four-argument av does not. Command words ignore case, and 'UP' and '+' both
  // send "+". A wrong count or kind of argument makes no call and answers 0, so a script cannot
  // tell it from success.
  const std::vector<Case> cases = {
      {"Media.tune(2590000, 68750, 3)", {"tune 81 0x2590000 0x68750 3 none", "si 81 549 1"}, "0"},
      {"Media.tune(4740000, 69000, 261)", {"tune 81 0x4740000 0x69000 5 none", "si 81 549 1"}, "0"},
      {"Media.tune('2590000', 68750, 3)", {}, "0"},
      {"Media.tune(2590000, 68750)", {}, "0"},
      {"Media.setPosition(100, 100, 640, 360)", {"window 3 4 {100,100,640,360}"}, "0"},
      {"Media.setPosition(100, 100, 640)", {}, "0"},
      {"Media.videoControl('FullScreen')", {"window 3 4 {0,0,0,0}"}, "0"},
      {"Media.videoControl('STOP')", {"stopAV 0"}, "7"},
      {"Media.videoControl('pause')", {}, "0"},
      {"Media.videoControl('stop', 1)", {}, "0"},
      {"Media.volumeControl('UP')", {"volume_control +"}, "0"},
      {"Media.volumeControl('+')", {"volume_control +"}, "0"},
      {"Media.volumeControl('Down')", {"volume_control -"}, "0"},
      {"Media.volumeControl('-')", {"volume_control -"}, "0"},
      {"Media.volumeControl('mute')", {"volume_control MUTE"}, "0"},
      {"Media.volumeControl('Resume')", {"volume_control RESUME"}, "0"},
      {"Media.volumeControl('louder')", {}, "0"},
      {"Media.volumeControl(1)", {}, "0"},
      {"Media.open('dvb://1.2.3', 'dvb')", {}, "0"},
      {"Media.open('', 'dvb')", {}, "0"},
      {"Media.close()", {}, "0"},
      {"Media.close(1)", {}, "0"},
  };
  for (const Case &c : cases) {
    // Cleared by hand because both the result and the calls of the same run are checked, and
    // callsOf would drop the result.
    g_calls.clear();
    EXPECT_EQ(run(c.script), c.result) << c.script;
    EXPECT_EQ(g_calls, c.calls) << c.script;
  }
  for (const char *line : {"tune failed, unsupported arguments", "setPosition failed, unsupported arguments",
                           "videoControl failed, unsupported arguments", "close failed, unsupported arguments"})
    EXPECT_GE(logCount(std::string("[TO_TAVRIX2][Media,av]") + line), 1u) << line;
  // Two rows are refused here: the unknown word 'louder' and the number 1.
  EXPECT_EQ(logCount("[TO_TAVRIX2][Media,av]volumeControl failed, unsupported arguments"), 2u);
  // The two Media.open rows end differently, one on each of these messages, although both answer
  // 0.
  EXPECT_EQ(logCount("[TO_TAVRIX2][Media,av]open failed, unsupported arguments"), 1u);
  EXPECT_EQ(logCount("[TO_TAVRIX2][Media,av]open failed no define TEMP_FOR_DVB2_MERGE"), 1u);
  EXPECT_EQ(logCount("[TO_TAVRIX2][Media,av]close failed, no define TEMP_FOR_DVB2_MERGE"), 1u);
}

TEST_F(MediaSettings, MediaAnswersAsAbsentWithoutThePlayManagerOrTheTune) {
  vji_media_setTuneFunction(nullptr);
  // Emptied in place after registration, so "dvbcore" can still be found but all its slots are
  // null. This is a different case from "volume" and "avmgr", which are removed altogether.
  std::fill(std::begin(g_dvbTable), std::end(g_dvbTable), nullptr);
  sdk_unregisterModule("volume");
  sdk_unregisterModule("avmgr");
  expectAll({{"Media.av(2590000, 512, 650, 8190)", "0"},
             {"Media.tune(2590000, 68750, 3)", "0"},
             {"Media.videoControl('stop')", "0"},
             {"Media.videoControl('fullscreen')", "0"},
             {"Media.setPosition(1, 2, 3, 4)", "0"},
             {"Media.volumeControl('up')", "0"}});
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(MediaSettings, TavrixMediaMakesANewObjectOnEveryReadAndTheGlobalIsOne) {
  // Identity is compared in the script: two reads of Tavrix.Media give different objects, while
  // the global Media is the same one each time. Code that hangs its own properties on Tavrix.Media
  // would lose them at the next read.
  expectAll({{"Tavrix.Media === Tavrix.Media", "false"},
             {"typeof Tavrix.Media.av + ',' + typeof Tavrix.Media.tune", "function,function"},
             {"Media === Media", "true"},
             {"Object.keys(media).indexOf('video') >= 0", "true"}});
  EXPECT_EQ(callsOf("Tavrix.Media.setPosition(5, 6, 7, 8)"), Calls{"window 3 4 {5,6,7,8}"});
  // Once the class is released the next read makes it again; the objects made before keep theirs.
  EXPECT_EQ(vji_media_releaseClass(), 0);
  EXPECT_EQ(callsOf("Tavrix.Media.setPosition(1, 2, 3, 4)"), Calls{"window 3 4 {1,2,3,4}"});
  EXPECT_EQ(callsOf("Media.setPosition(9, 8, 7, 6)"), Calls{"window 3 4 {9,8,7,6}"});
}

// "media_av" on a holder without "media" places nothing and still succeeds; on a holder with
// one it hangs the four objects there in order, the 3D object being the one already made.
// "Media" places its object on any holder.
TEST_F(MediaSettings, RegistrationNeedsTheHoldersMediaObject) {
  run("var bare = {}; var holder = {media: {}};");
  // Turns a script expression into an object reference that can be passed to the registration
  // functions, or null if the evaluation fails. The objects stay alive because the page's
  // variables bare and holder refer to them.
  const auto object = [&](const char *name) {
    JSStringRef script = JSStringCreateWithUTF8CString(name);
    JSValueRef value = JSEvaluateScript(page_, script, nullptr, nullptr, 1, nullptr);
    JSStringRelease(script);
    return value ? JSValueToObject(page_, value, nullptr) : nullptr;
  };
  JSObjectRef bare = object("bare"), holder = object("holder");
  ASSERT_NE(bare, nullptr);
  ASSERT_NE(holder, nullptr);
  // Opening the page may already have logged this line, so the check is for one more than before
  // and not for a fixed count.
  const size_t before = logCount("vji_register_media_av end success*********");
  EXPECT_EQ(vji_register_media_av(page_, bare, nullptr), 0);
  EXPECT_EQ(logCount("vji_register_media_av end success*********"), before + 1);
  EXPECT_EQ(vji_register_media_av(page_, holder, nullptr), 0);
  EXPECT_EQ(vji_register_media(page_, holder, nullptr), 0);
  // The last expression gives the text "function" only if both parts hold: the holder has a sound
  // object of its own, and its Media has a tune method. If the sound objects were the same, it
  // would give "false".
  expectAll({{"Object.keys(bare).length", "0"},
             {"Object.keys(holder.media).join()", "video,threeDimensions,sound,picture"},
             {"holder.media.threeDimensions === media.threeDimensions", "true"},
             {"holder.media.video.threeDimensions === holder.media.threeDimensions", "true"},
             {"holder.media.sound !== media.sound && typeof holder.Media.tune", "function"}});
}

// A page's tune reaches the SI manager under the dvbcore lock, as the DVB core's shell loop does
// its own work: the real DVB shell on a loop thread, a tune double that notes the lock.
class MediaTuneUnderTheCoreLock : public LoopPageTest {
 protected:
  // The shell and the page are both started on the loop thread, the shell first, so the core is
  // ready before a script can tune. A failed ASSERT inside the lambda leaves only the lambda, and
  // SetUp goes on.
  void SetUp() override {
    LoopPageTest::SetUp();
    onLoop([] { ASSERT_EQ(DVBSI_initialize(), 1); });
    vji_media_setTuneFunction(lockedTune);
    onLoop([this] { openPage("ui://tune.htm"); });
  }
  // Takes things down in reverse: the page first, so that no script can tune any more, then the
  // tune double, then the shell.
  void TearDown() override {
    onLoop([this] { closePage(); });
    vji_media_setTuneFunction(nullptr);
    onLoop([] { DVBSI_finalize(); });
    LoopPageTest::TearDown();
  }
  // Asks for the lock state at the moment of the call, which is what the test is about. The SI
  // manager is a real one here, so its address is not predictable and is noted only as present or
  // missing.
  static int lockedTune(void *si, uint32_t frequency, uint32_t, uint8_t, const void *) {
    char line[64];
    std::snprintf(line, sizeof line, "tune %s %#x locked %d", si ? "si" : "none", frequency, dvbcore_isLocked());
    note(line);
    return 1;
  }
};

TEST_F(MediaTuneUnderTheCoreLock, TuneAndTheFourArgumentAvTuneWithTheLockTakenAndGiveItBack) {
  // This fixture does not clear the record itself, and earlier tests may have left calls in it.
  g_calls.clear();
  std::string answers;
  // Both ways to tune run in one script on the loop thread. The lambda writes to a local variable
  // of the test, so onLoop has to finish it before the comparison below.
  onLoop([&] { answers = run("Media.tune(2590000, 68750, 3) + ',' + Media.av(4740000, 512, 650, 8190)"); });
  EXPECT_EQ(answers, "0,0");
  EXPECT_EQ(g_calls, (std::vector<std::string>{"tune si 0x2590000 locked 1", "tune si 0x4740000 locked 1"}));
  // The lock must be free again after both tunes. Were it kept, other work that needs the core
  // would be held up.
  EXPECT_EQ(dvbcore_isLocked(), 0);
}

}  // namespace
