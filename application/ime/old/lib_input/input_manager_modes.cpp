// The input manager's mode handlers: number, english by two-key selection, the symbol tables
// of modes 5, 6 and 7 with their pages, and the pinyin key table.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "chn_engine.h"
#include "input_manager_internal.h"

namespace ime {
namespace {

// Built-in tables (GB2312).
const char kDbcBuiltIn[] = ".,:;#$%&`~!?^_\\+-*/=|()[]{}<>'\"";
// Unlike the two-byte entries, "|" here is a single byte, which symbolKey sends with sendByte
// instead of sendText.
const char *const kSbcBuiltIn[] = {"\xA1\xA3", "\xA3\xAC", "\xA3\xBF", "\xA3\xA1", "\xA3\xBA", "\xA3\xBB",
                                   "\xA1\xA2", "|",        "\xA1\xAA", "\xA3\xA8", "\xA3\xA9", "\xA1\xB6",
                                   "\xA1\xB7", "\xA1\xBE", "\xA1\xBF", "\xA1\xB0"};
const char *const kFullBuiltIn[] = {"\xA3\xAC", "\xA1\xA3", "\xA3\xBF", "\xA3\xA1",
                                    "\xA3\xBA", "\xA3\xBB", "\xA1\xA2", "\xA1\xAD"};
const char kHalfBuiltIn[] = "\" .@_/+-*\\=()[]{}<>~!#$%^&'";

// Limits on the whole entries vector, not on one call, because addBytes and addPairs compare
// out.size() with them.
constexpr size_t kMaxDbc = 511, kMaxSbc = 512, kMaxMode5 = 63;

bool isDigitKey(int k) { return k >= kNumpad0 && k <= kNumpad0 + 9; }

void addBytes(std::vector<std::string> &out, std::string_view text, size_t max) {
  for (char c : text) {
    if (out.size() >= max) return;
    out.emplace_back(1, c);
  }
}

// Bytes are taken two at a time with no look at their values, and an odd last byte is dropped:
// five bytes give two entries.
void addPairs(std::vector<std::string> &out, std::string_view text, size_t max) {
  for (size_t i = 0; i + 1 < text.size() && out.size() < max; i += 2) out.emplace_back(text.substr(i, 2));
}

// A full-width part: UTF-8 converted to GB2312 when its first byte is 0x80 or above; false
// when it does not convert to double-byte characters only.
bool fullWidth(const std::string &configured, std::string &gb) {
  gb = configured;
  if (configured.empty() || static_cast<uint8_t>(configured[0]) < 0x80) return true;
  if (!utf8ToGb(configured, gb)) return false;
  // One single-byte character inside the text would put addPairs out of step for every pair after
  // it, so the whole text is refused. gb is already filled at this point; callers must use it only
  // when the result is true.
  for (char c : gb)
    if (static_cast<uint8_t>(c) < 0x80) return false;
  return true;
}

}  // namespace

// The english groups by number-pad digit: lower case, upper case, the digit.
const char *const kEnglishGroups[10] = {"", "", "abcABC2", "defDEF3", "ghiGHI4", "jklJKL5",
                                        "mnoMNO6", "pqrsPQRS7", "tuvTUV8", "wxyzWXYZ9"};

// Needs entries, mode and basePageSize set beforehand. A mode 7 table 400 wide gets (400 - 20) *
// 10 / 640 = 5 entries a page, while mode 5 gets 9 at any narrowed width.
void SymbolMode::layOut(int viewWidth) {
  pageSize = basePageSize;
  if (viewWidth >= 1 && viewWidth <= 639) pageSize = mode == IME_MODE_SYMBOL ? 9 : (viewWidth - 20) * basePageSize / 640;
  const int n = static_cast<int>(entries.size());
  if (pageSize > n) pageSize = n;
  // An empty table or a very small width gives 0 here; 1 keeps the division below valid.
  if (pageSize < 1) pageSize = 1;
  // Rounds up, so a partly filled last page counts: 35 entries at 10 a page make 44 / 10 = 4
  // pages. An empty table still has one page, which keeps page 0 valid.
  pages = n == 0 ? 1 : (n + pageSize - 1) / pageSize;
  page = 0;
  highlight = 0;
}

// Entries on the current page, which is fewer than pageSize on a short last page: with 35 entries
// at 10 a page, page 3 holds 35 - 30 = 5. The result depends on page, so callers that turn a page
// must change it before asking.
int SymbolMode::onPage() const {
  const int n = static_cast<int>(entries.size());
  const int rest = n - page * pageSize;
  return rest < pageSize ? (rest > 0 ? rest : 0) : pageSize;
}

// The configuration's text is used where it is given and converts, the built-in table otherwise. A
// mode that matches neither of the first two branches gets the mode 5 table.
std::unique_ptr<SymbolMode> makeSymbolMode(int mode, const Config &config, int viewWidth) {
  auto m = std::make_unique<SymbolMode>();
  m->mode = mode;
  if (mode == IME_MODE_DBC_SYMBOL) {
    addBytes(m->entries, config.dbc.empty() ? std::string_view(kDbcBuiltIn) : std::string_view(config.dbc), kMaxDbc);
    m->basePageSize = 10;
  } else if (mode == IME_MODE_PINYIN_SYMBOL) {
    std::string gb;
    if (!config.sbc.empty() && fullWidth(config.sbc, gb)) {
      addPairs(m->entries, gb, kMaxSbc);
    } else {
      // An empty setting takes the built-in symbols silently; only a setting that failed to
      // convert is logged.
      if (!config.sbc.empty()) IME_LOG(1, "[ime] sbcsymbol does not convert to GB2312, the built-in symbols are used\n");
      for (const char *e : kSbcBuiltIn) m->entries.emplace_back(e);
    }
    m->basePageSize = 8;
  } else {
    // Mode 5: a full-width part and a half-width part, split at the first ";1;".
    std::string full, half;
    bool fullGiven = false, halfGiven = false;
    const std::string &d = config.dsbc;
    const size_t split = d.find(";1;");
    // Sorts a part by its first byte, not by its position, so the full-width and half-width parts
    // may come in either order. If both parts are of one kind, the second replaces the first and
    // the other kind falls back to its built-in table.
    auto take = [&](const std::string &part) {
      if (part.empty()) return;
      if (static_cast<uint8_t>(part[0]) >= 0x80) {
        std::string gb;
        if (fullWidth(part, gb)) {
          full = gb;
          fullGiven = true;
        } else {
          IME_LOG(1, "[ime] dsbcsymbol does not convert to GB2312, the built-in symbols are used\n");
        }
      } else {
        half = part;
        halfGiven = true;
      }
    };
    // An empty setting also lands here, and take() ignores it, so both built-in parts are used.
    if (split == std::string::npos) {
      take(d);
    } else {
      take(d.substr(0, split));
      // Skips the three bytes of the separator. For two three-byte UTF-8 characters followed by
      // ";1;.,", split is 6 and the second part starts at byte 9, giving two full-width and two
      // half-width entries.
      take(d.substr(split + 3));
    }
    // Both parts share the limit of 63: 40 configured full-width symbols leave room for 23
    // half-width ones. Full-width entries come first, so they fill the first pages.
    if (fullGiven) addPairs(m->entries, full, kMaxMode5);
    else for (const char *e : kFullBuiltIn) m->entries.emplace_back(e);
    addBytes(m->entries, halfGiven ? std::string_view(half) : std::string_view(kHalfBuiltIn), kMaxMode5);
    // Ten a page while the half-width part stands alone or by default, eight with a full-width
    // part of the configuration's own.
    m->basePageSize = fullGiven ? 8 : 10;
  }
  // Comes last because the page count is worked out from the finished entries and basePageSize.
  m->layOut(viewWidth);
  return m;
}

// ---- The handlers: 3 consumed and redraw, 1 consumed, 2 not handled -----------------------

int Manager::numberKey(int k) {
  if (!isDigitKey(k)) return 2;
  IME_LOG(5, "[ime] pass %c to core\n", '0' + (k - kNumpad0));
  sendByte(static_cast<char>('0' + (k - kNumpad0)));
  return 3;
}

// Two keys make one character: the first digit opens a group, the second picks a place in it. Key
// 2 opens "abcABC2", then key 4 sends its fourth character, 'A'. r stays 2 unless a branch takes
// the key, and only then are the switch key and the space tried.
int Manager::englishKey(int k) {
  EnglishMode &e = english;
  int r = 2;
  const int d = isDigitKey(k) ? k - kNumpad0 : -1;
  if (e.open == 0) {
    if (d >= 2) {
      e.open = d;
      e.length = static_cast<int>(strlen(kEnglishGroups[d]));
      e.highlight = 0;
      r = 3;
    } else if (d == 1) {
      sendByte('1');
      r = 3;
    }
  } else if (d >= 0) {
    // Digits from 1 pick an entry. A 0, or a digit beyond the group's length, sends nothing and
    // leaves the group open, but is still consumed.
    if (d >= 1 && d <= e.length) {
      sendByte(kEnglishGroups[e.open][d - 1]);
      e.open = 0;
    }
    r = 3;
  } else if (k == kKeySelect || k == kKeyEnter) {
    sendByte(kEnglishGroups[e.open][e.highlight]);
    e.open = 0;
    r = 3;
  } else if (k == kKeyLeft) {
    if (e.highlight > 0) --e.highlight, r = 3;
  } else if (k == kKeyRight) {
    // At either end of the group the highlight stays put and r remains 2, so the key counts as not
    // handled.
    if (e.highlight < e.length - 1) ++e.highlight, r = 3;
  } else if (k == kKeyBack) {
    e.open = 0;
    r = 3;
  } else if (k == kKeyPageUp || k == kKeyPageDown || k == kKeyUp || k == kKeyDown) {
    r = config.upDownNotAnswer ? 3 : 2;
  }
  if (r == 2 && config.useDbcSbcCase) {
    if (config.switchSymbolValue > 0 && k == config.switchSymbolValue) {
      startTemporarySymbols(IME_MODE_DBC_SYMBOL);
      // Key 0 is a space only while no group is open, since an open group has already consumed it
      // above.
      r = 3;
    } else if (k == kNumpad0) {
      sendByte(' ');
      r = 3;
    }
  }
  return r;
}

int Manager::symbolKey(SymbolMode &s, int k) {
  const int n = static_cast<int>(s.entries.size());
  // The parameter index is an entry number in the whole table and hides the manager's mode index.
  // Numbers past the end are ignored, yet the key is still consumed by the callers below.
  auto send = [&](int index) {
    if (index < 0 || index >= n || s.entries[static_cast<size_t>(index)].empty()) return;
    const std::string &entry = s.entries[static_cast<size_t>(index)];
    IME_LOG(5, "[ime] pass %s to core\n", entry.c_str());
    if (entry.size() == 1) sendByte(entry[0]);
    else sendText(entry);
  };
  auto ends = [&] {
    if (temporarySymbols) {
      // Cleared before refresh() so that currentMode() already answers with the underlying mode. A
      // temporary table therefore lasts for one choice, while a table chosen as a mode stays open.
      temporarySymbols = 0;
      refresh();
    }
    return 3;
  };
  if (isDigitKey(k)) {
    const int d = k - kNumpad0;
    // Digits 1 to 9 are places 0 to 8 on the page and 0 is the tenth: on page 2 with 10 a page,
    // key 3 sends entry 22.
    send(s.page * s.pageSize + (d == 0 ? 9 : d - 1));
    return ends();
  }
  if (k == kKeySelect || k == kKeyEnter) {
    send(s.page * s.pageSize + s.highlight);
    return ends();
  }
  if (k == kKeyUp || k == kKeyPageUp) {
    if (s.page > 0) {
      --s.page;
      s.highlight = 0;
      return 3;
    }
    // With no page left to turn, the setting decides whether the key is swallowed or passed on as
    // not handled.
    return config.upDownNotAnswer ? 3 : 2;
  }
  if (k == kKeyDown || k == kKeyPageDown) {
    if (s.page < s.pages - 1) {
      ++s.page;
      s.highlight = 0;
      return 3;
    }
    return config.upDownNotAnswer ? 3 : 2;
  }
  if (k == kKeyLeft) {
    if (s.highlight > 0) {
      --s.highlight;
      return 3;
    }
    if (s.page > 0) {
      --s.page;
      // Lands on the last entry of the page before. onPage() is asked after --s.page, so it counts
      // the new page.
      s.highlight = s.onPage() - 1;
      return 3;
    }
    return 2;
  }
  if (k == kKeyRight) {
    // Compared with onPage() and not pageSize, so the highlight cannot move past the entries of a
    // short last page.
    if (s.highlight < s.onPage() - 1) {
      ++s.highlight;
      return 3;
    }
    if (s.page < s.pages - 1) {
      ++s.page;
      s.highlight = 0;
      return 3;
    }
    return 2;
  }
  // Goes back to the mode stored in returnIndex. It is set to -1 once used, so a second press does
  // not jump again until something stores a new index.
  if (s.mode == IME_MODE_SYMBOL && !config.useDbcSbcCase && config.switchSymbolValue > 0 &&
      k == config.switchSymbolValue && returnIndex >= 0) {
    index = returnIndex;
    returnIndex = -1;
    selectMode(modes[index]);
    return 3;
  }
  // Leaves a temporary table without sending a symbol; in a table that is a mode of its own, the
  // key is not handled.
  if (k == kKeyBack && temporarySymbols) return ends();
  return 2;
}

// The keyboard engine's codes; without the engine no key is handled.
int pinyinEngineCode(int k) {
  // Digits take codes 134 to 143 and letters 144 to 169, so the two ranges do not meet.
  if (isDigitKey(k)) return 134 + (k - kNumpad0);
  if (k >= 'A' && k <= 'Z') return 144 + (k - 'A');
  switch (k) {
    case kKeyBack:
    case kKeyDelete: return 130;
    case kKeyEnter:
    case ' ':
    case kKeySelect: return 131;
    case kKeyPageUp:
    case kKeyUp: return 133;
    case kKeyPageDown:
    case kKeyDown: return 132;
    case kKeyLeft: return 128;
    case kKeyRight: return 129;
    // A negative code tells pinyinKey to leave the engine alone, and not to create it for such a
    // key.
    default: return -1;
  }
}

namespace {

// The engine's rows into the pinyin mode's two view rows.
void copyRow(ImeCandidateRow &row, const char (*strings)[CHN_ROW_STRING], int count, int highlight) {
  // Bounds both the reads from strings and the row's own array. The loop still runs over every
  // item, so texts from a longer earlier row are blanked.
  count = std::clamp(count, 0, IME_ROW_ITEMS);
  row.count = count;
  for (int i = 0; i < IME_ROW_ITEMS; ++i) snprintf(row.items[i], sizeof row.items[i], "%s", i < count ? strings[i] : "");
  row.highlight = highlight;
}

int onSpellingRow(void *owner, const char (*strings)[CHN_ROW_STRING], int count, int highlight, int flags) {
  auto *m = static_cast<Manager *>(owner);
  copyRow(m->pinyinRows[0], strings, count, highlight);
  m->pinyinRows[0].engineState = flags & CHN_ROW_SELECTING ? CHN_STATE_SPELLING : 0;
  return m->pinyinRows[0].count;
}

int onCandidateRow(void *owner, const char (*strings)[CHN_ROW_STRING], int count, int highlight, int flags) {
  auto *m = static_cast<Manager *>(owner);
  ImeCandidateRow &row = m->pinyinRows[1];
  copyRow(row, strings, count, highlight);
  row.previousPage = (flags & CHN_ROW_PREVIOUS) != 0;
  row.nextPage = (flags & CHN_ROW_NEXT) != 0;
  row.numbered = (flags & CHN_ROW_ACTIVE) != 0;
  row.pageDirection = (flags & CHN_ROW_FORWARD) != 0;
  // Can use m->chn because pinyinKey stores the engine there before it registers this callback.
  row.engineState = ChnEngine_state(m->chn);
  // Tells the engine how many candidates fit the view's width, counted from the end the page was
  // turned from; without a view the clamped count stands.
  return m->view ? InputManagerView_fitCandidates(&row, row.pageDirection, m->view) : row.count;
}

bool isSpellingKey(int k) { return isDigitKey(k) || (k >= 'A' && k <= 'Z'); }

}  // namespace

// Committed codes to the edit window, a long phrase in pieces; 3.
int Manager::pinyinCodes(int result, const uint16_t *codes) {
  uint16_t piece[CHN_COMMIT_MAX];
  InputManager_sendCodes(static_cast<InputManager *>(this), codes, result);
  // The first codes came with the key's result; the rest of the phrase is fetched until the engine
  // returns zero or less.
  for (int n; (n = ChnEngine_takeCommitted(chn, piece)) > 0;) InputManager_sendCodes(static_cast<InputManager *>(this), piece, n);
  return 3;
}

// The key goes to the engine first, and the switch key and full-width space are tried only if it
// is left over. The engine is created at the first key that has a code.
int Manager::pinyinKey(int k) {
  const int code = pinyinEngineCode(k);
  int r = 2;
  if (code >= 0 && !chn) {
    chn = ChnEngine_new(this);
    ChnEngine_setCallbacks(chn, this, onSpellingRow, onCandidateRow);
  }
  if (code >= 0 && chn) {
    uint16_t codes[CHN_COMMIT_MAX] = {};
    const int result = ChnEngine_key(chn, code, codes);
    IME_LOG(7, "[ime] pinyin key %d -> engine code %d: %d\n", k, code, result);
    // A positive result means the engine used the key, except CHN_KEY_UNUSED_END, which matches
    // none of these branches and leaves r at 2. Codes are sent only if the first is not zero,
    // since a key can change the rows without committing text.
    if (result > 0 && result != CHN_KEY_UNUSED_END) {
      if (codes[0] != 0) pinyinCodes(result, codes);
      ChnEngine_refresh(chn);
      refresh();
      invalidate();
      r = 3;
    } else if (result < 0 && k == kNumpad0 + 1) {
      sendByte('1');
      r = 3;
    } else if (result == 0 && isSpellingKey(k)) {
      r = 3;  // a letter or digit that fits no spelling is swallowed
    }
  }
  if (r == 2 && config.useDbcSbcCase) {
    if (config.switchSymbolValue > 0 && k == config.switchSymbolValue) {
      startTemporarySymbols(IME_MODE_PINYIN_SYMBOL);
      r = 3;
    } else if (k == kNumpad0) {
      // The two bytes are the full-width space in GB2312. Key 0 gets here only when the engine's
      // result was not 0, because a result of 0 for a digit is swallowed above.
      sendText("\xA1\xA1");
      r = 3;
    }
  }
  return r;
}

// title is both input and output: its text is kept in the spelling row, then the whole row is
// replaced by the candidates, and finally the text is put back. Saving it first matters, as the
// assignment overwrites it.
void Manager::refreshPinyin(ImeCandidateRow &title) {
  snprintf(pinyinRows[0].title, sizeof pinyinRows[0].title, "%s", title.title);
  char prefix[256] = "";
  if (chn) ChnEngine_spellingPrefix(chn, prefix, sizeof prefix);
  if (view) {
    InputManagerView_setPrefix(view, prefix);
    InputManagerView_setRows(view, pinyinRows, 2);
  }
  title = pinyinRows[1];
  snprintf(title.title, sizeof title.title, "%s", pinyinRows[0].title);
}

}  // namespace ime
