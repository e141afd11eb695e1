// The system object "misc" from a box-side page: its properties over the real settings store,
// the unified-time module and the SI manager, a recording AV display and frame manager; its
// methods over the store (page globals), the real message manager, the real sound-effect and
// input-method modules, and the digests checked against python3 and openssl.
#include "hardware_env.h"

#include "avmgr.h"
#include "browserapp.h"
#include "dvb_nit.h"
#include "dvb_si.h"
#include "dvbc_neighbours.h"
#include "dvbcore_mem.h"
#include "ime_api.h"
#include "mc_event.h"
#include "mc_mem.h"
#include "message_manager.h"
#include "sdk_file.h"
#include "soundeffect_api.h"
#include "storage_manager.h"
#include "ts_section_writer.h"
#include "unitime.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace {

using t3test::HardwarePage;

// What a shell command prints, without the last line feed.
std::string shell(const std::string &command) {
  // Stays empty when popen fails, so a caller sees a missing tool as an empty answer.
  std::string out;
  if (FILE *p = popen(command.c_str(), "r")) {
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The AV manager's display control as the background colour reaches it.
struct Display {
  // One entry per control call, with the sample and code packed into one number: sample 105 with
  // code 11 is stored as 105 * 1000 + 11 = 105011.
  static inline std::vector<std::pair<int, uint32_t>> calls;
  // A non-null token; the functions here take the handle but do not read through it.
  static AVManager *handle() { return reinterpret_cast<AVManager *>(1); }
  static int sample(AVManager *, int windowType) { return 100 + windowType; }
  static int control(uintptr_t sample, int code, uintptr_t value) {
    calls.emplace_back(static_cast<int>(sample) * 1000 + code, static_cast<uint32_t>(value));
    return 0;
  }
};

// A frame manager of plain widget records: name, URL, flags, z-order; options by kind.
struct Frames {
  // What the calls left behind for one widget. `minimized` counts calls, while the flags hold the
  // last value passed.
  struct Widget {
    std::string name, url;
    int withoutFocus = 0, discard = 0, z = 0, minimized = 0;
  };
  // An id is the record's position plus one, so 0 is free to mean "not found". Records are never
  // removed within a test, which keeps the ids valid; SetUp empties the list.
  static inline std::vector<Widget> widgets;
  static inline std::map<int, uintptr_t> options;
  static inline std::string overlay;
  static int create(int *id, const char *name, const char *url) {
    widgets.push_back({name, url});
    *id = static_cast<int>(widgets.size());
    return 1;
  }
  // Gives the id of the first record with that name, or 0. A caller that wants one window per name
  // has to ask here before calling create, which appends without looking for duplicates.
  static int find(const char *name) {
    for (size_t i = 0; i < widgets.size(); ++i)
      if (widgets[i].name == name) return static_cast<int>(i) + 1;
    return 0;
  }
  // Returns the running count, so a second call gives 2. The `at` in this and the next functions
  // throws for an id that was not handed out.
  static int minimize(int id) { return ++widgets.at(id - 1).minimized; }
  static int z(int id, int level) { return widgets.at(id - 1).z = level; }
  static void focus(int id, int v) { widgets.at(id - 1).withoutFocus = v; }
  static void discard(int id, int v) { widgets.at(id - 1).discard = v; }
  static int load(int id, const char *url) { return (widgets.at(id - 1).url = url), 1; }
  // Keeps the raw value by kind, a later call replacing the earlier one. Kind 5 carries a pointer
  // to an overlay record, so its name and rectangle are turned into text during the call and the
  // checks do not depend on how long that record lives.
  static void option(int kind, uintptr_t value) {
    options[kind] = value;
    if (kind == 5) {
      const auto *o = reinterpret_cast<const BrowserFrameworksOverlay *>(value);
      overlay = std::string(o->name) + ":" + std::to_string(o->rect[0]) + "," + std::to_string(o->rect[1]) + "," +
                std::to_string(o->rect[2]) + "," + std::to_string(o->rect[3]);
    }
  }
  static inline BrowserappInterface table{};
};

// The fixture builds on the hardware page: the base brings up the box, then the settings store,
// the time module and the two recording modules are added, and only then is "misc" made and hung
// on page A's global object. TearDown removes the additions before the base takes the box down.
class Misc : public HardwarePage {
 protected:
  void SetUp() override {
    HardwarePage::SetUp();
    useStore();
    // The base fixture has put its fixed clock under this name. It is taken out first so that the
    // real time module can serve the time zone tests.
    sdk_unregisterModule("Dazuvuriv");
    ASSERT_EQ(Dazuvuriv_initialize(), 1);
    Display::calls.clear();
    // Cleared first, so entries that are not set below are null pointers.
    av_ = AvmgrInterface{};
    av_.getHandle = Display::handle;
    av_.getSample = Display::sample;
    av_.displayCtl = Display::control;
    SdkModule avRecord{};
    // The table is a member of the fixture, so it stays in place until TearDown unregisters the
    // module.
    avRecord.table = &av_;
    ASSERT_EQ(sdk_registerModule("avmgr", &avRecord), 1);
    // The recorder's state is static and outlives a fixture, so each test has to start by emptying
    // it.
    Frames::widgets.clear();
    Frames::options.clear();
    Frames::table = BrowserappInterface{};
    Frames::table.PageWidget_create = Frames::create;
    Frames::table.PageWidget_findByName = Frames::find;
    Frames::table.PageWidget_minimize = Frames::minimize;
    Frames::table.PageWidget_setZIndex = Frames::z;
    Frames::table.PageWidget_setWithoutFocus = Frames::focus;
    Frames::table.PageWidget_setDiscardEvent = Frames::discard;
    Frames::table.PageWidget_loadURL = Frames::load;
    Frames::table.BrowserFrameworks_setOption = Frames::option;
    SdkModule frames{};
    frames.table = &Frames::table;
    ASSERT_EQ(sdk_registerModule("browserapp", &frames), 1);
    JSValueRef misc = SysObjects_makeSystem(pageA, 0);
    JSStringRef key = JSStringCreateWithUTF8CString("misc");
    JSObjectSetProperty(pageA, globalA(), key, misc, 0, nullptr);
    // The create call gave this reference to the caller; setting the property does not take it
    // over.
    JSStringRelease(key);
  }
  void TearDown() override {
    // The order matters: the SI manager lets go of the NIT manager before that one is deleted,
    // then the SI manager goes, and the heap is closed last. Tests that never called useSi skip
    // these steps.
    if (si_) si_->nitManager = nullptr;
    if (nit_) DvbNitManager_delete(nit_);
    if (si_) DvbSiManager_delete(si_);
    if (si_) dvbcore_heap_finalize();
    sdk_unregisterModule("browserapp");
    sdk_unregisterModule("avmgr");
    Dazuvuriv_finalize();
    HardwarePage::TearDown();
  }
  // Called only by tests that need service information, since others check the answers without it.
  // The heap comes up before the manager is created.
  void useSi() {
    ASSERT_EQ(dvbcore_heap_initialize(), 1);
    const DvbSiCreateInfo info{this, nullptr, nullptr, 0x300000};
    si_ = DvbSiManager_new(&info);
    ASSERT_NE(si_, nullptr);
  }
  AvmgrInterface av_{};
  DvbSiManager *si_ = nullptr;
  // Made by the marquee test alone, and attached to the SI manager by hand there.
  DvbNitManager *nit_ = nullptr;
};

// 28800 is eight hours in seconds. The writes run in sequence on one setting, so the order carries
// meaning: 8 follows -3600 and -43201 follows 3600, and reading 28800 after each shows that the
// write replaced the earlier zone and did not merely leave it. -43201 is one second beyond twelve
// hours west. The quoted '-3600' shows that text is taken as a number.
TEST_F(Misc, TimeZoneWritesAreRangedAndReadBackFromTheClock) {
  struct Case {
    const char *write;
    const char *read;
  };
  for (const Case &c : {Case{"50000", "28800"}, Case{"'-3600'", "-3600"}, Case{"8", "28800"}, Case{"3600", "3600"},
                        Case{"-43201", "28800"}}) {
    EXPECT_EQ(run(std::string("misc.timeZone = ") + c.write + "; misc.timeZone"), c.read) << c.write;
  }
}

TEST_F(Misc, TextSettingsAndTheCaMessageFrequency) {
  // Array join prints null and undefined as empty text, so this holds for a setting that reads as
  // any of them; where the difference matters the tests apply String first.
  EXPECT_EQ(run("[misc.UUNumber, misc.stockPromptPage].join('|')"), "|");
  // The number 5 is no text, so stockFileUpdAddr still reads empty below.
  run("misc.UUNumber = 'UU-7'; misc.stockHostPage = 'http://h/'; misc.stockFileUpdAddr = 5;");
  EXPECT_EQ(run("[misc.UUNumber, misc.stockHostPage, misc.stockFileUpdAddr].join('|')"), "UU-7|http://h/|");
  EXPECT_EQ(run("String(misc.CAMessageFrequency)"), "null");
  // Zero, digits given as text and a negative number each leave the setting unset, so it goes on
  // reading null.
  for (const char *ignored : {"0", "'30'", "-4"})
    EXPECT_EQ(run(std::string("misc.CAMessageFrequency = ") + ignored + "; String(misc.CAMessageFrequency)"), "null")
        << ignored;
  EXPECT_EQ(run("misc.CAMessageFrequency = 30; misc.CAMessageFrequency"), "30");
  // Closing and reopening the store makes the next read come from what was saved. The number 30
  // joined to the text 'UU-7' gives "30UU-7".
  reloadStore();
  EXPECT_EQ(run("misc.CAMessageFrequency + misc.UUNumber"), "30UU-7") << "kept by the store";
}

TEST_F(Misc, FixedMembersProductAndUtcTime) {
  // Mapping through String keeps null and undefined apart, which tells members that answer null
  // from names that give no value.
  EXPECT_EQ(run("[misc.watermark, misc.network, misc.getUDPMessage, misc.isHDPlatform].map(String).join()"),
            "null,null,null,null");
  EXPECT_EQ(run("[misc.audienceRatingName, misc.adExtendedURL, misc.RemoteCtlStatus].map(String).join()"),
            "undefined,undefined,undefined");
  EXPECT_GE(logged("MISC_PROP_isHDPlatform is false"), 1u);
  // product is the STB object over the hardware block's record.
  EXPECT_EQ(run("var p = misc.product; p.autoTurnOffTime = 'x'; typeof p.reboot"), "function");
  t3test::BoxClock::seconds = 0;
  // The real time module gives way to the fixed clock, so the time read by the page is known to
  // the second.
  sdk_unregisterModule("Dazuvuriv");
  t3test::BoxClock::seconds = 1767323045;  // 2026-01-02 03:04:05 UTC
  t3test::BoxClock::install();
  // gmtime keeps the expected text independent of the host's time zone.
  const std::string expected =
      shell("python3 -c \"import time; print(time.strftime('%Y%m%d%H%M%S', time.gmtime(1767323045)))\"");
  EXPECT_EQ(run("misc.UTCTime"), expected);
}

TEST_F(Misc, OperatorCodeAndBackgroundColour) {
  // The operator code needs the SI manager; without this call there is none in the fixture.
  useSi();
  EXPECT_EQ(run("misc.operatorCode = '12'; misc.operatorCode"), "12");
  // An object is neither number nor text: the code falls to 0 and the log names the type.
  EXPECT_EQ(run("misc.operatorCode = {}; misc.operatorCode"), "0");
  EXPECT_GE(logged("unknown code type"), 1u);
  run("misc.backgroundLayerColor = 0x00FF00; misc.backgroundLayerColor = 'red'; misc.backgroundLayerColor = {};");
  // Three writes give two calls. 0x00FF00 arrives as 0xFF00FF00, with the top byte filled in, and
  // the text 'red' arrives as 0xFF000000, with no colour bits set.
  const std::vector<std::pair<int, uint32_t>> expected{{105011, 0xFF00FF00u}, {105011, 0xFF000000u}};
  EXPECT_EQ(Display::calls, expected) << "window type 5's sample, control 11; an object changes nothing";
  EXPECT_GE(logged("misc.backgroundLayerColor, jstype"), 1u);
}

TEST_F(Misc, UserInfoKeepsAtMost2047CharactersAndEnablesIconLoading) {
  EXPECT_EQ(run("String(misc.userInfo)"), "null");
  EXPECT_GE(logged("open userInfo failed"), 1u);
  // Joining 3001 empty items puts 3000 letters between them, well over the limit. The shorter
  // write that follows must replace the text completely, with no tail left from the long one.
  EXPECT_EQ(run("misc.userInfo = new Array(3001).join('u'); misc.userInfo.length"), "2047");
  EXPECT_EQ(run("misc.userInfo = 'short'; misc.userInfo"), "short");
  // The option receives 1, not 5: the written value is reduced to on or off. Checking 1 first also
  // gives the later check for 0 its worth, because looking up a missing map entry would yield 0 by
  // itself.
  run("misc.enableIconLoading = '5'");
  EXPECT_EQ(Frames::options[1], 1u);
  run("misc.enableIconLoading = 0");
  EXPECT_EQ(Frames::options[1], 0u);
}

TEST_F(Misc, TripleDesMatchesOpensslAndMd5MatchesPython) {
  // The key "k" right-padded with '0' to 24 bytes, as openssl takes it in hexadecimal.
  std::string hexKey = "6b";
  // One byte 6b and 23 bytes 30 make 24 bytes, or 48 hexadecimal digits.
  for (int i = 0; i < 23; ++i) hexKey += "30";
  // One text fills a block exactly and the other runs one byte into a second block, so both
  // padding cases are covered.
  for (const std::string data : {"12345678", "123456789"}) {
    const std::string want =
        shell("printf '%s' '" + data + "' | openssl enc -des-ede3 -K " + hexKey +
              " -nosalt | python3 -c 'import sys; print(sys.stdin.buffer.read().hex().upper())'");
    // Tells a host without the tools from a wrong cipher result.
    ASSERT_FALSE(want.empty()) << "openssl";
    // For 8 characters n is 8, and openssl's 16 bytes are cut to the first 16 digits. For 9
    // characters n is 16, so all 32 digits are compared and the padding inside the last block has
    // to match as well.
    const size_t n = (data.size() + 7) / 8 * 8;  // the all-padding block is left out
    EXPECT_EQ(run("misc.tripleDES('" + data + "', 'k')"), want.substr(0, n * 2)) << data;
  }
  EXPECT_EQ(run("misc.tripleDES('', 'k')"), "");
  // Joining 26 empty items gives a key of 25 letters, one more than the cipher's 24 bytes. It is
  // refused with null, as are a missing key and arguments that are no text.
  EXPECT_EQ(run("[misc.tripleDES('x', new Array(26).join('k')), misc.tripleDES('x'), misc.tripleDES(1, 2)].map(String)"
                ".join()"),
            "null,null,null");
  const std::string md5 = shell("python3 -c \"import hashlib; print(hashlib.md5(b'abc').hexdigest())\"");
  EXPECT_EQ(run("[misc.MD5('abc'), misc.MD5(), misc.MD5('')].join('|')"), md5 + "||");
  // The rewritten configuration takes effect on the page already open, with no new "misc" object.
  describe("", "use-md5-support = no\n");
  EXPECT_EQ(run("String(misc.MD5('abc'))"), "null");
}

TEST_F(Misc, PageGlobalsAreTrimmedBoundedAndListed) {
  // The name is stored without its outer spaces, and a read that has them finds the same entry.
  EXPECT_EQ(run("misc.setGlobal('  a  ', 'x')"), "1");
  EXPECT_EQ(run("[misc.getGlobal('a'), misc.getGlobalEx('  a  '), misc.getGlobal('never')].join('|')"), "x|x|");
  // 64 characters are already too many for a name and 300 for a value; both writes answer -1. A
  // missing value or an empty name answers 0 instead.
  EXPECT_EQ(run("misc.setGlobal(new Array(65).join('n'), 'x')"), "-1");
  EXPECT_EQ(run("misc.setGlobal('b', new Array(301).join('v'))"), "-1");
  EXPECT_EQ(run("[misc.setGlobal('b'), misc.setGlobal('', 'x'), String(misc.getGlobal())].join()"), "0,0,null");
  EXPECT_EQ(run("misc.getGlobal(new Array(65).join('n'))"), "");
  EXPECT_EQ(run("misc.getGlobalList().indexOf('" STORAGE_GLOBAL_PREFIX "a') >= 0"), "true");
  // With 'a' these make 61 globals; the refused writes above added none. The list stops at 50
  // entries.
  for (int i = 0; i < 60; ++i) run("misc.setGlobalEx('g" + std::to_string(i) + "', 'v')");
  EXPECT_EQ(run("misc.getGlobalListEx().length"), "50");
  // The second deletion finds nothing and answers 0.
  EXPECT_EQ(run("[misc.deleteGlobal('a'), misc.deleteGlobal('a'), misc.getGlobal('a')].join('|')"), "1|0|");
  EXPECT_EQ(run("misc.deleteAllGlobal()"), "0");
  EXPECT_EQ(run("misc.getGlobal('g1')"), "v") << "the reset removes no global";
  reloadStore();
  // g59 was the last one written, past the count of 50, yet it survives a reload: the limit
  // belongs to the list and not to the store.
  EXPECT_EQ(run("misc.getGlobal('g59')"), "v");
}

TEST_F(Misc, WindowsAndTheScreen) {
  // No widget exists yet, so the lookup gives 0 and there is nothing to hide.
  EXPECT_EQ(run("misc.hideWindow()"), "0");
  // Each call answers 1, hence the sum 2. The second finds the widget made by the first and loads
  // a new address into it.
  EXPECT_EQ(run("misc.showWindow('a', 1, 2, 3, 4) + misc.showWindow('b&x=9#', 5, 6, 7, 8)"), "2");
  ASSERT_EQ(Frames::widgets.size(), 1u) << "created once";
  EXPECT_EQ(Frames::widgets[0].name, "WINDOW");
  // The characters &, = and # of the name are percent-encoded, so they cannot start a parameter or
  // a fragment of their own and the four position values stay readable.
  EXPECT_EQ(Frames::widgets[0].url, "ui://window.htm?b%26x%3D9%23&x=5&y=6&w=7&h=8");
  EXPECT_EQ(Frames::widgets[0].z, 10000);
  EXPECT_EQ(Frames::widgets[0].withoutFocus + Frames::widgets[0].discard, 2);
  // The recorder answers 1 and then 2, but the page sees 1 both times.
  EXPECT_EQ(run("[misc.hideWindow(), misc.hideWindow()].join()"), "1,1");
  // One call lacks the height and the other has a name of 94 characters. Both answer 0, and the
  // unchanged address below shows that nothing was loaded.
  EXPECT_EQ(run("[misc.showWindow('x', 1, 2, 3), misc.showWindow(new Array(95).join('q'), 1, 2, 3, 4)].join()"),
            "0,0");
  EXPECT_EQ(Frames::widgets[0].url, "ui://window.htm?b%26x%3D9%23&x=5&y=6&w=7&h=8");
  run("misc.setIconloadingPosition('spin', 10, 20, 30, 40)");
  EXPECT_EQ(Frames::overlay, "spin:10,20,30,40");
  // The size depends on the page's view, so only the separator is checked.
  EXPECT_NE(run("misc.pageViewSize()").find('*'), std::string::npos);
}

TEST_F(Misc, PlatformQueriesAndTheMarquee) {
  EXPECT_EQ(run("misc.getAbility()"), "2D=0;3D=0;MP3=0;pluginManager=0;AAC=0;JVM=0;pushVOD=0;pushMail=0;");
  // Two items are set and two flags turn to 1, while the others keep their 0.
  describe("system.info.200 = 1\nsystem.info.203 = 1\nsystem.info.31 = http://boot/\n", "");
  EXPECT_EQ(run("misc.getAbility()"), "2D=1;3D=0;MP3=1;pluginManager=0;AAC=0;JVM=0;pushVOD=0;pushMail=0;");
  EXPECT_EQ(run("misc.getBootURL()"), "http://boot/");
  // A known key without its source gives empty text, whereas an unknown or missing key gives null.
  EXPECT_EQ(run("misc.privateData('morvaMarqueen')"), "") << "no NIT manager";
  EXPECT_EQ(run("[misc.privateData('other'), misc.privateData()].map(String).join()"), "null,null");
  // Memory use moves between this reading and the page's own, so the two may differ by up to 1024
  // kilobytes.
  const long free = McMem_getFreeSize() / 1024;
  const long got = std::stol(run("misc.appRead('FREEMEMORY')"));
  EXPECT_NEAR(static_cast<double>(got), static_cast<double>(free), 1024.0);
  EXPECT_EQ(run("[misc.appRead('DNS'), misc.appRead(), misc.appWrite('IPAddress', '1.2.3.4')].map(String).join()"),
            "null,null,0")
      << "without the loader";
  EXPECT_EQ(run("[misc.funExecute('f', ['a', 'b']), misc.funRead('f', ['a', 'b'])].map(String).join()"), "0,null");
  // 40 texts of 100 characters overflow the parameter space. The call still answers 0, so the log
  // line is the visible sign; its count of exactly 1 also shows that the two-item call before it
  // fitted.
  EXPECT_EQ(run("var p = []; for (var i = 0; i < 40; ++i) p.push(new Array(101).join('p')); misc.funExecute('f', p)"),
            "0");
  EXPECT_EQ(logged("too many params"), 1u);
  EXPECT_EQ(run("misc.funExecute('f', [1, {}, 'x'])"), "0") << "items that are no text are skipped";
  EXPECT_EQ(run("[misc.getUserCharsetStr('abc', 'utf-8'), misc.getUserCharsetStr('abc')].join('|')"), "abc|");
  EXPECT_EQ(run("[misc.getOtherAppMessage('telsirURL'), misc.getOtherAppMessage(new Array(10001).join('t'))].join('|')"),
            "|");
  // These calls give undefined and the next group gives null; pages can tell the two apart, so
  // both are pinned.
  EXPECT_EQ(run("[misc.setAppStatus(), misc.fileExist('a'), misc.printToOther()].map(String).join()"),
            "undefined,undefined,undefined");
  EXPECT_EQ(run("[misc.stock(), misc.save(), misc.escActive(), misc.exitOC()].map(String).join()"),
            "null,null,null,null");
}

// The operator's marquee is the NIT manager's text from the network's private descriptor 0xFD,
// here in a NIT section of the section writer.
TEST_F(Misc, TheMarqueeComesFromTheNetworkInformation) {
  useSi();
  nit_ = DvbNitManager_new(si_, 0x40);
  ASSERT_NE(nit_, nullptr);
  // The page's lookup goes through the SI manager, so a NIT manager that is not attached would not
  // be found.
  si_->nitManager = nit_;
  EXPECT_EQ(run("misc.privateData('morvaMarqueen')"), "") << "no marquee yet";
  const std::string text = "Welcome to channel 5";
  // The network descriptor loop comes first: its length is the text plus two bytes for the
  // descriptor's tag and length, here 20 + 2 = 22. The upper four bits of the first byte are
  // reserved and set. A single length byte is enough only while that sum stays below 256.
  tsw::Bytes body{static_cast<uint8_t>(0xF0), static_cast<uint8_t>(text.size() + 2), 0xFD,
                  static_cast<uint8_t>(text.size())};
  body.insert(body.end(), text.begin(), text.end());
  // An empty transport stream loop closes the body.
  body.insert(body.end(), {0xF0, 0x00});
  const tsw::Bytes section = tsw::longSection(0x40, 0x1234, 1, 0, 0, body);
  // The section is handed straight to the parser, so no demultiplexer takes part.
  DvbNitManager_parse(nit_, section.data(), static_cast<int>(section.size()));
  EXPECT_EQ(run("misc.privateData('morvaMarqueen')"), text);
  EXPECT_EQ(run("String(misc.privateData('morvamarqueen'))"), "null") << "the key is compared with its case";
}

// The messages pages reach by id are the message manager's, through the message classes.
TEST_F(Misc, GetMessageByIdGivesTheMessageObject) {
  ASSERT_EQ(MessageManager_initialize(), 1);
  MessageItem *item = MessageManager_createMessage(0, 1, 0, 0, 0, 0);
  ASSERT_NE(item, nullptr);
  MessageManager_addMessage(item);
  // The two fields set here are what the page reads back: 102 as the type and "card" as the first
  // label's caption. The text is passed as an integer holding its address, and a literal stays
  // valid for the whole test.
  MessageManager_setMessageField(item, 1, 0, 10, 102);
  MessageManager_setMessageField(item, 3, 0, 2, reinterpret_cast<intptr_t>("card"));
  const std::string id = std::to_string(item->id);
  EXPECT_EQ(run("var m = misc.getMessageById(" + id + "); [m.type, m.labels[0].caption].join()"), "102,card");
  // Exactly one argument is accepted; none or two give null.
  EXPECT_EQ(run("[misc.getMessageById(), misc.getMessageById(1, 2)].map(String).join()"), "null,null");
  MessageManager_finalize();
}

// Each sound method's requests as the running sound-effect module queues them (its request
// types: 1 open, 2 play, 4 stop a URL, 5 stop all, 7 pause a URL, 8 pause all, 10 resume a URL,
// 11 resume all, 13 a URL's volume, 16 a fade of a sound, 17 a fade of a URL, 18 the mixing
// server, 20 connect, 21 disconnect).
TEST_F(Misc, SoundMethodsQueueTheirRequestsInTheSoundEffectModule) {
  // At this level the module logs each request it queues, and the test reads the requests from
  // that log.
  describe("", "debug-soundeffect-level = 5\n");
  std::ofstream(dir_ / "soundEffect.xml") << "<soundEffectConfig></soundEffectConfig>";
  ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(Soundeffect_initialize(), 1);
  ASSERT_EQ(Soundeffect_start(), 1);
  const std::string mark = "[APP][SOUND_EFFECT] Soundeffect_addMsg time = ";
  // How many logged requests have already been reported.
  size_t seen = 0;
  // The request types queued since the last call.
  auto queued = [&] {
    // Reads the whole log again on each call and skips the first `seen` marks, so only new
    // requests are returned, in the order they were queued. The number starts five characters on,
    // after "type:".
    std::vector<int> types;
    const std::string all = log();
    size_t n = 0;
    for (size_t at = all.find(mark); at != std::string::npos; at = all.find(mark, at + 1)) {
      if (n++ < seen) continue;
      const size_t type = all.find("type:", at);
      types.push_back(std::atoi(all.c_str() + type + 5));
    }
    seen = n;
    return types;
  };
  struct Case {
    const char *script;
    std::vector<int> types;
  };
  // The order inside a list counts: a fade is queued before the pause, resume or close it leads
  // into, and between open and play when a sound is opened. A fade time of 0 queues no fade, and
  // an incomplete argument list queues nothing at all.
  const Case cases[] = {
      {"misc.pauseAllSoundEffect()", {8}},
      {"misc.pauseAllSoundEffect(1, 500)", {16, 8}},
      {"misc.pauseAllSoundEffect(1, 0)", {8}},
      {"misc.resumeAllSoundEffect(1, 500)", {16, 11}},
      {"misc.closeAllSoundEffect(1, 300)", {16, 5}},
      {"misc.closeAllSoundEffect(1)", {}},
      {"misc.closeSoundEffect('ui://a.wav', 1, 300)", {17, 4}},
      {"misc.closeSoundEffect('')", {}},
      {"misc.pauseSoundEffect('ui://a.wav', 1, 200)", {17, 7}},
      {"misc.resumeSoundEffect('ui://a.wav', 0, 0)", {10}},
      {"misc.resumeSoundEffect('ui://a.wav', 0)", {}},
      {"misc.setVolume('ui://a.wav', 50, 1, 100)", {17, 13}},
      {"misc.openSoundEffect('ui://a.wav', 2, 90, 1, 400)", {1, 16, 2}},
      {"misc.openSoundEffect('ui://a.wav', 2)", {}},
      {"misc.setAudioMixerServer('udp', '1.2.3.4', 5)", {18}},
      {"misc.connectAudioMixerServer() + misc.disconnectAudioMixerServer()", {20, 21}},
  };
  // Discards whatever was queued while the module started, so the first case sees only its own
  // requests.
  queued();
  for (const Case &c : cases) {
    run(c.script);
    EXPECT_EQ(queued(), c.types) << c.script;
  }
  // Taken down in the reverse order of the start.
  Soundeffect_stop();
  Soundeffect_finalize();
  event_manager_finalize();
}

// The sound-effect and input-method modules' own tables.
TEST_F(Misc, SoundsAndWordsReachTheirModules) {
  // No sound-effect module is registered yet; the same calls are repeated below once it is
  // initialized, but not started. A volume call with three arguments answers -1 either way, and
  // the four-argument form is accepted.
  EXPECT_EQ(run("[misc.setVolume('u', 1, 2), misc.preSoundFileDownload('http://s/a.wav', 1), misc.getVolume()].join()"),
            "-1,0,0");
  EXPECT_EQ(run("String(misc.openSoundEffect('', 1, 100)) + String(misc.pauseAllSoundEffect())"), "nullnull");
  ASSERT_EQ(Soundeffect_initialize(), 1);
  EXPECT_EQ(run("[misc.setVolume('u', 1, 2), misc.preSoundFileDownload('http://s/a.wav', 1),"
                " misc.setVolume('http://s/a.wav', 50, 0, 0)].join()"),
            "-1,0,0");
  EXPECT_EQ(run("String(misc.pauseAllSoundEffect()) + String(misc.resumeAllSoundEffect(1, 100))"), "nullnull");
  Soundeffect_finalize();
  ASSERT_EQ(Ime_initialize(), 1);
  const auto *ime = static_cast<const ImeApi *>(sdk_getModuleOps("ime"));
  ASSERT_NE(ime, nullptr);
  std::vector<char *> out(2048, nullptr);
  char letters[] = "zhong";
  const int n = ime->Ime_lookupPinyin(letters, out.data(), 8192);
  ASSERT_GT(n, 0);
  // Copied before the page makes its own lookup, so the comparison does not depend on the module's
  // buffers staying unchanged.
  const std::string first = out[0];
  EXPECT_EQ(run("misc.getInputWords('zhong').length"), std::to_string(n));
  // The page sees the module's GBK candidate as its character.
  std::string bytes;
  // Going through unsigned char keeps bytes above 127 positive, as Python's bytes() requires.
  for (unsigned char c : first) bytes += std::to_string(c) + ",";
  const std::string code = shell("python3 -c \"print('%04x' % ord(bytes([" + bytes + "]).decode('gbk')[0]))\"");
  // Both sides are four hexadecimal digits of the first character's code; the page pads with zeros
  // and keeps the last four.
  EXPECT_EQ(run("var w = misc.getInputWords('zhong')[0]; ('000' + w.charCodeAt(0).toString(16)).slice(-4)"),
            code.substr(0, 4));
  EXPECT_EQ(run("String(misc.getInputWords())"), "null");
  Ime_finalize();
}

}  // namespace
