// The engine list: seven engine slots (index = engine type), their registered faces, the
// default and current engine and face, and the choice of engine for a font file.
//
// A slot's registered faces are guarded by the slot's recursive mutex; the current and
// default fields by the list's state mutex. Engines are called with neither held, except
// that the default faces are made while the list is being built on the middleware thread.
#include "font_internal.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace {

// The handle is what the engine's init returned. A slot whose table has no init, or whose init
// failed, therefore stays unusable for the life of the list.
bool usable(const FontEngine &engine) { return engine.handle != nullptr; }

// Compares addresses without looking into the face, so a pointer that is no longer registered can
// be asked about.
bool holds(FontEngine &engine, void *face) {
  McMutex_lock(&engine.mutex);
  bool found = std::any_of(engine.faces.begin(), engine.faces.end(),
                           [face](const FontRegisteredFace &r) { return r.face == face; });
  McMutex_unlock(&engine.mutex);
  return found;
}

// Put together byte by byte, so neither the alignment of the data nor the host's byte order
// matters: 74 74 63 66 gives 0x74746366. Needs four readable bytes.
uint32_t bigEndian32(const void *data) {
  const auto *b = static_cast<const unsigned char *>(data);
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 | b[3];
}

// File extensions (first three characters, any case) and the engine types they select;
// kTrueTypeList stands for the best TrueType engine.
constexpr int kTrueTypeList = -1;
struct ExtensionRow {
  const char *extension;
  int type;
};
constexpr ExtensionRow kExtensions[] = {
    {"stc", FONT_ENGINE_ZOROZOZA},
    {"dot", FONT_ENGINE_DOT},
    {"mtf", FONT_ENGINE_MTF},
    {"etf", FONT_ENGINE_ETF},
    {"ttf", kTrueTypeList},
    {"ttc", kTrueTypeList},
};

// Installs each usable engine's default face; the default engine's face becomes the default
// and current face. Without one from slot 0, the first slot with a face takes over.
void installDefaultFaces(FontEngineList *list) {
  for (int i = 0; i < list->count; ++i) {
    FontEngine &engine = list->slots[i];
    if (!usable(engine) || !engine.ops->createDefaultFace) continue;
    void *face = engine.ops->createDefaultFace();
    if (!face) continue;
    // Registration has to come before FontEngineList_setCurrent, which refuses a face that the
    // slot does not hold.
    FontEngineList_registerFace(&engine, face, nullptr, nullptr);
    if (i == list->defaultIndex) {
      std::lock_guard<std::mutex> guard(list->state);
      list->defaultFace = face;
    }
    // Kept outside the block above because FontEngineList_setCurrent locks the state mutex itself,
    // and a std::mutex must not be locked twice by one thread.
    if (i == list->defaultIndex) FontEngineList_setCurrent(list, face, i);
  }
  std::lock_guard<std::mutex> guard(list->state);
  if (list->defaultFace) return;
  for (int i = 0; i < list->count; ++i) {
    FontEngine &engine = list->slots[i];
    if (!usable(engine) || engine.faces.empty()) continue;
    list->defaultIndex = list->currentIndex = i;
    list->defaultFace = list->currentFace = engine.faces.front().face;
    break;
  }
}

}  // namespace

// Builds the slots first, running each engine's init, and installs the default faces once the
// slots are ready. An engine that fails to initialise does not fail the list; null is returned
// only when the list itself cannot be allocated.
FontEngineList *FontEngineList_create(const FontEngineOps *const tables[kFontEngineSlots]) {
  auto *list = new (std::nothrow) FontEngineList();
  if (!list) return nullptr;
  static const FontEngineOps kEmpty{};
  for (int i = 0; i < list->count; ++i) {
    FontEngine &engine = list->slots[i];
    // A missing table is replaced by an empty one, so ops is never null and the rest of the code
    // tests only the single operation it wants to call.
    engine.ops = tables && tables[i] ? tables[i] : &kEmpty;
    engine.name = engine.ops->name;
    engine.owner = list;
    engine.priority = -1;
    McMutex_init(&engine.mutex);
    if (engine.ops->init) engine.handle = engine.ops->init();
  }
  installDefaultFaces(list);
  return list;
}

void FontEngineList_destroy(FontEngineList *list) {
  if (!list) return;
  for (int i = 0; i < list->count; ++i) {
    FontEngine &engine = list->slots[i];
    McMutex_lock(&engine.mutex);
    std::vector<FontRegisteredFace> faces;
    // Swapping the faces out keeps the mutex held only briefly; the release functions and the
    // engine are then called without it.
    faces.swap(engine.faces);
    McMutex_unlock(&engine.mutex);
    for (const auto &r : faces) {
      // For each face the user data is released before the engine destroys the face. The engine is
      // finalized only after its last face is gone.
      if (r.release && r.userData) r.release(r.userData);
      if (engine.ops->destroyFace) engine.ops->destroyFace(r.face);
    }
    if (usable(engine) && engine.ops->finalize) engine.ops->finalize();
    engine.handle = nullptr;
    McMutex_destroy(&engine.mutex);
  }
  delete list;
}

// A type within the slots means exactly that slot, and an unusable one gives null with no
// fallback. A type outside the range selects the current engine.
FontEngine *FontEngineList_getEngine(FontEngineList *list, int type) {
  if (!list) return nullptr;
  if (type >= 0 && type < list->count) {
    if (usable(list->slots[type])) return &list->slots[type];
    FONT_LOG(7, "[FONT][FontEngineList][_getEngine] engine not init: %d\n", type);
    return nullptr;
  }
  int current;
  {
    std::lock_guard<std::mutex> guard(list->state);
    current = list->currentIndex;
  }
  if (current >= 0 && current < list->count && usable(list->slots[current])) return &list->slots[current];
  FONT_LOG(7, "[FONT][FontEngineList][_getEngine] error engine type: %d, Cannot found default engine(%d).\n", type,
           current);
  return nullptr;
}

// Locks one slot at a time, never two together. The result points into the list's own slots, so it
// must not be used after the list is destroyed.
FontEngine *FontEngineList_slotHolding(FontEngineList *list, void *face) {
  if (!list || !face) return nullptr;
  for (int i = 0; i < list->count; ++i) {
    FontEngine &engine = list->slots[i];
    if (usable(engine) && holds(engine, face)) return &engine;
  }
  return nullptr;
}

int FontEngineList_typeOf(FontEngineList *list, void *face) {
  FontEngine *engine = FontEngineList_slotHolding(list, face);
  // The distance from the first slot is the slot index, which is also the engine type.
  return engine ? static_cast<int>(engine - list->slots) : FONT_ENGINE_CURRENT;
}

// A face already registered also returns 1, but the entry keeps its first user data and release
// function; the new pair is not stored.
int FontEngineList_registerFace(FontEngine *engine, void *face, void *userData, void (*release)(void *)) {
  if (!engine || !face) return 0;
  McMutex_lock(&engine->mutex);
  if (!std::any_of(engine->faces.begin(), engine->faces.end(),
                   [face](const FontRegisteredFace &r) { return r.face == face; })) {
    if (engine->faces.size() == engine->faces.capacity()) engine->faces.reserve(engine->faces.size() + 16);
    engine->faces.push_back({face, userData, release});
  }
  McMutex_unlock(&engine->mutex);
  return 1;
}

int FontEngineList_removeFace(FontEngine *engine, void *face) {
  if (!engine || !face) return 0;
  FontEngineList *list = engine->owner;
  {
    // Index and face change together under one lock, so FontEngineList_current cannot return the
    // face of one engine with the index of another.
    std::lock_guard<std::mutex> guard(list->state);
    if (list->currentFace == face) {
      list->currentFace = list->defaultFace;
      list->currentIndex = list->defaultIndex;
    }
  }
  FontRegisteredFace removed{};
  bool found = false;
  McMutex_lock(&engine->mutex);
  for (auto it = engine->faces.begin(); it != engine->faces.end(); ++it) {
    if (it->face == face) {
      // Copied before the erase, because the release function and user data are needed after the
      // mutex is let go. Of two threads removing the same face only one finds the entry, so it is
      // destroyed once.
      removed = *it;
      engine->faces.erase(it);
      found = true;
      break;
    }
  }
  McMutex_unlock(&engine->mutex);
  if (!found) return 0;
  if (removed.release && removed.userData) removed.release(removed.userData);
  if (engine->ops->destroyFace) engine->ops->destroyFace(face);
  return 1;
}

// The slot mutex taken inside holds is released before the state mutex is locked, so the two are
// not nested. On failure the current pair stays as it was.
int FontEngineList_setCurrent(FontEngineList *list, void *face, int type) {
  if (!list || type < 0 || type >= list->count || !holds(list->slots[type], face)) return 0;
  std::lock_guard<std::mutex> guard(list->state);
  list->currentIndex = type;
  list->currentFace = face;
  return 1;
}

void FontEngineList_current(FontEngineList *list, int *index, void **face) {
  std::lock_guard<std::mutex> guard(list->state);
  if (index) *index = list->currentIndex;
  if (face) *face = list->currentFace;
}

int FontEngineList_best(FontEngineList *list, const int *types, int count) {
  int best = FONT_ENGINE_CURRENT;
  int bestPriority = -2;  // lets a slot still at the initial priority -1 win
  for (int i = 0; i < count; ++i) {
    const int t = types[i];
    if (t < 0 || t >= list->count || !usable(list->slots[t])) continue;
    // The strict comparison lets the earlier type win a tie: priorities 3, 5, 5 select the second
    // entry. With no usable slot the result is FONT_ENGINE_CURRENT.
    if (list->slots[t].priority > bestPriority) {
      best = t;
      bestPriority = list->slots[t].priority;
    }
  }
  return best;
}

int FontEngineList_typeByMagic(FontEngineList *list, const void *data, int length) {
  if (!data || length < 4) return FONT_ENGINE_CURRENT;
  // The order decides between engines of equal priority, which is the case until
  // FontEngineList_setPriority has been called.
  static constexpr int kTrueType[] = {FONT_ENGINE_FREETYPE, FONT_ENGINE_OUTLINE2, FONT_ENGINE_ETF,
                                      FONT_ENGINE_OUTLINE3};
  switch (bigEndian32(data)) {
    case 0x53544346u:  // "STCF"
      return FONT_ENGINE_ZOROZOZA;
    case 0x00000100u:
      return FONT_ENGINE_MTF;
    case 0x00010000u:  // TrueType outlines
    case 0x74746366u:  // "ttcf", a collection
      return FontEngineList_best(list, kTrueType, 4);
    default:
      // Any other signature goes to this type without checking that its slot is usable;
      // FontEngineList_getEngine returns null if it is not.
      return FONT_ENGINE_FREETYPE;
  }
}

int FontEngineList_typeByExtension(FontEngineList *list, const char *path) {
  if (!path) return FONT_ENGINE_CURRENT;
  // The last dot counts, so "a.b.TTF" is looked up as "TTF".
  const char *dot = std::strrchr(path, '.');
  if (!dot) return FONT_ENGINE_CURRENT;
  static constexpr int kTrueType[] = {FONT_ENGINE_FREETYPE, FONT_ENGINE_OUTLINE2, FONT_ENGINE_ETF};
  for (const auto &row : kExtensions) {
    // Only three characters are compared, so a longer extension such as "ttfx" matches "ttf" too,
    // while the shorter "tt" matches no row.
    if (strncasecmp(dot + 1, row.extension, 3) != 0) continue;
    return row.type == kTrueTypeList ? FontEngineList_best(list, kTrueType, 3) : row.type;
  }
  return FONT_ENGINE_CURRENT;
}

// Negative values are ignored, which keeps -1 as the mark of a priority never set. Only usable
// engines are considered and the first one with the name gets the value, so this has to follow
// FontEngineList_create.
void FontEngineList_setPriority(FontEngineList *list, const char *name, int priority) {
  if (!list || !name || priority < 0) return;
  for (int i = 0; i < list->count; ++i) {
    FontEngine &engine = list->slots[i];
    if (usable(engine) && engine.name && !strcasecmp(engine.name, name)) {
      engine.priority = priority;
      return;
    }
  }
}
