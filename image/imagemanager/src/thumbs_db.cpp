// Thumbs.db files: reading the compound file (header, DIFAT, FAT, mini FAT, directory and
// catalog) with bounded walks, reading thumbnails, writing a new file image after each added
// thumbnail, saving it, and the EXIF thumbnail of a JPEG.
#include "thumbs_db.h"

#include "sdk_print.h"
#include "sdk_ucnv.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

#define THUMBS_LOG(level, ...) SDK_LOG("debug-imageManager-level", level, __VA_ARGS__)

namespace {

// The first eight bytes of the file. Both img_thumbnail_create and parse compare them, and
// writeFile puts them back at offset 0.
constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// The four marks below are larger than any table index, so chain stops at each of them through its
// plain range test, without comparing them one by one.
constexpr uint32_t kFree = 0xFFFFFFFFu;
constexpr uint32_t kEnd = 0xFFFFFFFEu;
constexpr uint32_t kFatSect = 0xFFFFFFFDu;
constexpr uint32_t kDifSect = 0xFFFFFFFCu;
// Has the same value as kFree but a different role: it is the empty link of a directory entry and
// of the tree in RbTree.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr int kSector = 512;
constexpr int kMiniSector = 64;
// The size limit the writer uses: streams under 4096 bytes go to the mini stream. The parser does
// not use it, but takes the limit stored in the file's own header.
constexpr uint32_t kCutoff = 4096;
// Bytes in front of the picture in each thumbnail stream. thumbnailData writes them and
// img_thumbnail_read skips them.
constexpr int kThumbHeader = 12;
constexpr int kCatalogHeader = 16;

// One kept directory entry. After a successful parse, position 0 of ThumbsDb::entries is the root
// and streams start at 1, which is why the loops over streams begin at 1.
struct Entry {
  int32_t rank = 0;
  uint32_t id = 0;  // thumbnail id; 0 for the root and the catalog
  // The slot in the stored directory. It differs from the position in `entries`, since unused
  // slots and empty streams are counted here but not kept.
  int32_t dirIndex = 0;
  std::string name;           // system charset
  std::vector<uint16_t> wide;  // as stored, without terminator
  // Raw value from the file; parse clamps it to the 64-byte name field before it uses it.
  uint16_t nameLength = 0;     // bytes with terminator
  uint8_t type = 0, colour = 0;
  std::string display;  // the picture's file name from the catalog
  // For a stream listed in the catalog this is the byte length of its whole catalog entry, not of
  // `display`. Only the memory estimate uses it.
  int32_t displayLength = 0;
  uint32_t left = kNone, right = kNone, child = kNone;
  uint32_t start = kEnd, size = 0;
  // True if `start` is a mini sector number to be followed through the mini FAT, false if it is a
  // sector number for the FAT.
  bool mini = false;
};

}  // namespace

// The handle behind the C functions. `image` holds the whole file and the tables are built from it
// by parse, so a new image needs a new parse before the tables fit it again.
struct ThumbsDb {
  std::vector<uint8_t> image;
  // `all` says the bytes are complete, `parseTried` limits img_thumbnail_set_data to one parse,
  // and `parsed` opens the handle for find, read and add.
  bool bigEndian = false, all = false, parsed = false, parseTried = false;
  uint16_t sectorSize = kSector, miniSectorSize = kMiniSector;
  uint32_t fatSectors = 0, firstDir = kEnd, cutoff = kCutoff, firstMiniFat = kEnd, miniFatSectors = 0;
  uint32_t firstDifat = kEnd, difatSectors = 0, miniStreamStart = kEnd, dirSectors = 0;
  std::vector<uint32_t> difat, fat, minifat;
  // Indexed by mini sector number divided by the mini sectors per sector, so readStream reaches a
  // mini sector without walking the root's chain again.
  std::vector<uint32_t> miniStream;  // sectors of the root's chain
  std::vector<Entry> entries;
  // Position in `entries`, not a directory slot; -1 if there is no catalog. The root holds
  // position 0, so a found catalog is above 0.
  int32_t catalogPos = -1;
  uint32_t catalogCount = 0;
};

namespace {

// ---- reading ---------------------------------------------------------------------------

uint16_t rd16(const ThumbsDb *db, size_t at) {
  if (at + 2 > db->image.size()) return 0;
  const uint8_t *p = db->image.data() + at;
  return db->bigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}
// Reads past the image give kEnd, so a table sector cut off by a short file reads as chain ends
// and not as links to sector 0.
uint32_t rd32(const ThumbsDb *db, size_t at) {
  if (at + 4 > db->image.size()) return kEnd;
  const uint8_t *p = db->image.data() + at;
  return db->bigEndian ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
                       : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
}
// Little-endian whatever the header says, with no range check: the caller makes sure four bytes
// are there. Used for the catalog's contents.
uint32_t le32(const uint8_t *p) { return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]; }

// Sectors wholly or partly inside the image.
uint32_t sectorCount(const ThumbsDb *db) {
  if (db->image.size() <= static_cast<size_t>(kSector)) return 0;
  return static_cast<uint32_t>((db->image.size() - kSector + db->sectorSize - 1) / db->sectorSize);
}
// Sector 0 begins right after the 512-byte header, so sector 2 lies at 512 + 2 * 512 = 1536.
size_t sectorOffset(const ThumbsDb *db, uint32_t sector) { return kSector + static_cast<size_t>(sector) * db->sectorSize; }

// A chain of a table from `start`: stops at an end or special mark, at a number outside the
// table or the file, and on a cycle (a chain is never longer than the sectors there are).
std::vector<uint32_t> chain(const std::vector<uint32_t> &table, uint32_t start, uint32_t limit) {
  std::vector<uint32_t> out;
  // Sized to the smaller bound, so the single test `s < seen.size()` covers both the table and the
  // file. With the table {1, 0} and start 0 the walk gives 0, 1 and stops on the repeat.
  std::vector<bool> seen(std::min<size_t>(table.size(), limit), false);
  uint32_t s = start;
  while (s < seen.size() && !seen[s]) {
    seen[s] = true;
    out.push_back(s);
    s = table[s];
  }
  return out;
}

// `cnv` may be null; characters outside ASCII then become '?'. The converter gets the room through
// outLength, and the string is cut to the value it leaves there.
std::string toSystem(SdkCharsetConverter *cnv, const std::vector<uint16_t> &wide) {
  if (wide.empty()) return std::string();
  std::string out(wide.size() * 8 + 8, '\0');
  int outLength = static_cast<int>(out.size()) - 1;
  int in = static_cast<int>(wide.size());
  if (cnv) {
    cnv->ops->fromUnicode(cnv, &out[0], &outLength, wide.data(), &in, 1);
  } else {
    outLength = 0;
    for (uint16_t u : wide) out[outLength++] = u < 0x80 ? static_cast<char>(u) : '?';
  }
  out.resize(static_cast<size_t>(outLength));
  return out;
}

// Counterpart of toSystem that opens a converter for each call. Without one, each byte becomes a
// unit of its own, which is exact for ASCII names such as "Catalog" or digits.
std::vector<uint16_t> toWide(const std::string &text) {
  std::vector<uint16_t> out(text.size() + 1, 0);
  int outLength = static_cast<int>(out.size());
  int in = static_cast<int>(text.size());
  SdkCharsetConverter *cnv = sdk_ucnv_open("gbk");
  if (cnv) {
    cnv->ops->toUnicode(cnv, out.data(), &outLength, text.data(), &in);
    cnv->ops->close(cnv);
  } else {
    outLength = 0;
    for (char c : text) out[outLength++] = static_cast<uint8_t>(c);
  }
  out.resize(static_cast<size_t>(outLength));
  return out;
}

// The thumbnail id of a stream name: its decimal digits run from the last character to the
// first ("21" is 12). 0 for a name that is not all digits or too long.
uint32_t idOfName(const std::string &name) {
  // Nine digits at most keep the value at or below 999999999, well inside 32 bits.
  if (name.empty() || name.size() > 9) return 0;
  uint32_t value = 0;
  for (size_t i = name.size(); i-- > 0;) {
    if (name[i] < '0' || name[i] > '9') return 0;
    value = value * 10 + static_cast<uint32_t>(name[i] - '0');
  }
  return value;
}

// Inverse of idOfName. Trailing zeros survive the reversal: 10 is stored as "01" and reads back as
// 10.
std::string nameOfId(uint32_t id) {
  std::string digits = std::to_string(id);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

// A url without a slash is returned whole; one that ends in a slash gives an empty name, which
// img_thumbnail_find turns away.
std::string fileNameOf(const char *url) {
  const char *slash = std::strrchr(url, '/');
  return slash ? slash + 1 : url;
}

// Reads a stream's bytes from `skip` on, at most `count`, into `out`. Stops at the end of
// its chain or of the file image.
int32_t readStream(const ThumbsDb *db, const Entry &e, uint32_t skip, uint32_t count, uint8_t *out) {
  if (skip >= e.size) return 0;
  // Cannot wrap, because skip is below e.size here.
  count = std::min(count, e.size - skip);
  uint32_t done = 0, pos = 0;
  if (e.mini) {
    const uint32_t perSector = db->sectorSize / db->miniSectorSize;
    for (uint32_t m : chain(db->minifat, e.start, static_cast<uint32_t>(db->minifat.size()))) {
      if (done >= count) break;
      // With 512-byte sectors and 64-byte mini sectors there are 8 to a sector, so mini sector 19
      // is in item 2 of miniStream, at 3 * 64 = 192 bytes into that sector.
      const uint32_t index = m / perSector;
      if (index >= db->miniStream.size()) break;
      const size_t at = sectorOffset(db, db->miniStream[index]) + (m % perSector) * db->miniSectorSize;
      uint32_t from = 0;
      // Sectors wholly before `skip` are only counted. A skip of 12 falls inside the first one, so
      // `from` becomes 12 there and 0 in those that follow.
      if (pos + db->miniSectorSize <= skip) {
        pos += db->miniSectorSize;
        continue;
      }
      if (pos < skip) from = skip - pos;
      const uint32_t n = std::min<uint32_t>(db->miniSectorSize - from, count - done);
      // Checks the bytes actually needed and not the whole sector, so a stream that ends in a cut
      // last sector can still be read in full.
      if (at + from + n > db->image.size()) break;
      std::memcpy(out + done, db->image.data() + at + from, n);
      done += n;
      pos += db->miniSectorSize;
    }
  } else {
    // Same walk as above, but over whole sectors linked in the FAT.
    for (uint32_t s : chain(db->fat, e.start, sectorCount(db))) {
      if (done >= count) break;
      const size_t at = sectorOffset(db, s);
      uint32_t from = 0;
      if (pos + db->sectorSize <= skip) {
        pos += db->sectorSize;
        continue;
      }
      if (pos < skip) from = skip - pos;
      const uint32_t n = std::min<uint32_t>(db->sectorSize - from, count - done);
      if (at + from + n > db->image.size()) break;
      std::memcpy(out + done, db->image.data() + at + from, n);
      done += n;
      pos += db->sectorSize;
    }
  }
  return static_cast<int32_t>(done);
}

// The buffer is cut to what could be read, so a broken chain gives shorter data and no padding.
// The allocation stays within the file's length, because parse drops streams that claim more.
std::vector<uint8_t> wholeStream(const ThumbsDb *db, const Entry &e) {
  std::vector<uint8_t> data(e.size);
  data.resize(static_cast<size_t>(readStream(db, e, 0, e.size, data.data())));
  return data;
}

// parse appends to these vectors, so they must be emptied before each run; adopt parses the same
// handle again after every added thumbnail.
void reset(ThumbsDb *db) {
  db->difat.clear(), db->fat.clear(), db->minifat.clear(), db->miniStream.clear(), db->entries.clear();
  db->catalogPos = -1, db->catalogCount = 0, db->parsed = false, db->dirSectors = 0;
}

// Builds the tables in the order they depend on each other: DIFAT, FAT, mini FAT, directory, mini
// stream, catalog. Returns false just for a bad header; damage further on shortens chains or drops
// entries, and the rest stays usable.
bool parse(ThumbsDb *db) {
  reset(db);
  const size_t length = db->image.size();
  if (length < static_cast<size_t>(kSector) || std::memcmp(db->image.data(), kSignature, 8) != 0) return false;
  // Bytes 28 and 29 are FE FF in a little-endian file. This must come before the first rd16, since
  // it decides how all later fields are read.
  db->bigEndian = db->image[28] == 0xFF && db->image[29] == 0xFE;
  const uint16_t shift = rd16(db, 30), miniShift = rd16(db, 32);
  // Only 512-byte sectors (1 << 9) are accepted, which matches the fixed 512-byte header that
  // sectorOffset adds.
  if (shift != 9) {
    THUMBS_LOG(3, "[THUMBS] sector shift %u refused.\n", shift);
    return false;
  }
  // The upper limit keeps a mini sector no larger than a sector. Otherwise the mini sectors per
  // sector would be 0 and readStream would divide by it.
  if (miniShift < 2 || miniShift > 9) {
    THUMBS_LOG(3, "[THUMBS] mini sector shift %u refused.\n", miniShift);
    return false;
  }
  db->sectorSize = static_cast<uint16_t>(1u << shift);
  db->miniSectorSize = static_cast<uint16_t>(1u << miniShift);
  // This count and miniFatSectors feed only the memory estimate; the tables themselves are read by
  // following the DIFAT and the chains.
  db->fatSectors = rd32(db, 44);
  db->firstDir = rd32(db, 48);
  db->cutoff = rd32(db, 56);
  db->firstMiniFat = rd32(db, 60);
  db->miniFatSectors = rd32(db, 64);
  db->firstDifat = rd32(db, 68);
  db->difatSectors = rd32(db, 72);
  const uint32_t sectors = sectorCount(db);
  const uint32_t perSector = db->sectorSize / 4;

  // DIFAT: the header's 109 entries, then those of the DIFAT sectors (link included).
  for (int i = 0; i < 109; ++i) db->difat.push_back(rd32(db, 76 + 4 * i));
  {
    std::vector<bool> seen(sectors, false);
    uint32_t s = db->firstDifat;
    // Three bounds at once: the count in the header, the end of the file, and a sector met before.
    for (uint32_t n = 0; n < db->difatSectors && s < sectors && !seen[s]; ++n) {
      seen[s] = true;
      const size_t at = sectorOffset(db, s);
      for (uint32_t k = 0; k < perSector; ++k) db->difat.push_back(rd32(db, at + 4 * k));
      // The last of the 128 values in a DIFAT sector is the number of the next one.
      s = db->difat.back();
    }
  }
  // FAT: each FAT sector in DIFAT order up to the first free entry; DIFAT links are skipped.
  {
    std::vector<bool> seen(sectors, false);
    for (size_t i = 0; i < db->difat.size(); ++i) {
      // From position 109 on, every 128th value is a link. The first DIFAT sector fills positions
      // 109 to 236, and 236 is skipped because (236 - 109) % 128 = 127.
      if (i >= 109 && (i - 109) % perSector == perSector - 1) continue;
      const uint32_t s = db->difat[i];
      // Stops instead of skipping: a value's place in `fat` is its sector number, so leaving out
      // one FAT sector would shift all later values by 128.
      if (s == kFree || s >= sectors || seen[s]) break;
      seen[s] = true;
      const size_t at = sectorOffset(db, s);
      for (uint32_t k = 0; k < perSector; ++k) db->fat.push_back(rd32(db, at + 4 * k));
    }
  }
  // Mini FAT along its chain.
  for (uint32_t s : chain(db->fat, db->firstMiniFat, sectors)) {
    const size_t at = sectorOffset(db, s);
    for (uint32_t k = 0; k < perSector; ++k) db->minifat.push_back(rd32(db, at + 4 * k));
  }
  // Directory: four entries a sector.
  SdkCharsetConverter *cnv = sdk_ucnv_open("gbk");
  // Advances in the loop header, so slots passed over with `continue` still count.
  int32_t dirIndex = 0;
  const std::vector<uint32_t> dir = chain(db->fat, db->firstDir, sectors);
  db->dirSectors = static_cast<uint32_t>(dir.size());
  bool rootSeen = false;
  for (uint32_t s : dir) {
    for (int k = 0; k < db->sectorSize / 128; ++k, ++dirIndex) {
      const size_t at = sectorOffset(db, s) + 128 * static_cast<size_t>(k);
      if (at + 128 > length) break;
      Entry e;
      e.dirIndex = dirIndex;
      e.nameLength = rd16(db, at + 64);
      e.type = db->image[at + 66];
      e.colour = db->image[at + 67];
      e.left = rd32(db, at + 68), e.right = rd32(db, at + 72), e.child = rd32(db, at + 76);
      e.start = rd32(db, at + 116), e.size = rd32(db, at + 120);
      // nameLength includes the terminator: "Root Entry" has 22 bytes, so 11 units are visited and
      // the loop ends at the zero. The clamp keeps reads inside the 64-byte name field.
      const int units = std::min<int>(e.nameLength, 64) / 2;
      for (int u = 0; u < units; ++u) {
        const uint16_t c = rd16(db, at + 2 * static_cast<size_t>(u));
        if (!c) break;
        e.wide.push_back(c);
      }
      e.name = toSystem(cnv, e.wide);
      // Only the first entry of type 5 is the root. It goes to the front wherever it was stored,
      // and before the size test below, so an empty root is kept too.
      const bool root = e.type == 5 && !rootSeen;
      if (root) {
        rootSeen = true;
        db->miniStreamStart = e.start;
        e.mini = false;
        e.display = "Root Entry", e.displayLength = 11;
        db->entries.insert(db->entries.begin(), e);
        continue;
      }
      // Drops unused slots, storages and empty streams. img_thumbnail_add rebuilds the file from
      // `entries`, so what is dropped here is not written again.
      if (e.type != 2 || e.size == 0) continue;
      e.mini = e.size < db->cutoff;
      // A stream longer than the file cannot be real.
      if (e.size > length) continue;
      if (e.name == "Catalog") {
        e.display = "Catalog", e.displayLength = 8;
      } else {
        // A stream whose name is no number keeps id 0: it is copied on a rewrite but cannot be
        // found by file name.
        e.id = idOfName(e.name);
      }
      db->entries.push_back(e);
    }
  }
  if (cnv) cnv->ops->close(cnv);
  // Without a stored root an empty one stands in, so position 0 still holds a root. miniStream
  // then stays empty and streams below the cutoff read as 0 bytes.
  if (!rootSeen) {
    Entry root;
    root.type = 5, root.display = "Root Entry", root.displayLength = 11, root.name = "Root Entry";
    db->entries.insert(db->entries.begin(), root);
  }
  if (rootSeen && db->entries[0].size > 0) db->miniStream = chain(db->fat, db->miniStreamStart, sectors);
  // The catalog: the last entry of that name. Names pair with streams by the entry's id.
  for (size_t i = db->entries.size(); i-- > 1;)
    if (db->entries[i].name == "Catalog") {
      db->catalogPos = static_cast<int32_t>(i);
      break;
    }
  if (db->catalogPos > 0) {
    const std::vector<uint8_t> cat = wholeStream(db, db->entries[static_cast<size_t>(db->catalogPos)]);
    if (cat.size() >= static_cast<size_t>(kCatalogHeader)) {
      db->catalogCount = le32(&cat[4]);
      SdkCharsetConverter *names = sdk_ucnv_open("gbk");
      size_t offset = kCatalogHeader;
      // The stored count is not enough as a bound; the loop also ends when fewer than the 20 bytes
      // of a smallest entry are left.
      for (uint32_t k = 0; k < db->catalogCount && offset + 20 <= cat.size(); ++k) {
        const uint32_t entryLength = le32(&cat[offset]);
        const uint32_t id = le32(&cat[offset + 4]);
        // A length under 20 could leave the offset in place or inside the entry, and one past the
        // end would read outside `cat`.
        if (entryLength < 20 || entryLength > cat.size() - offset) {
          THUMBS_LOG(3, "[THUMBS] catalog entry %u: bad length %u.\n", k, entryLength);
          break;
        }
        std::vector<uint16_t> wide;
        // The name starts at byte 16 and four more bytes follow it. For "a.jpg" the entry has 30
        // bytes, and (30 - 20) / 2 gives 5 units.
        for (size_t u = 0; u < (entryLength - 20) / 2; ++u) {
          const uint16_t c = static_cast<uint16_t>(cat[offset + 16 + 2 * u] | cat[offset + 17 + 2 * u] << 8);
          if (!c) break;
          wide.push_back(c);
        }
        // Searches from the back, so of two streams with the same id the later one gets the name.
        // Catalog entries without a stream are passed over.
        for (size_t i = db->entries.size(); i-- > 1;) {
          Entry &e = db->entries[i];
          if (e.id != 0 && e.id == id) {
            e.display = toSystem(names, wide);
            e.displayLength = static_cast<int32_t>(entryLength);
            break;
          }
        }
        offset += entryLength;
      }
      if (names) names->ops->close(names);
    }
  }
  // Also reached with no catalog or a damaged one. The streams are then kept, but those without a
  // name cannot be found.
  db->parsed = true;
  return true;
}

// ---- writing ---------------------------------------------------------------------------

struct Stream {
  std::vector<uint16_t> wide;
  std::string name;  // system charset, for ordering
  std::vector<uint8_t> data;
  uint32_t id = 0;
  std::string display;
  int32_t displayLength = 0;
  // filled by the writer
  uint32_t start = kEnd;
  // 1 is black and 0 is red, as RbTree::colour stores them.
  uint8_t colour = 1;
  uint32_t left = kNone, right = kNone;
  int32_t rank = 0;
};

// Order of directory names: shorter stored names first, then byte by byte in the system
// charset with bytes as signed values.
bool nameLess(const Stream &a, const Stream &b) {
  if (a.wide.size() != b.wide.size()) return a.wide.size() < b.wide.size();
  const size_t n = std::min(a.name.size(), b.name.size());
  for (size_t i = 0; i < n; ++i)
    if (a.name[i] != b.name[i]) return static_cast<signed char>(a.name[i]) < static_cast<signed char>(b.name[i]);
  return a.name.size() < b.name.size();
}

// A classic red-black tree over directory positions keyed by rank; gives every stream its
// colour and siblings. Returns the position at the root, or kNone.
class RbTree {
 public:
  // Keeps a reference to the vector and uses positions as node names, so the vector must not grow
  // or be reordered while the tree is in use.
  explicit RbTree(std::vector<Stream> &s) : s_(s), parent_(s.size(), kNone), red_(s.size(), false) {}

  // The rank must be set before this call. Ranks are distinct, so each node has exactly one place,
  // but the shape and colours of the tree depend on the order of the calls.
  void insert(uint32_t n) {
    s_[n].left = s_[n].right = kNone;
    uint32_t y = kNone, x = root_;
    while (x != kNone) {
      y = x;
      x = s_[n].rank < s_[x].rank ? s_[x].left : s_[x].right;
    }
    parent_[n] = y;
    if (y == kNone) root_ = n;
    else if (s_[n].rank < s_[y].rank) s_[y].left = n;
    else s_[y].right = n;
    red_[n] = true;
    fix(n);
  }
  uint32_t root() const { return root_; }
  // Copies the colours into the streams; call it after the last insert, since each insert may
  // recolour older nodes.
  void colour() {
    for (size_t i = 0; i < s_.size(); ++i) s_[i].colour = red_[i] ? 0 : 1;
  }

 private:
  // Lifts the right child of x into x's place and keeps the order of ranks. The right child must
  // exist; fix calls this only where it does.
  void rotateLeft(uint32_t x) {
    const uint32_t y = s_[x].right;
    s_[x].right = s_[y].left;
    if (s_[y].left != kNone) parent_[s_[y].left] = x;
    parent_[y] = parent_[x];
    if (parent_[x] == kNone) root_ = y;
    else if (x == s_[parent_[x]].left) s_[parent_[x]].left = y;
    else s_[parent_[x]].right = y;
    s_[y].left = x;
    parent_[x] = y;
  }
  void rotateRight(uint32_t x) {
    const uint32_t y = s_[x].left;
    s_[x].left = s_[y].right;
    if (s_[y].right != kNone) parent_[s_[y].right] = x;
    parent_[y] = parent_[x];
    if (parent_[x] == kNone) root_ = y;
    else if (x == s_[parent_[x]].right) s_[parent_[x]].right = y;
    else s_[parent_[x]].left = y;
    s_[y].right = x;
    parent_[x] = y;
  }
  // Restores the rule that no red node has a red parent. The grandparent g exists, because a red
  // parent is not the root, which is left black at the end of each call. Adding ranks 0, 1, 2 in
  // turn rotates at 0 and leaves 1 as the black root with two red children.
  void fix(uint32_t z) {
    while (parent_[z] != kNone && red_[parent_[z]]) {
      const uint32_t p = parent_[z], g = parent_[p];
      if (p == s_[g].left) {
        const uint32_t u = s_[g].right;
        // Red uncle: recolouring is enough here, but g is now red and may clash with its own
        // parent, so the loop goes on from g.
        if (u != kNone && red_[u]) {
          red_[p] = false, red_[u] = false, red_[g] = true;
          z = g;
        } else {
          // z is an inner child. This first rotation turns it into an outer one, so that the
          // rotation around the grandparent below can settle the clash.
          if (z == s_[p].right) {
            z = p;
            rotateLeft(z);
          }
          red_[parent_[z]] = false;
          red_[parent_[parent_[z]]] = true;
          rotateRight(parent_[parent_[z]]);
        }
      } else {
        const uint32_t u = s_[g].left;
        if (u != kNone && red_[u]) {
          red_[p] = false, red_[u] = false, red_[g] = true;
          z = g;
        } else {
          if (z == s_[p].left) {
            z = p;
            rotateRight(z);
          }
          red_[parent_[z]] = false;
          red_[parent_[parent_[z]]] = true;
          rotateLeft(parent_[parent_[z]]);
        }
      }
    }
    red_[root_] = false;
  }

  std::vector<Stream> &s_;
  std::vector<uint32_t> parent_;
  std::vector<bool> red_;
  uint32_t root_ = kNone;
};

// Little-endian, as is everything writeFile produces, even if the file read before was big-endian.
// Stream names are kept as decoded units and so survive the change.
void put16(std::vector<uint8_t> &b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v), b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Rounds up: 513 bytes need 2 sectors, 0 bytes need none.
uint32_t ceilDiv(uint64_t a, uint64_t b) { return static_cast<uint32_t>((a + b - 1) / b); }

// Builds a whole file image from the streams (directory order: the root, then `streams`;
// `catalogAt` is inserted last into the tree). Empty on failure.
std::vector<uint8_t> writeFile(std::vector<Stream> &streams, size_t catalogAt) {
  const size_t n = streams.size();
  // Mini sectors and big sectors.
  uint32_t miniSectors = 0, bigSectors = 0;
  // Must split by the same limit as the copy loop further down, or the space reserved here would
  // not fit the data. A stream of exactly 4096 bytes is a big one.
  for (const Stream &s : streams) {
    if (s.data.size() < kCutoff) miniSectors += ceilDiv(s.data.size(), kMiniSector);
    else bigSectors += ceilDiv(s.data.size(), kSector);
  }
  // One entry more than there are streams, for the root, at four to a sector.
  const uint32_t dirSectors = ceilDiv(n + 1, 4);
  const uint32_t miniFatSectors = ceilDiv(miniSectors, 128);
  const uint32_t miniStreamSectors = ceilDiv(static_cast<uint64_t>(miniSectors) * kMiniSector, kSector);
  const uint64_t others = uint64_t{dirSectors} + miniFatSectors + miniStreamSectors + bigSectors;
  uint32_t fatSectors = 1, difatSectors = 0;
  // The FAT must also describe its own and the DIFAT's sectors, so the count is raised until it
  // fits. With 127 other sectors one FAT sector is enough (128 entries); with 128 it would need
  // 129 entries, so there are two.
  for (;;) {
    // The header lists 109 FAT sectors and each DIFAT sector 127 more, so the 110th needs the
    // first DIFAT sector and the 237th the second.
    difatSectors = fatSectors > 109 ? ceilDiv(fatSectors - 109, 127) : 0;
    if (uint64_t{fatSectors} * 128 >= others + fatSectors + difatSectors) break;
    ++fatSectors;
  }
  const uint64_t total = others + fatSectors + difatSectors;
  if (total > 0x3FFFFF) return {};  // 2 GiB
  // Layout: FAT, DIFAT, directory, mini FAT, mini stream, big streams.
  uint32_t next = 0;
  const uint32_t fatStart = next;
  next += fatSectors;
  const uint32_t difatStart = next;
  next += difatSectors;
  const uint32_t dirStart = next;
  next += dirSectors;
  const uint32_t miniFatStart = next;
  next += miniFatSectors;
  const uint32_t miniStreamStart = next;
  next += miniStreamSectors;
  // Whatever is not linked below stays marked free, including the rest of the last FAT sector.
  std::vector<uint32_t> fat(static_cast<size_t>(fatSectors) * 128, kFree);
  std::vector<uint32_t> minifat(static_cast<size_t>(miniFatSectors) * 128, kFree);
  // Links a run of neighbouring sectors: first 5 and count 3 give 5 to 6, 6 to 7 and 7 to the end.
  // A count of 0 writes nothing.
  auto linkRun = [&fat](uint32_t first, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) fat[first + i] = i + 1 < count ? first + i + 1 : kEnd;
  };
  for (uint32_t i = 0; i < fatSectors; ++i) fat[fatStart + i] = kFatSect;
  for (uint32_t i = 0; i < difatSectors; ++i) fat[difatStart + i] = kDifSect;
  linkRun(dirStart, dirSectors);
  linkRun(miniFatStart, miniFatSectors);
  linkRun(miniStreamStart, miniStreamSectors);
  // Filled with zeros, so padding after short streams and header fields not set below are zero.
  std::vector<uint8_t> out(kSector + static_cast<size_t>(total) * kSector, 0);
  uint32_t mini = 0;
  for (Stream &s : streams) {
    const size_t size = s.data.size();
    if (size < kCutoff) {
      const uint32_t count = ceilDiv(size, kMiniSector);
      s.start = count ? mini : kEnd;
      for (uint32_t i = 0; i < count; ++i) minifat[mini + i] = i + 1 < count ? mini + i + 1 : kEnd;
      // The mini stream lies in neighbouring sectors, so a plain byte offset works even across a
      // sector border: mini sector 9 is 576 bytes into it.
      const size_t at = kSector + static_cast<size_t>(miniStreamStart) * kSector + static_cast<size_t>(mini) * kMiniSector;
      if (size) std::memcpy(&out[at], s.data.data(), size);
      mini += count;
    } else {
      const uint32_t count = ceilDiv(size, kSector);
      // `next` stands just after the mini stream by now; each big stream takes the following run.
      s.start = next;
      linkRun(next, count);
      std::memcpy(&out[kSector + static_cast<size_t>(next) * kSector], s.data.data(), size);
      next += count;
    }
  }
  // Directory tree: ranks by name order; inserted in directory order with the catalog last.
  std::vector<size_t> order(n);
  // Sorts positions and not the streams themselves, because the tree and the directory entries
  // refer to streams by position.
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return nameLess(streams[a], streams[b]); });
  for (size_t r = 0; r < n; ++r) streams[order[r]].rank = static_cast<int32_t>(r);
  RbTree tree(streams);
  for (size_t i = 0; i < n; ++i)
    if (i != catalogAt) tree.insert(static_cast<uint32_t>(i));
  if (catalogAt < n) tree.insert(static_cast<uint32_t>(catalogAt));
  tree.colour();
  // Directory entries: positions shift by one for the root at 0.
  auto sib = [](uint32_t v) { return v == kNone ? kNone : v + 1; };
  auto entryAt = [&](size_t index) { return kSector + static_cast<size_t>(dirStart) * kSector + 128 * index; };
  // Covers the unused slots at the end as well. Left at zero, their links would name slot 0, the
  // root.
  for (size_t i = 0; i < static_cast<size_t>(dirSectors) * 4; ++i) {
    const size_t at = entryAt(i);
    put32(out, at + 68, kNone), put32(out, at + 72, kNone), put32(out, at + 76, kNone);
  }
  {
    const size_t at = entryAt(0);
    const char *root = "Root Entry";
    for (size_t u = 0; root[u]; ++u) put16(out, at + 2 * u, static_cast<uint8_t>(root[u]));
    // Ten characters and the terminator, two bytes each.
    put16(out, at + 64, 22);
    out[at + 66] = 5, out[at + 67] = 0;
    put32(out, at + 76, sib(tree.root()));
    put32(out, at + 116, miniStreamSectors ? miniStreamStart : kEnd);
    // The used length of the mini stream, not that of its sectors: 9 mini sectors give 576 bytes
    // although two sectors are reserved.
    put32(out, at + 120, mini * kMiniSector);
  }
  for (size_t i = 0; i < n; ++i) {
    const Stream &s = streams[i];
    const size_t at = entryAt(i + 1);
    // The name field holds 32 units and one is needed for the terminator.
    const size_t units = std::min<size_t>(s.wide.size(), 31);
    for (size_t u = 0; u < units; ++u) put16(out, at + 2 * u, s.wide[u]);
    put16(out, at + 64, static_cast<uint16_t>(2 * (units + 1)));
    out[at + 66] = 2, out[at + 67] = s.colour;
    put32(out, at + 68, sib(s.left)), put32(out, at + 72, sib(s.right));
    put32(out, at + 116, s.start), put32(out, at + 120, static_cast<uint32_t>(s.data.size()));
  }
  // Header.
  std::memcpy(out.data(), kSignature, 8);
  // 0xFFFE is stored as FE FF, which parse takes as little-endian; 9 and 6 are the shifts for
  // 512-byte sectors and 64-byte mini sectors.
  put16(out, 24, 0x3E), put16(out, 26, 3), put16(out, 28, 0xFFFE), put16(out, 30, 9), put16(out, 32, 6);
  put32(out, 44, fatSectors), put32(out, 48, dirStart), put32(out, 56, kCutoff);
  put32(out, 60, miniFatSectors ? miniFatStart : kEnd), put32(out, 64, miniFatSectors);
  put32(out, 68, difatSectors ? difatStart : kEnd), put32(out, 72, difatSectors);
  for (uint32_t i = 0; i < 109; ++i) put32(out, 76 + 4 * i, i < fatSectors ? fatStart + i : kFree);
  // DIFAT sectors: 127 FAT sector numbers and the link each.
  for (uint32_t d = 0; d < difatSectors; ++d) {
    const size_t at = kSector + static_cast<size_t>(difatStart + d) * kSector;
    for (uint32_t k = 0; k < 127; ++k) {
      // Continues the numbering after the header: the second DIFAT sector (d = 1) starts with FAT
      // sector 109 + 127 = 236.
      const uint32_t f = 109 + d * 127 + k;
      put32(out, at + 4 * k, f < fatSectors ? fatStart + f : kFree);
    }
    put32(out, at + 508, d + 1 < difatSectors ? difatStart + d + 1 : kEnd);
  }
  // The tables go out last, when all runs have been linked.
  for (size_t i = 0; i < fat.size(); ++i) put32(out, kSector + static_cast<size_t>(fatStart) * kSector + 4 * i, fat[i]);
  for (size_t i = 0; i < minifat.size(); ++i)
    put32(out, kSector + static_cast<size_t>(miniFatStart) * kSector + 4 * i, minifat[i]);
  return out;
}

// Adds 20 bytes plus two for each unit, so "a.jpg" takes 30. Bytes 8 to 15 and the last four stay
// zero. The count in the catalog's header is left to the caller.
void appendCatalogEntry(std::vector<uint8_t> &cat, uint32_t id, const std::vector<uint16_t> &name) {
  const size_t at = cat.size();
  const uint32_t length = static_cast<uint32_t>(20 + 2 * name.size());
  cat.resize(at + length, 0);
  put32(cat, at, length);
  put32(cat, at + 4, id);
  for (size_t u = 0; u < name.size(); ++u) put16(cat, at + 16 + 2 * u, name[u]);
}

// An empty catalog: the count at byte 4 is 0, and the caller raises it along with the first entry.
std::vector<uint8_t> newCatalog() {
  std::vector<uint8_t> cat(kCatalogHeader, 0);
  put16(cat, 0, 16), put16(cat, 2, 7), put32(cat, 4, 0), put32(cat, 8, 96), put32(cat, 12, 96);
  return cat;
}

Stream streamNamed(const std::string &name) {
  Stream s;
  s.name = name;
  s.wide = toWide(name);
  return s;
}

// The length field at byte 8 counts only the picture, while the stream is 12 bytes longer. The
// picture is copied, so the caller may free `jpeg` afterwards.
std::vector<uint8_t> thumbnailData(const uint8_t *jpeg, int32_t length) {
  std::vector<uint8_t> data(kThumbHeader + static_cast<size_t>(length));
  put32(data, 0, 12), put32(data, 4, 1), put32(data, 8, static_cast<uint32_t>(length));
  std::memcpy(data.data() + kThumbHeader, jpeg, static_cast<size_t>(length));
  return data;
}

// Makes the handle hold `image` and parses it.
void adopt(ThumbsDb *db, std::vector<uint8_t> &&image) {
  db->image = std::move(image);
  db->all = true;
  db->parseTried = true;
  parse(db);
}

}  // namespace

extern "C" {

// Needs just the eight signature bytes, so a handle can be made as soon as a download begins.
// Nothing is parsed here: img_thumbnail_parsed stays 0 until all data has been set.
ThumbsDb *img_thumbnail_create(const uint8_t *data, int32_t length) {
  if (!data || length < 8 || std::memcmp(data, kSignature, 8) != 0) return nullptr;
  auto *db = new (std::nothrow) ThumbsDb();
  if (!db) return nullptr;
  db->image.assign(data, data + length);
  return db;
}

// `data` is everything received so far, not just the new part, as it replaces the image. Parsing
// waits for the complete file, because its tables may lie anywhere in it.
void img_thumbnail_set_data(ThumbsDb *db, const uint8_t *data, int32_t length, int32_t allDataReceived) {
  if (!db || length < 0 || (!data && length)) return;
  // The caller may have got the pointer from img_thumbnail_image. A vector must not be assigned
  // from its own elements, so in that case only the length is adjusted.
  if (data != db->image.data()) db->image.assign(data, data + length);
  else db->image.resize(static_cast<size_t>(length));
  db->all = allDataReceived != 0;
  if (db->all && !db->parseTried) {
    db->parseTried = true;
    if (!parse(db)) THUMBS_LOG(3, "[THUMBS] not a readable thumbnail file (%d bytes).\n", length);
  }
}

int32_t img_thumbnail_parsed(ThumbsDb *db) { return db && db->parsed ? 1 : 0; }

// Returns the stream's size with its 12-byte header, a little more than img_thumbnail_read
// delivers, so a buffer of that size is large enough. 0 means not found, and `index` is then left
// as it was.
int32_t img_thumbnail_find(ThumbsDb *db, const char *url, int32_t *index) {
  if (!db || !url || !db->parsed) return 0;
  const std::string name = fileNameOf(url);
  if (name.empty()) return 0;
  for (size_t i = 1; i < db->entries.size(); ++i) {
    const Entry &e = db->entries[i];
    if (e.id == 0 || e.display.empty()) continue;
    if (strcasecmp(e.display.c_str(), name.c_str()) == 0) {
      if (index) *index = static_cast<int32_t>(i);
      return static_cast<int32_t>(e.size);
    }
  }
  return 0;
}

// `index` comes from img_thumbnail_find and holds until the next add. The header is left out: a
// stream of 5012 bytes gives 5000 with enough room, or 4000 if that is the capacity.
int32_t img_thumbnail_read(ThumbsDb *db, int32_t index, uint8_t *buffer, int32_t capacity) {
  if (!db || !db->parsed || !buffer || capacity <= 0 || index < 1 || static_cast<size_t>(index) >= db->entries.size())
    return 0;
  const Entry &e = db->entries[static_cast<size_t>(index)];
  if (e.size <= static_cast<uint32_t>(kThumbHeader)) return 0;
  const uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(capacity), e.size - kThumbHeader);
  return readStream(db, e, kThumbHeader, count, buffer);
}

int32_t img_thumbnail_memory_size(ThumbsDb *db) {
  if (!db) return 0;
  // An estimate from the header's counts, not a sum of real allocations. One sector each of FAT,
  // mini FAT and directory gives 1024 + 480 + 436 = 1940 before the names. Those counts come from
  // the file, hence the 64-bit sum and the cap at the end.
  int64_t size = 4LL * (db->sectorSize / 4) * (int64_t{db->miniFatSectors} + db->fatSectors) +
                 int64_t{db->sectorSize} * db->difatSectors / 4 * 4 + 120LL * 4 * db->dirSectors + 436;
  for (const Entry &e : db->entries) size += e.displayLength;
  return static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
}

// Takes over `jpeg`, which must come from malloc: it is freed on every path, on failure too.
// Returns the size of the new image or 0. The handle keeps its old image until adopt is called;
// saving to disk is a separate step.
int32_t img_thumbnail_add(ThumbsDb *db, uint8_t *jpeg, int32_t length, const char *url) {
  if (!db || !db->parsed || !jpeg || length <= 0 || !url) {
    std::free(jpeg);
    return 0;
  }
  const std::string file = fileNameOf(url);
  std::vector<Stream> streams;
  size_t catalogAt = SIZE_MAX;
  // Starts from the catalog's count as well as the ids: with a count of 5 and a highest id of 3
  // the new id is 6.
  uint32_t maxId = db->catalogCount;
  std::vector<uint8_t> catalog;
  try {
    // Copies the streams but not the root, which writeFile builds anew.
    for (size_t i = 1; i < db->entries.size(); ++i) {
      const Entry &e = db->entries[i];
      Stream s;
      s.wide = e.wide, s.name = e.name, s.id = e.id;
      s.data = wholeStream(db, e);
      if (static_cast<int32_t>(i) == db->catalogPos) {
        catalogAt = streams.size();
        catalog = s.data;
      }
      maxId = std::max(maxId, e.id);
      streams.push_back(std::move(s));
    }
    // A catalog too short for its header is dropped and a new one started. The older thumbnails
    // are kept, but the new catalog does not name them.
    if (catalogAt == SIZE_MAX || catalog.size() < static_cast<size_t>(kCatalogHeader)) {
      if (catalogAt != SIZE_MAX) streams.erase(streams.begin() + static_cast<std::ptrdiff_t>(catalogAt));
      catalog = newCatalog();
      catalogAt = SIZE_MAX;
    }
    // The new thumbnail; its id follows the highest in use so that it names no older entry.
    const uint32_t id = maxId + 1;
    Stream thumb = streamNamed(nameOfId(id));
    thumb.id = id;
    thumb.data = thumbnailData(jpeg, length);
    std::free(jpeg);
    // Without this the handler at the end would free the buffer a second time if a later
    // allocation failed.
    jpeg = nullptr;
    // The catalog: the count grows by one and the entry is appended after the used bytes.
    const uint32_t count = le32(&catalog[4]);
    put32(catalog, 4, count + 1);
    appendCatalogEntry(catalog, id, toWide(file));
    // A new catalog goes after the thumbnail, while an existing one keeps its position and the
    // thumbnail goes last. In both cases catalogAt must point at the catalog for writeFile.
    if (catalogAt == SIZE_MAX) {
      streams.push_back(std::move(thumb));
      Stream cat = streamNamed("Catalog");
      cat.data = std::move(catalog);
      catalogAt = streams.size();
      streams.push_back(std::move(cat));
    } else {
      streams[catalogAt].data = std::move(catalog);
      streams.push_back(std::move(thumb));
    }
    std::vector<uint8_t> image = writeFile(streams, catalogAt);
    if (image.empty()) return 0;
    // Taken before the move, which leaves `image` without its contents.
    const int32_t size = static_cast<int32_t>(image.size());
    adopt(db, std::move(image));
    return size;
  } catch (const std::bad_alloc &) {
    std::free(jpeg);
    return 0;
  }
}

// Starts a file with one thumbnail. `jpeg` is taken over and freed as in img_thumbnail_add; `*out`
// is set only on success, and the caller then owns the handle.
int32_t img_thumbnail_create_file(ThumbsDb **out, uint8_t *jpeg, int32_t length, const char *url) {
  if (!out || !jpeg || length <= 0 || !url) {
    std::free(jpeg);
    return 0;
  }
  try {
    std::vector<Stream> streams;
    Stream thumb = streamNamed("1");
    thumb.id = 1;
    thumb.data = thumbnailData(jpeg, length);
    std::free(jpeg);
    jpeg = nullptr;
    streams.push_back(std::move(thumb));
    Stream cat = streamNamed("Catalog");
    cat.data = newCatalog();
    put32(cat.data, 4, 1);
    appendCatalogEntry(cat.data, 1, toWide(fileNameOf(url)));
    streams.push_back(std::move(cat));
    // 1 is the position of the catalog in `streams`, after the thumbnail at 0.
    std::vector<uint8_t> image = writeFile(streams, 1);
    if (image.empty()) return 0;
    auto *db = new ThumbsDb();
    const int32_t size = static_cast<int32_t>(image.size());
    adopt(db, std::move(image));
    *out = db;
    return size;
  } catch (const std::bad_alloc &) {
    std::free(jpeg);
    return 0;
  }
}

int32_t img_thumbnail_save(ThumbsDb *db, const char *url) {
  if (!db || !url || strncasecmp(url, "file://", 7) != 0 || db->image.empty()) return 0;
  // file:///media/a/Thumbs.db names /media/a/Thumbs.db: the root stays.
  std::string path = url + 7;
  if (path.empty() || path[0] != '/') path = "/" + path;
  while (path.size() > 1 && path[1] == '/') path.erase(0, 1);
  auto writeAll = [db](FILE *fp) {
    // The data is forced to the disk before the caller renames the file, so the new name does not
    // appear ahead of its contents. fclose is called first in the return line so that the file is
    // closed even after a failed write.
    const bool ok = std::fwrite(db->image.data(), 1, db->image.size(), fp) == db->image.size() &&
                    std::fflush(fp) == 0 && fsync(fileno(fp)) == 0;
    return std::fclose(fp) == 0 && ok;
  };
  // The new image goes to a file beside the old one and replaces it whole, so a failed write
  // (a full or pulled USB disk) leaves the old Thumbs.db as it was.
  const std::string temporary = path + ".new";
  if (FILE *fp = std::fopen(temporary.c_str(), "wb")) {
    if (writeAll(fp) && std::rename(temporary.c_str(), path.c_str()) == 0) return 1;
    std::remove(temporary.c_str());
    return 0;
  }
  // A folder that takes no new file: the file itself is rewritten where it is.
  FILE *fp = std::fopen(path.c_str(), "wb+");
  if (!fp) fp = std::fopen(path.c_str(), "rb+");
  if (!fp) return 0;
  return writeAll(fp) ? 1 : 0;
}

void img_thumbnail_destroy(ThumbsDb *db) { delete db; }

// The pointer belongs to the handle and holds until the image is replaced by set_data or add, or
// the handle is destroyed.
const uint8_t *img_thumbnail_image(ThumbsDb *db, int32_t *length) {
  if (!db) return nullptr;
  if (length) *length = static_cast<int32_t>(db->image.size());
  return db->image.data();
}

// ---- EXIF ------------------------------------------------------------------------------

int32_t img_thumbnail_get_exif(uint8_t **out, const uint8_t *jpeg, int32_t length) {
  if (out) *out = nullptr;
  if (!out || !jpeg || length < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return -1;
  const size_t size = static_cast<size_t>(length);
  size_t pos = 2;
  for (;;) {
    if (pos + 4 > size || jpeg[pos] != 0xFF) return -1;
    const uint8_t marker = jpeg[pos + 1];
    const size_t segment = static_cast<size_t>(jpeg[pos + 2] << 8 | jpeg[pos + 3]);
    if (marker == 0xE1) break;
    // Image data or the end of the picture came first, so there is no EXIF segment. A length under
    // 2 is invalid, because it counts its own two bytes.
    if (marker == 0xD9 || marker == 0xDA || segment < 2) return -1;
    // The length leaves out the two marker bytes: a segment at 2 with length 16 is followed by one
    // at 20.
    pos += 2 + segment;
  }
  // Skips the marker, the length and the six-byte identifier. All offsets inside EXIF count from
  // this point.
  const size_t tiff = pos + 10;
  if (tiff + 8 > size) return -1;
  bool little;
  if (jpeg[tiff] == 'I' && jpeg[tiff + 1] == 'I') little = true;
  else if (jpeg[tiff] == 'M' && jpeg[tiff + 1] == 'M') little = false;
  else return -1;
  const size_t span = size - tiff;
  // A read out of range clears `ok` and gives 0. Nothing sets `ok` back to true, so one check can
  // cover several reads.
  auto u16 = [&](size_t off, bool &ok) -> uint32_t {
    if (off + 2 > span) return ok = false, 0;
    const uint8_t *p = jpeg + tiff + off;
    return little ? uint32_t(p[0] | p[1] << 8) : uint32_t(p[0] << 8 | p[1]);
  };
  auto u32 = [&](size_t off, bool &ok) -> uint32_t {
    if (off + 4 > span) return ok = false, 0;
    const uint8_t *p = jpeg + tiff + off;
    return little ? (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0])
                  : (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]);
  };
  bool ok = true;
  const uint32_t ifd0 = u32(4, ok);
  const uint32_t count0 = u16(ifd0, ok);
  if (!ok) return -1;
  // The link to the next directory follows the 12-byte entries: a directory at 8 with 10 entries
  // has it at 8 + 2 + 120 = 130.
  const uint32_t ifd1 = u32(size_t{ifd0} + 2 + 12 * size_t{count0}, ok);
  if (!ok || ifd1 == 0) return -1;
  const uint32_t count1 = u16(ifd1, ok);
  if (!ok) return -1;
  // Bytes per value, indexed by TIFF type number.
  static const int kTypeSize[13] = {4, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  uint32_t compression = 0;
  struct Tag {
    uint32_t type = 0, count = 0;
    size_t valueAt = 0;
    bool present = false;
  } t513, t514, t273, t279;
  for (uint32_t i = 0; i < count1; ++i) {
    const size_t at = size_t{ifd1} + 2 + 12 * size_t{i};
    const uint32_t tag = u16(at, ok), type = u16(at + 2, ok), count = u32(at + 4, ok);
    if (!ok) return -1;
    Tag t;
    t.type = type, t.count = count, t.present = true;
    const uint64_t bytes = uint64_t{type <= 12 ? static_cast<uint32_t>(kTypeSize[type]) : 4u} * count;
    // Values of up to four bytes sit in the entry itself, longer ones at the offset stored there:
    // two 16-bit values are inline, two 32-bit values are not. The product is 64 bits wide, so a
    // huge count cannot wrap to a small one.
    t.valueAt = bytes <= 4 ? at + 8 : u32(at + 8, ok);
    if (!ok) return -1;
    const bool shortType = type == 3 || type == 8;
    if (tag == 259) compression = shortType ? u16(at + 8, ok) : u32(at + 8, ok);
    else if (tag == 513) t513 = t;
    else if (tag == 514) t514 = t;
    else if (tag == 273) t273 = t;
    else if (tag == 279) t279 = t;
  }
  auto value = [&](const Tag &t, uint32_t k, bool &good) -> uint32_t {
    const bool shortType = t.type == 3 || t.type == 8;
    return shortType ? u16(t.valueAt + 2 * size_t{k}, good) : u32(t.valueAt + 4 * size_t{k}, good);
  };
  std::vector<std::pair<uint32_t, uint32_t>> blocks;
  // 6 is a JPEG thumbnail in one piece, given by offset (513) and length (514). 1 is uncompressed,
  // in strips with offsets in 273 and lengths in 279, which are joined in order.
  if (compression == 6) {
    if (!t513.present || !t514.present) return -1;
    blocks.emplace_back(value(t513, 0, ok), value(t514, 0, ok));
  } else if (compression == 1) {
    // The lists must pair up one to one. Limiting the count by the bytes available keeps a bad
    // value from driving a huge loop.
    if (!t273.present || !t279.present || t273.count != t279.count || t273.count == 0 || t273.count > span) return -1;
    for (uint32_t k = 0; k < t273.count; ++k) blocks.emplace_back(value(t273, k, ok), value(t279, k, ok));
  } else {
    return 0;
  }
  if (!ok) return -1;
  uint64_t total = 0;
  for (const auto &b : blocks) {
    // Added in 64 bits, so a large offset plus length cannot wrap and pass the test. The copy loop
    // below relies on this check.
    if (uint64_t{b.first} + b.second > span) return -1;
    total += b.second;
  }
  if (total == 0) return -1;
  auto *buffer = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(total)));
  if (!buffer) return -1;
  size_t done = 0;
  for (const auto &b : blocks) {
    std::memcpy(buffer + done, jpeg + tiff + b.first, b.second);
    done += b.second;
  }
  *out = buffer;
  return static_cast<int32_t>(total);
}

}  // extern "C"
