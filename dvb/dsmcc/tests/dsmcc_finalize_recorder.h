// The recording finaliser of the controller tests: the test executable is linked with
// --wrap=OCModule_finalize, so that every module a group hands to the finaliser is first
// copied here as its block chain (blocks in block-number order, as carried: compressed
// modules compressed), then finalised by the real finaliser. Tests compare the chains with
// the module bytes of a fixture's sidecar.
#ifndef DSMCC_FINALIZE_RECORDER_H
#define DSMCC_FINALIZE_RECORDER_H

#include <cstdint>
#include <utility>
#include <vector>

namespace dsmcctest {

struct FinalizedModule {
  uint16_t id = 0;
  uint8_t version = 0;
  std::vector<uint8_t> bytes;
};

// The modules handed to the finaliser since the last clear, in the order they came.
std::vector<FinalizedModule> finalizedModules();
void clearFinalizedModules();

}  // namespace dsmcctest

#endif
