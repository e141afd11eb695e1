// AIT handles on the real filter path: a stream made by ffmpeg with the section writer's PMT
// (three application signalling streams) and AITs (a DVB-HTML application on 0x1F00 whose
// version changes half way through the file, a DVB-J one on 0x1F01, nothing on 0x1F02) plays on
// the simulator's file tuner through the real "PSI" device, SI manager, PAT, PMT and AIT
// handles; the DSM-CC manager's application list is a recording double.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "configure.h"
#include "dvb_ait.h"
#include "dvb_ait_support.h"
#include "dvb_pat.h"
#include "dvb_pmt.h"
#include "dvbc_device.h"
#include "dvbsi_rig.h"
#include "mc_event.h"

namespace dvbtest {
namespace {

using nlohmann::json;

class AitFromAFile : public DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    Configure_initialize();
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    Configure_getData()->dvbNetwork->aitTimeout = 1000;
    AppList::reset();
  }
  void TearDown() override {
    AppList::reset();
    event_manager_finalize();
    Configure_finalize();
    DvbTest::TearDown();
  }
};

DvbAitManager *aitOn(DvbPmtManager *pmt, uint16_t pid) {
  for (int i = 0; pmt && i < pmt->numStreams; ++i)
    if (pmt->streams[i]->pid == pid && pmt->streams[i]->aitOwned) return static_cast<DvbAitManager *>(pmt->streams[i]->ait);
  return nullptr;
}

// Ticks the engine for up to `ms` as the rig's run does, until `done` says so.
template <typename Done>
void run(DvbSiManager *si, int ms, Done done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end && !done()) {
    DvbDevice_onTimer();
    DvbSiManager_proc(si, 0, 0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST_F(AitFromAFile, ThePmtsAitHandlesReadTheApplicationsOfTheStream) {
  const json sidecar = json::parse(std::ifstream(DVBCORE_AIT_259_SIDECAR));
  dvbsirig::Rig rig(16);
  std::string error;
  ASSERT_TRUE(rig.start({DVBCORE_AIT_259}, &error)) << error;
  // The DSM-CC manager's application list, for the SI manager the rig made.
  DvbSiPartsNeighbour parts = *dvbsi_parts();
  AppList::install(parts);
  dvbsi_setPartsNeighbour(&parts);
  DvbSiManager *si = rig.si();
  si->dsmccManager = &parts;
  // The stream carries no time tables: no wait for them after PSI ready.
  ASSERT_EQ(rig.runFile(0, 60000, 0), 1) << "PSI ready once every AIT stream answered or expired";
  auto *pat = static_cast<DvbPatManager *>(DvbTSManager_getPat(rig.ts(0)));
  DvbPmtManager *pmt = pat ? DvbPatManager_getPmtByProgramNumber(pat, 1) : nullptr;
  ASSERT_NE(pmt, nullptr);
  DvbAitManager *html = aitOn(pmt, 0x1F00), *java = aitOn(pmt, 0x1F01), *lost = aitOn(pmt, 0x1F02);
  ASSERT_NE(html, nullptr);
  ASSERT_NE(java, nullptr);
  ASSERT_NE(lost, nullptr);
  EXPECT_EQ(html->component_tag, 11);

  // The DVB-HTML application as the section writer wrote it, in the DSM-CC list.
  const json &written = sidecar["tables"][1];
  ASSERT_EQ(written["name"], "html");
  const std::vector<DvbAitApp *> apps = AppList::of(html);
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0]->organisation_id, 10u);
  EXPECT_EQ(apps[0]->application_id, 1);
  EXPECT_EQ(std::string(apps[0]->name), written["texts"][0]["utf8"].get<std::string>());
  EXPECT_EQ(apps[0]->application_type, 2u);
  EXPECT_EQ(apps[0]->required_version, 0x000101u);
  EXPECT_EQ(urlOf(apps[0]), "dvb://1.2.3.a/app/main.htm");
  // The DVB-J application never reaches the list; it stays with its handle.
  EXPECT_TRUE(AppList::of(java).empty());
  ASSERT_EQ(java->app_count, 1);
  EXPECT_STREQ(java->apps[0]->name, "Xlet");
  // Nothing on 0x1F02 within the search's AIT time-out.
  ASSERT_FALSE(rig.sent(1030).empty());
  EXPECT_EQ(rig.sent(1030)[0].param, 1u);
  EXPECT_EQ(DvbAitManager_getStatus(lost), 2);

  // Outside the search, with monitoring: the same version again is confirmed (8071); the
  // version the file switches to half way is a change (1028 with the service).
  dvbsirig::setSearchMode(0);
  run(si, 15000, [&] {
    if (html->filter_index <= 0) DvbAitManager_controlFilter(html, FILTER_CMD_ADD, 0, 1);
    return !rig.sent(8071).empty() && !rig.sent(1028).empty();
  });
  ASSERT_FALSE(rig.sent(8071).empty());
  ASSERT_FALSE(rig.sent(1028).empty());
  EXPECT_EQ(rig.sent(8071)[0].param, 1u);
  EXPECT_EQ(rig.sent(1028)[0].param, 1u);
  EXPECT_EQ(AppList::of(html).size(), 1u);
  rig.stop();
}

}  // namespace
}  // namespace dvbtest
