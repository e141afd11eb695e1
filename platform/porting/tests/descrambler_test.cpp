// The descrambler channels on the engine's packet walk, with packets scrambled in the test by
// libdvbcsa on its own (not through the simulator's code).
#include "demux_test_util.h"
#include "wbx_descrambler.h"

#include <gtest/gtest.h>

extern "C" {
#include <dvbcsa/dvbcsa.h>
}

namespace {

using tsw::Bytes;

// Key 0 takes the odd word and key 1 the even one throughout these tests.
constexpr uint8_t kOdd[8] = {0x11, 0x22, 0x33, 0x66, 0x55, 0x66, 0x77, 0x22};
constexpr uint8_t kEven[8] = {0xA1, 0xB2, 0xC3, 0x16, 0xD5, 0xE6, 0xF7, 0xD2};

// `clear` scrambled under the word of `parity` (2 even, 3 odd) from `payloadStart` on.
Bytes scramble(Bytes clear, int parity, size_t payloadStart = 4)
{
    dvbcsa_key_t* key = dvbcsa_key_alloc();
    dvbcsa_cw_t cw;
    std::memcpy(cw, parity == 3 ? kOdd : kEven, 8);
    dvbcsa_key_set(cw, key);
    dvbcsa_encrypt(key, clear.data() + payloadStart, static_cast<unsigned>(188 - payloadStart));
    dvbcsa_key_free(key);
    // The parity goes into the top two bits of the fourth header byte, 2 giving 0x80 and 3 giving
    // 0xC0. The header itself is never encrypted, as the receiver needs its PID and these bits to
    // choose the key.
    clear[3] = static_cast<uint8_t>((clear[3] & 0x3F) | parity << 6);
    return clear;
}

// The step of 7 makes all bytes of one payload differ, and the seed sets packets apart, so shifted
// or swapped data cannot compare equal.
Bytes payload(uint8_t seed, size_t n = 184)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

// The sink is a plain function without captures, so the packets are copied into a global that
// SetUp empties for each test.
std::vector<Bytes> g_video;
void keepVideo(void*, const uint8_t* p, int size) { g_video.emplace_back(p, p + size); }
void ignore(void*, const uint8_t*, int) {}

// Both PIDs have a video filter, but only 0x100 gets a descrambler channel, so 0x101 shows what
// happens to a PID without one. The channels live outside the engine; TearDown clears them so that
// the next test does not inherit them.
class Descrambler : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_video.clear();
        WbxDescrambler_init();
        WbxDemuxEngine_setAvSinks(h.engine, nullptr, ignore, keepVideo, ignore);
        h.set(WbxDemuxEngine_allocFilter(h.engine, 0, WBX_DEMUX_KIND_VIDEO), 0x100);
        h.set(WbxDemuxEngine_allocFilter(h.engine, 0, WBX_DEMUX_KIND_VIDEO), 0x101);
        channel = WbxDescrambler_allocate(0);
        ASSERT_GT(channel, 0);
        ASSERT_EQ(WbxDescrambler_setPid(channel, 0x100), 0);
    }
    void TearDown() override { WbxDescrambler_exit(); }
    EngineHarness h;
    int channel = -1;
};

// Seven packets go in and five come out. A scrambled packet that cannot be opened has to be
// dropped and counted, never handed on as it is.
TEST_F(Descrambler, ScrambledPacketsReachTheSinksClearOrNotAtAll)
{
    ASSERT_EQ(WbxDescrambler_setKey0(channel, kOdd, 8), 0);
    ASSERT_EQ(WbxDescrambler_setKey1(channel, kEven, 8), 0);
    const Bytes even = tsw::packet(0x100, true, 0, payload(1));
    const Bytes odd = tsw::packet(0x100, false, 1, payload(2));
    // An adaptation field of 20 bytes before 163 payload bytes.
    const Bytes adapted = tsw::packet(0x100, false, 2, payload(3, 163), 20);
    // Adaptation filling the packet: no payload, passed on with the bits cleared.
    const Bytes filled = tsw::packet(0x100, false, 3, {}, 183);
    Bytes badAdaptation = scramble(tsw::packet(0x100, false, 4, payload(4, 163), 20), 2, 25);
    // Set after scrambling. 200 is more than the 183 bytes that can follow the length byte, so no
    // payload start can be worked out.
    badAdaptation[4] = 200;
    const Bytes otherPid = scramble(tsw::packet(0x101, false, 0, payload(5)), 2);
    const Bytes clearOther = tsw::packet(0x101, false, 1, payload(6));

    const Bytes ts = cat({scramble(even, 2), scramble(odd, 3), scramble(adapted, 2, 25), scramble(filled, 3, 188),
                          badAdaptation, otherPid, clearOther});
    // The counter is shared and keeps running, so only its growth over this parse is compared.
    const uint64_t dropped = WbxDescrambler_dropped();
    ASSERT_EQ(h.parse(ts), 1);
    ASSERT_EQ(g_video.size(), 5u);
    EXPECT_EQ(g_video[0], even);
    EXPECT_EQ(g_video[1], odd);
    EXPECT_EQ(g_video[2], adapted);
    EXPECT_EQ(g_video[3], filled);
    EXPECT_EQ(g_video[4], clearOther) << "clear packets pass untouched";
    EXPECT_EQ(WbxDescrambler_dropped() - dropped, 2u) << "the broken adaptation field and the PID without channel";
}

// A long run over two channels, both parities and payloads of every length: more packets per
// key than one batch of the library holds, each coming out as its clear packet, in order.
TEST_F(Descrambler, ARunOfManyPacketsPerKeyComesOutInOrderAndClear)
{
    const int second = WbxDescrambler_allocate(0);
    ASSERT_GT(second, 0);
    ASSERT_EQ(WbxDescrambler_setPid(second, 0x101), 0);
    for (int c : {channel, second}) {
        ASSERT_EQ(WbxDescrambler_setKey0(c, kOdd, 8), 0);
        ASSERT_EQ(WbxDescrambler_setKey1(c, kEven, 8), 0);
    }
    std::vector<Bytes> clear, scrambled;
    // The parity changes every five packets and a third of the packets belong to the second
    // channel, so packets of one key lie scattered in the stream and must still come out in stream
    // order.
    for (int i = 0; i < 700; ++i) {
        const uint16_t pid = i % 3 == 0 ? 0x101 : 0x100;
        // At i = 200 the adaptation is 17 bytes, so 166 payload bytes start at 22. At i = 0 it is
        // zero, which means a packet without an adaptation field.
        const size_t adaptation = static_cast<size_t>(i % 40 == 0 ? i % 183 : 0);
        const Bytes packet = adaptation ? tsw::packet(pid, false, static_cast<uint8_t>(i & 15),
                                                      payload(static_cast<uint8_t>(i), 183 - adaptation), adaptation)
                                        : tsw::packet(pid, false, static_cast<uint8_t>(i & 15), payload(static_cast<uint8_t>(i)));
        clear.push_back(packet);
        scrambled.push_back(scramble(packet, (i / 5) % 2 ? 3 : 2, adaptation ? 5 + adaptation : 4));
    }
    Bytes ts;
    for (const Bytes& packet : scrambled)
        ts.insert(ts.end(), packet.begin(), packet.end());
    ASSERT_EQ(h.parse(ts), 1);
    ASSERT_EQ(g_video.size(), clear.size());
    for (size_t i = 0; i < clear.size(); ++i)
        ASSERT_EQ(g_video[i], clear[i]) << i;
}

// Follows one packet through the states of the even slot: loaded, then holding another word.
TEST_F(Descrambler, KeysOfEachParityLoadSwapAndUnload)
{
    const Bytes clear = tsw::packet(0x100, true, 0, payload(9));
    ASSERT_EQ(WbxDescrambler_setKey1(channel, kEven, 8), 0);
    ASSERT_EQ(h.parse(cat({scramble(clear, 3), scramble(clear, 2)})), 1);
    ASSERT_EQ(g_video.size(), 1u) << "the odd word is not loaded: dropped";
    EXPECT_EQ(g_video[0], clear);

    // The word of the other parity swapped in under the even slot no longer opens the packet.
    ASSERT_EQ(WbxDescrambler_setKey1(channel, kOdd, 8), 0);
    // A wrong word cannot be told from the right one, so the packet is still delivered, only with
    // useless content.
    ASSERT_EQ(h.parse(scramble(clear, 2)), 1);
    ASSERT_EQ(g_video.size(), 2u);
    EXPECT_NE(g_video[1], clear);

    static const uint8_t kZero[8] = {};
    ASSERT_EQ(WbxDescrambler_setKey1(channel, kZero, 8), 0);
    ASSERT_EQ(h.parse(scramble(clear, 2)), 1);
    EXPECT_EQ(g_video.size(), 2u) << "eight zero bytes unload the word";

    // Refused in turn are a key of seven bytes, a handle that was not given out, and a second free
    // and a PID on a handle already freed.
    EXPECT_EQ(WbxDescrambler_setKey0(channel, kOdd, 7), -1);
    EXPECT_EQ(WbxDescrambler_setKey0(99, kOdd, 8), -1);
    EXPECT_EQ(WbxDescrambler_free(channel), 0);
    EXPECT_EQ(WbxDescrambler_free(channel), -1);
    EXPECT_EQ(WbxDescrambler_setPid(channel, 0x100), -1);
}

// The pointer field and the section are both scrambled here, so section assembly must see the
// payload only after descrambling; otherwise it would start at a random offset.
TEST_F(Descrambler, SectionsOfAScrambledPidAreAssembledFromTheClearPayload)
{
    ASSERT_EQ(WbxDescrambler_setKey1(channel, kEven, 8), 0);
    ASSERT_GE(h.sectionFilter(0, 0x100), 0);
    const Bytes section = tsw::pat(0x0001, 1, {{1, 0x1000}});
    Bytes body = {0x00};
    body.insert(body.end(), section.begin(), section.end());
    ASSERT_EQ(h.parse(scramble(tsw::packet(0x100, true, 0, body), 2)), 1);
    const auto got = h.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, section);
}

// Does not use the fixture, whose SetUp already takes one channel and would leave one too few.
TEST(DescramblerChannels, SixteenChannelsAtMost)
{
    std::vector<int> handles;
    for (int i = 0; i < WBX_DESCRAMBLER_CHANNELS; ++i)
        handles.push_back(WbxDescrambler_allocate(0));
    EXPECT_EQ(std::count(handles.begin(), handles.end(), -1), 0);
    EXPECT_EQ(WbxDescrambler_allocate(0), -1);
    // Frees all channels at once, and allocation works again without another init.
    WbxDescrambler_exit();
    EXPECT_GT(WbxDescrambler_allocate(0), 0);
    WbxDescrambler_exit();
}

} // namespace
