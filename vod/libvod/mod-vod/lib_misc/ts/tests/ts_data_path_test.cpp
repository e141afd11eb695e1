// The transport-stream player's data path over the real registry and socket manager: PSI found
// in the queued blocks and the decoders opened, every byte pushed to the AV manager's IP
// service in order (refusals and partial takes pushed again), the seek filter by block kind,
// the PID change, the debug copy, the quality checks on the test clock and the loss counts.
#include <sys/stat.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "sdk_print.h"
#include "vod_bridge.h"
#include "ts_player_fixture.h"

namespace {

using namespace tsplayertest;
using libmisctest::UdpPeer;
namespace fs = std::filesystem;

constexpr size_t kBlock = 1316;

std::string readAll(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int countLines(const std::string &needle) { return libmisctest::countLines(needle); }

class TsDataPath : public TsPlayerTest {
 protected:
  // An ffmpeg-made stream: H.264 and two MPEG audio tracks, "eng" and "fre".
  std::string makeStream(const std::string &name, const std::string &extra = {}, const char *size = "160x90",
                         double seconds = 0.6) {
    const fs::path file = dir_ / name;
    const std::string command = std::string(TS_FFMPEG) + " -nostdin -loglevel error -y -f lavfi -i testsrc=size=" +
                                size + ":rate=25 -f lavfi -i sine=f=1000 -f lavfi -i sine=f=2000 -map 0 -map 1 -map 2 "
                                "-c:v libx264 -threads 1 -preset ultrafast -c:a mp2 -metadata:s:a:0 language=eng "
                                "-metadata:s:a:1 language=fre " + extra + " -t " + std::to_string(seconds) +
                                " -f mpegts " + file.string();
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return readAll(file);
  }

  // Opens bare UDP (with the request's PIDs when given) and returns the socket's port.
  int openUdp(TsPlayerOpenParam r = request(TS_CONNECT_UDP)) {
    open(r);
    const int port = rtsock_get_port(status().socketId);
    EXPECT_GT(port, 0);
    return port;
  }

  // Sends the stream as datagrams of `prefix(i) + 1316 bytes`, paced so that no datagram is
  // lost on the loopback, while the test thread ticks.
  void send(int port, const std::string &ts, const std::function<std::string(size_t)> &prefix = {}) {
    UdpPeer peer;
    const uint32_t deliveredBefore = delivered();
    size_t i = 0;
    for (size_t at = 0; at < ts.size(); at += kBlock, ++i) {
      const std::string head = prefix ? prefix(i) : std::string();
      peer.sendTo(port, head + ts.substr(at, kBlock));
      if (i % 20 == 19) {
        const uint32_t sent = static_cast<uint32_t>(i + 1);
        if (!waitFor([&] { return delivered() >= sent + deliveredBefore; })) break;
      }
    }
    const uint32_t sent = static_cast<uint32_t>(i);
    EXPECT_TRUE(waitFor([&] { return delivered() >= sent + deliveredBefore; }));
  }

  static uint32_t delivered() {
    RtsockStats s{};
    rtsock_get_stats(&s);
    return s.blocksDelivered;
  }

  // Ticks until `done` holds; false after a minute.
  bool tickUntil(const std::function<bool()> &done) {
    return waitFor([&] {
      tick(1);
      return done();
    });
  }

  static TsPlayerOpenParam withPids(TsPlayerOpenParam r, uint16_t video, uint16_t audio) {
    r.video_pid = video, r.audio_pid = audio, r.pcr_pid = video, r.audio_type = 1, r.video_type = 3;
    return r;
  }
};

TEST_F(TsDataPath, PsiFromTheStreamOpensTheDecodersAndAnnouncesTheTracks) {
  start();
  const std::string ts = makeStream("two_audio.ts");
  const int port = openUdp();
  send(port, ts);
  ASSERT_TRUE(tickUntil([&] { return (status().playFlags & TS_PLAY_DECODER_OPEN) != 0; }));
  ASSERT_TRUE(waitFor([&] { return messages().size() >= 4; }));
  EXPECT_EQ(messageTypes(), (std::vector<int>{TS_MSG_OPEN_OK, TS_MSG_PIDS, TS_MSG_AUDIO_TRACKS, TS_MSG_SUBTITLES}));
  const auto all = messages();
  uint16_t pids[6];
  std::memcpy(pids, all[1].body.data(), sizeof pids);
  EXPECT_EQ(pids[0], 257);  // ffmpeg's first audio PID
  EXPECT_EQ(pids[1], 256);
  EXPECT_EQ(pids[2], 256);
  EXPECT_EQ(pids[3], 0);
  EXPECT_EQ(pids[4], 1);
  EXPECT_EQ(pids[5], 3);
  // The bodies of 25 and 26 name the lists with every digit of their addresses.
  const std::string audioText(reinterpret_cast<const char *>(all[2].body.data()));
  ASSERT_EQ(audioText.rfind("0x", 0), 0u) << audioText;
  const auto *audio = reinterpret_cast<const TsAudioTrackList *>(std::strtoull(audioText.c_str(), nullptr, 16));
  ASSERT_EQ(audio->count, 2);
  EXPECT_STREQ(audio->tracks[0].language, "English");
  EXPECT_STREQ(audio->tracks[1].language, "French");
  EXPECT_STREQ(audio->tracks[1].codec, "MPEG1");
  EXPECT_EQ(audio->tracks[1].enabled, 1);
  EXPECT_EQ(audio->tracks[1].pid, 258);
  const std::string subtitleText(reinterpret_cast<const char *>(all[3].body.data()));
  const auto *subtitles = reinterpret_cast<const TsSubtitleList *>(std::strtoull(subtitleText.c_str(), nullptr, 16));
  EXPECT_EQ(subtitles->count, 0);

  const auto calls = avCalls();
  ASSERT_GE(calls.size(), 5u);
  EXPECT_EQ(calls[0].name, "open");
  EXPECT_EQ(calls[0].record.videoPid, 256);
  EXPECT_EQ(calls[0].record.audioPid, 257);
  EXPECT_EQ(calls[1].code, AVM_IOCTL_AUDIO_SET_SYNC_OFFSET);
  EXPECT_EQ(calls[1].argument, 1u);
  EXPECT_EQ(calls[2].code, AVM_IOCTL_VIDEO_DEC_CLEAR);
  EXPECT_EQ(calls[3].code, AVM_IOCTL_VIDEO_SET_RATE);
  EXPECT_EQ(calls[4].code, AVM_IOCTL_AUDIO_DEC_CLEAR);

  // Every byte from the first block on reaches the IP service, in order.
  ASSERT_TRUE(tickUntil([&] { return pushed().size() >= ts.size(); }));
  EXPECT_TRUE(pushed() == ts);

  // Primitive 24 switches to the second track; a third does not exist.
  clearRecords();
  EXPECT_EQ(prim(TS_PRIM_AUDIO_TRACK, 1), 0);
  const auto change = avCalls();
  ASSERT_GE(change.size(), 4u);
  EXPECT_EQ(change[2].name, "close");
  EXPECT_EQ(change[2].closeFlags[0], 1);
  EXPECT_EQ(change[2].closeFlags[1], 0);
  EXPECT_EQ(change[3].name, "open");
  EXPECT_EQ(change[3].record.audioPid, 258);
  EXPECT_EQ(change[3].record.videoPid, 256);
  clearRecords();
  EXPECT_EQ(prim(TS_PRIM_AUDIO_TRACK, 2), -1);
  EXPECT_TRUE(avCalls().empty());
}

// The VOD object's module as the bridge keeps it, recording the properties set on it.
int recordPts(void *, int property, uintptr_t value) {
  if (property != 1521 || !g_rec) return 0;
  std::lock_guard<std::mutex> hold(g_rec->m);
  g_rec->ptsReports.push_back(static_cast<uint32_t>(value));
  return 0;
}
const VodModuleEntries kRecordingModule = {
    [](int, VodObject *object) {
      object->module.instance = object;
      object->module.setProperty = recordPts;
      return 0;
    },
    nullptr, nullptr};

// The video PTS of every picture the stream carries reaches the VOD object's module as property
// 1521 in milliseconds, in the stream's order: ffprobe's video packet times, each reported once
// its PES is complete (the last waits for a next one).
TEST_F(TsDataPath, TheVideoPtsIsReportedToTheVodObjectInMilliseconds) {
  start();
  brellian_vod_set_module_entries(&kRecordingModule);
  VodObject *object = brellian_vod_new();
  ASSERT_NE(object, nullptr);
  const std::string ts = makeStream("pts.ts");
  const std::string probe = std::string(TS_FFPROBE) + " -v error -select_streams v:0 -show_entries packet=pts_time "
                            "-of csv=p=0 " + (dir_ / "pts.ts").string();
  std::vector<uint32_t> wanted;
  if (FILE *in = popen(probe.c_str(), "r")) {
    char line[64];
    while (std::fgets(line, sizeof line, in))
      if (line[0] >= '0' && line[0] <= '9') wanted.push_back(static_cast<uint32_t>(std::strtod(line, nullptr) * 1000 + 0.5));
    pclose(in);
  }
  ASSERT_GE(wanted.size(), 10u);
  const int port = openUdp();
  prim(TS_PRIM_SPEED, 1);
  send(port, ts);
  ASSERT_TRUE(tickUntil([&] { return pushed().size() >= ts.size(); }));
  const auto reports = copied(rec_.ptsReports);
  brellian_vod_delete(object);
  brellian_vod_set_module_entries(nullptr);
  ASSERT_EQ(reports.size(), wanted.size() - 1);
  for (size_t i = 0; i < reports.size(); ++i) EXPECT_NEAR(reports[i], wanted[i], 1) << i;
}

TEST_F(TsDataPath, RefusedAndPartlyTakenPushesLoseNothing) {
  start();
  rec_.refuseSome = true;
  const std::string ts = makeStream("refused.ts");
  send(openUdp(), ts);
  ASSERT_TRUE(tickUntil([&] { return pushed().size() >= ts.size(); }))
      << pushed().size() << " of " << ts.size() << " queued " << status().queued << " flags " << status().playFlags;
  EXPECT_TRUE(pushed() == ts);
  EXPECT_GT(status().refusals, 0u);
  EXPECT_EQ(status().pushedBytes, ts.size());
}

TEST_F(TsDataPath, AFullDecoderQueueKeepsBlocksQueuedUntilItTakesThemAgain) {
  start();
  rec_.refuseAll = true;
  const std::string ts = makeStream("held.ts");
  const int port = openUdp(withPids(request(TS_CONNECT_UDP), 256, 257));
  prim(TS_PRIM_SPEED, 1);
  send(port, ts);
  tick(50);
  EXPECT_TRUE(pushed().empty());
  EXPECT_GT(status().queued, 0u);
  {
    std::lock_guard<std::mutex> hold(rec_.m);
    rec_.refuseAll = false;
  }
  ASSERT_TRUE(tickUntil([&] { return pushed().size() >= ts.size(); }));
  EXPECT_TRUE(pushed() == ts);
  EXPECT_EQ(status().droppedFull, 0u);
}

// The player's own TCP connection gives blocks cut where a read ended (1,400 bytes at most,
// mostly inside a packet): the stream goes on whole packets with nothing taken as a head,
// bytes before the first sync byte skipped.
TEST_F(TsDataPath, ATcpByteStreamIsPushedInWholePacketsByteForByte) {
  start();
  const std::string ts = makeStream("tcp.ts");
  libmisctest::TcpPeer server;
  TsPlayerOpenParam r = request(TS_CONNECT_TCP_INTERLEAVED);
  r.server_port = server.port;
  open(r);
  ASSERT_TRUE(server.accept());
  // Odd pieces, each after the last was read, so that reads end inside packets.
  server.write("xyz");
  const size_t pieces[] = {1000, 77, 3001, 188, 1, 187, 5000};
  size_t at = 0;
  for (size_t i = 0; at < ts.size(); ++i) {
    const size_t n = std::min(pieces[i % std::size(pieces)], ts.size() - at);
    const uint32_t before = delivered();
    server.write(ts.substr(at, n));
    at += n;
    waitFor([&] { return delivered() > before; });
  }
  ASSERT_TRUE(tickUntil([&] { return pushed().size() >= ts.size(); })) << pushed().size() << " of " << ts.size();
  EXPECT_TRUE(pushed() == ts);
  EXPECT_EQ(countLines("head_len = 0"), 1);
}

// "vod-ts-buffer-size" gathers pushes at speed 1 into pieces of that size; at another speed
// the bytes go at once.
TEST_F(TsDataPath, TheAccumulationCacheGathersPushesAtSpeedOne) {
  start("vod-ts-buffer-size = 5000\n");
  const std::string ts = makeStream("cache.ts");
  const int port = openUdp(withPids(request(TS_CONNECT_UDP), 256, 257));
  prim(TS_PRIM_SPEED, 1);
  send(port, ts);
  ASSERT_TRUE(tickUntil([&] { return status().queued == 0; }));
  tick(2);
  const std::string gathered = pushed();
  ASSERT_LT(gathered.size(), ts.size());
  EXPECT_GT(gathered.size() + 5000, ts.size());  // only the last piece waits
  EXPECT_TRUE(ts.compare(0, gathered.size(), gathered) == 0);
  {
    std::lock_guard<std::mutex> hold(rec_.m);
    EXPECT_LE(rec_.pushCalls, static_cast<int>(ts.size() / 3948 + 1));  // pieces of three blocks
  }
  // At speed 2 the waiting piece goes with the next block, and every block after it at once.
  prim(TS_PRIM_SPEED, 2);
  send(port, ts.substr(0, 2 * kBlock));
  ASSERT_TRUE(tickUntil([&] { return pushed().size() == ts.size() + 2 * kBlock; }));
  EXPECT_TRUE(pushed() == ts + ts.substr(0, 2 * kBlock));
}

// The seek filter by kind of block: 998 and 999 dropped and 1000 pushed after
// ts_player_active (1000) for RTP, for RTP in an interleaved frame; never for blocks
// without a sequence number.
struct SeekCase {
  const char *name;
  std::string (*prefix)(size_t index);  // index 0..3 gives sequence 998..1001
  bool filtered;
};

std::string rtp(size_t i) {
  const uint16_t seq = static_cast<uint16_t>(998 + i);
  return std::string{'\x80', '\x21', static_cast<char>(seq >> 8), static_cast<char>(seq & 0xFF), 0, 0, 0, 1, 0, 0, 0, 2};
}
std::string framedRtp(size_t i) { return std::string{'$', 0, 0x05, 0x30} + rtp(i); }
std::string framedTs(size_t) { return std::string{'$', 0, 0x05, 0x24}; }
std::string bare(size_t) { return {}; }

const SeekCase kSeekCases[] = {
    {"RtpHeadLen12", rtp, true},
    {"InterleavedRtpHeadLen16", framedRtp, true},
    {"InterleavedBareTs", framedTs, false},
    {"BareTs", bare, false},
};

class TsSeekFilter : public TsDataPath, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(TsSeekFilter, OlderPacketsAreDropped) {
  start();
  const std::string ts = makeStream("seek.ts");
  const int port = openUdp(withPids(request(TS_CONNECT_UDP), 256, 257));
  prim(TS_PRIM_SPEED, 1);
  prim(TS_PRIM_ACTIVE, 1000);
  const std::string four = ts.substr(0, 4 * kBlock);
  send(port, four, GetParam().prefix);
  ASSERT_TRUE(tickUntil([&] { return status().queued == 0; }));
  tick(5);
  const std::string expected = GetParam().filtered ? four.substr(2 * kBlock) : four;
  EXPECT_TRUE(pushed() == expected) << pushed().size() << " bytes pushed";
  // Switched off by the first block at or above it; blocks without a number leave it on.
  EXPECT_EQ(status().tsSeq, GetParam().filtered ? -1 : 1000);
  EXPECT_EQ(countLines("push stream delete packet base seq = 1000"), GetParam().filtered ? 2 : 0);
}

INSTANTIATE_TEST_SUITE_P(Table, TsSeekFilter, ::testing::ValuesIn(kSeekCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TsDataPath, APidChangeReopensTheDecoders) {
  start();
  // Two streams one after the other, the second with other PIDs.
  const std::string first = makeStream("first.ts");
  const std::string second = makeStream("second.ts", "-streamid 0:0x300 -streamid 1:0x301 -streamid 2:0x302");
  const int port = openUdp(withPids(request(TS_CONNECT_UDP), 256, 257));
  prim(TS_PRIM_SPEED, 1);
  send(port, first);
  ASSERT_TRUE(tickUntil([&] { return pushed().size() >= first.size(); }));
  EXPECT_EQ(countLines("pid not change"), 1);
  EXPECT_FALSE(status().streamFlags & TS_STREAM_CHECK_PIDS);
  // Only a check armed at open looks again: a later change is left to the next open.
  clearRecords();
  send(port, second);
  ASSERT_TRUE(tickUntil([&] { return status().queued == 0; }));
  EXPECT_TRUE(avCalls().empty());

  // Opened with the first stream's PIDs and fed the second: closed and opened on its PMT.
  open(withPids(request(TS_CONNECT_UDP), 256, 257));
  const int again = rtsock_get_port(status().socketId);
  prim(TS_PRIM_SPEED, 1);
  clearRecords();
  send(again, second);
  ASSERT_TRUE(tickUntil([&] { return countLines("pid change,reopen avdec") == 1; }));
  const auto calls = avCalls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "close");
  EXPECT_EQ(calls[1].name, "open");
  EXPECT_EQ(calls[1].record.videoPid, 0x300);
  EXPECT_EQ(calls[1].record.audioPid, 0x301);
  EXPECT_EQ(status().info.video_pid, 0x300);
}

TEST_F(TsDataPath, TheDebugCopyHoldsTheFirstMebibytesPushed) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  const fs::path dump = fs::path(std::string(self, static_cast<size_t>(n))).parent_path() / "ts_file.ts";
  fs::remove(dump);
  // Absent: nothing is written.
  start();
  std::string ts = makeStream("big.ts", "-muxrate 8000000", "160x90", 1.6);
  ASSERT_GT(ts.size(), 1u << 20);
  send(openUdp(), ts);
  ASSERT_TRUE(tickUntil([&] { return pushed().size() >= ts.size(); }));
  prim(TS_PRIM_CLOSE, 0);
  EXPECT_FALSE(fs::exists(dump));
  ModuleProtocols_delete(&hooks_);
  hooks_ = {};
  protocol_mgr_set_entries(nullptr);
  clearRecords();
  { std::lock_guard<std::mutex> hold(rec_.m); rec_.pushed.clear(); }

  start("vod-ts-dump = 1\n");
  send(openUdp(), ts);
  ASSERT_TRUE(tickUntil([&] { return pushed().size() >= ts.size(); }));
  prim(TS_PRIM_CLOSE, 0);
  const std::string written = readAll(dump);
  fs::remove(dump);
  ASSERT_EQ(written.size(), 1u << 20);
  EXPECT_TRUE(written == ts.substr(0, 1u << 20));
}

// The quality checks with regional compatibility, on the test clock.
TEST_F(TsDataPath, AStallAfterDataIsReportedOnceAndItsEndToo) {
  start();
  const std::string ts = makeStream("stall.ts");
  TsPlayerOpenParam r = withPids(request(TS_CONNECT_UDP), 256, 257);
  r.options = TS_OPTION_REGIONAL;
  const int port = openUdp(r);
  prim(TS_PRIM_SPEED, 1);
  send(port, ts.substr(0, 4 * kBlock));
  ASSERT_TRUE(tickUntil([&] { return status().queued == 0 && pushed().size() == 4 * kBlock; }));
  clearRecords();
  sdk_testClock_advance(10001);
  tick(10);
  EXPECT_EQ(pageEvents(), (std::vector<std::pair<uint32_t, uint32_t>>{{5250, 3}}));
  EXPECT_EQ(messageTypes(), std::vector<int>{TS_MSG_PLAY_FAIL});
  EXPECT_TRUE(status().streamFlags & TS_STREAM_STALLED);
  clearRecords();
  send(port, ts.substr(4 * kBlock, 2 * kBlock));
  tick(1);
  EXPECT_EQ(pageEvents(), (std::vector<std::pair<uint32_t, uint32_t>>{{5205, 0}}));
  EXPECT_FALSE(status().streamFlags & TS_STREAM_STALLED);
}

TEST_F(TsDataPath, NoStreamWithinTenSeconds) {
  for (bool multicast : {false, true}) {
    SCOPED_TRACE(multicast);
    start();
    TsPlayerOpenParam r = request(multicast ? TS_CONNECT_MULTICAST : TS_CONNECT_UDP);
    r.options = TS_OPTION_REGIONAL;
    open(r);
    prim(TS_PRIM_SPEED, 1);
    ASSERT_TRUE(waitFor([&] { return messages().size() == 1; }));
    clearRecords();
    sdk_testClock_advance(9000);
    tick(10);
    EXPECT_TRUE(pageEvents().empty());
    sdk_testClock_advance(1001);
    tick(10);
    const std::pair<uint32_t, uint32_t> expected = multicast ? std::pair<uint32_t, uint32_t>{5252, 1}
                                                             : std::pair<uint32_t, uint32_t>{5251, 4};
    EXPECT_EQ(pageEvents(), (std::vector<std::pair<uint32_t, uint32_t>>{expected}));
    EXPECT_EQ(messageTypes(), std::vector<int>{TS_MSG_NO_STREAM});
    ModuleProtocols_delete(&hooks_);
    hooks_ = {};
    protocol_mgr_set_entries(nullptr);
    clearRecords();
    sdk_testClock_reset();
  }
}

TEST_F(TsDataPath, FastCacheOnBelowSixtyAndOffAboveNinetyOnce) {
  start("vod-support-fast-cache = Yes\n");
  rec_.refuseAll = true;
  const std::string ts = makeStream("cache.ts", "-b:v 20M -maxrate 20M -bufsize 4M", "640x360", 2.0);
  TsPlayerOpenParam r = withPids(request(TS_CONNECT_UDP), 256, 257);
  r.options = TS_OPTION_REGIONAL;
  const int port = openUdp(r);
  prim(TS_PRIM_SPEED, 1);
  tick(3);
  EXPECT_EQ(messageTypes(), (std::vector<int>{TS_MSG_OPEN_OK, TS_MSG_FAST_CACHE_ON}));
  clearRecords();
  // Blocks the decoders do not take fill the queue and the pool past 90 %.
  while (status().queued < 2600) send(port, ts);
  tick(3);
  EXPECT_EQ(messageTypes(), std::vector<int>{TS_MSG_FAST_CACHE_OFF});
}

TEST_F(TsDataPath, LostRtpPacketsAreCounted) {
  start("calculate-lost-packet = 1\n");
  const std::string ts = makeStream("loss.ts");
  const int port = openUdp(withPids(request(TS_CONNECT_RTP_UDP), 256, 257));
  prim(TS_PRIM_SPEED, 1);
  // Sequence numbers 10 to 29 with 13, 20 and 21 left out.
  const std::vector<uint16_t> sent = {10, 11, 12, 14, 15, 16, 17, 18, 19, 22, 23, 24, 25, 26, 27, 28, 29};
  send(port, ts.substr(0, sent.size() * kBlock), [&](size_t i) {
    const uint16_t seq = sent[i];
    return std::string{'\x80', '\x21', static_cast<char>(seq >> 8), static_cast<char>(seq & 0xFF), 0, 0, 0, 1, 0, 0, 0, 2};
  });
  ASSERT_TRUE(tickUntil([&] { return status().queued == 0; }));
  tick(2);
  EXPECT_EQ(countLines("recv rtp packet lost = 1, current seq = 14, last_seq = 12"), 1);
  EXPECT_EQ(countLines("recv rtp packet lost = 2, current seq = 22, last_seq = 19"), 1);
  EXPECT_EQ(countLines("recv rtp packet lost"), 2);
  EXPECT_EQ(countLines("push rtp packet lost"), 2);
}

TEST(VodServerTypes, NamesAndValuesOfTheProjectTable) {
  EXPECT_EQ(vod_server_type_value("seachange_v2"), 0x8000u);
  EXPECT_EQ(vod_server_type_value("SEACHANGE_V2"), 0u);
  EXPECT_EQ(vod_server_type_value("dmx"), 0x80u);
  EXPECT_EQ(vod_server_type_value(""), 0u);
  EXPECT_EQ(vod_server_type_value(nullptr), 0u);
  EXPECT_STREQ(vod_server_type_name(0x400000), "isma_v2");
  EXPECT_EQ(vod_server_type_name(0x1000), nullptr);
  EXPECT_EQ(vod_server_type_name(0), nullptr);
  int filled = 0;
  for (int bit = 0; bit < 32; ++bit) {
    const uint32_t value = 1u << bit;
    const char *name = vod_server_type_name(value);
    if (!name) continue;
    ++filled;
    EXPECT_GE(value, 0x40u);
    EXPECT_EQ(vod_server_type_value(name), value) << name;
  }
  EXPECT_EQ(filled, 15);
}

}  // namespace
