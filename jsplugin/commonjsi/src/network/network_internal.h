// Shared by the network page objects' files: class making, value conversion and the objects
// one getter hands out for another.
#ifndef NETWORK_INTERNAL_H
#define NETWORK_INTERNAL_H

#include "jscore_api.h"
#include "js_tables.h"
#include "netdev_settings.h"

#include <string>
#include <vector>

#define JSNET_LOG(level, ...) SDK_LOG("debug-commonjsi-level", (level), __VA_ARGS__)

namespace jsnet {

// The class of a definition, made on first use and kept until released; null when the engine
// refuses it.
JSClassRef classOf(const JSClassDefinition &definition);
void releaseClass(const JSClassDefinition &definition);
// An object of the class with that private data; null without a context or class.
JSObjectRef makeObject(JSContextRef ctx, const JSClassDefinition &definition, void *data);
// Sets `value` as `name` on `object` with no attributes.
void setNamed(JSContextRef ctx, JSObjectRef object, const char *name, JSValueRef value, JSValueRef *exception);

// The value's text as UTF-8, cut to maxBytes at a character boundary.
std::string text(JSContextRef ctx, JSValueRef value, size_t maxBytes);
JSValueRef makeText(JSContextRef ctx, const char *utf8);
// The value as a number truncated to a 32-bit integer (0 for what is no number).
int32_t number(JSContextRef ctx, JSValueRef value);
// The texts of an array's string elements (others skipped); false when the value is no array.
bool stringsOf(JSContextRef ctx, JSValueRef value, std::vector<std::string> &out);
// A new array of those texts.
JSValueRef makeTexts(JSContextRef ctx, const std::vector<std::string> &texts);

// Page objects over records of the network module (network_objects.cpp). An IP object for a
// record it does not own; null for a null record.
JSValueRef makeIpFor(JSContextRef ctx, NetworkIP *record);
JSValueRef makeEthernet(JSContextRef ctx);
void releaseEthernetClasses();

// The authenticator of a login token (authentication.cpp): upper-case hexadecimal, or empty for
// an empty token or when encryption fails.
std::string authenticator(const std::string &token);

}  // namespace jsnet

#endif
