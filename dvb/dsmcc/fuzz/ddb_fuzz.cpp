// libFuzzer target over DDB assembly: the input is a DII and then DDBs, each a 2-byte length
// and the DSM-CC message, the DDBs each behind the last_section_number their section carried
// (1 byte). The DII makes a fresh controller's modules and groups; each DDB goes to the group
// holding the module it names (or the first group), filtering, as its section callback would
// hand it over. Completed modules are finalised into an empty RAM cache. Nothing may be read
// past a message, nothing lost or freed twice, and the controller must be deleted whole
// afterwards. The corpus holds the fixture carousels' DIIs with blocks of their modules.
#include "acquisition_fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
  if (size > (1u << 20)) return 0;
  fuzzenv::FreshController fresh;
  DSMCCOCCtrl *c = fresh.c;
  const uint8_t *at = input;
  const uint8_t *end = input + size;
  const uint8_t *message = nullptr;
  int length = 0;
  if (!fuzzenv::nextMessage(at, end, message, length) || length < 8) return 0;
  {
    std::vector<uint8_t> dii(message, message + length);
    OCTransaction *t = obtainTransaction(c, static_cast<uint32_t>(dii[4] << 24 | dii[5] << 16 | dii[6] << 8 | dii[7]));
    if (!t) return 0;
    t->status = OC_TRANSACTION_FILTERING;
    if (OCTransaction_parseDII(t, dii.data(), length) < 0) return 0;
  }
  if (c->group_count <= 0) DSMCCOCCtrl_makeGroups(c);
  if (c->group_count <= 0) return 0;
  while (at < end) {
    const uint8_t lastSection = *at++;
    if (!fuzzenv::nextMessage(at, end, message, length)) break;
    std::vector<uint8_t> ddb(message, message + length);
    uint16_t moduleId = 0;
    if (length >= 10 && length >= 14 + ddb[9]) moduleId = static_cast<uint16_t>(ddb[12 + ddb[9]] << 8 | ddb[13 + ddb[9]]);
    OCGroup *g = findGroupByModuleId(c, moduleId, 0);
    if (!g) g = c->groups[0];
    if (g->filter_status != OC_GROUP_FILTERING && g->filter_status != OC_GROUP_MONITOR) g->filter_status = OC_GROUP_FILTERING;
    OCGroup_parseDDB(g, ddb.data(), length, lastSection);
  }
  return 0;
}
