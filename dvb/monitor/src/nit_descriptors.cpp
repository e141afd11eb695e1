// The descriptor parsers' shared readers and lookups.
#include "nit_descriptors.h"

#include "dvb_loader.h"
#include "dvb_si_values.h"
#include "dvbc_log.h"

namespace monitor {

namespace {
constexpr int kDeliveryBody = 11;
}

bool readCableLayout(const Descriptor &d, DeliveryFields &out) {
  FieldReader r(d.body, d.length);
  if (r.left() < kDeliveryBody) return false;
  out.frequency = r.u32();
  out.fecOuter = static_cast<uint8_t>(r.u16() & 0x0F);
  out.modulation = static_cast<uint8_t>(r.u8());
  const uint32_t word = r.u32();
  out.symbolRate = word >> 4;
  out.fecInner = static_cast<uint8_t>(word & 0x0F);
  return r.ok();
}

bool readDelivery(const Descriptor &d, DeliveryFields &out) {
  if (d.tag == 0x44) return readCableLayout(d, out);
  if (d.tag != 0x43) return false;
  FieldReader r(d.body, d.length);
  if (r.left() < kDeliveryBody) return false;
  out.frequency = r.u32();
  r.u16();  // orbital position
  out.modulation = static_cast<uint8_t>(r.u8() & 0x1F);
  const uint32_t word = r.u32();
  out.symbolRate = word >> 4;
  out.fecInner = static_cast<uint8_t>(word & 0x0F);
  return r.ok();
}

int collectLoaderDeliveries(const uint8_t *loop, int length, const uint16_t *ids, const char *cableLog, bool withIds) {
  DvbLoader *loader = nullptr;
  if (DvbSiManager *manager = si()) DvbSiManager_getProperty(manager, 604, &loader);
  DvbLoaderDelivery *entry = ids ? DvbLoader_addDelivery(loader, ids[0], ids[1]) : nullptr;
  if (!entry) return 0;
  DescriptorLoop walk(loop, length, "LOADER");
  for (Descriptor d; walk.next(d);) {
    DeliveryFields f;
    if (!readDelivery(d, f)) continue;
    if (d.tag == 0x43)
      DVBC_LOG("[DVBCORE][LOADERSEARCH]  SatilliteDelivery: freq=%x modulation=%d symbolRate=%x\n", f.frequency,
               f.modulation, f.symbolRate);
    else if (cableLog && withIds)
      DVBC_LOG(cableLog, f.frequency, f.modulation, f.symbolRate, ids[0], ids[1]);
    else if (cableLog)
      DVBC_LOG(cableLog, f.frequency, f.modulation, f.symbolRate);
    DvbLoaderDelivery_setFrequency(entry, f.frequency);
    DvbLoaderDelivery_setSymbolRate(entry, f.symbolRate);
    DvbLoaderDelivery_setModulation(entry, f.modulation);
  }
  return 1;
}

DvbSiManager *si() { return DvbSiManager_getHandle(); }

DvbNitManager *nitManager() {
  void *handle = nullptr;
  if (DvbSiManager *manager = si()) DvbSiManager_getProperty(manager, 501, &handle);
  return dvbnit_manager(handle);
}

DvbMonitorNitState *nitState() {
  DvbMonitorNitState *state = nullptr;
  if (DvbMonitorMgr_getHandle()) DvbMonitorMgr_getCurrentNetworkId(5, &state);
  return state;
}

int32_t configured(int item) { return dvbsi_configItem(si(), item); }

}  // namespace monitor
