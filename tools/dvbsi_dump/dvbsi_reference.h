// The SI dump's five compared keys as the reference decoder (ts_reference, libdvbpsi) reads
// the same files, and the comparison of two dumps.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace dvbsirig {

// One reference dump (tsref::dump) per file, in the dump's format: "pat", "services" (the
// services of the actual SDT with the PAT's PMT PID and the PMT's PCR PID and streams),
// "network", "bouquets" (by id: name and the service lists' references), "time".
nlohmann::json referenceView(const std::vector<nlohmann::json>& references);
// The five compared keys of a dump, without the services the DVB core made up (listed under
// "engine" when the dump was written with it).
nlohmann::json comparable(const nlohmann::json& dump, const std::vector<int>& madeUp);
// The differences, one line each ("services[2].name: \"A\" != \"B\""); empty when equal.
std::vector<std::string> differences(const nlohmann::json& ours, const nlohmann::json& reference);

// The compared part of the dump's "epg" key: per service its ids and the event id, start,
// duration and names of its present, following and schedule events.
nlohmann::json epgComparable(const nlohmann::json& epg);
// The same read from the reference decoder's EIT of the files: sections 0 and 1 of the actual
// present/following table as present and following, the actual schedule tables' events sorted
// by start; services without EIT are left out.
nlohmann::json epgReferenceView(const std::vector<nlohmann::json>& references);

} // namespace dvbsirig
