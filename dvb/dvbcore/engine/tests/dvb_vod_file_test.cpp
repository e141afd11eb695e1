// The VOD data manager over the real stack: the section writer's PAT, PMTs, NIT (with the
// center TS, the vendor linkage and barker deliveries), OCT, area code and IPQAM tables in an
// ffmpeg stream at 259 MHz and a second multiplex at 267 MHz, played by the simulator's file
// tuner through the transport service, the DVB shell with its real SI engine and "PSI"
// device, and the DVB message module's relay of the tuner's answers. The reports reach a
// recording "vod" table as the VOD module would get them. Requests are made as a page makes
// them: through slot 55 of the "dvbcore" table, from the test's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "configure.h"
#include "dvb_si.h"
#include "dvb_vod.h"
#include "dvb_real_stack_env.h"
#include "dvbcore_interface.h"
#include "dvbsi_parts.h"
#include "module_dvb.h"
#include "sdk_module.h"
#include "sdk_test_clock.h"

namespace dvbtest {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t k259 = 0x02590000, k267 = 0x02670000;

struct Report {
  int code;
  uintptr_t value;
  Bytes data;
  bool operator==(const Report &o) const { return code == o.code && value == o.value && data == o.data; }
};
std::ostream &operator<<(std::ostream &os, const Report &r) {
  os << "{" << r.code << " 0x" << std::hex << r.value << " [";
  for (uint8_t b : r.data) os << " " << int(b);
  return os << " ]" << std::dec << "}";
}

std::mutex g_lock;
std::vector<Report> g_reports;

uintptr_t vodHandle() { return 0x7712; }
int vodSet(uintptr_t, int code, uintptr_t value) {
  Report r{code, value, {}};
  if (code == MODULE_VOD_PROP_DMX_DATA || code == MODULE_VOD_PROP_AREA_DATA) {
    const auto *record = reinterpret_cast<const VodDataRecord *>(value);
    const auto *p = static_cast<const uint8_t *>(record->data);
    if (p) r.data.assign(p, p + record->length);
    r.value = static_cast<uintptr_t>(record->status);
  }
  std::lock_guard<std::mutex> g(g_lock);
  g_reports.push_back(r);
  return 0;
}
void *g_vodTable[5] = {reinterpret_cast<void *>(vodHandle), nullptr, reinterpret_cast<void *>(vodSet), nullptr,
                       nullptr};

class VodOnTheFileTuner : public RealStackTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    {
      std::lock_guard<std::mutex> g(g_lock);
      g_reports.clear();
    }
    sdk_modBridge_initialize();
    SdkModule vod{};
    vod.table = g_vodTable;
    ASSERT_EQ(sdk_registerModule("vod", &vod), 1);
    // The configuration the box loads (operator 16 by default), which slot 31 needs.
    ASSERT_NO_FATAL_FAILURE(
        startRealStack({{259, DVBCORE_VOD_259}, {267, DVBCORE_VOD_267}}, {.configuration = true}));
    locked([&] {
      manager_ = dvbvod_manager(si_->vodManager);
      DvbSiManager_setProperty(si_, 562, 15);  // the start-up is over
      DVB_procVodData(manager_, 0);            // its VOD step: nothing to ask for this operator
    });
    ASSERT_NE(manager_, nullptr);
  }
  void TearDown() override {
    if (const char *path = std::getenv("DVB_VOD_LOG")) std::ofstream(path) << sdktest::Capture::all();
    stopRealStack();
    sdk_unregisterModule("vod");
    ShellTest::TearDown();
  }
  static size_t reportCount() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_reports.size();
  }
  static std::vector<Report> takeReports() {
    std::lock_guard<std::mutex> g(g_lock);
    std::vector<Report> out;
    out.swap(g_reports);
    return out;
  }
  // A request through slot 55, as a page's thread makes it.
  static int request(int type, uint32_t frequency, uintptr_t parameter = 0) {
    using Slot = uintptr_t (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
    const auto slot = reinterpret_cast<Slot>(DvbCoreInterface[55]);
    return static_cast<int>(static_cast<intptr_t>(slot(static_cast<uintptr_t>(type), frequency, 0x68750, 3, parameter, 0)));
  }
  // Waits up to a minute for the request's reports (the finished request hibernates).
  bool waitForReports(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      bool done = false;
      locked([&] { done = (manager_->flags & VOD_FLAG_HIBERNATED) != 0; });
      if (done && reportCount() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  uint32_t currentFrequency() {
    uint32_t f = 0;
    locked([&] { f = si_->currentDelivery.frequency; });
    return f;
  }

  VodDataManager *manager_ = nullptr;
};

TEST_F(VodOnTheFileTuner, RequestsReportTheBroadcastParameters) {
  using R = std::vector<Report>;
  // The OCT's region id and portal URL, then the vendor NIT's barker TS (its linkage names
  // the TS at 267 MHz, whose 0xE7 comes before its 0x5F), whose PAT gives the service group:
  // the request tunes to the other file.
  ASSERT_EQ(request(114, k259), 1);
  ASSERT_TRUE(waitForReports(2));
  EXPECT_EQ(takeReports(), (R{{MODULE_VOD_PROP_REGION, 0x77, {}}, {MODULE_VOD_PROP_SERVICE_GROUP, 0x0568, {}}}));
  locked([&] { EXPECT_STREQ(manager_->portal_url, "http://portal/"); });
  EXPECT_EQ(currentFrequency(), k267);

  // Back on the first file: its TSID.
  ASSERT_EQ(request(101, k259), 1);
  ASSERT_TRUE(waitForReports(1));
  EXPECT_EQ(takeReports(), (R{{MODULE_VOD_PROP_TSID, 0x0567, {}}}));
  EXPECT_EQ(currentFrequency(), k259);

  // The PMT private data of any programme, and of programme 0x33 (slot 31, QAM 64).
  const Bytes indicator{0x0F, 0x04, 0x00, 0x00, 0x00, 0x01};
  ASSERT_EQ(request(102, k259), 1);
  ASSERT_TRUE(waitForReports(1));
  EXPECT_EQ(takeReports(), (R{{MODULE_VOD_PROP_DMX_DATA, 3, indicator}}));
  using Slot31 = uintptr_t (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
  ASSERT_EQ(static_cast<int>(reinterpret_cast<Slot31>(DvbCoreInterface[31])(k259, 64, 0x68750, 0x33, 0, 0)), 1);
  ASSERT_TRUE(waitForReports(1));
  EXPECT_EQ(takeReports(), (R{{MODULE_VOD_PROP_DMX_DATA, 3, indicator}}));

  // The area code and infor bytes of programme 0x33's stream 0xD9.
  ASSERT_EQ(request(108, k259, 0x33), 1);
  ASSERT_TRUE(waitForReports(1));
  EXPECT_EQ(takeReports(), (R{{MODULE_VOD_PROP_AREA_DATA, 0, {'0', '7', '5', '5', 1, 2, 3, 4, 5, 6}}}));

  // The region id (the NIT's network_id on PID 0x10) and the IPQAM id of the point's service.
  ASSERT_EQ(request(111, k259, 0x10), 1);
  ASSERT_TRUE(waitForReports(1));
  EXPECT_EQ(takeReports(), (R{{MODULE_VOD_PROP_REGION, 0x1234, {}}}));
  const char *points = "IPQAMPointList=259000,33;END";
  ASSERT_EQ(request(113, 0, reinterpret_cast<uintptr_t>(points)), 1);
  ASSERT_TRUE(waitForReports(1));
  EXPECT_EQ(takeReports(), (R{{MODULE_VOD_PROP_SERVICE_GROUP, 0xABCDEF, {}}}));

  // The service group of network 0x1234 and the center TS's TSID: 0xA02B.
  ASSERT_EQ(request(112, 0), 1);
  ASSERT_TRUE(waitForReports(1));
  EXPECT_EQ(takeReports(), (R{{MODULE_VOD_PROP_SERVICE_GROUP, 0xA02B, {}}}));

  // Bad requests from a page: refused, no report, no tune.
  EXPECT_EQ(request(113, 0, reinterpret_cast<uintptr_t>("IPQAMPointList=")), -1);
  EXPECT_EQ(request(4711, k259), -1);
  EXPECT_EQ(reportCount(), 0u);
  EXPECT_EQ(countLogged("[DVBCORE][VOD][VodDataManager.notifyData] Inform finished."), 8);
}

// A second thread asks for data in a loop while the loop runs the requests (clean under TSan).
TEST_F(VodOnTheFileTuner, RequestsFromAnotherThreadWhileTheLoopRuns) {
  std::atomic<bool> stop{false};
  std::atomic<int> made{0};
  std::thread page([&] {
    while (!stop.load()) {
      request(101, k259);
      request(111, k259, 0x10);
      made += 2;
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  page.join();
  EXPECT_GT(made.load(), 10);
  // Once the last of them has ended and late tuner answers are in, one more request decides
  // what is reported last (it may be served from the kept TSID).
  ASSERT_TRUE(waitForReports(0));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  takeReports();
  ASSERT_GE(request(101, k259), 0);
  ASSERT_TRUE(waitForReports(1));
  const std::vector<Report> reports = takeReports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), (Report{MODULE_VOD_PROP_TSID, 0x0567, {}}));
}

}  // namespace
}  // namespace dvbtest
