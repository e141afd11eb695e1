// The flash file systems killed as a power cut would: a child process runs the real shell
// (its flush thread included) over NVRAM kept in two files, rewrites a basic file after each
// quick write, and is killed with SIGKILL at a random moment; the next mount of the same
// files must serve the basic file as its last closed version or the one being written,
// whole. The porting double programs the files with one pwrite per burn, as a flash keeps
// what was programmed when the power goes. And the same files damaged on purpose (bits
// flipped in a directory slot or a chain link, the file cut short): the damaged file is
// refused with its line or read whole, and every other file mounts.
#include "ffs_shell_files.h"
#include "libsdk_test_env.h"
#include "quick_ffs.h"
#include "sdk_ffs.h"
#include "sdk_print.h"
#include "sdk_test_clock.h"
#include "tavrix_porting.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kBasicSections = 8;
constexpr int kSection = 65536;

// NVRAM of kinds 0 (basic) and 3 (quick), each an image in memory mirrored in its file.
struct Image {
  std::vector<uint8_t> bytes;
  int fd = -1;
  int sections = 0;
};
Image g_images[2];

Image *imageOf(const void *address, int length) {
  const auto *a = static_cast<const uint8_t *>(address);
  for (Image &image : g_images) {
    if (image.bytes.empty()) continue;
    if (a >= image.bytes.data() && length >= 0 && a + length <= image.bytes.data() + image.bytes.size()) return &image;
  }
  return nullptr;
}

// Programs the range: one pwrite of its bytes at its offset in the file.
bool program(Image &image, const uint8_t *at, int length) {
  const off_t offset = at - image.bytes.data();
  return ::pwrite(image.fd, at, static_cast<size_t>(length), offset) == length;
}

int fileInfo(void **base, int *sections, int *sectionSize, int kind) {
  Image *image = kind == 0 ? &g_images[0] : kind == 3 ? &g_images[1] : nullptr;
  if (image == nullptr || image->bytes.empty()) return -1;
  *base = image->bytes.data();
  *sections = image->sections;
  *sectionSize = kSection;
  return 0;
}
int fileRead(void *address, void *buffer, int length) {
  if (imageOf(address, length) == nullptr) return -1;
  std::memcpy(buffer, address, static_cast<size_t>(length));
  return length;
}
int fileBurn(void *address, const void *data, int length, int) {
  Image *image = imageOf(address, length);
  if (image == nullptr) return -1;
  std::memmove(address, data, static_cast<size_t>(length));
  return program(*image, static_cast<uint8_t *>(address), length) ? length : -1;
}
int fileErase(void *address, int length) {
  Image *image = imageOf(address, length);
  if (image == nullptr) return 0;
  std::memset(address, 0xFF, static_cast<size_t>(length));
  return program(*image, static_cast<uint8_t *>(address), length) ? 1 : 0;
}
int fileStatus(void *, int) { return 1; }

// Loads both images from their files under `root` (erased when a file is new) and routes the
// porting layer's NVRAM to them.
void openImages(const fs::path &root) {
  const char *names[2] = {"basic.dat", "quick.dat"};
  const int sections[2] = {kBasicSections, 1};
  for (int i = 0; i < 2; ++i) {
    Image &image = g_images[i];
    if (image.fd >= 0) ::close(image.fd);
    image.sections = sections[i];
    image.bytes.assign(static_cast<size_t>(sections[i]) * kSection, 0xFF);
    image.fd = ::open((root / names[i]).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(image.fd, 0);
    const ssize_t n = ::pread(image.fd, image.bytes.data(), image.bytes.size(), 0);
    ASSERT_GE(n, 0);
    if (static_cast<size_t>(n) < image.bytes.size()) {
      ASSERT_TRUE(program(image, image.bytes.data() + n, static_cast<int>(image.bytes.size() - n)));
    }
  }
  TAVRIX_PORTING_SET(nvram_info, fileInfo);
  TAVRIX_PORTING_SET(nvram_read, fileRead);
  TAVRIX_PORTING_SET(nvram_burn, fileBurn);
  TAVRIX_PORTING_SET(nvram_erase, fileErase);
  TAVRIX_PORTING_SET(nvram_status, fileStatus);
}

void closeImages() {
  for (Image &image : g_images) {
    if (image.fd >= 0) ::close(image.fd);
    image.fd = -1;
    image.bytes.clear();
  }
  TAVRIX_PORTING_SET(nvram_info, nullptr);
  TAVRIX_PORTING_SET(nvram_read, nullptr);
  TAVRIX_PORTING_SET(nvram_burn, nullptr);
  TAVRIX_PORTING_SET(nvram_erase, nullptr);
  TAVRIX_PORTING_SET(nvram_status, nullptr);
}

// Version v of the basic file: a header naming it and a length of 1 to 5 blocks.
std::string basicContent(int v) {
  std::string s = "channels " + std::to_string(v) + ":";
  s.append(static_cast<size_t>(300 + (v * 677) % 2200), static_cast<char>('a' + v % 26));
  return s;
}
std::string quickContent(int v) { return "crc " + std::to_string(v) + std::string(static_cast<size_t>(v % 200), 'q'); }

// What the child reports: the version whose close returned and the one being written.
struct Progress {
  std::atomic<int> closed;
  std::atomic<int> writing;
};

int put(const char *path, const char *mode, const std::string &bytes, bool pause = false) {
  const int h = sdk_ffs_file_open(path, mode);
  if (h <= 0) return h;
  const int half = static_cast<int>(bytes.size() / 2);
  int n = sdk_ffs_file_write(h, bytes.data(), half);
  // A slow writer: the flush thread may run between the two halves.
  if (pause) std::this_thread::sleep_for(std::chrono::microseconds(300));
  n += sdk_ffs_file_write(h, bytes.data() + half, static_cast<int>(bytes.size()) - half);
  sdk_ffs_file_close(h);
  return n;
}

std::string get(const char *path) { return ffstest::shellGet(path); }

// The child: the clock runs fast (so that the flush delays pass within milliseconds), and
// every quick write is followed by a rewrite of the basic file, until the kill.
[[noreturn]] void childLoop(const fs::path &root, Progress *progress, int from) {
  sdk_print_setSwitch(0);
  openImages(root);
  if (sdk_ffs_init() != 0) _exit(3);
  std::thread clock([] {
    for (;;) {
      sdk_testClock_advance(200);
      std::this_thread::sleep_for(2ms);
    }
  });
  clock.detach();
  for (int v = from + 1;; ++v) {
    put("basic.crc", "wq", quickContent(v));
    progress->writing = v;
    put("dvb_channel_2", "w", basicContent(v), true);
    progress->closed = v;
  }
}

class FfsKillTest : public libsdktest::TempDirTest {
 protected:
  void TearDown() override {
    sdk_ffs_exit();
    closeImages();
    TempDirTest::TearDown();
  }
};

// 100 kills in a row on one pair of NVRAM files: after each, the basic file reads as the
// version last closed or the one being written, and nothing else.
TEST_F(FfsKillTest, ARewrittenBasicFileIsOldOrNewAfterEveryKill) {
  constexpr int kKills = 100;
  auto *progress = static_cast<Progress *>(
      mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(progress, MAP_FAILED);
  openImages(dir_);
  ASSERT_EQ(sdk_ffs_init(), 0);
  ASSERT_EQ(put("dvb_channel_2", "w", basicContent(0)), static_cast<int>(basicContent(0).size()));
  ASSERT_EQ(sdk_ffs_exit(), 0);
  std::mt19937 random(20261228);
  int onFlash = 0;  // the version read after the previous kill
  int next = 0;     // the newest version begun so far: the next child writes on from it
  int torn = 0, stale = 0;
  std::string firstTorn;
  for (int k = 0; k < kKills; ++k) {
    progress->closed = onFlash;
    progress->writing = next;
    closeImages();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) childLoop(dir_, progress, next);
    // At least one rewrite has begun, then a random moment of the loop: a rewrite takes well
    // under a millisecond here, so 20 ms span many of them and every point of one is as likely.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (progress->writing == next && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "kill " << k << ": the child ended by itself (" << status << ")";
    const int closed = progress->closed, writing = progress->writing;
    ASSERT_GT(writing, next) << "kill " << k << ": the child never began a rewrite";
    next = writing;

    openImages(dir_);
    libsdktest::LogCapture::clear();
    ASSERT_EQ(sdk_ffs_init(), 0);
    const std::string text = get("dvb_channel_2");
    int version = -1;
    if (std::sscanf(text.c_str(), "channels %d:", &version) != 1 || text != basicContent(version)) {
      ++torn;
      if (firstTorn.empty())
        firstTorn = "kill " + std::to_string(k) + ": " + std::to_string(text.size()) + " bytes \"" +
                    text.substr(0, 24) + "\" (closed " + std::to_string(closed) + ", writing " +
                    std::to_string(writing) + ")";
    } else {
      if (version != closed && version != writing) ++stale;
      onFlash = version;
    }
    ASSERT_EQ(sdk_ffs_exit(), 0);
  }
  munmap(progress, sizeof(Progress));
  EXPECT_EQ(torn, 0) << torn << " of " << kKills << " kills left the file torn; the first: " << firstTorn;
  EXPECT_EQ(stale, 0) << stale << " of " << kKills << " kills lost a rewrite whose close had returned";
}

// ---- Damaged NVRAM files -------------------------------------------------------------------

constexpr int kBlockSize = 512;

uint16_t field(const std::string &image, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(image[at]) | static_cast<uint8_t>(image[at + 1]) << 8);
}

// The blocks of a file in a basic image: its root slot's offset, then its chain from the
// first block.
struct Layout {
  size_t slot = 0;
  std::vector<int> chain;
};
Layout layoutOf(const std::string &image, const std::string &name) {
  Layout out;
  for (int i = 0; i < 230; ++i) {
    const size_t at = 52 + 2 * static_cast<size_t>(i);
    const uint16_t e = field(image, at);
    if (!(e & 0x8000)) continue;
    const size_t first = static_cast<size_t>(e & 0x7FFF) * kBlockSize;
    if (image.compare(first + 5, name.size() + 1, name.c_str(), name.size() + 1) != 0) continue;
    out.slot = at;
    int b = e & 0x7FFF;
    for (int next = field(image, first + 52); next != 0 && out.chain.size() < 64;
         next = field(image, static_cast<size_t>(next) * kBlockSize + 2)) {
      out.chain.push_back(b);
      b = next;
    }
    out.chain.push_back(b);
  }
  return out;
}

TEST_F(FfsKillTest, ADamagedFileIsRefusedOrWholeAndTheOthersMount) {
  struct File {
    const char *name;
    std::string bytes;
  };
  const std::vector<File> files = {{"dvb_channel_1", std::string(300, 'c')},
                                   {"dvb_order_1", basicContent(11)},
                                   {"dvb_user", basicContent(12)},
                                   {"dvb_channel_2", basicContent(3)}};  // last: the highest blocks
  const File &target = files.back();
  openImages(dir_);
  ASSERT_EQ(sdk_ffs_init(), 0);
  for (const File &f : files) ASSERT_EQ(put(f.name, "w", f.bytes), static_cast<int>(f.bytes.size()));
  ASSERT_EQ(sdk_ffs_exit(), 0);
  closeImages();
  const fs::path basic = dir_ / "basic.dat";
  const std::string pristine = readFile(basic);
  const Layout layout = layoutOf(pristine, target.name);
  ASSERT_GE(layout.chain.size(), 3u) << "the damaged file has two data blocks";
  const size_t first = static_cast<size_t>(layout.chain[0]) * kBlockSize;
  const size_t data1 = static_cast<size_t>(layout.chain[1]) * kBlockSize;
  const size_t last = static_cast<size_t>(layout.chain.back()) * kBlockSize;

  struct Case {
    const char *what;
    size_t at;  // the byte whose bit flips, or the new length of the file
    int bit;    // -1: cut the file to `at` bytes
  } cases[] = {
      {"slot: the file bit", layout.slot + 1, 7},
      {"slot: past the region", layout.slot + 1, 2},
      {"slot: the neighbouring block", layout.slot, 0},
      {"slot: a block further on", layout.slot, 4},
      {"first block's next field", first + 52, 0},
      {"first data block's next field", data1 + 2, 1},
      {"first data block's next field, high", data1 + 3, 0},
      {"first data block's previous field", data1, 3},
      {"cut at the last block", last, -1},
      {"cut inside the last block's header", last + 3, -1},
      {"cut at the first block", first, -1},
  };
  const std::vector<std::string> refusals = {"file refused, no whole version", "is not linked to its parents",
                                             "names no free block", "has a name without an end"};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string image = pristine;
    if (c.bit < 0) image.resize(c.at);
    else image[c.at] = static_cast<char>(image[c.at] ^ (1 << c.bit));
    writeFile(basic, image);
    openImages(dir_);
    libsdktest::LogCapture::clear();
    ASSERT_EQ(sdk_ffs_init(), 0);
    const std::string log = libsdktest::LogCapture::all();
    for (const File &f : files) {
      if (&f == &target) continue;
      EXPECT_EQ(get(f.name), f.bytes) << f.name << " mounts whole";
    }
    const std::string got = get(target.name);
    if (got != target.bytes) {
      EXPECT_EQ(got.rfind("<-", 0), 0u) << "neither whole nor refused: " << got.size() << " bytes";
      bool logged = false;
      for (const std::string &line : refusals) logged = logged || log.find(line) != std::string::npos;
      EXPECT_TRUE(logged) << "the refusal is logged:\n" << log;
    }
    ASSERT_EQ(sdk_ffs_exit(), 0);
    closeImages();
  }
}

}  // namespace
