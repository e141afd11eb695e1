// The transport-stream player's connections and controls: open by mode over the real socket
// manager, the decoders opened at once when the request names every PID, the controls' AV
// manager commands, and close while "RTPC" delivers.
#include <atomic>
#include <cstring>
#include <thread>

#include "avmgr_dvb.h"
#include "ts_player_fixture.h"

namespace {

using namespace tsplayertest;
using libmisctest::TcpPeer;
using libmisctest::UdpPeer;

int countLines(const std::string &needle) { return libmisctest::countLines(needle); }

// Sends datagrams to `port` until the player holds a queued block.
bool deliverTo(TsPlayerTest &t, int port, const std::function<TsPlayerStatus()> &status) {
  // The caller passes the status getter in, because `status()` belongs to the fixture and the test
  // bodies reach it through a lambda that captures `this`.
  UdpPeer sender;
  // 1316 bytes are seven packets of 188. With 0x47 in every byte a sync byte stands at each packet
  // start, but the block holds no PAT or PMT.
  const std::string block(1316, '\x47');
  // The minute is a ceiling for a loaded machine, not a delay: the loop ends as soon as one block
  // is queued.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (status().queued == 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    // The datagram is sent again in each round, since UDP may drop one and the first may arrive
    // before the receiving side is ready.
    sender.sendTo(port, block);
    t.pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST_F(TsPlayerTest, UdpAndRtpOpenABoundSocketOfTheirOwn) {
  start();
  // There is no close between the two modes, so the second open also has to replace the connection
  // that the first one left.
  for (int mode : {TS_CONNECT_UDP, TS_CONNECT_RTP_UDP}) {
    SCOPED_TRACE(mode);
    clearRecords();
    EXPECT_EQ(open(request(mode)), 1);
    // The result of an open arrives as a message and not as its return value, so the test waits
    // before it looks at the list.
    ASSERT_TRUE(waitFor([&] { return !messages().empty(); }));
    EXPECT_EQ(messageTypes(), std::vector<int>{TS_MSG_OPEN_OK});
    const Message m = messages()[0];
    EXPECT_EQ(m.src, TS_PLAYER_MODULE);
    EXPECT_EQ(m.owner, reinterpret_cast<void *>(uintptr_t{0x5151}));
    // Without STUN the body starts with the owner value 0x5151, the same number that the message
    // carries as its owner pointer. It is copied out with memcpy because a byte buffer promises no
    // alignment for a 32-bit read.
    uint32_t owner = 0;
    std::memcpy(&owner, m.body.data(), sizeof owner);
    EXPECT_EQ(owner, 0x5151u);
    const TsPlayerStatus s = status();
    EXPECT_GE(s.socketId, RTSOCK_FIRST_ID);
    EXPECT_EQ(s.ownsSocket, 1);
    EXPECT_TRUE(s.playFlags & TS_PLAY_OPENED);
    EXPECT_EQ(s.speed, 1);
    // -1 stands for no sequence set yet; TS_PRIM_ACTIVE puts a number here later.
    EXPECT_EQ(s.tsSeq, -1);
    // A port above 0 shows that the item is really bound, and the datagrams below are sent to that
    // port.
    const int port = rtsock_get_port(s.socketId);
    ASSERT_GT(port, 0);
    EXPECT_TRUE(deliverTo(*this, port, [this] { return status(); }));
  }
}

TEST_F(TsPlayerTest, StunMakesNoBindAndTheOpenMessageCarriesTheSocket) {
  // The configuration line has to be there when the player starts, so it goes to start() and not
  // to the open request.
  start("vod-use-ut-stun = YES\n");
  for (int mode : {TS_CONNECT_UDP, TS_CONNECT_RTP_UDP}) {
    SCOPED_TRACE(mode);
    clearRecords();
    TsPlayerOpenParam r = request(mode);
    // Each mode asks for a port of its own, so that the comparison at the end can tell whether the
    // player bound to the requested one.
    r.local_port = 40000 + mode;
    open(r);
    ASSERT_TRUE(waitFor([&] { return !messages().empty(); }));
    const Message m = messages()[0];
    EXPECT_EQ(m.type, TS_MSG_OPEN_OK);
    // With STUN on, the first four bytes of the body are the socket id, where the plain open puts
    // the owner value. A reader of this message has to know which setting is in force.
    int32_t id = 0;
    std::memcpy(&id, m.body.data(), sizeof id);
    EXPECT_EQ(id, status().socketId);
    EXPECT_NE(rtsock_get_port(id), r.local_port);  // never bound to it
  }
}

TEST_F(TsPlayerTest, TcpModeConnectsToTheServer) {
  start();
  TcpPeer server;
  TsPlayerOpenParam r = request(TS_CONNECT_TCP_INTERLEAVED);
  // The listener picks its port at run time, so the request has to be filled in after the peer
  // exists.
  r.server_port = server.port;
  open(r);
  // The accept comes before the wait for the message: it proves that a connection reached the
  // listener, which TS_MSG_OPEN_OK alone would not show.
  EXPECT_TRUE(server.accept());
  ASSERT_TRUE(waitFor([&] { return !messages().empty(); }));
  EXPECT_EQ(messageTypes(), std::vector<int>{TS_MSG_OPEN_OK});
  EXPECT_EQ(status().ownsSocket, 1);
}

TEST_F(TsPlayerTest, SessionSocketModesTakeTheSessionsItem) {
  start();
  for (int mode : {TS_CONNECT_SESSION_SOCKET, TS_CONNECT_SESSION_SOCKET_B}) {
    SCOPED_TRACE(mode);
    clearRecords();
    // The test plays the session here: it opens and binds the item itself and hands it to the
    // player ready for use.
    const int item = rtsock_open(1, 4);
    ASSERT_GE(item, RTSOCK_FIRST_ID);
    SdkSocketAddress any;
    SdkSocketAddress_setIPv4(&any, 0x7F000001);
    ASSERT_EQ(rtsock_bind(item, &any, 0), 0);
    TsPlayerOpenParam r = request(mode);
    // In these two modes the group's address field carries the number of a socket item, not an
    // IPv4 address.
    r.group.address.v4 = static_cast<uint32_t>(item);
    open(r);
    ASSERT_TRUE(waitFor([&] { return !messages().empty(); }));
    EXPECT_EQ(messageTypes(), std::vector<int>{TS_MSG_OPEN_OK});
    EXPECT_EQ(status().socketId, item);
    // Ownership is what decides the fate of the item at close: with 0 the player lets go of it and
    // leaves it open.
    EXPECT_EQ(status().ownsSocket, 0);
    EXPECT_TRUE(deliverTo(*this, rtsock_get_port(item), [this] { return status(); }));
    // Close gives the item back to the session: still open, no longer the player's.
    prim(TS_PRIM_CLOSE, 1);
    EXPECT_GT(rtsock_get_port(item), 0);
    EXPECT_EQ(status().socketId, -1);
    // The player did not close the item, so the test has to, before the next mode opens another.
    rtsock_close(item);
  }
}

TEST_F(TsPlayerTest, UnknownModeSetsUpNothingAndFails) {
  start();
  // 999 matches no connection mode. The failure is still reported by a message, unlike an open
  // that finds no packet queue.
  open(request(999));
  ASSERT_TRUE(waitFor([&] { return !messages().empty(); }));
  EXPECT_EQ(messageTypes(), std::vector<int>{TS_MSG_OPEN_FAILED});
  EXPECT_EQ(status().socketId, -1);
}

TEST_F(TsPlayerTest, OpenWithoutAPacketQueueFailsBeforeAnySocket) {
  start();
  // The registry lends its one queue area elsewhere.
  DataBuffer *pool = protocol_mgr_get_data_buffer(hooks_.instance);
  ASSERT_NE(pool, nullptr);
  // Taking the single queue area first makes the player's own request for a queue fail, without
  // any change to the player.
  DataBufferQueue *other = data_buffer_queue_new(nullptr, pool, 16);
  ASSERT_NE(other, nullptr);
  open(request(TS_CONNECT_UDP));
  EXPECT_EQ(countLines("ts_player_open failed!"), 1);
  EXPECT_EQ(status().socketId, -1);
  EXPECT_EQ(status().hasQueue, 0);
  // The pump gives a posted message the chance to arrive; without it the empty list would prove
  // nothing. This failure is only logged.
  pump();
  EXPECT_TRUE(messages().empty());
  // The area has to be given back before the next open, which would otherwise fail in the same
  // way.
  data_buffer_queue_delete(other);
  // With the area back the next open works.
  open(request(TS_CONNECT_UDP));
  EXPECT_EQ(status().hasQueue, 1);
}

TEST_F(TsPlayerTest, ASecondOpenClosesTheFirst) {
  start();
  open(request(TS_CONNECT_UDP));
  // The id is read straight after open, before any pump: the socket is set up inside the call and
  // just the message comes later.
  const int first = status().socketId;
  ASSERT_GE(first, RTSOCK_FIRST_ID);
  open(request(TS_CONNECT_UDP));
  const int second = status().socketId;
  ASSERT_GE(second, RTSOCK_FIRST_ID);
  // rtsock_get_port serves as a probe, as it gives -1 for a freed item. Together with the next
  // check it also proves that the two ids differ, since one id could not give both answers.
  EXPECT_EQ(rtsock_get_port(first), -1);  // the first item is freed
  EXPECT_GT(rtsock_get_port(second), 0);
  // Two messages are expected, because closing the first connection does not withdraw the result
  // it had already posted.
  ASSERT_TRUE(waitFor([&] { return messages().size() == 2; }));
  EXPECT_EQ(messageTypes(), (std::vector<int>{TS_MSG_OPEN_OK, TS_MSG_OPEN_OK}));
}

TEST_F(TsPlayerTest, MulticastGroupThatCannotBeJoined) {
  start();
  TsPlayerOpenParam r = request(TS_CONNECT_MULTICAST);
  r.group = ipv4(0x7F000001);  // not a group address: the join fails, the bind does not
  open(r);
  ASSERT_TRUE(waitFor([&] { return !messages().empty(); }));
  EXPECT_EQ(messageTypes(), std::vector<int>{TS_MSG_OPEN_FAILED});
  EXPECT_EQ(countLines("RTSOCK_JoinMultiCast error"), 1);
  // The zero count matters as much as the one above it: it shows that the failure came from the
  // join and that the bind went through.
  EXPECT_EQ(countLines("RTSOCK_BIND error"), 0);
  EXPECT_EQ(pageEvents(), (std::vector<std::pair<uint32_t, uint32_t>>{{5252, 1}}));
  // The flag is set although the join failed, and the close below still goes through the leave and
  // its pause.
  EXPECT_TRUE(status().streamFlags & TS_STREAM_MULTICAST);
  // Close leaves the group and pauses 50 ms before the socket goes.
  const auto before = std::chrono::steady_clock::now();
  prim(TS_PRIM_CLOSE, 1);
  // The pause falls inside the prim call, so a caller of close is blocked for at least those 50
  // ms.
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(50));
  EXPECT_EQ(countLines("ts_player_close Leave MultiCast!"), 1);
  EXPECT_EQ(status().socketId, -1);
}

TEST_F(TsPlayerTest, AllFivePidsOpenTheDecodersAtOnce) {
  start();
  TsPlayerOpenParam r = request(TS_CONNECT_UDP);
  r.audio_pid = 257;
  r.video_pid = 256;
  r.pcr_pid = 256;
  r.audio_type = 1;
  r.video_type = 3;
  open(r);
  // No datagram has been sent yet, so these calls come from the request alone and not from a
  // parsed PAT or PMT.
  const auto calls = avCalls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].name, "open");
  EXPECT_EQ(calls[0].sample, 1);
  EXPECT_EQ(calls[0].code, AVM_SERVICEPLAY_IP);
  const AvmIpServiceRecord &s = calls[0].record;
  EXPECT_EQ(s.videoPid, 256);
  EXPECT_EQ(s.audioPid, 257);
  EXPECT_EQ(s.pcrPid, 256);
  EXPECT_EQ(s.audioStreamType, 1);
  EXPECT_EQ(s.videoStreamType, 3);
  EXPECT_EQ(s.streamType, 3);
  EXPECT_EQ(s.fetchMode, 2);
  EXPECT_EQ(calls[0].video.valid, 1);
  EXPECT_EQ(calls[0].video.video_pid, 256);
  // Two numberings meet here. The record keeps the stream's coding (video 3, audio 1), while the
  // parameter blocks carry the decoder's own code (video 2, audio 3).
  EXPECT_EQ(calls[0].video.codec_id, 2) << "the video decoder's H.264";
  EXPECT_EQ(calls[0].video.stream_type, 3);
  EXPECT_EQ(calls[0].audio.audio_pid, 257);
  EXPECT_EQ(calls[0].audio.codec_id, 3) << "the audio decoder's MPEG audio";
  // After the open the video decoder is cleared, its rate set to 1 and the audio decoder cleared,
  // in this order. Tests that count later commands drop these three first.
  EXPECT_EQ(calls[1].code, AVM_IOCTL_VIDEO_DEC_CLEAR);
  EXPECT_EQ(calls[2].code, AVM_IOCTL_VIDEO_SET_RATE);
  EXPECT_EQ(calls[2].argument, 1u);
  EXPECT_EQ(calls[3].code, AVM_IOCTL_AUDIO_DEC_CLEAR);
  const TsPlayerStatus st = status();
  EXPECT_TRUE(st.playFlags & TS_PLAY_DECODER_OPEN);
  EXPECT_TRUE(st.playFlags & TS_PLAY_PSI_KNOWN);
  EXPECT_TRUE(st.streamFlags & TS_STREAM_CHECK_PIDS);
  ASSERT_TRUE(waitFor([&] { return !messages().empty(); }));
  EXPECT_EQ(messageTypes(), std::vector<int>{TS_MSG_OPEN_OK});

  // Close with the last-frame flag, then the service closed whole.
  clearRecords();
  prim(TS_PRIM_CLOSE, 1);
  const auto closing = avCalls();
  ASSERT_EQ(closing.size(), 2u);
  // The last-frame command must come before the close, while there is still an open service to
  // take it.
  EXPECT_EQ(closing[0].code, AVM_IOCTL_VIDEO_SET_LAST_FRAME);
  EXPECT_EQ(closing[0].argument, 1u);
  EXPECT_EQ(closing[1].name, "close");
  EXPECT_EQ(closing[1].closeFlags[0] + closing[1].closeFlags[1] + closing[1].closeFlags[2], 3);
  EXPECT_EQ(status().playFlags, 0u);
}

TEST_F(TsPlayerTest, AFailedDecoderOpenLeavesThemClosed) {
  start();
  // The recorder answers the next decoder open with -1. It has to be set before open(), which
  // starts the decoders within the call.
  rec_.openResult = -1;
  TsPlayerOpenParam r = request(TS_CONNECT_UDP);
  r.audio_pid = 257, r.video_pid = 256, r.pcr_pid = 256, r.audio_type = 1, r.video_type = 3;
  open(r);
  // One call means that the failed open is not followed by the clears and the rate command that
  // come after a good one.
  EXPECT_EQ(avCalls().size(), 1u);
  EXPECT_FALSE(status().playFlags & TS_PLAY_DECODER_OPEN);
  // The two flags are independent: the PIDs are known from the request, whether or not the
  // decoders could be opened with them.
  EXPECT_TRUE(status().playFlags & TS_PLAY_PSI_KNOWN);
}

// The decoder parameter blocks carry the decoders' own codec codes, as the AV manager maps the
// stream codings it starts the decoders with: every coding the PSI parser gives, video and
// audio, opened with all five values at once.
struct CodecCase {
  // GoogleTest takes the name as the suffix of the test's name, so it must be unique in the table
  // and made of letters and digits.
  const char *name;
  int videoType, audioType;
};

// Six video codings meet seven audio codings, so H.264 (3) stands in two rows, to give TrueHD (24)
// a partner.
const CodecCase kCodecCases[] = {
    {"Mpeg1VideoAndMpeg1Audio", 1, 1}, {"Mpeg2VideoAndMpeg2Audio", 2, 2}, {"H264AndAac", 3, 4},
    {"AvsAndAc3", 4, 6},               {"Mpeg4VideoAndEac3", 6, 7},       {"Vc1AndDts", 8, 8},
    {"H264AndTrueHd", 3, 24},
};

class TsPlayerCodecs : public TsPlayerTest, public ::testing::WithParamInterface<CodecCase> {};

TEST_P(TsPlayerCodecs, ParameterBlocksCarryTheDecodersCodes) {
  start();
  TsPlayerOpenParam r = request(TS_CONNECT_UDP);
  r.audio_pid = 257, r.video_pid = 256, r.pcr_pid = 256;
  r.video_type = GetParam().videoType;
  r.audio_type = GetParam().audioType;
  open(r);
  const auto calls = avCalls();
  ASSERT_FALSE(calls.empty());
  ASSERT_EQ(calls[0].name, "open");
  EXPECT_EQ(calls[0].record.videoStreamType, GetParam().videoType);
  EXPECT_EQ(calls[0].record.audioStreamType, GetParam().audioType);
  // The expected code comes from the AV manager's own mapping, so this proves agreement with it
  // and not a particular number. Fixed numbers are checked where all five PIDs open the decoders:
  // 3 becomes 2 and audio 1 becomes 3.
  EXPECT_EQ(calls[0].video.codec_id, AVMDVB_portingVideoType(static_cast<uint32_t>(GetParam().videoType)));
  EXPECT_EQ(calls[0].audio.codec_id, AVMDVB_portingAudioType(static_cast<uint32_t>(GetParam().audioType)));
  EXPECT_EQ(calls[0].video.valid, 1);
  EXPECT_EQ(calls[0].audio.valid, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, TsPlayerCodecs, ::testing::ValuesIn(kCodecCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The rate commands the controls give, as a table: each row starts from an open with the
// decoders open.
struct RateCase {
  const char *name;
  // The primitives run in this order after one open, so a row can show how the effect of one
  // depends on those before it.
  std::vector<std::pair<int, int>> prims;  // (primitive, argument)
  std::vector<uintptr_t> rates;            // AVM_IOCTL_VIDEO_SET_RATE arguments after the open
  int speed;
  // Whether TS_PLAY_PLAYING is still set at the end. A pause leaves it set, while a notify-play
  // with 257 takes it away.
  bool playing;
  // The decoders emptied (video and audio clears): only a play after a seek, whose decoders
  // still hold the old position.
  int clears = 0;
};

// The open leaves the speed at 1, and a first play at 1 has nothing to change. So speed 1 twice
// gives one rate command, from the second play, while speed 2 and then a play after a seek give 2
// and 1.
const RateCase kRateCases[] = {
    {"FirstPlayAtTheSameSpeedSetsNoRate", {{TS_PRIM_SPEED, 1}}, {}, 1, true},
    {"FirstPlayAtAnotherSpeed", {{TS_PRIM_SPEED, 2}}, {2}, 2, true},
    {"PlayAfterSeekReturnsToSpeedOneWithTheDecodersEmptied", {{TS_PRIM_SPEED, 2}, {TS_PRIM_PLAY_AFTER_SEEK, 0}}, {2, 1}, 1, true, 2},
    {"LaterPlaysAlwaysSetTheRate", {{TS_PRIM_SPEED, 1}, {TS_PRIM_SPEED, 1}}, {1}, 1, true},
    {"PauseKeepsPlaying", {{TS_PRIM_SPEED, 1}, {TS_PRIM_PAUSE, 0}}, {}, 1, true},
    {"ResumeSetsSpeedOne", {{TS_PRIM_SPEED, 4}, {TS_PRIM_RESUME, 0}}, {4, 1}, 1, true},
    {"NotifyPlayStopsPushing", {{TS_PRIM_SPEED, 1}, {TS_PRIM_NOTIFY_PLAY, 257}}, {}, 1, false},
    {"NotifyPlayOfAnotherOperation", {{TS_PRIM_SPEED, 1}, {TS_PRIM_NOTIFY_PLAY, 100}}, {}, 1, true},
};

class TsPlayerRates : public TsPlayerTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(TsPlayerRates, Controls) {
  start();
  TsPlayerOpenParam r = request(TS_CONNECT_UDP);
  r.audio_pid = 257, r.video_pid = 256, r.pcr_pid = 256, r.audio_type = 1, r.video_type = 3;
  open(r);
  // The open itself clears both decoders and sets rate 1. Left in the records, these would add a
  // leading 1 to the rates and 2 to the clears of each row.
  clearRecords();
  for (auto [primitive, argument] : GetParam().prims) EXPECT_EQ(prim(primitive, static_cast<uintptr_t>(argument)), 1);
  std::vector<uintptr_t> rates;
  int clears = 0;
  for (const auto &c : avCalls()) {
    if (c.name == "ioctl" && c.code == AVM_IOCTL_VIDEO_SET_RATE) rates.push_back(c.argument);
    if (c.name == "ioctl" && (c.code == AVM_IOCTL_VIDEO_DEC_CLEAR || c.code == AVM_IOCTL_AUDIO_DEC_CLEAR)) ++clears;
  }
  EXPECT_EQ(rates, GetParam().rates);
  EXPECT_EQ(clears, GetParam().clears);
  EXPECT_EQ(status().speed, GetParam().speed);
  // The mask leaves the flag's bit value, so it is compared with 0 before it meets a bool.
  EXPECT_EQ((status().playFlags & TS_PLAY_PLAYING) != 0, GetParam().playing);
}

INSTANTIATE_TEST_SUITE_P(Table, TsPlayerRates, ::testing::ValuesIn(kRateCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The pause holds the open decoders at once (their queues neither shown nor heard until the
// resume), once however often it comes; resume, a play after a seek and a new speed release
// them, the play after a seek only after the decoders were emptied.
struct HoldCase {
  const char *name;
  // False leaves the PIDs out of the request, so the decoders stay closed and a pause has nothing
  // to hold.
  bool decodersOpen;
  std::vector<std::pair<int, int>> prims;  // (primitive, argument) after a first play
  // The order is part of the rule: video is held before audio, but audio is released before video,
  // and a clear comes between the hold and the release.
  std::vector<int> codes;                  // hold, release and clear codes, in order
  bool paused;
};

const HoldCase kHoldCases[] = {
    {"PauseHoldsBothDecoders", true, {{TS_PRIM_PAUSE, 0}}, {AVM_IOCTL_VIDEO_DEC_PAUSE, AVM_IOCTL_AUDIO_DEC_PAUSE}, true},
    {"ASecondPauseHoldsNothingMore", true, {{TS_PRIM_PAUSE, 0}, {TS_PRIM_PAUSE, 0}},
     {AVM_IOCTL_VIDEO_DEC_PAUSE, AVM_IOCTL_AUDIO_DEC_PAUSE}, true},
    {"ResumeReleasesThem", true, {{TS_PRIM_PAUSE, 0}, {TS_PRIM_RESUME, 0}},
     {AVM_IOCTL_VIDEO_DEC_PAUSE, AVM_IOCTL_AUDIO_DEC_PAUSE, AVM_IOCTL_AUDIO_DEC_RESUME, AVM_IOCTL_VIDEO_DEC_RESUME},
     false},
    {"ResumeWithoutPauseReleasesNothing", true, {{TS_PRIM_RESUME, 0}}, {}, false},
    {"PlayAfterSeekEmptiesThenReleases", true, {{TS_PRIM_PAUSE, 0}, {TS_PRIM_PLAY_AFTER_SEEK, 0}},
     {AVM_IOCTL_VIDEO_DEC_PAUSE, AVM_IOCTL_AUDIO_DEC_PAUSE, AVM_IOCTL_VIDEO_DEC_CLEAR, AVM_IOCTL_AUDIO_DEC_CLEAR,
      AVM_IOCTL_AUDIO_DEC_RESUME, AVM_IOCTL_VIDEO_DEC_RESUME},
     false},
    {"ANewSpeedReleasesThem", true, {{TS_PRIM_PAUSE, 0}, {TS_PRIM_SPEED, 2}},
     {AVM_IOCTL_VIDEO_DEC_PAUSE, AVM_IOCTL_AUDIO_DEC_PAUSE, AVM_IOCTL_AUDIO_DEC_RESUME, AVM_IOCTL_VIDEO_DEC_RESUME},
     false},
    {"PauseBeforeTheDecodersOpenHoldsNothing", false, {{TS_PRIM_PAUSE, 0}, {TS_PRIM_RESUME, 0}}, {}, false},
};

class TsPlayerHolds : public TsPlayerTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(TsPlayerHolds, Controls) {
  start();
  TsPlayerOpenParam r = request(TS_CONNECT_UDP);
  if (GetParam().decodersOpen)
    r.audio_pid = 257, r.video_pid = 256, r.pcr_pid = 256, r.audio_type = 1, r.video_type = 3;
  open(r);
  // The first play comes before the records are cleared, so its commands stay out of the row's
  // list and a later speed of 2 is a real change from 1.
  EXPECT_EQ(prim(TS_PRIM_SPEED, 1), 1);
  clearRecords();
  for (auto [primitive, argument] : GetParam().prims) EXPECT_EQ(prim(primitive, static_cast<uintptr_t>(argument)), 1);
  std::vector<int> codes;
  // Calls that are not ioctls are mapped to -1, because an open uses the same field for its
  // service type, which must not be taken for a command. Rate commands fall to the default and are
  // left out too.
  for (const auto &c : avCalls())
    switch (c.name == "ioctl" ? c.code : -1) {
      case AVM_IOCTL_VIDEO_DEC_PAUSE: case AVM_IOCTL_AUDIO_DEC_PAUSE: case AVM_IOCTL_VIDEO_DEC_RESUME:
      case AVM_IOCTL_AUDIO_DEC_RESUME: case AVM_IOCTL_VIDEO_DEC_CLEAR: case AVM_IOCTL_AUDIO_DEC_CLEAR:
        codes.push_back(c.code);
        break;
      default: break;
    }
  EXPECT_EQ(codes, GetParam().codes);
  EXPECT_EQ((status().playFlags & TS_PLAY_PAUSED) != 0, GetParam().paused);
  EXPECT_TRUE(status().playFlags & TS_PLAY_PLAYING) << "blocks that still arrive are pushed";
}

INSTANTIATE_TEST_SUITE_P(Table, TsPlayerHolds, ::testing::ValuesIn(kHoldCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TsPlayerTest, NotifyPlayEmptiesTheQueue) {
  start();
  open(request(TS_CONNECT_UDP));
  prim(TS_PRIM_SPEED, 1);
  // A block has to be in the queue first, or the count of 0 below would hold without anything
  // having been emptied.
  ASSERT_TRUE(deliverTo(*this, rtsock_get_port(status().socketId), [this] { return status(); }));
  prim(TS_PRIM_NOTIFY_PLAY, 258);
  EXPECT_EQ(status().queued, 0u);
  EXPECT_FALSE(status().playFlags & TS_PLAY_PLAYING);
}

TEST_F(TsPlayerTest, SeekFilterAndOtherPrimitives) {
  start();
  open(request(TS_CONNECT_UDP));
  EXPECT_EQ(prim(TS_PRIM_ACTIVE, 1000), 1);
  EXPECT_EQ(status().tsSeq, 1000);
  EXPECT_EQ(countLines("ts_player_active seq = 1000"), 1);
  // The captured log is emptied so that the single "assert failed" below can come from the
  // unhandled primitive and from nothing earlier.
  sdktest::Capture::clear();
  // The flags are compared with this copy after both primitives, so neither may start, stop or
  // pause the play.
  const auto flags = status().playFlags;
  EXPECT_EQ(prim(TS_PRIM_UNHANDLED, 5), 1);
  EXPECT_EQ(countLines("assert failed"), 1);
  EXPECT_EQ(prim(TS_PRIM_NOP, 5), 1);
  EXPECT_EQ(status().playFlags, flags);
  EXPECT_TRUE(avCalls().empty());
}

TEST_F(TsPlayerTest, TrackIndexesOutsideTheListsChangeNothing) {
  start();
  TsPlayerOpenParam r = request(TS_CONNECT_UDP);
  r.audio_pid = 257, r.video_pid = 256, r.pcr_pid = 256, r.audio_type = 1, r.video_type = 3;
  open(r);
  prim(TS_PRIM_SPEED, 1);
  clearRecords();
  // The cast turns -1 into the largest uintptr_t, so the argument travels as a huge unsigned
  // value. The two primitives answer a bad index differently: the audio track gives -1, the
  // subtitle gives 1 and changes nothing.
  for (int n : {-1, 0, 2, 8, 1000}) {
    EXPECT_EQ(prim(TS_PRIM_AUDIO_TRACK, static_cast<uintptr_t>(n)), -1) << n;
    EXPECT_EQ(prim(TS_PRIM_SUBTITLE, static_cast<uintptr_t>(n)), 1) << n;
  }
  EXPECT_TRUE(avCalls().empty());
  EXPECT_TRUE(status().playFlags & TS_PLAY_PLAYING);
  EXPECT_EQ(status().subtitlePid, 0);
  EXPECT_EQ(status().currentSubtitle, -1);
}

// The registry deletes the socket manager before the player: the player's socket still goes,
// so that its port is free again (a plain socket can bind it).
TEST_F(TsPlayerTest, ThePlayersSocketGoesWithTheRegistry) {
  start();
  open(request(TS_CONNECT_UDP));
  // The port has to be read now, because the socket manager that knows it is gone after the
  // delete.
  const int port = rtsock_get_port(status().socketId);
  ASSERT_GT(port, 0);
  ModuleProtocols_delete(&hooks_);
  hooks_ = {};
  // A socket straight from the system is used, as it does not depend on the deleted socket
  // manager.
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  // The zeroed address means every local interface, and no address reuse is set, so the bind fails
  // as long as the port is still held.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  close(fd);
}

// Close and open again while a sender floods the socket: "RTPC" hands blocks over the whole
// time, and none may land in a queue that close freed.
TEST_F(TsPlayerTest, CloseWhileRtpcDelivers) {
  start();
  TsPlayerOpenParam r = request(TS_CONNECT_UDP);
  open(r);
  const int port = rtsock_get_port(status().socketId);
  ASSERT_GT(port, 0);
  // The first open finds a free port and the later ones ask for that same port, so the sender can
  // go on without learning a new one.
  r.local_port = port;
  std::atomic<bool> run{true};
  std::thread sender([&] {
    UdpPeer peer;
    const std::string block(1316, '\x47');
    // About 20 Mbit/s: 1,900 blocks a second, sent in bursts of 19 every 10 ms.
    while (run.load()) {
      for (int i = 0; i < 19; ++i) peer.sendTo(port, block);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  // A round is short against the sender's 10 ms, so over 200 rounds the bursts fall at different
  // points of open, play and close.
  for (int i = 0; i < 200; ++i) {
    open(r);
    ASSERT_EQ(status().socketId > 0, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    prim(TS_PRIM_CLOSE, 0);
    // The queue is gone when the close returns, so a block delivered after that has no queue to
    // land in.
    ASSERT_EQ(status().hasQueue, 0);
  }
  run = false;
  // The sender has to stop before the pool is checked, or new blocks could keep the use above 0.
  sender.join();
  // Every block went back to the pool.
  DataBuffer *pool = protocol_mgr_get_data_buffer(hooks_.instance);
  // This waits and does not check once, since a block on its way through "RTPC" may come back a
  // little after the last close.
  EXPECT_TRUE(waitFor([&] { return data_buffer_used_percent(pool) == 0; }));
  // Gives back the reference that protocol_mgr_get_data_buffer took for this check.
  protocol_mgr_release_data_buffer(hooks_.instance);
}

}  // namespace
