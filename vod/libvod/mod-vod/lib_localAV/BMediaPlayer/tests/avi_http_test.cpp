// The AVI player over an "http://" slot against the loopback test server pacing a file: the
// walk waits for the download (no block, no end flag) and gives the blocks of a local read;
// the searches and the network seek refuse such a source.
#include "avi_test_env.h"
#include "http_access_env.h"

namespace {

using namespace avitest;
using Clock = std::chrono::steady_clock;

class AviHttp : public AviTestBase {
 protected:
  void SetUp() override {
    AviTestBase::SetUp();
    fs::create_directories(dir_ / "srv");
    ASSERT_TRUE(server_.start(dir_ / "srv"));
  }
  void TearDown() override {
    slottest::closeAllSlots();
    AviTestBase::TearDown();
    server_.stop();
  }
  httptest::Server server_;
};

TEST_F(AviHttp, ADownloadPlaysAsALocalReadAndRefusesSeeks) {
  avi("av.avi", "-c:v mpeg4 -threads 1 -g 25 -bf 0 -b:v 300k -c:a libmp3lame", 5);
  fs::copy_file(media("av.avi"), dir_ / "srv" / "av.avi");
  void *local = createFile("av.avi");
  ASSERT_NE(local, nullptr);
  start(local);
  const std::vector<Got> expected = playAll(local);
  ASSERT_GT(expected.size(), 200u);
  slottest::closeAllSlots();

  const int h = local_player_file_open(server_.url("/file/av.avi?pace=2&piece=3000").c_str(), "rb");
  ASSERT_GE(h, LOCAL_FILE_FIRST_HANDLE);
  ASSERT_TRUE(lengthArrives(h));
  ASSERT_EQ(local_opendml_player_probe(slot(h), nullptr, 0), 0);
  void *me = create(h);
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(infoOf(me).video.codec, 6);
  // The "idx1" window is never read for a download: every search fails.
  start(me);
  EXPECT_EQ(local_opendml_player_seekto(me, 1000), -1);
  EXPECT_EQ(local_opendml_player_iframe_getnext(me, 1000), nullptr);
  EXPECT_EQ(local_opendml_player_iframe_getprev(me, 3000), nullptr);
  EXPECT_EQ(local_opendml_player_net_seekto(me, 1000, 1), -1);
  local_opendml_player_setspeed(me, 1);
  std::vector<Got> got;
  for (const auto end = Clock::now() + std::chrono::seconds(120); Clock::now() < end;) {
    LocalAvBlock *b = local_opendml_player_block_getdata(me);
    if (b) {
      got.push_back({b->kind, b->time, b->key_frame, std::string(reinterpret_cast<const char *>(b->data), b->length)});
      continue;
    }
    if (player(me).end_flag) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].time, expected[i].time) << i;
    EXPECT_TRUE(got[i].bytes == expected[i].bytes) << i;
  }
}

}  // namespace
