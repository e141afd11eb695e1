// The engine list: which engine a font file goes to (by its first bytes, else by its name),
// engine priorities, and the default face when the first engine is missing.
#include "font_test_env.h"

#include <cstring>

namespace {

using fonttest::FontTest;
using fonttest::LogCapture;
namespace fs = std::filesystem;

// A stand-in engine for the slots no engine of this system fills: it makes opaque faces.
int g_fakeFaces = 0;
void *fakeInit() { return reinterpret_cast<void *>(1); }
void *fakeCreateFromFile(const char *) { return new int(++g_fakeFaces); }
void fakeDestroy(void *face) { delete static_cast<int *>(face); }
const FontEngineOps kFakeA = {fakeInit, nullptr, nullptr, fakeCreateFromFile, nullptr, fakeDestroy, nullptr, nullptr,
                              nullptr,  nullptr, nullptr, nullptr,            nullptr, nullptr,     nullptr, nullptr,
                              "fakeA"};
const FontEngineOps kFakeB = {fakeInit, nullptr, nullptr, fakeCreateFromFile, nullptr, fakeDestroy, nullptr, nullptr,
                              nullptr,  nullptr, nullptr, nullptr,            nullptr, nullptr,     nullptr, nullptr,
                              "fakeB"};

class FontEngineTest : public FontTest {
 protected:
  void TearDown() override {
    FontEngineList_destroy(list_);
    FontTest::TearDown();
  }
  // A list with the FreeType engine in slot 1 (and no fonts to open) and stand-ins where
  // given; slot 0 stays empty.
  FontEngineList *makeList(std::initializer_list<std::pair<int, const FontEngineOps *>> extra) {
    loadConfig("");
    const FontEngineOps *tables[kFontEngineSlots] = {};
    tables[FONT_ENGINE_FREETYPE] = fm_freetype_operations();
    for (const auto &e : extra) tables[e.first] = e.second;
    list_ = FontEngineList_create(tables);
    return list_;
  }
  FontEngineList *list_ = nullptr;
};

const unsigned char kStcf[] = {'S', 'T', 'C', 'F', 0};
const unsigned char kMtf[] = {0, 0, 1, 0};
const unsigned char kTrueType[] = {0, 1, 0, 0, 0};
const unsigned char kCollection[] = {'t', 't', 'c', 'f'};
const unsigned char kOther[] = {'w', 'O', 'F', 'F'};

TEST_F(FontEngineTest, FilesGoToAnEngineByTheirFirstBytesElseByTheirName) {
  FontEngineList *list = makeList({});
  struct MagicCase {
    const unsigned char *data;
    int length, type;
  };
  for (const MagicCase c : {MagicCase{kStcf, 4, 0}, MagicCase{kMtf, 4, 5}, MagicCase{kTrueType, 5, 1},
                            MagicCase{kCollection, 4, 1}, MagicCase{kOther, 4, 1}, MagicCase{kStcf, 3, 7},
                            MagicCase{kStcf, 0, 7}, MagicCase{nullptr, 8, 7}}) {
    EXPECT_EQ(FontEngineList_typeByMagic(list, c.data, c.length), c.type)
        << (c.data ? std::string(reinterpret_cast<const char *>(c.data), 4) : "null") << " / " << c.length;
  }
  struct NameCase {
    const char *path;
    int type;
  };
  for (const NameCase c : {NameCase{"a.stc", 0}, NameCase{"fonts/A.STC", 0}, NameCase{"x.dot", 4},
                           NameCase{"x.mtf", 5}, NameCase{"x.Etf", 6}, NameCase{"x.ttf", 1}, NameCase{"x.TTC", 1},
                           NameCase{"x.ttfx", 1}, NameCase{"x.tt", 7}, NameCase{"x.png", 7},
                           NameCase{"noextension", 7}, NameCase{nullptr, 7}}) {
    EXPECT_EQ(FontEngineList_typeByExtension(list, c.path), c.type) << (c.path ? c.path : "null");
  }
}

TEST_F(FontEngineTest, TheBestTrueTypeEngineGoesByPriority) {
  FontEngineList *list = makeList({{FONT_ENGINE_OUTLINE2, &kFakeA}, {FONT_ENGINE_ETF, &kFakeB}});
  // All at the initial priority -1: the first usable one in the list wins.
  EXPECT_EQ(FontEngineList_typeByMagic(list, kTrueType, 4), FONT_ENGINE_FREETYPE);
  FontEngineList_setPriority(list, "FAKEB", 3);
  EXPECT_EQ(FontEngineList_typeByMagic(list, kCollection, 4), FONT_ENGINE_ETF);
  EXPECT_EQ(FontEngineList_typeByExtension(list, "a.ttf"), FONT_ENGINE_ETF);
  FontEngineList_setPriority(list, "fakea", 3);  // a tie keeps the earlier choice
  EXPECT_EQ(FontEngineList_typeByMagic(list, kCollection, 4), FONT_ENGINE_OUTLINE2);
  FontEngineList_setPriority(list, "freetype", 4);
  EXPECT_EQ(FontEngineList_typeByMagic(list, kCollection, 4), FONT_ENGINE_FREETYPE);
  FontEngineList_setPriority(list, "freetype", -8);  // negative priorities are ignored
  EXPECT_EQ(list->slots[FONT_ENGINE_FREETYPE].priority, 4);
  FontEngineList_setPriority(list, "nosuch", 50);
  EXPECT_EQ(FontEngineList_typeByMagic(list, kCollection, 4), FONT_ENGINE_FREETYPE);
}

TEST_F(FontEngineTest, ASlotStillAtPriorityMinusOneBeatsTheStartingBound) {
  // FreeType missing: the only TrueType engine is a stand-in in slot 3, at priority -1.
  loadConfig("");
  const FontEngineOps *tables[kFontEngineSlots] = {};
  tables[FONT_ENGINE_OUTLINE3] = &kFakeA;
  list_ = FontEngineList_create(tables);
  EXPECT_EQ(list_->slots[FONT_ENGINE_OUTLINE3].priority, -1);
  EXPECT_EQ(FontEngineList_typeByMagic(list_, kTrueType, 4), FONT_ENGINE_OUTLINE3);
  EXPECT_EQ(FontEngineList_typeByExtension(list_, "a.ttf"), FONT_ENGINE_CURRENT) << "slot 3 is not in that list";
  EXPECT_EQ(FontEngineList_typeByMagic(list_, kOther, 4), FONT_ENGINE_FREETYPE) << "even when unusable";
  int types[] = {FONT_ENGINE_FREETYPE, FONT_ENGINE_OUTLINE2};
  EXPECT_EQ(FontEngineList_best(list_, types, 2), FONT_ENGINE_CURRENT);
}

TEST_F(FontEngineTest, EmptySlotsAreNotInitialisedAndTypeSevenIsTheCurrentEngine) {
  FontEngineList *list = makeList({});
  EXPECT_EQ(FontEngineList_getEngine(list, FONT_ENGINE_ZOROZOZA), nullptr);
  EXPECT_TRUE(logged("[FONT][FontEngineList][_getEngine] engine not init: 0\n"));
  EXPECT_EQ(FontEngineList_getEngine(list, FONT_ENGINE_ETF), nullptr);
  EXPECT_TRUE(logged("[FONT][FontEngineList][_getEngine] engine not init: 6\n"));
  EXPECT_EQ(FontEngineList_getEngine(list, FONT_ENGINE_FREETYPE), &list->slots[1]);
  EXPECT_STREQ(list->slots[1].name, "freetype");
  // No default font anywhere (no font image): the current engine stays slot 0, unusable.
  EXPECT_EQ(FontEngineList_getEngine(list, FONT_ENGINE_CURRENT), nullptr);
  EXPECT_TRUE(logged("[FONT][FontEngineList][_getEngine] error engine type: 7, Cannot found default engine(0).\n"));
  EXPECT_EQ(FontEngineList_getEngine(list, -3), nullptr);

  // Registered faces, the current face and removal.
  int face = 0;
  FontEngine *ft = &list->slots[FONT_ENGINE_FREETYPE];
  EXPECT_EQ(FontEngineList_typeOf(list, &face), FONT_ENGINE_CURRENT);
  EXPECT_EQ(FontEngineList_setCurrent(list, &face, FONT_ENGINE_FREETYPE), 0) << "not registered";
  EXPECT_EQ(FontEngineList_registerFace(ft, &face, nullptr, nullptr), 1);
  EXPECT_EQ(FontEngineList_registerFace(ft, &face, nullptr, nullptr), 1);
  EXPECT_EQ(ft->faces.size(), 1u) << "a face is registered once";
  EXPECT_EQ(FontEngineList_typeOf(list, &face), FONT_ENGINE_FREETYPE);
  EXPECT_EQ(FontEngineList_setCurrent(list, &face, FONT_ENGINE_FREETYPE), 1);
  EXPECT_EQ(FontEngineList_setCurrent(list, &face, 9), 0);
  EXPECT_EQ(FontEngineList_getEngine(list, FONT_ENGINE_CURRENT), ft);
  ft->faces.clear();  // the stand-in face is no FreeType face: forget it without destroying
  {
    std::lock_guard<std::mutex> guard(list->state);
    list->currentFace = nullptr;
  }
}

}  // namespace
