// The global object "Tavrix" in box-side page contexts (the registry installs it as on the
// box): the engine's table rules, global variables, bad arguments, files under the box's file
// root and the tables it drives, stood in for by small recording tables.
#include "commonjsi.h"
#include "common_objects.h"
#include "control_interface.h"
#include "js_run.h"
#include "js_test_pages.h"
#include "mc_file.h"
#include "page_script.h"
#include "sdk_module.h"
#include "sdk_test_clock.h"
#include "tavrix.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Posted {
  int code;
  uintptr_t p1, p2;
};
std::vector<Posted> g_posted;
int recordPost(int code, uintptr_t p1, uintptr_t p2) {
  g_posted.push_back({code, p1, p2});
  return 1;
}

const auto run = jsRun;

class Tavrix : public TwoPages {
 protected:
  void SetUp() override {
    TwoPages::SetUp();
    std::string pattern = (fs::temp_directory_path() / "tavrix-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ASSERT_EQ(McFileSys_setRoot(root_.c_str()), 1);
    CommonJSI_initialize();
    jscore_real_register(pageA, globalA());
    jscore_real_register(pageB, globalB());
  }
  void TearDown() override {
    sdk_unregisterModule("control");
    stopCommonObjects();
    TwoPages::TearDown();
    McFileSys_setRoot(nullptr);
    fs::remove_all(root_);
  }
  fs::path root_;
};

TEST_F(Tavrix, FollowsTheEngineRulesOfItsTables) {
  // Every table name is enumerable; the page sees the same object everywhere.
  EXPECT_EQ(run(pageA, "Object.keys(Tavrix).length >= 61 && Object.keys(Tavrix).indexOf('currentStatus') >= 0"
                       " && Object.keys(Tavrix).indexOf('uncompressFile') >= 0"),
            "true");
  EXPECT_EQ(run(pageA, "String(Tavrix)"), "[object Tavrix]");
  EXPECT_TRUE(JSValueIsStrictEqual(pageA, jsEval(pageA, "Tavrix"), jsEval(pageB, "Tavrix")));
  // Write-only: the read raises, the write is taken.
  EXPECT_EQ(run(pageA, "Tavrix.webReturnValue"), "threw: ReferenceError: Static value property defined with NULL getProperty callback.");
  EXPECT_EQ(run(pageA, "Tavrix.webReturnValue = 5; 'ok'"), "ok");
  EXPECT_EQ(run(pageA, "Tavrix.P2P"), "threw: ReferenceError: Static value property defined with NULL getProperty callback.");
  // Read-only: the write raises and the getter answers as before.
  EXPECT_EQ(run(pageA, "Tavrix.currentStatus = 7"), "threw: TypeError: Attempt to set a property that is not settable.");
  EXPECT_EQ(run(pageA, "Tavrix.currentStatus"), "1");
  // The objects the getters make; methods exist as functions.
  EXPECT_EQ(run(pageA, "[Tavrix.mainFrame, Tavrix.focus, Tavrix.misc, Tavrix.System, Tavrix.skin, Tavrix.Media].join()"),
            ",[object XXfocus],[object misc],[object System],[object Skin],[object Media]");
  EXPECT_EQ(run(pageA, "typeof Tavrix.debug + typeof Tavrix.uncompressFile"), "functionfunction");
}

TEST_F(Tavrix, GlobalVariablesAreSharedByPagesMatchedWithoutCaseAndListedNewestFirst) {
  EXPECT_EQ(run(pageA, "Tavrix.getGlobalVar('unknown') === ''"), "true");
  EXPECT_EQ(run(pageA, "Tavrix.setGlobalVar('A', 1)"), "1");
  EXPECT_EQ(run(pageB, "Tavrix.getGlobalVar('a')"), "1");
  EXPECT_EQ(run(pageA, "Tavrix.setGlobalVar('x', 'one'); Tavrix.setGlobalVar('y', {k: [1, 2]}); Tavrix.globalVarList().join()"),
            "y,x,A");
  // Setting a name again replaces it and makes it the newest.
  EXPECT_EQ(run(pageB, "Tavrix.setGlobalVar('X', 'two'); Tavrix.globalVarList().join()"), "X,y,A");
  EXPECT_EQ(run(pageB, "Tavrix.getGlobalVar('y').k[1]"), "2");
  // A stored value outlives collections.
  jscore_garbage_collect(pageA);
  EXPECT_EQ(run(pageB, "Tavrix.getGlobalVar('Y').k.length"), "2");
  EXPECT_EQ(run(pageA, "Tavrix.delGlobalVar('x')"), "1");
  EXPECT_EQ(run(pageA, "Tavrix.globalVarList().join()"), "y,A");
  // A long name is cut to 1,023 bytes, never inside a character.
  EXPECT_EQ(run(pageA, "Tavrix.setGlobalVar('n' + '\\u00e9'.repeat(600), 3); Tavrix.getGlobalVar('n' + '\\u00e9'.repeat(511))"), "3");
}

// The variables outlive their pages, so their number and total size are bounded (4,096 and
// 16 MiB by default): a store past a bound is dropped as if there were no memory for it. The
// call still answers 1, and the variables already there are kept.
TEST_F(Tavrix, GlobalVariablesPastTheirBoundsAreDroppedAndTheOthersKept) {
  const struct {
    const char *script;
    const char *expected;
  } cases[] = {
      // 12 MiB (6 Mi UTF-16 characters) fits; a second one does not, nor a 17 MiB one.
      {"var before = Tavrix.globalVarList().length; Tavrix.setGlobalVar('big', 'x'.repeat(6 << 20))", "1"},
      {"Tavrix.getGlobalVar('big').length", "6291456"},
      {"Tavrix.setGlobalVar('big2', 'y'.repeat(6 << 20)) + ':' + Tavrix.getGlobalVar('big2').length", "1:0"},
      {"Tavrix.setGlobalVar('huge', 'z'.repeat(17 << 19)) + ':' + Tavrix.getGlobalVar('huge').length", "1:0"},
      // A store too large for the room left keeps the value the name had.
      {"Tavrix.setGlobalVar('big', ['w'.repeat(5 << 20), 'w'.repeat(5 << 20)]) + ':' + Tavrix.getGlobalVar('big').length",
       "1:6291456"},
      // Replacing a value makes its room free again.
      {"Tavrix.setGlobalVar('big', 1) + Tavrix.setGlobalVar('big2', 'y'.repeat(6 << 20)) + ':' +"
       " Tavrix.getGlobalVar('big2').length",
       "2:6291456"},
      {"Tavrix.delGlobalVar('big2') + ':' + (Tavrix.globalVarList().length - before)", "1:1"},
      // 100,000 names: 4,096 are kept, the newest dropped, and a kept one can still change.
      {"var answers = 0; for (var i = 0; i < 100000; ++i) answers += Tavrix.setGlobalVar('n' + i, i);"
       " answers + ':' + Tavrix.globalVarList().length",
       "100000:4096"},
      {"Tavrix.getGlobalVar('n0') + ':' + Tavrix.getGlobalVar('n99999') + ':' + Tavrix.getGlobalVar('big')", "0::1"},
      {"Tavrix.setGlobalVar('big', 'again') + ':' + Tavrix.getGlobalVar('BIG')", "1:again"},
  };
  for (const auto &c : cases) EXPECT_EQ(run(pageA, c.script), c.expected) << c.script;
}

// A page that retries a refused store logs it once; another page storing that name logs it
// again (a second later, as refusals write at most a line a second).
TEST_F(Tavrix, ARefusedStoreIsLoggedOncePerNameAndPage) {
  sdktest::Capture::install();
  const std::string store = "Tavrix.setGlobalVar('refusedTwice', 'z'.repeat(17 << 19))";
  const std::string line = "[Tavrix] setGlobalVar('refusedTwice') dropped: the bound js-global-vars-max-bytes is 16777216";
  sdk_testClock_advance(1000);  // past the line of any earlier refusal
  for (int i = 0; i < 3; ++i) EXPECT_EQ(run(pageA, store), "1");
  EXPECT_EQ(loggedLines(line), 1u);
  sdk_testClock_advance(1000);
  EXPECT_EQ(run(pageB, store), "1");
  EXPECT_EQ(run(pageB, store), "1");
  EXPECT_EQ(loggedLines(line), 2u);
  tavrix_porting_resetOps();
  sdk_testClock_reset();
}

// Wrong counts and types answer as listed, never with an exception.
TEST_F(Tavrix, BadArgumentsGiveTheirListedAnswers) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Tavrix.setGlobalVar('a')", "null"},
      {"Tavrix.setGlobalVar(1, 2)", "null"},
      {"Tavrix.setGlobalVar('a', 1, 2)", "null"},
      {"Tavrix.getGlobalVar()", "null"},
      {"Tavrix.getGlobalVar(5)", "null"},
      {"Tavrix.delGlobalVar({})", "null"},
      {"Tavrix.getFileContent()", "null"},
      {"Tavrix.getFileContent(1)", "null"},
      {"Tavrix.getFileContent('a', 'b')", "null"},
      {"Tavrix.debug()", "null"},
      {"Tavrix.ioctlRead(3)", "null"},
      {"Tavrix.ioctlWrite(3, 'v')", "null"},
      {"Tavrix.ioctlMidWrite('a')", "undefined"},
      {"Tavrix.ioctlMidRead()", "undefined"},
      {"Tavrix.setQuickShow()", "undefined"},
      {"Tavrix.showScrollbar(1, 2)", "undefined"},
      {"Tavrix.uncompressFile('a')", "undefined"},
      {"Tavrix.uncompressFile(1, 2)", "-2"},
      {"Tavrix.uncompressFile('/missing.zip', '/out')", "-1"},
      {"Tavrix.setBootAdStatus()", "undefined"},
      {"Tavrix.clearHistory()", "undefined"},
      {"Tavrix.setPageViewSize(1)", "undefined"},
      {"Tavrix.printScreen()", "undefined"},
      {"Tavrix.injectJSFile('a')", "undefined"},
      {"Tavrix.injectCSSCode()", "undefined"},
      {"Tavrix.enterMode()", "-1"},
      {"Tavrix.enterMode('a', 1, 2)", "-1"},
      {"Tavrix.enterMode('dvb epg', 2)", "-1"},  // no mode entry until the DVB core hands its own
      {"Tavrix.exitMode(1, 2)", "null"},
      {"Tavrix.method2Function(1)", "null"},
      {"Tavrix.prototype2Function()", "null"},
      {"Tavrix.sendSimulateEvent('a', 1, 2)", "null"},
      {"Tavrix.sendSimulateEvent(1, 2)", "null"},
      {"Tavrix.unInjectJSByName()", "undefined"},
      {"Tavrix.unInjectCSSByName()", "undefined"},
      {"Tavrix.testUncompress()", "1"},
      {"Tavrix.unzip('a')", "-1"},
      {"Tavrix.unzip('/missing.zip', '/out')", "-1"},
      {"Tavrix.enterStandby({})", "0"},
      {"Tavrix.getDisplayString()", "undefined"},
      {"Tavrix.getDisplayString(12.5)", "12.5"},
      {"Tavrix.registerGlobalObject('a')", "null"},
      {"Tavrix.registerGlobalObject('a', {}, 3)", "null"},
      {"Tavrix.registerGlobalObject('a', undefined)", "1"},
      {"Tavrix.registerGlobalObject('a', null)", "1"},
      {"Tavrix.unregisterGlobalObject()", "null"},  // no name: refused
      {"Tavrix.unregisterGlobalObject('never registered')", "1"},
  };
  for (const auto &[script, expected] : cases) EXPECT_EQ(run(pageA, "String(" + script + ")"), expected) << script;
}

// The mode entry as the box's DVB core answers: its known names (EPG here) enter a mode, any
// other name is refused with -1.
std::vector<std::pair<std::string, int>> g_modes;
int recordMode(const char *name, int parameter) {
  g_modes.emplace_back(name, parameter);
  return std::string(name) == "EPG" ? 7 : std::string(name) == "common" ? 0 : -1;
}

TEST_F(Tavrix, EnterModeReachesTheModeEntryTheBoxHandsIt) {
  g_modes.clear();
  Tavrix_setEnterModeHook(recordMode);
  EXPECT_EQ(run(pageA, "String(Tavrix.enterMode(' E P G ', 2))"), "7");
  EXPECT_EQ(run(pageA, "String(Tavrix.enterMode('dvb epg', 2))"), "-1");
  EXPECT_EQ(run(pageA, "String(Tavrix.enterMode('EPG'))"), "7");
  EXPECT_EQ(run(pageA, "String(Tavrix.exitMode())"), "null");
  EXPECT_EQ(run(pageA, "String(Tavrix.enterMode('EPG', 1, 2))"), "-1") << "three arguments reach no entry";
  Tavrix_setEnterModeHook(nullptr);
  const std::vector<std::pair<std::string, int>> expected = {{"EPG", 2}, {"dvbepg", 2}, {"EPG", 0}, {"common", 0}};
  EXPECT_EQ(g_modes, expected);
  EXPECT_EQ(run(pageA, "String(Tavrix.enterMode('EPG', 2))"), "-1") << "the entry is gone with the DVB core";
}

TEST_F(Tavrix, DisplayStringsAreCutTo512UnitsNeverInsideASurrogatePair) {
  EXPECT_EQ(run(pageA, "Tavrix.getDisplayString('x'.repeat(600)).length"), "512");
  // A pair straddling unit 512 is dropped whole.
  EXPECT_EQ(run(pageA, "var s = Tavrix.getDisplayString('x'.repeat(511) + '\\ud83d\\ude00' + 'y'); s.length + ':' + s.charCodeAt(510)"),
            "511:120");
  EXPECT_EQ(run(pageA, "Tavrix.getDisplayString('x'.repeat(510) + '\\ud83d\\ude00').length"), "512");
}

TEST_F(Tavrix, FilesAreReadOnlyInsideTheBoxsFileRoot) {
  std::ofstream(root_ / "x.txt") << "inside the root";
  EXPECT_EQ(run(pageA, "Tavrix.getFileContent('/x.txt')"), "inside the root");
  EXPECT_EQ(run(pageA, "Tavrix.getFileContent('x.txt')"), "inside the root");
  // Climbing out of the root, a directory and a missing file give null.
  EXPECT_EQ(run(pageA, "String(Tavrix.getFileContent('../../etc/passwd'))"), "null");
  EXPECT_EQ(run(pageA, "String(Tavrix.getFileContent('/'))"), "null");
  EXPECT_EQ(run(pageA, "String(Tavrix.getFileContent('/none.txt'))"), "null");
  // An absolute host path names a box path under the root, not the host's file.
  EXPECT_EQ(run(pageA, "String(Tavrix.getFileContent('/etc/hostname'))"), "null");
}

TEST_F(Tavrix, UnzipAnswersTheArchivesResult) {
  if (std::system("command -v zip >/dev/null 2>&1") != 0) GTEST_SKIP() << "zip is not installed";
  fs::create_directories(root_ / "src" / "sub");
  std::ofstream(root_ / "src" / "a.txt") << "alpha";
  std::ofstream(root_ / "src" / "sub" / "b.txt") << "beta";
  const std::string make = "cd '" + (root_ / "src").string() + "' && zip -q -r ../pack.zip a.txt sub";
  ASSERT_EQ(std::system(make.c_str()), 0);
  EXPECT_EQ(run(pageA, "Tavrix.unzip('/pack.zip', '/out')"), "1");
  EXPECT_EQ(run(pageA, "Tavrix.getFileContent('/out/a.txt') + Tavrix.getFileContent('/out/sub/b.txt')"), "alphabeta");
  // The storage road unpacks the same archive.
  EXPECT_EQ(run(pageA, "Tavrix.uncompressFile('/pack.zip', '/stored')"), "1");
  EXPECT_EQ(run(pageA, "Tavrix.getFileContent('/stored/sub/b.txt')"), "beta");
  // Not an archive: 0.
  std::ofstream(root_ / "bad.zip") << "this is no archive";
  EXPECT_EQ(run(pageA, "Tavrix.unzip('/bad.zip', '/out2')"), "0");
  EXPECT_EQ(run(pageA, "Tavrix.testUncompress('/pack.zip')"), "1");
}

TEST_F(Tavrix, SimulatedEventsArePostedThroughControl) {
  sdk_modBridge_initialize();
  static ControlInterface table{};
  table.ControlEvent_post = recordPost;
  SdkModule record{};
  record.table = &table;
  ASSERT_EQ(sdk_registerModule("control", &record), 1);
  g_posted.clear();
  EXPECT_EQ(run(pageA, "[Tavrix.sendSimulateEvent(2, 13, 0), Tavrix.sendSimulateEvent(0, 37, 1),"
                       " Tavrix.sendSimulateEvent(1, 38, 0), Tavrix.sendSimulateEvent(9, 4, 5),"
                       " Tavrix.sendSimulateEvent(42, 6, 7)].join()"),
            ",,,,");
  const std::vector<std::vector<uintptr_t>> expected = {
      {6147, 13, 0}, {6146, 37, 1}, {6145, 38, 0}, {32798, 4, 5}, {32774, 6, 7}};
  ASSERT_EQ(g_posted.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(static_cast<uintptr_t>(g_posted[i].code), expected[i][0]);
    EXPECT_EQ(g_posted[i].p1, expected[i][1]);
    EXPECT_EQ(g_posted[i].p2, expected[i][2]);
  }
  // A text to type goes as zero-terminated UTF-16 with code 32795.
  g_posted.clear();
  run(pageA, "Tavrix.sendSimulateEvent(5, 'h\\u00e9', 1)");
  ASSERT_EQ(g_posted.size(), 1u);
  EXPECT_EQ(g_posted[0].code, 32795);
  const auto *text = reinterpret_cast<const JSChar *>(g_posted[0].p1);
  EXPECT_EQ(text[0], 'h');
  EXPECT_EQ(text[1], 0xE9);
  EXPECT_EQ(text[2], 0);
}

}  // namespace
