// Control's memory release over the real DVB core: the middleware thread's
// ControlBrowser_clearMemoryCache reaches the EPG's release through the registry entry
// DVBSI_releaseEitMemory while the SI loop searches and files the stream's EIT. Each release
// clears the store's "EIT received" flag and empties the section cache; from inside the event
// pool's reclaim it gives nothing back (0) and leaves the store as it is.
#include "control_interface.h"
#include "control_registry.h"
#include "dvbc_epg_stream_env.h"
#include "epg_section_cache.h"
#include "epg_store.h"

#include <atomic>
#include <thread>

namespace {

// The registry's real release, with each answer kept for the test to read.
std::atomic<int (*)(void)> g_release{nullptr};
std::atomic<int> g_lastAnswer{-1};
std::atomic<int> g_released{0};
int recordRelease() {
  const int answer = g_release.load()();
  g_lastAnswer.store(answer);
  if (answer == 1) g_released.fetch_add(1);
  return answer;
}

class ControlEpgRelease : public dvbtest::EpgPrograms {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EpgPrograms::SetUp());
    ControlRegistry *r = ControlRegistry_get();
    ASSERT_EQ(r->DVBSI_releaseEitMemory, &DVBSI_releaseEpgMemory) << "the registry's built-in entry";
    g_release.store(r->DVBSI_releaseEitMemory);
    g_lastAnswer.store(-1);
    g_released.store(0);
    r->DVBSI_releaseEitMemory = recordRelease;
    // No browser runs here: the release asks only the EPG and the VOD bridge.
    r->BrowserBridge_clearMemoryCache = nullptr;
  }
  void TearDown() override {
    ControlRegistry_reset();
    EpgPrograms::TearDown();
  }
  // Under the core lock (the loop files nothing meanwhile): the store's "EIT received" flag and
  // the section cache's held sections and free bytes.
  struct StoreState {
    int32_t received = -1;
    int sections = -1;
    int freeBytes = -1;
  };
  // The flag as an EIT schedule of another stream (table 0x60) sets it; this stream carries
  // only its own (0x50).
  static void markReceived() {
    if (DvbEitData *store = DvbEitData_getHandle()) DvbEitData_setProperty(store, EIT_DATA_PROPERTY_EIT_RECEIVED, 1);
  }
  static StoreState storeState() {
    StoreState state;
    DvbEitData *store = DvbEitData_getHandle();
    if (!store) return state;
    DvbEitData_getProperty(store, EIT_DATA_PROPERTY_EIT_RECEIVED, &state.received);
    void *cache = nullptr;
    if (DvbEitData_getLocalProperty(store, 1, &cache) == 1 && cache) {
      state.sections = EitSectionManager_sectionCount(static_cast<EitSectionManager *>(cache));
      state.freeBytes = EitSectionManager_freeBytes(static_cast<EitSectionManager *>(cache));
    }
    return state;
  }
};

// The pool's reclaim asks control's memory release first, then vacates as the real slot does.
int clearThenVacate(uintptr_t a, uintptr_t b, uintptr_t c) {
  ControlBrowser_clearMemoryCache();
  return dvbtest::vacateThroughSlot80(a, b, c);
}

// The middleware thread releases again and again while the loop searches, enters the "EPG"
// mode and files the schedule; a release and the reads of the store after it are one hold of
// the core lock, so the store is seen just as the release left it (clean under
// ThreadSanitizer).
TEST_F(ControlEpgRelease, MiddlewareThreadReleasesTheEpgWhileTheLoopFilesEvents) {
  std::atomic<bool> stop{false};
  std::atomic<int> reset{0};
  std::atomic<int> notReset{0};
  std::thread middleware([&] {
    while (!stop.load()) {
      // The release as the box makes it, taking the core lock itself...
      ControlBrowser_clearMemoryCache();
      // ...and once more with the store read in the same hold of the lock.
      StoreState state;
      int answer = -1;
      locked([&] {
        markReceived();
        ControlBrowser_clearMemoryCache();
        answer = g_lastAnswer.load();
        state = storeState();
      });
      if (answer == 1) {
        const bool clean =
            state.received == 0 && state.sections == 0 && state.freeBytes == EIT_SECTION_CACHE_BUDGET;
        (clean ? reset : notReset).fetch_add(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  acquire();
  stop.store(true);
  middleware.join();
  EXPECT_GT(reset.load(), 0);
  EXPECT_EQ(notReset.load(), 0) << "a release left the store uncleaned";
  EXPECT_GT(g_released.load(), 0);
  // The schedule the loop parsed stays readable: only the raw sections were given back.
  const DvbServiceRef s101{8, 601, 101, 0};
  EXPECT_EQ(DVBEPG_getPrograms(&s101, nullptr, 0), 4);

  // Filled again by the loop's repeated sections, the store is left as it is by a release from
  // inside the pool's reclaim, which answers 0.
  ASSERT_TRUE(pollFor([] {
    bool filled = false;
    locked([&] { filled = storeState().sections > 0; });
    return filled;
  })) << "the loop filed no sections after the releases";
  StoreState before, after;
  locked([&] {
    markReceived();
    before = storeState();
    g_lastAnswer.store(-1);
    ASSERT_NO_FATAL_FAILURE(dvbtest::reclaimThroughSlot80(&clearThenVacate));
    after = storeState();
  });
  EXPECT_EQ(g_lastAnswer.load(), 0) << "the release answers 0 while the pool reclaims";
  EXPECT_EQ(after.received, 1) << "the reclaim's release cleared the flag";
  EXPECT_EQ(after.sections, before.sections) << "the reclaim's release emptied the cache";
  locked([&] {
    ControlBrowser_clearMemoryCache();
    after = storeState();
  });
  EXPECT_EQ(g_lastAnswer.load(), 1) << "once the reclaim is over";
  EXPECT_EQ(after.received, 0);
  EXPECT_EQ(after.sections, 0);
}

}  // namespace
