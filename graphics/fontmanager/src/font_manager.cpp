// The font manager: the one place where a font description becomes a cairo font face. It is
// a singleton made by graphics_font_init and destroyed by graphics_font_finalize on the
// middleware thread; requests come from any thread while it lives.
//
// Start-up reads the configuration, starts the engines with their default faces, installs
// the configured faces and chooses the current face. A request resolves the font's family
// to the first installed face serving it (else the current face), lets that face's engine
// make the cairo face and counts references to it. The lock order is in font_internal.h;
// cairo may call back into the manager (onCairoFaceDestroyed) from any thread when it drops
// a face made from a caller's data.
#include "font_internal.h"
#include "fm_zorozoza.h"

#include "sdk_rdfs.h"

#include <cairo.h>

#include <atomic>
#include <cstring>
#include <strings.h>

namespace {

// Publishes one manager through an atomic pointer and turns font requests into cairo faces.
// Requests by family and requests with a caller's data meet in createCairoFontFace, which leaves
// the chosen engine face in font->face. Measuring, drawing and name queries find their engine from
// that pointer, so a face has to be made for the font before they give a result. A face made from
// a caller's data also carries a link as cairo user data, whose destroy callback takes the engine
// face out of the lists again.
std::atomic<FontManager *> g_manager{nullptr};
// Counts managers, so that cairo dropping a face of an earlier manager touches nothing.
std::atomic<uint64_t> g_generation{0};
// Null selects the built-in tables. Only the pointer is kept, so the array has to exist until
// graphics_font_init has copied its kFontEngineSlots entries.
const FontEngineOps *const *g_testTables = nullptr;
// cairo tells user data apart by the address of the key, so the content of this object does not
// matter.
const cairo_user_data_key_t kEngineFaceKey{};

// Cuts a pointer down for the %x of the log. On a 64-bit platform the upper half is lost, so the
// result cannot identify an object.
unsigned hexOf(const void *p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

void builtinTables(const FontEngineOps *tables[kFontEngineSlots]) {
  // The caller's array is uninitialised, so each slot is cleared before the two engines are
  // entered.
  for (int i = 0; i < kFontEngineSlots; ++i) tables[i] = nullptr;
  tables[FONT_ENGINE_ZOROZOZA] = fm_zorozoza_operations();
  tables[FONT_ENGINE_FREETYPE] = fm_freetype_operations();
}

// Runs after the engines exist and the lists are joined. A file that cannot be loaded, given an
// engine or opened is logged and skipped, so one bad entry does not stop the others. The default
// face is looked up after the loop because it can only be found among faces already installed.
void installStaticFonts(FontManager *me) {
  FontConfig *config = me->config;
  FONT_LOG(7, "[FONT][FontManager][_installStaticFonts] face count: %d\n", config->faceCount);
  for (int i = 0; i < config->faceCount; ++i) {
    const FontConfigFace &face = config->faces[i];
    if (!face.fileName) continue;
    char *data = nullptr;
    int length = 0;
    if (sdk_rdfs_load(face.fileName, RDFS_TYPE_FONT, &data, &length) != 0 || !data) {
      FONT_LOG(7, "[FONT][FontManager][_installStaticFonts] filename:%s is not exists.\n", face.fileName);
      continue;
    }
    FONT_LOG(7, "[FONT][FontManager][_installStaticFonts] install buffer: %x, %d, %s\n", hexOf(data), length,
             face.fileName);
    int type = FontEngineList_typeByMagic(me->engines, data, length);
    // The content decides first and the extension is asked only when no engine knows the bytes. If
    // that gives 7 as well, getEngine reads it as the current engine, and the file is tried there.
    if (type == FONT_ENGINE_CURRENT) type = FontEngineList_typeByExtension(me->engines, face.fileName);
    FontEngine *engine = FontEngineList_getEngine(me->engines, type);
    if (!engine) {
      FONT_LOG(7, "[FONT][FontManager][_installStaticFonts] get enginemanager failed, filename:%s.\n", face.fileName);
      continue;
    }
    // The engine gets the file name, not the loaded bytes; those serve the content test and the
    // recorded length.
    void *engineFace = engine->ops->createFaceFromFile ? engine->ops->createFaceFromFile(face.fileName) : nullptr;
    if (!engineFace) {
      FONT_LOG(7, "[FONT][FontManager][_installStaticFonts] create engine failed, filename:%s.\n", face.fileName);
      continue;
    }
    // The type may still be 7, which is no slot, so the number comes from the engine's position in
    // the array: a pointer to slots[1] gives 1.
    const int slot = static_cast<int>(engine - me->engines->slots);
    // No callback is registered, since no caller's buffer has to be given back for a configured
    // file.
    FontEngineList_registerFace(engine, engineFace, nullptr, nullptr);
    FontFaceEntry *entry =
        FontFaceList_add(me->faces, slot, engineFace, FONT_FACE_STATIC, face.fileName, nullptr, length);
    // Length 0 makes idOf measure the name itself. A face configured without a name stays
    // installed but gets no family here.
    if (entry && face.faceName) FontFaceEntry_addFamily(entry, FontFamilyTable_idOf(me->families, face.faceName, 0));
  }
  FONT_LOG(7, "[FONT][FontManager][_installStaticFonts] engine count: %d\n", config->engineCount);
  for (int i = 0; i < config->engineCount; ++i)
    FontEngineList_setPriority(me->engines, config->engines[i].name, config->engines[i].priority);
  if (config->defaultFace) {
    // A default name that no face carries is still added to the family table and gets an id. The
    // search then finds nothing, entry stays null and the current face is left as it was.
    const int familyId = FontFamilyTable_idOf(me->families, config->defaultFace, 0);
    FontFaceEntry *entry = nullptr;
    int type = 0;
    void *engineFace = nullptr;
    FontFaceList_findStatic(me->faces, familyId, &type, &engineFace, &entry);
    FONT_LOG(7, "[FONT][FontManager][_installStaticFonts] set default font face: 0x%x, family:%s, facetype:%d\n",
             hexOf(entry), config->defaultFace, familyId);
    if (entry) FontEngineList_setCurrent(me->engines, engineFace, type);
  }
}

int fontTypeOf(int engineType) {
  switch (engineType) {
    case FONT_ENGINE_ZOROZOZA:
      return GRAPHICS_FONT_TYPE_ZOROZOZA;
    case FONT_ENGINE_FREETYPE:
      return GRAPHICS_FONT_TYPE_FREETYPE;
    default:
      return GRAPHICS_FONT_TYPE_OTHER;
  }
}

// Resolves the font's family (when not yet done) and makes a cairo face through the engine
// of the face serving it, or of `engineFace` when given.
cairo_font_face_t *createCairoFontFace(FontManager *me, GraphicsFont *font, void *engineFace) {
  // The id acts as a cache: once set, the name is not looked up again until a family setter clears
  // it. An empty family takes the configured default name; without one the id stays 0, and a
  // request by family falls to the current face.
  if (font->familyId == 0) {
    const char *name = font->family[0] ? font->family : me->config->defaultFace;
    if (name && name[0])
      font->familyId = FontFamilyTable_idOf(me->families, name, 0);
    else
      FONT_LOG(7, "[FONT][FontManager][FontManager_createCairoFontFace] default facename is NULL!!!\n");
  }
  FontEngine *engine = nullptr;
  int entryType = FONT_ENGINE_CURRENT;
  void *entryFace = nullptr;
  bool found = false;
  if (!engineFace) {
    // Id 0 means unresolved and is not searched for. After a miss the engine is asked for with 7,
    // the current one.
    found = font->familyId > 0 && FontFaceList_findStatic(me->faces, font->familyId, &entryType, &entryFace, nullptr);
    if (!found)
      FONT_LOG(7, "[FONT][FontManager][FontManager_createCairoFontFace] lsface 0x%x, faceType %d .get face failed!!!\n",
               hexOf(me->faces), font->familyId);
    engine = FontEngineList_getEngine(me->engines, found ? entryType : FONT_ENGINE_CURRENT);
  } else {
    // A given face is found through its registration, so it must be registered with an engine
    // before this call; otherwise the request fails below.
    engine = FontEngineList_slotHolding(me->engines, engineFace);
  }
  if (!engine) {
    FONT_LOG(7, "[FONT][FontManager][FontManager_createCairoFontFace] lsengine 0x%x, type %d .get engine failed!!!\n",
             hexOf(me->engines), font->familyId);
    FONT_LOG(7, "[FONT][FontManager][_createCairoFontFace] family:%s, type:%d, create font failed.\n", font->family,
             font->familyId);
    return nullptr;
  }
  int engineType;
  if (engineFace) {
    // face and fontType have to be set before the engine is called, because the operation is
    // handed only the font.
    font->face = engineFace;
    engineType = FontEngineList_typeOf(me->engines, engineFace);
  } else if (found) {
    font->face = entryFace;
    engineType = entryType;
  } else {
    void *current = nullptr;
    FontEngineList_current(me->engines, &engineType, &current);
    font->face = current;
  }
  font->fontType = fontTypeOf(engineType);
  cairo_font_face_t *cairo = engine->ops->createCairoFontFace ? engine->ops->createCairoFontFace(font) : nullptr;
  if (!cairo) {
    FONT_LOG(7, "[FONT][FontManager][FontManager_createCairoFontFace] createFont failed!!!\n");
    FONT_LOG(7, "[FONT][FontManager][_createCairoFontFace] family:%s, type:%d, create font failed.\n", font->family,
             font->familyId);
    return nullptr;
  }
  // Recorded with both pointers, so that release and reference can find the entry by cairo face
  // and dropAll by engine face.
  CairoFaceList_add(me->fonts, cairo, font->face, engineType);
  return cairo;
}

// cairo drops a face made from a caller's data: the installed entry and the engine face go,
// and the caller's release callback runs.
struct EngineFaceLink {
  // The value of g_generation when the link was made; engineFace may be used only while the two
  // are equal.
  uint64_t generation;
  void *engineFace;
};
// The installed entry goes first, and its removal drops the cairo faces of this engine face while
// the engine face still exists. Only then does removeFace run the release callback and the
// engine's destroyFace. Without a manager nothing is touched.
void dropParamFace(void *engineFace) {
  FontManager *me = g_manager.load();
  if (!me) return;
  FontFaceList_remove(me->faces, engineFace);
  if (FontEngine *engine = FontEngineList_slotHolding(me->engines, engineFace))
    FontEngineList_removeFace(engine, engineFace);
}

// The face's own names: one equal to the requested family (any case) joins its families.
void addDeclaredNames(FontManager *me, FontEngine *engine, GraphicsFont *font, FontFaceEntry *entry) {
  // The name operations receive only the font, so font->face must already be set; that is why this
  // runs after createCairoFontFace.
  if (!engine->ops->getNameCount || !engine->ops->getName || !font->family[0]) return;
  const int count = engine->ops->getNameCount(font);
  for (int i = 0; i < count; ++i) {
    uint16_t units[GRAPHICS_FONT_FAMILY_BYTES - 1];
    int encoding = 0;
    const int n = engine->ops->getName(font, i, units, sizeof units, &encoding);
    // A name the engine cannot deliver is passed over and the remaining ones are still tried.
    if (n <= 0) continue;
    char name[GRAPHICS_FONT_FAMILY_BYTES] = {};
    // With encoding 2, n counts 16-bit units and the name is converted; otherwise n counts bytes,
    // which are copied up to a character boundary. The zeroed array ends the copied name.
    if (encoding == 2) {
      FontName_fromUnits(units, n, name);
    } else {
      const int bytes = FontName_gbkPrefix(reinterpret_cast<const char *>(units), std::min<int>(n, sizeof name - 1));
      std::memcpy(name, units, static_cast<size_t>(bytes));
    }
    if (!strcasecmp(name, font->family)) FontFaceEntry_addFamily(entry, font->familyId);
  }
  (void)me;
}

// cairo calls this on whichever thread drops the last reference. The link is freed in either case,
// even when its manager is gone.
void onCairoFaceDestroyed(void *data) {
  auto *link = static_cast<EngineFaceLink *>(data);
  // For example, the first init makes the counter 1 and a link stores 1; finalize makes it 2 and
  // the next init 3, so the old link no longer matches and leaves the new manager alone.
  if (link->generation == g_generation.load()) dropParamFace(link->engineFace);
  delete link;
}

// Null covers a missing manager, font or face and a face that no slot holds, so the callers below
// need to test only the engine.
FontEngine *owningEngine(GraphicsFont *font) {
  FontManager *me = g_manager.load();
  if (!me || !font || !font->face) return nullptr;
  return FontEngineList_slotHolding(me->engines, font->face);
}

}  // namespace

FontManager *FontManager_get(void) { return g_manager.load(); }

void FontManager_setEngineTablesForTest(const FontEngineOps *const tables[kFontEngineSlots]) { g_testTables = tables; }

// A call while a manager exists returns 1 and is not counted, so a single finalize ends it however
// often init was called.
extern "C" int graphics_font_init(void) {
  if (g_manager.load()) return 1;
  auto *me = new (std::nothrow) FontManager();
  if (!me) return 0;
  g_generation.fetch_add(1);
  // Stored before the members are made because finalize, used below to undo a partial start, takes
  // the manager from here. Requests may therefore begin only after this function has returned.
  g_manager.store(me);
  me->config = FontConfig_create();
  me->families = FontFamilyTable_create();
  me->fonts = CairoFaceList_create();
  const FontEngineOps *tables[kFontEngineSlots];
  if (g_testTables)
    std::memcpy(tables, g_testTables, sizeof tables);
  else
    builtinTables(tables);
  me->engines = FontEngineList_create(tables);
  me->faces = FontFaceList_create();
  if (!me->config || !me->families || !me->fonts || !me->engines || !me->faces) {
    graphics_font_finalize();
    return 0;
  }
  // The result is not tested: without a file the configuration stays empty, no face is installed
  // from it, and the engines' default faces serve.
  FontConfig_load(me->config);
  // The lists are joined before the first face is installed, since removing an installed face
  // relies on onRemove to drop the cairo faces made from it.
  me->fonts->engines = me->engines;
  me->fonts->getEngine = FontEngineList_getEngine;
  me->faces->cairoFaces = me->fonts;
  me->faces->onRemove = CairoFaceList_dropAll;
  installStaticFonts(me);
  int current = 0;
  void *face = nullptr;
  FontEngineList_current(me->engines, &current, &face);
  FONT_LOG(7, "[FONT][FontManager] ready: current engine %d (%s), current face 0x%x.\n", current,
           me->engines->slots[current].name ? me->engines->slots[current].name : "none", hexOf(face));
  return 1;
}

extern "C" void graphics_font_finalize(void) {
  FontManager *me = g_manager.load();
  if (!me) return;
  // The order follows the dependencies. Cairo faces go while their engines still exist, then the
  // installed faces, whose removal calls into me->fonts, then the engines with their registered
  // faces. The cairo list itself is therefore freed only near the end.
  CairoFaceList_releaseAll(me->fonts);
  FontFaceList_destroy(me->faces);
  me->faces = nullptr;
  FontEngineList_destroy(me->engines);
  me->engines = nullptr;
  FontFamilyTable_destroy(me->families);
  FontConfig_destroy(me->config);
  g_manager.store(nullptr);
  // A caller may still hold a cairo face with a link. The moved counter makes its callback free
  // the link and do nothing else.
  g_generation.fetch_add(1);
  CairoFaceList_destroy(me->fonts);
  delete me;
}

// The font is written to as well: familyId, face and fontType are filled in, which later measuring
// and drawing depend on.
extern "C" cairo_font_face_t *FontManager_createFontFace(GraphicsFont *font) {
  FontManager *me = g_manager.load();
  if (!me || !font) {
    FONT_LOG(7, "[FONT][FontManager][_createFontFace] me:0x%x, family:%s, type:%d, create font failed.\n", hexOf(me),
             font ? font->family : "", font ? font->familyId : 0);
    return nullptr;
  }
  return createCairoFontFace(me, font, nullptr);
}

// Chooses an engine from the data, makes and registers the engine face, lists it and then makes
// the cairo face. A failure before registration returns without this function calling
// param->release; after it, the engine face is dropped again and the callback runs with it.
extern "C" cairo_font_face_t *FontManager_createFontFaceWithParam(GraphicsFont *font, const FontSourceParam *param) {
  FontManager *me = g_manager.load();
  if (!me || !param || !font) {
    FONT_LOG(7,
             "[FONT][FontManager][_createFontFaceWithParam] me:0x%x, param:0x%x, family:%s, type:%d, create font "
             "failed.\n",
             hexOf(me), hexOf(param), font ? font->family : "", font ? font->familyId : 0);
    return nullptr;
  }
  int type = FONT_ENGINE_CURRENT;
  switch (param->src_type) {
    case FONT_SOURCE_PATH:
      type = FontEngineList_typeByExtension(me->engines, static_cast<const char *>(param->data));
      // No content probe exists for paths: an unknown extension ends here.
      if (type == FONT_ENGINE_CURRENT) {
        FONT_LOG(7,
                 "[FONT][FontManager][_createFontFaceWithParam] src_type:%d, path:%s, family:%s, type:%d, create font "
                 "failed.\n",
                 param->src_type, param->data ? static_cast<const char *>(param->data) : "", font->family,
                 font->familyId);
        return nullptr;
      }
      break;
    case FONT_SOURCE_MEMORY:
      // Memory is recognised by its content alone, as there is no file name to fall back on.
      type = FontEngineList_typeByMagic(me->engines, param->data, param->length);
      if (type == FONT_ENGINE_CURRENT) {
        FONT_LOG(7,
                 "[FONT][FontManager][_createFontFaceWithParam] src_type:%d, pbuf:0x%x, buflen:%d, family:%s, "
                 "type:%d, create font failed.\n",
                 param->src_type, hexOf(param->data), param->length, font->family, font->familyId);
        return nullptr;
      }
      break;
    case FONT_SOURCE_RESERVED:
      FONT_LOG(7, "[FONT][FontManager][_createFontFaceWithParam] src_type:%d, family:%s, type:%d, not impl src_type.\n",
               param->src_type, font->family, font->familyId);
      return nullptr;
    default:
      FONT_LOG(7,
               "[FONT][FontManager][_createFontFaceWithParam] src_type:%d, family:%s, type:%d, unsupported "
               "src_type.\n",
               param->src_type, font->family, font->familyId);
      return nullptr;
  }
  FontEngine *engine = FontEngineList_getEngine(me->engines, type);
  void *engineFace = engine && engine->ops->createFaceFromParam ? engine->ops->createFaceFromParam(param) : nullptr;
  if (!engineFace) {
    FONT_LOG(7, "[FONT][FontManager][_createFontFaceWithParam] src_type:%d, family:%s, type:%d, create font failed.\n",
             param->src_type, font->family, font->familyId);
    return nullptr;
  }
  const int slot = static_cast<int>(engine - me->engines->slots);
  // From here the engine list holds the face together with the caller's callback, so a later
  // failure has to go through dropParamFace instead of just returning.
  FontEngineList_registerFace(engine, engineFace, param->userData, param->release);
  // Looked up anew even if an id was already set. For an empty family the id is 0 here;
  // createCairoFontFace may then give the font the default family's id, but this entry does not
  // receive it.
  font->familyId = font->family[0] ? FontFamilyTable_idOf(me->families, font->family, 0) : 0;
  const bool memory = param->src_type == FONT_SOURCE_MEMORY;
  // Listed as FONT_FACE_PARAM, so findStatic passes it over: later requests by family do not pick
  // up a face made from a caller's data.
  FontFaceEntry *entry = FontFaceList_add(me->faces, slot, engineFace, FONT_FACE_PARAM,
                                          memory ? nullptr : static_cast<const char *>(param->data),
                                          memory ? param->data : nullptr, memory ? param->length : 0);
  FontFaceEntry_addFamily(entry, font->familyId);
  cairo_font_face_t *cairo = createCairoFontFace(me, font, engineFace);
  if (cairo) {
    auto *link = new (std::nothrow) EngineFaceLink{g_generation.load(), engineFace};
    // cairo takes the link over only on success, so after a failure it has to be deleted here.
    if (!link || cairo_font_face_set_user_data(cairo, &kEngineFaceKey, link, onCairoFaceDestroyed) != CAIRO_STATUS_SUCCESS) {
      // Without the link the face could never go with its cairo face: give both up.
      delete link;
      CairoFaceList_release(me->fonts, cairo);
      cairo = nullptr;
    }
  }
  if (entry && cairo) addDeclaredNames(me, engine, font, entry);
  if (!cairo) {
    // Nothing references the engine face: it goes at once, with its release callback, and
    // the font no longer points at it.
    dropParamFace(engineFace);
    font->face = nullptr;
  }
  return cairo;
}

// The font is not used; the cairo face alone identifies the counted entry.
extern "C" int FontManager_releaseFontFace(GraphicsFont *, cairo_font_face_t *face) {
  FontManager *me = g_manager.load();
  return me && face ? CairoFaceList_release(me->fonts, face) : 0;
}

extern "C" int FontManager_referenceFontFace(GraphicsFont *, cairo_font_face_t *face) {
  FontManager *me = g_manager.load();
  return me && face ? CairoFaceList_reference(me->fonts, face) : 0;
}

extern "C" void FontManager_getFontMetrics(GraphicsFont *font, GraphicsFontMetrics *metrics) {
  FontEngine *engine = owningEngine(font);
  // Without an engine or its operation metrics stays as the caller left it, and no result reports
  // this.
  if (engine && engine->ops->getFontMetrics && metrics) engine->ops->getFontMetrics(font, metrics);
}

extern "C" int FontManager_measureText(GraphicsFont *font, const uint16_t *text, int count) {
  if (!text || count <= 0) return 0;
  FontEngine *engine = owningEngine(font);
  return engine && engine->ops->measureText ? engine->ops->measureText(font, text, count) : 0;
}

extern "C" int FontManager_getFontHash(GraphicsFont *font) {
  FontEngine *engine = owningEngine(font);
  return engine && engine->ops->getFontHash ? engine->ops->getFontHash(font) : 0;
}

extern "C" void FontManager_drawText(cairo_t *cr, GraphicsFont *font, const uint16_t *text, int count, int x, int y,
                                     int missingAdvance) {
  FontEngine *engine = owningEngine(font);
  if (engine && engine->ops->drawText && cr && text && count > 0)
    engine->ops->drawText(cr, font, text, count, x, y, missingAdvance);
}

extern "C" int FontManager_getGlyphBitmap(GraphicsFont *font, int character, uint8_t *bits, int length, int *width,
                                          int *height) {
  FontEngine *engine = owningEngine(font);
  return engine && engine->ops->getGlyphBitmap ? engine->ops->getGlyphBitmap(font, character, bits, length, width, height)
                                               : 0;
}

extern "C" int FontManager_getGlyphSize(GraphicsFont *font, int character, int *width, int *height) {
  // No buffer is passed, so the engine has only width and height to fill in.
  return FontManager_getGlyphBitmap(font, character, nullptr, 0, width, height);
}

extern "C" int FontManager_getNameCount(GraphicsFont *font) {
  FontEngine *engine = owningEngine(font);
  return engine && engine->ops->getNameCount ? engine->ops->getNameCount(font) : 0;
}

extern "C" int FontManager_getName(GraphicsFont *font, int index, void *buffer, int bytes, int *encoding) {
  // Cleared before the engine is looked up, so a caller that gets 0 because there is no engine
  // still finds encoding 0 and an empty byte string.
  if (encoding) *encoding = 0;
  if (buffer && bytes > 0) static_cast<char *>(buffer)[0] = 0;
  FontEngine *engine = owningEngine(font);
  return engine && engine->ops->getName ? engine->ops->getName(font, index, buffer, bytes, encoding) : 0;
}

// Works through cairo alone and needs no manager. One character without a glyph makes the whole
// answer 0, while an empty text counts as covered.
extern "C" int FontManager_faceCoversText(cairo_font_face_t *face, const char *utf8) {
  if (!face || !utf8 || cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) return 0;
  // Glyph indexes do not depend on the size: any scale will do.
  cairo_matrix_t size, identity;
  cairo_matrix_init_scale(&size, 16, 16);
  cairo_matrix_init_identity(&identity);
  cairo_font_options_t *options = cairo_font_options_create();
  // cairo reports failure through an error object, not null, so the status is tested below and the
  // destroy call is made on either path.
  cairo_scaled_font_t *scaled = cairo_scaled_font_create(face, &size, &identity, options);
  cairo_font_options_destroy(options);
  int covered = 0;
  // A null array makes cairo allocate one, which cairo_glyph_free gives back.
  cairo_glyph_t *glyphs = nullptr;
  int count = 0;
  if (cairo_scaled_font_status(scaled) == CAIRO_STATUS_SUCCESS &&
      cairo_scaled_font_text_to_glyphs(scaled, 0, 0, utf8, -1, &glyphs, &count, nullptr, nullptr, nullptr) ==
          CAIRO_STATUS_SUCCESS) {
    covered = 1;
    // Glyph 0 is the font's missing-glyph box.
    for (int i = 0; i < count; ++i)
      if (glyphs[i].index == 0) covered = 0;
    cairo_glyph_free(glyphs);
  }
  cairo_scaled_font_destroy(scaled);
  return covered;
}
