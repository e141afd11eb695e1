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

// `emm` is the description's object:
//   pid        the EMM PID (the one a CAT's CA descriptor names)
//   card       the 16-digit card number the EMMs are for (default the simulated card's)
//   key        32 hex digits, the EMM key (default the simulated kernel's)
//   messages   [{at_ms, command, ...its fields}], command one of
//              grant {operator, product, begin, end ("YYYY-MM-DD" or days since 2000), tape}
//              revoke {operator, product}
//              mail {id, importance, title, body}
//              lock {frequency, symbol_rate, modulation, pcr_pid,
//                    components [{pid, ecm_pid (0x1FFF), type}]}
//              unlock {}
//              osd {style (1), text}
//              fingerprint {card_id}
// Each message is one EMM section (table id 0x82) in the simulated kernel's format, sent once
// in the first null packets from at_ms on (a section longer than one packet goes on in the
// next null packets). Times come from the stream's PCRs. Throws DescriptionError on a bad
// object, a message past the stream's end or no null packets for it. `sidecar` gets each
// message's command, section as hex and the byte offset of its first packet.
Bytes emmStream(const Bytes& ts, const nlohmann::json& emm, nlohmann::json* sidecar);

} // namespace tsw
