// The protocol registry through its public calls, with a recording TS player in its entries:
// the event queue and its compaction, the posters' wait, the message slots, the static areas,
// the media cache and its clear on "RTTD", and posters on several threads against "RTTD".
#include "protocol_mgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../../../../sdk/basesdk/tests/sdk_test_support.h"
#include "log_lines.h"
#include "protocol_mgr_internal.h"

namespace {

using libmisctest::countLines;
using libmisctest::waitFor;
using namespace std::chrono_literals;

// The registry knows this type only by the size given in kEntries, so it has to stay plain data
// that can be copied as bytes.
struct OpenRequest {
  char url[64];
  uintptr_t owner;
};

// What the TS player is handed, by type; the open request is read when it arrives.
struct PlayerLog {
  // Guards the other fields: with "RTTD" running, the player's entries write them on that thread
  // while the test reads.
  std::mutex m;
  std::vector<PtlEvent> events;
  std::vector<std::string> opened;
  std::map<int, std::vector<int>> bySender;  // p2 = sender * 1,000,000 + sequence
  // Ticks are only counted. Among the events they would end a wait for the first real event too
  // early.
  int pushTicks = 0;
} *g_player = nullptr;

int player;  // its address stands for the TS player

void *tsNew(void *) { return &player; }
int tsPrim(void *p, int type, uintptr_t p1, int p2) {
  // The registry must hand back the very pointer that tsNew returned.
  EXPECT_EQ(p, &player);
  std::lock_guard<std::mutex> lock(g_player->m);
  if (type == PTL_EVENT_PUSH_TICK) {
    ++g_player->pushTicks;
    return 0;
  }
  g_player->events.push_back({PTL_MODULE_TS_PLAYER, type, p1, p2});
  if (type == PTL_EVENT_OPEN && p1) g_player->opened.emplace_back(reinterpret_cast<const OpenRequest *>(p1)->url);
  // Type 13 is the threaded test's own: p2 = 2000039 is sender 2, sequence 39. Its waiting posts
  // of type 3 carry -1 and stay out of this map.
  if (type == 13) g_player->bySender[p2 / 1000000].push_back(p2 % 1000000);
  return 0;
}
// Socket data comes through this entry and not through tsPrim. The data pointer is recorded as 0,
// since it is good only for the length of the call.
int tsRecv(void *, uintptr_t, int socketId) {
  std::lock_guard<std::mutex> lock(g_player->m);
  g_player->events.push_back({PTL_MODULE_TS_PLAYER, PTL_EVENT_SOCKET_DATA, 0, socketId});
  return 0;
}
void tsDelete(void *) {}

// The size tells the registry how many bytes of an open request to copy when it is posted.
const ProtocolEntries kEntries = {tsNew, tsPrim, tsRecv, tsDelete, sizeof(OpenRequest),
                                  nullptr, nullptr, nullptr, nullptr, nullptr};

// Refuses whatever the size, for the paths where the media buffer cannot be made.
void *failingAlloc(size_t) { return nullptr; }

class ProtocolMgr : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    // The entries write through g_player, so it is set before the registry can learn of them.
    g_player = &log_;
    protocol_mgr_set_entries(&kEntries);
  }
  void TearDown() override {
    // The registry goes first, while its entries and the log they write to are still in place. The
    // table test deletes its own registries and empties hooks_, so this does not delete one twice.
    if (hooks_.instance) ModuleProtocols_delete(&hooks_);
    protocol_mgr_set_entries(nullptr);
    protocol_mgr_set_media_alloc(nullptr);
    g_player = nullptr;
    SdkTest::TearDown();
  }
  // The registry, with "RTTD" when `pushSleep` is not negative (made by the first tick).
  void make(int pushSleep) {
    loadConfig("debug-libvod-level = 7\nvod-push-sleep-time = " + std::to_string(pushSleep) + "\n");
    ASSERT_EQ(ModuleProtocols_new(0, &hooks_), 0);
    ASSERT_EQ(hooks_.instance, protocol_mgr_instance());
    // This first tick starts "RTTD" when the configured sleep allows it, so the wait for the
    // thread can only come after it.
    ASSERT_EQ(hooks_.procEvent(hooks_.instance, 0, 0, 0), 0);
    if (pushSleep >= 0) {
      ASSERT_TRUE(waitFor([] { return protocol_mgr_push_thread_running() == 1; }));
    }
  }
  // Returns a copy made under the lock, which the caller can examine while "RTTD" goes on adding
  // events.
  std::vector<PtlEvent> played() {
    std::lock_guard<std::mutex> lock(log_.m);
    return log_.events;
  }
  PlayerLog log_;
  VodModuleHooks hooks_{};
};

// The cases run without "RTTD", so nothing but the case takes events out of the queue and the
// counts are exact.
TEST_F(ProtocolMgr, QueueAndSlotRulesTable) {
  struct Case {
    const char *name;
    std::function<void(void *registry)> run;
  };
  const std::vector<Case> cases = {
      {"127 posts fill the queue, the 128th is dropped, and a post after one is taken compacts",
       [](void *registry) {
         // Posts 0 to 126 are queued; 127 finds the queue full and is dropped with one assert
         // line.
         for (int i = 0; i < 128; ++i) PTL_Event(PTL_MODULE_TS_PLAYER, 4, 0, i);
         EXPECT_EQ(countLines("assert failed"), 1);
         PtlEvent e{};
         ASSERT_EQ(PTL_GetEvent(registry, &e), 1);
         EXPECT_EQ(e.p2, 0);
         PTL_Event(PTL_MODULE_TS_PLAYER, 4, 0, 500);
         EXPECT_EQ(countLines("assert failed"), 1) << "compacted: room for one";
         std::vector<int> rest;
         while (PTL_GetEvent(registry, &e)) rest.push_back(e.p2);
         // Taking event 0 left 1 to 126, and 500 went in behind them: 127 events again, with 126
         // at index 125 and 500 at 126.
         ASSERT_EQ(rest.size(), 127u);
         EXPECT_EQ(rest.front(), 1);
         EXPECT_EQ(rest[125], 126);
         EXPECT_EQ(rest.back(), 500);
       }},
      {"a waiting type without RTTD returns after one 10 ms sleep and stays queued",
       [](void *registry) {
         const auto start = std::chrono::steady_clock::now();
         PTL_Event(PTL_MODULE_TS_PLAYER, 2, 1, 7);
         // Only the lower bound is checked; how much longer the sleep takes is up to the
         // scheduler.
         EXPECT_GE(std::chrono::steady_clock::now() - start, 10ms);
         PtlEvent e{};
         ASSERT_EQ(PTL_GetEvent(registry, &e), 1);
         EXPECT_EQ(e.type, 2);
         EXPECT_EQ(e.p2, 7);
       }},
      {"socket data goes straight to the TS player; for another module it is dropped",
       [](void *registry) {
         int data = 0;
         // A pointer to a local will do here, as the player's entry runs inside the post. The
         // empty queue below shows that neither post was stored.
         PTL_Event(PTL_MODULE_TS_PLAYER, PTL_EVENT_SOCKET_DATA, reinterpret_cast<uintptr_t>(&data), 42);
         PTL_Event(31, PTL_EVENT_SOCKET_DATA, reinterpret_cast<uintptr_t>(&data), 43);
         PtlEvent e{};
         EXPECT_EQ(PTL_GetEvent(registry, &e), 0);
         ASSERT_EQ(g_player->events.size(), 1u);
         EXPECT_EQ(g_player->events[0].p2, 42);
       }},
      {"the 65th message slot is refused; after slot 5 is returned it is lent again",
       [](void *registry) {
         std::vector<OsiMsg *> lent;
         for (int i = 0; i < 64; ++i) lent.push_back(data_buffer_get_msg(registry));
         for (OsiMsg *m : lent) ASSERT_NE(m, nullptr);
         EXPECT_EQ(data_buffer_get_msg(registry), nullptr);
         lent[5]->release(lent[5]);
         EXPECT_EQ(data_buffer_get_msg(registry), lent[5]);
         // Returns all 64, slot 5 from its second lending. The address of the vector itself is
         // then no slot, and gets an assert line.
         for (OsiMsg *m : lent) msg_destroy_notify(m);
         msg_destroy_notify(reinterpret_cast<OsiMsg *>(&lent));
         EXPECT_EQ(countLines("assert failed"), 1) << "an address that is no slot";
       }},
      {"a payload of 129 bytes is refused and its slot stays free; 128 bytes are sent",
       [](void *registry) {
         // The handler is registered only so that sends to 20 are accepted. The case runs no pass,
         // so an accepted message stays queued and keeps its slot.
         ASSERT_EQ(Voip_OSI_Ipc_Register(20, [](OsiMsg *m) { return m->release(m), 0; }), 0);
         OsiMsg tmpl{};
         tmpl.srcId = 31;
         tmpl.dstId = 20;
         tmpl.app_handle = &tmpl;
         unsigned char payload[129];
         std::memset(payload, 0xAB, sizeof payload);
         EXPECT_EQ(PTL_SendMsg(registry, &tmpl, payload, 129), -1);
         // Taken and returned at once, to learn the address of the first free slot. The checks
         // below count from it, as slots lie side by side and the lowest free one is lent first:
         // the accepted send keeps first[0], the next call here keeps first[1], and the refused
         // send gives first[2] back.
         OsiMsg *first = data_buffer_get_msg(registry);
         msg_destroy_notify(first);
         EXPECT_EQ(PTL_SendMsg(registry, &tmpl, payload, 128), 0);
         EXPECT_EQ(data_buffer_get_msg(registry), &first[1]) << "slot 0 is queued";
         EXPECT_EQ(PTL_SendMsg(nullptr, &tmpl, payload, 1), -1);
         tmpl.dstId = 40;
         EXPECT_EQ(PTL_SendMsg(registry, &tmpl, nullptr, 0), -1) << "the service's refusal";
         EXPECT_EQ(data_buffer_get_msg(registry), &first[2]) << "the refused send's slot came back";
       }},
      {"static areas: kind 1 once, kind 2 once, kind 3 never; a released area is lent again",
       [](void *) {
         // The registry's pool holds area 1 already; the queue area is free.
         EXPECT_EQ(protocol_mgr_get_static_area(1), nullptr);
         void *queueArea = protocol_mgr_get_static_area(2);
         ASSERT_NE(queueArea, nullptr);
         EXPECT_EQ(protocol_mgr_get_static_area(2), nullptr);
         EXPECT_EQ(protocol_mgr_get_static_area(3), nullptr);
         // The area has to be handed back before it can be lent again, and the same address then
         // returns.
         protocol_mgr_release_static_area(queueArea);
         EXPECT_EQ(protocol_mgr_get_static_area(2), queueArea);
         protocol_mgr_release_static_area(queueArea);
         EXPECT_EQ(data_buffer_ed_new(protocol_mgr_get_data_buffer(protocol_mgr_instance()), 10), nullptr);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The log lives as long as the fixture, over all the cases, so the events of the previous one
    // are dropped here.
    log_.events.clear();
    make(-1);
    EXPECT_EQ(protocol_mgr_push_thread_running(), 0) << "no RTTD";
    // Cleared after make, so that the lines of setting up the registry do not enter a case's
    // counts.
    sdktest::Capture::clear();
    c.run(hooks_.instance);
    ModuleProtocols_delete(&hooks_);
    hooks_ = {};
    EXPECT_EQ(protocol_mgr_instance(), nullptr);
  }
}

TEST_F(ProtocolMgr, TheOpenRequestIsCopiedBeforeTheCallerReusesIt) {
  make(0);
  OpenRequest request{"rtsp://a/first", 1};
  PTL_Event(PTL_MODULE_TS_PLAYER, PTL_EVENT_OPEN, reinterpret_cast<uintptr_t>(&request), 0);
  // Overwrites the request straight after the post. Had the registry queued the caller's pointer,
  // the player could read the second url on "RTTD".
  std::strcpy(request.url, "rtsp://a/second");
  ASSERT_TRUE(waitFor([this] { return !played().empty(); }));
  // Taken only after the wait: played() locks the same mutex, which is not recursive.
  std::lock_guard<std::mutex> lock(log_.m);
  EXPECT_EQ(log_.opened, (std::vector<std::string>{"rtsp://a/first"}));
  EXPECT_NE(log_.events[0].p1, reinterpret_cast<uintptr_t>(&request)) << "the registry's own copy";
}

TEST_F(ProtocolMgr, TheCacheIsClearedOnlyWhileNoSessionHoldsTheBuffer) {
  make(0);
  void *registry = hooks_.instance;
  // Getting the pool marks it as held by a session until protocol_mgr_release_data_buffer. A clear
  // in between still answers 0, so only the missing post and the kept buffer show that it did
  // nothing.
  DataBuffer *pool = protocol_mgr_get_data_buffer(registry);
  ASSERT_NE(pool, nullptr);
  // Held by a session: nothing is posted and both stay.
  EXPECT_EQ(ModuleProtocols_clearCache(&hooks_), 0);
  EXPECT_EQ(countLines("PTL_Event No SockData type:31"), 0);
  EXPECT_NE(protocol_mgr_media_buffer(), nullptr);
  // Idle: the clear waits for "RTTD", which frees the buffer and its pool.
  protocol_mgr_release_data_buffer(registry);
  EXPECT_EQ(ModuleProtocols_clearCache(&hooks_), 0);
  ASSERT_TRUE(waitFor([] { return protocol_mgr_media_buffer() == nullptr; }));
  // The clear runs on "RTTD", so the vanished buffer and the line about the pool are each waited
  // for.
  ASSERT_TRUE(waitFor([] { return countLines("[PTL] data buffer release ok.") == 1; }));
  EXPECT_EQ(countLines("[PTL] release media_buf"), 1);
  // The next session makes both again.
  DataBuffer *again = protocol_mgr_get_data_buffer(registry);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(protocol_mgr_media_buffer(), nullptr);
  EXPECT_EQ(data_buffer_free_bytes(again), 4194000u);
  EXPECT_EQ(ModuleProtocols_clearCache(nullptr), -1);
}

TEST_F(ProtocolMgr, AFailedMediaBufferMakesNoRegistry) {
  loadConfig("debug-libvod-level = 7\n");
  // Set before ModuleProtocols_new, which allocates the media buffer itself.
  protocol_mgr_set_media_alloc(failingAlloc);
  EXPECT_EQ(ModuleProtocols_new(0, &hooks_), -1);
  EXPECT_EQ(hooks_.instance, nullptr);
  EXPECT_EQ(protocol_mgr_instance(), nullptr);
  EXPECT_EQ(countLines("[PTL] ModuleProtocols_new calloc media buffer failed"), 1);
  // Without a registry every call says so and changes nothing.
  PTL_Event(PTL_MODULE_TS_PLAYER, 4, 0, 0);
  EXPECT_EQ(ModuleProtocols_procEvent(nullptr, 0, 0, 0), -1);
  EXPECT_EQ(protocol_mgr_get_data_buffer(nullptr), nullptr);
  // One line each from the post, the tick and the request for the pool.
  EXPECT_EQ(countLines("failed return"), 3);
  // A cleared cache whose buffer cannot be made again answers null, never a pool over nothing.
  protocol_mgr_set_media_alloc(nullptr);
  make(0);
  protocol_mgr_release_data_buffer(hooks_.instance);
  ModuleProtocols_clearCache(&hooks_);
  ASSERT_TRUE(waitFor([] { return protocol_mgr_media_buffer() == nullptr; }));
  // Installed once the old buffer is gone, so that the next request has to allocate. After the
  // failure the same registry makes the buffer with the normal allocator: the failure does not
  // stick.
  protocol_mgr_set_media_alloc(failingAlloc);
  EXPECT_EQ(protocol_mgr_get_data_buffer(hooks_.instance), nullptr);
  protocol_mgr_set_media_alloc(nullptr);
  EXPECT_NE(protocol_mgr_get_data_buffer(hooks_.instance), nullptr);
}

// Posters on three threads (as the page thread, "vod-loop" and the control thread post)
// against "RTTD": every event reaches the TS player once, in each poster's order.
TEST_F(ProtocolMgr, PostersOnThreeThreadsAgainstThePushThread) {
  make(0);
  constexpr int kEach = 2000;
  std::vector<std::thread> posters;
  for (int sender = 0; sender < 3; ++sender) {
    posters.emplace_back([sender] {
      for (int i = 0; i < kEach; ++i) {
        PTL_Event(PTL_MODULE_TS_PLAYER, 13, 0, sender * 1000000 + i);
        // A full queue drops the post: such a poster waits for "RTTD" to catch up and posts again.
        if (i % 40 == 39) PTL_Event(PTL_MODULE_TS_PLAYER, 3, 0, -1);
      }
    });
  }
  for (auto &t : posters) t.join();
  // The posters are done but "RTTD" may still be delivering. A post ends up delivered or dropped
  // with an assert line, so the two together must reach 3 * 2000 = 6000. The lock is taken anew at
  // each poll, which lets the player's entry in between.
  ASSERT_TRUE(waitFor([this] {
    std::lock_guard<std::mutex> lock(log_.m);
    size_t n = 0;
    for (const auto &s : log_.bySender) n += s.second.size();
    return n + static_cast<size_t>(countLines("assert failed")) >= 3u * kEach;
  }));
  std::lock_guard<std::mutex> lock(log_.m);
  size_t delivered = 0;
  for (const auto &s : log_.bySender) delivered += s.second.size();
  // The wait accepts more than 6000; the exact sum here also catches an event delivered twice.
  EXPECT_EQ(delivered + static_cast<size_t>(countLines("assert failed")), 3u * kEach) << "none twice";
  for (const auto &[sender, seen] : log_.bySender) {
    // Rising, but not by one each time: a dropped post leaves a gap, as in 38, 40.
    for (size_t i = 1; i < seen.size(); ++i) ASSERT_LT(seen[i - 1], seen[i]) << "sender " << sender;
  }
  // The push ticks must have gone on reaching the player beside the posted events.
  EXPECT_GT(log_.pushTicks, 0);
}

}  // namespace
