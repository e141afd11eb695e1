// The readers of the viewer's other pages: the news index (headlines appended to one list)
// and the news text, the help file, the advert text of the status line, and the index and
// advert pictures. Each reads the whole file into the scratch buffer before it closes it; a
// failed read leaves the previous data in place and tells nothing.
#include "stock_log.h"
#include "stock_model.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kHeadline = 80, kHelpEntry = 72;

int32_t i32(const uint8_t *p) {
  int32_t v = 0;
  stock_copyBytes(&v, p, 4, 1);
  return v;
}

void notify(AppStock3 *app, int event, int p1 = 0, int p2 = 0) {
  if (app->hooks.fileUpdate) app->hooks.fileUpdate(app->hooks.context, event, p1, p2);
}

// The whole file into the zeroed scratch buffer: its length, or -1.
int readAll(AppStock3 *app, StockFile *file) {
  std::memset(app->scratch, 0, STOCK_SCRATCH_SIZE);
  const int got = stockFileRead(file, app->scratch, STOCK_SCRATCH_SIZE);
  stockFileClose(file);
  return got < 0 ? -1 : got;
}

void freeHeadlines(AppStock3 *app) {
  for (ZxIndexHead *node = app->ZxIndexHeadList; node;) {
    ZxIndexHead *next = node->next;
    std::free(node);
    node = next;
  }
  app->ZxIndexHeadList = nullptr;
}

// A picture of the file's bytes in place of `picture` (null when they do not decode).
int readPicture(AppStock3 *app, StockFile *file, XdcImage **picture, int event) {
  const int got = readAll(app, file);
  if (got < 0) return -1;
  if (*picture) xdc_destroyImage(*picture);
  *picture = got > 0 ? xdc_loadImage(app->scratch, got) : nullptr;
  notify(app, event);
  return 0;
}

}  // namespace

void model_releaseNewsIndex(AppStock3 *app) {
  if (!app) return;
  freeHeadlines(app);
  std::memset(app->zxCounts, 0, sizeof app->zxCounts);
  std::memset(app->zxLengths, 0, sizeof app->zxLengths);
}

int model_procReadZXINDEX(AppStock3 *app, StockFile *file, int market, int position) {
  STOCK_LOG("[STOCK][STOCK30]: ---model_procReadZXINDEX()--- \n");
  if (!app || !file) return -1;
  const int got = readAll(app, file);
  if (got < 0) return -1;
  if (got >= 4) app->zxHeader = i32(app->scratch);
  ZxIndexHead **tail = &app->ZxIndexHeadList;
  while (*tail) tail = &(*tail)->next;
  const int records = got >= 4 ? (got - 4) / kHeadline : 0;
  for (int i = 0; i < records; ++i) {
    const uint8_t *r = app->scratch + 4 + i * kHeadline;
    auto *node = static_cast<ZxIndexHead *>(std::calloc(1, sizeof(ZxIndexHead)));
    if (!node) {
      STOCK_LOG("[STOCK][STOCK30] failed to allocate ZxIndexHeadList!\n");
      STOCK_LOG("[STOCK][STOCK30] calloc failed\n");
      return -3;
    }
    node->category = r[0];
    node->attribute = r[1];
    node->attributeWord = static_cast<uint16_t>(r[2] | r[3] << 8);
    std::memcpy(node->headline, r + 4, 63);
    for (int w = 0; w < 3; ++w) node->words[w] = i32(r + 68 + 4 * w);
    if (node->category < 1 || node->category > 3) node->category = 4;
    ++app->zxCounts[node->category - 1];
    app->zxLengths[node->category - 1] += static_cast<int32_t>(std::strlen(node->headline));
    *tail = node;
    tail = &node->next;
  }
  notify(app, 5, market, position);
  return 0;
}

int model_procReadZXData(AppStock3 *app, StockFile *file) {
  if (!app || !file) return -1;
  const int got = readAll(app, file);
  if (got < 0) return -1;
  std::free(app->ZxData);
  app->ZxData = static_cast<uint8_t *>(std::calloc(1, static_cast<size_t>(got) + 128));
  if (!app->ZxData) {
    STOCK_LOG("[STOCK][STOCK30] failed to allocate ZxData pBuffer!\n");
    STOCK_LOG("[STOCK][STOCK30] calloc failed\n");
    app->zxDataSize = 0;
    return -3;
  }
  std::memcpy(app->ZxData, app->scratch, static_cast<size_t>(got));
  app->zxDataSize = got + 128;
  notify(app, 4);
  return 0;
}

int model_procReadHelp(AppStock3 *app, StockFile *file) {
  if (!app || !file) return -1;
  const int got = readAll(app, file);
  if (got < 0) return -1;
  HelpData &help = app->help;
  std::free(help.pBuffer);
  std::free(help.pList);
  help = HelpData{};
  // The help view holds the file's pages until the arrival below hands it the new ones.
  HelpManager &view = app->helpView;
  if (!view.about) view.pages = nullptr, view.text = nullptr, view.pageCount = 0, view.textLength = 0;
  help.pBuffer = static_cast<uint8_t *>(std::calloc(1, static_cast<size_t>(got) + 128));
  if (!help.pBuffer) {
    STOCK_LOG("[STOCK][STOCK30] failed to allocate HelpData pBuffer!\n");
    return -3;
  }
  std::memcpy(help.pBuffer, app->scratch, static_cast<size_t>(got));
  int32_t count = got >= 4 ? i32(help.pBuffer) : 0;
  STOCK_LOG("[STOCK][STOCK30] [model_procReadHelp] help title num = %d\n", count);
  help.length = got;
  // No more entries than headers fit in the file: the list is not sized by a raw count.
  const int fit = got >= 4 ? (got - 4) / kHelpEntry : 0;
  if (count > fit) count = fit;
  if (count < 0) count = 0;
  help.pList = static_cast<HelpEntry *>(std::calloc(static_cast<size_t>(count) + 1, sizeof(HelpEntry)));
  if (!help.pList) {
    STOCK_LOG("[STOCK][STOCK30] failed to allocate HelpData pList!\n");
    return -3;
  }
  int64_t pos = 4;
  int entries = 0;
  for (; entries < count; ++entries) {
    if (pos < 4 || pos + kHelpEntry > got) break;
    const uint8_t *h = help.pBuffer + pos;
    HelpEntry &e = help.pList[entries];
    std::memcpy(e.title, h, 63);
    e.offset = i32(h + 64);
    e.length = i32(h + 68);
    // A text outside the file ends the list as a header outside it does.
    if (e.offset < 0 || e.length < 0 || static_cast<int64_t>(e.offset) + e.length > got) {
      e = HelpEntry{};
      break;
    }
    STOCK_LOG("[STOCK][STOCK30] [model_procReadHelp]help title = %s\n", e.title);
    pos = static_cast<int64_t>(e.offset) + e.length;
  }
  help.titleNum = entries;
  notify(app, 6);
  return 0;
}

int model_procReadAD(AppStock3 *app, StockFile *file) {
  if (!app || !file) return -1;
  const int got = readAll(app, file);
  if (got < 0) return -1;
  PicAdMgr &ad = app->picAd;
  std::free(ad.adString);
  ad.adLength = 0;
  ad.adString = static_cast<char *>(std::calloc(1, static_cast<size_t>(got) + 10));
  if (!ad.adString) {
    STOCK_LOG("[STOCK][STOCK30] failed to allocate PicAdMgr adString!\n");
    return -3;
  }
  std::memcpy(ad.adString, app->scratch, static_cast<size_t>(got));
  app->statusScroll = 0;
  ad.adLength = got;
  notify(app, 7);
  return 0;
}

int model_procReadIndexGif(AppStock3 *app, StockFile *file) {
  if (!app || !file) return -1;
  return readPicture(app, file, &app->indexPicture, 15);
}

int model_procReadPicAdGif(AppStock3 *app, StockFile *file) {
  if (!app || !file) return -1;
  return readPicture(app, file, &app->picAd.picture, 16);
}

void model_releaseTexts(AppStock3 *app) {
  if (!app) return;
  freeHeadlines(app);
  std::free(app->ZxData);
  app->ZxData = nullptr;
  app->zxDataSize = 0;
  std::free(app->help.pBuffer);
  std::free(app->help.pList);
  app->help = HelpData{};
  std::free(app->picAd.adString);
  app->picAd.adString = nullptr;
  app->picAd.adLength = 0;
  if (app->indexPicture) xdc_destroyImage(app->indexPicture);
  if (app->picAd.picture) xdc_destroyImage(app->picAd.picture);
  app->indexPicture = nullptr;
  app->picAd.picture = nullptr;
}
