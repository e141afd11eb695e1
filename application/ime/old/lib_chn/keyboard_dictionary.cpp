// The keyboard pinyin engine's dictionary index over the built-in text.
#include "keyboard_dictionary.h"

#include "hz_data_manager.h"
#include "sdk_print.h"

namespace {

void writeLog(void *, const char *line) { SDK_LOG("debug-ime-level", 3, "%s", line); }

}  // namespace

bool ImeKeyboardDictionary_load(imedict::PhraseIndex &index) {
  const uint8_t *text = nullptr;
  size_t length = 0;
  // Cleared before the first early return, so a failed load leaves no entries from an earlier one.
  index = imedict::PhraseIndex{};
  if (!ImeDictionary_get("PY2.tit", &text, &length) || length == 0) {
    sdk_printf("[ime] error: cannot read the font file ,PY2.tit\n");
    return false;
  }
  const imedict::ParserLog log{"[ime] ", 31, false, writeLog, nullptr};
  imedict::readDictionary(index, text, length, log);
  // readDictionary returns nothing, so success is read off the index: ready() stays false when the
  // text never gave both header numbers or an allocation failed.
  return index.ready();
}
