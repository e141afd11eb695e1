// The skin module in the DVB shell (the shell tests' doubles around it, the real skin seam
// entries), a resource layer with download and backup directories, the held test clock, and
// the page events it sends as (code, parameter) pairs.
#ifndef SKIN_ENV_H
#define SKIN_ENV_H

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app_dvb_skin.h"
#include "dvbc_shell_env.h"
#include "sdk_rdfs.h"
#include "sdk_test_clock.h"

namespace skintest {

namespace fs = std::filesystem;
using Events = std::vector<std::pair<uintptr_t, uintptr_t>>;

class SkinTest : public dvbtest::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    boot("");
  }
  void TearDown() override {
    sdk_testClock_hold(0);
    sdk_testClock_reset();
    DVBSI_finalize();
    AppDvbSkin_uninstall();
    sdk_rdfs_exit();
    ShellTest::TearDown();
  }
  // config.ini with the resource directories and `extra`, then the shell with the skin module.
  void boot(const std::string &extra) {
    DVBSI_finalize();
    sdk_rdfs_exit();
    configure("zip-ui-path = ui\ndownload-ui-path = skin\nbackup-ui-path = skinbak\n" + extra);
    fs::create_directories(dir_ / "ui");
    ASSERT_EQ(sdk_rdfs_init(), 0);
    AppDvbSkin_install();
    ASSERT_EQ(DVBSI_initialize(), 1);
    skin_ = AppDvbSkin_getHandle();
    ASSERT_NE(skin_, nullptr);
    sdk_testClock_hold(1);
    dvbtest::Recorder::clear();
  }
  // A skin image (the resource layer's format 0) of the given members.
  std::string image(const std::vector<std::pair<std::string, std::string>> &members) {
    std::string arguments;
    int n = 0;
    for (const auto &[name, bytes] : members) {
      const fs::path file = dir_ / ("member" + std::to_string(n++));
      std::ofstream(file, std::ios::binary) << bytes;
      arguments += " " + name + "=" + file.string();
    }
    const fs::path out = dir_ / "skin.img";
    dvbtest::run(std::string(SKIN_PYTHON) + " " + SKIN_IMAGE_TOOL + " --format 0 " + out.string() + arguments);
    std::ifstream in(out, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static std::string readHost(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<absent>";
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The page events since the last look.
  static Events events() {
    Events out;
    for (const dvbtest::Call &c : dvbtest::Recorder::all())
      if (c.name == "control.post") out.emplace_back(c.args[1], c.args[2]);
    dvbtest::Recorder::clear();
    return out;
  }
  void tick(int64_t ms = 0) {
    if (ms) sdk_testClock_advance(ms);
    AppDvbSkin_proc(skin_, 0, 0, 0);
  }

  AppDvbSkin *skin_ = nullptr;
};

}  // namespace skintest

#endif
