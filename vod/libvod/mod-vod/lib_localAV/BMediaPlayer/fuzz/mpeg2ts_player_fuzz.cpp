// libFuzzer target over the MPEG-2 TS player (the run of ts_player_calls.h).
#include "ts_player_calls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return runTransportPlayer(*local_mpeg2ts_player_ops(), data, size);
}
