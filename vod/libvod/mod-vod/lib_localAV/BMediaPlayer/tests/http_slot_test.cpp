// "http://" media file slots over the HTTP access against a loopback server: URL forms, the
// bytes read through the slot equal the served file, seeks bring the bytes of their
// position, and the length the slot records from control 9 is the one
// local_player_file_get_pos gives.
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
  // Reads exactly n bytes (the access may answer 0 while its data are on the way).
  static std::string readExactly(int h, size_t n, Clock::time_point deadline) {
    std::string out;
    std::vector<char> buffer(65536);
    while (out.size() < n && Clock::now() < deadline) {
      const int got = local_player_file_read(h, buffer.data(), static_cast<int>(std::min(buffer.size(), n - out.size())));
      if (got > 0)
        out.append(buffer.data(), static_cast<size_t>(got));
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return out;
  }

  transporttest::Child server_;
  std::string port_;
};

TEST_F(HttpSlot, HttpUrlsGoWholeToTheHttpRow) {
  put("/served.bin", slottest::pattern(1000));
  const std::string forms[] = {url("/served.bin"), "m38u://" + url("/served.bin"),
                               "HTTP://127.0.0.1:" + port_ + "/served.bin"};
  for (const std::string &address : forms) {
    SCOPED_TRACE(address);
    libsdktest::LogCapture::clear();
    const int h = local_player_file_open(address.c_str(), "rb");
    ASSERT_EQ(h, 80);
    EXPECT_TRUE(logged("[localplay]open source sucess,protocol_type=512"));
    EXPECT_EQ(local_player_file_get_type(h), LOCAL_URL_HTTP);
    EXPECT_NE(local_player_file_get_handle(h), 0);
    EXPECT_EQ(readExactly(h, 1000, Clock::now() + std::chrono::seconds(60)), slottest::pattern(1000));
    EXPECT_EQ(local_player_file_close(h), 0);
    EXPECT_EQ(local_player_file_get_type(h), 0);
  }
}

TEST_F(HttpSlot, AServedFileReadsTheSameBytesAndItsLengthAgrees) {
  run("head -c 20000000 /dev/urandom > served.bin");
  const uint64_t size = fs::file_size(dir_ / "served.bin");
  const int h = local_player_file_open(url("/served.bin").c_str(), "rb");
  ASSERT_EQ(h, 80);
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
  // Seeks back and far bring the bytes of their position.
  const std::string file = readFile(dir_ / "served.bin");
  for (uint64_t at : {uint64_t{12345678}, uint64_t{100}, size - 1000}) {
    SCOPED_TRACE(at);
    ASSERT_EQ(seekSet(h, at), 0);
    EXPECT_TRUE(readExactly(h, 1000, deadline) == file.substr(at, 1000));
  }
  const std::string sums = run("sha256sum served.bin copy.bin | cut -d' ' -f1");
  ASSERT_EQ(sums.size(), 130u) << sums;
  EXPECT_EQ(sums.substr(0, 64), sums.substr(65, 64));
}

}  // namespace
