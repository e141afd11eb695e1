// The network tables the check streams of transport stream 601 carry (original network 8,
// network 0x2001, cable delivery at 259 MHz, 64-QAM, 6875 kbaud): the PAT of `programs`, the
// SDT of `services`, the NIT, and the TDT and TOT at `utc`, added to a description's tables.
#ifndef TS_CHECK_NETWORK_H
#define TS_CHECK_NETWORK_H

#include <nlohmann/json.hpp>

#include <string>

inline void ts_appendCheckNetwork(nlohmann::json &tables, const nlohmann::json &programs,
                                  const nlohmann::json &services, const std::string &utc) {
  tables.push_back({{"table", "pat"}, {"ts_id", 601}, {"repeat_ms", 100}, {"programs", programs}});
  tables.push_back({{"table", "sdt"}, {"ts_id", 601}, {"onid", 8}, {"repeat_ms", 200}, {"services", services}});
  tables.push_back({{"table", "nit"}, {"network_id", "0x2001"}, {"repeat_ms", 200},
                    {"transport_streams", {{{"ts_id", 601}, {"onid", 8},
                                            {"descriptors", {{{"type", "cable_delivery"}, {"frequency_hz", 259000000},
                                                              {"modulation", 3}, {"symbol_rate", 6875000}}}}}}}});
  tables.push_back({{"table", "tdt"}, {"utc", utc}, {"repeat_ms", 100}});
  tables.push_back({{"table", "tot"}, {"utc", utc}, {"repeat_ms", 100}});
}

#endif  // TS_CHECK_NETWORK_H
