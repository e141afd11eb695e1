// The IGMP sub-player: multicast live TV from an "igmp://host:port" URL, played by the
// protocol registry's transport-stream player (module 27) in its multicast mode. Open and
// close post the player's primitives and block until the push thread has taken them; the
// player's messages come back to the front end (module 30) and become page events here. The
// sound and the window go through the stream-injection player the page attaches.
#include <cstring>

#include "m_player_internal.h"
#include "osi_ipc.h"
#include "protocol_mgr.h"
#include "ts_player_records.h"
#include "uvo_dns.h"
#include "vod_common.h"

namespace {

using U = uintptr_t;

constexpr int kTsPlayerModule = 27;
constexpr int kPageMessage = 257;
constexpr int kLiveTv = 10;
constexpr int kOpenSecondWord = 30;
constexpr uint32_t kAttached = 1u;
constexpr uint32_t kLocationPending = 2u;
// Commands of the stream-injection player.
enum {
  kInjectVolume = 776,
  kInjectMute = 777,
  kInjectSetLocation = 778,
  kInjectGetVolume = 779,
  kInjectGetMute = 780,
  kInjectGetLocation = 781,
};

MPlayerPlayRecord *recordOf(MPlayerInstance *instance) {
  MPlayerPlayRecord *r = instance ? m_player_get_play_record(instance) : nullptr;
  if (!r) MPLAYER_FAILED();
  return r;
}
int inject(MPlayerPlayRecord &r, int command, U value) {
  const MPlayerSubPlayers &s = mplayer::subPlayers();
  return s.avPlayerIoctl ? s.avPlayerIoctl(r.avPlayer, command, value) : -1;
}
// The low word of the instance, as the transport-stream player's primitives carry it.
int ownerWord(MPlayerInstance *instance) {
  return static_cast<int>(static_cast<uint32_t>(reinterpret_cast<U>(instance)));
}

// The page event of a transport-stream player's message type; 0 for none.
int pageCode(int type) {
  switch (type) {
    case 12: return 5202;
    case 13: return 5203;
    case 16: return 5205;
    case 17: return 5206;
    case 21: return 5210;
    case 5230:
    case 5231:
    case 5233:
    case 5234: return type;
    default: return 0;
  }
}

}  // namespace

extern "C" {

int igmp_player_open(MPlayerInstance *instance, const char *url, int) {
  MPlayerPlayRecord *r = recordOf(instance);
  if (!r || !url) return -1;
  char host[VOD_HOST_MAX] = {};
  int port = 0;
  int family = 0;
  if (vod_parse_url_host(url, host, &port, &family) != 0) {
    sdk_printf("[igmp_player_open] refused url, no host of at most %d characters\n", VOD_HOST_MAX - 1);
    return -1;
  }
  TsPlayerOpenParam request{};
  request.app_handle = reinterpret_cast<U>(instance);
  request.connect_mode = TS_CONNECT_MULTICAST;
  request.owner_module = kOpenSecondWord;
  request.local_port = port;
  // A host that does not resolve leaves the group 0: the join fails and the player says so.
  uvo_lookup_ip(host, &request.group);
  protocol_mgr_reset_data_buffer();
  MPLAYER_LOG("[igmp_player_open] clear buffer done!\n");
  // The registry copies the request before PTL_Event returns.
  PTL_Event(kTsPlayerModule, TS_PRIM_OPEN, reinterpret_cast<U>(&request), 0);
  PTL_Event(kTsPlayerModule, TS_PRIM_SPEED, 1, ownerWord(instance));
  MPLAYER_LOG("[igmp_player_open]--open!\n");
  return 0;
}

int igmp_player_close(MPlayerInstance *instance) {
  MPlayerPlayRecord *r = recordOf(instance);
  if (!r) return -1;
  r->avFlags &= ~kAttached;
  PTL_Event(kTsPlayerModule, TS_PRIM_CLOSE, static_cast<U>(r->closeValue), ownerWord(instance));
  MPLAYER_LOG("[igmp_player_close]--close!\n");
  return 0;
}

int igmp_player_stop(MPlayerInstance *instance, int keepLastFrame) {
  MPlayerPlayRecord *r = recordOf(instance);
  if (!r) return -1;
  r->closeValue = keepLastFrame;
  MPLAYER_LOG("[igmp_player_stop] set last frame:%d!\n", keepLastFrame);
  return 0;
}

int igmp_player_get_property(MPlayerInstance *instance, int prop, void *out) {
  MPlayerPlayRecord *r = recordOf(instance);
  if (!r) return -1;
  const bool attached = r->avFlags & kAttached;
  switch (prop) {
    case 19:
      MPLAYER_LOG("[igmp_player_get_property] get type call in:%d!\n", prop);
      if (out) *static_cast<int *>(out) = kLiveTv;
      break;
    case 24:
      if (attached) inject(*r, kInjectGetVolume, reinterpret_cast<U>(out));
      break;
    case 25:
      if (attached) inject(*r, kInjectGetMute, reinterpret_cast<U>(out));
      break;
    case 26:
      if (attached) inject(*r, kInjectGetLocation, reinterpret_cast<U>(out));
      break;
    default: break;
  }
  return 0;
}

int igmp_player_set_property(MPlayerInstance *instance, int prop, uintptr_t value) {
  MPlayerPlayRecord *r = recordOf(instance);
  if (!r) return -1;
  switch (prop) {
    case 23:
      r->avPlayer = reinterpret_cast<void *>(value);
      r->avFlags |= kAttached;
      if (r->avFlags & kLocationPending) {
        inject(*r, kInjectSetLocation, reinterpret_cast<U>(r->location));
        r->avFlags &= ~kLocationPending;
      }
      break;
    case 24:
      r->volume = static_cast<int32_t>(value);
      if (r->avFlags & kAttached) inject(*r, kInjectVolume, value);
      break;
    case 25:
      r->mute = static_cast<int32_t>(value);
      if (r->avFlags & kAttached) inject(*r, kInjectMute, value);
      break;
    case 26:
      if (!value) break;
      std::memcpy(r->location, reinterpret_cast<const void *>(value), sizeof r->location);
      r->avFlags |= kLocationPending;
      if (r->avFlags & kAttached) inject(*r, kInjectSetLocation, reinterpret_cast<U>(r->location));
      break;
    default: break;
  }
  return 0;
}

// The message's release is the delivery pass's, which runs it once after this handler,
// whether or not a page event came of it.
int igmp_player_on_msg(OsiMsg *msg) {
  if (!msg || !msg->app_handle) {
    MPLAYER_FAILED();
    return -1;
  }
  auto *instance = static_cast<MPlayerInstance *>(msg->app_handle);
  if (msg->srcId != kTsPlayerModule) return 0;
  const int code = pageCode(msg->msgtype);
  if (code) m_player_send_to_page(instance, kPageMessage, code, 0);
  return 0;
}

void m_player_fill_igmp_player(MPlayerSubPlayers *entries) {
  if (!entries) return;
  entries->igmpOpen = igmp_player_open;
  entries->igmpClose = igmp_player_close;
  entries->igmpStop = igmp_player_stop;
  entries->igmpGetProperty = igmp_player_get_property;
  entries->igmpSetProperty = igmp_player_set_property;
  entries->igmpProcMsg = [](MPlayerInstance *, OsiMsg *msg) { return igmp_player_on_msg(msg); };
}

}  // extern "C"
