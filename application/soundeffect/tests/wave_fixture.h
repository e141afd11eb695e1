// WAVE files written field by field for the tests, and noise PCM without zero samples (so the
// silence of a device that ran dry can be told from it).
#ifndef SOUNDEFFECT_WAVE_FIXTURE_H
#define SOUNDEFFECT_WAVE_FIXTURE_H

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Describes one file for makeWav, which writes the fields in order without checking them, so a
// test can ask for a header that contradicts its contents.
struct WavLayout {
  int channels = 1;
  uint32_t rate = 8000;
  int bits = 16;
  // The 16 bytes of fields are written in any case; a larger size appends zeros (18 gives two), a
  // smaller one changes nothing.
  uint32_t formatSize = 16;
  uint16_t tag = 1;
  std::vector<std::pair<std::string, Bytes>> before;  // chunks between "fmt " and "data"
  std::vector<std::pair<std::string, Bytes>> after;   // chunks after "data"
  Bytes pcm;
  int64_t riffSize = -1;  // -1: the real one
  int64_t dataSize = -1;
};

// Little-endian whatever the host: 0x12345678 becomes 78 56 34 12.
inline void put32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void put16(Bytes &b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
// A size of 0 or more replaces the real one in the header alone; the bytes written and the padding
// still follow the body. A body of 5 bytes says 5 and takes 6.
inline void putChunk(Bytes &b, const std::string &id, const Bytes &body, int64_t size = -1) {
  b.insert(b.end(), id.begin(), id.end());
  put32(b, static_cast<uint32_t>(size < 0 ? body.size() : size));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() & 1) b.push_back(0);  // RIFF's pad byte
}

inline Bytes makeWav(const WavLayout &s) {
  Bytes fmt;
  put16(fmt, s.tag);
  put16(fmt, static_cast<uint16_t>(s.channels));
  put32(fmt, s.rate);
  // Bytes per second: 44100 Hz, 2 channels and 16 bits give 44100 * 4 = 176400. With 12 bits and
  // one channel the division truncates to 1 byte per frame.
  put32(fmt, s.rate * static_cast<uint32_t>(s.channels * s.bits / 8));
  put16(fmt, static_cast<uint16_t>(s.channels * s.bits / 8));
  put16(fmt, static_cast<uint16_t>(s.bits));
  while (fmt.size() < s.formatSize) fmt.push_back(0);
  // The RIFF size counts from "WAVE" on, without the 8 bytes before it: 600 bytes of PCM in the
  // default layout give 4 + 24 + 8 + 600 = 636.
  Bytes body = {'W', 'A', 'V', 'E'};
  putChunk(body, "fmt ", fmt);
  for (const auto &[id, data] : s.before) putChunk(body, id, data);
  putChunk(body, "data", s.pcm, s.dataSize);
  for (const auto &[id, data] : s.after) putChunk(body, id, data);
  Bytes file = {'R', 'I', 'F', 'F'};
  put32(file, static_cast<uint32_t>(s.riffSize < 0 ? body.size() : s.riffSize));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// Interleaved 16-bit noise, never zero.
inline std::vector<int16_t> noise16(size_t samples, uint32_t seed) {
  std::vector<int16_t> s(samples);
  for (auto &v : s) {
    seed = seed * 1664525u + 1013904223u;
    // From 1000 to 19999, so either sign fits 16 bits and no sample is near zero.
    const int magnitude = 1000 + static_cast<int>((seed >> 8) % 19000);
    v = static_cast<int16_t>((seed & 1) ? magnitude : -magnitude);
  }
  return s;
}

inline Bytes asBytes(const std::vector<int16_t> &samples) {
  Bytes b(samples.size() * 2);
  std::memcpy(b.data(), samples.data(), b.size());
  return b;
}

// Gives 1, 8, 15 and so on modulo 256; neighbours differ, so a read that is off by one byte shows.
inline Bytes counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
  return b;
}

#endif
