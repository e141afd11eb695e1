// The monitor tests' surroundings: a real SI manager (real NIT manager, TS handles, PAT and
// filter table, the other parts recording doubles) that creates the monitor manager and the
// loader record through their own entries, on a held test clock, and test monitors that
// record what the manager asks of them.
#ifndef MONITOR_TEST_ENV_H
#define MONITOR_TEST_ENV_H

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dvb_loader.h"
#include "dvb_loader_desc.h"
#include "dvb_monitor.h"
#include "dvb_si_engine_env.h"
#include "dvbc_neighbours.h"
#include "dvbsi_parts_double.h"
#include "monitor_filter.h"
#include "sdk_test_clock.h"

namespace montest {

using U = uintptr_t;

// What the test monitors were asked, in order ("NIT.restart 0x4740000 0", "PMT.stop", ...).
inline std::vector<std::string> &calls() {
  static std::vector<std::string> c;
  return c;
}
inline int countCalls(const std::string &text) {
  int n = 0;
  for (const std::string &c : calls()) n += c == text;
  return n;
}

struct TestMonitor {
  std::string name;
  int32_t lastSet = -1;
};
inline std::array<TestMonitor, 16> g_monitors;

template <int N>
struct Ops {
  static TestMonitor &me() { return g_monitors[N]; }
  static void note(const std::string &what) { calls().push_back(me().name + "." + what); }
  static void *getHandle(int) { return &me(); }
  static int restart(void *h, uint32_t f, int standby) {
    EXPECT_EQ(h, &me());
    char text[48];
    std::snprintf(text, sizeof text, "restart 0x%x %d", f, standby);
    note(text);
    return 0;
  }
  static int stop(void *) { note("stop"); return 0; }
  static int proc(void *, int m, U, U) { note("proc " + std::to_string(m)); return 0; }
  static int start(void *) { note("start"); return 0; }
  static int destroy(void *) { note("destroy"); return 0; }
  static int prepare(void *, int32_t f) { note("prepare " + std::to_string(f)); return 0; }
  static int get(void *h, int kind, void *) {
    EXPECT_EQ(h, nullptr);
    note("get " + std::to_string(kind));
    return 1;
  }
  static int set(void *h, int kind, U value) {
    EXPECT_EQ(h, nullptr);
    me().lastSet = static_cast<int32_t>(value);
    note("set " + std::to_string(kind));
    return 1;
  }
  static DvbMonitorInterface table() { return {getHandle, restart, stop, proc, start, destroy, prepare, get, set}; }
};

template <int... N>
constexpr std::array<DvbMonitorInterface, sizeof...(N)> tables(std::integer_sequence<int, N...>) {
  return {Ops<N>::table()...};
}
inline const std::array<DvbMonitorInterface, 16> &allTables() {
  static const auto t = tables(std::make_integer_sequence<int, 16>{});
  return t;
}

// Registers test monitor `n` under `name`: the manager's answer.
inline int registerMonitor(int n, const std::string &name) {
  g_monitors[static_cast<size_t>(n)].name = name;
  return DvbMonitorMgr_register(name.c_str(), &allTables()[static_cast<size_t>(n)]);
}

// The current stream of the fixtures: its frequency and ids.
constexpr uint32_t kHere = 0x4740000;
constexpr uint16_t kOnid = 8, kTsid = 601;

using Bytes = std::vector<uint8_t>;
using dvbtest::sent;
using dvbtest::sentWith;

// The platform's verdict, as the SI engine's check hands it on (marking the loader record).
struct Verdict {
  static inline int answer = 0;
  static inline std::vector<Bytes> asked;
  static int start(const void *data, int length) {
    const auto *p = static_cast<const uint8_t *>(data);
    asked.emplace_back(p, p + length);
    DvbLoader_setProperty(nullptr, 19, 1);
    return answer;
  }
  static constexpr DvbMonitorSiNeighbour table = {start};
};

// The DVB module's playing service, as a seam double: `ids` while `playing`.
struct PlayingDouble {
  static inline bool playing = false;
  static inline uint16_t ids[3] = {};
  static int getValue(int kind, void *out) {
    if (kind != 3 || !playing) return 0;
    std::memcpy(out, ids, sizeof ids);
    return 1;
  }
  // Installs the double playing the service of those ids.
  static void install(DvbcModuleDvbNeighbour &table, uint16_t onid, uint16_t tsid, uint16_t serviceId) {
    playing = true;
    ids[0] = onid;
    ids[1] = tsid;
    ids[2] = serviceId;
    table.getValue = getValue;
    dvbcore_setModuleDvbNeighbour(&table);
  }
};

class MonitorTest : public dvbtest::SiEngineTest {
 protected:
  void SetUp() override {
    startDoubles();
    sdk_testClock_hold(1);
    sdk_testClock_advance(1000);
    calls().clear();
    for (TestMonitor &m : g_monitors) m = TestMonitor{};
    configureBox();
    DvbMonitor_fillParts(&parts_, 1);
    startEngine(nullptr);
    if (HasFatalFailure()) return;
    here_ = known(kOnid, kTsid, kHere);
    lockedOn(here_);
    mgr_ = DvbMonitorMgr_getHandle();
    ASSERT_NE(mgr_, nullptr);
  }
  void TearDown() override {
    stopEngine();
    EXPECT_EQ(DvbMonitorMgr_getHandle(), nullptr);
  }
  // Configuration read by the manager at its creation; tests override it before SetUp's end.
  virtual void configureBox() {}

 public:
  void enable() { DvbMonitorMgr_post(mgr_, 256, 6, 0, 0); }
  int proc(int message, U p1 = 0, U p2 = 0) { return DvbMonitorMgr_proc(mgr_, message, p1, p2); }
  // A tick of the manager after `ms` of the test clock.
  void tickAfter(int64_t ms) {
    sdk_testClock_advance(ms);
    proc(0);
  }
  static DvbMonitorInterface &ops(const char *name) { return *DvbMonitorMgr_getInterface(name); }
  // What the search stored for a network in the NIT manager: one version per section.
  void stored(uint16_t networkId, const std::vector<int> &versions) {
    DvbNitNetwork *net = DvbNitManager_obtainSecInfo(nit_, networkId, nullptr);
    ASSERT_NE(net, nullptr);
    DvbNitNetwork_setupSections(net, static_cast<uint8_t>(versions.size() - 1));
    for (size_t i = 0; i < versions.size(); ++i)
      DvbNitNetwork_storeSection(net, static_cast<int>(i), static_cast<uint8_t>(versions[i]), 0x1000 + i);
  }
  // The SI manager's live request of a monitor's filter (owned by the filter, or by its owner
  // with its callback), or null.
  static const DvbFilterRequest *installed(const MonitorSectionFilter *f) {
    for (auto &[h, r] : dvbtest::FilterService::live)
      if (r.owner == f || (f && f->owner && r.owner == f->owner && r.callback == f->callback)) return &r;
    return nullptr;
  }
  // The values the SI manager sent with the DVB message `code`, in order.
  static std::vector<U> params(int code) {
    std::vector<U> out;
    for (const dvbtest::Sent &s : dvbtest::sentWith(code)) out.push_back(s.param);
    return out;
  }
  // The filter installed on that PID and table with those request flags.
  static void expectInstalled(const MonitorSectionFilter *f, uint16_t pid, uint8_t tableId, uint32_t flags = 1) {
    const DvbFilterRequest *r = installed(f);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->pid, pid);
    EXPECT_EQ(r->tableId, tableId);
    EXPECT_EQ(r->flags, flags);
  }
  // Hands an exactly sized copy to the monitor's installed filter (-100: none installed).
  static int deliver(const MonitorSectionFilter *f, const std::vector<uint8_t> &s) {
    const DvbFilterRequest *r = installed(f);
    if (!r) return -100;
    std::unique_ptr<uint8_t[]> exact(new uint8_t[s.size()]);
    std::memcpy(exact.get(), s.data(), s.size());
    return r->callback(r->owner, exact.get(), static_cast<int>(s.size()));
  }

  DvbMonitorMgr *mgr_ = nullptr;
  DvbTSManager *here_ = nullptr;
};

}  // namespace montest

#endif
