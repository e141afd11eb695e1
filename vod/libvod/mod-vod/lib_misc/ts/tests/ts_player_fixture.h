// The transport-stream player's test fixture: the real protocol registry with the real socket
// manager and the player in its entries ("RTPC" started by the first tick), a recording
// handler of the player's messages (module 30), a recording "avmgr" table and a recording
// "control" table for the page events. The test thread plays "RTTD": it gives the primitives
// itself.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/log_lines.h"
#include "avmgr.h"
#include "../../tests/loopback_peers.h"
#include "osi_ipc.h"
#include "protocol_mgr.h"
#include "rtsock.h"
#include "sdk_module.h"
#include "sdk_test_clock.h"
#include "sdk_test_support.h"
#include "ts_player.h"
#include "ts_player_capture.h"
#include "vod_porting.h"

namespace tsplayertest {

struct Message {
  int src;
  int type;
  void *owner;
  std::array<uint8_t, 128> body;
};

struct AvCall {
  std::string name;
  int sample;
  int code;  // kind of open and close, command of ioctl
  uintptr_t argument;
  AvmIpServiceRecord record;  // open only
  TAVRIX_VDEC_PARAM video;
  TAVRIX_ADEC_PARAM audio;
  int closeFlags[3];
};

struct Recorder {
  std::mutex m;
  std::vector<Message> messages;
  std::vector<AvCall> av;
  std::vector<std::pair<uint32_t, uint32_t>> pageEvents;
  int openResult = 0;
  std::string pushed;          // every byte the IP service took, in order
  int pushCalls = 0;
  bool refuseAll = false;      // the decoders' queues are full
  bool refuseSome = false;     // every third push refused, every fifth taken in half
  std::vector<uint32_t> ptsReports;
};
inline Recorder *g_rec = nullptr;

inline int recordMessage(OsiMsg *msg) {
  Message m{msg->srcId, msg->msgtype, msg->app_handle, {}};
  std::memcpy(m.body.data(), msg->payload, sizeof msg->payload);
  {
    std::lock_guard<std::mutex> hold(g_rec->m);
    g_rec->messages.push_back(m);
  }
  if (msg->release) msg->release(msg);
  return 0;
}

inline void recordAv(AvCall call) {
  std::lock_guard<std::mutex> hold(g_rec->m);
  g_rec->av.push_back(std::move(call));
}

// The recording "avmgr" table: sample 1 is the main window.
inline AVManager *avHandle() { return reinterpret_cast<AVManager *>(&g_rec); }
inline int avGetSample(AVManager *, int type) { return type == AVM_TYPE_DVB ? 1 : 0; }
inline int avOpen(int sample, int kind, void *record) {
  AvCall c{"open", sample, kind, 0, {}, {}, {}, {}};
  const auto *r = static_cast<const AvmIpServiceRecord *>(record);
  c.record = *r;
  if (r->videoParams) c.video = *static_cast<const TAVRIX_VDEC_PARAM *>(r->videoParams);
  if (r->audioParams) c.audio = *static_cast<const TAVRIX_ADEC_PARAM *>(r->audioParams);
  recordAv(c);
  return g_rec->openResult;
}
inline int avClose(int sample, int kind, int audio, int video, int pcr) {
  recordAv({"close", sample, kind, 0, {}, {}, {}, {audio, video, pcr}});
  return 0;
}
inline int avIoctl(int sample, int code, uintptr_t argument) {
  recordAv({"ioctl", sample, code, argument, {}, {}, {}, {}});
  return 0;
}

// The IP service's push: takes the bytes, refuses or takes part of them as the test asks.
inline int avPush(int, int, const AvmIpDataRecord *data, int) {
  std::lock_guard<std::mutex> hold(g_rec->m);
  const int call = ++g_rec->pushCalls;
  if (g_rec->refuseAll || (g_rec->refuseSome && call % 3 == 0)) return -1;
  uintptr_t took = data->length;
  if (g_rec->refuseSome && call % 5 == 0 && took > 1) took /= 2;
  g_rec->pushed.append(static_cast<const char *>(data->buffer), took);
  return took == data->length ? 0 : static_cast<int>(took);
}

inline int controlPost(int, uintptr_t code, uintptr_t p2) {
  if (!g_rec) return 0;
  std::lock_guard<std::mutex> hold(g_rec->m);
  g_rec->pageEvents.emplace_back(static_cast<uint32_t>(code), static_cast<uint32_t>(p2));
  return 0;
}

inline UvoIpAddress ipv4(uint32_t ip) {
  UvoIpAddress a{};
  a.family = 4;
  a.address.v4 = ip;
  return a;
}

class TsPlayerTest : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    g_rec = &rec_;
    ASSERT_EQ(sdk_modBridge_initialize(), 1);
    control_[1] = reinterpret_cast<void *>(&controlPost);
    controlRecord_.table = control_.data();
    ASSERT_EQ(sdk_registerModule("control", &controlRecord_), 1);
    avm_.getHandle = avHandle;
    avm_.getSample = avGetSample;
    avm_.open = avOpen;
    avm_.close = avClose;
    avm_.ioctl = avIoctl;
    avm_.ipServicePlay = avPush;
    avmRecord_.table = &avm_;
    ASSERT_EQ(sdk_registerModule("avmgr", &avmRecord_), 1);
  }
  void TearDown() override {
    if (hooks_.instance) ModuleProtocols_delete(&hooks_);
    protocol_mgr_set_entries(nullptr);
    vod_porting_release();
    sdk_modBridge_finalize();
    sdk_testClock_reset();
    g_player = nullptr;
    g_rec = nullptr;
    SdkTest::TearDown();
  }

  public:
  void start(const std::string &config = {}) {
    loadConfig("debug-libvod-level = 7\nvod-push-sleep-time = -1\n" + config);
    installCapturedPlayer();
    ASSERT_EQ(ModuleProtocols_new(0, &hooks_), 0);
    ASSERT_NE(g_player, nullptr);
    ASSERT_EQ(Voip_OSI_Ipc_Register(TS_OWNER_MODULE_IGMP, recordMessage), 0);
    pump();
  }
  // The periodic work, as "RTTD" gives it.
  void tick(int times = 10) {
    for (int i = 0; i < times; ++i) prim(TS_PRIM_TIMER);
  }
  std::string pushed() { return copied(rec_.pushed); }
  // One registry tick: delivers queued messages (and starts "RTPC" the first time).
  void pump() { hooks_.procEvent(hooks_.instance, 0, 0, 0); }

  int prim(int primitive, uintptr_t p1 = 0, int p2 = 0) { return ts_player_prim(g_player, primitive, p1, p2); }
  int open(const TsPlayerOpenParam &request) { return prim(TS_PRIM_OPEN, reinterpret_cast<uintptr_t>(&request)); }

  TsPlayerStatus status() {
    TsPlayerStatus s{};
    ts_player_get_status(static_cast<TsPlayer *>(g_player), &s);
    return s;
  }
  std::vector<Message> messages() {
    pump();
    return copied(rec_.messages);
  }
  std::vector<int> messageTypes() {
    std::vector<int> out;
    for (const auto &m : messages()) out.push_back(m.type);
    return out;
  }
  // A copy of a recorded list, taken under the recorder's lock.
  template <typename List>
  List copied(const List &list) {
    std::lock_guard<std::mutex> hold(rec_.m);
    return list;
  }
  std::vector<AvCall> avCalls() { return copied(rec_.av); }
  std::vector<std::pair<uint32_t, uint32_t>> pageEvents() { return copied(rec_.pageEvents); }
  void clearRecords() {
    std::lock_guard<std::mutex> hold(rec_.m);
    rec_.messages.clear();
    rec_.av.clear();
    rec_.pageEvents.clear();
  }
  // True once `done` holds (pumping meanwhile); false after a minute.
  bool waitFor(const std::function<bool()> &done) {
    return libmisctest::waitFor([&] {
      pump();
      return done();
    });
  }

  static TsPlayerOpenParam request(int mode, uint32_t owner = 0x5151) {
    TsPlayerOpenParam r{};
    r.app_handle = owner;
    r.connect_mode = mode;
    r.owner_module = TS_OWNER_MODULE_IGMP;
    r.server = ipv4(0x7F000001);
    r.group = ipv4(0x7F000001);
    return r;
  }

  Recorder rec_;
  VodModuleHooks hooks_{};
  std::array<void *, 21> control_{};
  SdkModule controlRecord_{};
  AvmgrInterface avm_{};
  SdkModule avmRecord_{};
};

}  // namespace tsplayertest
