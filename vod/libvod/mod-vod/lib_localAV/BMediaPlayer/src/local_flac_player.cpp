// The FLAC format player: the metadata walk, frame search and delivery of decoded PCM, and
// seeks through the seek table and a frame walk.
#include "local_flac_player.h"

#include "bmedia.h"
#include "bmedia_es.h"
#include "bmedia_log.h"
#include "local_audio_frames.h"
#include "local_player_file.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr const char *kTag = "[VOD][LOCAL][AVPLAYER][FLAC]";
constexpr uint16_t kAudioPcm = 10;
constexpr uint32_t kReserved = 2u * 65536u;  // two areas this player leaves unused
constexpr int32_t kBlockHeader = static_cast<int32_t>(localaudio::kPcmBlockHeader);
// A seek walk re-reads from the frame it reached when fewer bytes than this follow it.
constexpr int32_t kWalkRefill = 60000;

using localaudio::readSome;
using localaudio::seekFile;
using localaudio::slotOf;

// The record sits at the start of the work area given to create, and its pointers lead to later
// parts of that same area. The decoder context is therefore the one member that destroy has to
// release.
struct FlacPlayer {
  int32_t file = 0;
  LocalAvInfo info{};
  uint32_t sample_rate = 0;
  uint64_t total_samples = 0;
  uint32_t seek_points = 0;
  FlacDecoderContext decoder{};
  int32_t url_kind = 0;
  int32_t platform = 0;
  int32_t header_due = 0;
  uint64_t first_frame = 0;
  uint8_t *data = nullptr;
  int32_t data_size = 0;
  uint64_t *seek_samples = nullptr;
  uint64_t *seek_offsets = nullptr;
  uint8_t *out_area = nullptr;
  int32_t out_size = 0;
  uint64_t frame_offset = 0;
  // Where the next block_getdata starts to look for a frame. It seeks here itself, so seekto can
  // move the file about freely as long as it sets this field at the end.
  uint64_t read_position = 0;
  int32_t pending_time = 0;
  int64_t decoded = 0;
  int32_t stream_bits = 0;
  int32_t decode_window = 0;
};

FlacPlayer *self(void *handle) { return static_cast<FlacPlayer *>(handle); }

constexpr size_t kRecord = (sizeof(FlacPlayer) + 15) & ~size_t{15};

uint64_t be(const uint8_t *p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// 0xFF and the next six bits are the FLAC sync code; the last bit of the second byte tells fixed
// (F8) from variable (F9) block size. Audio data can hold the same pair, so a match still needs
// headerAt or a decode to confirm it.
bool isSync(const uint8_t *p) { return p[0] == 0xFF && (p[1] == 0xF8 || p[1] == 0xF9); }

// The first index from `from` holding a frame sync with two bytes behind it; -1 when none.
int32_t findSync(const uint8_t *data, int32_t from, int32_t got) {
  for (int32_t q = std::max(from, 0); q + 2 < got; ++q)
    if (isSync(data + q)) return q;
  return -1;
}

// A sync at data[q] whose frame header parses (with its CRC-8); its block size, else 0.
int32_t headerAt(const uint8_t *data, int32_t q, int32_t got) {
  FlacBitReader r;
  local_flac_bitreader_init(&r, data + q, got - q);
  FlacFrameInfo fi{};
  return local_flac_player_parse_frame_header(&r, &fi) == 0 ? fi.block_size : 0;
}

// count bytes at the file offset: from the head read into the buffer while they lie in it,
// else read through the file into `spare`. Null when the file does not hold them.
const uint8_t *bytesAt(FlacPlayer &me, int32_t held, uint64_t offset, uint8_t *spare, int32_t count) {
  // A pointer into the head read stays good for the whole walk, one into spare only until the next
  // call, so callers take out their values before asking again.
  if (offset + static_cast<uint64_t>(count) <= static_cast<uint64_t>(held)) return me.data + offset;
  seekFile(me.file, offset);
  return readSome(me.file, spare, count) == count ? spare : nullptr;
}

// The metadata walk; the first frame offset, STREAMINFO's rate and length, the seek table.
int readHeader(FlacPlayer &me, int info_flag) {
  seekFile(me.file, 0);
  // The head stays in the data buffer until the end of this method, as bytesAt reads later bytes
  // into spare. The STREAMINFO bytes at data + 8 are needed again for the decoder setup and the
  // decode window.
  const int32_t held = readSome(me.file, me.data, me.data_size);
  if (held < 4 || std::memcmp(me.data, "fLaC", 4) != 0) return -1;
  // STREAMINFO comes first, whole in the head read.
  if (held < 42 || (me.data[4] & 0x7F) != 0 || be(me.data + 5, 3) < 34) {
    BMEDIA_LOG("%s no STREAMINFO block\n", kTag);
    return -1;
  }
  const uint64_t length = localaudio::fromWords(me.info.file_size);
  uint64_t at = 4;
  uint8_t spare[18];
  // Each pass moves `at` by 4 header bytes plus the body, from STREAMINFO at 4 to 42 when its body
  // has 34 bytes. The walk ends at the block whose top bit is set, or fails once a block reaches
  // past the file.
  for (bool last = false; !last;) {
    const uint8_t *h = bytesAt(me, held, at, spare, 4);
    if (!h) return -1;
    last = (h[0] & 0x80) != 0;
    const int type = h[0] & 0x7F;
    const uint32_t size = static_cast<uint32_t>(be(h + 1, 3));
    const uint64_t body = at + 4;
    if (type == 0 && at == 4) {
      const uint8_t *si = me.data + body;
      me.sample_rate = static_cast<uint32_t>((si[10] << 12) | (si[11] << 4) | (si[12] >> 4));
      me.total_samples = ((static_cast<uint64_t>(si[13]) & 0x0F) << 32) | be(si + 14, 4);
    } else if (type == 3 && info_flag != LOCAL_FLAC_INFO_MODE) {
      // A table larger than the area keeps every n-th point; placeholders are left out.
      // Placeholder points sort behind the real ones: the first of them is found by halving.
      uint32_t points = size / 18;
      // Points below lo are real and those from hi on are placeholders or unreadable. With five
      // points of which the last two are placeholders, mid goes 2, 4, 3 and points ends as 3.
      for (uint32_t lo = 0, hi = points; lo < hi;) {
        const uint32_t mid = lo + (hi - lo) / 2;
        const uint8_t *p = bytesAt(me, held, body + 18ull * mid, spare, 18);
        if (!p || be(p, 8) == ~0ull) hi = points = mid;
        else lo = mid + 1;
      }
      // Rounded up so that the kept points fit the arrays: one point more than the maximum gives
      // step 2. No points gives step 0, and the loop below does not run.
      const uint32_t step = (points + LOCAL_FLAC_MAX_SEEK_POINTS - 1) / LOCAL_FLAC_MAX_SEEK_POINTS;
      me.seek_points = 0;
      for (uint32_t k = 0; step && k < points && me.seek_points < LOCAL_FLAC_MAX_SEEK_POINTS; k += step) {
        const uint8_t *p = bytesAt(me, held, body + 18ull * k, spare, 18);
        if (!p) break;
        const uint64_t sample = be(p, 8);
        if (sample == ~0ull) continue;
        me.seek_samples[me.seek_points] = sample;
        // Offsets count from the first frame, not from the file start, so seekto adds first_frame.
        // The two-byte sample count at the end of the point is not needed.
        me.seek_offsets[me.seek_points] = be(p + 8, 8);
        ++me.seek_points;
      }
    }
    at = body + size;
    if (at > length) return -1;
  }
  me.first_frame = at;
  if (me.sample_rate == 0) {
    BMEDIA_LOG("%s sample rate 0 refused\n", kTag);
    return -1;
  }
  if (local_flac_player_decode_init(&me, info_flag) != 0) return -1;
  // The decode window holds the largest frame STREAMINFO announces (a verbatim frame's size
  // when it announces none), at least 25,600 bytes and at most the data buffer.
  const FlacDecoderContext &d = me.decoder;
  // For 4096 samples, two channels and 16 bits with no announced size, 4096 * 2 * 17 / 8 + 1024 =
  // 18,432, so the window becomes the 25,600 minimum if the buffer is that large. The extra bit
  // per sample allows for a side channel, which is one bit wider.
  uint64_t largest = be(me.data + 8 + 7, 3);
  if (largest == 0)
    largest = static_cast<uint64_t>(d.max_block_size) * static_cast<uint64_t>(d.channels) *
                  static_cast<uint64_t>(d.bits_per_sample + 1) / 8 + 1024;
  me.decode_window = static_cast<int32_t>(
      std::min<uint64_t>(std::max<uint64_t>(largest + 16, LOCAL_FLAC_DECODE_WINDOW), static_cast<uint64_t>(me.data_size)));
  me.info.duration = static_cast<uint32_t>(me.total_samples * 1000 / me.sample_rate);
  BMEDIA_LOG("%s [local_flac_player_read_header] total_time is %d\n", kTag, static_cast<int>(me.info.duration));
  return 0;
}

// The devices play 16-bit samples: 32-bit ones keep their top 16 bits, in place.
int32_t narrow(uint8_t *pcm, int32_t bytes) {
  const int32_t n = bytes / 4;
  // Going upwards is what makes the in-place move work: the write at 2 * i is never ahead of the
  // read at 4 * i. The little-endian bytes 00 00 34 12 become 34 12, and 8 input bytes return 4.
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t *s = pcm + 4 * i;
    pcm[2 * i] = s[2];
    pcm[2 * i + 1] = s[3];
  }
  return n * 2;
}

}  // namespace

extern "C" {

int local_flac_player_decode_init(void *player, int info_flag) {
  FlacPlayer *me = self(player);
  if (!me || !me->data) return -1;
  return local_flac_decoder_setup(&me->decoder, me->data + 8, info_flag);
}

int local_flac_player_decode(void *player, uint8_t *output, int32_t *capacity, const uint8_t *input, int32_t length,
                             uint64_t) {
  FlacPlayer *me = self(player);
  if (!me) return -1;
  return local_flac_decoder_decode(&me->decoder, output, capacity, input, length);
}

int local_flac_player_probe(void *file, void *work, uint32_t work_size) {
  BMEDIA_LOG("%s Probe Begin For FLAC Decoder \n", kTag);
  const int slot = slotOf(file);
  uint8_t head[4];
  uint8_t *probe = work && work_size >= 4 ? static_cast<uint8_t *>(work) : head;
  seekFile(slot, 0);
  if (readSome(slot, probe, 4) == 4 && std::memcmp(probe, "fLaC", 4) == 0) {
    BMEDIA_LOG("%s Probe OK,It's a flac file\n", kTag);
    return 0;
  }
  BMEDIA_LOG("%s Probe Failed, It isn't a flac file\n", kTag);
  return -1;
}

void *local_flac_player_create(void *file, void *work, uint32_t work_size, int info_flag) {
  const bool infoMode = info_flag == LOCAL_FLAC_INFO_MODE;
  const uint64_t minimum = infoMode ? kRecord + 64u : local_flac_player_min_work();
  if (!work || work_size < minimum) return nullptr;
  std::memset(work, 0, work_size);
  auto *me = new (work) FlacPlayer();
  uint8_t *base = static_cast<uint8_t *>(work);
  // No seek arrays and no output area exist in this mode, so readHeader passes over the seek table
  // and block_getdata answers null.
  if (infoMode) {
    me->data = base + kRecord;
    me->data_size = static_cast<int32_t>(std::min<uint64_t>(work_size - kRecord, INT32_MAX));
  } else {
    uint8_t *seek = base + kRecord + kReserved;
    me->seek_samples = reinterpret_cast<uint64_t *>(seek);
    me->seek_offsets = me->seek_samples + LOCAL_FLAC_MAX_SEEK_POINTS;
    me->data = seek + LOCAL_FLAC_SEEK_AREA;
    // The rest is halved: one half, up to its cap, takes compressed data and the output area gets
    // what remains. local_flac_player_min_work allows for two search windows here, so each half
    // can hold one.
    const uint64_t rest = work_size - kRecord - kReserved - LOCAL_FLAC_SEEK_AREA;
    me->data_size = static_cast<int32_t>(std::min<uint64_t>(rest / 2, LOCAL_FLAC_MAX_DATA_BUFFER));
    me->out_area = me->data + me->data_size;
    me->out_size = static_cast<int32_t>(std::min<uint64_t>(rest - static_cast<uint64_t>(me->data_size), INT32_MAX));
  }
  me->file = slotOf(file);
  me->info.audio_type = kAudioPcm;
  me->info.video_type = 0;
  me->info.push_mode = 4;
  me->platform = BMedia_get_platform_type();
  me->url_kind = local_player_file_get_type(me->file);
  const uint64_t length = localaudio::fileLength(me->file, me->url_kind);
  me->info.file_size = localaudio::toWords(length);
  if (readHeader(*me, info_flag) != 0) {
    // No handle goes back to the caller on this path, so destroy could not release the decoder
    // later.
    local_flac_decoder_release(&me->decoder);
    return nullptr;
  }
  const FlacDecoderContext &d = me->decoder;
  me->stream_bits = d.bits_per_sample;
  me->info.audio_num = 1;
  me->info.video.present = 0;
  LocalAvAudio &a = me->info.audio[0];
  a.valid = 1;
  a.codec = kAudioPcm;
  a.channels = static_cast<uint16_t>(d.channels);
  // The blocks carry 16-bit samples whatever the stream's width.
  a.bits_per_sample = 16;
  a.sample_rate = d.sample_rate;
  BMedia_audio_codec_name(kAudioPcm, a.codec_name);
  me->read_position = me->first_frame;
  seekFile(me->file, me->first_frame);
  BMEDIA_LOG("%s [local_flac_player_create] total_time = %d \n", kTag, static_cast<int>(me->info.duration));
  return me;
}

void local_flac_player_destroy(void *handle) {
  if (FlacPlayer *me = self(handle)) local_flac_decoder_release(&me->decoder);
}

int local_flac_player_setspeed(void *, int) { return 0; }

// Sets where the next block_getdata reads and what time it reports, without decoding. The data
// buffer serves as the walk's read area, so its earlier contents are lost. The answer is 0 even
// when nothing could be done.
int local_flac_player_seekto(void *handle, uint32_t ms) {
  FlacPlayer *me = self(handle);
  if (!me || !me->data || me->sample_rate == 0) return 0;
  const uint64_t target = static_cast<uint64_t>(ms) * me->sample_rate / 1000;
  uint64_t samples = 0, offset = 0;
  for (uint32_t k = 0; k < me->seek_points; ++k)
    if (me->seek_samples[k] <= target) samples = me->seek_samples[k], offset = me->seek_offsets[k];
  uint64_t frame = me->first_frame;
  if (target == 0) {
    samples = 0;
  } else {
    // Walk from the seek point to the frame that holds the target sample.
    frame = me->first_frame + offset;
    int32_t got = 0, at = 0;
    uint64_t base = frame;
    bool refill = true;
    // `samples` is the number of the first sample in the frame at base + at. With 4096-sample
    // frames and target 66,150 (1500 ms at 44,100 Hz), the walk passes 16 frames and stops at
    // sample 65,536, since 65,536 + 4096 lies beyond the target.
    for (;;) {
      if (refill) {
        base = frame;
        at = 0;
        seekFile(me->file, base);
        got = readSome(me->file, me->data, me->data_size);
        if (got <= 0) {
          BMEDIA_LOG("%s [local_flac_player_seekto] perhaps reach the file end\n", kTag);
          break;
        }
      }
      const int32_t size = headerAt(me->data, at, got);
      if (size > 0 && samples + static_cast<uint64_t>(size) > target) break;
      int32_t next = at;
      // Sync patterns inside audio data are passed over when their header does not parse; counting
      // one as a frame would shift every later position.
      do next = findSync(me->data, next + 1, got);
      while (next >= 0 && headerAt(me->data, next, got) == 0);
      if (next < 0) break;
      samples += static_cast<uint64_t>(size);
      frame = base + static_cast<uint64_t>(next);
      at = next;
      // A read shorter than the buffer already reached the end of the file, so reading again from
      // this frame would bring nothing new.
      refill = got - (next - 1) < kWalkRefill && got == me->data_size;
      if (!refill) BMEDIA_LOG("%s [local_flac_player_seekto] add one frame\n", kTag);
    }
  }
  me->read_position = frame;
  me->header_due = 1;
  // The added 1 keeps the value non-zero, as zero means no pending seek: a jump to the start gives
  // 1, and sample 65,536 at 44,100 Hz gives 1486 + 1 = 1487.
  me->pending_time = static_cast<int32_t>(static_cast<int64_t>(samples * 1000) / me->sample_rate + 1);
  BMEDIA_LOG("%s [local_flac_player_seekto] seek_time=%d, seek_file=%d\n", kTag, me->pending_time,
             static_cast<int>(frame));
  return 0;
}

LocalMediaBlock *local_flac_player_iframe_getnext(void *, uint32_t) { return nullptr; }
LocalMediaBlock *local_flac_player_iframe_getprev(void *, uint32_t) { return nullptr; }

// Delivers one decoded frame per call in a block inside out_area, so the next call overwrites it.
// At the end of the file the block comes back as beginPcmBlock prepared it.
LocalMediaBlock *local_flac_player_block_getdata(void *handle) {
  FlacPlayer *me = self(handle);
  if (!me || !me->out_area) return nullptr;
  bool headerOnly = false;
  LocalMediaBlock *b = localaudio::beginPcmBlock(me->out_area, me->header_due, me->platform, me->info, headerOnly);
  if (headerOnly) return b;
  const int32_t window = std::min<int32_t>(std::max<int32_t>(LOCAL_FLAC_SEARCH_WINDOW, me->decode_window), me->data_size);
  for (;;) {
    const uint64_t base = me->read_position;
    seekFile(me->file, base);
    std::memset(me->data, 0, static_cast<size_t>(window));
    const int32_t got = readSome(me->file, me->data, window);
    if (got <= 0) return b;
    bool refill = false;
    for (int32_t q = findSync(me->data, 0, got); !refill; q = findSync(me->data, q + 1, got)) {
      if (q < 0) return b;
      me->frame_offset = base + static_cast<uint64_t>(q);
      // A frame whose decode window runs past a full search window is read again from its start.
      if (q > 0 && q + me->decode_window > got && got == window) {
        // With a 50,000-byte window and a 25,600-byte decode window, a sync at 30,000 is read
        // again from its start, as 55,600 passes the end. A sync at 0 is excluded because the same
        // read would repeat endlessly.
        me->read_position = me->frame_offset;
        refill = true;
        break;
      }
      // Moved on before the decode, so a false sync is not tried again and a delivered frame is
      // not delivered twice. The next call scans the remaining bytes of this frame for the
      // following sync.
      me->read_position = me->frame_offset + 1;
      const int32_t length = std::min<int32_t>(me->decode_window, got - q);
      int32_t produced = me->out_size - kBlockHeader;
      if (local_flac_player_decode(me, b->data, &produced, me->data + q, length, me->frame_offset) < 0) continue;
      if (me->decoder.output_32bit) produced = narrow(b->data, produced);
      b->length = static_cast<uint32_t>(produced);
      // Counted before the time is taken, so a block carries the time of its end: a first frame of
      // 4096 samples at 44,100 Hz gets 92 ms.
      me->decoded += me->decoder.block_size;
      b->time = static_cast<uint32_t>(static_cast<uint64_t>(me->decoded) * 1000 / me->sample_rate);
      BMEDIA_LOG("%s ================================>> time is %d\n", kTag, static_cast<int>(b->time));
      if (me->pending_time) {
        // The first block after a seek takes the seek's time, and the count restarts from it: 1487
        // ms at 44,100 Hz gives 65,576 samples.
        me->decoded = static_cast<int64_t>(static_cast<uint64_t>(me->pending_time) * me->sample_rate / 1000);
        b->time = static_cast<uint32_t>(me->pending_time);
        me->pending_time = 0;
      }
      return b;
    }
  }
}

int local_flac_player_get_info(void *handle, LocalAvInfo *destination) {
  FlacPlayer *me = self(handle);
  if (!me || !destination) return -1;
  *destination = me->info;
  return 0;
}

int local_flac_player_reset(void *handle) {
  FlacPlayer *me = self(handle);
  if (!me) return 0;
  me->read_position = me->first_frame;
  me->header_due = 1;
  me->decoded = 0;
  // A seek still waiting would otherwise stamp its time on the first block after the reset.
  me->pending_time = 0;
  seekFile(me->file, me->first_frame);
  return 0;
}

int local_flac_player_seekto_buffered(void *, uint32_t, int) { return -1; }
int local_flac_player_seek_iframe_pos(void *) { return 0; }

uint64_t local_flac_player_first_frame(void *handle) { return handle ? self(handle)->first_frame : 0; }
uint64_t local_flac_player_read_position(void *handle) { return handle ? self(handle)->read_position : 0; }
uint32_t local_flac_player_seek_points(void *handle) { return handle ? self(handle)->seek_points : 0; }
int local_flac_player_stream_bits(void *handle) { return handle ? self(handle)->stream_bits : 0; }
// Two search windows, because create splits what is left between the data buffer and the output
// area.
uint32_t local_flac_player_min_work(void) {
  return static_cast<uint32_t>(kRecord + kReserved + LOCAL_FLAC_SEEK_AREA + 2u * LOCAL_FLAC_SEARCH_WINDOW);
}
int local_flac_player_has_buffers(void *handle) { return handle && self(handle)->decoder.samples[0] ? 1 : 0; }

const LocalFormatPlayer *local_flac_player_ops(void) {
  static const LocalFormatPlayer ops = [] {
    LocalFormatPlayer o{};
    o.create = local_flac_player_create;
    o.destroy = local_flac_player_destroy;
    o.setspeed = local_flac_player_setspeed;
    o.seekto = local_flac_player_seekto;
    o.iframe_getnext = local_flac_player_iframe_getnext;
    o.iframe_getprev = local_flac_player_iframe_getprev;
    o.block_getdata = local_flac_player_block_getdata;
    o.seekto_http = local_flac_player_seekto_buffered;
    o.seek_iframe_pos = local_flac_player_seek_iframe_pos;
    o.copy_info = local_flac_player_get_info;
    o.reset = local_flac_player_reset;
    return o;
  }();
  return &ops;
}

}  // extern "C"
