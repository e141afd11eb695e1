// File and stream-event messages: a file's content lands in the cache under its path (plain,
// inflated, or kept compressed as the carousel's convention says), a file that cannot be
// stored whole is removed and not ready, and stream events take their names and ids.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "datastream.h"
#include "dsmcc_oc_biop.h"
#include "dsmcc_memory.h"
#include "dsmcc_oc_ctrl.h"
#include "dsmcc_oc_cache_fixture.h"
#include "dvbcore_mem.h"
#include "sdk_ffs.h"
#include "uvo_ffs.h"

namespace {

using dsmcctest::Bytes;
using dsmcctest::Chain;
using dsmcctest::deflated;
using dsmcctest::put;

void append(Bytes &b, const Bytes &more) { b.insert(b.end(), more.begin(), more.end()); }
Bytes bytesOf(const std::string &s) { return Bytes(s.begin(), s.end()); }

// One BIOP message with a 4-byte object key and no service contexts.
Bytes message(uint32_t key, uint32_t kind, const Bytes &info, const Bytes &body) {
  Bytes m = bytesOf("BIOP");
  put(m, 0x0100, 2);
  put(m, 0, 1);
  put(m, 0, 1);
  const size_t sizeAt = m.size();
  put(m, 0, 4);
  put(m, 4, 1);
  put(m, key, 4);
  put(m, 4, 4);
  put(m, kind, 4);
  put(m, info.size(), 2);
  append(m, info);
  put(m, 0, 1);
  put(m, body.size(), 4);
  append(m, body);
  const size_t size = m.size() - sizeAt - 4;
  for (int i = 0; i < 4; ++i) m[sizeAt + static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (24 - 8 * i));
  return m;
}

// A file message: ContentSize and the file-time descriptor, then the content.
Bytes fileMessage(uint32_t key, const Bytes &content, int32_t time = 0) {
  Bytes info;
  put(info, content.size(), 8);
  if (time) {
    put(info, 0xF5, 1);
    put(info, 4, 1);
    put(info, static_cast<uint32_t>(time), 4);
  }
  Bytes body;
  put(body, content.size(), 4);
  append(body, content);
  return message(key, BIOP_KIND_FIL, info, body);
}

// Bytes that do not compress much, so that their zlib form is about as large.
Bytes noise(size_t n, uint32_t seed) {
  Bytes b(n);
  for (auto &c : b) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<uint8_t>(seed >> 16);
  }
  return b;
}

class FileMessages : public dsmcctest::CacheTest {
 protected:
  // The results of every message of the module, until one fails or the module ends.
  std::vector<int> decode(const Bytes &bytes, uint16_t moduleId = 1, uint32_t flags = 0) {
    Chain chain(bytes);
    module_ = OCModule{};
    module_.module_id = moduleId;
    module_.flags = flags;
    std::vector<int> results;
    for (int64_t consumed = 0; consumed < static_cast<int64_t>(bytes.size());) {
      const int n = decodeBIOPMessage(data_, &module_, &chain.stream);
      results.push_back(n);
      if (n <= 0) break;
      consumed += n;
    }
    return results;
  }
  void convention(const char *incompressible) {
    c_->flags |= DSMCC_OC_FLAG_BROADCASTER_CONVENTION;
    DVBC_FREE(c_->incompressible_ext);
    c_->incompressible_ext = incompressible ? DVBC_STRDUP(incompressible) : nullptr;
  }

  // A file its directory named while the paths are not made yet: no full path.
  OCFile *named(uint32_t key, const char *name) {
    OCFile *f = obtainFileByObjectKey(data_, key);
    const size_t length = std::strlen(name);
    f->name = static_cast<char *>(dsmcc_malloc(length + 1, __FILE__, __LINE__));
    std::memcpy(f->name, name, length + 1);
    f->nameLength = static_cast<uint8_t>(length);
    return f;
  }

  OCModule module_{};
};

constexpr uint32_t kFilesCompressed = 1u << 6;

// The fixture's module: every file stored under its placeholder, then moved to its path; the
// content equals the sidecar's, the file time is read and a stored file met again is written
// anew.
TEST_F(FileMessages, TheFixtureModuleStoresEveryFile) {
  const dsmcctest::OcFixture fixture = dsmcctest::OcFixture::load();
  const Bytes &module = fixture.modules.at(0);
  for (int n : decode(module, 0)) ASSERT_GT(n, 0);
  OCFile *index = obtainFileByObjectKey(data_, 1);
  ASSERT_NE(index, nullptr);
  EXPECT_TRUE(index->flags & OCFILE_READY);
  EXPECT_TRUE(index->flags & OCFILE_GENERATED_PATH);
  EXPECT_STREQ(index->fullPath, "/OC01010a/unknown-file_1.dat");
  ASSERT_EQ(DSMCCOCData_createFullPaths(data_), 0);
  const std::string html = "<html><body>carousel</body></html>\n";
  EXPECT_EQ(load("/OC01010a/index.htm"), bytesOf(html));
  EXPECT_EQ(load("/OC01010a/pages/a.txt"), bytesOf("a\n"));
  EXPECT_EQ(load("/OC01010a/pages/b.bin").size(), 9000u);
  EXPECT_EQ(index->size, static_cast<int32_t>(html.size()));
  EXPECT_EQ(sdk_ffs_file_exist("/OC01010a/unknown-file_1.dat", SDK_FFS_KIND_CACHE), 0);

  // The same file in a new module version: its descriptors closed and the file written anew.
  const Bytes again = fileMessage(1, bytesOf("new content"), 0x12345678);
  EXPECT_EQ(decode(again, 0), std::vector<int>{static_cast<int>(again.size())});
  EXPECT_TRUE(logged("file '/OC01010a/index.htm' ready,  update it and notify applications"));
  EXPECT_EQ(load("/OC01010a/index.htm"), bytesOf("new content"));
  EXPECT_TRUE(index->flags & OCFILE_READY);
  EXPECT_EQ(OCFile_getFileTime(index), 0x12345678);
  EXPECT_FALSE(index->flags & OCFILE_CHANGED) << "an ordinary module's file is not announced again";

  // The stock application's dynamic module keeps its stored files through a new version: the
  // file is announced once its new content is stored, not only when the version changed.
  c_->flags2 |= DSMCC_OC_FLAGS2_STOCK;
  data_->flags &= ~DSMCC_OCDATA_FILES_CHANGED;
  const Bytes kept = fileMessage(1, bytesOf("newer content"), 0);
  EXPECT_EQ(decode(kept, 0, OC_MODULE_FLAG_DYNAMIC), std::vector<int>{static_cast<int>(kept.size())});
  EXPECT_EQ(load("/OC01010a/index.htm"), bytesOf("newer content"));
  EXPECT_TRUE(index->flags & OCFILE_CHANGED);
  EXPECT_TRUE(data_->flags & DSMCC_OCDATA_FILES_CHANGED);
  c_->flags2 &= ~DSMCC_OC_FLAGS2_STOCK;
}

// How each file of a module is stored, by the module's compression, the convention, its
// module id and the incompressible extensions.
TEST_F(FileMessages, CompressedModulesByTheConvention) {
  const Bytes plain = bytesOf(std::string(5000, 'h') + "<html>page</html>");
  const Bytes packed = deflated(plain);
  struct Case {
    const char *what;
    bool convention;
    const char *incompressible;
    uint16_t module;
    const char *name;
    bool inflated;  // else stored as carried
    bool marked;
    bool pathMade = true;  // else only named by its directory, stored under its placeholder
  } cases[] = {
      {"no convention: inflated", false, " .gif .jpg", 5, "a.htm", true, false},
      {"convention, module 5: kept compressed and marked", true, " .gif .jpg", 5, "a.htm", false, true},
      {"convention, module 0x20, listed .jpg: unchanged", true, " .gif .jpg", 0x20, "b.JPG", false, false},
      {"convention, module 0x20, .htm: inflated", true, " .gif .jpg", 0x20, "c.htm", true, false},
      {"convention, no list: inflated", true, nullptr, 0x20, "d.jpg", true, false},
      // The name decides, not the placeholder's ".dat".
      {"convention, module 0x20, listed .png, no path yet: unchanged", true, " .gif .png", 0x20, "m.png", false, false,
       false},
      {"convention, module 0x20, .htm, no path yet: inflated", true, " .gif .png", 0x20, "n.htm", true, false, false},
  };
  uint32_t key = 10;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    convention(c.convention ? c.incompressible : nullptr);
    if (!c.convention) c_->flags &= ~DSMCC_OC_FLAG_BROADCASTER_CONVENTION;
    OCFile *f = c.pathMade ? bound(key, c.name) : named(key, c.name);
    const Bytes m = fileMessage(key, packed);
    EXPECT_EQ(decode(m, c.module, kFilesCompressed), std::vector<int>{static_cast<int>(m.size())});
    if (!c.pathMade) {
      EXPECT_TRUE(f->flags & OCFILE_GENERATED_PATH) << f->fullPath;
    }
    EXPECT_EQ(load(f->fullPath), c.inflated ? plain : packed);
    EXPECT_TRUE(f->flags & OCFILE_READY);
    EXPECT_EQ((f->flags & OCFILE_COMPRESSED) != 0, c.marked);
    ++key;
  }
  // An uncompressed module stores zlib bytes as they are.
  OCFile *f = bound(key, "e.htm");
  const Bytes m = fileMessage(key, packed);
  EXPECT_EQ(decode(m, 0x20, 0), std::vector<int>{static_cast<int>(m.size())});
  EXPECT_EQ(load(f->fullPath), packed);
}

// Content that does not inflate whole fails the message with -10: the file is neither ready
// nor left in the cache; the messages before it keep what they stored.
TEST_F(FileMessages, CompressedContentCutShortFails) {
  const Bytes plain = noise(20000, 7);
  Bytes cut = deflated(plain);
  cut.resize(cut.size() - 10);
  Bytes broken = deflated(plain);
  broken[broken.size() / 2] ^= 0xFF;
  broken[broken.size() / 2 + 1] ^= 0xFF;
  for (const Bytes &content : {cut, broken}) {
    resetTree();
    OCFile *before = bound(1, "before.txt");
    OCFile *f = bound(2, "cut.htm");
    Bytes module = fileMessage(1, deflated(bytesOf("kept")));
    const int first = static_cast<int>(module.size());
    append(module, fileMessage(2, content));
    EXPECT_EQ(decode(module, 0x20, kFilesCompressed), (std::vector<int>{first, -10}));
    EXPECT_TRUE(before->flags & OCFILE_READY);
    EXPECT_EQ(load(before->fullPath), bytesOf("kept"));
    EXPECT_FALSE(f->flags & OCFILE_READY);
    EXPECT_EQ(sdk_ffs_file_exist(f->fullPath, SDK_FFS_KIND_CACHE), 0);
  }
  EXPECT_TRUE(logged("compressed data cut short"));
}

// A cache that runs full: the file is removed and not ready, the message still answers its
// length and the module's next file is stored; inflated content up to 64 KiB is tried once
// more with 128 KiB more room, larger content is not.
TEST_F(FileMessages, AFullCacheLeavesNoTruncatedFile) {
  OCFile *big = bound(1, "big.bin");
  OCFile *small = bound(2, "small.txt");
  OCFile *inflatedSmall = bound(3, "small.htm");
  OCFile *inflatedLarge = bound(4, "large.htm");
  ASSERT_NO_FATAL_FAILURE(fillCache(20000));
  Bytes module = fileMessage(1, noise(60000, 1));
  const int bigLength = static_cast<int>(module.size());
  const Bytes tail = fileMessage(2, bytesOf("fits"));
  append(module, tail);
  EXPECT_EQ(decode(module), (std::vector<int>{bigLength, static_cast<int>(tail.size())}));
  EXPECT_FALSE(big->flags & OCFILE_READY);
  EXPECT_EQ(sdk_ffs_file_exist(big->fullPath, SDK_FFS_KIND_CACHE), 0);
  EXPECT_TRUE(small->flags & OCFILE_READY);
  EXPECT_EQ(load(small->fullPath), bytesOf("fits"));

  sdktest::Capture::clear();
  const Bytes wide = fileMessage(3, deflated(Bytes(200000, 'x')));  // a few hundred bytes
  EXPECT_EQ(decode(wide, 0x20, kFilesCompressed), std::vector<int>{static_cast<int>(wide.size())});
  EXPECT_FALSE(inflatedSmall->flags & OCFILE_READY);
  EXPECT_EQ(sdk_ffs_file_exist(inflatedSmall->fullPath, SDK_FFS_KIND_CACHE), 0);
  EXPECT_EQ(countLogged("[flag_write_error]write error"), 2) << "tried once more";

  sdktest::Capture::clear();
  const Bytes large = fileMessage(4, deflated(noise(70000, 2)));
  ASSERT_GT(large.size(), 0x10000u);
  EXPECT_EQ(decode(large, 0x20, kFilesCompressed), std::vector<int>{static_cast<int>(large.size())});
  EXPECT_FALSE(inflatedLarge->flags & OCFILE_READY);
  EXPECT_EQ(countLogged("[flag_write_error]write error"), 1) << "content above 64 KiB is not tried again";
}

// Lengths that lie: a content length past the message, and messages that are only a header.
TEST_F(FileMessages, LengthsAreCheckedAgainstTheMessage) {
  {
    Bytes m = fileMessage(1, bytesOf("0123456789"));
    // The content length (after the 4-byte body length) made one byte larger than the body.
    const size_t at = m.size() - 10 - 4;
    m[at + 3] = 11;
    EXPECT_EQ(decode(m), std::vector<int>{0});
    EXPECT_EQ(data_->fileFill, OCFILE_BLOCK_SLOTS) << "no file record made";
  }
  // A message of only a header (messageBody_length 0) answers the header's length and the next
  // message is read right after it; a "str" message is passed over whole.
  const Bytes before[] = {message(9, BIOP_KIND_FIL, Bytes(8, 0), {}), message(5, BIOP_KIND_STR, Bytes(12, 0), Bytes(20, 0))};
  uint32_t key = 2;
  for (const Bytes &first : before) {
    Bytes m = first;
    OCFile *f = bound(key, ("after" + std::to_string(key)).c_str());
    const Bytes next = fileMessage(key, bytesOf("after"));
    append(m, next);
    EXPECT_EQ(decode(m), (std::vector<int>{static_cast<int>(first.size()), static_cast<int>(next.size())}));
    EXPECT_EQ(load(f->fullPath), bytesOf("after"));
    ++key;
  }
}

// A stream-event message: duration, names and ids into the record of its key; met again it
// names its events afresh; without a record it is logged and passed over; a name past the
// objectInfo fails the message.
TEST_F(FileMessages, StreamEvents) {
  auto ste = [](uint32_t key, const std::vector<std::pair<std::string, uint16_t>> &events, int nameExtra = 0) {
    Bytes info;
    put(info, 3, 1);
    append(info, bytesOf("abc"));
    put(info, 2, 4);       // seconds
    put(info, 500000, 4);  // microseconds
    put(info, 0, 3);
    put(info, events.size(), 2);
    for (const auto &[name, id] : events) {
      put(info, name.size() + 1 + static_cast<size_t>(nameExtra), 1);
      append(info, bytesOf(name));
      put(info, 0, 1);
    }
    Bytes body;
    put(body, 1, 1);
    put(body, 0, 2);
    put(body, 0x0D, 2);
    put(body, 0x0a, 2);
    put(body, 0, 1);
    put(body, events.size(), 1);
    for (const auto &e : events) put(body, e.second, 2);
    return message(key, BIOP_KIND_STE, info, body);
  };
  OCStreamEvent *e = DSMCCOCData_obtainStreamEvent(data_, 7);
  ASSERT_NE(e, nullptr);
  const Bytes m = ste(7, {{"start", 0x10}, {"stop", 0x11}});
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(decode(m), std::vector<int>{static_cast<int>(m.size())});
    ASSERT_EQ(e->numNames, 2);
    EXPECT_STREQ(e->eventNames[0], "start");
    EXPECT_STREQ(e->eventNames[1], "stop");
    EXPECT_EQ(e->eventIds[1], 0x11);
    EXPECT_EQ(e->duration, 2500u);
  }
  int index = -1;
  EXPECT_EQ(DSMCCOCData_findEventByEventId(data_, 0x11, &index), e);
  EXPECT_EQ(index, 1);

  const Bytes orphan = ste(8, {{"x", 1}});
  EXPECT_EQ(decode(orphan), std::vector<int>{static_cast<int>(orphan.size())});
  EXPECT_TRUE(logged("[DVBCORE][decodeBIOPMessage]currEvent==NULL!"));

  ASSERT_NE(DSMCCOCData_obtainStreamEvent(data_, 9), nullptr);
  EXPECT_EQ(decode(ste(9, {{"x", 1}}, 40)), std::vector<int>{0});
}

// Hostile binding names of the broadcast: no file is bound or stored under them, the good files
// are stored under their paths, and the cache holds nothing outside the carousel's folder (a
// refused object's content stays under its placeholder name there).
TEST_F(FileMessages, HostileNamesStayInsideTheCarouselFolder) {
  const dsmcctest::OcFixture fixture = dsmcctest::OcFixture::load("dsmcc_oc_hostile");
  for (const auto &[id, bytes] : fixture.modules)
    for (int n : decode(bytes, static_cast<uint16_t>(id))) ASSERT_GT(n, 0) << "module " << id;
  ASSERT_EQ(DSMCCOCData_createFullPaths(data_), 0);
  EXPECT_EQ(load("/OC01010a/index.htm"), bytesOf("<html><body>kept</body></html>\n"));
  EXPECT_EQ(load("/OC01010a/sub/ok.txt"), bytesOf("ok\n"));
  // Six names bind nothing; the 254-byte name is a name but no path: it keeps its placeholder.
  std::vector<std::string> bound;
  std::function<void(const OCDir *)> walk = [&](const OCDir *d) {
    for (const OCFile *f = d->firstFile; f; f = f->nextSibling)
      bound.push_back(f->flags & OCFILE_GENERATED_PATH ? std::string(f->name).substr(0, 3) + "..." : f->fullPath);
    for (const OCDir *s = d->firstSubdir; s; s = s->nextSibling) walk(s);
  };
  walk(data_->gateways[0]);
  std::sort(bound.begin(), bound.end());
  EXPECT_EQ(bound, (std::vector<std::string>{"/OC01010a/index.htm", "/OC01010a/sub/ok.txt", "aaa..."}));
  EXPECT_EQ(countLogged("[DVBCORE][DSMCC][BIOP] binding name refused"), 6);
  EXPECT_EQ(countLogged("[createFullPaths] path refused for 'aaaa"), 1);
  // Every entry of the cache: the carousel's folder, its two files, its subfolder and the
  // placeholders of the refused objects.
  std::vector<std::string> outside, placeholders;
  std::function<void(const std::string &, int)> list = [&](const std::string &dir, int depth) {
    const int h = sdk_ffs_dir_open(dir.c_str(), "m");
    if (h <= 0 || depth > 8) return;
    UvoFFSDirEntry e;
    std::vector<std::pair<int, std::string>> entries;
    while (sdk_ffs_dir_read(h, &e) == 1) entries.emplace_back(e.type, e.name);
    sdk_ffs_dir_close(h);
    for (const auto &[type, name] : entries) {
      const std::string path = (dir == "/" ? "" : dir) + "/" + name;
      if (path.rfind("/OC01010a", 0) != 0) outside.push_back(path);
      if (name.rfind("unknown-file_", 0) == 0) placeholders.push_back(path);
      if (type == UVO_FFS_TYPE_DIR) list(path, depth + 1);
    }
  };
  list("/", 0);
  EXPECT_EQ(outside, std::vector<std::string>{});
  EXPECT_EQ(placeholders.size(), 7u);
}

}  // namespace
