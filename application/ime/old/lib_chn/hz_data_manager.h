// The page lookup engine: pinyin letters to hanzi and phrases, and the characters that can
// follow a text, over its own index of the dictionary text. One call at a time: the strings it
// hands out stay its own until the next call.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mc_thread.h"
#include "phrase_index.h"

constexpr int kImeLists = 16;              // syllables the page lookup engine parses
constexpr int kImeListSlots = 32;          // one list per syllable count
constexpr int kImeKeyboardLists = 24;      // syllable positions of the keyboard engine
constexpr int kImeListMax = 1024;          // candidates of a list
constexpr int kImePhraseBytes = 50;        // a phrase of up to 24 hanzi and its zero
constexpr int kImeMaxPhraseHanzi = 24;
constexpr int kImeTrieSyllables = 24;
constexpr int kImeAssociationMax = 1026;
constexpr int kImeInputTextCode = 32795;   // the letters typed, to the control module
constexpr size_t kImeInputTextBytes = 1024;

// The index of one engine and the lock its searches take.
struct PhraseManager {
  imedict::PhraseIndex index;
  McMutex lock = 0;
};

// The syllables found so far.
struct SimTrieManager {
  char syllables[kImeTrieSyllables][10];
  int count;
};

// The result store: list 0 single hanzi, list k phrases of k + 1 syllables.
struct ImeCandidateLists {
  std::array<std::vector<std::array<char, kImePhraseBytes>>, kImeListSlots> lists;
  std::array<int, kImeListSlots> counts{};
  int running = 0;
};

struct ImeAssociation {
  imedict::Hanzi text[kImeMaxPhraseHanzi];
  int textCount = 0;
  std::string_view slices[kImeMaxPhraseHanzi];
  int sliceCount = 0;
  std::array<std::array<char, 4>, kImeAssociationMax> result{};
  int count = 0;
};

struct HzDataManager {
  PhraseManager phrases;
  SimTrieManager trie{};
  ImeCandidateLists candidates;
  ImeAssociation association;
  // For each syllable of the parse, the GB2312 codes some syllable line beginning with it holds.
  std::array<std::bitset<0x8000>, kImeListSlots> reads;
  const uint8_t *text = nullptr;
  size_t length = 0;
  bool shared = false;  // the one instance HzDataManager_new hands out
  int listLimit = kImeLists;  // syllables a search may reach
  bool keyboard = false;      // association: other lines of a single hanzi left out
};

// The built-in dictionary text asked for by name ("PY2.tit"); false for any other name.
bool ImeDictionary_get(const char *name, const uint8_t **text, size_t *length);

// The engine over the built-in text: made on the first call, the same instance afterwards.
HzDataManager *HzDataManager_new(void);
// An engine of its own over any text (which must outlive it).
HzDataManager *HzDataManager_create(const uint8_t *text, size_t length);
void HzDataManager_delete(HzDataManager *manager);

// The parser into the page lookup engine's index, under its lock.
int SimPYDataManager_readRDFFile(PhraseManager *manager, const uint8_t *text, size_t length);
int PhraseManager_init(PhraseManager *manager, int syllableLines, int phrases);

// Both write one pointer per candidate (at most kImeListMax / kImeAssociationMax) and return
// the count, also stored in *count when given.
int ImeLookup_pinyin(HzDataManager *manager, const char *letters, int *count, char **out);
int ImeLookup_association(HzDataManager *manager, const char *text, int *count, char **out);

// The keyboard pinyin engine's data manager: its own "[ime]" index of the built-in text, 24
// syllable positions. With the text unreadable it logs so and finds nothing.
HzDataManager *HzDataManager_createKeyboard(void);
// True when some syllable line begins with `prefix`.
bool ImeLookup_syllableBegins(HzDataManager *manager, const char *prefix);
// Fills lists 0..count-1 for the syllable prefixes given (one per position, in order); returns
// the count of the last list (0 when some position finds nothing: the lists after it are empty).
int ImeLookup_syllables(HzDataManager *manager, const char (*syllables)[10], int count);
// With lists 0..k-1 filled for the first k syllables, whether some phrase continues them with
// `prefix` at position k (list k is overwritten, the others are kept).
bool ImeLookup_continues(HzDataManager *manager, int k, const char *prefix);
