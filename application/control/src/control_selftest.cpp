// Start-up self tests (byte order, double layout) and the diagnostic loads of config.ini.
#include "control_selftest.h"

#include "control_internal.h"
#include "mc_mem.h"
#include "mc_thread.h"
#include "sdk_ini.h"
#include "sdk_module.h"
#include "transport.h"
#include "tavrix_porting.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::atomic<int> g_stepPauseMs{20000};
std::atomic<int> g_threadPauseMs{5000};

// Set before the workers are created and cleared before they are joined: it is the only condition
// that ends threadBody's loop.
std::atomic<bool> g_threadsRun{false};
// Plain ints, unlike the flag above: control_thread_test sets them before it creates the workers,
// which only read them. Keep any new write ahead of the creation.
int g_threadSleep = 50;
int g_threadLoop = 50;
int g_threadNum = 50;

// Caps the threads created, not the logged setting: with "test-thread-num" at 800, 500 threads
// start while the log lines still show 800.
constexpr int kMaxTestThreads = 500;

// Zero and negative settings both give the fallback, so the workers' sleep, loop and thread counts
// stay above 0.
int positiveOr(const char *key, int fallback) {
  const int v = sdk_ini_getInt(key);
  return v > 0 ? v : fallback;
}

// "dmem-test" as a total size when it begins with a digit; the chunk size from
// "dmem-test-chunck-size" when that is above 0.
ControlTestPlan plan(long defaultChunk, long defaultCount) {
  ControlTestPlan p{defaultChunk, defaultCount};
  const char *value = sdk_ini_getString("dmem-test");
  // A value such as "yes" keeps both defaults. A leading minus is not a digit either, so the total
  // can't be negative.
  if (value && std::isdigit(static_cast<unsigned char>(value[0]))) {
    // Parsing stops at the first non-digit, so a unit is ignored: "50M" means 50 bytes, which
    // comes out as one chunk.
    const long total = std::strtol(value, nullptr, 10);
    const long chunk = sdk_ini_getInt("dmem-test-chunck-size");
    // Only a positive size replaces the default, which also keeps the division below from dividing
    // by zero.
    if (chunk > 0) p.chunkSize = chunk;
    // The extra one covers the remainder: 52428800 / 23552 is 2226 with 2048 left over, so 2227
    // chunks. An exact multiple also gets one chunk more.
    p.count = total / p.chunkSize + 1;
  }
  return p;
}

void stepPause() { McThread_sleep(g_stepPauseMs.load()); }

void threadBody(void *) {
  while (g_threadsRun.load()) {
    // volatile keeps the counting loop from being optimised away, so each round costs some
    // processor time before the sleep.
    volatile int counter = 0;
    for (int i = 0; i < g_threadLoop; ++i) counter = counter + 1;
    CTRL_LOG(7, "[Thread test] %d %d %d.\n", g_threadSleep, g_threadNum, g_threadLoop);
    McThread_sleep(g_threadSleep);
  }
}

void fillSurface(void *surface, int width, int height) {
  TavrixFillParam fill{0, 0, width, height, 0xFFFF00FFu, 0, nullptr};
  tavrix_porting_graphics_surface_fill(surface, &fill);
}

}  // namespace

extern "C" {

// Both values are loaded at the moment of each wait, so a change applies from the next pause on,
// even in a test already running.
void control_selftest_setPauses(int stepMs, int threadStartMs) {
  g_stepPauseMs = stepMs;
  g_threadPauseMs = threadStartMs;
}

ControlTestPlan control_memory_test_plan(void) { return plan(23552, 2227); }

// 3686400 is 1280 x 720 x 4. Only the count shapes the surface test: a configured chunk size
// alters how many surfaces are made, never their dimensions.
ControlTestPlan control_surface_test_plan(void) { return plan(3686400, 15); }

int uvo_check_double(void) {
  const double one = 1.0;
  unsigned char b[8];
  std::memcpy(b, &one, sizeof b);
  CTRL_LOG(7, "system check double 1.0f = 0x%02x %02x %02x %02x %02x %02x %02x %02x\n", b[0], b[1], b[2], b[3], b[4],
           b[5], b[6], b[7]);
  // 1.0 is 0x3FF0000000000000, so in little-endian order it is stored as six 00 bytes, then F0 3F.
  // A layout with its two 32-bit words swapped would have F0 3F at bytes 2 and 3 and fail here.
  if (b[4] != 0x00 || b[5] != 0x00 || b[6] != 0xF0 || b[7] != 0x3F) {
    CTRL_LOG(7, "[uvo_check_double] fail, [LITTLE_ENDIAN] %02x %02x %02x %02x\n", b[4], b[5], b[6], b[7]);
    return 0;
  }
  // volatile forces the int-to-double conversion to happen at run time; a constant would be folded
  // by the compiler and prove nothing about the target's conversion.
  volatile int integer = 1;
  const double converted = integer;
  unsigned char c[8];
  std::memcpy(c, &converted, sizeof c);
  CTRL_LOG(7, "system check soft-float 1.0f = 0x%02x %02x %02x %02x %02x %02x %02x %02x\n", c[0], c[1], c[2], c[3],
           c[4], c[5], c[6], c[7]);
  if (std::memcmp(b, c, sizeof b) == 0) return 1;
  CTRL_LOG(7, "double format problem.\n");
  return 0;
}

int control_system_test(void) {
  const char *value = sdk_ini_getString("system-test");
  // A test that isn't asked for counts as passed, so the caller sees 1 unless a check really ran
  // and failed.
  if (!value || (value[0] != 'y' && value[0] != 'Y')) return 1;
  control_memory_test();
  const uint32_t word = 0x12345678;
  unsigned char b[4];
  std::memcpy(b, &word, sizeof b);
  CTRL_LOG(7, "system check int 0x12345678 = 0x%02x %02x %02x %02x\n", b[0], b[1], b[2], b[3]);
  // The lowest address holds 0x78 on a little-endian machine and 0x12 on a big-endian one.
  if (b[0] == 0x12) {
    CTRL_LOG(7, "[control_system_test] int 0x%x failed!\n", b[0]);
    return 0;
  }
  if (!uvo_check_double()) {
    CTRL_LOG(7, "[control_system_test] double failed!\n");
    return 0;
  }
  CTRL_LOG(7, "print test start.\n");
  CTRL_LOG(7, "print test end.\n");
  CTRL_LOG(7, "system auto check endian test success!!!\n");
  return 1;
}

void control_memory_test(void) {
  if (!sdk_ini_getString("dmem-test")) return;
  const ControlTestPlan p = control_memory_test_plan();
  CTRL_LOG(7, "[MEM] before malloc 50M .\n");
  stepPause();
  std::vector<void *> chunks;
  // Reserving up front keeps the list from growing, and so allocating, between the chunks being
  // measured.
  chunks.reserve(static_cast<size_t>(p.count));
  for (long i = 0; i < p.count; ++i) {
    void *chunk = MC_CALLOC(1, static_cast<size_t>(p.chunkSize));
    if (!chunk) break;  // stop filling; what was taken is freed below
    // Writing every byte makes the system back the pages with real memory; zeroed pages from
    // calloc may otherwise stay unmapped until touched.
    std::memset(chunk, 0x01, static_cast<size_t>(p.chunkSize));
    chunks.push_back(chunk);
  }
  CTRL_LOG(7, "[MEM] malloc 50M .\n");
  stepPause();
  for (void *chunk : chunks) MC_FREE(chunk);
  CTRL_LOG(7, "[MEM] free 50M .\n");
  stepPause();
}

void control_surface_test(void) {
  if (!sdk_ini_getString("dmem-test")) return;
  const ControlTestPlan p = control_surface_test_plan();
  CTRL_LOG(7, "[MEM] before create surface .\n");
  stepPause();
  std::vector<void *> surfaces;
  for (long i = 0; i < p.count; ++i) {
    void *surface = tavrix_porting_graphics_surface_create(1, 1280, 720);
    // A failed creation only skips this round, so the loop still makes all p.count attempts,
    // unlike the memory test, which stops at its first failure.
    if (!surface) continue;
    fillSurface(surface, 1280, 720);
    surfaces.push_back(surface);
  }
  CTRL_LOG(7, "[MEM] create surface .\n");
  stepPause();
  for (void *surface : surfaces) tavrix_porting_graphics_surface_destroy(surface);
  CTRL_LOG(7, "[MEM] destroy surface .\n");
  stepPause();
}

// The end of the diagnostic download: logged, and the session closed.
static int downloadEnded(void *, TransportSession *session, int code, uintptr_t, uintptr_t) {
  // Other notifications leave the session open; only completion or an error goes on to the log and
  // the close.
  if (code != TRANS_MSG_REQ_DONE && code != TRANS_MSG_REQ_ERR) return 0;
  auto *table = static_cast<const TransportInterface *>(sdk_getModuleOps("transport"));
  if (!table) return 0;
  int32_t httpCode = 0;
  DataStream *data = nullptr;
  table->get_value(session, TRANS_VALUE_HTTP_CODE, &httpCode);
  table->get_value(session, TRANS_VALUE_DATA_STREAM, &data);
  // The size is taken while the session is still open, and a missing stream counts as 0 bytes.
  const long size = data ? DataStream_getTotalSize(data) : 0;
  if (code == TRANS_MSG_REQ_DONE)
    CTRL_LOG(7, "[CONTROL] test download done: code %d, %ld bytes.\n", static_cast<int>(httpCode), size);
  else
    CTRL_LOG(7, "[CONTROL] test download failed.\n");
  table->close(session);
  return 0;
}

void control_download_test(void) {
  const char *url = sdk_ini_getString("test-download-url");
  if (!url || !*url) return;
  auto *table = static_cast<const TransportInterface *>(sdk_getModuleOps("transport"));
  if (!table) {
    CTRL_LOG(7, "[CONTROL] test download: no transport.\n");
    return;
  }
  TransportRequest request{};
  request.url = url;
  request.notify = downloadEnded;
  request.flags = TRANS_REQ_GET << 2;
  // The call doesn't wait for the download: once opened, the result is reported by downloadEnded,
  // which also closes the session.
  if (!table->open_new(&request)) CTRL_LOG(7, "[CONTROL] test download: not opened.\n");
}

void control_thread_test(void) {
  if (!sdk_ini_getString("test-thread")) return;
  g_threadNum = positiveOr("test-thread-num", 50);
  g_threadSleep = positiveOr("test-thread-sleep", 50);
  g_threadLoop = positiveOr("test-thread-for-num", 50);
  const int count = g_threadNum < kMaxTestThreads ? g_threadNum : kMaxTestThreads;
  g_threadsRun = true;
  CTRL_LOG(7, "[Thread test] %d %d %d.\n", g_threadSleep, g_threadNum, g_threadLoop);
  McThread_sleep(g_threadPauseMs.load());
  std::vector<McThread> threads;
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "test%d", i);
    // Failed creations are left out, so the loop at the end joins and destroys only threads that
    // exist.
    if (McThread t = McThread_create(name, 0, 0, threadBody, nullptr)) threads.push_back(t);
  }
  const char *pauseText = sdk_ini_getString("test-pause-sleep");
  // Here the key's presence decides, not its sign: a configured 0 is used as it is, where
  // positiveOr would have replaced it.
  McThread_sleep(pauseText ? sdk_ini_getInt("test-pause-sleep") : g_threadPauseMs.load());
  // Must come before the joins, since the workers would otherwise never return. Each one notices
  // it after finishing its current round and sleep.
  g_threadsRun = false;
  for (McThread t : threads) {
    McThread_join(t, 0);
    McThread_destroy(t);
  }
}

int _platform_performance(int option, int count) {
  // Also protects the average at the end, which divides by count.
  if (count <= 0) return -1;
  CTRL_LOG(7, "[control] _platform_performance begin! option=%d, count=%d\n", option, count);
  static const char *const kNames[] = {nullptr, "memecpy", "add_sub", "multi_divi", "blit100", "blit200", "blit720"};
  const char *name = option >= 1 && option <= 6 ? kNames[option] : nullptr;
  int64_t start = 0, end = 0;
  auto begin = [&] {
    start = sdk_time_getMs();
    if (name) CTRL_LOG(7, "[control] _platform_performance %s begin time=%d\n", name, static_cast<int>(start));
  };
  auto finish = [&] {
    end = sdk_time_getMs();
    if (name) CTRL_LOG(7, "[control] _platform_performance %s end time=%d\n", name, static_cast<int>(end));
  };
  switch (option) {
    case 0:
      begin();
      finish();
      break;
    case 1: {
      // Both buffers are allocated and zeroed before begin(), so only the copies are timed.
      std::vector<char> from(65536, 0), to(65536, 0);
      begin();
      for (int i = 0; i < count; ++i) {
        std::memcpy(to.data(), from.data(), from.size());
        // Tells the compiler that the copied bytes are used, so it can't drop the repeated memcpy
        // calls.
        asm volatile("" : : "r"(to.data()) : "memory");
      }
      finish();
      break;
    }
    case 2:
    case 3: {
      volatile long value = 1;
      begin();
      for (int i = 0; i < count; ++i) {
        // Odd rounds undo even ones, so the value never grows: 1, 5001, 1 for adding and 1, 5000,
        // 1 for multiplying.
        if (option == 2) value = i % 2 == 0 ? value + 5000 : value - 5000;
        else value = i % 2 == 0 ? value * 5000 : value / 5000;
      }
      finish();
      break;
    }
    case 4:
    case 5:
    case 6: {
      const int w = option == 4 ? 100 : option == 5 ? 200 : 720;
      const int h = option == 4 ? 100 : option == 5 ? 200 : 576;
      void *a = tavrix_porting_graphics_surface_create(1, w, h);
      void *b = tavrix_porting_graphics_surface_create(1, w, h);
      if (a) fillSurface(a, w, h);
      TavrixBlitParam blit{0, 0, w, h, 0, 0, w, h, 0, 0, 0, nullptr};
      begin();
      // If either surface is missing no blit runs, yet begin() and finish() still do, so the total
      // is near 0 rather than an error.
      for (int i = 0; i < count && a && b; ++i) tavrix_porting_graphics_surface_blit(b, a, &blit);
      finish();
      if (a) tavrix_porting_graphics_surface_destroy(a);
      if (b) tavrix_porting_graphics_surface_destroy(b);
      break;
    }
    default:
      break;  // unknown: nothing runs, the total is 0
  }
  // Milliseconds for the whole run; the logged average is per round, so 250 ms over 1000 rounds
  // gives 0.25.
  const int total = static_cast<int>(end - start);
  CTRL_LOG(7, "[control] _platform_performance end !total = %d, average = %f\n", total,
           static_cast<double>(total) / count);
  return total;
}

}  // extern "C"
