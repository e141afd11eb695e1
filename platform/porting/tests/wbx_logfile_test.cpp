// The simulator's debug log: debug.log and the debugger output.
#include "wbx_logfile.h"

#include "tavrix_porting.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class WbxLogfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "wbxlog-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    debuggerPath_ = dir_ / "debugger.txt";
    debuggerFd_ = ::open(debuggerPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    ASSERT_GE(debuggerFd_, 0);
    WbxLogfile_setDebuggerOutput(debuggerFd_);
    ASSERT_EQ(WbxLogfile_initializeIn(dir_.c_str()), 1);
  }
  void TearDown() override {
    WbxLogfile_finalize();
    WbxLogfile_setDebuggerOutput(STDERR_FILENO);
    ::close(debuggerFd_);
    tavrix_porting_resetOps();
    fs::remove_all(dir_);
  }
  std::string log() const { return readFile(dir_ / "debug.log"); }
  std::string debugger() const { return readFile(debuggerPath_); }

  fs::path dir_;
  fs::path debuggerPath_;
  int debuggerFd_ = -1;
};

TEST_F(WbxLogfileTest, PrintGoesToBothOutputs) {
  WbxLogfile_print("[PLATFORM][test] %s=%d\n", "value", 5);
  WbxLogfile_printPrefixed("[PLATFORM][storage][WbxStorage][_addVolumes] ", "drive[%d]\n", 2);
  const std::string expected =
      "[PLATFORM][test] value=5\n[PLATFORM][storage][WbxStorage][_addVolumes] drive[2]\n";
  EXPECT_EQ(log(), expected);
  EXPECT_EQ(debugger(), expected);
}

TEST_F(WbxLogfileTest, PortingPrintKeepsDmAndDfLinesOutOfTheDebugger) {
  WbxLogfile_installPorting();
  struct Case {
    const char *text;
    bool toDebugger;
  } cases[] = {
      {"dm memory line\n", false},
      {"df file line\n", false},
      {"Dm capital first letter\n", true},
      {"dx other line\n", true},
      {"d\n", true},
  };
  std::string all, shown;
  for (const auto &c : cases) {
    tavrix_porting_debug_printf("%s", c.text);
    all += c.text;
    if (c.toDebugger) shown += c.text;
  }
  tavrix_porting_debug_printf("%s", "");  // an empty text prints nothing
  EXPECT_EQ(log(), all);
  EXPECT_EQ(debugger(), shown);
}

TEST_F(WbxLogfileTest, LongTextIsCutToTheBuffer) {
  WbxLogfile_installPorting();
  const std::string longText(3000, 'a');
  tavrix_porting_debug_printf("%s", longText.c_str());
  WbxLogfile_print("%s", longText.c_str());
  const std::string cut(2047, 'a');
  EXPECT_EQ(log(), cut + cut);
  EXPECT_EQ(debugger(), cut + cut);

  const std::string longPrefix(3000, 'p');
  WbxLogfile_printPrefixed(longPrefix.c_str(), "%s", "tail");
  EXPECT_EQ(log().substr(2 * 2047), std::string(2047, 'p'));
}

TEST_F(WbxLogfileTest, ANewStartLeavesOnlyTheNewLines) {
  WbxLogfile_print("first run\n");
  EXPECT_EQ(WbxLogfile_initializeIn(dir_.c_str()), 1) << "a second initialise keeps the open log";
  WbxLogfile_print("still first run\n");
  WbxLogfile_finalize();
  EXPECT_EQ(log(), "first run\nstill first run\n");
  WbxLogfile_installPorting();
  WbxLogfile_print("between runs\n");  // no file: only the debugger sees it
  tavrix_porting_debug_printf("porting print between runs\n");
  WbxLogfile_lock();
  WbxLogfile_unlock();
  EXPECT_EQ(log(), "first run\nstill first run\n") << "never re-created after a finalise";
  ASSERT_EQ(WbxLogfile_initializeIn(dir_.c_str()), 1);
  WbxLogfile_print("second run\n");
  EXPECT_EQ(log(), "second run\n");
  EXPECT_NE(debugger().find("between runs"), std::string::npos);
  EXPECT_NE(debugger().find("porting print between runs"), std::string::npos);
}

TEST_F(WbxLogfileTest, WriteAndFailures) {
  EXPECT_EQ(WbxLogfile_write("raw", 3), 3);
  EXPECT_EQ(log(), "raw");
  WbxLogfile_finalize();
  EXPECT_EQ(WbxLogfile_write("lost", 4), 0);
  EXPECT_EQ(WbxLogfile_initializeIn(""), 0);
  EXPECT_EQ(WbxLogfile_initializeIn((dir_ / "missing" / "deeper").c_str()), 0);
  EXPECT_EQ(WbxLogfile_write("lost", 4), 0);
  EXPECT_EQ(WbxLogfile_initializeIn(dir_.c_str()), 1);
}

TEST(WbxLogfileProgram, ProgramDirectoryHoldsThisExecutable) {
  const std::string directory = WbxLogfile_programDirectory();
  ASSERT_FALSE(directory.empty());
  EXPECT_EQ(directory.back(), '/');
  EXPECT_TRUE(fs::exists(fs::path(directory) / "porting_tests"));
}

}  // namespace
