// The module shell: the "ime" table and its hooks, the GB2312 spelling against the generator's
// readings, and the storage module's file sorter and finder reaching the real slot 2.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "file_finder.h"
#include "file_sorter.h"
#include "file_test_env.h"
#include "ime_api.h"
#include "pinyin_table.h"
#include "sdk_module.h"

namespace {

namespace fs = std::filesystem;

// Only tested for existence here: the two tests that run the generator skip when it is absent. The
// path is not passed on to the generator.
constexpr const char *kUnihan = "/usr/share/unicode/Unihan_Readings.txt.bz2";

// The high byte goes first, so 0xB0A2 becomes the bytes B0 A2, the order in which the tests'
// string literals spell a hanzi.
std::string gb(uint16_t code) { return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)}; }

struct Spelt {
  std::string text;
  int result;
};

// The buffer is 8 bytes longer than the size passed on and filled with 'x', so a terminator or
// blank written one past the end shows up at out[size]. strnlen keeps the read inside the buffer
// even when no zero was written, as with a size of 0.
Spelt spell(const std::string &text, int size) {
  std::vector<char> out(static_cast<size_t>(size) + 8, 'x');
  const int n = Ime_gbToPinyin(reinterpret_cast<const unsigned char *>(text.c_str()), out.data(), size);
  EXPECT_EQ(out[static_cast<size_t>(size)], 'x') << "nothing written past the size";
  return {std::string(out.data(), strnlen(out.data(), static_cast<size_t>(size))), n};
}

// Runs the command through the shell with its standard output sent to a temporary file named after
// the process id, so test processes running side by side do not overwrite each other's. A failing
// command is recorded by EXPECT_EQ, and whatever it printed is still returned, so callers must
// check the content themselves.
std::string run(const std::string &command) {
  const auto out = fs::temp_directory_path() / ("ime_test_" + std::to_string(getpid()));
  const int rc = std::system((command + " > " + out.string()).c_str());
  std::stringstream text;
  text << std::ifstream(out).rdbuf();
  fs::remove(out);
  EXPECT_EQ(rc, 0) << command;
  return text.str();
}

// Ends without a blank, so callers put one before their argument: "--readings" to print the
// readings, or a path to write the table to.
std::string tableGenerator() { return std::string(IME_PYTHON) + " " + IME_TOOLS + "/pinyin/gen_pinyin_table.py"; }

TEST(ImeSpelling, EdgeCases) {
  const std::string zhongguo = "\xD6\xD0\xB9\xFA";
  struct Case {
    std::string text;
    int size;
    std::string spelt;
    int result;
  };
  // The result is the length of the text without its terminator. "zhong " takes 6 bytes and the
  // zero a seventh, so size 7 holds the first syllable and size 6 nothing: a syllable is written
  // whole or left out, while plain ASCII is cut at the size, as "abc" with size 3 gives "ab".
  const std::vector<Case> cases = {
      {zhongguo, 64, "zhong guo ", 10},
      {zhongguo, 7, "zhong ", 6},
      {zhongguo, 6, "", 0},  // a syllable needs its blank and the terminator to fit
      {zhongguo, 1, "", 0},
      {"abc.TXT 1", 64, "abc.TXT 1", 9},
      {"\xA3\xAC", 64, "\xA3\xAC ", 3},  // a full-width comma: its bytes and a blank
      {"\xA3\xAC", 3, "", 0},            // ... only when the three bytes and the zero fit
      {gb(0xB0A2), 64, "a ", 2},         // between two boundaries: the lower one's syllable
      {gb(0xD9A1), 64, "tong ", 5},      // level 2 from the level-2 table
      {gb(0xD7F9) + gb(0xD8A1), 64, "zuo chu ", 8},
      {"a\xD6", 64, "a\xD6", 2},   // a lead byte before the terminator: copied alone, the walk ends
      {"abc", 3, "ab", 2},
      {"", 8, "", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text + " size " + std::to_string(c.size));
    const Spelt s = spell(c.text, c.size);
    EXPECT_EQ(s.text, c.spelt);
    EXPECT_EQ(s.result, c.result);
  }
  // A null input still terminates the output, so the old "xyz" must read as empty afterwards.
  char out[4] = "xyz";
  EXPECT_EQ(Ime_gbToPinyin(nullptr, out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(Ime_gbToPinyin(reinterpret_cast<const unsigned char *>("a"), nullptr, 4), 0);
  char keep[2] = "k";
  EXPECT_EQ(Ime_gbToPinyin(reinterpret_cast<const unsigned char *>("a"), keep, 0), 0);
  EXPECT_STREQ(keep, "k") << "size 0 writes nothing";
}

TEST(ImeSpelling, EveryGb2312HanziHasTheGeneratorsReading) {
  if (!fs::exists(kUnihan)) GTEST_SKIP() << "unicode-data is not installed";
  std::istringstream lines(run(tableGenerator() + " --readings"));
  std::string hex, reading;
  int checked = 0;
  // The output is pairs of a hexadecimal GB2312 code and its reading, split at white space. The
  // reading carries no blank, so the one that ends a spelt syllable is added before comparing.
  while (lines >> hex >> reading) {
    const auto code = static_cast<uint16_t>(std::stoul(hex, nullptr, 16));
    ASSERT_EQ(spell(gb(code), 64).text, reading + " ") << hex;
    ++checked;
  }
  // Without this count, empty or shortened generator output would pass, since the loop would
  // simply run fewer times. The full set is 6763.
  EXPECT_EQ(checked, 3755 + 3008) << "every level-1 and level-2 hanzi";
}

TEST(ImeSpelling, CheckedInTableIsWhatTheGeneratorWrites) {
  if (!fs::exists(kUnihan)) GTEST_SKIP() << "unicode-data is not installed";
  const auto out = fs::temp_directory_path() / ("pinyin_table_" + std::to_string(getpid()) + ".cpp");
  run(tableGenerator() + " " + out.string());
  std::stringstream made, kept;
  made << std::ifstream(out).rdbuf();
  kept << std::ifstream(std::string(IME_TOOLS) + "/../application/ime/old/lib_chn/pinyin_table.cpp").rdbuf();
  fs::remove(out);
  // An unreadable file yields an empty string, so two missing files would compare equal without
  // this check.
  EXPECT_FALSE(made.str().empty());
  EXPECT_EQ(made.str(), kept.str()) << "regenerate application/ime/old/lib_chn/pinyin_table.cpp";
}

// The bridge that holds the module tables comes up before the module and goes down after it.
// TearDown also runs when an ASSERT ends a test early, so a module left initialised is still
// finalised.
class ImeModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { sdk_modBridge_initialize(); }
  void TearDown() override {
    Ime_finalize();
    sdk_modBridge_finalize();
  }
};

TEST_F(ImeModuleTest, TheTableIsRegisteredOnceWithItsSlots) {
  EXPECT_EQ(sdk_getModuleOps("ime"), nullptr);
  EXPECT_EQ(Ime_initialize(), 1);
  void *first = sdk_getModuleOps("ime");
  ASSERT_NE(first, nullptr);
  char *lists[IME_MAX_PINYIN_CANDIDATES];
  const auto *api = static_cast<const ImeApi *>(first);
  const int before = api->Ime_lookupPinyin(const_cast<char *>("zhong"), lists, 0);
  // lists is uninitialised until a lookup fills it, so its first entry is read only when the count
  // is above 0.
  char *firstCandidate = before > 0 ? lists[0] : nullptr;
  EXPECT_EQ(Ime_initialize(), 1) << "a second call returns at once";
  EXPECT_EQ(sdk_getModuleOps("ime"), first);
  EXPECT_EQ(api->Ime_lookupPinyin(const_cast<char *>("zhong"), lists, 0), before);
  // Compares the pointers, not the candidate text: a second engine would return equal strings from
  // another address.
  EXPECT_EQ(before > 0 ? lists[0] : nullptr, firstCandidate) << "one engine: its result store is reused";
  // With no candidates the pointer comparison above would be null against null and prove nothing.
  EXPECT_GT(before, 0);

  EXPECT_EQ(api->Ime_switchMode(8), 1) << "the input manager opens pinyin mode";
  EXPECT_EQ(api->Ime_setModeByName(const_cast<char *>("pinyin;english")), 1);
  char out[16];
  EXPECT_EQ(api->Ime_gbToPinyin(reinterpret_cast<const unsigned char *>("\xD6\xD0"), out, sizeof out), 6);
  EXPECT_STREQ(out, "zhong ");
  EXPECT_EQ(Ime_start(), 1);
  EXPECT_EQ(Ime_stop(), 1);
  EXPECT_EQ(Ime_finalize(), 1);
  EXPECT_EQ(sdk_getModuleOps("ime"), nullptr);
  EXPECT_EQ(Ime_initialize(), 1) << "a finalised module starts again";
  EXPECT_NE(sdk_getModuleOps("ime"), nullptr);
}

// The storage module's file sorter and finder over the real table: GB2312 names sort by their
// pinyin, UTF-8 names are found by their initials.
class ImeFileTest : public filetest::FileManagerTest {
 protected:
  void SetUp() override {
    filetest::FileManagerTest::SetUp();
    ASSERT_EQ(Ime_initialize(), 1);
  }
  void TearDown() override {
    Ime_finalize();
    filetest::FileManagerTest::TearDown();
  }
};

// The callback gets this object's address as an integer, so it must outlive the search. It
// notifies while holding the lock, so the waiter cannot see finished and destroy the object before
// notify_all returns.
struct FinderDone {
  std::mutex lock;
  std::condition_variable changed;
  bool finished = false;
  static void callback(uintptr_t user, int event, int) {
    auto *d = reinterpret_cast<FinderDone *>(user);
    std::lock_guard<std::mutex> guard(d->lock);
    if (event == FINDER_EVENT_FINISHED) d->finished = true;
    d->changed.notify_all();
  }
};

TEST_F(ImeFileTest, TheSorterOrdersByPinyinAndTheFinderMatchesInitials) {
  // 中国 D6D0 B9FA, 北京 B1B1 BEA9, 阿里 B0A2 C0EF and the level-2 佟 D9A1 (tong: after 中 by
  // its bytes, before it by its pinyin), written as GB2312 bytes.
  const std::string zhongguo = "\xD6\xD0\xB9\xFA.txt", beijing = "\xB1\xB1\xBE\xA9.mp3", ali = "\xB0\xA2\xC0\xEF.jpg",
                    tong = "\xD9\xA1.png";
  for (const std::string &name : {zhongguo, beijing, std::string("abc.txt"), ali, tong}) write("E/gb/" + name);
  // The same names in UTF-8 for the finder, which converts them to GB2312 itself.
  for (const char *name : {"\xE4\xB8\xAD\xE5\x9B\xBD.txt", "\xE5\x8C\x97\xE4\xBA\xAC.mp3", "\xE9\x98\xBF\xE9\x87\x8C.jpg"})
    write(std::string("E/utf8/") + name);
  FinderTaskMgr_registerParts(DeviceManager_parts());
  start();

  FileSorter *sorter = FileManager_create_sorter("E:/gb");
  ASSERT_NE(sorter, nullptr);
  // Added in an order that differs from the expected one, so a sort that does nothing fails.
  for (const std::string &name : {zhongguo, tong, beijing, std::string("abc.txt"), ali})
    ASSERT_EQ(FileManager_sorter_addItem(sorter, name.c_str()), 0);
  ASSERT_EQ(FileManager_sorter_doSort(sorter, FILESORT_NAME, 0), 0);
  std::vector<std::string> order;
  for (const char *n = FileManager_sorter_getFirstFile(sorter); n; n = FileManager_sorter_getNextFile(sorter))
    order.push_back(n);
  FileManager_destroy_sorter(sorter);
  EXPECT_EQ(order, (std::vector<std::string>{"abc.txt", ali, beijing, tong, zhongguo}))
      << "ASCII first, then a li, bei jing, tong, zhong guo";

  // "zg" takes the initials of zhong guo, "bj|al" accepts either alternative, and "gz" has the
  // right letters in the wrong order and must find nothing.
  const struct {
    const char *keyword;
    std::vector<std::string> files;
  } cases[] = {
      {"zg", {"E:/utf8/\xE4\xB8\xAD\xE5\x9B\xBD.txt"}},
      {"bj|al", {"E:/utf8/\xE5\x8C\x97\xE4\xBA\xAC.mp3", "E:/utf8/\xE9\x98\xBF\xE9\x87\x8C.jpg"}},
      {"gz", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.keyword);
    const int id = FileManager_create_finder("E:/utf8");
    ASSERT_NE(id, 0);
    FinderDone done;
    FindParams params{};
    std::snprintf(params.searchText, sizeof params.searchText, "%s", c.keyword);
    params.maxDepth = -1;
    params.findMode = FINDER_MODE_INITIALS;
    params.findScope = FINDER_SCOPE_FILES;
    params.userData = reinterpret_cast<uintptr_t>(&done);
    params.callback = FinderDone::callback;
    ASSERT_EQ(FileManager_finder_doFind(id, &params), 0);
    {
      std::unique_lock<std::mutex> guard(done.lock);
      // The predicate covers a search that finished before the wait began, as well as spurious
      // wake-ups. The enclosing block releases the lock before the results are read.
      ASSERT_TRUE(done.changed.wait_for(guard, std::chrono::seconds(120), [&] { return done.finished; }));
    }
    std::vector<std::string> files;
    // A batch of 0 ends the walk. The continue below still fetches the next batch, so a batch
    // without a reader is passed over.
    for (int batch = FileManager_finder_nextSubResult(id); batch; batch = FileManager_finder_nextSubResult(id)) {
      FinderResultReader *reader = FileManager_finder_obtainSubResultReader(id, batch, FINDER_KIND_FILES, nullptr, nullptr);
      if (!reader) continue;
      for (const char *p = FileManager_reader_firstResult(reader); p; p = FileManager_reader_nextResult(reader))
        files.push_back(p);
      FileManager_finder_giveBackSubResultReader(id, batch, FINDER_KIND_FILES, reader);
    }
    // Both lists are sorted, so the test does not depend on the order in which files are found.
    std::sort(files.begin(), files.end());
    auto expected = c.files;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);
    FileManager_destroy_finder(id);
  }
}

}  // namespace
