// The protocol-module registry: one static record. The event queue is a flat array filled
// from the front and compacted only when it is full; "RTTD" takes up to 128 events a round,
// hands the TS player's to it, clears the media cache on request and drops the rest, then
// gives the player ten push ticks and sleeps. Words read across threads without the lock
// (eventPending, the run and exit flags, pushThreadRunning, mediaBufferInUse) are atomics.
#include "protocol_mgr.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "mc_mem.h"
#include "mc_thread.h"
#include "protocol_mgr_internal.h"
#include "sdk_ini.h"
#include "sdk_ini_ms.h"
#include "sdk_os.h"
#include "sdk_print.h"
#include "vod_misc_log.h"

namespace {

constexpr uint32_t kFlagRun = 1u << 1;
constexpr uint32_t kFlagExited = 1u << 2;
constexpr int kRoundEvents = 128;
constexpr int kPushTicks = 10;
// A poster that waits for the protocol thread looks again after each pause of this length;
// config.ini's "ptl-event-poll-ms" shortens it for tests that post many events.
constexpr int kPosterPauseMs = 10;
constexpr const char *kPosterPauseKey = "ptl-event-poll-ms";
constexpr int kCacheEntries = 10;

struct ProtocolBufferCache {
  void *buffers[kCacheEntries];
  uint8_t states[kCacheEntries];  // 0 free, 1 in use, 2 released
  int sizes[kCacheEntries];
};

struct ModuleProtocols {
  void *tsPlayer;
  void *rtsockMgr;
  alignas(std::max_align_t) unsigned char openRecord[PTL_OPEN_RECORD_MAX];
  PtlEvent queue[PTL_QUEUE_LIMIT + 2];
  int count;
  std::atomic<int> readIndex;
  McMutex lock;
  OsiMsg slots[PTL_MESSAGE_SLOTS];
  uint8_t slotUsed[PTL_MESSAGE_SLOTS];
  void *pushThread;
  int pushThreadMade;
  std::atomic<int> pushThreadRunning;
  std::atomic<bool> eventPending;
  std::atomic<uint32_t> flags;
  ProtocolBufferCache *bufferCache;
  DataBuffer *dataBuffer;
  // The block pools' fixed areas are as large as their records on this build.
  alignas(std::max_align_t) unsigned char staticArea1[sizeof(DataBuffer)];
  uint8_t staticArea1Taken;
  alignas(std::max_align_t) unsigned char staticArea2[sizeof(DataBufferQueue)];
  uint8_t staticArea2Taken;
  uint8_t *mediaBuffer;
  std::atomic<bool> mediaBufferInUse;
};
static_assert(sizeof(ModuleProtocols::staticArea1) == sizeof(DataBuffer), "the pool's area holds its record");
static_assert(sizeof(ModuleProtocols::staticArea2) == sizeof(DataBufferQueue), "the queue's area holds its record");

ModuleProtocols g_registry;
std::atomic<ModuleProtocols *> g_live{nullptr};
ProtocolEntries g_entries{};
ProtocolMediaAlloc g_mediaAlloc = nullptr;

void *allocMedia() {
  if (g_mediaAlloc) return g_mediaAlloc(PTL_MEDIA_BUFFER_BYTES);
  return McMem_calloc(1, PTL_MEDIA_BUFFER_BYTES, __FILE__, __LINE__);
}
void freeMedia(ModuleProtocols *me) {
  if (me->mediaBuffer) McMem_free(me->mediaBuffer, __FILE__, __LINE__);
  me->mediaBuffer = nullptr;
}

ModuleProtocols *registryOf(void *registry) {
  return registry == &g_registry && g_live.load() ? &g_registry : nullptr;
}

class Locked {
 public:
  explicit Locked(ModuleProtocols *me) : me_(me) { McMutex_lock(&me_->lock); }
  ~Locked() { McMutex_unlock(&me_->lock); }
  Locked(const Locked &) = delete;
  Locked &operator=(const Locked &) = delete;

 private:
  ModuleProtocols *me_;
};

void *staticArea(int kind) { return protocol_mgr_get_static_area(kind); }
void releaseStaticArea(int, void *area) { protocol_mgr_release_static_area(area); }
const DataBufferStorage kStorage = {staticArea, releaseStaticArea};

bool waitingType(int type) {
  switch (type) {
    case 1: case 2: case 3: case 5: case 6: case 8: case 23: case 24: case 27: case 31: return true;
    default: return false;
  }
}

// The cache clear of "RTTD": the media buffer and its pool go while no session holds them.
void clearMediaCache(ModuleProtocols *me) {
  if (me->mediaBufferInUse.load() || !me->mediaBuffer) return;
  DataBuffer *pool = me->dataBuffer;
  me->dataBuffer = nullptr;
  freeMedia(me);
  VOD_LOG("[PTL] release media_buf\n");
  if (pool) {
    data_buffer_delete(pool);
    VOD_LOG("[PTL] data buffer release ok.\n");
  }
}

void pushThread(void *arg) {
  auto *me = static_cast<ModuleProtocols *>(arg);
  me->pushThreadRunning = 1;
  int pause = sdk_ini_getInt("vod-push-sleep-time");
  if (pause <= 0) pause = 5;
  VOD_LOG("[VOD][MISC][APP][APP] sleep_time = %d\n", pause);
  while (me->flags.load() & kFlagRun) {
    PtlEvent e{};
    for (int i = 0; i < kRoundEvents && PTL_GetEvent(me, &e); ++i) {
      if (e.moduleId == PTL_MODULE_TS_PLAYER) {
        if (g_entries.ts_player_prim) g_entries.ts_player_prim(me->tsPlayer, e.type, e.p1, e.p2);
      } else if (e.moduleId == PTL_MODULE_REGISTRY && e.type == PTL_EVENT_CLEAR_CACHE) {
        clearMediaCache(me);
      }
    }
    me->eventPending = false;
    if (g_entries.ts_player_prim)
      for (int i = 0; i < kPushTicks; ++i) g_entries.ts_player_prim(me->tsPlayer, PTL_EVENT_PUSH_TICK, 0, 0);
    sdk_os_sleep(pause);
  }
  me->flags.fetch_or(kFlagExited);
  me->pushThreadRunning = 0;
  VOD_LOG("PTL_thread_proc exit.!\n");
}

template <typename F>
void timed(const char *line, F &&step) {
  const int64_t start = sdk_time_getMs();
  step();
  const int64_t used = sdk_time_getMs() - start;
  if (used > 100) VOD_LOG(line, static_cast<unsigned>(used));
}

void resetRecord(ModuleProtocols *me) {
  me->tsPlayer = me->rtsockMgr = nullptr;
  std::memset(me->openRecord, 0, sizeof me->openRecord);
  std::memset(me->queue, 0, sizeof me->queue);
  me->count = 0;
  me->readIndex = 0;
  me->lock = 0;
  std::memset(me->slots, 0, sizeof me->slots);
  std::memset(me->slotUsed, 0, sizeof me->slotUsed);
  me->pushThread = nullptr;
  me->pushThreadMade = 0;
  me->pushThreadRunning = 0;
  me->eventPending = false;
  me->flags = 0;
  me->bufferCache = nullptr;
  me->dataBuffer = nullptr;
  std::memset(me->staticArea1, 0, sizeof me->staticArea1);
  me->staticArea1Taken = 0;
  std::memset(me->staticArea2, 0, sizeof me->staticArea2);
  me->staticArea2Taken = 0;
  me->mediaBuffer = nullptr;
  me->mediaBufferInUse = false;
}

}  // namespace

void protocol_mgr_set_media_alloc(ProtocolMediaAlloc alloc) { g_mediaAlloc = alloc; }

extern "C" void protocol_mgr_set_entries(const ProtocolEntries *entries) {
  g_entries = entries ? *entries : ProtocolEntries{};
  if (g_entries.ts_open_record_size > PTL_OPEN_RECORD_MAX) g_entries.ts_open_record_size = PTL_OPEN_RECORD_MAX;
}

extern "C" void protocol_mgr_get_entries(ProtocolEntries *out) {
  if (out) *out = g_entries;
}

extern "C" int ModuleProtocols_new(int, VodModuleHooks *out) {
  if (out) *out = VodModuleHooks{};
  if (!out || g_live.load()) {
    VOD_FAILED_RETURN();
    return -1;
  }
  ModuleProtocols *me = &g_registry;
  resetRecord(me);
  VOD_LOG("[PTL] ModuleProtocols_new 0x%x.", static_cast<unsigned>(reinterpret_cast<uintptr_t>(me)));
  data_buffer_set_storage(&kStorage);
  me->mediaBuffer = static_cast<uint8_t *>(allocMedia());
  if (!me->mediaBuffer) {
    // Without the media buffer no stream can play: the registry is not made.
    VOD_LOG("[PTL] ModuleProtocols_new calloc media buffer failed\n");
    data_buffer_set_storage(nullptr);
    return -1;
  }
  me->dataBuffer = data_buffer_new(0, 1500, me->mediaBuffer, PTL_POOL_BYTES);
  me->bufferCache = static_cast<ProtocolBufferCache *>(McMem_calloc(1, sizeof(ProtocolBufferCache), __FILE__, __LINE__));
  if (!me->dataBuffer || !me->bufferCache || !McMutex_init(&me->lock)) {
    VOD_FAILED_RETURN();
    if (me->dataBuffer) data_buffer_delete(me->dataBuffer);
    if (me->bufferCache) McMem_free(me->bufferCache, __FILE__, __LINE__);
    if (me->lock) McMutex_destroy(&me->lock);
    freeMedia(me);
    resetRecord(me);
    data_buffer_set_storage(nullptr);
    return -1;
  }
  Voip_OSI_Ipc_Init();
  g_live = me;
  if (g_entries.rtsock_mgr_new) me->rtsockMgr = g_entries.rtsock_mgr_new(me);
  if (g_entries.ts_player_new) me->tsPlayer = g_entries.ts_player_new(me);
  me->flags.fetch_or(kFlagRun);
  *out = VodModuleHooks{me, ModuleProtocols_getProperty, nullptr, ModuleProtocols_procEvent};
  VOD_LOG("ModuleProtocols_new Revision: $Revision: 1.1.2.13.4.29 $ \n");
  return 0;
}

extern "C" int ModuleProtocols_getProperty(void *registry, int, void *) {
  if (!registry) VOD_FAILED_RETURN();
  return 0;
}

extern "C" int ModuleProtocols_procEvent(void *registry, int flag, uintptr_t, uintptr_t) {
  ModuleProtocols *me = registryOf(registry);
  if (!me) {
    VOD_FAILED_RETURN();
    return -1;
  }
  if (flag != 0) return 0;
  timed("[VOD] warning Voip_OSI_ProcEvent use %u \n", [] { Voip_OSI_ProcEvent(); });
  if (!me->pushThreadMade) {
    timed("[VOD] warning tavrix_porting_task_create RTTD use %u \n", [me] {
      // Marked before "RTTD" starts: the push thread itself never writes it.
      me->pushThreadMade = 1;
      if (sdk_ini_getInt("vod-push-sleep-time") >= 0) {
        me->pushThread = sdk_os_thread_create("RTTD", pushThread, me, 5, 65536);
        if (!me->pushThread) VOD_ASSERT_FAILED();
        VOD_LOG("[VOD] create PTL RTTD thread me->threadId = %u\n",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(me->pushThread)));
      }
    });
  }
  timed("[VOD] warning ! rtsock_mgr_proc use %u \n", [me] {
    if (g_entries.rtsock_mgr_proc && me->rtsockMgr) g_entries.rtsock_mgr_proc(me->rtsockMgr, 11, 0, 0);
  });
  return 0;
}

extern "C" void ModuleProtocols_delete(VodModuleHooks *hooks) {
  ModuleProtocols *me = hooks ? registryOf(hooks->instance) : nullptr;
  if (!me) {
    VOD_FAILED_RETURN();
    return;
  }
  VOD_LOG("[VOD]  ModuleProtocols_delete call in.\n");
  VOD_LOG("[VOD]  rtsock_mgr delete before.\n");
  if (g_entries.rtsock_mgr_delete && me->rtsockMgr) g_entries.rtsock_mgr_delete(me->rtsockMgr);
  me->rtsockMgr = nullptr;
  VOD_LOG("[VOD]  rtsock_mgr delete after.\n");
  VOD_LOG("[VOD]  ptl thread delete before.\n");
  if (me->pushThreadMade) me->flags.fetch_and(~(kFlagRun | kFlagExited));
  me->flags.fetch_and(~kFlagRun);
  if (me->pushThread) sdk_os_thread_destroy(me->pushThread);
  me->pushThread = nullptr;
  VOD_LOG("[VOD]  ptl thread delete after.\n");
  McMutex_destroy(&me->lock);
  VOD_LOG("[PTL] ts player release before.\n");
  if (g_entries.ts_player_delete && me->tsPlayer) g_entries.ts_player_delete(me->tsPlayer);
  me->tsPlayer = nullptr;
  VOD_LOG("[PTL] ts player release ok.\n");
  VOD_LOG("[PTL] data buffer release before.\n");
  if (me->dataBuffer) data_buffer_delete(me->dataBuffer);
  me->dataBuffer = nullptr;
  VOD_LOG("[PTL] data buffer release ok.\n");
  freeMedia(me);
  me->mediaBufferInUse = false;
  VOD_LOG("[PTL] data buffer release media_buf.\n");
  if (me->bufferCache) {
    for (int i = 0; i < kCacheEntries; ++i)
      if (me->bufferCache->states[i] != 0 && me->bufferCache->buffers[i])
        McMem_free(me->bufferCache->buffers[i], __FILE__, __LINE__);
    McMem_free(me->bufferCache, __FILE__, __LINE__);
  }
  me->bufferCache = nullptr;
  VOD_LOG("[PTL] buffer release ok.\n");
  VOD_LOG("[PTL] rtsp mem release ok.\n");
  VOD_LOG("[PTL] voip osi  release before.\n");
  if (g_entries.osi_timer_uninit) g_entries.osi_timer_uninit();
  VOD_LOG("[PTL] ipc release before\n");
  Voip_OSI_Ipc_UnInit();
  VOD_LOG("[PTL] socket release before\n");
  if (g_entries.osi_socket_uninit) g_entries.osi_socket_uninit();
  VOD_LOG("[PTL] osi release ok.\n");
  g_live = nullptr;
  resetRecord(me);
  data_buffer_set_storage(nullptr);
  VOD_LOG("[PTL] module protocol release ok.\n");
}

extern "C" int ModuleProtocols_clearCache(VodModuleHooks *hooks) {
  ModuleProtocols *me = hooks ? registryOf(hooks->instance) : nullptr;
  if (!me) {
    VOD_FAILED_RETURN();
    return -1;
  }
  VOD_LOG("[VOD]  ModuleProtocols_clearCache call in\n");
  if (!me->mediaBufferInUse.load()) PTL_Event(PTL_MODULE_REGISTRY, PTL_EVENT_CLEAR_CACHE, 0, 0);
  VOD_LOG("[VOD]  ModuleProtocols_clearCache call out\n");
  return 0;
}

extern "C" void PTL_Event(int moduleId, int type, uintptr_t p1, int p2) {
  ModuleProtocols *me = g_live.load();
  if (!me || !(me->flags.load() & kFlagRun)) {
    VOD_FAILED_RETURN();
    return;
  }
  if (type == PTL_EVENT_SOCKET_DATA && p1) {
    if (moduleId != PTL_MODULE_TS_PLAYER) return;
    if (g_entries.ts_player_recv)
      g_entries.ts_player_recv(me->tsPlayer, p1, p2);
    else if (me->dataBuffer)
      // No player to take the block: it goes back to the media pool it was taken from.
      data_buffer_free(me->dataBuffer, reinterpret_cast<DataBlock *>(p1));
    return;
  }
  if (type != PTL_EVENT_SOCKET_DATA)
    VOD_LOG("[VOD][MISC][APP][APP] PTL_Event No SockData type:%d  p1 :%d p2 %d\n", type, static_cast<int>(p1), p2);
  {
    Locked hold(me);
    if (type == PTL_EVENT_OPEN && p1) {
      std::memcpy(me->openRecord, reinterpret_cast<const void *>(p1), g_entries.ts_open_record_size);
      p1 = reinterpret_cast<uintptr_t>(me->openRecord);
    }
    const int taken = me->readIndex.load();
    if (me->count >= PTL_QUEUE_LIMIT && taken > 0) {
      std::memmove(me->queue, me->queue + taken, sizeof(PtlEvent) * static_cast<size_t>(me->count - taken));
      me->count -= taken;
      me->readIndex = 0;
    }
    if (me->count >= PTL_QUEUE_LIMIT) {
      VOD_ASSERT_FAILED();
    } else {
      me->queue[me->count] = PtlEvent{moduleId, type, p1, p2};
      ++me->count;
      me->eventPending = true;
    }
  }
  VOD_LOG("[VOD][MISC][APP][APP] PTL_Event release semi module_id:%d,type:%d  p1 :%d p2 %d,, flag_event_ready = %d..\n",
          moduleId, type, static_cast<int>(p1), p2, me->eventPending.load() ? 1 : 0);
  if (!waitingType(type)) return;
  const int pause = static_cast<int>(std::min<long long>(sdk_ini_getMs(kPosterPauseKey, kPosterPauseMs), kPosterPauseMs));
  do {
    sdk_os_sleep(pause);
  } while (me->eventPending.load() && me->pushThreadRunning.load());
}

extern "C" int PTL_GetEvent(void *registry, PtlEvent *out) {
  ModuleProtocols *me = registryOf(registry);
  if (!me || !out) return 0;
  Locked hold(me);
  const int taken = me->readIndex.load();
  if (taken >= me->count) return 0;
  *out = me->queue[taken];
  me->readIndex = taken + 1;
  return 1;
}

extern "C" OsiMsg *data_buffer_get_msg(void *registry) {
  ModuleProtocols *me = registryOf(registry);
  if (!me) {
    VOD_FAILED_RETURN();
    return nullptr;
  }
  Locked hold(me);
  for (int i = 0; i < PTL_MESSAGE_SLOTS; ++i) {
    if (me->slotUsed[i]) continue;
    OsiMsg *slot = &me->slots[i];
    slot->release = msg_destroy_notify;
    me->slotUsed[i] = 1;
    std::memset(slot->payload, 0, sizeof slot->payload);
    VOD_LOG("[PROTOCOL]data_buffer_get_msg: id = %d.\n", i);
    return slot;
  }
  VOD_FAILED_RETURN();
  return nullptr;
}

extern "C" void msg_destroy_notify(OsiMsg *msg) {
  ModuleProtocols *me = g_live.load();
  if (!msg || !me) {
    VOD_FAILED_RETURN();
    return;
  }
  Locked hold(me);
  for (int i = 0; i < PTL_MESSAGE_SLOTS; ++i) {
    if (&me->slots[i] != msg) continue;
    me->slotUsed[i] = 0;
    VOD_LOG("[PROTOCOL]msg_destroy_notify: id = %d.\n", i);
    return;
  }
  VOD_ASSERT_FAILED();
}

extern "C" int PTL_SendMsg(void *registry, const OsiMsg *tmpl, const void *payload, int length) {
  if (!registryOf(registry) || !tmpl) {
    VOD_FAILED_RETURN();
    return -1;
  }
  if (payload && length > static_cast<int>(sizeof tmpl->payload)) {
    // The slot holds 128 payload bytes: a longer payload is refused, never cut or overrun.
    VOD_ASSERT_FAILED();
    return -1;
  }
  OsiMsg *slot = data_buffer_get_msg(registry);
  if (!slot) {
    VOD_FAILED_RETURN();
    return -1;
  }
  slot->srcId = tmpl->srcId;
  slot->dstId = tmpl->dstId;
  slot->msgtype = tmpl->msgtype;
  slot->app_handle = tmpl->app_handle;
  if (!slot->app_handle) VOD_ASSERT_FAILED();
  if (payload && length > 0)
    std::memcpy(slot->payload, payload, static_cast<size_t>(length));
  else
    std::memcpy(slot->payload, tmpl->payload, sizeof slot->payload);
  const int rc = Voip_OSI_SendMsg(slot);
  if (rc == 0) return 0;
  OsiMsgRelease release = slot->release;
  slot->release = nullptr;
  if (release) release(slot);
  VOD_LOG("[PROTOCOL]PTL sendmsg: Fail!! msgtype=%d\n", tmpl->msgtype);
  VOD_ASSERT_FAILED();
  return rc;
}

// The buffer cache never hands an entry out twice: every allocation is fresh and zeroed and
// every free gives the memory back (no operation marks an entry in use for reuse).
extern "C" void *protocol_mgr_calloc(size_t count, size_t size) {
  ModuleProtocols *me = g_live.load();
  if (!me || !me->bufferCache) {
    VOD_FAILED_RETURN();
    return nullptr;
  }
  return McMem_calloc(count, size, __FILE__, __LINE__);
}

extern "C" void protocol_mgr_free(void *p) {
  ModuleProtocols *me = g_live.load();
  if (!me || !me->bufferCache || !p) {
    VOD_FAILED_RETURN();
    return;
  }
  McMem_free(p, __FILE__, __LINE__);
}

extern "C" char *protocol_mgr_strdup(const char *s) {
  if (!s) {
    VOD_FAILED_RETURN();
    return nullptr;
  }
  const size_t n = std::strlen(s);
  auto *copy = static_cast<char *>(protocol_mgr_calloc(1, n + 1));
  if (!copy) {
    VOD_FAILED_RETURN();
    return nullptr;
  }
  std::memcpy(copy, s, n);
  return copy;
}

extern "C" DataBuffer *protocol_mgr_get_data_buffer(void *registry) {
  ModuleProtocols *me = registryOf(registry);
  if (!me) {
    VOD_FAILED_RETURN();
    return nullptr;
  }
  me->mediaBufferInUse = true;
  if (me->mediaBuffer || me->dataBuffer) return me->dataBuffer;
  me->mediaBuffer = static_cast<uint8_t *>(allocMedia());
  if (!me->mediaBuffer) {
    // No pool over a missing buffer: the caller gets null and may ask again.
    VOD_LOG("[PTL] protocol_mgr_get_data_buffer calloc media buffer failed\n");
    return nullptr;
  }
  me->dataBuffer = data_buffer_new(0, 1500, me->mediaBuffer, PTL_POOL_BYTES);
  return me->dataBuffer;
}

extern "C" void protocol_mgr_release_data_buffer(void *registry) {
  ModuleProtocols *me = registryOf(registry);
  if (!me) {
    VOD_FAILED_RETURN();
    return;
  }
  me->mediaBufferInUse = false;
  VOD_LOG("[PTL] protocol_mgr_release_data_buffer\n");
}

extern "C" int protocol_mgr_reset_data_buffer(void) {
  ModuleProtocols *me = g_live.load();
  if (me && me->dataBuffer) data_buffer_reset(me->dataBuffer);
  return 0;
}

extern "C" void *protocol_mgr_get_static_area(int kind) {
  ModuleProtocols *me = &g_registry;
  uint8_t *taken = kind == DATA_BUFFER_AREA_POOL ? &me->staticArea1Taken
                   : kind == DATA_BUFFER_AREA_QUEUE ? &me->staticArea2Taken
                                                    : nullptr;
  if (!taken || *taken) return nullptr;
  *taken = 1;
  return kind == DATA_BUFFER_AREA_POOL ? static_cast<void *>(me->staticArea1) : static_cast<void *>(me->staticArea2);
}

extern "C" void protocol_mgr_release_static_area(void *area) {
  ModuleProtocols *me = &g_registry;
  if (area == me->staticArea1) {
    std::memset(me->staticArea1, 0, sizeof me->staticArea1);
    me->staticArea1Taken = 0;
  } else if (area == me->staticArea2) {
    std::memset(me->staticArea2, 0, sizeof me->staticArea2);
    me->staticArea2Taken = 0;
  }
}

extern "C" void *protocol_mgr_instance(void) { return g_live.load(); }
extern "C" const void *protocol_mgr_media_buffer(void) {
  ModuleProtocols *me = g_live.load();
  return me ? me->mediaBuffer : nullptr;
}
extern "C" int protocol_mgr_push_thread_running(void) {
  ModuleProtocols *me = g_live.load();
  return me && me->pushThreadRunning.load() ? 1 : 0;
}
