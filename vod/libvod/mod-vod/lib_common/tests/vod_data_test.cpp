// The persistent VOD record on real files of the base area: loading whole and damaged files,
// the VOD descriptor from the broadcast, the values the pages set, the page events through a
// registered "control" table, the file compared with one python3 writes with `struct` (and its
// check value with crcmod), and saves interrupted by killing the process that makes them.
#include "vod_data.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "vod_test_env.h"
#include "sdk_file.h"
#include "sdk_file_crc.h"
#include "mc_mem.h"
#include "sdk_module.h"
#include "vod_common.h"
#include "vod_porting.h"

namespace {

namespace fs = std::filesystem;
using sdktest::Capture;

using vodtest::countLines;
using vodtest::g_posts;

std::vector<std::string> g_changes;  // recording double of the module's by-name change
int recordChange(const char *name, const char *mode) {
  g_changes.push_back(std::string(name ? name : "(null)") + "|" + (mode ? mode : "(null)"));
  return 1;
}

class VodData : public vodtest::PageEventTest {
 protected:
  void SetUp() override {
    PageEventTest::SetUp();
    g_changes.clear();
  }
  void TearDown() override {
    for (VodSavedData *d : made_) vod_data_delete(d);
    PageEventTest::TearDown();
  }
  VodSavedData *make() {
    VodSavedData *d = vod_data_new(nullptr);
    if (d) d->changeServer = recordChange;
    made_.push_back(d);
    return d;
  }
  fs::path file() const { return base() / VOD_DATA_FILE; }
  int saves() const { return countLines("set CRC 0x"); }
  std::string python(const std::string &script) {
    const fs::path path = dir_ / "check.py";
    std::ofstream(path) << script;
    return run(std::string(LIB_COMMON_PYTHON) + " " + quote(path.string()));
  }

  std::vector<VodSavedData *> made_;
};

// Notice of property 1513 for the descriptor bytes.
VodDescriptorNotice notice(const std::vector<uint8_t> &bytes, int32_t status, int32_t length = -1) {
  VodDescriptorNotice n{};
  n.kind = VOD_DATA_NOTICE_KIND_DESCRIPTOR;
  n.word2 = 2;
  n.length = length < 0 ? static_cast<int32_t>(bytes.size()) : length;
  n.data = bytes.data();
  n.status = status;
  return n;
}

// 0x0F, four bytes, the count, then (type, 32-bit big-endian value) entries.
std::vector<uint8_t> descriptor(const std::vector<std::pair<uint8_t, uint32_t>> &entries, uint8_t tag = 0x0F,
                                int count = -1) {
  std::vector<uint8_t> b = {tag, 0, 0, 0, 0, static_cast<uint8_t>(count < 0 ? entries.size() : count)};
  for (auto [type, value] : entries) {
    b.push_back(type);
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(value >> shift));
  }
  return b;
}

std::string hexOf(const std::string &bytes) {
  std::string hex;
  for (unsigned char c : bytes) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  return hex;
}

void setSome(VodSavedData *d, uint32_t n) {
  std::snprintf(d->projectName, sizeof d->projectName, "seachange_v2");
  d->srmAddress = 0x0A000001 + n;
  d->srmPort = 554;
  d->value3 = 3;
  d->cacheServerAddress = 0xC0A80102;
  d->cacheServerPort = 8080;
  d->vodServerType = 2;
  d->nodeGroup = 7;
  std::snprintf(d->textItem, sizeof d->textItem, "0x1a");
  vod_data_set(d, 1531, 5);
  vod_data_set(d, 1612, n);
  vod_data_set(d, 1533, reinterpret_cast<uintptr_t>(("portal-" + std::to_string(n)).c_str()));
  vod_data_set(d, 1532, reinterpret_cast<uintptr_t>("10.1.2.3"));
}

TEST_F(VodData, ASavedRecordLoadsBackWhole) {
  VodSavedData *d = make();
  setSome(d, 42);
  VodSavedData *again = make();
  EXPECT_EQ(again->magic, static_cast<uint32_t>(VOD_DATA_MAGIC));
  EXPECT_STREQ(again->projectName, "seachange_v2");
  EXPECT_EQ(again->srmAddress, 0x0A000001u + 42);
  EXPECT_EQ(again->cacheServerPort, 8080u);
  EXPECT_EQ(again->vodServerType, 2u);
  EXPECT_EQ(again->nodeGroup, 7u);
  EXPECT_EQ(again->serviceGroup, 5);
  EXPECT_STREQ(again->textItem, "0x1a");
  EXPECT_EQ(again->frequency, 42u);
  EXPECT_STREQ(again->portalAddress, "portal-42");
  EXPECT_STREQ(again->vodServerAddress, "10.1.2.3");
  EXPECT_EQ(again->totalLength, 108u + 9 + 8);
  EXPECT_EQ(fs::file_size(file()), 108u + 9 + 8);
}

// Damaged files are deleted and the record zeroed; a missing file leaves the record alone.
TEST_F(VodData, DamagedFilesAreDeletedAtLoad) {
  struct Case {
    const char *name;
    size_t at;       // where a word is written, or the size the file is cut to
    uint32_t value;  // the word; 0 cuts the file
    bool rewriteCrc; // the check value matches the damaged bytes: only the structure is wrong
  };
  const uint32_t size = 108 + 9 + 8;
  const Case cases[] = {
      {"length one too many", 4, size + 1, true},
      {"length one too few", 4, size - 1, true},
      {"bad magic", 0, 20090409, true},
      {"short file", 60, 0, true},
      {"portal past the end", 100, 0x7FFFFFF0u, true},
      {"portal four too long", 100, 13, true},
      {"flipped byte, old check value", 48, 4, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    VodSavedData *writer = make();
    setSome(writer, 42);
    std::string bytes = readFile(file());
    if (c.value == 0) {
      bytes.resize(c.at);
    } else {
      for (int i = 0; i < 4; ++i) bytes[c.at + i] = static_cast<char>(c.value >> (8 * i));
    }
    ASSERT_EQ(sdk_file_replace(VOD_DATA_FILE, SDK_FILE_AREA_BASE, bytes.data(), static_cast<int>(bytes.size()), 0), 0);
    if (c.rewriteCrc) {
      uint32_t crc = 0;
      ASSERT_EQ(sdk_file_crc_store(VOD_DATA_FILE, SDK_FILE_AREA_BASE, &crc), 1);
    }
    Capture::clear();
    VodSavedData *reader = make();
    EXPECT_EQ(countLines("assert failed"), 1);
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(reader->magic, 0u);
    EXPECT_EQ(reader->frequency, 0u);
    EXPECT_EQ(reader->serviceGroup, 0);
    EXPECT_EQ(reader->portalAddress, nullptr);
    EXPECT_STREQ(reader->projectName, "");
  }
  // No file: nothing read, nothing deleted, the record stays zero.
  Capture::clear();
  VodSavedData *none = make();
  EXPECT_EQ(countLines("assert failed"), 0);
  EXPECT_EQ(none->magic, 0u);
  EXPECT_EQ(none->vodServerAddress, nullptr);
}

// One record through a sequence of notices, each row checked for its values, saves, page
// events and pending server change after the next tick.
TEST_F(VodData, DescriptorNoticesTable) {
  VodSavedData *d = make();
  setSome(d, 1);
  struct Row {
    const char *name;
    std::vector<uint8_t> bytes;
    int32_t status;
    uint32_t type, nodeGroup;
    int32_t serviceGroup;
    int saves;
    std::pair<uint32_t, uint32_t> post;
    const char *change;  // what the next tick asks for, or ""
  };
  const Row rows[] = {
      {"type 2 and node group 5", descriptor({{6, 2}, {7, 5}}), 1, 2, 5, 5, 1, {5226, 0}, "seachange_v2|(null)"},
      {"the same again", descriptor({{6, 2}, {7, 5}}), 1, 2, 5, 5, 0, {5226, 0}, "seachange_v2|(null)"},
      {"type 1", descriptor({{6, 1}}), 2, 1, 5, 5, 1, {5226, 0}, "dmx|(null)"},
      {"an unknown type clears the pending change", descriptor({{6, 9}}), 1, 9, 5, 5, 1, {5226, 0}, ""},
      {"type 2 with status 3 cancels the change", descriptor({{6, 2}}), 3, 2, 5, 5, 1, {5226, 0}, ""},
      {"SRM address alone drops the type", descriptor({{1, 0x0A0B0C0D}}), 1, 0, 5, 5, 1, {5226, 0}, ""},
      {"unknown entry types are skipped", descriptor({{9, 1}, {0, 2}}), 1, 0, 5, 5, 0, {5226, 0}, ""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    Capture::clear();
    g_posts.clear();
    g_changes.clear();
    const VodDescriptorNotice n = notice(r.bytes, r.status);
    EXPECT_EQ(vod_data_set(d, 1513, reinterpret_cast<uintptr_t>(&n)), 0);
    EXPECT_EQ(d->vodServerType, r.type);
    EXPECT_EQ(d->nodeGroup, r.nodeGroup);
    EXPECT_EQ(d->serviceGroup, r.serviceGroup);
    EXPECT_EQ(saves(), r.saves);
    ASSERT_EQ(g_posts.size(), 1u);
    EXPECT_EQ(g_posts[0], r.post);
    vod_data_tick(d, 0);
    vod_data_tick(d, 0);
    EXPECT_EQ(g_changes, r.change[0] ? std::vector<std::string>{r.change} : std::vector<std::string>{});
  }
  EXPECT_EQ(d->srmAddress, 0x0A0B0C0Du);
  EXPECT_STREQ(d->portalAddress, "portal-1") << "a descriptor leaves the page's values alone";
  VodSavedData *again = make();
  EXPECT_EQ(again->srmAddress, 0x0A0B0C0Du);
  EXPECT_EQ(again->nodeGroup, 5u);
}

TEST_F(VodData, RejectedNoticesReloadOrClear) {
  VodSavedData *d = make();
  setSome(d, 7);
  const auto bad = descriptor({{6, 1}}, 0x0E);
  // Status 1: the unsaved change goes, the saved values come back.
  d->frequency = 99;
  g_posts.clear();
  VodDescriptorNotice n = notice(bad, 1);
  EXPECT_EQ(vod_data_set(d, 1513, reinterpret_cast<uintptr_t>(&n)), -1);
  EXPECT_EQ(d->frequency, 7u);
  EXPECT_STREQ(d->portalAddress, "portal-7");
  EXPECT_EQ(g_posts, (std::vector<std::pair<uint32_t, uint32_t>>{{5227, 1}}));
  // Descriptors shorter than the head fail as well, whatever their tag.
  g_posts.clear();
  const std::vector<uint8_t> shortOne = {0x0F, 0, 0, 0, 0};
  n = notice(shortOne, 3);
  EXPECT_EQ(vod_data_set(d, 1513, reinterpret_cast<uintptr_t>(&n)), -1);
  EXPECT_EQ(g_posts, (std::vector<std::pair<uint32_t, uint32_t>>{{5227, 1}}));
  // Status 2: cleared (the file stays).
  g_posts.clear();
  n = notice(bad, 2);
  EXPECT_EQ(vod_data_set(d, 1513, reinterpret_cast<uintptr_t>(&n)), -1);
  EXPECT_EQ(d->frequency, 0u);
  EXPECT_EQ(d->portalAddress, nullptr);
  EXPECT_EQ(d->serviceGroup, 0);
  EXPECT_EQ(g_posts, (std::vector<std::pair<uint32_t, uint32_t>>{{5227, 0}}));
  EXPECT_TRUE(fs::exists(file()));
  // Another kind of notice, a null notice or a null descriptor: nothing.
  g_posts.clear();
  Capture::clear();
  n = notice(bad, 1);
  n.kind = 3;
  EXPECT_EQ(vod_data_set(d, 1513, reinterpret_cast<uintptr_t>(&n)), -1);
  EXPECT_EQ(vod_data_set(d, 1513, 0), -1);
  n = notice(bad, 2);
  n.data = nullptr;
  EXPECT_EQ(vod_data_set(d, 1513, reinterpret_cast<uintptr_t>(&n)), -1);
  EXPECT_TRUE(g_posts.empty());
  EXPECT_EQ(saves(), 0);
}

// A count above what the length holds reads only the whole entries inside it.
TEST_F(VodData, EntriesStayInsideTheDescriptorsLength) {
  VodSavedData *d = make();
  // Three entries in the bytes, the count says 200, the length covers two and a half.
  auto bytes = descriptor({{1, 11}, {2, 22}, {5, 55}}, 0x0F, 200);
  const VodDescriptorNotice n = notice(bytes, 1, 6 + 5 * 2 + 3);
  EXPECT_EQ(vod_data_set(d, 1513, reinterpret_cast<uintptr_t>(&n)), 0);
  EXPECT_EQ(d->srmAddress, 11u);
  EXPECT_EQ(d->srmPort, 22u);
  EXPECT_EQ(d->cacheServerPort, 0u);
  // A length of exactly the head takes no entry.
  const VodDescriptorNotice head = notice(bytes, 1, 6);
  EXPECT_EQ(vod_data_set(d, 1513, reinterpret_cast<uintptr_t>(&head)), 0);
  EXPECT_EQ(d->srmAddress, 11u);
}

TEST_F(VodData, PageValuesSaveWhenTheyChange) {
  VodSavedData *d = make();
  struct Step {
    int property;
    uintptr_t value;
    int saves;
    std::vector<std::pair<uint32_t, uint32_t>> posts;
  };
  const char *ip = "10.0.0.1";
  const char *ip2 = "10.0.0.2";
  const std::string sixteen(16, 'x');
  const std::string fifteen(15, 'y');
  const Step steps[] = {
      {1532, reinterpret_cast<uintptr_t>(ip), 1, {}},
      {1532, reinterpret_cast<uintptr_t>(ip), 0, {}},
      {1532, reinterpret_cast<uintptr_t>(ip2), 1, {}},
      {1532, reinterpret_cast<uintptr_t>(""), 0, {}},
      {1533, 0, 0, {}},
      {1509, 3, 1, {{5226, 0}}},
      {1531, 3, 1, {{5226, 0}}},
      {1509, 0, 1, {{5227, 0}}},
      {1531, static_cast<uintptr_t>(-4), 1, {{5227, 0}}},
      {1530, reinterpret_cast<uintptr_t>(fifteen.c_str()), 1, {}},
      {1530, reinterpret_cast<uintptr_t>(fifteen.c_str()), 0, {}},
      {1530, reinterpret_cast<uintptr_t>(sixteen.c_str()), 0, {}},
      {1530, 0, 0, {}},
      {1612, 474, 1, {}},
      {1612, 474, 0, {}},
      {25, 1, 0, {}},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.property);
    Capture::clear();
    g_posts.clear();
    EXPECT_EQ(vod_data_set(d, s.property, s.value), -1);
    EXPECT_EQ(saves(), s.saves);
    EXPECT_EQ(g_posts, s.posts);
  }
  EXPECT_STREQ(d->vodServerAddress, ip2);
  EXPECT_STREQ(d->textItem, fifteen.c_str());
  EXPECT_EQ(d->serviceGroup, -4);
  EXPECT_EQ(d->frequency, 474u);
}

TEST_F(VodData, ReadsTable) {
  VodSavedData *d = make();
  setSome(d, 3);
  d->srmAddress = 0x01020304;
  struct Row {
    int property;
    uint32_t word;
  };
  const Row words[] = {{33, 5}, {34, 5}, {41, 5}, {54, 0xC0A80102}, {55, 8080}, {58, 0x01020304},
                       {59, 554}, {1519, 2}, {1520, 7}, {1612, 3}};
  for (const Row &r : words) {
    SCOPED_TRACE(r.property);
    uint32_t out = 0xDEADBEEF;
    EXPECT_EQ(vod_data_get(d, r.property, &out), 0);
    EXPECT_EQ(out, r.word);
  }
  const char *text = nullptr;
  EXPECT_EQ(vod_data_get(d, 1530, &text), 0);
  EXPECT_EQ(text, d->textItem);
  EXPECT_EQ(vod_data_get(d, 35, &text), 0);
  EXPECT_STREQ(text, "portal-3");
  EXPECT_EQ(vod_data_get(d, 1532, &text), 0);
  EXPECT_STREQ(text, "10.1.2.3");
  Capture::clear();
  uint32_t untouched = 0xDEADBEEF;
  EXPECT_EQ(vod_data_get(d, 1611, &untouched), 0);
  EXPECT_EQ(untouched, 0xDEADBEEFu);
  EXPECT_EQ(countLines("assert failed"), 1);
  EXPECT_EQ(vod_data_get(d, 33, nullptr), -1);
  EXPECT_EQ(vod_data_get(nullptr, 33, &untouched), -1);
}

// The file is the one a python3 struct writer makes of the same values; its check value is
// crcmod's reflected CRC-32 from 0 without final inversion.
TEST_F(VodData, TheFileIsFieldByFieldLittleEndian) {
  VodSavedData *d = make();
  setSome(d, 42);
  const std::string expected = python(
      "import struct, sys\n"
      "portal = b'portal-42'; vod = b'10.1.2.3'\n"
      "b = struct.pack('<II32s', 0x01328E28, 108 + len(portal) + len(vod), b'seachange_v2')\n"
      "b += struct.pack('<IIIIIIIi8s16sI', 0x0A000001 + 42, 554, 3, 0xC0A80102, 8080, 2, 7, 5, b'', b'0x1a', 42)\n"
      "b += struct.pack('<I', len(portal)) + portal + struct.pack('<I', len(vod)) + vod\n"
      "sys.stdout.write(b.hex())\n");
  EXPECT_EQ(hexOf(readFile(file())), expected);
  const std::string crc = python(
      "import crcmod, struct, sys\n"
      "f = crcmod.mkCrcFun(0x104C11DB7, initCrc=0, rev=True, xorOut=0)\n"
      "sys.stdout.write(struct.pack('<I', f(open(sys.argv[0].replace('check.py', 'c/ffs/base/" VOD_DATA_FILE
      "'), 'rb').read())).hex())\n");
  EXPECT_EQ(hexOf(readFile(base() / (VOD_DATA_FILE ".crc"))), crc);
  EXPECT_FALSE(fs::exists(base() / (VOD_DATA_FILE ".crc.new")));
}

// A child saves values n = 1, 2, 3, ... where every field follows n; it is killed at a random
// moment. The record then loads whole and as one of the values the child saved.
TEST_F(VodData, AKilledSaveLeavesTheOldRecordOrTheNew) {
  loadConfig("debug-libvod-level = 0\n");
  std::mt19937 random(12345);
  uint32_t lowest = 200;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      VodSavedData *d = vod_data_new(nullptr);
      for (uint32_t n = 1; n <= 200; ++n) {
        d->srmAddress = d->srmPort = d->frequency = n;
        const std::string portal = "portal-" + std::to_string(n) + std::string(n % 50, 'p');
        vod_free_text(&d->portalAddress);
        d->portalAddress = static_cast<char *>(McMem_calloc(1, portal.size() + 1, __FILE__, __LINE__));
        std::memcpy(d->portalAddress, portal.data(), portal.size());
        vod_data_save(d);
      }
      _exit(0);
    }
    // Wait for the first save, then kill after a random pause.
    for (int i = 0; i < 20000 && !fs::exists(file()); ++i) usleep(100);
    usleep(std::uniform_int_distribution<int>(0, 20000)(random));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    VodSavedData *d = make();
    ASSERT_EQ(d->magic, static_cast<uint32_t>(VOD_DATA_MAGIC)) << "the record did not load";
    const uint32_t n = d->frequency;
    lowest = std::min(lowest, n);
    EXPECT_GE(n, 1u);
    EXPECT_EQ(d->srmAddress, n);
    EXPECT_EQ(d->srmPort, n);
    ASSERT_NE(d->portalAddress, nullptr);
    EXPECT_EQ(std::string(d->portalAddress), "portal-" + std::to_string(n) + std::string(n % 50, 'p'));
    fs::remove(file());
    fs::remove(base() / (VOD_DATA_FILE ".crc"));
    fs::remove(base() / (VOD_DATA_FILE ".crc.new"));
  }
  EXPECT_LT(lowest, 200u) << "no child was killed before its last save";
}

}  // namespace

namespace {

// The notice is read in the layout the DVB side's VOD data manager writes: 32-bit words, the
// descriptor's address pointer-sized (and aligned) after the length.
TEST(VodDescriptorNoticeLayout, WordsAreThoseTheDvbSideWrites) {
  EXPECT_EQ(offsetof(VodDescriptorNotice, length), 16u);
  EXPECT_EQ(offsetof(VodDescriptorNotice, data), sizeof(void *) == 8 ? 24u : 20u);
  EXPECT_EQ(offsetof(VodDescriptorNotice, status), offsetof(VodDescriptorNotice, data) + sizeof(void *) + 8);
}

}  // namespace
