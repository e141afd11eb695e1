// The player front end: the manager, the source dispatch, the forwarding to the sub-players
// and the page-event queues with their delivery on the VOD tick.
//
// "MPLL" is held only for short reads and writes of the instance table and the queues: every
// sub-player, callback, page post and AV manager call runs with it released, since those call
// back into the front end (a sub-player queues an event from inside its open).
#include "m_player.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "avmgr_types.h"
#include "m_player_internal.h"
#include "mc_mem.h"
#include "osi_ipc.h"
#include "sdk_ini.h"
#include "vod_bridge.h"
#include "vod_porting.h"

// Keeps a fixed table of player instances and steers each call to the sub-player picked at open.
// m_player_open_impl claims a slot and derives its flags from the source type and the URL scheme;
// later calls route by those flags. Sub-players report through m_player_send_to_page, which queues
// per instance, and m_player_mgr_proc takes one event per instance on each pass, for the opener's
// callback or the page. Close waits for a running callback before it gives the slot back. g_mgr
// publishes the manager, and instance pointers are checked against its table before they are acted
// on.
struct MPlayerManager {
  MPlayerInstance players[M_PLAYER_INSTANCES];
  // Its semaphore is created only after construction, so nothing may take this lock before
  // m_player_mgr_new has filled in `sem`.
  mplayer::SemLock lock;
  std::condition_variable_any delivered;  // a delivery to a callback ended
};

namespace {

using Lock = std::unique_lock<mplayer::SemLock>;

std::atomic<MPlayerManager *> g_mgr{nullptr};
std::atomic<const MPlayerSubPlayers *> g_subs{nullptr};
const MPlayerSubPlayers kNoSubPlayers{};

// Process-wide values: the window location, the reserved DMX instance, property 43's word.
std::mutex g_processLock;
// The order is x, y, width, height. All four at zero means that no window has been placed yet,
// which m_player_post_msg tests.
int32_t g_location[4] = {0, 0, 0, 0};
// Zero means no reservation. Otherwise it is the id of a slot that stays taken between opens.
int g_reservedId = 0;
uintptr_t g_processWord = 0;

constexpr const char *kDefaultCloudScheme = "ctid://";
// Slept by m_player_close after it releases a local AV or HLS instance, before the slot can be
// claimed again.
constexpr int kCloseWaitMs = 100;

const MPlayerSubPlayers &subs() {
  const MPlayerSubPlayers *s = g_subs.load();
  return s ? *s : kNoSubPlayers;
}

// An absent entry answers -1.
template <typename F, typename... A>
int call(F f, A... args) {
  return f ? f(args...) : -1;
}

// The value may be out of date once the lock is released, so code that clears the reservation
// compares it again under the lock.
int reservedId() {
  std::lock_guard<std::mutex> hold(g_processLock);
  return g_reservedId;
}

// Gives a copy, so callers can route by it with MPLL released. A change made meanwhile does not
// affect a call already on its way.
uint32_t flagsOf(MPlayerManager *mgr, MPlayerInstance *p) {
  Lock lock(mgr->lock);
  return p->flags;
}

// Clears first and sets second, so a bit named in both ends up set. With set 0 and clear ~TAKEN,
// only TAKEN can survive.
void setFlags(MPlayerManager *mgr, MPlayerInstance *p, uint32_t set, uint32_t clear = 0) {
  Lock lock(mgr->lock);
  p->flags = (p->flags & ~clear) | set;
}

// The VOD module's current type (property 1534), 0 without the module.
int currentVodType() {
  auto *object = static_cast<VodObject *>(brellian_vod_get_object(VOD_OBJECT_KIND_OBJECT));
  if (!object || !object->module.getProperty) return 0;
  // Starts at 0 so that a getter which writes nothing reads the same as a missing module.
  uint32_t type = 0;
  object->module.getProperty(object->module.instance, 1534, &type);
  return static_cast<int>(type);
}

// Eight bytes hold the seven characters of a scheme and its terminator.
std::string cloudScheme() {
  char scheme[8];
  m_player_cloud_scheme(scheme);
  return scheme;
}

bool isDmxStyle(const char *url) {
  for (const char *prefix : {"dmx://", "ssp://", "dsmcc://", "MOD::", "NPVR::"})
    if (mplayer::startsWithNoCase(url, prefix)) return true;
  return false;
}

// The player operation's failure for a missing manager or instance.
MPlayerInstance *checked(MPlayerInstance *instance) {
  MPlayerInstance *p = mplayer::known(instance);
  if (!p) MPLAYER_FAILED();
  return p;
}

// The id selects one of two jobs. Zero claims the first free slot and numbers it by position, so
// slot 2 becomes M_PLAYER_ID_BASE + 2; any other id only finds a slot already taken under it.
// Testing and marking happen in one locked section, so two opens cannot claim the same slot. Null
// means the table is full or no taken slot has that id.
MPlayerInstance *takePlayer(MPlayerManager *mgr, int id) {
  Lock lock(mgr->lock);
  for (int i = 0; i < M_PLAYER_INSTANCES; ++i) {
    MPlayerInstance *p = &mgr->players[i];
    if (id == 0 && !(p->flags & M_PLAYER_FLAG_TAKEN)) {
      p->flags |= M_PLAYER_FLAG_TAKEN;
      p->id = M_PLAYER_ID_BASE + i;
      return p;
    }
    if (id != 0 && (p->flags & M_PLAYER_FLAG_TAKEN) && p->id == id) return p;
  }
  return nullptr;
}

// Takes no lock itself; m_player_uninit holds MPLL around it. Setting the pointer to null makes a
// repeated call harmless.
void freeUrl(MPlayerInstance *p) {
  std::free(p->url);
  p->url = nullptr;
}

}  // namespace

namespace mplayer {

// Works on the address alone and does not look inside the instance. For instances of size S, first
// + S passes, first + S + 4 fails on the remainder, and the address just past the array fails on
// the range. A free slot passes too, so this does not show that an instance is open.
MPlayerInstance *known(MPlayerInstance *instance) {
  MPlayerManager *mgr = g_mgr.load();
  if (!mgr || !instance) return nullptr;
  const auto at = reinterpret_cast<uintptr_t>(instance), first = reinterpret_cast<uintptr_t>(&mgr->players[0]);
  if (at < first || at >= first + sizeof mgr->players || (at - first) % sizeof(MPlayerInstance)) return nullptr;
  return instance;
}

const MPlayerSubPlayers &subPlayers() { return subs(); }

}  // namespace mplayer

extern "C" {

// Only the pointer is stored, so the table has to stay alive while it is registered; null restores
// the empty one.
void m_player_set_sub_players(const MPlayerSubPlayers *entries) { g_subs.store(entries); }

MPlayerManager *m_player_mgr_new(void) {
  void *memory = McMem_calloc(1, sizeof(MPlayerManager), __FILE__, __LINE__);
  if (!memory) {
    MPLAYER_FAILED();
    return nullptr;
  }
  // Built by placement new in memory from McMem_calloc, so it must be taken down in two steps, the
  // destructor and then McMem_free, and not with delete.
  auto *mgr = new (memory) MPlayerManager{};
  mgr->lock.sem = McSem_create("MPLL", 1);
  MPLAYER_LOG("[VOD][MPLAYER][MAIN] m_player_mgr_new create semi MPLL ret = %u\n", mgr->lock.sem ? 0u : 1u);
  if (!mgr->lock.sem) {
    mgr->~MPlayerManager();
    McMem_free(mgr, __FILE__, __LINE__);
    MPLAYER_FAILED();
    return nullptr;
  }
  for (MPlayerInstance &p : mgr->players) p.playRecord.url = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_processLock);
    g_reservedId = 0;
  }
  // Published before the handler is registered, because m_player_proc_msg refuses messages while
  // g_mgr is null.
  g_mgr.store(mgr);
  Voip_OSI_Ipc_Register(M_PLAYER_IPC_MODULE, m_player_proc_msg);
  return mgr;
}

void m_player_mgr_delete(MPlayerManager *mgr) {
  if (!mgr) {
    MPLAYER_FAILED();
    return;
  }
  MPlayerManager *expected = mgr;
  // Clears the global only if it still names this manager, so deleting an older one leaves a newer
  // one in place. It comes first so that calls made during the teardown find no manager.
  g_mgr.compare_exchange_strong(expected, nullptr);
  // From here on the lock cannot be taken, and the loop below works on the table without it.
  McSem_destroy(mgr->lock.sem);
  for (MPlayerInstance &p : mgr->players) {
    if (p.rtspMgr && subs().rtspMgrDelete) subs().rtspMgrDelete(p.rtspMgr);
    freeUrl(&p);
  }
  mgr->~MPlayerManager();
  McMem_free(mgr, __FILE__, __LINE__);
  std::lock_guard<std::mutex> hold(g_processLock);
  g_reservedId = 0;
}

MPlayerManager *m_player_mgr_get(void) {
  MPlayerManager *mgr = g_mgr.load();
  if (!mgr) sdk_printf("%s(%d) : assert failed\n", __FILE__, __LINE__);
  return mgr;
}

// A null manager stands for the current one. Id 0 claims a free slot, so each such call that
// succeeds must be matched by a close.
MPlayerInstance *m_player_mgr_get_player(MPlayerManager *mgr, int id) {
  if (!mgr) mgr = g_mgr.load();
  MPlayerInstance *p = mgr ? takePlayer(mgr, id) : nullptr;
  if (!p) MPLAYER_FAILED();
  return p;
}

// Only flag 0 runs a pass; other values answer 0 without touching the table.
int m_player_mgr_proc(MPlayerManager *mgr, int flag, ...) {
  if (flag != 0) return 0;
  if (!mgr) {
    MPLAYER_FAILED();
    return -1;
  }
  // Recorded as the deliverer, so that a close made from inside the callback recognises its own
  // thread and does not wait for itself.
  const uintptr_t self = McThread_self();
  for (MPlayerInstance &p : mgr->players) {
    void *rtsp = nullptr;
    MPlayerEvent e{};
    bool got = false, toCallback = false;
    MPlayerCallback callback = nullptr;
    void *handle = nullptr;
    {
      Lock lock(mgr->lock);
      // Copied under the lock and used after it, since m_player_init_by_type stores this pointer
      // under the same lock.
      rtsp = p.rtspMgr;
    }
    if (rtsp && subs().rtspMgrProc) subs().rtspMgrProc(rtsp, 40, 0, 0);
    {
      Lock lock(mgr->lock);
      MPlayerEventQueue &q = p.events;
      // One event per instance on each pass: three queued events take three passes, in the order
      // they were queued, and a busy instance does not hold up the others.
      if (q.readIndex < q.count) {
        e = q.entries[q.readIndex++];
        // Once the last entry is read both indexes return to 0, so the next event goes in at the
        // front without moving anything.
        if (q.readIndex >= q.count) q.readIndex = q.count = 0;
        got = true;
        callback = p.callback;
        handle = p.callbackHandle;
        // Without a taken slot, a callback and a handle the event goes to the page. Close clears
        // the callback, so events still queued at that moment take this way as well.
        toCallback = (p.flags & M_PLAYER_FLAG_TAKEN) && callback && handle && e.event != 0;
        if (toCallback) {
          // Set in the same locked section that copies the callback. A close therefore either
          // clears the callback before the copy or sees the mark and waits; with two sections it
          // could slip in between and return while the callback is about to run.
          p.delivering = 1;
          p.deliverer = self;
        }
      }
    }
    if (!got) continue;
    if (toCallback) {
      MPLAYER_LOG("[VOD][MPLAYER][MAIN] send event = %d, p1 = %d, p2 = %d to callback func\n", e.event, e.p1, e.p2);
      callback(handle, e.event, e.p1, e.p2);
      // The callback has run unlocked, since it may call back into the front end, even to close
      // this instance. Now the mark is cleared and a waiting close is woken.
      Lock lock(mgr->lock);
      p.delivering = 0;
      p.deliverer = 0;
      mgr->delivered.notify_all();
    } else {
      MPLAYER_LOG("[VOD][MPLAYER][MAIN] send event = %d, p1 = %d, p2 = %d to web page\n", e.event, e.p1, e.p2);
      TavrixEventQueue_post(e.event, static_cast<uintptr_t>(e.p1), static_cast<uintptr_t>(e.p2));
    }
  }
  return 0;
}

// Null means only that no instance could be used. A source that fails to open still returns its
// instance; the failure comes later as a queued event, except for DMX-style URLs.
MPlayerInstance *m_player_open(const char *url, int vodType, int sourceType, MPlayerCallback callback,
                               void *callbackHandle) {
  MPLAYER_LOG("[VOD][MPLAYER][MAIN] open source = %s type = %d \n", url ? url : "(null)", sourceType);
  MPlayerInstance *p = m_player_open_impl(nullptr, url, vodType, sourceType, callback, callbackHandle);
  MPLAYER_LOG("[VOD][MPLAYER][MAIN] m_player_open end\n");
  return p;
}

// Passes no callback and no handle, so those given at the first open are replaced by null and
// later events go to the page. The VOD type 0 asks for the module's current type.
int m_player_reopen(MPlayerInstance *instance, const char *url, int sourceType) {
  if (!mplayer::known(instance) || !url) {
    MPLAYER_FAILED();
    return -1;
  }
  return m_player_open_impl(instance, url, 0, sourceType, nullptr, nullptr) ? 0 : -1;
}

MPlayerInstance *m_player_open_impl(MPlayerInstance *instance, const char *url, int vodType, int sourceType,
                                    MPlayerCallback callback, void *callbackHandle) {
  const char *porting = sdk_ini_getString("use-porting-mediaplayer");
  // The prefix test and the length together make a comparison that ignores case: "YES" matches,
  // "yes1" does not.
  const bool usePorting = porting && mplayer::startsWithNoCase(porting, "yes") && std::strlen(porting) == 3;
  MPlayerManager *mgr = g_mgr.load();
  // Bad input takes no instance: a missing or overlong URL, an instance of no manager.
  if (!mgr || !url || std::strlen(url) > M_PLAYER_URL_MAX || (instance && !mplayer::known(instance))) {
    MPLAYER_FAILED();
    return nullptr;
  }
  if (vodType == 0) vodType = currentVodType();
  if (!instance) {
    // The reserved slot is used only for a DMX type with a plain VOD source; other opens claim a
    // free slot.
    const int reserved = reservedId();
    instance = vodType == M_PLAYER_VOD_DMX && reserved > 0 && sourceType == M_PLAYER_SOURCE_VOD
                   ? m_player_mgr_get_player(mgr, reserved)
                   : m_player_mgr_get_player(mgr, 0);
  }
  MPLAYER_LOG("[VOD][m_player_open_impl] call in\n");
  if (!instance) {
    MPLAYER_FAILED();
    return nullptr;
  }
  MPlayerInstance *p = instance;
  // A marker in the URL overrides the type given by the caller or the module.
  if (std::strstr(url, "vod=isma")) {
    vodType = M_PLAYER_VOD_ISMA;
    MPLAYER_LOG("[VOD][m_player_open_impl] change to isma vod\n");
  }
  // A sub-player of an earlier open without a close does not choose this one.
  setFlags(mgr, p, 0, ~static_cast<uint32_t>(M_PLAYER_FLAG_TAKEN));
  // Collected locally and stored with the branch that picks the sub-player below.
  uint32_t flags = 0;
  int kind = sourceType;
  if (usePorting) {
    flags |= M_PLAYER_FLAG_PORTING;
    // Only the local choice changes; `sourceType` keeps the caller's value for the sub-player and
    // the instance.
    kind = M_PLAYER_SOURCE_PORTING;
    MPLAYER_LOG("[VOD][m_player_open_impl] use-porting-mediaplayer = %s\n", porting);
  }
  MPLAYER_LOG("[VOD][m_player_open_impl] thirdplayer %d\n", (flags & M_PLAYER_FLAG_PORTING) ? 1 : 0);
  if (!(flags & M_PLAYER_FLAG_PORTING) && (kind == M_PLAYER_SOURCE_LOCAL_AV || kind == M_PLAYER_SOURCE_P2P_LIVE)) {
    flags |= M_PLAYER_FLAG_LOCAL_AV;
    MPLAYER_LOG("[VOD][m_player_open_impl] local avplayer\n");
  } else if (kind == M_PLAYER_SOURCE_REFUSED) {
    flags |= M_PLAYER_FLAG_REFUSED;
  } else if (kind == M_PLAYER_SOURCE_PORTING) {
    flags |= M_PLAYER_FLAG_PORTING;
  } else if (kind == M_PLAYER_SOURCE_REFUSED_TOO) {
    flags |= M_PLAYER_FLAG_RTMP;
  } else if (kind == M_PLAYER_SOURCE_HLS) {
    flags |= M_PLAYER_FLAG_HLS;
  } else if (vodType != 0 && vodType != p->vodType) {
    // Another VOD type ends the DMX reservation: the reserved instance is given back.
    const int reserved = reservedId();
    MPlayerInstance *r = reserved > 0 ? takePlayer(mgr, reserved) : nullptr;
    // A reservation whose slot already has the new type is kept. Otherwise, or if its slot is no
    // longer taken, the reservation is dropped.
    if (reserved > 0 && (!r || r->vodType != vodType)) {
      {
        std::lock_guard<std::mutex> hold(g_processLock);
        // Compared again under the lock, as another thread may have reserved a different slot
        // since the value was read.
        if (g_reservedId == reserved) g_reservedId = 0;
      }
      if (r) {
        // Taken down while the slot is still marked as taken, so no other open can claim it
        // halfway through.
        m_player_uninit(r);
        Lock lock(mgr->lock);
        r->flags &= ~static_cast<uint32_t>(M_PLAYER_FLAG_TAKEN);
        r->vodType = 0;
      }
    }
    // Has to come before the URL is stored, because a change of type runs m_player_uninit, which
    // frees p->url.
    m_player_init_by_type(p, vodType);
  }
  char *copy = static_cast<char *>(std::malloc(std::strlen(url) + 1));
  if (copy) std::strcpy(copy, url);
  uint32_t queuedBefore = 0;
  {
    Lock lock(mgr->lock);
    std::free(p->url);
    p->url = copy;
    p->callback = callback;
    p->sourceType = sourceType;
    p->callbackHandle = callbackHandle;
    // Remembered so that the end of this function can tell whether the sub-player queued an event
    // of its own.
    queuedBefore = p->queued;
  }
  const MPlayerSubPlayers &s = subs();
  int result = 0;
  bool failureIsNews = true;  // a DMX-style source is played by other means: no failure
  // If the copy could not be allocated, the caller's text still serves for this open.
  const char *text = p->url ? p->url : url;
  if (flags & M_PLAYER_FLAG_PORTING) {
    setFlags(mgr, p, flags);
    result = call(s.portingOpen, p, text, sourceType);
  } else if (mplayer::startsWithNoCase(text, "igmp://")) {
    // Flags are stored before the sub-player is called: m_player_proc_msg forwards messages only
    // to an instance that carries this one, and they may arrive while the open is running.
    setFlags(mgr, p, flags | M_PLAYER_FLAG_IGMP);
    result = call(s.igmpOpen, p, text, sourceType);
  } else if (mplayer::startsWithNoCase(text, cloudScheme().c_str())) {
    {
      Lock lock(mgr->lock);
      // The instance becomes a local AV one before the request goes out, so later calls route to
      // the local player.
      p->sourceType = M_PLAYER_SOURCE_LOCAL_AV;
      p->flags |= flags | M_PLAYER_FLAG_LOCAL_AV;
    }
    result = call(s.cloudRequest, p, text);
  } else if (flags & M_PLAYER_FLAG_REFUSED) {
    setFlags(mgr, p, flags);
    result = -1;
  } else if (flags & M_PLAYER_FLAG_HLS) {
    setFlags(mgr, p, flags);
    result = hls_player_open(p, text, sourceType);
  } else if ((flags & M_PLAYER_FLAG_LOCAL_AV) || mplayer::startsWithNoCase(text, "http://") ||
             sourceType == M_PLAYER_SOURCE_FILE_INFO) {
    setFlags(mgr, p, flags | M_PLAYER_FLAG_LOCAL_AV);
    result = localav_player_open(p, text, sourceType);
  } else if (isDmxStyle(text)) {
    setFlags(mgr, p, flags | M_PLAYER_FLAG_DMX);
    result = -1;
    failureIsNews = false;
  } else if ((flags & M_PLAYER_FLAG_RTMP) || mplayer::startsWithNoCase(text, "rtmp://")) {
    setFlags(mgr, p, flags | M_PLAYER_FLAG_RTMP);
    result = -1;
  } else {
    setFlags(mgr, p, flags);
    result = call(s.vodOpen, p, text, sourceType);
  }
  // Read back from the instance, because several branches add the flag there and not in the local
  // `flags`.
  const bool localAv = flagsOf(mgr, p) & M_PLAYER_FLAG_LOCAL_AV;
  if (result == -1 && localAv)
    MPLAYER_LOG("[VOD][MPLAYER][MAIN] flag_localAV open fail will return 0\n");
  else
    setFlags(mgr, p, M_PLAYER_FLAG_TAKEN);
  // A source that gets no player is news for the opener, unless the sub-player told it already.
  if (result == -1 && failureIsNews) {
    bool told = false;
    {
      Lock lock(mgr->lock);
      // Compares a running count and not the queue length, which a pass on another thread may
      // already have emptied. If it was 5 before the open and is 6 now, the sub-player has
      // reported and a second failure event would be a duplicate.
      told = p->queued != queuedBefore;
    }
    if (!told) m_player_send_to_page(p, M_PLAYER_EVENT_KIND, M_PLAYER_EVENT_CONNECT_FAILED, 0);
  }
  return p;
}

// Closes the sub-player but leaves the slot taken, with its URL and callback; m_player_close does
// the rest.
int m_player_release(MPlayerInstance *instance) {
  MPlayerInstance *p = checked(instance);
  MPlayerManager *mgr = g_mgr.load();
  if (!p || !mgr) return -1;
  MPLAYER_LOG("[VOD][MPLAYER][MAIN][m_player_release] call in\n");
  const uint32_t flags = flagsOf(mgr, p);
  const MPlayerSubPlayers &s = subs();
  // The first flag found in this order decides, and only that one is closed and cleared. An
  // instance carrying both IGMP and HLS closes its IGMP player.
  static constexpr uint32_t kOrder[] = {M_PLAYER_FLAG_PORTING, M_PLAYER_FLAG_IGMP, M_PLAYER_FLAG_REFUSED,
                                        M_PLAYER_FLAG_LOCAL_AV, M_PLAYER_FLAG_DMX, M_PLAYER_FLAG_RTMP,
                                        M_PLAYER_FLAG_HLS};
  for (uint32_t flag : kOrder) {
    if (!(flags & flag)) continue;
    if (flag == M_PLAYER_FLAG_PORTING) call(s.portingClose, p);
    if (flag == M_PLAYER_FLAG_IGMP) call(s.igmpClose, p);
    if (flag == M_PLAYER_FLAG_LOCAL_AV) localav_player_close(p);
    if (flag == M_PLAYER_FLAG_HLS) hls_player_close(p);
    setFlags(mgr, p, 0, flag);
    return 0;
  }
  // No flag means that the source was opened by the VOD player.
  call(s.vodClose, p);
  return 0;
}

int m_player_close(MPlayerInstance *instance) {
  MPlayerInstance *p = checked(instance);
  MPlayerManager *mgr = g_mgr.load();
  if (!p || !mgr) return -1;
  MPLAYER_LOG("[VOD][MPLAYER][MAIN] m_player_close start\n");
  Voip_OSI_ProcEvent();
  // Read before the release, which clears the very flag that the wait below depends on.
  const uint32_t before = flagsOf(mgr, p);
  m_player_release(p);
  if (before & (M_PLAYER_FLAG_LOCAL_AV | M_PLAYER_FLAG_HLS)) McThread_sleep(kCloseWaitMs);
  const int reserved = reservedId();
  {
    Lock lock(mgr->lock);
    // Cleared before the wait, so that no new delivery to the callback can start once the current
    // one ends.
    p->callback = nullptr;
    p->resolution = 0;
    // A delivery to this instance's callback on another thread ends before the close returns;
    // a close from inside that callback has only cleared the callback.
    const uintptr_t self = McThread_self();
    // The wait gives up MPLL while it sleeps, which lets the delivering thread take it to clear
    // its mark.
    mgr->delivered.wait(lock, [&] { return !p->delivering || p->deliverer == self; });
    // The reserved DMX slot stays taken, because takePlayer finds a slot by id only while it
    // carries that flag; the next DMX open then gets the same instance again.
    const bool keptReserved = p->vodType == M_PLAYER_VOD_DMX && reserved > 0 && p->id == reserved &&
                              p->sourceType == M_PLAYER_SOURCE_VOD;
    if (!keptReserved) p->flags &= ~static_cast<uint32_t>(M_PLAYER_FLAG_TAKEN);
  }
  MPLAYER_LOG("[VOD][MPLAYER][MAIN] m_player_close end\n");
  return 0;
}

// Has its own order of flags and does not use routeOf: an IGMP instance reaches its own stop here,
// while its play, pause and seek go to VOD. Porting, refused and DMX instances answer 0 without a
// call.
int m_player_stop(MPlayerInstance *instance, int keepLastFrame) {
  MPlayerInstance *p = checked(instance);
  MPlayerManager *mgr = g_mgr.load();
  if (!p || !mgr) return -1;
  MPLAYER_LOG("[VOD][MPLAYER][MAIN] m_player_stop start\n");
  const uint32_t f = flagsOf(mgr, p);
  int result = 0;
  if (f & (M_PLAYER_FLAG_LOCAL_AV | M_PLAYER_FLAG_PORTING))
    result = (f & M_PLAYER_FLAG_LOCAL_AV) ? localav_player_stop(p, keepLastFrame) : 0;
  else if (f & (M_PLAYER_FLAG_IGMP | M_PLAYER_FLAG_REFUSED | M_PLAYER_FLAG_DMX))
    result = (f & M_PLAYER_FLAG_IGMP) ? call(subs().igmpStop, p, keepLastFrame) : 0;
  else if (f & M_PLAYER_FLAG_RTMP)
    result = -1;
  else if (f & M_PLAYER_FLAG_HLS)
    result = hls_player_stop(p, keepLastFrame);
  else
    call(subs().vodStop, p, keepLastFrame);
  MPLAYER_LOG("[VOD][MPLAYER][MAIN] m_player_stop end\n");
  return result;
}

namespace {

// Play, pause and seek go by the first matching flag; an IGMP instance reaches RTSP VOD.
enum class Route { Porting, Refused, LocalAv, Hls, Vod };
// The first match wins, so the order counts for an instance with several flags. The Refused route
// makes its callers answer -1 without reaching a sub-player.
Route routeOf(uint32_t f) {
  if (f & M_PLAYER_FLAG_PORTING) return Route::Porting;
  if (f & M_PLAYER_FLAG_REFUSED) return Route::Refused;
  if (f & M_PLAYER_FLAG_LOCAL_AV) return Route::LocalAv;
  if (f & (M_PLAYER_FLAG_DMX | M_PLAYER_FLAG_RTMP)) return Route::Refused;
  if (f & M_PLAYER_FLAG_HLS) return Route::Hls;
  return Route::Vod;
}

// Cut down to unsigned for the %u in the logs, so it can wrap and is fit for nothing but reading
// there.
unsigned nowMs() { return static_cast<unsigned>(sdk_time_getMs()); }

}  // namespace

int m_player_play(MPlayerInstance *instance, int speed) {
  MPlayerInstance *p = checked(instance);
  MPlayerManager *mgr = g_mgr.load();
  if (!p || !mgr) return -1;
  MPLAYER_LOG("[VOD][MPLAYER][MAIN] m_player_play start at time %u speed = %d\n", nowMs(), speed);
  const MPlayerSubPlayers &s = subs();
  int result = -1;
  switch (routeOf(flagsOf(mgr, p))) {
    case Route::Porting: result = call(s.portingPlay, p, speed); break;
    case Route::Refused: result = -1; break;
    case Route::LocalAv: result = localav_player_play(p, speed); break;
    case Route::Hls: result = hls_player_play(p, speed); break;
    case Route::Vod: result = call(s.vodPlay, p, speed); break;
  }
  MPLAYER_LOG("[VOD][MPLAYER][MAIN] m_player_play end at time %u\n", nowMs());
  return result;
}

int m_player_pause(MPlayerInstance *instance) {
  MPlayerInstance *p = checked(instance);
  MPlayerManager *mgr = g_mgr.load();
  if (!p || !mgr) return -1;
  MPLAYER_LOG("[VOD][MPLAYER][MAIN] m_player_pause start at time %u \n", nowMs());
  const MPlayerSubPlayers &s = subs();
  int result = -1;
  switch (routeOf(flagsOf(mgr, p))) {
    case Route::Porting: result = call(s.portingPause, p); break;
    case Route::Refused: result = -1; break;
    case Route::LocalAv: result = localav_player_pause(p); break;
    case Route::Hls: result = hls_player_pause(p); break;
    case Route::Vod: result = call(s.vodPause, p); break;
  }
  MPLAYER_LOG("[VOD][MPLAYER][MAIN] m_player_pause end at time %u\n", nowMs());
  return result;
}

int m_player_seek(MPlayerInstance *instance, const char *position, int speed) {
  MPlayerInstance *p = checked(instance);
  MPlayerManager *mgr = g_mgr.load();
  // The position is checked here, before the log line and the sub-players use it as a string.
  if (!p || !mgr || !position) {
    if (p) MPLAYER_FAILED();
    return -1;
  }
  MPLAYER_LOG("[VOD][MPLAYER][MAIN] m_player_seek start position = %s speed = %d\n", position, speed);
  const MPlayerSubPlayers &s = subs();
  int result = -1;
  switch (routeOf(flagsOf(mgr, p))) {
    case Route::Porting: result = call(s.portingSeek, p, position, speed); break;
    case Route::Refused: result = -1; break;
    case Route::LocalAv: result = localav_player_seek(p, position, speed); break;
    case Route::Hls: result = hls_player_seek(p, position, speed); break;
    case Route::Vod: result = call(s.vodSeek, p, position, speed); break;
  }
  MPLAYER_LOG("[VOD][MPLAYER][MAIN] m_player_seek end\n");
  return result;
}

int m_player_forward(MPlayerInstance *instance) {
  if (!checked(instance)) return -1;
  int32_t old = 0;
  m_player_get_property(instance, M_PLAYER_PROP_SPEED, &old);
  // Doubles up to 32 and then starts over: from 1 the calls give 2, 4, 8, 16, 32 and 2 again. A
  // rewind at -8 turns into forward at 2.
  const int speed = old < 0 || old == 32 ? 2 : old * 2;
  MPLAYER_LOG("[VOD][MPLAYER][MAIN] m_player_forward oldspeed = %d speed = %d\n", old, speed);
  return m_player_play(instance, speed);
}

int m_player_backward(MPlayerInstance *instance) {
  if (!checked(instance)) return -1;
  int32_t old = 0;
  m_player_get_property(instance, M_PLAYER_PROP_SPEED, &old);
  // The mirror of forward: from 1 the calls give -2, -4, -8, -16, -32 and -2 again.
  const int speed = old > 0 || old == -32 ? -2 : old * 2;
  MPLAYER_LOG("[VOD][MPLAYER][MAIN] m_player_backward oldspeed = %d speed = %d\n", old, speed);
  return m_player_play(instance, speed);
}

// Goes to the VOD entry without looking at the instance's flags.
int m_player_play_vod(MPlayerInstance *instance, const char *playParams) {
  MPlayerInstance *p = checked(instance);
  if (!p) return -1;
  MPLAYER_LOG("[VOD][MPLAYER][MAIN] m_player_play start at time %u\n", nowMs());
  const int result = call(subs().vodPlayVod, p, playParams);
  MPLAYER_LOG("[VOD][MPLAYER][MAIN] m_player_play end at time %u\n", nowMs());
  return result;
}

// Id, VOD type and URL text are answered from the instance under the lock; the rest go to the
// sub-player. The flags are tested here and not through routeOf, because an IGMP instance answers
// its own properties.
int m_player_get_property(MPlayerInstance *instance, int prop, void *out) {
  MPlayerInstance *p = checked(instance);
  MPlayerManager *mgr = g_mgr.load();
  if (!p || !mgr) return -1;
  MPLAYER_LOG("[VOD][MPLAYER][MAIN] m_player_get_property op = %d\n", prop);
  if (prop == M_PLAYER_PROP_ID || prop == M_PLAYER_PROP_VOD_TYPE || prop == M_PLAYER_PROP_URL_TEXT) {
    if (!out) {
      MPLAYER_FAILED();
      return -1;
    }
    Lock lock(mgr->lock);
    if (prop == M_PLAYER_PROP_URL_TEXT) {
      // Hands out the instance's own pointer, not a copy of the text. It holds until the next open
      // or m_player_uninit frees the URL.
      const char *url = p->url;
      std::memcpy(out, &url, sizeof url);
    } else {
      const int32_t v = prop == M_PLAYER_PROP_ID ? p->id : p->vodType;
      std::memcpy(out, &v, sizeof v);
    }
    return 0;
  }
  const uint32_t f = flagsOf(mgr, p);
  const MPlayerSubPlayers &s = subs();
  if (f & M_PLAYER_FLAG_PORTING) return call(s.portingGetProperty, p, prop, out);
  if (f & M_PLAYER_FLAG_IGMP) return call(s.igmpGetProperty, p, prop, out);
  if (f & M_PLAYER_FLAG_REFUSED) return -1;
  if (f & M_PLAYER_FLAG_LOCAL_AV) {
    const int result = localav_player_get_property(p, prop, out);
    if (prop == M_PLAYER_PROP_ELAPSED && out && result == 0) {
      int32_t v = 0;
      std::memcpy(&v, out, sizeof v);
      // The local player counts elapsed time in thousandths of a second and the page in whole
      // seconds: 90500 becomes 90. A failed reading is left alone, and HLS values are not scaled.
      v /= 1000;
      std::memcpy(out, &v, sizeof v);
      MPLAYER_LOG("[VOD][MPLAYER][MAIN] M_PLAYER_PROP_ELAPSE = %d\n", v);
    }
    return result;
  }
  if (f & (M_PLAYER_FLAG_DMX | M_PLAYER_FLAG_RTMP)) return -1;
  if (f & M_PLAYER_FLAG_HLS) return hls_player_get_property(p, prop, out);
  return call(s.vodGetProperty, p, prop, out);
}

int m_player_set_property(MPlayerInstance *instance, int prop, uintptr_t value) {
  MPLAYER_LOG("[VOD][MPLAYER][MAIN] m_player_set_property op = %d\n", prop);
  // The window is remembered before the instance is looked at, so it is kept even without one;
  // m_player_post_msg applies it again when the resolution changes.
  if (prop == M_PLAYER_PROP_WINDOW && value) {
    int32_t r[4];
    std::memcpy(r, reinterpret_cast<const void *>(value), sizeof r);
    {
      std::lock_guard<std::mutex> hold(g_processLock);
      std::memcpy(g_location, r, sizeof r);
    }
    MPLAYER_LOG("[VOD][MPLAYER][MAIN]m_player_set_property, M_PLAYER_PROP_WINDOW_LOCATION:x = %d, y = %d, h = %d, w = %d\n",
                r[0], r[1], r[3], r[2]);
  }
  if (prop == M_PLAYER_PROP_PROCESS_WORD) {
    std::lock_guard<std::mutex> hold(g_processLock);
    g_processWord = value;
    return 0;
  }
  MPlayerManager *mgr = g_mgr.load();
  if (instance) return checked(instance) ? m_player_set_property0(instance, prop, value) : -1;
  if (prop == M_PLAYER_PROP_DMX_RESERVE) {
    if (!mgr || currentVodType() != M_PLAYER_VOD_DMX) return 0;
    const int reserved = reservedId();
    // With a reservation in place this finds the same slot again; otherwise it claims a free one.
    MPlayerInstance *p = m_player_mgr_get_player(mgr, reserved > 0 ? reserved : 0);
    if (!p) return 0;
    // Gives the slot the DMX type, which m_player_close later checks before it keeps the slot.
    m_player_init_by_type(p, M_PLAYER_VOD_DMX);
    std::lock_guard<std::mutex> hold(g_processLock);
    g_reservedId = p->id;
    return 0;
  }
  // Without an instance this counts as done, since the location has been stored above.
  if (prop == M_PLAYER_PROP_WINDOW && value) return 0;
  MPLAYER_FAILED();
  return -1;
}

int m_player_set_property0(MPlayerInstance *instance, int prop, uintptr_t value) {
  MPlayerInstance *p = checked(instance);
  MPlayerManager *mgr = g_mgr.load();
  if (!p || !mgr) return -1;
  MPLAYER_LOG("[VOD][MPLAYER][MAIN] m_player_set_property0 op = %d\n", prop);
  const uint32_t f = flagsOf(mgr, p);
  const MPlayerSubPlayers &s = subs();
  if (f & M_PLAYER_FLAG_PORTING)
    call(s.portingSetProperty, p, prop, value);
  else if (f & M_PLAYER_FLAG_IGMP)
    call(s.igmpSetProperty, p, prop, value);
  else if (f & M_PLAYER_FLAG_REFUSED)
    ;
  else if (f & M_PLAYER_FLAG_LOCAL_AV)
    localav_player_set_property(p, prop, value);
  else if (f & (M_PLAYER_FLAG_DMX | M_PLAYER_FLAG_RTMP))
    ;
  else if (f & M_PLAYER_FLAG_HLS)
    hls_player_set_property(p, prop, value);
  else
    call(s.vodSetProperty, p, prop, value);
  // The sub-player's answer is not passed on; -1 from this function means a bad instance or no
  // manager.
  return 0;
}

int m_player_mark(MPlayerInstance *instance) {
  MPlayerInstance *p = checked(instance);
  MPlayerManager *mgr = g_mgr.load();
  if (!p || !mgr) return -1;
  MPLAYER_LOG("[VOD][MPLAYER][MAIN] m_player_mark\n");
  return (flagsOf(mgr, p) & M_PLAYER_FLAG_DMX) ? -1 : 0;
}

// Only the resolution message does anything. Changes are gathered under the lock and the window is
// placed after it, so the AV manager is not called with MPLL held.
int m_player_post_msg(int kind, int p1, int p2) {
  MPLAYER_LOG("[VOD][MPLAYER][MAIN] m_player_post_msg, type = %d,p1 = %d,p2 = %d.\n", kind, p1, p2);
  MPlayerManager *mgr = g_mgr.load();
  if (kind != M_PLAYER_POST_RESOLUTION || !mgr) return 0;
  struct Change {
    int index, old;
  };
  std::vector<Change> changed;
  {
    Lock lock(mgr->lock);
    for (int i = 0; i < M_PLAYER_INSTANCES; ++i) {
      MPlayerInstance &p = mgr->players[i];
      // Free slots and instances already at this resolution are skipped, so a repeated message
      // moves no window.
      if (!(p.flags & M_PLAYER_FLAG_TAKEN) || p.resolution == p1) continue;
      changed.push_back({i, p.resolution});
      p.resolution = p1;
    }
  }
  int32_t location[4];
  {
    std::lock_guard<std::mutex> hold(g_processLock);
    std::memcpy(location, g_location, sizeof location);
  }
  // A location of all zeros was never set, and applying it would give the window no size.
  const bool placed = location[0] || location[1] || location[2] || location[3];
  for (const Change &c : changed) {
    MPLAYER_LOG("[VOD][MPLAYER][MAIN] m_player_post_msg, me->player_list[%d], old resolution_ratio = %d, new "
                "resolution_ratio = %d, x = %d, y = %d, w = %d, h = %d\n",
                c.index, c.old, p1, location[0], location[1], location[2], location[3]);
    const int sample = vod_av_main_sample();
    if (sample > 0 && placed) vod_av_window_ctl(sample, AVM_WINCTL_SET_LOCATION, reinterpret_cast<uintptr_t>(location));
  }
  return 0;
}

// Fills slot 7 of m_player_vod_slots with something callable.
int m_player_zero(void) { return 0; }

int m_player_init(MPlayerInstance *instance, const char *modeName) {
  if (!modeName) {
    MPLAYER_LOG("[VOD][MPLAYER][MAIN][m_player_init] call in at time:%u name input null\n", nowMs());
    return -1;
  }
  // An absent entry gives -1, the same as an unknown name, so both leave the instance untouched.
  const int type = call(subs().serverTypeValue, modeName);
  MPLAYER_LOG("[VOD][MPLAYER][MAIN][m_player_init] call in at time:%u name = %s get type = %x\n", nowMs(), modeName,
              static_cast<unsigned>(type));
  if (type == -1) return -1;
  return m_player_init_by_type(instance, type);
}

int m_player_init_by_type(MPlayerInstance *instance, int vodType) {
  MPlayerInstance *p = checked(instance);
  MPlayerManager *mgr = g_mgr.load();
  if (!p || !mgr || !brellian_vod_get_object(VOD_OBJECT_KIND_OBJECT)) {
    if (p) MPLAYER_FAILED();
    return -1;
  }
  MPLAYER_LOG("[VOD][MPLAYER][MAIN][m_player_init_by_type] call in at time:%u type = %x\n", nowMs(),
              static_cast<unsigned>(vodType));
  // The same type again changes nothing, so its session, project hooks and URL stay.
  if (p->vodType == vodType) return 0;
  // The old type is taken down first. This also sets vodType to 0 and frees the URL, so the new
  // type is stored after it.
  m_player_uninit(p);
  const MPlayerSubPlayers &s = subs();
  p->vodType = vodType;
  int result = 0;
  if (vodType == M_PLAYER_VOD_SESSION) {
    // Created at the first session type and kept through later changes of type;
    // m_player_mgr_delete is what frees it.
    if (!p->rtspMgr && s.rtspMgrNew) {
      void *rtsp = s.rtspMgrNew(p);
      Lock lock(mgr->lock);
      p->rtspMgr = rtsp;
    }
    // The session client gets the hook record before ModuleVOD_setCurProject makes that record
    // current.
    result = call(s.sessionClientNew, &p->project, p->rtspMgr);
    ModuleVOD_setCurProject(&p->project, p->rtspMgr);
  }
  if (vodType == M_PLAYER_VOD_PORTING) setFlags(mgr, p, M_PLAYER_FLAG_PORTING);
  return result;
}

int m_player_uninit(MPlayerInstance *instance) {
  MPlayerInstance *p = checked(instance);
  MPlayerManager *mgr = g_mgr.load();
  if (!p || !mgr) return -1;
  MPLAYER_LOG("[VOD][MPLAYER][MAIN][m_player_uninit] call in me->vod_type = %x\n", static_cast<unsigned>(p->vodType));
  if (p->vodType == M_PLAYER_VOD_SESSION) {
    call(subs().sessionClientDelete, &p->project);
    // The module lets go of the hooks here, before they are reset at the end. The RTSP manager
    // stays with the instance.
    ModuleVOD_setCurProject(nullptr, p->rtspMgr);
  }
  p->vodType = 0;
  {
    Lock lock(mgr->lock);
    freeUrl(p);
  }
  p->project = VodProjectHooks{};
  return 0;
}

int m_player_change_vod(const void *, const char *modeName) {
  if (modeName)
    MPLAYER_LOG("[VOD][MPLAYER][MAIN][m_player_change_vod] mode = %s\n", modeName);
  else
    MPLAYER_LOG("[VOD][MPLAYER][MAIN][m_player_change_vod] mode = NULL\n");
  return ModuleVOD_changeServerByType(M_PLAYER_VOD_SESSION, modeName);
}

// Fills at most `max` pointers and returns how many. They point into the manager's table and claim
// nothing, so an instance may be closed after the lock is released.
int m_player_get_local_av_players(MPlayerInstance **out, int max) {
  MPlayerManager *mgr = g_mgr.load();
  if (!mgr || !out) {
    MPLAYER_FAILED();
    return 0;
  }
  int n = 0;
  Lock lock(mgr->lock);
  for (MPlayerInstance &p : mgr->players)
    if (n < max && (p.flags & M_PLAYER_FLAG_TAKEN) && (p.flags & M_PLAYER_FLAG_LOCAL_AV) &&
        p.sourceType == M_PLAYER_SOURCE_LISTED_LOCAL_AV)
      out[n++] = &p;
  return n;
}

// May be called from a sub-player's thread: it only queues, and m_player_mgr_proc delivers later.
// An event of 0 or less is dropped with the answer 0.
int m_player_send_to_page(MPlayerInstance *instance, int event, int p1, int p2) {
  MPlayerInstance *p = checked(instance);
  MPlayerManager *mgr = g_mgr.load();
  if (!p || !mgr) return -1;
  MPLAYER_LOG("[VOD][MPLAYER][MAIN] m_player_send_to_page event = %d, p1 = %d, p2 = %d \n", event, p1, p2);
  if (event <= 0) return 0;
  Lock lock(mgr->lock);
  MPlayerEventQueue &q = p->events;
  if (q.count >= M_PLAYER_EVENTS) {
    // Nothing has been read yet, so no room can be made: the new event is turned away with -1 and
    // the older ones stay. The lock is released before the failure is logged.
    if (q.readIndex == 0) {
      lock.unlock();
      MPLAYER_FAILED();
      return -1;
    }
    // Squeezes out the entries already read. With a full queue and readIndex 3, entry 3 moves to
    // the front and three places come free.
    std::memmove(q.entries, q.entries + q.readIndex, sizeof(MPlayerEvent) * (q.count - q.readIndex));
    q.count = static_cast<uint8_t>(q.count - q.readIndex);
    q.readIndex = 0;
  }
  q.entries[q.count++] = MPlayerEvent{event, p1, p2};
  // Counts accepted events only and does not fall when they are delivered; m_player_open_impl
  // relies on that.
  ++p->queued;
  return 0;
}

// Takes from the same queue as m_player_mgr_proc, so an event popped here is not delivered by a
// pass. An empty queue gives -1 with the outputs untouched.
int m_player_event_pop(MPlayerInstance *instance, int *event, int *p1, int *p2) {
  MPlayerInstance *p = mplayer::known(instance);
  MPlayerManager *mgr = g_mgr.load();
  if (!p || !mgr || !event || !p1 || !p2) {
    MPLAYER_FAILED();
    return -1;
  }
  Lock lock(mgr->lock);
  MPlayerEventQueue &q = p->events;
  if (q.readIndex >= q.count) return -1;
  const MPlayerEvent e = q.entries[q.readIndex++];
  if (q.readIndex >= q.count) q.readIndex = q.count = 0;
  *event = e.event;
  *p1 = e.p1;
  *p2 = e.p2;
  return 0;
}

MPlayerPlayRecord *m_player_get_play_record(MPlayerInstance *instance) {
  MPlayerInstance *p = checked(instance);
  if (!p) return nullptr;
  // Refreshed at each call, because an open replaces the instance's URL and frees the old text; a
  // record kept across an open would hold the old pointer.
  p->playRecord.url = p->url;
  return &p->playRecord;
}

void *m_player_get_rtsp_mgr(MPlayerInstance *instance) {
  MPlayerInstance *p = checked(instance);
  return p ? p->rtspMgr : nullptr;
}

int m_player_id(const MPlayerInstance *instance) { return instance ? instance->id : 0; }
int m_player_source_type(const MPlayerInstance *instance) { return instance ? instance->sourceType : 0; }
// Answers 0 for a pointer outside the table, which also reads as "no flags".
uint32_t m_player_flags(const MPlayerInstance *instance) {
  MPlayerManager *mgr = g_mgr.load();
  MPlayerInstance *p = mplayer::known(const_cast<MPlayerInstance *>(instance));
  return p && mgr ? flagsOf(mgr, p) : 0;
}

int m_player_proc_msg(OsiMsg *msg) {
  MPlayerManager *mgr = g_mgr.load();
  if (!mgr || !msg || !msg->app_handle) {
    MPLAYER_FAILED();
    return -1;
  }
  MPLAYER_LOG("[VOD][MPLAYER][MAIN] m_player_proc_msg msg = %d\n", msg->msgtype);
  MPlayerInstance *p = mplayer::known(static_cast<MPlayerInstance *>(msg->app_handle));
  // Only the IGMP player takes messages here; for other instances the message is ignored and the
  // answer is still 0.
  if (p && (flagsOf(mgr, p) & M_PLAYER_FLAG_IGMP)) call(subs().igmpProcMsg, p, msg);
  // The message's release is the delivery pass's, which calls it once after this handler.
  return 0;
}

}  // extern "C"

namespace {
// These adapters give the VOD module functions with exactly the void-pointer signatures it calls,
// so no function pointer has to be cast.
void *neighbourMgrNew(void *) { return m_player_mgr_new(); }
void neighbourMgrDelete(void *mgr) { m_player_mgr_delete(static_cast<MPlayerManager *>(mgr)); }
// The module's event number becomes the pass flag, so only event 0 delivers; the two words are
// dropped.
int neighbourMgrProc(void *mgr, int event, uintptr_t, uintptr_t) {
  return m_player_mgr_proc(static_cast<MPlayerManager *>(mgr), event);
}
int neighbourSetProperty(void *instance, int property, uintptr_t value) {
  return m_player_set_property(static_cast<MPlayerInstance *>(instance), property, value);
}
}  // namespace

extern "C" {

void m_player_fill_module_neighbours(VodModuleNeighbours *neighbours) {
  if (!neighbours) return;
  neighbours->playerMgrNew = neighbourMgrNew;
  neighbours->playerMgrDelete = neighbourMgrDelete;
  neighbours->playerMgrProc = neighbourMgrProc;
  neighbours->playerSetProperty = neighbourSetProperty;
}

// The position in the array is the whole contract: a reader has to cast each slot back to the
// exact type of the function stored at that index.
void m_player_vod_slots(void *slots[10]) {
  slots[0] = reinterpret_cast<void *>(m_player_open);
  slots[1] = reinterpret_cast<void *>(m_player_set_property);
  slots[2] = reinterpret_cast<void *>(m_player_get_property);
  slots[3] = reinterpret_cast<void *>(m_player_play);
  slots[4] = reinterpret_cast<void *>(m_player_pause);
  slots[5] = reinterpret_cast<void *>(m_player_seek);
  slots[6] = reinterpret_cast<void *>(m_player_close);
  slots[7] = reinterpret_cast<void *>(m_player_zero);
  slots[8] = reinterpret_cast<void *>(m_player_post_msg);
  slots[9] = reinterpret_cast<void *>(m_player_stop);
}

// The cloud terminal's scheme: "vod-cloud-scheme", seven characters ending in "://".
void m_player_cloud_scheme(char out[8]) {
  if (!out) return;
  const char *text = sdk_ini_getString("vod-cloud-scheme");
  if (!(text && std::strlen(text) == 7 && std::strcmp(text + 4, "://") == 0)) text = kDefaultCloudScheme;
  // Eight bytes take in the terminator, which both the checked text and the default have at index
  // 7.
  std::memcpy(out, text, 8);
}

}  // extern "C"
