// A library the box tests preload into the box: once the file named by BOX_NIT_TRIGGER appears,
// it works on loop 1 as the application manager does with the NIT sections of a downloaded
// PSI/SI image: it takes the "dvbcore" table, finds the running SI manager's NIT manager
// (property 501 through slot 1), restarts its sections and hands it a NIT section announcing
// two cable deliveries (CRC through slot 54), finds the TS of the second delivery through
// slot 7, and writes the SI dump into the file named by BOX_NIT_DUMP. Everything is found by
// name in the running box; nothing of the box is linked in.
#include "loop_trigger.h"
#include "section.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using boxdriver::entry;

using Print = int (*)(const char *format, ...);
using GetOps = void **(*)();
using GetHandle = void *(*)();
using GetProperty = int (*)(void *si, int id, void *out);
using Restart = void (*)(void *nit);
using Parse = int (*)(void *owner, const uint8_t *section, int length);
using boxdriver::Crc;
using FindTs = void *(*)(void *nit, uint16_t *onid, uint16_t *tsid, uint32_t frequency);
using Dump = int (*)(void *si, int flags, FILE *out);
using Lock = void (*)();

constexpr int kRun = 1;

void put16(std::vector<uint8_t> &b, int v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

// Network 0x2001 "Box Net": TS 0x31 at 259 MHz (64-QAM) and TS 0x32 at 267 MHz (256-QAM) of
// network 0x10.
std::vector<uint8_t> section(Crc crc) {
  std::vector<uint8_t> s = {0x40, 0xF0, 0, 0x20, 0x01, 0xC3, 0, 0};
  const std::vector<uint8_t> name = {0x40, 7, 'B', 'o', 'x', ' ', 'N', 'e', 't'};
  put16(s, 0xF000 | static_cast<int>(name.size()));
  s.insert(s.end(), name.begin(), name.end());
  std::vector<uint8_t> loop;
  const struct {
    int tsid;
    uint8_t frequency[4];
    uint8_t modulation;
  } entries[] = {{0x31, {0x02, 0x59, 0x00, 0x00}, 3}, {0x32, {0x02, 0x67, 0x00, 0x00}, 5}};
  for (const auto &e : entries) {
    put16(loop, e.tsid);
    put16(loop, 0x10);
    put16(loop, 0xF000 | 13);
    loop.insert(loop.end(), {0x44, 11, e.frequency[0], e.frequency[1], e.frequency[2], e.frequency[3], 0xFF, 0xF2,
                             e.modulation, 0x00, 0x68, 0x75, 0x05});
  }
  put16(s, 0xF000 | static_cast<int>(loop.size()));
  s.insert(s.end(), loop.begin(), loop.end());
  boxdriver::finishSection(s, crc);
  return s;
}

int onLoop(uintptr_t, int code, uintptr_t, uintptr_t) {
  if (code != kRun) return 0;
  auto print = entry<Print>("sdk_printf");
  auto ops = entry<GetOps>("sdk_getDvbcoreOps");
  auto restart = entry<Restart>("DvbNitManager_restartSections");
  auto parse = entry<Parse>("DvbNitManager_parse");
  auto dump = entry<Dump>("DvbSiDump_write");
  auto lock = entry<Lock>("dvbcore_lock");
  auto unlock = entry<Lock>("dvbcore_unlock");
  if (!print) return 0;
  void **table = ops ? ops() : nullptr;
  if (!table || !restart || !parse || !dump || !lock || !unlock) {
    print("[NITDRIVER] the NIT manager is not in the box\n");
    return 0;
  }
  void *si = reinterpret_cast<GetHandle>(table[0])();
  void *nit = nullptr;
  reinterpret_cast<GetProperty>(table[1])(si, 501, &nit);
  if (!nit) {
    print("[NITDRIVER] no NIT manager\n");
    return 0;
  }
  const std::vector<uint8_t> s = section(reinterpret_cast<Crc>(table[54]));
  lock();
  restart(nit);
  const int taken = parse(nit, s.data(), static_cast<int>(s.size()));
  unlock();
  print("[NITDRIVER] parsed %d of %d\n", taken, static_cast<int>(s.size()));
  uint16_t onid = 0, tsid = 0;
  lock();
  void *ts = reinterpret_cast<FindTs>(table[7])(nit, &onid, &tsid, 0x02670000);
  unlock();
  print("[NITDRIVER] TS at 267 MHz: %s 0x%x/0x%x\n", ts ? "found" : "none", onid, tsid);
  if (const char *path = std::getenv("BOX_NIT_DUMP"))
    if (FILE *out = std::fopen(path, "w")) {
      dump(si, 0, out);
      std::fclose(out);
    }
  print("[NITDRIVER] done\n");
  return 0;
}

__attribute__((constructor)) void start() {
  const char *trigger = std::getenv("BOX_NIT_TRIGGER");
  if (!trigger) return;
  boxdriver::onLoopOneWhen(trigger, onLoop, kRun);
}

}  // namespace
