// The LAN upgrade protocol against a PC tool written here in python3 from the wire format: it
// probes 224.1.1.1:8004, reads the acknowledgement, accepts the box's connection on port 8003
// and runs the exchanges the test asks for, one command per line on its stdin. The box side is
// the real loader module ticking, reached through the "loader" table; the credentials come from
// the real settings store. The multicast tests run in a private network namespace whose
// loopback carries 224.0.0.0/4. The session's 1,000 ms rounds run on the SDK clock, which a
// pump thread moves forward while a session runs.
#include "loader_test_env.h"

#include "configure.h"
#include "loader_module.h"
#include "local_upgrade_internal.h"
#include "mc_file.h"
#include "sdk_test_clock.h"
#include "storage_manager.h"

#include <fcntl.h>
#include <sys/socket.h>

namespace {

using namespace loadertest;

constexpr char kTool[] = R"PY(
import socket, sys
srv = None
if sys.argv[1:] != ['deaf']:                # 'deaf': nobody listens on 8003
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(('0.0.0.0', 8003))
    srv.listen(4)
conn = None
print('ready', flush=True)
for line in sys.stdin:
    cmd = line.split()
    if not cmd:
        continue
    try:
        if cmd[0] == 'probe':          # probe <payload hex or -> <seconds>
            u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            u.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton('127.0.0.1'))
            u.bind(('127.0.0.1', 0))
            u.sendto(b'' if cmd[1] == '-' else bytes.fromhex(cmd[1]), ('224.1.1.1', 8004))
            u.settimeout(float(cmd[2]))
            try:
                data, _ = u.recvfrom(4096)
                print('ack', data.hex(), flush=True)
            except socket.timeout:
                print('none', flush=True)
            u.close()
        elif cmd[0] == 'accept':
            srv.settimeout(20)
            conn, _ = srv.accept()
            print('connected', flush=True)
        elif cmd[0] == 'send':
            conn.sendall(bytes.fromhex(cmd[1]))
            print('sent', flush=True)
        elif cmd[0] == 'recv':         # recv <seconds>: one read
            conn.settimeout(float(cmd[1]))
            try:
                data = conn.recv(4096)
                print('data', data.hex() if data else '-', flush=True)
            except socket.timeout:
                print('none', flush=True)
        elif cmd[0] == 'close':
            conn.close()
            conn = None
            print('closed', flush=True)
    except Exception as e:
        print('error', type(e).__name__, flush=True)
)PY";

std::string hex(const std::string &bytes) {
  static const char *digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}
std::string unhex(const std::string &text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}

// The python3 tool as a child with its stdin and stdout on pipes.
class Tool {
 public:
  ~Tool() { stop(); }
  bool start(const std::string &script, const char *mode = "listen") {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      execl(LOADER_PYTHON, LOADER_PYTHON, script.c_str(), mode, static_cast<char *>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
    return pid_ > 0 && line() == "ready";
  }
  // One command, its answer line.
  std::string ask(const std::string &command) {
    std::fprintf(to_, "%s\n", command.c_str());
    std::fflush(to_);
    return line();
  }
  // The bytes of one read on the session, "<none>" after the time-out, "<closed>".
  std::string receive(double seconds = 20) {
    const std::string answer = ask("recv " + std::to_string(seconds));
    if (answer.rfind("data ", 0) != 0) return "<" + answer + ">";
    return answer == "data -" ? "<closed>" : unhex(answer.substr(5));
  }
  void stop() {
    if (to_) std::fclose(to_);
    if (from_) std::fclose(from_);
    to_ = from_ = nullptr;
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

 private:
  std::string line() {
    char buffer[16384] = {};
    if (!from_ || !std::fgets(buffer, sizeof buffer, from_)) return "<eof>";
    std::string l(buffer);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    return l;
  }
  pid_t pid_ = -1;
  FILE *to_ = nullptr, *from_ = nullptr;
};

class LanUpgrade : public RunningLoaderEnv {
 protected:
  void SetUp() override {
    LoaderEnv::SetUp();
    ASSERT_EQ(McFileSys_setRoot(dir_.c_str()), 1);
    loadConfig(configText());
    Configure_finalize();
    Configure_initialize();
    ASSERT_EQ(ADStorage_initialize(), 1);
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    registerControl();
    ASSERT_EQ(Loader_initialize(), 1);
    ASSERT_EQ(Loader_start(), 1);
    api_ = static_cast<const LoaderApi *>(sdk_getModuleOps("loader"));
    ASSERT_NE(api_, nullptr);
  }
  void TearDown() override {
    tool_.stop();
    Loader_exit();
    stopPump();
    event_manager_finalize();
    ADStorage_finalize();
    Configure_finalize();
    McFileSys_setRoot(nullptr);
    sdk_testClock_reset();
    LoaderEnv::TearDown();
  }
  // Moves the SDK clock on while the session runs, so its rounds follow one another quickly.
  void startPump() {
    pumping_ = true;
    pump_ = std::thread([this] {
      while (pumping_.load()) {
        sdk_testClock_advance(250);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  void stopPump() {
    pumping_ = false;
    if (pump_.joinable()) pump_.join();
  }
  bool inNamespace() { return inMulticastNamespace(skip_); }
  // Starts the tool, opens discovery, probes and accepts the box's connection.
  void connect() {
    writeFile(dir_ / "tool.py", kTool);
    ASSERT_TRUE(tool_.start((dir_ / "tool.py").string()));
    startPump();
    ASSERT_EQ(api_->LocalUpgrd_MultiCreate(), 0);
    const std::string ack = tool_.ask("probe " + hex("where are you?") + " 20");
    EXPECT_EQ(ack, "ack " + hex(std::string("This's TAVRIX!\n\0\0\0\0\0", 20)));
    ASSERT_EQ(tool_.ask("accept"), "connected");
  }
  static size_t received() {
    size_t n = 0;
    for (const std::string &l : Capture::lines())
      if (l.find("[LocalUpgrd_DataRecv] ") != std::string::npos && l.find(" bytes: ") != std::string::npos) ++n;
    return n;
  }
  // Sends one message and waits until the box has read it (one message per read).
  void send(const std::string &message) {
    const size_t before = received();
    ASSERT_EQ(tool_.ask("send " + hex(message)), "sent");
    ASSERT_TRUE(waitUntil([&] { return received() > before; })) << message;
  }
  static void setCredentials(const char *user, const char *password) {
    ASSERT_EQ(StorageManager_setValue2("UserID", STORAGE_TYPE_STRING, reinterpret_cast<intptr_t>(user)), 1);
    ASSERT_EQ(StorageManager_setValue2("UserIDPassword", STORAGE_TYPE_STRING, reinterpret_cast<intptr_t>(password)), 1);
  }
  static std::vector<uintptr_t> codes() {
    std::vector<uintptr_t> out;
    for (const Posted &p : takePosted()) out.push_back(p.p1);
    return out;
  }
  const LoaderApi *api_ = nullptr;
  Tool tool_;
  std::thread pump_;
  std::atomic<bool> pumping_{false};
  std::string skip_;
};

class LanUpgradeOpenLogin : public LanUpgrade {
 protected:
  std::string configText() const override { return "debug-loader-level = 7\nlan-upgrade-open-login = yes\n"; }
};

#define LOADER_IN_NAMESPACE()                  \
  if (!inNamespace()) {                        \
    if (!skip_.empty()) GTEST_SKIP() << skip_; \
    return;                                    \
  }

TEST_F(LanUpgrade, OneSessionFromProbeToClose) {
  LOADER_IN_NAMESPACE();
  ASSERT_NO_FATAL_FAILURE(connect());
  // A GET before login is read and ignored: the first reply the tool sees is the refusal of
  // the login that follows it, and no GET event was posted.
  send("0010");
  EXPECT_TRUE(logged("not logged in: ignored"));
  setCredentials("", "");
  send("0001");
  EXPECT_EQ(tool_.receive(), "0100fail!") << "no UserID setting and no open login";
  setCredentials("installer", "s3cr3t-pw");
  send("0001UserID:installer\r\nUserIDPassword:wrong-pw\r\n");
  EXPECT_EQ(tool_.receive(), "0100fail!");
  // The name is found anywhere: "UserID" first matches inside "UserIDPassword".
  send("0001UserIDPassword:s3cr3t-pw\r\nUserID:installer\r\n");
  EXPECT_EQ(tool_.receive(), "0100fail!");
  send("0001UserID:installer\r\nUserIDPassword:s3cr3t-pw\r\n");
  EXPECT_EQ(tool_.receive(), "0001ok!");
  EXPECT_EQ(codes(), std::vector<uintptr_t>{});

  // GET: the page is told, writes an item, and the next writable round sends it.
  send("0010");
  ASSERT_TRUE(waitUntil([&] { return postedSoFar() == std::vector<uintptr_t>{UVO_LOCAL_UPGRADE_GET}; }));
  EXPECT_EQ(api_->LocalUpgrd_AppWrite("IPAddress", "192.168.1.9"), 1);
  EXPECT_EQ(tool_.receive(), "0010IPAddress:192.168.1.9\r\n");
  EXPECT_EQ(LocalUpgrd_testQueued(), 0);
  takePosted();

  // SET: cleared, kept, cut, ignored and set items.
  ASSERT_EQ(api_->LocalUpgrd_AppWrite("Mask", "255.255.255.0"), 1);
  const std::string longLine(300, 'u');
  send("0011DNS:0.0.0.0\r\nUserID:field-user\r\nNTPServices ntp.example\r\nGateway:" + std::string(100, '7') +
       "\r\nAuthURL:" + longLine + "\r\nPPPoEPassword:pppoe-secret\r\nDHCPpassword:dhcp-secret\r\n");
  EXPECT_EQ(tool_.receive(), "0011ok!");
  EXPECT_EQ(codes(), std::vector<uintptr_t>{UVO_LOCAL_UPGRADE_CONFIG_SET});
  EXPECT_EQ(LocalUpgrd_testQueued(), 0) << "a SET drops the lines queued for a GET";
  EXPECT_EQ(api_->LocalUpgrd_AppRead("dns"), nullptr);
  const char *user = api_->LocalUpgrd_AppRead("userid");
  EXPECT_STREQ(user ? user : "", "field-user");
  EXPECT_EQ(api_->LocalUpgrd_AppRead("NTPServices"), nullptr) << "a line without ':' sets nothing";
  EXPECT_EQ(api_->LocalUpgrd_AppRead("AuthURL"), nullptr) << "a line over 255 characters is ignored";
  const char *gateway = api_->LocalUpgrd_AppRead("Gateway");
  EXPECT_EQ(std::string(gateway ? gateway : ""), std::string(19, '7')) << "cut to the item's size - 1";
  const char *pppoe = api_->LocalUpgrd_AppRead("PPPoEPassword");
  EXPECT_STREQ(pppoe ? pppoe : "", "pppoe-secret");

  // Unknown and short codes get no reply; restart does.
  send("0111");
  send("01");
  send("0100");
  EXPECT_EQ(tool_.receive(), "0100ok!") << "the first reply after the bad headers";
  EXPECT_EQ(codes(), std::vector<uintptr_t>{UVO_LOCAL_UPGRADE_RESTART});
  EXPECT_TRUE(logged("data header is ERROR!"));

  // The tool leaves: the session ends and discovery stays closed until the page opens it.
  ASSERT_EQ(tool_.ask("close"), "closed");
  ASSERT_TRUE(waitUntil([] { return logged("peer socket maybe close!"); }));
  EXPECT_EQ(tool_.ask("probe - 1"), "none");
  ASSERT_EQ(api_->LocalUpgrd_MultiCreate(), 0);
  EXPECT_EQ(tool_.ask("probe " + hex(std::string(3000, 'p')) + " 20"),
            "ack " + hex(std::string("This's TAVRIX!\n\0\0\0\0\0", 20)))
      << "a long probe is answered as any other";

  for (const char *secret : {"s3cr3t-pw", "wrong-pw", "pppoe-secret", "dhcp-secret"})
    EXPECT_EQ(Capture::all().find(secret), std::string::npos) << secret << " reached the log";
}

TEST_F(LanUpgradeOpenLogin, AnEmptyUserIdLogsInWhenConfigured) {
  LOADER_IN_NAMESPACE();
  ASSERT_NO_FATAL_FAILURE(connect());
  send("0001");
  EXPECT_EQ(tool_.receive(), "0001ok!");
  send("0100");
  EXPECT_EQ(tool_.receive(), "0100ok!");
}

// A tool that never listens on 8003: three tries, then a session without a connection that
// holds discovery closed until the page resets and opens it again.
TEST_F(LanUpgrade, AToolThatNeverListensKeepsTheSessionUntilReset) {
  LOADER_IN_NAMESPACE();
  writeFile(dir_ / "tool.py", kTool);
  ASSERT_TRUE(tool_.start((dir_ / "tool.py").string(), "deaf"));
  startPump();
  ASSERT_EQ(api_->LocalUpgrd_MultiCreate(), 0);
  ASSERT_EQ(tool_.ask("probe 3f 20").substr(0, 3), "ack");
  ASSERT_TRUE(waitUntil([] { return logged("connect failed 3 times"); })) << log();
  const uint64_t rounds = LocalUpgrd_testRounds();
  ASSERT_TRUE(waitUntil([&] { return LocalUpgrd_testRounds() > rounds + 3; })) << "the session task goes on";
  EXPECT_EQ(api_->LocalUpgrd_MultiCreate(), 0);
  EXPECT_EQ(tool_.ask("probe 3f 1"), "none") << "one tool at a time";
  api_->LocalUpgrd_reset(0);
  ASSERT_EQ(api_->LocalUpgrd_MultiCreate(), 0);
  EXPECT_EQ(tool_.ask("probe 3f 20").substr(0, 3), "ack");
}

int noNetworkDevice(int, int, void *) { return -1; }

TEST_F(LanUpgrade, NoNetworkDeviceMeansNoDiscovery) {
  TAVRIX_PORTING_SET(network_ioctl, noNetworkDevice);
  EXPECT_EQ(api_->LocalUpgrd_MultiCreate(), -1);
  EXPECT_TRUE(logged("[APP][MISC][LocalUpgrd_MultiCreate] network_ioctl failed!\n"));
}

// Resets from the page thread while the session task receives and sends and the tool closes
// its end at the same moment; each round trip starts from a new discovery.
TEST_F(LanUpgradeOpenLogin, ResetWhileTheSessionRuns) {
  LOADER_IN_NAMESPACE();
  writeFile(dir_ / "tool.py", kTool);
  ASSERT_TRUE(tool_.start((dir_ / "tool.py").string()));
  startPump();
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(api_->LocalUpgrd_MultiCreate(), 0) << i;
    ASSERT_EQ(tool_.ask("probe 3f 20").substr(0, 3), "ack") << i;
    ASSERT_EQ(tool_.ask("accept"), "connected");
    ASSERT_EQ(tool_.ask("send " + hex("0001")), "sent");
    std::thread page([&] {
      api_->LocalUpgrd_AppWrite("DNS", "10.0.0.2");
      api_->LocalUpgrd_reset(0);
      api_->LocalUpgrd_AppRead("DNS");
    });
    const std::string answer = tool_.ask(i % 2 ? "close" : "recv 0.01");
    EXPECT_NE(answer, "<eof>") << "the tool is still there (a reset may have cut its read)";
    page.join();
    if (i % 2 == 0) tool_.ask("close");
  }
}

// The item lines of a payload and the lines a page queues, straight through the record.
class LanUpgradeParts : public LoaderEnv {};

TEST_F(LanUpgradeParts, ItemLinesAndPageLines) {
  ASSERT_EQ(LocalUpgrd_New(), 0);
  EXPECT_EQ(LocalUpgrd_findItem("dhcpPASSWORD")->index, 10);
  EXPECT_EQ(LocalUpgrd_findItem("DNSx"), nullptr);
  struct Case {
    std::string payload;
    const char *name;
    const char *value;  // null: absent
  } cases[] = {
      {"DNS:1.2.3.4\r\n", "DNS", "1.2.3.4"},
      {"xDNS:a:b\r\nDNS:c\r\n", "DNS", "a:b"},
      {"DNS:1.2.3.4", "DNS", nullptr},
      {"DNS 1.2.3.4\r\n", "DNS", nullptr},
      {"dns:1.2.3.4\r\n", "DNS", nullptr},
      {"UserIDPassword:pw\r\nUserID:me\r\n", "UserID", "pw"},
      {"AuthURL:" + std::string(248, 'a') + "\r\n", "AuthURL", nullptr},
      {"AuthURL:" + std::string(247, 'a') + "\r\n", "AuthURL", ""},
  };
  for (const Case &c : cases) {
    const auto got = LocalUpgrd_FindItemData(c.payload, c.name);
    EXPECT_EQ(got.has_value(), c.value != nullptr) << c.payload;
    if (got && c.value && *c.value) {
      EXPECT_EQ(*got, c.value);
    }
  }
  // Page lines: unknown names, empty values, long lines and a full reply are refused.
  EXPECT_EQ(LocalUpgrd_AppWrite("NoSuchItem", "1"), 0);
  EXPECT_EQ(LocalUpgrd_AppWrite("DNS", ""), 0);
  EXPECT_EQ(LocalUpgrd_AppWrite("AuthURL", std::string(600, 'h').c_str()), 0);
  int queued = 0;
  while (LocalUpgrd_AppWrite("AuthURL", std::string(400, 'h').c_str()) == 1) ++queued;
  EXPECT_EQ(queued, 4) << "four 410-byte lines fit the 2,044 bytes of a reply, a fifth does not";
  EXPECT_LE(LocalUpgrd_testQueued(), 2048 - 4);
  LocalUpgrd_Delete();
}

}  // namespace
