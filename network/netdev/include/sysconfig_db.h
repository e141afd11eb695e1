/* A second, optional store for the LAN and PPPoE settings: rows of two tables in the SQLite
 * database "sysconfig.db" (in the "x" area beside the settings files), through a small table
 * manager. No start-up path opens it: whoever uses it calls sqlite_manager_init.
 *
 * Table ids are 1-based positions in the manager's table list; 0 means no table. Table names are
 * made of letters, digits and '_' only (at most 128 characters), and are quoted in statements;
 * every value is bound as a statement parameter. The database holds passwords in clear, as the
 * settings files do: it is created readable by its owner only (0600).
 *
 * Record, query and close operations hold the manager's (recursive) mutex from their id check to
 * their end; initialisation, exit and table creation and deletion are for one thread at start-up
 * and shutdown. All return 1 (or the named value) on success and 0 on failure unless noted. */
#ifndef SYSCONFIG_DB_H
#define SYSCONFIG_DB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SYSCONFIG_KIND_PPPOE 0
#define SYSCONFIG_KIND_LAN 1
#define SYSCONFIG_TABLE_NAME_MAX 128
#define SYSCONFIG_DATABASE "sysconfig.db"

/* One row of the LAN table, a field per column except ID, in column order. */
typedef struct LanTableRow {
  char GUID[128];
  int32_t iVersion;
  int32_t curIndex;
  int32_t un_autoGetDNS;
  char leaseExpires[64];
  char leaseObtained[64];
  char port[32];
  char serverIP[32];
  uint8_t un_DHCPEnable;
  uint8_t autoconnect;
  char DHCP_userName[32];
  char DHCP_password[32];
  char http_proxy_serverIP[32];
  int32_t http_proxy_port;
  uint8_t http_proxy_un_proxyEnable;
  char http_proxy_userName[32];
  char http_proxy_password[32];
  char http_proxy_unusedProxyURLs[32];
  char https_proxy_serverIP[32];
  int32_t https_proxy_port;
  uint8_t https_proxy_un_proxyEnable;
  char https_proxy_userName[32];
  char https_proxy_password[32];
  char https_proxy_unusedProxyURLs[32];
  char ftp_proxy_serverIP[32];
  int32_t ftp_proxy_port;
  uint8_t ftp_proxy_un_proxyEnable;
  char ftp_proxy_userName[32];
  char ftp_proxy_password[32];
  char ftp_proxy_unusedProxyURLs[32];
  char DNSServers[32];
  uint8_t un_lanEnable;
  char uvoip_gateway[32];
  char uvoip_ipaddress[32];
  char uvoip_mask[32];
  char lanwork_communicateWay[32];
  int32_t portRateLimit;
  char dhcp_option_host[32];
  char dhcp_option_client[32];
} LanTableRow;

/* One row of the PPPoE table. */
typedef struct PppoeTableRow {
  char GUID[128];
  int32_t iVersion;
  int32_t curIndex;
  uint8_t PPPOEEnable;
  char IPAddress[32];
  char mask[32];
  char gateway[32];
  char password[32];
  int32_t portRateLimit;
  int32_t PPPOEStatus;
  int32_t timeout;
  char userName[32];
  uint8_t autoconnect;
  char http_proxy_serverIP[32];
  int32_t http_proxy_port;
  uint8_t http_proxy_un_proxyEnable;
  char http_proxy_userName[32];
  char http_proxy_password[32];
  char http_proxy_unusedProxyURLs[32];
  char https_proxy_serverIP[32];
  int32_t https_proxy_port;
  uint8_t https_proxy_un_proxyEnable;
  char https_proxy_userName[32];
  char https_proxy_password[32];
  char https_proxy_unusedProxyURLs[32];
  char ftp_proxy_serverIP[32];
  int32_t ftp_proxy_port;
  uint8_t ftp_proxy_un_proxyEnable;
  char ftp_proxy_userName[32];
  char ftp_proxy_password[32];
  char ftp_proxy_unusedProxyURLs[32];
} PppoeTableRow;

/* Opens the manager once (a second call answers 1 and opens nothing). */
int SysConfigInit(void);
void SysConfigExit(void);
/* The new table's id (a name the database has already counts as made), or 0. */
int SysConfigCreateTable(const char *name, int kind);
/* The id of an in-use table of that name, 0 when none. */
int SysConfigFindTable(const char *name);
int SysConfigDeleteTable(int tableId);
int SysConfigCloseTable(int tableId);
/* Inserts one row setting every column but ID from `row` (a LanTableRow or PppoeTableRow). */
int SysConfigInsertRecord(int tableId, int kind, const void *row);
int SysConfigDeleteRecord(int tableId, int kind, const char *guid);
/* Sets, in the rows of row's GUID, each column (but ID and GUID) whose value in `row` is
 * non-zero or non-empty; 0 when there is nothing to set. */
int SysConfigUpdateRecord(int tableId, int kind, const void *row);
/* Reads at most `count` rows of that GUID into `rows` (an array of the kind's rows). 1 when the
 * query ran. */
int SysConfigQuery(int tableId, int kind, const char *guid, void *rows, int count);
/* Reads every row (or the rows of a non-empty GUID) into the manager's result buffer: the row
 * count, or -1 when the query failed. */
int SysConfigQueryRow(int tableId, int kind, const char *guid);
/* Copies at most `count` rows of the last row query into `rows` and marks them taken; nothing is
 * copied when no new result is ready. 1. */
int SysConfigQueryData(int tableId, int kind, void *rows, int count);

/* Opens the manager and finds or creates "lantable" and "pppoetable". */
int sqlite_manager_init(void);
void sqlite_manager_exit(void);
/* The LAN and PPPoE records to and from their row of GUID "1". */
int LANSettings_saveSql(void);
int LANSettings_restoreSql(void);
int PPPOESettings_saveSql(void);
int PPPOESettings_restoreSql(void);

#ifdef __cplusplus
}
#endif

#endif
