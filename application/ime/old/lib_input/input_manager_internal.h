// The input manager's record and the pieces its files share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "input_manager.h"
#include "input_manager_view.h"
#include "mc_thread.h"
#include "sdk_print.h"

#define IME_LOG(level, ...) SDK_LOG("debug-ime-level", (level), __VA_ARGS__)

struct HzDataManager;
struct ChnEngine;

namespace ime {

constexpr int kNumpad0 = 96;
constexpr int kKeyBack = 8, kKeyEnter = 13, kKeyEscape = 27, kKeyPageUp = 33, kKeyPageDown = 34, kKeyLeft = 37,
              kKeyUp = 38, kKeyRight = 39, kKeyDown = 40, kKeySelect = 41, kKeyDelete = 46;
constexpr int kMaxModes = 19;
constexpr int kModeHandlers = 19;

extern const char *const kEnglishGroups[10];

struct Config {
  std::string defaultIme, dbc, sbc, dsbc;
  int keyStartImeValue = 0;
  int switchSymbolValue = 0;
  bool useDbcSbcCase = false, moveCloseIme = false, closeSwitchIme = false, upDownNotAnswer = false,
       inPasswordShow = false;
};

struct EnglishMode {
  int open = 0;  // the open group's digit, 0 none
  int length = 0;
  int highlight = 0;
};

struct SymbolMode {
  int mode = IME_MODE_SYMBOL;
  std::vector<std::string> entries;  // one- or two-byte GB2312
  int basePageSize = 10;
  int pageSize = 10;
  int page = 0, pages = 1, highlight = 0;
  // Pages laid out again for a view width (1 to 639 narrows them); back to the first page.
  void layOut(int viewWidth);
  int onPage() const;
};

std::unique_ptr<SymbolMode> makeSymbolMode(int mode, const Config &config, int viewWidth);
// UTF-8 to GB2312 through the box's converters; false when it does not convert.
bool utf8ToGb(const std::string &utf8, std::string &gb);

struct Manager {
  McMutex lock = 0;
  Config config;
  int modes[kMaxModes] = {};
  int count = 0;
  int index = 0;
  bool modeChanged = false;
  bool handlers[kModeHandlers] = {};  // created on first use
  EnglishMode english;
  std::unique_ptr<SymbolMode> symbols[3];  // modes 5, 6, 7
  int x = 0, y = 0, width = 640, height = 80;
  int returnIndex = -1;
  std::string name = "InputMethod";
  int64_t lastSwitchMs = 0;
  uint32_t flags = 0;
  int temporarySymbols = 0;
  GfxWindow *window = nullptr;
  GfxWindow *editWindow = nullptr;
  HzDataManager *engine = nullptr;
  ChnEngine *chn = nullptr;        // the keyboard pinyin engine, made on first use
  ImeCandidateRow pinyinRows[2]{};  // spellings, candidates
  InputManagerView *view = nullptr;
  ImeCandidateRow row{};

  int currentMode() const { return temporarySymbols ? temporarySymbols : (index < count ? modes[index] : 0); }
  SymbolMode *symbolMode(int mode);
  void createWindow();
  void selectMode(int mode);
  void refresh();
  int paint();
  void show(bool on);
  void postShown(int shown);
  void invalidate();
  int keyDown(int message, int k);
  void switchNext();
  int handleKey(int k);
  void onEditStatus(int status);
  void place(int x1, int y1, int x2, int y2);
  void viewSizeChanged(uintptr_t size);
  void startTemporarySymbols(int mode);
  int numberKey(int k);
  int englishKey(int k);
  int symbolKey(SymbolMode &s, int k);
  int pinyinKey(int k);
  int pinyinCodes(int result, const uint16_t *codes);
  void refreshPinyin(ImeCandidateRow &title);
  int sendByte(char c);
  int sendText(std::string_view gb);
};

}  // namespace ime

struct InputManager : ime::Manager {};
