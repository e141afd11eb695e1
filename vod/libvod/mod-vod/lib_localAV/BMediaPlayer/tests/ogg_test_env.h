// The fixture of the Vorbis decoder and Ogg player tests: files made by the reference encoder
// (oggenc) and by ffmpeg's libvorbis encoder, the independent decodes they are held against
// (ffmpeg's own Vorbis decoder and oggdec), a small Ogg page reader that cuts a file into its
// packets, and our decoder over a whole file.
#pragma once

#include "audio_player_test_env.h"
#include "local_ogg_player.h"

#include <cmath>

namespace oggtest {

using namespace mpeg2tstest;

struct OggPacket {
  std::string bytes;
  int64_t granule;  // of the page the packet ends on when it is the page's last one, else -1
  bool eos;
  uint32_t serial;
};

// The packets of every stream in file order, cut by the lacing values.
inline std::vector<OggPacket> packetsOf(const std::string &file) {
  std::vector<OggPacket> packets;
  std::map<uint32_t, std::string> partial;
  for (size_t at = 0; at + 27 <= file.size() && file.compare(at, 4, "OggS") == 0;) {
    const auto *p = reinterpret_cast<const uint8_t *>(file.data() + at);
    const int segments = p[26];
    uint32_t serial = 0;
    std::memcpy(&serial, p + 14, 4);
    int64_t granule = 0;
    std::memcpy(&granule, p + 6, 8);
    size_t body = at + 27 + static_cast<size_t>(segments);
    int last = -1;
    for (int i = 0; i < segments; ++i) {
      partial[serial].append(file, body, p[27 + i]);
      body += p[27 + i];
      if (p[27 + i] < 255) {
        packets.push_back({partial[serial], -1, false, serial});
        partial[serial].clear();
        last = static_cast<int>(packets.size()) - 1;
      }
    }
    if (last >= 0) {
      packets[static_cast<size_t>(last)].granule = granule;
      packets[static_cast<size_t>(last)].eos = (p[5] & 4) != 0;
    }
    at = body;
  }
  return packets;
}

// Our decoder over the file's first stream: its interleaved 16-bit samples, cut at the last
// page's granule position as a player does. Setup failures and the channel count are reported.
inline std::string decodeAll(const std::string &file, int *channels = nullptr, int *rate = nullptr,
                             int *failures = nullptr) {
  const std::vector<OggPacket> packets = packetsOf(file);
  if (packets.size() < 3) return {};
  VorbisDecoder d{};
  const uint8_t *headers[3];
  int32_t sizes[3];
  for (int k = 0; k < 3; ++k) {
    headers[k] = reinterpret_cast<const uint8_t *>(packets[static_cast<size_t>(k)].bytes.data());
    sizes[k] = static_cast<int32_t>(packets[static_cast<size_t>(k)].bytes.size());
  }
  if (local_vorbis_player_init_packets(&d, headers, sizes) != 0) {
    ADD_FAILURE() << "setup failed";
    return {};
  }
  if (channels) *channels = d.channels;
  if (rate) *rate = static_cast<int>(d.sample_rate);
  std::string pcm;
  std::vector<uint8_t> out(LOCAL_VORBIS_MAX_PACKET_BYTES);
  int64_t position = 0;
  int failed = 0;
  for (size_t k = 3; k < packets.size(); ++k) {
    const OggPacket &p = packets[k];
    if (p.serial != packets[0].serial) continue;
    int32_t bytes = 0;
    const int ok = local_vorbis_player_decode(&d, out.data(), &bytes, reinterpret_cast<const uint8_t *>(p.bytes.data()),
                                              static_cast<int32_t>(p.bytes.size()));
    if (ok < 0) ++failed;
    int64_t frames = bytes / 2 / d.channels;
    if (p.eos) frames = std::clamp<int64_t>(p.granule - position, 0, frames);
    position += frames;
    pcm.append(reinterpret_cast<const char *>(out.data()), static_cast<size_t>(frames * d.channels * 2));
    if (p.eos) break;
  }
  if (failures) *failures = failed;
  local_vorbis_player_close(&d);
  return pcm;
}

// The worst channel's signal-to-noise ratio in dB of ours against the reference (16-bit
// interleaved); 200 for identical channels.
inline double worstSnr(const std::string &ours, const std::string &reference, int channels) {
  const size_t frames = std::min(ours.size(), reference.size()) / 2 / static_cast<size_t>(channels);
  const auto *a = reinterpret_cast<const int16_t *>(ours.data());
  const auto *b = reinterpret_cast<const int16_t *>(reference.data());
  double worst = 200;
  for (int c = 0; c < channels; ++c) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < frames; ++i) {
      const double x = b[i * static_cast<size_t>(channels) + static_cast<size_t>(c)];
      const double e = a[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] - x;
      signal += x * x;
      noise += e * e;
    }
    if (noise > 0) worst = std::min(worst, 10 * std::log10(std::max(signal, 1.0) / noise));
  }
  return worst;
}

// 32-bit float samples rounded to 16 bits, clipped at full scale.
inline std::string floatTo16(const std::string &f32) {
  std::string out(f32.size() / 2, '\0');
  for (size_t i = 0; i < f32.size() / 4; ++i) {
    float v;
    std::memcpy(&v, f32.data() + 4 * i, 4);
    const long s = std::clamp(std::lrintf(v * 32768.0f), -32768L, 32767L);
    const auto s16 = static_cast<int16_t>(s);
    std::memcpy(&out[2 * i], &s16, 2);
  }
  return out;
}

class OggTest : public audiotest::AudioPlayerTest {
 protected:
  // A source of the seconds, rate and channels: a tone per channel, a sweep and some noise.
  std::string source(const std::string &name, double seconds, int rate, int channels, double level = 0.45) {
    std::string exprs;
    for (int c = 0; c < channels; ++c) {
      if (c) exprs += "|";
      exprs += std::to_string(level) + "*sin(2*PI*" + std::to_string(300 + 170 * c) + "*t)+0.2*sin(2*PI*(50+" +
               std::to_string(rate / 8) + "*t/" + std::to_string(seconds) + ")*t)+0.02*(random(" + std::to_string(c) +
               ")-0.5)";
    }
    return ffmpeg(name, "-f lavfi -i \"aevalsrc=exprs=" + exprs + ":s=" + std::to_string(rate) +
                            ":d=" + std::to_string(seconds) + "\" -c:a pcm_s16le");
  }
  // The reference encoder's file of a WAV source in the media folder.
  std::string oggenc(const std::string &name, const std::string &wav, const std::string &options) {
    int status = 0;
    const std::string log = runCommand("oggenc -Q -s 1 " + options + " -o " + shellQuote(media(name).string()) + " " +
                                           shellQuote(media(wav).string()) + " 2>&1",
                                       &status);
    EXPECT_EQ(status, 0) << options << "\n" << log;
    return slurp(media(name));
  }
  // ffmpeg's own decoder's samples rounded to 16 bits, in its (WAVE) channel order.
  std::string ffmpegDecode(const std::string &name) {
    int status = 0;
    const std::string out = runCommand(std::string(BMEDIA_FFMPEG) + " -loglevel error -c:a vorbis -i " +
                                           shellQuote(media(name).string()) + " -f f32le -",
                                       &status);
    EXPECT_EQ(status, 0) << name;
    return floatTo16(out);
  }
  // The reference decoder's 16-bit samples (the data chunk of its WAVE file, channels in WAVE order).
  std::string oggdec(const std::string &name) {
    int status = 0;
    const std::string wav = runCommand("oggdec -Q -b 16 -o - " + shellQuote(media(name).string()), &status);
    EXPECT_EQ(status, 0) << name;
    for (size_t at = 12; at + 8 <= wav.size();) {
      uint32_t size = 0;
      std::memcpy(&size, wav.data() + at + 4, 4);
      if (wav.compare(at, 4, "data") == 0) return wav.substr(at + 8, std::min<size_t>(size, wav.size() - at - 8));
      at += 8 + size;
    }
    ADD_FAILURE() << "no data chunk from oggdec";
    return {};
  }
};

}  // namespace oggtest

namespace oggtest {

// The Ogg page CRC (polynomial 0x04C11DB7, no reflection).
inline uint32_t pageCrc(const std::string &page) {
  uint32_t crc = 0;
  for (unsigned char ch : page) {
    crc ^= static_cast<uint32_t>(ch) << 24;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// One page of whole packets (each shorter than 255 x 255 bytes) with its CRC.
inline std::string makePage(const std::vector<std::string> &packets, int64_t granule, uint32_t serial, uint32_t sequence,
                            uint8_t flags) {
  std::string lacing, body;
  for (const std::string &p : packets) {
    size_t left = p.size();
    while (left >= 255) {
      lacing += static_cast<char>(255);
      left -= 255;
    }
    lacing += static_cast<char>(left);
    body += p;
  }
  std::string page = "OggS";
  page += '\0';
  page += static_cast<char>(flags);
  page.append(reinterpret_cast<const char *>(&granule), 8);
  page.append(reinterpret_cast<const char *>(&serial), 4);
  page.append(reinterpret_cast<const char *>(&sequence), 4);
  page.append(4, '\0');
  page += static_cast<char>(lacing.size());
  page += lacing + body;
  const uint32_t crc = pageCrc(page);
  std::memcpy(&page[22], &crc, 4);
  return page;
}

// The file's first stream again with one audio packet per page (the headers as they were
// paged: the identification header alone, then the other two), each page's granule position
// the samples decoded up to its packet and the last page's the original one.
inline std::string onePacketPerPage(const std::string &file) {
  const std::vector<OggPacket> packets = packetsOf(file);
  VorbisDecoder d{};
  const uint8_t *headers[3];
  int32_t sizes[3];
  for (int k = 0; k < 3; ++k) {
    headers[k] = reinterpret_cast<const uint8_t *>(packets[static_cast<size_t>(k)].bytes.data());
    sizes[k] = static_cast<int32_t>(packets[static_cast<size_t>(k)].bytes.size());
  }
  EXPECT_EQ(local_vorbis_player_init_packets(&d, headers, sizes), 0);
  std::vector<uint8_t> pcm(LOCAL_VORBIS_MAX_PACKET_BYTES);
  std::string out;
  uint32_t sequence = 0;
  const uint32_t serial = packets[0].serial;
  out += makePage({packets[0].bytes}, 0, serial, sequence++, 2);
  out += makePage({packets[1].bytes, packets[2].bytes}, 0, serial, sequence++, 0);
  int64_t granule = 0;
  for (size_t k = 3; k < packets.size(); ++k) {
    int32_t bytes = 0;
    local_vorbis_player_decode(&d, pcm.data(), &bytes, reinterpret_cast<const uint8_t *>(packets[k].bytes.data()),
                               static_cast<int32_t>(packets[k].bytes.size()));
    granule += bytes / 2 / d.channels;
    const bool last = k + 1 == packets.size();
    out += makePage({packets[k].bytes}, last ? packets[k].granule : granule, serial, sequence++, last ? 4 : 0);
  }
  local_vorbis_player_close(&d);
  return out;
}

// The file's first stream again with every audio packet of 510 bytes or more split over two
// pages: the first ends in 255-byte lacing values (no packet ends there, granule -1), the
// second is flagged as continuing it.
inline std::string splitAcrossPages(const std::string &file) {
  const std::vector<OggPacket> packets = packetsOf(file);
  std::string out;
  uint32_t sequence = 0;
  const uint32_t serial = packets[0].serial;
  out += makePage({packets[0].bytes}, 0, serial, sequence++, 2);
  out += makePage({packets[1].bytes, packets[2].bytes}, 0, serial, sequence++, 0);
  for (size_t k = 3; k < packets.size(); ++k) {
    const std::string &p = packets[k].bytes;
    const uint8_t last = k + 1 == packets.size() ? 4 : 0;
    const int64_t granule = packets[k].granule;
    if (p.size() < 510) {
      out += makePage({p}, granule, serial, sequence++, last);
      continue;
    }
    const size_t head = 255 * (p.size() / 2 / 255);
    std::string first = makePage({p.substr(0, head)}, -1, serial, sequence++, 0);
    // A page that ends inside a packet: its lacing values are all 255 (drop the closing 0).
    const size_t segments = static_cast<uint8_t>(first[26]);
    first.erase(27 + segments - 1, 1);
    first[26] = static_cast<char>(segments - 1);
    std::memset(&first[22], 0, 4);
    const uint32_t crc = pageCrc(first);
    std::memcpy(&first[22], &crc, 4);
    out += first;
    out += makePage({p.substr(head)}, granule, serial, sequence++, static_cast<uint8_t>(1 | last));
  }
  return out;
}

}  // namespace oggtest
