// A library the box tests preload into the box, standing in for the pages' on-screen message
// objects until those are built: once the file named by BOX_MESSAGE_TRIGGER appears, it reads
// the messages whose sequence ids the file lists (separated by spaces) from the message
// manager on loop 1 and logs each as "MESSAGE <id> type:<type> class:<label class>
// caption:<label caption as hex bytes>".
#include "loop_trigger.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

struct MessageItem;
using Find = MessageItem *(*)(int id);
using GetField = int (*)(MessageItem *item, int kind, int index, int fieldId, void *out);

constexpr int kRead = 1;
char g_trigger[1024];

std::string hex(const char *text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const char *c = text; c && *c; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

int onLoop(uintptr_t, int code, uintptr_t, uintptr_t) {
  if (code != kRead) return 0;
  const Find find = boxdriver::entry<Find>("MessageManager_findMessageById");
  const GetField get = boxdriver::entry<GetField>("MessageManager_getMessageField");
  if (!find || !get) return 0;
  std::ifstream in(g_trigger);
  int id = 0;
  while (in >> id) {
    MessageItem *item = find(id);
    if (!item) {
      boxdriver::say("MESSAGE %d missing", id);
      continue;
    }
    int32_t type = 0;
    const char *caption = nullptr;
    const char *labelClass = nullptr;
    get(item, 1, 0, 10, &type);
    get(item, 3, 0, 2, &caption);
    get(item, 3, 0, 33, &labelClass);
    boxdriver::say("MESSAGE %d type:%d class:%s caption:%s", id, type, labelClass ? labelClass : "",
                   hex(caption).c_str());
  }
  return 0;
}

__attribute__((constructor)) void start() {
  const char *trigger = std::getenv("BOX_MESSAGE_TRIGGER");
  if (!trigger) return;
  std::snprintf(g_trigger, sizeof g_trigger, "%s", trigger);
  boxdriver::onLoopOneWhen(trigger, onLoop, kRead);
}

}  // namespace
