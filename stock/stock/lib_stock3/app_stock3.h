/* The stock application record: the one object of the stock viewer. This part holds the data
 * model's fields: the file tables by market and kind, the poll table, the scratch buffer, the
 * run state and the stores of the code, quote and index files. */
#ifndef APP_STOCK3_H
#define APP_STOCK3_H

#include <stdint.h>
#include <stdio.h>

#include "stock_text_area.h"
#include "stock_util.h"

enum {
  STOCK_MARKETS = 3,   /* 0 first exchange, 1 second exchange, 2 common files */
  STOCK_KINDS = 25,    /* file kinds 0..24; 0..16 are searched */
  STOCK_POLL_MAX = 20,
  STOCK_SCRATCH_SIZE = 81830,
  STOCK_KF_BUFFER_SIZE = 65546,
  STOCK_SYSTEM_SIZE = 80,
  STOCK_FILES_PER_MARKET = 10,
  STOCK_QUOTE_RECORD = 171,
  STOCK_FAT_RECORD = 58,
};

/* File kinds. */
enum {
  STOCK_KIND_CODE = 0, STOCK_KIND_JSHQ = 1, STOCK_KIND_OCINDEX = 2, STOCK_KIND_CONFIG = 3, STOCK_KIND_ZX = 4,
  STOCK_KIND_ZXINDEX = 5, STOCK_KIND_HELP = 6, STOCK_KIND_AD = 7, STOCK_KIND_KF = 11, STOCK_KIND_FS = 12,
  STOCK_KIND_SYSTEM = 13, STOCK_KIND_FAT = 14, STOCK_KIND_INDEXGIF = 15, STOCK_KIND_PICADGIF = 16,
};

/* One directory entry of fat.dat. */
typedef struct FatItem {
  uint16_t sMarket;
  uint16_t sType;
  int32_t size;
  char cFileName[52]; /* the carousel path, '\' read as '/' */
} FatItem;

/* One known file. */
typedef struct StockFile {
  int32_t handle; /* open carousel-server handle (or local file); <= 0 closed */
  uint8_t *pBuffer;
  int32_t dataOffset;
  int32_t bufferSize;
  int32_t dataLength;
  char name[256];
  int32_t openTime;
  uint32_t flags; /* bit 0: opened since the last poll */
} StockFile;

typedef struct StockPollTable {
  int32_t handles[STOCK_POLL_MAX];
  char names[STOCK_POLL_MAX][64];
  int32_t nPollCount;
} StockPollTable;

typedef struct StockSerialRange {
  uint16_t first, last;
} StockSerialRange;

/* A store of several files (code or index): their offsets, expected sizes and arrivals. */
typedef struct StockFileStore {
  BlockBuffer *store;
  int32_t offsets[STOCK_FILES_PER_MARKET];
  int32_t sizes[STOCK_FILES_PER_MARKET];
  uint8_t received[STOCK_FILES_PER_MARKET];
  int32_t total;
} StockFileStore;

/* One store per quote file of an exchange. */
typedef struct StockQuoteStores {
  BlockBuffer *stores[STOCK_FILES_PER_MARKET];
  int32_t sizes[STOCK_FILES_PER_MARKET];
  uint8_t received[STOCK_FILES_PER_MARKET];
} StockQuoteStores;

/* What the model tells the controller; a null entry is skipped. */
typedef struct StockControllerHooks {
  void *context;
  void (*fileOpened)(void *context, const char *path, int result);  /* start-up progress */
  void (*fileClosed)(void *context, const char *path);
  void (*fileReceived)(void *context, int kind);                     /* arrival bookkeeping */
  void (*fileUpdate)(void *context, int event, int p1, int p2);      /* notifications */
  void (*setStatusText)(void *context, int caption);                 /* caption index */
} StockControllerHooks;

/* An open host file of the local mode. */
typedef struct StockLocalFile {
  int32_t handle;
  FILE *file;
} StockLocalFile;

/* The layout configuration's records. */
typedef struct StockRect {
  int32_t x, y, w, h;
} StockRect;

enum { STOCK_LAYOUT_SCHEMES = 6, STOCK_COLOR_SCHEMES = 6, STOCK_MAIN_MENUS = 10, STOCK_SUB_MENUS = 10,
       STOCK_TRI_MENUS = 12, STOCK_LIST_ITEMS = 31, STOCK_COMMAND_ITEMS = 33, STOCK_DIRS = 8, STOCK_VIDEO_ITEMS = 4,
       STOCK_CAPTIONS = 12 };
enum { STOCK_DIR_KF = 0, STOCK_DIR_FS = 1, STOCK_DIR_HQ = 2, STOCK_DIR_CJZX = 3, STOCK_DIR_HELP = 5, STOCK_DIR_AD = 6,
       STOCK_DIR_CODE = 7 };

typedef struct StockLayoutScheme {
  char name[64];
  StockRect first[7];
  int32_t unset[11];
  StockRect last[23];
} StockLayoutScheme;

typedef struct MenuItem {
  int32_t id; /* 0: no entry */
  char name[32];
  char command[8];
} MenuItem;

/* The menu's selection: the top item, the sub-menu entry (-1: the bar is selected) and the
 * third-level entry (-1: no third level open). */
typedef struct MainMenu {
  int32_t top, sub, third;
} MainMenu;

typedef struct StockListItem {
  int32_t id;
  char name[17];
  uint8_t fix;
  uint8_t unset;
  uint8_t width;
} StockListItem;

typedef struct CommandItem {
  uint16_t id;
  char name[64];
  char command[16];
} CommandItem;

typedef struct VideoItem {
  int32_t frequency; /* the written hexadecimal digits in the upper 16 bits */
  int32_t serviceId, pcrPid, audioPid, videoPid, videoFlag, unset;
  int32_t x, y, w, h;
} VideoItem;

typedef struct PicAdMgr {
  XdcImage *picture;
  int32_t x, y, w, h;
  char path[64];
  char *captions[STOCK_CAPTIONS]; /* 1..9: the captions of the pages */
  char *adString;
  int32_t adLength;
} PicAdMgr;

/* The reader's state, zeroed before every parse. */
typedef struct StockConfigParser {
  int32_t layout, interfaceId, rectId, color, colorItemId, mainMenu, subMenu, triMenu, listItem, commandItem;
  char dirName[64];
  uint8_t layoutOverflow, colorOverflow, mainOverflow, subOverflow, triOverflow, listOverflow, commandOverflow;
} StockConfigParser;

/* One K-line (candle), 28 bytes, the same in the K-line file and in memory. */
typedef struct KLine {
  int32_t date; /* YYYYMMDD; 0 ends a list */
  int32_t high, low, closePrice, openPrice;
  int32_t curAmount; /* volume */
  int32_t amount;    /* turnover */
} KLine;

enum { STOCK_KLINES = 241, STOCK_TECH_RECORDS = 241, STOCK_TECH_IDS = 18, STOCK_F10_TITLES = 10,
       STOCK_FS_ITEMS = 241, STOCK_FS_RECORD = 3142 };
enum { STOCK_PERIOD_DAY = 0, STOCK_PERIOD_WEEK = 1, STOCK_PERIOD_MONTH = 2 };
#define STOCK_TECH_NO_VALUE 0x7FFFFFFF

/* What an output block of the indicators holds: the indicator, its parameters and lines. */
typedef struct TechIndexInfo {
  char name[16];
  int32_t params[3];
  int32_t unset[2];
  int32_t paramCount;
  int32_t lineCount;
  char lineNames[4][16];
} TechIndexInfo;

/* One period's values (STOCK_TECH_NO_VALUE: none) and whether each is drawn. */
typedef struct TechIndexValue {
  int32_t values[5];
  uint8_t flags[5];
} TechIndexValue;

typedef struct TechIndexBlock {
  TechIndexInfo info;
  TechIndexValue out[STOCK_TECH_RECORDS];
} TechIndexBlock;

/* The K-line set of the current stock: KLines[0] is the running period, KLines[i] the i-th
 * before it; `count` entries from index 0 are valid. */
typedef struct KLineSet {
  uint16_t serial;
  KLine KLines[STOCK_KLINES];
  KLine week;  /* the current week's completed days */
  KLine month; /* the current month's completed days */
  TechIndexBlock ma, amount, selected;
  int32_t lastIndex; /* the indicator last calculated into `selected` */
  int32_t count;
} KLineSet;

/* The indicators' parameters by id (entry 0's first word -1) and the selected id. */
typedef struct TechIndexParams {
  int32_t params[STOCK_TECH_IDS][3];
  int32_t selected;
} TechIndexParams;

typedef struct F10Title {
  char title[64];
  int32_t offset; /* from the start of the K-line file */
  int32_t length;
} F10Title;

/* The company texts of the K-line file; the buffer is the file's. */
typedef struct F10Data {
  const uint8_t *buffer;
  int32_t sTitleNum;
  F10Title titles[STOCK_F10_TITLES];
  int32_t valid;
  int32_t buffer_len;
} F10Data;

typedef struct FsItem {
  uint8_t minute; /* 1..241; 0 no data */
  int32_t dqjg;   /* price */
  int32_t jj;     /* average price */
  int32_t volume; /* of the minute */
} FsItem;

/* The current stock's time-share: item k is trading minute k + 1. */
typedef struct FsData {
  uint16_t serial;
  FsItem fsItem[STOCK_FS_ITEMS];
} FsData;

/* One headline of a news index. The three words after the headline are the article's place
 * as the index gives it (offset, length and a third word): kept as given, they are bounded by
 * the article's buffer where the news page lays the article out. */
typedef struct ZxIndexHead {
  uint8_t category; /* 1..3; 4 for any other value */
  uint8_t attribute;
  uint16_t attributeWord;
  char headline[64];
  int32_t words[3];
  struct ZxIndexHead *next;
} ZxIndexHead;

typedef struct HelpEntry {
  char title[64];
  int32_t offset; /* from the start of the file */
  int32_t length;
} HelpEntry;

typedef struct HelpData {
  int32_t titleNum;
  HelpEntry *pList; /* titleNum + 1 entries */
  uint8_t *pBuffer; /* the file's bytes and 128 zero bytes */
  int32_t length;
} HelpData;


/* The viewer's per-market, per-type lists of serials, in code-file order. */
enum { STOCK_TYPES = 26, STOCK_SELECT_MAX = 20, STOCK_PREFETCH_IDS = 16 };
typedef struct StockTypeList {
  uint16_t *qh;
  int32_t count;
  int32_t filled;
} StockTypeList;

/* One pair of a sorted list: the serial (in a 32-bit slot) and its sort value. */
typedef struct SortPair {
  uint32_t qh;
  int32_t value;
} SortPair;

typedef struct SortResult {
  SortPair *pairs;
  uint16_t count;
  uint16_t size; /* bytes of `pairs` */
  uint16_t maxQh, minQh;
} SortResult;

/* What the current page shows. */
typedef struct StockInterParam {
  uint8_t repaint;
  int32_t page, previousPage;
  uint32_t repaintFlags;
  int32_t chartInfo;
  int32_t market, type;
  int32_t sortColumn;
  int32_t quotePending, quotePendingTime;
  int32_t sortMode;
  uint8_t selfSelect;
  uint8_t bInInputStock;
} StockInterParam;

/* The quote table's view: the shown columns, the cursor and the rows shown, the row height,
 * what to repaint (0 the table, 1 two rows, 2 the columns), and a copy kept while a chart of
 * the cursor's stock is open. */
typedef struct QuoteListView {
  int32_t cursor;          /* position in the sorted list; -1 when empty */
  int32_t sortColumnIndex; /* the column entry of the sort column; -1 none */
  int32_t first, end;      /* rows shown: first .. end - 1 */
  int32_t rowsPerPage, rowHeight;
  int32_t mark;
  int32_t rows[2];
} QuoteListView;

typedef struct QuoteList {
  uint8_t shown[STOCK_LIST_ITEMS];
  int32_t redrawY, redrawH;
  uint8_t savedSelf;
  QuoteListView view;
  struct {
    uint16_t qh;
    int32_t market, type, sortMode;
    uint8_t selfSelect;
    int32_t sortColumn;
    QuoteListView view;
  } saved;
} QuoteList;

/* One row of the code input's list: what it shows, the key text or code it carries out and
 * the stock's serial (0 for commands and menu entries). */
typedef struct KeyInputRow {
  char label[128];
  char key[128];
  uint16_t qh;
} KeyInputRow;

enum { STOCK_INPUT_ROWS = 5, STOCK_INPUT_ACTIVE = 0x1, STOCK_INPUT_KEYBOARD = 0x2 };

/* The code input under the status line: its list of matches, paging and the on-screen letter
 * keyboard's cursor. The input's keys fill it; the status bar draws it. */
typedef struct KeyInput {
  int32_t rowsPerPage;
  int32_t exact;
  int32_t firstMatch, lastMatch;
  KeyInputRow rows[STOCK_INPUT_ROWS];
  int32_t rowCount;
  int32_t pageState; /* 0 first page, 1 paged, 2 no further page */
  uint32_t flags;    /* STOCK_INPUT_ACTIVE (the list shown), STOCK_INPUT_KEYBOARD */
  int32_t selected;
  int32_t prefixCount;
  int32_t keyRow, keyColumn;
  int32_t lastColumns[3];
} KeyInput;

/* The status line: the typed code or message slot, the quote time, the current stock, the
 * two market indexes ("1A0001", "399001": change, latest (-1 unavailable) and amount), the
 * scrolling notice and the code input. The notice text is a copy owned by the record
 * (released with the application). */
typedef struct StatusBar {
  char text[16];
  int32_t messageShown;
  uint32_t flags; /* 0x1 message shown, 0x2 input box visible */
  int64_t messageTime;
  int32_t quoteTime; /* HHMMSS */
  char code[7];
  char name[9];
  int32_t indexes[2][3];
  int64_t scrollTime;
  char *scrollText;
  int32_t scrollOffset; /* 0 or negative */
  int32_t scrollX, scrollY, secondX;
  int32_t wrap; /* 1 a second copy drawn, -1 restart */
  int32_t textW, textH;
  int32_t stepMs;
  KeyInput input;
} StatusBar;

enum { STOCK_INDEX_CHANGE = 0, STOCK_INDEX_LATEST = 1, STOCK_INDEX_AMOUNT = 2 };

/* The settings the viewer saves (264 bytes, stored unchanged in app_stock.ini). */
typedef struct StockSettings {
  int32_t fontLevels[3]; /* big, normal, small */
  int32_t techIndex;     /* 1..15 */
  uint8_t layout, color, klineBars, unused;
  int32_t techParams[STOCK_TECH_IDS][3];
  int32_t videoAlpha;
  int32_t fontSizeMode;
  int32_t klineRangeMode;
  int32_t windowX, windowY, windowW, windowH;
} StockSettings;

/* The settings page's working copy: the panel (1-4), the selected item, the values of items
 * 0-29 (-1 for buttons and unused numbers), the panel's first and end items, the width and
 * height decrease counters (0-20), every item's {min, max} and the indicators' parameters. */
enum { STOCK_SETTING_ITEMS = 30 };
typedef struct SettingManager {
  int32_t panel;
  int32_t selected;
  int32_t values[STOCK_SETTING_ITEMS];
  int32_t first, end;
  int32_t widthCounter, heightCounter;
  int32_t range[STOCK_SETTING_ITEMS][2];
  int32_t params[STOCK_TECH_IDS][3];
} SettingManager;

/* The self-selected stocks: codes packed from slot 0, their serials (not saved) and markets. */
typedef struct SelectList {
  char zqdmList[STOCK_SELECT_MAX][7];
  uint16_t qh[STOCK_SELECT_MAX];
  uint16_t mark_type[STOCK_SELECT_MAX];
} SelectList;

/* The loading progress of the start-up page. */
enum { STOCK_SCHEDULE_TEXT = 64, STOCK_RECT_SLOTS = 30 };
typedef struct ScheduleManager {
  int32_t state; /* 0, 1 opened, 2 read failed */
  int32_t flag;  /* 0, 1 failed, 2 opened */
  char text[STOCK_SCHEDULE_TEXT];
  int64_t tickTime;
  int32_t count;
  int32_t percent;
} ScheduleManager;

/* The news page's state its view draws: the category shown (1..4), the title list and the
 * article (shown while articleShown is not -1). */
typedef struct ZXDataManager {
  int32_t category;
  int32_t selectedLine;
  int32_t articleShown;
  TextArea titles;
  TextArea article;
  /* Filled by the news manager: the load state (1 the index asked for, 0 failed), the index
   * files still expected, the redraw mark, each category's title text (owned, titles joined
   * by line feeds) and size, the article flags (0x1 loaded), the shown title's place in the
   * article file and the shown article's path. */
  int32_t loadState;
  int32_t expectedFiles;
  int32_t redraw;
  char *titleTexts[4];
  int32_t titleSizes[4];
  uint32_t articleFlags;
  int32_t articleOffset, articleLength;
  char articlePath[128];
} ZXDataManager;

/* The help page's state its view draws: the pages (title, offset and length of each in the
 * text), the text, the page shown and its area, the download state (0 downloading, negative
 * failed, positive loaded) and the "about" mode. */
typedef struct HelpManager {
  int32_t pageCount;
  const HelpEntry *pages;
  const uint8_t *text;
  int32_t textLength;
  int32_t page;
  TextArea area;
  int32_t loaded;
  uint8_t about;
  HelpEntry *ownedPage; /* the about text's page record (owned), or null */
  char *ownedText;      /* the about text (owned), or null */
} HelpManager;

typedef struct AppStock3 {
  FatItem *fat[STOCK_MARKETS][STOCK_KINDS];
  int32_t fatCount[STOCK_MARKETS][STOCK_KINDS];
  StockFile *files[STOCK_MARKETS][STOCK_KINDS];
  StockPollTable hPoll;
  uint8_t *scratch; /* STOCK_SCRATCH_SIZE bytes */

  int32_t runState;  /* 0 not running, 1 loading the initial files, 2 running */
  int32_t loadStage; /* 3 until the system file, 4 directory and configuration, 5 running */
  int32_t restart;
  int32_t currentInterface;
  uint16_t currentSerial;
  int32_t systemDate;
  int32_t systemTime;
  int32_t klinePeriod;

  uint8_t bFileInitCode, bFileInitJSHQ, bFileInitConfig, bFileInitOCIndex;
  uint8_t bFileInitSys, bFileInitFat, bFileInitKF, bFileInitFS;

  int32_t localMode;
  char localDir[512];
  StockLocalFile localFiles[STOCK_POLL_MAX * 2];
  int32_t nextLocalHandle;

  StockFileStore code[2];
  StockQuoteStores quotes[2];
  StockFileStore ocindex;
  StockSerialRange serialRange[7][32];

  StockControllerHooks hooks;

  /* The layout configuration (config.xml). */
  StockConfigParser parser;
  StockLayoutScheme layouts[STOCK_LAYOUT_SCHEMES];
  StockColorScheme colors[STOCK_COLOR_SCHEMES];
  int32_t currentLayout, currentColor;
  MenuItem mainMenus[STOCK_MAIN_MENUS];
  MenuItem subMenus[STOCK_MAIN_MENUS][STOCK_SUB_MENUS];
  MenuItem *triMenus[STOCK_MAIN_MENUS][STOCK_SUB_MENUS];
  /* The commands' state: the menu's selection, the stock the index toggle returns to (0:
   * none) and whether the video fills the screen. */
  MainMenu menu;
  uint16_t indexToggleQh;
  uint8_t videoFullScreen;
  StockListItem listItems[STOCK_LIST_ITEMS];
  CommandItem commandItems[STOCK_COMMAND_ITEMS];
  char dirs[STOCK_DIRS][64];
  VideoItem videoItems[STOCK_VIDEO_ITEMS];
  int32_t videoCount, videoFlagged, videoOther;
  PicAdMgr picAd;
  int32_t rollSpeed;

  /* The current stock's K-line set, company texts and time-share, and the indicators. */
  KLineSet klines;
  int32_t klineSetPeriod; /* the period the set was built for */
  F10Data stF10Data;
  FsData pFSData;
  uint32_t fsLoaded; /* bit 0: a time-share file was decoded */
  int32_t fsLive;    /* 1 while the day's last minute has no price */
  TechIndexParams techParams;

  /* The news, help and advert texts and the index picture. */
  int32_t zxHeader;
  ZxIndexHead *ZxIndexHeadList;
  uint8_t *ZxData;
  int32_t zxDataSize; /* text length + 128 */
  int32_t zxCounts[4];  /* headlines of categories 1..4 */
  int32_t zxLengths[4]; /* their headlines' total length */
  HelpData help;
  XdcImage *indexPicture;
  int32_t statusScroll; /* the status line's scroll position */

  /* The controller's view of the stocks: counts, type lists, the sorted list, the page, the
   * cached index records, the current stock and the carousel prefetch. */
  int32_t nMarkStockNum[3]; /* market 0, market 1, all */
  StockTypeList stCodeData[2][STOCK_TYPES];
  SortResult sortResult;
  StockInterParam stInterParam;
  QuoteList quoteList;
  StatusBar statusBar;
  StockCode indexCache[2]; /* "1A0001", "399001"; serial 0 until found */
  int32_t codeScans;       /* code-file scans of control_findCode */
  uint16_t curQh;
  int64_t curQhTime;
  uint8_t prefetchPending;
  uint8_t prefetchLimit;
  uint8_t prefetchOff;
  uint16_t prefetchIds[STOCK_PREFETCH_IDS];
  uint16_t prefetchQh;

  /* The saved state: the self-selected stocks and the settings, written 20 s after the last
   * change. */
  SelectList select;
  StockSettings settings;
  SettingManager settingManager; /* page 8 */
  uint8_t savePending;
  uint32_t lastChangeMs;
  StockRect windowRect;
  StockRect layoutBase;

  /* The controller: the start-up stage (0..2), the page rectangle and the absolute layout
   * rectangles (by the configuration's rectangle slot), the font cache, the per-page texts
   * (slot 12 a further one), the status line, the loading progress, the video window and the
   * region asked for repaint since the window last painted. */
  uint8_t startStage;
  StockRect pageRect;
  StockRect pageRects[STOCK_RECT_SLOTS];
  StockFontImpl *fontCache;
  char *pageTexts[13];
  uint8_t pageTextOverride;
  uint32_t statusMode;
  int32_t columnWidths[STOCK_LIST_ITEMS];
  ScheduleManager schedule;
  uint8_t videoVisible[12];
  int32_t storedAlpha; /* "STOCK_Alpha" */
  int32_t currentVideo;
  uint8_t audioOnly;
  uint8_t videoShown;
  uint8_t quoteRowRedraw;
  uint8_t picAdShown;
  uint8_t picAdReady;
  int64_t picAdTime;
  uint8_t startPictureReady;
  int64_t startPictureTime;
  StockRect pendingRegion; /* w or h 0: nothing pending */
  char pageBoxUrl[64];     /* the last page box asked for */

  /* The application object: its window (the drawing context over the plug-in's page), the
   * paint under way, the application, display and paint rectangles, the repaint switch and
   * the time of its initialisation. */
  struct StockXdc *window;
  struct StockXdc *paintDc;
  StockRect appRect;
  StockRect displayRect;
  StockRect paintRect;
  uint8_t repaintEnabled;
  int64_t initTimeMs;

  /* The code input's list box and keyboard rectangles and their joint repaint area, placed
   * by the input's layout; the news and help views' records; the status bar's paint count. */
  StockRect inputListRect, keyboardRect, inputArea;
  ZXDataManager news;
  HelpManager helpView;
  int32_t statusPaints;
} AppStock3;

#endif
