// The command list behind the command bar and the menu: building and ordering it, choosing
// the soft keys, the full-screen switch, the system labels and the key table.

#include <algorithm>
#include <array>
#include <cstring>

#include "mc_mem.h"
#include "midp_entry.h"
#include "midp_menu.h"

namespace midp {

namespace {

enum CommandType { kScreen = 1, kBack = 2, kCancel = 3, kOk = 4, kHelp = 5, kStop = 6, kExit = 7, kItem = 8 };

// Indexed by command type 1..8; any other type weighs 127.
constexpr std::array<int, 9> kSoftKeyWeight = {127, 127, 5, 7, 127, 127, 8, 6, 127};
constexpr std::array<int, 9> kMenuWeight = {127, 2, 5, 7, 3, 4, 8, 6, 1};

int weightOf(const std::array<int, 9> &table, int type) { return type >= 1 && type <= 8 ? table[type] : 127; }

// True when a orders strictly before b: equal types by priority, else by weight, lower first.
bool before(const MidpCommand &a, const MidpCommand &b, const std::array<int, 9> &table) {
  if (a.type() == b.type()) return a.priority < b.priority;
  return weightOf(table, a.type()) < weightOf(table, b.type());
}

uint16_t *copyLabel(const uint16_t *units, int length) {
  auto *copy = static_cast<uint16_t *>(MC_MALLOC(sizeof(uint16_t) * (length + 1)));
  if (copy == nullptr) return nullptr;
  if (length > 0) std::memcpy(copy, units, sizeof(uint16_t) * length);
  copy[length] = 0;
  return copy;
}

// The text a command shows on a soft key: its long label when it fits, else its short one.
void softText(const MidpCommand &command, const uint16_t **text, int *length) {
  if (command.hasLong() && command.longLength() <= kMaxSoftLabel) {
    *text = command.longLabel;
    *length = command.longLength();
  } else {
    *text = command.shortLabel;
    *length = command.shortLength();
  }
}

struct KeyRow {
  int code;
  const char *name;
  int gameAction;
  int systemKey;
};

constexpr KeyRow kKeys[] = {
    {-1, "UP", 1, 0},       {-2, "DOWN", 6, 0},    {-3, "LEFT", 2, 0},    {-4, "RIGHT", 5, 0},
    {-5, "SELECT", 8, 0},   {-6, "SOFT1", 0, 0},   {-7, "SOFT2", 0, 0},   {-8, "CLEAR", 0, 4},
    {-9, "SEND", 0, 2},     {-10, "END", 0, 3},    {-11, "POWER", 0, 1},  {'0', "0", 0, 0},
    {'1', "1", 9, 0},       {'2', "2", 1, 0},      {'3', "3", 10, 0},     {'4', "4", 2, 0},
    {'5', "5", 8, 0},       {'6', "6", 5, 0},      {'7', "7", 11, 0},     {'8', "8", 6, 0},
    {'9', "9", 12, 0},      {'*', "*", 0, 0},      {'#', "#", 0, 0},
};

// Game actions back to keys: the arrows and fire, and the four game keys on the digits.
constexpr std::pair<int, int> kActionKeys[] = {{1, -1}, {2, -3}, {5, -4}, {6, -2}, {8, -5},
                                               {9, '1'}, {10, '3'}, {11, '7'}, {12, '9'}};

const KeyRow *keyRow(int code) {
  for (const KeyRow &row : kKeys)
    if (row.code == code) return &row;
  return nullptr;
}

}  // namespace

const char *keyName(int code) {
  const KeyRow *row = keyRow(code);
  return row ? row->name : nullptr;
}

int gameAction(int code) {
  const KeyRow *row = keyRow(code);
  return row ? row->gameAction : 0;
}

int systemKey(int code) {
  const KeyRow *row = keyRow(code);
  return row ? row->systemKey : 0;
}

int keyCodeOf(int action) {
  for (const auto &[a, key] : kActionKeys)
    if (a == action) return key;
  return 0;
}

void freeCommandList(MidpCommand *list, int count) {
  if (list == nullptr) return;
  for (int i = 0; i < count; ++i) {
    MC_FREE(list[i].shortLabel);
    MC_FREE(list[i].longLabel);
  }
  MC_FREE(list);
}

MidpCommand *buildCommands(const CommandSource *sources, int count, int screenCount) {
  if (sources == nullptr || count <= 0) return nullptr;
  auto *list = static_cast<MidpCommand *>(MC_MALLOC(sizeof(MidpCommand) * (count + 1)));
  if (list == nullptr) return nullptr;
  std::memset(static_cast<void *>(list), 0, sizeof(MidpCommand) * (count + 1));
  int best = 0;
  for (int i = 0; i < count; ++i) {
    const CommandSource &s = sources[i];
    MidpCommand &c = list[i];
    c.priority = s.priority;
    const int shortLength = std::clamp(s.shortLength, 0, kMaxLabel);
    c.shortLabel = copyLabel(s.shortLabel, shortLength);
    c.shortWord = shortLength;
    int longLength = 0;
    if (s.longLabel) {
      longLength = std::clamp(s.longLength, 0, kMaxLabel);
      c.longLabel = copyLabel(s.longLabel, longLength);
      c.shortWord |= 0x100;
    }
    c.longWord = static_cast<int32_t>(static_cast<uint32_t>(s.id) << 12) | (s.type & 0xF) << 8 | longLength;
    if (c.shortLabel == nullptr || (s.longLabel && c.longLabel == nullptr)) {
      freeCommandList(list, i + 1);
      return nullptr;
    }
    if (i > 0 && before(c, list[best], kSoftKeyWeight)) best = i;
  }
  if (count > 1) {
    std::swap(list[0], list[best]);
    if (screenCount > 2)
      std::stable_sort(list + 1, list + count,
                       [](const MidpCommand &a, const MidpCommand &b) { return before(a, b, kMenuWeight); });
  }
  return list;
}

void freeCommands() {
  MenuState &m = menu();
  freeCommandList(m.commands, m.count);
  m.commands = nullptr;
  m.count = 0;
}

void setCommands(MidpCommand *list, int count) {
  MenuState &m = menu();
  if (list != m.commands) freeCommands();
  m.commands = list;
  m.count = list ? count : 0;
  if (m.screenMode == 1) return;
  const int n = m.count;
  if (n == 0) {
    m.buttonCommands[0] = m.buttonCommands[1] = kNoCommand;
    m.firstMenuIndex = 0;
    drawSoftLabel(0, nullptr, 0);
    drawSoftLabel(1, nullptr, 0);
    return;
  }
  const int firstType = m.commands[0].type();
  const uint16_t *text = nullptr;
  int length = 0;
  if (firstType == kBack || firstType == kCancel || firstType == kStop || firstType == kExit) {
    m.buttonCommands[0] = m.commands[0].id();
    m.firstMenuIndex = 1;
    softText(m.commands[0], &text, &length);
    drawSoftLabel(0, text, length);
  } else {
    m.buttonCommands[0] = kNoCommand;
    m.firstMenuIndex = 0;
    drawSoftLabel(0, nullptr, 0);
  }
  if (n > 2 || (n == 2 && m.firstMenuIndex == 0)) {
    m.buttonCommands[1] = kOpenMenu;
    drawSoftLabel(1, m.labels[1].units, m.labels[1].length);
  } else if ((n == 1 && m.firstMenuIndex == 0) || (n == 2 && m.firstMenuIndex == 1)) {
    const MidpCommand &right = m.commands[m.firstMenuIndex];
    m.buttonCommands[1] = right.id();
    softText(right, &text, &length);
    drawSoftLabel(1, text, length);
  } else {
    m.buttonCommands[1] = kNoCommand;
    drawSoftLabel(1, nullptr, 0);
  }
}

void setScreenMode(int mode) {
  MenuState &m = menu();
  if (mode == 0) {
    m.barHeight = kCommandBarHeight;
  } else if (mode == 1) {
    m.barHeight = 0;
  }
  m.screenMode = mode;
}

void restoreScreenMode() {
  if (menu().requestedMode != menu().screenMode) setScreenMode(menu().requestedMode);
}

void dismissMenu() {
  MenuState &m = menu();
  if (m.open) {
    restoreScreenMode();
    setCommands(m.commands, m.count);
  }
  m.open = false;
}

void setSystemLabel(int index, const uint16_t *units, int length) {
  if (index < 0 || index > 3) return;
  SystemLabel &label = menu().labels[index];
  label.length = std::clamp(length, 0, kMaxSoftLabel);
  if (label.length > 0) std::memcpy(label.units, units, sizeof(uint16_t) * label.length);
}

}  // namespace midp
