// libFuzzer target over the prompt files: the input is handed over as a prompt file (its
// length field set to the input's length half of the time, so that the tables get read) and
// served as the saved file; the current service, the all-services slot, a service change,
// ticks and every prompt id's text (default and dynamic, buffers of a few sizes) follow.
#include <cstdint>
#include <cstring>
#include <vector>

#include "app_prompt.h"
#include "appmgr_fuzz_stubs.h"

namespace {
int64_t gWall = 0;
}

extern "C" {
uintptr_t dvbcore_getLocalTime(void *, void *) { return gWall ? 0 : 1; }
uintptr_t dvbcore_getTimeZone(void) { return 0; }
int dvbcore_broadcastMessage(int, uintptr_t, uintptr_t) { return 0; }
void DvbTime_mjdToDate(uint16_t mjd, uint16_t *year, uint8_t *month, uint8_t *day) {
  if (year) *year = uint16_t(70 + mjd / 365);
  if (month) *month = uint8_t(1 + mjd % 12);
  if (day) *day = uint8_t(1 + mjd % 28);
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  gWall = (data[0] & 1) ? 1800000000 : 0;
  std::vector<uint8_t> file(data + 1, data + size);
  if ((data[0] & 2) && file.size() >= 4) {
    uint32_t n = uint32_t(file.size());
    file[0] = uint8_t(n >> 24), file[1] = uint8_t(n >> 16), file[2] = uint8_t(n >> 8), file[3] = uint8_t(n);
  }
  fuzz_appFile = file;
  AppPromptManager *m = AppPromptManager_new(nullptr);
  const uint16_t ids[3] = {1, file.size() > 6 ? uint16_t(file[5] << 8 | file[6]) : uint16_t(0),
                           file.size() > 8 ? uint16_t(file[7] << 8 | file[8]) : uint16_t(0)};
  AppPromptManager_serviceChanged(m, ids);
  AppPromptManager_applyServiceChange(m);
  AppPromptManager_addPrompt(m, file.data(), int(file.size()), nullptr, "SLD_1/app/p.ttb");
  for (int round = 0; round < 3; ++round) AppPromptManager_onTimer(m, 0, 0, 0);
  for (uint16_t tsid : {ids[1], uint16_t(0xFFFF)})
    for (uint16_t sid : {ids[2], uint16_t(0xFFFF)}) {
      uint16_t changed[16];
      AppPromptManager_getCurrentIds(m, tsid, sid, changed, 16);
      for (size_t at = 9; at + 1 < file.size() && at < 64; at += 2) {
        uint16_t id = uint16_t(file[at] << 8 | file[at + 1]);
        for (int textSize : {0, 1, 7, 300}) {
          std::vector<char> text(size_t(textSize) + 1);
          for (int isDefault : {0, 1}) {
            int n = AppPromptManager_getCurrentIdContent(m, tsid, sid, id, text.data(), textSize, isDefault, 1);
            if (n < 0 || n > textSize) __builtin_trap();
            AppPromptManager_getCurrentIdContent(m, tsid, sid, id, nullptr, 0, isDefault, 0);
          }
        }
      }
    }
  AppPromptManager_delete(m);
  return 0;
}
