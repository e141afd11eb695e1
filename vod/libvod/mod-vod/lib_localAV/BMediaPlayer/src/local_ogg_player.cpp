// The Ogg Vorbis format player: the page walk and table, the headers of the first Vorbis
// stream, packets cut by the page lacing from an assembly buffer, delivery of decoded PCM
// (mixed down to stereo beyond two channels) and seeks by granule position.
#include "local_ogg_player.h"

#include "bmedia.h"
#include "bmedia_es.h"
#include "bmedia_log.h"
#include "local_audio_frames.h"
#include "local_player_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr const char *kTag = "[VOD][LOCAL][AVPLAYER][OGG]";
constexpr uint16_t kAudioPcm = 10;
constexpr uint32_t kAssembly = 384u * 1024u;
constexpr uint32_t kAssemblyInfo = 128u * 1024u;
constexpr uint32_t kReadBuffer = 128u * 1024u;
constexpr uint32_t kOutputArea = 256u * 1024u;
constexpr uint32_t kPageTable = 256u * 1024u;
constexpr int32_t kPageRead = 65536;
constexpr int32_t kMaxQueued = 4096;
constexpr int32_t kBlockHeader = static_cast<int32_t>(localaudio::kPcmBlockHeader);

using localaudio::readSome;
using localaudio::seekFile;
using localaudio::slotOf;

struct OggPageEntry {
  uint64_t offset;
  uint64_t granule;
};

// A packet waiting in the assembly buffer: [start, end), and for the last packet ending on a
// page that page's granule position and end-of-stream flag.
struct QueuedPacket {
  int32_t start;
  int32_t end;
  int64_t granule;  // -1 when no page ends with this packet
  bool eos;
};

struct OggPlayer {
  int32_t file = 0;
  LocalAvInfo info{};
  uint64_t bytes_delivered = 0;
  uint8_t *assembly = nullptr;
  int32_t assembly_size = 0;
  int32_t fill = 0;
  uint8_t *read_buffer = nullptr;
  uint8_t *out_area = nullptr;
  OggPageEntry *pages = nullptr;
  VorbisDecoder decoder{};
  bool decoder_ready = false;
  int32_t eof = 0;
  int32_t decode_over = 0;
  int32_t consumed = 0;
  int32_t page_count = 0;
  uint32_t page_step = 1;  // the table keeps every page_step-th audio page once it has filled
  uint32_t pages_seen = 0;
  uint32_t seek_time_flag = 0;
  int32_t restart_pending = 0;
  int32_t platform = 0;
  int32_t url_kind = 0;
  uint64_t seek_page_offset = 0;
  uint32_t seek_target = 0;
  uint64_t file_length = 0;
  uint64_t read_position = 0;
  uint64_t first_audio = 0;
  uint32_t serial = 0;
  bool stream_ended = false;  // the stream's last page has been read
  bool resync = false;        // the next read looks for a page after a damaged one
  // Packet assembly.
  QueuedPacket queue[kMaxQueued];
  int32_t queued = 0;
  int32_t queue_head = 0;
  int32_t packet_begin = 0;
  int32_t page_body = 0;  // where the last page appended starts in the assembly buffer
  int32_t comment_cap = 0;  // while the headers are read: the bytes kept of the comment header
  bool partial = false;
  int32_t output_start = -1;
  uint64_t seek_granule = 0;
  int64_t sample_position = -1;
  uint8_t *pcm = nullptr;
  int32_t out_channels = 0;
};

OggPlayer *self(void *handle) { return static_cast<OggPlayer *>(handle); }

constexpr size_t kRecord = (sizeof(OggPlayer) + 15) & ~size_t{15};

uint64_t le64(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
uint32_t le32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

// A page read at the file offset into the read buffer: its size (0 at the end of the file or
// for an incomplete page, -1 for bytes that are not a page).
int32_t readPage(OggPlayer &me, uint64_t offset, int32_t *got) {
  seekFile(me.file, offset);
  *got = readSome(me.file, me.read_buffer, kPageRead);
  if (*got <= 0) return 0;
  int32_t body = 0;
  uint64_t granule = 0;
  return local_ogg_player_skip_header(me.read_buffer, *got, nullptr, &body, &granule);
}

// The packets of the page in the read buffer that belong to the stream, appended to the
// assembly buffer and queued; false when they do not fit.
bool appendPage(OggPlayer &me, const uint8_t *page) {
  const int segments = page[26];
  const uint8_t *lacing = page + 27;
  const uint8_t *body = lacing + segments;
  const bool continued = (page[5] & 1) != 0;
  const bool eos = (page[5] & 4) != 0;
  const int64_t granule = static_cast<int64_t>(le64(page + 6));
  int32_t bodyLength = 0;
  for (int i = 0; i < segments; ++i) bodyLength += lacing[i];
  if (bodyLength > me.assembly_size - me.fill) {
    // Move the waiting bytes to the front before giving up.
    const int32_t keep = me.partial ? me.packet_begin : me.fill;
    const int32_t from = std::min(me.consumed, keep);
    if (from > 0) {
      std::memmove(me.assembly, me.assembly + from, static_cast<size_t>(me.fill - from));
      me.fill -= from;
      me.consumed -= from;
      me.packet_begin -= from;
      for (int32_t k = 0; k < me.queued; ++k) {
        QueuedPacket &q = me.queue[(me.queue_head + k) % kMaxQueued];
        q.start -= from;
        q.end -= from;
      }
      me.output_start = me.output_start < 0 ? -1 : std::max(me.output_start - from, 0);
    }
    if (bodyLength > me.assembly_size - me.fill) {
      // A packet larger than the buffer is dropped.
      me.fill = me.partial ? me.packet_begin : me.fill;
      me.partial = false;
      if (bodyLength > me.assembly_size - me.fill) return false;
    }
  }
  if (me.queued + segments > kMaxQueued) return false;
  int i = 0;
  if (continued && !me.partial) {
    // The rest of a packet whose start was not read.
    int32_t skip = 0;
    while (i < segments) {
      skip += lacing[i];
      if (lacing[i++] < 255) break;
    }
    body += skip;
  } else if (!continued && me.partial) {
    me.fill = me.packet_begin;  // a packet left unfinished is dropped
    me.partial = false;
  }
  me.page_body = me.fill;
  int lastQueued = -1;
  for (; i < segments; ++i) {
    if (!me.partial) {
      me.packet_begin = me.fill;
      me.partial = true;
    }
    // The comment header (the second packet) is never read past its signature: of a large
    // one (pictures in its comments) only its start is kept.
    int32_t keep = lacing[i];
    if (me.comment_cap > 0 && me.queued == 1) keep = std::clamp(me.comment_cap - (me.fill - me.packet_begin), 0, keep);
    std::memcpy(me.assembly + me.fill, body, static_cast<size_t>(keep));
    me.fill += keep;
    body += lacing[i];
    if (lacing[i] < 255) {
      QueuedPacket &q = me.queue[(me.queue_head + me.queued) % kMaxQueued];
      q = {me.packet_begin, me.fill, -1, false};
      lastQueued = (me.queue_head + me.queued) % kMaxQueued;
      ++me.queued;
      me.partial = false;
    }
  }
  if (lastQueued >= 0 && granule != -1) {
    me.queue[lastQueued].granule = granule;
    me.queue[lastQueued].eos = eos;
  }
  return true;
}

void appendEntry(OggPlayer &me, uint64_t offset, uint64_t granule) {
  if (me.pages_seen++ % me.page_step != 0) return;
  if (me.page_count == LOCAL_OGG_MAX_PAGES) {
    // Full: keep every second entry and take every second page from now on.
    for (int32_t k = 0; k < LOCAL_OGG_MAX_PAGES / 2; ++k) me.pages[k] = me.pages[2 * k];
    me.page_count = LOCAL_OGG_MAX_PAGES / 2;
    me.page_step *= 2;
    if ((me.pages_seen - 1) % me.page_step != 0) return;
  }
  me.pages[me.page_count++] = {offset, granule};
}

// The first Vorbis stream's three headers, from the first pages; the decoder set up over them
// and the offset of the page after the setup header.
int readHeaders(OggPlayer &me) {
  me.fill = 0;
  me.queued = 0;
  me.queue_head = 0;
  me.partial = false;
  bool found = false;
  uint64_t offset = 0;
  me.comment_cap = 64;
  // The headers' pages, up to 16 MiB of them at the usual page size.
  for (int pagesRead = 0; pagesRead < 4096 && me.queued < 3; ++pagesRead) {
    int32_t got = 0;
    const int32_t size = readPage(me, offset, &got);
    if (size <= 0) return -1;
    const uint8_t *page = me.read_buffer;
    const uint32_t serial = le32(page + 14);
    const uint8_t *body = page + 27 + page[26];
    if (!found) {
      // The stream of the first beginning page that holds a Vorbis identification header.
      if ((page[5] & 2) && size - (body - page) >= 7 && body[0] == 1 && std::memcmp(body + 1, "vorbis", 6) == 0) {
        found = true;
        me.serial = serial;
      } else if (!(page[5] & 2)) {
        BMEDIA_LOG("%s no vorbis exist\n", kTag);
        return -1;
      }
    }
    if (found && serial == me.serial && !appendPage(me, page)) return -1;
    offset += static_cast<uint64_t>(size);
  }
  me.comment_cap = 0;
  if (me.queued < 3) return -1;
  const uint8_t *packets[3];
  int32_t sizes[3];
  for (int k = 0; k < 3; ++k) {
    packets[k] = me.assembly + me.queue[k].start;
    sizes[k] = me.queue[k].end - me.queue[k].start;
  }
  if (local_vorbis_player_init_packets(&me.decoder, packets, sizes) != 0) return -1;
  me.decoder_ready = true;
  me.first_audio = offset;
  return 0;
}

void clearAssembly(OggPlayer &me) {
  me.fill = 0;
  me.consumed = 0;
  me.queued = 0;
  me.queue_head = 0;
  me.partial = false;
  me.packet_begin = 0;
  me.output_start = -1;
}

// The block's samples: the decoder's interleaved channels as they are up to two, else mixed
// down to stereo with the usual weights (centre and surrounds at -3 dB, LFE left out).
int32_t mixInto(const OggPlayer &me, const int16_t *in, int32_t frames, int16_t *out) {
  const int channels = me.decoder.channels;
  if (channels <= 2) {
    std::memcpy(out, in, static_cast<size_t>(frames) * channels * 2);
    return frames * channels * 2;
  }
  // WAVE-order positions: which side each feeds and with what weight.
  float wl[8] = {}, wr[8] = {};
  constexpr float kHalf = 0.70710678f;
  switch (channels) {
    case 3: wl[0] = 1, wr[1] = 1, wl[2] = wr[2] = kHalf; break;
    case 4: wl[0] = 1, wr[1] = 1, wl[2] = kHalf, wr[3] = kHalf; break;
    case 5: wl[0] = 1, wr[1] = 1, wl[2] = wr[2] = kHalf, wl[3] = kHalf, wr[4] = kHalf; break;
    case 6: wl[0] = 1, wr[1] = 1, wl[2] = wr[2] = kHalf, wl[4] = kHalf, wr[5] = kHalf; break;
    case 7: wl[0] = 1, wr[1] = 1, wl[2] = wr[2] = kHalf, wl[4] = wr[4] = 0.5f, wl[5] = kHalf, wr[6] = kHalf; break;
    case 8: wl[0] = 1, wr[1] = 1, wl[2] = wr[2] = kHalf, wl[4] = kHalf, wr[5] = kHalf, wl[6] = kHalf, wr[7] = kHalf; break;
    default: wl[0] = 1, wr[1] = 1; break;
  }
  float sl = 0, sr = 0;
  for (int c = 0; c < 8; ++c) sl += wl[c], sr += wr[c];
  for (int c = 0; c < 8; ++c) wl[c] /= sl, wr[c] /= sr;
  const int used = std::min(channels, 8);
  for (int32_t f = 0; f < frames; ++f) {
    const int16_t *s = in + static_cast<size_t>(f) * channels;
    float l = 0, r = 0;
    for (int c = 0; c < used; ++c) l += wl[c] * s[c], r += wr[c] * s[c];
    out[2 * f] = static_cast<int16_t>(std::clamp(std::lrintf(l), -32768L, 32767L));
    out[2 * f + 1] = static_cast<int16_t>(std::clamp(std::lrintf(r), -32768L, 32767L));
  }
  return frames * 4;
}

// Tops the assembly buffer up; false when a damaged page ended the reading.
bool fillAssembly(OggPlayer &me) {
  while ((me.fill - me.consumed < LOCAL_OGG_REFILL_BELOW || me.queued == 0) && !me.eof) {
    // A page ends at most 255 packets: room for them first, so that no page read is lost.
    if (me.queued + 255 > kMaxQueued) break;
    int32_t got = 0;
    seekFile(me.file, me.read_position);
    got = readSome(me.file, me.read_buffer, kPageRead);
    if (got <= 0) {
      me.eof = 1;
      break;
    }
    if (me.resync) {
      // After a damaged page: on from the next capture pattern.
      int32_t at = 1;
      while (at + 4 <= got && std::memcmp(me.read_buffer + at, "OggS", 4) != 0) ++at;
      me.read_position += static_cast<uint64_t>(at + 4 <= got ? at : std::max(got - 3, 1));
      if (at + 4 <= got) me.resync = false;
      continue;
    }
    int32_t body = 0;
    uint64_t granule = 0;
    const int32_t size = local_ogg_player_skip_header(me.read_buffer, got, nullptr, &body, &granule);
    if (size < 0) {
      BMEDIA_LOG("%s [local_ogg_player_getblock out] bad packet\n", kTag);
      me.resync = true;
      return false;
    }
    if (size == 0) {
      BMEDIA_LOG("%s [local_ogg_player_skip_header] inbuf_size is too small\n", kTag);
      me.eof = 1;
      break;
    }
    const uint8_t *page = me.read_buffer;
    me.read_position += static_cast<uint64_t>(size);
    if (le32(page + 14) != me.serial) {
      // Another logical stream: a chained one ends the play, a multiplexed one is skipped.
      if ((page[5] & 2) && me.stream_ended) me.eof = 1;
      continue;
    }
    if (me.stream_ended) {
      me.eof = 1;
      break;
    }
    if (!appendPage(me, page)) break;
    if (me.seek_target && granule != ~0ull && granule > me.seek_target) {
      me.output_start = me.page_body;
      me.seek_granule = granule;
      me.seek_target = 0;
    }
    if (page[5] & 4) {
      me.stream_ended = true;
      me.eof = 1;
    }
  }
  return true;
}

}  // namespace

extern "C" {

int32_t local_ogg_player_skip_header(const uint8_t *input, int32_t length, uint8_t *destination, int32_t *body_length,
                                     uint64_t *granule) {
  if (!input || length < 27 || std::memcmp(input, "OggS", 4) != 0 || input[4] != 0) {
    if (input && length >= 5 && std::memcmp(input, "OggS", 4) == 0 && input[4] == 0) return 0;
    if (input && length > 0 && length < 27 && std::memcmp(input, "OggS", std::min<int32_t>(length, 4)) == 0) return 0;
    return -1;
  }
  const int segments = input[26];
  if (27 + segments > length) {
    BMEDIA_LOG("%s [local_ogg_player_skip_header] inbuf_size is too small\n", kTag);
    return 0;
  }
  int32_t body = 0;
  for (int i = 0; i < segments; ++i) body += input[27 + i];
  if (granule) *granule = le64(input + 6);
  if (27 + segments + body > length) {
    BMEDIA_LOG("%s [local_ogg_player_skip_header] inbuf_size is too small\n", kTag);
    return 0;
  }
  if (body_length) *body_length = body;
  if (destination) std::memcpy(destination, input + 27 + segments, static_cast<size_t>(body));
  return 27 + segments + body;
}

int64_t local_ogg_player_gettable(void *handle, int info_flag) {
  OggPlayer *me = self(handle);
  if (!me) return -1;
  const bool table = info_flag != LOCAL_OGG_INFO_MODE && me->pages;
  me->page_count = 0;
  me->page_step = 1;
  me->pages_seen = 0;
  uint64_t last = 0;
  uint64_t at = 0;
  uint8_t header[27 + 255];
  for (;;) {
    if (at >= me->file_length) {
      BMEDIA_LOG("Ogg gettable reach file end\n");
      break;
    }
    seekFile(me->file, at);
    if (readSome(me->file, header, 27) < 27) {
      BMEDIA_LOG("read 27 bytes failed,data insuffcient\n");
      break;
    }
    if (std::memcmp(header, "OggS", 4) != 0) {
      BMEDIA_LOG("capture pattern is not Oggs\n");
      return -1;
    }
    const int segments = header[26];
    if (readSome(me->file, header + 27, segments) < segments) break;
    uint64_t body = 0;
    for (int i = 0; i < segments; ++i) body += header[27 + i];
    const uint64_t granule = le64(header + 6);
    if (le32(header + 14) == me->serial) {
      if (granule != ~0ull) last = granule;
      if (table && at >= me->first_audio && !(header[5] & 1)) appendEntry(*me, at, granule);
      if (header[5] & 4) break;  // the stream's last page: what follows is another stream
    }
    at += 27 + static_cast<uint64_t>(segments) + body;
  }
  return static_cast<int64_t>(last);
}

int local_ogg_player_probe(void *file, void *work, uint32_t work_size) {
  BMEDIA_LOG("%s Probe Begin For OGG Decoder \n", kTag);
  const int slot = slotOf(file);
  uint8_t head[4];
  uint8_t *probe = work && work_size >= 4 ? static_cast<uint8_t *>(work) : head;
  seekFile(slot, 0);
  if (work_size >= 5 && readSome(slot, probe, 4) == 4 && std::memcmp(probe, "OggS", 4) == 0) {
    BMEDIA_LOG("%s Probe OK,It's a ogg file\n", kTag);
    return 0;
  }
  BMEDIA_LOG("%s Probe Failed,It isn't a ogg file\n", kTag);
  return -1;
}

uint32_t local_ogg_player_min_work(void) {
  return static_cast<uint32_t>(kRecord + kAssembly + kReadBuffer + kOutputArea + kPageTable +
                               LOCAL_VORBIS_MAX_PACKET_BYTES);
}

void *local_ogg_player_create(void *file, void *work, uint32_t work_size, int info_flag) {
  const bool infoMode = info_flag == LOCAL_OGG_INFO_MODE;
  const uint64_t minimum = infoMode ? kRecord + kAssemblyInfo + kReadBuffer : local_ogg_player_min_work();
  if (!work || work_size < minimum) return nullptr;
  std::memset(work, 0, work_size);
  auto *me = new (work) OggPlayer();
  uint8_t *at = static_cast<uint8_t *>(work) + kRecord;
  me->assembly = at;
  me->assembly_size = static_cast<int32_t>(infoMode ? kAssemblyInfo : kAssembly);
  at += me->assembly_size;
  me->read_buffer = at;
  at += kReadBuffer;
  if (!infoMode) {
    me->out_area = at;
    at += kOutputArea;
    me->pages = reinterpret_cast<OggPageEntry *>(at);
    at += kPageTable;
    me->pcm = at;
  }
  me->file = slotOf(file);
  me->url_kind = local_player_file_get_type(me->file);
  me->file_length = localaudio::fileLength(me->file, me->url_kind);
  me->info.file_size = localaudio::toWords(me->file_length);
  if (readHeaders(*me) != 0) {
    BMEDIA_LOG("%s Ogg Create failed\n", kTag);
    local_ogg_player_destroy(me);
    return nullptr;
  }
  seekFile(me->file, 0);
  const int64_t last = local_ogg_player_gettable(me, info_flag);
  if (last < 0) {
    BMEDIA_LOG("%s [local_ogg_player_create] packet error\n", kTag);
    local_ogg_player_destroy(me);
    return nullptr;
  }
  me->platform = BMedia_get_platform_type();
  const VorbisDecoder &d = me->decoder;
  me->out_channels = d.channels > 2 ? 2 : d.channels;
  me->info.audio_type = kAudioPcm;
  me->info.video_type = 0;
  me->info.push_mode = 4;
  me->info.audio_num = 1;
  me->info.video.present = 0;
  LocalAvAudio &a = me->info.audio[0];
  a.valid = 1;
  a.codec = kAudioPcm;
  // The decoder device is opened with this track's format, so it states the channels the
  // blocks carry (the stereo mix beyond two); the stream's own count is the decoder's.
  a.channels = static_cast<uint16_t>(me->out_channels);
  a.sample_rate = static_cast<int32_t>(d.sample_rate);
  a.bits_per_sample = 16;
  BMedia_audio_codec_name(kAudioPcm, a.codec_name);
  if (d.sample_rate) me->info.duration = static_cast<uint32_t>(static_cast<uint64_t>(last) * 1000 / d.sample_rate);
  BMEDIA_LOG("%s Player Create Successful file_length = %d TotalTime=%d \n", kTag, static_cast<int>(me->file_length),
             static_cast<int>(me->info.duration));
  if (d.channels > 2) BMEDIA_LOG("%s %d channels mixed down to stereo\n", kTag, d.channels);
  clearAssembly(*me);
  me->read_position = me->first_audio;
  me->seek_page_offset = me->first_audio;
  me->sample_position = 0;
  seekFile(me->file, me->first_audio);
  return me;
}

void local_ogg_player_destroy(void *handle) {
  OggPlayer *me = self(handle);
  if (!me || !me->decoder_ready) return;
  local_vorbis_player_close(&me->decoder);
  me->decoder_ready = false;
}

int local_ogg_player_setspeed(void *, int) { return 0; }

int local_ogg_player_seekto(void *handle, uint32_t ms) {
  OggPlayer *me = self(handle);
  if (!me || !me->pages || !me->decoder.sample_rate) return 0;
  const uint32_t rate = me->decoder.sample_rate;
  // The exact sample of the time (a rate of 44,100 taken as 44 per ms lands seconds early in
  // an hour).
  const uint64_t target = static_cast<uint64_t>(ms) * rate / 1000;
  me->restart_pending = 1;
  int32_t found = -1;
  for (int32_t i = 0; i < me->page_count; ++i)
    if (me->pages[i].granule != ~0ull && me->pages[i].granule >= target) {
      found = i;
      break;
    }
  if (found > 0) {
    const OggPageEntry &prev = me->pages[found - 1];
    me->seek_page_offset = prev.offset;
    BMEDIA_LOG("%s [local_ogg_player_seekto] seekpos = %d I = %d ", kTag, static_cast<int>(prev.offset & 0xFFFFFFFF),
               static_cast<int>(prev.offset >> 32));
    // Any value above 1 asks for the stamp of the first sample delivered (a page that tells
    // no granule gives 2).
    const uint64_t t = prev.granule == ~0ull ? 2 : prev.granule * 1000 / rate;
    me->seek_time_flag = static_cast<uint32_t>(std::clamp<uint64_t>(t, 1, 0xFFFFFFFFu));
  }
  if (target == 0 || found == 0) {
    me->seek_time_flag = 1;
    me->seek_page_offset = me->first_audio;
  }
  me->seek_target = static_cast<uint32_t>(std::min<uint64_t>(target, 0xFFFFFFFFu));
  BMEDIA_LOG("%s [local_ogg_player_seekto] sample = %d, packetnum = %d \n", kTag, static_cast<int>(target),
             me->page_count);
  return 0;
}

LocalMediaBlock *local_ogg_player_iframe_getnext(void *, uint32_t) { return nullptr; }
LocalMediaBlock *local_ogg_player_iframe_getprev(void *, uint32_t) { return nullptr; }

LocalMediaBlock *local_ogg_player_getblock(void *handle) {
  OggPlayer *me = self(handle);
  if (!me || !me->out_area || !me->decoder_ready) return nullptr;
  std::memset(me->out_area, 0, static_cast<size_t>(kBlockHeader));
  auto *b = reinterpret_cast<LocalMediaBlock *>(me->out_area);
  b->data = me->out_area + kBlockHeader;
  if (me->restart_pending) {
    me->restart_pending = 0;
    me->read_position = me->seek_page_offset;
    seekFile(me->file, me->seek_page_offset);
    me->eof = 0;
    me->decode_over = 0;
    me->stream_ended = false;
    me->resync = false;
    clearAssembly(*me);
    me->sample_position = me->seek_page_offset == me->first_audio ? 0 : -1;
    local_vorbis_player_restart(&me->decoder);
    if (me->platform == localaudio::kPcmHeaderPlatform) {
      b->length = static_cast<uint32_t>(BMedia_make_wav_header(b->data, &me->info));
      b->time = 0xFFFFFFFFu;
      BMEDIA_LOG("%s [local_ogg_player_getblock out] seek \n", kTag);
      return b;
    }
  }
  if (me->decode_over) {
    BMEDIA_LOG("%s [local_ogg_player_getblock out] decode over\n", kTag);
    return b;
  }
  const VorbisDecoder &d = me->decoder;
  const int32_t capacity = static_cast<int32_t>(kOutputArea) - kBlockHeader;
  const int32_t largest = static_cast<int32_t>(d.blocksize[1] / 2) * me->out_channels * 2;
  int produced = 0;
  bool damaged = false;
  int64_t first_sample = -1;  // the stream position of the block's first sample, when known
  for (int round = 0; round < 64 && produced == 0 && !damaged && !me->decode_over; ++round) {
    damaged = !fillAssembly(*me);
    while (produced < LOCAL_OGG_PACKETS_PER_BLOCK && me->queued > 0) {
      // A block is closed before a packet that might not fit; that packet starts the next one.
      if (static_cast<int32_t>(b->length) + largest > capacity) break;
      const QueuedPacket q = me->queue[me->queue_head];
      me->queue_head = (me->queue_head + 1) % kMaxQueued;
      --me->queued;
      int32_t bytes = 0;
      const int ok = local_vorbis_player_decode(&me->decoder, me->pcm, &bytes, me->assembly + q.start, q.end - q.start);
      me->consumed = q.end;
      if (ok >= 0 && bytes > 0) {
        int64_t frames = bytes / 2 / d.channels;
        // The stream's last page cuts its last packet to the granule position.
        if (q.eos && me->sample_position >= 0)
          frames = std::clamp<int64_t>(q.granule - me->sample_position, 0, frames);
        const int64_t before = me->sample_position;
        if (me->sample_position >= 0) me->sample_position += frames;
        if (me->output_start < 0 || q.start >= me->output_start) {
          if (first_sample < 0 && b->length == 0) first_sample = before;
          b->length += static_cast<uint32_t>(mixInto(*me, reinterpret_cast<const int16_t *>(me->pcm),
                                                     static_cast<int32_t>(frames),
                                                     reinterpret_cast<int16_t *>(b->data + b->length)));
          ++produced;
        }
      }
      if (q.granule >= 0) me->sample_position = q.granule;
    }
    if (me->consumed > LOCAL_OGG_COMPACT_AFTER && !me->eof) {
      const int32_t from = me->consumed;
      std::memmove(me->assembly, me->assembly + from, static_cast<size_t>(me->fill - from));
      me->fill -= from;
      me->packet_begin -= from;
      for (int32_t k = 0; k < me->queued; ++k) {
        QueuedPacket &q = me->queue[(me->queue_head + k) % kMaxQueued];
        q.start -= from;
        q.end -= from;
      }
      me->output_start = me->output_start < 0 ? -1 : std::max(me->output_start - from, 0);
      me->consumed = 0;
    }
    if (me->eof && me->queued == 0) me->decode_over = 1;
  }
  const uint32_t rate = d.sample_rate;
  b->time = static_cast<uint32_t>(me->bytes_delivered * 1000 / static_cast<uint64_t>(me->out_channels) / rate / 2);
  me->bytes_delivered += b->length;
  if (b->length > 0 && me->seek_time_flag) {
    if (me->seek_time_flag == 1) {
      b->time = 0;
      me->bytes_delivered = b->length;
    } else {
      // The time of the block's first sample: the position the packets before it reached (the
      // granule of the page before), else the granule of the page output starts in.
      const uint64_t t = (first_sample >= 0 ? static_cast<uint64_t>(first_sample) : me->seek_granule) * 1000 / rate;
      b->time = static_cast<uint32_t>(t);
      me->bytes_delivered = t * 2 * rate * static_cast<uint64_t>(me->out_channels) / 1000 + b->length;
    }
    me->seek_time_flag = 0;
  }
  if (me->decode_over && me->pages) seekFile(me->file, me->file_length);
  return b;
}

int local_ogg_player_get_info(void *handle, LocalAvInfo *destination) {
  OggPlayer *me = self(handle);
  if (!me || !destination) return -1;
  *destination = me->info;
  return 0;
}

int local_ogg_player_reset(void *handle) {
  OggPlayer *me = self(handle);
  if (!me) return 0;
  me->seek_page_offset = me->first_audio;
  me->read_position = me->first_audio;
  seekFile(me->file, me->first_audio);
  me->eof = 0;
  me->decode_over = 0;
  clearAssembly(*me);
  me->bytes_delivered = 0;
  me->seek_target = 0;
  me->seek_time_flag = 0;
  me->restart_pending = 1;
  return 0;
}

int local_ogg_player_seekto_buffered(void *, uint32_t, int) { return -1; }
int local_ogg_player_seek_iframe_pos(void *) { return 0; }

uint32_t local_ogg_player_page_count(void *handle) { return handle ? static_cast<uint32_t>(self(handle)->page_count) : 0; }
const VorbisDecoder *local_ogg_player_decoder(void *handle) { return handle ? &self(handle)->decoder : nullptr; }
uint64_t local_ogg_player_seek_offset(void *handle) { return handle ? self(handle)->seek_page_offset : 0; }

const LocalFormatPlayer *local_ogg_player_ops(void) {
  static const LocalFormatPlayer ops = [] {
    LocalFormatPlayer o{};
    o.create = local_ogg_player_create;
    o.destroy = local_ogg_player_destroy;
    o.setspeed = local_ogg_player_setspeed;
    o.seekto = local_ogg_player_seekto;
    o.iframe_getnext = local_ogg_player_iframe_getnext;
    o.iframe_getprev = local_ogg_player_iframe_getprev;
    o.block_getdata = local_ogg_player_getblock;
    o.seekto_http = local_ogg_player_seekto_buffered;
    o.seek_iframe_pos = local_ogg_player_seek_iframe_pos;
    o.copy_info = local_ogg_player_get_info;
    o.reset = local_ogg_player_reset;
    return o;
  }();
  return &ops;
}

}  // extern "C"
