// The manager over a packed font image: installing the configured faces, resolving
// families, the default and current face, faces made from a caller's data with their
// release callbacks, reference counts and shutdown.
#include "font_test_env.h"

#include <cairo.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

using fonttest::bytesMember;
using fonttest::fileMember;
using fonttest::FontTest;
using fonttest::LogCapture;
namespace fs = std::filesystem;
using fonttest::fontXml;

// Binary mode keeps the font bytes exactly as they are on disk. A path that cannot be opened
// raises no error here: the result is an empty string, so a missing host font first shows up in
// the tests that use the bytes.
std::string readHost(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The full name a face declares in its first usable name record (ASCII names only).
std::string fullName(GraphicsFont *font) {
  const int count = FontManager_getNameCount(font);
  for (int i = 0; i < count; ++i) {
    // The buffer size is handed over in bytes (128), while the returned count is used below as a
    // number of 16-bit units. Confusing the two would read past the 64 entries or cut names short.
    uint16_t units[64];
    int encoding = -1;
    const int n = FontManager_getName(font, i, units, sizeof units, &encoding);
    // Records that yield nothing, or a negative result, are passed over, so the name may come from
    // a later record than the first.
    if (n <= 0) continue;
    std::string name;
    // The cast keeps the low byte of each unit, which is exact for ASCII. A name in another script
    // would come out garbled.
    for (int k = 0; k < n; ++k) name += static_cast<char>(units[k]);
    return name;
  }
  // A face without a usable record gives an empty string, so a comparison with an expected name
  // fails as an ordinary mismatch.
  return {};
}

// The fonts of most tests: DejaVu Serif stands in as the default FreeType font.
std::vector<fonttest::Member> latinFonts() {
  // yhFont.ttf and DejaVuSerif.ttf carry the same bytes under two names. fullName therefore cannot
  // tell them apart, and tests that need to know which of the two was chosen compare engine face
  // pointers instead.
  return {fileMember("yhFont.ttf", FONTMANAGER_DEJAVU_SERIF), fileMember("DejaVuSans.ttf", FONTMANAGER_DEJAVU_SANS),
          fileMember("DejaVuSerif.ttf", FONTMANAGER_DEJAVU_SERIF)};
}

class FontManagerTest : public FontTest {
 protected:
  // Both helpers ask the engine list for one value and pass null for the other. They dereference
  // the manager, so they may be called only between startWith and shutdown. The initial null, or
  // -1 below, remains if the list writes nothing.
  void *currentFace() {
    void *face = nullptr;
    FontEngineList_current(FontManager_get()->engines, nullptr, &face);
    return face;
  }
  int currentIndex() {
    int index = -1;
    FontEngineList_current(FontManager_get()->engines, &index, nullptr);
    return index;
  }
};

TEST_F(FontManagerTest, FamiliesResolveToTheFirstListedFaceServingThem) {
  // Arial is listed twice with different files, so the full name checked below shows which entry
  // won: Sans from the first, not Serif from the second.
  startWith(latinFonts(), fontXml({{"Arial", "DejaVuSans.ttf"}, {"Arial", "DejaVuSerif.ttf"},
                                   {"Times New Roman", "DejaVuSerif.ttf"}}));
  // The count is of configured entries, not of distinct families: two for Arial and one for Times
  // New Roman make 3.
  EXPECT_TRUE(logged("[FONT][FontManager][_installStaticFonts] face count: 3\n"));
  EXPECT_TRUE(logged("[FONT][FontManager][_installStaticFonts] engine count: 0\n"));

  GraphicsFont arial = fontOf("Arial");
  cairo_font_face_t *a = FontManager_createFontFace(&arial);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(cairo_font_face_get_type(a), CAIRO_FONT_TYPE_FT);
  // Ids of known families are their places in the built-in table: Arial is 1 and Times New Roman
  // 24. The table has 25 names, so the first unknown family below gets 26.
  EXPECT_EQ(arial.familyId, 1);
  EXPECT_EQ(arial.fontType, GRAPHICS_FONT_TYPE_FREETYPE);
  EXPECT_EQ(fullName(&arial), "DejaVu Sans");

  GraphicsFont lower = fontOf("arial");
  cairo_font_face_t *b = FontManager_createFontFace(&lower);
  EXPECT_EQ(lower.familyId, 1);
  // The engine face must match as well as the id. Lookup ignores case, and a second request shares
  // the existing face instead of opening the file again.
  EXPECT_EQ(lower.face, arial.face);
  EXPECT_EQ(b, a) << "one cairo face per engine face";

  GraphicsFont times = fontOf("Times New Roman");
  cairo_font_face_t *t = FontManager_createFontFace(&times);
  EXPECT_EQ(times.familyId, 24);
  EXPECT_EQ(fullName(&times), "DejaVu Serif");

  // A family nothing serves gets a new id and the current face (the default FreeType font).
  GraphicsFont other = fontOf("Nowhere Sans");
  cairo_font_face_t *o = FontManager_createFontFace(&other);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(other.familyId, 26);
  EXPECT_EQ(other.face, currentFace());
  // The fallback is not silent: a failed family lookup is logged even though the caller receives a
  // usable face.
  EXPECT_TRUE(logged(".get face failed!!!"));
  GraphicsFont again = fontOf("NOWHERE SANS");
  FontManager_createFontFace(&again);
  EXPECT_EQ(again.familyId, 26) << "ids are kept";

  // a and b are the same pointer, obtained by two create calls, so it appears twice to balance
  // both. The null at the end checks that releasing nothing does no harm.
  for (auto *face : {a, b, t, o, static_cast<cairo_font_face_t *>(nullptr)}) FontManager_releaseFontFace(&arial, face);
  // With the earlier cairo faces given back, the family must still yield one. Dropping the last
  // cairo reference to a face the manager opened itself must not make it unusable.
  cairo_font_face_t *last = FontManager_createFontFace(&again);
  EXPECT_NE(last, nullptr);
}

TEST_F(FontManagerTest, AnEmptyFamilyWithoutDefaultFaceGivesTheCurrentFace) {
  // No default face is passed to fontXml, so an empty family has nothing to resolve to. The id
  // stays 0, the lack is logged, and the face comes from the current engine.
  startWith(latinFonts(), fontXml({{"Arial", "DejaVuSans.ttf"}}));
  GraphicsFont font = fontOf("");
  cairo_font_face_t *face = FontManager_createFontFace(&font);
  EXPECT_TRUE(logged("[FONT][FontManager][FontManager_createCairoFontFace] default facename is NULL!!!\n"));
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(font.familyId, 0);
  EXPECT_EQ(font.face, currentFace());
  EXPECT_EQ(fullName(&font), "DejaVu Serif");
  EXPECT_EQ(FontManager_releaseFontFace(&font, face), 1);
}

TEST_F(FontManagerTest, TheDefaultEngineFallsToFreeTypeAndTheConfiguredDefaultFaceBecomesCurrent) {
  // No zorozoza engine: slot 1's default face ("yhFont.ttf") becomes the default face.
  startWith(latinFonts(), fontXml({{"Arial", "DejaVuSans.ttf"}, {"Serif", "DejaVuSerif.ttf"}}, "serif"));
  FontManager *me = FontManager_get();
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(me->engines->defaultIndex, FONT_ENGINE_FREETYPE);
  // Two defaults are in play: the engine list's own defaultFace, opened from yhFont.ttf, and the
  // face named in the configuration. The second becomes current while the first stays recorded in
  // the list.
  ASSERT_NE(me->engines->defaultFace, nullptr);
  EXPECT_EQ(currentIndex(), FONT_ENGINE_FREETYPE);
  EXPECT_TRUE(logged("[FONT][FontManager][_installStaticFonts] set default font face: 0x"));
  // The number is the family id: Serif is the 21st built-in name. The configuration says "serif"
  // and the face entry "Serif", so the match ignores case.
  EXPECT_TRUE(logged(", family:serif, facetype:21\n"));
  GraphicsFont serif = fontOf("Serif");
  cairo_font_face_t *face = FontManager_createFontFace(&serif);
  EXPECT_EQ(currentFace(), serif.face) << "the configured default face is current";
  // Both faces have identical font data, so their names would agree. Only the pointers prove that
  // the configured face replaced the engine's default as the current one.
  EXPECT_NE(currentFace(), me->engines->defaultFace);
  GraphicsFont none = fontOf("");
  cairo_font_face_t *byDefault = FontManager_createFontFace(&none);
  EXPECT_EQ(none.familyId, 21) << "an empty family takes the configured defaultFace";
  EXPECT_EQ(none.face, serif.face);
  FontManager_releaseFontFace(&serif, face);
  FontManager_releaseFontFace(&none, byDefault);
}

TEST_F(FontManagerTest, AConfiguredFreeTypeNameIsTheDefaultFontWhenItOpens) {
  startWith(latinFonts(), "", "file-freetype-name = DejaVuSans.ttf\n");
  // No configured face serves this family, so the request falls through to the default font, and
  // its full name reveals which file was opened as the default.
  GraphicsFont font = fontOf("Anything");
  cairo_font_face_t *face = FontManager_createFontFace(&font);
  EXPECT_EQ(fullName(&font), "DejaVu Sans");
  FontManager_releaseFontFace(&font, face);
  // The setup is restarted with another configuration: manager down, then the resource image, then
  // the new settings, then the image up again before the manager. The manager opens its fonts
  // during initialization, so the image has to be ready by then.
  graphics_font_finalize();
  sdk_rdfs_exit();
  loadConfig("tavrix-font-file = xfont.dat\nfile-freetype-name = missing.ttf\n");
  ASSERT_EQ(sdk_rdfs_init(), 0);
  ASSERT_EQ(graphics_font_init(), 1);
  GraphicsFont fallback = fontOf("Anything");
  face = FontManager_createFontFace(&fallback);
  EXPECT_EQ(fullName(&fallback), "DejaVu Serif") << "yhFont.ttf";
  FontManager_releaseFontFace(&fallback, face);
}

TEST_F(FontManagerTest, BadFacesAreSkippedAndInstallationGoesOn) {
  // The bad members fail at different stages. truncated.ttf and renamed.bin begin with genuine
  // font magic and fail when opened, text.ttf has no font magic, the two tiny files are too short
  // to hold one, and missing.ttf is not in the image at all.
  const std::string sans = readHost(FONTMANAGER_DEJAVU_SANS);
  std::vector<fonttest::Member> members = latinFonts();
  members.push_back(bytesMember("truncated.ttf", sans.substr(0, 300)));
  members.push_back(bytesMember("text.ttf", "this is no font at all"));
  members.push_back(bytesMember("tiny.ttf", "ab"));
  members.push_back(bytesMember("renamed.bin", sans.substr(0, 4) + "garbage"));
  members.push_back(bytesMember("tiny.xyz", "ab"));
  // All entries share one family, and the good file comes last. Giving up at the first failure, or
  // keeping an entry for a broken file, would leave the family without its face.
  startWith(members, fontXml({{"Broken", "truncated.ttf"}, {"Broken", "text.ttf"}, {"Broken", "tiny.ttf"},
                              {"Broken", "missing.ttf"}, {"Broken", "renamed.bin"},
                              {"Broken", "tiny.xyz"}, {"Broken", "DejaVuSans.ttf"}}));
  for (const char *line : {
           "[FONT][FontManager][_installStaticFonts] create engine failed, filename:truncated.ttf.\n",
           "[FONT][FontManager][_installStaticFonts] create engine failed, filename:text.ttf.\n",
           "[FONT][FontManager][_installStaticFonts] create engine failed, filename:tiny.ttf.\n",
           "[FONT][FontManager][_installStaticFonts] filename:missing.ttf is not exists.\n",
           "[FONT][FontManager][_installStaticFonts] create engine failed, filename:renamed.bin.\n",
           "[FONT][FontManager][_installStaticFonts] create engine failed, filename:tiny.xyz.\n",
       })
    EXPECT_TRUE(logged(line)) << line;
  // A file of fewer than four bytes goes by its name: tiny.ttf to FreeType (which refuses
  // it), tiny.xyz to the current engine (FreeType too).
  EXPECT_EQ(FontManager_get()->faces->entries.size(), 1u);
  GraphicsFont font = fontOf("broken");
  cairo_font_face_t *face = FontManager_createFontFace(&font);
  EXPECT_EQ(fullName(&font), "DejaVu Sans") << "the last, good face serves the family";
  FontManager_releaseFontFace(&font, face);
}

TEST_F(FontManagerTest, WithoutConfigurationEveryFamilyGetsTheCurrentFace) {
  startWith(latinFonts(), "");
  // Starting without face entries is a normal start, not an error: installation runs with a count
  // of 0, and the default font still serves requests.
  EXPECT_TRUE(logged("[FONT][FontManager][_installStaticFonts] face count: 0\n"));
  GraphicsFont font = fontOf("Arial");
  cairo_font_face_t *face = FontManager_createFontFace(&font);
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(font.face, currentFace());
  FontManager_releaseFontFace(&font, face);
}

TEST_F(FontManagerTest, FontFaceXmlIsReadWhenFontXmlIsMissing) {
  std::vector<fonttest::Member> members = latinFonts();
  // The list goes in under the second file name, while the empty string given to startWith leaves
  // out the usual one. The count of 1 and the Sans face, which differs from the Serif default,
  // show that this list was used.
  members.push_back(bytesMember("font-face.xml", fontXml({{"Verdana", "DejaVuSans.ttf"}})));
  startWith(members, "");
  EXPECT_TRUE(logged("[FONT][FontManager][_installStaticFonts] face count: 1\n"));
  GraphicsFont font = fontOf("Verdana");
  cairo_font_face_t *face = FontManager_createFontFace(&font);
  EXPECT_EQ(fullName(&font), "DejaVu Sans");
  FontManager_releaseFontFace(&font, face);
}

TEST_F(FontManagerTest, NoFontsAtAllGiveNoFaceAndNoCrash) {
  // Neither the configured file nor a default font can be opened, so there is no current face to
  // fall back on either.
  startWith({bytesMember("readme.txt", "nothing here")}, fontXml({{"Arial", "missing.ttf"}}, "Arial"));
  GraphicsFont font = fontOf("Arial");
  EXPECT_EQ(FontManager_createFontFace(&font), nullptr);
  // Either message will do: the test fixes that the failure is reported, not at which step the
  // lookup gives up.
  EXPECT_TRUE(logged("get engine failed!!!") || logged("createFont failed!!!"));
  const uint16_t text[] = {'a', 'b'};
  // The record has no face after the failed creation. Measuring and metrics must still accept it
  // and answer with zeros.
  EXPECT_EQ(FontManager_measureText(&font, text, 2), 0);
  GraphicsFontMetrics m{};
  FontManager_getFontMetrics(&font, &m);
  EXPECT_EQ(m.height, 0);
}

TEST_F(FontManagerTest, EnginePrioritiesComeFromTheConfigurationAfterInstallation) {
  // This engine offers only a first operation, returning a non-null handle, and a name; the other
  // operations are null. That is enough for it to be listed and ranked. The handle is no real
  // address and must not be dereferenced.
  static const FontEngineOps kStandIn = {
      [] { return reinterpret_cast<void *>(1); }, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "standin"};
  const FontEngineOps *tables[kFontEngineSlots] = {};
  tables[FONT_ENGINE_FREETYPE] = fm_freetype_operations();
  tables[FONT_ENGINE_OUTLINE2] = &kStandIn;
  // The tables have to be set before startWith, since the manager builds its engine list while
  // starting.
  FontManager_setEngineTablesForTest(tables);
  startWith(latinFonts(), fontXml({{"Arial", "DejaVuSans.ttf"}}, "",
                                  "  <engine><name>STANDIN</name><priority>7</priority></engine>\n"
                                  "  <engine><name>freetype</name><priority>-3</priority></engine>\n"
                                  "  <engine><name>nosuch</name><priority>9</priority></engine>\n"));
  FontEngineList *engines = FontManager_get()->engines;
  // Names match without regard to case: STANDIN finds "standin". The entry for "nosuch" matches no
  // engine and has no effect on the others.
  EXPECT_EQ(engines->slots[FONT_ENGINE_OUTLINE2].priority, 7);
  // The configured -3 is stored as -1, so lower values do not rank an engine further down.
  EXPECT_EQ(engines->slots[FONT_ENGINE_FREETYPE].priority, -1);
  ASSERT_EQ(FontManager_get()->faces->entries.size(), 1u);
  // The order matters: had the priorities applied before the faces were installed, the engine with
  // priority 7 would have been picked for DejaVuSans.ttf and could not have opened it.
  EXPECT_EQ(FontManager_get()->faces->entries[0]->engineType, FONT_ENGINE_FREETYPE)
      << "installation saw the initial priorities";
  const unsigned char trueType[] = {0, 1, 0, 0};
  // The same TrueType magic now goes to the other engine, as 7 beats -1. Choices made after
  // startup follow the configured priorities.
  EXPECT_EQ(FontEngineList_typeByMagic(engines, trueType, 4), FONT_ENGINE_OUTLINE2);
}

TEST_F(FontManagerTest, ReferenceCountsOfCairoFaces) {
  startWith(latinFonts(), fontXml({{"Arial", "DejaVuSans.ttf"}}));
  GraphicsFont font = fontOf("Arial");
  cairo_font_face_t *face = FontManager_createFontFace(&font);
  ASSERT_NE(face, nullptr);
  // Without this extra hold the final release could free the face, and reading its count
  // afterwards would touch freed memory.
  cairo_font_face_reference(face);  // the test's own hold, to read the count cairo keeps
  const unsigned base = cairo_font_face_get_reference_count(face);
  // The manager keeps its own count, separate from cairo's. Creation makes it 1, this call 2, the
  // next release 1 with cairo's count unchanged, and the one after that 0, when the manager gives
  // up its cairo reference.
  EXPECT_EQ(FontManager_referenceFontFace(&font, face), 1);
  EXPECT_EQ(FontManager_releaseFontFace(&font, face), 1);
  EXPECT_EQ(cairo_font_face_get_reference_count(face), base) << "not destroyed while referenced";
  EXPECT_EQ(FontManager_releaseFontFace(&font, face), 1);
  EXPECT_EQ(cairo_font_face_get_reference_count(face), base - 1) << "the last release destroys it";
  // The pointer is still valid thanks to the test's hold, but the manager has forgotten the face.
  // Both releasing and referencing answer 0, so a face cannot be revived once its count has
  // reached zero.
  EXPECT_EQ(FontManager_releaseFontFace(&font, face), 0) << "a second release";
  EXPECT_EQ(FontManager_referenceFontFace(&font, face), 0);
  cairo_font_face_destroy(face);

  // A valid cairo face from elsewhere must be refused by lookup, leaving its reference alone;
  // otherwise the destroy below would be one too many.
  cairo_font_face_t *stranger = cairo_toy_font_face_create("x", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  EXPECT_EQ(FontManager_releaseFontFace(&font, stranger), 0) << "never created here";
  EXPECT_EQ(FontManager_releaseFontFace(&font, nullptr), 0);
  EXPECT_EQ(FontManager_referenceFontFace(&font, nullptr), 0);
  cairo_font_face_destroy(stranger);
}

// ---- Faces from a caller's data ----

struct ReleaseCounter {
  int calls = 0;
  // Being static, it can serve as the plain callback pointer in a FontSourceParam, with the
  // counter itself as the data argument. A counter must therefore outlive the faces that name it.
  static void release(void *data) { ++static_cast<ReleaseCounter *>(data)->calls; }
};

class FontParamTest : public FontManagerTest {
 protected:
  void SetUp() override {
    FontManagerTest::SetUp();
    sans_ = readHost(FONTMANAGER_DEJAVU_SANS);
  }
  // The parameter points into sans_ rather than at a copy. sans_ must not be changed or reassigned
  // while a face made from it is alive.
  FontSourceParam memory(ReleaseCounter *counter) {
    return {FONT_SOURCE_MEMORY, sans_.data(), static_cast<int32_t>(sans_.size()), counter, ReleaseCounter::release};
  }
  // As a fixture member the data lasts through TearDown, longer than any local of a test body.
  std::string sans_;
};

TEST_F(FontParamTest, SourceKindsOtherThanMemoryNeverMakeAFace) {
  startWith(latinFonts(), fontXml({{"Arial", "DejaVuSans.ttf"}}));
  GraphicsFont font = fontOf("Mine");
  ReleaseCounter counter;
  struct Case {
    FontSourceParam param;
    const char *log;
  };
  // Memory sources with unusable data are covered too: two bytes, a null pointer, and a block with
  // TrueType magic but no font behind it. Its length of 16 is 4 magic bytes, 11 characters and the
  // terminator; it is spelled out because the block starts with a zero byte. The first path case
  // names a file that does exist in the image and fails all the same.
  const Case cases[] = {
      {{FONT_SOURCE_RESERVED, "x", 1, &counter, ReleaseCounter::release},
       "[FONT][FontManager][_createFontFaceWithParam] src_type:2, family:Mine, type:0, not impl src_type.\n"},
      {{FONT_SOURCE_PATH, "DejaVuSans.ttf", 0, &counter, ReleaseCounter::release},
       "[FONT][FontManager][_createFontFaceWithParam] src_type:0, family:Mine, type:0, create font failed.\n"},
      {{FONT_SOURCE_PATH, "font.data", 0, &counter, ReleaseCounter::release},
       "[FONT][FontManager][_createFontFaceWithParam] src_type:0, path:font.data, family:Mine, type:0, create font "
       "failed.\n"},
      {{FONT_SOURCE_PATH, nullptr, 0, &counter, ReleaseCounter::release}, "src_type:0, path:, family:Mine"},
      {{FONT_SOURCE_MEMORY, "ab", 2, &counter, ReleaseCounter::release}, "src_type:1, pbuf:0x"},
      {{FONT_SOURCE_MEMORY, nullptr, 100, &counter, ReleaseCounter::release}, "src_type:1, pbuf:0x0, buflen:100"},
      {{FONT_SOURCE_MEMORY, "\0\1\0\0 not a font", 16, &counter, ReleaseCounter::release},
       "[FONT][FontManager][_createFontFaceWithParam] src_type:1, family:Mine, type:0, create font failed.\n"},
      {{7, "x", 1, &counter, ReleaseCounter::release},
       "[FONT][FontManager][_createFontFaceWithParam] src_type:7, family:Mine, type:0, unsupported src_type.\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.log);
    // Several cases share parts of their messages, so the log is emptied first; otherwise a line
    // from an earlier case could satisfy the check.
    LogCapture::clear();
    EXPECT_EQ(FontManager_createFontFaceWithParam(&font, &c.param), nullptr);
    EXPECT_TRUE(logged(c.log)) << LogCapture::all();
  }
  EXPECT_EQ(FontManager_createFontFaceWithParam(&font, nullptr), nullptr);
  EXPECT_TRUE(logged("[FONT][FontManager][_createFontFaceWithParam] me:0x"));
  // On failure the callback is not run, so the data still belongs to the caller. It passes to the
  // manager only with a face that was actually created.
  EXPECT_EQ(counter.calls, 0) << "no engine face was made";
}

TEST_F(FontParamTest, AMemoryFaceIsReachedOnlyThroughItsCairoFaceAndReleasedOnce) {
  startWith(latinFonts(), fontXml({{"Arial", "DejaVuSerif.ttf"}}));
  ReleaseCounter counter;
  FontSourceParam param = memory(&counter);
  GraphicsFont mine = fontOf("DejaVu Sans");
  cairo_font_face_t *face = FontManager_createFontFaceWithParam(&mine, &param);
  ASSERT_NE(face, nullptr);
  // The name is not built in, so it gets the first free id, 26, even though the face came from
  // data and not from the family lookup.
  EXPECT_EQ(mine.familyId, 26);
  EXPECT_EQ(mine.fontType, GRAPHICS_FONT_TYPE_FREETYPE);
  EXPECT_EQ(fullName(&mine), "DejaVu Sans");
  const uint16_t text[] = {'a', 'b'};
  EXPECT_GT(FontManager_measureText(&mine, text, 2), 0);
  // One installed face plus the new one. Entries are appended, so the memory face is at index 1.
  ASSERT_EQ(FontManager_get()->faces->entries.size(), 2u);
  FontFaceEntry *entry = FontManager_get()->faces->entries[1];
  EXPECT_EQ(entry->sourceKind, FONT_FACE_PARAM);
  // The entry refers to the caller's own block, not a copy. The block has to stay intact until the
  // release callback reports that it is no longer needed.
  EXPECT_EQ(entry->buffer, sans_.data());
  EXPECT_EQ(entry->sourceLength, static_cast<int>(sans_.size()));

  // The family of the memory face is not found by name.
  GraphicsFont byName = fontOf("DejaVu Sans");
  cairo_font_face_t *other = FontManager_createFontFace(&byName);
  // Equal ids do not mean equal faces: the name maps to 26 again, yet the lookup skips the memory
  // face and falls back to another one. Otherwise one caller's private font could serve unrelated
  // requests.
  EXPECT_NE(byName.face, mine.face);
  EXPECT_EQ(byName.familyId, 26);
  FontManager_releaseFontFace(&byName, other);

  // Count: 1 from creation, 2 here, 1 after the first release with no callback yet, 0 after the
  // second, which runs the callback once and removes the entry.
  EXPECT_EQ(FontManager_referenceFontFace(&mine, face), 1);
  EXPECT_EQ(FontManager_releaseFontFace(&mine, face), 1);
  EXPECT_EQ(counter.calls, 0);
  EXPECT_EQ(FontManager_releaseFontFace(&mine, face), 1);
  EXPECT_EQ(counter.calls, 1) << "the last reference went";
  EXPECT_EQ(FontManager_get()->faces->entries.size(), 1u);
  // The record still holds the old pointer, but no engine claims it any more, so the lookup
  // answers with the generic current-engine value.
  EXPECT_EQ(FontEngineList_typeOf(FontManager_get()->engines, mine.face), FONT_ENGINE_CURRENT);
  EXPECT_EQ(FontManager_releaseFontFace(&mine, face), 0);
  graphics_font_finalize();
  // The entry went with the last release, so shutdown finds nothing left to give back and the
  // callback does not run a second time.
  EXPECT_EQ(counter.calls, 1);
}

TEST_F(FontParamTest, ShutdownReleasesFacesStillReferencedExactlyOnce) {
  startWith(latinFonts(), fontXml({{"Arial", "DejaVuSans.ttf"}}));
  // Three states meet the shutdown: first has one reference, second has two, and dropped has
  // already been released. Each counter must end at 1, whatever number of references was
  // outstanding.
  ReleaseCounter first, second, dropped;
  FontSourceParam p1 = memory(&first), p2 = memory(&second), p3 = memory(&dropped);
  GraphicsFont a = fontOf("One"), b = fontOf("Two"), c = fontOf("Three");
  cairo_font_face_t *fa = FontManager_createFontFaceWithParam(&a, &p1);
  cairo_font_face_t *fb = FontManager_createFontFaceWithParam(&b, &p2);
  cairo_font_face_t *fc = FontManager_createFontFaceWithParam(&c, &p3);
  ASSERT_TRUE(fa && fb && fc);
  // The same bytes given twice make two separate engine faces, each with its own callback, so
  // releasing one cannot affect the other.
  EXPECT_NE(a.face, b.face);
  FontManager_referenceFontFace(&b, fb);
  FontManager_releaseFontFace(&c, fc);
  EXPECT_EQ(dropped.calls, 1);
  // A face drawn with: cairo's own caches may hold it past the shutdown.
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 32);
  cairo_t *cr = cairo_create(surface);
  cairo_set_font_face(cr, fa);
  cairo_set_font_size(cr, 20);
  cairo_move_to(cr, 2, 24);
  cairo_show_text(cr, "Hi");
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  graphics_font_finalize();
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 1);
  EXPECT_EQ(dropped.calls, 1);
  // Handles kept past the shutdown are answered with 0 or null because there is no manager to look
  // them up in.
  EXPECT_EQ(FontManager_releaseFontFace(&a, fa), 0) << "no manager";
  EXPECT_EQ(FontManager_createFontFace(&a), nullptr);
  EXPECT_TRUE(logged("[FONT][FontManager][_createFontFace] me:0x0, family:One"));
  EXPECT_EQ(FontManager_measureText(&a, reinterpret_cast<const uint16_t *>(u"x"), 1), 0);
  // A second start works from scratch.
  ASSERT_EQ(graphics_font_init(), 1);
  GraphicsFont again = fontOf("Arial");
  cairo_font_face_t *face = FontManager_createFontFace(&again);
  EXPECT_EQ(fullName(&again), "DejaVu Sans");
  FontManager_releaseFontFace(&again, face);
}

TEST_F(FontManagerTest, CallsWithoutAManagerAnswerNothing) {
  GraphicsFont font = fontOf("Arial");
  // Initialization may be repeated: the second call also reports 1 with the manager already there.
  // Starts are not counted, and both shutdown calls below must be harmless.
  EXPECT_EQ(graphics_font_init(), 1);
  EXPECT_EQ(graphics_font_init(), 1) << "an existing manager";
  graphics_font_finalize();
  graphics_font_finalize();
  EXPECT_EQ(FontManager_createFontFace(&font), nullptr);
  EXPECT_EQ(FontManager_getFontHash(&font), 0);
  EXPECT_EQ(FontManager_getGlyphSize(&font, 'a', nullptr, nullptr), 0);
  EXPECT_EQ(FontManager_getNameCount(&font), 0);
  // The outputs begin with non-zero contents, so the checks prove that the call clears them even
  // without a manager. A caller that ignores the result then sees an empty name, not stale data.
  int encoding = 9;
  char buffer[8] = "xyz";
  EXPECT_EQ(FontManager_getName(&font, 0, buffer, sizeof buffer, &encoding), 0);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(encoding, 0);
  // Nothing is compared here; the test passes if the call returns without touching its null
  // arguments.
  FontManager_drawText(nullptr, &font, nullptr, 0, 0, 0, 0);
}

}  // namespace

// Whether a face has the glyphs of a text: the Latin face lacks the CJK characters (cairo would
// draw its missing-glyph box), the CJK face has both; nothing answers 0.
TEST_F(FontManagerTest, AFaceCoversATextOnlyWithGlyphsOfItsOwnForEveryCharacter) {
  // In this test yhFont.ttf holds the CJK font instead of DejaVu Serif, so the two families differ
  // in the characters they cover.
  startWith({fileMember("yhFont.ttf", FONTMANAGER_WQY), fileMember("DejaVuSans.ttf", FONTMANAGER_DEJAVU_SANS)},
            fontXml({{"Arial", "DejaVuSans.ttf"}, {"宋体", "yhFont.ttf"}}));
  GraphicsFont arial = fontOf("Arial");
  cairo_font_face_t *latin = FontManager_createFontFace(&arial);
  GraphicsFont song = fontOf("宋体");
  cairo_font_face_t *cjk = FontManager_createFontFace(&song);
  ASSERT_NE(latin, nullptr);
  ASSERT_NE(cjk, nullptr);
  const struct {
    const char *text;
    // The third row mixes scripts: the Latin face has T, B and W but still scores 0, as a single
    // missing character decides. An empty text asks for no glyphs, so both faces cover it.
    int latin, cjk;
  } rows[] = {{"Twelve", 1, 1}, {"三四五六", 0, 1}, {"厂家名称:  TBW", 0, 1}, {"", 1, 1}};
  for (const auto &r : rows) {
    EXPECT_EQ(FontManager_faceCoversText(latin, r.text), r.latin) << r.text;
    EXPECT_EQ(FontManager_faceCoversText(cjk, r.text), r.cjk) << r.text;
  }
  EXPECT_EQ(FontManager_faceCoversText(nullptr, "a"), 0);
  // A null text answers 0, unlike the empty text above, which answers 1.
  EXPECT_EQ(FontManager_faceCoversText(latin, nullptr), 0);
  FontManager_releaseFontFace(&arial, latin);
  FontManager_releaseFontFace(&song, cjk);
}
