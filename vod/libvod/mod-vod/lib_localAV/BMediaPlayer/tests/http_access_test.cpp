// The HTTP access against a loopback python3 server: reads at random positions of a 20 MB
// file, the buffer's seeks and compaction, the ioctls, chunked bodies, redirects and cookies,
// every way a source fails, two configurations at once, and closing beside a waiting read.
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http_access_env.h"
#include "local_http_mgr.h"
// After the SDK test helpers, which declare the porting calls it uses.
#include "../../../lib_misc/tests/box_network_env.h"

namespace {

using httptest::countRequests;
using httptest::Events;
using httptest::ioctlU32;
using httptest::ioctlU64;
using httptest::positions;
using httptest::readBytes;
using httptest::waitUntil;
using httptest::writeBytes;

class HttpAccess : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    ASSERT_TRUE(server_.start(dir_));
  }
  void TearDown() override {
    for (LocalHttpAccess *me : open_) local_http_mgr_close(me);
    server_.stop();
    SdkTest::TearDown();
  }
  // Opens `path` of the server with the events recorded; closed at the end of the test.
  LocalHttpAccess *open(const std::string &path, const LocalHttpConfig *config = nullptr) {
    return openUrl(server_.url(path), config);
  }
  LocalHttpAccess *openUrl(const std::string &url, const LocalHttpConfig *config = nullptr) {
    LocalHttpAccess *me = config ? local_http_mgr_open_with(config, url.c_str(), "rb")
                                 : httptest::openAccess(url);
    if (me) {
      if (!config || config->callback_shape == LOCAL_HTTP_CALLBACK_ACCESS) events_.install(me);
      open_.push_back(me);
    }
    return me;
  }
  void close(LocalHttpAccess *me) {
    open_.erase(std::remove(open_.begin(), open_.end(), me), open_.end());
    local_http_mgr_close(me);
  }
  // Opens and waits until the download runs.
  LocalHttpAccess *openRunning(const std::string &path) {
    const int before = events_.count(LOCAL_HTTP_EVENT_URL);
    LocalHttpAccess *me = open(path);
    if (me && !waitUntil([&] { return events_.count(LOCAL_HTTP_EVENT_URL) > before; })) return nullptr;
    return me;
  }
  bool waitCached(LocalHttpAccess *me, uint32_t n) {
    return waitUntil([&] { return positions(me).cached >= n; });
  }
  int gets() const { return countRequests(server_, "GET "); }

  httptest::Server server_;
  Events events_;
  std::vector<LocalHttpAccess *> open_;
};

TEST_F(HttpAccess, RandomReadsOfALargeFileEqualItsBytes) {
  const std::string file = writeBytes(dir_ / "big.bin", 20 * 1024 * 1024, 7);
  LocalHttpAccess *me = openRunning("/file/big.bin");
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(ioctlU64(me, LOCAL_HTTP_IOCTL_LENGTH), file.size());
  std::mt19937 engine(3);
  // restart: where the current download began; maxPos: the furthest read position since.
  // The buffer holds at least [max(restart, maxPos - keep_back), the download position).
  uint64_t pos = 0, restart = 0, maxPos = 0;
  int far = 0, shortSeeks = 0;
  for (int step = 0; step < 300; ++step) {
    const size_t n = 1 + engine() % 65536;
    const std::string got = readBytes(me, n);
    const size_t want = std::min<uint64_t>(n, file.size() - pos);
    ASSERT_EQ(got.size(), want) << "step " << step << " at " << pos;
    ASSERT_TRUE(got == file.substr(pos, want)) << "step " << step << " at " << pos;
    pos += want;
    maxPos = std::max(maxPos, pos);
    ASSERT_EQ(ioctlU64(me, LOCAL_HTTP_IOCTL_POSITION), pos);
    const uint32_t kind = engine() % 8;
    const uint64_t low = std::max<uint64_t>(restart, maxPos > me->keep_back ? maxPos - me->keep_back : 0);
    uint64_t to = pos;
    if (kind < 3 && pos > low) {
      // Back within the kept bytes.
      to = low + engine() % (pos - low);
      ++shortSeeks;
    } else if (kind < 5) {
      // Forward within what has arrived.
      const uint32_t cached = ioctlU32(me, LOCAL_HTTP_IOCTL_BUFFERED);
      if (cached < 2) continue;
      to = pos + engine() % (cached - 1);
      ++shortSeeks;
    } else if (kind == 5) {
      // Far: ahead of anything the buffer can hold, or before where this download began.
      to = pos + 6 * 1024 * 1024 + engine() % (4 * 1024 * 1024);
      if (to >= file.size()) to = restart > 0 ? engine() % restart : file.size() / 2;
      if (to >= restart && to < pos + 6 * 1024 * 1024) continue;
      restart = maxPos = to;
      ++far;
    } else {
      continue;
    }
    BMediaU64 at{static_cast<uint32_t>(to >> 32), static_cast<uint32_t>(to)};
    local_http_mgr_ioctl(me, LOCAL_HTTP_IOCTL_SEEK_SET, &at);
    pos = to;
    maxPos = std::max(maxPos, pos);
    ASSERT_EQ(ioctlU64(me, LOCAL_HTTP_IOCTL_POSITION), pos);
  }
  EXPECT_GT(far, 5);
  EXPECT_GT(shortSeeks, 50);
  // One request at the open and one ranged request per far seek; the short ones cost none.
  EXPECT_EQ(gets(), 1 + far);
}

TEST_F(HttpAccess, SeeksInsideAndOutsideTheBuffer) {
  const std::string file = writeBytes(dir_ / "f.bin", 5000000);
  LocalHttpAccess *me = openRunning("/file/f.bin?stall=1000000");
  ASSERT_NE(me, nullptr);
  ASSERT_TRUE(waitCached(me, 1000000));
  ASSERT_EQ(readBytes(me, 600000), file.substr(0, 600000));
  auto p = positions(me);
  EXPECT_EQ(p.filepos, 1000000u);
  EXPECT_EQ(p.tail, 1000000u);
  EXPECT_EQ(p.head, 600000u);

  local_http_mgr_seek(me, 500000, 0);
  p = positions(me);
  EXPECT_EQ(p.head, 500000u);
  EXPECT_EQ(p.cached, 500000u);
  EXPECT_EQ(gets(), 1);

  // Beyond the file: nothing changes.
  local_http_mgr_seek(me, 5000001, 0);
  const auto same = positions(me);
  EXPECT_EQ(same.head, p.head);
  EXPECT_EQ(same.tail, p.tail);
  EXPECT_EQ(same.cached, p.cached);
  EXPECT_EQ(same.filepos, p.filepos);

  // The position where the download stands is not in the buffer.
  local_http_mgr_seek(me, 1000000, 0);
  ASSERT_EQ(gets(), 2);
  EXPECT_NE(server_.requests()[1].find("\r\nRange: bytes=1000000-"), std::string::npos);
  EXPECT_EQ(server_.requests()[0].find("\r\nRange: bytes=0-"), server_.requests()[0].find("\r\nRange:"));
  EXPECT_EQ(readBytes(me, 300000), file.substr(1000000, 300000));
}

TEST_F(HttpAccess, CompactionKeepsTheBytesBeforeTheReader) {
  const std::string file = writeBytes(dir_ / "f.bin", 3000000);
  LocalHttpAccess *me = openRunning("/file/f.bin?stall=2615000");
  ASSERT_NE(me, nullptr);
  ASSERT_TRUE(waitCached(me, 2615000));
  std::string block(2600000, '\0');
  ASSERT_EQ(local_http_mgr_read(me, block.data(), 2600000), 2600000);
  ASSERT_TRUE(block == file.substr(0, 2600000));
  ASSERT_TRUE(waitUntil([&] { return positions(me).head == 16384; }));
  const auto p = positions(me);
  EXPECT_EQ(p.tail, 31384u);
  EXPECT_EQ(p.cached, 15000u);
  local_http_mgr_seek(me, 2600000 - 16384, 0);
  EXPECT_EQ(positions(me).head, 0u);
  EXPECT_EQ(readBytes(me, 31384), file.substr(2600000 - 16384, 31384));
  EXPECT_EQ(gets(), 1);
}

TEST_F(HttpAccess, ReadsPositionsAndTheEnd) {
  const std::string file = writeBytes(dir_ / "f.bin", 1000000);
  writeBytes(dir_ / "small.bin", 4000);
  LocalHttpAccess *me = openRunning("/file/f.bin");
  ASSERT_NE(me, nullptr);
  ASSERT_EQ(readBytes(me, 4096), file.substr(0, 4096));
  EXPECT_EQ(ioctlU64(me, LOCAL_HTTP_IOCTL_POSITION), 4096u);
  EXPECT_EQ(ioctlU64(me, LOCAL_HTTP_IOCTL_LENGTH), 1000000u);
  EXPECT_EQ(ioctlU32(me, LOCAL_HTTP_IOCTL_BUFFER_SIZE), 2621440u);
  EXPECT_EQ(ioctlU32(me, LOCAL_HTTP_IOCTL_BUFFER_SIZE2), 2621440u);
  ASSERT_TRUE(waitUntil([&] { return ioctlU32(me, LOCAL_HTTP_IOCTL_COMPLETE) == 1; }));
  // The last 4,000 bytes: a read of 10,000 gives them, then the end.
  local_http_mgr_seek(me, 1000000 - 4000, 0);
  std::string block(10000, '\0');
  ASSERT_EQ(local_http_mgr_read(me, block.data(), 10000), 4000);
  EXPECT_TRUE(block.substr(0, 4000) == file.substr(1000000 - 4000));
  EXPECT_EQ(local_http_mgr_read(me, block.data(), 10000), 0);
  EXPECT_EQ(ioctlU32(me, LOCAL_HTTP_IOCTL_ALL_READ), 1u);
  EXPECT_EQ(gets(), 1);

  // Without a length the body ends when the server closes; an empty file ends at once.
  LocalHttpAccess *unsized = openRunning("/nolength?size=70000");
  ASSERT_NE(unsized, nullptr);
  EXPECT_EQ(readBytes(unsized, 100000), std::string(70000, 'n'));
  EXPECT_EQ(ioctlU64(unsized, LOCAL_HTTP_IOCTL_LENGTH), 70000u);
  writeBytes(dir_ / "empty.bin", 0);
  LocalHttpAccess *empty = openRunning("/file/empty.bin?norange=1");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(readBytes(empty, 100), "");

  // Read at once after the open (the connection is still being made), whole with one read.
  LocalHttpAccess *small = open("/file/small.bin?norange=1");
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(readBytes(small, 10000).size(), 4000u);
  EXPECT_EQ(ioctlU64(small, LOCAL_HTTP_IOCTL_LENGTH), 4000u);
}

// A read that finds too few bytes gives up after the read time limit (265 ms) and never hangs.
void expectReadsTimeOut(LocalHttpAccess *me, int length) {
  std::string block(static_cast<size_t>(length), '\0');
  for (int i = 0; i < 3; ++i) {
    const auto start = httptest::Clock::now();
    EXPECT_EQ(local_http_mgr_read(me, block.data(), length), -1);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(httptest::Clock::now() - start);
    EXPECT_GE(took.count(), 265);
    EXPECT_LT(took.count(), 20000);
  }
}

TEST_F(HttpAccess, AStalledDownloadTimesReadsOut) {
  writeBytes(dir_ / "f.bin", 1000000);
  LocalHttpAccess *me = openRunning("/file/f.bin?stall=4000");
  ASSERT_NE(me, nullptr);
  ASSERT_TRUE(waitCached(me, 4000));
  expectReadsTimeOut(me, 10000);
  std::string block(4000, '\0');
  EXPECT_EQ(local_http_mgr_read(me, block.data(), 4000), 4000);

  // A server that never answers the request: the state step waits for the header holding the
  // record's lock, and the reads still give up in their own time.
  LocalHttpAccess *silent = open("/silent");
  ASSERT_NE(silent, nullptr);
  ASSERT_TRUE(waitUntil([&] { return countRequests(server_, "GET /silent") == 1; }));
  expectReadsTimeOut(silent, 100);
}

// A body whose connection closes before its announced length is asked again with a Range
// from where it stopped, three times; then it ends there and the reader meets the end of the
// data instead of waiting for ever.
TEST_F(HttpAccess, ACutBodyIsResumedThriceThenEndsWhereItStands) {
  const std::string file = writeBytes(dir_ / "f.bin", 1000000);
  const int before = gets();
  LocalHttpAccess *me = openRunning("/file/f.bin?cut=50000");
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(readBytes(me, 1000000), file.substr(0, 200000));
  std::string block(100, '\0');
  EXPECT_EQ(local_http_mgr_read(me, block.data(), 100), 0) << "the end of the data";
  EXPECT_EQ(gets(), before + 4);
  for (int i = 1; i <= 3; ++i)
    EXPECT_NE(server_.requests()[server_.requests().size() - 4 + i].find("\r\nRange: bytes=" + std::to_string(i * 50000) + "-"),
              std::string::npos)
        << i;
  EXPECT_EQ(ioctlU64(me, LOCAL_HTTP_IOCTL_LENGTH), 200000u);
}

// A body that trickles (188 bytes a second) fails at the progress time-out: the reader meets
// the end of the data and the owner hears the failure once. A download held by its reader
// (the ring full, nothing read) is no stall: all of it is read afterwards.
TEST_F(HttpAccess, ADownloadThatTricklesFailsAtTheProgressTimeOut) {
  loadConfig("vod-http-progress-timeout = 600\n");
  writeBytes(dir_ / "f.bin", 100000);
  LocalHttpAccess *slow = openRunning("/file/f.bin?pace=250&piece=47");
  ASSERT_NE(slow, nullptr);
  const auto start = httptest::Clock::now();
  EXPECT_LT(readBytes(slow, 100000).size(), 2000u);
  EXPECT_LT(httptest::Clock::now() - start, std::chrono::seconds(10));
  ASSERT_TRUE(waitUntil([&] { return events_.count(LOCAL_HTTP_EVENT_FAILED) == 1; }));
  close(slow);

  const std::string big = writeBytes(dir_ / "big.bin", 4000000);
  LocalHttpAccess *held = openRunning("/file/big.bin");
  ASSERT_NE(held, nullptr);
  ASSERT_TRUE(waitCached(held, 2500000));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(readBytes(held, big.size()) == big);
  EXPECT_EQ(events_.count(LOCAL_HTTP_EVENT_FAILED), 1) << "only the trickle's";
}

TEST_F(HttpAccess, SurplusBeyondTheAnnouncedLengthIsDropped) {
  const std::string file = writeBytes(dir_ / "f.bin", 1000);
  LocalHttpAccess *me = openRunning("/file/f.bin?extra=500");
  ASSERT_NE(me, nullptr);
  ASSERT_TRUE(waitUntil([&] { return ioctlU32(me, LOCAL_HTTP_IOCTL_COMPLETE, 0) == 1; }));
  const auto p = positions(me);
  EXPECT_EQ(p.filepos, 1000u);
  EXPECT_EQ(ioctlU32(me, LOCAL_HTTP_IOCTL_BUFFERED), 1000u);
  EXPECT_EQ(readBytes(me, 2000), file);
}

// Resume reconnects with a Range at the download position and keeps the buffered bytes; with
// the buffer all but full, the new answer's body waits on the socket until the reader has made
// room. Nothing is lost or doubled.
TEST_F(HttpAccess, ResumeKeepsTheBufferedBytes) {
  const std::string file = writeBytes(dir_ / "f.bin", 5000000);
  for (uint32_t kept : {200000u, 2600000u}) {
    const int before = gets();
    LocalHttpAccess *me = openRunning("/file/f.bin?one=1&stall=" + std::to_string(kept));
    ASSERT_NE(me, nullptr);
    ASSERT_TRUE(waitCached(me, kept));
    local_http_mgr_ioctl(me, LOCAL_HTTP_IOCTL_RESUME, nullptr);
    ASSERT_EQ(gets(), before + 2);
    EXPECT_NE(server_.requests().back().find("\r\nRange: bytes=" + std::to_string(kept) + "-"), std::string::npos);
    // The second answer stalls after as many bytes again (or ends with the file).
    const size_t upTo = std::min<size_t>(2 * size_t{kept}, file.size());
    EXPECT_EQ(readBytes(me, upTo), file.substr(0, upTo)) << kept;
    close(me);
  }
}

// The cable pulled mid-download: the body stops with the connection left open, reads of what
// has not arrived time out, and once the cable is back a resume or a seek to where the download
// stands asks for the rest with a Range and the reader gets exactly the file's bytes.
TEST_F(HttpAccess, ACablePulledMidDownloadResumesWithTheRightBytes) {
  const std::string file = writeBytes(dir_ / "f.bin", 600000);
  const std::filesystem::path cable = dir_ / "cable-down";
  struct Case {
    const char *name;
    void (*goOn)(LocalHttpAccess *, uint64_t);
  };
  const Case cases[] = {
      {"resume", [](LocalHttpAccess *me, uint64_t) { local_http_mgr_ioctl(me, LOCAL_HTTP_IOCTL_RESUME, nullptr); }},
      {"seek", [](LocalHttpAccess *me, uint64_t at) { local_http_mgr_seek(me, at, 0); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int before = gets();
    LocalHttpAccess *me = openRunning("/file/f.bin?cable=1&pace=1");
    ASSERT_NE(me, nullptr);
    ASSERT_TRUE(waitCached(me, 50000));
    std::ofstream(cable).flush();
    // The download stands still once the bytes in flight have arrived.
    uint64_t at = positions(me).filepos;
    ASSERT_TRUE(waitUntil([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const uint64_t now = positions(me).filepos;
      return std::exchange(at, now) == now;
    }));
    ASSERT_LT(at, file.size());
    EXPECT_EQ(readBytes(me, static_cast<size_t>(at)), file.substr(0, static_cast<size_t>(at)));
    expectReadsTimeOut(me, 4096);
    EXPECT_EQ(gets(), before + 1);

    std::filesystem::remove(cable);
    c.goOn(me, at);
    ASSERT_TRUE(waitUntil([&] { return gets() == before + 2; }));
    EXPECT_NE(server_.requests().back().find("\r\nRange: bytes=" + std::to_string(at) + "-"), std::string::npos);
    EXPECT_EQ(ioctlU64(me, LOCAL_HTTP_IOCTL_POSITION), at);
    EXPECT_EQ(readBytes(me, file.size()), file.substr(static_cast<size_t>(at)));
    EXPECT_TRUE(waitUntil([&] { return ioctlU32(me, LOCAL_HTTP_IOCTL_COMPLETE, 0) == 1; }));
    close(me);
  }
}

// A resume whose reconnects fail for good leaves the kept buffer behind; a later seek elsewhere
// or a new URL starts the buffer afresh rather than serving those bytes as the new ones.
TEST_F(HttpAccess, ASeekAfterAFailedResumeReadsTheNewPosition) {
  const std::string file = writeBytes(dir_ / "f.bin", 600000);
  const std::string other = writeBytes(dir_ / "g.bin", 600000, 2);
  const std::filesystem::path down = dir_ / "cable-down", refuse = dir_ / "cable-refuse";
  struct Case {
    const char *name;
    void (*goOn)(LocalHttpAccess *, const std::string &);
    std::string expected;
  };
  const Case cases[] = {
      {"seek", [](LocalHttpAccess *me, const std::string &) { local_http_mgr_seek(me, 400000, 0); },
       file.substr(400000, 100000)},
      {"new url",
       [](LocalHttpAccess *me, const std::string &url) {
         local_http_mgr_ioctl(me, LOCAL_HTTP_IOCTL_NEW_URL, const_cast<char *>(url.c_str()));
       },
       other.substr(0, 100000)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int failed = events_.count(LOCAL_HTTP_EVENT_FAILED);
    LocalHttpAccess *me = openRunning("/file/f.bin?cable=1&pace=1");
    ASSERT_NE(me, nullptr);
    ASSERT_TRUE(waitCached(me, 50000));
    std::ofstream(refuse).flush();
    std::ofstream(down).flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::filesystem::remove(down);
    local_http_mgr_ioctl(me, LOCAL_HTTP_IOCTL_RESUME, nullptr);
    ASSERT_TRUE(waitUntil([&] { return events_.count(LOCAL_HTTP_EVENT_FAILED) > failed; }));
    std::filesystem::remove(refuse);
    c.goOn(me, server_.url("/file/g.bin?cable=1"));
    EXPECT_EQ(readBytes(me, 100000), c.expected);
    close(me);
  }
}

TEST_F(HttpAccess, HeaderAndBodyInOneReceive) {
  writeBytes(dir_ / "f.bin", 100000);
  LocalHttpAccess *me = open("/file/f.bin?one=1&stall=3000");
  ASSERT_NE(me, nullptr);
  ASSERT_TRUE(events_.waitFor(LOCAL_HTTP_EVENT_URL));
  // Nothing more comes after the first write, so the buffer holds exactly those bytes.
  const auto p = positions(me);
  EXPECT_EQ(p.cached, 3000u);
  EXPECT_EQ(p.filepos, 3000u);
  EXPECT_EQ(events_.list()[0].url, server_.url("/file/f.bin?one=1&stall=3000"));
}

TEST_F(HttpAccess, ChunkedBodyStraddlingReceives) {
  const std::string file = writeBytes(dir_ / "f.bin", 400000);
  LocalHttpAccess *me = openRunning("/file/f.bin?chunked=1&pieces=1,7,65536&norange=1");
  ASSERT_NE(me, nullptr);
  std::string got;
  bool completeEarly = false;
  while (got.size() < file.size()) {
    if (ioctlU32(me, LOCAL_HTTP_IOCTL_COMPLETE, 7) == 1 && positions(me).filepos < file.size()) completeEarly = true;
    const std::string part = readBytes(me, 1000);
    if (part.empty()) break;
    got += part;
  }
  EXPECT_FALSE(completeEarly);
  EXPECT_TRUE(got == file) << got.size();
  ASSERT_TRUE(waitUntil([&] { return ioctlU32(me, LOCAL_HTTP_IOCTL_COMPLETE, 0) == 1; }));
  EXPECT_EQ(ioctlU32(me, LOCAL_HTTP_IOCTL_COMPLETE, 0), 1u);
  EXPECT_EQ(events_.count(LOCAL_HTTP_EVENT_TIME), 1);
  EXPECT_EQ(events_.count(LOCAL_HTTP_EVENT_SPEED), 1);
  EXPECT_EQ(readBytes(me, 1000), "");
  EXPECT_EQ(ioctlU32(me, LOCAL_HTTP_IOCTL_RECV_ERROR), 0u);
}

TEST_F(HttpAccess, CompletionIsToldOnceAfterTheLastByte) {
  writeBytes(dir_ / "f.bin", 3000000);
  LocalHttpAccess *me = openRunning("/file/f.bin?stall=1000");
  ASSERT_NE(me, nullptr);
  ASSERT_TRUE(waitCached(me, 1000));
  EXPECT_EQ(ioctlU32(me, LOCAL_HTTP_IOCTL_COMPLETE, 7), 7u);  // untouched before the end
  close(me);
  writeBytes(dir_ / "g.bin", 300000);
  LocalHttpAccess *whole = openRunning("/file/g.bin");
  ASSERT_NE(whole, nullptr);
  ASSERT_TRUE(waitUntil([&] { return ioctlU32(whole, LOCAL_HTTP_IOCTL_COMPLETE, 0) == 1; }));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ioctlU32(whole, LOCAL_HTTP_IOCTL_COMPLETE, 0), 1u);
  EXPECT_EQ(events_.count(LOCAL_HTTP_EVENT_TIME), 1);
  EXPECT_EQ(events_.count(LOCAL_HTTP_EVENT_SPEED), 1);
}

TEST_F(HttpAccess, BadChunkSizeEndsTheBodyWithAReceiveError) {
  LocalHttpAccess *me = openRunning("/badchunk?line=FFFFFFFFFF");
  ASSERT_NE(me, nullptr);
  ASSERT_TRUE(waitUntil([&] { return ioctlU32(me, LOCAL_HTTP_IOCTL_RECV_ERROR) == 1; }));
  EXPECT_EQ(readBytes(me, 100), "hello");
  EXPECT_EQ(ioctlU32(me, LOCAL_HTTP_IOCTL_COMPLETE, 0), 1u);
}

TEST_F(HttpAccess, RedirectsAndCookies) {
  const std::string file = writeBytes(dir_ / "f.bin", 5000000);
  LocalHttpAccess *me = openRunning("/redirect/7?to=/file/f.bin%3Fcookie=session%3D42%26stall=100000");
  ASSERT_NE(me, nullptr);
  // Eight redirects, then the file; event 4 names the URL in use.
  EXPECT_EQ(gets(), 9);
  EXPECT_EQ(events_.list()[0].url, server_.url("/file/f.bin?cookie=session=42&stall=100000"));
  EXPECT_EQ(countRequests(server_, "Cookie:"), 0);
  local_http_mgr_seek(me, 4000000, 0);
  EXPECT_EQ(gets(), 10);
  EXPECT_NE(server_.requests()[9].find("\r\nCookie: session=42\r\n"), std::string::npos);
  EXPECT_EQ(readBytes(me, 1000), file.substr(4000000, 1000));
}

TEST_F(HttpAccess, NewUrlRestartsFromItsStart) {
  const std::string a = writeBytes(dir_ / "a.bin", 500000, 1);
  const std::string b = writeBytes(dir_ / "b.bin", 300000, 2);
  LocalHttpAccess *me = openRunning("/file/a.bin");
  ASSERT_NE(me, nullptr);
  ASSERT_EQ(readBytes(me, 1000), a.substr(0, 1000));
  std::string next = server_.url("/file/b.bin");
  local_http_mgr_ioctl(me, LOCAL_HTTP_IOCTL_NEW_URL, next.data());
  EXPECT_EQ(ioctlU64(me, LOCAL_HTTP_IOCTL_LENGTH), b.size());
  EXPECT_EQ(readBytes(me, 300000), b);
  EXPECT_EQ(events_.list().back().url, next);
  EXPECT_NE(server_.requests().back().find("GET /file/b.bin HTTP/1.1\r\n"), std::string::npos);
  EXPECT_NE(server_.requests().back().find("\r\nRange: bytes=0-"), std::string::npos);
}

// Each source ends in event 3; reads then answer the end of the data.
TEST_F(HttpAccess, SourcesThatFailForGood) {
  loadConfig("debug-libvod-level = 7\n");
  struct Case {
    std::string url;
    int requests;  // GETs the server saw, -1 when not counted
  };
  const std::string at = server_.url("");
  for (const Case &c : {
           Case{at + "/status/404", 2},
           Case{at + "/status/403", 2},
           Case{at + "/status/500", 2},
           Case{at + "/status/204", 2},
           Case{at + "/raw?line=HTTP/1.1%20abc", 2},
           Case{at + "/redirect/8?to=/status/200", 9},
           Case{at + "/ftp", 1},
           Case{at + "/loop/a", 9},
           Case{at + "/biglocation?len=5000", 1},
           Case{at + "/bigheader?len=70000", 5},
           Case{at + "/close", 5},
           Case{"http://127.0.0.1:1/none", 0},
           Case{"http://no-such-host.invalid:" + std::to_string(server_.port()) + "/x", 0},
       }) {
    const int before = gets();
    sdktest::Capture::clear();
    Events events;
    LocalHttpAccess *me = httptest::openAccess(c.url);
    ASSERT_NE(me, nullptr) << c.url;
    events.install(me);
    EXPECT_TRUE(events.waitFor(LOCAL_HTTP_EVENT_FAILED)) << c.url;
    EXPECT_EQ(events.count(LOCAL_HTTP_EVENT_URL), 0) << c.url;
    char block[100];
    EXPECT_EQ(local_http_mgr_read(me, block, sizeof block), 0) << c.url;
    if (c.requests >= 0) {
      EXPECT_EQ(gets() - before, c.requests) << c.url;
    }
    if (c.requests == 0) {
      // Six connects in all: the first and five retries.
      const std::string log = sdktest::Capture::all();
      size_t n = 0;
      for (size_t p = 0; (p = log.find("connect failed,reconnect times", p)) != std::string::npos; ++p) ++n;
      EXPECT_EQ(n, 5u) << c.url;
    }
    local_http_mgr_close(me);
    EXPECT_EQ(events.count(LOCAL_HTTP_EVENT_FAILED), 1) << c.url;
  }
}

// The box's network module over the simulator with a DNS responder on 127.0.0.1 that knows
// "media.test"; the accesses that use it are closed before it goes.
struct NamedNetwork {
  pid_t dns = -1;
  int port = 0;
  bool up(const std::filesystem::path &dir) {
    dns = libmisctest::startResponder("0", {"media.test=127.0.0.1"}, port);
    return port > 0 && libmisctest::startBoxNetwork(dir, port) == 0;
  }
  ~NamedNetwork() {
    if (port > 0) libmisctest::stopBoxNetwork();
    libmisctest::stopResponder(dns);
  }
};

// A host name resolves once and downloads; a name no server knows ends after six connects.
TEST_F(HttpAccess, NamesResolveThroughTheBoxsServers) {
  NamedNetwork network;
  ASSERT_TRUE(network.up(dir_));
  loadConfig("debug-libvod-level = 7\n");
  const std::string file = writeBytes(dir_ / "f.bin", 100000);
  const std::string port = std::to_string(server_.port());
  LocalHttpAccess *me = openUrl("http://media.test:" + port + "/file/f.bin");
  ASSERT_NE(me, nullptr);
  ASSERT_TRUE(events_.waitFor(LOCAL_HTTP_EVENT_URL));
  EXPECT_EQ(readBytes(me, 100000), file);
  EXPECT_NE(server_.requests()[0].find("\r\nHost: media.test:" + port + "\r\n"), std::string::npos);
  const std::string log = sdktest::Capture::all();
  size_t lookups = 0;
  for (size_t p = 0; (p = log.find("begin to dns request", p)) != std::string::npos; ++p) ++lookups;
  EXPECT_EQ(lookups, 1u);

  sdktest::Capture::clear();
  Events failed;
  LocalHttpAccess *unknown = httptest::openAccess("http://unknown.test:" + port + "/file/f.bin");
  ASSERT_NE(unknown, nullptr);
  failed.install(unknown);
  EXPECT_TRUE(failed.waitFor(LOCAL_HTTP_EVENT_FAILED));
  local_http_mgr_close(unknown);
  close(me);
  const std::string log2 = sdktest::Capture::all();
  size_t retries = 0;
  for (size_t p = 0; (p = log2.find("connect failed,reconnect times", p)) != std::string::npos; ++p) ++retries;
  EXPECT_EQ(retries, 5u);
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(HttpAccess, LargeSetCookieIsCut) {
  LocalHttpAccess *me = openRunning("/bigcookie?len=10000");
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(readBytes(me, 16), "0123456789abcdef");
  sdk_os_sem_wait(me->lock, -1);
  EXPECT_EQ(me->cookie_size, 4096u);
  EXPECT_EQ(std::string(me->cookie), std::string(4095, 'c'));
  sdk_os_sem_post(me->lock);
}

TEST_F(HttpAccess, UrlBytesArePercentEncodedAndGbkBecomesUtf8) {
  writeBytes(dir_ / "a b.bin", 10);
  // "中" in GBK is D6 D0; the server sees its UTF-8 form, percent-encoded.
  LocalHttpAccess *me = open("/file/a b\xd6\xd0.bin");
  ASSERT_NE(me, nullptr);
  ASSERT_TRUE(waitUntil([&] { return gets() >= 1; }));
  EXPECT_EQ(server_.requests()[0].rfind("GET /file/a%20b%E4%B8%AD.bin HTTP/1.1\r\nHost: 127.0.0.1:", 0), 0u)
      << server_.requests()[0];
}

TEST_F(HttpAccess, TwoConfigurationsRunSideBySide) {
  static LocalHttpInstancePool listPool{3, 0, {}};
  LocalHttpConfig lists = *local_http_mgr_default_config();
  lists.log_tag = "[M3U][LIST][DOWNLOAD]";
  lists.proc_name = "tLIST%d";
  lists.state_name = "dLIST%d";
  lists.lock_name = "mLIST%d";
  lists.proc_stack = 0x8000;
  lists.pool = &listPool;
  lists.socket_recv_buffer = 131072;
  lists.callback_shape = LOCAL_HTTP_CALLBACK_PLAIN;
  lists.completion_rule = LOCAL_HTTP_COMPLETE_QUIET;
  const std::string a = writeBytes(dir_ / "a.bin", 300000, 1);
  const std::string b = writeBytes(dir_ / "b.bin", 300000, 2);
  LocalHttpAccess *player = openRunning("/file/a.bin");
  ASSERT_NE(player, nullptr);
  LocalHttpAccess *list = open("/file/b.bin", &lists);
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(waitUntil([&] { return positions(list).state == LOCAL_HTTP_CONNECTED; }));
  std::set<std::string> names;
  if (DIR *d = opendir("/proc/self/task")) {
    while (dirent *e = readdir(d)) {
      std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string name;
      if (std::getline(comm, name)) names.insert(name);
    }
    closedir(d);
  }
  const std::string p = std::to_string(player->ins_id), l = std::to_string(list->ins_id);
  for (const std::string &name : {"tHP" + p, "dns" + p, "tLIST" + l, "dLIST" + l})
    EXPECT_EQ(names.count(name), 1u) << name;
  EXPECT_EQ(readBytes(list, 300000), b);
  EXPECT_EQ(readBytes(player, 300000), a);
  // The quiet rule answers completion without events.
  EXPECT_EQ(ioctlU32(list, LOCAL_HTTP_IOCTL_COMPLETE, 0), 1u);
  ASSERT_TRUE(waitUntil([&] { return ioctlU32(player, LOCAL_HTTP_IOCTL_COMPLETE, 0) == 1; }));
  EXPECT_EQ(events_.count(LOCAL_HTTP_EVENT_TIME), 1);
  const int number = list->ins_id;
  EXPECT_EQ(listPool.used[number], 1);
  close(list);
  EXPECT_EQ(listPool.used[number], 0);
}

TEST_F(HttpAccess, InstanceNumbersRunOut) {
  writeBytes(dir_ / "f.bin", 10);
  std::vector<LocalHttpAccess *> all;
  for (int i = 0; i < 8; ++i) {
    LocalHttpAccess *me = open("/file/f.bin");
    ASSERT_NE(me, nullptr) << i;
    all.push_back(me);
  }
  EXPECT_EQ(open("/file/f.bin"), nullptr);
  const int freed = all[3]->ins_id;
  close(all[3]);
  LocalHttpAccess *again = open("/file/f.bin");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->ins_id, freed);
}

// Closing mid-download, and closing from another thread while a read waits for bytes that
// never come; the sanitizer builds run these for leaks and uses after free.
TEST_F(HttpAccess, ThreadsCloseWhileReadsWait) {
  writeBytes(dir_ / "f.bin", 20 * 1024 * 1024);
  for (int round = 0; round < 3; ++round) {
    LocalHttpAccess *me = openRunning("/file/f.bin");
    ASSERT_NE(me, nullptr);
    readBytes(me, 100000);
    close(me);
  }
  for (int round = 0; round < 3; ++round) {
    LocalHttpAccess *me = openRunning("/file/f.bin?stall=1000");
    ASSERT_NE(me, nullptr);
    ASSERT_TRUE(waitCached(me, 1000));
    open_.erase(std::remove(open_.begin(), open_.end(), me), open_.end());
    std::atomic<bool> reading{false};
    std::atomic<int> result{1};
    std::thread reader([&] {
      char block[8192];
      reading = true;
      result = local_http_mgr_read(me, block, sizeof block);
    });
    ASSERT_TRUE(waitUntil([&] { return reading.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20 * round));
    std::thread closer([&] { local_http_mgr_close(me); });
    closer.join();
    reader.join();
    // The close either empties the buffer (the end) or the wait gives up.
    EXPECT_LE(result.load(), 0);
  }
}

}  // namespace
