// The keyboard pinyin engine over the built-in dictionary text: its edge cases, and a seeded
// batch of key sequences against a python3 reference of the engine written here from its rules
// (the spellings, the candidate lists and pages, the association), both rows' hand-over
// fitted by a byte budget the reference shares.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "chn_engine.h"
#include "chn_engine_internal.h"
#include "hz_data_manager.h"
#include "ime_dictionary_reference.h"

namespace {

using Strings = std::vector<std::string>;

// The engine's rules over the reference's dictionary reading; argument 2 holds one key
// sequence a line (engine codes); for each key one line: result, state, committed text (hex,
// "-" when none) and the rows last handed over ("-" when nothing was handed over).
const std::string kEngineReference = std::string(kDictionaryReference) + R"PY(
GROUPS = [b'', b'', b'abc', b'def', b'ghi', b'jkl', b'mno', b'pqrs', b'tuv', b'wxyz']
BUDGET = 30

def fits(strings, forward):
    n, used = 0, 0
    for s in (strings if forward else strings[::-1]):
        used += len(s) + 2
        if used > BUDGET and n > 0: break
        n += 1
    return n

def lists_for(syl):
    lists = []
    for k in range(len(syl)):
        got = search(lists, syl, k)
        if not got: return None
        lists.append(got)
    return lists

class Pager:
    def __init__(p): p.first(0)
    def first(p, n):
        p.total, p.start, p.end, p.hl, p.fwd, p.popped, p.stack = n, 0, min(n, 10), -1, True, False, []
    def size(p): return p.end - p.start
    def next(p):
        if p.end >= p.total: return False
        p.stack = (p.stack + [p.size()])[-100:]
        p.start = p.end; p.end = min(p.start + 10, p.total); p.hl = 0; p.fwd = True; p.popped = False
        return True
    def prev(p, last):
        if p.start <= 0: return False
        p.end = p.start; p.fwd = False
        if p.stack: p.start = max(p.end - p.stack.pop(), 0); p.popped = True
        else: p.start = max(p.end - 10, 0); p.popped = False
        p.hl = p.size() - 1 if last else 0
        return True
    def fit(p, n):
        handed = p.size()
        if handed <= 0: return False
        n = min(max(n, 1), handed)
        if n == handed: return False
        if p.fwd:
            p.end = p.start + n; p.hl = min(p.hl, n - 1)
        else:
            item = p.start + max(p.hl, 0); p.start = p.end - n
            if p.hl >= 0: p.hl = min(max(item - p.start, 0), n - 1)
        return True
    def move(p, code):
        h = max(p.hl, 0)
        if code == 128:
            if h > 0: p.hl = h - 1; return
            p.prev(True)
        elif code == 129:
            if p.start + h + 1 < p.end: p.hl = h + 1; return
            p.next()
        elif code == 132: p.next()
        elif code == 133: p.prev(False)

def new_pos(): return {'alts': [], 'chosen': 0, 'keys': b''}
def letters_of(k): return GROUPS[k - 48] if 48 <= k <= 57 else bytes([k])

class Engine:
    def __init__(e): e.reset()
    def reset(e):
        e.pos, e.hist, e.cands, e.cp, e.state = [new_pos()], b'', [], Pager(), 1
        e.lx_reset()
    def lx_reset(e): e.lx_first, e.lx_hist, e.lx_items, e.lp, e.lx_active = b'', [], [], Pager(), False
    def chosen_count(e): return len(e.pos) if e.pos[-1]['alts'] else len(e.pos) - 1
    def chosen(e, n): return [p['alts'][p['chosen']] for p in e.pos[:n]]
    def grow(e, k, letters):
        bases = e.pos[k]['alts'] or [b'']
        prev = lists_for(e.chosen(k)) if k > 0 else []
        kept = []
        for base in bases:
            if len(base) >= 9: continue
            for c in letters:
                if len(kept) >= 32: return kept
                s = base + bytes([c])
                if not begins(s): continue
                if k > 0 and (prev is None or not search(prev, e.chosen(k) + [s], k)): continue
                kept.append(s)
        return kept
    def lookup(e):
        n = e.chosen_count()
        lists = lists_for(e.chosen(n)) if n > 0 else None
        e.cands = lists[n - 1] if lists else []
        e.cp.first(len(e.cands))
    def extend(e, key):
        if len(e.hist) >= 96: return 0
        kept = e.grow(len(e.pos) - 1, letters_of(key))
        if not kept: return 0
        p = e.pos[-1]; p['alts'] = kept; p['chosen'] = 0; p['keys'] += bytes([key]); e.hist += bytes([key])
        return len(kept)
    def remove_last(e):
        last = e.hist[-1]; e.hist = e.hist[:-1]
        if last == 48: e.pos.pop(); return
        keys, before = e.pos[-1]['keys'][:-1], e.pos[-1]['chosen']
        p = e.pos[-1] = new_pos()
        for k in keys:
            kept = e.grow(len(e.pos) - 1, letters_of(k))
            if not kept: break
            p['alts'] = kept; p['keys'] += bytes([k])
        p['chosen'] = min(before, max(len(p['alts']) - 1, 0))
    def spelling(e, code):
        letter, digit = 144 <= code < 170, code - 134 if 134 <= code < 144 else None
        if letter or (digit is not None and digit >= 2):
            kept = e.extend(97 + code - 144 if letter else 48 + digit)
            if kept > 0: e.lookup()
            return kept
        if digit == 0:
            if not e.hist: return -1
            if e.hist[-1] == 48 or len(e.pos) - 1 >= 23 or len(e.hist) >= 96: return 0
            e.pos.append(new_pos()); e.hist += b'0'
            return 1
        if digit == 1: return 0 if e.hist else -1
        if not e.hist: return 0
        if code in (128, 129):
            p = e.pos[-1]; to = p['chosen'] + (1 if code == 129 else -1)
            if 0 <= to < len(p['alts']): p['chosen'] = to; e.lookup()
        elif code == 130:
            e.remove_last()
            if not e.hist: e.reset()
            else: e.lookup()
        elif code == 131 and e.cands:
            e.state = 2; e.cp.hl = 0
        return 1
    def lx_get(e, h, reading):
        if len(e.lx_hist) < 24:
            e.lx_hist.append(h)
            if len(e.lx_hist) == 1: e.lx_first = h + reading
        e.lx_items = associate(e.lx_first + b''.join(e.lx_hist[1:]), True)
        e.lp.first(len(e.lx_items)); e.lp.hl = 0; e.lx_active = False
        return len(e.lx_items)
    def commit(e, i):
        text = e.cands[i]
        reading = e.chosen(1)[0] if e.chosen_count() > 0 else b''
        e.reset()
        if len(text) == 2 and e.lx_get(text, reading) > 0: e.state = 4
        else: e.lx_reset()
        return min(len(text) // 2, 16), text
    def pick(e, i):
        h = e.lx_items[i]
        if e.lx_get(h, b'') == 0: e.reset()
        return 1, h
    def key(e, code):
        if not 128 <= code < 170: return 0, b''
        digit = code - 134 if 134 <= code < 144 else None
        item = None if digit is None else (9 if digit == 0 else digit - 1)
        if e.state == 2:
            p = e.cp
            if digit is not None:
                return e.commit(p.start + item) if p.start + item < p.end else (1, b'')
            if code == 131: return e.commit(p.start + max(p.hl, 0))
            if code == 130: e.state = 1; p.hl = -1; return 1, b''
            p.move(code); return 1, b''
        if e.state == 4:
            p = e.lp
            if digit is not None and e.lx_active:
                return e.pick(p.start + item) if p.start + item < p.end else (1, b'')
            if 144 <= code < 170 or digit is not None:
                e.reset()
                if digit is not None and digit <= 1: return 5, b''
                return e.spelling(code), b''
            if code == 131: return e.pick(p.start + max(p.hl, 0))
            if code == 130: e.reset(); return 1, b''
            if code in (128, 129, 132, 133): p.move(code); e.lx_active = True; return 1, b''
            return 0, b''
        return e.spelling(code), b''
    def refresh(e):
        lx = e.state == 4
        p = e.lp if lx else e.cp
        items = e.lx_items if lx else e.cands
        for _ in range(3):
            strs, hl = [], -1
            if not lx:
                sp = e.pos[-1]
                frm = 0 if sp['chosen'] < 9 else sp['chosen'] - 8
                strs = sp['alts'][frm:frm + 9]
                if strs: hl = sp['chosen'] - frm
            page = items[p.start:p.start + min(p.size(), 10)]
            active = e.state == 2 or (lx and e.lx_active)
            if lx: more = p.end < p.total
            else:
                t = len(items) - 1 if p.start == 0 and len(items) > 10 else len(items)
                more = p.end < t
            flags = (1 if e.state != 1 else 0) | (2 if p.start > 0 else 0) | (4 if more else 0) | (32 if p.fwd else 0) | (64 if active else 0)
            row = '%s %d %d | %s %d %d' % (','.join(s.decode() for s in strs) or '.', hl, 1 if e.state == 1 else 0,
                                          ','.join(x.hex() for x in page) or '.', p.hl if active else -1, flags)
            if p.popped or not p.fit(fits(page, p.fwd)): break
        p.popped = False
        return row

for line in open(sys.argv[2]).read().split('\n'):
    if not line: continue
    e = Engine()
    for code in map(int, line.split()):
        r, text = e.key(code)
        rows = e.refresh() if r > 0 and r != 5 else '-'
        print('%d %d %s | %s' % (r, e.state, text.hex() or '-', rows))
)PY";

// Both sides get the same numbers: the reference turns codes 144 to 169 back into letters with 97
// + code - 144, so IME_KEY_LETTER_A must be 144. Pass 'a' to 'z' only; letter('c') is
// IME_KEY_LETTER_A + 2.
int letter(char c) { return IME_KEY_LETTER_A + (c - 'a'); }
// Takes 0 to 9. In a spelling, 2 to 9 stand for groups of letters, 0 separates syllables and 1
// adds nothing.
int digit(int d) { return IME_KEY_DIGIT0 + d; }
// Turns typed text into key codes: "ba0c" gives b, a, the separator and c. Any character that is
// not a digit is taken for a lower-case letter, unchecked.
std::vector<int> spell(const std::string &s) {
  std::vector<int> out;
  for (char c : s) out.push_back(c >= '0' && c <= '9' ? digit(c - '0') : letter(c));
  return out;
}

// What the engine last handed over, and a fitting rule: candidates fit while their bytes and
// two per item stay within a budget, counted from the first or the last.
struct Rows {
  // One row as its last callback gave it, replaced whole by the next one. A highlight of -1 means
  // no item is marked.
  struct Row {
    Strings strings;
    int highlight = -1, flags = 0;
  } spelling, candidates;
  // Must equal BUDGET in the reference, or the random test's pages are cut at different places.
  // Tests that set another value do not use the reference.
  int budget = 30;
  // Gets the Rows itself, so that a rule can read the current budget. onCandidates passes its
  // result back to the engine as the number of candidates that fit.
  int (*fit)(Rows &, const Strings &, int flags) = budgetFit;

  // A single hanzi has two bytes and costs 4, so a budget of 30 admits seven (28) and stops at the
  // eighth (32). A phrase of two hanzi costs 6, so five fit exactly.
  static int budgetFit(Rows &rows, const Strings &s, int flags) {
    int n = 0, used = 0;
    // Counting starts at the edge that stays put. In the reference a page reached forward keeps
    // its start and loses items at its end; one reached backward keeps its end and loses items at
    // its start.
    const bool forward = flags & CHN_ROW_FORWARD;
    for (size_t i = 0; i < s.size(); ++i) {
      used += static_cast<int>(s[forward ? i : s.size() - 1 - i].size()) + 2;
      // The first item counted passes even when it alone exceeds the budget, so the result is 0
      // for an empty list and at least 1 otherwise.
      if (used > rows.budget && n > 0) break;
      ++n;
    }
    return n;
  }
  // The owner is the Rows pointer given to ChnEngine_setCallbacks. Returning the full count says
  // that the whole row fits, so the budget bears on the candidates alone.
  static int onSpelling(void *owner, const char (*strings)[CHN_ROW_STRING], int count, int highlight, int flags) {
    auto &row = static_cast<Rows *>(owner)->spelling;
    // Builds a std::string from each fixed-size array, reading up to its terminating zero, so the
    // row does not depend on the engine's buffer after the call.
    row.strings.assign(strings, strings + count);
    row.highlight = highlight;
    row.flags = flags;
    return count;
  }
  // Stores the page first and then measures the stored copy. One refresh may call this more than
  // once: the reference cuts a page that does not fit and hands it over again, for at most three
  // rounds. The fields then hold the last page handed over.
  static int onCandidates(void *owner, const char (*strings)[CHN_ROW_STRING], int count, int highlight, int flags) {
    auto *rows = static_cast<Rows *>(owner);
    rows->candidates.strings.assign(strings, strings + count);
    rows->candidates.highlight = highlight;
    rows->candidates.flags = flags;
    return rows->fit(*rows, rows->candidates.strings, flags);
  }
  // Writes both rows exactly as the reference's refresh prints them, since the random test
  // compares whole lines. An empty list becomes "."; candidates are written in hex because they
  // hold hanzi bytes, while spellings are plain letters.
  std::string text() const {
    auto join = [](const Strings &v, bool asHex) {
      std::string out;
      for (const auto &s : v) out += (out.empty() ? "" : ",") + (asHex ? hex(s) : s);
      return out.empty() ? std::string(".") : out;
    };
    std::ostringstream o;
    // Of the spelling row's flags just the selecting bit is compared, as the reference prints only
    // that one; the candidates' flags are compared in full.
    o << join(spelling.strings, false) << ' ' << spelling.highlight << ' ' << (spelling.flags & CHN_ROW_SELECTING) << " | "
      << join(candidates.strings, true) << ' ' << candidates.highlight << ' ' << candidates.flags;
    return o.str();
  }
};

// An engine with the test's callbacks; keys return their result and keep the committed text.
class Engine {
 public:
  // Takes over the engine passed in. A null engine is accepted here and gets no callbacks, so that
  // a test can report it with ASSERT_NE before sending keys.
  explicit Engine(ChnEngine *e = ChnEngine_new(nullptr)) : e_(e) {
    if (e_) ChnEngine_setCallbacks(e_, &rows, Rows::onSpelling, Rows::onCandidates);
  }
  ~Engine() { ChnEngine_delete(e_); }
  // The engine holds the address of this object's rows, and the destructor deletes the engine. A
  // copy would have callbacks into the other object's rows and would delete the engine twice.
  Engine(const Engine &) = delete;
  Engine &operator=(const Engine &) = delete;

  // Sends one key, collects all the text it commits, then asks for the rows. The result is the
  // engine's own: a number of spellings or hanzi, 1 for a key that was handled, 0 or -1 for one
  // that had no effect, or CHN_KEY_UNUSED_END.
  int key(int code) {
    // Zeroed because a positive result does not by itself mean a commit: typing a letter returns
    // the number of spellings. A first code that is no longer 0 tells the two apart.
    uint16_t codes[CHN_COMMIT_MAX] = {};
    committed.clear();
    const int r = ChnEngine_key(e_, code, codes);
    if (r > 0 && codes[0] != 0) {
      int n = r;
      // The first piece came with the key and the others are fetched until none is left. For 18
      // hanzi the key brings 16, the next call 2 and the one after it ends the loop.
      do {
        // Each code carries a hanzi's two bytes, the first in the high half: 0xD6D0 becomes
        // "\xD6\xD0", the form the dictionary lookups return.
        for (int i = 0; i < n; ++i) committed += std::string{static_cast<char>(codes[i] >> 8), static_cast<char>(codes[i] & 0xFF)};
        ++pieces;
      } while ((n = ChnEngine_takeCommitted(e_, codes)) > 0);
    }
    // The same condition as in the reference, which prints "-" for the rows when it does not hold.
    // The rows then keep what an earlier key left in them.
    refreshed = r > 0 && r != CHN_KEY_UNUSED_END;
    if (refreshed) ChnEngine_refresh(e_);
    return r;
  }
  // Returns the last key's result, or 0 for an empty list. Text committed by an earlier key of the
  // list is gone, since each key clears it.
  int keys(const std::vector<int> &codes) {
    int r = 0;
    for (int c : codes) r = key(c);
    return r;
  }
  int state() const { return ChnEngine_state(e_); }
  ChnEngine *get() { return e_; }

  Rows rows;
  // The text of the latest key alone, in hanzi bytes; empty when that key committed nothing.
  std::string committed;
  // Adds up over the engine's whole life and is not cleared by a key, unlike the committed text.
  int pieces = 0;
  bool refreshed = false;

 private:
  ChnEngine *e_;
};

// Asks the dictionary directly for the full, unpaged list, as a yardstick for the engine's rows.
// Syllables are separated by an apostrophe here, where the engine takes digit 0. The names are
// copied into strings, and an empty result must be ruled out before front() is used.
Strings pageLookup(const std::string &letters) {
  HzDataManager *m = HzDataManager_new();
  std::vector<char *> out(kImeListMax);
  const int n = ImeLookup_pinyin(m, letters.c_str(), nullptr, out.data());
  return {out.begin(), out.begin() + n};
}

TEST(ImeChnEngine, SpellingEdgeCases) {
  Engine e;
  ASSERT_NE(e.get(), nullptr);
  // Phone digits: 9 then 4 keeps the pairs that begin a syllable, in group order.
  EXPECT_EQ(e.key(digit(9)), 4);  // w x y z
  // Key 4 stands for g, h and i. Of the twelve pairs with w, x, y and z four begin a syllable;
  // each earlier letter is extended in turn, so zh and zi stay together at the end.
  EXPECT_EQ(e.key(digit(4)), 4);
  EXPECT_EQ(e.rows.spelling.strings, (Strings{"xi", "yi", "zh", "zi"}));
  EXPECT_EQ(e.rows.spelling.highlight, 0);
  EXPECT_EQ(e.rows.spelling.flags & CHN_ROW_SELECTING, CHN_ROW_SELECTING);
  e.key(IME_KEY_RIGHT);
  EXPECT_EQ(e.rows.spelling.highlight, 1);
  EXPECT_EQ(e.rows.candidates.strings.front(), pageLookup("yi").front()) << "the candidates follow the chosen spelling";
  // Empties the spelling, since the keys below behave differently once something has been typed.
  ChnEngine_reset(e.get());

  // Nothing typed: Enter, Delete and the arrows reach the page; digits 0 and 1 do not apply.
  for (int code : {IME_KEY_COMMIT, IME_KEY_DELETE, IME_KEY_LEFT, IME_KEY_RIGHT}) EXPECT_EQ(e.key(code), 0) << code;
  EXPECT_EQ(e.key(digit(0)), -1);
  // With nothing typed the answer is -1. After zhong, further down, the same key gives 0: it is
  // then swallowed.
  EXPECT_EQ(e.key(digit(1)), -1);
  // A key that fits no spelling is swallowed without change; a second separator is ignored.
  EXPECT_GT(e.key(letter('z')), 0);
  // No syllable begins with zz, so nothing is kept and the key is not recorded; the spelling stays
  // at z.
  EXPECT_EQ(e.key(letter('z')), 0);
  EXPECT_EQ(e.rows.spelling.strings, Strings{"z"});
  ChnEngine_reset(e.get());
  EXPECT_GT(e.keys(spell("zhong")), 0);
  EXPECT_EQ(e.key(letter('q')), 0);
  EXPECT_EQ(e.key(digit(1)), 0);
  EXPECT_EQ(e.rows.spelling.strings, Strings{"zhong"});
  EXPECT_EQ(e.key(digit(0)), 1);
  // The first separator opened an empty syllable, and another is refused until that syllable has a
  // letter.
  EXPECT_EQ(e.key(digit(0)), 0);
}

TEST(ImeChnEngine, SeparatedSyllablesShowPhrasesAndDeleteReplays) {
  Engine e;
  e.keys(spell("zhong0guo"));
  const Strings zhongguo = pageLookup("zhong'guo");
  ASSERT_FALSE(zhongguo.empty());
  EXPECT_EQ(zhongguo.front(), "\xD6\xD0\xB9\xFA");
  EXPECT_EQ(e.rows.spelling.strings, Strings{"guo"});
  // The spelling row shows the syllable being typed; the finished ones before it are read
  // separately, each followed by an apostrophe.
  char prefix[64];
  ChnEngine_spellingPrefix(e.get(), prefix, sizeof prefix);
  EXPECT_STREQ(prefix, "zhong'");
  // The row holds one page cut to the budget, so it is compared with as many items from the head
  // of the full list.
  EXPECT_EQ(e.rows.candidates.strings, Strings(zhongguo.begin(), zhongguo.begin() + static_cast<long>(e.rows.candidates.strings.size())));
  // The reference removes the last key and grows the syllable again from the keys left, here g and
  // u, which also brings back the candidates for the shorter spelling.
  e.key(IME_KEY_DELETE);
  const Strings zhonggu = pageLookup("zhong'gu");
  EXPECT_EQ(e.rows.spelling.strings, Strings{"gu"});
  EXPECT_EQ(e.rows.candidates.strings, Strings(zhonggu.begin(), zhonggu.begin() + static_cast<long>(e.rows.candidates.strings.size())));
  // Deleting the whole second syllable, then the separator, goes back to zhong's hanzi.
  e.keys({IME_KEY_DELETE, IME_KEY_DELETE});
  // The separator is still there after g and u are gone, so the current syllable is empty while
  // zhong remains before it.
  EXPECT_EQ(e.rows.spelling.strings, Strings{});
  e.key(IME_KEY_DELETE);
  EXPECT_EQ(e.rows.spelling.strings, Strings{"zhong"});
  EXPECT_EQ(e.rows.candidates.strings.front(), pageLookup("zhong").front());
  // Enter highlights the phrase, Enter again commits it whole and the engine is empty again.
  e.keys(spell("0guo"));
  EXPECT_EQ(e.key(IME_KEY_COMMIT), 1);
  // The same key now returns the number of hanzi committed, not the 1 of a handled key.
  EXPECT_EQ(e.key(IME_KEY_COMMIT), 2);
  EXPECT_EQ(e.committed, "\xD6\xD0\xB9\xFA");
  // Committing a phrase ends in the spelling state; in the reference an association starts only
  // after a single hanzi.
  EXPECT_EQ(e.state(), CHN_STATE_SPELLING);
  EXPECT_EQ(e.key(IME_KEY_COMMIT), 0);
}

TEST(ImeChnEngine, CommitAndAssociation) {
  Engine e;
  e.keys(spell("zhong"));
  const std::string first = pageLookup("zhong").front();
  EXPECT_EQ(e.rows.candidates.flags & (CHN_ROW_SELECTING | CHN_ROW_ACTIVE), 0);
  // This 1 means that the key was handled and the list entered. The 1 of the second Enter counts
  // the hanzi it commits.
  EXPECT_EQ(e.key(IME_KEY_COMMIT), 1);
  EXPECT_EQ(e.state(), CHN_STATE_SELECTING);
  EXPECT_EQ(e.rows.candidates.highlight, 0);
  EXPECT_EQ(e.rows.candidates.flags & (CHN_ROW_SELECTING | CHN_ROW_ACTIVE), CHN_ROW_SELECTING | CHN_ROW_ACTIVE);
  EXPECT_EQ(e.key(IME_KEY_COMMIT), 1);
  EXPECT_EQ(e.committed, first);
  // What follows the hanzi read zhong: inactive (no labels) until the user moves.
  ASSERT_EQ(e.state(), CHN_STATE_ASSOCIATING);
  HzDataManager *page = HzDataManager_new();
  std::vector<char *> out(kImeAssociationMax);
  // The lookup key is the hanzi followed by the reading it was typed with, which is how the
  // reference builds the key for the first hanzi too.
  const int n = ImeLookup_association(page, (first + "zhong").c_str(), nullptr, out.data());
  // Stops the test on an empty result, because out[0] would then still be a null pointer and could
  // not be compared with a string.
  ASSERT_GT(n, 0);
  EXPECT_EQ(e.rows.candidates.strings.front(), out[0]);
  EXPECT_EQ(e.rows.candidates.flags & CHN_ROW_ACTIVE, 0);
  // The cursor already stands on item 0 but is not shown while the row is inactive. That is why
  // the first Right, further down, highlights item 1.
  EXPECT_EQ(e.rows.candidates.highlight, -1);
  EXPECT_TRUE(e.rows.spelling.strings.empty());
  // Inactive, digit 1 ends the association unused.
  EXPECT_EQ(e.key(digit(1)), CHN_KEY_UNUSED_END);
  EXPECT_EQ(e.state(), CHN_STATE_SPELLING);

  // Moved, digit 1 picks the first item of the page and associates again.
  e.keys(spell("zhong"));
  e.keys({IME_KEY_COMMIT, IME_KEY_COMMIT, IME_KEY_RIGHT});
  EXPECT_EQ(e.rows.candidates.flags & CHN_ROW_ACTIVE, CHN_ROW_ACTIVE);
  EXPECT_EQ(e.rows.candidates.highlight, 1);
  // Copied before the key, as picking replaces the row with the next association. Digit 1 takes
  // item 0 of the page although the highlight is on item 1.
  const std::string follower = e.rows.candidates.strings[0];
  EXPECT_EQ(e.key(digit(1)), 1);
  EXPECT_EQ(e.committed, follower);
  // A letter drops the association and starts a new spelling.
  EXPECT_GT(e.key(letter('g')), 0);
  EXPECT_EQ(e.state(), CHN_STATE_SPELLING);
  EXPECT_EQ(e.rows.spelling.strings.front(), "g");
}

TEST(ImeChnEngine, PagesSteppedBackAreThePagesShownBefore) {
  Engine e;
  // Single hanzi cost 4 each, so 16 admits four of them to a page instead of the ten the engine
  // offers.
  e.rows.budget = 16;  // pages of uneven sizes
  e.keys(spell("yi"));
  e.key(IME_KEY_COMMIT);
  // Entry 0 is the first page and the loop adds three more, so entry 3 is the page on show when
  // paging back begins.
  std::vector<Strings> forward{e.rows.candidates.strings};
  for (int i = 0; i < 3; ++i) {
    e.key(IME_KEY_NEXT_PAGE);
    forward.push_back(e.rows.candidates.strings);
  }
  // A budget that shrinks while paging back: the sizes come from the pages shown.
  e.rows.budget = 8;
  // A new count at 8 would allow two single hanzi. The earlier pages come back whole because the
  // reference takes their sizes from a stack and does not fit a page restored that way.
  for (int i = 2; i >= 0; --i) {
    e.key(IME_KEY_PREVIOUS_PAGE);
    EXPECT_EQ(e.rows.candidates.strings, forward[static_cast<size_t>(i)]) << i;
  }
  EXPECT_EQ(e.rows.candidates.flags & CHN_ROW_PREVIOUS, 0);
  // Put back before the next key: one that cannot move the page still hands it over, and this time
  // it is fitted, so a budget of 8 would cut the first page.
  e.rows.budget = 16;
  EXPECT_EQ(e.key(IME_KEY_PREVIOUS_PAGE), 1) << "before the first page nothing changes";
  EXPECT_EQ(e.rows.candidates.strings, forward[0]);
  // Left past the first item of page 2 shows page 1 with its last item highlighted.
  e.key(IME_KEY_NEXT_PAGE);
  // Paging forward puts the highlight on item 0, so a single Left is enough to cross the page's
  // edge.
  e.key(IME_KEY_LEFT);
  EXPECT_EQ(e.rows.candidates.strings, forward[0]);
  EXPECT_EQ(e.rows.candidates.highlight, static_cast<int>(forward[0].size()) - 1);
}

// A phrase of 18 hanzi on a small text commits whole in two pieces.
TEST(ImeChnEngine, APhraseLongerThanOneCommitIsCommittedWhole) {
  // Numbers hanzi by their two bytes, 94 to each first byte. Numbers 0 to 17 all share 0xB0 and
  // run from 0xA1 to 0xB2, so the 18 are distinct.
  auto hz = [](int i) { return std::string{static_cast<char>(0xB0 + i / 94), static_cast<char>(0xA1 + i % 94)}; };
  std::string rest;
  for (int i = 1; i < 18; ++i) rest += hz(i);
  // The two spelling lines give ba the first hanzi and chang the other 17. The single phrase is
  // stored as its first hanzi, that hanzi's reading and the rest, so typing ba, the separator and
  // c is enough to find it.
  const std::string text = "PHRASEMAXNUM:1\r\nPINYINLINE:2\r\nSTARTDICTIONARY\r\nba " + hz(0) + "\r\nchang " + rest +
                           "\r\nENDDICTIONARY\r\nSTARTPHRASE\r\n" + hz(0) + "ba " + rest + ",\r\nENDPHRASE\r\n";
  // The text is declared before the engine and therefore outlives it, whether or not the manager
  // keeps pointing into it.
  Engine e(ChnEngine_newWithData(nullptr, HzDataManager_create(reinterpret_cast<const uint8_t *>(text.data()), text.size())));
  e.keys(spell("ba0c"));
  ASSERT_EQ(e.rows.candidates.strings.size(), 1u);
  EXPECT_EQ(e.key(IME_KEY_COMMIT), 1);
  // The result covers the first piece and is capped at CHN_COMMIT_MAX; the remaining two hanzi
  // come from the follow-up call in key().
  EXPECT_EQ(e.key(IME_KEY_COMMIT), CHN_COMMIT_MAX);
  EXPECT_EQ(e.pieces, 2);
  EXPECT_EQ(e.committed, hz(0) + rest);
}

TEST(ImeChnEngine, AnUnreadableDictionaryFindsNothing) {
  Engine e(ChnEngine_newWithData(nullptr, HzDataManager_create(nullptr, 0)));
  ASSERT_NE(e.get(), nullptr);
  // With no syllables to begin, each letter is refused and none is recorded. Enter and digit 0
  // then answer as they do on an engine with nothing typed.
  EXPECT_EQ(e.keys(spell("zhong")), 0);
  EXPECT_EQ(e.key(IME_KEY_COMMIT), 0);
  EXPECT_EQ(e.key(digit(0)), -1);
}

// Seeded key sequences of syllables, digits, separators, deletes, arrows, paging and commits,
// with stray codes among them: step by step what the reference gives.
TEST(ImeChnEngine, RandomKeysFollowTheReference) {
  static const char *const kSyllables[] = {"zhong", "guo", "ren", "min", "yi", "shi", "da", "xue", "ai", "qing"};
  // A fixed seed with mt19937, whose output the C++ standard lays down, and plain remainders
  // instead of a library distribution keep the sequences the same on every platform.
  std::mt19937 random(20270105);
  std::vector<std::vector<int>> runs;
  for (int r = 0; r < 40; ++r) {
    std::vector<int> codes;
    for (int i = 0; i < 30; ++i) {
      // Out of 20: six for the beginning of a syllable, two for a digit, four for a control key,
      // one for any code, three for Enter and four for a single letter.
      const int pick = static_cast<int>(random() % 20);
      if (pick < 6) {
        // Takes one to five letters; substr stops at the end of a shorter syllable, so "yi" stays
        // "yi". Cut syllables leave spellings unfinished when the next key comes.
        for (char c : std::string(kSyllables[random() % 10]).substr(0, 1 + random() % 5)) codes.push_back(letter(c));
      } else if (pick < 8) {
        codes.push_back(digit(static_cast<int>(random() % 10)));
      } else if (pick < 12) {
        // Relies on six control codes in a row from IME_KEY_LEFT, 128 to 133 in the reference: the
        // arrows, Delete, Enter and the two paging keys.
        codes.push_back(IME_KEY_LEFT + static_cast<int>(random() % 6));
      } else if (pick < 13) {
        // Mostly codes that are no key at all; the reference answers 0 to anything outside 128 to
        // 169.
        codes.push_back(static_cast<int>(random() % 256));
      } else {
        codes.push_back(pick < 16 ? IME_KEY_COMMIT : letter(static_cast<char>('a' + random() % 26)));
      }
    }
    // Each step adds at least one code, so no run is empty. The reference skips blank lines.
    runs.push_back(codes);
  }
  std::string input;
  for (const auto &codes : runs) {
    for (int c : codes) input += std::to_string(c) + ' ';
    input += '\n';
  }
  // One call covers all the runs: the reference starts a new engine for each input line and prints
  // one line for each key.
  const Strings expected = runDictionaryReference(kEngineReference, input);
  size_t line = 0;
  for (size_t r = 0; r < runs.size(); ++r) {
    Engine e;
    for (int code : runs[r]) {
      const int result = e.key(code);
      // No key can give more than 32, the most spellings the reference keeps; commits stop at 16.
      ASSERT_TRUE(result >= -1 && result <= 32) << result;
      std::ostringstream got;
      got << result << ' ' << e.state() << ' ' << (e.committed.empty() ? "-" : hex(e.committed)) << " | "
          << (e.refreshed ? e.rows.text() : "-");
      // Checked before indexing, so that reference output which ends early fails the test instead
      // of being read past its end.
      ASSERT_LT(line, expected.size());
      // Stops at the first difference, since later steps build on the engine's state and would
      // differ as a consequence.
      ASSERT_EQ(got.str(), expected[line]) << "run " << r << " key " << code;
      ++line;
    }
  }
  // Catches output left over after the last key, which the comparisons in the loop would not
  // notice.
  EXPECT_EQ(line, expected.size());
}

}  // namespace
