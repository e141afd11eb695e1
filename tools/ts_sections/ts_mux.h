// Packs built tables into transport-stream packets: on their own (each version once, in
// order) or in place of the null packets of an A/V stream, each table at its repetition
// period and version switches at their time, so that the A/V stream's length and every
// PCR's byte offset stay as they were.
#pragma once

#include "ts_description.h"

#include <set>

namespace tsw {

// Byte offset of the first packet of each table version's carriages, as
// offsets[table][carriage] (one entry for a table without carriages), in the 188-byte
// stream; -1 when it never went out.
using FirstOffsets = std::vector<std::vector<long>>;

// Each table version once: the first versions in description order, then the switched
// versions by time. 188-byte packets, continuity counters per PID.
Bytes packTables(const std::vector<BuiltTable>& tables, FirstOffsets* offsets = nullptr);

struct MuxReport {
    size_t packets = 0;          // packets in the stream
    size_t nullsUsed = 0;        // null (or given-over) packets that now carry sections
    size_t nullsLeft = 0;        // null packets left
    size_t repetitionsLeftOut = 0; // repetitions too close to the end to be written whole
    double bitrate = 0;          // bit/s, from the PCRs
    double durationMs = 0;
    std::set<uint16_t> pcrPids;
    FirstOffsets offsets;
};

// Puts the tables into `base` (188-byte packets). Packets of the PIDs in `replace` are
// dropped and their slots reused. Where a generated table shares a PID with tables of the
// base stream (an SDT other beside the encoder's SDT), the base's sections on that PID are
// carried through the same packetiser, so continuity counters stay whole. When several
// things wait for a slot, the one due again soonest goes first, whole sections at a time.
// A version switch drops what of the old version still waits (a part already begun is
// finished) and sends the new one at once. Throws ValueError when the null packets run
// out, a switch lies past the end, or a taken PID carries the PCR.
Bytes muxInto(const Bytes& base, const std::vector<BuiltTable>& tables, const std::set<uint16_t>& replace,
              MuxReport* report = nullptr);

// Byte offset -> PCR (27 MHz) of every packet with a PCR.
std::vector<std::pair<size_t, uint64_t>> pcrOffsets(const Bytes& ts, size_t packetSize = 188);

} // namespace tsw
