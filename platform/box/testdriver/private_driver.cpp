// A library the box tests preload into the box: once the file named by BOX_PRIVATE_TRIGGER
// appears, it asks the box's private data requests, on loop 1 under the dvbcore lock as an
// outside module would, for table 0x90 with extension 0x0259 on PID 0x1F00 of the stream at
// 259 MHz (a loader request: the box's SI manager tunes it by parameters through its "PSI"
// device, and the lock comes back through the box's DVB message module). Its callback runs on
// the shell loop: the first section is logged with its CRC check and ends the request; then a
// request for a table the stream does not carry, with a 2-second time-out, is told of its
// expiry. Everything of the box is found by name.
#include "loop_trigger.h"

#include <cstdint>
#include <cstdlib>

namespace {

using boxdriver::entry;
using boxdriver::say;

using Lock = void (*)();
using Callback = int (*)(void *owner, const uint8_t *data, int length);
using Start = int (*)(int type, int32_t frequency, int32_t symbolRate, uint8_t modulation, uint16_t pid,
                      uint8_t tableId, void *handle, Callback callback);
using SetParam = int (*)(int requestId, int name, int32_t value);
using Stop = int (*)(int requestId);
using Crc = uint32_t (*)(const uint8_t *bytes, int count);

constexpr int kRun = 1;
constexpr int32_t k259 = 0x02590000;
constexpr int kTimeout = 1, kExtension = 3, kExtensionMask = 4;

struct State {
  int wanted = 0;
  int absent = 0;
  bool sectionSeen = false;
} g;

int absentHeard(void *, const uint8_t *data, int length) {
  if (!data) {
    say("[PRIVDRIVER] notified %d", length);
    say("[PRIVDRIVER] done");
  }
  return 0;
}

int wantedHeard(void *, const uint8_t *data, int length) {
  if (!data) {
    say("[PRIVDRIVER] notified %d before any section", length);
    return 0;
  }
  if (g.sectionSeen || length < 8) return 0;
  g.sectionSeen = true;
  const uint32_t crc = entry<Crc>("DvbSection_crc32")(data, length);
  say("[PRIVDRIVER] section table 0x%x extension 0x%x length %d crc %s", data[0], data[3] << 8 | data[4], length,
      crc == 0 ? "valid" : "wrong");
  entry<Stop>("PrivateDataRequest_stop")(g.wanted);
  g.absent = entry<Start>("PrivateDataRequest_start")(1, k259, 0x68750, 3, 0x1F00, 0x9E, &g, absentHeard);
  entry<SetParam>("PrivateDataRequest_setParam")(g.absent, kTimeout, 2000);
  say("[PRIVDRIVER] requested the absent table: %d", g.absent);
  return 0;
}

int onLoop(uintptr_t, int code, uintptr_t, uintptr_t) {
  if (code != kRun) return 0;
  auto lock = entry<Lock>("dvbcore_lock");
  auto unlock = entry<Lock>("dvbcore_unlock");
  auto start = entry<Start>("PrivateDataRequest_start");
  auto setParam = entry<SetParam>("PrivateDataRequest_setParam");
  if (!lock || !unlock || !start || !setParam || !entry<Stop>("PrivateDataRequest_stop") ||
      !entry<Crc>("DvbSection_crc32")) {
    say("[PRIVDRIVER] the private data requests are not in the box");
    return 0;
  }
  lock();
  g.wanted = start(1, k259, 0x68750, 3, 0x1F00, 0x90, &g, wantedHeard);
  setParam(g.wanted, kExtension, 0x0259);
  setParam(g.wanted, kExtensionMask, 0xFFFF);
  unlock();
  say("[PRIVDRIVER] requested table 0x90: %d", g.wanted);
  return 0;
}

__attribute__((constructor)) void load() {
  const char *trigger = std::getenv("BOX_PRIVATE_TRIGGER");
  if (!trigger) return;
  boxdriver::onLoopOneWhen(trigger, onLoop, kRun);
}

}  // namespace
