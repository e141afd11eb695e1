// The cloud terminal: one object, made by the VOD module, that turns a cloud-scheme URL into a
// request to the box's local proxy and plays the address the proxy answers.
//
// The answer is gathered over as many reads as it takes, until it holds its status and, for
// status "0", an "http://" address closed by "]]"; or until the receive buffer is full or the
// socket closes. The buffer is terminated at the bytes read, so nothing of an earlier answer
// can be matched. Only an "http://" address of at most 255 characters without blanks or
// control characters is played: anything else from the proxy is a failure the page hears.
//
// A request goes out once the socket is connected (a request that follows a reconnect at once
// would otherwise be sent before the connection stands, and be lost).
//
// A request that times out releases the instance's sub-player but leaves the instance taken:
// the page still holds it and frees it with its close.
#include "vod_cloud_terminal.h"

#include <cstring>
#include <mutex>
#include <string>

#include "m_player.h"
#include "m_player_entries.h"
#include "mc_mem.h"
#include "sdk_ini.h"
#include "sdk_print.h"
#include "sdk_socket.h"
#include "sys_socket_manager.h"
#include "vod_common.h"
#include "vod_module.h"
#include "vod_shared_helpers.h"

#define CLOUD_LOG(...) SDK_LOG("debug-libvod-level", 7, __VA_ARGS__)

namespace {

constexpr int kNetworkEvent = 4;
constexpr uintptr_t kNetworkReady = 5502;
constexpr int kConnectFailed = M_PLAYER_EVENT_CONNECT_FAILED;
constexpr int kSocketClass = 4;
constexpr int kSocketFamilyIpv4 = 2;
constexpr int kSocketTimeoutMs = 120000;
constexpr uint32_t kSocketFlags = 4;
constexpr size_t kSchemeLength = 7;
constexpr const char *kProxyAddress = "127.0.0.1";

// Guards the live object and every field of it.
std::mutex g_lock;
VodCloudTerminal *g_terminal = nullptr;

using Lock = std::unique_lock<std::mutex>;

// Runs `f` with the lock released, and takes it again.
template <typename F>
auto unlocked(Lock &lock, F f) {
  lock.unlock();
  auto result = f();
  lock.lock();
  return result;
}

int postFailure() { return VodSendMsgToPage(kConnectFailed, 0); }

uint32_t nowMs() {
  const uint32_t now = static_cast<uint32_t>(sdk_time_getMs());
  return now ? now : 1;  // 0 means "no request waits"
}

int proxyPort() {
  const int port = sdk_ini_getInt("vod-cloud-port");
  return port > 0 && port < 65536 ? port : VOD_CLOUD_DEFAULT_PORT;
}

using vodutil::startsWithNoCase;

int onSocket(void *owner, int messageClass, int event, int handle);

// Opens the stream socket to the proxy (called with the lock held).
int connectProxy(VodCloudTerminal *t) {
  uint32_t address = 0;
  vod_text_to_ip(kProxyAddress, &address);
  const int port = proxyPort();
  SdkSocketAddress peer{};
  SdkSocketAddress_setIPv4(&peer, address);
  SockParam param{};
  param.user = t;
  param.callback = onSocket;
  param.family = kSocketFamilyIpv4;
  param.timeoutMs = kSocketTimeoutMs;
  param.flags = kSocketFlags;
  // Opened with the lock held: a notice of the new socket (a failed connect) waits until the
  // handle is recorded, and the socket manager runs no notice under its own locks.
  const int handle = SysSocketManager_open(&peer, port, SOCKET_TYPE_STREAM, &param);
  if (handle > 0) {
    t->socket = handle;
    t->connected = 0;
    t->receiveLength = 0;
    return 0;
  }
  t->socket = 0;
  CLOUD_LOG("[vod_cloud_terminal_connect] failed open socket for IP:port=%08x:%d!\n", address, port);
  return -1;
}

int buildRequest(VodCloudTerminal *t) {
  const int n = std::snprintf(t->sendBuffer, VOD_CLOUD_BUFFER, "<request><vod><guid>%s</guid></vod></request>",
                              t->requestText);
  CLOUD_LOG("[vod_cloud_terminal_build_request] request message = %s\n", t->sendBuffer);
  return n;
}

// Whether the answer so far can be judged: its status is there, and for status "0" so is a
// whole address.
bool answerComplete(const char *text) {
  const char *status = std::strstr(text, "<status>");
  if (!status || !std::strstr(status, "</status>")) return false;
  if (status[8] != '0') return true;
  const char *url = std::strstr(text, "http://");
  return url && std::strstr(url, "]]");
}

bool playableUrl(const std::string &url) {
  if (url.size() > VOD_CLOUD_URL_MAX || url.size() <= 7) return false;
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

// Judges the answer in the receive buffer (called with the lock held; released around the
// open). 0 when the address was handed to the player, -1 after posting 5203.
int dealResponse(VodCloudTerminal *t, Lock &lock) {
  const char *text = t->receiveBuffer;
  const char *status = std::strstr(text, "<status>");
  const char *statusEnd = status ? std::strstr(status, "</status>") : nullptr;
  std::string url;
  if (!status || !statusEnd) {
    CLOUD_LOG("[vod_cloud_terminal_deal_response] can't find status from recv_buf\n");
  } else if (status[8] != '0') {
    const std::string value(status + 8, statusEnd);
    CLOUD_LOG("[vod_cloud_terminal_deal_response] response status error, status=%s\n", value.c_str());
  } else if (const char *begin = std::strstr(text, "http://"); !begin || !std::strstr(begin, "]]")) {
    CLOUD_LOG("[vod_cloud_terminal_deal_response] response without url\n");
  } else {
    url.assign(begin, std::strstr(begin, "]]"));
    if (!playableUrl(url)) {
      CLOUD_LOG("[vod_cloud_terminal_deal_response] response url refused\n");
      url.clear();
    }
  }
  if (url.empty()) {
    unlocked(lock, postFailure);
    return -1;
  }
  const uint32_t now = nowMs();
  CLOUD_LOG("[vod_cloud_terminal_deal_response] response url success, url=%s\n", url.c_str());
  CLOUD_LOG("[vod_cloud_terminal_deal_response] response at time: %u,total used: %u\n", now, now - t->requestTime);
  t->requestTime = 0;
  MPlayerInstance *player = t->player;
  if (!player) return 0;
  CLOUD_LOG("[vod_cloud_terminal_deal_response] call localav_player_open!!\n");
  unlocked(lock, [&] { return localav_player_open(player, url.c_str(), m_player_source_type(player)); });
  return 0;
}

// Ends the exchange of the current request.
void finishAnswer(VodCloudTerminal *t) {
  t->requestTime = 0;
  t->state = VOD_CLOUD_IDLE;
  t->receiveLength = 0;
  t->receiveBuffer[0] = '\0';
}

// Reads what waits on the socket into the answer, up to a full buffer. False after a failed
// read, or when the object went away meanwhile (`gone`).
bool drain(VodCloudTerminal *t, Lock &lock, int handle, bool &gone) {
  for (;;) {
    const int room = VOD_CLOUD_BUFFER - 1 - t->receiveLength;
    if (room <= 0) return true;
    char *at = t->receiveBuffer + t->receiveLength;
    const int n = unlocked(lock, [&] { return SysSocketManager_recv(handle, at, room); });
    gone = g_terminal != t;
    if (gone) return false;
    if (n < 0) {
      CLOUD_LOG("[vod_cloud_terminal_socket_notify] receive fail!\n");
      return false;
    }
    if (n == 0) return true;
    t->receiveLength += n;
    t->receiveBuffer[t->receiveLength] = '\0';
  }
}

// Judges the answer read so far when it is complete, full or `final` (the socket closed).
void judge(VodCloudTerminal *t, Lock &lock, bool readOk, bool final) {
  t->receiveBuffer[t->receiveLength] = '\0';
  CLOUD_LOG("[vod_cloud_terminal_socket_notify] SOCKET_EVENT_TYPE_READ recv_buf:%s\n", t->receiveBuffer);
  const bool full = t->receiveLength >= VOD_CLOUD_BUFFER - 1;
  if (readOk && !full && !final && !answerComplete(t->receiveBuffer)) return;  // more is to come
  if (!readOk) {
    // A failed read leaves an empty answer.
    t->receiveLength = 0;
    t->receiveBuffer[0] = '\0';
  }
  dealResponse(t, lock);
  if (g_terminal == t) finishAnswer(t);
}

int onSocket(void *owner, int messageClass, int event, int handle) {
  if (!owner) return -1;
  if (messageClass != kSocketClass) return 0;
  Lock lock(g_lock);
  auto *t = static_cast<VodCloudTerminal *>(owner);
  if (t != g_terminal || handle != t->socket) return 0;  // an object or socket no longer live
  switch (event) {
    case SOCKET_EVENT_TYPE_CONNECT:
      t->connected = 1;
      break;
    case SOCKET_EVENT_TYPE_WRITE:
      break;
    case SOCKET_EVENT_TYPE_CLOSE:
    case SOCKET_EVENT_TYPE_FAILED:
    case SOCKET_EVENT_TYPE_ERROR:
    case 10: {
      CLOUD_LOG("[vod_cloud_terminal_socket_notify] SOCKET_EVENT_TYPE_ERROR time:%d\n",
                static_cast<int>(sdk_time_getMs()));
      // An answer the proxy began before it closed is judged as it stands.
      if (t->requestTime && t->state == VOD_CLOUD_SENT) {
        bool gone = false;
        const bool readOk = drain(t, lock, handle, gone);
        if (gone) return 0;
        if (t->receiveLength > 0) {
          judge(t, lock, readOk, true);
          if (g_terminal != t) return 0;
        }
      }
      const int socket = t->socket;
      t->socket = 0;
      t->connected = 0;
      t->state = VOD_CLOUD_IDLE;
      t->receiveLength = 0;
      unlocked(lock, [&] { return SysSocketManager_close(socket); });
      break;
    }
    case SOCKET_EVENT_TYPE_READ: {
      bool gone = false;
      const bool readOk = drain(t, lock, handle, gone);
      if (gone) break;
      if (t->requestTime && t->state == VOD_CLOUD_SENT)
        judge(t, lock, readOk, false);
      else
        t->receiveLength = 0;  // nothing asked for it (a late answer): dropped
      break;
    }
    default:
      CLOUD_LOG("[vod_cloud_terminal_socket_notify] NO handle param!\n");
  }
  return 0;
}

void tick(VodCloudTerminal *t, Lock &lock) {
  // A request waits for its socket's connection: sent before it, it would be lost.
  const bool canSend = !t->socket || t->connected;
  if (t->networkReady && t->state == VOD_CLOUD_WAITING && canSend) {
    const int length = buildRequest(t) + 1;  // with its NUL
    t->sendLength = static_cast<uint32_t>(length);
    t->state = VOD_CLOUD_SENT;
    t->receiveLength = 0;
    t->receiveBuffer[0] = '\0';
    const int socket = t->socket;
    const char *buffer = t->sendBuffer;
    const int sent = socket ? unlocked(lock, [&] { return SysSocketManager_send(socket, buffer, length); }) : -1;
    if (sent != length) CLOUD_LOG("[vod_cloud_terminal_send] send fail!\n");
    CLOUD_LOG("[vod_cloud_terminal_proc] VOD_CLOUD_TERMINAL_REQUEST send data!\n");
    if (g_terminal != t) return;
  }
  if (t->requestTime && nowMs() - t->requestTime > VOD_CLOUD_TIMEOUT_MS) {
    MPlayerInstance *player = t->player;
    t->player = nullptr;
    t->requestTime = 0;
    unlocked(lock, [&] {
      if (player) m_player_release(player);
      return postFailure();
    });
    CLOUD_LOG("[vod_cloud_terminal_proc]:cloud terminal respone overtime\n");
  }
}

}  // namespace

extern "C" VodCloudTerminal *vod_cloud_terminal_new(void) {
  auto *t = static_cast<VodCloudTerminal *>(McMem_calloc(1, sizeof(VodCloudTerminal), __FILE__, __LINE__));
  if (!t) {
    CLOUD_LOG("[vod_cloud_terminal_new]:cloud terminal create fail\n");
    return nullptr;
  }
  t->sendLength = VOD_CLOUD_BUFFER;
  t->sendBuffer = static_cast<char *>(McMem_calloc(1, VOD_CLOUD_BUFFER, __FILE__, __LINE__));
  if (!t->sendBuffer) {
    CLOUD_LOG("[vod_auth_new]:calloc send buffer failed\n");
    McMem_free(t, __FILE__, __LINE__);
    return nullptr;
  }
  t->receiveBuffer = static_cast<char *>(McMem_calloc(1, VOD_CLOUD_BUFFER, __FILE__, __LINE__));
  if (!t->receiveBuffer) {
    CLOUD_LOG("[vod_cloud_terminal_new]:calloc send buffer failed\n");
    McMem_free(t->sendBuffer, __FILE__, __LINE__);
    McMem_free(t, __FILE__, __LINE__);
    return nullptr;
  }
  Lock lock(g_lock);
  g_terminal = t;
  return t;
}

extern "C" int vod_cloud_terminal_destroy(VodCloudTerminal *t) {
  if (!t) return -1;
  Lock lock(g_lock);
  if (g_terminal == t) g_terminal = nullptr;
  const int socket = t->socket;
  t->socket = 0;
  t->connected = 0;
  lock.unlock();
  // Once the close returns no notice of the socket runs any more.
  if (socket) SysSocketManager_close(socket);
  McMem_free(t->sendBuffer, __FILE__, __LINE__);
  McMem_free(t->receiveBuffer, __FILE__, __LINE__);
  McMem_free(t, __FILE__, __LINE__);
  return 0;
}

extern "C" int vod_cloud_terminal_request(MPlayerInstance *player, const char *url) {
  CLOUD_LOG("[VOD][vod_cloud_terminal_request] enter vod_cloud_terminal_request\n");
  Lock lock(g_lock);
  VodCloudTerminal *t = g_terminal;
  char scheme[8];
  m_player_cloud_scheme(scheme);
  const char *id = url && startsWithNoCase(url, scheme) ? url + kSchemeLength : nullptr;
  if (!t || !player || !id || std::strlen(id) > VOD_CLOUD_ID_MAX) {
    CLOUD_LOG("[vod_cloud_terminal_request] guid error\n");
    unlocked(lock, postFailure);
    return -1;
  }
  t->player = player;
  if (!t->socket && connectProxy(t) != 0) {
    CLOUD_LOG("[vod_cloud_terminal_request] rebuilt connect failed!\n");
    unlocked(lock, postFailure);
    return -1;
  }
  t->requestTime = nowMs();
  CLOUD_LOG("[VOD][vod_cloud_terminal] request start at time:%u\n", t->requestTime);
  std::snprintf(t->requestText, sizeof t->requestText, "{%s}", id);
  t->state = VOD_CLOUD_WAITING;
  return 0;
}

extern "C" int vod_cloud_terminal_proc(VodCloudTerminal *t, int event, uintptr_t p1) {
  if (!t) return -1;
  Lock lock(g_lock);
  if (t != g_terminal) return -1;
  if (event == 0) {
    tick(t, lock);
  } else if (event == kNetworkEvent) {
    CLOUD_LOG("[vod_cloud_terminal_proc] UVO_EVENT_TYPE_NETWORK, p1 = %d\n", static_cast<int>(p1));
    if (p1 == kNetworkReady && !t->networkReady) {
      CLOUD_LOG("[vod_cloud_terminal_proc] UVO_EVENT_TYPE_NETWORK, UVO_IP_NETWORK_READY\n");
      t->networkReady = 1;
      t->state = VOD_CLOUD_IDLE;
      if (!t->socket) connectProxy(t);
    }
  } else {
    CLOUD_LOG("[vod_cloud_terminal_proc]:vod_cloud_terminal_proc unkown msg:%d\n", event);
  }
  return -1;
}

extern "C" int vod_cloud_terminal_snapshot(VodCloudTerminal *t, VodCloudTerminal *out) {
  if (!t || !out) return -1;
  Lock lock(g_lock);
  *out = *t;
  return 0;
}

extern "C" void vod_cloud_terminal_fill_module_neighbours(VodModuleNeighbours *next) {
  if (!next) return;
  next->cloudTerminalNew = [](void *) -> void * { return vod_cloud_terminal_new(); };
  next->cloudTerminalDestroy = [](void *t) { vod_cloud_terminal_destroy(static_cast<VodCloudTerminal *>(t)); };
  next->cloudTerminalProc = [](void *t, int event, uintptr_t p1) {
    return vod_cloud_terminal_proc(static_cast<VodCloudTerminal *>(t), event, p1);
  };
}

extern "C" void vod_cloud_terminal_fill_sub_players(MPlayerSubPlayers *entries) {
  if (entries) entries->cloudRequest = vod_cloud_terminal_request;
}
