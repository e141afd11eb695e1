// The loader's LAN listener driven from a page of the running box through Tavrix.misc, in a
// private network namespace whose loopback carries 224.0.0.0/4 (the box and its Xvfb run in
// it; nothing leaves the machine). A python3 announcer sends the box an upgrade description
// to 224.1.1.1:9998, and a python3 PC tool, written here from the wire format, probes
// 224.1.1.1:8004, takes the box's connection on port 8003, logs in and reads and sets items.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace box_run {
namespace {

// Sends the file named on the command line as one datagram to the announcement group.
constexpr char kAnnouncer[] = R"PY(
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
with open(sys.argv[1], 'rb') as f:
    s.sendto(f.read(), ('224.1.1.1', 9998))
)PY";

// One session: probe until the box answers, take its connection, log in, GET (the page
// answers with an item), SET the DNS server; each reply is printed as one line.
constexpr char kTool[] = R"PY(
import socket, sys
def say(*words):
    print(*words, flush=True)
srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(('0.0.0.0', 8003))
srv.listen(1)
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
u.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton('127.0.0.1'))
u.bind(('127.0.0.1', 0))
u.settimeout(1)
for attempt in range(60):
    u.sendto(b'where are you?', ('224.1.1.1', 8004))
    try:
        data, _ = u.recvfrom(4096)
        say('ack', data.rstrip(b'\0').decode('latin-1').strip())
        break
    except socket.timeout:
        pass
srv.settimeout(30)
conn, _ = srv.accept()
say('connected')
def exchange(message):
    conn.sendall(message)
    conn.settimeout(30)
    say('reply', repr(conn.recv(4096).decode('latin-1')))
exchange(('0001UserID:%s\r\nUserIDPassword:%s\r\n' % (sys.argv[1], sys.argv[2])).encode())
exchange(b'0010')
exchange(b'0011DNS:8.8.8.8\r\n')
conn.close()
)PY";

constexpr char kDescription[] =
    "<Desc><ParameterList Manufacturer_id=\"0x00B5\" ProductType=\"DVB-IP-7\" HW_Version=\"HW-2\" SW_Version=\"1.3\""
    " STBID_start=\"0\" STBID_end=\"9\"><DownloadFlag>1</DownloadFlag><DownloadType>3</DownloadType>"
    "<UpdateFileType>31</UpdateFileType><DownloadPath>http://up.example/1.3</DownloadPath><MSG_index>m1</MSG_index>"
    "<Task_type>260</Task_type><ACSSVER_ipaddr>192.168.1.2</ACSSVER_ipaddr></ParameterList></Desc>";

}  // namespace

// The page starts the listener with startRemoteCtl(): the announcement is read and checked;
// the tool's GET brings 5985 and the page's appWrite("IPAddress", ...) is the reply; its SET
// brings 5984 and appRead("DNS") reads the new server; stopRemoteCtl() then closes the
// session's connection and the announcement socket, so a second announcement is not read.
TEST_F(BoxRun, APageAnswersTheLanToolThroughTavrixMisc) {
  constexpr const char *kInside = "BOX_LAN_NAMESPACE";
  if (!std::getenv(kInside)) {
    if (std::system("unshare -rn true 2>/dev/null") != 0 || std::system("command -v ip >/dev/null") != 0)
      GTEST_SKIP() << "network namespaces are refused here";
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string script =
        "ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo && exec env " +
        std::string(kInside) + "=1 \"$0\" --gtest_filter=BoxRun.APageAnswersTheLanToolThroughTavrixMisc";
    EXPECT_EQ(std::system(("unshare -rn sh -c '" + script + "' '" + self + "'").c_str()), 0);
    return;
  }
  // The box's identity as the description names it, and the tool's credentials in the store.
  const fs::path base = dir_ / "FS-ROOT" / "c" / "ffs" / "base";
  fs::create_directories(base);
  std::ofstream(dir_ / "values.json")
      << R"({"version": 64, "records": [["UserID", 2, "installer"], ["UserIDPassword", 2, "s3cr3t-pw"]]})";
  runTool(std::string(BOX_PYTHON) + " " + BOX_STORAGE_TOOL + " write '" + (base / "storage.dat").string() + "' '" +
          (dir_ / "values.json").string() + "'");
  std::ofstream(dir_ / "windevice.ini") << "system.window.daemon = no\nsystem.stbid = 00100200300400500\n"
                                           "system.info.22 = 1.2\nsystem.info.37 = HW-2\nsystem.info.43 = 0x00B5\n"
                                           "system.info.46 = DVB-IP-7\n";
  std::ofstream(dir_ / "lan.htm")
      << "<html><body><script>var m = Tavrix.misc;"
         "document.onsystemevent = function (e) {"
         "  if (e.keyCode === 5721) Tavrix.debug('LAN announced');"
         "  if (e.keyCode === 5985) Tavrix.debug('LAN get ' + m.appWrite('IPAddress', '10.1.2.3'));"
         "  if (e.keyCode === 5984) {"
         "    Tavrix.debug('LAN dns ' + m.appRead('DNS'));"
         "    m.stopRemoteCtl(); Tavrix.debug('LAN stopped');"
         "  }"
         "  return 0; };"
         "m.startRemoteCtl(); Tavrix.debug('LAN ready');</script></body></html>";
  std::ofstream(dir_ / "config.ini") << "homepage = file://" << (dir_ / "lan.htm").string()
                                     << "\njs-trusted-origins = file\nuse-tavrix-debug-print = yes\n"
                                        "debug-loader-level = 7\n";
  std::ofstream(dir_ / "announcer.py") << kAnnouncer;
  std::ofstream(dir_ / "tool.py") << kTool;
  std::ofstream(dir_ / "description.xml") << kDescription;
  const std::string announce =
      std::string(BOX_PYTHON) + " '" + (dir_ / "announcer.py").string() + "' '" + (dir_ / "description.xml").string() + "'";

  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  ASSERT_TRUE(waitForLog("Tavrix.debug(LAN ready)", 120s)) << log();
  // The listener checks the description; the simulator keeps no upgrade record region, so
  // the check ends there (-1) and no 5721 follows.
  const std::string checked =
      "[Multicast_IPLoadersockNotify] " + std::to_string(sizeof kDescription - 1) + " bytes checked:";
  runTool(announce);
  EXPECT_TRUE(waitForLog(checked, 60s)) << log();

  const std::string session = runTool(std::string(BOX_PYTHON) + " '" + (dir_ / "tool.py").string() +
                                      "' installer s3cr3t-pw");
  EXPECT_NE(session.find("ack This's TAVRIX!"), std::string::npos) << session;
  EXPECT_NE(session.find("connected\nreply '0001ok!'\n"), std::string::npos) << session << log();
  EXPECT_NE(session.find("reply '0010IPAddress:10.1.2.3\\r\\n'\n"), std::string::npos) << session << log();
  // The page stops the listener as soon as it hears the SET: the session's connection is
  // closed before its reply.
  EXPECT_NE(session.find("reply '0010IPAddress:10.1.2.3\\r\\n'\nreply ''"), std::string::npos)
      << session << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(LAN stopped)", 60s)) << log();
  EXPECT_NE(log().find("Tavrix.debug(LAN get 0)"), std::string::npos) << log();
  EXPECT_NE(log().find("Tavrix.debug(LAN dns 8.8.8.8)"), std::string::npos) << log();

  // Both sockets are closed: a second announcement is heard by no one.
  runTool(announce);
  std::this_thread::sleep_for(2s);
  const std::string text = log();
  EXPECT_EQ(text.find(checked), text.rfind(checked)) << text;
  EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace box_run
