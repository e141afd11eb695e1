// libFuzzer target over the H.264 M2TS player (the run of ts_player_calls.h with the player's
// own probe): create, blocks, seeks, trick play and controls over whatever the probe accepts.
#include "local_h264m2ts_player.h"
#include "ts_player_calls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return runTransportPlayer(*local_h264m2ts_player_ops(), data, size, local_h264m2ts_player_probe);
}
