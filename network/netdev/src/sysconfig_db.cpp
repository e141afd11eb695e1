// The settings tables over SQLite: a table manager (one instance: the database, the list of
// tables by id and the result of the last row query) and the LAN and PPPoE rows of the settings
// records. Each kind's columns are one table of data (name, SQL type, row field), from which the
// create, insert, update and select statements and the row decoding are all made. Table names
// are checked and quoted; values are bound, never written into a statement.
//
// Lock: the manager's recursive mutex, held by the record, query and close operations from their
// id check to their end. Init, exit, create and delete are for one thread at start and stop.
#include "sysconfig_db.h"

#include "mc_thread.h"
#include "netdev_files.h"
#include "netdev_log.h"
#include "netdev_settings.h"
#include "sdk_file.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum class Type { Text, Int, Byte };

struct Column {
  const char *name;
  const char *sql;  // the column's declared type
  Type type;
  size_t offset;
  size_t size;  // bytes of the row field
};

#define TEXT_COL(Row, f, sqltype) {#f, sqltype, Type::Text, offsetof(Row, f), sizeof(Row::f)}
#define INT_COL(Row, f) {#f, "int", Type::Int, offsetof(Row, f), sizeof(int32_t)}
#define BYTE_COL(Row, f) {#f, "int", Type::Byte, offsetof(Row, f), sizeof(uint8_t)}
#define PROXY_COLS(Row, p)                                                                       \
  TEXT_COL(Row, p##_serverIP, "nvarchar(32)"), INT_COL(Row, p##_port), BYTE_COL(Row, p##_un_proxyEnable), \
      TEXT_COL(Row, p##_userName, "nvarchar(32)"), TEXT_COL(Row, p##_password, "nvarchar(32)"),     \
      TEXT_COL(Row, p##_unusedProxyURLs, "nvarchar(32)")

// Every column but ID, in the order of the tables.
const Column kLanColumns[] = {
    TEXT_COL(LanTableRow, GUID, "nvarchar(128) not null"),
    INT_COL(LanTableRow, iVersion),
    INT_COL(LanTableRow, curIndex),
    INT_COL(LanTableRow, un_autoGetDNS),
    TEXT_COL(LanTableRow, leaseExpires, "nvarchar(64)"),
    TEXT_COL(LanTableRow, leaseObtained, "nvarchar(64)"),
    TEXT_COL(LanTableRow, port, "nvarchar(32)"),
    TEXT_COL(LanTableRow, serverIP, "nvarchar(32)"),
    BYTE_COL(LanTableRow, un_DHCPEnable),
    BYTE_COL(LanTableRow, autoconnect),
    TEXT_COL(LanTableRow, DHCP_userName, "nvarchar(32)"),
    TEXT_COL(LanTableRow, DHCP_password, "nvarchar(32)"),
    PROXY_COLS(LanTableRow, http_proxy),
    PROXY_COLS(LanTableRow, https_proxy),
    PROXY_COLS(LanTableRow, ftp_proxy),
    TEXT_COL(LanTableRow, DNSServers, "nvarchar(32)"),
    BYTE_COL(LanTableRow, un_lanEnable),
    TEXT_COL(LanTableRow, uvoip_gateway, "nvarchar(32)"),
    TEXT_COL(LanTableRow, uvoip_ipaddress, "nvarchar(32)"),
    TEXT_COL(LanTableRow, uvoip_mask, "nvarchar(32)"),
    TEXT_COL(LanTableRow, lanwork_communicateWay, "nvarchar(32)"),
    INT_COL(LanTableRow, portRateLimit),
    TEXT_COL(LanTableRow, dhcp_option_host, "nvarchar(32)"),
    TEXT_COL(LanTableRow, dhcp_option_client, "nvarchar(32)"),
};

const Column kPppoeColumns[] = {
    TEXT_COL(PppoeTableRow, GUID, "nvarchar(128) not null"),
    INT_COL(PppoeTableRow, iVersion),
    INT_COL(PppoeTableRow, curIndex),
    BYTE_COL(PppoeTableRow, PPPOEEnable),
    TEXT_COL(PppoeTableRow, IPAddress, "nvarchar(32)"),
    TEXT_COL(PppoeTableRow, mask, "nvarchar(32)"),
    TEXT_COL(PppoeTableRow, gateway, "nvarchar(32)"),
    TEXT_COL(PppoeTableRow, password, "nvarchar(32)"),
    INT_COL(PppoeTableRow, portRateLimit),
    INT_COL(PppoeTableRow, PPPOEStatus),
    INT_COL(PppoeTableRow, timeout),
    TEXT_COL(PppoeTableRow, userName, "nvarchar(32)"),
    BYTE_COL(PppoeTableRow, autoconnect),
    PROXY_COLS(PppoeTableRow, http_proxy),
    PROXY_COLS(PppoeTableRow, https_proxy),
    PROXY_COLS(PppoeTableRow, ftp_proxy),
};

struct Kind {
  const Column *columns;
  size_t count;
  size_t rowSize;
};

const Kind *kindOf(int kind) {
  static const Kind kKinds[] = {
      {kPppoeColumns, std::size(kPppoeColumns), sizeof(PppoeTableRow)},
      {kLanColumns, std::size(kLanColumns), sizeof(LanTableRow)},
  };
  return kind == SYSCONFIG_KIND_PPPOE || kind == SYSCONFIG_KIND_LAN ? &kKinds[kind] : nullptr;
}

const char *kRowKey = "1";
constexpr const char *kLanTable = "lantable";
constexpr const char *kPppoeTable = "pppoetable";

struct TableEntry {
  bool inUse = false;
  int useCount = 0;
  int id = 0;
  char name[SYSCONFIG_TABLE_NAME_MAX + 1] = {};
};

struct Manager {
  bool initialised = false;
  McMutex mutex = 0;
  sqlite3 *db = nullptr;
  std::vector<TableEntry> tables;  // its size is the list's capacity
  int tableCount = 0;
  int lowestFree = 0;
  std::vector<unsigned char> result;  // rows of the last row query
  int resultRows = 0;
  int resultKind = -1;
  bool ready = false;
  int lanTable = 0;
  int pppoeTable = 0;
};

Manager gManager;

class Lock {
 public:
  Lock() { McMutex_lock(&gManager.mutex); }
  ~Lock() { McMutex_unlock(&gManager.mutex); }
  Lock(const Lock &) = delete;
  Lock &operator=(const Lock &) = delete;
};

// A table name goes into statements: letters, digits and '_' only.
bool validName(const char *name) {
  if (name == nullptr || name[0] == '\0' || std::strlen(name) > SYSCONFIG_TABLE_NAME_MAX) return false;
  for (const char *c = name; *c; ++c)
    if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '_') return false;
  return true;
}

// A statement with the table name quoted as an identifier.
std::string withName(const char *format, const char *name) {
  char *sql = sqlite3_mprintf(format, name);
  std::string out = sql ? sql : "";
  sqlite3_free(sql);
  return out;
}

// The entry of a table id, or null (logging "table ID error").
TableEntry *entryOf(const char *tag, int tableId) {
  Manager &m = gManager;
  if (tableId <= 0 || tableId > static_cast<int>(m.tables.size()) || !m.tables[tableId - 1].inUse) {
    NETDEV_LOG(3, "[%s] table ID error.\n", tag);
    return nullptr;
  }
  return &m.tables[tableId - 1];
}

const char *fieldText(const void *row, const Column &c) {
  return static_cast<const char *>(row) + c.offset;
}

long long fieldNumber(const void *row, const Column &c) {
  const auto *p = static_cast<const unsigned char *>(row) + c.offset;
  if (c.type == Type::Byte) return *p;
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

bool fieldSet(const void *row, const Column &c) {
  return c.type == Type::Text ? fieldText(row, c)[0] != '\0' : fieldNumber(row, c) != 0;
}

// Stores a column's text value in its row field (numbers from their decimal text).
void storeField(void *row, const Column &c, const char *value) {
  auto *p = static_cast<unsigned char *>(row) + c.offset;
  if (c.type == Type::Text) {
    std::snprintf(reinterpret_cast<char *>(p), c.size, "%s", value ? value : "");
  } else if (c.type == Type::Byte) {
    *p = static_cast<uint8_t>(value ? std::strtol(value, nullptr, 10) : 0);
  } else {
    const int32_t v = static_cast<int32_t>(value ? std::strtol(value, nullptr, 10) : 0);
    std::memcpy(p, &v, sizeof v);
  }
}

bool bindField(sqlite3_stmt *st, int index, const void *row, const Column &c) {
  if (c.type == Type::Text) {
    const char *text = fieldText(row, c);
    return sqlite3_bind_text(st, index, text, static_cast<int>(strnlen(text, c.size)), SQLITE_TRANSIENT) == SQLITE_OK;
  }
  return sqlite3_bind_int64(st, index, fieldNumber(row, c)) == SQLITE_OK;
}

// Runs a prepared statement to its end; SQLITE_DONE on success.
int runToEnd(sqlite3_stmt *st) {
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
  }
  return rc;
}

struct Statement {
  sqlite3_stmt *st = nullptr;
  int rc = SQLITE_OK;
  explicit Statement(const std::string &sql) { rc = sqlite3_prepare_v2(gManager.db, sql.c_str(), -1, &st, nullptr); }
  ~Statement() { sqlite3_finalize(st); }
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;
};

std::string createStatement(const char *name, const Kind &k) {
  std::string sql = withName("create table \"%w\" (ID integer primary key autoincrement", name);
  for (size_t i = 0; i < k.count; ++i) sql += std::string(", ") + k.columns[i].name + " " + k.columns[i].sql;
  return sql + ")";
}

// The context of a row query's decoding.
struct QueryContext {
  bool countMode = false;
  long long count = 0;
  const Kind *kind = nullptr;
  unsigned char *rows = nullptr;
  int capacity = 0;
  int filled = 0;
};

// Decodes one row: column 0 (ID) is skipped, every further column goes to the row field of
// the same name. Returns 0 to go on.
int SqlLoadQueryInfo(void *context, int columns, char **values, char **names) {
  auto *q = static_cast<QueryContext *>(context);
  NETDEV_LOG(7, "[SqlLoadQueryInfo] n_column = %d \n", columns);
  if (columns > 0) NETDEV_LOG(7, "[SqlLoadQueryInfo] name:value=[%s:%s] \n", names[0], values[0] ? values[0] : "");
  if (q->countMode) {
    q->count = columns > 0 && values[0] ? std::strtoll(values[0], nullptr, 10) : 0;
    return 0;
  }
  if (q->filled >= q->capacity) return 0;
  unsigned char *row = q->rows + static_cast<size_t>(q->filled) * q->kind->rowSize;
  std::memset(row, 0, q->kind->rowSize);
  for (int i = 1; i < columns; ++i)
    for (size_t c = 0; c < q->kind->count; ++c)
      if (std::strcmp(names[i], q->kind->columns[c].name) == 0) storeField(row, q->kind->columns[c], values[i]);
  ++q->filled;
  return 0;
}

// Runs a select whose one parameter (when `key` is not null) is the GUID, handing each row to
// the decoder as texts. The row count, or -1.
int queryRows(const std::string &sql, const char *key, QueryContext &q, const char *tag) {
  Statement s(sql);
  if (s.rc != SQLITE_OK ||
      (key != nullptr && sqlite3_bind_text(s.st, 1, key, -1, SQLITE_TRANSIENT) != SQLITE_OK)) {
    NETDEV_LOG(3, "[%s] query table fail(result:%d,error:%s).\n", tag, s.rc, sqlite3_errmsg(gManager.db));
    return -1;
  }
  int rows = 0, rc;
  while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
    const int n = sqlite3_column_count(s.st);
    std::vector<std::string> texts(static_cast<size_t>(n));
    std::vector<char *> values(static_cast<size_t>(n)), names(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      const unsigned char *t = sqlite3_column_text(s.st, i);
      texts[i] = t ? reinterpret_cast<const char *>(t) : "";
      values[i] = t ? texts[i].data() : nullptr;
      names[i] = const_cast<char *>(sqlite3_column_name(s.st, i));
    }
    SqlLoadQueryInfo(&q, n, values.data(), names.data());
    ++rows;
  }
  if (rc != SQLITE_DONE) {
    NETDEV_LOG(3, "[%s] query table fail(result:%d,error:%s).\n", tag, rc, sqlite3_errmsg(gManager.db));
    return -1;
  }
  return rows;
}

int SqlCreateTable(const char *name, int kind) {
  const Kind *k = kindOf(kind);
  if (k == nullptr || !validName(name)) return 0;
  char *error = nullptr;
  const int rc = sqlite3_exec(gManager.db, createStatement(name, *k).c_str(), nullptr, nullptr, &error);
  const bool exists = error != nullptr && std::strstr(error, "already exists") != nullptr;
  if (rc != SQLITE_OK && !exists) NETDEV_LOG(3, "[SqlCreateTable] create table fail(result:%d,error:%s).\n", rc, error ? error : "");
  sqlite3_free(error);
  return rc == SQLITE_OK || exists ? 1 : 0;
}

int SqlDeleteTable(const char *name) {
  if (!validName(name)) return 0;
  char *error = nullptr;
  const int rc = sqlite3_exec(gManager.db, withName("drop table \"%w\"", name).c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) NETDEV_LOG(3, "[SqlDeleteTable] delete table fail(result:%d,error:%s).\n", rc, error ? error : "");
  sqlite3_free(error);
  return rc == SQLITE_OK ? 1 : 0;
}

// Opens the database file, made first with mode 0600 so that neither it nor its journal can be
// read by others.
sqlite3 *openDatabase() {
  char path[4096];
  if (sdk_file_host_path(SYSCONFIG_DATABASE, SDK_FILE_AREA_AUX, path, sizeof path) != 1) return nullptr;
  std::string directory(path);
  const size_t slash = directory.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    directory.resize(slash);
    // Each missing folder on the way, as the settings files' writes make them.
    for (size_t at = 1; (at = directory.find('/', at)) != std::string::npos; ++at) mkdir(directory.substr(0, at).c_str(), 0755);
    mkdir(directory.c_str(), 0755);
  }
  const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return nullptr;
  close(fd);
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

// Copies a text between fields of different widths, cut to the narrower one and terminated.
template <size_t N, size_t M>
void copyText(char (&to)[N], const char (&from)[M]) {
  const size_t n = std::min(strnlen(from, M), N - 1);
  std::memcpy(to, from, n);
  to[n] = '\0';
}

// A proxy's six columns, one direction or the other.
struct ProxyColumns {
  char (&serverIP)[32];
  int32_t &port;
  uint8_t &un_proxyEnable;
  char (&userName)[32];
  char (&password)[32];
  char (&unusedProxyURLs)[32];
};

#define PROXY_OF(row, p) \
  ProxyColumns { row.p##_serverIP, row.p##_port, row.p##_un_proxyEnable, row.p##_userName, row.p##_password, row.p##_unusedProxyURLs }

void proxyToRow(const NetworkProxy &p, ProxyColumns c) {
  copyText(c.serverIP, p.serverIP);
  c.port = p.port;
  c.un_proxyEnable = static_cast<uint8_t>(static_cast<uint32_t>(p.un_proxyEnable) & 0xFF);
  copyText(c.userName, p.userName);
  copyText(c.password, p.password);
  copyText(c.unusedProxyURLs, p.unusedProxyURLs);
}

void proxyFromRow(NetworkProxy &p, const ProxyColumns &c) {
  copyText(p.serverIP, c.serverIP);
  p.port = c.port;
  p.un_proxyEnable = c.un_proxyEnable;
  copyText(p.userName, c.userName);
  copyText(p.password, c.password);
  copyText(p.unusedProxyURLs, c.unusedProxyURLs);
}

LanTableRow lanRow() {
  LanTableRow r{};
  const LanSettingsItem &e = gLanSettings.item[0];
  std::snprintf(r.GUID, sizeof r.GUID, "%s", kRowKey);
  r.iVersion = NETWORK_SETTINGS_VERSION;
  r.curIndex = gLanSettings.curIndex;
  r.un_autoGetDNS = e.dhcp.un_autoGetDNS;
  copyText(r.leaseExpires, e.dhcp.leaseExpires);
  copyText(r.leaseObtained, e.dhcp.leaseObtained);
  copyText(r.port, e.dhcp.port);
  copyText(r.serverIP, e.dhcp.serverIP);
  r.un_DHCPEnable = e.un_DHCPEnable;
  r.autoconnect = e.autoconnect;
  copyText(r.DHCP_userName, e.dhcp.DHCP_userName);
  copyText(r.DHCP_password, e.dhcp.DHCP_password);
  proxyToRow(e.http_proxy, PROXY_OF(r, http_proxy));
  proxyToRow(e.https_proxy, PROXY_OF(r, https_proxy));
  proxyToRow(e.ftp_proxy, PROXY_OF(r, ftp_proxy));
  copyText(r.DNSServers, e.DNSServers[0]);
  r.un_lanEnable = e.un_lanEnable;
  copyText(r.uvoip_gateway, e.ips[0].gateway);
  copyText(r.uvoip_ipaddress, e.ips[0].IPAddress);
  copyText(r.uvoip_mask, e.ips[0].mask);
  copyText(r.lanwork_communicateWay, e.network_communicateWay);
  r.portRateLimit = e.portRateLimit;
  return r;
}

void lanFromRow(LanTableRow &r) {
  LanSettingsItem &e = gLanSettings.item[0];
  gLanSettings.curIndex = r.curIndex;
  e.dhcp.un_autoGetDNS = r.un_autoGetDNS;
  copyText(e.dhcp.leaseExpires, r.leaseExpires);
  copyText(e.dhcp.leaseObtained, r.leaseObtained);
  copyText(e.dhcp.port, r.port);
  copyText(e.dhcp.serverIP, r.serverIP);
  e.un_DHCPEnable = r.un_DHCPEnable;
  e.autoconnect = r.autoconnect;
  copyText(e.dhcp.DHCP_userName, r.DHCP_userName);
  copyText(e.dhcp.DHCP_password, r.DHCP_password);
  proxyFromRow(e.http_proxy, PROXY_OF(r, http_proxy));
  proxyFromRow(e.https_proxy, PROXY_OF(r, https_proxy));
  proxyFromRow(e.ftp_proxy, PROXY_OF(r, ftp_proxy));
  copyText(e.DNSServers[0], r.DNSServers);
  e.un_lanEnable = r.un_lanEnable;
  copyText(e.ips[0].gateway, r.uvoip_gateway);
  copyText(e.ips[0].IPAddress, r.uvoip_ipaddress);
  copyText(e.ips[0].mask, r.uvoip_mask);
  copyText(e.network_communicateWay, r.lanwork_communicateWay);
  e.portRateLimit = r.portRateLimit;
}

PppoeTableRow pppoeRow() {
  PppoeTableRow r{};
  const PppoeSettingsItem &e = gPPPOESettings.item[0];
  std::snprintf(r.GUID, sizeof r.GUID, "%s", kRowKey);
  r.iVersion = NETWORK_SETTINGS_VERSION;
  r.curIndex = gPPPOESettings.curIndex;
  r.PPPOEEnable = e.PPPOEEnable;
  copyText(r.IPAddress, e.ip.IPAddress);
  copyText(r.mask, e.ip.mask);
  copyText(r.gateway, e.ip.gateway);
  copyText(r.password, e.password);
  r.portRateLimit = e.portRateLimit;
  r.PPPOEStatus = e.PPPOEStatus;
  r.timeout = e.timeout;
  copyText(r.userName, e.userName);
  r.autoconnect = e.autoconnect;
  proxyToRow(e.proxies[0], PROXY_OF(r, http_proxy));
  proxyToRow(e.proxies[1], PROXY_OF(r, https_proxy));
  proxyToRow(e.proxies[2], PROXY_OF(r, ftp_proxy));
  return r;
}

void pppoeFromRow(PppoeTableRow &r) {
  PppoeSettingsItem &e = gPPPOESettings.item[0];
  gPPPOESettings.curIndex = r.curIndex;
  e.PPPOEEnable = r.PPPOEEnable;
  copyText(e.ip.IPAddress, r.IPAddress);
  copyText(e.ip.mask, r.mask);
  copyText(e.ip.gateway, r.gateway);
  copyText(e.password, r.password);
  e.portRateLimit = r.portRateLimit;
  e.PPPOEStatus = r.PPPOEStatus;
  e.timeout = r.timeout;
  copyText(e.userName, r.userName);
  e.autoconnect = r.autoconnect;
  proxyFromRow(e.proxies[0], PROXY_OF(r, http_proxy));
  proxyFromRow(e.proxies[1], PROXY_OF(r, https_proxy));
  proxyFromRow(e.proxies[2], PROXY_OF(r, ftp_proxy));
}

// Replaces the row of GUID "1": deleted, inserted, then updated.
int saveRow(int table, int kind, const void *row) {
  if (!SysConfigDeleteRecord(table, kind, kRowKey)) return 0;
  if (!SysConfigInsertRecord(table, kind, row)) return 0;
  return SysConfigUpdateRecord(table, kind, row);
}

}  // namespace

extern "C" {

int SysConfigInit(void) {
  Manager &m = gManager;
  if (m.initialised) {
    NETDEV_LOG(7, "[SysConfigInit] alreay init.\n");
    return 1;
  }
  m.tables.assign(10, TableEntry{});
  m.tableCount = 0;
  m.lowestFree = 0;
  if (McMutex_init(&m.mutex) != 1) {
    NETDEV_LOG(3, "[SysConfigInit] McMutex_init fail.\n");
  } else if ((m.db = openDatabase()) == nullptr) {
    NETDEV_LOG(3, "[SysConfigInit] sqlite open fail.\n");
    McMutex_destroy(&m.mutex);
  } else {
    m.initialised = true;
    return 1;
  }
  m.tables.clear();
  NETDEV_LOG(3, "[SysConfigInit] init fail.\n");
  return 0;
}

void SysConfigExit(void) {
  Manager &m = gManager;
  if (!m.initialised) {
    NETDEV_LOG(7, "[SysConfigInit] alreay exit.\n");
    return;
  }
  sqlite3_close(m.db);
  McMutex_destroy(&m.mutex);
  m = Manager{};
}

int SysConfigCreateTable(const char *name, int kind) {
  Manager &m = gManager;
  if (!m.initialised || kindOf(kind) == nullptr || !validName(name)) {
    NETDEV_LOG(3, "[SysConfigCreateTable] create table fail.\n");
    return 0;
  }
  // The first free entry from the lowest possibly free one, then from the start; a full list
  // doubles.
  const int size = static_cast<int>(m.tables.size());
  int slot = -1;
  for (int i = 0; i < size && slot < 0; ++i) {
    const int at = (m.lowestFree + i) % size;
    if (!m.tables[at].inUse) slot = at;
  }
  if (slot < 0) {
    slot = size;
    m.tables.resize(size ? static_cast<size_t>(size) * 2 : 20);
  }
  if (!SqlCreateTable(name, kind)) {
    NETDEV_LOG(3, "[SysConfigCreateTable] SqlCreateTable fail.\n");
    NETDEV_LOG(3, "[SysConfigCreateTable] create table fail.\n");
    return 0;
  }
  TableEntry &e = m.tables[slot];
  e = TableEntry{};
  e.inUse = true;
  e.id = slot + 1;
  std::snprintf(e.name, sizeof e.name, "%s", name);
  ++m.tableCount;
  m.lowestFree = slot + 1;
  return e.id;
}

int SysConfigFindTable(const char *name) {
  if (!gManager.initialised || name == nullptr) return 0;
  for (const TableEntry &e : gManager.tables)
    if (e.inUse && std::strncmp(e.name, name, SYSCONFIG_TABLE_NAME_MAX) == 0) return e.id;
  return 0;
}

int SysConfigDeleteTable(int tableId) {
  if (!gManager.initialised) return 0;
  TableEntry *e = entryOf("SysConfigDeleteTable", tableId);
  if (e == nullptr || !SqlDeleteTable(e->name)) return 0;
  *e = TableEntry{};
  --gManager.tableCount;
  if (tableId - 1 < gManager.lowestFree) gManager.lowestFree = tableId - 1;
  return 1;
}

int SysConfigCloseTable(int tableId) {
  if (!gManager.initialised) return 0;
  Lock lock;
  return entryOf("SysConfigCloseTable", tableId) ? 1 : 0;
}

int SysConfigInsertRecord(int tableId, int kind, const void *row) {
  if (!gManager.initialised) {
    NETDEV_LOG(3, "[SysConfigInsertRecord] no init.\n");
    return 0;
  }
  Lock lock;
  const TableEntry *e = entryOf("SysConfigInsertRecord", tableId);
  const Kind *k = kindOf(kind);
  if (e == nullptr) return 0;
  if (k == nullptr || row == nullptr) {
    NETDEV_LOG(3, "[SysConfigInsertRecord] param error.\n");
    return 0;
  }
  std::string sql = withName("insert into \"%w\" (", e->name), params;
  for (size_t i = 0; i < k->count; ++i) {
    sql += std::string(i ? ", " : "") + k->columns[i].name;
    params += i ? ", ?" : "?";
  }
  sql += ") values (" + params + ")";
  Statement s(sql);
  bool ok = s.rc == SQLITE_OK;
  for (size_t i = 0; ok && i < k->count; ++i) ok = bindField(s.st, static_cast<int>(i) + 1, row, k->columns[i]);
  const int rc = ok ? runToEnd(s.st) : s.rc;
  if (rc != SQLITE_DONE) {
    NETDEV_LOG(3, "[SysConfigInsertRecord] insert table fail(result:%d,error:%s).\n", rc, sqlite3_errmsg(gManager.db));
    NETDEV_LOG(3, "[SysConfigInsertRecord] insert record fail.\n");
    return 0;
  }
  return 1;
}

int SysConfigDeleteRecord(int tableId, int kind, const char *guid) {
  if (!gManager.initialised) {
    NETDEV_LOG(3, "[SysConfigDeleteRecord] no init.\n");
    return 0;
  }
  Lock lock;
  const TableEntry *e = entryOf("SysConfigDeleteRecord", tableId);
  if (e == nullptr) return 0;
  if (kindOf(kind) == nullptr || guid == nullptr) {
    NETDEV_LOG(3, "[SysConfigDeleteRecord] param error.\n");
    return 0;
  }
  Statement s(withName("delete from \"%w\" where GUID = ?", e->name));
  const int rc = s.rc == SQLITE_OK && sqlite3_bind_text(s.st, 1, guid, -1, SQLITE_TRANSIENT) == SQLITE_OK ? runToEnd(s.st) : s.rc;
  if (rc != SQLITE_DONE) {
    NETDEV_LOG(3, "[SysConfigDeleteRecord] delete record fail(result:%d,error:%s).\n", rc, sqlite3_errmsg(gManager.db));
    return 0;
  }
  return 1;
}

int SysConfigUpdateRecord(int tableId, int kind, const void *row) {
  if (!gManager.initialised) {
    NETDEV_LOG(3, "[SysConfigUpdateRecord] no init.\n");
    return 0;
  }
  Lock lock;
  const TableEntry *e = entryOf("SysConfigUpdateRecord", tableId);
  const Kind *k = kindOf(kind);
  if (e == nullptr) return 0;
  if (k == nullptr || row == nullptr) {
    NETDEV_LOG(3, "[SysConfigUpdateRecord] param error.\n");
    return 0;
  }
  // Column 0 is GUID, the key: only the other set columns are written.
  std::vector<const Column *> set;
  for (size_t i = 1; i < k->count; ++i)
    if (fieldSet(row, k->columns[i])) set.push_back(&k->columns[i]);
  if (set.empty()) {
    NETDEV_LOG(3, "[SysConfigUpdateRecord] param error.\n");
    NETDEV_LOG(3, "[SysConfigUpdateRecord] update record fail.\n");
    return 0;
  }
  std::string sql = withName("update \"%w\" set ", e->name);
  for (size_t i = 0; i < set.size(); ++i) sql += std::string(i ? ", " : "") + set[i]->name + " = ?";
  sql += " where GUID = ?";
  Statement s(sql);
  bool ok = s.rc == SQLITE_OK;
  for (size_t i = 0; ok && i < set.size(); ++i) ok = bindField(s.st, static_cast<int>(i) + 1, row, *set[i]);
  ok = ok && bindField(s.st, static_cast<int>(set.size()) + 1, row, k->columns[0]);
  const int rc = ok ? runToEnd(s.st) : s.rc;
  if (rc != SQLITE_DONE) {
    NETDEV_LOG(3, "[SysConfigUpdateRecord] update table fail(result:%d,error:%s).\n", rc, sqlite3_errmsg(gManager.db));
    NETDEV_LOG(3, "[SysConfigUpdateRecord] update record fail.\n");
    return 0;
  }
  return 1;
}

int SysConfigQuery(int tableId, int kind, const char *guid, void *rows, int count) {
  if (!gManager.initialised) {
    NETDEV_LOG(3, "[SysConfigQuery] no init.\n");
    return 0;
  }
  Lock lock;
  const TableEntry *e = entryOf("SysConfigQuery", tableId);
  const Kind *k = kindOf(kind);
  if (e == nullptr) return 0;
  if (k == nullptr || guid == nullptr || rows == nullptr || count <= 0) {
    NETDEV_LOG(3, "[SysConfigQuery] param error.\n");
    return 0;
  }
  QueryContext q;
  q.kind = k;
  q.rows = static_cast<unsigned char *>(rows);
  q.capacity = count;
  return queryRows(withName("select * from \"%w\" where GUID = ?", e->name), guid, q, "SqlQueryTable") >= 0 ? 1 : 0;
}

int SysConfigQueryRow(int tableId, int kind, const char *guid) {
  if (!gManager.initialised) {
    NETDEV_LOG(3, "[SysConfigQueryRow] no init.\n");
    return -1;
  }
  Lock lock;
  const TableEntry *e = entryOf("SysConfigQueryRow", tableId);
  const Kind *k = kindOf(kind);
  if (e == nullptr || k == nullptr) return -1;
  const bool keyed = guid != nullptr && guid[0] != '\0';
  const std::string sql = withName(keyed ? "select * from \"%w\" where GUID = ?" : "select * from \"%w\"", e->name);
  // Count first, then decode into a buffer of that many rows.
  QueryContext counter;
  counter.kind = k;
  int rows = queryRows(sql, keyed ? guid : nullptr, counter, "SqlQueryGetTable");
  if (rows < 0) {
    NETDEV_LOG(3, "[SqlQueryGetTable] sqlite3_get_table fail.\n");
    return -1;
  }
  Manager &m = gManager;
  m.result.assign(static_cast<size_t>(rows) * k->rowSize, 0);
  QueryContext q;
  q.kind = k;
  q.rows = m.result.data();
  q.capacity = rows;
  rows = queryRows(sql, keyed ? guid : nullptr, q, "SqlQueryGetTable");
  m.resultRows = rows < 0 ? 0 : q.filled;
  m.resultKind = kind;
  m.ready = true;
  return m.resultRows;
}

int SysConfigQueryData(int tableId, int kind, void *rows, int count) {
  if (!gManager.initialised) return 0;
  Lock lock;
  if (entryOf("SysConfigQueryData", tableId) == nullptr) return 0;
  Manager &m = gManager;
  const Kind *k = kindOf(kind);
  if (m.ready && k != nullptr && kind == m.resultKind && rows != nullptr && count > 0) {
    const int n = count < m.resultRows ? count : m.resultRows;
    if (n > 0) std::memcpy(rows, m.result.data(), static_cast<size_t>(n) * k->rowSize);
  }
  m.ready = false;
  return 1;
}

int sqlite_manager_init(void) {
  Manager &m = gManager;
  if (!SysConfigInit()) {
    NETDEV_LOG(3, "[sqlite_manager_init] init fail.\n");
    return 0;
  }
  m.lanTable = SysConfigFindTable(kLanTable);
  if (m.lanTable == 0) m.lanTable = SysConfigCreateTable(kLanTable, SYSCONFIG_KIND_LAN);
  if (m.lanTable == 0) {
    NETDEV_LOG(3, "[sqlite_manager_init] create lan table fail.\n");
    return 0;
  }
  m.pppoeTable = SysConfigFindTable(kPppoeTable);
  if (m.pppoeTable == 0) m.pppoeTable = SysConfigCreateTable(kPppoeTable, SYSCONFIG_KIND_PPPOE);
  if (m.pppoeTable == 0) {
    NETDEV_LOG(3, "[sqlite_manager_init] create pppoe table fail.\n");
    return 0;
  }
  return 1;
}

void sqlite_manager_exit(void) {
  SysConfigCloseTable(gManager.lanTable);
  SysConfigCloseTable(gManager.pppoeTable);
  SysConfigExit();
}

int LANSettings_saveSql(void) {
  const LanTableRow row = lanRow();
  return saveRow(gManager.lanTable, SYSCONFIG_KIND_LAN, &row);
}

int LANSettings_restoreSql(void) {
  LanTableRow row{};
  if (!SysConfigQuery(gManager.lanTable, SYSCONFIG_KIND_LAN, kRowKey, &row, 1)) return 0;
  if (row.iVersion != NETWORK_SETTINGS_VERSION) {
    NETDEV_LOG(3, "[Network]LANSettings_restore iVersion is wrong.\n");
    LANSettings_toDefault();
    return 0;
  }
  lanFromRow(row);
  return 1;
}

int PPPOESettings_saveSql(void) {
  const PppoeTableRow row = pppoeRow();
  return saveRow(gManager.pppoeTable, SYSCONFIG_KIND_PPPOE, &row);
}

int PPPOESettings_restoreSql(void) {
  PppoeTableRow row{};
  if (!SysConfigQuery(gManager.pppoeTable, SYSCONFIG_KIND_PPPOE, kRowKey, &row, 1)) return 0;
  if (row.iVersion != NETWORK_SETTINGS_VERSION) return 0;
  pppoeFromRow(row);
  return 1;
}

}  // extern "C"
