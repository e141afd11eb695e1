// DVBDelSys, the public delivery record, and its conversions to the core DeliverySystem
// (see dvb_delsys.h). Plain functions on the caller's thread.
#include "dvb_delsys.h"

#include <cstddef>
#include <cstring>

#include "configure.h"
#include "dvbc_log.h"

static_assert(sizeof(DVBDelSys) == 28, "DVBDelSys keeps its 28-byte layout");
static_assert(offsetof(DVBDelSys, network_id) == 4);
static_assert(offsetof(DVBDelSys, original_network_id) == 6);
static_assert(offsetof(DVBDelSys, transport_stream_id) == 8);
static_assert(offsetof(DVBDelSys, frequency) == 12);
static_assert(offsetof(DVBDelSys, symbol_rate) == 16);
static_assert(offsetof(DVBDelSys, modulation) == 20);
static_assert(offsetof(DVBDelSys, tail) + offsetof(DVBDelSysSatelliteTail, FEC_inner) == 21);
static_assert(offsetof(DVBDelSys, tail) + offsetof(DVBDelSysSatelliteTail, satellite_id) == 23);
static_assert(offsetof(DVBDelSys, tail) + offsetof(DVBDelSysSatelliteTail, orbital_position) == 25);
static_assert(offsetof(DVBDelSys, tail) + offsetof(DVBDelSysSatelliteTail, polarization) == 27);

namespace {

// Public modulation code -> core code (0: none).
struct ModulationRow {
  uint8_t pub;
  uint8_t core;
};
constexpr ModulationRow kModulations[] = {
    {1, 1},   // 16-QAM
    {2, 2},   // 32-QAM
    {3, 3},   // 64-QAM
    {4, 4},   // 128-QAM
    {5, 5},   // 256-QAM
    {6, 8},   // 512-QAM
    {7, 9},   // 1024-QAM
    {8, 0},   // 2048-QAM: no core code
    {9, 0},   // 4096-QAM: no core code
    {10, 7},  // 8PSK
    {11, 6},  // QPSK
};

constexpr uint8_t kPolarizationBits = 0x1F;  // bits 0-3 polarization, bit 4 west/east

bool known(uint8_t type) { return type >= DVB_DELSYS_CABLE && type <= DVB_DELSYS_SATELLITE; }

// The seven core bytes that follow the modulation byte (the terrestrial tail).
uint8_t *coreTail(DeliverySystem *core) { return &core->modulation + 1; }
const uint8_t *coreTail(const DeliverySystem *core) { return &core->modulation + 1; }

}  // namespace

extern "C" uint32_t DVBDelSys_decimalToBcd(int32_t value) {
  if (value < 0 || value > 99999999) {
    DVBC_LOG("[DVB][DELSYS] %d has no BCD form, 0 used\n", value);
    return 0;
  }
  uint32_t bcd = 0;
  for (int shift = 0; value > 0; shift += 4, value /= 10) bcd |= static_cast<uint32_t>(value % 10) << shift;
  return bcd;
}

extern "C" int32_t DVBDelSys_bcdToDecimal(uint32_t bcd) {
  // The digits as "%x" prints them, read as decimal up to the first nibble above 9.
  int shift = 28;
  while (shift > 0 && ((bcd >> shift) & 0xF) == 0) shift -= 4;
  int32_t value = 0;
  for (; shift >= 0; shift -= 4) {
    const uint32_t digit = (bcd >> shift) & 0xF;
    if (digit > 9) break;
    value = value * 10 + static_cast<int32_t>(digit);
  }
  return value;
}

extern "C" uint8_t DVBDelSys_modulationToCore(uint32_t code) {
  for (const auto &row : kModulations)
    if (row.pub == (code & 0xFF)) return row.core;
  return 0;
}

extern "C" uint8_t DVBDelSys_modulationFromCore(uint32_t code) {
  if ((code & 0xFF) == 0) return 0;
  for (const auto &row : kModulations)
    if (row.core == (code & 0xFF)) return row.pub;
  return 0;
}

extern "C" void DVBDelSys_toCore(const DVBDelSys *pub, DeliverySystem *core) {
  if (!pub || !core) return;
  core->original_network_id = pub->original_network_id;
  core->transport_stream_id = pub->transport_stream_id;
  core->network_id = pub->network_id;
  switch (pub->type) {
    case DVB_DELSYS_CABLE: core->type = DVB_DELIVERY_CABLE; break;
    case DVB_DELSYS_SATELLITE: core->type = DVB_DELIVERY_SATELLITE; break;
    case DVB_DELSYS_TERRESTRIAL: core->type = DVB_DELIVERY_TERRESTRIAL; break;
    default: return;
  }
  core->frequency = DVBDelSys_decimalToBcd(pub->frequency);
  core->symbol_rate = DVBDelSys_decimalToBcd(pub->symbol_rate);
  core->modulation = DVBDelSys_modulationToCore(pub->modulation);
  switch (pub->type) {
    case DVB_DELSYS_CABLE:
      core->FEC_inner = pub->tail.cable.FEC_inner;
      core->FEC_outer = pub->tail.cable.FEC_outer;
      break;
    case DVB_DELSYS_SATELLITE: {
      const DVBDelSysSatelliteTail &s = pub->tail.satellite;
      core->FEC_inner = s.FEC_inner;
      core->satellite_id = s.satellite_id;
      core->polarisation = (core->polarisation & ~uint32_t{kPolarizationBits}) | (s.polarization & kPolarizationBits);
      core->orbital_position = s.orbital_position;
      break;
    }
    default: std::memcpy(coreTail(core), pub->tail.terrestrial, sizeof pub->tail.terrestrial); break;
  }
}

extern "C" void DVBDelSys_fromCore(DVBDelSys *pub, const DeliverySystem *core) {
  if (!pub || !core) return;
  pub->original_network_id = core->original_network_id;
  pub->transport_stream_id = core->transport_stream_id;
  pub->network_id = core->network_id;
  switch (core->type) {
    case DVB_DELIVERY_CABLE: pub->type = DVB_DELSYS_CABLE; break;
    case DVB_DELIVERY_SATELLITE: pub->type = DVB_DELSYS_SATELLITE; break;
    case DVB_DELIVERY_TERRESTRIAL: pub->type = DVB_DELSYS_TERRESTRIAL; break;
    default: return;
  }
  pub->frequency = DVBDelSys_bcdToDecimal(core->frequency);
  pub->symbol_rate = DVBDelSys_bcdToDecimal(core->symbol_rate);
  pub->modulation = DVBDelSys_modulationFromCore(core->modulation);
  switch (core->type) {
    case DVB_DELIVERY_CABLE:
      pub->tail.cable.FEC_inner = core->FEC_inner;
      pub->tail.cable.FEC_outer = static_cast<uint8_t>(core->FEC_outer);
      break;
    case DVB_DELIVERY_SATELLITE: {
      DVBDelSysSatelliteTail &s = pub->tail.satellite;
      s.FEC_inner = core->FEC_inner;
      s.satellite_id = core->satellite_id;
      s.polarization = static_cast<uint8_t>((s.polarization & ~kPolarizationBits) | (core->polarisation & kPolarizationBits));
      s.orbital_position = core->orbital_position;
      break;
    }
    default: std::memcpy(pub->tail.terrestrial, coreTail(core), sizeof pub->tail.terrestrial); break;
  }
}

extern "C" int32_t DVBDelSys_getFrequency(const DVBDelSys *record) {
  if (!record) return 0;
  DVBC_LOG("delsys->actype = %d\n", record->type);
  return known(record->type) ? record->frequency : 0;
}

extern "C" int32_t DVBDelSys_getSymbolRate(const DVBDelSys *record) {
  return record && known(record->type) ? record->symbol_rate : 0;
}

extern "C" int32_t DVBDelSys_getModulation(const DVBDelSys *record) {
  return record && known(record->type) ? record->modulation : 0;
}

extern "C" int DVBDelSys_setFrequency(DVBDelSys *record, int32_t value) {
  if (!record || !known(record->type)) return 0;
  record->frequency = value;
  return 1;
}

extern "C" int DVBDelSys_setSymbolRate(DVBDelSys *record, int32_t value) {
  if (!record || !known(record->type)) return 0;
  record->symbol_rate = value;
  return 1;
}

extern "C" int DVBDelSys_setModulation(DVBDelSys *record, int32_t value) {
  if (!record || !known(record->type)) return 0;
  record->modulation = static_cast<uint8_t>(value);
  return 1;
}

extern "C" int DVBDelSys_getDefaultType(uint8_t *type) {
  if (!type) return 0;
  int32_t networkType = 68;
  if (Configure_getValue(Configure_getApi(), 251, &networkType) != 0) networkType = 68;
  *type = networkType == 67 ? DVB_DELSYS_SATELLITE : networkType == 90 ? DVB_DELSYS_TERRESTRIAL : DVB_DELSYS_CABLE;
  return 1;
}

extern "C" int DVBDelSys_setType(DVBDelSys *record, uint8_t type) {
  if (!record) return 0;
  record->type = type;
  return 1;
}
