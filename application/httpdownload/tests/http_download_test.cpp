// The HTTP download module over real transport sessions and the loopback HTTP server.
#include "../../../network/transport/tests/transport_test_env.h"
#include "http_download.h"

#include <atomic>

using namespace transporttest;

namespace {

// What the server's /big route sends.
std::string bigBody(size_t size) {
  std::string block;
  for (int r = 0; r < 256; ++r)
    for (int i = 0; i < 256; ++i) block += static_cast<char>(i);
  std::string out;
  while (out.size() < size) out += block.substr(0, std::min(block.size(), size - out.size()));
  return out;
}

struct Calls {
  std::mutex lock;
  std::condition_variable changed;
  struct Call {
    bool null;
    std::string bytes;
    long size;
    std::thread::id thread;
  };
  std::vector<Call> list;
  void add(Call c) {
    {
      std::lock_guard hold(lock);
      list.push_back(std::move(c));
    }
    changed.notify_all();
  }
  bool waitCount(size_t n) {
    std::unique_lock hold(lock);
    return changed.wait_for(hold, kWait, [&] { return list.size() >= n; });
  }
  static void whole(void *user, const char *buffer, int size) {
    static_cast<Calls *>(user)->add({buffer == nullptr, buffer ? std::string(buffer, size) : "", size,
                                     std::this_thread::get_id()});
  }
  static void stream(void *user1, void *, DataStream *s, long size) {
    static_cast<Calls *>(user1)->add({s == nullptr, readStream(s), size, std::this_thread::get_id()});
  }
};

class HttpDownloads : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    up();
    serve();
    ASSERT_EQ(HttpDownload_initialize(), 1);
    EXPECT_EQ(HttpDownload_initialize(), 1);
    EXPECT_EQ(HttpDownload_start(), 1);
  }
  void TearDown() override {
    onLoop([] { HttpDownload_stop(); });
    HttpDownload_finalize();
    TransportTest::TearDown();
  }
  int onLoopInt(const std::function<int()> &fn) {
    int result = 0;
    onLoop([&] { result = fn(); });
    return result;
  }
  Calls calls_;
};

TEST_F(HttpDownloads, TheWholeBodyReachesTheCallbackOnTheStartersLoop) {
  const std::string address = url("/big?size=300000");
  const int id = onLoopInt([&] { return HttpDownload_download(address.c_str(), &calls_, Calls::whole); });
  ASSERT_GE(id, 1);
  ASSERT_TRUE(calls_.waitCount(1));
  EXPECT_FALSE(calls_.list[0].null);
  EXPECT_EQ(calls_.list[0].bytes, bigBody(300000));
  EXPECT_EQ(calls_.list[0].thread, loop_->threadId());
  // The slot is free again once the callback has returned.
  loop_->sync();
  EXPECT_EQ(HttpDownload_getStatus(id), HTTP_DOWNLOAD_IDLE);
  void *table = nullptr;
  ASSERT_EQ(sdk_queryModule("HttpDownload", &table), 1);
  EXPECT_EQ(static_cast<HttpDownloadInterface *>(table)->download, &HttpDownload_download);
}

TEST_F(HttpDownloads, EveryFailureCallsBackOnceWithNull) {
  for (const std::string &address : {url("/status/501"), url("/short"), std::string("http://127.0.0.1:1/"),
                                    std::string("usb://nothing")}) {
    SCOPED_TRACE(address);
    const size_t before = calls_.list.size();
    const int id = onLoopInt([&] { return HttpDownload_download(address.c_str(), &calls_, Calls::whole); });
    ASSERT_GE(id, 1);
    ASSERT_TRUE(calls_.waitCount(before + 1));
    loop_->sync();
    std::lock_guard hold(calls_.lock);
    ASSERT_EQ(calls_.list.size(), before + 1);
    EXPECT_TRUE(calls_.list.back().null);
    EXPECT_EQ(HttpDownload_getStatus(id), HTTP_DOWNLOAD_FAILED);
  }
}

// A download that the server redirects into the box's own files (or resources) fails like any
// other, whole or streamed: the callback gets null, never the box's bytes.
TEST_F(HttpDownloads, ARedirectIntoTheBoxFailsAndHandsOverNothing) {
  writeFile(dir_ / "secret.txt", "SECRET-OF-THE-BOX");
  for (const std::string &address : {url("/to?location=file%3A%2F%2F%2Fsecret.txt"),
                                    url("/to?location=ui%3A%2F%2Ffile%3A%2F%2F%2Fsecret.txt")}) {
    SCOPED_TRACE(address);
    const size_t before = calls_.list.size();
    onLoop([&] {
      EXPECT_GE(HttpDownload_download(address.c_str(), &calls_, Calls::whole), 1);
      EXPECT_GE(HttpDownload_downloadDatastream(address.c_str(), 0, &calls_, nullptr, Calls::stream), 1);
    });
    ASSERT_TRUE(calls_.waitCount(before + 2));
    loop_->sync();
    std::lock_guard hold(calls_.lock);
    ASSERT_EQ(calls_.list.size(), before + 2);
    for (size_t i = before; i < calls_.list.size(); ++i) {
      EXPECT_TRUE(calls_.list[i].null);
      EXPECT_EQ(calls_.list[i].bytes.find("SECRET"), std::string::npos);
    }
  }
  EXPECT_TRUE(logged("to scheme \"file\" refused"));
  EXPECT_TRUE(logged("to scheme \"ui\" refused"));
}

TEST_F(HttpDownloads, AStreamDownloadHandsOverItsStreamAndA404GivesNone) {
  const std::string ok = url("/hello"), missing = url("/status/404"), failing = url("/status/502");
  onLoop([&] {
    EXPECT_GE(HttpDownload_downloadDatastream(ok.c_str(), 7, &calls_, nullptr, Calls::stream), 1);
  });
  ASSERT_TRUE(calls_.waitCount(1));
  EXPECT_FALSE(calls_.list[0].null);
  EXPECT_EQ(calls_.list[0].bytes, "hello world");
  EXPECT_EQ(calls_.list[0].size, 11);
  onLoop([&] { HttpDownload_downloadDatastream(missing.c_str(), 0, &calls_, nullptr, Calls::stream); });
  ASSERT_TRUE(calls_.waitCount(2));
  EXPECT_TRUE(calls_.list[1].null);
  onLoop([&] { HttpDownload_downloadDatastream(failing.c_str(), 0, &calls_, nullptr, Calls::stream); });
  ASSERT_TRUE(calls_.waitCount(3));
  EXPECT_TRUE(calls_.list[2].null);
}

TEST_F(HttpDownloads, AFinishedDownloadWithoutCallbackIsReadUntilClosed) {
  const std::string address = url("/hello");
  const int id = onLoopInt([&] { return HttpDownload_download(address.c_str(), nullptr, nullptr); });
  ASSERT_GE(id, 1);
  char buffer[64] = {};
  ASSERT_TRUE(waitUntil([&] { return HttpDownload_getStatus(id) == HTTP_DOWNLOAD_FINISHED; }));
  int n = 0;
  onLoop([&] { n = HttpDownload_read(id, buffer, sizeof buffer); });
  EXPECT_EQ(n, 11);
  EXPECT_EQ(std::string(buffer, 11), "hello world");
  onLoop([&] { EXPECT_EQ(HttpDownload_close(id), 0); });
  EXPECT_EQ(HttpDownload_read(id, buffer, sizeof buffer), -1);
  EXPECT_EQ(HttpDownload_getStatus(id), HTTP_DOWNLOAD_IDLE);
}

TEST_F(HttpDownloads, IdsOutsideThePoolAndAFullPoolGiveMinusOne) {
  for (int id : {0, 65, -1}) {
    EXPECT_EQ(HttpDownload_getStatus(id), -1) << id;
    EXPECT_EQ(HttpDownload_close(id), -1) << id;
    char b[4];
    EXPECT_EQ(HttpDownload_read(id, b, 4), -1) << id;
  }
  EXPECT_EQ(HttpDownload_download(nullptr, &calls_, Calls::whole), -1);
  // 64 downloads started in one go (no notice can run in between) fill the pool.
  const std::string address = url("/silent");
  std::vector<int> ids;
  onLoop([&] {
    for (int i = 0; i < 65; ++i) ids.push_back(HttpDownload_download(address.c_str(), nullptr, nullptr));
  });
  for (int i = 0; i < 64; ++i) EXPECT_EQ(ids[i], i + 1);
  EXPECT_EQ(ids[64], -1);
}

TEST_F(HttpDownloads, TheEpgRequestCarriesItsParametersEncoded) {
  const std::string base = url("/");
  char *all = HttpDownload_epgUrl(base.c_str(), 12, nullptr, nullptr, nullptr, 0, 5, nullptr);
  EXPECT_EQ(std::string(all), base + "EITServlet?actionMode=0&srvId=12&srvIdMask=0");
  std::free(all);
  char *some = HttpDownload_epgUrl(base.c_str(), 3, "20261218000000", "2026 12 19", "zh&en=1", 2, 5, "news&sport/hd");
  EXPECT_EQ(std::string(some), base +
                                   "EITServlet?actionMode=2&srvId=3&srvIdMask=5&startTime=20261218000000"
                                   "&endTime=2026%2012%2019&language=zh%26en%3D1&groupName=news%26sport%2Fhd");
  std::free(some);
  char *wide = HttpDownload_epgUrl(base.c_str(), 1, nullptr, nullptr, nullptr, 4, 5, std::string(2000, 'g').c_str());
  EXPECT_NE(std::string(wide).find("srvIdMask=0&groupName=" + std::string(2000, 'g')), std::string::npos);
  std::free(wide);
  // Through the module, to the server.
  const int id = onLoopInt([&] {
    return tavrix_download_epg_data(base.c_str(), 9, nullptr, nullptr, "en", 0, 5, "a&b c", &calls_, Calls::whole);
  });
  ASSERT_GE(id, 1);
  ASSERT_TRUE(calls_.waitCount(1));
  EXPECT_NE(serverLog().find("GET /EITServlet?actionMode=0&srvId=9&srvIdMask=0&language=en&groupName=a%26b%20c "),
            std::string::npos)
      << serverLog();
}

}  // namespace
