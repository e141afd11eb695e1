// The texts of a programme record handed to pages: the name and description chosen by
// language with fixed defaults, and the markup escape of broadcast texts. Pure functions over a
// record the caller holds (no lock, no EPG), so a page's record of any content is read safely:
// every text is read within its field, even when the field has no terminator.
#pragma once

#include <cstdint>
#include <string>

#include "dvbc_epg.h"

namespace dvbprogramme {

// Language codes (ISO 639, first letter highest).
constexpr uint32_t kChi = 0x636869, kZho = 0x7a686f;

// The fixed texts, UTF-8: "没有节目名称", "没有节目简介", "no name!", "no information!".
extern const char kNoNameChi[];
extern const char kNoDescriptionChi[];
extern const char kNoName[];
extern const char kNoInformation[];

// The operators whose names fall back to the Chinese name.
constexpr int kOperatorChineseNames1 = 60, kOperatorChineseNames2 = 61;

// A chosen text and whether it is one of the fixed defaults.
struct TextChoice {
  std::string text;
  int isDefault = 1;
};

// The name for a wanted language (0: the record's own choice; "zho" also takes a "chi" name).
TextChoice chooseName(const BrellianProgram &record, uint32_t wanted, int operatorCode);
// The description for a wanted language (0: the record's own choice); an empty one is a default.
TextChoice chooseDescription(const BrellianProgram &record, uint32_t wanted);
// The synopsis, read within its field.
std::string synopsisOf(const BrellianProgram &record);

// Copies a text to a page's buffer of `size` bytes with every '<', '>', '&' and '"' escaped,
// cut on a character boundary and never inside an escape. A buffer too small to hold an escape
// keeps the text up to its first markup character. Nothing for a null buffer or a size below 1.
void handOut(char *buffer, int size, const char *text);

}  // namespace dvbprogramme
