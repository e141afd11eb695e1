// Shared pieces of the MP4 player's tests: a box tree to rewrite ffmpeg's files with, and a
// fixture that makes files with ffmpeg and creates the player over their slots.
#pragma once

#include "local_mpeg4_player.h"
#include "mpeg2ts_test_env.h"

#include <chrono>
#include <sstream>
#include <thread>

namespace mpeg4test {

using namespace mpeg2tstest;

// A box tree of an MP4 file, enough to rewrite it: containers hold children, every other box
// its payload (the bytes after the 8-byte header).
struct Box {
  std::string type;
  std::string payload;
  std::vector<Box> kids;
  bool container = false;
};

inline bool isContainer(const std::string &t) { return t == "moov" || t == "trak" || t == "mdia" || t == "minf" || t == "stbl"; }
inline uint32_t rd32(const std::string &s, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24) | (static_cast<uint8_t>(s[at + 1]) << 16) |
         (static_cast<uint8_t>(s[at + 2]) << 8) | static_cast<uint8_t>(s[at + 3]);
}
inline std::string be(uint64_t v, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}
inline void wr32(std::string &s, size_t at, uint32_t v) { s.replace(at, 4, be(v, 4)); }

inline std::vector<Box> parse(const std::string &s, size_t from, size_t to) {
  std::vector<Box> out;
  while (from + 8 <= to) {
    uint32_t size = rd32(s, from);
    if (size < 8 || from + size > to) break;
    Box b;
    b.type = s.substr(from + 4, 4);
    b.container = isContainer(b.type);
    if (b.container) b.kids = parse(s, from + 8, from + size);
    else b.payload = s.substr(from + 8, size - 8);
    out.push_back(std::move(b));
    from += size;
  }
  return out;
}
inline std::string write(const Box &b) {
  std::string body;
  if (b.container)
    for (const Box &k : b.kids) body += write(k);
  else
    body = b.payload;
  return be(body.size() + 8, 4) + b.type + body;
}
inline std::string write(const std::vector<Box> &top) {
  std::string out;
  for (const Box &b : top) out += write(b);
  return out;
}
inline Box *find(std::vector<Box> &boxes, const std::string &type) {
  for (Box &b : boxes)
    if (b.type == type) return &b;
  return nullptr;
}
// The box at a path below a trak ("mdia/minf/stbl/stsd").
inline Box *at(Box &trak, const std::string &path) {
  Box *cur = &trak;
  std::stringstream parts(path);
  for (std::string part; cur && std::getline(parts, part, '/');) cur = find(cur->kids, part);
  return cur;
}
inline std::string handlerOf(Box &trak) {
  Box *h = at(trak, "mdia/hdlr");
  return h ? h->payload.substr(8, 4) : "";
}
inline Box *trakOf(std::vector<Box> &top, const std::string &handler) {
  for (Box &t : find(top, "moov")->kids)
    if (t.type == "trak" && handlerOf(t) == handler) return &t;
  return nullptr;
}
// Every chunk offset of the file moved by delta.
inline void shiftOffsets(std::vector<Box> &top, int64_t delta) {
  for (Box &t : find(top, "moov")->kids) {
    if (t.type != "trak") continue;
    Box *stco = at(t, "mdia/minf/stbl/stco");
    if (!stco) continue;
    const uint32_t n = rd32(stco->payload, 4);
    for (uint32_t i = 0; i < n; ++i) wr32(stco->payload, 8 + 4 * i, static_cast<uint32_t>(rd32(stco->payload, 8 + 4 * i) + delta));
  }
}

// Every track's stco rewritten as co64 with the same offsets.
inline void toCo64(std::vector<Box> &top) {
  for (Box &t : find(top, "moov")->kids) {
    Box *stco = t.type == "trak" ? at(t, "mdia/minf/stbl/stco") : nullptr;
    if (!stco) continue;
    const uint32_t n = rd32(stco->payload, 4);
    std::string wide = stco->payload.substr(0, 8);
    for (uint32_t i = 0; i < n; ++i) wide += be(rd32(stco->payload, 8 + 4 * i), 8);
    stco->type = "co64", stco->payload = wide;
  }
}

// One delivered block, copied out of the player's buffer.
struct Got {
  int kind = 0;
  uint32_t time = 0;
  int key = 0;
  std::string bytes;
};

// A format player's blocks until its end flag (asked through its ioctl) or limit calls, copied;
// nulls without the end flag are samples passed over or data not yet arrived, and the loop
// goes on past them (waiting a little for a download).
inline std::vector<Got> playUntilEnd(void *me, LocalMediaBlock *(*getdata)(void *), int (*ioctl)(void *, int, void *),
                                     size_t limit, bool wait = false) {
  std::vector<Got> out;
  for (size_t call = 0; call < limit; ++call) {
    LocalAvBlock *b = getdata(me);
    if (!b) {
      int32_t end = 0;
      ioctl(me, LOCAL_IOCTL_WANT_EMPTY_VIDEO, &end);
      if (end) break;
      if (wait) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    out.push_back({b->kind, b->time, b->key_frame, std::string(reinterpret_cast<const char *>(b->data), b->length)});
  }
  return out;
}
inline std::vector<Got> playAll(void *me, size_t limit = 200000, bool wait = false) {
  return playUntilEnd(me, local_mpeg4_player_block_getdata, local_mpeg4_player_ioctl, limit, wait);
}
inline std::vector<Got> ofKind(const std::vector<Got> &all, int kind) {
  std::vector<Got> out;
  for (const Got &g : all)
    if (g.kind == kind) out.push_back(g);
  return out;
}

// What ffprobe reports of a file's first video and audio streams and its duration.
struct Probe {
  std::string vcodec, acodec, profile;
  int width = 0, height = 0, channels = 0, rate = 0;
  double fps = 0, duration = 0;
};

inline Probe probeStreams(const fs::path &file) {
  int status = 0;
  const std::string out = runCommand(shellQuote(ffprobePath()) +
                                         " -v error -show_entries stream=codec_type,codec_name,width,height,channels,"
                                         "sample_rate,r_frame_rate,profile:format=duration -of default=nw=0 " +
                                         shellQuote(file.string()),
                                     &status);
  EXPECT_EQ(status, 0);
  Probe p;
  std::string type, name;
  std::stringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line == "[/STREAM]") {
      if (type == "video") p.vcodec = name;
      if (type == "audio") p.acodec = name;
      type.clear();
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "codec_type") type = v;
    else if (k == "codec_name") name = v;
    else if (k == "width" && type == "video") p.width = std::stoi(v);
    else if (k == "height" && type == "video") p.height = std::stoi(v);
    else if (k == "channels" && type == "audio") p.channels = std::stoi(v);
    else if (k == "sample_rate" && type == "audio") p.rate = std::stoi(v);
    else if (k == "profile" && type == "audio") p.profile = v;
    else if (k == "r_frame_rate" && type == "video") {
      const size_t slash = v.find('/');
      p.fps = std::stod(v.substr(0, slash)) / std::stod(v.substr(slash + 1));
    } else if (k == "duration" && v != "N/A") p.duration = std::stod(v);
  }
  return p;
}

class Mpeg4TestBase : public slottest::SlotTest {
 protected:
  void TearDown() override {
    slottest::closeAllSlots();
    SlotTest::TearDown();
  }
  static void *slot(int h) { return reinterpret_cast<void *>(static_cast<intptr_t>(h)); }
  fs::path media(const std::string &name) { return dir_ / "media" / name; }
  // ffmpeg writes a file of the file root from lavfi sources; its bytes. The encoders run one
  // thread unless the arguments name a count, so that the file is the same on any machine.
  std::string ffmpeg(const std::string &name, const std::string &args) {
    fs::create_directories(dir_ / "media");
    int status = 0;
    const std::string out = runCommand(std::string(BMEDIA_FFMPEG) + " -loglevel error -y " + args +
                                           (args.find("-threads") == std::string::npos ? " -threads 1 " : " ") +
                                           shellQuote(media(name).string()) + " 2>&1",
                                       &status);
    EXPECT_EQ(status, 0) << args << "\n" << out;
    return slurp(media(name));
  }
  // The usual test file: 3 s of 25 fps H.264 and 48 kHz stereo AAC, moov after mdat.
  std::string avFile(const std::string &name, const std::string &extra = "") {
    return ffmpeg(name, "-f lavfi -i testsrc=size=320x240:rate=25:duration=3 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 "
                        "-ac 2 -c:v libx264 -threads 1 -preset ultrafast -bf 0 -c:a aac " + extra + " -f mp4");
  }
  int openBytes(const std::string &name, const std::string &bytes) {
    put("/media/" + name, bytes);
    return local_player_file_open(("file:///media/" + name).c_str(), "rb");
  }
  int openFile(const std::string &name) { return local_player_file_open(("file:///media/" + name).c_str(), "rb"); }
  void *create(int h, int flags = 0) { return local_mpeg4_player_create(slot(h), work_.data(), kWorkSize, flags); }
  static LocalAvInfo infoOf(void *handle) {
    LocalAvInfo info{};
    EXPECT_EQ(local_mpeg4_player_getinfo(handle, &info), 0);
    return info;
  }
  // A command's output, its exit status held to 0.
  std::string run(const std::string &command) {
    int status = 0;
    const std::string out = runCommand(command, &status);
    EXPECT_EQ(status, 0) << command;
    return out;
  }
  std::vector<uint8_t> work_ = std::vector<uint8_t>(kWorkSize);
};

}  // namespace mpeg4test
