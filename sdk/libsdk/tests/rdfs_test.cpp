// Resource images read back through the resource layer: golden images from the independent
// writer in both formats with and without the header, the packer against them, the override
// directories, the test modes, the load cache and several threads at once.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "datastream.h"
#include "libsdk_test_env.h"
#include "sdk_rdfs.h"
#include "sdk_zip.h"

namespace {

namespace fs = libsdktest::fs;

struct Member {
  std::string name;
  std::string bytes;
};

std::string pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed) * 7) & 0xFF);
  return s;
}

const std::vector<Member> kMembers = {
    {"init.htm", "<html>home</html>"},
    {"images/a.png", pattern(100, 1)},
    {"Dup.txt", "first"},
    {"dup.txt", "second"},  // the later record of a name wins
    {"empty.txt", ""},
    {"htmlData/x.htm", "x from the image"},
};

class Rdfs : public libsdktest::TempDirTest {
 protected:
  void TearDown() override {
    sdk_rdfs_exit();
    TempDirTest::TearDown();
  }

  // Writes an image with the independent writer; members in the order given.
  void golden(const std::string &image, int format, bool header, const std::vector<Member> &members) {
    std::string args;
    int i = 0;
    for (const auto &m : members) {
      std::string file = "member" + std::to_string(i++) + ".bin";
      writeFile(dir_ / "golden-src" / file, m.bytes);
      args += " " + quote(m.name + "=golden-src/" + file);
    }
    int status = -1;
    run(std::string(LIBSDK_PYTHON) + " " + LIBSDK_GOLDEN_WRITER + " --format " + std::to_string(format) +
            (header ? "" : " --no-header") + " " + quote(image) + args,
        &status);
    ASSERT_EQ(status, 0);
  }

  void start(const std::string &config) {
    loadConfig(config);
    ASSERT_EQ(sdk_rdfs_init(), 0);
  }

  // The image of kMembers under the unzipped folder (with htmlData/x.htm) and the skin folder
  // (with `skin`), and a file beside them that no resource may reach.
  void startWithOverrides(const std::vector<Member> &skin) {
    golden("ui.dat", 2, true, kMembers);
    writeFile(dir_ / "unzipped/x.htm", "x from the unzipped folder");
    for (const auto &m : skin) writeFile(dir_ / "skin" / m.name, m.bytes);
    writeFile(dir_ / "secret.txt", "outside");
    start("tavrix-ui-file = ui.dat\nzip-ui-path = unzipped\ndownload-ui-path = skin/\n");
  }

  static std::string readAll(RdfsFile *f) {
    std::string out;
    char buffer[37];  // an odd size, so reads end in the middle of members
    int n;
    while ((n = sdk_rdfs_read(f, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    return out;
  }
};


TEST_F(Rdfs, GoldenImagesReadBackInBothFormatsWithAndWithoutHeader) {
  for (int format : {0, 2}) {
    for (bool header : {true, false}) {
      if (format == 2 && !header) continue;  // without the header an image is read as format 0
      SCOPED_TRACE("format " + std::to_string(format) + (header ? " with header" : " without header"));
      golden("ui.dat", format, header, kMembers);
      start("tavrix-ui-file = ui.dat\n");

      RdfsFile *f = sdk_rdfs_open("/IMAGES/A.PNG", RDFS_TYPE_UI);  // one leading "/" is dropped
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(sdk_rdfs_get_flags(f), 0);
      EXPECT_EQ(sdk_rdfs_get_size(f), 100);
      EXPECT_EQ(readAll(f), pattern(100, 1));
      EXPECT_EQ(sdk_rdfs_read(f, nullptr, 0), 0);

      // Seeks clamp to the member.
      struct SeekCase {
        int offset, origin, position;
      };
      for (auto s : {SeekCase{-10, 2, 90}, SeekCase{500, 0, 100}, SeekCase{-5, 1, 95}, SeekCase{-300, 1, 0},
                     SeekCase{7, 0, 7}, SeekCase{3, 1, 10}}) {
        EXPECT_EQ(sdk_rdfs_seek(f, s.offset, s.origin), 0);
        EXPECT_EQ(sdk_rdfs_tell(f), s.position);
      }
      char two[2];
      ASSERT_EQ(sdk_rdfs_read(f, two, 2), 2);
      EXPECT_EQ(std::string(two, 2), pattern(100, 1).substr(10, 2));
      sdk_rdfs_seek(f, 500, 0);
      EXPECT_EQ(sdk_rdfs_read(f, two, 2), 0);
      EXPECT_EQ(sdk_rdfs_close(f), 0);

      RdfsFile *dup = sdk_rdfs_open("DUP.TXT", RDFS_TYPE_UI);
      ASSERT_NE(dup, nullptr);
      EXPECT_EQ(readAll(dup), "second");
      sdk_rdfs_close(dup);

      EXPECT_EQ(sdk_rdfs_open("//images/a.png", RDFS_TYPE_UI), nullptr);
      EXPECT_EQ(sdk_rdfs_open("empty.txt", RDFS_TYPE_UI), nullptr);
      EXPECT_EQ(sdk_rdfs_open("missing.htm", RDFS_TYPE_UI), nullptr);
      EXPECT_EQ(sdk_rdfs_open("init.htm", RDFS_TYPE_FONT), nullptr);  // no font image
      sdk_rdfs_exit();
    }
  }
}

TEST_F(Rdfs, UnknownTypesAndNullHandles) {
  golden("ui.dat", 2, true, kMembers);
  start("tavrix-ui-file = ui.dat\n");
  libsdktest::LogCapture::clear();
  EXPECT_EQ(sdk_rdfs_open("init.htm", 4), nullptr);
  EXPECT_NE(libsdktest::LogCapture::all().find("[RDFS] sdk_rdfs_open init.htm failed.type = 4.\n"), std::string::npos);
  EXPECT_EQ(sdk_rdfs_close(nullptr), 0);
  EXPECT_EQ(sdk_rdfs_get_size(nullptr), 0);
  EXPECT_EQ(sdk_rdfs_read(nullptr, nullptr, 4), 0);
  EXPECT_EQ(sdk_rdfs_tell(nullptr), 0);
  EXPECT_EQ(sdk_rdfs_seek(nullptr, 0, 0), 0);
  EXPECT_NE(libsdktest::LogCapture::all().find(" : failed return!\n"), std::string::npos);
}

TEST_F(Rdfs, ImageSizeIsTheImageFilesLength) {
  EXPECT_EQ(sdk_rdfs_image_size(RDFS_TYPE_UI), -1) << "before the layer starts";
  golden("ui.dat", 2, true, kMembers);
  start("tavrix-ui-file = ui.dat\ntavrix-font-file = missing.dat\n");
  const auto length = static_cast<int>(fs::file_size(dir_ / "ui.dat"));
  EXPECT_EQ(sdk_rdfs_image_size(RDFS_TYPE_UI), length);
  RdfsFile *f = sdk_rdfs_open("init.htm", RDFS_TYPE_UI);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(sdk_rdfs_image_size(RDFS_TYPE_UI), length) << "while the image is open";
  sdk_rdfs_close(f);
  EXPECT_EQ(sdk_rdfs_image_size(RDFS_TYPE_FONT), -1) << "a missing image";
  EXPECT_EQ(sdk_rdfs_image_size(7), -1);
}

TEST_F(Rdfs, PackerWritesWhatTheIndependentWriterWrites) {
  // The packer sorts members by name; give the writer the same order.
  std::vector<Member> members = {{"a/b/c.css", "body{}"}, {"index.htm", "<html/>"}, {"z.js", pattern(2000, 3)}};
  for (const auto &m : members) writeFile(dir_ / "tree" / m.name, m.bytes);
  for (int format : {0, 2}) {
    for (bool header : {true, false}) {
      if (format == 2 && !header) continue;
      SCOPED_TRACE("format " + std::to_string(format) + (header ? " with header" : " without header"));
      int status = -1;
      run(std::string(LIBSDK_RDFSPACK) + " --format " + std::to_string(format) + (header ? "" : " --no-header") +
              " -o packed.dat tree",
          &status);
      ASSERT_EQ(status, 0);
      golden("golden.dat", format, header, members);
      EXPECT_EQ(readFile(dir_ / "packed.dat"), readFile(dir_ / "golden.dat"));
    }
  }
  // Format 0 names hold at most 22 characters, and format 2 needs the header that names it.
  writeFile(dir_ / "long/a-name-of-23-chars.html", "x");
  int status = 0;
  run(std::string(LIBSDK_RDFSPACK) + " --format 0 -o long.dat long 2>/dev/null", &status);
  EXPECT_NE(status, 0);
  run(std::string(LIBSDK_RDFSPACK) + " --format 2 --no-header -o bare.dat tree 2>/dev/null", &status);
  EXPECT_NE(status, 0);
}

TEST_F(Rdfs, OtherDirectoryFormatsHaveNoMembers) {
  golden("ui.dat", 2, true, kMembers);
  std::string image = readFile(dir_ / "ui.dat");
  image[10] = 1;
  writeFile(dir_ / "ui.dat", image);
  start("tavrix-ui-file = ui.dat\n");
  EXPECT_EQ(sdk_rdfs_open("init.htm", RDFS_TYPE_UI), nullptr);
  sdk_rdfs_exit();
  // Format 2 records without the header are read as format 0 and give nothing usable.
  golden("bare.dat", 2, false, kMembers);
  start("tavrix-ui-file = bare.dat\n");
  EXPECT_EQ(sdk_rdfs_open("init.htm", RDFS_TYPE_UI), nullptr);
}

TEST_F(Rdfs, MembersOutsideTheImageAreRefused) {
  golden("ui.dat", 0, false, {{"a.txt", "abc"}, {"b.txt", "def"}});
  std::string image = readFile(dir_ / "ui.dat");
  image[28] = 0x7F;  // a.txt's size: far past the end of the file
  writeFile(dir_ / "ui.dat", image);
  start("tavrix-ui-file = ui.dat\n");
  EXPECT_EQ(sdk_rdfs_open("a.txt", RDFS_TYPE_UI), nullptr);
  RdfsFile *b = sdk_rdfs_open("b.txt", RDFS_TYPE_UI);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(readAll(b), "def");
  sdk_rdfs_close(b);
}

TEST_F(Rdfs, OverrideDirectoriesComeBeforeTheImage) {
  startWithOverrides({{"init.htm", "init from the skin"}});

  struct Case {
    const char *path;
    std::string content;
    int flags;
  };
  for (const auto &c : std::vector<Case>{
           {"htmlData/x.htm", "x from the unzipped folder", RDFS_FLAG_PLAIN_FILE},
           {"/HTMLDATA\\x.htm", "x from the unzipped folder", RDFS_FLAG_PLAIN_FILE},
           {"init.htm", "init from the skin", RDFS_FLAG_PLAIN_FILE},
           {"images/a.png", pattern(100, 1), 0},
       }) {
    SCOPED_TRACE(c.path);
    RdfsFile *f = sdk_rdfs_open(c.path, RDFS_TYPE_UI);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(sdk_rdfs_get_flags(f), c.flags);
    EXPECT_EQ(sdk_rdfs_get_size(f), static_cast<int>(c.content.size()));
    EXPECT_EQ(readAll(f), c.content);
    sdk_rdfs_close(f);
  }
  // A plain file seeks like the host file.
  RdfsFile *f = sdk_rdfs_open("init.htm", RDFS_TYPE_UI);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(sdk_rdfs_seek(f, -4, 2), 0);
  EXPECT_EQ(sdk_rdfs_tell(f), static_cast<int>(std::strlen("init from the skin")) - 4);
  EXPECT_EQ(readAll(f), "skin");
  sdk_rdfs_close(f);

  // Names that climb out of the directories never reach the host.
  for (const char *p : {"../secret.txt", "htmlData/../../secret.txt", "..\\secret.txt"}) {
    EXPECT_EQ(sdk_rdfs_open(p, RDFS_TYPE_UI), nullptr) << p;
  }

  // Without the file in the unzipped folder, the image's member htmlData/x.htm is found.
  fs::remove(dir_ / "unzipped/x.htm");
  RdfsFile *fromImage = sdk_rdfs_open("htmlData/x.htm", RDFS_TYPE_UI);
  ASSERT_NE(fromImage, nullptr);
  EXPECT_EQ(readAll(fromImage), "x from the image");
  sdk_rdfs_close(fromImage);
}

// The existence probe finds what an open finds, in the same places, and reports nothing for
// what is missing; the open of a missing resource still reports its failure.
TEST_F(Rdfs, ExistsAnswersAsOpenWouldWithoutReportingAMissingResource) {
  startWithOverrides({{"only-in-skin.css", "p {}"}, {"empty-in-skin.css", ""}});
  struct Case {
    const char *path;
    int type;
    int exists;
  };
  libsdktest::LogCapture::clear();
  for (const Case c : {Case{"init.htm", RDFS_TYPE_UI, 1}, Case{"/IMAGES/A.PNG", RDFS_TYPE_UI, 1},
                       Case{"htmlData/x.htm", RDFS_TYPE_UI, 1}, Case{"only-in-skin.css", RDFS_TYPE_UI, 1},
                       Case{"empty-in-skin.css", RDFS_TYPE_UI, 0}, Case{"empty.txt", RDFS_TYPE_UI, 0},
                       Case{"missing.htm", RDFS_TYPE_UI, 0}, Case{"init.htm", RDFS_TYPE_FONT, 0},
                       Case{"init.htm", 4, 0}, Case{"../secret.txt", RDFS_TYPE_UI, 0}, Case{nullptr, RDFS_TYPE_UI, 0}}) {
    SCOPED_TRACE(c.path ? c.path : "(null)");
    EXPECT_EQ(sdk_rdfs_exists(c.path, c.type), c.exists);
    if (!c.path || c.type == 4) continue;
    RdfsFile *f = sdk_rdfs_open(c.path, c.type);
    EXPECT_EQ(f != nullptr, c.exists == 1);
    if (f) sdk_rdfs_close(f);
  }
  libsdktest::LogCapture::clear();
  EXPECT_EQ(sdk_rdfs_exists("missing.htm", RDFS_TYPE_UI), 0);
  EXPECT_EQ(libsdktest::LogCapture::all().find("assert failed!"), std::string::npos) << libsdktest::LogCapture::all();
  EXPECT_EQ(sdk_rdfs_open("missing.htm", RDFS_TYPE_UI), nullptr);
  EXPECT_NE(libsdktest::LogCapture::all().find("assert failed!"), std::string::npos);
  // The probe holds nothing open: a handle opened after it reads its member whole.
  RdfsFile *f = sdk_rdfs_open("images/a.png", RDFS_TYPE_UI);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(readAll(f), pattern(100, 1));
  sdk_rdfs_close(f);
}

TEST_F(Rdfs, ZipUpdateUnpacksIntoTheUnzippedFolder) {
  golden("ui.dat", 2, true, kMembers);
  writeFile(dir_ / "pkg/htmldata/index.htm", "new index");
  run("cd pkg && zip -q -r ../ui.zip htmldata");
  std::string zip = readFile(dir_ / "ui.zip");
  start("tavrix-ui-file = ui.dat\n");
  EXPECT_EQ(sdk_rdfs_zip_update(zip.data(), static_cast<int>(zip.size())), -1);  // no zip-ui-path
  sdk_rdfs_exit();
  start("tavrix-ui-file = ui.dat\nzip-ui-path = unzipped\n");
  EXPECT_EQ(sdk_rdfs_zip_update(zip.data(), static_cast<int>(zip.size())), 1);
  RdfsFile *f = sdk_rdfs_open("htmlData/index.htm", RDFS_TYPE_UI);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(readAll(f), "new index");
  sdk_rdfs_close(f);
}

TEST_F(Rdfs, LoadCachesByTypeAndNameAndRetriesFailures) {
  golden("ui.dat", 2, true, kMembers);
  golden("font.dat", 0, true, {{"init.htm", "a font file by the same name"}});
  start("tavrix-ui-file = ui.dat\ntavrix-font-file = //font.dat\nzip-ui-path = unzipped\n");
  char *data = nullptr;
  int length = 0;
  ASSERT_EQ(sdk_rdfs_load("init.htm", RDFS_TYPE_UI, &data, &length), 0);
  EXPECT_EQ(std::string(data, static_cast<size_t>(length)), "<html>home</html>");
  EXPECT_EQ(data[length], '\0');
  char *again = nullptr;
  ASSERT_EQ(sdk_rdfs_load("INIT.HTM", RDFS_TYPE_UI, &again, &length), 0);
  EXPECT_EQ(again, data);
  // The same name of the other type is another resource.
  char *font = nullptr;
  ASSERT_EQ(sdk_rdfs_load("init.htm", RDFS_TYPE_FONT, &font, &length), 0);
  EXPECT_NE(font, data);
  EXPECT_EQ(std::string(font, static_cast<size_t>(length)), "a font file by the same name");

  EXPECT_EQ(sdk_rdfs_load("late.htm", RDFS_TYPE_UI, &data, &length), -1);
  EXPECT_EQ(sdk_rdfs_load("late.htm", RDFS_TYPE_UI, &data, &length), -1);
  writeFile(dir_ / "unzipped/late.htm", "arrived");
  ASSERT_EQ(sdk_rdfs_load("late.htm", RDFS_TYPE_UI, &data, &length), 0);
  EXPECT_EQ(std::string(data, static_cast<size_t>(length)), "arrived");
  EXPECT_EQ(sdk_rdfs_load(nullptr, RDFS_TYPE_UI, &data, &length), -1);
  EXPECT_EQ(sdk_rdfs_load("init.htm", RDFS_TYPE_UI, nullptr, nullptr), -1);
}

TEST_F(Rdfs, TestModesReadHostDirectories) {
  writeFile(dir_ / "testui/pages/a.htm", "test page");
  writeFile(dir_ / "testfont/f.ttf", "test font");
  start("test-external-ui = yes\ntest-external-ui-localpath = testui\n"
        "test-external-font = YES\ntest-external-font-localpath = testfont\n");
  for (const char *p : {"pages/a.htm", "/pages/a.htm"}) {
    RdfsFile *f = sdk_rdfs_open(p, RDFS_TYPE_UI);
    ASSERT_NE(f, nullptr) << p;
    EXPECT_EQ(sdk_rdfs_get_flags(f), RDFS_FLAG_TEST_FILE);
    EXPECT_EQ(readAll(f), "test page");
    sdk_rdfs_close(f);
  }
  RdfsFile *font = sdk_rdfs_open("f.ttf", RDFS_TYPE_FONT);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(readAll(font), "test font");
  sdk_rdfs_close(font);
  EXPECT_EQ(sdk_rdfs_open("../config.ini", RDFS_TYPE_UI), nullptr);
}

TEST_F(Rdfs, ManyThreadsShareOneImage) {
  std::vector<Member> members;
  for (int i = 0; i < 16; ++i) members.push_back({"m" + std::to_string(i) + ".bin", pattern(5000 + i * 13, i)});
  golden("ui.dat", 2, true, members);
  start("tavrix-ui-file = ui.dat\n");
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  std::vector<char *> loaded(8, nullptr);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 40; ++round) {
        int i = (t * 5 + round) % 16;
        RdfsFile *f = sdk_rdfs_open(members[static_cast<size_t>(i)].name.c_str(), RDFS_TYPE_UI);
        if (!f || readAll(f) != members[static_cast<size_t>(i)].bytes) ++failures;
        if (f) sdk_rdfs_close(f);
      }
      int length = 0;
      if (sdk_rdfs_load("m3.bin", RDFS_TYPE_UI, &loaded[static_cast<size_t>(t)], &length) != 0) ++failures;
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  for (char *p : loaded) EXPECT_EQ(p, loaded[0]);
}

TEST_F(Rdfs, ResourceFilesAsDataStreams) {
  golden("ui.dat", 2, true, kMembers);
  EXPECT_EQ(DataStream_newRDFSStream("images/a.png", RDFS_TYPE_UI), nullptr);  // no layer yet
  start("tavrix-ui-file = ui.dat\n");
  DataStream *s = DataStream_newRDFSStream("IMAGES/A.PNG", RDFS_TYPE_UI);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(DataStream_getTotalSize(s), 100);
  std::string out(100, '\0');
  EXPECT_EQ(DataStream_seek(s, 40, DATASTREAM_SEEK_SET), 40);
  EXPECT_EQ(DataStream_read(s, out.data(), 100), 60);
  EXPECT_EQ(out.substr(0, 60), pattern(100, 1).substr(40));
  EXPECT_EQ(DataStream_write(s, "x", 1), -1);  // read-only
  DataStream_delete(s);
  EXPECT_EQ(DataStream_newRDFSStream("missing.htm", RDFS_TYPE_UI), nullptr);
  sdk_rdfs_exit();
  EXPECT_EQ(DataStream_newRDFSStream("images/a.png", RDFS_TYPE_UI), nullptr);
}

TEST_F(Rdfs, HandlesOutliveTheLayer) {
  golden("ui.dat", 0, true, kMembers);
  start("tavrix-ui-file = ui.dat\n");
  RdfsFile *f = sdk_rdfs_open("images/a.png", RDFS_TYPE_UI);
  ASSERT_NE(f, nullptr);
  sdk_rdfs_exit();
  start("tavrix-ui-file = ui.dat\n");
  RdfsFile *g = sdk_rdfs_open("init.htm", RDFS_TYPE_UI);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(readAll(f), pattern(100, 1));
  EXPECT_EQ(sdk_rdfs_close(f), 0);
  EXPECT_EQ(readAll(g), "<html>home</html>");
  EXPECT_EQ(sdk_rdfs_close(g), 0);
}

}  // namespace
