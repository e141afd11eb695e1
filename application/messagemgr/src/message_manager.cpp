// The message manager: MessageItem records in one list, newest first, read and written field
// by field through (kind, index, field id).
//
// Threads: the CA widget service calls from its timer thread and the pages' message objects
// from the middleware thread. Every public call takes g_lock (recursive, so a close callback
// may call back into the manager); nothing else is locked and nothing is called out under it
// but the message's own close callback.
#include "message_manager.h"

#include "sdk_print.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>

#define MSGMGR_LOG(level, ...) SDK_LOG("debug-browserapp-level", (level), __VA_ARGS__)

namespace {

struct MessageManager {
  MessageItem *first;
  uint32_t reserved;
  int32_t nextId;
};

std::recursive_mutex g_lock;
MessageManager *g_manager = nullptr;

using Guard = std::lock_guard<std::recursive_mutex>;

// ---- Field tables ---------------------------------------------------------------------------

enum FieldType { kInt, kText };

struct Field {
  int id;
  FieldType type;
  size_t offset;
  size_t size;  // bytes of a text field
  bool exclusive;
};

#define INT_FIELD(T, id, member) {id, kInt, offsetof(T, member), 0, false}
#define EXCLUSIVE_FIELD(T, id, member) {id, kInt, offsetof(T, member), 0, true}
#define TEXT_FIELD(T, id, member) {id, kText, offsetof(T, member), sizeof(T::member), false}

constexpr Field kRadioFields[] = {
    INT_FIELD(MessageRadio, 1, id),
    TEXT_FIELD(MessageRadio, 2, caption),
    EXCLUSIVE_FIELD(MessageRadio, 6, selected),
    INT_FIELD(MessageRadio, 4, disable),
};
constexpr Field kLabelFields[] = {
    INT_FIELD(MessageLabel, 1, id),         TEXT_FIELD(MessageLabel, 2, caption),
    TEXT_FIELD(MessageLabel, 33, type),     INT_FIELD(MessageLabel, 34, times),
    TEXT_FIELD(MessageLabel, 35, color),    INT_FIELD(MessageLabel, 36, x),
    INT_FIELD(MessageLabel, 37, y),         INT_FIELD(MessageLabel, 38, interval),
    INT_FIELD(MessageLabel, 39, duration),  TEXT_FIELD(MessageLabel, 40, caName),
};
constexpr Field kInputBoxFields[] = {
    INT_FIELD(MessageInputBox, 1, id),
    INT_FIELD(MessageInputBox, 3, isPassword),
    TEXT_FIELD(MessageInputBox, 2, caption),
    TEXT_FIELD(MessageInputBox, 7, text),
};
constexpr Field kButtonFields[] = {
    INT_FIELD(MessageButton, 1, id),
    TEXT_FIELD(MessageButton, 8, style),
    TEXT_FIELD(MessageButton, 2, caption),
    EXCLUSIVE_FIELD(MessageButton, 9, clicked),
    INT_FIELD(MessageButton, 4, disabled),
    EXCLUSIVE_FIELD(MessageButton, 5, isFocus),
};
constexpr Field kBackgroundFields[] = {
    INT_FIELD(MessageBackgroundImage, 23, x),
    INT_FIELD(MessageBackgroundImage, 24, y),
    INT_FIELD(MessageBackgroundImage, 25, width),
    INT_FIELD(MessageBackgroundImage, 26, height),
    INT_FIELD(MessageBackgroundImage, 29, isBackground),
    INT_FIELD(MessageBackgroundImage, 30, transparency),
    TEXT_FIELD(MessageBackgroundImage, 27, type),
    TEXT_FIELD(MessageBackgroundImage, 28, color),
};
constexpr Field kForegroundFields[] = {
    INT_FIELD(MessageForegroundImage, 31, percent),
    TEXT_FIELD(MessageForegroundImage, 32, type),
};
// Kind 1: the record's own fields (the counts, the callback and ids 21/22 are handled apart).
constexpr Field kMessageFields[] = {
    INT_FIELD(MessageItem, 1, id),
    INT_FIELD(MessageItem, 10, type),
    TEXT_FIELD(MessageItem, 12, language),
    INT_FIELD(MessageItem, 11, priority),
    INT_FIELD(MessageItem, 20, timeout),
};

#undef INT_FIELD
#undef EXCLUSIVE_FIELD
#undef TEXT_FIELD

// One group: its kind, where its array lives in the record, the size of an item and its
// fields. Rows in the order of the count arrays.
struct Group {
  int kind;
  int countFieldId;  // the kind-1 id of its used count
  size_t arrayOffset;
  size_t itemSize;
  const Field *fields;
  size_t fieldCount;
  bool unknownReadAnswersOne;  // radios: a read of an unknown id gives 1
};

template <size_t N>
constexpr size_t countOf(const Field (&)[N]) {
  return N;
}

const Group kGroups[MESSAGE_GROUP_COUNT] = {
    {MESSAGE_KIND_INPUTBOX, MESSAGE_FIELD_INPUTBOX_COUNT, offsetof(MessageItem, inputBoxs), sizeof(MessageInputBox),
     kInputBoxFields, countOf(kInputBoxFields), false},
    {MESSAGE_KIND_RADIO, MESSAGE_FIELD_RADIO_COUNT, offsetof(MessageItem, radios), sizeof(MessageRadio), kRadioFields,
     countOf(kRadioFields), true},
    {MESSAGE_KIND_LABEL, MESSAGE_FIELD_LABEL_COUNT, offsetof(MessageItem, labels), sizeof(MessageLabel), kLabelFields,
     countOf(kLabelFields), false},
    {MESSAGE_KIND_BUTTON, MESSAGE_FIELD_BUTTON_COUNT, offsetof(MessageItem, buttons), sizeof(MessageButton),
     kButtonFields, countOf(kButtonFields), false},
    {MESSAGE_KIND_BACKGROUND_IMAGE, MESSAGE_FIELD_BACKGROUND_COUNT, offsetof(MessageItem, backgroundImage),
     sizeof(MessageBackgroundImage), kBackgroundFields, countOf(kBackgroundFields), false},
    {MESSAGE_KIND_FOREGROUND_IMAGE, MESSAGE_FIELD_FOREGROUND_COUNT, offsetof(MessageItem, frontgroundImage),
     sizeof(MessageForegroundImage), kForegroundFields, countOf(kForegroundFields), false},
};

int groupOfKind(int kind) {
  for (int g = 0; g < MESSAGE_GROUP_COUNT; ++g)
    if (kGroups[g].kind == kind) return g;
  return -1;
}

int groupOfCountField(int fieldId) {
  for (int g = 0; g < MESSAGE_GROUP_COUNT; ++g)
    if (kGroups[g].countFieldId == fieldId) return g;
  return -1;
}

const Field *findField(const Field *fields, size_t count, int id) {
  for (size_t i = 0; i < count; ++i)
    if (fields[i].id == id) return &fields[i];
  return nullptr;
}

// The group's array of item pointers.
void **&arrayOf(MessageItem *item, int group) {
  return *reinterpret_cast<void ***>(reinterpret_cast<char *>(item) + kGroups[group].arrayOffset);
}

char *at(void *record, const Field &f) { return static_cast<char *>(record) + f.offset; }

int32_t &intAt(void *record, const Field &f) { return *reinterpret_cast<int32_t *>(at(record, f)); }

void writeText(char *field, size_t size, const char *text) {
  std::memset(field, 0, size);
  if (text) std::memcpy(field, text, strnlen(text, size - 1));
}

void writeField(void *record, const Field &f, intptr_t value) {
  if (f.type == kText)
    writeText(at(record, f), f.size, reinterpret_cast<const char *>(value));
  else
    intAt(record, f) = static_cast<int32_t>(value);
}

void readField(void *record, const Field &f, void *out) {
  if (f.type == kText)
    *static_cast<const char **>(out) = at(record, f);
  else
    *static_cast<int32_t *>(out) = intAt(record, f);
}

int clampCount(int value, int capacity) {
  if (value < 0) return 0;
  return value > capacity ? capacity : value;
}

// Index of the first item in use whose field is above 0, or -1.
int firstSet(MessageItem *item, int group, int fieldId) {
  const Field *f = findField(kGroups[group].fields, kGroups[group].fieldCount, fieldId);
  void **items = arrayOf(item, group);
  for (int i = 0; f && i < item->used[group]; ++i)
    if (intAt(items[i], *f) > 0) return i;
  return -1;
}

bool inList(const MessageItem *item) {
  for (MessageItem *m = g_manager ? g_manager->first : nullptr; m; m = m->next)
    if (m == item) return true;
  return false;
}

void unlink(MessageItem *item) {
  if (!g_manager) return;
  for (MessageItem **link = &g_manager->first; *link; link = &(*link)->next) {
    if (*link == item) {
      *link = item->next;
      item->next = nullptr;
      return;
    }
  }
}

void freeRecord(MessageItem *item) {
  for (int g = 0; g < MESSAGE_GROUP_COUNT; ++g) {
    void **items = arrayOf(item, g);
    for (int i = 0; items && i < item->capacity[g]; ++i) std::free(items[i]);
    std::free(items);
  }
  std::free(item);
}

int setKind1(MessageItem *item, int fieldId, intptr_t value) {
  if (fieldId == MESSAGE_FIELD_CLOSE_CALLBACK) {
    item->close = reinterpret_cast<MessageCloseCallback>(value);
  } else if (int g = groupOfCountField(fieldId); g >= 0) {
    item->used[g] = clampCount(static_cast<int>(value), item->capacity[g]);
  } else if (const Field *f = findField(kMessageFields, countOf(kMessageFields), fieldId)) {
    writeField(item, *f, value);
  }
  return -1;  // kind 1 answers -1 whatever happened; users read back through the out value
}

int getKind1(MessageItem *item, int fieldId, void *out) {
  if (fieldId == MESSAGE_FIELD_SELECTED_RADIO || fieldId == MESSAGE_FIELD_CLICKED_BUTTON) {
    const bool radios = fieldId == MESSAGE_FIELD_SELECTED_RADIO;
    const int index = radios ? firstSet(item, MESSAGE_GROUP_RADIO, MESSAGE_FIELD_SELECTED)
                             : firstSet(item, MESSAGE_GROUP_BUTTON, MESSAGE_FIELD_CLICKED);
    if (index >= 0) *static_cast<int32_t *>(out) = index;
  } else if (int g = groupOfCountField(fieldId); g >= 0) {
    *static_cast<int32_t *>(out) = item->used[g];
  } else if (const Field *f = findField(kMessageFields, countOf(kMessageFields), fieldId)) {
    readField(item, *f, out);
  }
  return -1;
}

}  // namespace

extern "C" {

int MessageManager_initialize(void) {
  Guard guard(g_lock);
  if (!g_manager) g_manager = static_cast<MessageManager *>(std::calloc(1, sizeof(MessageManager)));
  return 1;
}

int MessageManager_start(void) { return 1; }

int MessageManager_stop(void) { return 0; }

int MessageManager_finalize(void) {
  Guard guard(g_lock);
  if (!g_manager) return 0;
  for (MessageItem *m = g_manager->first; m;) {
    MessageItem *next = m->next;
    freeRecord(m);
    m = next;
  }
  std::free(g_manager);
  g_manager = nullptr;
  return 0;
}

MessageItem *MessageManager_createMessage(int inputBoxs, int labels, int radios, int buttons, int backgroundImages,
                                          int foregroundImages) {
  int counts[MESSAGE_GROUP_COUNT] = {};
  counts[MESSAGE_GROUP_INPUTBOX] = inputBoxs;
  counts[MESSAGE_GROUP_LABEL] = labels;
  counts[MESSAGE_GROUP_RADIO] = radios;
  counts[MESSAGE_GROUP_BUTTON] = buttons;
  counts[MESSAGE_GROUP_BACKGROUND] = backgroundImages;
  counts[MESSAGE_GROUP_FOREGROUND] = foregroundImages;
  auto *item = static_cast<MessageItem *>(std::calloc(1, sizeof(MessageItem)));
  if (!item) return nullptr;
  for (int g = 0; g < MESSAGE_GROUP_COUNT; ++g) {
    if (counts[g] <= 0) continue;
    void **items = static_cast<void **>(std::calloc(static_cast<size_t>(counts[g]), sizeof(void *)));
    arrayOf(item, g) = items;
    if (!items) {
      freeRecord(item);
      return nullptr;
    }
    item->capacity[g] = item->used[g] = counts[g];
    for (int i = 0; i < counts[g]; ++i) {
      if (!(items[i] = std::calloc(1, kGroups[g].itemSize))) {
        freeRecord(item);
        return nullptr;
      }
    }
  }
  return item;
}

void MessageManager_addMessage(MessageItem *item) {
  Guard guard(g_lock);
  if (!g_manager || !item) return;
  // Linking an item twice would close the list into a ring: it moves to the head instead.
  unlink(item);
  item->next = g_manager->first;
  g_manager->first = item;
  item->id = g_manager->nextId++;
}

void MessageManager_removeMessage(MessageItem *item) {
  Guard guard(g_lock);
  if (item) unlink(item);
}

MessageItem *MessageManager_findMessageById(int id) {
  Guard guard(g_lock);
  for (MessageItem *m = g_manager ? g_manager->first : nullptr; m; m = m->next)
    if (m->id == id) return m;
  return nullptr;
}

void MessageManager_notifyClose(MessageItem *item) {
  Guard guard(g_lock);
  if (item && item->close) {
    item->close(item);
    return;
  }
  MSGMGR_LOG(7, "\nmessage close,but can not found the cbf!!!!\n");
}

void MessageManager_closeMessage(MessageItem *item) {
  Guard guard(g_lock);
  MessageManager_notifyClose(item);
  MessageManager_removeMessage(item);
  MessageManager_freeMessage(item);
}

void MessageManager_freeMessage(MessageItem *item) {
  Guard guard(g_lock);
  if (!item) return;
  // A message freed while still listed would leave the list pointing at freed memory.
  if (inList(item)) unlink(item);
  freeRecord(item);
}

void MessageManager_resetMessage(MessageItem *item, int inputBoxs, int labels, int radios, int buttons,
                                 int backgroundImages, int foregroundImages) {
  Guard guard(g_lock);
  if (!item) return;
  for (int g = 0; g < MESSAGE_GROUP_COUNT; ++g) {
    void **items = arrayOf(item, g);
    for (int i = 0; items && i < item->capacity[g]; ++i) *static_cast<int32_t *>(items[i]) = 0;
  }
  item->used[MESSAGE_GROUP_INPUTBOX] = clampCount(inputBoxs, item->capacity[MESSAGE_GROUP_INPUTBOX]);
  item->used[MESSAGE_GROUP_LABEL] = clampCount(labels, item->capacity[MESSAGE_GROUP_LABEL]);
  item->used[MESSAGE_GROUP_RADIO] = clampCount(radios, item->capacity[MESSAGE_GROUP_RADIO]);
  item->used[MESSAGE_GROUP_BUTTON] = clampCount(buttons, item->capacity[MESSAGE_GROUP_BUTTON]);
  item->used[MESSAGE_GROUP_BACKGROUND] = clampCount(backgroundImages, item->capacity[MESSAGE_GROUP_BACKGROUND]);
  item->used[MESSAGE_GROUP_FOREGROUND] = clampCount(foregroundImages, item->capacity[MESSAGE_GROUP_FOREGROUND]);
}

int MessageManager_setMessageField(MessageItem *item, int kind, int index, int fieldId, intptr_t value) {
  Guard guard(g_lock);
  if (!item) return -1;
  if (kind == MESSAGE_KIND_MESSAGE) return setKind1(item, fieldId, value);
  const int g = groupOfKind(kind);
  if (g < 0 || index < 0 || index >= item->used[g]) return -1;
  const Group &group = kGroups[g];
  const Field *f = findField(group.fields, group.fieldCount, fieldId);
  if (!f) return -1;
  void **items = arrayOf(item, g);
  if (f->exclusive && value > 0)
    for (int i = 0; i < item->used[g]; ++i) intAt(items[i], *f) = 0;
  writeField(items[index], *f, value);
  return 1;
}

int MessageManager_getMessageField(MessageItem *item, int kind, int index, int fieldId, void *out) {
  Guard guard(g_lock);
  if (!item || !out) return -1;
  if (kind == MESSAGE_KIND_MESSAGE) return getKind1(item, fieldId, out);
  const int g = groupOfKind(kind);
  if (g < 0 || index < 0 || index >= item->used[g]) return -1;
  const Group &group = kGroups[g];
  const Field *f = findField(group.fields, group.fieldCount, fieldId);
  if (!f) return group.unknownReadAnswersOne ? 1 : -1;
  readField(arrayOf(item, g)[index], *f, out);
  return 1;
}

int MessageManager_count(void) {
  Guard guard(g_lock);
  int n = 0;
  for (MessageItem *m = g_manager ? g_manager->first : nullptr; m; m = m->next) ++n;
  return n;
}

}  // extern "C"
