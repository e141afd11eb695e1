// The compressed record file over real host files: the block layout writers produce, what
// readers get back, hand-made damaged files, a host write that comes short, a kill in the
// middle of a rewrite, and blocks exchanged with the standard LZO library through python3.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compress_file.h"
#include "dvbcore_test_env.h"
#include "sdk_file.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes pattern(size_t n, unsigned seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 7 + seed) % 251);
  return b;
}

Bytes noise(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto &c : b) c = static_cast<uint8_t>(gen());
  return b;
}

class CompressFileTest : public dvbtest::DvbTest {
 protected:
  static fs::path hostPath(const char *name, int area = SDK_FILE_AREA_BASE) {
    char path[SDK_FILE_PATH_MAX + 8];
    EXPECT_EQ(sdk_file_host_path(name, area, path, sizeof path), 1);
    return path;
  }
  static Bytes fileBytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  static void putFile(const char *name, const Bytes &bytes) {
    const fs::path path = hostPath(name);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  }
  static bool writeRecords(const char *name, const std::vector<Bytes> &records, const char *mode = "w") {
    CompressFile *f = compress_file_open(name, mode, 1, 1);
    if (f == nullptr) return false;
    for (const auto &r : records)
      if (compress_file_write(f, r.data(), static_cast<int>(r.size())) != static_cast<int>(r.size())) {
        compress_file_close(f);
        return false;
      }
    return compress_file_close(f) == 1;
  }
  // Reads records of the given sizes; stops at the first refused read.
  static std::vector<Bytes> readRecords(const char *name, const std::vector<size_t> &sizes, const char *mode = "r") {
    std::vector<Bytes> out;
    CompressFile *f = compress_file_open(name, mode, 1, 1);
    if (f == nullptr) return out;
    for (size_t n : sizes) {
      Bytes b(n);
      if (compress_file_read(f, b.data(), static_cast<int>(n)) != static_cast<int>(n)) break;
      out.push_back(b);
    }
    EXPECT_EQ(compress_file_close(f), 1);
    return out;
  }
  // The (header, payload length) of each block of a file.
  static std::vector<uint16_t> headers(const Bytes &file) {
    std::vector<uint16_t> out;
    for (size_t pos = 0; pos + 2 <= file.size();) {
      const uint16_t h = static_cast<uint16_t>(file[pos] << 8 | file[pos + 1]);
      out.push_back(h);
      pos += 2 + (h & 0x7FFF);
    }
    return out;
  }
  static std::string run(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << command;
    return out;
  }
  static std::string tool() { return std::string(DVBAPP_PYTHON) + " " + DVBAPP_TOOLS + "/dvbfiles/compress_file.py"; }
  static std::string hex(const Bytes &b) {
    static const char *digits = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) s += {digits[c >> 4], digits[c & 15]};
    return s;
  }
};

// How records become blocks: where a block ends, which are stored raw, and that the reader
// gets every record back.
TEST_F(CompressFileTest, RecordsPackIntoBlocksAndReadBack) {
  struct Case {
    const char *what;
    std::vector<size_t> records;
    std::vector<uint16_t> rawHeaders;  // 0 marks a compressed block
    size_t fileSize;                   // 0: not checked
  };
  const Case cases[] = {
      {"2,047 bytes in one record fill one block", {2047}, {0}, 0},
      {"one more byte starts a second block", {2047, 1}, {0, 0x0001}, 0},
      {"100 + 20 bytes: one raw block of 120", {100, 20}, {0x0078}, 122},
      {"100 + 28 bytes: 128 bytes, compressed", {100, 28}, {0}, 0},
      {"127 bytes stay raw", {127}, {0x007F}, 129},
      {"records never split: 1,000 + 1,000 + 100", {1000, 1000, 100}, {0, 0x0064}, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Bytes> records;
    for (size_t i = 0; i < c.records.size(); ++i) records.push_back(pattern(c.records[i], static_cast<unsigned>(i)));
    ASSERT_TRUE(writeRecords("dvb_service", records));
    const Bytes file = fileBytes(hostPath("dvb_service"));
    const auto hs = headers(file);
    ASSERT_EQ(hs.size(), c.rawHeaders.size());
    for (size_t i = 0; i < hs.size(); ++i) {
      if (c.rawHeaders[i] == 0) {
        EXPECT_TRUE(hs[i] & 0x8000) << "block " << i;
      } else {
        EXPECT_EQ(hs[i], c.rawHeaders[i]) << "block " << i;
      }
    }
    if (c.fileSize) {
      EXPECT_EQ(file.size(), c.fileSize);
    }
    EXPECT_EQ(readRecords("dvb_service", c.records), records);
    EXPECT_FALSE(fs::exists(hostPath("dvb_service").string() + ".new"));
  }
}

TEST_F(CompressFileTest, ReadsServeInsideOneBlockOnly) {
  const Bytes ten = pattern(10, 1), big = pattern(2000, 2), tail = pattern(100, 3);
  ASSERT_TRUE(writeRecords("dvb_network", {ten, big, tail}));
  CompressFile *f = compress_file_open("dvb_network", "r", 1, 1);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(compress_file_getSize(f), static_cast<int>(fileBytes(hostPath("dvb_network")).size()));
  Bytes a(4), b(6), c(1990), d(20), e(10), g(100);
  EXPECT_EQ(compress_file_read(f, a.data(), 4), 4);
  EXPECT_EQ(compress_file_read(f, b.data(), 6), 6);
  a.insert(a.end(), b.begin(), b.end());
  EXPECT_EQ(a, ten) << "a 10-byte record read as 4 + 6";
  EXPECT_EQ(compress_file_read(f, c.data(), 1990), 1990);
  EXPECT_EQ(compress_file_read(f, d.data(), 20), 0) << "the block holds 10 more, the next one the rest";
  EXPECT_EQ(compress_file_read(f, e.data(), 10), 10) << "nothing was consumed by the refused read";
  EXPECT_EQ(Bytes(big.end() - 10, big.end()), e);
  EXPECT_EQ(compress_file_read(f, g.data(), 100), 100);
  EXPECT_EQ(g, tail);
  EXPECT_EQ(compress_file_read(f, g.data(), 1), 0) << "past the last record";
  EXPECT_EQ(compress_file_read(f, nullptr, 1), 0);
  EXPECT_EQ(compress_file_close(f), 1);
}

// Files a hand or a crash damaged, and the calls' bad arguments.
TEST_F(CompressFileTest, DamagedFilesAreRefusedOrSkipped) {
  // A valid compressed block of 300 bytes, made by our writer.
  ASSERT_TRUE(writeRecords("good", {pattern(300, 9)}));
  const Bytes compressed = fileBytes(hostPath("good"));
  ASSERT_TRUE(compressed[0] & 0x80);

  putFile("f3", {0x00, 0x01, 0x5A});
  const std::vector<Bytes> one = {{0x5A}};
  EXPECT_EQ(readRecords("f3", {1, 1}), one) << "a 3-byte file holds one byte";
  for (const auto &[name, bytes] : std::vector<std::pair<const char *, Bytes>>{
           {"f1", {0x00}},
           {"past_end", {0x00, 0x02, 0x01, 0x02, 0x00, 0x03, 0x01, 0x02}},  // last block one byte past the end
           {"zero_length", {0x00, 0x00, 0x00}},
           {"empty", {}},
       }) {
    putFile(name, bytes);
    EXPECT_EQ(compress_file_open(name, "r", 1, 1), nullptr) << name;
  }
  EXPECT_EQ(compress_file_open("missing", "r", 1, 1), nullptr);

  // A compressed block whose stream ends before its payload does and a stored block longer
  // than the record buffer yield nothing; the records after them are read.
  Bytes broken = compressed;
  broken.insert(broken.end(), {0x00, 0x00});  // two bytes after the stream's end marker
  const uint16_t len = static_cast<uint16_t>(broken.size() - 2);
  broken[0] = static_cast<uint8_t>(0x80 | len >> 8);
  broken[1] = static_cast<uint8_t>(len & 0xFF);
  Bytes rawLong = {0x0A, 0x00};  // 2,560 stored bytes
  rawLong.resize(2 + 2560, 0x11);
  Bytes file = broken;
  file.insert(file.end(), rawLong.begin(), rawLong.end());
  file.insert(file.end(), {0x00, 0x03, 'e', 'n', 'd'});
  putFile("broken", file);
  const std::vector<Bytes> end = {{'e', 'n', 'd'}};
  EXPECT_EQ(readRecords("broken", {3, 1}), end);
  EXPECT_TRUE(logged("decompress error!"));

  // Bad arguments change nothing and crash nothing.
  EXPECT_EQ(compress_file_open(nullptr, "r", 1, 1), nullptr);
  EXPECT_EQ(compress_file_open("x", nullptr, 1, 1), nullptr);
  EXPECT_EQ(compress_file_open("../climb", "w", 1, 1), nullptr);
  EXPECT_EQ(compress_file_open("x", "w", 0, 1), nullptr);
  EXPECT_EQ(compress_file_close(nullptr), 0);
  EXPECT_EQ(compress_file_flush(nullptr), 0);
  EXPECT_EQ(compress_file_getSize(nullptr), 0);
  EXPECT_EQ(compress_file_write(nullptr, "a", 1), 0);
  EXPECT_EQ(compress_file_read(nullptr, file.data(), 1), 0);
  CompressFile *w = compress_file_open("x", "w", 1, 0);
  ASSERT_NE(w, nullptr);
  Bytes big(2048);
  EXPECT_EQ(compress_file_write(w, big.data(), 2048), 0) << "records are below 2,048 bytes";
  EXPECT_EQ(compress_file_write(w, big.data(), 0), 0);
  EXPECT_EQ(compress_file_write(w, nullptr, 4), 0);
  EXPECT_EQ(compress_file_read(w, big.data(), 4), 0);
  EXPECT_EQ(compress_file_getSize(w), 0);
  EXPECT_EQ(compress_file_flush(w), 1);
  EXPECT_EQ(compress_file_close(w), 1);
  EXPECT_EQ(fs::file_size(hostPath("x")), 0u) << "no record: an empty file, which a read refuses";
  EXPECT_EQ(compress_file_open("x", "r", 1, 1), nullptr);
}

TEST_F(CompressFileTest, ABlockGivingMoreThanTheRecordBufferIsSkipped) {
  // 3,000 bytes compressed as one LZO1X stream (python's library): more than a block may hold.
  const fs::path script = dir_ / "over.py";
  std::ofstream(script) << "import lzo,sys\n"
                           "p=lzo.compress(b'a'*3000,1,False)\n"
                           "sys.stdout.buffer.write((len(p)|0x8000).to_bytes(2,'big')+p+b'\\x00\\x02ok')\n";
  const std::string bytes = run(std::string(DVBAPP_PYTHON) + " " + script.string());
  putFile("over", Bytes(bytes.begin(), bytes.end()));
  const std::vector<Bytes> ok = {{'o', 'k'}};
  EXPECT_EQ(readRecords("over", {2, 1}), ok);
}

TEST_F(CompressFileTest, FilesAbove64KiBAreWrittenWholeAndReadBack) {
  std::vector<Bytes> records;
  std::vector<size_t> sizes;
  for (unsigned i = 0; i < 120; ++i) {
    records.push_back(noise(1500 + i % 7, i));  // incompressible: every block near 1.5 KB
    sizes.push_back(records.back().size());
  }
  ASSERT_TRUE(writeRecords("dvb_service", records));
  EXPECT_GT(fs::file_size(hostPath("dvb_service")), 65536u * 2);
  EXPECT_EQ(readRecords("dvb_service", sizes), records);
}

// The host refuses part of the write (a file-size limit in a child): the old file stays,
// close gives 0 and no temporary file is left.
TEST_F(CompressFileTest, AShortHostWriteKeepsTheOldFile) {
  const std::vector<Bytes> old = {pattern(50, 1), pattern(60, 2)};
  ASSERT_TRUE(writeRecords("dvb_service", old));
  const Bytes before = fileBytes(hostPath("dvb_service"));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    CompressFile *f = compress_file_open("dvb_service", "w", 1, 1);
    for (unsigned i = 0; f != nullptr && i < 20; ++i) {
      const Bytes r = noise(1000, i);
      compress_file_write(f, r.data(), 1000);
    }
    _exit(f != nullptr && compress_file_close(f) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "close reports the failed write";
  EXPECT_EQ(fileBytes(hostPath("dvb_service")), before);
  EXPECT_FALSE(fs::exists(hostPath("dvb_service").string() + ".new"));
  EXPECT_EQ(readRecords("dvb_service", {50, 60}), old);
}

// A child rewrites "dvb_service" in a loop, alternating two contents, and is killed at
// random moments: every reopen reads one of the two whole.
TEST_F(CompressFileTest, AKilledRewriteLeavesTheOldOrTheNewFile) {
  std::vector<std::vector<Bytes>> versions(2);
  for (unsigned i = 0; i < 40; ++i) {
    versions[0].push_back(pattern(900, i));
    versions[1].push_back(noise(700, i));
  }
  ASSERT_TRUE(writeRecords("dvb_service", versions[0]));
  std::mt19937 gen(82);
  for (int round = 0; round < 20; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (unsigned n = 0;; ++n) writeRecords("dvb_service", versions[(n + round) % 2]);
    }
    usleep(2000 + gen() % 20000);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const auto sizes0 = std::vector<size_t>(40, 900), sizes1 = std::vector<size_t>(40, 700);
    const auto read0 = readRecords("dvb_service", sizes0);
    const bool old = read0 == versions[0];
    const bool fresh = !old && readRecords("dvb_service", sizes1) == versions[1];
    EXPECT_TRUE(old || fresh) << "round " << round;
  }
}

// Our blocks decompress with the standard LZO library, and its blocks read back through ours.
TEST_F(CompressFileTest, BlocksAgreeWithTheStandardLibrary) {
  const std::vector<Bytes> records = {pattern(100, 1), pattern(28, 2), noise(1500, 3), pattern(2000, 4), {0x42}};
  ASSERT_TRUE(writeRecords("dvb_delivery", records));
  std::istringstream lines(run(tool() + " blocks " + hostPath("dvb_delivery").string()));
  std::vector<std::string> blocks{std::istream_iterator<std::string>(lines), {}};
  ASSERT_EQ(blocks.size(), 2u) << "100 + 28 + 1,500 fill the first block, 2,000 + 1 the second";
  EXPECT_EQ(blocks[0], hex(records[0]) + hex(records[1]) + hex(records[2]));
  EXPECT_EQ(blocks[1], hex(records[3]) + hex(records[4]));

  // Python's blocks: one raw, three compressed, one of a single byte.
  run(tool() + " pack " + hostPath("from_python").string() + " " + hex(records[0]) + " " + hex(records[1]) +
      hex(records[2]) + " " + hex(records[3]) + " " + hex(records[4]));
  EXPECT_EQ(readRecords("from_python", {100, 28, 1500, 2000, 1}), records);
}

TEST_F(CompressFileTest, QuickModesUseTheQuickArea) {
  ASSERT_TRUE(writeRecords("dvb_offchannel", {pattern(30, 1)}, "wq"));
  EXPECT_TRUE(fs::exists(hostPath("dvb_offchannel", SDK_FILE_AREA_QUICK)));
  EXPECT_FALSE(fs::exists(hostPath("dvb_offchannel")));
  EXPECT_EQ(readRecords("dvb_offchannel", {30}, "rq").size(), 1u);
}

}  // namespace
