// The restart of the playing service after a PAT change on the file tuner: the SI engine searches
// a stream whose PAT does not list the second service its SDT announces, the DVB message module
// plays that service, and the stream under the tuner is then rewritten with a PAT (version 1)
// that lists it. The PAT manager reads the PAT again, completes the service's PMT and restarts
// the play through the play manager: it opens the service's streams without closing first and
// keeps the saved PIDs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dvbc_device.h"
#include "dvb_pat.h"
#include "dvb_play_internal.h"
#include "dvb_saved_service.h"
#include "dvb_service_play.h"
#include "dvb_si.h"
#include "dvb_ts.h"
#include "module_dvb.h"
#include "play_doubles.h"
#include "searched_stream.h"

namespace dvbtest {
namespace {

using namespace std::chrono_literals;

// Rewrites `path` in place, so that the tuner's open file reads the new stream when it loops.
bool rewriteInPlace(const std::string& path, const std::string& from) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  if (!in || !out) return false;
  out << in.rdbuf();
  return static_cast<bool>(out);
}

class PatChangeOfThePlayingStream : public SearchedStream {
 protected:
  PatChangeOfThePlayingStream() : SearchedStream(PLAYER_TS_PAT_BEFORE) {}
};

TEST_F(PatChangeOfThePlayingStream, ThePlayRestartsOnTheServicesNewPmtWithoutClosing) {
  dvbsirig::setSearchMode(0);  // the search has ended: the PAT is read again when it lacks a service
  ModuleDvb* module = ModuleDvb_getInstance();
  ASSERT_NE(module, nullptr);
  // The box's saved list restores service 102 of this TS with its PMT PID unknown, as a list
  // saved before the broadcaster named the PMT does.
  auto* pat = static_cast<DvbPatManager*>(DvbTSManager_getPat(rig_->ts(0)));
  ASSERT_NE(pat, nullptr);
  DvbSavedService saved{};
  saved.frequency = 0x02590000;
  saved.originalNetworkId = 8, saved.transportStreamId = 601, saved.serviceId = 102;
  saved.serviceType = 1, saved.pmtPid = 0x1FFF;
  ASSERT_EQ(DvbPatManager_addSavedService(pat, &saved), 0);
  // The page plays it as a whole: its PMT is not known yet.
  DvbPlayAvRequest whole{};
  whole.originalNetworkId = 8, whole.transportStreamId = 601, whole.serviceId = 102, whole.play = 3;
  EXPECT_EQ(tavrixtvDVB(module, 256, 1085, reinterpret_cast<uintptr_t>(&whole)), 0);
  uint16_t current = 0;
  DvbSiManager_getProperty(rig_->si(), 612, &current);
  ASSERT_EQ(current, 102) << "the current play service is recorded";
  me_->savedAudioPid = 302;
  Recorder::clear();
  Avm::opened = {};

  ASSERT_TRUE(rewriteInPlace(rig_->files().at(0), PLAYER_TS_PAT_AFTER));
  // The engine's ticks as the DVB core runs them; the PAT read asked for again now and then,
  // as a tuner lock would, until the restart opened the service.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  auto nextAsk = std::chrono::steady_clock::now();
  while (Recorder::named("avm.open").empty() && std::chrono::steady_clock::now() < deadline) {
    if (std::chrono::steady_clock::now() >= nextAsk) {
      DvbSiManager_proc(rig_->si(), 1118, 0, 0);
      nextAsk += 1s;
    }
    DvbDevice_onTimer();
    DvbSiManager_proc(rig_->si(), 0, 0, 0);
    std::this_thread::sleep_for(20ms);
  }
  const auto opens = Recorder::named("avm.open");
  ASSERT_EQ(opens.size(), 1u) << "the PAT change restarted the play";
  EXPECT_EQ(opens[0].args[1], 1u) << "a service play";
  EXPECT_TRUE(logged("update PAT , play service!!! servcie_id is 102")) << "restarted by the PAT manager";
  const DVBServicePlay& p = Avm::opened;
  EXPECT_EQ((std::vector<int>{p.serviceId, p.videoPid, p.audioPid, p.pcrPid, p.pmtPid}),
            (std::vector<int>{102, 300, 302, 300, 4097}))
      << "the streams of the PMT the new PAT names";
  EXPECT_TRUE(Recorder::named("avm.close").empty()) << "nothing closed first";
  EXPECT_EQ(me_->savedAudioPid, 302) << "the saved PIDs are kept";
  EXPECT_NE(me_->flags & DVB_PLAY_FLAG_PLAYING, 0u);
}

}  // namespace
}  // namespace dvbtest
