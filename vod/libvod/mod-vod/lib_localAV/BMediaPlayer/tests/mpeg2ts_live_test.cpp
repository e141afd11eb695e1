// The MPEG-2 TS player on a live-stream source (kind 516, "ipsp://"), served by a test access
// over files of the file root that reports the whole file as downloaded: the duration is
// estimated from the picture width, and a source without a picture is not created.
#include "mpeg2ts_test_env.h"

#include <cstdio>

namespace {

using namespace mpeg2tstest;

fs::path g_root;

// The access: "ipsp://NAME" reads the file root's media/NAME.
intptr_t liveOpen(const char *url, const char *) {
  const std::string name = std::string(url).substr(std::strlen("ipsp://"));
  FILE *f = std::fopen((g_root / "media" / name).c_str(), "rb");
  return reinterpret_cast<intptr_t>(f);
}
int liveClose(intptr_t h) { return std::fclose(reinterpret_cast<FILE *>(h)); }
int liveRead(intptr_t h, void *buffer, int length) {
  return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(length), reinterpret_cast<FILE *>(h)));
}
int liveWrite(intptr_t, const void *, int) { return 0; }
int liveIoctl(intptr_t h, int code, void *argument) {
  FILE *f = reinterpret_cast<FILE *>(h);
  auto put = [argument](uint64_t v) {
    const BMediaU64 out{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)};
    std::memcpy(argument, &out, sizeof out);
  };
  const long here = std::ftell(f);
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fseek(f, here, SEEK_SET);
  switch (code) {
    case TAVRIX_FILE_SEEK_SET: {
      BMediaU64 at;
      std::memcpy(&at, argument, sizeof at);
      return std::fseek(f, static_cast<long>(at.low), SEEK_SET);
    }
    case TAVRIX_FILE_SEEK_END: return std::fseek(f, 0, SEEK_END);
    case TAVRIX_FILE_GET_POS: put(static_cast<uint64_t>(here)); return 0;
    case TAVRIX_FILE_GET_LENGTH: put(static_cast<uint64_t>(size)); return 0;
    case LOCAL_FILE_READY_BYTES: *static_cast<int32_t *>(argument) = static_cast<int32_t>(size - here); return 0;
    case LOCAL_FILE_COMPLETE: *static_cast<int32_t *>(argument) = 1; return 0;
    default: return 0;
  }
}

class Mpeg2TsLive : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    g_root = dir_;
    LocalPlayerAccess access{};
    std::strcpy(access.prefix, "ipsp://");
    access.open = liveOpen;
    access.close = liveClose;
    access.read = liveRead;
    access.write = liveWrite;
    access.ioctl = liveIoctl;
    id_ = _install_access(&access);
    ASSERT_GT(id_, 0);
  }
  void TearDown() override {
    _uninstall_access(id_);  // while the player manager is there: it refuses without one
    PlayerTest::TearDown();
  }
  void *createLive(const std::string &name) {
    if (!place(name, dir_ / "media")) return nullptr;
    const int h = local_player_file_open(("ipsp://" + name).c_str(), "rb");
    EXPECT_GE(h, LOCAL_FILE_FIRST_HANDLE);
    EXPECT_EQ(local_player_file_get_type(h), 516);
    if (probe(h) != 0) return nullptr;
    return local_mpeg2ts_player_create(slot(h), work_.data(), kWorkSize, 0x300);
  }
  int id_ = 0;
};

TEST_F(Mpeg2TsLive, TheDurationIsEstimatedFromTheWidth) {
  void *handle = createLive("hd_22528000.ts");
  ASSERT_NE(handle, nullptr);
  const LocalAvInfo info = infoOf(handle);
  EXPECT_EQ(info.duration, 10000u);
  EXPECT_EQ(info.avg_bitrate, 2252800u);
  EXPECT_NE(ioctl(handle, LOCAL_IOCTL_FIRST_VIDEO_PTS), 0);
}

TEST_F(Mpeg2TsLive, ASourceWithoutAPictureIsNotCreated) {
  EXPECT_EQ(createLive("nopsi.ts"), nullptr);
  EXPECT_TRUE(logged("find first pts error!"));
  EXPECT_TRUE(logged("Create Mpeg2Ts Player Failed"));
}

}  // namespace
