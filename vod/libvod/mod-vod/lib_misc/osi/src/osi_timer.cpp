// The VOD OS layer's timer service: 50 timer records on the SDK heap, 32 queue records, a
// ring of free ids reused in the order they were freed, and the tick that walks the queues
// from the longest durations down to the delta list. Each queue is a circular doubly linked
// list through the timers' prev/next ids; a timer's delta counts the ticks between the expiry
// of the one before it (or now, for the head) and its own.
//
// The small utilities of the same layer follow: the 10 ms clock, MD5, CRC-16 and the date stamp.
#include "osi_timer.h"

#include <cstring>

#include "mc_mem.h"
#include "osi_ipc.h"
#include "sdk_digest.h"
#include "sdk_print.h"
#include "sdk_time.h"

#define TIMER_LOG(...) SDK_LOG("debug-libvod-level", 7, __VA_ARGS__)

namespace {

// The record begins with the fields the inspection hands out.
struct OsiTimer : OsiTimerInfo {
  uint32_t userValue1;
  uint32_t userValue2;
  uint16_t prev;
  uint16_t next;
};

struct OsiTimerQueue {
  uint32_t period;
  uint32_t remaining;
  uint16_t head;
  uint16_t tail;
  uint16_t count;
};

struct OsiTimerOwnerStats {
  uint32_t created;
  uint32_t running;
  uint32_t maxRunning;
};

struct FreeRing {
  uint16_t ids[OSI_TIMER_COUNT];
};

constexpr uint32_t kExpiryLength = 156;
constexpr const char *kTraceNames[] = {"create", "delete", "start", "restart", "stop", "restop", "expire"};

OsiTimerOwnerStats *g_ownerStats = nullptr;
OsiTimer *g_timers = nullptr;
FreeRing *g_ring = nullptr;
OsiTimerQueue g_queues[OSI_TIMER_QUEUES];
uint32_t g_freeCount = 0;
uint32_t g_takePos = 0;
uint32_t g_returnPos = 0;
OsiTimerOwnerStats g_total{};
uint32_t g_failures[OSI_TIMER_FAIL_COUNTERS];
int64_t g_baseMs = 0;
uint32_t g_processed = 0;
int g_traceOn = 0;
int32_t g_traced[5] = {-1, -1, -1, -1, -1};

// Every failure prints the assertion line with the caller's place and counts against its code.
uint32_t failAt(uint32_t code, int line) {
  sdk_printf("%s(%d) : assert failed\n", __FILE__, line);
  const uint32_t index = code & 0xFFu;
  if (index < OSI_TIMER_FAIL_COUNTERS) ++g_failures[index];
  return code;
}
#define TIMER_FAIL(code) failAt((code), __LINE__)

void trace(uint32_t id, uint32_t event) {
  if (g_traceOn) Voip_OSI_Timer_Trace(id, event);
}

void raiseRunning(OsiTimerOwnerStats &s) {
  ++s.running;
  if (s.running > s.maxRunning) s.maxRunning = s.running;
}
void lowerRunning(OsiTimerOwnerStats &s) {
  if (s.running) --s.running;
}

uint32_t wheelPeriod(int queue) {
  if (queue >= 1 && queue <= 9) return 10u * static_cast<uint32_t>(queue);
  if (queue >= 11 && queue <= 19) return 100u * static_cast<uint32_t>(queue - 10);
  if (queue >= 21 && queue <= 29) return 1000u * static_cast<uint32_t>(queue - 20);
  return 0;
}

void resetQueues() {
  for (int i = 0; i < OSI_TIMER_QUEUES; ++i)
    g_queues[i] = OsiTimerQueue{wheelPeriod(i), 0, OSI_TIMER_NO_LINK, OSI_TIMER_NO_LINK, 0};
}

void markFree(OsiTimer &t) {
  t = OsiTimer{};
  t.owner = OSI_TIMER_OWNERS;
  t.currentQueue = t.secondQueue = t.thirdQueue = OSI_TIMER_NO_QUEUE;
  t.prev = t.next = OSI_TIMER_NO_LINK;
}

// Appends to a wheel queue: every timer there shares the queue's period, so the newcomer
// expires one period from now, after the current tail.
uint32_t appendWheel(int queue, uint16_t id) {
  if (queue < 1 || queue > 29 || wheelPeriod(queue) == 0) return OSI_TIMER_NOT_PLACED;
  OsiTimerQueue &q = g_queues[queue];
  OsiTimer &t = g_timers[id];
  t.currentQueue = static_cast<uint8_t>(queue);
  ++q.count;
  if (q.head == OSI_TIMER_NO_LINK) {
    t.prev = t.next = id;
    t.delta = q.period;
    q.head = id;
  } else {
    t.prev = q.tail;
    t.next = q.head;
    g_timers[q.tail].next = id;
    g_timers[q.head].prev = id;
    t.delta = q.period - q.remaining;
  }
  q.tail = id;
  q.remaining = q.period;
  return OSI_TIMER_OK;
}

// Inserts into the delta list in expiry order; a timer due in the same tick as others goes
// before them.
uint32_t insertDelta(uint16_t id) {
  OsiTimerQueue &q = g_queues[0];
  OsiTimer &t = g_timers[id];
  if (q.head == OSI_TIMER_NO_LINK) {
    t.currentQueue = 0;
    ++q.count;
    t.prev = t.next = id;
    t.delta = t.period;
    q.head = q.tail = id;
    q.remaining = t.period;
    return OSI_TIMER_OK;
  }
  uint32_t sum = 0;
  uint16_t cur = q.head;
  for (int steps = 0; steps < OSI_TIMER_WALK_LIMIT; ++steps) {
    OsiTimer &c = g_timers[cur];
    sum += c.delta;
    if (sum >= t.period) {
      t.prev = c.prev;
      t.next = cur;
      g_timers[c.prev].next = id;
      c.prev = id;
      t.delta = t.period - (sum - c.delta);
      c.delta = sum - t.period;
      if (cur == q.head) q.head = id;
      t.currentQueue = 0;
      ++q.count;
      return OSI_TIMER_OK;
    }
    if (cur == q.tail) {
      t.prev = cur;
      t.next = q.head;
      g_timers[q.head].prev = id;
      c.next = id;
      t.delta = t.period - sum;
      q.tail = id;
      q.remaining = t.period;
      t.currentQueue = 0;
      ++q.count;
      return OSI_TIMER_OK;
    }
    cur = c.next;
  }
  return TIMER_FAIL(OSI_TIMER_WALK_TOO_LONG);
}

// Places a running timer: whole seconds from 1 to 999 go through the wheel, digit by digit
// (units first, then tens, then hundreds); every other period goes to the delta list.
uint32_t place(uint16_t id) {
  OsiTimer &t = g_timers[id];
  t.currentQueue = t.secondQueue = t.thirdQueue = OSI_TIMER_NO_QUEUE;
  const uint32_t tenths = t.period * 10u;
  const uint32_t seconds = tenths / 100u;
  if (tenths % 100u != 0 || seconds == 0 || seconds >= 1000) return insertDelta(id);
  const uint32_t u = seconds % 10, tens = (seconds / 10) % 10, h = seconds / 100;
  int first;
  if (u != 0) {
    first = static_cast<int>(u);
    if (tens != 0) t.secondQueue = static_cast<uint8_t>(10 + tens);
    if (h != 0) t.thirdQueue = static_cast<uint8_t>(20 + h);
  } else if (tens != 0) {
    first = static_cast<int>(10 + tens);
    if (h != 0) t.thirdQueue = static_cast<uint8_t>(20 + h);
  } else {
    first = static_cast<int>(20 + h);
  }
  return appendWheel(first, id);
}

// Takes a running timer out of its queue, keeping the deltas of the others.
void unlinkRunning(uint16_t id) {
  OsiTimer &t = g_timers[id];
  if (t.currentQueue >= OSI_TIMER_QUEUES) return;
  OsiTimerQueue &q = g_queues[t.currentQueue];
  if (q.count) --q.count;
  if (q.count == 0) {
    q.head = q.tail = OSI_TIMER_NO_LINK;
    q.remaining = 0;
  } else {
    g_timers[t.prev].next = t.next;
    g_timers[t.next].prev = t.prev;
    if (id == q.tail) {
      q.remaining = q.remaining > t.delta ? q.remaining - t.delta : 0;
      q.tail = t.prev;
    } else {
      g_timers[t.next].delta += t.delta;
    }
    if (id == q.head) q.head = t.next;
  }
  t.prev = t.next = OSI_TIMER_NO_LINK;
}

// Takes the head of a queue whose delta has run out; the next timer's delta already counts
// from this moment.
uint16_t popHead(OsiTimerQueue &q) {
  const uint16_t id = q.head;
  OsiTimer &t = g_timers[id];
  --q.count;
  if (q.count == 0) {
    q.head = q.tail = OSI_TIMER_NO_LINK;
  } else {
    g_timers[t.prev].next = t.next;
    g_timers[t.next].prev = t.prev;
    q.head = t.next;
  }
  t.prev = t.next = OSI_TIMER_NO_LINK;
  return id;
}

void sendExpiry(uint16_t id, const OsiTimer &t) {
  auto *msg = static_cast<OsiMsg *>(McMem_calloc(1, sizeof(OsiMsg), __FILE__, __LINE__));
  if (!msg) {
    TIMER_FAIL(OSI_TIMER_NOT_PLACED);
    return;
  }
  msg->srcId = OSI_TIMER_MSG_SOURCE;
  msg->dstId = t.owner;
  msg->msgtype = 0;
  msg->length = static_cast<uint16_t>(sizeof(OsiMsg) > kExpiryLength ? sizeof(OsiMsg) : kExpiryLength);
  const uint32_t words[3] = {id, t.userValue1, t.userValue2};
  std::memcpy(msg->payload, words, sizeof words);
  if (Voip_OSI_SendMsg(msg) != 0) {
    sdk_printf("%s(%d) : assert failed\n", __FILE__, __LINE__);
    McMem_free(msg, __FILE__, __LINE__);
  }
}

// The expiry of a timer: a periodic one goes back into the wheel at once, a one-shot one
// becomes created; the message goes to the owner either way.
void expire(uint16_t id) {
  OsiTimer &t = g_timers[id];
  t.currentQueue = OSI_TIMER_NO_QUEUE;
  if (t.periodic) {
    if (place(id) != OSI_TIMER_OK) {
      TIMER_FAIL(OSI_TIMER_NOT_PLACED);
      t.state = OSI_TIMER_STATE_CREATED;
      lowerRunning(g_total);
      lowerRunning(g_ownerStats[t.owner]);
    }
  } else {
    t.state = OSI_TIMER_STATE_CREATED;
    t.secondQueue = t.thirdQueue = OSI_TIMER_NO_QUEUE;
    lowerRunning(g_total);
    if (t.owner < OSI_TIMER_OWNERS) lowerRunning(g_ownerStats[t.owner]);
  }
  sendExpiry(id, t);
  trace(id, OSI_TRACE_EXPIRE);
}

bool haveTable() { return g_timers != nullptr; }

}  // namespace

extern "C" uint32_t Voip_OSI_Timer_Init(void) {
  if (haveTable()) Voip_OSI_Timer_UnInit();
  g_baseMs = 0;
  g_processed = 0;
  g_total = OsiTimerOwnerStats{};
  std::memset(g_failures, 0, sizeof g_failures);
  g_traceOn = 0;
  for (int32_t &id : g_traced) id = -1;
  g_ownerStats = static_cast<OsiTimerOwnerStats *>(
      McMem_calloc(OSI_TIMER_OWNERS, sizeof(OsiTimerOwnerStats), __FILE__, __LINE__));
  g_timers = static_cast<OsiTimer *>(McMem_calloc(OSI_TIMER_COUNT, sizeof(OsiTimer), __FILE__, __LINE__));
  g_ring = static_cast<FreeRing *>(McMem_calloc(1, sizeof(FreeRing), __FILE__, __LINE__));
  if (!g_ownerStats || !g_timers || !g_ring) {
    Voip_OSI_Timer_UnInit();
    return TIMER_FAIL(OSI_TIMER_NO_MEMORY);
  }
  for (uint16_t i = 0; i < OSI_TIMER_COUNT; ++i) {
    markFree(g_timers[i]);
    g_ring->ids[i] = i;
  }
  g_freeCount = OSI_TIMER_COUNT;
  g_takePos = g_returnPos = 0;
  resetQueues();
  TIMER_LOG("[OSI] Voip_OSI_Timer_Init ok\n");
  return OSI_TIMER_OK;
}

extern "C" void Voip_OSI_Timer_UnInit(void) {
  std::memset(g_queues, 0, sizeof g_queues);
  g_freeCount = g_takePos = g_returnPos = 0;
  if (g_ring) McMem_free(g_ring, __FILE__, __LINE__);
  if (g_timers) McMem_free(g_timers, __FILE__, __LINE__);
  if (g_ownerStats) McMem_free(g_ownerStats, __FILE__, __LINE__);
  g_ring = nullptr;
  g_timers = nullptr;
  g_ownerStats = nullptr;
}

extern "C" uint32_t Voip_OSI_Timer_Create(uint32_t ownerModule, uint32_t *timerId) {
  if (ownerModule >= OSI_TIMER_OWNERS) return TIMER_FAIL(OSI_TIMER_BAD_OWNER);
  if (!timerId) return TIMER_FAIL(OSI_TIMER_NO_PLACE);
  if (!haveTable() || g_freeCount == 0) return TIMER_FAIL(OSI_TIMER_NO_FREE_ID);
  const uint16_t id = g_ring->ids[g_takePos];
  if (id >= OSI_TIMER_COUNT || g_timers[id].state != OSI_TIMER_STATE_FREE) return TIMER_FAIL(OSI_TIMER_NO_FREE_ID);
  g_takePos = (g_takePos + 1) % OSI_TIMER_COUNT;
  --g_freeCount;
  OsiTimer &t = g_timers[id];
  markFree(t);
  t.owner = static_cast<uint16_t>(ownerModule);
  t.state = OSI_TIMER_STATE_CREATED;
  *timerId = id;
  ++g_total.created;
  ++g_ownerStats[ownerModule].created;
  trace(id, OSI_TRACE_CREATE);
  return OSI_TIMER_OK;
}

extern "C" uint32_t Voip_OSI_Timer_Delete(uint32_t timerId) {
  if (!haveTable()) return OSI_TIMER_OK;
  if (timerId >= OSI_TIMER_COUNT) return TIMER_FAIL(OSI_TIMER_BAD_ID);
  OsiTimer &t = g_timers[timerId];
  if (t.state == OSI_TIMER_STATE_FREE) return TIMER_FAIL(OSI_TIMER_WRONG_STATE);
  if (g_freeCount >= OSI_TIMER_COUNT) return TIMER_FAIL(OSI_TIMER_RING_FULL);
  Voip_OSI_Ipc_PurgeTimerMsgs(t.owner, timerId);
  if (t.state == OSI_TIMER_STATE_RUNNING && Voip_OSI_Timer_Stop(timerId) != OSI_TIMER_OK)
    return TIMER_FAIL(OSI_TIMER_STOP_FAILED);
  if (t.state != OSI_TIMER_STATE_CREATED) return TIMER_FAIL(OSI_TIMER_WRONG_STATE);
  const uint16_t owner = t.owner;
  g_ring->ids[g_returnPos] = static_cast<uint16_t>(timerId);
  g_returnPos = (g_returnPos + 1) % OSI_TIMER_COUNT;
  ++g_freeCount;
  markFree(t);
  if (g_total.created) --g_total.created;
  if (owner < OSI_TIMER_OWNERS && g_ownerStats[owner].created) --g_ownerStats[owner].created;
  trace(timerId, OSI_TRACE_DELETE);
  return OSI_TIMER_OK;
}

extern "C" uint32_t Voip_OSI_Timer_Start(uint32_t timerId, uint32_t periodic, uint32_t duration,
                                         uint32_t userValue1, uint32_t userValue2) {
  if (!haveTable()) return OSI_TIMER_OK;
  if (timerId >= OSI_TIMER_COUNT) return TIMER_FAIL(OSI_TIMER_BAD_ID);
  if (duration == 0) return TIMER_FAIL(OSI_TIMER_ZERO_DURATION);
  if (periodic > 1) return TIMER_FAIL(OSI_TIMER_BAD_PERIODIC);
  OsiTimer &t = g_timers[timerId];
  bool restarted = false;
  if (t.state == OSI_TIMER_STATE_RUNNING) {
    if (Voip_OSI_Timer_Stop(timerId) != OSI_TIMER_OK) return TIMER_FAIL(OSI_TIMER_STOP_FAILED);
    restarted = true;
  }
  if (t.state != OSI_TIMER_STATE_CREATED) return TIMER_FAIL(OSI_TIMER_WRONG_STATE);
  t.userValue1 = userValue1;
  t.userValue2 = userValue2;
  t.period = (duration * 10u - 1u) / 100u + 1u;
  t.periodic = static_cast<uint8_t>(periodic);
  if (place(static_cast<uint16_t>(timerId)) != OSI_TIMER_OK) {
    t.currentQueue = t.secondQueue = t.thirdQueue = OSI_TIMER_NO_QUEUE;
    return TIMER_FAIL(OSI_TIMER_NOT_PLACED);
  }
  t.state = OSI_TIMER_STATE_RUNNING;
  raiseRunning(g_total);
  raiseRunning(g_ownerStats[t.owner]);
  trace(timerId, restarted ? OSI_TRACE_RESTART : OSI_TRACE_START);
  return restarted ? OSI_TIMER_RESTARTED : OSI_TIMER_OK;
}

extern "C" uint32_t Voip_OSI_Timer_Stop(uint32_t timerId) {
  if (!haveTable()) return OSI_TIMER_OK;
  if (timerId >= OSI_TIMER_COUNT) return TIMER_FAIL(OSI_TIMER_BAD_ID);
  OsiTimer &t = g_timers[timerId];
  if (t.owner < OSI_TIMER_OWNERS) Voip_OSI_Ipc_PurgeTimerMsgs(t.owner, timerId);
  if (t.state == OSI_TIMER_STATE_CREATED) {
    trace(timerId, OSI_TRACE_RESTOP);
    return TIMER_FAIL(OSI_TIMER_NOT_RUNNING);
  }
  if (t.state != OSI_TIMER_STATE_RUNNING) return TIMER_FAIL(OSI_TIMER_NOT_CREATED);
  unlinkRunning(static_cast<uint16_t>(timerId));
  t.state = OSI_TIMER_STATE_CREATED;
  t.currentQueue = t.secondQueue = t.thirdQueue = OSI_TIMER_NO_QUEUE;
  lowerRunning(g_total);
  lowerRunning(g_ownerStats[t.owner]);
  trace(timerId, OSI_TRACE_STOP);
  return OSI_TIMER_OK;
}

extern "C" int Voip_OSI_Timer_IsRunning(uint32_t timerId) {
  return haveTable() && timerId < OSI_TIMER_COUNT && g_timers[timerId].state == OSI_TIMER_STATE_RUNNING;
}

extern "C" void Voip_OSI_Timer_Process(void) {
  const int64_t now = sdk_time_getMs();
  if (g_processed == 0) g_baseMs = now;
  const uint32_t elapsed = static_cast<uint32_t>(now - g_baseMs);
  const uint32_t due = elapsed / OSI_TIMER_TICK_MS + 1u;
  uint32_t ticks = 0;
  if (due > g_processed) {
    ticks = due - g_processed;
    g_processed = due;
    if (elapsed >= 0x0FFFFFFFu) {
      g_baseMs = now;
      g_processed = 1;
    }
  }
  for (uint32_t i = 0; i < ticks; ++i)
    if (Voip_OSI_Timer_Tick() != OSI_TIMER_OK) sdk_printf("%s(%d) : assert failed\n", __FILE__, __LINE__);
}

extern "C" uint32_t Voip_OSI_Timer_Tick(void) {
  if (!haveTable()) return OSI_TIMER_OK;
  int expired = 0;
  for (int qi = 29; qi >= 0; --qi) {
    if (expired >= OSI_TIMER_TICK_BUDGET) return OSI_TIMER_OK;
    OsiTimerQueue &q = g_queues[qi];
    if (q.count == 0 || q.head == OSI_TIMER_NO_LINK) continue;
    if (q.remaining > 0) --q.remaining;
    OsiTimer &head = g_timers[q.head];
    if (head.delta > 1) {
      --head.delta;
      continue;
    }
    if (head.delta == 1) head.delta = 0;
    for (int steps = 0;; ++steps) {
      if (steps >= OSI_TIMER_WALK_LIMIT) return TIMER_FAIL(OSI_TIMER_WALK_TOO_LONG);
      if (q.count == 0 || g_timers[q.head].delta > 0) break;
      if (expired >= OSI_TIMER_TICK_BUDGET) {
        ++g_timers[q.head].delta;
        ++q.remaining;
        break;
      }
      const uint16_t id = popHead(q);
      OsiTimer &t = g_timers[id];
      if (qi != 0 && (t.secondQueue != OSI_TIMER_NO_QUEUE || t.thirdQueue != OSI_TIMER_NO_QUEUE)) {
        uint8_t &next = t.secondQueue != OSI_TIMER_NO_QUEUE ? t.secondQueue : t.thirdQueue;
        const int target = next;
        next = OSI_TIMER_NO_QUEUE;
        if (appendWheel(target, id) != OSI_TIMER_OK) return TIMER_FAIL(OSI_TIMER_NOT_MOVED);
        continue;
      }
      ++expired;
      expire(id);
    }
  }
  return OSI_TIMER_OK;
}

extern "C" void Voip_OSI_Timer_Trace(uint32_t timerId, uint32_t event) {
  if (event > OSI_TRACE_EXPIRE || !haveTable() || timerId >= OSI_TIMER_COUNT) return;
  bool traced = false;
  for (int32_t id : g_traced) traced = traced || (id >= 0 && static_cast<uint32_t>(id) == timerId);
  if (!traced) return;
  const OsiTimer &t = g_timers[timerId];
  sdk_printf("\r\nTimer Trace : ID 0x%lx %s. Que(%ld, %ld, %ld), Curtick %ld", static_cast<unsigned long>(timerId),
             kTraceNames[event], static_cast<long>(t.currentQueue), static_cast<long>(t.secondQueue),
             static_cast<long>(t.thirdQueue), static_cast<long>(Voip_OSI_GetTick10ms()));
}

extern "C" void Voip_OSI_Timer_SetTrace(int on, const int32_t ids[5]) {
  g_traceOn = on ? 1 : 0;
  for (int i = 0; i < 5; ++i) g_traced[i] = ids ? ids[i] : -1;
}

extern "C" int Voip_OSI_Timer_GetInfo(uint32_t timerId, OsiTimerInfo *out) {
  if (!haveTable() || timerId >= OSI_TIMER_COUNT || !out) return -1;
  *out = g_timers[timerId];
  return 0;
}

extern "C" uint32_t Voip_OSI_Timer_FailCount(uint32_t index) {
  return index < OSI_TIMER_FAIL_COUNTERS ? g_failures[index] : 0;
}

extern "C" uint32_t Voip_OSI_GetTick10ms(void) {
  return static_cast<uint32_t>(sdk_time_getMs()) / 10u;
}

extern "C" void Voip_OSI_MD5Digest(uint8_t digest[16], const uint8_t *buffer, uint32_t length) {
  if (!digest) return;
  SdkMd5Context context;
  sdk_md5_init(&context);
  if (buffer && length) sdk_md5_update(&context, buffer, length);
  sdk_md5_final(digest, &context);  // clears the context
}

namespace {

struct Crc16Table {
  uint16_t entries[256];
  constexpr Crc16Table() : entries() {
    for (int i = 0; i < 256; ++i) {
      uint16_t crc = static_cast<uint16_t>(i << 8);
      for (int bit = 0; bit < 8; ++bit)
        crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
      entries[i] = crc;
    }
  }
};
constexpr Crc16Table kCrc16;

}  // namespace

extern "C" uint16_t Voip_OSI_Crc16(const uint8_t *buffer, uint32_t length) {
  uint16_t crc = 0;
  if (!buffer) return crc;
  for (uint32_t i = 0; i < length; ++i)
    crc = static_cast<uint16_t>((crc << 8) ^ kCrc16.entries[((crc >> 8) ^ buffer[i]) & 0xFF]);
  return crc;
}

extern "C" int Voip_OSI_GetDateStamp(uint8_t stamp[8]) {
  if (!stamp) return 0;
  std::memset(stamp, 0, 8);
  const int64_t seconds = sdk_time_getWallClock(nullptr);
  const SdkTm *tm = sdk_localtime(&seconds);
  if (!tm) return 0;
  const int year = tm->tm_year + 1900;
  stamp[0] = static_cast<uint8_t>(year / 100);
  stamp[1] = static_cast<uint8_t>(year % 100);
  stamp[2] = static_cast<uint8_t>(tm->tm_mon);
  stamp[3] = static_cast<uint8_t>(tm->tm_mday);
  stamp[4] = static_cast<uint8_t>(tm->tm_hour);
  stamp[5] = static_cast<uint8_t>(tm->tm_min);
  stamp[6] = static_cast<uint8_t>(tm->tm_sec);
  return 0;
}
