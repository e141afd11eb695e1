// The resolver engine's instance, its name servers and its answer cache. The cache is a flat
// ring: adding writes at the next position and advances it, so the oldest entry goes first;
// entries never expire by time, and setting any name server empties it.
#include "uvo_dns_manager.h"

#include <strings.h>

#include <cstring>
#include <vector>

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

struct DnsManager {
  uint32_t flags = 0;  // bit 0: busy
  uint32_t currentServer = 0;  // no built-in server: a query needs one to be set
  uint16_t port = 53;
  uint32_t defaultServer1 = 0, defaultServer2 = 0;
  DnsDb *cache = nullptr;
  void *notifyContext = nullptr;
  DnsNotify notify = nullptr;
};

DnsManager *g_manager = nullptr;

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
  m->cache = dns_db_new(DNS_CACHE_ENTRIES);
  g_manager = m;
  return 0;
}

extern "C" int DnsManager_delete(void) {
  if (!g_manager) {
    VOD_FAILED_RETURN();
    return -1;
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
  VOD_LOG("[UVO-DNS] Process Event s=%d evt=%d\n", socket, event);
  return -1;  // the engine holds no query, so no socket is its own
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
