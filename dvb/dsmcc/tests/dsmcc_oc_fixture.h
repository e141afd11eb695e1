// The carousel fixture of the carousel tests: the stream and sidecar that the section writer
// makes at build time from tests/fixtures/dsmcc_oc.json (service 0x0101, carousel 7 on PID
// 0x1F0 with tag 0x0a, DSI transaction 0x80000002, DII 0x80000004), its DSM-CC sections as
// bytes and the modules put together from their blocks.
#ifndef DSMCC_OC_FIXTURE_H
#define DSMCC_OC_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dsmcc_oc_chain.h"

namespace dsmcctest {

inline Bytes fromHex(const std::string &hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline uint32_t be(const uint8_t *p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

struct OcFixture {
  nlohmann::json carousel;  // the sidecar's "carousel" record
  Bytes dsi;                // the DSI section
  Bytes dii;                // the DII section
  std::map<int, Bytes> modules;  // module id -> the module's bytes, blocks in order

  // The DSI's service gateway IOR (after the server id, the empty compatibility descriptor and
  // the private data length).
  Bytes gatewayIor() const {
    const size_t at = 8 + 12 + 20 + 2;
    const size_t length = be(&dsi[at], 2);
    return Bytes(dsi.begin() + static_cast<long>(at + 2), dsi.begin() + static_cast<long>(at + 2 + length));
  }

  static OcFixture load(const std::string &name = "dsmcc_oc", const std::string &dir = DSMCC_FIXTURE_DIR) {
    OcFixture f;
    std::ifstream in(dir + "/" + name + ".sidecar.json");
    EXPECT_TRUE(in.good()) << dir;
    const nlohmann::json sidecar = nlohmann::json::parse(in);
    std::map<int, std::map<int, Bytes>> blocks;
    for (const auto &table : sidecar["tables"]) {
      if (!table.contains("carousel")) continue;
      f.carousel = table["carousel"];
      for (const auto &section : table["sections"]) {
        Bytes s = fromHex(section["hex"].get<std::string>());
        const uint32_t message = be(&s[10], 2);
        if (s[0] == 0x3B && message == 0x1006) f.dsi = s;
        if (s[0] == 0x3B && message == 0x1002) f.dii = s;
        if (s[0] == 0x3C) {
          // Header of 8, download data header of 12 (no adaptation), module id, version,
          // reserved and block number; the CRC at the end.
          const int module = static_cast<int>(be(&s[20], 2));
          const int block = static_cast<int>(be(&s[24], 2));
          blocks[module][block] = Bytes(s.begin() + 26, s.end() - 4);
        }
      }
    }
    for (auto &[id, parts] : blocks)
      for (auto &[n, data] : parts) f.modules[id].insert(f.modules[id].end(), data.begin(), data.end());
    return f;
  }
};

}  // namespace dsmcctest

#endif
