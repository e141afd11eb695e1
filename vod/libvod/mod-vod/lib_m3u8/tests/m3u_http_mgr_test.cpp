// The segment download against a loopback http.server subclass: host addresses kept from
// segment to segment (a counting DNS responder), the request's lines, the status rule, chunked
// segments with and without ".ts", switching during a chunked transfer, seeks in and behind
// the ring, the callback's kinds, and ffmpeg's segments read across switches.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "m3u_download_env.h"
#include "m3u_http_mgr.h"
#include "m3u_list_download.h"
// After the SDK test helpers, which declare the porting calls it uses.
#include "../../lib_misc/tests/box_network_env.h"

namespace {

using httptest::writeBytes;
using m3utest::Messages;
using m3utest::waitUntil;

class SegmentDownload : public m3utest::DownloadTest {
 protected:
  void closeAll() override {
    for (M3uHttpMgr *me : open_) m3u_http_mgr_close(me);
    open_.clear();
  }
  M3uHttpMgr *openUrl(const std::string &full) {
    M3uHttpMgr *me = m3u_http_mgr_open(full.c_str(), "rb");
    if (me) {
      m3u_http_mgr_ioctl(me, LOCAL_HTTP_IOCTL_SET_USER, messages_.handle());
      m3u_http_mgr_ioctl(me, LOCAL_HTTP_IOCTL_SET_CALLBACK, Messages::function());
      open_.push_back(me);
    }
    return me;
  }
  M3uHttpMgr *open(const std::string &path) { return openUrl(url(path)); }
  static uint32_t ioctl(M3uHttpMgr *me, int code) {
    uint32_t v = 0;
    m3u_http_mgr_ioctl(me, code, &v);
    return v;
  }
  static bool complete(M3uHttpMgr *me) { return ioctl(me, LOCAL_HTTP_IOCTL_COMPLETE) == 1; }
  static void switchTo(M3uHttpMgr *me, const std::string &next) {
    m3u_http_mgr_ioctl(me, LOCAL_HTTP_IOCTL_NEW_URL, const_cast<char *>(next.c_str()));
  }
  static void seek(M3uHttpMgr *me, uint64_t to) {
    BMediaU64 at{static_cast<uint32_t>(to >> 32), static_cast<uint32_t>(to)};
    m3u_http_mgr_ioctl(me, LOCAL_HTTP_IOCTL_SEEK_SET, &at);
  }
  // Reads n bytes, or up to the end of the segment's data when n is 0.
  static std::string read(M3uHttpMgr *me, size_t n = 0) {
    std::string out;
    char block[65536];
    const auto end = httptest::Clock::now() + httptest::kWait;
    while ((n == 0 || out.size() < n) && httptest::Clock::now() < end) {
      const size_t want = n == 0 ? sizeof block : std::min(sizeof block, n - out.size());
      const int r = m3u_http_mgr_read(me, block, static_cast<int>(want));
      if (r == 0) break;
      if (r > 0) out.append(block, static_cast<size_t>(r));
    }
    return out;
  }
  std::string file(const std::string &name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::vector<M3uHttpMgr *> open_;
};

// The box's network over the simulator, its DNS server a counting responder that knows
// "seg-a.test" and "seg-b.test".
struct CountedNames {
  pid_t dns = -1;
  int port = 0;
  std::filesystem::path log;
  bool up(const std::filesystem::path &dir) {
    log = dir / "dns.log";
    dns = libmisctest::startResponder("0", {"seg-a.test=127.0.0.1", "seg-b.test=127.0.0.1", "log=" + log.string()}, port);
    return port > 0 && libmisctest::startBoxNetwork(dir, port) == 0;
  }
  int questions(const std::string &name) const {
    std::ifstream in(log);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line == name;
    return n;
  }
  ~CountedNames() {
    if (port > 0) libmisctest::stopBoxNetwork();
    libmisctest::stopResponder(dns);
  }
};

TEST_F(SegmentDownload, SegmentsOnOneHostAreFetchedWithOneLookup) {
  CountedNames names;
  ASSERT_TRUE(names.up(dir_));
  for (int i = 0; i < 3; ++i) writeBytes(dir_ / ("s" + std::to_string(i) + ".ts"), 50000 + i, i + 1);
  const std::string port = std::to_string(server_.port());
  M3uHttpMgr *me = openUrl("http://seg-a.test:" + port + "/s0.ts");
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(read(me), file("s0.ts"));
  switchTo(me, "http://seg-a.test:" + port + "/s1.ts");
  EXPECT_EQ(read(me), file("s1.ts"));
  EXPECT_EQ(names.questions("seg-a.test"), 1);
  switchTo(me, "http://SEG-B.test:" + port + "/s2.ts");
  EXPECT_EQ(read(me), file("s2.ts"));
  EXPECT_EQ(names.questions("seg-a.test"), 1);
  EXPECT_EQ(names.questions("seg-b.test"), 1);
  const auto blocks = server_.requests();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0], "GET /s0.ts HTTP/1.1\r\nHost: seg-a.test:" + port +
                           "\r\nAccept: */*\r\nUser-Agent: vlc/1.1.10\r\nIcy-MetaData: 1");
  closeAll();
}

// The request texts of both downloads: a port on the Host line only when the URL names one
// (port 80 otherwise), the segments' Accept and their Range only for a start above 0, never a
// Range for a list.
TEST(DownloadRequestText, PortOnlyWhenTheUrlNamesOne) {
  const std::string list = "\r\nUser-Agent: vlc/1.1.4 LibVLC/1.1.4\r\nIcy-MetaData: 1\r\n\r\n";
  const std::string segment = "\r\nAccept: */*\r\nUser-Agent: vlc/1.1.10\r\nIcy-MetaData: 1\r\n\r\n";
  struct Row {
    const LocalHttpConfig *config;
    const char *url;
    uint64_t start;
    std::string request;
    int port;
  };
  const Row rows[] = {
      {m3u_list_download_config(), "http://media.example/hls/a.m3u8", 5000,
       "GET /hls/a.m3u8 HTTP/1.1\r\nHost: media.example" + list, 80},
      {m3u_list_download_config(), "http://media.example:8080/a.m3u8?t=1", 0,
       "GET /a.m3u8?t=1 HTTP/1.1\r\nHost: media.example:8080" + list, 8080},
      {m3u_list_download_config(), "http://10.1.2.3", 0, "GET / HTTP/1.1\r\nHost: 10.1.2.3" + list, 80},
      {m3u_http_mgr_config(), "http://media.example/hls/s0.ts", 0, "GET /hls/s0.ts HTTP/1.1\r\nHost: media.example" + segment, 80},
      {m3u_http_mgr_config(), "http://media.example:81/s0.ts", 0, "GET /s0.ts HTTP/1.1\r\nHost: media.example:81" + segment, 81},
      {m3u_http_mgr_config(), "http://media.example/s0.ts", 4096,
       "GET /s0.ts HTTP/1.1\r\nHost: media.example\r\nAccept: */*\r\nRange: bytes=4096-\r\nUser-Agent: vlc/1.1.10\r\n"
       "Icy-MetaData: 1\r\n\r\n",
       80},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.url);
    LocalHttpAccess record{};
    record.config = row.config;
    record.range_start = row.start;
    ASSERT_EQ(local_http_mgr_parse_url(&record, row.url), 0);
    EXPECT_EQ(record.port, row.port);
    char text[1024];
    local_http_mgr_build_request(&record, row.url, text, sizeof text);
    EXPECT_EQ(std::string(text), row.request);
  }
}

TEST_F(SegmentDownload, Status403TwiceGivesKindThree) {
  ASSERT_NE(open("/s.ts?status=403"), nullptr);
  ASSERT_TRUE(waitUntil([&] { return messages_.count(LOCAL_HTTP_EVENT_FAILED) == 1; }));
  EXPECT_EQ(requests("GET /s.ts?status=403"), 2);
  EXPECT_EQ(messages_.count(LOCAL_HTTP_EVENT_URL), 0);
}

TEST_F(SegmentDownload, ChunkedTsSegmentEndsAtItsZeroSizeChunk) {
  const std::string bytes = writeBytes(dir_ / "c.ts", 70000, 3);
  M3uHttpMgr *me = open("/c.ts?chunked=1&piece=5000");
  ASSERT_NE(me, nullptr);
  sdk_testClock_hold(1);
  ASSERT_TRUE(waitUntil([&] { return complete(me); }));
  EXPECT_EQ(ioctl(me, LOCAL_HTTP_IOCTL_BUFFERED), bytes.size());
  sdk_testClock_hold(0);
  EXPECT_EQ(read(me), bytes);
  char byte;
  EXPECT_EQ(m3u_http_mgr_read(me, &byte, 1), 0);
}

TEST_F(SegmentDownload, ChunkedSegmentWithoutTsIsCompleteAfterTwoSecondsWithoutData) {
  const std::string bytes = writeBytes(dir_ / "c.bin", 30000, 4);
  M3uHttpMgr *me = open("/c.bin?chunked=1&piece=3000");
  ASSERT_NE(me, nullptr);
  ASSERT_TRUE(waitUntil([&] { return ioctl(me, LOCAL_HTTP_IOCTL_BUFFERED) == bytes.size(); }));
  sdk_testClock_hold(1);
  EXPECT_FALSE(complete(me));
  sdk_testClock_advance(2100);
  EXPECT_TRUE(complete(me));
  sdk_testClock_hold(0);
  EXPECT_EQ(read(me), bytes);
}

// A segment whose connection closes part-way is asked for the rest (a Range from where its
// bytes stopped) and reads whole; one that closes before any byte of its own is not asked
// again and again.
TEST_F(SegmentDownload, AConnectionClosedPartWayIsAskedForTheRestOnlyAfterBytesOfItsOwn) {
  const std::string bytes = writeBytes(dir_ / "cut.ts", 100000, 7);
  {
    M3uHttpMgr *me = open("/cut.ts?cut=40000");
    ASSERT_NE(me, nullptr);
    const std::string got = read(me);
    EXPECT_EQ(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes) << "the rest follows where the cut stopped";
    EXPECT_EQ(requests("GET /cut.ts?cut=40000"), 2);
    EXPECT_EQ(requests("Range: bytes=40000-"), 1);
    EXPECT_EQ(messages_.count(LOCAL_HTTP_EVENT_FAILED), 0);
  }
  M3uHttpMgr *me = open("/cut.ts?cut=0");
  ASSERT_NE(me, nullptr);
  ASSERT_TRUE(waitUntil([&] { return requests("GET /cut.ts?cut=0") >= 1; }));
  sdk_os_sleep(500);
  EXPECT_EQ(requests("GET /cut.ts?cut=0"), 1);
  EXPECT_EQ(ioctl(me, LOCAL_HTTP_IOCTL_BUFFERED), 0u);
}

TEST_F(SegmentDownload, SwitchDuringAChunkedTransferStopsTheOldAnswerAtOnce) {
  writeBytes(dir_ / "slow.ts", 400000, 5);
  const std::string next = writeBytes(dir_ / "next.ts", 40000, 6);
  M3uHttpMgr *me = open("/slow.ts?chunked=1&piece=2000&pace=20");
  ASSERT_NE(me, nullptr);
  ASSERT_TRUE(waitUntil([&] { return ioctl(me, LOCAL_HTTP_IOCTL_BUFFERED) >= 4000; }));
  switchTo(me, url("/next.ts"));
  // Only the new segment's bytes are in the ring, however long the old answer goes on.
  EXPECT_EQ(read(me), next);
  sdk_os_sleep(100);
  EXPECT_EQ(ioctl(me, LOCAL_HTTP_IOCTL_BUFFERED), 0u);
}

TEST_F(SegmentDownload, SeeksInsideTheRingMoveTheHeadAndBehindItAskForARange) {
  // Larger than the ring: its start leaves the ring as the end comes in.
  const std::string bytes = writeBytes(dir_ / "big.ts", 4 * 1024 * 1024, 7);
  M3uHttpMgr *me = open("/big.ts");
  ASSERT_NE(me, nullptr);
  ASSERT_EQ(read(me, 300000), bytes.substr(0, 300000));
  seek(me, 100000);
  EXPECT_EQ(read(me, 1000), bytes.substr(100000, 1000));
  EXPECT_EQ(server_.requests().size(), 1u);
  ASSERT_EQ(read(me, 3500000 - 101000), bytes.substr(101000, 3500000 - 101000));
  // The ring (2,621,440 bytes) now ends at 3,500,000 or later, so 500,000 lies behind it
  // whenever it was last compacted; 1,000,000 could still be inside when the download ran
  // only a little ahead of the reads.
  seek(me, 500000);
  EXPECT_EQ(read(me, 5000), bytes.substr(500000, 5000));
  const auto blocks = server_.requests();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_NE(blocks[1].find("\r\nRange: bytes=500000-\r\n"), std::string::npos) << blocks[1];
  EXPECT_EQ(blocks[0].find("Range:"), std::string::npos);
}

TEST_F(SegmentDownload, AServerWithoutRangesIsSkippedToTheSeekTarget) {
  const std::string bytes = writeBytes(dir_ / "big.ts", 4 * 1024 * 1024, 9);
  for (const char *query : {"?norange=1", "?norange=1&chunked=1&piece=30000"}) {
    SCOPED_TRACE(query);
    M3uHttpMgr *me = open(std::string("/big.ts") + query);
    ASSERT_NE(me, nullptr);
    ASSERT_EQ(read(me, 3500000), bytes.substr(0, 3500000));
    // Behind the ring however far the download ran ahead (see the test above).
    seek(me, 500000);
    EXPECT_EQ(read(me, 70000), bytes.substr(500000, 70000));
    BMediaU64 at{};
    m3u_http_mgr_ioctl(me, LOCAL_HTTP_IOCTL_POSITION, &at);
    EXPECT_EQ(at.low, 570000u);
    closeAll();
  }
  EXPECT_EQ(requests("\r\nRange: bytes=500000-"), 2);
}

TEST_F(SegmentDownload, KindsFourFiveAndSixNameTheSegmentItsTimeAndItsRate) {
  const std::string bytes = writeBytes(dir_ / "r.ts", 600000, 8);
  M3uHttpMgr *me = open("/r.ts?pace=20&piece=100000");
  ASSERT_NE(me, nullptr);
  ASSERT_TRUE(waitUntil([&] { return complete(me); }));
  EXPECT_EQ(read(me), bytes);
  const auto all = messages_.list();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].kind, LOCAL_HTTP_EVENT_URL);
  EXPECT_EQ(all[0].text, url("/r.ts?pace=20&piece=100000"));
  EXPECT_EQ(all[1].kind, LOCAL_HTTP_EVENT_TIME);
  EXPECT_EQ(all[2].kind, LOCAL_HTTP_EVENT_SPEED);
  const uintptr_t took = all[1].value;
  EXPECT_GE(took, 100u);  // six pieces 20 ms apart
  EXPECT_EQ(all[2].value, bytes.size() * 1000 / took);
  // Once per segment: asking again sends nothing more.
  EXPECT_TRUE(complete(me));
  EXPECT_EQ(messages_.list().size(), 3u);
}

TEST_F(SegmentDownload, SegmentsReadAcrossSwitchesEqualTheirConcatenation) {
  const std::string command = std::string(M3U8_FFMPEG) +
                              " -hide_banner -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 6 -c:v libx264 -threads 1"
                              " -g 25 -f hls -hls_time 2 -hls_playlist_type vod " +
                              (dir_ / "seg.m3u8").string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::vector<std::string> paths = {"/seg0.ts", "/seg1.ts?chunked=1&piece=7000", "/seg2.ts"};
  M3uHttpMgr *me = open(paths[0]);
  ASSERT_NE(me, nullptr);
  std::string got;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) switchTo(me, url(paths[i]));
    ASSERT_TRUE(waitUntil([&] { return complete(me); })) << paths[i];
    got += read(me);
  }
  EXPECT_TRUE(got == file("seg0.ts") + file("seg1.ts") + file("seg2.ts"));
  EXPECT_EQ(messages_.count(LOCAL_HTTP_EVENT_URL), 3);
  EXPECT_EQ(messages_.count(LOCAL_HTTP_EVENT_TIME), 3);
}

TEST_F(SegmentDownload, AFourthDownloadAtOnceFailsAndLongUrlsAreRefused) {
  writeBytes(dir_ / "a.ts", 100);
  for (int i = 0; i < M3U_HTTP_MGR_INSTANCES; ++i) ASSERT_NE(open("/a.ts"), nullptr) << i;
  EXPECT_EQ(m3u_http_mgr_open(url("/a.ts").c_str(), "rb"), nullptr);
  closeAll();
  const std::string longUrl = url("/") + std::string(LOCAL_HTTP_URL_SIZE, 'a');
  EXPECT_EQ(m3u_http_mgr_open(longUrl.c_str(), "rb"), nullptr);
  M3uHttpMgr *me = open("/a.ts");
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(read(me).size(), 100u);
  const size_t asked = server_.requests().size();
  switchTo(me, longUrl);
  ASSERT_TRUE(waitUntil([&] { return messages_.count(LOCAL_HTTP_EVENT_FAILED) == 1; }));
  // A redirect or a switch to another scheme fails too, unfetched.
  switchTo(me, "https://127.0.0.1:" + std::to_string(server_.port()) + "/a.ts");
  ASSERT_TRUE(waitUntil([&] { return messages_.count(LOCAL_HTTP_EVENT_FAILED) == 2; }));
  EXPECT_EQ(server_.requests().size(), asked);
}

}  // namespace
