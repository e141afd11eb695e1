// The list download against a loopback http.server subclass: lists with a length, chunked
// with and without ".m3u8" in their URL, without a length; the instance numbers, the request's
// lines, the status and reconnect rules, fetching another list, and URLs it must refuse.
#include <gtest/gtest.h>

#include <string>

#include "m3u_download_env.h"
#include "m3u_list_download.h"
#include "m3u_list_parser.h"

namespace {

using m3utest::Messages;
using m3utest::waitUntil;

// No #EXT-X-ENDLIST is written, so a parser takes the text for a live list. The second argument is
// a count: liveList(40, 500) names seg40.ts to seg539.ts.
std::string liveList(int first, int count) {
  std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\n";
  for (int i = first; i < first + count; ++i) text += "#EXTINF:2.000000,\nseg" + std::to_string(i) + ".ts\n";
  return text;
}

class ListDownload : public m3utest::DownloadTest {
 protected:
  // Clearing the vector keeps a second call from closing the same downloads twice.
  void closeAll() override {
    for (M3uListDownload *me : open_) m3u_list_download_close(me);
    open_.clear();
  }
  // Gives null when the open fails and then records nothing. The user handle is set before the
  // callback, so the callback is not installed without the handle it reports to.
  M3uListDownload *open(const std::string &path) {
    M3uListDownload *me = m3u_list_download_open(url(path).c_str(), "rb");
    if (me) {
      m3u_list_download_ioctl(me, LOCAL_HTTP_IOCTL_SET_USER, messages_.handle());
      m3u_list_download_ioctl(me, LOCAL_HTTP_IOCTL_SET_CALLBACK, Messages::function());
      open_.push_back(me);
    }
    return me;
  }
  void close(M3uListDownload *me) {
    // The pointer leaves open_ before the close, or closeAll would close it a second time.
    open_.erase(std::remove(open_.begin(), open_.end(), me), open_.end());
    m3u_list_download_close(me);
  }
  // Fits only codes that store a 32-bit number through the pointer; a code that stores nothing
  // reads as 0.
  static uint32_t ioctl(M3uListDownload *me, int code) {
    uint32_t v = 0;
    m3u_list_download_ioctl(me, code, &v);
    return v;
  }
  static bool complete(M3uListDownload *me) { return ioctl(me, LOCAL_HTTP_IOCTL_COMPLETE) == 1; }
  // As the HLS player takes a list: once complete, the cached bytes, then the end.
  static std::string take(M3uListDownload *me) {
    // The buffered size is asked for only after completion, because until then it can still grow.
    // A timeout gives a marker text that equals no list, so the caller's comparison fails.
    if (!waitUntil([&] { return complete(me); })) return "<not complete>";
    std::string text(ioctl(me, LOCAL_HTTP_IOCTL_BUFFERED), '\0');
    size_t got = 0;
    // One read may give fewer bytes than asked for, so reading goes on from got. An early end or
    // an error stops the loop, and the text is cut to what really came.
    while (got < text.size()) {
      const int n = m3u_list_download_read(me, text.data() + got, static_cast<int>(text.size() - got));
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    text.resize(got);
    char byte;
    // With the cache drained, one more read must give exactly 0. Both a further byte and a
    // negative result add the marker and so fail the caller's comparison.
    if (m3u_list_download_read(me, &byte, 1) != 0) text += "<no end>";
    return text;
  }

  std::vector<M3uListDownload *> open_;
};

TEST_F(ListDownload, ListWithLengthArrivesWholeAndParsesIntoTheQueue) {
  const std::string list = liveList(40, 500);
  writeFile(dir_ / "live.m3u8", list);
  M3uListDownload *me = open("/live.m3u8");
  ASSERT_NE(me, nullptr);
  const std::string text = take(me);
  ASSERT_EQ(text, list);
  M3uPlaylist pl{};
  m3u_list_parser_init(&pl);
  // The list's own URL is the base for its bare names, which is how seg40.ts becomes the full URL
  // checked at the head of the queue.
  ASSERT_EQ(m3u_list_parser_parse(&pl, text.data(), static_cast<int>(text.size()), url("/live.m3u8").c_str()), 0);
  int queued = 0;
  for (const M3uSlice *s = pl.queue; s; s = s->next) ++queued;
  EXPECT_EQ(queued, 500);
  EXPECT_EQ(std::string(pl.queue->url), url("/seg40.ts"));
  m3u_list_parser_free(&pl);
  // The request as the list download writes it, nothing more.
  const auto blocks = server_.requests();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0], "GET /live.m3u8 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_.port()) +
                           "\r\nUser-Agent: vlc/1.1.4 LibVLC/1.1.4\r\nIcy-MetaData: 1");
  // A fetch that succeeds sends no message to the callback.
  EXPECT_EQ(messages_.list().size(), 0u);
}

TEST_F(ListDownload, LoggedHeadersHideCookieValues) {
  loadConfig("debug-libvod-level = 7\n");
  writeFile(dir_ / "a.m3u8", liveList(1, 2));
  // The query spells the cookie value backwards, so a logged request URL cannot itself match the
  // search for the plain value below.
  M3uListDownload *me = open("/a.m3u8?cookie=24terces");
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(take(me), liveList(1, 2));
  const std::string log = sdktest::Capture::all();
  EXPECT_NE(log.find("[M3U][LIST][DOWNLOAD] ins_id:"), std::string::npos);
  // Finding the masked header proves that it was logged at all; without this check the next one
  // would also pass on a log with no headers.
  EXPECT_NE(log.find("Set-Cookie: <hidden>"), std::string::npos);
  EXPECT_EQ(log.find("secret42"), std::string::npos);
}

TEST_F(ListDownload, ChunkedListNamedM3u8EndsAtItsZeroSizeChunk) {
  const std::string list = liveList(1, 60);
  writeFile(dir_ / "live.m3u8", list);
  M3uListDownload *me = open("/live.m3u8?chunked=1&piece=100");
  ASSERT_NE(me, nullptr);
  // No time passes on the SDK clock: the zero-size chunk alone completes the list.
  sdk_testClock_hold(1);
  EXPECT_EQ(take(me), list);
}

TEST_F(ListDownload, ListsWithoutAnEndCompleteAfterTwoSecondsWithoutData) {
  const std::string list = liveList(1, 30);
  writeFile(dir_ / "list.txt", list);
  // The chunked query is the same as in the test before, but here the name lacks ".m3u8", and the
  // zero-size chunk does not end the list.
  for (const char *query : {"?chunked=1&piece=100", "?nolength=1"}) {
    SCOPED_TRACE(query);
    M3uListDownload *me = open(std::string("/list.txt") + query);
    ASSERT_NE(me, nullptr);
    // All bytes must be in before the clock is held, so that only the idle time is left to
    // complete the list. The two steps then look 100 ms before the limit and 100 ms after it.
    ASSERT_TRUE(waitUntil([&] { return ioctl(me, LOCAL_HTTP_IOCTL_BUFFERED) == list.size(); }));
    sdk_testClock_hold(1);
    EXPECT_FALSE(complete(me));
    sdk_testClock_advance(M3U_DOWNLOAD_IDLE_MS - 100);
    EXPECT_FALSE(complete(me));
    sdk_testClock_advance(200);
    EXPECT_TRUE(complete(me));
    sdk_testClock_hold(0);
    EXPECT_EQ(take(me), list);
    close(me);
  }
}

TEST_F(ListDownload, AFourthDownloadAtOnceFailsToOpen) {
  writeFile(dir_ / "a.m3u8", liveList(1, 3));
  std::vector<M3uListDownload *> three;
  for (int i = 0; i < M3U_LIST_DOWNLOAD_INSTANCES; ++i) {
    three.push_back(open("/a.m3u8"));
    ASSERT_NE(three.back(), nullptr) << i;
  }
  EXPECT_EQ(m3u_list_download_open(url("/a.m3u8").c_str(), "rb"), nullptr);
  const int freed = three[1]->ins_id;
  // Closing the middle download shows that the freed number is found again, which closing the last
  // one would not tell apart from reusing the highest number.
  close(three[1]);
  M3uListDownload *again = open("/a.m3u8");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->ins_id, freed);
}

TEST_F(ListDownload, Status403IsAskedOnceMoreThenTheListFails) {
  ASSERT_NE(open("/a.m3u8?status=403"), nullptr);
  ASSERT_TRUE(waitUntil([&] { return messages_.count(LOCAL_HTTP_EVENT_FAILED) == 1; }));
  EXPECT_EQ(requests("GET /a.m3u8?status=403"), 2);
  // Failed for good: no further request and no other message.
  sdk_os_sleep(100);
  EXPECT_EQ(requests("GET /a.m3u8?status=403"), 2);
  EXPECT_EQ(messages_.list().size(), 1u);
}

TEST_F(ListDownload, AServerThatClosesEveryConnectionFailsTheListAfterFiveReconnects) {
  ASSERT_NE(open("/a.m3u8?close=1"), nullptr);
  ASSERT_TRUE(waitUntil([&] { return messages_.count(LOCAL_HTTP_EVENT_FAILED) == 1; }));
  const int asked = requests("GET /a.m3u8?close=1");
  // The five requests include the first one.
  EXPECT_EQ(asked, 5);
  sdk_os_sleep(100);
  EXPECT_EQ(requests("GET /a.m3u8?close=1"), asked);
}

// A list whose server answers 2.5 s late arrives on its one request.
TEST_F(ListDownload, AListAnsweredLateArrivesOnItsFirstRequest) {
  const std::string list = liveList(1, 5);
  writeFile(dir_ / "late.m3u8", list);
  // The 2.5 s wait is longer than the two idle seconds that end a list of unknown length, so
  // silence before the first data must neither complete the list nor cause a second request.
  M3uListDownload *me = open("/late.m3u8?wait=2500");
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(take(me), list);
  EXPECT_EQ(requests("GET /late.m3u8"), 1);
  EXPECT_EQ(messages_.count(LOCAL_HTTP_EVENT_FAILED), 0);
}

TEST_F(ListDownload, FetchAgainTakesAnotherList) {
  const std::string a = liveList(1, 5), b = liveList(2, 5);
  writeFile(dir_ / "a.m3u8", a);
  writeFile(dir_ / "b.m3u8", b);
  M3uListDownload *me = open("/a.m3u8");
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(take(me), a);
  const std::string next = url("/b.m3u8");
  // take polls for completion right after this call, so the switch must clear the finished state
  // of the first list at once. The two lists differ in their sequence and names, so leftover text
  // would not match.
  m3u_list_download_ioctl(me, LOCAL_HTTP_IOCTL_NEW_URL, const_cast<char *>(next.c_str()));
  EXPECT_EQ(take(me), b);
  // The live list again, by the seek with restart.
  m3u_list_download_seek(me, BMediaU64{0, 0}, 1);
  EXPECT_EQ(take(me), b);
  // One request comes from the switch and one from the seek, so the restart asks the server again
  // and does not replay the cached bytes.
  EXPECT_EQ(requests("GET /b.m3u8"), 2);
}

TEST_F(ListDownload, UrlsItMustNotFetchFailTheOpenOrTheList) {
  const std::string longUrl = url("/") + std::string(LOCAL_HTTP_URL_SIZE, 'a');
  EXPECT_EQ(m3u_list_download_open(longUrl.c_str(), "rb"), nullptr);
  // Another scheme is not fetched as plain HTTP.
  M3uListDownload *me = m3u_list_download_open(("https://127.0.0.1:" + std::to_string(server_.port()) + "/a.m3u8").c_str(), "rb");
  ASSERT_NE(me, nullptr);
  open_.push_back(me);
  m3u_list_download_ioctl(me, LOCAL_HTTP_IOCTL_SET_USER, messages_.handle());
  m3u_list_download_ioctl(me, LOCAL_HTTP_IOCTL_SET_CALLBACK, Messages::function());
  ASSERT_TRUE(waitUntil([&] { return messages_.count(LOCAL_HTTP_EVENT_FAILED) == 1; }));
  // A switch to a URL that does not fit fails the list rather than fetch it cut.
  writeFile(dir_ / "a.m3u8", liveList(1, 2));
  M3uListDownload *ok = open("/a.m3u8");
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(take(ok), liveList(1, 2));
  m3u_list_download_ioctl(ok, LOCAL_HTTP_IOCTL_NEW_URL, const_cast<char *>(longUrl.c_str()));
  // Both downloads report to the same messages_, so the second failure raises the count from 1 to
  // 2.
  ASSERT_TRUE(waitUntil([&] { return messages_.count(LOCAL_HTTP_EVENT_FAILED) == 2; }));
  // The single request is the one for /a.m3u8; neither the https URL nor the overlong one reached
  // the server.
  EXPECT_EQ(server_.requests().size(), 1u);
}

}  // namespace
