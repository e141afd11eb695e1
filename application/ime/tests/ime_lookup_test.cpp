// The page lookup engine over the built-in dictionary text, against a python3 reference of the
// syllable parse, the phrase search and the association written here from their rules; the
// letters typed reaching a recording "control" slot 0; and the engine under two threads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "hz_data_manager.h"
#include "ime_dictionary_reference.h"
#include "ime_api.h"
#include "keyboard_dictionary.h"
#include "sdk_module.h"
#include "storage_file.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Reads the dictionary text (argv[1]) and answers the queries of argv[2], one a line:
// "p <letters>" or "a <hex of a GB2312 text>"; prints one line per query, the candidates in hex
// separated by blanks.
const std::string kReference = std::string(kDictionaryReference) + R"PY(def lookup(letters):
    lists = [[] for _ in range(16)]
    syl = []
    def step(s, k):
        if not s or k >= 16 or not begins(s): return False
        del syl[k:]; syl.append(s)
        lists[k] = search(lists, syl, k)
        return len(lists[k]) > 0
    k, pos = 0, 0
    while pos < len(letters):
        apos = letters.find(b"'", pos)
        cut = apos >= 0
        chunk = letters[pos:apos if cut else len(letters)]
        matched = 0
        if len(chunk) == 1:
            matched = 1 if step(chunk, k) else 0
        else:
            for n in range(len(chunk), 1, -1):
                if step(chunk[:n], k): matched = n; break
        if not matched: return []
        if matched == len(chunk) and not cut: return lists[k]
        k += 1
        pos += matched + (1 if cut and matched == len(chunk) else 0)
    return lists[k - 1] if k > 0 else []

for q in open(sys.argv[2], 'rb').read().split(b'\n'):
    if not q: continue
    kind, arg = q[:1], q[2:]
    got = lookup(arg) if kind == b'p' else associate(bytes.fromhex(arg.decode()))
    print(' '.join(x.hex() for x in got))
)PY";

std::string joinHex(const Strings &v) {
  std::string out;
  for (const auto &s : v) out += (out.empty() ? "" : " ") + hex(s);
  return out;
}

Strings pinyin(HzDataManager *m, const std::string &letters) {
  std::vector<char *> out(kImeListMax);
  const int n = ImeLookup_pinyin(m, letters.c_str(), nullptr, out.data());
  return {out.begin(), out.begin() + n};
}

Strings associate(HzDataManager *m, const std::string &text) {
  std::vector<char *> out(kImeAssociationMax);
  const int n = ImeLookup_association(m, text.c_str(), nullptr, out.data());
  return {out.begin(), out.begin() + n};
}

struct Query {
  char kind;  // 'p' letters, 'a' association text
  std::string arg;
};

// The reference's answers, one line per query.
Strings reference(const std::vector<Query> &queries) {
  std::string input;
  for (const auto &query : queries) input += std::string(1, query.kind) + ' ' + (query.kind == 'p' ? query.arg : hex(query.arg)) + '\n';
  Strings out = runDictionaryReference(kReference, input);
  EXPECT_EQ(out.size(), queries.size());
  out.resize(queries.size());
  return out;
}

std::string hz(uint16_t code) { return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)}; }

class ImeLookupTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { engine_ = HzDataManager_new(); }
  static void TearDownTestSuite() {
    HzDataManager_delete(engine_);
    engine_ = nullptr;
  }
  static HzDataManager *engine_;
};
HzDataManager *ImeLookupTest::engine_ = nullptr;

TEST_F(ImeLookupTest, TheBuiltInTextIsAskedForByName) {
  const uint8_t *text = nullptr;
  size_t length = 0;
  EXPECT_FALSE(ImeDictionary_get("PY1.tit", &text, &length));
  ASSERT_TRUE(ImeDictionary_get("PY2.tit", &text, &length));
  ASSERT_GT(length, 100000u);
  const std::string head(reinterpret_cast<const char *>(text), 64);
  EXPECT_EQ(head.rfind("HZINDEXMAXNUM:", 0), 0u) << head;
  EXPECT_EQ(HzDataManager_new(), engine_) << "one shared engine";
  const auto &page = engine_->phrases.index;
  ASSERT_TRUE(page.ready());
  // The header's counts are what the text holds.
  const std::string all(reinterpret_cast<const char *>(text), length);
  auto header = [&](const char *name) { return std::stoi(all.substr(all.find(name) + strlen(name) + 1)); };
  EXPECT_EQ(page.syllableCount, header("PINYINLINE"));
  EXPECT_EQ(page.bucketCount, header("PHRASEMAXNUM") + 5);
  EXPECT_EQ(static_cast<int>(page.heads.size()), header("PHRASEMAXNUM"));
  // The keyboard engine's copy: the same parse into its own index.
  imedict::PhraseIndex keyboard;
  ASSERT_TRUE(ImeKeyboardDictionary_load(keyboard));
  EXPECT_EQ(keyboard.syllableCount, page.syllableCount);
  EXPECT_EQ(keyboard.heads.size(), page.heads.size());
  EXPECT_NE(keyboard.syllableLines.get(), page.syllableLines.get());
}

// The documented examples and a seeded batch of random letters and texts, each against the
// reference; a few properties of the answers are checked on their own.
TEST_F(ImeLookupTest, LookupsGiveTheReferencesLists) {
  std::vector<Query> queries = {{'p', "zhong"},    {'p', "z"},        {'p', "zhongguo"}, {'p', "zhong'guo"},
                                {'p', "lu"},       {'p', "xianzai"},  {'p', "i"},        {'p', "uai"},
                                {'p', "van"},      {'p', "xv"},       {'p', "zhongg"},   {'p', "zhong'"},
                                {'p', "ni'hao'ma"}, {'p', "zhonghuarenmingongheguo"},
                                {'a', hz(0xD6D0)},  {'a', hz(0xB3A4)}, {'a', hz(0xB3A4) + "zhang"},
                                {'a', hz(0xD6D0) + hz(0xB9FA)}, {'a', "abc"}};
  std::mt19937 random(20261231);
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  const size_t fixed = queries.size();
  for (int i = 0; i < 300; ++i) {
    std::string s;
    const int n = 1 + static_cast<int>(random() % 12);
    for (int j = 0; j < n; ++j) s += random() % 9 == 0 ? '\'' : letters[random() % 26];
    queries.push_back({'p', s});
  }
  // Texts: random level-1 hanzi, and beginnings of the phrases the random letters found.
  for (int i = 0; i < 150; ++i) {
    std::string t;
    const int n = 1 + static_cast<int>(random() % 3);
    for (int j = 0; j < n; ++j) t += hz(static_cast<uint16_t>((0xB0 + random() % 0x27) << 8 | (0xA1 + random() % 94)));
    queries.push_back({'a', t});
  }
  const size_t letterEnd = fixed + 300;
  for (size_t q = fixed; q < letterEnd; ++q) {
    const Strings found = pinyin(engine_, queries[q].arg);
    if (!found.empty() && found[0].size() > 2) queries.push_back({'a', found[0].substr(0, found[0].size() - 2)});
  }
  const Strings expected = reference(queries);
  int nonEmpty = 0;
  for (size_t q = 0; q < queries.size(); ++q) {
    SCOPED_TRACE(std::string(1, queries[q].kind) + " " + (queries[q].kind == 'p' ? queries[q].arg : hex(queries[q].arg)));
    const Strings got = queries[q].kind == 'p' ? pinyin(engine_, queries[q].arg) : associate(engine_, queries[q].arg);
    EXPECT_EQ(joinHex(got), expected[q]);
    nonEmpty += !got.empty();
  }
  EXPECT_GT(nonEmpty, 100) << "the random batch must find things";

  EXPECT_EQ(pinyin(engine_, "zhongguo"), pinyin(engine_, "zhong'guo"));
  EXPECT_GT(pinyin(engine_, "z").size(), pinyin(engine_, "zh").size());
  for (const char *none : {"i", "u", "v", "ia", "uang", "xv", "", "'"}) EXPECT_EQ(pinyin(engine_, none), Strings{}) << none;
  const Strings xianzai = pinyin(engine_, "xianzai");
  EXPECT_NE(std::find(xianzai.begin(), xianzai.end(), hz(0xCFD6) + hz(0xD4DA)), xianzai.end()) << "现在";
  // lu stops at the lv line: no hanzi read only luan (乱 C2D2) or lun (论 C2DB).
  const Strings lu = pinyin(engine_, "lu");
  for (uint16_t code : {0xC2D2, 0xC2DB}) EXPECT_EQ(std::find(lu.begin(), lu.end(), hz(code)), lu.end()) << std::hex << code;
}

TEST_F(ImeLookupTest, BadLettersStayWithinTheLists) {
  EXPECT_EQ(ImeLookup_pinyin(engine_, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ImeLookup_association(engine_, nullptr, nullptr, nullptr), 0);
  std::string apostrophes(100, '\'');
  EXPECT_EQ(pinyin(engine_, apostrophes), Strings{});
  std::string many;
  for (int i = 0; i < 20; ++i) many += "zhong'";
  const Strings sixteen = pinyin(engine_, many);
  EXPECT_LE(sixteen.size(), static_cast<size_t>(kImeListMax));
  EXPECT_EQ(pinyin(engine_, std::string(2000, 'a')), Strings{});
  std::string longText;
  for (int i = 0; i < 40; ++i) longText += hz(0xD6D0);
  associate(engine_, longText);  // only the first 24 hanzi are read
  EXPECT_EQ(associate(engine_, hz(0xD8A1)), Strings{}) << "a level-2 hanzi no phrase holds";
}

// "control" slot 0 of the test: records the input-text events.
struct Recorded {
  int code = 0;
  uintptr_t p2 = 0;
  std::u16string text;
  int calls = 0;
};
Recorded g_recorded;

int recordSend(int code, uintptr_t p1, uintptr_t p2, int *result) {
  ++g_recorded.calls;
  g_recorded.code = code;
  g_recorded.p2 = p2;
  g_recorded.text.clear();
  const auto *bytes = reinterpret_cast<const uint8_t *>(p1);
  for (size_t i = 0; i + 1 < 1024; i += 2) {
    const char16_t c = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
    if (!c) break;
    g_recorded.text += c;
  }
  if (result) *result = 1;
  return 0;
}

TEST_F(ImeLookupTest, TheLettersTypedReachTheControlModule) {
  sdk_modBridge_initialize();
  static void *control[1] = {reinterpret_cast<void *>(recordSend)};
  SdkModule record{};
  record.table = control;
  ASSERT_EQ(sdk_registerModule("control", &record), 1);
  g_recorded = {};
  pinyin(engine_, "Zhong'guo1!");
  EXPECT_EQ(g_recorded.calls, 1);
  EXPECT_EQ(g_recorded.code, 32795);
  EXPECT_EQ(g_recorded.p2, 1u);
  EXPECT_EQ(g_recorded.text, u"Zhongguo");
  pinyin(engine_, "xv");
  EXPECT_EQ(g_recorded.text, u"xv") << "sent whether or not anything was found";
  pinyin(engine_, "");
  EXPECT_EQ(g_recorded.calls, 2) << "no event for empty letters";
  pinyin(engine_, std::string(2000, 'q'));
  EXPECT_EQ(g_recorded.text, std::u16string(511, u'q')) << "511 letters and the terminator";
  sdk_unregisterModule("control");
  sdk_modBridge_finalize();
}

// The file sorter's spelling on one thread and the lookups on another, over the module's one
// engine (run under ThreadSanitizer by the tsan suite).
TEST(ImeThreads, SpellingAndLookupsShareTheModule) {
  sdk_modBridge_initialize();
  ASSERT_EQ(Ime_initialize(), 1);
  std::thread speller([] {
    char out[50];
    for (int i = 0; i < 2000; ++i) {
      ASSERT_EQ(Storage_gbToPinyin(reinterpret_cast<const unsigned char *>("\xD6\xD0\xB9\xFA"), out, sizeof out), 10);
      ASSERT_STREQ(out, "zhong guo ");
    }
  });
  std::thread looker([] {
    const auto *api = static_cast<const ImeApi *>(sdk_getModuleOps("ime"));
    std::vector<char *> out(IME_MAX_ASSOCIATIONS);
    for (int i = 0; i < 200; ++i) {
      ASSERT_GT(api->Ime_lookupPinyin(const_cast<char *>(i % 2 ? "zhongguo" : "bei"), out.data(), 0), 0);
      ASSERT_GT(api->Ime_lookupAssociation("\xD6\xD0", out.data(), 0), 0);
    }
  });
  speller.join();
  looker.join();
  Ime_finalize();
  sdk_modBridge_finalize();
}

}  // namespace
