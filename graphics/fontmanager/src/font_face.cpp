// The cairo faces handed out (with their reference counts) and the installed faces (with the
// families each serves). Each list has its own recursive mutex; the cairo face list lets go
// of it before an engine destroys a face, because cairo may call back into the manager then.
#include "font_internal.h"

#include <algorithm>

namespace {

// Works on a copy of the entry that has already left the list, so no list mutex is needed. If no
// engine is found, or it lacks the operation, the face is not destroyed.
void destroyThroughEngine(CairoFaceList *list, const CairoFaceEntry &entry) {
  FontEngine *engine = list->getEngine ? list->getEngine(list->engines, entry.engineType) : nullptr;
  if (engine && engine->ops->destroyCairoFontFace) engine->ops->destroyCairoFontFace(entry.face);
}

}  // namespace

// The engine lookup is not set up here. As long as getEngine is null, releasing an entry takes it
// off the list without destroying its face.
CairoFaceList *CairoFaceList_create(void) {
  auto *list = new (std::nothrow) CairoFaceList();
  if (list) McMutex_init(&list->mutex);
  return list;
}

// Frees only the list. Entries still in it are not given to their engines, so
// CairoFaceList_releaseAll has to run before this.
void CairoFaceList_destroy(CairoFaceList *list) {
  if (!list) return;
  McMutex_destroy(&list->mutex);
  delete list;
}

// Disregards the reference counts. One entry is taken per round and the list is looked at afresh
// each time, so faces added during an engine call are released as well.
void CairoFaceList_releaseAll(CairoFaceList *list) {
  if (!list) return;
  for (;;) {
    McMutex_lock(&list->mutex);
    if (list->entries.empty()) {
      McMutex_unlock(&list->mutex);
      return;
    }
    CairoFaceEntry entry = list->entries.back();
    list->entries.pop_back();
    McMutex_unlock(&list->mutex);
    destroyThroughEngine(list, entry);
  }
}

int CairoFaceList_add(CairoFaceList *list, cairo_font_face_t *face, void *engineFace, int engineType) {
  if (!list || !face) return 0;
  McMutex_lock(&list->mutex);
  if (list->entries.size() == list->entries.capacity()) list->entries.reserve(list->entries.size() + 64);
  // The count starts at 1, the reference of the caller. There is no search for an existing entry,
  // so a face handed out again goes through CairoFaceList_reference instead.
  list->entries.push_back({face, engineFace, engineType, 1});
  McMutex_unlock(&list->mutex);
  return 1;
}

int CairoFaceList_reference(CairoFaceList *list, cairo_font_face_t *face) {
  if (!list || !face) return 0;
  McMutex_lock(&list->mutex);
  int result = 0;
  for (auto &entry : list->entries) {
    if (entry.face == face) {
      ++entry.count;
      result = 1;
      break;
    }
  }
  McMutex_unlock(&list->mutex);
  return result;
}

int CairoFaceList_release(CairoFaceList *list, cairo_font_face_t *face) {
  if (!list || !face) return 0;
  McMutex_lock(&list->mutex);
  auto it = std::find_if(list->entries.begin(), list->entries.end(),
                         [face](const CairoFaceEntry &e) { return e.face == face; });
  if (it == list->entries.end()) {
    McMutex_unlock(&list->mutex);
    return 0;
  }
  // With a count of 2 this leaves 1 and the face lives on; with a count of 1 the entry is removed
  // and the engine destroys the face.
  if (it->count >= 2) {
    --it->count;
    McMutex_unlock(&list->mutex);
    return 1;
  }
  // Copied because the erase invalidates the iterator, and the engine is called only after the
  // mutex is let go.
  CairoFaceEntry entry = *it;
  list->entries.erase(it);
  McMutex_unlock(&list->mutex);
  destroyThroughEngine(list, entry);
  return 1;
}

// Removes each cairo face made from this engine face, whatever its count. Holders of such a face
// must not release it later expecting success: CairoFaceList_release returns 0 for it.
void CairoFaceList_dropAll(CairoFaceList *list, void *engineFace) {
  if (!list) return;
  McMutex_lock(&list->mutex);
  for (size_t i = 0; i < list->entries.size();) {
    if (list->entries[i].engineFace != engineFace) {
      ++i;
      continue;
    }
    CairoFaceEntry entry = list->entries[i];
    list->entries.erase(list->entries.begin() + static_cast<long>(i));
    McMutex_unlock(&list->mutex);
    destroyThroughEngine(list, entry);
    McMutex_lock(&list->mutex);
    // Starting over still ends, since each restart follows the removal of one matching entry.
    i = 0;  // the list may have changed while it was let go
  }
  McMutex_unlock(&list->mutex);
}

FontFaceList *FontFaceList_create(void) {
  auto *list = new (std::nothrow) FontFaceList();
  if (list) McMutex_init(&list->mutex);
  return list;
}

namespace {

// Neither the engine face nor the source buffer is freed here; the entry only refers to them.
void freeEntry(FontFaceEntry *entry) {
  McMutex_destroy(&entry->mutex);
  delete entry;
}

// Takes the entry out under the list mutex; the on-remove callback and the freeing happen
// with the mutex let go.
void dropEntry(FontFaceList *list, FontFaceEntry *entry) {
  // Called before the entry is freed because the engine face is read from it.
  if (list->onRemove) list->onRemove(list->cairoFaces, entry->engineFace);
  freeEntry(entry);
}

}  // namespace

void FontFaceList_destroy(FontFaceList *list) {
  if (!list) return;
  for (;;) {
    McMutex_lock(&list->mutex);
    if (list->entries.empty()) {
      McMutex_unlock(&list->mutex);
      break;
    }
    FontFaceEntry *entry = list->entries.back();
    list->entries.pop_back();
    McMutex_unlock(&list->mutex);
    dropEntry(list, entry);
  }
  McMutex_destroy(&list->mutex);
  delete list;
}

FontFaceEntry *FontFaceList_add(FontFaceList *list, int engineType, void *engineFace, int sourceKind,
                                const char *path, const void *buffer, int length) {
  if (!list) return nullptr;
  auto *entry = new (std::nothrow) FontFaceEntry();
  if (!entry) return nullptr;
  entry->engineType = engineType;
  entry->engineFace = engineFace;
  entry->sourceKind = sourceKind;
  if (path) entry->source = path;
  // Only the pointer is stored, so the font data has to outlive the use of the entry. The entry
  // returned belongs to the list, and FontFaceList_remove or FontFaceList_destroy frees it.
  entry->buffer = buffer;
  entry->sourceLength = length;
  McMutex_init(&entry->mutex);
  McMutex_lock(&list->mutex);
  if (list->entries.size() == list->entries.capacity()) list->entries.reserve(list->entries.size() + 16);
  list->entries.push_back(entry);
  McMutex_unlock(&list->mutex);
  return entry;
}

// Ids of zero or below are ignored, and an id already present is not added twice.
void FontFaceEntry_addFamily(FontFaceEntry *entry, int familyId) {
  if (!entry || familyId <= 0) return;
  McMutex_lock(&entry->mutex);
  if (std::find(entry->familyIds.begin(), entry->familyIds.end(), familyId) == entry->familyIds.end()) {
    if (entry->familyIds.size() == entry->familyIds.capacity()) entry->familyIds.reserve(entry->familyIds.size() + 16);
    entry->familyIds.push_back(familyId);
  }
  McMutex_unlock(&entry->mutex);
}

// Unlike FontFaceEntry_addFamily this does not accept a null entry. FontFaceList_findStatic calls
// it with the list mutex held, so code holding an entry mutex must not wait for the list mutex.
bool FontFaceEntry_serves(FontFaceEntry *entry, int familyId) {
  McMutex_lock(&entry->mutex);
  bool found = std::find(entry->familyIds.begin(), entry->familyIds.end(), familyId) != entry->familyIds.end();
  McMutex_unlock(&entry->mutex);
  return found;
}

bool FontFaceList_findStatic(FontFaceList *list, int familyId, int *engineType, void **engineFace,
                             FontFaceEntry **found) {
  if (!list) return false;
  McMutex_lock(&list->mutex);
  bool result = false;
  for (FontFaceEntry *entry : list->entries) {
    // The earliest added static face wins when several serve the family. The outputs are written
    // only on a match, so the caller's values survive a failed search.
    if (entry->sourceKind == FONT_FACE_STATIC && FontFaceEntry_serves(entry, familyId)) {
      if (engineType) *engineType = entry->engineType;
      if (engineFace) *engineFace = entry->engineFace;
      if (found) *found = entry;
      result = true;
      break;
    }
  }
  McMutex_unlock(&list->mutex);
  return result;
}

// Removes one entry per call, the first with this engine face. The entry leaves the list before
// the callback runs, so a search made from there no longer finds it.
int FontFaceList_remove(FontFaceList *list, void *engineFace) {
  if (!list) return 0;
  McMutex_lock(&list->mutex);
  auto it = std::find_if(list->entries.begin(), list->entries.end(),
                         [engineFace](const FontFaceEntry *e) { return e->engineFace == engineFace; });
  if (it == list->entries.end()) {
    McMutex_unlock(&list->mutex);
    return 0;
  }
  FontFaceEntry *entry = *it;
  list->entries.erase(it);
  McMutex_unlock(&list->mutex);
  dropEntry(list, entry);
  return 1;
}
