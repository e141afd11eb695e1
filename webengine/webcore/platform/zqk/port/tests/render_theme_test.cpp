// The default style sheet's slots: what each accepts, what it writes, and that no slot text
// can reach beyond its own declaration.
#include "render_theme.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Slot values outlive a single test, so they are reset on both sides: each test starts from the
// defaults and leaves no colour behind for a later one.
class ThemeSlots : public ::testing::Test {
 protected:
  void SetUp() override { zqk::themeReset(); }
  void TearDown() override { zqk::themeReset(); }
};

TEST_F(ThemeSlots, DefaultsAreTheBoxsLinkAndFocusColours) {
  EXPECT_EQ(zqk::themeSlotText(zqk::kThemeLink), "#0000ee");
  EXPECT_EQ(zqk::themeSlotText(zqk::kThemeVisitedLink), "#551A8B");
  EXPECT_EQ(zqk::themeSlotText(zqk::kThemeFocusOutline), "#ff8d1a");
  EXPECT_EQ(zqk::themeSlotText(zqk::kThemeOutlineWidth), "05");
  EXPECT_EQ(zqk::themeSlotText(zqk::kThemeFocusLinkBackground), "");
  const std::string css = zqk::themeStyleSheet(false);
  EXPECT_NE(css.find("a:link{color:#0000ee;}"), std::string::npos);
  // The width slot's text goes in front of "px" as it stands, leading zero included, so "05" gives
  // "05px".
  EXPECT_NE(css.find(":focus{outline:05px solid #ff8d1a;}"), std::string::npos);
  EXPECT_NE(css.find("a:focus{}"), std::string::npos) << "empty slots declare nothing";
  EXPECT_EQ(css.find("body{"), std::string::npos);
}

TEST_F(ThemeSlots, ColourSlotTextsAcceptedAndRefused) {
  // Here `written` is the slot's text after the call. Eight hex digits are alpha first, then the
  // colour: "FF00FF00" loses its leading FF and is stored as "#00FF00". A lone width digit is
  // padded, "7" to "07". Slot numbers 6 and -1 are refused and read back as empty text.
  struct Case {
    int slot;
    const char *text;
    bool accepted;
    const char *written;
  } cases[] = {
      {zqk::kThemeLink, "FF00FF00", true, "#00FF00"},
      {zqk::kThemeLink, "00123456", true, "transparent"},  // alpha 00
      {zqk::kThemeLink, "80ABCDEF", true, "#ABCDEF"},      // any other alpha is opaque
      {zqk::kThemeLink, "#123", true, "#123"},
      {zqk::kThemeLink, "#a1b2c3", true, "#a1b2c3"},
      {zqk::kThemeLink, "navy", true, "navy"},
      {zqk::kThemeLink, "transparent", true, "transparent"},
      {zqk::kThemeLink, "", false, "#0000ee"},
      {zqk::kThemeLink, "FF00FF0", false, "#0000ee"},    // seven digits
      {zqk::kThemeLink, "FF00FF00}", false, "#0000ee"},
      {zqk::kThemeLink, "red;}body{", false, "#0000ee"},
      {zqk::kThemeLink, "#12/*", false, "#0000ee"},
      {zqk::kThemeLink, "GG00FF00", false, "#0000ee"},
      {zqk::kThemeLink, "#1234", false, "#0000ee"},
      {zqk::kThemeFocusOutline, "FFFF0000", true, "#FF0000"},
      {zqk::kThemeOutlineWidth, "03", true, "03"},
      {zqk::kThemeOutlineWidth, "7", true, "07"},
      {zqk::kThemeOutlineWidth, "123", false, "05"},
      {zqk::kThemeOutlineWidth, "0x", false, "05"},
      {zqk::kThemeOutlineWidth, "FFFF0000", false, "05"},
      {6, "FF00FF00", false, ""},
      {-1, "FF00FF00", false, ""},
  };
  for (const Case &c : cases) {
    // Without this reset a refused text would leave the previous case's colour in the slot, and
    // the comparison with the default would fail.
    zqk::themeReset();
    EXPECT_EQ(zqk::themeSetDefaultStyleColor(c.slot, c.text), c.accepted) << c.slot << " " << c.text;
    EXPECT_EQ(zqk::themeSlotText(c.slot), c.written) << c.slot << " " << c.text;
  }
  EXPECT_FALSE(zqk::themeSetDefaultStyleColor(zqk::kThemeLink, nullptr));
}

TEST_F(ThemeSlots, BodyColourTakesElevenCharactersOfColourOnly) {
  // Length alone does not decide: "transparent" and "#1234567890" both have eleven characters, but
  // ten digits after the # is no accepted form, while three, six and eight are.
  struct Case {
    const char *text;
    bool accepted;
  } cases[] = {
      {"#123456", true},      {"#123", true},         {"#12345678", true}, {"black", true},
      {"transparent", true},  {"#1234567890", false}, {"", false},         {"#12345", false},
      {"red}*{color:red", false}, {"red;", false},    {"lightgoldenrodyellow", false},  // 20 > 11
  };
  for (const Case &c : cases) {
    zqk::themeReset();
    // A known colour goes in first so that a refusal can be seen: after "red;" the sheet must
    // still hold "body{background-color:#010203;}". After a reset alone there is no body rule to
    // look for.
    ASSERT_TRUE(zqk::themeSetBodyBackgroundColor("#010203"));
    EXPECT_EQ(zqk::themeSetBodyBackgroundColor(c.text), c.accepted) << c.text;
    const std::string css = zqk::themeStyleSheet(false);
    const std::string want = std::string("body{background-color:") + (c.accepted ? c.text : "#010203") + ";}";
    EXPECT_NE(css.find(want), std::string::npos) << c.text;
  }
}

TEST_F(ThemeSlots, ActiveLinkColourIsWrittenOnlyWhenSet) {
  EXPECT_EQ(zqk::themeStyleSheet(false).find("a:active"), std::string::npos);
  ASSERT_TRUE(zqk::themeSetActiveLinkColor("FF112233"));
  EXPECT_NE(zqk::themeStyleSheet(false).find("a:active{color:#112233;}"), std::string::npos);
  EXPECT_FALSE(zqk::themeSetActiveLinkColor("x;y"));
  // Empty text is accepted here and removes the rule, unlike the link slot and the body colour,
  // which refuse it and keep their value.
  ASSERT_TRUE(zqk::themeSetActiveLinkColor(""));
  EXPECT_EQ(zqk::themeStyleSheet(false).find("a:active"), std::string::npos);
}

TEST_F(ThemeSlots, ScrollbarsAreZeroSizedUnlessAskedFor) {
  const std::string off = zqk::themeStyleSheet(false), on = zqk::themeStyleSheet(true);
  EXPECT_NE(off.find("html{display:block;}::-webkit-scrollbar{width:0;height:0;}"), std::string::npos);
  EXPECT_EQ(off.find("::-webkit-scrollbar-thumb"), std::string::npos);
  // The searched text stops before the closing brace, so more declarations may follow the height.
  EXPECT_NE(on.find("::-webkit-scrollbar{width:17px;height:17px;"), std::string::npos);
  // The sized rule has to replace the zero-sized one, not join it: with equal selectors the later
  // rule would win.
  EXPECT_EQ(on.find("::-webkit-scrollbar{width:0"), std::string::npos);
}

}  // namespace
