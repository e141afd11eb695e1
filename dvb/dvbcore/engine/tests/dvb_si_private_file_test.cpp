// Private data requests over the real stack: the section writer's private sections in
// ffmpeg streams, played by the simulator's file tuner as chan_259.ts and chan_267.ts through
// the transport service, the DVB shell with its real SI engine and "PSI" device, and the DVB
// message module's relay, which hands the tuner's answers to the SI manager as 1009 and 1010.
// A caller's requests are made as an outside module makes them: under the dvbcore lock, and
// its callback runs on the shell loop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "dvb_nit.h"
#include "dvb_si.h"
#include "dvb_si_private.h"
#include "dvb_ts.h"
#include "dvb_real_stack_env.h"
#include "sdk_test_clock.h"

namespace dvbtest {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t k259 = 0x02590000, k267 = 0x02670000, k275 = 0x02750000;
constexpr uint16_t kPid = 0x1F00, kShortPid = 0x1F01, kWantedExtension = 0x0259;

// A sidecar table's first section.
Bytes sectionOf(const std::string &fixture, const std::string &name) {
  std::ifstream in(fs::path(fixture).replace_extension(".sidecar.json"));
  const nlohmann::json sidecar = nlohmann::json::parse(in);
  for (const auto &t : sidecar["tables"])
    if (t["name"] == name) {
      const std::string hex = t["sections"][0]["hex"];
      Bytes out;
      for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      return out;
    }
  ADD_FAILURE() << name << " not in the sidecar of " << fixture;
  return {};
}

// What a caller heard, per request owner: sections and notifications.
struct Caller {
  std::mutex lock;
  std::vector<Bytes> sections;
  std::vector<int> statuses;
  std::vector<bool> inUseAtNotice;
  PrivateDataRequest *manager = nullptr;
  static int heard(void *owner, const uint8_t *data, int length) {
    auto *me = static_cast<Caller *>(owner);
    std::lock_guard<std::mutex> g(me->lock);
    if (data) {
      me->sections.emplace_back(data, data + length);
      return 0;
    }
    me->statuses.push_back(length);
    bool inUse = false;
    for (const PrivateRequestSlot &s : me->manager->slots) inUse = inUse || (s.handle == owner && (s.flags & PRIVATE_FLAG_IN_USE));
    me->inUseAtNotice.push_back(inUse);
    return 0;
  }
  size_t sectionCount() {
    std::lock_guard<std::mutex> g(lock);
    return sections.size();
  }
  std::vector<Bytes> allSections() {
    std::lock_guard<std::mutex> g(lock);
    return sections;
  }
  std::vector<int> allStatuses() {
    std::lock_guard<std::mutex> g(lock);
    return statuses;
  }
};

class PrivateDataOnTheFileTuner : public RealStackTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The real SI engine, device and DVB message module; the other neighbours stay doubles.
    ASSERT_NO_FATAL_FAILURE(startRealStack({{259, DVBCORE_PRIVATE_259}, {267, DVBCORE_PRIVATE_267}}, {}));
    locked([&] { manager_ = dvbprivate_manager(si_->privateData); });
    ASSERT_NE(manager_, nullptr);
    for (Caller *c : {&a_, &b_, &c_, &d_}) c->manager = manager_;
  }
  void TearDown() override {
    stopRealStack();
    ShellTest::TearDown();
  }
  int tuneState() const { return static_cast<int>(si_->flags & DVBSI_FLAG_TUNE_STATE); }
  // The SI manager tuned to 259 MHz and locked through the relay, with the TS there current.
  void tuneTo259() {
    locked([&] {
      auto *nit = static_cast<DvbNitManager *>(si_->nitManager);
      DeliverySystem d{};
      d.type = DVB_DELIVERY_CABLE;
      d.frequency = k259;
      d.symbol_rate = 0x68750;
      d.modulation = 3;
      DvbTSManager *ts = addDelivery(nit, 8, 601, 0x2001, &d, 0);
      ASSERT_NE(ts, nullptr);
      DvbSiManager_setProperty(si_, 502, reinterpret_cast<uintptr_t>(ts));
      ASSERT_EQ(DvbSiManager_tune(si_, k259, 0x68750, 3, nullptr), 1);
    });
    ASSERT_TRUE(waitFor([&] { return tuneState() == DVBSI_LOCKED; }));
  }
  int start(int type, uint32_t frequency, uint16_t pid, uint8_t tableId, Caller *caller, bool wantedExtension) {
    int id = 0;
    locked([&] {
      id = PrivateDataRequest_start(type, static_cast<int32_t>(frequency), 0x68750, 3, pid, tableId, caller, Caller::heard);
      if (id > 0 && wantedExtension) {
        PrivateDataRequest_setParam(id, PRIVATE_PARAM_TID_EXT, kWantedExtension);
        PrivateDataRequest_setParam(id, PRIVATE_PARAM_TID_EXT_MASK, 0xFFFF);
      }
    });
    return id;
  }
  void stop(int id) {
    locked([&] { EXPECT_EQ(PrivateDataRequest_stop(id), 0); });
  }

  PrivateDataRequest *manager_ = nullptr;
  Caller a_, b_, c_, d_;
};

// Every section delivered is the wanted one of that file (the other extension, the other table
// on the PID never), and a long-form one carries a valid CRC.
void expectOnly(Caller &caller, const Bytes &wanted) {
  const std::vector<Bytes> got = caller.allSections();
  ASSERT_FALSE(got.empty());
  for (const Bytes &s : got) EXPECT_EQ(s, wanted);
  if (wanted[1] & 0x80) {
    EXPECT_EQ(DvbSection_crc32(got[0].data(), static_cast<int>(got[0].size())), 0u);
  }
}

TEST_F(PrivateDataOnTheFileTuner, RequestsGetTheirSectionsFromTheirOwnMultiplex) {
  tuneTo259();
  const Bytes wanted259 = sectionOf(DVBCORE_PRIVATE_259, "wanted");
  const Bytes wanted267 = sectionOf(DVBCORE_PRIVATE_267, "wanted");
  const Bytes short267 = sectionOf(DVBCORE_PRIVATE_267, "short");
  ASSERT_NE(wanted259, wanted267);

  // On the current TS: the filter without a tune.
  int32_t before = 0;
  locked([&] { before = si_->tuneRequestId; });
  const int onCurrent = start(0, k259, kPid, 0x90, &a_, true);
  ASSERT_EQ(onCurrent, 1);
  ASSERT_TRUE(waitFor([&] { return a_.sectionCount() >= 3; }));
  locked([&] { EXPECT_EQ(si_->tuneRequestId, before) << "no tune"; });
  expectOnly(a_, wanted259);
  stop(onCurrent);
  ASSERT_TRUE(waitFor([&] { return (manager_->flags & PRIVATE_MANAGER_IDLE) != 0; }));
  a_.sections.clear();

  // Two loader requests on the other file (a long-form table with its CRC, a short-form one),
  // one request back on 259 MHz and a fourth: all slots in use, a fifth is refused.
  const int longForm = start(PRIVATE_TYPE_LOADER, k267, kPid, 0x90, &a_, true);
  const int shortForm = start(PRIVATE_TYPE_LOADER, k267, kShortPid, 0x80, &b_, false);
  const int back = start(0, k259, kPid, 0x90, &c_, true);
  const int fourth = start(PRIVATE_TYPE_CURRENT_TS, 0, 0x1FFE, 0x9F, &d_, false);
  EXPECT_EQ((std::vector<int>{longForm, shortForm, back, fourth}), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(start(0, k259, kPid, 0x90, &d_, false), 0);
  ASSERT_TRUE(waitFor([&] { return a_.sectionCount() >= 3 && b_.sectionCount() >= 3; }));
  locked([&] { EXPECT_EQ(si_->tuneRequestId, before + 1) << "one tune by parameters for both"; });
  expectOnly(a_, wanted267);
  expectOnly(b_, short267);
  EXPECT_EQ(c_.sectionCount(), 0u) << "the request on 259 MHz read nothing of 267 MHz";
  EXPECT_EQ(d_.sectionCount(), 0u);
  stop(fourth);

  // Once the two requests end, the one on 259 MHz is current, tuned back and gets 259's section.
  stop(longForm);
  stop(shortForm);
  ASSERT_TRUE(waitFor([&] { return c_.sectionCount() >= 3; }));
  locked([&] { EXPECT_EQ(si_->tuneRequestId, before + 2); });
  expectOnly(c_, wanted259);
  stop(back);
  ASSERT_TRUE(waitFor([&] { return (manager_->flags & PRIVATE_MANAGER_IDLE) != 0; }));
  for (Caller *c : {&a_, &b_, &c_, &d_}) EXPECT_TRUE(c->allStatuses().empty());
  // The tuner's locks came back through the DVB message module.
  EXPECT_EQ(countLogged("[RAZEVA][DVBMESSAGE] send page event 8001 (0)"), 3);
  if (const char *path = std::getenv("DVB_PRIVATE_LOG")) std::ofstream(path) << sdktest::Capture::all();
}

// A request ends without data in three ways, each told to its caller before its slot is freed:
// its time-out passes (on the test clock), the tune to a frequency with no file fails, the tune
// answered is another one on another frequency.
TEST_F(PrivateDataOnTheFileTuner, ExpiryTuneFailureAndAnotherTsAreToldToTheCaller) {
  tuneTo259();
  // Time-out: a table the stream does not carry.
  const int absent = start(PRIVATE_TYPE_LOADER, k267, kPid, 0x9E, &a_, false);
  ASSERT_EQ(absent, 1);
  locked([&] { PrivateDataRequest_setParam(absent, PRIVATE_PARAM_TIMEOUT, 3000); });
  ASSERT_TRUE(waitFor([&] { return manager_->slots[0].status == PRIVATE_STATUS_FILTER_ADDED; }));
  sdk_testClock_advance(3001);
  ASSERT_TRUE(waitFor([&] { return !a_.allStatuses().empty(); }));
  EXPECT_EQ(a_.allStatuses(), (std::vector<int>{PRIVATE_NOTIFY_EXPIRED}));
  EXPECT_EQ(a_.inUseAtNotice, (std::vector<bool>{true}));
  EXPECT_EQ(a_.sectionCount(), 0u);

  // Tune failure: nothing plays at 275 MHz; 8002 comes back through the relay as 1010.
  ASSERT_TRUE(waitFor([&] { return (manager_->flags & PRIVATE_MANAGER_IDLE) != 0; }));
  ASSERT_EQ(start(PRIVATE_TYPE_LOADER, k275, kPid, 0x90, &b_, false), 1);
  ASSERT_TRUE(waitFor([&] { return !b_.allStatuses().empty(); }));
  EXPECT_EQ(b_.allStatuses(), (std::vector<int>{PRIVATE_NOTIFY_TUNE_FAILED}));
  EXPECT_EQ(b_.inUseAtNotice, (std::vector<bool>{true}));
  EXPECT_TRUE(logged("[RAZEVA][DVBMESSAGE] send page event 8002 (0)"));

  // Another TS: the request's tune to 267 MHz is issued, then, before any answer, another
  // module tunes 259 MHz; its lock reaches the request as a switch to the wrong TS.
  ASSERT_TRUE(waitFor([&] { return (manager_->flags & PRIVATE_MANAGER_IDLE) != 0 && tuneState() != DVBSI_TUNING; }));
  locked([&] {
    const int32_t before = si_->tuneRequestId;
    ASSERT_EQ(PrivateDataRequest_start(PRIVATE_TYPE_LOADER, k267, 0x68750, 3, kPid, 0x90, &c_, Caller::heard), 1);
    DvbSiManager_proc(si_, 0, 0, 0);
    ASSERT_EQ(si_->tuneRequestId, before + 1) << "the request tuned";
    ASSERT_EQ(DvbSiManager_tune(si_, k259, 0x68750, 3, nullptr), 1);
  });
  ASSERT_TRUE(waitFor([&] { return !c_.allStatuses().empty(); }));
  EXPECT_EQ(c_.allStatuses(), (std::vector<int>{PRIVATE_NOTIFY_WRONG_TS}));
  EXPECT_EQ(c_.inUseAtNotice, (std::vector<bool>{true}));
  EXPECT_EQ(c_.sectionCount(), 0u);
  ASSERT_TRUE(waitFor([&] { return (manager_->flags & PRIVATE_MANAGER_IDLE) != 0; }));
}

}  // namespace
}  // namespace dvbtest
