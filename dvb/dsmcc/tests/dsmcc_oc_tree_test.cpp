// The carousel's object tree: its pools, hashes and links, the stream events, the lookups by
// path, marking not ready, use stamps and the release of the whole tree.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "dsmcc_memory.h"
#include "dsmcc_oc_ctrl.h"
#include "dsmcc_oc_data.h"
#include "dsmcc_oc_data_fixture.h"
#include "dvbcore_mem.h"
#include "dvb_flash_env.h"
#include "dvbcore_test_env.h"
#include "sdk_ffs.h"
#include "sdk_print.h"
#include "sdk_test_clock.h"

namespace {

class ObjectTree : public dsmcctest::DataObjectTest {
 protected:
  void SetUp() override {
    DataObjectTest::SetUp();
    fallbackBefore_ = dsmcc_memory_fallbackBlocks();
  }
  OCDir *dir(OCDir *parent, uint32_t key, const std::string &name, bool decoded = true) {
    OCDir *d = obtainDirByObjectkey(data_, key);
    if (!d) return nullptr;
    d->name = dsmcc_strndup(name.data(), name.size());
    d->nameLength = static_cast<uint8_t>(name.size());
    d->parent = parent;
    if (decoded) d->flags |= OCDIR_DECODED;
    OCDir_addSubdir(parent, d);
    return d;
  }
  OCFile *file(OCDir *parent, uint32_t key, const std::string &name) {
    OCFile *f = obtainFileByObjectKey(data_, key);
    if (!f) return nullptr;
    f->name = dsmcc_strndup(name.data(), name.size());
    f->nameLength = static_cast<uint8_t>(name.size());
    f->parent = parent;
    OCDir_addSubfile(parent, f);
    return f;
  }
  // The gateway "/" (decoded, root ready, controller mounted) with "pages" (decoded) holding
  // "sub" (not decoded), and "Media" (decoded).
  void buildTree() {
    gateway_ = DSMCCOCData_obtainGateway(data_, 1, 1);
    ASSERT_NE(gateway_, nullptr);
    gateway_->flags |= OCDIR_DECODED;
    pages_ = dir(gateway_, 2, "pages");
    sub_ = dir(pages_, 3, "sub", false);
    media_ = dir(gateway_, 4, "Media");
    file(gateway_, 10, "index.htm");
    file(pages_, 11, "Index.htm");
    data_->flags |= DSMCC_OCDATA_ROOT_READY;
    c_->flags |= DSMCC_OC_FLAG_MOUNTED;
  }

  OCDir *gateway_ = nullptr, *pages_ = nullptr, *sub_ = nullptr, *media_ = nullptr;
  int fallbackBefore_ = 0;
};

// The same key gives the same record, keys sharing a chain stay apart, and slot 0 of each
// block is its link: the 128th directory and the 256th file start new blocks.
TEST_F(ObjectTree, PoolsHashesAndBlocks) {
  OCDir *first = obtainDirByObjectkey(data_, 0x0);
  // 0x0 and 0x10 fall into the same chain of both hashes.
  OCDir *second = obtainDirByObjectkey(data_, 0x10);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(obtainDirByObjectkey(data_, 0x0), first);
  EXPECT_EQ(obtainDirByObjectkey(data_, 0x10), second);
  EXPECT_EQ(first->hashNext, second);
  EXPECT_EQ(first->parent, first) << "its own parent until a binding names one";
  EXPECT_EQ(first->flags, OCDIR_IN_USE);
  EXPECT_EQ(second->objectKey, 0x10u);

  void *firstBlock = data_->dirBlocks;
  for (uint32_t key = 2; key < 127; ++key) ASSERT_NE(obtainDirByObjectkey(data_, 0x1000 + key), nullptr);
  EXPECT_EQ(data_->dirBlocks, firstBlock) << "127 directories fill one block";
  OCDir *d128 = obtainDirByObjectkey(data_, 0x9999);
  ASSERT_NE(d128, nullptr);
  EXPECT_NE(data_->dirBlocks, firstBlock);
  EXPECT_EQ(*static_cast<void **>(data_->dirBlocks), firstBlock) << "slot 0 links the previous block";
  EXPECT_EQ(data_->dirFill, 2);
  EXPECT_EQ(obtainDirByObjectkey(data_, 0x0), first) << "found across blocks";

  OCFile *f0 = obtainFileByObjectKey(data_, 0x0);
  ASSERT_NE(f0, nullptr);
  EXPECT_EQ(obtainFileByObjectKey(data_, 0x0), f0);
  void *fileBlock = data_->fileBlocks;
  for (uint32_t key = 1; key < 255; ++key) ASSERT_NE(obtainFileByObjectKey(data_, key << 4), nullptr);
  EXPECT_EQ(data_->fileBlocks, fileBlock) << "255 files fill one block";
  ASSERT_NE(obtainFileByObjectKey(data_, 0xABCDEF), nullptr);
  EXPECT_NE(data_->fileBlocks, fileBlock);
  EXPECT_EQ(obtainFileByObjectKey(data_, 254u << 4)->objectKey, 254u << 4);
  EXPECT_EQ(f0->flags, OCFILE_IN_USE);
}

// Gateways: one per key, the list grows by 4, a root is "/" and its own parent.
TEST_F(ObjectTree, Gateways) {
  OCDir *root = DSMCCOCData_obtainGateway(data_, 0x77, 1);
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->name, "/");
  EXPECT_EQ(root->nameLength, 1);
  EXPECT_EQ(root->parent, root);
  EXPECT_EQ(DSMCCOCData_obtainGateway(data_, 0x77, 1), root);
  EXPECT_EQ(obtainDirByObjectkey(data_, 0x77), root) << "a gateway is a directory of the hash";
  EXPECT_TRUE(logged("[obtainGateway] (PID=0x1f0, 0x1/0x1/0x101/0xa) allocate gateway"));
  for (uint32_t key = 1; key <= 4; ++key) {
    OCDir *g = DSMCCOCData_obtainGateway(data_, key, 0);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->name, nullptr);
  }
  EXPECT_EQ(data_->numGateways, 5);
  EXPECT_EQ(data_->gatewayCapacity, 8);
  EXPECT_EQ(data_->gateways[0], root);
}

// Lists of a directory: no duplicates, appended at the end; module ids grow by 32.
TEST_F(ObjectTree, DirectoryLists) {
  OCDir *d = obtainDirByObjectkey(data_, 1);
  OCDir *a = obtainDirByObjectkey(data_, 2);
  OCDir *b = obtainDirByObjectkey(data_, 3);
  EXPECT_EQ(OCDir_addSubdir(d, a), 1);
  EXPECT_EQ(OCDir_addSubdir(d, b), 1);
  EXPECT_EQ(OCDir_addSubdir(d, a), 0);
  EXPECT_EQ(d->firstSubdir, a);
  EXPECT_EQ(a->nextSibling, b);
  EXPECT_EQ(b->nextSibling, nullptr);

  OCFile *f = obtainFileByObjectKey(data_, 1);
  OCFile *g = obtainFileByObjectKey(data_, 2);
  EXPECT_EQ(OCDir_addSubfile(d, f), 1);
  EXPECT_EQ(OCDir_addSubfile(d, g), 1);
  EXPECT_EQ(OCDir_addSubfile(d, g), 0);
  EXPECT_TRUE(logged("[DVBCORE][OCDir_addSubfile]*pfile == subfile!!\n"));
  EXPECT_EQ(d->firstFile, f);
  EXPECT_EQ(f->nextSibling, g);

  for (int id = 0; id < 33; ++id) EXPECT_EQ(OCDir_addSubModuleId(d, static_cast<uint16_t>(0x100 + id)), id + 1);
  EXPECT_EQ(OCDir_addSubModuleId(d, 0x100), 0);
  EXPECT_EQ(OCDir_addSubModuleId(d, 0x120), 0);
  EXPECT_EQ(d->numSubModules, 33);
  EXPECT_EQ(d->subModuleCapacity, 64);
  EXPECT_EQ(OCDir_addSubModuleId(nullptr, 1), -1);
}

// Stream events: the list grows by 8, key -1 never matches, the first record holding an event
// id wins; a release touches only the records up to numEvents.
TEST_F(ObjectTree, StreamEvents) {
  OCStreamEvent *unused = DSMCCOCData_obtainStreamEvent(data_, -1);
  ASSERT_NE(unused, nullptr);
  EXPECT_EQ(DSMCCOCData_findStreamEvent(data_, -1), nullptr);
  std::vector<OCStreamEvent *> made;
  for (int key = 0; key < 8; ++key) made.push_back(DSMCCOCData_obtainStreamEvent(data_, 0x40 + key));
  EXPECT_EQ(data_->numEvents, 9);
  EXPECT_EQ(data_->eventCapacity, 16);
  EXPECT_EQ(DSMCCOCData_findStreamEvent(data_, 0x43), made[3]);
  EXPECT_EQ(DSMCCOCData_findStreamEvent(data_, 0x99), nullptr);

  auto ids = [](OCStreamEvent *e, std::vector<uint16_t> list) {
    e->numNames = static_cast<int32_t>(list.size());
    e->eventIds = static_cast<uint16_t *>(DVBC_CALLOC(list.size(), sizeof(uint16_t)));
    e->eventNames = static_cast<char **>(DVBC_CALLOC(list.size(), sizeof(char *)));
    for (size_t i = 0; i < list.size(); ++i) {
      e->eventIds[i] = list[i];
      e->eventNames[i] = dsmcc_strndup("event", 5);
    }
  };
  ids(made[1], {5, 6, 7});
  ids(made[2], {7, 8});
  int index = -1;
  EXPECT_EQ(DSMCCOCData_findEventByEventId(data_, 7, &index), made[1]);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(DSMCCOCData_findEventByEventId(data_, 8, &index), made[2]);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(DSMCCOCData_findEventByEventId(data_, 9, &index), nullptr);
  EXPECT_EQ(DSMCCOCCtrl_findEventByEventId(c_, 5), made[1]);

  // A slot past numEvents holds a record the tree does not own: the release leaves it alone.
  auto *foreign = static_cast<OCStreamEvent *>(DVBC_CALLOC(1, sizeof(OCStreamEvent)));
  data_->events[data_->numEvents] = foreign;
  DSMCCOCData_reset(data_);
  EXPECT_EQ(data_->numEvents, 0);
  EXPECT_EQ(data_->events, nullptr);
  DVBC_FREE(foreign);
  EXPECT_EQ(dsmcc_memory_fallbackBlocks(), fallbackBefore_);
}

// isDir and findDirByName over one tree: the mount asked for, the root not ready, names with
// case, a trailing '/', a directory not decoded yet.
TEST_F(ObjectTree, DirectoryQueries) {
  ASSERT_NO_FATAL_FAILURE(buildTree());
  struct Case {
    const char *path;
    int isDir;
    OCDir **holder;  // findDirByName's answer; null pointer: none
  };
  OCDir *none = nullptr;
  const Case cases[] = {
      {"/", 1, &gateway_},
      {"/index.htm", 0, &gateway_},
      {"/pages", 1, &gateway_},
      {"/pages/", 1, &pages_},
      {"/pages/a.htm", 0, &pages_},
      {"/Pages/a.htm", 0, &none},
      {"/media", 0, &gateway_},
      {"/Media/", 1, &media_},
      {"/pages/sub", 1, &pages_},
      {"/pages/sub/", 1, &none},  // reached through "pages"; "sub" itself is not decoded
      {"/pages/sub/x/", 0, &none},
      {"/nope/", 0, &none},
  };
  for (const Case &k : cases) {
    EXPECT_EQ(DSMCCOCData_isDir(data_, k.path), k.isDir) << k.path;
    EXPECT_EQ(DSMCCOCData_findDirByName(data_, k.path), *k.holder) << k.path;
  }
  EXPECT_EQ(DSMCCOCCtrl_isDir(c_, "/pages"), 1);
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][DSMCCOCData_isDir] no specify dir in /nope/\n"));
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][DSMCCOCData_findDirByName] no specify dir in /\n"));

  data_->flags &= ~DSMCC_OCDATA_ROOT_READY;
  EXPECT_EQ(DSMCCOCData_isDir(data_, "/"), 0);
  EXPECT_EQ(DSMCCOCData_findDirByName(data_, "/pages/"), nullptr);
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][DSMCCOCData_isDir] gateway not ready, /\n"));
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][findDirByName] gateway not ready, /pages/\n"));
  data_->flags |= DSMCC_OCDATA_ROOT_READY;

  for (int query = 0; query < 2; ++query) {
    c_->flags &= ~DSMCC_OC_FLAG_MOUNTED;
    sdktest::Capture::clear();
    if (query == 0) EXPECT_EQ(DSMCCOCData_isDir(data_, "/pages"), 0);
    else EXPECT_EQ(DSMCCOCData_findDirByName(data_, "/pages/"), nullptr);
    EXPECT_TRUE(c_->flags & DSMCC_OC_FLAG_MOUNTED) << "a mount asked for";
    EXPECT_TRUE(logged("[setFlagAutoMount]"));
  }
}

// Marking not ready clears the files' states (and with alsoDirs the directories' decoded
// bit), keeping records, names and where a file's path is kept.
TEST_F(ObjectTree, MarkAllNotReady) {
  ASSERT_NO_FATAL_FAILURE(buildTree());
  OCFile *f = obtainFileByObjectKey(data_, 10);
  f->flags |= OCFILE_READY | OCFILE_CHANGED | OCFILE_COMPRESSED | OCFILE_GENERATED_PATH;
  EXPECT_EQ(DSMCCOCData_markAllNotReady(data_, 0), 0);
  EXPECT_EQ(f->flags, OCFILE_IN_USE | OCFILE_GENERATED_PATH);
  EXPECT_TRUE(pages_->flags & OCDIR_DECODED);
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][OC] 0x1/0x1/0x101/0xa (PID=0x1f0) mark all not ready!!! tm="));
  EXPECT_EQ(DSMCCOCData_markAllNotReady(data_, 1), 0);
  for (OCDir *d : {gateway_, pages_, sub_, media_}) EXPECT_EQ(d->flags, OCDIR_IN_USE) << d->name;
  EXPECT_STREQ(pages_->name, "pages");
  EXPECT_EQ(obtainFileByObjectKey(data_, 10), f);
  EXPECT_STREQ(f->name, "index.htm");
}

// Stamps strictly increase while the held clock stands still and follow it when it moves.
TEST_F(ObjectTree, UseStampsAndFileTimes) {
  sdk_testClock_hold(1);
  const uint64_t a = DSMCCOCData_nextStamp(data_);
  const uint64_t b = DSMCCOCData_nextStamp(data_);
  const uint64_t c = DSMCCOCData_nextStamp(data_);
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, a + 2);
  sdk_testClock_advance(1000);
  EXPECT_EQ(DSMCCOCData_nextStamp(data_), static_cast<uint64_t>(sdk_time_getMs())) << "the clock once it is later";
  sdk_testClock_hold(0);

  EXPECT_EQ(OCFile_getFileTime(nullptr), 0);
  OCFile *f = obtainFileByObjectKey(data_, 5);
  f->fileTime = 0x5F5E100;
  EXPECT_EQ(OCFile_getFileTime(f), 0x5F5E100);
}

// A reset releases every name, list and block and leaves an empty tree that fills again; a
// file whose path is a placeholder owns its name and path.
TEST_F(ObjectTree, ResetReleasesTheWholeTree) {
  ASSERT_NO_FATAL_FAILURE(buildTree());
  OCDir_addSubModuleId(pages_, 7);
  for (uint32_t key = 100; key < 400; ++key) file(pages_, key, "f.htm");
  OCFile *placeholder = obtainFileByObjectKey(data_, 100);
  placeholder->fullPath = dsmcc_strndup("/OC01010a/unknown-file_64.dat", 29);
  placeholder->flags |= OCFILE_GENERATED_PATH;
  DSMCCOCData_obtainStreamEvent(data_, 1)->eventNames = nullptr;
  DSMCCOCData_reset(data_);
  EXPECT_EQ(dsmcc_memory_fallbackBlocks(), fallbackBefore_);
  EXPECT_EQ(data_->numGateways, 0);
  EXPECT_EQ(data_->dirBlocks, nullptr);
  EXPECT_EQ(data_->fileBlocks, nullptr);
  EXPECT_EQ(data_->flags & (DSMCC_OCDATA_ROOT_READY | DSMCC_OCDATA_PATHS_READY), 0u);
  EXPECT_EQ(DSMCCOCData_isDir(data_, "/pages"), 0);
  OCDir *again = obtainDirByObjectkey(data_, 2);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->name, nullptr) << "a fresh record";
}

// Full cache paths, over the simulator's flash under a temporary root.
class FullPaths : public ObjectTree {
 protected:
  void SetUp() override {
    ObjectTree::SetUp();
    ASSERT_NO_FATAL_FAILURE(dvbtest::SimulatedFlash::start(dir_));
    ASSERT_EQ(sdk_ffs_dir_create_path("/OC01010a/"), 0);
  }
  void TearDown() override {
    ObjectTree::TearDown();
    dvbtest::SimulatedFlash::stop();
  }
  static void store(const char *path, const std::string &content) {
    const int fd = sdk_ffs_file_open(path, "wb");
    ASSERT_GT(fd, 0) << path;
    EXPECT_EQ(sdk_ffs_file_write(fd, content.data(), static_cast<int>(content.size())), static_cast<int>(content.size()));
    sdk_ffs_file_close(fd);
  }
  static std::string load(const char *path) {
    const int fd = sdk_ffs_file_open(path, "rb");
    if (fd <= 0) return "<missing>";
    std::string out(4096, '\0');
    const int n = sdk_ffs_file_read(fd, out.data(), static_cast<int>(out.size()));
    sdk_ffs_file_close(fd);
    out.resize(static_cast<size_t>(std::max(n, 0)));
    return out;
  }
  // A file bound before its path was known: its cache file under the placeholder name.
  OCFile *placeholder(OCDir *parent, uint32_t key, const char *name, const std::string &content) {
    OCFile *f = file(parent, key, name);
    char path[64];
    std::snprintf(path, sizeof path, "/OC01010a/unknown-file_%x.dat", key);
    f->fullPath = dsmcc_strndup(path, std::strlen(path));
    f->flags |= OCFILE_GENERATED_PATH | OCFILE_READY;
    store(path, content);
    return f;
  }
};

// Paths below the root prefix: pool names become the last component of the path, a
// placeholder's cache file moves to the new path, a directory not decoded yet waits, and paths
// already made stay as they are.
TEST_F(FullPaths, FilesGetTheirPathsBelowTheRoot) {
  EXPECT_EQ(DSMCCOCData_createFullPaths(data_), -1) << "no gateway";
  ASSERT_NO_FATAL_FAILURE(buildTree());
  OCFile *index = obtainFileByObjectKey(data_, 10);
  OCFile *inPages = obtainFileByObjectKey(data_, 11);
  OCFile *moved = placeholder(pages_, 12, "moved.txt", "placeholder content");
  OCFile *waiting = file(sub_, 13, "later.htm");
  gateway_->flags &= ~OCDIR_DECODED;
  EXPECT_EQ(DSMCCOCData_createFullPaths(data_), 0);
  EXPECT_EQ(index->fullPath, nullptr) << "the gateway is not decoded yet";
  gateway_->flags |= OCDIR_DECODED;

  EXPECT_EQ(DSMCCOCData_createFullPaths(data_), 0);
  EXPECT_STREQ(index->fullPath, "/OC01010a/index.htm");
  EXPECT_EQ(index->name, index->fullPath + 10);
  EXPECT_STREQ(inPages->fullPath, "/OC01010a/pages/Index.htm");
  EXPECT_EQ(inPages->name, inPages->fullPath + 16);
  EXPECT_STREQ(moved->fullPath, "/OC01010a/pages/moved.txt");
  EXPECT_STREQ(moved->name, "moved.txt");
  EXPECT_EQ(moved->flags & (OCFILE_GENERATED_PATH | OCFILE_READY), OCFILE_READY);
  EXPECT_EQ(load("/OC01010a/pages/moved.txt"), "placeholder content");
  EXPECT_EQ(sdk_ffs_file_exist("/OC01010a/unknown-file_c.dat", SDK_FFS_KIND_CACHE), 0);
  EXPECT_EQ(waiting->fullPath, nullptr);
  EXPECT_STREQ(waiting->name, "later.htm");

  const char *before = inPages->fullPath;
  sub_->flags |= OCDIR_DECODED;
  EXPECT_EQ(DSMCCOCData_createFullPaths(data_), 0);
  EXPECT_EQ(inPages->fullPath, before);
  EXPECT_STREQ(waiting->fullPath, "/OC01010a/pages/sub/later.htm");
  DSMCCOCData_reset(data_);
  EXPECT_EQ(dsmcc_memory_fallbackBlocks(), fallbackBefore_);
}

// Paths fill 8 KiB chunks one after another, each chunk linking the one before.
TEST_F(FullPaths, PathsFillChunks) {
  ASSERT_NO_FATAL_FAILURE(buildTree());
  std::vector<OCFile *> files;
  for (uint32_t key = 0; key < 600; ++key) files.push_back(file(pages_, 0x1000 + key, "file-" + std::to_string(key) + ".htm"));
  EXPECT_EQ(DSMCCOCData_createFullPaths(data_), 0);
  for (uint32_t key = 0; key < 600; ++key)
    ASSERT_EQ(std::string(files[key]->fullPath), "/OC01010a/pages/file-" + std::to_string(key) + ".htm");
  int chunks = 0;
  for (void *chunk = data_->pathChunks; chunk; chunk = *static_cast<void **>(chunk)) ++chunks;
  EXPECT_EQ(chunks, 3) << "602 paths, 600 of them taking 32 bytes";
}

// Names that would leave the carousel's root, and paths over 255 bytes, are refused: no path,
// no file moved, one log line per object however often paths are made.
TEST_F(FullPaths, HostileNamesAndLongPathsAreRefused) {
  ASSERT_NO_FATAL_FAILURE(buildTree());
  const std::vector<std::string> hostile = {"..", "a/b", "a\\b", std::string("a\0b", 3), "a\x01b", ".", "x..y", "tab\t"};
  std::vector<OCFile *> refused;
  for (size_t i = 0; i < hostile.size(); ++i) refused.push_back(file(gateway_, 0x200 + static_cast<uint32_t>(i), hostile[i]));
  OCFile *escaping = placeholder(gateway_, 0x300, "..", "kept");
  OCDir *up = dir(gateway_, 0x400, "..");
  OCFile *belowUp = file(up, 0x401, "evil.htm");
  OCDir *longDir = dir(gateway_, 0x500, std::string(200, 'd'));
  OCFile *tooLong = file(longDir, 0x501, std::string(50, 'f'));
  OCFile *fits = file(longDir, 0x502, std::string(44, 'f'));
  for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(DSMCCOCData_createFullPaths(data_), 0);
  for (OCFile *f : refused) EXPECT_EQ(f->fullPath, nullptr) << std::string(f->name, f->nameLength);
  EXPECT_STREQ(escaping->fullPath, "/OC01010a/unknown-file_300.dat") << "keeps its placeholder";
  EXPECT_EQ(load("/OC01010a/unknown-file_300.dat"), "kept");
  EXPECT_EQ(belowUp->fullPath, nullptr);
  EXPECT_EQ(tooLong->fullPath, nullptr);
  ASSERT_NE(fits->fullPath, nullptr);
  EXPECT_EQ(std::strlen(fits->fullPath), 255u);
  EXPECT_EQ(countLogged("[createFullPaths] path refused"), static_cast<int>(hostile.size()) + 3);
}

// findModuleByName over one tree: stored files found (open count and stamp renewed), files not
// stored asked for, the case rules of names, directories not decoded yet, and groups missing.
TEST_F(FullPaths, FindModuleByName) {
  uint16_t id = 0;
  EXPECT_EQ(findModuleByName(data_, "/index.htm", 1, 1, &id, 0, nullptr), -5) << "not mounted";
  EXPECT_EQ(id, 0xFFFF);
  EXPECT_TRUE(c_->flags & DSMCC_OC_FLAG_MOUNTED) << "a mount asked for";
  ASSERT_NO_FATAL_FAILURE(buildTree());
  sub_->moduleId = 0x30;
  file(sub_, 12, "x.htm")->moduleId = 0x12;
  OCFile *index = obtainFileByObjectKey(data_, 10);
  OCFile *capital = obtainFileByObjectKey(data_, 11);
  index->moduleId = 0x10;
  capital->moduleId = 0x11;
  ASSERT_EQ(DSMCCOCData_createFullPaths(data_), 0);
  store("/OC01010a/index.htm", "<html>");
  index->flags |= OCFILE_READY;
  capital->flags |= OCFILE_READY;  // but its cache file is gone

  data_->flags &= ~DSMCC_OCDATA_ROOT_READY;
  EXPECT_EQ(findModuleByName(data_, "/index.htm", 1, 1, &id, 0, nullptr), -5);
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][findModuleByName] open '/index.htm' but gateway not ready...\n"));
  data_->flags |= DSMCC_OCDATA_ROOT_READY;

  struct Case {
    const char *path;
    int result;
    uint16_t moduleId;
    const char *log;
  };
  const Case cases[] = {
      {"/index.htm", 1, 0x10, "2 file '/index.htm' in module(0x10) is already ready, full_path='/OC01010a/index.htm'"},
      {"/", 1, 0x10, "2 file '/' in module(0x10) is already ready"},
      {"/iNDEX.HTM", 1, 0x10, "2 file '/iNDEX.HTM' in module(0x10)"},
      {"/Index.htm", -4, 0xFFFF, "no specify file in /Index.htm"},
      {"/pages/", -4, 0xFFFF, "no specify file in /pages/"},
      {"/pages/INDEX.HTM", 0, 0x11, "1 file '/pages/INDEX.HTM' in module(0x11) ready=0, full_path='/OC01010a/pages/Index.htm'"},
      {"/Pages/Index.htm", -3, 0xFFFF, "no specify dir in /Pages/Index.htm"},
      {"/pages/sub/x.htm", -5, 0x30, "dir sub not ready. moduleId=0x30 ,objectKey=0x3"},
  };
  for (const Case &k : cases) {
    sdktest::Capture::clear();
    id = 0;
    OCFile *found = nullptr;
    EXPECT_EQ(findModuleByName(data_, k.path, 1, 1, &id, 0, &found), k.result) << k.path;
    EXPECT_EQ(id, k.moduleId) << k.path;
    EXPECT_TRUE(logged(k.log)) << k.path << "\n" << sdktest::Capture::all();
    EXPECT_EQ(found != nullptr, k.result >= 0) << k.path;
  }
  EXPECT_EQ(index->openCount, 3);
  EXPECT_FALSE(capital->flags & OCFILE_READY) << "a cache file that no longer opens";
  EXPECT_TRUE(logged("[markMountGroup] MarkMount : no transcation is finished"));
  sdk_testClock_hold(1);
  const uint64_t before = index->stamp;
  EXPECT_EQ(findModuleByName(data_, "/index.htm", 0, 1, &id, 0, nullptr), 1);
  EXPECT_GT(index->stamp, before);
  sdk_testClock_hold(0);
  EXPECT_EQ(findModuleByName(data_, "/index.htm", 0, 0, &id, 0, nullptr), 0) << "without fetch: found only";
  EXPECT_EQ(findModuleByName(data_, "/index.htm", 0, 1, &id, 1, nullptr), 0);
  EXPECT_TRUE(logged("1 file '/index.htm' in module(0x10) ready=1, force prefetching!"));

  // The directory's module finalised: the directory does not exist; groups that do not hold
  // the file's module: -6.
  OCModule finalised{};
  finalised.module_id = 0x30;
  finalised.flags = OC_MODULE_FLAG_READY;
  OCModule *modules[] = {&finalised};
  OCGroup group{};
  group.base = 0x50;
  OCGroup *groups[] = {&group};
  c_->modules = modules;
  c_->module_count = 1;
  EXPECT_EQ(findModuleByName(data_, "/pages/sub/x.htm", 0, 1, &id, 0, nullptr), -3);
  c_->groups = groups;
  c_->group_count = 1;
  EXPECT_EQ(findModuleByName(data_, "/pages/INDEX.HTM", 1, 1, &id, 0, nullptr), -6);
  EXPECT_EQ(findModuleByName(data_, "/pages/sub/x.htm", 1, 1, &id, 0, nullptr), -6);
  c_->groups = nullptr;
  c_->group_count = 0;
  c_->modules = nullptr;
  c_->module_count = 0;

  // The prefetch lookup walks directories not decoded too.
  OCFile *found = nullptr;
  int count = -1;
  EXPECT_EQ(DSMCCOCData_findOCFileModuleIdsByName(data_, "/pages/sub/x.htm", &found, &count, nullptr, nullptr), 0);
  EXPECT_EQ(found, obtainFileByObjectKey(data_, 12));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(DSMCCOCData_findOCFileModuleIdsByName(data_, "/nope/x.htm", &found, &count, nullptr, nullptr), -3);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(DSMCCOCData_findOCFileModuleIdsByName(data_, "/pages/sub/y.htm", &found, &count, nullptr, nullptr), -4);
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][DSMCCOCData_findOCFileModuleIdsByName] no specify file in /pages/sub/y.htm\n"));
  EXPECT_EQ(DSMCCOCCtrl_findFileModuleIds(c_, "/pages/Index.htm", nullptr, 0), 0);
  DSMCCOCData_reset(data_);
  EXPECT_EQ(DSMCCOCData_findOCFileModuleIdsByName(data_, "/index.htm", &found, &count, nullptr, nullptr), -5);
}

// Listings: files, named subdirectories or both, recursing with the prefix extended; a file
// without a name listed by its path below the root; bad arguments; an unknown type adds nothing.
TEST_F(ObjectTree, DirectoryListings) {
  ASSERT_NO_FATAL_FAILURE(buildTree());
  OCFile *nameless = obtainFileByObjectKey(data_, 0x55);
  nameless->fullPath = dsmcc_strndup("/OC01010a/unknown-file_55.dat", 29);
  nameless->flags |= OCFILE_GENERATED_PATH;
  OCDir_addSubfile(gateway_, nameless);
  file(sub_, 12, "deep.htm");
  obtainDirByObjectkey(data_, 0x66)->parent = gateway_;
  OCDir_addSubdir(gateway_, obtainDirByObjectkey(data_, 0x66));  // bound, no name yet

  const std::string root = "dvb://1.1.101.a/";
  using List = std::vector<std::string>;
  struct Case {
    int type;
    int recurse;
    List expected;
  };
  const Case cases[] = {
      {0, 0, {root + "index.htm", "dvb://1.1.101.a/unknown-file_55.dat"}},
      {1, 0, {root + "pages", root + "Media"}},
      {2, 0, {root + "index.htm", "dvb://1.1.101.a/unknown-file_55.dat", root + "pages", root + "Media"}},
      {0, 1, {root + "index.htm", "dvb://1.1.101.a/unknown-file_55.dat", root + "pages/Index.htm", root + "pages/sub/deep.htm"}},
      {1, 1, {root + "pages", root + "Media", root + "pages/sub"}},
      {3, 1, {}},
  };
  for (const Case &k : cases) {
    char **names = nullptr;
    int count = 0;
    EXPECT_EQ(DSMCCOCCtrl_getSubObject(data_, gateway_, root.c_str(), &names, &count, k.type, k.recurse), 1);
    List got(names, names + count);
    EXPECT_EQ(got, k.expected) << "type " << k.type << " recurse " << k.recurse;
    for (int i = 0; i < count; ++i) DVBC_FREE(names[i]);
    DVBC_FREE(names);
  }
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][getSubObject]  object_type = 3  current dir('/') =========\n"));

  char **names = nullptr;
  int count = 0;
  EXPECT_EQ(DSMCCOCCtrl_getSubObject(data_, gateway_, "dvb://1", &names, &count, 0, 0), -2);
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][DSMCCOCCtrl_getSubObject] displose prefix error, dvb://1.\n"));
  EXPECT_EQ(DSMCCOCCtrl_getSubObject(data_, nullptr, root.c_str(), &names, &count, 0, 0), -1);
  EXPECT_EQ(DSMCCOCCtrl_getSubObject(data_, gateway_, root.c_str(), nullptr, &count, 0, 0), -1);
  EXPECT_EQ(names, nullptr);

  // Through the carousel an address names: a directory's files, and an unknown directory.
  EXPECT_EQ(dsmcc_get_dir_subobject("dvb://1.1.101.a/pages", &names, &count, 2, 0), 1);
  EXPECT_EQ(List(names, names + count), (List{root + "pages/Index.htm", root + "pages/sub"}));
  for (int i = 0; i < count; ++i) DVBC_FREE(names[i]);
  DVBC_FREE(names);
  names = nullptr;
  count = 0;
  EXPECT_EQ(dsmcc_get_dir_subobject("dvb://1.1.101.a/pages/sub/", &names, &count, 0, 0), 1);
  EXPECT_EQ(List(names, names + count), (List{root + "pages/sub/deep.htm"}));
  for (int i = 0; i < count; ++i) DVBC_FREE(names[i]);
  DVBC_FREE(names);
  names = nullptr;
  count = 0;
  EXPECT_EQ(dsmcc_get_dir_subobject("dvb://1.1.101.a/nope", &names, &count, 0, 0), -5);
  EXPECT_EQ(count, -1);
}

}  // namespace
