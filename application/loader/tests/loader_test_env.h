// Shared by the loader tests: a temporary folder with config.ini and the simulator's real NVRAM
// mirrored under it (windevice.ini sizes the "upgrade" block), the box identity served by the
// system information entry, the LAN settings record of the network layer, and a reader of
// NVRAM/upgrade.dat in python3 that decodes the record at its documented offsets.
#pragma once

#include "iploader.h"
#include "loader_api.h"
#include "mc_event.h"
#include "upg_flash.h"

#include "../../../sdk/basesdk/tests/sdk_test_support.h"
#include "netdev_settings.h"
#include "sdk_module.h"
#include "tavrix_porting.h"
#include "wbx_nvram.h"
#include "sdk_timer.h"
#include "transport.h"

#include <random>
#include "wbx_windevice.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace loadertest {

using namespace sdktest;

// The box identity: system information items 12, 22, 37, 43 and 46.
struct Identity {
  std::string boxId = "00100200300400500", aggregate = "1.2", hardware = "HW-2", manufacturer = "0x00B5",
              product = "DVB-IP-7";
};

inline std::mutex &identityLock() {
  static std::mutex m;
  return m;
}
inline Identity &identity() {
  static Identity id;
  return id;
}
inline int systemInfo(int item, char *buffer, int length) {
  std::lock_guard guard(identityLock());
  const Identity &id = identity();
  const std::map<int, const std::string *> items = {
      {12, &id.boxId}, {22, &id.aggregate}, {37, &id.hardware}, {43, &id.manufacturer}, {46, &id.product}};
  const auto found = items.find(item);
  if (found == items.end() || !buffer || length <= 0) return -1;
  std::snprintf(buffer, static_cast<size_t>(length), "%s", found->second->c_str());
  return 0;
}

// The box's address on network device 0, a LAN device (operation 0 answers the type, 4 the
// configuration, which begins with the address).
inline std::atomic<uint32_t> &boxAddress() {
  static std::atomic<uint32_t> a{0x0A00000F};  // 10.0.0.15
  return a;
}
inline int networkIoctl(int device, int op, void *argument) {
  if (device == 0 && op == 0 && argument) {  // the device type: LAN
    *static_cast<int32_t *>(argument) = 1;
    return 0;
  }
  if (device != 0 || op != 4 || !argument) return -1;
  const uint32_t a = boxAddress().load();
  std::memcpy(argument, &a, 4);
  return 0;
}

// Counts the erase and burn calls and their lengths on their way to the real NVRAM.
struct NvramCalls {
  std::vector<int> erases, burns;
};
inline std::mutex &callsLock() {
  static std::mutex m;
  return m;
}
inline NvramCalls &calls() {
  static NvramCalls c;
  return c;
}
inline int countingErase(void *address, int length) {
  {
    std::lock_guard guard(callsLock());
    calls().erases.push_back(length);
  }
  return WinPorting_nvram_erase(address, length);
}
inline int countingBurn(void *address, const void *data, int length, int mode) {
  {
    std::lock_guard guard(callsLock());
    calls().burns.push_back(length);
  }
  return WinPorting_nvram_burn(address, data, length, mode);
}

// Decodes the record of NVRAM/upgrade.dat (sector 0, or the sector given) field by field.
inline constexpr char kRecordReader[] = R"PY(
import struct, sys
data = open(sys.argv[1], 'rb').read()
base = int(sys.argv[2]) * 0x10000 if len(sys.argv) > 2 else 0
rec = data[base:base + 2916]
def text(off, size):
    return rec[off:off + size].split(b'\0', 1)[0].decode('latin-1')
def ip(off):
    v = struct.unpack_from('<I', rec, off)[0]
    return '%d.%d.%d.%d' % (v >> 24, (v >> 16) & 255, (v >> 8) & 255, v & 255)
u32 = lambda off: struct.unpack_from('<I', rec, off)[0]
fields = [
    ('VERSION', rec[0]), ('LENGTH', u32(4)), ('acsServerIP', ip(8)), ('acsServerPort', u32(12)),
    ('m_pppoe_pwd', text(16, 256)), ('m_pppoe_username', text(272, 256)), ('nettype', u32(528)),
    ('lanmode', u32(532)), ('ipaddr', ip(536)), ('netmask', ip(540)), ('gateway', ip(544)),
    ('download_flag', rec[548]), ('download_expt', rec[549]), ('update_filetype', rec[550]),
    ('Task_type', rec[551]), ('update_result', u32(552)), ('reserved', u32(556)), ('MSG_index', text(560, 16)),
] + [('slot%d' % i, text(624 + 192 * i, 192)) for i in range(6)] + [
    ('download_url', text(1816, 256)), ('backup_url', text(2072, 256)), ('start_Flag', u32(2328)),
    ('app_tmp_path', text(2372, 256)), ('app_abs_path', text(2628, 256)),
]
for name, value in fields:
    print('%s=%s' % (name, value))
)PY";

class LoaderEnv : public SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    loadConfig("debug-loader-level = 7\n");
    useNvram(2);
    TAVRIX_PORTING_SET(system_get_info, systemInfo);
    TAVRIX_PORTING_SET(network_ioctl, networkIoctl);
    {
      std::lock_guard guard(identityLock());
      identity() = Identity{};
    }
    boxAddress() = 0x0A00000F;
    onLan();
    IpLoader_resetXmlInfo();
    sdk_modBridge_initialize();
  }
  void TearDown() override {
    sdk_unregisterModule("control");
    sdk_modBridge_finalize();
    gLanSettings = LanSettings{};
    WbxNvram_close();
    WbxInifile_finalizeDevice();
    SdkTest::TearDown();
  }

  // The simulator's NVRAM under the test folder with an erased "upgrade" block of that many
  // sections, erase and burn counted on their way.
  void useNvram(int sections) {
    WbxNvram_close();
    WbxInifile_finalizeDevice();
    fs::remove(dir_ / "NVRAM" / "upgrade.dat");
    const fs::path ini = dir_ / "windevice.ini";
    writeFile(ini, "system.nvram.upgrade.sections = " + std::to_string(sections) + "\n");
    WbxInifile_initDevice();
    ASSERT_TRUE(WbxInifile_load(nullptr, ini.c_str()));
    WbxNvram_instanceAt(dir_.c_str());
    WbxNvram_install();
    TAVRIX_PORTING_SET(nvram_erase, countingErase);
    TAVRIX_PORTING_SET(nvram_burn, countingBurn);
    clearCalls();
  }
  // The NVRAM with banks for system (2 + 2 sections) and appsoft (4 + 4 unless given), skin
  // (1) without its twin, and the upgrade block of 2 sections.
  void useBanks(int appsoftSections = 4) {
    WbxNvram_close();
    WbxInifile_finalizeDevice();
    const fs::path ini = dir_ / "windevice.ini";
    const std::string appsoft = std::to_string(appsoftSections);
    writeFile(ini,
              "system.nvram.upgrade.sections = 2\nsystem.nvram.system.sections = 2\n"
              "system.nvram.system-1.sections = 2\nsystem.nvram.appsoft.sections = " + appsoft +
                  "\nsystem.nvram.appsoft-1.sections = " + appsoft + "\nsystem.nvram.skin.sections = 1\n");
    WbxInifile_initDevice();
    ASSERT_TRUE(WbxInifile_load(nullptr, ini.c_str()));
    reopen();
  }
  // A fresh start of the NVRAM over the files as they are.
  void reopen() {
    WbxNvram_close();
    WbxNvram_instanceAt(dir_.c_str());
    WbxNvram_install();
    TAVRIX_PORTING_SET(nvram_erase, countingErase);
    TAVRIX_PORTING_SET(nvram_burn, countingBurn);
  }
  static void clearCalls() {
    std::lock_guard guard(callsLock());
    calls() = NvramCalls{};
  }
  static NvramCalls takeCalls() {
    std::lock_guard guard(callsLock());
    NvramCalls c = calls();
    calls() = NvramCalls{};
    return c;
  }
  static void setIdentity(const Identity &id) {
    std::lock_guard guard(identityLock());
    identity() = id;
  }
  // The LAN up with a fixed address 10.0.0.15/255.255.255.0 via 10.0.0.1.
  static void onLan(bool dhcp = false) {
    gLanSettings = LanSettings{};
    LanSettingsItem &lan = gLanSettings.item[0];
    lan.lanStatus = ETHERNET_NETWORK_CONNECTED;
    lan.un_DHCPEnable = dhcp ? 0 : 1;
    lan.netpara = {0x0A00000F, 0xFFFFFF00, 0x0A000001};
  }
  static void offLan() { gLanSettings = LanSettings{}; }

  fs::path upgradeFile() const { return dir_ / "NVRAM" / "upgrade.dat"; }
  std::string readFileBytes(const fs::path &path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The python3 reader's "name=value" lines of sector `sector` of upgrade.dat.
  std::map<std::string, std::string> decodeRecord(int sector = 0) {
    const fs::path script = dir_ / "record_reader.py";
    writeFile(script, kRecordReader);
    std::map<std::string, std::string> out;
    const std::string command = std::string(LOADER_PYTHON) + " '" + script.string() + "' '" + upgradeFile().string() +
                                "' " + std::to_string(sector);
    if (FILE *p = popen(command.c_str(), "r")) {
      char line[512];
      while (std::fgets(line, sizeof line, p)) {
        std::string l(line);
        if (!l.empty() && l.back() == '\n') l.pop_back();
        const size_t eq = l.find('=');
        if (eq != std::string::npos) out[l.substr(0, eq)] = l.substr(eq + 1);
      }
      pclose(p);
    }
    return out;
  }
  // The python3 reader's lines for the banks the folder boots: "<type> bank <n> <length>
  // <sha256>" per file type, then "version <text>".
  std::vector<std::string> bootedByReader() const {
    std::vector<std::string> out;
    const std::string command = std::string(LOADER_PYTHON) + " " + NVRAM_BANKS_TOOL + " '" + dir_.string() + "'";
    if (FILE *p = popen(command.c_str(), "r")) {
      char line[512];
      while (std::fgets(line, sizeof line, p)) {
        std::string l(line);
        if (!l.empty() && l.back() == '\n') l.pop_back();
        out.push_back(l);
      }
      pclose(p);
    }
    return out;
  }
  // Runs the generator over (file type, data) pairs and returns the image's bytes.
  std::string generate(const std::vector<std::pair<int, std::string>> &subFiles, const std::string &corrupt = "") {
    std::string command = std::string(LOADER_PYTHON) + " " + UPGRADE_IMAGE_TOOL + " '" + (dir_ / "image.bin").string() + "'";
    for (size_t i = 0; i < subFiles.size(); ++i) {
      const fs::path part = dir_ / ("part" + std::to_string(i));
      writeFile(part, subFiles[i].second);
      command += " " + std::to_string(subFiles[i].first) + ":'" + part.string() + "'";
    }
    if (!corrupt.empty()) command += " --corrupt " + corrupt;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return readFileBytes(dir_ / "image.bin");
  }
  static std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(n, '\0');
    for (char &c : out) c = static_cast<char>(random() & 0xFF);
    return out;
  }
  static std::string log() { return Capture::all(); }
  static bool logged(const std::string &text) { return log().find(text) != std::string::npos; }
};

// A standard description of the test box's identity.
inline std::string standard(int fileType, int type, int flag, const std::string &version,
                     const std::string &idRange = "STBID_start=\"0\" STBID_end=\"9\"") {
  return "<Desc><ParameterList Manufacturer_id=\"0x00B5\" ProductType=\"DVB-IP-7\" HW_Version=\"HW-2\" SW_Version=\"" +
         version + "\" " + idRange + "><DownloadFlag>" + std::to_string(flag) + "</DownloadFlag><DownloadType>" +
         std::to_string(type) + "</DownloadType><UpdateFileType>" + std::to_string(fileType) +
         "</UpdateFileType><DownloadPath>http://up.example/" + version +
         "</DownloadPath><MSG_index>m1</MSG_index><Task_type>260</Task_type>"
         "<ACSSVER_ipaddr>192.168.1.2</ACSSVER_ipaddr></ParameterList></Desc>";
}

inline std::string regional(const std::string &ranges, int type, int flag, const std::string &version = "1.3") {
  return "<Desc><ParameterList Manufacturer_id=\"0x00B5\" HW_Version=\"HW-2\" SW_Version=\"" + version + "\">" + ranges +
         "<DownloadPath>http://region.example/</DownloadPath><DownloadType>" + std::to_string(type) +
         "</DownloadType><DownloadFlag>" + std::to_string(flag) + "</DownloadFlag></ParameterList></Desc>";
}

// A "control" table whose slot 1 records what the loader posts.
inline void registerControl();
struct Posted {
  int code;
  uintptr_t p1, p2;
};
inline std::mutex &postedLock() {
  static std::mutex m;
  return m;
}
inline std::vector<Posted> &posted() {
  static std::vector<Posted> p;
  return p;
}
inline int recordPost(int code, uintptr_t p1, uintptr_t p2) {
  std::lock_guard guard(postedLock());
  posted().push_back({code, p1, p2});
  return 1;
}
inline void registerControl() {
  static void *slots[21] = {};
  slots[1] = reinterpret_cast<void *>(recordPost);
  {
    std::lock_guard guard(postedLock());
    posted().clear();
  }
  SdkModule record{};
  record.table = slots;
  sdk_registerModule("control", &record);
}
inline std::vector<uintptr_t> postedSoFar() {
  std::lock_guard guard(postedLock());
  std::vector<uintptr_t> codes;
  for (const Posted &p : posted()) codes.push_back(p.p1);
  return codes;
}
inline std::vector<Posted> takePosted() {
  std::lock_guard guard(postedLock());
  std::vector<Posted> p = posted();
  posted().clear();
  return p;
}

// The module initialised and started over the recording "control" table: its threads tick
// while a test runs. The configuration is read before the threads start (config.ini is not
// reloaded under running threads).
class RunningLoaderEnv : public LoaderEnv {
 protected:
  virtual std::string configText() const { return "debug-loader-level = 7\n"; }
  void SetUp() override {
    LoaderEnv::SetUp();
    loadConfig(configText());
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    registerControl();
    ASSERT_EQ(Loader_initialize(), 1);
    ASSERT_EQ(Loader_start(), 1);
  }
  void TearDown() override {
    Loader_exit();
    event_manager_finalize();
    LoaderEnv::TearDown();
  }
};

// The running loader with the SDK timer and the transport started (for HTTP peers).
class TransportLoaderEnv : public RunningLoaderEnv {
 protected:
  void SetUp() override {
    RunningLoaderEnv::SetUp();
    ASSERT_EQ(sdk_timer_init(), 0);
    ASSERT_EQ(transport_initialize(), 0);
    ASSERT_EQ(transport_start(), 0);
  }
  void TearDown() override {
    Loader_exit();
    transport_stop();
    sdk_timer_stop();
    sdk_timer_uninit();
    RunningLoaderEnv::TearDown();
  }
};

// Waits (at most 20 s) until pred holds, looking every 5 ms: for peers outside the process.
template <typename Pred>
bool waitUntil(Pred pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A child process run without a shell; with firstLine, the first line of its output is
// returned (the child's output then goes to a pipe that is closed after that line). Killed by its
// id and reaped at destruction.
class Child {
 public:
  Child() = default;
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
  ~Child() { stop(); }
  bool start(std::vector<std::string> args, std::string *firstLine = nullptr) {
    int out[2] = {-1, -1};
    if (firstLine && pipe(out) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      if (firstLine) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
      }
      std::vector<char *> argv;
      for (std::string &a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (!firstLine) return pid_ > 0;
    close(out[1]);
    if (pid_ < 0) {
      close(out[0]);
      return false;
    }
    FILE *f = fdopen(out[0], "r");
    char line[256] = {};
    const bool got = f && std::fgets(line, sizeof line, f);
    if (f) std::fclose(f);
    *firstLine = line;
    return got;
  }
  // Waits for the child's end: its exit status, or -1.
  int wait() {
    int status = 0;
    const pid_t pid = pid_;
    pid_ = -1;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    wait();
  }

 private:
  pid_t pid_ = -1;
};

// True inside a private network namespace whose loopback carries 224.0.0.0/4; outside it runs
// the current test there and returns false (with `skip` set where namespaces are not allowed).
inline bool inMulticastNamespace(std::string &skip) {
  if (std::getenv("LOADER_TEST_NETNS")) return true;
  if (Child probe; !probe.start({"/usr/bin/unshare", "-rn", "/bin/true"}) || probe.wait() != 0) {
    skip = "no network namespaces here";
    return false;
  }
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return false;
  const auto *info = testing::UnitTest::GetInstance()->current_test_info();
  const std::string script =
      "ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo && "
      "exec env LOADER_TEST_NETNS=1 \"$0\" --gtest_filter=" +
      std::string(info->test_suite_name()) + "." + info->name();
  Child run;
  EXPECT_TRUE(run.start({"/usr/bin/unshare", "-rn", "/bin/sh", "-c", script, self}));
  EXPECT_EQ(run.wait(), 0);
  return false;
}

}  // namespace loadertest
