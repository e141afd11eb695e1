// The CDCA glue's filter table and ECM path over any bytes: a script of steps, each a step byte
// and a length byte before its bytes. Steps: 0 a kernel filter (request id, PID, pattern and
// mask of the length the bytes give), 1 its release, 2 a section for a slot's handle, 3 a PMT,
// 4 a data PMT (its request's service id and PID first), 5 a CAT, 6 the ECM and 7 the EMM filters
// cleared, 8 a data stream started and 9 stopped, 10 a service start from the bytes,
// 11 control words, 12 the service stop. Whatever the steps, no slot holds more than its 16
// pattern positions, the ECM table's flags stay 0 to 2 with at most two A/V entries, and
// nothing is read past the bytes given.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ca_fuzz_record.h"
#include "ca_internal.h"
#include "ca_monitor.h"
#include "ca_widget.h"
#include "cdca_filter.h"
#include "cdca_host.h"
#include "cdca_kernel.h"
#include "cdca_service.h"
#include "tavrix_porting.h"

namespace {
int g_nextFilter = 1;
}  // namespace

// What the glue needs of the rest of the box besides the record: the clock, the prompt, the
// demultiplexer, the DVB core's ioctl, the kernel's entries and the descramblers.
extern "C" {
int64_t sdk_time_getMs(void) { return 0; }
void CA_prompt_hide(void) {}
int CAManager_parsedataDesc_PMT(void *, const uint8_t *, int) { return 0; }
int CAManager_cdca_card_status(void) { return 0; }
uintptr_t ca_peer_dvbcore_localAddFilter(const void *) { return static_cast<uintptr_t>(g_nextFilter++); }
uintptr_t ca_peer_dvbcore_localRemoveFilter(int) { return 0; }
uintptr_t ca_peer_dvbcore_siGetHandle(void) { return 1; }
uintptr_t ca_peer_dvbcore_siIoctl(uintptr_t, uintptr_t, uintptr_t) { return 0; }
void CDCASTB_DeliverSection(uint8_t, uint8_t, uint16_t, const uint8_t *section, uint16_t length) {
  volatile uint8_t sink = 0;
  for (uint16_t i = 0; i < length; ++i) sink = static_cast<uint8_t>(sink + section[i]);
}
uint8_t CDCASTB_IsOwnSystemId(uint16_t system) { return system != 0; }
void CDCASTB_SetEcmPid(uint8_t, const CdcaServiceEcm *) {}
void CDCASTB_SetEmmPid(uint16_t) {}
int uvo_descrambler_allocate(int) {
  static int next = 0;
  return ++next;
}
int uvo_descrambler_free(int) { return 0; }
int uvo_descrambler_set_pid(int, int) { return 0; }
int uvo_descrambler_set_key0(int, const uint8_t *, int) { return 0; }
int uvo_descrambler_set_key1(int, const uint8_t *, int) { return 0; }
}

namespace {

uint16_t u16(const std::vector<uint8_t> &b, size_t at) {
  return at + 1 < b.size() ? static_cast<uint16_t>(b[at] << 8 | b[at + 1]) : 0;
}

void check() {
  for (int i = 0; i < CDCA_FILTER_SLOTS; ++i) {
    CdcaFilterSlotView v{};
    if (CdcaFilter_slot(i, &v) != 0) std::abort();
    if (v.length < 0 || v.length > CDCA_FILTER_PATTERN_MAX) std::abort();
  }
  CdcaServiceView v{};
  CdcaService_view(&v);
  int av = 0;
  for (uint8_t flag : v.slotFlags) {
    if (flag > CDCA_ECMPID_FLAG_DATA) std::abort();
    av += flag == CDCA_ECMPID_FLAG_AV;
  }
  if (av > 2) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  CAManager *record = ca_fuzz::record();
  CdcaFilter_reset();
  CdcaService_reset();
  size_t at = 0;
  while (at + 2 <= size) {
    const uint8_t step = data[at] % 13;
    const size_t n = std::min<size_t>(data[at + 1], size - at - 2);
    // Each step's bytes in a buffer of exactly their size, so that any read past them is caught.
    const std::vector<uint8_t> b(data + at + 2, data + at + 2 + n);
    at += 2 + n;
    const uint8_t *p = b.empty() ? nullptr : b.data();
    const int len = static_cast<int>(b.size());
    switch (step) {
      case 0: {
        if (b.size() < 4) break;
        const size_t half = (b.size() - 3) / 2;
        const std::vector<uint8_t> pattern(b.begin() + 3, b.begin() + 3 + long(half));
        const std::vector<uint8_t> mask(b.begin() + 3 + long(half), b.begin() + 3 + long(2 * half));
        CDSTBCA_SetPrivateDataFilter(b[0], pattern.empty() ? nullptr : pattern.data(), mask.empty() ? nullptr : mask.data(),
                                     static_cast<uint8_t>(half), u16(b, 1), 0);
        break;
      }
      case 1: CDSTBCA_ReleasePrivateDataFilter(b.empty() ? 0 : b[0], u16(b, 1)); break;
      case 2:
        CAManager_cdca_notify_data(reinterpret_cast<void *>(static_cast<uintptr_t>(b.empty() ? 0 : b[0] % 10)), p, len);
        break;
      case 3: CAManager_cdca_pmt_ctrl(0, p, len); break;
      case 4: {
        const CdcaPrivateDataRequest request{2, 0, u16(b, 0), u16(b, 2)};
        CAManager_cdca_notify_privateData(&request);
        if (len > 4) CAManager_cdca_dataDecry_pmt_ctrl(0, p + 4, len - 4);
        break;
      }
      case 5: CAManager_cdca_cat_ctrl(0, p, len); break;
      case 6: CAManager_cdca_clear_ecmfilter(record); break;
      case 7: CAManager_cdca_clear_emmfilter(record); break;
      case 8: CAManager_cdca_StockDecryptionStart(u16(b, 0)); break;
      case 9: CAManager_cdca_StockDecryptionstop(u16(b, 0)); break;
      case 10: {
        CAServicePlay r{};
        std::memcpy(&r, p ? p : reinterpret_cast<const uint8_t *>(&r), std::min(b.size(), sizeof r));
        CAManager_cdca_start_service(&r);
        break;
      }
      case 11: {
        uint8_t odd[8] = {}, even[8] = {};
        std::memcpy(odd, p ? p : odd, std::min<size_t>(b.size(), 8));
        CDSTBCA_ScrSetCW(u16(b, 0), odd, even, 8, 0);
        break;
      }
      default: CAManager_cdca_stop_service(); break;
    }
    check();
  }
  return 0;
}
