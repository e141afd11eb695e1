// Checks from three threads at once (the loader thread's HTTP check, the socket notification
// thread's multicast check and a page's slot 10) while the loader ticks: each check runs whole
// under the check lock, so every result is one a single check of its description gives, and
// the stored record is whole.
#include "loader_module.h"
#include "loader_test_env.h"

#include <thread>

namespace {

using namespace loadertest;

std::string offer(const std::string &version, int flag) {
  return "<Desc><ParameterList Manufacturer_id=\"0x00B5\" ProductType=\"DVB-IP-7\" HW_Version=\"HW-2\" SW_Version=\"" +
         version + "\" STBID_start=\"0\" STBID_end=\"9\"><DownloadFlag>" + std::to_string(flag) +
         "</DownloadFlag><DownloadType>1</DownloadType><UpdateFileType>31</UpdateFileType><DownloadPath>http://up/" +
         version + "</DownloadPath></ParameterList></Desc>";
}

class LoaderThreads : public RunningLoaderEnv {
 protected:
  std::string configText() const override { return "debug-loader-level = 0\n"; }
};

TEST_F(LoaderThreads, ChecksFromThreeThreadsWhileTheLoaderTicks) {
  constexpr int kRounds = 15;
  std::atomic<int> wrong{0};
  const auto run = [&](const std::string &text, int expected, int (*checkFn)(const char *)) {
    for (int i = 0; i < kRounds; ++i)
      if (checkFn(text.c_str()) != expected) ++wrong;
  };
  const std::string a = offer("2.0", 1), b = offer("3.0", 2), c = offer("4.0", 1);
  std::thread http(run, a, 1, [](const char *t) { return IpLoader_checkAndNotify(t); });
  std::thread multicast(run, b, 2, [](const char *t) { return IpLoader_checkAndNotify(t); });
  std::thread page(run, c, 1, [](const char *t) { return Loader_getApi()->IpLoader_checkUpgrade(t, 0); });
  http.join();
  multicast.join();
  page.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(takePosted().size(), 2u * kRounds);
  IpLoaderInfo info{};
  ASSERT_EQ(UPGFlash_LoadInfoRead_app(info.bytes, IPLOADER_INFO_SIZE), 0);
  char url[256], slot[64];
  IpLoaderInfo_getText(&info, IPL_DOWNLOAD_URL, url, sizeof url);
  IpLoaderInfo_getText(&info, IPL_VERSION_SLOT3, slot, sizeof slot);
  EXPECT_EQ(std::string("http://up/") + slot, url) << "the record holds one check's fields";
  EXPECT_GT(Loader_getSupport()->ticks.load(), 0u);
}

}  // namespace
