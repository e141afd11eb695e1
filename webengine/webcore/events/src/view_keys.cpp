// The key rules of one web view: which DOM event the page sees, the early-key guard,
// pass-navigation-keys, history on Back, scrolling, the lock keys and the answer for the
// window system (0 consumed, non-zero passed on).
#include "key_dispatch.h"

#include "mc_event.h"
#include "sdk_ini.h"
#include "sdk_module.h"
#include "sdk_print.h"

#include <glib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

namespace {

// -1 until slot 13 sets it: config.ini's "pass-navigation-keys" (default off) holds till then.
std::atomic<int> gPassNavigationKeys{-1};
std::atomic<int> gCycleFocus{0};

// The focus marker keeps this many (rectangle, address) pairs, the oldest going first.
constexpr size_t kMaxFocusMarkers = 256;

bool isArrow(int key) { return key >= 37 && key <= 40; }
// The direction of an arrow key: 3 up, 4 down, 5 left, 6 right.
int directionOf(int key) {
  switch (key) {
    case 37: return 5;
    case 38: return 3;
    case 39: return 6;
    default: return 4;
  }
}

void logFocusLine(void *, const char *text) { SDK_LOG("debug-webcore-level", 7, "%s\n", text); }

// The key events of plug-in instances.
constexpr int kPluginKeyUp = 0x1801, kPluginKeyDown = 0x1802, kPluginKeyPress = 0x8013;
// The view's messages the focus sound hook runs for.
constexpr int kKeyUpMessage = 0x1801, kKeyDownMessage = 0x1802, kSystemMessage = 0x8006;

// The CA module's key hook ("ca" slot 12) gets every key-down the page was given, as
// (0x1802, key, flags); looked up by name on each key, since the module comes and goes with the
// middleware. Without "ca" nothing happens.
void offerToCa(int key, uintptr_t flags) {
  constexpr int kCaKeySlot = 12;
  void *table = nullptr;
  if (!sdk_queryModule("ca", &table) || !table) return;
  void *const slot = static_cast<void *const *>(table)[kCaKeySlot];
  if (!slot) return;
  reinterpret_cast<int (*)(int, int, int)>(slot)(kKeyDownMessage, key, static_cast<int>(flags));
}

// Keys reach a page before its onload only in the first 5 s of its load or when it asked.
constexpr double kEarlyKeyGuardMs = 5000;

unsigned nowMs() {
  using namespace std::chrono;
  return static_cast<unsigned>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

// A key message or system event waiting for its page's web process to leave a dialog.
enum class Held { kKeyDown, kKeyUp, kKeyPress, kSystem };
struct HeldEvent {
  Held kind;
  int code;
  uintptr_t flags;
};

struct FocusMarker {
  int rect[4];
  std::string url;
};

struct WebKeyView {
  WebKeyHost host{};
  int focusRect[4] = {0, 0, 0, 0};
  std::deque<FocusMarker> markers;
  std::deque<HeldEvent> held;
  guint flushSource = 0;
  bool keySeen = false;
  // Set by a key-down message until its key is offered to the CA module (once per key-down; a
  // key press that falls back to keyDown is not a key-down).
  bool caOfferPending = false;
  bool capsLock = false;
  bool numLock = false;
  bool modifierToggled = false;
  WebKeyPageState state{};
  bool stateKnown = false;
  std::unique_ptr<JsBridgeSounds> sounds;     // the page's sound descriptions of the last key
  std::unique_ptr<JsBridgeSounds> navSounds;  // ... as the focus move of an arrow read them
  // An arrow's key down: its focus sound hook waits for the box's focus move, which may still
  // move the focus, and runs once with what the page answered last (deferredHook: a hook of
  // the key's own answer is waiting).
  bool arrowKeyDown = false;
  bool deferredHook = false;
  int deferredCode = 0;
  // A view may be destroyed while one of its events is still on its way: delivering a key
  // serves page requests while it waits, and a page can close its own view then. The view then
  // stays until the outermost event returns (busy counts them), with its host gone (the host's
  // owner is freed), and the event stops at its next step.
  int busy = 0;
  bool destroyed = false;

  JsBridgeServer *server() const { return host.server ? host.server(host.user) : nullptr; }
  uint64_t page() const { return host.pageId ? host.pageId(host.user) : 0; }
  bool hasPage() const { return server() && page(); }
  bool blocked() const { return jsbridge_server_state(server()) == JSBRIDGE_PEER_BLOCKED; }

  // While the page's web process is blocked in a script dialog, and while earlier events still
  // wait, an event waits in the queue (in order) instead of waiting on a time-out.
  bool hold(Held kind, int code, uintptr_t flags) {
    if (held.empty() && !blocked()) return false;
    held.push_back({kind, code, flags});
    SDK_LOG("debug-webclient-level", 5, "[WebClient] page blocked in a dialog: event %d (%d) waits\n",
            static_cast<int>(kind), code);
    if (!flushSource) flushSource = g_timeout_add(10, flushHeld, this);
    return true;
  }
  static gboolean flushHeld(gpointer user);
  bool ask(int (*fn)(void *)) const { return fn && fn(host.user) != 0; }
  bool closing() const { return destroyed || ask(host.isClosing); }
  bool eventFrame() const { return ask(host.isEventFrame); }
  bool pageWidget() const { return ask(host.isPageWidget); }

  bool refreshState() {
    stateKnown = WebKey_pageState(server(), page(), WEBKEY_TIMEOUT_MS, &state) == 0;
    if (!stateKnown) {
      state = WebKeyPageState{};
      SDK_LOG("debug-webclient-level", 5, "[WebClient] no state of page %llu (bridge state %d): event not sent\n",
              static_cast<unsigned long long>(page()), jsbridge_server_state(server()));
    }
    return stateKnown;
  }
  bool has(unsigned flag) const { return (state.flags & flag) != 0; }
  bool pluginFocused() const { return host.pluginFocused && host.pluginFocused(host.user) != 0; }
  // The focused plug-in's answer to a key the page left alone: 1 accepted, 0 refused, -1 none.
  int toPlugin(int type, int domCode) const { return host.pluginKey ? host.pluginKey(host.user, type, domCode) : -1; }
  // The DOM key code the page sees for the key.
  static int domCode(int type, int code, uintptr_t flags) {
    webkeys::KeyEvent ev;
    webkeys::buildEvent(ev, type, code, flags, false);
    return static_cast<int>(ev.wire.keyCode);
  }
  // The page answers "irkeypress" for keypress listeners too when the switch is on.
  bool listensIr() const {
    return has(JSBRIDGE_PAGE_LISTENS_IRKEYPRESS) ||
           (webkeys::iniYes("keypress-event-as-irkeypress") && has(JSBRIDGE_PAGE_LISTENS_KEYPRESS));
  }

  WebKeyAnswer send(int type, int code, uintptr_t flags, bool raw, bool edit, int withSounds = 0) {
    webkeys::KeyEvent ev;
    webkeys::buildEvent(ev, type, code, flags, raw);
    if (edit) addEditing(ev, type, code, flags);
    return deliver(ev, code, flags, withSounds);
  }

  // The page's sound descriptions go with the answer while sound effects are on.
  bool soundsOn() const { return host.soundHook && host.soundsWanted && host.soundsWanted(host.user); }
  void askSounds(webkeys::KeyEvent &ev, int code) {
    if (!soundsOn()) return;
    if (!sounds) sounds = std::make_unique<JsBridgeSounds>();
    sounds->answered = 0;
    ev.wire.sounds = sounds.get();
    ev.wire.soundKey = code;
  }
  // The focus sound hook after the page's handling of a key or system event; an arrow's key
  // down waits for its focus move.
  void soundHook(const webkeys::KeyEvent &ev, int message, int code) {
    if (!ev.wire.sounds || !host.soundHook) return;
    if (arrowKeyDown && message == kKeyDownMessage) {
      deferredHook = true;
      deferredCode = code;
      return;
    }
    host.soundHook(host.user, message, code, ev.wire.sounds);
  }
  // The arrow's key down is done: the hook that waited runs with the key's own answer.
  void arrowDone() {
    arrowKeyDown = false;
    if (!deferredHook) return;
    deferredHook = false;
    if (host.soundHook && sounds) host.soundHook(host.user, kKeyDownMessage, deferredCode, sounds.get());
  }

  // Sends the event; a default the page side left to the engine is then done by the engine
  // with the key itself, and the next key waits until the engine's copy has been through.
  // withSounds: the focus sound hook runs for the message (0x1802, 0x1801, 0x8006) afterwards.
  WebKeyAnswer deliver(webkeys::KeyEvent &ev, int code, uintptr_t flags, int withSounds = 0) {
    if (withSounds) askSounds(ev, code);
    WebKeyAnswer a{};
    if (destroyed) return a;
    ev.wire.realInput = ev.wire.edit && host.realKey;
    webkeys::send(server(), page(), ev, WEBKEY_TIMEOUT_MS, &a);
    if (destroyed) return a;
    if (a.delivered && a.real) {
      JsBridgeServer *s = server();
      const unsigned before = jsbridge_server_real_keys(s);
      const int ch = ev.insert.size() == 1 ? static_cast<unsigned char>(ev.insert[0]) : 0;
      if (host.realKey(host.user, code, ch, flags)) {
        a.edited = 1;
        if (jsbridge_server_wait_real_keys(s, before + 1, WEBKEY_REAL_KEY_TIMEOUT_MS) != 0)
          SDK_LOG("debug-webclient-level", 4, "[WebClient] the engine's copy of key %d did not come through\n", code);
      }
    }
    if (destroyed) return a;
    if (withSounds) soundHook(ev, withSounds, code);
    return a;
  }

  // At a key-down, before the page sees it: the focus marker notes the focus rectangle with the
  // document's address while an element has the focus, and for an arrow the page side records
  // the focused element and the window's focus.
  void keyDownStarts(int key) {
    if (has(JSBRIDGE_PAGE_HAS_FOCUSED)) {
      FocusMarker m{{focusRect[0], focusRect[1], focusRect[2], focusRect[3]}, state.url};
      markers.push_back(m);
      while (markers.size() > kMaxFocusMarkers) markers.pop_front();
    }
    if (isArrow(key))
      jsbridge_server_navigate(server(), page(), JSBRIDGE_NAVIGATE_RECORD,
                               ask(host.windowHasFocus) ? JSBRIDGE_NAVIGATE_WINDOW_FOCUS : 0, WEBKEY_TIMEOUT_MS,
                               nullptr, nullptr, nullptr, soundsOn() ? navSoundsBuffer() : nullptr, key);
  }
  JsBridgeSounds *navSoundsBuffer() {
    if (!navSounds) navSounds = std::make_unique<JsBridgeSounds>();
    return navSounds.get();
  }

  // The focus move of an arrow key the page left alone: true when consumed. A page that does
  // not answer in time leaves the key unconsumed.
  bool navigate(int key) {
    if (destroyed) return false;
    static const int noScroll = sdk_ini_getInt("sd-no-scroll-screen");
    unsigned bits = 0;
    if (gCycleFocus) bits |= JSBRIDGE_NAVIGATE_CYCLE;
    if (noScroll) bits |= JSBRIDGE_NAVIGATE_NO_SCROLL;
    JsBridgeNavigation a{};
    JsBridgeSounds *heard = soundsOn() ? navSoundsBuffer() : nullptr;
    const int sent = jsbridge_server_navigate(server(), page(), directionOf(key), bits, WEBKEY_TIMEOUT_MS, &a,
                                              logFocusLine, nullptr, heard, key);
    // The key's focus sound hook runs with the page as the move left it.
    if (heard && heard->answered && host.soundHook) {
      deferredHook = false;
      host.soundHook(host.user, kKeyDownMessage, key, heard);
    }
    if (sent != 0) return false;
    if (a.moved) {
      focusRect[0] = a.x;
      focusRect[1] = a.y;
      focusRect[2] = a.width;
      focusRect[3] = a.height;
    }
    return a.consumed != 0;
  }

  // The editing default of a key the page leaves alone: the editing command of the key, the
  // character typed into a field, or the activation of a link or button with OK.
  void addEditing(webkeys::KeyEvent &ev, int type, int code, uintptr_t flags) {
    const int mods = WebKey_modifiersOf(flags);
    ev.wire.edit = 1;
    if (type == WEBKEY_TYPE_KEYDOWN) {
      if (const char *cmd = WebKey_editingCommand(1, code, mods)) {
        // Text insertion belongs to the key press that follows.
        if (std::strcmp(cmd, "InsertNewline") && std::strcmp(cmd, "InsertTab") && std::strcmp(cmd, "InsertBacktab"))
          ev.command = cmd;
      }
      ev.wire.activate = code == 13;
      return;
    }
    if (type != WEBKEY_TYPE_CHAR) return;
    const int ch = code & 0xFFFF;
    if (const char *cmd = WebKey_editingCommand(0, ch, mods)) {
      ev.command = cmd;
      return;
    }
    if (mods & (WEBKEY_MOD_CTRL | WEBKEY_MOD_ALT)) return;
    const int source = McEvent_getInputType(static_cast<uintptr_t>(code));
    int c = 0;
    if (source == 3) {
      if (code == 41 || code == 13 || code == 8 || !WebKey_isCharacterKey(code)) return;
      c = WebKey_pcKeyboardChar(code, (mods & WEBKEY_MOD_SHIFT) != 0, capsLock, numLock);
    } else {
      const bool letterOrDigit = (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
      if (!letterOrDigit && ch != ' ') return;
      c = ch;
    }
    if (c > 0 && c < 0x80) ev.insert = std::string(1, static_cast<char>(c));
  }

  // The engine's key-down: 1 when the page or the box handled the key.
  int keyDown(int key, uintptr_t flags) {
    if (WebKey_isNavigationKey(key) && !WebKey_passNavigationKeys()) return 0;
    keySeen = true;
    if (key == 20) {
      capsLock = !capsLock;
      modifierToggled = true;
    } else if (key == 144) {
      numLock = !numLock;
      modifierToggled = true;
      return 0;
    }
    const bool scrollKey = key == 33 || key == 34 || (key >= 37 && key <= 41);
    const bool mayScroll = scrollKey && !(pageWidget() && !ask(host.windowHasFocus));
    webkeys::KeyEvent ev;
    webkeys::buildEvent(ev, WEBKEY_TYPE_KEYDOWN, key, flags, listensIr());
    addEditing(ev, WEBKEY_TYPE_KEYDOWN, key, flags);
    // Scrolling waits for the history step below, which only Back and Ctrl+Left take.
    const bool historyKey = key == 8 || (key == 37 && (WebKey_modifiersOf(flags) & WEBKEY_MOD_CTRL));
    const bool plugin = pluginFocused();
    // Arrows move the focus instead, which scrolls when it finds nothing.
    if (mayScroll && !historyKey && !plugin && !isArrow(key)) ev.wire.scroll = key;
    const WebKeyAnswer a = deliver(ev, key, flags, kKeyDownMessage);
    if (destroyed) return 1;
    SDK_LOG("debug-webkit-level", 5, "[WebKit] MpWebView::keyDown return %d\n", a.consumed || a.edited);
    // The event frame gets the same keys as the main frame: only the main frame's are offered.
    if (caOfferPending && !eventFrame()) {
      caOfferPending = false;
      offerToCa(key, flags);
    }
    if (!a.delivered) return 1;
    if (a.consumed || a.edited) return 1;
    // A key the focused plug-in refuses counts as handled.
    if (plugin && toPlugin(kPluginKeyDown, static_cast<int>(ev.wire.keyCode)) == 0) return 1;
    if (isArrow(key) && !historyKey && !plugin && navigate(key)) return 1;
    const int mods = WebKey_modifiersOf(flags);
    if ((key == 8 && (mods & WEBKEY_MOD_SHIFT)) || (key == 39 && (mods & WEBKEY_MOD_CTRL))) {
      if (host.goHistory) host.goHistory(host.user, 1);
    } else if (historyKey) {
      const bool afterEventPage = sdk_ini_getString("goback-after-eventpage") != nullptr;
      if (!eventFrame() && !afterEventPage) {
        SDK_LOG("debug-webclient-level", 5, "[webengine] history back start\n");
        if (host.goHistory) host.goHistory(host.user, -1);
        SDK_LOG("debug-webclient-level", 5, "[webengine] history back end\n");
      }
      if (afterEventPage) {
        if (eventFrame()) {
          if (host.runScript) host.runScript(host.user, "javascript:Tavrix.mainFrame.history.go(-1);");
        } else if (pageWidget()) {
          if (host.goHistory) host.goHistory(host.user, -1);
        }
      }
    }
    if (!scrollKey) return 0;
    if (key >= 37 && key <= 41 && has(JSBRIDGE_PAGE_HAS_FOCUSED) && ask(host.windowHasFocus)) return 1;
    return a.scrolled ? 1 : 0;
  }

  // The engine's key press: 0 consumed, else the page's answer or 1.
  int keyPress(int key, uintptr_t flags) {
    const WebKeyAnswer a = send(WEBKEY_TYPE_CHAR, key, flags, listensIr(), true);
    bool handled = a.consumed || a.edited;
    if (!handled && a.delivered && pluginFocused() &&
        toPlugin(kPluginKeyPress, domCode(WEBKEY_TYPE_CHAR, key, flags)) == 0)
      handled = true;
    if (has(JSBRIDGE_PAGE_LISTENS_KEYPRESS)) {
      if (handled) return 0;
      return a.value;
    }
    if (handled) return 1;
    if (WebKey_isNavigationKey(key) || key == 8 || key == 13 || key == 41)
      return pageWidget() && has(JSBRIDGE_PAGE_HAS_FOCUSED) ? 0 : 1;
    return 1;
  }

  // "irkeypress" and "systemevent": 0 when handled, else the page's answer or 1. soundMessage:
  // the focus sound hook runs for it afterwards (0: none).
  int custom(int type, int code, uintptr_t param, int soundMessage = 0) {
    webkeys::KeyEvent ev;
    webkeys::buildEvent(ev, type, code, param, true);
    const WebKeyAnswer a = deliver(ev, code, param, soundMessage);
    if (!a.delivered) return 1;
    return a.consumed ? 0 : a.value;
  }

  bool earlyKey() const {
    if (!has(JSBRIDGE_PAGE_LISTENS_LOAD) || has(JSBRIDGE_PAGE_LOADED)) return false;
    const char *asked = sdk_ini_getString("keyevent-before-onload");
    if (asked && !std::strcmp(asked, "yes")) return false;
    return state.sinceLoadMs < kEarlyKeyGuardMs;
  }
};

extern "C" {

void WebKey_setPassNavigationKeys(int on) { gPassNavigationKeys = on ? 1 : 0; }
void WebKey_setCycleFocus(int on) { gCycleFocus = on ? 1 : 0; }
int WebKey_cycleFocus(void) { return gCycleFocus; }
int WebKey_passNavigationKeys(void) {
  const int set = gPassNavigationKeys;
  return set >= 0 ? set : sdk_ini_getBool("pass-navigation-keys");
}

WebKeyView *WebKeyView_create(const WebKeyHost *host) {
  auto *v = new WebKeyView;
  if (host) v->host = *host;
  return v;
}

void WebKeyView_destroy(WebKeyView *view) {
  if (!view || view->destroyed) return;
  if (view->flushSource) g_source_remove(view->flushSource);
  view->flushSource = 0;
  view->held.clear();
  if (view->busy > 0) {
    view->destroyed = true;
    view->host = WebKeyHost{};
    return;
  }
  delete view;
}

}  // extern "C"

namespace {

// An event in progress keeps its view; a view destroyed meanwhile goes when the last one ends.
class Busy {
 public:
  explicit Busy(WebKeyView *v) : v_(v) { ++v_->busy; }
  ~Busy() {
    if (--v_->busy == 0 && v_->destroyed) delete v_;
  }
  Busy(const Busy &) = delete;
  Busy &operator=(const Busy &) = delete;

 private:
  WebKeyView *v_;
};

int keyDownNow(WebKeyView *v, int key, uintptr_t flags) {
  if (!v->hasPage()) return 1;
  const unsigned start = nowMs();
  SDK_LOG("debug-webclient-level", 5,
          "[WebClient] MpWebView::procKeyDownType %s proc keydown begin p1=%d(0x%x), time_ms=%u (ms).\n", "view", key,
          key, start);
  v->keySeen = false;
  if (!v->refreshState()) return 1;
  if (v->earlyKey()) {
    SDK_LOG("debug-webclient-level", 3, "[WEB]Frame is:%s,onloaded:%d,timespan:%u\n", v->state.url,
            v->has(JSBRIDGE_PAGE_LOADED) ? 1 : 0, static_cast<unsigned>(v->state.sinceLoadMs));
    return 1;
  }
  v->keyDownStarts(key);
  // Whichever way the key down ends, a hook that waited for the focus move runs.
  struct ArrowDone {
    WebKeyView *v;
    ~ArrowDone() {
      v->caOfferPending = false;
      v->arrowDone();
    }
  } arrowDone{v};
  v->caOfferPending = true;
  v->arrowKeyDown = isArrow(key);
  v->deferredHook = false;
  int result = 1;
  bool allowed = false, handled = false;
  if (key != -1) {
    allowed = WebKey_passNavigationKeys() || !WebKey_isNavigationKey(key);
    SDK_LOG("debug-webclient-level", 5, "[WebClient][keydown] S. url:'%s', p1:%d, p2:%d\n", v->state.url, key,
            static_cast<int>(flags));
  }
  if (!v->closing()) {
    const bool object = v->has(JSBRIDGE_PAGE_FOCUSED_OBJECT);
    const bool ir = v->listensIr() && !v->has(JSBRIDGE_PAGE_LISTENS_KEYDOWN) &&
                    (!v->has(JSBRIDGE_PAGE_LISTENS_KEYPRESS) || !WebKey_isCharacterKey(key));
    if (allowed && !ir) {
      handled = v->keyDown(key, flags) != 0;
      if (v->closing()) return 0;
    }
    if (WebKey_isCharacterKey(key) && !object && !handled) result = v->keyPress(key, flags);
    if (ir && !object) {
      // Without a key down of its own the "irkeypress" answer carries the key's sounds.
      const bool keyDownFollows = WebKey_passNavigationKeys() != 0;
      result = v->custom(WEBKEY_TYPE_IR, key, flags, keyDownFollows ? 0 : kKeyDownMessage);
      if (result != 0 && keyDownFollows) handled = v->keyDown(key, flags) != 0;
    }
    if (v->closing()) return 0;
    // Arrows that do not reach the page's key handlers move the focus, unless an irkeypress
    // handler consumed the key.
    if (isArrow(key) && !allowed && result != 0 && !v->pluginFocused() && v->navigate(key)) result = 0;
    if (v->closing()) return 0;
    if (v->ask(v->host.wasOpenedByScript)) result = 0;
    if (webkeys::iniYes("js-window-open") && key == 27) {
      if (v->host.closePageWidget) v->host.closePageWidget(v->host.user);
      result = 0;
    }
    SDK_LOG("debug-webclient-level", 5, "[WebClient][keydown] E. url:'%s', p1:%d, p2:%d.(tm=%u)\n", v->state.url, key,
            static_cast<int>(flags), nowMs() - start);
  }
  if (result != 0 && result != -1 && !v->eventFrame() && allowed && !v->closing() && handled) result = 0;
  SDK_LOG("debug-webclient-level", 5,
          "[WebClient] MpWebView::procKeyDownType %s proc keydown end, time=%u (ms), spent=%d (ms).\n", "view", nowMs(),
          static_cast<int>(nowMs() - start));
  if (v->modifierToggled) {
    v->modifierToggled = false;
    result = 0;
  }
  return result;
}

int keyUpNow(WebKeyView *v, int key, uintptr_t flags) {
  if (!v->hasPage()) return 1;
  SDK_LOG("debug-webclient-level", 5, "[WebClient] MpWebView::procKeyUpType %s proc keyup begin p1=%d, time=%u (ms).\n",
          "view", key, nowMs());
  int result = 1;
  int r = 0;
  // A key up without its key down in this view, and PrintScreen, stay out of the page.
  if (v->keySeen && key != 44) {
    v->refreshState();
    const WebKeyAnswer a = v->send(WEBKEY_TYPE_KEYUP, key, flags, v->listensIr(), false, kKeyUpMessage);
    r = a.consumed ? 1 : 0;
    if (!a.consumed && a.delivered && v->pluginFocused() &&
        v->toPlugin(kPluginKeyUp, WebKeyView::domCode(WEBKEY_TYPE_KEYUP, key, flags)) == 0)
      r = 1;
  }
  const bool allowed = WebKey_passNavigationKeys() || !WebKey_isNavigationKey(key);
  if (key != -1 && !v->eventFrame() && allowed && r != 0) result = 0;
  v->keySeen = false;
  if (v->ask(v->host.wasOpenedByScript)) result = 0;
  return result;
}

int keyPressNow(WebKeyView *v, int key, uintptr_t flags) {
  if (!v->hasPage()) return 1;
  SDK_LOG("debug-webclient-level", 5, "[WebClient][keypress] S. url:'%s', p1:%d, p2:%d.(tm=%u)\n", v->state.url, key,
          static_cast<int>(flags), nowMs());
  v->refreshState();
  const int r = v->keyPress(key, flags);
  SDK_LOG("debug-webclient-level", 5, "[WebClient][keypress] ret1 = %d\n", r);
  if (r != 0) v->keyDown(key, flags);
  return r;
}

int systemEventNow(WebKeyView *v, int code, uintptr_t param) {
  if (!v->hasPage()) return 1;
  SDK_LOG("debug-webclient-level", 5, "[WebClient][system] S. url:'%s', p1:%d, p2:%d.(tm=%u)\n", v->state.url, code,
          static_cast<int>(param), nowMs());
  const int r = v->custom(WEBKEY_TYPE_SYSTEM, code, param, kSystemMessage);
  SDK_LOG("debug-webclient-level", 5, "[WebClient][system] E. url:'%s', p1:%d, p2:%d.(tm=%u)\n", v->state.url, code,
          static_cast<int>(param), nowMs());
  return r;
}

}  // namespace

gboolean WebKeyView::flushHeld(gpointer user) {
  auto *v = static_cast<WebKeyView *>(user);
  const Busy busy(v);
  while (!v->held.empty()) {
    if (v->blocked()) return G_SOURCE_CONTINUE;
    const HeldEvent e = v->held.front();
    v->held.pop_front();
    switch (e.kind) {
      case Held::kKeyDown: keyDownNow(v, e.code, e.flags); break;
      case Held::kKeyUp: keyUpNow(v, e.code, e.flags); break;
      case Held::kKeyPress: keyPressNow(v, e.code, e.flags); break;
      case Held::kSystem: systemEventNow(v, e.code, e.flags); break;
    }
    // Destroyed meanwhile: its source is gone already.
    if (v->destroyed) return G_SOURCE_REMOVE;
  }
  v->flushSource = 0;
  return G_SOURCE_REMOVE;
}

extern "C" {

int WebKeyView_keyDown(WebKeyView *v, int key, uintptr_t flags) {
  if (!v || v->destroyed) return 1;
  const Busy busy(v);
  return v->hold(Held::kKeyDown, key, flags) ? 0 : keyDownNow(v, key, flags);
}
int WebKeyView_keyUp(WebKeyView *v, int key, uintptr_t flags) {
  if (!v || v->destroyed) return 1;
  const Busy busy(v);
  return v->hold(Held::kKeyUp, key, flags) ? 0 : keyUpNow(v, key, flags);
}
int WebKeyView_keyPress(WebKeyView *v, int key, uintptr_t flags) {
  if (!v || v->destroyed) return 1;
  const Busy busy(v);
  return v->hold(Held::kKeyPress, key, flags) ? 0 : keyPressNow(v, key, flags);
}
int WebKeyView_systemEvent(WebKeyView *v, int code, uintptr_t param) {
  if (!v || v->destroyed) return 1;
  const Busy busy(v);
  return v->hold(Held::kSystem, code, param) ? 0 : systemEventNow(v, code, param);
}

int WebKeyView_firstFocus(WebKeyView *v, int visible, int setting) {
  if (!v || v->destroyed || !v->hasPage() || v->blocked()) return 0;
  const Busy busy(v);
  unsigned bits = 0;
  if (visible) bits |= JSBRIDGE_NAVIGATE_WINDOW_FOCUS;
  if (setting) bits |= JSBRIDGE_NAVIGATE_FIRST_FOCUS;
  JsBridgeNavigation a{};
  if (jsbridge_server_navigate(v->server(), v->page(), JSBRIDGE_NAVIGATE_FIRST, bits, WEBKEY_TIMEOUT_MS, &a,
                               logFocusLine, nullptr, nullptr, 0) != 0)
    return 0;
  return a.consumed ? 1 : 0;
}

void WebKeyView_focusRect(const WebKeyView *v, int rect[4]) {
  for (int i = 0; i < 4; ++i) rect[i] = v ? v->focusRect[i] : 0;
}

int WebKeyView_focusMarkerCount(const WebKeyView *v) { return v ? static_cast<int>(v->markers.size()) : 0; }

int WebKeyView_focusMarker(const WebKeyView *v, int index, int rect[4], char *url, int size) {
  if (!v || index < 0 || index >= static_cast<int>(v->markers.size())) return -1;
  const FocusMarker &m = v->markers[static_cast<size_t>(index)];
  if (rect)
    for (int i = 0; i < 4; ++i) rect[i] = m.rect[i];
  if (url && size > 0) std::snprintf(url, static_cast<size_t>(size), "%s", m.url.c_str());
  return 0;
}

int WebKeyView_capsLock(const WebKeyView *view) { return view && view->capsLock ? 1 : 0; }
int WebKeyView_numLock(const WebKeyView *view) { return view && view->numLock ? 1 : 0; }

}  // extern "C"
