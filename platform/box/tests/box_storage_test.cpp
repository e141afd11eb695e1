// Settings, storage and restarts in the running box: the settings store and the flash file
// systems across runs, the pages' local storage, web databases and cookies, the one file root,
// disks that become drives of the file manager, and the sound and video settings pages (what
// they set and read back after a restart, the pages that see none of them, and the volume and
// video window of a playing stream set from a page).
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio_check_run.h"
#include "box_run_fixture.h"
#include "sdk_ffs.h"
#include "wbx_nvram.h"
#include "xvfb_window.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace box_run {

// The settings store runs in the box: it loads storage.dat from the base area of the file root
// at start, the last initialise step applies it (the time module stores the zone it was given
// in hours back as seconds), and the file holds the values after a stop and a second run.
TEST_F(BoxRun, TheSettingsStoreKeepsValuesAcrossRuns) {
  const fs::path base = dir_ / "FS-ROOT" / "c" / "ffs" / "base";
  fs::create_directories(base);
  std::ofstream(dir_ / "values.json") << R"({"version": 64, "records": [["JsTimeZone", 1, 5], ["Saturation", 1, 77]]})";
  auto tool = [&](const std::string &arguments) {
    std::string out;
    const std::string command = std::string(BOX_PYTHON) + " " + BOX_STORAGE_TOOL + " " + arguments;
    if (FILE *pipe = popen(command.c_str(), "r")) {
      char chunk[4096];
      size_t n;
      while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
      EXPECT_EQ(pclose(pipe), 0) << command;
    }
    return out;
  };
  tool("write '" + (base / "storage.dat").string() + "' '" + (dir_ / "values.json").string() + "'");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    fs::remove(dir_ / "debug.log");
    launch();
    ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
    EXPECT_EQ(stop(SIGINT), 0);
    const std::string text = log();
    for (const char *hook : {"ADStorage_initialize", "ADStorage_start", "ADStorage_finalize", "StorageManager_reset"})
      EXPECT_EQ(text.find(std::string(hook) + ": absent"), std::string::npos) << hook;
    expectInOrder(text, {"[MAIN] Configure_initialize.", "[STORAGE] create thread.", "[MAIN] StorageManager_reset.",
                         "[unitetime] ut_set_timezone, timezone=", "[main]McEventLoop_run start.",
                         "[CONTROL]ADStorage_finalize tm = "});
    const std::string records = tool("read '" + (base / "storage.dat").string() + "'");
    EXPECT_NE(records.find(R"(["JsTimeZone", 1, 18000])"), std::string::npos) << records;
    // The header's date (after the magic, the version and the size) is the host's clock in
    // the box's zone, as no broadcast time arrives here: today, whatever the zone.
    std::ifstream in(base / "storage.dat", std::ios::binary);
    std::string header(32, '\0');
    in.read(header.data(), 32);
    std::tm stamp{};
    ASSERT_NE(strptime(header.substr(18, 14).c_str(), "%Y%m%d%H%M%S", &stamp), nullptr) << header.substr(18, 14);
    const double off = std::difftime(timegm(&stamp), std::time(nullptr));
    EXPECT_LT(std::abs(off), 15 * 3600.0) << "header date " << header.substr(18, 14);
    EXPECT_NE(records.find(R"(["Saturation", 1, 77])"), std::string::npos) << records;
  }
}

// The flash file systems in the box: a basic and a quick file written through sdk_ffs_* here
// are back after the file systems restart in this process, the box mounts them at its start
// (its start lists both), they are still there after the box stopped, and the image tool
// finds them in the block files.
TEST_F(BoxRun, FlashFilesSurviveRestartsOfTheBox) {
  const fs::path root = dir_ / "FS-ROOT";
  fs::create_directories(root);
  auto openNvram = [&] {
    WbxNvram_close();
    ASSERT_NE(WbxNvram_instanceAt(root.c_str()), nullptr);
  };
  auto put = [](const char *path, const char *mode, const std::string &bytes) {
    const int h = sdk_ffs_file_open(path, mode);
    if (h <= 0) return h;
    const int n = sdk_ffs_file_write(h, bytes.data(), static_cast<int>(bytes.size()));
    sdk_ffs_file_close(h);
    return n;
  };
  auto get = [](const char *path, const char *mode) {
    const int h = sdk_ffs_file_open(path, mode);
    if (h <= 0) return std::string("<missing>");
    std::string out(static_cast<size_t>(std::max(0, sdk_ffs_file_size(h))), '\0');
    sdk_ffs_file_read(h, out.data(), static_cast<int>(out.size()));
    sdk_ffs_file_close(h);
    return out;
  };
  WbxNvram_install();
  openNvram();
  ASSERT_EQ(sdk_ffs_init(), 0);
  ASSERT_EQ(put("dvb_channel_1", "w", "channel list"), 12);
  ASSERT_EQ(put("basic.crc", "wq", "crc 1234"), 8);
  ASSERT_EQ(sdk_ffs_exit(), 0);
  openNvram();  // the porting image freed and read again from the files
  ASSERT_EQ(sdk_ffs_init(), 0);
  EXPECT_EQ(get("dvb_channel_1", "r"), "channel list");
  EXPECT_EQ(get("basic.crc", "rq"), "crc 1234");
  ASSERT_EQ(sdk_ffs_exit(), 0);
  WbxNvram_close();

  launch();
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  ASSERT_EQ(stop(SIGINT), 0);
  const std::string text = log();
  for (const char *hook : {"sdk_ffs_init", "sdk_ffs_exit"})
    EXPECT_EQ(text.find(std::string(hook) + ": absent"), std::string::npos) << hook;
  expectInOrder(text, {"[SDK][FFS] sdk_ffs_init() [XFS_ID]", "name='basic.crc', size=8 bytes",
                       "dvb_channel_1(size is 12 bytes", "[main]McEventLoop_run start.", "[CONTROL]sdk_ffs_exit."});

  openNvram();
  ASSERT_EQ(sdk_ffs_init(), 0);
  EXPECT_EQ(get("dvb_channel_1", "r"), "channel list");
  EXPECT_EQ(get("basic.crc", "rq"), "crc 1234");
  ASSERT_EQ(sdk_ffs_exit(), 0);
  WbxNvram_close();
  auto tool = [&](const std::string &command, const char *block) {
    std::string out;
    const std::string line = std::string(BOX_PYTHON) + " " + BOX_FFS_IMAGE_TOOL + " " + command + " '" +
                             (root / "NVRAM" / block).string() + "'";
    if (FILE *pipe = popen(line.c_str(), "r")) {
      char chunk[65536];
      size_t n;
      while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
      pclose(pipe);
    }
    return out;
  };
  EXPECT_NE(tool("dump", "basic.dat").find("\"dvb_channel_1\": \"6368616e6e656c206c697374\""), std::string::npos);
  EXPECT_EQ(tool("quick-dump", "quick.dat"), "{\"files\": {\"basic.crc\": \"6372632031323334\"}}");
}

namespace {

// The paths below `root` whose names are the engine's own data (caches, local storage,
// IndexedDB, cookies, HSTS); the GL driver's shader cache is the host's.
std::vector<std::string> engineDataUnder(const fs::path &root) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rest = it->path().string().substr(root.string().size());
    for (char &c : rest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char *name : {"webkit", "cachestorage", "localstorage", "indexeddb", "cookies", "hsts", "storage"})
      if (rest.find(name) != std::string::npos) {
        found.push_back(it->path().string());
        break;
      }
  }
  return found;
}

}  // namespace

// A page's local storage is kept under the box's file root ("temp/" there when no
// "local-storage-dir" is set) and is there again after a restart; the user's home and XDG
// directories get none of the engine's data.
TEST_F(BoxRun, LocalStorageSurvivesARestartUnderTheFileRootAndNothingLandsInHome) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  std::ofstream(dir_ / "store.htm")
      << "<html><head><script>var v = localStorage.getItem('kept');"
         "if (!v) { localStorage.setItem('kept', 'across-runs'); location.href = 'seen.htm?first'; }"
         "else { location.href = 'seen.htm?v=' + v; }</script></head></html>";
  std::ofstream(dir_ / "seen.htm") << "<html><body>seen</body></html>";
  std::ofstream(dir_ / "config.ini") << "homepage = file://" << (dir_ / "store.htm").string()
                                     << "\ndebug-webclient-level = 10\n";
  const fs::path home = dir_ / "home";
  fs::create_directories(home);
  const std::map<std::string, std::string> userDirs = {{"HOME", ""},          {"XDG_CACHE_HOME", "/.cache"},
                                                       {"XDG_DATA_HOME", "/.local/share"},
                                                       {"XDG_CONFIG_HOME", "/.config"},
                                                       {"XDG_STATE_HOME", "/.local/state"}};
  for (const auto &[name, below] : userDirs) setenv(name.c_str(), (home.string() + below).c_str(), 1);
  const fs::path base = dir_ / "FS-ROOT" / "temp";
  const auto storedUnderBase = [&] {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
      for (const auto &path : engineDataUnder(base))
        if (path.find("ocal") != std::string::npos || path.find("LocalStorage") != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  };

  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("seen.htm?first", 120s)) << log();
  EXPECT_TRUE(storedUnderBase()) << "no local storage under " << base;
  EXPECT_EQ(stop(SIGTERM), 0);

  launch(server.name());
  EXPECT_TRUE(waitForLog("seen.htm?v=across-runs", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  for (const auto &entry : userDirs) unsetenv(entry.first.c_str());
  EXPECT_EQ(engineDataUnder(home), std::vector<std::string>{});
}

// Web databases through the box: an http page opens a SQLite file its server holds (made by the
// sqlite3 program) and reads it, and keeps rows of its own in a database whose name the server
// does not have; those rows are there again after a restart. The files lie under the storage base
// in the directory of the page's origin, and the box's log has the database lines.
TEST_F(BoxRun, PagesOpenServedDatabasesAndKeepTheirOwnAcrossARestart) {
  if (std::system("command -v sqlite3 > /dev/null") != 0) GTEST_SKIP() << "no sqlite3 program";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path site = dir_ / "site";
  fs::create_directories(site);
  ASSERT_EQ(std::system(("sqlite3 " + (site / "shop.db").string() +
                         " \"CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('served');\"").c_str()),
            0);
  std::ofstream(site / "db.htm")
      << "<html><body><script>"
         "var seen = {};"
         "function go() { if (seen.v && seen.c) location.href = 'seen.htm?db=' + seen.v + '-' + seen.c; }"
         "var d = openDatabase('shop.db', '', 'shop', 0, function () {"
         "  d.readTransaction(function (tx) { tx.executeSql('SELECT v FROM t', [], function (tx, r) {"
         "    seen.v = d.status + '-' + r.rows.item(0).v; go(); }); }); });"
         "var n = openDatabase('notes', '', 'notes', 0);"
         "n.transaction(function (tx) {"
         "  tx.executeSql('CREATE TABLE IF NOT EXISTS runs (at)');"
         "  tx.executeSql('INSERT INTO runs VALUES (?)', [Date.now()]);"
         "  tx.executeSql('SELECT count(*) AS c FROM runs', [], function (tx, r) { seen.c = String(r.rows.item(0).c); });"
         "}, function (e) { location.href = 'seen.htm?error=' + e.code; }, go);"
         "</script></body></html>";
  std::ofstream(site / "seen.htm") << "<html><body>seen</body></html>";
  LoopbackPython http("import functools, http.server, sys\n"
                      "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
                      "h.func.log_message = lambda *a: None\n"
                      "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), h)\n"
                      "print(s.server_address[1], flush=True)\n"
                      "s.serve_forever()\n",
                      site.string());
  ASSERT_GT(http.port, 0);
  const std::string origin = "http://127.0.0.1:" + std::to_string(http.port);
  std::ofstream(dir_ / "config.ini") << "homepage = " << origin
                                     << "/db.htm\ndebug-webclient-level = 10\ndebug-webcore-level = 7\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("seen.htm?db=2-served-1", 120s)) << log();
  EXPECT_TRUE(waitForLog("[DATABASE] openDatabase: " + origin + "/shop.db")) << log();
  EXPECT_TRUE(waitForLog("[DATABASE] open succ")) << log();
  EXPECT_TRUE(waitForLog("[DATABASE] download fail")) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const fs::path databases = dir_ / "FS-ROOT" / "temp" / "databases" / "http%3A%2F%2F127%2E0%2E0%2E1%3A" ;
  EXPECT_TRUE(fs::exists(databases.string() + std::to_string(http.port))) << databases;

  launch(server.name());
  EXPECT_TRUE(waitForLog("seen.htm?db=2-served-2", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// file: databases: a trusted file page stores a row in "file:///data/shared.db"; after a restart
// an untrusted http page opening the same name finds an empty database of its own (and writes
// its own row there); after another restart the trusted page finds its one row unchanged. The
// trusted file lies in the box's shared file folder, the untrusted one in its origin's folder.
TEST_F(BoxRun, AnUntrustedPageNeverOpensATrustedPagesFileDatabase) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path site = dir_ / "site";
  fs::create_directories(site);
  // Reports the rows it finds (or "empty"), then adds its own when there were none.
  const auto page = [](const std::string &mine) {
    return "<html><body><script>"
           "var d = openDatabase('file:///data/shared.db', '', 'shared', 0);"
           "var found = 'empty';"
           "d.transaction(function (tx) {"
           "  tx.executeSql('CREATE TABLE IF NOT EXISTS s (v)');"
           "  tx.executeSql('SELECT v FROM s', [], function (tx, r) {"
           "    var v = []; for (var i = 0; i < r.rows.length; ++i) v.push(r.rows.item(i).v);"
           "    if (v.length) found = v.join('+'); else tx.executeSql('INSERT INTO s VALUES (?)', ['" + mine + "']);"
           "  });"
           "}, function (e) { location.href = 'seen.htm?" + mine + "=error' + e.code; },"
           "   function () { location.href = 'seen.htm?" + mine + "=' + found; });"
           "</script></body></html>";
  };
  std::ofstream(dir_ / "trusted.htm") << page("trusted");
  std::ofstream(dir_ / "seen.htm") << "<html><body>seen</body></html>";
  std::ofstream(site / "untrusted.htm") << page("untrusted");
  std::ofstream(site / "seen.htm") << "<html><body>seen</body></html>";
  LoopbackPython http(kFolderServer, site.string());
  ASSERT_GT(http.port, 0);
  const std::string origin = "http://127.0.0.1:" + std::to_string(http.port);
  const auto configure = [&](const std::string &home) {
    std::ofstream(dir_ / "config.ini") << "homepage = " << home
                                       << "\njs-trusted-origins = file\ndebug-webclient-level = 10\n";
  };
  const std::pair<std::string, std::string> runs[] = {
      {"file://" + (dir_ / "trusted.htm").string(), "seen.htm?trusted=empty"},
      {origin + "/untrusted.htm", "seen.htm?untrusted=empty"},
      {"file://" + (dir_ / "trusted.htm").string(), "seen.htm?trusted=trusted"},
  };
  for (const auto &[home, seen] : runs) {
    configure(home);
    launch(server.name());
    ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
    if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
    EXPECT_TRUE(waitForLog(seen, 120s)) << home << "\n" << log();
    EXPECT_EQ(stop(SIGTERM), 0);
  }
  const fs::path databases = dir_ / "FS-ROOT" / "temp" / "databases";
  EXPECT_TRUE(fs::exists(databases / "files" / "data" / "shared.db"));
  EXPECT_TRUE(fs::exists(databases / ("http%3A%2F%2F127%2E0%2E0%2E1%3A" + std::to_string(http.port)) / "files" /
                         "data" / "shared.db"));
}

// A trusted page fetches its databases through the box: a server of another origin that sends
// no CORS headers still gives its file (status 2), which an untrusted page cannot have (status 1);
// a file over 64 MiB gives status 1 and nothing of it stays behind.
TEST_F(BoxRun, TrustedPagesFetchDatabasesThroughTheBox) {
  if (std::system("command -v sqlite3 > /dev/null") != 0) GTEST_SKIP() << "no sqlite3 program";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path site = dir_ / "site";
  fs::create_directories(site);
  ASSERT_EQ(std::system(("sqlite3 " + (site / "other.db").string() +
                         " \"CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('elsewhere');\"").c_str()),
            0);
  {
    std::ofstream big(site / "big.db", std::ios::binary);
    big.write("SQLite format 3", 16);
  }
  fs::resize_file(site / "big.db", 70u * 1024u * 1024u);
  const char *serve = "import functools, http.server, sys\n"
                      "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
                      "h.func.log_message = lambda *a: None\n"
                      "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), h)\n"
                      "print(s.server_address[1], flush=True)\n"
                      "s.serve_forever()\n";
  LoopbackPython home(serve, site.string()), other(serve, site.string());
  ASSERT_GT(home.port, 0);
  ASSERT_GT(other.port, 0);
  const std::string origin = "http://127.0.0.1:" + std::to_string(home.port);
  const std::string otherDb = "http://127.0.0.1:" + std::to_string(other.port) + "/other.db";
  std::ofstream(site / "db.htm")
      << "<html><body><script>"
         "var seen = {};"
         "function go() { if (seen.o && seen.b) location.href = 'seen.htm?db=' + seen.o + '-' + seen.b; }"
         "var o = openDatabase('" << otherDb << "', '', 'other', 0, function () {"
         "  if (o.status != 2) { seen.o = String(o.status); go(); return; }"
         "  o.readTransaction(function (tx) { tx.executeSql('SELECT v FROM t', [], function (tx, r) {"
         "    seen.o = o.status + '-' + r.rows.item(0).v; go(); }); }); });"
         "var b = openDatabase('big.db', '', 'big', 0, function () { seen.b = 'big' + b.status; go(); });"
         "</script></body></html>";
  std::ofstream(site / "seen.htm") << "<html><body>seen</body></html>";
  const fs::path downloads = dir_ / "FS-ROOT" / "temp" / "databases" / "downloads";
  for (const bool trusted : {true, false}) {
    std::ofstream(dir_ / "config.ini") << "homepage = " << origin << "/db.htm\n"
                                       << (trusted ? "js-trusted-origins = " + origin + "\n" : std::string())
                                       << "debug-webclient-level = 10\ndebug-webcore-level = 7\n";
    launch(server.name());
    ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
    if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
    EXPECT_TRUE(waitForLog(trusted ? "seen.htm?db=2-elsewhere-big1" : "seen.htm?db=1-big1", 120s)) << log();
    if (trusted) {
      EXPECT_TRUE(waitForLog("[DATABASE] curl end")) << log();
    }
    EXPECT_EQ(stop(SIGTERM), 0);
    if (fs::exists(downloads)) { EXPECT_TRUE(fs::is_empty(downloads)) << "a download stayed behind"; }
  }
}

// A session cookie that a page sets is written to the box's "cookie" file under the file root
// and is there again for the page after a restart.
TEST_F(BoxRun, CookiesOutliveARestartThroughTheBoxsCookieFile) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path site = dir_ / "site";
  fs::create_directories(site);
  std::ofstream(site / "store.htm")
      << "<html><head><script>if (document.cookie.indexOf('kept=') < 0) {"
         " document.cookie = 'kept=across-runs; path=/'; location.href = 'seen.htm?first'; }"
         " else { location.href = 'seen.htm?' + document.cookie; }</script></head></html>";
  std::ofstream(site / "seen.htm") << "<html><body>seen</body></html>";
  // A loopback server of the host's Python for the site.
  LoopbackPython python(kFolderServer, site.string());
  const int port = python.port;
  ASSERT_GT(port, 0) << "python3 http.server did not start";
  std::ofstream(dir_ / "config.ini") << "homepage = http://127.0.0.1:" << port
                                     << "/store.htm\ncookie = /cookies.dat\ndebug-webclient-level = 10\n";

  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("seen.htm?first", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  EXPECT_TRUE(fs::exists(dir_ / "FS-ROOT" / "cookies.dat"));

  launch(server.name());
  EXPECT_TRUE(waitForLog("seen.htm?kept=across-runs", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// One file root: config.ini and the boot picture come from FS-ROOT/storage/c, a module's
// write to "/storage/c/probe" (the print log) lands there too, and a link inside FS-ROOT that
// leads outside is not followed.
TEST_F(BoxRun, BoxPathsLiveUnderFsRootAndLinksOutOfItAreRefused) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path storage = dir_ / "FS-ROOT" / "storage" / "c";
  const fs::path outside = dir_ / "outside";
  fs::create_directories(storage);
  fs::create_directories(outside);
  const std::string picture = "\xFF\xD8" + std::string(1234, 'p') + "\xFF\xD9";
  std::ofstream(storage / "tavrix.jpg", std::ios::binary) << picture;
  std::ofstream(storage / "config.ini") << "homepage = ui://from-fs-root.htm\n"
                                          "debug-log-position = /storage/c/probe\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  std::string text = log();
  EXPECT_NE(text.find("[CONTROL] ControlMainframe_loadURL mainframe: 'ui://from-fs-root.htm'"), std::string::npos)
      << "config.ini from FS-ROOT/storage/c";
  EXPECT_NE(text.find("[CONTROL] boot picture /storage/c/tavrix.jpg: " + std::to_string(picture.size()) + " bytes"),
            std::string::npos)
      << text;
  const std::string probe = readFile(storage / "probe");
  EXPECT_NE(probe.find("[main]McEventLoop_run start."), std::string::npos) << "the print log lands in FS-ROOT";

  // Links inside FS-ROOT that lead outside: the picture and the log folder.
  std::ofstream(outside / "tavrix.jpg", std::ios::binary) << picture;
  fs::remove(storage / "tavrix.jpg");
  fs::create_symlink(outside / "tavrix.jpg", storage / "tavrix.jpg");
  fs::create_directory_symlink(outside, storage / "out");
  std::ofstream(storage / "config.ini") << "debug-log-position = /storage/c/out/leak\n";
  fs::remove(dir_ / "debug.log");
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  text = log();
  EXPECT_EQ(text.find("[CONTROL] boot picture"), std::string::npos) << "the picture behind the link is not read";
  EXPECT_FALSE(fs::exists(outside / "leak")) << "nothing is written through the link";
}

// A disk declared in windevice.ini whose volume folder is there at start: the device manager's
// "DEVT" thread opens the device layer, the disk is inserted and mounted, and its page events
// go to the pages; the drive letter maps to the folder.
TEST_F(BoxRun, ADiskPresentAtStartIsInstalledOnTheDevtThreadAndAnnouncedToThePages) {
  fs::create_directories(dir_ / "FS-ROOT" / "E");
  std::ofstream(dir_ / "windevice.ini") << "storage.disk = 1\nstorage.disk[0].letters = E\n";
  std::ofstream(dir_ / "config.ini") << "debug-storage-level = 7\n";
  launch();
  ASSERT_TRUE(waitForLog("[RAZEVA][DEVICEKMGR] page event 6002", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  expectInOrder(log(), {"[RAZEVA][DEVICEKMGR] DEVT thread runs loop",
                        "[PLATFORM][storage][WbxStorage][_addVolumes] fileNotify('insert', indx=0, 0, 0)",
                        "[PLATFORM][storage][WbxStorage][_addVolumes] fileNotify('mounted', indx=0, subIdx(cnt)=1",
                        "[RAZEVA][DEVICEKMGR] page event 6001, value 1", "[RAZEVA][DEVICEKMGR] page event 6002, value 1",
                        "[CONTROL]ADStorage_finalize tm = "});
}

// Two drives present at start, on two disks or as two volumes of one disk (whose second mount
// notice reloads the disk): each drive is installed once and never taken out while the box
// runs, and the pages hear one 6002 per drive.
TEST_F(BoxRun, TwoDrivesPresentAtStartAreEachInstalledOnce) {
  struct Case {
    const char *what, *windevice;
  } cases[] = {
      {"two disks", "storage.disk = 2\nstorage.disk[0].letters = E\nstorage.disk[1].letters = F\n"},
      {"one disk, two volumes", "storage.disk = 1\nstorage.disk[0].letters = E,F\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir_ / "debug.log");
    fs::create_directories(dir_ / "FS-ROOT" / "E");
    fs::create_directories(dir_ / "FS-ROOT" / "F");
    std::ofstream(dir_ / "windevice.ini") << c.windevice;
    std::ofstream(dir_ / "config.ini") << "debug-storage-level = 7\n";
    launch();
    ASSERT_TRUE(waitForLog("root_path=F:", 120s)) << log();
    ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.", 120s)) << log();
    // Both mount notices have long been handled when the file manager answers for F.
    ASSERT_TRUE(waitForLog("page event 6002", 120s)) << log();
    std::this_thread::sleep_for(1s);
    const std::string running = log();
    EXPECT_EQ(stop(SIGTERM), 0);
    auto count = [&](const std::string &part) {
      size_t n = 0;
      for (size_t at = running.find(part); at != std::string::npos; at = running.find(part, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count("root_path=E:"), 1u) << running;
    EXPECT_EQ(count("root_path=F:"), 1u);
    EXPECT_EQ(count("FileManager_uninstallDrive"), 0u) << "no drive leaves while the box runs";
    EXPECT_EQ(count("[RAZEVA][DEVICEKMGR] page event 6002"), 2u);
  }
}

// A disk inserted while the box runs becomes drive E: of the file manager, which makes the
// OC-web folder that dvb-conf.xml names on it through the directory calls; the drive goes
// again when the disk is taken out, and the file manager ends with the box.
TEST_F(BoxRun, ADiskInsertedWhileTheBoxRunsBecomesADriveWithItsStorageFolder) {
  const fs::path root = dir_ / "FS-ROOT";
  fs::create_directories(root);
  std::ofstream(dir_ / "windevice.ini") << "storage.disk = 1\nstorage.disk[0].letters = E\n";
  std::ofstream(dir_ / "config.ini") << "debug-storage-level = 7\nexternal-config = /dvb-conf.xml\n";
  std::ofstream(root / "dvb-conf.xml") << "<?xml version=\"1.0\"?>\n<configuration version=\"1.0\"><applicationSet>"
                                          "<fileDownload><ocSavePath>E:/oc</ocSavePath>"
                                          "<videoSavePath>E:/video</videoSavePath></fileDownload>"
                                          "</applicationSet></configuration>\n";
  launch();
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  EXPECT_EQ(log().find("FileManager_installDrive"), std::string::npos) << "no disk yet";
  fs::create_directories(root / "E");
  std::ofstream(root / "E" / "movie.ts") << "ts";
  ASSERT_TRUE(waitForLog("[RAZEVA][DEVICEKMGR] page event 6002", 120s)) << log();
  ASSERT_TRUE(waitForLog("root_path=E:, drive->devinfo->path = E/")) << log();
  ASSERT_TRUE(waitForLog("tavrix_storage_dir_create: ")) << log();
  EXPECT_TRUE(fs::is_directory(root / "E" / "oc")) << "made on the drive by the file manager";
  fs::remove_all(root / "E");
  ASSERT_TRUE(waitForLog("[RAZEVA][FILEMANAGER][FILE][FileManager_uninstallDrive ]volume E is rmoved!!!", 120s))
      << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  expectInOrder(log(), {"[RAZEVA][DEVICEKMGR] DEVT thread runs loop",
                        "[RAZEVA][FILEMANAGER][FILE][FileManager_installDrive ]volume 1 is mounted!!!",
                        "[FILE][DIR]tavrix_dir_open(E:/oc) ret = 0", "[RAZEVA][DEVICEKMGR] page event 6002",
                        "[RAZEVA][FILEMANAGER][FILE][FileManager_uninstallDrive ]volume E is rmoved!!!",
                        "[RAZEVA][DEVICEKMGR] page event 6003",
                        "[RAZEVA][FILEMANAGER][FILE][FILE]file manager exit"});
}

// A trusted page copies a folder of drive E with Folder.copy (ended by page event 6100),
// searches the copy for "mp3" (ended by 6105), walks the search's file lists, and reads the
// first line of a copied text file through a File stream.
TEST_F(BoxRun, AFolderCopiedOnADriveIsSearchedAndReadThroughAStream) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path root = dir_ / "FS-ROOT";
  fs::create_directories(root / "E" / "music" / "sub");
  std::ofstream(root / "E" / "music" / "a.mp3") << std::string(40000, 'a');
  std::ofstream(root / "E" / "music" / "B.MP3") << "b";
  std::ofstream(root / "E" / "music" / "sub" / "c.mp3") << "c";
  std::ofstream(root / "E" / "music" / "list.txt") << "first line\r\nsecond\n";
  std::ofstream(dir_ / "windevice.ini") << "storage.disk = 1\nstorage.disk[0].letters = E\n";
  ASSERT_TRUE(packUiImage(
      root / "xbrowser.dat",
      {{"copy.htm",
        "<html><body><script>function say(s) { Tavrix.debug(s); }"
        "var backup = null, id = 0;"
        "function start() { var music = FileSystemObject.getFolder('E:/music');"
        " if (!music) { setTimeout(start, 200); return; } say('COPY ' + music.copy('E:/backup')); }"
        "document.onsystemevent = function (e) {"
        " if (e.keyCode === 6100 && !backup) { backup = FileSystemObject.getFolder('E:/backup');"
        "  id = backup.search('mp3', 'suffix', 'files', -1); say('SEARCH ' + (id > 0)); }"
        " if (e.keyCode === 6105 && backup && e.param == id) { var found = [];"
        "  for (var b; (b = backup.getSearchedResultID(id));) { var l = backup.getSearchedFiles(id, b);"
        "   for (; !l.atEnd(); l.moveNext()) found.push(l.getFile().path); }"
        "  found.sort(); say('FOUND ' + found.join(','));"
        "  var f = new File('E:/backup/list.txt'); say('OPEN ' + f.open('r'));"
        "  say('LINE [' + f.readln().replace('\\r', '') + ']'); f.close(); say('DONE'); }"
        " return 0; };"
        "start();</script></body></html>"}}));
  std::ofstream(dir_ / "config.ini") << "homepage = ui://copy.htm\nuse-tavrix-debug-print = yes\nsystem.window.daemon = no\n"
                                        "debug-storage-level = 7\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(DONE)", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string text = log();
  EXPECT_NE(text.find("[RAZEVA][FILEMANAGER][FILE][COPY TASK] srcname[E:/music], desname[E:/backup], isDirCopy:1"),
            std::string::npos);
  expectInOrder(text, {"Tavrix.debug(COPY 1)", "Tavrix.debug(SEARCH true)",
                       "Tavrix.debug(FOUND E:/backup/B.MP3,E:/backup/a.mp3,E:/backup/sub/c.mp3)",
                       "Tavrix.debug(OPEN true)", "Tavrix.debug(LINE [first line])", "Tavrix.debug(DONE)"});
  for (const char *name : {"a.mp3", "B.MP3", "sub/c.mp3", "list.txt"}) {
    std::ifstream a(root / "E" / "music" / name, std::ios::binary), b(root / "E" / "backup" / name, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}), std::string(std::istreambuf_iterator<char>(b), {}))
        << name;
  }
}

// A trusted page on a USB disk: a line appended to a text file through a File stream and the
// lines read back, a picture's size through FileObject.info, and the disk's pictures walked
// through a file list; the test compares the logged values and the file with its own.
TEST_F(BoxRun, APageEditsATextFileAndReadsAPicturesSizeOnAUsbDisk) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path root = dir_ / "FS-ROOT";
  fs::create_directories(root / "E");
  std::ofstream(root / "E" / "notes.txt") << "one\ntwo\n";
  std::ofstream(root / "E" / "skip.txt") << "x";
  const std::string png = (root / "E" / "p.png").string();
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i color=size=640x480 -frames:v 1 -threads 1 '" + png + "'")
                            .c_str()),
            0);
  std::ofstream(dir_ / "windevice.ini") << "storage.disk = 1\nstorage.disk[0].letters = E\n";
  ASSERT_TRUE(packUiImage(
      root / "xbrowser.dat",
      {{"notes.htm",
        "<html><body><script>function say(s) { Tavrix.debug(s); }"
        "function start() { var d = FileSystemObject.drives[0]; if (!d) { setTimeout(start, 200); return; }"
        " var f = new File(d.path + 'notes.txt'); say('OPEN ' + f.open('r+'));"
        " say('ADD ' + f.addEndLine('three')); f.close();"
        " f.open('r'); say('LINES ' + f.readLines(10).join('|')); f.close();"
        " say('INFO ' + new FileObject(d.path + 'p.png').info());"
        " var l = FileSystemObject.getFolder(d.path).getSubFiles('png'), names = [];"
        " for (; !l.atEnd(); l.moveNext()) names.push(l.getFile().name);"
        " say('PNG ' + names.join(',')); say('DONE'); }"
        "start();</script></body></html>"}}));
  std::ofstream(dir_ / "config.ini") << "homepage = ui://notes.htm\nuse-tavrix-debug-print = yes\nsystem.window.daemon = no\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(DONE)", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  std::ifstream in(root / "E" / "notes.txt", std::ios::binary);
  const std::string notes(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(notes.find("three"), std::string::npos) << notes;
  EXPECT_EQ(notes.find("one\ntwo\n"), 0u) << notes;
  // The stream keeps the empty line after the last line end; the appended last line has no
  // line end of its own and is read back whole.
  expectInOrder(log(), {"Tavrix.debug(OPEN true)", "Tavrix.debug(ADD true)", "Tavrix.debug(LINES one|two||three)",
                        "Tavrix.debug(INFO 640*480)", "Tavrix.debug(PNG p.png)", "Tavrix.debug(DONE)"});
}

// The settings objects under "media" in a trusted ui:// page of a test image: the sound level
// goes through the box's volume module to the AV manager and into the settings store, the
// video mode to the settings store and the AV manager's display control, the main window's
// location through the AV manager, and after a middleware restart in the same process the page
// reads back what it wrote. "Tavrix.Media" is a new object on every read, the global "Media"
// is one.
TEST_F(BoxRun, SettingsPagesSetTheSoundAndVideoAndReadThemBackAfterARestart) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  fs::create_directories(dir_ / "cmd");
  ASSERT_TRUE(packUiImage(
      dir_ / "FS-ROOT" / "xbrowser.dat",
      {{"set.htm", "<html><body><script>function say(s) { Tavrix.debug(s); }"
                   "say('READ ' + media.sound.value + ' ' + media.video.mode + ' ' + (Tavrix.Media === Tavrix.Media) + ' '"
                   " + (Media === Media) + ' ' + (media.video.threeDimensions === media.threeDimensions));"
                   "if (media.video.mode != 'PAL') { media.sound.value = 20; media.video.mode = 'pal';"
                   " media.video.setPosition(100, 100, 640, 360);"
                   " say('SET ' + media.sound.value + ' ' + media.video.mode); }"
                   "</script></body></html>"}}));
  fs::copy_file(BOX_AVPLAYER_LIBRARY, dir_ / "libavplayer.so", fs::copy_options::overwrite_existing);
  std::ofstream(dir_ / "config.ini") << "homepage = ui://set.htm\nuse-tavrix-debug-print = yes\nsystem.window.daemon = no\n"
                                        "debug-commonjsi-level = 7\ndebug-avmgr-level = 7\ndebug-volume-level = 7\n";
  env_ = {{"LD_PRELOAD", BOX_NET_DRIVER}, {"BOX_NET_COMMANDS", (dir_ / "cmd").string()}};
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(SET 20 PAL)", 120s)) << log();
  std::string text = log();
  expectInOrder(text, {"vji_register_media_av end success", "Tavrix.debug(READ ", " false true true)",
                       "[RAZEVA][AVMGR] AVMANAGER.ioctrl set volume:20\n", "Tavrix.debug(SET 20 PAL)"});
  std::ofstream(dir_ / "cmd" / "restart") << "now";
  ASSERT_TRUE(waitForLog("[NETDRIVER] done restart")) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(READ 20 PAL false true true)", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
  text = log();
  EXPECT_EQ(text.find("Tavrix.debug(SET"), text.rfind("Tavrix.debug(SET")) << "the page wrote only before the restart";
}

// An http page on loopback and a frame inside a trusted page see neither "media" nor "Media".
TEST_F(BoxRun, MediaSettingsStayOutOfUntrustedPagesAndFrames) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path site = dir_ / "site";
  fs::create_directories(site);
  std::ofstream(site / "probe.htm") << "<html><head><script>location.href = 'seen.htm?media=' + typeof media"
                                       " + '&Media=' + typeof Media;</script></head></html>";
  std::ofstream(site / "seen.htm") << "<html><body>seen</body></html>";
  LoopbackPython python(kFolderServer, site.string());
  ASSERT_GT(python.port, 0) << "python3 http.server did not start";
  std::ofstream(dir_ / "main.htm") << "<html><body><script>var f = document.createElement('iframe');"
                                      " f.srcdoc = '<p>inner</p>'; f.onload = function () { var w = f.contentWindow;"
                                      " Tavrix.debug('FRAME ' + typeof w.media + ',' + typeof w.Media); };"
                                      " document.body.appendChild(f);"
                                      " Tavrix.debug('MAIN ' + typeof media.sound + ',' + typeof Media.av);</script></body></html>";
  std::ofstream(dir_ / "event.htm") << "<html><body><script>location.href = 'http://127.0.0.1:" << python.port
                                    << "/probe.htm';</script></body></html>";
  ASSERT_TRUE(launchWithTrustedFrames(server.name(), dir_ / "main.htm", dir_ / "event.htm", "debug-webclient-level = 10\n"))
      << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(MAIN object,function)", 120s)) << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(FRAME undefined,undefined)", 120s)) << log();
  EXPECT_TRUE(waitForLog("seen.htm?media=undefined&Media=undefined", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The settings objects with a stream playing in the running box. A stream made by ffmpeg (colour
// bars and a 1 kHz tone) plays on the box's file tuner at 259 MHz: a trusted ui:// page tunes
// and plays it with Media.av, which the box's SI manager tunes and the DVB play manager plays as
// bare PIDs (no listed service carries them) on its play window. The page then sets
// media.sound.value, and the tone on the sound output (SDL's disk driver) follows the level;
// media.video.setPosition moves the picture in the TV window, the key colour taking its old
// place; after a middleware restart the page reads back the stored volume and video mode, and
// the stream played again comes at the stored volume without the page writing it, goes where
// Media.setPosition places it and stops with Media.videoControl("stop"). The page takes its steps from the file "step" below the
// file root, which the test writes.
TEST_F(BoxRun, ASettingsPageSetsTheVolumeAndMovesTheVideoOfAPlayingStream) {
  static const char kPlayedPids[] = "[RAZEVA][DVBUSER][DvbServicePlayManager_playSelectAV] out2.";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path stream = dir_ / "chan_259.ts";
  const std::string command =
      std::string(BOX_FFMPEG) +
      " -nostdin -v error -y -f lavfi -i smptebars=size=352x288:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=48000"
      " -t 60 -map 0:v -map 1:a -c:v mpeg2video -threads 1 -g 12 -b:v 1M -c:a mp2 -b:a 192k -streamid 0:256 -streamid 1:257"
      " -pcr_period 40 -mpegts_transport_stream_id 601" + kTimedMuxRate + " -f mpegts '" + stream.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  ASSERT_NO_FATAL_FAILURE(addTimeTables(stream));
  writeCableFileTuner259(dir_, stream);
  fs::create_directories(dir_ / "cmd");
  const std::string page =
      "<html><body><script>function say(s) { Tavrix.debug(s); }"
         "say('TV READ ' + media.sound.value + ' ' + media.video.mode);"
         "var done = '';"
         "setInterval(function () { var step = Tavrix.getFileContent('/step');"
         " if (!step || step == done) return; done = step;"
         " if (step == 'play') { Media.av(2590000, 256, 257, 256); say('TV PLAYING'); }"
         " else if (step == 'loud') { media.sound.value = 100; say('TV VOLUME ' + media.sound.value); }"
         " else if (step == 'quiet') { media.sound.value = 20; say('TV VOLUME ' + media.sound.value); }"
         " else if (step == 'move') { media.video.setPosition(100, 100, 640, 360); media.video.mode = 'pal';"
         "  say('TV MOVED ' + media.video.mode); }"
         " else if (step == 'place') { Media.setPosition(200, 150, 640, 360); say('TV PLACED'); }"
         " else if (step == 'stop') { Media.videoControl('stop'); say('TV STOPPED'); } }, 100);"
         "</script></body></html>";
  ASSERT_TRUE(packUiImage(dir_ / "xbrowser.dat", {{"tv.htm", page}}));
  fs::copy_file(BOX_AVPLAYER_LIBRARY, dir_ / "libavplayer.so", fs::copy_options::overwrite_existing);
  std::ofstream(dir_ / "config.ini") << "homepage = ui://tv.htm\nuse-tavrix-debug-print = yes\nsystem.window.daemon = no\n"
                                        "external-config = /dvb-conf.xml\ndebug-commonjsi-level = 7\n"
                                        "debug-avmgr-level = 7\ndebug-volume-level = 7\ndebug-dvbcore-level = 7\n";
  const fs::path raw = dir_ / "out.raw";
  env_ = {{"SDL_AUDIODRIVER", "disk"},
          {"SDL_DISKAUDIOFILE", raw.string()},
          {"LD_PRELOAD", BOX_NET_DRIVER},
          {"BOX_NET_COMMANDS", (dir_ / "cmd").string()},
          {"BOX_FS_ROOT", dir_.string()}};
  // The page's next step, written whole before the page can read it.
  const auto step = [&](const std::string &name) {
    std::ofstream(dir_ / "step.new") << name;
    fs::rename(dir_ / "step.new", dir_ / "step");
  };
  const DiskSound sound{raw};
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(TV READ ", 120s)) << log();
  EXPECT_EQ(log().find("Tavrix.debug(TV READ 20 PAL)"), std::string::npos) << "the defaults are what the page writes";
  ASSERT_TRUE(waitForLog("[dvbsi_timer_reset]--timerout = 20!!!")) << log();

  // Full volume, then the stream.
  step("loud");
  ASSERT_TRUE(waitForLog("Tavrix.debug(TV VOLUME 100)", 60s)) << log();
  step("play");
  ASSERT_TRUE(waitForLog("Tavrix.debug(TV PLAYING)", 60s)) << log();
  ASSERT_TRUE(waitForLog(kPlayedPids)) << log();
  ASSERT_TRUE(waitForLog("AVMANAGER.AVMDVB_startAV a[8191/0x101] v[8191/0x100], p[256]")) << log();
  ASSERT_TRUE(sound.waitForTone()) << log();
  const double loud = sound.toneLevel(sound.written(), 2.0);
  EXPECT_GT(loud, -30.0);

  // Volume 20: the tone falls by 20 log10(100 / 20) dB (the first second after the change left
  // out, for what was already on its way to the output).
  step("quiet");
  ASSERT_TRUE(waitForLog("Tavrix.debug(TV VOLUME 20)", 60s)) << log();
  const double quiet = sound.toneLevel(sound.written() + 1.0, 2.0);
  EXPECT_NEAR(loud - quiet, 13.98, 1.5) << "loud " << loud << " dB, quiet " << quiet << " dB";

  // The picture fills the screen; setPosition moves it into the rectangle and the key colour
  // shows around it.
  Display *x = XOpenDisplay(server.name().c_str());
  ASSERT_NE(x, nullptr);
  static const uint32_t bars[7] = {0xC0C0C0, 0xC0C000, 0x00C0C0, 0x00C000, 0xC000C0, 0xC00000, 0x0000C0};
  const auto barsAt = [&](const Shot &shot, int left, int top, int width, int height) {
    const int y = top + height * 3 / 10;
    for (int k = 0; k < 7; ++k)
      if (!near(shot.at(left + width * (2 * k + 1) / 14, y), bars[k], 40)) return false;
    return true;
  };
  constexpr uint32_t kKey = 0x7F8F3F;
  const auto waitForShot = [&](const std::function<bool(const Shot &)> &wanted, Shot *last) {
    return waitUntil([&] {
      if (Window w = findWindow(x, DefaultRootWindow(x), "Tavrix Brellian")) *last = grab(x, w);
      return last->width == 1280 && last->height == 720 && wanted(*last);
    }, 90s);
  };
  Shot shot;
  EXPECT_TRUE(waitForShot([&](const Shot &s) { return barsAt(s, 0, 0, 1280, 720); }, &shot))
      << "no full-screen picture; at 1000,600: " << std::hex << (shot.width ? shot.at(1000, 600) : 0);
  step("move");
  ASSERT_TRUE(waitForLog("Tavrix.debug(TV MOVED PAL)", 60s)) << log();
  EXPECT_TRUE(waitForShot([&](const Shot &s) {
    return barsAt(s, 100, 100, 640, 360) && near(s.at(1000, 600), kKey) && near(s.at(50, 50), kKey) &&
           near(s.at(420, 600), kKey) && near(s.at(1000, 280), kKey);
  }, &shot)) << "at 420,208: " << std::hex << (shot.width ? shot.at(420, 208) : 0) << ", at 1000,600: "
             << (shot.width ? shot.at(1000, 600) : 0);

  // A middleware restart: the page reads the stored settings back, and the stream played again
  // comes at the stored volume.
  fs::remove(dir_ / "step");
  std::ofstream(dir_ / "cmd" / "restart") << "now";
  ASSERT_TRUE(waitForLog("[NETDRIVER] done restart")) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(TV READ 20 PAL)", 120s)) << log();
  step("play");
  ASSERT_TRUE(waitUntil([&] {
    const std::string text = log();
    const size_t first = text.find(kPlayedPids);
    return first != std::string::npos && text.find(kPlayedPids, first + 1) != std::string::npos;
  }, 60s)) << log();
  ASSERT_TRUE(sound.waitForTone()) << log();
  const double again = sound.toneLevel(sound.written(), 2.0);
  EXPECT_NEAR(again, quiet, 1.5) << "loud " << loud << " dB, quiet " << quiet << " dB";

  // Media.setPosition places the picture too.
  step("place");
  ASSERT_TRUE(waitForLog("Tavrix.debug(TV PLACED)", 60s)) << log();
  EXPECT_TRUE(waitForShot([&](const Shot &s) {
    return barsAt(s, 200, 150, 640, 360) && near(s.at(120, 120), kKey) && near(s.at(1000, 600), kKey);
  }, &shot)) << "at 120,120: " << std::hex << (shot.width ? shot.at(120, 120) : 0);
  XCloseDisplay(x);

  // Media.videoControl("stop") stops the play: the tone goes from the output.
  step("stop");
  ASSERT_TRUE(waitForLog("Tavrix.debug(TV STOPPED)", 60s)) << log();
  ASSERT_TRUE(waitForLog("[RAZEVA][DVBUSER][DvbServicePlayManager_stopAV] full stop out")) << log();
  EXPECT_TRUE(sound.waitForSilence())
      << "the tone goes on after the stop";
  EXPECT_EQ(stop(SIGTERM), 0);
  const std::string text = log();
  EXPECT_EQ(text.find("Tavrix.debug(TV VOLUME", text.find("[NETDRIVER] done restart")), std::string::npos)
      << "the page wrote the volume only before the restart";
}

}  // namespace box_run
