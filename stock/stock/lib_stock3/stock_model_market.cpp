// The readers of the files that say what exists and what the market does: the directory
// fat.dat, system.dat, the stock code tables, the quote tables and the carousel index. Every
// integer is copied field by field, little-endian.
#include "stock_log.h"
#include "stock_model.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Kinds 3 and 11 to 14 stay outside the directory's tables: model_dealFat neither counts nor
// stores their records and leaves their fat and files pointers as they are.
bool isSingleKind(int kind) { return kind == 3 || (kind >= 11 && kind <= 14); }

// The low byte comes first: bytes 0x34 0x12 give 0x1234.
uint16_t u16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void notify(AppStock3 *app, int event, int p1, int p2) {
  if (app->hooks.fileUpdate) app->hooks.fileUpdate(app->hooks.context, event, p1, p2);
}

// Reads a file of the store kinds into the scratch buffer and checks it against its expected
// size; the length, or -1 (logged).
int readSized(AppStock3 *app, StockFile *file, int expected) {
  // The bytes stay in the shared scratch buffer for the caller, who must use them before anything
  // else reads into it. The file is closed before the size check, so a mismatch leaves nothing
  // open.
  const int got = stockFileRead(file, app->scratch, STOCK_SCRATCH_SIZE);
  stockFileClose(file);
  if (got < 0 || got != expected) {
    STOCK_LOG("[STOCK][STOCK30][ERROR]file size is different from the size in fat.dat,recvSize=%d,conSize=%d!\n",
              got, expected);
    STOCK_LOG("[STOCK][STOCK30] file size is different from the size in fat.dat\n");
    return -1;
  }
  return got;
}

// Writes one file into its own slot of a store that several files share. The caller must have
// range-checked position, since it indexes sizes, offsets and received unchecked. The slot is
// marked received only after the write succeeds, so a failure never sets the mark.
int readIntoStore(AppStock3 *app, StockFile *file, StockFileStore &store, int position) {
  const int got = readSized(app, file, store.sizes[position]);
  if (got < 0 || !store.store) return -1;
  blockBuffer_seek(store.store, store.offsets[position], BLOCK_SEEK_SET);
  if (blockBuffer_write(store.store, app->scratch, got) != 0) return -1;
  store.received[position] = 1;
  return 0;
}

}  // namespace

// Reads 58 bytes of the record: market at 0, type at 2, size at 4 and the name at 8.
void model_readFatItem(const uint8_t *record, FatItem *item) {
  if (!record || !item) return;
  stock_copyBytes(&item->sMarket, record, 2, 1);
  stock_copyBytes(&item->sType, record + 2, 2, 1);
  stock_copyBytes(&item->size, record + 4, 4, 1);
  std::memset(item->cFileName, 0, sizeof item->cFileName);
  std::memcpy(item->cFileName, record + 8, 50);
  // A name may fill all 50 bytes without a terminator, so one is added behind it.
  item->cFileName[50] = '\0';
}

// Lends the scratch buffer to the file so that model_dealFat can parse from pBuffer. The pointer
// is taken back afterwards because the file does not own that memory. An empty or failed read
// gives -1 and keeps the old tables.
int model_procReadFat(AppStock3 *app, StockFile *file) {
  if (!app || !file) return -1;
  file->pBuffer = app->scratch;
  file->bufferSize = STOCK_SCRATCH_SIZE;
  const int got = stockFileRead(file, app->scratch, STOCK_SCRATCH_SIZE);
  stockFileClose(file);
  int result = -1;
  if (got > 0) result = model_dealFat(app, file);
  file->pBuffer = nullptr;
  return result;
}

// Works in two passes: the first counts the records per market and kind, the second fills tables
// allocated to exactly those counts. A pair the new directory does not mention keeps its earlier
// tables.
int model_dealFat(AppStock3 *app, StockFile *file) {
  STOCK_LOG("[STOCK][STOCK30]: ---model_dealFat()--- \n");
  if (!app || !file || !file->pBuffer) return 0;
  // The division drops an incomplete record at the end.
  const int n = file->dataLength / STOCK_FAT_RECORD;
  // Both passes must use this same test; otherwise the fill could run past the counted table. It
  // also bounds the two values before they index the arrays.
  auto taken = [](const FatItem &item) { return item.sMarket <= 2 && item.sType <= 10 && !isSingleKind(item.sType); };
  int counts[STOCK_MARKETS][STOCK_KINDS] = {};
  for (int i = 0; i < n; ++i) {
    FatItem item{};
    model_readFatItem(file->pBuffer + i * STOCK_FAT_RECORD, &item);
    if (taken(item)) ++counts[item.sMarket][item.sType];
  }
  for (int m = 0; m < STOCK_MARKETS; ++m)
    for (int k = 0; k <= 14; ++k) {
      if (isSingleKind(k) || counts[m][k] == 0) continue;
      std::free(app->fat[m][k]);
      std::free(app->files[m][k]);
      app->fat[m][k] = static_cast<FatItem *>(std::calloc(counts[m][k], sizeof(FatItem)));
      app->files[m][k] = static_cast<StockFile *>(std::calloc(counts[m][k], sizeof(StockFile)));
      if (!app->fat[m][k] || !app->files[m][k]) {
        STOCK_LOG("[STOCK][STOCK30] calloc failed\n");
        std::free(app->fat[m][k]);
        std::free(app->files[m][k]);
        app->fat[m][k] = nullptr;
        app->files[m][k] = nullptr;
      }
      // The count is stored even when the allocation failed, so readers test the table pointers
      // first, as ZXDataManager_Init does.
      app->fatCount[m][k] = counts[m][k];
    }
  int filled[STOCK_MARKETS][STOCK_KINDS] = {};
  for (int i = 0; i < n; ++i) {
    FatItem item{};
    model_readFatItem(file->pBuffer + i * STOCK_FAT_RECORD, &item);
    STOCK_LOG("[STOCK][STOCK30]pSrc->sMarket = %d,pSrc->sType = %d\n", item.sMarket, item.sType);
    if (!taken(item) || !app->fat[item.sMarket][item.sType]) continue;
    // Each pair has its own fill position, so its entries keep the order they have in the
    // directory.
    FatItem &to = app->fat[item.sMarket][item.sType][filled[item.sMarket][item.sType]++];
    to = item;
    stock_pathToSlash(to.cFileName);
    STOCK_LOG("[STOCK][STOCK30]pDes->cFileName = %s\n", to.cFileName);
  }
  return 0;
}

int model_procReadSystem(AppStock3 *app, StockFile *file) {
  if (!app || !file) return -1;
  // The read goes into a local buffer first, so a failed one leaves pBuffer and the stored date
  // and time untouched. Bytes that a short file lacks count as zero.
  uint8_t bytes[STOCK_SYSTEM_SIZE] = {};
  const int got = stockFileRead(file, bytes, STOCK_SYSTEM_SIZE);
  stockFileClose(file);
  if (got < 0) return -1;
  file->dataLength = got;
  // The buffer is allocated on the first arrival and reused on later ones.
  if (!file->pBuffer) {
    file->pBuffer = static_cast<uint8_t *>(std::calloc(1, STOCK_SYSTEM_SIZE));
    if (!file->pBuffer) {
      STOCK_LOG("[STOCK][STOCK30] failed to allocate stockFile pBuffer!\n");
      return -3;
    }
    file->bufferSize = STOCK_SYSTEM_SIZE;
  }
  std::memset(file->pBuffer, 0, STOCK_SYSTEM_SIZE);
  std::memcpy(file->pBuffer, bytes, static_cast<size_t>(got));
  int32_t date = 0, time = 0;
  stock_copyBytes(&date, file->pBuffer, 4, 1);
  stock_copyBytes(&time, file->pBuffer + 4, 4, 1);
  const int ocg = file->pBuffer[9];
  app->systemDate = date;
  app->systemTime = time;
  STOCK_LOG("[STOCK][STOCK30] read system data ,current time= %d,\n", time);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  STOCK_LOG("[STOCK][STOCK30] Current time %d/%02d/%02d--%02d:%02d:%02d \n", local.tm_year + 1900, local.tm_mon + 1,
            local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  STOCK_LOG("[STOCK][STOCK30] flag_ocg= %d\n", ocg);
  // A flag of 1 before load stage 3 requests a restart and returns without sending event 13.
  if (ocg == 1 && app->loadStage != 3) {
    STOCK_LOG("[STOCK][STOCK30]system ocg flag is 1,prepare restart stock 3.0 \n");
    app->restart = 1;
    if (app->hooks.setStatusText) app->hooks.setStatusText(app->hooks.context, 9);
    return 0;
  }
  // With the flag at 1 in stage 3, event 13 is held back while a restart is still pending; with
  // any other flag value it is always sent.
  if (ocg != 1 || !app->restart) notify(app, 13, 0, 0);
  return 0;
}

int model_procReadCode(AppStock3 *app, StockFile *file, int market, int position) {
  if (!app || !file) return -1;
  // Rejected arguments still close the file, so the caller need not do so on any path past the
  // null check.
  if (position < 0 || position >= STOCK_FILES_PER_MARKET) {
    STOCK_LOG("[STOCK][STOCK30] invalid index\n");
    stockFileClose(file);
    return -1;
  }
  if (market != 0 && market != 1) {
    STOCK_LOG("[STOCK][STOCK30] invalid marktype\n");
    stockFileClose(file);
    return -1;
  }
  return readIntoStore(app, file, app->code[market], position);
}

int model_procReadOCIndex(AppStock3 *app, StockFile *file, int market, int position) {
  if (!app || !file) return -1;
  if (position < 0 || position >= STOCK_FILES_PER_MARKET) {
    STOCK_LOG("[STOCK][STOCK30] invalid index\n");
    stockFileClose(file);
    return -1;
  }
  // Only market 2 is accepted, and its files share the single ocindex store.
  if (market != 2) {
    STOCK_LOG("[STOCK][STOCK30] invalid market type\n");
    stockFileClose(file);
    return -1;
  }
  return readIntoStore(app, file, app->ocindex, position);
}

int model_procReadJSHQ(AppStock3 *app, StockFile *file, int market, int position) {
  if (!app || !file) return -1;
  if (position < 0 || position >= STOCK_FILES_PER_MARKET) {
    STOCK_LOG("[STOCK][STOCK30] invalid index\n");
    stockFileClose(file);
    return -1;
  }
  if (market != 0 && market != 1) {
    STOCK_LOG("[STOCK][STOCK30] invalid market type\n");
    stockFileClose(file);
    return -1;
  }
  // Unlike the code tables, each position has a store of its own, written from offset 0.
  StockQuoteStores &q = app->quotes[market];
  const int got = readSized(app, file, q.sizes[position]);
  // Fewer bytes than one record would give no serial: a size mismatch as well.
  if (got < STOCK_QUOTE_RECORD || !q.stores[position]) {
    if (got >= 0) STOCK_LOG("[STOCK][STOCK30] file size is different from the size in fat.dat\n");
    return -1;
  }
  const int n = got / STOCK_QUOTE_RECORD;
  const uint16_t first = u16(app->scratch);
  const uint16_t recordLast = u16(app->scratch + (n - 1) * STOCK_QUOTE_RECORD);
  blockBuffer_seek(q.stores[position], 0, BLOCK_SEEK_SET);
  if (blockBuffer_write(q.stores[position], app->scratch, got) != 0) return -1;
  q.received[position] = 1;
  // The range stored never runs past the records the file holds, whatever its serials say.
  const uint16_t last = first + n - 1 < recordLast ? static_cast<uint16_t>(first + n - 1) : recordLast;
  // Five records with serials 100 at the start and 110 at the end are stored as 100 to 104.
  app->serialRange[market][position] = StockSerialRange{first, last};
  // The store and range are updated first, so code called from here can already look up the new
  // records. Event 1 goes out only if model_dealJSHQ accepts the serials, but the result is 0
  // either way because the data is stored.
  if (model_dealJSHQ(app, first, recordLast) == 0) notify(app, 1, first, recordLast);
  return 0;
}

// The result points into the scratch buffer, so the next read into it overwrites the record; copy
// what must last. Serial 0 is never found, because a first serial of 0 marks an unused range.
const uint8_t *model_getJSHQRecord(AppStock3 *app, uint16_t serial) {
  if (!app || serial == 0) return nullptr;
  for (int row = 0; row < 7; ++row)
    for (int column = 0; column < 32; ++column) {
      const StockSerialRange r = app->serialRange[row][column];
      if (r.first == 0 || serial < r.first || serial > r.last) continue;
      // The range table is larger than the quote stores. The first matching range decides, so a
      // match without a store ends the search.
      if (row > 1 || column >= STOCK_FILES_PER_MARKET || !app->quotes[row].stores[column]) return nullptr;
      BlockBuffer *store = app->quotes[row].stores[column];
      // Serial 103 in a range starting at 100 lies three records into the store.
      blockBuffer_seek(store, static_cast<long>(serial - r.first) * STOCK_QUOTE_RECORD, BLOCK_SEEK_SET);
      if (blockBuffer_read(app->scratch, store, STOCK_QUOTE_RECORD) != 0) return nullptr;
      return app->scratch;
    }
  return nullptr;
}

int model_dealJSHQ(AppStock3 *app, uint16_t first, uint16_t last) {
  if (!app) return -1;
  STOCK_LOG("[STOCK][STOCK30]model_dealJSHQ:%d\n", static_cast<int>(sdk_time_getMs()));
  if (last < first || first == 0 || last == 0 || app->currentSerial == 0) {
    STOCK_LOG("[STOCK][STOCK30] 开始的股票序号一定小于结束的股票序号---\n");
    return -1;
  }
  if (app->runState != 2) return -1;
  // A valid range without the current serial skips this step but still returns 0, so the caller
  // sends its event.
  if (app->currentSerial >= first && app->currentSerial <= last) {
    model_getKFFromJSHQ();
    model_getFSFromJSHQ();
  }
  return 0;
}
