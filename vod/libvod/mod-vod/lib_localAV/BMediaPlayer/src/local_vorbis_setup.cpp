// The Vorbis decoder's setup: the identification and setup headers, the codebooks with their
// lookup tables, floors, residues, mappings and modes, and their release.
#include "bmedia_log.h"
#include "local_vorbis_internal.h"
#include "mc_mem.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

using namespace vorbis;

namespace {

// Also the size of the scratch vectors that all codebooks share; a book with more entries is
// refused before it touches them.
constexpr int kMaxEntries = 65536;

// Asks for at least one element, so a null result means a failed allocation and not an empty
// array. No constructors run; zeroed memory matches the structs' default values, which are all
// zero or null.
template <typename T>
T *callocArray(size_t count) {
  return static_cast<T *>(MC_CALLOC(count ? count : 1, sizeof(T)));
}

// The Vorbis window of each block size (64 ... 8192), its rising half: block size / 2 values.
const float *windowFor(uint32_t blocksize) {
  // Built once and shared between decoders. The decoder only borrows these pointers, so closing it
  // must not free them.
  static const std::array<std::vector<float>, 8> tables = [] {
    std::array<std::vector<float>, 8> t;
    for (int b = 0; b < 8; ++b) {
      const int half = (64 << b) / 2;
      t[b].resize(static_cast<size_t>(half));
      for (int i = 0; i < half; ++i) {
        const double s = std::sin((i + 0.5) / half * M_PI / 2);
        t[b][static_cast<size_t>(i)] = static_cast<float>(std::sin(M_PI / 2 * s * s));
      }
    }
    return t;
  }();
  // 64 has 7 bits and maps to table 0, 8192 has 14 and maps to table 7. The size is expected to be
  // a power of two; sizes beyond the tables give null.
  const int b = ilog(blocksize) - 7;
  return b >= 0 && b < 8 ? tables[static_cast<size_t>(b)].data() : nullptr;
}

// Vorbis packs a float as a sign bit, 10 exponent bits and a 21-bit integer mantissa. 0x62800001
// has exponent 788 and mantissa 1, which is 1.0; 0x62600003 has 787 and 3, which is 1.5.
float unpackFloat(uint32_t x) {
  const double mantissa = x & 0x1FFFFF;
  const int exponent = static_cast<int>((x & 0x7FE00000u) >> 21);
  const double v = std::ldexp(mantissa, exponent - 788);
  return static_cast<float>((x & 0x80000000u) ? -v : v);
}

// The lookup table of one codebook from its code lengths (0: unused entry), the codewords
// held with their first stream bit lowest.
struct Code {
  uint32_t bits;  // remaining bits, first one lowest
  int32_t length; // remaining length
  int32_t symbol;
};

// Appends a block of unused entries and returns its start index, or -1. The table may move when it
// grows, so callers keep indexes across this call and not pointers.
int growTable(VorbisVlc &vlc, int entries) {
  if (vlc.table_size + entries > vlc.table_allocated) {
    // At least doubles the room, so that many small sub-tables don't each cause a reallocation.
    const int want = std::max(vlc.table_allocated * 2, vlc.table_size + entries);
    auto *grown = static_cast<VorbisVlcEntry *>(MC_REALLOC(vlc.table, static_cast<size_t>(want) * sizeof(VorbisVlcEntry)));
    // The old table stays in vlc on failure and is released with the decoder.
    if (!grown) return -1;
    vlc.table = grown;
    vlc.table_allocated = want;
  }
  const int start = vlc.table_size;
  for (int i = 0; i < entries; ++i) vlc.table[start + i] = {-1, 0};
  vlc.table_size += entries;
  return start;
}

// Adds one table level of 2^width slots for the given codes and recurses for those that are
// longer. It reorders and shortens the codes it is handed, so the caller can't use them
// afterwards.
int buildTable(VorbisVlc &vlc, int width, Code *codes, int count, int cap) {
  const int start = growTable(vlc, 1 << width);
  if (start < 0) return -1;
  // Codes that fit fill every slot whose low bits they are.
  for (int i = 0; i < count; ++i) {
    const Code &c = codes[i];
    if (c.length > width) continue;
    // The bits after a short code can be anything, so it is repeated for each value of them: a
    // 3-bit code in a table of width 8 takes 32 slots, 8 apart.
    for (uint32_t high = 0; high < (1u << (width - c.length)); ++high) {
      VorbisVlcEntry &e = vlc.table[start + static_cast<int>(c.bits | (high << c.length))];
      // A taken slot means that two codes share the same leading bits and could not be told apart.
      if (e.length != 0) {
        BMEDIA_LOG("%s incorrect codes\n", kTag);
        return -1;
      }
      e = {c.symbol, c.length};
    }
  }
  // Longer codes: one sub-table per prefix, sized by the longest code behind it.
  std::sort(codes, codes + count, [width](const Code &a, const Code &b) {
    const uint32_t ma = a.length > width ? (a.bits & ((1u << width) - 1)) : 0xFFFFFFFFu;
    const uint32_t mb = b.length > width ? (b.bits & ((1u << width) - 1)) : 0xFFFFFFFFu;
    return ma < mb;
  });
  for (int i = 0; i < count && codes[i].length > width;) {
    const uint32_t prefix = codes[i].bits & ((1u << width) - 1);
    int j = i, longest = 0;
    while (j < count && codes[j].length > width && (codes[j].bits & ((1u << width) - 1)) == prefix) {
      longest = std::max(longest, codes[j].length - width);
      ++j;
    }
    // The slot already holds a leaf, so a short code is the beginning of this longer one.
    if (vlc.table[start + static_cast<int>(prefix)].length != 0) {
      BMEDIA_LOG("%s incorrect codes\n", kTag);
      return -1;
    }
    // Drops the bits this level has used up, so the sub-table sees just the remainder of each
    // code.
    for (int k = i; k < j; ++k) {
      codes[k].bits >>= width;
      codes[k].length -= width;
    }
    // A sub-table is at most cap bits wide: with 10 bits left and a cap of 8, this one takes 8 and
    // a further level takes the last 2.
    const int sub = std::min(longest, cap);
    // Noted before the recursion, as the sub-table starts at what is now the table's end.
    const int subStart = vlc.table_size;
    if (buildTable(vlc, sub, codes + i, j - i, cap) < 0) return -1;
    // Written after the recursion and by index, since the table may have moved meanwhile. The
    // negative width is what tells readCodeword that this is a link.
    vlc.table[start + static_cast<int>(prefix)] = {subStart, -sub};
    i = j;
  }
  return 0;
}

// assignCodes builds codewords with the first bit highest, while the bit reader delivers the first
// bit lowest. The 3-bit code 110 becomes 011.
uint32_t reverseBits(uint32_t v, int n) {
  uint32_t r = 0;
  for (int i = 0; i < n; ++i) r |= ((v >> i) & 1u) << (n - 1 - i);
  return r;
}

// Codewords by the Vorbis I rule from the lengths; -1 for an over- or under-populated tree.
int assignCodes(const uint8_t *lengths, uint32_t entries, uint32_t *codewords) {
  // Each length takes its share of a full 32-bit tree. Lengths 1, 2, 2 add up to 2^31 + 2^30 +
  // 2^30 = 2^32, so that tree is complete; any other sum is refused below.
  uint64_t kraft = 0;
  uint32_t used = 0;
  for (uint32_t i = 0; i < entries; ++i)
    if (lengths[i]) {
      if (lengths[i] > 32) return -1;
      kraft += 1ull << (32 - lengths[i]);
      ++used;
    }
  // A book with no used entry is accepted; it just has no codewords.
  if (used == 0) return 0;
  if (kraft != (1ull << 32)) return -1;
  // marker[n] is the next free codeword of length n. Lengths 1, 2, 2 receive the codes 0, 10 and
  // 11.
  uint32_t marker[33] = {};
  for (uint32_t i = 0; i < entries; ++i) {
    const int length = lengths[i];
    if (!length) continue;
    uint32_t entry = marker[length];
    if (length < 32 && (entry >> length)) return -1;
    codewords[i] = entry;
    // Moves the markers of this length and the shorter ones past the code just taken. An odd
    // marker was the right-hand branch, so the next free place is found from the shorter length's
    // marker.
    for (int j = length; j > 0; --j) {
      if (marker[j] & 1) {
        marker[j] = j == 1 ? marker[1] + 1 : marker[j - 1] << 1;
        break;
      }
      ++marker[j];
    }
    // Longer markers that hung below the code just taken are moved to the next free branch; the
    // first one that lies elsewhere ends the walk.
    for (int j = length + 1; j < 33; ++j) {
      if ((marker[j] >> 1) != entry) break;
      entry = marker[j];
      marker[j] = marker[j - 1] << 1;
    }
  }
  return 0;
}

// Fills one book from the stream: the code lengths, the optional vectors, then the lookup table.
// What it has allocated when it fails stays in the book, for the close function to release.
int parseCodebook(VorbisDecoder *d, VorbisBitReader *r, VorbisCodebook &book, std::vector<uint8_t> &lengths,
                  std::vector<uint32_t> &codewords) {
  // The sync pattern that opens each codebook; a mismatch means the reader has lost its place.
  if (bitsRead(r, 24) != 0x564342) return -1;
  const uint32_t dimensions = bitsRead(r, 16) & 0xFF;
  const uint32_t entries = bitsRead(r, 24);
  if (dimensions < 1 || dimensions > 16 || entries > kMaxEntries) return -1;
  book.dimensions = static_cast<uint8_t>(dimensions);
  book.entries = entries;
  // The scratch vector still holds the previous book's lengths, and a sparse book writes just the
  // used ones.
  std::fill(lengths.begin(), lengths.begin() + entries, 0);
  if (!bitsRead(r, 1)) {
    // In a sparse book each entry has its own flag bit, and an entry without it keeps length 0,
    // meaning unused.
    if (bitsRead(r, 1)) {
      BMEDIA_LOG("%s not ordered \n", kTag);
      BMEDIA_LOG("%s sparse \n", kTag);
      for (uint32_t i = 0; i < entries; ++i)
        if (bitsRead(r, 1)) lengths[i] = static_cast<uint8_t>(bitsRead(r, 5) + 1);
    } else {
      BMEDIA_LOG("%s not ordered \n", kTag);
      BMEDIA_LOG("%s not sparse \n", kTag);
      for (uint32_t i = 0; i < entries; ++i) lengths[i] = static_cast<uint8_t>(bitsRead(r, 5) + 1);
    }
  } else {
    uint32_t length = bitsRead(r, 5) + 1;
    for (uint32_t i = 0; i < entries;) {
      // Ordered books store how many entries have each length, in rising order. The count's width
      // shrinks with what is left: 7 open entries need 3 bits, 3 need 2.
      const uint32_t run = bitsRead(r, ilog(entries - i));
      // The length check also ends a series of empty runs, which would otherwise raise the length
      // without getting any further through the entries.
      if (length > 32 || run > entries - i) {
        BMEDIA_LOG("%s More codelengths than codes in codebook. \n", kTag);
        return -1;
      }
      std::fill(lengths.begin() + i, lengths.begin() + i + run, static_cast<uint8_t>(length));
      i += run;
      ++length;
    }
  }
  if (bitsOver(r)) return -1;
  book.lookup_type = static_cast<uint8_t>(bitsRead(r, 4));
  if (book.lookup_type == 1) {
    // The largest number whose power of dimensions still fits in entries: 81 entries of 4
    // dimensions give 3. The floating-point root can be off by one, so the integer loops below
    // settle it.
    uint32_t values = static_cast<uint32_t>(std::floor(std::pow(static_cast<double>(entries), 1.0 / dimensions)));
    auto power = [dimensions](uint64_t v) {
      uint64_t p = 1;
      // Stopping above 2^40 keeps the product within 64 bits, and it is already far beyond any
      // entry count.
      for (uint32_t i = 0; i < dimensions && p <= (1ull << 40); ++i) p *= v;
      return p;
    };
    while (values > 0 && power(values) > entries) --values;
    while (power(values + 1) <= entries) ++values;
    BMEDIA_LOG("%s We expect %d numbers for building the codevectors. \n", kTag, static_cast<int>(values));
    const float minimum = unpackFloat(bitsRead(r, 32));
    const float delta = unpackFloat(bitsRead(r, 32));
    BMEDIA_LOG("%s delta %f minmum %f \n", kTag, static_cast<double>(delta), static_cast<double>(minimum));
    const int valueBits = static_cast<int>(bitsRead(r, 4)) + 1;
    const bool sequence = bitsRead(r, 1) != 0;
    // The whole list must fit in the bits that remain, which is checked before memory is reserved
    // for it.
    if (static_cast<int64_t>(values) * valueBits > bitsLeft(r)) return -1;
    std::vector<uint16_t> multiplicands(values);
    for (auto &m : multiplicands) m = static_cast<uint16_t>(bitsRead(r, valueBits));
    book.codevectors = callocArray<float>(static_cast<size_t>(entries) * dimensions);
    if (!book.codevectors) return -1;
    for (uint32_t e = 0; e < entries; ++e) {
      if (!lengths[e]) continue;
      float last = 0;
      uint32_t divisor = 1;
      for (uint32_t k = 0; k < dimensions; ++k) {
        // The entry number is read as digits in base values, lowest first: with 3 values and 2
        // dimensions, entry 5 takes multiplicands 2 and 1.
        const uint32_t offset = values ? (e / divisor) % values : 0;
        const float v = (values ? multiplicands[offset] : 0) * delta + minimum + last;
        book.codevectors[e * dimensions + k] = v;
        // In a sequence book each element builds on the one before it, and last starts again at 0
        // for each entry.
        if (sequence) last = v;
        divisor *= values;
      }
    }
  } else if (book.lookup_type != 0) {
    BMEDIA_LOG("%s Codebook lookup type not supported. \n", kTag);
    return -1;
  }
  if (assignCodes(lengths.data(), entries, codewords.data()) != 0) {
    BMEDIA_LOG("%s Invalid code lengths while generating vlcs. \n", kTag);
    return -1;
  }
  std::vector<Code> codes;
  int longest = 0;
  for (uint32_t e = 0; e < entries; ++e)
    if (lengths[e]) {
      codes.push_back({reverseBits(codewords[e], lengths[e]), lengths[e], static_cast<int32_t>(e)});
      longest = std::max<int>(longest, lengths[e]);
    }
  if (codes.size() == 1) {
    BMEDIA_LOG("%s Invalid code lengths while generating vlcs. \n", kTag);
    return -1;
  }
  // The width of the first table and the cap for sub-tables. Codes up to 24 bits need at most 3
  // levels of 8, and codes up to 32 bits at most 3 of 11, within the 4 levels that readCodeword
  // follows.
  book.nb_bits = longest > 24 ? 11 : 8;
  // The number of levels, rounded up: 17 bits at 8 per level give 3.
  book.maxdepth = static_cast<uint8_t>((longest + book.nb_bits - 1) / book.nb_bits);
  // Without a table, readCodeword reports -1 for this book.
  if (codes.empty()) return 0;
  // A book of short codes gets a table no wider than its longest code.
  const int width = std::min(book.nb_bits, longest);
  book.vlc.bits = width;
  if (buildTable(book.vlc, width, codes.data(), static_cast<int>(codes.size()), book.nb_bits) != 0) {
    BMEDIA_LOG("%s Error generating vlc tables. \n", kTag);
    return -1;
  }
  (void)d;
  return 0;
}

// Frequency in Hz to the Bark scale, which spaces the floor 0 curve finely at low frequencies and
// coarsely at high ones.
double bark(double x) { return 13.1 * std::atan(0.00074 * x) + 2.24 * std::atan(1.85e-8 * x * x) + 1e-4 * x; }

// Needs the codebooks and both block sizes in place: book numbers are checked against the codebook
// count, and floor 0 maps are sized by the blocks. The count is stored before the array is
// allocated, so a partly filled array can be released.
int parseFloors(VorbisDecoder *d, VorbisBitReader *r) {
  d->floor_count = static_cast<uint8_t>(bitsRead(r, 6) + 1);
  d->floors = callocArray<VorbisFloor>(d->floor_count);
  if (!d->floors) return -1;
  for (int i = 0; i < d->floor_count; ++i) {
    VorbisFloor &f = d->floors[i];
    f.floor_type = static_cast<uint16_t>(bitsRead(r, 16));
    BMEDIA_LOG("%s %d. floor type %d \n", kTag, i, f.floor_type);
    if (f.floor_type == 1) {
      f.partitions = static_cast<uint8_t>(bitsRead(r, 5));
      BMEDIA_LOG("%s %d.floor: %d partitions \n", kTag, i, f.partitions);
      // Stays -1 for a floor without partitions, and then no class is read at all.
      int maxClass = -1;
      for (int p = 0; p < f.partitions; ++p) {
        f.partition_class[p] = static_cast<uint8_t>(bitsRead(r, 4));
        maxClass = std::max<int>(maxClass, f.partition_class[p]);
      }
      // Classes are stored for each number up to the highest one in use, including those that no
      // partition refers to.
      for (int c = 0; c <= maxClass; ++c) {
        f.class_dimensions[c] = static_cast<uint8_t>(bitsRead(r, 3) + 1);
        f.class_subclasses[c] = static_cast<uint8_t>(bitsRead(r, 2));
        if (f.class_subclasses[c]) {
          f.class_masterbook[c] = static_cast<uint8_t>(bitsRead(r, 8));
          if (f.class_masterbook[c] >= d->codebook_count) return -1;
        }
        for (int s = 0; s < (1 << f.class_subclasses[c]); ++s) {
          // Stored one higher in the stream, so 0 there becomes -1, which floor1Decode takes as a
          // value of 0 without a codeword.
          f.subclass_books[c][s] = static_cast<int16_t>(static_cast<int>(bitsRead(r, 8)) - 1);
          if (f.subclass_books[c][s] >= d->codebook_count) return -1;
        }
      }
      f.multiplier = static_cast<uint8_t>(bitsRead(r, 2) + 1);
      const int rangeBits = static_cast<int>(bitsRead(r, 4));
      int count = 2;
      for (int p = 0; p < f.partitions; ++p) count += f.class_dimensions[f.partition_class[p]];
      f.x_list_dim = static_cast<uint16_t>(count);
      f.list = callocArray<VorbisFloor1Entry>(static_cast<size_t>(count));
      if (!f.list) return -1;
      f.list[0].x = 0;
      // The first two points are the fixed ends of the curve, at 0 and 2^rangeBits; just the
      // points between them are read from the stream.
      f.list[1].x = static_cast<uint16_t>(1u << rangeBits);
      for (int k = 2; k < count; ++k) f.list[k].x = static_cast<uint16_t>(bitsRead(r, rangeBits));
      // The sort order (a stable selection by X) and each point's neighbours among the ones before it.
      std::vector<int> order(static_cast<size_t>(count));
      for (int k = 0; k < count; ++k) order[static_cast<size_t>(k)] = k;
      std::stable_sort(order.begin(), order.end(), [&f](int a, int b) { return f.list[a].x < f.list[b].x; });
      // sort belongs to the position k and not to the point k: it holds the index of the point
      // that comes k-th in X order.
      for (int k = 0; k < count; ++k) f.list[k].sort = static_cast<uint16_t>(order[static_cast<size_t>(k)]);
      for (int k = 2; k < count; ++k) {
        // Starts with the two end points and narrows in from both sides. For X values 0, 128, 32,
        // 64 the last point gets low = 2 (at 32) and high = 1 (at 128).
        int low = 0, high = 1, lowX = -1, highX = 1 << 30;
        for (int j = 0; j < k; ++j) {
          const int x = f.list[j].x;
          if (x < f.list[k].x && x > lowX) lowX = x, low = j;
          if (x > f.list[k].x && x < highX) highX = x, high = j;
        }
        f.list[k].low = static_cast<uint16_t>(low);
        f.list[k].high = static_cast<uint16_t>(high);
      }
    } else if (f.floor_type == 0) {
      f.order = static_cast<uint8_t>(bitsRead(r, 8));
      f.rate = static_cast<uint16_t>(bitsRead(r, 16));
      f.bark_map_size = static_cast<uint16_t>(bitsRead(r, 16));
      f.amplitude_bits = static_cast<uint8_t>(bitsRead(r, 6));
      // Without amplitude bits the floor could not be told from an unused channel, and the scale
      // would divide by zero.
      if (f.amplitude_bits == 0) {
        BMEDIA_LOG("%s Floor 0 amplitude bits is 0.\n", kTag);
        return -1;
      }
      f.amplitude_offset = static_cast<uint8_t>(bitsRead(r, 8));
      f.num_books = static_cast<uint8_t>(bitsRead(r, 4) + 1);
      f.book_list = callocArray<uint8_t>(f.num_books);
      if (!f.book_list) return -1;
      int largestDim = 0;
      for (int b = 0; b < f.num_books; ++b) {
        f.book_list[b] = static_cast<uint8_t>(bitsRead(r, 8));
        if (f.book_list[b] >= d->codebook_count) return -1;
        largestDim = std::max<int>(largestDim, d->codebooks[f.book_list[b]].dimensions);
      }
      // A rate of zero would make the divisor of the map zero, and an empty map has no valid
      // index.
      if (f.bark_map_size == 0 || f.rate == 0) return -1;
      for (int b = 0; b < 2; ++b) {
        // One map per block size, so the decoder can pick it by the mode's block flag.
        const uint32_t n = d->blocksize[b] / 2;
        f.map[b] = callocArray<int32_t>(n + 1);
        if (!f.map[b]) return -1;
        for (uint32_t k = 0; k < n; ++k) {
          const double v = std::floor(bark(f.rate * static_cast<double>(k) / (2.0 * n)) * f.bark_map_size /
                                      bark(f.rate / 2.0));
          // Rounding could reach the map size itself at the upper end, so the index is held at the
          // last step.
          f.map[b][k] = std::min<int32_t>(static_cast<int32_t>(v), f.bark_map_size - 1);
        }
        // An end marker that differs from each real index, so a run of equal values can't continue
        // past the map.
        f.map[b][n] = -1;
        f.map_size[b] = n;
      }
      // Decoding writes whole vectors, so the last one may pass order by up to its dimensions less
      // one.
      f.lsp = callocArray<float>(static_cast<size_t>(f.order) + 1 + static_cast<size_t>(largestDim));
      if (!f.lsp) return -1;
    } else {
      BMEDIA_LOG("%s Invalid floor type!\n", kTag);
      return -1;
    }
  }
  return 0;
}

// Reads the layout of each residue and reserves its class numbers. The channel count, block sizes
// and codebooks must be known by now.
int parseResidues(VorbisDecoder *d, VorbisBitReader *r) {
  d->residue_count = static_cast<uint8_t>(bitsRead(r, 6) + 1);
  BMEDIA_LOG("%s There are %d residues. \n", kTag, d->residue_count);
  d->residues = callocArray<VorbisResidue>(d->residue_count);
  if (!d->residues) return -1;
  for (int i = 0; i < d->residue_count; ++i) {
    VorbisResidue &res = d->residues[i];
    res.type = static_cast<uint16_t>(bitsRead(r, 16));
    BMEDIA_LOG("%s %d. residue type %d \n", kTag, i, res.type);
    res.begin = bitsRead(r, 24);
    res.end = bitsRead(r, 24);
    res.partition_size = bitsRead(r, 24) + 1;
    // Type 2 covers the channels as one interleaved vector and so gets the larger limit.
    // residueDecode cuts the range again to the actual block.
    const uint64_t limit = static_cast<uint64_t>(d->channels) * d->blocksize[1] / (res.type == 2 ? 1 : 2);
    if (res.begin > res.end || res.end > limit || (res.end - res.begin) / res.partition_size > (1u << 20)) {
      BMEDIA_LOG("%s partition out of bounds: type, begin, end, size, blocksize: %d, %d, %d, %u, %d\n", kTag, res.type,
                 static_cast<int>(res.begin), static_cast<int>(res.end), res.partition_size,
                 static_cast<int>(d->blocksize[1] / 2));
      return -1;
    }
    res.classifications = static_cast<uint8_t>(bitsRead(r, 6) + 1);
    res.classbook = static_cast<uint8_t>(bitsRead(r, 8));
    if (res.classbook >= d->codebook_count) return -1;
    // Counts whole partitions; a remainder shorter than one is left out. It is also the distance
    // between two channels in classifs.
    res.ptns_to_read = (res.end - res.begin) / res.partition_size;
    res.classifs = callocArray<uint8_t>(static_cast<size_t>(res.ptns_to_read) * d->channels + 16);
    if (!res.classifs) return -1;
    BMEDIA_LOG("%s begin %d end %d part.size %d classif.s %d classbook %d \n", kTag, static_cast<int>(res.begin),
               static_cast<int>(res.end), static_cast<int>(res.partition_size), res.classifications, res.classbook);
    uint8_t cascade[64];
    for (int c = 0; c < res.classifications; ++c) {
      uint32_t bits = bitsRead(r, 3);
      // One bit per pass, the upper five present only when flagged: low bits 5 and high bits 2
      // make 21, so passes 0, 2 and 4 have a book.
      if (bitsRead(r, 1)) bits |= bitsRead(r, 5) << 3;
      cascade[c] = static_cast<uint8_t>(bits);
    }
    // The books follow only after the cascades of all classes, so this can't be merged into the
    // loop above.
    for (int c = 0; c < res.classifications; ++c)
      for (int pass = 0; pass < 8; ++pass) {
        if (cascade[c] & (1 << pass)) {
          const uint32_t book = bitsRead(r, 8);
          if (book >= d->codebook_count) return -1;
          res.books[c][pass] = static_cast<int16_t>(book);
          // The highest pass that any class uses, where decoding can stop.
          res.maxpass = static_cast<uint8_t>(std::max(res.maxpass, static_cast<uint8_t>(pass)));
        } else {
          res.books[c][pass] = -1;
        }
      }
  }
  return 0;
}

int parseMappings(VorbisDecoder *d, VorbisBitReader *r) {
  d->mapping_count = static_cast<uint8_t>(bitsRead(r, 6) + 1);
  BMEDIA_LOG("%s There are %d mappings. \n", kTag, d->mapping_count);
  d->mappings = callocArray<VorbisMapping>(d->mapping_count);
  if (!d->mappings) return -1;
  for (int i = 0; i < d->mapping_count; ++i) {
    VorbisMapping &m = d->mappings[i];
    if (bitsRead(r, 16) != 0) {
      BMEDIA_LOG("%s Other mappings than type 0 are not compliant with the Vorbis I format. \n", kTag);
      return -1;
    }
    // Without the flag there is a single submap and no count in the stream.
    m.submaps = static_cast<uint8_t>(bitsRead(r, 1) ? bitsRead(r, 4) + 1 : 1);
    if (bitsRead(r, 1)) {
      // Up to 256 steps, one more than a byte can hold.
      m.coupling_steps = static_cast<uint16_t>(bitsRead(r, 8) + 1);
      m.magnitude = callocArray<uint8_t>(m.coupling_steps);
      m.angle = callocArray<uint8_t>(m.coupling_steps);
      if (!m.magnitude || !m.angle) return -1;
      // Channel numbers take just the bits they need: 1 for stereo, 3 for six channels. Such a
      // field can still name a channel that doesn't exist, hence the check below.
      const int bits = ilog(d->channels - 1u);
      for (int s = 0; s < m.coupling_steps; ++s) {
        m.magnitude[s] = static_cast<uint8_t>(bitsRead(r, bits));
        m.angle[s] = static_cast<uint8_t>(bitsRead(r, bits));
        if (m.magnitude[s] >= d->channels || m.angle[s] >= d->channels) return -1;
      }
    }
    // Reserved bits, which must be zero.
    if (bitsRead(r, 2) != 0) {
      BMEDIA_LOG("%s %d. mapping setup data invalid. \n", kTag, i);
      return -1;
    }
    m.mux = callocArray<uint8_t>(d->channels);
    if (!m.mux) return -1;
    // With one submap nothing is stored, and the zeroed array already sends each channel to submap
    // 0.
    if (m.submaps > 1)
      for (int c = 0; c < d->channels; ++c) {
        m.mux[c] = static_cast<uint8_t>(bitsRead(r, 4));
        if (m.mux[c] >= m.submaps) return -1;
      }
    for (int s = 0; s < m.submaps; ++s) {
      // An unused field of the format, read only to reach the floor number.
      bitsRead(r, 8);
      m.submap_floor[s] = static_cast<uint8_t>(bitsRead(r, 8));
      m.submap_residue[s] = static_cast<uint8_t>(bitsRead(r, 8));
      // Checked here so that packet decoding can index floors and residues without looking again.
      if (m.submap_floor[s] >= d->floor_count || m.submap_residue[s] >= d->residue_count) return -1;
      BMEDIA_LOG("%s %d mapping %d submap : floor %d, residue %d \n", kTag, i, s, m.submap_floor[s],
                 m.submap_residue[s]);
    }
  }
  return 0;
}

int parseModes(VorbisDecoder *d, VorbisBitReader *r) {
  d->mode_count = static_cast<uint8_t>(bitsRead(r, 6) + 1);
  BMEDIA_LOG("%s There are %d modes.\n", kTag, d->mode_count);
  d->modes = callocArray<VorbisMode>(d->mode_count);
  if (!d->modes) return -1;
  for (int i = 0; i < d->mode_count; ++i) {
    VorbisMode &m = d->modes[i];
    // Chooses the block size, the window, the transform and the floor 0 map of a packet.
    m.blockflag = static_cast<uint8_t>(bitsRead(r, 1));
    m.windowtype = static_cast<uint16_t>(bitsRead(r, 16));
    m.transformtype = static_cast<uint16_t>(bitsRead(r, 16));
    m.mapping = static_cast<uint8_t>(bitsRead(r, 8));
    // Mappings are parsed before modes so that this limit is known.
    if (m.mapping >= d->mapping_count) return -1;
    BMEDIA_LOG("%s %d mode: blockflag %d, windowtype %d, transformtype %d, mapping %d \n", kTag, i, m.blockflag,
               m.windowtype, m.transformtype, m.mapping);
  }
  return 0;
}

// Moves the reader past the signature on a match. On a mismatch it stops somewhere inside, and the
// callers give up on the packet.
bool signatureAt(VorbisBitReader *r) {
  static const char kSig[] = "vorbis";
  for (int i = 0; i < 6; ++i)
    if (bitsRead(r, 8) != static_cast<uint8_t>(kSig[i])) return false;
  return true;
}

// Reads the stream's basic format, then sets up what depends only on that: windows, channel
// buffers and the two transforms. It expects the reader just behind the packet type byte.
int parseIdHeader(VorbisDecoder *d, VorbisBitReader *r) {
  if (!signatureAt(r)) {
    BMEDIA_LOG("%s Vorbis id header packet corrupt (no vorbis signature). \n", kTag);
    return -1;
  }
  d->version = bitsRead(r, 32);
  d->channels = static_cast<uint8_t>(bitsRead(r, 8));
  if (!d->channels) {
    BMEDIA_LOG("%s Invalid number of channels\n", kTag);
    return -1;
  }
  d->sample_rate = bitsRead(r, 32);
  if (!d->sample_rate) {
    BMEDIA_LOG("%s Invalid samplerate\n", kTag);
    return -1;
  }
  d->bitrate_max = static_cast<int32_t>(bitsRead(r, 32));
  d->bitrate_nominal = static_cast<int32_t>(bitsRead(r, 32));
  d->bitrate_min = static_cast<int32_t>(bitsRead(r, 32));
  const uint32_t b0 = bitsRead(r, 4), b1 = bitsRead(r, 4);
  // Exponents 6 to 13 are blocks of 64 to 8192, the sizes that windowFor has tables for. The
  // second block may not be smaller than the first, as the overlap code relies on their
  // difference.
  if (b0 < 6 || b0 > 13 || b1 < 6 || b1 > 13 || b1 < b0) {
    BMEDIA_LOG("%s Vorbis id header packet corrupt (illegal blocksize). \n", kTag);
    return -3;
  }
  d->blocksize[0] = 1u << b0;
  d->blocksize[1] = 1u << b1;
  // The most one packet can produce: half a long block per channel at 2 bytes a sample, so 2048 in
  // stereo makes 4096 bytes.
  if (d->blocksize[1] / 2 * d->channels * 2 > LOCAL_VORBIS_MAX_PACKET_BYTES) {
    BMEDIA_LOG("%s Vorbis channel count makes output packets too large.\n", kTag);
    return -4;
  }
  d->window[0] = windowFor(d->blocksize[0]);
  d->window[1] = windowFor(d->blocksize[1]);
  if (bitsRead(r, 1) != 1 || bitsOver(r)) {
    BMEDIA_LOG("%s Vorbis id header packet corrupt (framing flag not set).\n", kTag);
    return -2;
  }
  // Channels share one allocation, half a long block each; the saved overlap needs a quarter each.
  const size_t half = d->blocksize[1] / 2 * d->channels;
  d->channel_residues = callocArray<float>(half);
  d->channel_floors = callocArray<float>(half);
  d->saved = callocArray<float>(half / 2);
  if (!d->channel_residues || !d->channel_floors || !d->saved) return -1;
  d->previous_window = 0;
  if (local_vorbis_player_mdct_init(&d->mdct[0], static_cast<int>(b0), 1, -1.0) != 0 ||
      local_vorbis_player_mdct_init(&d->mdct[1], static_cast<int>(b1), 1, -1.0) != 0)
    return -1;
  BMEDIA_LOG("%s vorbis version %d \n audio_channels %d \n audio_samplerate %d \n bitrate_max %d \n bitrate_nom %d \n "
             "bitrate_min %d \n blk_0 %d blk_1 %d \n ",
             kTag, static_cast<int>(d->version), d->channels, static_cast<int>(d->sample_rate), d->bitrate_max,
             d->bitrate_nominal, d->bitrate_min, static_cast<int>(d->blocksize[0]), static_cast<int>(d->blocksize[1]));
  return 0;
}

// Each section is checked against the counts of the ones before it, so the order is fixed. Reading
// past the end gives zero bits and no error, hence the bitsOver test after each section; the codes
// returned tell the sections apart.
int parseSetupHeader(VorbisDecoder *d, VorbisBitReader *r) {
  if (!signatureAt(r)) {
    BMEDIA_LOG("%s Vorbis setup header packet corrupt (no vorbis signature). \n", kTag);
    return -1;
  }
  d->codebook_count = static_cast<uint16_t>(bitsRead(r, 8) + 1);
  BMEDIA_LOG("%s Codebooks: %d \n", kTag, d->codebook_count);
  d->codebooks = callocArray<VorbisCodebook>(d->codebook_count);
  if (!d->codebooks) return -2;
  {
    // Shared by all books, so that each one doesn't allocate its own; released when this block
    // ends.
    std::vector<uint8_t> lengths(kMaxEntries);
    std::vector<uint32_t> codewords(kMaxEntries);
    for (int i = 0; i < d->codebook_count; ++i) {
      BMEDIA_LOG("%s %d. Codebook \n", kTag, i);
      if (parseCodebook(d, r, d->codebooks[i], lengths, codewords) != 0 || bitsOver(r)) {
        BMEDIA_LOG("%s Vorbis setup header packet corrupt (codebooks). \n", kTag);
        return -2;
      }
    }
  }
  // Time domain transforms are placeholders in Vorbis I: their number is stored, and each must be
  // zero.
  const int times = static_cast<int>(bitsRead(r, 6)) + 1;
  for (int i = 0; i < times; ++i)
    if (bitsRead(r, 16) != 0) {
      BMEDIA_LOG("%s Vorbis time domain transform data nonzero. \n", kTag);
      BMEDIA_LOG("%s Vorbis setup header packet corrupt (time domain transforms). \n", kTag);
      return -3;
    }
  if (parseFloors(d, r) != 0 || bitsOver(r)) {
    BMEDIA_LOG("%s Vorbis setup header packet corrupt (floors). \n", kTag);
    return -4;
  }
  if (parseResidues(d, r) != 0 || bitsOver(r)) {
    BMEDIA_LOG("%s Vorbis setup header packet corrupt (residues). \n", kTag);
    return -5;
  }
  if (parseMappings(d, r) != 0 || bitsOver(r)) {
    BMEDIA_LOG("%s Vorbis setup header packet corrupt (mappings). \n", kTag);
    return -6;
  }
  if (parseModes(d, r) != 0 || bitsOver(r)) {
    BMEDIA_LOG("%s Vorbis setup header packet corrupt (modes). \n", kTag);
    return -7;
  }
  if (bitsRead(r, 1) != 1 || bitsOver(r)) {
    BMEDIA_LOG("%s Vorbis setup header packet corrupt (framing flag). \n", kTag);
    return -8;
  }
  return 0;
}

// The size of the comment header at p (type byte included), from its own lengths; -1 when it
// does not end within the bytes given.
int64_t commentHeaderSize(const uint8_t *p, int64_t length) {
  auto le32 = [p](int64_t at) {
    return static_cast<uint32_t>(p[at] | (p[at + 1] << 8) | (p[at + 2] << 16) | (static_cast<uint32_t>(p[at + 3]) << 24));
  };
  // The type byte and the six letters of the signature come before the first length.
  int64_t at = 7;
  if (length < at + 4) return -1;
  // Added in 64 bits, so a length near 2^32 can't wrap around and look short.
  at += 4 + static_cast<int64_t>(le32(at));
  if (at + 4 > length) return -1;
  const uint32_t count = le32(at);
  at += 4;
  // Each round moves on by at least 4 bytes, so even a huge count ends as soon as the data does.
  for (uint32_t i = 0; i < count; ++i) {
    if (at + 4 > length) return -1;
    at += 4 + static_cast<int64_t>(le32(at));
  }
  // One more byte holds the framing bit. A 5-byte vendor string and no comments give 7 + 4 + 5 + 4
  // + 1 = 21.
  return at + 1 <= length ? at + 1 : -1;
}

}  // namespace

extern "C" {

void local_vorbis_bitreader_init(VorbisBitReader *reader, const uint8_t *data, int32_t length) {
  bitsInit(reader, data, length);
}

// Sets up a decoder from the three header packets, given separately; 0 on success, else -1. The
// struct is zeroed without releasing anything, so a decoder already in use must be closed first.
int local_vorbis_player_init_packets(VorbisDecoder *d, const uint8_t *const packets[3], const int32_t sizes[3]) {
  if (!d) return -1;
  std::memset(d, 0, sizeof *d);
  // The bias that decodePacket adds and toPcm relies on: its constants are the bit patterns around
  // 385.0, so the two must change together.
  d->add_bias = 385;
  d->exp_bias = 0;
  for (int i = 0; i < 3; ++i) {
    // Nothing has been allocated yet, so this exit needs no close.
    if (!packets[i] || sizes[i] <= 0) {
      BMEDIA_LOG("%s Extradata missing.\n", kTag);
      return -1;
    }
    d->header_sizes[i] = sizes[i];
  }
  VorbisBitReader r;
  bitsInit(&r, packets[0], sizes[0]);
  // The three headers carry the types 1, 3 and 5, in that order.
  if (bitsRead(&r, 8) != 1) {
    BMEDIA_LOG("%s First header is not the id header.\n", kTag);
    return -1;
  }
  if (parseIdHeader(d, &r) != 0) {
    BMEDIA_LOG("%s Id header corrupt.\n", kTag);
    local_vorbis_player_close(d);
    return -1;
  }
  d->output_format = 1;
  // The comment header is not read, but it must be one.
  bitsInit(&r, packets[1], sizes[1]);
  if (bitsRead(&r, 8) != 3 || !signatureAt(&r)) {
    BMEDIA_LOG("%s Second header is not the comment header.\n", kTag);
    local_vorbis_player_close(d);
    return -1;
  }
  bitsInit(&r, packets[2], sizes[2]);
  if (bitsRead(&r, 8) != 5) {
    BMEDIA_LOG("%s Third header is not the setup header.\n", kTag);
    local_vorbis_player_close(d);
    return -1;
  }
  if (parseSetupHeader(d, &r) != 0) {
    BMEDIA_LOG("%s Setup header corrupt.\n", kTag);
    local_vorbis_player_close(d);
    return -1;
  }
  // Keeps the position just behind the setup header. The reader still points into the caller's
  // packet until decoding sets it to a new one.
  d->reader = r;
  return 0;
}

// Takes the three headers lying back to back in one buffer, finds where each starts and hands them
// on.
int local_vorbis_player_init(VorbisDecoder *d, int32_t length, const uint8_t *buffer) {
  if (!d) return -1;
  if (length <= 0 || !buffer) {
    std::memset(d, 0, sizeof *d);
    BMEDIA_LOG("%s Extradata missing.\n", kTag);
    return -1;
  }
  // The identification header has a fixed size; the comment header's end follows from its
  // own lengths, so text inside it is never taken for a header.
  constexpr int32_t kIdSize = 30;
  const int64_t comment = length > kIdSize ? commentHeaderSize(buffer + kIdSize, length - kIdSize) : -1;
  if (comment < 0) {
    std::memset(d, 0, sizeof *d);
    BMEDIA_LOG("%s no vorbis exist\n", kTag);
    return -1;
  }
  const uint8_t *packets[3] = {buffer, buffer + kIdSize, buffer + kIdSize + comment};
  // The setup header is taken to fill the rest. If nothing is left, its size of 0 is refused by
  // the call below.
  const int32_t sizes[3] = {kIdSize, static_cast<int32_t>(comment), length - kIdSize - static_cast<int32_t>(comment)};
  const int result = local_vorbis_player_init_packets(d, packets, sizes);
  if (result == 0) {
    // The reader's index counts from the buffer's start: the end of the setup header.
    d->reader.start = buffer;
    // Adds the bits of the two earlier headers: with a 21-byte comment header, (30 + 21) * 8 =
    // 408.
    d->reader.index += (kIdSize + static_cast<int32_t>(comment)) * 8;
    d->reader.size = length * 8;
    d->reader.end = buffer + length;
  }
  return result;
}

// Works on a decoder whose setup stopped halfway, since each pointer is tested and the counts are
// set before their arrays. It must not be given a struct that was never initialised.
void local_vorbis_player_close(VorbisDecoder *d) {
  if (!d) return;
  if (d->channel_residues) MC_FREE(d->channel_residues);
  if (d->channel_floors) MC_FREE(d->channel_floors);
  if (d->saved) MC_FREE(d->saved);
  // What the elements own has to go before the array that holds the pointers to it; the same goes
  // for the codebooks, floors and mappings below.
  for (int i = 0; d->residues && i < d->residue_count; ++i)
    if (d->residues[i].classifs) MC_FREE(d->residues[i].classifs);
  if (d->residues) MC_FREE(d->residues);
  if (d->modes) MC_FREE(d->modes);
  local_vorbis_player_mdct_end(&d->mdct[0]);
  local_vorbis_player_mdct_end(&d->mdct[1]);
  for (int i = 0; d->codebooks && i < d->codebook_count; ++i) {
    if (d->codebooks[i].codevectors) MC_FREE(d->codebooks[i].codevectors);
    if (d->codebooks[i].vlc.table) MC_FREE(d->codebooks[i].vlc.table);
  }
  if (d->codebooks) MC_FREE(d->codebooks);
  for (int i = 0; d->floors && i < d->floor_count; ++i) {
    VorbisFloor &f = d->floors[i];
    if (f.list) MC_FREE(f.list);
    if (f.map[0]) MC_FREE(f.map[0]);
    if (f.map[1]) MC_FREE(f.map[1]);
    if (f.book_list) MC_FREE(f.book_list);
    if (f.lsp) MC_FREE(f.lsp);
  }
  if (d->floors) MC_FREE(d->floors);
  for (int i = 0; d->mappings && i < d->mapping_count; ++i) {
    VorbisMapping &m = d->mappings[i];
    if (m.magnitude) MC_FREE(m.magnitude);
    if (m.angle) MC_FREE(m.angle);
    if (m.mux) MC_FREE(m.mux);
  }
  if (d->mappings) MC_FREE(d->mappings);
  // Clears the freed pointers, so a second close finds nothing to do and decoding returns -1 for
  // want of modes.
  std::memset(d, 0, sizeof *d);
}

}  // extern "C"
