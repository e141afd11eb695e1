// The resolver engine's instance, its name servers and its answer cache. The cache is a flat
// ring: adding writes at the next position and advances it, so the oldest entry goes first;
// entries never expire by time, and setting any name server empties it.
#include "uvo_dns_manager.h"

#include <strings.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "dns_message.h"
#include "netdev.h"
#include "sdk_print.h"
#include "sys_socket_manager.h"
#include "uvo_dns.h"
#include "vod_misc_log.h"

struct DnsDb {
  struct Entry {
    char name[64];
    uint32_t address;
    uint32_t extra;
  };
  explicit DnsDb(uint32_t capacity) : entries(capacity) {}
  std::vector<Entry> entries;
  uint32_t next = 0;
};

namespace {

constexpr uint32_t kNone = 0xffffffffu;

constexpr uint16_t kQueryId = 0x4723;
constexpr int kSlots = 128;
constexpr int64_t kAnswerWaitMs = 5000;
constexpr int64_t kOpenPauseMs = 10000;
constexpr int64_t kFarFuture = INT64_MAX / 2;
constexpr int kMaxTries = 3;
// Referrals a query follows before its answers count as unusable: a ring of servers that
// refer to each other would otherwise keep it alive for ever.
constexpr int kMaxReferrals = 4;

struct DnsQuery {
  DnsQuery *next = nullptr;
  int socket = -1;
  int64_t result = 0;  // the address, -1 failed, -2 waiting for a retry, 0 unset
  uint32_t server = 0;
  std::string host;
  std::vector<uint8_t> request;
  int64_t start = kFarFuture;
  int tries = 0;
  int refs = 1;
  std::vector<uint32_t> referrals;
  int referralsFollowed = 0;
  bool unusable = false;
};

struct CallerSlot {
  DnsQuery *query = nullptr;
  void *context = nullptr;
  DnsCallerFn callback = nullptr;
};

struct DnsManager {
  std::recursive_mutex lock;
  int callersInUse = 0;
  CallerSlot slots[kSlots];
  DnsQuery *queries = nullptr;
  int64_t lastOpenFailure = 0;
  uint32_t flags = 0;  // bit 0: busy
  uint32_t currentServer = 0;  // no built-in server: a query needs one to be set
  uint16_t port = 53;
  uint32_t defaultServer1 = 0, defaultServer2 = 0;
  DnsDb *cache = nullptr;
  void *notifyContext = nullptr;
  DnsNotify notify = nullptr;
};

DnsManager *g_manager = nullptr;

void notify(int event, uintptr_t value, uintptr_t extra) {
  if (g_manager->notify) g_manager->notify(g_manager->notifyContext, event, value, extra);
}

void closeSocket(DnsQuery *q) {
  if (q->socket < 0) return;
  SysSocketManager_close(q->socket);
  VOD_LOG("[UVO-DNS] socket %d closed.\n", q->socket);
  q->socket = -1;
}

// Unlinks and frees the query; every caller slot that still names it lets go of it.
void freeQuery(DnsQuery *q) {
  for (DnsQuery **at = &g_manager->queries; *at; at = &(*at)->next)
    if (*at == q) {
      *at = q->next;
      break;
    }
  for (auto &slot : g_manager->slots)
    if (slot.query == q) {
      slot = CallerSlot{};
      --g_manager->callersInUse;
    }
  closeSocket(q);
  delete q;
}

CallerSlot *slotOf(DnsQuery *q) {
  for (auto &slot : g_manager->slots)
    if (slot.query == q) return &slot;
  return nullptr;
}

// The query is unlinked before its caller hears of the failure, so that a caller releasing
// its slot from the callback finds nothing left to free.
void failQuery(DnsQuery *q) {
  q->result = -1;
  CallerSlot caller{};
  if (CallerSlot *slot = slotOf(q)) caller = *slot;
  std::string host = std::move(q->host);
  freeQuery(q);
  if (caller.callback) caller.callback(caller.context, 2, reinterpret_cast<uintptr_t>(host.c_str()));
}

// The query's server becomes current; the default it came from takes the old current one.
void makeCurrent(uint32_t server) {
  DnsManager &m = *g_manager;
  if (server == m.currentServer) return;
  if (server == m.defaultServer1) m.defaultServer1 = m.currentServer;
  else if (server == m.defaultServer2) m.defaultServer2 = m.currentServer;
  m.currentServer = server;
}

void retryOrFail(DnsQuery *q, int64_t now) {
  DnsManager &m = *g_manager;
  notify(3, reinterpret_cast<uintptr_t>(q->host.c_str()), 2000);
  uint32_t server = 0;
  if (q->tries < kMaxTries) {
    if (m.defaultServer1 && m.defaultServer2) server = q->tries < 2 ? m.defaultServer1 : m.defaultServer2;
    else if (m.defaultServer1 || m.defaultServer2) server = m.defaultServer1 ? m.defaultServer1 : m.defaultServer2;
    else server = q->server;
  }
  if (server) {
    q->server = server;
    q->result = -2;
    closeSocket(q);
    q->start = now;
    return;
  }
  ++q->tries;
  failQuery(q);
}

void succeed(DnsQuery *q) {
  CallerSlot *slot = slotOf(q);
  if (!slot) {
    freeQuery(q);
    return;
  }
  if (slot->callback) slot->callback(slot->context, 1, static_cast<uint32_t>(q->result));
  g_manager->flags &= ~1u;
  dns_release(static_cast<int>(slot - g_manager->slots) + 1);
}

// An answer without an address for the question, or a failed one.
void unusableAnswer(DnsQuery *q) {
  DnsManager &m = *g_manager;
  if (!q->referrals.empty() && q->referralsFollowed < kMaxReferrals) {
    uint32_t next = q->referrals.back();
    q->referrals.pop_back();
    if (next != 0 && next != kNone) {
      ++q->referralsFollowed;
      q->server = next;
      q->result = -2;  // the timer sends it there
      return;
    }
  }
  q->referrals.clear();
  if (q->unusable) {
    notify(3, reinterpret_cast<uintptr_t>(q->host.c_str()), 2000);
    VOD_LOG("[DNS] dns ack failed looking for host '%s'\n", q->host.c_str());
    failQuery(q);
    return;
  }
  q->unusable = true;
  if (m.defaultServer1 && m.defaultServer2) q->server = q->server == m.defaultServer1 ? m.defaultServer2 : m.defaultServer1;
  else if (m.defaultServer1) q->server = m.defaultServer1;
  q->result = -2;
}

// One answer for the query; false when it was not its answer and reading goes on.
bool takeAnswer(DnsQuery *q, const uvodns::Answer &answer) {
  if (answer.status == uvodns::AnswerStatus::kNotOurs) return false;
  closeSocket(q);
  q->start = kFarFuture;
  if (answer.status == uvodns::AnswerStatus::kAddress) {
    if (q->tries > 1) {
      q->tries = 0;
      makeCurrent(q->server);
    }
    notify(2, answer.address, 0);
    q->result = answer.address;
    dns_db_add(g_manager->cache, q->host.c_str(), answer.address);
    VOD_LOG("DNS-RESULT: %x '%s'\n", answer.address, q->host.c_str());
    succeed(q);
    return true;
  }
  if (answer.status == uvodns::AnswerStatus::kNoAddress)
    q->referrals.assign(answer.otherAddresses.begin(), answer.otherAddresses.end());
  unusableAnswer(q);
  return true;
}

// The socket is connected to the server asked, so only its datagrams arrive; the socket
// manager's receive ring joins datagrams that came together, so they are split by their own
// lengths, and those that are not the answer to this question are dropped.
void readAnswers(DnsQuery *q) {
  uint8_t buffer[uvodns::kMaxMessage];
  for (int i = 0; i < 32; ++i) {
    const int n = SysSocketManager_recv(q->socket, buffer, sizeof buffer);
    if (n <= 0) return;
    VOD_LOG("[UVO-DNS] Recv Response: %d\n", n);
    size_t at = 0;
    while (at < static_cast<size_t>(n)) {
      size_t length = uvodns::messageLength(buffer + at, static_cast<size_t>(n) - at);
      if (length == 0) length = static_cast<size_t>(n) - at;  // read as it is: malformed
      if (takeAnswer(q, uvodns::parseAnswer(buffer + at, length, kQueryId, q->host))) return;
      at += length;
    }
  }
}

int socketNotice(void *, int, int event, int handle) {
  return dns_on_socket_event(event == SOCKET_EVENT_TYPE_WRITE ? 1 : event, handle);
}

// Steps 3 and 4 of the look-up: dotted text, else the box's servers. 0 with the address.
int resolveServer(const char *host, uint32_t &address) {
  if (uvo_parse_dotted(host, &address)) return 0;
  UvoIpAddress out{};
  if (uvo_lookup_ip(host, &out) != 0) return -1;
  address = out.address.v4;
  return 0;
}

int setDefault(const char *host, uint32_t DnsManager::*field, const char *tag) {
  if (!g_manager) {
    VOD_FAILED_RETURN();
    return -1;
  }
  uint32_t address;
  if (host && host[0] && resolveServer(host, address) == 0) g_manager->*field = address;
  dns_db_clear(g_manager->cache);
  VOD_LOG("[%s] set to '%s'\n", tag, host ? host : "");
  return 0;
}

}  // namespace

// ---- the cache ----

extern "C" DnsDb *dns_db_new(uint32_t capacity) { return capacity ? new DnsDb(capacity) : nullptr; }

extern "C" void dns_db_delete(DnsDb *db) { delete db; }

extern "C" int dns_db_add(DnsDb *db, const char *name, uint32_t address) {
  if (!db || !name || !name[0] || std::strlen(name) >= sizeof(DnsDb::Entry::name) || address == 0 || address == kNone)
    return -1;
  DnsDb::Entry &e = db->entries[db->next];
  std::memset(&e, 0, sizeof e);
  std::strcpy(e.name, name);
  e.address = address;
  db->next = (db->next + 1) % static_cast<uint32_t>(db->entries.size());
  return 0;
}

extern "C" uint32_t dns_db_lookup(DnsDb *db, const char *name) {
  if (!db || !name || !name[0]) return kNone;
  const uint32_t n = static_cast<uint32_t>(db->entries.size());
  for (uint32_t k = 1; k <= n; ++k) {  // newest first
    const DnsDb::Entry &e = db->entries[(db->next + n - k) % n];
    if (e.name[0] && strcasecmp(e.name, name) == 0) return e.address;
  }
  return kNone;
}

extern "C" uint32_t dns_db_pop_last(DnsDb *db) {
  if (!db || db->next == 0) return kNone;
  DnsDb::Entry &e = db->entries[--db->next];
  uint32_t address = e.name[0] ? e.address : kNone;
  std::memset(&e, 0, sizeof e);
  return address;
}

extern "C" void dns_db_clear(DnsDb *db) {
  if (!db) return;
  for (auto &e : db->entries) std::memset(&e, 0, sizeof e);
  db->next = 0;
}

extern "C" uint32_t dns_db_count(const DnsDb *db) {
  uint32_t n = 0;
  if (db)
    for (const auto &e : db->entries) n += e.name[0] ? 1 : 0;
  return n;
}

// ---- the engine ----

extern "C" int DnsManager_new(void) {
  if (g_manager) return 0;
  auto *m = new DnsManager;
  int port = 0;
  char servers[128];
  // The box's configured DNS port (53 unless the network settings name another).
  if (netdev_resolver_source(servers, sizeof servers, &port, nullptr) == 0 && port > 0 && port < 65536)
    m->port = static_cast<uint16_t>(port);
  m->cache = dns_db_new(DNS_CACHE_ENTRIES);
  g_manager = m;
  return 0;
}

extern "C" int DnsManager_delete(void) {
  if (!g_manager) {
    VOD_FAILED_RETURN();
    return -1;
  }
  {
    std::lock_guard hold(g_manager->lock);
    while (g_manager->queries) freeQuery(g_manager->queries);
  }
  dns_db_delete(g_manager->cache);
  delete g_manager;
  g_manager = nullptr;
  return 0;
}

extern "C" int dns_set_nameserver(const char *host) {
  if (!g_manager) {
    VOD_FAILED_RETURN();
    return -1;
  }
  if (!host) {
    VOD_LOG("[dns_set_nameserver] hostname is NULL.\n");
    return -1;
  }
  uint32_t address;
  if (resolveServer(host, address) == 0) g_manager->currentServer = address;
  dns_db_clear(g_manager->cache);
  VOD_LOG("[dns_set_nameserver] set to '%s'\n", host);
  return 0;
}

extern "C" int dns_set_defNameserver1(const char *host) {
  return setDefault(host, &DnsManager::defaultServer1, "dns_set_defNameserver1");
}

extern "C" int dns_set_defNameserver2(const char *host) {
  return setDefault(host, &DnsManager::defaultServer2, "dns_set_defNameserver2");
}

extern "C" int dns_set_property(int property, uintptr_t, uintptr_t value) {
  if (!g_manager) {
    VOD_FAILED_RETURN();
    return -1;
  }
  const char *text = reinterpret_cast<const char *>(value);
  switch (property) {
    case 1: return 0;
    case 2: return dns_set_nameserver(text);
    case 3: return dns_set_defNameserver1(text);
    case 4: return dns_set_defNameserver2(text);
    case 5:
      g_manager->flags = value ? (g_manager->flags | 1u) : (g_manager->flags & ~1u);
      return 0;
    case 6: g_manager->notifyContext = reinterpret_cast<void *>(value); return 0;
    case 7: g_manager->notify = reinterpret_cast<DnsNotify>(value); return 0;
    default:
      sdk_printf("%s(%ld) : breakpoint!\n", __FILE__, static_cast<long>(__LINE__));
      VOD_LOG("[dns_set_property] WARNING! unhandled property name=%d!!!\n", property);
      return -1;
  }
}

extern "C" int dns_on_socket_event(int event, int socket) {
  if (!g_manager) {
    VOD_LOG("[VOD][DNS] DnsManager is NULL\n");
    return -1;
  }
  std::lock_guard hold(g_manager->lock);
  VOD_LOG("[UVO-DNS] Process Event s=%d evt=%d\n", socket, event);
  DnsQuery *q = g_manager->queries;
  while (q && (q->socket < 0 || q->socket != socket)) q = q->next;
  if (!q) return -1;
  const int64_t now = sdk_time_getMs();
  switch (event) {
    case 1: {
      if (q->request.empty()) q->request = uvodns::buildQuery(kQueryId, q->host);
      int sent = q->request.empty() ? -1
                                    : SysSocketManager_send(q->socket, q->request.data(), static_cast<int>(q->request.size()));
      q->start = now;
      VOD_LOG("[UVO-DNS] Send Request: %d\n", sent);
      if (sent <= 0) {
        g_manager->flags &= ~1u;
        retryOrFail(q, now);
      }
      break;
    }
    case 2:
    case SOCKET_EVENT_TYPE_FAILED:
    case SOCKET_EVENT_TYPE_ERROR:
      VOD_LOG("[DNS] socket close event not processed\n");
      g_manager->flags &= ~1u;
      retryOrFail(q, now);
      break;
    case 3: readAnswers(q); break;
    default: break;
  }
  return 0;
}

extern "C" int dns_query(const char *host, void *context, DnsCallerFn callback) {
  if (!g_manager) {
    VOD_FAILED_RETURN();
    return -1;
  }
  std::lock_guard hold(g_manager->lock);
  if (!host || !host[0] || std::strlen(host) >= sizeof(DnsDb::Entry::name) ||
      uvodns::buildQuery(kQueryId, host).empty())
    return -1;
  if (!g_manager->currentServer) {
    notify(3, reinterpret_cast<uintptr_t>(host), 2000);
    return -1;
  }
  uint32_t cached = dns_db_lookup(g_manager->cache, host);
  if (cached != kNone) {
    if (callback) callback(context, 1, cached);
    return 0;
  }
  for (int i = 0; i < kSlots; ++i) {
    CallerSlot &slot = g_manager->slots[i];
    if (slot.query) continue;
    auto *q = new DnsQuery;
    q->host = host;
    q->server = g_manager->currentServer;
    q->next = g_manager->queries;
    g_manager->queries = q;
    slot = CallerSlot{q, context, callback};
    ++g_manager->callersInUse;
    return i + 1;
  }
  return -1;
}

extern "C" void dns_ontimer(void) {
  if (!g_manager) {
    VOD_FAILED_RETURN();
    return;
  }
  std::lock_guard hold(g_manager->lock);
  DnsManager &m = *g_manager;
  const int64_t now = sdk_time_getMs();
  for (DnsQuery *q = m.queries; q; q = q->next)
    if (q->socket >= 0 && (now - q->start > kAnswerWaitMs || q->tries > 10)) {
      VOD_LOG("[DNS] IP lookup failed because timeout: started=%d, now=%d; ntries=%d \n", static_cast<int>(q->start),
              static_cast<int>(now), q->tries);
      m.flags &= ~1u;
      retryOrFail(q, now);
      break;
    }
  int open = 0;
  for (DnsQuery *q = m.queries; q; q = q->next) open += q->socket >= 0 ? 1 : 0;
  if (open >= 2) return;
  if (m.lastOpenFailure && now - m.lastOpenFailure < kOpenPauseMs) return;
  DnsQuery *q = m.queries;
  while (q && (q->socket >= 0 || q->result == -1 || q->result > 0)) q = q->next;
  if (!q) return;
  SdkSocketAddress address{};
  SdkSocketAddress_setIPv4(&address, q->server);
  SockParam param{};
  param.callback = socketNotice;
  param.family = 2;
  int s = SysSocketManager_open(&address, m.port, SOCKET_TYPE_DATAGRAM, &param);
  if (s < 0) VOD_LOG("[dns_ontimer] uvo_socket_open failed, m_s=%d\n", s);
  VOD_LOG("[UVO] opened socket %d on DNS server 0x%x for hostname '%s', tm=%d\n", s, q->server, q->host.c_str(),
          static_cast<int>(now));
  q->start = now;
  ++q->tries;
  if (s < 0) {
    if (q->tries <= 2) {
      m.lastOpenFailure = now;
    } else {
      m.flags &= ~1u;
      retryOrFail(q, now);
    }
    return;
  }
  q->socket = s;
  m.lastOpenFailure = 0;
  VOD_LOG("[DNS] OpenSocket succeed %s  sock:%d  %x\n", q->host.c_str(), s, q->server);
}

extern "C" int dns_delete_entry(const char *prefix) {
  if (!g_manager) {
    VOD_FAILED_RETURN();
    return -1;
  }
  if (!prefix) return -1;
  std::lock_guard hold(g_manager->lock);
  const size_t n = std::strlen(prefix);
  for (DnsQuery *q = g_manager->queries; q; q = q->next)
    if (strncasecmp(q->host.c_str(), prefix, n) == 0) {
      VOD_LOG("Deleteing the entry %s\n", q->host.c_str());
      freeQuery(q);
      return 0;
    }
  return -1;
}

extern "C" int dns_release(int slotNumber) {
  if (!g_manager) {
    VOD_FAILED_RETURN();
    return -1;
  }
  if (slotNumber < 1 || slotNumber > kSlots) {
    VOD_ASSERT_FAILED();
    return -1;
  }
  std::lock_guard hold(g_manager->lock);
  CallerSlot &slot = g_manager->slots[slotNumber - 1];
  if (!slot.query) return 0;
  DnsQuery *q = slot.query;
  slot = CallerSlot{};
  if (--g_manager->callersInUse < 0) {
    VOD_ASSERT_FAILED();
    g_manager->callersInUse = 0;
  }
  if (--q->refs <= 0) freeQuery(q);
  return 0;
}

extern "C" int dns_get_state(DnsManagerState *out) {
  if (!g_manager || !out) {
    VOD_FAILED_RETURN();
    return -1;
  }
  out->currentServer = g_manager->currentServer;
  out->defaultServer1 = g_manager->defaultServer1;
  out->defaultServer2 = g_manager->defaultServer2;
  out->port = g_manager->port;
  out->busy = (g_manager->flags & 1u) ? 1 : 0;
  out->cache = g_manager->cache;
  return 0;
}
