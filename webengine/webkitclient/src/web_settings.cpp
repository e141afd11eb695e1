// The view's preferences, the user agent and the user content shared by every page.
#include "view_internal.h"

#include "page_console.h"
#include "sdk_ini.h"
#include "sdk_print.h"
#include "sdk_rdfs.h"
#include "web_engine.h"

#include <cstdio>
#include <cstring>
#include <optional>

namespace webview {

namespace {

std::optional<std::string> &configuredUserAgent() {
  static std::optional<std::string> value;
  return value;
}

constexpr const char *kProduct = "Tavrix 3.0 brellian";

// Reads a resource of the UI image once per process; empty when it is missing.
// An optional resource of the UI image: read only where the image (or a skin) has it.
std::string resourceText(const char *name) {
  char *data = nullptr;
  int length = 0;
  if (!sdk_rdfs_exists(name, RDFS_TYPE_UI)) return {};
  if (sdk_rdfs_load(name, RDFS_TYPE_UI, &data, &length) != 0 || !data || length <= 0) return {};
  const char *encoding = nullptr;
  return decodeText(data, static_cast<size_t>(length), &encoding);
}

bool yesUnlessNo(const char *key) {
  const char *v = sdk_ini_getString(key);
  return !(v && (v[0] == 'n' || v[0] == 'N'));
}

}  // namespace

std::string &userAgentOption() {
  static std::string text;
  return text;
}

std::string &extraHttpHeader() {
  static std::string text;
  return text;
}

void WebSetting::apply(WebKitSettings *s) const {
  webkit_settings_set_cursive_font_family(s, cursiveFontFamily.c_str());
  webkit_settings_set_default_monospace_font_size(s, static_cast<guint32>(defaultFixedFontSize));
  webkit_settings_set_default_font_size(s, static_cast<guint32>(defaultFontSize));
  webkit_settings_set_default_charset(s, defaultTextEncodingName.c_str());
  webkit_settings_set_fantasy_font_family(s, fantasyFontFamily.c_str());
  webkit_settings_set_monospace_font_family(s, fixedFontFamily.c_str());
  webkit_settings_set_enable_javascript(s, javaScriptEnabled);
  webkit_settings_set_javascript_can_open_windows_automatically(s, javaScriptCanOpenWindowsAutomatically);
  webkit_settings_set_minimum_font_size(s, static_cast<guint32>(minimumFontSize));
  webkit_settings_set_sans_serif_font_family(s, sansSerifFontFamily.c_str());
  webkit_settings_set_serif_font_family(s, serifFontFamily.c_str());
  webkit_settings_set_default_font_family(s, standardFontFamily.c_str());
  webkit_settings_set_auto_load_images(s, loadsImagesAutomatically);
  webkit_settings_set_enable_page_cache(s, usesPageCache);
  // The view is drawn from its offscreen window. Pages are transparent over the video, and the
  // engine's drawing without compositing lays each repaint over the pixels it drew before
  // there: what a repaint should clear (the outline, background and shadow of a link that
  // lost the focus, a page's old content) stayed. The compositor starts every frame from a
  // clear picture.
  webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  // The arrow keys move the focus by the box's own rules (the page scripts' focus module).
  webkit_settings_set_enable_spatial_navigation(s, FALSE);
  // The inspector's element, when config.ini switches the developer aids on.
  webkit_settings_set_enable_developer_extras(s, WebEngine_developerExtras() ? TRUE : FALSE);
  // Page console messages go to the debug output.
  webkit_settings_set_enable_write_console_messages_to_stdout(s, TRUE);
}

std::string WebSetting::buildUserAgent(const std::string &product) {
  auto &cached = configuredUserAgent();
  if (!cached) {
    std::string text = iniText("user-agent");
    if (text.empty()) text = iniText("userAgent");
    cached = text;
  }
  if (!cached->empty()) return *cached;
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "Mozilla/5.0 (Windows; U; Linux; %s; %s) Tavrix brellian/%s %s",
                platformName().c_str(), "zh-CN", product.empty() ? "" : " ", product.c_str());
  return buffer;
}

void WebSetting::forgetConfiguredUserAgent() { configuredUserAgent().reset(); }

void WebSetting::clearStaticLocalVar() {
  forgetConfiguredUserAgent();
  userAgentOption().clear();
  extraHttpHeader().clear();
}

std::string decodeText(const char *bytes, size_t length, const char **encodingName) {
  if (g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
    *encodingName = "UTF-8";
    return std::string(bytes, length);
  }
  for (const char *encoding : {"GB18030", "ISO-8859-1"}) {
    gsize written = 0;
    gchar *converted = g_convert(bytes, static_cast<gssize>(length), "UTF-8", encoding, nullptr, &written, nullptr);
    if (converted) {
      std::string text(converted, written);
      g_free(converted);
      *encodingName = encoding;
      return text;
    }
  }
  *encodingName = "";
  return {};
}

std::string engineUserAgent(const std::string &text) {
  std::string out;
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '(') ++depth;
    if (c == ')' && depth > 0) --depth;
    if (c == '/' && depth == 0 && (i + 1 == text.size() || text[i + 1] == ' ')) continue;
    out += c;
  }
  return out;
}

void applyUserAgent(WebKitWebView *web, const std::string &text) {
  if (!web) return;
  WebKitSettings *settings = webkit_web_view_get_settings(web);
  const std::string agent = engineUserAgent(text);
  const char *current = webkit_settings_get_user_agent(settings);
  if (!current || agent != current) webkit_settings_set_user_agent(settings, agent.c_str());
}

WebKitUserContentManager *userContentManager() {
  static WebKitUserContentManager *manager = webkit_user_content_manager_new();
  return manager;
}

void installGlobalUserContent() {
  static bool done = false;
  if (done) return;
  done = true;
  installPageConsole(userContentManager());
  // A resource that is missing stays missing for the process: it is not read again.
  if (yesUnlessNo("use-ui-js")) {
    const std::string script = resourceText("tavrix_global_default.js");
    if (!script.empty()) {
      WebKitUserScript *s = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(userContentManager(), s);
      webkit_user_script_unref(s);
    }
  }
  // Text shadows only where "use-css-text-shadow" is set to anything but n/N.
  const char *shadow = sdk_ini_getString("use-css-text-shadow");
  if (!shadow || shadow[0] == 'n' || shadow[0] == 'N') {
    WebKitUserStyleSheet *s = webkit_user_style_sheet_new("*,*::before,*::after{text-shadow:none!important}",
                                                          WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                          WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(userContentManager(), s);
    webkit_user_style_sheet_unref(s);
  }
  if (yesUnlessNo("use-ui-style")) {
    const std::string css = resourceText("style.css");
    if (!css.empty()) {
      WebKitUserStyleSheet *s = webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                            WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
      webkit_user_content_manager_add_style_sheet(userContentManager(), s);
      webkit_user_style_sheet_unref(s);
    }
  }
}

}  // namespace webview

std::string WebBrowserView::userAgentFor(const char *url) {
  using namespace webview;
  const bool tablet = tabletAgentOn();
  if (userAgent.empty()) {
    userAgent = userAgentOption().empty() ? WebSetting::buildUserAgent(kProduct) : userAgentOption();
  }
  if (tablet && url && (std::strstr(url, "iPad") || std::strstr(url, kTabletVideoHost))) return kTabletUserAgent;
  return userAgent;
}
