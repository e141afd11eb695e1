// The cable deliveries the SI engine's and the shell's fixtures build their TS from: 6.875
// Msymbol/s, 64-QAM, the placeholder ids unless given.
#ifndef DVB_CABLE_DELIVERY_H
#define DVB_CABLE_DELIVERY_H

#include "dvb_delivery.h"
#include "dvb_ts.h"

namespace dvbtest {

// A base of the fixtures: `cable` is theirs as a member.
struct CableDeliveries {
  static DeliverySystem cable(uint32_t bcd, uint16_t onid = DVB_PLACEHOLDER_ONID, uint16_t tsid = DVB_PLACEHOLDER_TSID,
                              uint16_t nid = DVB_PLACEHOLDER_ONID) {
    DeliverySystem d{};
    d.type = DVB_DELIVERY_CABLE;
    d.frequency = bcd;
    d.symbol_rate = 0x68750;
    d.modulation = 3;
    d.original_network_id = onid;
    d.transport_stream_id = tsid;
    d.network_id = nid;
    return d;
  }
};

}  // namespace dvbtest

#endif
