// The Matroska track mapping over ffmpeg files: the media information each file's Tracks give,
// held against ffprobe's view of the same streams, and the refusals and limits of the mapping
// (a VFW track with a compression no decoder takes, FLAC, more than eight audio tracks, a
// header-stripping or compressed content encoding).
#include "bmedia_es.h"
#include "local_avplayer_format.h"
#include "local_mkv_player.h"
#include "local_player_mgr.h"
#include "mkv_player_env.h"
#include "local_mkv_util.h"
#include "mkv_ebml_writer.h"
#include "slot_test_env.h"

#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <vector>

namespace {

using slottest::SlotTest;
using namespace std::string_literals;

// Options end in a space so that more can be appended. No sample rate is given here, unlike kTone,
// which fixes 48,000 Hz.
const std::string kTonePlain = "-f lavfi -i sine=frequency=440 ";

// One stream as ffprobe prints it in compact form ("key=value" fields split by '|').
using Fields = std::map<std::string, std::string>;

// The library's codec code of an ffprobe codec name (audio and video).
int codecOf(const std::string &name) {
  // Video and audio codes are separate number ranges that overlap: 3 is both h264 and mp3, 6 both
  // mpeg4 and ac3. A code therefore has meaning only next to the kind of its stream. FLAC's 0 is
  // the code an unsupported audio entry keeps.
  static const std::map<std::string, int> codes = {
      {"h264", 3}, {"mpeg4", 6}, {"mpeg2video", 2}, {"aac", 4},  {"ac3", 6},        {"eac3", 7},
      {"dts", 8},  {"mp3", 3},   {"mp2", 1},        {"vorbis", 23}, {"pcm_s16le", 10}, {"flac", 0}};
  // An unknown name gives -1 and not 0, so a codec missing from the table cannot pass for an
  // unsupported track.
  const auto it = codes.find(name);
  return it == codes.end() ? -1 : it->second;
}

// Fixture for the mapping tests. mapFile parses a file's Tracks into tracks_ and maps them into
// map_, and expectLikeFfprobe then checks map_ against the same file. A test that maps several
// files has to free tracks_ before the next mapFile, since the parse fills the same structure
// again; TearDown frees the last one.
class MkvTracks : public SlotTest {
 protected:
  // Runs after tests that never called mapFile too, so the free has to accept a tracks_ that is
  // still all zero. The reader's file is global state and is reset to -1 so that the next test
  // does not inherit a handle.
  void TearDown() override {
    BMedia_mkv_element_free(&BMedia_mkv_table_tracks, &tracks_);
    BMedia_mkv_set_file(-1);
    SlotTest::TearDown();
  }
  // The command runs inside the test's folder, so arguments name files without a path, and -y lets
  // a test write the same name again. The assertion returns from this helper alone; the calling
  // test carries on after a failed command.
  void ffmpeg(const std::string &arguments) {
    int status = 0;
    run("cd " + quote(dir_.string()) + " && " + BMEDIA_FFMPEG + " -loglevel error -y " + arguments, &status);
    ASSERT_EQ(status, 0) << arguments;
  }
  std::vector<Fields> ffprobe(const std::string &file) {
    int status = 0;
    // ffprobe is taken from the folder of the configured ffmpeg: "/opt/bin/ffmpeg" has its last
    // slash at 8, so the first 9 characters, "/opt/bin/", are kept. Without a slash rfind gives
    // npos, npos + 1 wraps to 0, and the bare name is looked up through PATH.
    const std::string ffprobe = std::string(BMEDIA_FFMPEG).substr(0, std::string(BMEDIA_FFMPEG).rfind('/') + 1) + "ffprobe";
    const std::string out = run(ffprobe + " -v error -show_entries stream=codec_type,codec_name,width,height,"
                                          "sample_rate,channels:stream_tags=language -of compact " +
                                    quote((dir_ / file).string()),
                                &status);
    EXPECT_EQ(status, 0);
    std::vector<Fields> streams;
    std::istringstream in(out);
    // One output line is one stream, in file order, which expectLikeFfprobe relies on to pair
    // streams with entries.
    for (std::string line; std::getline(in, line);) {
      Fields f;
      std::istringstream parts(line);
      for (std::string part; std::getline(parts, part, '|');) {
        // The leading word "stream" has no '=' and is dropped. The split is at the first '=', so
        // "tag:language=fre" becomes the key "tag:language" with the value "fre".
        const size_t eq = part.find('=');
        if (eq != std::string::npos) f[part.substr(0, eq)] = part.substr(eq + 1);
      }
      streams.push_back(f);
    }
    return streams;
  }
  // Reads the file's Tracks through the tables and maps them into map_.
  void mapFile(const std::string &file) {
    const int h = local_player_file_open(("file:///" + file).c_str(), "rb");
    ASSERT_GE(h, LOCAL_FILE_FIRST_HANDLE);
    // The table parser reads from this global file rather than from an argument, so it has to be
    // set before the first header is read.
    BMedia_mkv_set_file(h);
    BMediaAtomCursor c{};
    BMedia_atom_cursor_seek(&c, BMediaU64{0, 0});
    BMediaMkvHeader hd{};
    bool found = false;
    // Walks the top-level elements until the Tracks are parsed. A header that cannot be read, as
    // at the end of the file, ends the loop with found still false, and the assertion below
    // reports the file.
    while (!found && BMedia_mkv_parse_header(&c, &hd) == 0) {
      // The Segment's payload is not skipped, so the next header read is its first child. Skipping
      // it like the others would jump over the Tracks inside it.
      if (hd.id == 0x18538067) continue;  // into the Segment
      if (hd.id == 0x1654AE6B) {
        ASSERT_EQ(BMedia_mkv_parse_tracks(&c, hd.size, &tracks_), 0);
        found = true;
      } else {
        // The cursor stands behind the header, so moving on by the payload size reaches the next
        // sibling.
        BMedia_atom_cursor_skip(&c, hd.size);
      }
    }
    ASSERT_TRUE(found) << file;
    // A new map drops what an earlier file left behind. The setup buffer is assigned after that,
    // because the reset clears the pointer, and before the mapping, which writes Vorbis setup data
    // through it.
    map_ = LocalMkvTrackMap{};
    map_.vorbis_setup = vorbis_;
    ASSERT_EQ(local_mkv_player_map_tracks(&map_, &tracks_), 0);
    local_player_file_close(h);
  }
  // The mapped information against ffprobe: video size and codec, each audio entry in order.
  void expectLikeFfprobe(const std::string &file) {
    // Counts the streams met so far; audio also serves as the index of the next mapped entry, so
    // the check covers order as well as content.
    int audio = 0, subtitles = 0;
    const std::vector<Fields> streams = ffprobe(file);
    ASSERT_FALSE(streams.empty()) << file;
    for (const Fields &f : streams) {
      SCOPED_TRACE(file + " " + f.at("codec_name"));
      if (f.at("codec_type") == "video") {
        EXPECT_EQ(map_.info.video.codec, codecOf(f.at("codec_name")));
        EXPECT_EQ(map_.info.video.width, std::stoi(f.at("width")));
        EXPECT_EQ(map_.info.video.height, std::stoi(f.at("height")));
      } else if (f.at("codec_type") == "audio") {
        // The entry is taken by position: the second audio stream ffprobe lists has to be
        // info.audio[1], even if the first did not match.
        const LocalAvAudio &a = map_.info.audio[audio++];
        EXPECT_EQ(a.valid, 1);
        EXPECT_EQ(a.codec, codecOf(f.at("codec_name")));
        const int rate = std::stoi(f.at("sample_rate"));
        // For AAC (code 4) sample_rate holds the standard's frequency index and not a rate: 48,000
        // Hz is stored as 3 and has to be turned back before comparing. Other codecs store the
        // rate in Hz.
        EXPECT_EQ(a.codec == 4 ? BMedia_aac_index_to_rate(a.sample_rate) : a.sample_rate, rate);
        EXPECT_EQ(a.channels, std::stoi(f.at("channels")));
        // Streams without a language tag are not compared, as ffprobe then prints no such field.
        if (f.count("tag:language")) { EXPECT_STREQ(a.lang, f.at("tag:language").c_str()); }
      } else if (f.at("codec_type") == "subtitle") {
        ++subtitles;
      }
    }
    // The totals catch entries the loop could not see, such as a mapped track that ffprobe does
    // not list.
    EXPECT_EQ(map_.info.audio_num, audio);
    EXPECT_EQ(map_.info.subt_num, subtitles);
  }
  // Owns the memory the parse allocates for its lists, strings and data; it is given back through
  // BMedia_mkv_element_free.
  BMediaMkvTracks tracks_{};
  LocalMkvTrackMap map_{};
  // Storage for the Vorbis setup that map_ points to, so it has to live as long as map_ is used.
  uint8_t vorbis_[LOCAL_MKV_VORBIS_SETUP]{};
};

// Covers real files and hand-made EBML headers. A header passes if its DocType is "matroska" or is
// left out, and fails for another type, for limits above what the reader takes, and for sizes the
// file does not hold.
TEST_F(MkvTracks, ProbeTakesMatroskaOnly) {
  ffmpeg(kTonePlain + "-t 0.5 -c:a aac -fflags +bitexact -f matroska a.mkv");
  ffmpeg(kTonePlain + "-t 0.5 -c:a libvorbis -fflags +bitexact -f webm a.webm");
  ffmpeg(kTonePlain + "-t 0.5 -c:a aac a.mp4");
  const std::string ebml = "\x1A\x45\xDF\xA3";
  // The size byte 0x8F stands for 15 bytes: 11 for the DocType element and 4 for an
  // EBMLReadVersion of 2. The header is well formed, so the version alone is the cause of the
  // refusal.
  put("/read2.mkv", ebml + "\x8F\x42\x82\x88matroska" + "\x42\xF7\x81\x02");
  // The header has size 0, so the DocType is absent and its default applies; the file is accepted.
  put("/defaults.mkv", ebml + "\x80" + "\x18\x53\x80\x67\x80");
  // Announces an EBMLMaxIDLength of 5, more than the 4 bytes of Matroska's own ids.
  put("/long_id.mkv", ebml + "\x84\x42\xF2\x81\x05");
  // The header promises 11 bytes and the DocType 8, but the file ends after "matr".
  put("/cut.mkv", ebml + "\x8B\x42\x82\x88matr");
  // An 8-byte size field whose value bits are all ones is EBML's mark for an unknown size, which
  // the probe refuses for the header.
  put("/huge.mkv", ebml + "\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF");
  put("/empty.mkv", "");
  struct Case {
    const char *file;
    int result;
  } cases[] = {{"a.mkv", 0},     {"a.webm", -1},  {"a.mp4", -1},  {"read2.mkv", -1}, {"defaults.mkv", 0},
               {"long_id.mkv", -1}, {"cut.mkv", -1}, {"huge.mkv", -1}, {"empty.mkv", -1}};
  for (const Case &k : cases) {
    const int h = local_player_file_open((std::string("file:///") + k.file).c_str(), "rb");
    ASSERT_GE(h, LOCAL_FILE_FIRST_HANDLE);
    // No work area is passed: the probe has to decide from the file alone, before a player has any
    // memory.
    EXPECT_EQ(local_mkv_player_probe(reinterpret_cast<void *>(static_cast<intptr_t>(h)), nullptr, 0), k.result) << k.file;
    local_player_file_close(h);
  }
  EXPECT_TRUE(logged("Probe OK,It's A MKV File"));
  EXPECT_TRUE(logged("Probe Failed,It isn't A MKV File"));
}

// The order in which kPicture and kTone are joined numbers ffmpeg's inputs, which the -map options
// refer to: the picture first is input 0, a tone behind it input 1.
const std::string kPicture = "-f lavfi -i testsrc=size=176x144:rate=25 ";
const std::string kTone = "-f lavfi -i sine=frequency=440:sample_rate=48000 ";

TEST_F(MkvTracks, MediaInformationEqualsFfprobe) {
  // The two tones are inputs 1 and 2 and become two audio tracks with different codecs and
  // languages, so swapped entries would show.
  ffmpeg(kPicture + kTone + kTone + "-t 1 -map 0 -map 1 -map 2 -c:v libx264 -threads 1 -c:a:0 aac -ac:a:0 2 -c:a:1 ac3 -ac:a:1 2 "
         "-metadata:s:a:0 language=fre -metadata:s:a:1 language=ger -fflags +bitexact -f matroska avc_two_audio.mkv");
  ffmpeg(kPicture + kTone + "-t 1 -c:v mpeg4 -threads 1 -c:a libmp3lame -ar 44100 -fflags +bitexact -f matroska asp_mp3.mkv");
  ffmpeg(kPicture + kTone + "-t 1 -c:v mpeg2video -threads 1 -c:a mp2 -fflags +bitexact -f matroska mpeg2_mp2.mkv");
  ffmpeg(kTone + "-t 1 -c:a aac -fflags +bitexact -f matroska audio_only.mkv");
  for (const char *file : {"avc_two_audio.mkv", "asp_mp3.mkv", "mpeg2_mp2.mkv", "audio_only.mkv"}) {
    // A failed assertion inside mapFile only leaves mapFile. This wrapper makes it end the test,
    // before map_ is compared in a half-filled state.
    ASSERT_NO_FATAL_FAILURE(mapFile(file));
    expectLikeFfprobe(file);
    // Freed before the next round parses into tracks_ again. map_ stays filled, and the checks
    // after the loop still read the last file's.
    BMedia_mkv_element_free(&BMedia_mkv_table_tracks, &tracks_);
  }
  // The last file has no video; the first's AVC header is its codec data.
  EXPECT_EQ(map_.info.video.present, 0);
  ASSERT_NO_FATAL_FAILURE(mapFile("avc_two_audio.mkv"));
  EXPECT_EQ(map_.info.video.present, 1);
  EXPECT_EQ(map_.info.video.frame_rate, 25);
  EXPECT_GT(map_.avc_header.length, 12);
  // The codec data handed on is the AVC header built for the decoder, so both lengths have to
  // agree.
  EXPECT_EQ(map_.info.video.priv_len, map_.avc_header.length);
  EXPECT_EQ(map_.info.audio[0].profile, 1);
  EXPECT_EQ(map_.info.audio[0].pid, 2);
  // Matroska track numbers start at 1: the video is 1 and the audio tracks are 2 and 3. Track 3 is
  // therefore audio entry 1, while track 1 is no audio track and gives -1.
  EXPECT_EQ(local_mkv_audio_entry(&map_, 3), 1);
  EXPECT_EQ(local_mkv_audio_entry(&map_, 1), -1);
  EXPECT_EQ(map_.audio_duration_us[0], 0.0f);  // ffmpeg gives AAC no DefaultDuration
}

// The local player's probe finds the Matroska player by the extension hint and, for a name
// without one, through the probe chain; a file without video switches to the audio-only type
// and both play through the installed operations.
TEST_F(MkvTracks, MatroskaFilesReachTheirOwnPlayerThroughTheProbe) {
  ffmpeg(kPicture + kTone + "-t 1 -c:v libx264 -threads 1 -c:a aac -fflags +bitexact -f matroska avc.mkv");
  ffmpeg(kTone + "-t 1 -c:a aac -fflags +bitexact -f matroska tone.mkv");
  // Same bytes under a name that gives no hint, so the type has to come from the content.
  std::filesystem::copy_file(dir_ / "avc.mkv", dir_ / "avc.bin");
  struct Case {
    const char *file;
    int type;
    int width;
  } cases[] = {{"avc.mkv", 520, 176}, {"avc.bin", 520, 176}, {"tone.mkv", 1030, 0}};
  // One work area serves all three cases in turn, which works because each player is destroyed
  // before the next probe.
  std::vector<uint8_t> work(LOCAL_PLAYER_PRIMARY_MEM);
  for (const Case &k : cases) {
    SCOPED_TRACE(k.file);
    // Kept in a variable because the player holds a bare pointer into it for the whole round.
    const std::string url = "/m/"s + k.file;
    const int h = local_player_file_open(("file:///"s + k.file).c_str(), "rb");
    ASSERT_GE(h, LOCAL_FILE_FIRST_HANDLE);
    LocalAvPlayer player{};
    player.url = url.c_str();
    player.url_kind = 256;
    player.file = reinterpret_cast<void *>(static_cast<intptr_t>(h));
    player.work = work.data();
    player.work_size = static_cast<uint32_t>(work.size());
    ASSERT_EQ(local_avplayer_probe(&player), 0);
    EXPECT_EQ(player.media_type, k.type);
    ASSERT_NE(player.handle, nullptr);
    EXPECT_EQ(player.avinfo.video.width, k.width);
    // Holds for the audio-only type as well: 1030 is a different media type but is served by the
    // same Matroska create.
    EXPECT_EQ(player.fmt.create, &local_mkv_player_create);
    EXPECT_EQ(player.fmt.get_extra_data != nullptr, true);
    ASSERT_NE(player.fmt.block_getdata, nullptr);
    const LocalMediaBlock *block = player.fmt.block_getdata(player.handle);
    ASSERT_NE(block, nullptr);
    EXPECT_GT(block->length, 0u);
    // The player goes first and its file after it, as PlayerSlot::close also does.
    player.fmt.destroy(player.handle);
    local_player_file_close(h);
  }
  EXPECT_TRUE(logged("Video not valid Change Decoder To MKA"));
}

// Runs through the frame rate codes and then through tracks the mapping cannot play. In these
// cases mapFile itself has to succeed: a refused track is marked or left out and does not fail the
// file.
TEST_F(MkvTracks, FrameRateCodesAndRefusedTracks) {
  struct Rate {
    // 24000/1001 and 24 share the code 24, and 30000/1001 gives 30, so the fraction is lost. 50
    // gives 50000, so a code cannot be read as frames per second without looking at its size.
    const char *rate;
    int code;
  } rates[] = {{"24000/1001", 24}, {"50", 50000}, {"30000/1001", 30}, {"24", 24}};
  for (const Rate &r : rates) {
    SCOPED_TRACE(r.rate);
    // rate.mkv is written anew in each round.
    ffmpeg(std::string("-f lavfi -i testsrc=size=64x48:rate=") + r.rate + " -t 0.5 -c:v libx264 -threads 1 -fflags +bitexact -f matroska rate.mkv");
    ASSERT_NO_FATAL_FAILURE(mapFile("rate.mkv"));
    EXPECT_EQ(map_.info.video.frame_rate, r.code);
    BMedia_mkv_element_free(&BMedia_mkv_table_tracks, &tracks_);
  }

  // WMV2 through VFW is refused; its Vorbis audio is mapped with its setup kept.
  ffmpeg(kPicture + kTone + "-t 1 -c:v wmv2 -c:a libvorbis -fflags +bitexact -f matroska wmv2_vorbis.mkv");
  ASSERT_NO_FATAL_FAILURE(mapFile("wmv2_vorbis.mkv"));
  EXPECT_TRUE(logged("VFW video track invalid format"));
  EXPECT_EQ(map_.info.video.codec, 0);
  // 0 means no video track, which cannot clash with a real one as Matroska numbers tracks from 1.
  EXPECT_EQ(map_.video_track, 0u);
  EXPECT_EQ(map_.info.audio[0].codec, 23);
  // The setup went into vorbis_ through the pointer mapFile placed in the map. Xiph lacing starts
  // with the number of packets less one, hence the 2 checked next.
  EXPECT_GT(map_.vorbis_setup_length, 1000u);
  EXPECT_EQ(vorbis_[0], 2);  // the Xiph-laced setup: three headers
  BMedia_mkv_element_free(&BMedia_mkv_table_tracks, &tracks_);

  // FLAC has no row: its entry stays, unsupported.
  ffmpeg(kTone + "-t 1 -c:a flac -fflags +bitexact -f matroska flac.mkv");
  ASSERT_NO_FATAL_FAILURE(mapFile("flac.mkv"));
  EXPECT_TRUE(logged("unsupported audio track"));
  EXPECT_EQ(map_.info.audio[0].codec, 0);
  BMedia_mkv_element_free(&BMedia_mkv_table_tracks, &tracks_);

  // Subtitles by their CodecID.
  put("/subs.srt", "1\n00:00:00,000 --> 00:00:00,500\nHello\n");
  // The same text file is given twice, as inputs 1 and 2, and stored once as SubRip and once as
  // ASS, so the two kinds below differ by CodecID alone.
  ffmpeg(kPicture + "-i subs.srt -i subs.srt -t 1 -map 0 -map 1 -map 2 -c:v libx264 -threads 1 -c:s:0 srt -c:s:1 ass "
         "-fflags +bitexact -f matroska subs.mkv");
  ASSERT_NO_FATAL_FAILURE(mapFile("subs.mkv"));
  ASSERT_EQ(map_.info.subt_num, 2);
  EXPECT_EQ(map_.info.subt[0].kind, 0x109);
  EXPECT_EQ(map_.info.subt[1].kind, 0x101);
  // Turns a track number back into its entry, the reverse of subtitle_tracks.
  EXPECT_EQ(local_mkv_subtitle_entry(&map_, map_.subtitle_tracks[1]), 1);
  BMedia_mkv_element_free(&BMedia_mkv_table_tracks, &tracks_);

  // zlib-compressed tracks are left out rather than hand compressed frames to a decoder.
  ffmpeg(kPicture + kTone + "-t 1 -c:v libx264 -threads 1 -c:a aac -fflags +bitexact -f matroska plain.mkv");
  int status = 0;
  // mkvmerge counts tracks from 0 here, so 0 and 1 are the tracks numbered 1 and 2 in the file.
  run("cd " + quote(dir_.string()) + " && " + BMEDIA_MKVMERGE +
          " -q -o zlib.mkv --compression 0:zlib --compression 1:zlib plain.mkv",
      &status);
  ASSERT_EQ(status, 0);
  ASSERT_NO_FATAL_FAILURE(mapFile("zlib.mkv"));
  // The codes 21 and 25 take the place of H.264's 3 and AAC's 4. The entries stay visible in the
  // information, but video_track is 0 and the lookup of audio track 2 gives -1, so no frame is
  // routed to them.
  EXPECT_EQ(map_.info.video.codec, 21);
  EXPECT_EQ(map_.video_track, 0u);
  EXPECT_EQ(map_.info.audio[0].codec, 25);
  EXPECT_EQ(local_mkv_audio_entry(&map_, 2), -1);
  EXPECT_TRUE(logged("video not support Content uncompress"));
  EXPECT_TRUE(logged("audio not support Content uncompress"));
  BMedia_mkv_element_free(&BMedia_mkv_table_tracks, &tracks_);

  // Nine audio tracks: eight entries, the ninth counted and left out.
  std::string nine = kTone;
  // With the tone already in the string this makes nine inputs, 0 to 8, and the next loop maps
  // each of them.
  for (int i = 0; i < 8; ++i) nine += kTone;
  for (int i = 0; i < 9; ++i) nine += "-map " + std::to_string(i) + " ";
  ffmpeg(nine + "-t 0.3 -c:a aac -fflags +bitexact -f matroska nine.mkv");
  ASSERT_NO_FATAL_FAILURE(mapFile("nine.mkv"));
  // track_num counts what the file holds, audio_num what was given an entry; the one track between
  // them is in unmapped_audio. Track 8 is the last with an entry, 7.
  EXPECT_EQ(map_.track_num, 9);
  EXPECT_EQ(map_.info.audio_num, 8);
  EXPECT_EQ(map_.unmapped_audio, 1u);
  EXPECT_EQ(local_mkv_audio_entry(&map_, 9), -1);
  EXPECT_EQ(local_mkv_audio_entry(&map_, 8), 7);
}

// ----- create -----

uint32_t msOf(const std::string &h, const std::string &m, const std::string &sec, const std::string &ns) {
  // mkvinfo prints nine digits behind the point, so dividing by 1,000,000 leaves whole
  // milliseconds: 00:01:02.345000000 is (0 * 60 + 1) * 60 + 2 = 62 seconds and gives 62345.
  return static_cast<uint32_t>(((std::stoul(h) * 60 + std::stoul(m)) * 60 + std::stoul(sec)) * 1000 +
                               std::stoul(ns) / 1000000);
}

// Fixture for tests that need a whole player. slot_ owns the player, its file and its work area,
// and player_ is a borrowed pointer to the current one. A new create destroys the previous player,
// so blocks and references taken from it end there.
class MkvCreate : public MkvTracks {
 protected:
  // The player is destroyed before the base class resets the global file and removes what the test
  // set up.
  void TearDown() override {
    slot_.close();
    MkvTracks::TearDown();
  }
  // The default work area is 4 MiB. The result may be null, which the tests of refused files
  // expect, so callers check it before using player_.
  localmkv::Player *create(const std::string &file, int mode = 0, uint32_t size = 4u << 20) {
    player_ = slot_.create(file, mode, size);
    return player_;
  }
  std::string mkvinfo(const std::string &file) {
    int status = 0;
    std::string out = run(std::string(BMEDIA_MKVINFO) + " -a -v -v " + quote((dir_ / file).string()), &status);
    EXPECT_EQ(status, 0);
    return out;
  }
  // Pairs of (time ms, position) as mkvinfo lists them: cue points (positions relative to the
  // segment) or clusters (absolute header positions).
  std::vector<std::pair<uint32_t, uint64_t>> listed(const std::string &file, bool cues) {
    // The regular expressions are static so that they are compiled once. The cluster pattern is
    // tied to the start of the line and so matches cluster lines at one depth of mkvinfo's tree.
    static const std::regex cueTime(R"(Cue time: (\d+):(\d+):(\d+)\.(\d+))"),
        cuePos(R"(Cue cluster position: (\d+))"), clusterAt(R"(^\|\+ Cluster at (\d+))"),
        clusterTime(R"(Cluster timestamp: (\d+):(\d+):(\d+)\.(\d+))");
    std::vector<std::pair<uint32_t, uint64_t>> out;
    std::istringstream in(mkvinfo(file));
    uint32_t time = 0;
    uint64_t at = 0;
    for (std::string l; std::getline(in, l);) {
      std::smatch m;
      // A cue's time is printed before its position, so the time is kept and the pair is stored
      // when the position arrives. Clusters come the other way round: the position is kept and the
      // timestamp completes the pair.
      if (cues && std::regex_search(l, m, cueTime)) time = msOf(m[1], m[2], m[3], m[4]);
      if (cues && std::regex_search(l, m, cuePos)) out.emplace_back(time, std::stoull(m[1]));
      if (!cues && std::regex_search(l, m, clusterAt)) at = std::stoull(m[1]);
      if (!cues && std::regex_search(l, m, clusterTime)) out.emplace_back(msOf(m[1], m[2], m[3], m[4]), at);
    }
    return out;
  }
  // The player's index in the form of listed(). It stores absolute positions, so base is
  // segment_start when comparing with cues, which count from the segment, and 0 when comparing
  // with clusters. The high half is widened before the shift, as shifting a 32-bit value by 32 is
  // undefined.
  std::vector<std::pair<uint32_t, uint64_t>> index(uint64_t base) const {
    std::vector<std::pair<uint32_t, uint64_t>> out;
    for (uint32_t i = 0; i < player_->index_count; ++i)
      out.emplace_back(player_->index[i].time,
                       ((static_cast<uint64_t>(player_->index[i].position.high) << 32) | player_->index[i].position.low) -
                           base);
    return out;
  }
  double ffprobeDuration(const std::string &file) {
    int status = 0;
    const std::string ffprobe = std::string(BMEDIA_FFMPEG).substr(0, std::string(BMEDIA_FFMPEG).rfind('/') + 1) + "ffprobe";
    const std::string out = run(ffprobe + " -v error -show_entries format=duration -of csv=p=0 " +
                                    quote((dir_ / file).string()),
                                &status);
    EXPECT_EQ(status, 0);
    // ffprobe prints bare seconds and the player counts milliseconds: 6.02 becomes 6020.
    return std::stod(out) * 1000;
  }
  mkvtest::PlayerSlot slot_;
  localmkv::Player *player_ = nullptr;
};

// Checks where the index comes from, using mkvinfo's listing of the same file as the reference,
// and what a player reports when it has cues, has none, or was created for information only.
TEST_F(MkvCreate, IndexComesFromTheCuesOrFromTheClusters) {
  // 25 frames between key frames at 25 frames per second and a cluster limit of 1,000 ms give
  // about one key frame and one cluster a second, hence at least 6 entries for 6 seconds.
  ffmpeg(kPicture + kTone + "-t 6 -g 25 -c:v libx264 -threads 1 -c:a aac -cluster_time_limit 1000 -fflags +bitexact -f matroska cues.mkv");
  int status = 0;
  // Remuxing moves the clusters, so the scanned index is compared with the listing of nocues.mkv
  // and not with that of cues.mkv.
  run("cd " + quote(dir_.string()) + " && " + BMEDIA_MKVMERGE + " -q --no-cues -o nocues.mkv cues.mkv", &status);
  ASSERT_EQ(status, 0);
  ffmpeg(kPicture + "-t 3 -c:v mpeg4 -threads 1 -fflags +bitexact -f matroska asp.mkv");
  run("cd " + quote(dir_.string()) + " && " + BMEDIA_MKVMERGE + " -q --no-cues -o asp_nocues.mkv asp.mkv", &status);

  ASSERT_NE(create("cues.mkv"), nullptr);
  EXPECT_EQ(player_->index_state, localmkv::IndexState::kCues);
  const auto cues = listed("cues.mkv", true);
  ASSERT_GE(cues.size(), 6u);
  EXPECT_EQ(index(player_->segment_start), cues);
  const auto clusters = listed("cues.mkv", false);
  ASSERT_FALSE(clusters.empty());
  EXPECT_EQ(player_->first_cluster, clusters.front().second);
  LocalMediaInfo info{};
  ASSERT_EQ(local_mkv_player_getinfo(player_, &info), 0);
  EXPECT_NEAR(info.duration, ffprobeDuration("cues.mkv"), 10);
  const uint64_t size = std::filesystem::file_size(dir_ / "cues.mkv");
  EXPECT_EQ((static_cast<uint64_t>(info.file_size.high) << 32) | info.file_size.low, size);
  // File bytes over seconds, so the value is in bytes per second and not in bits.
  EXPECT_EQ(info.avg_bitrate, size / (info.duration / 1000));
  EXPECT_EQ(info.audio_type, 4);
  EXPECT_EQ(info.min_trick_speed, 2);
  EXPECT_EQ(info.subt_chnl_sel, -1);
  EXPECT_EQ(local_mkv_player_getinfo(player_, nullptr), -1);
  // The AVC header is the extra data.
  LocalMediaBlock *extra = local_mkv_player_get_extra_data(player_);
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(extra->kind, 1);
  // Has to hold before the comparison of the bytes, which would otherwise read past the shorter
  // buffer.
  ASSERT_EQ(extra->length, player_->map.avc_header.length);
  EXPECT_EQ(std::memcmp(extra->data, player_->map.avc_header.bytes, extra->length), 0);

  // Without cues an H.264 file is indexed by its clusters; an MPEG-4 one is not indexed.
  ASSERT_NE(create("nocues.mkv"), nullptr);
  EXPECT_EQ(player_->index_state, localmkv::IndexState::kScanned);
  EXPECT_EQ(index(0), listed("nocues.mkv", false));
  EXPECT_GE(player_->index_count, 6u);
  // No index is a valid result: create still succeeds, with the count and the present flag at 0.
  // This file also has no AVC header to offer as extra data.
  ASSERT_NE(create("asp_nocues.mkv"), nullptr);
  EXPECT_EQ(player_->index_count, 0u);
  EXPECT_EQ(player_->index_present, 0);
  EXPECT_EQ(local_mkv_player_get_extra_data(player_), nullptr);

  // Information only: the walk ends at the Tracks.
  ASSERT_NE(create("cues.mkv", LOCAL_INFO_FLAG_FILE_INFO), nullptr);
  EXPECT_EQ(player_->index_count, 0u);
  EXPECT_EQ(player_->map.info.video.codec, 3);
  EXPECT_EQ(player_->first_cluster, 0u);
}

TEST_F(MkvCreate, ControlsAndRefusedFiles) {
  ffmpeg(kPicture + kTone + "-t 2 -c:v libx264 -threads 1 -c:a aac -fflags +bitexact -f matroska a.mkv");
  // Zeros behind the segment make the file 45,000,000 bytes.
  std::filesystem::resize_file(dir_ / "a.mkv", 45000000);
  ASSERT_NE(create("a.mkv"), nullptr);
  int32_t value = 90000;
  // Code 80 replaces the duration, and the average rate follows from it: 45,000,000 bytes over 90
  // seconds are 500,000.
  EXPECT_EQ(local_mkv_player_ioctl(player_, 80, &value), 0);
  LocalMediaInfo info{};
  local_mkv_player_getinfo(player_, &info);
  EXPECT_EQ(info.duration, 90000u);
  EXPECT_EQ(info.avg_bitrate, 500000u);
  value = 1;
  local_mkv_player_ioctl(player_, 35, &value);
  // Code 35 stored 1. The variable is set to 7 before code 34 reads it back, so the 1 has to come
  // from the player.
  value = 7;
  local_mkv_player_ioctl(player_, 34, &value);
  EXPECT_EQ(value, 1);
  value = 3;
  local_mkv_player_ioctl(player_, 51, &value);
  local_mkv_player_ioctl(player_, 50, &value);
  EXPECT_EQ(value, 3);
  // The read-ahead need before any frame has been waited for.
  local_mkv_player_ioctl(player_, 0x100004, &value);
  EXPECT_EQ(value, 4096);
  local_mkv_player_ioctl(player_, 0x10000b, &value);
  EXPECT_EQ(value, 0);
  // An unknown code is answered with 0 and a log line, so a caller cannot tell it from a known one
  // by the result.
  EXPECT_EQ(local_mkv_player_ioctl(player_, 12345, &value), 0);
  EXPECT_TRUE(logged("ioctl Need To Do"));

  const std::string whole = readFile(dir_ / "a.mkv");
  // Looks for the Cluster id in the raw bytes. Cutting right before it keeps the headers and
  // tracks whole but leaves no frame data.
  const size_t cluster = whole.find("\x1F\x43\xB6\x75");
  ASSERT_NE(cluster, std::string::npos);
  put("/no_cluster.mkv", whole.substr(0, cluster));
  put("/no_segment.mkv", whole.substr(0, 40));
  const std::vector<std::string> refused = {"no_cluster.mkv", "no_segment.mkv"};
  for (const std::string &file : refused) EXPECT_EQ(create(file), nullptr) << file;
  // The file is the one that opened above, so the 64 KiB are the one difference.
  EXPECT_EQ(create("a.mkv", 0, 64 * 1024), nullptr);  // too small a work area
}

// A Matroska file of one video track and one cluster whose Cues (named by the SeekHead) hold
// the given cue points, built with the test's EBML writer.
std::string fileWithCues(const std::string &cuePoints) {
  using namespace mkvwriter;
  // A timestamp scale of 1,000,000 ns makes a tick one millisecond, so the duration of 100000.0
  // ticks is 100,000 ms.
  const std::string info = el(0x1549A966, uintEl(0x2AD7B1, 1000000) + floatEl(0x4489, 100000.0, false));
  const std::string tracks =
      el(0x1654AE6B, el(0xAE, uintEl(0xD7, 1) + uintEl(0x83, 1) + el(0x86, "V_MPEG2") +
                                  el(0xE0, uintEl(0xB0, 64) + uintEl(0xBA, 48))));
  // The block's four bytes are track 1 (0x81), a relative time of 0 in two bytes and the key frame
  // flag 0x80. The length is passed because a plain literal would end at the first zero byte.
  const std::string cluster = el(0x1F43B675, uintEl(0xE7, 0) + el(0xA3, std::string("\x81\x00\x00\x80", 4) + "data"));
  // The id and the position have fixed widths of 4 and 8 bytes, so the SeekHead is equally long
  // for any position. That lets its size be measured with 0 first and the true offset be put in
  // afterwards.
  auto seekHead = [](uint64_t cues) {
    return el(0x114D9B74, el(0x4DBB, uintEl(0x53AB, 0x1C53BB6B, 4) + uintEl(0x53AC, cues, 8)));
  };
  // Counted from the start of the segment's payload, as a SeekPosition is, so the EBML header and
  // the Segment's own header are not added.
  const uint64_t cuesAt = seekHead(0).size() + info.size() + tracks.size() + cluster.size();
  const std::string segment = seekHead(cuesAt) + info + tracks + cluster + el(0x1C53BB6B, cuePoints);
  return el(0x1A45DFA3, el(0x4282, "matroska")) + el(0x18538067, segment);
}
// A CuePoint at time ms for the cluster at segment position 0x1000, with a block number when
// block is not negative.
std::string cuePoint(uint64_t ms, int block = -1) {
  using namespace mkvwriter;
  // The position is not that of a real cluster; in the small files it even lies past the end. The
  // index has to take it as written. Without a block number the index entry reads -1.
  return el(0xBB, uintEl(0xB3, ms) +
                      el(0xB7, uintEl(0xF7, 1) + uintEl(0xF1, 0x1000, 8) + (block >= 0 ? uintEl(0x5378, block) : "")));
}

// Covers filling the index from cues, searching it and its upper limit.
TEST_F(MkvCreate, CuePointsFillTheIndexUntilOneFailsEarlyOrTheyOverflow) {
  using namespace mkvwriter;
  const std::string broken = el(0xBB, uintEl(0xB3, 5) + el(0x5387, "x"));  // an element that fails the parse
  // Where the failure falls decides the outcome: a broken first cue point gives up the whole
  // index, so the good ones at 1,000 and 2,000 are not kept, while a broken later one costs just
  // itself and 3,000 still gets in.
  struct Case {
    const char *what;
    std::string cues;
    bool created;
    std::vector<std::pair<uint32_t, int32_t>> entries;  // time and block number
  } cases[] = {
      {"three cue points", cuePoint(0) + cuePoint(61000, 3) + cuePoint(90000), true, {{0, -1}, {61000, 3}, {90000, -1}}},
      {"the first fails", broken + cuePoint(1000) + cuePoint(2000), true, {}},
      {"a later one fails", cuePoint(0) + cuePoint(1000) + broken + cuePoint(3000), true,
       {{0, -1}, {1000, -1}, {3000, -1}}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    put("/cues.mkv", fileWithCues(k.cues));
    ASSERT_NE(create("cues.mkv"), nullptr);
    std::vector<std::pair<uint32_t, int32_t>> entries;
    for (uint32_t i = 0; i < player_->index_count; ++i) {
      entries.emplace_back(player_->index[i].time, player_->index[i].block);
      // Positions are stored from the start of the file, so the segment's start has been added to
      // the cue's 0x1000.
      EXPECT_EQ(player_->index[i].position.low, player_->segment_start + 0x1000);
    }
    EXPECT_EQ(entries, k.entries);
    // A failed index does not fail create, and the duration is still right.
    EXPECT_EQ(player_->index_state, k.entries.empty() ? localmkv::IndexState::kFailed : localmkv::IndexState::kCues);
    EXPECT_EQ(player_->map.info.duration, 100000u);
  }
  // The index search: forward the first entry at or after a time, backward the last at or
  // before it.
  put("/search.mkv", fileWithCues(cuePoint(0) + cuePoint(30000) + cuePoint(60000) + cuePoint(90000)));
  ASSERT_NE(create("search.mkv"), nullptr);
  // The entries lie at 0, 30,000, 60,000 and 90,000 ms. For 61,000 the forward search gives entry
  // 3 and the backward search entry 2; an exact 30,000 gives entry 1 both ways; 95,000 has nothing
  // after it and gives -1 forward.
  struct Search {
    uint32_t time;
    int mode, entry;
  } searches[] = {{61000, LOCAL_MKV_SEARCH_FORWARD, 3},  {95000, LOCAL_MKV_SEARCH_FORWARD, -1},
                  {95000, LOCAL_MKV_SEARCH_BACKWARD, 3}, {61000, LOCAL_MKV_SEARCH_BACKWARD, 2},
                  {30000, LOCAL_MKV_SEARCH_FORWARD, 1},  {30000, LOCAL_MKV_SEARCH_BACKWARD, 1},
                  {0, LOCAL_MKV_SEARCH_BACKWARD, 0},     {0, LOCAL_MKV_SEARCH_FORWARD, 0}};
  for (const Search &k : searches) {
    // Set before each search to show both effects: a hit clears the flag and a miss leaves it at
    // 1.
    player_->end_flag = 1;
    EXPECT_EQ(local_mkv_player_search_index(player_, k.time, k.mode), k.entry) << k.time << " " << k.mode;
    EXPECT_EQ(player_->end_flag, k.entry >= 0 ? 0 : 1);
  }
  // Emptied by hand: with no entries both directions have to give -1 rather than entry 0.
  player_->index_count = 0;
  EXPECT_EQ(local_mkv_player_search_index(player_, 10, LOCAL_MKV_SEARCH_BACKWARD), -1);
  EXPECT_EQ(local_mkv_player_search_index(player_, 10, LOCAL_MKV_SEARCH_FORWARD), -1);

  // 16,384 entries fit; one more fails create.
  std::string many;
  // The times rise by 10 ms up to 163,830, so the extra cue at 200,000 keeps the order and the
  // count is the one thing wrong with over.mkv.
  for (int i = 0; i < 16384; ++i) many += cuePoint(static_cast<uint64_t>(i) * 10);
  put("/full.mkv", fileWithCues(many));
  ASSERT_NE(create("full.mkv"), nullptr);
  EXPECT_EQ(player_->index_count, 16384u);
  put("/over.mkv", fileWithCues(many + cuePoint(200000)));
  // Too many cues refuse the file; the index is not cut at its limit.
  EXPECT_EQ(create("over.mkv"), nullptr);
  EXPECT_TRUE(logged("Ram Not Enough To Store CuePoints ,Quit"));
}

// Three audio tracks with different content encodings, of which one can be played: its stripped
// bytes have to be back in front of each frame when the block is delivered.
TEST_F(MkvCreate, StrippedHeadersArePutBackAndEncryptedTracksLeftOut) {
  using namespace mkvwriter;
  // Nests ContentEncodings, ContentEncoding and ContentCompression around the algorithm and its
  // settings. Algorithm 3 is header stripping, and the settings are then the bytes removed from
  // each frame.
  auto compression = [](int algo, const std::string &settings) {
    return el(0x6D80, el(0x6240, el(0x5034, uintEl(0x4254, algo) + el(0x4255, settings))));
  };
  const std::string audio = el(0xE1, floatEl(0xB5, 44100, false) + uintEl(0x9F, 2));
  const std::string tracks = el(
      0x1654AE6B,
      el(0xAE, uintEl(0xD7, 1) + uintEl(0x83, 2) + el(0x86, "A_MPEG/L3") + audio + compression(3, "\xFF\xFB")) +
          el(0xAE, uintEl(0xD7, 2) + uintEl(0x83, 2) + el(0x86, "A_AC3") + audio +
                       el(0x6D80, el(0x6240, el(0x5035, uintEl(0x47E1, 5))))) +  // encryption only
          el(0xAE, uintEl(0xD7, 3) + uintEl(0x83, 2) + el(0x86, "A_DTS") + audio +
                       compression(3, std::string(200, 'h'))));  // too long to keep
  // Both blocks belong to track 1, at 10 and 20 ms after the cluster's 1,000. The s suffix keeps
  // the zero bytes that would end a plain literal.
  const std::string cluster =
      el(0x1F43B675, uintEl(0xE7, 1000) + el(0xA3, "\x81\x00\x0A\x80"s + "frame-one") +
                         el(0xA3, "\x81\x00\x14\x80"s + "frame-two"));
  put("/strip.mkv", el(0x1A45DFA3, el(0x4282, "matroska")) + el(0x18538067, el(0x1549A966, uintEl(0x2AD7B1, 1000000)) +
                                                                               tracks + cluster));
  ASSERT_NE(create("strip.mkv"), nullptr);
  const LocalMkvTrackMap &map = player_->map;
  EXPECT_EQ(map.info.audio[0].codec, 3);
  EXPECT_EQ(map.audio_strip[0].length, 2u);
  EXPECT_EQ(map.info.audio[1].codec, 25);  // encryption without compression: not decodable
  EXPECT_EQ(local_mkv_audio_entry(&map, 2), -1);
  // The 200-byte prefix is not cut to fit; nothing of it is kept, as a partial one would damage
  // the frames.
  EXPECT_EQ(map.audio_strip[2].length, 0u);
  EXPECT_TRUE(logged("Content compress,but the audio header is too big,not saved"));
  // The literals are split because a hex escape takes in all hex digits that follow, and the f of
  // "frame" is one.
  for (const char *expected : {"\xFF\xFB" "frame-one", "\xFF\xFB" "frame-two"}) {
    LocalMediaBlock *b = local_mkv_player_block_getdata(player_);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(b->data), b->length), expected);
    EXPECT_EQ(b->kind, 0);
  }
  // After the two blocks the data is at its end.
  EXPECT_EQ(local_mkv_player_block_getdata(player_), nullptr);
}

// One damaged entry must not take the rest of the file with it: the video track is dropped and the
// audio entry behind it is still found, which needs the step to the next entry to go by the
// TrackEntry's size and not by the announced 2^40 bytes.
TEST_F(MkvCreate, ATrackWhoseCodecDataRunsPastItsEntryIsLeftOutAlone) {
  using namespace mkvwriter;
  // The video entry's CodecPrivate announces 2^40 bytes in an entry of a few dozen.
  const std::string absurd = idBytes(0x63A2) + sizeBytes(uint64_t{1} << 40, 8) + "\x01\x64";
  const std::string tracks =
      el(0x1654AE6B, el(0xAE, uintEl(0xD7, 1) + uintEl(0x83, 1) + el(0x86, "V_MPEG4/ISO/AVC") + absurd +
                                  el(0xE0, uintEl(0xB0, 64) + uintEl(0xBA, 48))) +
                         el(0xAE, uintEl(0xD7, 2) + uintEl(0x83, 2) + el(0x86, "A_MPEG/L3") +
                                  el(0xE1, floatEl(0xB5, 44100, false) + uintEl(0x9F, 2))));
  // The video block comes first, so the test can see that blocks of the dropped track are passed
  // over.
  const std::string cluster = el(0x1F43B675, uintEl(0xE7, 0) + el(0xA3, "\x81\x00\x00\x80"s + "video") +
                                                 el(0xA3, "\x82\x00\x00\x80"s + "audio"));
  put("/absurd.mkv", el(0x1A45DFA3, el(0x4282, "matroska")) +
                         el(0x18538067, el(0x1549A966, uintEl(0x2AD7B1, 1000000)) + tracks + cluster));
  ASSERT_NE(create("absurd.mkv"), nullptr);
  const LocalMkvTrackMap &map = player_->map;
  EXPECT_EQ(map.video_track, 0u);
  EXPECT_EQ(map.info.video.codec, 0);
  EXPECT_EQ(map.info.audio_num, 1);
  EXPECT_EQ(map.info.audio[0].codec, 3);
  EXPECT_TRUE(logged("damaged 'TrackEntry' element"));
  // The first block delivered is already the audio, and nothing comes after it.
  LocalMediaBlock *b = local_mkv_player_block_getdata(player_);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(b->data), b->length), "audio");
  EXPECT_EQ(local_mkv_player_block_getdata(player_), nullptr);
}

// Calls the mapping directly on tables built by hand, without a file or fixture. The tables point
// at local variables, so they must not go to BMedia_mkv_element_free.
TEST(MkvTrackMap, AvcSetsTooLongForTheHeaderPlayWithoutIt) {
  // SPS of 300 bytes: a sound record whose start-code form passes 255 bytes.
  std::vector<uint8_t> record = {1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0x01, 0x2C};
  // The record's bytes 0x01 0x2C announce an SPS of 300 bytes, filled in here. One PPS of a single
  // byte follows, for 8 + 300 + 4 = 312 bytes in all.
  record.resize(record.size() + 300, 0x42);
  record.insert(record.end(), {1, 0, 1, 0x68});
  for (bool broken : {false, true}) {
    SCOPED_TRACE(broken);
    BMediaMkvVideo video{};
    video.PixelWidth = 64;
    BMediaMkvTrackEntry t{};
    t.TrackNumber = 1;
    // The mapping goes by these presence flags, so a value set without its flag would count as
    // missing.
    t.has_TrackNumber = t.has_Video = t.has_CodecPrivate = t.has_CodecID = 1;
    std::strcpy(t.CodecID, "V_MPEG4/ISO/AVC");
    t.Video = BMediaMkvTable{1, 1, &video};
    // Cut to 100 bytes, the record ends inside the SPS it announces. The two cases separate a
    // header that is too long, where the track still plays, from a damaged one.
    t.CodecPrivate = BMediaMkvData{static_cast<uint32_t>(broken ? 100 : record.size()), record.data()};
    BMediaMkvTracks tracks{};
    tracks.TrackEntry = BMediaMkvTable{1, 1, &t};
    LocalMkvTrackMap map{};
    ASSERT_EQ(local_mkv_player_map_tracks(&map, &tracks), 0);
    EXPECT_EQ(map.avc_header.length, 0);
    EXPECT_EQ(map.info.video.codec, 3);
    EXPECT_EQ(map.video_track, broken ? 0u : 1u);  // a record cut short is refused
  }
}

}  // namespace
