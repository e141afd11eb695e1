/* The network device module "netdev": the box's LAN, PPPoE and dial-up devices as the porting
 * layer presents them, the network manager that turns the porting layer's notifications into
 * page events and device state, the link queries other modules ask through the "netdev" table,
 * and the box's DNS servers.
 *
 * Threads: everything runs on the middleware thread (the hooks, the page objects, the network
 * manager's 200 ms pass) except
 *   - network_notify_func, called on the porting layer's threads: it only queues under "NETC"
 *     (and answers the DNS requests 256 and 257 at once);
 *   - app_network_ioctl, network_analysis_connect and network_dns_noCache, called from other
 *     modules' threads: they only read;
 *   - the DNS slots of gNetworkSettings, read and written from several threads, under one small
 *     lock of their own (network_dns_lock), which is never held while calling out. */
#ifndef NETDEV_H
#define NETDEV_H

#include <stddef.h>
#include <stdint.h>

#include "netdev_settings.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Porting device types. */
#define NETDEV_TYPE_LAN 1
#define NETDEV_TYPE_DIALUP 2
#define NETDEV_TYPE_PPPOE 3
#define NETDEV_TYPE_CABLEMODEM 4

/* Porting network operations used here. */
#define NETDEV_OP_GET_DEVICE_TYPE 0
#define NETDEV_OP_CONNECT 1
#define NETDEV_OP_DISCONNECT 2
#define NETDEV_OP_SET_IFCONFIG 3
#define NETDEV_OP_GET_IFCONFIG 4
#define NETDEV_OP_SET_USER_NAME 8
#define NETDEV_OP_SET_PWD 9
#define NETDEV_OP_SET_DNS_CONFIG 11
#define NETDEV_OP_GET_NIC_MODE 14
#define NETDEV_OP_SET_NIC_MODE 13
#define NETDEV_OP_GET_DHCP_OPTION 55
#define NETDEV_OP_SET_DNSSERVER 58
#define NETDEV_OP_GET_IP_VERSION 69
#define NETDEV_OP_GET_IFCONFIG_IPV6 71
#define NETDEV_OP_GET_RESOLVER 90 /* LAN: the resolver to ask while the box holds no DNS server */

/* The argument of NETDEV_OP_GET_RESOLVER. */
typedef struct NetdevResolver {
  char servers[256]; /* addresses separated by blanks, commas or '|' */
  int32_t port;
} NetdevResolver;

#define NETDEV_LAN_STATIC 1
#define NETDEV_LAN_DHCP 2
#define NETDEV_DNS_FROM_SERVER 1
#define NETDEV_DNS_FROM_USER 2

/* Network manager message codes. */
#define UVO_IP_NETWORK_CONNECT 5500
#define UVO_IP_NETWORK_DISCONNECT 5501
#define UVO_IP_NETWORK_READY 5502
#define UVO_IP_NETWORK_FAILED 5503
#define UVO_IP_NETWORK_CLEAN 5513
#define UVO_IP_NETWORK_PING 5520
#define UVO_IP_NETWORK_PPPOE_READY 5532
#define UVO_IP_NETWORK_PPPOE_FAILED 5533
/* Page events of the network module. */
#define NETDEV_PAGE_EVENT 0x8006

/* Notification kinds that are requests. */
#define NETDEV_NOTIFY_SET_DNS 256
#define NETDEV_NOTIFY_GET_DNS 257

typedef struct NetIfconfig6 {
  uint8_t address[16];
  uint8_t gateway[16];
  int32_t prefixLength;
} NetIfconfig6;

typedef struct NetIpParam {
  int32_t version; /* 0 IPv4, 1 IPv6 */
  union {
    NetIfconfig v4;
    NetIfconfig6 v6;
  };
} NetIpParam;

/* The "netdev" table. */
typedef struct NetdevInterface {
  int (*app_network_ioctl)(int op, void *out);
  int (*netdev_network_ioctl)(int type, int op, void *argument);
  int (*netdev_ntp_time)(int ignored, int64_t *seconds);
  int (*network_analysis_connect)(void);
} NetdevInterface;

/* ---- the module (hooks, device search, queries of other modules) ---- */
int NetDevice_initialize(void);
int NetDevice_start(void);
int NetDevice_finalize(void);
/* The first porting device of the type does the operation: its result, or -1 without one. */
int netdev_network_ioctl(int type, int op, void *argument);
int netdev_app_ioctl(int device, int index, int op, void *argument);
int netdev_get_ip_param(int type, int ignored, NetIpParam *param);
int netdev_count_devices(int type);
int netdev_lan_status_code(int type, int index);
int netdev_ntp_time(int ignored, int64_t *seconds);
int netdev_postPageEvent(int ignored, uintptr_t p1, uintptr_t p2);
/* The "transport" table (looked up on first use), or null. */
void *netdev_transport(void);
/* Start-up device initialisation: 0, or -1 without the configuration. */
int uvo_network_init_device(void);

/* ---- address texts ---- */
int network_ipCheck(const char *text);
int network_ipNormalize(char *text);
int network_ipToString(uint32_t value, char *buffer, int size);
int network_ipFromString(const char *text, uint32_t *value);
int network_ip_fillDefaults(NetworkIP *record);
int network_ip_defaultIfEmpty(char *text);

/* ---- LAN device ---- */
int uvo_lan_init_device(void);
int network_lan_connect(LanSettingsItem *entry);
int network_lan_connect_dhcp(LanSettingsItem *entry);
int network_lan_connect_static(LanSettingsItem *entry);
int network_lan_disconnect(LanSettingsItem *entry);
int network_check_netmask(uint32_t mask);
void network_lan_msg(int code, intptr_t parameter);
void network_lan_clean(void);

/* ---- PPPoE and dial-up devices ---- */
int uvo_pppoe_init_device(void);
int network_pppoe_connect(PppoeSettingsItem *entry);
int network_pppoe_disconnect(PppoeSettingsItem *entry);
void network_pppoe_msg(int code, intptr_t parameter);
int network_dialup_disconnect(DialupSettingsItem *entry);
int network_dialup_msg(int code, intptr_t parameter);

/* ---- connection control ---- */
int network_connect(int type, int userType, void *record);
int network_disconnect(int type, void *record);
int network_setConnectTypeByName(const char *name);
const char *network_getConnectTypeName(void);
int network_type_checked(void);
/* The NIC mode (1 to 5) of a mode name compared without regard to case; 0 for another text. */
int network_nicModeOfName(const char *name);
int network_set_cardtype(int mode);
int uvo_pppoe_getParam(char *userName, char *password);
int network_dispatchMessage(int type, int code, intptr_t parameter);
int network_pingResponse(int ms);
int network_setTimer(int start, int periodMs);
int network_cleanup(void);
/* networkSettings_save under the DNS slots' lock. 0. */
int network_saveGeneralSettings(void);
int NetworkDev_init(void);
int NetworkDev_saveSettings(void);
int NetworkDev_resetSettings(void);

/* ---- state queries and DNS servers ---- */
int app_network_ioctl(int op, void *out);
int network_analysis_connect(void);
int network_status_checked(void);
int tavrix_set_dns_server(int number, const char *text);
int tavrix_get_dns_server(int number, char *buffer, int size);
int network_dns_join(char *buffer, int size);
int network_dns_noCache(void);
void tavrix_getCurrentURL(const char *callerTag);
LanSettingsItem *network_lan_getCurrent(void);
LanSettingsItem *network_lan_getRecord(int index);
NetworkIP *network_lan_getIP(int n);
NetworkIP **network_lan_getDHCPIPLink(void);
int network_device_callback(uintptr_t user, int code, uintptr_t p1, uintptr_t p2);
/* The servers the downloads' resolver asks: the box's DNS servers when any slot holds one,
 * else the porting layer's fallback (NETDEV_OP_GET_RESOLVER); the port from that op (53 without
 * it); and whether to skip the answer cache (network_dns_noCache). 0, or -1 with no server.
 * NetDevice_initialize installs it into the transport. */
int netdev_resolver_source(char *servers, int size, int *port, int *noCache);
/* The DNS slots' lock: every reader and writer of gNetworkSettings.DNSServers takes it. */
void network_dns_lock(void);
void network_dns_unlock(void);
/* A copy of the three slots, taken under the lock. */
void network_dns_copy(char out[NETWORK_DNS_COUNT][32]);

/* ---- network manager ---- */
int network_manager_init(void);
void network_manager_exit(void);
int tavrix_device(int direction);
int network_notify_func(int device, int kind, uintptr_t p1, uintptr_t p2, uintptr_t user);
/* The message code of a notification kind (kinds outside the map pass unchanged). */
int network_notify_code(int kind);

#ifdef __cplusplus
}
#endif

#endif
