// The information classes of "software": CA, OS, driver, loader, porting, flashBlocks (one
// object per flash file, its handle the file's path) and IPT. Every value is read from the
// platform's system information or the SDK's system texts on each access.
#include "tavrix3js.h"
#include "tavrix3js_internal.h"

#include "sdk_ffs.h"

#include <cstdio>
#include <cstdlib>

namespace {

using namespace tavrix3js;

constexpr size_t kItemSize = 128;
constexpr size_t kIptItemSize = 127;
constexpr int kOperatorOwnPorting = 3;

int itemText(JSBridgeValue *result, int n, size_t size = kItemSize) {
  setText(result, item(n, size));
  return 1;
}

// The platform's text, or the SDK's system text when the platform gives none.
int itemOrKey(JSBridgeValue *result, int n, const char *key) {
  const std::string value = item(n, kItemSize);
  setText(result, value.empty() ? systemText(key) : value);
  return 1;
}

int itemHex(JSBridgeValue *result, int n) {
  setNumber(result, hexNumber(item(n, kItemSize)));
  return 1;
}

int fileSizeKb(const char *path) {
  const int handle = sdk_ffs_file_open(path, "r");
  if (handle < 0) return 0;
  const int size = sdk_ffs_file_size(handle);
  sdk_ffs_file_close(handle);
  return size > 0 ? size / 1024 : 0;
}

}  // namespace

// The definition and member-object functions of a class of "software".
#define T3JS_SOFTWARE_CLASS(Class, Name, Get, Finalize)                                                     \
  int jsclient_define_software_##Class(JSBridgeValue *ctx, JSBridgeValue *out) {                           \
    static JS3ClassDescriptor descriptor;                                                                    \
    return defineClass(ctx, Name, descriptor, {Get, nullptr, nullptr, constructRecord<4>, Finalize}, out); \
  }                                                                                                          \
  int jsclient_init_software_##Class(JSBridgeValue *ctx, void *record, JSBridgeValue *out) {               \
    return memberObject(ctx, Name, record, out);                                                             \
  }

extern "C" {

T3JS_SOFTWARE_CLASS(CA, "CA", JSSoftwareCAObject_fGetProperty, nullptr)
T3JS_SOFTWARE_CLASS(OS, "OS", JSSoftwareOSObject_fGetProperty, markRecord)
T3JS_SOFTWARE_CLASS(driver, "driver", JSSoftwareDriverObject_fGetProperty, markRecord)
T3JS_SOFTWARE_CLASS(loader, "Loader", JSSoftwareLoaderObject_fGetProperty, markRecord)
T3JS_SOFTWARE_CLASS(porting, "porting", JSSoftwarePortingObject_fGetProperty, nullptr)
T3JS_SOFTWARE_CLASS(IPT, "IPT", JSSoftwareIPTObject_fGetProperty, markRecord)

int jsclient_define_software_flashBlocks(JSBridgeValue *ctx, JSBridgeValue *out) {
  static JS3ClassDescriptor descriptor;
  return defineClass(ctx, "flashBlocks", descriptor,
                     {JSSoftwareFlashBlocksObject_fGetProperty, nullptr, nullptr, constructRecord<4>, markRecord}, out,
                     6);
}
int jsclient_init_software_flashBlocks(JSBridgeValue *ctx, void *record, JSBridgeValue *out) {
  return memberObject(ctx, "flashBlocks", record, out);
}

int JSSoftwareCAObject_fGetProperty(JSBridgeValue *, JS3CallTarget *target, int member, int, JSBridgeValue *result) {
  if (!target || !target->instance || member < 1 || member > 4) return 0;
  return itemText(result, 16 + member);
}

int JSSoftwareOSObject_fGetProperty(JSBridgeValue *, JS3CallTarget *target, int member, int, JSBridgeValue *result) {
  if (!target || !target->instance) return 0;
  static constexpr const char *kKeys[] = {"TAVRIX_SYSTEM_OS_NAME", "TAVRIX_SYSTEM_OS_PROVIDER",
                                          "TAVRIX_SYSTEM_OS_VERSION"};
  if (member < 1 || member > 3) return 0;
  setText(result, systemText(kKeys[member - 1]));
  return 1;
}

int JSSoftwareDriverObject_fGetProperty(JSBridgeValue *, JS3CallTarget *target, int member, int,
                                        JSBridgeValue *result) {
  if (!target || !target->instance) return 0;
  switch (member) {
    case 1: return itemText(result, 5);
    case 2: return itemText(result, 7);
    case 3: return itemHex(result, 8);
    case 4: return itemText(result, 6);
    default: return 0;
  }
}

int JSSoftwareLoaderObject_fGetProperty(JSBridgeValue *, JS3CallTarget *target, int member, int,
                                        JSBridgeValue *result) {
  if (!target || !target->instance) return 0;
  switch (member) {
    case 1: return itemOrKey(result, 1, "TAVRIX_SYSTEM_LOADER_NAME");
    case 2: return itemOrKey(result, 3, "TAVRIX_SYSTEM_LOADER_PROVIDER");
    case 3: return itemHex(result, 4);
    case 4: return itemOrKey(result, 2, "TAVRIX_SYSTEM_LOADER_VERSION");
    case 5:
    case 6:
    case 7:
    case 8:
    case 9: return itemText(result, 33 + member);
    default: return 0;
  }
}

int JSSoftwarePortingObject_fGetProperty(JSBridgeValue *, JS3CallTarget *target, int member, int,
                                         JSBridgeValue *result) {
  if (!target || !target->instance) return 0;
  switch (member) {
    case 1: return operatorCode() == kOperatorOwnPorting ? itemText(result, 37, 32) : itemText(result, 21);
    case 2: return itemText(result, 94);
    default: return 0;
  }
}

int JSSoftwareFlashBlocksObject_fGetProperty(JSBridgeValue *, JS3CallTarget *target, int member, int,
                                             JSBridgeValue *result) {
  if (!target || !target->instance || target->instance == JSBRIDGE_DEFAULT_INSTANCE) return 0;
  const char *path = reinterpret_cast<const char *>(target->instance);
  switch (member) {
    case 1: return setText(result, "2.0"), 1;
    case 2: {
      char text[32];
      std::snprintf(text, sizeof text, "%d KB", fileSizeKb(path));
      return setText(result, text), 1;
    }
    case 3: return setText(result, path), 1;
    case 4: return setText(result, "flashBlock_beginAddr"), 1;
    case 5: return setText(result, "flashBlock_endAddr"), 1;
    case 6: return setText(result, "Tavrix"), 1;
    default: return 0;
  }
}

int JSSoftwareIPTObject_fGetProperty(JSBridgeValue *, JS3CallTarget *target, int member, int, JSBridgeValue *result) {
  if (!target || !target->instance || member < 1 || member > 14) return 0;
  const std::string value = itemByLength(68 + member, kIptItemSize);
  switch (member) {
    case 1:
    case 2:
    case 7:
    case 8: return setText(result, value), 1;
    default: return setNumber(result, value.empty() ? 0 : std::atoi(value.c_str())), 1;
  }
}

}  // extern "C"
