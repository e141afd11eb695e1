/* The functions behind the page objects "ethernet", "DHCP", "IP", "proxy", "network" and the
 * PPPoE object. Each page-visible property or method ends in one of these with an operation
 * number (op); the object glue converts the JavaScript value.
 *
 * Value forms between the glue and these functions:
 *   - numbers: a pointer to a 32-bit int;
 *   - texts in: a NUL-terminated UTF-8 string that the glue frees after the call;
 *   - texts out: copied into the caller's zeroed buffer of the size given per op, or a pointer
 *     into the record (written through a `const char **` output) that the glue copies at once;
 *   - lists: a native string list (sdk_containers.h) made here; the glue frees its nodes, the
 *     strings belong to the records;
 *   - records (IP, DHCP, proxy): pointers into the settings records.
 * A text longer than its field is cut to the field less one byte.
 *
 * Results: 0 for success and -1 for a refused call; an op outside a table changes nothing and
 * answers 0 (getters log "todo"). A null output or value pointer answers -1. Every call logs
 * its op and argument under "debug-netdev-level"; a password is logged by name only.
 *
 * Nothing here is saved except by submitParameters (Ethernet op 24), the PPPoE connect and the
 * network object's save (op 30). Middleware (browser) thread only; no lock beyond the DNS
 * slots' own. */
#ifndef NETDEV_OBJECTS_H
#define NETDEV_OBJECTS_H

#include <stdint.h>

#include "netdev_settings.h"
#include "sdk_containers.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Further porting operations of the LAN device used by the page objects. */
#define NETDEV_OP_GET_STATUS 5
#define NETDEV_OP_GET_SENT_PACKAGES 19
#define NETDEV_OP_GET_RECEIVED_PACKAGES 20
#define NETDEV_OP_PING 21
#define NETDEV_OP_CANCEL_PING 22
#define NETDEV_OP_SET_IP_VERSION 68

/* The LAN device's DHCP answer (op 55); lease times in seconds, either uptime or wall clock. */
typedef struct NetDhcpOption {
  uint32_t serverIP;
  uint16_t port;
  uint16_t spare;
  uint32_t leaseObtained;
  uint32_t leaseExpires;
} NetDhcpOption;

/* Ethernet ops. */
enum {
  ETHERNET_PROP_MACAddress = 1,
  ETHERNET_PROP_LANStatus = 2,
  ETHERNET_PROP_portRateLimit = 3,
  ETHERNET_PROP_description = 4,
  ETHERNET_PROP_enable = 5,
  ETHERNET_PROP_DHCPEnable = 6,
  ETHERNET_PROP_DNSServers = 7,
  ETHERNET_PROP_IPs = 8,
  ETHERNET_PROP_DHCP = 9,
  ETHERNET_PROP_HTTPProxy = 10,
  ETHERNET_PROP_HTTPSProxy = 11,
  ETHERNET_PROP_FTPProxy = 12,
  ETHERNET_PROP_sentPackages = 13,
  ETHERNET_PROP_receivedPackages = 14,
  ETHERNET_PROP_errorNum = 15,
  ETHERNET_PROP_communicateWay = 16,
  ETHERNET_PROP_currentIPVersion = 17,
  ETHERNET_METHOD_addIP = 18,
  ETHERNET_METHOD_deleteIP = 19,
  ETHERNET_METHOD_flushDNS = 20,
  ETHERNET_METHOD_registerDNS = 21,
  ETHERNET_METHOD_release = 22,
  ETHERNET_METHOD_renew = 23,
  ETHERNET_METHOD_submitParameters = 24
};

/* DHCP ops. */
enum {
  ETHERNET_DHCP_PROP_server = 1,
  ETHERNET_DHCP_PROP_port = 2,
  ETHERNET_DHCP_PROP_leaseObtained = 3,
  ETHERNET_DHCP_PROP_leaseExpires = 4,
  ETHERNET_DHCP_PROP_autoGetDNS = 5,
  ETHERNET_DHCP_PROP_userName = 6,
  ETHERNET_DHCP_PROP_password = 7,
  ETHERNET_DHCP_PROP_flagAuthentication = 8,
  ETHERNET_DHCP_PROP_IP = 9
};

/* IP ops. */
enum { IP_PROP_address = 1, IP_PROP_IPAddress = 2, IP_PROP_mask = 3, IP_PROP_gateway = 4, IP_PROP_subnetPrefixLength = 5 };

/* Proxy ops (the same numbers for the HTTP, HTTPS, FTP and fourth families). */
enum {
  PROXY_PROP_userName = 1,
  PROXY_PROP_password = 2,
  PROXY_PROP_enable = 3,
  PROXY_PROP_unusedProxyURLs = 4,
  PROXY_PROP_server = 5,
  PROXY_PROP_port = 6
};
#define NETWORK_PROXY_URL_SLOT 255

/* Network object ops. */
enum {
  NETWORK_PROP_communicateWay = 1,
  NETWORK_PROP_host = 2,
  NETWORK_PROP_currConnectionType = 3,
  NETWORK_PROP_macAddress = 9,
  NETWORK_PROP_pingResponse = 12,
  NETWORK_METHOD_getNTPServer = 20,
  NETWORK_METHOD_setNTPServer = 21,
  NETWORK_METHOD_addPPPOE = 24,
  NETWORK_METHOD_deletePPPOE = 25,
  NETWORK_METHOD_save = 30,
  NETWORK_METHOD_NTPUpdate = 31,
  NETWORK_METHOD_ping = 32,
  NETWORK_METHOD_cancelPing = 33,
  NETWORK_PROP_IPRecordSize = 34
};

/* PPPoE object ops. */
enum {
  PPPOE_PROP_status = 1,
  PPPOE_PROP_timeout = 2,
  PPPOE_PROP_userName = 3,
  PPPOE_PROP_password = 4,
  PPPOE_PROP_portRateLimit = 5,
  PPPOE_PROP_IP = 6,
  PPPOE_PROP_DNSServers = 10,
  PPPOE_METHOD_connect = 12,
  PPPOE_METHOD_disconnect = 13
};

/* ---- ethernet (the first LAN settings record) ----
 * Getter outputs: ops 1 and 4 a 129-byte buffer, 16 a 32-byte buffer; 3, 5, 6, 13 to 15, 17
 * an int (13 and 14 unsigned); 7 and 8 a `NativeList **`; 9 a `NetworkDhcp **`; 10 to 12 a
 * `NetworkProxy **`. Op 2 writes -1..3 (see the combination of device and record status).
 * Setter values: ints for 3, 5, 6, 17; a text for 16; a `NativeList *` for 7.
 * Methods: every op answers -1 (the page sees 1); 22 disconnects, 23 connects (no argument),
 * 24 connects with the stored settings and saves the LAN and general files. */
int JSEthernetObject_fGetProperty(int op, void *out);
int JSEthernetObject_fPutProperty(int op, void *value);
int JSEthernetObject_fInvokeMethod(int op, void *argument);

/* ---- DHCP (a DHCP record; null means the first LAN record's) ----
 * Getter outputs: 1, 3, 4 `const char **` into the record (refreshed from the device when
 * empty); 2, 6, 7 a 32-byte buffer; 5, 8 an int; 9 a `NetworkIP **` (may become null).
 * Setter values: texts for 1, 2, 3, 4, 6, 7; ints for 5, 8. */
int JSDHCPObject_fGetProperty(NetworkDhcp *record, int op, void *out);
int JSDHCPObject_fPutProperty(NetworkDhcp *record, int op, void *value);

/* ---- IP (an IP record) ----
 * Getter: ops 1 to 4 copy the text into a 64-byte buffer, op 5 an int. Setter: texts for 1 to
 * 4 (a text that is no address changes nothing and answers 0), an int for 5. The setter
 * refuses (-1) a change of the current LAN record's own IP record while that LAN uses DHCP. */
int JSIPObject_fGetProperty(NetworkIP *record, int op, void *out);
int JSIPObject_fPutProperty(NetworkIP *record, int op, void *value);
/* The IPAddress (kind 0), gateway (1) or mask (2) text, or null. */
const char *NetworkIP_getMember(NetworkIP *record, int kind);
int NetworkIP_getPrefixLength(NetworkIP *record);
/* By kind 0 address, 1 mask, 2 gateway: the getter stores a pointer to the text in `out`, the
 * setter copies (63 characters at most). Both answer 0. */
int JSUVOIP_fGetProperty(NetworkIP *record, int kind, const char **out);
int JSUVOIP_fPutProperty(NetworkIP *record, int kind, const char *text);

/* The three DNS slots of gNetworkSettings as a new list (an empty slot becomes "0.0.0.0" in
 * the record first); null when no list can be made. */
NativeList *getDNSServerIist(void);
/* Writes the list's first three entries into the DNS slots: an entry that is no address keeps
 * the slot's previous text (logged); slots without an entry are kept. Then hands the three
 * slots joined by '|' to the LAN device (op 58). -1 for an empty list (nothing changes). */
int network_setDNSServerList(const NativeList *list);
/* Refreshes a DHCP record's server, port and lease texts from the LAN device (op 55). */
int network_get_dhcp_option(NetworkDhcp *record);
/* A lease time in seconds: above 946656000 it is a wall-clock time, else seconds of uptime. */
int64_t network_leaseTimeToWallClock(int64_t t);

/* ---- proxy ---- */
/* Kind 0 serverIP, 1 port (int *), 2 userName, 3 password, 4 a new list with the bypass slot
 * (freed by the caller), 5 type (int *), 6 enabled (int *). The ints are per-thread scratch
 * values, valid until the next call. Null for a null record or another kind. */
void *NetworkProxy_getProperty(NetworkProxy *record, int kind);
/* Kind 0, 2, 3 texts; 1 a decimal text (no number stores 0); 4 a native list (its first entry
 * replaces the slot, an empty list changes nothing); 5 "HTTP", "HTTPS", "FTP" (exact case) or
 * anything else for none; 6 an int *. Answers 0. */
int NetworkProxy_setProperty(NetworkProxy *record, int kind, const void *value);
/* On the first LAN record's HTTP, HTTPS and FTP records (the fourth family also on FTP). Getter
 * outputs: texts into a 32-byte buffer, op 3 an int, op 4 a 255-byte slot, op 6 decimal text.
 * Setter values: texts, op 3 an int, op 4 a 255-byte slot. Op 3 writes of the first three also
 * apply the record to the browser. */
int JSHTTPObject_fGetProperty(int op, void *out);
int JSHTTPObject_fPutProperty(int op, void *value);
int JSHTTPSObject_fGetProperty(int op, void *out);
int JSHTTPSObject_fPutProperty(int op, void *value);
int JSFTPObject_fGetProperty(int op, void *out);
int JSFTPObject_fPutProperty(int op, void *value);
int JSPROXYObject_fGetProperty(int op, void *out);
int JSPROXYObject_fPutProperty(int op, void *value);
/* Hands an enabled record with a server and a port to the browser as "proxy-info". */
void network_proxy_apply(NetworkProxy *record);
/* 1 when a request to the URL goes through the browser's proxy, 0 when it bypasses it. */
int network_proxy_isNeeded(const char *url);
/* The bypass slot of the active connection's HTTP (1), HTTPS (2) or FTP (3) record, or null. */
const char *network_proxy_getUnusedURL(int kind, int index);

/* ---- network and PPPoE objects ----
 * Network getter outputs: texts into the caller's buffer (64 bytes for op 3, 256 for 2 and 12,
 * 32 for 1, 128 for 9); op 34 an int. Setter values: texts. Methods: op 20 writes into a
 * 64-byte buffer at `first`; 21 takes a text (null clears); 32 takes the address and a second
 * text; op 24 takes a PPPoE record made by this module (or null). */
int JSNetworkObject_fGetProperty(int op, void *out);
int JSNetworkObject_fPutProperty(int op, const char *text);
int JSNetworkObject_fInvokeMethod(int op, void *first, void *second);
/* On the first PPPoE entry. Getter outputs: op 1 a 32-byte buffer, 2 and 5 ints, 3 and 4
 * 32-byte buffers, 6 a `NetworkIP **`, 10 a `NativeList **`. Setter values: op 1, 3, 4 texts,
 * 2 and 5 ints, 10 a `NativeList *`. */
int JSPPPOEObject_fGetProperty(int op, void *out);
int JSPPPOEObject_fPutProperty(int op, void *value);
int JSPPPOEObject_fInvokeMethod(int op, void *argument);

/* ---- neighbour hand-offs ---- */
/* "proxy-info" through control's browser options; 0 without control. */
int netdev_setProxyInfo(const char *text);
/* The unified-time module's NTP server text ("" without it), its NTP server setting (its
 * answer, 0 without it) and its "update now" request (0 without it). */
const char *netdev_getNTPServer(void);
int netdev_setNTPServer(const char *text);
int netdev_updateNTP(void);
/* A ping target: a checked address, or a host name of letters, digits, '-' and '.' that does
 * not start with '-', at most 63 characters. */
int network_pingTargetValid(const char *text);

#ifdef __cplusplus
}
#endif

#endif
