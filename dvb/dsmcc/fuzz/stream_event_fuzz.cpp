// libFuzzer target over the stream descriptor sections: the input is sections, each a 2-byte
// length and the section as the 0x3D filter hands it over, given to a fresh controller's
// stream-descriptor object, whose events are then checked against a broadcast time of day.
// Nothing may be read past a section or its CRC, and the object must be deleted whole. The
// corpus holds the tree carousel's two stream descriptor sections.
#include "acquisition_fuzz_env.h"
#include "dsmcc_stream_event.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
  if (size > (1u << 20)) return 0;
  fuzzenv::FreshController fresh;
  DSMCCStreamDescriptor *sd = DSMCCOCCtrl_obtainStreamDescriptor(fresh.c);
  if (!sd) return 0;
  fuzzenv::eachMessage(input, size, [&](std::vector<uint8_t> &section) {
    DSMCCStreamDescriptor_parseSection(sd, section.empty() ? nullptr : section.data(), static_cast<int>(section.size()));
  });
  sd->timeBase = 36000000;
  DSMCCStreamDescriptor_checkEvents(sd);
  DSMCCStreamDescriptor_proc(sd);
  return 0;
}
