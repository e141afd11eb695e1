// The CA monitors' section callbacks and the CA descriptor extraction over any bytes from the
// tuner: the first byte picks the monitor (1 CAT, 2 PAT, 3 PMT, 4 SDT, 5 EIT, 6 NIT, 7 BAT,
// 0 the private-data PMT), the rest is one section for its callback and for both extractions.
// Nothing is read past the bytes given; the lists never hold more than eight pairs.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ca_fuzz_record.h"
#include "ca_internal.h"
#include "ca_monitor.h"
#include "ca_smartcard.h"
#include "ca_widget.h"
#include "configure.h"

// What the callbacks need of the rest of the box besides the record: the card judgement,
// the prompt and the configuration.
extern "C" int CAManager_smartcard_judge_badcard(CAManager *) { return 0; }
extern "C" void CA_prompt_hide(void) {}
extern "C" ConfigureApi *Configure_getApi(void) { return reinterpret_cast<ConfigureApi *>(&ca_fuzz::g_record); }
extern "C" int Configure_getValue(ConfigureApi *, int32_t, void *out) {
  *static_cast<int32_t *>(out) = 24;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  CAManager *m = ca_fuzz::record();
  for (int32_t &f : m->filters) f = 1;
  m->serviceId.store(0x0101);
  m->privatePmtProgram = 0x0101;
  m->audioPid = 0x0202;
  m->videoPid = 0x0201;
  // The section in a buffer of exactly its size, so that any read past it is caught.
  const std::vector<uint8_t> section(data + 1, data + size);
  const uint8_t *s = section.empty() ? nullptr : section.data();
  const int n = static_cast<int>(section.size());
  using Callback = int (*)(void *, const uint8_t *, int);
  static const Callback kCallbacks[] = {CAManager_parsedataDesc_PMT, CAManager_parseCAT, CAManager_parsePAT,
                                                 CAManager_parsePMT,          CAManager_parseSDT, CAManager_parseEIT,
                                                 CAManager_parseNIT,          CAManager_parseBAT};
  kCallbacks[data[0] % 8](m, s, n);
  CAManager_preparse_cat(s, n);
  CAManager_preparse_pmt(s, n);
  for (const CaEcmPair *list : {m->emms, m->programEcms, m->audioEcms, m->videoEcms})
    for (int i = 0; i < CA_ECM_ENTRIES; ++i)
      if (list[i].pid > 0x1FFF) std::abort();
  return 0;
}
