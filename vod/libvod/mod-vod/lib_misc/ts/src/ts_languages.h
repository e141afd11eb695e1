// The ISO 639-2 language table behind ts_search_lang_code.
#pragma once

namespace tspsi {

struct LanguageRow {
  const char *code;
  const char *name;
};

extern const LanguageRow kLanguages[];
extern const int kLanguageCount;

}  // namespace tspsi
