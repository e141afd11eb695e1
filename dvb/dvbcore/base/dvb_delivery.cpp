// The base layer of the DVB core (libdvbcore_base): what every other layer of the core uses and
// that itself uses only the SDK, the OS wrappers and the LZO library: the DVB text conversion,
// misc values and time parsing, the core's heap, logging and settings, the counted list
// helpers, the delivery system records and their properties, the section checks, the carousel
// cache's mirror paths and the compressed record file. It holds no thread of its own: each call runs on its caller's thread (the "dvb-si"
// loop, the shell loop or a page's thread), and its state is either immutable, per call or
// behind its own lock. It calls no other layer of the core.
//
// DeliverySystem: property access to the delivery record (see dvb_delivery.h). Runs on the
// "dvb-si" loop, or on any thread for records that are plain copies.
#include "dvb_delivery.h"
#include "dvb_delivery_lookup.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "dvbc_log.h"

static_assert(sizeof(DeliverySystem) == 28, "DeliverySystem keeps its layout");
static_assert(offsetof(DeliverySystem, frequency) == 8);
static_assert(offsetof(DeliverySystem, modulation) == 16);
static_assert(offsetof(DeliverySystem, polarisation) == 20);
static_assert(offsetof(DeliverySystem, orbital_position) == 24);
static_assert(offsetof(DeliverySystem, polarisation) - offsetof(DeliverySystem, frequency) ==
              offsetof(SatelliteDeliverySystem, polarisation));

namespace {

#define TAG "[DVBCORE][MANUALSEARCH]"

bool cable(const DeliverySystem *r) { return r->type == DVB_DELIVERY_CABLE; }
bool satellite(const DeliverySystem *r) { return r->type == DVB_DELIVERY_SATELLITE; }
bool cableOrSatellite(const DeliverySystem *r) { return cable(r) || satellite(r); }

// The engine's TS lookup, given when it creates its manager.
std::atomic<DeliveryTsLookup> g_tsLookup{nullptr};

bool hasTs(const DeliverySystem *r) {
  const DeliveryTsLookup lookup = g_tsLookup.load();
  return lookup && lookup(r);
}

void put32(void *out, uint32_t value) {
  if (out) std::memcpy(out, &value, sizeof value);
}
void put16(void *out, uint16_t value) {
  if (out) std::memcpy(out, &value, sizeof value);
}

// Kinds 3 to 5: type 0, cable or satellite answer the field; others log and answer 0.
uint32_t tuningField(const DeliverySystem *r, uint32_t field) {
  if (r->type == 0 || cableOrSatellite(r)) return field;
  DVBC_BREAKPOINT(TAG "[DeliverySystem_getProperty] unspported system type: 0x%x\n", r->type);
  return 0;
}

}  // namespace

extern "C" void DeliverySystem_setTsLookup(DeliveryTsLookup lookup) { g_tsLookup.store(lookup); }

extern "C" int DeliverySystem_getSize(void) { return static_cast<int>(sizeof(DeliverySystem)); }

extern "C" int DeliverySystem_getProperty(const DeliverySystem *r, int kind, void *out) {
  if (!r) {
    DVBC_LOG(TAG "[DeliverySystem_getProperty]sys == NULL!!!\n");
    return -1;
  }
  switch (kind) {
    case DELIVERY_PROP_IDS:
      DVBC_LOG(TAG "[DeliverySystem_getProperty] ON_id(0x%x) TS_id(0x%x)....\n", r->original_network_id,
               r->transport_stream_id);
      if (out) {
        const uint16_t ids[2] = {r->original_network_id, r->transport_stream_id};
        std::memcpy(out, ids, sizeof ids);
      }
      return 0;
    case DELIVERY_PROP_TYPE: put32(out, r->type); return 0;
    case DELIVERY_PROP_FREQUENCY: put32(out, tuningField(r, r->frequency)); return 0;
    case DELIVERY_PROP_SYMBOL_RATE: put32(out, tuningField(r, r->symbol_rate)); return 0;
    case DELIVERY_PROP_MODULATION: put32(out, tuningField(r, r->modulation)); return 0;
    case DELIVERY_PROP_FEC_OUTER: put32(out, cable(r) ? (r->FEC_outer & 0xFFu) : 0); return 0;
    case DELIVERY_PROP_FEC_INNER:
      if (cableOrSatellite(r)) {
        put32(out, r->FEC_inner);
      } else {
        DVBC_BREAKPOINT(TAG "[DeliverySystem_getProperty] unspported system type: 0x%x\n", r->type);
        put32(out, 0);
      }
      return 0;
    case DELIVERY_PROP_ORBITAL_POSITION: put32(out, satellite(r) ? r->orbital_position : 0); return 0;
    case DELIVERY_PROP_POLARISATION: put32(out, satellite(r) ? (r->polarisation & 0x0F) : 0); return 0;
    case DELIVERY_PROP_WEST_EAST: put32(out, satellite(r) ? ((r->polarisation >> 4) & 1) : 0); return 0;
    case DELIVERY_PROP_TIME_FLAG: put32(out, r->timeFlag); return 0;
    case DELIVERY_PROP_PAT_RECEIVED:
    case DELIVERY_PROP_PAT_VERSION:
      // The TS handle answers these; without one out is left alone.
      if (!hasTs(r)) DVBC_BREAKPOINT(TAG "[DeliverySystem_getProperty] the TS handle is NULL!!!\n");
      return 0;
    case DELIVERY_PROP_SATELLITE_BLOCK:
      if (satellite(r)) {
        const void *block = &r->frequency;
        if (out) std::memcpy(out, &block, sizeof block);
      } else {
        DVBC_LOG(TAG "[TS]wrong! not a satellite sys type=0x%x\n", r->type);
      }
      return 0;
    case DELIVERY_PROP_SATELLITE_ID:
      if (satellite(r)) put16(out, r->satellite_id);
      else DVBC_LOG(TAG "[TS]wrong! not a satellite sys type=0x%x\n", r->type);
      return 0;
    case DELIVERY_PROP_NETWORK_ID: put16(out, r->network_id); return 0;
    default:
      DVBC_BREAKPOINT(TAG "[DeliverySystem_getProperty] unhandled '%d'!\n", kind);
      return -1;
  }
}

extern "C" int DeliverySystem_setProperty(DeliverySystem *r, int kind, uintptr_t value) {
  if (!r) {
    DVBC_LOG(TAG "[DeliverySystem_setProperty]sys == NULL!!!\n");
    return -1;
  }
  switch (kind) {
    case DELIVERY_PROP_IDS:
      if (value) {
        uint16_t ids[2];
        std::memcpy(ids, reinterpret_cast<const void *>(value), sizeof ids);
        r->original_network_id = ids[0];
        r->transport_stream_id = ids[1];
      }
      return 0;
    case DELIVERY_PROP_TYPE:
      if ((value & 0xFF) != DVB_DELIVERY_SATELLITE && (value & 0xFF) != DVB_DELIVERY_CABLE)
        DVBC_BREAKPOINT(TAG "Unknown delevery type = 0x%x \n", static_cast<unsigned>(value));
      r->type = static_cast<uint8_t>(value);
      return 0;
    case DELIVERY_PROP_FREQUENCY:
      if (cableOrSatellite(r)) r->frequency = static_cast<uint32_t>(value);
      return 0;
    case DELIVERY_PROP_SYMBOL_RATE:
      if (cableOrSatellite(r)) r->symbol_rate = static_cast<uint32_t>(value);
      return 0;
    case DELIVERY_PROP_MODULATION:
      if (cableOrSatellite(r)) r->modulation = static_cast<uint8_t>(value);
      return 0;
    case DELIVERY_PROP_FEC_OUTER:
      if (cable(r)) r->FEC_outer = static_cast<uint16_t>(value & 0xFF);
      return 0;
    case DELIVERY_PROP_FEC_INNER:
      if (cableOrSatellite(r)) r->FEC_inner = static_cast<uint8_t>(value);
      return 0;
    case DELIVERY_PROP_ORBITAL_POSITION:
      if (satellite(r)) r->orbital_position = static_cast<uint16_t>(value);
      return 0;
    case DELIVERY_PROP_POLARISATION:
      if (satellite(r)) r->polarisation = (r->polarisation & ~0x0Fu) | (value & 0x0F);
      return 0;
    case DELIVERY_PROP_WEST_EAST:
      if (satellite(r)) r->polarisation = (r->polarisation & ~0x10u) | ((value & 1) << 4);
      return 0;
    case DELIVERY_PROP_TIME_FLAG: r->timeFlag = static_cast<uint8_t>(value); return 0;
    case DELIVERY_PROP_SATELLITE_ID:
      if (satellite(r)) r->satellite_id = static_cast<uint16_t>(value);
      return 0;
    default:
      DVBC_BREAKPOINT(TAG "[DeliverySystem_setProperty] unhandled '%d'!\n", kind);
      return -1;
  }
}

extern "C" int SatelliteDeliverySystem_getProperty(const SatelliteDeliverySystem *b, int kind, void *out) {
  if (!b) {
    DVBC_LOG(TAG "[SatelliteDeliverySystem_getProperty]pSateSys == NULL!!!\n");
    return -1;
  }
  switch (kind) {
    case 1:
      DVBC_LOG(TAG "get satellite_id : %d, 0x%x, 0x%x\n", b->satellite_id, b->satellite_id, b->satellite_id);
      put16(out, b->satellite_id);
      return 0;
    case 2: put32(out, b->frequency); return 0;
    case 3: put32(out, b->symbol_rate); return 0;
    case 4:
      if (out) std::memcpy(out, &b->modulation, 1);
      return 0;
    case 5:
      if (out) std::memcpy(out, &b->FEC_inner, 1);
      return 0;
    case 6: put32(out, b->polarisation & 0x0F); return 0;
    case 7: put32(out, (b->polarisation >> 4) & 1); return 0;
    default:
      DVBC_BREAKPOINT(TAG "[SatelliteDeliverySystem_getProperty] unhandled '%d'!\n", kind);
      return -1;
  }
}

extern "C" int SatelliteDeliverySystem_setProperty(SatelliteDeliverySystem *b, int kind, uintptr_t value) {
  if (!b) {
    DVBC_LOG(TAG "[SatelliteDeliverySystem_setProperty]pSateSys == NULL!!!\n");
    return -1;
  }
  switch (kind) {
    case 1:
      b->satellite_id = static_cast<uint16_t>(value);
      DVBC_LOG(TAG "set satellite_id : %d\n", b->satellite_id);
      return 0;
    case 2: b->frequency = static_cast<uint32_t>(value); return 0;
    case 3: b->symbol_rate = static_cast<uint32_t>(value); return 0;
    case 4: b->modulation = static_cast<uint8_t>(value); return 0;
    case 5: b->FEC_inner = static_cast<uint8_t>(value); return 0;
    case 6: b->polarisation = (b->polarisation & ~0x0Fu) | (value & 0x0F); return 0;
    default:
      DVBC_BREAKPOINT(TAG "[SatelliteDeliverySystem_setProperty] unhandled '%d'!\n", kind);
      return -1;
  }
}
