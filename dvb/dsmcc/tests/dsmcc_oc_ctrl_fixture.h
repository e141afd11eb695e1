// The carousel controller tests' fixtures over the real stack: the fixture carousel's stream
// on the simulator's file tuner, the DVB shell with its real SI engine and filter table, and
// the manager stand-in (Controller); the tree carousel landed in the simulated cache
// (CarouselToCache). Controller calls run under the dvbcore lock, as on the shell loop.
#ifndef DSMCC_OC_CTRL_FIXTURE_H
#define DSMCC_OC_CTRL_FIXTURE_H

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "dsmcc_app_recording_double.h"
#include "dsmcc_download.h"
#include "dsmcc_finalize_recorder.h"
#include "dsmcc_manager_stand_in.h"
#include "datastream.h"
#include "dsmcc_oc_biop.h"
#include "dsmcc_oc_cache_fixture.h"
#include "dsmcc_oc_ctrl.h"
#include "dsmcc_oc_fixture.h"
#include "dsmcc_stream_event.h"
#include "dsmcc_fixture_tune.h"
#include "dvbcore_mem.h"
#include "oc_data_stream.h"
#include "dvb_alarm_and_timer.h"
#include "dvb_nit.h"
#include "dvb_pat.h"
#include "dvb_pmt.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_real_stack_env.h"
#include "dvb_ts.h"
#include "dvbc_device.h"
#include "dvb_flash_env.h"
#include "sdk_ffs.h"
#include "uvo_ffs.h"
#include "sdk_test_clock.h"


namespace {


using dsmcctest::Notice;

constexpr int kMhz = 259;
constexpr uint32_t kFrequency = 0x02590000;

DvbCarouselOpenRequest request(uint16_t sid = 0x0101, uint8_t tag = 0x0a, uint16_t onid = 1, uint16_t tsid = 1,
                               uint32_t transaction = 0x80000002) {
  return dsmcctest::fixtureRequest(kFrequency, sid, tag, onid, tsid, transaction);
}

std::atomic<int> g_dsiSections{0};
int onSection(void *, const uint8_t *data, int length) {
  if (data && length > 12 && data[0] == 0x3B && data[10] == 0x10 && data[11] == 0x06) ++g_dsiSections;
  return 0;
}

std::vector<uintptr_t> hooked;
int recordHook(uintptr_t pid) {
  hooked.push_back(pid);
  return 0;
}

class Controller : public dvbtest::RealStackTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(startRealStack({{kMhz, streamFile()}}, {.configuration = true}));
    manager_.si = si_;
    manager_.install();
    ASSERT_NO_FATAL_FAILURE(tune());
    hooked.clear();
    DSMCCOCCtrl_setCarouselHook(recordHook);
  }
  void TearDown() override {
    locked([&] {
      for (DSMCCOCCtrl *c : made_) DSMCCOCCtrl_delete(c);
    });
    made_.clear();
    DataStream_delete(inflate_);
    inflate_ = nullptr;
    DSMCCOCCtrl_setCarouselHook(nullptr);
    manager_.uninstall();
    stopRealStack();
    ShellTest::TearDown();
  }
  // The stream the file tuner plays.
  virtual std::string streamFile() const { return std::string(DSMCC_FIXTURE_DIR) + "/dsmcc_oc.ts"; }
  // The SI manager tuned to the fixture's stream (network 1, stream 1) and locked.
  void tune() {
    locked([&] {
      int tuned = 0;
      ts_ = dsmcctest::tuneToFixtureStream(si_, kFrequency, &tuned);
      ASSERT_NE(ts_, nullptr);
      ASSERT_EQ(tuned, 1);
    });
    ASSERT_TRUE(waitFor([&] { return (si_->flags & DVBSI_FLAG_TUNE_STATE) == DVBSI_LOCKED; }));
  }
  // A controller whose data object decodes in the test's work buffer and inflate stream (the
  // manager's shared ones, which the stand-in does not have).
  DSMCCOCCtrl *make(const DvbCarouselOpenRequest &r = request()) {
    DSMCCOCCtrl *c = nullptr;
    locked([&] {
      c = DSMCCOCCtrl_new(manager_.handle(), &r);
      if (c && c->data) {
        if (work_.empty()) work_.assign(BIOP_WORK_BUFFER, 0);
        if (!inflate_) inflate_ = DataStream_new(0x4000);
        c->data->workBuffer = work_.data();
        c->data->inflateStream = inflate_;
      }
    });
    if (c) made_.push_back(c);
    return c;
  }
  void forget(DSMCCOCCtrl *c) { std::erase(made_, c); }
  // The SI engine's filter slots whose owner is `owner` (and whose callback is `callback`, when
  // one is given).
  std::vector<DvbFilterRequest> filtersOf(void *owner, DvbFilterCallback callback = nullptr) {
    std::vector<DvbFilterRequest> out;
    locked([&] {
      for (int i = 0; i < si_->filters.slotCount; ++i)
        if (si_->filters.slots[i].handle >= 0 && si_->filters.slots[i].request.owner == owner &&
            (!callback || si_->filters.slots[i].request.callback == callback))
          out.push_back(si_->filters.slots[i].request);
    });
    return out;
  }
  int addDsiFilter(DSMCCOCCtrl *c) {
    int index = 0;
    locked([&] { index = DSMCCOCCtrl_addFilter(c, c->pid, 0x3B, 0, 0, c, onSection, 0, 0); });
    return index;
  }

  dsmcctest::ManagerStandIn manager_;
  std::vector<DSMCCOCCtrl *> made_;
  DvbTSManager *ts_ = nullptr;
  std::vector<uint8_t> work_;
  DataStream *inflate_ = nullptr;
};

// The tree carousel (four levels, some 300 files, a 70 KiB file, a 600 KiB file over three
// linked modules, the broadcaster convention with compressed modules, a dynamic module, the
// mapping, a time-stamp module and a stream event) played by the file tuner into the
// simulator's cache: every module is asked for once the root is known, and the cache folder of
// the carousel, copied out, equals what the reference reader extracts from the same stream.
class CarouselToCache : public Controller {
 protected:
  void SetUp() override {
    Controller::SetUp();
    std::filesystem::create_directories(dir_ / "flash");
    ASSERT_NO_FATAL_FAILURE(dvbtest::SimulatedFlash::start(dir_ / "flash"));
  }
  void TearDown() override {
    Controller::TearDown();
    dvbtest::SimulatedFlash::stop();
  }
  std::string streamFile() const override { return std::string(DSMCC_TREE_FIXTURE_DIR) + "/carousel_tree.ts"; }
  // The cache folder `from` copied below the host folder `to`.
  static void copyOut(const std::string &from, const std::filesystem::path &to, int depth = 0) {
    std::filesystem::create_directories(to);
    const int h = sdk_ffs_dir_open(from.c_str(), "m");
    ASSERT_GT(h, 0) << from;
    std::vector<std::pair<int, std::string>> entries;
    UvoFFSDirEntry e;
    while (sdk_ffs_dir_read(h, &e) == 1) entries.emplace_back(e.type, e.name);
    sdk_ffs_dir_close(h);
    for (const auto &[type, name] : entries) {
      const std::string path = from + "/" + name;
      if (type == UVO_FFS_TYPE_DIR) {
        ASSERT_LT(depth, 16);
        copyOut(path, to / name, depth + 1);
        continue;
      }
      const int fd = sdk_ffs_file_open(path.c_str(), "rb");
      ASSERT_GT(fd, 0) << path;
      std::vector<char> bytes(static_cast<size_t>(std::max(sdk_ffs_file_size(fd), 0)));
      EXPECT_EQ(sdk_ffs_file_read(fd, bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
      sdk_ffs_file_close(fd);
      std::ofstream(to / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
  }

  // The tree carousel's controller with every module asked for once the root is ready; true
  // when all of them became ready.
  bool landWhole(DSMCCOCCtrl *&c) {
    c = make(request(3, 0x0b, 1, 2));
    EXPECT_NE(c, nullptr);
    if (!c) return false;
    locked([&] { setFlagAutoMount(c, 1); });
    EXPECT_TRUE(waitFor([&] { return DSMCCOCData_isRootReady(c->data) != 0; }));
    std::vector<uint16_t> ids;
    locked([&] {
      for (int i = 0; i < c->module_count; ++i) ids.push_back(c->modules[i]->module_id);
      for (uint16_t id : ids) markMountGroup(c, id);
    });
    EXPECT_EQ(ids.size(), 8u);
    return waitFor([&] {
      for (int i = 0; i < c->module_count; ++i)
        if (!(c->modules[i]->flags & OC_MODULE_FLAG_READY)) return false;
      return true;
    });
  }
};

}  // namespace

#endif
