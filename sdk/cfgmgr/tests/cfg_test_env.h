// Helpers of the configuration tests: a temporary directory that is the working directory and
// the file-system root, config.ini with the module's log on, captured log lines, documents
// parsed into fresh records, and the generated fixtures.
#ifndef CFG_TEST_ENV_H
#define CFG_TEST_ENV_H

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "../../basesdk/tests/sdk_test_support.h"
#include "configure.h"
#include "mc_file.h"

namespace cfgtest {

namespace fs = std::filesystem;

struct DataDeleter {
  void operator()(ConfigureData *d) const { Configure_deleteData(d); }
};
using Data = std::unique_ptr<ConfigureData, DataDeleter>;

inline std::string document(const std::string &body) {
  return "<?xml version=\"1.0\"?>\n<configuration version=\"1.0\">\n" + body + "</configuration>\n";
}

class ConfigTest : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    ASSERT_EQ(McFileSys_setRoot(dir_.c_str()), 1);
    configure("");
  }
  void TearDown() override {
    Configure_finalize();
    McFileSys_setRoot(nullptr);
    SdkTest::TearDown();
  }
  // config.ini with the module's log on, plus `extra` lines.
  void configure(const std::string &extra) {
    loadConfig("debug-cfgmgr-level = 7\n" + extra);
    sdk_print_resetCache();
    sdktest::Capture::clear();
  }
  // A fresh record block with `body` (the children of the root) read into it.
  static Data parse(const std::string &body, int *accepted = nullptr) {
    Data data(Configure_newData());
    const std::string xml = document(body);
    const int result = Configure_parseXML(data.get(), xml.data(), static_cast<int>(xml.size()));
    if (accepted) *accepted = result;
    return data;
  }
  static bool logged(const std::string &text) { return sdktest::Capture::all().find(text) != std::string::npos; }
  // Runs the fixture generator into `out`.
  static void generate(const fs::path &out) {
    const std::string command = std::string(CFGMGR_PYTHON) + " " + CFGMGR_GENERATOR + " '" + out.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
};

}  // namespace cfgtest

#endif
