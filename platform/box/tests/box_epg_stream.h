// The EPG streams of the box's checks, made at check time around the host's clock: their
// descriptions for the section writer (tools/ts_sections), with the check network's tables.
#ifndef BOX_EPG_STREAM_H
#define BOX_EPG_STREAM_H

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "box_run_fixture.h"
#include "ts_sections/ts_check_network.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

namespace box_run {

inline std::string isoUtc(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  return text;
}

// An EIT event named "Show <id>" (English), `seconds` long from `start`.
inline nlohmann::json event(int id, std::time_t start, int seconds, int running) {
  return {{"event_id", id}, {"start", isoUtc(start)}, {"duration", seconds}, {"running_status", running},
          {"free_ca", false},
          {"descriptors", {{{"type", "short_event"}, {"language", "eng"}, {"name", "Show " + std::to_string(id)},
                            {"text", "About show " + std::to_string(id)}}}}};
}

// The description of a 259 MHz stream (TS 601 of network 8) with `services` programmes: the
// present event began 30 minutes ago, the following one starts when it ends, and today's
// schedule (UTC) has one event per 3-hour segment.
inline nlohmann::json epgStream(int services, std::time_t now) {
  const std::time_t minute = now - now % 60, midnight = now - now % 86400;
  nlohmann::json programs = {{{"number", 0}, {"pid", 16}}}, sdt = nlohmann::json::array();
  nlohmann::json tables = nlohmann::json::array();
  for (int k = 0; k < services; ++k) {
    const int sid = 101 + k;
    programs.push_back({{"number", sid}, {"pid", 4096 + k}});
    tables.push_back({{"table", "pmt"}, {"pid", 4096 + k}, {"program_number", sid}, {"pcr_pid", 256},
                      {"repeat_ms", 200}, {"streams", {{{"type", "0x02"}, {"pid", 256}}, {{"type", "0x03"}, {"pid", 257}}}}});
    nlohmann::json descriptors = {{{"type", "service"}, {"service_type", 1}, {"provider", "Check"},
                                   {"name", "Check " + std::to_string(sid)}}};
    // The first service has its names in two more languages.
    if (k == 0)
      descriptors.push_back({{"type", "multilingual_service_name"},
                             {"names", {{{"language", "chi"}, {"provider", "核对"}, {"name", "核对一台"}},
                                        {{"language", "fre"}, {"provider", "Contrôle"}, {"name", "Contrôle un"}}}}});
    sdt.push_back({{"service_id", sid}, {"eit_schedule", true}, {"eit_pf", true}, {"descriptors", descriptors}});
    tables.push_back({{"table", "eit_pf"}, {"service_id", sid}, {"ts_id", 601}, {"onid", 8},
                      {"section_per_event", true}, {"repeat_ms", 500},
                      {"events", {event(sid * 10, minute - 1800, 3600, 4), event(sid * 10 + 1, minute + 1800, 3600, 1)}}});
    nlohmann::json day = nlohmann::json::array();
    for (int segment = 0; segment < 8; ++segment) day.push_back(event(sid * 100 + segment, midnight + segment * 10800, 10800, 1));
    tables.push_back({{"table", "eit_schedule"}, {"table_id", "0x50"}, {"segment_day", isoUtc(midnight).substr(0, 10)},
                      {"service_id", sid}, {"ts_id", 601}, {"onid", 8}, {"repeat_ms", 1000}, {"events", day}});
  }
  ts_appendCheckNetwork(tables, programs, sdt, isoUtc(now));
  ts_appendSearchEnds(tables);  // the search before the box ends at once
  return {{"stream", {{"duration_s", 20}, {"muxrate", 2000000}, {"video", "mpeg2video"}, {"audio", "mp2"}}}, {"replace", {0, 4096, 17}},
          {"tables", tables}};
}

// The stream of that description made as `stream` (the section writer's files in `work`) and
// searched by the SI dump into the record files under `fsRoot`, the dump's configuration (the
// EIT settings of the packed dvb-conf.xml) left in fsRoot/dvbsi-dump for the box to read.
inline void searchEpgStream(const nlohmann::json &description, const fs::path &stream, const fs::path &fsRoot,
                            const fs::path &work) {
  const fs::path json = work / "chan_259.json";
  std::ofstream(json) << description.dump();
  const std::string make = std::string(BOX_TS_SECTIONS) + " --description '" + json.string() + "' --out '" +
                           stream.string() + "' --sidecar '" + (work / "sidecar.json").string() + "'";
  EXPECT_EQ(std::system(make.c_str()), 0) << make;
  // The checks read no time from the dump: it need not wait for the stream's TOT (which has no
  // local time offset, so the dump would wait its 3 s for one).
  const std::string search = std::string(BOX_DVBSI_DUMP) + " --time-wait-ms 0 --fs-root '" + fsRoot.string() + "' '" +
                             stream.string() + "' > '" + (work / "search.json").string() + "' 2> '" +
                             (work / "search.log").string() + "'";
  EXPECT_EQ(std::system(search.c_str()), 0) << readFile(work / "search.log");
}

}  // namespace box_run

#endif  // BOX_EPG_STREAM_H
