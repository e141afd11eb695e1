// The transport-stream player end to end, in one process under Xvfb: the protocol registry with
// the real socket manager and the player ("RTTD" and "RTPC" running, a loop thread of the test
// delivering the messages), the real AV manager on the window system's stage with the
// simulator's A/V stack (the real A/V player library, SDL's disk sound driver). An ffmpeg-made
// stream of 1280x720 bars and a 1 kHz tone, sent in real time by ffmpeg, comes over bare UDP,
// RTP, a TCP connection of the player's own, interleaved frames on a connection the test set
// up, and a multicast group in a private network namespace: the TV window shows the bars, the
// sound file holds the tone, and the owner gets the open, the PIDs and the two lists in that
// order. Primitive 24 switches between two MPEG audio tracks while the picture stays.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/private_net.h"
#include "ts_play_checks.h"
#include "av_stack.h"
#include "avmgr.h"
#include "avplayer_api.h"
#include "netdev_settings.h"
#include "osi_ipc.h"
#include "protocol_mgr.h"
#include "rtsock.h"
#include "sdk_module.h"
#include "ts_player.h"
#include "ts_player_capture.h"
#include "video_screen.h"
#include "vod_porting.h"
#include "wbx_avplayer.h"
#include "wbx_graphics.h"
#include "window_demo/window_stage.h"

// SDL's audio start-up, the D-Bus library it loads and the X connection library keep blocks of
// their own that they never free.
extern "C" __attribute__((weak)) const char *__lsan_default_suppressions() {
  return "leak:libxcb.so\nleak:libSDL2\nleak:libdbus-1\n";
}

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tsplaytest::barsShown;
using tsplaytest::Child;
using tsplaytest::freeUdpPort;
using tsplaytest::kScreen;

constexpr uint32_t kGroup = 0xEF0A0A0A;  // 239.10.10.10

// Half-second windows of a report at `frequency` (±15 Hz): more than half of them must be, so
// that one window of a gap on a loaded machine does not decide the check.
::testing::AssertionResult toneIn(const nlohmann::json &report, double frequency) {
  if (!report.is_object() || !report.contains("windows") || report["windows"].empty())
    return ::testing::AssertionFailure() << "no windows: " << report.dump();
  size_t at = 0, all = report["windows"].size();
  for (const auto &w : report["windows"])
    if (std::abs(w["freq"].get<double>() - frequency) <= 15.0) ++at;
  if (report["rms_db"].get<double>() < -35.0 || 2 * at <= all)
    return ::testing::AssertionFailure() << at << " of " << all << " windows at " << frequency << ": " << report.dump();
  return ::testing::AssertionSuccess();
}

struct Recorded {
  std::mutex m;
  std::vector<int> types;
};
Recorded *g_recorded = nullptr;

int recordMessage(OsiMsg *msg) {
  if (g_recorded) {
    std::lock_guard<std::mutex> hold(g_recorded->m);
    g_recorded->types.push_back(msg->msgtype);
  }
  if (msg->release) msg->release(msg);
  return 0;
}

class TsPlay : public tsplaytest::PlayFixture {
 protected:
  // Brings up the stage, the A/V stack, the AV manager and the registry with the player, whose
  // messages to its owner are recorded.
  void bringUp() {
    bringUpStage();
    ASSERT_FALSE(HasFatalFailure());
    g_recorded = &recorded_;
    ASSERT_EQ(Voip_OSI_Ipc_Register(TS_OWNER_MODULE_IGMP, recordMessage), 0);
    startLoop();
  }
  void TearDown() override {
    PlayFixture::TearDown();
    g_recorded = nullptr;
  }

  std::string makeStream(bool twoTracks) {
    const std::string path = streams_ / "bars.ts";
    EXPECT_TRUE(tsplaytest::makeBarsStream(path, twoTracks));
    return path;
  }

  // The python3 writer of the stream on a TCP connection ("plain" or "interleaved"); its port.
  int serveOverTcp(const std::string &stream, const char *mode) {
    auto child = std::make_unique<Child>();
    EXPECT_TRUE(child->start({TS_PLAY_PYTHON, TS_STREAM_WRITER, TS_FFMPEG, stream, mode}, true));
    const int port = std::atoi(child->line().c_str());
    senders_.push_back(std::move(child));
    return port;
  }

  // Opens a UDP mode (257, 263 or 258 on the test's group) on a free port and starts ffmpeg
  // sending the stream there.
  void openAndSendOverUdp(const std::string &stream, int mode) {
    TsPlayerOpenParam r = request(mode);
    r.local_port = freeUdpPort();
    if (mode == TS_CONNECT_MULTICAST) r.group.address.v4 = kGroup;
    open(r);
    const std::string port = std::to_string(r.local_port);
    if (mode == TS_CONNECT_RTP_UDP)
      sendTo(stream, "rtp_mpegts", "rtp://127.0.0.1:" + port);
    else if (mode == TS_CONNECT_MULTICAST)
      sendTo(stream, "mpegts", "udp://239.10.10.10:" + port + "?pkt_size=1316&ttl=1");
    else
      sendTo(stream, "mpegts", "udp://127.0.0.1:" + port + "?pkt_size=1316");
  }

  static TsPlayerOpenParam request(int mode) {
    TsPlayerOpenParam r{};
    r.app_handle = 0x5151;
    r.connect_mode = mode;
    r.owner_module = TS_OWNER_MODULE_IGMP;
    r.server.family = 4;
    r.server.address.v4 = 0x7F000001;
    r.group.family = 4;
    r.group.address.v4 = 0x7F000001;
    return r;
  }
  static void open(const TsPlayerOpenParam &r) {
    PTL_Event(TS_PLAYER_MODULE, TS_PRIM_OPEN, reinterpret_cast<uintptr_t>(&r), 0);
    PTL_Event(TS_PLAYER_MODULE, TS_PRIM_SPEED, 1, 0);
  }

  std::vector<int> types() {
    std::lock_guard<std::mutex> hold(recorded_.m);
    return recorded_.types;
  }

  // The bars on screen, the tone in the sound file, and the messages in order.
  void expectPlay(double frequency = 1000.0) {
    EXPECT_TRUE(waitUntil([&] { return static_cast<bool>(barsShown(stage_.tv())); }, 120s))
        << barsShown(stage_.tv()).message() << "; row: " << row();
    ASSERT_TRUE(av_.soundStarted()) << "no sound device";
    EXPECT_TRUE(toneIn(av_.listen(3.0), frequency));
    ASSERT_TRUE(waitUntil([&] { return types().size() >= 4; }));
    const std::vector<int> got = types();
    EXPECT_EQ(std::vector<int>(got.begin(), got.begin() + 4),
              (std::vector<int>{TS_MSG_OPEN_OK, TS_MSG_PIDS, TS_MSG_AUDIO_TRACKS, TS_MSG_SUBTITLES}));
  }

  // Pixels across the screen at the bars' height, for a failure's message.
  std::string row() {
    char text[16];
    std::string out;
    for (int x = 40; x < 1280; x += 80) {
      std::snprintf(text, sizeof text, " %06x", stage_.tv().pixel(x, 216) & 0xFFFFFF);
      out += text;
    }
    return out;
  }

  // Of samples taken every 100 ms for `seconds`, more than half show the bars.
  bool barsStay(double seconds) {
    int shown = 0, all = 0;
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
         std::chrono::steady_clock::now() < end; ++all) {
      if (barsShown(stage_.tv())) ++shown;
      std::this_thread::sleep_for(100ms);
    }
    return 2 * shown > all;
  }

  Recorded recorded_;
};

TEST_F(TsPlay, BareUdp) {
  const std::string stream = makeStream(false);
  bringUp();
  ASSERT_FALSE(HasFatalFailure());
  openAndSendOverUdp(stream, TS_CONNECT_UDP);
  expectPlay();
}

TEST_F(TsPlay, RtpOverUdp) {
  const std::string stream = makeStream(false);
  bringUp();
  ASSERT_FALSE(HasFatalFailure());
  openAndSendOverUdp(stream, TS_CONNECT_RTP_UDP);
  expectPlay();
}

// The player's own TCP connection to a server that writes the bare stream.
TEST_F(TsPlay, TcpConnectionOfItsOwn) {
  const std::string stream = makeStream(false);
  bringUp();
  ASSERT_FALSE(HasFatalFailure());
  TsPlayerOpenParam r = request(TS_CONNECT_TCP_INTERLEAVED);
  r.server_port = serveOverTcp(stream, "plain");
  ASSERT_GT(r.server_port, 0);
  open(r);
  expectPlay();
}

// Interleaved frames (RTP inside) on a connection the RTSP session set up and hands over.
TEST_F(TsPlay, InterleavedFramesOnTheSessionsConnection) {
  const std::string stream = makeStream(false);
  bringUp();
  ASSERT_FALSE(HasFatalFailure());
  const int port = serveOverTcp(stream, "interleaved");
  ASSERT_GT(port, 0);
  const int id = rtsock_open(0, 4);
  ASSERT_GT(id, 0);
  ASSERT_EQ(rtsock_set_owner(id, RTSOCK_OWNER_RTSP_CLIENT, nullptr), 0);
  ASSERT_EQ(rtsock_set_kind(id, RTSOCK_KIND_RTSP), 0);
  SdkSocketAddress server{};
  SdkSocketAddress_setIPv4(&server, 0x7F000001);
  ASSERT_GE(rtsock_connect(id, &server, port), 0);
  TsPlayerOpenParam r = request(TS_CONNECT_SESSION_SOCKET);
  r.group.address.v4 = static_cast<uint32_t>(id);
  open(r);
  expectPlay();
  PTL_Event(TS_PLAYER_MODULE, TS_PRIM_CLOSE, 0, 0);
  std::this_thread::sleep_for(200ms);
  rtsock_close(id);
}

TEST_F(TsPlay, MulticastGroupInAPrivateNetwork) {
  bool skipped = false;
  if (libmisctest::ranInNamespace("TsPlay.MulticastGroupInAPrivateNetwork", "TS_PLAY_NETNS", skipped)) {
    if (skipped) GTEST_SKIP() << "network namespaces are refused here";
    return;
  }
  const std::string stream = makeStream(false);
  bringUp();
  ASSERT_FALSE(HasFatalFailure());
  openAndSendOverUdp(stream, TS_CONNECT_MULTICAST);
  expectPlay();
}

// An open that gives all five values (the video, audio and PCR PIDs and both stream types)
// opens the decoders at once, before a single packet has come and without waiting for the
// stream's PAT and PMT; the stream sent then shows its bars and plays its tone.
TEST_F(TsPlay, AllFivePidsGivenAtOpenOpenTheDecodersBeforeAnyData) {
  const std::string stream = makeStream(false);
  bringUp();
  ASSERT_FALSE(HasFatalFailure());
  TsPlayerOpenParam r = request(TS_CONNECT_UDP);
  r.local_port = freeUdpPort();
  r.video_pid = 256;  // ffmpeg's first PIDs: H.264 video and MPEG audio
  r.audio_pid = 257;
  r.pcr_pid = 256;
  r.video_type = 3;
  r.audio_type = 1;
  open(r);
  const auto flags = [] { return status().playFlags; };
  ASSERT_TRUE(waitUntil([&] { return (flags() & TS_PLAY_DECODER_OPEN) != 0; }, 30s)) << "no data has been sent yet";
  EXPECT_TRUE(flags() & TS_PLAY_PSI_KNOWN);
  sendTo(stream, "mpegts", "udp://127.0.0.1:" + std::to_string(r.local_port) + "?pkt_size=1316");
  EXPECT_TRUE(waitUntil([&] { return static_cast<bool>(barsShown(stage_.tv())); }, 120s))
      << barsShown(stage_.tv()).message() << "; row: " << row();
  ASSERT_TRUE(av_.soundStarted()) << "no sound device";
  EXPECT_TRUE(toneIn(av_.listen(3.0), 1000.0));
  ASSERT_TRUE(waitUntil([&] { return !types().empty(); }));
  EXPECT_EQ(types().front(), TS_MSG_OPEN_OK);
}

// Primitive 27 on a stream with two DVB subtitle streams ("eng", "fre"): the page's list has
// both (message 26), an index of the list is taken (its PID becomes the subtitle PID) and one
// outside the list is ignored; the picture and the tone go on. The subtitles are bitmaps:
// sub-pictures put into an ffmpeg VOB, then coded as DVB subtitles by ffmpeg.
TEST_F(TsPlay, TheSubtitlePrimitiveTakesAnIndexOfTheListAndIgnoresOneOutsideIt) {
  const std::string vob = streams_ / "bars.vob", withSubs = streams_ / "subs.vob", ts = streams_ / "subs.ts";
  ASSERT_TRUE(runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                          "smptebars=size=720x576:rate=25", "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000",
                          "-t", "10", "-c:v", "mpeg2video", "-threads", "1", "-b:v", "4M", "-c:a", "mp2", "-b:a", "192k", "-f", "vob", vob}));
  ASSERT_TRUE(runProgram({"sh", "-c", std::string(TS_PLAY_PYTHON) + " '" + TS_SUBPIC_INJECT + "' '" + vob + "' '" +
                                          withSubs + "' 0x20,0x21 50 >/dev/null"}));
  ASSERT_TRUE(runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", withSubs, "-map", "0:v", "-map",
                          "0:a", "-map", "0:s:0", "-map", "0:s:1", "-c:v", "copy", "-c:a", "copy", "-c:s", "dvbsub",
                          "-metadata:s:s:0", "language=eng", "-metadata:s:s:1", "language=fre", "-pcr_period", "40",
                          "-f", "mpegts", ts}));
  bringUp();
  ASSERT_FALSE(HasFatalFailure());
  openAndSendOverUdp(ts, TS_CONNECT_UDP);
  ASSERT_TRUE(waitUntil([&] { return types().size() >= 4; }, 120s));
  const std::vector<int> got = types();
  EXPECT_EQ(std::vector<int>(got.begin(), got.begin() + 4),
            (std::vector<int>{TS_MSG_OPEN_OK, TS_MSG_PIDS, TS_MSG_AUDIO_TRACKS, TS_MSG_SUBTITLES}));
  ASSERT_TRUE(av_.soundStarted()) << "no sound device";
  EXPECT_EQ(status().currentSubtitle, -1) << "none chosen before the primitive";
  PTL_Event(TS_PLAYER_MODULE, TS_PRIM_SUBTITLE, 1, 0);
  ASSERT_TRUE(waitUntil([&] { return status().currentSubtitle == 1; }, 30s)) << status().currentSubtitle;
  const int32_t pid = status().subtitlePid;
  EXPECT_GT(pid, 0x10);
  PTL_Event(TS_PLAYER_MODULE, TS_PRIM_SUBTITLE, 5, 0);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(status().currentSubtitle, 1) << "an index outside the list is ignored";
  EXPECT_EQ(status().subtitlePid, pid);
  EXPECT_TRUE(toneIn(av_.listen(2.0), 1000.0));
}

// Primitive 24 on a stream with two MPEG audio tracks: the second track's tone within a second,
// the bars on screen throughout; a track that is not in the list and a subtitle that is not
// either change nothing.
TEST_F(TsPlay, TheAudioTrackPrimitiveSwitchesTheSoundWhileThePictureStays) {
  const std::string stream = makeStream(true);
  bringUp();
  ASSERT_FALSE(HasFatalFailure());
  openAndSendOverUdp(stream, TS_CONNECT_UDP);
  expectPlay(1000.0);
  ASSERT_FALSE(HasFatalFailure());
  const std::string sound = root_ / "sound.raw";
  // The report of the sound written from `from` + `skip` seconds on, `seconds` long.
  const auto heard = [&](double from, double skip, double seconds) {
    EXPECT_TRUE(waitUntil([&] { return av_.written() >= from + skip + seconds; }, 120s));
    return runAudioCheck(sound, "--start " + std::to_string(from + skip) + " --end " +
                                    std::to_string(from + skip + seconds) + " --window 0.5");
  };

  double from = av_.written();
  PTL_Event(TS_PLAYER_MODULE, TS_PRIM_AUDIO_TRACK, 1, 0);
  EXPECT_TRUE(barsStay(3.0)) << row();
  const nlohmann::json switched = heard(from, 1.0, 2.0);
  for (const auto &w : switched["windows"]) EXPECT_NEAR(w["freq"].get<double>(), 2000.0, 15.0) << switched.dump();

  from = av_.written();
  PTL_Event(TS_PLAYER_MODULE, TS_PRIM_AUDIO_TRACK, 2, 0);
  PTL_Event(TS_PLAYER_MODULE, TS_PRIM_SUBTITLE, 0, 0);
  EXPECT_TRUE(barsStay(3.0)) << row();
  EXPECT_TRUE(toneIn(heard(from, 0.0, 3.0), 2000.0));
}

// A burst of 10 MB sent ten times faster than real time: more than the AV manager's demultiplexer
// and the decoders' queues hold (about 8 MB here), so the IP service refuses pushes and the
// player keeps those blocks and pushes them again; less than they and the player's packet queue
// (2,806 blocks, 3.7 MB) hold together, so no block is dropped at a full queue. Every datagram
// reaches the player, every byte reaches the AV manager, and the decoder shows (or drops as
// late) as many pictures as ffprobe counts in the stream.
TEST_F(TsPlay, ABurstTenTimesFasterThanRealTimeReachesTheDecoderWhole) {
  // 10 s of 8 Mbit/s (constant rate, the encoder's filler counted) with its tone.
  const std::string stream = streams_ / "burst.ts";
  ASSERT_TRUE(runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                          "smptebars=size=1280x720:rate=25", "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000",
                          "-t", "10", "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-threads", "1", "-preset", "ultrafast", "-pix_fmt",
                          "yuv420p", "-g", "12", "-b:v", "8M", "-minrate", "8M", "-maxrate", "8M", "-bufsize", "1M",
                          "-x264-params", "nal-hrd=cbr", "-c:a", "mp2", "-b:a", "192k", "-f", "mpegts", stream}));
  const tsw::Bytes ts = readFile(stream);
  ASSERT_GT(ts.size(), 10000000u);
  int frames = 0;
  if (FILE *probe = popen((std::string(TS_FFPROBE) + " -v error -count_frames -select_streams v:0 -show_entries "
                           "stream=nb_read_frames -of csv=p=0 '" + stream + "'").c_str(), "r")) {
    if (std::fscanf(probe, "%d", &frames) != 1) frames = 0;
    pclose(probe);
  }
  ASSERT_EQ(frames, 250);
  bringUp();
  ASSERT_FALSE(HasFatalFailure());
  TsPlayerOpenParam r = request(TS_CONNECT_UDP);
  r.local_port = freeUdpPort();
  AvStats before{};
  before.size = sizeof before;
  ASSERT_EQ(WbxAvPlayer_getStats(&before), 0);
  open(r);
  const auto delivered = [] {
    RtsockStats s{};
    rtsock_get_stats(&s);
    return s.blocksDelivered;
  };
  const uint32_t deliveredBefore = delivered();

  // The datagrams at ten times the stream's rate, never more than 64 ahead of the player's
  // receiver, so that the loopback drops none of them.
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(r.local_port));
  constexpr size_t kDatagram = 1316;
  const uint32_t count = static_cast<uint32_t>((ts.size() + kDatagram - 1) / kDatagram);
  const auto gap = std::chrono::duration<double>(10.0 / 10.0 / count);
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < count; ++i) {
    if (i % 16 == 0) std::this_thread::sleep_until(start + i * gap);
    if (i >= 64 && !waitUntil([&] { return delivered() - deliveredBefore >= i - 64; }, 60s)) break;
    const size_t at = size_t(i) * kDatagram;
    ASSERT_EQ(sendto(fd, ts.data() + at, std::min(kDatagram, ts.size() - at), 0, reinterpret_cast<sockaddr *>(&to),
                     sizeof to),
              static_cast<ssize_t>(std::min(kDatagram, ts.size() - at)));
  }
  const double sentIn = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(fd);
  ASSERT_TRUE(waitUntil([&] { return delivered() - deliveredBefore == count; }, 60s))
      << delivered() - deliveredBefore << " of " << count << " datagrams";
  std::printf("burst: %u datagrams (%zu bytes) sent in %.2f s; %u blocks queued, %u refusals after it\n", count,
              ts.size(), sentIn, status().queued, status().refusals);

  // Every byte taken by the AV manager, the refused blocks pushed again, none dropped.
  EXPECT_TRUE(waitUntil([&] { return status().pushedBytes == ts.size(); }, 120s))
      << status().pushedBytes << " of " << ts.size() << " bytes";
  const TsPlayerStatus s = status();
  // Sent on time (about a second) the burst overfills the AV manager; a machine so loaded that the
  // sending took twice as long let the decoders play two seconds of it meanwhile.
  if (sentIn < 2.0) { EXPECT_GT(s.refusals, 0u) << "the decoders' queues never filled"; }
  EXPECT_EQ(s.droppedFull, 0u);
  const auto pictures = [&] {
    AvStats now{};
    now.size = sizeof now;
    WbxAvPlayer_getStats(&now);
    return static_cast<int>((now.shown - before.shown) + (now.dropped - before.dropped));
  };
  EXPECT_TRUE(waitUntil([&] { return pictures() >= frames; }, 120s)) << pictures() << " of " << frames << " pictures";
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(pictures(), frames);
}

}  // namespace
