// The input manager: its record and configuration, the mode cycle, the window "InputMethod"
// and its procedure, the switch key, the key road through the mode handlers, the edit status
// and the text sent to the edit window.
#include <cstring>
#include <new>

#include "chn_engine.h"
#include "configure.h"
#include "hz_data_manager.h"
#include "input_manager_internal.h"
#include "sdk_ucnv.h"

namespace ime {
namespace {

constexpr int kSwitchKey = 0x1013, kSwitchKeyF9 = 0x78;
constexpr int kEventHandlerTimer = 0x1001;
constexpr int kWindowStyle = 0x1528;
constexpr int kImeZorder = 0xFFFF0;
// Room for one sent text in UTF-16 units, the terminating zero included.
constexpr size_t kTextUnits = 256;
const char kDefaultModes[] = "number;english;symbol;pinyin";

int64_t nowMs() { return sdk_time_getMs(); }

// Holds the manager's lock for a scope, so that each early return in the entry points below
// unlocks. Copying is forbidden because a copy would unlock a second time.
class Hold {
 public:
  explicit Hold(McMutex &m) : m_(m) { McMutex_lock(&m_); }
  ~Hold() { McMutex_unlock(&m_); }
  Hold(const Hold &) = delete;
  Hold &operator=(const Hold &) = delete;

 private:
  McMutex &m_;
};

std::string text(intptr_t p) { return p ? std::string(reinterpret_cast<const char *>(p)) : std::string(); }

Config readConfig() {
  Config c;
  ConfigureApi *api = Configure_getApi();
  int32_t value = 0;
  intptr_t pointer = 0;
  // This first value decides whether there is a configuration at all; when it cannot be read, the
  // defaults of Config are returned untouched.
  if (!api || Configure_getValue(api, 179, &pointer) != 0) {
    sdk_printf("[ime]inputmethod read config file failed\n");
    return c;
  }
  c.defaultIme = text(pointer);
  auto flag = [&](int id) {
    // Zeroed before each read, so an item that cannot be read counts as false instead of repeating
    // the previous item's value.
    value = 0;
    Configure_getValue(api, id, &value);
    return value != 0;
  };
  c.useDbcSbcCase = flag(184);
  c.moveCloseIme = flag(185);
  c.closeSwitchIme = flag(186);
  c.upDownNotAnswer = flag(189);
  c.inPasswordShow = flag(181);
  value = 0;
  Configure_getValue(api, 187, &value);
  c.keyStartImeValue = value;
  value = 0;
  Configure_getValue(api, 188, &value);
  c.switchSymbolValue = value;
  // Only the strings for the chosen way of handling symbols are read; the others keep their
  // defaults.
  if (c.useDbcSbcCase) {
    pointer = 0;
    Configure_getValue(api, 180, &pointer);
    c.dbc = text(pointer);
    pointer = 0;
    Configure_getValue(api, 182, &pointer);
    c.sbc = text(pointer);
  } else {
    pointer = 0;
    Configure_getValue(api, 183, &pointer);
    c.dsbc = text(pointer);
  }
  return c;
}

// Runs on both sources of configuration, before the mode list is parsed, because
// InputManager_setModeList depends on the final useDbcSbcCase.
void checkConfig(Config &c) {
  if (c.useDbcSbcCase && c.switchSymbolValue <= 0) {
    sdk_printf("[ime] use_dbc_sbc_case ,quick_switch_symbol key value need!!!\n");
    c.useDbcSbcCase = false;
  }
  if (!c.useDbcSbcCase && c.switchSymbolValue >= kNumpad0 && c.switchSymbolValue <= kNumpad0 + 9) {
    sdk_printf("[ime] not use use_dbc_sbc_case,quick_switch_symbol key value  can't define 0~9\n");
    // Zero means no switch key to handleKey, so the numpad digits stay free for typing.
    c.switchSymbolValue = 0;
  }
}

// GB2312 (or GBK) bytes to zero-terminated UTF-16, at most kTextUnits - 1 units.
size_t gbToUtf16(std::string_view gb, uint16_t *out) {
  SdkCharsetConverter *cnv = sdk_ucnv_open("gbk");
  if (!cnv) return 0;
  // units goes in as the room, 255, and comes back as the number written, so the terminator below
  // always has a slot. Longer text is cut.
  int units = static_cast<int>(kTextUnits - 1), bytes = static_cast<int>(gb.size());
  cnv->ops->toUnicode(cnv, out, &units, gb.data(), &bytes);
  cnv->ops->close(cnv);
  out[units] = 0;
  return static_cast<size_t>(units);
}

}  // namespace

bool utf8ToGb(const std::string &utf8, std::string &gb) {
  SdkCharsetConverter *from = sdk_ucnv_open("UTF-8"), *to = sdk_ucnv_open("gbk");
  bool ok = from && to;
  if (ok) {
    // Neither buffer can be too small: UTF-8 never has fewer bytes than UTF-16 has units, and GBK
    // takes at most two bytes a unit. A three-byte hanzi becomes one unit and then two bytes.
    std::vector<uint16_t> units(utf8.size() + 1);
    int n = static_cast<int>(units.size()), bytes = static_cast<int>(utf8.size());
    ok = from->ops->toUnicode(from, units.data(), &n, utf8.data(), &bytes) == 1;
    std::vector<char> out(static_cast<size_t>(n) * 2 + 1);
    int length = static_cast<int>(out.size()), count = n;
    ok = ok && to->ops->fromUnicode(to, out.data(), &length, units.data(), &count, SDK_UCNV_UNENCODABLE_QUESTION) == 1;
    // Assigned only when both conversions worked; otherwise the caller's string keeps its old
    // content.
    if (ok) gb.assign(out.data(), static_cast<size_t>(length));
  }
  if (from) from->ops->close(from);
  if (to) to->ops->close(to);
  return ok;
}

// Null for a mode outside the symbol range, which callers use as the test for a symbol mode. A
// mode is made on first use, with the configuration and width of that moment, and kept.
SymbolMode *Manager::symbolMode(int mode) {
  if (mode < IME_MODE_SYMBOL || mode > IME_MODE_PINYIN_SYMBOL) return nullptr;
  auto &slot = symbols[mode - IME_MODE_SYMBOL];
  if (!slot) slot = makeSymbolMode(mode, config, width);
  return slot.get();
}

void Manager::createWindow() {
  // Callers may ask for the window each time they need it. After a failed creation window is still
  // null, so the next call tries again.
  if (window) return;
  GfxWindowCreate create{};
  create.user = this;
  create.callback = InputManager_windowProc;
  create.width = 640;
  create.height = 80;
  create.style = kWindowStyle;
  create.name = name.c_str();
  window = gfx_window_create(&create);
  if (!window) {
    sdk_printf("%s(%ld) : breakpoint!\n", __FILE__, static_cast<long>(__LINE__));
    sdk_printf("[ime]grx_window_create failed!!!\n");
    sdk_debugBreak();
    return;
  }
  gfx_window_show(window, XWND_SHOW_MINIMIZE);
  gfx_window_set_zorder(window, kImeZorder);
  // The window is left hidden here; show(true) brings it up once there is a row to paint.
  gfx_window_show(window, XWND_SHOW_HIDE);
  gfx_window_send_message(window, XWND_MSG_MANAGER, XWND_MANAGER_PAUSE_PAINT, 1);
  width = 640;
  height = 80;
  gfx_window_set_rect(window, x, y, width, height);
  flags |= IME_STATE_WINDOW_CREATED;
}

// Uses up modeChanged: the callers set it when index moves, and only then do page, highlight and
// English state start afresh. Selecting the same mode again keeps the user's place.
void Manager::selectMode(int mode) {
  if (mode >= 0 && mode < kModeHandlers) handlers[mode] = true;
  if (SymbolMode *s = symbolMode(mode); s && modeChanged) {
    s->page = 0;
    s->highlight = 0;
  }
  if (mode == IME_MODE_ENGLISH && modeChanged) english = EnglishMode{};
  modeChanged = false;
}

// Rebuilds the row from the state of the current mode and hands it to the view. paint() only draws
// what the view was given, so a change of state needs refresh() first and invalidate() after it.
void Manager::refresh() {
  ImeCandidateRow r{};
  r.highlight = -1;
  r.pages = 1;
  const int mode = currentMode();
  const char *title = "";
  switch (mode) {
    case IME_MODE_NUMBER: title = "123"; break;
    case IME_MODE_ENGLISH:
    case IME_MODE_DBC_SYMBOL: title = "Abc"; break;
    case IME_MODE_PINYIN:
    case IME_MODE_PINYIN_SYMBOL: title = "\xC6\xB4\xD2\xF4"; break;  // 拼音
    case IME_MODE_SYMBOL: title = "@&"; break;
    default: break;
  }
  snprintf(r.title, sizeof r.title, "%s", title);
  if (mode == IME_MODE_ENGLISH && english.open) {
    for (int i = 0; i < english.length && i < IME_ROW_ITEMS; ++i) r.items[i][0] = kEnglishGroups[english.open][i];
    r.count = english.length;
    r.highlight = english.highlight;
  } else if (SymbolMode *s = symbolMode(mode)) {
    // Entries are one flat list: page 2 with a page size of 8 starts at entry 16.
    const int first = s->page * s->pageSize;
    r.count = s->onPage();
    if (r.count > IME_ROW_ITEMS) r.count = IME_ROW_ITEMS;
    for (int i = 0; i < r.count; ++i)
      snprintf(r.items[i], sizeof r.items[i], "%s", s->entries[static_cast<size_t>(first + i)].c_str());
    r.highlight = s->highlight;
    r.page = s->page;
    r.pages = s->pages;
    r.previousPage = s->page > 0;
    r.nextPage = s->page + 1 < s->pages;
  }
  // Pinyin leaves before the single-row call at the end; row still keeps the titled row for
  // InputManager_getState.
  if (mode == IME_MODE_PINYIN) {
    refreshPinyin(r);
    row = r;
    return;
  }
  row = r;
  if (view) InputManagerView_setRows(view, &row, 1);
}

int Manager::paint() {
  if (!view || !window) return 0;
  InputManagerView_setRect(view, x, y, width, height);
  return InputManagerView_paint(view, window, 0, 0, 0, 0);
}

void Manager::show(bool on) {
  if (window) gfx_window_show(window, on ? XWND_SHOW_SHOW : XWND_SHOW_HIDE);
}

void Manager::postShown(int shown) {
  if (window) gfx_window_post_message(window, XWND_MSG_SYSTEM, IME_EVENT_SHOWN, static_cast<uintptr_t>(shown));
}

void Manager::invalidate() {
  if (window) gfx_window_invalidate_rect(window, 0, 0, width, height);
}

// Leaves index and the mode list as they are, and starts at the first page whatever modeChanged
// says. switchNext and the escape key end it by setting temporarySymbols to 0.
void Manager::startTemporarySymbols(int mode) {
  temporarySymbols = mode;
  if (SymbolMode *s = symbolMode(mode)) {
    s->page = 0;
    s->highlight = 0;
  }
}

int Manager::keyDown(int message, int k) {
  // While the window is shown, main-row digits become numpad digits so the mode handlers see one
  // set of codes: '5' is 53 and becomes 101. Hidden, the key is left as it came.
  if ((flags & IME_STATE_SHOWN) && message == XWND_MSG_KEYDOWN && k >= '0' && k <= '9') {
    k += 48;
    IME_LOG(7, "[ime]NUMPAD key transform to NUM key\n");
  }
  IME_LOG(7, "[ime]begin proc keydown event wParam=%d, lParam=%d, tm=%lld\n", k, 0, static_cast<long long>(nowMs()));
  const int extra = config.keyStartImeValue;
  // The configured extra key is ignored when it is a digit or a capital letter code, since those
  // keys are needed for typing.
  const bool switchKey = k == kSwitchKey || k == kSwitchKeyF9 ||
                         (extra > 0 && k == extra && !(extra >= '0' && extra <= '9') && !(extra >= 'A' && extra <= 'Z'));
  // Asks for ENABLED and not SHOWN, because this key is also what opens a hidden input method.
  if (switchKey && (flags & IME_STATE_ENABLED)) {
    temporarySymbols = 0;
    switchNext();
    return 2;
  }
  if (!(flags & IME_STATE_SHOWN)) return 1;
  const int r = handleKey(k);
  // handleKey answers 3 when the display has to be rebuilt and 1 when the key was used without
  // that. Both become 2 for the window procedure; the rest becomes 1, a key left unused.
  if (r == 3) {
    refresh();
    invalidate();
    IME_LOG(7, "[ime]end proc keydown event tm=%lld\n", static_cast<long long>(nowMs()));
    return 2;
  }
  return r == 1 ? 2 : 1;
}

void Manager::switchNext() {
  if (!(flags & IME_STATE_ENABLED)) return;
  IME_LOG(5, "[ime] InputManager_switch IME_CMD_NEXT enter\n");
  // Done while index still points at the mode being left; after the step below currentMode() would
  // no longer tell that it was pinyin.
  if (currentMode() == IME_MODE_PINYIN && chn) {
    ChnEngine_reset(chn);
    pinyinRows[0] = ImeCandidateRow{};
    pinyinRows[1] = ImeCandidateRow{};
  }
  flags |= IME_STATE_OPENED;
  lastSwitchMs = nowMs();
  // The first press only opens the current mode; later presses step. With four modes, index 3
  // steps to 4 and wraps to 0, or with closeSwitchIme stays at 4 and takes the closing branch
  // below.
  if (flags & IME_STATE_CYCLING) {
    ++index;
    if (config.useDbcSbcCase)
      while (index < count && modes[index] == IME_MODE_SYMBOL) ++index;
    if (index >= count && !config.closeSwitchIme) index = 0;
    modeChanged = true;
  }
  // Comes before selectMode, because creating the window sets the width a symbol mode is made
  // with.
  createWindow();
  if (index < count) {
    selectMode(modes[index]);
    refresh();
    flags |= IME_STATE_ENABLED | IME_STATE_CYCLING | IME_STATE_SHOWN;
    show(true);
    postShown(1);
  } else {
    // Past the last mode with closeSwitchIme: the input method closes, and the window goes.
    flags &= ~(IME_STATE_OPENED | IME_STATE_CYCLING | IME_STATE_SHOWN);
    temporarySymbols = 0;
    // The next opening starts at the first mode, and with CYCLING cleared it does not step past
    // it.
    index = 0;
    show(false);
    postShown(0);
  }
  invalidate();
}

int Manager::handleKey(int k) {
  if (!(flags & IME_STATE_ENABLED)) return -1;
  if (k == kKeyEscape && (flags & IME_STATE_OPENED) && (flags & IME_STATE_SHOWN)) {
    // ENABLED and index stay, so the switch key opens the input method again in the same mode.
    flags &= ~(IME_STATE_OPENED | IME_STATE_CYCLING | IME_STATE_SHOWN);
    temporarySymbols = 0;
    IME_LOG(5, "[ime] recive TAVRIX_KEYCODE_ESCAPE,exit\n");
    show(false);
    postShown(0);
    invalidate();
    return 3;
  }
  const int mode = currentMode();
  // 2 means the key was not used, and it stays so for a mode without a handler here. Only such a
  // key reaches the symbol switch and the space below.
  int r = 2;
  if (mode == IME_MODE_NUMBER) r = numberKey(k);
  else if (mode == IME_MODE_ENGLISH) r = englishKey(k);
  else if (mode == IME_MODE_PINYIN) r = pinyinKey(k);
  else if (SymbolMode *s = symbolMode(mode)) r = symbolKey(*s, k);
  if (!config.useDbcSbcCase && mode != IME_MODE_SYMBOL && r == 2 && mode != IME_MODE_CLOSED &&
      mode != IME_MODE_ZHUYIN) {
    if (config.switchSymbolValue > 0 && k == config.switchSymbolValue) {
      for (int i = 0; i < count; ++i)
        if (modes[i] == IME_MODE_SYMBOL) {
          // Remembers the mode to come back to: from English at index 1 with symbols at 2,
          // returnIndex is 1 and index 2. If the list has no symbol mode, the key stays unused.
          returnIndex = index;
          index = i;
          modeChanged = true;
          selectMode(IME_MODE_SYMBOL);
          return 3;
        }
    } else if (k == kNumpad0) {
      // A numpad zero the mode had no use for types a space. checkConfig keeps the symbol switch
      // key off the numpad digits, so the two cannot compete.
      sendByte(' ');
      return 3;
    }
  }
  return r;
}

void Manager::onEditStatus(int status) {
  // Status 2 counts as usable only when inPasswordShow allows it.
  const bool usable = status == 1 || (status == 2 && config.inPasswordShow);
  const bool shown = flags & IME_STATE_SHOWN;
  if (usable && !(config.moveCloseIme && shown)) {
    flags |= IME_STATE_ENABLED;
    InputManagerView_loadSkin(view);
    // OPENED outlives the loss of an edit field, so the window comes back by itself when a usable
    // one is entered. CYCLING is set with it, so the next switch key steps on.
    if (flags & IME_STATE_OPENED) {
      createWindow();
      refresh();
      show(true);
      flags |= IME_STATE_SHOWN | IME_STATE_CYCLING;
    }
    return;
  }
  if ((flags & IME_STATE_OPENED) && shown) {
    // With moveCloseIme a non-zero status ends the session for good, while status 0 only hides the
    // window and lets it return later.
    if (config.moveCloseIme && status != 0) flags &= ~IME_STATE_OPENED;
    show(false);
    postShown(0);
    flags &= ~IME_STATE_SHOWN;
  }
  // Until the next usable status the switch key does nothing, as keyDown and switchNext both ask
  // for ENABLED.
  flags &= ~(IME_STATE_ENABLED | IME_STATE_CYCLING);
}

int Manager::sendText(std::string_view gb) {
  if (!editWindow) return -1;
  uint16_t record[kTextUnits];
  gbToUtf16(gb, record);
  IME_LOG(5, "[ime] input:%.*s\n", static_cast<int>(gb.size()), gb.data());
  // The record is on this function's stack, so the receiver has to be done with it when the send
  // returns; posting the message would leave it a dead pointer.
  gfx_window_send_message(editWindow, IME_MSG_TEXT, reinterpret_cast<uintptr_t>(record), 0);
  return 1;
}

int Manager::sendByte(char c) {
  if (!editWindow) return -1;
  // Through uint8_t first, so a byte such as 0xB0 becomes 0x00B0 and not 0xFFB0 where char is
  // signed.
  uint16_t record[2] = {static_cast<uint16_t>(static_cast<uint8_t>(c)), 0};
  IME_LOG(5, "[ime] InputManager_SendInt send %d \n", c - 48);
  gfx_window_send_message(editWindow, IME_MSG_TEXT, reinterpret_cast<uintptr_t>(record), 0);
  return 1;
}

}  // namespace ime

using ime::Hold;

extern "C" {

InputManager *InputManager_newWithConfig(const InputManagerConfig *config) {
  auto *m = new (std::nothrow) InputManager;
  if (!m) return nullptr;
  // Must come before InputManager_setModeList below, which takes the lock itself.
  McMutex_init(&m->lock);
  if (config) {
    auto s = [](const char *t) { return t ? std::string(t) : std::string(); };
    m->config.defaultIme = s(config->defaultIme);
    m->config.keyStartImeValue = config->keyStartImeValue;
    m->config.switchSymbolValue = config->switchSymbolValue;
    m->config.useDbcSbcCase = config->imeFlags & IME_USE_DBC_SBC_CASE;
    m->config.moveCloseIme = config->imeFlags & IME_MOVE_CLOSE_IME;
    m->config.closeSwitchIme = config->imeFlags & IME_CLOSE_SWITCH_IME;
    m->config.upDownNotAnswer = config->imeFlags & IME_UP_DOWN_NOT_ANSWER;
    m->config.inPasswordShow = config->imeFlags & IME_IN_PASSWORD_SHOW;
    if (m->config.useDbcSbcCase) {
      m->config.dbc = s(config->dbcSymbol);
      m->config.sbc = s(config->sbcSymbol);
    } else {
      m->config.dsbc = s(config->dsbcSymbol);
    }
  } else {
    m->config = ime::readConfig();
  }
  ime::checkConfig(m->config);
  const std::string list = m->config.defaultIme.empty() ? ime::kDefaultModes : m->config.defaultIme;
  InputManager_setModeList(m, list.c_str());
  m->createWindow();
  m->view = InputManagerView_new();
  m->engine = HzDataManager_new();
  if (list.find("pinyin") != std::string::npos && list.find("zhuyin") != std::string::npos)
    sdk_printf("[ime] pinyin zhuyin can't use together !!!\n");
  return m;
}

InputManager *InputManager_new(void) { return InputManager_newWithConfig(nullptr); }

void InputManager_delete(InputManager *m) {
  if (!m) return;
  {
    Hold hold(m->lock);
    // The window goes first and under the lock, since its callback carries a pointer to this
    // manager. The scope ends before the lock is destroyed.
    if (m->window) {
      gfx_window_show(m->window, XWND_SHOW_MINIMIZE);
      gfx_window_destroy(m->window);
      m->window = nullptr;
    }
    InputManagerView_delete(m->view);
    m->view = nullptr;
  }
  // Kept aside because the record is freed before the engine, which is deleted last.
  HzDataManager *engine = m->engine;
  ChnEngine_delete(m->chn);
  McMutex_destroy(&m->lock);
  delete m;
  HzDataManager_delete(engine);
}

int InputManager_setModeList(InputManager *m, const char *names) {
  // A null or empty list changes nothing and still counts as success.
  if (!m || !names || !*names) return 1;
  Hold hold(m->lock);
  int position = 0;
  std::string_view rest(names);
  while (position < ime::kMaxModes) {
    const size_t semicolon = rest.find(';');
    const std::string_view name = rest.substr(0, semicolon);
    int mode = -1;
    if (name == "number") mode = IME_MODE_NUMBER;
    else if (name == "english") mode = IME_MODE_ENGLISH;
    else if (name == "symbol") mode = IME_MODE_SYMBOL;
    else if (name == "pinyin") mode = IME_MODE_PINYIN;
    else if (name == "zhuyin") mode = IME_MODE_ZHUYIN;
    // Here the symbol name ends the list: "number;english;symbol;pinyin" gives two modes, and the
    // names after it are not read.
    if (mode == IME_MODE_SYMBOL && m->config.useDbcSbcCase) break;
    // An unknown name still takes a position, and the slot keeps the mode it held before.
    if (mode >= 0) m->modes[position] = mode;
    ++position;
    if (semicolon == std::string_view::npos) break;
    rest.remove_prefix(semicolon + 1);
  }
  m->count = position;
  // A shorter list may leave index past its end, so it goes back to the first mode.
  if (m->index >= m->count) m->index = 0;
  return 1;
}

int InputManager_switchToMode(InputManager *m, int mode) {
  if (!m) return 0;
  Hold hold(m->lock);
  IME_LOG(5, "[ime] InputManager_switchToMode %d\n", mode);
  m->createWindow();
  for (int i = 0; i < m->count; ++i)
    if (m->modes[i] == mode) {
      // Set only when the position moves, so asking for the mode already in use keeps its page and
      // highlight. A mode not in the list leaves index alone.
      if (i != m->index) m->modeChanged = true;
      m->index = i;
      break;
    }
  m->selectMode(mode);
  m->refresh();
  m->flags |= 0x17;
  m->show(true);
  m->postShown(1);
  return 1;
}

// Takes the lock once for the whole message, which is why the cases call the manager's own methods
// and not the locking entry points. 2 reports a message as handled, 1 as not used.
int InputManager_windowProc(void *user, int message, uintptr_t p1, uintptr_t p2) {
  auto *m = static_cast<InputManager *>(user);
  if (!m) return 1;
  Hold hold(m->lock);
  switch (message) {
    case 1: {
      // A zero p1 detaches the edit window; sendText and sendByte then return -1.
      m->editWindow = reinterpret_cast<GfxWindow *>(p1);
      IME_LOG(5, "[ime] SetEditWindow:%s\n", m->editWindow ? gfx_window_get_name(m->editWindow) : "(none)");
      if (m->editWindow && m->window)
        gfx_window_post_message(m->editWindow, IME_MSG_INPUT_WINDOW, reinterpret_cast<uintptr_t>(m->window), 0);
      return 1;
    }
    case 7:
    case XWND_MSG_KEYDOWN:
      return m->keyDown(message, static_cast<int>(p1));
    case ime::kEventHandlerTimer:
      return 1;  // the keyboard engine has no timed work
    case XWND_MSG_PAINT:
      if (!m->view) IME_LOG(7, "[ime]InputManager_paint wrong!\n");
      return m->paint();
    case IME_MSG_CARET:
      m->place(static_cast<int>(p1), static_cast<int>(p2), static_cast<int>(p1) + m->width,
               static_cast<int>(p2) + m->height);
      return 2;
    case IME_MSG_EDITING:
      m->onEditStatus(static_cast<int>(p1));
      return 2;
    case XWND_MSG_STATE:
      if (p1 == XWND_STATE_RESIZED) m->viewSizeChanged(p2);
      return 1;
    default:
      return 1;
  }
}

int InputManager_SendInt(InputManager *m, int ch) { return m ? m->sendByte(static_cast<char>(ch)) : -1; }

int InputManager_sendText(InputManager *m, const char *text) {
  return m && text ? m->sendText(text) : -1;
}

int InputManager_sendCodes(InputManager *m, const uint16_t *codes, int count) {
  if (!m || !codes || count <= 0) return -1;
  std::string gb;
  for (int i = 0; i < count; ++i) {
    // High byte first, the order of GB text: the code 0xD6D0 becomes the bytes D6 D0.
    gb += static_cast<char>(codes[i] >> 8);
    gb += static_cast<char>(codes[i] & 0xFF);
  }
  IME_LOG(5, "[ime] pass len %d to core\n", count);
  return m->sendText(gb);
}

void InputManager_place(InputManager *m, int x1, int y1, int x2, int y2) {
  if (!m) return;
  Hold hold(m->lock);
  m->place(x1, y1, x2, y2);
}

void InputManager_getState(InputManager *m, InputManagerState *s) {
  if (!m || !s) return;
  // Copied under the lock so that flags, mode and row belong to the same moment. The window
  // pointers are lent, not handed over.
  Hold hold(m->lock);
  *s = InputManagerState{};
  s->flags = m->flags;
  s->mode = m->currentMode();
  s->index = m->index;
  s->count = m->count;
  for (int i = 0; i < ime::kMaxModes; ++i) s->modes[i] = m->modes[i];
  s->x = m->x;
  s->y = m->y;
  s->width = m->width;
  s->height = m->height;
  s->window = m->window;
  s->editWindow = m->editWindow;
  s->row = m->row;
}

}  // extern "C"
