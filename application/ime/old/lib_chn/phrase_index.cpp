// The bounded parser of the pinyin dictionary text and the readers of its lines.
#include "phrase_index.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace imedict {
namespace {

bool isLower(uint8_t c) { return c >= 'a' && c <= 'z'; }

bool contains(std::string_view line, std::string_view word) { return line.find(word) != std::string_view::npos; }

void say(const ParserLog &log, const char *format, ...) __attribute__((format(printf, 2, 3)));
void say(const ParserLog &log, const char *format, ...) {
  if (!log.write) return;
  char text[256];
  // The message goes right behind the prefix and is cut at the end of the 256 bytes. n is the full
  // length of the prefix, so a prefix has to be shorter than the buffer.
  const int n = snprintf(text, sizeof text, "%s", log.prefix);
  va_list args;
  va_start(args, format);
  vsnprintf(text + n, sizeof text - static_cast<size_t>(n), format, args);
  va_end(args);
  log.write(log.context, text);
}

// The number after the colon of a header line, or -1 when there is none or it is not believed.
int headerNumber(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return -1;
  long value = 0;
  size_t i = colon + 1;
  while (i < line.size() && line[i] == ' ') ++i;
  const size_t first = i;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
    value = value * 10 + (line[i] - '0');
    // Checked after each digit, so value never passes 10485769 (ten times the limit plus nine) and
    // cannot overflow a 32-bit long, however many digits the line has.
    if (value > kMaxIndexCount) return -1;
  }
  // A colon with no digit after it gives -1, while a plain "0" is a usable number. What follows
  // the digits is ignored.
  return i == first ? -1 : static_cast<int>(value);
}

enum class Block { None, Syllables, Phrases };

class Parser {
 public:
  Parser(PhraseIndex &index, const ParserLog &log) : index_(index), log_(log) {}

  void run(const uint8_t *text, size_t length) {
    size_t start = 0;
    int lineNumber = 0;
    while (start < length) {
      const auto *lf = static_cast<const uint8_t *>(memchr(text + start, '\n', length - start));
      const size_t end = lf ? static_cast<size_t>(lf - text) : length;
      size_t kept = end - start;
      if (kept > 0 && text[end - 1] == '\r') --kept;
      // Only the copy is cut; end and start still follow the whole line, so the offsets of later
      // lines stay right. 510 bytes and the terminator fit line_.
      if (kept > kLineKept) kept = kLineKept;
      memcpy(line_, text + start, kept);
      line_[kept] = '\0';
      ++lineNumber;
      if (!handle(std::string_view(line_, kept), start, lineNumber)) return;
      start = end + 1;
    }
  }

 private:
  // False when parsing ends.
  bool handle(std::string_view line, size_t offset, int lineNumber) {
    // Markers are looked for before the block is consulted, so they work inside either block.
    // Header lines are looked at only outside the blocks.
    if (contains(line, "STARTDICTIONARY")) {
      block_ = Block::Syllables;
    } else if (contains(line, "ENDDICTIONARY")) {
      block_ = Block::None;
    } else if (contains(line, "STARTPHRASE")) {
      block_ = Block::Phrases;
    } else if (contains(line, "ENDPHRASE")) {
      return false;
    } else if (block_ == Block::Syllables) {
      syllableLine(line, offset, lineNumber);
    } else if (block_ == Block::Phrases) {
      phraseLine(line, offset, lineNumber);
    } else if (contains(line, "PHRASEMAXNUM") || contains(line, "PINYINLINE")) {
      headerLine(line, lineNumber);
    }
    return true;
  }

  void headerLine(std::string_view line, int lineNumber) {
    const int value = headerNumber(line);
    if (value < 0) {
      say(log_, "line %d: header without a usable number, skipped\n", lineNumber);
      return;
    }
    if (contains(line, "PHRASEMAXNUM")) phrases_ = value;
    else pinyinLines_ = value;
    // The two numbers may come in either order; the second one triggers the allocation. Once the
    // index is ready a further header line no longer changes its size, so filled entries are not
    // thrown away.
    if (phrases_ >= 0 && pinyinLines_ >= 0 && !index_.ready()) initIndex(index_, pinyinLines_, phrases_, log_);
  }

  void syllableLine(std::string_view line, size_t offset, int lineNumber) {
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return;
    if (!index_.ready()) {
      say(log_, "line %d: syllable line before the header numbers, skipped\n", lineNumber);
      return;
    }
    if (index_.syllableCount >= index_.syllableCapacity) {
      say(log_, "line %d: more syllable lines than %d, skipped\n", lineNumber, index_.syllableCapacity);
      return;
    }
    // Nine letters and the terminator fill the syllable field exactly. A line starting with a
    // blank has no syllable and is refused too.
    if (blank == 0 || blank > kMaxSyllable) {
      say(log_, "line %d: syllable of %zu letters, skipped\n", lineNumber, blank);
      return;
    }
    PinyinIndex &entry = index_.syllableLines[index_.syllableCount++];
    memcpy(entry.syllable, line.data(), blank);
    entry.syllable[blank] = '\0';
    // The offset is that of the blank in the whole text, not in the line. A line at 100 starting
    // with "ba " gets offset 102, and hanzi() reads from 103; its length is the line's size less
    // 3.
    entry.offset = static_cast<uint32_t>(offset + blank);
    entry.length = static_cast<uint32_t>(line.size() - blank - 1);
  }

  void phraseLine(std::string_view line, size_t offset, int lineNumber) {
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return;
    if (!index_.ready()) {
      say(log_, "line %d: phrase line before the header numbers, skipped\n", lineNumber);
      return;
    }
    if (blank > log_.maxHeadToken) {
      say(log_, "line %d: head of %zu bytes, skipped\n", lineNumber, blank);
      return;
    }
    const std::string_view token = line.substr(0, blank);
    // The reading is found from the back, as the run of lower-case letters that ends the token.
    // GB2312 trail bytes are 0xA1 or higher, so the run stops at the hanzi: two bytes followed by
    // "zhong" leave letters at 2.
    size_t letters = token.size();
    while (letters > 0 && isLower(static_cast<uint8_t>(token[letters - 1]))) --letters;
    const std::string_view hanzi = token.substr(0, letters), reading = token.substr(letters);
    if (hanzi.size() > 4 || reading.size() > 10) {
      say(log_, "SimHzDataUtil_getPhraseAndPy error length, index:%d, len:%d\n", lineNumber,
          static_cast<int>(token.size()));
      return;
    }
    // Stricter than the test above: exactly one two-byte hanzi, and a reading that leaves room for
    // its terminator. A reading of 10 letters passes the first test and stops here.
    if (hanzi.size() != 2 || static_cast<uint8_t>(hanzi[0]) < 0x80 || reading.size() > kMaxSyllable) {
      say(log_, "line %d: head is no hanzi with a reading of at most %zu letters, skipped\n", lineNumber,
          kMaxSyllable);
      return;
    }
    // Zeroed first, because the copies below bring no terminator of their own.
    HanziIndex entry{};
    memcpy(entry.reading, reading.data(), reading.size());
    memcpy(entry.hanzi, hanzi.data(), 2);
    entry.lineOffset = static_cast<uint32_t>(offset);
    // Bytes B0 A1 make 45217; with 1005 buckets that is bucket 997. Different hanzi can share a
    // bucket, so a search has to compare the hanzi as well.
    const int bucket = index_.bucketOf(static_cast<uint8_t>(hanzi[0]), static_cast<uint8_t>(hanzi[1]));
    // The new entry goes to the front of its list, so of two lines with the same head the later
    // one is met first. Links are positions in heads rather than pointers, so they survive the
    // vector's growth; size() must be taken before the push.
    entry.next = index_.buckets[bucket];
    index_.buckets[bucket] = static_cast<int>(index_.heads.size());
    index_.heads.push_back(entry);
  }

  PhraseIndex &index_;
  const ParserLog &log_;
  Block block_ = Block::None;
  int phrases_ = -1;
  int pinyinLines_ = -1;
  char line_[kLineBuffer];
};

}  // namespace

std::string_view PhraseIndex::hanzi(int i) const {
  const PinyinIndex &e = syllableLines[i];
  const size_t from = e.offset + 1;
  // A blank that was the last byte of the text leaves nothing to read.
  if (from >= length) return {};
  const size_t n = from + e.length <= length ? e.length : length - from;
  return {reinterpret_cast<const char *>(text) + from, n};
}

std::string_view PhraseIndex::continuations(const HanziIndex &head) const {
  if (head.lineOffset >= length) return {};
  // Read from the text itself and not from the parser's copy, so a phrase line longer than 510
  // bytes gives all its continuations.
  const std::string_view rest(reinterpret_cast<const char *>(text) + head.lineOffset, length - head.lineOffset);
  const size_t lf = rest.find('\n');
  std::string_view line = rest.substr(0, lf);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return {};
  return line.substr(blank + 1);
}

bool initIndex(PhraseIndex &index, int syllableLines, int phrases, const ParserLog &log) {
  index.syllableCapacity = syllableLines + 5;
  // The trailing parentheses zero the entries. The nothrow form gives null on failure, which the
  // next test relies on.
  index.syllableLines.reset(new (std::nothrow) PinyinIndex[static_cast<size_t>(index.syllableCapacity)]());
  if (!index.syllableLines) {
    say(log, "PhraseManager_init calloc **py_line_index failed!!!!\n");
    return false;
  }
  index.bucketCount = phrases + 5;
  index.buckets.reset(new (std::nothrow) int[static_cast<size_t>(index.bucketCount)]);
  if (!index.buckets) {
    // The first index is given back so that ready() does not see half a pair and the caller finds
    // a consistent, unusable index.
    index.syllableLines.reset();
    say(log, "PhraseManager_init calloc **hz_line_index failed!!!!\n");
    return false;
  }
  // Zero would be a valid position in heads, so empty buckets need -1.
  for (int i = 0; i < index.bucketCount; ++i) index.buckets[i] = -1;
  return true;
}

void readDictionary(PhraseIndex &index, const uint8_t *text, size_t length, const ParserLog &log) {
  index = PhraseIndex{};
  index.text = text;
  // With no text the length is 0 as well, which makes the readers return empty views.
  index.length = text ? length : 0;
  if (log.announce) say(log, "SimPYDataManager_readRDFFile begin\n");
  if (text) Parser(index, log).run(text, length);
  if (log.announce) say(log, "SimPYDataManager_readRDFFile end\n");
}

size_t splitHanzi(std::string_view text, Hanzi *out, size_t max) {
  size_t n = 0, i = 0;
  while (i < text.size() && n < max) {
    const auto c = static_cast<uint8_t>(text[i]);
    // One byte is passed over, not two, so the scan finds the next lead byte after stray ASCII
    // such as a comma.
    if (c < 0x80 || i + 1 >= text.size()) {
      ++i;
      continue;
    }
    Hanzi &h = out[n++];
    h.lead = c;
    h.trail = static_cast<uint8_t>(text[i + 1]);
    i += 2;
    const size_t from = i;
    while (i < text.size() && isLower(static_cast<uint8_t>(text[i]))) ++i;
    // The reading is a view into text, so the caller keeps the text alive as long as the Hanzi
    // entries are used.
    h.reading = text.substr(from, i - from);
  }
  return n;
}

}  // namespace imedict
