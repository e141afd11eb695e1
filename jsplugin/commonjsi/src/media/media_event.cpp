// Media-player event records and the "Event" class that wraps them for pages.
#include "commonjsi.h"
#include "commonjsi_internal.h"
#include "mc_mem.h"

#include <cstring>

namespace {

JSClassRef g_eventClass = nullptr;
bool g_eventEnabled = false;

void freeSlot(MediaPlayerEventRecord *record, int slot) {
  char *text = reinterpret_cast<char *>(record->slot[slot - 1]);
  if (text) MC_FREE(text);
  record->slot[slot - 1] = 0;
}

void eventFinalize(JSObjectRef object) { MediaEvent_free(static_cast<MediaPlayerEventRecord *>(JSObjectGetPrivate(object))); }

JSObjectRef eventConstruct(JSContextRef ctx, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  if (!g_eventClass) return JSObjectMake(ctx, nullptr, nullptr);  // the module has stopped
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

JSClassRef CommonJSI_getEventClass(void) {
  if (!g_eventClass && g_eventEnabled) {
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = "Event";
    definition.finalize = eventFinalize;
    definition.callAsConstructor = eventConstruct;
    g_eventClass = jscore_class_create(&definition);
  }
  return g_eventClass;
}

JSValueRef CommonJSI_makeEventObject(JSContextRef ctx, MediaPlayerEventRecord *record) {
  if (!record) return ctx ? JSValueMakeNull(ctx) : nullptr;
  if (!ctx || !CommonJSI_getEventClass()) {
    MediaEvent_free(record);
    return ctx ? JSValueMakeUndefined(ctx) : nullptr;
  }
  return JSObjectMake(ctx, g_eventClass, record);
}

}  // extern "C"

// The module's initialise hook makes the class available; the engine class itself is made
// on first use, so that start-up makes no engine call before the browser has set the engine
// up. No page gets a global "Event" property, which would hide the page's own DOM Event.
void commonjsi_createEventClass() { g_eventEnabled = true; }

void commonjsi_releaseEventClass() {
  g_eventEnabled = false;
  if (g_eventClass) jscore_class_release(g_eventClass);
  g_eventClass = nullptr;
}
