// libFuzzer target over the embedded A/V modules' section handler: the input is DDB sections,
// each a 2-byte length and the section as the module's filter hands it over, given to a fresh
// controller's application object, one mounted subscription listening to every module id the
// sections name. Nothing may be read past a section or its CRC, and every payload delivered
// must lie inside its section. The corpus holds blocks of the embedded A/V stream's module.
#include "acquisition_fuzz_env.h"
#include "dsmcc_ballet.h"

namespace {

struct Bounds {
  const uint8_t *begin = nullptr;
  const uint8_t *end = nullptr;
};

void check(void *priv, const uint8_t *payload, int length) {
  const auto *b = static_cast<const Bounds *>(priv);
  if (length < 0 || payload < b->begin || payload + length > b->end) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
  if (size > (1u << 20)) return 0;
  fuzzenv::FreshController fresh;
  DSMCCOCApp *app = fresh.c->app;
  if (!app) return 0;
  Bounds bounds;
  BalletData *item = BalletData_alloc(app);
  if (!item) return 0;
  item->priv = &bounds;
  item->callback = check;
  item->flags |= BALLET_MOUNTED;
  fuzzenv::eachMessage(input, size, [&](std::vector<uint8_t> &section) {
    bounds = {section.data(), section.data() + section.size()};
    const size_t fields = section.size() > 17 ? 20u + section[17] : section.size();
    if (fields + 2 <= section.size()) item->moduleId = static_cast<uint16_t>(section[fields] << 8 | section[fields + 1]);
    parseSpecialSection(app, section.empty() ? nullptr : section.data(), static_cast<int>(section.size()));
  });
  return 0;
}
