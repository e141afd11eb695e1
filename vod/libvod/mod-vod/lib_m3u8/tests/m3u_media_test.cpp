// The HLS media helpers as tables: the platform default, the status numbers, the support
// codes, seek texts, the AAC rate handed to the AV manager, and the PAT/PMT readers over the
// HLS list (AC-3 as a private stream, languages and subtitles not kept, 16 PMT PIDs at most,
// the local players' list left alone).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "../../lib_localAV/BMediaPlayer/tests/bmedia_log_env.h"
#include "../../lib_localAV/BMediaPlayer/tests/ts_test_packets.h"
#include "m3u_media.h"

namespace {

using namespace tstest;

class M3uMedia : public bmediatest::LoggedTest {};

TEST_F(M3uMedia, PlatformIsHisiliconWithoutTheSetting) {
  EXPECT_EQ(m3u_get_platform_type(), 1792);
  EXPECT_TRUE(logged("[M3U][MISC] Get Platform HISI type=1792"));
  loadConfig("debug-libvod-level = 7\nsystem-info-soc-type = bcm7405\n");
  EXPECT_EQ(m3u_get_platform_type(), 256);
  // A name that matches no platform gives -1. The 1792 default covers only an absent setting, so a
  // misspelt one does not fall back to it.
  loadConfig("debug-libvod-level = 7\nsystem-info-soc-type = xyz\n");
  EXPECT_EQ(m3u_get_platform_type(), -1);
}

TEST_F(M3uMedia, StatusIsTheSlicePlayersNumberLessOne) {
  const struct {
    int status, code;
    const char *log;
  } cases[] = {{0, -1, "Unknown"}, {1, 0, "Open"}, {2, 1, "Play"}, {3, 2, "Pause"}, {4, 3, "Stop"}, {5, 4, "Unknown"}};
  for (const auto &c : cases) {
    // Cleared for each row because statuses 0 and 5 both log "Unknown": the line left by the first
    // row would otherwise satisfy the check of the last.
    libsdktest::LogCapture::clear();
    EXPECT_EQ(m3u_status_to_code(c.status), c.code) << c.status;
    EXPECT_TRUE(logged(std::string("[M3U][MISC] Get Status ") + c.log)) << c.status;
  }
}

// Audio counts as supported when either the first or the third flag is 1. Code 0 means sound and
// picture, 1 sound without picture, 2 picture without sound, 3 neither. A video value other than 0
// or 1 gives 3 whatever the audio says, as in {1, 2, 1}.
TEST_F(M3uMedia, SupportCodes) {
  const struct {
    int audio, video, third, code;
  } cases[] = {{0, 0, 0, 3}, {1, 0, 0, 1}, {0, 0, 1, 1}, {0, 1, 0, 2}, {1, 1, 0, 0},
               {0, 1, 1, 0}, {1, 2, 1, 3}, {0, -1, 0, 3}};
  for (const auto &c : cases)
    EXPECT_EQ(m3u_support_code(c.audio, c.video, c.third), c.code) << c.audio << c.video << c.third;
  // The first two arguments stay the same in these three calls, so the last one alone makes the
  // difference.
  EXPECT_EQ(m3u_cache_size(9, 9, 0), 307200);
  EXPECT_EQ(m3u_cache_size(9, 9, 1), 65536);
  EXPECT_EQ(m3u_cache_size(9, 9, 2), 0);
}

TEST_F(M3uMedia, SeekTexts) {
  EXPECT_EQ(m3u_seek_text_to_sec("50%", 120), 60);
  // 1 * 3600 + 2 * 60 + 3 = 3723, which is past the 120 s duration: the conversion does not clamp,
  // so a caller has to check the range itself.
  EXPECT_EQ(m3u_seek_text_to_sec("1:02:03", 120), 3723);
  EXPECT_EQ(m3u_seek_text_to_sec("66", 120), 66);
  EXPECT_EQ(m3u_seek_text_to_sec(nullptr, 120), -1);
}

TEST_F(M3uMedia, AacIndexThreeIs48kHzForTheAvManager) {
  LocalAvAudio audio{};
  audio.valid = 1;
  audio.codec = 4;
  // An index into the AAC rate table, not a rate in Hz; the conversion has to look it up before
  // the AV manager gets it.
  audio.sample_rate = 3;
  TAVRIX_ADEC_PARAM out{};
  EXPECT_EQ(m3u_audio_info_to_avm(audio, &out), 0);
  EXPECT_EQ(out.samplerate, 48000);
  EXPECT_EQ(out.codec_id, 15);
}

// A PAT on PID 0 and the PMT on pmtPid, in 188-byte packets.
Bytes stream(uint16_t pmtPid, const std::vector<Es> &streams) {
  // The PAT goes first because the parser recognises a PMT packet only by a PID it has already
  // read from a PAT.
  Bytes out = packets(0, pat({{1, pmtPid}}));
  Bytes p = packets(pmtPid, pmt(0x100, streams));
  out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(M3uMedia, PrivateStreamIsAc3OnlyWithItsDescriptor) {
  auto info = std::make_unique<M3uTsStreamInfo>();
  // The PMT PIDs are kept outside the info structure, so a new structure alone would still leave
  // those of an earlier parse in the list.
  m3u_ts_stream_reset();
  Bytes with = stream(0x20, {{0x1B, 0x100, {}}, {0x06, 0x101, descriptor(0x6A, std::string(1, '\0')) + language("fre")}});
  ASSERT_EQ(m3u_ts_stream_parse(info.get(), with.data(), static_cast<uint32_t>(with.size()), 188), 0);
  ASSERT_EQ(info->program_count, 1);
  const LocalAvInfo &p = info->programs[0];
  EXPECT_EQ(p.video_pid, 0x100);
  EXPECT_EQ(p.audio_num, 1);
  EXPECT_EQ(p.audio[0].codec, 6);
  EXPECT_EQ(p.audio[0].pid, 0x101);
  EXPECT_STREQ(p.audio[0].lang, "") << "no language names";
  EXPECT_EQ(p.subt_num, 0) << "no subtitles";

  info = std::make_unique<M3uTsStreamInfo>();
  m3u_ts_stream_reset();
  Bytes without = stream(0x20, {{0x1B, 0x100, {}}, {0x06, 0x101, language("fre")}, {0x0F, 0x102, {}}});
  ASSERT_EQ(m3u_ts_stream_parse(info.get(), without.data(), static_cast<uint32_t>(without.size()), 188), 0);
  const LocalAvInfo &q = info->programs[0];
  ASSERT_EQ(q.audio_num, 1) << "the private stream makes no entry";
  EXPECT_EQ(q.audio[0].codec, 4);
  EXPECT_EQ(q.audio_pid, 0x102);
  EXPECT_EQ(q.subt_num, 0);
  // The PID slot is filled although the count is 0, so readers must go by subt_num and not by a
  // non-zero PID.
  EXPECT_EQ(q.subt[0].pid, 0x101) << "kept as the private-stream PID";
}

TEST_F(M3uMedia, PmtPacketWithoutPmtFails) {
  LocalAvInfo info{};
  // A valid section of the wrong kind: the PID alone does not make it a PMT.
  Bytes notPmt = packets(0x20, pat({{1, 0x30}}));
  EXPECT_EQ(m3u_ts_parse_pmt(notPmt.data(), &info), -1);
  Bytes same = packets(0x20, pmt(0x100, {{0x1B, 0x100, {}}, {0x0F, 0x100, {}}}));
  EXPECT_EQ(m3u_ts_parse_pmt(same.data(), &info), -1) << "audio PID equal to the video PID";
}

TEST_F(M3uMedia, PatAppendsToTheHlsListUpToSixteen) {
  m3u_ts_stream_reset();
  std::vector<std::pair<uint16_t, uint16_t>> ten, more;
  for (uint16_t i = 1; i <= 10; ++i) ten.push_back({i, static_cast<uint16_t>(0x100 + i)});
  for (uint16_t i = 11; i <= 20; ++i) more.push_back({i, static_cast<uint16_t>(0x100 + i)});
  EXPECT_EQ(m3u_ts_parse_pat(packets(0, pat(ten)).data()), 10);
  // The result is the length of the whole list, not the number added: ten are held, six of the new
  // ten fit (programs 11 to 16) and four are dropped.
  EXPECT_EQ(m3u_ts_parse_pat(packets(0, pat(more)).data()), 16) << "the rest is ignored";
  Bytes noPayload(188, 0xFF);
  noPayload[0] = 0x47;
  noPayload[1] = 0x40;
  noPayload[2] = 0;
  noPayload[3] = 0x20;  // adaptation field only
  EXPECT_EQ(m3u_ts_parse_pat(noPayload.data()), -1);
  EXPECT_TRUE(logged("[M3U][MISC] [m3u_ts_parse_pat] no payload data"));
}

TEST_F(M3uMedia, HlsParseLeavesTheLocalPlayersListAlone) {
  // The local players' parse has read its PAT and waits for its PMT ...
  BMedia_ts_stream_reset();
  auto local = std::make_unique<BMediaTsStreamInfo>();
  Bytes localPat = packets(0, pat({{1, 0x40}}));
  // -1 here only means that no program is complete yet; the PID 0x40 is remembered for the next
  // call.
  EXPECT_EQ(BMedia_ts_stream_parse(local.get(), localPat.data(), 188, 188), -1);
  // ... while an HLS check resets and fills its own list ...
  m3u_ts_stream_reset();
  auto hls = std::make_unique<M3uTsStreamInfo>();
  Bytes s = stream(0x20, {{0x1B, 0x100, {}}, {0x0F, 0x101, {}}});
  EXPECT_EQ(m3u_ts_stream_parse(hls.get(), s.data(), static_cast<uint32_t>(s.size()), 188), 0);
  // ... and the local parse goes on with its PMT.
  Bytes localPmt = packets(0x40, pmt(0x200, {{0x02, 0x200, {}}, {0x03, 0x201, {}}}));
  // This packet carries no PAT, so it succeeds only if 0x40 is still listed. With one shared list,
  // the HLS reset would have removed it.
  EXPECT_EQ(BMedia_ts_stream_parse(local.get(), localPmt.data(), 188, 188), 0);
  EXPECT_EQ(local->programs[0].video_pid, 0x200);
}

TEST_F(M3uMedia, ParseOfGarbageEndsWithoutAProgram) {
  m3u_ts_stream_reset();
  auto info = std::make_unique<M3uTsStreamInfo>();
  Bytes junk(188 * 50);
  // Fixed arithmetic keeps the junk the same on every run. It still holds one sync byte on a
  // packet boundary: packet 16 starts at 3008, and 3008 * 131 + 7 ends in 0x47. Its PID bits give
  // 0x0A4D, so it is no PAT.
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 131 + 7);
  EXPECT_EQ(m3u_ts_stream_parse(info.get(), junk.data(), static_cast<uint32_t>(junk.size()), 188), -1);
  EXPECT_EQ(info->program_count, 0);
  EXPECT_EQ(m3u_ts_stream_parse(nullptr, junk.data(), 188, 188), -1);
}

}  // namespace
