// The memory cache: stores over blocks, recycling behind the reader, the end position, seeks
// within the kept data, the controls, the "cache://" entry points, and a producer thread
// storing a large file while a player reads it through a slot.
#include "local_player_accesses.h"
#include "slot_test_env.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

using slottest::SlotTest;
namespace fs = std::filesystem;

class Cache : public SlotTest {
 protected:
  void SetUp() override {
    SlotTest::SetUp();
    cache_ = local_cache_mgr_new();
    ASSERT_NE(cache_, nullptr);
  }
  void TearDown() override {
    local_cache_mgr_delete(cache_);
    SlotTest::TearDown();
  }
  int control(int code, void *argument) { return local_cache_mgr_ioctl(reinterpret_cast<intptr_t>(cache_), code, argument); }
  int store(uint64_t position, const std::string &bytes) {
    CacheWriteReq req{static_cast<uint32_t>(position), static_cast<uint32_t>(position >> 32),
                      static_cast<uint32_t>(bytes.size()), bytes.data()};
    return control(LOCAL_FILE_STORE_DATA, &req);
  }
  uint32_t word(int code) {
    uint32_t value = 0xDEADBEEF;
    control(code, &value);
    return value;
  }
  uint64_t position() {
    BMediaU64 at{7, 7};
    EXPECT_EQ(control(TAVRIX_FILE_GET_POS, &at), 0);
    return (static_cast<uint64_t>(at.high) << 32) | at.low;
  }
  int seek(uint64_t target) {
    BMediaU64 at{static_cast<uint32_t>(target >> 32), static_cast<uint32_t>(target)};
    return control(TAVRIX_FILE_SEEK_SET, &at);
  }
  std::string read(int n) {
    std::string out(static_cast<size_t>(n), '\0');
    const int got = local_cache_mgr_read(cache_, out.data(), n);
    out.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return out;
  }
  // Fills all 64 blocks from position 0 and reads until the reader stands in block `index`.
  void fillAndReadInto(int index) {
    const std::string bytes = slottest::pattern(LOCAL_CACHE_SIZE);
    ASSERT_EQ(store(0, bytes), LOCAL_CACHE_SIZE);
    EXPECT_EQ(word(LOCAL_FILE_READY_BYTES), static_cast<uint32_t>(LOCAL_CACHE_SIZE));
    const int n = index * LOCAL_CACHE_BLOCK_SIZE + 100;
    ASSERT_EQ(read(n), bytes.substr(0, static_cast<size_t>(n)));
  }

  LocalCache *cache_ = nullptr;
};

TEST_F(Cache, AFreshCacheHoldsNothing) {
  EXPECT_EQ(word(LOCAL_FILE_READY_BYTES), 0u);
  EXPECT_EQ(word(LOCAL_FILE_EXHAUSTED), 0u);
  EXPECT_EQ(word(LOCAL_FILE_COMPLETE), 0u);
  EXPECT_EQ(position(), 0u);
  EXPECT_EQ(read(100), "");
  EXPECT_EQ(seek(0), -1) << "nothing is kept";
  BMediaU64 end{};
  EXPECT_EQ(control(TAVRIX_FILE_GET_LENGTH, &end), 0);
  EXPECT_EQ(end.high, 0xFFu);
  EXPECT_EQ(end.low, 0xFFFFFFFFu);
}

TEST_F(Cache, AStoreSpansBlocksAndAReadReturnsWhatIsCached) {
  const std::string bytes = slottest::pattern(40000);
  EXPECT_EQ(store(0, bytes), 40000);
  EXPECT_EQ(word(LOCAL_FILE_READY_BYTES), 40000u);
  EXPECT_EQ(word(LOCAL_FILE_BUFFER_FILL), 40000u * 100 / LOCAL_CACHE_SIZE);
  EXPECT_EQ(read(50000), bytes);
  EXPECT_EQ(word(LOCAL_FILE_READY_BYTES), 0u);
  EXPECT_EQ(position(), 40000u);
  // The second block held 7,232 bytes: the next store fills it up before taking a block.
  const std::string more = slottest::pattern(30000);
  EXPECT_EQ(store(40000, more), 30000);
  EXPECT_EQ(read(25536), more.substr(0, 25536));
  EXPECT_EQ(position(), 65536u) << "the end of the second block";
  EXPECT_EQ(read(10000), more.substr(25536));
  EXPECT_EQ(position(), 70000u);
}

TEST_F(Cache, StoresRecycleBlocksTwoBehindTheReaderOrAreDroppedWhole) {
  fillAndReadInto(9);  // the 10th block
  const std::string next = slottest::pattern(LOCAL_CACHE_BLOCK_SIZE);
  EXPECT_EQ(store(LOCAL_CACHE_SIZE, next), LOCAL_CACHE_BLOCK_SIZE);
  // The first 7 blocks went: the kept data start at block 7.
  EXPECT_EQ(seek(7 * LOCAL_CACHE_BLOCK_SIZE - 1), -1);
  EXPECT_EQ(seek(7 * LOCAL_CACHE_BLOCK_SIZE), 0);
  EXPECT_EQ(read(10), slottest::pattern(LOCAL_CACHE_SIZE).substr(7 * LOCAL_CACHE_BLOCK_SIZE, 10));
  // Six blocks are free now: a store of seven does not fit and is dropped whole.
  libsdktest::LogCapture::clear();
  EXPECT_EQ(store(LOCAL_CACHE_SIZE + LOCAL_CACHE_BLOCK_SIZE, slottest::pattern(7 * LOCAL_CACHE_BLOCK_SIZE)), 0);
  EXPECT_TRUE(logged("[LOCAL][AVPLAYER][CACHE] have no cache to storeData"));
  EXPECT_EQ(store(LOCAL_CACHE_SIZE + LOCAL_CACHE_BLOCK_SIZE, slottest::pattern(6 * LOCAL_CACHE_BLOCK_SIZE)),
            6 * LOCAL_CACHE_BLOCK_SIZE);
}

TEST_F(Cache, WithTheReaderInTheSecondBlockNothingIsRecycled) {
  fillAndReadInto(1);
  libsdktest::LogCapture::clear();
  EXPECT_EQ(store(LOCAL_CACHE_SIZE, slottest::pattern(LOCAL_CACHE_BLOCK_SIZE)), 0);
  EXPECT_TRUE(logged("[LOCAL][AVPLAYER][CACHE] have no cache to storeData"));
  EXPECT_EQ(seek(0), 0) << "the first block is still kept";
  // A store larger than the whole cache never fits.
  EXPECT_EQ(store(0, std::string(LOCAL_CACHE_SIZE + 1, 'x')), 0);
}

TEST_F(Cache, TheEndPositionSetsWriteEndOnlyWhenAStorePassesIt) {
  struct Case {
    uint64_t end;
    uint32_t length;
    uint32_t writeEnd;
  };
  for (const Case &c : {Case{1000, 1000, 0}, Case{1000, 1001, 1}, Case{0, 5000000 / 4, 0}}) {
    SCOPED_TRACE(c.length);
    ASSERT_EQ(control(LOCAL_FILE_CLEAR, nullptr), 0);
    BMediaU64 end{static_cast<uint32_t>(c.end >> 32), static_cast<uint32_t>(c.end)};
    ASSERT_EQ(control(LOCAL_FILE_SET_LENGTH, &end), 0);
    ASSERT_EQ(store(0, std::string(c.length, 'e')), static_cast<int>(c.length));
    EXPECT_EQ(word(LOCAL_FILE_COMPLETE), c.writeEnd);
    BMediaU64 length{};
    control(TAVRIX_FILE_GET_LENGTH, &length);
    EXPECT_EQ(length.low, static_cast<uint32_t>(c.end));
  }
  // 8202 sets write end; the reader is exhausted once it has read everything.
  ASSERT_EQ(control(LOCAL_FILE_CLEAR, nullptr), 0);
  EXPECT_EQ(word(LOCAL_FILE_COMPLETE), 0u) << "clear resets write end";
  ASSERT_EQ(store(0, "abc"), 3);
  ASSERT_EQ(control(LOCAL_FILE_DATA_END, nullptr), 0);
  EXPECT_EQ(word(LOCAL_FILE_EXHAUSTED), 0u);
  EXPECT_EQ(read(10), "abc");
  EXPECT_EQ(word(LOCAL_FILE_EXHAUSTED), 1u);
}

TEST_F(Cache, SeeksStayWithinTheKeptDataAndOtherControlsAnswerAsFixed) {
  ASSERT_EQ(control(LOCAL_FILE_CLEAR, nullptr), 0);
  const std::string bytes = slottest::pattern(5000);
  ASSERT_EQ(store(1000, bytes), 5000);
  EXPECT_EQ(position(), 1000u);
  EXPECT_EQ(seek(999), -1);
  EXPECT_EQ(position(), 1000u) << "a refused seek moves nothing";
  EXPECT_EQ(seek(6001), -1);
  EXPECT_EQ(seek(6000), 0) << "the end of the kept data";
  EXPECT_EQ(word(LOCAL_FILE_READY_BYTES), 0u);
  EXPECT_EQ(seek(3000), 0);
  EXPECT_EQ(read(5), bytes.substr(2000, 5));
  BMediaU64 offset{0, 10};
  EXPECT_EQ(control(TAVRIX_FILE_SEEK_CUR, &offset), -1);
  EXPECT_EQ(control(TAVRIX_FILE_SEEK_END, &offset), -1);
  uint32_t size = 0;
  EXPECT_EQ(control(LOCAL_FILE_BUFFER_SIZE, &size), -1);
  EXPECT_EQ(size, static_cast<uint32_t>(LOCAL_CACHE_SIZE));
  EXPECT_EQ(control(4242, &size), -1);
  for (int code : {LOCAL_FILE_STORE_DATA, LOCAL_FILE_READY_BYTES, LOCAL_FILE_EXHAUSTED, LOCAL_FILE_COMPLETE}) {
    EXPECT_EQ(control(code, nullptr), -1) << code;
  }
  EXPECT_EQ(local_cache_mgr_ioctl(0, TAVRIX_FILE_GET_POS, &offset), -1);
}

TEST_F(Cache, TheEntryPointsRefuseWritesAndIgnoreANullCache) {
  char buffer[8];
  EXPECT_EQ(local_cache_file_read(0, buffer, sizeof buffer), 0);
  EXPECT_EQ(local_cache_file_close(0), 0);
  libsdktest::LogCapture::clear();
  const int h = local_player_file_open("cache://live", "rb");
  ASSERT_EQ(h, 80);
  EXPECT_EQ(local_player_file_write(h, "abc", 3), 0);
  EXPECT_TRUE(logged("[LOCAL][AVPLAYER][CACHE] don't suppurt _file_write"));
  // The slot passes store controls on to the cache and records 8204's length.
  CacheWriteReq req{0, 0, 3, "xyz"};
  EXPECT_EQ(local_player_file_ioctl(h, LOCAL_FILE_STORE_DATA, &req), 3);
  BMediaU64 length{0, 3};
  EXPECT_EQ(local_player_file_ioctl(h, LOCAL_FILE_SET_LENGTH, &length), 0);
  EXPECT_EQ(lengthOf(h), 3u);
  EXPECT_EQ(local_player_file_read(h, buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(buffer, 3), "xyz");
  local_player_file_close(h);
}

TEST_F(Cache, EightCachesAtATimeAndANinthOpenFails) {
  std::vector<int> handles;
  for (int i = 0; i < 7; ++i) handles.push_back(local_player_file_open("cache://x", "rb"));  // beside cache_
  for (int h : handles) EXPECT_NE(h, 0);
  libsdktest::LogCapture::clear();
  EXPECT_EQ(local_player_file_open("cache://x", "rb"), 0);
  EXPECT_TRUE(logged("[localplay]open source failed,protocol_type=263"));
  local_player_file_close(handles[3]);
  EXPECT_EQ(local_player_file_open("cache://x", "rb"), handles[3]);
}

// A producer thread stores a 30 MB file in chunks (storing a chunk again while it does not
// fit) while the reader reads it through a "cache://" slot: the bytes arrive whole, in order.
TEST_F(Cache, ThreadsProducerAndReaderPassALargeFileThrough) {
  run("head -c 30000000 /dev/urandom > stream.bin");
  const std::string file = readFile(dir_ / "stream.bin");
  ASSERT_EQ(file.size(), 30000000u);
  const int h = local_player_file_open("cache://stream", "rb");
  ASSERT_EQ(h, 80);
  BMediaU64 end{0, static_cast<uint32_t>(file.size())};
  ASSERT_EQ(local_player_file_ioctl(h, LOCAL_FILE_SET_LENGTH, &end), 0);
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    size_t at = 0;
    size_t chunk = 1;
    while (at < file.size() && !stop) {
      chunk = chunk % 90001 + 7919;  // varying sizes, some across block edges
      const size_t n = std::min(chunk, file.size() - at);
      CacheWriteReq req{static_cast<uint32_t>(at), 0, static_cast<uint32_t>(n), file.data() + at};
      const int stored = local_player_file_ioctl(h, LOCAL_FILE_STORE_DATA, &req);
      if (stored == static_cast<int>(n))
        at += n;
      else
        std::this_thread::yield();
    }
    local_player_file_ioctl(h, LOCAL_FILE_DATA_END, nullptr);
  });
  std::string got;
  got.reserve(file.size());
  std::vector<char> buffer(70001);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  while (std::chrono::steady_clock::now() < deadline) {
    const int n = local_player_file_read(h, buffer.data(), static_cast<int>(buffer.size()) - (got.size() % 13));
    if (n > 0) {
      got.append(buffer.data(), static_cast<size_t>(n));
      continue;
    }
    uint32_t exhausted = 0;
    local_player_file_ioctl(h, LOCAL_FILE_EXHAUSTED, &exhausted);
    if (exhausted) break;
    std::this_thread::yield();
  }
  stop = true;
  producer.join();
  ASSERT_EQ(got.size(), file.size());
  EXPECT_TRUE(got == file) << "a block was lost or doubled";
  local_player_file_close(h);
}

}  // namespace
