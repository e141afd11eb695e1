// The AVI player's data pump: the walk through the movi lists one chunk at a time, the framing
// each codec needs (MPEG audio cut at whole frames with the rest carried, AAC behind ADTS
// headers, the WMA and DivX 3 prefixes of the platforms, the PCM format header), the times of
// audio chunks and video frames, and the create-time scan over leading silence of MPEG audio.
#include "local_opendml_internal.h"

#include "bmedia.h"
#include "bmedia_atom.h"
#include "bmedia_es.h"
#include "bmedia_log.h"
#include "local_mpa_header.h"

#include <algorithm>
#include <cstring>

namespace localavi {
namespace {

constexpr uint8_t kDivx3Header[24] = {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x20, 0x08, 0xC8, 0x0D, 0x40,
                                      0x00, 0x53, 0x88, 0x40, 0x0C, 0x40, 0x01, 0x90, 0x00, 0x97, 0x53, 0x0A};
// The length is the sum of what divx3Header writes: 24 fixed bytes, 6 bytes at 24 to 29 that
// include the picture size, and 14 user-data bytes from 30 on.
constexpr uint32_t kDivx3HeaderLength = 44;
constexpr uint32_t kStWmaHeaderLength = 56;
constexpr uint32_t kTridentPart = 17;

// Frame sizes of AC-3 in 16-bit words by frmsizecod / 2 and fscod (48, 44.1, 32 kHz).
constexpr uint16_t kAc3Words[19][3] = {
    {64, 69, 96},     {80, 87, 120},    {96, 104, 144},   {112, 121, 168},  {128, 139, 192},
    {160, 174, 240},  {192, 208, 288},  {224, 243, 336},  {256, 278, 384},  {320, 348, 480},
    {384, 417, 576},  {448, 487, 672},  {512, 557, 768},  {640, 696, 960},  {768, 835, 1152},
    {896, 975, 1344}, {1024, 1114, 1536}, {1152, 1253, 1728}, {1280, 1393, 1920},
};

// Reads frame[4], so the caller must have five bytes from the sync word on. Returns 0 for a code
// outside the table, otherwise bytes. With fscod 1 and code 1 the row gives 69 words, the odd code
// at 44.1 kHz adds one, and the result is 140 bytes.
uint32_t ac3FrameLength(const uint8_t *frame) {
  const uint32_t fscod = frame[4] >> 6, code = frame[4] & 0x3F;
  // The limit of 38 keeps code / 2 inside the 19 table rows, the last being 37 / 2 = 18.
  if (fscod == 3 || code >= 38) return 0;
  uint32_t words = kAc3Words[code / 2][fscod];
  if (fscod == 1 && (code & 1)) ++words;
  return words * 2;
}

// Wants eleven set bits, a version that is not the reserved value 1 and a layer that is not 0. So
// FF FB passes, while the ADTS pair FF F1 fails on its zero layer bits.
bool isMpaSync(const uint8_t *p) {
  const uint32_t w = static_cast<uint32_t>(p[0]) << 8 | p[1];
  return w >> 5 == 0x7FF && ((w >> 3) & 3) != 1 && ((w >> 1) & 3) != 0;
}

// The first MPEG audio frame header of the data (its offset), or -1.
int64_t findMpaSync(const uint8_t *data, uint32_t length) {
  // Written as i + 1 < length because length - 1 would wrap for an empty buffer.
  for (uint32_t i = 0; i + 1 < length; ++i)
    if (isMpaSync(data + i)) return i;
  return -1;
}

// The junk before the first audio byte pair that looks like a header: its length, or -1.
int64_t findLooseSync(const uint8_t *data, uint32_t length) {
  for (uint32_t i = 0; i + 1 < length; ++i)
    if (data[i] == 0xFF && (data[i + 1] & 0xF0) == 0xF0) return i;
  return -1;
}

// drop_bytes holds the latest junk length, while first_drop keeps only the first one, with -1
// meaning none noted yet. Get_timestamp_audio later takes first_drop or drop_bytes off the counted
// length, and Get_datablock_by_offset cuts drop_bytes from the first chunk.
void noteDrop(Player &me, uint32_t n) {
  BMEDIA_LOG("%s[Get_timestamp_audio] We have Error Audio Data error size %u\n", kTag, n);
  me.drop_bytes = n;
  if (me.first_drop == -1) me.first_drop = static_cast<int32_t>(n);
}

// Packs width and height as 12-bit fields with a set bit between them, so sizes above 4095 lose
// their upper bits. For 640x480 bytes 24 to 27 become 28 08 78 20.
void divx3Header(Player &me, uint8_t *out) {
  const uint32_t w = static_cast<uint32_t>(me.info.video.width), h = static_cast<uint32_t>(me.info.video.height);
  std::memcpy(out, kDivx3Header, sizeof kDivx3Header);
  out[24] = static_cast<uint8_t>(w >> 4);
  out[25] = static_cast<uint8_t>(((w & 15) << 4) | 8 | ((h >> 10) & 3));
  out[26] = static_cast<uint8_t>((h >> 2) & 255);
  out[27] = static_cast<uint8_t>(((h & 3) << 6) | 0x20);
  out[28] = 0x30;
  out[29] = 0x7F;
  const uint8_t user[14] = {0x00, 0x00, 0x01, 0xB2, 'D', 'i', 'v', 'X', '3', '1', '1', 'A', 'N', 'D'};
  std::memcpy(out + 30, user, sizeof user);
}

void put32be(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24), p[1] = static_cast<uint8_t>(v >> 16), p[2] = static_cast<uint8_t>(v >> 8),
  p[3] = static_cast<uint8_t>(v);
}

// Fills a big-endian header from the little-endian format data in priv, which is why the byte
// pairs are swapped. The caller must provide 56 bytes at out, and priv must reach byte 33 for
// version 3. Bytes not written here stay zero from the memset.
uint32_t stWmaHeader(Player &me, uint8_t *out) {
  const LocalAvAudio &a = me.info.audio[0];
  const uint8_t *ex = a.priv;
  std::memset(out, 0, kStWmaHeaderLength);
  std::memcpy(out, "ASF4", 4);
  const uint32_t version = me.format_tag == 0x161 ? 2 : me.format_tag == 0x162 ? 3 : 1;
  out[5] = static_cast<uint8_t>(version);
  out[6] = static_cast<uint8_t>(me.format_tag >> 8), out[7] = static_cast<uint8_t>(me.format_tag);
  put32be(out + 8, static_cast<uint32_t>(a.sample_rate));
  put32be(out + 12, me.avg_bytes_per_sec);
  put32be(out + 16, me.block_align);
  out[20] = static_cast<uint8_t>(a.channels >> 8), out[21] = static_cast<uint8_t>(a.channels);
  const uint8_t mono = a.channels == 1 ? 4 : 3;
  if (version == 1) {
    const uint8_t v[10] = {ex[21], ex[20], 0, 0, ex[19], ex[18], 0, 0, 0, mono};
    std::memcpy(out + 22, v, 10);
  } else if (version == 2) {
    const uint8_t v[10] = {ex[23], ex[22], ex[21], ex[20], ex[19], ex[18], 0, 0, 0, mono};
    std::memcpy(out + 22, v, 10);
  } else {
    const uint8_t v[10] = {ex[33], ex[32], 0, 0, 0, 0, ex[23], ex[22], ex[21], ex[20]};
    std::memcpy(out + 22, v, 10);
  }
  out[34] = static_cast<uint8_t>(a.bits_per_sample >> 8), out[35] = static_cast<uint8_t>(a.bits_per_sample);
  out[37] = 16;
  out[39] = 192;
  return kStWmaHeaderLength;
}

// Writes what must stand before the chunk's payload and returns its length, which is where the
// caller then reads the payload to. It changes state, as the first WMA block on kSt uses up
// first_wma_block, so it may run only once per chunk.
uint32_t audioPrefix(Player &me, uint8_t *out, uint32_t size) {
  const int codec = audioCodec(me);
  // The seven bytes are only reserved here. Get_datablock_by_offset fills in the ADTS header once
  // the payload is read, or removes the gap if the payload has its own.
  if (codec == kAac) return 7;
  if (isMpegAudio(codec)) {
    std::memcpy(out, me.carry, me.carry_length);
    return me.carry_length;
  }
  if (codec == kWma || codec == kWmaPro) {
    if (me.platform == kBroadcom) {
      std::memcpy(out, "BCMA", 4);
      put32be(out + 4, size);
      return 8;
    }
    if (me.platform == kSt) {
      if (me.first_wma_block) {
        me.first_wma_block = 0;
        return stWmaHeader(me, out);
      }
      std::memcpy(out, "ASF\0", 4);
      return 4;
    }
  }
  return 0;
}

// Whether count bytes from a position can be read: always for a local file; for a download
// once they are cached (or the file ends before them, which the reads then find).
bool arrived(Player &me, uint64_t position, uint64_t count) {
  if (!networkMode(me)) return true;
  // The seek comes first so that the cached count is taken from the position asked about. A
  // negative count is treated as arrived.
  seekTo(me, position);
  const int32_t cached = localaudio::cachedBytes(me.file);
  return cached < 0 || static_cast<uint64_t>(cached) >= count || position + static_cast<uint64_t>(cached) >= me.file_length;
}

// A null block alone does not mean the end, since the walk also returns null while a download is
// behind. end_flag is what tells the two apart.
LocalMediaBlock *endWalk(Player &me) {
  me.end_flag = 1;
  BMEDIA_LOG("%s[Get_datablock_by_offset] Read Data Error Or Goto File End \n", kTag);
  return nullptr;
}

LocalMediaBlock *delivered(LocalMediaBlock *b) {
  BMEDIA_LOG("Get Block type %s time %u size %u \n", b->kind == 0 ? "AUDIO" : "VIDEO", b->time, b->length);
  return b;
}

// The bytes at data from offset n on moved to its start.
void dropFront(uint8_t *data, uint32_t &size, uint32_t n) {
  n = std::min(n, size);
  std::memmove(data, data + n, size - n);
  size -= n;
}

}  // namespace

// Needs four readable bytes. The parser's result leaves out the 4-byte header, hence the + 4 for
// frame_length. On failure none of the player's fields change, so values from an earlier header
// stay in force.
bool parseMpaHeader(Player &me, const uint8_t *p) {
  if (p[0] != 0xFF || p[1] < 0xE0) return false;
  Mp3FrameHeaderInfo info{};
  int samples = 0;
  const int body = local_mp3_parse_frame_header(static_cast<uint16_t>(p[2] << 8 | p[3]), p[1], &info, &samples);
  if (body <= 0) return false;
  me.frame_length = static_cast<uint32_t>(body) + 4;
  me.samples_per_frame = static_cast<uint32_t>(samples);
  me.sample_rate = info.sample_rate;
  me.bit_rate = info.bitrate;
  me.first_audio_header = static_cast<uint16_t>(p[0] << 8 | p[1]);
  return true;
}

// Notes junk before the first header, takes the frame values from that header and settles vbr
// while it is still -1. vbr decides how Get_timestamp_audio counts: 0 by bytes, 1 by chunk index.
// Without a header, at equals length and the parse is skipped.
void examineMpaStart(Player &me, const uint8_t *data, uint32_t length) {
  if (length >= 3 && std::memcmp(data, "TAG", 3) == 0) me.id3v1 = 1;
  const int64_t n = findLooseSync(data, length);
  uint32_t at = 0;
  if (n < 0) {
    BMEDIA_LOG("%s[Get_timestamp_audio] Many Data Failed \n", kTag);
    at = length;
  } else {
    at = static_cast<uint32_t>(n);
    if (at > 0) noteDrop(me, at);
  }
  if (length > at + 3 && parseMpaHeader(me, data + at) && me.vbr == -1)
    me.vbr = length >= at + 40 && std::memcmp(data + at + 36, "Xing", 4) == 0 ? 1 : 0;
  // A leading TAG overrides the result of the Xing test, and id3v1 is not cleared here, so later
  // calls set vbr to 1 as well.
  if (me.id3v1) me.vbr = 1;
}

// Returns how many bytes were put before the frame, 0 for codecs other than DivX 3. On Trident the
// first frame after a reset gets 34 bytes and later ones 17.
uint32_t videoPrefix(Player &me, uint8_t *out, uint32_t size) {
  if (me.info.video.codec != kDivx3) return 0;
  if (me.platform == kTrident) {
    // The sequence part before the first frame after a reset, then the frame part.
    BMediaTridentBlock block{};
    block.bytes[36] = me.divx3_header_sent ? 0 : 1;
    // A failure leaves divx3_header_sent alone, so the next frame still asks for the sequence
    // part.
    if (BMedia_trident_divx_header(&block, &me.info, size) <= 0) return 0;
    uint32_t length = 0;
    if (block.bytes[36] == 1) {
      std::memcpy(out, block.bytes, kTridentPart);
      length = kTridentPart;
    }
    me.divx3_header_sent = 1;
    std::memcpy(out + length, block.bytes + 18, kTridentPart);
    return length + kTridentPart;
  }
  if (me.platform == kHisilicon) {
    const uint32_t w = static_cast<uint32_t>(me.info.video.width), h = static_cast<uint32_t>(me.info.video.height);
    // Both sizes go out as little-endian 32-bit values: a width of 640 becomes 80 02 00 00.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(w >> (8 * i)), out[4 + i] = static_cast<uint8_t>(h >> (8 * i));
    return 8;
  }
  const uint8_t vop[4] = {0x00, 0x00, 0x01, 0xB6};
  std::memcpy(out, vop, 4);
  return 4;
}

}  // namespace localavi

using namespace localavi;

extern "C" {

// Computes from the frame number instead of adding up durations, so rounding does not build up.
// With scale 1001, rate 30000 and start 0, frame 30 is at 1001 ms. Empty chunks are not counted in
// n; their time comes in through empty_video_ms.
uint32_t local_opendml_player_video_time(void *handle, uint32_t n) {
  const Player &me = *playerOf(handle);
  const AviStreamHeader &h = me.video_header;
  if (!h.rate) return me.empty_video_ms;
  return static_cast<uint32_t>((static_cast<uint64_t>(n) + h.start) * h.scale * 1000u / h.rate) + me.empty_video_ms;
}

// Gives the time of chunk a and then books its bytes, so it must be called once per chunk and in
// order: a second call for the same chunk would shift the later times. Chunk 0 restarts the byte
// count. data may be null, in which case the start of the chunk is not examined.
uint32_t Get_timestamp_audio(void *handle, uint32_t a, const uint8_t *data, uint32_t len) {
  Player &me = *playerOf(handle);
  if (a == 0) me.audio_bytes = 0;
  const int codec = audioCodec(me);
  uint64_t time = 0;
  if (isMpegAudio(codec) && !me.sync_pending) {
    if (a == 0) {
      me.audio_time_us = 0;
    } else if (me.restart_time && me.vbr == 1 && me.sample_rate) {
      // Used once after a restart, when no running time is available. It counts one frame per
      // chunk: chunk 100 with 1152 samples at 48000 Hz is at 2400 ms. The sum below then goes on
      // from this value.
      time = static_cast<uint64_t>(a) * me.samples_per_frame * 1000u / me.sample_rate;
      me.audio_time_us = time * 1000u;
      me.restart_time = 0;
    } else {
      // A chunk starts where the previous one ended, so the size added is that of the last block,
      // not of this one. The sum is in microseconds when bit_rate is in kbit/s: 417 bytes at 128
      // add 26062.
      if (me.bit_rate) me.audio_time_us += static_cast<uint64_t>(me.last_audio_size) * 8000u / me.bit_rate;
      time = me.audio_time_us / 1000u;
    }
    if (data && len) examineMpaStart(me, data, len);
  } else if (isMpegAudio(codec)) {
    if (a == 0 || me.frame_length == 0) {
      // Junk before the first header is not played, so it is kept out of the byte count that later
      // times rest on.
      if (me.first_drop > 0) len -= std::min<uint32_t>(len, static_cast<uint32_t>(me.first_drop));
    } else if (me.vbr == 0 && me.sample_rate) {
      // Bytes are turned into frames and frames into samples, multiplying first to keep precision.
      // 41700 bytes of 417-byte frames with 1152 samples at 44100 Hz give 2612 ms.
      time = me.audio_bytes * 1000u * me.samples_per_frame / me.sample_rate / me.frame_length;
    } else if (me.sample_rate) {
      time = static_cast<uint64_t>(a) * me.samples_per_frame * 1000u / me.sample_rate;
    }
    me.last_audio_size = len;
    me.audio_bytes += len;
  } else if (codec == kAc3 || codec == kAc3Plus) {
    if (a == 0) {
      if (me.frame_length == 0 && data && len) {
        uint32_t n = len;
        for (uint32_t i = 0; i + 1 < len; ++i)
          if (data[i] == 0x0B && data[i + 1] == 0x77) {
            n = i;
            break;
          }
        if (n == len) BMEDIA_LOG("%s[Get_timestamp_audio] Many Data Failed \n", kTag);
        else if (n > 0) noteDrop(me, n);
        // ac3FrameLength reads the fifth byte of the frame, so a header cut off by the end of the
        // data leaves frame_length at 0.
        if (n + 5 <= len) me.frame_length = ac3FrameLength(data + n);
        len -= n;
      } else if (me.frame_length) {
        len -= std::min(len, me.drop_bytes);
      }
    } else if (me.frame_length) {
      // Dividing first counts whole frames only, each taken as 32 ms, which is 1536 samples at 48
      // kHz. 8000 bytes of 768-byte frames are 10 frames, so 320 ms.
      time = me.audio_bytes / me.frame_length * 32u;
    }
    me.audio_bytes += len;
  } else if (codec == kAac || codec == kAacPlus) {
    // The sample_rate field is handed over as a table index here, not as a rate in Hz. The time
    // then counts 1024 samples per chunk, so chunk 100 at 48000 Hz is at 2133 ms.
    const int rate = BMedia_aac_index_to_rate(me.info.audio[0].sample_rate);
    if (a > 0 && rate > 0) time = static_cast<uint64_t>(a) * 1024u * 1000u / static_cast<uint32_t>(rate);
    me.audio_bytes += len;
  } else {
    // The stream runs at rate / scale blocks of nBlockAlign bytes a second (for a header that
    // counts bytes, scale is the block size and rate the bytes a second).
    const uint64_t block = me.block_align ? me.block_align : 1;
    // Both header styles give the same time. For 176400 bytes with 4-byte blocks, scale 1 with
    // rate 44100 and scale 4 with rate 176400 each yield 1000 ms. A rate of 0 leaves the time at
    // the base.
    if (me.audio_header.rate)
      time = me.audio_bytes * std::max<uint32_t>(me.audio_header.scale, 1) * 1000u / (me.audio_header.rate * block);
    me.audio_bytes += len;
  }
  return static_cast<uint32_t>(time) + me.audio_time_base;
}

// Hops from frame to frame and returns the length of the incomplete frame at the end, 0 if there
// is none to carry, or -1 if no header is found. With 417-byte frames, 1000 bytes hold two whole
// frames and the result is 166.
int local_opendml_player_mpa_tail(void *handle, const uint8_t *data, uint32_t length) {
  Player &me = *playerOf(handle);
  const int64_t first = findMpaSync(data, length);
  if (first < 0) return -1;
  uint32_t at = static_cast<uint32_t>(first);
  for (;;) {
    const uint32_t left = length - at;
    if (left < 4) return static_cast<int>(left);
    Mp3FrameHeaderInfo info{};
    const int body = local_mp3_parse_frame_header(static_cast<uint16_t>(data[at + 2] << 8 | data[at + 3]), data[at + 1],
                                                  &info, nullptr);
    // A broken chain yields 0, so the caller delivers the data whole instead of cutting it at a
    // doubtful place.
    if (body <= 0 || !isMpaSync(data + at)) return 0;
    const uint32_t frame = static_cast<uint32_t>(body) + 4;
    // A frame of another length, even by one padding byte, ends the timing by bytes. A vbr of -1
    // is left for examineMpaStart to settle.
    if (frame != me.frame_length && me.vbr == 0) me.vbr = 1;
    if (frame > left) return static_cast<int>(left);
    at += frame;
  }
}

// Works on its own position and leaves read_position alone, so the walk still meets the silent
// chunks. Its results are leading_chunks, leading_bytes, leading_audio_ms and first_good_audio,
// which Get_datablock_by_offset uses to replace the silence. It returns early on a bad atom or a
// failed read.
void local_opendml_player_deal_zero_data(void *handle) {
  Player &me = *playerOf(handle);
  uint64_t pos = me.read_position;
  const uint32_t range = rangeOf(me, pos);
  const uint64_t end = range < me.movi_count ? me.movi[me.movi_count - 1].end : me.file_length;
  while (pos < end) {
    BMediaAtom atom{};
    atom.position = words(pos);
    if (BMedia_avi_get_atom(me.file, &atom) != 0 || (atom.size == 0 && atom.type == 0)) return;
    const uint32_t code = atom.type, size = atom.size & 0x7FFFFFFF;
    if (code == fourcc("00wb") || code == fourcc("01wb")) {
      // The chunk is looked at in pieces of the chunk buffer: a frame header in any piece ends
      // the scan there.
      bool found = false;
      uint32_t first_piece = 0;
      // The step is 8 bytes shorter than the piece, so a frame header lying across a piece border
      // is seen whole in the next piece.
      for (uint32_t off = 0; off < size && !found; off += kChunkBufferSize - 8) {
        const uint32_t want = std::min(size - off, kChunkBufferSize);
        const int got = readAt(me, pos + 8 + off, me.chunk_buffer, want);
        if (got <= 0) return;
        if (off == 0) first_piece = static_cast<uint32_t>(got);
        found = local_opendml_player_mpa_tail(&me, me.chunk_buffer, static_cast<uint32_t>(got)) >= 0;
        if (found && off > 0) {
          // Start the chunk's examination at its first piece again.
          readAt(me, pos + 8, me.chunk_buffer, first_piece);
        }
      }
      if (found) {
        // The first chunk with a frame header, by its header position: the walk times it (and
        // every later chunk) behind the leading silence.
        me.first_good_audio = pos;
        // Takes rate as bytes a second: 32000 silent bytes at a rate of 16000 are 2000 ms.
        if (me.audio_header.rate)
          me.leading_audio_ms =
              static_cast<uint32_t>(static_cast<uint64_t>(me.leading_bytes) * 1000u / me.audio_header.rate);
        examineMpaStart(me, me.chunk_buffer, std::min(first_piece, size));
        return;
      }
      ++me.leading_chunks;
      me.leading_bytes += size;
      pos += 8 + static_cast<uint64_t>(size);
      continue;
    }
    // A list is entered, not skipped: LIST passes its code and size, then the list type is read as
    // a code of its own and passes 4 more. Unknown codes move on by one byte, which also gets over
    // the pad byte behind an odd-sized chunk.
    if (code == fourcc("RIFF") || code == fourcc("movi") || code == fourcc("rec ")) pos += 4;
    else if (code == fourcc("LIST")) pos += 8;
    else if (code == fourcc("00dc") || code == fourcc("01dc") || code == fourcc("00db") || code == fourcc("00iv") ||
             code == fourcc("ix00") || code == fourcc("ix01") || code == fourcc("junk") || code == fourcc("JUNK"))
      pos += 8 + static_cast<uint64_t>(size);
    else
      pos += 1;
  }
}

// Puts the counters and the file back to the start position, and makes the DivX 3 and PCM headers
// due again so that the next blocks begin with them.
int local_opendml_player_reset(void *handle) {
  Player &me = *playerOf(handle);
  BMEDIA_LOG("%s reset call in\n", kTag);
  me.chunk_counter = me.video_frames = me.audio_chunks = 0;
  me.empty_audio_ms = me.empty_video_ms = 0;
  me.audio_bytes = 0;
  me.movi_current = 0;
  me.divx3_header_sent = 0;
  me.pcm_header_due = 1;
  if (me.odml) me.window_number = -1;
  me.read_position = me.start_position;
  seekTo(me, me.read_position);
  return 0;
}

// Returns the next block, or null either at the end with end_flag set or, without it, when a
// download has to catch up. Headers and leftover silence go out before the walk moves. Chunks that
// yield no block are passed over inside the loop.
LocalMediaBlock *Get_datablock_by_offset(void *handle) {
  Player &me = *playerOf(handle);
  if (!me.block_buffer) return nullptr;
  LocalMediaBlock *b = outBlock(me);
  uint8_t *data = blockData(me);
  b->data = data;
  b->length = 0;
  b->key_frame = 0;
  // This header is a block of its own and uses up no chunk. Trident and HiSilicon get theirs in
  // front of the frames through videoPrefix.
  if (me.info.video.codec == kDivx3 && me.platform != kTrident && me.platform != kHisilicon && !me.divx3_header_sent) {
    divx3Header(me, data);
    b->length = kDivx3HeaderLength;
    b->kind = 1;
    b->time = 0;
    me.divx3_header_sent = 1;
    return delivered(b);
  }
  const uint32_t capacity = blockCapacity(me);
  if (me.silence_left > 0) {
    // The rest of a leading silence longer than the block.
    b->length = std::min(me.silence_left, capacity - kPrefixRoom);
    std::memset(data, 0, b->length);
    me.silence_left -= b->length;
    b->kind = 0;
    b->time = 0;
    return delivered(b);
  }
  if (me.movi_current >= me.movi_count) {
    BMEDIA_LOG("%s[Get_datablock_by_offset] Reach End Idx Now %u Total %u\n", kTag, me.movi_current, me.movi_count);
    return endWalk(me);
  }
  for (;;) {
    if (me.movi[me.movi_current].end <= me.read_position) {
      if (++me.movi_current >= me.movi_count) return endWalk(me);
      BMEDIA_LOG("%s[Get_datablock_by_offset] Current Pos %x-%x \n", kTag,
                 static_cast<uint32_t>(me.movi[me.movi_current].start), static_cast<uint32_t>(me.movi[me.movi_current].end));
      me.read_position = me.movi[me.movi_current].start;
      continue;
    }
    // A download that has not brought the header yet: no block now, the walk goes on later.
    if (!arrived(me, me.read_position, 8)) return nullptr;
    BMediaAtom atom{};
    atom.position = words(me.read_position);
    if (BMedia_avi_get_atom(me.file, &atom) != 0 || (atom.size == 0 && atom.type == 0)) return endWalk(me);
    const uint32_t code = atom.type;
    const bool audio = code == fourcc("00wb") || code == fourcc("01wb");
    const bool video = code == fourcc("00dc") || code == fourcc("01dc") || code == fourcc("00db") || code == fourcc("00iv");
    // Empty chunks give no block and do not raise the frame or chunk numbers. Their duration is
    // added to all later times instead, which keeps audio and video together.
    if (atom.size == 0 && (audio || video)) {
      me.read_position += 8;
      if (audio) me.empty_audio_ms += chunkMs(me.audio_header);
      else if (code != fourcc("00iv")) me.empty_video_ms += chunkMs(me.video_header);
      continue;
    }
    // Without the top bit, 8 + size still fits in 32 bits in the checks below.
    const uint32_t size = atom.size & 0x7FFFFFFF;
    const uint64_t remaining = me.file_length > me.read_position ? me.file_length - me.read_position : 0;
    // A size past the movi list would carry the walk into the index or the next segment.
    const uint64_t range_left = me.movi[me.movi_current].end - me.read_position;
    if (code == fourcc("RIFF") || code == fourcc("movi") || code == fourcc("rec ")) {
      me.read_position += 4;
      continue;
    }
    if (code == fourcc("LIST")) {
      me.read_position += 8;
      continue;
    }
    if (code == fourcc("ix00") || code == fourcc("ix01") || code == fourcc("JUNK") || code == fourcc("junk") ||
        code == fourcc("02wb")) {
      if (code == fourcc("ix00") || code == fourcc("ix01"))
        BMEDIA_LOG("%s[Get_datablock_by_offset] Perhaps encounter ix field in movi \n", kTag);
      me.read_position += 8 + static_cast<uint64_t>(size);
      continue;
    }
    if (!audio && !video) {
      me.read_position += 1;
      continue;
    }
    if (remaining < size || range_left < 8 + static_cast<uint64_t>(size)) {
      BMEDIA_LOG("%s It must have data error Atom %c%c%c%c size %u \n", kTag, code >> 24, (code >> 16) & 0xFF,
                 (code >> 8) & 0xFF, code & 0xFF, size);
      return endWalk(me);
    }
    // Leaves room for the longest prefix, because payload and prefix are written into the same
    // block.
    if (size + kPrefixRoom >= capacity) {
      BMEDIA_LOG("%s,atom_size=%u,block_bufsize=%u\n", kTag, size, capacity);
      return endWalk(me);
    }
    const uint64_t chunk_at = me.read_position;
    // Must come before any counter, prefix or position changes. A null return here lets the next
    // call start again at the same chunk header.
    if (!arrived(me, chunk_at, 8 + size)) return nullptr;
    if (video) {
      b->kind = 1;
      ++me.chunk_counter;
      const uint32_t prefix = videoPrefix(me, data, size);
      if (readAt(me, chunk_at + 8, data + prefix, size) != static_cast<int>(size)) return endWalk(me);
      b->length = prefix + size;
      me.read_position = chunk_at + 8 + size;
      b->time = local_opendml_player_video_time(&me, me.video_frames);
      ++me.video_frames;
      return delivered(b);
    }
    // Audio.
    b->kind = 0;
    const int codec = audioCodec(me);
    const uint32_t prefix = audioPrefix(me, data, size);
    if (readAt(me, chunk_at + 8, data + prefix, size) != static_cast<int>(size)) return endWalk(me);
    me.read_position = chunk_at + 8 + size;
    uint32_t length = prefix + size;
    if (isMpegAudio(codec)) {
      // The carried bytes are already in front of this payload, so the carry is emptied before a
      // new tail is stored.
      me.carry_length = 0;
      if (me.resync) {
        int64_t found = -1;
        if (me.first_audio_header > 1)
          for (uint32_t i = 0; i + 1 < length; ++i)
            if ((static_cast<uint16_t>(data[i] << 8 | data[i + 1]) | 1) == (me.first_audio_header | 1)) {
              found = i;
              break;
            }
        // Without a match the chunk is given up, and the next one is taken without another search.
        if (found < 0) {
          me.resync = 0;
          continue;
        }
        if (found > 0) {
          BMEDIA_LOG("%s[Get_datablock_by_offset] Resync From Trick offset %u \n", kTag, static_cast<uint32_t>(found));
          dropFront(data, length, static_cast<uint32_t>(found));
          // Skipped bytes still count as passed, otherwise times reckoned from bytes would fall
          // behind.
          me.audio_bytes += static_cast<uint64_t>(found);
        }
      }
      if (length > 2) {
        int tail = local_opendml_player_mpa_tail(&me, data, length);
        if (tail < 0) {
          ++me.no_sync_run;
          tail = 0;
        } else {
          me.no_sync_run = 0;
        }
        // A tail longer than the carry buffer is dropped: the next block starts at the next
        // frame header found in it.
        const uint32_t t = static_cast<uint32_t>(std::min<int>(tail, static_cast<int>(length)));
        if (t <= kCarrySize) {
          std::memcpy(me.carry, data + length - t, t);
          me.carry_length = t;
        }
        length -= t;
      }
    }
    if (length == 0) BMEDIA_LOG("%s[Get_datablock_by_offset] Size == 0 I need to Re Read Data \n", kTag);
    // Silent chunks before the first good one are not booked as audio bytes; leading_audio_ms
    // stands in for them.
    if (chunk_at >= me.first_good_audio)
      b->time = Get_timestamp_audio(&me, me.audio_chunks, data, length) + me.leading_audio_ms + me.empty_audio_ms;
    me.resync = 0;
    // Has to follow the timing call, which is what finds the junk and sets drop_bytes. Only
    // payload is cut, the prefix stays in place.
    if (me.audio_chunks == 0 && me.drop_bytes > 0 && length > prefix) {
      // The junk before the first frame header of the first chunk.
      const uint32_t n = std::min(me.drop_bytes, length - prefix);
      std::memmove(data + prefix, data + prefix + n, length - prefix - n);
      length -= n;
    }
    if (codec == kAac) {
      // Data that already has an ADTS header only loses the seven reserved bytes. Otherwise a
      // header for length - 7 payload bytes is written into them. Nine bytes are needed because
      // data[8] is read.
      if (length >= 9 && data[7] == 0xFF && (data[8] & 0xF0) == 0xF0) {
        dropFront(data, length, 7);
      } else {
        const LocalAvAudio &a = me.info.audio[0];
        BMedia_make_adts_header(a.channels, a.profile, a.sample_rate, length - 7, data);
      }
    }
    // A chunk without a frame header does not advance the index, so the first chunk with real
    // audio is still timed as chunk 0.
    if (me.no_sync_run == 0) {
      ++me.audio_chunks;
      ++me.chunk_counter;
    }
    if (me.no_sync_run > 0 && me.leading_chunks > 0) {
      // With three leading chunks, the first two give no block and the third is replaced by zeros
      // for all of them.
      if (me.no_sync_run < me.leading_chunks) continue;
      if (me.no_sync_run == me.leading_chunks) {
        // Leading silence: one zero block of the scanned length, cut to the block (the rest
        // goes out as further zero blocks).
        b->time = 0;
        length = std::min(me.leading_bytes, capacity - kPrefixRoom);
        std::memset(data, 0, length);
        // The start of the next call sends the remainder: 100000 bytes with room for 40000 go out
        // as 40000, 40000 and 20000.
        me.silence_left = me.leading_bytes - length;
      }
    }
    b->length = length;
    // Replaces the size noted during timing with the one really delivered, which the next chunk's
    // time is built on.
    me.last_audio_size = length;
    return delivered(b);
  }
}

LocalMediaBlock *local_opendml_player_block_getdata(void *handle) {
  if (!handle) return nullptr;
  Player &me = *playerOf(handle);
  if (!me.block_buffer) return nullptr;
  if (me.idx1_entries == 0) BMEDIA_LOG("%s[Getblock] no idx item \n", kTag);
  if (me.pcm_header_due && audioCodec(me) == kPcm) {
    // Cleared on every platform, though only Broadcom gets a header block.
    // local_opendml_player_reset makes it due again.
    me.pcm_header_due = 0;
    if (me.platform == kBroadcom) {
      LocalMediaBlock *b = outBlock(me);
      b->data = blockData(me);
      b->length = static_cast<uint32_t>(BMedia_make_wav_header(b->data, &me.info));
      b->kind = 0;
      // This block is not part of the stream, so it carries an all-ones value in place of a time.
      b->time = 0xFFFFFFFFu;
      b->key_frame = 0;
      BMEDIA_LOG("%s[Getblock] packet pcm header\n", kTag);
      return b;
    }
  }
  LocalMediaBlock *b = Get_datablock_by_offset(handle);
  // Shifts audio by the stream's start delay: start 10 with scale 1152 and rate 44100 adds 261 ms.
  // Video needs nothing here, as local_opendml_player_video_time already includes its start.
  if (b && b->kind == 0 && me.audio_header.start > 0 && me.audio_header.rate)
    b->time += me.audio_header.start * me.audio_header.scale * 1000u / me.audio_header.rate;
  return b;
}

}  // extern "C"
