// The page lookup engine: the syllable parse, the phrase search and the association over the
// dictionary index, and the letters typed sent on to the control module.
#include "hz_data_manager.h"

#include <cstring>
#include <new>
#include <string_view>
#include <unordered_set>

#include "keyboard_dictionary.h"
#include "sdk_module.h"
#include "sdk_print.h"

#define IME_LOG(level, ...) SDK_LOG("debug-ime-level", (level), __VA_ARGS__)
#define IME_BREAK(...)                                                        \
  do {                                                                        \
    sdk_printf("%s(%ld) : breakpoint!\n", __FILE__, static_cast<long>(__LINE__)); \
    sdk_printf(__VA_ARGS__);                                                  \
    sdk_debugBreak();                                                         \
  } while (0)

namespace {

using imedict::Hanzi;
using std::string_view;

constexpr const char *kPrefix = "[APP][INPUTMANAGERENGINE] ";
constexpr const char *kDictionaryName = "PY2.tit";

void writeLog(void *, const char *line) { IME_LOG(3, "%s", line); }

const imedict::ParserLog kParserLog{kPrefix, imedict::kMaxHeadToken, true, writeLog, nullptr};

HzDataManager *g_shared = nullptr;

bool startsWith(string_view text, string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

int codeBit(uint8_t lead, uint8_t trail) { return (lead & 0x7F) << 8 | trail; }

bool sameHanzi(const imedict::HanziIndex &e, uint8_t lead, uint8_t trail) {
  return static_cast<uint8_t>(e.hanzi[0]) == lead && static_cast<uint8_t>(e.hanzi[1]) == trail;
}

class Locked {
 public:
  explicit Locked(PhraseManager &m) : m_(m) { McMutex_lock(&m_.lock); }
  ~Locked() { McMutex_unlock(&m_.lock); }
  Locked(const Locked &) = delete;
  Locked &operator=(const Locked &) = delete;

 private:
  PhraseManager &m_;
};

// The first entry of a head's lines in its bucket whose reading is absent or begins with
// `reading` (-1 when none).
int firstLine(const imedict::PhraseIndex &index, uint8_t lead, uint8_t trail, string_view reading) {
  for (int e = index.buckets[index.bucketOf(lead, trail)]; e >= 0; e = index.heads[e].next) {
    const auto &head = index.heads[e];
    if (sameHanzi(head, lead, trail) && (head.reading[0] == '\0' || startsWith(head.reading, reading))) return e;
  }
  return -1;
}

class Lookup {
 public:
  explicit Lookup(HzDataManager &m) : m_(m), index_(m.phrases.index), lists_(m.candidates) {}

  // The syllable parse; returns the list the candidates are in.
  int parse(string_view letters) {
    m_.trie.count = 0;
    int k = 0;
    size_t pos = 0;
    while (pos < letters.size()) {
      lists_.running = 0;
      const size_t apostrophe = letters.find('\'', pos);
      const bool cut = apostrophe != string_view::npos;
      const string_view chunk = letters.substr(pos, (cut ? apostrophe : letters.size()) - pos);
      size_t matched = 0;
      if (chunk.size() == 1) {
        if (step(chunk, k)) matched = 1;
      } else {
        // Whole, then shorter down to two letters; no syllable is longer than the longest
        // syllable of the index, so longer tries are skipped.
        for (size_t n = std::min(chunk.size(), maxSyllable_); n >= 2 && !matched; --n)
          if (step(chunk.substr(0, n), k)) matched = n;
      }
      if (!matched) {
        lists_.running = 0;
        return k;
      }
      if (matched == chunk.size() && !cut) return k;
      ++k;
      pos += matched;
      if (cut && matched == chunk.size()) ++pos;
    }
    return k > 0 ? k - 1 : 0;
  }

  bool begins(string_view s) const { return !s.empty() && anyBegins(s); }

  int chosen(const char (*syllables)[10], int count) {
    for (int k = 0; k < kImeListSlots; ++k) lists_.counts[k] = 0;
    for (int k = 0; k < count; ++k)
      if (!step(string_view(syllables[k], strnlen(syllables[k], 10)), k)) {
        for (int j = 0; j <= k; ++j) lists_.counts[j] = 0;
        return 0;
      }
    return count > 0 ? lists_.counts[count - 1] : 0;
  }

  bool continues(int k, string_view s) { return k >= 1 && step(s, k); }

  void prepare() {
    maxSyllable_ = 0;
    for (int i = 0; i < index_.syllableCount; ++i) maxSyllable_ = std::max(maxSyllable_, index_.syllable(i).size());
  }

 private:
  bool anyBegins(string_view s) const {
    for (int i = 0; i < index_.syllableCount; ++i)
      if (startsWith(index_.syllable(i), s)) return true;
    return false;
  }

  bool step(string_view s, int k) {
    if (s.empty() || k >= m_.listLimit || !anyBegins(s)) return false;
    memcpy(m_.trie.syllables[k], s.data(), s.size());
    m_.trie.syllables[k][s.size()] = '\0';
    markReadings(k, s);
    if (k == 0) {
      fillSingles(s);
      lists_.running = lists_.counts[0];
      m_.trie.count = 0;
      return lists_.running > 0;
    }
    lists_.counts[k] = 0;
    phraseSearch(k);
    lists_.running = lists_.counts[k];
    return lists_.running > 0;
  }

  void markReadings(int k, string_view s) {
    auto &bits = m_.reads[k];
    bits.reset();
    for (int i = 0; i < index_.syllableCount; ++i) {
      if (!startsWith(index_.syllable(i), s)) continue;
      const string_view hz = index_.hanzi(i);
      for (size_t j = 0; j + 1 < hz.size(); j += 2)
        bits.set(codeBit(static_cast<uint8_t>(hz[j]), static_cast<uint8_t>(hz[j + 1])));
    }
  }

  bool reads(const Hanzi &h, int k, bool ownReading) const {
    if (!m_.reads[k].test(codeBit(h.lead, h.trail))) return false;
    return !ownReading || h.reading.empty() || startsWith(h.reading, m_.trie.syllables[k]);
  }

  std::array<char, kImePhraseBytes> &slot(int list) {
    auto &v = lists_.lists[list];
    const int n = lists_.counts[list];
    if (static_cast<size_t>(n) == v.size()) {
      v.emplace_back();
      IME_LOG(7, "%sSimTrieManager_fillResult input calloc node_hz_list[%d][%d]\n", kPrefix, list, n);
    }
    return v[static_cast<size_t>(n)];
  }

  void fillSingles(string_view s) {
    lists_.counts[0] = 0;
    std::unordered_set<int> seen;
    int i = 0;
    while (i < index_.syllableCount && !startsWith(index_.syllable(i), s)) ++i;
    for (; i < index_.syllableCount && startsWith(index_.syllable(i), s); ++i) {
      const string_view hz = index_.hanzi(i);
      for (size_t j = 0; j + 1 < hz.size(); j += 2) {
        if (lists_.counts[0] >= kImeListMax) return;
        const auto lead = static_cast<uint8_t>(hz[j]), trail = static_cast<uint8_t>(hz[j + 1]);
        if (!seen.insert(codeBit(lead, trail)).second) continue;
        auto &out = slot(0);
        out[0] = static_cast<char>(lead);
        out[1] = static_cast<char>(trail);
        out[2] = '\0';
        ++lists_.counts[0];
      }
    }
  }

  // Adds head + continuation hanzi (readings left out, cut to 24 hanzi) to list k.
  void addPhrase(int k, const Hanzi *hanzi, size_t n) {
    auto &out = slot(k);
    size_t bytes = 0;
    for (size_t j = 0; j < n && j < static_cast<size_t>(kImeMaxPhraseHanzi); ++j) {
      out[bytes++] = static_cast<char>(hanzi[j].lead);
      out[bytes++] = static_cast<char>(hanzi[j].trail);
    }
    out[bytes] = '\0';
    IME_LOG(7, "%sSimTrieManager_fillResult input refill node_hz_list[%d][%d] str is %s\n", kPrefix, k,
            lists_.counts[k], out.data());
    ++lists_.counts[k];
  }

  // True when hanzi 1..k of the phrase read as syllables 1..k.
  bool follows(const Hanzi *phrase, size_t n, int k, bool ownReadings) const {
    if (n < static_cast<size_t>(k) + 1) return false;
    for (int j = 1; j <= k; ++j)
      if (!reads(phrase[j], j, ownReadings)) return false;
    return true;
  }

  void phraseSearch(int k) {
    Hanzi phrase[kImeMaxPhraseHanzi + 1];
    if (k >= 2) {
      const int before = lists_.counts[k - 1];
      for (int c = 0; c < before && lists_.counts[k] < kImeListMax; ++c) {
        const string_view text(lists_.lists[k - 1][static_cast<size_t>(c)].data());
        const size_t n = imedict::splitHanzi(text, phrase, kImeMaxPhraseHanzi);
        if (follows(phrase, n, k, false)) addPhrase(k, phrase, n);
      }
      if (lists_.counts[k] > 0) return;
    }
    const string_view s0 = m_.trie.syllables[0];
    for (int c = 0; c < lists_.counts[0] && lists_.counts[k] < kImeListMax; ++c) {
      const auto &h = lists_.lists[0][static_cast<size_t>(c)];
      const auto lead = static_cast<uint8_t>(h[0]), trail = static_cast<uint8_t>(h[1]);
      const int first = firstLine(index_, lead, trail, s0);
      for (int e = first; e >= 0 && lists_.counts[k] < kImeListMax; e = index_.heads[e].next) {
        const auto &head = index_.heads[e];
        if (!sameHanzi(head, lead, trail)) continue;
        if (e != first) IME_LOG(7, "%sSimTrieManager_filledNode2  hanzi %s py1:%s  py2:%s\n", kPrefix, head.hanzi,
                                head.reading, m_.trie.syllables[0]);
        phrase[0] = Hanzi{lead, trail, {}};
        imedict::forEachContinuation(index_.continuations(head), [&](string_view cont) {
          const size_t n = 1 + imedict::splitHanzi(cont, phrase + 1, kImeMaxPhraseHanzi - 1);
          if (follows(phrase, n, k, true)) addPhrase(k, phrase, n);
          return lists_.counts[k] < kImeListMax;
        });
      }
    }
  }

  HzDataManager &m_;
  const imedict::PhraseIndex &index_;
  ImeCandidateLists &lists_;
  size_t maxSyllable_ = 0;
};

void associate(HzDataManager &m) {
  const auto &index = m.phrases.index;
  ImeAssociation &a = m.association;
  const int n = a.textCount;
  const Hanzi &t0 = a.text[0], &last = a.text[n - 1];
  const int sliceA = firstLine(index, t0.lead, t0.trail, t0.reading);
  std::vector<int> slicesB;
  for (int e = index.buckets[index.bucketOf(last.lead, last.trail)]; e >= 0; e = index.heads[e].next) {
    const auto &head = index.heads[e];
    if (!sameHanzi(head, last.lead, last.trail)) continue;
    if (n == 1 && (m.keyboard || e == sliceA || (head.reading[0] != '\0' && string_view(head.reading) == t0.reading))) continue;
    if (static_cast<int>(slicesB.size()) + 1 >= kImeMaxPhraseHanzi) break;
    slicesB.push_back(e);
  }
  a.sliceCount = 0;
  if (sliceA >= 0) a.slices[a.sliceCount++] = index.continuations(index.heads[sliceA]);
  for (int e : slicesB) a.slices[a.sliceCount++] = index.continuations(index.heads[e]);

  auto add = [&](const Hanzi &h) {
    if (a.count >= kImeAssociationMax) return;
    for (int i = 0; i < a.count; ++i)
      if (static_cast<uint8_t>(a.result[i][0]) == h.lead && static_cast<uint8_t>(a.result[i][1]) == h.trail) return;
    auto &r = a.result[static_cast<size_t>(a.count++)];
    r = {static_cast<char>(h.lead), static_cast<char>(h.trail), '\0', '\0'};
  };
  Hanzi cont[kImeMaxPhraseHanzi + 1];
  const size_t prefix = static_cast<size_t>(n - 1);
  for (int s = 0; s < a.sliceCount; ++s) {
    const bool fromA = s == 0 && sliceA >= 0;
    imedict::forEachContinuation(a.slices[s], [&](string_view piece) {
      const size_t got = imedict::splitHanzi(piece, cont, fromA ? prefix + 1 : 1);
      if (!fromA) {
        if (got >= 1) add(cont[0]);
        return true;
      }
      if (got <= prefix) return true;
      for (size_t j = 0; j < prefix; ++j)
        if (cont[j].lead != a.text[j + 1].lead || cont[j].trail != a.text[j + 1].trail) return true;
      add(cont[prefix]);
      return true;
    });
  }
}

// The letters a-z and A-Z of the input as UTF-16LE text to the control module ("control" slot
// 0, which waits for the control handler); at most 511 letters and the terminator.
void sendInputText(const char *letters) {
  using AnyFunction = void (*)();
  using ControlSend = int (*)(int code, uintptr_t p1, uintptr_t p2, int *result);
  void *table = sdk_getModuleOps("control");
  if (!table) return;
  const auto send = reinterpret_cast<ControlSend>(reinterpret_cast<const AnyFunction *>(table)[0]);
  if (!send) return;
  alignas(2) uint8_t buffer[kImeInputTextBytes] = {};
  size_t n = 0;
  for (const char *p = letters; *p && n < kImeInputTextBytes / 2 - 1; ++p) {
    const char c = *p;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      buffer[2 * n] = static_cast<uint8_t>(c);
      ++n;
    }
  }
  int result = 0;
  send(kImeInputTextCode, reinterpret_cast<uintptr_t>(buffer), 1, &result);
}

HzDataManager *make(const uint8_t *text, size_t length) {
  auto *m = new (std::nothrow) HzDataManager;
  if (!m) {
    IME_BREAK("%scalloc SimPYDataManager * failed!!!\n", kPrefix);
    return nullptr;
  }
  McMutex_init(&m->phrases.lock);
  m->text = text;
  m->length = length;
  if (!text || length == 0) {
    IME_BREAK("%serror: cannot read the font file ,%s\n", kPrefix, kDictionaryName);
    m->text = nullptr;
    m->length = 0;
    return m;
  }
  SimPYDataManager_readRDFFile(&m->phrases, text, length);
  return m;
}

}  // namespace

int PhraseManager_init(PhraseManager *manager, int syllableLines, int phrases) {
  if (!manager || syllableLines < 0 || phrases < 0) return 0;
  Locked hold(*manager);
  if (imedict::initIndex(manager->index, syllableLines, phrases, kParserLog)) return 1;
  IME_BREAK("%sPhraseManager_init failed\n", kPrefix);
  return 0;
}

int SimPYDataManager_readRDFFile(PhraseManager *manager, const uint8_t *text, size_t length) {
  if (!manager) return 0;
  Locked hold(*manager);
  imedict::readDictionary(manager->index, text, length, kParserLog);
  return manager->index.ready() ? 1 : 0;
}

HzDataManager *HzDataManager_create(const uint8_t *text, size_t length) { return make(text, length); }

HzDataManager *HzDataManager_createKeyboard(void) {
  auto *m = new (std::nothrow) HzDataManager;
  if (!m) {
    sdk_printf("[ime] calloc HzDataManager * failed!!!\n");
    return nullptr;
  }
  McMutex_init(&m->phrases.lock);
  m->listLimit = kImeKeyboardLists;
  m->keyboard = true;
  if (ImeKeyboardDictionary_load(m->phrases.index)) {
    m->text = m->phrases.index.text;
    m->length = m->phrases.index.length;
  }
  return m;
}

bool ImeLookup_syllableBegins(HzDataManager *manager, const char *prefix) {
  if (!manager || !prefix || !manager->phrases.index.ready()) return false;
  Locked hold(manager->phrases);
  Lookup lookup(*manager);
  return lookup.begins(prefix);
}

int ImeLookup_syllables(HzDataManager *manager, const char (*syllables)[10], int count) {
  if (!manager || !syllables || count <= 0 || count > manager->listLimit || !manager->phrases.index.ready()) return 0;
  Locked hold(manager->phrases);
  Lookup lookup(*manager);
  return lookup.chosen(syllables, count);
}

bool ImeLookup_continues(HzDataManager *manager, int k, const char *prefix) {
  if (!manager || !prefix || k < 1 || k >= manager->listLimit || !manager->phrases.index.ready()) return false;
  Locked hold(manager->phrases);
  Lookup lookup(*manager);
  return lookup.continues(k, prefix);
}

HzDataManager *HzDataManager_new(void) {
  if (g_shared) return g_shared;
  IME_LOG(5, "%sHzDataManager_new init\n", "[APP][INPUTMANAGERENGINE]");
  const uint8_t *text = nullptr;
  size_t length = 0;
  ImeDictionary_get(kDictionaryName, &text, &length);
  g_shared = make(text, length);
  if (g_shared) g_shared->shared = true;
  IME_LOG(5, "%sHzDataManager_new inited\n", kPrefix);
  return g_shared;
}

void HzDataManager_delete(HzDataManager *manager) {
  if (!manager) return;
  for (int i = 0; i < kImeListSlots; ++i) {
    const auto &list = manager->candidates.lists[static_cast<size_t>(i)];
    for (size_t j = 0; j < list.size(); ++j)
      IME_LOG(7, "%sSimutil_freeHzNodeList input free node_hz_list[%d][%zu] str is %s,len:%zu\n", kPrefix, i, j,
              list[j].data(), strnlen(list[j].data(), kImePhraseBytes));
    if (!list.empty()) IME_LOG(7, "%sSimutil_freeHzNodeList i=%d\n", kPrefix, i);
  }
  if (manager->shared) g_shared = nullptr;
  McMutex_destroy(&manager->phrases.lock);
  delete manager;
  IME_LOG(5, "%sHzDataManager_delete over\n", kPrefix);
}

int ImeLookup_pinyin(HzDataManager *manager, const char *letters, int *count, char **out) {
  int found = 0;
  if (manager && letters && *letters) {
    {
      Locked hold(manager->phrases);
      if (manager->phrases.index.ready()) {
        manager->association.count = 0;
        manager->association.textCount = 0;
        manager->candidates.running = 0;
        Lookup lookup(*manager);
        lookup.prepare();
        const int list = lookup.parse(letters);
        found = std::min(manager->candidates.running, kImeListMax);
        for (int i = 0; i < found && out; ++i)
          out[i] = manager->candidates.lists[static_cast<size_t>(list)][static_cast<size_t>(i)].data();
      }
    }
    sendInputText(letters);
  }
  if (count) *count = found;
  return found;
}

int ImeLookup_association(HzDataManager *manager, const char *text, int *count, char **out) {
  int found = 0;
  if (manager && text && *text) {
    Locked hold(manager->phrases);
    ImeAssociation &a = manager->association;
    a.count = 0;
    a.sliceCount = 0;
    a.textCount = static_cast<int>(imedict::splitHanzi(text, a.text, kImeMaxPhraseHanzi));
    if (manager->phrases.index.ready() && a.textCount > 0) associate(*manager);
    found = a.count;
    for (int i = 0; i < found && out; ++i) out[i] = a.result[static_cast<size_t>(i)].data();
  }
  if (count) *count = found;
  return found;
}
