// The small-media player against the recording porting layer and a recording "dvbcore"
// table: window information and location, the keep-or-clear rule of a stop, the section
// filter on the video PID, and the commands.
#include "avmgr_ifaces.h"
#include "avmgr_minimedia.h"
#include "avmgr_recorder.h"
#include "tavrix_porting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace avmtest;

namespace {

// These two numbers lead the recorded window calls, so "window_ioctl 1 4 3" is operation 3 on
// display 1, window 4.
constexpr int kDisplay = 1, kWindow = 4;

// Each test gets a fresh fixture whose fake window is backed by real memory, so a clear shows up
// both as zeroed pixels and as a recorded call.
class MiniMedia : public ::testing::Test {
protected:
    void SetUp() override
    {
        installRecordingPorting();
        Recorder& r = recorder();
        r.take();
        r.answers.clear();
        // 320 * 240 pixels match the size given in the window information below. The fill is
        // non-zero so that a kept picture differs from a cleared one.
        frameBuffer_.assign(320 * 240, 0x11223344u);
        r.hasInfo = true;
        r.info = AvmWindowInfo{10, 20, 320, 240, 1, 0, frameBuffer_.data()};
        avmgr_setDvbcoreTable(recordingDvbcoreTable());
    }
    void TearDown() override
    {
        // The player goes first, while the recording table and porting layer that it was made with
        // are still installed.
        if (player_)
            AVMMiniMedia_delete(player_);
        recorder().hasInfo = false;
        avmgr_setDvbcoreTable(nullptr);
        tavrix_porting_resetOps();
    }
    // Overwrites player_ without deleting an earlier one, so a test that calls this twice must
    // delete the first player itself. Calls recorded during creation are dropped, and later checks
    // see only what follows.
    AVMMiniMedia* make(int type = AVM_TYPE_MINIMEDIA_WINDOW)
    {
        player_ = AVMMiniMedia_new(nullptr, kDisplay, kWindow, type, &user_, nullptr);
        recorder().take();
        return player_;
    }
    bool cleared() const
    {
        return std::all_of(frameBuffer_.begin(), frameBuffer_.end(), [](uint32_t p) { return p == 0; });
    }
    // Not the opposite of cleared(): a partly cleared buffer fails both, which is why the stop
    // test checks the two together.
    bool untouched() const
    {
        return std::all_of(frameBuffer_.begin(), frameBuffer_.end(), [](uint32_t p) { return p == 0x11223344u; });
    }

    // The window information holds a raw pointer into this vector, so refill it in place; a resize
    // could leave that pointer dangling.
    std::vector<uint32_t> frameBuffer_;
    int user_ = 0;
    AVMMiniMedia* player_ = nullptr;
};

TEST_F(MiniMedia, AWindowOfTypeThreeReadsItsInformationAndAnEmptyLocationIsTheWholeWindow)
{
    ASSERT_NE(make(), nullptr);
    EXPECT_EQ(player_->info.w, 320);
    EXPECT_EQ(player_->info.h, 240);
    const AvmRect whole{0, 0, 0, 0};
    EXPECT_EQ(AVMMiniMedia_location(player_, &whole), 0);
    // The zero width and height are replaced by the window's 320 x 240. The window's own position,
    // 10, 20, does not enter the rectangle.
    EXPECT_TRUE(recorder().has("window_ioctl 1 4 3 0 0 320 240"));
    const AvmRect part{5, 6, 100, 50};
    EXPECT_EQ(AVMMiniMedia_location(player_, &part), 0);
    EXPECT_TRUE(recorder().has("window_ioctl 1 4 3 5 6 100 50"));
    // A null rectangle is an error, unlike the all-zero one above.
    EXPECT_EQ(AVMMiniMedia_location(player_, nullptr), -1);
}

TEST_F(MiniMedia, AWindowWhoseInformationCannotBeReadKeepsAZeroInfoBlock)
{
    // Must come before make(), because the information is read while the player is created.
    recorder().hasInfo = false; // the simulator answers -1 to op 5
    ASSERT_NE(make(), nullptr);
    EXPECT_EQ(player_->info.w, 0);
    EXPECT_EQ(player_->info.pframebuf, nullptr);
    const AvmRect whole{0, 0, 0, 0};
    AVMMiniMedia_location(player_, &whole);
    // Asks for a clear at the next stop, so that stop meets the null frame buffer.
    AVMMiniMedia_ioctrl(player_, AVM_IOCTL_VIDEO_SET_LAST_FRAME, 1);
    AVMMiniMedia_playAV(player_, 0x100);
    EXPECT_EQ(AVMMiniMedia_stopAV(player_, 1, 1, 1), 0) << "a clear with no frame buffer only redraws";
}

TEST_F(MiniMedia, ATypeTwoWindowHasNoLocalDecoderSoNoPlayerIsMade)
{
    // Calls the constructor directly because make() would discard the recorded call checked next.
    EXPECT_EQ(AVMMiniMedia_new(nullptr, kDisplay, kWindow, AVM_TYPE_MINIMEDIA, &user_, nullptr), nullptr);
    EXPECT_TRUE(recorder().has("window_ioctl 1 4 6 1")) << "the Z order was set before the decoder was looked for";
}

TEST_F(MiniMedia, ATypeThreeStopKeepsThePictureUnlessFlagLastFrameIsSet)
{
    struct Case {
        const char* name;
        // Code 0 means that no command is sent and the player keeps its initial flags.
        int code;
        uintptr_t argument;
        bool clearedAfter;
        uint32_t lastFrameAfter;
    } cases[] = {
        {"flag_last_frame clear (as created)", 0, 0, false, 0},
        {"flag_last_frame set for this stop", AVM_IOCTL_VIDEO_SET_LAST_FRAME, 1, true, 0},
        {"global set with code 14", AVM_IOCTL_VIDEO_SET_LAST_FRAME_GLOBAL, 1, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one buffer, and an earlier one may have zeroed it.
        std::fill(frameBuffer_.begin(), frameBuffer_.end(), 0x11223344u);
        ASSERT_NE(make(), nullptr);
        if (c.code) {
            EXPECT_EQ(AVMMiniMedia_ioctrl(player_, c.code, c.argument), 0);
        }
        EXPECT_EQ(AVMMiniMedia_playAV(player_, 0x100), 0);
        // Drops the calls made by play, so the operation 7 check below sees the stop alone.
        recorder().take();
        EXPECT_EQ(AVMMiniMedia_stopAV(player_, 1, 1, 1), 0);
        EXPECT_EQ(cleared(), c.clearedAfter);
        EXPECT_EQ(untouched(), !c.clearedAfter);
        EXPECT_EQ(!recorder().matching("window_ioctl 1 4 7").empty(), c.clearedAfter);
        // 9 is neither expected answer, so a query that writes nothing fails the check. In the
        // second case the flag goes from 1 back to the global 0; in the third it stays 1.
        uint32_t lastFrame = 9;
        AVMMiniMedia_ioctrl(player_, AVM_IOCTL_VIDEO_GET_LAST_FRAME, reinterpret_cast<uintptr_t>(&lastFrame));
        EXPECT_EQ(lastFrame, c.lastFrameAfter) << "flag_last_frame follows flag_last_frame_globle after a stop";
        AVMMiniMedia_delete(player_);
        // Keeps TearDown from deleting the last case's player a second time.
        player_ = nullptr;
    }
}

TEST_F(MiniMedia, PlayingRegistersAVideoFilterWithTheDvbCoreAndStoppingRemovesIt)
{
    ASSERT_NE(make(), nullptr);
    EXPECT_EQ(AVMMiniMedia_playAV(player_, 0x1A0), 0);
    Recorder& r = recorder();
    // 416 is 0x1A0 in decimal, the video PID passed to play.
    EXPECT_TRUE(r.has("si_add_filter 1 416")) << "the DVB core's running SI manager";
    EXPECT_EQ(r.lastFilter.flags, 4u);
    EXPECT_EQ(r.lastFilter.tableId, 0xFF);
    EXPECT_EQ(r.lastFilter.pid, 0x1A0);
    EXPECT_EQ(r.lastFilter.owner, player_);
    ASSERT_NE(r.lastFilter.callback, nullptr);
    const uint8_t section[8] = {0x02};
    EXPECT_EQ(r.lastFilter.callback(player_, section, sizeof section), 0) << "sections are dropped";
    uint32_t status = 0;
    AVMMiniMedia_ioctrl(player_, AVM_IOCTL_GET_AV_STATUS, reinterpret_cast<uintptr_t>(&status));
    EXPECT_EQ(status, 2u);
    EXPECT_EQ(AVMMiniMedia_stopAV(player_, 1, 1, 1), 0);
    EXPECT_TRUE(r.has("si_remove_filter 1 3"));
    EXPECT_EQ(player_->filterB, 0);
}

TEST_F(MiniMedia, PlayingVideoPidZeroRegistersNothingAndTheStopLeavesThePicture)
{
    ASSERT_NE(make(), nullptr);
    // With this flag a stop after playing PID 0x100 clears the picture, so the untouched buffer
    // below is not just the default behaviour.
    AVMMiniMedia_ioctrl(player_, AVM_IOCTL_VIDEO_SET_LAST_FRAME, 1);
    EXPECT_EQ(AVMMiniMedia_playAV(player_, 0), 0);
    EXPECT_TRUE(recorder().matching("si_add_filter").empty());
    EXPECT_EQ(AVMMiniMedia_stopAV(player_, 0, 1, 0), 0);
    EXPECT_TRUE(untouched());
    EXPECT_TRUE(recorder().matching("window_ioctl").empty());
}

TEST_F(MiniMedia, CommandsAnswerZeroAndOnlyTheFrameFlagsAndQueriesDoAnything)
{
    ASSERT_NE(make(), nullptr);
    // 999 stands for an unknown command, which also answers 0. The empty record afterwards shows
    // that none of the four reached the porting layer or the table.
    for (int code : {int(AVM_IOCTL_AUDIO_SET_VOLUME), int(AVM_IOCTL_VIDEO_DEC_START), int(AVM_IOCTL_AUDIO_SET_MUTE), 999})
        EXPECT_EQ(AVMMiniMedia_ioctrl(player_, code, 50), 0) << code;
    EXPECT_TRUE(recorder().take().empty());
    void* user = nullptr;
    EXPECT_EQ(AVMMiniMedia_ioctrl(player_, AVM_IOCTL_GET_USER_DATA, reinterpret_cast<uintptr_t>(&user)), 0);
    EXPECT_EQ(user, &user_);
    for (int code : {int(AVM_IOCTL_VIDEO_GET_LAST_FRAME), int(AVM_IOCTL_VIDEO_GET_LAST_FRAME_GLOBAL), int(AVM_IOCTL_GET_USER_DATA),
                     int(AVM_IOCTL_GET_CHANNEL_STATUS)})
        EXPECT_EQ(AVMMiniMedia_ioctrl(player_, code, 0), 0) << "a null out pointer is left alone";
    // A null player answers -1 in each entry point below, whereas an unknown command on a real
    // player answers 0.
    EXPECT_EQ(AVMMiniMedia_ioctrl(nullptr, AVM_IOCTL_VIDEO_SET_LAST_FRAME, 1), -1);
    EXPECT_EQ(AVMMiniMedia_playAV(nullptr, 1), -1);
    EXPECT_EQ(AVMMiniMedia_stopAV(nullptr, 1, 1, 1), -1);
    EXPECT_EQ(AVMMiniMedia_delete(nullptr), -1);
    EXPECT_EQ(AVMMiniMedia_push(nullptr, nullptr, 0), -1);
}

} // namespace
