// The MP4 and M4A player: the probe, the box walk of create with the sample descriptions and
// the media information, and the small operations (getinfo, extra data, ioctl, destroy).
#include "bmedia.h"
#include "bmedia_atom.h"
#include "bmedia_log.h"
#include "local_mpeg4_internal.h"
#include "local_player_file.h"
#include "mc_mem.h"
#include "sdk_os.h"
#include "sdk_print.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace mpeg4 {

// Converts the 64-bit position into the high/low pair the file layer takes and turns a negative
// ioctl result into false.
bool seekTo(int file, uint64_t position) {
  BMediaU64 at = toU64(position);
  return local_player_file_ioctl(file, TAVRIX_FILE_SEEK_SET, &at) >= 0;
}

// Describes the wanted range as a box whose position is the file offset and whose size is count,
// so the box reader serves plain byte ranges too. That reader reports success as 0.
bool readAt(int file, uint64_t position, uint8_t *out, uint32_t count) {
  BMediaAtom at{toU64(position), count, 0};
  return BMedia_Mpeg4_Get_Atom_Content_Part(file, &at, out, count) == 0;
}

// The file position of chunk index of a track, from the network copy or the file.
bool chunkOffset(Player &me, Track t, uint32_t index, uint64_t &out) {
  const TrackTables &tab = me.tables[t];
  const uint32_t width = tab.co64 ? 8 : 4;
  // The offsets begin after 16 bytes: size, type, version with flags, and entry count. Index 3
  // therefore lies at byte 28 of an stco box and at byte 40 of a co64 box.
  const uint64_t at = 16ull + static_cast<uint64_t>(index) * width;
  uint8_t buf[8];
  // The network copy holds the box with its header, so the same distance serves the copy and the
  // file. It is computed in 64 bits, so a large index cannot wrap round and pass the size check.
  if (me.stco_copy[t].data) {
    if (at + width > me.stco_copy[t].size) return false;
    std::memcpy(buf, me.stco_copy[t].data + at, width);
  } else if (!readAt(me.file, tab.stco_pos + at, buf, width)) {
    return false;
  }
  // A 32-bit offset is widened here, so callers handle both table kinds alike.
  out = tab.co64 ? be64(buf) : be32(buf);
  return true;
}

void freeNetCopies(Player &me) {
  // Resetting each record after the free makes a second call harmless and lets copyBox start again
  // from an empty record.
  for (NetCopy *set : {me.stco_copy, me.stts_copy, me.stsz_copy})
    for (int t = 0; t < 2; ++t)
      if (set[t].data) {
        McMem_free(set[t].data, __FILE__, __LINE__);
        set[t] = NetCopy{};
      }
}

}  // namespace mpeg4

namespace {

using namespace mpeg4;

constexpr int kPlatformBroadcom = 256;
constexpr uint16_t kVideoH264 = 3, kVideoMpeg4 = 6;
constexpr uint16_t kAudioAac = 4, kAudioMpeg1 = 1;
// A network copy of one table never takes more than this.
constexpr uint32_t kMaxNetCopy = 64u << 20;
constexpr uint8_t kRecoveryPointSei[9] = {0, 0, 0, 1, 0x06, 0x06, 0x01, 0xC4, 0x80};

// Packs four characters in big-endian order, so the result compares directly with be32 of the file
// bytes: "moov" becomes 0x6D6F6F76. The array reference admits only literals of exactly four
// characters, and the uint8_t casts keep a negative char from spreading its sign bits.
constexpr uint32_t fourcc(const char (&s)[5]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24) | (static_cast<uint8_t>(s[1]) << 16) |
         (static_cast<uint8_t>(s[2]) << 8) | static_cast<uint8_t>(s[3]);
}

Player *self(void *handle) { return static_cast<Player *>(handle); }
// The slot number travels in the pointer value itself; the pointer is never dereferenced.
int slotOf(void *file) { return static_cast<int>(reinterpret_cast<intptr_t>(file)); }

uint64_t currentPosition(int file) {
  BMediaU64 at{};
  local_player_file_ioctl(file, TAVRIX_FILE_GET_POS, &at);
  return fromU64(at);
}

// For LOCAL_URL_FILE the length is found by seeking to the end, which leaves the slot there. The
// probe and create therefore seek back to 0 before they read any box.
uint64_t fileLength(int file, int kind) {
  BMediaU64 length{};
  if (kind == LOCAL_URL_FILE) {
    BMediaU64 zero{};
    local_player_file_ioctl(file, TAVRIX_FILE_SEEK_END, &zero);
    local_player_file_ioctl(file, TAVRIX_FILE_GET_POS, &length);
  } else {
    local_player_file_ioctl(file, TAVRIX_FILE_GET_LENGTH, &length);
  }
  return fromU64(length);
}


// The box the walk expects next. A box that does not fit the current state is stepped over and
// leaves the state unchanged, so optional boxes between the expected ones do no harm.
enum class State { Top, InMoov, AfterMvhd, InTrak, WaitMdia, InMdia, WaitHdlr, WaitMinf, WaitDinf, WaitStbl, InStbl, Halt };
// The kind of the current track: None from its trak box until hdlr names the kind, Ignored once
// stsd shows an unknown format.
enum class Kind { None, Audio, Video, Ignored };

// Network sources: waits until `need` bytes are cached from the slot's position. 1 when they
// are, 0 when the file ends first (only when end_ok), -1 on a failed query or after the wait
// limit.
int waitCached(Player &me, uint32_t need, bool end_ok, int64_t deadline, const char *waitLine) {
  for (;;) {
    int32_t cached = 0;
    if (local_player_file_ioctl(me.file, LOCAL_FILE_READY_BYTES, &cached) < 0) {
      BMEDIA_LOG("%s (%ld) : BREAKPOINT\n\t\t", __FILE__, static_cast<long>(__LINE__));
      BMEDIA_LOG("%s error happened when get cachedata len\n", kTag);
      return -1;
    }
    if (cached >= 0 && static_cast<uint32_t>(cached) >= need) return 1;
    // A download's length is known once its response has come; until then it reads 0.
    if (me.filesize == 0) me.filesize = fileLength(me.file, me.source_kind);
    // The count is clamped at 0 before the cast, because a negative one would turn into a huge
    // unsigned number and make the end of the file seem reached.
    const uint64_t reach = currentPosition(me.file) + static_cast<uint64_t>(std::max(cached, 0));
    const bool known = me.filesize > 0;
    // With a length of 1000, the slot at 996 and 4 bytes cached, a need of 8 can never be met. The
    // reach is 1000, so the result is 0 instead of a wait until the deadline.
    if (end_ok && known && reach >= me.filesize) {
      BMEDIA_LOG("%s reach to file end,finished checking header\n", kTag);
      return 0;
    }
    if (!end_ok && known && reach >= me.filesize) return 1;  // the read itself reports a short box
    // The time is tested last, so data that is already cached is accepted even after the deadline
    // has passed.
    if (sdk_time_getMs() >= deadline) {
      BMEDIA_LOG("%s network data did not come within %d ms\n", kTag, LOCAL_MPEG4_NET_WAIT_MS);
      return -1;
    }
    // waitLine serves as the format string, so it must hold exactly one %s, for the tag.
    BMEDIA_LOG(waitLine, kTag);
    sdk_os_sleep(10);
  }
}

// The esds of an mp4a entry: the object type into audio_type and, for AAC, profile, rate index
// and channels into track 0, with its AudioSpecificConfig kept for the decoder.
bool parseEsds(Player &me, const uint8_t *entry, uint32_t length) {
  // The esds box is found by scanning for its name, which works whatever the length of the sample
  // entry fields before it. If the loop ends without a match, i + 4 is beyond length.
  uint32_t i = 0;
  while (i + 4 <= length && std::memcmp(entry + i, "esds", 4) != 0) ++i;
  if (i + 4 > length) return false;
  // Steps over the four name characters and the four bytes of version and flags, to the first
  // descriptor tag.
  uint32_t p = i + 4 + 4;
  // Every single-byte read goes through this check. The fixed skips below may therefore carry p
  // past the end unchecked: the next read fails instead of leaving the entry.
  auto byte = [&](uint32_t &at, uint8_t &out) {
    if (at >= length) return false;
    out = entry[at++];
    return true;
  };
  // A descriptor length has seven bits per byte, and a set high bit announces another byte, up to
  // four. The bytes 0x81 0x05 give 1, then (1 << 7) | 5 = 133.
  auto descrLen = [&](uint32_t &at, uint32_t &out) {
    out = 0;
    for (int n = 0; n < 4; ++n) {
      uint8_t b;
      if (!byte(at, b)) return false;
      out = (out << 7) | (b & 0x7F);
      if (!(b & 0x80)) break;
    }
    return true;
  };
  uint8_t tag = 0;
  uint32_t size = 0;
  if (!byte(p, tag)) return false;
  if (tag == 3) {
    uint8_t flags = 0;
    if (!descrLen(p, size)) return false;
    p += 2;  // ES_ID
    if (!byte(p, flags)) return false;
    // The flags tell which optional fields follow: two bytes for a stream dependency, a
    // length-prefixed URL, and two bytes for a clock reference. Each has to be skipped for the
    // next tag to be found.
    if (flags & 0x80) p += 2;
    if (flags & 0x40) {
      uint8_t url = 0;
      if (!byte(p, url)) return false;
      p += url;
    }
    if (flags & 0x20) p += 2;
  } else {
    p += 2;
  }
  if (!byte(p, tag) || tag != 4) {
    BMEDIA_LOG("%s ERROR ESDS parse!!!!DecoderConfigDescrTag\n", kTag);
    return false;
  }
  uint8_t object = 0;
  if (!descrLen(p, size) || !byte(p, object)) return false;
  BMEDIA_LOG("[VOD][AVPLAYER][MPEG4]esds object type id 0x%02x\n", object);
  if (object == 0) return false;
  if (object == 0x40 || object == 0x66 || object == 0x67 || object == 0x68 || object == 0x80)
    me.info.audio_type = kAudioAac;
  else if (object == 0x6B)
    me.info.audio_type = kAudioMpeg1;
  // Skips the rest of the decoder configuration's fixed part: stream type (1 byte), buffer size
  // (3), maximum bitrate (4) and average bitrate (4).
  p += 12;
  // MPEG audio carries no DecoderSpecificInfo (an SLConfigDescriptor follows at once); only
  // AAC needs one.
  if (me.info.audio_type != kAudioAac) return true;
  if (!byte(p, tag) || tag != 5) {
    BMEDIA_LOG("%s ERROR ESDS parse!!!!DecSpecificInfoTag\n", kTag);
    return false;
  }
  // At least two bytes must remain, since be16 below reads two. The check also keeps length - p
  // from going below zero in the next statement.
  if (!descrLen(p, size) || p + 2 > length) return false;
  // The copy is bounded by the descriptor's own size, by what is left of the entry and by the
  // array, whichever is smallest.
  const uint32_t kept = std::min<uint32_t>({size, length - p, static_cast<uint32_t>(sizeof me.audio_config)});
  std::memcpy(me.audio_config, entry + p, kept);
  me.audio_config_len = kept;
  // The first 13 bits are object type (5), rate index (4) and channel configuration (4). For
  // 0x1210 these are 2, 4 and 2, so profile becomes 1, index 4 and channels 2.
  const uint16_t v = be16(entry + p);
  if (v == 0xFFFF) return false;
  int profile = ((v >> 11) & 0x1F) - 1;
  // Object type 5, for instance, gives profile 4, which is brought down to 1.
  if (static_cast<unsigned>(profile) > 3) {
    BMEDIA_LOG("%s mp4a_esds:not supported profile %d adjust to %d \n", kTag, profile, profile - 3);
    profile -= 3;
  }
  const int index = (v >> 7) & 0xF;
  // Index 15 means that an explicit 24-bit rate follows in the configuration. That form is not
  // read, and the failure passes through readStsd and the walk to create.
  if (index == 15) {
    BMEDIA_LOG("%s mp4a_esds:not supported FrequencyIndex %#x\n", kTag, index);
    return false;
  }
  const int channels = (v >> 3) & 0xF;
  LocalAvAudio &a = me.info.audio[0];
  a.profile = profile;
  // For AAC this field holds the rate index, not a rate in Hz; it replaces the value readStsd took
  // from the sample entry.
  a.sample_rate = index;
  a.channels = static_cast<uint16_t>(channels);
  BMEDIA_LOG("%s get_mp4a_esds profile %d rateindex %d channels %d\n", kTag, profile, index, channels);
  return true;
}

// The first sample entry of an stsd box held in box[0..size). The track's kind becomes
// Ignored for a format this player does not know.
bool readStsd(Player &me, const uint8_t *box, uint32_t size, Kind &kind) {
  // 24 bytes are the 16-byte head with the entry count plus the first entry's size and format, the
  // least that the reads below touch.
  if (size < 24) {
    BMEDIA_LOG("%s get stsd failed \n", kTag);
    return false;
  }
  const uint32_t entries = be32(box + 12);
  // The first entry ends where its size says, within the box.
  const uint64_t declared = 16ull + be32(box + 16);
  // An entry size that is too small or runs beyond the box is replaced by the rest of the box. In
  // a box of 120 bytes, an entry size of 100 ends the entry at 116, while a size of 0 or 500 ends
  // it at 120.
  const uint32_t entryEnd = declared < 24 || declared > size ? size : static_cast<uint32_t>(declared);
  // f points at the format code, four bytes into the entry, so an offset from f is four less than
  // the same field's offset from entry.
  const uint8_t *f = box + 20;
  BMEDIA_LOG("%s handler %c%c%c%c\n", kTag, f[0], f[1], f[2], f[3]);
  if (entries > 1) BMEDIA_LOG("%s stsd holds %u sample entries, the first one is used\n", kTag, entries);
  const uint32_t format = be32(f);
  const uint8_t *entry = box + 16;
  const uint32_t entryLen = entryEnd - 16;
  const bool video = format == fourcc("avc1") || format == fourcc("mp4v") || format == fourcc("s263");
  // 36 bytes from the entry's start reach just past the height field at f + 30, which is read near
  // the end of this function.
  if (video && entryLen < 4 + 32) {
    BMEDIA_LOG("%s get stsd failed \n", kTag);
    return false;
  }
  LocalMediaInfo &info = me.info;
  if (format == fourcc("avc1")) {
    info.video_type = kVideoH264;
    if (BMedia_avcc_to_annexb(entry, entryLen, &me.codec_header) != 0) {
      BMEDIA_LOG("%s get avCC failed \n", kTag);
      return false;
    }
    if (me.platform == kPlatformBroadcom) {
      // The length is kept in a uint8_t, so the sum must not exceed 255. A header longer than 246
      // bytes stays as it is, without the addition.
      if (me.codec_header.length + sizeof kRecoveryPointSei <= 255) {
        std::memcpy(me.codec_header.bytes + me.codec_header.length, kRecoveryPointSei, sizeof kRecoveryPointSei);
        me.codec_header.length = static_cast<uint8_t>(me.codec_header.length + sizeof kRecoveryPointSei);
        BMEDIA_LOG("%s For BRCM ADD RAI Sequence \n", kTag);
      }
    }
  } else if (format == fourcc("mp4v")) {
    info.video_type = kVideoMpeg4;
    if (BMedia_mpeg4_vos_extract(entry, entryLen, &me.codec_header) != 0) {
      BMEDIA_LOG("%s get esds failed \n", kTag);
      return false;
    }
  } else if (format == fourcc("s263")) {
    info.video_type = kVideoMpeg4;
    // With length 0 there is no decoder header to hand out, and local_mpeg4_player_get_extra_data
    // returns null for such a track.
    me.codec_header.length = 0;
  } else if (format == fourcc("mp4a")) {
    // 34 bytes from the entry's start reach just past the sample rate at f + 28, the last fixed
    // field read below.
    if (entryLen < 4 + 30) {
      BMEDIA_LOG("%s get stsd failed \n", kTag);
      return false;
    }
    LocalAvAudio &a = info.audio[0];
    // The container's own values come first; for AAC, parseEsds then replaces channels and rate
    // with those of the decoder configuration. The rate is stored as 16.16 fixed point, so the
    // upper 16 bits read here are whole Hz.
    if (me.sound_handler) {
      a.channels = be16(f + 20);
      a.bits_per_sample = be16(f + 22);
      a.sample_rate = be16(f + 28);
    }
    a.valid = 1;
    a.pid = 0;
    ++info.audio_num;
    // Cleared first because parseEsds returns before the configuration for non-AAC audio; the copy
    // below then takes no bytes.
    me.audio_config_len = 0;
    if (!parseEsds(me, entry, entryLen)) {
      BMEDIA_LOG("%s get mp4a esds fail \n", kTag);
      return false;
    }
    a.priv_len = static_cast<int32_t>(me.audio_config_len);
    std::memset(a.priv, 0, sizeof a.priv);
    std::memcpy(a.priv, me.audio_config, me.audio_config_len);
    return true;
  } else {
    BMEDIA_LOG("%s sample entry not supported, the track is ignored\n", kTag);
    // Returning true lets the walk go on to other tracks; false would fail create for the whole
    // file.
    kind = Kind::Ignored;
    return true;
  }
  // The three known video formats meet here; audio and unknown formats have returned above.
  info.video.present = 1;
  info.video.pid = 0;
  info.video.width = be16(f + 28);
  info.video.height = be16(f + 30);
  info.video.priv_len = me.codec_header.length;
  std::memset(info.video.priv, 0, sizeof info.video.priv);
  std::memcpy(info.video.priv, me.codec_header.bytes, me.codec_header.length);
  return true;
}

// A whole box into a new network copy.
bool copyBox(Player &me, BMediaAtom &atom, NetCopy &copy) {
  // A repeated table box replaces the earlier copy, so that one is released first. If the read
  // below fails, the new buffer stays recorded in the player, and create's failure path frees it.
  if (copy.data) McMem_free(copy.data, __FILE__, __LINE__);
  copy = NetCopy{};
  if (atom.size > kMaxNetCopy) return false;
  copy.data = static_cast<uint8_t *>(McMem_calloc(1, atom.size, __FILE__, __LINE__));
  if (!copy.data) return false;
  copy.size = atom.size;
  return BMedia_Mpeg4_Get_Atom_Content(me.file, &atom, copy.data) == 0;
}

// Reads the first non-zero sample delta of a video stts: from the network copy, or in windows
// of the data buffer from the file.
bool firstVideoDelta(Player &me, const BMediaAtom &atom, uint32_t entries) {
  // An stts entry is a 4-byte sample count and a 4-byte delta. Entries with delta 0 are passed
  // over because finish divides by the result: (1, 0), (300, 3000) yields 3000.
  auto found = [&](const uint8_t *e, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k)
      if (const uint32_t delta = be32(e + 8 * k + 4)) {
        me.first_video_delta = delta;
        return true;
      }
    return false;
  };
  // The entries start after the 16-byte head. readTable has already cut the entry count down to
  // what the box can hold, so the scan stays inside the copy.
  if (const uint8_t *copy = me.stts_copy[kVideo].data) return found(copy + 16, entries);
  // Counts whole entries per read: a 4096-byte buffer would take 512 at a time. Each read
  // overwrites the data buffer.
  const uint32_t window = me.data_size / 8;
  for (uint32_t i = 0; i < entries; i += window) {
    const uint32_t n = std::min(entries - i, window);
    if (!readAt(me.file, fromU64(atom.position) + 16 + 8ull * i, me.data_buf, n * 8)) return false;
    if (found(me.data_buf, n)) return true;
  }
  // Also reached with no entries at all; readTable then fails create, since a video track needs a
  // delta for its frame rate.
  return false;
}

// Yields 0 when the size cannot be read. The individual sizes start at byte 20 of the box, after
// the uniform size and the sample count. Without a copy this reads from the file and so moves the
// slot.
uint32_t firstSampleSize(Player &me, Track t) {
  const TrackTables &tab = me.tables[t];
  if (tab.uniform_size) return tab.uniform_size;
  uint8_t buf[4];
  if (me.stsz_copy[t].data) {
    if (me.stsz_copy[t].size < 24) return 0;
    return be32(me.stsz_copy[t].data + 20);
  }
  return tab.stsz_size >= 24 && readAt(me.file, tab.stsz_pos + 20, buf, 4) ? be32(buf) : 0;
}

// The sample tables of the current track (play mode). false fails create.
bool readTable(Player &me, BMediaAtom &atom, uint32_t type, Track t) {
  TrackTables &tab = me.tables[t];
  const uint64_t pos = fromU64(atom.position);
  uint8_t head[20];
  // stsz has a uniform sample size at byte 12 and its count at byte 16; the other tables have
  // their count at byte 12.
  const uint32_t headLen = type == fourcc("stsz") ? 20 : 16;
  // This check also keeps the subtractions of 16 and 20 from atom.size below from wrapping.
  if (atom.size < headLen || !readAt(me.file, pos, head, headLen)) {
    BMEDIA_LOG("%s table box too short\n", kTag);
    return false;
  }
  const uint32_t count = be32(head + 12);
  const char *kindName = t == kAudio ? "aud" : "vid";
  if (type == fourcc("stts")) {
    // The count in the file is limited to the entries the box has room for: a 40-byte box that
    // claims 100 entries gets (40 - 16) / 8 = 3.
    const uint32_t entries = std::min(count, (atom.size - 16) / 8);
    // The copy has to exist before firstVideoDelta runs, which prefers it to reading the file.
    if (me.network() && !copyBox(me, atom, me.stts_copy[t])) {
      BMEDIA_LOG("%s Can not cache all %s stts data \n", kTag, kindName);
      BMEDIA_LOG("%s For network download stts buff alloc failed \n", kTag);
      return false;
    }
    if (t == kVideo && !firstVideoDelta(me, atom, entries)) {
      BMEDIA_LOG("%s,stts chunk find error!\n", kTag);
      return false;
    }
    tab.stts_pos = pos, tab.stts_size = atom.size, tab.stts_entries = entries;
  } else if (type == fourcc("stss")) {
    // There is a single sync sample buffer and it belongs to the video track, so an audio stss is
    // passed over.
    if (t != kVideo) return true;
    if (atom.size > LOCAL_MPEG4_STSS_BUFFER) {
      BMEDIA_LOG("%s Not Enough Buffer to keep keyframe buffer\n", kTag);
      return false;
    }
    // The whole box is stored, header included, so the sample numbers start 16 bytes into
    // stss_buf.
    if (BMedia_Mpeg4_Get_Atom_Content(me.file, &atom, me.stss_buf) != 0) {
      BMEDIA_LOG("%s Not Enough Buffer to keep keyframe buffer get content faiked\n", kTag);
      return false;
    }
    me.key_frames = std::min(count, (atom.size - 16) / 4);
  } else if (type == fourcc("stsz")) {
    if (me.network() && !copyBox(me, atom, me.stsz_copy[t])) {
      BMEDIA_LOG("%s Can not cache all %s stsz data \n", kTag, kindName);
      BMEDIA_LOG("%s For network download stsz buff alloc failed \n", kTag);
      return false;
    }
    tab.uniform_size = be32(head + 12);
    const uint32_t samples = be32(head + 16);
    // With a uniform size the box carries no per-sample list, so its length says nothing about the
    // count, which is taken as given. Otherwise the count is limited to the sizes present.
    tab.sample_count = tab.uniform_size ? samples : std::min(samples, (atom.size - 20) / 4);
    tab.stsz_pos = pos, tab.stsz_size = atom.size;
  } else if (type == fourcc("stsc")) {
    // This table is kept in memory for local and network sources alike, in the fixed region that
    // create set aside for the track.
    if (atom.size > LOCAL_MPEG4_STSC_BUFFER) {
      BMEDIA_LOG("%s we need store this table ,for error out\n", kTag);
      return false;
    }
    if (BMedia_Mpeg4_Get_Atom_Content(me.file, &atom, me.stsc_buf[t]) != 0) {
      BMEDIA_LOG("%s we need store this table ,for read error out\n", kTag);
      return false;
    }
    tab.stsc_pos = pos, tab.stsc_size = atom.size, tab.stsc_entries = std::min(count, (atom.size - 16) / 12);
  } else {  // stco, co64
    const bool wide = type == fourcc("co64");
    // The player-wide flag keeps the width of the table met last and is what the view reports.
    // chunkOffset goes by the track's own flag, so one file may mix both widths.
    me.co64 = wide;
    tab.co64 = wide;
    if (me.network()) {
      BMEDIA_LOG("%s I Must Cache All Stco Data \n", kTag);
      BMEDIA_LOG("%s Now Begin To Cache %d STCO TABLE \n", kTag, static_cast<int>(t));
      if (!copyBox(me, atom, me.stco_copy[t])) {
        BMEDIA_LOG("%s Can not cache all %s stco data \n", kTag, kindName);
        BMEDIA_LOG("%s For network download stts buff alloc failed \n", kTag);
        return false;
      }
      BMEDIA_LOG("%s Cache Stco Buffer OK \n", kTag);
    }
    // Three entries need 28 bytes in an stco box and 40 bytes in a co64 box.
    tab.stco_pos = pos, tab.stco_size = atom.size, tab.stco_entries = std::min(count, (atom.size - 16) / (wide ? 8 : 4));
    BMEDIA_LOG("%s %d Stco Begin %x %x ,size %u count %u \n", kTag, static_cast<int>(t),
               static_cast<unsigned>(pos >> 32), static_cast<unsigned>(pos), atom.size, tab.stco_entries);
  }
  return true;
}

// A box read whole into the data buffer; false (logged) when it does not fit.
bool readWhole(Player &me, BMediaAtom &atom, uint32_t minimum) {
  // Each call overwrites the shared data buffer, so a caller must take what it needs from one box
  // before the next is read.
  if (atom.size > me.data_size) {
    BMEDIA_LOG("%s box of %u bytes does not fit the %u-byte buffer\n", kTag, atom.size, me.data_size);
    return false;
  }
  if (atom.size < minimum) {
    BMEDIA_LOG("%s box of %u bytes too short\n", kTag, atom.size);
    return false;
  }
  return BMedia_Mpeg4_Get_Atom_Content(me.file, &atom, me.data_buf) == 0;
}

// A timescale and duration from an mvhd or mdhd box in the data buffer.
void timesOf(const uint8_t *b, uint32_t &timescale, uint64_t &duration) {
  // Version 1 stores creation and modification time in 8 bytes each, which moves the timescale
  // from byte 20 to byte 28 and widens the duration to 64 bits. The caller must have checked for
  // 28 bytes in version 0 and 40 in version 1.
  if (b[8] == 1) {
    timescale = be32(b + 28);
    duration = be64(b + 32);
  } else {
    timescale = be32(b + 20);
    duration = be32(b + 24);
  }
}

bool isTableBox(uint32_t t) {
  return t == fourcc("stts") || t == fourcc("stss") || t == fourcc("stsz") || t == fourcc("stsc") ||
         t == fourcc("stco") || t == fourcc("co64");
}
bool needsContent(uint32_t t) {
  return t == fourcc("mdhd") || t == fourcc("hdlr") || t == fourcc("stsd") || isTableBox(t);
}

// The box walk of create. false fails create.
bool walk(Player &me) {
  // One deadline is shared by every wait of the walk, so the limit applies to the walk as a whole
  // and does not start afresh with each box.
  const int64_t deadline = sdk_time_getMs() + LOCAL_MPEG4_NET_WAIT_MS;
  BMediaAtom atom{toU64(currentPosition(me.file)), 0, 0};
  // Keeps the current track's own box, so that the walk can leave the track from deep inside it.
  BMediaAtom trak{};
  State state = State::Top;
  Kind kind = Kind::None;
  bool moovMet = false;
  // mdhd comes before hdlr, so the timescale waits here until the handler tells which track kind
  // it belongs to.
  int64_t mdhdTimescale = 0;
  for (;;) {
    if (me.network()) {
      // waitCached counts cached bytes from the slot's position, so the slot must stand at the
      // next box before the wait.
      seekTo(me.file, fromU64(atom.position));
      const int w = waitCached(me, 8, true, deadline, "%s network mode wait for header\n");
      if (w < 0) return false;
      // The end of the file at a box boundary is a normal end of the walk; finish decides whether
      // enough was found.
      if (w == 0) return true;
    }
    if (BMedia_Mpeg4_Get_Atom(me.file, &atom) != 0) return false;
    if (atom.size == 0) return true;
    const uint32_t type = atom.type;
    const uint64_t at = fromU64(atom.position);
    // The 64-bit size lies in the 8 bytes after the type and counts from the start of the box. A
    // box at 32 with size 5000000000 puts the next one at 5000000032. Such a box is passed over
    // whatever its type.
    if (atom.size == 1) {
      // A 64-bit size: the next box starts that many bytes on.
      uint8_t large[16];
      if (!readAt(me.file, at, large, 16)) return false;
      const uint64_t size = be64(large + 8);
      // A size below its own 16-byte header is no valid step; a size of 0 would read the same box
      // again without end.
      if (size < 16) return true;
      atom.position = toU64(at + size);
      if (!seekTo(me.file, at + size)) return true;
      continue;
    }
    // A box cannot be smaller than its header. Stopping here also keeps atom.size - 8 below from
    // wrapping.
    if (atom.size < 8) {
      BMEDIA_LOG("%s box size %u below its header, walk ends\n", kTag, atom.size);
      return true;
    }
    if (me.network()) {
      // On a network source, going past the media data could mean waiting for its download. Once
      // moov has been seen, the walk can end here.
      if (type == fourcc("mdat") && moovMet) {
        BMEDIA_LOG("%s network mode info enough no need mdat\n", kTag);
        return true;
      }
      if (needsContent(type) || type == fourcc("mdat")) {
        // For mdat only the first 16 bytes are awaited, not the media data; other boxes named here
        // are awaited up to their end, because they are read.
        const uint32_t need = type == fourcc("mdat") ? 16 : atom.size - 8;
        if (waitCached(me, need, false, deadline, "%s network mode wait for atom content\n") < 0) return false;
      } else {
        BMEDIA_LOG("%s need not check atom content\n", kTag);
      }
    }
    // Set for container boxes, whose children are the next boxes to read; otherwise the step goes
    // past the whole box.
    bool descend = false;
    const bool isTrak = type == fourcc("trak");
    if (state == State::Top && type == fourcc("moov")) {
      moovMet = true;
      state = State::InMoov, descend = true;
    } else if (state == State::InMoov && type == fourcc("mvhd")) {
      if (!readWhole(me, atom, 28)) return false;
      if (me.data_buf[8] == 1) {
        BMEDIA_LOG("%s USE 64 bit MVHD\n", kTag);
        if (atom.size < 40) return false;
      }
      uint32_t scale;
      uint64_t duration;
      timesOf(me.data_buf, scale, duration);
      if (scale == 0) {
        BMEDIA_LOG("%s mvhd timescale 0\n", kTag);
        return false;
      }
      // Milliseconds: a duration of 90000 at timescale 600 gives 150000. Scale 0 was refused just
      // above, so the division is defined.
      me.total_time = static_cast<uint32_t>(duration * 1000 / scale);
      state = State::AfterMvhd;
    } else if ((state == State::AfterMvhd || state == State::InStbl) && isTrak) {
      trak = atom;
      kind = Kind::None;
      state = State::InTrak, descend = true;
    } else if (state == State::InTrak && type == fourcc("tkhd")) {
      state = State::WaitMdia;
    } else if (state == State::WaitMdia && type == fourcc("mdia")) {
      state = State::InMdia, descend = true;
    } else if (state == State::InMdia && type == fourcc("mdhd")) {
      if (!readWhole(me, atom, 28)) return false;
      if (me.data_buf[8] == 1) {
        BMEDIA_LOG("%s Use 64 bit MDHD\n", kTag);
        if (atom.size < 40) return false;
      }
      uint32_t scale;
      uint64_t duration;
      timesOf(me.data_buf, scale, duration);
      if (scale == 0) {
        BMEDIA_LOG("%s mdhd timescale 0\n", kTag);
        return false;
      }
      mdhdTimescale = static_cast<int32_t>(scale);
      state = State::WaitHdlr;
    } else if (state == State::WaitHdlr && type == fourcc("hdlr")) {
      if (!readWhole(me, atom, 20)) {
        BMEDIA_LOG("%s get hdlr failed \n", kTag);
        return false;
      }
      // The handler type follows the 8-byte header, version with flags, and a 4-byte field that is
      // not used here.
      const uint32_t handler = be32(me.data_buf + 16);
      if (handler == fourcc("vide")) {
        kind = Kind::Video, me.video_timescale = mdhdTimescale, state = State::WaitMinf;
      } else if (handler == fourcc("soun")) {
        kind = Kind::Audio, me.audio_timescale = mdhdTimescale, me.sound_handler = 1, state = State::WaitMinf;
      } else {
        // Putting the trak box back into atom makes the step at the end of the loop skip the whole
        // track, not just its hdlr.
        atom = trak;  // past the whole track
        state = State::AfterMvhd;
      }
    } else if (state == State::WaitMinf && type == fourcc("minf")) {
      // The media header box that usually stands between minf and dinf matches no branch and is
      // stepped over in this state.
      state = State::WaitDinf, descend = true;
    } else if (state == State::WaitDinf && type == fourcc("dinf")) {
      state = State::WaitStbl;
    } else if (state == State::WaitStbl && type == fourcc("stbl")) {
      state = State::InStbl, descend = true;
    } else if (state == State::InStbl && type == fourcc("stsd")) {
      if (!readWhole(me, atom, 16)) {
        BMEDIA_LOG("%s get stsd failed \n", kTag);
        return false;
      }
      // May change kind to Ignored, which decides how the table boxes after it are treated.
      if (!readStsd(me, me.data_buf, atom.size, kind)) return false;
    } else if (state == State::InStbl && isTableBox(type)) {
      if (kind == Kind::Ignored) {
        if (type == fourcc("stsz")) state = State::Halt;
        else if (type == fourcc("stco") || type == fourcc("co64")) state = State::AfterMvhd;
      } else if (!me.info_mode && (kind == Kind::Audio || kind == Kind::Video)) {
        if (!readTable(me, atom, type, kind == Kind::Audio ? kAudio : kVideo)) return false;
      }
    } else if (state == State::InStbl && type == fourcc("mdat") && moovMet) {
      BMEDIA_LOG("%s no need mdat\n", kTag);
      return true;
    }
    if (BMedia_skip_atom(me.file, &atom, descend) != 0) {
      BMEDIA_LOG("%s skip content failed skip size %u\n", kTag, atom.size);
      return false;
    }
  }
}

// The file position of a track's first sample and of its last chunk.
bool trackSpan(Player &me, Track t, uint64_t &first, uint64_t &last) {
  // The zero test comes first because chunks - 1 would otherwise wrap to the largest index. last
  // is where the final chunk begins, not where it ends.
  const uint32_t chunks = me.tables[t].stco_entries;
  return chunks > 0 && chunkOffset(me, t, 0, first) && chunkOffset(me, t, chunks - 1, last);
}

bool finish(Player &me, uint32_t created_at) {
  LocalMediaInfo &info = me.info;
  const bool audio = me.hasSamples(kAudio), video = me.hasSamples(kVideo);
  // Info mode reads no tables and so has no sample counts; only play mode can demand them.
  if (!me.info_mode && !audio && !video) {
    BMEDIA_LOG("%s Not Valid AV Info Found ,Error Exit\n", kTag);
    return false;
  }
  // Video samples without an stts (no delta met) have no times and no frame rate.
  if (video && me.first_video_delta == 0) {
    BMEDIA_LOG("%s,stts chunk find error!\n", kTag);
    return false;
  }
  info.audio[0].codec = info.audio_type;
  info.video.codec = info.video_type;
  BMedia_video_codec_name(info.video_type, info.video.codec_name);
  if (me.info_mode || audio) BMedia_audio_codec_name(info.audio_type, info.audio[0].codec_name);
  // Replaces the count readStsd built up per sample entry with 0 or 1, depending on whether the
  // audio track has chunk offsets.
  info.audio_num = me.tables[kAudio].stco_entries > 0 ? 1 : 0;
  info.aud_chnl_sel = 0;
  info.min_trick_speed = 2;
  if (video) {
    // Frames per second times 100: timescale 30000 with delta 1001 gives 2997. A zero delta has
    // been refused above.
    const uint32_t r = static_cast<uint32_t>(static_cast<uint64_t>(me.video_timescale) * 100 / me.first_video_delta);
    int code = BMedia_framerate_to_int(static_cast<int>(r));
    if (code == 0) code = static_cast<int>(r > 1000 ? r * 10 : r * 1000);
    info.video.frame_rate = code;
  } else {
    // The order of these two assignments matters. With audio only, the video scale takes the audio
    // value first and the next line changes nothing; the other way round, the audio scale would be
    // overwritten with the unset video one.
    me.video_timescale = me.audio_timescale;
  }
  if (!(audio && video)) me.audio_timescale = me.video_timescale;

  uint64_t aFirst = 0, aLast = 0, vFirst = 0, vLast = 0;
  // A track whose first or last chunk offset cannot be read counts as absent when the start
  // position is chosen.
  const bool aSpan = audio && trackSpan(me, kAudio, aFirst, aLast);
  const bool vSpan = video && trackSpan(me, kVideo, vFirst, vLast);
  // Both lines are used as format strings with the tag as their one argument. start_position
  // changes only when the seek succeeded.
  auto positionAt = [&](uint64_t where, const char *line, const char *failLine) {
    BMEDIA_LOG(line, kTag);
    if (!seekTo(me.file, where)) {
      BMEDIA_LOG(failLine, kTag);
      return false;
    }
    me.start_position = where;
    return true;
  };
  if (aSpan && vSpan) {
    // The tracks are separate when one begins after the last chunk of the other. Audio chunks from
    // 40 to 900 with video from 1000 on are separate; audio from 40 to 8000 with video from 100 to
    // 9000 is interleaved.
    me.separated = aFirst > vLast || vFirst > aLast;
    // The size is read before the file is positioned: reading it moves the slot.
    if (aFirst > vFirst) {
      me.next_read_size = firstSampleSize(me, kVideo);
      if (!positionAt(vFirst, "%s Seek To Vid Start \n", "%s Seek set failed when seek to vid start \n")) return false;
    } else {
      // The track that lies first in the file is read first, so its first sample sets the size
      // that ioctl reports as the buffer threshold.
      me.next_read_size = firstSampleSize(me, kAudio);
      if (!positionAt(aFirst, "%s Seek To Aud Start \n", "%s Seek set failed when seek to aud start \n")) return false;
    }
  } else if (aSpan) {
    if (!positionAt(aFirst, "%s Only Audio channel exist\n", "%s Seek set failed when seek to aud start \n"))
      return false;
  } else if (vSpan) {
    if (!positionAt(vFirst, "%s Only Video channel exist\n", "%s Seek set failed when seek to vid start \n"))
      return false;
  } else if (!me.info_mode) {
    BMEDIA_LOG("%s Not Valid AV Info Found ,Error Exit\n", kTag);
    return false;
  }
  if (me.separated && me.network())
    BMEDIA_LOG("%s Audio/Video Data Seperated ,streaming mode will have problem!\n", kTag);
  info.file_size = toU64(me.filesize);
  info.duration = me.total_time;
  // File bytes per whole second: 10000000 bytes over 80000 ms give 125000. Under 1000 ms the
  // divisor would be 0, so the rate is reported as 0.
  info.avg_bitrate = me.total_time < 1000 ? 0 : BMediaU64_divU32Quiet(info.file_size, me.total_time / 1000);
  me.cursor[kAudio] = me.cursor[kVideo] = ChunkCursor{};
  BMEDIA_LOG("%s Vid Start %d Vid End %d Aud Start %d Aud End %d", kTag, static_cast<int>(vFirst),
             static_cast<int>(vLast), static_cast<int>(aFirst), static_cast<int>(aLast));
  BMEDIA_LOG("\n%s player create successful len=%x %x totaltime =%u ,use time %u ms\n", kTag,
             static_cast<unsigned>(me.filesize >> 32), static_cast<unsigned>(me.filesize), me.total_time,
             static_cast<unsigned>(static_cast<uint32_t>(sdk_time_getMs()) - created_at));
  return true;
}

}  // namespace

extern "C" {

// Returns 0 once two top-level boxes named ftyp, moov or mdat are met, else -1. Two of the same
// name count as well.
int local_mpeg4_player_probe(void *file, void *, uint32_t) {
  const int slot = slotOf(file);
  const int kind = local_player_file_get_type(slot);
  const uint64_t length = fileLength(slot, kind);
  // fileLength may have left the slot at the end of the file, so the scan has to go back to the
  // start.
  seekTo(slot, 0);
  BMediaAtom atom{toU64(kind == LOCAL_URL_FILE ? currentPosition(slot) : 0), 0, 0};
  int count = 0;
  // A probe looks at a bounded number of boxes; real files name ftyp, moov or mdat early.
  for (int boxes = 0; boxes < 64 && count < 2; ++boxes) {
    if (BMedia_Mpeg4_Get_Atom(slot, &atom) != 0) break;
    if (atom.size == 0 || atom.size > length) break;
    if (atom.type == fourcc("ftyp") || atom.type == fourcc("moov") || atom.type == fourcc("mdat")) ++count;
    if (count >= 2) break;
    // This test comes after the counting, so an mdat with a 64-bit size, whose size field reads 1,
    // can still be the second match although the probe cannot step over it.
    if (atom.size < 8) break;
    if (BMedia_skip_atom(slot, &atom, 0) != 0) break;
  }
  if (count >= 2) {
    BMEDIA_LOG("%s Probe OK,It's a mpeg4 file\n", kTag);
    return 0;
  }
  BMEDIA_LOG("%s Probe Failed,It isn't a mpeg4 file\n", kTag);
  return -1;
}

// Builds the player inside the caller's work area and returns that same address as the handle, so
// the area must stay in place until the handle is no longer used. Null means failure, with the
// network copies already released.
void *local_mpeg4_player_create(void *file, void *work, uint32_t work_size, int info_flag) {
  const uint32_t createdAt = static_cast<uint32_t>(sdk_time_getMs());
  const bool infoMode = info_flag == LOCAL_INFO_FLAG_FILE_INFO;
  // Rounds the record up to a multiple of 16, so the data buffer behind it starts at an aligned
  // distance: 1001 bytes would become 1008.
  const uint32_t record = (static_cast<uint32_t>(sizeof(Player)) + 15u) & ~15u;
  const uint64_t fixedPlay = static_cast<uint64_t>(record) + LOCAL_MPEG4_DATA_BUFFER + 2ull * LOCAL_MPEG4_STSC_BUFFER +
                             LOCAL_MPEG4_STSS_BUFFER + LOCAL_MPEG4_BLOCK_BUFFER;
  // Info mode needs only the record and the data buffer; play mode needs room for the table
  // buffers and the block record too.
  if (!work || work_size < record + LOCAL_MPEG4_DATA_BUFFER || (!infoMode && work_size < fixedPlay)) {
    BMEDIA_LOG("%s work area of %u bytes too small\n", kTag, work_size);
    return nullptr;
  }
  // Clears the buffers behind the record as well; the constructor on the next line covers only the
  // record itself.
  std::memset(work, 0, work_size);
  auto *me = new (work) Player();
  uint8_t *base = static_cast<uint8_t *>(work);
  me->info_mode = infoMode;
  me->data_buf = base + record;
  me->data_size = LOCAL_MPEG4_DATA_BUFFER;
  if (!infoMode) {
    // The regions follow one another: data buffer, audio stsc, video stsc, stss, co_buf and, at
    // the end, the block record. A change in one size must also go into fixedPlay above.
    me->stsc_buf[kAudio] = me->data_buf + LOCAL_MPEG4_DATA_BUFFER;
    me->stsc_buf[kVideo] = me->stsc_buf[kAudio] + LOCAL_MPEG4_STSC_BUFFER;
    me->stss_buf = me->stsc_buf[kVideo] + LOCAL_MPEG4_STSC_BUFFER;
    me->co_buf = me->stss_buf + LOCAL_MPEG4_STSS_BUFFER;
    // The block record behind co_buf stays 16-byte aligned.
    me->co_bufsize = static_cast<uint32_t>(work_size - fixedPlay) & ~15u;
    me->block = reinterpret_cast<LocalAvBlock *>(me->co_buf + me->co_bufsize);
    me->block_size = LOCAL_MPEG4_BLOCK_BUFFER;
  }
  me->file = slotOf(file);
  me->speed = 0;
  me->info.push_mode = 4;
  me->platform = BMedia_get_platform_type();
  me->source_kind = local_player_file_get_type(me->file);
  me->filesize = fileLength(me->file, me->source_kind);
  // Must follow the length query, which can move the slot, because the walk starts at the slot's
  // current position.
  seekTo(me->file, 0);
  // finish runs only after a completed walk. Either one can fail with table copies already
  // allocated, so both failures release them here.
  if (!walk(*me) || !finish(*me, createdAt)) {
    freeNetCopies(*me);
    BMEDIA_LOG("%s player create failed \n", kTag);
    return nullptr;
  }
  return me;
}

// Only the network copies are separate allocations. The record and its buffers lie in the caller's
// work area, and the file slot is not closed here.
void local_mpeg4_player_destroy(void *handle) {
  if (!handle) return;
  Player &me = *self(handle);
  if (me.network()) {
    freeNetCopies(me);
    BMEDIA_LOG("%s Network Mode Download Cache ,Ram destroy\n", kTag);
  }
}

int local_mpeg4_player_getinfo(void *handle, LocalMediaInfo *out) {
  if (!handle || !out) return -1;
  *out = self(handle)->info;
  return 0;
}

// The returned block lies inside the player and is rebuilt by each call, so its content holds only
// until the next call or until the work area is given up. Null means that there is no codec header
// or that it does not fit.
LocalAvBlock *local_mpeg4_player_get_extra_data(void *handle) {
  if (!handle) return nullptr;
  Player &me = *self(handle);
  const uint32_t length = me.codec_header.length;
  if (length == 0) return nullptr;
  // The bytes follow the block record (44 bytes on 32-bit builds, its data pointer makes it
  // longer on 64-bit ones), never over it.
  constexpr uint32_t kDataAt = std::max<uint32_t>(LOCAL_MEDIA_BLOCK_DATA_OFFSET_MPEG1, sizeof(LocalAvBlock));
  // With the data starting at byte 48 of the 256-byte block, for example, a header may have up to
  // 208 bytes.
  if (length > sizeof me.extra_block - kDataAt) {
    BMEDIA_LOG("%s codec header of %u bytes does not fit the extra-data block\n", kTag, length);
    return nullptr;
  }
  std::memset(me.extra_block, 0, sizeof me.extra_block);
  auto *block = reinterpret_cast<LocalAvBlock *>(me.extra_block);
  // Points into the same block, right behind the record, so record and bytes stay together.
  block->data = me.extra_block + kDataAt;
  std::memcpy(block->data, me.codec_header.bytes, length);
  block->length = length;
  block->kind = 1;
  block->time = me.last_video_time;
  return block;
}

// Always returns 0. An unknown code or a null handle leaves the argument untouched, so a caller
// cannot tell from the result whether a value was written. The argument must point to an int32_t.
int local_mpeg4_player_ioctl(void *handle, int code, void *argument) {
  if (!handle || !argument) return 0;
  Player &me = *self(handle);
  auto *value = static_cast<int32_t *>(argument);
  if (code == LOCAL_IOCTL_BUFFER_THRESHOLD) *value = static_cast<int32_t>(me.next_read_size);
  else if (code == LOCAL_IOCTL_WANT_EMPTY_VIDEO) *value = me.end;
  return 0;
}

// A copy of the figures gathered by create, not a live window into the player. A null handle gives
// a zeroed view.
LocalMpeg4View local_mpeg4_player_view(void *handle) {
  LocalMpeg4View v{};
  if (!handle) return v;
  const Player &me = *self(handle);
  auto track = [&](Track t, int64_t scale) {
    const TrackTables &tab = me.tables[t];
    return LocalMpeg4TrackView{tab.sample_count, tab.uniform_size, tab.stco_entries, tab.stts_entries, tab.stsc_entries,
                               scale};
  };
  v.audio = track(kAudio, me.audio_timescale);
  v.video = track(kVideo, me.video_timescale);
  v.key_frames = me.key_frames;
  v.first_video_delta = me.first_video_delta;
  v.next_read_size = me.next_read_size;
  v.co64 = me.co64;
  v.separated = me.separated;
  v.network = me.network();
  v.start_position = me.start_position;
  return v;
}

// The table is filled once, on the first call, and stays valid for the life of the program. It
// starts out zeroed, so an operation that is not assigned here stays null.
const LocalFormatPlayer *local_mpeg4_player_ops(void) {
  static const LocalFormatPlayer ops = [] {
    LocalFormatPlayer o{};
    o.create = local_mpeg4_player_create;
    o.destroy = local_mpeg4_player_destroy;
    o.get_extra_data = local_mpeg4_player_get_extra_data;
    o.copy_info = local_mpeg4_player_getinfo;
    o.ioctl = local_mpeg4_player_ioctl;
    o.pause = local_mpeg4_player_pause;
    o.setspeed = local_mpeg4_player_setspeed;
    o.block_getdata = local_mpeg4_player_block_getdata;
    o.reset = local_mpeg4_player_reset;
    o.seekto = local_mpeg4_player_seekto;
    o.seekto_http = local_mpeg4_player_net_seekto;
    o.seek_iframe_pos = local_mpeg4_player_seek_iframe_pos;
    o.iframe_getnext = local_mpeg4_player_iframe_getnext;
    o.iframe_getprev = local_mpeg4_player_iframe_getprev;
    return o;
  }();
  return &ops;
}

}  // extern "C"
