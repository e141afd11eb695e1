// What the mixing-audio tests share: the python3 mixing server of iamp_server.py started on
// 127.0.0.1, the page events the client posts through "control", the box address a "netdev"
// table gives, and the owner events a sound's callback receives.
#ifndef SOUNDEFFECT_IAMP_TEST_SUPPORT_H
#define SOUNDEFFECT_IAMP_TEST_SUPPORT_H

#include "iamp_client.h"
#include "iamp_internal.h"
#include "soundeffect_internal.h"
#include "wave_test_support.h"

#include "mc_file.h"
#include "sdk_module.h"
#include "sdk_test_clock.h"

#include "../../../sdk/basesdk/tests/sdk_test_support.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace iamptest {

// The server script, run without a shell in its own folder and ended by its pid.
class MixServer {
 public:
  bool start(const std::filesystem::path &dir) {
    dir_ = dir;
    std::filesystem::create_directories(dir);
    int out[2];
    if (pipe(out) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      execlp("python3", "python3", IAMP_SERVER_SCRIPT, dir.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char c;
      if (read(out[0], &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    close(out[0]);
    port_ = line.empty() ? 0 : std::atoi(line.c_str());
    return port_ > 0;
  }
  ~MixServer() { stop(); }
  // Ends the server: it writes into its folder until then.
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  uint16_t port() const { return static_cast<uint16_t>(port_); }
  void configure(const std::string &json) const {
    const auto tmp = dir_ / "config.tmp";
    std::ofstream(tmp) << json;
    std::filesystem::rename(tmp, dir_ / "config.json");
  }
  // Bytes for the server to send as they are.
  void inject(const std::string &bytes) {
    const auto tmp = dir_ / "inject.tmp";
    std::ofstream(tmp, std::ios::binary) << bytes;
    char name[32];
    std::snprintf(name, sizeof name, "inject-%04d.bin", injected_++);
    std::filesystem::rename(tmp, dir_ / name);
  }
  // Every request received, as its bytes.
  std::vector<std::string> requests() const {
    std::ifstream in(dir_ / "requests.log", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at; (at = all.find('\0', from)) != std::string::npos; from = at + 1) out.push_back(all.substr(from, at - from));
    return out;
  }
  int connections() const {
    std::ifstream in(dir_ / "connections.log");
    std::string line;
    int n = 0;
    while (std::getline(in, line)) ++n;
    return n;
  }
  std::string frames() const {
    std::ifstream in(dir_ / "frames.bin", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  int injected_ = 0;
};

// Page events posted through the "control" table's slot 1, and the box address of "netdev".
struct Services {
  static std::mutex &lock() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::pair<uintptr_t, uintptr_t>> &events() {
    static std::vector<std::pair<uintptr_t, uintptr_t>> e;
    return e;
  }
  static int post(int kind, uintptr_t p1, uintptr_t p2) {
    if (kind != 0x8006) return 0;
    std::lock_guard hold(lock());
    events().emplace_back(p1, p2);
    return 1;
  }
  static int netdevIoctl(int op, void *out) {
    if (op != 4 || !out) return 0;
    uint32_t *words = static_cast<uint32_t *>(out);
    words[0] = 0xC0A80A21;  // 192.168.10.33
    words[1] = 0xFFFFFF00;
    words[2] = 0xC0A80A01;
    return 1;
  }
  static void install() {
    static void *control[4] = {nullptr, reinterpret_cast<void *>(post), nullptr, nullptr};
    static void *netdev[4] = {reinterpret_cast<void *>(netdevIoctl), nullptr, nullptr, nullptr};
    SdkModule record{};
    record.table = control;
    sdk_registerModule("control", &record);
    record.table = netdev;
    sdk_registerModule("netdev", &record);
    std::lock_guard hold(lock());
    events().clear();
  }
  static int count(uintptr_t value) {
    std::lock_guard hold(lock());
    return static_cast<int>(std::count(events().begin(), events().end(), std::make_pair(uintptr_t{8620}, value)));
  }
};

// The owner events of sounds: (tag of the sound's owner, event, p1).
struct Owner {
  std::mutex lock;
  std::vector<std::vector<int>> events;
  int tag = 0;
  static int callback(void *user, int event, int p1, int) {
    auto *me = static_cast<Owner *>(user);
    std::lock_guard hold(me->lock);
    me->events.push_back({event, p1});
    return 1;
  }
  std::vector<int> eventCodes() {
    std::lock_guard hold(lock);
    std::vector<int> out;
    for (auto &e : events) out.push_back(e[0]);
    return out;
  }
  bool saw(int event) {
    const auto codes = eventCodes();
    return std::find(codes.begin(), codes.end(), event) != codes.end();
  }
};

constexpr uint32_t kLoopback = 0x7F000001;

// Stands in for the TCP transport: started, its connection state set by the test or the
// parser, every request text kept.
struct RecordingTransport {
  SeIampRes ops{};
  std::mutex lock;
  std::vector<std::string> texts;
  std::atomic<int> conn{3};

  static RecordingTransport *of(SeIampRes *r) { return reinterpret_cast<RecordingTransport *>(r); }
  RecordingTransport() {
    ops.destroy = [](SeIampRes *) {};
    ops.write = [](SeIampRes *r, const char *text, int n) {
      std::lock_guard hold(of(r)->lock);
      of(r)->texts.emplace_back(text, static_cast<size_t>(n));
      return 1;
    };
    ops.sendSetup = [](SeIampRes *r, int cseq, uint32_t) {
      std::lock_guard hold(of(r)->lock);
      of(r)->texts.push_back("SETUP CSeq:" + std::to_string(cseq));
      return 1;
    };
    ops.getState = [](SeIampRes *) { return 1; };
    ops.getConn = [](SeIampRes *r) { return of(r)->conn.load(); };
    ops.setConn = [](SeIampRes *r, int s) {
      of(r)->conn = s;
      return 1;
    };
  }
  std::vector<std::string> sent() {
    std::lock_guard hold(lock);
    return texts;
  }
  std::string last() {
    std::lock_guard hold(lock);
    return texts.empty() ? std::string() : texts.back();
  }
};

inline std::string frame(char type, const std::string &payload) {
  char head[16];
  std::snprintf(head, sizeof head, "IAMP%c%08zu", type, payload.size());
  return head + payload;
}
inline std::string reply(int cseq, const std::string &extra = "MixID: 100", const std::string &status = "IAMP/1.1 200 OK") {
  return status + "\r\nCSeq: " + std::to_string(cseq) + "\r\n" + (extra.empty() ? "" : extra + "\r\n") + "\r\n";
}
inline int cseqOf(const std::string &text) {
  std::smatch m;
  return std::regex_search(text, m, std::regex("CSeq: ?([0-9]+)")) ? std::stoi(m[1]) : -1;
}

// The sound-effect module started with its thread, and a client created on that thread.
class IampModule : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    sdktest::Capture::install();
    loadConfig("debug-soundeffect-level = 7\n");
    ASSERT_EQ(McFileSys_setRoot(dir_.c_str()), 1);
    writeFile(dir_ / "soundEffect.xml", "<soundEffectConfig></soundEffectConfig>");
    sdk_modBridge_initialize();
    Services::install();
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(Soundeffect_initialize(), 1);
    ASSERT_EQ(Soundeffect_start(), 1);
    wavetest::onModule([this] { client_ = seIampClient_create(); });
    ASSERT_NE(client_, nullptr);
  }
  void TearDown() override {
    destroyClient();
    EXPECT_EQ(Soundeffect_stop(), 1);
    EXPECT_EQ(Soundeffect_finalize(), 1);
    event_manager_finalize();
    sdk_modBridge_finalize();
    McFileSys_setRoot(nullptr);
    sdk_testClock_reset();
    SdkTest::TearDown();
  }
  void destroyClient() {
    if (!client_) return;
    wavetest::onModule([this] { seIampClient_destroy(client_); });
    client_ = nullptr;
  }
  // Runs nothing on the module thread: what was queued before it has been served.
  static void drain() { wavetest::onModule([] {}); }
  // Owners outlive the client: a test that stops early still has its sounds ended at TearDown,
  // and their callbacks must find the owner alive.
  Owner &newOwner() { return owners_.emplace_back(); }

  std::deque<Owner> owners_;
  seIampClient *client_ = nullptr;
};

// Log lines holding the text.
inline int linesWith(const char *what) {
  int n = 0;
  for (const auto &line : sdktest::Capture::lines()) n += line.find(what) != std::string::npos;
  return n;
}

// The module's client with a recording transport in place of TCP, its session set up; replies
// are fed to the parser on the module thread.
class IampFed : public IampModule {
 protected:
  void SetUp() override {
    IampModule::SetUp();
    if (HasFatalFailure()) return;
    manager_ = seIampClient_manager(client_);
    wavetest::onModule([this] {
      SeIampRes *tcp = manager_->transport;
      manager_->transport = &transport_.ops;
      tcp->destroy(tcp);
      seIampClient_setServer(client_, kLoopback, 5000);
      McMutex_lock(&client_->lock);
      client_->currentIp = kLoopback;
      client_->currentPort = 5000;
      McMutex_unlock(&client_->lock);
    });
  }
  int feed(const std::string &bytes) {
    int used = -1;
    wavetest::onModule([&] { used = seIampManager_parseBuffer(manager_, bytes.data(), static_cast<int>(bytes.size()), 0); });
    return used;
  }
  // A sound whose ADD went out; its id is the ADD's CSeq.
  int addSound(Owner &owner, int tag = 1) {
    const int id = seIampClient_add(client_, "ui://a.wav", 1, 50, tag, &owner, Owner::callback);
    drain();
    return id;
  }
  // The mix id the next PAUSE of the sound carries.
  std::string pauseText(int id) {
    seIampClient_pause(client_, id);
    drain();
    return transport_.last();
  }

  RecordingTransport transport_;
  seIampManager *manager_ = nullptr;
};

// The client against the python3 mixing server on 127.0.0.1.
class IampSession : public IampModule {
 protected:
  void SetUp() override {
    IampModule::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(server_.start(dir_ / "server"));
  }
  // The server ends before the test's folder is removed.
  void TearDown() override {
    destroyClient();
    server_.stop();
    IampModule::TearDown();
  }
  std::string server() const { return "127.0.0.1:" + std::to_string(server_.port()); }
  void connectAndSetUp() {
    seIampClient_setServer(client_, kLoopback, server_.port());
    const int before = Services::count(1);
    ASSERT_EQ(seIampClient_connect(client_), 0);
    ASSERT_TRUE(wavetest::eventually([&] { return Services::count(1) > before; }, std::chrono::seconds(20))) << sdktest::Capture::all();
  }
  bool requestsReach(size_t n) {
    return wavetest::eventually([&] { return server_.requests().size() >= n; }, std::chrono::seconds(20));
  }
  std::string request(size_t i) const {
    const auto all = server_.requests();
    return i < all.size() ? all[i] : std::string();
  }

  MixServer server_;
};

}  // namespace iamptest

#endif
