// The bridge's VOD object for the RTSP client's tests: the real VOD module behind it, without
// its own tick work (the tests tick the registry and the managers as "vod-loop" would), and
// the ticking until a condition holds, and a recording "control" and "netdev" pair.
#ifndef RTSP_CLIENT_TABLES_H
#define RTSP_CLIENT_TABLES_H

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "../../bridge/tests/vod_tables_fixture.h"
#include "protocol_mgr.h"
#include "rtsock.h"
#include "ts_player_records.h"
#include "vod_bridge.h"
#include "vod_module.h"

namespace rtspclienttest {

inline int quietTick(void *, int, uintptr_t, uintptr_t) { return 0; }
inline int quietModuleNew(int, VodObject *object) {
  const int result = ModuleVOD_new(0, &object->module);
  object->module.procEvent = quietTick;
  return result;
}
inline void quietModuleDelete(VodObject *object) {
  if (object->module.instance) ModuleVOD_delete(&object->module);
}
inline const VodModuleEntries kQuietModuleEntries = {quietModuleNew, quietModuleDelete, nullptr};

// The page events (code, detail) as the control queue took them, and the link state "netdev"
// answers; a test's recorder derives from it and installs itself with pageLog().
struct PageLog {
  std::mutex m;
  std::vector<std::pair<int, int>> pages;
  int link = 1;
};
inline PageLog *&pageLog() {
  static PageLog *log = nullptr;
  return log;
}
inline int controlPost(int, uintptr_t code, uintptr_t detail) {
  std::lock_guard<std::mutex> hold(pageLog()->m);
  pageLog()->pages.emplace_back(static_cast<int>(code), static_cast<int>(detail));
  return 0;
}
inline int netdevInfo(int op, void *out) {
  if (op != 5 || !out) return -1;
  std::lock_guard<std::mutex> hold(pageLog()->m);
  *static_cast<int32_t *>(out) = pageLog()->link;
  return 0;
}

// The tables fixture with the recording "control" and "netdev" published for `log`, and the
// protocol registry's player entries and the socket manager installed by start().
class RtspClientTables : public vodtest::VodTables {
 protected:
  // Without `recordingNetdev` the box's own network module is to give the link state.
  void publishPageTables(PageLog *log, bool recordingNetdev = true) {
    pageLog() = log;
    control_[1] = reinterpret_cast<void *>(&controlPost);
    publish("control", control_);
    if (!recordingNetdev) return;
    netdev_[0] = reinterpret_cast<void *>(&netdevInfo);
    publish("netdev", netdev_);
  }
  void TearDown() override {
    pageLog() = nullptr;
    VodTables::TearDown();
  }
  void installProtocols(void *(*playerNew)(void *), int (*playerPrim)(void *, int, uintptr_t, int),
                        void (*playerDelete)(void *)) {
    ProtocolEntries entries{};
    entries.ts_player_new = playerNew;
    entries.ts_player_prim = playerPrim;
    entries.ts_player_delete = playerDelete;
    entries.ts_open_record_size = sizeof(TsPlayerOpenParam);
    protocol_mgr_set_entries(&entries);
    rtsock_install();
  }

 private:
  void *control_[4] = {};
  void *netdev_[4] = {};
};

// Runs `tick` every 5 ms until `done` holds (true) or a minute has passed (false).
inline bool tickUntil(const std::function<void()> &tick, const std::function<bool()> &done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace rtspclienttest

#endif
