// Page widgets: extra named browser windows above MainFrame, addressed by a 1-based id.
#include "browserapp_internal.h"
#include "mc_mem.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Manages a growable array of widget entries owned by the FrameManager; an id is the array index
// plus one, and a non-null name marks an entry as taken. The public functions turn an id into an
// entry, change it and pass the effect to the bridge or to optional window services. Creation
// takes an entry, makes a window, starts the load and then places the window, while destruction
// frees the entry and lowers the higher order numbers. Growing the array can move it, so entry
// pointers must not be kept across a creation, but ids stay valid.
constexpr int kUrlBuffer = 2048;
constexpr int kStartX = 300, kStartY = 200, kStartWidth = 350, kStartHeight = 150;
constexpr int kWidgetLevel = 3;
constexpr int kStatusLoaded = 4;
constexpr uint32_t kOrderShift = 3;
// The order number sits in bits 3 to 18 of the flags word, beside the shown, focus and discard
// flags. Order 2 is stored as 0x10.
constexpr uint32_t kOrderMask = 0xFFFFu << kOrderShift;

// Which operation refused an id, for the log line.
enum Op {
  // The number is printed as "line" in the refusal message, so a refused move logs 5. Inserting a
  // value in the middle renumbers those after it.
  kOpDestroy = 1, kOpStatus, kOpShow, kOpMinimize, kOpMove, kOpResize, kOpZIndex, kOpRect, kOpAlertText,
  kOpMessage, kOpButton, kOpModal, kOpFrameInfo, kOpFocusFlag, kOpDiscard, kOpGetZIndex, kOpName, kOpLoad,
  kOpFocus, kOpSetName, kOpWindow
};

const BrowserappServices *services() { return Browserapp_services(); }

// The entry of a valid id, or null after logging the refusal (unless `quiet`).
PageWidgetEntry *entryOf(int id, Op op, bool quiet = false) {
  FrameManager *fm = browserapp_frameManager();
  // Only the range is checked. With capacity 4 and one widget, id 3 still yields a zeroed, free
  // entry, so callers that need a real widget must also test the name.
  if (fm && fm->widgets && id >= 1 && id <= fm->widgetCapacity) return &fm->widgets[id - 1];
  if (!quiet) {
    BAPP_LOG(7, "[PageWidget] error, cannot match pageWidget, pageWidget=0x%x, id=%d, max=%d, line:%d.\n",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(fm ? fm->widgets : nullptr)), id,
             fm ? fm->widgetCapacity : 0, static_cast<int>(op));
  }
  return nullptr;
}

// A free entry inside the range gives null without a log line; only an id out of range is logged.
PageWidgetEntry *liveEntryOf(int id, Op op) {
  PageWidgetEntry *e = entryOf(id, op);
  return e && e->name ? e : nullptr;
}

bool hasNameAndUrl(const PageWidgetEntry *e) { return e->name && *e->name && e->url && *e->url; }

uint32_t orderOf(const PageWidgetEntry *e) { return (e->flags & kOrderMask) >> kOrderShift; }
// Replaces the order and keeps the other flags: flags 0x7 with order 2 become 0x17. Bits of the
// order above the sixteenth are dropped.
void setOrder(PageWidgetEntry *e, uint32_t order) {
  e->flags = (e->flags & ~kOrderMask) | ((order << kOrderShift) & kOrderMask);
}

void *gfxWindow(const PageWidgetEntry *e) { return e->window ? BrowserBridge_getWindow(e->window) : nullptr; }

// Does nothing without a native window or the service. Callers update their flags regardless, so
// the flags record what was requested.
void showCommand(const PageWidgetEntry *e, int command) {
  void *w = gfxWindow(e);
  if (w && services()->windowShow) services()->windowShow(w, command);
}

void replaceText(char **slot, const char *text) {
  // Copied before the old text is freed, so the text may be the slot's own string. Null clears the
  // slot.
  char *copy = text ? MC_STRDUP(text) : nullptr;
  MC_FREE(*slot);
  *slot = copy;
}

uint16_t *copyWide(const uint16_t *text) {
  if (!text) return nullptr;
  size_t length = 0;
  while (text[length]) ++length;
  // The zeroed buffer has three spare units, which terminate the copy: a text of 2 units takes 5.
  auto *copy = static_cast<uint16_t *>(MC_CALLOC(length + 3, sizeof(uint16_t)));
  if (copy) std::memcpy(copy, text, length * sizeof(uint16_t));
  return copy;
}

void freeTexts(PageWidgetEntry *e) {
  MC_FREE(e->name);
  MC_FREE(e->url);
  MC_FREE(e->alertText);
  for (uint16_t *&m : e->messages) {
    MC_FREE(m);
    m = nullptr;
  }
  // The null name is what marks the entry as free again.
  e->name = e->url = e->alertText = nullptr;
}

// Resolves against the MainFrame's document, not the widget's own. A result that does not fit the
// buffer also falls back to the text as given.
std::string absoluteUrl(const char *url) {
  char buffer[kUrlBuffer];
  if (BrowserBridge_completeURL(FrameManager_getMainFrame(), url, buffer, sizeof buffer)) return buffer;
  return url;  // no MainFrame document to resolve against: the text as given
}

// Needs name and URL to be set, so creation calls it after the load. An unchanged level sends
// nothing to the window. The fromLoad argument affects only the log line.
void setZIndex(PageWidgetEntry *e, int level, bool fromLoad) {
  if (!hasNameAndUrl(e)) return;
  FrameManager *fm = browserapp_frameManager();
  BAPP_LOG(7, "[frameworks] set z-index, new=%s, old=%d, current=%d, length=%d\n", fromLoad ? "yes" : "no", e->zIndex,
           level, fm ? fm->widgetCount : 0);
  if (level == e->zIndex) return;
  e->zIndex = level;
  void *w = gfxWindow(e);
  if (w && services()->windowSetZorder) services()->windowSetZorder(w, level);
}

// Sends all four values each time. During creation the move therefore sends 300, 200, 0, 0 and the
// resize then sends 300, 200, 350, 150.
void applyRect(PageWidgetEntry *e) {
  void *w = gfxWindow(e);
  if (w && services()->windowSetRect) services()->windowSetRect(w, e->x, e->y, e->width, e->height);
}

// Hands over the create-control word and starts the load; false when it was refused.
bool loadInto(FrameManager *fm, PageWidgetEntry *e, const std::string &absolute) {
  // A local copy is handed over, so a value written back through the pointer does not reach
  // fm->createControl. This happens before the load starts.
  int control = static_cast<int>(fm->createControl);
  BrowserBridge_reserved11(e->window, &control);
  const bool loaded = BrowserBridge_loadURL(e->window, absolute.c_str()) != 0;
  // The entry takes the new URL whether or not the load was accepted.
  replaceText(&e->url, absolute.c_str());
  showCommand(e, BROWSER_SHOW_MINIMIZE);
  return loaded;
}

// Takes the entry for a new widget: the first free one, or one of 4 new entries.
PageWidgetEntry *takeEntry(FrameManager *fm, int *id) {
  // The lowest free entry wins, so ids are reused: after widget 2 of 3 is destroyed, the next
  // widget gets id 2. The entry is not marked as taken here; that happens when the caller sets its
  // name.
  if (fm->widgetCount < fm->widgetCapacity) {
    for (int i = 0; i < fm->widgetCapacity; ++i) {
      if (!fm->widgets[i].name) {
        *id = i + 1;
        return &fm->widgets[i];
      }
    }
  }
  const int wanted = fm->widgetCount + PAGEWIDGET_GROWTH;
  if (wanted <= fm->widgetCapacity) return nullptr;  // cannot happen: count < capacity finds a free entry
  // If this fails, the old array is still valid and still owned by fm.
  auto *grown = static_cast<PageWidgetEntry *>(MC_REALLOC(fm->widgets, sizeof(PageWidgetEntry) * static_cast<size_t>(wanted)));
  if (!grown) return nullptr;
  // Realloc leaves the added memory undefined, and a free entry is recognised by its null name, so
  // the new part must be zeroed.
  std::memset(grown + fm->widgetCapacity, 0, sizeof(PageWidgetEntry) * static_cast<size_t>(wanted - fm->widgetCapacity));
  fm->widgets = grown;
  fm->widgetCapacity = wanted;
  *id = fm->widgetCount + 1;
  // The array was full, so the first new entry is at index widgetCount: with 4 of 4 used, the
  // capacity becomes 8 and the new id is 5.
  return &fm->widgets[fm->widgetCount];
}

void destroyEntry(FrameManager *fm, PageWidgetEntry *e, int flag) {
  showCommand(e, BROWSER_SHOW_MINIMIZE);
  e->flags &= ~PAGEWIDGET_SHOWN;
  if (e->window) BrowserBridge_destroyWindow(fm->bridge, e->window, flag);
  // Read now because the entry is cleared below.
  const uint32_t order = orderOf(e);
  freeTexts(e);
  for (int i = 0; i < fm->widgetCapacity; ++i) {
    PageWidgetEntry *other = &fm->widgets[i];
    // Closes the gap left by this widget: with orders 0, 1 and 2, destroying order 1 turns 2 into
    // 1.
    if (other != e && other->name && orderOf(other) > order) setOrder(other, orderOf(other) - 1);
  }
  *e = PageWidgetEntry{};
  --fm->widgetCount;
}

}  // namespace

// The entries are destroyed by id through the current manager, so fm must be that manager. Going
// from the highest id down removes later widgets first. The capacity does not change during the
// loop, as destroying an entry never shrinks the array.
void PageWidget_releaseAll(FrameManager *fm) {
  if (!fm) return;
  for (int i = fm->widgetCapacity - 1; i >= 0; --i) {
    if (fm->widgets[i].name) PageWidget_destroy(i + 1, nullptr, 1);
  }
  MC_FREE(fm->widgets);
  fm->widgets = nullptr;
  fm->widgetCapacity = 0;
  fm->widgetCount = 0;
}

extern "C" {

// All refusals that need no resources come first: empty name, empty URL, duplicate name, then no
// manager or no room. From there on, every failure path must return the entry to its zeroed state.
int PageWidget_create(int *outId, const char *name, const char *url) {
  FrameManager *fm = browserapp_frameManager();
  if (!name || !*name) return PAGEWIDGET_EMPTY_NAME;
  if (!url || !*url) return PAGEWIDGET_LOAD_FAILED;
  if (PageWidget_findByName(name)) return PAGEWIDGET_NAME_IN_USE;
  if (!fm || fm->widgetCount >= PAGEWIDGET_MAX_COUNT) return PAGEWIDGET_FULL;
  int id = 0;
  PageWidgetEntry *e = takeEntry(fm, &id);
  if (!e) {
    BAPP_LOG(1, "[PageWidget] no memory for widget '%s'\n", name);
    return PAGEWIDGET_FULL;
  }
  const std::string absolute = absoluteUrl(url);
  const std::string windowName = std::string("PageWidget::") + name;
  e->window = BrowserBridge_createWindow(fm->bridge, windowName.c_str(), 1, 1, 1);
  if (!e->window) {
    *e = PageWidgetEntry{};
    return PAGEWIDGET_LOAD_FAILED;
  }
  // From here the entry counts as live. The name has to be set before the z-index, move and resize
  // steps, which ignore an entry without name and URL.
  e->name = MC_STRDUP(name);
  if (!loadInto(fm, e, absolute)) {
    // A refused first load leaves nothing behind: the window goes and the entry is free.
    BrowserBridge_destroyWindow(fm->bridge, e->window, 1);
    freeTexts(e);
    *e = PageWidgetEntry{};
    BAPP_LOG(7, "[PageWidget] load of '%s' refused, widget '%s' not created\n", absolute.c_str(), name);
    return PAGEWIDGET_LOAD_FAILED;
  }
  setZIndex(e, kWidgetLevel, true);
  // Uses the count before it is raised, so the first widget gets order 0 and the third gets 2.
  setOrder(e, static_cast<uint32_t>(fm->widgetCount));
  replaceText(&e->alertText, nullptr);
  if (outId) *outId = id;
  // Raised only on success, which is why the failure paths above do not touch the count.
  ++fm->widgetCount;
  PageWidget_moveTo(id, kStartX, kStartY);
  PageWidget_resizeTo(id, kStartWidth, kStartHeight);
  return PAGEWIDGET_CREATED;
}

int PageWidget_destroy(int id, const char *name, int flag) {
  // Id 0 means lookup by name. An unknown or null name leaves the id at 0, which is then refused
  // and logged.
  if (id == 0) id = PageWidget_findByName(name);
  PageWidgetEntry *e = liveEntryOf(id, kOpDestroy);
  if (!e) return 0;
  destroyEntry(browserapp_frameManager(), e, flag);
  return 1;
}

// Returns -1 for id 0 without a name, 0 for an unknown or incomplete widget, and otherwise the
// load bits plus 0x10 when shown or 0x20 when not.
int PageWidget_getStatus(int id, const char *name) {
  if (id == 0 && (!name || !*name)) return -1;
  if (id == 0) id = PageWidget_findByName(name);
  PageWidgetEntry *e = entryOf(id, kOpStatus);
  if (!e || !hasNameAndUrl(e)) return 0;
  // Once the loaded bit is stored the bridge is not asked again, and other load bits drop out. A
  // hidden widget with bridge state 0x44 reports 0x64 first and 0x24 on the next call.
  int status = (e->status & kStatusLoaded) ? kStatusLoaded : BrowserBridge_getLoadState(e->window);
  status += (e->flags & PAGEWIDGET_SHOWN) ? 0x10 : 0x20;
  e->status = status;
  return status;
}

// The match is case-sensitive. Ids start at 1, so 0 can mean not found.
int PageWidget_findByName(const char *name) {
  FrameManager *fm = browserapp_frameManager();
  if (!fm || !name) return 0;
  for (int i = 0; i < fm->widgetCapacity; ++i) {
    if (fm->widgets[i].name && !std::strcmp(fm->widgets[i].name, name)) return i + 1;
  }
  return 0;
}

// Compares with the stored URL, which is the resolved one when resolving succeeded. If several
// widgets share a URL, the lowest id is returned.
int PageWidget_findByUrl(const char *url) {
  FrameManager *fm = browserapp_frameManager();
  if (!fm || !url) return 0;
  for (int i = 0; i < fm->widgetCapacity; ++i) {
    if (fm->widgets[i].name && fm->widgets[i].url && !std::strcmp(fm->widgets[i].url, url)) return i + 1;
  }
  return 0;
}

int PageWidget_show(int id) {
  PageWidgetEntry *e = liveEntryOf(id, kOpShow);
  if (!e) return 0;
  // A widget that is already shown gets a minimize command before the activate command.
  if (e->flags & PAGEWIDGET_SHOWN) PageWidget_minimize(id);
  showCommand(e, BROWSER_SHOW_ACTIVATE);
  e->flags |= PAGEWIDGET_SHOWN;
  // Without-focus widgets become visible but leave the active frame as it was.
  if (!(e->flags & PAGEWIDGET_WITHOUT_FOCUS)) FrameManager_setActiveFrame(e->window);
  return 0;
}

int PageWidget_minimize(int id) {
  PageWidgetEntry *e = liveEntryOf(id, kOpMinimize);
  if (!e) return 0;
  showCommand(e, BROWSER_SHOW_MINIMIZE);
  e->flags &= ~PAGEWIDGET_SHOWN;
  return 0;
}

// Changes only the manager's active frame; no command goes to the window.
int PageWidget_focus(int id) {
  PageWidgetEntry *e = liveEntryOf(id, kOpFocus);
  if (e && !(e->flags & PAGEWIDGET_WITHOUT_FOCUS)) FrameManager_setActiveFrame(e->window);
  return 0;
}

int PageWidget_moveTo(int id, int x, int y) {
  PageWidgetEntry *e = entryOf(id, kOpMove);
  // An unchanged position is not sent again. A new entry starts at 0, 0, so moving it there sends
  // nothing.
  if (!e || !hasNameAndUrl(e) || (e->x == x && e->y == y)) return 0;
  e->x = x;
  e->y = y;
  applyRect(e);
  return 0;
}

int PageWidget_resizeTo(int id, int width, int height) {
  PageWidgetEntry *e = entryOf(id, kOpResize);
  if (!e || !hasNameAndUrl(e) || (e->width == width && e->height == height)) return 0;
  e->width = width;
  e->height = height;
  applyRect(e);
  return 0;
}

int PageWidget_setZIndex(int id, int level) {
  if (PageWidgetEntry *e = entryOf(id, kOpZIndex)) setZIndex(e, level, false);
  return 0;
}

// The edges are inclusive and the outputs come in the order bottom, left, right, top. At 300, 200
// with size 350 by 150, right is 649 and bottom is 349. A refused id leaves the outputs untouched.
void PageWidget_getRect(int id, int *bottom, int *left, int *right, int *top) {
  PageWidgetEntry *e = entryOf(id, kOpRect);
  if (!e) return;
  if (bottom) *bottom = e->y + e->height - 1;
  if (left) *left = e->x;
  if (right) *right = e->x + e->width - 1;
  if (top) *top = e->y;
}

// The entry owns the returned text. Setting a new text, a successful reload or destroying the
// widget frees it.
const char *PageWidget_getAlertText(int id) {
  PageWidgetEntry *e = entryOf(id, kOpAlertText);
  return e ? e->alertText : nullptr;
}

void PageWidget_setAlertText(int id, const char *text) {
  if (PageWidgetEntry *e = entryOf(id, kOpAlertText)) replaceText(&e->alertText, text);
}

const uint16_t *PageWidget_getMessage(int id, int index) {
  PageWidgetEntry *e = entryOf(id, kOpMessage);
  return e && index >= 0 && index < PAGEWIDGET_MESSAGES ? e->messages[index] : nullptr;
}

void PageWidget_setMessage(int id, int index, const uint16_t *text) {
  PageWidgetEntry *e = entryOf(id, kOpMessage);
  if (!e || index < 0 || index >= PAGEWIDGET_MESSAGES) return;
  // Copied before the old message is freed, so passing back the entry's own message works. Null
  // clears it.
  uint16_t *copy = copyWide(text);
  MC_FREE(e->messages[index]);
  e->messages[index] = copy;
}

int PageWidget_getSelectedButton(int id) {
  PageWidgetEntry *e = entryOf(id, kOpButton);
  return e ? e->selectedButton : 0;
}

void PageWidget_setSelectedButton(int id, int value) {
  if (PageWidgetEntry *e = entryOf(id, kOpButton)) e->selectedButton = value;
}

// A result of 0 can also mean that there is no such widget, window or service.
int PageWidget_runModal(int id, int argument) {
  PageWidgetEntry *e = liveEntryOf(id, kOpModal);
  if (!e) return 0;
  void *w = gfxWindow(e);
  return w && services()->windowDoModal ? services()->windowDoModal(w, argument) : 0;
}

int PageWidget_getCount(void) {
  FrameManager *fm = browserapp_frameManager();
  return fm ? fm->widgetCount : 0;
}

int PageWidget_findByOrder(int order) {
  FrameManager *fm = browserapp_frameManager();
  if (!fm || order < 0 || order >= fm->widgetCapacity) return 0;
  for (int i = 0; i < fm->widgetCapacity; ++i) {
    const PageWidgetEntry &e = fm->widgets[i];
    if (e.name && *e.name && orderOf(&e) == static_cast<uint32_t>(order)) return i + 1;
  }
  return 0;
}

int PageWidget_getFrameInfo(int id, uintptr_t *frameId, void **scriptWindow) {
  PageWidgetEntry *e = entryOf(id, kOpFrameInfo);
  return e ? BrowserBridge_getFrameInfo(e->window, frameId, scriptWindow) : 0;
}

// Looks the id up quietly, so probing an id out of range leaves no log line.
WebBrowserView *PageWidget_getView(int id) {
  PageWidgetEntry *e = entryOf(id, kOpWindow, true);
  return e ? BrowserBridge_getView(e->window) : nullptr;
}

BrowserWindow *PageWidget_getWindow(int id) {
  PageWidgetEntry *e = entryOf(id, kOpWindow, true);
  return e ? e->window : nullptr;
}

uint32_t PageWidget_getFlags(int id) {
  PageWidgetEntry *e = entryOf(id, kOpWindow, true);
  return e ? e->flags : 0;
}

int PageWidget_getCapacity(void) {
  FrameManager *fm = browserapp_frameManager();
  return fm ? fm->widgetCapacity : 0;
}

// One value for the whole manager, used by the next load of whichever widget comes first and by
// those after it.
void PageWidget_setCreateControl(uintptr_t value) {
  if (FrameManager *fm = browserapp_frameManager()) fm->createControl = value;
}

uintptr_t PageWidget_getCreateControl(void) {
  FrameManager *fm = browserapp_frameManager();
  return fm ? fm->createControl : 0;
}

int PageWidget_getMaxCount(void) { return PAGEWIDGET_MAX_COUNT; }

int PageWidget_getWithoutFocus(int id) {
  PageWidgetEntry *e = entryOf(id, kOpFocusFlag);
  return e && (e->flags & PAGEWIDGET_WITHOUT_FOCUS) ? 1 : 0;
}

void PageWidget_setWithoutFocus(int id, int value) {
  PageWidgetEntry *e = liveEntryOf(id, kOpFocusFlag);
  // Ignored while the widget is shown, so it has to be set before PageWidget_show, which reads the
  // flag.
  if (!e || (e->flags & PAGEWIDGET_SHOWN)) return;
  showCommand(e, value ? BROWSER_SHOW_NOACTIVATE_SET : BROWSER_SHOW_NOACTIVATE_CLEAR);
  e->flags = (e->flags & ~PAGEWIDGET_WITHOUT_FOCUS) | ((value & 1) ? PAGEWIDGET_WITHOUT_FOCUS : 0);
}

void PageWidget_setDiscardEvent(int id, int value) {
  PageWidgetEntry *e = liveEntryOf(id, kOpDiscard);
  if (!e || (e->flags & PAGEWIDGET_SHOWN)) return;
  void *w = gfxWindow(e);
  // The window keeps the whole value while the flag keeps only its lowest bit.
  // PageWidget_getDiscardEvent reads the window, so setting 3 gives 3 back when both services
  // exist.
  if (w && services()->windowSetUserValue) services()->windowSetUserValue(w, static_cast<uintptr_t>(value));
  e->flags = (e->flags & ~PAGEWIDGET_DISCARD_EVENT) | ((value & 1) ? PAGEWIDGET_DISCARD_EVENT : 0);
}

uintptr_t PageWidget_getDiscardEvent(int id) {
  PageWidgetEntry *e = entryOf(id, kOpDiscard);
  if (!e) return 0;
  void *w = gfxWindow(e);
  return w && services()->windowGetUserValue ? services()->windowGetUserValue(w) : 0;
}

int PageWidget_getPriority(void) { return 3; }

int PageWidget_getZIndex(int id) {
  PageWidgetEntry *e = entryOf(id, kOpGetZIndex);
  return e ? e->zIndex : 0;
}

const char *PageWidget_getName(int id) {
  PageWidgetEntry *e = entryOf(id, kOpName);
  return e ? e->name : nullptr;
}

int PageWidget_loadURL(int id, const char *url) {
  FrameManager *fm = browserapp_frameManager();
  PageWidgetEntry *e = liveEntryOf(id, kOpLoad);
  // A live entry implies a manager, which is why fm is used below without its own check.
  if (!e || !url || !*url) return PAGEWIDGET_LOAD_FAILED;
  if (!e->window || !loadInto(fm, e, absoluteUrl(url))) return PAGEWIDGET_LOAD_FAILED;
  // A reload puts the widget back on the default level, even if PageWidget_setZIndex had moved it.
  setZIndex(e, kWidgetLevel, true);
  setOrder(e, static_cast<uint32_t>(fm->widgetCount));
  replaceText(&e->alertText, nullptr);
  // PageWidget_getStatus now reports the loaded bit without asking the bridge.
  e->status = kStatusLoaded;
  return 1;
}

// Renames the entry only; the window keeps the name built from the one given at creation.
int PageWidget_setName(int id, const char *name) {
  PageWidgetEntry *e = liveEntryOf(id, kOpSetName);
  // An empty name would mark a live widget free and lose its window.
  if (!e || !name || !*name) return 0;
  replaceText(&e->name, name);
  return 1;
}

}  // extern "C"
