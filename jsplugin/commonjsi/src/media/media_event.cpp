// Media-player event records, the "Event" class that wraps them for pages, and the "Utility"
// object that hands the records out and sets the browser layer's opacity.
#include "commonjsi.h"
#include "private_data.h"
#include "commonjsi_internal.h"
#include "control_interface.h"
#include "js_tables.h"
#include "mc_mem.h"
#include "mediaplayer.h"
#include "sdk_ini.h"
#include "sdk_module.h"
#include "vod/vod_internal.h"

#include <cstdlib>
#include <cstring>

namespace {

// Carries media-player events from the player's queue to page scripts. Utility's getEvent takes a
// record off the queue and CommonJSI_makeEventObject wraps it in an Event object, which owns it
// until the finalizer frees it. A record has a name and five slots, and the name decides whether a
// slot is a number or the address of an owned text. The getters and MediaEvent_free both depend on
// that rule, so their lists of names and slots must agree.
JSClassRef g_eventClass = nullptr;
// While this is false CommonJSI_getEventClass creates nothing, so a late call after the release
// cannot bring the class back.
bool g_eventEnabled = false;
JSClassRef g_utilityClass = nullptr;

constexpr char kDefaultLocalConfigUrl[] = "ui://localcfg.htm";

// Slots are numbered from 1, so slot 2 is slot[1]. Zeroing the slot makes a second call harmless.
void freeSlot(MediaPlayerEventRecord *record, int slot) {
  char *text = reinterpret_cast<char *>(record->slot[slot - 1]);
  if (text) MC_FREE(text);
  record->slot[slot - 1] = 0;
}

// A record without a name matches nothing, so all its slots count as numbers.
bool named(const MediaPlayerEventRecord *record, const char *name) {
  return record->name && std::strcmp(record->name, name) == 0;
}

bool isMediaEntryEvent(const MediaPlayerEventRecord *record) {
  // The spelling is matched letter for letter, here and in MediaEvent_free, so a change to one
  // needs the same change in the other.
  return named(record, "EVENT_MEDIA_END") || named(record, "EVENT_MEDIA_BEGINING");
}

// Whether the record's slot (1 to 5) holds a text the record owns.
bool holdsText(const MediaPlayerEventRecord *record, int slot) {
  // These pairs mirror the slots MediaEvent_free releases. A text slot missing here would be shown
  // to pages as a number; one missing there would leak.
  if (named(record, "EVENT_GO_CHANNEL")) return slot == 2;
  if (isMediaEntryEvent(record)) return slot == 2 || slot == 3;
  if (named(record, "EVENT_MEDIA_ERROR")) return slot == 3 || slot == 4;
  if (named(record, "EVENT_REMINDER")) return slot == 1;
  if (named(record, "EVENT_JVM_CLIENT")) return slot == 3;
  return false;
}

const MediaPlayerEventRecord *recordOf(JSContextRef ctx, JSObjectRef object) {
  return commonjsi::privateOf<const MediaPlayerEventRecord>(ctx, object, g_eventClass);
}

// A slot as text: null when the slot holds a number (or nothing).
JSValueRef slotText(JSContextRef ctx, JSObjectRef object, int slot) {
  const MediaPlayerEventRecord *record = recordOf(ctx, object);
  if (!record || !holdsText(record, slot)) return jscore_value_make_null(ctx);
  return vodjs::text(ctx, reinterpret_cast<const char *>(record->slot[slot - 1]));
}

// A slot as a number: null when the slot holds a text, whose address is no page's business.
JSValueRef slotNumber(JSContextRef ctx, JSObjectRef object, int slot) {
  const MediaPlayerEventRecord *record = recordOf(ctx, object);
  if (!record || holdsText(record, slot)) return jscore_value_make_null(ctx);
  // Going through the signed type and then int keeps the low 32 bits with their sign, so a slot
  // whose low half is 0xFFFFFFFF reads as -1.
  return jscore_value_make_number(ctx, static_cast<int>(static_cast<intptr_t>(record->slot[slot - 1])));
}

}  // namespace

void Event_finalize(JSObjectRef object) {
  MediaEvent_free(static_cast<MediaPlayerEventRecord *>(jscore_object_get_private(object)));
}

JSObjectRef Event_callAsConstructor(JSContextRef ctx, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  if (!g_eventClass) return JSObjectMake(ctx, nullptr, nullptr);  // the module has stopped
  // The new record is zeroed, so its type reads as an empty string and event_code as 0. If the
  // allocation failed, the object simply has no record.
  JSObjectRef object = JSObjectMake(ctx, g_eventClass, MediaEvent_new());
  // The record lives outside the script heap, so its size is reported for the garbage collector to
  // take into account.
  jscore_report_extra_memory_cost(ctx, sizeof(MediaPlayerEventRecord));
  return object;
}

JSValueRef Event_get_type(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  const MediaPlayerEventRecord *record = recordOf(ctx, object);
  if (!record) return jscore_value_make_null(ctx);
  // A record without a name gives an empty string; null is kept for an object without a record.
  return vodjs::text(ctx, record->name ? record->name : "");
}

JSValueRef Event_get_instance_id(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  const MediaPlayerEventRecord *record = recordOf(ctx, object);
  // Slot 1 has this meaning only for these events. An EVENT_JVM_CLIENT record also has a number
  // there, but pages read it as event_code, and here they get null.
  if (!record || !(named(record, "EVENT_GO_CHANNEL") || isMediaEntryEvent(record) ||
                   named(record, "EVENT_MEDIA_ERROR") || named(record, "EVENT_PLAYMODE_CHANGE")))
    return jscore_value_make_null(ctx);
  return slotNumber(ctx, object, 1);
}

JSValueRef Event_get_media_code(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  const MediaPlayerEventRecord *record = recordOf(ctx, object);
  // The name is tested first because slot 2 of an EVENT_GO_CHANNEL record is also a text, its
  // channel code.
  return record && isMediaEntryEvent(record) ? slotText(ctx, object, 2) : jscore_value_make_null(ctx);
}

JSValueRef Event_get_entry_id(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  const MediaPlayerEventRecord *record = recordOf(ctx, object);
  // Slot 3 is also a text in EVENT_MEDIA_ERROR and EVENT_JVM_CLIENT records, so the slot's kind
  // alone would not tell an entry id from a message.
  return record && isMediaEntryEvent(record) ? slotText(ctx, object, 3) : jscore_value_make_null(ctx);
}

// Defines a getter that checks only whether the slot is a text or a number, not which event it
// belongs to. Properties with the same slot and reader therefore give the same answer, as
// error_message and event_message do.
#define EVENT_SLOT(property, slot, reader)                                                 \
  JSValueRef Event_get_##property(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) { \
    return reader(ctx, object, slot);                                                      \
  }
// For an EVENT_MEDIA_ERROR record slot 2 is a number and slot 3 a text, so error_code and
// error_message answer while channel_code and channel_num are null.
EVENT_SLOT(channel_code, 2, slotText)
EVENT_SLOT(channel_num, 3, slotNumber)
EVENT_SLOT(error_code, 2, slotNumber)
EVENT_SLOT(error_message, 3, slotText)
EVENT_SLOT(new_play_mode, 2, slotNumber)
EVENT_SLOT(new_play_rate, 3, slotNumber)
EVENT_SLOT(old_play_mode, 4, slotNumber)
EVENT_SLOT(old_play_rate, 5, slotNumber)
EVENT_SLOT(message, 1, slotText)
EVENT_SLOT(event_code, 1, slotNumber)
EVENT_SLOT(event_result, 2, slotNumber)
EVENT_SLOT(event_message, 3, slotText)
#undef EVENT_SLOT

// ---- Utility ----

JSObjectRef Utility_callAsConstructor(JSContextRef ctx, JSObjectRef constructor, size_t, const JSValueRef[],
                                      JSValueRef *) {
  JSObjectRef object = g_utilityClass ? jscore_object_make(ctx, g_utilityClass, nullptr) : nullptr;
  // Without a class or a new object the constructor itself is returned, so that the engine still
  // gets an object from the construct call.
  return object ? object : constructor;
}

JSValueRef Utility_call_getEvent(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  void *record = nullptr;
  OsQueue *queue = brellian_mediaplayer_get_queue();
  // No queue, a failed read and an empty record all look the same to the page: null, meaning no
  // event.
  if (!queue || os_queue_read(queue, nullptr, &record, nullptr) != 0 || !record) return jscore_value_make_null(ctx);
  return CommonJSI_makeEventObject(ctx, static_cast<MediaPlayerEventRecord *>(record));
}

JSValueRef Utility_call_setBrowserWindowAlpha(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                              const JSValueRef argv[], JSValueRef *) {
  if (argc >= 1) {
    const long percent = std::strtol(vodjs::utf8Text(ctx, argv[0], 7).c_str(), nullptr, 10);
    // The argument is a percentage of transparency: 0 gives 255, 100 gives 0, and 50 gives 255 -
    // 127 = 128 because the division truncates. Text without leading digits counts as 0, thus
    // fully opaque.
    const int opacity = static_cast<int>((255 - percent * 255 / 100) & 0xff);
    const auto *control = static_cast<const ControlInterface *>(sdk_getModuleOps("control"));
    if (control && control->ControlMainframe_setOpacity) control->ControlMainframe_setOpacity(opacity);
  }
  return jscore_value_make_null(ctx);
}

JSValueRef Utility_call_startLocalCfg(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                      JSValueRef *) {
  const char *url = sdk_ini_getString("local-config-url");
  // A setting that is present but empty is treated like a missing one.
  if (!url || !url[0]) url = kDefaultLocalConfigUrl;
  const auto *control = static_cast<const ControlInterface *>(sdk_getModuleOps("control"));
  if (control && control->ControlMainframe_loadURL) control->ControlMainframe_loadURL(url);
  return jscore_value_make_null(ctx);
}

extern "C" {

// Zeroed memory is what makes a fresh record valid: no name and no texts, so MediaEvent_free can
// take it at any stage of filling. Returns null when memory runs out.
MediaPlayerEventRecord *MediaEvent_new(void) {
  return static_cast<MediaPlayerEventRecord *>(MC_CALLOC(1, sizeof(MediaPlayerEventRecord)));
}

// Frees the texts the name points out, then the name, then the record. The name must go after the
// slots, since it decides which of them are addresses; the others hold numbers and must not be
// freed. Null is accepted, as when an Event object has no record.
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

// Returns null while the class is not enabled or cannot be made, so callers must check the result.
JSClassRef CommonJSI_getEventClass(void) {
  if (!g_eventClass && g_eventEnabled) {
    g_eventClass = jscore_class_create(&kEventDefinition);
  }
  return g_eventClass;
}

// Takes over the record in every case: it is either handed to the new object or freed here, and
// the caller must not touch it afterwards. A null record gives script null, a record that cannot
// be wrapped gives undefined, and without a context the result is a null pointer.
JSValueRef CommonJSI_makeEventObject(JSContextRef ctx, MediaPlayerEventRecord *record) {
  if (!record) return ctx ? JSValueMakeNull(ctx) : nullptr;
  if (!ctx || !CommonJSI_getEventClass()) {
    MediaEvent_free(record);
    return ctx ? JSValueMakeUndefined(ctx) : nullptr;
  }
  return JSObjectMake(ctx, g_eventClass, record);
}

// Reuses the class if it already exists, so registering for another context adds only a new
// object. Returns -1 when there is no class or object to publish.
int vji_register_utility(JSContextRef ctx, JSObjectRef object, JSValueRef *exception) {
  if (!g_utilityClass && ctx && object) g_utilityClass = jscore_class_create(&kUtilityDefinition);
  JSObjectRef utility = g_utilityClass ? jscore_object_make(ctx, g_utilityClass, nullptr) : nullptr;
  if (!utility) return -1;
  JSStringRef name = jscore_string_create_utf8("Utility");
  jscore_object_set_property(ctx, object, name, utility, kJSPropertyAttributeNone, exception);
  jscore_string_release(name);
  return 0;
}

int vji_unregister_utility(JSContextRef, int) {
  if (g_utilityClass) jscore_class_release(g_utilityClass);
  // The null also tells Utility_callAsConstructor that the class is gone and makes a later
  // registration create a new one.
  g_utilityClass = nullptr;
  return 0;
}

}  // extern "C"

// The module's initialise hook makes the class available; the engine class itself is made
// on first use, so that start-up makes no engine call before the browser has set the engine
// up. No page gets a global "Event" property, which would hide the page's own DOM Event.
void commonjsi_createEventClass() { g_eventEnabled = true; }

// Turns creation off and drops the class; commonjsi_createEventClass must run again before events
// can be wrapped.
void commonjsi_releaseEventClass() {
  g_eventEnabled = false;
  if (g_eventClass) jscore_class_release(g_eventClass);
  g_eventClass = nullptr;
}
