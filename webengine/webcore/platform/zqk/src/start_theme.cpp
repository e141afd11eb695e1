// The toolkit's theme while the box starts. The engine's widgets in this process are offscreen
// and paint nothing the box shows (pages, menus and dialogs are drawn by the engine's web
// processes and by the box), yet the toolkit parses its whole default theme when the web
// context first asks for its settings: about 20 ms on the middleware thread before MainFrame's
// web process can start. So the toolkit starts with an empty theme of the box's own, and the
// theme the toolkit's settings name is added once the start-up is over: from then on every
// widget has the look it would have had.
#include "engine_internal.h"
#include "web_engine.h"

#include "sdk_print.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>

extern "C" {
// Made from theme/start_theme.gresource.xml at build time.
void tavrix_start_theme_register_resource(void);
}

namespace {

// The toolkit finds a theme of this name among the registered resources.
constexpr char kStartTheme[] = "TavrixStart";
// With no dialog page to wait for, the start-up is taken to be over this long after the
// context was made.
constexpr guint kSettleAfterMs = 3000;

bool g_startTheme = false;
bool g_settled = false;

gboolean settleLater(gpointer) {
  WebEngine_settleToolkitTheme();
  return G_SOURCE_REMOVE;
}

bool startThemeAsked() {
  const char *theme = std::getenv("GTK_THEME");
  return theme && std::strcmp(theme, kStartTheme) == 0;
}

}  // namespace

namespace zqk {

void registerStartTheme() {
  if (g_startTheme || !startThemeAsked()) return;
  tavrix_start_theme_register_resource();
  g_startTheme = true;
}

void settleToolkitThemeLater() {
  if (g_startTheme && !g_settled) g_timeout_add_full(G_PRIORITY_LOW, kSettleAfterMs, settleLater, nullptr, nullptr);
}

}  // namespace zqk

extern "C" {

int WebEngine_useNoAccessibilityBus(void) {
  // The toolkit's accessibility bridge looks for the desktop's accessibility bus when it
  // starts (about 10 ms before the web context can be made); the box has no screen reader.
  // Asked for in the environment, it stays.
  if (std::getenv("NO_AT_BRIDGE")) return 0;
  return setenv("NO_AT_BRIDGE", "1", 1) == 0 ? 0 : -1;
}

int WebEngine_useStartTheme(void) {
  // A theme the user names is the toolkit's from the start.
  if (const char *theme = std::getenv("GTK_THEME"); theme && *theme) return 0;
  return setenv("GTK_THEME", kStartTheme, 1) == 0 ? 0 : -1;
}

void WebEngine_settleToolkitTheme(void) {
  if (!g_startTheme || g_settled || !WebEngine_isEngineThread()) return;
  GdkScreen *screen = gdk_screen_get_default();
  GtkSettings *settings = gtk_settings_get_default();
  if (!screen || !settings) return;
  g_settled = true;
  gchar *name = nullptr;
  gboolean dark = FALSE;
  g_object_get(settings, "gtk-theme-name", &name, "gtk-application-prefer-dark-theme", &dark, nullptr);
  // The theme the toolkit would have loaded, at the priority it gives its theme; the provider
  // stays the toolkit's own (it keeps named themes).
  GtkCssProvider *theme = gtk_css_provider_get_named(name && *name ? name : "Adwaita", dark ? "dark" : nullptr);
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(theme), GTK_STYLE_PROVIDER_PRIORITY_THEME);
  SDK_LOG("debug-webcore-level", 7, "[WEB] toolkit theme %s%s in place\n", name && *name ? name : "Adwaita",
          dark ? " (dark)" : "");
  g_free(name);
}

void WebEngine_settleToolkitThemeSoon(void) {
  if (g_startTheme && !g_settled) g_idle_add_full(G_PRIORITY_LOW, settleLater, nullptr, nullptr);
}

}  // extern "C"
