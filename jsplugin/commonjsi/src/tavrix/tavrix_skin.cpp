// "Tavrix.skin" (class "Skin"): the downloadable skin's version texts and its download, backup
// and restore operations, over the skin glue. Every read makes a new object whose private data
// is its own 1,024-byte information record, zeroed when made and freed with the object.
//
// Skins and applications are code that later runs with every privileged object, so a download
// goes only to a trusted origin (the box's own schemes and config.ini's trusted list); any other
// address is refused (-1) and nothing reaches the skin module. For https addresses the skin
// module's downloader verifies TLS, without any certificate override.
//
// Threads: the middleware thread, inside page requests.
#include "tavrix.h"
#include "private_data.h"
#include "tavrix_internal.h"

#include "control_interface.h"
#include "dvbc_skin.h"
#include "jsbridge.h"
#include "jsbridge_value.h"
#include "mc_mem.h"
#include "sdk_print.h"

#include <cstring>
#include <string>

#define SKIN_LOG(level, ...) SDK_LOG("debug-commonjsi-level", (level), __VA_ARGS__)

namespace {

JSClassRef g_skinClass = nullptr;

constexpr size_t kUrlMax = 259;
constexpr size_t kPageUrlMax = 1023;
static_assert(sizeof(DvbSkinInfo) == 1024, "the skin record is 1,024 bytes");

// The record of a Skin object; null for objects of other classes.
DvbSkinInfo *recordOf(JSContextRef ctx, JSObjectRef object) {
  return commonjsi::privateOf<DvbSkinInfo>(ctx, object, g_skinClass);
}

JSValueRef infoText(JSContextRef ctx, JSObjectRef object, char (DvbSkinInfo::*field)[DVB_SKIN_TEXT_SIZE]) {
  DvbSkinInfo *info = recordOf(ctx, object);
  if (!info) return tavrix::makeText(ctx, "");
  SKIN_getInfo(info);
  (info->*field)[DVB_SKIN_TEXT_SIZE - 1] = '\0';
  return tavrix::makeText(ctx, info->*field);
}

bool storeInfoText(JSContextRef ctx, JSObjectRef object, char (DvbSkinInfo::*field)[DVB_SKIN_TEXT_SIZE],
                   JSValueRef value) {
  DvbSkinInfo *info = recordOf(ctx, object);
  if (!info || !tavrix::isString(ctx, value)) return false;
  const std::string text = tavrix::textOf(ctx, value, DVB_SKIN_TEXT_SIZE - 1);
  std::memset(info->*field, 0, DVB_SKIN_TEXT_SIZE);
  std::memcpy(info->*field, text.data(), text.size());
  SKIN_setInfo(info);
  return true;
}

// The address of a download: a full address as given, else the name after the last '/' of the
// address of the page being shown (when that is a full address).
std::string downloadAddress(const std::string &url) {
  if (url.find("://") != std::string::npos) return url;
  char page[kPageUrlMax + 1] = "";
  const ControlInterface *c = tavrix::control();
  if (c && c->ControlMainframe_getURL) c->ControlMainframe_getURL(page, sizeof page);
  page[kPageUrlMax] = '\0';
  const std::string base = page;
  if (base.find("://") == std::string::npos) return url;
  return base.substr(0, base.rfind('/') + 1) + url;
}

// Hands the download to the skin module when the address is of a trusted origin: undefined,
// or -1 when it was refused.
JSValueRef download(JSContextRef ctx, const std::string &address, int mode, const std::string &name) {
  if (!jsbridge_origin_is_trusted(address.c_str())) {
    SKIN_LOG(3, "[jsplugin] skin download from '%s' refused: not a trusted origin\n", address.c_str());
    return JSValueMakeNumber(ctx, -1);
  }
  SKIN_download(address.c_str(), mode, name.c_str());
  return JSValueMakeUndefined(ctx);
}

}  // namespace

namespace tavrix {

JSValueRef makeSkin(JSContextRef ctx) {
  auto *info = static_cast<DvbSkinInfo *>(MC_CALLOC(1, sizeof(DvbSkinInfo)));
  if (!info) return JSValueMakeNull(ctx);
  JSValueRef made = makeOfClass(ctx, g_skinClass, kSkinDefinition, info);
  if (JSValueIsNull(ctx, made)) MC_FREE(info);
  return made;
}

void releaseSkinClass() { releaseClass(g_skinClass); }

}  // namespace tavrix

void Skin_initialize(JSContextRef, JSObjectRef) {}
void Skin_finalize(JSObjectRef object) { MC_FREE(jscore_object_get_private(object)); }

JSValueRef Skin_get_FFSFreeSize(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return JSValueMakeNumber(ctx, SKIN_getFFSSize(0));
}
JSValueRef Skin_get_FFSSize(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return JSValueMakeNumber(ctx, SKIN_getFFSSize(1));
}
JSValueRef Skin_get_version(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return infoText(ctx, object, &DvbSkinInfo::version);
}
bool Skin_set_version(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *) {
  return storeInfoText(ctx, object, &DvbSkinInfo::version, value);
}
JSValueRef Skin_get_portalURL(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return infoText(ctx, object, &DvbSkinInfo::portalURL);
}
bool Skin_set_portalURL(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *) {
  return storeInfoText(ctx, object, &DvbSkinInfo::portalURL, value);
}
JSValueRef Skin_get_updateURL(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return infoText(ctx, object, &DvbSkinInfo::updateURL);
}
JSValueRef Skin_get_currentVersion(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return infoText(ctx, object, &DvbSkinInfo::currentVersion);
}

JSValueRef Skin_call_delete(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  SKIN_delete();
  return JSValueMakeUndefined(ctx);
}

JSValueRef Skin_call_download(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                              JSValueRef *) {
  if (argc < 1 || !tavrix::isString(ctx, argv[0])) return JSValueMakeUndefined(ctx);
  const std::string address = downloadAddress(tavrix::textOf(ctx, argv[0], kUrlMax));
  SKIN_LOG(7, "Tavrix.skin.download(%s)\n", address.c_str());
  int mode = 0;
  std::string name;
  if (argc > 2) {
    if (JSValueIsNumber(ctx, argv[1])) mode = jsbridge_to_int32(JSValueToNumber(ctx, argv[1], nullptr));
    if (tavrix::isString(ctx, argv[2])) name = tavrix::textOf(ctx, argv[2], kUrlMax);
  }
  return download(ctx, address, mode, name);
}

JSValueRef Skin_call_appDownload(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                                 JSValueRef *) {
  const std::string url = argc >= 1 && tavrix::isString(ctx, argv[0]) ? tavrix::textOf(ctx, argv[0], kUrlMax) : "";
  return download(ctx, url, 0, "");
}

JSValueRef Skin_call_restore(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  SKIN_restore();
  return JSValueMakeUndefined(ctx);
}
JSValueRef Skin_call_backup(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  return JSValueMakeNumber(ctx, SKIN_backup());
}
JSValueRef Skin_call_stop(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  return JSValueMakeNumber(ctx, SKIN_stop());
}
JSValueRef Skin_call_removeBackup(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                  JSValueRef *) {
  return JSValueMakeNumber(ctx, SKIN_removeBackup());
}
