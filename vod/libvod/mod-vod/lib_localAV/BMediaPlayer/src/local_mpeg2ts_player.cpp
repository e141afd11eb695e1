// The MPEG-2 TS format player: probe, create with its analysis, the control operations,
// seeking, trick play and block delivery. The scans it uses are in local_mpeg2ts_scan.cpp.
//
// Memory: create lays the instance record, the read buffer (348 packets), the 1 MiB main
// block and the secondary (closed-caption copy) block out in the work area it is lent; the
// probe record the probe left at the start of that area is read before it is reused. Nothing
// is allocated. Every operation runs on the local player's work thread or under its lock.
#include "local_mpeg2ts_internal.h"

#include "sdk_time.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

namespace mpeg2ts {
namespace {

// This value marks a missing time. A normal-speed block that holds neither a PTS nor a PCR is
// delivered with it in block->time, so a consumer must test for it before doing arithmetic.
constexpr uint32_t kNoTime = 0xFFFFFFFFu;
// A seek accepts an I-picture that lies up to this much after the requested time; only a later one
// makes it step back.
constexpr uint32_t kSeekLateLimitMs = 30000;
constexpr uint32_t kGetnextLateLimitMs = 2000;
// The search for the end of an I-picture starts this many packets after its start, 9,400 bytes at
// 188 bytes a packet, so that it does not meet the same picture start again.
constexpr uint32_t kIframeEndPackets = 50;
// A byte rate measured up to the found picture that is lower than this is ignored, and the whole
// file's rate is used in its place.
constexpr uint32_t kMinLocalRate = 100;
constexpr int kPcrTries = 5;
// Repeats of one seek or trick search before it gives up: each step moves by the byte rate,
// so a rate that is wrong for the file cannot keep a search turning.
constexpr int kSearchRepeats = 64;

static_assert(sizeof(Mpeg2TsProbeRecord) == sizeof(BMediaTsStreamInfo) + 4, "probe record layout");
// 800 packets of 204 bytes, 163,200 bytes, is the largest read getBlock asks for at normal speed.
// It passes that size to the read without comparing it with main_capacity, so this assertion is
// what keeps the read inside the block.
static_assert(kMainBlockArea > kBlockDataOffset + 800 * 204, "a normal-speed block fits the main block");

// These are sizes, not offsets: create adds them up in this order to place the areas. second_min
// is only a lower bound, because the secondary block takes all that is left of the work area.
struct Layout {
  uint32_t record;
  uint32_t read;
  uint32_t main;
  uint32_t second_min;
};

// Rounds up to a multiple of 16, so that areas laid one after another keep the alignment of the
// work area: 16 stays 16 and 17 becomes 32.
constexpr uint32_t roundUp(uint32_t v) { return (v + 15u) & ~15u; }

Layout layoutFor(uint32_t packet_size) {
  Layout l{};
  l.record = roundUp(sizeof(Mpeg2TsPlayer));
  l.read = roundUp(kReadPackets * packet_size);
  l.main = kMainBlockArea;
  // The copy of a normal-speed block for the closed-caption decoder.
  l.second_min = kBlockDataOffset + 800 * packet_size;
  return l;
}

Mpeg2TsPlayer *self(void *handle) { return static_cast<Mpeg2TsPlayer *>(handle); }

uint8_t *blockData(LocalMediaBlock *block) { return reinterpret_cast<uint8_t *>(block) + kBlockDataOffset; }

uint32_t diffMs(uint32_t first, uint32_t later) { return static_cast<uint32_t>(BMedia_pts_diff_ms(first, later)); }

// The byte rate seeking and trick play step by: the measured one, else the media
// information's average, else 0 (then corrections accept what they found).
uint32_t stepRate(const Mpeg2TsPlayer &me) { return me.byte_rate ? me.byte_rate : me.info.avg_bitrate; }

// The position for a time: from the byte rate in an irregular file, else in proportion to
// the duration. false when the time lies beyond the file.
bool positionFor(const Mpeg2TsPlayer &me, uint32_t ms, uint64_t *position, bool log) {
  // On false the output position is left as it was, so callers must give up instead of using it.
  const uint64_t size = fileSize(me);
  if (me.irregular) {
    // The product needs 64 bits: 90,000 ms at 500,000 bytes per second is 45,000,000,000 before
    // the division brings it to byte 45,000,000.
    const uint64_t at = static_cast<uint64_t>(ms) * me.byte_rate / 1000;
    if (at > size) {
      if (log)
        BMEDIA_LOG("%s seekto tpos overflow input %d, filesize:%lld,from_pos:%lld\n", kTag, static_cast<int>(ms),
                   static_cast<long long>(size), static_cast<long long>(at));
      return false;
    }
    *position = at;
    return true;
  }
  if (ms > me.info.duration) {
    if (log)
      BMEDIA_LOG("%s seekto tpos overflow input %d,total_time:%d\n", kTag, static_cast<int>(ms),
                 static_cast<int>(me.info.duration));
    return false;
  }
  // A 60,000,000-byte file of 120,000 ms asked for 30,000 ms gives 15,000,000, which aligns down
  // to 14,999,956 with 188-byte packets. With a duration of 0 only time 0 passes the check above,
  // and it maps to position 0 without a division.
  const uint64_t at = me.info.duration ? size * ms / me.info.duration : 0;
  *position = alignDown(at, me.packet_size);
  return true;
}

// The subtraction stops at 0, as an unsigned wrap would turn a step before the start of the file
// into a huge position.
uint64_t backBy(uint64_t position, uint64_t step) { return position > step ? position - step : 0; }

// The trick step between I-pictures at speed s.
uint64_t trickStep(const Mpeg2TsPlayer &me, int speed) {
  // At speed 8, 500,000 bytes per second and 188-byte packets, the step is 500,000 less 108
  // packets (20,304), which leaves 479,696 and aligns down to 479,588.
  const int64_t rate = stepRate(me);
  int64_t step = speed <= 4 ? rate / 2 : static_cast<int64_t>(speed < 0 ? -speed : speed) * rate / 8;
  step -= static_cast<int64_t>(speed + 100) * me.packet_size;
  // A low or zero rate makes the packet allowance larger than the step. The arithmetic is signed
  // so that this shows as a negative number and becomes 0, and the search then starts right at the
  // edge of the previous I-picture.
  if (step < 0) return 0;
  return alignDown(static_cast<uint64_t>(step), me.packet_size);
}

// Each kind is listed once: a kind already present, or a full list, leaves the information
// unchanged and returns 0. The count is clamped first, so a bad subt_num cannot lead to an index
// outside the array.
int addSubtitle(Mpeg2TsPlayer &me, int kind) {
  LocalAvInfo &info = me.info;
  const int count = std::clamp(info.subt_num, 0, LOCAL_AV_MAX_SUBTITLE);
  for (int i = 0; i < count; ++i)
    if (info.subt[i].kind == kind) return 0;
  if (count >= LOCAL_AV_MAX_SUBTITLE) return 0;
  info.subt[count] = LocalAvSubtitle{};
  info.subt[count].kind = kind;
  std::strcpy(info.subt[count].format, "English");
  info.subt_num = count + 1;
  return 1;
}

// Whether the data holds the closed-caption user-data identifier "GA94".
bool findCcData(const uint8_t *data, uint32_t length) {
  for (uint32_t i = 1; i + 3 < length; ++i)
    if (data[i] == 0x41 && data[i - 1] == 0x47 && data[i + 1] == 0x39 && data[i + 2] == 0x34) return true;
  return false;
}

// Returns 0 when nothing is selected, which is the state create leaves with a selection of -1. The
// value 0 must therefore stay free and not be given to a real subtitle kind.
int currentSubtitleKind(const Mpeg2TsPlayer &me) {
  const int32_t cur = me.info.subt_chnl_sel;
  if (cur < 0 || cur >= me.info.subt_num || cur >= LOCAL_AV_MAX_SUBTITLE) return 0;
  return me.info.subt[cur].kind;
}

// end_flag is raised only when the read position has reached the file size. A read that fails
// earlier returns nullptr with the flag as it was, and the WANT_EMPTY_VIDEO control is how the
// caller tells the two apart.
LocalMediaBlock *getBlockError(Mpeg2TsPlayer &me) {
  if (me.cur_pos >= fileSize(me)) me.end_flag = 1;
  BMEDIA_LOG("%s getblock return ERR\n", kTag);
  return nullptr;
}

// The time of a trick block without a stamp of its own: a PCR from the data before the
// I-picture, then from the data after it.
bool nearbyPcrTime(Mpeg2TsPlayer &me, uint32_t *time) {
  // Up to five buffers are tried backwards from the I-picture, then up to five forwards from its
  // end. Reaching the start of the file settles on time 0 and reaching its end on the full
  // duration. The reads overwrite read_buffer and move the file position, which the caller has to
  // restore.
  uint64_t p = me.iframe_start;
  for (int tries = 0; tries < kPcrTries; ++tries) {
    BMEDIA_LOG("%s read data try pcr\n", kTag);
    if (p == 0) {
      *time = 0;
      return true;
    }
    p = backBy(p, me.read_size);
    fileSeek(me.file, p);
    const int n = fileRead(me.file, me.read_buffer, me.read_size);
    const uint32_t pcr = n > 0 ? blockPcr(me, me.read_buffer, static_cast<uint32_t>(n)) : kNoTime;
    if (pcr != kNoTime) {
      *time = diffMs(me.first_pcr, pcr) / 2;
      return true;
    }
  }
  p = me.iframe_end;
  for (int tries = 0; tries < kPcrTries; ++tries) {
    BMEDIA_LOG("%s read data try pcr\n", kTag);
    if (p >= fileSize(me)) {
      *time = me.info.duration;
      return true;
    }
    fileSeek(me.file, p);
    const int n = fileRead(me.file, me.read_buffer, me.read_size);
    const uint32_t pcr = n > 0 ? blockPcr(me, me.read_buffer, static_cast<uint32_t>(n)) : kNoTime;
    if (pcr != kNoTime) {
      *time = diffMs(me.first_pcr, pcr) / 2;
      return true;
    }
    p += me.read_size;
  }
  BMEDIA_LOG("%s Absolute Failed\n", kTag);
  return false;
}

// The block handed out is main_block on every successful path, so its contents last only until the
// next call. Normal speed reads the file in phase 0 and hands out the saved copy in phase 1; trick
// play reads the range from iframe_start to iframe_end. An instance created for file information
// only has no blocks and gets nullptr here.
LocalMediaBlock *getBlock(Mpeg2TsPlayer &me) {
  LocalMediaBlock *block = me.main_block;
  LocalMediaBlock *second = me.second_block;
  if (!block || !second) return nullptr;
  block->data = blockData(block);
  second->data = blockData(second);
  // Speed 0 (after create, before the first setspeed) plays like speed 1.
  const bool normal = me.speed == 1 || me.speed == 0;
  // Entering trick play drops a closed-caption copy that is still waiting, so that old data does
  // not come out when normal speed returns.
  if (!normal) me.cc_phase = 0;
  const uint32_t phase = me.cc_phase;
  const uint32_t p = me.packet_size;
  if (normal && phase == 0) {
    uint32_t want = 300 * p;
    // Only a local file is positioned before the read. Other sources read on from wherever the
    // file handle stands, which is why the seek operations leave it at cur_pos.
    if (me.source_kind == LOCAL_URL_FILE) {
      if (me.cur_pos == 0) me.cur_pos = me.data_start;
      fileSeek(me.file, me.cur_pos);
      const bool wide = me.info.video.width >= 1280;
      // With 188-byte packets this asks for 150,400 bytes for wide video with several audio
      // tracks, 94,000 for other wide video and 37,600 for the rest.
      want = (wide && me.info.audio_num > 1 ? 800 : wide ? 500 : 200) * p;
    }
    const int n = fileRead(me.file, block->data, want);
    if (n <= 0) {
      BMEDIA_LOG("%s read data failed\n", kTag);
      return getBlockError(me);
    }
    if (static_cast<uint32_t>(n) < want)
      BMEDIA_LOG("%s perhaps reach end pos %x len %x\n", kTag, static_cast<uint32_t>(me.cur_pos),
                 static_cast<uint32_t>(fileSize(me)));
    block->length = static_cast<uint32_t>(n);
    me.cur_pos += static_cast<uint32_t>(n);
    // The scan runs on each normal read until the first match, and only while a callback is set. A
    // match adds the channel to the list and reports the change, but does not select it: copies
    // start once the caller sets the subtitle track.
    if (!me.cc_found && me.callback && findCcData(block->data, block->length)) {
      addSubtitle(me, kClosedCaptionKind);
      me.callback(&me, kCallbackInfoChanged, 0, 0);
      me.cc_found = 1;
      second->time = me.first_video_pts90;
      BMEDIA_LOG("%s Get CC SUB DATA\n", kTag);
    }
  } else if (normal) {
    uint32_t kept = 0;
    // The copy is filtered down to the packets of the video PID, packed together from the start of
    // the main block. The loop condition leaves out an incomplete packet at the end, so no read
    // passes the copied length.
    for (uint32_t at = 0; at + p <= second->length; at += p) {
      const uint8_t *packet = second->data + at;
      if (packetPid(packet) != static_cast<uint16_t>(me.info.video.pid)) continue;
      std::memcpy(block->data + kept, packet, p);
      kept += p;
    }
    block->kind = 2;
    block->length = kept;
  } else {
    const uint64_t span = me.iframe_end > me.iframe_start ? me.iframe_end - me.iframe_start : 0;
    // An I-picture larger than the block area is cut to it.
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(span, me.main_capacity));
    fileSeek(me.file, me.iframe_start);
    const int n = want ? fileRead(me.file, block->data, want) : 0;
    // Unlike a normal read, a short one counts as a failure here, because part of an I-picture is
    // not delivered. An empty range, where the end is not after the start, gives n = 0 and fails
    // the same way.
    if (n <= 0 || static_cast<uint32_t>(n) != want) {
      BMEDIA_LOG("%s read data failed\n", kTag);
      return getBlockError(me);
    }
    block->length = want;
    me.cur_pos = me.iframe_end;
  }
  // The block's own PTS is preferred and its PCR comes second. The search in the surrounding data
  // is done only for trick play; at normal speed the block goes out with kNoTime instead.
  if (phase == 0) {
    uint32_t time = kNoTime;
    const uint32_t pts = blockPts(me, block->data, block->length, nullptr);
    if (pts != kNoTime) {
      time = diffMs(me.first_pts, pts);
    } else if (const uint32_t pcr = blockPcr(me, block->data, block->length); pcr != kNoTime) {
      time = diffMs(me.first_pcr, pcr) / 2;
    } else if (!normal) {
      if (!nearbyPcrTime(me, &time)) return getBlockError(me);
      // The search for a nearby PCR has moved the file position, and it must go back to the end of
      // the I-picture for whatever reads next.
      fileSeek(me.file, me.cur_pos);
    }
    block->time = time;
    block->kind = 1;
    const int kind = currentSubtitleKind(me);
    // The data just read goes out now as kind 1, and the saved copy makes the next normal-speed
    // call deliver it as kind 2 without touching the file. The copy is cut to second_capacity if
    // the block is longer.
    if (kind == kClosedCaptionKind) {
      const uint32_t copy = std::min(block->length, me.second_capacity);
      std::memcpy(second->data, block->data, copy);
      second->length = copy;
      me.cc_phase = 1;
    } else if (kind == kPmtSubtitleKind && !me.pmt_subtitle_logged) {
      // Nothing renders subtitles carried in their own stream: such a channel gets no blocks.
      me.pmt_subtitle_logged = 1;
      BMEDIA_LOG("%s subtitle channel %d is not delivered\n", kTag, me.info.subt_chnl_sel);
    }
  }
  // This tests the phase taken at entry, not me.cc_phase. The member may have been set to 1 a few
  // lines above in this same call, and testing it here would cancel the copy before it was
  // delivered.
  if (phase == 1 && normal) {
    if (currentSubtitleKind(me) == kClosedCaptionKind) block->time = second->time;
    me.cc_phase = 0;
  }
  return block;
}

void logCreate(const Mpeg2TsPlayer &me) {
  BMEDIA_LOG("%s filelength = %u totaltime = %u bitrate=%u width =%u height=%u\n", kTag,
             static_cast<uint32_t>(fileSize(me)), me.info.duration, me.byte_rate,
             static_cast<uint32_t>(me.info.video.width), static_cast<uint32_t>(me.info.video.height));
}

void *createFailed() {
  BMEDIA_LOG("%s Create Mpeg2Ts Player Failed \n", kTag);
  return nullptr;
}

// The type-decision lines of the probe, by the first programme's stream types.
struct ProbeLine {
  int video;
  int audio;  // -1: any
  const char *text;
};
// The first matching line wins and is only logged; a file whose types match none of them still
// passes the probe.
constexpr ProbeLine kProbeLines[] = {
    {2, -1, "%s Probe OK,It's a mpeg2ts file\n"},
    {3, -1, "%s Probe OK,It's a h264ts file\n"},
    {8, -1, "%s Probe OK,It's a VC1 TS file\n"},
    {0, 1, "%s Probe OK,It's a MPEG AUDIO TS file\n"},
    {1, 1, "%s Probe OK,video is mpeg1 and audio is mpeg1,treat it as mpeg2\n"},
};

int fileOf(void *file) { return static_cast<int>(reinterpret_cast<intptr_t>(file)); }

}  // namespace
}  // namespace mpeg2ts

using namespace mpeg2ts;

extern "C" {

int local_mpeg2ts_player_probe(void *file, void *work, uint32_t work_size) {
  BMEDIA_LOG("%s Probe Begin For Ts Decoder\n", kTag);
  auto fail = [] {
    BMEDIA_LOG("%s Probe Failed ,It isn't a MPEG TS file\n", kTag);
    return -1;
  };
  // The extra 16 bytes pay for rounding the record's address down to a 16-byte boundary, so that
  // the record still fits behind the read buffer.
  if (!work || work_size < MPEG2TS_PROBE_READ_SIZE + sizeof(Mpeg2TsProbeRecord) + 16) return fail();
  const int handle = fileOf(file);
  auto *buffer = static_cast<uint8_t *>(work);
  // A source shorter than the first read is no transport stream.
  BMediaU64 zero{0, 0};
  if (local_player_file_ioctl(handle, TAVRIX_FILE_SEEK_SET, &zero) < 0) return fail();
  uint32_t got = 0;
  // One read may return less than asked, so reading goes on until the buffer is full or the source
  // gives nothing more.
  while (got < MPEG2TS_PROBE_READ_SIZE) {
    const int n = fileRead(handle, buffer + got, MPEG2TS_PROBE_READ_SIZE - got);
    if (n <= 0) break;
    got += static_cast<uint32_t>(n);
  }
  if (got < MPEG2TS_PROBE_READ_SIZE) return fail();
  // The record is prepared behind the probe's read buffer and copied to the front at the end.
  auto *record = reinterpret_cast<Mpeg2TsProbeRecord *>(buffer + work_size - sizeof(Mpeg2TsProbeRecord));
  record = reinterpret_cast<Mpeg2TsProbeRecord *>(reinterpret_cast<uintptr_t>(record) & ~uintptr_t{15});
  if (reinterpret_cast<uint8_t *>(record) < buffer + MPEG2TS_PROBE_READ_SIZE) return fail();
  std::memset(record, 0, sizeof *record);
  // 0x1FFF is the null-packet PID of MPEG-2 TS and stands for "no stream" here. The zero left by
  // the memset would be a real PID, the one of the programme association table. Create tests
  // pcr_pid against this same value.
  for (auto &program : record->stream.programs) {
    program.audio_pid = program.video_pid = program.pcr_pid = program.reserved0 = 0x1FFF;
  }
  uint32_t packet_size = 0;
  if (BMedia_ts_probe(handle, buffer, work_size, &record->stream, &packet_size) != 0) return fail();
  record->packet_size = packet_size;
  const LocalAvInfo &first = record->stream.programs[0];
  for (const auto &line : kProbeLines)
    if (first.video_type == line.video && (line.audio < 0 || first.audio_type == line.audio)) {
      BMEDIA_LOG(line.text, kTag);
      break;
    }
  std::memmove(buffer, record, sizeof *record);
  return 0;
}

// The work area must be the one the probe has just filled, with its record still at the front, and
// must be aligned for Mpeg2TsPlayer, which is built at its first byte. The area has to outlive the
// returned handle, since every pointer in the instance leads into it.
void *local_mpeg2ts_player_create(void *file, void *work, uint32_t work_size, int info_flag) {
  if (!work) return createFailed();
  auto *base = static_cast<uint8_t *>(work);
  const uint32_t probe_size = roundUp(sizeof(Mpeg2TsProbeRecord));
  if (work_size < probe_size) return createFailed();
  uint32_t packet_size = 0;
  std::memcpy(&packet_size, base + offsetof(Mpeg2TsProbeRecord, packet_size), sizeof packet_size);
  // These are the two packet sizes create accepts, and the check also catches an area that holds
  // no probe record.
  if (packet_size != 188 && packet_size != 204) {
    BMEDIA_LOG("%s no probe record (packet size %u)\n", kTag, packet_size);
    return createFailed();
  }
  const bool info_only = info_flag == LOCAL_INFO_FLAG_FILE_INFO;
  const Layout layout = layoutFor(packet_size);
  const uint64_t needed = static_cast<uint64_t>(layout.record) + layout.read +
                          (info_only ? 0 : layout.main + layout.second_min) + probe_size;
  if (work_size < needed) {
    BMEDIA_LOG("%s work area %u too small, %u needed\n", kTag, work_size, static_cast<uint32_t>(needed));
    return createFailed();
  }
  // The probe record moves to the end of the area (past everything create uses before it is
  // read) and the rest is cleared.
  const uint32_t probe_at = (work_size - probe_size) & ~15u;
  std::memmove(base + probe_at, base, sizeof(Mpeg2TsProbeRecord));
  std::memset(base, 0, probe_at);
  const auto &probe = *reinterpret_cast<const Mpeg2TsProbeRecord *>(base + probe_at);

  // The instance is built only after the record has moved away and the area has been cleared,
  // because it takes the very bytes where the record stood.
  auto *me = new (base) Mpeg2TsPlayer{};
  me->file = fileOf(file);
  me->packet_size = packet_size;
  me->read_buffer = base + layout.record;
  me->read_size = kReadPackets * packet_size;
  if (!info_only) {
    me->main_block = reinterpret_cast<LocalMediaBlock *>(base + layout.record + layout.read);
    me->main_capacity = layout.main - kBlockDataOffset;
    me->second_block = reinterpret_cast<LocalMediaBlock *>(base + layout.record + layout.read + layout.main);
    // The capacity runs to the end of the work area and so covers the place where the probe record
    // is parked. The block must not be written before the record has been read for the last time
    // and cleared below.
    me->second_capacity = work_size - (layout.record + layout.read + layout.main) - kBlockDataOffset;
  }
  me->source_kind = local_player_file_get_type(me->file);
  me->platform = BMedia_get_platform_type();

  BMediaU64 length{0, 0};
  if (me->source_kind == LOCAL_URL_FILE) {
    BMediaU64 zero{0, 0};
    local_player_file_ioctl(me->file, TAVRIX_FILE_SEEK_END, &zero);
    local_player_file_ioctl(me->file, TAVRIX_FILE_GET_POS, &length);
  } else {
    local_player_file_ioctl(me->file, TAVRIX_FILE_GET_LENGTH, &length);
  }
  me->info.file_size = length;

  me->program_count = static_cast<uint32_t>(std::clamp(probe.stream.program_count, 0, BMEDIA_TS_MAX_PROGRAMS));
  me->data_start = probe.stream.first_sync_offset;
  // A negative result means no programme has usable video, and create goes on with the empty
  // information. Otherwise the chosen programme replaces the whole structure, so the file size has
  // to be stored again after the copy.
  const int chosen = checkValidVideo(*me, probe);
  if (chosen >= 0) {
    me->info = probe.stream.programs[chosen];
    me->info.file_size = length;
  } else {
    BMEDIA_LOG("%s [local_mpeg2ts_player_create] all video channel is invalid\n", kTag);
  }
  std::memset(base + probe_at, 0, work_size - probe_at);

  readPictureSize(*me);
  LocalAvInfo &info = me->info;
  info.push_mode = 3;
  info.subt_num = 0;
  info.subt_chnl_sel = -1;
  info.aud_chnl_sel = 0;

  if (me->source_kind == LOCAL_URL_FILE) {
    checkAudioTracks(*me);
    info.duration = timelenByPts(*me);
    BMEDIA_LOG("%s Get TotalTime By Pts %u\n", kTag, info.duration);
    // The rate is the data end divided by whole seconds, so a duration of 120,500 ms counts as
    // 120. The duration must be known before this point.
    me->byte_rate = BMediaU64_divU32Quiet(fromU64(me->data_end), info.duration / 1000);
    BMEDIA_LOG("%s Bitrate Calculate %u\n", kTag, me->byte_rate);
    if (me->program_count > 1) {
      BMEDIA_LOG("%s video channel is %d,skip check pts\n", kTag, static_cast<int>(me->program_count));
      me->irregular = 0;
    } else {
      me->irregular = checkBitrate(*me);
    }
    if (info.duration > 0 && info.pcr_pid != 0x1FFF)
      BMEDIA_LOG("%s Get TotalTime By Pcr %u\n", kTag, timelenByPcr(*me));
    me->cur_pos = me->data_start;
    // For an irregular file the duration follows from the recalculated rate: 60,000,000 bytes at
    // 400,000 per second give 150,000 ms. From then on positionFor works from the rate and not
    // from the proportion of the duration.
    if (me->irregular) {
      BMEDIA_LOG("%s Perhaps unnormal ts file,try to recal\n", kTag);
      if (bitrateRecalculate(*me) != 0) return createFailed();
      BMEDIA_LOG("%s Totaltime recalculate\n", kTag);
      info.duration = BMediaU64_divU32ToU32(info.file_size, me->byte_rate) * 1000u;
    }
  } else if (me->source_kind == LOCAL_URL_HTTP) {
    const int64_t start = sdk_time_getMs();
    info.duration = timelenByPts(*me);
    BMEDIA_LOG("%s HTTP mode use %d ms to get total time\n", kTag, static_cast<int>(sdk_time_getMs() - start));
    BMEDIA_LOG("%s Get TotalTime By Pts %u\n", kTag, info.duration);
  } else if (me->source_kind == 516) {
    // A duration that came with the programme information is kept; otherwise it is estimated from
    // the file size and a default rate for the picture width. The first picture's PTS is required
    // here, because later times are measured from it.
    if (info.duration == 0)
      info.duration = BMediaU64_divU32ToU32(info.file_size, defaultByteRate(info.video.width)) * 1000u;
    uint64_t picture = 0;
    if (searchPicture(*me, me->data_start, fileSize(*me), false, &picture, &me->first_pts, info.video_pid) != 0) {
      BMEDIA_LOG("%s find first pts error!\n", kTag);
      return createFailed();
    }
  }
  info.avg_bitrate = BMediaU64_divU32Quiet(info.file_size, info.duration / 1000);

  const int cur = std::clamp(info.aud_chnl_sel, 0, LOCAL_AV_MAX_AUDIO - 1);
  if (info.audio_type != info.audio[cur].codec) info.audio_type = static_cast<uint16_t>(info.audio[cur].codec);
  BMedia_audio_codec_name(info.audio[0].codec, info.audio[0].codec_name);
  BMedia_video_codec_name(info.video.codec, info.video.codec_name);

  // The analysis has moved the file position. Sources that are not local files read on from it
  // without a seek, so it must be back at the start of the data before the first block is asked
  // for.
  me->cur_pos = me->data_start;
  info.min_trick_speed = 2;
  fileSeek(me->file, me->cur_pos);
  logCreate(*me);
  return me;
}

// There is nothing to free, since the instance and its blocks lie in the caller's work area. The
// file handle is not closed here either.
void local_mpeg2ts_player_destroy(void *) {}

int local_mpeg2ts_player_reset(void *handle) {
  Mpeg2TsPlayer *me = self(handle);
  if (!me) return -1;
  BMEDIA_LOG("%s reset call in\n", kTag);
  me->cur_pos = me->data_start;
  fileSeek(me->file, me->cur_pos);
  return 0;
}

int local_mpeg2ts_player_getinfo(void *handle, LocalAvInfo *destination) {
  Mpeg2TsPlayer *me = self(handle);
  if (!me || !destination) return -1;
  std::memcpy(destination, &me->info, sizeof me->info);
  return 0;
}

// The result is 0 on every path, including a null handle, a missing argument and an unknown code,
// so it tells the caller nothing about success.
int local_mpeg2ts_player_ioctl(void *handle, int code, void *argument) {
  Mpeg2TsPlayer *me = self(handle);
  if (!me) return 0;
  auto *value = static_cast<int32_t *>(argument);
  LocalAvInfo &info = me->info;
  if (controlTakesValue(code) && !value) return 0;
  switch (code) {
    case LOCAL_IOCTL_GET_AUDIO_TRACK: *value = info.aud_chnl_sel; break;
    case LOCAL_IOCTL_SET_AUDIO_TRACK: info.aud_chnl_sel = *value; break;
    case LOCAL_IOCTL_GET_SUBTITLE_TRACK: *value = info.subt_chnl_sel; break;
    case LOCAL_IOCTL_SET_SUBTITLE_TRACK:
      BMEDIA_LOG("%s ioctl:TAVRIX_LPS_SET_CUR_CHNL arg = %d,subt_num = %d\n", kTag, *value, info.subt_num);
      // The unsigned comparison rejects negative numbers together with those past the list: -1
      // becomes 4,294,967,295. The previous selection then stays.
      if (static_cast<uint32_t>(*value) < static_cast<uint32_t>(info.subt_num)) info.subt_chnl_sel = *value;
      break;
    case LOCAL_IOCTL_SET_DURATION:
      info.duration = static_cast<uint32_t>(*value);
      // The average rate is derived from the duration and has to follow it, as seeking falls back
      // on it when no rate was measured.
      info.avg_bitrate = BMediaU64_divU32Quiet(info.file_size, info.duration / 1000);
      break;
    case LOCAL_IOCTL_PLAYER_REF: break;
    // The argument is the function pointer itself, not the address of a value.
    case LOCAL_IOCTL_USER_CALLBACK: me->callback = reinterpret_cast<Callback>(argument); break;
    case LOCAL_IOCTL_FIRST_AUDIO_PTS: *value = 0; break;
    case LOCAL_IOCTL_FIRST_VIDEO_PTS: *value = static_cast<int32_t>(me->first_pts); break;
    case LOCAL_IOCTL_LAST_PTS: {
      const uint32_t last = getLastPts(*me);
      *value = static_cast<int32_t>(last);
      // A failed search leaves the duration as it was.
      if (last != 0) info.duration = diffMs(me->first_pts, last);
      break;
    }
    // This equals the read size getBlock uses for sources other than local files, 56,400 bytes
    // with 188-byte packets.
    case LOCAL_IOCTL_BUFFER_THRESHOLD: *value = static_cast<int32_t>(300 * me->packet_size); break;
    case LOCAL_IOCTL_WANT_EMPTY_VIDEO: *value = static_cast<int32_t>(me->end_flag); break;
    default: BMEDIA_LOG("%s Need To Do\n", kTag); break;
  }
  return 0;
}

int local_mpeg2ts_player_setspeed(void *handle, int speed) {
  Mpeg2TsPlayer *me = self(handle);
  if (!me) return -1;
  // On leaving normal play both picture edges are set to the current position. trick_restart lets
  // the first trick search start from the requested time, without the limits based on the previous
  // I-picture.
  if ((speed > 1 || speed < 0) && me->speed == 1) {
    me->iframe_start = me->iframe_end = me->cur_pos;
    me->trick_restart = 1;
  }
  me->speed = speed;
  BMEDIA_LOG("%s set speed to %d\n", kTag, speed);
  return -1;
}

// The position estimated from the time is refined by finding an I-picture, comparing its time with
// the request and moving by the byte rate. cur_pos and end_flag change only after a picture is
// accepted, but iframe_start may already have been overwritten when the seek fails.
int local_mpeg2ts_player_seekto(void *handle, uint32_t t) {
  Mpeg2TsPlayer *me = self(handle);
  if (!me) return -1;
  uint64_t position = 0;
  auto fail = [&] {
    BMEDIA_LOG("%s seekto search error input %u!\n", kTag, t);
    return -1;
  };
  if (!positionFor(*me, t, &position, true)) return fail();
  const uint64_t size = fileSize(*me);
  const uint32_t rate = stepRate(*me);
  const uint32_t p = me->packet_size;
  bool first_pass = true;
  bool corrected = false;
  bool accepted = false;
  for (int repeat = 0; repeat < kSearchRepeats && !accepted; ++repeat) {
    uint32_t pts = kNoTime;
    bool found = searchPicture(*me, position, std::min(size, position + kScanWindow), true, &me->iframe_start, &pts,
                               me->info.video_pid) == 0;
    // In these cases the first I-picture found is taken whatever its time, because no correction
    // by byte rate is to be made.
    if (found && (me->source_kind >= 512 || me->irregular || rate == 0)) {
      accepted = true;
      break;
    }
    if (found) {
      const uint32_t got = diffMs(me->first_pts, pts);
      // For a request of 60,000 ms that finds 100,000 ms, the excess of 40 s less 30 gives 10 s,
      // and at 500,000 bytes per second the search moves back 5,000,000 bytes.
      if (pts != kNoTime && got > t + kSeekLateLimitMs) {
        // At least a second back: an excess under 31 s would otherwise step by nothing.
        const uint64_t back = static_cast<uint64_t>(std::max<uint32_t>(1, (got - t) / 1000 - 30)) * rate;
        position = alignDown(backBy(position, back), p);
        corrected = true;
        BMEDIA_LOG("%s seekto It's too big input %u now %u\n", kTag, t, got);
        continue;
      }
      // After a step back, a picture earlier than the request is accepted. Without this the search
      // could swing between stepping back and stepping forward.
      if (corrected) first_pass = false;
      if (first_pass && pts != kNoTime && got < t) {
        // For a request of 60,000 ms that finds 55,000 ms, the step is 5 + 1 seconds of data,
        // measured from the picture found, so the search moves past that picture.
        const uint64_t step = alignDown(static_cast<uint64_t>(std::max<uint32_t>(1, (t - got) / 1000) + 1) * rate, p);
        BMEDIA_LOG("%s seekto Result Less Than needed ,in %u out %u\n", kTag, t, got);
        position = me->iframe_start + step;
        if (position < size) continue;
        found = false;  // past the end: search back as for a miss
      } else {
        accepted = true;
        break;
      }
    }
    BMEDIA_LOG("%s seekto Search Failed ,Begin To Back Search \n", kTag);
    first_pass = false;
    // A miss moves the search back by one second of data. At the start of the file, or without a
    // rate, there is nowhere left to move and the seek fails.
    if (position == 0 || rate == 0) return fail();
    const uint64_t step = alignDown(rate, p);
    position = position > step ? position - step : 0;
  }
  if (!accepted) return fail();
  me->end_flag = 0;
  me->cur_pos = me->iframe_start;
  BMEDIA_LOG("%s seekto seek pos %x time %d\n", kTag, static_cast<uint32_t>(me->cur_pos), static_cast<int>(t));
  fileSeek(me->file, me->cur_pos);
  return 0;
}

// Goes straight to the estimated position without looking for a picture, so reading may resume in
// the middle of one; seek_iframe_pos does the search separately, from the cur_pos set here.
int local_mpeg2ts_player_net_seekto(void *handle, uint32_t t, int) {
  Mpeg2TsPlayer *me = self(handle);
  if (!me) return -1;
  uint64_t position = 0;
  if (!positionFor(*me, t, &position, true)) {
    BMEDIA_LOG("%s seekto search error input %u!\n", kTag, t);
    return -1;
  }
  me->cur_pos = position;
  me->end_flag = 0;
  BMEDIA_LOG("%s seekto seek pos %x time %d\n", kTag, static_cast<uint32_t>(position), static_cast<int>(t));
  fileSeek(me->file, me->cur_pos);
  return 0;
}

int local_mpeg2ts_player_seek_iframe_pos(void *handle) {
  Mpeg2TsPlayer *me = self(handle);
  if (!me) return -1;
  int32_t ready = 0;
  local_player_file_ioctl(me->file, LOCAL_FILE_READY_BYTES, &ready);
  const uint64_t n = ready > 0 ? static_cast<uint64_t>(ready) : 0;
  uint32_t pts = kNoTime;
  int result = -1;
  // The search covers only the bytes the source reports as ready. On a miss cur_pos moves past
  // them, so a repeated call continues with the data that follows.
  if (n > 0 && searchPicture(*me, me->cur_pos, me->cur_pos + n, true, &me->iframe_start, &pts,
                             me->info.video_pid) == 0) {
    me->end_flag = 0;
    result = 0;
  } else {
    me->cur_pos += n;
    BMEDIA_LOG("[VOD][LOCAL][AVPLAYER][MPEG2TS], seek i frame error\n");
  }
  fileSeek(me->file, me->cur_pos);
  return result;
}

LocalMediaBlock *local_mpeg2ts_player_iframe_getnext(void *handle, uint32_t t) {
  Mpeg2TsPlayer *me = self(handle);
  if (!me) return nullptr;
  LocalAvInfo &info = me->info;
  if (!me->irregular && t > info.duration) {
    BMEDIA_LOG("%s getnext tpos Overflow input %d\n", kTag, static_cast<int>(t));
    return nullptr;
  }
  const uint64_t size = fileSize(*me);
  uint64_t position = 0;
  if (!positionFor(*me, t, &position, false)) {
    BMEDIA_LOG("%s getnext For Unnormal Ts Seek Failed\n", kTag);
    return nullptr;
  }
  const uint32_t rate = stepRate(*me);
  const uint32_t p = me->packet_size;
  const uint64_t from = me->iframe_end + trickStep(*me, me->speed);
  // Each picture must lie at least one trick step after the previous one, and at most one second
  // of data beyond that. With the step ending at 10,479,588 and a rate of 500,000, a position
  // below that or above 10,979,588 is replaced by 10,479,588.
  if (!me->trick_restart) {
    if (from > position) {
      BMEDIA_LOG("%s getnext set search frompos from speed\n", kTag);
      position = from;
    }
    if (position > from + rate) {
      BMEDIA_LOG("%s getnext perhaps avg bitrate is not accurate\n", kTag);
      position = from;
    }
  }
  auto fail = [&]() -> LocalMediaBlock * {
    me->trick_restart = 0;
    BMEDIA_LOG("%s getnext search error!\n", kTag);
    return nullptr;
  };
  if (position > size) return fail();
  bool corrected = false;
  bool accepted = false;
  for (int repeat = 0; repeat < kSearchRepeats && !accepted; ++repeat) {
    BMEDIA_LOG("%s getnext search from %x\n", kTag, static_cast<uint32_t>(position));
    uint32_t pts = kNoTime;
    if (searchPicture(*me, position, std::min(size, position + kScanWindow), true, &me->iframe_start, &pts,
                      info.video_pid) != 0) {
      BMEDIA_LOG("%s getnext search iframe start pos failed!\n", kTag);
      return fail();
    }
    if (rate == 0) break;  // nothing to correct by: take the I-picture found
    const uint32_t got = diffMs(me->first_pts, pts);
    // A picture without a usable time cannot steer the search, so it moves on by one second of
    // data from that picture and fails once past the end of the file.
    if (pts == kNoTime || got > info.duration) {
      if (pts == kNoTime)
        BMEDIA_LOG("%s getnext We Find A Serious Error,move forward again\n", kTag);
      else
        BMEDIA_LOG("We Find A Serious Error,move forward again  \n");
      position = me->iframe_start + rate;
      corrected = true;
      if (position > size) {
        if (pts == kNoTime)
          BMEDIA_LOG("%s getnext Reach To Find End\n", kTag);
        else
          BMEDIA_LOG("Reach To Find End \n");
        return fail();
      }
      continue;
    }
    BMEDIA_LOG("%s getnext input %u get %u\n", kTag, t, got);
    // The average rate up to this picture suits the correction better than the overall one where
    // the rate varies: byte 20,000,000 at 40,000 ms gives 500,000. Under one second there is no
    // whole second to divide by, so the overall rate is used.
    const uint32_t local = got >= 1000 ? BMediaU64_divU32Quiet(fromU64(me->iframe_start), got / 1000) : 0;
    const uint32_t used = local >= kMinLocalRate ? local : rate;
    if (got > t + kGetnextLateLimitMs) {
      BMEDIA_LOG("%s getnext Iframe time too big %u input %u\n", kTag, got, t);
      BMEDIA_LOG("%s getnext Bitrate_Total %u Bitrate_Tmp %u iframe_start %u\n", kTag, rate, local,
                 static_cast<uint32_t>(me->iframe_start));
      // A picture that is too late is corrected only if no correction came before it. After one it
      // is accepted as it is, which ends the swing between too early and too late.
      if (corrected) {
        BMEDIA_LOG("%s getnext Also too big, discard\n", kTag);
        accepted = true;
        break;
      }
      corrected = true;
      BMEDIA_LOG("%s getnext Try to research \n", kTag);
      const uint64_t back = static_cast<uint64_t>((got - t) / 1000) * used;
      if (me->iframe_start < back) {
        position = 0;
        BMEDIA_LOG("%s getnext We meet error ,this position is not we need\n", kTag);
      } else {
        position = alignDown(me->iframe_start - back, p);
      }
      continue;
    }
    // The picture must be later than the request, so an equal time also moves on. For a request of
    // 30,000 ms that finds 28,500 ms, the step is 1 + 1 seconds of data.
    if (got <= t) {
      BMEDIA_LOG("%s getnext Less Than Need Bitrate_Total %u Bitrate_Tmp %u\n", kTag, rate, used);
      position += static_cast<uint64_t>((t - got) / 1000 + 1) * used;
      corrected = true;
      if (position >= size) return fail();
      continue;
    }
    accepted = true;
  }
  if (!accepted && rate != 0) return fail();
  // The start of the next picture serves as the end of this one, and getBlock reads exactly the
  // range between the two.
  if (searchPicture(*me, me->iframe_start + kIframeEndPackets * p, size, false, &me->iframe_end, nullptr,
                    info.video_pid) != 0) {
    BMEDIA_LOG("%s _getnext search iframe end pos failed!\n", kTag);
    return fail();
  }
  BMEDIA_LOG("%s getnext IFrame %x <--> %x\n", kTag, static_cast<uint32_t>(me->iframe_start),
             static_cast<uint32_t>(me->iframe_end));
  me->trick_restart = 0;
  me->cur_pos = me->iframe_start;
  me->end_flag = 0;
  fileSeek(me->file, me->cur_pos);
  return getBlock(*me);
}

LocalMediaBlock *local_mpeg2ts_player_iframe_getprev(void *handle, uint32_t t) {
  Mpeg2TsPlayer *me = self(handle);
  if (!me) return nullptr;
  LocalAvInfo &info = me->info;
  const uint64_t size = fileSize(*me);
  auto fail = [&]() -> LocalMediaBlock * {
    BMEDIA_LOG("%s getprev  search error!\n", kTag);
    return nullptr;
  };
  if (info.duration == 0 || info.file_size.low == 0) {
    BMEDIA_LOG("%s total_time= %d,filesize.uint64_32l=%d\n", kTag, static_cast<int>(info.duration),
               static_cast<int>(info.file_size.low));
    return fail();
  }
  if (!me->irregular && t > info.duration) {
    BMEDIA_LOG("%s getprev Time Overflow input %d\n", kTag, static_cast<int>(t));
    return nullptr;
  }
  uint64_t position = 0;
  if (!positionFor(*me, t, &position, false)) {
    BMEDIA_LOG("%s getprev For Unnornal Ts Seek Failed\n", kTag);
    return nullptr;
  }
  const uint32_t rate = stepRate(*me);
  const uint32_t p = me->packet_size;
  const uint64_t step = trickStep(*me, me->speed);
  if (!me->trick_restart) {
    // With no room for a whole step before the previous I-picture, backward play has reached the
    // start of the file, and the caller gets nullptr.
    if (me->iframe_start <= step) {
      BMEDIA_LOG("%s me->iframe_start= %u,need_sub=%u\n", kTag, static_cast<uint32_t>(me->iframe_start),
                 static_cast<uint32_t>(step));
      return fail();
    }
    const uint64_t from = me->iframe_start - step;
    // The estimate is kept only if it lies between one and two steps before the previous
    // I-picture. With that picture at 10,000,000 and a step of 200,000, anything outside 9,600,000
    // to 9,800,000 becomes 9,800,000.
    if (position > from || (from > step && from - step > position)) {
      BMEDIA_LOG("%s getprev Adjust for speed cal %u->%u bitrate %u\n", kTag, static_cast<uint32_t>(position),
                 static_cast<uint32_t>(from), rate);
      position = from;
    }
  }
  me->trick_restart = 0;
  uint64_t window_end = position;
  uint64_t at = position;
  bool found = false;
  // The search walks back one read buffer at a time, and after a miss the window ends where the
  // last one began, so no data is scanned twice. Reaching position 0 still searches that last
  // window before giving up.
  for (int tries = 0, repeat = 0; repeat < kSearchRepeats * 4 && !found; ++repeat) {
    if (at == 0) break;
    BMEDIA_LOG("%s getprev File Pos %u\n", kTag, static_cast<uint32_t>(at));
    at = backBy(at, me->read_size);
    uint32_t pts = kNoTime;
    if (searchPicture(*me, at, window_end, true, &me->iframe_start, &pts, info.video_pid) == 0 && pts != kNoTime) {
      const uint32_t got = diffMs(me->first_pts, pts);
      BMEDIA_LOG("%s getprev Get IFrame Time %u Input %u\n", kTag, got, t);
      if (got <= t || rate == 0) {
        BMEDIA_LOG("%s getprev find iframe \n", kTag);
        found = true;
        break;
      }
      // The jump grows with each picture that is too late: at 3 s too late it is 4 seconds of data
      // the first time and 5 the second, so pictures with repeating times cannot hold the search
      // in place.
      const uint64_t back = alignDown(static_cast<uint64_t>((got - t) / 1000 + tries + 1) * rate, p);
      ++tries;
      BMEDIA_LOG("%s getprev PTS Same bigger than input %u get %u\n", kTag, t, got);
      at = at >= back ? at - back : 0;
    }
    if (at == 0) break;
    window_end = at;
  }
  if (!found) return fail();
  if (searchPicture(*me, me->iframe_start + kIframeEndPackets * p + me->pes_to_picture, size, false, &me->iframe_end,
                    nullptr, info.video_pid) != 0) {
    BMEDIA_LOG("%s getprev  search iframe end pos failed!\n", kTag);
    return fail();
  }
  me->cur_pos = me->iframe_start;
  me->end_flag = 0;
  fileSeek(me->file, me->cur_pos);
  BMEDIA_LOG("%s getprev  find iframe all ok\n", kTag);
  return getBlock(*me);
}

LocalMediaBlock *local_mpeg2ts_player_block_getdata(void *handle) {
  Mpeg2TsPlayer *me = self(handle);
  return me ? getBlock(*me) : nullptr;
}

const LocalFormatPlayer *local_mpeg2ts_player_ops(void) {
  // The table is filled once, on the first call, and lives as long as the program, so callers may
  // keep the pointer. Operations not assigned here stay null.
  static const LocalFormatPlayer ops = [] {
    LocalFormatPlayer o{};
    o.create = local_mpeg2ts_player_create;
    o.destroy = local_mpeg2ts_player_destroy;
    o.setspeed = local_mpeg2ts_player_setspeed;
    o.seekto = local_mpeg2ts_player_seekto;
    o.iframe_getnext = local_mpeg2ts_player_iframe_getnext;
    o.iframe_getprev = local_mpeg2ts_player_iframe_getprev;
    o.block_getdata = local_mpeg2ts_player_block_getdata;
    o.seekto_http = local_mpeg2ts_player_net_seekto;
    o.seek_iframe_pos = local_mpeg2ts_player_seek_iframe_pos;
    o.copy_info = local_mpeg2ts_player_getinfo;
    o.reset = local_mpeg2ts_player_reset;
    o.ioctl = local_mpeg2ts_player_ioctl;
    return o;
  }();
  return &ops;
}

}  // extern "C"
