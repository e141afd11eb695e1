// The VC-1 TS player over synthetic VC-1 streams (tools/localav/vc1_synth.py: real sequence,
// entry-point and frame headers around filler, muxed by ffmpeg): media information against the
// generator and ffprobe's parser, I-pictures of trick play and seeking that are ffprobe's key
// frames, the seek's tolerance rounds, the control codes, and reset to the first packet.
#include "http_access_env.h"
#include "mpeg2ts_test_env.h"

#include "local_player_mgr.h"
#include "local_vc1ts_player.h"

#include <set>

namespace {

using namespace mpeg2tstest;

// The high word is widened before the shift, because a 32-bit value shifted by 32 is undefined;
// high 1 and low 5 give 4,294,967,301.
uint64_t toU64(BMediaU64 v) { return (static_cast<uint64_t>(v.high) << 32) | v.low; }

// Makes each stream at its first request and keeps it for the whole test process, so tests that
// name the same stream share one run of the generator. The files live in one temporary directory,
// and path() is the way in: the other readers call it before they touch a file.
class Vc1Fixtures {
 public:
  // The local static is built at the first call and destroyed at exit, which is when the directory
  // is removed.
  static Vc1Fixtures &get() {
    static Vc1Fixtures f;
    return f;
  }
  // The error_code overload keeps a failed removal from throwing out of a destructor. dir_ is
  // empty when no directory could be made, and then nothing may be removed.
  ~Vc1Fixtures() {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  // A failure is remembered too, as an empty path, so a broken generator is run once per name and
  // callers test for empty. make() can come back here for another name (vc1_offset.ts needs
  // vc1_480.ts); std::map keeps its references valid through that insertion.
  fs::path path(const std::string &name) {
    auto known = made_.find(name);
    if (known != made_.end()) return known->second;
    const fs::path out = dir_ / name;
    return made_[name] = make(name, out) ? out : fs::path();
  }
  // The generator's record of the pictures it wrote, in stream order ("IBBP...").
  std::string pictures(const std::string &name) {
    // Called for its effect: making the stream also writes the record that is read next.
    path(name);
    const std::string json = slurp(dir_ / (name + ".json"));
    const size_t at = json.find("\"pictures\": \"");
    if (at == std::string::npos) return "";
    // 13 is the length of the searched text, up to and including the value's opening quote. The
    // search relies on exactly one space after the colon.
    const size_t from = at + 13;
    return json.substr(from, json.find('"', from) - from);
  }
  // One video packet as ffprobe lists it: its byte offset in the file, its time in 90 kHz ticks,
  // and whether it is a key frame.
  struct Packet {
    uint64_t pos;
    int64_t pts;
    bool key;
  };
  // The fields are asked for as pos, pts, flags but parsed as pts, pos, flags: ffprobe prints them
  // in its own order, whatever the order of the request. Lines with an empty time or position are
  // dropped.
  std::vector<Packet> videoPackets(const std::string &name) {
    int status = 0;
    std::istringstream in(runCommand(shellQuote(ffprobePath()) + " -v error -select_streams v -show_entries "
                                         "packet=pos,pts,flags -of csv=p=0 " + shellQuote(path(name).string()),
                                     &status));
    std::vector<Packet> out;
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string pts, pos, flags;
      std::getline(fields, pts, ',');
      std::getline(fields, pos, ',');
      std::getline(fields, flags, ',');
      if (!pts.empty() && !pos.empty()) out.push_back({std::stoull(pos), std::stoll(pts), flags.find('K') != std::string::npos});
    }
    return out;
  }
  // The arguments go to the shell unquoted so that they can hold several options; only the program
  // and the file are quoted.
  std::string ffprobe(const std::string &arguments, const std::string &name) {
    int status = 0;
    return runCommand(shellQuote(ffprobePath()) + " -v error " + arguments + " " + shellQuote(path(name).string()), &status);
  }

 private:
  Vc1Fixtures() {
    // mkdtemp replaces the six X in place, so it needs a writable buffer, and afterwards the same
    // string is the directory's name.
    std::string pattern = (fs::temp_directory_path() / "vc1ts-fixtures-XXXXXX").string();
    if (mkdtemp(pattern.data())) dir_ = pattern;
  }
  // Writes the stream and, beside it, its record under the same name plus ".json", where
  // pictures() looks for it. Standard error is folded into the log so that a failure shows the
  // generator's own message. EXPECT is used because ASSERT can't return from a function with a
  // bool result.
  bool synth(const fs::path &out, const std::string &arguments) {
    int status = 0;
    const std::string log = runCommand(std::string(TRANSPORT_PYTHON) + " " + shellQuote(BMEDIA_VC1_SYNTH) + " " +
                                           shellQuote(out.string()) + " --ffmpeg " + BMEDIA_FFMPEG + " --record " +
                                           shellQuote(out.string() + ".json") + " " + arguments + " 2>&1",
                                       &status);
    EXPECT_EQ(status, 0) << log;
    return status == 0;
  }
  // The recipe for each known name; a new fixture needs a line here, as an unknown name fails the
  // running test.
  bool make(const std::string &name, const fs::path &out) {
    // Groups of 25 pictures (1 s) with B-pictures.
    const std::string gop = "--gop IBBPBBPBBPBBPBBPBBPBBPBBP ";
    if (name == "vc1_720.ts") return synth(out, gop + "--size 1280x720 --seconds 30 --audio");
    if (name == "vc1_480.ts") return synth(out, "--gop IPPPPPPPPPPP --size 720x480 --seconds 8");
    if (name == "vc1_huge.ts") return synth(out, "--gop IPPPPPPPPPPP --size 6000x480 --seconds 8");
    if (name == "vc1_main.ts") return synth(out, "--gop IPPPPPPPPPPP --size 720x480 --seconds 4 --profile main");
    if (name == "vc1_big.ts")  // every second I-picture larger than a trick block holds
      return synth(out, "--gop IPPPPPPPPPPPPPPPPPPPPPPPP --size 1280x720 --seconds 12 --big-every 2");
    if (name == "vc1_offset.ts") {  // vc1_480.ts behind 100 bytes of a cut packet
      const std::string whole = slurp(path("vc1_480.ts"));
      if (whole.empty()) return false;
      // All 100 leading bytes equal the TS sync byte, so a search that accepts a single 0x47 would
      // start at offset 0. The real packets start at offset 100 and repeat every 188 bytes.
      spill(out, std::string(100, '\x47') + whole);
      return true;
    }
    ADD_FAILURE() << "no fixture " << name;
    return false;
  }
  fs::path dir_;
  std::map<std::string, fs::path> made_;
};

class Vc1Ts : public FormatPlayerTest {
 protected:
  int openVc1(const std::string &name) {
    const fs::path from = Vc1Fixtures::get().path(name);
    if (from.empty()) return -1;
    fs::create_directories(dir_ / "media");
    std::error_code failed;
    // A hard link saves copying, but it fails across file systems, hence the copy as a fallback.
    // Tests that open the same name again in a loop find the link in place and skip both.
    if (!fs::exists(dir_ / "media" / name)) fs::create_hard_link(from, dir_ / "media" / name, failed);
    if (failed) fs::copy_file(from, dir_ / "media" / name, fs::copy_options::overwrite_existing);
    return local_player_file_open(("file:///media/" + name).c_str(), "rb");
  }
  // The slot is probed before the player is created on it, and any failure gives null. Each call
  // passes the same work_ area, so a test finishes with one player before it makes the next.
  void *make(const std::string &name, int flags = 0) {
    const int h = openVc1(name);
    if (h < LOCAL_FILE_FIRST_HANDLE || probe(h) != 0) return nullptr;
    return local_vc1ts_player_create(slot(h), work_.data(), kWorkSize, flags);
  }
  static LocalAvInfo info(void *handle) {
    LocalAvInfo out{};
    EXPECT_EQ(local_vc1ts_player_getinfo(handle, &out), 0);
    return out;
  }
  // The value travels both ways: the player reads it for a set code and overwrites it for a get
  // code, so the result means something only for the latter.
  static int32_t control(void *handle, int code, int32_t value = 0) {
    EXPECT_EQ(local_vc1ts_player_ioctl(handle, code, &value), 0);
    return value;
  }
  std::string bytes(const std::string &name) { return slurp(Vc1Fixtures::get().path(name)); }
  // The key packet a block starts with (its data equal to the file's there), or null.
  static const Vc1Fixtures::Packet *keyOf(const std::string &file, const std::vector<Vc1Fixtures::Packet> &packets,
                                          const LocalMediaBlock *block) {
    // The bound is checked before memcmp so that a block near the file's end is not compared past
    // it. The pointer returned points into the caller's vector and is valid as long as that is.
    for (const auto &p : packets)
      if (p.key && p.pos + block->length <= file.size() && std::memcmp(file.data() + p.pos, block->data, block->length) == 0)
        return &p;
    return nullptr;
  }
  // The picture types after the frame start codes of a block's bytes.
  static std::string pictureTypes(const LocalMediaBlock *block) {
    std::string out;
    const uint8_t *d = block->data;
    // The test is written as i + 4 < length because length - 4 would wrap for a block shorter than
    // four bytes. The type is a prefix code in the top bits of the next byte: 0 is P, 10 is B, 110
    // is I. For example 0xD5 (1101 0101) fails the first two masks and gives 0xC0 under 0xE0, an
    // I-picture.
    for (uint32_t i = 0; i + 4 < block->length; ++i)
      if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0x0D)
        out += (d[i + 4] & 0x80) == 0 ? 'P' : (d[i + 4] & 0xC0) == 0x80 ? 'B' : (d[i + 4] & 0xE0) == 0xC0 ? 'I' : '?';
    return out;
  }
};

TEST_F(Vc1Ts, MediaInformationOfTheSyntheticStreams) {
  struct Case {
    const char *name;
    int width, height;
    double seconds;
  };
  // Width and height 0 mean that no picture size is reported. Such streams still get a player,
  // with a duration and a byte rate.
  const Case cases[] = {{"vc1_720.ts", 1280, 720, 30}, {"vc1_480.ts", 720, 480, 8}, {"vc1_main.ts", 0, 0, 4},
                       {"vc1_huge.ts", 0, 0, 8}};  // wider than 4,096: not taken
  // The log is cleared for each case so that the line looked for at the end comes from this
  // player. The expected duration is one 40 ms picture short of the stream, since the last stamp
  // marks a picture's start: 8 s gives 7,960 ms.
  for (const auto &c : cases) {
    libsdktest::LogCapture::clear();
    void *handle = make(c.name);
    ASSERT_NE(handle, nullptr) << c.name;
    const LocalAvInfo got = info(handle);
    EXPECT_EQ(got.video.codec, 8) << c.name;
    EXPECT_EQ(got.video.width, c.width) << c.name;
    EXPECT_EQ(got.video.height, c.height) << c.name;
    // The stamps of the first and the last picture.
    EXPECT_NEAR(static_cast<int>(got.duration), static_cast<int>(c.seconds * 1000) - 40, 40) << c.name;
    EXPECT_EQ(got.min_trick_speed, 8) << c.name;
    EXPECT_EQ(got.push_mode, 3) << c.name;
    // The duration is cut to whole seconds before the division, so 29,960 ms counts as 29 s.
    // Dividing by exact milliseconds here would give a different rate.
    EXPECT_EQ(got.avg_bitrate, static_cast<uint32_t>(toU64(got.file_size) / (got.duration / 1000))) << c.name;
    EXPECT_EQ(toU64(got.file_size), bytes(c.name).size()) << c.name;
    EXPECT_TRUE(logged("[VOD][LOCAL][AVPLAYER][VC1TS] Player Create Successful total time = ")) << c.name;
    slottest::closeAllSlots();
  }
  // ffprobe's parser reads the same headers.
  EXPECT_NE(Vc1Fixtures::get().ffprobe("-select_streams v -show_entries stream=codec_name,profile,width,height -of csv=p=0",
                                       "vc1_720.ts").find("vc1,Advanced,1280,720"),
            std::string::npos);
  // Both lists are in stream order, so index i means the same picture in each. The sizes are
  // asserted equal first, or record[i] could run past its end.
  const std::string record = Vc1Fixtures::get().pictures("vc1_720.ts");
  const auto packets = Vc1Fixtures::get().videoPackets("vc1_720.ts");
  ASSERT_EQ(packets.size(), record.size());
  for (size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(packets[i].key, record[i] == 'I') << i;
}

// Goes through the general probe instead of creating the player directly, to show that the
// stream's content leads to this player and that the probe itself fills in the handle and the
// media information.
TEST_F(Vc1Ts, AVc1StreamReachesItsOwnPlayer) {
  const int h = openVc1("vc1_480.ts");
  ASSERT_GE(h, LOCAL_FILE_FIRST_HANDLE);
  LocalAvPlayer player{};
  // This is not the path that was opened: the bytes come from the slot handed over below.
  player.url = "/m/a.ts";
  player.url_kind = 256;
  player.file = slot(h);
  player.work = work_.data();
  player.work_size = kWorkSize;
  ASSERT_EQ(local_avplayer_probe(&player), 0);
  EXPECT_EQ(player.media_type, 265);
  ASSERT_NE(player.handle, nullptr);
  EXPECT_EQ(player.avinfo.video.width, 720);
  EXPECT_TRUE(logged("[VOD][LOCAL][AVPLAYER][VC1TS],direct TS packet"));
}

TEST_F(Vc1Ts, TrickSpansHoldExactlyOneIPicture) {
  const std::string file = bytes("vc1_720.ts");
  const auto packets = Vc1Fixtures::get().videoPackets("vc1_720.ts");
  // Filled from ffprobe's key packets; the block's bytes are matched against the same list below.
  std::set<uint64_t> generator_keys;
  for (const auto &p : packets)
    if (p.key) generator_keys.insert(p.pos);
  for (int speed : {8, -8}) {
    void *handle = make("vc1_720.ts");
    ASSERT_NE(handle, nullptr);
    const uint32_t duration = info(handle).duration;
    local_vc1ts_player_setspeed(handle, 1);
    // Going back needs a position to go back from, so the player is first moved to 25 s and
    // delivers one block at normal speed.
    if (speed < 0) {
      ASSERT_EQ(local_vc1ts_player_seekto(handle, 25000), 0);
      ASSERT_NE(local_vc1ts_player_block_getdata(handle), nullptr);
    }
    local_vc1ts_player_setspeed(handle, speed);
    std::set<uint64_t> seen;
    uint32_t t = speed > 0 ? 0 : 25000;
    for (int step = 0; step < 12; ++step) {
      // Null ends the walk early; the count of distinct pictures after the loop catches a walk
      // that stopped too soon or kept returning the same picture.
      LocalMediaBlock *block = speed > 0 ? local_vc1ts_player_iframe_getnext(handle, t)
                                         : local_vc1ts_player_iframe_getprev(handle, t);
      if (!block) break;
      EXPECT_EQ(pictureTypes(block), "I") << speed << " step " << step;
      const auto *key = keyOf(file, packets, block);
      ASSERT_NE(key, nullptr) << speed << " step " << step;
      EXPECT_TRUE(generator_keys.count(key->pos));
      seen.insert(key->pos);
      // Steps two seconds from the picture found, not from the time asked for. Forward it is held
      // to duration - 1, because a time equal to the duration is refused: at 29,000 of 29,960 ms
      // the next is 29,959. Backward it stops at 0, as the unsigned subtraction would wrap.
      t = speed > 0 ? std::min(duration - 1, block->time + 2000) : (block->time > 2000 ? block->time - 2000 : 0);
    }
    EXPECT_GE(seen.size(), 5u) << speed;
    slottest::closeAllSlots();
  }
}

TEST_F(Vc1Ts, TrickPlayPassesOverPicturesTooLargeForTheBlock) {
  const std::string file = bytes("vc1_big.ts");
  const auto packets = Vc1Fixtures::get().videoPackets("vc1_big.ts");
  std::vector<uint64_t> keys;
  for (const auto &p : packets)
    if (p.key) keys.push_back(p.pos);
  ASSERT_GE(keys.size(), 3u);
  void *handle = make("vc1_big.ts");
  ASSERT_NE(handle, nullptr);
  // Play into the first group, then fast forward: the next I-picture (of the second group)
  // is larger than the block, and the step goes on to the third group's.
  local_vc1ts_player_setspeed(handle, 1);
  // The body is empty because the condition does the reading; it stops at the first block stamped
  // 500 ms or later, or at null.
  for (LocalMediaBlock *block = nullptr; (block = local_vc1ts_player_block_getdata(handle)) && block->time < 500;) {
  }
  local_vc1ts_player_setspeed(handle, 8);
  LocalMediaBlock *block = local_vc1ts_player_iframe_getnext(handle, 600);
  ASSERT_NE(block, nullptr);
  const auto *key = keyOf(file, packets, block);
  ASSERT_NE(key, nullptr);
  // The keys are in stream order from index 0, so the second group's oversized picture is keys[1]
  // and the one expected is keys[2].
  EXPECT_EQ(key->pos, keys[2]);
}

TEST_F(Vc1Ts, TheFirstTrickStepStartsNoLaterThanThePosition) {
  void *handle = make("vc1_720.ts");
  ASSERT_NE(handle, nullptr);
  local_vc1ts_player_setspeed(handle, 1);
  ASSERT_EQ(local_vc1ts_player_seekto(handle, 10000), 0);
  LocalMediaBlock *normal = local_vc1ts_player_block_getdata(handle);
  ASSERT_NE(normal, nullptr);
  // The position is taken from the block delivered, since a seek may land some way off the 10 s
  // asked for. From 10,000 ms the trick picture must then lie before 12,000, far from the 25,000
  // requested.
  const uint32_t now = normal->time;
  local_vc1ts_player_setspeed(handle, 8);
  // The estimate for 25 s lies far past the position: the step starts at the position.
  LocalMediaBlock *block = local_vc1ts_player_iframe_getnext(handle, 25000);
  ASSERT_NE(block, nullptr);
  EXPECT_LT(block->time, now + 2000);
}

TEST_F(Vc1Ts, SeekRoundsWithinTheirTolerance) {
  const std::string file = bytes("vc1_720.ts");
  const auto packets = Vc1Fixtures::get().videoPackets("vc1_720.ts");
  // Stream stamps need not start at zero, while seek targets count from the start, so times are
  // measured from the first packet.
  const int64_t first = packets.front().pts;
  struct Case {
    uint32_t target;
    double duration_scale;  // a duration given from outside that misleads the first estimate
    const char *log;        // a correction the rounds make
  };
  // The byte rate follows the duration, so a false duration shifts the first estimate. Doubled,
  // the rate is halved and a seek to 20 s first lands near 10 s, to be moved forward. Halved, the
  // rate is doubled and a seek to 10 s lands near 20 s; stepping back 10 s at that rate covers
  // about 20 s of the stream, down to its start.
  const Case cases[] = {
      {3000, 1.0, nullptr},          {12000, 1.0, nullptr},
      {27000, 1.0, nullptr},         {20000, 2.0, "[seek]forward adjust= "},
      {10000, 0.5, "[seek]back___ adjust= 10,"},
  };
  for (const auto &c : cases) {
    libsdktest::LogCapture::clear();
    void *handle = make("vc1_720.ts");
    ASSERT_NE(handle, nullptr);
    const uint32_t duration = info(handle).duration;
    if (c.duration_scale != 1.0) control(handle, LOCAL_IOCTL_SET_DURATION, static_cast<int32_t>(duration * c.duration_scale));
    local_vc1ts_player_setspeed(handle, 1);
    ASSERT_EQ(local_vc1ts_player_seekto(handle, c.target), 0) << c.target;
    LocalMediaBlock *block = local_vc1ts_player_block_getdata(handle);
    ASSERT_NE(block, nullptr);
    const auto *key = keyOf(file, packets, block);
    ASSERT_NE(key, nullptr) << c.target;
    // 90 ticks of the 90 kHz clock make one millisecond. The result is signed 64-bit, so the
    // difference below may be negative without wrapping.
    const int64_t at = (key->pts - first) / 90;
    EXPECT_LE(std::llabs(at - c.target), 5040) << c.target << " landed at " << at;
    if (c.log) { EXPECT_TRUE(logged(c.log)) << c.target; }
    if (c.duration_scale == 0.5) {
      // Back to the file start, then forward: the direction reversed, so the forward step is
      // half of the 9 s the picture at the start lies before the target.
      EXPECT_TRUE(logged("[seek]back___ adjust= 10,re cal=0"));
      EXPECT_TRUE(logged("[seek]forward adjust= 4,"));
    }
    slottest::closeAllSlots();
  }
}

TEST_F(Vc1Ts, ASeekWhoseCorrectionCannotMoveTakesThePictureFound) {
  void *handle = make("vc1_720.ts");
  ASSERT_NE(handle, nullptr);
  // A duration under a second from outside: no byte rate, so no correction moves.
  control(handle, LOCAL_IOCTL_SET_DURATION, 999);
  // 999 ms holds no whole second, so the rate is 0 and a step of any number of seconds covers no
  // bytes.
  ASSERT_EQ(info(handle).avg_bitrate, 0u);
  // The target stays below the false duration of 999 ms, or it would be refused as past the end
  // before any search.
  EXPECT_EQ(local_vc1ts_player_seekto(handle, 900), 0);
  EXPECT_TRUE(logged("[seek] correction cannot move, I picture taken"));
  EXPECT_EQ(count("[seek]back___ adjust="), 1u);  // the search is not repeated round after round
}

TEST_F(Vc1Ts, ControlsBoundsAndReset) {
  void *handle = make("vc1_offset.ts");
  ASSERT_NE(handle, nullptr);
  const std::string file = bytes("vc1_offset.ts");
  const LocalAvInfo got = info(handle);
  EXPECT_EQ(got.video.width, 720);
  // 56,400 bytes are 300 packets of 188.
  EXPECT_EQ(control(handle, LOCAL_IOCTL_BUFFER_THRESHOLD), 56400);
  // The track number is kept as given, even one this stream has no track for.
  control(handle, LOCAL_IOCTL_SET_AUDIO_TRACK, 99);
  EXPECT_EQ(control(handle, LOCAL_IOCTL_GET_AUDIO_TRACK), 99);
  control(handle, LOCAL_IOCTL_SET_AUDIO_TRACK, 0);
  control(handle, LOCAL_IOCTL_SET_DURATION, 4000);
  EXPECT_EQ(info(handle).duration, 4000u);
  // The rate is recalculated at once from the new duration and the whole file size, the 100
  // leading bytes included.
  EXPECT_EQ(info(handle).avg_bitrate, static_cast<uint32_t>(file.size() / 4));
  // The real duration is put back because the bounds tested below are measured against it.
  control(handle, LOCAL_IOCTL_SET_DURATION, static_cast<int32_t>(got.duration));
  EXPECT_EQ(local_vc1ts_player_getinfo(handle, nullptr), -1);
  EXPECT_EQ(local_vc1ts_player_net_seekto(handle, 1000, 0), -1);
  EXPECT_EQ(local_vc1ts_player_seek_iframe_pos(handle), 0);
  // Past the end: -1, nothing changes; no trick block there.
  EXPECT_EQ(local_vc1ts_player_seekto(handle, got.duration), -1);
  EXPECT_TRUE(logged("[VOD][LOCAL][AVPLAYER][VC1TS][seek] Input Time Overflow!"));
  EXPECT_EQ(local_vc1ts_player_iframe_getnext(handle, got.duration), nullptr);
  EXPECT_EQ(local_vc1ts_player_iframe_getprev(handle, got.duration), nullptr);
  // Normal play starts at the first whole packet and hands out the file to its end.
  local_vc1ts_player_setspeed(handle, 1);
  std::string delivered;
  // The limit of 1,000 calls only keeps a player that never reports the end from hanging the test;
  // each block holds at most 94,000 bytes, which is 500 packets.
  for (int n = 0; n < 1000; ++n) {
    LocalMediaBlock *block = local_vc1ts_player_block_getdata(handle);
    if (!block) break;
    EXPECT_LE(block->length, 94000u);
    delivered.append(reinterpret_cast<const char *>(block->data), block->length);
  }
  EXPECT_EQ(delivered, file.substr(100));
  // A replay after the end starts there again.
  EXPECT_EQ(local_vc1ts_player_reset(handle), 0);
  LocalMediaBlock *again = local_vc1ts_player_block_getdata(handle);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(again->data), again->length), file.substr(100, again->length));
  // Too small a work area is refused.
  const int h = openVc1("vc1_480.ts");
  ASSERT_EQ(probe(h), 0);
  // One byte less than the stated minimum must be refused; the check before it shows that the area
  // used by the other tests is large enough.
  const uint32_t least = local_vc1ts_player_work_size();
  EXPECT_LE(least, kWorkSize);
  EXPECT_EQ(local_vc1ts_player_create(slot(h), work_.data(), least - 1, 0), nullptr);
}

// Over "http://" slots: the loopback test server paces the file.
class Vc1TsHttp : public Vc1Ts {
 protected:
  using Clock = std::chrono::steady_clock;
  // The base comes first because the served directory is made inside dir_. TearDown keeps the
  // reverse order, so the server is still running while the base cleans up.
  void SetUp() override {
    Vc1Ts::SetUp();
    fs::create_directories(dir_ / "srv");
    ASSERT_TRUE(server_.start(dir_ / "srv"));
  }
  void TearDown() override {
    Vc1Ts::TearDown();
    server_.stop();
  }
  httptest::Server server_;
};

TEST_F(Vc1TsHttp, AProvisionalDurationAndNetworkBlocks) {
  const fs::path from = Vc1Fixtures::get().path("vc1_720.ts");
  ASSERT_FALSE(from.empty());
  fs::copy_file(from, dir_ / "srv/vc1_720.ts", fs::copy_options::overwrite_existing);
  const int h = local_player_file_open(server_.url("/file/vc1_720.ts?pace=1&piece=8192").c_str(), "rb");
  ASSERT_GE(h, LOCAL_FILE_FIRST_HANDLE);
  ASSERT_EQ(local_player_file_get_type(h), LOCAL_URL_HTTP);
  ASSERT_EQ(probe(h), 0);
  void *handle = local_vc1ts_player_create(slot(h), work_.data(), kWorkSize, 0);
  ASSERT_NE(handle, nullptr);
  const LocalAvInfo got = info(handle);
  const std::string file = bytes("vc1_720.ts");
  // A first PTS was found: the duration is the provisional 100 s, the byte rate follows it.
  EXPECT_EQ(got.duration, 100000u);
  EXPECT_EQ(got.avg_bitrate, static_cast<uint32_t>(file.size() / 100));
  EXPECT_EQ(got.video.width, 1280);
  EXPECT_EQ(got.min_trick_speed, 8);
  EXPECT_EQ(control(handle, LOCAL_IOCTL_BUFFER_THRESHOLD), 56400);
  EXPECT_EQ(local_vc1ts_player_net_seekto(handle, 1000, 1), -1);

  // Blocks of at most 300 packets from the data start, the file's bytes in order.
  local_vc1ts_player_setspeed(handle, 1);
  ASSERT_EQ(local_vc1ts_player_reset(handle), 0);
  std::string played;
  // Null means "not yet" here, not the end as it does for a local file, so the loop stops at the
  // file's full size. The deadline on the steady clock bounds the wait if the bytes stop coming.
  for (const auto end = Clock::now() + std::chrono::seconds(120); played.size() < file.size() && Clock::now() < end;) {
    LocalMediaBlock *block = local_vc1ts_player_block_getdata(handle);
    if (!block) continue;  // nothing had arrived yet
    EXPECT_LE(block->length, 56400u);
    played.append(reinterpret_cast<const char *>(block->data), block->length);
  }
  EXPECT_TRUE(played == file) << played.size() << " of " << file.size();
}

// An access that serves a real file under a prefix of its own ("ui://", "mmaddr://", "dvb://"
// followed by the file's path).
struct PathAccess {
  static intptr_t open(const char *name, const char *) {
    const char *path = std::strstr(name, "://");
    FILE *f = path ? std::fopen(path + 3, "rb") : nullptr;
    return f ? reinterpret_cast<intptr_t>(f) : 0;
  }
  static int close(intptr_t h) { return std::fclose(reinterpret_cast<FILE *>(h)); }
  // With an item size of 1, fread's result is a byte count: short near the end of the file and 0
  // at it.
  static int read(intptr_t h, void *buffer, int n) {
    return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(n), reinterpret_cast<FILE *>(h)));
  }
  static int write(intptr_t, const void *, int) { return -1; }
  static int ioctl(intptr_t h, int code, void *argument) {
    FILE *f = reinterpret_cast<FILE *>(h);
    auto *v = static_cast<BMediaU64 *>(argument);
    // The two helpers convert between the high and low words and off_t. They touch the argument
    // only when called, so a code that falls to the default case never reads it.
    const auto at = [v] { return static_cast<off_t>((static_cast<uint64_t>(v->high) << 32) | v->low); };
    const auto put = [v](off_t pos) {
      v->high = static_cast<uint32_t>(static_cast<uint64_t>(pos) >> 32);
      v->low = static_cast<uint32_t>(pos);
    };
    switch (code) {
      case TAVRIX_FILE_SEEK_SET: return fseeko(f, at(), SEEK_SET);
      // The argument is a distance back from the end, hence the minus sign: 188 goes to the last
      // 188 bytes.
      case TAVRIX_FILE_SEEK_END: return fseeko(f, -at(), SEEK_END);
      case TAVRIX_FILE_GET_POS: put(ftello(f)); return 0;
      case TAVRIX_FILE_GET_LENGTH: {
        // The length is found by moving to the end, so the position is saved and restored;
        // otherwise asking for the length would disturb the next read.
        const off_t here = ftello(f);
        fseeko(f, 0, SEEK_END);
        put(ftello(f));
        return fseeko(f, here, SEEK_SET);
      }
      default: return 0;
    }
  }
};

TEST_F(Vc1Ts, ResourceMemoryAndDvbSourcesAreNotDelivered) {
  const fs::path from = Vc1Fixtures::get().path("vc1_480.ts");
  ASSERT_FALSE(from.empty());
  struct Case {
    const char *prefix;
    int kind;
    int row;  // the built-in access row of the prefix
  };
  for (const Case &c : {Case{"ui://", LOCAL_URL_UI, 104}, Case{"mmaddr://", LOCAL_URL_MMADDR, 105},
                        Case{"dvb://", LOCAL_URL_DVB, 106}}) {
    SCOPED_TRACE(c.prefix);
    // The built-in access for the prefix is removed first so that the file access below answers
    // for it; _install_accesses() at the end of each round puts the built-in ones back.
    _uninstall_access(c.row);
    LocalPlayerAccess access{};
    std::strcpy(access.prefix, c.prefix);
    access.open = PathAccess::open;
    access.close = PathAccess::close;
    access.read = PathAccess::read;
    access.write = PathAccess::write;
    access.ioctl = PathAccess::ioctl;
    ASSERT_GT(_install_access(&access), 0);
    const int h = local_player_file_open((std::string(c.prefix) + from.string()).c_str(), "rb");
    ASSERT_GE(h, LOCAL_FILE_FIRST_HANDLE);
    ASSERT_EQ(local_player_file_get_type(h), c.kind);
    ASSERT_EQ(probe(h), 0);
    void *handle = local_vc1ts_player_create(slot(h), work_.data(), kWorkSize, 0);
    ASSERT_NE(handle, nullptr) << "the analysis reads the source";
    EXPECT_NEAR(static_cast<int>(info(handle).duration), 8000 - 40, 40);
    local_vc1ts_player_setspeed(handle, 1);
    ASSERT_EQ(local_vc1ts_player_reset(handle), 0);
    // Cleared after creation and reset so that the failure line can only come from the block
    // request that follows.
    libsdktest::LogCapture::clear();
    EXPECT_EQ(local_vc1ts_player_block_getdata(handle), nullptr);
    EXPECT_TRUE(logged("[VOD][LOCAL][AVPLAYER][VC1TS] read data failed"));
    local_player_file_close(h);
    _install_accesses();
  }
}

}  // namespace
