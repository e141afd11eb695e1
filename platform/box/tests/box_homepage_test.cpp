// The page author's own home page: config.ini's "homepage" as `make run URL=` writes it into
// the example config.ini, trusted and untrusted origins, and addresses that cannot open.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <cstdlib>
#include <fstream>
#include <string>

using namespace std::chrono_literals;

namespace box_run {

namespace {

// The lines before the example's own in a test's config.ini (the first line of a key wins):
// the full log level, since the tests read the box's steps, which the example's quiet level
// leaves out.
constexpr char kFullLog[] = "debug-level = 7\n";

// config.ini in `dir`: `extra` and the full log level, then the example that ships beside the
// executable, with `url` set as `make run URL=` sets it. The exit status of the script.
int writeRunConfig(const fs::path &dir, const std::string &url, const std::string &extra) {
  std::ofstream(dir / "config.ini") << kFullLog << extra << readFile(BOX_EXAMPLE_CONFIG);
  const std::string command = std::string("BOX_URL='") + url + "' sh " + BOX_SET_HOMEPAGE + " '" +
                              (dir / "config.ini").string() + "' >/dev/null";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Says whether the page got the box's objects: Tavrix.debug when it did, else it moves on to
// seen.htm with what it saw in the address.
constexpr char kOwnPage[] =
    "<html><body><script>if (typeof Tavrix == 'object') Tavrix.debug('OWNPAGE ' + location.pathname);"
    " else location.href = 'seen.htm?tavrix=' + typeof Tavrix;</script></body></html>";

}  // namespace

// The example config.ini ships beside the executable and sets only the page console; `make run URL=` puts
// the address first and keeps one homepage line.
TEST(BoxConfigExample, ShipsBesideTheExecutableAndTakesTheRunsAddress) {
  const fs::path shipped = fs::path(BOX_EXECUTABLE).parent_path() / "config.ini";
  ASSERT_TRUE(fs::exists(shipped));
  const std::string example = readFile(BOX_EXAMPLE_CONFIG);
  for (const char *key : {"homepage", "js-trusted-origins", "debug-level", "ssl-cert-path", "ffs-root-dir"})
    EXPECT_NE(example.find(std::string("# ") + key + " ="), std::string::npos) << key;
  std::string pattern = (fs::temp_directory_path() / "boxini-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  ASSERT_EQ(writeRunConfig(dir, "http://127.0.0.1:1/a.html", "homepage = ui://old.htm\n"), 0);
  ASSERT_EQ(writeRunConfig(dir, "http://127.0.0.1:2/b.html?x=1&y=2", ""), 0);
  const std::string written = readFile(dir / "config.ini");
  EXPECT_EQ(written.rfind("homepage = http://127.0.0.1:2/b.html?x=1&y=2\n", 0), 0u) << written;
  EXPECT_EQ(written.find("\nhomepage"), std::string::npos) << written;
  fs::remove_all(dir);
}

// `homepage = http://127.0.0.1:PORT/p.html` with that origin trusted opens the page with the
// box's objects; on an origin that is not listed it opens without them, and one line says so.
TEST_F(BoxRun, AHomePageOnLoopbackOpensTrustedOrNot) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path site = writeSite({{"p.html", kOwnPage}, {"seen.htm", "<html><body>seen</body></html>"}});
  LoopbackPython python(kFolderServer, site.string());
  ASSERT_GT(python.port, 0) << "python3 http.server did not start";
  const std::string origin = "http://127.0.0.1:" + std::to_string(python.port);
  const std::string notTrusted = "is not on an origin of js-trusted-origins";

  ASSERT_EQ(writeRunConfig(dir_, origin + "/p.html",
                           "js-trusted-origins = " + origin + "\nuse-tavrix-debug-print = yes\n"),
            0);
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  EXPECT_TRUE(waitForLog("Tavrix.debug(OWNPAGE /p.html)", 120s)) << log();
  EXPECT_EQ(log().find(notTrusted), std::string::npos) << log();
  EXPECT_EQ(stop(SIGTERM), 0);

  ASSERT_EQ(writeRunConfig(dir_, origin + "/p.html",
                           "js-trusted-origins = http://127.0.0.1:1\ndebug-webclient-level = 10\n"),
            0);
  fs::remove(dir_ / "debug.log");
  launch(server.name());
  EXPECT_TRUE(waitForLog("seen.htm?tavrix=undefined", 120s)) << log();
  EXPECT_NE(log().find("homepage '" + origin + "/p.html' " + notTrusted), std::string::npos) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// A home page that cannot open leaves the default home page, with one line naming the problem
// (a value too long for one line is shown by its first 100 characters).
TEST_F(BoxRun, AHomePageThatCannotOpenLeavesTheDefaultOne) {
  const std::string longUrl = "http://127.0.0.1/" + std::string(5000, 'a');
  const struct {
    std::string url;
    std::string problem;
  } cases[] = {
      {"http://127.0.0.1 /p.html", "it holds a space or a control character"},
      {"127.0.0.1:8000/p.html", "it has no scheme"},
      {"http:///p.html", "it names no host"},
      {"file://" + (dir_ / "absent.htm").string(), "the file " + (dir_ / "absent.htm").string() + " does not exist"},
      {"http://[::bad", "its IPv6 host has no closing ']'"},
      {"http://[::zz]/p.html", "its host [::zz] is not an IPv6 address"},
      {"http://127.0.0.1:99999/p.html", "its port 99999 is out of range"},
      {"http://127.0.0.1:80x/p.html", "its port '80x' is not a number"},
      {"http://exa<mple/p.html", "its host 'exa<mple' holds '<'"},
      {"javascript:alert(1)", "the box does not load pages of the scheme 'javascript:'"},
      {"", "it is empty"},
      {longUrl, "it is 5017 characters long, more than 2048"},
  };
  for (const auto &c : cases) {
    if (c.url.empty()) {  // the script refuses an empty address: the line is written as a user would
      std::ofstream(dir_ / "config.ini") << kFullLog << readFile(BOX_EXAMPLE_CONFIG) << "homepage =\n";
    } else {
      ASSERT_EQ(writeRunConfig(dir_, c.url, ""), 0) << c.url;
    }
    fs::remove(dir_ / "debug.log");  // each run is read from its own log
    launch();
    EXPECT_TRUE(waitForLog("[CONTROL] ControlMainframe_loadURL mainframe: 'ui://init.htm'")) << c.url << log();
    const std::string shown = c.url.size() > 120 ? c.url.substr(0, 100) + "..." : c.url;
    const std::string line = "[CONTROL] homepage '" + shown + "' cannot open (" + c.problem +
                             "): the default home page ui://init.htm opens";
    EXPECT_NE(log().find(line), std::string::npos) << c.url.substr(0, 200) << log();
    EXPECT_EQ(stop(SIGTERM), 0) << c.url.substr(0, 200);
  }
}

}  // namespace box_run
