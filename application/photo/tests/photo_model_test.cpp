// The directory model and the picture cache over local folders below a temporary file root,
// with pictures made by ImageMagick.
#include "photo_test_env.h"

#include <algorithm>
#include <cstdio>

namespace {

using namespace phototest;

class PhotoModelTest : public PhotoTest {};

TEST_F(PhotoModelTest, ThreeHundredPicturesListTheFirst256InTheChosenOrder) {
  picture("seed.png");
  // Made in reverse, so the folder's own order is not the name order.
  for (int i = 299; i >= 0; --i) {
    char name[32];
    std::snprintf(name, sizeof name, "pics/p%03d.png", i);
    copy("seed.png", name);
  }
  ASSERT_EQ(start({{"url", "/pics"}, {"order", "filename"}}), 0);
  ASSERT_EQ(viewer()->fileCount, 256);
  const std::vector<std::string> listed = names();
  for (int i = 0; i < 256; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "p%03d.png", i);
    ASSERT_EQ(listed[i], name) << i;
  }
  EXPECT_STREQ(viewer()->dirname, "/pics/") << "a folder gets its separator";
  EXPECT_EQ(current(), "p000.png");
  EXPECT_TRUE(draw());
  EXPECT_EQ(viewer()->pictureWidth, 64);
}

TEST_F(PhotoModelTest, AUrlNamingAFileShowsThatFileFirstFoundWithoutRegardToCase) {
  for (const char *name : {"pics/c.png", "pics/a.png", "pics/b.png"}) picture(name);
  ASSERT_EQ(start({{"url", "/pics/B.PNG"}, {"order", "filename"}}), 0);
  EXPECT_EQ(names(), (std::vector<std::string>{"a.png", "b.png", "c.png"}));
  EXPECT_EQ(current(), "b.png");
  EXPECT_STREQ(viewer()->dirname, "/pics/");
  ASSERT_TRUE(draw());
  ASSERT_FALSE(g_pageTexts.empty());
  EXPECT_EQ(g_pageTexts.back().rfind("URL:b.png;", 0), 0u) << g_pageTexts.back();
}

TEST_F(PhotoModelTest, PictureKindsAreFoundByTheirExtensionAnywhereInTheName) {
  picture("pics/seed.png");
  for (const char *name : {"photo.JPG.txt", "photo.Jpg", "x.wbmp", "notes.txt", "y.GIF"}) copy("pics/seed.png", std::string("pics/") + name);
  fs::create_directories(dir_ / "pics" / "folder.png");
  ASSERT_EQ(start({{"url", "/pics"}, {"order", "filename"}}), 0);
  EXPECT_EQ(names(), (std::vector<std::string>{"photo.JPG.txt", "seed.png", "x.wbmp", "y.GIF"}));
}

TEST_F(PhotoModelTest, PreviousFromTheFirstOfThreeWrapsAndNextWithOneStays) {
  for (const char *name : {"three/a.png", "three/b.png", "three/c.png", "one/only.png"}) picture(name);
  ASSERT_EQ(start({{"url", "/three"}, {"order", "filename"}}), 0);
  ASSERT_TRUE(draw());
  EXPECT_EQ(viewer()->curr_index, 0);
  post("pre");
  EXPECT_EQ(viewer()->curr_index, 2);
  EXPECT_EQ(current(), "c.png");
  post("next");
  EXPECT_EQ(viewer()->curr_index, 0);

  post("url", "/one");
  ASSERT_EQ(viewer()->fileCount, 1);
  EXPECT_EQ(current(), "only.png");
  ASSERT_TRUE(draw());
  post("next");
  EXPECT_EQ(viewer()->curr_index, 0);
  post("pre");
  EXPECT_EQ(viewer()->curr_index, 0);
  EXPECT_TRUE(draw());
}

// Folders that are missing, or that a path would reach outside the file root, are refused:
// the viewer is then empty.
TEST_F(PhotoModelTest, MissingFoldersAndPathsLeavingTheRootGiveAnEmptyViewer) {
  picture("pics/a.png");
  const fs::path outside = fs::temp_directory_path() / ("photo-outside-" + std::to_string(getpid()));
  fs::create_directories(outside);
  std::error_code ec;
  fs::copy_file(dir_ / "pics" / "a.png", outside / "secret.png", fs::copy_options::overwrite_existing, ec);
  fs::create_directory_symlink(outside, dir_ / "link", ec);
  ASSERT_EQ(start({{"url", "/pics"}}), 0);
  ASSERT_TRUE(draw());
  for (const char *path : {"/nothing/here", "/pics/../..", "/link", "/link/secret.png", "../../etc"}) {
    post("url", path);
    EXPECT_EQ(viewer()->fileCount, 0) << path;
    EXPECT_EQ(viewer()->curr_index, -1) << path;
    EXPECT_EQ(g_pageTexts.back(), std::string("URL:") + path + ";ERROR:the folder cannot be read;");
  }
  EXPECT_EQ(photo_get_filelist(viewer()), -1);
  fs::remove_all(outside, ec);
  // A folder without pictures is told too, by the name the viewer gave it.
  fs::create_directories(dir_ / "empty");
  std::ofstream(dir_ / "empty" / "notes.txt") << "text";
  post("url", "/empty");
  EXPECT_EQ(viewer()->fileCount, 0);
  EXPECT_EQ(g_pageTexts.back(), "URL:/empty/;ERROR:the folder holds no pictures;");
}

// A picture that cannot be read or decoded leaves the previous one and the state, and the
// page hears of it.
TEST_F(PhotoModelTest, AnUnreadablePictureKeepsThePreviousOne) {
  picture("pics/a.png");
  std::ofstream(dir_ / "pics" / "b.png") << "not a picture at all";
  std::ofstream(dir_ / "pics" / "c.png");  // empty
  ASSERT_EQ(start({{"url", "/pics"}, {"order", "filename"}}), 0);
  ASSERT_TRUE(draw());
  post("next");
  EXPECT_EQ(viewer()->curr_index, 1);
  EXPECT_FALSE(viewer()->awaitingDraw) << "no picture change: nothing to draw";
  EXPECT_FALSE(draw());
  EXPECT_EQ(g_pageTexts.back(), "URL:b.png;ERROR:the picture cannot be read;");
  post("next");
  EXPECT_EQ(viewer()->curr_index, 2);
  EXPECT_FALSE(draw());
  EXPECT_EQ(g_pageTexts.back(), "URL:c.png;ERROR:the picture cannot be read;");
  post("next");
  EXPECT_EQ(current(), "a.png");
  EXPECT_TRUE(draw());
}

// The cache window with few and with many pictures: moving and prefetching in both directions
// never reaches an index outside the list, and every loaded entry holds its own file.
TEST_F(PhotoModelTest, TheCacheWindowStaysInsideTheListForAnyCount) {
  picture("seed.png");
  for (const int count : {1, 2, 3, 4, 12, 20}) {
    SCOPED_TRACE(count);
    const std::string folder = "n" + std::to_string(count);
    for (int i = 0; i < count; ++i) {
      // Sizes differ, so an entry holding another index's bytes shows.
      picture(folder + "/f" + std::to_string(100 + i) + ".png", "-size " + std::to_string(10 + i) + "x9 xc:blue");
    }
    if (!started_) {
      ASSERT_EQ(start({{"url", "/" + folder}, {"order", "filename"}}), 0);
    } else {
      post("url", ("/" + folder).c_str());
    }
    ASSERT_EQ(viewer()->fileCount, count);
    ASSERT_TRUE(draw());
    auto check = [&] {
      for (int slot = 0; slot < PHOTO_MAX_FILES; ++slot) {
        const PhotoCacheEntry &e = viewer()->cache[slot];
        ASSERT_GE(e.listIndex, -1) << slot;
        ASSERT_LT(e.listIndex, count) << slot;
        if (slot >= count) {
          ASSERT_EQ(e.listIndex, -1) << slot;
        }
        if (e.flags & PHOTO_ENTRY_LOADED) {
          ASSERT_EQ(e.listIndex, slot);
          ASSERT_EQ(static_cast<uintmax_t>(e.length),
                    fs::file_size(dir_ / folder / viewer()->fileList[slot].name))
              << slot;
        }
      }
      ASSERT_GE(viewer()->curr_index, 0);
      ASSERT_LT(viewer()->curr_index, count);
    };
    for (int step = 0; step < 2 * count + 3; ++step) {
      post(step % 5 == 4 ? "pre" : "next");
      for (int tick = 0; tick < 3; ++tick) photo_prefetch_step(&instance_);
      ASSERT_NO_FATAL_FAILURE(check());
      ASSERT_TRUE(draw());
      ASSERT_EQ(viewer()->decodedWidth, 10 + viewer()->curr_index);
    }
    int loaded = 0;
    for (int slot = 0; slot < PHOTO_MAX_FILES; ++slot) loaded += (viewer()->cache[slot].flags & PHOTO_ENTRY_LOADED) != 0;
    EXPECT_LE(loaded, std::max(count, 1) < 13 ? count : 11);
  }
}

}  // namespace

namespace {

using namespace phototest;

// The index page is read whole: a link that straddles any boundary of the reads (16,384-byte
// chunks) is found, names longer than 255 characters are cut, and the list ends at 256.
TEST_F(PhotoModelTest, AListingIsReadWholeWithLongNamesCutAndAtMost256Names) {
  ASSERT_EQ(start({}), 0);
  auto parse = [&](const std::string &page) {
    DataStream *stream = DataStream_new(0);
    DataStream_write(stream, page.data(), static_cast<long>(page.size()));
    const int count = photo_parse_http_listing(viewer(), stream);
    DataStream_delete(stream);
    return count;
  };
  std::string page(16384 - 10, ' ');
  page += "<a href=\"s.png\">straddling.png</a>";
  page += "<a href=\"l\">long.png" + std::string(300, 'x') + "</a>";
  ASSERT_EQ(parse(page), 2);
  EXPECT_EQ(names()[0], "straddling.png");
  EXPECT_EQ(names()[1], "long.png" + std::string(247, 'x'));
  std::string many;
  for (int i = 0; i < 300; ++i) many += "<li><a href=\"" + std::to_string(i) + ".gif\">" + std::to_string(i) + ".gif</a></li>\n";
  ASSERT_EQ(parse(many), 256);
  EXPECT_EQ(names()[255], "255.gif");
}

}  // namespace
