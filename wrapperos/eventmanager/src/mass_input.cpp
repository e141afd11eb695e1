// The input device (PortingInputNotify and its ring of "max-key-num" events), the key
// filters, and the "MassEventUser" thread that sends each event through the filters.
#include <cstdlib>
#include <cstring>

#include "dtx_device.h"
#include "em_internal.h"
#include "tavrix_porting.h"

namespace em {
namespace {

constexpr size_t kDefaultRing = 5;
constexpr size_t kMaxRing = 1024;
constexpr size_t kTouchRecordBytes = 64;

struct InputEvent {
  uint32_t code;
  uintptr_t p1;
  uintptr_t p2;
  int type;
  bool touch;
  uint8_t touchRecord[kTouchRecordBytes];
};

std::mutex gRingMutex;  // guards the ring, the device state and the in-flight send
// Lives as long as the process (as the timer's): the input thread may still wait on it at exit.
std::condition_variable &gRingCv = *new std::condition_variable;
std::deque<InputEvent> gRing;
size_t gRingCapacity = kDefaultRing;
bool gDeviceOpen = false;
uintptr_t gButtons = 0;  // mouse buttons held down, for the flags word of moves
bool gStop = false;
std::shared_ptr<PendingSend> gInflight;
McThread gThread = nullptr;
std::atomic<bool> gMouseOn{true};

struct FilterEntry {
  int id;
  McKeyFilter filter;
};
std::mutex gFilterMutex;  // never held across a send
std::vector<FilterEntry> gFilters;
int gNextFilterId = 1;

struct Target {
  int loopId;
  int handlerId;
};

// Mouse code of the porting input to (event code, button bit).
bool mapMouse(int mouseCode, uint32_t &code, uintptr_t &button) {
  switch (mouseCode) {
    case 16: code = MC_EVENT_POINTER_MOVE; button = 0; return true;
    case 17: code = MC_EVENT_POINTER_DOWN; button = MC_POINTER_LEFT; return true;
    case 18: code = MC_EVENT_POINTER_UP; button = MC_POINTER_LEFT; return true;
    case 19: code = MC_EVENT_POINTER_DOWN; button = MC_POINTER_RIGHT; return true;
    case 20: code = MC_EVENT_POINTER_UP; button = MC_POINTER_RIGHT; return true;
    case 21: code = MC_EVENT_POINTER_DOWN; button = MC_POINTER_MIDDLE; return true;
    case 22: code = MC_EVENT_POINTER_UP; button = MC_POINTER_MIDDLE; return true;
    case 23: code = MC_EVENT_POINTER_DBLCLICK; button = MC_POINTER_LEFT; return true;
    case 24: code = MC_EVENT_POINTER_DBLCLICK; button = MC_POINTER_RIGHT; return true;
    case 32: code = MC_EVENT_WHEEL_Y_PLUS; button = 0; return true;
    case 33: code = MC_EVENT_WHEEL_Y_MINUS; button = 0; return true;
    default: return false;
  }
}

void serve(void *) {
  for (;;) {
    InputEvent ev;
    {
      std::unique_lock<std::mutex> lock(gRingMutex);
      gRingCv.wait(lock, [] { return gStop || !gRing.empty(); });
      if (gStop) return;
      ev = gRing.front();
      gRing.pop_front();
    }
    if (deliveryStopped()) continue;
    std::vector<Target> targets;
    {
      std::lock_guard<std::mutex> lock(gFilterMutex);
      for (const auto &f : gFilters)
        if (uint32_t(f.filter.code) == ev.code) targets.push_back({f.filter.loopId, f.filter.handlerId});
    }
    uintptr_t p1 = ev.touch ? reinterpret_cast<uintptr_t>(ev.touchRecord) : ev.p1;
    for (const auto &t : targets) {
      auto pending = std::make_shared<PendingSend>();
      {
        std::lock_guard<std::mutex> lock(gRingMutex);
        if (gStop) return;
        gInflight = pending;
      }
      int result = 0;
      int delivered = sendMessage(t.loopId, t.handlerId, ev.code, p1, ev.p2, uintptr_t(ev.type), &result, pending);
      {
        std::lock_guard<std::mutex> lock(gRingMutex);
        gInflight.reset();
      }
      if (delivered && result == MC_EVENT_CONSUMED) break;
    }
  }
}

}  // namespace

void inputDeviceInitialize() {
  size_t capacity = kDefaultRing;
  if (const char *text = config("max-key-num")) {
    long value = strtol(text, nullptr, 10);
    if (value > 0) capacity = std::min<size_t>(size_t(value), kMaxRing);
  }
  {
    std::lock_guard<std::mutex> lock(gRingMutex);
    gRing.clear();
    gRingCapacity = capacity;
    gButtons = 0;
    gDeviceOpen = true;
  }
  gMouseOn = true;
  tavrix_porting_input_open();
  tavrix_porting_input_register(PortingInputNotify, 0);
}

void inputDeviceFinalize() {
  tavrix_porting_input_register(nullptr, 0);
  tavrix_porting_input_close();
  {
    std::lock_guard<std::mutex> lock(gRingMutex);
    gDeviceOpen = false;
    gRing.clear();
  }
  std::lock_guard<std::mutex> lock(gFilterMutex);
  gFilters.clear();
  gNextFilterId = 1;
}

void inputServerStart() {
  {
    std::lock_guard<std::mutex> lock(gRingMutex);
    gStop = false;
  }
  gThread = McThread_create("MassEventUser", 0, 0, serve, nullptr);
}

void inputServerStop() {
  {
    std::lock_guard<std::mutex> lock(gRingMutex);
    gStop = true;
    if (gInflight) gInflight->finish(false, 0);  // the loop it waits on may be this caller's
    gRingCv.notify_all();
  }
  joinServerThread(gThread);
}

void inputServerReset() {
  std::lock_guard<std::mutex> lock(gRingMutex);
  gRing.clear();
}

}  // namespace em

using namespace em;

extern "C" int PortingInputNotify(int type, int a, uintptr_t b, int c, uintptr_t reserved) {
  (void)reserved;
  InputEvent ev{};
  ev.type = type;
  ev.p1 = b;
  ev.p2 = uintptr_t(uint32_t(c));
  uintptr_t button = 0;
  if (type == DTX_INPUT_MOUSE) {
    if (!gMouseOn) return 0;
    if (!mapMouse(a, ev.code, button)) return 0;
  } else if (type == DTX_INPUT_TOUCH) {
    static const uint32_t kTouchCodes[] = {MC_EVENT_TOUCH_START, MC_EVENT_TOUCH_MOVE, MC_EVENT_TOUCH_END};
    if (a < 16 || a > 18 || b == 0) return 0;
    ev.code = kTouchCodes[a - 16];
    ev.touch = true;
  } else {
    static const uint32_t kKeyCodes[] = {MC_EVENT_KEY_DOWN, MC_EVENT_KEY_UP, MC_EVENT_KEY_PRESS};
    if (a < 0 || a > 2 || b == 0) return 0;
    ev.code = kKeyCodes[a];
  }

  std::lock_guard<std::mutex> lock(gRingMutex);
  if (!gDeviceOpen || gStop || deliveryStopped()) return 0;
  if (type == DTX_INPUT_MOUSE) {
    // The flags word: the button of a click, or the buttons held during a move or a wheel
    // turn, with the modifier bits of the porting input.
    if (ev.code == MC_EVENT_POINTER_DOWN) gButtons |= button;
    if (ev.code == MC_EVENT_POINTER_UP) gButtons &= ~button;
    uintptr_t buttons = button ? button : gButtons;
    ev.p2 = buttons | (uint32_t(c) & 0xFF000000u);
    // A move that finds the previous move still waiting replaces it, so that a busy loop
    // does not lose clicks to a stream of moves.
    if (ev.code == MC_EVENT_POINTER_MOVE && !gRing.empty() && gRing.back().code == MC_EVENT_POINTER_MOVE) {
      gRing.back().p1 = ev.p1;
      gRing.back().p2 = ev.p2;
      return 1;
    }
  }
  if (gRing.size() >= gRingCapacity) return 0;
  if (ev.touch) memcpy(ev.touchRecord, reinterpret_cast<const void *>(b), kTouchRecordBytes);
  gRing.push_back(ev);
  gRingCv.notify_one();
  return 1;
}

extern "C" void dtx_input_setMouseOption(int on) { gMouseOn = on != 0; }

extern "C" int McEvent_addKeyFilter(const McKeyFilter *filter) {
  if (!filter || filter->kind != MC_KEY_FILTER_SEND) return -1;
  std::lock_guard<std::mutex> lock(gFilterMutex);
  int id = gNextFilterId++;
  gFilters.push_back({id, *filter});
  return id;
}

extern "C" int McEvent_removeKeyFilter(int filterId) {
  std::lock_guard<std::mutex> lock(gFilterMutex);
  for (auto it = gFilters.begin(); it != gFilters.end(); ++it) {
    if (it->id == filterId) {
      gFilters.erase(it);
      return 1;
    }
  }
  return 0;
}
