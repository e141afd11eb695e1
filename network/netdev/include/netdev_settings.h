/* The network settings records: the general settings, the LAN, PPPoE and dial-up settings that
 * the network devices work on and the page objects read and change in place, their defaults and
 * resets, the change tests that decide whether a save is needed, and the status names.
 *
 * Texts are fixed character arrays holding a terminated string (the width is the array size);
 * integers are 32-bit, flags single bytes. Each device record is an array of one entry with its
 * current index beside it. The records are touched on the middleware thread only and carry no
 * lock. They live until the process ends. */
#ifndef NETDEV_SETTINGS_H
#define NETDEV_SETTINGS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The numeric address, mask and gateway handed to or read from the porting layer; a dotted
 * a.b.c.d is a·2^24 + b·2^16 + c·2^8 + d. */
typedef struct NetIfconfig {
  uint32_t address;
  uint32_t mask;
  uint32_t gateway;
} NetIfconfig;

/* The address record of a device. An empty text means "0.0.0.0". */
typedef struct NetworkIP {
  char IPAddress[64];
  char mask[64];
  char gateway[64];
  char BackUp_IPAddress[64]; /* kept while a DHCP link is down */
  char BackUp_mask[64];
  char BackUp_gateway[64];
  int32_t subnet_prefix_length; /* IPv6 prefix length */
  int32_t reserved;
} NetworkIP;

/* Proxy types. */
#define NETWORK_PROXY_NONE 0
#define NETWORK_PROXY_HTTP 1
#define NETWORK_PROXY_HTTPS 2
#define NETWORK_PROXY_FTP 3

typedef struct NetworkProxy {
  char serverIP[32];
  int32_t port;
  char userName[32];
  char password[32];
  char unusedProxyURLs[255]; /* URL prefix that bypasses the proxy */
  uint8_t type;              /* NETWORK_PROXY_* */
  int32_t un_proxyEnable;    /* 1 turns the proxy off; the change tests and files use its first byte */
} NetworkProxy;

/* The proxies of a record, in this order. */
#define NETWORK_PROXY_COUNT 3
#define NETWORK_DNS_COUNT 3

typedef struct NetworkSettings {
  int32_t conType; /* connection type; 0 until chosen */
  int32_t reserved1[2];
  int32_t networkTimerId;
  int32_t networkHandlerId;
  int32_t reserved2;
  int32_t connectMode; /* cleared by every connect */
  char host[256];
  char network_communicateWay[32]; /* NIC mode name */
  char ntpServer[65];
  char DNSServers[NETWORK_DNS_COUNT][32];
  NetworkProxy proxies[NETWORK_PROXY_COUNT]; /* HTTP, HTTPS, FTP */
  int32_t storedFlag; /* persisted and compared, not otherwise used */
  int32_t ping_response_state; /* last ping in ms, -1 for none */
  int32_t reserved3;
} NetworkSettings;

typedef struct NetworkDhcp {
  char serverIP[32];
  char port[32];
  char leaseObtained[64];
  char leaseExpires[64];
  NetworkIP *IP; /* the entry's ips[0] while DHCP addressing is in use, else null */
  int32_t un_autoGetDNS; /* 0: DNS servers from the DHCP server */
  int32_t flagAuthentication; /* 1: send DHCP_userName and DHCP_password */
  char DHCP_userName[32];
  char DHCP_password[32];
} NetworkDhcp;

/* lanStatus values; 0 before the first event. */
#define ETHERNET_PHYSICAL_DISCONNECT 1
#define ETHERNET_PHYSICAL_CONNECTED 2
#define ETHERNET_NETWORK_FAIL 3
#define ETHERNET_NETWORK_CONNECTING 4
#define ETHERNET_NETWORK_CONNECTED 5

typedef struct LanSettingsItem {
  NetworkIP ips[1];
  NetIfconfig netpara;
  NetworkDhcp dhcp;
  NetworkProxy http_proxy;
  NetworkProxy https_proxy;
  NetworkProxy ftp_proxy;
  int32_t portRateLimit;
  char DNSServers[NETWORK_DNS_COUNT][32];
  char network_communicateWay[32];
  uint8_t un_DHCPEnable; /* 0: DHCP in use; non-zero: static address */
  uint8_t autoconnect;
  int32_t lanStatus;
  int32_t reserved;
  int64_t tm_disconnect; /* time of the last cable loss in DHCP mode, 0 for none */
  uint8_t un_lanEnable;  /* 1 disables the LAN interface */
  int32_t errorNum;
  int32_t current_ip_version;
} LanSettingsItem;

typedef struct LanSettings {
  LanSettingsItem item[1];
  int32_t curIndex;
} LanSettings;

/* PPPOEStatus values. */
#define PPPOE_STATUS_IDLE 0
#define PPPOE_STATUS_CONNECTED 1
#define PPPOE_STATUS_CONNECTING 2
#define PPPOE_STATUS_REFUSED 3

typedef struct PppoeSettingsItem {
  char userName[32];
  char password[32];
  int32_t timeout;
  int32_t portRateLimit;
  NetworkIP ip;
  NetIfconfig netpara;
  NetworkProxy proxies[NETWORK_PROXY_COUNT];
  uint8_t autoconnect;
  uint8_t PPPOEEnable;
  int32_t PPPOEStatus;
} PppoeSettingsItem;

typedef struct PppoeSettings {
  PppoeSettingsItem item[1];
  int32_t curIndex;
} PppoeSettings;

/* The dial-up entry. Its four texts and five numbers have no role defined by this system; they
 * are kept and saved as they are. */
typedef struct DialupSettingsItem {
  char text1[32];
  char text2[32];
  char text3[32];
  char text4[32];
  int32_t number1;
  int32_t number2;
  int32_t number3;
  int32_t number4;
  NetworkIP ip;
  NetIfconfig netpara;
  NetworkProxy proxies[NETWORK_PROXY_COUNT];
  int32_t number5;
  int32_t connectState; /* 0 idle, 2 connecting; 3 is idle for a connect, connecting for a disconnect */
} DialupSettingsItem;

typedef struct DialupSettings {
  DialupSettingsItem item[1];
  int32_t curIndex;
} DialupSettings;

extern NetworkSettings gNetworkSettings;
extern LanSettings gLanSettings;
extern PppoeSettings gPPPOESettings;
extern DialupSettings gDialupSettings;

/* Clears the LAN entry and curIndex, writes "0.0.0.0" into the six address texts of ips[0] and
 * the three DNS texts, portRateLimit 0. 1. */
int LANSettings_toDefault(void);
void LANSettings_reset(void);
/* Clear the PPPoE area, the dial-up area and gNetworkSettings to zero. 1. */
int PPPOESettings_reset(void);
int PPPSettings_reset(void);
int networkSettings_reset(void);

/* 1 when the record differs from its backup copy (the copy of its last restore or save), 0 when
 * not; the first difference is logged (a password by name only). */
int LANSettings_isModified(void);
int networkSettings_isModified(void);

/* Backup copies: refreshed by the restores and by each save that wrote a change. */
void LANSettings_refreshBackup(void);
void networkSettings_refreshBackup(void);

/* Record access. */
int network_lan_get_status(void);
int network_lan_is_dhcp(void);
/* The current LAN entry's netpara address (index 0), mask (1) or gateway (2); 0 for another index. */
uint32_t network_lan_is_dhcp_enabled(int index);
/* The same values under the name the upgrade loader reads them by: the current LAN entry's
 * address (0), netmask (1) or gateway (2), first octet in the most significant byte; 0 for
 * another index. */
uint32_t network_lan_getSetting(int index);
/* The PPPoE entry of that index, or null outside the array. */
PppoeSettingsItem *network_pppoe_getRecord(int index);
/* PPPOEStatus on the lanStatus scale: idle 1, connected 5, connecting 4, anything else 1. */
int network_pppoe_get_status(void);

/* Status names. The name of an index ("" outside the table); the index of a name compared
 * without regard to case, 0 when no name matches (or for null). */
const char *network_pppoe_status_name(int index);
int network_pppoe_status_from_name(const char *name);
const char *network_dialup_status_name(int index);
int network_dialup_status_from_name(const char *name);

#ifdef __cplusplus
}
#endif

#endif
