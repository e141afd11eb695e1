// The box's key codes as pages see them: the conversion table, the SDK key map consulted
// first, and "jsevent-map-all-keytype".
#include "../../../../sdk/libsdk/tests/libsdk_test_env.h"
#include "sdk_keymap.h"
#include "sdk_rdfs.h"
#include "web_key_events.h"

#include <string>

namespace {

// Checks how key codes turn into the values, classes, names, commands and characters that pages
// see, without any page or engine view. Each test first calls start(), which writes the
// configuration and, if asked, a key map into a temporary directory and then initialises the SDK
// parts. After that the tests are mostly tables of inputs and expected results, picked at the
// edges of ranges and where two rules meet.
class KeyCodes : public libsdktest::TempDirTest {
 protected:
  // The map is destroyed before sdk_rdfs_exit, the reverse of the order in start(). It is null in
  // tests that give no pairs.
  void TearDown() override {
    if (map_) sdk_keymap_destroy(map_);
    sdk_rdfs_exit();
    TempDirTest::TearDown();
  }
  // config.ini and, when given, a keyConvert.xml with (porting value, web value) pairs.
  void start(const std::string &config, const std::string &pairs = "") {
    // Written before the configuration is loaded and the map created; "ui" is the directory that
    // download-ui-path names in the next line.
    if (!pairs.empty()) writeFile(dir_ / "ui/keyConvert.xml", "<KeyMap>\n" + pairs + "</KeyMap>\n");
    loadConfig("download-ui-path = ui\n" + config);
    // A failed ASSERT leaves only start(), not the calling test, and map_ then stays null.
    ASSERT_EQ(sdk_rdfs_init(), 0);
    if (!pairs.empty()) map_ = sdk_keymap_create();
  }
  KeyMap *map_ = nullptr;
};

TEST_F(KeyCodes, ConversionTable) {
  start("");
  // Pairs mark the ends of ranges that shift by a constant: 96 to 105 gain 176, 112 to 123 gain
  // 656. A code just past an end, such as 124, 2309 or 4262, comes back unchanged, as do 0 and -1.
  // Different codes may share a value: 13 and 41 both give 286.
  const struct {
    int code, value;
  } cases[] = {
      {65, 65},     {90, 90},     {48, 48},    {57, 57},    {96, 272},   {101, 277},  {105, 281},
      {112, 768},   {123, 779},   {124, 124},  {4256, 800}, {4261, 805}, {4262, 4262}, {13, 286},
      {41, 286},    {38, 282},    {40, 283},   {37, 284},   {39, 285},   {8, 340},    {2305, 832},
      {2308, 835},  {2309, 2309}, {4104, 564}, {4210, 564}, {4212, 518}, {4213, 518}, {4273, 1052},
      {4114, 4114}, {0, 0},       {-1, -1},
  };
  for (const auto &c : cases) EXPECT_EQ(WebKey_convertVirtualKeyCode(c.code), c.value) << c.code;
}

TEST_F(KeyCodes, WhatEachEventTypeReportsWithTheDefaultConfiguration) {
  start("");
  // The setting is absent from this configuration, so the default is on.
  EXPECT_EQ(WebKey_mapAllKeyTypes(), 1);
  // For remote-control presses the table's value is not always the last word: 38 is 282 in the
  // table but reports 1, and 13 is 286 but reports 13 again. Values such as 277 or 768 stay as the
  // table gives them.
  const struct {
    int type, code, value;
  } cases[] = {
      // Remote-control key presses ("irkeypress") are converted all the way.
      {WEBKEY_TYPE_IR, 38, 1},
      {WEBKEY_TYPE_IR, 40, 2},
      {WEBKEY_TYPE_IR, 37, 3},
      {WEBKEY_TYPE_IR, 39, 4},
      {WEBKEY_TYPE_IR, 13, 13},
      {WEBKEY_TYPE_IR, 41, 13},
      {WEBKEY_TYPE_IR, 101, 277},
      {WEBKEY_TYPE_IR, 112, 768},
      {WEBKEY_TYPE_IR, 0x901, 832},
      {WEBKEY_TYPE_IR, 0x904, 835},
      // Ordinary key events keep the delivered code.
      {WEBKEY_TYPE_KEYDOWN, 38, 38},
      {WEBKEY_TYPE_KEYDOWN, 13, 13},
      {WEBKEY_TYPE_KEYDOWN, 8, 8},
      {WEBKEY_TYPE_KEYDOWN, 0x901, 2305},
      {WEBKEY_TYPE_KEYUP, 0x902, 2306},
      {WEBKEY_TYPE_CHAR, 53, 53},
      // System events always report their code unchanged.
      {WEBKEY_TYPE_SYSTEM, 38, 38},
      {WEBKEY_TYPE_SYSTEM, 5974, 5974},
  };
  for (const auto &c : cases) EXPECT_EQ(WebKey_mappedKeyCode(c.type, c.code), c.value) << c.type << "/" << c.code;
  // The last argument is the engine's own value. It is returned only for "click" here, an event
  // that is not a key event; 0x903 is 2307 as delivered and 834 when converted.
  EXPECT_EQ(WebKey_domKeyCode("keydown", WEBKEY_TYPE_KEYDOWN, 0x903, 0), 2307);
  EXPECT_EQ(WebKey_domKeyCode("irkeypress", WEBKEY_TYPE_IR, 0x903, 0), 834);
  EXPECT_EQ(WebKey_domKeyCode("click", WEBKEY_TYPE_KEYDOWN, 0x903, 77), 77);
}

TEST_F(KeyCodes, MapAllKeyTypesOffLeavesOrdinaryEventsToTheEngine) {
  start("jsevent-map-all-keytype = No\n");
  EXPECT_EQ(WebKey_mapAllKeyTypes(), 0);
  // Both codes are 38 here, so this line cannot tell which one was returned; the 0 in the next
  // line can.
  EXPECT_EQ(WebKey_domKeyCode("keydown", WEBKEY_TYPE_KEYDOWN, 38, 38), 38);
  EXPECT_EQ(WebKey_domKeyCode("keyup", WEBKEY_TYPE_KEYUP, 0x901, 0), 0);  // the engine's own value
  // The TV events are still mapped, now converted whatever their type, except type 4.
  EXPECT_EQ(WebKey_domKeyCode("irkeypress", WEBKEY_TYPE_IR, 38, 0), 1);
  // The event's name decides, not its type: the same 38 as an ordinary key-down keeps its code.
  EXPECT_EQ(WebKey_domKeyCode("irkeypress", WEBKEY_TYPE_KEYDOWN, 38, 0), 1);
  EXPECT_EQ(WebKey_domKeyCode("systemevent", WEBKEY_TYPE_KEYDOWN, 13, 0), 13);
  EXPECT_EQ(WebKey_domKeyCode("systemevent", WEBKEY_TYPE_SYSTEM, 38, 0), 38);
  // This line proves the conversion for "systemevent", because 13 ends as 13 whether converted or
  // not.
  EXPECT_EQ(WebKey_domKeyCode("systemevent", WEBKEY_TYPE_KEYUP, 0x902, 0), 833);
}

TEST_F(KeyCodes, TheKeyMapComesFirstAndIgnoresValuesOfZeroOrBelow) {
  // PortingVal is hexadecimal here and WebVal decimal: 0x26 is 38 and 0x28 is 40, the codes whose
  // unusable entries are tested below.
  start("", "<Key PortingVal=\"0x901\" WebVal=\"403\"/>\n<Key PortingVal=\"0x26\" WebVal=\"0\"/>\n"
            "<Key PortingVal=\"0x28\" WebVal=\"-4\"/>\n<Key PortingVal=\"0x1001\" WebVal=\"19\"/>\n");
  ASSERT_NE(map_, nullptr);
  EXPECT_EQ(WebKey_mappedKeyCode(WEBKEY_TYPE_KEYDOWN, 0x901), 403);
  EXPECT_EQ(WebKey_mappedKeyCode(WEBKEY_TYPE_IR, 0x901), 403);
  EXPECT_EQ(WebKey_mappedKeyCode(WEBKEY_TYPE_IR, 0x902), 833);   // not in the map
  EXPECT_EQ(WebKey_mappedKeyCode(WEBKEY_TYPE_IR, 38), 1);        // mapped to 0: the table applies
  EXPECT_EQ(WebKey_mappedKeyCode(WEBKEY_TYPE_IR, 40), 2);        // mapped below 0
  // With its entry ignored, an ordinary event falls back to the delivered code, not to the table's
  // 282.
  EXPECT_EQ(WebKey_mappedKeyCode(WEBKEY_TYPE_KEYDOWN, 38), 38);
  EXPECT_EQ(WebKey_mappedKeyCode(WEBKEY_TYPE_KEYDOWN, 0x1001), 19);
  EXPECT_EQ(WebKey_mappedKeyCode(WEBKEY_TYPE_SYSTEM, 0x901), 0x901);  // system events are never mapped
}

TEST_F(KeyCodes, ClassesIdentifiersAndEditingCommands) {
  start("");
  for (int k : {9, 37, 38, 39, 40}) EXPECT_TRUE(WebKey_isNavigationKey(k)) << k;
  for (int k : {8, 13, 41, 36}) EXPECT_FALSE(WebKey_isNavigationKey(k)) << k;
  for (int k : {48, 65, 96, 8, 13, 32, 41, 106, 111, 186, 222}) EXPECT_TRUE(WebKey_isCharacterKey(k)) << k;
  // 108 is left out although 106 and 111 on either side of it are character keys.
  for (int k : {108, 112, 37, 9, 193, 0x901}) EXPECT_FALSE(WebKey_isCharacterKey(k)) << k;

  char buf[16];
  // Most names without a word of their own are "U+" and four hexadecimal digits. 97 shares U+0041
  // with 65, and 46 gives U+007F in place of its own number.
  const struct {
    int code;
    const char *id;
  } ids[] = {{13, "Enter"}, {38, "Up"},      {46, "U+007F"}, {112, "F1"},    {135, "F24"},
             {92, "Win"},   {65, "U+0041"}, {97, "U+0041"}, {0x901, "U+0901"}};
  for (const auto &c : ids) EXPECT_STREQ(WebKey_identifier(c.code, buf, sizeof buf), c.id) << c.code;

  using M = int;
  const M S = WEBKEY_MOD_SHIFT, C = WEBKEY_MOD_CTRL, A = WEBKEY_MOD_ALT;
  // The first argument picks the map: 1 for key-down, 0 for key-press.
  EXPECT_STREQ(WebKey_editingCommand(1, 37, C | S), "MoveWordLeftAndModifySelection");
  EXPECT_STREQ(WebKey_editingCommand(1, 8, 0), "DeleteBackward");
  EXPECT_STREQ(WebKey_editingCommand(1, 46, S), "Cut");
  EXPECT_STREQ(WebKey_editingCommand(1, 13, A | S), "InsertNewline");
  EXPECT_STREQ(WebKey_editingCommand(1, 90, C | S), "Redo");
  // Modifiers must match an entry as a set: Enter has a command with Alt and Shift, but none with
  // Ctrl and Shift.
  EXPECT_EQ(WebKey_editingCommand(1, 13, C | S), nullptr);
  EXPECT_EQ(WebKey_editingCommand(1, 0, 0), nullptr);
  EXPECT_STREQ(WebKey_editingCommand(0, 9, S), "InsertBacktab");
  EXPECT_EQ(WebKey_editingCommand(0, 37, 0), nullptr);  // the key-press map has tab and newline only
  EXPECT_EQ(WebKey_modifiersOf(0x20000000 | 0x08000000), S | C);
  EXPECT_EQ(WebKey_modifiersOf(0x01000000), A);
}

TEST_F(KeyCodes, PcKeyboardCharacters) {
  start("");
  // Shift and caps lock cancel each other for letters, so 65 with both is 'a'. Code 101 gives '5'
  // only with num lock on; 0 means that the key has no character.
  const struct {
    int code, shift, caps, num, ch;
  } cases[] = {
      {65, 0, 0, 0, 'a'}, {65, 1, 0, 0, 'A'}, {65, 1, 1, 0, 'a'}, {65, 0, 1, 0, 'A'}, {50, 1, 0, 0, '@'},
      {48, 1, 0, 0, ')'}, {186, 0, 0, 0, ';'}, {222, 1, 0, 0, '"'}, {101, 0, 0, 1, '5'}, {101, 0, 0, 0, 0},
      {106, 0, 0, 1, '*'}, {110, 0, 0, 1, '.'}, {37, 0, 0, 0, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(WebKey_pcKeyboardChar(c.code, c.shift, c.caps, c.num), c.ch) << c.code << "/" << c.shift;
  // Only 0 counts as consumed, and negative results pass like positive ones.
  EXPECT_EQ(WebKey_result(0), WEBKEY_CONSUMED);
  EXPECT_EQ(WebKey_result(5), WEBKEY_PASSED);
  EXPECT_EQ(WebKey_result(-1), WEBKEY_PASSED);
}

}  // namespace
