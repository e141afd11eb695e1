/* The simulator's network devices behind the porting network calls: ten device slots, a LAN
 * device (slot 0) and a Wi-Fi dongle (slot 9) that report what windevice.ini and the host's
 * own facts say, and dial-up and PPPoE devices (slots 1 and 2) over a simulated access server.
 * Nothing here ever changes the host's network: addresses given by pages only change what the
 * simulated interface reports.
 *
 * Threads: the callers of the porting calls; the network thread ("wbx-network"), which runs the
 * timer process once a second (and whenever the SDK's test clock jumps) while a callback is
 * registered; the dial thread ("wbx-dial"), which plays the access server's side of a dial; and
 * one waiter thread per ping. One mutex guards the state; events are posted after it is
 * released, on the thread that found them. The callback is called under the callback lock, so
 * tavrix_porting_network_set_notify returns only after a callback in progress has returned
 * (a callback may call the porting calls again, set_notify included).
 *
 * windevice.ini keys:
 *   system.network.lan.link             "auto" (default: up while the host has an IPv4 default
 *                                       route), "up" or "down": the simulated cable
 *   system.network.lan.dhcp.address,    the simulated DHCP lease; each defaults to the host's
 *     .mask, .gateway, .dns             own (default-route interface, resolv.conf), read only
 *   system.network.wifi.*               the Wi-Fi dongle's answers
 *   system.network.ras.entry            the access server's phone-book entry (empty: none)
 *   system.network.ras.user, .password  the account it accepts (absent: any)
 *   system.network.ras.address, .dns    what a link gets (10.64.64.64, 10.64.64.1)
 *   system.network.ras.dial-ms          how long a dial takes (500)
 *   system.network.dns.fallback, .port  the resolver of the box's downloads while the box
 *                                       holds no DNS server (op 90) */
#ifndef WBX_NETWORK_H
#define WBX_NETWORK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Device types written by op 0. */
#define TAVRIX_NETWORK_DEVICE_LAN 1
#define TAVRIX_NETWORK_DEVICE_DIALUP 2
#define TAVRIX_NETWORK_DEVICE_PPPOE 3
#define TAVRIX_NETWORK_DEVICE_CABLEMODEM 4
#define TAVRIX_NETWORK_DEVICE_WIFIDONGLE 9

/* Operation codes served here. */
#define TAVRIX_NETWORK_GET_DEVICE_TYPE 0
#define TAVRIX_NETWORK_CONNECT 1
#define TAVRIX_NETWORK_DISCONNECT 2
#define TAVRIX_NETWORK_SET_IFCONFIG 3
#define TAVRIX_NETWORK_GET_IFCONFIG 4
#define TAVRIX_NETWORK_GET_STATUS 5
#define TAVRIX_NETWORK_SET_USER_NAME 8
#define TAVRIX_NETWORK_SET_PWD 9
#define TAVRIX_NETWORK_SET_DNS_CONFIG 11
#define TAVRIX_NETWORK_SET_NIC_MODE 13 /* LAN: pointer to the mode 0..5, kept and reported by 14 */
#define TAVRIX_NETWORK_GET_NIC_MODE 14
#define TAVRIX_NETWORK_GET_SENT_PACKAGES 19
#define TAVRIX_NETWORK_GET_RECEIVED_PACKAGES 20
#define TAVRIX_NETWORK_PING 21
#define TAVRIX_NETWORK_STOP_PING 22
#define TAVRIX_NETWORK_GET_DHCP_OPTION 55 /* LAN: a NetworkDhcpOption */
#define TAVRIX_NETWORK_SET_DNSSERVER 58   /* LAN: the servers joined by '|', kept as given */
#define TAVRIX_NETWORK_SET_IP_VERSION 68  /* LAN: pointer to 0 (IPv4) or 1 (IPv6), reported by 69 */
#define TAVRIX_NETWORK_GET_IP_VERSION 69
#define TAVRIX_NETWORK_WIFI_GET_STATE 45
#define TAVRIX_NETWORK_WIFI_GET_INFO 46
#define TAVRIX_NETWORK_WIFI_SCAN 47
#define TAVRIX_NETWORK_WIFI_REFRESH 48
/* LAN: the resolver the box's downloads ask while the box has no DNS server of its own. */
#define TAVRIX_NETWORK_GET_RESOLVER 90

/* Connect arguments of the LAN and the name-server sources of op 11. */
#define TAVRIX_NETWORK_LAN_ASSIGN_IP 1
#define TAVRIX_NETWORK_LAN_DHCP 2
#define TAVRIX_NETWORK_DNS_FROM_SERVER 1
#define TAVRIX_NETWORK_DNS_FROM_USER 2

/* Events (the callback's second argument; its first, the device index, is always 0). */
#define TAVRIX_NETWORK_EVENT_LINK_UP 1
#define TAVRIX_NETWORK_EVENT_LINK_DOWN 2
#define TAVRIX_NETWORK_EVENT_ADDRESS_READY 3
#define TAVRIX_NETWORK_EVENT_ADDRESS_FAILED 4 /* p1: reason 0, 10, 11, 20, 21, 22 or 24 */
#define TAVRIX_NETWORK_EVENT_PING_RESULT 17   /* p1: ms, or -1 */
#define TAVRIX_NETWORK_EVENT_PPPOE_READY 18
#define TAVRIX_NETWORK_EVENT_PPPOE_FAILED 19 /* p1: the access server's error, or 0 */
#define TAVRIX_NETWORK_EVENT_LAN_CONNECTING 98
#define TAVRIX_NETWORK_EVENT_CONNECTING 100
#define TAVRIX_NETWORK_EVENT_WIFI_DISCONNECT 101
#define TAVRIX_NETWORK_EVENT_WIFI_REFRESH 102
#define TAVRIX_NETWORK_EVENT_SET_DNS 256 /* p1: n (1-based), p2: the address text */
#define TAVRIX_NETWORK_EVENT_GET_DNS 257 /* p1: (n << 16) | buffer size, p2: the buffer */

/* Address, mask and gateway; a dotted a.b.c.d is a·2^24 + b·2^16 + c·2^8 + d. */
typedef struct NetworkIfconfig {
  uint32_t address;
  uint32_t mask;
  uint32_t gateway;
} NetworkIfconfig;

/* Op 90 of the LAN: windevice.ini "system.network.dns.fallback" (servers separated by blanks,
 * commas or '|'; by default the host's resolv.conf name servers, read only) and
 * "system.network.dns.port" (the port every server is asked on; 53 by default). */
typedef struct NetworkResolver {
  char servers[256];
  int32_t port;
} NetworkResolver;

/* Op 55 of the LAN: the DHCP server's address, its port (67) and the lease's start and end
 * in seconds of the box's uptime; all 0 until the LAN connected by DHCP. windevice.ini
 * "system.network.lan.dhcp.server" (default: the lease's gateway) and
 * "system.network.lan.dhcp.lease" (seconds, default 86400). */
typedef struct NetworkDhcpOption {
  uint32_t serverIP;
  uint16_t port;
  uint16_t spare;
  uint32_t leaseObtained;
  uint32_t leaseExpires;
} NetworkDhcpOption;

/* Op 46 of the Wi-Fi dongle. */
typedef struct WifiDongleInfo {
  char ssid[64];
  int32_t unused1;
  int32_t level;
  int32_t encryption;
  int32_t bitRates;
  int32_t unused2;
  int32_t encryptionMode; /* 0 auto, 1 none, 2 WEP, 3 TKIP, 4 AES */
  int32_t networkType;
  char macAddress[32];
  int32_t signalQuality;
} WifiDongleInfo;

/* The dial-up and PPPoE error of a refused account. */
#define WBX_NETWORK_ERROR_AUTHENTICATION 691

/* Fills the network entries of the porting table. */
void WbxNetwork_install(void);

/* "10.1.2.3" -> 0x0A010203; 0 for null and for a text without exactly three dots. */
uint32_t NetworkAddress_parse(const char *text);

/* Test hooks. The simulated cable: 1 up, 0 down, -1 back to windevice.ini's rule. */
void WbxNetwork_setLanLink(int state);
/* What the box last set on the LAN: the DNS servers of op 58, the NIC mode of op 13 and the IP
 * version of op 68 (empty and 0 before). */
typedef struct WbxLanRecord {
  char dnsServers[256];
  int32_t nicMode;
  int32_t ipVersion;
} WbxLanRecord;
void WbxNetwork_lanRecord(WbxLanRecord *out);
/* The access server drops the open dial-up or PPPoE link: 0x2001 is notified and status queries
 * fail from then on. 1 when a link was open. */
int WbxNetwork_dropRasLink(void);

#ifdef __cplusplus
}
#endif

#endif
