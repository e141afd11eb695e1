// The A/V player binding and the decoder, audio output and descrambler porting calls, over a
// recording stand-in of the library (chosen with "avplayer.library"): what reaches the
// library for each call, the results, the library missing or incomplete, and the life of
// the shared reference.
#include "tavrix_porting.h"
#include "ts_fixture.h"
#include "wbx_av_porting.h"
#include "wbx_avplayer.h"
#include "wbx_logfile.h"
#include "wbx_windevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <dlfcn.h>
#include <link.h>
#include <malloc.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex g_recordLock;
std::vector<std::string> g_record;

} // namespace

// Called by the recording library for every call it gets.
extern "C" __attribute__((visibility("default"))) void avtest_record(const char* line)
{
    std::lock_guard<std::mutex> guard(g_recordLock);
    g_record.emplace_back(line);
}

namespace {
void* g_lastMediaRecord = nullptr;
} // namespace

extern "C" __attribute__((visibility("default"))) void avtest_media_control(const char*, void* record)
{
    std::lock_guard<std::mutex> guard(g_recordLock);
    g_lastMediaRecord = record;
}

namespace {

std::vector<std::string> takeRecord()
{
    std::lock_guard<std::mutex> guard(g_recordLock);
    std::vector<std::string> out;
    out.swap(g_record);
    return out;
}

void* arg(intptr_t v) { return reinterpret_cast<void*>(v); }

// Installs the calls, points "avplayer.library" at `library` and captures the log.
class AvBinding : public ::testing::Test {
protected:
    void use(const std::string& library)
    {
        WbxInifile_initDevice();
        writeText(dir_ / "windevice.ini", "avplayer.library = " + library + "\n");
        ASSERT_TRUE(WbxInifile_load(nullptr, (dir_ / "windevice.ini").c_str()));
        WbxAvPorting_install();
        logPath_ = dir_ / "log.txt";
        log_ = std::fopen(logPath_.c_str(), "w+");
        ASSERT_NE(log_, nullptr);
        WbxLogfile_setDebuggerOutput(fileno(log_));
        takeRecord();
    }
    void TearDown() override
    {
        WinPorting_media_close();
        tavrix_porting_adec_exit();
        tavrix_porting_vdec_exit();
        while (WbxAvPlayer_get())
            WbxAvPlayer_release();
        WbxLogfile_setDebuggerOutput(2);
        if (log_)
            std::fclose(log_);
        log_ = nullptr;
        WbxInifile_initDevice();
        takeRecord();
    }
    std::string log()
    {
        std::fflush(log_);
        auto bytes = readFile(logPath_);
        return std::string(bytes.begin(), bytes.end());
    }
    static size_t count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    TempDir dir_;
    std::string logPath_;
    FILE* log_ = nullptr;
};

TEST_F(AvBinding, LoadsOnFirstUseRegistersAndHandsOverTheHost)
{
    use(RECORDING_AVPLAYER);
    ASSERT_EQ(tavrix_porting_adec_init(), 0);
    EXPECT_TRUE(WbxAvPlayer_isLoaded());
    EXPECT_EQ(takeRecord(), (std::vector<std::string>{"initialize", "register user 1 1", "set_host ok"}));
    EXPECT_EQ(count(log(), "[PLATFORM][avplayer][WbxAvPlayer][_load] loaded "), 1u) << log();
    // A second initialisation of the family takes no second reference.
    ASSERT_EQ(tavrix_porting_adec_init(), 0);
    tavrix_porting_adec_exit();
    EXPECT_FALSE(WbxAvPlayer_get());
    EXPECT_FALSE(WbxAvPlayer_isLoaded());
}

TEST_F(AvBinding, EveryDecoderOpReachesItsNamedControlWithTheArgumentUnchanged)
{
    use(RECORDING_AVPLAYER);
    ASSERT_EQ(tavrix_porting_adec_open(0), 1);
    ASSERT_EQ(tavrix_porting_vdec_open(0), 2);
    takeRecord();
    struct Case {
        int op;
        const char* name;
    };
    const Case audio[] = {{1, "Source"},          {6, "Clear"},          {7, "Synchronize"},
                          {8, "ChannelMode"},     {9, "Mute"},           {10, "PassThrough"},
                          {11, "Volume"},         {12, "GetBufferRate"}, {13, "SyncOffset"},
                          {14, "GetBuffer"},      {15, "GetBufferCap"},  {16, "ConfigParams"},
                          {17, "GetCurrentPTS"},  {18, "DeviceOutput"},  {19, "CodecType"},
                          {20, "GetRecvFrameNum"}, {21, "GetBitRate"},   {22, "GetCodecSupport"}};
    const Case video[] = {{1, "Source"},          {6, "Clear"},           {7, "Synchronize"},
                          {8, "GetBufferRate"},   {9, "PlayIFrame"},      {10, "StopIFrame"},
                          {11, "StreamType"},     {12, "SyncOffset"},     {13, "GetBuffer"},
                          {14, "GetBufferCap"},   {15, "ConfigParams"},   {16, "Rate"},
                          {17, "GetCurrentDTS"},  {18, "GetDecStatus"},   {19, "DeviceOutput"},
                          {20, "CodecType"},      {21, "GetRecvFrameNum"}, {22, "GetBitRate"},
                          {23, "GetCodecSupport"}, {24, "Get3DFormat"},   {25, "3DFormat"},
                          {26, "FrameRate"},      {27, "GetFrameRate"}};
    // The stand-in answers a control with its argument: non-zero is success, 0 failure.
    const intptr_t big = intptr_t{1} << 40; // a pointer-sized argument keeps its high bits
    for (const Case& c : audio) {
        EXPECT_EQ(tavrix_porting_adec_ioctl(1, c.op, arg(big + c.op)), 0) << c.op;
        EXPECT_EQ(tavrix_porting_adec_ioctl(1, c.op, arg(0)), -1) << c.op;
        EXPECT_EQ(takeRecord(), (std::vector<std::string>{
                                    "adec_control 11 " + std::string(c.name) + " " + std::to_string(big + c.op),
                                    "adec_control 11 " + std::string(c.name) + " 0"}))
            << c.op;
    }
    for (const Case& c : video) {
        EXPECT_EQ(tavrix_porting_vdec_ioctl(2, c.op, arg(big + c.op)), 0) << c.op;
        EXPECT_EQ(takeRecord(), (std::vector<std::string>{"vdec_control 22 " + std::string(c.name) + " " +
                                                          std::to_string(big + c.op)}))
            << c.op;
    }
    // Start, stop, pause and resume; the start's codec type goes to the decoder first, and
    // pause and resume hold and release the library's clock.
    struct Plain {
        int (*ioctl)(int, int, void*);
        int handle, op;
        intptr_t argument;
        std::vector<std::string> calls;
    };
    const Plain plain[] = {
        {tavrix_porting_adec_ioctl, 1, 2, 5, {"adec_control 11 CodecType 5", "adec_start 11"}},
        {tavrix_porting_adec_ioctl, 1, 3, 0, {"adec_stop 11"}},
        {tavrix_porting_adec_ioctl, 1, 4, 0, {"adec_control 11 Hold 1"}},
        {tavrix_porting_adec_ioctl, 1, 5, 0, {"adec_control 11 Hold 0"}},
        {tavrix_porting_vdec_ioctl, 2, 2, 5, {"vdec_control 22 CodecType 5", "vdec_start 22"}},
        {tavrix_porting_vdec_ioctl, 2, 3, TAVRIX_VDEC_LAST_FRAME, {"vdec_stop 22"}},
        {tavrix_porting_vdec_ioctl, 2, 3, TAVRIX_VDEC_BLANK, {"vdec_stop 22", "vdec_control 22 Clear 1"}},
        {tavrix_porting_vdec_ioctl, 2, 4, 0, {"vdec_control 22 Hold 1"}},
        {tavrix_porting_vdec_ioctl, 2, 5, 0, {"vdec_control 22 Hold 0"}},
    };
    for (const Plain& p : plain) {
        EXPECT_EQ(p.ioctl(p.handle, p.op, arg(p.argument)), 0) << p.handle << " op " << p.op;
        EXPECT_EQ(takeRecord(), p.calls) << p.handle << " op " << p.op;
    }
    // Unknown ops reach nothing.
    for (int op : {0, 23, 28, -1, 1000})
        EXPECT_EQ(tavrix_porting_adec_ioctl(1, op, arg(1)), -1) << op;
    for (int op : {0, 28, -1, 1000})
        EXPECT_EQ(tavrix_porting_vdec_ioctl(2, op, arg(1)), -1) << op;
    EXPECT_TRUE(takeRecord().empty());

    // Pause without an open decoder fails; closing keeps the family's reference.
    EXPECT_EQ(tavrix_porting_vdec_close(2), 0);
    EXPECT_EQ(tavrix_porting_adec_close(1), 0);
    EXPECT_EQ(takeRecord(), (std::vector<std::string>{"vdec_close 22", "adec_close 11"}));
    EXPECT_EQ(tavrix_porting_vdec_ioctl(2, TAVRIX_VDEC_PAUSE, nullptr), -1);
    EXPECT_EQ(tavrix_porting_adec_ioctl(1, 4, nullptr), -1);
    EXPECT_EQ(tavrix_porting_vdec_ioctl(2, 6, arg(1)), -1) << "no control without a decoder";
    EXPECT_TRUE(takeRecord().empty());
    EXPECT_TRUE(WbxAvPlayer_isLoaded());
}

TEST_F(AvBinding, OpensOnceAndPushesTheRecordsDataAsGiven)
{
    use(RECORDING_AVPLAYER);
    EXPECT_EQ(tavrix_porting_adec_open(0), 1);
    EXPECT_EQ(tavrix_porting_adec_open(0), 1);
    EXPECT_EQ(tavrix_porting_vdec_open(0), 2);
    EXPECT_EQ(tavrix_porting_vdec_open(0), 2);
    EXPECT_EQ(tavrix_porting_adec_get_num(), 1);
    EXPECT_EQ(tavrix_porting_vdec_get_num(), 1);
    EXPECT_EQ(takeRecord(), (std::vector<std::string>{"initialize", "register user 1 1", "set_host ok",
                                                      "adec_open", "vdec_open"}));
    uint8_t bytes[1200] = {};
    struct Case {
        int (*push)(int, const TavrixDataRecord*);
        TavrixDataRecord record;
        bool valid;
        int result;
        std::string call;
    };
    const Case cases[] = {
        {tavrix_porting_adec_push, {0, 0, bytes, 188}, true, 0, "adec_push 11 188"},
        {tavrix_porting_vdec_push, {0, 0, bytes, 1000}, true, 0, "vdec_push 22 1000"},
        {tavrix_porting_vdec_push, {0, 0, bytes, 1200}, true, -1, "vdec_push 22 1200"}, // library refuses
        {tavrix_porting_adec_push, {0, 0, nullptr, 188}, true, -1, ""},
        {tavrix_porting_adec_push, {0, 0, bytes, 0}, true, -1, ""},
        {tavrix_porting_vdec_push, {0, 0, bytes, 0}, true, -1, ""},
        {tavrix_porting_adec_push, {}, false, -1, ""},
        {tavrix_porting_vdec_push, {}, false, -1, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.push(0, c.valid ? &c.record : nullptr), c.result) << c.call;
        const auto calls = takeRecord();
        EXPECT_EQ(calls, c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call});
    }
}

// The recording library refuses pushes of more than 1,000 bytes, as a full queue does, and
// never frees room by itself; avtest_input_room plays the decoder's "room came free".
TEST_F(AvBinding, ARefusedPushWaitsForRoomPushesAgainAndGivesUpOnTimeHoldOrStall)
{
    using namespace std::chrono;
    use(RECORDING_AVPLAYER);
    ASSERT_EQ(tavrix_porting_vdec_open(0), 2);
    ASSERT_EQ(tavrix_porting_adec_open(0), 1);
    void* library = dlopen(RECORDING_AVPLAYER, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    auto room = reinterpret_cast<void (*)(int32_t)>(dlsym(library, "avtest_input_room"));
    ASSERT_NE(room, nullptr);
    takeRecord();
    uint8_t bytes[1200] = {};
    auto pushes = [](const std::vector<std::string>& calls, const std::string& call) {
        return std::count(calls.begin(), calls.end(), call);
    };
    // Taken at once: no wait.
    EXPECT_EQ(WbxAvPlayer_videoPushWaiting(bytes, 1000, 10000), 1000);
    EXPECT_EQ(takeRecord(), std::vector<std::string>{"vdec_push 22 1000"});
    // Each sign of room pushes again; the wait gives up after its time in all.
    auto start = steady_clock::now();
    std::thread signaller([&] {
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(milliseconds(50));
            room(1);
        }
    });
    EXPECT_EQ(WbxAvPlayer_videoPushWaiting(bytes, 1200, 1500), -1);
    signaller.join();
    EXPECT_GE(steady_clock::now() - start, milliseconds(1500));
    EXPECT_EQ(pushes(takeRecord(), "vdec_push 22 1200"), 4) << "the first push and one after each sign";
    // A decoder whose wait ran out is stalled: refused at once, until it takes input again.
    start = steady_clock::now();
    EXPECT_EQ(WbxAvPlayer_videoPushWaiting(bytes, 1200, 30000), -1);
    EXPECT_LT(steady_clock::now() - start, seconds(10));
    EXPECT_EQ(pushes(takeRecord(), "vdec_push 22 1200"), 1);
    // The audio decoder is not stalled by the video one; a hold ends its wait at once and
    // keeps later pushes from waiting.
    room(1);
    start = steady_clock::now();
    std::thread holder([] {
        std::this_thread::sleep_for(milliseconds(100));
        WbxAvPlayer_holdPushWaits(1);
    });
    EXPECT_EQ(WbxAvPlayer_audioPushWaiting(bytes, 1200, 30000), -1);
    holder.join();
    EXPECT_LT(steady_clock::now() - start, seconds(10));
    EXPECT_EQ(WbxAvPlayer_videoPushWaiting(bytes, 1200, 30000), -1);
    EXPECT_LT(steady_clock::now() - start, seconds(10));
    WbxAvPlayer_holdPushWaits(0);
    EXPECT_EQ(pushes(takeRecord(), "adec_push 11 1200"), 1);
    // A close ends a wait at once as well: the push again finds no decoder (0).
    start = steady_clock::now();
    std::thread closer([] {
        std::this_thread::sleep_for(milliseconds(100));
        tavrix_porting_vdec_close(0);
    });
    EXPECT_EQ(WbxAvPlayer_videoPushWaiting(bytes, 1200, 30000), 0);
    closer.join();
    EXPECT_LT(steady_clock::now() - start, seconds(10));
    dlclose(library);
}

TEST_F(AvBinding, MediaOperationsForwardWithTheirHandle)
{
    use(RECORDING_AVPLAYER);
    ASSERT_TRUE(WbxAvPlayer_acquire());
    EXPECT_EQ(WbxAvPlayer_mediaPlay(1), 0) << "no media player yet";
    EXPECT_EQ(WbxAvPlayer_mediaOpen(9), 3);
    EXPECT_EQ(WbxAvPlayer_mediaOpen(9), 3);
    takeRecord();
    int record[4] = {};
    EXPECT_EQ(WbxAvPlayer_mediaPlay(4), 1);
    EXPECT_EQ(WbxAvPlayer_mediaStop(), 1);
    EXPECT_EQ(WbxAvPlayer_mediaPause(), 1);
    EXPECT_EQ(WbxAvPlayer_mediaResume(), 1);
    EXPECT_EQ(WbxAvPlayer_mediaSlow(2), 1);
    EXPECT_EQ(WbxAvPlayer_mediaForward(8), 1);
    EXPECT_EQ(WbxAvPlayer_mediaRewind(16), 1);
    EXPECT_EQ(WbxAvPlayer_mediaSeek(1234), 1);
    EXPECT_EQ(WbxAvPlayer_mediaPush(record, 16), 16);
    EXPECT_EQ(WbxAvPlayer_mediaControl("Info", record), 5);
    EXPECT_EQ(WbxAvPlayer_mediaQuery(1, 2), 0);
    EXPECT_EQ(WbxAvPlayer_mediaQuery0(), 0);
    WbxAvPlayer_mediaClose();
    EXPECT_EQ(takeRecord(),
              (std::vector<std::string>{"media_play 33 4", "media_stop 33", "media_pause 33", "media_resume 33",
                                        "media_slow 33 2", "media_forward 33 8", "media_rewind 33 16",
                                        "media_seek 33 1234", "media_push 33 16", "media_control 33 Info record",
                                        "media_close 33"}));
    WbxAvPlayer_release();
}

// With the library missing, lacking an entry point, not a library, or failing to start:
// every call succeeds, the video open gives 1, nothing reaches a library, and the reason is
// logged once however often the binding is taken.
TEST_F(AvBinding, WithoutALibraryEveryCallSucceedsAndTheReasonIsLoggedOnce)
{
    const std::string notALibrary = dir_ / "not-a-library.so";
    writeText(notALibrary, "just text");
    struct Case {
        std::string library;
        std::string reason;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {(dir_ / "missing.so"), "missing.so", {}},
        {notALibrary, "not-a-library.so", {}},
        {RECORDING_AVPLAYER_OMIT, "no entry point mediaplayer_media_seek", {}},
        // Each acquire tries again: both families' initialisations each round.
        {RECORDING_AVPLAYER_INITFAIL, "its initialisation failed (-1)", {"initialize", "initialize"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        use(c.library);
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(tavrix_porting_adec_init(), 0);
            EXPECT_EQ(tavrix_porting_vdec_init(), 0);
            EXPECT_FALSE(WbxAvPlayer_isLoaded());
            EXPECT_EQ(tavrix_porting_adec_open(0), 1);
            EXPECT_EQ(tavrix_porting_vdec_open(0), 1);
            EXPECT_EQ(tavrix_porting_adec_get_num(), 1);
            EXPECT_EQ(tavrix_porting_vdec_get_num(), 1);
            EXPECT_EQ(tavrix_porting_adec_get_info(0, nullptr), 1);
            for (int op = 1; op <= 22; ++op)
                EXPECT_EQ(tavrix_porting_adec_ioctl(1, op, arg(0)), 0) << op;
            for (int op = 1; op <= 27; ++op)
                EXPECT_EQ(tavrix_porting_vdec_ioctl(2, op, arg(0)), 0) << op;
            uint8_t bytes[188] = {};
            const TavrixDataRecord record{0, 0, bytes, sizeof bytes};
            EXPECT_EQ(tavrix_porting_adec_push(1, &record), 0);
            EXPECT_EQ(tavrix_porting_vdec_push(2, &record), 0);
            EXPECT_EQ(WbxAvPlayer_mediaOpen(0), 1);
            EXPECT_EQ(WbxAvPlayer_mediaQuery(0, 0), 1);
            EXPECT_EQ(tavrix_porting_adec_close(1), 0);
            EXPECT_EQ(tavrix_porting_vdec_close(2), 0);
            tavrix_porting_adec_exit();
            tavrix_porting_vdec_exit();
            EXPECT_FALSE(WbxAvPlayer_get());
        }
        std::vector<std::string> expected;
        for (int round = 0; round < 2; ++round)
            expected.insert(expected.end(), c.calls.begin(), c.calls.end());
        EXPECT_EQ(takeRecord(), expected);
        const std::string text = log();
        EXPECT_EQ(count(text, "[PLATFORM][avplayer][WbxAvPlayer][_load] no A/V library"), 1u) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        TearDown();
    }
    // Without any reference the calls answer as without a binding.
    EXPECT_EQ(tavrix_porting_adec_get_num(), 0);
    EXPECT_EQ(tavrix_porting_adec_close(1), -1);
    EXPECT_EQ(tavrix_porting_vdec_close(2), -1);
    EXPECT_EQ(tavrix_porting_adec_ioctl(1, 6, arg(1)), -1);
    EXPECT_EQ(WbxAvPlayer_audioStart(), 0);
}

// The last of two users closes the open decoders and the media player, finalises the
// library (its decoder threads end there) and only then unloads it.
TEST_F(AvBinding, TheLastReleaseClosesFinalisesThenUnloads)
{
    use(RECORDING_AVPLAYER);
    ASSERT_EQ(tavrix_porting_adec_open(0), 1);
    ASSERT_EQ(tavrix_porting_vdec_open(0), 2);
    ASSERT_EQ(WbxAvPlayer_acquire(), WbxAvPlayer_get());
    ASSERT_EQ(WbxAvPlayer_mediaOpen(0), 3);
    // Both decoders run a thread inside the library.
    ASSERT_EQ(tavrix_porting_adec_ioctl(1, 2, nullptr), 0);
    ASSERT_EQ(tavrix_porting_vdec_ioctl(2, 2, nullptr), 0);
    WbxAvPlayer_release();
    tavrix_porting_adec_exit();
    EXPECT_TRUE(WbxAvPlayer_isLoaded()) << "the video family still holds it";
    takeRecord();
    tavrix_porting_vdec_exit();
    EXPECT_FALSE(WbxAvPlayer_isLoaded());
    EXPECT_EQ(takeRecord(), (std::vector<std::string>{"adec_close 11", "vdec_close 22", "media_close 33", "finalize"}));
    const std::string text = log();
    const size_t finalized = text.find("[PLATFORM][avplayer][WbxAvPlayer][_unload] finalized");
    const size_t unloaded = text.find("[PLATFORM][avplayer][WbxAvPlayer][_unload] unloaded");
    ASSERT_NE(finalized, std::string::npos) << text;
    ASSERT_NE(unloaded, std::string::npos) << text;
    EXPECT_LT(finalized, unloaded);
    // The next user loads it afresh.
    EXPECT_EQ(tavrix_porting_vdec_open(0), 2);
    EXPECT_EQ(takeRecord(), (std::vector<std::string>{"initialize", "register user 1 1", "set_host ok", "vdec_open"}));
}

// The real library taken and given back a hundred times: after the first session the
// objects it pulls in stay mapped, so later sessions map only the library itself and leave no
// object, and no block of a dependency's start-up, behind (the suite under AddressSanitizer
// checks the blocks; here the mapped objects and the heap in use are counted). The heap is
// held against the stand-in library over as many sessions: the loader keeps some bookkeeping
// of its own per unload once other libraries have run threads in the process.
TEST_F(AvBinding, TheRealLibraryTakenAHundredTimesLeavesNothingBehind)
{
    const auto mapped = [] {
        size_t n = 0;
        dl_iterate_phdr([](dl_phdr_info*, size_t, void* count) { return ++*static_cast<size_t*>(count), 0; }, &n);
        return n;
    };
    const auto cycle = [] {
        ASSERT_NE(WbxAvPlayer_acquire(), nullptr);
        ASSERT_TRUE(WbxAvPlayer_isLoaded());
        WbxAvPlayer_release();
        ASSERT_FALSE(WbxAvPlayer_isLoaded());
    };
    struct Growth {
        size_t objects;
        size_t heap;
    };
    // The loader's own tables settle over the first few sessions (a few hundred bytes each).
    const auto sessions = [&](const std::string& library) -> Growth {
        if (log_)
            std::fclose(log_);
        log_ = nullptr;
        use(library);
        for (int i = 0; i < 10; ++i)
            cycle();
        const size_t objects = mapped();
        const size_t heap = mallinfo2().uordblks;
        for (int i = 0; i < 100; ++i) {
            cycle();
            if (mapped() != objects)
                ADD_FAILURE() << library << ": " << mapped() - objects << " more objects after session " << i;
        }
        return {mapped() - objects, mallinfo2().uordblks - heap};
    };
    const Growth standIn = sessions(RECORDING_AVPLAYER);
    const Growth real = sessions(AVPLAYER_LIBRARY);
    EXPECT_EQ(real.objects, 0u);
    // A block left by each session's start-up of a dependency adds up to hundreds of bytes.
    EXPECT_LT(static_cast<ptrdiff_t>(real.heap), static_cast<ptrdiff_t>(standIn.heap) + 256)
        << "the real library's sessions grew the heap by " << static_cast<ptrdiff_t>(real.heap)
        << " bytes, the stand-in's by " << static_cast<ptrdiff_t>(standIn.heap);
    EXPECT_EQ(count(log(), "[PLATFORM][avplayer][WbxAvPlayer][_load] loaded "), 110u);
    void* plugin = dlopen(AVPLAYER_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(plugin, nullptr) << "the library itself is unloaded";
    if (plugin)
        dlclose(plugin);
    bool codecs = false;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* found) {
            if (info->dlpi_name && std::strstr(info->dlpi_name, "/libavcodec.so"))
                *static_cast<bool*>(found) = true;
            return 0;
        },
        &codecs);
    EXPECT_TRUE(codecs) << "the decoders' library stays mapped between sessions";
}

// Pushes on other threads while the families are taken and given back: a push meets either
// the library or no library, never one half unloaded.
TEST_F(AvBinding, PushesDuringReleaseAndReloadStaySafe)
{
    use(RECORDING_AVPLAYER);
    std::atomic<bool> stop{false};
    std::vector<std::thread> pushers;
    for (int t = 0; t < 3; ++t)
        pushers.emplace_back([&] {
            uint8_t bytes[188] = {};
            const TavrixDataRecord record{0, 0, bytes, sizeof bytes};
            while (!stop.load()) {
                tavrix_porting_vdec_push(2, &record);
                tavrix_porting_adec_ioctl(1, 11, arg(50));
            }
        });
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(tavrix_porting_vdec_open(0), 2);
        ASSERT_EQ(tavrix_porting_adec_open(0), 1);
        tavrix_porting_vdec_ioctl(2, 2, nullptr);
        tavrix_porting_adec_exit();
        tavrix_porting_vdec_exit();
        takeRecord();
    }
    stop.store(true);
    for (auto& t : pushers)
        t.join();
    EXPECT_FALSE(WbxAvPlayer_isLoaded());
}

TEST_F(AvBinding, AudioOutputAndDescramblerAnswerTheirFixedResults)
{
    use(RECORDING_AVPLAYER);
    const uint8_t word[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char* call;
        int got, want;
    };
    const Case cases[] = {
        {"aout_init", tavrix_porting_aout_init(), 0},
        {"aout_exit", tavrix_porting_aout_exit(), 0},
        {"aout_get_num", tavrix_porting_aout_get_num(), 0},
        {"aout_open", tavrix_porting_aout_open(0), 0},
        {"aout_close", tavrix_porting_aout_close(0), -1},
        {"aout_ioctl 1", tavrix_porting_aout_ioctl(0, 1, arg(1)), -1},
        {"aout_ioctl 3", tavrix_porting_aout_ioctl(0, 3, arg(1)), -1},
        {"aout_ioctl 5", tavrix_porting_aout_ioctl(0, 5, arg(1)), -1},
        {"aout_ioctl 0", tavrix_porting_aout_ioctl(0, 0, arg(1)), -1},
        {"descrambler_init", uvo_descrambler_init(), 0},
        {"descrambler_allocate", uvo_descrambler_allocate(1), 1},
        {"descrambler_set_pid", uvo_descrambler_set_pid(1, 0x100), 0},
        {"descrambler_set_key0", uvo_descrambler_set_key0(1, word, 8), 0},
        {"descrambler_set_key1", uvo_descrambler_set_key1(1, word, 8), 0},
        {"descrambler_free", uvo_descrambler_free(1), 0},
        {"descrambler_free twice", uvo_descrambler_free(1), -1},
        {"descrambler_exit", uvo_descrambler_exit(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.call;
    EXPECT_TRUE(takeRecord().empty());

    // The volume op sets the decoder voice, clamped to 0-100.
    struct Volume {
        intptr_t argument;
        int voice;
    };
    for (const Volume& v : {Volume{0, 0}, Volume{100, 100}, Volume{-9, 0}, Volume{10000, 100}, Volume{37, 37},
                            Volume{intptr_t{1} << 40, 100}}) {
        EXPECT_EQ(tavrix_porting_aout_ioctl(0, TAVRIX_AOUT_SET_VOLUME, arg(v.argument)), 0) << v.argument;
        EXPECT_EQ(WbxAvPlayer_voiceVolume(), v.voice) << v.argument;
    }
    WbxAvPlayer_setVoiceVolume(100);
}

} // namespace

// Every media op reaches its named control with the caller's record pointer as it is; op 7
// pushes the record's data; unknown ops and bad push records stop before the library.
TEST_F(AvBinding, EveryMediaOpReachesItsNamedControlWithTheRecordPointerUnchanged)
{
    use(RECORDING_AVPLAYER);
    EXPECT_EQ(WinPorting_media_init(), 0);
    ASSERT_EQ(WinPorting_media_open(5, 0), WBX_MEDIA_HANDLE);
    EXPECT_EQ(takeRecord(), (std::vector<std::string>{"initialize", "register user 1 1", "set_host ok",
                                                      "media_open 5 user callback"}));
    const std::pair<int, const char*> ops[] = {
        {0, "GetDuration"},         {1, "GetStatus"},           {2, "GetRate"},
        {3, "GetPosition"},         {4, "GetStartTime"},        {5, "GetEndTime"},
        {6, "GetTransNet"},         {8, "ClearBuffer"},         {9, "GetService"},
        {10, "AdecDeviceOutput"},   {11, "VdecDeviceOutput"},   {12, "GetAudioTracks"},
        {13, "GetCurrAudioTrack"},  {14, "GetType"},            {15, "GetSourceUrl"},
        {16, "GetTstvUrl"},         {102, "TstvUrl"},           {103, "QosFunc"},
        {1000, "AdecChannelMode"},  {1001, "AdecMute"},         {1002, "AdecPassThrough"},
        {1003, "AdecVolume"},       {1004, "AdecCurrAudioTrack"}, {1005, "AdecCodecType"},
        {1800, "VdecCodecType"},    {2000, "PlayIFrame"},       {2001, "StopIFrame"},
        {2002, "KeepLastFrame"},    {3001, "DisSelectDev"},     {3002, "DisEnableDev"},
        {3003, "DisMode"},          {3004, "DisVisable"},       {3005, "DisAspectRatio"},
        {3006, "DisLocation"},      {3007, "DisTransparent"},   {3008, "DisContrast"},
        {3009, "DisHue"},           {3010, "DisBrightness"},    {3011, "DisSaturation"},
        {3012, "DisSharpness"},     {3013, "DisHDRes"},         {3014, "DisIFrameLocation"},
        {4001, "SubtitlePid"},      {4002, "SubtitleGetPES"},   {4003, "SubtitleGetLanguages"},
        {4004, "SubtitleGetCurrLanguage"}, {4005, "SubtitleSwitchLanguage"},
    };
    int32_t record[4] = {};
    for (const auto& [op, name] : ops) {
        SCOPED_TRACE(name);
        g_lastMediaRecord = nullptr;
        EXPECT_EQ(WinPorting_media_ioctl(WBX_MEDIA_HANDLE, op, record), 0);
        EXPECT_EQ(takeRecord(), std::vector<std::string>{std::string("media_control 33 ") + name + " record"});
        EXPECT_EQ(g_lastMediaRecord, static_cast<void*>(record));
        EXPECT_STREQ(WbxAvPorting_mediaControlName(op), name);
    }
    // Op 7: the push record's data and length; a null record, null data or no length
    // answer -1 without a call, and so do ops outside the table.
    uint8_t bytes[1316] = {};
    const TavrixDataRecord push{0, 0, bytes, 188};
    EXPECT_EQ(WinPorting_media_ioctl(WBX_MEDIA_HANDLE, WBX_MEDIA_OP_PUSH, const_cast<TavrixDataRecord*>(&push)), 0);
    EXPECT_EQ(takeRecord(), std::vector<std::string>{"media_push 33 188"});
    const TavrixDataRecord noData{0, 0, nullptr, 188}, noLength{0, 0, bytes, 0};
    EXPECT_EQ(WinPorting_media_ioctl(WBX_MEDIA_HANDLE, WBX_MEDIA_OP_PUSH, nullptr), -1);
    EXPECT_EQ(WinPorting_media_ioctl(WBX_MEDIA_HANDLE, WBX_MEDIA_OP_PUSH, const_cast<TavrixDataRecord*>(&noData)), -1);
    EXPECT_EQ(WinPorting_media_ioctl(WBX_MEDIA_HANDLE, WBX_MEDIA_OP_PUSH, const_cast<TavrixDataRecord*>(&noLength)), -1);
    for (int op : {-1, 17, 101, 104, 1006, 1801, 2003, 3000, 3015, 4000, 4006})
        EXPECT_EQ(WinPorting_media_ioctl(WBX_MEDIA_HANDLE, op, record), -1) << op;
    EXPECT_EQ(takeRecord(), std::vector<std::string>{});
    EXPECT_EQ(WinPorting_media_close(), 0);
    EXPECT_FALSE(WbxAvPlayer_get()) << "the family's reference goes at close";
}

// The results of the family with the library loaded, without it, and without an open.
TEST_F(AvBinding, MediaCallResultsWithAndWithoutTheLibrary)
{
    // No open yet: nothing holds the binding.
    use(RECORDING_AVPLAYER);
    EXPECT_EQ(WinPorting_media_close(), -1);
    EXPECT_EQ(WinPorting_media_play(WBX_MEDIA_HANDLE, 1), -1);
    EXPECT_EQ(WinPorting_media_ioctl(WBX_MEDIA_HANDLE, 1, arg(0)), -1);
    EXPECT_EQ(WinPorting_media_query(1, 2), -1);
    EXPECT_EQ(WinPorting_media_query0(), -1);
    EXPECT_EQ(takeRecord(), std::vector<std::string>{});

    struct Case {
        std::string library;
        int open;
        int calls;   // play .. seek and a named control
        int queries; // the two further calls
    };
    const Case cases[] = {
        {RECORDING_AVPLAYER, WBX_MEDIA_HANDLE, 0, -1},
        {(dir_ / "missing.so"), 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        use(c.library);
        ASSERT_EQ(WinPorting_media_open(0, 0), c.open);
        // A second open keeps the one reference and the one player.
        ASSERT_EQ(WinPorting_media_open(0, 0), c.open);
        int32_t value = 0;
        EXPECT_EQ(WinPorting_media_play(WBX_MEDIA_HANDLE, 1), c.calls);
        EXPECT_EQ(WinPorting_media_stop(), c.calls);
        EXPECT_EQ(WinPorting_media_pause(), c.calls);
        EXPECT_EQ(WinPorting_media_resume(), c.calls);
        EXPECT_EQ(WinPorting_media_slow(WBX_MEDIA_HANDLE, 2), c.calls);
        EXPECT_EQ(WinPorting_media_forward(WBX_MEDIA_HANDLE, 2), c.calls);
        EXPECT_EQ(WinPorting_media_rewind(WBX_MEDIA_HANDLE, 2), c.calls);
        EXPECT_EQ(WinPorting_media_seek(WBX_MEDIA_HANDLE, 2), c.calls);
        EXPECT_EQ(WinPorting_media_ioctl(WBX_MEDIA_HANDLE, 1, &value), c.calls);
        EXPECT_EQ(WinPorting_media_query(1, 2), c.queries);
        EXPECT_EQ(WinPorting_media_query0(), c.queries);
        EXPECT_EQ(WinPorting_media_close(), 0);
        EXPECT_EQ(WinPorting_media_close(), -1) << "a second close finds no binding";
        EXPECT_FALSE(WbxAvPlayer_get());
        const auto calls = takeRecord();
        if (c.open == WBX_MEDIA_HANDLE) {
            EXPECT_EQ(std::count(calls.begin(), calls.end(), "media_open 0 user callback"), 1);
        }
        TearDown();
    }
}
