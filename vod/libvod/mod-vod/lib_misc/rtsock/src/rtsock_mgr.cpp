// The RTSP/RTP socket manager: its items and ids, the data copies of messages in flight, the
// "RTPC" receive thread with its poll, and the hand-over of what the receivers cut.
//
// "RTPC" holds the item lock for a whole cycle of up to three poll passes and releases it only
// around a data-block hand-over (PTL_Event, PTL_SendMsg of a block's bytes); every other post
// is sent with the lock held. The copy lock is always the inner one. A block that no owner
// takes goes back to its pool, and a copy made when many are in flight is still recorded, so
// that its release frees it.
#include <cstring>
#include <new>

#include "mc_mem.h"
#include "osi_ipc.h"
#include "osi_socket.h"
#include "osi_timer.h"
#include "protocol_mgr.h"
#include "rtsock_internal.h"
#include "sdk_ini.h"
#include "sdk_os.h"
#include "sdk_print.h"
#include "sdk_time.h"
#include "vod_porting.h"

#include "rtsock_log.h"

namespace rtsock {

namespace {

std::atomic<RtsockMgr *> g_mgr{nullptr};

constexpr int kPollPasses = 3;
constexpr int kReadIterations = 500;
constexpr int kHttpIterations = 10;
constexpr int kOwnerStream = 37;
constexpr int kOwnerWmv = 35;
constexpr int kPageEventType = 257;
constexpr int kSignallingLost = 5251;

bool eligible(const RtsockItem &item) { return (item.flags & kFlagInUse) && !item.failed && item.sockId > 0; }

// The connect clock of one item: true (with the item failed and its owner told) when it ran out.
bool connectTimedOut(RtsockMgr *mgr, RtsockItem &item, const char *line) {
  if (!item.connect_start) return false;
  const uint64_t now = nowMs();
  // A connect made at 0 ms of the clock is stamped 1 (0 stands for "none"): until the clock
  // reaches the stamp no time has passed.
  if (now <= item.connect_start || now - item.connect_start <= kConnectTimeoutMs) return false;
  RTSOCK_LOG(line, static_cast<int>(now - item.connect_start));
  rtsock_mgr_post_event(mgr, &item, SOCKET_EVENT_TYPE_FAILED);
  item.connect_start = 0;
  item.failed = 1;
  return true;
}

int itemEvent(RtsockMgr *mgr, RtsockItem &item, int event) {
  if (event != SOCKET_EVENT_TYPE_READ) {
    rtsock_mgr_post_event(mgr, &item, event);
    return -1;
  }
  int (*receiver)(RtsockMgr *, RtsockItem *) = nullptr;
  int limit = kReadIterations;
  const bool http = item.kind == RTSOCK_KIND_HTTP;
  if (http) {
    receiver = rtsock_mgr_http_recv;
    limit = kHttpIterations;
  } else if (item.transport == 0) {
    receiver = item.kind == RTSOCK_KIND_PLAIN ? rtsock_mgr_stream_recv : rtsock_mgr_interleave_recv;
  } else {
    receiver = item.kind == RTSOCK_KIND_RTSP ? rtsock_mgr_udp_rtsp_recv : rtsock_mgr_udp_recvfrom;
  }
  const int id = item.id;
  int result = 0;
  int iterations = 0;
  while (iterations < limit) {
    result = receiver(mgr, &item);
    ++iterations;
    if (http) mgr->sleep_ms = 20;
    // A hand-over may have let the item be closed: its slot is not ours any more.
    if (result <= 0 || item.id != id || !(item.flags & kFlagInUse)) break;
  }
  if (iterations >= limit && result > 0 && receiver == rtsock_mgr_udp_recvfrom) RTSOCK_ASSERT_FAILED();
  if (every(mgr->log_repeat, 1000)) RTSOCK_LOG("[PTL] repeat_timer = %d.\n", iterations);
  return result;
}

int pollPass(RtsockMgr *mgr) {
  SdkSocketSet read, write, except;
  SdkSocketSet_clear(&read);
  SdkSocketSet_clear(&write);
  SdkSocketSet_clear(&except);
  int highest = 0;
  bool any = false;
  for (const RtsockItem &item : mgr->items) {
    if (!eligible(item)) continue;
    any = true;
    SdkSocketSet_add(&except, item.sockId);
    if ((item.transport == 0 && item.connected) || item.transport == 1) SdkSocketSet_add(&read, item.sockId);
    if ((item.transport == 0 && item.connect_pending) || (item.transport == 1 && item.bind_pending))
      SdkSocketSet_add(&write, item.sockId);
    if (item.sockId > highest) highest = item.sockId;
  }
  for (RtsockItem &item : mgr->items) {
    connectTimedOut(mgr, item, "[RTSOCK] connect timeout time = %d\n");
    if ((item.flags & kFlagTsPacketising) && item.last_data && nowMs() - item.last_data > kTsFlushMs && item.block) {
      item.last_data = 0;
      DataBlock *block = item.block;
      item.block = nullptr;
      rtsock_mgr_deliver(mgr, &item, block);
      RTSOCK_LOG("[RTSOCK] send end data.\n");
    }
  }
  if (!any) return -3;
  if (network_socket_select(highest + 1, &read, &write, &except, 0) < 0) {
    RTSOCK_LOG("[VOD][PTL][RTSOCK2] tavrix_porting_socket_select failed\n");
    return -1;
  }
  int result = -1;
  for (RtsockItem &item : mgr->items) {
    if (!eligible(item)) continue;
    if (connectTimedOut(mgr, item, "[RTSOCK] connect timeout, time = %d\n")) return result;
    const int sock = item.sockId;
    if (SdkSocketSet_has(&except, sock)) {
      RTSOCK_ASSERT_FAILED();
      item.failed = 1;
      rtsock_mgr_post_event(mgr, &item, SOCKET_EVENT_TYPE_ERROR);
      RTSOCK_LOG("[PTL] poll select error event=%d,sockid = %d.\n", SOCKET_EVENT_TYPE_ERROR, sock);
      return result;
    }
    if (SdkSocketSet_has(&read, sock)) {
      if (item.fc_queue && item.fc_threshold != 0 &&
          static_cast<int>(data_buffer_queue_count(item.fc_queue)) >= item.fc_threshold) {
        mgr->sleep_ms = 20;
        continue;
      }
      if (every(mgr->log_read, 1000))
        RTSOCK_LOG("[RTSOCK]TAVRIX_FD_ISSET SOCKET_EVENT_TYPE_READ %d.\n",
                   static_cast<int>(data_buffer_used_percent(item.pool)));
      result = itemEvent(mgr, item, SOCKET_EVENT_TYPE_READ);
      if (!(item.flags & kFlagInUse) || item.sockId != sock) continue;
    }
    if (SdkSocketSet_has(&write, sock)) {
      RTSOCK_LOG("[RTSOCK] sock %d.connect success, time = %d\n", sock, static_cast<int>(nowMs()));
      if (item.transport == 0 && item.connect_pending) {
        item.connect_pending = 0;
        item.connected = 1;
        item.connect_start = 0;
        rtsock_mgr_post_event(mgr, &item, SOCKET_EVENT_TYPE_CONNECT);
      } else if (item.transport == 1 && item.bind_pending) {
        item.bind_pending = 0;
        item.connect_start = 0;
        rtsock_mgr_post_event(mgr, &item, SOCKET_EVENT_TYPE_CONNECT);
      }
    }
  }
  return result;
}

void threadProc(void *arg) {
  auto *mgr = static_cast<RtsockMgr *>(arg);
  RTSOCK_LOG("[VOD][RTSOCK] sleep_time = %d\n", static_cast<int>(mgr->sleep_ms.load()));
  while (mgr->running.load()) {
    {
      ItemLock hold(mgr);
      for (int pass = 0; pass < kPollPasses; ++pass)
        if (pollPass(mgr) < 0) break;
    }
    ++mgr->cycles;
    McThread_sleep(mgr->sleep_ms.load());
  }
  RTSOCK_LOG("rtsock_thread_proc exit.!\n");
}

// Where an item's messages go: copied out of the item for a post made without the lock.
struct Addressee {
  int32_t id;
  uint16_t owner;
  void *app_handle;
};
Addressee addresseeOf(const RtsockItem *item) { return {item->id, item->owner, item->app_handle}; }

int send(RtsockMgr *mgr, const Addressee &to, const RtsockEventPayload &payload) {
  OsiMsg header{};
  header.srcId = RTSOCK_SOURCE_MODULE;
  header.dstId = to.owner;
  header.msgtype = 1;
  header.app_handle = to.app_handle;
  return PTL_SendMsg(mgr->owner, &header, &payload, static_cast<int>(sizeof payload));
}

void postData(RtsockMgr *mgr, const Addressee &to, const void *bytes, int n) {
  RtsockEventPayload payload{};
  payload.event = SOCKET_EVENT_TYPE_READ;
  payload.id = to.id;
  payload.length = n;
  payload.release = rtsock_mgr_msg_release;
  payload.data = static_cast<char *>(rtsock_mgr_msg_alloc(mgr, static_cast<size_t>(n) + 1));
  if (payload.data)
    std::memcpy(payload.data, bytes, static_cast<size_t>(n));
  else
    RTSOCK_ASSERT_FAILED();
  if (send(mgr, to, payload) != 0) {
    rtsock_mgr_msg_release(&payload);
    RTSOCK_ASSERT_FAILED();
  }
}

}  // namespace

RtsockMgr *manager() { return g_mgr.load(); }

uint64_t nowMs() { return sdk_time_getMs(); }

bool every(uint64_t &stamp, uint64_t period) {
  const uint64_t now = nowMs();
  if (stamp && now - stamp < period) return false;
  stamp = now ? now : 1;
  return true;
}

RtsockItem *rtsock_mgr_open_item(RtsockMgr *mgr, int id) {
  if (!mgr) return nullptr;
  if (id == -1) {
    if (mgr->id_counter > RTSOCK_ID_COUNTER_MAX) mgr->id_counter = 0;
    for (int slot = 0; slot < RTSOCK_MAX_ITEMS; ++slot) {
      RtsockItem &item = mgr->items[slot];
      if (item.flags & kFlagInUse) continue;
      item.id = static_cast<int32_t>(mgr->id_counter) + slot + RTSOCK_FIRST_ID;
      ++mgr->id_counter;
      item.flags |= kFlagInUse;
      item.recv_size = kDefaultRecvSize;
      item.rx_limit = kTextBuffer;
      item.pool = nullptr;
      RTSOCK_LOG("[PTL][RTSOCK][rtsock_mgr_open_item] item = 0x%x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(&item)));
      return &item;
    }
    RTSOCK_ASSERT_FAILED();
    return nullptr;
  }
  for (RtsockItem &item : mgr->items)
    if ((item.flags & kFlagInUse) && item.id == id) return &item;
  RTSOCK_ASSERT_FAILED();
  return nullptr;
}

int rtsock_mgr_close_item(RtsockMgr *mgr, RtsockItem *item) {
  if (!mgr || item < mgr->items || item >= mgr->items + RTSOCK_MAX_ITEMS) {
    RTSOCK_FAILED_RETURN();
    return -1;
  }
  RTSOCK_LOG("[PTL][RTSOCK][rtsock_mgr_close_item] item = 0x%x, item->sockId = %d\n",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(item)), item->sockId);
  if (item->block && item->pool) data_buffer_free(item->pool, item->block);
  std::memset(static_cast<void *>(item), 0, sizeof *item);
  return 0;
}

void rtsock_mgr_wait(RtsockMgr *) { McThread_sleep(50); }

void *rtsock_mgr_msg_alloc(RtsockMgr *mgr, size_t size) {
  void *copy = McMem_calloc(1, size, __FILE__, __LINE__);
  if (!copy) return nullptr;
  McMutex_lock(&mgr->copy_lock);
  mgr->copies.push_back(copy);
  McMutex_unlock(&mgr->copy_lock);
  return copy;
}

void rtsock_mgr_msg_free(RtsockMgr *mgr, void *copy) {
  if (!mgr || !copy) return;
  bool found = false;
  McMutex_lock(&mgr->copy_lock);
  for (auto &slot : mgr->copies) {
    if (slot != copy) continue;
    slot = mgr->copies.back();
    mgr->copies.pop_back();
    found = true;
    break;
  }
  McMutex_unlock(&mgr->copy_lock);
  if (found)
    McMem_free(copy, __FILE__, __LINE__);
  else
    RTSOCK_ASSERT_FAILED();
}

void rtsock_mgr_post_data(RtsockMgr *mgr, RtsockItem *item, const void *bytes, int n) {
  postData(mgr, addresseeOf(item), bytes, n);
}

void rtsock_mgr_post_event(RtsockMgr *mgr, RtsockItem *item, int event) {
  RtsockEventPayload payload{};
  payload.event = static_cast<uint32_t>(event);
  payload.id = item->id;
  if (send(mgr, addresseeOf(item), payload) != 0) RTSOCK_ASSERT_FAILED();
}

int rtsock_mgr_deliver(RtsockMgr *mgr, RtsockItem *item, DataBlock *block) {
  if (!block) return 0;
  const int id = item->id;
  const int owner = item->kind == RTSOCK_KIND_TS ? static_cast<int>(RTSOCK_OWNER_TS_PLAYER) : static_cast<int>(item->owner);
  DataBuffer *pool = item->pool;
  const Addressee to = addresseeOf(item);
  ++mgr->blocksDelivered;
  McMutex_unlock(&mgr->item_lock);
  switch (owner) {
    case RTSOCK_OWNER_TS_PLAYER: PTL_Event(RTSOCK_OWNER_TS_PLAYER, PTL_EVENT_SOCKET_DATA, reinterpret_cast<uintptr_t>(block), id); break;
    case RTSOCK_OWNER_RTSP_CLIENT:
    case kOwnerStream:
      postData(mgr, to, block->data, static_cast<int>(block->length));
      data_buffer_free(pool, block);
      break;
    default:
      // No module takes data blocks but the transport-stream player: the block goes back.
      if (owner == kOwnerWmv) PTL_Event(kOwnerWmv, PTL_EVENT_SOCKET_DATA, reinterpret_cast<uintptr_t>(block), id);
      else RTSOCK_ASSERT_FAILED();
      data_buffer_free(pool, block);
      break;
  }
  McMutex_lock(&mgr->item_lock);
  return (item->flags & kFlagInUse) && item->id == id ? 0 : -1;
}

void rtsock_mgr_post_unusable(RtsockMgr *mgr) {
  // A hostile stream can make this happen every 2 KiB; the page learns nothing more from a
  // second notice within the same second.
  if (mgr && !every(mgr->unusable_posted, 1000)) return;
  TavrixEventQueue_post(kPageEventType, kSignallingLost, 1);
}

}  // namespace rtsock

using namespace rtsock;

extern "C" void *rtsock_mgr_new(void *owner) {
  void *memory = McMem_calloc(1, sizeof(RtsockMgr), __FILE__, __LINE__);
  if (!memory) {
    RTSOCK_FAILED_RETURN();
    return nullptr;
  }
  auto *mgr = new (memory) RtsockMgr{};
  mgr->owner = owner;
  McMutex_init(&mgr->copy_lock);
  McMutex_init(&mgr->item_lock);
  mgr->running = 1;
  g_mgr = mgr;
  return mgr;
}

extern "C" int rtsock_mgr_proc(void *handle, int event, uintptr_t, uintptr_t) {
  auto *mgr = static_cast<RtsockMgr *>(handle);
  if (!mgr) {
    RTSOCK_FAILED_RETURN();
    return -1;
  }
  if (event != 11 || (mgr->started & 1u)) return 0;
  mgr->started |= 1u;
  const int sleep = sdk_ini_getInt("vod-recv-sleep-time");
  mgr->sleep_ms = sleep == 0 ? 10 : sleep;
  if (sleep < 0) return 0;
  mgr->thread = McThread_create("RTPC", 5, 65536, threadProc, mgr);
  if (!mgr->thread) RTSOCK_ASSERT_FAILED();
  RTSOCK_LOG("me->thread_id = %d\n", static_cast<int>(reinterpret_cast<uintptr_t>(mgr->thread)));
  return 0;
}

extern "C" void rtsock_mgr_delete(void *handle) {
  auto *mgr = static_cast<RtsockMgr *>(handle);
  if (!mgr) {
    RTSOCK_FAILED_RETURN();
    return;
  }
  RTSOCK_LOG("[PTL] rtsock_mgr_delete call in.\n");
  mgr->running = 0;
  RTSOCK_LOG("[PTL] rtsock_mgr_delete 2.\n");
  // The join below waits for the polling thread to leave its loop (one sleep_ms at the most):
  // no fixed wait before it.
  RTSOCK_LOG("[PTL] rtsock_mgr_delete 3.\n");
  if (mgr->thread) {
    McThread_join(mgr->thread, 0);
    McThread_destroy(mgr->thread);
    mgr->thread = nullptr;
  }
  RTSOCK_LOG("[PTL] rtsock_mgr_delete 4.\n");
  // Items still open when the manager goes are closed with it: their OS sockets would
  // otherwise stay taken, since no rtsock_close can find them once the manager is gone.
  for (RtsockItem &item : mgr->items) {
    if (!(item.flags & kFlagInUse)) continue;
    if (item.sockId > 0) network_socket_close(item.sockId);
    rtsock_mgr_close_item(mgr, &item);
  }
  // The interface finds no manager from here on; a copy released later is not ours to free.
  RtsockMgr *expected = mgr;
  g_mgr.compare_exchange_strong(expected, nullptr);
  McMutex_lock(&mgr->copy_lock);
  for (void *copy : mgr->copies) McMem_free(copy, __FILE__, __LINE__);
  mgr->copies.clear();
  McMutex_unlock(&mgr->copy_lock);
  McMutex_destroy(&mgr->copy_lock);
  McMutex_destroy(&mgr->item_lock);
  RTSOCK_LOG("[PTL] rtsock_mgr_delete 5.\n");
  RTSOCK_LOG("[PTL] rtsock_mgr_delete call end.\n");
  mgr->~RtsockMgr();
  McMem_free(mgr, __FILE__, __LINE__);
}

extern "C" void rtsock_mgr_msg_release(RtsockEventPayload *payload) {
  if (!payload || !payload->data) return;
  RtsockMgr *mgr = manager();
  if (mgr) rtsock_mgr_msg_free(mgr, payload->data);
  payload->data = nullptr;
}

extern "C" int rtsock_get_stats(RtsockStats *out) {
  RtsockMgr *mgr = manager();
  if (!mgr || !out) return -1;
  out->cycles = mgr->cycles;
  out->blocksDelivered = mgr->blocksDelivered;
  out->datagramsCut = mgr->datagramsCut;
  out->datagramsDropped = mgr->datagramsDropped;
  out->messagesDropped = mgr->messagesDropped;
  McMutex_lock(&mgr->copy_lock);
  out->copiesInFlight = static_cast<uint32_t>(mgr->copies.size());
  McMutex_unlock(&mgr->copy_lock);
  return 0;
}

extern "C" void rtsock_install(void) {
  ProtocolEntries entries{};
  protocol_mgr_get_entries(&entries);
  entries.rtsock_mgr_new = rtsock_mgr_new;
  entries.rtsock_mgr_proc = rtsock_mgr_proc;
  entries.rtsock_mgr_delete = rtsock_mgr_delete;
  entries.osi_timer_uninit = Voip_OSI_Timer_UnInit;
  entries.osi_socket_uninit = Voip_OSI_SocketUnInit;
  protocol_mgr_set_entries(&entries);
}
