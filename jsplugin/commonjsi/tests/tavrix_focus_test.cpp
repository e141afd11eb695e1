// Colour texts, "Tavrix.focus" and the focus members of "Tavrix" in box-side page contexts,
// over the browser application's real focus settings (without MainFrame the pushes are
// skipped; the running box checks what the browser draws).
#include "commonjsi.h"
#include "common_objects.h"
#include "focus_settings.h"
#include "js_run.h"
#include "js_test_pages.h"
#include "js_util_color.h"
#include "sdk_module.h"

#include <string>
#include <vector>

namespace {

const auto run = jsRun;

TEST(JsUtilColor, ParsesHashFormsAndLowerCaseNames) {
  struct Case {
    const char *text;
    bool ok;
    uint32_t value;
  };
  const std::vector<Case> cases = {
      {"#FF0000", true, 0xFFFF0000}, {"red", true, 0xFFFF0000},      {"  red", true, 0xFFFF0000},
      {"##ff0000", true, 0xFFFF0000}, {"Red", false, 0},             {"red ", false, 0},
      {"#f00", true, 0xFFFF0000},    {"#12345", true, 0xFF012345},   {"#f", true, 0xFF0000FF},
      {"#", false, 0},               {"", false, 0},                 {"#1234567", true, 0xFF123456},
      {"lightgray", false, 0},       {"lightgrey", true, 0xFFD3D3D3}, {"#abc", true, 0xFFAABBCC},
      {"#abcd", true, 0xFF00ABCD},   {"navy", true, 0xFF000080},     {"white", true, 0xFFFFFFFF},
      {"# #0a0b0c", true, 0xFF0A0B0C}, {"#g1", true, 0xFF000011},    {"Navy", false, 0},
      {"darkslategrey", false, 0},   {"gray", true, 0xFF808080},     {"grey", true, 0xFF808080},
  };
  for (const Case &c : cases) {
    uint32_t value = 0x12345678;
    EXPECT_EQ(JsUtil_parseColor(c.text, &value), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : 0x12345678u) << c.text;
  }
  uint32_t value = 7;
  EXPECT_FALSE(JsUtil_parseColor(nullptr, &value));
  EXPECT_FALSE(JsUtil_findColorName("Black", &value));
  EXPECT_TRUE(JsUtil_findColorName("black", &value));
  EXPECT_EQ(value, 0u);
}

class TavrixFocus : public TwoPages {
 protected:
  void SetUp() override {
    TwoPages::SetUp();
    sdk_modBridge_initialize();
    ASSERT_EQ(Focus_init(), 1);
    CommonJSI_initialize();
    jscore_real_register(pageA, globalA());
    jscore_real_register(pageB, globalB());
    scripts().clear();
    jscore_page_set_script_runner(pageA, record, nullptr);
  }
  void TearDown() override {
    jscore_page_set_script_runner(pageA, nullptr, nullptr);
    stopCommonObjects();
    Focus_exit();
    TwoPages::TearDown();
  }
  static std::vector<std::string> &scripts() {
    static std::vector<std::string> s;
    return s;
  }
  static int record(void *, const char *script) {
    scripts().push_back(script);
    return 0;
  }
};

TEST_F(TavrixFocus, ReadsTheDefaultsAsColourTextsAndNumbers) {
  EXPECT_EQ(run(pageA, "var f = Tavrix.focus; [f.defaultFocusColor, f.defaultfocusColor, f.defaultLinkColor,"
                       " f.defaultVlinkColor, f.defaultAlinkColor, f.defaultAlinkBgColor, f.activeColor, f.alinkColor,"
                       " f.cyclicFocus, f.border, f.display, f.width, f.cornerType].join()"),
            "#FF8D1A,#FF8D1A,#0000EE,#551A8B,#000000,#FF8D1A,#FF0000,#FFFFFF,1,1,1,2,1");
  EXPECT_EQ(run(pageA, "Tavrix.focus === Tavrix.focus"), "false") << "a new object on every read";
  EXPECT_EQ(run(pageA, "String(Tavrix.focus)"), "[object XXfocus]");
  EXPECT_EQ(run(pageA, "[Tavrix.focusWidth, Tavrix.defaultFocusColor, Tavrix.defaultAlinkBgColor,"
                       " Tavrix.defaultalinkBgColor].join()"),
            "2,#FF8D1A,#FF8D1A,#FF8D1A");
}

// Each write is handled: the member never becomes an ordinary property of the object.
TEST_F(TavrixFocus, WritesStoreWhatParsesAndLeaveTheRest) {
  struct Case {
    const char *script;
    const char *read;
    const char *expected;
  };
  const std::vector<Case> cases = {
      {"f.defaultFocusColor = '#abc'", "f.defaultFocusColor", "#AABBCC"},
      {"f.defaultFocusColor = 'Red'", "f.defaultfocusColor", "#AABBCC"},
      {"f.defaultfocusColor = 'navy'", "f.defaultFocusColor", "#000080"},
      {"f.defaultLinkColor = 'navy'", "f.defaultLinkColor", "#000080"},
      {"f.defaultLinkColor = 'Navy'", "f.defaultLinkColor", "#000080"},
      {"f.defaultVlinkColor = 'lightgray'", "f.defaultVlinkColor", "#551A8B"},
      {"f.defaultAlinkbgColor = '#102030'", "f.defaultAlinkBgColor", "#102030"},
      {"f.defaultAlinkBgColor = 'teal'", "f.defaultAlinkbgColor", "#008080"},
      {"f.defaultAlinkColor = '#0a0a0a'", "f.defaultAlinkColor", "#0A0A0A"},
      // Cut at 19 bytes: the text is a name no longer.
      {"f.defaultLinkColor = 'red' + new Array(20).join(' ')", "f.defaultLinkColor", "#000080"},
      {"f.defaultLinkColor = '                red'", "f.defaultLinkColor", "#FF0000"},
      {"f.defaultLinkColor = '                 red'", "f.defaultLinkColor", "#FF0000"},
      {"f.width = 3.9", "f.width", "3"},
      {"f.width = -2.5", "Tavrix.focusWidth", "-2"},
      {"f.border = 'x'", "f.border", "0"},
      {"f.display = '7'", "f.display", "7"},
      {"f.cornerType = true", "f.cornerType", "1"},
      {"f.cyclicFocus = 0", "f.cyclicFocus", "0"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(run(pageA, std::string("var f = Tavrix.focus; ") + c.script + "; " + c.read), c.expected) << c.script;
  }
  // A text one byte over the limit loses its last letter.
  EXPECT_EQ(run(pageA, "var f = Tavrix.focus; f.defaultLinkColor = '                 tan'; f.defaultLinkColor"),
            "#FF0000");
  // Seen from another page: one record.
  EXPECT_EQ(run(pageB, "Tavrix.focus.defaultAlinkColor"), "#0A0A0A");
  EXPECT_EQ(Focus_getDefaultAlinkColor(), static_cast<int32_t>(0xFF0A0A0A));
}

TEST_F(TavrixFocus, TavrixFocusWidthRefusesNoAndKeepsItsRange) {
  EXPECT_EQ(run(pageA, "Tavrix.focusWidth = 3; Tavrix.focusWidth"), "3");
  EXPECT_EQ(run(pageA, "Tavrix.focusWidth = 1921; Tavrix.focus.width"), "3");
  EXPECT_EQ(run(pageA, "Tavrix.focusWidth = -1; Tavrix.focus.width"), "3");
  EXPECT_EQ(run(pageA, "Tavrix.focusWidth = '1920'; Tavrix.focus.width"), "1920");
  EXPECT_EQ(run(pageA, "Tavrix.focusWidth = 'NO'; Tavrix.focus.width"), "1920");
  EXPECT_EQ(Focus_getFocusWidth(), 1920);
  EXPECT_EQ(run(pageA, "Tavrix.focusWidth = NaN; Tavrix.focus.width"), "0");
  EXPECT_EQ(run(pageA, "Tavrix.defaultFocusColor = '#336699'; Tavrix.defaultFocusColor"), "#336699");
  EXPECT_EQ(Focus_getDefaultFocusColor(), static_cast<int32_t>(0xFF336699));
  EXPECT_EQ(run(pageA, "Tavrix.defaultFocusColor = 'Blue'; Tavrix.focus.defaultFocusColor"), "#336699");
  EXPECT_EQ(run(pageA, "Tavrix.defaultalinkBgColor = 'gold'; Tavrix.defaultAlinkBgColor"), "#FFD700");
}

// activeColor and alinkColor run the link script in the writing page, with the colour's digits.
TEST_F(TavrixFocus, LinkColoursRunTheLinkScriptInTheWritingPage) {
  EXPECT_EQ(run(pageA, "Tavrix.focus.activeColor = '#ff0000'; Tavrix.focus.activeColor"), "#FF0000");
  ASSERT_EQ(scripts().size(), 1u);
  const std::string s = scripts()[0];
  EXPECT_NE(s.find("style.backgroundColor=\"#FF0000\""), std::string::npos) << s;
  EXPECT_NE(s.find("addEventListener(\"load\""), std::string::npos) << "the page's own onload stays";
  EXPECT_EQ(s.find("window.onload"), std::string::npos);
  EXPECT_NE(s.find("first && first.nodeType==3"), std::string::npos) << "an empty link is skipped";
  run(pageA, "Tavrix.focus.alinkColor = 'navy'");
  ASSERT_EQ(scripts().size(), 2u);
  EXPECT_NE(scripts()[1].find("style.color=\"#000080\""), std::string::npos) << scripts()[1];
  EXPECT_EQ(scripts()[1].find("backgroundColor"), std::string::npos);
  // A text that is no colour changes nothing and runs nothing.
  run(pageA, "Tavrix.focus.alinkColor = 'Navy'");
  EXPECT_EQ(scripts().size(), 2u);
  EXPECT_EQ(Focus_getAlinkColor(), static_cast<int32_t>(0xFF000080));
  // The script itself runs in a page: the first text link takes the colour.
  JSGlobalContextRef page = jscore_page_context_create("ui://links.htm");
  EXPECT_EQ(run(page, "var loadRan = 0; var links = [{firstChild: {nodeType: 3}, style: {}}, {firstChild: null, style: {}}];"
                      "var document = {readyState: 'complete', getElementsByTagName: function () { return links; }};"
                      "var window = {addEventListener: function () { loadRan = 1; }};" +
                          s + "; links[0].style.backgroundColor + ',' + (links[1].onfocus === undefined) + ',' + loadRan"),
            "#FF0000,true,0");
  jscore_page_context_release(page);
}

TEST_F(TavrixFocus, WithoutTheSettingsReadsAreZeroAndWritesAreTaken) {
  Focus_exit();
  EXPECT_EQ(run(pageA, "var f = Tavrix.focus; f.width = 5; f.defaultLinkColor = 'red'; f.width + f.defaultLinkColor"),
            "0#000000");
  ASSERT_EQ(Focus_init(), 1);
}

TEST(FocusSettings, InitRestoresEveryDefaultOnTheSameRecord) {
  sdk_modBridge_initialize();
  ASSERT_EQ(Focus_init(), 1);
  const FocusSettings *first = Focus_getSettings();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Focus_getFocusWidth(), 2);
  EXPECT_EQ(static_cast<uint32_t>(Focus_getDefaultFocusColor()), 0xFFFF8D1Au);
  EXPECT_EQ(Focus_getDefaultAlinkColor(), 0);
  Focus_setFocusWidth(9);
  Focus_setDefaultAlinkColor(0);
  Focus_setCornerType(-4);
  EXPECT_EQ(Focus_getCornerType(), -4) << "stored as given";
  ASSERT_EQ(Focus_init(), 1);
  EXPECT_EQ(Focus_getSettings(), first);
  EXPECT_EQ(Focus_getFocusWidth(), 2);
  EXPECT_EQ(Focus_getCornerType(), 1);
  Focus_exit();
  EXPECT_EQ(Focus_getSettings(), nullptr);
  EXPECT_EQ(sdk_getModuleOps("Focus"), nullptr);
  Focus_setFocusWidth(5);  // no record: nothing happens
  EXPECT_EQ(Focus_getFocusWidth(), 0);
}

}  // namespace
