// Media-player event records and the "Event" class that wraps them for pages.
#include "commonjsi.h"
#include "commonjsi_internal.h"
#include "mc_mem.h"

#include <cstring>

namespace {

JSClassRef g_eventClass = nullptr;

void freeSlot(MediaPlayerEventRecord *record, int slot) {
  char *text = reinterpret_cast<char *>(record->slot[slot - 1]);
  if (text) MC_FREE(text);
  record->slot[slot - 1] = 0;
}

void eventFinalize(JSObjectRef object) { MediaEvent_free(static_cast<MediaPlayerEventRecord *>(JSObjectGetPrivate(object))); }

JSObjectRef eventConstruct(JSContextRef ctx, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  JSObjectRef object = JSObjectMake(ctx, g_eventClass, MediaEvent_new());
  jscore_report_extra_memory_cost(ctx, sizeof(MediaPlayerEventRecord));
  return object;
}

}  // namespace

extern "C" {

MediaPlayerEventRecord *MediaEvent_new(void) {
  return static_cast<MediaPlayerEventRecord *>(MC_CALLOC(1, sizeof(MediaPlayerEventRecord)));
}

void MediaEvent_free(MediaPlayerEventRecord *record) {
  if (!record) return;
  if (const char *name = record->name) {
    if (std::strcmp(name, "EVENT_GO_CHANNEL") == 0) {
      freeSlot(record, 2);
    } else if (std::strcmp(name, "EVENT_MEDIA_END") == 0 || std::strcmp(name, "EVENT_MEDIA_BEGINING") == 0) {
      freeSlot(record, 3);
      freeSlot(record, 2);
    } else if (std::strcmp(name, "EVENT_MEDIA_ERROR") == 0) {
      freeSlot(record, 3);
      freeSlot(record, 4);
    } else if (std::strcmp(name, "EVENT_REMINDER") == 0) {
      freeSlot(record, 1);
    } else if (std::strcmp(name, "EVENT_JVM_CLIENT") == 0) {
      freeSlot(record, 3);
    }
    MC_FREE(record->name);
  }
  MC_FREE(record);
}

JSClassRef CommonJSI_getEventClass(void) { return g_eventClass; }

JSValueRef CommonJSI_makeEventObject(JSContextRef ctx, MediaPlayerEventRecord *record) {
  if (!record) return ctx ? JSValueMakeNull(ctx) : nullptr;
  if (!ctx || !g_eventClass) {
    MediaEvent_free(record);
    return ctx ? JSValueMakeUndefined(ctx) : nullptr;
  }
  return JSObjectMake(ctx, g_eventClass, record);
}

}  // extern "C"

// Made by the module's initialise hook; no page gets a global "Event" property, which would
// hide the page's own DOM Event constructor.
void commonjsi_createEventClass() {
  if (g_eventClass) return;
  JSClassDefinition definition = kJSClassDefinitionEmpty;
  definition.className = "Event";
  definition.finalize = eventFinalize;
  definition.callAsConstructor = eventConstruct;
  g_eventClass = jscore_class_create(&definition);
}

void commonjsi_releaseEventClass() {
  if (g_eventClass) jscore_class_release(g_eventClass);
  g_eventClass = nullptr;
}
