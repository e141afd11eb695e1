// The EIT data cache over the real register manager, download manager, "dvbcore" heap and the
// simulator's application file system, with the EPG played by a recording table: the request
// merges, the request in work with its time-out on the test clock, the data sources, the file
// names of EIT-data items, the cached section files and the ".dat" reader.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "app_download.h"
#include "app_download_entries.h"
#include "app_eit_cache.h"
#include "app_package.h"
#include "app_registry.h"
#include "configure.h"
#include "dvb_si.h"
#include "dvb_flash_env.h"
#include "dvbc_neighbours.h"
#include "dvbcore_test_env.h"
#include "epg_requests.h"
#include "sdk_ffs.h"
#include "sdk_test_clock.h"
#include "sdk_time.h"

namespace {

constexpr uint32_t kFreq = 0x02670000;
constexpr uint32_t kOther = 0x03060000;

struct Told {
  int index;
  uint32_t frequency;
};
std::vector<Told> &told() {
  static std::vector<Told> list;
  return list;
}

class AppEitCacheTest : public dvbtest::DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    sdk_testClock_hold(1);
    ASSERT_NO_FATAL_FAILURE(dvbtest::SimulatedFlash::start(dir_));
    registry = AppRegisterManager_new(nullptr);
    ASSERT_NE(registry, nullptr);
    registry->flags |= APP_REGMGR_COMPLETE;
    registry->eitDataPath = DVBC_STRDUP("SLD_3/eit/");
    downloads = AppDownloadManager_new(nullptr, registry);
    ASSERT_NE(downloads, nullptr);
    cache = AppEitCache_new(registry, downloads);
    ASSERT_NE(cache, nullptr);
    told().clear();
    epg_.notifyRequest = [](DvbEitData *, int index, uint32_t frequency) {
      told().push_back({index, frequency});
      return 0;
    };
    dvbcore_setEpgNeighbour(&epg_);
  }
  void TearDown() override {
    dvbcore_setEpgNeighbour(nullptr);
    AppEitCache_delete(cache);
    AppDownloadManager_delete(downloads);
    AppRegisterManager_delete(registry);
    dvbtest::SimulatedFlash::stop();
    sdk_testClock_reset();
    EXPECT_EQ(dvbcore_heap_usedSize(), 0) << "blocks left on the heap";
    DvbTest::TearDown();
  }
  // A registered EIT-data item (valid until 2099) with one link and update URL.
  AppRegItem *eitItem(const char *link) {
    AppRegItem *n = AppRegItem_new(registry);
    n->productId = APP_KEYPRODUCT_EIT_DATA;
    AppText64_set(&n->source, "src/");
    AppText32_set(&n->location, "eit/");
    addLinkApp(n, link);
    addUpdateUrl(n, "http://h/eit/");
    n->endtime[3] = 1;
    n->endtime[5] = 199;
    AppRegItem *kept = registerManagerAdd(registry, n, APP_INSTALL_QUICK, 0);
    if (kept != n) AppRegItem_delete(n);
    kept->flags |= APP_FLAG_INSTALLED;
    return kept;
  }
  static void writeAppFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::string dir = path.substr(0, path.rfind('/'));
    sdk_ffs_app_dir_create_path(dir.c_str());
    int handle = sdk_ffs_app_open(path.c_str(), "w");
    ASSERT_GT(handle, 0) << path;
    sdk_ffs_app_write(handle, bytes.data(), int(bytes.size()));
    sdk_ffs_app_close(handle);
  }
  int writeSectionFile(uint32_t frequency, int64_t id, const std::vector<uint8_t> &bytes) {
    int handle = AppMgrEngine_openEitFile(frequency, int(bytes.size()), id, 7);
    if (handle > 0) {
      writeEitFile(handle, bytes.data(), int(bytes.size()));
      closeEitFile(handle);
    }
    return handle;
  }
  std::vector<std::string> names(uint32_t frequency, int date, int flag, int *result) {
    char **list = nullptr;
    int count = 0;
    *result = getMutiEitDataFile(frequency, 0x11, date, flag, &list, &count);
    std::vector<std::string> out(list, list + count);
    AppEitCache_freeNames(list, count);
    return out;
  }
  // A section of table 0x4E with `body` bytes after its 3-byte header.
  static std::vector<uint8_t> section(int body, uint8_t fill) {
    std::vector<uint8_t> s(size_t(body) + 3, fill);
    s[0] = 0x4E;
    s[1] = uint8_t(0xB0 | (body >> 8));
    s[2] = uint8_t(body);
    return s;
  }

  DvbcEpgNeighbour epg_{};
  AppRegisterManager *registry = nullptr;
  AppDownloadManager *downloads = nullptr;
  AppEitCache *cache = nullptr;
};

TEST_F(AppEitCacheTest, RequestsMergeByFrequencyAndDate) {
  // The same frequency and date twice: one entry.
  int first = registerEitRequest(kFreq, 0, 0, 20270105);
  EXPECT_EQ(registerEitRequest(kFreq, 0, 0, 20270105), first);
  // An earlier date moves the entry back; the larger day count stays.
  cache->requests[first].days = 3;
  EXPECT_EQ(registerEitRequest(kFreq, 0, 1, 20270103), first);
  EXPECT_EQ(cache->requests[first].date, 20270103);
  EXPECT_EQ(cache->requests[first].days, 3);
  // A later date with more days widens the entry.
  EXPECT_EQ(registerEitRequest(kFreq, 8, 0xFF, 20270104), first);
  EXPECT_EQ(cache->requests[first].days, 0xFF);
  EXPECT_EQ(cache->pending, 1);
  // Mode 8 or 16 never takes a pending entry of another frequency; another mode does, and the
  // pending count still names one entry per pending request.
  int second = registerEitRequest(kOther, 8, 0xFF, 20270105);
  EXPECT_NE(second, first);
  EXPECT_EQ(cache->pending, 2);
  EXPECT_EQ(registerEitRequest(0x01000000, 0, 0, 20270105), first);
  EXPECT_EQ(cache->pending, 2);
  EXPECT_EQ(cache->requests[first].frequency, 0x01000000u);
}

TEST_F(AppEitCacheTest, AFullTableRefusesAndAResetCancelsAllButTheRequestInWork) {
  for (int i = 0; i < APP_EIT_REQUESTS; ++i) ASSERT_EQ(registerEitRequest(0x01000000u + (i << 16), 8, 0, 20270101), i);
  EXPECT_EQ(registerEitRequest(kFreq, 8, 0, 20270101), -1);
  EXPECT_TRUE(logged("APPMANAGER.addEitRequest eit request list insufficiency!!!"));
  EXPECT_TRUE(logged("breakpoint!"));
  // A download keeps the first request in work.
  registry->flags |= APP_REGMGR_EIT_FROM_APPS;
  AppRegItem *item = eitItem("e.dapx");
  AppRegItem_addEitInfo(item, 0x01000000u, 20270101, 0, 0);
  AppRegisterManager_procEitRequest(registry);
  ASSERT_EQ(cache->inWork, &cache->requests[0]);
  EXPECT_EQ(AppRegisterManager_resetEitRequests(), 1);
  EXPECT_EQ(cache->pending, 0);
  EXPECT_EQ(cache->requests[0].state, APP_EIT_IN_WORK);
  for (int i = 1; i < APP_EIT_REQUESTS; ++i) EXPECT_EQ(cache->requests[i].state, APP_EIT_CANCELLED) << i;
  // Cancelled entries are reused.
  EXPECT_EQ(registerEitRequest(kFreq, 0, 0, 20270101), 1);
}

TEST_F(AppEitCacheTest, RequestsInWorkAgainstEitDataItems) {
  registry->flags |= APP_REGMGR_EIT_FROM_APPS;
  AppRegItem *byDate = eitItem("dates.dapx");
  AppRegItem_addEitInfo(byDate, kFreq, 20270101, 0, 0);
  AppRegItem_addEitInfo(byDate, kFreq, 20270102, 1, 0);
  ASSERT_EQ(byDate->eitinfo->mode, EITINFO_DATE);
  struct Case {
    const char *what;
    uint32_t frequency;
    int days;
    int date;
    int state;      // after the first step
    bool download;  // a download of the item was queued
  } cases[] = {
      {"all days, one date ready", kFreq, 0xFF, 20270101, APP_EIT_READY, false},
      {"the ready date", kFreq, 0, 20270102, APP_EIT_READY, false},
      {"a date not ready: its download", kFreq, 0, 20270101, APP_EIT_IN_WORK, true},
      {"nothing matches: timed out at once", kOther, 0, 20270101, APP_EIT_TIMED_OUT, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    told().clear();
    cache->inWork = nullptr;
    int index = registerEitRequest(c.frequency, 0, c.days, c.date);
    AppRegisterManager_procEitRequest(registry);
    EXPECT_EQ(cache->requests[index].state, c.state);
    EXPECT_EQ(AppDownloadManager_findByItem(downloads, byDate) != nullptr, c.download);
    if (c.state == APP_EIT_IN_WORK) {
      EXPECT_TRUE(told().empty());
      EXPECT_EQ(cache->inWork, &cache->requests[index]);
      AppDownload_delete(AppDownloadManager_findByItem(downloads, byDate));
      cache->requests[index].state = APP_EIT_CANCELLED;
    } else {
      ASSERT_EQ(told().size(), 1u);
      EXPECT_EQ(told()[0].index, index);
      EXPECT_EQ(told()[0].frequency, c.frequency);
      EXPECT_EQ(cache->inWork, nullptr);
    }
  }
}

TEST_F(AppEitCacheTest, ARequestWaitingForItsDownloadTimesOutAfterTenSeconds) {
  registry->flags |= APP_REGMGR_EIT_FROM_APPS;
  AppRegItem *item = eitItem("e.dapx");
  AppRegItem_addEitInfo(item, kFreq, 20270101, 0, 0);
  auto nextDue = [this] {
    int64_t earliest = INT64_MAX;
    AppEitCache_timerQuery(cache, 2, reinterpret_cast<uintptr_t>(&earliest));
    return earliest;
  };
  EXPECT_EQ(nextDue(), INT64_MAX) << "nothing asked, nothing due";
  int index = registerEitRequest(kFreq, 0, 0, 20270101);
  const int64_t start = sdk_time_getMs();
  EXPECT_EQ(nextDue(), start) << "a waiting request starts on the next tick";
  AppRegisterManager_procEitRequest(registry);
  ASSERT_EQ(cache->requests[index].state, APP_EIT_IN_WORK);
  // The time-out is the cache's next time; a shift of the clock moves it with the others.
  EXPECT_EQ(nextDue(), start + APP_EIT_TIMEOUT_MS);
  AppEitCache_timerQuery(cache, 3, 2000);
  EXPECT_EQ(nextDue(), start + APP_EIT_TIMEOUT_MS - 2000);
  AppEitCache_timerQuery(cache, 3, uintptr_t(-2000));
  sdk_testClock_advance(APP_EIT_TIMEOUT_MS - 1);
  AppRegisterManager_procEitRequest(registry);
  EXPECT_TRUE(told().empty());
  sdk_testClock_advance(1);
  AppRegisterManager_procEitRequest(registry);
  EXPECT_EQ(cache->requests[index].state, APP_EIT_TIMED_OUT);
  ASSERT_EQ(told().size(), 1u);
  EXPECT_TRUE(logged("APPMANAGER.procEitRequest notify frequency = 0x2670000 Eit Timeout!"));
  EXPECT_EQ(cache->inWork, nullptr);
}

TEST_F(AppEitCacheTest, TheFileNamesOfReadyDatesMakeTheRequestInWorkReady) {
  registry->flags |= APP_REGMGR_EIT_FROM_APPS;
  AppRegItem *item = eitItem("e.dapx");
  AppRegItem_addEitInfo(item, kFreq, 20270101, 1, 0);
  AppRegItem_addEitInfo(item, kFreq, 20270102, 0, 0);
  AppRegItem_addEitInfo(item, kFreq, 20270103, 1, 0);
  int result = 0;
  EXPECT_EQ(names(kFreq, 20270101, 255, &result),
            (std::vector<std::string>{"SLD_3/eit/20270101/267-20270101.dat", "SLD_3/eit/20270103/267-20270103.dat"}));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(names(kFreq, 20270102, 255, &result), (std::vector<std::string>{"SLD_3/eit/20270103/267-20270103.dat"}));
  // Without flag 255: the date itself, and the request in work becomes ready; the next step
  // tells the EPG.
  int index = registerEitRequest(kFreq, 0, 0, 20270102);  // not ready: a download keeps it in work
  AppRegisterManager_procEitRequest(registry);
  ASSERT_EQ(cache->requests[index].state, APP_EIT_IN_WORK);
  EXPECT_TRUE(names(kFreq, 20270102, 0, &result).empty());
  EXPECT_EQ(result, 0);
  EXPECT_EQ(names(kFreq, 20270103, 0, &result), (std::vector<std::string>{"SLD_3/eit/20270103/267-20270103.dat"}));
  EXPECT_EQ(cache->requests[index].state, APP_EIT_READY);
  AppRegisterManager_procEitRequest(registry);
  EXPECT_EQ(told().size(), 1u);
  EXPECT_TRUE(logged("APPMANAGER.procEitRequest notify All request is processed!"));
  EXPECT_EQ(cache->inWork, nullptr);
}

TEST_F(AppEitCacheTest, AnExpiredItemQueuesTheDownloadOfTheProductIndex) {
  registry->flags |= APP_REGMGR_EIT_FROM_APPS;
  AppRegItem *thumbs = eitItem("thumbs.dapx");
  thumbs->productId = 9;
  registry->thumbsItem = thumbs;
  AppRegItem *item = eitItem("e.dapx");
  AppRegItem_addEitInfo(item, kFreq, 20270101, 1, 0);
  item->endtime[5] = 70;  // 1970-01-01: expired
  int index = registerEitRequest(kFreq, 0, 0, 20270101);
  AppRegisterManager_procEitRequest(registry);
  EXPECT_NE(AppDownloadManager_findByItem(downloads, thumbs), nullptr);
  EXPECT_EQ(AppDownloadManager_findByItem(downloads, item), nullptr);
  EXPECT_EQ(cache->requests[index].state, APP_EIT_IN_WORK);  // the index's download may bring it
}

TEST_F(AppEitCacheTest, CachedSectionFiles) {
  EXPECT_EQ(getEitDataSource(0), 3);
  std::vector<uint8_t> one = section(20, 0xAA), two = section(9, 0xBB);
  ASSERT_GT(writeSectionFile(kFreq, 1, one), 0);
  EXPECT_EQ(getEitDataSource(0), 2);
  EXPECT_EQ(getEitDataSource(kFreq), 2);
  EXPECT_EQ(getEitDataSource(kOther), 3);
  EXPECT_TRUE(sdk_ffs_app_file_exist("DemuxEitPath/1-2670000.eit"));
  // A second file of the frequency replaces the first.
  std::vector<uint8_t> both = one;
  both.insert(both.end(), two.begin(), two.end());
  ASSERT_GT(writeSectionFile(kFreq, 2, both), 0);
  EXPECT_FALSE(sdk_ffs_app_file_exist("DemuxEitPath/1-2670000.eit"));
  EXPECT_TRUE(logged("APPMANAGER.openEitFile: delete the same file: DemuxEitPath/1-2670000.eit!!"));
  EXPECT_EQ(cache->usedFiles, 1);
  int result = 0;
  EXPECT_EQ(names(kFreq, 20270101, 0, &result), (std::vector<std::string>{"DemuxEitPath/2-2670000.eit"}));
  EXPECT_EQ(result, 2);
  // The section reader: a buffer of exactly one section keeps its size; a buffer in which a
  // second section starts ends before it; a short read gives what was read.
  EXPECT_EQ(openEitSectionFile("DemuxEitPath/2-2670000.dat"), nullptr);
  void *file = openEitSectionFile("DemuxEitPath/2-2670000.EIT");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(getEitFileSize(file), int(both.size()));
  std::vector<uint8_t> buffer(both.size() + 10);
  struct {
    int size, offset, expectedSize, expectedRead;
  } reads[] = {
      {int(one.size()), 0, int(one.size()), int(one.size())},
      {int(one.size()) + 4, 0, int(one.size()), int(one.size()) + 4},
      {int(both.size()) + 10, 0, int(both.size()), int(both.size())},
      {int(two.size()), int(one.size()), int(two.size()), int(two.size())},
  };
  for (const auto &r : reads) {
    int size = r.size;
    EXPECT_EQ(readEitSections(file, buffer.data(), &size, r.offset), r.expectedRead) << r.size;
    EXPECT_EQ(size, r.expectedSize) << r.size;
    if (r.offset == 0 && r.offset != int(one.size())) sdk_ffs_app_seek(int(reinterpret_cast<intptr_t>(file)), 0, 0);
  }
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + int(two.size())), two);
  closeEitFile(int(reinterpret_cast<intptr_t>(file)));
  int size = 10;
  EXPECT_EQ(readEitSections(nullptr, buffer.data(), &size, 0), 0);
  EXPECT_EQ(getEitFileSize(nullptr), 0);
}

TEST_F(AppEitCacheTest, FileTablesGrowToTenAndTheEleventhIsRefused) {
  std::vector<uint8_t> bytes = section(5, 1);
  const int capacity = MAX_EIT_FILETABLE_NUM * APP_EIT_FILETABLE_ENTRIES;
  for (int i = 0; i < capacity; ++i) ASSERT_GT(writeSectionFile(0x01000000u + uint32_t(i), i, bytes), 0) << i;
  EXPECT_EQ(registry->countTable, MAX_EIT_FILETABLE_NUM);
  EXPECT_EQ(countLogged("regmanager->countTable + 1 == MAX_EIT_FILETABLE_NUM"), 1);
  EXPECT_EQ(AppMgrEngine_openEitFile(kOther, 6, 9999, 0), -1);
  EXPECT_EQ(AppMgrEngine_openEitFile(kOther, 6, 9999, 0), -1);
  EXPECT_EQ(countLogged("file tables in use, file refused"), 1);
  // A frequency already held still replaces its file.
  EXPECT_GT(writeSectionFile(0x01000000u, 10000, bytes), 0);
  // No room in the cache: -1 with its log.
  cache->makeRoom = [](AppMgrEngine *, int) { return 0; };
  EXPECT_EQ(AppMgrEngine_openEitFile(0x01000001u, 6, 1, 0), -1);
  EXPECT_TRUE(logged("APPMANAGER.openEitFile: not enough space to save eitfile need:6!"));
}

TEST_F(AppEitCacheTest, RoomForASectionFileIsMadeByDeletingTheOldestOnes) {
  AppPackageEntries entries = *appmgr_getPackageEntries();
  entries.freeOldestEitSection = freeOldestEitSection;
  appmgr_setPackageEntries(&entries);
  eitItem("e.dapx");  // the space rules leave an empty registry alone
  // Four files of about ten blocks each; the second and third are written at the same time.
  std::vector<uint8_t> bytes = section(5000, 3);
  const uint32_t frequencies[] = {0x01000000u, 0x01010000u, 0x01020000u, 0x01030000u};
  for (int i = 0; i < 4; ++i) {
    if (i != 2) sdk_testClock_advance(1000);
    ASSERT_GT(writeSectionFile(frequencies[i], i, bytes), 0);
  }
  auto held = [&] {
    std::vector<bool> out;
    for (uint32_t f : frequencies) out.push_back(getEitDataSource(f) == 2);
    return out;
  };
  // A new file a little larger than the free space: the oldest file goes and the open succeeds.
  const int64_t free = sdk_ffs_app_free_space(1);
  int size = 0;
  while (app_manager_flash_cost(size) <= free + 512) size += 64;
  const int handle = AppMgrEngine_openEitFile(0x02000000u, size, 9, 0);
  ASSERT_GT(handle, 0);
  closeEitFile(handle);
  EXPECT_TRUE(logged("APPMANAGER.AppCachefreespace free eit file:DemuxEitPath/0-1000000.eit"));
  EXPECT_FALSE(sdk_ffs_app_file_exist("DemuxEitPath/0-1000000.eit"));
  EXPECT_EQ(held(), (std::vector<bool>{false, true, true, true}));
  EXPECT_EQ(cache->usedFiles, 4);
  // Of two files written at the same time the later one in the tables goes first.
  ASSERT_EQ(freeOldestEitSection(nullptr), 1);
  EXPECT_EQ(held(), (std::vector<bool>{false, true, false, true}));
  // More than the cache can ever hold: every section file goes and the open is refused.
  EXPECT_EQ(AppMgrEngine_openEitFile(0x03000000u, int(free) * 4, 10, 0), -1);
  EXPECT_EQ(held(), (std::vector<bool>{false, false, false, false}));
  EXPECT_EQ(getEitDataSource(0x02000000u), 3);
  EXPECT_EQ(cache->usedFiles, 0);
  EXPECT_EQ(freeOldestEitSection(nullptr), 0);
  entries.freeOldestEitSection = nullptr;
  appmgr_setPackageEntries(&entries);
}

TEST_F(AppEitCacheTest, DatFilesAreInflated) {
  std::vector<uint8_t> plain(40000);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i * 7);
  plain[0] = 2;  // the first entry's name length: its value at offset 8
  plain[8] = 0x00, plain[9] = 0x01, plain[10] = 0x02, plain[11] = 0x03;
  uLongf packedSize = compressBound(uLong(plain.size()));
  std::vector<uint8_t> packed(packedSize);
  ASSERT_EQ(compress(packed.data(), &packedSize, plain.data(), uLong(plain.size())), Z_OK);
  packed.resize(packedSize);
  ASSERT_NO_FATAL_FAILURE(writeAppFile("SLD_3/eit/20270101/267-20270101.dat", packed));
  ASSERT_NO_FATAL_FAILURE(writeAppFile("SLD_3/eit/20270101/raw.dat", plain));
  std::vector<uint8_t> cut(packed.begin(), packed.begin() + packed.size() / 2);
  ASSERT_NO_FATAL_FAILURE(writeAppFile("SLD_3/eit/20270101/cut.dat", cut));
  ASSERT_NO_FATAL_FAILURE(writeAppFile("SLD_3/eit/20270101/x.eit", packed));
  uint8_t *buffer = nullptr;
  int size = 0, first = 0;
  ASSERT_EQ(parseDAT("SLD_3/eit/20270101/267-20270101.dat", &buffer, &size, &first), intptr_t(plain.size()));
  EXPECT_EQ(size, int(plain.size()));
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + size), plain);
  EXPECT_EQ(first, 0x00010203);
  AppEitCache_freeDAT(buffer);
  // Not zlib, cut short, not a ".dat" name, missing: null.
  for (const char *path : {"SLD_3/eit/20270101/raw.dat", "SLD_3/eit/20270101/cut.dat", "SLD_3/eit/20270101/x.eit",
                           "SLD_3/eit/none.dat", static_cast<const char *>(nullptr)}) {
    buffer = nullptr;
    EXPECT_EQ(parseDAT(path, &buffer, &size, &first), 0) << (path ? path : "null");
    EXPECT_EQ(buffer, nullptr);
  }
}

TEST_F(AppEitCacheTest, DatFilesListedAsStoredRawAreReadAsTheyAre) {
  // The SI manager's configuration lists ".dat" among the extensions stored without packing.
  Configure_initialize();
  char *saved = Configure_getData()->system->incompressibleExt;
  char list[] = ".gif .dat .png";
  Configure_getData()->system->incompressibleExt = list;
  const DvbSiCreateInfo info{nullptr, nullptr, nullptr, 0x300000};
  DvbSiManager *si = DvbSiManager_new(&info);
  ASSERT_NE(si, nullptr);
  std::vector<uint8_t> plain = section(30, 0x11);
  plain[0] = 0;  // the first entry's value at offset 6
  plain[6] = 0x7F;
  ASSERT_NO_FATAL_FAILURE(writeAppFile("SLD_3/eit/20270101/raw.dat", plain));
  uint8_t *buffer = nullptr;
  int size = 0, first = 0;
  EXPECT_EQ(parseDAT("SLD_3/eit/20270101/raw.dat", &buffer, &size, &first), intptr_t(plain.size()));
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + size), plain);
  EXPECT_EQ(first, 0x7F111111);
  AppEitCache_freeDAT(buffer);
  DvbSiManager_delete(si);
  Configure_getData()->system->incompressibleExt = saved;
  Configure_finalize();
}

TEST_F(AppEitCacheTest, TheEpgReachesTheCacheThroughItsTable) {
  AppEitCache_installEpgFiles(1);
  const DvbEpgEitFileNeighbour *files = DvbEpg_eitFileNeighbour();
  ASSERT_NE(files, nullptr);
  EXPECT_EQ(DvbEpg_eitDataSource(kFreq), EIT_SOURCE_DEMUX);
  std::vector<uint8_t> sections = section(20, 0x5A);
  ASSERT_GT(writeSectionFile(kFreq, 3, sections), 0);
  EXPECT_EQ(DvbEpg_eitDataSource(kFreq), EIT_SOURCE_APP_CACHE);
  std::vector<char[EPG_EIT_FILE_NAME_SIZE]> list(EPG_EIT_FILE_NAMES);
  int count = 0;
  EXPECT_EQ(files->getMutiEitDataFile(kFreq, 0, 20270101, 0, list.data(), EPG_EIT_FILE_NAMES, &count), 2);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(list[0], "DemuxEitPath/3-2670000.eit");
  EXPECT_EQ(files->getMutiEitDataFile(kOther, 0, 20270101, 0, list.data(), EPG_EIT_FILE_NAMES, &count), -1);
  void *file = files->openEitSectionFile(list[0]);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(files->getEitSectionFileSize(file), int(sections.size()));
  std::vector<uint8_t> chunk(EPG_EIT_FILE_CHUNK);
  EXPECT_EQ(files->readEitSectionFile(file, 0, chunk.data(), EPG_EIT_FILE_CHUNK), int(sections.size()));
  files->closeEitSectionFile(file);
  // The EPG's NVOD request (kind -1) asks for every later day.
  int index = files->registerEitRequest(kOther, 8, -1, 20270101);
  EXPECT_EQ(cache->requests[index].days, APP_EIT_DAYS_ALL);
  AppEitCache_installEpgFiles(0);
  EXPECT_EQ(DvbEpg_eitFileNeighbour(), nullptr);
}

TEST_F(AppEitCacheTest, WithoutTheEpgTheRequestsStillRunTheirTimeOuts) {
  dvbcore_setEpgNeighbour(nullptr);
  int index = registerEitRequest(kFreq, 0, 0, 20270101);
  AppRegisterManager_procEitRequest(registry);
  EXPECT_EQ(cache->requests[index].state, APP_EIT_TIMED_OUT);
  registerEitRequest(kOther, 0, 0, 20270101);
  AppRegisterManager_procEitRequest(registry);
  EXPECT_EQ(cache->requests[1].state, APP_EIT_TIMED_OUT);
  EXPECT_LE(countLogged("DvbEitData_notifyRequest absent"), 1);  // once per process
}

}  // namespace
