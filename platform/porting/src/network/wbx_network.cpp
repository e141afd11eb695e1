// The simulator's network devices (see wbx_network.h): the device table and porting calls, the
// LAN device with its monitor, the Wi-Fi dongle, and the dial-up and PPPoE devices over a
// simulated access server.
//
// Locks, in the order they may be taken: the callback lock (held while the box's callback runs,
// so clearing the callback waits for one in progress; recursive, because a callback may call the
// porting calls again), then the state lock. Nothing that holds the state lock calls out: events
// found under it are collected and posted once it is released. The threads (network, dial, ping
// waiters) are joined by exit before the state goes.
#include "wbx_network.h"

#include "sdk_print.h"
#include "sdk_time.h"
#include "tavrix_porting.h"
#include "wbx_logfile.h"
#include "wbx_windevice.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <iterator>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Passed to posix_spawnp in startPing, so the ping tool runs with this process's own environment.
extern char **environ;

namespace {

// Valid indices run from 0 to 9. NetworkDevice_ioctl serves 0, 1, 2, 3, 7 and 9; the other indices
// are counted here but answer -1 there.
constexpr int kDeviceCount = 10;
constexpr int kUserMax = 40;
constexpr int kDialNotification = 52429;
constexpr int kConnected = 0x2000;
constexpr int kDisconnected = 0x2001;
// The states a dial passes before it is connected.
constexpr int kDialStates[] = {0, 1, 2, 3, 4, 5, 6, 10, 14, 18};
// The two LAN intervals are tested with since(), which needs more than the interval to have
// passed; kStatusCheck is compared with >=, so a status check is due at exactly 5001 ms.
constexpr uint32_t kOneSecondCheck = 1000, kTwentySecondCheck = 20000, kStatusCheck = 5001;
// Milliseconds on the NetworkTimer_now clock. kHangUpSpacing is kept by the dial thread, the other
// two by redial().
constexpr uint32_t kHangUpSpacing = 3000, kRedialAfterDrop = 3000, kRedialGiveUp = 60000;

// The values of State::activeKind. kNone is set by hangUp and stops the LAN monitor as well, until
// lanConnect makes the LAN active again.
enum LinkKind { kLan = 0, kDialup = 1, kPppoe = 2, kNone = -1 };

// ---- Events ---------------------------------------------------------------------------------

struct Event {
  int event;
  // Signed, because it carries small codes and errors as well as counts; post() turns it into the
  // callback's unsigned p1.
  intptr_t p1;
  std::string text;  // p2 of event 256
};
using Events = std::vector<Event>;

std::recursive_mutex gCallbackLock;
TavrixNetworkCallback gCallback = nullptr;
uintptr_t gCallbackUser = 0;

// Calls the box's callback (device index 0 for every event); nothing without one.
void notify(int event, uintptr_t p1, uintptr_t p2) {
  // The lock is held across the call itself, so the callback and its user value belong together
  // and neither can be replaced while the box is still inside it. A caller must not hold gLock
  // here: the callback may call an ioctl, which takes gLock.
  std::lock_guard<std::recursive_mutex> guard(gCallbackLock);
  if (gCallback) gCallback(0, event, p1, p2, gCallbackUser);
}

void post(const Events &events) {
  // The text pointer handed to the callback points into this event, so it is valid only during the
  // call; a callback that wants to keep the name servers must copy them.
  for (const Event &e : events)
    notify(e.event, static_cast<uintptr_t>(e.p1),
           e.event == TAVRIX_NETWORK_EVENT_SET_DNS ? reinterpret_cast<uintptr_t>(e.text.c_str()) : 0);
}

// ---- Host facts, read only ----------------------------------------------------------------

struct DefaultRoute {
  std::string interface;
  uint32_t gateway = 0;  // host order, first octet in the top byte
};

// The IPv4 default route from the kernel's routing table.
bool defaultRoute(DefaultRoute &route) {
  std::ifstream table("/proc/net/route");
  std::string line;
  std::getline(table, line);  // the header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway, flags;
    if (!(fields >> name >> destination >> gateway >> flags)) continue;
    // A destination of all zeros marks a default route and flag bit 1 marks it as up. The first
    // such line wins; metrics are not compared.
    if (destination != "00000000" || (std::strtoul(flags.c_str(), nullptr, 16) & 1) == 0) continue;
    route.interface = name;
    route.gateway = ntohl(static_cast<uint32_t>(std::strtoul(gateway.c_str(), nullptr, 16)));
    return true;
  }
  return false;
}

// Address and mask of an interface, or of every IPv4 address the host holds (`all`).
bool interfaceAddress(const std::string &name, uint32_t &address, uint32_t &mask) {
  // Takes the first IPv4 entry whose name matches exactly. When it returns false the two outputs
  // keep what the caller put there, which is why dhcpLease starts them at zero.
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs *a = list; a && !found; a = a->ifa_next) {
    // Interfaces without an address have a null ifa_addr, so that test has to come before the
    // family is read.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || name != a->ifa_name) continue;
    address = ntohl(reinterpret_cast<sockaddr_in *>(a->ifa_addr)->sin_addr.s_addr);
    mask = a->ifa_netmask ? ntohl(reinterpret_cast<sockaddr_in *>(a->ifa_netmask)->sin_addr.s_addr) : 0;
    found = true;
  }
  freeifaddrs(list);
  return found;
}

// Tells lanConnect whether a ping reply may have come from this host itself. Without it, assigning
// the simulator the address its own host uses would look like a conflict with another machine.
bool hostHolds(uint32_t address) {
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool held = false;
  for (ifaddrs *a = list; a && !held; a = a->ifa_next)
    if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET &&
        ntohl(reinterpret_cast<sockaddr_in *>(a->ifa_addr)->sin_addr.s_addr) == address)
      held = true;
  freeifaddrs(list);
  return held;
}

// The host's IPv4 name servers, separated by blanks.
std::string hostNameServers() {
  std::ifstream conf("/etc/resolv.conf");
  std::string line, list;
  while (std::getline(conf, line)) {
    std::istringstream fields(line);
    std::string key, value;
    in_addr probe{};
    // inet_pton filters out IPv6 servers and malformed entries: a line "nameserver ::1" adds
    // nothing. The blank-separated result is the shape reportNameServers splits again.
    if (fields >> key >> value && key == "nameserver" && inet_pton(AF_INET, value.c_str(), &probe) == 1)
      list += (list.empty() ? "" : " ") + value;
  }
  return list;
}

std::string dotted(uint32_t a) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
  return text;
}

// Four decimal parts of 0 to 255.
bool isDottedIpv4(const char *text) {
  int parts = 0;
  const char *p = text;
  while (true) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    // The digit loop below accepts up to four digits, so a part that is too long is noticed and
    // refused instead of being split. The value therefore stays at 9999 or less and cannot
    // overflow.
    unsigned value = 0;
    int digits = 0;
    while (std::isdigit(static_cast<unsigned char>(*p)) && digits < 4) value = value * 10 + (*p++ - '0'), ++digits;
    if (digits > 3 || value > 255) return false;
    ++parts;
    // The text may end only after a fourth part: "1.2.3" fails here, while "1.2.3.4.5" fails on
    // the next line at its fourth dot. A trailing dot fails at the digit test on the next round.
    if (*p == '\0') return parts == 4;
    if (*p != '.' || parts == 4) return false;
    ++p;
  }
}

// A ping target: a dotted address, or a host name of letters, digits, '-' and '.' (at most 63,
// never starting with '-', so it cannot be read as an option).
bool validPingTarget(const char *text) {
  if (text == nullptr || text[0] == '\0' || text[0] == '-') return false;
  if (isDottedIpv4(text)) return true;
  const size_t n = std::strlen(text);
  if (n > 63) return false;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '-' && c != '.') return false;
  }
  return true;
}

// ---- Configuration --------------------------------------------------------------------------

std::string iniText(const char *key, const char *fallback = "") {
  // The key goes through "%s" because the getter takes a format; a percent sign in a key would
  // otherwise be read as a conversion. The fallback replaces a null result only, so an empty
  // string from the getter stays empty.
  const char *v = WbxInifile_getString(nullptr, "%s", key);
  return v ? v : fallback;
}

// The whole value must be a number: "12ms" gives the fallback, not 12, because end then stops at
// the 'm'. Range checks are left to the callers.
int iniNumber(const char *key, int fallback) {
  const char *v = WbxInifile_getString(nullptr, "%s", key);
  if (v == nullptr || *v == '\0') return fallback;
  char *end = nullptr;
  const long n = std::strtol(v, &end, 10);
  return end && *end == '\0' ? static_cast<int>(n) : fallback;
}

// ---- Ping -----------------------------------------------------------------------------------

// Starts `ping` for one echo request without a shell; its output comes through `fd`.
pid_t startPing(const std::string &target, int &fd) {
  // On success the caller owns both the process and the read end, and passes them to finishPing,
  // which closes the one and reaps the other. On failure both pipe ends are closed here and fd is
  // left untouched.
  int pipeFds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child. The copies made by the dup2
  // actions do not inherit the flag, so the child keeps just its standard output and error.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  // One request, a two-second wait, 32 data bytes and no fragmentation. The "--" ends the options,
  // so the target is taken as an operand whatever it looks like.
  std::vector<std::string> args = {"ping", "-c", "1", "-W", "2", "-s", "32", "-M", "do", "--", target};
  std::vector<char *> argv;
  // argv points into the strings of args, so args must not change or go out of scope before the
  // spawn.
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "ping", &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its write end, or finishPing's read would never see end of file after
  // the tool exits.
  close(pipeFds[1]);
  if (pid < 0) {
    close(pipeFds[0]);
    return -1;
  }
  fd = pipeFds[0];
  return pid;
}

// Reads the tool's output to its end, waits for it, and gives the reply's time in whole ms: a
// reply is a line with "bytes from" and "time="; -1 without one or when the tool failed.
int finishPing(pid_t pid, int fd) {
  std::string output;
  char buffer[512];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    // Output beyond the limit is read and dropped. Stopping the read instead could leave the child
    // blocked on a full pipe, and waitpid below would then not return.
    if (output.size() < 16384) output.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A ping killed by stopPingLocked did not exit normally, so it ends here and its result is -1.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const size_t time = line.find("time=");
    if (line.find("bytes from") == std::string::npos || time == std::string::npos) continue;
    const char *digits = line.c_str() + time + 5;
    // Only the whole milliseconds are read: "time=12.7 ms" gives 12 and "time=0.043 ms" gives 0.
    // Zero is thus a real reply, and callers must test for >= 0.
    if (!std::isdigit(static_cast<unsigned char>(*digits))) continue;
    return static_cast<int>(std::strtol(digits, nullptr, 10));
  }
  return -1;
}

// ---- State ----------------------------------------------------------------------------------

struct Dial {
  // Matched against State::rasHandle by the dial thread; once the two differ, this dial has been
  // hung up or replaced and is abandoned.
  uint64_t handle;
  int kind;
  std::string user, password;
  uint32_t notBefore;  // the hang-up spacing
};

// Everything here is guarded by gLock and is replaced as a whole by WinPorting_network_init. A
// reference to it must not be used after gLock has been released and taken again; gState has to be
// read afresh.
struct State {
  // Links
  int activeKind = kLan;
  // It stays set after a refusal or a drop, since a failed connection must still be hung up. While
  // it is non-zero, rasConnect starts no new dial.
  uint64_t rasHandle = 0;  // the access server's connection, 0 for none
  uint64_t nextHandle = 1;
  bool rasUp = false;       // the server's side: the link is connected
  bool rasFailed = false;   // the server dropped it: status queries fail
  int rasState = 0;         // the dial's current state
  std::string dialUser, dialPassword;  // kept for a redial
  // PPPoE
  bool pppoeConnected = false, pppoePending = false;
  // The user and password are what the box set; the address is a copy of the projection, filled in
  // at connect or at the first query that finds it empty.
  std::string pppoeUser, pppoePassword, pppoeAddress;
  uint32_t pppoeCheckTime = 0;
  // Dial-up
  bool dialConnected = false, dialDropped = false, redialing = false, userHungUp = false;
  int dialErrors = 0;
  std::string dialupUser, dialupPassword, dialupAddress;
  // All are NetworkTimer_now times. lastDrop also serves as a flag: 0 means no drop is being
  // timed. lastHangUpOrCheck is set by a user hang-up too, which puts the next dial-up status
  // check 5001 ms after it.
  uint32_t lastDial = 0, lastHangUpOrCheck = 0, lastDrop = 0, lastHangUp = 0;
  // Needed because 0 is a possible clock value, so lastHangUp alone cannot say whether a hang-up
  // ever took place.
  bool everHungUp = false;
  // LAN
  int lanState = -1, previousLanState = -1;
  // dhcpPhase is 0 without a DHCP connect, 1 after one and 2 once the twenty-second check has been
  // made. addressMode is -1 before a connect, 0 for a fixed address and 1 for DHCP. reportState is
  // 1 while name servers wait to be reported and 2 once they were.
  int dhcpPhase = 0, addressMode = -1, reportState = 0;
  bool dnsFromUser = false;
  uint32_t lastOneSecond = 0, lastTwentySecond = 0;
  // The list last worked out by lanIfconfig, cut to 32 characters there; reportNameServers reads
  // it from here.
  std::string nameServers;
  NetworkIfconfig fixed{};
  std::string fixedNameServer;
  // The test hook's setting: -1 for none, 0 for down, 1 for up. It survives a re-initialise.
  int lanOverride = -1;
  // What the box set on the LAN (ops 13, 58, 68) and the lease of the last DHCP connect.
  int nicMode = 0;
  int ipVersion = 0;
  // Kept as given, up to 255 characters, and read back through WbxNetwork_lanRecord; the
  // name-server events do not use it.
  std::string dnsServers;
  uint32_t leaseObtained = 0;  // uptime seconds, 0 before a DHCP connect
};

std::mutex gLock;  // the state lock
std::unique_ptr<State> gState;
// The clock base lies outside State, so a re-initialise does not set the time back.
// NetworkTimer_now changes both values without a lock of its own and has to be called with gLock
// held.
bool gClockStarted = false;
int64_t gClockBase = 0;

// Threads live beside the state and outlive a re-initialise.
struct Threads {
  std::thread network, dial;
  bool running = false;
  std::condition_variable wake;  // network thread, with gLock
  // Signalled for a new dial, for a clock jump and at exit; dialThread waits on it both for work
  // and for the hang-up spacing.
  std::condition_variable dialWake;
  std::deque<Dial> dials;
  // The id from sdk_time_addWakeListener; 0 means nothing has to be removed.
  int wakeListener = 0;
  // Raised with each request to look again, so that the network thread's wait can tell a request
  // from a spurious wake-up.
  uint64_t wakeCount = 0;
  // The ping that may be stopped, or -1. Its waiter clears it, unless a newer ping has taken its
  // place.
  pid_t pingPid = -1;
  // A waiter that has finished stays here, still joinable, until exit swaps the list out and joins
  // it.
  std::vector<std::thread> pingWaiters;
};
Threads gThreads;

// NetworkTimer_now: ms since its first call, on the SDK clock (which follows the test clock).
uint32_t NetworkTimer_now() {
  const int64_t now = sdk_time_getMs();
  if (!gClockStarted) {
    gClockStarted = true;
    gClockBase = now;
  }
  // Cut to 32 bits, so the count wraps after about 49.7 days; times must be compared by their
  // difference, as since() and dialWait do.
  return static_cast<uint32_t>(now - gClockBase);
}

// Unsigned subtraction keeps this right across the wrap: from 0xFFFFFF00 to 0x00000400 is 0x500,
// or 1280 ms, which is more than 1000. The test is strict, so exactly 1000 ms is not yet enough.
bool since(uint32_t then, uint32_t interval, uint32_t now) { return now - then > interval; }

void log(const char *tag, const char *text) { WbxLogfile_print("[PLATFORM][porting][%s] %s", tag, text); }

// The simulated cable: the test hook, windevice.ini, or the host's default route.
bool lanLinkUp(const State &s) {
  // The hook outranks the configuration. Any rule other than "up" or "down", in either case of
  // letters, acts as "auto" and follows the host's default route.
  if (s.lanOverride >= 0) return s.lanOverride == 1;
  const std::string rule = iniText("system.network.lan.link", "auto");
  if (strcasecmp(rule.c_str(), "up") == 0) return true;
  if (strcasecmp(rule.c_str(), "down") == 0) return false;
  DefaultRoute route;
  return defaultRoute(route);
}

struct Lease {
  uint32_t address = 0, mask = 0, gateway = 0;
  std::string nameServers;
};

// The DHCP lease the simulated server gives: windevice.ini, else the host's own facts.
Lease dhcpLease() {
  // Worked out anew on each call and not stored, so a change in the configuration or on the host
  // shows at the next query.
  Lease l;
  DefaultRoute route;
  const bool haveRoute = defaultRoute(route);
  uint32_t hostAddress = 0, hostMask = 0;
  if (haveRoute) interfaceAddress(route.interface, hostAddress, hostMask);
  // Each field falls back by itself, so a configured address may be combined with the host's mask.
  // A configured value without three dots becomes 0 and does not fall back, which lanMonitor then
  // treats as a missing address.
  auto pick = [](const char *key, uint32_t host) {
    const std::string v = iniText(key);
    return v.empty() ? host : NetworkAddress_parse(v.c_str());
  };
  l.address = pick("system.network.lan.dhcp.address", hostAddress);
  l.mask = pick("system.network.lan.dhcp.mask", hostMask);
  l.gateway = pick("system.network.lan.dhcp.gateway", haveRoute ? route.gateway : 0);
  l.nameServers = iniText("system.network.lan.dhcp.dns");
  if (l.nameServers.empty()) l.nameServers = hostNameServers();
  return l;
}

// ---- The access server ----------------------------------------------------------------------

std::string rasAddress() { return iniText("system.network.ras.address", "10.64.64.64"); }

// The connection status query: false when there is no link or the server dropped it.
bool rasStatus(const State &s, int &state) {
  // False covers a hung-up link, a refused dial and a dropped link alike. During a dial the answer
  // is true with an intermediate state, so callers have to compare with kConnected.
  if (s.rasHandle == 0 || s.rasFailed) return false;
  state = s.rasUp ? kConnected : s.rasState;
  return true;
}

// The PPP projection's address, or empty.
std::string rasProjection(const State &s) { return s.rasHandle && s.rasUp ? rasAddress() : std::string(); }

// Queues a dial on the dial thread; a dial within the hang-up spacing waits there.
uint64_t startDial(State &s, int kind, const std::string &user, const std::string &password) {
  // The handle is valid before the dial thread has done anything, so a second connect already
  // finds a connection. A dial still in progress under the old handle stops at its next check.
  s.rasHandle = s.nextHandle++;
  s.rasUp = s.rasFailed = false;
  s.rasState = 0;
  s.dialUser = user;
  s.dialPassword = password;
  // A hang-up at 10,000 ms keeps the next dial back until 13,000 ms. Zero lets a first dial start
  // at once.
  const uint32_t notBefore = s.everHungUp ? s.lastHangUp + kHangUpSpacing : 0;
  gThreads.dials.push_back({s.rasHandle, kind, user, password, notBefore});
  gThreads.dialWake.notify_all();
  return s.rasHandle;
}

// Clearing the handle is also what cancels a dial under way. The connected flags are left alone:
// the timer's status checks find that the link no longer answers, clear them and send the event.
void hangUp(State &s) {
  s.rasHandle = 0;
  s.rasUp = s.rasFailed = false;
  s.activeKind = kNone;
  s.lastHangUp = NetworkTimer_now();
  s.everHungUp = true;
}

// The dial notifications, on the dial thread.
void RasDialFunc_PPP(State &s, int message, int state, int error, Events &out) {
  if (message != kDialNotification) return;
  // Raises dialErrors, which makes the timer process redial unless the user hung up. The code goes
  // on to the state tests, but the refusal's state 5 matches neither of them.
  if (error != 0) {
    s.dialConnected = false;
    ++s.dialErrors;
    out.push_back({TAVRIX_NETWORK_EVENT_LINK_DOWN, 0, {}});
    log("RasDialFunc_PPP", "PPP.Error...please check the username password value!!\n");
  }
  WbxLogfile_print("[PLATFORM][porting][RasDialFunc_PPP] state %d\n", state);
  if (state == kConnected) {
    // rasProjection gives an address only while rasUp is set, so dialThread has to set rasUp
    // before it sends this notification.
    s.dialupAddress = rasProjection(s);
    s.dialConnected = true;
    s.dialDropped = false;
    out.push_back({TAVRIX_NETWORK_EVENT_LINK_UP, 0, {}});
    log("RasDialFunc_PPP", "PPP.connect success!!...\n");
  } else if (state == kDisconnected) {
    s.dialConnected = false;
    s.dialDropped = true;
    s.lastDrop = NetworkTimer_now();
  }
}

void RasDialFunc(State &s, int message, int state, int error, Events &out) {
  if (message != kDialNotification) return;
  if (error != 0) {
    s.pppoeConnected = s.pppoePending = false;
    // Nothing is reported once a hang-up has left no active link. Unlike the dial-up case, the
    // error number goes to the box, and no redial follows.
    if (s.activeKind != kNone) out.push_back({TAVRIX_NETWORK_EVENT_PPPOE_FAILED, error, {}});
    log("RasDialFunc", "PPPOE.Error.please check the username password value!!\n");
  }
  static constexpr struct {
    int state;
    const char *name;
  } kNames[] = {{0, "RASCS_OpenPort"}, {1, "RASCS_PortOpened"}, {14, "RASCS_Authenticated"}};
  const char *name = nullptr;
  for (const auto &n : kNames)
    if (n.state == state) name = n.name;
  if (name) WbxLogfile_print("[PLATFORM][porting][RasDialFunc] %s\n", name);
  else WbxLogfile_print("[PLATFORM][porting][RasDialFunc] state %d\n", state);
  if (state == kConnected) {
    s.pppoeAddress = rasProjection(s);
    // pppoePending asks the timer process to confirm the link's address and name servers before
    // its other checks go on.
    s.pppoeConnected = s.pppoePending = true;
    out.push_back({TAVRIX_NETWORK_EVENT_PPPOE_READY, 0, {}});
    log("RasDialFunc", "PPPOE.connect success!!...\n");
  } else if (state == kDisconnected) {
    s.pppoeConnected = s.pppoePending = false;
  }
}

void dialNotice(State &s, int kind, int state, int error, Events &out) {
  if (kind == kDialup) RasDialFunc_PPP(s, kDialNotification, state, error, out);
  else RasDialFunc(s, kDialNotification, state, error, out);
}

// Waits on the dial thread (state lock held by `lock`) until `pred` or the SDK clock reaches
// `until`; false when the threads are stopping.
template <class Pred>
bool dialWait(std::unique_lock<std::mutex> &lock, uint32_t untilMs, Pred pred) {
  while (gThreads.running && !pred()) {
    const uint32_t now = NetworkTimer_now();
    // The difference is taken as signed, so a moment already past counts as reached even across
    // the clock's wrap. An `until` of 0, the mark for no spacing, returns at once while the clock
    // is below 2^31 ms.
    if (static_cast<int32_t>(untilMs - now) <= 0) return true;
    // The wait runs in real time while the deadline is on the SDK clock. clockJumped therefore
    // signals dialWake, and the loop works out the remaining time again.
    gThreads.dialWake.wait_for(lock, std::chrono::milliseconds(untilMs - now));
  }
  return gThreads.running;
}

// The access server's side of each dial: the states, then connected or the refusal.
void dialThread() {
  std::unique_lock<std::mutex> lock(gLock);
  while (gThreads.running) {
    if (gThreads.dials.empty()) {
      gThreads.dialWake.wait(lock);
      continue;
    }
    // Copied, because the entry leaves the queue on the next line and the lock is released several
    // times while the dial runs.
    const Dial d = gThreads.dials.front();
    gThreads.dials.pop_front();
    // Has to be asked again after each stretch without the lock: the dial may have been hung up or
    // replaced, or the state made again. gState is read afresh each time for the same reason.
    auto current = [&] { return gState && gState->rasHandle == d.handle; };
    // A dial whose handle has gone stale during the spacing is dropped without a single
    // notification.
    if (!dialWait(lock, d.notBefore, [] { return false; }) || !current()) continue;
    const int dialMs = std::max(0, iniNumber("system.network.ras.dial-ms", 500));
    // Ten states and one further share: the default 500 ms gives 500 / 11 = 45 ms a step, so the
    // outcome comes after about 450 ms. The steps are slept in real time and do not follow the
    // test clock.
    const auto step = std::chrono::milliseconds(dialMs / static_cast<int>(std::size(kDialStates) + 1));
    bool going = true;
    for (int state : kDialStates) {
      if (!current()) {
        going = false;
        break;
      }
      gState->rasState = state;
      Events events;
      dialNotice(*gState, d.kind, state, 0, events);
      // The callback may call ioctls that need gLock, and a hang-up has to get in between the
      // steps, so both the posting and the sleep run unlocked.
      lock.unlock();
      post(events);
      std::this_thread::sleep_for(step);
      lock.lock();
    }
    if (!going || !gThreads.running || !current()) continue;
    const std::string user = iniText("system.network.ras.user");
    // The raw pointer keeps null apart from empty: null accepts any password, whereas an empty
    // string demands an empty one. For the user name, both accept anyone.
    const char *password = WbxInifile_getString(nullptr, "system.network.ras.password");
    const bool accepted = (user.empty() || user == d.user) && (!password || d.password == password);
    Events events;
    if (accepted) {
      // Set before the notification, which reads the address through rasProjection and would get
      // an empty one otherwise.
      gState->rasUp = true;
      gState->rasState = kConnected;
      dialNotice(*gState, d.kind, kConnected, 0, events);
    } else {
      // The connection stays until it is hung up, as a refused dial's does; it answers no status.
      gState->rasFailed = true;
      // State 5 is just the step at which the refusal is reported; the error argument is what
      // makes the handlers treat it as a failure.
      dialNotice(*gState, d.kind, 5, WBX_NETWORK_ERROR_AUTHENTICATION, events);
    }
    lock.unlock();
    post(events);
    lock.lock();
  }
}

// ---- LAN ------------------------------------------------------------------------------------

// The interface configuration as op 4 gives it (name-server events into `out`).
void lanIfconfig(State &s, NetworkIfconfig &c, Events &out) {
  // This is more than a query: on the LAN it refreshes s.nameServers and may queue events, so each
  // call by the box or the monitor can send them again.
  c = NetworkIfconfig{};
  if ((s.activeKind == kDialup || s.activeKind == kPppoe) && s.rasHandle) {
    // On a dial-up or PPPoE link only the address is filled in; mask and gateway stay 0. If no
    // address is known yet, the LAN's configuration is given instead.
    const std::string address = s.activeKind == kPppoe ? s.pppoeAddress : s.dialupAddress;
    if (!address.empty()) {
      c.address = NetworkAddress_parse(address.c_str());
      return;
    }
  }
  if (s.addressMode == -1) return;  // never connected
  if (s.addressMode == 1) {
    const Lease l = dhcpLease();
    c.address = l.address;
    c.mask = l.mask;
    s.nameServers = l.nameServers.substr(0, 32);
    // Sends the whole list as one text with n = 1, unlike reportNameServers, which sends one entry
    // per event.
    out.push_back({TAVRIX_NETWORK_EVENT_SET_DNS, 1, s.nameServers});
    c.gateway = l.gateway;
    // The leased gateway is also stored in the fixed settings, so a later connect with a fixed
    // address starts from it unless the box sets a new configuration.
    if (c.gateway) s.fixed.gateway = c.gateway;
    else out.push_back({TAVRIX_NETWORK_EVENT_ADDRESS_FAILED, 11, {}});
  } else {
    c.address = s.fixed.address;
    c.mask = s.fixed.mask;
    c.gateway = s.fixed.gateway;
    s.nameServers = s.fixedNameServer.substr(0, 32);
  }
}

// Each blank-separated entry of the name-server list as event 256 with n = 1, 2, ...
void reportNameServers(State &s, Events &out) {
  std::istringstream entries(s.nameServers.substr(0, 160));
  int n = 0;
  for (std::string entry; entries >> entry;) {
    out.push_back({TAVRIX_NETWORK_EVENT_SET_DNS, ++n, entry.substr(0, 63)});
    // Set inside the loop, so an empty list leaves the report pending.
    s.reportState = 2;
  }
}

// The mask's class against the gateway: 0 when they agree, else the reason.
int maskReason(const NetworkIfconfig &f) {
  // Reasons 21 and 22 go out as the p1 of the address-failed event: 21 for a mask whose first
  // octet is not 255, 22 for an address and gateway on different networks.
  const uint32_t m = f.mask;
  if ((m >> 24) != 0xFF) return 21;
  int octets = ((m >> 16) & 0xFF) != 0xFF ? 1 : ((m >> 8) & 0xFF) != 0xFF ? 2 : 3;
  const uint32_t keep = octets == 1 ? 0xFF000000u : octets == 2 ? 0xFFFF0000u : 0xFFFFFF00u;
  return (f.address & keep) == (f.gateway & keep) ? 0 : 22;
}

// The caller holds gLock through `lock`; the fixed-address path releases it for the ping, after
// which `s` must not be used. The queued events, the two connecting ones included, are sent once
// the whole operation has ended.
int lanConnect(State &s, intptr_t how, Events &out, std::unique_lock<std::mutex> &lock) {
  s.activeKind = kLan;
  out.push_back({TAVRIX_NETWORK_EVENT_LAN_CONNECTING, 0, {}});
  out.push_back({TAVRIX_NETWORK_EVENT_CONNECTING, 0, {}});
  // By now the LAN is already the active link and both connecting events are queued, even for a
  // value that is refused here.
  if (how != TAVRIX_NETWORK_LAN_ASSIGN_IP && how != TAVRIX_NETWORK_LAN_DHCP) return -1;
  const bool up = lanLinkUp(s);
  s.lanState = up ? 1 : 0;
  if (how == TAVRIX_NETWORK_LAN_DHCP) {
    if (!up) {
      out.push_back({TAVRIX_NETWORK_EVENT_ADDRESS_FAILED, 10, {}});
      return -1;
    }
    s.dhcpPhase = 1;
    s.addressMode = 1;
    s.leaseObtained = static_cast<uint32_t>(sdk_time_getMs() / 1000);
    if (s.leaseObtained == 0) s.leaseObtained = 1;  // 0 stands for "no lease"
    if (!s.dnsFromUser) s.reportState = 1;
    // Restarting both timers gives the new connection a full second and a full twenty seconds
    // before the monitor's first checks.
    s.lastOneSecond = s.lastTwentySecond = NetworkTimer_now();
    out.push_back({TAVRIX_NETWORK_EVENT_ADDRESS_READY, 0, {}});
    return 0;
  }
  if (!up) {
    out.push_back({TAVRIX_NETWORK_EVENT_ADDRESS_FAILED, 24, {}});
    return -1;
  }
  // Does another machine answer at the address? The ping runs without the state lock.
  const NetworkIfconfig f = s.fixed;
  lock.unlock();
  int fd = -1;
  const pid_t pid = startPing(dotted(f.address), fd);
  const bool answered = pid > 0 && finishPing(pid, fd) >= 0;
  const bool own = hostHolds(f.address);
  lock.lock();
  // Exit may have removed the state during the ping; there is then nothing left to update.
  if (!gState) return -1;
  State &t = *gState;  // the state may have been made again meanwhile
  // Phase 0 and report state 0 keep the monitor from reporting name servers for a fixed address;
  // only its twenty-second address check still applies.
  t.dhcpPhase = 0;
  t.addressMode = 0;
  t.reportState = 0;
  t.lastOneSecond = t.lastTwentySecond = NetworkTimer_now();
  // A reply counts as a conflict only when the address is not the host's own. Reason 20 fails the
  // connect, although the address mode has already become fixed.
  if (answered && !own) {
    out.push_back({TAVRIX_NETWORK_EVENT_ADDRESS_FAILED, 20, {}});
    return -1;
  }
  // A mask that does not fit is reported but does not stop the connect: the box gets
  // address-failed, then address-ready, and the result is 0.
  if (const int reason = maskReason(f)) out.push_back({TAVRIX_NETWORK_EVENT_ADDRESS_FAILED, reason, {}});
  t.lanState = 1;
  out.push_back({TAVRIX_NETWORK_EVENT_ADDRESS_READY, 0, {}});
  return 0;
}

// The sent (19) or received (20) packets of the host's default-route interface.
int packetCount(int op, int32_t *out) {
  DefaultRoute route;
  // Without a default route there is no interface to count on, so the result is -1 and *out stays
  // as it was. The same holds when the counter cannot be read.
  if (!out || !defaultRoute(route)) return -1;
  std::ifstream counter("/sys/class/net/" + route.interface + "/statistics/" +
                        (op == TAVRIX_NETWORK_GET_SENT_PACKAGES ? "tx_packets" : "rx_packets"));
  unsigned long long n = 0;
  if (!(counter >> n)) return -1;
  *out = static_cast<int32_t>(n);
  return 0;
}

void stopPingLocked() {
  // The test for a positive pid matters: kill with -1, the idle value, would signal every process
  // this one may signal. Reaping and reporting are left to the waiter, which sees the killed tool
  // as a failure and posts -1.
  if (gThreads.pingPid > 0) kill(gThreads.pingPid, SIGKILL);
}

// Op 21: starts the tool and a waiter that posts event 17 when it ends; returns at once.
int startPingOp(const char *target, std::unique_lock<std::mutex> &lock) {
  if (!validPingTarget(target)) {
    // The lock is given up for the direct notify, since the callback may call back into the
    // ioctls. The failure event thus reaches the box before this call returns; the state must not
    // be relied on afterwards.
    lock.unlock();
    notify(TAVRIX_NETWORK_EVENT_PING_RESULT, static_cast<uintptr_t>(-1), 0);
    lock.lock();
    return -1;
  }
  // One ping runs at a time. The old one's waiter still posts its own result, normally -1, so the
  // box may get that event after it has started the new ping.
  stopPingLocked();
  int fd = -1;
  const pid_t pid = startPing(target, fd);
  if (pid < 0) {
    WbxLogfile_print("[PLATFORM][porting][LanNetwork_ioctl] the ping tool cannot be started\n");
    lock.unlock();
    notify(TAVRIX_NETWORK_EVENT_PING_RESULT, static_cast<uintptr_t>(-1), 0);
    lock.lock();
    return -1;
  }
  gThreads.pingPid = pid;
  // Captures by value, as the locals are gone when the thread runs. From here on the waiter owns
  // the process and the descriptor.
  gThreads.pingWaiters.emplace_back([pid, fd] {
    const int ms = finishPing(pid, fd);
    {
      std::lock_guard<std::mutex> guard(gLock);
      // A newer ping may have been started by now; clearing its pid would leave it beyond the
      // reach of the stop operation.
      if (gThreads.pingPid == pid) gThreads.pingPid = -1;
    }
    // Posted after the guard's block has ended, so the callback runs without gLock. The step
    // through intptr_t keeps -1 as -1 at pointer width.
    notify(TAVRIX_NETWORK_EVENT_PING_RESULT, static_cast<uintptr_t>(static_cast<intptr_t>(ms)), 0);
  });
  return 0;
}

// Op 55: the DHCP server's answer of the last DHCP connect (zeros before one, or while the LAN
// has a fixed address). The server is windevice.ini's "system.network.lan.dhcp.server", else
// the lease's gateway; the lease lasts "system.network.lan.dhcp.lease" seconds (86400).
void dhcpOption(const State &s, NetworkDhcpOption &o) {
  o = NetworkDhcpOption{};
  // Both tests are needed: leaseObtained keeps its value when the LAN later gets a fixed address,
  // and addressMode then tells that the lease no longer applies.
  if (s.addressMode != 1 || s.leaseObtained == 0) return;
  const std::string server = iniText("system.network.lan.dhcp.server");
  o.serverIP = server.empty() ? dhcpLease().gateway : NetworkAddress_parse(server.c_str());
  o.port = 67;
  const int lease = iniNumber("system.network.lan.dhcp.lease", 86400);
  o.leaseObtained = s.leaseObtained;
  // With the default lease, one obtained at 100 s expires at 86,500 s. A configured lease of zero
  // or less counts as the default.
  o.leaseExpires = s.leaseObtained + static_cast<uint32_t>(lease > 0 ? lease : 86400);
}

// `lock` is held on entry and on return, but connect, set-ifconfig and ping may release it in
// between. After such a release `s` may refer to a state that is gone.
int LanNetwork_ioctl(State &s, int op, void *argument, Events &out, std::unique_lock<std::mutex> &lock) {
  switch (op) {
    case TAVRIX_NETWORK_GET_DEVICE_TYPE:
      if (!argument) return -1;
      *static_cast<int32_t *>(argument) = TAVRIX_NETWORK_DEVICE_LAN;
      return 0;
    case TAVRIX_NETWORK_CONNECT: return lanConnect(s, reinterpret_cast<intptr_t>(argument), out, lock);
    // Touches lanState only. The LAN stays the active link and the monitor reads the cable again
    // at its next check, so no link-down event follows from this alone.
    case TAVRIX_NETWORK_DISCONNECT: s.lanState = 0; return 0;
    case TAVRIX_NETWORK_SET_IFCONFIG: {
      if (!argument) return -1;
      s.fixed = *static_cast<const NetworkIfconfig *>(argument);
      // The box fills in its first name server; only a dotted address is taken.
      char buffer[40] = {};
      lock.unlock();
      // p1 packs 1 into the upper half and the buffer size into the lower: 0x10000 | 40 = 0x10028.
      // The box is called directly, not through `out`, because its answer is needed before this
      // operation can finish.
      notify(TAVRIX_NETWORK_EVENT_GET_DNS, (1u << 16) | sizeof buffer, reinterpret_cast<uintptr_t>(buffer));
      lock.lock();
      // The callback may have filled the buffer to its last byte; the terminator bounds the text
      // before it is parsed.
      buffer[sizeof buffer - 1] = '\0';
      // Uses gState and not `s`, since the state may have been removed or replaced during the
      // callback.
      if (gState) gState->fixedNameServer = isDottedIpv4(buffer) ? buffer : "";
      return 0;
    }
    case TAVRIX_NETWORK_GET_IFCONFIG:
      if (!argument) return -1;
      lanIfconfig(s, *static_cast<NetworkIfconfig *>(argument), out);
      return 0;
    case TAVRIX_NETWORK_GET_STATUS: {
      if (!argument) return -1;
      const bool up = lanLinkUp(s);
      s.lanState = up ? 1 : 0;
      *static_cast<int32_t *>(argument) = up ? 1 : 3;
      return 0;
    }
    case 6:
    case 7: return 0;
    case TAVRIX_NETWORK_SET_DNS_CONFIG: {
      const intptr_t how = reinterpret_cast<intptr_t>(argument);
      if (how == TAVRIX_NETWORK_DNS_FROM_SERVER) s.dnsFromUser = false;
      else if (how == TAVRIX_NETWORK_DNS_FROM_USER) s.dnsFromUser = true;
      return 0;
    }
    case TAVRIX_NETWORK_GET_SENT_PACKAGES:
    case TAVRIX_NETWORK_GET_RECEIVED_PACKAGES: return packetCount(op, static_cast<int32_t *>(argument));
    case TAVRIX_NETWORK_GET_RESOLVER: {
      if (!argument) return -1;
      auto *r = static_cast<NetworkResolver *>(argument);
      std::snprintf(r->servers, sizeof r->servers, "%s", iniText("system.network.dns.fallback", hostNameServers().c_str()).c_str());
      const int port = iniNumber("system.network.dns.port", 53);
      // A port outside 1 to 65535 falls back to 53, the standard DNS port.
      r->port = port > 0 && port <= 65535 ? port : 53;
      return 0;
    }
    case TAVRIX_NETWORK_PING: return startPingOp(static_cast<const char *>(argument), lock);
    case TAVRIX_NETWORK_STOP_PING: stopPingLocked(); return 0;
    case TAVRIX_NETWORK_SET_NIC_MODE: {
      const int32_t *mode = static_cast<const int32_t *>(argument);
      if (!mode || *mode < 0 || *mode > 5) return -1;
      s.nicMode = *mode;
      return 0;
    }
    case TAVRIX_NETWORK_GET_NIC_MODE:
      if (!argument) return -1;
      *static_cast<int32_t *>(argument) = s.nicMode;
      return 0;
    case TAVRIX_NETWORK_GET_DHCP_OPTION:
      if (!argument) return -1;
      dhcpOption(s, *static_cast<NetworkDhcpOption *>(argument));
      return 0;
    case TAVRIX_NETWORK_SET_DNSSERVER: {
      const char *text = static_cast<const char *>(argument);
      if (!text) return -1;
      // strnlen stops at 255, so a longer text is cut and not refused.
      s.dnsServers.assign(text, strnlen(text, 255));
      return 0;
    }
    case TAVRIX_NETWORK_SET_IP_VERSION: {
      const int32_t *version = static_cast<const int32_t *>(argument);
      if (!version || (*version != 0 && *version != 1)) return -1;
      s.ipVersion = *version;
      return 0;
    }
    case TAVRIX_NETWORK_GET_IP_VERSION:
      if (!argument) return -1;
      *static_cast<int32_t *>(argument) = s.ipVersion;
      return 0;
    default: return -1;
  }
}

// ---- Wi-Fi ----------------------------------------------------------------------------------

void wifiInfo(WifiDongleInfo &w) {
  std::snprintf(w.ssid, sizeof w.ssid, "%s", iniText("system.network.wifi.ssid", "WifiTest").c_str());
  w.level = iniNumber("system.network.wifi.level", 100);
  w.encryption = iniNumber("system.network.wifi.encryption", 1);
  w.bitRates = iniNumber("system.network.wifi.bitrates", 10);
  static constexpr const char *kModes[] = {"auto", "none", "wep", "tkip", "aes"};
  const std::string mode = iniText("system.network.wifi.encryp");
  // Index 1, "none", stands when the setting is missing or unknown; a match gives its place in
  // kModes, so "tkip" gives 3.
  w.encryptionMode = 1;
  for (int i = 0; i < static_cast<int>(std::size(kModes)); ++i)
    if (strcasecmp(mode.c_str(), kModes[i]) == 0) w.encryptionMode = i;
  w.networkType = iniNumber("system.network.wifi.network-type", 1);
  std::snprintf(w.macAddress, sizeof w.macAddress, "%s",
                iniText("system.network.wifi.mac-addr", "05-16-DC-59-C2-34").c_str());
  w.signalQuality = iniNumber("system.network.wifi.signal-quality", 100);
}

int WifiDongle_ioctl(State &s, int op, void *argument, Events &out) {
  switch (op) {
    case TAVRIX_NETWORK_GET_DEVICE_TYPE:
      if (!argument) return -1;
      *static_cast<int32_t *>(argument) = TAVRIX_NETWORK_DEVICE_WIFIDONGLE;
      return 0;
    // The dongle keeps no connection state: connect and disconnect just queue an event, and the
    // state query answers 1 whatever came before.
    case TAVRIX_NETWORK_CONNECT: out.push_back({TAVRIX_NETWORK_EVENT_CONNECTING, 0, {}}); return 0;
    case TAVRIX_NETWORK_DISCONNECT: out.push_back({TAVRIX_NETWORK_EVENT_WIFI_DISCONNECT, 8, {}}); return 0;
    case TAVRIX_NETWORK_GET_IFCONFIG:
      if (!argument) return -1;
      // Shares the LAN's configuration, name-server events included, so the dongle shows whatever
      // address the active link has.
      lanIfconfig(s, *static_cast<NetworkIfconfig *>(argument), out);
      return 0;
    case TAVRIX_NETWORK_SET_DNS_CONFIG:
    case TAVRIX_NETWORK_WIFI_SCAN: return 0;
    case TAVRIX_NETWORK_WIFI_GET_STATE:
      if (!argument) return -1;
      *static_cast<int32_t *>(argument) = 1;
      return 0;
    case TAVRIX_NETWORK_WIFI_GET_INFO:
      if (!argument) return -1;
      wifiInfo(*static_cast<WifiDongleInfo *>(argument));
      return 0;
    case TAVRIX_NETWORK_WIFI_REFRESH: out.push_back({TAVRIX_NETWORK_EVENT_WIFI_REFRESH, 0, {}}); return 0;
    default: return -1;
  }
}

// ---- Dial-up and PPPoE ----------------------------------------------------------------------

int rasConnect(State &s, int kind) {
  if (kind == kDialup) {
    // Cleared even if a connection exists already: a connect by the user lifts the block on
    // redialling that a user hang-up left behind.
    s.dialDropped = false;
    s.dialErrors = 0;
    s.userHungUp = false;
  }
  // Dial-up and PPPoE share the one access-server connection. While it exists in any form, even
  // refused or held by the other kind, connect answers 0 without dialling; a disconnect has to
  // come first.
  if (s.rasHandle) return 0;
  const std::string entry = iniText("system.network.ras.entry");
  std::string user, password;
  if (entry.empty()) {
    log(kind == kDialup ? "DialupNetwork_ioctl" : "PppoeNetwork_ioctl",
        "no phone-book entry: a new entry would be asked for; dialling with empty parameters\n");
  } else {
    user = kind == kDialup ? s.dialupUser : s.pppoeUser;
    password = kind == kDialup ? s.dialupPassword : s.pppoePassword;
  }
  s.activeKind = kind;
  startDial(s, kind, user, password);
  return 0;
}

int rasIoctl(State &s, int kind, int op, void *argument) {
  switch (op) {
    case TAVRIX_NETWORK_GET_DEVICE_TYPE:
      if (!argument) return -1;
      *static_cast<int32_t *>(argument) = kind == kDialup ? TAVRIX_NETWORK_DEVICE_DIALUP : TAVRIX_NETWORK_DEVICE_PPPOE;
      return 0;
    case TAVRIX_NETWORK_CONNECT: return rasConnect(s, kind);
    case TAVRIX_NETWORK_DISCONNECT:
      if (s.rasHandle) {
        hangUp(s);
        if (kind == kDialup) {
          // Keeps the timer process from redialling. The status check due 5001 ms later still
          // finds the link gone and sends the link-down event.
          s.userHungUp = true;
          s.lastHangUpOrCheck = s.lastHangUp;
        }
      }
      return 0;  // the spacing before the next dial is kept by the dial thread
    case TAVRIX_NETWORK_GET_IFCONFIG: {
      if (!argument || (s.activeKind != kDialup && s.activeKind != kPppoe)) return -1;
      auto *c = static_cast<NetworkIfconfig *>(argument);
      *c = NetworkIfconfig{};
      // A reference, so an address found here is stored for the later queries.
      std::string &address = s.activeKind == kPppoe ? s.pppoeAddress : s.dialupAddress;
      if (address.empty()) address = rasProjection(s);
      c->address = NetworkAddress_parse(address.c_str());
      return 0;
    }
    case TAVRIX_NETWORK_GET_STATUS: {
      if (!argument) return -1;
      // Dial-up answers from the flag kept by the notifications and the timer, so a drop shows
      // only after the next status check. PPPoE asks the access server now and shows it at once.
      bool up = s.dialConnected;
      if (kind == kPppoe) {
        int state = 0;
        s.pppoeConnected = rasStatus(s, state) && state == kConnected && s.activeKind == kPppoe;
        up = s.pppoeConnected;
      }
      *static_cast<int32_t *>(argument) = up ? 1 : 3;
      return 0;
    }
    case 6:
    case 7: return 0;
    case TAVRIX_NETWORK_SET_USER_NAME:
    case TAVRIX_NETWORK_SET_PWD: {
      const char *text = static_cast<const char *>(argument);
      // A text longer than 40 characters is refused whole and the stored value stays. The same
      // limit holds for the password.
      if (!text || std::strlen(text) > kUserMax) return -1;
      std::string &field = op == TAVRIX_NETWORK_SET_USER_NAME ? (kind == kDialup ? s.dialupUser : s.pppoeUser)
                                                              : (kind == kDialup ? s.dialupPassword : s.pppoePassword);
      field = text;
      return 0;
    }
    default: return -1;
  }
}

// ---- Timer process --------------------------------------------------------------------------

std::string uvo_pppoe_get_ipaddr(State &s) {
  if (s.activeKind != kPppoe && s.activeKind != kDialup) return {};
  // Works for a dial-up link too, despite its name. An empty address is looked up again while a
  // connection exists, and the answer is stored through the reference.
  std::string &address = s.activeKind == kPppoe ? s.pppoeAddress : s.dialupAddress;
  if (address.empty() && s.rasHandle) address = rasProjection(s);
  return address;
}

// The name servers the access server gave the link holding `address`.
std::string uvo_pppoe_get_dns(const std::string &address) {
  // Only the access server's own address has name servers; for any other the answer is empty.
  if (address.empty() || address != rasAddress()) return {};
  return iniText("system.network.ras.dns", "10.64.64.1");
}

void redial(State &s, const char *hangUpLog, const char *dialLog) {
  const uint32_t now = NetworkTimer_now();
  // A dropped link still has its handle. lastDial is 0 before the first redial, so once the uptime
  // has passed 60,000 ms that handle is hung up on the first pass and a later pass dials. After a
  // redial, the same test gives the attempt up when 60 s have gone by.
  if (s.rasHandle && since(s.lastDial, kRedialGiveUp, now)) {
    WbxLogfile_print("[PLATFORM][porting][uvo_NetWork_Timer_process] %s\n", hangUpLog);
    hangUp(s);
    s.redialing = false;
  } else if (since(s.lastDrop, kRedialAfterDrop, now) && !s.redialing) {
    WbxLogfile_print("[PLATFORM][porting][uvo_NetWork_Timer_process] %s\n", dialLog);
    s.activeKind = kDialup;
    // Uses the credentials of the last dial, not those the box may have set since.
    startDial(s, kDialup, s.dialUser, s.dialPassword);
    s.lastDial = now;
    s.redialing = true;
  }
}

void lanMonitor(State &s, Events &out) {
  const uint32_t now = NetworkTimer_now();
  if (since(s.lastOneSecond, kOneSecondCheck, now)) {
    s.lastOneSecond = now;
    s.lanState = lanLinkUp(s) ? 1 : 0;
    if (s.lanState != s.previousLanState) {
      // Reported on a change only; a steady link sends nothing.
      out.push_back({s.lanState ? TAVRIX_NETWORK_EVENT_LINK_UP : TAVRIX_NETWORK_EVENT_LINK_DOWN, 0, {}});
      s.previousLanState = s.lanState;
    }
    // Tried each second until reportNameServers moves reportState to 2, so name servers that turn
    // up late are still reported.
    if (s.lanState == 1 && s.dhcpPhase == 1 && s.reportState == 1) {
      NetworkIfconfig c{};
      lanIfconfig(s, c, out);
      if (c.address && c.mask && c.gateway && !s.nameServers.empty()) reportNameServers(s, out);
    }
  }
  if (since(s.lastTwentySecond, kTwentySecondCheck, now)) {
    // Set before the early return, so with the cable out the next try comes a full interval later.
    s.lastTwentySecond = now;
    // Phase 2 means this connection has had its check; the next connect sets the phase back and
    // makes it due again.
    if (s.dhcpPhase >= 2 || s.lanState != 1) return;
    NetworkIfconfig c{};
    lanIfconfig(s, c, out);
    if (!c.address || !c.mask || !c.gateway) {
      out.push_back({TAVRIX_NETWORK_EVENT_ADDRESS_FAILED, 0, {}});
    } else {
      if (s.dhcpPhase == 1 && s.reportState == 1 && !s.nameServers.empty()) reportNameServers(s, out);
      out.push_back({TAVRIX_NETWORK_EVENT_ADDRESS_READY, 0, {}});
    }
    s.dhcpPhase = 2;
  }
}

void uvo_NetWork_Timer_process(State &s, Events &out) {
  const uint32_t now = NetworkTimer_now();
  // 1. The PPPoE link's name servers.
  if (s.pppoeConnected && s.pppoePending) {
    const std::string address = uvo_pppoe_get_ipaddr(s);
    // Ends the whole pass: the status checks, the redial and the LAN monitor wait until the
    // pending link has both an address and a name server.
    if (address.empty() || uvo_pppoe_get_dns(address).empty()) return;
    s.pppoePending = false;
  }
  // 2. PPPoE status, at most every 5,001 ms.
  if (s.pppoeConnected && now - s.pppoeCheckTime >= kStatusCheck) {
    s.pppoeCheckTime = now;
    int state = 0;
    // rasStatus fails after a drop and after a hang-up alike, so a disconnect by the user also
    // ends in this event.
    if (!rasStatus(s, state) || state == kDisconnected) {
      s.pppoeConnected = s.pppoePending = false;
      out.push_back({TAVRIX_NETWORK_EVENT_PPPOE_FAILED, 0, {}});
      log("uvo_NetWork_Timer_process", "PPPOE connect------>>>>>disconnect!!\n");
    }
  }
  // 3. Dial-up status.
  if (s.dialConnected && now - s.lastHangUpOrCheck >= kStatusCheck) {
    s.lastHangUpOrCheck = now;
    int state = 0;
    const bool answered = rasStatus(s, state);
    if (!answered || state == kDisconnected) {
      s.dialConnected = false;
      // The drop is timed from when it is found, so the redial waits its 3 s from there.
      if (!answered) {
        s.dialDropped = true;
        // Starts the redial delay; the monitor below sees dialDropped in this same pass, but
        // redial then waits for the three seconds.
        s.lastDrop = now;
      }
      out.push_back({TAVRIX_NETWORK_EVENT_LINK_DOWN, 0, {}});
      if (!answered) log("uvo_NetWork_Timer_process", "PPP connect------>>>>>disconnect!!\n");
    }
  }
  // 4. The dial-up monitor.
  if (s.dialConnected && (s.dialDropped || s.dialErrors || s.lastDrop)) {
    // The link is up, so what is left of earlier failures is cleared; otherwise the next drop
    // would be timed from an old one.
    s.dialDropped = false;
    s.dialErrors = 0;
    s.lastDrop = 0;
  } else if (s.dialErrors && !s.userHungUp) {
    redial(s, "RasHangUp....dialcount=0", "RasDial after RasHangUp[1]");
  } else if (s.dialDropped && !s.userHungUp) {
    redial(s, "RasHangUp....connectflag=1", "RasDial after RasHangUp[3]");
  } else {
    // Reached with nothing wrong or after a user hang-up, where dropping the marks ensures that no
    // redial follows.
    s.dialDropped = false;
    s.dialErrors = 0;
    s.lastDrop = 0;
  }
  // 5. The LAN, while it is the active link.
  if (s.activeKind == kLan) lanMonitor(s, out);
}

void networkThread() {
  std::unique_lock<std::mutex> lock(gLock);
  while (gThreads.running) {
    bool registered;
    {
      std::lock_guard<std::recursive_mutex> guard(gCallbackLock);
      registered = gCallback != nullptr;
    }
    // Without a callback the pass is skipped, so a link change is not marked as reported while
    // nobody is listening.
    if (registered && gState) {
      Events events;
      uvo_NetWork_Timer_process(*gState, events);
      lock.unlock();
      post(events);
      lock.lock();
    }
    const uint64_t seen = gThreads.wakeCount;
    // A pass at least about every second of real time. The counter lets setLanLink, dropRasLink
    // and clockJumped cut the wait short; the checks' own intervals still apply.
    gThreads.wake.wait_for(lock, std::chrono::milliseconds(1000),
                           [&] { return !gThreads.running || gThreads.wakeCount != seen; });
  }
}

// The SDK clock jumped (the test clock): look at the links again now.
void clockJumped(void *) {
  // Called with the SDK's listener lock held, so it takes gLock second. Code that holds gLock must
  // therefore not add or remove the listener.
  std::lock_guard<std::mutex> guard(gLock);
  ++gThreads.wakeCount;
  gThreads.wake.notify_all();
  gThreads.dialWake.notify_all();
}

int NetworkDevice_ioctl(int device, int op, void *argument) {
  Events events;
  int result = -1;
  {
    std::unique_lock<std::mutex> lock(gLock);
    // Before init and after exit, operations on every index fail with -1.
    if (!gState) return -1;
    State &s = *gState;
    switch (device) {
      case 0: result = LanNetwork_ioctl(s, op, argument, events, lock); break;
      case 1: result = rasIoctl(s, kDialup, op, argument); break;
      case 2: result = rasIoctl(s, kPppoe, op, argument); break;
      case 3:
      case 7:
        // These two devices answer the type query alone; other operations give -1 without a log
        // line.
        if (op == TAVRIX_NETWORK_GET_DEVICE_TYPE && argument) {
          *static_cast<int32_t *>(argument) = device == 3 ? TAVRIX_NETWORK_DEVICE_CABLEMODEM : 7;
          result = 0;
        }
        break;
      case 9: result = WifiDongle_ioctl(s, op, argument, events); break;
      default: WbxLogfile_print("[PLATFORM][porting][NetworkDevice_ioctl] index %d: device error.\n", device);
    }
  }
  // The block above has released gLock, so the callback may call in again. The result is already
  // stored in `argument` when the events go out.
  post(events);
  return result;
}

}  // namespace

extern "C" {

void WbxNetwork_lanRecord(WbxLanRecord *out) {
  if (!out) return;
  *out = WbxLanRecord{};
  // The record is zeroed before this, so a caller gets defined values even without a state.
  std::lock_guard<std::mutex> guard(gLock);
  if (!gState) return;
  std::snprintf(out->dnsServers, sizeof out->dnsServers, "%s", gState->dnsServers.c_str());
  out->nicMode = gState->nicMode;
  out->ipVersion = gState->ipVersion;
}

uint32_t NetworkAddress_parse(const char *text) {
  if (text == nullptr) return 0;
  int dots = 0;
  for (const char *p = text; *p; ++p) dots += *p == '.';
  if (dots != 3) return 0;
  uint32_t value = 0;
  const char *p = text;
  for (int part = 0; part < 4; ++part) {
    const uint32_t n = static_cast<uint32_t>(std::strtoul(p, nullptr, 10));
    value += n << (8 * (3 - part));
    p = std::strchr(p, '.');
    if (!p) break;
    ++p;
  }
  return value;
}

int WinPorting_network_init(void) {
  bool listen = false;
  {
    std::lock_guard<std::mutex> guard(gLock);
    const int lanOverride = gState ? gState->lanOverride : -1;
    // Handles go on counting across a re-initialise. Starting again at 1 could let a dial from the
    // old state pass as the new state's current one.
    const uint64_t nextHandle = gState ? gState->nextHandle : 1;
    gState = std::make_unique<State>();
    gState->lanOverride = lanOverride;
    gState->nextHandle = nextHandle;
    NetworkTimer_now();
    if (!gThreads.running) {
      gThreads.running = true;
      // Started with gLock held, so both threads block on it until the state and the running flag
      // are complete. A second init finds them running and replaces only the state.
      gThreads.network = std::thread(networkThread);
      gThreads.dial = std::thread(dialThread);
      pthread_setname_np(gThreads.network.native_handle(), "wbx-network");
      pthread_setname_np(gThreads.dial.native_handle(), "wbx-dial");
      listen = true;
    }
  }
  // The clock's listener lock is taken outside ours: a clock jump calls clockJumped with the
  // listener lock held, and clockJumped takes ours.
  if (listen) {
    const int listener = sdk_time_addWakeListener(clockJumped, nullptr);
    std::lock_guard<std::mutex> guard(gLock);
    gThreads.wakeListener = listener;
  }
  return 0;
}

void WinPorting_network_exit(void) {
  {
    // First of all, so that a callback in progress is waited for and none follows. Exit must not
    // be called from a callback on one of these threads, as that thread would then have to join
    // itself.
    std::lock_guard<std::recursive_mutex> guard(gCallbackLock);
    gCallback = nullptr;
  }
  std::vector<std::thread> waiters;
  {
    std::lock_guard<std::mutex> guard(gLock);
    if (gState && gState->rasHandle) hangUp(*gState);
    // Killing the tool lets its waiter finish soon instead of sitting out the ping's wait time.
    stopPingLocked();
    gThreads.running = false;
    gThreads.wake.notify_all();
    gThreads.dialWake.notify_all();
    // The waiters need gLock to finish, so they are moved out and joined after it is released.
    waiters.swap(gThreads.pingWaiters);
  }
  // Outside gLock for the same reason as when it was added, and before the joins, so no clock jump
  // reaches state that is being taken down.
  if (gThreads.wakeListener) sdk_time_removeWakeListener(gThreads.wakeListener);
  gThreads.wakeListener = 0;
  if (gThreads.network.joinable()) gThreads.network.join();
  if (gThreads.dial.joinable()) gThreads.dial.join();
  for (std::thread &t : waiters) t.join();
  std::lock_guard<std::mutex> guard(gLock);
  gThreads.dials.clear();
  // Comes after the joins, when neither thread can use the state any more. The clock base and the
  // thread structure stay, so init can start again.
  gState.reset();
}

int WinPorting_network_get_device_num(void) { return kDeviceCount; }

int WinPorting_network_set_notify(TavrixNetworkCallback callback, uintptr_t user) {
  // Returns only once a callback running on another thread has ended, so after clearing it the box
  // may free what `user` points to. A null callback also pauses the network thread's passes.
  std::lock_guard<std::recursive_mutex> guard(gCallbackLock);
  gCallback = callback;
  gCallbackUser = user;
  return 0;
}

int WinPorting_network_ioctl(int device, int op, void *argument) { return NetworkDevice_ioctl(device, op, argument); }
int WinPorting_network_reserved1(void) { return 0; }
int WinPorting_network_reserved2(void) { return 0; }

// Only fills in the porting table; no thread or state exists until network_init is called through
// it.
void WbxNetwork_install(void) {
  TAVRIX_PORTING_SET(network_init, WinPorting_network_init);
  TAVRIX_PORTING_SET(network_exit, WinPorting_network_exit);
  TAVRIX_PORTING_SET(network_get_device_num, WinPorting_network_get_device_num);
  TAVRIX_PORTING_SET(network_ioctl, WinPorting_network_ioctl);
  TAVRIX_PORTING_SET(network_set_notify, WinPorting_network_set_notify);
  TAVRIX_PORTING_SET(network_reserved1, WinPorting_network_reserved1);
  TAVRIX_PORTING_SET(network_reserved2, WinPorting_network_reserved2);
}

void WbxNetwork_setLanLink(int state) {
  std::lock_guard<std::mutex> guard(gLock);
  // Any negative value returns control to the configuration, and any positive one means up: -5
  // becomes -1 and 7 becomes 1. Without a state nothing is stored.
  if (gState) gState->lanOverride = state < 0 ? -1 : state ? 1 : 0;
  ++gThreads.wakeCount;
  gThreads.wake.notify_all();
}

int WbxNetwork_dropRasLink(void) {
  std::lock_guard<std::mutex> guard(gLock);
  // Only an established link can be dropped; during a dial or after a failure the result is 0 and
  // nothing changes.
  if (!gState || !gState->rasHandle || !gState->rasUp) return 0;
  // A link that drops after it was connected sends no dial notification: the status checks
  // find it.
  gState->rasUp = false;
  // The handle stays, as with a refused dial. rasStatus now fails, so the next status check, up to
  // 5001 ms away, reports the loss; for dial-up the redial starts from there.
  gState->rasFailed = true;
  ++gThreads.wakeCount;
  gThreads.wake.notify_all();
  return 1;
}

}  // extern "C"
