// Shared pieces of the ASF player's tests: an ASF object reader and writer to edit ffmpeg's
// files (and to make small files of hand-written data packets), a fixture that makes files with
// ffmpeg and creates the player over their slots, and libavformat's packets of a file as the
// reference the blocks are held against.
#pragma once

#include "../src/local_asf_internal.h"
#include "avi_test_env.h"

namespace asftest {

using namespace mpeg4test;
using avitest::avPackets;
using avitest::Packet;
using avitest::Packets;
using slottest::closeAllSlots;

inline std::string le(uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}
inline uint64_t rdle(const std::string &s, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}
inline std::string guidBytes(const localasf::Guid &g) {
  std::string out = le(g.d1, 4) + le(g.d2, 2) + le(g.d3, 2);
  for (uint8_t b : g.d4) out += static_cast<char>(b);
  return out;
}

// An object: its GUID (16 bytes as stored) and the bytes after its 24-byte head.
struct Object {
  std::string guid;
  std::string body;
  std::string write() const { return guid + le(body.size() + 24, 8) + body; }
  bool is(const localasf::Guid &g) const { return guid == guidBytes(g); }
};

// An ASF file as header objects, the data object's body (after its 24-byte head) and the
// objects after it (the Simple Index among them); write() recomputes every size and count.
struct File {
  std::vector<Object> header;
  std::string header_reserved = std::string("\x01\x02", 2);
  std::string data;  // file ID, total packets, reserved, then the packets
  std::vector<Object> tail;

  static File parse(const std::string &s) {
    File f;
    const uint64_t header_size = rdle(s, 16, 8);
    f.header_reserved = s.substr(28, 2);
    for (size_t at = 30; at + 24 <= header_size;) {
      const uint64_t size = rdle(s, at + 16, 8);
      f.header.push_back({s.substr(at, 16), s.substr(at + 24, size - 24)});
      at += size;
    }
    const uint64_t data_size = rdle(s, header_size + 16, 8);
    f.data = s.substr(header_size + 24, data_size - 24);
    for (size_t at = header_size + data_size; at + 24 <= s.size();) {
      const uint64_t size = rdle(s, at + 16, 8);
      if (size < 24) break;
      f.tail.push_back({s.substr(at, 16), s.substr(at + 24, size - 24)});
      at += size;
    }
    return f;
  }
  std::string write() const {
    std::string objects;
    for (const Object &o : header) objects += o.write();
    std::string out = guidBytes(localasf::guid::kHeader) + le(objects.size() + 30, 8) + le(header.size(), 4) +
                      header_reserved + objects;
    out += Object{guidBytes(localasf::guid::kData), data}.write();
    for (const Object &o : tail) out += o.write();
    return out;
  }
  Object *find(const localasf::Guid &g) {
    for (Object &o : header)
      if (o.is(g)) return &o;
    for (Object &o : tail)
      if (o.is(g)) return &o;
    return nullptr;
  }
  // The stream properties object of a media type.
  Object *stream(const localasf::Guid &type) {
    for (Object &o : header)
      if (o.is(localasf::guid::kStreamProperties) && o.body.substr(0, 16) == guidBytes(type)) return &o;
    return nullptr;
  }
  uint32_t packetSize() { return static_cast<uint32_t>(rdle(find(localasf::guid::kFileProperties)->body, 68, 4)); }
  void removeIndex() {
    std::erase_if(tail, [](const Object &o) { return o.is(localasf::guid::kSimpleIndex); });
  }
};

// The body of a stream properties object: type, error correction type and data, type data.
inline std::string streamBody(const localasf::Guid &type, int number, const std::string &type_data,
                              const std::string &ec_data = "") {
  return guidBytes(type) +
         guidBytes(ec_data.empty() ? localasf::guid::kNoErrorCorrection : localasf::guid::kAudioSpread) + le(0, 8) +
         le(type_data.size(), 4) + le(ec_data.size(), 4) + le(number, 2) + le(0, 4) + type_data + ec_data;
}
// A stream properties object with its type-specific data replaced (length field included).
inline void setTypeData(Object &o, const std::string &type_data) {
  const uint32_t old = static_cast<uint32_t>(rdle(o.body, 40, 4));
  o.body = o.body.substr(0, 40) + le(type_data.size(), 4) + o.body.substr(44, 10) + type_data + o.body.substr(54 + old);
}
inline std::string typeData(const Object &o) { return o.body.substr(54, rdle(o.body, 40, 4)); }
// A Simple Index body of the entries' packet numbers at an interval (ms).
inline std::string simpleIndex(const std::vector<uint32_t> &packets, uint32_t interval_ms) {
  std::string b = std::string(16, '\0') + le(uint64_t{interval_ms} * 10000, 8) + le(1, 4) + le(packets.size(), 4);
  for (uint32_t p : packets) b += le(p, 4) + le(1, 2);
  return b;
}
// The entries of a file's Simple Index.
inline std::vector<uint32_t> indexPackets(File &f, uint32_t *interval_ms = nullptr) {
  std::vector<uint32_t> out;
  Object *o = f.find(localasf::guid::kSimpleIndex);
  if (!o) return out;
  if (interval_ms) *interval_ms = static_cast<uint32_t>(rdle(o->body, 16, 8) / 10000);
  const uint32_t n = static_cast<uint32_t>(rdle(o->body, 28, 4));
  for (uint32_t i = 0; i < n; ++i) out.push_back(static_cast<uint32_t>(rdle(o->body, 32 + 6 * i, 4)));
  return out;
}

// One payload of a hand-written packet.
struct Pay {
  int stream;
  bool key;
  uint32_t offset;       // into the media object
  uint32_t object_size;  // 0: compressed payload (replicated length 1)
  uint32_t time;         // presentation time, preroll included
  std::string data;
};
// A packet of size bytes: no error correction (unless asked), one-byte padding-length field,
// payload fields of 1/4/1 bytes (object number, offset, replicated length), 16-bit payload
// lengths for multiple payloads (or the length type asked).
inline std::string packet(uint32_t size, const std::vector<Pay> &pays, bool ec = false, int length_type = 2,
                          int explicit_length = -1) {
  std::string p;
  if (ec) p += std::string("\x82\x00\x00", 3);
  const bool multiple = pays.size() != 1;
  uint8_t length_flags = 0x08;  // padding length: one byte
  if (multiple) length_flags |= 0x01;
  if (explicit_length >= 0) length_flags |= 0x40;  // packet length: two bytes
  p += static_cast<char>(length_flags);
  p += static_cast<char>(0x5D);  // replicated 1 byte, offset 4 bytes, object number 1 byte, stream 1 byte
  const size_t length_at = p.size();
  if (explicit_length >= 0) p += le(explicit_length, 2);
  const size_t padding_at = p.size();
  p += '\0';
  p += le(0, 4) + le(0, 2);
  if (multiple) p += static_cast<char>((length_type << 6) | static_cast<int>(pays.size()));
  for (const Pay &y : pays) {
    p += static_cast<char>(y.stream | (y.key ? 0x80 : 0));
    p += '\0';
    if (y.object_size == 0) {
      p += le(y.time, 4) + '\x01' + '\x00';
    } else {
      p += le(y.offset, 4) + '\x08' + le(y.object_size, 4) + le(y.time, 4);
    }
    if (multiple) p += length_type == 1 ? le(y.data.size(), 1) : le(y.data.size(), 2);
    p += y.data;
  }
  const uint32_t used = explicit_length >= 0 ? static_cast<uint32_t>(explicit_length) : size;
  if (p.size() > used) return p;  // the caller made a packet that does not fit
  const uint32_t padding = used - static_cast<uint32_t>(p.size());
  p[padding_at] = static_cast<char>(padding);
  p += std::string(padding, '\0');
  if (explicit_length >= 0) p += std::string(size - used, '\0');
  (void)length_at;
  return p;
}

// A small ASF file of hand-written packets: a 160x120 "WMV2" (or other fourcc) video stream 1 (4 bytes of codec
// data unless given) and a WMA v2 audio stream 2, preroll 1,000 ms, the packets as given.
inline std::string handMade(uint32_t packet_size, const std::vector<std::string> &packets, bool video_stream = true,
                            uint32_t duration_ms = 4000, const char *fourcc = "WMV2",
                            const std::string &codec_data = std::string("\x01\x02\x03\x04", 4)) {
  File f;
  std::string fp = std::string(16, '\x11') + le(0, 8) + le(0, 8) + le(packets.size(), 8) +
                   le(uint64_t{duration_ms + 1000} * 10000, 8) + le(uint64_t{duration_ms} * 10000, 8) + le(1000, 8) +
                   le(2, 4) + le(packet_size, 4) + le(packet_size, 4) + le(128000, 4);
  f.header.push_back({guidBytes(localasf::guid::kFileProperties), fp});
  std::string bih = le(40 + codec_data.size(), 4) + le(160, 4) + le(120, 4) + le(1, 2) + le(24, 2) + fourcc +
                    std::string(20, '\0') + codec_data;
  std::string video = le(160, 4) + le(120, 4) + '\x02' + le(bih.size(), 2) + bih;
  if (video_stream)
    f.header.push_back({guidBytes(localasf::guid::kStreamProperties), streamBody(localasf::guid::kVideoMedia, 1, video)});
  std::string wfx = le(0x161, 2) + le(2, 2) + le(44100, 4) + le(16000, 4) + le(2048, 2) + le(16, 2) + le(10, 2) +
                    std::string(10, '\x05');
  f.header.push_back({guidBytes(localasf::guid::kStreamProperties), streamBody(localasf::guid::kAudioMedia, 2, wfx)});
  f.data = std::string(16, '\x11') + le(packets.size(), 8) + std::string("\x01\x01", 2);
  for (const std::string &p : packets) f.data += p;
  return f.write();
}

class AsfTestBase : public Mpeg4TestBase {
 protected:
  void *create(int h, int flags = 0, uint32_t size = kWorkSize) {
    return local_asf_player_create(slot(h), work_.data(), size, flags);
  }
  void *createBytes(const std::string &name, const std::string &bytes, int flags = 0) {
    const int h = openBytes(name, bytes);
    EXPECT_GE(h, LOCAL_FILE_FIRST_HANDLE);
    return create(h, flags);
  }
  void *createFile(const std::string &name, int flags = 0) { return create(openFile(name), flags); }
  static LocalAvInfo infoOf(void *me) {
    LocalAvInfo info{};
    EXPECT_EQ(local_asf_player_getinfo(me, &info), 0);
    return info;
  }
  static localasf::Player &player(void *me) { return *static_cast<localasf::Player *>(me); }
  // ffmpeg's ASF of lavfi sources (picture and a 440 Hz sine); its bytes.
  std::string asf(const std::string &name, const std::string &codecs, int seconds = 4, bool audio = true,
                  bool video = true) {
    std::string in;
    if (video) in += "-f lavfi -i testsrc=size=160x120:rate=25:duration=" + std::to_string(seconds) + " ";
    if (audio) in += "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds) + " ";
    return ffmpeg(name, in + codecs + " -f asf");
  }
  std::string wmv(const std::string &name, int seconds = 4) {
    return asf(name, "-c:v wmv2 -g 50 -b:v 200k -c:a wmav2 -b:a 64k", seconds);
  }
  std::string put(const std::string &name, const std::string &bytes) {
    Mpeg4TestBase::put("/media/" + name, bytes);
    return bytes;
  }
  // Every block up to the end flag (or limit calls), copied.
  static std::vector<Got> playAll(void *me, size_t limit = 200000) {
    return playUntilEnd(me, local_asf_player_block_getdata, local_asf_player_ioctl, limit);
  }
  static void start(void *me) {
    local_asf_player_reset(me);
    local_asf_player_setspeed(me, 1);
  }
  // libavformat's pts (ms) of a packet: the ASF time base is 1 ms.
  static uint32_t ms(const Packet &p) { return static_cast<uint32_t>(p.dts); }
};

}  // namespace asftest
