// The web-process extension: connects to the box over the Unix socket named in the
// extension's initialisation data and hands every frame's fresh global object to the bridge,
// which installs the box's objects when the box trusts the frame.
#include "jsbridge.h"
#include "page_database.h"

#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <unordered_set>

namespace {

JsBridgePage *g_bridge = nullptr;
// The script world of the box's key dispatch: pages cannot reach or change what runs there.
WebKitScriptWorld *g_keysWorld = nullptr;
std::unordered_set<uint64_t> g_watchedFrames;

// A name starting with '@' is in the abstract namespace.
int connectBox(const char *name) {
  if (!name || !*name) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const size_t len = std::strlen(name);
  if (len >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, name, len);
  if (name[0] == '@') addr.sun_path[0] = '\0';
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len + (name[0] == '@' ? 0 : 1));
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), size) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void frameDestroyed(gpointer data, GObject *) {
  const auto id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data));
  g_watchedFrames.erase(id);
  jsbridge_page_frame_gone(g_bridge, id);
}

void windowObjectCleared(WebKitScriptWorld *world, WebKitWebPage *page, WebKitFrame *frame, gpointer) {
  if (!g_bridge) return;
  const uint64_t id = webkit_frame_get_id(frame);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSGlobalContextRef ctx = webkit_frame_get_javascript_context_for_script_world(frame, world);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (g_watchedFrames.insert(id).second)
    g_object_weak_ref(G_OBJECT(frame), frameDestroyed, reinterpret_cast<gpointer>(static_cast<uintptr_t>(id)));
  jsbridge_page_frame_cleared(g_bridge, webkit_web_page_get_id(page), id, webkit_frame_is_main_frame(frame) ? 1 : 0,
                              webkit_frame_get_uri(frame), ctx);
  if (g_keysWorld) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSGlobalContextRef keys = webkit_frame_get_javascript_context_for_script_world(frame, g_keysWorld);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (keys) jsbridge_page_frame_keys_world(g_bridge, id, keys);
  }
}

guint g_pendingSource = 0;

gboolean boxReadable(gint, GIOCondition, gpointer) {
  if (jsbridge_page_serve(g_bridge, 0) < 0) {
    jsbridge_page_destroy(g_bridge);
    g_bridge = nullptr;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

// The page scripts' sources are readied while the process has nothing else to do, one per
// turn of the loop, in a context of the keys world of the first page's initial document (the
// page's own world stays untouched): the frames cleared later find them compiled.
JSGlobalContextRef g_prepareCtx = nullptr;

gboolean prepareScripts(gpointer) {
  if (jsbridge_page_prepare_scripts(g_prepareCtx)) return G_SOURCE_CONTINUE;
  JSGlobalContextRelease(g_prepareCtx);
  g_prepareCtx = nullptr;
  return G_SOURCE_REMOVE;
}

// Each new page tells its view which process it runs in (the box keeps the dialogs' pages in
// a process of their own and shows that through the views).
void pageCreated(WebKitWebExtension *, WebKitWebPage *page, gpointer) {
  WebKitUserMessage *message = webkit_user_message_new("box-process-id", g_variant_new_int32(getpid()));
  webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
  static bool preparing = false;
  if (preparing || !g_bridge || !g_keysWorld) return;
  preparing = true;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSGlobalContextRef ctx =
      webkit_frame_get_javascript_context_for_script_world(webkit_web_page_get_main_frame(page), g_keysWorld);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!ctx) return;
  g_prepareCtx = JSGlobalContextRetain(ctx);
  g_idle_add_full(G_PRIORITY_LOW, prepareScripts, nullptr, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension *extension, const GVariant *userData) {
  g_signal_connect(extension, "page-created", G_CALLBACK(pageCreated), nullptr);
  // The initialisation data: the box's socket, or (socket, directory of the pages' databases).
  const char *name = nullptr;
  auto *data = const_cast<GVariant *>(userData);
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE_STRING)) {
    name = g_variant_get_string(data, nullptr);
  } else if (data && g_variant_is_of_type(data, G_VARIANT_TYPE("(ss)"))) {
    const char *databases = nullptr;
    g_variant_get(data, "(&s&s)", &name, &databases);
    pagedb::setDirectory(databases ? databases : "");
  }
  const int fd = connectBox(name);
  if (fd < 0) {
    g_warning("web-process extension: cannot reach the box at %s", name ? name : "(none)");
    return;
  }
  g_bridge = jsbridge_page_create(fd);
  if (!g_bridge) {
    g_warning("web-process extension: the box did not answer");
    return;
  }
  g_unix_fd_add(jsbridge_page_fd(g_bridge), G_IO_IN, boxReadable, nullptr);
  // Messages the box sent along with an answer wait in the bridge's buffer, where the socket's
  // readiness cannot show them: served from the main loop as soon as it is back.
  jsbridge_page_set_pending(
      g_bridge,
      [](void *) {
        if (g_pendingSource) return;
        g_pendingSource = g_idle_add(
            [](gpointer) -> gboolean {
              g_pendingSource = 0;
              boxReadable(0, G_IO_IN, nullptr);
              return G_SOURCE_REMOVE;
            },
            nullptr);
      },
      nullptr);
  g_keysWorld = webkit_script_world_new_with_name("tavrix-keys");
  jsbridge_page_use_keys_worlds(g_bridge);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(windowObjectCleared),
                   nullptr);
}
