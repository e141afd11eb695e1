// The chrome client's requests, mapped onto the page widgets of the browser application.
#include "browserapp_internal.h"
#include "browser_bridge.h"
#include "gfx_window.h"
#include "sdk_ini.h"
#include "sdk_module.h"
#include "web_chrome_client.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr char kWidgetPrefix[] = "PageWidget::";
constexpr size_t kWidgetPrefixLength = sizeof kWidgetPrefix - 1;

enum Dialog { kAlert = WEB_CHROME_ALERT, kConfirm = WEB_CHROME_CONFIRM, kPrompt = WEB_CHROME_PROMPT };

int g_openCounter = 0;
int g_modalId = 0;  // the dialog widget whose modal run is going on

BrowserappInterface *browserapp() { return static_cast<BrowserappInterface *>(sdk_getBrowserappOps()); }

bool alertsOff() {
  const char *use = sdk_ini_getString("use-alert");
  return use && (use[0] == 'n' || use[0] == 'N');
}

// The name after "PageWidget::" (compared without regard to case), or null.
const char *widgetName(const char *viewName) {
  return viewName && !strncasecmp(viewName, kWidgetPrefix, kWidgetPrefixLength) ? viewName + kWidgetPrefixLength : nullptr;
}

// The dialog widget's id, cached in the table's data word and checked against its name on
// every use (a widget may have gone and its id been reused). Falls back to "webPrompt".
int dialogWidget(BrowserappInterface *ops, uintptr_t *cache, const char *name) {
  for (const char *candidate : {name, "webPrompt"}) {
    const int cached = static_cast<int>(*cache);
    if (cached > 0) {
      const char *current = PageWidget_getName(cached);
      if (current && !std::strcmp(current, candidate)) return cached;
    }
    if (const int id = ops->PageWidget_findByName(candidate)) {
      *cache = static_cast<uintptr_t>(id);
      return id;
    }
  }
  return 0;
}

int closeWidget(BrowserappInterface *ops, int id, const char *title);

int runDialog(Dialog kind, int id, const char *message) {
  BrowserappInterface *ops = browserapp();
  // The dialog pages wait until a dialog is first asked for: the first one starts them, and
  // its page loads while the dialog runs.
  if (auto start = Browserapp_services()->webStartDialogViews) start();
  // A dialog page that could not load would never answer: the dialog is cancelled at once (a
  // page whose load fails while the dialog runs closes itself, which cancels it too).
  if (ops->PageWidget_getStatus(id, nullptr) & BROWSER_LOAD_STATUS4) {
    BAPP_LOG(3, "[WebChromeClient] the dialog page of %s did not load: \"%s\" answered as cancelled\n",
             PageWidget_getName(id) ? PageWidget_getName(id) : "?", message ? message : "");
    ops->PageWidget_setSelectedButton(id, 0);
    return 0;
  }
  ops->PageWidget_setAlertText(id, message);
  ops->PageWidget_setSelectedButton(id, 0);
  ops->PageWidget_show(id);
  BAPP_LOG(7, "[WebChromeClient] %s runs modally\n", PageWidget_getName(id) ? PageWidget_getName(id) : "?");
  const int previous = g_modalId;
  g_modalId = id;
  ops->PageWidget_runModal(id, kind);
  g_modalId = previous;
  return ops->PageWidget_getSelectedButton(id) != 0 ? 1 : 0;
}

std::u16string utf16(const std::string &text) {
  // The dialog pages answer in plain text; decode UTF-8 into UTF-16 units.
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t code = c;
    size_t n = 1;
    if (c >= 0xF0 && i + 3 < text.size()) {
      code = ((c & 0x07u) << 18) | ((text[i + 1] & 0x3Fu) << 12) | ((text[i + 2] & 0x3Fu) << 6) | (text[i + 3] & 0x3Fu);
      n = 4;
    } else if (c >= 0xE0 && i + 2 < text.size()) {
      code = ((c & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3Fu);
      n = 3;
    } else if (c >= 0xC0 && i + 1 < text.size()) {
      code = ((c & 0x1Fu) << 6) | (text[i + 1] & 0x3Fu);
      n = 2;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += n;
  }
  return out;
}

}  // namespace

extern "C" {

void WebChromeClient_alert(const char *message) {
  BrowserappInterface *ops = browserapp();
  if (alertsOff() || !ops) {
    BAPP_LOG(7, "[WebClient]alert: %s\n", message ? message : "");
    return;
  }
  const int id = dialogWidget(ops, &ops->alertWidgetId, "webAlert");
  if (!id) {
    BAPP_LOG(7, "[WebChromeClient]don't exist the pagewidget named webAlert, probably you didn,t set the webAlert path!\n");
    return;
  }
  runDialog(kAlert, id, message);
}

int WebChromeClient_confirm(const char *message) {
  BrowserappInterface *ops = browserapp();
  if (alertsOff() || !ops) {
    BAPP_LOG(7, "[WebClient][window.confirm 'not implement']:: %s\n", message ? message : "");
    return 0;
  }
  const int id = dialogWidget(ops, &ops->confirmWidgetId, "webConfirm");
  return id ? runDialog(kConfirm, id, message) : 0;
}

int WebChromeClient_prompt(const char *message, const uint16_t *defaultText, const uint16_t **result) {
  if (result) *result = nullptr;
  BrowserappInterface *ops = browserapp();
  if (alertsOff() || !ops) {
    BAPP_LOG(7, "[WebClient][window.prompt 'not implement']:: %s\n", message ? message : "");
    return 0;
  }
  const int id = dialogWidget(ops, &ops->promptWidgetId, "webPrompt");
  if (!id) return 0;
  ops->PageWidget_setMessage(id, 0, defaultText);
  const int confirmed = runDialog(kPrompt, id, message);
  if (confirmed && result) *result = ops->PageWidget_getMessage(id, 0);
  return confirmed;
}

void WebChromeClient_dismissed(const char *message) {
  BAPP_LOG(5, "[WebChromeClient] a dialog is open already: '%s' answered as dismissed\n", message ? message : "");
}

int WebChromeClient_answerForDialogPage(const char *viewName, int kind, const char *message) {
  if (!WebBrowser_isDialogViewName(viewName)) return 0;
  static const char *const kAnswers[] = {"", "alert: OK", "confirm: cancelled", "prompt: no text"};
  const int k = kind >= WEB_CHROME_ALERT && kind <= WEB_CHROME_PROMPT ? kind : 0;
  BAPP_LOG(3, "[WebChromeClient] the dialog page %s asked for a dialog (\"%s\"): answered at once, %s\n", viewName,
           message ? message : "", kAnswers[k]);
  return 1;
}

int WebChromeClient_openWindow(const char *frameName, const char *url) {
  const char *allowed = sdk_ini_getString("js-window-open");
  if (!allowed || allowed[0] == 'n' || allowed[0] == 'N') return 0;
  BrowserappInterface *ops = browserapp();
  if (!ops) return 0;
  const char *target = url && *url ? url : "_blank";
  std::string name;
  if (!frameName || !*frameName || !std::strcmp(frameName, "_blank")) {
    char generated[32];
    std::snprintf(generated, sizeof generated, "window.open_%3d", g_openCounter++);
    name = generated;
  } else {
    name = frameName;
    if (const int old = ops->PageWidget_findByName(frameName)) ops->PageWidget_destroy(old, nullptr, 0);
  }
  int id = 0;
  if (ops->PageWidget_create(&id, name.c_str(), target) != 1) return 0;
  ops->PageWidget_moveTo(id, 0, 0);
  ops->PageWidget_resizeTo(id, 100, 100);
  return id;
}

int WebChromeClient_closeWindow(const char *viewName, const char *title) {
  BrowserappInterface *ops = browserapp();
  const char *name = widgetName(viewName);
  if (!ops || !name) return 0;
  return closeWidget(ops, ops->PageWidget_findByName(name), title);
}

int WebChromeClient_closeWindowByUrl(const char *url, const char *title) {
  BrowserappInterface *ops = browserapp();
  return ops ? closeWidget(ops, PageWidget_findByUrl(url), title) : 0;
}

}  // extern "C"

namespace {

int closeWidget(BrowserappInterface *ops, int id, const char *title) {
  if (!id) return 0;
  if (id == g_modalId) {
    // A dialog page that closes itself ends its dialog; its title may carry the answer.
    const bool ok = title && !std::strncmp(title, "ok:", 3);
    if (ok) {
      const std::u16string text = utf16(title + 3);
      ops->PageWidget_setMessage(id, 0, reinterpret_cast<const uint16_t *>(text.c_str()));
    }
    ops->PageWidget_setSelectedButton(id, ok ? 1 : 0);
    ops->PageWidget_minimize(id);
    return 1;
  }
  // A dialog widget's page that closes itself outside a dialog (a late answer) is hidden: the
  // box's dialogs keep their widgets.
  const char *name = ops->PageWidget_getName(id);
  if (name && WebBrowser_isDialogViewName((kWidgetPrefix + std::string(name)).c_str())) {
    ops->PageWidget_minimize(id);
    return 1;
  }
  return ops->PageWidget_destroy(id, nullptr, 0);
}

}  // namespace

extern "C" {

int WebChromeClient_setWindowRect(void *gfxWindow, const char *viewName, int x, int y, int width, int height) {
  if (const char *name = widgetName(viewName)) {
    BrowserappInterface *ops = browserapp();
    const int id = ops ? ops->PageWidget_findByName(name) : 0;
    if (!id) return 0;
    ops->PageWidget_moveTo(id, x, y);
    ops->PageWidget_resizeTo(id, width, height);
    return 1;
  }
  if (auto set = Browserapp_services()->windowSetRect; set && gfxWindow) return set(gfxWindow, x, y, width, height), 1;
  return 0;
}

void WebChromeClient_windowRect(void *gfxWindow, const char *viewName, int *x, int *y, int *width, int *height) {
  int rx = 0, ry = 0, rw = 0, rh = 0;
  BrowserappInterface *ops = browserapp();
  const char *name = widgetName(viewName);
  if (const int id = name && ops ? ops->PageWidget_findByName(name) : 0) {
    int bottom = 0, left = 0, right = 0, top = 0;
    ops->PageWidget_getRect(id, &bottom, &left, &right, &top);
    rx = left;
    ry = top;
    rw = right - left + 1;
    rh = bottom - top + 1;
  } else if (gfxWindow) {
    gfx_window_get_rect(static_cast<GfxWindow *>(gfxWindow), &rx, &ry, &rw, &rh);
  }
  if (x) *x = rx;
  if (y) *y = ry;
  if (width) *width = rw;
  if (height) *height = rh;
}

}  // extern "C"
