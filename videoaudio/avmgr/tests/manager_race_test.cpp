// The unlocked controls and the source operations racing window creation and closing on other
// threads: a control holds the window it uses, so a close waits for it before freeing the
// player and clearing the entry, and entries never move when the table grows. Also built alone under ThreadSanitizer (avmgr_race_tests).
#include "avmgr.h"
#include "avmgr_recorder.h"
#include "sdk_module.h"
#include "tavrix_porting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace avmtest;

namespace {

TEST(ManagerRace, ControlsRaceWindowCreationAndClosing)
{
    installRecordingPorting();
    recorder().take();
    recorder().hasInfo = true;
    recorder().info = AvmWindowInfo{0, 0, 320, 240, 1, 0, nullptr};
    sdk_modBridge_initialize();
    ASSERT_EQ(AVManager_initialize(), 1);
    AVManager* me = AVManager_getHandle();
    ASSERT_NE(me, nullptr);

    std::atomic<bool> done{false};
    std::atomic<int> made{0};
    // The sample of the player window of the round: ids grow with every creation, so the
    // controls follow the live windows (and the ones just closed or about to be made).
    std::atomic<int> newest{1};
    std::thread windows([&] {
        for (int i = 0; i < 1000; ++i) {
            const int a = AVManager_createWindow(me, AVM_TYPE_MINIMEDIA_WINDOW, 0, nullptr, nullptr);
            const int b = AVManager_createWindow(me, AVM_TYPE_PLAYER, 0, nullptr, nullptr);
            const int c = AVManager_createWindow(me, AVM_TYPE_MINIMEDIA_WINDOW, 0, nullptr, nullptr);
            made += (a > 0) + (b > 0) + (c > 0);
            newest = b;
            AVManager_closeSample(me, b);
            AVManager_closeSample(me, a);
            AVManager_closeSample(me, c);
        }
        done = true;
    });
    auto nearNewest = [&](auto&& body) {
        const int at = newest.load();
        body(1);
        for (int sample = std::max(2, at - 3); sample <= at + 3; ++sample)
            body(sample);
    };
    std::thread controls([&] {
        uint8_t block[188] = {0x47};
        const AvmIpDataRecord data{0, 0, block, sizeof block};
        uint32_t value = 0;
        int32_t* location = nullptr;
        do {
            nearNewest([&](int sample) {
                int32_t rect[4] = {0, 0, 100, 100};
                AVManager_ioctl(sample, AVM_IOCTL_GET_AV_STATUS, reinterpret_cast<uintptr_t>(&value));
                AVManager_ioctl(sample, AVM_IOCTL_VIDEO_SET_LAST_FRAME, 1);
                AVManager_ioctl(sample, AVM_IOCTL_GET_USER_DATA, reinterpret_cast<uintptr_t>(&location));
                AVManager_windowCtl(sample, AVM_WINCTL_SET_LOCATION, reinterpret_cast<uintptr_t>(rect));
                AVManager_windowCtl(sample, AVM_WINCTL_GET_LOCATION, reinterpret_cast<uintptr_t>(&location));
                AVManager_ipServicePlay(sample, AVM_SERVICEPLAY_IP, &data, 1);
                AVManager_getSample(me, AVM_TYPE_PLAYER);
                if (sample == 1)
                    return;
                // The source operations read the type of an entry a close clears (sample 1, the
                // main window, is left to the controls above).
                AVManager_selectAudio(sample, 0x101, 1);
                AVManager_dvbServiceClose(sample, 1, 1, 1);
                AVManager_close(sample, AVM_SERVICEPLAY_IP, 1, 1, 1);
            });
        } while (!done);
    });
    // The player controls, on their own thread: they read the entry's type and flags of a
    // player window being closed.
    std::thread players([&] {
        const uintptr_t words[2] = {0x1000, 0x2000};
        do {
            nearNewest([&](int sample) {
                if (sample == 1)
                    return;
                AVManager_playerCtrl(sample, AVM_MEDIAPLAYER_PLAY, reinterpret_cast<uintptr_t>(words));
                AVManager_playerCtrl(sample, AVM_IOCTL_PLAYER_SEEK, 0);
                AVManager_playerCtrl(sample, AVM_IOCTL_PLAYER_STOP, 0);
            });
        } while (!done);
    });
    windows.join();
    controls.join();
    players.join();
    EXPECT_EQ(made.load(), 3000);
    EXPECT_EQ(AVManager_getSample(me, AVM_TYPE_MINIMEDIA_WINDOW), 0);
    EXPECT_EQ(AVManager_capacity(me), 4) << "closed entries are used again";
    AVManager_finalize();
    sdk_modBridge_finalize();
    recorder().hasInfo = false;
    tavrix_porting_resetOps();
}

} // namespace
