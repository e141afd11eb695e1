// The CA widget store: eleven widget items, each with its fields, an eight-entry status queue
// and the message item pages read. Show and hide calls (any thread) fill an item's fields and
// queue a status under the item's lock; the tick (SI thread) takes a snapshot under the same
// lock and writes the message item and posts the event outside it.
#include "ca_widget.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "ca_events.h"
#include "ca_internal.h"
#include "ca_module.h"
#include "ca_simulation.h"
#include "sdk_ini.h"

namespace {

constexpr int kTextBytes = 512;

// The fields of one widget that a refill writes into its message item.
struct Fields {
  int32_t messageType = 0;
  CaDialogDescription d{};
  CaDialogCallback callback = nullptr;
  int32_t timeoutMs = 0;
};

struct Item {
  std::mutex lock;  // guards everything below but `message` and `sequenceId` (tick only)
  Fields fields;
  int64_t shownAt = 0;
  int read = 0;
  int write = 0;
  int status = CA_WIDGET_HIDDEN;
  int queue[CA_WIDGET_QUEUE] = {};
  int kind = 0;
  // The tick's own: the message item (read by the close callback on a page's thread) and its
  // sequence id.
  std::atomic<MessageItem *> message{nullptr};
  int sequenceId = 0;
  int64_t lastRefill = 0;
};

struct Store {
  Item items[CA_WIDGET_ITEMS];
  Store() {
    for (int i = 0; i < 9; ++i) items[i].kind = i + 1;
    items[10].kind = CA_WIDGET_USER_PROMPT;
  }
  ~Store() {
    // A page may still hold the message by id: take it out of the list before it is freed,
    // unless the message manager freed it already (then its id no longer finds it).
    for (Item &item : items) {
      MessageItem *m = item.message.exchange(nullptr);
      if (m && MessageManager_findMessageById(item.sequenceId) == m) {
        MessageManager_removeMessage(m);
        MessageManager_freeMessage(m);
      }
    }
  }
};

std::mutex g_storeLock;           // guards g_store (the pointer)
std::shared_ptr<Store> g_store;
std::mutex g_tickLock;            // one tick (or destroy, or close callback lookup) at a time

std::shared_ptr<Store> store() {
  std::lock_guard<std::mutex> lock(g_storeLock);
  return g_store;
}

int64_t nowMs64() { return sdk_time_getMs(); }

int indexOf(int kind) {
  if (kind >= 1 && kind <= 9) return kind - 1;
  if (kind == CA_WIDGET_USER_PROMPT) return 10;
  return -1;
}

// Copies `text` into `out` of `room` bytes; a text that does not fit is cut before the last
// whole GBK character that fits (a lead byte 0x81-0xFE takes the next byte with it).
// 1 when it was cut.
int copyGbk(char *out, size_t room, const char *text) {
  if (!text) text = "";
  const size_t length = strlen(text);
  if (length < room) {
    memcpy(out, text, length + 1);
    return 0;
  }
  size_t cut = 0;
  const auto *bytes = reinterpret_cast<const unsigned char *>(text);
  while (cut < room - 1) {
    const size_t step = (bytes[cut] >= 0x81 && bytes[cut] <= 0xFE && bytes[cut + 1] != 0) ? 2 : 1;
    if (cut + step > room - 1) break;
    cut += step;
  }
  memcpy(out, text, cut);
  out[cut] = '\0';
  return 1;
}

template <size_t N>
void copyText(char (&out)[N], const char *text) {
  snprintf(out, N, "%s", text ? text : "");
}

// Queues a status on an item whose lock is held; -1 when seven are pending.
int queueLocked(Item &item, int status) {
  if ((item.write + 1) % CA_WIDGET_QUEUE == item.read) return -1;
  item.queue[item.write] = status;
  item.write = (item.write + 1) % CA_WIDGET_QUEUE;
  return 0;
}

// The status the item will have once its queue is applied.
int pendingStatusLocked(const Item &item) {
  if (item.read == item.write) return item.status;
  return item.queue[(item.write + CA_WIDGET_QUEUE - 1) % CA_WIDGET_QUEUE];
}

void markShownLocked(Item &item, int timeoutS) {
  item.fields.timeoutMs = timeoutS > 0 ? timeoutS * 1000 : 0;
  item.shownAt = nowMs64();
}

// Runs `fill` on the item of `kind` under its lock, with the store kept alive; logs the
// missing store as `caller`'s line.
template <typename F>
void withItem(const char *caller, int kind, F fill) {
  std::shared_ptr<Store> s = store();
  if (!s) {
    CA_LOG(3, "[MODCA][WIDGETSRV][%s] CAManager handle NULL!\n", caller);
    return;
  }
  const int index = CAManager_widget_getIndex(s.get(), kind);
  if (index < 0) return;
  Item &item = s->items[index];
  std::lock_guard<std::mutex> lock(item.lock);
  fill(item);
}

void showPrompt(const char *caller, int kind, int code, const char *text, int timeoutS, bool queue) {
  withItem(caller, kind, [&](Item &item) {
    Fields &f = item.fields;
    f.messageType = code;
    const char *source = text ? text : CAManager_widget_promptText(code);
    if (source && copyGbk(f.d.texts[0].text, kTextBytes, source))
      CA_LOG(3, "[MODCA][WIDGETSRV][%s]Text Value Too Long.....Maybe You Need Modify Memory Limit.\n", caller);
    f.d.texts[0].displayCount = 1;
    f.d.textCount = 1;
    markShownLocked(item, timeoutS);
    if (queue) queueLocked(item, CA_WIDGET_SHOWN);
  });
}

void hide(const char *caller, int kind) {
  withItem(caller, kind, [](Item &item) { queueLocked(item, CA_WIDGET_HIDDEN); });
}

// One text entry and one placement at (x, y) with the given style names.
void fillText(Fields &f, int32_t type, const char *text, const char *styleClass, int x, int y,
              const char *styleName) {
  f.messageType = type;
  copyGbk(f.d.texts[0].text, kTextBytes, text);
  copyText(f.d.texts[0].styleClass, styleClass);
  f.d.texts[0].displayCount = 1;
  f.d.textCount = 1;
  f.d.placementCount = 1;
  f.d.placements[0].x = x;
  f.d.placements[0].y = y;
  copyText(f.d.placements[0].styleName, styleName);
}

void fillIcon(Fields &f, int styleId) {
  f.messageType = 801;
  f.d.placementCount = 1;
  f.d.placements[0].x = 0;
  f.d.placements[0].y = 0;
  copyText(f.d.placements[0].styleName, CAManager_widget_styleName(styleId));
}

// Hides every widget of a family (mail 5 and 6, disentitle 7 and 8) that is shown or about to
// be, each with its own event; when none is, the second (the "full" widget) as before.
void hideFamily(const char *caller, int first, int second) {
  std::shared_ptr<Store> s = store();
  if (!s) {
    CA_LOG(3, "[MODCA][WIDGETSRV][%s] CAManager handle NULL!\n", caller);
    return;
  }
  bool any = false;
  for (int kind : {first, second}) {
    Item &item = s->items[indexOf(kind)];
    std::lock_guard<std::mutex> lock(item.lock);
    if (pendingStatusLocked(item) == CA_WIDGET_SHOWN) {
      queueLocked(item, CA_WIDGET_HIDDEN);
      any = true;
    }
  }
  if (!any) {
    Item &item = s->items[indexOf(second)];
    std::lock_guard<std::mutex> lock(item.lock);
    queueLocked(item, CA_WIDGET_HIDDEN);
  }
}

int readSequenceId(MessageItem *message) {
  int32_t id = 0;
  MessageManager_getMessageField(message, MESSAGE_KIND_MESSAGE, 0, MESSAGE_FIELD_ID, &id);
  return id;
}

void setInt(MessageItem *m, int kind, int index, int field, int32_t value) {
  MessageManager_setMessageField(m, kind, index, field, value);
}
void setText(MessageItem *m, int kind, int index, int field, const char *text) {
  MessageManager_setMessageField(m, kind, index, field, reinterpret_cast<intptr_t>(text));
}

int clampCount(int32_t count, int room) { return count < 0 ? 0 : (count > room ? room : count); }

// Writes a snapshot of the widget's fields into its message item.
void refill(MessageItem *m, const Fields &f) {
  MessageManager_resetMessage(m, CA_WIDGET_INPUTBOXES, CA_WIDGET_LABELS, CA_WIDGET_RADIOS, CA_WIDGET_BUTTONS,
                              CA_WIDGET_PLACEMENTS, CA_WIDGET_PROGRESSES);
  setInt(m, MESSAGE_KIND_MESSAGE, 0, MESSAGE_FIELD_TIMEOUT, f.timeoutMs);
  setInt(m, MESSAGE_KIND_MESSAGE, 0, MESSAGE_FIELD_TYPE, f.messageType);
  const CaDialogDescription &d = f.d;
  for (int i = 0; i < clampCount(d.textCount, CA_WIDGET_LABELS); ++i) {
    const CaWidgetText &t = d.texts[i];
    setInt(m, MESSAGE_KIND_LABEL, i, 1, t.id);
    setText(m, MESSAGE_KIND_LABEL, i, 2, t.text);
    setText(m, MESSAGE_KIND_LABEL, i, 33, t.styleClass);
    setInt(m, MESSAGE_KIND_LABEL, i, 34, t.displayCount);
    setText(m, MESSAGE_KIND_LABEL, i, 35, t.color);
    for (int v = 0; v < 4; ++v) setInt(m, MESSAGE_KIND_LABEL, i, 36 + v, t.values[v]);
    setText(m, MESSAGE_KIND_LABEL, i, 40, t.caName);
  }
  for (int i = 0; i < clampCount(d.inputCount, CA_WIDGET_INPUTBOXES); ++i) {
    const CaWidgetInput &e = d.inputs[i];
    setInt(m, MESSAGE_KIND_INPUTBOX, i, 1, e.id);
    setInt(m, MESSAGE_KIND_INPUTBOX, i, 3, e.isPassword);
    setText(m, MESSAGE_KIND_INPUTBOX, i, 2, e.caption);
    setText(m, MESSAGE_KIND_INPUTBOX, i, 7, e.text);
  }
  for (int i = 0; i < clampCount(d.radioCount, CA_WIDGET_RADIOS); ++i) {
    const CaWidgetRadio &e = d.radios[i];
    setInt(m, MESSAGE_KIND_RADIO, i, 1, e.id);
    setInt(m, MESSAGE_KIND_RADIO, i, 4, e.disabled);
    setInt(m, MESSAGE_KIND_RADIO, i, 6, e.selected);
    setText(m, MESSAGE_KIND_RADIO, i, 2, e.caption);
  }
  for (int i = 0; i < clampCount(d.buttonCount, CA_WIDGET_BUTTONS); ++i) {
    const CaWidgetButton &e = d.buttons[i];
    setInt(m, MESSAGE_KIND_BUTTON, i, 1, e.id);
    setText(m, MESSAGE_KIND_BUTTON, i, 8, e.graphical ? "graphical" : "standard");
    setInt(m, MESSAGE_KIND_BUTTON, i, 5, e.isFocus);
    setInt(m, MESSAGE_KIND_BUTTON, i, 9, e.clicked);
    setText(m, MESSAGE_KIND_BUTTON, i, 2, e.caption);
  }
  for (int i = 0; i < clampCount(d.placementCount, CA_WIDGET_PLACEMENTS); ++i) {
    const CaWidgetPlacement &e = d.placements[i];
    setInt(m, MESSAGE_KIND_BACKGROUND_IMAGE, i, 23, e.x);
    setInt(m, MESSAGE_KIND_BACKGROUND_IMAGE, i, 24, e.y);
    setInt(m, MESSAGE_KIND_BACKGROUND_IMAGE, i, 25, e.width);
    setInt(m, MESSAGE_KIND_BACKGROUND_IMAGE, i, 26, e.height);
    setInt(m, MESSAGE_KIND_BACKGROUND_IMAGE, i, 30, e.transparency);
    setInt(m, MESSAGE_KIND_BACKGROUND_IMAGE, i, 29, e.isBackground);
    setText(m, MESSAGE_KIND_BACKGROUND_IMAGE, i, 27, e.styleName);
    setText(m, MESSAGE_KIND_BACKGROUND_IMAGE, i, 28, e.background);
  }
  for (int i = 0; i < clampCount(d.progressCount, CA_WIDGET_PROGRESSES); ++i) {
    setInt(m, MESSAGE_KIND_FOREGROUND_IMAGE, i, 31, d.progresses[i].progress);
    setText(m, MESSAGE_KIND_FOREGROUND_IMAGE, i, 32, d.progresses[i].styleName);
  }
  if (f.callback)
    MessageManager_setMessageField(m, MESSAGE_KIND_MESSAGE, 0, MESSAGE_FIELD_CLOSE_CALLBACK,
                                   reinterpret_cast<intptr_t>(CAManager_widget_CBK));
  if (f.messageType == 601) {
    const uintptr_t si = ca_peer_dvbcore_siGetHandle();
    if (si) ca_peer_dvbcore_siSetProperty(si, 555, reinterpret_cast<uintptr_t>(d.texts[0].text));
  }
}

// The hide or show event code of a kind.
int eventCode(int kind, int status) {
  static constexpr int kShow[] = {0, 5350, 5355, 5360, 5365, 5370, 5371, 5375, 5376, 5380, 5390};
  static constexpr int kHide[] = {0, 5351, 5356, 5361, 5366, 5372, 5372, 5377, 5377, 5381, 5391};
  if (kind < 1 || kind > 10) return 0;
  return status == CA_WIDGET_SHOWN ? kShow[kind] : kHide[kind];
}

// Processes one item of `s` (the tick's lock held).
int processItem(Store &s, int index) {
  Item &item = s.items[index];
  Fields snapshot;
  int status = 0;
  bool timedOut = false;
  {
    std::lock_guard<std::mutex> lock(item.lock);
    if (item.read == item.write) {
      if (item.fields.timeoutMs > 0 && item.status == CA_WIDGET_SHOWN &&
          nowMs64() - item.shownAt > item.fields.timeoutMs) {
        item.fields.timeoutMs = 0;
        item.shownAt = 0;
        item.status = CA_WIDGET_HIDDEN;
        timedOut = true;
      }
    } else {
      status = item.queue[item.read];
      item.status = status;
      item.read = (item.read + 1) % CA_WIDGET_QUEUE;
      snapshot = item.fields;
    }
  }
  if (timedOut) {
    camanager_tavrix_event_post(CA_EVENT_KIND, eventCode(item.kind, CA_WIDGET_HIDDEN), readSequenceId(item.message));
    return 0;
  }
  if (status == 0) return 0;
  const int code = eventCode(item.kind, status);
  if (code <= 0) {
    CA_LOG(3, "[MODCA][WIDGETSRV][CAManager_widget_process] message_type:%d error!\n", code);
    return -1;
  }
  const int sequenceId = readSequenceId(item.message);
  refill(item.message, snapshot);
  camanager_tavrix_event_post(CA_EVENT_KIND, code, sequenceId);
  const int64_t now = nowMs64();
  if (item.lastRefill != 0 && now - item.lastRefill >= 1000)
    CA_LOG(7, "[CAManager_widget_process] timer proc take time:%d\n", static_cast<int>(now - item.lastRefill));
  item.lastRefill = now;
  return 0;
}

// The widget tick: each item gets a message item on first use (or again when the page closed
// and freed it), then one queued status or its timeout is applied.
void tick(Store &s) {
  for (int index = 0; index < CA_WIDGET_ITEMS; ++index) {
    Item &item = s.items[index];
    if (item.kind < 1 || item.kind > 10) continue;
    if (item.message.load() && MessageManager_findMessageById(item.sequenceId) != item.message.load())
      item.message = nullptr;
    if (!item.message) {
      MessageItem *m = MessageManager_createMessage(CA_WIDGET_INPUTBOXES, CA_WIDGET_LABELS, CA_WIDGET_RADIOS,
                                                    CA_WIDGET_BUTTONS, CA_WIDGET_PLACEMENTS, CA_WIDGET_PROGRESSES);
      if (!m) {
        CA_LOG(3, "[MODCA][WIDGETSRV][CAManager_widget_procEvent] item error!\n");
        continue;
      }
      MessageManager_addMessage(m);
      const int sequenceId = readSequenceId(m);
      if (MessageManager_findMessageById(sequenceId) != m) {
        // No message list (the message manager is not up): the record would only leak.
        MessageManager_freeMessage(m);
        CA_LOG(3, "[MODCA][WIDGETSRV][CAManager_widget_procEvent] item error!\n");
        continue;
      }
      item.message = m;
      item.sequenceId = sequenceId;
    }
    processItem(s, index);
  }
}

}  // namespace

// ---- Store -------------------------------------------------------------------------------

extern "C" int CAManager_widget_new(void) {
  auto fresh = std::shared_ptr<Store>(new (std::nothrow) Store());
  if (!fresh) return -1;
  std::shared_ptr<Store> old;
  {
    std::lock_guard<std::mutex> lock(g_storeLock);
    old = std::move(g_store);
    g_store = std::move(fresh);
  }
  std::lock_guard<std::mutex> tickLock(g_tickLock);
  old.reset();
  return 0;
}

extern "C" int CAManager_widget_destroy(void) {
  std::shared_ptr<Store> old;
  {
    std::lock_guard<std::mutex> lock(g_storeLock);
    old = std::move(g_store);
  }
  // A tick or close callback running now keeps its own reference; the last one frees the
  // store, which removes the message items from the list first.
  std::lock_guard<std::mutex> tickLock(g_tickLock);
  old.reset();
  return 0;
}

extern "C" int CAManager_widget_getIndex(void *storePointer, int kind) {
  const int index = indexOf(kind);
  if (index < 0) {
    CA_LOG(3, "[MODCA][WIDGETSRV][CAManager_widget_getIndex] error! type:%d\n", kind);
    return -1;
  }
  if (!storePointer) {
    CA_LOG(3, "[MODCA][WIDGETSRV][CAManager_widget_getIndex] no resource, type:%d, time:%d\n", kind, ca::nowMs());
    return -1;
  }
  return index;
}

extern "C" int CAManager_widget_sendStatus(int index, int status) {
  std::shared_ptr<Store> s = store();
  if (!s || index < 0 || index >= CA_WIDGET_ITEMS) return -1;
  Item &item = s->items[index];
  std::lock_guard<std::mutex> lock(item.lock);
  return queueLocked(item, status);
}

extern "C" int CAManager_widget_getMessageType(int index, int kind) {
  if (kind < 1 || kind > 10) {
    CA_LOG(3, "[MODCA][WIDGETSRV][CAManager_widget_getMessageType] error!\n");
    return 0;
  }
  std::shared_ptr<Store> s = store();
  if (!s || index < 0 || index >= CA_WIDGET_ITEMS) return 0;
  Item &item = s->items[index];
  std::lock_guard<std::mutex> lock(item.lock);
  return eventCode(kind, item.status);
}

extern "C" int CAManager_widget_process(int index) {
  std::shared_ptr<Store> s = store();
  if (!s || index < 0 || index >= CA_WIDGET_ITEMS) return -1;
  std::lock_guard<std::mutex> tickLock(g_tickLock);
  if (!s->items[index].message) return -1;
  return processItem(*s, index);
}

// A tester's key while the test mode is on goes to the simulation the configuration names:
// "cas" (the default) or "kernel" (the simulated kernel's test entry).
static void toSimulation(int type, uintptr_t p1, uintptr_t p2) {
  const char *target = sdk_ini_getString("ca-simulation-target");
  if (target && strcmp(target, "kernel") == 0) {
    if (g_caManagerSteps.kernelNotifyTest) g_caManagerSteps.kernelNotifyTest(type, p1, p2);
    return;
  }
  CAS_Simulation_Test(type, static_cast<int>(p1), static_cast<int>(p2));
}

extern "C" int CAManager_widget_procEvent(int type, uintptr_t p1, uintptr_t p2) {
  std::shared_ptr<Store> s = store();
  if (!s) return -1;
  if (type == 3) {
    if (p1 == CA_SIMULATION_SWITCH)
      CAS_Simulation_switch();
    else if (CAS_Simulation_testMode())
      toSimulation(type, p1, p2);
    return 0;
  }
  if (type == 0) {
    std::lock_guard<std::mutex> tickLock(g_tickLock);
    tick(*s);
  }
  return 0;
}

extern "C" void CAManager_widget_CBK(MessageItem *message) {
  std::shared_ptr<Store> s = store();
  if (!s || !message) return;
  Item *owner = nullptr;
  for (Item &item : s->items)
    if (item.message.load() == message) owner = &item;
  if (!owner) return;
  CaDialogCallback callback = nullptr;
  {
    std::lock_guard<std::mutex> lock(owner->lock);
    callback = owner->fields.callback;
  }
  CaDialogResult result{};
  MessageManager_getMessageField(message, MESSAGE_KIND_MESSAGE, 0, MESSAGE_FIELD_INPUTBOX_COUNT, &result.inputCount);
  MessageManager_getMessageField(message, MESSAGE_KIND_MESSAGE, 0, MESSAGE_FIELD_SELECTED_RADIO, &result.selectedRadio);
  MessageManager_getMessageField(message, MESSAGE_KIND_MESSAGE, 0, MESSAGE_FIELD_CLICKED_BUTTON, &result.clickedButton);
  MessageManager_getMessageField(message, MESSAGE_KIND_MESSAGE, 0, MESSAGE_FIELD_TYPE, &result.type);
  const int count = clampCount(result.inputCount, CA_WIDGET_INPUTBOXES);
  for (int i = 0; i < count; ++i) {
    MessageManager_getMessageField(message, MESSAGE_KIND_INPUTBOX, i, 3, &result.inputs[i].isPassword);
    const char *text = nullptr;
    MessageManager_getMessageField(message, MESSAGE_KIND_INPUTBOX, i, 7, &text);
    copyText(result.inputs[i].text, text);
  }
  if (callback) callback(&result);
  CA_LOG(7, "[MODCA][WIDGETSRV][CAManager_widget_CBK] done, time:%d\n", ca::nowMs());
}

// ---- Show and hide -----------------------------------------------------------------------

extern "C" void CA_prompt_show(int code, const char *text, int timeoutS) {
  showPrompt("CA_prompt_show", CA_WIDGET_PROMPT, code, text, timeoutS, true);
}
extern "C" void CA_prompt_hide(void) { hide("CA_prompt_hide", CA_WIDGET_PROMPT); }
extern "C" void CA_dialog_hide(void) { hide("CA_dialog_hide", CA_WIDGET_PROMPT); }
extern "C" void CA_prompt_show_user(int code, const char *text, int timeoutS) {
  showPrompt("CA_prompt_show_user", CA_WIDGET_USER_PROMPT, code, text, timeoutS, true);
}
extern "C" void CA_prompt_hide_user(void) { hide("CA_prompt_hide_user", CA_WIDGET_USER_PROMPT); }
extern "C" void CA_prompt_setProperty(int code, const char *text, int timeoutS) {
  showPrompt("CA_prompt_setProperty", CA_WIDGET_PROMPT, code, text, timeoutS, false);
}

extern "C" void CA_dialog_show(int code, const CaDialogDescription *description, CaDialogCallback callback,
                               int timeoutS) {
  withItem("CA_dialog_show", CA_WIDGET_PROMPT, [&](Item &item) {
    item.fields.messageType = code;
    if (description) {
      item.fields.d = *description;
      for (CaWidgetText &t : item.fields.d.texts) t.text[sizeof t.text - 1] = '\0';
    }
    item.fields.callback = callback;
    markShownLocked(item, timeoutS);
    queueLocked(item, CA_WIDGET_SHOWN);
  });
}

extern "C" void CA_OSD_show(int kind, int timeoutS, const char *text, int interval) {
  if (kind != 1 && kind != 2) {
    CA_LOG(3, "[MODCA][WIDGETSRV][CA_OSD_show] type error!\n");
    return;
  }
  CA_LOG(7, "[MODCA][WIDGETSRV][CA_OSD_show] kind:%d, interval:%d\n", kind, interval);
  withItem("CA_OSD_show", kind == 1 ? CA_WIDGET_OSD_TOP : CA_WIDGET_OSD_BOTTOM, [&](Item &item) {
    fillText(item.fields, 802, text, "CAscroll", 0, 0, CAManager_widget_styleName(kind == 1 ? 6 : 7));
    markShownLocked(item, timeoutS);
    queueLocked(item, CA_WIDGET_SHOWN);
  });
}

extern "C" void CA_OSD_hide(int kind) {
  if (kind != 1 && kind != 2) {
    CA_LOG(3, "[MODCA][WIDGETSRV][CA_OSD_hide] type error!\n");
    return;
  }
  hide("CA_OSD_hide", kind == 1 ? CA_WIDGET_OSD_TOP : CA_WIDGET_OSD_BOTTOM);
}

extern "C" void CA_OSD_setProperty(const CaWidgetProperty *p) {
  if (!p || (p->kind != 1 && p->kind != 2)) {
    CA_LOG(3, "[MODCA][WIDGETSRV][CA_OSD_setProperty] type error!\n");
    return;
  }
  withItem("CA_OSD_setProperty", p->kind == 1 ? CA_WIDGET_OSD_TOP : CA_WIDGET_OSD_BOTTOM, [&](Item &item) {
    Fields &f = item.fields;
    CaWidgetText &t = f.d.texts[0];
    f.callback = p->callback;
    t.displayCount = p->displayCount < 1 ? 1 : p->displayCount;
    t.values[2] = p->interval < 1 ? 0 : p->interval;
    t.values[3] = p->duration < 1 ? 0 : p->duration;
    copyText(t.styleClass, p->styleClass);
    copyText(t.color, p->color);
    copyText(f.d.placements[0].background, p->background);
    copyText(t.caName, p->caName);
    if (p->x != -1) {
      f.d.placements[0].x = p->x;
      f.d.placements[0].y = p->y;
    }
  });
}

extern "C" void CA_cardid_show(const char *text, int timeoutS, int x, int y) {
  withItem("CA_cardid_show", CA_WIDGET_CARD_ID, [&](Item &item) {
    fillText(item.fields, 802, text, "CAstatic", x, y, CAManager_widget_styleName(8));
    markShownLocked(item, timeoutS);
    queueLocked(item, CA_WIDGET_SHOWN);
  });
}
extern "C" void CA_cardid_hide(void) { hide("CA_cardid_hide", CA_WIDGET_CARD_ID); }

extern "C" void CA_cardid_setProperty(const CaWidgetProperty *p) {
  if (!p) return;
  withItem("CA_cardid_setProperty", CA_WIDGET_CARD_ID, [&](Item &item) {
    Fields &f = item.fields;
    CaWidgetText &t = f.d.texts[0];
    CaWidgetPlacement &place = f.d.placements[0];
    t.values[0] = p->labelX;
    t.values[1] = p->labelY;
    place.x = p->x;
    place.y = p->y;
    place.width = p->width;
    place.height = p->height;
    place.transparency = p->transparency;
    place.isBackground = p->isBackground;
    copyText(t.color, p->color);
    copyText(place.background, p->background);
    copyText(t.caName, p->caName);
  });
}

extern "C" void CA_mail_show(int kind, int timeoutS) {
  const int styleId = CAManager_widget_mailStyleId(kind);
  if (styleId < 0) {
    CA_LOG(3, "[MODCA][WIDGETSRV][CA_mail_show] type error!\n");
    return;
  }
  withItem("CA_mail_show", kind == 2 ? CA_WIDGET_MAIL_FULL : CA_WIDGET_MAIL, [&](Item &item) {
    fillIcon(item.fields, styleId);
    markShownLocked(item, timeoutS);
    queueLocked(item, CA_WIDGET_SHOWN);
  });
}
extern "C" void CA_mail_hide(int kind) {
  (void)kind;
  hideFamily("CA_mail_hide", CA_WIDGET_MAIL, CA_WIDGET_MAIL_FULL);
}

extern "C" void CA_disentitle_show(int kind, int timeoutS) {
  withItem("CA_disentitle_show", kind == 2 ? CA_WIDGET_DISENTITLE_FULL : CA_WIDGET_DISENTITLE, [&](Item &item) {
    fillIcon(item.fields, kind == 2 ? 10 : 9);
    markShownLocked(item, timeoutS);
    queueLocked(item, CA_WIDGET_SHOWN);
  });
}
extern "C" void CA_disentitle_hide(int kind) {
  (void)kind;
  hideFamily("CA_disentitle_hide", CA_WIDGET_DISENTITLE, CA_WIDGET_DISENTITLE_FULL);
}

extern "C" void CA_progressStrip_show(int progress, const char *topText, const char *bottomText) {
  CA_LOG(7, "[MODCA][WIDGETSRV][CA_progressStrip_show] progress:%d, bottom:%s\n", progress,
         bottomText ? bottomText : "");
  withItem("CA_progressStrip_show", CA_WIDGET_PROGRESS, [&](Item &item) {
    Fields &f = item.fields;
    fillText(f, 803, topText, "CAstatic", 0, 0, CAManager_widget_styleName(12));
    f.d.progressCount = 1;
    f.d.progresses[0].progress = progress;
    copyText(f.d.progresses[0].styleName, CAManager_widget_styleName(12));
    markShownLocked(item, 0);
    queueLocked(item, CA_WIDGET_SHOWN);
  });
}
extern "C" void CA_progressStrip_hide(void) { hide("CA_progressStrip_hide", CA_WIDGET_PROGRESS); }
