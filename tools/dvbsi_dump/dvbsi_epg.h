// The SI dump's EPG run: after the search, the "EPG" mode entered as a page enters it, each
// transport stream of the store's records (the NIT's order) tuned in turn until its schedule
// is ready (1035 with its transport_stream_id) or a time-out passes, and the events the EPG
// store then holds written as the dump's "epg" key.
#pragma once

#include <cstdint>
#include <functional>

#include <nlohmann/json.hpp>

#include "dvb_si.h"

namespace dvbsiepg {

// Whether the DVB module has been handed `code` with `param` (the caller's watch records them).
using Heard = std::function<bool(uintptr_t code, uintptr_t param)>;

// Runs the acquisition (called without the dvbcore lock, the shell loop running): each stream
// waits at most `perStreamMs` for its schedule. The "epg" array: services sorted by their ids,
// each with "present", "following" (null when absent) and "schedule" sorted by start.
nlohmann::ordered_json collect(DvbSiManager* si, const Heard& heard, int perStreamMs);

// What only the EPG store knows, for the dump's "engine" part (under the dvbcore lock): its
// search status, each record's ids, ready bits (1 schedule, 2 present/following) and table
// mask, and the EIT handle's four tables (id, state, filter, ready and timed out).
nlohmann::ordered_json engineState();
// The engine state taken by the last collect, before it left the "EPG" mode.
nlohmann::ordered_json lastEngineState();

// One event as the dump writes it (exposed for the tests of the format).
nlohmann::ordered_json eventJson(const struct EPGEvent* event);

} // namespace dvbsiepg
