// Fixture descriptions: a small JSON document naming the tables to write (with their
// descriptors, texts, times, faults and version switches) and, optionally, an ffmpeg A/V
// stream to carry them. Built into sections here; the muxer packs them.
#pragma once

#include "ts_tables.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace tsw {

// A fault in the description; the message names the field ("tables[2].pid: ...").
struct DescriptionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A run of a table's sections carried apart from the others: on a PID and at a period of
// its own (a carousel's DSI, DII, blocks and stream descriptors). Matched across a table's
// versions by role.
struct Carriage {
    std::string role;
    uint16_t pid = 0;
    unsigned repeatMs = 0;
    std::vector<size_t> sections; // indexes into the table's sections
};

// One version of one table as built: its sections and what the sidecar says of it.
struct BuiltTable {
    std::string kind;     // "pat", "sdt_other", "private" ...
    std::string name;     // the description's label, else kind
    size_t group = 0;     // index of the table in the description (its versions share it)
    uint16_t pid = 0;
    unsigned repeatMs = 0; // 0: written once
    unsigned atMs = 0;     // from this point of the stream on (version switches)
    std::vector<Section> sections;
    // Empty: every section on `pid` at `repeatMs`, packed one after the other. Otherwise
    // each carriage goes out on its own, section by section, so that a short one repeated
    // often is not held up behind a long one on the same PID.
    std::vector<Carriage> carriages;
    std::vector<std::string> sectionRoles; // a carousel's: "dsi", "dii", "ddb", "ddb_second"
    nlohmann::json texts = nlohmann::json::array(); // {field, utf8, hex}
    nlohmann::json times = nlohmann::json::array(); // {field, iso, hex}
    nlohmann::json carousel;                        // a carousel's modules and objects
};

// Builds every table of the description's "tables" array, the versions of each "then"
// entry included. Throws DescriptionError.
std::vector<BuiltTable> buildTables(const nlohmann::json& description);

// Builds one descriptor from its JSON form ({"type": "service", ...}); `field` names it
// in errors. Texts it writes are appended to `texts` when given.
Piece buildDescriptor(const nlohmann::json& d, const std::string& field, nlohmann::json* texts = nullptr);

// The sidecar entry of one built table.
nlohmann::json describe(const BuiltTable& t);

std::string hexOf(const Bytes& b);

} // namespace tsw
