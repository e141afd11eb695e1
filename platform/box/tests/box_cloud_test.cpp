// The cloud-terminal mode in the running box: the test UI image's trusted page
// ui://test/hls.htm opens "ctid://abc123" with media.AV.open(..., "VOD") on the Enter key; once
// the simulated LAN has reported the network ready, the proxy (a python3 stand-in on 127.0.0.1
// at "vod-cloud-port") receives the request for "{abc123}", and the address it answers reaches
// the front end's local AV sub-player.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../../../sdk/basesdk/tests/sdk_test_support.h"
#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace box_run {
namespace {

// Hex lets the answer travel as a program argument and lets a request that holds a NUL byte be
// matched as plain text in the proxy's log.
std::string hex(const std::string &bytes) { return sdktest::hexOf(bytes); }

// The proxy stand-in with one answer for its first request; ends with the object.
struct CloudProxy {
  CloudProxy(const fs::path &log, const std::string &answer) {
    int out[2];
    if (pipe(out) != 0) return;
    const std::string logText = log.string(), action = "answer:" + hex(answer);
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      execl(BOX_PYTHON, BOX_PYTHON, BOX_CLOUD_PROXY, "0", logText.c_str(), action.c_str(), static_cast<char *>(nullptr));
      // Reached only when the exec failed. _exit skips the exit handlers and the stdio buffers
      // copied from the test process, and closing the pipe gives the parent end of file, hence
      // port 0.
      _exit(127);
    }
    // The parent must drop its own write end, or the read below would never see end of file if the
    // child died without printing.
    close(out[1]);
    FILE *in = fdopen(out[0], "r");
    if (pid < 0 || !in || std::fscanf(in, "%d", &port) != 1) port = 0;
    if (in) fclose(in);
  }
  ~CloudProxy() {
    // kill with pid -1 would signal every process the user may signal, and 0 the test's own
    // process group. The destructor also runs when a failed ASSERT or a skip leaves the test
    // early.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  pid_t pid = -1;
  int port = 0;
};

TEST_F(BoxRun, ACloudContentIdIsResolvedByTheLocalProxyAndItsAddressGoesToTheLocalPlayer) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  const std::string address = "http://127.0.0.1:9/cloud/abc123.ts";
  const fs::path proxyLog = dir_ / "proxy.log";
  std::ofstream(proxyLog).close();
  CloudProxy proxy(proxyLog, "<response><status>0</status><url><![CDATA[" + address + "]]></url></response>");
  ASSERT_GT(proxy.port, 0);
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  fs::copy_file(BOX_TEST_UI_IMAGE, dir_ / "xbrowser.dat");
  fs::copy_file(BOX_AVPLAYER_LIBRARY, dir_ / "libavplayer.so");
  // Written after the proxy has started because it carries the proxy's port. "page-console = file"
  // produces the console.log polled below.
  std::ofstream(dir_ / "config.ini") << "homepage = ui://test/hls.htm?VOD|ctid://abc123\npage-console = file\n"
                                     << "system.window.daemon = no\ndebug-libvod-level = 7\nvod-cloud-port = "
                                     << proxy.port << "\n";
  std::ofstream(dir_ / "windevice.ini") << "system.window.daemon = no\n";
  env_ = {{"SDL_AUDIODRIVER", "dummy"}, {"BOX_FS_ROOT", dir_.string()}};
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  const fs::path console = dir_ / "console.log";
  ASSERT_TRUE(waitUntil([&] { return readFile(console).find("LOCALAV READY 0") != std::string::npos; }, 120s))
      << readFile(console) << log();
  const std::string tv = shownWindow(server.name(), "Tavrix Brellian");
  ASSERT_FALSE(tv.empty()) << "the TV window was never shown";
  // xdotool sends the key to whichever window has the focus, so the TV window gets it before
  // Return is pressed.
  ASSERT_TRUE(runOn(server.name(), {"xdotool", "windowfocus", "--sync", tv}));
  ASSERT_TRUE(waitForLog("[vod_cloud_terminal_proc] UVO_EVENT_TYPE_NETWORK, UVO_IP_NETWORK_READY", 120s)) << log();
  ASSERT_TRUE(runOn(server.name(), {"xdotool", "key", "Return"}));
  // The request ends with a NUL byte, so its hex ends in "00". The newline in the search below
  // makes the match fail if further bytes follow.
  const std::string request = std::string("<request><vod><guid>{abc123}</guid></vod></request>") + '\0';
  EXPECT_TRUE(waitUntil([&] { return readFile(proxyLog).find("req 1 " + hex(request) + "\n") != std::string::npos; },
                        60s))
      << readFile(proxyLog) << log();
  // The address must arrive without its CDATA wrapper: "source = <![CDATA[http..." would not
  // match.
  EXPECT_TRUE(waitForLog("localav_player_open source = " + address + ", type = 10")) << log();
  expectInOrder(log(), {"[VOD][vod_cloud_terminal_request] enter vod_cloud_terminal_request",
                        "[vod_cloud_terminal_proc] VOD_CLOUD_TERMINAL_REQUEST send data!",
                        "[vod_cloud_terminal_deal_response] response url success, url=" + address,
                        "[vod_cloud_terminal_deal_response] call localav_player_open!!"});
  EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace
}  // namespace box_run
