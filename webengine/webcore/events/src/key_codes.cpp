// Key codes: the conversion of the box's key codes into the values pages read, the key
// classes, identifiers and editing command maps.
#include "mc_event.h"
#include "sdk_ini.h"
#include "sdk_keymap.h"
#include "web_key_events.h"

#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace {

// Turns numeric key codes into the values, names and editing commands that the rest of the key
// handling works with. A page's code comes in at WebKey_domKeyCode, goes through
// WebKey_mappedKeyCode to WebKey_mapKeyCode, and reaches WebKey_convertVirtualKeyCode only if the
// SDK key map has no value and conversion applies. The setting "jsevent-map-all-keytype" steers
// that path at several levels, so a change to its meaning touches all of them. Key classes,
// identifiers, editing commands and typed characters are separate lookups that start from the
// unconverted code. The tables here are constant or built once on first use, so no call order is
// needed.
bool beginsWithN(const char *v) { return v && (v[0] == 'n' || v[0] == 'N'); }

// Single codes of the conversion table: Windows virtual keys below 256 and the shell's
// remote-control command codes.
const std::unordered_map<int, int> &singleCodes() {
  // Several keys may share one value (13 and 41 both give 286), so the table cannot be inverted.
  // Codes inside the ranges that WebKey_convertVirtualKeyCode tests first never get this far; an
  // entry for one of them would have no effect.
  static const std::unordered_map<int, int> table = {
      {3, 341},     {8, 340},     {9, 310},     {13, 286},    {41, 286},    {16, 311},    {160, 311},
      {161, 311},   {17, 312},    {162, 312},   {163, 312},   {18, 313},    {164, 313},   {165, 313},
      {19, 314},    {20, 309},    {27, 339},    {33, 372},    {34, 373},    {35, 307},    {36, 306},
      {37, 284},    {38, 282},    {39, 285},    {40, 283},    {44, 315},    {45, 304},    {46, 305},
      {91, 316},    {92, 317},    {144, 319},   {145, 320},   {2305, 832},  {2306, 833},  {2307, 834},
      {2308, 835},  {2320, 849},  {4097, 513},  {4098, 512},  {4099, 515},  {4100, 567},  {4101, 519},
      {4102, 570},  {4103, 565},  {4104, 564},  {4210, 564},  {4105, 566},  {4106, 258},  {4107, 257},
      {4108, 597},  {4109, 595},  {4110, 596},  {4111, 593},  {4112, 594},  {4113, 592},  {4115, 561},
      {4236, 561},  {4116, 560},  {4160, 1024}, {4161, 1025}, {4162, 1026}, {4165, 1029}, {4166, 1027},
      {4167, 1028}, {4168, 1040}, {4169, 1030}, {4170, 1031}, {4172, 1032}, {4175, 1034}, {4176, 1041},
      {4177, 1035}, {4178, 1036}, {4179, 1037}, {4180, 1039}, {4192, 514},  {4194, 568},  {4196, 562},
      {4197, 374},  {4198, 375},  {4209, 563},  {4211, 517},  {4212, 518},  {4213, 518},  {4217, 521},
      {4218, 520},  {4224, 516},  {4225, 573},  {4226, 338},  {4229, 522},  {4230, 569},  {4231, 571},
      {4232, 572},  {4234, 574},  {4272, 1051}, {4273, 1052},
  };
  return table;
}

struct CommandEntry {
  // A virtual-key code in the key-down table, a character in the key-press table.
  int key;
  // The exact WEBKEY_MOD_* combination, not a minimum: a row with 0 matches only when no modifier
  // is held.
  int modifiers;
  // Must point to a string that lives as long as the process: the maps keep the pointer and
  // callers receive it uncopied.
  const char *command;
};

constexpr int A = WEBKEY_MOD_ALT, C = WEBKEY_MOD_CTRL, S = WEBKEY_MOD_SHIFT;

// A combination without a row has no command, even if the key has others: 13 with Control and
// Shift together finds nothing.
const CommandEntry kKeyDownCommands[] = {
    {37, 0, "MoveLeft"},
    {37, S, "MoveLeftAndModifySelection"},
    {37, C, "MoveWordLeft"},
    {37, C | S, "MoveWordLeftAndModifySelection"},
    {39, 0, "MoveRight"},
    {39, S, "MoveRightAndModifySelection"},
    {39, C, "MoveWordRight"},
    {39, C | S, "MoveWordRightAndModifySelection"},
    {38, 0, "MoveUp"},
    {38, S, "MoveUpAndModifySelection"},
    {40, 0, "MoveDown"},
    {40, S, "MoveDownAndModifySelection"},
    {33, S, "MovePageUpAndModifySelection"},
    {33, 0, "MovePageUp"},
    {34, S, "MovePageDownAndModifySelection"},
    {34, 0, "MovePageDown"},
    {36, 0, "MoveToBeginningOfLine"},
    {36, S, "MoveToBeginningOfLineAndModifySelection"},
    {36, C, "MoveToBeginningOfDocument"},
    {36, C | S, "MoveToBeginningOfDocumentAndModifySelection"},
    {35, 0, "MoveToEndOfLine"},
    {35, S, "MoveToEndOfLineAndModifySelection"},
    {35, C, "MoveToEndOfDocument"},
    {35, C | S, "MoveToEndOfDocumentAndModifySelection"},
    {8, 0, "DeleteBackward"},
    {8, S, "DeleteBackward"},
    {8, C, "DeleteWordBackward"},
    {46, 0, "DeleteForward"},
    {46, C, "DeleteWordForward"},
    {46, S, "Cut"},
    {66, C, "ToggleBold"},
    {73, C, "ToggleItalic"},
    {27, 0, "Cancel"},
    {190, C, "Cancel"},
    {9, 0, "InsertTab"},
    {9, S, "InsertBacktab"},
    {13, 0, "InsertNewline"},
    {13, C, "InsertNewline"},
    {13, A, "InsertNewline"},
    {13, S, "InsertNewline"},
    {13, A | S, "InsertNewline"},
    {67, C, "Copy"},
    {86, C, "Paste"},
    {88, C, "Cut"},
    {65, C, "SelectAll"},
    {45, C, "Copy"},
    {45, S, "Paste"},
    {90, C, "Undo"},
    {90, C | S, "Redo"},
};

// Only Tab and Enter have commands at key press; other characters find nothing here. The same rows
// are in the key-down table, so the caller's choice of map decides at which event the command is
// found.
const CommandEntry kKeyPressCommands[] = {
    {9, 0, "InsertTab"},         {9, S, "InsertBacktab"},     {13, 0, "InsertNewline"},
    {13, C, "InsertNewline"},    {13, A, "InsertNewline"},    {13, S, "InsertNewline"},
    {13, A | S, "InsertNewline"},
};

using CommandMap = std::unordered_map<int, const char *>;

template <size_t N>
CommandMap buildMap(const CommandEntry (&entries)[N]) {
  CommandMap map;
  // Packs both parts into one integer: Control+Shift+Left is (10 << 16) | 37 = 0xA0025. Keys must
  // fit in 16 bits or they would run into the modifiers. emplace keeps the first of two rows with
  // the same key and modifiers.
  for (const auto &e : entries) map.emplace((e.modifiers << 16) | e.key, e.command);
  return map;
}

}  // namespace

extern "C" {

// Asks for the setting at each call. A null string counts as on.
int WebKey_mapAllKeyTypes(void) { return beginsWithN(sdk_ini_getString("jsevent-map-all-keytype")) ? 0 : 1; }

int WebKey_convertVirtualKeyCode(int code) {
  if ((code >= 65 && code <= 90) || (code >= 48 && code <= 57)) return code;
  // Keypad digits 96-105 become 272-281.
  if (code >= 96 && code <= 105) return code + 176;
  // F1-F12 (112-123) become 768-779.
  if (code >= 112 && code <= 123) return code + 656;
  // 4256-4261 become 800-805.
  if (code >= 4256 && code <= 4261) return code - 3456;
  const auto &table = singleCodes();
  auto it = table.find(code);
  // An unknown code passes through unchanged, so the result alone does not tell whether a
  // conversion took place.
  return it == table.end() ? code : it->second;
}

int WebKey_mapKeyCode(int code, int force) {
  const int mapped = tavrix_keymap_convert(code);
  // A key map value is returned as it is, without the folding below, and wins even when force is
  // set.
  if (mapped > 0) return mapped;
  // With the setting on, ordinary keys keep their code: Up stays 38. Forced, or with the setting
  // off, 38 converts to 282 and folds to 1.
  if (WebKey_mapAllKeyTypes() && !force) return code;
  const int v = WebKey_convertVirtualKeyCode(code);
  switch (v) {
    case 282: return 1;
    case 283: return 2;
    case 284: return 3;
    case 285: return 4;
    case 286: return 13;
    default: return v;
  }
}

int WebKey_mappedKeyCode(int type, int code) {
  if (type == WEBKEY_TYPE_SYSTEM) return code;
  // Force matters only while the setting is on; with it off, WebKey_mapKeyCode converts every type
  // that gets here.
  return WebKey_mapKeyCode(code, WebKey_mapAllKeyTypes() && type == WEBKEY_TYPE_IR);
}

int WebKey_domKeyCode(const char *domType, int type, int code, int standard) {
  if (!domType) return standard;
  // These two names are tested before the setting, so they never fall back to `standard`. The
  // value still follows `type`, not the name.
  if (!std::strcmp(domType, "systemevent") || !std::strcmp(domType, "irkeypress"))
    return WebKey_mappedKeyCode(type, code);
  if (!WebKey_mapAllKeyTypes()) return standard;
  if (!std::strcmp(domType, "keydown") || !std::strcmp(domType, "keypress") || !std::strcmp(domType, "keyup"))
    return WebKey_mappedKeyCode(type, code);
  return standard;
}

int WebKey_numericEventType(void) {
  const intptr_t v = McEvent_getMainHandler(0);
  // The sign is tested before masking, since the low 16 bits of a negative value would look like
  // an ordinary type.
  return v < 0 ? 0xFFFF : static_cast<int>(v & 0xFFFF);
}

int WebKey_isNavigationKey(int code) { return code == 9 || (code >= 37 && code <= 40); }

int WebKey_isCharacterKey(int code) {
  return (code >= 48 && code <= 57) || (code >= 65 && code <= 90) || (code >= 96 && code <= 105) || code == 8 ||
         code == 13 || code == 32 || code == 41 || code == 106 || code == 107 || (code >= 109 && code <= 111) ||
         (code >= 186 && code <= 192) || (code >= 219 && code <= 222);
}

// The code alone cannot tell the keypad's Enter from the main one, so 13 counts here for both.
int WebKey_isKeypadKey(int code) { return code == 13 || (code >= 96 && code <= 111) || code == 144; }

const char *WebKey_identifier(int code, char *buf, size_t size) {
  // A null or zero-sized buffer is handed back untouched; a short one gets a truncated, terminated
  // name.
  if (!buf || size == 0) return buf;
  const char *name = nullptr;
  switch (code) {
    case 12: name = "Clear"; break;
    case 13: name = "Enter"; break;
    case 16: name = "Shift"; break;
    case 17: name = "Control"; break;
    case 18: name = "Alt"; break;
    case 19: name = "Pause"; break;
    case 20: name = "CapsLock"; break;
    case 33: name = "PageUp"; break;
    case 34: name = "PageDown"; break;
    case 35: name = "End"; break;
    case 36: name = "Home"; break;
    case 37: name = "Left"; break;
    case 38: name = "Up"; break;
    case 39: name = "Right"; break;
    case 40: name = "Down"; break;
    case 41: name = "Select"; break;
    case 43: name = "Execute"; break;
    case 44: name = "PrintScreen"; break;
    case 45: name = "Insert"; break;
    // Delete needs its own case: the fallback would turn 46 into "U+002E", the full stop.
    case 46: name = "U+007F"; break;
    case 47: name = "Help"; break;
    case 91:
    case 92: name = "Win"; break;
    case 145: name = "Scroll"; break;
    default: break;
  }
  if (name) {
    std::snprintf(buf, size, "%s", name);
  } else if (code >= 112 && code <= 135) {
    std::snprintf(buf, size, "F%d", code - 111);
  } else {
    // Lower-case letters are named by their capital, so 97 gives "U+0041". The F-key range is
    // tested earlier, so 112-122 never arrive here.
    const int upper = (code >= 'a' && code <= 'z') ? code - 32 : code;
    std::snprintf(buf, size, "U+%04X", static_cast<unsigned>(upper) & 0xFFFFFFu);
  }
  return buf;
}

const char *WebKey_editingCommand(int keyDown, int code, int modifiers) {
  // Built on first use; they live as long as the process (they hold only literals).
  static const CommandMap downMap = buildMap(kKeyDownCommands);
  static const CommandMap pressMap = buildMap(kKeyPressCommands);
  if (code == 0) return nullptr;
  const CommandMap &map = keyDown ? downMap : pressMap;
  // The modifiers must be packed exactly as in buildMap, or no lookup would match.
  auto it = map.find((modifiers << 16) | code);
  return it == map.end() ? nullptr : it->second;
}

int WebKey_modifiersOf(uintptr_t flags) {
  int m = 0;
  // Either bit of a pair is enough, and both together still give one modifier.
  if (flags & WEBKEY_FLAG_SHIFT) m |= WEBKEY_MOD_SHIFT;
  if (flags & WEBKEY_FLAG_ALT) m |= WEBKEY_MOD_ALT;
  if (flags & WEBKEY_FLAG_CTRL) m |= WEBKEY_MOD_CTRL;
  return m;
}

int WebKey_pcKeyboardChar(int code, int shift, int capsLock, int numLock) {
  // Both become exactly 0 or 1 because the letter case below compares them with each other.
  shift = shift ? 1 : 0;
  capsLock = capsLock ? 1 : 0;
  switch (code) {
    case 186: return shift ? ':' : ';';
    case 187: return shift ? '+' : '=';
    case 188: return shift ? '<' : ',';
    case 189: return shift ? '_' : '-';
    case 190: return shift ? '>' : '.';
    case 191: return shift ? '?' : '/';
    case 192: return shift ? '~' : '`';
    case 219: return shift ? '{' : '[';
    case 220: return shift ? '|' : '\\';
    case 221: return shift ? '}' : ']';
    case 222: return shift ? '"' : '\'';
    case 32: return ' ';
    default: break;
  }
  // The string is indexed by digit: Shift with 50 takes index 2, '@'.
  if (code >= 48 && code <= 57) return shift ? ")!@#$%^&*("[code - 48] : code;
  // Caps Lock and Shift cancel out: 65 gives 'a' with neither or both, 'A' with just one.
  if (code >= 65 && code <= 90) return capsLock == shift ? code + 32 : code;
  if (code >= 96 && code <= 111) {
    // Without Num Lock the whole keypad block types nothing, operators included. Shift has no
    // influence here.
    if (!numLock) return 0;
    switch (code) {
      case 106: return '*';
      case 107: return '+';
      case 109: return '-';
      case 110: return '.';
      case 111: return '/';
      // Without this case the default would turn 108 into 60, '<'.
      case 108: return 0;
      // 96-105 become the characters '0'-'9': 101 - 48 = 53, '5'.
      default: return code - 48;
    }
  }
  return 0;
}

int WebKey_result(int value) { return value != 0 ? WEBKEY_PASSED : WEBKEY_CONSUMED; }

}  // extern "C"
