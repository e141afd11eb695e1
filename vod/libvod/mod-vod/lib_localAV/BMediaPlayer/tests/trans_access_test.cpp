// The transport access through the real transport module: a download from a loopback HTTP
// server read and sought once complete, failures reported once, the body limit, the
// instance numbers, the messages it only logs, and a "dvb://" transport stream read through
// a media file slot over the broadcast carousel.
#include "../../../../../../network/libcurl/tests/carousel_double.h"
#include "../../../../../../network/transport/tests/transport_test_env.h"
#include "local_player_accesses.h"
#include "local_player_file.h"
#include "local_player_mgr.h"

#include <vector>

namespace {

using transporttest::TransportTest;
namespace fs = std::filesystem;

// The events an access sent to its callback.
class Events {
 public:
  // Gets its Events through the user pointer, the value set with LOCAL_FILE_USER_HANDLE. The lock
  // is needed because the test thread reads the list while events may still be arriving.
  static int callback(void *user, void *, int event, uintptr_t, uintptr_t) {
    auto *self = static_cast<Events *>(user);
    {
      std::lock_guard hold(self->lock_);
      self->events_.push_back(event);
    }
    // Notified after the lock is released, so a woken waiter does not run straight into a held
    // mutex.
    self->changed_.notify_all();
    return 0;
  }
  // Searches everything received so far, so an event that came before the call counts too. Returns
  // false when kWait runs out first.
  bool waitFor(int event) {
    std::unique_lock hold(lock_);
    return changed_.wait_for(hold, transporttest::kWait, [&] {
      return std::find(events_.begin(), events_.end(), event) != events_.end();
    });
  }
  // Returns a copy made under the lock, so a caller can compare it while later events are still
  // being added.
  std::vector<int> all() {
    std::lock_guard hold(lock_);
    return events_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<int> events_;
};

// Starts 3, 34, 65 and repeats every 256 bytes, since 31 is odd. Data read from a wrong offset
// therefore shows up unless the error is a multiple of 256.
std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + 3) & 0xFF);
  return bytes;
}

class TransAccess : public TransportTest {
 protected:
  // The extra settings follow the log level in the same text, so each one has to be a complete
  // line. The server is started only after the transport is up.
  void start(const std::string &config = std::string()) {
    up("debug-libvod-level = 7\n" + config);
    serve();
  }
  // The user handle goes in before the callback, so the callback can never be installed without an
  // Events to write to. The Events must outlive the record, which holds only a bare pointer to it.
  void listen(intptr_t record, Events *events) {
    local_transport_mgr_ioctl(record, LOCAL_FILE_USER_HANDLE, events);
    local_transport_mgr_ioctl(record, LOCAL_FILE_CALLBACK, reinterpret_cast<void *>(&Events::callback));
  }
  // Opens on the loop thread with the callback installed; `first` runs there right after,
  // before any notice of the download can.
  intptr_t open(const std::string &url, Events *events, const std::function<void(intptr_t)> &first = {}) {
    // Stays 0 when the open fails, and then neither the callback nor `first` is touched. The
    // lambda writes this local by reference, so the loop call has to finish before the return.
    intptr_t record = 0;
    onLoop([&] {
      record = local_trans_open(url.c_str(), "rb");
      if (record) listen(record, events);
      if (record && first) first(record);
    });
    return record;
  }
  void close(intptr_t record) {
    onLoop([&] { EXPECT_EQ(local_trans_close(record), 0); });
  }
  // Packs a 64-bit argument as two words, high first: an offset of -50 goes in as 0xFFFFFFFF and
  // 0xFFFFFFCE.
  static int control(intptr_t record, int code, uint32_t high, uint32_t low) {
    BMediaU64 value{high, low};
    return local_transport_mgr_ioctl(record, code, &value);
  }
  static uint32_t word(intptr_t record, int code) {
    // Neither 0 nor 1, so a code that leaves the value unwritten cannot pass for an answer.
    uint32_t value = 0xDEADBEEF;
    local_transport_mgr_ioctl(record, code, &value);
    return value;
  }
  static uint32_t position(intptr_t record) {
    // Both words start non-zero, so the check on the high word proves that it was written and not
    // just left alone.
    BMediaU64 at{7, 7};
    EXPECT_EQ(local_transport_mgr_ioctl(record, TAVRIX_FILE_GET_POS, &at), 0);
    EXPECT_EQ(at.high, 0u);
    return at.low;
  }
};

TEST_F(TransAccess, AWholeBodyIsReadAndSoughtOnlyOnceComplete) {
  start();
  const std::string body = pattern(1000);
  writeFile(dir_ / "body.bin", body);
  Events events;
  char buffer[1000];
  const intptr_t record = open(url("/body.bin"), &events, [&](intptr_t r) {
    // Nothing has arrived yet: reads fail, the source is not complete, seeks have no stream.
    EXPECT_EQ(local_transport_mgr_read(r, buffer, 600), -1);
    EXPECT_EQ(word(r, LOCAL_FILE_COMPLETE), 0u);
    // Emptied here so that the line looked for below can only come from the seek.
    libsdktest::LogCapture::clear();
    EXPECT_EQ(control(r, TAVRIX_FILE_SEEK_SET, 0, 0), -1);
    EXPECT_TRUE(logged("[TAVRIX_FILE_SEEK_SET] DataStream is NULL."));
  });
  ASSERT_NE(record, 0);
  ASSERT_TRUE(events.waitFor(LOCAL_TRANS_EVENT_DONE));
  EXPECT_EQ(word(record, LOCAL_FILE_COMPLETE), 1u);
  BMediaU64 length{0, 0};
  ASSERT_EQ(local_transport_mgr_ioctl(record, TAVRIX_FILE_GET_LENGTH, &length), 0);
  EXPECT_EQ(length.low, 1000u);
  // 600 of the 1000 bytes, then the 400 that are left, then -1: a read at the end answers with a
  // failure and not with 0.
  ASSERT_EQ(local_transport_mgr_read(record, buffer, 600), 600);
  EXPECT_EQ(std::string(buffer, 600), body.substr(0, 600));
  ASSERT_EQ(local_transport_mgr_read(record, buffer, 600), 400);
  EXPECT_EQ(std::string(buffer, 400), body.substr(600));
  EXPECT_EQ(local_transport_mgr_read(record, buffer, 600), -1);
  EXPECT_EQ(word(record, LOCAL_FILE_EXHAUSTED), 1u);

  // Seeks from the position stop at both ends; from the end only offset 0 is taken.
  struct Seek {
    int code;
    int32_t offset;
    int result;
    uint32_t position;
  };
  // Each row starts from the position the row before left. 20 - 50 stops at 0 and 20 + 5000 stops
  // at 1000, both still answering 0. The refused seek from the end leaves the position at 300. The
  // last row puts it at 990 for the read that follows.
  const Seek seeks[] = {
      {TAVRIX_FILE_SEEK_SET, 20, 0, 20},   {TAVRIX_FILE_SEEK_CUR, -50, 0, 0},
      {TAVRIX_FILE_SEEK_SET, 20, 0, 20},   {TAVRIX_FILE_SEEK_CUR, 5000, 0, 1000},
      {TAVRIX_FILE_SEEK_SET, 300, 0, 300}, {TAVRIX_FILE_SEEK_END, 5, -1, 300},
      {TAVRIX_FILE_SEEK_END, 0, 0, 1000},  {TAVRIX_FILE_SEEK_SET, 990, 0, 990},
  };
  for (const Seek &s : seeks) {
    SCOPED_TRACE(std::to_string(s.code) + " " + std::to_string(s.offset));
    // Extends the sign into the high word; without it, -50 would arrive as a large positive
    // offset.
    const uint32_t high = s.offset < 0 ? 0xFFFFFFFFu : 0;
    EXPECT_EQ(control(record, s.code, high, static_cast<uint32_t>(s.offset)), s.result);
    EXPECT_EQ(position(record), s.position);
  }
  ASSERT_EQ(local_transport_mgr_read(record, buffer, 600), 10);
  EXPECT_EQ(std::string(buffer, 10), body.substr(990));
  // The position is at the end again, yet the ready bytes are the whole body of 1000 and not the 0
  // left to read.
  EXPECT_EQ(word(record, LOCAL_FILE_READY_BYTES), 1000u);
  EXPECT_EQ(word(record, LOCAL_FILE_BUFFER_SIZE), 512000u);
  // A write takes nothing and answers 0, and an unknown control code answers 0 even with a null
  // value.
  EXPECT_EQ(local_transport_mgr_write(record, "x", 1), 0);
  EXPECT_EQ(local_transport_mgr_ioctl(record, 4242, nullptr), 0);
  close(record);
  // Exactly one event over the whole life of the record, with the reads, the seeks and the close
  // included.
  EXPECT_EQ(events.all(), (std::vector<int>{LOCAL_TRANS_EVENT_DONE}));
}

TEST_F(TransAccess, FailedDownloadsAndBodiesAboveTheLimitSendEventThreeOnce) {
  // The limit is inclusive: the 5000-byte body below completes, and the 10000-byte one fails like
  // a missing file.
  start("localav-dvb-max-bytes = 5000\n");
  writeFile(dir_ / "fits.bin", pattern(5000));
  writeFile(dir_ / "big.bin", pattern(10000));
  struct Case {
    const char *path;
    int event;
  };
  const Case cases[] = {
      {"/status/404", LOCAL_TRANS_EVENT_FAILED},
      {"/missing.bin", LOCAL_TRANS_EVENT_FAILED},
      {"/status/500", LOCAL_TRANS_EVENT_FAILED},
      {"/big.bin", LOCAL_TRANS_EVENT_FAILED},
      {"/fits.bin", LOCAL_TRANS_EVENT_DONE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    // A new Events for each case keeps the counts apart. The record is closed at the end of the
    // round, before this object goes away.
    Events events;
    const intptr_t record = open(url(c.path), &events);
    ASSERT_NE(record, 0);
    ASSERT_TRUE(events.waitFor(c.event));
    // A notice still queued on the loop runs before this.
    onLoop([] {});
    EXPECT_EQ(events.all(), std::vector<int>{c.event});
    char buffer[16];
    if (c.event == LOCAL_TRANS_EVENT_FAILED) {
      EXPECT_EQ(local_transport_mgr_read(record, buffer, sizeof buffer), -1);
      // A failed download has ended but is never complete, so a caller cannot tell failure from
      // "still running" by this word alone.
      EXPECT_EQ(word(record, LOCAL_FILE_COMPLETE), 0u);
    } else {
      EXPECT_EQ(local_transport_mgr_read(record, buffer, sizeof buffer), 16);
    }
    close(record);
  }
  // An unreachable server fails the same way.
  Events events;
  const intptr_t record = open("http://127.0.0.1:" + std::to_string(transporttest::freePort()) + "/x", &events);
  ASSERT_NE(record, 0);
  ASSERT_TRUE(events.waitFor(LOCAL_TRANS_EVENT_FAILED));
  close(record);
}

// The player closes a download whose completion notice is already waiting on the loop: the
// notice never reaches the record that is gone.
TEST_F(TransAccess, ANoticeWaitingForAClosedDownloadNeverReachesIt) {
  start();
  writeFile(dir_ / "small.bin", "0123456789");
  Events events;
  libsdktest::LogCapture::clear();
  bool queued = false;
  const intptr_t record = open(url("/small.bin"), &events, [&](intptr_t r) {
    // The loop is held here while the transfer finishes on the transport's tick, so its
    // notices queue behind this call; then the download is closed.
    queued = transporttest::waitUntil([&] { return logged("transport_session_post_notify"); });
    EXPECT_EQ(local_trans_close(r), 0);
  });
  ASSERT_NE(record, 0);
  EXPECT_TRUE(queued);
  // The first pass runs the notices already queued, the sleep leaves time for late ones to be
  // posted, and the second pass runs those.
  onLoop([] {});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  onLoop([] {});
  EXPECT_TRUE(events.all().empty());
  // The access logs this text when it handles a completion, so its absence shows that the notice
  // did not reach the access at all, not merely that the callback stayed silent.
  EXPECT_FALSE(logged("notify:TRANS_MSG_REQ_DONE"));
}

TEST_F(TransAccess, MessagesTheAccessOnlyLogsAndACompletionWithoutAStream) {
  start();
  // Created without an open, so there is no download and no stream behind it. The messages are
  // handed straight to the notify function.
  LocalTransportAccess *record = local_transport_mgr_create();
  ASSERT_NE(record, nullptr);
  // The read and ioctl calls take the record's address as an integer, while notify, stop and
  // destroy take the pointer itself.
  const auto handle = reinterpret_cast<intptr_t>(record);
  Events events;
  listen(handle, &events);
  struct Case {
    int message;
    const char *line;
  };
  const Case cases[] = {
      {12303, "notify:TRANS_MSG_REQ_REDIRECT "},
      {12299, "notify:TRANS_MSG_REQ_RECV,it is impossible(dvb://),do nothing!"},
      {12322, "notify:unknown msg = 12322 "},
      {12298, "notify:TRANS_MSG_REQ_DONE,the stream is null!"},
      {4242, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    libsdktest::LogCapture::clear();
    EXPECT_EQ(local_transport_mgr_notify(record, nullptr, c.message, 0, 0), 0);
    EXPECT_TRUE(logged(c.line));
  }
  // The completion without a stream was only logged: it sent no DONE, and the reads below still
  // fail.
  EXPECT_TRUE(events.all().empty());
  char buffer[4];
  EXPECT_EQ(local_transport_mgr_read(handle, buffer, sizeof buffer), -1);
  EXPECT_EQ(word(handle, LOCAL_FILE_COMPLETE), 0u);
  // Failure messages: event 3 once, whichever comes.
  for (int message : {12306, 12301, 12305, 12316, 12317}) {
    libsdktest::LogCapture::clear();
    EXPECT_EQ(local_transport_mgr_notify(record, nullptr, message, 0, 0), 0);
    // Each of the five messages logs its own number; only the event is held back after the first.
    EXPECT_TRUE(logged("notify:download failed  msg = " + std::to_string(message)));
  }
  EXPECT_EQ(events.all(), std::vector<int>{LOCAL_TRANS_EVENT_FAILED});
  // A null record is answered with -1 by notify, stop and open alike.
  EXPECT_EQ(local_transport_mgr_notify(nullptr, nullptr, 12298, 0, 0), -1);
  EXPECT_EQ(local_transport_mgr_stop(nullptr), -1);
  EXPECT_EQ(local_trans_mgr_open(nullptr, "http://x/", local_transport_mgr_notify), -1);
  EXPECT_EQ(local_transport_mgr_stop(record), 0);
  EXPECT_EQ(local_transport_mgr_destroy(record), 0);
}

TEST_F(TransAccess, AnOpenWithEveryInstanceNumberTakenFails) {
  start();
  std::vector<LocalTransportAccess *> records;
  // Eight records can exist at once: the ninth create answers null until one is destroyed.
  for (int i = 0; i < 8; ++i) {
    records.push_back(local_transport_mgr_create());
    ASSERT_NE(records.back(), nullptr) << i;
  }
  EXPECT_EQ(local_transport_mgr_create(), nullptr);
  libsdktest::LogCapture::clear();
  Events events;
  // An open needs an instance of its own, so it fails with 0 here, and `events` is never attached
  // to anything.
  EXPECT_EQ(open(url("/x"), &events), 0);
  EXPECT_TRUE(logged("[VOD][LOCAL][AVPLAYER][TRANSPORT]  trans mgr open failed!"));
  // Frees one from the middle, so the next open has to reuse a gap. Erasing it from the list keeps
  // the last loop from destroying it a second time.
  local_transport_mgr_destroy(records[5]);
  records.erase(records.begin() + 5);
  writeFile(dir_ / "one.bin", "1");
  const intptr_t record = open(url("/one.bin"), &events);
  ASSERT_NE(record, 0);
  ASSERT_TRUE(events.waitFor(LOCAL_TRANS_EVENT_DONE));
  close(record);
  for (auto *r : records) local_transport_mgr_destroy(r);
}

// A "dvb://" transport stream from the broadcast carousel, through a media file slot.
class DvbSlot : public TransAccess {
 protected:
  void SetUp() override {
    TransAccess::SetUp();
    ASSERT_TRUE(carousel_.install());
    local_player_mgr_new();
  }
  void TearDown() override {
    // Covers handles 80 to 87 whether or not a test left them open, and ignores the results. The
    // slots are closed before the manager is deleted and the carousel removed.
    for (int h = 80; h < 88; ++h) onLoop([h] { local_player_file_close(h); });
    local_player_mgr_delete(LOCAL_PLAYER_MGR_TOKEN);
    carousel_.uninstall();
    TransAccess::TearDown();
  }
  // The open and both settings share one loop call, so no notice handled on the loop can come
  // between them and be lost.
  int openSlot(const std::string &address, Events *events) {
    int h = 0;
    onLoop([&] {
      h = local_player_file_open(address.c_str(), "rb");
      local_player_file_ioctl(h, LOCAL_FILE_USER_HANDLE, events);
      local_player_file_ioctl(h, LOCAL_FILE_CALLBACK, reinterpret_cast<void *>(&Events::callback));
    });
    return h;
  }
  carouseltest::CarouselDouble carousel_;
};

TEST_F(DvbSlot, ATransportStreamIsReadWholeThroughASlot) {
  start();
  int status = 0;
  run(std::string(BMEDIA_FFMPEG) +
          " -loglevel error -f lavfi -i testsrc=size=160x120:rate=25 -t 2 -c:v mpeg2video -threads 1 -f mpegts clip.ts",
      &status);
  ASSERT_EQ(status, 0);
  const std::string clip = readFile(dir_ / "clip.ts");
  ASSERT_GT(clip.size(), 10000u);
  carousel_.addFile("dvb://1.2.3.4/clip.ts", {clip, 2});
  Events events;
  const int h = openSlot("dvb://1.2.3.4/clip.ts", &events);
  ASSERT_EQ(h, 80);
  EXPECT_EQ(local_player_file_get_type(h), LOCAL_URL_DVB);
  ASSERT_TRUE(events.waitFor(LOCAL_TRANS_EVENT_DONE));
  BMediaU64 length{0, 0};
  ASSERT_EQ(local_player_file_ioctl(h, TAVRIX_FILE_GET_LENGTH, &length), 0);
  EXPECT_EQ(length.low, clip.size());
  // The answer of get_pos here is the clip's length, although nothing has been read yet. Starting
  // from 7 and 7 shows that both words are written.
  BMediaU64 recorded{7, 7};
  ASSERT_EQ(local_player_file_get_pos(h, &recorded), 0);
  EXPECT_EQ(recorded.low, clip.size()) << "the slot keeps the length it was told";
  EXPECT_EQ(recorded.high, 0u);
  BMediaU64 start{0, 0};
  ASSERT_EQ(local_player_file_ioctl(h, TAVRIX_FILE_SEEK_SET, &start), 0);
  std::string got;
  // 4113 bytes is not a multiple of 188, so the reads cut across packet borders. The loop ends on
  // the first result that is not positive.
  char buffer[4096 + 17];
  for (int n; (n = local_player_file_read(h, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
  // Compared as a bool, so a mismatch does not print the whole binary clip.
  EXPECT_TRUE(got == clip);
  uint32_t exhausted = 0;
  local_player_file_ioctl(h, LOCAL_FILE_EXHAUSTED, &exhausted);
  EXPECT_EQ(exhausted, 1u);
  // Closing frees handle 80, which is why the next open is given 80 again.
  onLoop([h] { EXPECT_EQ(local_player_file_close(h), 0); });

  // A resource the carousel does not have fails as event 3; the slot stays open until closed.
  Events missing;
  const int m = openSlot("dvb://1.2.3.4/none.ts", &missing);
  ASSERT_EQ(m, 80);
  ASSERT_TRUE(missing.waitFor(LOCAL_TRANS_EVENT_FAILED));
  EXPECT_EQ(local_player_file_read(m, buffer, sizeof buffer), -1);
}

}  // namespace
