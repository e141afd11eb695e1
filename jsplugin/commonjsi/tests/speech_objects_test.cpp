// "media.TTS" and "media.ASR" in a box-side page over recording "TTS" and "ASR" module tables.
#include "page_script.h"
#include "sdk_module.h"
#include "speech_objects.h"

#include "mc_event.h"
#include "mc_mem.h"
#include "mc_wave.h"
#include "speech_module.h"
#include "tavrix_porting.h"
#include "wbx_sound.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The stub tables add one entry per call, in call order, so a test can compare what a script
// caused. Reading the ASR result, data or volume adds no entry, which is why those cases expect an
// empty list.
std::vector<std::string> g_calls;
// Keeps a null pointer apart from an empty string in the log: null becomes none, an empty string
// becomes a pair of quotes. The cases depend on it, since setText('hello', '') must arrive as null
// while initScene() must arrive as an empty string.
std::string text(const char *t) { return t ? "'" + std::string(t) + "'" : "none"; }

// ---- "TTS": two voices owned by the engine ----
struct Voice {
  // The pointers refer to literals, so copying a record copies no text, and freeing an array of
  // records leaves the names themselves valid.
  const char *name, *languages, *sex;
};
const Voice kVoices[] = {{"Mei", "zh", "female"}, {"Tom", "en", "male"}};
// g_currentRole is an index into the roles list, so 1 means Tom. g_result is what the TTS stubs
// for actions, settings and text return: 0 reaches the page as 1, and -1 reaches it as 0.
int g_roleCount = 2, g_currentRole = 1, g_result = 0;
std::string g_status = "idle";

int ttsOpen() { g_calls.push_back("open"); return g_result; }
int ttsPlay() { g_calls.push_back("play"); return g_result; }
int ttsPause() { g_calls.push_back("pause"); return g_result; }
int ttsStop() { g_calls.push_back("stop"); return g_result; }
int ttsClose() { g_calls.push_back("close"); return g_result; }
// What out points to depends on the name: a pointer slot for "roles", an int32_t for
// "currentroleindex", and a text buffer of at least 256 bytes for "status" and "speed". The return
// value varies too: a count, a length, 0, or -1 for a name it does not know.
int ttsGet(const char *name, void *out) {
  g_calls.push_back("get " + text(name));
  if (!std::strcmp(name, "roles")) {
    // A newly allocated array the caller frees, as the engine hands it out.
    Voice *list = g_roleCount > 0 ? static_cast<Voice *>(MC_MALLOC(sizeof(Voice) * g_roleCount)) : nullptr;
    // The modulo lets g_roleCount exceed the two voices without reading past kVoices. With a count
    // of 0 the list stays null and the loop does not run.
    for (int i = 0; i < g_roleCount; ++i) list[i] = kVoices[i % 2];
    // Copies the pointer, not the records: sizeof list is the size of one pointer, and the caller
    // receives the address of the new array.
    std::memcpy(out, &list, sizeof list);
    return g_roleCount;
  }
  // The index goes out unchecked with a result of 0, so a test can hand the page object -1 or 5
  // and see how it treats an index outside the list.
  if (!std::strcmp(name, "currentroleindex")) return *static_cast<int32_t *>(out) = g_currentRole, 0;
  if (!std::strcmp(name, "status")) {
    // Returns the text's length, so an empty status returns 0, which the page shows as null.
    std::snprintf(static_cast<char *>(out), 256, "%s", g_status.c_str());
    return static_cast<int>(g_status.size());
  }
  if (!std::strcmp(name, "speed")) return std::snprintf(static_cast<char *>(out), 256, "5"), 0;
  return -1;
}
// Logs before returning g_result, so a call that fails still leaves its entry.
int ttsSet(const char *name, const char *value) {
  g_calls.push_back("set " + text(name) + " " + text(value));
  return g_result;
}
int ttsText(const char *t, const char *parameter) {
  g_calls.push_back("text " + text(t) + " " + text(parameter));
  return g_result;
}
// The role points into an array handed out by ttsGet, so it may be read only until that array is
// freed. An unknown property name gives a null text and -1.
int ttsRoleProperty(void *role, const char *name, const char **out) {
  const auto *voice = static_cast<const Voice *>(role);
  *out = !std::strcmp(name, "name") ? voice->name : !std::strcmp(name, "languages") ? voice->languages
       : !std::strcmp(name, "sex") ? voice->sex : nullptr;
  return *out ? 0 : -1;
}
// Steps by whole records, so only the table has to know their size. The index is not checked
// against g_roleCount.
void *ttsRoleAt(void *list, int index) { return static_cast<Voice *>(list) + index; }
// The initialisers are positional, so their order must match the fields of SpeechTtsTable.
const SpeechTtsTable kTts = {ttsOpen, ttsPlay, ttsPause, ttsStop, ttsClose, ttsGet, ttsSet, ttsText,
                             ttsRoleProperty, ttsRoleAt};

// ---- "ASR" ----
int asrOpen(const char *p) { g_calls.push_back("open " + text(p)); return 1; }
// Fails on an empty scene, so initScene() reads 0 on the page while initScene('tv') turns the
// stub's 0 into 1. The argument must not be null because of strlen.
int asrScene(const char *s) { g_calls.push_back("scene " + text(s)); return std::strlen(s) ? 0 : -1; }
// Compares names without regard to case but logs them as they came, so 'SERVICE_ID' finds 301 and
// keeps its capitals in the log. The number is logged and does not affect the answer.
int asrService(int n, const char *name) {
  g_calls.push_back("service " + std::to_string(n) + " " + text(name));
  return !strcasecmp(name, "service_id") ? 301 : !strcasecmp(name, "ts_id") ? 12 : 0;
}
int asrStart() { g_calls.push_back("start"); return 1; }
int asrStop() { g_calls.push_back("stop"); return 1; }
// The -1 reaches the page unchanged, unlike a failed initScene, which reads 0.
int asrRestart() { g_calls.push_back("restart"); return -1; }
int asrTimeout(int flag, int ms) { g_calls.push_back("timeout " + std::to_string(flag) + " " + std::to_string(ms)); return 1; }
// Each call allocates a new block and keeps no pointer to it, so freeing it falls to the caller.
// The text is two characters of three bytes each, which with the terminator fit in 16.
char *asrResult() {
  char *t = static_cast<char *>(MC_MALLOC(16));
  std::strcpy(t, "\xe4\xbd\xa0\xe5\xa5\xbd");  // UTF-8
  return t;
}
// Null makes getRecordingData() give undefined; a test sets a text to see it passed on.
const char *g_data = nullptr;
const char *asrData() { return g_data; }
int asrVolume() { return 37; }
int asrClose() { g_calls.push_back("close"); return 1; }
int asrParam(const char *n, const char *v) { g_calls.push_back("param " + text(n) + " " + text(v)); return 1; }
const SpeechAsrTable kAsr = {asrOpen, asrScene, asrService, asrStart, asrStop, asrRestart,
                             asrTimeout, asrResult, asrData, asrVolume, asrClose, asrParam};

// No module is registered during set-up, so each test chooses: the recording tables through
// withModules(), the real TTS module, or none at all.
class SpeechObjects : public ObjectPageTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    loadConfig("debug-commonjsi-level = 7\n");
    sdk_modBridge_initialize();
    // These globals outlive a test, and the tests change them, so each one starts again from two
    // voices, Tom as the current one, and successful calls.
    g_calls.clear();
    g_roleCount = 2;
    g_currentRole = 1;
    g_result = 0;
    g_status = "idle";
    g_data = nullptr;
  }
  // The page goes before the bridge its objects use. The check covers a test that has already
  // closed its page.
  void TearDown() override {
    if (page_) closePage();
    sdk_modBridge_finalize();
    TempDirTest::TearDown();
  }
  // Needs the bridge from SetUp. The casts only drop const to fit the table field; the stubs never
  // write to their tables.
  void withModules() {
    SdkModule tts{}, asr{};
    tts.table = const_cast<SpeechTtsTable *>(&kTts);
    asr.table = const_cast<SpeechAsrTable *>(&kAsr);
    sdk_registerModule("TTS", &tts);
    sdk_registerModule("ASR", &asr);
  }
  // Returns only the entries of this one script and drops the script's value, so a test that also
  // wants the value runs the script again.
  std::vector<std::string> calls(const std::string &script) {
    g_calls.clear();
    run(script);
    return g_calls;
  }
};

TEST_F(SpeechObjects, TtsPassesItsArgumentsAsTheEngineExpects) {
  withModules();
  openPage("ui://tts.htm");
  struct Case {
    std::string script, result;
    std::vector<std::string> calls;
  };
  // An open with an address must set SERVERURL first and open second. An empty list of calls means
  // that the page object refused the arguments itself: setParam('speed', '') gives 0 without
  // reaching the table.
  const std::vector<Case> cases = {
      {"media.TTS.open()", "1", {"open"}},
      {"media.TTS.open('http://tts/')", "1", {"set 'SERVERURL' 'http://tts/'", "open"}},
      {"media.TTS.setText('hello')", "1", {"text 'hello' none"}},
      {"media.TTS.setText('hello', '')", "1", {"text 'hello' none"}},
      {"media.TTS.setText('hello', 'speed=5')", "1", {"text 'hello' 'speed=5'"}},
      {"media.TTS.setText()", "0", {}},
      {"media.TTS.play()", "1", {"play"}},
      {"media.TTS.pause() + media.TTS.stop() + media.TTS.close()", "3", {"pause", "stop", "close"}},
      {"media.TTS.setParam('speed', '5')", "1", {"set 'speed' '5'"}},
      {"media.TTS.setParam('speed')", "0", {}},
      {"media.TTS.setParam('', '5')", "0", {}},
      {"media.TTS.setParam('speed', '')", "0", {}},
      {"media.TTS.getParam('speed')", "5", {"get 'speed'"}},
      {"typeof media.TTS.getParam('speed')", "string", {"get 'speed'"}},
      {"media.TTS.getParam('volume')", "0", {"get 'volume'"}},
      {"media.TTS.getParam('')", "0", {}},
      {"media.TTS.getParam()", "0", {}},
      {"media.TTS.status", "idle", {"get 'status'"}},
  };
  // Each script runs twice, first for its calls and then for its value, so a case must give the
  // same outcome when repeated.
  for (const Case &c : cases) {
    EXPECT_EQ(calls("var r = " + c.script), c.calls) << c.script;
    EXPECT_EQ(run(c.script), c.result) << c.script;
  }
  g_result = -1;
  EXPECT_EQ(run("[media.TTS.open(), media.TTS.play(), media.TTS.setText('x'), media.TTS.close()].join()"), "0,0,0,0");
  g_status = "";
  EXPECT_EQ(run("String(media.TTS.status)"), "null");
  // The script catches the error itself, so the result is the bare message without the exception's
  // type.
  EXPECT_EQ(run("try { media.TTS.status = 'x'; 'written' } catch (e) { e.message }"),
            "Attempt to set a property that is not settable.");
}

// Each read of "roles" gets a new array of records, which the page object frees once it has
// copied them: role objects read their own copies long after (the AddressSanitizer build of
// these tests reports a read of a freed array, and the leak checker an array not freed).
TEST_F(SpeechObjects, RolesAreCopiesOfTheEnginesVoices) {
  withModules();
  openPage("ui://tts.htm");
  EXPECT_EQ(run("media.TTS.roles.map(function (r) { return [r.name, r.languages, r.sex].join('/'); }).join()"),
            "Mei/zh/female,Tom/en/male");
  EXPECT_EQ(run("media.TTS.currentRole.name"), "Tom");
  // Indexes on both sides of the valid range 0 to 1 must give null, not a record outside the
  // array.
  g_currentRole = -1;
  EXPECT_EQ(run("String(media.TTS.currentRole)"), "null");
  g_currentRole = 5;
  EXPECT_EQ(run("String(media.TTS.currentRole)"), "null");
  g_roleCount = 0;
  EXPECT_EQ(run("String(media.TTS.roles)"), "null");
  g_roleCount = 2;
  g_currentRole = 1;
  // Makes 100 further arrays after the two kept values were read, giving the allocator many
  // chances to reuse memory that a role might still point to. Both values are page globals, so the
  // collections below cannot take them.
  run("var kept = media.TTS.roles; var current = media.TTS.currentRole;"
      "(function () { for (var i = 0; i < 50; ++i) { media.TTS.roles; media.TTS.roles; } })()");
  for (int i = 0; i < 3; ++i) jscore_garbage_collect(page_);
  EXPECT_EQ(run("kept[1].sex + ' ' + kept[0].name + ' ' + current.languages"), "male Mei en");
}

// Over the real "TTS" module (its engine opened on the wave service over SDL's dummy output):
// the 18 voices of its table, the current one, and role objects read after the engine's
// arrays are gone.
TEST_F(SpeechObjects, RolesOverTheRealModuleAreTheVoiceTable) {
  tavrix_porting_resetOps();
  WbxSound_install();
  // Must be set before the wave service starts. The services then come up in order, event manager,
  // loop, wave and TTS, and are taken down in reverse at the end.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
  ASSERT_GT(McEventLoop_attachThread(), 0);
  ASSERT_EQ(McWave_initialize(), 0);
  ASSERT_EQ(TTS_initialize(), 1);
  openPage("ui://tts.htm");
  EXPECT_EQ(run("String(media.TTS.roles)"), "null");  // not open: no voices yet
  EXPECT_EQ(run("media.TTS.open()"), "1");
  EXPECT_EQ(run("media.TTS.roles.length"), "18");
  // Keeps r as a page global, because r[8] is read again after more arrays and several
  // collections.
  EXPECT_EQ(run("var r = media.TTS.roles;"
                "[r[0].name, [r[2].name, r[2].languages, r[2].sex].join('/'), r[15].sex, r[16].sex, r[17].sex].join()"),
            "xiaoyan,Catherine/English-EN/female,girl,child,oldman");
  EXPECT_EQ(run("media.TTS.currentRole.name"), "xiaoyan");
  // The voice is found without regard to case: 'HENRY' selects the voice named henry.
  EXPECT_EQ(run("media.TTS.setParam('ROLE', 'HENRY') + ' ' + media.TTS.currentRole.name"), "1 henry");
  run("(function () { for (var i = 0; i < 20; ++i) media.TTS.roles; })()");
  for (int i = 0; i < 3; ++i) jscore_garbage_collect(page_);
  EXPECT_EQ(run("r[8].name + ' ' + r[8].languages"), "vixm Chinese-YueYu");
  EXPECT_EQ(run("media.TTS.close()"), "1");
  // Closed here, not in TearDown, so that the page's objects are gone before the TTS module is
  // finalised.
  closePage();
  TTS_finalize();
  McWave_finalize();
  McEventLoop_detachThread();
  event_manager_finalize();
  unsetenv("SDL_AUDIODRIVER");
}

TEST_F(SpeechObjects, AsrForwardsEachCallWithItsArguments) {
  withModules();
  openPage("ui://asr.htm");
  struct Case {
    std::string script, result;
    std::vector<std::string> calls;
  };
  // Unlike TTS, most incomplete calls still reach the table: open('a', 'b') and setParam('vad')
  // arrive with null arguments. The timeout is given in seconds and passed on in milliseconds, so
  // 5 becomes 5000; 1.7 is cut to 1 and NaN becomes 0.
  const std::vector<Case> cases = {
      {"media.ASR.open()", "1", {"open none"}},
      {"media.ASR.open('lang=zh')", "1", {"open 'lang=zh'"}},
      {"media.ASR.open('a', 'b')", "1", {"open none"}},
      {"media.ASR.initScene('tv')", "1", {"scene 'tv'"}},
      {"media.ASR.initScene()", "0", {"scene ''"}},
      {"media.ASR.setParam('vad', 'on')", "1", {"param 'vad' 'on'"}},
      {"media.ASR.setParam('vad')", "1", {"param none none"}},
      {"media.ASR.recordingTimeout(1, 5)", "1", {"timeout 1 5000"}},
      {"media.ASR.recordingTimeout()", "1", {"timeout 0 0"}},
      {"media.ASR.recordingTimeout(1.7, NaN)", "1", {"timeout 1 0"}},
      {"media.ASR.startRecognition() + media.ASR.stopRecognition()", "2", {"start", "stop"}},
      {"media.ASR.restartRecognise()", "-1", {"restart"}},
      {"media.ASR.getRecordingVolume()", "37", {}},
      {"String(media.ASR.getRecordingData())", "undefined", {}},
      {"media.ASR.getResult()", "\xe4\xbd\xa0\xe5\xa5\xbd", {}},
      {"media.ASR.getServiceParam(0, 'SERVICE_ID')", "301", {"service 0 'SERVICE_ID'"}},
      {"media.ASR.getServiceParam(0, 'name')", "0", {"service 0 'name'"}},
      {"media.ASR.getServiceParam()", "0", {"service 0 ''"}},
      {"media.ASR.close()", "1", {"close"}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(calls("var r = " + c.script), c.calls) << c.script;
    EXPECT_EQ(run(c.script), c.result) << c.script;
  }
  g_data = "pcm";
  EXPECT_EQ(run("media.ASR.getRecordingData()"), "pcm");
  // Only open('a', 'b') has two arguments, and the loop ran it twice, hence 2.
  EXPECT_EQ(logCount("[ASR] media.Asr.open, argumentCount:2"), 2u);
}

TEST_F(SpeechObjects, WithoutTheModulesMethodsAnswerZeroOrNothing) {
  openPage("ui://speech.htm");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"media.TTS.open('x')", "0"}, {"media.TTS.setText('x')", "0"}, {"media.TTS.play()", "0"},
      {"media.TTS.getParam('speed')", "0"}, {"String(media.TTS.roles)", "null"},
      {"String(media.TTS.currentRole)", "null"}, {"String(media.TTS.status)", "null"},
      {"media.ASR.open()", "0"}, {"media.ASR.initScene('tv')", "0"}, {"media.ASR.recordingTimeout(1, 5)", "0"},
      {"String(media.ASR.getResult())", "undefined"}, {"String(media.ASR.getRecordingData())", "undefined"},
      {"media.ASR.getServiceParam(0, 'ts_id')", "0"}, {"media.ASR.setParam('a', 'b')", "0"},
  };
  for (const auto &[script, expected] : cases) EXPECT_EQ(run(script), expected) << script;
  // SetUp emptied the log and no table was registered, so an entry here would mean that a stub had
  // been reached.
  EXPECT_TRUE(g_calls.empty());
}

}  // namespace
