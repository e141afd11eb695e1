// The LAN upgrade protocol: a PC tool on the same network probes 224.1.1.1:8004, the box
// answers the first prober, connects back to its TCP port 8003 and serves a text protocol of
// four-digit commands (log in, GET, SET, restart) in a session task "DATT".
//
// Threads: the discovery step runs on the loader thread's tick, the session in "DATT", and
// the page calls (AppWrite, AppRead, MultiCreate, reset) on the middleware thread.
// - g_life (a mutex) guards the record's lifetime fields: sockets, the task and its lock,
//   connected/created. The discovery step holds it for its whole run; a reset takes the task
//   out under it and joins the task outside it, so a task ending on its own (which takes
//   g_life to reset the session) never deadlocks with a reset waiting for it.
// - "DATS" is held by the task for each round; a reset waits on it before it sets stop.
// - "LULK" guards the reply flags, the send buffer, the queued GET data, the items and the
//   512-byte read result (the page's writes and reads, the task's receive and send).
// Lock order: g_life, then "DATS", then "LULK". The task handle has one owner: the record
// (under g_life). A task that ends itself leaves its handle and lock as "finished", which the
// next reset, MultiCreate or Delete joins and frees, exactly once.
#include "local_upgrade_internal.h"

#include "loader_api.h"
#include "loader_log.h"
#include "loader_module.h"
#include "sdk_ini.h"
#include "sdk_module.h"
#include "sdk_os.h"
#include "sdk_socket.h"
#include "storage_manager.h"
#include "tavrix_porting.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

const LocalUpgrdItem kLocalUpgrdItems[kLocalUpgrdItemCount] = {
    {0, "AuthURL", 1024, false},        {1, "AuthURLBack", 1024, true},   {2, "UserID", 30, false},
    {3, "UserIDPassword", 30, false},   {4, "UpdateServices", 256, false}, {5, "NTPServices", 256, false},
    {6, "LogServerUrl", 256, false},    {7, "NatureServices", 256, false}, {8, "networkType", 20, false},
    {9, "DHCPaccount", 30, false},      {10, "DHCPpassword", 30, false},   {11, "PPPoEID", 30, false},
    {12, "PPPoEPassword", 30, false},   {13, "IPAddress", 20, true},       {14, "Mask", 20, true},
    {15, "Gateway", 20, true},          {16, "DNS", 20, true},
};

namespace {

constexpr uint32_t kGroup = 0xE0010101;  // 224.1.1.1
constexpr uint16_t kDiscoveryPort = 8004;
constexpr uint16_t kSessionPort = 8003;
constexpr int kBufferSize = 2048;
constexpr int kQueueSize = 4096;
constexpr int kResultSize = 512;
constexpr size_t kLongestLine = 255;       // longest item line taken from the tool
constexpr size_t kLongestPageLine = 511;   // longest line a page may queue
constexpr int kRoundMs = 1000;
constexpr int kSelectRoundMs = 20;
constexpr int kConnectTries = 3;
constexpr int kTaskPriority = 13;
constexpr int kTaskStack = 16 * 1024;
constexpr int kFamilyIpv4 = 4;
constexpr int kKindStream = 1;
constexpr int kKindDatagram = 2;
constexpr int kJoinGroup = 12;
constexpr int kLeaveGroup = 13;
constexpr int kNonBlocking = 16;
constexpr int kPendingError = 0x1007;
constexpr int kSocketLevel = 0xFFFF;
constexpr int kLanConnection = 1, kPppoeConnection = 4;
constexpr int kLanDevice = 1, kPppoeDevice = 3;
constexpr int kIoctlDeviceType = 0, kIoctlInterfaceConfig = 4;
constexpr int kPortingDevices = 10;
constexpr char kAcknowledgement[20] = "This's TAVRIX!\n";  // 15 characters and five zero bytes
constexpr char kOpenLoginKey[] = "lan-upgrade-open-login";

struct LocalUpgrd {
  void *task = nullptr;       // "DATT"; under g_life
  void *task_lock = nullptr;  // "DATS"; under g_life
  void *finished_task = nullptr, *finished_lock = nullptr;  // a task that ended itself
  SdkSocketAddress local_address{};
  SdkSocketAddress server_address{};
  uint16_t server_port = 0;
  std::atomic<int> stop{0};
  int tcp_socket = -1;
  int discovery_socket = -1;
  int connected = 0;
  int created = 0;
  uint32_t membership[2] = {kGroup, 0};
  std::array<char, kBufferSize> recv_buffer{};
  // Under reply_lock:
  int send_data_pending = 0;
  int set_ok_pending = 0;
  std::array<char, kBufferSize> send_buffer{};
  int send_pos = 0, send_len = 0;
  int check_result = 0;
  int restart_pending = 0;
  int logged_in = 0;
  std::array<std::vector<char>, kLocalUpgrdItemCount> items;
  std::array<char, kQueueSize> queued{};
  int queued_len = 0;
  std::array<char, kResultSize> result{};
  void *reply_lock = nullptr;  // "LULK"
  std::atomic<uint64_t> rounds{0};
};

std::mutex g_life;
LocalUpgrd *g_record = nullptr;  // under g_life for its lifetime; the task is joined before it goes

class ReplyLock {
 public:
  explicit ReplyLock(LocalUpgrd &me) : me_(me) { sdk_os_sem_wait(me_.reply_lock, -1); }
  ~ReplyLock() { sdk_os_sem_post(me_.reply_lock); }
  ReplyLock(const ReplyLock &) = delete;
  ReplyLock &operator=(const ReplyLock &) = delete;

 private:
  LocalUpgrd &me_;
};

void resetAddress(SdkSocketAddress &a) { SdkSocketAddress_setIPv4(&a, 0); }

std::string itemValue(const LocalUpgrd &me, int index) { return std::string(me.items[index].data()); }

bool isEmptyValue(const LocalUpgrdItem &item, std::string_view value) {
  return value.empty() || (item.zeroIsEmpty && value == "0.0.0.0");
}

bool containsPassword(std::string_view name) {
  static constexpr std::string_view kWord = "password";
  if (name.size() < kWord.size()) return false;
  for (size_t i = 0; i + kWord.size() <= name.size(); ++i) {
    size_t k = 0;
    while (k < kWord.size() && std::tolower(static_cast<unsigned char>(name[i + k])) == kWord[k]) ++k;
    if (k == kWord.size()) return true;
  }
  return false;
}

// The message as it may be logged: printable characters only, and the value of every line
// whose name holds "password" (any case) replaced by "***", so no credential reaches the log.
std::string maskedForLog(std::string_view message) {
  std::string out;
  size_t start = 0;
  while (start < message.size()) {
    size_t end = message.find("\r\n", start);
    const bool last = end == std::string_view::npos;
    if (last) end = message.size();
    std::string_view line = message.substr(start, end - start);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && containsPassword(line.substr(0, colon))) line = line.substr(0, colon + 1);
    for (char c : line) out += std::isprint(static_cast<unsigned char>(c)) ? c : '.';
    if (colon != std::string_view::npos && line.size() == colon + 1 && containsPassword(line.substr(0, colon)))
      out += "***";
    if (!last) out += "\\r\\n";
    start = last ? end : end + 2;
  }
  return out;
}

// Equal texts in a time that depends only on their lengths.
bool sameSecret(const std::string &a, const std::string &b) {
  const size_t n = std::max(a.size(), b.size());
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

std::string setting(const char *name) {
  const char *text = nullptr;
  if (!StorageManager_getValue2(name, &text) || !text) return {};
  return std::string(text);
}

// Stores a value for the item (cut to its size - 1), or clears it when the value counts as
// empty. Under reply_lock.
void tavrix_localUpgrade_setValue(LocalUpgrd &me, const LocalUpgrdItem &item, std::string_view value) {
  std::vector<char> &buffer = me.items[item.index];
  std::fill(buffer.begin(), buffer.end(), '\0');
  if (isEmptyValue(item, value)) return;
  const size_t n = std::min<size_t>(value.size(), item.size - 1);
  std::memcpy(buffer.data(), value.data(), n);
}

// The login check: 1 accepted, -1 refused.
int checkLogin(std::string_view payload, bool openLogin) {
  const std::string user = setting("UserID");
  if (user.empty()) {
    if (openLogin) return 1;
    LOADER_LOG(7, "[APP][MISC][LocalUpgrd_DataRecv] no UserID setting: login refused\n");
    return -1;
  }
  const auto givenUser = LocalUpgrd_FindItemData(payload, "UserID");
  if (!givenUser || givenUser->empty() || !sameSecret(std::string(*givenUser), user)) return -1;
  const auto givenPassword = LocalUpgrd_FindItemData(payload, "UserIDPassword");
  return sameSecret(givenPassword ? std::string(*givenPassword) : std::string(), setting("UserIDPassword")) ? 1 : -1;
}

// One received message. Replies are marked pending under reply_lock; events are posted after
// it is released.
void handleMessage(LocalUpgrd &me, const char *message, int length, bool openLogin) {
  const std::string_view text(message, static_cast<size_t>(std::max(length, 0)));
  LOADER_LOG(7, "[APP][MISC][LocalUpgrd_DataRecv] %d bytes: %s\n", length, maskedForLog(text).c_str());
  if (text.size() < 4) {
    LOADER_LOG(7, "[APP][MISC][LocalUpgrd_DataRecv] data header is ERROR!\n");
    return;
  }
  const std::string_view code = text.substr(0, 4);
  const std::string_view payload = text.substr(4);
  int event = 0;
  {
    ReplyLock hold(me);
    if (code == "0001") {
      me.check_result = checkLogin(payload, openLogin);
      if (me.check_result == 1) me.logged_in = 1;
      LOADER_LOG(7, "[APP][MISC][LocalUpgrd_DataRecv] login %s\n", me.check_result == 1 ? "ok" : "failed");
    } else if (!me.logged_in) {
      LOADER_LOG(7, "[APP][MISC][LocalUpgrd_DataRecv] not logged in: ignored\n");
    } else if (code == "0010") {
      me.send_data_pending = 1;
      event = UVO_LOCAL_UPGRADE_GET;
    } else if (code == "0011") {
      me.queued_len = 0;
      me.queued.fill('\0');
      for (const LocalUpgrdItem &item : kLocalUpgrdItems)
        if (const auto value = LocalUpgrd_FindItemData(payload, item.name))
          tavrix_localUpgrade_setValue(me, item, *value);
      me.set_ok_pending = 1;
      event = UVO_LOCAL_UPGRADE_CONFIG_SET;
    } else if (code == "0100") {
      me.restart_pending = 1;
      event = UVO_LOCAL_UPGRADE_RESTART;
    } else {
      LOADER_LOG(7, "[APP][MISC][LocalUpgrd_DataRecv] data header is ERROR!\n");
    }
  }
  if (event) Loader_postEvent(LOADER_EVENT_GROUP, event, 0);
}

bool openLoginAllowed() { return sdk_ini_getBool(kOpenLoginKey) == 1; }

// 0 ready or -1: kind 0 readable, 1 writable, 2 either; rounds of 20 ms, at least one.
int LocalUpgrd_SockSelect(int socket, int kind, int timeoutMs) {
  const int rounds = std::max(1, timeoutMs / kSelectRoundMs);
  for (int i = 0; i < rounds; ++i) {
    SdkSocketSet readSet, writeSet;
    SdkSocketSet_clear(&readSet);
    SdkSocketSet_clear(&writeSet);
    if (kind != 1) SdkSocketSet_add(&readSet, socket);
    if (kind != 0) SdkSocketSet_add(&writeSet, socket);
    if (network_socket_select(socket, &readSet, &writeSet, nullptr, kSelectRoundMs) != 0) return -1;
    if (SdkSocketSet_has(&readSet, socket) || SdkSocketSet_has(&writeSet, socket)) return 0;
  }
  return -1;
}

// Leaves the group and closes the discovery socket. Under g_life.
void LocalUpgrd_MultiDestroy(LocalUpgrd &me) {
  if (me.discovery_socket <= 0) return;
  network_socket_setsockopt(me.discovery_socket, 0, kLeaveGroup, me.membership, sizeof me.membership);
  network_socket_close(me.discovery_socket);
  me.discovery_socket = -1;
}

// Joins and frees a task that ended itself, and its lock. Under g_life (the task has left it).
void reapFinished(LocalUpgrd &me) {
  if (me.finished_task) sdk_os_thread_destroy(me.finished_task);
  if (me.finished_lock) sdk_os_sem_destroy(me.finished_lock);
  me.finished_task = me.finished_lock = nullptr;
}

// The session fields back to the created state's values (items kept). Under g_life, with the
// task gone.
void clearSession(LocalUpgrd &me) {
  if (me.tcp_socket > 0) network_socket_close(me.tcp_socket);
  me.tcp_socket = -1;
  {
    ReplyLock hold(me);
    me.logged_in = me.send_data_pending = me.set_ok_pending = 0;
    me.check_result = me.restart_pending = 0;
    me.send_len = me.send_pos = 0;
  }
  me.connected = me.created = 0;
  me.stop.store(0);
  resetAddress(me.local_address);
  resetAddress(me.server_address);
  me.server_port = 0;
}

void LocalUpgrd_sessionReset(LocalUpgrd &me, std::unique_lock<std::mutex> &life) {
  LocalUpgrd_MultiDestroy(me);
  void *task = me.task, *lock = me.task_lock;
  me.task = me.task_lock = nullptr;
  if (task) {
    life.unlock();
    sdk_os_sem_wait(lock, -1);
    me.stop.store(1);
    sdk_os_sem_post(lock);
    sdk_os_thread_destroy(task);
    life.lock();
  }
  if (lock) sdk_os_sem_destroy(lock);
  reapFinished(me);
  clearSession(me);
}

// Sends the pending reply, the first that applies. reply_lock is only tried.
void LocalUpgrd_DataSend(LocalUpgrd &me) {
  if (sdk_os_sem_wait(me.reply_lock, 0) != 0) return;
  int length = 0;
  const char *what = nullptr;
  if (me.send_data_pending) {
    if (me.queued_len > 0) {
      std::memcpy(me.send_buffer.data(), "0010", 4);
      std::memcpy(me.send_buffer.data() + 4, me.queued.data(), static_cast<size_t>(me.queued_len));
      length = 4 + me.queued_len;
      me.send_data_pending = 0;
      me.queued_len = 0;
      me.queued.fill('\0');
      what = "GET";
    }
  } else if (me.set_ok_pending) {
    std::memcpy(me.send_buffer.data(), "0011ok!", 7);
    length = 7;
    me.set_ok_pending = 0;
    what = "SET";
  } else if (me.check_result == 1 || me.restart_pending == 1) {
    std::memcpy(me.send_buffer.data(), me.check_result == 1 ? "0001ok!" : "0100ok!", 7);
    length = 7;
    what = me.check_result == 1 ? "login" : "restart";
    if (me.check_result == 1)
      me.check_result = 0;
    else
      me.restart_pending = 0;
  } else if (me.check_result == -1) {
    std::memcpy(me.send_buffer.data(), "0100fail!", 9);
    length = 9;
    me.check_result = 0;
    what = "login refusal";
  }
  if (length > 0) {
    me.send_len = length;
    me.send_pos = 0;
    while (me.send_pos < me.send_len) {
      const int sent = network_socket_send(me.tcp_socket, me.send_buffer.data() + me.send_pos, me.send_len - me.send_pos, 0);
      if (sent <= 0) {
        sdk_printf("[APP][MISC][LocalUpgrd_DataSend] send %s failed!\n", what);
        break;
      }
      me.send_pos += sent;
    }
    LOADER_LOG(7, "[APP][MISC][LocalUpgrd_DataSend] %s reply: %d of %d bytes\n", what, me.send_pos, me.send_len);
    me.send_len = me.send_pos = 0;
  }
  sdk_os_sem_post(me.reply_lock);
}

// 0 for a closed connection, negative on error, else the bytes handled.
int LocalUpgrd_DataRecv(LocalUpgrd &me, bool openLogin) {
  me.recv_buffer.fill('\0');
  const int got = network_socket_recv(me.tcp_socket, me.recv_buffer.data(), kBufferSize - 1, 0);
  if (got > 0) handleMessage(me, me.recv_buffer.data(), got, openLogin);
  return got;
}

// Waits one round of the SDK clock, looking at the stop flag every 5 ms.
void waitRound(LocalUpgrd &me) {
  const int64_t start = sdk_time_getMs();
  while (!me.stop.load() && sdk_time_getMs() - start < kRoundMs) sdk_os_sleep(5);
}

void LocalUpgrd_LsnTask(void *arg) {
  auto &me = *static_cast<LocalUpgrd *>(arg);
  void *lock = nullptr;
  {
    std::lock_guard hold(g_life);
    lock = me.task_lock;
  }
  const bool openLogin = openLoginAllowed();
  bool ended = false;
  while (!ended) {
    sdk_os_sem_wait(lock, -1);
    if (me.stop.load()) {
      sdk_os_sem_post(lock);
      return;
    }
    if (me.tcp_socket > 0) {
      SdkSocketSet readSet, writeSet, errorSet;
      SdkSocketSet_clear(&readSet);
      SdkSocketSet_clear(&writeSet);
      SdkSocketSet_clear(&errorSet);
      SdkSocketSet_add(&readSet, me.tcp_socket);
      SdkSocketSet_add(&writeSet, me.tcp_socket);
      SdkSocketSet_add(&errorSet, me.tcp_socket);
      if (network_socket_select(me.tcp_socket, &readSet, &writeSet, &errorSet, 0) == 0) {
        if (SdkSocketSet_has(&readSet, me.tcp_socket)) {
          const int got = LocalUpgrd_DataRecv(me, openLogin);
          if (got == 0) {
            sdk_printf("[APP][MISC][LocalUpgrd_LsnTask] peer socket maybe close!\n");
            ended = true;
          } else if (got < 0) {
            sdk_printf("[APP][MISC][LocalUpgrd_LsnTask] recv failed: %d\n", got);
          }
        } else if (SdkSocketSet_has(&writeSet, me.tcp_socket)) {
          LocalUpgrd_DataSend(me);
        }
      }
    }
    me.rounds.fetch_add(1);
    sdk_os_sem_post(lock);
    if (!ended) waitRound(me);
  }
  // Ended from inside: the session goes back to the created state, unless a reset has taken
  // the task already (it then joins this thread and resets itself).
  std::lock_guard hold(g_life);
  if (me.task != reinterpret_cast<void *>(sdk_os_thread_self())) return;
  me.finished_task = me.task;
  me.finished_lock = me.task_lock;
  me.task = me.task_lock = nullptr;
  LocalUpgrd_MultiDestroy(me);
  clearSession(me);
}

// The interface address of the first porting device of the connection's type. 0 or -1.
int LocalUpgrd_getIfconfig(LocalUpgrd &me) {
  int connection = kLanConnection;
  using Analysis = int (*)(void);
  if (auto *table = static_cast<void **>(sdk_getNetdevOps()); table && table[3])
    connection = reinterpret_cast<Analysis>(table[3])();
  const int wanted = connection == kPppoeConnection ? kPppoeDevice : kLanDevice;
  for (int device = 0; device < kPortingDevices; ++device) {
    int32_t type = -1;
    if (tavrix_porting_network_ioctl(device, kIoctlDeviceType, &type) != 0 || type != wanted) continue;
    uint32_t config[16] = {};
    if (tavrix_porting_network_ioctl(device, kIoctlInterfaceConfig, config) != 0) return -1;
    SdkSocketAddress_setIPv4(&me.local_address, config[0]);
    return 0;
  }
  return -1;
}

// Opens the session: a non-blocking TCP connection to the tool, the lock and the task.
int LocalUpgrd_DataCreate(LocalUpgrd &me) {
  me.tcp_socket = network_socket_open(kFamilyIpv4, kKindStream, 0);
  if (me.tcp_socket <= 0) {
    me.tcp_socket = -1;
    sdk_printf("[APP][MISC][LocalUpgrd_DataCreate] socket open failed!\n");
    return -1;
  }
  network_socket_ioctl(me.tcp_socket, kNonBlocking, 1);
  bool connected = false;
  for (int attempt = 0; attempt < kConnectTries && !connected; ++attempt) {
    if (network_socket_connect(me.tcp_socket, &me.server_address, kSessionPort) == 0) {
      connected = true;
      break;
    }
    // A refusal on the spot has already taken the socket's pending error: only a connection
    // under way is waited for.
    const int error = McSocket_getLastError();
    if (error == EISCONN) {
      connected = true;
    } else if ((error == EINPROGRESS || error == EALREADY) && LocalUpgrd_SockSelect(me.tcp_socket, 2, 10) == 0) {
      int pending = 0, length = sizeof pending;
      connected = network_socket_getsockopt(me.tcp_socket, kSocketLevel, kPendingError, &pending, &length) == 0 &&
                  pending == 0;
    }
    if (!connected) sdk_os_sleep(10);
  }
  if (!connected) {
    // The session goes on without a connection until a reset: its rounds find no socket.
    sdk_printf("[APP][MISC][LocalUpgrd_DataCreate] connect failed %d times\n", kConnectTries);
    network_socket_close(me.tcp_socket);
    me.tcp_socket = -1;
  }
  me.task_lock = sdk_os_sem_create("DATS", 1, 0);
  if (me.task_lock) {
    me.stop.store(0);
    me.task = sdk_os_thread_create("DATT", LocalUpgrd_LsnTask, &me, kTaskPriority, kTaskStack);
  }
  if (!me.task) {
    sdk_printf("[APP][MISC][LocalUpgrd_DataCreate] task create failed!\n");
    if (me.task_lock) sdk_os_sem_destroy(me.task_lock);
    me.task_lock = nullptr;
    network_socket_close(me.tcp_socket);
    me.tcp_socket = -1;
    return -1;
  }
  return 0;
}

// The discovery step. Under g_life.
void LocalUpgrd_LsnProc(LocalUpgrd &me) {
  if (me.discovery_socket <= 0 || me.connected) return;
  if (LocalUpgrd_SockSelect(me.discovery_socket, 0, kSelectRoundMs) != 0) return;
  SdkSocketAddress sender{};
  sender.version = kFamilyIpv4;
  uint16_t port = 0;
  me.recv_buffer.fill('\0');
  const int got = network_socket_recvfrom(me.discovery_socket, me.recv_buffer.data(), kBufferSize, 0, &sender, &port);
  if (got < 0) {
    LOADER_LOG(7, "[APP][MISC][LocalUpgrd_LsnProc] recvfrom failed: %d\n", got);
    return;
  }
  const uint32_t ip = SdkSocketAddress_getIPv4(&sender);
  if (ip == 0 || port == 0) {  // the socket layer names no sender for an empty datagram
    LOADER_LOG(7, "[APP][MISC][LocalUpgrd_LsnProc] probe of %d bytes without a sender: ignored\n", got);
    return;
  }
  LOADER_LOG(7, "[APP][MISC][LocalUpgrd_LsnProc] probe of %d bytes from %u.%u.%u.%u:%u\n", got, ip >> 24,
             ip >> 16 & 255u, ip >> 8 & 255u, ip & 255u, static_cast<unsigned>(port));
  if (network_socket_sendto(me.discovery_socket, kAcknowledgement, sizeof kAcknowledgement, 0, &sender, port) !=
      static_cast<int>(sizeof kAcknowledgement))
    sdk_printf("[APP][MISC][LocalUpgrd_LsnProc] acknowledgement send failed!\n");
  sdk_os_sleep(10);
  LocalUpgrd_MultiDestroy(me);
  me.connected = 1;
  SdkSocketAddress_setIPv4(&me.server_address, ip);
  me.server_port = port;
  if (LocalUpgrd_DataCreate(me) != 0) sdk_printf("[APP][MISC][LocalUpgrd_LsnProc] no session!\n");
}

}  // namespace

const LocalUpgrdItem *LocalUpgrd_findItem(const char *name) {
  if (!name) return nullptr;
  for (const LocalUpgrdItem &item : kLocalUpgrdItems)
    if (strcasecmp(item.name, name) == 0) return &item;
  return nullptr;
}

std::optional<std::string_view> LocalUpgrd_FindItemData(std::string_view payload, const char *name) {
  const std::string_view key(name);
  const size_t at = payload.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = payload.substr(at + key.size());
  const size_t end = rest.find("\r\n");
  if (end == std::string_view::npos || key.size() + end > kLongestLine) return std::nullopt;
  const std::string_view line = rest.substr(0, end);
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return line.substr(colon + 1);
}

int LocalUpgrd_testMessage(const char *message, int length, bool loggedIn) {
  std::lock_guard hold(g_life);
  if (!g_record) return -1;
  LocalUpgrd &me = *g_record;
  {
    ReplyLock reply(me);
    me.logged_in = loggedIn ? 1 : 0;
    me.check_result = me.send_data_pending = me.set_ok_pending = me.restart_pending = 0;
  }
  handleMessage(me, message, length, false);
  return 0;
}

uint64_t LocalUpgrd_testRounds() {
  std::lock_guard hold(g_life);
  return g_record ? g_record->rounds.load() : 0;
}

int LocalUpgrd_testQueued() {
  std::lock_guard hold(g_life);
  if (!g_record) return -1;
  ReplyLock reply(*g_record);
  return g_record->queued_len;
}

extern "C" {

int LocalUpgrd_New(void) {
  std::lock_guard hold(g_life);
  if (g_record) return 0;
  auto me = std::unique_ptr<LocalUpgrd>(new (std::nothrow) LocalUpgrd);
  if (!me) return -1;
  for (const LocalUpgrdItem &item : kLocalUpgrdItems) me->items[item.index].assign(item.size, '\0');
  me->reply_lock = sdk_os_sem_create("LULK", 1, 0);
  if (!me->reply_lock) return -1;
  resetAddress(me->local_address);
  resetAddress(me->server_address);
  g_record = me.release();
  return 0;
}

void LocalUpgrd_Delete(void) {
  std::unique_lock life(g_life);
  LocalUpgrd *me = g_record;
  if (!me) return;
  LocalUpgrd_sessionReset(*me, life);
  g_record = nullptr;
  sdk_os_sem_destroy(me->reply_lock);
  delete me;
}

void LocalUpgrd_poll(int stop) {
  if (stop) return;
  std::lock_guard hold(g_life);
  if (g_record) LocalUpgrd_LsnProc(*g_record);
}

int LocalUpgrd_MultiCreate(void) {
  std::unique_lock life(g_life);
  LocalUpgrd *me = g_record;
  if (!me) return -1;
  reapFinished(*me);
  if (me->discovery_socket > 0 || me->connected) return 0;  // already listening or serving
  me->created = 1;
  if (LocalUpgrd_getIfconfig(*me) != 0) {
    sdk_printf("[APP][MISC][LocalUpgrd_MultiCreate] network_ioctl failed!\n");
    return -1;
  }
  const int s = network_socket_open(kFamilyIpv4, kKindDatagram, 0);
  if (s <= 0) {
    sdk_printf("[APP][MISC][LocalUpgrd_MultiCreate] sock open failed!\n");
    return -1;
  }
  SdkSocketAddress any;
  SdkSocketAddress_setIPv4(&any, 0);
  if (network_socket_bind(s, &any, kDiscoveryPort) != 0) {
    sdk_printf("[APP][MISC][LocalUpgrd_MultiCreate] socket bind failed!\n");
    network_socket_close(s);
    return -1;
  }
  me->membership[0] = kGroup;
  me->membership[1] = 0;
  if (network_socket_setsockopt(s, 0, kJoinGroup, me->membership, sizeof me->membership) != 0) {
    sdk_printf("[APP][MISC][LocalUpgrd_MultiCreate] add multicast failed!\n");
    network_socket_close(s);
    return -1;
  }
  me->discovery_socket = s;
  return 0;
}

void LocalUpgrd_reset(int) {
  std::unique_lock life(g_life);
  LocalUpgrd *me = g_record;
  if (!me) return;
  if (!me->created && !me->task && !me->finished_task && me->discovery_socket <= 0) return;
  LocalUpgrd_sessionReset(*me, life);
}

int LocalUpgrd_AppWrite(const char *name, const char *value) {
  std::lock_guard hold(g_life);
  LocalUpgrd *me = g_record;
  if (!me || !LocalUpgrd_findItem(name) || !value || !*value) return 0;
  const std::string line = std::string(name) + ":" + value + "\r\n";
  ReplyLock reply(*me);
  // A GET reply is "0010" and the queue: it must fit the send buffer.
  if (line.size() > kLongestPageLine ||
      static_cast<size_t>(me->queued_len) + line.size() > static_cast<size_t>(kBufferSize - 4)) {
    LOADER_LOG(7, "[APP][MISC][LocalUpgrd_AppWrite] %s: line too long for the reply\n", name);
    return 0;
  }
  std::memcpy(me->queued.data() + me->queued_len, line.data(), line.size());
  me->queued_len += static_cast<int>(line.size());
  return 1;
}

const char *LocalUpgrd_AppRead(const char *name) {
  std::lock_guard hold(g_life);
  LocalUpgrd *me = g_record;
  if (!me) return nullptr;
  const LocalUpgrdItem *item = LocalUpgrd_findItem(name);
  if (!item) {
    sdk_printf("[APP][MISC][LocalUpgrd_AppRead] %s NO support !\n", name ? name : "(null)");
    return nullptr;
  }
  ReplyLock reply(*me);
  const std::string value = itemValue(*me, item->index);
  if (isEmptyValue(*item, value)) return nullptr;
  me->result.fill('\0');
  std::memcpy(me->result.data(), value.data(), std::min<size_t>(value.size(), kResultSize - 1));
  return me->result.data();
}

}  // extern "C"
