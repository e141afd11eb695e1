// The "network" page object (connection type, host, ping, NTP, PPPoE entries, the browser's
// user agent and extra HTTP header) and the operator network object, with their registry
// entries. The first "network" installation of a middleware run starts the network manager;
// unregistering "network" stops it, which saves the settings.
#include "jsnetwork.h"
#include "network_internal.h"
#include "tavrix/tavrix_internal.h"

#include "control_interface.h"
#include "netdev.h"
#include "netdev_objects.h"
#include "sdk_print.h"
#include "web_browser.h"

#include <cstring>

namespace {

constexpr size_t kShortValue = 63;     // connection type, host and NTP server written
constexpr size_t kLongValue = 255;     // ping arguments
constexpr size_t kOptionValue = WEB_BROWSER_OPTION_MAX;

// The names the class answers as its own.
constexpr const char *kOwnNames[] = {"ethernets", "PPPOEs", "currConnectionType", "host",
                                     "pingResponse", "userAgent", "HTTPHeader"};

bool named(JSStringRef name, const char *text) { return JSStringIsEqualToUTF8CString(name, text); }

JSValueRef networkText(JSContextRef ctx, int op, size_t size) {
  std::vector<char> buffer(size + 1, '\0');
  JSNetworkObject_fGetProperty(op, buffer.data());
  buffer[size] = '\0';
  return jsnet::makeText(ctx, buffer.data());
}

std::string browserOption(const char *name) {
  char option[kOptionValue + 1] = "";
  const ControlInterface *c = tavrix::control();
  if (c && c->ControlBrowser_GetOption) c->ControlBrowser_GetOption(name, option);
  option[kOptionValue] = '\0';
  return option;
}

void setBrowserOption(const char *name, const std::string &value) {
  const ControlInterface *c = tavrix::control();
  if (c && c->ControlBrowser_SetOption) c->ControlBrowser_SetOption(name, value.c_str());
  else JSNET_LOG(7, "[NETWORK] no control: browser option %s not set\n", name);
}

// "a,b" -> ["a", "b"]; the empty option gives an empty array.
std::vector<std::string> splitHeader(const std::string &text) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  size_t start = 0;
  for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
    parts.push_back(text.substr(start, comma - start));
  parts.push_back(text.substr(start));
  return parts;
}

JSValueRef numberOf(JSContextRef ctx, int value) { return JSValueMakeNumber(ctx, value); }

// Logs each argument's text, or only its length for texts that may hold an operator's secrets.
void logArguments(const char *member, JSContextRef ctx, size_t count, const JSValueRef arguments[], bool lengthOnly) {
  for (size_t i = 0; i < count; ++i) {
    const std::string text = jsnet::text(ctx, arguments[i], kLongValue);
    if (lengthOnly)
      JSNET_LOG(7, "[NETWORK] %s argument %d: %d bytes\n", member, static_cast<int>(i), static_cast<int>(text.size()));
    else
      JSNET_LOG(7, "[NETWORK] %s argument %d: %s\n", member, static_cast<int>(i), text.c_str());
  }
}

}  // namespace

extern "C" {

int JSNetwork_entryInit(JSContextRef ctx, JSObjectRef object, JSValueRef *exception) {
  JSNET_LOG(7, "vji_register_network start *********\n");
  // Once per middleware run: a started manager answers at once.
  network_manager_init();
  JSObjectRef made = ctx && object ? jsnet::makeObject(ctx, knetworkDefinition, nullptr) : nullptr;
  if (!made) {
    JSNET_LOG(7, "vji_register_network end failed*********\n");
    return -1;
  }
  jsnet::setNamed(ctx, object, "network", made, exception);
  JSNET_LOG(7, "vji_register_network end success*********\n");
  return 0;
}

int JSNetwork_entryFinalize(JSContextRef, int) {
  JSNET_LOG(7, "vji_unregister_network start *********\n");
  jsnet::releaseEthernetClasses();
  jsnet::releaseClass(knetworkDefinition);
  return 0;
}

void JSNetwork_unregister(void) {
  network_manager_exit();
  jscore_unregister_object("network");
}

int JSServiceNetwork_entryInit(JSContextRef ctx, JSObjectRef object, JSValueRef *exception) {
  if (!ctx || !object) return -1;
  JSObjectRef made = jsnet::makeObject(ctx, kvesk_networkDefinition, nullptr);
  if (!made) return -1;
  jsnet::setNamed(ctx, object, "service_network", made, exception);
  jsnet::setNamed(ctx, object, "vesk_network", made, exception);
  return 0;
}

int JSServiceNetwork_entryFinalize(JSContextRef, int) {
  jsnet::releaseClass(kvesk_networkDefinition);
  return 0;
}

}  // extern "C"

// ---- "network" --------------------------------------------------------------------------------

bool network_hasProperty(JSContextRef, JSObjectRef, JSStringRef name) {
  for (const char *own : kOwnNames)
    if (named(name, own)) return true;
  return false;
}

JSValueRef network_getProperty(JSContextRef ctx, JSObjectRef, JSStringRef name, JSValueRef *) {
  if (named(name, "ethernets")) {
    JSValueRef ethernet = jsnet::makeEthernet(ctx);
    return JSObjectMakeArray(ctx, 1, &ethernet, nullptr);
  }
  if (named(name, "PPPOEs")) return JSValueMakeNull(ctx);
  if (named(name, "currConnectionType")) return networkText(ctx, NETWORK_PROP_currConnectionType, 63);
  if (named(name, "host")) return networkText(ctx, NETWORK_PROP_host, 255);
  if (named(name, "pingResponse")) return networkText(ctx, NETWORK_PROP_pingResponse, 255);
  if (named(name, "userAgent")) return jsnet::makeText(ctx, browserOption("userAgent").c_str());
  if (named(name, "HTTPHeader")) return jsnet::makeTexts(ctx, splitHeader(browserOption("HTTPHead")));
  return nullptr;
}

bool network_setProperty(JSContextRef ctx, JSObjectRef, JSStringRef name, JSValueRef value, JSValueRef *) {
  if (named(name, "host")) {
    JSNetworkObject_fPutProperty(NETWORK_PROP_host, jsnet::text(ctx, value, kShortValue).c_str());
  } else if (named(name, "communicateWay")) {
    JSNetworkObject_fPutProperty(NETWORK_PROP_communicateWay, jsnet::text(ctx, value, kShortValue).c_str());
  } else if (named(name, "currConnectionType")) {
    JSNetworkObject_fPutProperty(NETWORK_PROP_currConnectionType, jsnet::text(ctx, value, kShortValue).c_str());
  } else if (named(name, "userAgent")) {
    setBrowserOption("userAgent", jsnet::text(ctx, value, kOptionValue));
  } else if (named(name, "HTTPHeader")) {
    setBrowserOption("HTTPHead", jsnet::text(ctx, value, kOptionValue));
  } else {
    return false;
  }
  return true;
}

JSValueRef network_call_getNTPServer(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                     JSValueRef *) {
  char server[64] = "";
  JSNetworkObject_fInvokeMethod(NETWORK_METHOD_getNTPServer, server, nullptr);
  server[sizeof server - 1] = '\0';
  return jsnet::makeText(ctx, server);
}

JSValueRef network_call_setNTPServer(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count,
                                     const JSValueRef arguments[], JSValueRef *) {
  if (count < 1) return numberOf(ctx, 0);
  std::string server = jsnet::text(ctx, arguments[0], kShortValue);
  JSNetworkObject_fInvokeMethod(NETWORK_METHOD_setNTPServer, server.data(), nullptr);
  return numberOf(ctx, 1);
}

JSValueRef network_call_ping(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count, const JSValueRef arguments[],
                             JSValueRef *) {
  if (count < 1) return numberOf(ctx, 0);
  std::string host = jsnet::text(ctx, arguments[0], kLongValue);
  std::string second = count > 1 ? jsnet::text(ctx, arguments[1], kLongValue) : std::string();
  return numberOf(ctx, JSNetworkObject_fInvokeMethod(NETWORK_METHOD_ping, host.data(), second.data()));
}

JSValueRef network_call_cancelPing(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                   JSValueRef *) {
  return numberOf(ctx, JSNetworkObject_fInvokeMethod(NETWORK_METHOD_cancelPing, nullptr, nullptr));
}

JSValueRef network_call_getDeviceState(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count,
                                       const JSValueRef arguments[], JSValueRef *) {
  logArguments("getDeviceState", ctx, count, arguments, false);
  return numberOf(ctx, 0);
}

JSValueRef network_call_NTPUpdate(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  JSNetworkObject_fInvokeMethod(NETWORK_METHOD_NTPUpdate, nullptr, nullptr);
  return numberOf(ctx, 1);
}

JSValueRef network_call_save(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  JSNetworkObject_fInvokeMethod(NETWORK_METHOD_save, nullptr, nullptr);
  return numberOf(ctx, 1);
}

JSValueRef network_call_addPPPOE(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  JSNetworkObject_fInvokeMethod(NETWORK_METHOD_addPPPOE, nullptr, nullptr);
  return numberOf(ctx, 1);
}

JSValueRef network_call_deletePPPOE(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                    JSValueRef *) {
  JSNetworkObject_fInvokeMethod(NETWORK_METHOD_deletePPPOE, nullptr, nullptr);
  return numberOf(ctx, 1);
}

// ---- the operator network object ---------------------------------------------------------------

void vesk_network_initialize(JSContextRef, JSObjectRef) {}
void vesk_network_finalize(JSObjectRef) {}

JSValueRef vesk_network_call_getConfiguration(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count,
                                              const JSValueRef arguments[], JSValueRef *) {
  logArguments("service_network.getConfiguration", ctx, count, arguments, true);
  return JSValueMakeNull(ctx);
}

JSValueRef vesk_network_call_setConfiguration(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count,
                                              const JSValueRef arguments[], JSValueRef *) {
  logArguments("service_network.setConfiguration", ctx, count, arguments, true);
  return JSValueMakeBoolean(ctx, true);
}
