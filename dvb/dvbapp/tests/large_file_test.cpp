// The large-file assembly over real host files in a temporary file root: carousel modules joined
// in announce order, the data-piece protocol, an open while a file is open, and names from the
// sender that would leave the host file area.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../../../sdk/libsdk/tests/libsdk_test_env.h"
#include "module_dvb_services.h"

namespace {

namespace fs = std::filesystem;

// Drives tavrix_large_file_proc through one entry point whose meaning depends on its arguments.
// With LARGE_FILE_CONTROL as the buffer, the length is a control word; otherwise
// LARGE_FILE_TARGET_NAME names the joined file, a negative length opens a named file, zero closes
// it and a positive length writes that many bytes. The fixture's wrappers build those calls, and
// the tests then read the files the callback left under the temporary root. The control word holds
// the code in its upper 16 bits and the module id in the lower ones, so code 0x1234 with module 1
// gives 0x12340001.
intptr_t controlWord(uint32_t code, uint16_t module) { return static_cast<intptr_t>(code << 16 | module); }

class LargeFileTest : public libsdktest::TempDirTest {
 protected:
  void TearDown() override {
    call(nullptr, 0);  // closes an output file a test left open
    TempDirTest::TearDown();
  }
  // The address of a plain int stands in as the instance, so the callback gets a non-null pointer
  // with nothing of a module behind it.
  int call(const void *buffer, intptr_t length) { return tavrix_large_file_proc(&module_, buffer, length); }
  int control(uint32_t code, uint16_t module) { return call(LARGE_FILE_CONTROL, controlWord(code, module)); }
  int data(const std::string &bytes) { return call(bytes.data(), static_cast<intptr_t>(bytes.size())); }
  // Names from the sender are relative to this directory, which is why a single "../" in a name
  // would already step out of it.
  fs::path base(const std::string &name) const { return dir_ / "c/ffs/base" / name; }
  std::string read(const std::string &name) const { return readFile(base(name)); }
  static std::string bytes(char c, size_t n) { return std::string(n, c); }

  int module_ = 0;
};

TEST_F(LargeFileTest, ModulesAreJoinedInTheOrderTheyWereAnnounced) {
  const std::map<uint16_t, std::string> parts = {{1, bytes('a', 5000)}, {2, "bb"}, {3, bytes('c', 2048)}};
  EXPECT_EQ(call("fonts/big.bin", LARGE_FILE_TARGET_NAME), 0);
  // The announce order 3, 1, 2 differs from the arrival order 1, 2, 3 below, so a join by id or by
  // arrival would give other bytes than the ones expected.
  for (uint16_t m : {3, 1, 2}) EXPECT_EQ(control(LARGE_FILE_ANNOUNCE, m), 0);
  for (uint16_t m : {1, 2, 3}) {
    EXPECT_EQ(control(LARGE_FILE_OPEN_PART, m), 0);
    const std::string &part = parts.at(m);
    // 5000 bytes go out as 1500, 1500, 1500 and 500; the callback answers each piece with its own
    // length.
    for (size_t at = 0; at < part.size(); at += 1500)
      EXPECT_EQ(data(part.substr(at, 1500)), static_cast<int>(std::min<size_t>(1500, part.size() - at)));
    EXPECT_EQ(control(LARGE_FILE_END_PART, m), 0);
    if (m != 3) {
      EXPECT_FALSE(fs::exists(base("fonts/big.bin"))) << "written only when the last module is done";
      EXPECT_EQ(read("large-file/module_" + std::to_string(m) + ".dat"), part);
    }
  }
  // 2048 bytes of 'c', then 5000 of 'a', then "bb".
  EXPECT_EQ(read("fonts/big.bin"), parts.at(3) + parts.at(1) + parts.at(2));
  for (uint16_t m : {1, 2, 3}) EXPECT_FALSE(fs::exists(base("large-file/module_" + std::to_string(m) + ".dat")));
  EXPECT_EQ(data("x"), -1) << "the part file was closed";
}

TEST_F(LargeFileTest, AMissingPartIsSkippedAndTheJoinGoesOn) {
  EXPECT_EQ(call("joined.bin", LARGE_FILE_TARGET_NAME), 0);
  EXPECT_EQ(control(LARGE_FILE_ANNOUNCE, 4), 0);
  EXPECT_EQ(control(LARGE_FILE_ANNOUNCE, 5), 0);
  EXPECT_EQ(control(LARGE_FILE_END_PART, 4), 0) << "module 4 never written";
  EXPECT_EQ(control(LARGE_FILE_OPEN_PART, 5), 0);
  EXPECT_EQ(data("five"), 4);
  EXPECT_EQ(control(LARGE_FILE_END_PART, 5), 0);
  EXPECT_EQ(read("joined.bin"), "five");
  EXPECT_FALSE(fs::exists(base("large-file/module_5.dat")));
}

// The list holds one entry per 16-bit module id at most; the announce after that is refused,
// and the assembly still ends when every listed module is done.
TEST_F(LargeFileTest, AListThatCannotGrowRefusesTheAnnounce) {
  ASSERT_EQ(call("many.bin", LARGE_FILE_TARGET_NAME), 0);
  int refused = 0;
  // The counter is an int because a uint16_t would wrap to 0 after 65535 and the loop would not
  // end.
  for (int m = 0; m < 65536; ++m) refused += control(LARGE_FILE_ANNOUNCE, static_cast<uint16_t>(m)) != 0;
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(control(LARGE_FILE_ANNOUNCE, 7), -1);
  // The refused announce leaves the earlier entry for module 7 in force, so its part still opens
  // and is joined.
  ASSERT_EQ(control(LARGE_FILE_OPEN_PART, 7), 0);
  EXPECT_EQ(data("7"), 1);
  for (int m = 0; m < 65536; ++m) ASSERT_EQ(control(LARGE_FILE_END_PART, static_cast<uint16_t>(m)), 0);
  EXPECT_EQ(read("many.bin"), "7") << "the one part written, the missing ones skipped";
  EXPECT_EQ(control(LARGE_FILE_ANNOUNCE, 1), 0) << "the list is empty again";
  EXPECT_EQ(control(LARGE_FILE_END_PART, 1), 0);
}

TEST_F(LargeFileTest, DataPiecesGoToTheNamedFileUntilALengthOfZero) {
  EXPECT_EQ(data("early"), -1) << "data before an open";
  EXPECT_EQ(call("font.ttf", -7), 0);
  EXPECT_EQ(data("abc"), 3);
  EXPECT_EQ(data("defg"), 4);
  EXPECT_EQ(call("ignored", 0), 0);
  EXPECT_EQ(read("font.ttf"), "abcdefg");
  EXPECT_EQ(data("late"), -1);
  // The buffer alone decides that this is a control call; the length is then split into code and
  // module, whatever its value.
  EXPECT_EQ(call(LARGE_FILE_CONTROL, controlWord(0x1234, 1)), 0) << "another control code does nothing";
  EXPECT_EQ(call(LARGE_FILE_CONTROL, LARGE_FILE_TARGET_NAME), 0) << "a control word, never a name";
}

// An open while a file is open closes the first, so that its data reaches the disk and its
// handle is not lost.
TEST_F(LargeFileTest, AnOpenWhileAFileIsOpenClosesTheFirst) {
  ASSERT_EQ(call("one.bin", -1), 0);
  EXPECT_EQ(data("1"), 1);
  ASSERT_EQ(call("two.bin", -1), 0);
  EXPECT_EQ(read("one.bin"), "1") << "closed before the second opened";
  EXPECT_EQ(data("2"), 1);
  // Opening a module's part closes a file opened by name too, so both kinds of open share one
  // output file.
  ASSERT_EQ(control(LARGE_FILE_OPEN_PART, 9), 0);
  EXPECT_EQ(read("two.bin"), "2");
  EXPECT_EQ(data("9"), 1);
  EXPECT_EQ(call(nullptr, 0), 0);
  EXPECT_EQ(read("large-file/module_9.dat"), "9");
}

TEST_F(LargeFileTest, NamesThatWouldLeaveTheFileAreaAreRefused) {
  const std::vector<std::string> names = {"../x", "/etc/x", "a/../../x", "..\\x", "C:x", "", std::string(300, 'n')};
  for (const auto &name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(name.c_str(), LARGE_FILE_TARGET_NAME), -1);
    EXPECT_EQ(call(name.c_str(), -1), -1);
    EXPECT_EQ(data("x"), -1) << "nothing was opened";
  }
  EXPECT_EQ(call(nullptr, LARGE_FILE_TARGET_NAME), -1);
  // The two dots are refused as a whole path step, not as characters inside one.
  EXPECT_EQ(call("a..b/ok", -1), 0) << "dots inside a name are fine";
  EXPECT_EQ(data("ok"), 2);
  // Where "../x" and "a/../../x" would land, seen from c/ffs/base.
  EXPECT_FALSE(fs::exists(dir_ / "c/ffs/x"));
  EXPECT_FALSE(fs::exists(dir_ / "x"));
}

}  // namespace
