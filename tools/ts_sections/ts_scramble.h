// Scrambles the payload of chosen PIDs of a finished stream with DVB-CSA and carries the
// control words in ECMs of the simulated CA kernel's format, written in place of null packets.
#pragma once

#include "ts_section_writer.h"

#include <nlohmann/json.hpp>

namespace tsw {

// `scramble` is the description's object:
//   pids             the PIDs whose payload is scrambled (default 0x100 and 0x101, the
//                    encoder's video and audio)
//   crypto_period_ms length of a crypto period (default 10000, 100..600000)
//   control_words    [{even, odd}] 16 hex digits each, used in turn, period k taking the
//                    word of its parity (even for even k) of entry k modulo their count; or
//   seed             a number the words are derived from
//   ecm              {pid, operator (3), product, key (32 hex digits), repeat_ms (100)}
// Period k is scrambled with word w(k) under parity even (k even) or odd. From the middle of
// period k to the middle of period k + 1 the ECMs carry w(k) and w(k + 1), each in its
// parity's slot, under table id 0x80 + (k & 1); the first half of period 0 carries w(0), w(1).
// The stream's time comes from its PCRs. Throws DescriptionError on a bad object or a stream
// whose null packets cannot carry the ECMs. `sidecar` gets each period's byte range, parity
// and word.
Bytes scrambleStream(const Bytes& ts, const nlohmann::json& scramble, nlohmann::json* sidecar);

} // namespace tsw
