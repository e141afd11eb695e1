// Dispatch of keys and system events into pages through the bridge.
#include "key_dispatch.h"

#include "sdk_ini.h"
#include "sdk_print.h"

#include <cstring>
#include <unordered_map>

namespace webkeys {

bool iniYes(const char *key) {
  const char *v = sdk_ini_getString(key);
  return v && (v[0] == 'y' || v[0] == 'Y');
}

namespace {

const char *domName(int type) {
  switch (type) {
    case WEBKEY_TYPE_KEYUP: return "keyup";
    case WEBKEY_TYPE_KEYDOWN: return "keydown";
    case WEBKEY_TYPE_CHAR: return "keypress";
    case WEBKEY_TYPE_SYSTEM: return "systemevent";
    case WEBKEY_TYPE_IR: return "irkeypress";
    default: return nullptr;
  }
}

// The DOM "key" value of a key code, for pages that read it.
std::string keyName(int type, int code) {
  if (type == WEBKEY_TYPE_CHAR && code > 0 && code < 0x10000) {
    const auto c = static_cast<unsigned>(code & 0xFFFF);
    if (c == 13) return "Enter";
    if (c == 8) return "Backspace";
    if (c < 0x80) return std::string(1, static_cast<char>(c));
  }
  switch (code) {
    case 8: return "Backspace";
    case 9: return "Tab";
    case 13: return "Enter";
    case 27: return "Escape";
    case 33: return "PageUp";
    case 34: return "PageDown";
    case 35: return "End";
    case 36: return "Home";
    case 37: return "ArrowLeft";
    case 38: return "ArrowUp";
    case 39: return "ArrowRight";
    case 40: return "ArrowDown";
    case 0x901: return "ColorF0Red";
    case 0x902: return "ColorF1Green";
    case 0x903: return "ColorF2Yellow";
    case 0x904: return "ColorF3Blue";
    default: break;
  }
  if ((code >= 48 && code <= 57) || (code >= 65 && code <= 90)) return std::string(1, static_cast<char>(code));
  return "Unidentified";
}

}  // namespace

void buildEvent(KeyEvent &ev, int type, int code, uintptr_t flags, bool raw) {
  JsBridgeKeyEvent &s = ev.wire;
  s = JsBridgeKeyEvent{};
  s.name = domName(type);
  const bool mapAll = WebKey_mapAllKeyTypes() != 0;
  // The engine's own values: the Windows key code for key-down and key-up, the character for
  // key presses.
  const int standardKey = type == WEBKEY_TYPE_CHAR ? (code & 0xFFFF) : code;
  const int standardChar = type == WEBKEY_TYPE_CHAR ? (code & 0xFFFF) : 0;
  s.keyCode = WebKey_domKeyCode(s.name, type, code, standardKey);
  s.charCode = WebKey_domKeyCode(s.name, type, code, standardChar);
  ev.key = keyName(type, code);
  s.key = ev.key.c_str();
  if (type != WEBKEY_TYPE_CHAR) {
    char buf[16];
    ev.identifier = WebKey_identifier(code, buf, sizeof buf);
    s.keyIdentifier = ev.identifier.c_str();
  }
  if (type == WEBKEY_TYPE_SYSTEM) {
    s.hasParam = 1;
    s.param = static_cast<double>(static_cast<intptr_t>(flags));
  } else if (!raw) {
    const int m = WebKey_modifiersOf(flags);
    s.shift = (m & WEBKEY_MOD_SHIFT) != 0;
    s.ctrl = (m & WEBKEY_MOD_CTRL) != 0;
    s.alt = (m & WEBKEY_MOD_ALT) != 0;
  }
  if (raw || mapAll) {
    s.raw = 1;
    s.rawCode = code;
    s.rawFlags = static_cast<double>(flags & 0xFFFFFFFFu);
  }
  if (iniYes("jsevent-type-spec")) {
    s.hasNumericType = 1;
    s.numericType = type == WEBKEY_TYPE_SYSTEM ? 1001 : WebKey_numericEventType();
  }
  s.keypressAsIrkeypress = iniYes("keypress-event-as-irkeypress");
}

int send(JsBridgeServer *server, uint64_t pageId, KeyEvent &ev, int timeoutMs, WebKeyAnswer *answer) {
  WebKeyAnswer a{0, 0, 1, 0, 0, 0};
  ev.wire.command = ev.command.empty() ? nullptr : ev.command.c_str();
  ev.wire.insert = ev.insert.empty() ? nullptr : ev.insert.c_str();
  JsBridgeKeyAnswer got{};
  if (ev.wire.name && server &&
      jsbridge_server_dispatch_key(server, pageId, &ev.wire, timeoutMs > 0 ? timeoutMs : WEBKEY_TIMEOUT_MS, &got) ==
          0) {
    a = WebKeyAnswer{1, got.consumed, got.value, got.edited, got.scrolled, got.real};
  }
  SDK_LOG("debug-webclient-level", 5, "[WebClient] %s code=%d -> delivered=%d consumed=%d value=%d\n",
          ev.wire.name ? ev.wire.name : "?", static_cast<int>(ev.wire.keyCode), a.delivered, a.consumed, a.value);
  if (answer) *answer = a;
  return a.consumed ? WEBKEY_CONSUMED : WEBKEY_PASSED;
}

}  // namespace webkeys

extern "C" {

int WebKey_dispatch(JsBridgeServer *server, uint64_t pageId, int type, int code, uintptr_t flags, int edit,
                    int timeoutMs, WebKeyAnswer *answer) {
  webkeys::KeyEvent ev;
  webkeys::buildEvent(ev, type, code, flags, type == WEBKEY_TYPE_SYSTEM || type == WEBKEY_TYPE_IR);
  if (edit && (type == WEBKEY_TYPE_KEYDOWN || type == WEBKEY_TYPE_CHAR)) {
    ev.wire.edit = 1;
    const char *cmd = WebKey_editingCommand(type == WEBKEY_TYPE_KEYDOWN, type == WEBKEY_TYPE_CHAR ? (code & 0xFFFF) : code,
                                            WebKey_modifiersOf(flags));
    if (cmd) ev.command = cmd;
    if (type == WEBKEY_TYPE_CHAR && !cmd && code >= 32 && code < 127) ev.insert = std::string(1, static_cast<char>(code));
    ev.wire.activate = type == WEBKEY_TYPE_KEYDOWN && code == 13;
  }
  return webkeys::send(server, pageId, ev, timeoutMs, answer);
}

int WebKey_dispatchSystemEvent(JsBridgeServer *server, uint64_t pageId, int code, uintptr_t param, int timeoutMs) {
  WebKeyAnswer a{};
  webkeys::KeyEvent ev;
  webkeys::buildEvent(ev, WEBKEY_TYPE_SYSTEM, code, param, true);
  webkeys::send(server, pageId, ev, timeoutMs, &a);
  return WebKey_result(a.consumed ? 0 : a.value);
}

JsBridgeServer *WebKey_findServer(uint64_t pageId, JsBridgeServer *(*serverAt)(int index)) {
  if (!pageId || !serverAt) return nullptr;
  static std::unordered_map<uint64_t, JsBridgeServer *> known;
  auto live = [&](JsBridgeServer *s) {
    for (int i = 0; JsBridgeServer *t = serverAt(i); ++i)
      if (t == s) return true;
    return false;
  };
  auto it = known.find(pageId);
  if (it != known.end()) {
    if (live(it->second)) return it->second;
    known.erase(it);
  }
  // The connection the page's frames opened on; asking each page side is the last resort.
  for (int i = 0; JsBridgeServer *s = serverAt(i); ++i) {
    if (jsbridge_server_hosts_page(s, pageId)) {
      known[pageId] = s;
      return s;
    }
  }
  for (int i = 0; JsBridgeServer *s = serverAt(i); ++i) {
    if (jsbridge_server_state(s) != JSBRIDGE_PEER_READY) continue;
    JsBridgePageState st{};
    if (jsbridge_server_page_state(s, pageId, WEBKEY_TIMEOUT_MS, &st) == 0) {
      known[pageId] = s;
      return s;
    }
  }
  return nullptr;
}

int WebKey_setPageBlocked(uint64_t pageId, int blocked, JsBridgeServer *(*serverAt)(int index)) {
  if (!pageId || !serverAt) return 0;
  for (int i = 0; JsBridgeServer *s = serverAt(i); ++i) {
    if (!jsbridge_server_hosts_page(s, pageId)) continue;
    jsbridge_server_set_blocked(s, blocked);
    return 1;
  }
  return 0;
}

int WebKey_pageState(JsBridgeServer *server, uint64_t pageId, int timeoutMs, WebKeyPageState *state) {
  return jsbridge_server_page_state(server, pageId, timeoutMs > 0 ? timeoutMs : WEBKEY_TIMEOUT_MS, state);
}

}  // extern "C"
