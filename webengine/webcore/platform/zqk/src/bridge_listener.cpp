// The box's end of the bridge sockets: a listening Unix socket in a private folder, whose
// path goes to every web process through the extension's initialisation data. Each web
// process connects once; its connection gets a bridge server, served from loop 1.
#include "engine_internal.h"
#include "jsbridge.h"
#include "mc_event.h"
#include "sdk_print.h"
#include "web_engine.h"
#include "zqk_port.h"

#include <fcntl.h>
#include <signal.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#ifndef BOX_WEBPROCESS_EXTENSION_DIR
#define BOX_WEBPROCESS_EXTENSION_DIR ""
#endif

namespace {

// Whether a web process has connected to the bridge since the start.
bool g_anyConnected = false;

struct Connection {
  JsBridgeServer *server = nullptr;
  int fd = -1;
  int watchId = 0;
  int writeWatchId = 0;     // while output waits: the socket takes more
  guint stallTimer = 0;     // while output waits: the bridge's stall check runs even if it never does
  guint pendingSource = 0;  // serves what waits in the bridge's buffer
  int processFd = -1;       // the web process at the other end (a pidfd), to end it when it stops reading
  bool closed = false;
  ~Connection() {
    if (processFd >= 0) close(processFd);
  }
};

struct Listener {
  std::string folder;
  std::string path;
  int fd = -1;
  int watchId = 0;
  bool watching = false;
  std::vector<std::unique_ptr<Connection>> connections;
};

Listener g_listener;

void unwatch(Connection &c) {
  if (c.watchId) McEventLoop_unwatchFd(c.watchId);
  c.watchId = 0;
  if (c.writeWatchId) McEventLoop_unwatchFd(c.writeWatchId);
  c.writeWatchId = 0;
  if (c.stallTimer) g_source_remove(c.stallTimer);
  c.stallTimer = 0;
  if (c.pendingSource) g_source_remove(c.pendingSource);
  c.pendingSource = 0;
}

void dropClosed() {
  auto &list = g_listener.connections;
  for (auto it = list.begin(); it != list.end();) {
    if ((*it)->closed) {
      unwatch(**it);
      jsbridge_server_destroy((*it)->server);
      it = list.erase(it);
    } else {
      ++it;
    }
  }
}

// The connection is over: destroyed at the next accept, stop or shutdown, never inside its own
// callback (a request of the box to that page may be under way further up). A web process the
// bridge cut off because it stopped reading is ended: its views take the engine's road of a
// crashed web process, and the next one the engine starts connects afresh.
void connectionClosed(Connection &c) {
  if (c.closed) return;
  unwatch(c);
  c.closed = true;
  if (!jsbridge_server_stalled(c.server)) {
    SDK_LOG("debug-webcore-level", 3, "[WEB] a web process closed its bridge connection\n");
    return;
  }
  SDK_LOG("debug-webcore-level", 1, "[WEB] a web process stopped reading its bridge connection: it is ended\n");
  if (c.processFd >= 0) syscall(SYS_pidfd_send_signal, c.processFd, SIGKILL, nullptr, 0);
}

void onConnectionReadable(int, int, uintptr_t user) {
  auto *c = reinterpret_cast<Connection *>(user);
  if (c->closed) return;
  if (jsbridge_server_serve(c->server) < 0) connectionClosed(*c);
}

// Output that waits: written when the socket takes it, and at least every quarter second, so
// the bridge's stall check runs for a reader that never reads. True while output still waits.
bool flushConnection(Connection &c) {
  if (c.closed) return false;
  const int left = jsbridge_server_flush(c.server);
  if (left < 0) connectionClosed(c);
  return left > 0;
}

void onConnectionWritable(int, int, uintptr_t user) {
  auto *c = reinterpret_cast<Connection *>(user);
  if (flushConnection(*c) || c->closed) return;
  McEventLoop_unwatchFd(c->writeWatchId);
  c->writeWatchId = 0;
  if (c->stallTimer) g_source_remove(c->stallTimer);
  c->stallTimer = 0;
}

void outputWaits(void *user) {
  auto *c = static_cast<Connection *>(user);
  if (c->closed) return;
  if (!c->writeWatchId)
    c->writeWatchId = McEventLoop_watchFd(c->fd, POLLOUT, onConnectionWritable, reinterpret_cast<uintptr_t>(c));
  if (!c->stallTimer)
    c->stallTimer = g_timeout_add(
        250,
        [](gpointer data) -> gboolean {
          auto *conn = static_cast<Connection *>(data);
          if (flushConnection(*conn)) return G_SOURCE_CONTINUE;
          conn->stallTimer = 0;  // closed (unwatched already) or all written
          if (conn->writeWatchId) McEventLoop_unwatchFd(conn->writeWatchId);
          conn->writeWatchId = 0;
          return G_SOURCE_REMOVE;
        },
        c);
}

void watchConnection(Connection &c) {
  if (!c.watchId && !c.closed) {
    c.watchId = McEventLoop_watchFd(c.fd, POLLIN, onConnectionReadable, reinterpret_cast<uintptr_t>(&c));
    outputWaits(&c);  // what waited while the bridge was not watched
  }
}

// Only processes of our own user may reach the box's objects. *process: the peer's process id.
bool peerIsOurs(int fd, pid_t *process) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  *process = cred.pid;
  return cred.uid == getuid();
}

void onListenerReadable(int, int, uintptr_t) {
  dropClosed();
  // Non-blocking: the box writes to a web process only what its socket takes at once.
  const int fd = accept4(g_listener.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  pid_t process = 0;
  if (!peerIsOurs(fd, &process)) {
    SDK_LOG("debug-webcore-level", 1, "[WEB] bridge connection of another user refused\n");
    close(fd);
    return;
  }
  auto c = std::make_unique<Connection>();
  c->fd = fd;
  c->processFd = static_cast<int>(syscall(SYS_pidfd_open, process, 0));
  c->server = jsbridge_server_create_for_process(fd, process);
  if (!c->server) {
    close(fd);
    return;
  }
  // While the box waits for a page it keeps the engine running.
  jsbridge_server_set_idle(c->server, [](void *) { WebEngine_iterate(0); }, nullptr);
  // Messages of the page that came in with an answer wait in the bridge's buffer, where the
  // socket's readiness cannot show them: served as soon as loop 1 is back.
  jsbridge_server_set_pending(
      c->server,
      [](void *user) {
        auto *conn = static_cast<Connection *>(user);
        if (conn->pendingSource || conn->closed) return;
        conn->pendingSource = g_idle_add(
            [](gpointer data) -> gboolean {
              auto *pending = static_cast<Connection *>(data);
              pending->pendingSource = 0;
              onConnectionReadable(pending->fd, POLLIN, reinterpret_cast<uintptr_t>(pending));
              return G_SOURCE_REMOVE;
            },
            conn);
      },
      c.get());
  jsbridge_server_set_output_waiting(c->server, outputWaits, c.get());
  if (g_listener.watching) watchConnection(*c);
  SDK_LOG("debug-webcore-level", 7, "[WEB] web process connected to the bridge (fd %d)\n", fd);
  if (!std::exchange(g_anyConnected, true)) sdk_logBootStage("first web process connected to the bridge");
  g_listener.connections.push_back(std::move(c));
}

std::string extensionDirectory() {
  // A box installed elsewhere carries the extension in "webprocess-extension" beside it.
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = '\0';
    std::string dir(exe);
    dir = dir.substr(0, dir.rfind('/')) + "/webprocess-extension";
    if (access((dir + "/libtavrixwebprocess.so").c_str(), R_OK) == 0) return dir;
  }
  return BOX_WEBPROCESS_EXTENSION_DIR;
}

// The socket and its folder go with the process even when the engine is never shut down
// (only files are touched here, so any thread may run it).
char g_exitSocket[sizeof(sockaddr_un{}.sun_path)];
char g_exitFolder[sizeof(sockaddr_un{}.sun_path)];

void removeSocketFiles() {
  if (g_exitSocket[0]) unlink(g_exitSocket);
  if (g_exitFolder[0]) rmdir(g_exitFolder);
}

int makeListener() {
  char folder[] = "/tmp/tavrix-bridge-XXXXXX";  // mkdtemp makes it 0700: only our user gets in
  if (!mkdtemp(folder)) return -1;
  g_listener.folder = folder;
  std::snprintf(g_exitFolder, sizeof g_exitFolder, "%s", folder);
  std::snprintf(g_exitSocket, sizeof g_exitSocket, "%s/jsbridge.sock", folder);
  static const bool registered = std::atexit(removeSocketFiles) == 0;
  (void)registered;
  g_listener.path = g_listener.folder + "/jsbridge.sock";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (g_listener.path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, g_listener.path.c_str(), g_listener.path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  g_listener.fd = fd;
  return 0;
}

}  // namespace

namespace zqk {

int setupBridge(WebKitWebContext *context) {
  const std::string dir = extensionDirectory();
  if (dir.empty()) return -1;
  if (g_listener.fd < 0 && makeListener() != 0) {
    SDK_LOG("debug-webcore-level", 1, "[WEB] cannot make the bridge socket\n");
    return -1;
  }
  webkit_web_context_set_web_extensions_directory(context, dir.c_str());
  // The extension gets the socket and the directory of the pages' web databases.
  std::string databases;
  if (storageHostDirectory(databases)) databases += "/databases";
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new("(ss)", g_listener.path.c_str(), databases.c_str()));
  SDK_LOG("debug-webcore-level", 7, "[WEB] web-process extension from %s, bridge at %s\n", dir.c_str(),
          g_listener.path.c_str());
  return 0;
}

void watchBridge(bool on) {
  if (on == g_listener.watching) return;
  g_listener.watching = on;
  if (on) {
    if (g_listener.fd >= 0)
      g_listener.watchId = McEventLoop_watchFd(g_listener.fd, POLLIN, onListenerReadable, 0);
    for (auto &c : g_listener.connections) watchConnection(*c);
  } else {
    if (g_listener.watchId) McEventLoop_unwatchFd(g_listener.watchId);
    g_listener.watchId = 0;
    dropClosed();
    for (auto &c : g_listener.connections) unwatch(*c);
  }
}

// The first thing a web process's extension sends is its greeting.
bool webProcessGreeted() { return g_anyConnected && jsbridge_requests_served() > 0; }

void serveBridgeNow() {
  if (g_listener.fd < 0) return;
  pollfd listener{g_listener.fd, POLLIN, 0};
  while (poll(&listener, 1, 0) == 1 && (listener.revents & POLLIN)) {
    const size_t before = g_listener.connections.size();
    onListenerReadable(g_listener.fd, POLLIN, 0);
    if (g_listener.connections.size() == before) break;  // refused or failed: no busy loop
  }
  // By index: serving a connection may accept another one, which grows the list.
  for (size_t i = 0; i < g_listener.connections.size(); ++i) {
    Connection *c = g_listener.connections[i].get();
    if (c->closed) continue;
    pollfd peer{c->fd, POLLIN, 0};
    if (poll(&peer, 1, 0) == 1 && peer.revents) onConnectionReadable(c->fd, POLLIN, reinterpret_cast<uintptr_t>(c));
  }
}

void closeBridge() {
  watchBridge(false);
  for (auto &c : g_listener.connections) jsbridge_server_destroy(c->server);
  g_listener.connections.clear();
  if (g_listener.fd >= 0) close(g_listener.fd);
  g_listener.fd = -1;
  if (!g_listener.path.empty()) unlink(g_listener.path.c_str());
  if (!g_listener.folder.empty()) rmdir(g_listener.folder.c_str());
}

const char *bridgeSocketPath() { return g_listener.path.c_str(); }

JsBridgeServer *bridgeServer(int index) {
  int i = 0;
  for (auto &c : g_listener.connections) {
    if (c->closed) continue;
    if (i++ == index) return c->server;
  }
  return nullptr;
}

}  // namespace zqk

extern "C" JsBridgeServer *WebEngine_bridgeServer(int index) {
  return zqk::isEngineThread() ? zqk::bridgeServer(index) : nullptr;
}
