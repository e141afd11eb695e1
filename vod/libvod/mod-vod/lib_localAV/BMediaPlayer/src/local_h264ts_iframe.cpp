// The H.264 TS player's moving parts: the I-frame test (an IDR slice, or an I or SI slice, in
// the first third of a picture), the I-frame search, seeking with its corrections, fast
// forward and rewind by I-frames, and the block pump (whole packets at normal speed, one
// I-frame picture in trick play, the chosen subtitle PID's packets after each normal block).
#include "local_h264ts_internal.h"

#include "bmedia_ts.h"
#include "sdk_ini.h"
#include "sdk_time.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace h264ts {
namespace {

// Each seek or trick search steps by the byte rate; a rate wrong for the file must not keep
// one turning.
constexpr int kSearchRepeats = 64;
// How late a found picture may be, in milliseconds, before a seek goes back for an earlier one. It
// must stay above kSeekBackSeconds: the correction subtracts 20 from the unsigned number of
// seconds late, which the 30000 ms test keeps at 30 or more.
constexpr uint32_t kSeekLateMs = 30000;
constexpr uint32_t kSeekBackSeconds = 20;

// The slice kind of a slice header (without emulation-prevention bytes): 2 for an I or SI
// slice, 8 for B, 4 for P or SP, 0 for a value out of range or a header cut short.
int sliceFlag(const uint8_t *header, uint32_t length) {
  BMediaBitReader bits;
  BMedia_bitreader_init(&bits, header, length);
  bits.bit_pos = 7;
  if (BMedia_bitreader_skip_ue(&bits) < 0) return 0;  // first_mb_in_slice
  const int type = BMedia_bitreader_read_ue(&bits);
  if (type < 0 || type > 9) return 0;
  switch (type % 5) {
    case 1: return 8;
    case 2:
    case 4: return 2;
    default: return 4;
  }
}

// Bytes of a slice NAL unit gathered for its header: first_mb_in_slice and slice_type take
// at most 65 bits each.
constexpr uint32_t kSliceHeaderBytes = 64;

// The video payload that follows a NAL header at `from` in raw transport data: the rest of
// its packet (the next packet starts within 188 bytes), then the payload of the video packets
// after it, up to what the slice header needs.
void gatherPayload(H264TsPlayer &me, const uint8_t *data, uint32_t length, uint32_t from) {
  me.payload_fill = 0;
  auto append = [&](const uint8_t *bytes, uint32_t size) {
    // Clamped to the room left, so once the 64 bytes are full a further call copies nothing.
    const uint32_t take = std::min(size, kSliceHeaderBytes - me.payload_fill);
    std::memcpy(me.payload + me.payload_fill, bytes, take);
    me.payload_fill += take;
  };
  const uint32_t near_end = std::min<uint32_t>(length, from + kPacket);
  uint32_t stop = from;
  // A sync byte can also occur inside the payload, so one counts as the next packet only if
  // another stands 188 bytes later, or if the data ends before that can be checked.
  while (stop < near_end && !(data[stop] == mpeg2ts::kSync && (stop + kPacket >= length || data[stop + kPacket] == mpeg2ts::kSync)))
    ++stop;
  append(data + from, stop - from);
  for (uint32_t at = stop; at + kPacket <= length && me.payload_fill < kSliceHeaderBytes;) {
    if (data[at] != mpeg2ts::kSync) {
      BMEDIA_LOG("%s error  ts start is not 0x47\n", kTag);
      // The search resumes one byte further on, so the byte that failed is not tried again, and
      // gives up if no packet start turns up within two packets.
      const int64_t again = mpeg2ts::firstPacketStart(data, std::min<uint32_t>(length, at + 2 * kPacket), kPacket, at + 1);
      if (again < 0) break;
      at = static_cast<uint32_t>(again);
      continue;
    }
    uint32_t begin = 0, size = 0;
    // Packets of other PIDs lie between the video packets; copying them would put foreign bytes
    // into the slice header.
    if (mpeg2ts::packetPid(data + at) == me.info.video_pid && mpeg2ts::packetPayload(data + at, &begin, &size))
      append(data + at + begin, size);
    at += kPacket;
  }
}

// The NAL unit at the payload buffer's start up to the next 00 00 00 or 00 00 01, copied
// without its emulation-prevention bytes into the NAL buffer.
uint32_t nalLength(const uint8_t *data, uint32_t length) {
  // The test for a third byte of 0 or 1 covers both endings at once. Without one the whole length
  // counts, as the gathered bytes usually stop in mid-slice.
  for (uint32_t i = 0; i + 3 <= length; ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] <= 1) return i;
  return length;
}

void removeEmulationBytes(H264TsPlayer &me, const uint8_t *data, uint32_t length) {
  uint32_t out = 0;
  for (uint32_t i = 0; i < length && out < kBufferSize; ++i) {
    // 00 00 03 01 becomes 00 00 01. Both zeros are written here and i moves past the 03, so the
    // byte after it starts a fresh match. The sequence is dropped only when a further byte follows
    // it.
    if (i + 3 < length && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 3) {
      me.nal[out++] = 0;
      if (out < kBufferSize) me.nal[out++] = 0;
      i += 2;
      continue;
    }
    me.nal[out++] = data[i];
  }
  me.nal_fill = out;
}

}  // namespace

// Returns 0 for an I-frame and -1 for anything else, including an empty range or a failed read. A
// short read is judged on the bytes it delivered.
int checkIframeType(H264TsPlayer &me, uint64_t start, uint64_t end, bool whole) {
  if (end <= start) return -1;
  const uint64_t span = end - start;
  uint64_t want = whole ? span : span / 3;
  // At least one packet is read if the range has one: for a span of 300 bytes a third is 100,
  // which is raised to 188. The upper bound keeps the read within the search buffer.
  want = std::min<uint64_t>(std::max<uint64_t>(alignDown(want), std::min<uint64_t>(span, kPacket)), kBufferSize);
  fileSeek(me, start);
  const int n = fileRead(me, me.search, static_cast<uint32_t>(want));
  if (n <= 0) return -1;
  return checkIframeData(me, me.search, static_cast<uint32_t>(n));
}

int checkIframeData(H264TsPlayer &me, const uint8_t *data, uint32_t length) {
  bool sps = false;
  for (uint32_t i = 0; i + 3 < length; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    // The low five bits are the NAL type: 0x67 gives 7 (sequence parameters), 0x65 gives 5 (IDR
    // slice), 0x41 gives 1 (non-IDR slice).
    const uint32_t type = data[i + 3] & 0x1F;
    if (type == 7) {
      sps = true;
    } else if (type == 5) {
      BMEDIA_LOG("%s check_iframe_type Find NAL_IDR_SLICE \n", kTag);
      if (!sps) BMEDIA_LOG("%s There Perhaps has an error cause no sps info\n", kTag);
      BMEDIA_LOG("%s find I frame\n", kTag);
      return 0;
    } else if (type == 1 || type == 2) {
      gatherPayload(me, data, length, i + 4);
      if (me.payload_fill == 0) return -1;
      const uint32_t nal = nalLength(me.payload, me.payload_fill);
      removeEmulationBytes(me, me.payload, nal);
      if (sliceFlag(me.nal, me.nal_fill) == 2) {
        BMEDIA_LOG("%s check_iframe_type Find BLOCK_FLAG_TYPE_I\n", kTag);
        BMEDIA_LOG("%s find I frame\n", kTag);
        return 0;
      }
      i += 3;
    }
  }
  BMEDIA_LOG("%s Not Iframe , find_sps = %d ,find_idr = %d \n", kTag, sps ? 1 : 0, 0);
  return -1;
}

// Walks from one video PES to the next; a picture is the range from one PES start to the following
// one, so a last PES with no successor is not reported. On success pts receives the stamp of the
// PES that ends the picture. On failure start and end are written only if some PES was seen.
int searchIframe(H264TsPlayer &me, uint64_t from, uint64_t to, uint64_t *start, uint64_t *end, uint32_t *pts) {
  const int64_t began = sdk_time_getMs();
  BMEDIA_LOG("%s  search_iframe_pos search start %u \n", kTag, static_cast<uint32_t>(from));
  Pes a;
  bool examined = false;
  uint64_t first = 0;
  // One call covers at most kScanLimit bytes, so a failure does not mean that the rest of the file
  // holds no I-frame.
  const uint64_t limit = std::min(to, from + kScanLimit);
  if (searchPes(me, from, limit, false, &a) == 0) {
    examined = true;
    first = a.pos;
    while (a.pos < limit) {
      // A stated PES length lets the walk jump over the picture's data. With a length of one
      // packet or less there is nothing to jump by, so it goes on a packet at a time with the full
      // search.
      uint64_t step = alignDown(a.length);
      bool quick = true;
      if (a.length <= kPacket) {
        BMEDIA_LOG("%s Pes Offset ==0 or < BMEDIA_TS_SECTION_LEN \n", kTag);
        step = kPacket;
        quick = false;
      }
      Pes b;
      // The jump may land where the quick search finds nothing, so the same place is searched
      // again in full before the walk ends.
      if (searchPes(me, a.pos + step, limit, quick, &b) != 0 &&
          (!quick || searchPes(me, a.pos + step, limit, false, &b) != 0))
        break;
      if (checkIframeType(me, a.pos, b.pos, false) == 0) {
        *start = a.pos;
        *end = b.pos;
        *pts = b.pts;
        BMEDIA_LOG("%s  search_iframe_pos search end time used %u \n", kTag,
                   static_cast<uint32_t>(sdk_time_getMs() - began));
        BMEDIA_LOG("%s  search_iframe_pos get picture ok %x<--->%x! size %u \n", kTag, static_cast<uint32_t>(a.pos),
                   static_cast<uint32_t>(b.pos), static_cast<uint32_t>(b.pos - a.pos));
        return 0;
      }
      a = b;
    }
  }
  BMEDIA_LOG("%s search_iframe_pos search failed time used %u \n", kTag, static_cast<uint32_t>(sdk_time_getMs() - began));
  // An end of 0 marks the failure as one that did examine PES starts. The start handed back lies
  // one packet past the first of them, so an earlier search bounded by it can still see that PES
  // and use it as the end of the picture before.
  if (examined) {
    *start = first + kPacket;
    *end = 0;
  }
  return -1;
}

namespace {

H264TsPlayer *self(void *handle) { return static_cast<H264TsPlayer *>(handle); }
uint8_t *blockData(LocalMediaBlock *block) { return reinterpret_cast<uint8_t *>(block) + kBlockDataOffset; }

// The file sizes are whole packets: 37600 is 200, 94000 is 500 and 150400 is 800. Reads from an
// aligned position therefore stay aligned, which the packet loops over the block rely on.
uint32_t normalReadSize(const H264TsPlayer &me) {
  if (me.source_kind != LOCAL_URL_FILE) return kNetworkBlock;
  if (me.info.video.width >= 1280) return me.info.audio_num > 1 ? 150400 : 94000;
  return 37600;
}

// The AC-3 track that carries E-AC-3 frames becomes E-AC-3; 0 when the codec changed.
int checkAudioCodec(H264TsPlayer &me, const uint8_t *data, uint32_t length) {
  LocalAvInfo &info = me.info;
  if (info.aud_chnl_sel < 0 || info.aud_chnl_sel >= LOCAL_AV_MAX_AUDIO) return -1;
  LocalAvAudio &track = info.audio[info.aud_chnl_sel];
  int32_t offset = -1;
  if (BMedia_ts_find_pusi_packet(static_cast<uint16_t>(track.pid), data, length, &offset, kPacket) != 0 || offset < 0 ||
      (track.codec != 6 && track.codec != 7))
    return -1;
  // Collects the start of one audio PES, whose header may be spread over several packets.
  uint8_t area[188];
  uint32_t fill = 0;
  int codec = 0;
  bool recognised = false;
  for (uint32_t at = static_cast<uint32_t>(offset); at + kPacket <= length && !recognised; at += kPacket) {
    uint32_t begin = 0, size = 0;
    if (mpeg2ts::packetPid(data + at) != static_cast<uint16_t>(track.pid) || !mpeg2ts::packetPayload(data + at, &begin, &size))
      continue;
    const uint32_t take = std::min<uint32_t>(size, sizeof area - fill);
    std::memcpy(area + fill, data + at + begin, take);
    fill += take;
    // Byte 8 holds the length of the optional header, so a value of 10 means 19 bytes must be
    // present before the audio. The test for fewer than 10 comes first, as area[8] is not yet
    // filled then.
    if (fill < 10 || fill < 9u + area[8]) {
      if (fill == sizeof area) break;
      continue;
    }
    const uint32_t flags = area[7] >> 6;
    // The two flag bits tell which stamps are present: 2 is a PTS of 5 bytes, so audio starts at
    // 14; 3 is PTS and DTS, 10 bytes, so it starts at 19.
    const uint32_t audio = 9u + (flags == 2 ? 5u : flags == 3 ? 10u : 0u);
    // Needs six bytes of audio; with fewer, or if they are not recognised, the loop adds the next
    // packet until the area is full.
    if (audio + 6 <= fill) recognised = BMedia_ac3_get_codec(area + audio, static_cast<int>(fill - audio), &codec) == 0;
    if (!recognised && fill == sizeof area) break;
  }
  int result = -1;
  if (recognised && codec == track.codec) {
    BMEDIA_LOG("%s  Check Audio Codec no changed\n", kTag);
  } else if (recognised) {
    BMEDIA_LOG("%s  Check Audio Codec changed codec_id: %d->%d\n", kTag, track.codec, codec);
    track.codec = codec;
    BMedia_audio_codec_name(codec, track.codec_name);
    if (info.aud_chnl_sel == 0 || info.audio_type == 6 || info.audio_type == 7) info.audio_type = static_cast<uint16_t>(codec);
    result = 0;
  }
  BMEDIA_LOG("%s  Check Audio Codec Finished\n", kTag);
  return result;
}

// Looked up for each block rather than kept. A missing entry counts as off.
bool codecCheckOn() {
  const char *value = sdk_ini_getString("check-audio-codec-change");
  return value && strcasecmp(value, "yes") == 0;
}

// Marks the end of playback for a read error and the end of the file alike. A successful seek or
// trick search clears the flag again.
LocalMediaBlock *readFailed(H264TsPlayer &me) {
  me.end_flag = 1;
  BMEDIA_LOG("%s read block return err\n", kTag);
  return nullptr;
}

// Only logs what the trick block starts with; the block is delivered whatever the result.
void checkPesStart(const H264TsPlayer &me, const uint8_t *data) {
  if (data[0] != mpeg2ts::kSync) {
    BMEDIA_LOG("%s check pes data error start from not 0x47\n", kTag);
    return;
  }
  if (mpeg2ts::packetPid(data) != me.info.video_pid) {
    BMEDIA_LOG("%s check pes Not Video Pid \n", kTag);
    return;
  }
  if (data[1] & 0x40)
    BMEDIA_LOG("%s Yes It's PES START VPID=%x \n", kTag, static_cast<unsigned>(me.info.video_pid));
  else
    BMEDIA_LOG("%s No It is not PES START \n", kTag);
}

// Hands out the player's own blocks, not copies: the next call reuses the main block, so the
// caller must be done with its data by then. Speeds 0 and 1 read on from cur_pos; any other speed
// reads the picture between iframe_start and iframe_end.
LocalMediaBlock *readBlock(H264TsPlayer &me) {
  LocalMediaBlock *block = me.main_block;
  block->data = blockData(block);
  const bool normal = me.speed == 1 || me.speed == 0;
  if (!normal) {
    uint64_t span = me.iframe_end > me.iframe_start ? me.iframe_end - me.iframe_start : 0;
    // The packet that starts the next video PES goes with the picture: a PES without a stated
    // length ends only there, and the decoder drops a PES still open when the next trick
    // block's packets break the continuity count.
    if (span > 0 && me.iframe_end + kPacket <= fileSize(me)) span += kPacket;
    // A span of 0 means that no picture has been found since trick play began, as setspeed sets
    // both ends to the same place.
    if (span == 0 || span > me.main_capacity) {
      BMEDIA_LOG("%s read data failed\n", kTag);
      return readFailed(me);
    }
    fileSeek(me, me.iframe_start);
    const int n = fileRead(me, block->data, static_cast<uint32_t>(span));
    // A picture read only in part is refused. The negative case needs its own test, since cast to
    // unsigned it would look larger than span.
    if (n < 0 || static_cast<uint64_t>(n) < span) {
      BMEDIA_LOG("%s read data failed\n", kTag);
      return readFailed(me);
    }
    block->length = static_cast<uint32_t>(span);
    checkPesStart(me, block->data);
    // The extra packet is not counted, so normal play resumes at the very PES start that was sent
    // along with this picture.
    me.cur_pos = me.iframe_end;
  } else if (me.subtitle_pending) {
    block = me.subtitle_block;
  } else {
    // The I-frame searches move the file position, so a file is put back to cur_pos before each
    // read. Other sources are read on in sequence.
    if (me.source_kind == LOCAL_URL_FILE) fileSeek(me, me.cur_pos);
    const uint32_t want = std::min(normalReadSize(me), me.main_capacity);
    const int n = fileRead(me, block->data, want);
    if (n <= 0) {
      BMEDIA_LOG("%s read data failed\n", kTag);
      return readFailed(me);
    }
    block->length = static_cast<uint32_t>(n);
    me.cur_pos += static_cast<uint32_t>(n);
  }
  if (me.subtitle_pending) {
    me.subtitle_pending = 0;
    BMEDIA_LOG("%s read block size %u time %u pts=%u\n", kTag, block->length, block->time, block->time);
    return block;
  }
  block->kind = 1;
  if (codecCheckOn() && checkAudioCodec(me, block->data, block->length) == 0 && me.callback)
    me.callback(0, kMediaInfoChanged, 0, 0);
  const uint32_t pts = blockPts(me, block->data, block->length);
  // Without a stamp the block keeps the time of the one before it, because the same main block is
  // reused.
  if (pts != kNoPts) block->time = diffMs(me.first_pts, pts);
  const int32_t cur = me.info.subt_chnl_sel;
  if (normal && cur >= 0 && cur < LOCAL_AV_MAX_SUBTITLE && me.info.subt[cur].kind == kSubtitleKind) {
    LocalMediaBlock *subtitle = me.subtitle_block;
    subtitle->data = blockData(subtitle);
    const uint32_t room = kBufferSize - kBlockDataOffset;
    uint32_t kept = 0;
    const uint16_t pid = static_cast<uint16_t>(me.info.subt[cur].pid);
    // Only whole packets are copied. The room is what remains of the buffer after the block
    // header; matching packets beyond it are left out.
    for (uint32_t at = 0; at + kPacket <= block->length && kept + kPacket <= room; at += kPacket) {
      if (mpeg2ts::packetPid(block->data + at) != pid) continue;
      std::memcpy(subtitle->data + kept, block->data + at, kPacket);
      kept += kPacket;
    }
    subtitle->length = kept;
    subtitle->time = block->time;
    subtitle->kind = 2;
    // Set even if no packet matched, so a subtitle block may have length 0.
    me.subtitle_pending = 1;
  }
  BMEDIA_LOG("%s read block size %u time %u pts=%u\n", kTag, block->length, block->time, pts);
  return block;
}

// Assumes an even byte rate over the file, so the result is only an estimate that the searches
// refine. With 1880000000 bytes and 1000000 ms, t = 250000 gives 470000000. An unknown duration of
// 0 gives the start of the file.
uint64_t positionFor(const H264TsPlayer &me, uint32_t t) {
  const uint64_t duration = me.info.duration;
  return duration ? alignDown(fileSize(me) * t / duration) : 0;
}

// Stops at 0, since an unsigned subtraction would wrap to a position far past the end.
uint64_t backBy(uint64_t position, uint64_t step) { return position > step ? position - step : 0; }

// The next I-frame from `from` that fits the main block: a larger picture is passed over
// (a cut one would decode to garbage).
int searchFittingIframe(H264TsPlayer &me, uint64_t from, uint32_t *pts) {
  const uint64_t size = fileSize(me);
  for (int repeat = 0; repeat < kSearchRepeats; ++repeat) {
    if (searchIframe(me, from, size, &me.iframe_start, &me.iframe_end, pts) != 0) return -1;
    // The extra packet is the one that readBlock adds after the picture; without it a picture that
    // just fits here would be refused there.
    if (me.iframe_end - me.iframe_start + kPacket <= me.main_capacity) return 0;
    if (!me.oversize_logged) {
      me.oversize_logged = 1;
      BMEDIA_LOG("%s I frame of %u bytes is larger than the block, skipped\n", kTag,
                 static_cast<uint32_t>(me.iframe_end - me.iframe_start));
    }
    from = me.iframe_end;
  }
  return -1;
}

}  // namespace
}  // namespace h264ts

using namespace h264ts;

extern "C" {

int local_h264ts_player_setspeed(void *handle, int speed) {
  H264TsPlayer *me = self(handle);
  if (!me) return -1;
  // Leaving normal speed makes an empty picture range at the present place and asks the next trick
  // call to start from its time argument. A change between two trick speeds keeps the last
  // picture, so the stepping goes on from there.
  if ((speed > 1 || speed < 0) && me->speed == 1) {
    me->iframe_start = me->iframe_end = me->cur_pos;
    me->trick_restart = 1;
  }
  me->speed = speed;
  BMEDIA_LOG("%s set speed to %d \n", kTag, speed);
  return -1;
}

// Estimates a position from the time, finds an I-frame there and corrects by its stamp: back if it
// is over 30 seconds late, forward once if it is early. The result stays in local variables until
// it is accepted, so a failed search leaves the player's positions as they were.
int local_h264ts_player_seekto(void *handle, uint32_t t) {
  H264TsPlayer *me = self(handle);
  if (!me) return -1;
  BMEDIA_LOG("%s seekto time input %d \n", kTag, static_cast<int>(t));
  if (t > me->info.duration) {
    BMEDIA_LOG("%s Time Overflow \n", kTag);
    return 0;
  }
  const uint64_t size = fileSize(*me);
  // Used as bytes per second: seconds times rate gives a distance in the file.
  const uint64_t rate = me->info.avg_bitrate;
  uint64_t position = positionFor(*me, t);
  // first allows a single forward correction; overshot records that a backward one was made.
  bool first = true, overshot = false, accepted = false;
  uint64_t start = 0, end = 0;
  // After a failed search the data from its start on holds no I-frame: the search from a step
  // back need only reach a picture that began before it, not scan to the end again.
  uint64_t to = size;
  const uint64_t straddle = std::max<uint64_t>(me->main_capacity, kBufferSize);
  for (int repeat = 0; repeat < kSearchRepeats && !accepted; ++repeat) {
    uint32_t pts = kNoPts;
    bool back = false;
    const uint64_t from = position;
    const int found = searchIframe(*me, position, to, &start, &end, &pts);
    // The narrowed limit holds for one search only; the next one may again run to the end unless
    // this one fails too.
    to = size;
    if (found != 0) {
      BMEDIA_LOG("%s Search Failed ,Begin To Back Search \n", kTag);
      back = true;
      to = std::min(size, from + straddle);
    } else {
      const uint32_t got = diffMs(me->first_pts, pts);
      BMEDIA_LOG("%s pts_start:%d,pts_current:%d,temp_time:%d!\n", kTag, static_cast<int>(me->first_pts),
                 static_cast<int>(pts), static_cast<int>(got));
      // Back by the seconds too late less 20. A correction beyond the start stops at 0, and
      // what is found from there is taken (a stamp jump near the start cannot be corrected).
      if (pts != kNoPts && got > t + kSeekLateMs && !(overshot && position == 0)) {
        // A picture 45 seconds late gives 45 - 20 = 25 seconds of data to go back, aiming to land
        // somewhat after the requested time but within the accepted 30 seconds.
        const uint64_t seconds = (got - t) / 1000 - kSeekBackSeconds;
        position = alignDown(backBy(position, seconds * rate));
        overshot = true;
        BMEDIA_LOG("%s It's too big input %u now %u !\n", kTag, t, got);
        continue;
      }
      // After a step back no step forward is allowed, or the search could swing between the two
      // until its repeats run out.
      if (overshot) first = false;
      if (first && pts != kNoPts && got < t) {
        // 7500 ms early gives step 7 and a jump of 8 seconds past the picture's end; 400 ms early
        // gives step 1 and a jump of 2 seconds.
        const uint64_t step = std::max<uint32_t>(1, (t - got) / 1000);
        position = alignDown(end + (step + 1) * rate);
        BMEDIA_LOG("%s Search Pos Less Than needed ,continue \n", kTag);
        if (position < size) {
          first = false;
          continue;
        }
        back = true;
      } else {
        accepted = true;
      }
    }
    // Reached when nothing was found or the forward jump left the file. Each pass goes back 5
    // seconds of data, and a search that already began at 0 ends the loop.
    if (back) {
      first = false;
      if (position == 0) break;
      position = alignDown(backBy(position, alignDown(5 * rate)));
    }
  }
  if (!accepted) {
    BMEDIA_LOG("%s seekto search error!\n", kTag);
    return -1;
  }
  me->iframe_start = start;
  me->iframe_end = end;
  me->cur_pos = start;
  me->end_flag = 0;
  BMEDIA_LOG("%s seek pos %x time %d\n", kTag, static_cast<uint32_t>(me->cur_pos), static_cast<int>(t));
  fileSeek(*me, me->cur_pos);
  return 0;
}

// Finds the I-frame for the next fast-forward step and returns it through readBlock, which picks
// its mode by me.speed, so a trick speed has to be set beforehand.
LocalMediaBlock *local_h264ts_player_iframe_getnext(void *handle, uint32_t t) {
  H264TsPlayer *me = self(handle);
  if (!me) return nullptr;
  const int64_t began = sdk_time_getMs();
  BMEDIA_LOG("%s iframe getnext search input %u\n", kTag, t);
  auto fail = [&]() -> LocalMediaBlock * {
    me->trick_restart = 0;
    BMEDIA_LOG("%s iframe_getnext search error!\n", kTag);
    return nullptr;
  };
  if (t >= me->info.duration) {
    BMEDIA_LOG("%s Input Time Overflow!\n", kTag);
    return fail();
  }
  const int64_t rate = me->info.avg_bitrate;
  uint64_t position = 0;
  if (me->trick_restart) {
    if (t > 1000) t -= 1000;
    // The first step starts a second before t, but not beyond the place where normal play stopped,
    // so a wrong estimate cannot skip ahead.
    position = std::min(positionFor(*me, t), me->cur_pos);
  } else {
    const int speed = std::abs(me->speed);
    // Half a second of data up to speed 4, then speed 8 gives 2 seconds and speed 16 gives 3. The
    // 18800 bytes (100 packets) taken off can make the step negative at a low rate, hence the
    // signed type and the test below.
    int64_t step = speed <= 4 ? rate / 2 : (speed / 8 + 1) * rate;
    step -= 18800;
    position = me->iframe_end + (step > 0 ? alignDown(static_cast<uint64_t>(step)) : 0);
  }
  me->trick_restart = 0;
  // searchFittingIframe writes straight into the player's range, even when it fails, so the old
  // range is kept to be put back.
  const uint64_t keep_start = me->iframe_start, keep_end = me->iframe_end;
  uint32_t pts = kNoPts;
  if (position > fileSize(*me) || searchFittingIframe(*me, position, &pts) != 0) {
    me->iframe_start = keep_start;
    me->iframe_end = keep_end;
    return fail();
  }
  me->cur_pos = me->iframe_start;
  me->end_flag = 0;
  fileSeek(*me, me->cur_pos);
  BMEDIA_LOG("%s iframe_getnext time used=%u \n", kTag, static_cast<uint32_t>(sdk_time_getMs() - began));
  return readBlock(*me);
}

// Steps back from the last picture, then moves a window towards the file start until it holds an
// I-frame that fits the block and is not later than t.
LocalMediaBlock *local_h264ts_player_iframe_getprev(void *handle, uint32_t t) {
  H264TsPlayer *me = self(handle);
  if (!me) return nullptr;
  BMEDIA_LOG("%s iframe_getprev search input %u\n", kTag, t);
  auto fail = [&]() -> LocalMediaBlock * {
    me->trick_restart = 0;
    BMEDIA_LOG("%s iframe_getprev search error!\n", kTag);
    return nullptr;
  };
  if (t >= me->info.duration) {
    BMEDIA_LOG("%s Time Overflow \n", kTag);
    return fail();
  }
  const uint64_t rate = me->info.avg_bitrate;
  uint64_t position = 0;
  if (me->trick_restart) {
    if (t > 1000) t -= 1000;
    position = positionFor(*me, t);
  } else {
    const uint64_t speed = static_cast<uint64_t>(std::abs(me->speed));
    // Speed 4 goes back 4 seconds of data, speed 8 goes back 5 and speed 16 goes back 9.
    const uint64_t step = alignDown(speed <= 4 ? speed * rate : (speed / 2 + 1) * rate);
    if (me->iframe_start <= step) return fail();
    position = me->iframe_start - step;
  }
  me->trick_restart = 0;
  // search_end is the limit of the searched data; window is its start and drops by one buffer size
  // in each pass.
  uint64_t search_end = position, window = position;
  uint64_t start = 0, end = 0;
  bool found = false;
  for (int retry = 0, repeat = 0; window > 0 && repeat < kSearchRepeats * 4; ++repeat) {
    if (window < kBufferSize) BMEDIA_LOG("%s iframe_getprev reach to file start\n", kTag);
    window = backBy(window, kBufferSize);
    uint32_t pts = kNoPts;
    if (searchIframe(*me, window, search_end, &start, &end, &pts) == 0 &&
        end - start + kPacket <= me->main_capacity) {
      const uint32_t got = diffMs(me->first_pts, pts);
      // A picture without a stamp is accepted, as there is nothing to compare with t.
      if (pts == kNoPts || got <= t) {
        BMEDIA_LOG("%s iframe_getprev Find IFrame Pts %x \n", kTag, pts);
        found = true;
        break;
      }
      // The distance grows by 4 seconds with each retry so that the same picture is not found for
      // ever: 3 seconds too late goes back 7 seconds at first, 11 if that happens on the next
      // retry.
      const uint64_t back = alignDown(((got - t) / 1000 + 4ull * retry + 4) * rate);
      ++retry;
      if (window > back) {
        window -= back;
        BMEDIA_LOG("%s iframe_getprev Frame Same To Last Research Again input %u get %u\n", kTag, t, got);
      } else if (window == 0) {
        // The search already began at the first byte, so there is no earlier picture to find.
        break;
      } else {
        window = 0;
      }
      // The window start is where the next pass ends its backward step from.
      window += kBufferSize;
      // Keeps the window from starting beyond the data still to be searched.
      window = std::min(window, search_end);
    } else if (end == 0 && start > 0) {
      // The failed search found no I-frame from its first PES on, so the next window need only
      // reach that PES, where an earlier picture may end.
      search_end = std::min(search_end, start);
    }
  }
  if (!found) return fail();
  me->iframe_start = start;
  me->iframe_end = end;
  me->cur_pos = start;
  me->end_flag = 0;
  fileSeek(*me, me->cur_pos);
  return readBlock(*me);
}

// Serves both modes. At a trick speed it does not search but reads the last found picture again.
LocalMediaBlock *local_h264ts_player_block_getdata(void *handle) {
  H264TsPlayer *me = self(handle);
  return me ? readBlock(*me) : nullptr;
}

}  // extern "C"
