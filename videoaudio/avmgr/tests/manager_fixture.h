// A fixture with the real AV manager over the recording porting layer: the transport service
// runs over the recorders (so the shared demux opens demultiplexer 0), "avmgr" is registered
// and the recording "ca" and "dvbcore" tables are in use. The calls of the start-up are
// dropped before each test.
#pragma once

#include "avmgr.h"
#include "avmgr_ifaces.h"
#include "avmgr_internal.h"
#include "avmgr_recorder.h"
#include "mc_transport.h"
#include "sdk_module.h"
#include "tavrix_porting.h"

#include <gtest/gtest.h>

class RecordedManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        avmtest::installRecordingPorting();
        avmtest::Recorder& r = avmtest::recorder();
        r.take();
        r.answers.clear();
        r.onCaStart = nullptr;
        r.hasInfo = false;
        ASSERT_EQ(McTransport_initialize(), 0);
        sdk_modBridge_initialize();
        ASSERT_EQ(AVManager_initialize(), 1);
        me_ = AVManager_getHandle();
        ASSERT_NE(me_, nullptr);
        avmgr_setCaTable(avmtest::recordingCaTable());
        avmgr_setDvbcoreTable(avmtest::recordingDvbcoreTable());
        r.take();
    }
    void TearDown() override
    {
        AVManager_finalize();
        McTransport_finalize();
        sdk_modBridge_finalize();
        tavrix_porting_resetOps();
    }
    AVMwindow* window(int sample) { return AVManager_window(me_, sample); }

    AVManager* me_ = nullptr;
};
