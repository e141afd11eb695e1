// A home page of an untrusted origin runs in a web process apart from the box's trusted pages:
// a request it forges for EventFrame's page gets nothing, the trusted page it links to goes back
// to a trusted process, and a page of it that spins leaves EventFrame and the shell's keys alone.
#include <signal.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace box_run {

namespace {

// What the box's own record says of a view's page: "<view>: page N runs in web process P (<class>
// pages)", the last such line after `from`.
struct PageRecord {
  uint64_t page = 0;
  int process = 0;
  bool untrusted = false;
};

std::vector<PageRecord> records(const std::string &log, const std::string &view) {
  const std::regex line("\\[WebClient\\] " + view + ": page ([0-9]+) runs in web process ([0-9]+) \\((trusted|untrusted) pages\\)");
  std::vector<PageRecord> all;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
    all.push_back({std::stoull((*it)[1]), std::stoi((*it)[2]), (*it)[3] == "untrusted"});
  return all;
}

PageRecord lastRecord(const std::string &log, const std::string &view) {
  const std::vector<PageRecord> all = records(log, view);
  return all.empty() ? PageRecord{} : all.back();
}

// The process's name and parent from /proc, and the processor time it has used (clock ticks).
struct ProcessInfo {
  std::string name;
  char state = 0;
  int parent = 0;
  unsigned long long ticks = 0;
};

ProcessInfo processInfo(int pid) {
  ProcessInfo info;
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return info;
  info.name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  rest >> info.state >> info.parent;
  for (int i = 0; i < 9; ++i) rest >> field;  // pgrp .. cmajflt
  unsigned long long user = 0, system = 0;
  rest >> user >> system;
  info.ticks = user + system;
  return info;
}

// The trusted site: its folder's files, and /jump?to=<address>, which answers 302 to the address.
const char kJumpServer[] =
    "import functools, http.server, sys, urllib.parse\n"
    "class H(http.server.SimpleHTTPRequestHandler):\n"
    "  def log_message(self, *a): pass\n"
    "  def do_GET(self):\n"
    "    u = urllib.parse.urlparse(self.path)\n"
    "    if u.path != '/jump': return super().do_GET()\n"
    "    self.send_response(302)\n"
    "    self.send_header('Location', urllib.parse.parse_qs(u.query)['to'][0])\n"
    "    self.send_header('Content-Length', '0')\n"
    "    self.end_headers()\n"
    "s = http.server.HTTPServer(('127.0.0.1', 0), functools.partial(H, directory=sys.argv[1]))\n"
    "print(s.server_address[1], flush=True)\n"
    "s.serve_forever()\n";

int countOf(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

// With an untrusted home page the box's record puts MainFrame's page and EventFrame's in two
// web processes of the box (the /proc tree agrees). Steps of one box start: the untrusted
// process, through the tests' hook in its extension, opens EventFrame's page as a frame of its
// own and is refused with a line naming it; the same request from the trusted process succeeds
// once MainFrame follows a link to a trusted page, which lands in the trusted process beside
// EventFrame. That page's link, which its server answers with a 302 to an untrusted page, lands
// in an untrusted process, and history.back() there brings the trusted page back into the
// trusted process, as does a trusted page after an untrusted one in quick succession. Then an
// untrusted page that spins holds only its own process: EventFrame's
// page goes on ticking, and Shift+Esc still stops the middleware.
TEST_F(BoxRun, AnUntrustedHomePageRunsApartFromTheTrustedPagesAndCannotFreezeThem) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  const fs::path remote = dir_ / "remote", own = dir_ / "own";
  fs::create_directories(remote);
  fs::create_directories(own);
  LoopbackPython untrusted(kFolderServer, remote.string());
  LoopbackPython trusted(std::vector<std::string>{"-c", kJumpServer, own.string()});
  ASSERT_GT(untrusted.port, 0) << "python3 http.server did not start";
  ASSERT_GT(trusted.port, 0) << "python3 http.server did not start";
  const std::string remoteUrl = "http://127.0.0.1:" + std::to_string(untrusted.port) + "/";
  const std::string ownUrl = "http://127.0.0.1:" + std::to_string(trusted.port) + "/";
  // The home page waits for the page id the test puts in go.txt, then opens forge.htm with it.
  std::ofstream(remote / "author.htm")
      << "<html><body>author<script>function poll() {"
         " fetch('go.txt?' + Date.now()).then(function (r) { return r.ok ? r.text() : ''; })"
         " .then(function (t) { if (t.trim()) location.href = 'forge.htm?box-forge-page=' + t.trim();"
         " else setTimeout(poll, 100); }, function () { setTimeout(poll, 100); }); } poll();</script></body></html>";
  std::ofstream(remote / "forge.htm") << "<html><body>forge<script>setTimeout(function () { location.href = '"
                                      << ownUrl << "back.htm' + location.search; }, 0);</script></body></html>";
  std::ofstream(remote / "spin.htm")
      << "<html><body>spin<script>onload = function () { setTimeout(function () { while (true) {} }, 100); };"
         "</script></body></html>";
  std::ofstream(remote / "landed.htm")
      << "<html><body>landed<script>onload = function () { setTimeout(function () { history.back(); }, 300); };"
         "</script></body></html>";
  // The first visit jumps through the redirect, the second (Back) goes on to the spin.
  std::ofstream(own / "back.htm")
      << "<html><body>back<script>var n = 1 + Number((document.cookie.match(/visits=(\\d+)/) || [0, 0])[1]);"
         "document.cookie = 'visits=' + n; Tavrix.debug('TRUSTED AGAIN ' + n + ' ' + typeof Tavrix);"
         "setTimeout(function () { if (n === 1) location.href = '/jump?to=' + encodeURIComponent('"
      << remoteUrl << "landed.htm'); else { location.href = '" << remoteUrl
      << "quick.htm'; setTimeout(function () { location.href = 'last.htm'; }, 30); } }, 300);</script></body></html>";
  // Trusted, untrusted and trusted again in quick succession: whichever of the two later loads
  // wins, the trusted last.htm ends the row.
  std::ofstream(remote / "quick.htm") << "<html><body>quick<script>location.href = '" << ownUrl
                                      << "last.htm';</script></body></html>";
  std::ofstream(own / "last.htm") << "<html><body>last<script>Tavrix.debug('TRUSTED LAST ' + typeof Tavrix);"
                                     "setTimeout(function () { location.href = '"
                                  << remoteUrl << "spin.htm'; }, 300);</script></body></html>";
  std::ofstream(own / "event.htm")
      << "<html><body><script>var n = 0; setInterval(function () { Tavrix.debug('EVENT TICK ' + (++n)); }, 100);"
         "</script></body></html>";
  // The tests' copy of the extension beside the box: the hook reports into forged.txt.
  fs::create_directories(dir_ / "webprocess-extension");
  fs::copy_file(BOX_PROBE_EXTENSION, dir_ / "webprocess-extension" / "libtavrixwebprocess.so");
  const fs::path report = dir_ / "forged.txt";
  env_["TAVRIX_PROBE_REPORT"] = report.string();
  bool noEngine = false;
  const std::string tv = launchFocused(x,
                                       "homepage = " + remoteUrl + "author.htm\neventframe = " + ownUrl +
                                           "event.htm\njs-trusted-origins = " + ownUrl +
                                           "\nuse-tavrix-debug-print = yes\ndebug-webclient-level = 7\n",
                                       "EVENT TICK 1)", &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty());

  // The listing: the box's record and /proc.
  ASSERT_TRUE(waitForLog("[WebClient] MainFrame: page ", 60s)) << log();
  PageRecord main, event;
  for (const auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
    main = lastRecord(log(), "MainFrame");
    event = lastRecord(log(), "EventFrame");
    if (main.untrusted && event.process) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(main.untrusted) << log();
  ASSERT_GT(event.process, 0) << log();
  EXPECT_FALSE(event.untrusted);
  EXPECT_NE(main.process, event.process) << "the untrusted page and EventFrame's share a process";
  for (const int process : {main.process, event.process}) {
    const ProcessInfo info = processInfo(process);
    EXPECT_EQ(info.parent, pid_) << process;
    EXPECT_EQ(info.name.rfind("WebKitWebProces", 0), 0u) << process << " " << info.name;
  }

  // The forged request from the untrusted process, naming EventFrame's page.
  std::ofstream(remote / "go.txt") << event.page;
  const std::string refused = "forged open of page " + std::to_string(event.page) + " from web process " +
                              std::to_string(main.process) + ": refused";
  const std::string served = "forged open of page " + std::to_string(event.page) + " from web process " +
                             std::to_string(event.process) + ": objects ";
  ASSERT_TRUE(waitForLog("Tavrix.debug(TRUSTED AGAIN 1 object)", 120s)) << log() << readFile(report);
  const std::string forged = readFile(report);
  EXPECT_NE(forged.find(refused), std::string::npos) << forged;
  const size_t at = forged.find(served);
  ASSERT_NE(at, std::string::npos) << "the trusted process's own request was not served:\n" << forged;
  EXPECT_GT(std::atoi(forged.c_str() + at + served.size()), 0) << forged;
  EXPECT_NE(log().find("web process " + std::to_string(main.process) + " (fd "), std::string::npos);
  EXPECT_EQ(countOf(log(), "opened a frame of page " + std::to_string(event.page) + ", which it does not host: refused"), 1)
      << log();
  // The untrusted process hosts no page any more: it goes.
  bool gone = false;
  for (const auto end = std::chrono::steady_clock::now() + 60s; !gone && std::chrono::steady_clock::now() < end;) {
    const ProcessInfo info = processInfo(main.process);
    gone = info.parent != pid_ || info.state == 'Z';
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(gone) << "web process " << main.process << " outlived its last page";
  // The trusted page came back in the trusted process, which never hosted an untrusted page.
  const PageRecord back = lastRecord(log(), "MainFrame");
  EXPECT_FALSE(back.untrusted);
  EXPECT_EQ(back.process, event.process);
  EXPECT_EQ(log().find("[Bridge] web process " + std::to_string(event.process) + " hosts the untrusted page"),
            std::string::npos) << log();

  // The redirect to an untrusted page, and Back.
  const size_t jumped = log().size();
  ASSERT_TRUE(waitForLog("Tavrix.debug(TRUSTED AGAIN 2 object)", 120s, jumped)) << log().substr(jumped);
  const std::string afterJump = log().substr(jumped);
  const std::vector<PageRecord> moves = records(afterJump, "MainFrame");
  ASSERT_GE(moves.size(), 2u) << afterJump;
  const PageRecord landed = moves.front();
  EXPECT_TRUE(landed.untrusted) << afterJump;
  EXPECT_NE(landed.process, event.process) << afterJump;
  EXPECT_NE(afterJump.find("hosts the untrusted page " + std::to_string(landed.page) + " (" + remoteUrl + "landed.htm"),
            std::string::npos) << afterJump;
  const PageRecord backAgain = lastRecord(log(), "MainFrame");
  EXPECT_FALSE(backAgain.untrusted);
  EXPECT_EQ(backAgain.process, event.process);

  // The quick succession ends in a trusted process that never hosted an untrusted page.
  ASSERT_TRUE(waitForLog("Tavrix.debug(TRUSTED LAST object)", 120s)) << log();
  const PageRecord last = lastRecord(log(), "MainFrame");
  EXPECT_FALSE(last.untrusted);
  EXPECT_EQ(log().find("[Bridge] web process " + std::to_string(last.process) + " hosts the untrusted page"),
            std::string::npos) << log();

  // The spin: a new untrusted process, which uses the processor while EventFrame ticks on.
  PageRecord spin;
  for (const auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
    spin = lastRecord(log(), "MainFrame");
    if (spin.untrusted) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(spin.untrusted) << log();
  EXPECT_NE(spin.process, event.process);
  const long hz = sysconf(_SC_CLK_TCK);
  const unsigned long long startTicks = processInfo(spin.process).ticks;
  bool spinning = false;
  for (const auto end = std::chrono::steady_clock::now() + 60s; !spinning && std::chrono::steady_clock::now() < end;) {
    spinning = processInfo(spin.process).ticks >= startTicks + static_cast<unsigned long long>(hz);
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(spinning) << "the page never spun";
  const int ticksBefore = countOf(log(), "Tavrix.debug(EVENT TICK ");
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Down"}));  // a key for the spinning page goes nowhere
  for (const auto end = std::chrono::steady_clock::now() + 60s;
       countOf(log(), "Tavrix.debug(EVENT TICK ") < ticksBefore + 20 && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(100ms);
  EXPECT_GE(countOf(log(), "Tavrix.debug(EVENT TICK "), ticksBefore + 20) << "EventFrame froze with the spinning page";
  ASSERT_TRUE(runOn(x, {"xdotool", "windowfocus", "--sync", tv}));
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "shift+Escape"}));
  EXPECT_TRUE(waitForLog("[middle] tavrix_middleware_exit end.", 60s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace box_run
