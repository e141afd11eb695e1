// The MPEG-2 program-stream player's probe and create: the instance and its regions in the
// lent memory, the head scan for the video, MPEG audio and private-stream-1 streams, the byte
// rate from the SCR, the duration (from the SCR of the last pack, or from the DVD navigation
// packs' cell times when the clock restarts per cell), and the small operations (media
// information, controls, reset).
#include "local_mpegps_internal.h"

#include "bmedia.h"
#include "bmedia_log.h"
#include "bmedia_ts.h"
#include "sdk_os.h"
#include "sdk_print.h"
#include "tavrix_porting.h"

#include <algorithm>
#include <cstring>

namespace localps {
namespace {

constexpr uint32_t kScanMargin = 2028;
constexpr uint32_t kPacksWithStreams = 200;
constexpr uint32_t kPacksAtMost = 3000;
constexpr int64_t kScanMs = 30000;
constexpr int kStalledPolls = 5;
constexpr uint64_t kNavScanLimit = 629145600;
constexpr uint32_t kFirstNavWithin = 1024000;
constexpr uint32_t kSector = 2048;

// The 33-bit SCR base of an MPEG-2 pack header, halved (45 kHz ticks).
uint32_t mpegps_read_scr(const uint8_t *p) {
  // The masks leave out the marker bits between the parts of the SCR. Halving brings the 33 bits
  // down to 32, so the result fits uint32_t at the cost of the lowest bit.
  const uint64_t scr = (static_cast<uint64_t>((p[4] >> 3) & 0x07) << 30) | (static_cast<uint64_t>(p[4] & 0x03) << 28) |
                       (static_cast<uint64_t>(p[5]) << 20) | (static_cast<uint64_t>((p[6] >> 3) & 0x1F) << 15) |
                       (static_cast<uint64_t>(p[6] & 0x03) << 13) | (static_cast<uint64_t>(p[7]) << 5) | (p[8] >> 3);
  return static_cast<uint32_t>(scr >> 1);
}

bool seekOk(Player &me, uint64_t position) {
  BMediaU64 at = words(position);
  return local_player_file_ioctl(me.file, TAVRIX_FILE_SEEK_SET, &at) >= 0;
}

uint64_t filePosition(Player &me) {
  BMediaU64 at{};
  local_player_file_ioctl(me.file, TAVRIX_FILE_GET_POS, &at);
  return u64(at);
}

int32_t readyBytes(Player &me) { return localaudio::cachedBytes(me.file); }
bool finished(Player &me) { return localaudio::downloadEnded(me.file); }

// One packet of the head scan at p with n bytes at hand (at least 2,028).
void scanPacket(Player &me, const uint8_t *p, uint32_t n, bool &audio, bool &video) {
  const uint8_t id = p[3];
  Pes pes;
  // The flag test comes first, so header is true only for a packet with the MPEG-2 mark whose
  // header fits; pes is not used without it.
  const bool header = (p[6] & 0x80) != 0 && readPes(p, n, &pes);
  if (id >= 0xE0 && id <= 0xFD) {
    video = true;
    me.info.video.present = 1;
    // 0x100 | id is the low part of the whole start code, such as 0x1E0 for id 0xE0. The duration
    // scan later recognises the video packets by this value.
    me.info.video.pid = static_cast<int32_t>(0x100u | id);
    if (id == 0xE0) me.info.video.codec = 2;
    else if (id == 0xE2) me.info.video.codec = 3;
    else if (id == 0xFD) me.info.video.codec = 8;
    if (!header) return;
    if (pes.has_pts) mpegps_update_start_pts(me, pes.pts, 1);
    const uint8_t *s = p + pes.payload;
    // The eight bytes asked for reach up to s[7], the frame rate code. Width and height are 12
    // bits each and share s[5]: the bytes 2D 02 40 give 0x2D0 = 720 by 0x240 = 576. Fractional
    // rates are cut to whole numbers, so code 4 gives 29.
    if (pes.payload + 8 <= n && startCode(s) && s[3] == 0xB3) {
      me.info.video.width = static_cast<int32_t>(s[4] << 4 | s[5] >> 4);
      me.info.video.height = static_cast<int32_t>((s[5] & 0x0F) << 8 | s[6]);
      static constexpr int kRates[16] = {0, 23, 24, 25, 29, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
      me.info.video.frame_rate = kRates[s[7] & 0x0F];
    }
  } else if (id >= 0xC0 && id <= 0xDF) {
    audio = true;
    mpegps_audio_channel_append(me, 0x100u | id, id, 0);
    if (header && pes.has_pts) mpegps_update_start_pts(me, pes.pts, 0);
  } else if (id == 0xBD) {
    // Unlike the MPEG audio ids, 0xBD does not tell what the packet carries: the first payload
    // byte does, and it can be located only through a parsed header.
    if (!header) return;
    if (pes.has_pts) mpegps_update_start_pts(me, pes.pts, 0);
    // Skips an empty payload, and one too short for the byte at payload + 5, which holds the LPCM
    // format.
    if (pes.payload >= pes.end || pes.payload + 6 > n) return;
    const uint8_t sub = p[pes.payload];
    if (sub >= 0x80 && sub <= 0x8F) {
      audio = true;
      mpegps_audio_channel_append(me, kPrivate1, sub, 0);
    } else if (sub >= 0xA0 && sub <= 0xA7) {
      audio = true;
      mpegps_audio_channel_append(me, kPrivate1, sub, p[pes.payload + 5]);
    } else if (sub >= 0x20 && sub <= 0x3F) {
      mpegps_sub_channel_append(me, kPrivate1, sub);
    } else {
      BMEDIA_LOG("%s UNKnown audio formatbyte: 0x%x\n", kTag, sub);
    }
  }
}

// Reads for the head scan at the file position into out: the count, or 0 (nothing came), -1
// (a download that could not be restarted).
int scanRead(Player &me, uint8_t *out, uint32_t want, int64_t started) {
  // A local file is read at once. For a download the loop waits until want bytes are ready or the
  // download has ended, and in the latter case reads just what is left. started is the head scan's
  // own start, so waiting and scanning share one limit of 30 seconds.
  if (!downloaded(me)) return localaudio::readSome(me.file, out, static_cast<int>(want));
  int stalled = 0;
  int32_t last = -1;
  while (sdk_time_getMs() - started < kScanMs) {
    const int32_t ready = readyBytes(me);
    const bool done = finished(me);
    if (done || ready >= static_cast<int32_t>(want)) {
      const uint32_t n = done && ready < static_cast<int32_t>(want) ? static_cast<uint32_t>(std::max(ready, 0)) : want;
      return n ? localaudio::readSome(me.file, out, static_cast<int>(n)) : 0;
    }
    if (ready == last) {
      // The ready count has to stay the same for six polls in a row, some 60 ms with the sleep
      // below, before a resume is requested. Any change sets the count back to 0.
      if (++stalled > kStalledPolls) {
        BMEDIA_LOG("%s data recv size 0 when create decoder,now force seek\n", kTag);
        stalled = 0;
        if (local_player_file_ioctl(me.file, LOCAL_FILE_RESUME, nullptr) == -1) return -1;
      }
    } else {
      stalled = 0;
    }
    last = ready;
    sdk_os_sleep(10);
  }
  return 0;
}

// The head scan: true when audio and video were found in more than 200 packs, or 3,000 packs
// were walked; the position the scan reached in *scanned.
bool headScan(Player &me, uint64_t *scanned) {
  const int64_t started = sdk_time_getMs();
  uint8_t *buf = me.read_buffer;
  uint64_t base = 0;  // the file offset of buf[0]
  // kept counts the unread tail moved to the front of the buffer; the next read is appended behind
  // it. It is never more than kScanMargin bytes, so room for the read remains.
  uint32_t kept = 0, packs = 0;
  bool audio = false, video = false;
  while (sdk_time_getMs() - started < kScanMs) {
    if (!downloaded(me)) me.position = words(filePosition(me));
    const int got = scanRead(me, buf + kept, kReadSize - kept, started);
    // Data that ends before either pack count is reached fails the scan, and create then returns
    // null.
    if (got <= 0) return false;
    const uint32_t avail = kept + static_cast<uint32_t>(got);
    uint32_t i = 0;
    // A packet is looked at only with more than 2,028 bytes behind its start, which lets
    // scanPacket read its fixed fields without further checks. A shorter tail waits for the next
    // read.
    while (i < avail && avail - i > kScanMargin) {
      const uint8_t *p = buf + i;
      if (!startCode(p)) {
        ++i;
        continue;
      }
      if (p[3] == 0xBA) {
        const uint32_t scr = mpegps_read_scr(p);
        // 0 stands for not yet set, which relies on create having cleared the instance.
        if (me.first_scr == 0) me.first_scr = scr;
        me.last_scr = scr;
        ++packs;
        // Passes the fixed 14 bytes of the pack header; stuffing behind it is no start code and is
        // stepped over byte by byte.
        i += 14;
        continue;
      }
      scanPacket(me, p, avail - i, audio, video);
      if ((audio && video && packs > kPacksWithStreams) || packs > kPacksAtMost) {
        *scanned = base + i;
        return true;
      }
      const uint32_t len = be16(p + 4);
      // A length of 0 still moves on by 6 bytes, so the walk cannot stand still. The step may lead
      // past the buffer.
      i += len ? len + 6 : 6;
    }
    // The last packet reached beyond the data read. With 65,424 bytes at hand, a packet at 63,000
    // of 4,006 bytes puts i at 67,006: nothing is kept, and the file is moved to the packet's end.
    // In the other case the file already stands behind the tail, so no seek is needed.
    if (i >= avail) {
      base += i;
      kept = 0;
      if (!seekOk(me, base)) return false;
    } else {
      kept = avail - i;
      std::memmove(buf, buf + i, kept);
      base += i;
    }
  }
  return false;
}

// The file must stand at its start, because the first SCR is read from the current position. A
// return of 0 means that no duration could be found.
uint32_t mpegps_timelen_by_scr(Player &me) {
  uint8_t head[14];
  if (localaudio::readSome(me.file, head, 12) < 12) return 0;
  const uint32_t first = mpegps_read_scr(head);
  // The pack search covers only the first 4,096 bytes of this window, and the stamps are then read
  // from that pack on. A file shorter than the window gets no duration here.
  const uint64_t window = downloaded(me) ? 3u * kReadSize : kReadSize;
  if (me.filesize < window) return 0;
  if (!seekOk(me, me.filesize - window)) return 0;
  if (downloaded(me)) {
    const int64_t started = sdk_time_getMs();
    while (!finished(me) && readyBytes(me) < static_cast<int32_t>(window) && sdk_time_getMs() - started < kScanMs)
      sdk_os_sleep(10);
  }
  uint64_t pack = 0;
  // The search reads into read_buffer and moves the file, hence the new seek to the pack before
  // its header is read.
  if (mpegps_find_pack_start(me, me.filesize - window, &pack) != 0 || !seekOk(me, pack)) return 0;
  if (localaudio::readSome(me.file, head, 12) < 12) return 0;
  me.last_scr = mpegps_read_scr(head);
  const int d = BMedia_pts_diff_ms(first, me.last_scr);
  // That pack stands a read buffer before the end and its SCR runs ahead of the stamps by the
  // multiplexer's delay: the duration runs to the last PTS of the video or the audio in that
  // last stretch (each against its own first PTS), when it has one.
  const uint32_t n = readAt(me, pack, me.read_buffer, kReadSize);
  uint32_t last_video = kNoTime, last_audio = kNoTime;
  for (uint32_t i = 0; i + 9 <= n;) {
    const uint8_t *p = me.read_buffer + i;
    if (!startCode(p)) {
      ++i;
      continue;
    }
    if (p[3] == 0xBA) {
      i += 14;
      continue;
    }
    const bool video = (0x100u | p[3]) == static_cast<uint32_t>(me.info.video.pid);
    const bool audio = (p[3] >= 0xC0 && p[3] <= 0xDF) || p[3] == 0xBD;
    Pes pes;
    // A later stamp overwrites an earlier one, so each variable ends up with the last PTS in file
    // order, not the highest.
    if ((video || audio) && (p[6] & 0xC0) == 0x80 && readPes(p, n - i, &pes) && pes.has_pts)
      (video ? last_video : last_audio) = pes.pts;
    i += be16(p + 4) + 6;
  }
  const int to_last = std::max(BMedia_pts_diff_ms(me.first_video_pts, last_video),
                               BMedia_pts_diff_ms(me.first_audio_pts, last_audio));
  // The stamps win when they give a positive length. Otherwise the SCR difference is used, and a
  // negative one, as from a clock that restarted, becomes 0.
  if (to_last > 0) return static_cast<uint32_t>(to_last);
  return d < 0 ? 0 : static_cast<uint32_t>(d);
}

// Accepts two layouts: a system header at 14 followed by a 0xBF packet at 38, or the 0xBF packet
// directly at 14. At least 42 bytes must be readable at s.
bool isNavPack(const uint8_t *s) {
  if (!startCode(s) || s[3] != 0xBA) return false;
  if (startCode(s + 14) && s[17] == 0xBB && startCode(s + 38) && s[41] == 0xBF) return true;
  return startCode(s + 14) && s[17] == 0xBF;
}

// The reads continue from the current position, so the caller has to seek to from beforehand; from
// itself serves only to compute the found offset. The steps are whole sectors, so from must lie on
// a sector boundary of the packs.
int mpegps_find_nav_pack(Player &me, uint64_t from, uint64_t limit, uint64_t *found) {
  for (uint64_t at = 0; at < limit; at += kSector) {
    if (localaudio::readSome(me.file, me.read_buffer, kSector) < static_cast<int>(kSector)) return -1;
    if (isNavPack(me.read_buffer)) {
      *found = from + at;
      return 0;
    }
  }
  return -1;
}

uint32_t bcd(uint8_t b) { return (b >> 4) * 10u + (b & 0x0F); }
// C_ELTM: hours, minutes, seconds and frames in BCD (the frame byte's top two bits are the
// frame rate); frames count as thirtieths of a second whatever the rate.
uint32_t mpegps_cell_time_to_ms(const uint8_t *t) {
  // The bytes 00 01 30 D5 give 90 seconds and, with the top two bits of D5 masked off, 15 frames,
  // together 90,500 ms.
  const uint32_t seconds = bcd(t[0]) * 3600u + bcd(t[1]) * 60u + bcd(t[2]);
  return seconds * 1000u + bcd(t[3] & 0x3F) * 1000u / 30u;
}

// Walks from one navigation pack to the next and builds two tables: the cells with their start on
// a continuous time line, and file positions about one second apart. nav_valid is set only at the
// very end, so any early return leaves the tables marked unusable.
void mpegps_scan_for_nav_info(Player &me) {
  uint64_t start = 0;
  if (mpegps_find_pack_start(me, 0, &start) != 0 || !seekOk(me, start)) {
    BMEDIA_LOG("%s mpegps_scan_for_nav_info find startcode\n", kTag);
    return;
  }
  uint64_t at = 0;
  if (mpegps_find_nav_pack(me, start, kFirstNavWithin, &at) != 0) {
    BMEDIA_LOG("%s mpegps_scan_for_nav_info fine nav error\n", kTag);
    return;
  }
  uint8_t *s = me.read_buffer;
  uint32_t e0 = 0;
  bool first = true;
  me.cell_count = 0;
  me.index_count = 0;
  while (at < me.filesize) {
    if (!seekOk(me, at) || localaudio::readSome(me.file, s, kSector) < static_cast<int>(kSector)) break;
    // The fields below lie in the second 0xBF packet of the sector, at 1024. A sector without it
    // is passed over and the next one tried.
    if (!startCode(s) || s[3] != 0xBA || !startCode(s + 1024) || s[1027] != 0xBF) {
      BMEDIA_LOG("%s mpegps_scan_for_nav_info nav data error???\n", kTag);
      at += kSector;
      continue;
    }
    const uint32_t vobu_ea = be32(s + 1039);
    const uint16_t vob = static_cast<uint16_t>(be16(s + 1055));
    const uint16_t cell = s[1058];
    const uint32_t e = mpegps_cell_time_to_ms(s + 1059);
    if (first) {
      me.cells[0] = Cell{vob, cell, 0, e};
      me.cell_count = 1;
      me.index[0] = words(at);
      me.index_count = 1;
      // The file may begin in the middle of a cell. e0 is the cell time at the first pack and is
      // taken off the first cell, so that the time line starts at 0.
      e0 = e;
      first = false;
    } else {
      Cell &cur = me.cells[me.cell_count - 1];
      if (cur.vob == vob && cur.cell == cell) {
        // The cell time counts from the cell's start, so the latest one read stands as the
        // duration so far.
        cur.duration = e;
      } else {
        if (me.cell_count >= kMaxCells) return;  // too many cells: no time index
        // This must happen before the new cell's start is computed from the first one. With e0 =
        // 2,000 and a last time of 62,000, the first cell lasts 60,000 ms and the second starts
        // there. min keeps the unsigned subtraction from wrapping.
        if (me.cell_count == 1) me.cells[0].duration -= std::min(e0, me.cells[0].duration);
        const Cell &prev = me.cells[me.cell_count - 1];
        me.cells[me.cell_count] = Cell{vob, cell, prev.start + prev.duration, e};
        ++me.cell_count;
      }
    }
    const uint32_t t = me.cell_count == 1 ? e - std::min(e, e0) : me.cells[me.cell_count - 1].start + e;
    // A pack adds at most one position, once its whole seconds exceed the entries held: with one
    // entry, the second waits until t reaches 2,000 ms.
    if (me.index_count < t / 1000u) {
      if (me.index_count >= kMaxIndex) return;
      me.index[me.index_count++] = words(at);
    }
    if (vobu_ea == 0) {
      BMEDIA_LOG("%s mpegps_scan_for_nav_info vobu sec cnt == 0?? maybe data err\n", kTag);
      at += kSector;
    } else {
      // vobu_ea counts sectors from this pack to the last one of its unit, so the next pack stands
      // one further: 199 leads 200 sectors, or 409,600 bytes, ahead.
      at += (static_cast<uint64_t>(vobu_ea) + 1) * kSector;
    }
  }
  if (me.cell_count == 0) return;
  // With several cells the first was already corrected when the second began; taking e0 off again
  // would shorten it twice.
  if (me.cell_count == 1) me.cells[0].duration -= std::min(e0, me.cells[0].duration);
  me.nav_valid = 1;
}

void durationAndRate(Player &me, uint64_t scanned) {
  // Both values are copied first, because mpegps_timelen_by_scr overwrites last_scr with that of
  // the last pack.
  const uint32_t scan_first = me.first_scr, scan_last = me.last_scr;
  const int span = BMedia_pts_diff_ms(scan_first, scan_last);
  // The byte rate of the scanned head alone: 1,000,000 bytes over 2,000 ms give 500,000 bytes per
  // second.
  const uint32_t part = BMediaU64_divU32Quiet(words(scanned * 1000u), span > 0 ? static_cast<uint32_t>(span) : 0);
  me.info.duration = seekOk(me, 0) ? mpegps_timelen_by_scr(me) : 0;
  uint32_t total = BMediaU64_divU32Quiet(me.info.file_size, me.info.duration / 1000u);
  me.byte_rate = total;
  if (part * 10u < total) {
    // A clock that restarts within the file makes the duration too short and the overall rate too
    // high. With part = 500,000, a total of 900,000 exceeds 750,000 and is taken for such a file,
    // while one above 5,000,000 is too far off, and the overall rate is kept.
    BMEDIA_LOG("%s bitrate_part is %d,bitrate_total is %d,differ too much,use bitrate_total\n", kTag, part, total);
  } else if (part + part / 2u < total) {
    me.have_segment = 1;
    BMEDIA_LOG("%s,have segment\n", kTag);
    if (me.filesize < kNavScanLimit) {
      if (me.source_kind == LOCAL_URL_FILE) mpegps_scan_for_nav_info(me);
      BMEDIA_LOG("%s,nav_valid=%u\n", kTag, me.nav_valid);
    }
    if (me.nav_valid == 1) {
      const Cell &last = me.cells[me.cell_count - 1];
      me.info.duration = last.start + last.duration;
    } else {
      // Without cell times the duration is estimated from the head's rate. part cannot be 0 here,
      // as a 0 would have been caught by the first comparison.
      const uint32_t seconds = BMediaU64_divU32Quiet(me.info.file_size, part);
      me.info.duration = seconds * 1000u + 500u;
    }
    // The rate computed above came from the rejected duration, so it is worked out again from the
    // corrected one.
    me.byte_rate = BMediaU64_divU32Quiet(me.info.file_size, me.info.duration / 1000u);
  }
}

}  // namespace

// payload and end are offsets from the start code. A packet with length field 0 has end = 6, below
// the smallest payload offset of 9, and is refused.
bool readPes(const uint8_t *p, uint32_t n, Pes *out) {
  if (n < 9) return false;
  out->end = be16(p + 4) + 6;
  const uint32_t header = p[8];
  out->payload = 9 + header;
  if (out->payload > out->end || out->payload > n) return false;
  // The top two flag bits are 2 for a PTS alone and 3 for a PTS with a DTS. Five header bytes are
  // required as well, and since the whole header fits in n, the PTS bytes are within reach.
  out->has_pts = (p[7] >> 6) >= 2 && header >= 5;
  out->pts = out->has_pts ? BMedia_pes_read_pts(p + 9) : kNoTime;
  return true;
}

// Keeps the lowest stamp seen, because packets need not come in order of presentation. kNoTime
// means no stamp in pts and not yet set in first.
void mpegps_update_start_pts(Player &me, uint32_t pts, int video) {
  if (pts == kNoTime) return;
  uint32_t &first = video ? me.first_video_pts : me.first_audio_pts;
  if (first == kNoTime) {
    BMEDIA_LOG(video ? "%s Set Init Video Pts %x\n" : "%s Set Init Audio Pts %x\n", kTag, pts);
    first = pts;
  } else if (pts <= first) {
    BMEDIA_LOG(video ? "%s Update Video Pts %x\n" : "%s Update Audio Pts %x\n", kTag, pts);
    first = pts;
  }
}

void mpegps_audio_channel_append(Player &me, uint32_t start_code, uint8_t id, uint8_t format) {
  LocalMediaInfo &info = me.info;
  const int n = info.audio_num;
  for (int i = 0; i < n; ++i)
    if (static_cast<uint32_t>(info.audio[i].pid) == start_code && info.audio[i].reserved == id) return;
  if (n >= LOCAL_AV_MAX_AUDIO) return;
  LocalAvAudio &t = info.audio[n];
  t.pid = static_cast<int32_t>(start_code);
  t.reserved = id;
  auto lpcmFields = [&t](uint8_t f) {
    static constexpr int32_t kRates[4] = {48000, 96000, 44100, 32000};
    // Format 0x91 gives 1 + 1 = 2 channels, 2 * 4 + 16 = 24 bits and rate index 1, 96,000 Hz; one
    // frame of it takes 2 * 24 / 8 = 6 bytes.
    t.channels = static_cast<uint16_t>((f & 7) + 1);
    t.bits_per_sample = static_cast<uint16_t>((f >> 6) * 4 + 16);
    t.sample_rate = kRates[(f >> 4) & 3];
  };
  if (id >= 0x80 && id <= 0x87) {
    t.codec = kCodecAc3;
  } else if (id >= 0x88 && id <= 0x8F) {
    t.codec = kCodecDts;
  } else if (id >= 0xA0 && id <= 0xA7) {
    t.codec = kCodecLpcm;
    lpcmFields(format);
    BMEDIA_LOG("%s LPCM Data Align = %d\n", kTag, t.channels * t.bits_per_sample / 8);
  } else if (id >= 0xC0 && id <= 0xDF) {
    // MPEG audio carries the fields of a zero LPCM format byte; the LPCM frame size is the
    // selected LPCM track's own and is not touched here.
    t.codec = kCodecMpegAudio;
    lpcmFields(0);
  }
  BMedia_audio_codec_name(t.codec, t.codec_name);
  BMEDIA_LOG("%s Find New Audio Channel id=%u %s\n", kTag, id, t.codec_name);
  t.valid = 1;
  info.audio_num = n + 1;
  // The frame size follows the selected track only. During the head scan the selection is still 0,
  // so just the first track found can set it.
  if (n == static_cast<int>(info.aud_chnl_sel) && t.codec == kCodecLpcm) me.lpcm_frame = t.channels * t.bits_per_sample / 8u;
}

void mpegps_sub_channel_append(Player &me, uint32_t start_code, uint8_t id) {
  LocalMediaInfo &info = me.info;
  const int n = info.subt_num;
  for (int i = 0; i < n; ++i)
    if (static_cast<uint32_t>(info.subt[i].pid) == start_code && info.subt[i].reserved == id) return;
  if (n >= LOCAL_AV_MAX_SUBTITLE) return;
  LocalAvSubtitle &s = info.subt[n];
  s.kind = 262;
  s.pid = static_cast<int32_t>(start_code);
  s.reserved = id;
  std::memcpy(s.lang, "UND", 3);
  BMEDIA_LOG("%s [mpegps_sub_channel_append]:Find New Subt stream id=%u format_id = %u,lang=%s\n", kTag, id, 262u, s.lang);
  info.subt_num = n + 1;
  // A new stream is compared with the one before it and takes its place when its id is lower: 0x21
  // followed by 0x20 ends as 0x20, 0x21.
  if (n >= 1 && info.subt[n].reserved < info.subt[n - 1].reserved) std::swap(info.subt[n], info.subt[n - 1]);
}

// Looks through at most 4,096 bytes from position. It overwrites the start of read_buffer and
// leaves the file behind the bytes read, so callers have to seek again before reading the pack.
int mpegps_find_pack_start(Player &me, uint64_t position, uint64_t *found) {
  if (!seekOk(me, position)) return -1;
  const int got = localaudio::readSome(me.file, me.read_buffer, 4096);
  for (int i = 0; got - i > 4; ++i) {
    const uint8_t *p = me.read_buffer + i;
    if (startCode(p) && p[3] == 0xBA) {
      *found = position + static_cast<uint64_t>(i);
      return 0;
    }
  }
  return -1;
}

void emptyAssemblers(Player &me) {
  for (Assembler *a : {&me.video, &me.audio}) {
    a->filled = a->kept = a->pts = 0;
    a->state = kEmpty;
  }
}

void restartAssemblers(Player &me) {
  emptyAssemblers(me);
  me.seek_pts = kNoTime;
  // Has to follow emptyAssemblers, which sets both states to kEmpty.
  me.video.state = me.audio.state = kRestart;
  me.lpcm_left = 0;
}

// A failed seek and a failed read both return 0, and the count may be smaller than asked for near
// the end of the file.
uint32_t readAt(Player &me, uint64_t position, uint8_t *out, uint32_t count) {
  if (!seekOk(me, position)) return 0;
  const int got = localaudio::readSome(me.file, out, static_cast<int>(count));
  return got > 0 ? static_cast<uint32_t>(got) : 0;
}

}  // namespace localps

using namespace localps;

extern "C" {

int local_mpegps_player_probe(void *file, void *, uint32_t) {
  BMEDIA_LOG("%s Probe Begin For MPEG2PS Decoder\n", kTag);
  uint8_t b[48] = {};
  const int slot = localaudio::slotOf(file);
  localaudio::seekFile(slot, 0);
  const int got = localaudio::readSome(slot, b, sizeof b);
  // 17 bytes cover the 14-byte pack header and the start code that must follow directly, so a
  // first pack with stuffing is not accepted. The result is 0 for a match and -1 otherwise.
  const bool ps = got >= 17 && startCode(b) && b[3] == 0xBA && startCode(b + 14);
  BMEDIA_LOG(ps ? "%s Probe OK,It's a mpeg2ps file\n" : "%s Probe Failed,It isn't a mpeg2ps file\n", kTag);
  return ps ? 0 : -1;
}

void *local_mpegps_player_create(void *file, void *work, uint32_t work_size, int info_flags) {
  const bool info_mode = info_flags == LOCAL_INFO_FLAG_FILE_INFO;
  const uint32_t record = (sizeof(Player) + 15u) & ~15u;
  // A call for file information alone needs just the record and the read buffer. The assembly
  // buffers and the block area then stay null, so such an instance can answer questions about the
  // file but has nowhere to build blocks.
  const uint64_t needed = info_mode ? record + kReadSize : uint64_t{record} + kReadSize + kVideoAssembly + kAudioAssembly + kMinBlock;
  if (!work || work_size < needed) {
    BMEDIA_LOG("%s create failed\n", kTag);
    return nullptr;
  }
  // The code below counts on zeros: an unset first_scr, no tracks, audio selection 0 and nav_valid
  // 0.
  std::memset(work, 0, work_size);
  auto *base = static_cast<uint8_t *>(work);
  Player &me = *reinterpret_cast<Player *>(base);
  me.read_buffer = base + record;
  me.read_size = kReadSize;
  if (!info_mode) {
    me.video.buffer = me.read_buffer + kReadSize;
    me.video.capacity = kVideoAssembly;
    me.audio.buffer = me.video.buffer + kVideoAssembly;
    me.audio.capacity = kAudioAssembly;
    me.block_area = me.audio.buffer + kAudioAssembly;
    // The block area comes last and takes all that remains of the lent memory, at least kMinBlock
    // by the size check above.
    me.block_size = work_size - static_cast<uint32_t>(me.block_area - base);
  }
  me.file = localaudio::slotOf(file);
  me.info.push_mode = 4;
  // Must come before the head scan: a 0 left from the clearing would pass for the lowest stamp,
  // and no real one could replace it.
  me.first_video_pts = me.first_audio_pts = kNoTime;
  me.platform = BMedia_get_platform_type();
  me.source_kind = local_player_file_get_type(me.file);
  me.filesize = localaudio::fileLength(me.file, me.source_kind == LOCAL_URL_FILE || me.source_kind == LOCAL_URL_FILE + 1
                                                    ? LOCAL_URL_FILE : LOCAL_URL_HTTP);
  me.info.file_size = words(me.filesize);
  BMEDIA_LOG("%s [local_mpegps_player_create] file_length h:0x%x,l:0x%x\n", kTag, me.info.file_size.high,
             me.info.file_size.low);
  uint64_t scanned = 0;
  if (!seekOk(me, 0) || !headScan(me, &scanned) || !seekOk(me, 0)) {
    BMEDIA_LOG("%s create failed\n", kTag);
    return nullptr;
  }
  durationAndRate(me, scanned);
  if (!seekOk(me, 0)) {
    BMEDIA_LOG("%s create failed\n", kTag);
    return nullptr;
  }
  // The scans moved the file and used these fields, so play is set to begin at byte 0.
  me.position = me.iframe_start = me.iframe_end = words(0);
  me.info.aud_chnl_sel = 0;
  me.info.subt_chnl_sel = -1;
  me.info.audio_type = static_cast<uint16_t>(me.info.audio[0].codec);
  me.info.video_type = static_cast<uint16_t>(me.info.video.codec);
  BMedia_audio_codec_name(me.info.audio[0].codec, me.info.audio[0].codec_name);
  BMedia_video_codec_name(me.info.video.codec, me.info.video.codec_name);
  if (me.info.audio[0].codec == kCodecLpcm)
    me.lpcm_frame = me.info.audio[0].channels * me.info.audio[0].bits_per_sample / 8u;
  BMEDIA_LOG("%s player_create file_length = h:%u l:%u total time = %d aud chnl num %d subt chnl num %d\n", kTag,
             me.info.file_size.high, me.info.file_size.low, static_cast<int>(me.info.duration), me.info.audio_num,
             me.info.subt_num);
  me.info.min_trick_speed = 2;
  me.last_trick = kNoTime;
  me.lpcm_pending = 1;
  return &me;
}

// The instance lies in memory that belongs to the caller, so there is nothing to free.
void local_mpegps_player_destroy(void *) {}

// Only the play state returns to the start. The media information, the selected tracks, the cell
// table and the time index stay valid, since the file is the same.
int local_mpegps_player_reset(void *handle) {
  if (!handle) return -1;
  Player &me = *playerOf(handle);
  me.position = me.iframe_start = me.iframe_end = words(0);
  me.bytes_left = 0;
  me.lpcm_pending = 1;
  me.end_flag = 0;
  emptyAssemblers(me);
  return 0;
}

int local_mpegps_player_getinfo(void *handle, LocalMediaInfo *out) {
  if (!handle || !out) return -1;
  std::memcpy(out, &playerOf(handle)->info, sizeof *out);
  return 0;
}

int local_mpegps_player_ioctl(void *handle, int op, void *argument) {
  if (!handle) return 0;
  Player &me = *playerOf(handle);
  auto *v = static_cast<int32_t *>(argument);
  switch (op) {
    case LOCAL_IOCTL_GET_AUDIO_TRACK:
      if (v) *v = me.info.aud_chnl_sel;
      break;
    case LOCAL_IOCTL_SET_AUDIO_TRACK:
      // The unsigned comparison refuses negative numbers too, as -1 turns into 4,294,967,295. A
      // refused track leaves the selection alone, and the call still returns 0.
      if (v && static_cast<uint32_t>(*v) < static_cast<uint32_t>(me.info.audio_num)) {
        me.info.aud_chnl_sel = *v;
        const LocalAvAudio &t = me.info.audio[*v];
        if (t.codec == kCodecLpcm) me.lpcm_frame = t.channels * t.bits_per_sample / 8u;
        // Bytes left over from the former track must not be joined to data of the new one.
        me.lpcm_left = 0;
      }
      break;
    case LOCAL_IOCTL_GET_SUBTITLE_TRACK:
      if (v) *v = me.info.subt_chnl_sel;
      break;
    case LOCAL_IOCTL_SET_SUBTITLE_TRACK:
      if (v && static_cast<uint32_t>(*v) < static_cast<uint32_t>(me.info.subt_num)) me.info.subt_chnl_sel = *v;
      break;
    case LOCAL_IOCTL_BUFFER_THRESHOLD:
      // Half a second of data, held between 153,600 and 1,572,864 bytes: a rate of 1,000,000 asks
      // for 500,000, and a rate still at 0 gets the lower bound.
      if (v) *v = me.byte_rate < 307200 ? 153600 : me.byte_rate < 3145728 ? static_cast<int32_t>(me.byte_rate / 2) : 1572864;
      break;
    case LOCAL_IOCTL_WANT_EMPTY_VIDEO:
      if (v) *v = me.end_flag;
      break;
    default:
      BMEDIA_LOG("%s ioctl Need To Do op=%x\n", kTag, op);
  }
  return 0;
}

// Seeking by time in network mode is refused for this format, whatever the arguments.
int local_mpegps_player_net_seekto(void *, uint32_t ms, int) {
  BMEDIA_LOG("%s network mode seek input= %d\n", kTag, static_cast<int>(ms));
  return -1;
}

int local_mpegps_player_seek_iframe_pos(void *) { return 0; }

const LocalFormatPlayer *local_mpegps_player_ops(void) {
  // The table is filled once, on the first call, and every caller gets the same one. Entries not
  // assigned here stay null.
  static const LocalFormatPlayer ops = [] {
    LocalFormatPlayer o{};
    o.create = local_mpegps_player_create;
    o.destroy = local_mpegps_player_destroy;
    o.setspeed = local_mpegps_player_setspeed;
    o.seekto = local_mpegps_player_seekto;
    o.iframe_getnext = local_mpegps_player_iframe_getnext;
    o.iframe_getprev = local_mpegps_player_iframe_getprev;
    o.block_getdata = local_mpegps_player_getblock;
    o.seekto_http = local_mpegps_player_net_seekto;
    o.seek_iframe_pos = local_mpegps_player_seek_iframe_pos;
    o.copy_info = local_mpegps_player_getinfo;
    o.reset = local_mpegps_player_reset;
    o.ioctl = local_mpegps_player_ioctl;
    return o;
  }();
  return &ops;
}

}  // extern "C"
