// The smallest WebKitGTK program that shows one page: a GtkWindow holding one WebKitWebView.
// It is the yardstick for the box's boot time: it prints the wall-clock time (CLOCK_REALTIME, ns)
// of the first frame painted after the page finished loading, so a caller that noted the time
// before exec gets "exec to first painted page".
//
// Usage: bare_launcher <page.htm> [--stay] [--console]
// "ui://" URLs in the page are served from the page's folder, so the box's built-in pages load
// with their style sheets and scripts. Without --stay the program ends after the first paint.
// With --console the page's console messages go to the standard output, as the box has them.
// With BARE_LAUNCHER_STAGES=1 in the environment it also prints its stages to the standard
// error, as "[STAGE] <ms since exec>: <stage>", from the same clock as the box's "[BOOT]" lines,
// so the two timelines can be laid side by side (the boot benchmark does not set it).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Launcher {
  std::string folder;
  GtkWidget *window = nullptr;
  bool loaded = false;
  bool painted = false;
  bool stay = false;
};

long long realtimeNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Milliseconds since the kernel started this process (its start time in /proc, in clock ticks,
// against CLOCK_BOOTTIME), or -1.
long long sinceExecMs() {
  static const long long startMs = [] {
    gchar *stat = nullptr;
    if (!g_file_get_contents("/proc/self/stat", &stat, nullptr, nullptr)) return -1LL;
    // Field 22 (starttime) counts from the one after the command's closing parenthesis (3).
    const char *p = std::strrchr(stat, ')');
    unsigned long long ticks = 0;
    bool found = false;
    for (int field = 3; p && field <= 22; ++field) {
      p = std::strchr(p + 1, ' ');
      if (p && field == 22) found = std::sscanf(p + 1, "%llu", &ticks) == 1;
    }
    g_free(stat);
    const long perSecond = sysconf(_SC_CLK_TCK);
    return found && perSecond > 0 ? static_cast<long long>(ticks * 1000ULL / static_cast<unsigned long long>(perSecond))
                                  : -1LL;
  }();
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const long long nowMs = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  return startMs < 0 ? -1 : nowMs - startMs;
}

bool g_stages = false;

void stage(const char *what) {
  if (!g_stages) return;
  std::fprintf(stderr, "[STAGE] %5lld ms since exec: %s\n", sinceExecMs(), what);
  std::fflush(stderr);
}

const char *mimeOf(const std::string &path) {
  auto ends = [&](const char *suffix) {
    const size_t n = std::strlen(suffix);
    return path.size() >= n && path.compare(path.size() - n, n, suffix) == 0;
  };
  if (ends(".htm") || ends(".html")) return "text/html";
  if (ends(".css")) return "text/css";
  if (ends(".js")) return "text/javascript";
  if (ends(".png")) return "image/png";
  return "application/octet-stream";
}

// "ui://name" -> <folder>/name; names with ".." are refused.
void serveUi(WebKitURISchemeRequest *request, gpointer data) {
  auto *self = static_cast<Launcher *>(data);
  std::string name = webkit_uri_scheme_request_get_path(request);
  const char *uri = webkit_uri_scheme_request_get_uri(request);
  // "ui://init.htm" puts the name in the host part; the path is then empty or "/".
  if (name.empty() || name == "/") {
    name = uri + std::strlen("ui://");
  }
  while (!name.empty() && name[0] == '/') name.erase(0, 1);
  if (const size_t q = name.find_first_of("?#"); q != std::string::npos) name.resize(q);
  gchar *contents = nullptr;
  gsize length = 0;
  GError *error = nullptr;
  if (name.find("..") != std::string::npos ||
      !g_file_get_contents((self->folder + "/" + name).c_str(), &contents, &length, &error)) {
    if (!error) error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page: %s", uri);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream *stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), mimeOf(name));
  g_object_unref(stream);
}

void afterPaint(GdkFrameClock *clock, gpointer data) {
  auto *self = static_cast<Launcher *>(data);
  if (!self->loaded || self->painted) return;
  self->painted = true;
  stage("first paint");
  std::printf("first-paint-ns %lld\n", realtimeNs());
  std::fflush(stdout);
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(afterPaint), data);
  if (!self->stay) gtk_main_quit();
}

void loadChanged(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  auto *self = static_cast<Launcher *>(data);
  if (!self->loaded) {
    static const char *const kEvents[] = {"page load started", "page redirected", "page committed", "page loaded"};
    if (event >= WEBKIT_LOAD_STARTED && event <= WEBKIT_LOAD_FINISHED) stage(kEvents[event]);
  }
  if (event != WEBKIT_LOAD_FINISHED || self->loaded) return;
  self->loaded = true;
  std::printf("load-finished-ns %lld\n", realtimeNs());
  std::fflush(stdout);
  // The next frame the window paints is the first one with the finished page.
  GdkFrameClock *clock = gtk_widget_get_frame_clock(self->window);
  if (!clock) {
    afterPaint(nullptr, data);
    return;
  }
  g_signal_connect(clock, "after-paint", G_CALLBACK(afterPaint), data);
  gtk_widget_queue_draw(GTK_WIDGET(view));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <page.htm> [--stay] [--console]\n", argv[0]);
    return 2;
  }
  const char *stages = std::getenv("BARE_LAUNCHER_STAGES");
  g_stages = stages && std::strcmp(stages, "1") == 0;
  stage("main");
  gtk_init(&argc, &argv);
  stage("toolkit ready");
  Launcher self;
  bool console = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--stay") == 0) self.stay = true;
    if (std::strcmp(argv[i], "--console") == 0) console = true;
  }
  gchar *absolute = g_canonicalize_filename(argv[1], nullptr);
  gchar *folder = g_path_get_dirname(absolute);
  self.folder = folder;
  g_free(folder);

  WebKitWebContext *context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "ui", serveUi, &self, nullptr);
  // Emitted just before the engine spawns a web process.
  g_signal_connect(context, "initialize-web-extensions",
                   G_CALLBACK(+[](WebKitWebContext *, gpointer) { stage("web process spawned"); }), nullptr);
  stage("web context made");
  GtkWidget *view = webkit_web_view_new_with_context(context);
  if (console)
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                                TRUE);

  self.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(self.window), 1280, 720);
  g_signal_connect(self.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(loadChanged), &self);
  gtk_container_add(GTK_CONTAINER(self.window), view);
  gtk_widget_show_all(self.window);

  gchar *uri = g_filename_to_uri(absolute, nullptr, nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  stage("page asked for");
  g_free(uri);
  g_free(absolute);
  gtk_main();
  g_object_unref(context);
  return self.painted ? 0 : 1;
}
