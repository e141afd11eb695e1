// Upgrade images written into the banks that are not current, the commit, the boot selection's
// fall-back, and a writer killed at random moments that always leaves the old or the new
// software whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "loader_test_env.h"
#include "upg_banks.h"
#include "upg_bootsel.h"
#include "upg_image_v2.h"
#include "wbx_boot.h"
#include "wbx_logfile.h"
#include "wbx_system_porting.h"

namespace {

using namespace loadertest;

class UpgBanks : public LoaderEnv {
 protected:
  void SetUp() override {
    LoaderEnv::SetUp();
    useBanks();
  }
  struct Software {
    std::string system, appsoft, image;
    UpgImage parsed;
  };
  Software software(unsigned seed) {
    Software s{randomBytes(100000, seed), randomBytes(200000, seed + 1), "", {}};
    s.image = generate({{2, s.system}, {4, s.appsoft}});
    EXPECT_EQ(UpgImage_parse(reinterpret_cast<const uint8_t *>(s.image.data()), s.image.size(), &s.parsed), kUpgOk);
    return s;
  }
  static int write(const Software &s, const char *version) {
    return UpgBanks_writeImage(reinterpret_cast<const uint8_t *>(s.image.data()), s.parsed, version);
  }
  // Version 2's way: the streamed reader takes the image piece by piece, each sub-file's bank
  // erased at its head and each block burnt once checked, then the commit.
  static int streamWrite(const Software &s, const char *version) {
    struct Sink : UpgStreamSink {
      int beginSubFile(const UpgSubFile &sub) override { return writer.begin(sub); }
      int block(const UpgSubFile &sub, uint32_t offset, const uint8_t *data, size_t n) override {
        return writer.burn(sub, offset, data, n);
      }
      UpgBankWriter writer;
    } sink;
    UpgStreamReader reader(&sink, static_cast<long>(s.image.size()));
    const auto *bytes = reinterpret_cast<const uint8_t *>(s.image.data());
    size_t at = 0;
    for (size_t n = reader.need(); n > 0 && n <= s.image.size() - at; n = reader.need()) {
      if (reader.take(bytes + at) != kUpgOk) return reader.result();
      at += n;
    }
    return reader.done() ? sink.writer.commit(version) : kUpgWriteFailed;
  }
  // The bytes the selection boots for a file type.
  static std::string booted(const UpgBootSelection &sel, int fileType, size_t length) {
    void *base = nullptr;
    int count = 0, size = 0;
    const int kind = UpgBoot_bankKind(fileType, static_cast<int>(sel.entry[fileType - 1].bank));
    if (WinPorting_nvram_info(&base, &count, &size, kind) != 0) return {};
    return std::string(static_cast<const char *>(base), length);
  }
  static bool boots(const UpgBootSelection &sel, const Software &s) {
    return booted(sel, 2, s.system.size()) == s.system && booted(sel, 4, s.appsoft.size()) == s.appsoft;
  }
  std::string sha256(const std::string &data) {
    const fs::path file = dir_ / "hashed";
    writeFile(file, data);
    std::string out;
    const std::string command = std::string(LOADER_PYTHON) +
                                " -c \"import hashlib,sys;print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())\" '" +
                                file.string() + "'";
    if (FILE *p = popen(command.c_str(), "r")) {
      char line[128] = {};
      if (std::fgets(line, sizeof line, p)) out.assign(line, strnlen(line, 64));
      pclose(p);
    }
    return out;
  }
  // The python3 reader's lines for system and appsoft and its version, as "<system sha256>
  // <appsoft sha256> <version>".
  std::string readerBoots() {
    const std::vector<std::string> lines = bootedByReader();
    if (lines.size() != 7) return "reader gave " + std::to_string(lines.size()) + " lines";
    const auto hash = [](const std::string &l) { return l.substr(l.rfind(' ') + 1); };
    return hash(lines[1]) + " " + hash(lines[3]) + " " + lines[6].substr(8);
  }
  std::string expectedByReader(const Software &s, const char *version) {
    return sha256(s.system) + " " + sha256(s.appsoft) + " " + version;
  }
};

TEST_F(UpgBanks, WritesTheOtherBankAndCommitsEachUpgrade) {
  UpgBootSelection sel;
  UpgBoot_readSelection(&sel);
  EXPECT_EQ(sel.slot, -1);  // a new box boots every primary bank
  EXPECT_EQ(sel.entry[1].bank, 0u);

  const Software a = software(1), b = software(3);
  ASSERT_EQ(write(a, "1.0.A"), kUpgOk);
  UpgBoot_readSelection(&sel);
  EXPECT_EQ(sel.slot, 0);
  EXPECT_EQ(sel.entry[1].bank, 1u);
  EXPECT_EQ(sel.entry[3].bank, 1u);
  EXPECT_STREQ(sel.version, "1.0.A");
  EXPECT_TRUE(boots(sel, a));

  ASSERT_EQ(write(b, "1.0.B"), kUpgOk);
  reopen();  // what a fresh start reads from the files
  UpgBoot_readSelection(&sel);
  EXPECT_EQ(sel.slot, 1);
  EXPECT_EQ(sel.entry[1].bank, 0u);
  EXPECT_STREQ(sel.version, "1.0.B");
  EXPECT_TRUE(boots(sel, b));

  // A current bank that no longer holds its CRC-32: the older commit boots.
  void *base = nullptr;
  ASSERT_EQ(WinPorting_nvram_info(&base, nullptr, nullptr, UpgBoot_bankKind(4, 0)), 0);
  const char junk = 'x';
  ASSERT_EQ(WinPorting_nvram_burn(static_cast<char *>(base) + 10, &junk, 1, 1), 1);
  UpgBoot_readSelection(&sel);
  EXPECT_EQ(sel.slot, 0);
  EXPECT_STREQ(sel.version, "1.0.A");
  EXPECT_TRUE(boots(sel, a));
}

// A region of 8 sections with a 100,000-byte sub-file: its 8 sections erased one by one, one
// whole section burnt and then the 34,464 bytes left; then the commit slot's erase and burn.
// Both writers do the same.
TEST_F(UpgBanks, ARegionIsErasedBySectionAndBurntBySectionAndRest) {
  useBanks(8);
  const std::string data = randomBytes(100000, 9);
  const std::string image = generate({{4, data}});
  UpgImage parsed;
  ASSERT_EQ(UpgImage_parse(reinterpret_cast<const uint8_t *>(image.data()), image.size(), &parsed), kUpgOk);
  const Software s{"", data, image, parsed};
  for (int (*writer)(const Software &, const char *) : {&UpgBanks::write, &UpgBanks::streamWrite}) {
    clearCalls();
    ASSERT_EQ(writer(s, "x"), kUpgOk);
    const NvramCalls done = takeCalls();
    EXPECT_EQ(done.erases, (std::vector<int>{65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, UPG_BOOTSEL_SLOT_SIZE}));
    EXPECT_EQ(done.burns, (std::vector<int>{65536, 34464, UPG_BOOTSEL_SLOT_SIZE}));
  }
}

TEST_F(UpgBanks, RefusesSubFilesWithoutABankBeforeErasingAnything) {
  const std::string data = randomBytes(70000, 5);
  struct Case {
    const char *what;
    std::vector<std::pair<int, std::string>> subFiles;
  };
  const Case cases[] = {
      {"type 0", {{2, "ok"}, {0, data}}},
      {"type 7", {{2, "ok"}, {7, data}}},
      {"skin has no twin", {{2, "ok"}, {5, "s"}}},
      {"system region too short", {{4, "ok"}, {2, randomBytes(2 * 65536 + 1, 6)}}},
      {"one type twice", {{4, "ok"}, {4, "again"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string image = generate(c.subFiles);
    UpgImage parsed;
    ASSERT_EQ(UpgImage_parse(reinterpret_cast<const uint8_t *>(image.data()), image.size(), &parsed), kUpgOk);
    clearCalls();
    EXPECT_EQ(UpgBanks_writeImage(reinterpret_cast<const uint8_t *>(image.data()), parsed, "x"), kUpgNoRoom);
    const NvramCalls done = takeCalls();
    EXPECT_TRUE(done.erases.empty());
    EXPECT_TRUE(done.burns.empty());
  }
}

// Two series, the whole-image writer of version 1 and the streamed writer of version 2.
TEST_F(UpgBanks, KilledWriterLeavesTheOldOrTheNewSoftware) {
  const Software a = software(11), b = software(21);
  const std::string readerA = expectedByReader(a, "A"), readerB = expectedByReader(b, "B");
  struct Series {
    const char *name;
    int (*writer)(const Software &, const char *);
  };
  for (const Series &series : {Series{"version 1", &UpgBanks::write}, Series{"version 2", &UpgBanks::streamWrite}}) {
    SCOPED_TRACE(series.name);
    useBanks();
    fs::remove_all(dir_ / "NVRAM");
    reopen();
    ASSERT_EQ(series.writer(a, "A"), kUpgOk);
    WbxNvram_close();
    const fs::path saved = dir_ / "saved";
    fs::remove_all(saved);
    fs::copy(dir_ / "NVRAM", saved);
    // How long one write takes here; a child also opens the NVRAM first, so the kills spread
    // over three times that.
    reopen();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(series.writer(b, "B"), kUpgOk);
    const auto spanUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
    std::mt19937 random(20270102);
    std::uniform_int_distribution<long> delayUs(0, 3 * spanUs);
    int seenA = 0, seenB = 0;
    for (int kill = 0; kill < 40; ++kill) {
      WbxNvram_close();
      fs::remove_all(dir_ / "NVRAM");
      fs::copy(saved, dir_ / "NVRAM");
      fflush(nullptr);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        reopen();
        series.writer(b, "B");
        _exit(0);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
      ::kill(child, SIGKILL);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      // A fresh start's boot step, and the independent reader over the files.
      reopen();
      UpgBootSelection sel;
      WbxBoot_select(&sel);
      const bool isA = boots(sel, a) && std::string(sel.version) == "A";
      const bool isB = boots(sel, b) && std::string(sel.version) == "B";
      ASSERT_TRUE(isA || isB) << "after kill " << kill;
      ASSERT_EQ(readerBoots(), isA ? readerA : readerB) << "after kill " << kill;
      (isA ? seenA : seenB)++;
    }
    std::printf("%s: 40 kills over %ld us: old software %d times, new %d times\n", series.name,
                static_cast<long>(spanUs), seenA, seenB);
    EXPECT_GT(seenA, 0);
    EXPECT_GT(seenB, 0);
  }
}

TEST_F(UpgBanks, TheBootStepLogsTheCommittedBanksAndServesTheVersion) {
  char item[64];
  UpgBootSelection sel;
  ASSERT_EQ(WbxLogfile_initializeIn(dir_.c_str()), 1);
  const auto logged = [&](const std::string &line) {
    return readFileBytes(dir_ / "debug.log").find(line) != std::string::npos;
  };
  // A new box: every primary bank, and item 22 from windevice.ini (none here).
  WbxBoot_select(&sel);
  EXPECT_EQ(sel.slot, -1);
  EXPECT_TRUE(logged("[BOOTSEL] appsoft bank 0 -\n"));
  EXPECT_EQ(WinPorting_system_get_info(22, item, sizeof item), -1);

  const Software a = software(31);
  ASSERT_EQ(write(a, "2.1.7"), kUpgOk);
  reopen();
  WbxBoot_select(&sel);
  for (const char *line : {"[BOOTSEL] boot bank 0 2.1.7\n", "[BOOTSEL] system bank 1 2.1.7\n",
                           "[BOOTSEL] rootffs bank 0 2.1.7\n", "[BOOTSEL] appsoft bank 1 2.1.7\n",
                           "[BOOTSEL] skin bank 0 2.1.7\n", "[BOOTSEL] loader bank 0 2.1.7\n"})
    EXPECT_TRUE(logged(line)) << line;
  EXPECT_GT(WinPorting_system_get_info(22, item, sizeof item), 0);
  EXPECT_STREQ(item, "2.1.7");
  EXPECT_EQ(readerBoots(), expectedByReader(a, "2.1.7"));
  const std::vector<std::string> lines = bootedByReader();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[1].substr(0, 20), "system bank 1 100000");

  // Both slots torn: the primaries again, and item 22 no longer the upgrade's.
  void *base = nullptr;
  ASSERT_EQ(WinPorting_nvram_info(&base, nullptr, nullptr, UPG_BOOTSEL_KIND), 0);
  ASSERT_EQ(WinPorting_nvram_erase(base, 65536), 1);
  WbxBoot_select(&sel);
  EXPECT_EQ(sel.slot, -1);
  EXPECT_EQ(WinPorting_system_get_info(22, item, sizeof item), -1);
  WbxSystemPorting_setBootVersion(nullptr);
  WbxLogfile_finalize();
}

}  // namespace
