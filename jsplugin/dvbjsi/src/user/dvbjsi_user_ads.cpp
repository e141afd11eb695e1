// Ad: one advertisement of the DVB core as a page sees it, a copy of the core's record and of
// the path text it refers to. The object only reads its copy; its display methods accept their
// argument and do nothing else.
#include "dvbjsi_user.h"

#include "dvbjsi_helpers.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

namespace dvbjsi {

namespace {

constexpr size_t kUrlSize = 260;
constexpr size_t kPathTextSize = 4096; // the most of a core path text an Ad copies

struct AdBlock {
  DvbjsiAdRecord ad;
  char *path; // the object's own copy, or null
};

ClassSlot &slot() { return *globalClass("Ad"); }

JSValueRef undefined(JSContextRef ctx) { return jscore_value_make_undefined(ctx); }
JSValueRef number(JSContextRef ctx, double n) { return jscore_value_make_number(ctx, n); }

AdBlock *blockOf(JSObjectRef object) {
  return object ? static_cast<AdBlock *>(privateOf(object, slot())) : nullptr;
}

template <typename Read>
JSValueRef withAd(JSContextRef ctx, JSObjectRef object, Read read) {
  const AdBlock *b = blockOf(object);
  return b ? read(b->ad) : undefined(ctx);
}

// An address of the application's own files ("app://", "@app://", in any case) as the
// application manager's local path; an empty text when it cannot say. Others as they are.
JSValueRef address(JSContextRef ctx, const char *field) {
  char url[kUrlSize] = {};
  std::memcpy(url, field, strnlen(field, kUrlSize - 1));
  if (strncasecmp(url, "app://", 6) != 0 && strncasecmp(url, "@app://", 7) != 0)
    return jscore_value_make_string_utf8(ctx, url);
  char local[kUrlSize] = {};
  const auto resolve = userDbFronts().makeLocalPath;
  if (!resolve || resolve(url, local, static_cast<int>(sizeof local)) != 1) local[0] = '\0';
  local[sizeof local - 1] = '\0';
  return jscore_value_make_string_utf8(ctx, local);
}

// The display methods: one number is read, anything else logged; always 0.
JSValueRef display(JSContextRef ctx, size_t argc, const JSValueRef argv[], JSValueRef *exception, const char *name) {
  if (argc == 1 && jscore_value_is_number(ctx, argv[0])) readInt32(ctx, argv[0], exception);
  else
    DVBJSI_LOG("[DVBJSI][O_ad][Ad, %s] error!! it maybe argumentCount is not 1 or arguments[0] is not a digital "
               "pelease check page\n",
               name);
  return number(ctx, 0);
}

}  // namespace

void Ad_finalize(JSObjectRef object) {
  auto *b = static_cast<AdBlock *>(jscore_object_get_private(object));
  if (!b) return;
  release(b->path);
  release(b);
  jscore_object_set_private(object, nullptr);
}

#define DVBJSI_AD_GETTER(member) \
  JSValueRef Ad_get_##member(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *)
#define DVBJSI_AD_NUMBER(member, expression) \
  DVBJSI_AD_GETTER(member) {                 \
    return withAd(ctx, object, [&](const DvbjsiAdRecord &a) { return number(ctx, static_cast<double>(expression)); }); \
  }
DVBJSI_AD_NUMBER(sourceType, a.sourceType)
DVBJSI_AD_NUMBER(linkFlag, a.flags & 1u)
DVBJSI_AD_NUMBER(displayTime, a.displayTime)
DVBJSI_AD_NUMBER(x, a.x)
DVBJSI_AD_NUMBER(y, a.y)
DVBJSI_AD_NUMBER(width, a.width)
DVBJSI_AD_NUMBER(height, a.height)
DVBJSI_AD_NUMBER(id, a.id)
DVBJSI_AD_NUMBER(frequency, a.frequency)
DVBJSI_AD_NUMBER(serviceId, a.serviceId)
#undef DVBJSI_AD_NUMBER

DVBJSI_AD_GETTER(remainingTime) {
  (void)object;
  return undefined(ctx);
}
DVBJSI_AD_GETTER(sourceURLName) {
  return withAd(ctx, object, [&](const DvbjsiAdRecord &a) { return address(ctx, a.sourceURLName); });
}
DVBJSI_AD_GETTER(linkURL) {
  return withAd(ctx, object, [&](const DvbjsiAdRecord &a) { return address(ctx, a.linkURL); });
}
DVBJSI_AD_GETTER(path) {
  const AdBlock *b = blockOf(object);
  if (!b || !b->path) return jscore_value_make_null(ctx);
  DVBJSI_LOG("[O_AD][path] path = %s\n", b->path);
  const std::string text = std::string("dvb:/") + b->path;
  return jscore_value_make_string_utf8(ctx, text.c_str());
}
#undef DVBJSI_AD_GETTER

#define DVBJSI_AD_METHOD(member)                                                                          \
  JSValueRef Ad_call_##member(JSContextRef ctx, JSObjectRef, JSObjectRef object, size_t argc, const JSValueRef argv[], \
                              JSValueRef *exception)
DVBJSI_AD_METHOD(getPIDByType) {
  const AdBlock *b = blockOf(object);
  if (!b || argc != 1 || !jscore_value_is_number(ctx, argv[0])) return undefined(ctx);
  const int32_t kind = readInt32(ctx, argv[0], exception);
  if (kind < 1 || kind > 3) {
    DVBJSI_LOG("[getPIDByType]  unknown pid type = 0x%x \n", static_cast<unsigned>(kind));
    return number(ctx, 0);
  }
  return number(ctx, b->ad.pids[kind - 1]);
}
DVBJSI_AD_METHOD(enterInfobar) { return (void)object, display(ctx, argc, argv, exception, "enterInfobar"); }
DVBJSI_AD_METHOD(show) { return (void)object, display(ctx, argc, argv, exception, "show"); }
DVBJSI_AD_METHOD(hide) { return (void)object, display(ctx, argc, argv, exception, "hide"); }
DVBJSI_AD_METHOD(exitInfobar) {
  (void)object, (void)argc, (void)argv, (void)exception;
  return number(ctx, 0);
}
#undef DVBJSI_AD_METHOD

}  // namespace dvbjsi

extern "C" JSObjectRef Ad_makeObject(JSContextRef ctx, const void *record) {
  using namespace dvbjsi;
  if (!record) return nullptr;
  JSClassRef handle = classHandle(slot());
  auto *b = handle ? static_cast<AdBlock *>(allocate(1, sizeof(AdBlock))) : nullptr;
  if (!b) return nullptr;
  std::memcpy(&b->ad, record, sizeof b->ad);
  if (const char *path = b->ad.path) {
    const size_t n = cutUtf8(path, strnlen(path, kPathTextSize), kPathTextSize);
    b->path = static_cast<char *>(allocate(1, n + 1));
    if (b->path) std::memcpy(b->path, path, n);
  }
  b->ad.path = nullptr; // the core's text is never followed after this
  jscore_report_extra_memory_cost(ctx, sizeof(AdBlock));
  JSObjectRef object = jscore_object_make(ctx, handle, b);
  if (!object) {
    release(b->path);
    release(b);
  }
  return object;
}
extern "C" void Ad_releaseClass(void) { dvbjsi::releaseClass(dvbjsi::slot()); }
