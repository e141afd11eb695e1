// The zip reader against archives made by `zip` at test time, compared with `unzip -p`.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "datastream.h"
#include "libsdk_test_env.h"
#include "sdk_zip.h"

namespace {

using libsdktest::fs::path;

class ZipReader : public libsdktest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // A compressible text (deflated), random bytes (stored by zip), a member in a folder, an
    // empty file.
    std::string text;
    for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i) + " of the page\n";
    writeFile(dir_ / "src/page.htm", text);
    // Bytes of a fixed linear congruential sequence: incompressible, and the same every run.
    std::string noise(3000, '\0');
    uint32_t state = 12345;
    for (char &c : noise) {
      state = state * 1103515245u + 12345u;
      c = static_cast<char>(state >> 24);
    }
    writeFile(dir_ / "src/noise.bin", noise);
    writeFile(dir_ / "src/images/logo.png", std::string(500, 'x') + "logo");
    writeFile(dir_ / "src/empty.txt", "");
  }

  // Members of the archive as `unzip -p` gives them.
  std::string unzipped(const std::string &archive, const std::string &member) {
    return run("unzip -p " + quote(archive) + " " + quote(member));
  }
  std::vector<std::string> memberNames(const std::string &archive) {
    std::vector<std::string> names;
    std::string list = run("zipinfo -1 " + quote(archive));
    size_t start = 0;
    while (start < list.size()) {
      size_t nl = list.find('\n', start);
      std::string name = list.substr(start, nl - start);
      if (!name.empty() && name.back() != '/') names.push_back(name);
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    return names;
  }

  // Every member read by name equals `unzip -p`, through memory and through a FILE* source.
  void expectSameAsUnzip(const std::string &archive) {
    std::string bytes = readFile(dir_ / archive);
    auto names = memberNames(archive);
    ASSERT_FALSE(names.empty());

    ZipArchive *mem = zip_open(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr, zip_inflate_raw);
    ASSERT_NE(mem, nullptr) << archive;
    FILE *fp = std::fopen(archive.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    ZipSource source;
    ASSERT_EQ(zip_source_init_file(&source, fp), 0);
    ZipArchive *viaFile = zip_openWithFile(&source, nullptr, zip_inflate_raw);
    ASSERT_NE(viaFile, nullptr) << archive;

    for (const auto &name : names) {
      SCOPED_TRACE(archive + ": " + name);
      std::string expected = unzipped(archive, name);
      for (ZipArchive *a : {mem, viaFile}) {
        const void *data = nullptr;
        uint32_t size = 0;
        ASSERT_EQ(zip_read(a, name.c_str(), &data, &size), 0);
        ASSERT_EQ(size, expected.size());
        EXPECT_EQ(std::memcmp(data, expected.data(), size), 0);
        // A second read is answered from the cache with the same buffer.
        const void *again = nullptr;
        ASSERT_EQ(zip_read(a, name.c_str(), &again, &size), 0);
        EXPECT_EQ(again, data);
      }
    }
    zip_close(mem);
    zip_close(viaFile);
    std::fclose(fp);
  }
};

TEST_F(ZipReader, ArchivesOfEveryShapeReadLikeUnzip) {
  // Deflated and stored members with zip's extra fields (timestamps, owner ids).
  run("cd src && zip -q -r ../plain.zip .");
  // Every member stored.
  run("cd src && zip -q -0 -r ../stored.zip .");
  // An archive comment.
  run("cd src && echo 'a comment for the archive' | zip -q -z -r ../comment.zip .");
  // Junk ahead of the archive: every offset shifts.
  run("head -c 777 /dev/urandom > junk.bin && cat junk.bin plain.zip > prefixed.zip");
  // A streamed member: written to a pipe, so its local header defers CRC and sizes to a data
  // descriptor (flag bit 3).
  run("cat src/page.htm | zip -q -fz- - - | cat > streamed.zip");
  for (const char *archive : {"plain.zip", "stored.zip", "comment.zip", "prefixed.zip", "streamed.zip"}) {
    SCOPED_TRACE(archive);
    expectSameAsUnzip(archive);
  }
  std::string streamed = readFile(dir_ / "streamed.zip");
  ASSERT_GT(streamed.size(), 8u);
  EXPECT_TRUE(streamed[6] & 8) << "the streamed member should carry a data descriptor";
}

TEST_F(ZipReader, NamesIndexLookupAndEntries) {
  run("cd src && zip -q -r ../plain.zip page.htm images empty.txt");
  std::string bytes = readFile(dir_ / "plain.zip");
  ZipArchive *a = zip_open(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr, zip_inflate_raw);
  ASSERT_NE(a, nullptr);
  // Directories count as entries but are not names.
  EXPECT_EQ(zip_get_count(a), 4);
  int count = 0;
  const char *const *names = zip_get_names(a, &count);
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(names[0], "page.htm");
  EXPECT_STREQ(names[1], "images/logo.png");
  EXPECT_STREQ(names[2], "empty.txt");

  const void *data = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(zip_read(a, "IMAGES/LOGO.PNG", &data, &size), 0);
  EXPECT_EQ(std::string(static_cast<const char *>(data), size), std::string(500, 'x') + "logo");
  ASSERT_EQ(zip_read(a, "empty.txt", &data, &size), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(zip_read(a, "missing.htm", &data, &size), -1);

  ZipEntryInfo info;
  ASSERT_EQ(zip_get_entry_info(a, 1, &info), 0);
  EXPECT_STREQ(info.name, "images/");
  EXPECT_EQ(info.isDirectory, 1);
  EXPECT_EQ(zip_get_entry_info(a, 4, &info), -1);
  EXPECT_EQ(zip_get_entry_info(a, -1, &info), -1);

  // By entry number into a caller's buffer: exact size works, one byte less is refused.
  std::string page = readFile(dir_ / "src/page.htm");
  std::vector<char> buffer(page.size());
  EXPECT_EQ(zip_unzip(a, 0, buffer.data(), static_cast<uint32_t>(page.size() - 1)), -2);
  ASSERT_EQ(zip_unzip(a, 0, buffer.data(), static_cast<uint32_t>(buffer.size())), static_cast<int>(page.size()));
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), page);
  EXPECT_EQ(zip_unzip(a, 1, buffer.data(), static_cast<uint32_t>(buffer.size())), -1);  // a directory
  EXPECT_EQ(zip_unzip(a, 9, buffer.data(), static_cast<uint32_t>(buffer.size())), -2);
  EXPECT_EQ(zip_new_stream(a, "page.htm"), nullptr);

  // Into a stream.
  for (const char *member : {"page.htm", "Images/Logo.png"}) {
    DataStream *stream = DataStream_new(256);
    ASSERT_EQ(zip_readToStream(a, member, stream), 0);
    std::string expected = unzipped("plain.zip", member == std::string("page.htm") ? "page.htm" : "images/logo.png");
    ASSERT_EQ(DataStream_getTotalSize(stream), static_cast<long>(expected.size()));
    std::string got(expected.size(), '\0');
    EXPECT_EQ(DataStream_read(stream, got.data(), static_cast<long>(got.size())), static_cast<long>(got.size()));
    EXPECT_EQ(got, expected);
    DataStream_delete(stream);
  }
  DataStream *stream = DataStream_new(0);
  EXPECT_EQ(zip_readToStream(a, "missing.htm", stream), -1);
  DataStream_delete(stream);
  EXPECT_EQ(zip_get_root_dir(a), nullptr);
  zip_close(a);
}

TEST_F(ZipReader, RootDirectoryIsAnEmptyFirstEntry) {
  writeFile(dir_ / "tree/htmldata/index.htm", "<html/>");
  run("cd tree && zip -q -r ../rooted.zip htmldata");
  std::string bytes = readFile(dir_ / "rooted.zip");
  ZipArchive *a = zip_open(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(zip_get_root_dir(a), "htmldata/");
  zip_close(a);
}

TEST_F(ZipReader, BrokenInputIsRefused) {
  run("cd src && zip -q -r ../plain.zip page.htm");
  std::string good = readFile(dir_ / "plain.zip");
  struct Bad {
    const char *what;
    std::string bytes;
  };
  std::string noEnd = good;
  noEnd[noEnd.rfind("PK\x05\x06")] = 'X';
  std::string multiDisk = good;
  multiDisk[good.rfind("PK\x05\x06") + 4] = 1;
  const std::vector<Bad> bad = {
      {"empty", ""}, {"four bytes", "PK\x05\x06"}, {"no end record", noEnd},
      {"end record claims another disk", multiDisk}, {"truncated", good.substr(0, good.size() / 2)},
  };
  for (const auto &b : bad) {
    SCOPED_TRACE(b.what);
    EXPECT_EQ(zip_open(b.bytes.data(), static_cast<uint32_t>(b.bytes.size()), nullptr, nullptr), nullptr);
  }
  ZipSource incomplete{};
  EXPECT_EQ(zip_openWithFile(&incomplete, nullptr, nullptr), nullptr);
}

// Offsets of the first central header and of the local header it names.
size_t centralHeader(const std::string &zip) { return zip.find("PK\x01\x02"); }

void put32(std::string &s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

TEST_F(ZipReader, DeclaredSizesAreCheckedBeforeAnythingIsAllocated) {
  run("cd src && zip -q -r ../plain.zip page.htm");
  std::string zip = readFile(dir_ / "plain.zip");
  // Claim an uncompressed size near 4 GiB in both headers.
  put32(zip, 22, 0xFFFFFFF0u);
  put32(zip, centralHeader(zip) + 24, 0xFFFFFFF0u);
  ZipArchive *a = zip_open(zip.data(), static_cast<uint32_t>(zip.size()), nullptr, nullptr);
  ASSERT_NE(a, nullptr);
  const void *data = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(zip_read(a, "page.htm", &data, &size), -1);
  zip_close(a);
}

TEST_F(ZipReader, MethodOtherThanStoreOrDeflateIsAStructuralError) {
  std::string big;
  for (int i = 0; i < 3000; ++i) big += std::to_string(i) + "\n";
  writeFile(dir_ / "m/a.txt", big);
  writeFile(dir_ / "m/b.txt", big + "b");
  writeFile(dir_ / "m/c.txt", big + "c");
  writeFile(dir_ / "m/d.txt", big + "d");
  run("cd m && zip -q ../mixed.zip a.txt b.txt && zip -q -Z bzip2 ../mixed.zip c.txt && zip -q ../mixed.zip d.txt");
  std::string bytes = readFile(dir_ / "mixed.zip");
  ASSERT_NE(run("unzip -v mixed.zip").find("BZip2"), std::string::npos);
  ZipArchive *a = zip_open(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr, nullptr);
  ASSERT_NE(a, nullptr);
  const void *data = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(zip_read(a, "a.txt", &data, &size), 0);
  EXPECT_EQ(zip_read(a, "c.txt", &data, &size), -1);
  EXPECT_EQ(zip_get_status(a), 0);
  zip_close(a);

  // Unpacking writes the members ahead of the bad one and reports the structural error.
  EXPECT_EQ(zip_file_save_to_flash(bytes.data(), static_cast<int>(bytes.size()), "out"), 0);
  EXPECT_EQ(readFile(dir_ / "out/a.txt"), big);
  EXPECT_EQ(readFile(dir_ / "out/b.txt"), big + "b");
  EXPECT_FALSE(libsdktest::fs::exists(dir_ / "out/c.txt"));
  EXPECT_FALSE(libsdktest::fs::exists(dir_ / "out/d.txt"));
}

TEST_F(ZipReader, UnpackingWritesEveryLevelAndDropsHtmlData) {
  writeFile(dir_ / "site/htmldata/a/b.htm", "deep page");
  writeFile(dir_ / "site/htmldata/index.htm", "index");
  writeFile(dir_ / "site/other/x.txt", "other");
  run("zip -q -r site.zip site");
  std::string bytes = readFile(dir_ / "site.zip");
  ASSERT_EQ(zip_file_save_to_flash(bytes.data(), static_cast<int>(bytes.size()), "x"), 1);
  EXPECT_EQ(readFile(dir_ / "x/a/b.htm"), "deep page");
  EXPECT_EQ(readFile(dir_ / "x/index.htm"), "index");
  EXPECT_EQ(readFile(dir_ / "x/site/other/x.txt"), "other");
  // A second unpacking overwrites.
  writeFile(dir_ / "site/htmldata/index.htm", "index 2");
  run("rm site.zip && zip -q -r site.zip site");
  bytes = readFile(dir_ / "site.zip");
  ASSERT_EQ(zip_file_save_to_flash(bytes.data(), static_cast<int>(bytes.size()), "x/"), 1);
  EXPECT_EQ(readFile(dir_ / "x/index.htm"), "index 2");

  EXPECT_EQ(zip_file_save_to_flash(nullptr, 10, "x"), 0);
  EXPECT_EQ(zip_file_save_to_flash(bytes.data(), static_cast<int>(bytes.size()), nullptr), 0);
  EXPECT_EQ(zip_file_save_to_flash(bytes.data(), static_cast<int>(bytes.size()), std::string(200, 'd').c_str()), 0);
}

TEST_F(ZipReader, MemberNamesCannotClimbOutOfTheTarget) {
  // Python's zipfile writes names as given, which zip itself would never do.
  run(std::string(LIBSDK_PYTHON) + " -c \"import zipfile\n"
      "z = zipfile.ZipFile('evil.zip', 'w', zipfile.ZIP_DEFLATED)\n"
      "z.writestr('ok.txt', 'fine')\n"
      "z.writestr('../up.txt', 'escaped')\n"
      "z.writestr('a/../../up2.txt', 'escaped')\n"
      "z.writestr('..\\\\\\\\back.txt', 'escaped')\n"
      "z.writestr('/abs.txt', 'escaped')\n"
      "z.writestr('c:/drive.txt', 'escaped')\n"
      "z.writestr('d/' * 140 + 'long.txt', 'too long')\n"
      "z.writestr('last.txt', 'last')\n"
      "z.close()\"");
  std::string bytes = readFile(dir_ / "evil.zip");
  ASSERT_FALSE(bytes.empty());
  libsdktest::fs::create_directories(dir_ / "in/target");
  ASSERT_EQ(zip_file_save_to_flash(bytes.data(), static_cast<int>(bytes.size()), "in/target"), 1);
  EXPECT_EQ(readFile(dir_ / "in/target/ok.txt"), "fine");
  EXPECT_EQ(readFile(dir_ / "in/target/last.txt"), "last");
  for (const char *p : {"in/up.txt", "up2.txt", "in/up2.txt", "in/back.txt", "abs.txt", "in/target/abs.txt"})
    EXPECT_FALSE(libsdktest::fs::exists(dir_ / p)) << p;
  std::string overlong;
  for (int i = 0; i < 140; ++i) overlong += "d/";
  overlong += "long.txt";
  EXPECT_FALSE(libsdktest::fs::exists(dir_ / "in/target" / overlong));

  // The overlong name is not readable by name either, and does not hide the others.
  ZipArchive *a = zip_open(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr, nullptr);
  ASSERT_NE(a, nullptr);
  const void *data = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(zip_read(a, overlong.c_str(), &data, &size), -1);
  EXPECT_EQ(zip_read(a, "last.txt", &data, &size), 0);
  zip_close(a);
}

}  // namespace
