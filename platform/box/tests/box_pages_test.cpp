// Pages in the running box: the global object "Tavrix" and what trusted and untrusted pages
// see of it, the dialog widgets and the shell's and the pages' dialogs, focus, keys and the
// pointer, page widgets and select lists, and what an http page gets of the box's look.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace box_run {

// A trusted home page that floods the box with requests (a member call and a refused
// built-in, in a loop that never ends) neither holds loop 1 nor keeps SIGTERM from ending the
// box in order.
TEST_F(BoxRun, SigtermEndsTheBoxInOrderWhileAPageFloodsItWithRequests) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  std::ofstream(dir_ / "flood.htm")
      << "<html><body><script>var f = document.createElement('iframe'); f.src = 'data:text/html,flood-begins';"
         "f.onload = function() { setTimeout(function() { for (;;) { try { media.save(); media.constructor; }"
         " catch (e) {} } }, 0); }; document.body.appendChild(f);</script></body></html>";
  std::ofstream(dir_ / "config.ini") << "homepage = file://" << (dir_ / "flood.htm").string()
                                     << "\njs-trusted-origins = file\ndebug-webclient-level = 4\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  // The untrusted frame's refusal is logged just before the page starts its flood.
  ASSERT_TRUE(waitForLog("no objects for subframe data:text/html,flood-begins")) << log();
  std::this_thread::sleep_for(500ms);  // the flood is under way
  EXPECT_EQ(stop(SIGTERM), 0);
  EXPECT_NE(log().find("[CONTROL]ControlMain_stop finished."), std::string::npos) << log();
}

namespace {

// The web processes of the box's descendants (their command name is cut to 15 characters).
int webProcesses(pid_t box) {
  std::map<pid_t, std::vector<pid_t>> children;
  std::map<pid_t, std::string> names;
  for (const auto &entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = readFile(entry.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    children[parent].push_back(std::stoi(pid));
    names[std::stoi(pid)] = readFile(entry.path() / "comm");
  }
  int count = 0;
  std::vector<pid_t> todo{box};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    if (p != box && names[p].rfind("WebKitWebProces", 0) == 0) ++count;
    for (pid_t c : children[p]) todo.push_back(c);
  }
  return count;
}

}  // namespace

// The three dialog widgets share one web process, which the first dialog starts: at rest with
// the home page painted the box runs MainFrame's web process (with EventFrame) alone, and the
// dialogs' process joins it when a page first asks for a dialog, whose panel then answers.
TEST_F(BoxRun, TheDialogWidgetsShareOneWebProcessThatTheFirstDialogStarts) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is missing";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  std::ofstream(dir_ / "main.htm") << "<html><body>main<script>"
                                      "document.addEventListener('keydown', function (e) {"
                                      " if (e.keyCode === 49) { alert('first'); Tavrix.debug('ALERT done'); } });"
                                   << debugOnceLoaded("READY") << "</script></body></html>";
  bool noEngine = false;
  const std::string tv = launchFocused(server.name(),
                                       "homepage = file://" + (dir_ / "main.htm").string() +
                                           "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                           "debug-boot-level = 7\n",
                                       "READY)", &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine has no display";
  ASSERT_FALSE(tv.empty());
  ASSERT_TRUE(waitForLog("ms since exec: EventFrame's page loaded", 60s)) << log();
  expectInOrder(log(), {"ms since exec: middleware thread starts", "ms since exec: engine started",
                        "ms since exec: frame manager made", "ms since exec: home page asked for in MainFrame",
                        "[WebClient] PageWidget::webAlert waits until a dialog is asked for",
                        "ms since exec: dialog widgets made", "ms since exec: first paint of MainFrame"});
  std::this_thread::sleep_for(1s);  // at rest: nothing else starts
  EXPECT_EQ(webProcesses(pid_), 1);
  EXPECT_EQ(log().find("[WebClient] the dialog views start"), std::string::npos) << log();

  const size_t before = log().size();
  ASSERT_TRUE(runOn(server.name(), {"xdotool", "key", "1"}));
  ASSERT_TRUE(waitForLog("ms since exec: dialog pages loaded", 60s, before)) << log().substr(before);
  expectInOrder(log().substr(before), {"[WebClient] the dialog views start because a dialog was asked for",
                                       "[WebChromeClient] webAlert runs modally", "ms since exec: dialog pages loaded"});
  int count = 0;
  for (const auto end = std::chrono::steady_clock::now() + 30s;
       (count = webProcesses(pid_)) < 2 && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(count, 2);
  // The answer's key once the dialog's modal loop has run its first round, into the TV window
  // focused again, and again until the alert has answered: on a loaded machine the key was seen
  // to reach no window of the box, and the alert's page, just loaded and still being sized, to
  // let it pass. (A Return that reaches main.htm after the answer does nothing there.)
  const size_t modal = log().find("[WebChromeClient] webAlert runs modally", before);
  ASSERT_NE(modal, std::string::npos) << log().substr(before);
  ASSERT_TRUE(waitForLog("[window] event_cbk", 60s, modal)) << log().substr(before);
  bool answered = false;
  for (const auto end = std::chrono::steady_clock::now() + 60s; !answered && std::chrono::steady_clock::now() < end;) {
    ASSERT_TRUE(runOn(server.name(), {"xdotool", "windowfocus", "--sync", tv}));
    ASSERT_TRUE(runOn(server.name(), {"xdotool", "key", "Return"}));
    answered = waitForLog("Tavrix.debug(ALERT done)", 5s, before);
  }
  ASSERT_TRUE(answered) << log().substr(before);
  std::this_thread::sleep_for(1s);  // the answered dialog leaves its process for the next one
  EXPECT_EQ(webProcesses(pid_), 2);
  EXPECT_EQ(stop(SIGTERM), 0);
}

// A dialog page that config.ini names may come from a server: the three dialog widgets then
// share one web process started once the home page has painted, and the box runs two web
// processes, MainFrame's (with EventFrame) and the dialogs'.
TEST_F(BoxRun, TheDialogWidgetsOfAConfiguredPageShareOneWebProcessStartedAfterTheFirstPaint) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  fs::create_directories(dir_ / "FS-ROOT");
  fs::copy_file(fs::path(BOX_EXECUTABLE).parent_path() / "FS-ROOT" / "xbrowser.dat", dir_ / "FS-ROOT" / "xbrowser.dat");
  std::ofstream(dir_ / "config.ini") << "debug-boot-level = 7\nwebconfirm = ui://webconfirm.htm\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[WebClient] the dialog views start after the first paint of MainFrame", 120s)) << log();
  expectInOrder(log(), {"ms since exec: middleware thread starts", "ms since exec: engine started",
                        "ms since exec: frame manager made", "ms since exec: home page asked for in MainFrame",
                        "[WebClient] PageWidget::webAlert waits for the first paint of MainFrame",
                        "ms since exec: dialog widgets made", "ms since exec: first paint of MainFrame",
                        "[WebClient] the dialog views start after the first paint of MainFrame"});
  int count = 0;
  const auto end = std::chrono::steady_clock::now() + 60s;
  while ((count = webProcesses(pid_)) < 2 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(count, 2);
  std::this_thread::sleep_for(1s);  // the dialog pages have loaded by now: no other process follows
  EXPECT_EQ(webProcesses(pid_), 2);
  EXPECT_EQ(stop(SIGTERM), 0);
}

// A stop signal while a modal dialog of the shell is open (the stream chooser from Shift+T, the
// address box from the menu) ends the dialog as cancelled; the box stops in order and exits 0.
TEST_F(BoxRun, ASignalWhileADialogIsOpenStopsTheBoxInOrder) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  const struct {
    const char *name;
    const char *title;  // of the dialog's window
    std::vector<std::vector<std::string>> open;
    int sig;
  } dialogs[] = {
      {"the stream chooser", "更改当前码流", {{"key", "shift+t"}}, SIGTERM},
      // A right click opens the menu at the pointer; its fourth item is "go to page".
      {"the address box",
       "跳转页面",
       {{"mousemove", "--window", "%TV%", "100", "100", "click", "3"},
        {"wait", "BrellianMenu1"},
        {"mousemove", "--window", "%TV%", "150", "188"},
        {"pause"},  // the menu sees the pointer come in before the click
        {"click", "1"}},
       SIGTERM},
      {"the stream chooser, Ctrl+C", "更改当前码流", {{"key", "shift+t"}}, SIGINT},
  };
  // No watchdog copy: on a loaded machine its time-out must not end the box in the middle.
  std::ofstream(dir_ / "windevice.ini") << "system.window.daemon = no\n";
  for (const auto &d : dialogs) {
    SCOPED_TRACE(d.name);
    fs::remove(dir_ / "debug.log");
    launch(x);
    ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
    const std::string tv = shownWindow(x, "Tavrix Brellian");
    ASSERT_FALSE(tv.empty()) << "the TV window was never shown";
    ASSERT_TRUE(runOn(x, {"xdotool", "windowfocus", "--sync", tv}));
    // The menu's items are enabled once the middleware has reported that it runs: the steps
    // are tried again (after an Esc that closes a menu left open) until the dialog shows.
    bool opened = false;
    const auto end = std::chrono::steady_clock::now() + 90s;
    while (!opened && std::chrono::steady_clock::now() < end) {
      for (auto step : d.open) {
        if (step[0] == "wait") {
          shownWindow(x, step[1], 10s);
          continue;
        }
        if (step[0] == "pause") {
          std::this_thread::sleep_for(300ms);
          continue;
        }
        for (auto &a : step)
          if (a == "%TV%") a = tv;
        step.insert(step.begin(), "xdotool");
        ASSERT_TRUE(runOn(x, step));
      }
      opened = !shownWindow(x, d.title, 10s).empty();
      if (!opened) runOn(x, {"xdotool", "key", "Escape"});
    }
    ASSERT_TRUE(opened) << "the dialog did not open";
    const int status = stop(d.sig);
    const std::string text = log();
    EXPECT_EQ(status, 0) << "the box did not end by itself with 0 (-1: it still runs, -2: a signal ended it)\n"
                         << text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
    expectInOrder(text, {"[PLATFORM][shell] signal " + std::to_string(d.sig) + ": stopping the middleware",
                          "[main]McEventLoop_run end.", "[CONTROL]ControlMain_exit finished tm = ",
                          "[middle] tavrix_middleware_exit end."});
  }
}
// A home page behind HTTP authentication: the box asks in its "webPrompt" dialog page, and
// Escape there leaves the prompt, after which the server's 401 page is shown.
TEST_F(BoxRun, A401HomePageAsksInThePromptDialogAndEscapeShowsThe401Page) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  fs::create_directories(dir_ / "FS-ROOT");
  fs::copy_file(fs::path(BOX_EXECUTABLE).parent_path() / "FS-ROOT" / "xbrowser.dat", dir_ / "FS-ROOT" / "xbrowser.dat");
  LoopbackPython python(
           "import http.server\n"
           "class H(http.server.BaseHTTPRequestHandler):\n"
           "  def do_GET(self):\n"
           "    body = ('<html><head><title>denied %s</title></head></html>' % self.path).encode()\n"
           "    self.send_response(401); self.send_header('WWW-Authenticate', 'Basic realm=\"box\"')\n"
           "    self.send_header('Content-Type', 'text/html'); self.send_header('Content-Length', str(len(body)))\n"
           "    self.end_headers(); self.wfile.write(body)\n"
           "  def log_message(self, *a): pass\n"
           "s = http.server.HTTPServer(('127.0.0.1', 0), H)\n"
           "print(s.server_address[1], flush=True)\n"
           "s.serve_forever()\n");
  const int port = python.port;
  ASSERT_GT(port, 0) << "python3 http.server did not start";
  std::ofstream(dir_ / "config.ini") << "homepage = http://127.0.0.1:" << port
                                     << "/portal.htm\ndebug-webcore-level = 7\ndebug-webclient-level = 7\n";
  std::ofstream(dir_ / "windevice.ini") << "system.window.daemon = no\n";
  launch(x);
  ASSERT_TRUE(waitForLog("[WEB] credentials asked for 127.0.0.1 in webPrompt", 120s)) << log();
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) {
    EXPECT_EQ(stop(SIGTERM), 0);
    GTEST_SKIP() << "xdotool is not installed: the prompt was shown, not answered";
  }
  const std::string tv = shownWindow(x, "Tavrix Brellian");
  ASSERT_FALSE(tv.empty()) << "the TV window was never shown";
  ASSERT_TRUE(runOn(x, {"xdotool", "windowfocus", "--sync", tv}));
  // The dialog page may still be loading: Escape is pressed once the box has loaded its dialog
  // pages, and again until the prompt is left.
  waitForLog("ms since exec: dialog pages loaded", 60s);
  const auto end = std::chrono::steady_clock::now() + 90s;
  bool left = false;
  while (!left && std::chrono::steady_clock::now() < end) {
    ASSERT_TRUE(runOn(x, {"xdotool", "key", "Escape"}));
    left = waitForLog("[WEB] credentials prompt left without an answer", 3s);
  }
  EXPECT_TRUE(left) << log();
  EXPECT_TRUE(waitForLog("dispatchDidLoadMainResource error 401", 60s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The global object "Tavrix" in trusted pages of the running box: the engine's table rules
// through the bridge, global variables kept from one page to the next, files under the file
// root, zip archives, standby, debug statistics, script injection from box files and a start
// page kept across a restart. Untrusted frames see no "Tavrix". The pages report through
// Tavrix.debug, which the debug switch prints into debug.log.
// The DVB globals on a trusted page through the real engine and bridge: all fifteen are
// objects, new makes an object only of a constructing class (Channel, not DVB), the globals
// this box never registers are absent, and an untrusted frame of the page sees none of them. The DVB global's "none" answers cross the
// bridge as they are: no service without ids (undefined), no application for a wrong count
// and no mode to leave (null), and an empty service list before any search.
TEST_F(BoxRun, ATrustedPageSeesTheFifteenDvbGlobalsAndAnUntrustedFrameNone) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  std::ofstream(dir_ / "dvb.htm")
      << "<html><body><script>"
         "var names = ['DVB', 'Satellite', 'Transponder', 'EPG', 'USERS', 'users', 'User', 'Channel', 'Order',"
         " 'Alarm', 'SearchSegment', 'ApplicationDelivery', 'Ad', 'appManager', 'APPManager'];"
         "function types(list, w) { return list.map(function (n) { return typeof w[n]; }).join(','); }"
         "var seen = names.filter(function (n) { return typeof window[n] === 'object'; }).length;"
         "Tavrix.debug('DVB ' + seen + '|' + types(['ADManager', 'Mail', 'Account', 'Contact', 'APP'], window)"
         " + '|' + typeof DVB.services + '|' + (DVB === window.DVB)"
         " + '|' + (function () { try { new DVB(); return 'made'; } catch (e) { return e.name; } })()"
         " + '|' + (function () { try { return typeof new Channel(); } catch (e) { return e.name; } })()"
         " + '|' + [typeof DVB.getService(), DVB.getETVApp(1), DVB.exitMode(), DVB.services.length,"
         " Array.isArray(DVB.services)].map(String).join());"
         "var f = document.createElement('iframe'); f.srcdoc = '<p>inner</p>';"
         "f.onload = function () { Tavrix.debug('DVBFRAME ' + types(names, f.contentWindow)); };"
         "document.body.appendChild(f);</script></body></html>";
  std::ofstream(dir_ / "config.ini") << "homepage = file://" << (dir_ / "dvb.htm").string()
                                     << "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(DVBFRAME ", 120s)) << log();
  const std::string text = log();
  EXPECT_NE(text.find("Tavrix.debug(DVB 15|undefined,undefined,undefined,undefined,undefined|object|true|TypeError|object|"
                      "undefined,null,null,0,true)"),
            std::string::npos)
      << text;
  const std::string none = "undefined,undefined,undefined,undefined,undefined,undefined,undefined,undefined,"
                           "undefined,undefined,undefined,undefined,undefined,undefined,undefined";
  EXPECT_NE(text.find("Tavrix.debug(DVBFRAME " + none + ")"), std::string::npos) << "an untrusted frame sees none";
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The default home page of the running box tells on its console which DVB globals it sees:
// all fifteen, on the box's standard output (the box started with its output in a file).
TEST_F(BoxRun, TheHomePageListsTheFifteenDvbGlobalsOnItsConsole) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  fs::create_directories(dir_ / "FS-ROOT");
  fs::copy_file(fs::path(BOX_EXECUTABLE).parent_path() / "FS-ROOT" / "xbrowser.dat", dir_ / "FS-ROOT" / "xbrowser.dat");
  std::ofstream(dir_ / "config.ini") << "homepage = ui://init.htm\npage-console = stdout\n";
  const fs::path output = dir_ / "stdout.txt";
  std::fflush(stdout);
  const int kept = dup(STDOUT_FILENO);
  const int file = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  dup2(file, STDOUT_FILENO);
  launch(server.name());
  dup2(kept, STDOUT_FILENO);
  close(kept);
  close(file);
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  const std::string line = "DVB globals: 15 (DVB, Satellite, Transponder, EPG, USERS, users, User, Channel, Order, Alarm,"
                           " SearchSegment, ApplicationDelivery, Ad, appManager, APPManager)";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (readFile(output).find(line) == std::string::npos && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_NE(readFile(output).find("[log] top ui:///init.htm:"), std::string::npos) << readFile(output).substr(0, 4000);
  EXPECT_NE(readFile(output).find(line), std::string::npos);
  EXPECT_EQ(stop(SIGTERM), 0);
}

TEST_F(BoxRun, TavrixServesTrustedPagesAndKeepsItsRules) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path root = dir_ / "FS-ROOT";
  fs::create_directories(root / "src");
  std::ofstream(root / "x.txt") << "inside the root";
  std::ofstream(root / "src" / "a.txt") << "alpha";
  std::ofstream(root / "inj.js") << "window.injected = 'from a box file';";
  const bool haveZip = std::system("command -v zip >/dev/null 2>&1") == 0;
  if (haveZip) {
    ASSERT_EQ(std::system(("cd '" + (root / "src").string() + "' && zip -q ../pack.zip a.txt").c_str()), 0);
  }
  // A check that reports a thrown error as "name:message".
  const std::string check = "<script>var r = []; function t(f) { try { r.push(String(f())); }"
                            " catch (e) { r.push(e.name + ':' + e.message); } }";
  std::ofstream(dir_ / "one.htm")
      << "<html><body>" << check
      << "t(function () { return typeof Tavrix; });"
         "t(function () { return Tavrix.webReturnValue; });"
         "t(function () { Tavrix.currentStatus = 3; return 'written'; });"
         "t(function () { var k = Object.keys(Tavrix); return k.length + ',' + (k.indexOf('webReturnValue') >= 0)"
         " + ',' + (k.indexOf('uncompressFile') >= 0); });"
         "t(function () { return Tavrix.getFileContent('/x.txt'); });"
         "t(function () { return Tavrix.getFileContent('../../etc/passwd'); });"
         "t(function () { return Tavrix.unzip('/pack.zip', '/out') + ':' + Tavrix.getFileContent('/out/a.txt'); });"
         "t(function () { return Tavrix.enterStandby(5) + ':' + Tavrix.currentStatus; });"
         "t(function () { return Tavrix.setGlobalVar('Kept', 'from one') + Tavrix.setGlobalVar('other', 2); });"
         "t(function () { return Tavrix.injectJSFile('boxfile', 'file:///inj.js') + ':'"
         " + Tavrix.injectJSFile('hostfile', 'file:///etc/hostname') + ':'"
         " + Tavrix.injectJSFile('climb', 'file:///../../etc/hostname'); });"
         "t(function () { Tavrix.homePage = 'ui://kept-home.htm'; return Tavrix.homePage; });"
         "Tavrix.debug('ONE ' + r.join('|'));"
         "Tavrix.debug('x', 3);"
         "var f = document.createElement('iframe'); f.srcdoc = '<p>inner</p>';"
         "f.onload = function () { Tavrix.debug('FRAME ' + typeof f.contentWindow.Tavrix); location.href = 'two.htm'; };"
         "document.body.appendChild(f);</script></body></html>";
  std::ofstream(dir_ / "two.htm")
      << "<html><body>" << check
      << "t(function () { return Tavrix.getGlobalVar('kept') + ',' + Tavrix.globalVarList().join(); });"
         "t(function () { return window.injected; });"
         "Tavrix.debug('TWO ' + r.join('|'));</script></body></html>";
  std::ofstream(dir_ / "three.htm")
      << "<html><body><script>Tavrix.debug('THREE ' + Tavrix.homePage + '|' + Tavrix.getGlobalVar('kept'));"
         "</script></body></html>";
  std::ofstream(dir_ / "event.htm") << "<html><body><script>Tavrix.debug('EVENT ' + typeof Tavrix);</script></body></html>";
  const std::string config = "js-trusted-origins = file\nuse-tavrix-debug-print = yes\ndebug-webclient-level = 10\n"
                             "eventframe = file://" + (dir_ / "event.htm").string() + "\n";
  std::ofstream(dir_ / "config.ini") << "homepage = file://" << (dir_ / "one.htm").string() << "\n" << config;

  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(TWO ", 120s)) << log();
  std::string text = log();
  const std::string zipResult = haveZip ? "1:alpha" : "-1:null";
  EXPECT_NE(text.find("Tavrix.debug(ONE object"
                      "|ReferenceError:Static value property defined with NULL getProperty callback."
                      "|TypeError:Attempt to set a property that is not settable."
                      "|61,true,true"
                      "|inside the root|null|" + zipResult + "|0:1|2|undefined:undefined:undefined"
                      "|ui://kept-home.htm)"),
            std::string::npos)
      << text;
  // Only the statistics, without the first argument.
  EXPECT_NE(text.find("Tavrix.debug(\"UsedMem="), std::string::npos) << text;
  EXPECT_NE(text.find(" tm="), std::string::npos);
  EXPECT_EQ(text.find("Tavrix.debug(x)"), std::string::npos);
  EXPECT_NE(text.find("Tavrix.debug(FRAME undefined)"), std::string::npos) << "an untrusted frame sees no Tavrix";
  EXPECT_NE(text.find("Tavrix.debug(TWO from one,other,Kept|from a box file)"), std::string::npos) << text;
  EXPECT_TRUE(waitForLog("Tavrix.debug(EVENT object)")) << "the event frame has Tavrix too";
  // Only the box file was read; the host file and the climb were refused.
  EXPECT_NE(text.find("injectJS url:boxfile"), std::string::npos);
  EXPECT_EQ(text.find("injectJS url:hostfile"), std::string::npos);
  EXPECT_EQ(text.find("injectJS url:climb"), std::string::npos);
  EXPECT_EQ(stop(SIGTERM), 0);

  // The start page is a setting: it is there after a restart; global variables are not.
  std::ofstream(dir_ / "config.ini") << "homepage = file://" << (dir_ / "three.htm").string() << "\n" << config;
  launch(server.name());
  EXPECT_TRUE(waitForLog("Tavrix.debug(THREE ui://kept-home.htm|)", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The system object of Tavrix in a trusted page of the running box: the members the glue
// serves itself answer through the bridge, the numbered members through the misc class (the
// time zone a number, a showWindow with wrong arguments 0, a write-only member undefined);
// "hardware" and "software" are placed with their instances.
TEST_F(BoxRun, TavrixMiscServesItsOwnMembersInTrustedPages) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string check = "<script>var r = []; function t(f) { try { r.push(String(f())); }"
                            " catch (e) { r.push(e.name + ':' + e.message); } }";
  std::ofstream(dir_ / "misc.htm")
      << "<html><body>" << check
      << "var m = Tavrix.misc;"
         "t(function () { return typeof m + ',' + typeof Tavrix.System; });"
         "t(function () { return m.interceptString('abcdef', 4); });"
         "t(function () { return m.interceptString('\\u4e2d\\u6587', 3) === '\\u4e2d'; });"
         "t(function () { return [m.interceptString('abc', 0), m.interceptString('abc', -1),"
         " m.interceptString(new Array(601).join('x'), 4), m.interceptString('abc')].join('/'); });"
         "t(function () { return Tavrix.System.interceptString('abcdef', 2); });"
         "t(function () { return m.startOtherApp('') + ',' + Tavrix.System.startOtherApp(5); });"
         "t(function () { var before = m.browserScale; m.browserScale = 0; var a = m.browserScale;"
         " m.browserScale = 2; return (a === before) + ',' + m.browserScale; });"
         "t(function () { return m.isOrderNetworkService; });"
         "t(function () { return m.platformTest(1, 1) + ',' + m.platformTest('1', 1); });"
         "t(function () { return typeof hardware + ',' + typeof software + ',' + typeof m.timeZone + ','"
         " + Tavrix.System.showWindow(1); });"
         "t(function () { return m.keyboardStatus; });"
         "Tavrix.debug('MISC ' + r.join('|'));</script></body></html>";
  std::ofstream(dir_ / "config.ini") << "homepage = file://" << (dir_ / "misc.htm").string()
                                     << "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                        "debug-webclient-level = 10\ndebug-control-level = 10\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(MISC ", 120s)) << log();
  const std::string text = log();
  EXPECT_NE(text.find("Tavrix.debug(MISC object,object|abcd|true|///|ab|0,0|true,2|0|0,0"
                      "|object,object,number,0"
                      "|undefined)"),
            std::string::npos)
      << text;
  // platformTest(1, 1) reached the control module's performance test (it answers the time it
  // took, 0 here); a write of 0 to browserScale left the stored option as it was.
  EXPECT_NE(text.find("_platform_performance begin! option=1, count=1"), std::string::npos) << text;
  EXPECT_EQ(stop(SIGTERM), 0);
}

// Focus style, page widgets and the skin in a trusted page of the running box: the focus
// settings reach MainFrame's view (a 7-pixel outline on a focused link after focusWidth 3), the
// link script colours the first text link and keeps the page's own load handler, a page widget
// made beside the page hands out its page's globals through its object, and skin downloads go
// only to trusted origins.
TEST_F(BoxRun, FocusStylePageWidgetsAndSkinInTrustedPages) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string check = "<script>var r = []; function t(f) { try { r.push(String(f())); }"
                            " catch (e) { r.push(e.name + ':' + e.message); } }</script>";
  std::ofstream(dir_ / "a.htm") << "<html><body>widget<script>var someGlobal = 42;"
                                   " function twice(n) { return 2 * n; }</script></body></html>";
  std::ofstream(dir_ / "focus.htm")
      << "<html><head><style>a { color: #123456; }</style></head><body>"
         "<a id='l1' href='#'>first</a> <a id='l2' href='#'><b>bold</b></a> <a id='l3' href='#'></a>"
      << check
      << "<script>var ownLoad = 0; window.onload = function () { ownLoad = 1; };"
         "t(function () { return [Tavrix.focusWidth, Tavrix.defaultFocusColor, Tavrix.focus.defaultAlinkColor].join(); });"
         "t(function () { Tavrix.focusWidth = 'no'; Tavrix.focusWidth = 1921; var a = Tavrix.focusWidth;"
         " Tavrix.focusWidth = 3; return a + ',' + Tavrix.focusWidth; });"
         "t(function () { Tavrix.defaultFocusColor = '#336699'; return Tavrix.defaultFocusColor; });"
         "t(function () { var f = Tavrix.focus; f.defaultFocusColor = '#abc'; var a = f.defaultFocusColor;"
         " f.defaultLinkColor = 'navy'; var b = f.defaultLinkColor; f.defaultLinkColor = 'Navy'; f.width = 3.9;"
         " f.defaultAlinkbgColor = 'teal';"
         " return [a, b, f.defaultLinkColor, f.width, f.defaultAlinkBgColor, Tavrix.focus === Tavrix.focus].join('/'); });"
         "Tavrix.focus.activeColor = '#ff0000';"
         "var p = Tavrix.pageWidgets;"
         "t(function () { return [p.create('w1'), p.create('w1', ''), p.create('w1', 'a.htm', 0, 0, 10, 20),"
         " p.create('w2', 'a.htm', 0), typeof p.w1, String(p.getByName('nope')), String(p.getStatus('nope'))].join(); });"
         "document.addEventListener('systemevent', function (e) {"
         " if (e.keyCode === 8351) Tavrix.debug('SKIN failed ' + e.param); });"
         "t(function () { var s = Tavrix.skin; return [String(s.download('pkg.zip')),"
         " s.download('http://evil.example/skin.zip'), s.appDownload(5), Tavrix.skin === Tavrix.skin].join(); });"
         "window.addEventListener('load', function () { setTimeout(function () {"
         " var l1 = document.getElementById('l1'); l1.focus();"
         " t(function () { return l1.style.backgroundColor; });"
         " t(function () { return ownLoad + ',' + getComputedStyle(document.getElementById('l2')).color; });"
         " Tavrix.debug('FOCUS ' + r.join('|'));"
         " var tries = 0, last = '', timer = setInterval(function () {"
         "  var w = null;"
         "  try { w = Tavrix.pageWidgets.getByName('w1'); last = (w && w.name) + ':' + (w && w.someGlobal); }"
         "  catch (e) { last = e.name + ':' + e.message; w = null; }"
         "  if ((!w || last !== 'w1:42') && ++tries < 600) return;"
         "  if (!w) { clearInterval(timer); Tavrix.debug('WIDGET none ' + last); return; }"
         "  clearInterval(timer); var q = [];"
         "  function u(f) { try { q.push(String(f())); } catch (e) { q.push(e.name + ':' + e.message); } }"
         "  u(function () { return w.someGlobal + ',' + w.twice(21) + ',' + w.name; });"
         "  u(function () { w.show(); return w.displayStatus + ',' + (w.status & 16); });"
         "  u(function () { w.withoutFocus = 2; w.priority = 0; return w.withoutFocus + ',' + w.priority; });"
         "  u(function () { w.name = 'x'; });"
         "  u(function () { Tavrix.pageWidgets.destroy('w1'); return String(w.name) + ',' + w.status; });"
         "  Tavrix.debug('WIDGET ' + q.join('|'));"
         " }, 100);"
         "}, 100); });</script></body></html>";
  std::ofstream(dir_ / "config.ini") << "homepage = file://" << (dir_ / "focus.htm").string()
                                     << "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                        "debug-commonjsi-level = 7\ndebug-webclient-level = 7\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(FOCUS ", 120s)) << log();
  std::string text = log();
  EXPECT_NE(text.find("Tavrix.debug(FOCUS 2,#FF8D1A,#000000|2,3|#336699|#AABBCC/#000080/#000080/3/#008080/false"
                      "|-5,-2,1,1,object,undefined,undefined|undefined,-1,-1,false"
                      "|rgb(255, 0, 0)|1,rgb(18, 52, 86))"),
            std::string::npos)
      << text;
  // The settings reach MainFrame's view: defaults at start, then a 7-pixel frame for width 3.
  expectInOrder(text, {"[WebClient] focus style 0: frame 5px, focus colour #ffff8d1a",
                       "[WebClient] focus style 12: frame 7px", "[WebClient] focus style 1: frame 7px, focus colour #ff336699",
                       "[WebClient] focus style 1: frame 7px, focus colour #ffaabbcc"});
  // The relative name resolves against the page being shown and reaches the skin module; the
  // untrusted addresses never reach it.
  const std::string package = "file://" + (dir_ / "pkg.zip").string();
  EXPECT_NE(text.find("Tavrix.skin.download(" + package + ")"), std::string::npos) << text;
  EXPECT_NE(text.find("[RAZEVA][APPSKIN][AppDvbSkin_download] begin download the skin: " + package), std::string::npos)
      << text;
  // A skin comes only from a carousel or a trusted HTTP origin: the page hears 8351 with 6.
  EXPECT_TRUE(waitForLog("Tavrix.debug(SKIN failed 6)", 60s)) << log();
  EXPECT_NE(text.find("skin download from 'http://evil.example/skin.zip' refused: not a trusted origin"), std::string::npos);
  EXPECT_NE(text.find("skin download from '' refused: not a trusted origin"), std::string::npos);
  size_t downloads = 0;
  for (size_t at = text.find("begin download the skin: "); at != std::string::npos;
       at = text.find("begin download the skin: ", at + 1))
    ++downloads;
  EXPECT_EQ(downloads, 1u);
  EXPECT_NE(text.find("PageWidget.create: url = file://" + (dir_ / "a.htm").string() + ", name = w1, rel = 1"),
            std::string::npos)
      << text;
  ASSERT_TRUE(waitForLog("Tavrix.debug(WIDGET ", 120s)) << log();
  EXPECT_NE(log().find("Tavrix.debug(WIDGET 42,42,w1|1,16|0,3"
                       "|TypeError:Attempt to set a property that is not settable.|undefined,0)"),
            std::string::npos)
      << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The box's script dialogs through the running box: alert("hi") shows "hi" in the alert's
// dialog page, which reads it from its own widget; OK (Enter) closes it; confirm gives true for
// OK and false for Escape; prompt gives back its field. A trusted page widget watches the dialog widgets from a web process
// of its own, since MainFrame's process waits in the dialog.
TEST_F(BoxRun, ScriptDialogsShowTheirMessageAndAnswerWithTheButtonPressed) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  std::ofstream(dir_ / "watch.htm")
      << "<html><body><script>var seen = {};"
         "function look(name) { var d = Tavrix.pageWidgets.getByName(name);"
         " if (!d || d.displayStatus !== 1) { if (seen[name]) Tavrix.debug('GONE ' + name); seen[name] = ''; return; }"
         " var text = d.alertMessage + '|' + d.Dialog.shown();"
         " if (seen[name] !== text) { seen[name] = text; Tavrix.debug('SHOWN ' + name + ' ' + text); } }"
         "setInterval(function () { try { look('webAlert'); look('webConfirm'); look('webPrompt'); }"
         " catch (e) { Tavrix.debug('WATCH ' + e.name + ':' + e.message); } }, 100);"
         "Tavrix.debug('WATCH ready');</script></body></html>";
  std::ofstream(dir_ / "main.htm")
      << "<html><body>main<script>"
         "Tavrix.pageWidgets.create('watch', 'watch.htm', 0);"
         "document.addEventListener('keydown', function (e) {"
         " if (e.keyCode === 49) { var a = alert('hi'); Tavrix.debug('ALERT ' + a); }"
         " if (e.keyCode === 50) Tavrix.debug('CONFIRM ' + confirm('sure?'));"
         " if (e.keyCode === 51) Tavrix.debug('PROMPT ' + prompt('name?', 'abc'));"
         "});</script></body></html>";
  bool noEngine = false;
  const std::string tv = launchFocused(x,
                                       "homepage = file://" + (dir_ / "main.htm").string() +
                                           "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                           "debug-webclient-level = 4\n",
                                       "WATCH ready)", &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty());

  ASSERT_TRUE(runOn(x, {"xdotool", "key", "1"}));
  ASSERT_TRUE(waitForLog("Tavrix.debug(SHOWN webAlert hi|hi)", 120s)) << log();
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Return"}));
  ASSERT_TRUE(waitForLog("Tavrix.debug(ALERT undefined)", 60s)) << log();

  ASSERT_TRUE(runOn(x, {"xdotool", "key", "2"}));
  ASSERT_TRUE(waitForLog("Tavrix.debug(SHOWN webConfirm sure?|sure?)", 60s)) << log();
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Return"}));
  ASSERT_TRUE(waitForLog("Tavrix.debug(CONFIRM true)", 60s)) << log();

  // The watcher notes the dialog gone before the next one shows the same text again.
  ASSERT_TRUE(waitForLog("Tavrix.debug(GONE webConfirm)", 60s)) << log();
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "2"}));
  const auto end = std::chrono::steady_clock::now() + 60s;
  size_t shows = 0;
  while (std::chrono::steady_clock::now() < end && shows < 2) {
    const std::string text = log();
    shows = 0;
    for (size_t at = text.find("SHOWN webConfirm sure?"); at != std::string::npos; at = text.find("SHOWN webConfirm sure?", at + 1))
      ++shows;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(shows, 2u) << log();
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Escape"}));
  ASSERT_TRUE(waitForLog("Tavrix.debug(CONFIRM false)", 60s)) << log();

  // The prompt's field starts with the default text, which Enter gives back.
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "3"}));
  ASSERT_TRUE(waitForLog("Tavrix.debug(SHOWN webPrompt name?|name?)", 60s)) << log();
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Return"}));
  ASSERT_TRUE(waitForLog("Tavrix.debug(PROMPT abc)", 60s)) << log();
  const std::string text = log();
  EXPECT_EQ(text.find("Tavrix.debug(WATCH ", text.find("Tavrix.debug(WATCH ready)") + 1), std::string::npos)
      << "the watcher never failed";
  EXPECT_EQ(stop(SIGTERM), 0);
}

// A select list through the running box: OK on the focused element opens the box's own pop-up
// list window over the page, in the element's font; Down, Down and OK choose the third item, and
// Back on a list opened again keeps the choice.
TEST_F(BoxRun, SelectListsOpenTheBoxsPopupWindowDrivenByKeys) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  std::ofstream(dir_ / "main.htm")
      << "<html><body style='margin:0'><select id='s' style='position:absolute;left:0;top:0;width:500px;"
         "height:300px;font:22px serif'><option>a</option><option>b</option><option>c</option><option>d</option>"
         "</select><script>var s = document.getElementById('s');"
         "s.addEventListener('change', function () { Tavrix.debug('CHANGE ' + s.value); });"
         "document.addEventListener('keydown', function (e) { if (e.keyCode === 49) Tavrix.debug('VALUE ' + s.value); });"
         "s.focus();" << debugOnceLoaded("READY") << "</script></body></html>";
  bool noEngine = false;
  const std::string tv = launchFocused(x,
                                       "homepage = file://" + (dir_ / "main.htm").string() +
                                           "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                           "debug-webclient-level = 7\n",
                                       "READY)", &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty());

  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Return"}));
  ASSERT_TRUE(waitForLog("[WEB] popmenu rect", 60s)) << log();
  // The list is drawn in the element's font.
  EXPECT_NE(log().find("[WEB] popmenu font 'serif' 22px"), std::string::npos) << log();
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Down"}));
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Down"}));
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Return"}));
  ASSERT_TRUE(waitForLog("Tavrix.debug(CHANGE c)", 60s)) << log();
  EXPECT_NE(log().find("[WEB] hide popmenu"), std::string::npos);

  // Opened again, moved and left with Back: the element keeps "c", and no change event comes.
  const size_t shown = log().size();
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Return"}));
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (log().find("[WEB] popmenu rect", shown) == std::string::npos && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(50ms);
  ASSERT_NE(log().find("[WEB] popmenu rect", shown), std::string::npos) << log();
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "Down"}));
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "BackSpace"}));
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "1"}));
  ASSERT_TRUE(waitForLog("Tavrix.debug(VALUE c)", 60s)) << log();
  EXPECT_NE(log().find("[WEB] hide popmenu", shown), std::string::npos) << log();
  EXPECT_EQ(log().find("Tavrix.debug(CHANGE d)"), std::string::npos) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The arrow keys of the remote move the focus between the links of a page in the running box:
// the first link takes the focus once the page has loaded, and each arrow moves it to the
// neighbour in its direction by the box's rules (the engine's own arrow navigation is off).
TEST_F(BoxRun, ArrowKeysMoveTheFocusBetweenTheLinksOfAPage) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  auto link = [](const char *id, int left, int top) {
    return std::string("<a id='") + id + "' href='#' onfocus=\"Tavrix.debug('FOCUS ' + this.id)\" style='position:absolute;"
           "left:" + std::to_string(left) + "px;top:" + std::to_string(top) + "px;width:150px;height:50px'>" + id + "</a>";
  };
  std::ofstream(dir_ / "main.htm") << "<html><body style='margin:0'>" << link("a1", 100, 100) << link("a2", 400, 100)
                                   << link("b1", 100, 300) << link("b2", 400, 300)
                                   << "<script>" << debugOnceLoaded("READY") << "</script></body></html>";
  bool noEngine = false;
  const std::string tv = launchFocused(x,
                                       "homepage = file://" + (dir_ / "main.htm").string() +
                                           "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                           "debug-webcore-level = 7\n",
                                       "READY)", &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty());
  ASSERT_TRUE(waitForLog("Tavrix.debug(FOCUS a1)", 60s)) << log();
  const struct {
    const char *key, *focus;
  } steps[] = {{"Right", "a2"}, {"Down", "b2"}, {"Left", "b1"}, {"Up", "a1"}};
  for (const auto &s : steps) {
    const size_t before = log().size();
    ASSERT_TRUE(runOn(x, {"xdotool", "key", s.key}));
    const std::string seen = std::string("Tavrix.debug(FOCUS ") + s.focus + ")";
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (log().find(seen, before) == std::string::npos && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(50ms);
    ASSERT_NE(log().find(seen, before), std::string::npos) << s.key << "\n" << log().substr(before);
  }
  EXPECT_NE(log().find("focus moving, focus rect=(x=400, y=300, w=150, h=50)"), std::string::npos) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// One left click of the X pointer over the TV window reaches the page once: one mousedown, one
// mouseup and one click, and no touch (neither the window manager's tap nor the engine's touch
// handling adds a second click). A middle click afterwards marks the end: its mouseup, which
// comes after every event of the left click, reports the counts.
TEST_F(BoxRun, OneLeftClickGivesThePageOneClick) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  std::ofstream(dir_ / "main.htm")
      << "<html><body style='margin:0;width:1280px;height:720px'><script>var n = {};"
         "function seen(e) { n[e.type] = (n[e.type] || 0) + 1; Tavrix.debug('EVENT ' + e.type + ' ' + e.button);"
         " if (e.type === 'mouseup' && e.button === 1) Tavrix.debug('COUNTS down=' + (n.mousedown || 0) +"
         " ' up=' + (n.mouseup || 0) + ' click=' + (n.click || 0) + ' touch=' + (n.touchstart || 0)); }"
         "['mousedown', 'mouseup', 'click', 'touchstart', 'touchend'].forEach(function (t) {"
         " document.addEventListener(t, seen, true); });"
         "Tavrix.debug('READY');</script></body></html>";
  bool noEngine = false;
  const std::string tv = launchFocused(x,
                                       "homepage = file://" + (dir_ / "main.htm").string() +
                                           "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                           "debug-webclient-level = 7\n",
                                       "READY)", &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty());
  ASSERT_TRUE(runOn(x, {"xdotool", "mousemove", "--window", tv, "300", "200", "click", "1"}));
  ASSERT_TRUE(runOn(x, {"xdotool", "click", "2"}));
  ASSERT_TRUE(waitForLog("Tavrix.debug(COUNTS ", 60s)) << log();
  EXPECT_NE(log().find("Tavrix.debug(COUNTS down=2 up=2 click=1 touch=0)"), std::string::npos) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// A trusted page gets "software" and its upgrade object; the upgrade server's write is handled
// and the progress comes from the running loader module, which has run no application upgrade
// yet. The write-only fileSize reads undefined; software.OS is an object of the box. The loader's
// thread and its timer thread run under the box's pid.
TEST_F(BoxRun, SoftwareUpgradeProgressComesFromTheLoader) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  std::ofstream(dir_ / "soft.htm")
      << "<html><body><script>var r = []; function t(f) { try { r.push(String(f())); }"
         " catch (e) { r.push(e.name + ':' + e.message); } }"
         "t(function () { return typeof software + ',' + typeof hardware; });"
         "t(function () { var u = software.upgrade; u.upgradeServer = 'http://127.0.0.1:1/v';"
         " return u.upgradeServer; });"
         "t(function () { return software.upgrade.getAllStatusProgress(); });"
         "t(function () { return software.upgrade.fileSize; });"
         "t(function () { return software.OS; });"
         "Tavrix.debug('SOFT ' + r.join('|'));</script></body></html>";
  std::ofstream(dir_ / "config.ini") << "homepage = file://" << (dir_ / "soft.htm").string()
                                     << "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                        "debug-webclient-level = 10\ndebug-loader-level = 7\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(SOFT ", 120s)) << log();
  EXPECT_NE(log().find("Tavrix.debug(SOFT object,object|null|{\"download\":-1,\"CRCCheck\":-1,\"writeFlash\":-1}"
                       "|undefined|[object BoxObject])"),
            std::string::npos)
      << log();
  EXPECT_NE(log().find("[HANDLE] brellian_loader_run handleid:"), std::string::npos) << log();
  // The kernel keeps 15 characters of "brellian_loader_timer".
  int loaderThreads = 0;
  for (const auto &task : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "brellian_loader") ++loaderThreads;
  }
  EXPECT_EQ(loaderThreads, 2);
  EXPECT_EQ(stop(SIGTERM), 0);
}

// An http page on loopback is not trusted: it gets no "Tavrix", "hardware", "SSL", "media" or
// "VOD".
TEST_F(BoxRun, AnUntrustedHttpPageSeesNoTavrix) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const fs::path site = dir_ / "site";
  fs::create_directories(site);
  std::ofstream(site / "probe.htm") << "<html><head><script>location.href = 'seen.htm?tavrix=' + typeof Tavrix"
                                       " + '&hardware=' + typeof hardware + '&ssl=' + typeof SSL"
                                       " + '&media=' + typeof media + '&vod=' + typeof VOD"
                                       " + '&player=' + typeof MediaPlayer + '&utility=' + typeof Utility"
                                       " + '&stock=' + typeof stock + '&portal=' + [typeof player, typeof MP3,"
                                       " typeof loader, typeof cdn, typeof globalvar, typeof logger].join('');"
                                       "</script></head></html>";
  std::ofstream(site / "seen.htm") << "<html><body>seen</body></html>";
  LoopbackPython python(kFolderServer, site.string());
  ASSERT_GT(python.port, 0) << "python3 http.server did not start";
  std::ofstream(dir_ / "config.ini") << "homepage = http://127.0.0.1:" << python.port
                                     << "/probe.htm\ndebug-webclient-level = 10\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  EXPECT_TRUE(waitForLog("seen.htm?tavrix=undefined&hardware=undefined&ssl=undefined&media=undefined&vod=undefined"
                          "&player=undefined&utility=undefined&stock=undefined&portal=undefinedundefinedundefinedundefined"
                          "undefinedundefined", 120s)) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// A trusted page reads the stock viewer's selection through "stock": the box has no saved
// selection, so the list is empty; the members the viewer does not hand out answer as pages
// expect, and nothing of it can be written.
TEST_F(BoxRun, ATrustedPageReadsAnEmptyStockSelection) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  std::ofstream(dir_ / "stock.htm")
      << "<html><body><script>function t(f) { try { return String(f()); } catch (e) { return e.name; } }"
         "var a = stock.selectStocks, b = stock.selectStocks;"
         "Tavrix.debug('STOCK ' + [typeof a, a.length, a !== b, stock.overlayCloseNotify(3),"
         " typeof stock.currentPara, t(function () { return stock.displaySet; }),"
         " t(function () { return stock.techIndexes; }), t(function () { stock.selectStocks = []; })].join());"
         "</script></body></html>";
  std::ofstream(dir_ / "config.ini") << "homepage = file://" << (dir_ / "stock.htm").string()
                                     << "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                        "debug-commonjsi-level = 7\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  EXPECT_TRUE(waitForLog("Tavrix.debug(STOCK object,0,true,0,undefined,ReferenceError,ReferenceError,TypeError)", 120s))
      << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// Pages reach each other through the box: EventFrame calls a function of MainFrame's page
// through Tavrix.mainFrame (it runs in MainFrame), and MainFrame reads its own window there.
TEST_F(BoxRun, TavrixMainFrameIsMainFramesOwnWindowAndReachableFromTheEventFrame) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  std::ofstream(dir_ / "main.htm")
      << "<html><body><script>var seenHere = [];"
         "function someFunction(a, b, c) { seenHere.push(a + b + c); Tavrix.debug('MAINRAN ' + seenHere.join());"
         " return 2 * (a + b + c); }"
         "Tavrix.debug('MAINSELF ' + (Tavrix.mainFrame === window) + ' ' + typeof Tavrix.eventFrame);"
         "</script></body></html>";
  std::ofstream(dir_ / "event.htm")
      << "<html><body><script>var tries = 0; function attempt() {"
         " var m = Tavrix.mainFrame; var ready = false; try { ready = m && typeof m.someFunction == 'function'; } catch (e) {}"
         " if (ready) { Tavrix.debug('EVENTCALL ' + m.someFunction(10, 20, 12) + ' ' + (m === window)); return; }"
         " if (++tries < 300) setTimeout(attempt, 100); }"
         " attempt();</script></body></html>";
  if (!launchWithTrustedFrames(server.name(), dir_ / "main.htm", dir_ / "event.htm"))
    GTEST_SKIP() << "the engine did not start: " << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(MAINSELF true object)", 120s)) << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(EVENTCALL 84 false)", 120s)) << log();
  EXPECT_NE(log().find("Tavrix.debug(MAINRAN 42)"), std::string::npos) << "the call ran in MainFrame";
  EXPECT_EQ(stop(SIGTERM), 0);
}

// A global object registered by MainFrame's page is one object on every page: EventFrame sees
// it at once and on a page loaded later, changes on either side read back on the other, the
// registering page's own property is left alone, unregistering a name never registered sets
// undefined everywhere; when MainFrame's page goes, the name reads undefined in EventFrame and
// a function EventFrame kept raises "frame gone".
TEST_F(BoxRun, AGlobalObjectRegisteredByMainFrameIsOneObjectOnEveryPageUntilItsPageGoes) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  std::ofstream(dir_ / "main.htm")
      << "<html><body><script>var mine = 'own value';"
         "var shared = {count: 1, hello: function (x) { return 'hello ' + x; }};"
         "Tavrix.registerGlobalObject('mine', {other: true});"
         "Tavrix.registerGlobalObject('shared', shared);"
         "shared.count = 2;"
         "Tavrix.debug('MAIN registered ' + mine);"
         "var tries = 0; function wait() {"
         " if (shared.fromEvent) { Tavrix.debug('MAIN reads ' + shared.fromEvent);"
         "  Tavrix.unregisterGlobalObject('neverRegistered'); setTimeout(function () { location.href = 'away.htm'; }, 300);"
         "  return; }"
         " if (++tries < 600) setTimeout(wait, 100); } wait();</script></body></html>";
  std::ofstream(dir_ / "away.htm") << "<html><body>away</body></html>";
  std::ofstream(dir_ / "event.htm")
      << "<html><body><script>var tries = 0; function wait() {"
         " if (typeof shared == 'object' && shared) { Tavrix.debug('EVENT1 ' + shared.count + ' ' + shared.hello('x'));"
         "  location.href = 'event2.htm'; return; }"
         " if (++tries < 600) setTimeout(wait, 100); } wait();</script></body></html>";
  std::ofstream(dir_ / "event2.htm")
      << "<html><body><script>Tavrix.debug('EVENT2 ' + typeof shared + ' ' + shared.count + ' ' + mine.other);"
         "var keptHello = shared.hello; shared.fromEvent = 'written in EventFrame';"
         "var tries = 0; function wait() {"
         " if (typeof shared == 'undefined') { var r; try { keptHello('y'); r = 'called'; } catch (e) { r = e.message; }"
         "  Tavrix.debug('EVENT2 after ' + r + ' ' + ('neverRegistered' in window)); return; }"
         " if (++tries < 600) setTimeout(wait, 100); } wait();</script></body></html>";
  if (!launchWithTrustedFrames(server.name(), dir_ / "main.htm", dir_ / "event.htm", "debug-commonjsi-level = 4\n"))
    GTEST_SKIP() << "the engine did not start: " << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(MAIN registered own value)", 120s)) << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(EVENT1 2 hello x)", 120s)) << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(EVENT2 object 2 true)", 120s)) << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(MAIN reads written in EventFrame)", 120s)) << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(EVENT2 after frame gone true)", 120s)) << log();
  EXPECT_NE(log().find("[Tavrix] global object 'shared' dropped: the page that registered it has gone"), std::string::npos);
  EXPECT_EQ(stop(SIGTERM), 0);
}

// Names a trusted page gives registerGlobalObject and unregisterGlobalObject: the empty ones
// (none, "", a text beginning with NUL) are refused with null and one line each while both
// frames live on; a 10 kB name is published cut to 1,023 bytes, a CJK one to 511 characters
// (two bytes each in GBK), and the other frame sees them and nothing under an empty name.
TEST_F(BoxRun, EmptyGlobalObjectNamesAreRefusedAndLongOnesPublishedCut) {
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  std::ofstream(dir_ / "main.htm") << R"PAGE(<html><body><script>
var kept = {v: 'kept'};
Tavrix.registerGlobalObject('kept', kept);
var rows = ["Tavrix.registerGlobalObject('', {v: 1})", "Tavrix.registerGlobalObject('\u0000x', {v: 2})",
            "Tavrix.registerGlobalObject()", "Tavrix.unregisterGlobalObject('')",
            "Tavrix.unregisterGlobalObject()", "Tavrix.unregisterGlobalObject('\u0000kept')",
            "Tavrix.registerGlobalObject('n'.repeat(10240), {v: 'long'})",
            "Tavrix.registerGlobalObject('\u4e2d'.repeat(600), {v: 'cjk'})"];
rows.forEach(function (row, i) { Tavrix.debug('NAMEROW ' + i + ' ' + String(eval(row))); });
</script></body></html>)PAGE";
  std::ofstream(dir_ / "event.htm") << R"PAGE(<html><body><script>
var tries = 0;
function wait() {
  var longName = 'n'.repeat(1023), cjkName = '\u4e2d'.repeat(511);
  if (typeof kept == 'object' && typeof window[longName] == 'object' && typeof window[cjkName] == 'object') {
    var empty = Object.getOwnPropertyNames(window).filter(function (n) { return n === '' || n.charCodeAt(0) === 0; });
    Tavrix.debug('NAMESEEN ' + kept.v + ' ' + window[longName].v + ' ' + window[cjkName].v + ' ' + empty.length + ' ' +
                 typeof window['n'.repeat(1024)] + ' ' + typeof window['\u4e2d'.repeat(512)]);
    return;
  }
  if (++tries < 600) setTimeout(wait, 100);
}
wait();
</script></body></html>)PAGE";
  if (!launchWithTrustedFrames(server.name(), dir_ / "main.htm", dir_ / "event.htm", "debug-commonjsi-level = 3\n"))
    GTEST_SKIP() << "the engine did not start: " << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(NAMEROW 7 1)", 120s)) << log();
  EXPECT_TRUE(waitForLog("Tavrix.debug(NAMESEEN kept long cjk 0 undefined undefined)", 120s)) << log();
  expectInOrder(log(), {"Tavrix.debug(NAMEROW 0 null)", "Tavrix.debug(NAMEROW 1 null)", "Tavrix.debug(NAMEROW 2 null)",
                        "Tavrix.debug(NAMEROW 3 null)", "Tavrix.debug(NAMEROW 4 null)", "Tavrix.debug(NAMEROW 5 null)",
                        "Tavrix.debug(NAMEROW 6 1)", "Tavrix.debug(NAMEROW 7 1)"});
  const std::string text = log();
  size_t refusals = 0;
  for (size_t at = text.find("empty name refused"); at != std::string::npos; at = text.find("empty name refused", at + 1))
    ++refusals;
  EXPECT_EQ(refusals, 5u) << "one line for each refused name (the call without arguments is a wrong count)";
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The box's page scripts in an untrusted http home page: it reads the navigator texts of
// config.ini, and the page size it declares reaches the window system.
TEST_F(BoxRun, AnHttpPageReadsTheBoxsNavigatorAndDeclaresItsPageSize) {
  const fs::path site = writeSite({{"nav.htm", "<html><head><meta name='page-view-size' content='960*540'><script>"
                                               "location.href = 'seen.htm?' + encodeURIComponent([navigator.appName,"
                                               " navigator.appVersion, navigator.userAgent].join('|'));"
                                               "</script></head></html>"},
                                   {"seen.htm", "<html><body>seen</body></html>"}});
  LoopbackPython python(kFolderServer, site.string());
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  ASSERT_GT(python.port, 0) << "python3 http.server did not start";
  const std::string home = "http://127.0.0.1:" + std::to_string(python.port) + "/nav.htm";
  std::ofstream(dir_ / "config.ini") << "homepage = " << home << "\napp-name = Box Name\nuser-agent = BoxAgent/2\n"
                                     << "debug-webclient-level = 10\ndebug-webcore-level = 7\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  EXPECT_TRUE(waitForLog("seen.htm?Box%20Name%7CTavrix3.0%20brellian%7CBoxAgent%2F2", 120s)) << log();
  EXPECT_TRUE(waitForLog("[WEB] meta set page size: url = " + home + ",w=960,h=540")) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

TEST_F(BoxRun, AnHttpPageGetsTheBoxsStyleRulesAndKeepsItsFocusOutline) {
  // The page's :focus rule tries to take the outline away; the box's focus frame (5 px in the
  // default focus colour) stays. Opacity 0.2 is applied as 0.8, lengths read as numbers,
  // shadows are off and data URLs are PNG.
  const fs::path site = writeSite(
      {{"style.htm",
        "<!DOCTYPE html><html><head><style>a:focus{outline-width:0}#o{opacity:0.2}"
        "#s{text-shadow:1px 1px #f00}</style></head><body>"
        "<a id=l href='#'>link</a><div id=o style='width:100px'>o</div><p id=s>s</p><canvas id=c></canvas>"
        "<script>window.addEventListener('load', function () { setTimeout(function () {"
        " var l = document.getElementById('l'); l.focus(); var f = getComputedStyle(l);"
        " var o = getComputedStyle(document.getElementById('o'));"
        " location.href = 'seen.htm?' + encodeURIComponent(['focus', document.hasFocus(), l.matches(':focus'),"
        "  f.outlineWidth, f.outlineStyle, f.outlineColor, 'opacity', o.opacity, typeof o.width, o.width,"
        "  getComputedStyle(document.getElementById('s')).textShadow,"
        "  document.getElementById('c').toDataURL('image/jpeg').slice(0, 15)].join(' '));"
        "}, 100); });</script></body></html>"},
       {"seen.htm", "<html><body>seen</body></html>"}});
  LoopbackPython python(kFolderServer, site.string());
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  ASSERT_GT(python.port, 0) << "python3 http.server did not start";
  const std::string home = "http://127.0.0.1:" + std::to_string(python.port) + "/style.htm";
  std::ofstream(dir_ / "config.ini") << "homepage = " << home << "\nget-compute-style = yes\nanti-opacity = yes\n"
                                     << "use-force-focus = yes\ndebug-webclient-level = 10\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  EXPECT_TRUE(waitForLog("seen.htm?focus%20true%20true%205px%20solid%20rgb(255%2C%20141%2C%2026)%20opacity%200.8%20"
                         "number%20100%20none%20data%3Aimage%2Fpng",
                         120s))
      << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// A page declaring "Page-Enter" comes in through its reveal in the running box: the box reads
// the declaration, composes the page over what the screen showed tick by tick, and the page's
// root and its elements read their transition texts back once the effect is over (the page
// asks its server for "over.txt" until the test, having seen the effect end in the log, puts
// it there: the first paint that starts the effect may come late on a busy machine).
TEST_F(BoxRun, AnHttpPageEntersThroughItsRevealTransition) {
  const fs::path site = writeSite(
      {{"enter.htm",
        "<html><head><meta http-equiv='Page-Enter' content='revealTrans(duration=1,transition=5)'></head>"
        "<body style='background:#204080'><div id=d style='width:80px;height:40px;background:#fff;"
        "filter:revealTrans(transition=3,duration=1,progress=0.5)'></div><script>"
        "function look() { fetch('over.txt', {cache: 'no-store'}).then(function (r) {"
        " if (!r.ok) return setTimeout(look, 100);"
        " location.href = 'seen.htm?' + encodeURIComponent([document.documentElement.style.filter,"
        "  document.getElementById('d').style.filter].join(' '));"
        "}, function () { setTimeout(look, 100); }); }"
        "window.addEventListener('load', look);</script></body></html>"},
       {"seen.htm", "<html><body>seen</body></html>"}});
  LoopbackPython python(kFolderServer, site.string());
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  ASSERT_GT(python.port, 0) << "python3 http.server did not start";
  const std::string home = "http://127.0.0.1:" + std::to_string(python.port) + "/enter.htm";
  std::ofstream(dir_ / "config.ini") << "homepage = " << home << "\ndebug-webclient-level = 10\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  EXPECT_TRUE(waitForLog("[WEB] pageEnterEffect op=5", 120s)) << log();
  EXPECT_TRUE(waitForLog("[WEB] pageEnterEffect duration=1.000000")) << log();
  ASSERT_TRUE(waitForLog("[WEB] page-enter effect of MainFrame done after", 120s)) << log();
  std::ofstream(site / "over.txt") << "over";
  EXPECT_TRUE(waitForLog("seen.htm?revealTrans(transition%3D5%2Cduration%3D1%2Cprogress%3D1)%20"
                         "revealTrans(transition%3D3%2Cduration%3D1%2Cprogress%3D0.5)",
                         60s))
      << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The first page of a boot already has the box's look: families in the faces the font image's
// font.xml gives them (Arial is DejaVu Sans there, an unknown family the default face), links
// in the default style sheet's colour, no scrollbars, and the box's screen.
TEST_F(BoxRun, TheFirstPageGetsTheBoxsFontsLookAndScreen) {
  const char *text = "<span style='font-family:%s;font-size:40px'>Hamburgefonstiv</span>";
  auto span = [&](const std::string &id, const std::string &family) {
    char line[200];
    std::snprintf(line, sizeof line, text, family.c_str());
    std::string out = line;
    return out.insert(5, " id='" + id + "'");
  };
  const fs::path site = writeSite(
      {{"look.htm",
        "<html><body>" + span("arial", "Arial") + "<br>" + span("sans", "\"DejaVu Sans\"") + "<br>" +
            span("serif", "\"DejaVu Serif\"") + "<br>" + span("unknown", "NoSuchFamily") + "<br>" +
            span("zenhei", "\"WenQuanYi Zen Hei\"") +
            "<br><a id='a' href='/never'>link</a><div id='box' style='width:100px;height:50px;overflow:scroll'>"
            "<div style='height:500px'></div></div><script>"
            "function w(id) { return document.getElementById(id).getBoundingClientRect().width; }"
            "var box = document.getElementById('box');"
            "var checks = [w('arial') == w('sans') ? 'arial' : 'ARIAL', w('arial') != w('serif') ? 'serif' : 'SERIF',"
            " w('unknown') == w('zenhei') ? 'default' : 'DEFAULT',"
            " getComputedStyle(document.getElementById('a')).color == 'rgb(0, 0, 238)' ? 'link' : 'LINK',"
            " box.offsetWidth - box.clientWidth == 0 ? 'noscrollbar' : 'SCROLLBAR',"
            " screen.availHeight == 720 && screen.width == 1280 ? 'screen' : 'SCREEN' + screen.availHeight];"
            "location.href = 'seen.htm?' + checks.join('-');</script></body></html>"},
       {"seen.htm", "<html><body>seen</body></html>"}});
  LoopbackPython python(kFolderServer, site.string());
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  ASSERT_GT(python.port, 0) << "python3 http.server did not start";
  fs::create_directories(dir_ / "FS-ROOT");
  fs::copy_file(fs::path(BOX_EXECUTABLE).parent_path() / "FS-ROOT" / "xfont.dat", dir_ / "FS-ROOT" / "xfont.dat");
  std::ofstream(dir_ / "config.ini") << "homepage = http://127.0.0.1:" << python.port
                                     << "/look.htm\ndebug-webclient-level = 10\ndebug-webcore-level = 7\n";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  EXPECT_TRUE(waitForLog("seen.htm?arial-serif-default-link-noscrollbar-screen", 120s)) << log();
  EXPECT_TRUE(waitForLog("[WEB] pages asking for 'Arial' get 'DejaVu Sans'")) << log();
  EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace box_run
