// The small callback-driven XML parser. Every scan is bounded by the end of the buffer, which
// needs no terminating NUL.
#include "xml_simple_parser.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "../common/sdk_lib_log.h"

namespace {

constexpr unsigned char kNameStart = 1;
constexpr unsigned char kNamePart = 2;
constexpr unsigned char kSpace = 4;

// Text runs are cut after at most this many bytes; past the soft mark they end at an entity
// boundary (after ';' or before '&') so that references such as "&amp;" stay whole.
constexpr size_t kTextHardLimit = 2000;
constexpr size_t kTextSoftMark = 1968;

enum Result { kOk = 0, kBodyError = -1, kPrologError = -2 };

bool equalsNoCase(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(text[i]);
    unsigned char b = static_cast<unsigned char>(word[i]);
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

}  // namespace

struct XMLSimpleParser {
  XMLSimpleParserConfig config{};
  unsigned char classes[256]{};
  // Attributes of the tag being read; the pair list ends with a null name.
  std::vector<std::string> attributeStrings;
  std::vector<XMLSimpleAttribute> attributes;
  int attributeCount = 0;
  int charset = 1;

  // The buffer being parsed.
  const unsigned char *buf = nullptr;
  size_t end = 0;
  size_t pos = 0;
  std::string text;  // the text handed to `characters`

  void buildClasses() {
    std::memset(classes, 0, sizeof classes);
    for (int c = 'a'; c <= 'z'; ++c) classes[c] |= kNameStart;
    for (int c = 'A'; c <= 'Z'; ++c) classes[c] |= kNameStart;
    classes[static_cast<unsigned char>('_')] |= kNameStart;
    classes[static_cast<unsigned char>(':')] |= kNameStart;
    for (int c = 0x80; c <= 0xFE; ++c) classes[c] |= kNameStart;
    for (int c = '0'; c <= '9'; ++c) classes[c] |= kNamePart;
    classes[static_cast<unsigned char>('.')] |= kNamePart;
    classes[static_cast<unsigned char>('-')] |= kNamePart;
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) classes[c] |= kSpace;
  }

  bool isSpace(unsigned char c) const { return classes[c] & kSpace; }
  bool isName(unsigned char c) const { return classes[c] & (kNameStart | kNamePart); }
  bool more(size_t at) const { return at < end; }
  std::string_view rest(size_t at) const {
    return at < end ? std::string_view(reinterpret_cast<const char *>(buf) + at, end - at) : std::string_view();
  }
  bool startsWith(size_t at, std::string_view word) const { return rest(at).substr(0, word.size()) == word; }

  size_t skipSpace(size_t at) const {
    while (at < end && isSpace(buf[at])) ++at;
    return at;
  }
  size_t readName(size_t at) const {
    while (at < end && isName(buf[at])) ++at;
    return at;
  }
  // Position of `word` at or after `from`, or npos.
  size_t find(size_t from, std::string_view word) const {
    size_t hit = rest(from).find(word);
    return hit == std::string_view::npos ? hit : from + hit;
  }
  std::string slice(size_t from, size_t to) const {
    return std::string(reinterpret_cast<const char *>(buf) + from, to - from);
  }

  void clearAttributes() {
    attributeStrings.clear();
    attributes.clear();
    attributeCount = 0;
  }

  // Bytes up to 0x20 go at both ends; inside, each white-space run becomes one space.
  std::string trimCollapse(std::string_view in) const {
    size_t first = 0, last = in.size();
    while (first < last && static_cast<unsigned char>(in[first]) <= 0x20) ++first;
    while (last > first && static_cast<unsigned char>(in[last - 1]) <= 0x20) --last;
    std::string out;
    out.reserve(last - first);
    bool inSpace = false;
    for (size_t i = first; i < last; ++i) {
      unsigned char c = static_cast<unsigned char>(in[i]);
      if (isSpace(c)) {
        if (!inSpace) out.push_back(' ');
        inSpace = true;
      } else {
        out.push_back(static_cast<char>(c));
        inSpace = false;
      }
    }
    return out;
  }

  void deliverText(std::string value) {
    if (value.empty() || !config.characters) return;
    text = std::move(value);
    config.characters(config.userData, text.c_str(), static_cast<int>(text.size()));
  }

  int parse(const char *buffer, int length);
  int prolog();
  bool skipDoctype(size_t &at);
  int body();
  int startTag();
  bool readAttribute(size_t &at);
  void textRun();
  size_t unitLength(size_t at) const;
};

// Skips "<!DOCTYPE" plus white space up to the first '>'. False when the form is broken.
bool XMLSimpleParser::skipDoctype(size_t &at) {
  size_t p = at + 9;
  if (!more(p) || !isSpace(buf[p])) return false;
  size_t gt = find(p, ">");
  if (gt == std::string_view::npos) return false;
  size_t lt = find(p, "<");
  if (lt != std::string_view::npos && lt < gt) LIBSDK_ASSERT_FAILED();  // an internal subset
  at = gt + 1;
  return true;
}

int XMLSimpleParser::prolog() {
  // 1. White space and leading comments; some '<' must exist.
  for (;;) {
    pos = skipSpace(pos);
    if (!startsWith(pos, "<!--")) break;
    size_t close = find(pos + 4, "-->");
    if (close == std::string_view::npos) return kPrologError;
    pos = close + 3;
  }
  size_t firstLt = find(pos, "<");
  if (firstLt == std::string_view::npos) return kPrologError;

  // 2. The XML declaration. Bytes ahead of its '<' (a byte-order mark) are passed over here.
  size_t gt = find(pos, ">");
  size_t lt = firstLt < gt ? firstLt : std::string_view::npos;
  if (gt == std::string_view::npos || lt == std::string_view::npos) {
    if (!equalsNoCase(rest(pos), "xml")) {
      LIBSDK_LOG(7, "XML: XMLDecl error\n");
      return kPrologError;
    }
    size_t close = gt == std::string_view::npos ? std::string_view::npos : find(pos, "?>");
    if (close == std::string_view::npos || close > gt) return kPrologError;
    pos = close + 2;
  } else {
    size_t q = lt + 1;
    if (more(q) && buf[q] == '?') ++q;
    if (equalsNoCase(rest(q), "xml")) {
      size_t close = find(q, "?>");
      pos = (close != std::string_view::npos && close < gt) ? close + 2 : gt + 1;
    }
  }

  // 3. White space and at most one comment.
  pos = skipSpace(pos);
  if (startsWith(pos, "<!--")) {
    size_t close = find(pos + 4, "-->");
    if (close == std::string_view::npos) return kPrologError;
    pos = close + 3;
  }

  // 4. A document type declaration or the first element.
  pos = skipSpace(pos);
  if (!more(pos) || buf[pos] != '<') {
    LIBSDK_LOG(7, "XML: XMLDecl error\n");
    return kPrologError;
  }
  if (equalsNoCase(rest(pos), "<!DOCTYPE")) {
    if (!skipDoctype(pos)) return kPrologError;
  } else if (startsWith(pos, "<!")) {
    return kPrologError;
  }

  // 5. Comments and processing instructions that follow each other directly.
  for (;;) {
    size_t close;
    if (startsWith(pos, "<!--") && (close = find(pos + 4, "-->")) != std::string_view::npos) {
      pos = close + 3;
    } else if (startsWith(pos, "<?") && (close = find(pos + 2, "?>")) != std::string_view::npos) {
      pos = close + 2;
    } else {
      break;
    }
  }
  return kOk;
}

// Length of the unit of text at `at` that must not be split.
size_t XMLSimpleParser::unitLength(size_t at) const {
  unsigned char c = buf[at];
  size_t left = end - at;
  if (c == '$' && left >= 2) {
    if (buf[at + 1] == '$') return 2;
    size_t p = at + 1;
    bool paren = buf[p] == '(';
    if (paren) ++p;
    size_t nameStart = p;
    p = readName(p);
    bool sawColon = false;
    // readName also takes ':'; allow only one of them.
    for (size_t i = nameStart; i < p; ++i) {
      if (buf[i] != ':') continue;
      if (sawColon) {
        p = i;
        break;
      }
      sawColon = true;
    }
    if (p > nameStart) {
      if (!paren) return p - at;
      if (more(p) && buf[p] == ')') return p + 1 - at;
    }
    return 1;
  }
  if (charset == 1) {
    size_t seq = 1;
    if (c >= 0xC2 && c <= 0xDF) seq = 2;
    else if (c >= 0xE0 && c <= 0xEF) seq = 3;
    else if (c >= 0xF0 && c <= 0xF7) seq = 4;
    else if (c >= 0xF8 && c <= 0xFD) seq = 5;
    if (seq == 1 || seq > left) return 1;
    size_t n = 1;
    while (n < seq) {
      unsigned char t = buf[at + n];
      if (t == '<' || t == ';' || t == '$') break;
      ++n;
    }
    return n;
  }
  if (left >= 2) {
    unsigned char t = buf[at + 1];
    if (charset == 2 && c >= 0x80 && c <= 0xFE && ((t >= 0x40 && t <= 0x7E) || (t >= 0xA1 && t <= 0xFE))) return 2;
    if (c >= 0xA0 && t >= 0xA0) return 2;
  }
  return 1;
}

void XMLSimpleParser::textRun() {
  size_t start = pos;
  size_t p = pos;
  while (p < end) {
    size_t taken = p - start;
    if (taken >= kTextHardLimit) break;
    unsigned char c = buf[p];
    if (c == '<') {
      // A '<' that cannot open markup is text, with the white space and high bytes after it.
      // The first byte of a run is always taken, so a run never comes out empty.
      bool literal = p == start || (p + 1 < end && (isSpace(buf[p + 1]) || buf[p + 1] > 0x80 || buf[p + 1] == '<'));
      if (!literal) break;
      size_t q = p + 1;
      while (q < end && q - start < kTextHardLimit && (isSpace(buf[q]) || buf[q] > 0x80)) ++q;
      p = q;
      continue;
    }
    if (taken > kTextSoftMark && c == '&') break;
    size_t unit = unitLength(p);
    if (taken + unit > kTextHardLimit) {
      if (taken > 0) break;
      unit = kTextHardLimit;
    }
    p += unit;
    if (p - start > kTextSoftMark) {
      // The soft mark fell inside this unit, or we are past it at an entity end.
      if (taken < kTextSoftMark && unit > 1) break;
      if (c == ';') break;
    }
  }
  pos = p;
  std::string_view run(reinterpret_cast<const char *>(buf) + start, p - start);
  if (config.flags & XML_SIMPLE_FLAG_RAW_TEXT) {
    deliverText(std::string(run));
  } else {
    deliverText(trimCollapse(run));
  }
}

bool XMLSimpleParser::readAttribute(size_t &at) {
  size_t nameEnd = readName(at);
  size_t p = skipSpace(nameEnd);
  bool hasEq = more(p) && buf[p] == '=';
  if (nameEnd == at && !hasEq) return false;
  std::string name = slice(at, nameEnd);
  if (!hasEq) {
    at = nameEnd;  // a name without a value is passed over and dropped
    return true;
  }
  p = skipSpace(p + 1);
  std::string value;
  bool keep = true;
  size_t close = std::string_view::npos;
  if (more(p) && (buf[p] == '\'' || buf[p] == '"')) {
    char quote = static_cast<char>(buf[p]);
    close = find(p + 1, std::string_view(&quote, 1));
    if (close != std::string_view::npos) {
      value = trimCollapse(rest(p + 1).substr(0, close - p - 1));
      at = close + 1;
    } else {
      ++p;  // a quote without a partner starts an unquoted value
    }
  }
  if (close == std::string_view::npos) {
    size_t v = p;
    while (v < end) {
      unsigned char c = buf[v];
      if (isSpace(c) || c == '>' || c == '"') break;
      if (c == '/' && v + 1 < end && buf[v + 1] == '>') break;
      ++v;
    }
    value = slice(p, v);
    at = (v < end && buf[v] == '"') ? v + 1 : v;
    keep = !value.empty();
  }
  if (keep && attributeCount < XML_SIMPLE_MAX_ATTRIBUTES) {
    attributeStrings.push_back(std::move(name));
    attributeStrings.push_back(std::move(value));
    ++attributeCount;
  }
  return true;
}

int XMLSimpleParser::startTag() {
  clearAttributes();
  size_t p = pos + 1;
  if (!more(p)) return kOk;  // a tag cut by the end of the buffer reports nothing
  unsigned char c = buf[p];
  bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  bool digit = c >= '0' && c <= '9';
  if (!(c == '?' || c == '/' || c == '!' || letter || digit)) {
    size_t next = find(p, "<");
    pos = next == std::string_view::npos ? end : next;
    return 1;  // nothing reported; go on
  }
  size_t nameEnd = readName(p);
  if (nameEnd == p) return kOk;  // "<?" or similar: the rest of the buffer is not read
  std::string name = slice(p, nameEnd);
  p = nameEnd;
  while (p < end) {
    p = skipSpace(p);
    if (!more(p)) break;
    bool selfClose = buf[p] == '/' && p + 1 < end && buf[p + 1] == '>';
    if (buf[p] == '>' || selfClose) {
      attributes.clear();
      for (size_t i = 0; i + 1 < attributeStrings.size(); i += 2)
        attributes.push_back({attributeStrings[i].c_str(), attributeStrings[i + 1].c_str()});
      attributes.push_back({nullptr, nullptr});
      int r = config.startElement ? config.startElement(config.userData, name.c_str(), attributes.data()) : 0;
      if (r == -1) {
        clearAttributes();
        return kBodyError;
      }
      if (selfClose && config.endElement) config.endElement(config.userData, name.c_str());
      pos = p + (selfClose ? 2 : 1);
      clearAttributes();
      return 1;
    }
    if (!readAttribute(p)) {
      LIBSDK_LOG(7, "EndTag\n");
      if (buf[p] == '"') {
        while (p < end && buf[p] == '"') ++p;
      } else {
        while (p < end && buf[p] != '>' && !isSpace(buf[p]) && !(buf[p] == '/' && p + 1 < end && buf[p + 1] == '>')) ++p;
      }
    }
  }
  clearAttributes();
  return kOk;  // the end of the buffer came before '>'
}

int XMLSimpleParser::body() {
  for (;;) {
    pos = skipSpace(pos);
    if (!more(pos)) return kOk;
    if (buf[pos] != '<') {
      textRun();
      continue;
    }
    if (startsWith(pos, "</")) {
      size_t nameEnd = readName(pos + 2);
      size_t p = skipSpace(nameEnd);
      if (more(p) && buf[p] == '>') {
        std::string name = slice(pos + 2, nameEnd);
        if (config.endElement) config.endElement(config.userData, name.c_str());
        pos = p + 1;
      } else {
        pos += 2;  // not an end tag: what follows the "</" is read on its own
      }
      continue;
    }
    if (startsWith(pos, "<!--")) {
      size_t close = find(pos + 4, "-->");
      if (close == std::string_view::npos) return kOk;
      pos = close + 3;
      continue;
    }
    if (startsWith(pos, "<![CDATA[")) {
      size_t close = find(pos + 9, "]]>");
      if (close == std::string_view::npos) {
        LIBSDK_LOG(7, "parse CDATA\n");
        LIBSDK_ASSERT_FAILED();
        return kBodyError;
      }
      std::string content = trimCollapse(rest(pos + 9).substr(0, close - pos - 9));
      if (!content.empty()) {
        if (config.startCdata) config.startCdata(config.userData);
        deliverText(std::move(content));
        if (config.endCdata) config.endCdata(config.userData);
      }
      pos = close + 3;
      continue;
    }
    if (equalsNoCase(rest(pos), "<!DOCTYPE")) {
      if (!skipDoctype(pos)) return kBodyError;
      continue;
    }
    if (startsWith(pos, "<!")) {
      LIBSDK_LOG(7, "Not implemented\n");
      return kBodyError;
    }
    if (pos + 1 < end && (buf[pos + 1] == '<' || buf[pos + 1] <= 0x20 || buf[pos + 1] > 0x80)) {
      textRun();
      continue;
    }
    int r = startTag();
    if (r <= 0) return r;
  }
}

int XMLSimpleParser::parse(const char *buffer, int length) {
  clearAttributes();
  buf = reinterpret_cast<const unsigned char *>(buffer);
  end = length > 0 ? static_cast<size_t>(length) : 0;
  pos = 0;
  int r = prolog();
  if (r == kOk) r = body();
  clearAttributes();
  buf = nullptr;
  end = pos = 0;
  return r;
}

extern "C" XMLSimpleParser *XMLSimpleParser_new(const XMLSimpleParserConfig *config) {
  if (!config) {
    LIBSDK_FAILED_RETURN();
    return nullptr;
  }
  auto *parser = new (std::nothrow) XMLSimpleParser();
  if (!parser) return nullptr;
  parser->config = *config;
  parser->charset = config->charset;
  parser->buildClasses();
  LIBSDK_LOG(7, "\n[XMLSimpleParser_new] charset %d\n", config->charset);
  return parser;
}

extern "C" int XMLSimpleParser_parse(XMLSimpleParser *parser, const char *buffer, int length) {
  if (!parser || (!buffer && length > 0)) {
    LIBSDK_FAILED_RETURN();
    return -1;
  }
  static const char kEmpty = 0;
  return parser->parse(buffer ? buffer : &kEmpty, buffer ? length : 0);
}

extern "C" void XMLSimpleParser_delete(XMLSimpleParser *parser) {
  if (!parser) return;
  parser->clearAttributes();
  delete parser;
}
