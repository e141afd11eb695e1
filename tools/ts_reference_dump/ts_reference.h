// The reference decoder of the DVB tests: the PSI/SI tables of a transport stream as an
// independent library (libdvbpsi) decodes them, as JSON. Each table kind maps to the list
// of tables in the order they completed (a new version or a new sub-table adds an entry).
// Texts are given as their bytes in hex ("name_hex") and, when they are plain ASCII
// without a character-table selector, also as text ("name").
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <vector>

namespace tsref {

// 188- or 204-byte packets (found from the sync bytes). Keys: pat, pmt, cat, nit, sdt,
// bat, eit, tdt, tot (empty kinds are left out).
nlohmann::json dump(const std::vector<uint8_t>& ts);

} // namespace tsref
