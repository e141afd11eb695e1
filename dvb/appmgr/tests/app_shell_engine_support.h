// The engine as the DVB core's module 100 under test: the shell of the DVB core with its
// recording doubles makes the real engine through the entries AppMgrEngine_install fills;
// packages from tools/dapx_pack.py stored on the simulator's application file system are
// installed by the real unpacker when a test asks for the file systems.
#ifndef APP_SHELL_ENGINE_SUPPORT_H
#define APP_SHELL_ENGINE_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "app_engine_support.h"
#include "dvbc_shell_env.h"
#include "mc_file.h"
#include "sdk_ffs.h"
#include "wbx_windevice.h"

namespace appenginetest {

// A files-only package written by the packer, stored at `path` of the application file system.
inline void storePackage(const std::filesystem::path &dir, const std::string &args, const std::string &path) {
  const std::string out = (dir / "pkg.dapx").string();
  dvbtest::run(std::string(APPMGR_PYTHON) + " " + APPMGR_TOOLS + "/dapx_pack.py package " + out + " --no-info " + args);
  std::ifstream in(out, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty());
  sdk_ffs_app_dir_create_path("appDAPXPath");
  const int fd = sdk_ffs_app_open(path.c_str(), "w");
  ASSERT_GT(fd, 0);
  ASSERT_EQ(sdk_ffs_app_write(fd, bytes.data(), int(bytes.size())), int(bytes.size()));
  sdk_ffs_app_close(fd);
}

// A received download of the item whose one file is the stored package at `path`.
inline AppDownload *receivedDownload(AppDownloadManager *dm, AppRegItem *x, const std::string &path) {
  AppDownload *d = download(dm, x, nullptr, APP_INSTALL_QUICK, 0);
  EXPECT_NE(d, nullptr);
  if (d == nullptr) return nullptr;
  d->dstatus = STATUS_DSUCCESS;
  d->flags = (d->flags & ~APP_DOWNLOAD_SECTIONS_MASK) | (APP_DOWNLOAD_FILES_ONLY << APP_DOWNLOAD_SECTIONS_SHIFT);
  AppDownloadFile &f = d->files[0];
  std::snprintf(f.localPath, sizeof f.localPath, "%s", path.c_str());
  f.sourceKind = APP_SOURCE_APPFS;
  f.archiveOffset = 0;
  ++dm->dapxFileCount;
  return d;
}

// A file below dir with that content, for the packer.
inline std::string sourceFile(const std::filesystem::path &dir, const std::string &name, const std::string &content) {
  const auto path = dir / "src" / name;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
  return path.string();
}

class ShellEngineTest : public dvbtest::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    Configure_initialize();
    ASSERT_EQ(Configure_setValue(Configure_getApi(), 37, 2), 0);
    ASSERT_EQ(Configure_setValue(Configure_getApi(), 38, reinterpret_cast<intptr_t>("http://127.0.0.1:8000/")), 0);
    sdk_file_delete("appManager", SDK_FILE_AREA_BASE);
    Record::clear();
    AppMgrEngine_setNeighbour(&kDoubles);
    WbxNvram_install();
    WbxNvram_instanceAt(dir_.c_str());
    AppMgrEngine_install();
  }
  void TearDown() override {
    DVBSI_finalize();
    EXPECT_EQ(AppMgrEngine_getHandle(), nullptr);
    AppMgrEngine_uninstall();
    AppMgrEngine_setNeighbour(nullptr);
    WbxNvram_close();
    if (appFiles_) {
      sdk_ffs_exit();
      WbxInifile_finalizeDevice();
      McFileSys_setRoot(nullptr);
    }
    Configure_finalize();
    ShellTest::TearDown();
  }
  // The simulator's application file system below the test folder, and the real unpacker.
  void useAppFiles() {
    const auto ini = dir_ / "windevice.ini";
    std::ofstream(ini) << "system.stbid = 1\n";
    WbxInifile_initDevice();
    ASSERT_TRUE(WbxInifile_load(nullptr, ini.c_str()));
    ASSERT_EQ(McFileSys_setRoot(dir_.c_str()), 1);
    ASSERT_EQ(sdk_ffs_init(), 0);
    appFiles_ = true;
    AppMgrEngine_setNeighbour(&realPackages());
  }

  bool appFiles_ = false;
};

}  // namespace appenginetest

#endif
