// What the NIT's and the BAT's descriptor parsers share: the delivery descriptors, the loader
// deliveries of a stream, and the parts of the running SI manager they reach.
#ifndef MONITOR_NIT_DESCRIPTORS_H
#define MONITOR_NIT_DESCRIPTORS_H

#include <cstdint>

#include "descriptor_loop.h"
#include "dvb_monitor.h"
#include "dvb_nit.h"
#include "dvb_si.h"

namespace monitor {

// A satellite (0x43) or cable (0x44) delivery descriptor, as far as the monitors use it.
struct DeliveryFields {
  uint32_t frequency = 0, symbolRate = 0;  // BCD
  uint8_t modulation = 0, fecOuter = 0, fecInner = 0;
};
// False (nothing read) for another tag or a body shorter than the descriptor's 11 bytes.
bool readDelivery(const Descriptor &d, DeliveryFields &out);
// A cable delivery's layout in a private descriptor (VOD system, barker): the same fields.
bool readCableLayout(const Descriptor &d, DeliveryFields &out);

// The stream's entry in the loader record, filled from every delivery descriptor of the loop
// (a later one overwrites an earlier one). 1, or 0 when no entry could be had. A non-null
// `cableLog` is the cable delivery's log format (frequency, modulation, symbol rate, and
// with `withIds` the stream's ids).
int collectLoaderDeliveries(const uint8_t *loop, int length, const uint16_t *ids, const char *cableLog, bool withIds);

// The parser of the operator in a table of {operatorCode, parse} pairs ended by a null
// parser: the first pair with the code wins; null when none has it.
template <typename Entry>
auto lookup(const Entry *table, int32_t code) -> decltype(table->parse) {
  for (const Entry *e = table; e->parse; ++e)
    if (e->operatorCode == code) return e->parse;
  return nullptr;
}

DvbSiManager *si();
DvbNitManager *nitManager();
DvbMonitorNitState *nitState();
int32_t configured(int item);

}  // namespace monitor

#endif
