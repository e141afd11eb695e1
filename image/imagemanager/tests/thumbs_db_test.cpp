// Thumbs.db files: files written here read back by olefile and by the reader, the catalog
// pairing, the mini-stream cutoff, damaged files, saving, and EXIF thumbnails against
// exiftool.
#include "thumbs_db.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A missing or unreadable file comes back as an empty vector, with no error raised, so callers
// compare sizes or check for emptiness.
std::vector<uint8_t> readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before a command started next reads it.
void writeFile(const fs::path &path, const std::vector<uint8_t> &bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}
bool run(const std::string &command) { return std::system(command.c_str()) == 0; }

// Bytes that differ from one thumbnail to the next.
std::vector<uint8_t> payload(size_t size, unsigned seed) {
  // The standard fixes the output of mt19937, so the same size and seed give the same bytes on
  // every platform. A test may therefore call payload again for the expected value instead of
  // keeping the first result.
  std::vector<uint8_t> b(size);
  std::mt19937 gen(seed);
  for (auto &c : b) c = static_cast<uint8_t>(gen());
  return b;
}
// Makes the malloc'ed block that create_file and add take. The tests neither free it nor touch it
// after the call.
uint8_t *owned(const std::vector<uint8_t> &b) {
  auto *p = static_cast<uint8_t *>(std::malloc(b.size()));
  std::memcpy(p, b.data(), b.size());
  return p;
}

// The casts come before the shifts because a plain byte promotes to signed int, where a top byte
// of 0x80 or more shifted by 24 would not fit. Reading byte by byte also works at unaligned
// offsets.
uint32_t le32(const uint8_t *p) { return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]; }
// The low byte goes first: 0xFFFFFFFE is stored as FE FF FF FF, which le32 turns back into the
// same value.
void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A handle grown from create_file and adds, with what went in.
struct Built {
  // Null until the first add, which is how add chooses between creating a file and extending one.
  ThumbsDb *db = nullptr;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> thumbs;  // url, JPEG bytes
  ~Built() { img_thumbnail_destroy(db); }
  // Returns a copy, so the result does not depend on what later happens to the handle's own
  // buffer.
  std::vector<uint8_t> image() {
    int32_t length = 0;
    const uint8_t *p = img_thumbnail_image(db, &length);
    return std::vector<uint8_t>(p, p + length);
  }
  void add(const std::string &url, const std::vector<uint8_t> &jpeg) {
    int32_t length = 0;
    if (!db) {
      length = img_thumbnail_create_file(&db, owned(jpeg), static_cast<int32_t>(jpeg.size()), url.c_str());
    } else {
      length = img_thumbnail_add(db, owned(jpeg), static_cast<int32_t>(jpeg.size()), url.c_str());
    }
    // A fatal assertion leaves only this function, not the calling test, and the picture is then
    // not recorded in thumbs.
    ASSERT_GT(length, 0);
    // The caller hands the new image back, as the cache does.
    const std::vector<uint8_t> copy = image();
    ASSERT_EQ(static_cast<int32_t>(copy.size()), length);
    img_thumbnail_set_data(db, copy.data(), length, 1);
    // Recorded in the order of adding, so the picture with id n is thumbs[n - 1]. The tests rely
    // on this when they match streams to pictures.
    thumbs.emplace_back(url, jpeg);
  }
};

// What olefile reads from a file.
struct Reference {
  bool ok = false;
  // The map sorts by name and the tests compare against that order: digits come before letters,
  // and "01" before "1".
  std::map<std::string, std::pair<size_t, std::string>> streams;  // name -> size, mini/big
  std::vector<std::pair<uint32_t, std::string>> catalog;
  fs::path dir;
  std::vector<uint8_t> stream(const std::string &name) { return readFile(dir / (name + ".bin")); }
};

class ThumbsDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // The random number and the process id keep test processes running side by side out of each
    // other's files.
    dir_ = fs::temp_directory_path() / ("thumbs_test_" + std::to_string(rd()) + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // With an error code, remove_all reports a failed cleanup there instead of throwing out of
    // TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Writes the image to a file, lets the Python script dump it into a folder and loads the two
  // listings from there. The tag names both the file and the folder, so a test that looks at
  // several images needs a tag for each, or the dumps would share one folder.
  Reference reference(const std::vector<uint8_t> &image, const std::string &tag = "ref") {
    Reference r;
    const fs::path file = dir_ / (tag + ".db");
    r.dir = dir_ / tag;
    writeFile(file, image);
    r.ok = run(std::string(IMAGEMANAGER_PYTHON) + " " + IMAGEMANAGER_THUMBS_REFERENCE + " " + file.string() + " " +
               r.dir.string());
    // The script's exit status decides. After a failure the streams and the catalog stay empty, so
    // tests assert ok before using them.
    if (!r.ok) return r;
    std::ifstream listing(r.dir / "listing.txt");
    // Fields are separated by white space, which works as long as stream and picture names contain
    // no blanks.
    std::string name, kind;
    size_t size = 0;
    while (listing >> name >> size >> kind) r.streams[name] = {size, kind};
    std::ifstream catalog(r.dir / "catalog.txt");
    uint32_t id = 0;
    while (catalog >> id >> name) r.catalog.emplace_back(id, name);
    return r;
  }
  // Finds a picture by name and returns its JPEG bytes, or nothing when it is not found. The size
  // from find includes the 12-byte header while read delivers only what follows it, so the buffer
  // starts larger than needed and is cut to the count returned: a stream of 312 bytes yields 300.
  static std::vector<uint8_t> readBack(ThumbsDb *db, const std::string &url) {
    int32_t index = -1;
    const int32_t size = img_thumbnail_find(db, url.c_str(), &index);
    if (size <= 12) return {};
    std::vector<uint8_t> out(static_cast<size_t>(size));
    out.resize(static_cast<size_t>(img_thumbnail_read(db, index, out.data(), size)));
    return out;
  }
  // A JPEG made by ImageMagick.
  std::vector<uint8_t> jpeg(const std::string &name, const std::string &args) {
    // The file stays in the test's folder after its bytes are returned, so a caller can also pass
    // its path to other tools.
    const fs::path path = dir_ / name;
    EXPECT_TRUE(run(std::string(IMAGEMANAGER_CONVERT) + " " + args + " " + path.string()));
    return readFile(path);
  }

  fs::path dir_;
};

TEST_F(ThumbsDbTest, NewFileAndTenThumbnailsReadBackByOlefileAndTheReader) {
  Built b;
  // Sizes run from 337 to 670 bytes, all different, so a picture stored under the wrong name
  // already shows in its length.
  for (int i = 1; i <= 10; ++i) b.add("file:///media/usb/pic" + std::to_string(i) + ".jpg", payload(300 + 37 * i, i));
  const std::vector<uint8_t> image = b.image();
  Reference ref = reference(image);
  ASSERT_TRUE(ref.ok) << "olefile refused the file";
  // Stream names are the ids with their digits reversed: the 10th is "01".
  std::vector<std::string> names;
  for (const auto &s : ref.streams) names.push_back(s.first);
  EXPECT_EQ(names, (std::vector<std::string>{"01", "1", "2", "3", "4", "5", "6", "7", "8", "9", "Catalog"}));
  for (int i = 1; i <= 10; ++i) {
    // Only ids of two or more digits change: 10 becomes "01", while 1 to 9 stay as they are.
    std::string name = std::to_string(i);
    std::reverse(name.begin(), name.end());
    const std::vector<uint8_t> data = ref.stream(name);
    const std::vector<uint8_t> &jpegBytes = b.thumbs[static_cast<size_t>(i - 1)].second;
    // This must be fatal, because the lines below index into the header and compare the whole
    // picture.
    ASSERT_EQ(data.size(), jpegBytes.size() + 12) << name;
    // Three little-endian words come before the JPEG bytes. For pic1 they are 12, 1 and 337.
    EXPECT_EQ(le32(&data[0]), 12u);
    EXPECT_EQ(le32(&data[4]), 1u);
    EXPECT_EQ(le32(&data[8]), jpegBytes.size());
    EXPECT_TRUE(std::equal(jpegBytes.begin(), jpegBytes.end(), data.begin() + 12)) << name;
    EXPECT_EQ(readBack(b.db, b.thumbs[static_cast<size_t>(i - 1)].first), jpegBytes) << name;
  }
  ASSERT_EQ(ref.catalog.size(), 10u);
  // The catalog keeps the last part of the URL and the plain id. Only stream names have reversed
  // digits, so entry 10 belongs to stream "01".
  EXPECT_EQ(ref.catalog[0], (std::pair<uint32_t, std::string>{1, "pic1.jpg"}));
  EXPECT_EQ(ref.catalog[9], (std::pair<uint32_t, std::string>{10, "pic10.jpg"}));
  const std::vector<uint8_t> catalog = ref.stream("Catalog");
  EXPECT_EQ(catalog[0], 16);
  EXPECT_EQ(catalog[2], 7);
  EXPECT_EQ(le32(&catalog[8]), 96u);
  // Fresh handles over the same bytes find every picture, ignoring case.
  ThumbsDb *again = img_thumbnail_create(image.data(), 100);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(img_thumbnail_find(again, "PIC1.JPG", nullptr), 0) << "not parsed before all data arrived";
  img_thumbnail_set_data(again, image.data(), static_cast<int32_t>(image.size()), 1);
  // The host and folders differ from the URL used when adding, so the match rests on the last path
  // part alone.
  EXPECT_EQ(readBack(again, "http://host/a/b/PIC3.JPG"), b.thumbs[2].second);
  EXPECT_EQ(readBack(again, "pic10.jpg"), b.thumbs[9].second);
  EXPECT_EQ(img_thumbnail_find(again, "file:///media/usb/none.jpg", nullptr), 0);
  EXPECT_GT(img_thumbnail_memory_size(again), 436);
  EXPECT_EQ(img_thumbnail_memory_size(nullptr), 0);
  img_thumbnail_destroy(again);
}

TEST_F(ThumbsDbTest, IdsOfOneTenAndAHundredAndACatalogInBigSectors) {
  // 100 thumbnails: stream "001" is id 100; the catalog grows past the mini-stream cutoff and
  // the directory over many sectors.
  Built b;
  for (int i = 1; i <= 100; ++i) b.add("file:///m/picture_number_" + std::to_string(i) + ".jpg", payload(64 + i, 1000 + i));
  Reference ref = reference(b.image());
  ASSERT_TRUE(ref.ok);
  // The hundred pictures plus the catalog. With the root entry the directory holds 102 entries of
  // 128 bytes, 13056 bytes in all, which needs 26 sectors of 512.
  EXPECT_EQ(ref.streams.size(), 101u);
  // These names differ only in their leading zeros, so code that read them as numbers before
  // reversing would take all three for id 1.
  const std::map<std::string, int> ids = {{"1", 1}, {"01", 10}, {"001", 100}};
  for (const auto &[name, id] : ids) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(ref.streams.count(name));
    const std::vector<uint8_t> &expected = b.thumbs[static_cast<size_t>(id - 1)].second;
    EXPECT_EQ(ref.stream(name).size(), expected.size() + 12);
    EXPECT_EQ(readBack(b.db, "picture_number_" + std::to_string(id) + ".jpg"), expected);
  }
  EXPECT_EQ(ref.streams["Catalog"].second, "big");
  EXPECT_EQ(ref.catalog.size(), 100u);
}

TEST_F(ThumbsDbTest, MiniStreamCutoffAndShortReads) {
  struct Case {
    size_t bytes;
    const char *storage;
  };
  // The 12-byte header counts towards the cutoff of 4096: 4083 bytes make a stream of 4095, which
  // stays in the mini stream, and 4084 make exactly 4096, which goes to ordinary sectors.
  const Case cases[] = {{4083, "mini"}, {4084, "big"}, {1000, "mini"}, {9000, "big"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bytes);
    Built b;
    b.add("file:///x/a.jpg", payload(c.bytes, 7));
    Reference ref = reference(b.image(), "cut" + std::to_string(c.bytes));
    ASSERT_TRUE(ref.ok);
    EXPECT_EQ(ref.streams["1"].first, c.bytes + 12);
    EXPECT_EQ(ref.streams["1"].second, c.storage);
    EXPECT_EQ(readBack(b.db, "a.jpg"), b.thumbs[0].second);
    // A 100-byte buffer gets the first 100 data bytes, after the 12-byte header.
    int32_t index = 0;
    ASSERT_GT(img_thumbnail_find(b.db, "/A.JPG", &index), 0);
    uint8_t small[100];
    ASSERT_EQ(img_thumbnail_read(b.db, index, small, sizeof small), 100);
    EXPECT_TRUE(std::equal(small, small + 100, b.thumbs[0].second.begin()));
  }
}

// The directory entry of a stream name in a file written here (ASCII names).
size_t entryOf(const std::vector<uint8_t> &image, const std::string &name) {
  // Header offset 48 holds the first directory sector. The header fills the first 512 bytes, so
  // sector n starts at 512 + 512 * n; sector 1 is at 1024.
  const size_t first = 512 + 512 * le32(&image[48]);
  // Steps through the file in 128-byte entries from the first directory sector on, without
  // following the sector chain.
  for (size_t at = first; at + 128 <= image.size(); at += 128) {
    // Byte 64 of an entry is the length of its name in bytes, as UTF-16 with the terminator:
    // "Catalog" gives 2 * 8 = 16. Comparing it first keeps "1" from matching a longer name that
    // begins with 1.
    bool same = image[at + 64] == 2 * (name.size() + 1);
    for (size_t i = 0; same && i < name.size(); ++i) same = image[at + 2 * i] == name[i] && image[at + 2 * i + 1] == 0;
    if (same) return at;
  }
  // Zero can stand for "not found" because entries begin at 512 or later.
  return 0;
}

TEST_F(ThumbsDbTest, CatalogNamesPairWithStreamsByTheirId) {
  Built b;
  b.add("file:///x/a.jpg", payload(200, 1));
  b.add("file:///x/b.jpg", payload(210, 2));
  b.add("file:///x/c.jpg", payload(220, 3));
  std::vector<uint8_t> image = b.image();
  // Stream "2" goes (an empty entry is not kept): the catalog still lists three names.
  const size_t two = entryOf(image, "2");
  ASSERT_NE(two, 0u);
  // Offset 120 of a directory entry is the stream's size.
  put32(&image[two + 120], 0);
  ThumbsDb *db = img_thumbnail_create(image.data(), static_cast<int32_t>(image.size()));
  ASSERT_NE(db, nullptr);
  img_thumbnail_set_data(db, image.data(), static_cast<int32_t>(image.size()), 1);
  EXPECT_EQ(readBack(db, "a.jpg"), b.thumbs[0].second);
  // Pairing by position would give this name the third picture and leave c.jpg with none, since
  // only streams "1" and "3" remain.
  EXPECT_EQ(img_thumbnail_find(db, "b.jpg", nullptr), 0);
  EXPECT_EQ(readBack(db, "c.jpg"), b.thumbs[2].second) << "the third name keeps the third stream";
  // An add on top takes an id no stream has and keeps the others.
  ASSERT_GT(img_thumbnail_add(db, owned(payload(50, 9)), 50, "file:///x/d.jpg"), 0);
  // No set_data follows this add, unlike in Built, so these reads show the handle as add itself
  // leaves it.
  EXPECT_EQ(readBack(db, "d.jpg"), payload(50, 9));
  EXPECT_EQ(readBack(db, "c.jpg"), b.thumbs[2].second);
  EXPECT_EQ(readBack(db, "a.jpg"), b.thumbs[0].second);
  img_thumbnail_destroy(db);
}

TEST_F(ThumbsDbTest, DamagedFilesEndTheirWalksWithinTheFile) {
  Built b;
  b.add("file:///x/a.jpg", payload(5000, 1));  // big sectors
  b.add("file:///x/b.jpg", payload(300, 2));   // mini stream
  const std::vector<uint8_t> good = b.image();
  const uint32_t dirSector = le32(&good[48]);
  // Header offset 76 names the first FAT sector. The table has four bytes per sector, so the entry
  // of sector s is at fatAt + 4 * s, and it holds the number of the next sector in the chain.
  const size_t fatAt = 512 + 512 * size_t{le32(&good[76])};
  const size_t aEntry = entryOf(good, "1");
  // Offset 116 of a directory entry is the first sector of its stream.
  const uint32_t aStart = le32(&good[aEntry + 116]);
  const size_t catalogEntry = entryOf(good, "Catalog");
  ASSERT_NE(aEntry, 0u);
  ASSERT_NE(catalogEntry, 0u);

  struct Case {
    const char *what;
    std::function<void(std::vector<uint8_t> &)> damage;
    // Concerns find only. A damaged sector chain still leaves the picture findable through its
    // directory entry, and the read may then return fewer bytes.
    bool findsA;
  };
  // Header fields patched here are the sector size as a power of two at 30 (12 means 4096), the
  // first directory sector at 48, and the first DIFAT sector and their count at 68 and 72. A
  // directory looping on itself loses nothing, because the root, the catalog and two pictures are
  // four entries of 128 bytes, exactly one sector.
  const Case cases[] = {
      {"directory chain loops on itself", [&](auto &f) { put32(&f[fatAt + 4 * dirSector], dirSector); }, true},
      {"thumbnail chain loops to its start",
       [&](auto &f) {
         // Follows the chain to the sector marked 0xFFFFFFFE, the end of the chain. Pointing that
         // last sector back to the first leaves a chain with no end.
         uint32_t s = aStart;
         while (le32(&f[fatAt + 4 * s]) != 0xFFFFFFFEu) s = le32(&f[fatAt + 4 * s]);
         put32(&f[fatAt + 4 * s], aStart);
       },
       true},
      {"thumbnail chain leaves the file", [&](auto &f) { put32(&f[fatAt + 4 * aStart], 0x7FFFFFF0u); }, true},
      {"first directory sector outside the file", [&](auto &f) { put32(&f[48], 0x00FFFFFFu); }, false},
      {"DIFAT chain of four billion sectors looping on the FAT", [&](auto &f) { put32(&f[68], 0), put32(&f[72], 0xFFFFFFFFu); }, true},
      {"sector size 4096", [&](auto &f) { f[30] = 12; }, false},
      {"stream size beyond the file", [&](auto &f) { put32(&f[aEntry + 120], 0x7FFFFFFFu); }, false},
      {"file cut after the directory", [&](auto &f) { f.resize(512 + 512 * (size_t{dirSector} + 1)); }, false},
      {"every FAT entry free", [&](auto &f) { std::memset(&f[fatAt], 0xFF, 512); }, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> f = good;
    c.damage(f);
    const auto start = std::chrono::steady_clock::now();
    ThumbsDb *db = img_thumbnail_create(f.data(), static_cast<int32_t>(f.size()));
    // Creation still succeeds in each case, since none of them alters the signature in the first
    // eight bytes.
    ASSERT_NE(db, nullptr);
    img_thumbnail_set_data(db, f.data(), static_cast<int32_t>(f.size()), 1);
    int32_t index = 0;
    const int32_t size = img_thumbnail_find(db, "a.jpg", &index);
    EXPECT_EQ(size > 0, c.findsA);
    if (size > 0) {
      std::vector<uint8_t> out(static_cast<size_t>(size));
      const int32_t n = img_thumbnail_read(db, index, out.data(), size);
      EXPECT_LE(n, size - 12);
    }
    // The results are left unchecked because the damage may or may not reach this picture; the
    // calls only have to return.
    img_thumbnail_find(db, "b.jpg", &index);
    img_thumbnail_memory_size(db);
    img_thumbnail_destroy(db);
    // Catches a walk that does end but takes far too many steps, such as one that trusts the DIFAT
    // count of four billion.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  }
}

TEST_F(ThumbsDbTest, BadCatalogEntriesAreSkipped) {
  // The catalog is a mini stream here: patch it through the reference's view of its bytes.
  Built b;
  b.add("file:///x/a.jpg", payload(200, 1));
  b.add("file:///x/b.jpg", payload(200, 2));
  const std::vector<uint8_t> good = b.image();
  Reference ref = reference(good);
  ASSERT_TRUE(ref.ok);
  const std::vector<uint8_t> catalog = ref.stream("Catalog");
  // Where the catalog's bytes sit in the file: found by content (they are unique).
  auto locate = [&](const std::vector<uint8_t> &image) {
    // Forty bytes fit in one 64-byte mini sector, so they lie together in the file wherever the
    // catalog was placed. The highest patched byte, 16 + 30 + 3 = 49, falls within that same mini
    // sector.
    auto it = std::search(image.begin(), image.end(), catalog.begin(), catalog.begin() + 40);
    return static_cast<size_t>(it - image.begin());
  };
  const size_t at = locate(good);
  // A failed search returns the end of the image, which would make the patches below write outside
  // it.
  ASSERT_LT(at, good.size());
  struct Case {
    const char *what;
    size_t offset;
    uint32_t value;
    bool findsA, findsB;
  };
  // The entry count is at 4 and the first entry at 16. The entry of a.jpg takes 30 bytes, so the
  // second starts at 46. An entry's length leads to the next one, so a bad first length loses both
  // names and a bad second only b.jpg. A count that is too high does no harm, as the walk stops
  // where the entries end.
  const Case cases[] = {
      {"count of two billion", 4, 0x7FFFFFFFu, true, true},
      {"count 0", 4, 0, false, false},
      {"first length beyond the stream", 16, 0xFFFF0000u, false, false},
      {"first length below an entry", 16, 3, false, false},
      {"second length beyond the stream", 16 + 30, 5000, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> f = good;
    put32(&f[at + c.offset], c.value);
    ThumbsDb *db = img_thumbnail_create(f.data(), static_cast<int32_t>(f.size()));
    img_thumbnail_set_data(db, f.data(), static_cast<int32_t>(f.size()), 1);
    EXPECT_EQ(img_thumbnail_find(db, "a.jpg", nullptr) > 0, c.findsA);
    EXPECT_EQ(img_thumbnail_find(db, "b.jpg", nullptr) > 0, c.findsB);
    img_thumbnail_destroy(db);
  }
}

TEST_F(ThumbsDbTest, SignatureAndArguments) {
  // Only the last byte differs from the real signature, so a shorter comparison would accept it.
  const uint8_t notOle[16] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE0};
  EXPECT_EQ(img_thumbnail_create(notOle, sizeof notOle), nullptr);
  // One byte less than the signature needs.
  EXPECT_EQ(img_thumbnail_create(notOle, 7), nullptr);
  EXPECT_EQ(img_thumbnail_create(nullptr, 100), nullptr);
  // The signature alone: a handle that never parses and finds nothing.
  const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  ThumbsDb *db = img_thumbnail_create(sig, 8);
  ASSERT_NE(db, nullptr);
  // The data is declared complete although no header follows the signature.
  img_thumbnail_set_data(db, sig, 8, 1);
  EXPECT_EQ(img_thumbnail_parsed(db), 0);
  EXPECT_EQ(img_thumbnail_find(db, "a.jpg", nullptr), 0);
  uint8_t buffer[16];
  EXPECT_EQ(img_thumbnail_read(db, 1, buffer, sizeof buffer), 0);
  EXPECT_EQ(img_thumbnail_add(db, owned(payload(10, 1)), 10, "a.jpg"), 0) << "an unparsed handle takes no thumbnail";
  img_thumbnail_destroy(db);
  ThumbsDb *out = nullptr;
  EXPECT_EQ(img_thumbnail_create_file(&out, nullptr, 10, "a.jpg"), 0);
  EXPECT_EQ(img_thumbnail_create_file(&out, owned(payload(10, 1)), 0, "a.jpg"), 0);
  EXPECT_EQ(out, nullptr);
}

TEST_F(ThumbsDbTest, SavingKeepsTheRootOfFileUrls) {
  Built b;
  b.add("file:///x/a.jpg", payload(100, 1));
  const fs::path target = dir_ / "Thumbs.db";
  // Only file URLs can be saved to; another scheme is refused even when its path is writable.
  EXPECT_EQ(img_thumbnail_save(b.db, ("http://host" + target.string()).c_str()), 0);
  EXPECT_FALSE(fs::exists(target));
  // The path starts with a slash of its own, so the URL has three, and the third must survive as
  // the root of the path. The capitals show that the scheme is matched without regard to case.
  EXPECT_EQ(img_thumbnail_save(b.db, ("FILE://" + target.string()).c_str()), 1);
  EXPECT_EQ(readFile(target), b.image());
  // A second save replaces the file whole and leaves nothing beside it.
  b.add("file:///x/b.jpg", payload(100, 2));
  EXPECT_EQ(img_thumbnail_save(b.db, ("file://" + target.string()).c_str()), 1);
  EXPECT_EQ(readFile(target), b.image());
  EXPECT_FALSE(fs::exists(dir_ / "Thumbs.db.new"));
  // A folder that does not exist, and a name that is a folder: nothing is written, nothing left.
  EXPECT_EQ(img_thumbnail_save(b.db, ("file://" + (dir_ / "none" / "Thumbs.db").string()).c_str()), 0);
  // A folder already bearing the target's name cannot be replaced by a file.
  fs::create_directories(dir_ / "sub" / "Thumbs.db");
  EXPECT_EQ(img_thumbnail_save(b.db, ("file://" + (dir_ / "sub" / "Thumbs.db").string()).c_str()), 0);
  EXPECT_TRUE(fs::is_directory(dir_ / "sub" / "Thumbs.db"));
  EXPECT_FALSE(fs::exists(dir_ / "sub" / "Thumbs.db.new"));
}

TEST_F(ThumbsDbTest, ExifThumbnailsMatchExiftool) {
  const std::string exiftool = IMAGEMANAGER_EXIFTOOL;
  const fs::path thumb = dir_ / "t.jpg";
  // The return value is not needed, only the file that the exiftool commands below embed.
  jpeg("t.jpg", "-size 32x24 gradient:red-blue -quality 80");
  struct Case {
    const char *name;
    const char *args;
  };
  // Intel and Motorola byte order (exiftool writes the order of the file's own EXIF).
  const Case cases[] = {{"ii.jpg", "-size 320x240 gradient:yellow-black"}, {"mm.jpg", "-size 200x100 xc:green"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path photo = dir_ / c.name;
    jpeg(c.name, c.args);
    const std::string order = std::string(c.name) == "mm.jpg" ? "MM" : "II";
    // The single quotes keep the shell from taking the < in exiftool's "read from file" syntax as
    // a redirection.
    ASSERT_TRUE(run(exiftool + " -q -overwrite_original -ExifByteOrder=" + order + " -Make=Test '-ThumbnailImage<=" +
                    thumb.string() + "' " + photo.string()));
    ASSERT_TRUE(run(exiftool + " -b -ThumbnailImage " + photo.string() + " > " + (dir_ / "expected.bin").string()));
    const std::vector<uint8_t> expected = readFile(dir_ / "expected.bin");
    // Without this, an exiftool run that succeeded but extracted nothing would leave no picture to
    // compare with.
    ASSERT_FALSE(expected.empty());
    const std::vector<uint8_t> file = readFile(photo);
    uint8_t *out = nullptr;
    const int32_t n = img_thumbnail_get_exif(&out, file.data(), static_cast<int32_t>(file.size()));
    ASSERT_EQ(n, static_cast<int32_t>(expected.size()));
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), expected);
    // The thumbnail arrives in a malloc'ed block that belongs to the caller.
    std::free(out);
    // Every cut of the file's head ends with -1 or the same thumbnail, never a read outside.
    for (size_t cut = 0; cut < std::min<size_t>(file.size(), 2000); cut += 7) {
      // Reset because the last block has been freed. If a call fails and leaves the pointer alone,
      // the free below gets null and does nothing.
      out = nullptr;
      const int32_t m = img_thumbnail_get_exif(&out, file.data(), static_cast<int32_t>(cut));
      // A cut behind the whole thumbnail still gives all n bytes; a shorter result would mean a
      // truncated picture was passed off as complete.
      EXPECT_TRUE(m == -1 || m == n) << cut;
      std::free(out);
    }
  }
  // Without APP1, or not a JPEG at all.
  const std::vector<uint8_t> plain = jpeg("plain.jpg", "-size 16x16 xc:white -strip");
  uint8_t *out = nullptr;
  EXPECT_EQ(img_thumbnail_get_exif(&out, plain.data(), static_cast<int32_t>(plain.size())), -1);
  EXPECT_EQ(out, nullptr);
  const uint8_t png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  EXPECT_EQ(img_thumbnail_get_exif(&out, png, 8), -1);
}

}  // namespace
