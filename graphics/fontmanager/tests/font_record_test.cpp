// The GraphicsFont record, family names in the manager's charset, the family table and the
// configuration parser.
#include "font_test_env.h"

#include <atomic>
#include <cstring>
#include <set>
#include <thread>

namespace {

using fonttest::FontTest;
using fonttest::LogCapture;
namespace fs = std::filesystem;

// "黑体" in GBK.
const std::string kHeiTiGbk = "\xBA\xDA\xCC\xE5";

TEST_F(FontTest, PixelSizeIsClampedAndNonPositiveSizesAreIgnored) {
  GraphicsFont font{};
  GraphicsFont_init(&font);
  // Marked as an index first, so the check below shows that setting a pixel size also changes how
  // the stored number is to be read.
  font.sizeIsIndex = 1;
  GraphicsFont_setPixelSize(&font, 20);
  EXPECT_EQ(font.sizeIsIndex, 0);
  struct Case {
    int set, stored;
    bool logs;
  };
  // The order matters, since the record is shared between cases. 300 is cut to 255, and 0 and -5
  // then leave that 255 in place. 12 replaces it, so the following 256 proves a fresh clamp, and
  // 255 itself is accepted without a message.
  for (const Case c : {Case{300, 255, true}, Case{0, 255, false}, Case{-5, 255, false}, Case{12, 12, false},
                       Case{256, 255, true}, Case{255, 255, false}}) {
    SCOPED_TRACE(c.set);
    // Emptying the log keeps an earlier warning from counting for this case.
    LogCapture::clear();
    GraphicsFont_setPixelSize(&font, c.set);
    EXPECT_EQ(GraphicsFont_getPixelSize(&font), c.stored);
    const std::string line = "[Font] try to set a font pixSize = " + std::to_string(c.set) +
                             ", is so big, modified to 255 pixSize";
    EXPECT_EQ(logged(line), c.logs);
  }
}

TEST_F(FontTest, FamilyNamesKeepAtMost49BytesAndWholeCharacters) {
  GraphicsFont font{};
  GraphicsFont_init(&font);
  // A non-zero id is planted so that its reset can be seen. The id belongs to the previous name;
  // keeping it after a rename would resolve the font to the old family.
  font.familyId = 7;
  const std::string ascii(60, 'a');
  GraphicsFont_setFamily(&font, ascii.c_str());
  // 49 bytes is the most a name keeps; the other 11 are dropped without an error.
  EXPECT_EQ(std::string(GraphicsFont_getFamily(&font)), std::string(49, 'a'));
  EXPECT_EQ(font.familyId, 0);

  // 48 ASCII bytes, then a two-byte character whose lead byte would be the 49th.
  const std::string gbk = std::string(48, 'b') + kHeiTiGbk;
  GraphicsFont_setFamily(&font, gbk.c_str());
  // Cutting at 49 would leave half a character, so the name stops at 48 bytes.
  EXPECT_EQ(std::string(font.family), std::string(48, 'b'));
  // 47 ASCII bytes and the character fit.
  const std::string fits = std::string(47, 'c') + kHeiTiGbk;
  GraphicsFont_setFamily(&font, fits.c_str());
  // 47 + 2 = 49 bytes fill the limit exactly. The second Chinese character is dropped whole.
  EXPECT_EQ(std::string(font.family), std::string(47, 'c') + kHeiTiGbk.substr(0, 2));

  // From UTF-8: converted to GBK, a count of 0 or a null pointer empties the name.
  font.familyId = 3;
  // The count is in UTF-8 bytes: 6 here for two characters, which become 4 bytes in GBK. The
  // length limit applies to the converted name.
  GraphicsFont_setFamilyUtf8(&font, "黑体", static_cast<int>(std::strlen("黑体")));
  EXPECT_EQ(std::string(font.family), kHeiTiGbk);
  EXPECT_EQ(font.familyId, 0);
  // 25 Chinese characters: 50 GBK bytes do not fit, 24 characters (48 bytes) do.
  std::string utf8;
  for (int i = 0; i < 25; ++i) utf8 += "黑";
  GraphicsFont_setFamilyUtf8(&font, utf8.c_str(), static_cast<int>(utf8.size()));
  EXPECT_EQ(std::strlen(font.family), 48u);
  font.familyId = 3;
  GraphicsFont_setFamilyUtf8(&font, "abc", 0);
  EXPECT_EQ(font.family[0], '\0');
  EXPECT_EQ(font.familyId, 0);
  // A real name is stored first, so the null call that follows has something to clear.
  GraphicsFont_setFamilyUtf8(&font, "abc", 3);
  GraphicsFont_setFamilyUtf8(&font, nullptr, 3);
  EXPECT_EQ(font.family[0], '\0');
}

TEST_F(FontTest, InitClearsTheRecordButKeepsTheFontType) {
  GraphicsFont font;
  // Filling the record with a visible pattern exposes any field that init leaves untouched.
  // fontType is the one expected to keep it, so init does not give that field a value.
  std::memset(&font, 0x5A, sizeof font);
  GraphicsFont_init(&font);
  EXPECT_EQ(font.face, nullptr);
  EXPECT_EQ(font.fontType, 0x5A5A5A5A);
  EXPECT_EQ(font.familyId, 0);
  // The whole array is checked, not just its first byte: no remains of an old name may stay behind
  // the terminator.
  for (char c : font.family) EXPECT_EQ(c, 0);
  // Joined with OR, the fields give 0 only if each of them is 0.
  EXPECT_EQ(font.pixelSize | font.italic | font.weight | font.variant | font.letterSpacing | font.wordSpacing |
                font.sizeIsIndex,
            0);
  // These setters store what they are given, including a negative spacing; only the pixel size is
  // clamped.
  GraphicsFont_setItalic(&font, 4);
  GraphicsFont_setWeight(&font, 6);
  GraphicsFont_setVariant(&font, 3);
  GraphicsFont_setLetterSpacing(&font, -2);
  GraphicsFont_setWordSpacing(&font, 9);
  EXPECT_EQ(GraphicsFont_getItalic(&font), 4);
  EXPECT_EQ(GraphicsFont_getWeight(&font), 6);
  EXPECT_EQ(GraphicsFont_getVariant(&font), 3);
  EXPECT_EQ(GraphicsFont_getLetterSpacing(&font), -2);
  EXPECT_EQ(GraphicsFont_getWordSpacing(&font), 9);
}

TEST_F(FontTest, ToPixelSizeMapsHtmlSizesAndPoints) {
  struct Case {
    int unit, size, pixels;
  };
  // Unit 0 treats the size as an HTML index: anything below 1 gives 11, the value for 1, and 9
  // gives 34, the value for 6. Unit 2 is points at 4/3 pixel each: 12 gives 16, and 10 gives
  // 13.33, cut to 13. The other units tried, 1 and 5, return the size unchanged, even a negative
  // one.
  for (const Case c : {Case{0, 9, 34}, Case{0, -1, 11}, Case{0, 0, 11}, Case{0, 1, 11}, Case{0, 2, 15},
                       Case{0, 3, 21}, Case{0, 4, 24}, Case{0, 5, 29}, Case{0, 6, 34}, Case{2, 12, 16},
                       Case{2, 10, 13}, Case{1, 13, 13}, Case{5, -7, -7}}) {
    EXPECT_EQ(GraphicsFont_toPixelSize(c.unit, c.size), c.pixels) << c.unit << ", " << c.size;
  }
}

TEST_F(FontTest, FamilyTableHoldsTheBuiltInNamesAndNeverReusesIds) {
  FontFamilyTable *table = FontFamilyTable_create();
  ASSERT_NE(table, nullptr);
  // The order is part of the contract: the id is the position plus one. Inserting or moving a name
  // would shift the ids that other tests check as plain numbers.
  const char *builtins[] = {"Arial", "Brush Script MT", "Copperplate Gothic Bold", "Courier", "Courier New",
                            "Courier10 BT", "cursive", "Fantasy", "Freestyle Script", "GE SS Text Light",
                            "GE SS Two Medium", "Helvetica", "Helvetica 1", "Helvetica 2", "Helvetica 3",
                            "Helvetica (Fixed)", "icons", "Impact", "monospace", "Sans-Serif", "Serif",
                            "Tahoma/Verdana", "Tahoma/Verdana (Fixed)", "Times New Roman", "Verdana"};
  for (int i = 0; i < 25; ++i) EXPECT_EQ(FontFamilyTable_idOf(table, builtins[i], 0), i + 1) << builtins[i];
  EXPECT_EQ(FontFamilyTable_idOf(table, "arial", 0), 1);
  EXPECT_EQ(FontFamilyTable_idOf(table, "TIMES NEW ROMAN", 0), 24);
  // A length of 5 limits the comparison to "Arial", which is id 1. A length of 0 means the name
  // runs to its terminator.
  EXPECT_EQ(FontFamilyTable_idOf(table, "Arial Black", 5), 1) << "the length counts";
  EXPECT_EQ(FontFamilyTable_idOf(table, "Foo", 0), 26);
  EXPECT_EQ(FontFamilyTable_idOf(table, "Bar", 0), 27);
  // A repeated name in another case finds 26 again and uses up no id, which is why the next new
  // name gets 28.
  EXPECT_EQ(FontFamilyTable_idOf(table, "FOO", 0), 26);
  EXPECT_EQ(FontFamilyTable_idOf(table, kHeiTiGbk.c_str(), 0), 28);
  // 0 is not an id of any name; a font record holds the same value while its family is unresolved.
  EXPECT_EQ(FontFamilyTable_idOf(table, nullptr, 0), 0);
  FontFamilyTable_destroy(table);
}

TEST_F(FontTest, FamilyTableGivesEachNewNameOneIdUnderManyThreads) {
  FontFamilyTable *table = FontFamilyTable_create();
  ASSERT_NE(table, nullptr);
  constexpr int kThreads = 4, kNames = 200;
  // Each thread writes to a row of its own, so the results need no lock, and they are read only
  // after the joins. The family table is the one thing the threads contend for.
  std::vector<std::vector<int>> ids(kThreads, std::vector<int>(kNames));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run; a reference could
    // give two threads the same row.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kNames; ++i) {
        // Every thread asks for the same names, in its own case.
        std::string name = "family-" + std::to_string(i);
        if (t % 2) name = "FAMILY-" + std::to_string(i);
        ids[t][i] = FontFamilyTable_idOf(table, name.c_str(), 0);
      }
    });
  }
  for (auto &th : threads) th.join();
  std::set<int> distinct;
  for (int i = 0; i < kNames; ++i) {
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(ids[t][i], ids[0][i]);
    distinct.insert(ids[0][i]);
  }
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kNames));
  EXPECT_EQ(*distinct.begin(), 26);
  // 200 distinct ids from 26 to 225 leave no gaps. A thread that loses the race for a name must
  // take the winner's id without using up a number.
  EXPECT_EQ(*distinct.rbegin(), 26 + kNames - 1);
  FontFamilyTable_destroy(table);
}

// ---- The configuration ----

class FontConfigTest : public FontTest {
 protected:
  // The configuration is registered even when parsing fails, so that TearDown frees it. Strings
  // and arrays read from it stay valid until the test ends, and tests must not destroy it
  // themselves.
  FontConfig *parse(const std::string &xml, int *ok = nullptr) {
    FontConfig *config = FontConfig_create();
    int result = FontConfig_parse(config, xml.data(), static_cast<int>(xml.size()));
    if (ok) *ok = result;
    configs_.push_back(config);
    return config;
  }
  void TearDown() override {
    for (FontConfig *c : configs_) FontConfig_destroy(c);
    FontTest::TearDown();
  }
  std::vector<FontConfig *> configs_;
};

TEST_F(FontConfigTest, ReadsFacesSpecialFacesAndEnginesWithoutRegardToCase) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<font>\n"
      "  <!-- a comment among the children -->\n"
      "  <defaultFace>first</defaultFace>\n"
      "  <FACE>\n"
      "    <FaceName>黑体</FaceName><filename>yhFont.ttf</filename>\n"
      "    <specialFace><codeRange>4e00-9FA5</codeRange><priorFaceName>Arial</priorFaceName>"
      "<fixProportion>120</fixProportion></specialFace>\n"
      "    <specialFace><codeRange>3000</codeRange><fixProportion></fixProportion></specialFace>\n"
      "    <specialFace><fixProportion>-200</fixProportion><bogus/></specialFace>\n"
      "    <colour>red</colour>\n"
      "  </FACE>\n"
      "  <face><fileName>noname.ttf</fileName></face>\n"
      "  <defaultFace>Arial</defaultFace>\n"
      "  <engine><NAME>FreeType</NAME><priority>12</priority><speed>3</speed></engine>\n"
      "  <engine><name>zorozoza</name><priority></priority></engine>\n"
      "  <something/>\n"
      "</font>\n";
  // Checked separately first, so that a slip in the test's own XML is not mistaken for a parser
  // failure.
  ASSERT_TRUE(wellFormed(xml));
  int ok = 0;
  FontConfig *c = parse(xml, &ok);
  EXPECT_EQ(ok, 1);
  ASSERT_STREQ(c->defaultFace, "Arial") << "a later defaultFace replaces an earlier one";
  ASSERT_EQ(c->faceCount, 2);
  // The document is UTF-8, but names are stored in GBK, the form in which font records hold them,
  // so both can be compared byte for byte.
  EXPECT_EQ(std::string(c->faces[0].faceName), kHeiTiGbk);
  EXPECT_STREQ(c->faces[0].fileName, "yhFont.ttf");
  ASSERT_EQ(c->faces[0].specialCount, 3);
  const FontConfigSpecialFace *s = c->faces[0].specialFaces;
  EXPECT_EQ(s[0].codeRangeFrom, 0x4E00);
  EXPECT_EQ(s[0].codeRangeTo, 0x9FA5);
  EXPECT_STREQ(s[0].priorFaceName, "Arial");
  // Proportions are limited to the range -95 to 95: 120 becomes 95, and the -200 further down
  // becomes -95.
  EXPECT_EQ(s[0].fixProportion, 95);
  EXPECT_EQ(s[1].codeRangeFrom, 0x3000);
  // A range with a single number is open-ended and runs to 0xFFFF.
  EXPECT_EQ(s[1].codeRangeTo, 0xFFFF);
  // An empty element gives -1 here, whereas an empty priority below gives 0. The two fields do not
  // share one default.
  EXPECT_EQ(s[1].fixProportion, -1);
  EXPECT_EQ(s[2].fixProportion, -95);
  // A face without a name still counts as an entry, so users of the list must expect a null
  // faceName.
  EXPECT_EQ(c->faces[1].faceName, nullptr);
  EXPECT_STREQ(c->faces[1].fileName, "noname.ttf");
  ASSERT_EQ(c->engineCount, 2);
  EXPECT_STREQ(c->engines[0].name, "FreeType");
  EXPECT_EQ(c->engines[0].priority, 12);
  EXPECT_STREQ(c->engines[1].name, "zorozoza");
  EXPECT_EQ(c->engines[1].priority, 0);
  // Unknown elements are reported and skipped at each level, and the values next to them are still
  // read.
  for (const char *line : {"[Font][Configure][_parseXML] unknown name:bogus.",
                           "[Font][Configure][_parseXML] unknown name:colour.",
                           "[Font][Configure][_parseXML] unknown name:something.",
                           "[Font][Configure][_parseNodeEngine] unknown name:speed."})
    EXPECT_TRUE(logged(line)) << line;
}

TEST_F(FontConfigTest, BadDocumentsAreLoggedAndLeaveTheConfigurationEmpty) {
  struct Case {
    std::string xml;
    bool wellFormed;
    std::string log;
  };
  // The first document holds a complete face before it breaks off, yet nothing of it may be kept.
  // FONT fails although child elements match in either case, so the root name is compared exactly.
  // The last document is well formed, but its external entity must not be loaded, so the default
  // face stays unset.
  const Case cases[] = {
      {"<font><face><fileName>a.ttf</fileName></face>", false, "[Font][Configure][_parseXML] Error: unable to parse xml"},
      {"", false, "[Font][Configure][_parseXML] Error: unable to parse xml, buffer:"},
      {"<fonts><defaultFace>Arial</defaultFace></fonts>", true,
       "[Font][Configure][_parseXML] Error: document of the wrong type: node name:fonts"},
      {"<FONT><defaultFace>Arial</defaultFace></FONT>", true, "document of the wrong type: node name:FONT"},
      {"<!DOCTYPE font [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><font><defaultFace>&e;</defaultFace></font>",
       true, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.xml);
    LogCapture::clear();
    EXPECT_EQ(wellFormed(c.xml), c.wellFormed);
    FontConfig *config = parse(c.xml);
    EXPECT_EQ(config->faceCount, 0);
    EXPECT_EQ(config->defaultFace, nullptr) << "no entity is read from outside";
    // An empty log text marks a case for which no particular message is required.
    if (!c.log.empty()) {
      EXPECT_TRUE(logged(c.log)) << LogCapture::all();
    }
  }
}

TEST_F(FontConfigTest, LongNamesAreCutOnACharacterBoundary) {
  std::string longAscii(60, 'x');
  std::string longChinese;
  for (int i = 0; i < 30; ++i) longChinese += "体";
  FontConfig *c = parse("<font><defaultFace>" + longAscii + "</defaultFace><face><faceName>" + longChinese +
                        "</faceName></face></font>");
  // The 49-byte limit of font records applies here too, so a configured name and a requested one
  // are shortened alike and can still match.
  EXPECT_EQ(std::string(c->defaultFace), std::string(49, 'x'));
  ASSERT_EQ(c->faceCount, 1);
  std::string expected;
  // 30 characters take 60 bytes in GBK. 24 of them take 48, and a 25th would need 50, one more
  // than fits.
  for (int i = 0; i < 24; ++i) expected += "\xCC\xE5";
  EXPECT_EQ(std::string(c->faces[0].faceName), expected);
}

}  // namespace
