// Transport packets and sections built byte by byte for the TS helper tests.
#ifndef TS_TEST_PACKETS_H
#define TS_TEST_PACKETS_H

#include <cstdint>
#include <string>
#include <vector>

namespace tstest {

using Bytes = std::vector<uint8_t>;

// A section: table_id, section_length over body + 4 CRC bytes (zeros: the readers skip them).
inline Bytes section(uint8_t tableId, const Bytes &body) {
  uint32_t length = static_cast<uint32_t>(body.size()) + 4;
  Bytes s{tableId, static_cast<uint8_t>(0xB0 | ((length >> 8) & 0x0F)), static_cast<uint8_t>(length)};
  s.insert(s.end(), body.begin(), body.end());
  s.insert(s.end(), 4, 0);
  return s;
}

inline Bytes pat(const std::vector<std::pair<uint16_t, uint16_t>> &programs) {
  Bytes body{0x00, 0x01, 0xC1, 0x00, 0x00};  // ts_id, version, section numbers
  for (auto [number, pid] : programs) {
    body.push_back(static_cast<uint8_t>(number >> 8));
    body.push_back(static_cast<uint8_t>(number));
    body.push_back(static_cast<uint8_t>(0xE0 | (pid >> 8)));
    body.push_back(static_cast<uint8_t>(pid));
  }
  return section(0x00, body);
}

inline Bytes descriptor(uint8_t tag, const std::string &payload) {
  Bytes d{tag, static_cast<uint8_t>(payload.size())};
  d.insert(d.end(), payload.begin(), payload.end());
  return d;
}
inline Bytes language(const char *code) { return descriptor(0x0A, std::string(code, 3) + std::string(1, '\0')); }
inline Bytes subtitling(const char *code) { return descriptor(0x59, std::string(code, 3) + std::string(5, '\x10')); }

struct Es {
  uint8_t type;
  uint16_t pid;
  Bytes descriptors;
};

inline Bytes pmtBody(uint16_t pcr, const std::vector<Es> &streams) {
  Bytes body{0x00, 0x01, 0xC1, 0x00, 0x00, static_cast<uint8_t>(0xE0 | (pcr >> 8)), static_cast<uint8_t>(pcr), 0xF0,
             0x00};
  for (const Es &es : streams) {
    body.push_back(es.type);
    body.push_back(static_cast<uint8_t>(0xE0 | (es.pid >> 8)));
    body.push_back(static_cast<uint8_t>(es.pid));
    body.push_back(static_cast<uint8_t>(0xF0 | (es.descriptors.size() >> 8)));
    body.push_back(static_cast<uint8_t>(es.descriptors.size()));
    body.insert(body.end(), es.descriptors.begin(), es.descriptors.end());
  }
  return body;
}
inline Bytes pmt(uint16_t pcr, const std::vector<Es> &streams) { return section(0x02, pmtBody(pcr, streams)); }

// 188-byte packets carrying `payload` on pid: the first starts the unit with the given
// pointer_field (and that many filler bytes before the section), the rest continue it; the
// last is padded with 0xFF.
inline Bytes packets(uint16_t pid, const Bytes &payload, uint8_t pointer = 0, uint8_t afc = 0x10) {
  Bytes data(pointer, 0xAA);
  data.insert(data.begin(), pointer);
  data.insert(data.end(), payload.begin(), payload.end());
  Bytes out;
  size_t at = 0;
  bool first = true;
  do {
    Bytes p{0x47, static_cast<uint8_t>((first ? 0x40 : 0x00) | (pid >> 8)), static_cast<uint8_t>(pid),
            static_cast<uint8_t>(afc | 0x00)};
    size_t n = std::min<size_t>(184, data.size() - at);
    p.insert(p.end(), data.begin() + at, data.begin() + at + n);
    p.resize(188, 0xFF);
    out.insert(out.end(), p.begin(), p.end());
    at += n;
    first = false;
  } while (at < data.size());
  return out;
}

inline Bytes operator+(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace tstest

#endif
