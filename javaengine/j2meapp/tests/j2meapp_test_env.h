// The surroundings of a MIDlet run in the tests: the window system over the memory display,
// fonts and pictures (PcslGfxTest), the event manager with a loop on the test thread, the test
// MIDlets' report native, and the suite's JAR with a JAD naming one of its MIDlets.
#pragma once

#include "em_test_util.h"
#include "j2me_app.h"
#include "kit_test_support.h"
#include "kvm_native.h"
#include "mc_event.h"
#include "mc_graphics.h"
#include "midp_entry.h"
#include "pcsl_gfx_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace j2metest {

// What the MIDlets report (MidletOut.put), from the machine's thread.
struct Reports {
  std::mutex mutex;
  std::vector<std::string> lines;
};
inline Reports gReports;

inline void midletPut(KvmCall *call) {
  KvmHandle text = kvm_argObject(call, 1);
  const int n = kvm_stringLength(call, text);
  if (n < 0) return;
  std::vector<uint16_t> units(static_cast<size_t>(n));
  kvm_getStringRegion(call, text, 0, n, units.data());
  std::lock_guard hold(gReports.mutex);
  gReports.lines.emplace_back(units.begin(), units.end());
}

inline const KvmNativeRow kOutRows[] = {
    KVM_NATIVE_ROW("MidletOut", "put", "(Ljava/lang/String;)V", KVM_NATIVE_DIRECT, midletPut, void(jstring)),
};

inline bool reported(const std::string &line) {
  std::lock_guard hold(gReports.mutex);
  return std::find(gReports.lines.begin(), gReports.lines.end(), line) != gReports.lines.end();
}
inline int reportedCount(const std::string &prefix) {
  std::lock_guard hold(gReports.mutex);
  return static_cast<int>(std::count_if(gReports.lines.begin(), gReports.lines.end(),
                                        [&](const std::string &l) { return l.rfind(prefix, 0) == 0; }));
}

inline std::string jadFor(const std::string &midletClass) {
  return "MIDlet-Name: Test\nMIDlet-1: Test, /icon.png, " + midletClass + "\nMIDlet-Version: 1.0\n";
}

class MidletRunTest : public pcsltest::PcslGfxTest {
 protected:
  void SetUp() override {
    PcslGfxTest::SetUp();
    kvm_addNatives(kOutRows, 1);
    {
      std::lock_guard hold(gReports.mutex);
      gReports.lines.clear();
    }
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(event_manager_start(), 0);
    loopId_ = McEventLoop_attachThread();
    ASSERT_GT(loopId_, 0);
  }
  void TearDown() override {
    McEventLoop_detachThread();
    event_manager_stop();
    event_manager_finalize();
    PcslGfxTest::TearDown();
  }
  // Serves the test thread's loop until `done` holds (bounded as a guard against a hung run).
  static bool serveUntil(const std::function<bool()> &done, int seconds = 30) {
    return emtest::serveLoopUntil(done, std::chrono::seconds(seconds));
  }
  static uint32_t pixel(McSurface *surface, int x, int y) {
    int pitch = 0;
    const McRect all{0, 0, surface->width, surface->height};
    auto *base = static_cast<uint8_t *>(McSurface_lock(surface, &all, &pitch));
    const uint32_t value = base ? reinterpret_cast<uint32_t *>(base + y * pitch)[x] : 0;
    McSurface_unlock(surface);
    return value & 0xFFFFFF;
  }
  int loopId_ = 0;
};

}  // namespace j2metest
