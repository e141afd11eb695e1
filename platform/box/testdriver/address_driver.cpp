// A library the box tests preload into the box: once the file named by BOX_ADDRESS_TRIGGER
// appears, it works on loop 1 as a carousel URL handler would, under the dvbcore lock: it
// hands the running SI manager addresses through "dvbcore" slots 26, 62, 63 and 83, then makes
// an AIT handle of the running SI manager, feeds it an AIT section through the application
// manager's table reader and reads its application's entry URL from the DSM-CC manager's list,
// which takes the handle's applications over (and gives them up when the handle goes). With BOX_ADDRESS_DOWNLOAD set
// it then asks slot 62 for that carousel download and logs how its callback ends it. Everything is found by name
// in the running box; it reads the DVB core's headers and links nothing of the box.
#include "loop_trigger.h"
#include "section.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dvb_ait.h"
#include "dvb_si.h"

namespace {

using boxdriver::entry;

using Print = int (*)(const char *format, ...);
using Lock = void (*)();
using GetOps = void **(*)();
using Slot = uintptr_t (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
using AitNew = DvbAitManager *(*)(void *si, uint16_t, uint16_t, uint16_t, uint8_t, uint16_t);
using AitDelete = void (*)(DvbAitManager *);
using AitParse = int (*)(DvbAitManager *, const uint8_t *, int);
using AppGet = int (*)(DvbAitApp *, int, void *);
using ManagerCount = int (*)(void *);
using ManagerApp = DvbAitApp *(*)(void *, int);
using boxdriver::Crc;

constexpr int kRun = 1;

uintptr_t text(const char *s) { return reinterpret_cast<uintptr_t>(s); }

// An AIT of type DVB-HTML: the common loop names the object carousel 1/2/3 component 0x0A, the
// application its location "/app/" + "main.htm".
std::vector<uint8_t> ait(Crc crc) {
  const std::vector<uint8_t> common = {0x02, 0x0B, 0x00, 0x01, 0x01, 0x80, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x0A};
  const std::vector<uint8_t> location = {0x09, 14, 5, '/', 'a', 'p', 'p', '/', 'm', 'a', 'i', 'n', '.', 'h', 't', 'm'};
  std::vector<uint8_t> app = {0, 0, 0, 10, 0, 1, 1, 0xF0, static_cast<uint8_t>(location.size())};
  app.insert(app.end(), location.begin(), location.end());
  std::vector<uint8_t> s = {0x74, 0xB0, 0, 0x00, 0x02, 0xC3, 0, 0, 0xF0, static_cast<uint8_t>(common.size())};
  s.insert(s.end(), common.begin(), common.end());
  s.push_back(0xF0);
  s.push_back(static_cast<uint8_t>(app.size()));
  s.insert(s.end(), app.begin(), app.end());
  boxdriver::finishSection(s, crc);
  return s;
}

constexpr uintptr_t kDownloadHandle = 21;

// The requester's callback of a carousel download, on the DVB core's loop.
int downloadEnded(uintptr_t handle, uintptr_t operate, uintptr_t value, uintptr_t status) {
  boxdriver::say("[ADDRESSDRIVER] download %u/%u ended: %u 0x%x", static_cast<unsigned>(handle),
                 static_cast<unsigned>(operate), static_cast<unsigned>(value), static_cast<unsigned>(status));
  if (handle == kDownloadHandle) boxdriver::say("[ADDRESSDRIVER] done");
  return 0;
}

int onLoop(uintptr_t, int code, uintptr_t, uintptr_t) {
  if (code != kRun) return 0;
  auto print = entry<Print>("sdk_printf");
  auto ops = entry<GetOps>("sdk_getDvbcoreOps");
  auto lock = entry<Lock>("dvbcore_lock");
  auto unlock = entry<Lock>("dvbcore_unlock");
  auto aitNew = entry<AitNew>("DvbAitManager_new");
  auto aitDelete = entry<AitDelete>("DvbAitManager_delete");
  auto aitParse = entry<AitParse>("DvbAitManager_parseSection");
  auto appGet = entry<AppGet>("DvbAitApp_getProperty");
  if (!print) return 0;
  void **table = ops ? ops() : nullptr;
  if (!table || !lock || !unlock || !aitNew || !aitDelete || !aitParse || !appGet) {
    print("[ADDRESSDRIVER] the addresses are not in the box\n");
    return 0;
  }
  lock();
  const auto slot = [&](int n) { return reinterpret_cast<Slot>(table[n]); };
  char out[64] = {};
  int r = static_cast<int>(slot(26)(text("dvb://IP/live.ts"), reinterpret_cast<uintptr_t>(out), sizeof out, 0, 0, 0));
  print("[ADDRESSDRIVER] slot 26 dvb://IP: %d '%s'\n", r, out);
  const std::string longName = "delivery://307000.6875." + std::string(30, 'Q') + ".1.2/a";
  r = static_cast<int>(slot(26)(text(longName.c_str()), reinterpret_cast<uintptr_t>(out), sizeof out, 0, 0, 0));
  print("[ADDRESSDRIVER] slot 26 overlong modulation: %d\n", r);
  char converted[300] = {};
  r = static_cast<int>(slot(63)(text("delivery://307000.6875.64QAM.1.2/a"), reinterpret_cast<uintptr_t>(converted), 0,
                                0, 0, 0));
  print("[ADDRESSDRIVER] slot 63 not the current TS: %d\n", r);
  r = static_cast<int>(slot(62)(text("delivery://0.6875.64QAM.1.2/a"), 1, 2, 100, 0, 0));
  print("[ADDRESSDRIVER] slot 62 frequency 0: %d\n", r);
  r = static_cast<int>(slot(83)(0, text("dvb://current/a"), 0, 0, 0, 0));
  print("[ADDRESSDRIVER] slot 83 dvb://current: %d\n", r);
  void *si = reinterpret_cast<void *(*)()>(table[0])();
  void *dsmcc = si ? static_cast<DvbSiManager *>(si)->dsmccManager : nullptr;
  auto managerCount = entry<ManagerCount>("DSMCCManager_getNumApps");
  auto managerApp = entry<ManagerApp>("DSMCCManager_getApp");
  const auto inManager = [&] { return dsmcc && managerCount ? managerCount(dsmcc) : 0; };
  const int before = inManager();
  DvbAitManager *handle = aitNew(si, 0x10, 0x20, 0x30, 0x0B, 0x1F00);
  const std::vector<uint8_t> s = ait(reinterpret_cast<Crc>(table[54]));
  r = aitParse(handle, s.data(), static_cast<int>(s.size()));
  const int taken = inManager() - before;
  char url[DVB_AIT_URL_SIZE] = {};
  if (handle->app_count > 0) appGet(handle->apps[0], 7, url);
  for (int i = 0; i < inManager() && !url[0] && managerApp; ++i)
    if (DvbAitApp *app = managerApp(dsmcc, i); app && app->owner == handle) appGet(app, 7, url);
  print("[ADDRESSDRIVER] AIT parsed %d: %d application(s) kept by the handle, %d taken by the DSM-CC manager, "
        "entry '%s'\n",
        r, handle->app_count, taken, url);
  aitDelete(handle);
  print("[ADDRESSDRIVER] the handle deleted: %d of its application(s) left with the DSM-CC manager\n",
        inManager() - before);
  // A carousel download named by BOX_ADDRESS_DOWNLOAD: its end comes through the callback.
  if (const char *download = std::getenv("BOX_ADDRESS_DOWNLOAD")) {
    r = static_cast<int>(slot(62)(text(download), kDownloadHandle, 22, 0, reinterpret_cast<uintptr_t>(downloadEnded), 0));
    print("[ADDRESSDRIVER] slot 62 download: %d\n", r);
    unlock();
    return 0;
  }
  unlock();
  print("[ADDRESSDRIVER] done\n");
  return 0;
}

__attribute__((constructor)) void start() {
  const char *trigger = std::getenv("BOX_ADDRESS_TRIGGER");
  if (!trigger) return;
  boxdriver::onLoopOneWhen(trigger, onLoop, kRun);
}

}  // namespace
