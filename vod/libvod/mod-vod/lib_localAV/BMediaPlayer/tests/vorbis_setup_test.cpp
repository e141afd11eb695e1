// The Vorbis decoder's setup over headers written here (a small writer of identification and
// setup headers with one codebook, floor, residue, mapping and mode) and over the real headers
// of the reference encoder and of ffmpeg: what it accepts, what it refuses and with which line,
// and the audio packets it turns away.
#include "ogg_test_env.h"

namespace {

using namespace oggtest;

// Bits least significant first, as Vorbis packs them.
class BitWriter {
 public:
  // A new zero byte is added whenever the bit count reaches a multiple of 8, so unused high bits
  // of the last byte stay 0. For example put(1, 1) then put(5, 3) sets bits 0, 1 and 3 and gives
  // 0x0B. bits must not exceed 64, the width of value.
  void put(uint64_t value, int bits) {
    for (int i = 0; i < bits; ++i) {
      if (used_ % 8 == 0) bytes_ += '\0';
      if ((value >> i) & 1) bytes_.back() = static_cast<char>(bytes_.back() | (1 << (used_ % 8)));
      ++used_;
    }
  }
  // Writes neither a length nor a terminator, so a caller whose field needs a length has to put it
  // first.
  void text(const char *s) {
    for (; *s; ++s) put(static_cast<uint8_t>(*s), 8);
  }
  const std::string &bytes() const { return bytes_; }

 private:
  std::string bytes_;
  size_t used_ = 0;
};

// The defaults describe headers the decoder accepts, so a test changes only the fields it is about
// and a refusal can be traced to them.
struct HeaderParams {
  int channels = 2;
  uint32_t rate = 44100;
  // Exponents of two, 256 and 2048 samples by default. Each is written in 4 bits.
  int b0 = 8, b1 = 11;
  int idFraming = 1;
  uint32_t sync = 0x564342;
  int dimensions = 1;
  // Two entries make the smallest complete code tree, with one code of length 1 on each side.
  uint32_t entries = 2;
  bool oneUsed = false;
  int lookup = 0;
  int timeValue = 0;
  int residueType = 1;
  uint32_t residueEnd = 0;
  int mappingType = 0;
  int modeMapping = 0;
  // Written as modes - 1 in 6 bits, so it must lie between 1 and 64.
  int modes = 1;
};

// The fields add up to 233 bits, so the header takes 30 bytes and the framing flag is the lowest
// bit of the last one.
std::string idHeader(const HeaderParams &p) {
  BitWriter w;
  w.put(1, 8);
  w.text("vorbis");
  w.put(0, 32);
  w.put(static_cast<uint64_t>(p.channels), 8);
  w.put(p.rate, 32);
  w.put(0, 32);
  w.put(128000, 32);
  w.put(0, 32);
  w.put(static_cast<uint64_t>(p.b0), 4);
  w.put(static_cast<uint64_t>(p.b1), 4);
  w.put(static_cast<uint64_t>(p.idFraming), 1);
  return w.bytes();
}

// Strings are preceded by their 32-bit byte count. The vendor text starts at byte 11, after the
// 7-byte signature and its count, which matters to the test that cuts this header at 12 bytes.
std::string commentHeader(const std::string &comment) {
  BitWriter w;
  w.put(3, 8);
  w.text("vorbis");
  const std::string vendor = "writer";
  w.put(vendor.size(), 32);
  w.text(vendor.c_str());
  w.put(1, 32);
  w.put(comment.size(), 32);
  w.text(comment.c_str());
  w.put(1, 1);
  return w.bytes();
}

std::string setupHeader(const HeaderParams &p) {
  BitWriter w;
  w.put(5, 8);
  w.text("vorbis");
  // Counts in this header are stored less one, so the zeros marked "one ..." below each announce a
  // single item.
  w.put(0, 8);  // one codebook
  w.put(p.sync, 24);
  w.put(static_cast<uint64_t>(p.dimensions), 16);
  w.put(p.entries, 24);
  w.put(0, 1);  // not ordered
  if (p.oneUsed) {
    w.put(1, 1);  // sparse
    for (uint32_t e = 0; e < p.entries; ++e) {
      // Each entry has a used flag, and only a used one has a length. Entry 0 alone gets a code of
      // length 1, which leaves half of the tree empty.
      w.put(e == 0, 1);
      if (e == 0) w.put(0, 5);
    }
  } else {
    w.put(0, 1);
    // A complete tree: lengths of a balanced code over a power of two, else only the count.
    int length = 0;
    while ((1u << length) < p.entries) ++length;
    // Lengths are stored less one in 5 bits: 2 entries give length 1, stored as 0, and 4 entries
    // give length 2, stored as 1. max() keeps a single entry from storing -1. Above 65,536 entries
    // no lengths are written, as that case is expected to be refused on the count.
    for (uint32_t e = 0; e < p.entries && p.entries <= 65536; ++e) w.put(static_cast<uint64_t>(std::max(length, 1) - 1), 5);
  }
  w.put(static_cast<uint64_t>(p.lookup), 4);
  // Only type 1 gets a table. For type 2 the type field alone is written, since the decoder is
  // expected to refuse at that point.
  if (p.lookup == 1) {
    w.put(0x60000000u | 0, 32);  // minimum: a float of mantissa 0
    w.put((788u << 21) | 1u, 32);  // delta 1.0
    w.put(3, 4);                  // 4-bit values
    w.put(0, 1);
    // Finds the largest count whose power of dimensions still fits in entries. With 4 entries and
    // 2 dimensions, 2 squared is 4 and fits but 3 squared is 9, so two values are written. The
    // decoder has to reach the same count, or it would read the following fields from the wrong
    // bit.
    uint32_t values = 1;
    while (std::pow(values + 1, p.dimensions) <= p.entries) ++values;
    for (uint32_t v = 0; v < values; ++v) w.put(v, 4);
  }
  w.put(0, 6);  // one time-domain value
  w.put(static_cast<uint64_t>(p.timeValue), 16);
  w.put(0, 6);  // one floor: type 1, no partitions
  w.put(1, 16);
  w.put(0, 5);
  w.put(0, 2);  // multiplier 1
  w.put(8, 4);  // range bits
  w.put(0, 6);  // one residue
  w.put(static_cast<uint64_t>(p.residueType), 16);
  w.put(0, 24);
  // The default 0 makes the residue empty. The refused case uses 5000, beyond even the 2,048
  // samples of the default long block.
  w.put(p.residueEnd, 24);
  w.put(0, 24);  // partition size 1
  w.put(0, 6);   // one classification
  w.put(0, 8);   // class book 0
  // The classification's mask of books is empty, so no book numbers follow it.
  w.put(0, 3);
  w.put(0, 1);
  w.put(0, 6);  // one mapping
  w.put(static_cast<uint64_t>(p.mappingType), 16);
  w.put(0, 1);  // one submap
  w.put(0, 1);  // no coupling
  w.put(0, 2);
  // With a single submap no channel assignment is written. The submap's three indexes follow, with
  // floor 0 and residue 0 as the last two.
  w.put(0, 8);
  w.put(0, 8);
  w.put(0, 8);
  w.put(static_cast<uint64_t>(p.modes - 1), 6);
  for (int m = 0; m < p.modes; ++m) {
    // Block flag 0 gives every mode the short block, 256 samples by default, which is the size the
    // silent-packet test counts on.
    w.put(0, 1);
    w.put(0, 16);
    w.put(0, 16);
    w.put(static_cast<uint64_t>(p.modeMapping), 8);
  }
  w.put(1, 1);
  return w.bytes();
}

class VorbisSetupTest : public OggTest {
 protected:
  // The packet pointers refer to the strings in h, which live until this method returns, so they
  // are good only during the init call.
  int init(const HeaderParams &p, VorbisDecoder &d, const std::string &comment = "TITLE=x") {
    const std::string h[3] = {idHeader(p), commentHeader(comment), setupHeader(p)};
    const uint8_t *packets[3];
    int32_t sizes[3];
    for (int k = 0; k < 3; ++k) {
      packets[k] = reinterpret_cast<const uint8_t *>(h[k].data());
      sizes[k] = static_cast<int32_t>(h[k].size());
    }
    return local_vorbis_player_init_packets(&d, packets, sizes);
  }
};

struct SetupCase {
  const char *name;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*change)(HeaderParams &);
  int result;
  const char *line;  // logged on refusal
};

TEST_F(VorbisSetupTest, WrittenHeadersAreTakenOrRefusedWithTheirLine) {
  const SetupCase cases[] = {
      {"plain", [](HeaderParams &) {}, 0, nullptr},
      {"lookup type 1", [](HeaderParams &p) { p.entries = 4, p.dimensions = 2, p.lookup = 1; }, 0, nullptr},
      {"lookup type 2", [](HeaderParams &p) { p.lookup = 2; }, -1, "Codebook lookup type not supported."},
      {"one used entry", [](HeaderParams &p) { p.oneUsed = true; }, -1, "Invalid code lengths while generating vlcs."},
      {"65,537 entries", [](HeaderParams &p) { p.entries = 65537; }, -1, "Vorbis setup header packet corrupt (codebooks)."},
      {"dimension 17", [](HeaderParams &p) { p.dimensions = 17; }, -1, "Vorbis setup header packet corrupt (codebooks)."},
      {"dimension 0", [](HeaderParams &p) { p.dimensions = 0; }, -1, "Vorbis setup header packet corrupt (codebooks)."},
      {"bad sync", [](HeaderParams &p) { p.sync = 0x564343; }, -1, "Vorbis setup header packet corrupt (codebooks)."},
      {"block sizes 64/8192", [](HeaderParams &p) { p.b0 = 6, p.b1 = 13; }, 0, nullptr},
      {"block sizes 8192/64", [](HeaderParams &p) { p.b0 = 13, p.b1 = 6; }, -1, "(illegal blocksize)"},
      {"block size 32", [](HeaderParams &p) { p.b0 = 5; }, -1, "(illegal blocksize)"},
      {"8 channels at 8192", [](HeaderParams &p) { p.channels = 8, p.b1 = 13; }, 0, nullptr},
      {"24 channels at 8192", [](HeaderParams &p) { p.channels = 24, p.b1 = 13; }, -1,
       "Vorbis channel count makes output packets too large."},
      {"no channels", [](HeaderParams &p) { p.channels = 0; }, -1, "Invalid number of channels"},
      {"rate 0", [](HeaderParams &p) { p.rate = 0; }, -1, "Invalid samplerate"},
      {"id framing bit", [](HeaderParams &p) { p.idFraming = 0; }, -1, "(framing flag not set)"},
      {"time-domain value 1", [](HeaderParams &p) { p.timeValue = 1; }, -1, "Vorbis time domain transform data nonzero."},
      {"residue past the block", [](HeaderParams &p) { p.residueEnd = 5000; }, -1, "partition out of bounds"},
      {"mapping type 1", [](HeaderParams &p) { p.mappingType = 1; }, -1, "Other mappings than type 0"},
      {"mode of a missing mapping", [](HeaderParams &p) { p.modeMapping = 1; }, -1,
       "Vorbis setup header packet corrupt (modes)."},
  };
  for (const SetupCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Four cases expect the same "(codebooks)" line, so without clearing, a line logged by an
    // earlier case could satisfy a later one.
    libsdktest::LogCapture::clear();
    HeaderParams p;
    c.change(p);
    VorbisDecoder d{};
    EXPECT_EQ(init(p, d), c.result);
    if (c.line) {
      EXPECT_TRUE(logged(c.line));
    }
    if (c.result == 0) {
      EXPECT_EQ(d.channels, p.channels);
      // The decoder keeps sizes and not exponents: 8 becomes 256.
      EXPECT_EQ(d.blocksize[0], 1u << p.b0);
      EXPECT_EQ(d.blocksize[1], 1u << p.b1);
    } else {
      EXPECT_EQ(d.codebooks, nullptr);  // everything freed
    }
    // Runs after refusals too, so close must cope with a decoder that init has already freed.
    local_vorbis_player_close(&d);
  }
}

TEST_F(VorbisSetupTest, AudioPacketsOfOtherKindsOrModesAreTurnedAway) {
  HeaderParams p;
  // Three modes need two bits, which leaves the value 3 that a packet can name but the setup does
  // not define.
  p.modes = 3;
  VorbisDecoder d{};
  ASSERT_EQ(init(p, d), 0);
  std::vector<uint8_t> out(LOCAL_VORBIS_MAX_PACKET_BYTES);
  // A start value that no call here should leave behind, so the 0 checked below must have been
  // written by the decoder.
  int32_t bytes = 99;
  // A header packet among the audio ones.
  const std::string header = idHeader(p);
  // The low bit of the first byte tells the kinds apart: it is 1 in the identification header and
  // 0 in an audio packet.
  EXPECT_EQ(local_vorbis_player_decode(&d, out.data(), &bytes, reinterpret_cast<const uint8_t *>(header.data()),
                                       static_cast<int32_t>(header.size())),
            -1);
  EXPECT_EQ(bytes, 0);
  EXPECT_TRUE(logged("Not a Vorbis I audio packet."));
  // Mode 3 of three (two mode bits).
  const uint8_t badMode[] = {0x06, 0, 0, 0};
  // 0x06 has bit 0 clear, so it is an audio packet, and bits 1 and 2 set, which read as mode 3.
  EXPECT_EQ(local_vorbis_player_decode(&d, out.data(), &bytes, badMode, 4), -1);
  // Silent packets (the floor unused on both channels): the first yields nothing, the next
  // zeros of (256 + 256) / 4 samples per channel.
  const uint8_t silent[] = {0x00, 0, 0, 0};
  // The return value is the number of packet bytes used. No output comes yet because there is no
  // earlier block to overlap with.
  EXPECT_EQ(local_vorbis_player_decode(&d, out.data(), &bytes, silent, 4), 4);
  EXPECT_EQ(bytes, 0);
  EXPECT_EQ(local_vorbis_player_decode(&d, out.data(), &bytes, silent, 4), 4);
  // 128 samples in 2 channels of 2 bytes each, 512 bytes.
  EXPECT_EQ(bytes, 128 * 2 * 2);
  EXPECT_TRUE(std::all_of(out.begin(), out.begin() + bytes, [](uint8_t v) { return v == 0; }));
  // An empty packet is no packet.
  bytes = 7;
  // With length 0 the byte count is left as it was, unlike the refusals above, which set it to 0.
  EXPECT_EQ(local_vorbis_player_decode(&d, out.data(), &bytes, silent, 0), 0);
  EXPECT_EQ(bytes, 7);
  local_vorbis_player_close(&d);
}

TEST_F(VorbisSetupTest, JoinedHeadersOfRealFilesAreFoundWhateverTheCommentsSay) {
  source("src.wav", 1.0, 44100, 2);
  const std::string files[] = {
      oggenc("a.ogg", "src.wav", "-q 3 -c \"ENCODER=vorbis\" -c \"DESCRIPTION=vorbis vorbis\""),
      ffmpeg("b.ogg", "-i " + shellQuote(media("src.wav").string()) + " -c:a libvorbis -metadata comment=vorbis"),
  };
  for (const std::string &file : files) {
    const std::vector<OggPacket> packets = packetsOf(file);
    ASSERT_GE(packets.size(), 3u);
    const std::string joined = packets[0].bytes + packets[1].bytes + packets[2].bytes;
    // The search starts behind the packet's own 7-byte signature, so it proves that the word also
    // stands in the vendor text or the comments, where a plain search for the next header could
    // stop too early.
    EXPECT_NE(packets[1].bytes.find("vorbis", 7), std::string::npos);
    VorbisDecoder d{};
    ASSERT_EQ(local_vorbis_player_init(&d, static_cast<int32_t>(joined.size()),
                                       reinterpret_cast<const uint8_t *>(joined.data())),
              0);
    EXPECT_EQ(d.channels, 2);
    EXPECT_EQ(d.sample_rate, 44100u);
    // The reader stops at the end of the setup header.
    EXPECT_EQ((d.reader.index + 7) / 8, static_cast<int32_t>(joined.size()));
    local_vorbis_player_close(&d);
  }
  // A comment header cut short is no header.
  VorbisDecoder d{};
  // Twelve bytes hold the signature, the vendor length and only the first letter of the vendor
  // text.
  const std::string cut = idHeader(HeaderParams{}) + commentHeader("TITLE=x").substr(0, 12);
  EXPECT_EQ(local_vorbis_player_init(&d, static_cast<int32_t>(cut.size()), reinterpret_cast<const uint8_t *>(cut.data())),
            -1);
  EXPECT_TRUE(logged("no vorbis exist"));
  EXPECT_EQ(local_vorbis_player_init(&d, 0, nullptr), -1);
  EXPECT_TRUE(logged("Extradata missing."));
}

}  // namespace
