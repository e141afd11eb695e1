// The RTSP client manager: the per-player controller of one VOD session with its event queue,
// heartbeats, the roads of the five URL schemes, the dispatch to the registered client and the
// module-31 messages of the socket manager and the transport-stream player.
//
// Locking: one recursive mutex per manager, held by every entry (the player's send_event, the
// tick, the module-31 handler) while it works on the queue, the flags, the session information
// and the request object; the client's procedures run under it and may call back in. Page and
// control events are collected while it is held and posted once the outermost entry released
// it, so a page's lock is never taken under the manager's.
//
// Module-31 messages name their manager by address: only managers that exist are served, so
// messages left for a deleted manager are dropped.
#include "rtsp_mgr.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "m_player.h"
#include "m_player_entries.h"
#include "vod_module.h"
#include "rtsock.h"
#include "rtsp_mgr_internal.h"
#include "sdk_ini.h"
#include "sdk_print.h"
#include "vod_bridge.h"
#include "vod_common.h"
#include "vod_porting.h"
#include "vod_shared_helpers.h"

#define MGR_LOG(...) SDK_LOG("debug-libvod-level", 7, __VA_ARGS__)
#define MGR_FAILED_RETURN() sdk_printf("%s(%ld) : failed return!\n", __FILE__, (long)__LINE__)
#define MGR_ASSERT_FAILED() sdk_printf("%s(%d) : assert failed\n", __FILE__, __LINE__)

namespace {

enum : uint32_t {
  kFlagOpened = 1u << 0,
  kFlagClosePending = 1u << 1,
  kFlagSetupDone = 1u << 2,
  kFlagRtspSession = 1u << 3,
};

struct Post {
  bool control;  // the control queue (TavrixEventQueue_post) rather than the owner
  int message, event, detail;
};

}  // namespace

struct RtspMgr {
  RtspClientDesc client{};
  bool hasClient = false;
  RtspRequest *request = nullptr;
  RtspSessionInfo info{};
  int currentClient = -1;
  int64_t lastHeartTime = 0;
  uint32_t heartTimeNum = 0;
  int32_t played = 0;
  int64_t playedTime = 0;
  uint32_t flags = 0;
  char url[RTSP_INFO_URL_SIZE] = {};
  int32_t openParam = 0;
  RtspMgrEvent queue[RTSP_MGR_QUEUE_SIZE] = {};
  int readIndex = 0;
  int writeIndex = 0;
  void *owner = nullptr;
  std::recursive_mutex lock;
  int depth = 0;
  std::vector<Post> outbox;
};

namespace {

std::mutex g_liveLock;
std::set<const RtspMgr *> g_live;

using vodutil::now;

// Holds the manager's lock; the outermost holder posts the collected page events afterwards.
class Held {
 public:
  explicit Held(RtspMgr *me) : me_(me) {
    me_->lock.lock();
    ++me_->depth;
  }
  ~Held() {
    std::vector<Post> posts;
    if (--me_->depth == 0) posts.swap(me_->outbox);
    void *owner = me_->owner;
    me_->lock.unlock();
    for (const Post &p : posts) {
      if (!p.control && owner) {
        m_player_send_to_page(static_cast<MPlayerInstance *>(owner), p.message, p.event, p.detail);
      } else {
        TavrixEventQueue_post(p.message, static_cast<uintptr_t>(p.event), static_cast<uintptr_t>(p.detail));
      }
    }
  }
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;

 private:
  RtspMgr *me_;
};

bool checked(const RtspMgr *me) {
  if (me) return true;
  MGR_FAILED_RETURN();
  return false;
}

void toPage(RtspMgr *me, int event) { rtsp_mgr_send_to_page(me, RTSP_PAGE_MESSAGE, event, 0); }

// How long a request may wait for its answer while a session opens ("vod-rtsp-answer-timeout",
// ms; 10 s without it).
uint64_t answerTimeoutMs() {
  const int configured = sdk_ini_getInt("vod-rtsp-answer-timeout");
  return configured > 0 ? static_cast<uint64_t>(configured) : 10000;
}

int infoToPage(void *owner, int message, int event, int detail) {
  return rtsp_mgr_send_to_page(static_cast<RtspMgr *>(owner), message, event, detail);
}
int infoToManager(void *owner, int event, uintptr_t p1, uintptr_t p2) {
  return rtsp_mgr_send_event(static_cast<RtspMgr *>(owner), event, p1, p2);
}
const RtspInfoOwnerEntries kInfoOwner = {infoToPage, infoToManager};

using vodutil::startsWithNoCase;

RtspClientProc procFor(const RtspClientDesc &c, int event) {
  switch (event) {
    case RTSP_EVENT_DESCRIBE: return c.describe;
    case RTSP_EVENT_SETUP: return c.setup;
    case RTSP_EVENT_PLAY:
    case RTSP_EVENT_PLAY_SEEK:
    case RTSP_EVENT_PLAY_FORWARD:
    case RTSP_EVENT_PLAY_BACKWARD:
    case RTSP_EVENT_RESUME: return c.play;
    case RTSP_EVENT_PAUSE: return c.pause;
    case RTSP_EVENT_CLOSE: return c.close;
    case RTSP_EVENT_GET_PARAMETER: return c.get_parameter;
    case RTSP_EVENT_SET_PARAMETER: return c.set_parameter;
    case RTSP_EVENT_OPTIONS: return c.options;
    case RTSP_EVENT_STUN: return c.stun;
    case RTSP_EVENT_VALIDATE: return c.validate;
    default: return c.general;
  }
}

bool isPlayKindOrPause(int event) { return event >= RTSP_EVENT_PLAY && event <= RTSP_EVENT_RESUME; }

bool generalEvent(int event) {
  return (event >= RTSP_EVENT_RESP_ERROR && event <= 37) || (event >= RTSP_EVENT_UPDATE_TIME && event <= 46);
}

int send(RtspMgr *me, int event) {
  return me->request ? rtsp_request_send_request(me->request, &me->info, event) : -1;
}

// Runs the current client's procedure for `event`; false (with the assertion line) without one.
bool runClient(RtspMgr *me, int event, uintptr_t p1, uintptr_t p2, int *result) {
  RtspClientProc proc = me->hasClient && me->currentClient == 0 ? procFor(me->client, event) : nullptr;
  if (!proc) {
    MGR_ASSERT_FAILED();
    return false;
  }
  *result = proc(me->client.context, event, p1, p2);
  return true;
}

int closedEvent(RtspMgr *me) {
  MGR_LOG("[VOD][RTSP CLIENT] set status to close\n");
  me->info.play_time = RtspPlayTime{};
  me->info.play_time.info = &me->info;
  me->info.speed = 0;
  me->info.status = RTSP_STATUS_CLOSED;
  me->lastHeartTime = 0;
  me->info.dvb_failure_time = 0;
  me->info.notice_a.count = me->info.notice_a.read = 0;
  me->info.notice_b.count = me->info.notice_b.read = 0;
  me->currentClient = -1;
  me->flags &= ~kFlagOpened;
  me->flags |= kFlagClosePending;
  me->played = 0;
  return 0;
}

int responseEvent(RtspMgr *me, int event, uintptr_t p1, uintptr_t p2) {
  if (event == RTSP_EVENT_PLAY_OK) me->info.flags &= ~1u;
  me->heartTimeNum = 0;
  int result = 0;
  const bool hasGeneral = me->hasClient && me->currentClient == 0 && me->client.general;
  if (!hasGeneral) {
    MGR_ASSERT_FAILED();
  } else {
    if (event == RTSP_EVENT_ANNOUNCE) rtsp_mgr_event_clear(me);
    result = me->client.general(me->client.context, event, p1, p2);
  }
  if (event == RTSP_EVENT_CLOSED) closedEvent(me);
  if (event == RTSP_EVENT_PLAY_OK && !me->played) {
    me->played = 1;
    me->playedTime = now();
  }
  return result;
}

// Host, port and family of the stored URL, and the resolved address; false after the control
// event 5251 (detail 4) for a host that does not resolve.
bool resolveUrl(RtspMgr *me, int *port, UvoIpAddress *address) {
  char host[VOD_HOST_MAX] = {};
  int family = 4;
  if (vod_parse_url_host(me->info.url, host, port, &family) != 0) {
    rtsp_mgr_post_control(me, VOD_CONTROL_NETWORK, 4);
    return false;
  }
  UvoIpAddress a{};
  const int r = family == 6 ? ipv6_str_to_int(host, &a) : uvo_lookup_ip(host, &a);
  if (r != 0) {
    rtsp_mgr_post_control(me, VOD_CONTROL_NETWORK, 4);
    return false;
  }
  a.family = family == 6 ? 6 : 4;
  *address = a;
  return true;
}

// A stream of an "igmp://" or "udp://" URL. A host that is no IPv4 group (224-239) is told to
// the control queue and the stream still starts: a group joins it, any other address takes
// the datagrams sent to the URL's port without a join (the player's join of a unicast address
// would fail and the stream would never start).
void openMulticast(RtspMgr *me) {
  char host[VOD_HOST_MAX] = {};
  int port = 0, family = 4;
  if (vod_parse_url_host(me->info.url, host, &port, &family) == 0 && family != 6) {
    unsigned parts[4] = {};
    char dots[3] = {};
    const int n = std::sscanf(host, "%u%c%u%c%u%c%u", &parts[0], &dots[0], &parts[1], &dots[1], &parts[2], &dots[2],
                              &parts[3]);
    if (n != 7 || dots[0] != '.' || dots[1] != '.' || dots[2] != '.' || parts[0] < 224 || parts[0] > 239)
      rtsp_mgr_post_control(me, VOD_CONTROL_MULTICAST, 1);
  }
  UvoIpAddress address{};
  if (!resolveUrl(me, &port, &address)) return;
  me->info.server_addr = address;
  me->info.port = port;
  const bool group = address.family == 6 ? (address.address.v6[0] >> 8) == 0xFF
                                         : (address.address.v4 >> 24) >= 224 && (address.address.v4 >> 24) <= 239;
  TsPlayerOpenParam open{};
  open.app_handle = reinterpret_cast<uintptr_t>(me);
  open.connect_mode = group ? TS_CONNECT_MULTICAST : TS_CONNECT_UDP;
  open.owner_module = TS_OWNER_MODULE_RTSP;
  open.group = address;
  if (!group) open.server = address;  // the bind's family
  open.local_port = port;
  rtsp_info_set_property(&me->info, RTSP_INFO_PROP_PLAY_INFO, reinterpret_cast<uintptr_t>(&open));
}

void refreshPresentTime(RtspMgr *me, int event) {
  RtspPlayTime &t = me->info.play_time;
  if (t.present_time.time.kind != RTSP_TIME_NPT) return;
  char before[RTSP_TIME_TEXT_SIZE] = {}, after[RTSP_TIME_TEXT_SIZE] = {};
  time_fmt_to_string(&t.present_time.time, before);
  t.present_time.time.value = event == UVO_VOD_PROGRAM_BEGIN_CODE ? 0 : rtsp_info_get_duration(&t);
  if (t.flags & RTSP_PLAY_TIME_DECODER_BASE) {
    t.base_dts = util_get_current_dts(&me->info);
  } else {
    t.pause_time = 0;
    t.base_time = now();
  }
  time_fmt_to_string(&t.present_time.time, after);
  MGR_LOG("[VOD][RTSPCLIENT][MAIN] present time refresh %s --> %s.\n", before, after);
}

void socketMessage(RtspMgr *me, const RtsockEventPayload *payload) {
  if (!me->request || rtsp_request_get_sock(me->request) != payload->id) {
    MGR_FAILED_RETURN();
    return;
  }
  const bool live = me->currentClient >= 0 && me->info.status != RTSP_STATUS_CLOSED;
  switch (payload->event) {
    case SOCKET_EVENT_TYPE_CONNECT:
      rtsp_request_sock_notify(me->request, 4, SOCKET_EVENT_TYPE_CONNECT, payload->id);
      break;
    case 2:
    case SOCKET_EVENT_TYPE_ERROR:
      MGR_LOG("[VOD][RTSPCLIENT][MAIN] rtsp_msgr_rtsp_proc SOCKET_EVENT_TYPE_ERROR SOCKET_EVENT_TYPE_CLOSE,status = %d\n",
              me->info.status);
      if (live) {
        toPage(me, UVO_VOD_CONNECT_FAILED_CODE);
        rtsp_mgr_send_event(me, RTSP_EVENT_CLOSE, 0, 0);
        rtsp_mgr_post_control(me, VOD_CONTROL_NETWORK, 5);
      }
      break;
    case SOCKET_EVENT_TYPE_READ:
      MGR_LOG("[VOD][RTSPCLIENT][MAIN] rtsp_msgr_rtsp_proc SOCKET_EVENT_TYPE_READ,status = %d\n", me->info.status);
      if (payload->data && payload->length > 0 && me->info.status != RTSP_STATUS_CLOSED)
        rtsp_info_proc(&me->info, RTSP_INFO_EVENT_APPEND, reinterpret_cast<uintptr_t>(payload->data),
                       static_cast<uintptr_t>(payload->length));
      break;
    case SOCKET_EVENT_TYPE_FAILED:
      MGR_LOG("[VOD][RTSPCLIENT][MAIN] rtsp_msgr_rtsp_proc SOCKET_EVENT_TYPE_FAILED SOCKET_EVENT_TYPE_CLOSE,status = %d\n",
              me->info.status);
      if (live) {
        const int vodType = me->info.vod_type;
        toPage(me, UVO_VOD_CONNECT_FAILED_CODE);
        rtsp_mgr_send_event(me, RTSP_EVENT_CLOSE, 0, 0);
        if (vodType == RTSP_VOD_TYPE_CLOCK) {
          rtsp_mgr_post_control(me, VOD_CONTROL_MULTICAST, 2);
        } else {
          rtsp_mgr_post_control(me, VOD_CONTROL_NETWORK, 4);
        }
      }
      break;
    default: MGR_ASSERT_FAILED(); break;
  }
}

void playerMessage(RtspMgr *me, int type, const char *payload) {
  if (type < 12 || type > 262) return;
  const auto prim = [&](uintptr_t p2) { rtsp_mgr_proc_event(me, RTSP_EVENT_PLAYER_PRIM, static_cast<uintptr_t>(type), p2); };
  switch (type) {
    case 12: {
      if (me->info.protocol == VOD_PROTOCOL_MULTICAST) {
        toPage(me, UVO_VOD_PREPAREPLAY_SUCCESS_CODE);
        toPage(me, UVO_VOD_PLAY_SUCCESS_CODE);
      }
      const char *stun = sdk_ini_getString("vod-use-ut-stun");
      prim(stun && std::strstr(stun, "yes") ? reinterpret_cast<uintptr_t>(payload) : 0);
      break;
    }
    case 13: toPage(me, UVO_VOD_CONNECT_FAILED_CODE); break;
    case 14: prim(0); break;
    case 17: toPage(me, UVO_VOD_PLAY_FAILED_CODE); break;
    case 22: rtsp_mgr_post_control(me, UVO_VOD_PLAY_FAILED_CODE, 0); break;
    case 25: rtsp_info_set_property(&me->info, RTSP_INFO_PROP_AUDIO_TRACK, reinterpret_cast<uintptr_t>(payload)); break;
    case 26: rtsp_info_set_property(&me->info, RTSP_INFO_PROP_SUBT_TRACK, reinterpret_cast<uintptr_t>(payload)); break;
    case 28: prim(reinterpret_cast<uintptr_t>(payload)); break;
    case 257:
    case 258:
      if (me->info.protocol == VOD_PROTOCOL_HTTP) {
        me->info.status = type == 257 ? RTSP_STATUS_PLAY : RTSP_STATUS_PAUSE;
      } else {
        prim(0);
      }
      break;
    case 261:
    case 262: prim(reinterpret_cast<uintptr_t>(payload)); break;
    default: break;
  }
}

}  // namespace

void rtsp_mgr_post_control(RtspMgr *me, int code, int detail) {
  if (!me) {
    VodSendMsgToPage(code, detail);
    return;
  }
  Held hold(me);
  me->outbox.push_back({true, RTSP_PAGE_MESSAGE, code, detail});
}

uint32_t rtsp_vod_project_type() {
  auto *object = static_cast<VodObject *>(brellian_vod_get_object(VOD_OBJECT_KIND_OBJECT));
  uint32_t type = 0;
  if (object && object->module.getProperty && object->module.instance)
    object->module.getProperty(object->module.instance, 1534, &type);
  return type;
}

extern "C" RtspMgr *rtsp_mgr_new(void *owner) {
  auto *me = new (std::nothrow) RtspMgr;
  if (!me) return nullptr;
  me->owner = owner;
  me->info.owner = me;
  me->info.play_time.info = &me->info;
  rtsp_info_set_owner_entries(&kInfoOwner);
  Voip_OSI_Ipc_Register(RTSP_MGR_MODULE, rtsp_msgr_proc);
  std::lock_guard<std::mutex> live(g_liveLock);
  g_live.insert(me);
  return me;
}

extern "C" int rtsp_mgr_delete(RtspMgr *me) {
  if (!checked(me)) return -1;
  {
    std::lock_guard<std::mutex> live(g_liveLock);
    g_live.erase(me);
  }
  {
    Held hold(me);
    if (me->request) rtsp_request_delete(me->request);
    me->request = nullptr;
    me->outbox.clear();
  }
  delete me;
  return 0;
}

extern "C" int rtsp_mgr_add_client(RtspMgr *me, const RtspClientDesc *client) {
  if (!checked(me) || !client) return -1;
  Held hold(me);
  if (me->hasClient) return -1;
  me->client = *client;
  me->hasClient = true;
  me->info.owner = me;
  me->request = rtsp_request_new(me, &me->info, 0);
  return 0;
}

extern "C" int rtsp_mgr_remove_client(RtspMgr *me, int index) {
  if (!checked(me) || index != 0) return -1;
  Held hold(me);
  if (me->request) rtsp_request_delete(me->request);
  me->request = nullptr;
  me->client = RtspClientDesc{};
  me->hasClient = false;
  return 0;
}

extern "C" RtspRequest *rtsp_mgr_get_request(RtspMgr *me, int index) {
  if (!checked(me) || index != 0) return nullptr;
  return me->request;
}

extern "C" RtspSessionInfo *rtsp_mgr_get_info(RtspMgr *me) { return checked(me) ? &me->info : nullptr; }

extern "C" int rtsp_mgr_set_heart_event(RtspMgr *me, int event, uint32_t flags) {
  if (!checked(me) || event == 0) return -1;
  Held hold(me);
  if (me->currentClient != 0 || !me->hasClient) return -1;
  MGR_LOG("[VOD][RTSPCLIENT][MAIN] rtsp_client, change heartevent! %d to %d.\n", me->client.heart_event, event);
  me->client.heart_event = event;
  me->client.flags = (me->client.flags & ~1u) | (flags & 1u);
  me->lastHeartTime = now();
  return 0;
}

extern "C" int rtsp_mgr_is_played(RtspMgr *me) { return checked(me) ? me->played : -1; }

extern "C" int rtsp_mgr_event_push(RtspMgr *me, const RtspMgrEvent *event) {
  if (!checked(me) || !event) return -1;
  Held hold(me);
  const int next = (me->writeIndex + 1) % RTSP_MGR_QUEUE_SIZE;
  if (next == me->readIndex) {
    // Full: the waiting events stay and the new one is refused.
    MGR_LOG("[VOD][RTSPCLIENT][MAIN] event queue full, event %d refused\n", event->event);
    return -1;
  }
  me->queue[me->writeIndex] = *event;
  me->queue[me->writeIndex].in_use = 1;
  me->writeIndex = next;
  return 0;
}

extern "C" int rtsp_mgr_event_pop(RtspMgr *me, RtspMgrEvent *out) {
  if (!checked(me) || !out) return 0;
  Held hold(me);
  if (me->readIndex == me->writeIndex) return 0;
  *out = me->queue[me->readIndex];
  me->readIndex = (me->readIndex + 1) % RTSP_MGR_QUEUE_SIZE;
  return 1;
}

extern "C" int rtsp_mgr_event_clear(RtspMgr *me) {
  if (!checked(me)) return -1;
  Held hold(me);
  MGR_LOG("rtsp_mgr_event_clear\n");
  std::memset(me->queue, 0, sizeof me->queue);
  me->readIndex = me->writeIndex = 0;
  return 0;
}

extern "C" int rtsp_mgr_event_count(RtspMgr *me) {
  if (!checked(me)) return -1;
  Held hold(me);
  return (me->writeIndex - me->readIndex + RTSP_MGR_QUEUE_SIZE) % RTSP_MGR_QUEUE_SIZE;
}

static int queue(RtspMgr *me, int event, uintptr_t p1, uintptr_t p2) {
  RtspMgrEvent e{};
  e.event = event;
  e.p1 = p1;
  e.p2 = p2;
  return rtsp_mgr_event_push(me, &e);
}

extern "C" int rtsp_mgr_send_event(RtspMgr *me, int event, uintptr_t p1, uintptr_t p2) {
  if (!checked(me)) return -1;
  Held hold(me);
  MGR_LOG("[VOD][RTSPCLIENT][MAIN] me=0x%x,event = %d,p1=%d,p2=%d (tm:%d)\n",
          static_cast<unsigned>(reinterpret_cast<uintptr_t>(me)), event, static_cast<int>(p1), static_cast<int>(p2),
          static_cast<int>(now()));
  if (event == RTSP_EVENT_OPEN) {
    if (!p2) return -1;
    MGR_LOG("[VOD][RTSPCLIENT][MAIN] RTSP_EVENT_OPEN current flag_opened = %d\n", (me->flags & kFlagOpened) ? 1 : 0);
    if (me->flags & kFlagOpened) {
      rtsp_mgr_send_event(me, RTSP_EVENT_CLOSE, 1, 1);
      MGR_LOG("[VOD][RTSPCLIENT][MAIN] RTSP_EVENT_CLOSE out\n");
    }
    const char *url = reinterpret_cast<const char *>(p2);
    const size_t n = strnlen(url, sizeof me->url - 1);
    std::memcpy(me->url, url, n);
    me->url[n] = '\0';
    me->openParam = static_cast<int32_t>(p1);
    return queue(me, RTSP_EVENT_OPEN, p1, reinterpret_cast<uintptr_t>(me->url));
  }
  if (event == RTSP_EVENT_CLOSE) {
    if (me->flags & kFlagOpened) {
      if (me->info.protocol == VOD_PROTOCOL_MULTICAST || me->info.protocol == VOD_PROTOCOL_CABLE_URL ||
          (me->info.protocol == VOD_PROTOCOL_DVB && !(me->flags & kFlagRtspSession))) {
        rtsp_info_proc(&me->info, RTSP_INFO_EVENT_STOP, p2, 0);
        me->flags |= kFlagClosePending;
      } else {
        rtsp_mgr_proc_event(me, RTSP_EVENT_CLOSE, p1, reinterpret_cast<uintptr_t>(me));
      }
    }
    me->flags &= ~(kFlagOpened | kFlagSetupDone);
    me->url[0] = '\0';
    rtsp_mgr_event_clear(me);
    return 0;
  }
  return queue(me, event, p1, p2);
}

extern "C" int rtsp_mgr_proc(RtspMgr *me, int event, uintptr_t p1, uintptr_t) {
  if (!checked(me)) return -1;
  Held hold(me);
  switch (event) {
    case RTSP_EVENT_TIMER: {
      RtspMgrEvent e{};
      if (rtsp_mgr_event_pop(me, &e)) {
        if ((me->flags & kFlagRtspSession) && !(me->flags & kFlagSetupDone) && isPlayKindOrPause(e.event)) {
          rtsp_mgr_event_push(me, &e);
        } else {
          rtsp_mgr_proc_event(me, e.event, e.p1, e.p2);
        }
      }
      const uint32_t interval = me->info.heartbeat_interval;
      if (me->currentClient == 0 && me->hasClient && me->info.status != RTSP_STATUS_CLOSED &&
          me->info.status != RTSP_STATUS_NO_HEARTBEAT && interval > 0 && now() - me->lastHeartTime > interval &&
          me->client.heart_event != 0) {
        if (me->heartTimeNum > RTSP_MGR_HEARTBEAT_LIMIT && !(me->client.flags & 1u)) {
          MGR_LOG("[VOD][RTSPCLIENT][MAIN] rtsp_mgr_proc RTSP_EVENT_TIMER me->heart_time_num > 10\n");
          toPage(me, UVO_VOD_CONNECT_FAILED_CODE);
          rtsp_mgr_post_control(me, VOD_CONTROL_NETWORK, 2);
        }
        rtsp_mgr_proc_event(me, me->client.heart_event, 0, 0);
        me->lastHeartTime = now();
        int32_t link = 0;
        if (!(vod_netdev_get_info(5, &link) >= 0 && link == 3)) ++me->heartTimeNum;
      }
      // While the session opens, a server that leaves a request unanswered (never answers, or
      // answers with CSeqs that name no request) fails the open once; a playing session's
      // heartbeats keep their own bound above.
      if (me->request && me->currentClient >= 0 && (me->flags & kFlagRtspSession) && !(me->flags & kFlagSetupDone) &&
          me->info.status == RTSP_STATUS_OPEN && rtsp_request_answer_overdue(me->request, answerTimeoutMs())) {
        MGR_LOG("[VOD][RTSPCLIENT][MAIN] rtsp_mgr_proc a request went unanswered, the open fails\n");
        toPage(me, UVO_VOD_CONNECT_FAILED_CODE);
        rtsp_mgr_send_event(me, RTSP_EVENT_CLOSE, 0, 0);
        rtsp_mgr_post_control(me, VOD_CONTROL_NETWORK, 5);
        return 0;
      }
      rtsp_info_proc(&me->info, RTSP_INFO_EVENT_DVB_RETRY, 0, 0);
      if (me->request && me->info.recv_buffer[0] && me->info.recv_count > 0) rtsp_request_recv_pending(me->request);
      if (me->flags & kFlagClosePending) {
        if (me->request) rtsp_request_close(me->request);
        me->flags &= ~kFlagClosePending;
      }
      return 0;
    }
    case RTSP_EVENT_DVB_CHANNEL_OPEN:
      rtsp_info_set_property(&me->info, RTSP_INFO_PROP_DVB_CHANNEL_OPEN, p1);
      return 0;
    case RTSP_EVENT_UDPATE_DTS: {
      const uint32_t dts = static_cast<uint32_t>(p1);
      if (me->info.last_dts == 0 && dts != 0) MGR_LOG("[VOD][RTSPCLIENT][MAIN][RTSP_EVENT_UDPATE_DTS] dts = %d\n", dts);
      me->info.last_dts = dts;
      RtspPlayTime &t = me->info.play_time;
      if ((t.flags & RTSP_PLAY_TIME_DECODER_BASE) && t.base_dts == 0) {
        if (t.decoder_wait_time <= 0) return 0;
        t.base_dts = dts;
        MGR_LOG("[VOD][RTSPCLIENT][MAIN]:present_time->last_dts_time = %d\n", dts);
        t.decoder_wait_time = dts != 0 ? 0 : now();
      }
      return 0;
    }
    case RTSP_EVENT_CYCLE_DTS: {
      MGR_LOG("[VOD][RTSPCLIENT][MAIN][RTSP_EVENT_CYCLE_DTS] cycle dts = %d\n", static_cast<int>(p1));
      RtspPlayTime copy = me->info.play_time;
      const int32_t elapsed = rtsp_info_elapsed_on_copy(&copy);
      const int speed = me->info.speed;
      const int64_t position = speed > 0 ? elapsed + static_cast<int64_t>(p1)
                                         : speed < 0 ? elapsed - static_cast<int64_t>(p1) : elapsed;
      if (position != 0 && (copy.present_time.time.kind == RTSP_TIME_NPT || copy.present_time.time.kind == RTSP_TIME_DATE)) {
        if (copy.present_time.time.kind == RTSP_TIME_NPT) {
          copy.present_time.time.value = static_cast<int32_t>(position);
          MGR_LOG("[VOD] set current time:%d\n", static_cast<int>(position));
        } else {
          rtsp_util_seconds_to_time(static_cast<uint32_t>(rtsp_util_time_to_seconds(&copy.start_time.time) + position),
                                    &copy.present_time.time);
        }
        copy.base_time = copy.decoder_wait_time = now();
        copy.base_dts = 0;
        copy.pause_time = 0;
        me->info.play_time = copy;
        rtsp_mgr_proc(me, RTSP_EVENT_UDPATE_DTS, 0, 0);
      }
      return 0;
    }
    default: return 0;
  }
}

extern "C" int rtsp_mgr_proc_event(RtspMgr *me, int event, uintptr_t p1, uintptr_t p2) {
  if (!checked(me)) return -1;
  Held hold(me);
  MGR_LOG("[VOD][RTSPCLIENT][MAIN]rtsp_mgr_proc_event me->current_client_index = %d, event = %d, p1 = %d, p2 = %d (tm:%d)\n",
          me->currentClient, event, static_cast<int>(p1), static_cast<int>(p2), static_cast<int>(now()));
  if (me->info.status == RTSP_STATUS_CLOSED && event != RTSP_EVENT_OPEN && event != RTSP_EVENT_CLOSED) {
    MGR_LOG("[VOD][RTSPCLIENT][MAIN] rtsp_mgr_proc_event status = %d\n", me->info.status);
    return 0;
  }
  if (me->request) rtsp_request_clear_headers(me->request);
  int r = 0;
  switch (event) {
    case RTSP_EVENT_OPEN:
    case RTSP_EVENT_REOPEN:
      return rtsp_mgr_open(me, static_cast<int>(p1), reinterpret_cast<const char *>(p2), event == RTSP_EVENT_REOPEN);
    case RTSP_EVENT_DESCRIBE:
    case RTSP_EVENT_SETUP:
      if (!runClient(me, event, p1, p2, &r)) return 0;
      return send(me, event);
    case RTSP_EVENT_SET_PARAMETER:
      if (runClient(me, event, p1, p2, &r) && r == 0) send(me, event);
      return r;
    case RTSP_EVENT_REPLY_OK:
      me->info.reply_cseq = static_cast<int32_t>(p1);
      return send(me, event);
    case RTSP_EVENT_PLAY:
    case RTSP_EVENT_PLAY_SEEK:
    case RTSP_EVENT_PLAY_FORWARD:
    case RTSP_EVENT_PLAY_BACKWARD:
    case RTSP_EVENT_RESUME:
      if (runClient(me, event, p1, p2, &r) && r > 0) send(me, RTSP_EVENT_PLAY);
      return r;
    case RTSP_EVENT_PAUSE:
    case RTSP_EVENT_GET_PARAMETER:
    case RTSP_EVENT_VALIDATE:
      if (runClient(me, event, p1, p2, &r) && r > 0) send(me, event);
      return r;
    case RTSP_EVENT_CLOSE:
      if (me->hasClient && me->currentClient == 0 && me->client.close) {
        r = me->client.close(me->client.context, event, p1, p2);
        MGR_LOG("[VOD][RTSP CLIENT] set status to close\n");
        me->info.status = RTSP_STATUS_CLOSED;
        if (r > 0) send(me, RTSP_EVENT_CLOSE);
        rtsp_mgr_proc_event(me, RTSP_EVENT_CLOSED, p1, p2);
        rtsp_info_proc(&me->info, RTSP_INFO_EVENT_STOP, p1, 0);
      } else {
        rtsp_mgr_proc_event(me, RTSP_EVENT_CLOSED, p2, p2);
      }
      return r;
    case RTSP_EVENT_OPTIONS:
      if (!runClient(me, event, p1, p2, &r)) return 0;
      send(me, event);
      return r;
    case RTSP_EVENT_STUN:
      if (runClient(me, event, p1, p2, &r) && r > 0 && me->request)
        rtsp_request_stun_sendto(me->request, reinterpret_cast<const StunRecord *>(p1), RTSP_EVENT_STUN);
      return r;
    default:
      if (generalEvent(event)) return responseEvent(me, event, p1, p2);
      return 0;
  }
}

extern "C" int rtsp_mgr_open(RtspMgr *me, int vodType, const char *url, int reuse) {
  if (!checked(me)) return -1;
  Held hold(me);
  if (me->flags & kFlagClosePending) {
    if (me->request) rtsp_request_close(me->request);
    me->flags &= ~kFlagClosePending;
  }
  MGR_LOG("[VOD][RTSPCLIENT][MAIN] RTSP_EVENT_OPEN %.1024s %d\n", url ? url : "", me->openParam);
  me->flags |= kFlagOpened;
  if (!url) return -1;
  char copy[RTSP_INFO_URL_SIZE];
  const size_t n = strnlen(url, sizeof copy - 1);
  std::memcpy(copy, url, n);
  copy[n] = '\0';
  me->info = RtspSessionInfo{};
  me->info.play_time.info = &me->info;
  me->info.owner = me;
  me->currentClient = 0;
  rtsp_info_set_property(&me->info, RTSP_INFO_PROP_VOD_TYPE, static_cast<uintptr_t>(vodType));
  rtsp_info_set_property(&me->info, RTSP_INFO_PROP_SESSION, 0);
  const auto store = [&] { rtsp_info_set_property(&me->info, RTSP_INFO_PROP_URL, reinterpret_cast<uintptr_t>(copy)); };
  if (startsWithNoCase(copy, "http://")) {
    me->info.protocol = VOD_PROTOCOL_HTTP;
    me->flags &= ~kFlagRtspSession;
  } else if (startsWithNoCase(copy, "igmp://") || startsWithNoCase(copy, "udp://")) {
    me->flags &= ~kFlagRtspSession;
    me->info.protocol = VOD_PROTOCOL_MULTICAST;
    store();
    me->info.status = RTSP_STATUS_PLAY;
    me->info.speed = 1;
    openMulticast(me);
    rtsp_info_proc(&me->info, RTSP_INFO_EVENT_PLAY, 0, 0);
    return 0;
  } else if (startsWithNoCase(copy, "cable://")) {
    me->flags &= ~kFlagRtspSession;
    store();
    me->info.protocol = VOD_PROTOCOL_CABLE_URL;
    rtsp_info_proc(&me->info, RTSP_INFO_EVENT_PLAY, 0, 0);
    MGR_LOG("[VOD][RTSPCLIENT][MAIN] cable url = %s\n", copy);
    return 0;
  } else if (startsWithNoCase(copy, "rtsp://")) {
    me->flags |= kFlagRtspSession;
  } else {
    toPage(me, UVO_VOD_CONNECT_FAILED_CODE);
    MGR_LOG("[VOD][RTSPCLIENT][MAIN] rtsp_mgr_open unknow protocol.\n");
    return -1;
  }
  store();
  char host[VOD_HOST_MAX] = {};
  int port = 0, family = 4;
  vod_parse_url_host(me->info.url, host, &port, &family);
  if (port == 0) port = me->info.protocol == VOD_PROTOCOL_HTTP ? 80 : me->client.default_port;
  rtsp_info_set_property(&me->info, RTSP_INFO_PROP_PORT, static_cast<uintptr_t>(port));
  MGR_LOG("[VOD][RTSP CLIENT] set status to open\n");
  me->info.status = RTSP_STATUS_OPEN;
  me->info.flags |= 1u;
  if (reuse) {
    send(me, RTSP_EVENT_REOPEN);
    rtsp_mgr_proc_event(me, RTSP_EVENT_REOPENED, 0, 0);
    return 0;
  }
  UvoIpAddress address{};
  if (!resolveUrl(me, &port, &address)) return 0;
  if (me->request) rtsp_request_close(me->request);
  me->info.status = RTSP_STATUS_OPEN;
  me->info.server_addr = address;
  if (me->info.protocol == VOD_PROTOCOL_HTTP) {
    rtsp_mgr_proc_event(me, RTSP_EVENT_CONNECTED, 0, 0);
  } else {
    send(me, RTSP_EVENT_OPEN);
  }
  return 0;
}

extern "C" int rtsp_mgr_send_to_page(RtspMgr *me, int message, int event, int detail) {
  if (!checked(me)) return -1;
  Held hold(me);
  MGR_LOG("[VOD] rtsp_mgr_send_to_page %d %d %d.\n", message, event, detail);
  if (event == UVO_VOD_PREPAREPLAY_SUCCESS_CODE) {
    MGR_LOG("[VOD] rtsp setup success\n");
    me->flags |= kFlagSetupDone;
  }
  me->outbox.push_back({false, message, event, detail});
  if (event == UVO_VOD_PROGRAM_BEGIN_CODE || event == UVO_VOD_PROGRAM_END_CODE) refreshPresentTime(me, event);
  return 0;
}

extern "C" int rtsp_msgr_proc(OsiMsg *msg) {
  if (!msg) {
    MGR_FAILED_RETURN();
    return -1;
  }
  auto *me = static_cast<RtspMgr *>(msg->app_handle);
  std::unique_lock<std::mutex> live(g_liveLock);
  const bool known = me && g_live.count(me);
  live.unlock();
  auto *payload = reinterpret_cast<RtsockEventPayload *>(msg->payload);
  if (known) {
    // The manager cannot be deleted while the VOD loop serves its message: both run there.
    Held hold(me);
    switch (msg->srcId) {
      case RTSOCK_SOURCE_MODULE: socketMessage(me, payload); break;
      case PTL_MODULE_TS_PLAYER: playerMessage(me, msg->msgtype, reinterpret_cast<const char *>(msg->payload)); break;
      case VOD_MODULE_32:
        rtsp_mgr_proc_event(me, RTSP_EVENT_MODULE_MSG, msg->msgtype, reinterpret_cast<uintptr_t>(msg->payload));
        break;
      default: break;
    }
  }
  if (msg->srcId == RTSOCK_SOURCE_MODULE && payload->release) payload->release(payload);
  if (msg->release) msg->release(msg);
  return 0;
}

extern "C" int rtsp_mgr_info_get_property(RtspMgr *me, int code, void *out) {
  if (!checked(me)) return -1;
  Held hold(me);
  return rtsp_info_get_property(&me->info, code, out);
}

extern "C" int rtsp_mgr_info_set_property(RtspMgr *me, int code, uintptr_t value) {
  if (!checked(me)) return -1;
  Held hold(me);
  return rtsp_info_set_property(&me->info, code, value);
}

extern "C" void rtsp_mgr_fill_sub_players(MPlayerSubPlayers *entries) {
  if (!entries) return;
  entries->rtspMgrNew = [](MPlayerInstance *instance) -> void * { return rtsp_mgr_new(instance); };
  entries->rtspMgrDelete = [](void *manager) { rtsp_mgr_delete(static_cast<RtspMgr *>(manager)); };
  entries->rtspMgrProc = [](void *manager, int event, uintptr_t value, uintptr_t extra) {
    return rtsp_mgr_proc(static_cast<RtspMgr *>(manager), event, value, extra);
  };
  entries->rtspMgrSendEvent = [](void *manager, int event, uintptr_t p1, uintptr_t p2) {
    return rtsp_mgr_send_event(static_cast<RtspMgr *>(manager), event, p1, p2);
  };
  entries->rtspInfoGet = [](void *manager, int code, void *out) {
    return rtsp_mgr_info_get_property(static_cast<RtspMgr *>(manager), code, out);
  };
  entries->rtspInfoSet = [](void *manager, int code, uintptr_t value) {
    return rtsp_mgr_info_set_property(static_cast<RtspMgr *>(manager), code, value);
  };
  entries->rtspSetSeek = [](void *manager, const char *position, const int *speed) {
    auto *me = static_cast<RtspMgr *>(manager);
    if (!checked(me)) return -1;
    Held hold(me);
    RtspPlayTime &t = me->info.play_time;
    const size_t n = position ? strnlen(position, sizeof t.seek_position - 1) : 0;
    std::memset(t.seek_position, 0, sizeof t.seek_position);
    if (n) std::memcpy(t.seek_position, position, n);
    if (speed) t.seek_speed = *speed;
    return 0;
  };
}

extern "C" void rtsp_mgr_fill_module_neighbours(VodModuleNeighbours *neighbours) {
  if (!neighbours) return;
  neighbours->rtspMgrProc = [](void *manager, int event, uintptr_t value) {
    return rtsp_mgr_proc(static_cast<RtspMgr *>(manager), event, value, 0);
  };
  neighbours->rtspMgrSendEvent = [](void *manager, int event) {
    return rtsp_mgr_send_event(static_cast<RtspMgr *>(manager), event, 0, 0);
  };
}
