// The network tables the check streams carry (original network 8, network 0x2001, cable
// deliveries of 64-QAM at 6875 kbaud; transport stream 601 at 259 MHz): the PAT of `programs`,
// the SDT of `services`, the NIT, and the TDT and TOT at `utc`, added to a description's tables.
#ifndef TS_CHECK_NETWORK_H
#define TS_CHECK_NETWORK_H

#include <nlohmann/json.hpp>

#include <string>

// The network tables of transport stream `tsId` of the check network: its PAT and SDT, a NIT
// listing every stream of `streams` ({"ts_id", "mhz"} each, cable deliveries as above), and
// the TDT and TOT at `utc`.
inline void ts_appendNetwork(nlohmann::json &tables, int tsId, const nlohmann::json &programs,
                             const nlohmann::json &services, const std::string &utc, const nlohmann::json &streams) {
  nlohmann::json listed = nlohmann::json::array();
  for (const auto &s : streams)
    listed.push_back({{"ts_id", s["ts_id"]}, {"onid", 8},
                      {"descriptors", {{{"type", "cable_delivery"}, {"frequency_hz", s["mhz"].get<int>() * 1000000},
                                        {"modulation", 3}, {"symbol_rate", 6875000}}}}});
  tables.push_back({{"table", "pat"}, {"ts_id", tsId}, {"repeat_ms", 100}, {"programs", programs}});
  tables.push_back({{"table", "sdt"}, {"ts_id", tsId}, {"onid", 8}, {"repeat_ms", 200}, {"services", services}});
  tables.push_back({{"table", "nit"}, {"network_id", "0x2001"}, {"repeat_ms", 200}, {"transport_streams", listed}});
  tables.push_back({{"table", "tdt"}, {"utc", utc}, {"repeat_ms", 100}});
  tables.push_back({{"table", "tot"}, {"utc", utc}, {"repeat_ms", 100}});
}

inline void ts_appendCheckNetwork(nlohmann::json &tables, const nlohmann::json &programs,
                                  const nlohmann::json &services, const std::string &utc) {
  ts_appendNetwork(tables, 601, programs, services, utc, {{{"ts_id", 601}, {"mhz", 259}}});
}

// The tables a search waits for until its time-outs when a stream lacks them (the CAT for
// 10 s, the BAT for 15 s, the SDT of other streams for 20 s), added to a description's tables
// empty: a CAT without descriptors, the BAT of bouquet 1 listing no stream and the SDT of
// stream 602 (announced by no NIT) with no service. A search of the stream then ends once it
// has read its own tables, and finds the same services.
inline void ts_appendSearchEnds(nlohmann::json &tables) {
  tables.push_back({{"table", "cat"}, {"repeat_ms", 500}, {"descriptors", nlohmann::json::array()}});
  tables.push_back({{"table", "bat"}, {"bouquet_id", 1}, {"repeat_ms", 500}, {"descriptors", nlohmann::json::array()},
                    {"transport_streams", nlohmann::json::array()}});
  tables.push_back({{"table", "sdt_other"}, {"ts_id", 602}, {"onid", 8}, {"repeat_ms", 500},
                    {"services", nlohmann::json::array()}});
}

#endif  // TS_CHECK_NETWORK_H
