// The notice channel of the portal players and the installation of the portal objects.
#include "portal/portal_internal.h"

#include "mc_event.h"
#include "vod/vod_internal.h"

#include <cstring>

namespace portal {

namespace {

constexpr int kNoticeCode = 0x7A63 | MC_EVENT_PAYLOAD;

struct Notice {
  uint32_t length;
  uint32_t generation;
  int32_t code, detail;
};

int noticeProc(uintptr_t user, int code, uintptr_t, uintptr_t p2) {
  auto *channel = reinterpret_cast<NoticeChannel *>(user);
  if (code != kNoticeCode || !p2 || !channel || !channel->handle) return 0;
  Notice notice;
  std::memcpy(&notice, reinterpret_cast<const void *>(p2), sizeof notice);
  channel->handle(notice.generation, notice.code, notice.detail);
  return 0;
}

}  // namespace

bool openChannel(NoticeChannel &channel) {
  if (channel.handler.load()) return true;
  const McEventHandler handler{reinterpret_cast<uintptr_t>(&channel), noticeProc};
  const int id = McEventLoop_addHandler(&handler, __FILE__, __LINE__);
  if (!id) return false;
  channel.loop.store(McEventLoop_getCurrentId());
  channel.handler.store(id);
  return true;
}

void closeChannel(NoticeChannel &channel) {
  if (const int id = channel.handler.exchange(0)) McEventLoop_removeHandler(id);
  channel.loop.store(0);
}

bool postNotice(NoticeChannel &channel, uint32_t generation, int code, int detail) {
  Notice notice{sizeof notice - sizeof notice.length, generation, code, detail};
  return McEvent_post(channel.loop.load(), channel.handler.load(), kNoticeCode, 0,
                      reinterpret_cast<uintptr_t>(&notice)) != 0;
}

uint32_t nextGeneration(uint32_t &counter) {
  if (++counter == 0) counter = 1;
  return counter;
}

bool installObject(JSContextRef ctx, JSObjectRef holder, const char *name, JSClassRef &cls,
                   const JSClassDefinition &definition, JSValueRef *exception) {
  if (!ctx || !holder) return false;
  if (!cls) cls = jscore_class_create(&definition);
  if (!cls) return false;
  JSObjectRef object = jscore_object_make(ctx, cls, nullptr);
  if (!object) return false;
  JSStringRef key = jscore_string_create_utf8(name);
  jscore_object_set_property(ctx, holder, key, object, kJSPropertyAttributeNone, exception);
  jscore_string_release(key);
  return true;
}

void releaseClass(JSClassRef &cls) {
  if (cls) jscore_class_release(cls);
  cls = nullptr;
}

}  // namespace portal
