// The texts of a programme record handed to pages (see dvbc_programme_text.h), with the
// bounded copy and the markup escape every text handed to a page goes through.
#include "dvbc_programme_text.h"

#include <cstring>
#include <vector>

#include "dvbc_backup.h"
#include "dvbc_lists.h"

namespace dvbprogramme {

const char kNoNameChi[] = "\xe6\xb2\xa1\xe6\x9c\x89\xe8\x8a\x82\xe7\x9b\xae\xe5\x90\x8d\xe7\xa7\xb0";
const char kNoDescriptionChi[] = "\xe6\xb2\xa1\xe6\x9c\x89\xe8\x8a\x82\xe7\x9b\xae\xe7\xae\x80\xe4\xbb\x8b";
const char kNoName[] = "no name!";
const char kNoInformation[] = "no information!";

namespace {

// A field's text up to its terminator or its end.
template <size_t N>
std::string field(const char (&text)[N]) {
  return std::string(text, strnlen(text, N));
}

int languageCount(const BrellianProgram &r) { return (r.langCodes[0] != 0) + (r.langCodes[1] != 0); }

// The slot a request without a language takes: the second of two, else the one present.
int slotWithoutLanguage(const BrellianProgram &r) {
  if (languageCount(r) == 2) return 1;
  return r.langCodes[0] != 0 ? 0 : 1;
}

bool sameLanguage(uint32_t code, uint32_t wanted, bool forNames) {
  code &= 0xFFFFFF;
  if (code == wanted) return true;
  return forNames && wanted == kZho && code == kChi;
}

// The length of the longest prefix of text[0, n) that ends on a UTF-8 character boundary: a
// lead byte whose continuation bytes are not all there is dropped with them.
size_t wholeCharacters(const char *text, size_t n) {
  size_t start = n;
  while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80 && n - start < 3) --start;
  if (start == 0) return n;
  const auto lead = static_cast<unsigned char>(text[start - 1]);
  const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (need == 1) return n;
  return n - (start - 1) >= need ? n : start - 1;
}

}  // namespace

TextChoice chooseName(const BrellianProgram &r, uint32_t wanted, int operatorCode) {
  wanted &= 0xFFFFFF;
  if (wanted != 0) {
    for (int i = 0; i < 2; ++i)
      if (r.langCodes[i] != 0 && sameLanguage(r.langCodes[i], wanted, true)) return {field(r.names[i]), 0};
  } else {
    if (languageCount(r) == 0) return {kNoNameChi, 1};
    return {field(r.names[slotWithoutLanguage(r)]), 0};
  }
  if (operatorCode == kOperatorChineseNames1 || operatorCode == kOperatorChineseNames2) {
    for (int i = 0; i < 2; ++i)
      if ((r.langCodes[i] & 0xFFFFFF) == kChi) return {field(r.names[i]), 0};
    return {kNoNameChi, 1};
  }
  return {wanted == kChi ? kNoNameChi : kNoName, 1};
}

TextChoice chooseDescription(const BrellianProgram &r, uint32_t wanted) {
  wanted &= 0xFFFFFF;
  if (wanted == 0) {
    if (languageCount(r) == 0) return {kNoDescriptionChi, 1};
    return {field(r.descriptions[slotWithoutLanguage(r)]), 0};
  }
  for (int i = 0; i < 2; ++i) {
    if (r.langCodes[i] == 0 || !sameLanguage(r.langCodes[i], wanted, false)) continue;
    if (r.descriptions[i][0] != '\0') return {field(r.descriptions[i]), 0};
    return {(r.langCodes[i] & 0xFFFFFF) == kChi ? kNoDescriptionChi : kNoInformation, 1};
  }
  return {wanted == kChi || languageCount(r) == 0 ? kNoDescriptionChi : kNoInformation, 1};
}

std::string synopsisOf(const BrellianProgram &r) { return field(r.synopsis); }

void handOut(char *buffer, int size, const char *text) {
  if (!buffer || size <= 0) return;
  if (!text) text = "";
  if (!std::strpbrk(text, "<>&\"")) {
    dvbsi_copyText(buffer, size, text);
    return;
  }
  if (size < 8) {
    const std::string head(text, std::strcspn(text, "<>&\""));
    dvbsi_copyText(buffer, size, head.c_str());
    return;
  }
  dvbepg_escapeLeadingTag(buffer, text, size);
  // The escape stops at its limit wherever it is; a character it cut in two is dropped whole.
  buffer[wholeCharacters(buffer, std::strlen(buffer))] = '\0';
}

}  // namespace dvbprogramme

extern "C" {

int dvbsi_copyText(char *buffer, int size, const char *text) {
  if (!buffer || size <= 0) return 0;
  int n = 0;
  if (text) {
    n = static_cast<int>(strnlen(text, static_cast<size_t>(size)));
    if (n > size - 1) {
      n = size - 1;
      // Never keep the first bytes of a character whose last byte does not fit.
      while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(buffer, text, static_cast<size_t>(n));
  }
  buffer[n] = '\0';
  return n;
}

char *dvbepg_escapeLeadingTag(char *buffer, const char *text, int size) {
  if (!buffer || !text || size < 8) return nullptr;
  if (!std::strpbrk(text, "<>&\"")) return nullptr;
  const size_t limit = static_cast<size_t>(size - 4);
  size_t at = 0;
  for (const char *c = text; *c; ++c) {
    const char *escape = *c == '<' ? "&lt;" : *c == '>' ? "&gt;" : *c == '&' ? "&amp;" : *c == '"' ? "&quot;" : nullptr;
    const size_t n = escape ? std::strlen(escape) : 1;
    if (at + n > limit) break;
    if (escape) std::memcpy(buffer + at, escape, n);
    else buffer[at] = *c;
    at += n;
  }
  buffer[at] = '\0';
  return buffer;
}

}  // extern "C"
