// The on-screen message classes "message" (slot 28) and "label" (slot 29). An object holds
// only its message's id (and a label's index); every access looks the message up again, so an
// object of a message that is gone reads undefined.
#include "tavrix3js.h"
#include "tavrix3js_internal.h"

#include "message_manager.h"

#include <map>
#include <tuple>

namespace {

using namespace tavrix3js;

constexpr int32_t kGroupMessage = 1;
constexpr int32_t kGroupLabel = 3;

struct MessageRecord {
  int32_t id;
  int32_t group;
  int32_t index;
};
static_assert(sizeof(MessageRecord) == 12);

// One record per (message, group, index), kept for the run: objects of the same message or
// label share it, so a page reading labels in a loop does not grow the box.
MessageRecord *recordFor(int32_t id, int32_t group, int32_t index) {
  static std::map<std::tuple<int32_t, int32_t, int32_t>, MessageRecord> records;
  return &records.try_emplace({id, group, index}, MessageRecord{id, group, index}).first->second;
}

MessageItem *messageOf(const JS3CallTarget *target) {
  if (!target || !target->instance || target->instance == JSBRIDGE_DEFAULT_INSTANCE) return nullptr;
  return MessageManager_findMessageById(reinterpret_cast<const MessageRecord *>(target->instance)->id);
}

int32_t field(MessageItem *item, int group, int index, int id) {
  int32_t value = 0;
  MessageManager_getMessageField(item, group, index, id, &value);
  return value;
}

std::string textField(MessageItem *item, int group, int index, int id) {
  const char *text = nullptr;
  MessageManager_getMessageField(item, group, index, id, &text);
  return text ? text : "";
}

void nulls(JSBridgeValue *result, int count) {
  jsbridge_value_init_array(nullptr, 0, result);
  for (int i = 0; i < count; ++i) {
    JSBridgeValue none{};
    jsbridge_value_array_set_item(nullptr, result, i, &none);
  }
}

}  // namespace

extern "C" {

int jsclient_init_message2(JSBridgeValue *ctx, int id, JSBridgeValue *out) {
  MessageRecord *record = recordFor(id, kGroupMessage, 0);
  T3JS_LOG(7, "[O_MESSAGE] jsclient_init_message2 newObject:0x%0x \n",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(record)));
  return memberObject(ctx, "message", record, out);
}

int jsclient_init_message_label(JSBridgeValue *ctx, int id, int index, JSBridgeValue *out) {
  return memberObject(ctx, "label", recordFor(id, kGroupLabel, index), out);
}

int jsclient_define_message(JSBridgeValue *ctx, JSBridgeValue *out) {
  static JS3ClassDescriptor descriptor;
  return defineClass(ctx, "message", descriptor,
                     {JSMessageObject_fGetProperty, JSMessageObject_fPutProperty, JSMessageObject_fInvokeMethod,
                      constructRecord<sizeof(MessageRecord)>, markRecord},
                     out);
}

int jsclient_define_message_label(JSBridgeValue *ctx, JSBridgeValue *out) {
  static JS3ClassDescriptor descriptor;
  return defineClass(ctx, "label", descriptor,
                     {JSLabelObject_fGetProperty, JSLabelObject_fPutProperty, JSLabelObject_fInvokeMethod,
                      constructRecord<sizeof(MessageRecord)>, markRecord},
                     out);
}

int JSMessageObject_fGetProperty(JSBridgeValue *ctx, JS3CallTarget *target, int member, int, JSBridgeValue *result) {
  MessageItem *item = messageOf(target);
  if (!item) return 0;
  switch (member) {
    case 1: return setNumber(result, field(item, kGroupMessage, 0, 1)), 1;
    case 2: return setNumber(result, field(item, kGroupMessage, 0, 10)), 1;
    case 3: {
      const int32_t count = field(item, kGroupMessage, 0, 14);
      jsbridge_value_init_array(nullptr, 0, result);
      for (int32_t i = 0; i < count; ++i) {
        JSBridgeValue label{};
        jsclient_init_message_label(ctx, item->id, i, &label);
        jsbridge_value_array_set_item(nullptr, result, i, &label);
        jsbridge_value_clear(&label);
      }
      return 1;
    }
    case 4: return nulls(result, field(item, kGroupMessage, 0, 17)), 1;
    case 5: return nulls(result, field(item, kGroupMessage, 0, 15)), 1;
    case 6: return nulls(result, field(item, kGroupMessage, 0, 16)), 1;
    case 7:
    case 8: return jsbridge_value_clear(result), 1;
    case 9: return setText(result, textField(item, kGroupMessage, 0, 12)), 1;
    case 10: return setNumber(result, field(item, kGroupMessage, 0, 11)), 1;
    case 11: return setNumber(result, field(item, kGroupMessage, 0, 20)), 1;
    default: return 0;
  }
}

int JSMessageObject_fPutProperty(JSBridgeValue *, JS3CallTarget *, int, int, JSBridgeValue *) { return 0; }

int JSMessageObject_fInvokeMethod(JSBridgeValue *, JS3CallTarget *target, int member, int, JSBridgeValue *,
                                  JSBridgeValue *result) {
  MessageItem *item = messageOf(target);
  if (!item) return 0;
  switch (member) {
    case 12: return MessageManager_notifyClose(item), setNumber(result, 1), 1;
    case 13: return MessageManager_closeMessage(item), jsbridge_value_clear(result), 1;
    default: return 0;
  }
}

int JSLabelObject_fGetProperty(JSBridgeValue *, JS3CallTarget *target, int member, int, JSBridgeValue *result) {
  MessageItem *item = messageOf(target);
  if (!item) return 0;
  const int index = reinterpret_cast<const MessageRecord *>(target->instance)->index;
  switch (member) {
    case 1: return setNumber(result, field(item, kGroupLabel, index, 1)), 1;
    case 2: return setText(result, textField(item, kGroupLabel, index, 2)), 1;
    case 3: return setText(result, textField(item, kGroupLabel, index, 33)), 1;
    case 5: return setText(result, textField(item, kGroupLabel, index, 35)), 1;
    case 10: return setText(result, textField(item, kGroupLabel, index, 40)), 1;
    case 4:
    case 6:
    case 7:
    case 8:
    case 9: return setNumber(result, field(item, kGroupLabel, index, 30 + member)), 1;
    default: return 0;
  }
}

int JSLabelObject_fPutProperty(JSBridgeValue *, JS3CallTarget *, int, int, JSBridgeValue *) { return 0; }

int JSLabelObject_fInvokeMethod(JSBridgeValue *, JS3CallTarget *target, int member, int, JSBridgeValue *,
                                JSBridgeValue *result) {
  MessageItem *item = messageOf(target);
  if (!item || member != 11) return 0;
  MessageManager_notifyClose(item);
  setNumber(result, 1);
  return 1;
}

}  // extern "C"
