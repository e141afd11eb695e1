// The APE format player: the descriptor and header by version, the frame table from the seek
// table, one decoded frame per block, seeks by frame time.
#include "local_ape_player.h"

#include "bmedia.h"
#include "bmedia_es.h"
#include "bmedia_log.h"
#include "local_ape_decoder.h"
#include "local_audio_frames.h"
#include "local_player_file.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

namespace {

constexpr const char *kTag = "[VOD][LOCAL][AVPLAYER][APE]";
constexpr uint16_t kAudioPcm = 10;
constexpr uint32_t kBlockHeader = localaudio::kPcmBlockHeader;

using localaudio::readSome;
using localaudio::seekFile;
using localaudio::slotOf;

// What readHeader takes from the file, plus the play position. Lengths are in bytes, while
// blocks_per_frame and final_frame_blocks count samples per channel.
struct FileInfo {
  uint64_t first_frame = 0;
  uint64_t total_samples = 0;
  // Index of the frame the next block_getdata call decodes, not of the one last handed out. Once
  // it equals total_frames there is nothing left to play.
  uint32_t current_frame = 0;
  int32_t version = 0;
  uint32_t descriptor_length = 0;
  uint32_t header_length = 0;
  // In bytes, four for each entry, so readHeader divides by 4 to get the number of entries.
  uint32_t seek_table_length = 0;
  uint32_t wav_header_length = 0;
  int32_t compression = 0;
  int32_t format_flags = 0;
  uint32_t blocks_per_frame = 0;
  uint32_t final_frame_blocks = 0;
  uint32_t total_frames = 0;
  int32_t bits_per_sample = 0;
  int32_t channels = 0;
  uint32_t sample_rate = 0;
};

// The player's whole state. It sits at the start of the caller's work area, and temp, frames,
// decoder and out_area point further into that same area, so the record owns no heap memory.
struct ApePlayer {
  int32_t file = 0;
  // Where the header parsing ended, which is where the seek table begins. The first frame's audio
  // lies further on, at fi.first_frame.
  uint64_t data_start = 0;
  // Set by seeks and resets and handed to beginPcmBlock, which may then produce a block without
  // samples before the next frame.
  int32_t header_due = 0;
  int32_t url_kind = 0;
  int32_t platform = 0;
  FileInfo fi;
  LocalApeDecoder *decoder = nullptr;
  LocalAvInfo info{};
  uint64_t file_length = 0;
  uint32_t total_time = 0;
  // Shared scratch buffer: the file's head, the frames being decoded and the APE tag all pass
  // through it, so its contents last only until the next read.
  uint8_t *temp = nullptr;
  uint32_t temp_size = 0;
  // Null in info mode, as are decoder and out_area. The entry points that need them test for that.
  LocalApeFrame *frames = nullptr;
  uint8_t *out_area = nullptr;
  // Counts the block header too, so the room for samples is out_size - kBlockHeader.
  uint32_t out_size = 0;
};

ApePlayer *self(void *handle) { return static_cast<ApePlayer *>(handle); }
// Rounds up to a multiple of 16: 1 gives 16, 16 stays 16, 33 gives 48. It keeps whatever is placed
// behind the player record aligned.
constexpr size_t align16(size_t n) { return (n + 15) & ~size_t{15}; }
constexpr size_t kRecord = align16(sizeof(ApePlayer));
// The decoder (its filter buffers and chunk arrays) takes the filter area and the one behind it.
constexpr size_t kDecoderArea = 2 * 65536;
static_assert(sizeof(LocalApeDecoder) <= kDecoderArea, "the decoder fits its areas");

// The top byte is widened to unsigned before the shift, because a value of 128 or more shifted by
// 24 would not fit a signed int.
uint32_t le32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// How far around the end of the range decoder's reads the next frame's start is looked for:
// the coder's flush lies behind its last read, and a decoder may read a little ahead.
constexpr int kWalkAhead = 48, kWalkBehind = 8;

// Decodes the frame of `blocks` blocks that would start at `offset`. The bytes the decoder
// read from the frame's start, or -1 when the frame does not decode or its samples do not match
// its CRC (a start that is not a frame's).
int64_t decodeAt(ApePlayer &me, uint64_t offset, int32_t blocks) {
  // Frames start at any byte, but reading starts on a 4-byte step counted from the first frame.
  // With first_frame 100 and offset 207 the distance is 107, so skip is 3 and the read starts at
  // 204. The subtraction may wrap for an offset before the first frame, which the next line
  // refuses before skip is used.
  const int32_t skip = static_cast<int32_t>((offset - me.fi.first_frame) & 3);
  if (offset < me.fi.first_frame || offset >= me.file_length) return -1;
  seekFile(me.file, offset - static_cast<uint64_t>(skip));
  const uint64_t left = me.file_length - (offset - static_cast<uint64_t>(skip));
  const int want = static_cast<int>(std::min<uint64_t>(left, me.temp_size));
  const int got = readSome(me.file, me.temp, want);
  if (got < 8) return -1;
  // Goes in as the room for samples and comes back as the bytes produced. The output itself is
  // thrown away here, since only the decoder's read position and the CRC result matter.
  int32_t size = static_cast<int32_t>(me.out_size - kBlockHeader);
  if (local_ape_decoder_decode_frame(me.decoder, me.out_area + kBlockHeader, &size, me.temp, got & ~3, skip,
                                     blocks) != 0 ||
      !me.decoder->crc_ok)
    return -1;
  return me.decoder->ptr - me.decoder->data - skip;
}

// Fills the frame table past frame `known - 1` (which the seek table gives): each frame is
// decoded, and the next one is the start near the end of its reads at which a frame decodes
// whole with a matching CRC. The search is bounded by the frames and the starts tried for each.
int walkFrames(ApePlayer &me, uint32_t known) {
  LocalApeFrame *t = me.frames;
  // Frame known - 1 has a trusted start but an unknown end, so it is decoded once to learn how
  // many bytes it takes.
  int64_t used = decodeAt(me, t[known - 1].offset, t[known - 1].blocks);
  for (uint32_t i = known - 1; i + 1 < me.fi.total_frames; ++i) {
    if (used < 0) return -1;
    const uint64_t end = t[i].offset + static_cast<uint64_t>(used);
    int64_t next = -1;
    for (int k = 0; k <= kWalkAhead + kWalkBehind && next < 0; ++k) {
      // Tries the exact end first, then 1 to 48 bytes behind it, then 1 to 8 bytes before it: k =
      // 48 gives +48, k = 49 gives -1 and k = 56 gives -8.
      const int delta = k <= kWalkAhead ? k : kWalkAhead - k;
      const uint64_t at = end + static_cast<uint64_t>(static_cast<int64_t>(delta));
      // A start at or before the current frame's own would find the same frame again, so the walk
      // has to move forward each time.
      if (at <= t[i].offset) continue;
      // A successful try also tells how many bytes that frame used, so the next round of the outer
      // loop need not decode it again.
      next = decodeAt(me, at, t[i + 1].blocks);
      if (next >= 0) t[i + 1].offset = at;
    }
    if (next < 0) {
      BMEDIA_LOG("%s read header no frame %u behind offset %llu\n", kTag, i + 1,
                 static_cast<unsigned long long>(end));
      return -1;
    }
    used = next;
  }
  return 0;
}

// Reads the head of the file into temp, parses one of two header layouts and checks the values. In
// info mode it stops after the duration; otherwise it also sets up the decoder and fills the frame
// table. Needs file_length, temp and temp_size to be set beforehand. Returns 0, or -1 when the
// file is refused.
int readHeader(ApePlayer &me, bool infoMode) {
  seekFile(me.file, 0);
  const uint32_t held = static_cast<uint32_t>(readSome(me.file, me.temp, static_cast<int>(me.temp_size)));
  if (held < 6 || std::memcmp(me.temp, "MAC ", 4) != 0) return -1;
  const uint8_t *p = me.temp;
  FileInfo &f = me.fi;
  f.version = le16(p + 4);
  if (f.version < 3950 || f.version > 3990) {
    BMEDIA_LOG("%s read header Unsupported file version - %d.%02d\n", kTag, f.version / 1000, (f.version % 1000) / 10);
    return -1;
  }
  uint32_t at = 6;
  // Tells whether n more bytes from the current position were really read. From at = 6, need(46)
  // asks for the first 52 bytes and need(26) for the first 32.
  auto need = [&](uint32_t n) { return at + n <= held; };
  if (f.version >= 3980) {
    if (!need(46)) return -1;
    f.descriptor_length = le32(p + 8);
    f.header_length = le32(p + 12);
    f.seek_table_length = le32(p + 16);
    f.wav_header_length = le32(p + 20);
    // The header follows the descriptor, whose length the file states. A shorter stated length
    // still counts as 52, so a descriptor_length of 0 puts the header at byte 52.
    at = std::max<uint32_t>(52, f.descriptor_length);
    if (!need(24)) {
      BMEDIA_LOG("%s read header We Find Overflow \n", kTag);
      return -1;
    }
    f.compression = le16(p + at);
    f.format_flags = le16(p + at + 2);
    f.blocks_per_frame = le32(p + at + 4);
    f.final_frame_blocks = le32(p + at + 8);
    f.total_frames = le32(p + at + 12);
    f.bits_per_sample = le16(p + at + 16);
    f.channels = le16(p + at + 18);
    f.sample_rate = le32(p + at + 20);
    at += std::max<uint32_t>(24, f.header_length);
  } else {
    // The older layout has no descriptor: its fields have fixed places in the first 32 bytes, and
    // the format flags decide what follows.
    if (!need(26)) return -1;
    f.compression = le16(p + 6);
    f.format_flags = le16(p + 8);
    f.channels = le16(p + 10);
    f.sample_rate = le32(p + 12);
    f.wav_header_length = le32(p + 16);
    f.total_frames = le32(p + 24);
    f.final_frame_blocks = le32(p + 28);
    f.descriptor_length = 0;
    f.header_length = 32;
    at = 32;
    // Each optional field adds four bytes to both the read position and header_length, because
    // first_frame is later summed from the lengths and must agree with the position.
    if (f.format_flags & 0x4) at += 4, f.header_length += 4;
    if (f.format_flags & 0x10) {
      if (!need(4)) {
        BMEDIA_LOG("%s read header We Find Overflow \n", kTag);
        return -1;
      }
      f.seek_table_length = le32(p + at) * 4;
      at += 4;
      f.header_length += 4;
    } else {
      // Without a stored entry count the table has one entry per frame.
      f.seek_table_length = f.total_frames * 4;
    }
    f.bits_per_sample = f.format_flags & 0x1 ? 8 : f.format_flags & 0x8 ? 24 : 16;
    // This layout carries no frame length in its header, so it is fixed at 294912 blocks.
    f.blocks_per_frame = 73728 * 4;
    // Here the stored WAV header comes before the seek table and has to be stepped over. In the
    // newer layout the seek table comes directly behind the header, so nothing is added there.
    if (!(f.format_flags & 0x20)) at += f.wav_header_length;
  }
  // Checked before the divisions by the sample rate below, and before total_frames - 1 is used as
  // an index.
  if (f.sample_rate == 0 || f.channels < 1 || f.channels > 2 || f.total_frames == 0) {
    BMEDIA_LOG("%s read header refused: rate %u, channels %d, frames %u\n", kTag, f.sample_rate, f.channels,
               f.total_frames);
    return -1;
  }
  // Summed in 64 bits, since four 32-bit lengths taken from the file could wrap in a narrower
  // type.
  f.first_frame = uint64_t{f.descriptor_length} + f.header_length + f.seek_table_length + f.wav_header_length;
  // Only the last frame may be shorter than the others. Three frames of 294912 blocks with a last
  // one of 1000 give 2 * 294912 + 1000 = 590824.
  f.total_samples = f.total_frames > 1 ? uint64_t{f.total_frames - 1} * f.blocks_per_frame + f.final_frame_blocks
                                       : f.final_frame_blocks;
  me.total_time = static_cast<uint32_t>(f.total_samples * 1000 / f.sample_rate);
  me.data_start = at;
  // Info mode has neither decoder nor frame table, so nothing below this line may run for it.
  if (infoMode) return 0;
  if (f.total_frames > 178956970u) {
    BMEDIA_LOG("%s read header Too many frames: %d\n", kTag, static_cast<int>(f.total_frames));
    return -1;
  }
  // The table is written into a fixed area between the player record and the decoder. A larger one
  // would run into the decoder.
  if (uint64_t{f.total_frames} * sizeof(LocalApeFrame) > LOCAL_APE_FRAME_AREA) {
    BMEDIA_LOG("%s read header Ram Not Enough %x %x \n", kTag, f.total_frames, LOCAL_APE_FRAME_AREA);
    return -1;
  }
  // The frame table takes only seek-table entries that are in the file: those within the bytes
  // read, whose offsets rise inside the file. Frames past the last entry held (a table cut
  // short or missing) are found by walking frames from the last known one.
  LocalApeHeaderFacts facts{f.version, f.compression, f.channels, f.bits_per_sample};
  if (local_ape_decoder_init(me.decoder, &facts) != 0) return -1;
  // Counts the entries that came in with the single read of the head. A seek table reaching past
  // temp_size is cut here, and the walk finds the frames it leaves out.
  const uint64_t inRead = held > at ? (held - at) / 4 : 0;
  const uint32_t stored =
      static_cast<uint32_t>(std::min<uint64_t>({f.seek_table_length / 4, inRead, f.total_frames}));
  LocalApeFrame *t = me.frames;
  // Frame 0 is known even without a seek table, because its start follows from the header lengths.
  const uint32_t known = std::max<uint32_t>(stored, 1);
  // Reads the seek table out of temp, so it has to finish before walkFrames, which overwrites temp
  // with frame data.
  for (uint32_t i = 0; i < f.total_frames; ++i) {
    // Frame 0 takes its start from the header lengths even if the table has an entry for it. The 0
    // for unknown frames only holds the place until the walk fills it in.
    t[i].offset = i < known ? (i ? le32(p + at + 4 * i) : f.first_frame) : 0;
    t[i].blocks = static_cast<int32_t>(i + 1 < f.total_frames ? f.blocks_per_frame : f.final_frame_blocks);
    // Worked out from the start of the file so that rounding does not add up. At 44100 Hz with
    // 294912 blocks, frame 1 starts at 6687 ms and frame 3 at 20062 ms, where three times 6687
    // would give 20061.
    t[i].time = static_cast<int32_t>(uint64_t{i} * f.blocks_per_frame * 1000 / f.sample_rate);
    // Strictly rising offsets keep the size subtraction below from wrapping. Frame 1 is compared
    // with first_frame, so the table cannot point back into the headers.
    if (i && i < known && (t[i].offset <= t[i - 1].offset || t[i].offset >= me.file_length)) {
      BMEDIA_LOG("%s read header seek table entry %u refused\n", kTag, i);
      return -1;
    }
  }
  if (known < f.total_frames) {
    BMEDIA_LOG("%s read header seek table holds %u of %u frames, walking the rest\n", kTag, stored,
               f.total_frames);
    if (walkFrames(me, known) != 0) {
      BMEDIA_LOG("%s read header frames past the seek table not found\n", kTag);
      return -1;
    }
  }
  // Sizes are differences between the true starts, so this pass runs over the whole table before
  // the last loop moves the offsets back to 4-byte steps.
  for (uint32_t i = 0; i < f.total_frames; ++i) {
    t[i].skip = i ? static_cast<int32_t>((t[i].offset - f.first_frame) & 3) : 0;
    if (i) t[i - 1].size = static_cast<int32_t>(std::min<uint64_t>(t[i].offset - t[i - 1].offset, INT32_MAX));
  }
  // The last frame runs to the end of the file.
  LocalApeFrame &last = t[f.total_frames - 1];
  last.size = static_cast<int32_t>(std::min<uint64_t>(me.file_length > last.offset ? me.file_length - last.offset : 0,
                                                      INT32_MAX));
  // Turns true starts into read positions. With first_frame 100, a frame at 207 of 1002 bytes has
  // skip 3: it is read from 204, its size becomes 1005 and is rounded up to 1008, so the decoder
  // gets whole 32-bit words. The read may take in a few bytes of the next frame.
  for (uint32_t i = 0; i < f.total_frames; ++i) {
    t[i].offset -= static_cast<uint64_t>(t[i].skip);
    t[i].size += t[i].skip;
    t[i].size = static_cast<int32_t>((static_cast<int64_t>(t[i].size) + 3) & ~int64_t{3});
  }
  seekFile(me.file, 0);
  BMEDIA_LOG("%s read header Decoding file - v%d.%02d, compression level %d\n", kTag, f.version / 1000,
             (f.version % 1000) / 10, f.compression);
  return 0;
}

// The ID3v1 genre names, as far as the extended list goes.
constexpr const char *kGenres[148] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal", "New Age",
    "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial", "Alternative", "Ska",
    "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion",
    "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "AlternRock",
    "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic",
    "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult",
    "Gangsta", "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American", "Cabaret", "New Wave",
    "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro",
    "Musical", "Rock & Roll", "Hard Rock", "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob",
    "Latin", "Revival", "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock",
    "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson",
    "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam",
    "Club", "Tango", "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock",
    "Drum Solo", "A capella", "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore", "Terror",
    "Indie", "BritPop", "Negerpunk", "Polsk Punk", "Beat", "Christian Gangsta Rap", "Heavy Metal", "Black Metal",
    "Crossover", "Contemporary Christian", "Christian Rock", "Merengue", "Salsa", "Thrash Metal", "Anime", "JPop",
    "SynthPop"};

// The most that is read from the end of the file when looking for APE tag items.
constexpr uint32_t kApeTagRead = 8192;

// Copies up to n bytes of a field, ending at its first zero, zero-terminated into out.
void field(char *out, size_t room, const uint8_t *p, size_t n) {
  // ID3v1 fields that use their full width have no terminator, so both the field width and the
  // room in out limit the copy, with one byte kept for the zero.
  size_t k = 0;
  while (k < n && k + 1 < room && p[k]) out[k] = static_cast<char>(p[k]), ++k;
  out[k] = '\0';
}

// Takes the 32-byte footer already read by readTags, then reads the end of the file into temp and
// goes through the items. A tag it cannot use is left out without failing the player, since tags
// are optional.
void readApeTag(ApePlayer &me, const uint8_t *footer) {
  LocalAvAudio &a = me.info.audio[0];
  const uint32_t version = le32(footer + 8), size = le32(footer + 12), count = le32(footer + 16),
                 flags = le32(footer + 20);
  if (version != 1000 && version != 2000) {
    BMEDIA_LOG("%s[ERR]Version=%d\n", kTag, static_cast<int>(version));
    return;
  }
  if (flags & 0x6) {
    BMEDIA_LOG("%s[ERR]Item text  coded not in UTF-8\n", kTag);
    return;
  }
  if (size > kApeTagRead) BMEDIA_LOG("%s APETag.size=%u\n", kTag, size);
  if (me.temp_size < kApeTagRead) {
    BMEDIA_LOG("%s buf size =%u,not parse apetag\n", kTag, me.temp_size);
    return;
  }
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kApeTagRead, me.file_length));
  seekFile(me.file, me.file_length - n);
  if (static_cast<uint32_t>(readSome(me.file, me.temp, static_cast<int>(n))) != n) {
    BMEDIA_LOG("%s read data failed\n", kTag);
    return;
  }
  // Items that begin before the bytes read are not read.
  if (size < 32 || size > n) return;
  // The stated size covers the items and the footer. With n = 8192 and size = 232 the items lie
  // from byte 7960 to 8160, followed by the 32 footer bytes.
  const uint8_t *p = me.temp + (n - size);
  const uint8_t *end = me.temp + n - 32;
  // An item is a 4-byte length, 4 bytes of flags, a zero-terminated key and then the value. The
  // loop ends at the item count or the footer, whichever comes first.
  for (uint32_t i = 0; i < count && p + 8 < end; ++i) {
    const uint32_t length = le32(p);
    const uint8_t *key = p + 8;
    const uint8_t *zero = static_cast<const uint8_t *>(std::memchr(key, 0, static_cast<size_t>(end - key)));
    if (!zero) break;
    const uint8_t *value = zero + 1;
    // Compares with the bytes left instead of adding length to the pointer, so a huge length
    // cannot carry it past the buffer.
    if (length > static_cast<uint32_t>(end - value)) {
      BMEDIA_LOG("%s strlen() occur error? tmp_size=%u\n", kTag, length);
      break;
    }
    const std::string_view k(reinterpret_cast<const char *>(key), static_cast<size_t>(zero - key));
    // Values of 128 bytes or more are passed over, not shortened. The step to the next item still
    // uses their full length.
    if (length < 128) {
      char *to = k == "Artist"     ? a.artist
                 : k == "Album"    ? a.album
                 : k == "Title"    ? a.title
                 : k == "Composer" ? a.composer
                 : k == "Genre"    ? a.genre
                 : k == "Year"     ? a.year
                 : k == "Comment"  ? a.comment
                                   : nullptr;
      if (to) {
        std::memcpy(to, value, length);
        to[length] = '\0';
      } else if (k == "Track" && length > 0) {
        a.track_number = static_cast<uint8_t>(value[0] - '0');
      }
    }
    p = value + length;
  }
}

// Fills the text fields from the last 128 bytes: an ID3v1 tag if there is one, otherwise an APE
// tag whose footer ends the file. It moves the file position, so the caller has to seek again
// afterwards.
void readTags(ApePlayer &me) {
  BMEDIA_LOG("%s start parse ape tag\n", kTag);
  LocalAvAudio &a = me.info.audio[0];
  // Cleared first, so a file without tags, or one whose tag cannot be read, gives empty strings.
  a.artist[0] = a.album[0] = a.title[0] = a.composer[0] = a.genre[0] = a.year[0] = a.comment[0] = '\0';
  a.track_number = 0;
  if (me.file_length < 128) {
    BMEDIA_LOG("%s FileSize<sizeof(ID3V11TAG)\n", kTag);
    return;
  }
  uint8_t tail[128];
  seekFile(me.file, me.file_length - 128);
  if (readSome(me.file, tail, 128) != 128) {
    BMEDIA_LOG("%s read data failed\n", kTag);
    return;
  }
  if (std::memcmp(tail, "TAG", 3) == 0) {
    BMEDIA_LOG("%s has ID3TAG\n", kTag);
    field(a.title, sizeof a.title, tail + 3, 30);
    field(a.artist, sizeof a.artist, tail + 33, 30);
    field(a.album, sizeof a.album, tail + 63, 30);
    field(a.year, sizeof a.year, tail + 93, 4);
    // 29 comment bytes: in a v1.1 tag the 29th is the zero before the track number, in a v1.0
    // tag the comment's 30th byte is left out.
    field(a.comment, sizeof a.comment, tail + 97, 29);
    if (tail[125] == 0) a.track_number = tail[126];
    // A genre byte past the list names no genre.
    if (tail[127] < 148) field(a.genre, 19, reinterpret_cast<const uint8_t *>(kGenres[tail[127]]), 18);
  } else if (std::memcmp(tail + 96, "APETAGEX", 8) == 0) {
    readApeTag(me, tail + 96);
  }
  BMEDIA_LOG("%s album:%s\n", kTag, a.album);
  BMEDIA_LOG("%s title:%s\n", kTag, a.title);
  BMEDIA_LOG("%s artist:%s\n", kTag, a.artist);
  BMEDIA_LOG("%s genre:%s\n", kTag, a.genre);
  BMEDIA_LOG("%s year:%s\n", kTag, a.year);
  BMEDIA_LOG("%s comment:%s\n", kTag, a.comment);
}

}  // namespace

extern "C" {

// Returns 0 if the file begins with the four signature bytes and -1 otherwise. The file position
// is left behind the bytes read; readHeader seeks to the start by itself.
int local_ape_player_probe(void *file, void *work, uint32_t work_size) {
  BMEDIA_LOG("%s Probe Begin For APE Decoder\n", kTag);
  const int slot = slotOf(file);
  uint8_t head[4];
  // Uses the caller's buffer if it holds four bytes, and the local array if not, so work may be
  // null.
  uint8_t *probe = work && work_size >= 4 ? static_cast<uint8_t *>(work) : head;
  seekFile(slot, 0);
  const int got = readSome(slot, probe, 4);
  if (got <= 0) {
    BMEDIA_LOG("%s read file failed,error exit\n", kTag);
    return -1;
  }
  if (got == 4 && std::memcmp(probe, "MAC ", 4) == 0) {
    BMEDIA_LOG("%s Probe OK,It's a ape file\n", kTag);
    return 0;
  }
  BMEDIA_LOG("%s Probe Failed,It isn't a ape file\n", kTag);
  return -1;
}

// Lays out everything in the caller's work area. Info mode has the record and then temp; play mode
// has the record, frame table, decoder, temp and output area, in that order. The handle returned
// is the start of work, which must therefore outlive the player. Returns null if the area is too
// small or the header is refused.
void *local_ape_player_create(void *file, void *work, uint32_t work_size, int info_flag) {
  const bool infoMode = info_flag == LOCAL_APE_INFO_MODE;
  const uint64_t fixed = kRecord + (infoMode ? 0 : LOCAL_APE_FRAME_AREA + kDecoderArea);
  if (!work || work_size < fixed + 4096) return nullptr;
  std::memset(work, 0, work_size);
  auto *me = new (work) ApePlayer();
  uint8_t *base = static_cast<uint8_t *>(work);
  if (infoMode) {
    me->temp = base + kRecord;
    me->temp_size = static_cast<uint32_t>(work_size - kRecord);
  } else {
    me->frames = reinterpret_cast<LocalApeFrame *>(base + kRecord);
    me->decoder = new (base + kRecord + LOCAL_APE_FRAME_AREA) LocalApeDecoder();
    const uint64_t rest = work_size - fixed;
    me->temp = base + fixed;
    // Half of what is left goes to the compressed input, up to a cap, and the remainder to the
    // decoded output. Below the cap both get the same share; above it the output gets the surplus.
    me->temp_size = static_cast<uint32_t>(std::min<uint64_t>(rest / 2, LOCAL_APE_MAX_TEMP_BUFFER));
    me->out_area = me->temp + me->temp_size;
    me->out_size = static_cast<uint32_t>(rest - me->temp_size);
  }
  me->file = slotOf(file);
  me->info.audio_type = kAudioPcm;
  me->info.video_type = 0;
  me->info.push_mode = 4;
  me->platform = BMedia_get_platform_type();
  me->url_kind = local_player_file_get_type(me->file);
  // Has to come before readHeader, which checks seek table offsets against the file length and
  // sizes the last frame by it.
  me->file_length = localaudio::fileLength(me->file, me->url_kind);
  if (readHeader(*me, infoMode) != 0) {
    BMEDIA_LOG("%s player create  failed \n", kTag);
    return nullptr;
  }
  LocalAvInfo &info = me->info;
  info.audio_num = 1;
  info.video.present = 0;
  LocalAvAudio &a = info.audio[0];
  a.valid = 1;
  a.codec = kAudioPcm;
  a.channels = static_cast<uint16_t>(me->fi.channels);
  // The blocks carry 16-bit samples whatever the file's width.
  a.bits_per_sample = 16;
  a.sample_rate = static_cast<int32_t>(me->fi.sample_rate);
  BMedia_audio_codec_name(kAudioPcm, a.codec_name);
  info.file_size = localaudio::toWords(me->file_length);
  info.duration = me->total_time;
  seekFile(me->file, me->data_start);
  readTags(*me);
  seekFile(me->file, me->data_start);
  BMEDIA_LOG("%s player create successful file_length = %u total time = %d \n", kTag,
             static_cast<unsigned>(me->file_length), static_cast<int>(me->total_time));
  return me;
}

// Nothing to free: the record and its buffers lie in the caller's work area.
void local_ape_player_destroy(void *) {}

// Playback stays at normal speed whatever is asked for, and the result is -1 even for speed 1.
int local_ape_player_setspeed(void *, int speed) {
  if (speed != 1) BMEDIA_LOG("%s APE Audio do not support set speed \n", kTag);
  BMEDIA_LOG("%s setspeed to %d\n", kTag, 1);
  return -1;
}

// Goes to the first frame that starts at or after ms. With frames at 0, 6687 and 13374 ms, 6687
// selects frame 1 and 7000 selects frame 2. A time past the duration leaves the position as it
// was, and the result is 0 in that case too.
int local_ape_player_seekto(void *handle, uint32_t ms) {
  ApePlayer *me = self(handle);
  if (!me || !me->frames) return 0;
  if (ms > me->total_time) {
    BMEDIA_LOG("%s Time Overflow input=%d \n", kTag, static_cast<int>(ms));
    return 0;
  }
  const uint32_t n = me->fi.total_frames;
  // The default for times later than the start of the last frame, where no later frame exists and
  // the loop finds no match.
  uint32_t i = n - 1;
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t time = static_cast<uint32_t>(me->frames[k].time);
    if (time == ms) {
      i = k;
      break;
    }
    if (k + 1 < n && time < ms && static_cast<uint32_t>(me->frames[k + 1].time) >= ms) {
      i = k + 1;
      break;
    }
  }
  me->fi.current_frame = i;
  seekFile(me->file, me->frames[i].offset);
  me->header_due = 1;
  return 0;
}

LocalMediaBlock *local_ape_player_iframe_getnext(void *, uint32_t) { return nullptr; }
LocalMediaBlock *local_ape_player_iframe_getprev(void *, uint32_t) { return nullptr; }

// Decodes one frame per call into out_area, which the next call reuses, so the caller has to be
// done with a block before asking for another. Null means either the end of the file or a frame
// that could not be read or decoded.
LocalMediaBlock *local_ape_player_block_getdata(void *handle) {
  ApePlayer *me = self(handle);
  if (!me || !me->out_area) return nullptr;
  bool headerOnly = false;
  LocalMediaBlock *b = localaudio::beginPcmBlock(me->out_area, me->header_due, me->platform, me->info, headerOnly);
  // No frame is consumed in this case; the next call goes on with current_frame.
  if (headerOnly) return b;
  FileInfo &f = me->fi;
  if (f.current_frame < f.total_frames) {
    const LocalApeFrame &fr = me->frames[f.current_frame];
    // Advanced before the read, so a frame that fails is passed over on the next call instead of
    // being tried forever.
    ++f.current_frame;
    b->kind = 0;
    b->time = static_cast<uint32_t>(fr.time);
    // Each frame is read from its own offset, so playback does not depend on where the file
    // position was left.
    seekFile(me->file, fr.offset);
    int got = 0;
    // A frame has to fit into temp whole, as the decoder is given it in one piece.
    if (fr.size >= 0 && static_cast<uint32_t>(fr.size) <= me->temp_size)
      got = readSome(me->file, me->temp, fr.size);
    else
      BMEDIA_LOG("%s get block me->temp_bufsize is not enough\n", kTag);
    // Fewer than four bytes would leave no whole 32-bit word after the rounding down below.
    if (got < 4) {
      BMEDIA_LOG("%s read file failed,error exit\n", kTag);
    } else {
      int32_t size = static_cast<int32_t>(me->out_size - kBlockHeader);
      if (local_ape_decoder_decode_frame(me->decoder, b->data, &size, me->temp, got & ~3, fr.skip, fr.blocks) == 0) {
        b->length = static_cast<uint32_t>(size);
        BMEDIA_LOG("%s get block blocktime=%u\n", kTag, b->time);
        return b;
      }
    }
  }
  BMEDIA_LOG("%s getdata failed return ERR\n", kTag);
  return nullptr;
}

int local_ape_player_get_info(void *handle, LocalAvInfo *destination) {
  ApePlayer *me = self(handle);
  if (!me || !destination) return -1;
  *destination = me->info;
  return 0;
}

// Starts again at frame 0 using the frame table already built, so the header is not parsed again.
int local_ape_player_reset(void *handle) {
  ApePlayer *me = self(handle);
  if (!me) return 0;
  me->fi.current_frame = 0;
  me->header_due = 1;
  seekFile(me->file, me->data_start);
  return 0;
}

// Same as seekto; the last argument has no effect.
int local_ape_player_seekto_buffered(void *handle, uint32_t ms, int) { return local_ape_player_seekto(handle, ms); }
int local_ape_player_seek_iframe_pos(void *) { return 0; }

uint32_t local_ape_player_current_frame(void *handle) { return handle ? self(handle)->fi.current_frame : 0; }
uint32_t local_ape_player_total_frames(void *handle) { return handle ? self(handle)->fi.total_frames : 0; }
// The pointer leads into the frame table in the work area. It is null in info mode, which has no
// table, and for an index past the last frame.
const LocalApeFrame *local_ape_player_frame(void *handle, uint32_t index) {
  ApePlayer *me = self(handle);
  return me && me->frames && index < me->fi.total_frames ? &me->frames[index] : nullptr;
}

// The table is built once, on the first call, and shared by all players. Entries not assigned here
// stay null because the struct starts out zeroed.
const LocalFormatPlayer *local_ape_player_ops(void) {
  static const LocalFormatPlayer ops = [] {
    LocalFormatPlayer o{};
    o.create = local_ape_player_create;
    o.destroy = local_ape_player_destroy;
    o.setspeed = local_ape_player_setspeed;
    o.seekto = local_ape_player_seekto;
    o.iframe_getnext = local_ape_player_iframe_getnext;
    o.iframe_getprev = local_ape_player_iframe_getprev;
    o.block_getdata = local_ape_player_block_getdata;
    o.seekto_http = local_ape_player_seekto_buffered;
    o.seek_iframe_pos = local_ape_player_seek_iframe_pos;
    o.copy_info = local_ape_player_get_info;
    o.reset = local_ape_player_reset;
    return o;
  }();
  return &ops;
}

}  // extern "C"
