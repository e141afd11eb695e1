// The play manager over a real search: the SI engine searches a stream on the simulator's file
// tuner (dvbsirig), then the DVB message module builds its lists from the engine and creates the
// play manager over the recording "avmgr" and "volume" tables.
#ifndef SEARCHED_STREAM_H
#define SEARCHED_STREAM_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "configure.h"
#include "dvb_play_internal.h"
#include "dvb_service_play.h"
#include "dvbsi_rig.h"
#include "mc_event.h"
#include "module_dvb.h"
#include "play_doubles.h"

namespace dvbtest {

class SearchedStream : public DvbTest {
 protected:
  // `afterPsiMs`: how long the engine runs on after PSI ready (the streams carry no time
  // tables, so only a stream whose AIT and carousels the test reads needs it).
  explicit SearchedStream(std::string file, int afterPsiMs = 0) : file_(std::move(file)), afterPsiMs_(afterPsiMs) {}
  void SetUp() override {
    DvbTest::SetUp();
    sdk_modBridge_initialize();
    Configure_initialize();
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    ASSERT_NO_FATAL_FAILURE(registerPlayTables());
    rig_ = std::make_unique<dvbsirig::Rig>(16, false, false);
    std::string error;
    ASSERT_TRUE(rig_->start({file_}, &error)) << error;
    ASSERT_GE(rig_->runFile(0, 120000, afterPsiMs_), 0);
    // As the box does before its DVB core starts (the rig sets the PAT's neighbours at its start).
    ModuleDvb_install();
    DvbServicePlayManager_install();
    ASSERT_EQ(ModuleDvb_create(&module_), 0);
    me_ = DvbServicePlayManager_current();
    ASSERT_NE(me_, nullptr);
    Recorder::clear();
  }
  void TearDown() override {
    ModuleDvb_destroy(&module_);
    if (rig_) rig_->stop();
    rig_.reset();
    DvbServicePlayManager_uninstall();
    ModuleDvb_uninstall();
    unregisterPlayTables();
    event_manager_finalize();
    Configure_finalize();
    DvbTest::TearDown();
  }

  std::string file_;
  int afterPsiMs_;
  DvbShellModule module_{};
  DvbServicePlayManager *me_ = nullptr;
  std::unique_ptr<dvbsirig::Rig> rig_;
};

}  // namespace dvbtest

#endif
