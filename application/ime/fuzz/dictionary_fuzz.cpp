// libFuzzer target over the dictionary parser: the bytes are the text (a heap block of exactly
// their size, so a read past its end is reported), indexed by the page lookup engine, then a
// few pinyin lookups and associations over what was indexed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hz_data_manager.h"
#include "ime_fuzz_stubs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  auto *text = static_cast<uint8_t *>(malloc(size ? size : 1));
  if (size) memcpy(text, data, size);
  HzDataManager *m = HzDataManager_create(text, size);
  if (m) {
    std::vector<char *> out(kImeAssociationMax);
    for (const char *letters : {"zhong", "z", "zhongguo", "a'b'c", "xianzai", "''", "lvlvlvlvlvlvlvlvlvlvlvlvlvlvlvlvlv"}) {
      const int n = ImeLookup_pinyin(m, letters, nullptr, out.data());
      if (n < 0 || n > kImeListMax) abort();
      for (int i = 0; i < n; ++i)
        if (strnlen(out[static_cast<size_t>(i)], kImePhraseBytes) >= static_cast<size_t>(kImePhraseBytes)) abort();
    }
    // Associations for the first hanzi-looking pairs of the text, alone and with the next one.
    int tried = 0;
    for (size_t i = 0; i + 3 < size && tried < 4; ++i) {
      if (text[i] < 0x80 || text[i + 1] < 0x80) continue;
      const char one[3] = {static_cast<char>(text[i]), static_cast<char>(text[i + 1]), 0};
      const char two[5] = {one[0], one[1], static_cast<char>(text[i + 2]), static_cast<char>(text[i + 3]), 0};
      for (const char *t : {one, two}) {
        const int n = ImeLookup_association(m, t, nullptr, out.data());
        if (n < 0 || n > kImeAssociationMax) abort();
      }
      ++tried;
      i += 1;
    }
    HzDataManager_delete(m);
  }
  free(text);
  return 0;
}
