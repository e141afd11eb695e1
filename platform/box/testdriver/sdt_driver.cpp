// A library the box tests preload into the box: once the file named by BOX_SDT_TRIGGER
// appears, it works on loop 1 as a DVB module would: it takes the "dvbcore" table, makes an SDT
// manager of the running SI manager, hands it an SDT actual section whose CRC it computes
// through slot 54, and reads the service back through slots 13, 12 and 6. Everything is found
// by name in the running box; nothing of the box is linked in.
#include "loop_trigger.h"
#include "section.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using boxdriver::entry;

using Print = int (*)(const char *format, ...);
using GetOps = void **(*)();
using GetHandle = void *(*)();
using SdtNew = void *(*)(void *si, void *pat, uint16_t onid);
using SdtDelete = void (*)(void *sdt);
using SdtParse = int (*)(void *owner, const uint8_t *section, int length);
using boxdriver::Crc;
using Count = int (*)(void *sdt, int all);
using ByIndex = void *(*)(void *sdt, int index);
using GetProperty = int (*)(void *service, int id, void *value);

constexpr int kRun = 1;

// An SDT actual of TS 0x20 on network 0x10: service 0x101, type 1, provider "Box" and a
// GB2312 name (selector 0x13) "中文".
std::vector<uint8_t> section(Crc crc) {
  const std::vector<uint8_t> descriptor = {0x48, 11, 0x01, 3, 'B', 'o', 'x', 5, 0x13, 0xD6, 0xD0, 0xCE, 0xC4};
  std::vector<uint8_t> s = {0x42, 0xF0, 0, 0x00, 0x20, 0xC1, 0, 0, 0x00, 0x10, 0xFF,
                            0x01, 0x01, 0xFD, 0x80, static_cast<uint8_t>(descriptor.size())};
  s.insert(s.end(), descriptor.begin(), descriptor.end());
  boxdriver::finishSection(s, crc);
  return s;
}

int onLoop(uintptr_t, int code, uintptr_t, uintptr_t) {
  if (code != kRun) return 0;
  auto print = entry<Print>("sdk_printf");
  auto ops = entry<GetOps>("sdk_getDvbcoreOps");
  auto sdtNew = entry<SdtNew>("DvbSdtManager_new");
  auto sdtDelete = entry<SdtDelete>("DvbSdtManager_delete");
  auto parse = entry<SdtParse>("DvbSdtManager_parse");
  if (!print) return 0;
  void **table = ops ? ops() : nullptr;
  if (!table || !sdtNew || !sdtDelete || !parse) {
    print("[SDTDRIVER] the SDT manager is not in the box\n");
    return 0;
  }
  auto si = reinterpret_cast<GetHandle>(table[0])();
  auto crc = reinterpret_cast<Crc>(table[54]);
  const std::vector<uint8_t> s = section(crc);
  print("[SDTDRIVER] crc over the section %u\n", crc(s.data(), static_cast<int>(s.size())));
  void *sdt = sdtNew(si, nullptr, 0x10);
  print("[SDTDRIVER] parsed %d of %d\n", parse(sdt, s.data(), static_cast<int>(s.size())), static_cast<int>(s.size()));
  const int count = reinterpret_cast<Count>(table[13])(sdt, 1);
  void *service = reinterpret_cast<ByIndex>(table[12])(sdt, 0);
  auto get = reinterpret_cast<GetProperty>(table[6]);
  const char *name = nullptr;
  uint16_t ids[3] = {};
  int32_t type = 0;
  get(service, 1, &name);
  get(service, 6, ids);
  get(service, 3, &type);
  print("[SDTDRIVER] %d service 0x%x/0x%x/0x%x type %d name '%s'\n", count, ids[0], ids[1], ids[2], type,
        name ? name : "(null)");
  sdtDelete(sdt);
  print("[SDTDRIVER] done\n");
  return 0;
}

__attribute__((constructor)) void start() {
  const char *trigger = std::getenv("BOX_SDT_TRIGGER");
  if (!trigger) return;
  boxdriver::onLoopOneWhen(trigger, onLoop, kRun);
}

}  // namespace
