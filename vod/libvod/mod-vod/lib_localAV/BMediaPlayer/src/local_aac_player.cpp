// The AAC ADTS format player: the ADTS header reader, the probe, create with its frame count,
// one frame per block, and the seeks it shares in form with the MP3 player.
#include "local_aac_player.h"

#include "bmedia.h"
#include "bmedia_log.h"
#include "local_audio_frames.h"
#include "sdk_os.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace {

using localaudio::FrameIndexEntry;
using localaudio::readSome;
using localaudio::seekFile;
using localaudio::toWords;

// Plays AAC in ADTS framing from a local or still downloading file, one frame per block. Create
// lays out a single caller-supplied memory area, finds the first header, walks the frames to build
// a seek index and settles the duration. The fields position, bytes_delivered and frame_counter
// belong together: the first is the file offset of the next frame, the other two give the block
// times, so a successful seek sets all three. An indexed seek lands on a counted frame, while a
// buffered seek lands on an estimated byte and seek_iframe_pos then moves on to a real header.
// Callers reach the player through the function table at the end.
constexpr const char *kTag = "[VOD][LOCAL][AVPLAYER][AAC]";
constexpr int kProbeBytes = 65536;
constexpr int kReadBuffer = 92160;
constexpr int kBlockBuffer = 51200;
constexpr int kLocalFirstRead = 2048;
constexpr int kHeader = 7;
constexpr int kCreateWaitMs = 30000;
constexpr int kPollMs = 2;
constexpr int kIframeWindow = 3072;
constexpr int kMinCachedBeforePlay = 4096;
constexpr int kCountedSeconds = 5;  // of a downloaded source, for its average bitrate
constexpr uint16_t kCodecAac = 4;
constexpr int kBlockTag = 26;
// Indexed by the header's four-bit rate field, so all sixteen slots must exist. Index 4 gives
// 44100; indices 13 to 15 give 0, which every division by a rate has to expect.
constexpr std::array<int32_t, 16> kRates{96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                         16000, 12000, 11025, 8000,  7350,  0,     0,     0};

// Sits at the very start of the work memory given to create, and the handle is simply its address.
// The three pointers at the end lead into the same memory, so nothing here is freed.
struct AacPlayer {
  int file = 0;
  uint64_t start_offset = 0;
  uint64_t data_start = 0;
  uint64_t position = 0;  // the next byte to deliver
  int url_kind = 0;
  int platform = 0;
  uint32_t total_frames = 0;
  int32_t frame_counter = 0;
  int32_t first_frame_length = 0;
  uint32_t sample_rate = 0;
  int32_t samples_per_frame = 0;
  uint64_t bytes_delivered = 0;
  int vbr = 0;
  int pending_held = 0;  // a downloaded frame whose body arrived short, held in the block's data
  // Full length of the held frame, its header included, so the bytes still to read are this minus
  // pending_held. Both are zero when no frame is held.
  int pending_needed = 0;
  int index_step = 0;
  int index_count = 0;
  int index_capacity = 0;
  uint64_t total_bytes_counted = 0;
  uint32_t seek_time = 0;
  LocalAvInfo info{};
  uint64_t file_length = 0;
  uint32_t total_time = 0;
  int ins_id = 0;
  int64_t deadline = 0;  // of create's waits for downloaded data
  uint8_t *read_buffer = nullptr;
  LocalMediaBlock *block = nullptr;
  FrameIndexEntry *index = nullptr;
};

// Rounded up to a multiple of 16, so a record of 600 bytes would take 608. The read and block
// buffers are also multiples of 16 long, which keeps the block and the index as well aligned as
// the work memory itself.
constexpr size_t kRecordBytes = (sizeof(AacPlayer) + 15) & ~size_t{15};

AacPlayer *self(void *handle) { return static_cast<AacPlayer *>(handle); }
// The mask leaves out the MPEG version bit and the protection bit but does test the two layer
// bits. FF F1 and FF F9 therefore pass, while FF FB, an MP3 header, gives F2 and is refused.
bool isSync(const uint8_t *p) { return p[0] == 0xFF && (p[1] & 0xF6) == 0xF0; }
bool downloaded(const AacPlayer &me) { return me.url_kind > LOCAL_URL_DVB; }
bool isNetwork(const AacPlayer &me) { return me.url_kind >= LOCAL_URL_HTTP; }

// Create's wait until `bytes` are cached or the download has ended; false when the time is up.
bool waitFor(const AacPlayer &me, int bytes) {
  if (!downloaded(me)) return true;
  // An ended download also finishes the wait, so a file shorter than the request does not run into
  // the time limit. Callers must then cope with fewer bytes than they asked for. The deadline is
  // set once in create, so all its waits share the same 30 seconds.
  while (!localaudio::downloadEnded(me.file) && localaudio::cachedBytes(me.file) < bytes) {
    if (sdk_time_getMs() > me.deadline) {
      BMEDIA_LOG("%s data wait time out\n", kTag);
      return false;
    }
    sdk_os_sleep(kPollMs);
  }
  return true;
}

// The first offset of bytes[1, length - kHeader] where an ADTS header reads, else the offset
// past the bytes a header could still start in.
int nextSync(const uint8_t *bytes, int length) {
  // Starts at 1 because the header at offset 0 has already failed. Testing isSync first keeps the
  // header reader from logging a failure for each byte passed over.
  for (int i = 1; i + kHeader <= length; ++i)
    if (isSync(bytes + i) && local_aac_player_read_ADTS_header(bytes + i, nullptr) > 0) return i;
  // With 2048 bytes the last offset tested is 2041, so 2042 is returned; with just a 7-byte header
  // the result is 1. It is never below 1, so the caller moves on each time.
  return std::max(1, length - kHeader + 1);
}

// Counts the frames from the position into the index; downloaded sources stop after about five
// seconds of them. Every frame's length goes into the bytes counted.
void calFrames(AacPlayer &me) {
  // The walk uses the player's own position as its cursor, and this copy puts it back on the first
  // frame afterwards. The file's read offset is not put back, so create has to seek again.
  const uint64_t saved = me.position;
  BMEDIA_LOG("%s[CalFrames] startfrom %u\n", kTag, static_cast<unsigned>(me.position));
  uint8_t *buf = me.read_buffer;
  int held = 0, at = 0, last = kHeader + 1;
  uint32_t frame = 0;
  me.index_count = me.index_step = 0;
  me.total_bytes_counted = 0;
  for (;;) {
    // Fewer than seven bytes left cannot hold a header. Reading again from position, not from the
    // end of the buffer, brings a header cut by the buffer's end back whole.
    if (held - at < kHeader) {
      // The length of the frame just passed serves as the estimate of how much must be cached
      // before reading on. A timeout ends the count but keeps the frames found so far.
      if (!waitFor(me, last)) break;
      seekFile(me.file, me.position);
      held = readSome(me.file, buf, kReadBuffer);
      at = 0;
    }
    if (held - at <= kHeader) break;
    AdtsHeaderInfo h{};
    const int length = local_aac_player_read_ADTS_header(buf + at, &h);
    if (length <= 0) {
      BMEDIA_LOG("%s framelen==0 Error happened\n", kTag);
      break;
    }
    // The index spacing is chosen once, from the length of the first frame, the file length and
    // the room for entries. Later frames of other lengths do not change it.
    if (frame == 0) me.index_step = localaudio::indexStep(me.file_length, length, me.index_capacity);
    const bool due = localaudio::indexDue(frame, me.index_step);
    if (due && me.index_count < me.index_capacity)
      me.index[me.index_count++] = {frame, toWords(me.position)};
    else if (due)
      BMEDIA_LOG("%sIdx Buff Not Enough \n", kTag);
    me.total_bytes_counted += static_cast<uint64_t>(length);
    ++frame;
    last = length;
    at += length;
    me.position += static_cast<uint64_t>(length);
    if (at > held) held = at;  // the frame ran past the bytes held: read on behind it
    // At 44100 Hz with 1024 samples per frame the integer division gives 43 frames a second, so
    // the limit is 215 and the walk stops after frame 216. The samples check also guards the
    // division.
    if (downloaded(me) && h.samples_per_frame > 0 &&
        frame > static_cast<uint32_t>(kCountedSeconds * (h.sample_rate / h.samples_per_frame)))
      break;
  }
  me.total_frames = frame;
  me.position = saved;
  BMEDIA_LOG("%sFrame Cal Finished total=%d\n", kTag, static_cast<int>(frame));
}

// Finds the first frame: zero bytes are skipped, and the first non-zero byte must start an
// ADTS header, in this read or a later one.
bool findFirstFrame(AacPlayer &me) {
  uint64_t chunk = 0;
  for (;;) {
    if (!waitFor(me, kReadBuffer)) return false;
    seekFile(me.file, chunk);
    const int n = readSome(me.file, me.read_buffer, kReadBuffer);
    if (n <= 0) return false;
    // Leading zero bytes are padding to be passed over. A read made up entirely of zeros ends the
    // search as a failure.
    int s = 0;
    while (s < n && me.read_buffer[s] == 0) ++s;
    if (s == n) return false;
    me.start_offset = me.position = chunk + static_cast<uint64_t>(s);
    AdtsHeaderInfo h{};
    if (n - s >= kHeader && local_aac_player_read_ADTS_header(me.read_buffer + s, &h) > 0) {
      me.first_frame_length = h.frame_length;
      me.sample_rate = static_cast<uint32_t>(h.sample_rate);
      me.samples_per_frame = h.samples_per_frame;
      me.vbr = h.vbr;
      LocalAvAudio &a = me.info.audio[0];
      a.valid = 1;
      a.channels = static_cast<uint16_t>(h.channels);
      // The track's sample-rate word of AAC holds the sampling-frequency index.
      a.sample_rate = h.rate_index;
      // The header reader adds one to the two-bit field, and this takes it off again, so the track
      // carries the raw value.
      a.profile = h.object_type - 1;
      // For this format the field carries the samples per frame, such as 1024, and not a sample
      // width.
      a.bits_per_sample = static_cast<uint16_t>(h.samples_per_frame);
      a.bit_rate = h.bitrate;
      return true;
    }
    chunk += static_cast<uint64_t>(n);
  }
}

}  // namespace

extern "C" {

// The caller must provide seven readable bytes, since just the pointer and the sync bits are
// checked before the rest is used. A null info is allowed when the length alone is wanted. The
// return value is the whole frame length, header included, or -1.
int local_aac_player_read_ADTS_header(const uint8_t *p, AdtsHeaderInfo *info) {
  if (!p || !isSync(p)) {
    if (p) BMEDIA_LOG("%s local_aac_player_read_ADTS_header failed \n", kTag);
    return -1;
  }
  // The 13-bit length is spread over three bytes: two bits, eight bits, three bits. With p[3] =
  // 0x80, p[4] = 0x2E and p[5] = 0x7F it is 0 + 368 + 3 = 371.
  const int length = ((p[3] & 0x03) << 11) | (p[4] << 3) | (p[5] >> 5);
  // A length inside the header would never move on.
  if (length < kHeader) return -1;
  const int index = (p[2] >> 2) & 0x0F;
  const int config = ((p[2] & 0x01) << 2) | (p[3] >> 6);
  const int blocks = (p[6] & 0x03) + 1;
  const int rate = kRates[static_cast<size_t>(index)];
  if (info) {
    info->object_type = (p[2] >> 6) + 1;
    // Configuration 7 stands for eight channels; the values 0 to 6 are passed on as they are, so 0
    // stays 0.
    info->channels = config == 7 ? 8 : config;
    info->protection_absent = p[1] & 0x01;
    info->raw_blocks = blocks;
    info->rate_index = index;
    info->sample_rate = rate;
    info->samples_per_frame = blocks * 1024;
    // Worked in 64 bits because the longest frame at 96000 Hz gives 8191 * 96000 * 8, about 6.3
    // billion. A 371-byte frame at 44100 Hz with 1024 samples comes to 127821 bits per second.
    info->bitrate = static_cast<int32_t>(static_cast<int64_t>(length) * rate * 8 / info->samples_per_frame);
    info->frame_length = length;
    // The 11-bit buffer fullness field with all bits set marks a variable rate. The flag decides
    // how block times are worked out and, for file-information opens, how the duration is.
    info->vbr = ((((p[5] & 0x1F) << 6) | (p[6] >> 2)) == 0x7FF) ? 1 : 0;
  }
  return length;
}

// Tries an exact match, then the nearest rate within about half a percent. For 44056 the first
// lower rate is 32000, but 44100 is nearer, and 44100000 / 44056 = 1000 is in range, so 4 is
// returned. For 40000 the ratio is 1102, so the result is -1.
int BMedia_info_aac_set_sampling_frequency_index(uint32_t rate) {
  // Stops before 7350 and the zero entries, so a rate of 0 can never match one of those zeros.
  constexpr int kTable = 12;
  for (int i = 0; i < kTable; ++i)
    if (static_cast<uint32_t>(kRates[static_cast<size_t>(i)]) == rate) return i;
  int choice = kTable - 1;
  for (int i = 0; i < kTable; ++i) {
    const uint32_t r = static_cast<uint32_t>(kRates[static_cast<size_t>(i)]);
    if (r < rate) {
      choice = i;
      // The unsigned subtraction cannot wrap: the entry before was not below the rate, and an
      // equal one would have returned in the first loop.
      if (i > 0 && static_cast<uint32_t>(kRates[static_cast<size_t>(i - 1)]) - rate < rate - r) choice = i - 1;
      break;
    }
  }
  const uint64_t ratio = rate ? static_cast<uint64_t>(kRates[static_cast<size_t>(choice)]) * 1000u / rate : 0;
  if (ratio >= 995 && ratio <= 1005) return choice;
  BMEDIA_LOG("BMedia_info_aac_set_sampling_frequency_index: unknown frequency %u", rate);
  return -1;
}

// The inverse of the channel mapping in the header reader: 0 to 6 stand for themselves and 8
// becomes 7. Seven channels have no configuration here and give -1.
int BMedia_info_aac_set_channel_configuration(uint32_t channels) {
  if (channels <= 6) return static_cast<int>(channels);
  if (channels == 8) return 7;
  BMEDIA_LOG("BMedia_info_aac_set_channel_configuration: unknown number of channels %u", channels);
  return -1;
}

// Only the first two bytes decide, although up to 64 KiB are read into the caller's memory. That
// memory is overwritten, and the file is left at the end of the read.
int local_aac_player_probe(void *file, void *work, uint32_t work_size) {
  const int slot = localaudio::slotOf(file);
  auto *buf = static_cast<uint8_t *>(work);
  if (!buf || work_size < 2) return -1;
  seekFile(slot, 0);
  const int n = readSome(slot, buf, static_cast<int>(std::min<uint32_t>(work_size, kProbeBytes)));
  bool ok = false;
  if (n >= 2 && buf[0] == 'A' && buf[1] == 'D') {
    BMEDIA_LOG("%s FIND AD\n", kTag);
    ok = true;
  } else if (n >= 2 && isSync(buf)) {
    BMEDIA_LOG("%s ADTS\n", kTag);
    ok = true;
  }
  if (!ok) {
    BMEDIA_LOG("%s Probe Failed,It isn't a AAC file\n", kTag);
    return -1;
  }
  BMEDIA_LOG("%s Probe OK,It is a AAC file\n", kTag);
  return 0;
}

void *local_aac_player_create(void *file, void *work, uint32_t work_size, int info_flag) {
  // The work memory is divided in order into record, read buffer, block buffer and frame index.
  // The index takes whatever is left, so more memory means more seek points, and the size check
  // ensures at least one entry.
  const size_t fixed = kRecordBytes + kReadBuffer + kBlockBuffer;
  if (!work || work_size < fixed + sizeof(FrameIndexEntry)) {
    BMEDIA_LOG("%s[local_aac_player_create] memory block %u too small\n", kTag, work_size);
    BMEDIA_LOG("%s[local_aac_player_create] create failed\n", kTag);
    return nullptr;
  }
  // Cleared before the record is constructed in it; the other way round would wipe the record's
  // contents. The caller must keep this memory alive for as long as the handle is used.
  std::memset(work, 0, work_size);
  auto *me = new (work) AacPlayer();
  uint8_t *base = static_cast<uint8_t *>(work);
  me->read_buffer = base + kRecordBytes;
  me->block = reinterpret_cast<LocalMediaBlock *>(me->read_buffer + kReadBuffer);
  me->index = reinterpret_cast<FrameIndexEntry *>(reinterpret_cast<uint8_t *>(me->block) + kBlockBuffer);
  me->index_capacity = static_cast<int>((work_size - fixed) / sizeof(FrameIndexEntry));
  me->file = localaudio::slotOf(file);
  // Must be set before findFirstFrame and calFrames, whose waits compare the clock with it.
  me->deadline = sdk_time_getMs() + kCreateWaitMs;
  LocalAvInfo &info = me->info;
  info.audio_type = kCodecAac;
  info.push_mode = 4;
  me->platform = BMedia_get_platform_type();
  me->url_kind = local_player_file_get_type(me->file);
  me->file_length = localaudio::fileLength(me->file, me->url_kind);
  seekFile(me->file, 0);
  auto fail = [] {
    BMEDIA_LOG("%s[local_aac_player_create] create failed\n", kTag);
    return nullptr;
  };
  if (!findFirstFrame(*me)) return fail();
  // File-information opens count as well: without a count neither rule of the duration has
  // anything to go on.
  BMEDIA_LOG("%s For Audio Seek Func,Cal All Frame Info Again \n", kTag);
  calFrames(*me);
  me->data_start = me->position;
  me->frame_counter = 0;
  LocalAvAudio &a = info.audio[0];
  // A network source has been counted for just a few seconds, so its duration must come from the
  // average bitrate and the file length. A file-information open of a constant-rate file takes the
  // same path; the rest multiply out the counted frames.
  if (isNetwork(*me) || (info_flag == LOCAL_INFO_FLAG_FILE_INFO && !me->vbr)) {
    uint32_t average = 0;
    // For 371 bytes per frame at 44100 Hz this gives 130888 / 1024 = 127 kilobits per second. A
    // file with 4000000 bytes of audio then lasts 32000000 * 1000 / 127000 = 251968 ms.
    if (me->total_frames && me->samples_per_frame)
      average = static_cast<uint32_t>(me->total_bytes_counted / me->total_frames) * me->sample_rate * 8u / 1000u /
                static_cast<uint32_t>(me->samples_per_frame);
    a.bit_rate = static_cast<int32_t>(average);
    if (average && me->file_length > me->data_start)
      me->total_time = static_cast<uint32_t>((me->file_length - me->data_start) * 8u * 1000u / (uint64_t{average} * 1000u));
    else
      BMEDIA_LOG("%s[local_aac_player_create] bitrate == 0\n", kTag);
  } else {
    // Rate indices 13 to 15 read as 0 Hz, which would divide by zero below.
    if (me->sample_rate == 0) {
      BMEDIA_LOG("[VOD][LOCALAV] local_aac_player_create:error:me->aud_sample_rate = 0\n");
      return fail();
    }
    if (me->total_frames == 0) {
      BMEDIA_LOG("%s Can not find valid data frame\n", kTag);
      return nullptr;
    }
    // The time of one frame is taken in whole milliseconds before multiplying: 1024 * 1000 / 44100
    // = 23, so 1000 frames make 23000 ms.
    me->total_time = static_cast<uint32_t>(me->samples_per_frame * 1000 / static_cast<int32_t>(me->sample_rate)) * me->total_frames;
  }
  a.valid = 1;
  a.codec = info.audio_type;
  BMedia_audio_codec_name(info.audio_type, a.codec_name);
  info.audio_num = 1;
  info.video.present = 0;
  info.file_size = toWords(me->file_length);
  info.duration = me->total_time;
  // Needed because the count left the read offset elsewhere, and block_getdata reads a network
  // source from where the file stands without seeking first.
  seekFile(me->file, me->data_start);
  BMEDIA_LOG("%s[local_aac_player_create] filelength=%u total time = %d \n", kTag, static_cast<unsigned>(me->file_length),
             static_cast<int>(me->total_time));
  return me;
}

void local_aac_player_destroy(void *) {}

int local_aac_player_setspeed(void *, int speed) {
  if (speed == 1)
    BMEDIA_LOG("%ssetspeed to  %d \n", kTag, speed);
  else
    BMEDIA_LOG("%s AAC Audio do not support set speed %d\n", kTag, speed);
  return -1;
}

int local_aac_player_seekto(void *handle, uint32_t ms) {
  AacPlayer *me = self(handle);
  if (!me) return -1;
  // A time past the end is answered with 0 and moves nothing, unlike a failed index lookup, which
  // returns -1.
  if (ms > me->total_time) {
    BMEDIA_LOG("%s Time Exceed totaltime \n", kTag);
    return 0;
  }
  const int64_t k = localaudio::indexEntryFor(ms, me->sample_rate, me->samples_per_frame, me->index_step, me->index_count);
  if (k < 0) {
    BMEDIA_LOG("%s AAC Seek ,Search To End \n", kTag);
    return -1;
  }
  const FrameIndexEntry &e = me->index[k];
  me->position = localaudio::fromWords(e.offset);
  // The constant-rate block time is computed from the bytes since data_start and the variable-rate
  // one from the frame counter, so both have to follow the jump.
  me->bytes_delivered = me->position - me->data_start;
  me->frame_counter = static_cast<int32_t>(e.frame);
  // A half-read frame must be dropped, or the next block would join its first bytes to data from
  // the new position.
  me->pending_held = me->pending_needed = 0;
  seekFile(me->file, me->position);
  return 0;
}

LocalMediaBlock *local_aac_player_iframe_getnext(void *, uint32_t) { return nullptr; }
LocalMediaBlock *local_aac_player_iframe_getprev(void *, uint32_t) { return nullptr; }

// Returns the next whole frame, or null when none is ready, in which case the caller simply asks
// again later. The returned block lives in the player's memory and is overwritten by the next
// call.
LocalMediaBlock *local_aac_player_block_getdata(void *handle) {
  AacPlayer *me = self(handle);
  if (!me) return nullptr;
  LocalMediaBlock &b = *me->block;
  b = LocalMediaBlock{};
  b.data = reinterpret_cast<uint8_t *>(me->block) + LOCAL_MEDIA_BLOCK_DATA_OFFSET;
  uint8_t *data = b.data;
  int length = 0;
  if (me->pending_held > 0) {
    // The rest of a downloaded frame whose body came short; its first bytes wait in the data.
    const int missing = me->pending_needed - me->pending_held;
    me->pending_held += readSome(me->file, data + me->pending_held, missing);
    if (me->pending_held < me->pending_needed) {
      BMEDIA_LOG("%s[local_aac_player_block_getdata][time:%u] not finished\n", kTag, static_cast<unsigned>(sdk_time_getMs()));
      return nullptr;
    }
    length = me->pending_needed;
  } else {
    const bool network = isNetwork(*me);
    // Local files are repositioned for each block, since the first read usually runs past the
    // frame's end. A network source reads exactly header and body, so its offset already stands on
    // the next frame.
    if (!network) seekFile(me->file, me->position);
    const int got = readSome(me->file, data, network ? kHeader : kLocalFirstRead);
    if (got < kHeader) {
      // Puts the bytes of an incomplete header back, so the next call reads it from its first
      // byte.
      if (network) seekFile(me->file, me->position);
      if (got <= 0) BMEDIA_LOG("%s read data failed\n", kTag);
      return nullptr;
    }
    length = local_aac_player_read_ADTS_header(data, nullptr);
    if (length <= 0) {
      // Lost sync: on to the next header among the bytes read, so play does not halt here.
      me->position += static_cast<uint64_t>(nextSync(data, got));
      seekFile(me->file, me->position);
      return nullptr;
    }
    if (network) {
      // The header has already been taken from the cache, so only the body has to be there.
      // Seeking back makes the next call start with the header again. Once the download has ended
      // no more will come, and the read below goes ahead.
      if (!localaudio::downloadEnded(me->file) && localaudio::cachedBytes(me->file) < length - kHeader) {
        BMEDIA_LOG("%s,buffer not enough for this frame,waiting for enough data!\n", kTag);
        seekFile(me->file, me->position);
        return nullptr;
      }
      const int body = readSome(me->file, data + kHeader, length - kHeader);
      if (body < length - kHeader) {
        me->pending_needed = length;
        me->pending_held = kHeader + body;
        BMEDIA_LOG("%s[local_aac_player_block_getdata][time:%u] not finished\n", kTag, static_cast<unsigned>(sdk_time_getMs()));
        return nullptr;
      }
    } else if (length > got) {
      // A frame longer than the first read is read whole.
      if (got + readSome(me->file, data + got, length - got) < length) return nullptr;
    }
  }
  // Read again because a frame completed from held bytes has not had its header parsed in this
  // call.
  AdtsHeaderInfo h{};
  local_aac_player_read_ADTS_header(data, &h);
  uint64_t time = 0;
  // Times are taken before the counters advance, so they mark the frame's start. For variable
  // rate, frame 100 at 44100 Hz gives 100 * 1000 * 1024 / 44100 = 2321 ms.
  if (me->vbr) {
    time = h.sample_rate ? static_cast<uint64_t>(me->frame_counter) * 1000u * static_cast<uint64_t>(h.samples_per_frame) /
                               static_cast<uint64_t>(h.sample_rate)
                         : 0;
    ++me->frame_counter;
  } else if (me->sample_rate && me->first_frame_length) {
    // Constant rate counts bytes, not frames: 37100 bytes with a first frame of 371 also give 2321
    // ms. This still works after a buffered seek, where the number of frames passed is not known.
    time = me->bytes_delivered * 1000u * static_cast<uint64_t>(me->samples_per_frame) / me->sample_rate /
           static_cast<uint64_t>(me->first_frame_length);
  }
  b.length = static_cast<uint32_t>(length);
  b.kind = 0;
  b.time = static_cast<uint32_t>(time);
  b.key_frame = kBlockTag;
  me->position += static_cast<uint64_t>(length);
  me->bytes_delivered += static_cast<uint64_t>(length);
  me->pending_held = me->pending_needed = 0;
  return &b;
}

int local_aac_player_get_info(void *handle, LocalAvInfo *destination) {
  AacPlayer *me = self(handle);
  if (!me || !destination) return -1;
  *destination = me->info;
  return 0;
}

int local_aac_player_ioctl(void *handle, int code, void *argument) {
  AacPlayer *me = self(handle);
  if (!me || !argument) return 0;
  // The argument is written for this code and read for the next one; other codes leave it alone
  // and still return 0.
  if (code == LOCAL_IOCTL_BUFFER_THRESHOLD) *static_cast<int32_t *>(argument) = kMinCachedBeforePlay;
  if (code == LOCAL_IOCTL_INSTANCE_ID) me->ins_id = *static_cast<int32_t *>(argument);
  return 0;
}

int local_aac_player_reset(void *) { return 0; }

// Jumps to a byte worked out from the time, which need not be the start of a frame. Call
// seek_iframe_pos afterwards to settle on a header; it uses the seek_time stored here.
int local_aac_player_seekto_buffered(void *handle, uint32_t ms, int) {
  AacPlayer *me = self(handle);
  if (!me) return -1;
  me->seek_time = ms;
  if (ms > me->total_time) {
    BMEDIA_LOG("%s seekto_buffered time overflow %u\n", kTag, ms);
    return -1;
  }
  if (ms == 0) BMEDIA_LOG("%s seek to zero !\n", kTag);
  me->position = localaudio::bufferedTarget(me->data_start, me->file_length, ms, me->total_time);
  me->bytes_delivered = me->position - me->data_start;
  // At 60000 ms, 44100 Hz and 1024 samples this is 60000 * 44100 / 1024 / 1000 = 2583 frames.
  me->frame_counter = me->samples_per_frame
                          ? static_cast<int32_t>(uint64_t{ms} * me->sample_rate / static_cast<uint32_t>(me->samples_per_frame) / 1000u)
                          : 0;
  BMEDIA_LOG("%s seek to position %x %x !\n", kTag, static_cast<unsigned>(me->position >> 32),
             static_cast<unsigned>(me->position));
  seekFile(me->file, me->position);
  me->pending_held = me->pending_needed = 0;
  return 0;
}

// Looks for a frame start in the next 3072 bytes. A return of -1 means try again: either too
// little is cached and the position stays, or the window held no confirmed frame and the position
// moves past it.
int local_aac_player_seek_iframe_pos(void *handle) {
  AacPlayer *me = self(handle);
  if (!me) return -1;
  seekFile(me->file, me->position);
  if (localaudio::cachedBytes(me->file) < kIframeWindow) {
    BMEDIA_LOG("%s Cached data not enough ...!\n", kTag);
    return -1;
  }
  const int n = readSome(me->file, me->read_buffer, kIframeWindow);
  for (int o = 0; o + kHeader <= n; ++o) {
    if (!isSync(me->read_buffer + o)) continue;
    AdtsHeaderInfo h{};
    const int length = local_aac_player_read_ADTS_header(me->read_buffer + o, &h);
    // Sync bits can turn up by chance inside audio data, so a header counts only if another one
    // follows exactly at its length. A 371-byte frame found at offset 100 needs a header at 471
    // and so at least 478 bytes read.
    if (length <= 0 || o + length + kHeader > n || local_aac_player_read_ADTS_header(me->read_buffer + o + length, nullptr) <= 0)
      continue;
    BMEDIA_LOG("%s seek iframe_pos ok!\n", kTag);
    // The same three values are set as in the other seeks. The frame counter comes from the
    // requested time, since the frames before this point were not counted.
    me->position += static_cast<uint64_t>(o);
    me->bytes_delivered = me->position - me->data_start;
    me->frame_counter = h.samples_per_frame ? static_cast<int32_t>(uint64_t{me->seek_time} * static_cast<uint32_t>(h.sample_rate) /
                                                                   static_cast<uint32_t>(h.samples_per_frame) / 1000u)
                                            : 0;
    std::memset(me->read_buffer, 0, kReadBuffer);
    BMEDIA_LOG("%s seek iframe pos %x %x !\n", kTag, static_cast<unsigned>(me->position >> 32), static_cast<unsigned>(me->position));
    seekFile(me->file, me->position);
    return 0;
  }
  me->position += kIframeWindow;
  BMEDIA_LOG("%s ERR_EXIT seek iframe pos %x %x !\n", kTag, static_cast<unsigned>(me->position >> 32),
             static_cast<unsigned>(me->position));
  seekFile(me->file, me->position);
  return -1;
}

uint64_t local_aac_player_position(void *handle) { return handle ? self(handle)->position : 0; }
uint64_t local_aac_player_data_start(void *handle) { return handle ? self(handle)->data_start : 0; }
uint32_t local_aac_player_total_frames(void *handle) { return handle ? self(handle)->total_frames : 0; }

// The table is filled on the first call and shared by all players, so the pointer stays valid and
// must not be freed. It holds no per-file state; that is all behind the handle.
const LocalFormatPlayer *local_aac_player_ops(void) {
  static const LocalFormatPlayer ops = [] {
    LocalFormatPlayer o{};
    o.create = local_aac_player_create;
    o.destroy = local_aac_player_destroy;
    o.setspeed = local_aac_player_setspeed;
    o.seekto = local_aac_player_seekto;
    o.iframe_getnext = local_aac_player_iframe_getnext;
    o.iframe_getprev = local_aac_player_iframe_getprev;
    o.block_getdata = local_aac_player_block_getdata;
    o.seekto_http = local_aac_player_seekto_buffered;
    o.seek_iframe_pos = local_aac_player_seek_iframe_pos;
    o.copy_info = local_aac_player_get_info;
    o.reset = local_aac_player_reset;
    o.ioctl = local_aac_player_ioctl;
    return o;
  }();
  return &ops;
}

}  // extern "C"
