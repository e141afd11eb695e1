// The WAV format player: the RIFF chunk walk, PCM blocks as stored and IMA ADPCM decoded to
// 16-bit PCM.
#include "local_wav_player.h"

#include "bmedia.h"
#include "bmedia_es.h"
#include "bmedia_log.h"
#include "local_audio_frames.h"
#include "local_player_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace {

// A caller-supplied memory area becomes a player that hands out timed PCM blocks from an open
// file. Probe checks the leading chunks; create parses the format, locates the audio data and
// builds the state inside that area, so nothing is allocated. Reset and seek move the shared file
// position and ask for a format header, and each block request then delivers either that header or
// the next stretch of audio. The block returned sits in the player's own memory and is overwritten
// by the next request. The host reaches these functions through an operations table, apart from
// the probe and the data offset query.
constexpr const char *kTag = "[VOD][AVPLAYER][WAV]";
constexpr int kPlatformHeader = 256;  // the platform whose decoder takes a format header block
// The decoder kinds of the player manager the player tells apart (local_player_mgr.h): the AV
// manager's device takes PCM as an elementary stream after a format header.
constexpr int kDecoderAvm = 1;
constexpr uint16_t kAudioPcm = 10;

struct Fmt {
  uint16_t tag = 0;
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint32_t avg_bytes = 0;
  uint16_t block_align = 0;
  uint16_t bits = 0;
};

// Lives at the start of the work area given to create; read_buffer, block and block_data point
// further into the same area, so the player is valid only as long as that memory is.
struct WavPlayer {
  int file = 0;
  uint64_t data_start = 0;
  // Absolute file offset of the next audio byte, not an offset into the data chunk. Block times
  // come from position - data_start.
  uint64_t position = 0;
  uint64_t data_size = 0;
  uint64_t file_length = 0;
  Fmt fmt;
  int source_kind = 0;
  int platform = 0;
  // Set by reset and seek, cleared by the next block request that gets past the end-of-file check.
  // Create leaves it 0, so a decoder that needs a header gets one only after a reset or seek.
  int header_due = 0;
  int speed = 1;
  int decoder_kind = 0;
  // Bytes asked for by the first audio read, kept from then on and reported as the buffer
  // threshold; 0 until that read.
  uint32_t first_read = 0;
  int ins_id = 0;
  LocalAvInfo info{};
  uint8_t *read_buffer = nullptr;
  LocalMediaBlock *block = nullptr;
  uint8_t *block_data = nullptr;
  // Bytes available at block_data, after the block's own header. Create refuses an ADPCM format
  // whose single decoded block exceeds it.
  uint32_t block_capacity = 0;
};

// IMA quantizer steps. The 89 entries fix the index range 0 to 88, which every index update is
// clamped to.
constexpr std::array<int16_t, 89> kSteps{{
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767}};
// Step index change by code magnitude: small differences shrink the step slowly, large ones grow
// it quickly. The sign bit is masked off before the lookup.
constexpr std::array<int, 8> kIndex4{{-1, -1, -1, -1, 2, 4, 6, 8}};
constexpr std::array<int, 4> kIndex3{{-1, -1, 1, 2}};

WavPlayer *self(void *handle) { return static_cast<WavPlayer *>(handle); }
// The file handle is a slot number carried in a pointer, so it must never be dereferenced.
int slotOf(void *file) { return static_cast<int>(reinterpret_cast<intptr_t>(file)); }

uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

bool seekTo(int file, uint64_t position) {
  BMediaU64 at{static_cast<uint32_t>(position >> 32), static_cast<uint32_t>(position)};
  return local_player_file_ioctl(file, TAVRIX_FILE_SEEK_SET, &at) >= 0;
}

// Reads exactly count bytes at position; false on a short read.
bool readAt(int file, uint64_t position, uint8_t *out, int count) {
  if (!seekTo(file, position)) return false;
  int got = 0;
  // A read may return fewer bytes than asked, so the loop continues until count is reached; 0 or a
  // negative result ends it as a failure, leaving out partly filled.
  while (got < count) {
    const int n = local_player_file_read(file, out + got, count - got);
    if (n <= 0) return false;
    got += n;
  }
  return true;
}

using localaudio::readSome;

uint64_t fileLength(int file, int kind) {
  BMediaU64 length{};
  // Sources below LOCAL_URL_HTTP are measured by seeking to the end, which moves the file
  // position, so readers must seek before their next read. Others are asked for their length. The
  // result stays 0 when the query writes nothing.
  if (kind < LOCAL_URL_HTTP) {
    BMediaU64 zero{};
    local_player_file_ioctl(file, TAVRIX_FILE_SEEK_END, &zero);
    local_player_file_ioctl(file, TAVRIX_FILE_GET_POS, &length);
  } else {
    local_player_file_ioctl(file, TAVRIX_FILE_GET_LENGTH, &length);
  }
  return (static_cast<uint64_t>(length.high) << 32) | length.low;
}

int16_t clampSample(int32_t value) { return static_cast<int16_t>(std::clamp(value, -32768, 32767)); }

struct Channel {
  int32_t predictor;
  int index;
};

// A code's difference is (2 * magnitude + 1) * step / 8 (4 bits) or / 4 (3 bits), computed
// exactly: the shift-and-add form drops the low bits of each term and drifts away from what
// encoders expect by a few steps per block.
int16_t expand(Channel &c, int code, int signBit, int shift, const int *indexTable) {
  const int step = kSteps[static_cast<size_t>(c.index)];
  const int magnitude = code & (signBit - 1);
  const int diff = ((2 * magnitude + 1) * step) >> shift;
  c.predictor = clampSample(code & signBit ? c.predictor - diff : c.predictor + diff);
  c.index = std::clamp(c.index + indexTable[magnitude & (shift == 3 ? 7 : 3)], 0, 88);
  return static_cast<int16_t>(c.predictor);
}
int16_t expand4(Channel &c, int code) { return expand(c, code, 8, 3, kIndex4.data()); }
int16_t expand3(Channel &c, int code) { return expand(c, code, 4, 2, kIndex3.data()); }

// The decoded size of one ADPCM block, in bytes.
uint32_t decodedBlockSize(const Fmt &f) {
  const uint32_t ch = f.channels;
  if (f.bits == 4) {
    const uint32_t groups = f.block_align / (4 * ch) - 1;
    return ch * 2 + groups * ch * 16;
  }
  const uint32_t groups = (f.block_align - 4 * ch) / (12 * ch);
  return ch * 2 + groups * ch * 64;
}

// Decodes one block of block_align bytes into interleaved 16-bit samples; the bytes written.
uint32_t decodeBlock(const Fmt &f, const uint8_t *in, uint8_t *outBytes) {
  const int ch = f.channels;
  std::array<Channel, 2> state{};
  auto put = [&](uint32_t sample, int c, int16_t value) {
    // Samples are interleaved by channel and stored low byte first: in stereo, sample 1 of channel
    // 1 lands at byte (1 * 2 + 1) * 2 = 6.
    uint8_t *o = outBytes + (sample * ch + c) * 2;
    o[0] = static_cast<uint8_t>(value & 0xFF);
    o[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
  };
  // Every block carries its own starting predictor and step index, so it decodes without the
  // blocks before it. That is what lets a seek land on any block boundary.
  for (int c = 0; c < ch; ++c) {
    state[c].predictor = static_cast<int16_t>(le16(in + 4 * c));
    // The index comes from the file and may be up to 255; unclamped it would read past kSteps.
    state[c].index = std::clamp<int>(in[4 * c + 2], 0, 88);
    put(0, c, static_cast<int16_t>(state[c].predictor));
  }
  const uint8_t *p = in + 4 * ch;
  // Sample 0 was the header's predictor, so the decoded codes start at 1.
  uint32_t sample = 1;
  if (f.bits == 4) {
    const uint32_t groups = f.block_align / (4 * ch) - 1;
    for (uint32_t g = 0; g < groups; ++g, sample += 8)
      for (int c = 0; c < ch; ++c, p += 4)
        for (int k = 0; k < 8; ++k) {
          // The low nibble of a byte comes first: k = 0 takes bits 0 to 3 of p[0], k = 1 takes
          // bits 4 to 7.
          const int code = (p[k / 2] >> ((k & 1) * 4)) & 0x0F;
          put(sample + k, c, expand4(state[c], code));
        }
  } else {
    const uint32_t groups = (f.block_align - 4 * ch) / (12 * ch);
    // Channels alternate word by word inside a group, so in stereo a channel's three words are 8
    // bytes apart and the group spans 24 bytes.
    for (uint32_t g = 0; g < groups; ++g, sample += 32, p += 12 * ch)
      for (int c = 0; c < ch; ++c) {
        uint64_t low = 0;
        uint32_t high = 0;
        // The three words of the channel hold 96 bits, least significant first.
        const uint32_t w0 = le32(p + (0 * ch + c) * 4), w1 = le32(p + (1 * ch + c) * 4), w2 = le32(p + (2 * ch + c) * 4);
        low = w0 | (static_cast<uint64_t>(w1) << 32);
        high = w2;
        for (int k = 0; k < 32; ++k) {
          const int bit = k * 3;
          uint32_t code;
          // The 96 bits are split into 64 low and 32 high. Only k = 21 straddles them: it starts
          // at bit 63 and takes one bit from low and two from high. Handling it apart also keeps
          // each shift below the width of its operand.
          if (bit + 3 <= 64)
            code = static_cast<uint32_t>(low >> bit) & 7;
          else if (bit >= 64)
            code = (high >> (bit - 64)) & 7;
          else
            code = static_cast<uint32_t>((low >> bit) | (static_cast<uint64_t>(high) << (64 - bit))) & 7;
          put(sample + k, c, expand3(state[c], static_cast<int>(code)));
        }
      }
  }
  return decodedBlockSize(f);
}

bool isAdpcm(const Fmt &f) { return f.tag == 0x11; }

// The chunk walk from position 12: the "data" chunk's body and size; false without one.
bool findData(WavPlayer &me) {
  uint64_t at = 12;
  uint8_t header[8];
  while (at + 8 <= me.file_length) {
    if (!readAt(me.file, at, header, 8)) return false;
    const uint32_t size = le32(header + 4);
    // An empty chunk ends the search as a failure, even when more chunks follow or it is the data
    // chunk itself.
    if (size == 0) {
      BMEDIA_LOG("%satom_size=0,atom_type=0x%x\n", kTag, le32(header));
      return false;
    }
    const uint64_t body = at + 8;
    // A chunk that claims more than the file holds ends at the file's end.
    const uint64_t held = std::min<uint64_t>(size, me.file_length - body);
    if (std::memcmp(header, "data", 4) == 0) {
      me.data_start = body;
      me.data_size = held;
      return true;
    }
    at = body + held + (held & 1);  // chunks are padded to an even size
  }
  return false;
}

}  // namespace

extern "C" {

// Returns 0 for a file the player accepts by tag, -1 otherwise. It demands "fmt " directly after
// the RIFF header, as create does. A non-null work must have room for 12 bytes.
int local_wav_player_probe(void *file, void *work, uint32_t) {
  const int slot = slotOf(file);
  uint8_t head[12];
  uint8_t *probe = work ? static_cast<uint8_t *>(work) : head;
  bool ok = readAt(slot, 0, probe, 12) && std::memcmp(probe, "RIFF", 4) == 0 && std::memcmp(probe + 8, "WAVE", 4) == 0 &&
            readAt(slot, 12, probe, 12) && std::memcmp(probe, "fmt ", 4) == 0;
  if (ok) {
    // The buffer now holds the start of the "fmt " chunk instead of the RIFF header; its first 8
    // bytes are id and size, so the format tag is at 8.
    const uint16_t tag = le16(probe + 8);
    if (tag == 1 || tag == 0x11) {
      BMEDIA_LOG("%s Probe OK,It's a wav file \n", kTag);
      return 0;
    }
    BMEDIA_LOG("%s PCM format not support, format = 0x%x \n", kTag, tag);
  }
  BMEDIA_LOG("%s Probe Failed,It isn't a wav file \n", kTag);
  return -1;
}

// Lays out the work area as player state, read buffer, block header, block data. The area must be
// suitably aligned for WavPlayer. On a null return its contents may already have been overwritten.
void *local_wav_player_create(void *file, void *work, uint32_t work_size, int) {
  const uint32_t fixed = static_cast<uint32_t>(sizeof(WavPlayer)) + LOCAL_WAV_READ_BUFFER;
  if (!work || work_size < fixed + LOCAL_WAV_MIN_BLOCK_AREA) {
    BMEDIA_LOG("me->block_bufsize=%d", static_cast<int>(work_size > fixed ? work_size - fixed : 0));
    return nullptr;
  }
  std::memset(work, 0, work_size);
  auto *me = new (work) WavPlayer();
  uint8_t *base = static_cast<uint8_t *>(work);
  me->read_buffer = base + sizeof(WavPlayer);
  me->block = reinterpret_cast<LocalMediaBlock *>(me->read_buffer + LOCAL_WAV_READ_BUFFER);
  me->block_data = reinterpret_cast<uint8_t *>(me->block) + LOCAL_MEDIA_BLOCK_DATA_OFFSET;
  me->block_capacity = work_size - fixed - LOCAL_MEDIA_BLOCK_DATA_OFFSET;
  me->file = slotOf(file);
  me->source_kind = local_player_file_get_type(me->file);
  me->platform = BMedia_get_platform_type();
  me->file_length = fileLength(me->file, me->source_kind);
  if (me->file_length == 0 && me->source_kind >= LOCAL_URL_HTTP) {
    // A source that is still arriving (a sound effect pulled from its producer, a download
    // without a length) tells no length yet: the RIFF header's is taken, and a source that
    // ends sooner ends the play where its data ends.
    uint8_t riff[8];
    // The RIFF size excludes its own id and size field, hence the 8 added, in 64 bits so a size
    // near the 32-bit limit does not wrap. If the header cannot be read, the length stays 0 and no
    // data chunk is found.
    if (readAt(me->file, 0, riff, sizeof riff)) me->file_length = static_cast<uint64_t>(le32(riff + 4)) + 8;
    BMEDIA_LOG("%s source length unknown, the RIFF header's %u taken\n", kTag, static_cast<unsigned>(me->file_length));
  }

  uint8_t fmt[24];
  // The 24 bytes are the 8-byte chunk header and the 16 format bytes that PCM and ADPCM share; a
  // chunk declaring fewer than 16 is refused.
  if (!readAt(me->file, 12, fmt, sizeof fmt) || std::memcmp(fmt, "fmt ", 4) != 0 || le32(fmt + 4) < 16) return nullptr;
  Fmt &f = me->fmt;
  f.tag = le16(fmt + 8);
  f.channels = le16(fmt + 10);
  f.rate = le32(fmt + 12);
  f.avg_bytes = le32(fmt + 16);
  f.block_align = le16(fmt + 20);
  f.bits = le16(fmt + 22);
  if (f.tag != 1 && f.tag != 0x11) {
    BMEDIA_LOG("%s PCM format unsupport, format = 0x%x \n", kTag, f.tag);
    return nullptr;
  }
  if (isAdpcm(f) && f.bits != 3 && f.bits != 4) {
    BMEDIA_LOG("%s IMA_ADPCM format error, bitsPerSample=0x%x  \n", kTag, f.bits);
    return nullptr;
  }
  // Rates and block sizes of 0 would divide by zero; the ADPCM state holds two channels, and a
  // block must hold at least its channel headers and one group.
  const bool adpcmShape = !isAdpcm(f) || (f.channels <= 2 && f.block_align > 4u * f.channels &&
                                          (f.bits == 4 ? f.block_align >= 8u * f.channels
                                                       : f.block_align >= 16u * f.channels));
  if (f.avg_bytes == 0 || f.block_align == 0 || f.channels == 0 || f.rate == 0 || !adpcmShape) {
    BMEDIA_LOG("%s format refused: channels %u, bytes per second %u, block align %u\n", kTag, f.channels, f.avg_bytes,
               f.block_align);
    return nullptr;
  }
  // Must follow the shape check, since decodedBlockSize divides by the channel count. It
  // guarantees room for at least one decoded block.
  if (isAdpcm(f) && decodedBlockSize(f) > me->block_capacity) return nullptr;
  if (!findData(*me)) {
    BMEDIA_LOG("%s no data chunk\n", kTag);
    return nullptr;
  }
  me->position = me->data_start;
  seekTo(me->file, me->position);

  LocalAvInfo &info = me->info;
  info.audio_type = kAudioPcm;
  info.video_type = 0;
  info.push_mode = 4;
  info.audio_num = 1;
  info.aud_chnl_sel = 0;
  LocalAvAudio &a = info.audio[0];
  a.valid = 1;
  a.codec = kAudioPcm;
  a.channels = f.channels;
  a.sample_rate = static_cast<int32_t>(f.rate);
  // ADPCM is described by what comes out of the decoder, 16-bit samples, not by its stored code
  // width.
  a.bits_per_sample = isAdpcm(f) ? 16 : f.bits;
  BMedia_audio_codec_name(kAudioPcm, a.codec_name);
  info.video.present = 0;
  info.file_size = {static_cast<uint32_t>(me->file_length >> 32), static_cast<uint32_t>(me->file_length)};
  info.duration = static_cast<uint32_t>(me->file_length / f.avg_bytes * 1000);
  BMEDIA_LOG("%s format = 0x%x , bitsPerSample=0x%x \n", kTag, f.tag, f.bits);
  BMEDIA_LOG("%s Player Create Successful file_length = %d total time = %d \n", kTag,
             static_cast<int>(me->file_length), static_cast<int>(info.duration));
  return me;
}

// Nothing to free: the state and buffers belong to the caller's work area, and the file is not
// closed here.
void local_wav_player_destroy(void *) {}

int local_wav_player_reset(void *handle) {
  WavPlayer *me = self(handle);
  if (!me) return 0;
  me->header_due = 1;
  me->position = me->data_start;
  seekTo(me->file, me->position);
  BMEDIA_LOG("%s pos= %d \n", kTag, static_cast<int>(me->position));
  return 0;
}

// Speed stays 1 whatever is asked, and the result is -1 in every case.
int local_wav_player_setspeed(void *handle, int speed) {
  WavPlayer *me = self(handle);
  if (!me) return -1;
  if (speed != 1) BMEDIA_LOG("%s,ins_id:%d,wav do not support set speed \n", kTag, me->ins_id);
  me->speed = 1;
  BMEDIA_LOG("%s,ins_id:%d,set speed to %d \n", kTag, me->ins_id, me->speed);
  return -1;
}

// Seeks in whole seconds. A time beyond the duration leaves the position unchanged, yet the result
// is 0 as for a successful seek.
int local_wav_player_seekto(void *handle, uint32_t ms) {
  WavPlayer *me = self(handle);
  if (!me) return 0;
  if (ms > me->info.duration) {
    BMEDIA_LOG("%s,ins_id:%d,seekto time overflow input %d\n", kTag, me->ins_id, static_cast<int>(ms));
    return 0;
  }
  uint64_t offset = static_cast<uint64_t>(ms / 1000) * me->fmt.avg_bytes;
  // Rounds down to a block start, because ADPCM decoding must begin at a block's channel headers.
  // For 2500 ms at 11100 bytes per second and 256-byte blocks, 2 * 11100 = 22200 becomes 22016.
  offset -= offset % me->fmt.block_align;
  me->position = me->data_start + std::min(offset, me->data_size);
  seekTo(me->file, me->position);
  me->header_due = 1;
  BMEDIA_LOG("%s[seek],ins_id:%d,tpos:%d,new_pos:%d_%d\n", kTag, me->ins_id, static_cast<int>(ms),
             static_cast<int>(me->position >> 32), static_cast<int>(me->position));
  return 0;
}

int local_wav_player_net_seekto(void *handle, uint32_t ms, int) { return local_wav_player_seekto(handle, ms); }

LocalMediaBlock *local_wav_player_iframe_getnext(void *, uint32_t) { return nullptr; }
LocalMediaBlock *local_wav_player_iframe_getprev(void *, uint32_t) { return nullptr; }

// Returns null at the end of the data or when a read yields nothing. The caller must finish with a
// block before asking for the next, as both use the same memory.
LocalMediaBlock *local_wav_player_block_getdata(void *handle) {
  WavPlayer *me = self(handle);
  if (!me) return nullptr;
  if (me->position >= me->file_length) {
    BMEDIA_LOG("%s ins_id:%d,reach file end,getblock readdata  return ERR\n", kTag, me->ins_id);
    return nullptr;
  }
  LocalMediaBlock &b = *me->block;
  b = LocalMediaBlock{};
  b.data = me->block_data;
  // The request is used up even when the decoder needs no header. A header block leaves the
  // position alone, so the following call delivers the audio from there.
  if (me->header_due) {
    me->header_due = 0;
    // A decoder that takes PCM as an elementary stream is told its format first.
    if (me->platform == kPlatformHeader || me->decoder_kind == kDecoderAvm) {
      b.length = static_cast<uint32_t>(BMedia_make_wav_header(b.data, &me->info));
      b.time = 0xFFFFFFFFu;
      b.kind = 0;
      return &b;
    }
  }
  const uint64_t dataEnd = me->data_start + me->data_size;
  if (me->position >= dataEnd) {
    BMEDIA_LOG("%s,ins_id:%d,pos>DataOffest+DataSize\n", kTag, me->ins_id);
    BMEDIA_LOG("%s ins_id:%d,getblock readdata  return ERR\n", kTag, me->ins_id);
    return nullptr;
  }
  // Taken before the read advances the position, so the block is stamped with the time of its
  // first byte.
  const uint64_t timeBase = me->position - me->data_start;
  seekTo(me->file, me->position);
  const Fmt &f = me->fmt;
  if (isAdpcm(f)) {
    // One second of whole blocks, no more than the read buffer and the block area hold.
    const uint32_t align = f.block_align;
    // At 11100 bytes per second and 256-byte blocks this gives 43 blocks, or 11008 bytes, before
    // the two limits below.
    uint32_t blocks = f.avg_bytes / align;
    blocks = std::min(blocks, LOCAL_WAV_READ_BUFFER / align);
    blocks = std::min(blocks, me->block_capacity / decodedBlockSize(f));
    // A byte rate smaller than one block divides to 0; reading one block keeps the play moving.
    if (blocks == 0) blocks = 1;
    const uint32_t want = blocks * align;
    if (me->first_read == 0) me->first_read = want;
    int got = readSome(me->file, me->read_buffer, static_cast<int>(want));
    me->position += static_cast<uint32_t>(std::max(got, 0));
    // The read may run into chunks that follow the data. If the data ends at 1044 and the position
    // reached 1100, the last 56 bytes are dropped so they are not played as sound.
    if (me->position > dataEnd) {
      got -= static_cast<int>(me->position - dataEnd);
      me->position = dataEnd;
      BMEDIA_LOG("%s,ins_id:%d,DataSize end~\n", kTag, me->ins_id);
    }
    if (got != static_cast<int>(want)) {
      BMEDIA_LOG("%s,ins_id:%d,readsize!=me->fmt.BlockAlign!!!\n", kTag, me->ins_id);
      // Only whole blocks can be decoded: 700 bytes with 256-byte blocks are cut to 512.
      got -= got % static_cast<int>(align);
    }
    if (got <= 0) {
      BMEDIA_LOG("%s,ins_id:%d,readsize<=0\n", kTag, me->ins_id);
      BMEDIA_LOG("%s ins_id:%d,getblock readdata  return ERR\n", kTag, me->ins_id);
      // Marks the data as finished, so later calls return null without reading until a reset or
      // seek moves back.
      me->position = dataEnd;
      return nullptr;
    }
    uint32_t out = 0;
    for (int at = 0; at < got; at += align) out += decodeBlock(f, me->read_buffer + at, b.data + out);
    b.length = out;
  } else {
    // Half the sample rate, counted in bytes and capped: at 8000 Hz that is 4000 bytes, or 250 ms
    // of 16-bit mono. The fallback to 1 covers a rate of 1, which would halve to 0.
    const uint32_t want = std::min<uint32_t>(f.rate / 2 ? f.rate / 2 : 1, LOCAL_WAV_PCM_BLOCK);
    if (me->first_read == 0) me->first_read = want;
    // PCM needs no conversion, so it is read straight into the block. A failed read leaves the
    // position as it was, and a later call tries the same place again.
    int got = readSome(me->file, b.data, static_cast<int>(want));
    if (got <= 0) {
      BMEDIA_LOG("%s,ins_id:%d,read data failed\n", kTag, me->ins_id);
      BMEDIA_LOG("%s ins_id:%d,getblock readdata  return ERR\n", kTag, me->ins_id);
      return nullptr;
    }
    me->position += static_cast<uint32_t>(got);
    if (me->position > dataEnd) {
      got -= static_cast<int>(me->position - dataEnd);
      me->position = dataEnd;
      BMEDIA_LOG("%s,ins_id:%d,DataSize end~\n", kTag, me->ins_id);
    }
    b.length = static_cast<uint32_t>(got);
  }
  b.kind = 0;
  b.time = static_cast<uint32_t>(timeBase * 1000 / f.avg_bytes);
  BMEDIA_LOG("%s,ins_id:%d,getblock block size %u block time %u at time:%u\n", kTag, me->ins_id, b.length, b.time,
             static_cast<unsigned>(sdk_time_getMs()));
  return &b;
}

int local_wav_player_getinfo(void *handle, LocalAvInfo *out) {
  WavPlayer *me = self(handle);
  if (!me || !out) return -1;
  *out = me->info;
  return 0;
}

int local_wav_player_seek_iframe_pos(void *) { return 0; }

// The argument points to an int32_t that is written for the buffer threshold and read for the
// instance id and decoder type. Unknown codes are ignored, and the result is 0 throughout.
int local_wav_player_ioctl(void *handle, int code, void *argument) {
  WavPlayer *me = self(handle);
  if (!me || !argument) return 0;
  auto *value = static_cast<int32_t *>(argument);
  switch (code) {
    case LOCAL_IOCTL_BUFFER_THRESHOLD: *value = static_cast<int32_t>(me->first_read); break;
    case LOCAL_IOCTL_INSTANCE_ID: me->ins_id = *value; break;
    case LOCAL_IOCTL_DECODER_TYPE:
      // Set this before the first block after a reset or seek: it helps decide whether that block
      // is a format header.
      me->decoder_kind = *value;
      if (*value == kDecoderAvm) {
        BMEDIA_LOG("%s ins_id:%d,_player_ioctl  set decoder_type:LPHDD_TYPE_AVM\n", kTag, me->ins_id);
      } else if (me->fmt.rate > 44099) {
        BMEDIA_LOG("%s ins_id:%d,_player_ioctl  set decoder_type:LPHDD_TYPE_MIXER:%d\n", kTag, me->ins_id, *value);
        BMEDIA_LOG("%s ins_id:%d, won't use resample\n", kTag, me->ins_id);
      }
      break;
    default: break;
  }
  return 0;
}

uint64_t local_wav_player_data_start(void *handle) { return handle ? self(handle)->data_start : 0; }

const LocalFormatPlayer *local_wav_player_ops(void) {
  // Built once, on the first call, and kept for the life of the program, so callers may hold the
  // pointer.
  static const LocalFormatPlayer ops = [] {
    LocalFormatPlayer o{};
    o.create = local_wav_player_create;
    o.destroy = local_wav_player_destroy;
    o.setspeed = local_wav_player_setspeed;
    o.seekto = local_wav_player_seekto;
    o.iframe_getnext = local_wav_player_iframe_getnext;
    o.iframe_getprev = local_wav_player_iframe_getprev;
    o.block_getdata = local_wav_player_block_getdata;
    o.seekto_http = local_wav_player_net_seekto;
    o.seek_iframe_pos = local_wav_player_seek_iframe_pos;
    o.copy_info = local_wav_player_getinfo;
    o.reset = local_wav_player_reset;
    o.ioctl = local_wav_player_ioctl;
    return o;
  }();
  return &ops;
}

}  // extern "C"
