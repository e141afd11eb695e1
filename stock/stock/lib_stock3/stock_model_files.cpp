// The data model's file access: carousel files through the carousel file server (or host files
// of the local folder), the poll table, the StockFile records and the reading cycle that hands
// every arrived file to the reader of its kind.
#include "stock_control.h"
#include "stock_log.h"
#include "stock_model.h"
#include "stock_quote_list.h"
#include "stock_tech_index.h"

#include "dsmcc_file.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// In carousel mode model_openDVBFile starts the server on this address for each file; the wanted
// path follows in a separate send.
constexpr const char *kStockAddress = "dvb://stock/index.htm";

// The mutex is recursive, so a thread that holds the lock may take it again, and each stock_lock
// needs its own stock_unlock.
std::recursive_mutex g_stockLock;
// Read without the stock lock by the DVB message module's thread (is the viewer active?).
std::atomic<AppStock3 *> g_app{nullptr};

// Releases the stock lock around one call of the carousel file server.
template <typename Call>
int unlocked(Call call) {
  // The calling thread must hold the lock, since unlocking a mutex it does not own is undefined.
  // One level is given up, so others get in during the call if the caller held it once. They may
  // change the model meanwhile, which is why model_openDVBFile looks at the poll table after its
  // server calls and not before.
  stock_unlock();
  const int result = call();
  stock_lock();
  return result;
}

int nowMs() { return static_cast<int>(sdk_time_getMs()); }

// A path of the carousel joined to the local folder, or empty when it could leave the folder:
// ".." names, a NUL before its end or control characters are refused.
std::string localPath(const AppStock3 *app, const char *path) {
  std::string rel(path);
  // Backslashes become slashes before the path is split, so that "..\" is recognised as a parent
  // name by the loop below, which splits at '/' alone.
  for (char &c : rel) {
    if (c == '\\') c = '/';
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return {};
  }
  // Names are compared whole: "/a/../b" splits into "", "a", ".." and is refused at the third,
  // while a name such as "a..b" passes.
  size_t at = 0;
  while (at <= rel.size()) {
    const size_t end = rel.find('/', at);
    const std::string name = rel.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (name == "..") return {};
    if (end == std::string::npos) break;
    at = end + 1;
  }
  std::string dir(app->localDir);
  for (char &c : dir)
    if (c == '\\') c = '/';
  // Exactly one slash joins the two parts: "data/" and "/fat.dat" lose one, "data" and "fat.dat"
  // gain one, and both give "data/fat.dat".
  if (!dir.empty() && dir.back() == '/' && !rel.empty() && rel.front() == '/') dir.pop_back();
  if (!dir.empty() && dir.back() != '/' && !rel.empty() && rel.front() != '/') dir += '/';
  return dir + rel;
}

// A slot without a FILE is free, so its handle is not compared. The pointer returned is into the
// application's own table.
StockLocalFile *localFile(AppStock3 *app, int handle) {
  for (StockLocalFile &f : app->localFiles)
    if (f.file && f.handle == handle) return &f;
  return nullptr;
}

void removeFromPoll(AppStock3 *app, int handle) {
  StockPollTable &poll = app->hPoll;
  for (int i = 0; i < poll.nPollCount; ++i) {
    if (poll.handles[i] != handle) continue;
    // The later entries move down one place, which keeps the polling order and leaves no gap below
    // nPollCount: removing 7 from 5, 7, 9 leaves 5, 9 and a cleared third entry. Handle and name
    // move together because model_getPollName pairs them by index.
    for (int j = i; j + 1 < poll.nPollCount; ++j) {
      poll.handles[j] = poll.handles[j + 1];
      std::memcpy(poll.names[j], poll.names[j + 1], sizeof poll.names[j]);
    }
    --poll.nPollCount;
    poll.handles[poll.nPollCount] = 0;
    poll.names[poll.nPollCount][0] = '\0';
    return;
  }
}

// The kinds the model reads; the others are read and closed, and reported as arrived.
int readByKind(AppStock3 *app, StockFile *file, int market, int kind, int position) {
  // The K-line and time-share readers close the record themselves, as the cases below without a
  // reader do. The caller therefore does not close it after this call.
  switch (kind) {
    case STOCK_KIND_CODE:
      return model_procReadCode(app, file, market, position);
    case STOCK_KIND_JSHQ:
      return model_procReadJSHQ(app, file, market, position);
    case STOCK_KIND_OCINDEX:
      return model_procReadOCIndex(app, file, market, position);
    case STOCK_KIND_SYSTEM:
      return model_procReadSystem(app, file);
    case STOCK_KIND_FAT:
      return model_procReadFat(app, file);
    case STOCK_KIND_CONFIG:
      return model_procReadConfig(app, file);
    case STOCK_KIND_KF:
      return model_procReadKF(app, file);
    case STOCK_KIND_FS:
      return model_procReadFS(app, file);
    case STOCK_KIND_ZXINDEX:
      return model_procReadZXINDEX(app, file, market, position);
    case STOCK_KIND_ZX:
      return model_procReadZXData(app, file);
    case STOCK_KIND_HELP:
      return model_procReadHelp(app, file);
    case STOCK_KIND_AD:
      return model_procReadAD(app, file);
    case STOCK_KIND_INDEXGIF:
      return model_procReadIndexGif(app, file);
    case STOCK_KIND_PICADGIF:
      return model_procReadPicAdGif(app, file);
    case 8:
    case 9:
    case 10:
      STOCK_LOG("[STOCK][STOCK30][ERROR]unknown file type!\n");
      // The file is closed without being read, which also takes its handle out of the poll table.
      stockFileClose(file);
      return 0;
    default: {
      // Kinds whose readers are not part of this model: the file is read and closed so that
      // each open yields one read.
      const int n = stockFileRead(file, app->scratch, STOCK_SCRATCH_SIZE);
      stockFileClose(file);
      return n < 0 ? -1 : 0;
    }
  }
}

}  // namespace

void stock_lock(void) { g_stockLock.lock(); }
void stock_unlock(void) { g_stockLock.unlock(); }

// The pointer is stored without taking ownership. The open, close and read functions below work on
// this application even when their caller was given one as a parameter, so that parameter has to
// be the current application.
void appStock3_setCurrent(AppStock3 *app) { g_app = app; }
AppStock3 *appStock3_current(void) { return g_app; }

AppStock3 *model_newApplication(const char *localDir) {
  // The zeroed memory is relied on later: a null array, store or FILE means "not there yet" to the
  // create, open and release functions.
  auto *app = static_cast<AppStock3 *>(std::calloc(1, sizeof(AppStock3)));
  if (!app) return nullptr;
  app->scratch = static_cast<uint8_t *>(std::calloc(1, STOCK_SCRATCH_SIZE));
  if (!app->scratch) {
    std::free(app);
    return nullptr;
  }
  // In state 1 stockFileOpen and stockFileClose report to the controller's hooks;
  // model_fileChanged ignores changes until the state is 2.
  app->runState = 1;
  app->loadStage = 3;
  techIndex_InitParams(&app->techParams);
  control_defaultSettings(app, 0);
  control_installHooks(app);
  app->sortResult.minQh = 4095;
  app->prefetchLimit = 16;
  app->pageRect = StockRect{0, 0, 640, 526};
  // Local handles count up from here, so they are positive like the carousel's and pass the same
  // "handle > 0" tests.
  app->nextLocalHandle = 1000;
  if (localDir) {
    app->localMode = 1;
    // At most all but the last byte is copied, and that byte is already zero from calloc, so a
    // long folder name is cut but still terminated.
    std::strncpy(app->localDir, localDir, sizeof app->localDir - 1);
    stock_pathToSlash(app->localDir);
  }
  g_app = app;
  return app;
}

void model_deleteApplication(AppStock3 *app) {
  if (!app) return;
  // Files go first, while the application is still current: model_closeDVBFile finds the
  // application through g_app and would return without closing if that were null.
  model_releaseFiles(app);
  StatusBar_release(&app->statusBar);
  std::free(app->helpView.ownedText);
  std::free(app->helpView.ownedPage);
  app->helpView = HelpManager{};
  for (char *&titles : app->news.titleTexts) {
    std::free(titles);
    titles = nullptr;
  }
  model_releaseConfig(app);
  model_releaseTexts(app);
  control_releaseTypeCode(app);
  for (char *&text : app->pageTexts) {
    std::free(text);
    text = nullptr;
  }
  if (app->fontCache) xdc_releaseFont(app->fontCache);
  for (StockFileStore *s : {&app->code[0], &app->code[1], &app->ocindex})
    if (s->store) blockBuffer_destroy(s->store);
  for (StockQuoteStores &q : app->quotes)
    for (BlockBuffer *b : q.stores)
      if (b) blockBuffer_destroy(b);
  // This closes local files that were opened without a StockFile record and so were not reached by
  // model_releaseFiles.
  for (StockLocalFile &f : app->localFiles)
    if (f.file) std::fclose(f.file);
  std::free(app->scratch);
  // The current pointer is cleared only if it still names this application; one made current in
  // the meantime stays. It happens before the free, so g_app does not keep pointing at released
  // memory.
  AppStock3 *expected = app;
  g_app.compare_exchange_strong(expected, nullptr);
  std::free(app);
}

int model_createSingleFiles(AppStock3 *app) {
  if (!app) return -1;
  struct Single {
    int kind;
    const char *path;
    int bufferSize;
    const char *name;
  } singles[] = {{STOCK_KIND_INDEXGIF, "/index.gif", 0, "INDEXGIF"},
                 {STOCK_KIND_PICADGIF, "/index.gif", 0, "PICADGIF"},
                 {STOCK_KIND_SYSTEM, "/system.dat", STOCK_SYSTEM_SIZE, "SYSTEM"},
                 {STOCK_KIND_FS, "/HQOUTPUT/", STOCK_KF_BUFFER_SIZE, "FS"},
                 {STOCK_KIND_KF, "/HQOUTPUT/", STOCK_KF_BUFFER_SIZE, "KF"},
                 {STOCK_KIND_FAT, "/fat.dat", STOCK_SCRATCH_SIZE, "FAT"},
                 {STOCK_KIND_CONFIG, "/config.xml", STOCK_SCRATCH_SIZE, "CONFIG"}};
  for (const Single &s : singles) {
    // A kind that already has its record is left alone, so a repeated call keeps open handles and
    // buffers.
    if (app->files[2][s.kind]) continue;
    app->fat[2][s.kind] = static_cast<FatItem *>(std::calloc(1, sizeof(FatItem)));
    app->files[2][s.kind] = static_cast<StockFile *>(std::calloc(1, sizeof(StockFile)));
    if (!app->fat[2][s.kind] || !app->files[2][s.kind]) {
      const char *what = !app->fat[2][s.kind] ? "FatItem" : "StockFile";
      STOCK_LOG("%s(%ld) : breakpoint!\n", __FILE__, static_cast<long>(__LINE__));
      STOCK_LOG("[STOCK][STOCK30] failed to allocate %s %s!\n", s.name, what);
      STOCK_LOG("%s(%d) : assert failed\n", __FILE__, __LINE__);
      STOCK_LOG("[STOCK][STOCK30] calloc failed\n");
      return -3;
    }
    // The count is set only after both arrays exist, because findOwner and model_releaseFiles use
    // it as the length of the file array.
    app->fatCount[2][s.kind] = 1;
    FatItem &item = app->fat[2][s.kind][0];
    item.sMarket = 2;
    item.sType = static_cast<uint16_t>(s.kind);
    std::strncpy(item.cFileName, s.path, sizeof item.cFileName - 1);
    std::strncpy(app->files[2][s.kind][0].name, s.path, sizeof app->files[2][s.kind][0].name - 1);
    app->files[2][s.kind][0].bufferSize = s.bufferSize;
  }
  return 0;
}

int model_createStores(AppStock3 *app) {
  if (!app) return -1;
  // Directory sizes are outside input: an item the scratch buffer cannot hold, or one that
  // would take a store past its largest size, is refused (its expected size -1 matches no read,
  // so it never counts as received).
  auto acceptable = [](int32_t size, long total) {
    const bool fits = size >= 1 && size <= STOCK_SCRATCH_SIZE &&
                      total + size + 10 < static_cast<long>(STOCK_BLOCK_SIZE) * STOCK_BLOCK_MAX_COUNT;
    if (!fits) STOCK_LOG("[STOCK][STOCK30] file size is different from the size in fat.dat\n");
    return fits;
  };
  auto fill = [&acceptable](StockFileStore &s, const FatItem *items, int count, const char *name) {
    s.total = 0;
    for (int k = 0; k < count && k < STOCK_FILES_PER_MARKET && items; ++k) {
      // The files of one kind lie back to back in a shared store. Sizes 100 and 50 give offsets 0
      // and 100, a total of 150 and a store of 160 bytes. A refused item takes no room, so the
      // next one gets the same offset.
      s.offsets[k] = s.total;
      s.sizes[k] = acceptable(items[k].size, s.total) ? items[k].size : -1;
      if (s.sizes[k] > 0) s.total += s.sizes[k];
    }
    // The old store is dropped first, so the function can run again when a new directory brings
    // other sizes.
    if (s.store) blockBuffer_destroy(s.store);
    s.store = s.total > 0 ? blockBuffer_create(name, s.total + 10L) : nullptr;
    // A kind with no usable file has a null store and still counts as success; failure means that
    // bytes were wanted and the store was not created.
    return s.total <= 0 || s.store;
  };
  // A failed allocation: the lines of its buffer and the buffer's code.
  auto failed = [](const char *what, int code) {
    STOCK_LOG("%s(%ld) : breakpoint!\n", __FILE__, static_cast<long>(__LINE__));
    STOCK_LOG("[STOCK][STOCK30] failed to allocate %s!\n", what);
    STOCK_LOG("%s(%d) : assert failed\n", __FILE__, __LINE__);
    STOCK_LOG("[STOCK][STOCK30] calloc failed\n");
    return code;
  };
  for (int m = 0; m < 2; ++m)
    if (!fill(app->code[m], app->fat[m][STOCK_KIND_CODE], app->fatCount[m][STOCK_KIND_CODE], "code"))
      return failed("stCodeBuf", -2);
  for (int m = 0; m < 2; ++m) {
    const FatItem *quotes = app->fat[m][STOCK_KIND_JSHQ];
    for (int k = 0; k < app->fatCount[m][STOCK_KIND_JSHQ] && k < STOCK_FILES_PER_MARKET && quotes; ++k) {
      StockQuoteStores &q = app->quotes[m];
      // Each quote file has a store of its own, unlike the code files, so its size is checked
      // against a running total of 0.
      q.sizes[k] = acceptable(quotes[k].size, 0) ? quotes[k].size : -1;
      if (q.stores[k]) blockBuffer_destroy(q.stores[k]);
      q.stores[k] = q.sizes[k] > 0 ? blockBuffer_create("jshq", q.sizes[k] + 2L) : nullptr;
      STOCK_LOG("[STOCK][STOCK30]jshq file marktype=%d,index=%d,malloc size=%d\n", m, k, q.sizes[k] + 2);
      if (q.sizes[k] > 0 && !q.stores[k]) return failed("jshq_buffer", -3);
    }
  }
  if (!fill(app->ocindex, app->fat[2][STOCK_KIND_OCINDEX], app->fatCount[2][STOCK_KIND_OCINDEX], "ocindex"))
    return failed("stOCIndexBuf", -4);
  return 0;
}

int model_openDVBFile(const char *path) {
  AppStock3 *app = g_app;
  if (!app || !path) return -1;
  int handle = -1;
  // Both branches must leave a positive handle or return -1; the poll entry below is then made the
  // same way for either source.
  if (app->localMode) {
    const std::string full = localPath(app, path);
    // A refused path comes back empty and does not reach fopen.
    FILE *f = full.empty() ? nullptr : std::fopen(full.c_str(), "rb");
    StockLocalFile *slot = nullptr;
    for (StockLocalFile &s : app->localFiles)
      if (!s.file) {
        slot = &s;
        break;
      }
    // Opening needs both the file and a free slot. If the slots are used up, the file just opened
    // is closed again here, as nothing else would hold its pointer.
    if (!f || !slot) {
      if (f) std::fclose(f);
      STOCK_LOG("[STOCK][STOCK30]Open File %s Failed!\n", full.empty() ? path : full.c_str());
      return -1;
    }
    STOCK_LOG("[STOCK][STOCK30]Open File %s !\n", full.c_str());
    slot->file = f;
    // The counter moves on with every open, so the handle of a closed file does not match the next
    // file that takes the same slot.
    slot->handle = app->nextLocalHandle++;
    handle = slot->handle;
  } else {
    handle = unlocked([] { return dsmcc_server_start(kStockAddress, 0, 0); });
    // Handles from the server count from 1; anything lower is a failed start, and no path is sent.
    if (handle < 1) {
      STOCK_LOG("[STOCK][STOCK30] dsmcc open failed\n");
      STOCK_LOG("[STOCK][STOCK30]: dsmcc open failed...\n");
      return -1;
    }
    const int length = static_cast<int>(std::strlen(path));
    unlocked([handle, path, length] { return dsmcc_server_send(handle, path, length); });
    STOCK_LOG("[STOCK][STOCK30]: open file %s\n", path);
  }
  StockPollTable &poll = app->hPoll;
  // The entry goes in at the end of the table, and the count is raised last, once handle and name
  // are in place.
  if (handle > 0 && poll.nPollCount < STOCK_POLL_MAX) {
    poll.handles[poll.nPollCount] = handle;
    std::strncpy(poll.names[poll.nPollCount], path, sizeof poll.names[0] - 1);
    poll.names[poll.nPollCount][sizeof poll.names[0] - 1] = '\0';
    STOCK_LOG("[STOCK][STOCK30]: model_openDVBFile hPoll->nPollCount :%d,name%s\n", poll.nPollCount + 1, path);
    ++poll.nPollCount;
  }
  return handle;
}

int model_closeDVBFile(int handle) {
  AppStock3 *app = g_app;
  if (!app || handle <= 0) return -1;
  if (app->localMode) {
    if (StockLocalFile *f = localFile(app, handle)) {
      // Clearing the slot after this also removes its FILE pointer, which marks the slot free for
      // the next open.
      std::fclose(f->file);
      *f = StockLocalFile{};
    }
  } else {
    unlocked([handle] { return dsmcc_server_close(handle); });
  }
  // A closed local file leaves the poll table too: the poll loop never polls a closed handle.
  removeFromPoll(app, handle);
  return -1;
}

int model_readDVBFile(int handle, void *buffer, int capacity) {
  AppStock3 *app = g_app;
  if (!app || !buffer || capacity < 1) return -1;
  int got = -1;
  if (app->localMode) {
    // A handle that was closed or not given out here has no slot, and the read fails without
    // touching the buffer.
    StockLocalFile *f = localFile(app, handle);
    if (!f) return -1;
    // One byte more than the capacity tells a longer file from one that fits.
    std::string bytes(static_cast<size_t>(capacity) + 1, '\0');
    // With a capacity of 100, a file of 100 bytes gives 100 and is copied; a longer one gives 101,
    // which is over the limit, so nothing is copied and the check at the end refuses it.
    got = static_cast<int>(std::fread(bytes.data(), 1, bytes.size(), f->file));
    if (got >= 1 && got <= capacity) std::memcpy(buffer, bytes.data(), static_cast<size_t>(got));
  } else {
    // The file's size first: a carousel read of `capacity` bytes cannot tell a longer file.
    const int size = unlocked([handle] { return dsmcc_server_getSize(handle); });
    // The oversized length is kept as the result without receiving, so that the common check below
    // logs and refuses it.
    if (size > capacity) {
      got = size;
    } else {
      got = unlocked([handle, buffer, capacity] { return dsmcc_server_recv(handle, buffer, capacity); });
    }
    STOCK_LOG("[STOCK][STOCK30][load stock file]: get file length = %d\n", got);
  }
  // An empty file is refused like a failed read. Callers thus get either -1 or a length from 1 to
  // the capacity.
  if (got < 1 || got > capacity) {
    STOCK_LOG("[STOCK][STOCK30][load stock file]: wrong file length\n");
    STOCK_LOG("[STOCK][STOCK30] wrong file length\n");
    return -1;
  }
  return got;
}

// The pointer is into the poll table, where closing a file moves the later names down. Copy the
// name if it is needed after a close.
const char *model_getPollName(int handle) {
  AppStock3 *app = g_app;
  if (!app) return nullptr;
  for (int i = 0; i < app->hPoll.nPollCount; ++i)
    if (app->hPoll.handles[i] == handle) return app->hPoll.names[i];
  return nullptr;
}

int stockFileOpen(const char *path, StockFile *file) {
  AppStock3 *app = g_app;
  if (!app || !path || !file) return -1;
  // A record holds one handle. Without this close the earlier one would stay open and polled, and
  // findOwner could no longer find a record for it.
  if (file->handle > 0) stockFileClose(file);
  std::string copy(path);  // the path may be the record's own name
  std::strncpy(file->name, copy.c_str(), sizeof file->name - 1);
  file->name[sizeof file->name - 1] = '\0';
  const int handle = model_openDVBFile(copy.c_str());
  // A failed open stores -1, which the read and close functions treat as not open.
  file->handle = handle;
  const int result = handle > 0 ? 0 : -1;
  if (result == 0) {
    file->openTime = nowMs();
    file->flags |= 1;
    STOCK_LOG("[STOCK][STOCK30][load stock file]:File %s Open As Handle %d Is Opened\n", file->name, handle);
  }
  // The hook is told of failures too, with result -1, but only while runState is 1.
  if (app->runState == 1 && app->hooks.fileOpened) app->hooks.fileOpened(app->hooks.context, file->name, result);
  return result;
}

int stockFileRead(StockFile *file, void *buffer, int capacity) {
  if (!file || file->handle <= 0) return -1;
  const int got = model_readDVBFile(file->handle, buffer, capacity);
  // A failed read sets the length to 0, so the length of the previous file is not taken for this
  // one.
  file->dataLength = got > 0 ? got : 0;
  return got;
}

int stockFileClose(StockFile *file) {
  AppStock3 *app = g_app;
  if (!app) return -1;
  // Closing a record that is not open succeeds and does nothing, so a reader may close on every
  // path.
  if (!file || file->handle <= 0) return 0;
  model_closeDVBFile(file->handle);
  file->handle = 0;
  // The hook and the log line get the name, so they come before it is emptied.
  if (app->runState == 1 && app->hooks.fileClosed) app->hooks.fileClosed(app->hooks.context, file->name);
  STOCK_LOG("[STOCK][STOCK30]close file:%s\n", file->name);
  file->name[0] = '\0';
  file->openTime = 0;
  return 0;
}

namespace {

bool findOwner(AppStock3 *app, int handle, int *market, int *kind, int *position) {
  // Closed records hold 0 and failed ones -1. Searching for either would match the first idle
  // record instead of an open file.
  if (!app || handle == 0 || handle == -1) return false;
  for (int m = 0; m < STOCK_MARKETS; ++m)
    for (int k = 0; k <= 16; ++k) {
      StockFile *files = app->files[m][k];
      if (!files) continue;  // a count without an array is empty
      for (int i = 0; i < app->fatCount[m][k]; ++i)
        if (files[i].handle == handle) {
          *market = m, *kind = k, *position = i;
          return true;
        }
    }
  return false;
}

}  // namespace

// The pointer is into the application's record array and is valid until model_releaseFiles frees
// that array.
StockFile *model_findStockFile(AppStock3 *app, int handle) {
  int m = 0, k = 0, i = 0;
  return findOwner(app, handle, &m, &k, &i) ? &app->files[m][k][i] : nullptr;
}

int model_procReadEvent(AppStock3 *app, int handle) {
  int market = 0, kind = 0, position = 0;
  // A handle that belongs to no record is not an error: nothing is read and the result is 0.
  if (!findOwner(app, handle, &market, &kind, &position)) return 0;
  StockFile *file = &app->files[market][kind][position];
  const int start = nowMs();
  STOCK_LOG("[STOCK][STOCK30] model_procReadEvent start %s,time = %d,\n ", file->name, start);
  const int result = readByKind(app, file, market, kind, position);
  if (kind == STOCK_KIND_AD && result == 0 && app->hooks.setStatusText)
    app->hooks.setStatusText(app->hooks.context, app->restart ? 9 : app->currentInterface);
  // This hook runs after failed reads as well; it reports that the file of this kind arrived, not
  // that its content was accepted.
  if (app->hooks.fileReceived) app->hooks.fileReceived(app->hooks.context, kind);
  const int end = nowMs();
  STOCK_LOG("[STOCK][STOCK30] model_procReadEvent end,time = %d,use time = %d \n", end, end - start);
  return result;
}

int model_fileChanged(AppStock3 *app, const char *path) {
  if (!app || !path || app->runState != 2) return 0;
  char changed[256] = {};
  // The path is copied because the separators are rewritten in place before it is compared with
  // the directory names.
  std::strncpy(changed, path, sizeof changed - 1);
  stock_pathToSlash(changed);
  STOCK_LOG("[STOCK][STOCK30]file is changed:%s,time=%d ---\n", changed, nowMs());
  for (int m = 0; m < 2; ++m) {
    FatItem *items = app->fat[m][STOCK_KIND_JSHQ];
    StockFile *files = app->files[m][STOCK_KIND_JSHQ];
    if (!items || !files) continue;
    for (int k = 0; k < app->fatCount[m][STOCK_KIND_JSHQ]; ++k)
      if (std::strcmp(items[k].cFileName, changed) == 0) {
        // This only opens the file again, dropping a request still pending on the record; the
        // content is read when the handle later goes to model_procReadEvent. The first matching
        // name ends the search.
        stockFileOpen(items[k].cFileName, &files[k]);
        return 0;
      }
  }
  auto single = [&](int kind) -> std::pair<FatItem *, StockFile *> {
    // A kind without its directory entry or record gives a null pair, which the conditions below
    // test before they compare names.
    if (!app->fat[2][kind] || !app->files[2][kind] || app->fatCount[2][kind] < 1) return {nullptr, nullptr};
    return {app->fat[2][kind], app->files[2][kind]};
  };
  if (auto [item, file] = single(STOCK_KIND_SYSTEM); item && std::strcmp(item->cFileName, changed) == 0) {
    stockFileOpen(item->cFileName, file);
  } else if (auto [c, cf] = single(STOCK_KIND_CONFIG); c && std::strcmp(c->cFileName, changed) == 0) {
    // The configuration is read once per application.
  } else if (auto [fs, ff] = single(STOCK_KIND_FS); fs && std::strcmp(fs->cFileName, changed) == 0) {
    stockFileOpen(fs->cFileName, ff);
  }
  return 0;
}

int model_releaseFiles(AppStock3 *app) {
  if (!app) return -1;
  for (int m = 0; m < STOCK_MARKETS; ++m)
    for (int k = 0; k < STOCK_KINDS; ++k) {
      StockFile *files = app->files[m][k];
      for (int i = 0; files && i < app->fatCount[m][k]; ++i) {
        // Closing goes through the current application, so this one must still be current for its
        // handles to be closed.
        if (files[i].handle > 0) model_closeDVBFile(files[i].handle);
        files[i].handle = 0;
        std::free(files[i].pBuffer);
        files[i].pBuffer = nullptr;
        files[i].bufferSize = 0;
        files[i].dataLength = 0;
      }
      std::free(app->fat[m][k]);
      std::free(files);
      // The counts keep their values while the pointers become null. The searches and a second
      // release test the pointer, so they treat such a kind as empty.
      app->fat[m][k] = nullptr;
      app->files[m][k] = nullptr;
    }
  return 0;
}
