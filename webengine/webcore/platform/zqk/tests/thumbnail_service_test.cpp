// The thumbnail service over real files under the test's file root: the folder's Thumbs.db
// first, then the EXIF thumbnail, then a decode that grows the Thumbs.db only where the
// request may write and the folder lies inside the root.
#include "thumbnail_service.h"

#include "image_manager.h"
#include "jpeg_decoder.h"
#include "png_decoder.h"
#include "mc_file.h"
#include "thumbs_db.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty vector rather than an error, because the iterator
// over an unopened stream starts at its end.
std::vector<uint8_t> readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
bool run(const std::string &command) { return std::system(command.c_str()) == 0; }

struct Answer {
  int status = 0;
  int source = 0;
  std::vector<uint8_t> jpeg;
};

Answer get(const fs::path &picture, bool mayWrite) {
  Answer a;
  uint8_t *jpeg = nullptr;
  int32_t length = 0;
  a.status = ThumbnailService_get(("file://" + picture.string()).c_str(), mayWrite ? 1 : 0, &jpeg, &length, &a.source);
  if (jpeg) a.jpeg.assign(jpeg, jpeg + length);
  std::free(jpeg);
  return a;
}

class ThumbnailServiceTest : public ::testing::Test {
 protected:
  // The random tag gives each test its own pair of folders, so a Thumbs.db or cached entry from
  // another test cannot answer its requests. A failed ASSERT here keeps the test body from
  // running.
  void SetUp() override {
    jpeg_decoder_register();
    image_manager_register_decoder(IMAGE_TYPE_PNG, png_decoder_create);
    char root[PATH_MAX];
    ASSERT_EQ(McFileSys_getRoot(root, sizeof root), 1);
    std::random_device rd;
    const std::string tag = "thumbs-" + std::to_string(rd());
    inside_ = fs::path(root) / tag;
    outside_ = fs::temp_directory_path() / (tag + "-outside");
    fs::create_directories(inside_);
    fs::create_directories(outside_);
  }
  // The service's cache lives as long as the process, so it is emptied between tests. The
  // error_code overloads keep a failed removal from throwing.
  void TearDown() override {
    ThumbnailService_clearCache();
    std::error_code ec;
    fs::remove_all(inside_, ec);
    fs::remove_all(outside_, ec);
  }
  // ASSERT_TRUE requires a void function and leaves only this helper on failure: the test is
  // marked failed but carries on.
  static void picture(const fs::path &path, const std::string &args = "-size 640x480 gradient:red-blue") {
    ASSERT_TRUE(run(std::string(ZQK_CONVERT) + " " + args + " " + path.string()));
  }
  // Looks the name up through the Thumbs.db reader instead of the service, so the answer reflects
  // the disk and not the cache. `bytes` outlives the handle, which may therefore refer to it until
  // it is destroyed.
  static bool listed(const fs::path &db, const std::string &name) {
    const std::vector<uint8_t> bytes = readFile(db);
    ThumbsDb *handle = img_thumbnail_create(bytes.data(), static_cast<int32_t>(bytes.size()));
    if (!handle) return false;
    img_thumbnail_set_data(handle, bytes.data(), static_cast<int32_t>(bytes.size()), 1);
    const bool found = img_thumbnail_find(handle, name.c_str(), nullptr) > 0;
    img_thumbnail_destroy(handle);
    return found;
  }
  fs::path inside_, outside_;
};

TEST_F(ThumbnailServiceTest, ADecodeGrowsTheFoldersThumbsDbAndTheNextRequestReadsIt) {
  picture(inside_ / "a.jpg");
  picture(inside_ / "b.png", "-size 300x200 xc:green");
  // The counter runs for the whole process, so the test compares against this starting value and
  // not against zero.
  const int decodes = ThumbnailService_decodeCount();
  const Answer first = get(inside_ / "a.jpg", true);
  ASSERT_EQ(first.status, THUMBNAIL_OK);
  EXPECT_EQ(first.source, THUMBNAIL_DECODED);
  // An ASSERT because the two reads below index the vector; FF D8 is the marker that opens a JPEG
  // stream.
  ASSERT_GT(first.jpeg.size(), 2u);
  EXPECT_EQ(first.jpeg[0], 0xFF);
  EXPECT_EQ(first.jpeg[1], 0xD8);
  EXPECT_EQ(get(inside_ / "b.png", true).source, THUMBNAIL_DECODED);
  EXPECT_EQ(ThumbnailService_decodeCount(), decodes + 2);
  EXPECT_GT(ThumbnailService_memorySize(), 0);
  // Nothing is on disk until the changes are written back.
  EXPECT_FALSE(fs::exists(inside_ / "Thumbs.db"));
  // Two pictures were added but the result is 1, as both belong to the same folder's Thumbs.db.
  EXPECT_EQ(ThumbnailService_saveAll(), 1);
  EXPECT_TRUE(listed(inside_ / "Thumbs.db", "a.jpg"));
  // The file was requested as b.png, so finding it as B.PNG shows that lookup ignores case.
  EXPECT_TRUE(listed(inside_ / "Thumbs.db", "B.PNG"));
  // From the cache, and after the cache was dropped from the file itself: no more decodes.
  const Answer again = get(inside_ / "a.jpg", true);
  EXPECT_EQ(again.source, THUMBNAIL_FROM_DB);
  EXPECT_EQ(again.jpeg, first.jpeg);
  // With the cache empty, the next answer has to come from the saved file. That request passes
  // false: reading the Thumbs.db needs no leave to write.
  ThumbnailService_clearCache();
  EXPECT_EQ(ThumbnailService_memorySize(), 0);
  EXPECT_EQ(get(inside_ / "b.png", false).source, THUMBNAIL_FROM_DB);
  EXPECT_EQ(ThumbnailService_decodeCount(), decodes + 2);
}

TEST_F(ThumbnailServiceTest, NothingIsWrittenWithoutLeaveOrOutsideTheRoot) {
  struct Case {
    const char *what;
    fs::path folder;
    bool mayWrite;
  };
  fs::create_directories(inside_ / "readonly");
  fs::create_directories(inside_ / "viaLink");
  // This path lies inside the root as text but resolves outside it, so a check on the spelling
  // alone would let the write through.
  fs::create_symlink(outside_, inside_ / "viaLink" / "out");
  const Case cases[] = {
      {"a request that may not write", inside_ / "readonly", false},
      {"a folder outside the file root", outside_, true},
      {"a link inside the root to a folder outside it", inside_ / "viaLink" / "out", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    picture(c.folder / "p.jpg");
    const Answer a = get(c.folder / "p.jpg", c.mayWrite);
    EXPECT_EQ(a.status, THUMBNAIL_OK);
    EXPECT_EQ(a.source, THUMBNAIL_DECODED);
    // Dropping the cache before looking for the file also exposes a write put off until then. It
    // also makes the link case decode afresh, although it reaches the same p.jpg as the case
    // before.
    ThumbnailService_clearCache();
    EXPECT_FALSE(fs::exists(c.folder / "Thumbs.db"));
    EXPECT_FALSE(fs::exists(outside_ / "Thumbs.db"));
  }
}

TEST_F(ThumbnailServiceTest, ExifThumbnailsAreUsedAsTheyAre) {
  picture(inside_ / "t.jpg", "-size 40x30 xc:yellow");
  picture(inside_ / "photo.jpg");
  // The single quotes stop the shell from taking "<" as a redirection; exiftool itself reads
  // "-ThumbnailImage<=" as loading the value from a file.
  ASSERT_TRUE(run(std::string(ZQK_EXIFTOOL) + " -q -overwrite_original '-ThumbnailImage<=" + (inside_ / "t.jpg").string() +
                  "' " + (inside_ / "photo.jpg").string()));
  const int decodes = ThumbnailService_decodeCount();
  const Answer a = get(inside_ / "photo.jpg", true);
  ASSERT_EQ(a.status, THUMBNAIL_OK);
  EXPECT_EQ(a.source, THUMBNAIL_FROM_EXIF);
  // Byte equality proves that the embedded thumbnail is passed on without being encoded again.
  EXPECT_EQ(a.jpeg, readFile(inside_ / "t.jpg"));
  EXPECT_EQ(ThumbnailService_decodeCount(), decodes);
  EXPECT_EQ(ThumbnailService_saveAll(), 0);
}

TEST_F(ThumbnailServiceTest, AForeignThumbsDbIsReadAroundAndNeverOverwritten) {
  const std::vector<uint8_t> foreign = {'n', 'o', 't', ' ', 'O', 'L', 'E', 0, 1, 2, 3};
  // The length is given explicitly because the data contains a zero byte. The temporary stream
  // closes at the end of the statement, so the file is complete before the request.
  std::ofstream(inside_ / "Thumbs.db", std::ios::binary).write(reinterpret_cast<const char *>(foreign.data()), 11);
  picture(inside_ / "a.jpg");
  EXPECT_EQ(get(inside_ / "a.jpg", true).source, THUMBNAIL_DECODED);
  ThumbnailService_clearCache();
  EXPECT_EQ(readFile(inside_ / "Thumbs.db"), foreign);
}

TEST_F(ThumbnailServiceTest, BadAddressesAndPicturesThatDoNotDecode) {
  std::ofstream(inside_ / "broken.jpg") << "\xFF\xD8\xFF\xE0 not really";
  picture(inside_ / "a.jpg");
  struct Case {
    std::string url;
    int status;
  };
  // The "?size=2#x" row expects query and fragment to be ignored. In the ".." row, "sub" is never
  // created: collapsing the path as text would find a.jpg, yet the expected answer is not found.
  const Case cases[] = {
      {"http://host/a.jpg", THUMBNAIL_BAD_ADDRESS},
      {"ui://a.jpg", THUMBNAIL_BAD_ADDRESS},
      {"file://otherhost" + (inside_ / "a.jpg").string(), THUMBNAIL_BAD_ADDRESS},
      {"file://" + (inside_ / "Thumbs.db").string(), THUMBNAIL_BAD_ADDRESS},
      {"file://" + (inside_ / "missing.jpg").string(), THUMBNAIL_NOT_FOUND},
      {"file://" + inside_.string(), THUMBNAIL_NOT_FOUND},
      {"file://" + (inside_ / "broken.jpg").string(), THUMBNAIL_NOT_FOUND},
      {"file://" + (inside_ / "a.jpg").string() + "?size=2#x", THUMBNAIL_OK},
      {"file://" + (inside_ / "sub" / ".." / "a.jpg").string(), THUMBNAIL_NOT_FOUND},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url);
    uint8_t *jpeg = nullptr;
    int32_t length = 0;
    EXPECT_EQ(ThumbnailService_get(c.url.c_str(), 1, &jpeg, &length, nullptr), c.status);
    // A buffer is handed out exactly when the status is OK.
    EXPECT_EQ(jpeg != nullptr, c.status == THUMBNAIL_OK);
    std::free(jpeg);
  }
  EXPECT_EQ(ThumbnailService_get(nullptr, 1, nullptr, nullptr, nullptr), THUMBNAIL_BAD_ADDRESS);
}

// A page's write key opens writing for that page only: any other page, a changed digit, a
// cut or longer key, the upper-case spelling and no key at all are refused.
TEST(ThumbnailWriteKey, AKeyServesItsOwnPageOnly) {
  // 64 hexadecimal digits and the terminating zero.
  char key[65], other[65];
  ThumbnailService_writeKey(7, key);
  ThumbnailService_writeKey(8, other);
  ASSERT_EQ(std::strlen(key), 64u);
  EXPECT_EQ(std::strspn(key, "0123456789abcdef"), 64u);
  EXPECT_STRNE(key, other);
  char again[65];
  ThumbnailService_writeKey(7, again);
  EXPECT_STREQ(key, again) << "one key per page for the life of the process";
  EXPECT_EQ(ThumbnailService_keyAllowsWrite(7, key), 1);
  std::string changed = key;
  // Swaps just the last digit, so a comparison that stops early would be caught.
  changed[63] = changed[63] == '0' ? '1' : '0';
  std::string upper = key;
  for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string cut(key, 63), longer = std::string(key) + "0";
  // A key made of decimal digits alone has no different upper-case form; that row then falls back
  // to the empty key, since the valid key would rightly be accepted.
  const struct {
    uint64_t page;
    const char *key;
  } refused[] = {{8, key},
                 {0, key},
                 {7, other},
                 {7, changed.c_str()},
                 {7, cut.c_str()},
                 {7, longer.c_str()},
                 {7, upper == key ? "" : upper.c_str()},
                 {7, ""},
                 {7, nullptr}};
  // A null key is printed as "(null)", because streaming a null char pointer is undefined.
  for (const auto &c : refused) EXPECT_EQ(ThumbnailService_keyAllowsWrite(c.page, c.key), 0) << c.page << " " << (c.key ? c.key : "(null)");
}

}  // namespace
