// The service's writer of a section ring (the reader, McTransportRing_read, is public in
// mc_transport.h). Used by the service thread and by the ring's fuzz target.
#pragma once

#include <cstdint>

#include "mc_transport.h"

// Writes one entry: header, section, padding to 4 bytes; an entry that does not fit before the
// end goes to offset 0 behind a wrap marker. False when there is no room.
bool McTransportRing_write(McTransportRing *ring, uint16_t slot, int version, const uint8_t *data, uint32_t length);
