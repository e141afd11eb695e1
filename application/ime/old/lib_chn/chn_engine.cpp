// The keyboard pinyin engine: the keys of the three states (spelling, selecting a candidate,
// associating), the commit of GB2312 codes and the hand-over of both rows with page fitting.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "chn_engine_internal.h"
#include "sdk_print.h"

// Routes each key by the engine's state: spelling keys extend the syllables and look the
// candidates up again, commit moves on to selecting, and picking a single hanzi can open a chain
// of associated characters. Committed text passes through a pending queue that hands out limited
// pieces. Keys only change state; the rows reach the owner when ChnEngine_refresh runs, and the
// owner's answer about how many candidates fit trims the current page, which decides what digits
// and paging refer to next.
#define IME_LOG(level, ...) SDK_LOG("debug-ime-level", (level), __VA_ARGS__)

namespace {

using chn::kPageItems;

bool isLetter(int code) { return code >= IME_KEY_LETTER_A && code < IME_KEY_LETTER_A + 26; }
bool isDigit(int code) { return code >= IME_KEY_DIGIT0 && code < IME_KEY_DIGIT0 + 10; }
int digitOf(int code) { return code - IME_KEY_DIGIT0; }
// Digits 1-9 name items 1-9 of the page, 0 the tenth.
int itemOfDigit(int d) { return d == 0 ? 9 : d - 1; }

// The candidates of the chosen spellings: single hanzi for one position, else phrases.
void lookUp(ChnEngine &e) {
  // The number of chosen syllables also selects the result list: two syllables read lists[1]. The
  // strings are copied out, so the candidates do not depend on that list staying unchanged.
  const int n = e.spell.chosenCount();
  std::vector<std::string> items;
  if (n > 0) {
    char chosen[chn::kPositions][10];
    e.spell.chosen(chosen, n);
    const int count = ImeLookup_syllables(e.data, chosen, n);
    const auto &list = e.data->candidates.lists[static_cast<size_t>(n - 1)];
    for (int i = 0; i < count; ++i) items.emplace_back(list[static_cast<size_t>(i)].data());
  }
  e.candidates.set(std::move(items));
}

// Leaves the pending codes alone on purpose: commitCandidate calls this after queueing its text,
// and clearing them here would lose the rest of a long phrase.
void resetAll(ChnEngine &e) {
  e.spell.reset();
  e.candidates.clear();
  e.lx.reset();
  e.state = CHN_STATE_SPELLING;
}

// Writes the text's codes (the first CHN_COMMIT_MAX, the rest kept); their count.
int commitText(ChnEngine &e, const std::string &gb, uint16_t *codes) {
  // A new commit discards whatever is still queued, so the caller must drain
  // ChnEngine_takeCommitted before sending a key that can commit.
  e.pending.clear();
  // Bytes are taken in pairs, high byte first: B0 A1 becomes 0xB0A1. An odd last byte is dropped.
  for (size_t i = 0; i + 1 < gb.size(); i += 2)
    e.pending.push_back(static_cast<uint16_t>(static_cast<uint8_t>(gb[i]) << 8 | static_cast<uint8_t>(gb[i + 1])));
  return ChnEngine_takeCommitted(&e, codes);
}

// The pick of candidate `index`: its codes; after a single hanzi the association begins.
int commitCandidate(ChnEngine &e, int index, uint16_t *codes) {
  // Text and reading are copied first because resetAll below empties both the candidates and the
  // spelling they come from.
  const std::string text = e.candidates.item(index);
  std::string reading;
  if (e.spell.chosenCount() > 0) {
    const chn::SpellPosition &p = e.spell.position(0);
    reading = p.alternatives[static_cast<size_t>(p.chosen)];
  }
  const int n = commitText(e, text, codes);
  resetAll(e);
  // Two bytes are one GB2312 hanzi; phrases never start an association. The state changes only
  // after the reset, which would otherwise put it back to spelling.
  if (text.size() == 2 && e.lx.getResult(text.c_str(), reading.c_str()) > 0) e.state = CHN_STATE_ASSOCIATING;
  else e.lx.reset();
  IME_LOG(7, "[ime] commit %d codes, state %d\n", n, e.state);
  return n;
}

int spellingKey(ChnEngine &e, int code) {
  if (isLetter(code) || (isDigit(code) && digitOf(code) >= 2)) {
    const char key = isLetter(code) ? static_cast<char>('a' + code - IME_KEY_LETTER_A) : static_cast<char>('0' + digitOf(code));
    // A result of 0 means the key was not taken, so the previous candidates stay as they are.
    const int kept = e.spell.extend(key);
    if (kept > 0) lookUp(e);
    return kept;
  }
  if (isDigit(code) && digitOf(code) == 0) return e.spell.separate();
  // Only digit 1 gets this far, since 0 and 2 to 9 returned above.
  if (isDigit(code)) return e.spell.empty() ? -1 : 0;
  if (e.spell.empty()) return 0;
  switch (code) {
    case IME_KEY_LEFT:
    case IME_KEY_RIGHT:
      if (e.spell.move(code == IME_KEY_LEFT ? -1 : 1)) lookUp(e);
      return 1;
    case IME_KEY_DELETE:
      e.spell.removeLast();
      if (e.spell.empty()) resetAll(e);
      else lookUp(e);
      return 1;
    case IME_KEY_COMMIT:
      // Without candidates the key still counts as used, but the state stays at spelling.
      if (e.candidates.total() > 0) {
        e.state = CHN_STATE_SELECTING;
        e.candidates.pager().highlight = 0;
      }
      return 1;
    default: return 1;
  }
}

// Left/right and paging in a row of candidates; true when something changed.
bool moveInRow(chn::Pager &p, int code) {
  // No highlight (-1) counts as the first item, so a first press of right lands on the second.
  // Stepping past either edge turns the page, and going left selects the last item of the earlier
  // page.
  const int h = std::max(p.highlight, 0);
  switch (code) {
    case IME_KEY_LEFT:
      if (h > 0) {
        p.highlight = h - 1;
        return true;
      }
      return p.previous(true);
    case IME_KEY_RIGHT:
      if (p.start + h + 1 < p.end) {
        p.highlight = h + 1;
        return true;
      }
      return p.next();
    case IME_KEY_NEXT_PAGE: return p.next();
    case IME_KEY_PREVIOUS_PAGE: return p.previous(false);
    default: return false;
  }
}

int selectingKey(ChnEngine &e, int code, uint16_t *codes) {
  chn::Pager &p = e.candidates.pager();
  if (isDigit(code)) {
    // Digits count from the page start and may point past a short page: with start 10 and end 15,
    // digit 7 gives index 16, which is swallowed without a commit.
    const int index = p.start + itemOfDigit(digitOf(code));
    return index < p.end ? commitCandidate(e, index, codes) : 1;
  }
  switch (code) {
    case IME_KEY_COMMIT: return commitCandidate(e, p.start + std::max(p.highlight, 0), codes);
    case IME_KEY_DELETE:
      // Only the highlight is dropped; the spelling, the candidates and the current page survive,
      // so editing resumes where it stopped.
      e.state = CHN_STATE_SPELLING;
      p.highlight = -1;
      return 1;
    default: moveInRow(p, code); return 1;
  }
}

int pickAssociated(ChnEngine &e, int index, uint16_t *codes) {
  // Copied before getResult looks up the followers of this hanzi in the same object. While it
  // finds some, the state stays at associating and picks can be chained.
  const std::string hanzi = e.lx.item(index);
  const int n = commitText(e, hanzi, codes);
  if (e.lx.getResult(hanzi.c_str(), nullptr) == 0) resetAll(e);
  return n;
}

int associatingKey(ChnEngine &e, int code, uint16_t *codes) {
  chn::Pager &p = e.lx.pager();
  // Digits pick an associated character only once an arrow or paging key has made the row active.
  // Before that, 2 to 9 begin a new spelling, like letters.
  if (isDigit(code) && e.lx.active) {
    const int index = p.start + itemOfDigit(digitOf(code));
    return index < p.end ? pickAssociated(e, index, codes) : 1;
  }
  if (isLetter(code) || isDigit(code)) {
    resetAll(e);
    if (isDigit(code) && digitOf(code) <= 1) return CHN_KEY_UNUSED_END;
    return spellingKey(e, code);
  }
  switch (code) {
    case IME_KEY_COMMIT: return pickAssociated(e, p.start + std::max(p.highlight, 0), codes);
    case IME_KEY_DELETE: resetAll(e); return 1;
    case IME_KEY_LEFT:
    case IME_KEY_RIGHT:
    case IME_KEY_NEXT_PAGE:
    case IME_KEY_PREVIOUS_PAGE:
      moveInRow(p, code);
      e.lx.active = true;
      return 1;
    default: return 0;
  }
}

bool knownCode(int code) { return code >= IME_KEY_LEFT && code < IME_KEY_LETTER_A + 26; }

}  // namespace

ChnEngine *ChnEngine_new(void *manager) { return ChnEngine_newWithData(manager, HzDataManager_createKeyboard()); }

// Takes ownership of data even on failure: it is deleted when the engine cannot be allocated, so
// the caller must not free it. The spelling and association managers are built on the same data.
ChnEngine *ChnEngine_newWithData(void *manager, HzDataManager *data) {
  if (!data) return nullptr;
  auto *e = new (std::nothrow) ChnEngine;
  if (!e) {
    HzDataManager_delete(data);
    return nullptr;
  }
  e->manager = manager;
  e->data = data;
  e->data->listLimit = kImeKeyboardLists;
  e->data->keyboard = true;
  e->spell = chn::SpellManager(e->data);
  e->lx = chn::LxManager(e->data);
  return e;
}

void ChnEngine_setCallbacks(ChnEngine *e, void *owner, ChnEngineRowCallback spelling, ChnEngineRowCallback candidates) {
  if (!e) return;
  e->owner = owner;
  e->spellingRow = spelling;
  e->candidateRow = candidates;
}

int ChnEngine_key(ChnEngine *e, int code, uint16_t *codes) {
  if (!e || !knownCode(code)) return 0;
  uint16_t scratch[CHN_COMMIT_MAX];
  // A caller passing null still gets the count; the codes themselves go to the scratch buffer and
  // are lost.
  if (!codes) codes = scratch;
  switch (e->state) {
    case CHN_STATE_SELECTING: return selectingKey(*e, code, codes);
    case CHN_STATE_ASSOCIATING: return associatingKey(*e, code, codes);
    default: return spellingKey(*e, code);
  }
}

int ChnEngine_takeCommitted(ChnEngine *e, uint16_t *codes) {
  if (!e || !codes || e->pending.empty()) return 0;
  // With CHN_COMMIT_MAX at 16, a phrase of 20 codes comes out as 16, then 4, then 0.
  const size_t n = std::min<size_t>(e->pending.size(), CHN_COMMIT_MAX);
  std::copy_n(e->pending.begin(), n, codes);
  e->pending.erase(e->pending.begin(), e->pending.begin() + static_cast<long>(n));
  return static_cast<int>(n);
}

void ChnEngine_refresh(ChnEngine *e) {
  if (!e) return;
  const bool lx = e->state == CHN_STATE_ASSOCIATING;
  chn::Pager &p = lx ? e->lx.pager() : e->candidates.pager();
  // Handed over again while the view fits fewer than it was given (a few rounds at most).
  for (int round = 0; round < 3; ++round) {
    char row[chn::kVisibleAlternatives][CHN_ROW_STRING] = {};
    int count = 0, highlight = -1;
    if (!lx && e->spell.current() >= 0) {
      const chn::SpellPosition &sp = e->spell.position(e->spell.current());
      const int from = e->spell.windowStart();
      // Only a window of the alternatives is shown, so the highlight is made relative to its first
      // entry: chosen 7 with the window at 5 gives 2.
      for (int i = from; i < static_cast<int>(sp.alternatives.size()) && count < chn::kVisibleAlternatives; ++i)
        snprintf(row[count++], CHN_ROW_STRING, "%s", sp.alternatives[static_cast<size_t>(i)].c_str());
      if (count > 0) highlight = sp.chosen - from;
    }
    if (e->spellingRow)
      e->spellingRow(e->owner, row, count, highlight, e->state == CHN_STATE_SPELLING ? CHN_ROW_SELECTING : 0);

    char page[kPageItems][CHN_ROW_STRING] = {};
    const int size = std::min(p.size(), kPageItems);
    for (int i = 0; i < size; ++i)
      snprintf(page[i], CHN_ROW_STRING, "%s", (lx ? e->lx.item(p.start + i) : e->candidates.item(p.start + i)).c_str());
    const bool active = e->state == CHN_STATE_SELECTING || (lx && e->lx.active);
    int flags = 0;
    if (e->state != CHN_STATE_SPELLING) flags |= CHN_ROW_SELECTING;
    if (p.start > 0) flags |= CHN_ROW_PREVIOUS;
    if (lx ? p.end < p.total : e->candidates.hasNext()) flags |= CHN_ROW_NEXT;
    if (p.forward) flags |= CHN_ROW_FORWARD;
    if (active) flags |= CHN_ROW_ACTIVE;
    const int shown = active ? p.highlight : -1;
    const int n = e->candidateRow ? e->candidateRow(e->owner, page, size, shown, flags) : size;
    // A page restored from the stack already has its fitted length, so it is not trimmed again.
    // Otherwise the loop repeats only while fit shortens the page, so the owner sees the shorter
    // row with matching flags.
    if (p.fromStack || !p.fit(n)) break;
  }
  // The exemption covers one refresh; later ones may trim this page again.
  p.fromStack = false;
}

void ChnEngine_reset(ChnEngine *e) {
  if (!e) return;
  resetAll(*e);
  // Unlike the internal reset, this one also drops codes not yet fetched.
  e->pending.clear();
}

void ChnEngine_delete(ChnEngine *e) {
  if (!e) return;
  HzDataManager_delete(e->data);
  delete e;
}

int ChnEngine_state(const ChnEngine *e) { return e ? e->state : 0; }

int ChnEngine_spellingPrefix(const ChnEngine *e, char *out, int size) {
  if (!e || !out || size <= 0) return 0;
  std::string text;
  for (int i = 0; i < e->spell.current(); ++i) {
    const chn::SpellPosition &p = e->spell.position(i);
    if (p.alternatives.empty()) continue;
    text += p.alternatives[static_cast<size_t>(p.chosen)];
    text += '\'';
  }
  snprintf(out, static_cast<size_t>(size), "%s", text.c_str());
  // Reports the length after truncation: "zhong'" with size 4 writes "zho" and returns 3.
  return static_cast<int>(std::min(text.size(), static_cast<size_t>(size - 1)));
}
