// libFuzzer target over the VC-1 TS player (the run of ts_player_calls.h): create, blocks,
// seeks, trick play and controls over whatever the transport probe accepts.
#include "local_vc1ts_player.h"
#include "ts_player_calls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return runTransportPlayer(*local_vc1ts_player_ops(), data, size);
}
