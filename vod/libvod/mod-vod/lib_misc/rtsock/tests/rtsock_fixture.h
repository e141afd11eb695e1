// The socket manager's test fixture: the real protocol registry with the manager in its
// entries and "RTPC" started by its first tick, a recording RTSP client on module 31 (the
// messages pumped by the test thread's registry ticks), a recording transport-stream player
// that copies and frees every block the registry hands it, a recording "control" table for
// the page events and a recording "netdev" table for the box's address. Peers are plain
// loopback sockets of the test.
#ifndef RTSOCK_FIXTURE_H
#define RTSOCK_FIXTURE_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../../../../../sdk/basesdk/tests/sdk_test_support.h"
#include "../../tests/loopback_peers.h"
#include "netdev_settings.h"
#include "osi_ipc.h"
#include "protocol_mgr.h"
#include "rtsock.h"
#include "sdk_module.h"
#include "sdk_test_clock.h"
#include "vod_porting.h"

namespace rtsocktest {

struct Message {
  int module;
  uint32_t event;
  int id;
  std::string text;
  void *app;
};

struct Recorder {
  std::mutex m;
  std::vector<Message> messages;
  std::vector<std::string> blocks;  // bytes of every block the TS player took
  std::vector<int> blockIds;
  std::vector<std::pair<uint32_t, uint32_t>> pageEvents;
  DataBuffer *pool = nullptr;
  uint32_t boxAddress = 0x7F000001;
};
inline Recorder *g_rec = nullptr;

inline int recordMessage(OsiMsg *msg) {
  auto *payload = reinterpret_cast<RtsockEventPayload *>(msg->payload);
  Message m{msg->dstId, payload->event, payload->id, {}, msg->app_handle};
  if (payload->data) m.text.assign(payload->data, static_cast<size_t>(payload->length));
  if (payload->release) payload->release(payload);
  {
    std::lock_guard<std::mutex> hold(g_rec->m);
    g_rec->messages.push_back(std::move(m));
  }
  if (msg->release) msg->release(msg);
  return 0;
}

inline int g_player;
inline void *tsNew(void *) { return &g_player; }
inline int tsRecv(void *, uintptr_t data, int socketId) {
  auto *block = reinterpret_cast<DataBlock *>(data);
  std::lock_guard<std::mutex> hold(g_rec->m);
  g_rec->blocks.emplace_back(reinterpret_cast<const char *>(block->data), block->length);
  g_rec->blockIds.push_back(socketId);
  data_buffer_free(g_rec->pool, block);
  return 0;
}
inline void tsDelete(void *) {}

inline int controlPost(int, uintptr_t code, uintptr_t p2) {
  if (!g_rec) return 0;
  std::lock_guard<std::mutex> hold(g_rec->m);
  g_rec->pageEvents.emplace_back(static_cast<uint32_t>(code), static_cast<uint32_t>(p2));
  return 0;
}
inline int netdevInfo(int op, void *out) {
  if (op != 4 || !out || !g_rec) return -1;
  static_cast<NetIfconfig *>(out)->address = g_rec->boxAddress;
  return 0;
}

inline SdkSocketAddress loopback4(uint32_t ip = 0x7F000001) {
  SdkSocketAddress a;
  SdkSocketAddress_setIPv4(&a, ip);
  return a;
}

using libmisctest::TcpPeer;
using libmisctest::UdpPeer;

inline std::string rtspReply(int cseq, const std::string &body = {}, const char *lengthName = "Content-Length") {
  std::string r = "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(cseq) + "\r\n";
  if (!body.empty()) r += std::string(lengthName) + ": " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

inline std::string frame(uint8_t channel, const std::string &payload) {
  std::string f = {'$', static_cast<char>(channel), static_cast<char>(payload.size() >> 8),
                   static_cast<char>(payload.size() & 0xFF)};
  return f + payload;
}

class RtsockTest : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    rec_.messages.clear();
    rec_.blocks.clear();
    rec_.blockIds.clear();
    rec_.pageEvents.clear();
    opened_.clear();
    g_rec = &rec_;
    ASSERT_EQ(sdk_modBridge_initialize(), 1);
    control_[1] = reinterpret_cast<void *>(&controlPost);
    controlRecord_.table = control_.data();
    ASSERT_EQ(sdk_registerModule("control", &controlRecord_), 1);
    netdev_[0] = reinterpret_cast<void *>(&netdevInfo);
    netdevRecord_.table = netdev_.data();
    ASSERT_EQ(sdk_registerModule("netdev", &netdevRecord_), 1);
  }
  void TearDown() override {
    for (int id : opened_) rtsock_close(id);
    if (hooks_.instance) ModuleProtocols_delete(&hooks_);
    protocol_mgr_set_entries(nullptr);
    vod_porting_release();
    sdk_modBridge_finalize();
    sdk_testClock_reset();
    g_rec = nullptr;
    SdkTest::TearDown();
  }

  // The registry and the manager; "RTPC" runs unless the configuration says otherwise.
  void start(const std::string &config = {}, bool withPlayer = true) {
    loadConfig("debug-libvod-level = 7\nvod-push-sleep-time = -1\n" + config);
    ProtocolEntries entries{};
    if (withPlayer) {
      entries.ts_player_new = tsNew;
      entries.ts_player_recv = tsRecv;
      entries.ts_player_delete = tsDelete;
    }
    protocol_mgr_set_entries(&entries);
    rtsock_install();
    ASSERT_EQ(ModuleProtocols_new(0, &hooks_), 0);
    rec_.pool = protocol_mgr_get_data_buffer(hooks_.instance);
    ASSERT_NE(rec_.pool, nullptr);
    ASSERT_EQ(Voip_OSI_Ipc_Register(RTSOCK_OWNER_RTSP_CLIENT, recordMessage), 0);
    pump();
  }
  // One registry tick: delivers queued messages to the recording client.
  void pump() { hooks_.procEvent(hooks_.instance, 0, 0, 0); }

  int open(int transport, int family = 4) {
    const int id = rtsock_open(transport, family);
    if (id >= RTSOCK_FIRST_ID) opened_.push_back(id);
    return id;
  }
  void closeItem(int id) {
    rtsock_close(id);
    std::erase(opened_, id);
  }

  // True once `done` holds (pumping meanwhile); false after a minute.
  bool waitFor(const std::function<bool()> &done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // The same without ticks: queued messages stay queued.
  static bool waitWithoutPump(const std::function<bool()> &done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  std::vector<Message> messages() {
    std::lock_guard<std::mutex> hold(rec_.m);
    return rec_.messages;
  }
  std::vector<Message> reads() {
    std::vector<Message> out;
    for (auto &m : messages())
      if (m.event == SOCKET_EVENT_TYPE_READ) out.push_back(m);
    return out;
  }
  size_t countEvents(uint32_t event) {
    size_t n = 0;
    for (auto &m : messages()) n += m.event == event;
    return n;
  }
  std::vector<std::string> blocks() {
    std::lock_guard<std::mutex> hold(rec_.m);
    return rec_.blocks;
  }
  std::vector<std::pair<uint32_t, uint32_t>> pageEvents() {
    std::lock_guard<std::mutex> hold(rec_.m);
    return rec_.pageEvents;
  }
  // Blocks taken from the pool (read under its lock).
  uint32_t usedBlocks() {
    return rec_.pool->blockCount - data_buffer_free_bytes(rec_.pool) / rec_.pool->blockSize;
  }

  // A TCP item of kind 1 for module 31, connected to the peer (the connect reported).
  int connectedRtspItem(TcpPeer &peer, void *app = &g_player) {
    const int id = open(0);
    EXPECT_GE(id, RTSOCK_FIRST_ID);
    EXPECT_EQ(rtsock_set_owner(id, RTSOCK_OWNER_RTSP_CLIENT, app), 0);
    EXPECT_EQ(rtsock_set_kind(id, RTSOCK_KIND_RTSP), 0);
    const SdkSocketAddress to = loopback4();
    EXPECT_EQ(rtsock_connect(id, &to, peer.port), 0);
    EXPECT_TRUE(peer.accept());
    EXPECT_TRUE(waitFor([&] { return countEvents(SOCKET_EVENT_TYPE_CONNECT) >= 1; }));
    return id;
  }

  Recorder rec_;
  VodModuleHooks hooks_{};
  std::vector<int> opened_;
  std::array<void *, 21> control_{};
  SdkModule controlRecord_{};
  std::array<void *, 8> netdev_{};
  SdkModule netdevRecord_{};
};

}  // namespace rtsocktest

#endif
