// The RTSP client's request object: the signalling socket (an item of the RTSP/RTP socket
// manager, TCP, or UDP for the project type that asks for it) and one connection of the
// message codec, whose five routines it provides.
//
// A UDP signalling item names the server's address and port as its peer, so datagrams from
// any other sender are dropped by the socket manager and cannot steer the session.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mc_mem.h"
#include "vod_shared_helpers.h"
#include "rtsock.h"
#include "rtsp_codec.h"
#include "rtsp_mgr.h"
#include "rtsp_mgr_internal.h"
#include "sdk_ini.h"
#include "sdk_print.h"
#include "vod_porting.h"

#define REQ_LOG(...) SDK_LOG("debug-libvod-level", 7, __VA_ARGS__)
#define REQ_FAILED_RETURN() sdk_printf("%s(%ld) : failed return!\n", __FILE__, (long)__LINE__)
#define REQ_ASSERT_FAILED() sdk_printf("%s(%d) : assert failed\n", __FILE__, __LINE__)

struct RtspRequest {
  RtspMgr *manager = nullptr;
  RtspSessionInfo *info = nullptr;
  int clientIndex = 0;
  int socket = -1;
  uint32_t cseq = 0;
  bool connected = false;
  bool udp = false;
  bool wasConnected = false; // this connection came up: its close is a release
  bool releaseTold = false;  // the page heard UVO_VOD_RELEASE_SUCCESS for this connection
  RtspCodec *codec = nullptr;
};

namespace {

constexpr int kReadBytes = 4084;
// The network module's link state without a network, the only one that holds requests back.
// The module reads 4 for a pulled cable, and the box's own runs, whose servers are on a local
// route, read it too: those requests still go out.
constexpr int kNoNetwork = 3;
std::atomic<bool> g_networkCheck{true};

using vodutil::now;

SdkSocketAddress toSdk(const UvoIpAddress &a) {
  SdkSocketAddress s{};
  if (a.family == 6) {
    s.version = 6;
    std::memcpy(s.address, a.address.v6, sizeof a.address.v6);
  } else {
    SdkSocketAddress_setIPv4(&s, a.address.v4);
  }
  return s;
}

// A request is held back while the network module reports no network.
bool linkDown() {
  int32_t state = 0;
  return vod_netdev_get_info(5, &state) >= 0 && state == kNoNetwork;
}

void toPage(RtspRequest *me, int event) { rtsp_mgr_send_to_page(me->manager, RTSP_PAGE_MESSAGE, event, 0); }

// A failed connection: the session is closed through the queue, and the page told unless it
// is closed already.
void onError(RtspRequest *me) {
  rtsp_mgr_send_event(me->manager, RTSP_EVENT_CLOSED, 0, 0);
  if (me->info->status != RTSP_STATUS_CLOSED) toPage(me, UVO_VOD_CONNECT_FAILED_CODE);
}

int bindUdp(RtspRequest *me, int item) {
  std::srand(static_cast<unsigned>(now()));
  const int first = std::rand() % RTSP_UDP_PORTS;
  SdkSocketAddress any{};
  any.version = me->info->server_addr.family == 6 ? 6 : 4;
  // Another socket may hold the drawn port: the next ones of the range are tried.
  for (int i = 0; i < RTSP_UDP_PORTS; ++i) {
    const int port = RTSP_UDP_FIRST_PORT + (first + i) % RTSP_UDP_PORTS;
    if (rtsock_bind(item, &any, port) == 0) {
      REQ_LOG("[VOD][RTSPCLIENT][REQUEST] udp signalling bound to port %d\n", port);
      return 0;
    }
  }
  return -1;
}

int connectRoutine(void *user, const UvoIpAddress *address, int port) {
  auto *me = static_cast<RtspRequest *>(user);
  if (!address || port == -1) {
    REQ_FAILED_RETURN();
    return -1;
  }
  me->cseq = 0;
  me->connected = false;
  me->wasConnected = false;
  me->releaseTold = false;
  rtsp_info_proc(me->info, RTSP_INFO_EVENT_CLEAR, 0, 0);
  me->udp = rtsp_vod_project_type() == RTSP_UDP_PROJECT_TYPE;
  if (me->udp) REQ_LOG("[VOD][RTSPCLIENT][REQUEST] signalling over udp\n");
  const int item = rtsock_open(me->udp ? 1 : 0, address->family);
  if (item < 0) {
    REQ_LOG("[VOD][RTSPCLIENT][REQUEST] create socket error!\n");
    return -1;
  }
  rtsock_set_owner(item, RTSP_MGR_MODULE, me->manager);
  rtsock_set_kind(item, RTSOCK_KIND_RTSP);
  const SdkSocketAddress server = toSdk(*address);
  int result = -1;
  if (port >= 0 && port <= 65535) {
    if (me->udp) {
      result = bindUdp(me, item);
      if (result == 0) result = rtsock_set_peer(item, &server, port);
    } else {
      result = rtsock_connect(item, &server, port);
    }
  }
  if (result < 0) {
    rtsock_close(item);
    toPage(me, UVO_VOD_CONNECT_FAILED_CODE);
    REQ_LOG("[VOD][RTSPCLIENT][REQUEST] socket connect failed!\n");
    return -1;
  }
  me->socket = item;
  REQ_LOG("[VOD][RTSPCLIENT][REQUEST] rtsp_request_connect success!\n");
  return item;
}

void closeRoutine(void *user) {
  auto *me = static_cast<RtspRequest *>(user);
  if (me->socket >= 0) rtsock_close(me->socket);
  me->socket = -1;
}

int recvRoutine(void *user, char *buffer, int room) {
  auto *me = static_cast<RtspRequest *>(user);
  if (!buffer || room <= 0) return 0;
  int n = rtsp_info_proc(me->info, RTSP_INFO_EVENT_TAKE_MESSAGE, reinterpret_cast<uintptr_t>(buffer),
                         static_cast<uintptr_t>(room));
  n = std::max(n, 0);
  buffer[std::min(n, room - 1)] = '\0';
  if (n > 2047) {
    REQ_LOG("[VOD][RTSPCLIENT][REQUEST] recv RTSP ==> %d bytes\n", n);
  } else if (n > 0) {
    REQ_LOG("[VOD][RTSPCLIENT][REQUEST] recv RTSP (tm: %d) ==>\n%s\r\n", static_cast<int>(now()), buffer);
    vod_log_to_channel(0, buffer);
  }
  return n;
}

int sendRoutine(void *user, const char *bytes, int length) {
  auto *me = static_cast<RtspRequest *>(user);
  if (!bytes || length <= 0) {
    REQ_FAILED_RETURN();
    return -1;
  }
  if (length < 2048) REQ_LOG("[VOD][RTSPCLIENT][REQUEST] send RTSP (tm: %d) ==>\n%.*s\n", static_cast<int>(now()), length, bytes);
  int sent;
  if (me->udp) {
    const SdkSocketAddress server = toSdk(me->info->server_addr);
    sent = rtsock_sendto(me->socket, bytes, length, 0, &server, me->info->port);
    REQ_LOG("[VOD][RTSPCLIENT][REQUEST] RTSOCK_Send me->sock_id = %d send_len = %d,addr = 0x%x  port = %d\n", me->socket,
            sent, me->info->server_addr.address.v4, me->info->port);
  } else {
    sent = rtsock_send(me->socket, bytes, length, 0);
    REQ_LOG("[VOD][RTSPCLIENT][REQUEST] RTSOCK_Send me->sock_id = %d send_len = %d\n", me->socket, sent);
  }
  if (sent > 0) {
    vod_log_to_channel(0, bytes);
  } else {
    rtsp_mgr_post_control(me->manager, VOD_CONTROL_NETWORK, 4);
    onError(me);
  }
  return sent;
}

struct EventMap {
  int codec;
  int manager;
};
constexpr EventMap kEvents[] = {
    {RTSP_EV_DESCRIBE_OK, RTSP_EVENT_DESCRIBE_OK},
    {RTSP_EV_SETUP_OK, RTSP_EVENT_SETUP_OK},
    {RTSP_EV_PLAY_OK, RTSP_EVENT_PLAY_OK},
    {RTSP_EV_PAUSE_OK, RTSP_EVENT_PAUSE_OK},
    {RTSP_EV_TEARDOWN_OK, RTSP_EVENT_CLOSED},
    {RTSP_EV_GET_PARAMETER_OK, RTSP_EVENT_GET_PARAMETER_OK},
    {RTSP_EV_ANNOUNCE, RTSP_EVENT_ANNOUNCE},
    {RTSP_EV_OPTIONS_OK, RTSP_EVENT_OPTIONS_OK},
    {RTSP_EV_STATUS, RTSP_EVENT_RESP_ERROR},
    {12, RTSP_EVENT_CLOSED},
    {RTSP_EV_PARSE_FAILED, RTSP_EVENT_CLOSED},
    {RTSP_EV_SET_PARAMETER_REQUEST, RTSP_EVENT_SERVER_SET_PARAMETER},
    {RTSP_EV_SET_PARAMETER_OK, RTSP_EVENT_SET_PARAMETER_OK},
    {RTSP_EV_STUN, RTSP_EVENT_STUN_RESP},
    {RTSP_EV_VALIDATE_OK, RTSP_EVENT_VALIDATE_OK},
    {18, RTSP_EVENT_GET_PARAMETER_OK},
    {RTSP_EV_REDIRECT, RTSP_EVENT_REDIRECT},
};

void eventRoutine(void *user, int event, intptr_t p1, intptr_t p2) {
  auto *me = static_cast<RtspRequest *>(user);
  int mapped = 0;
  for (const auto &m : kEvents)
    if (m.codec == event) mapped = m.manager;
  if (mapped == RTSP_EVENT_RESP_ERROR) {
    if (p1 == 201) {
      mapped = RTSP_EVENT_SETUP_OK;
    } else {
      me->info->last_code = static_cast<int32_t>(p1);
    }
  }
  if (mapped) rtsp_mgr_proc_event(me->manager, mapped, static_cast<uintptr_t>(p1), static_cast<uintptr_t>(p2));
  if (event == RTSP_EV_TEARDOWN_OK && !me->releaseTold) {
    me->releaseTold = true;
    toPage(me, UVO_VOD_RELEASE_SUCCESS_CODE);
  }
  if (event == RTSP_EV_STATUS)
    REQ_LOG("[VOD][RTSPCLIENT][REQUEST] error response;[state=%d, responseCode=%d]\r\n", 0, static_cast<int>(p1));
  if (event == 12 || event == RTSP_EV_PARSE_FAILED) toPage(me, UVO_VOD_PLAY_FAILED_CODE);
  if (me->codec) rtsp_clear_recv_headers(me->codec);
}

bool checked(const RtspRequest *me) {
  if (me) return true;
  REQ_FAILED_RETURN();
  return false;
}

}  // namespace

extern "C" RtspRequest *rtsp_request_new(RtspMgr *manager, RtspSessionInfo *info, int clientIndex) {
  if (!manager || !info) {
    REQ_FAILED_RETURN();
    return nullptr;
  }
  auto *me = new (std::nothrow) RtspRequest;
  if (!me) return nullptr;
  me->manager = manager;
  me->info = info;
  me->clientIndex = clientIndex;
  const char *check = sdk_ini_getString("use-rtsp-check-network");
  g_networkCheck.store(!(check && std::strstr(check, "no")));
  rtsp_request_init_codec(me);
  return me;
}

extern "C" int rtsp_request_init_codec(RtspRequest *me) {
  if (!checked(me)) return -1;
  if (me->codec) return 0;
  me->codec = static_cast<RtspCodec *>(MC_CALLOC(1, sizeof(RtspCodec)));
  if (!me->codec) return -1;
  me->codec->user_data = me;
  me->codec->connect = connectRoutine;
  me->codec->close = closeRoutine;
  me->codec->recv = recvRoutine;
  me->codec->send = sendRoutine;
  me->codec->event = eventRoutine;
  return 0;
}

extern "C" int rtsp_request_close(RtspRequest *me) {
  if (!checked(me)) return -1;
  REQ_LOG("[VOD][RTSPCLIENT][REQUEST] rtsp_request_close\n");
  if (me->codec) {
    rtsp_clear_recv_headers(me->codec);
    rtsp_close(me->codec);
    me->codec = nullptr;
  }
  if (me->socket >= 0) {
    rtsock_close(me->socket);
    me->socket = -1;
  }
  me->connected = false;
  if (me->info->status != RTSP_STATUS_OPEN) {
    // A connection that never came up releases nothing; one that did is told once.
    if (me->wasConnected && !me->releaseTold) toPage(me, UVO_VOD_RELEASE_SUCCESS_CODE);
    me->releaseTold = true;
    rtsp_info_set_property(me->info, RTSP_INFO_PROP_SESSION, 0);
    me->info->status = RTSP_STATUS_CLOSED;
  }
  return 0;
}

extern "C" int rtsp_request_delete(RtspRequest *me) {
  if (!checked(me)) return -1;
  // A deleted manager tells no page: the release belongs to a session that is gone.
  me->releaseTold = true;
  rtsp_request_close(me);
  delete me;
  return 0;
}

extern "C" int rtsp_request_send_request(RtspRequest *me, RtspSessionInfo *info, int event) {
  if (!checked(me) || !info) return -1;
  REQ_LOG("[VOD][RTSPCLIENT][REQUEST]rtsp_request_send_request event = %d,time = %d\n", event, static_cast<int>(now()));
  if (event == RTSP_EVENT_OPEN) {
    if (rtsp_request_init_codec(me) != 0) return -1;
    REQ_LOG("[VOD][RTSPCLIENT][REQUEST]rtsp_request_send_request RTSP_EVENT_OPEN\n");
    REQ_LOG("[VOD][RTSPCLIENT][REQUEST]ipv6 addr = 0x%x  port = %d\n", info->server_addr.address.v4, info->port);
    const int r = rtsp_connect(me->codec, info->url, &info->server_addr, info->port, nullptr);
    if (r != 0) {
      REQ_LOG("[VOD][RTSPCLIENT][REQUEST]rtsp_connect ret = %d\n", r);
      toPage(me, UVO_VOD_CONNECT_FAILED_CODE);
      rtsp_mgr_post_control(me->manager, VOD_CONTROL_NETWORK, 4);
      return -1;
    }
    return 0;
  }
  if (event == RTSP_EVENT_REOPEN) {
    me->cseq = 0;
    return 0;
  }
  if (!me->codec || !me->codec->conn || !me->connected) {
    REQ_FAILED_RETURN();
    return -1;
  }
  if (g_networkCheck.load() && linkDown()) {
    REQ_ASSERT_FAILED();
    return -1;
  }
  if (info->extra_header[0] && event != RTSP_EVENT_REPLY_OK) rtsp_add_header(me->codec, info->extra_header);
  const char *url = info->url;
  switch (event) {
    case RTSP_EVENT_DESCRIBE:
      REQ_LOG("[VOD][RTSPCLIENT][REQUEST] rtsp_request_send_request RTSP_EVENT_DESCRIBE url=\n%s\n", url);
      return rtsp_send_describe(me->codec, url);
    case RTSP_EVENT_SETUP: return rtsp_send_setup(me->codec, url);
    case RTSP_EVENT_SET_PARAMETER: return rtsp_send_set_parameter(me->codec, url);
    case RTSP_EVENT_REPLY_OK:
      return rtsp_send_reply_ok(me->codec, static_cast<uint32_t>(info->reply_cseq), info->session);
    case RTSP_EVENT_PLAY:
    case RTSP_EVENT_PLAY_SEEK:
    case RTSP_EVENT_RESUME: return rtsp_send_play(me->codec, url);
    case RTSP_EVENT_PAUSE: return rtsp_send_pause(me->codec, url);
    case RTSP_EVENT_GET_PARAMETER: return rtsp_send_get_parameter(me->codec, url);
    case RTSP_EVENT_CLOSE: return rtsp_send_teardown(me->codec, url);
    case RTSP_EVENT_OPTIONS: return rtsp_send_options(me->codec, "*");
    case RTSP_EVENT_VALIDATE: return rtsp_send_validate(me->codec, url);
    default: return -1;
  }
}

extern "C" int rtsp_request_stun_sendto(RtspRequest *me, const StunRecord *stun, int event) {
  if (!checked(me) || !stun) return -1;
  REQ_LOG("[VOD][RTSPCLIENT][REQUEST]rtsp_request_send_request event = %d,time = %d\n", event, static_cast<int>(now()));
  if (linkDown()) {
    REQ_ASSERT_FAILED();
    return -1;
  }
  if (event != RTSP_EVENT_STUN) return -1;
  REQ_LOG("[VOD][RTSPCLIENT][REQUEST]rtsp_request_stun_sendto stun_mgr->stun_type=%d\n", stun->stun_type);
  const char *ut = sdk_ini_getString("vod-use-ut-stun");
  const bool useUt = ut && strcasestr(ut, "yes");
  const char *text = stun->stun_type == 2 && useUt ? stun->text : nullptr;
  const int length = text ? static_cast<int>(std::strlen(text)) : 0;
  REQ_LOG("[VOD][RTSPCLIENT][REQUEST]rtsp_request_stun_sendto data_lene=%d\n", length);
  REQ_LOG("[VOD][RTSPCLIENT][REQUEST]rtsp_request_stun_sendto serport = %d,sockid=%d\n", stun->port, stun->socket);
  if (!text || length == 0 || stun->socket < 0 || (stun->port & 0xFFFF) == 0) {
    REQ_FAILED_RETURN();
    return -1;
  }
  const SdkSocketAddress server = toSdk(stun->server);
  return rtsock_sendto(stun->socket, text, length, 0, &server, stun->port & 0xFFFF);
}

extern "C" int rtsp_request_sock_notify(RtspRequest *me, int message, int socketEvent, int itemId) {
  if (!checked(me)) return -1;
  if (itemId != me->socket) {
    REQ_FAILED_RETURN();
    return -1;
  }
  REQ_LOG("[VOD][RTSPCLIENT][REQUEST] rtsp_request_sock_notify msg = %d,wparam=%d,lparam=%d\n", message, socketEvent, itemId);
  switch (socketEvent) {
    case SOCKET_EVENT_TYPE_CONNECT:
      REQ_LOG("[VOD][RTSPCLIENT][REQUEST] rtsp_request_sock_notify SOCKET_EVENT_TYPE_CONNECT\n");
      me->connected = me->wasConnected = true;
      rtsp_mgr_proc_event(me->manager, RTSP_EVENT_CONNECTED, 0, static_cast<uintptr_t>(itemId));
      break;
    case SOCKET_EVENT_TYPE_READ:
      if (me->codec) {
        char buffer[kReadBytes];
        const int n = rtsock_recv(itemId, buffer, sizeof buffer, 0);
        if (n < 0) {
          onError(me);
        } else if (n > 0) {
          rtsp_info_proc(me->info, RTSP_INFO_EVENT_APPEND, reinterpret_cast<uintptr_t>(buffer), static_cast<uintptr_t>(n));
        }
      }
      break;
    case SOCKET_EVENT_TYPE_FAILED:
    case SOCKET_EVENT_TYPE_ERROR: onError(me); break;
    case 2:
    case 4: break;
    default: REQ_ASSERT_FAILED(); break;
  }
  rtsp_mgr_proc(me->manager, RTSP_EVENT_TIMER, 0, 0);
  return 0;
}

extern "C" int rtsp_request_add_header(RtspRequest *me, const char *text, int length) {
  if (!checked(me) || !text || length <= 0 || !me->codec || !me->codec->conn) return -1;
  char line[1024];
  const size_t n = std::min<size_t>(static_cast<size_t>(length), std::min(std::strlen(text), sizeof line - 1));
  std::memcpy(line, text, n);
  line[n] = '\0';
  rtsp_add_header(me->codec, line);
  return 0;
}

extern "C" const char *rtsp_request_get_header(RtspRequest *me, const char *name, char separator) {
  if (!checked(me) || !me->codec) return nullptr;
  return rtsp_get_header(me->codec, name, separator);
}

extern "C" int rtsp_request_answer_overdue(RtspRequest *me, uint64_t timeout_ms) {
  return checked(me) && me->codec ? rtsp_answer_overdue(me->codec, timeout_ms) : 0;
}

extern "C" int rtsp_request_add_cseq(RtspRequest *me) {
  if (!checked(me)) return -1;
  ++me->cseq;
  char line[32];
  std::snprintf(line, sizeof line, "CSeq: %u\r\n", me->cseq);
  rtsp_request_add_header(me, line, static_cast<int>(std::strlen(line)));
  return static_cast<int>(me->cseq);
}

extern "C" int rtsp_request_add_session(RtspRequest *me) {
  if (!checked(me) || !me->info->session[0]) return -1;
  char line[RTSP_INFO_SESSION_SIZE + 16];
  std::snprintf(line, sizeof line, "Session: %s\r\n", me->info->session);
  return rtsp_request_add_header(me, line, static_cast<int>(std::strlen(line)));
}

extern "C" int rtsp_request_clear_headers(RtspRequest *me) {
  if (!checked(me)) return -1;
  if (me->codec) rtsp_clear_headers(me->codec);
  return 0;
}

extern "C" int rtsp_request_recv_pending(RtspRequest *me) {
  if (!checked(me)) return -1;
  if (me->codec && me->codec->conn) rtsp_data_recv_ind(me->codec);
  return 0;
}

extern "C" int rtsp_request_get_sock(RtspRequest *me) { return checked(me) ? me->socket : -1; }

extern "C" const char *rtsp_request_get_recv_area(RtspRequest *me) {
  return checked(me) && me->codec ? rtsp_get_recv_buffer(me->codec) : nullptr;
}
