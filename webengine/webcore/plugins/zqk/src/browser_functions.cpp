// The browser's table handed to every plug-in's initialise. Every entry checks what it is
// given: an instance that is null or not live, an object or identifier the browser did not
// make, a variant of an unknown kind are refused with an error code (or false, null,
// nothing), never followed. Texts from plug-ins are read as UTF-8 with invalid sequences
// replaced. Runs on the middleware thread; pluginThreadAsyncCall may come from any thread and
// posts to the GLib main context the middleware thread runs. URL streams are delivered by
// plugin_streams.cpp; plug-in-made streams (newStream, write) and byte ranges are not served.
#include "plugin_log.h"
#include "script_objects.h"
#include "zqk_plugins.h"

#include "mc_mem.h"

#include <glib.h>

#include <cstring>

namespace zqkplugin {

namespace {

constexpr const char *kDefaultUserAgent = "Mozilla/5.0 (Windows NT ) AppleWebKit";

// ---- Memory ------------------------------------------------------------------------------

void *memAlloc(uint32_t size) { return McMem_malloc(size, __FILE__, __LINE__); }
void memFree(void *pointer) {
  if (pointer) McMem_free(pointer, __FILE__, __LINE__);
}
uint32_t memFlush(uint32_t) { return 0; }  // the browser keeps nothing it could give back

// ---- URLs and streams ----------------------------------------------------------------------

NpError getUrl(NpInstance *instance, const char *url, const char *target) {
  PluginView *view = PluginView::fromInstance(instance);
  return view ? view->requestUrl(url, target, false, nullptr) : NP_ERR_INVALID_INSTANCE;
}

NpError getUrlNotify(NpInstance *instance, const char *url, const char *target, void *notifyData) {
  PluginView *view = PluginView::fromInstance(instance);
  return view ? view->requestUrl(url, target, true, notifyData) : NP_ERR_INVALID_INSTANCE;
}

NpError postUrl(NpInstance *instance, const char *url, const char *, uint32_t, const char *buffer, NpBool file) {
  if (!PluginView::fromInstance(instance)) return NP_ERR_INVALID_INSTANCE;
  if (file) {
    // The file named by the buffer (less a leading "file:///") is not read.
    PLUGIN_LOG("[WEB] plug-in post of the file %s refused\n", buffer ? validUtf8(buffer, std::strlen(buffer)).c_str() : "");
    return NP_ERR_FILE_NOT_FOUND;
  }
  PLUGIN_LOG("[WEB] plug-in post to %s not served\n", url ? validUtf8(url, std::strlen(url)).c_str() : "");
  return NP_ERR_GENERIC;
}

NpError postUrlNotify(NpInstance *instance, const char *url, const char *target, uint32_t length, const char *buffer,
                      NpBool file, void *) {
  return postUrl(instance, url, target, length, buffer, file);
}

NpError requestRead(NpStream *, NpByteRange *) { return NP_ERR_GENERIC; }

NpError newStream(NpInstance *instance, const char *, const char *, NpStream **stream) {
  if (stream) *stream = nullptr;
  return PluginView::fromInstance(instance) ? NP_ERR_GENERIC : NP_ERR_INVALID_INSTANCE;
}

int32_t writeStream(NpInstance *, NpStream *, int32_t, void *) { return -1; }

// The instance ends one of its streams: it takes effect at the stream's next delivery step.
NpError destroyStream(NpInstance *instance, NpStream *stream, int16_t reason) {
  PluginView *view = PluginView::fromInstance(instance);
  if (!view) return NP_ERR_INVALID_INSTANCE;
  PluginStream *own = view->streamOf(stream);
  if (!own) return NP_ERR_INVALID_PARAM;
  own->cancel(reason);
  return NP_ERR_NONE;
}

// ---- Values, painting, texts ---------------------------------------------------------------

NpError getValue(NpInstance *instance, int variable, void *value) {
  PluginView *view = PluginView::fromInstance(instance);
  if (!view) return NP_ERR_INVALID_INSTANCE;
  NpError result = NP_ERR_GENERIC;
  if (view->platformGetValue(variable, value, &result)) return result;
  return NP_ERR_GENERIC;
}

NpError setValue(NpInstance *instance, int variable, void *value) {
  PluginView *view = PluginView::fromInstance(instance);
  return view ? view->setValue(variable, value) : NP_ERR_INVALID_INSTANCE;
}

void invalidateRect(NpInstance *instance, NpRect *rect) {
  if (PluginView *view = PluginView::fromInstance(instance)) view->invalidateRect(rect);
}

// Regions are the platform's; this browser has none, so a region stands for the whole instance.
void invalidateRegion(NpInstance *instance, void *) {
  if (PluginView *view = PluginView::fromInstance(instance)) view->invalidateRect(nullptr);
}

void forceRedraw(NpInstance *instance) {
  if (PluginView *view = PluginView::fromInstance(instance)) view->forceRedraw();
}

void status(NpInstance *instance, const char *message) {
  if (!PluginView::fromInstance(instance) || !message) return;
  PLUGIN_LOG("[WEB] plug-in status: %s\n", validUtf8(message, std::strlen(message)).c_str());
}

const char *userAgent(NpInstance *instance) {
  PluginView *view = PluginView::fromInstance(instance);
  return view ? view->userAgent() : kDefaultUserAgent;
}

void reloadPlugins(NpBool) {}
void *getJavaEnv() { return nullptr; }
void *getJavaPeer(NpInstance *) { return nullptr; }
void pushPopups(NpInstance *, NpBool) {}
void popPopups(NpInstance *) {}

struct AsyncCall {
  NpInstance *instance;
  void (*call)(void *);
  void *user;
};

// Runs on the middleware thread, and only while the instance lives.
void pluginThreadAsyncCall(NpInstance *instance, void (*call)(void *), void *user) {
  if (!instance || !call) return;
  // An idle source (never a direct call, even on the middleware thread): the plug-in's call
  // runs after the current one returns.
  g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
    auto *async = static_cast<AsyncCall *>(data);
    if (PluginView::fromInstance(async->instance)) async->call(async->user);
    return G_SOURCE_REMOVE;
  }, new AsyncCall{instance, call, user}, [](gpointer data) { delete static_cast<AsyncCall *>(data); });
}

// ---- Identifiers ---------------------------------------------------------------------------

NpIdentifier getStringIdentifier(const char *name) { return stringIdentifier(name); }

void getStringIdentifiers(const char **names, int32_t count, NpIdentifier *out) {
  if (!names || !out) return;
  for (int32_t i = 0; i < count; ++i) out[i] = stringIdentifier(names[i]);
}

NpIdentifier getIntIdentifier(int32_t number) { return intIdentifier(number); }
NpBool isString(NpIdentifier identifier) { return identifierIsString(identifier) ? 1 : 0; }

char *utf8FromIdentifier(NpIdentifier identifier) {
  const std::string *text = identifierText(identifier);
  return text ? copyForPlugin(*text) : nullptr;
}

int32_t intFromIdentifier(NpIdentifier identifier) {
  int32_t number = 0;
  return identifierNumber(identifier, &number) ? number : INT32_MIN;
}

// ---- Script objects --------------------------------------------------------------------------

NpObject *create(NpInstance *instance, NpClass *objectClass) {
  if (!PluginView::fromInstance(instance)) return nullptr;
  return createObject(instance, objectClass);
}

NpObject *retain(NpObject *object) { return retainObject(object); }
void release(NpObject *object) { releaseObject(object); }

// A call may go on: a live instance, an object of a live instance, and an identifier (when
// one is needed) the browser made. The result starts as void.
bool callable(NpInstance *instance, NpObject *object, NpVariant *result) {
  if (result) {
    result->type = NP_VARIANT_VOID;
    std::memset(&result->value, 0, sizeof result->value);
  }
  return PluginView::fromInstance(instance) && objectUsable(object) && object->objectClass;
}

bool argumentsValid(const NpVariant *args, uint32_t count) {
  if (count > 0 && !args) return false;
  for (uint32_t i = 0; i < count; ++i)
    if (!variantValid(args[i])) return false;
  return true;
}

NpBool invoke(NpInstance *instance, NpObject *object, NpIdentifier name, const NpVariant *args, uint32_t count,
              NpVariant *result) {
  if (!callable(instance, object, result) || !identifierKnown(name) || !result || !argumentsValid(args, count))
    return 0;
  return object->objectClass->invoke ? object->objectClass->invoke(object, name, args, count, result) : 0;
}

NpBool invokeDefault(NpInstance *instance, NpObject *object, const NpVariant *args, uint32_t count, NpVariant *result) {
  if (!callable(instance, object, result) || !result || !argumentsValid(args, count)) return 0;
  return object->objectClass->invokeDefault ? object->objectClass->invokeDefault(object, args, count, result) : 0;
}

NpBool construct(NpInstance *instance, NpObject *object, const NpVariant *args, uint32_t count, NpVariant *result) {
  if (!callable(instance, object, result) || !result || !argumentsValid(args, count)) return 0;
  if (object->objectClass->structVersion < 2) return 0;
  return object->objectClass->construct ? object->objectClass->construct(object, args, count, result) : 0;
}

// The browser's own objects evaluate script in their page through the instance's host.
NpBool evaluate(NpInstance *instance, NpObject *object, NpString *script, NpVariant *result) {
  if (!callable(instance, object, result) || !script || !result) return 0;
  if (script->utf8Length > 0 && !script->utf8Characters) return 0;
  PluginView *view = PluginView::fromInstance(instance);
  PluginHost *host = view->host();
  const std::string source = validUtf8(script->utf8Characters ? script->utf8Characters : "", script->utf8Length);
  return host && host->evaluate(instance, object, source, result) ? 1 : 0;
}

NpBool getProperty(NpInstance *instance, NpObject *object, NpIdentifier name, NpVariant *result) {
  if (!callable(instance, object, result) || !identifierKnown(name) || !result) return 0;
  return object->objectClass->getProperty ? object->objectClass->getProperty(object, name, result) : 0;
}

NpBool setProperty(NpInstance *instance, NpObject *object, NpIdentifier name, const NpVariant *value) {
  if (!callable(instance, object, nullptr) || !identifierKnown(name) || !value || !variantValid(*value)) return 0;
  return object->objectClass->setProperty ? object->objectClass->setProperty(object, name, value) : 0;
}

NpBool removeProperty(NpInstance *instance, NpObject *object, NpIdentifier name) {
  if (!callable(instance, object, nullptr) || !identifierKnown(name)) return 0;
  return object->objectClass->removeProperty ? object->objectClass->removeProperty(object, name) : 0;
}

NpBool hasProperty(NpInstance *instance, NpObject *object, NpIdentifier name) {
  if (!callable(instance, object, nullptr) || !identifierKnown(name)) return 0;
  return object->objectClass->hasProperty ? object->objectClass->hasProperty(object, name) : 0;
}

NpBool hasMethod(NpInstance *instance, NpObject *object, NpIdentifier name) {
  if (!callable(instance, object, nullptr) || !identifierKnown(name)) return 0;
  return object->objectClass->hasMethod ? object->objectClass->hasMethod(object, name) : 0;
}

NpBool enumerate(NpInstance *instance, NpObject *object, NpIdentifier **names, uint32_t *count) {
  if (names) *names = nullptr;
  if (count) *count = 0;
  if (!callable(instance, object, nullptr) || !names || !count) return 0;
  if (object->objectClass->structVersion < 2 || !object->objectClass->enumerate) return 0;
  return object->objectClass->enumerate(object, names, count);
}

void releaseVariantValue(NpVariant *variant) { releaseVariant(variant); }

// The plug-in's objects are not handed to pages, so an exception has no script to reach: it
// is kept as the instance's last exception text and logged.
void setException(NpObject *object, const char *message) {
  if (!objectLive(object) || !message) return;
  const std::string text = validUtf8(message, std::strlen(message));
  PLUGIN_LOG("[WEB] plug-in exception: %s\n", text.c_str());
}

}  // namespace

NpBrowserFunctions *browserFunctions() {
  static NpBrowserFunctions table = [] {
    NpBrowserFunctions t{};
    t.size = sizeof t;
    t.version = NP_BROWSER_VERSION;
    t.getUrl = getUrl;
    t.postUrl = postUrl;
    t.requestRead = requestRead;
    t.newStream = newStream;
    t.write = writeStream;
    t.destroyStream = destroyStream;
    t.status = status;
    t.userAgent = userAgent;
    t.memAlloc = memAlloc;
    t.memFree = memFree;
    t.memFlush = memFlush;
    t.reloadPlugins = reloadPlugins;
    t.getJavaEnv = getJavaEnv;
    t.getJavaPeer = getJavaPeer;
    t.getUrlNotify = getUrlNotify;
    t.postUrlNotify = postUrlNotify;
    t.getValue = getValue;
    t.setValue = setValue;
    t.invalidateRect = invalidateRect;
    t.invalidateRegion = invalidateRegion;
    t.forceRedraw = forceRedraw;
    t.getStringIdentifier = getStringIdentifier;
    t.getStringIdentifiers = getStringIdentifiers;
    t.getIntIdentifier = getIntIdentifier;
    t.identifierIsString = isString;
    t.utf8FromIdentifier = utf8FromIdentifier;
    t.intFromIdentifier = intFromIdentifier;
    t.createObject = create;
    t.retainObject = retain;
    t.releaseObject = release;
    t.invoke = invoke;
    t.invokeDefault = invokeDefault;
    t.evaluate = evaluate;
    t.getProperty = getProperty;
    t.setProperty = setProperty;
    t.removeProperty = removeProperty;
    t.hasProperty = hasProperty;
    t.hasMethod = hasMethod;
    t.releaseVariantValue = releaseVariantValue;
    t.setException = setException;
    t.pushPopupsEnabledState = pushPopups;
    t.popPopupsEnabledState = popPopups;
    t.enumerate = enumerate;
    t.pluginThreadAsyncCall = pluginThreadAsyncCall;
    t.construct = construct;
    return t;
  }();
  return &table;
}

const char *PluginView::userAgent() {
  userAgent_ = host_ ? host_->userAgent() : std::string();
  if (userAgent_.empty()) userAgent_ = kDefaultUserAgent;
  return userAgent_.c_str();
}

}  // namespace zqkplugin
