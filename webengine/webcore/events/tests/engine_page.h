// A real web view in an offscreen window under a private Xvfb, with the web-process extension
// connected to a box-side bridge server in this process: keys go to the page exactly as the
// box sends them. Shared by the tests and the benchmark.
#ifndef ENGINE_PAGE_H
#define ENGINE_PAGE_H

#include "../../../../platform/porting/tests/engine_test_process.h"
#include "../../../../platform/porting/tests/xvfb_test_env.h"
#include "web_key_events.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>

namespace enginetest {

class EnginePage {
 public:
  // The display and GTK, once per process; the display ends with the process.
  static bool initDisplay() {
    static const bool ready = startProcessDisplay() && gtk_init_check(nullptr, nullptr);
    return ready;
  }

  // The view with the extension of extensionDir; false when something could not start.
  bool start(const char *extensionDir) {
    if (!initDisplay()) return false;
    static int counter = 0;
    socketName_ = "@tavrix-keys-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    listenFd_ = listenOn(socketName_);
    if (listenFd_ < 0) return false;
    acceptWatch_ = g_unix_fd_add(listenFd_, G_IO_IN, onConnect, this);
    context_ = webkit_web_context_new();
    webkit_web_context_set_web_extensions_directory(context_, extensionDir);
    // With a databases directory the extension gets it beside the socket, as the box hands it.
    webkit_web_context_set_web_extensions_initialization_user_data(
        context_, databasesDir.empty() ? g_variant_new_string(socketName_.c_str())
                                       : g_variant_new("(ss)", socketName_.c_str(), databasesDir.c_str()));
    webkit_web_context_register_uri_scheme(context_, "keytest", servePage, this, nullptr);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, nullptr));
    window_ = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), 640, 480);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
    // As the box's views do: the page's own report of its web process binds it to that
    // process's bridge connection.
    bindPageToItsProcess(view_);
    return true;
  }

  void stop() {
    if (window_) gtk_widget_destroy(window_);
    window_ = nullptr;
    if (server_) jsbridge_server_destroy(server_);
    server_ = nullptr;
    if (serveWatch_) g_source_remove(serveWatch_);
    if (acceptWatch_) g_source_remove(acceptWatch_);
    serveWatch_ = acceptWatch_ = 0;
    if (context_) g_object_unref(context_);
    context_ = nullptr;
    if (listenFd_ >= 0) close(listenFd_);
    listenFd_ = -1;
    // Let the web process go before the display does.
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  }

  // Iterates the default main context until done() or the time-out; false on the time-out.
  static bool spinUntil(const std::function<bool()> &done, int timeoutMs = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(200);
    }
    return true;
  }

  // Loads HTML and waits until it has loaded and the page side answers.
  bool openHtml(const std::string &html, const char *base = "http://127.0.0.1/") {
    loads_ = 0;
    webkit_web_view_load_html(view_, html.c_str(), base);
    return spinUntil([&] { return loads_ > 0 && server_; }) && spinUntil([&] {
             JsBridgePageState st{};
             return jsbridge_server_page_state(server_, pageId(), 1000, &st) == 0;
           });
  }
  // Pages of the "keytest" scheme: keytest://<name> answers pages_[name].
  bool openUri(const std::string &uri) {
    loads_ = 0;
    webkit_web_view_load_uri(view_, uri.c_str());
    return spinUntil([&] { return loads_ > 0 && server_; });
  }

  // Runs script in the page: its value as text. With `blocking` the wait blocks the main context
  // until something is ready, as the box's loop does, in place of polling with short sleeps
  // (which a page's requests to the box served here would wait out one by one); a minute
  // without an answer then gives "time-out".
  std::string js(const std::string &script, bool blocking = false) {
    struct Result {
      bool done = false;
      std::string text;
    } result;
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject *source, GAsyncResult *res, gpointer user) {
          auto *r = static_cast<Result *>(user);
          GError *error = nullptr;
          JSCValue *value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
          if (value) {
            char *s = jsc_value_to_string(value);
            r->text = s ? s : "";
            g_free(s);
            g_object_unref(value);
          } else {
            r->text = std::string("error: ") + (error ? error->message : "?");
            g_clear_error(&error);
          }
          r->done = true;
        },
        &result);
    if (!blocking) {
      spinUntil([&] { return result.done; });
      return result.text;
    }
    bool late = false;
    const guint timer = g_timeout_add(60000, [](gpointer user) {
      *static_cast<bool *>(user) = true;
      return G_SOURCE_REMOVE;
    }, &late);
    while (!result.done && !late) g_main_context_iteration(nullptr, TRUE);
    if (!late) g_source_remove(timer);
    return result.done ? result.text : "time-out";
  }

  uint64_t pageId() const { return webkit_web_view_get_page_id(view_); }
  JsBridgeServer *server() const { return server_; }

  // Where the pages' web databases go (set before start); empty: pages keep none.
  std::string databasesDir;
  WebKitWebContext *context_ = nullptr;
  WebKitWebView *view_ = nullptr;
  GtkWidget *window_ = nullptr;
  int loads_ = 0;
  std::map<std::string, std::string> pages_;

 private:
  static int listenOn(const std::string &name) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, name.c_str(), name.size());
    addr.sun_path[0] = '\0';
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 || listen(fd, 4) != 0) {
      if (fd >= 0) close(fd);
      return -1;
    }
    return fd;
  }
  static void servePage(WebKitURISchemeRequest *request, gpointer user) {
    auto *self = static_cast<EnginePage *>(user);
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    const std::string name = uri.substr(uri.find("://") + 3);
    auto it = self->pages_.find(name);
    if (it == self->pages_.end()) {
      GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    GInputStream *stream = g_memory_input_stream_new_from_data(g_strdup(it->second.c_str()),
                                                               static_cast<gssize>(it->second.size()), g_free);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(it->second.size()), "text/html");
    g_object_unref(stream);
  }
  static gboolean onConnect(gint fd, GIOCondition, gpointer user) {
    auto *self = static_cast<EnginePage *>(user);
    const int conn = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) return G_SOURCE_CONTINUE;
    if (self->server_) {
      if (self->serveWatch_) g_source_remove(self->serveWatch_);
      jsbridge_server_destroy(self->server_);
    }
    self->server_ = jsbridge_server_create(conn);
    // As in the box: the engine's main context runs while the box waits for the page.
    jsbridge_server_set_idle(self->server_, [](void *) { g_main_context_iteration(nullptr, FALSE); }, nullptr);
    self->serveWatch_ = g_unix_fd_add(conn, G_IO_IN, onReadable, self);
    return G_SOURCE_CONTINUE;
  }
  static gboolean onReadable(gint, GIOCondition, gpointer user) {
    auto *self = static_cast<EnginePage *>(user);
    if (jsbridge_server_serve(self->server_) < 0) {
      self->serveWatch_ = 0;
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }
  static void onLoadChanged(WebKitWebView *, WebKitLoadEvent event, gpointer user) {
    if (event == WEBKIT_LOAD_FINISHED) ++static_cast<EnginePage *>(user)->loads_;
  }

  std::string socketName_;
  int listenFd_ = -1;
  guint acceptWatch_ = 0;
  guint serveWatch_ = 0;
  JsBridgeServer *server_ = nullptr;
};

}  // namespace enginetest

#endif
