// Inside the font manager: the engine operation table, the engine list, the family table,
// the configuration, the installed faces and the cairo faces handed out.
//
// Locks (each recursive unless said otherwise; an operation holds one at a time):
//   FontEngine::mutex      a slot's registered faces
//   FontEngineList::state  current and default engine and face (plain mutex, held briefly)
//   FontFaceList::mutex    the installed faces
//   FontFaceEntry::mutex   one face's family ids
//   CairoFaceList::mutex   the cairo faces; released before any call into an engine
//   FontFamilyTable::lock  the family table (plain mutex)
// Engines keep locks of their own below all of these (the FreeType adapter's mutex).
#ifndef FONT_INTERNAL_H
#define FONT_INTERNAL_H

#include "graphics_font.h"
#include "mc_thread.h"
#include "sdk_print.h"

#include <mutex>
#include <string>
#include <vector>

#define FONT_LOG(level, ...) SDK_LOG("debug-fontmanager-level", level, __VA_ARGS__)

// Engine types, which are also the slots of the engine list.
enum FontEngineType {
  FONT_ENGINE_ZOROZOZA = 0,
  FONT_ENGINE_FREETYPE = 1,
  FONT_ENGINE_OUTLINE2 = 2,
  FONT_ENGINE_OUTLINE3 = 3,
  FONT_ENGINE_DOT = 4,
  FONT_ENGINE_MTF = 5,
  FONT_ENGINE_ETF = 6,
  FONT_ENGINE_CURRENT = 7,  // no engine; as an argument: the current engine
};
constexpr int kFontEngineSlots = 7;

typedef int (*FontSizeReader)(void *context, const char *key, int index, int *maxAdvance, int *height,
                              int *ascent, int *descent, int *spare1, int *spare2);

// An engine's operations in slot order; an empty slot makes the manager answer 0 or nothing.
struct FontEngineOps {
  void *(*init)(void);
  void (*finalize)(void);
  void *(*createDefaultFace)(void);
  void *(*createFaceFromFile)(const char *path);
  void *(*createFaceFromParam)(const FontSourceParam *param);
  void (*destroyFace)(void *face);
  cairo_font_face_t *(*createCairoFontFace)(GraphicsFont *font);
  void (*destroyCairoFontFace)(cairo_font_face_t *face);
  int (*getFontMetrics)(GraphicsFont *font, GraphicsFontMetrics *metrics);
  int (*measureText)(GraphicsFont *font, const uint16_t *text, int count);
  int (*getFontHash)(GraphicsFont *font);
  void (*drawText)(cairo_t *cr, GraphicsFont *font, const uint16_t *text, int count, int x, int y,
                   int missingAdvance);
  void (*loadSizeTable)(void *context, FontSizeReader reader);
  int (*getGlyphBitmap)(GraphicsFont *font, int character, uint8_t *bits, int length, int *width, int *height);
  int (*getNameCount)(GraphicsFont *font);
  int (*getName)(GraphicsFont *font, int index, void *buffer, int bytes, int *encoding);
  const char *name;
};

// The FreeType adapter's table.
const FontEngineOps *fm_freetype_operations(void);

// ---- Configuration (font_config) ----

struct FontConfigSpecialFace {
  uint16_t codeRangeFrom = 0;
  uint16_t codeRangeTo = 0xFFFF;
  char *priorFaceName = nullptr;
  int32_t fixProportion = -1;
};
struct FontConfigFace {
  char *faceName = nullptr;
  char *fileName = nullptr;
  FontConfigSpecialFace *specialFaces = nullptr;
  int specialCount = 0;
};
struct FontConfigEngine {
  char *name = nullptr;
  int32_t priority = 0;
};
struct FontConfig {
  char *defaultFace = nullptr;
  FontConfigFace *faces = nullptr;
  int faceCount = 0;
  FontConfigEngine *engines = nullptr;
  int engineCount = 0;
};

FontConfig *FontConfig_create(void);
void FontConfig_destroy(FontConfig *config);
// Reads "font.xml", else "font-face.xml", from the font area; leaves the configuration
// empty when neither opens. 1 when a file was parsed.
int FontConfig_load(FontConfig *config);
// Parses a document held in memory into an empty configuration; 1, or 0 on a document that
// could not be used (logged).
int FontConfig_parse(FontConfig *config, const char *buffer, int size);
// UTF-8 -> 16-bit (at most 49 units) -> "gbk" (at most 49 bytes, whole characters) into
// `out` (50 bytes). 1, or 0 when a converter cannot be opened (`out` unchanged).
int FontName_fromUtf8(const char *utf8, int length, char out[GRAPHICS_FONT_FAMILY_BYTES]);
// 16-bit units -> "gbk" (at most 49 bytes, whole characters) into `out` (50 bytes).
int FontName_fromUnits(const uint16_t *units, int count, char out[GRAPHICS_FONT_FAMILY_BYTES]);
// The length of the longest prefix of a "gbk" string, at most `limit` bytes, that ends on a
// character boundary.
int FontName_gbkPrefix(const char *gbk, int limit);

// ---- Family table (font_family) ----

struct SdkHashTable;
struct FontFamilyTable {
  SdkHashTable *names = nullptr;
  int nextId = 26;
  std::mutex lock;
};
FontFamilyTable *FontFamilyTable_create(void);
void FontFamilyTable_destroy(FontFamilyTable *table);
// The id of a name (compared without regard to case); an unknown name is added with the
// next id. 0 for a null table or name, or when the name cannot be stored. Any thread.
int FontFamilyTable_idOf(FontFamilyTable *table, const char *name, int length);

// ---- Engine list (font_engine) ----

struct FontEngineList;
struct FontRegisteredFace {
  void *face;
  void *userData;
  void (*release)(void *);
};
struct FontEngine {
  const FontEngineOps *ops = nullptr;
  const char *name = nullptr;
  FontEngineList *owner = nullptr;
  void *handle = nullptr;
  int priority = -1;
  std::vector<FontRegisteredFace> faces;
  McMutex mutex = 0;
};
struct FontEngineList {
  FontEngine slots[kFontEngineSlots];
  int count = kFontEngineSlots;
  int defaultIndex = 0;
  int currentIndex = 0;
  void *defaultFace = nullptr;
  void *currentFace = nullptr;
  std::mutex state;
};

// Fills the slots from `tables` (null entries stay "not initialised"), initialises the
// engines and installs their default faces.
FontEngineList *FontEngineList_create(const FontEngineOps *const tables[kFontEngineSlots]);
// Releases and destroys every registered face, finalises the engines, frees the list.
void FontEngineList_destroy(FontEngineList *list);
FontEngine *FontEngineList_getEngine(FontEngineList *list, int type);
FontEngine *FontEngineList_slotHolding(FontEngineList *list, void *face);
int FontEngineList_typeOf(FontEngineList *list, void *face);
int FontEngineList_registerFace(FontEngine *engine, void *face, void *userData, void (*release)(void *));
// Forgets a face: resets the current face when it was that one, calls its release callback
// and the engine's destroyFace. 1 when the face was registered.
int FontEngineList_removeFace(FontEngine *engine, void *face);
int FontEngineList_setCurrent(FontEngineList *list, void *face, int type);
int FontEngineList_typeByMagic(FontEngineList *list, const void *data, int length);
int FontEngineList_typeByExtension(FontEngineList *list, const char *path);
// The best usable engine among `types` (highest priority, first on a tie), or 7.
int FontEngineList_best(FontEngineList *list, const int *types, int count);
// Gives the usable engine of that name (any case) a non-negative priority.
void FontEngineList_setPriority(FontEngineList *list, const char *name, int priority);
void FontEngineList_current(FontEngineList *list, int *index, void **face);

// ---- Cairo faces and installed faces (font_face) ----

struct CairoFaceEntry {
  cairo_font_face_t *face;
  void *engineFace;
  int engineType;
  int count;
};
struct CairoFaceList {
  std::vector<CairoFaceEntry> entries;
  McMutex mutex = 0;
  FontEngineList *engines = nullptr;
  FontEngine *(*getEngine)(FontEngineList *, int) = nullptr;
};
CairoFaceList *CairoFaceList_create(void);
void CairoFaceList_destroy(CairoFaceList *list);
// Releases every entry from the last to the first, whatever its count.
void CairoFaceList_releaseAll(CairoFaceList *list);
int CairoFaceList_add(CairoFaceList *list, cairo_font_face_t *face, void *engineFace, int engineType);
int CairoFaceList_reference(CairoFaceList *list, cairo_font_face_t *face);
int CairoFaceList_release(CairoFaceList *list, cairo_font_face_t *face);
void CairoFaceList_dropAll(CairoFaceList *list, void *engineFace);

enum { FONT_FACE_STATIC = 1, FONT_FACE_PARAM = 2 };
struct FontFaceEntry {
  int engineType;
  void *engineFace;
  int sourceKind;
  std::string source;       // the path (static faces, path requests)
  const void *buffer;       // the caller's buffer (memory requests)
  int sourceLength;
  std::vector<int> familyIds;
  McMutex mutex = 0;
};
struct FontFaceList {
  std::vector<FontFaceEntry *> entries;
  McMutex mutex = 0;
  CairoFaceList *cairoFaces = nullptr;
  void (*onRemove)(CairoFaceList *, void *engineFace) = nullptr;
};
FontFaceList *FontFaceList_create(void);
// Removes the remaining entries from the last to the first, then frees the list.
void FontFaceList_destroy(FontFaceList *list);
FontFaceEntry *FontFaceList_add(FontFaceList *list, int engineType, void *engineFace, int sourceKind,
                                const char *path, const void *buffer, int length);
void FontFaceEntry_addFamily(FontFaceEntry *entry, int familyId);
bool FontFaceEntry_serves(FontFaceEntry *entry, int familyId);
// The first static entry serving the family; copies its type and face. false when none.
bool FontFaceList_findStatic(FontFaceList *list, int familyId, int *engineType, void **engineFace,
                             FontFaceEntry **entry);
// Removes the entry of an engine face (calling onRemove first). 1 when found.
int FontFaceList_remove(FontFaceList *list, void *engineFace);

// ---- The manager (font_manager) ----

struct FontManager {
  FontConfig *config = nullptr;
  FontFamilyTable *families = nullptr;
  CairoFaceList *fonts = nullptr;
  FontEngineList *engines = nullptr;
  FontFaceList *faces = nullptr;
};
// The singleton, or null. For tests: the engine tables the next graphics_font_init uses
// (null restores the built-in tables).
FontManager *FontManager_get(void);
void FontManager_setEngineTablesForTest(const FontEngineOps *const tables[kFontEngineSlots]);

#endif
