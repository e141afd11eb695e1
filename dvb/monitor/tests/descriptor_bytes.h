// Descriptor bytes for the parser tests: a descriptor from its tag and body, a text's
// bytes, and the concatenation of byte strings.
#ifndef DESCRIPTOR_BYTES_H
#define DESCRIPTOR_BYTES_H

#include <cstdint>
#include <string>
#include <vector>

namespace montest {

using Bytes = std::vector<uint8_t>;

inline Bytes desc(uint8_t tag, const Bytes &body) {
  Bytes d = {tag, static_cast<uint8_t>(body.size())};
  d.insert(d.end(), body.begin(), body.end());
  return d;
}
inline Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }
inline Bytes operator+(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// A linkage descriptor: transport_stream_id, original_network_id, service_id, type, private.
inline Bytes linkageOf(uint16_t tsid, uint16_t onid, uint16_t sid, uint8_t type, const Bytes &priv = {}) {
  return desc(0x4A, Bytes{static_cast<uint8_t>(tsid >> 8), static_cast<uint8_t>(tsid), static_cast<uint8_t>(onid >> 8),
                          static_cast<uint8_t>(onid), static_cast<uint8_t>(sid >> 8), static_cast<uint8_t>(sid), type} +
                        priv);
}

}  // namespace montest

#endif
