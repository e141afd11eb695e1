// The library's contract with the box: handles, bad arguments, the named controls, and
// its life cycle (close and finalize while another thread pushes, unload after finalize).
#include "avplayer_test_util.h"

using namespace avt;

namespace {

// Loads the library through its entry points and checks the answers they give, with a recorder
// standing in as the host that notes what the library calls back. The fixture initializes the
// library and then hands it the recorder's table before a test body runs, and finalizes
// afterwards. Tests open decoders, keep their handles, push packets or call controls by name, and
// compare both the answers and what the host saw, which they read under rec.m. The unload test
// does without the fixture because it has to decide itself when the library object goes away.
class Contract : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(lib.handle) << dlerror();
        ASSERT_EQ(lib.resolved, 28) << "27 entry points and mediaplayer_set_host";
        ASSERT_EQ(lib.mediaplayer_initialize(), 0);
        ASSERT_EQ(lib.mediaplayer_set_host(&rec.host), 0);
    }
    void TearDown() override
    {
        // Runs even when an assertion in SetUp failed, so without a loaded library there is
        // nothing to call. Tests that finalize themselves get a second finalize here.
        if (lib.handle)
            lib.mediaplayer_finalize();
    }
    // Members are destroyed in reverse order, so rec goes before lib. The finalize in TearDown
    // comes earlier still and ends the library's work while the recorder exists.
    Library lib;
    Recorder rec;
};

TEST_F(Contract, HandlesAreCheckedOnEveryCall)
{
    const intptr_t video = lib.mediaplayer_vdec_open();
    const intptr_t audio = lib.mediaplayer_adec_open();
    ASSERT_NE(video, 0);
    ASSERT_NE(audio, 0);
    EXPECT_NE(video, audio);
    EXPECT_EQ(lib.mediaplayer_vdec_open(), 0) << "one video decoder at a time";
    EXPECT_EQ(lib.mediaplayer_adec_open(), 0) << "one audio decoder at a time";

    // One transport stream packet: 188 bytes with the sync byte 0x47 first and the rest zero.
    const uint8_t packet[188] = {0x47};
    // A handle of the other kind, an unknown one and 0 are refused, nothing touched.
    for (intptr_t bad : {intptr_t(0), audio, intptr_t(12345), intptr_t(-1)}) {
        // A push answers a byte count, so its refusal is -1, since 0 can mean that nothing was
        // taken. The other calls answer 1 or 0.
        EXPECT_EQ(lib.mediaplayer_vdec_push(bad, packet, 188), -1);
        EXPECT_EQ(lib.mediaplayer_vdec_start(bad), 0);
        EXPECT_EQ(lib.mediaplayer_vdec_stop(bad), 0);
        EXPECT_EQ(lib.mediaplayer_vdec_control(bad, "Source", 0), 0);
        EXPECT_EQ(lib.mediaplayer_vdec_close(bad), 0);
    }
    EXPECT_EQ(lib.mediaplayer_adec_push(video, packet, 188), -1);

    // A closed handle stays refused, also once a new decoder is open.
    EXPECT_EQ(lib.mediaplayer_vdec_close(video), 1);
    EXPECT_EQ(lib.mediaplayer_vdec_push(video, packet, 188), -1);
    const intptr_t again = lib.mediaplayer_vdec_open();
    ASSERT_NE(again, 0);
    // If the number were used again, a caller holding the old handle would reach the new decoder,
    // and the start of the old handle below would act on it.
    EXPECT_NE(again, video);
    EXPECT_EQ(lib.mediaplayer_vdec_start(video), 0);
    EXPECT_EQ(lib.mediaplayer_vdec_start(again), 1);

    // Bad data: null data or a negative length -1, length 0 takes nothing; a stopped
    // decoder takes pushes and drops them.
    EXPECT_EQ(lib.mediaplayer_vdec_push(again, nullptr, 188), -1);
    EXPECT_EQ(lib.mediaplayer_vdec_push(again, packet, -5), -1);
    EXPECT_EQ(lib.mediaplayer_vdec_push(again, packet, 0), 0);
    // The audio decoder was never started: the push reports all 188 bytes as taken, while the
    // buffer level below stays 0.
    EXPECT_EQ(lib.mediaplayer_adec_push(audio, packet, 188), 188);
    // Starts at a value the control would not give here, so the 0 read back must have been
    // written.
    uint32_t buffered = 99;
    EXPECT_EQ(lib.mediaplayer_adec_control(audio, "GetBuffer", reinterpret_cast<intptr_t>(&buffered)), 1);
    EXPECT_EQ(buffered, 0u);
    // A push larger than the whole queue is refused without being copied.
    EXPECT_EQ(lib.mediaplayer_vdec_push(again, packet, intptr_t(1) << 40), -1);

    // Before initialisation and after finalisation nothing opens.
    EXPECT_EQ(lib.mediaplayer_finalize(), 0);
    // The decoder was open and started when the library was finalized; its handle is refused from
    // then on like a closed one.
    EXPECT_EQ(lib.mediaplayer_vdec_push(again, packet, 188), -1);
    EXPECT_EQ(lib.mediaplayer_vdec_open(), 0);
    EXPECT_EQ(lib.mediaplayer_adec_open(), 0);
    EXPECT_EQ(lib.mediaplayer_register(nullptr, nullptr, nullptr), -1);
}

TEST_F(Contract, NullHostTablesAreRefused)
{
    EXPECT_EQ(lib.mediaplayer_set_host(nullptr), -1);
    AvHost tiny{};
    // Two bytes cannot hold even one function pointer.
    tiny.size = 2;
    EXPECT_EQ(lib.mediaplayer_set_host(&tiny), -1);
    // An older, shorter table: the entries past its size are never called.
    AvHost old = rec.host;
    // The offset of video_blank as size ends the table just before that entry. The copy still
    // holds the recorder's pointer there, so a call that ignored the size would be counted in
    // rec.blanks.
    old.size = offsetof(AvHost, video_blank);
    EXPECT_EQ(lib.mediaplayer_set_host(&old), 0);
    const intptr_t video = lib.mediaplayer_vdec_open();
    ASSERT_EQ(lib.mediaplayer_vdec_start(video), 1);
    // The control answers 1 although this host offers no way to blank.
    EXPECT_EQ(lib.mediaplayer_vdec_control(video, "Clear", 1), 1);
    std::lock_guard<std::mutex> l(rec.m);
    EXPECT_EQ(rec.blanks, 0);
}

// One row of the table below: the decoder to ask, the control, its argument and the expected
// answer.
struct ControlCase {
    bool video;
    const char* name;
    intptr_t argument;
    intptr_t result;
};

TEST_F(Contract, NamedControlsAnswerAsDocumented)
{
    const intptr_t video = lib.mediaplayer_vdec_open();
    const intptr_t audio = lib.mediaplayer_adec_open();
    // The rows run in order on the same two decoders, and what they set stays. Volume 50 then 500
    // leaves 100, and Mute 1 then 0 leaves the sound on. FrameRate refuses 0, 241 and -30 and
    // takes 240; the closing 25 is what GetFrameRate reads further down as 25000, so moving rows
    // can break later checks.
    const ControlCase cases[] = {
        {true, "Source", 0, 1},       {true, "Source", 1, 1},        {true, "Source", 2, 0},
        {false, "Source", 1, 1},      {false, "Volume", 50, 1},      {false, "Volume", 500, 1},
        {false, "Mute", 1, 1},        {false, "Mute", 0, 1},         {false, "ChannelMode", 3, 1},
        {false, "ChannelMode", 4, 0}, {false, "ChannelMode", 0, 1},  {true, "CodecType", 7, 1},
        {false, "CodecType", 7, 1},   {false, "PassThrough", 1, 1},  {true, "DeviceOutput", 1, 1},
        {false, "DeviceOutput", 1, 1},{true, "ConfigParams", 0, 0},  {true, "StreamType", 1, 1},
        {true, "3DFormat", 1, 1},     {true, "Synchronize", 1, 1},   {false, "Synchronize", 1, 1},
        {true, "Synchronize", 0, 1},  {true, "Synchronize", 1, 1},   {false, "SyncOffset", 1, 1},
        {true, "SyncOffset", -5000, 1},{true, "SyncOffset", 0, 1},   {true, "FrameRate", 25, 1},
        {true, "FrameRate", 0, 0},    {true, "FrameRate", 241, 0},   {true, "FrameRate", -30, 0},
        {true, "FrameRate", 240, 1},  {true, "FrameRate", 25, 1},    {true, "Rate", 1, 1},
        {true, "Rate", 2, 1},         {false, "Rate", 1, 0},         {false, "FrameRate", 25, 0},
        {true, "GetCurrentPTS", 0, 0},{false, "GetCurrentDTS", 0, 0},
        {true, "Volume", 50, 0},      {false, "PlayIFrame", 0, 0},   {true, "PlayIFrame", 0, 0},
        {true, "NoSuchControl", 0, 0},{true, "", 0, 0},              {true, "clear", 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ((c.video ? lib.mediaplayer_vdec_control : lib.mediaplayer_adec_control)(
                      c.video ? video : audio, c.name, c.argument),
                  c.result)
            << (c.video ? "video " : "audio ") << c.name << " " << c.argument;
    EXPECT_EQ(lib.mediaplayer_vdec_control(video, nullptr, 0), 0);
    {
        // The block releases the lock before the library is called again, so a recorder callback
        // that needs it is not held up.
        std::lock_guard<std::mutex> l(rec.m);
        EXPECT_EQ(rec.volume, 100) << "500 is taken as 100";
        EXPECT_FALSE(rec.muted);
    }

    // Get-controls write one 32-bit value; a null pointer answers 0. (The codec-support answer
    // reads the code from its value first: it has tests of its own.)
    struct GetCase {
        bool video;
        const char* name;
        uint32_t value;
    };
    // Nothing has been pushed, so levels and counters are 0. The capacities are 4194304 bytes for
    // video and 524288 for audio.
    const GetCase gets[] = {
        {true, "GetBufferCap", 4u << 20}, {false, "GetBufferCap", 512u << 10}, {true, "GetBuffer", 0},
        {true, "GetBufferRate", 0},       {true, "GetRecvFrameNum", 0},        {true, "GetBitRate", 0},
        {true, "GetDecStatus", 0},
        {true, "Get3DFormat", 0},         {false, "GetCurrentPTS", 0},         {true, "GetCurrentDTS", 0},
        {true, "GetFrameRate", 25000},
    };
    for (const auto& g : gets) {
        auto control = g.video ? lib.mediaplayer_vdec_control : lib.mediaplayer_adec_control;
        const intptr_t h = g.video ? video : audio;
        // The second word is a guard: a 64-bit write through the pointer would change it.
        uint32_t out[2] = {0xDEADBEEF, 0xDEADBEEF};
        EXPECT_EQ(control(h, g.name, reinterpret_cast<intptr_t>(out)), 1) << g.name;
        EXPECT_EQ(out[0], g.value) << g.name;
        EXPECT_EQ(out[1], 0xDEADBEEFu) << g.name << " writes 32 bits only";
        EXPECT_EQ(control(h, g.name, 0), 0) << g.name << " with a null pointer";
    }
    // A decoder's handle is no media player's.
    int32_t duration = -1;
    EXPECT_EQ(lib.mediaplayer_media_push(video, "x", 1), -1);
    EXPECT_EQ(lib.mediaplayer_media_control(video, "GetDuration", &duration), 0);
    EXPECT_EQ(duration, -1);
}

TEST_F(Contract, PlayIFrameRefusesBadRecords)
{
    const intptr_t video = lib.mediaplayer_vdec_open();
    // A null pointer with a length of 10: the length alone does not make a record usable.
    const AvDataRecord empty{0, 0, nullptr, 10};
    const uint8_t junk[64] = {1, 2, 3};
    const AvDataRecord garbage{0, 0, junk, sizeof junk};
    EXPECT_EQ(lib.mediaplayer_vdec_control(video, "PlayIFrame", 0), 0);
    EXPECT_EQ(lib.mediaplayer_vdec_control(video, "PlayIFrame", reinterpret_cast<intptr_t>(&empty)), 0);
    // Undecodable data is taken, logged, and shows nothing.
    EXPECT_EQ(lib.mediaplayer_vdec_control(video, "PlayIFrame", reinterpret_cast<intptr_t>(&garbage)), 1);
    // The answer 1 says only that the record was taken, so the test waits for the log line before
    // it checks that no picture was shown.
    EXPECT_TRUE(rec.waitFor([&] {
        return std::any_of(rec.logs.begin(), rec.logs.end(),
                           [](const std::string& s) { return s.find("still picture") != std::string::npos; });
    }));
    std::lock_guard<std::mutex> l(rec.m);
    EXPECT_EQ(rec.frames, 0);
}

// Close and finalize while another thread keeps pushing: no crash, no race (the tests are
// also run under ThreadSanitizer), and every push after the close is refused.
TEST_F(Contract, CloseAndFinalizeWhileAnotherThreadPushes)
{
    const Bytes ts = readFile(fixture("mpeg2_mp2.ts"));
    const TsPackets packets = splitTs(ts);
    ASSERT_FALSE(packets.video.empty());
    // Rounds 0 and 1 close the decoders one by one. Finalize comes in round 2, the last, because
    // nothing opens after it.
    for (int round = 0; round < 3; ++round) {
        const intptr_t video = lib.mediaplayer_vdec_open();
        const intptr_t audio = lib.mediaplayer_adec_open();
        ASSERT_NE(video, 0);
        lib.mediaplayer_vdec_start(video);
        lib.mediaplayer_adec_start(audio);
        std::atomic<bool> go{true}, closed{false};
        std::atomic<int> afterClose{0}, refusedAfterClose{0};
        auto pusher = [&](bool isVideo) {
            const auto& list = isVideo ? packets.video : packets.audio;
            for (size_t i = 0; go; i = (i + 1) % list.size()) {
                // Read before the push. A push already under way when the close happens may still
                // succeed, so only those begun after the flag was set are counted.
                const bool wasClosed = closed;
                const intptr_t r = isVideo ? lib.mediaplayer_vdec_push(video, list[i].data(), 188)
                                           : lib.mediaplayer_adec_push(audio, list[i].data(), 188);
                if (wasClosed) {
                    ++afterClose;
                    refusedAfterClose += r == -1;
                }
                // Both threads also ask the video decoder for its level, so handle lookups from
                // two threads meet the close. The null pointer means nothing is written.
                lib.mediaplayer_vdec_control(video, "GetBuffer", 0);
            }
        };
        std::thread v(pusher, true), a(pusher, false);
        // Waits for a first picture so that the close hits a decoder at work.
        rec.waitFor([&] { return rec.frames > 0; });
        if (round == 2) {
            EXPECT_EQ(lib.mediaplayer_finalize(), 0);
        } else {
            EXPECT_EQ(lib.mediaplayer_vdec_close(video), 1);
            EXPECT_EQ(lib.mediaplayer_adec_close(audio), 1);
        }
        // Set only once the close or finalize has returned; earlier, a push could rightly succeed
        // and be counted as not refused.
        closed = true;
        // Gives up after 60000 waits of at least 1 ms, about a minute, so a stuck pusher does not
        // keep this loop going forever.
        for (int waited = 0; afterClose < 100 && waited < 60000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        go = false;
        // The two counters are raised in separate steps, so they are compared only after both
        // threads have ended.
        v.join();
        a.join();
        EXPECT_GE(afterClose.load(), 100);
        EXPECT_EQ(refusedAfterClose.load(), afterClose.load()) << "every push after the close is refused";
    }
}

TEST(Unload, TheLibraryUnloadsAfterFinalizeWithItsThreadsJoined)
{
    const TsPackets packets = splitTs(readFile(fixture("h264_aac.ts")));
    // The second pass shows that the library can be loaded and initialized again after an unload.
    for (int life = 0; life < 2; ++life) {
        // Declared outside the inner block so that it outlives the library: callbacks have a
        // target until the end, and the counts can be read after the unload.
        Recorder rec;
        {
            Library lib;
            ASSERT_TRUE(lib.handle);
            ASSERT_EQ(lib.mediaplayer_initialize(), 0);
            ASSERT_EQ(lib.mediaplayer_set_host(&rec.host), 0);
            const intptr_t video = lib.mediaplayer_vdec_open();
            const intptr_t audio = lib.mediaplayer_adec_open();
            lib.mediaplayer_vdec_start(video);
            lib.mediaplayer_adec_start(audio);
            for (const auto& p : packets.video)
                lib.mediaplayer_vdec_push(video, p.data(), 188);
            for (const auto& p : packets.audio)
                lib.mediaplayer_adec_push(audio, p.data(), 188);
            // More than five pictures show that decoding is running; the rest of the input may
            // still be queued when finalize is called.
            rec.waitFor([&] { return rec.frames > 5; });
            // Decoders still open and busy: finalize closes them and joins their threads.
            EXPECT_EQ(lib.mediaplayer_finalize(), 0);
        } // dlclose
        std::lock_guard<std::mutex> l(rec.m);
        EXPECT_GT(rec.frames, 5);
        EXPECT_EQ(rec.closes, rec.opens) << "the voice is closed with the decoder";
    }
}

} // namespace
