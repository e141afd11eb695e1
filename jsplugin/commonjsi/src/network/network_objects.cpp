// The page objects over the network module's records: the ethernet interface, its IP
// addresses, DHCP settings and proxies. Each member is one call of the module's object
// functions (netdev_objects.h) with the value converted: texts as UTF-8, numbers truncated to
// 32-bit integers, lists as native lists. Setters report every write handled, also when the
// module refused it (a static address while DHCP is on, a text that is no address).
//
// Private data: an IP object holds {record, owned}; records made by the IP constructor are
// owned and freed with their object. Proxy and DHCP objects point into the settings records,
// which live as long as the process. The ethernet object is the interface of index 0 and
// carries nothing.
#include "jsnetwork.h"
#include "private_data.h"
#include "network_internal.h"
#include "tavrix/tavrix_internal.h"

#include "jsbridge_value.h"
#include "mc_mem.h"
#include "netdev_objects.h"
#include "sdk_containers.h"
#include "sdk_print.h"

#include <atomic>
#include <cstring>
#include <map>

namespace {

std::map<const JSClassDefinition *, JSClassRef> g_classes;
std::atomic<int> g_ownedRecords{0};

constexpr size_t kTextMax = 255;         // texts handed to the module are cut to this first
constexpr size_t kInterfaceText = 129;   // MACAddress and description
constexpr size_t kRecordText = 64;       // IP record texts
constexpr size_t kShortText = 32;        // DHCP port and user name, communicateWay

struct IpPrivate {
  NetworkIP *record;
  int owned;
};

// The records of the IP, proxy and DHCP objects; null for objects of other classes.
NetworkIP *ipRecord(JSContextRef ctx, JSObjectRef object) {
  auto *p = commonjsi::privateOf<IpPrivate>(ctx, object, jsnet::classOf(kIPDefinition));
  return p ? p->record : nullptr;
}
NetworkProxy *proxyRecord(JSContextRef ctx, JSObjectRef object) {
  return commonjsi::privateOf<NetworkProxy>(ctx, object, jsnet::classOf(kproxyDefinition));
}
NetworkDhcp *dhcpRecord(JSContextRef ctx, JSObjectRef object) {
  return commonjsi::privateOf<NetworkDhcp>(ctx, object, jsnet::classOf(kDHCPDefinition));
}

// ---- ethernet helpers ----

JSValueRef ethernetNumber(JSContextRef ctx, int op) {
  int32_t value = 0;
  JSEthernetObject_fGetProperty(op, &value);
  return JSValueMakeNumber(ctx, value);
}

JSValueRef ethernetCount(JSContextRef ctx, int op) {
  uint32_t value = 0;
  JSEthernetObject_fGetProperty(op, &value);
  return JSValueMakeNumber(ctx, value);
}

JSValueRef ethernetText(JSContextRef ctx, int op, size_t size) {
  std::vector<char> buffer(size + 1, '\0');
  JSEthernetObject_fGetProperty(op, buffer.data());
  buffer[size] = '\0';
  return jsnet::makeText(ctx, buffer.data());
}

bool ethernetPutNumber(JSContextRef ctx, int op, JSValueRef value) {
  int32_t number = jsnet::number(ctx, value);
  JSEthernetObject_fPutProperty(op, &number);
  return true;
}

JSValueRef makeProxy(JSContextRef ctx, int op) {
  NetworkProxy *record = nullptr;
  JSEthernetObject_fGetProperty(op, &record);
  JSObjectRef made = jsnet::makeObject(ctx, kproxyDefinition, record);
  return made ? static_cast<JSValueRef>(made) : JSValueMakeNull(ctx);
}

std::vector<NetworkIP *> ethernetIps() {
  NativeList *list = nullptr;
  JSEthernetObject_fGetProperty(ETHERNET_PROP_IPs, &list);
  std::vector<NetworkIP *> records;
  if (list && !native_list_is_empty(list))
    for (NativeList *n = list; n; n = n->next)
      if (n->data) records.push_back(static_cast<NetworkIP *>(n->data));
  native_list_free(list);
  return records;
}

// ---- proxy helpers ----

JSValueRef proxyText(JSContextRef ctx, JSObjectRef object, int kind) {
  const auto *text = static_cast<const char *>(NetworkProxy_getProperty(proxyRecord(ctx, object), kind));
  return jsnet::makeText(ctx, text ? text : "");
}

bool proxyPutText(JSContextRef ctx, JSObjectRef object, int kind, JSValueRef value) {
  const std::string text = jsnet::text(ctx, value, kTextMax);
  NetworkProxy_setProperty(proxyRecord(ctx, object), kind, text.c_str());
  return true;
}

// ---- DHCP helpers ----

JSValueRef dhcpPointedText(JSContextRef ctx, JSObjectRef object, int op) {
  const char *text = nullptr;
  JSDHCPObject_fGetProperty(dhcpRecord(ctx, object), op, &text);
  return jsnet::makeText(ctx, text ? text : "");
}

JSValueRef dhcpBufferText(JSContextRef ctx, JSObjectRef object, int op) {
  char buffer[kShortText + 1] = {};
  JSDHCPObject_fGetProperty(dhcpRecord(ctx, object), op, buffer);
  buffer[kShortText] = '\0';
  return jsnet::makeText(ctx, buffer);
}

JSValueRef dhcpNumber(JSContextRef ctx, JSObjectRef object, int op) {
  int32_t value = 0;
  JSDHCPObject_fGetProperty(dhcpRecord(ctx, object), op, &value);
  return JSValueMakeNumber(ctx, value);
}

bool dhcpPutText(JSContextRef ctx, JSObjectRef object, int op, JSValueRef value) {
  const std::string text = jsnet::text(ctx, value, kTextMax);
  JSDHCPObject_fPutProperty(dhcpRecord(ctx, object), op, const_cast<char *>(text.c_str()));
  return true;
}

bool dhcpPutNumber(JSContextRef ctx, JSObjectRef object, int op, JSValueRef value) {
  int32_t number = jsnet::number(ctx, value);
  JSDHCPObject_fPutProperty(dhcpRecord(ctx, object), op, &number);
  return true;
}

// ---- IP helpers ----

JSValueRef ipText(JSContextRef ctx, JSObjectRef object, int op) {
  char buffer[kRecordText + 1] = {};
  JSIPObject_fGetProperty(ipRecord(ctx, object), op, buffer);
  buffer[kRecordText] = '\0';
  return jsnet::makeText(ctx, buffer);
}

bool ipPutText(JSContextRef ctx, JSObjectRef object, int op, JSValueRef value) {
  const std::string text = jsnet::text(ctx, value, kRecordText - 1);
  JSIPObject_fPutProperty(ipRecord(ctx, object), op, const_cast<char *>(text.c_str()));
  return true;
}

JSValueRef methodDone(JSContextRef ctx) { return JSValueMakeNumber(ctx, 1); }

}  // namespace

// ---- shared helpers ---------------------------------------------------------------------------

namespace jsnet {

JSClassRef classOf(const JSClassDefinition &definition) {
  JSClassRef &ref = g_classes[&definition];
  if (!ref) ref = jscore_class_create(&definition);
  if (!ref) JSNET_LOG(4, "[NETWORK] class %s not made\n", definition.className);
  return ref;
}

void releaseClass(const JSClassDefinition &definition) {
  auto found = g_classes.find(&definition);
  if (found == g_classes.end()) return;
  if (found->second) jscore_class_release(found->second);
  g_classes.erase(found);
}

JSObjectRef makeObject(JSContextRef ctx, const JSClassDefinition &definition, void *data) {
  JSClassRef cls = ctx ? classOf(definition) : nullptr;
  return cls ? jscore_object_make(ctx, cls, data) : nullptr;
}

void setNamed(JSContextRef ctx, JSObjectRef object, const char *name, JSValueRef value, JSValueRef *exception) {
  JSStringRef property = jscore_string_create_utf8(name);
  jscore_object_set_property(ctx, object, property, value, kJSPropertyAttributeNone, exception);
  jscore_string_release(property);
}

std::string text(JSContextRef ctx, JSValueRef value, size_t maxBytes) { return tavrix::textOf(ctx, value, maxBytes); }

JSValueRef makeText(JSContextRef ctx, const char *utf8) { return jscore_value_make_string_utf8(ctx, utf8 ? utf8 : ""); }

int32_t number(JSContextRef ctx, JSValueRef value) {
  if (!value) return 0;
  return jsbridge_to_int32(JSValueToNumber(ctx, value, nullptr));
}

bool stringsOf(JSContextRef ctx, JSValueRef value, std::vector<std::string> &out) {
  if (!value || !JSValueIsArray(ctx, value)) return false;
  JSObjectRef array = JSValueToObject(ctx, value, nullptr);
  if (!array) return false;
  const unsigned count = jscore_value_get_array_length(ctx, value);
  for (unsigned i = 0; i < count; ++i) {
    JSValueRef element = JSObjectGetPropertyAtIndex(ctx, array, i, nullptr);
    if (element && JSValueIsString(ctx, element)) out.push_back(text(ctx, element, kTextMax));
  }
  return true;
}

JSValueRef makeTexts(JSContextRef ctx, const std::vector<std::string> &texts) {
  std::vector<JSValueRef> values;
  values.reserve(texts.size());
  for (const std::string &t : texts) values.push_back(makeText(ctx, t.c_str()));
  return JSObjectMakeArray(ctx, values.size(), values.data(), nullptr);
}

JSValueRef makeIpFor(JSContextRef ctx, NetworkIP *record) {
  if (!record) return JSValueMakeNull(ctx);
  auto *pair = static_cast<IpPrivate *>(MC_CALLOC(1, sizeof(IpPrivate)));
  if (!pair) return JSValueMakeNull(ctx);
  *pair = IpPrivate{record, 0};
  JSObjectRef made = makeObject(ctx, kIPDefinition, pair);
  if (!made) {
    MC_FREE(pair);
    return JSValueMakeNull(ctx);
  }
  return made;
}

JSValueRef makeEthernet(JSContextRef ctx) {
  JSObjectRef made = makeObject(ctx, kethernetDefinition, nullptr);
  return made ? static_cast<JSValueRef>(made) : JSValueMakeNull(ctx);
}

void releaseEthernetClasses() {
  releaseClass(kDHCPDefinition);
  releaseClass(kethernetDefinition);
  releaseClass(kproxyDefinition);
}

}  // namespace jsnet

// ---- registry entry "IP" ----------------------------------------------------------------------

extern "C" {

int JSIP_entryInit(JSContextRef ctx, JSObjectRef object, JSValueRef *exception) {
  if (!ctx || !object) return -1;
  JSObjectRef made = jsnet::makeObject(ctx, kIPDefinition, nullptr);
  if (!made) return -1;
  jsnet::setNamed(ctx, object, "IP", made, exception);
  return 0;
}

int JSIP_entryFinalize(JSContextRef, int) {
  jsnet::releaseClass(kIPDefinition);
  return 0;
}

int JSIP_ownedRecordCount(void) { return g_ownedRecords.load(); }

}  // extern "C"

// ---- ethernet ---------------------------------------------------------------------------------

void ethernet_initialize(JSContextRef, JSObjectRef) {}
void ethernet_finalize(JSObjectRef) {}

JSValueRef ethernet_get_sentPackages(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return ethernetCount(ctx, ETHERNET_PROP_sentPackages);
}
JSValueRef ethernet_get_receivedPackages(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return ethernetCount(ctx, ETHERNET_PROP_receivedPackages);
}
JSValueRef ethernet_get_errorNum(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return ethernetNumber(ctx, ETHERNET_PROP_errorNum);
}
JSValueRef ethernet_get_LANStatus(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  int32_t value = -1;
  JSEthernetObject_fGetProperty(ETHERNET_PROP_LANStatus, &value);
  return JSValueMakeNumber(ctx, value);
}
JSValueRef ethernet_get_description(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return ethernetText(ctx, ETHERNET_PROP_description, kInterfaceText);
}
JSValueRef ethernet_get_MACAddress(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return ethernetText(ctx, ETHERNET_PROP_MACAddress, kInterfaceText);
}
JSValueRef ethernet_get_HTTPProxy(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return makeProxy(ctx, ETHERNET_PROP_HTTPProxy);
}
JSValueRef ethernet_get_HTTPSProxy(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return makeProxy(ctx, ETHERNET_PROP_HTTPSProxy);
}
JSValueRef ethernet_get_FTPProxy(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return makeProxy(ctx, ETHERNET_PROP_FTPProxy);
}
JSValueRef ethernet_get_DHCP(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  NetworkDhcp *record = nullptr;
  JSEthernetObject_fGetProperty(ETHERNET_PROP_DHCP, &record);
  JSObjectRef made = jsnet::makeObject(ctx, kDHCPDefinition, record);
  return made ? static_cast<JSValueRef>(made) : JSValueMakeNull(ctx);
}
JSValueRef ethernet_get_IPs(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  std::vector<JSValueRef> objects;
  for (NetworkIP *record : ethernetIps()) objects.push_back(jsnet::makeIpFor(ctx, record));
  return JSObjectMakeArray(ctx, objects.size(), objects.data(), nullptr);
}
JSValueRef ethernet_get_IP(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  const std::vector<NetworkIP *> records = ethernetIps();
  return records.empty() ? JSValueMakeUndefined(ctx) : jsnet::makeIpFor(ctx, records.front());
}
JSValueRef ethernet_get_currentIPVersion(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return ethernetNumber(ctx, ETHERNET_PROP_currentIPVersion);
}
JSValueRef ethernet_get_DHCPEnable(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return ethernetNumber(ctx, ETHERNET_PROP_DHCPEnable);
}
JSValueRef ethernet_get_enable(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return ethernetNumber(ctx, ETHERNET_PROP_enable);
}
JSValueRef ethernet_get_portRateLimit(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return ethernetNumber(ctx, ETHERNET_PROP_portRateLimit);
}
JSValueRef ethernet_get_communicateWay(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return ethernetText(ctx, ETHERNET_PROP_communicateWay, kShortText);
}
JSValueRef ethernet_get_DNSServers(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  NativeList *list = nullptr;
  JSEthernetObject_fGetProperty(ETHERNET_PROP_DNSServers, &list);
  if (!list) return JSValueMakeNull(ctx);
  std::vector<std::string> servers;
  if (!native_list_is_empty(list))
    for (NativeList *n = list; n; n = n->next)
      if (n->data) servers.emplace_back(static_cast<const char *>(n->data));
  native_list_free(list);
  return jsnet::makeTexts(ctx, servers);
}

bool ethernet_set_currentIPVersion(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  return ethernetPutNumber(ctx, ETHERNET_PROP_currentIPVersion, value);
}
bool ethernet_set_DHCPEnable(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  return ethernetPutNumber(ctx, ETHERNET_PROP_DHCPEnable, value);
}
bool ethernet_set_enable(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  return ethernetPutNumber(ctx, ETHERNET_PROP_enable, value);
}
bool ethernet_set_portRateLimit(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  return ethernetPutNumber(ctx, ETHERNET_PROP_portRateLimit, value);
}
bool ethernet_set_communicateWay(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  const std::string text = jsnet::text(ctx, value, kShortText - 1);
  JSEthernetObject_fPutProperty(ETHERNET_PROP_communicateWay, const_cast<char *>(text.c_str()));
  return true;
}
// Non-string elements are skipped; a value that is no array, or no string in it, changes
// nothing (the module logs that the list is empty).
bool ethernet_set_DNSServers(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  std::vector<std::string> servers;
  jsnet::stringsOf(ctx, value, servers);
  NativeList *list = native_list_create();
  if (!list) return true;
  for (std::string &s : servers) native_list_append(list, s.data());
  JSEthernetObject_fPutProperty(ETHERNET_PROP_DNSServers, list);
  native_list_free(list);
  return true;
}

JSValueRef ethernet_call_submitParameters(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                          JSValueRef *) {
  JSEthernetObject_fInvokeMethod(ETHERNET_METHOD_submitParameters, nullptr);
  return methodDone(ctx);
}
JSValueRef ethernet_call_release(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  JSEthernetObject_fInvokeMethod(ETHERNET_METHOD_release, nullptr);
  return methodDone(ctx);
}
JSValueRef ethernet_call_renew(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  JSEthernetObject_fInvokeMethod(ETHERNET_METHOD_renew, nullptr);
  return methodDone(ctx);
}
JSValueRef ethernet_call_addIP(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  return methodDone(ctx);
}
JSValueRef ethernet_call_deleteIP(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  return methodDone(ctx);
}
JSValueRef ethernet_call_registerDNS(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                     JSValueRef *) {
  return methodDone(ctx);
}
JSValueRef ethernet_call_flushDNS(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  return methodDone(ctx);
}

// ---- IP ---------------------------------------------------------------------------------------

void IP_initialize(JSContextRef, JSObjectRef) {}

void IP_finalize(JSObjectRef object) {
  auto *pair = static_cast<IpPrivate *>(JSObjectGetPrivate(object));
  if (!pair) return;
  if (pair->owned) {
    MC_FREE(pair->record);
    g_ownedRecords.fetch_sub(1);
  }
  MC_FREE(pair);
  JSObjectSetPrivate(object, nullptr);
}

JSObjectRef IP_callAsConstructor(JSContextRef ctx, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  JSNET_LOG(7, "[NETWORK][jsip_callAsConstructor] new IP()\n");
  JSClassRef cls = jsnet::classOf(kIPDefinition);
  if (!cls) {
    JSNET_LOG(7, "[NETWORK][jsip_callAsConstructor] creat object error!\n");
    return nullptr;
  }
  int32_t size = 0;
  JSNetworkObject_fGetProperty(NETWORK_PROP_IPRecordSize, &size);
  auto *record = size > 0 ? static_cast<NetworkIP *>(MC_CALLOC(1, static_cast<size_t>(size))) : nullptr;
  if (!record) {
    JSNET_LOG(7, "[NETWORK][jswifi_callAsConstructor] calloc UvoIP failed!\n");
    return nullptr;
  }
  auto *pair = static_cast<IpPrivate *>(MC_CALLOC(1, sizeof(IpPrivate)));
  if (!pair) {
    MC_FREE(record);
    JSNET_LOG(7, "[NETWORK][jsIP_callAsConstructor] calloc JSIPObject failed!\n");
    return nullptr;
  }
  *pair = IpPrivate{record, 1};
  JSObjectRef made = jscore_object_make(ctx, cls, pair);
  if (!made) {
    MC_FREE(record);
    MC_FREE(pair);
    JSNET_LOG(7, "[NETWORK][jsip_callAsConstructor] creat object error!\n");
    return nullptr;
  }
  g_ownedRecords.fetch_add(1);
  return made;
}

JSValueRef IP_get_address(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return ipText(ctx, object, IP_PROP_IPAddress);
}
JSValueRef IP_get_IPAddress(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return ipText(ctx, object, IP_PROP_IPAddress);
}
JSValueRef IP_get_mask(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return ipText(ctx, object, IP_PROP_mask);
}
JSValueRef IP_get_gateway(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return ipText(ctx, object, IP_PROP_gateway);
}
JSValueRef IP_get_subnetPrefixLength(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  int32_t value = 0;
  JSIPObject_fGetProperty(ipRecord(ctx, object), IP_PROP_subnetPrefixLength, &value);
  return JSValueMakeNumber(ctx, value);
}
bool IP_set_address(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *) {
  return ipPutText(ctx, object, IP_PROP_IPAddress, value);
}
bool IP_set_IPAddress(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *) {
  return ipPutText(ctx, object, IP_PROP_IPAddress, value);
}
bool IP_set_mask(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *) {
  return ipPutText(ctx, object, IP_PROP_mask, value);
}
bool IP_set_gateway(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *) {
  return ipPutText(ctx, object, IP_PROP_gateway, value);
}
bool IP_set_subnetPrefixLength(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *) {
  int32_t number = jsnet::number(ctx, value);
  JSIPObject_fPutProperty(ipRecord(ctx, object), IP_PROP_subnetPrefixLength, &number);
  return true;
}

// ---- proxy ------------------------------------------------------------------------------------

void proxy_initialize(JSContextRef, JSObjectRef) {}
void proxy_finalize(JSObjectRef) {}

// A proxy object of no record: its members read empty and writes change nothing.
JSObjectRef proxy_callAsConstructor(JSContextRef ctx, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  return jsnet::makeObject(ctx, kproxyDefinition, nullptr);
}

JSValueRef proxy_get_server(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return proxyText(ctx, object, 0);
}
JSValueRef proxy_get_userName(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return proxyText(ctx, object, 2);
}
// A password is never handed back to pages.
JSValueRef proxy_get_password(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return jsnet::makeText(ctx, "");
}
JSValueRef proxy_get_port(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  const auto *port = static_cast<const int32_t *>(NetworkProxy_getProperty(proxyRecord(ctx, object), 1));
  return jsnet::makeText(ctx, std::to_string(port ? *port : 0).c_str());
}
JSValueRef proxy_get_type(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  const auto *type = static_cast<const int32_t *>(NetworkProxy_getProperty(proxyRecord(ctx, object), 5));
  switch (type ? *type : 0) {
    case NETWORK_PROXY_HTTP: return jsnet::makeText(ctx, "HTTP");
    case NETWORK_PROXY_HTTPS: return jsnet::makeText(ctx, "HTTPS");
    case NETWORK_PROXY_FTP: return jsnet::makeText(ctx, "FTP");
    default: return JSValueMakeNull(ctx);
  }
}
JSValueRef proxy_get_unusedProxyURLs(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  auto *list = static_cast<NativeList *>(NetworkProxy_getProperty(proxyRecord(ctx, object), 4));
  if (!list) return JSValueMakeNull(ctx);
  std::vector<std::string> urls;
  if (!native_list_is_empty(list))
    for (NativeList *n = list; n; n = n->next)
      if (n->data && static_cast<const char *>(n->data)[0]) urls.emplace_back(static_cast<const char *>(n->data));
  native_list_free(list);
  return jsnet::makeTexts(ctx, urls);
}
JSValueRef proxy_get_enable(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  const auto *enabled = static_cast<const int32_t *>(NetworkProxy_getProperty(proxyRecord(ctx, object), 6));
  return JSValueMakeNumber(ctx, enabled ? *enabled : 0);
}

bool proxy_set_server(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *) {
  return proxyPutText(ctx, object, 0, value);
}
bool proxy_set_port(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *) {
  return proxyPutText(ctx, object, 1, value);
}
bool proxy_set_userName(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *) {
  return proxyPutText(ctx, object, 2, value);
}
bool proxy_set_password(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *) {
  return proxyPutText(ctx, object, 3, value);
}
bool proxy_set_type(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *) {
  return proxyPutText(ctx, object, 5, value);
}
// Read element by element; an empty array (or no array) changes nothing.
bool proxy_set_unusedProxyURLs(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *) {
  std::vector<std::string> urls;
  jsnet::stringsOf(ctx, value, urls);
  NativeList *list = native_list_create();
  if (!list) return true;
  for (std::string &u : urls) native_list_append(list, u.data());
  NetworkProxy_setProperty(proxyRecord(ctx, object), 4, list);
  native_list_free(list);
  return true;
}
bool proxy_set_enable(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *) {
  int32_t number = jsnet::number(ctx, value);
  NetworkProxy_setProperty(proxyRecord(ctx, object), 6, &number);
  return true;
}

// ---- DHCP -------------------------------------------------------------------------------------

void DHCP_initialize(JSContextRef, JSObjectRef) {}
void DHCP_finalize(JSObjectRef) {}

JSValueRef DHCP_get_server(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return dhcpPointedText(ctx, object, ETHERNET_DHCP_PROP_server);
}
JSValueRef DHCP_get_leaseObtained(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return dhcpPointedText(ctx, object, ETHERNET_DHCP_PROP_leaseObtained);
}
JSValueRef DHCP_get_leaseExpires(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return dhcpPointedText(ctx, object, ETHERNET_DHCP_PROP_leaseExpires);
}
JSValueRef DHCP_get_port(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return dhcpBufferText(ctx, object, ETHERNET_DHCP_PROP_port);
}
JSValueRef DHCP_get_userName(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return dhcpBufferText(ctx, object, ETHERNET_DHCP_PROP_userName);
}
// A password is never handed back to pages.
JSValueRef DHCP_get_password(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return jsnet::makeText(ctx, "");
}
JSValueRef DHCP_get_autoGetDNS(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return dhcpNumber(ctx, object, ETHERNET_DHCP_PROP_autoGetDNS);
}
JSValueRef DHCP_get_flagAuthentication(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return dhcpNumber(ctx, object, ETHERNET_DHCP_PROP_flagAuthentication);
}
JSValueRef DHCP_get_IP(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  NetworkIP *record = nullptr;
  JSDHCPObject_fGetProperty(dhcpRecord(ctx, object), ETHERNET_DHCP_PROP_IP, &record);
  return jsnet::makeIpFor(ctx, record);
}

bool DHCP_set_port(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *) {
  return dhcpPutText(ctx, object, ETHERNET_DHCP_PROP_port, value);
}
bool DHCP_set_userName(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *) {
  return dhcpPutText(ctx, object, ETHERNET_DHCP_PROP_userName, value);
}
bool DHCP_set_password(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *) {
  return dhcpPutText(ctx, object, ETHERNET_DHCP_PROP_password, value);
}
bool DHCP_set_autoGetDNS(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *) {
  return dhcpPutNumber(ctx, object, ETHERNET_DHCP_PROP_autoGetDNS, value);
}
bool DHCP_set_flagAuthentication(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *) {
  return dhcpPutNumber(ctx, object, ETHERNET_DHCP_PROP_flagAuthentication, value);
}
