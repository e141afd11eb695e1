// The list objects (see dvbjsi_lists.h).
#include "dvbjsi_lists.h"

#include "dvbjsi_helpers.h"

#include <cstring>

namespace dvbjsi {

namespace {

// What differs between the list classes: the record size, the element and the flag rule.
struct ListKind {
  ClassSlot slot;
  size_t recordSize;
  Element element;
  bool (*readable)(uint32_t flag);
};

ListKind g_serviceList = {{&kDVBServiceListDefinition}, sizeof(BrellianService), Element::DVBService,
                          [](uint32_t flag) { return flag == 0; }};
ListKind g_programList = {{&kProgramEventListDefinition}, sizeof(BrellianProgram), Element::EPGProgram,
                          [](uint32_t) { return true; }};
ListKind g_channelList = {{&kDVBChannelListDefinition}, sizeof(BrellianChannel), Element::Channel,
                          [](uint32_t flag) { return flag != 1; }};

ListHolder *holderOf(JSObjectRef object) { return static_cast<ListHolder *>(jscore_object_get_private(object)); }

// Releases the holder and the records it holds: their one block, or each record's own.
void releaseHolder(ListHolder *holder) {
  if (!holder) return;
  if (holder->block) {
    release(holder->block);
  } else {
    for (uint32_t i = 0; i < holder->count; ++i) release(holder->items[i]);
  }
  release(holder->items);
  release(holder);
}

// Makes a list of `kind` from the records in order: `accept` answers 1 to take a record, 0 to
// skip it and -1 to stop. Without `adopt` each record taken is copied into a block of its own;
// with it the list takes over `adopt`, the block the records lie in, and points at them there.
template <typename Accept>
JSObjectRef makeList(JSContextRef ctx, ListKind &kind, const void *const *records, int count, int flag,
                     Accept accept, void *adopt = nullptr) {
  JSClassRef handle = classHandle(kind.slot);
  if (!handle) {
    release(adopt);
    return nullptr;
  }
  auto *holder = static_cast<ListHolder *>(allocate(1, sizeof(ListHolder)));
  if (!holder) release(adopt);
  if (holder) {
    jscore_report_extra_memory_cost(ctx, sizeof(ListHolder));
    holder->flag = static_cast<uint32_t>(flag);
    holder->block = adopt;
    if (count > 0 && records && (holder->items = static_cast<void **>(allocate(static_cast<size_t>(count), sizeof(void *))))) {
      jscore_report_extra_memory_cost(ctx, static_cast<size_t>(count) * sizeof(void *));
      for (int i = 0; i < count; ++i) {
        const int verdict = accept(records[i]);
        if (verdict < 0) break;
        if (verdict == 0) continue;
        void *block = adopt ? const_cast<void *>(records[i]) : allocate(1, kind.recordSize);
        if (!block) break;
        jscore_report_extra_memory_cost(ctx, kind.recordSize);
        if (!adopt) std::memcpy(block, records[i], kind.recordSize);
        holder->items[holder->count++] = block;
      }
    }
  }
  // The object is made without private data, then given the holder.
  JSObjectRef object = jscore_object_make(ctx, handle, nullptr);
  if (!object) {
    releaseHolder(holder);
    return nullptr;
  }
  if (holder) jscore_object_set_private(object, holder);
  return object;
}

// The service and channel lists copy every record given and skip null pointers.
int skipNull(const void *record) { return record ? 1 : 0; }

// The index a property name stands for: its leading ASCII decimal number, or -1 when the name
// does not start with a digit. Numbers past 32 bits saturate (beyond any count).
int64_t leadingIndex(const char *name) {
  if (name[0] < '0' || name[0] > '9') return -1;
  int64_t n = 0;
  for (const char *p = name; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + (*p - '0');
    if (n > UINT32_MAX) return UINT32_MAX + int64_t{1};
  }
  return n;
}

JSValueRef className(JSContextRef ctx, const ListKind &kind) {
  return jscore_value_make_string_utf8(ctx, kind.slot.definition->className);
}

JSValueRef getProperty(JSContextRef ctx, JSObjectRef object, JSStringRef propertyName, const ListKind &kind) {
  ListHolder *holder = holderOf(object);
  if (!holder) return jscore_value_make_null(ctx);
  char name[32] = {};
  jscore_string_get_utf8_cstring(propertyName, name, sizeof name);
  // The engine asks for its symbol-keyed members by their descriptions ("Symbol.toPrimitive",
  // "Symbol.toStringTag"): they are left to it, so that a list converted to a primitive reaches
  // the convert-to-type callback instead of a toString that is not a function.
  if (std::strncmp(name, "Symbol.", 7) == 0) return nullptr;
  if (std::strcmp(name, "length") == 0) return jscore_value_make_number(ctx, holder->count);
  if (std::strcmp(name, "toString") == 0) return className(ctx, kind);
  const int64_t index = leadingIndex(name);
  if (index < 0 || index >= holder->count || !kind.readable(holder->flag)) return jscore_value_make_null(ctx);
  return makeElement(ctx, kind.element, holder->items[index]);
}

void finalize(JSObjectRef object) {
  ListHolder *holder = holderOf(object);
  if (!holder) return;
  jscore_object_set_private(object, nullptr);
  releaseHolder(holder);
}

}  // namespace

// The class callbacks the tables name.
#define DVBJSI_LIST_CALLBACKS(Class, kind)                                                                    \
  void Class##_initialize(JSContextRef, JSObjectRef) {}                                                      \
  void Class##_finalize(JSObjectRef object) { finalize(object); }                                            \
  JSValueRef Class##_getProperty(JSContextRef ctx, JSObjectRef object, JSStringRef name, JSValueRef *) {     \
    return getProperty(ctx, object, name, kind);                                                             \
  }                                                                                                          \
  JSValueRef Class##_convertToType(JSContextRef ctx, JSObjectRef, JSType type, JSValueRef *) {               \
    return type == kJSTypeString ? className(ctx, kind) : jscore_value_make_null(ctx);                       \
  }                                                                                                          \
  JSValueRef Class##_call_toString(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],   \
                                   JSValueRef *) {                                                           \
    return className(ctx, kind);                                                                             \
  }
DVBJSI_LIST_CALLBACKS(DVBServiceList, g_serviceList)
DVBJSI_LIST_CALLBACKS(ProgramEventList, g_programList)
DVBJSI_LIST_CALLBACKS(DVBChannelList, g_channelList)
#undef DVBJSI_LIST_CALLBACKS

JSObjectRef adoptServiceList(JSContextRef ctx, void *block, const BrellianService *const *records, int count,
                             int flag) {
  return makeList(ctx, g_serviceList, reinterpret_cast<const void *const *>(records), count, flag, skipNull, block);
}

}  // namespace dvbjsi

using namespace dvbjsi;

extern "C" {

JSObjectRef DVBServiceList_makeObject(JSContextRef ctx, const BrellianService *const *records, int count, int flag) {
  return makeList(ctx, g_serviceList, reinterpret_cast<const void *const *>(records), count, flag, skipNull);
}

void DVBServiceList_releaseClass(void) { releaseClass(g_serviceList.slot); }

JSObjectRef ProgramEventList_makeObject(JSContextRef ctx, const BrellianProgram *const *records, int count, int flag) {
  return makeList(ctx, g_programList, reinterpret_cast<const void *const *>(records), count, flag, [](const void *record) {
    const auto *p = static_cast<const BrellianProgram *>(record);
    return p && p->onid != 0 && p->tsid != 0 ? 1 : -1;
  });
}

void ProgramEventList_releaseClass(void) { releaseClass(g_programList.slot); }

JSObjectRef DVBChannelList_makeObject(JSContextRef ctx, const BrellianChannel *const *records, int count, int flag) {
  return makeList(ctx, g_channelList, reinterpret_cast<const void *const *>(records), count, flag, skipNull);
}

void DVBChannelList_releaseClass(void) { releaseClass(g_channelList.slot); }

}  // extern "C"
