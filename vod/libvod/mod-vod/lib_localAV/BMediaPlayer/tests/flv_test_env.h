// Shared pieces of the FLV player's tests: an FLV writer for tags the test makes itself (frames
// as opaque bytes, hand-made onMetaData bodies), an AMF0 reader of the key-frame arrays, and a
// fixture that makes files with ffmpeg and creates the player over their slots.
#pragma once

#include "../src/local_flv_internal.h"
#include "mpeg4_test_env.h"

#include <map>

namespace flvtest {

using namespace mpeg4test;

// AMF0 values of an onMetaData body.
inline std::string amfNumber(double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, 8);
  return std::string(1, '\0') + be(bits, 8);
}
inline std::string amfName(const std::string &n) { return be(n.size(), 2) + n; }
inline std::string amfString(const std::string &s) { return std::string(1, '\x02') + amfName(s); }
inline std::string amfNumbers(const std::vector<double> &values, uint32_t count) {
  std::string out = std::string(1, '\x0A') + be(count, 4);
  for (double v : values) out += amfNumber(v);
  return out;
}
// The onMetaData body: properties (name, encoded value) in an ECMA array.
inline std::string metaData(const std::vector<std::pair<std::string, std::string>> &props) {
  std::string out = amfString("onMetaData") + "\x08" + be(props.size(), 4);
  for (const auto &[name, value] : props) out += amfName(name) + value;
  return out + std::string("\0\0\x09", 3);
}
inline std::string keyframesObject(const std::vector<double> &positions, const std::vector<double> &times,
                                   uint32_t position_count, uint32_t time_count) {
  return std::string(1, '\x03') + amfName("filepositions") + amfNumbers(positions, position_count) + amfName("times") +
         amfNumbers(times, time_count) + std::string("\0\0\x09", 3);
}

// An FLV file built tag by tag; positions are those of the tags' first bytes.
struct FlvWriter {
  std::string bytes;
  uint32_t previous = 0;
  explicit FlvWriter(uint8_t flags = 0x05) {
    bytes = std::string("FLV\x01", 4) + static_cast<char>(flags) + be(9, 4);
  }
  size_t tag(uint8_t type, uint32_t time, const std::string &data) {
    bytes += be(previous, 4);
    const size_t at = bytes.size();
    bytes += static_cast<char>(type);
    bytes += be(data.size(), 3) + be(time & 0xFFFFFF, 3) + static_cast<char>(time >> 24) + be(0, 3) + data;
    previous = static_cast<uint32_t>(11 + data.size());
    return at;
  }
  size_t video(uint32_t time, bool key, int codec, const std::string &frame) {
    return tag(9, time, std::string(1, static_cast<char>((key ? 0x10 : 0x20) | codec)) + frame);
  }
  size_t audio(uint32_t time, uint8_t flags, const std::string &payload) {
    return tag(8, time, std::string(1, static_cast<char>(flags)) + payload);
  }
  std::string finish() { return bytes + be(previous, 4); }
};

// Opaque frame bytes, different for every frame number.
inline std::string frameBytes(uint32_t n, size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((n * 31 + i * 7 + i / 253) & 0xFF);
  return out;
}

// The key-frame arrays of a file's onMetaData as the test reads them: AMF0 walked from the
// first script tag's body.
struct KeyframeArrays {
  std::vector<double> positions, times;
};
inline bool amfSkip(const std::string &s, size_t &at, int depth);
inline bool amfProps(const std::string &s, size_t &at, int depth, KeyframeArrays *k) {
  while (at + 3 <= s.size()) {
    const size_t n = static_cast<uint8_t>(s[at]) << 8 | static_cast<uint8_t>(s[at + 1]);
    const std::string name = s.substr(at + 2, n);
    at += 2 + n;
    if (at >= s.size()) return false;
    const uint8_t type = static_cast<uint8_t>(s[at]);
    if (n == 0 && type == 9) {
      ++at;
      return true;
    }
    if (k && type == 10 && (name == "filepositions" || name == "times")) {
      auto &out = name == "times" ? k->times : k->positions;
      const uint32_t count = rd32(s, at + 1);
      at += 5;
      for (uint32_t i = 0; i < count && at + 9 <= s.size(); ++i, at += 9) {
        uint64_t bits = 0;
        for (int b = 0; b < 8; ++b) bits = bits << 8 | static_cast<uint8_t>(s[at + 1 + b]);
        double v;
        std::memcpy(&v, &bits, 8);
        out.push_back(v);
      }
      continue;
    }
    if (k && (type == 3 || type == 8) && name == "keyframes") {
      at += type == 8 ? 5 : 1;
      if (!amfProps(s, at, depth + 1, k)) return false;
      continue;
    }
    if (!amfSkip(s, at, depth + 1)) return false;
  }
  return false;
}
inline bool amfSkip(const std::string &s, size_t &at, int depth) {
  if (depth > 10 || at >= s.size()) return false;
  const uint8_t type = static_cast<uint8_t>(s[at++]);
  switch (type) {
    case 0: at += 8; return true;
    case 1: at += 1; return true;
    case 2: at += 2 + (static_cast<uint8_t>(s[at]) << 8 | static_cast<uint8_t>(s[at + 1])); return true;
    case 3: return amfProps(s, at, depth, nullptr);
    case 8: at += 4; return amfProps(s, at, depth, nullptr);
    case 10: {
      const uint32_t n = rd32(s, at);
      at += 4;
      for (uint32_t i = 0; i < n; ++i)
        if (!amfSkip(s, at, depth + 1)) return false;
      return true;
    }
    default: return type == 5 || type == 6;
  }
}
inline KeyframeArrays keyframeArrays(const std::string &file) {
  KeyframeArrays k;
  const size_t tag = 13;
  if (file.size() < tag + 11 || file[tag] != 18) return k;
  const uint32_t size = rd32(file, tag) & 0xFFFFFF;
  const std::string body = file.substr(tag + 11, size);
  size_t at = 0;
  if (!amfSkip(body, at, 0)) return k;  // the "onMetaData" name
  if (at < body.size() && (body[at] == 8 || body[at] == 3)) {
    at += body[at] == 8 ? 5 : 1;
    amfProps(body, at, 1, &k);
  }
  return k;
}

// Every start-code-delimited NAL unit of an Annex B stream (trailing zero bytes dropped).
inline std::vector<std::string> nalUnits(const std::string &s) {
  std::vector<std::string> out;
  size_t i = 0, start = std::string::npos;
  while (i + 3 <= s.size()) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      if (start != std::string::npos) out.push_back(s.substr(start, i - start));
      i += 3;
      start = i;
      continue;
    }
    ++i;
  }
  if (start != std::string::npos) out.push_back(s.substr(start));
  for (std::string &n : out)
    while (!n.empty() && n.back() == 0) n.pop_back();
  return out;
}

class FlvTestBase : public Mpeg4TestBase {
 protected:
  void *create(int h, int flags = 0) { return local_flv_player_create(slot(h), work_.data(), kWorkSize, flags); }
  void *createBytes(const std::string &name, const std::string &bytes, int flags = 0) {
    const int h = openBytes(name, bytes);
    EXPECT_GE(h, LOCAL_FILE_FIRST_HANDLE);
    return create(h, flags);
  }
  void *createFile(const std::string &name, int flags = 0) { return create(openFile(name), flags); }
  static LocalAvInfo infoOf(void *me) {
    LocalAvInfo info{};
    EXPECT_EQ(local_flv_player_getinfo(me, &info), 0);
    return info;
  }
  static localflv::Player &player(void *me) { return *static_cast<localflv::Player *>(me); }
  // ffmpeg's FLV of lavfi sources; its bytes.
  std::string flv(const std::string &name, const std::string &args) { return ffmpeg(name, args + " -f flv"); }
  static std::string source(int seconds, const std::string &size = "160x120", int rate = 25) {
    return "-f lavfi -i testsrc=size=" + size + ":rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds) +
           " -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds) + " ";
  }
  static std::string avc(int gop = 50, int bframes = 0) {
    return "-c:v libx264 -threads 1 -preset ultrafast -g " + std::to_string(gop) + " -keyint_min " + std::to_string(gop) +
           " -sc_threshold 0 -bf " + std::to_string(bframes) + " -c:a aac -ac 2 ";
  }
  // Every block up to the end flag (or limit calls), copied; a null without the end flag is a
  // tag still incomplete.
  static std::vector<Got> playAll(void *me, size_t limit = 100000) {
    return playUntilEnd(me, local_flv_player_block_getdata, local_flv_player_ioctl, limit);
  }
  // A reset player at normal speed, as the local player starts it.
  static void start(void *me) {
    local_flv_player_reset(me);
    local_flv_player_setspeed(me, 1);
  }
};

}  // namespace flvtest
