// The browser side of page sound effects: the browser's four-entry table for the "soundeffect"
// module, the lookups (element, document, the module's configuration), the sound file paths,
// playing and stopping through the module's table with its register, the focus sound hook after
// each key and system event, and the engine-side actions (unload, list selection, pointer over
// and out, form-control changes, the page's load) that pages report as page requests.
//
// Everything runs on the middleware thread: the page's descriptions come with its key answers
// and page requests (both served on loop 1), and the module calls the table from there too.
#include "sound_effects.h"

#include "view_internal.h"

#include "sdk_module.h"

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace webview {

namespace {

// ---- Keywords ----------------------------------------------------------------------------

struct Keyword {
  int id;
  const char *name;
};
// The actions and play controls of sound descriptions.
constexpr Keyword kKeywords[] = {
    {669, "onabort"},     {670, "onblur"},        {671, "onchange"},      {672, "onclick"},
    {673, "oncontextmenu"}, {674, "ondblclick"},  {675, "ondrag"},        {676, "ondragend"},
    {677, "ondragenter"}, {678, "ondragleave"},   {679, "ondragover"},    {680, "ondragstart"},
    {681, "ondrop"},      {682, "onerror"},       {683, "onfocus"},       {684, "oninput"},
    {685, "oninvalid"},   {686, "onkeydown"},     {687, "onkeypress"},    {688, "onkeyup"},
    {689, "onload"},      {690, "onmousedown"},   {691, "onmousemove"},   {692, "onmouseout"},
    {693, "onmouseover"}, {694, "onmouseup"},     {695, "onmousewheel"},  {696, "onscroll"},
    {697, "onselect"},    {698, "onsubmit"},      {699, "oneventtrigger"}, {700, "onbeforecut"},
    {701, "oncut"},       {702, "onbeforecopy"},  {703, "oncopy"},        {704, "onbeforepaste"},
    {705, "onpaste"},     {706, "onreset"},       {707, "onsearch"},      {708, "onselectstart"},
    {709, "stop"},        {717, "onunload"},      {WEBKIT_SOUND_DEFAULT, "default"},
};

// ---- State -------------------------------------------------------------------------------

std::atomic<bool> g_enabled{false};
unsigned g_lookups = 0;
void **g_module = nullptr;  // the module's table, looked up lazily until the module stops
std::string g_basePath;     // the sound base path of the page that spoke last

// Engine-side actions: the page's own description of the element for the action, while the
// module is asked to notify the browser with it.
struct PendingKey {
  uintptr_t element;
  int action;
  bool operator<(const PendingKey &o) const { return element != o.element ? element < o.element : action < o.action; }
};
struct Pending {
  SoundDescription description;
  bool own = false;  // the element has a description of its own for the action
  std::string base;
};
std::map<PendingKey, Pending> g_pending;

// What a page's top frame told about its body (for the load notification), by engine page.
struct PageSounds {
  uintptr_t document = 0, body = 0;
  std::string base;
  bool own = false;
  SoundDescription load;
};
std::map<uint64_t, PageSounds> g_pages;

void **moduleTable() {
  if (!g_module) g_module = static_cast<void **>(sdk_getModuleOps("soundeffect"));
  return g_module;
}

template <typename Fn>
Fn slot(int index) {
  void **table = moduleTable();
  return table ? reinterpret_cast<Fn>(table[index]) : nullptr;
}

const char *nameOf(int id) {
  const char *name = webkit_soundeffect_keyword(id);
  return *name ? name : "none";
}

bool isStop(int control) { return control == WEBKIT_SOUND_STOP; }
// No play control given starts the sound, as "default" does; so do the module configuration's
// "default" and "play".
bool isStart(int control) {
  return control == WEBKIT_SOUND_DEFAULT || control == 0 || control == WEBKIT_SOUND_CONFIG_DEFAULT ||
         control == WEBKIT_SOUND_CONFIG_PLAY;
}

// The module's configuration for (action, key): (action as a keyword id, key or -1, mode 1).
// The URL it answers points into the module's own configuration and is copied at once.
bool fromConfiguration(int action, int key, SoundDescription *out) {
  using Config = int (*)(const void *, int, int, const char **, int *, int *, int *);
  auto config = slot<Config>(WEBKIT_SOUND_SLOT_CONFIG);
  if (!config) return false;
  const char *src = nullptr;
  int volume = 0, control = 0, times = 0;
  if (!config(reinterpret_cast<const void *>(static_cast<intptr_t>(action)), key, 1, &src, &volume, &times, &control))
    return false;
  std::string url = src ? std::string(src, strnlen(src, WEBKIT_SOUND_CONFIG_TEXT - 1)) : std::string();
  *out = SoundDescription{action, url, volume, control, times};
  return true;
}

SoundDescription fromPage(const JsBridgeSound &s) { return {s.action, s.src, s.volume, s.playControl, s.times}; }

// The element lookup: the element's own description (what the page gave as `who`), else the
// module's configuration with key -1.
bool elementLookup(const JsBridgeSounds &page, int who, int action, SoundDescription *out) {
  ++g_lookups;
  for (int i = 0; i < page.count; ++i) {
    const JsBridgeSound &s = page.items[i];
    if (s.who == who && s.action == action) {
      *out = fromPage(s);
      return true;
    }
  }
  return fromConfiguration(action, -1, out);
}

// The document lookup (bubbleControl): what the page found in its event groups and style rules
// for the key (`found`, null when nothing), else the module's configuration for (action, key).
bool documentLookup(bool hasDocument, const SoundDescription *found, int action, int key, SoundDescription *out) {
  ++g_lookups;
  if (!moduleTable()) {
    WEBCLIENT_LOG(5, "[WebClient]bubbleControl() return NULL? no impossible...?\n");
    return false;
  }
  if (!hasDocument) {
    WEBCLIENT_LOG(5, "[WebClient]document is NULL, return 0.\n");
    return false;
  }
  if (found) {
    *out = *found;
    return true;
  }
  return fromConfiguration(action, key, out);
}
bool documentLookup(const JsBridgeSounds &page, int action, int key, SoundDescription *out) {
  for (int i = 0; i < page.count; ++i) {
    const JsBridgeSound &s = page.items[i];
    if (s.who == JSBRIDGE_SOUND_DOCUMENT && s.action == action) {
      const SoundDescription d = fromPage(s);
      return documentLookup(page.document != 0, &d, action, key, out);
    }
  }
  return documentLookup(page.document != 0, nullptr, action, key, out);
}

// The key of the focus hook: one page answer, the element names and the key.
struct Hook {
  const JsBridgeSounds &page;
  int key;
  std::string base;
  uintptr_t element(uint32_t id) const { return soundElement(page.frame, id); }
  // The element focused as the key began, in its own frame (a focus move may have left it).
  uintptr_t previous() const { return soundElement(page.previousFrame ? page.previousFrame : page.frame, page.previous); }
  bool own(int who, int action, SoundDescription *out) const { return elementLookup(page, who, action, out); }
  bool doc(int action, SoundDescription *out) const { return documentLookup(page, action, key, out); }
  // The first of the element's descriptions for the actions, else the first of the document's.
  bool firstOf(bool hasElement, std::initializer_list<int> actions, SoundDescription *out) const {
    if (hasElement)
      for (int a : actions)
        if (own(JSBRIDGE_SOUND_FOCUSED, a, out)) return true;
    for (int a : actions)
      if (doc(a, out)) return true;
    return false;
  }
  void play(const SoundDescription &d, uint32_t id) const { playElement(d, element(id)); }
  void playElement(const SoundDescription &d, uintptr_t el) const { playSoundDescription(d, el, key, base); }
};

}  // namespace

std::string composeSoundFilePath(const std::string &src, const std::string &documentBase) {
  if (src.find("://") != std::string::npos) return src;
  std::string base = documentBase;
  if (base.empty()) {
    using DefaultPath = int (*)(char *, int);
    if (auto defaultPath = slot<DefaultPath>(WEBKIT_SOUND_SLOT_DEFAULT_PATH)) {
      char text[256] = {};
      if (defaultPath(text, sizeof text)) {
        text[sizeof text - 1] = '\0';
        base = text;
      }
    }
  }
  if (base.empty()) {
    WEBCLIENT_LOG(3, "[WebClient]composeSoundFilePath: param 1 is invalid, error!\n");
    return {};
  }
  // The source stays under the base: "." and empty steps go, ".." takes back a step of the
  // source, and a ".." with nothing left to take back is refused.
  std::vector<std::string> steps;
  size_t at = 0;
  while (at <= src.size()) {
    size_t end = src.find('/', at);
    if (end == std::string::npos) end = src.size();
    const std::string step = src.substr(at, end - at);
    if (step == "..") {
      if (steps.empty()) {
        WEBCLIENT_LOG(3, "[WebClient]composeSoundFilePath: '%s' leaves the sound folder, refused\n", src.c_str());
        return {};
      }
      steps.pop_back();
    } else if (!step.empty() && step != ".") {
      steps.push_back(step);
    }
    at = end + 1;
  }
  std::string path = base;
  while (!path.empty() && path.back() == '/') path.pop_back();
  for (const std::string &step : steps) path += "/" + step;
  if (steps.empty()) path += "/";
  return path;
}

bool soundEffectsEnabled() { return g_enabled.load(); }
unsigned soundLookupCount() { return g_lookups; }

uintptr_t soundElement(uint64_t frame, uint32_t id) {
  if (!id) return 0;
  return static_cast<uintptr_t>((frame << 24) ^ id);
}

int playSoundDescription(const SoundDescription &d, uintptr_t element, int key, const std::string &base) {
  const std::string path = composeSoundFilePath(d.src, base);
  if (d.volume < 1) return 0;
  const char *process = nameOf(d.action);
  if (isStart(d.playControl)) {
    using Open = int (*)(const char *);
    using Play = int (*)(int, int, int, int, int);
    using Register = int (*)(uintptr_t, int, int, int);
    auto open = slot<Open>(WEBKIT_SOUND_SLOT_OPEN);
    auto play = slot<Play>(WEBKIT_SOUND_SLOT_PLAY);
    if (!open || !play || path.empty()) return 0;
    const int handle = open(path.c_str());
    if (handle == -1) return 0;
    WEBCLIENT_LOG(5, "[WebClient]SoundeffectPlay: process=%s, src=%s, volume=%d, times=%d, ctrol=start, key=%d\n",
                  process, path.c_str(), d.volume, d.times, key);
    play(handle, d.volume, d.times, 0, 0);
    if (auto reg = slot<Register>(WEBKIT_SOUND_SLOT_REGISTER)) reg(element, d.action, key, handle);
    return 1;
  }
  if (isStop(d.playControl)) {
    using Find = int (*)(uintptr_t, int, int);
    using Stop = int (*)(int);
    using Unregister = int (*)(int);
    WEBCLIENT_LOG(5, "[WebClient]SoundeffectStop: process=%s, src=%s, volume=%d, times=%d, ctrol=stop, key=%d\n",
                  process, path.c_str(), d.volume, d.times, key);
    auto find = slot<Find>(WEBKIT_SOUND_SLOT_FIND);
    auto stop = slot<Stop>(WEBKIT_SOUND_SLOT_STOP);
    if (!find || !stop) return 0;
    const int handle = find(element, d.action, key);
    if (handle == -1) return 0;
    stop(handle);
    if (auto unregister = slot<Unregister>(WEBKIT_SOUND_SLOT_UNREGISTER)) unregister(handle);
    return 1;
  }
  return 0;
}

void soundFocusHook(int message, int key, const JsBridgeSounds &sounds) {
  if (!g_enabled || !sounds.answered) return;
  if (sounds.basePath[0]) g_basePath = sounds.basePath;
  const Hook h{sounds, key, sounds.basePath};
  const uint32_t F = sounds.focused, P = sounds.previous;
  const bool irkeypress = (sounds.flags & JSBRIDGE_SOUNDS_IRKEYPRESS) != 0;
  SoundDescription d;
  constexpr int kKeyUp = 0x1801, kKeyDown = 0x1802, kSystem = 0x8006;
  if (message == kKeyUp) {
    if (h.firstOf(F != 0, {WEBKIT_SOUND_ONKEYUP}, &d)) h.play(d, F);
  } else if (message == kKeyDown && !irkeypress) {
    if (F ? (h.own(JSBRIDGE_SOUND_FOCUSED, WEBKIT_SOUND_ONKEYDOWN, &d) ||
             h.own(JSBRIDGE_SOUND_FOCUSED, WEBKIT_SOUND_ONCLICK, &d) || h.doc(WEBKIT_SOUND_ONKEYDOWN, &d) ||
             h.doc(WEBKIT_SOUND_ONCLICK, &d))
          : (h.doc(WEBKIT_SOUND_ONKEYDOWN, &d) || h.doc(WEBKIT_SOUND_ONCLICK, &d)))
      h.play(d, F);
    if (F && h.firstOf(true, {WEBKIT_SOUND_ONKEYPRESS}, &d)) h.play(d, F);
  } else if (message == kKeyDown) {
    if (h.firstOf(F != 0, {WEBKIT_SOUND_ONKEYDOWN, WEBKIT_SOUND_ONKEYUP, WEBKIT_SOUND_ONKEYPRESS, WEBKIT_SOUND_ONCLICK},
                  &d))
      h.play(d, F);
  } else if (message == kSystem) {
    if (h.doc(WEBKIT_SOUND_ONEVENTTRIGGER, &d)) h.play(d, 0);
    return;
  } else {
    return;
  }
  // The focus moved away from P during the key.
  if (P && h.previous() != h.element(F) && h.own(JSBRIDGE_SOUND_PREVIOUS, WEBKIT_SOUND_ONBLUR, &d))
    h.playElement(d, h.previous());
  if (F) {
    if (key == 13 && (sounds.flags & JSBRIDGE_SOUNDS_SUBMIT) && sounds.form &&
        h.own(JSBRIDGE_SOUND_FORM, WEBKIT_SOUND_ONSUBMIT, &d))
      h.play(d, sounds.form);
    if (message == kKeyDown && h.own(JSBRIDGE_SOUND_FOCUSED, WEBKIT_SOUND_ONFOCUS, &d)) h.play(d, F);
  }
  // A stop the page asked for: each "stop" description of the element that asked.
  if ((sounds.flags & JSBRIDGE_SOUNDS_STOP_PENDING) && sounds.stopElement) {
    for (int i = 0; i < sounds.count; ++i)
      if (sounds.items[i].who == JSBRIDGE_SOUND_STOP)
        playSoundDescription(fromPage(sounds.items[i]), h.element(sounds.stopElement), key, h.base);
  }
}

namespace {

// ---- Page requests -----------------------------------------------------------------------

int number(const JsBridgeRecord *record, const char *name) {
  double v = 0;
  if (!jsbridge_record_number(record, name, &v) || v < -2147483648.0 || v > 2147483647.0) return 0;
  return static_cast<int>(v);
}

uint32_t id(const JsBridgeRecord *record, const char *name) {
  double v = 0;
  if (!jsbridge_record_number(record, name, &v) || v < 1 || v > 4294967295.0) return 0;
  return static_cast<uint32_t>(v);
}

// The element's own description in a record: "src", "volume", "control", "times" when "own".
bool describedIn(const JsBridgeRecord *record, int action, SoundDescription *out) {
  if (!jsbridge_record_boolean(record, "own")) return false;
  const char *src = jsbridge_record_text(record, "src");
  *out = SoundDescription{action, src ? src : "", number(record, "volume"), number(record, "control"),
                          number(record, "times")};
  return true;
}

bool knownAction(int action) { return action > 0 && *webkit_soundeffect_keyword(action) && action != 709; }

// "soundeffect" {action, document, element, base, own, src, volume, control, times}: an
// engine-side action or form-control change of an element of the requesting frame. The module
// hears (instance, 9, record, 0) and hands it back to the browser's notify entry.
void onSoundAction(void *, const JsBridgeRequester *from, const JsBridgeRecord *record) {
  const int action = number(record, "action");
  if (!knownAction(action)) return;
  const uintptr_t element = soundElement(from->frame, id(record, "element"));
  Pending p;
  p.own = describedIn(record, action, &p.description);
  if (const char *base = jsbridge_record_text(record, "base")) p.base = base;
  const PendingKey k{element, action};
  g_pending[k] = std::move(p);
  webkit_soundeffect_engine_action(id(record, "document"), element, action);
  g_pending.erase(k);
}

// "soundeffect-page" {document, body, base, own, src, volume, control, times}: the top frame's
// body and its own "onload" description, for the load notification.
void onSoundPage(void *, const JsBridgeRequester *from, const JsBridgeRecord *record) {
  if (!from->mainFrame) return;
  PageSounds p;
  p.document = id(record, "document");
  p.body = soundElement(from->frame, id(record, "body"));
  if (const char *base = jsbridge_record_text(record, "base")) p.base = base;
  p.own = describedIn(record, WEBKIT_SOUND_ONLOAD, &p.load);
  g_pages[from->page] = std::move(p);
}

// "soundeffect-hook" {action, document, element, base, own, src, volume, control, times,
// fallback, docOwn, docSrc, docVolume, docControl, docTimes}: one sound of the focus sound hook of
// a pointer button or double click, which the page runs once the engine handled the press (the
// pointer's events reach the engine, not the page's key road): the element's own description,
// else the module's configuration for the element; with "fallback" then the document's (its
// event groups and class rules as the page found them, "doc*"), else the module's configuration.
// Pointer messages carry no key code: they are looked up, played and registered with key -1.
void onSoundHook(void *, const JsBridgeRequester *from, const JsBridgeRecord *record) {
  if (!g_enabled) return;
  const int action = number(record, "action");
  if (!knownAction(action)) return;
  constexpr int kPointerKey = -1;
  const uint32_t element = id(record, "element");
  std::string base;
  if (const char *text = jsbridge_record_text(record, "base")) base = text;
  if (!base.empty()) g_basePath = base;
  SoundDescription d;
  bool found = false;
  if (element) {
    ++g_lookups;
    found = describedIn(record, action, &d) || fromConfiguration(action, kPointerKey, &d);
  }
  if (!found && jsbridge_record_boolean(record, "fallback")) {
    SoundDescription page;
    const bool pageFound = jsbridge_record_boolean(record, "docOwn");
    if (pageFound) {
      const char *src = jsbridge_record_text(record, "docSrc");
      page = SoundDescription{action, src ? src : "", number(record, "docVolume"), number(record, "docControl"),
                              number(record, "docTimes")};
    }
    found = documentLookup(id(record, "document") != 0, pageFound ? &page : nullptr, action, kPointerKey, &d);
  }
  if (found) playSoundDescription(d, soundElement(from->frame, element), kPointerKey, base);
}

}  // namespace

void installSoundRequests() {
  static const bool installed = [] {
    jsbridge_set_request_handler("soundeffect", onSoundAction, nullptr);
    jsbridge_set_request_handler("soundeffect-page", onSoundPage, nullptr);
    jsbridge_set_request_handler("soundeffect-hook", onSoundHook, nullptr);
    return true;
  }();
  (void)installed;
}

void soundPageLoaded(WebBrowserView *view) {
  if (!view || !view->web) return;
  SdkModule *module = sdk_findModule("soundeffect");
  if (!module || !module->callback) return;
  const uint64_t page = webkit_web_view_get_page_id(view->web);
  PageSounds p;
  if (auto it = g_pages.find(page); it != g_pages.end()) p = it->second;
  const PendingKey k{p.body, WEBKIT_SOUND_ONLOAD};
  g_pending[k] = Pending{p.load, p.own, p.base};
  WebkitSoundEffectRecord record{p.document, 0, 0, 0, p.body, WEBKIT_SOUND_ONLOAD};
  module->callback(module->instance, 9, reinterpret_cast<uintptr_t>(&record), 0);
  g_pending.erase(k);
}

void soundForgetView(WebBrowserView *view) {
  if (view && view->web) g_pages.erase(webkit_web_view_get_page_id(view->web));
}

}  // namespace webview

using namespace webview;

namespace {

int soundQuery(void *, int, uintptr_t) { return -1; }

int soundControl(void *, int code, uintptr_t value) {
  if (code == 3) {
    g_enabled = value != 0;
    WEBCLIENT_LOG(5, "[WebClient] sound effects %s\n", value ? "on" : "off");
  }
  return -1;
}

// Code 9: the sound of an engine-side action, looked up for the element (its own description
// as the page reported it, else the module's configuration) and played with key 0.
int soundNotify(void *, int code, uintptr_t recordWord) {
  if (code < 9 || code > 11) return -1;
  if (code != 9 || !g_enabled || !recordWord) return 1;
  const auto *record = reinterpret_cast<const WebkitSoundEffectRecord *>(recordWord);
  const int action = static_cast<int>(record->action);
  if (!knownAction(action)) return 1;
  ++g_lookups;
  SoundDescription d;
  std::string base = g_basePath;
  bool found = false;
  if (auto it = g_pending.find(PendingKey{record->element, action}); it != g_pending.end()) {
    if (!it->second.base.empty()) base = it->second.base;
    if (it->second.own) {
      d = it->second.description;
      found = true;
    }
  }
  if (!found) found = fromConfiguration(action, -1, &d);
  if (found) playSoundDescription(d, record->element, 0, base);
  return 1;
}

WebkitSoundEffectOps g_ops{nullptr, soundQuery, soundControl, soundNotify};

}  // namespace

extern "C" {

const char *webkit_soundeffect_keyword(int id) {
  for (const Keyword &k : kKeywords)
    if (k.id == id) return k.name;
  return "";
}

int webkit_soundeffect_keyword_id(const char *text) {
  if (!text || !*text) return 0;
  const size_t n = std::strlen(text);
  if (n > 36) return 0;
  std::string lower;
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0 || c > 126) return 0;
    lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  if (lower.rfind("-apple-", 0) == 0 || lower.rfind("-khtml-", 0) == 0) lower = "-webkit-" + lower.substr(7);
  for (const Keyword &k : kKeywords)
    if (lower == k.name) return k.id;
  return 0;
}

const WebkitSoundEffectOps *webkit_soundeffect_get_ops(void) { return &g_ops; }

int webkit_soundeffect_init_ops(void) {
  g_ops = WebkitSoundEffectOps{nullptr, soundQuery, soundControl, soundNotify};
  installSoundRequests();
  return 1;
}

void webkit_soundeffect_forget_module(void) { g_module = nullptr; }

int webkit_soundeffect_base_path(char *buf, int size) {
  if (!buf || size <= 0) return 0;
  const int n = static_cast<int>(g_basePath.size());
  if (n <= 2 || n >= size) return 0;
  std::memcpy(buf, g_basePath.c_str(), static_cast<size_t>(n) + 1);
  return 1;
}

int webkit_soundeffect_engine_action(uintptr_t document, uintptr_t element, int action) {
  SdkModule *module = sdk_findModule("soundeffect");
  if (!module || !module->callback) return 0;
  WebkitSoundEffectRecord record{document, 0, 0, 0, element, static_cast<uintptr_t>(action)};
  module->callback(module->instance, 9, reinterpret_cast<uintptr_t>(&record), 0);
  return 1;
}

}  // extern "C"
