// The pinyin dictionary text and the indexes both pinyin engines build over it.
//
// The text (GB2312, lines ended CR LF): header lines NAME:value (PHRASEMAXNUM, PINYINLINE, ...),
// a syllable block between STARTDICTIONARY and ENDDICTIONARY ("<syllable> <hanzi...>"), and a
// phrase block between STARTPHRASE and ENDPHRASE ("<head>[reading] <continuation>,...", each
// hanzi of a continuation optionally followed by its reading in lower-case letters).
//
// The parser trusts nothing: a line it cannot index (a block line before both header numbers,
// more syllable lines than announced, an over-long syllable, head or reading) is skipped with
// one log line, and the rest of the text is indexed. The indexes keep byte offsets into the
// text, which must outlive them; the readers never look past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace imedict {

constexpr size_t kMaxSyllable = 9;     // letters of a syllable or reading
constexpr size_t kLineBuffer = 512;    // the copy of a line: at most 510 bytes of it
constexpr size_t kLineKept = 510;
constexpr size_t kMaxHeadToken = 15;   // the page lookup engine's head buffer, 31 the keyboard's
constexpr int kMaxIndexCount = 1 << 20;  // a header number above this is not believed

// One syllable line: its syllable, the offset of the blank before its hanzi and their bytes.
struct PinyinIndex {
  char syllable[kMaxSyllable + 1];
  uint32_t offset;
  uint32_t length;
};

// One phrase line's head: its reading (empty when absent), the hanzi, the offset of the line
// and the next entry of its bucket (-1 at the end).
struct HanziIndex {
  char reading[kMaxSyllable + 1];
  char hanzi[3];
  uint32_t lineOffset;
  int next;
};

// What the parser says about the text: the engine decides where the lines go.
struct ParserLog {
  const char *prefix;       // "[APP][INPUTMANAGERENGINE] " or "[ime] "
  size_t maxHeadToken;      // 15 or 31
  bool announce;            // the begin and end lines of the parse
  void (*write)(void *context, const char *line);
  void *context;
};

// The two indexes of one engine.
struct PhraseIndex {
  std::unique_ptr<PinyinIndex[]> syllableLines;  // PINYINLINE + 5 entries
  int syllableCapacity = 0;
  int syllableCount = 0;
  std::unique_ptr<int[]> buckets;  // PHRASEMAXNUM + 5 heads of bucket lists
  int bucketCount = 0;
  std::vector<HanziIndex> heads;
  const uint8_t *text = nullptr;
  size_t length = 0;

  bool ready() const { return syllableLines && buckets; }
  std::string_view syllable(int i) const { return syllableLines[i].syllable; }
  // The hanzi bytes of a syllable line.
  std::string_view hanzi(int i) const;
  // The continuations of a head's line: from the byte after its first blank to the line's end.
  std::string_view continuations(const HanziIndex &head) const;
  int bucketOf(uint8_t lead, uint8_t trail) const { return (lead * 256 + trail) % bucketCount; }
};

// Allocates both indexes (syllable lines + 5 entries, phrase count + 5 buckets). False, with
// the log line of the index that could not be had, when allocation fails.
bool initIndex(PhraseIndex &index, int syllableLines, int phrases, const ParserLog &log);
// Parses the text into the index (any earlier content is dropped).
void readDictionary(PhraseIndex &index, const uint8_t *text, size_t length, const ParserLog &log);

// One hanzi of a continuation or a text with its reading (empty when absent).
struct Hanzi {
  uint8_t lead;
  uint8_t trail;
  std::string_view reading;
};
// Splits hanzi-and-readings text into hanzi, at most `max`; bytes that are neither a hanzi nor
// the lower-case letters after one are passed over, and so is a lead byte at the end.
size_t splitHanzi(std::string_view text, Hanzi *out, size_t max);

// Calls f(continuation) for every comma-ended or last piece of a phrase line's body.
template <typename F>
void forEachContinuation(std::string_view body, F &&f) {
  size_t start = 0;
  while (start < body.size()) {
    size_t comma = body.find(',', start);
    if (comma == std::string_view::npos) comma = body.size();
    if (comma > start && !f(body.substr(start, comma - start))) return;
    start = comma + 1;
  }
}

}  // namespace imedict
