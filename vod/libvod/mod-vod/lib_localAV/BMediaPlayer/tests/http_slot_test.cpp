// An "http://" media file slot against a loopback server: the bytes read through the slot
// equal the served file, and the length the slot records from control 9 is the one
// local_player_file_get_pos gives. While the "http://" row opens nothing the URL fails as an
// unopenable source, which the first test holds.
#include "../../../../../../network/transport/tests/transport_test_env.h"
#include "slot_test_env.h"

#include <random>
#include <vector>

namespace {

using slottest::SlotTest;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class HttpSlot : public SlotTest {
 protected:
  void SetUp() override {
    SlotTest::SetUp();
    std::string port;
    ASSERT_TRUE(server_.start({TRANSPORT_PYTHON, TRANSPORT_SERVER, "--root", dir_.string(), "--log",
                               (dir_ / "server.log").string()},
                              &port));
    port_ = port;
  }
  void TearDown() override {
    SlotTest::TearDown();
    server_.stop();
  }
  std::string url(const std::string &path) const { return "http://127.0.0.1:" + port_ + path; }
  // Opens through the slot; false when the "http://" row has no access yet.
  bool openHttp(const std::string &address, int *handle) {
    libsdktest::LogCapture::clear();
    *handle = local_player_file_open(address.c_str(), "rb");
    return !(*handle == 0 && logged("[localplay]open source failed,protocol_type=512"));
  }

  transporttest::Child server_;
  std::string port_;
};

TEST_F(HttpSlot, HttpUrlsGoWholeToTheHttpRow) {
  put("/served.bin", slottest::pattern(1000));
  for (const std::string &address : {url("/served.bin"), "m38u://" + url("/served.bin"), "HTTP://127.0.0.1:" + port_ + "/served.bin"}) {
    SCOPED_TRACE(address);
    int h = 0;
    if (!openHttp(address, &h)) continue;  // the row opens nothing yet
    ASSERT_GE(h, 80);
    EXPECT_EQ(local_player_file_get_type(h), LOCAL_URL_HTTP);
    local_player_file_close(h);
  }
}

TEST_F(HttpSlot, AServedFileReadsTheSameBytesAndItsLengthAgrees) {
  run("head -c 20000000 /dev/urandom > served.bin");
  const uint64_t size = fs::file_size(dir_ / "served.bin");
  int h = 0;
  if (!openHttp(url("/served.bin"), &h)) GTEST_SKIP() << "the \"http://\" row has no access installed";
  ASSERT_GE(h, 80);
  // The length is known once the answer's header has arrived.
  BMediaU64 length{0, 0};
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (Clock::now() < deadline) {
    length = BMediaU64{0, 0};
    if (local_player_file_ioctl(h, TAVRIX_FILE_GET_LENGTH, &length) == 0 && (length.low || length.high)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ((static_cast<uint64_t>(length.high) << 32) | length.low, size);
  EXPECT_EQ(lengthOf(h), size) << "the slot keeps the length control 9 gave";
  ASSERT_EQ(seekSet(h, 0), 0);
  std::mt19937 random(137);
  std::uniform_int_distribution<int> chunk(1, 200000);
  std::vector<char> buffer(200000);
  uint64_t got = 0;
  {
    std::ofstream out(dir_ / "copy.bin", std::ios::binary);
    while (got < size && Clock::now() < deadline) {
      const int n = local_player_file_read(h, buffer.data(), chunk(random));
      if (n <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      out.write(buffer.data(), n);
      got += static_cast<uint64_t>(n);
    }
  }
  ASSERT_EQ(got, size);
  EXPECT_EQ(positionOf(h), size);
  const std::string sums = run("sha256sum served.bin copy.bin | cut -d' ' -f1");
  ASSERT_EQ(sums.size(), 130u) << sums;
  EXPECT_EQ(sums.substr(0, 64), sums.substr(65, 64));
}

}  // namespace
