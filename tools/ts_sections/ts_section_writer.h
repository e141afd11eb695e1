// Writes MPEG-2 sections and packs them into 188-byte transport-stream packets. Used to
// make the tables an encoder does not write (NIT, EIT, TDT, TOT, private sections) and
// damaged ones (bad CRC, broken continuity) for demultiplexer tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tsw {

using Bytes = std::vector<uint8_t>;

// CRC-32 of MPEG-2 systems, bit by bit (independent of any table-driven version).
uint32_t crc32(const uint8_t* bytes, size_t count);

// A long-form section (syntax indicator set) with its CRC appended.
Bytes longSection(uint8_t tableId, uint16_t extension, uint8_t version, uint8_t number,
                  uint8_t lastNumber, const Bytes& body);
// A short-form section (syntax indicator clear, no CRC), e.g. a TDT.
Bytes shortSection(uint8_t tableId, const Bytes& body);

// Tables.
Bytes pat(uint16_t tsId, uint8_t version, const std::vector<std::pair<uint16_t, uint16_t>>& programs);
Bytes nit(uint16_t networkId, uint8_t version, const char* networkName,
          const std::vector<uint16_t>& transportStreams);
Bytes eit(uint8_t tableId, uint16_t serviceId, uint8_t version, uint16_t eventId,
          const char* eventName);
// 40-bit MJD + BCD time.
Bytes tdt(uint16_t mjd, uint8_t hour, uint8_t minute, uint8_t second);
Bytes tot(uint16_t mjd, uint8_t hour, uint8_t minute, uint8_t second);
Bytes privateSection(uint8_t tableId, uint16_t extension, uint8_t version, size_t bodyLength,
                     uint8_t seed);

// Flips a bit of the CRC, so the section fails its check.
Bytes withBadCrc(Bytes section);

// Packs sections into packets of one PID. Packed: each section follows the previous
// one directly (several per packet, pointer fields as needed). Unpacked: every section
// starts a packet of its own. The rest of a packet is 0xFF stuffing.
class Packetizer {
public:
    explicit Packetizer(uint16_t pid, uint8_t firstCounter = 0) : pid_(pid), cc_(firstCounter) {}
    Bytes packets(const std::vector<Bytes>& sections, bool packed = true);
    uint8_t nextCounter() const { return cc_; }

private:
    uint16_t pid_;
    uint8_t cc_;
};

// One packet with explicit header fields and payload (stuffed with 0xFF to 188 bytes).
Bytes packet(uint16_t pid, bool unitStart, uint8_t counter, const Bytes& payload,
             int adaptationLength = -1, bool discontinuity = false);

// Appends a 16-byte trailer (zeros) to each 188-byte packet.
Bytes to204(const Bytes& ts188);

} // namespace tsw
