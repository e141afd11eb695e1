// The viewer's saved state, app_stock.ini in the auxiliary file area: the self-selected stocks
// and the settings, 480 bytes little-endian, with its check value beside it. A save stages the
// new file and its check value before it renames either into place, so a save cut short at any
// point leaves the old state or the new one; a file that fails its checks is deleted and the
// defaults stay.
#include "mc_mem.h"
#include "sdk_file.h"
#include "sdk_file_crc.h"
#include "sdk_ini_ms.h"
#include "stock_control.h"
#include "stock_log.h"
#include "stock_model.h"
#include "stock_objects.h"
#include "stock_tech_index.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

// Turns the self-selected stocks and the settings into a fixed 480-byte image and back, and edits
// the selection in memory. control_save encodes the application's state and swaps it in through
// staged files, while control_saveIfDue delays that until changes have rested. control_restore
// checks the check value, length, mark and version before it touches the application;
// tavrix_stock3_get_preperty makes the same checks but reads the stocks straight from the file.
// The file holds codes, not serials, so control_updateSelectQh must resolve them after a restore
// before the serials can be used.
static_assert(sizeof(StockSettings) == 264, "the settings block is stored unchanged");
// selectionReader casts one record type to the other, so their sizes must stay equal.
static_assert(sizeof(SelectStock) == sizeof(StockSelection), "the page object's record");

namespace {

constexpr const char kMark[] = "STOCK_VERSION_3";
constexpr uint32_t kConfVersion = 20080801;
constexpr int kArea = SDK_FILE_AREA_AUX;
constexpr const char kNew[] = STOCK_SAVE_FILE ".new";
constexpr const char kCrc[] = STOCK_SAVE_FILE ".crc";
constexpr const char kCrcNew[] = STOCK_SAVE_FILE ".crc.new";
// config.ini's stock-save-delay-ms shortens the wait after the last change (for tests).
constexpr const char kSaveDelayKey[] = "stock-save-delay-ms";
constexpr long long kSaveDelayMaxMs = UINT32_MAX;
// The parts touch: 20 codes of 7 bytes fill 36 to 175, 20 markets of 2 bytes fill 176 to 215, and
// the 264 settings bytes end at 480. A change to one size moves the offsets after it and breaks
// files already stored.
constexpr int kMarkOffset = 0, kVersionOffset = 32, kCodesOffset = 36, kMarketsOffset = 176, kSettingsOffset = 216;

int (*g_stepHook)(int) = nullptr;
// Called after each finished step of a save. A nonzero answer ends the save there and leaves the
// files as an interruption at that point would.
bool stopAfter(int step) { return g_stepHook && g_stepHook(step) != 0; }

void put32(uint8_t *p, uint32_t v) {
  // Low byte first whatever the host's order: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t *p) {
  // Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The settings block field by field, in file order.
void encodeSettings(const StockSettings &s, uint8_t *p) {
  for (int i = 0; i < 3; ++i) put32(p + 4 * i, static_cast<uint32_t>(s.fontLevels[i]));
  put32(p + 12, static_cast<uint32_t>(s.techIndex));
  p[16] = s.layout;
  p[17] = s.color;
  p[18] = s.klineBars;
  p[19] = s.unused;
  // Each row takes 12 bytes, so 18 rows run from 20 up to 236, where the tail begins.
  for (int i = 0; i < STOCK_TECH_IDS; ++i)
    for (int k = 0; k < 3; ++k) put32(p + 20 + 12 * i + 4 * k, static_cast<uint32_t>(s.techParams[i][k]));
  // The order here is the file's order, and the pointer list in decodeSettings must match it entry
  // by entry.
  const int32_t tail[] = {s.videoAlpha, s.fontSizeMode, s.klineRangeMode, s.windowX, s.windowY, s.windowW, s.windowH};
  for (int i = 0; i < 7; ++i) put32(p + 236 + 4 * i, static_cast<uint32_t>(tail[i]));
}
void decodeSettings(const uint8_t *p, StockSettings &s) {
  for (int i = 0; i < 3; ++i) s.fontLevels[i] = static_cast<int32_t>(get32(p + 4 * i));
  s.techIndex = static_cast<int32_t>(get32(p + 12));
  s.layout = p[16];
  s.color = p[17];
  s.klineBars = p[18];
  s.unused = p[19];
  for (int i = 0; i < STOCK_TECH_IDS; ++i)
    for (int k = 0; k < 3; ++k) s.techParams[i][k] = static_cast<int32_t>(get32(p + 20 + 12 * i + 4 * k));
  int32_t *tail[] = {&s.videoAlpha, &s.fontSizeMode, &s.klineRangeMode, &s.windowX, &s.windowY, &s.windowW, &s.windowH};
  for (int i = 0; i < 7; ++i) *tail[i] = static_cast<int32_t>(get32(p + 236 + 4 * i));
}

void encodeFile(const AppStock3 &app, uint8_t *file) {
  // Clears the gap between the mark and the version too, so equal states give equal bytes and an
  // equal check value.
  std::memset(file, 0, STOCK_SAVE_SIZE);
  std::memcpy(file + kMarkOffset, kMark, sizeof kMark);
  put32(file + kVersionOffset, kConfVersion);
  std::memcpy(file + kCodesOffset, app.select.zqdmList, sizeof app.select.zqdmList);
  for (int i = 0; i < STOCK_SELECT_MAX; ++i) {
    file[kMarketsOffset + 2 * i] = static_cast<uint8_t>(app.select.mark_type[i]);
    file[kMarketsOffset + 2 * i + 1] = static_cast<uint8_t>(app.select.mark_type[i] >> 8);
  }
  encodeSettings(app.settings, file + kSettingsOffset);
}

// Restored values that index tables are brought into range: out of range gives the default.
void clampSettings(StockSettings &s) {
  auto within = [](int32_t v, int32_t low, int32_t high, int32_t fallback) {
    // An outlying value goes to the fallback, not to the nearest bound: a techIndex of 20 becomes
    // 1, not 15.
    return v >= low && v <= high ? v : fallback;
  };
  if (s.layout >= STOCK_LAYOUT_SCHEMES) s.layout = 0;
  if (s.color >= STOCK_COLOR_SCHEMES) s.color = 0;
  s.techIndex = within(s.techIndex, 1, 15, 1);
  if (s.klineBars == 0) s.klineBars = 80;
  if (s.fontSizeMode != 0 && s.fontSizeMode != 1 && s.fontSizeMode != 2 && s.fontSizeMode != 5) s.fontSizeMode = 0;
  s.klineRangeMode = within(s.klineRangeMode, 0, 2, 0);
  s.videoAlpha = within(s.videoAlpha, 0, 100, 50);
  s.windowX = within(s.windowX, 0, 640, 0);
  s.windowY = within(s.windowY, 0, 526, 0);
  s.windowW = within(s.windowW, 0, 640, 0);
  s.windowH = within(s.windowH, 0, 526, 0);
}

void deleteSaved() {
  sdk_file_delete(STOCK_SAVE_FILE, kArea);
  sdk_file_delete(kCrc, kArea);
  // The staged check value goes too, because the check accepts it as well as the final one.
  sdk_file_delete(kCrcNew, kArea);
}

// Reads the file's bytes and checks them against the stored check value.
enum class Read { Missing, CrcMismatch, Ok };
Read readChecked(std::string &bytes, const char *label) {
  int length = 0;
  void *data = sdk_file_read_whole(STOCK_SAVE_FILE, kArea, &length);
  if (!data) return Read::Missing;
  // The bytes are copied so that the buffer can be freed here, whichever way the check turns out.
  bytes.assign(static_cast<const char *>(data), static_cast<size_t>(length > 0 ? length : 0));
  MC_FREE(data);
  uint32_t computed = 0, saved = 0;
  // The check works on the named file, not on the bytes just read.
  const int ok = sdk_file_crc_check(STOCK_SAVE_FILE, kArea, &computed, &saved);
  STOCK_LOG("[STOCK][STOCK30]%scalculated CRC=0x%x, saved=0x%x========================\n", label, computed, saved);
  return ok ? Read::Ok : Read::CrcMismatch;
}

bool markMatches(const std::string &bytes) {
  char mark[32] = {};
  // Reads 32 bytes without looking at the length, so callers must have checked the size first.
  std::memcpy(mark, bytes.data() + kMarkOffset, 32);
  mark[31] = '\0';
  return std::strcmp(mark, kMark) == 0;
}

}  // namespace

void control_setSaveStepHook(int (*hook)(int step)) { g_stepHook = hook; }

// Also empties the selection. The zeroed window size matters later: control_restore takes it to
// mean that the full 640 by 526 area is used.
void control_defaultSettings(AppStock3 *app, int fontLevel) {
  if (!app) return;
  std::memset(&app->select, 0, sizeof app->select);
  StockSettings &s = app->settings;
  std::memset(&s, 0, sizeof s);
  for (int32_t &level : s.fontLevels) level = fontLevel;
  s.techIndex = 1;
  s.klineBars = 80;
  TechIndexParams defaults{};
  techIndex_InitParams(&defaults);
  std::memcpy(s.techParams, defaults.params, sizeof s.techParams);
  s.videoAlpha = 50;
}

void control_setFileCrc(void) {
  uint32_t crc = 0;
  if (sdk_file_crc_store(STOCK_SAVE_FILE, kArea, &crc) != 1) {
    STOCK_LOG("%s(%d) : assert failed\n", __FILE__, __LINE__);
    STOCK_LOG("[STOCK][STOCK30] crc get failed\n");
    return;
  }
  STOCK_LOG("[STOCK][STOCK30]set CRC 0x%x ========================\n", crc);
}

// While a save is pending, an unforced call only notes the time of the change, so a run of changes
// ends in one write. Any other call writes at once. The result is -1 only without an application;
// a failed write is reported in the log.
int control_save(int force) {
  STOCK_LOG("[STOCK][STOCK30]: ---control_save start--- \n");
  AppStock3 *app = appStock3_current();
  if (!app) return -1;
  if (app->savePending == 1 && force == 0) {
    app->lastChangeMs = static_cast<uint32_t>(sdk_time_getMs());
    return 0;
  }
  app->savePending = 0;
  uint8_t file[STOCK_SAVE_SIZE];
  encodeFile(*app, file);
  // Both the file and its check value are staged before either replaces the old one; the
  // check accepts ".crc.new" while the file has been renamed and its ".crc" not yet.
  uint32_t crc = 0;
  uint8_t crcBytes[4];
  bool ok = sdk_file_replace(kNew, kArea, file, STOCK_SAVE_SIZE, 0) == 0;
  if (ok && !stopAfter(1)) {
    // The check value is computed from the staged file as stored, not from the buffer in memory.
    ok = sdk_file_crc_compute(kNew, kArea, &crc) == 1;
    put32(crcBytes, crc);
    ok = ok && sdk_file_replace(kCrcNew, kArea, crcBytes, 4, 0) == 0;
    if (ok && !stopAfter(2)) {
      // Up to this rename the old file and its old check value still stand together, so stopping
      // after step 1 or 2 keeps the old state.
      ok = sdk_file_rename_replace(kNew, STOCK_SAVE_FILE, kArea) == 1;
      if (ok && !stopAfter(3)) {
        ok = sdk_file_rename_replace(kCrcNew, kCrc, kArea) == 1;
        if (ok) stopAfter(4);
      }
    }
  }
  if (!ok) {
    STOCK_LOG("%s(%ld) : breakpoint!\n", __FILE__, static_cast<long>(__LINE__));
    STOCK_LOG("[STOCK][STOCK30]: uvo_file_open failed --- \n");
  } else {
    STOCK_LOG("[STOCK][STOCK30]set CRC 0x%x ========================\n", crc);
  }
  STOCK_LOG("[STOCK][STOCK30]: ---control_save end--- \n");
  return 0;
}

int control_saveIfDue(AppStock3 *app, uint32_t nowMs) {
  if (!app || app->runState != 2 || app->savePending != 1) return 0;
  const long long delay = sdk_ini_getMs(kSaveDelayKey, STOCK_SAVE_DELAY_MS);
  // The unsigned difference stays right when the millisecond counter wraps: a change at 0xFFFFFF00
  // and a call at 0x100 are 512 ms apart. The cap is the largest difference possible, so a delay
  // that long never falls due.
  if (nowMs - app->lastChangeMs <= std::min(delay, kSaveDelayMaxMs)) return 0;
  // Must be cleared before the call, or control_save(0) would take its postponing branch and write
  // nothing.
  app->savePending = 0;
  control_save(0);
  return 1;
}

// A missing or refused file also gives 0 and leaves the settings and the selection as they were,
// so the defaults must be set before this call.
int control_restore(void) {
  STOCK_LOG("[STOCK][STOCK30]: ---control_restore()--- \n");
  AppStock3 *app = appStock3_current();
  if (!app) {
    STOCK_LOG("[STOCK][STOCK30]: ---control_restore, AppStock3 handle is null --- \n");
    return -1;
  }
  std::string bytes;
  const Read read = readChecked(bytes, "");
  if (read == Read::Missing) {
    STOCK_LOG("[STOCK][STOCK30]: ---control_restore, uvo_file_open fail--- \n");
    return 0;
  }
  const char *failure = nullptr;
  // The order matters: the length is checked before the mark and the version, which are read at
  // fixed offsets.
  if (read == Read::CrcMismatch)
    failure = "[STOCK][STOCK30]control_restore CRC check is not pass!!!\n";
  else if (bytes.size() < STOCK_SAVE_SIZE)
    failure = "[STOCK][STOCK30]control_restore file is shorter than 480 bytes!!!\n";
  else if (!markMatches(bytes))
    failure = "[STOCK][STOCK30]control_restore stock version check is not pass!!!\n";
  else if (get32(reinterpret_cast<const uint8_t *>(bytes.data()) + kVersionOffset) != kConfVersion)
    failure = "[STOCK][STOCK30]control_restore conf version check is not pass!!!\n";
  if (failure) {
    deleteSaved();
    STOCK_LOG("%s", failure);
    return 0;
  }
  const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
  SelectList &select = app->select;
  std::memcpy(select.zqdmList, p + kCodesOffset, sizeof select.zqdmList);
  // Ends each code whatever the file held, since the codes are later used as strings.
  for (auto &code : select.zqdmList) code[6] = '\0';
  for (int i = 0; i < STOCK_SELECT_MAX; ++i) {
    select.mark_type[i] = static_cast<uint16_t>(p[kMarketsOffset + 2 * i] | p[kMarketsOffset + 2 * i + 1] << 8);
    // Serials are not stored; 0 means unresolved until control_updateSelectQh looks the code up.
    select.qh[i] = 0;
  }
  decodeSettings(p + kSettingsOffset, app->settings);
  // Runs before the values are copied on, so techParams.selected below gets a value from 1 to 15.
  clampSettings(app->settings);
  std::memcpy(app->techParams.params, app->settings.techParams, sizeof app->techParams.params);
  // Changed in the working copy only; the settings keep the stored value, and that is what the
  // next save writes.
  app->techParams.params[0][0] = -1;
  app->techParams.selected = app->settings.techIndex;
  if (app->settings.windowW <= 0 || app->settings.windowH <= 0)
    app->windowRect = StockRect{0, 0, 640, 526};
  else
    app->layoutBase = StockRect{0, 0, 640, 526};
  STOCK_LOG("[STOCK][STOCK30]: ---control_restore executed over--- \n");
  return 0;
}

// Reads the file, so changes not yet saved do not appear. The caller's array must have room for
// STOCK_SELECT_MAX records, and when 0 is returned for a missing or refused file nothing has been
// written to it.
int tavrix_stock3_get_preperty(int which, SelectStock *out) {
  if (which != 0 || !out) return 0;
  std::string bytes;
  const Read read = readChecked(bytes, " ");
  if (read == Read::Missing) return 0;
  if (read == Read::CrcMismatch) {
    // Only a failed check value deletes the files here; a wrong length, mark or version leaves
    // them for control_restore to judge.
    deleteSaved();
    STOCK_LOG("[STOCK][STOCK30]tavrix_stock3_get_preperty CRC check is not pass\n");
    return 0;
  }
  if (bytes.size() < STOCK_SAVE_SIZE) {
    STOCK_LOG("[STOCK][STOCK30]tavrix_stock3_get_preperty file is shorter than 480 bytes\n");
    return 0;
  }
  if (!markMatches(bytes)) {
    STOCK_LOG("[STOCK][STOCK30]tavrix_stock3_get_preperty stock version check is not pass!!!\n");
    return 0;
  }
  const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
  if (get32(p + kVersionOffset) != kConfVersion) {
    STOCK_LOG("[STOCK][STOCK30]tavrix_stock3_get_preperty conf version check is not pass!!!\n");
    return 0;
  }
  int count = 0;
  for (int i = 0; i < STOCK_SELECT_MAX; ++i) {
    const uint8_t *code = p + kCodesOffset + 7 * i;
    // Empty slots are skipped and the records packed: with slots 0 and 2 filled, out[0] and out[1]
    // are written and 2 is returned.
    if (code[0] == 0) continue;
    SelectStock &record = out[count++];
    std::memset(&record, 0, sizeof record);
    std::memcpy(record.code, code, 6);
    const uint16_t market = static_cast<uint16_t>(p[kMarketsOffset + 2 * i] | p[kMarketsOffset + 2 * i + 1] << 8);
    // The stored market 0 is reported as 1, any other value as 2.
    record.market = market != 0 ? 2 : 1;
  }
  // An empty record ends a shorter list, which is where control_dumpSelectStocks stops; a full
  // list has no such end, so readers must also stop at STOCK_SELECT_MAX.
  if (count < STOCK_SELECT_MAX) std::memset(&out[count], 0, sizeof out[count]);
  control_dumpSelectStocks(out);
  return count;
}

void control_dumpSelectStocks(const SelectStock *records) {
  if (!records) return;
  for (int i = 0; i < STOCK_SELECT_MAX && records[i].code[0] != '\0'; ++i) {
    STOCK_LOG("[STOCK][STOCK30] selectStocks[%d].code=%s\n", i, records[i].code);
    STOCK_LOG("[STOCK][STOCK30] selectStocks[%d].market=%d\n", i, static_cast<int>(records[i].market));
  }
}

void control_dumpZqdmList(const SelectList *list) {
  if (!list) return;
  for (int i = 0; i < STOCK_SELECT_MAX && list->zqdmList[i][0] != '\0'; ++i) {
    STOCK_LOG("[STOCK][STOCK30] zqdmList[%d].code=%s\n", i, list->zqdmList[i]);
    STOCK_LOG("[STOCK][STOCK30] mark_type[%d].market=%d\n", i, list->mark_type[i]);
  }
}

// Gives -2 for a stock already listed, -1 for a full list, a serial of 0 or no application, and
// otherwise the result of the code lookup. Only memory changes; saving is left to the caller.
// Serial 0 is refused because it marks a free slot.
int control_addSelectStock(SelectList *list, uint16_t qh) {
  AppStock3 *app = appStock3_current();
  if (!app || !list || qh == 0) return -1;
  // The whole list is searched before a slot is chosen, since a free slot may come before the
  // stock's existing entry.
  for (uint16_t listed : list->qh)
    if (listed == qh) return -2;
  for (int i = 0; i < STOCK_SELECT_MAX; ++i) {
    if (list->qh[i] != 0) continue;
    StockCode code{};
    const int result = stock3_getCode(app, qh, &code);
    // Returns before anything is stored, so a failed lookup leaves the slot free.
    if (result != 0) return result;
    list->qh[i] = qh;
    std::memcpy(list->zqdmList[i], code.code, 7);
    int market = 0;
    control_getMarket(app, qh, &market);
    list->mark_type[i] = static_cast<uint16_t>(market);
    STOCK_LOG("[STOCK][STOCK30] mark_type is %d, mark_type[%d] is %d\n", market, i, list->mark_type[i]);
    return 0;
  }
  return -1;
}

int control_delSelectStock(SelectList *list, uint16_t qh) {
  if (!list || list->qh[0] == 0) return -3;
  int slot = -1;
  for (int i = 0; i < STOCK_SELECT_MAX && slot < 0; ++i)
    if (list->qh[i] == qh) slot = i;
  if (slot < 0) return -1;
  // The three arrays describe the same slots and must shift together. Deleting the second of A, B,
  // C leaves A, C and clears the last slot, so no gap remains.
  for (int i = slot; i + 1 < STOCK_SELECT_MAX; ++i) {
    list->qh[i] = list->qh[i + 1];
    list->mark_type[i] = list->mark_type[i + 1];
    std::memcpy(list->zqdmList[i], list->zqdmList[i + 1], 7);
  }
  list->qh[STOCK_SELECT_MAX - 1] = 0;
  list->mark_type[STOCK_SELECT_MAX - 1] = 0;
  std::memset(list->zqdmList[STOCK_SELECT_MAX - 1], 0, 7);
  return 0;
}

void control_updateSelectQh(AppStock3 *app) {
  if (!app) return;
  SortResult &s = app->sortResult;
  if (s.pairs) std::memset(s.pairs, 0, s.size);
  // The size is in bytes; dividing it gives the number of pairs that fit and keeps the writes
  // below inside the array.
  const int pairs = s.size / static_cast<int>(sizeof(SortPair));
  for (int i = 0; i < STOCK_SELECT_MAX; ++i) {
    uint16_t qh = 0;
    if (app->select.zqdmList[i][0] != '\0') {
      int type = 0;
      const int market = app->select.mark_type[i] != 0 ? 1 : 0;
      // A code that is not found keeps its slot and text but gets serial 0.
      if (control_findCode(app, &qh, &type, app->select.zqdmList[i], market) != 0) qh = 0;
    }
    app->select.qh[i] = qh;
    // Slot i goes to pair i, so an empty or unresolved slot leaves a pair with serial 0 and does
    // not move the later ones up.
    if (i < pairs) s.pairs[i].qh = qh;
  }
}

namespace {
int selectionReader(int which, StockSelection *out) {
  // The cast relies on the size check at the top; the record count is passed through unchanged.
  return tavrix_stock3_get_preperty(which, reinterpret_cast<SelectStock *>(out));
}
}  // namespace

void stock_installPageSeams(void) { StockObjects_setSelectionReader(selectionReader); }
void stock_removePageSeams(void) { StockObjects_setSelectionReader(nullptr); }
