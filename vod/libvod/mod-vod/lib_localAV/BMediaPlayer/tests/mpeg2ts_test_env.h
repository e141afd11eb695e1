// The fixture of the MPEG-2 TS player tests: transport streams ffmpeg writes once per build of
// the test binary into a folder its test processes share (linked into each test's file root), ffprobe's view of them
// through mpeg2ts_reference.py, and a player opened over a real file slot with the work area
// the local player lends (2 MiB less its own record).
#ifndef MPEG2TS_TEST_ENV_H
#define MPEG2TS_TEST_ENV_H

#include "bmedia.h"
#include "local_avplayer_format.h"
#include "local_mpeg2ts_player.h"
#include "mc_mem.h"
#include "shared_fixtures.h"
#include "slot_test_env.h"

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <vector>

namespace mpeg2tstest {

namespace fs = std::filesystem;

inline constexpr uint32_t kWorkSize = 2u * 1024u * 1024u - 15248u;

inline std::string ffprobePath() {
  std::string path = BMEDIA_FFMPEG;
  return path.substr(0, path.rfind("ffmpeg")) + "ffprobe";
}

// The shell and file helpers of the SDK's temporary-folder tests, for the fixture maker.
struct Shell : libsdktest::TempDirTest {
  using TempDirTest::quote;
  using TempDirTest::readFile;
  using TempDirTest::run;
};
inline std::string shellQuote(const std::string &text) { return Shell::quote(text); }
inline std::string runCommand(const std::string &command, int *status) { return Shell::run(command, status); }
inline std::string slurp(const fs::path &path) { return Shell::readFile(path); }

inline void spill(const fs::path &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The streams, made on first use. Each is named by what it shows.
class Fixtures {
 public:
  static Fixtures &get() {
    static Fixtures f;
    return f;
  }
  ~Fixtures() {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  // The path of a fixture, made when first asked for (by this build of the binary); empty
  // when ffmpeg failed.
  fs::path path(const std::string &name) {
    auto known = made_.find(name);
    if (known != made_.end()) return known->second;
    return made_[name] = shared_.get(name, [&](const fs::path &out) { return make(name, out); });
  }
  std::string reference(const std::string &mode, const std::string &name) {
    int status = 0;
    std::string out = runCommand(std::string(TRANSPORT_PYTHON) + " " + script() + " " + mode + " " +
                                     shellQuote(ffprobePath()) + " " + shellQuote(path(name).string()),
                                 &status);
    EXPECT_EQ(status, 0) << mode << " " << name;
    return out;
  }
  struct Packet {
    uint64_t pos;  // of the transport packet that starts the PES
    int64_t pts;   // 90 kHz; negative before a wrap that ffprobe undid
    bool key;
  };
  // ffprobe's video packets of a fixture, in file order.
  std::vector<Packet> videoPackets(const std::string &name) {
    std::vector<Packet> out;
    std::istringstream in(reference("packets", name));
    uint64_t pos;
    for (int64_t pts; in >> pos >> pts;) {
      int key = 0;
      in >> key;
      out.push_back({pos, pts, key != 0});
    }
    return out;
  }

 private:
  Fixtures() {
    std::string pattern = (fs::temp_directory_path() / "mpeg2ts-fixtures-XXXXXX").string();
    if (mkdtemp(pattern.data())) dir_ = pattern;
  }
  static std::string script() { return shellQuote(std::string(BMEDIA_TEST_DIR) + "/mpeg2ts_reference.py"); }
  bool ffmpeg(const std::string &arguments, const fs::path &out) {
    int status = 0;
    runCommand("cd " + shellQuote(dir_.string()) + " && " + BMEDIA_FFMPEG + " -loglevel error -y " + arguments +
                   " -threads 1 -f mpegts " + shellQuote(out.string()) + " 2>&1",
               &status);
    EXPECT_EQ(status, 0) << arguments;
    return status == 0;
  }
  bool python(const std::string &arguments) {
    int status = 0;
    runCommand(std::string(TRANSPORT_PYTHON) + " " + script() + " " + arguments, &status);
    EXPECT_EQ(status, 0) << arguments;
    return status == 0;
  }
  // Two streams ffmpeg writes, one after the other in one file.
  bool joined(const fs::path &out, const std::string &first, const std::string &second) {
    const fs::path a = out.string() + "-1.ts", b = out.string() + "-2.ts";
    if (!ffmpeg(first, a) || !ffmpeg(second, b)) return false;
    spill(out, slurp(a) + slurp(b));
    return true;
  }
  static std::string video(const char *size, const char *seconds) {
    return std::string("-f lavfi -i testsrc=size=") + size + ":rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t " +
           seconds + " ";
  }
  static std::string randomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto &c : bytes) c = static_cast<char>(random() & 0xFF);
    // No sync byte at all, so no packet start can be found by chance.
    for (auto &c : bytes)
      if (c == 0x47) c = 0x48;
    return bytes;
  }
  bool make(const std::string &name, const fs::path &out) {
    // No B-pictures and a high mux rate (a window of the last-PTS search holds at most one
    // picture start) where durations are compared with ffprobe's.
    const std::string mpeg2 = "-c:v mpeg2video -threads 1 -g 12 -b:v 4M ";
    const std::string exact = mpeg2 + "-bf 0 -muxrate 16M ";
    if (name == "sd.ts")
      return ffmpeg(video("720x576", "8") + exact + "-aspect 4:3 -c:a mp2 -metadata:s:a:0 language=eng", out);
    if (name == "small.ts")
      return ffmpeg(video("720x576", "4") + mpeg2 + "-aspect 4:3 -c:a mp2 -metadata:s:a:0 language=eng -muxrate 6M",
                    out);
    if (name == "hd.ts")
      return ffmpeg(video("1920x1080", "10") + "-map 0:v -map 1:a -map 1:a -map 1:a " + exact +
                        "-aspect 16:9 -c:a:0 mp2 -c:a:1 ac3 -c:a:2 ac3 -metadata:s:a:1 language=fre "
                        "-metadata:s:a:2 language=ger",
                    out);
    if (name == "mpeg1.ts") {
      // The muxer marks MPEG-1 video as MPEG-2 (stream type 2); its PMT is retyped to 1.
      const fs::path written = dir_ / "mpeg1-written.ts";
      return ffmpeg(video("352x288", "12") + "-c:v mpeg1video -threads 1 -c:a mp2 -muxrate 2M", written) &&
             python("retype " + shellQuote(written.string()) + " " + shellQuote(out.string()) + " 2 1");
    }
    if (name == "cc.ts") {  // closed-caption user data in every picture
      const fs::path plain = dir_ / "cc-plain.ts";
      int status = 0;
      return ffmpeg(video("720x576", "6") + mpeg2 + "-bf 0 -c:a mp2 -muxrate 6M", plain) &&
             (runCommand(std::string(TRANSPORT_PYTHON) + " " + shellQuote(BMEDIA_CC_INJECT) + " " + BMEDIA_FFMPEG +
                             " " + shellQuote(plain.string()) + " " + shellQuote(out.string()) + " 2>&1",
                         &status),
              status == 0);
    }
    if (name == "late_video.ts")  // the first picture 3 s (about 2.2 MB) into the stream
      return ffmpeg("-itsoffset 3 -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                    "-t 6 -map 0:v -map 1:a " + mpeg2 + "-c:a mp2 -muxrate 6M",
                    out);
    if (name == "gap.ts")  // 3 s, then 3 s more whose stamps start 4 s after the first part ends
      return joined(out, video("720x576", "3") + exact + "-c:a mp2",
                    video("720x576", "3") + exact + "-c:a mp2 -output_ts_offset 7");
    if (name == "low_rate.ts")  // 12 s at about 250 kbit/s with B-pictures: many pictures per search window
      return ffmpeg(video("720x576", "12") + "-c:v mpeg2video -threads 1 -g 12 -bf 2 -b:v 200k -c:a mp2 -b:a 48k", out);
    if (name == "long.ts")  // 40 s at 2 Mbit/s
      return ffmpeg(video("720x576", "40") + mpeg2 + "-bf 0 -c:a mp2 -muxrate 2M", out);
    if (name == "hd_22528000.ts") {  // hd.ts cut or padded with null packets to 22,528,000 bytes
      std::string bytes = slurp(path("hd.ts"));
      std::string null(188, '\xFF');
      null[0] = 0x47, null[1] = 0x1F, null[2] = '\xFF', null[3] = 0x10;
      while (bytes.size() < 22528000) bytes += null;
      spill(out, bytes.substr(0, 22528000));
      return true;
    }
    // 352 wide (irregular, its byte rate measured at create) and shorter than the rate
    // samples' reach: 4 s, 2 s, 1 s (no sample has its second of stamps), and a single
    // picture with 2 s of sound.
    if (name == "narrow_4s.ts") return ffmpeg(video("352x288", "4") + mpeg2 + "-c:a mp2 -muxrate 2M", out);
    if (name == "narrow_short.ts") return ffmpeg(video("352x288", "2") + mpeg2 + "-c:a mp2 -muxrate 2M", out);
    if (name == "narrow_1s.ts") return ffmpeg(video("352x288", "1") + mpeg2 + "-c:a mp2 -muxrate 2M", out);
    if (name == "narrow_picture.ts")
      return ffmpeg(video("352x288", "2") + "-vf trim=end_frame=1 " + mpeg2 + "-c:a mp2 -muxrate 2M", out);
    // Stream types no encoder here writes, put into the PMT of real streams.
    struct Retyped {
      const char *name, *from, *old_type, *new_type;
    };
    static constexpr Retyped kRetyped[] = {{"vc1.ts", "sd.ts", "2", "0xEA"},
                                           {"avs.ts", "sd.ts", "2", "0x42"},
                                           {"audio2.ts", "audio.ts", "3", "4"},
                                           // TrueHD first, as a disc's stream carries it, then MPEG audio
                                           {"truehd_first.ts", "truehd_first_written.ts", "0x81", "0x83"},
                                           // E-AC-3 frames under the AC-3 stream type
                                           {"avc_eac3.ts", "avc_eac3_written.ts", "0x87", "0x81"}};
    for (const auto &r : kRetyped)
      if (name == r.name)
        return python("retype " + shellQuote(path(r.from).string()) + " " + shellQuote(out.string()) + " " +
                      r.old_type + " " + r.new_type);
    // H.264 streams: 1 s pictures groups with two B-pictures unless named otherwise.
    const std::string avc = "-c:v libx264 -threads 1 -preset veryfast -pix_fmt yuv420p -b:v 3M -bf 2 -g 25 ";
    if (name == "avc_hd.ts")  // 1088 coded rows cropped to 1080, two AC-3 tracks
      return ffmpeg(video("1920x1080", "6") + "-map 0:v -map 1:a -map 1:a " + avc +
                        "-c:a ac3 -metadata:s:a:0 language=eng -metadata:s:a:1 language=fre",
                    out);
    if (name == "avc_sd.ts")  // interlaced, 5 s groups
      return ffmpeg(video("720x576", "12") + "-c:v libx264 -threads 1 -preset veryfast -pix_fmt yuv420p -b:v 2M -bf 2 -g 125 -flags +ildct+ilme -c:a aac",
                    out);
    if (name == "avc_720.ts") return ffmpeg(video("1280x720", "8") + avc + "-c:a mp2", out);
    if (name == "avc_1366.ts") return ffmpeg(video("1366x768", "4") + avc + "-c:a mp2", out);
    if (name == "avc_jump.ts")  // one picture, then 8 s whose stamps start a minute later
      return joined(out, video("640x360", "0.04") + avc + "-an",
                    video("640x360", "8") + avc + "-an -output_ts_offset 60");
    if (name == "avc_late.ts")  // 2 s, then 8 s whose stamps start at 100 s
      return joined(out, video("640x360", "2") + avc + "-an",
                    video("640x360", "8") + avc + "-an -output_ts_offset 100");
    if (name == "avc_subtitles.ts") {  // a DVB subtitle stream added to the PMT and the packets
      const fs::path plain = dir_ / "avc_subtitles-plain.ts";
      int status = 0;
      return ffmpeg(video("640x360", "4") + avc + "-c:a mp2", plain) &&
             (runCommand(std::string(TRANSPORT_PYTHON) + " " + shellQuote(BMEDIA_PES_INJECT) + " " +
                             shellQuote(plain.string()) + " " + shellQuote(out.string()) + " 0x1F0 50 2>&1",
                         &status),
              status == 0);
    }
    if (name == "avc_slices.ts") {
      // Eight slices a picture (the second starts well inside the first third of its bytes), no
      // B-pictures; picture 5 has an I slice after its first (P) slice.
      const fs::path raw = dir_ / "avc_slices.h264", rewritten = dir_ / "avc_slices-rewritten.h264";
      int status = 0;
      runCommand(std::string(BMEDIA_FFMPEG) + " -loglevel error -y " + video("640x360", "8") +
                     "-an -c:v libx264 -threads 1 -preset veryfast -pix_fmt yuv420p -b:v 2M -bf 0 -g 25 -x264-params slices=8 "
                     "-f h264 " + shellQuote(raw.string()) + " 2>&1",
                 &status);
      if (status == 0)
        runCommand(std::string(TRANSPORT_PYTHON) + " " + shellQuote(std::string(BMEDIA_TEST_DIR) + "/h264_slice_rewrite.py") +
                       " " + shellQuote(raw.string()) + " " + shellQuote(rewritten.string()) + " 5 2>&1",
                   &status);
      EXPECT_EQ(status, 0);
      return status == 0 && ffmpeg("-r 25 -f h264 -i " + shellQuote(rewritten.string()) + " -c copy", out);
    }
    if (name == "avc_late_audio.ts")  // 32 s (past 10 MiB); the second track begins after 3 s (past 1 MiB)
      return ffmpeg("-f lavfi -i testsrc=size=1280x720:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                    "-itsoffset 3 -f lavfi -i sine=frequency=660:sample_rate=48000 -map 0:v -map 1:a -map 2:a " +
                        avc + "-c:a mp2 -t 32 -muxrate 4M",
                    out);
    if (name == "avc_silent_audio.ts")  // avc_late_audio.ts with its second track's packets nulled
      return python("cut " + shellQuote(path("avc_late_audio.ts").string()) + " " + shellQuote(out.string()) + " 0x102");
    if (name == "avc_big_iframe.ts")  // a lossless picture of noise (about 3 MB), then 3 s of testsrc
      return joined(out,
                    "-f lavfi -i testsrc=size=1920x1080:rate=25 -vf noise=alls=100:allf=t -frames:v 1 "
                    "-c:v libx264 -threads 1 -preset ultrafast -qp 0 -pix_fmt yuv420p",
                    video("1920x1080", "3") + avc + "-an -output_ts_offset 1");
    if (name == "avc_mp3.ts") return ffmpeg(video("640x360", "4") + avc + "-c:a libmp3lame", out);
    if (name == "avc_eac3_written.ts") return ffmpeg(video("640x360", "4") + avc + "-c:a eac3", out);
    if (name == "h264.ts") return ffmpeg(video("320x240", "2") + "-c:v libx264 -threads 1 -c:a mp2 -muxrate 2M", out);
    if (name == "truehd_first_written.ts")  // an AC-3 track, then an MPEG audio track
      return ffmpeg(video("720x576", "4") + "-map 0:v -map 1:a -map 1:a " + mpeg2 +
                        "-c:a:0 ac3 -c:a:1 mp2 -metadata:s:a:0 language=eng -metadata:s:a:1 language=fre -muxrate 6M",
                    out);
    if (name == "audio.ts") return ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=48000 -t 6 -c:a mp2", out);
    if (name == "wrap.ts") return ffmpeg(video("720x576", "8") + exact + "-c:a mp2 -output_ts_offset 95440", out);
    if (name == "two.ts") {
      // Two programmes with video each; the first one's video packets are then nulled.
      const fs::path both = dir_ / "two-both.ts";
      return ffmpeg(video("720x576", "6") + "-map 0:v -map 1:a -map 0:v -map 1:a " + mpeg2 +
                        "-c:a mp2 -muxrate 8M -program title=A:st=0:st=1 -program title=B:st=2:st=3",
                    both) &&
             python("cut " + shellQuote(both.string()) + " " + shellQuote(out.string()) + " 0x100");
    }
    if (name == "late_audio.ts") {
      // An MP3 track from the start and an MP2 track that begins after 11 s (past 12 MiB).
      return ffmpeg("-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                    "-itsoffset 11 -f lavfi -i sine=frequency=660:sample_rate=48000 -map 0:v -map 1:a -map 2:a " +
                        mpeg2 + "-c:a:0 libmp3lame -c:a:1 mp2 -muxrate 10M -t 14",
                    out);
    }
    if (name == "silent_audio.ts")  // small.ts with its audio packets nulled: a track that never occurs
      return python("cut " + shellQuote(path("small.ts").string()) + " " + shellQuote(out.string()) + " 0x101");
    if (name == "nopsi.ts")  // sd.ts (more than 25,600 packets) without PAT and PMT
      return python("cut " + shellQuote(path("sd.ts").string()) + " " + shellQuote(out.string()) + " 0 0x1000");
    if (name == "sd204.ts") {
      std::string in = slurp(path("small.ts")), bytes;
      for (size_t at = 0; at + 188 <= in.size(); at += 188) bytes += in.substr(at, 188) + std::string(16, '\xA5');
      spill(out, bytes);
      return true;
    }
    if (name == "tail_nulls.ts") {  // small.ts followed by 11 MiB of null packets: no stamp near the end
      std::string bytes = slurp(path("small.ts"));
      std::string null(188, '\xFF');
      null[0] = 0x47, null[1] = 0x1F, null[2] = '\xFF', null[3] = 0x10;
      for (size_t n = 0; n < 11 * 1024 * 1024 / 188; ++n) bytes += null;
      spill(out, bytes);
      return true;
    }
    if (name == "truncated.ts") {  // cut inside a packet and inside a PES
      std::string bytes = slurp(path("sd.ts"));
      spill(out, bytes.substr(0, bytes.size() / 2 + 100));
      return true;
    }
    if (name == "random.bin") {
      spill(out, randomBytes(400000, 1));
      return true;
    }
    if (name == "short.ts") {
      spill(out, slurp(path("small.ts")).substr(0, MPEG2TS_PROBE_READ_SIZE - 188));
      return true;
    }
    if (name == "garbage_after.ts") {  // 100 packets, then 5 MiB without sync
      spill(out, slurp(path("small.ts")).substr(0, 100 * 188) + randomBytes(5 * 1024 * 1024, 2));
      return true;
    }
    ADD_FAILURE() << "no fixture " << name;
    return false;
  }

  fs::path dir_;  // this process's intermediate files
  bmediatest::SharedFixtures shared_{"mpeg2ts", {BMEDIA_FFMPEG, BMEDIA_TEST_DIR, fs::path(BMEDIA_CC_INJECT).parent_path().string()}};
  std::map<std::string, fs::path> made_;
};

// A test with the player over a file slot of a fixture.
class PlayerTest : public slottest::SlotTest {
 protected:
  void TearDown() override {
    slottest::closeAllSlots();
    SlotTest::TearDown();
  }
  // Puts a fixture into a folder of the file root; false when it is missing.
  bool place(const std::string &name, const fs::path &folder) {
    const fs::path from = Fixtures::get().path(name);
    if (from.empty()) return false;
    const fs::path to = folder / name;
    fs::create_directories(folder);
    std::error_code failed;
    if (!fs::exists(to)) fs::create_hard_link(from, to, failed);
    if (failed) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    return true;
  }
  // Opens a fixture through a "file://" slot; -1 when it is missing.
  int open(const std::string &name) {
    if (!place(name, dir_ / "media")) return -1;
    const int h = local_player_file_open(("file:///media/" + name).c_str(), "rb");
    EXPECT_GE(h, LOCAL_FILE_FIRST_HANDLE) << name;
    return h;
  }
  static void *slot(int h) { return reinterpret_cast<void *>(static_cast<intptr_t>(h)); }
  int probe(int h) { return local_mpeg2ts_player_probe(slot(h), work_.data(), kWorkSize); }
  // Probes and creates the player of a fixture; null on failure.
  void *create(const std::string &name, int flags = 0x300) {
    const int h = open(name);
    if (h < 0 || probe(h) != 0) return nullptr;
    return local_mpeg2ts_player_create(slot(h), work_.data(), kWorkSize, flags);
  }
  static LocalAvInfo infoOf(void *handle) {
    LocalAvInfo info{};
    EXPECT_EQ(local_mpeg2ts_player_getinfo(handle, &info), 0);
    return info;
  }
  static int ioctl(void *handle, int code, int32_t value = 0) {
    local_mpeg2ts_player_ioctl(handle, code, &value);
    return value;
  }
  static size_t count(const std::string &text) {
    const std::string all = libsdktest::LogCapture::all();
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
  std::vector<uint8_t> work_ = std::vector<uint8_t>(kWorkSize);
};

// A player test with the built-in format players registered and no current player left.
class FormatPlayerTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    local_avplayer_register_builtin_formats();
  }
  void TearDown() override {
    local_avplayer_set_current(nullptr);
    PlayerTest::TearDown();
  }
};

}  // namespace mpeg2tstest

#endif
