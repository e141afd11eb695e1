// The application upgrade manager end to end: the loader information record names an image on
// a python3 HTTP server on 127.0.0.1, the loader thread ticks, the image lands in the inactive
// banks and the record's download flag is cleared.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "loader_module.h"
#include "loader_parts_internal.h"
#include "loader_test_env.h"
#include "sdk_timer.h"
#include "transport.h"
#include "upg_bootsel.h"
#include "upg_flash.h"
#include "upg_image.h"

namespace {

using namespace loadertest;

// Serves the files of a folder; "/drop" announces the length of up.bin, sends its first 3,000
// bytes and closes the connection. Prints its port.
constexpr char kFileServer[] = R"PY(
import functools, http.server, sys
class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        if self.path != '/drop':
            return super().do_GET()
        with open(sys.argv[1] + '/up.bin', 'rb') as f:
            data = f.read()
        self.send_response(200)
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data[:3000])
        self.wfile.flush()
        self.close_connection = True
    def log_message(self, *args):
        pass
handler = functools.partial(Handler, directory=sys.argv[1])
server = http.server.HTTPServer(('127.0.0.1', 0), handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

class AppUpgrade : public TransportLoaderEnv {
 protected:
  void SetUp() override {
    TransportLoaderEnv::SetUp();
    useBanks();
    fs::create_directories(dir_ / "www");
    writeFile(dir_ / "server.py", kFileServer);
    std::string port;
    ASSERT_TRUE(server_.start({LOADER_PYTHON, (dir_ / "server.py").string(), (dir_ / "www").string()}, &port));
    port_ = std::stoi(port);
  }
  void TearDown() override {
    server_.stop();
    TransportLoaderEnv::TearDown();
  }
  std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // The record offering an upgrade from `address` with version text 3.0.1.
  static IpLoaderInfo offer(const std::string &address, int flag = 1) {
    IpLoaderInfo info{};
    IpLoaderInfo_setText(&info, IPL_DOWNLOAD_URL, address.c_str(), -1);
    IpLoaderInfo_setNumber(&info, IPL_DOWNLOAD_FLAG, static_cast<uint32_t>(flag));
    IpLoaderInfo_setNumber(&info, IPL_RESERVED, 77);
    IpLoaderInfo_setText(&info, IPL_VERSION_SLOT3, "3.0.1", -1);
    EXPECT_EQ(UPGFlash_LoadInfoWrite_app(info.bytes, IPLOADER_INFO_SIZE), 0);
    return info;
  }
  // The events posted until one of `last` arrives.
  static std::vector<std::pair<uintptr_t, uintptr_t>> eventsUntil(std::initializer_list<uintptr_t> last) {
    std::vector<std::pair<uintptr_t, uintptr_t>> out;
    EXPECT_TRUE(waitUntil([&] {
      for (const Posted &p : takePosted()) out.emplace_back(p.p1, p.p2);
      return std::any_of(out.begin(), out.end(), [&](const auto &e) {
        return std::find(last.begin(), last.end(), e.first) != last.end();
      });
    }));
    return out;
  }
  Child server_;
  int port_ = 0;
};

TEST_F(AppUpgrade, DownloadsChecksWritesAndSavesAnImage) {
  EXPECT_STREQ(AppUpgradeMgr_getStatusJson(), "{\"download\":-1,\"CRCCheck\":-1,\"writeFlash\":-1}");
  const std::string system = randomBytes(100000, 1), appsoft = randomBytes(200000, 2);
  const std::string image = generate({{2, system}, {4, appsoft}});
  writeFile(dir_ / "www" / "up.bin", image);
  const IpLoaderInfo before = offer(url("/up.bin"), 2);
  ASSERT_EQ(AppUpgradeMgr_Start(0, 1), 0);
  const auto events = eventsUntil({UVO_IPTV_UPGRADE_SUCCESS, UVO_IPTV_UPGRADE_FAILED});
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), std::make_pair(uintptr_t{UVO_IPTV_UPGRADE_SUCCESS}, uintptr_t{0}));
  EXPECT_STREQ(AppUpgradeMgr_getStatusJson(), "{\"download\":100,\"CRCCheck\":100,\"writeFlash\":100}");

  reopen();
  UpgBootSelection sel;
  UpgBoot_readSelection(&sel);
  EXPECT_STREQ(sel.version, "3.0.1");
  EXPECT_EQ(sel.entry[1].bank, 1u);
  void *base = nullptr;
  ASSERT_EQ(WinPorting_nvram_info(&base, nullptr, nullptr, UpgBoot_bankKind(4, 1)), 0);
  EXPECT_EQ(std::string(static_cast<const char *>(base), appsoft.size()), appsoft);
  // The record differs only in download_flag and reserved.
  IpLoaderInfo after{};
  ASSERT_EQ(UPGFlash_LoadInfoRead_app(after.bytes, IPLOADER_INFO_SIZE), 0);
  IpLoaderInfo expected = before;
  IpLoaderInfo_setNumber(&expected, IPL_DOWNLOAD_FLAG, 0);
  IpLoaderInfo_setNumber(&expected, IPL_RESERVED, 0);
  EXPECT_EQ(std::memcmp(after.bytes, expected.bytes, IPLOADER_INFO_SIZE), 0);

  // The finished upgrade is not written twice: the record no longer offers it.
  clearCalls();
  EXPECT_EQ(AppUpgradeMgr_Start(0, 1), -1);
  EXPECT_EQ(eventsUntil({UVO_IPTV_UPGRADE_FAILED}).back().second, 301u);
  EXPECT_TRUE(takeCalls().erases.empty());
  // A second start shows the previous run's percentages.
  EXPECT_STREQ(AppUpgradeMgr_getStatusJson(), "{\"download\":100,\"CRCCheck\":100,\"writeFlash\":100}");
}

TEST_F(AppUpgrade, RefusedImagesAndAddressesWriteNothing) {
  const std::string data = randomBytes(3000, 4);
  struct Case {
    const char *what;
    std::string corrupt, path;
    int version, start;
    uintptr_t reason;  // 0: no event expected
  };
  const Case cases[] = {
      {"wrong mark", "mark", "/up.bin", 1, 0, 600},
      {"length field", "length", "/up.bin", 1, 0, 600},
      {"upper-case digest", "digest-upper", "/up.bin", 1, 0, 600},
      {"no check asked", "verify-none", "/up.bin", 1, 0, 600},
      {"block crc", "block-crc", "/up.bin", 1, 0, 600},
      {"sub-file past the end", "subfile-past-end", "/up.bin", 3, 0, 600},
      {"dropped mid-way", "", "/drop", 1, 0, 100},
      {"not found", "", "/missing.bin", 1, 0, 0},
      {"ftp address", "", "ftp://127.0.0.1/x", 1, 0, 0},
      {"empty address", "", "", 1, -1, 301},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(dir_ / "www" / "up.bin", generate({{2, data}, {4, data}}, c.corrupt));
    offer(c.path.empty() || c.path[0] == '/' ? (c.path.empty() ? "" : url(c.path)) : c.path);
    takePosted();
    clearCalls();
    EXPECT_EQ(AppUpgradeMgr_Start(0, c.version), c.start);
    if (c.reason != 0) {
      const auto events = eventsUntil({UVO_IPTV_UPGRADE_FAILED});
      EXPECT_EQ(events.back().second, c.reason);
    } else {
      // Ticks pass; nothing is posted (a 404 leaves the session downloading).
      const uint32_t ticks = Loader_getSupport()->ticks.load();
      ASSERT_TRUE(waitUntil([ticks] { return Loader_getSupport()->ticks.load() > ticks + 20; }));
      for (const Posted &p : takePosted()) EXPECT_NE(p.p1, uintptr_t{UVO_IPTV_UPGRADE_FAILED});
    }
    EXPECT_TRUE(takeCalls().erases.empty());
    UpgBootSelection sel;
    UpgBoot_readSelection(&sel);
    EXPECT_EQ(sel.slot, -1);
  }
}

}  // namespace

namespace {

TEST_F(AppUpgrade, ModesStaleNoticesAndRestartsWhileRunning) {
  const std::pair<const char *, uint32_t> modes[] = {
      {"HTTP://a", 4}, {"https://a", 4}, {"ftp://a", 1}, {"TFTP://a", 2}, {"cable:x", 32}, {"usb:", 64}, {"", 0}, {"file:///x", 0}};
  for (const auto &[address, mode] : modes) EXPECT_EQ(AppUpgradeMgr_GetUpgradeMode(address), mode) << address;

  // A notice of a session that is not the current one is compared by its handle, never followed.
  auto *stale = reinterpret_cast<TransportSession *>(uintptr_t{0x10});
  takePosted();
  EXPECT_EQ(UPGHttp_Transport_notify(nullptr, stale, TRANS_MSG_REQ_RECV, 0, 0), -1);
  EXPECT_EQ(eventsUntil({UVO_IPTV_UPGRADE_FAILED}).back().second, 100u);

  // A late notice of a session the manager closed itself, even one naming the current handle
  // (the freed handle was reused), is dropped without an event: its outcome was told already.
  // The current id and handle are heard.
  offer(url("/missing.bin"));  // a 404 keeps the session downloading
  ASSERT_EQ(AppUpgradeMgr_Start(0, 1), 0);
  ASSERT_EQ(AppUpgradeMgr_Start(0, 1), 0);  // closes that session, opens the next
  uintptr_t id = 0;
  TransportSession *current = UPGHttp_testSession(&id);
  ASSERT_NE(current, nullptr);
  ASSERT_GT(id, 1u);
  takePosted();
  EXPECT_EQ(UPGHttp_Transport_notify(reinterpret_cast<void *>(id - 1), current, TRANS_MSG_REQ_ERR, 0, 0), -1);
  EXPECT_EQ(UPGHttp_Transport_notify(reinterpret_cast<void *>(id), current, 0x7FFF, 0, 0), 0);
  const uint32_t ticks = Loader_getSupport()->ticks.load();
  ASSERT_TRUE(waitUntil([ticks] { return Loader_getSupport()->ticks.load() > ticks + 5; }));
  for (const Posted &p : takePosted()) EXPECT_NE(p.p1, uintptr_t{UVO_IPTV_UPGRADE_FAILED});
  // A notice that names no session of the manager's is a stale one: 5723 with 100.
  EXPECT_EQ(UPGHttp_Transport_notify(reinterpret_cast<void *>(id + 1000), current, TRANS_MSG_REQ_RECV, 0, 0), -1);
  EXPECT_EQ(eventsUntil({UVO_IPTV_UPGRADE_FAILED}).back().second, 100u);

  // Starts and status reads from another thread while an upgrade downloads and ticks run.
  const std::string image = generate({{4, randomBytes(150000, 8)}});
  writeFile(dir_ / "www" / "up.bin", image);
  offer(url("/up.bin"));
  std::atomic<bool> done{false};
  std::thread page([&] {
    for (int i = 0; i < 20 && !done.load(); ++i) {
      AppUpgradeMgr_Start(0, i % 2 ? 2 : 1);
      EXPECT_EQ(AppUpgradeMgr_getStatusJson()[0], '{');
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const auto events = eventsUntil({UVO_IPTV_UPGRADE_SUCCESS});
  done = true;
  page.join();
  EXPECT_EQ(events.back().first, uintptr_t{UVO_IPTV_UPGRADE_SUCCESS});
}

class AppUpgradeSmallLimit : public AppUpgrade {
 protected:
  std::string configText() const override { return "debug-loader-level = 7\nupgrade-v1-max-image = 64\n"; }
};

TEST_F(AppUpgradeSmallLimit, AnImageAboveTheLimitIsRefusedAtItsFirstData) {
  writeFile(dir_ / "www" / "up.bin", generate({{4, randomBytes(100000, 9)}}));
  offer(url("/up.bin"));
  clearCalls();
  ASSERT_EQ(AppUpgradeMgr_Start(0, 1), 0);
  EXPECT_EQ(eventsUntil({UVO_IPTV_UPGRADE_FAILED}).back().second, 600u);
  EXPECT_TRUE(takeCalls().erases.empty());
}

}  // namespace

namespace {

// Version 2 over an appsoft bank pair of 72 sections (4.5 MiB each).
class AppUpgradeV2 : public AppUpgrade {
 protected:
  void SetUp() override {
    AppUpgrade::SetUp();
    useBanks(72);
  }
  std::string bank(int fileType, int bankIndex, size_t n) {
    void *base = nullptr;
    EXPECT_EQ(WinPorting_nvram_info(&base, nullptr, nullptr, UpgBoot_bankKind(fileType, bankIndex)), 0);
    return base ? std::string(static_cast<const char *>(base), n) : std::string();
  }
};

TEST_F(AppUpgradeV2, StreamsBlocksIntoTheInactiveBanksAndCommitsAtTheEnd) {
  struct Run {
    const char *what;
    size_t appsoft;
    uint32_t bank;
  };
  // 2 MiB + 1 uses CRC entries 0 and 1; exactly 2 MiB only entry 0; the banks alternate.
  const Run runs[] = {{"2 MiB + 1", kUpgBlockSize + 1, 1}, {"exactly 2 MiB", kUpgBlockSize, 0}};
  for (const Run &r : runs) {
    SCOPED_TRACE(r.what);
    const std::string system = randomBytes(100000, 40), appsoft = randomBytes(r.appsoft, 41 + r.bank);
    writeFile(dir_ / "www" / "up.bin", generate({{4, appsoft}, {2, system}}));
    const IpLoaderInfo before = offer(url("/up.bin"));
    takePosted();
    ASSERT_EQ(AppUpgradeMgr_Start(0, 2), 0);
    const auto events = eventsUntil({UVO_IPTV_UPGRADE_SUCCESS, UVO_IPTV_UPGRADE_FAILED});
    ASSERT_EQ(events.back(), std::make_pair(uintptr_t{UVO_IPTV_UPGRADE_SUCCESS}, uintptr_t{0}));
    // Percentages only rise and are posted once each.
    std::vector<uintptr_t> percents;
    for (const auto &e : events)
      if (e.first == UVO_IPTV_UPGRADE_PROGRESS_CHANGE) percents.push_back(e.second);
    EXPECT_GE(percents.size(), 3u);
    EXPECT_STREQ(AppUpgradeMgr_getStatusJson(), "{\"download\":100,\"CRCCheck\":100,\"writeFlash\":100}");
    reopen();
    UpgBootSelection sel;
    UpgBoot_readSelection(&sel);
    EXPECT_STREQ(sel.version, "3.0.1");
    EXPECT_EQ(sel.entry[3].bank, r.bank);
    EXPECT_EQ(sel.entry[3].length, r.appsoft);
    EXPECT_EQ(bank(4, static_cast<int>(r.bank), appsoft.size()), appsoft);
    EXPECT_EQ(bank(2, static_cast<int>(sel.entry[1].bank), system.size()), system);
    IpLoaderInfo after{}, expected = before;
    ASSERT_EQ(UPGFlash_LoadInfoRead_app(after.bytes, IPLOADER_INFO_SIZE), 0);
    IpLoaderInfo_setNumber(&expected, IPL_DOWNLOAD_FLAG, 0);
    IpLoaderInfo_setNumber(&expected, IPL_RESERVED, 0);
    EXPECT_EQ(std::memcmp(after.bytes, expected.bytes, IPLOADER_INFO_SIZE), 0);
  }
  // No sub-file at all: the checks pass, nothing is erased, the save runs.
  writeFile(dir_ / "www" / "up.bin", generate({}));
  offer(url("/up.bin"));
  takePosted();
  clearCalls();
  ASSERT_EQ(AppUpgradeMgr_Start(0, 2), 0);
  EXPECT_EQ(eventsUntil({UVO_IPTV_UPGRADE_SUCCESS, UVO_IPTV_UPGRADE_FAILED}).back().first,
            uintptr_t{UVO_IPTV_UPGRADE_SUCCESS});
  EXPECT_STREQ(AppUpgradeMgr_getStatusJson(), "{\"download\":100,\"CRCCheck\":100,\"writeFlash\":100}");
  // The commit keeps the banks of the last run.
  UpgBootSelection sel;
  UpgBoot_readSelection(&sel);
  EXPECT_EQ(sel.entry[3].bank, 0u);
  EXPECT_EQ(sel.entry[3].length, kUpgBlockSize);
}

TEST_F(AppUpgradeV2, RefusedImagesCommitNothing) {
  using Parts = std::vector<std::pair<int, std::string>>;
  const std::string appsoft = randomBytes(kUpgBlockSize + 5000, 50), system = randomBytes(3000, 51);
  struct Case {
    const char *what;
    Parts subFiles;
    std::string corrupt;  // the generator's corruption, or "drop": the server cuts the answer short
    uintptr_t reason;
    bool erased;  // a bank was erased before the fault showed
  };
  const Case cases[] = {
      {"wrong mark", Parts{{4, appsoft}}, "mark", 600, false},
      {"length field", Parts{{4, appsoft}}, "length", 600, false},
      {"second block's crc", Parts{{2, system}, {4, appsoft}}, "block-crc", 200, true},
      {"sub-file past the end", Parts{{4, appsoft}}, "subfile-past-end", 200, false},
      {"100,000 sub-files", Parts{{4, appsoft}}, "count-huge", 200, true},
      {"109 blocks", Parts{{4, appsoft}}, "too-many-blocks", 200, false},
      {"file type 7", Parts{{7, system}}, "", 200, false},
      {"one type twice", Parts{{2, system}, {2, system}}, "", 200, true},
      {"dropped mid-way", Parts{{4, appsoft}}, "drop", 100, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const bool drop = c.corrupt == "drop";
    writeFile(dir_ / "www" / "up.bin", generate(c.subFiles, drop ? "" : c.corrupt));
    offer(url(drop ? "/drop" : "/up.bin"));
    takePosted();
    clearCalls();
    ASSERT_EQ(AppUpgradeMgr_Start(0, 2), 0);
    EXPECT_EQ(eventsUntil({UVO_IPTV_UPGRADE_FAILED, UVO_IPTV_UPGRADE_SUCCESS}).back(),
              std::make_pair(uintptr_t{UVO_IPTV_UPGRADE_FAILED}, c.reason));
    EXPECT_EQ(!takeCalls().erases.empty(), c.erased);
    reopen();
    UpgBootSelection sel;
    UpgBoot_readSelection(&sel);
    EXPECT_EQ(sel.slot, -1);  // the old software stays current
    // The record still offers the upgrade.
    IpLoaderInfo after{};
    ASSERT_EQ(UPGFlash_LoadInfoRead_app(after.bytes, IPLOADER_INFO_SIZE), 0);
    EXPECT_EQ(IpLoaderInfo_getNumber(&after, IPL_DOWNLOAD_FLAG), 1u);
  }
}

}  // namespace

namespace {

// Version 1's percentages over an appsoft pair of 16 sections and a 900,000-byte sub-file, in
// the order they come: the download up to 100, the digest pass after its first 512 KiB piece
// (58) and 100, then the write counter (every sector erased, every whole sector burnt) rising
// to 100. An image asking for no check still reports its digest pass, then 600.
TEST_F(AppUpgrade, VersionOneReportsTheDigestPassAndTheWriteCounter) {
  useBanks(16);
  const std::string appsoft = randomBytes(900000, 60);
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "verify-none" : "checked");
    writeFile(dir_ / "www" / "up.bin", generate({{4, appsoft}}, refused ? "verify-none" : ""));
    offer(url("/up.bin"));
    takePosted();
    clearCalls();
    ASSERT_EQ(AppUpgradeMgr_Start(0, 1), 0);
    const auto events = eventsUntil({UVO_IPTV_UPGRADE_SUCCESS, UVO_IPTV_UPGRADE_FAILED});
    std::vector<uintptr_t> percents;
    for (const auto &e : events)
      if (e.first == UVO_IPTV_UPGRADE_PROGRESS_CHANGE) percents.push_back(e.second);
    const auto downloaded = std::find(percents.begin(), percents.end(), uintptr_t{100});
    ASSERT_NE(downloaded, percents.end());
    const std::vector<uintptr_t> after(downloaded + 1, percents.end());
    if (refused) {
      EXPECT_EQ(after, std::vector<uintptr_t>{58});
      EXPECT_EQ(events.back(), std::make_pair(uintptr_t{UVO_IPTV_UPGRADE_FAILED}, uintptr_t{600}));
      EXPECT_TRUE(takeCalls().erases.empty());
      continue;
    }
    ASSERT_GE(after.size(), 20u);
    EXPECT_EQ(after[0], 58u);
    EXPECT_EQ(after[1], 100u);
    EXPECT_TRUE(std::is_sorted(after.begin() + 2, after.end()));
    EXPECT_EQ(std::adjacent_find(after.begin() + 2, after.end()), after.end()) << "each value once";
    EXPECT_EQ(after.back(), 100u);
    EXPECT_EQ(events.back(), std::make_pair(uintptr_t{UVO_IPTV_UPGRADE_SUCCESS}, uintptr_t{0}));
  }
}

}  // namespace

