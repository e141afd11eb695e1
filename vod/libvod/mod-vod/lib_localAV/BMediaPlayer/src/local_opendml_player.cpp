// The AVI player's probe and create: the instance and its regions in the lent memory, the one
// pass over the header chunks (main header, stream headers and formats, super indexes, the
// OpenDML header, the movi lists and "idx1"), the media information, and the small operations
// (information, controls, destroy, the operations table).
#include "local_opendml_internal.h"

#include "bmedia.h"
#include "bmedia_atom.h"
#include "bmedia_es.h"
#include "bmedia_log.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <thread>

namespace localavi {

void seekTo(Player &me, uint64_t position) { localaudio::seekFile(me.file, position); }

// Moves the file's position and may read less than asked, so callers check the count:
// get_idxinfo_from_idx1 accepts part of a window, while legacyIndex fails create.
int readAt(Player &me, uint64_t position, uint8_t *out, uint32_t count) {
  seekTo(me, position);
  return localaudio::readSome(me.file, out, static_cast<int>(count));
}

uint32_t rangeOf(const Player &me, uint64_t position) {
  // A range includes its start and excludes its end. Since movi_count stands for "none", the
  // result must be compared with it before it is used to index movi.
  for (uint32_t i = 0; i < me.movi_count; ++i)
    if (me.movi[i].start <= position && position < me.movi[i].end) return i;
  return me.movi_count;
}

namespace {

struct CodecRow {
  const char *fourcc;
  int code;
};
// biCompression codes, first match wins.
constexpr std::array<CodecRow, 40> kVideoCodecs{{
    {"xvid", kMpeg4}, {"XVID", kMpeg4}, {"FMP4", kMpeg4}, {"fmp4", kMpeg4}, {"3IV1", kMpeg4}, {"3iv1", kMpeg4},
    {"3IV2", kMpeg4}, {"3iv2", kMpeg4}, {"div3", kDivx3}, {"DIV3", kDivx3}, {"mp43", kDivx3}, {"mp42", kDivx3},
    {"MP43", kDivx3}, {"MP42", kDivx3}, {"div4", kDivx3}, {"DIV4", kDivx3}, {"vssh", kH264},  {"VSSH", kH264},
    {"AVC ", kH264},  {"avc ", kH264},  {"AVC1", kH264},  {"avc1", kH264},  {"H264", kH264},  {"h264", kH264},
    {"X264", kH264},  {"x264", kH264},  {"divx", kMpeg4}, {"DIVX", kMpeg4}, {"div5", kMpeg4}, {"DIV5", kMpeg4},
    {"div6", kMpeg4}, {"DIV6", kMpeg4}, {"dx50", kMpeg4}, {"DX50", kMpeg4}, {"MJPG", kMjpg},  {"mjpg", kMjpg},
    {"wmv3", kWmv3},  {"WMV3", kWmv3},  {"wvc1", kVc1},   {"WVC1", kVc1},
}};

struct FormatRow {
  uint32_t tag;
  int code;
};
constexpr std::array<FormatRow, 8> kAudioCodecs{{
    {0x0001, kPcm}, {0x0050, kMpeg2}, {0x0055, kMp3}, {0x00FF, kAac},
    {0x0161, kWma}, {0x0162, kWmaPro}, {0x2000, kAc3}, {0x2001, kDts},
}};

constexpr uint32_t kVideoKind = fourcc("vids");
constexpr uint32_t kAudioKind = fourcc("auds");
constexpr uint32_t kCodecDataMax = sizeof(LocalAvVideo::priv);
constexpr uint32_t kHisiliconTagLength = 10;

int videoCodecOf(const uint8_t *compression) {
  // Exactly four bytes are compared, case included: "XVID" and "xvid" each need a row, and "Xvid"
  // gives kUndefined.
  for (const CodecRow &row : kVideoCodecs)
    if (std::memcmp(row.fourcc, compression, 4) == 0) return row.code;
  return kUndefined;
}

bool isDataChunk(uint32_t code) {
  return code == fourcc("00dc") || code == fourcc("01dc") || code == fourcc("00db") || code == fourcc("00iv") ||
         code == fourcc("00wb") || code == fourcc("01wb");
}

// Waits (network sources) until count bytes lie cached ahead of the position: 1 when they do,
// 0 at the end of the file, -1 when the cache cannot be asked or the data does not come.
int waitCached(Player &me, uint64_t position, uint32_t count, bool body) {
  seekTo(me, position);  // the cache answers for the bytes ahead of the slot's position
  // 3000 turns with a sleep of 10 ms bound the wait to about 30 seconds of sleeping.
  for (int pass = 0; pass < 3000; ++pass) {
    int32_t cached = 0;
    if (local_player_file_ioctl(me.file, LOCAL_FILE_READY_BYTES, &cached) < 0) {
      BMEDIA_LOG("%s error happened when get cachedata len\n", kTag);
      return -1;
    }
    if (cached >= static_cast<int32_t>(count)) return 1;
    // Everything up to the end of the file is cached and still falls short, so waiting longer
    // cannot help. With a length of 1000, position 995 and 8 bytes wanted, 5 cached bytes end the
    // wait.
    if (position + static_cast<uint32_t>(std::max(cached, 0)) >= me.file_length) return 0;
    if (body) BMEDIA_LOG("%s network mode wait for atom content\n", kTag);
    else BMEDIA_LOG("%s network mode wait for header\n", kTag);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// The whole chunk (header and body) into the chunk buffer: its body, or null.
const uint8_t *readChunk(Player &me, BMediaAtom &atom) {
  // The 8-byte header is stored as well, so the largest body is 65528 bytes. The pointer returned
  // lies inside the chunk buffer and is good only until the next read into it.
  if (atom.size > kChunkBufferSize - 8) return nullptr;
  if (BMedia_avi_get_atom_content(me.file, &atom, me.chunk_buffer, kChunkBufferSize) != 0) return nullptr;
  return me.chunk_buffer + 8;
}

void readStreamHeader(AviStreamHeader &h, const uint8_t *b, uint32_t size) {
  // Fields that a short body lacks stay 0, and anything past 56 bytes is ignored. A 48-byte
  // header, for example, gives a frame rectangle of zeros.
  uint8_t body[56] = {};
  std::memcpy(body, b, std::min<uint32_t>(size, sizeof body));
  h.fcc_type = be32(body);
  h.fcc_handler = be32(body + 4);
  h.flags = le32(body + 8);
  h.priority = le16(body + 12);
  h.language = le16(body + 14);
  h.initial_frames = le32(body + 16);
  h.scale = le32(body + 20);
  h.rate = le32(body + 24);
  h.start = le32(body + 28);
  h.length = le32(body + 32);
  h.suggested_buffer_size = le32(body + 36);
  h.quality = le32(body + 40);
  h.sample_size = le32(body + 44);
  for (int i = 0; i < 4; ++i) h.frame[i] = static_cast<uint16_t>(le16(body + 48 + 2 * i));
}

// What one chunk leaves for later ones. total_frames from "avih" must be known when the video
// "strh" works out the duration. last_kind, set by "strh", tells which stream a following "strf"
// or "indx" describes. The list fields serve the list's type code, which the walk meets one turn
// after the "LIST" itself.
struct Scan {
  uint32_t total_frames = 0;
  uint32_t streams = 0;
  uint32_t last_kind = 0;
  uint64_t list_position = 0;
  uint32_t list_size = 0;
  bool have_list = false;
  uint64_t riff_end = 0;  // where the RIFF being walked ends (0: none met yet)
  bool list_cut = false;  // the current list's size ran past its RIFF and was cut
};

// A chunk that a movi list holds: a stream's chunk ("00dc", "01wb", ...), a standard index
// ("ix00"), a "rec " list or padding.
bool moviChunk(uint32_t code) {
  const auto digit = [](uint32_t c) { return c >= '0' && c <= '9'; };
  const uint32_t c0 = code >> 24, c1 = (code >> 16) & 0xFF;
  // "ix00" passes by its second letter and "idx1" does not, which is what lets moviEndByChunks
  // stop at the index.
  return (digit(c0) && digit(c1)) || (c0 == 'i' && c1 == 'x') || code == fourcc("LIST") || code == fourcc("JUNK");
}

// The end of a movi list whose size cannot be trusted: behind its last chunk, where the first
// chunk that no movi list holds (the "idx1") begins, or `end`.
uint64_t moviEndByChunks(Player &me, uint64_t from, uint64_t end) {
  // The padding counts: a chunk of 5 bytes moves the position by 14. Each turn adds at least 8, so
  // a run of empty chunks still comes to an end. An unreadable header gives back the end passed
  // in.
  for (uint64_t at = from; at + 8 <= end;) {
    BMediaAtom atom{};
    atom.position = words(at);
    if (BMedia_avi_get_atom(me.file, &atom) != 0) break;
    if (!moviChunk(atom.type)) return at;
    // A "rec " list is walked into, any other chunk passed whole (padded to an even size).
    at += atom.type == fourcc("LIST") ? 12 : 8 + uint64_t{atom.size} + (atom.size & 1);
  }
  return end;
}

// "strh": the stream's header kept by kind; video gives frame rate and total time.
bool streamHeader(Player &me, Scan &scan, const uint8_t *body, uint32_t size) {
  AviStreamHeader h{};
  readStreamHeader(h, body, size);
  // Set before the kind is tested, so that the "strf" and "indx" of a stream that is neither video
  // nor audio are not credited to the stream before it.
  scan.last_kind = h.fcc_type;
  if (h.fcc_type == kVideoKind) {
    // Both values are divisors, here and, for the rate, again in create, so a video stream with
    // either at 0 makes create fail.
    if (h.rate == 0 || h.scale == 0) {
      BMEDIA_LOG("%s[Create] video stream of rate %u scale %u\n", kTag, h.rate, h.scale);
      return false;
    }
    me.video_header = h;
    me.have_video = 1;
    // A whole rate is kept as it is and any other in hundredths: 25/1 gives 25, 30000/1001 gives
    // 2997.
    const uint32_t fps = h.rate % h.scale == 0 ? h.rate / h.scale
                                               : static_cast<uint32_t>(static_cast<uint64_t>(h.rate) * 100u / h.scale);
    BMEDIA_LOG("%s[Create] AVI DwRate %u \n", kTag, h.rate);
    // Computed in 64 bits because the product outgrows 32: 3000 frames at 30000/1001 make 100100
    // ms. For OpenDML files create works the duration out again from other frame counts.
    me.info.duration =
        static_cast<uint32_t>(static_cast<uint64_t>(h.scale) * 1000u * scan.total_frames / h.rate);
    int code = BMedia_framerate_to_int(static_cast<int>(fps));
    // Used when the rate has no code of its own: 15 becomes 15000, and 1250, which stands for
    // 12.5, becomes 12500.
    if (code == 0) code = static_cast<int>(fps <= 1000 ? fps * 1000 : fps * 10);
    me.info.video.frame_rate = code;
    me.info.video.present = 1;
  } else if (h.fcc_type == kAudioKind) {
    me.audio_header = h;
    // Only marks the slot; audioFormat fills it and then raises audio_num.
    if (me.info.audio_num < LOCAL_AV_MAX_AUDIO) me.info.audio[me.info.audio_num].valid = 1;
  }
  return true;
}

void audioFormat(Player &me, const uint8_t *body, uint32_t size) {
  // Fields that a short body lacks read as 0. A size that does not fit the format is logged, not
  // refused.
  uint8_t wf[18] = {};
  std::memcpy(wf, body, std::min<uint32_t>(size, sizeof wf));
  const uint32_t tag = le16(wf), channels = le16(wf + 2), rate = le32(wf + 4), cb = le16(wf + 16);
  if (size < 18)
    BMEDIA_LOG("%s[Read_waveformatex] provided block of size %u does not contain minimum meta data length %d\n", kTag,
               size, 18);
  else if (size != 18 + cb)
    BMEDIA_LOG("%s[Read_waveformatex] provided block of size %u is not equal to the meta data block which is of size %u\n",
               kTag, size, 18 + cb);
  if (me.info.audio_num >= LOCAL_AV_MAX_AUDIO) return;
  const int previous = me.info.audio_num > 0 ? me.info.audio[me.info.audio_num - 1].codec : 0;
  // A tag that is not in the table takes over the codec of the audio stream before it, or 0 for
  // the first stream.
  int code = previous;
  for (const FormatRow &row : kAudioCodecs)
    if (row.tag == tag) code = row.code;
  LocalAvAudio &a = me.info.audio[me.info.audio_num];
  a.valid = 1;
  a.codec = code;
  a.channels = static_cast<uint16_t>(channels);
  // PCM is reported as 16 bits whatever the format says. For AAC, sample_rate below holds the
  // index from BMedia_aac_rate_to_index and not a rate in hertz, so readers of the field must look
  // at the codec first.
  a.bits_per_sample = static_cast<uint16_t>(code == kPcm ? 16 : le16(wf + 14));
  a.sample_rate = code == kAac ? BMedia_aac_rate_to_index(static_cast<int>(rate)) : static_cast<int32_t>(rate);
  a.profile = code == kPcm ? 0 : 1;
  BMedia_audio_codec_name(code, a.codec_name);
  // For the two WMA codecs priv receives the format block from its first byte on, cut to the size
  // of the field; priv_len is the length kept.
  if (code == kWma || code == kWmaPro) {
    const uint32_t n = std::min<uint32_t>(size, sizeof a.priv);
    if (n < size) BMEDIA_LOG("%s[Read_waveformatex] WAVE header exceeds reserved size, truncating %u:%u\n", kTag, size, n);
    std::memcpy(a.priv, body, n);
    a.priv_len = static_cast<int32_t>(n);
  }
  // These fields exist once per player, so with several audio streams the values of the last one
  // stored remain. audio_num rises last because it is the index of the slot being filled.
  me.format_tag = tag;
  me.avg_bytes_per_sec = le32(wf + 8);
  me.block_align = le16(wf + 12);
  ++me.info.audio_num;
}

void videoFormat(Player &me, const uint8_t *body, uint32_t size) {
  // The width and height taken from here replace those set from "avih".
  uint8_t bi[40] = {};
  std::memcpy(bi, body, std::min<uint32_t>(size, sizeof bi));
  me.info.video.width = static_cast<int32_t>(le32(bi + 4));
  me.info.video.height = static_cast<int32_t>(le32(bi + 8));
  const int code = videoCodecOf(bi + 16);
  if (code == kMpeg4 && std::memcmp(bi + 16, "div", 3) != 0 && std::memcmp(bi + 16, "DIV", 3) != 0 &&
      std::memcmp(bi + 16, "dx50", 4) != 0 && std::memcmp(bi + 16, "DX50", 4) != 0)
    BMEDIA_LOG("%s[Create] Yes XVID HANDLER \n", kTag);
  if (code == kUndefined) BMEDIA_LOG("%s[Create] I do not know this type \n", kTag);
  LocalAvVideo &v = me.info.video;
  uint32_t data_length = 0;
  if (code == kWmv3 && size > 40) {
    // What follows the 40-byte header is the codec data: a body of 44 bytes gives 4.
    data_length = size - 40;
    // The sequence header and the platform's tag behind it stay within the codec data field:
    // a longer header is not kept and the stream goes without one.
    const uint32_t room = me.platform == kHisilicon ? kCodecDataMax - 2 * kHisiliconTagLength : kCodecDataMax;
    if (data_length > room) {
      BMEDIA_LOG("%s[Create] WMV3 codec data of %u bytes not kept, the stream plays without it\n", kTag, data_length);
      data_length = 0;
    } else {
      std::memcpy(v.priv, body + 40, data_length);
      v.priv_len = static_cast<int32_t>(data_length);
    }
  }
  // The tag starts 10 bytes behind the codec data, hence twice the tag length in the test. After 4
  // bytes of data it fills bytes 14 to 23. priv_len does not count it.
  if (me.platform == kHisilicon && (code == kWmv3 || code == kVc1) &&
      data_length + 2 * kHisiliconTagLength <= kCodecDataMax) {
    uint8_t *tag = v.priv + data_length + kHisiliconTagLength;
    const uint8_t wmv3[10] = {'M', 'P', 0, 9, 5, 0, 0, 0, 0, 0};
    const uint8_t vc1[10] = {'A', 'P', 0, 8, 8, 0, 0, 0, 0, 0};
    std::memcpy(tag, code == kWmv3 ? wmv3 : vc1, kHisiliconTagLength);
  }
  v.codec = code;
  me.info.video_type = static_cast<uint16_t>(code);
  BMedia_video_codec_name(code, v.codec_name);
}

// "indx": the stream's super index into its buffer; false for more entries than it holds.
bool superIndex(Player &me, const Scan &scan, const uint8_t *body, uint32_t size, uint8_t *video_buffer,
                uint8_t *audio_buffer) {
  AviSuperIndex *target = scan.last_kind == kVideoKind ? &me.video_super
                          : scan.last_kind == kAudioKind ? &me.audio_super
                                                         : nullptr;
  // An index of any other stream kind is passed over and the walk goes on, as it does for a body
  // too short to hold the fixed fields.
  if (!target) return true;
  if (size < 24) return true;
  const uint32_t entries = le32(body + 4);
  // The limit matches the buffer: 1000 entries of 16 bytes take 16000 of its 16384 bytes. It is
  // the declared count that is tested, even if the chunk holds fewer.
  if (entries > kMaxSuperEntries) {
    BMEDIA_LOG(target == &me.video_super ? "%s [Create] Buffer Not Enough To Hold VID AVIX Idx \n"
                                         : "%s[Create] Buffer Not Enough To Hold VID AVIX Idx \n",
               kTag);
    return false;
  }
  // Until this assignment entries is null, which is how searchSuper sees that there is no index. A
  // second "indx" for the same kind of stream overwrites the first.
  target->entries = target == &me.video_super ? video_buffer : audio_buffer;
  target->longs_per_entry = static_cast<uint16_t>(le16(body));
  target->chunk_id = be32(body + 8);
  // Only the entries the chunk holds are taken.
  target->entries_in_use = std::min(entries, (size - 24) / 16);
  std::memcpy(target->entries, body + 24, target->entries_in_use * 16);
  return true;
}

// "idx1": the window of entries read into the index buffer (local sources).
bool legacyIndex(Player &me, const BMediaAtom &atom, uint32_t total_frames) {
  me.idx1_entries = atom.size / 16;
  me.idx1_position = u64(atom.position);
  // Below 0x100000 bytes the whole index is one window; otherwise 65536 entries of 16 bytes fill
  // the buffer exactly. An index of 1600000 bytes has 100000 entries and so needs two windows.
  if (atom.size < kIndexBufferSize) {
    me.window_capacity = me.idx1_entries;
  } else {
    me.window_capacity = kIdx1WindowEntries;
    BMEDIA_LOG("%s[Create] We Can Not Hold All Idx Total Idx =%u \n", kTag, me.idx1_entries);
  }
  me.window_number = 0;
  me.idx1_video = total_frames;
  // An estimate: entries beyond the frame count of "avih" are taken as audio, and an index with
  // fewer entries than frames gives 0 instead of wrapping.
  me.idx1_audio = me.idx1_entries > total_frames ? me.idx1_entries - total_frames : 0;
  BMEDIA_LOG("%s[Create] Idx1 Total Idx %u vid %u aud %u \n", kTag, me.idx1_entries, me.idx1_video, me.idx1_audio);
  // The window stays empty here, with window_end at 0, so get_idxinfo_from_idx1 answers -1 for
  // each entry of a network source.
  if (networkMode(me)) return true;
  const uint32_t bytes = me.window_capacity * 16;
  if (readAt(me, me.idx1_position + 8, me.index_buffer, bytes) != static_cast<int>(bytes)) {
    BMEDIA_LOG("%s[Create] idx1 read short\n", kTag);
    return false;
  }
  me.window_first = 0;
  me.window_end = me.window_capacity;
  me.index_flag = 1;
  return true;
}

// The header walk from position 24: false when create fails.
bool scanHeaders(Player &me, bool info_mode, uint8_t *video_super, uint8_t *audio_super) {
  Scan scan;
  {
    // The first RIFF, whose header the walk starts behind, bounds the lists inside it.
    BMediaAtom riff{};
    riff.position = words(0);
    if (BMedia_avi_get_atom(me.file, &riff) == 0 && riff.type == fourcc("RIFF"))
      scan.riff_end = std::min<uint64_t>(uint64_t{8} + riff.size, me.file_length);
  }
  // The RIFF header with its form type and the first LIST header with its type take 12 bytes each,
  // so 24 is the first chunk inside the header list.
  uint64_t pos = 24;
  for (;;) {
    if (networkMode(me)) {
      const int ready = waitCached(me, pos, 8, false);
      if (ready < 0) return false;
      if (ready == 0) {
        BMEDIA_LOG("%s reach to file end,finished checking header\n", kTag);
        return true;
      }
    }
    BMediaAtom atom{};
    atom.position = words(pos);
    // A header that cannot be read at or behind the file's end is the normal end of the walk;
    // before it, create fails.
    if (BMedia_avi_get_atom(me.file, &atom) != 0) {
      if (pos < me.file_length) return false;
      BMEDIA_LOG("%s reach to file end,finished checking header 2\n", kTag);
      return true;
    }
    if (atom.size == 0 && atom.type == 0) return true;
    const uint32_t code = atom.type;
    const uint64_t next = pos + 8 + atom.size;
    // Only these chunks have their bodies read in this walk. Over a network this spares waiting
    // for the rest, such as a whole movi list.
    const bool needs_body = code == fourcc("avih") || code == fourcc("indx") || code == fourcc("dmlh") ||
                            code == fourcc("strh") || code == fourcc("strf");
    if (networkMode(me)) {
      if (needs_body) {
        if (waitCached(me, pos, atom.size + 8, true) < 0) return false;
      } else {
        BMEDIA_LOG("%s need not check atom content\n", kTag);
      }
    }
    const uint8_t first = static_cast<uint8_t>(code >> 24);
    uint64_t to = next;
    // Must come before the letter test below: '0' sorts before 'A', so a data chunk would
    // otherwise pass for an invalid code and be stepped through byte by byte.
    if (isDataChunk(code)) return true;
    // The next position leaves out the padding byte behind an odd-sized chunk. A zero byte there
    // falls below 'A', and moving on by one byte brings the walk back to the next chunk.
    if (first < 'A' || first > 'z') {
      BMEDIA_LOG("%s[Create] Find A Invalid atom type  %c%c%c%c\n", kTag, code >> 24, (code >> 16) & 0xFF,
                 (code >> 8) & 0xFF, code & 0xFF);
      to = pos + 1;
    } else if (code == fourcc("RIFF")) {
      // A further RIFF is enough to mark the file as OpenDML, even without an "indx". The step of
      // 12 passes its header and form type.
      me.odml = 1;
      BMEDIA_LOG("%s[Create] Yes I Find A New Riff,Prepare for AVIX \n", kTag);
      scan.riff_end = std::min<uint64_t>(pos + 8 + atom.size, me.file_length);
      to = pos + 12;
    } else if (code == fourcc("LIST")) {
      scan.have_list = true;
      scan.list_position = pos;
      scan.list_size = atom.size;
      // A list that says it runs past its RIFF ends with it: what follows (an "idx1") is no
      // part of it.
      scan.list_cut = scan.riff_end > pos + 8 && pos + 8 + atom.size > scan.riff_end;
      if (scan.list_cut) {
        BMEDIA_LOG("%s[Create] LIST of %u bytes past its RIFF's end, cut to it\n", kTag, atom.size);
        scan.list_size = static_cast<uint32_t>(scan.riff_end - pos - 8);
      }
      // Enters the list, so the next turn reads its type as if it were a chunk code. A "LIST" at
      // 1000 shows its type at 1008, and "strl" then leads to its first chunk at 1012. On such a
      // turn atom.size is not a size, which is why the list's own position and size were kept.
      to = pos + 8;
    } else if (code == fourcc("INFO")) {
      to = scan.list_position + 8 + scan.list_size;
    } else if (code == fourcc("strl") || code == fourcc("odml")) {
      to = pos + 4;
    } else if (code == fourcc("movi")) {
      // The position is that of the "movi" code, which the list size counts: a "LIST" at 2000 of
      // size 5000 gives the range 2008 to 7008. The least size of 4 covers the code itself.
      const uint32_t list = scan.list_size >= 4 ? scan.list_size : 4;
      uint64_t end = std::min<uint64_t>(pos + list, me.file_length);
      // A list whose size was cut to its RIFF ends behind its last chunk: the "idx1" that
      // follows it inside the same RIFF is never media.
      if (scan.list_cut && !networkMode(me)) end = moviEndByChunks(me, pos + 4, end);
      // Lists past the 32nd are not recorded, but the walk still goes on behind them.
      if (me.movi_count < kMaxMovi) me.movi[me.movi_count++] = {pos, end};
      // Without a flagged index the walk ends at the first movi list, so nothing behind the media
      // is read. The flag comes from "avih", which therefore has to be met earlier.
      if (!me.index_flag) return true;
      to = scan.list_cut ? end : scan.list_position + 8 + scan.list_size;
    } else if (needs_body) {
      const uint8_t *body = readChunk(me, atom);
      if (!body) {
        BMEDIA_LOG("%s[Create] header chunk %c%c%c%c of %u bytes not read\n", kTag, code >> 24, (code >> 16) & 0xFF,
                   (code >> 8) & 0xFF, code & 0xFF, atom.size);
        return false;
      }
      if (code == fourcc("avih")) {
        uint8_t avih[40] = {};
        std::memcpy(avih, body, std::min<uint32_t>(atom.size, sizeof avih));
        // Bit 0x10 of the "avih" flags says that the file has an index.
        if (le32(avih + 12) & 0x10) me.index_flag = 1;
        scan.total_frames = le32(avih + 16);
        scan.streams = le32(avih + 24);
        me.info.video.width = static_cast<int32_t>(le32(avih + 32));
        me.info.video.height = static_cast<int32_t>(le32(avih + 36));
      } else if (code == fourcc("strh")) {
        if (!streamHeader(me, scan, body, atom.size)) return false;
      } else if (code == fourcc("strf")) {
        if (scan.last_kind == kAudioKind) audioFormat(me, body, atom.size);
        if (scan.last_kind == kVideoKind) videoFormat(me, body, atom.size);
      } else if (code == fourcc("indx")) {
        me.odml = 1;
        if (!superIndex(me, scan, body, atom.size, video_super, audio_super)) return false;
      } else if (code == fourcc("dmlh")) {
        me.odml_total_frames = atom.size >= 4 ? le32(body) : 0;
      }
    } else if (code == fourcc("idx1")) {
      // Information mode has no index buffer to read into, so the index is passed over.
      if (!info_mode && !legacyIndex(me, atom, scan.total_frames)) return false;
    } else if (code != fourcc("JUNK") && code != fourcc("vprp") && scan.have_list && atom.size > scan.list_size) {
      // An unhandled chunk that claims to be larger than the latest list is not believed, and the
      // walk resumes behind that list.
      to = scan.list_position + 8 + scan.list_size;
    }
    // The walk always moves on (a list of size 0 would otherwise be read again and again).
    pos = to > pos ? to : pos + 1;
  }
}

}  // namespace
}  // namespace localavi

using namespace localavi;

extern "C" {

int local_opendml_player_probe(void *file, void *, uint32_t) {
  const int slot = localaudio::slotOf(file);
  const int kind = local_player_file_get_type(slot);
  localaudio::fileLength(slot, kind);
  localaudio::seekFile(slot, 0);
  uint64_t pos = 0;
  bool in_form = false;
  // The form type, or the chunks some writers put before it, within a bounded walk.
  for (int step = 0; step < 64; ++step) {
    BMediaAtom atom{};
    atom.position = words(pos);
    if (BMedia_avi_get_atom(slot, &atom) != 0 || (atom.size == 0 && atom.type == 0)) break;
    if (!in_form) {
      // The file must open with a RIFF that is not empty. The step of 8 lands on the form type,
      // which the next turn reads as though it were a chunk code.
      if (atom.type != fourcc("RIFF") || atom.size == 0) break;
      in_form = true;
      pos += 8;
      continue;
    }
    if (atom.type == fourcc("AVI ")) {
      BMEDIA_LOG("%s Probe OK,It's a opendml avi file\n", kTag);
      return 0;
    }
    if (atom.type == fourcc("WAVE")) {
      BMEDIA_LOG("%s[Probe] Format error mybe it is a wav file\n", kTag);
      break;
    }
    if (atom.size == 0) break;
    pos += atom.size;
  }
  BMEDIA_LOG("%s Probe failed,it's not a opendml avi file\n", kTag);
  return -1;
}

void *local_opendml_player_create(void *file, void *work, uint32_t work_size, int info_flags) {
  const bool info_mode = info_flags == LOCAL_INFO_FLAG_FILE_INFO;
  // Rounded up to a multiple of 16, so that the regions behind the record keep the alignment of
  // the lent memory up to 16 bytes.
  const uint32_t record = (sizeof(Player) + 15) & ~15u;
  const uint32_t fixed = record + kChunkBufferSize + 2 * kSuperIndexBufferSize;
  // Information mode does without the index buffer and the output block. Their pointers then stay
  // null, which get_idxinfo_from_idx1 and Get_datablock test for.
  const uint32_t needed = info_mode ? fixed : fixed + kIndexBufferSize + kMinBlock;
  if (!work || work_size < needed) {
    BMEDIA_LOG("%s[Create] memory of %u bytes too small (%u needed)\n", kTag, work_size, needed);
    return nullptr;
  }
  auto *base = static_cast<uint8_t *>(work);
  std::memset(base, 0, work_size);
  // The player is built at the very start of the lent memory, so the memory must be aligned for it
  // and must stay in place as long as the handle is used.
  auto *me = new (base) Player{};
  me->chunk_buffer = base + record;
  uint8_t *video_super = me->chunk_buffer + kChunkBufferSize;
  uint8_t *audio_super = video_super + kSuperIndexBufferSize;
  if (!info_mode) {
    me->index_buffer = audio_super + kSuperIndexBufferSize;
    me->index_buffer_size = kIndexBufferSize;
    me->block_buffer = me->index_buffer + kIndexBufferSize;
    // The block takes all that remains; the size test above has made sure that this is at least
    // kMinBlock.
    me->block_buffer_size = work_size - fixed - kIndexBufferSize;
  }
  me->file = localaudio::slotOf(file);
  me->platform = BMedia_get_platform_type();
  me->source_kind = local_player_file_get_type(me->file);
  me->info.audio_type = 0;
  me->info.video_type = 0;
  me->info.push_mode = 4;
  me->first_wma_block = 1;
  me->first_drop = -1;
  // Here and for window_number 0 would already be an answer, constant rate or the first window, so
  // "not known yet" needs -1.
  me->vbr = -1;
  me->window_number = -1;
  me->speed = 1;
  // The platform, the source kind and the file length must be set before scanHeaders, which uses
  // all three.
  me->file_length = localaudio::fileLength(me->file, me->source_kind);
  me->info.file_size = words(me->file_length);
  if (!scanHeaders(*me, info_mode, video_super, audio_super)) return nullptr;
  if (me->odml) {
    if (me->have_video) {
      // The larger of the "dmlh" count and the stream's own length is used. 5000 frames at 25/1
      // make 200000 ms. The rate cannot be 0 here, since streamHeader refuses such a video stream.
      const uint32_t frames = std::max(me->odml_total_frames, me->video_header.length);
      me->info.duration = static_cast<uint32_t>(static_cast<uint64_t>(me->video_header.scale) * 1000u * frames /
                                                me->video_header.rate);
    } else if (me->audio_header.rate) {
      // Without video the times come from the audio stream's rate.
      me->info.duration = static_cast<uint32_t>(static_cast<uint64_t>(me->audio_header.scale) * 1000u *
                                                me->audio_header.length / me->audio_header.rate);
    }
    BMEDIA_LOG("%s[Create] Total Time ReCalculate Cause OpenDML AVI = %u \n", kTag, me->info.duration);
  }
  me->info.aud_chnl_sel = 0;
  me->info.audio_type = static_cast<uint16_t>(me->info.audio[0].codec);
  const uint64_t start = me->movi_count ? me->movi[0].start : 0;
  me->read_position = start;
  // Has to come before the lines below, which clear the chunk buffer and put the read position
  // back to the start whatever this step did to them.
  if (isMpegAudio(audioCodec(*me)) && !info_mode) {
    BMEDIA_LOG("%s now begin to deal zero data \n", kTag);
    local_opendml_player_deal_zero_data(me);
  }
  std::memset(me->chunk_buffer, 0, kChunkBufferSize);
  me->read_position = me->start_position = start;
  seekTo(*me, start);
  // Gives up the window that "idx1" may have filled; a later lookup in a local file would read its
  // window again.
  if (me->odml) me->window_number = -1;
  me->info.min_trick_speed = 2;
  BMEDIA_LOG("%s[Create] successful file_length = %d idx1 idx num %u aud_start %d, total_time=%d\n", kTag,
             static_cast<int>(me->file_length), me->idx1_entries, static_cast<int>(me->audio_header.start),
             static_cast<int>(me->info.duration));
  return me;
}

// There is nothing to release: the player and its buffers lie in the memory lent to create, which
// stays with the lender.
void local_opendml_player_destroy(void *) {}

int local_opendml_player_getinfo(void *handle, LocalMediaInfo *out) {
  if (!handle || !out) return -1;
  *out = playerOf(handle)->info;
  return 0;
}

// The argument must point to a 32-bit integer for the two operations handled. Any other operation,
// or a null pointer, also returns 0, with nothing written.
int local_opendml_player_ioctl(void *handle, int op, void *argument) {
  BMEDIA_LOG("%s player_ioctl op=%x\n", kTag, op);
  if (!handle || !argument) return 0;
  Player &me = *playerOf(handle);
  if (op == LOCAL_IOCTL_BUFFER_THRESHOLD) *static_cast<int32_t *>(argument) = static_cast<int32_t>(me.video_header.suggested_buffer_size);
  if (op == LOCAL_IOCTL_WANT_EMPTY_VIDEO) *static_cast<int32_t *>(argument) = me.end_flag;
  return 0;
}

const LocalFormatPlayer *local_opendml_player_ops(void) {
  // Built on the first call and shared by all later ones, so the pointer returned stays good.
  // Operations not assigned here keep the null they start with.
  static const LocalFormatPlayer ops = [] {
    LocalFormatPlayer o{};
    o.create = local_opendml_player_create;
    o.destroy = local_opendml_player_destroy;
    o.setspeed = local_opendml_player_setspeed;
    o.seekto = local_opendml_player_seekto;
    o.iframe_getnext = local_opendml_player_iframe_getnext;
    o.iframe_getprev = local_opendml_player_iframe_getprev;
    o.block_getdata = local_opendml_player_block_getdata;
    o.seekto_http = local_opendml_player_net_seekto;
    o.seek_iframe_pos = local_opendml_player_seek_iframe_pos;
    o.copy_info = local_opendml_player_getinfo;
    o.reset = local_opendml_player_reset;
    o.ioctl = local_opendml_player_ioctl;
    return o;
  }();
  return &ops;
}

}  // extern "C"
