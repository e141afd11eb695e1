/* The data object of a carousel controller: what has been learnt of the carousel's BIOP
 * objects (service gateways, directories, files and stream events), linked into a tree that
 * mirrors the carousel's name space, with the lookups by object key and by path.
 *
 * Directories and files live in block pools (blocks of 128 and 256 slots; slot 0 of a block
 * holds only the link to the previous block; slots are never reused before a reset) and in
 * object-key hashes of 256 and 2048 chains. Names come from the carousel memory pool; records,
 * blocks and arrays from the DVB core heap.
 *
 * Threads: none of its own; everything runs in the "dvb-si" loop or under the controller's
 * lock (dsmcc_oc_ctrl.h). */
#ifndef DSMCC_OC_DATA_H
#define DSMCC_OC_DATA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DSMCCOCCtrl DSMCCOCCtrl;
typedef struct DataStream DataStream;
typedef struct OCDataStream OCDataStream;

/* Data object bits. */
#define DSMCC_OCDATA_PATHS_READY 0x1u   /* the directory paths are known */
#define DSMCC_OCDATA_ROOT_READY 0x2u    /* the root (service gateway) is known */
#define DSMCC_OCDATA_FILES_CHANGED 0x4u /* module versions changed: files to announce */
#define DSMCC_OCDATA_PAGE_PENDING 0x8u  /* a mapping came before the root: its entry page waits */

/* Directory bits. */
#define OCDIR_DECODED 0x1u /* its directory or gateway message has been decoded */
#define OCDIR_IN_USE 0x2u
#define OCDIR_ASKED 0x4u /* the module carrying it has been asked for */
#define OCDIR_PATH_REFUSED 0x8u /* its path was refused (logged once) */

/* File bits. */
#define OCFILE_IN_USE 0x1u
#define OCFILE_READY 0x2u          /* its content is stored in the cache */
#define OCFILE_GENERATED_PATH 0x4u /* fullPath is a placeholder; name is a string of its own */
#define OCFILE_CHANGED 0x8u
#define OCFILE_COMPRESSED 0x10u /* the cache file holds zlib data still to be inflated */
#define OCFILE_PATH_REFUSED 0x20u /* its path was refused (logged once) */

/* Full cache paths are built in a buffer of this size, terminator included. */
enum { OC_PATH_BUFFER = 256, OC_PATH_CHUNK = 8192 };

enum { OCDIR_BLOCK_SLOTS = 128, OCFILE_BLOCK_SLOTS = 256, OCDIR_HASH_SIZE = 256, OCFILE_HASH_SIZE = 2048 };

typedef struct OCFile OCFile;

typedef struct OCDir {
  uint32_t flags;
  uint16_t moduleId; /* module carrying its own message */
  uint8_t nameLength;
  uint32_t objectKey;
  char *name; /* binding name; "/" for a gateway made as root */
  struct OCDir *parent; /* itself until a binding names its parent */
  int32_t numSubModules, subModuleCapacity;
  uint16_t *subModuleIds; /* distinct modules of the files bound here */
  struct OCDir *hashNext;
  struct OCDir *nextSibling;
  struct OCDir *firstSubdir;
  OCFile *firstFile;
} OCDir;

struct OCFile {
  uint32_t flags;
  uint8_t openCount;
  uint8_t nameLength;
  uint16_t moduleId;
  uint32_t objectKey;
  OCDir *parent;
  uint64_t stamp;   /* use stamp: the purge removes the smallest first */
  int32_t fileTime; /* private descriptor 0xF5 of its object info; 0 when absent */
  int32_t size;     /* bytes written to the cache */
  char *name;       /* a pool string until fullPath exists, then its last component */
  char *fullPath;
  OCFile *hashNext;
  OCFile *nextSibling;
};

typedef struct OCStreamEvent {
  int32_t objectKey; /* -1: unused record */
  uint16_t moduleId;
  uint64_t duration; /* ms */
  int32_t numNames;
  uint16_t *eventIds;
  char **eventNames;
} OCStreamEvent;

/* One page of the file-module mapping: the modules the page needs, in two lists (their ids
 * live in the data object's id blocks). */
typedef struct OCFileModuleInfo {
  uint32_t objectKey; /* of the page file */
  uint16_t numFirst, numSecond;
  uint16_t *first, *second;
} OCFileModuleInfo;

/* The file-module mapping ("Thumbs.db" in the root of a carousel under the broadcaster's
 * convention) and the time-stamp files: formats and limits. The mapping's bytes from offset 4
 * are XORed with the 8-byte key onid, tsid, sid (2 bytes each, big-endian), the filler byte
 * and the component tag. */
enum {
  OC_MAPPING_MAGIC = 0x4D4C4C00, /* "MLL\0" */
  OC_MAPPING_KEY_FILLER = 0xFF,
  OC_MAPPING_ID_BLOCK = 8192, /* ids per id block */
  OC_TIME_ENTRIES = 32
};

typedef struct OCTimeEntry {
  uint32_t objectKey, time;
} OCTimeEntry;

typedef struct DSMCCOCData {
  DSMCCOCCtrl *controller;
  uint8_t *workBuffer;       /* shared BIOP work buffer (the manager's) */
  DataStream *inflateStream; /* shared zlib output stream (the manager's) */
  int32_t numGateways, gatewayCapacity;
  OCDir **gateways; /* element 0 is the root of every path walk */
  OCDir *dirHash[OCDIR_HASH_SIZE];
  void *dirBlocks; /* newest block of the directory pool */
  OCFile *fileHash[OCFILE_HASH_SIZE];
  void *fileBlocks; /* newest block of the file pool */
  uint16_t dirFill, fileFill;
  int32_t numEvents, eventCapacity;
  OCStreamEvent **events;
  void *pathChunks; /* newest chunk of full cache paths */
  char *pathWrite;
  int32_t pathLeft;
  int32_t demuxBudget;
  uint64_t readyTime;
  uint64_t useCounter; /* last use stamp handed out */
  uint64_t lastNotReadyLog;
  uint32_t flags;
  /* The mapping: records sorted by objectKey, and the id blocks their lists use. */
  int32_t numFileModuleInfos, fileModuleInfoCapacity;
  OCFileModuleInfo **fileModuleInfos;
  int32_t numIdBlocks, idBlockCapacity, idBlockUsed; /* idBlockUsed: ids taken of the newest */
  uint16_t **idBlocks;
  /* The last time-stamp file: its time base and its first numTimeEntries entries. */
  uint32_t timeBase;
  int32_t numTimeEntries;
  OCTimeEntry timeEntries[OC_TIME_ENTRIES];
} DSMCCOCData;

DSMCCOCData *DSMCCOCData_new(DSMCCOCCtrl *controller);
/* Empties the tree (the inflate stream first), clears the ready bits and readyTime. */
void DSMCCOCData_reset(DSMCCOCData *data);
void DSMCCOCData_delete(DSMCCOCData *data);
int DSMCCOCData_isPathReady(const DSMCCOCData *data);
int DSMCCOCData_isRootReady(const DSMCCOCData *data);

/* The gateway of that object key, created (and, with makeRoot, named "/" and made its own
 * parent) when missing; null when the list cannot grow. */
OCDir *DSMCCOCData_obtainGateway(DSMCCOCData *data, uint32_t objectKey, int makeRoot);
/* The record of that object key, created when missing; null when no block can be had. */
OCDir *obtainDirByObjectkey(DSMCCOCData *data, uint32_t objectKey);
OCFile *obtainFileByObjectKey(DSMCCOCData *data, uint32_t objectKey);
/* 1 appended at the end of the list; 0 already in it. */
int OCDir_addSubdir(OCDir *dir, OCDir *subdir);
int OCDir_addSubfile(OCDir *dir, OCFile *file);
/* The new count; 0 already present; -1 when the array cannot grow. */
int OCDir_addSubModuleId(OCDir *dir, uint16_t moduleId);

/* Records with key -1 never match. */
OCStreamEvent *DSMCCOCData_findStreamEvent(DSMCCOCData *data, int32_t objectKey);
/* A new zeroed record with that key appended; null when the list cannot grow. */
OCStreamEvent *DSMCCOCData_obtainStreamEvent(DSMCCOCData *data, int32_t objectKey);
/* The first record whose ids hold the id (its index written when `index` is given), or null. */
OCStreamEvent *DSMCCOCData_findEventByEventId(DSMCCOCData *data, uint16_t eventId, int *index);

/* The directory holding the path's last component, or null (not mounted: a mount asked). */
OCDir *DSMCCOCData_findDirByName(DSMCCOCData *data, const char *path);
/* 1 when the path names a directory ("/" does), else 0 (not mounted: a mount asked). */
int DSMCCOCData_isDir(DSMCCOCData *data, const char *path);

/* The file a path names (a path ending in '/' names "index.htm" of that directory; file
 * names compared without case but for the first character, directories with case), asking
 * for what is missing: 1 the file is stored and readable (its open count and use stamp
 * renewed); 0 found (with fetch, its module asked for when it is not stored or with force);
 * -3 no such directory, or a directory not decoded whose module is already finalised; -4 no
 * such file; -5 not mounted (a mount asked), root not ready, or a directory on the way not
 * decoded yet (its module asked for with askDir); -6 no group holds the module asked for.
 * *moduleId is the file's (or the undecoded directory's) module, 0xFFFF before the walk. */
int findModuleByName(DSMCCOCData *data, const char *path, int askDir, int fetch, uint16_t *moduleId, int force,
                     OCFile **file);
/* The file of a path and its prefetch list (`ids` and `sizes` of at most 64 entries, *count
 * of them), walking directories whether decoded or not: 0 found; -3 no such directory; -4 no
 * such file; -5 no gateway yet. */
int DSMCCOCData_findOCFileModuleIdsByName(DSMCCOCData *data, const char *path, OCFile **file, int *count,
                                          uint16_t *ids, uint32_t *sizes);

/* Appends the entries of a directory to the caller's array (grown one pointer an entry; the
 * array and its strings are the caller's, from the DVB core heap): type 0 its files, 1 its
 * named subdirectories, 2 both, each as prefix + name (a file without a name: the prefix's
 * carousel part and its path below the root prefix); any other type nothing; with recurse
 * each named subdirectory's entries after it with prefix + name + "/". The prefix is the
 * directory's "dvb://" URL ending with '/'. 1; -1 a missing argument; -2 a prefix without a
 * '/' after its sixth character; -3 no memory. */
int DSMCCOCCtrl_getSubObject(DSMCCOCData *data, OCDir *dir, const char *prefix, char ***names, int *count, int type,
                             int recurse);
/* Lists the directory `path` (below the root, with or without a trailing '/'; "" the root)
 * with getSubObject and `prefix`: its result, or -5 for an unknown directory. */
int DSMCCOCData_getDirSubobject(DSMCCOCData *data, const char *prefix, const char *path, char ***names, int *count,
                                int type, int recurse);

/* 1 when a binding name can be a component of a cache path: 1 to 255 bytes, none of them '/',
 * '\\', NUL or a control character, no "..", and not ".". */
int OCName_isSafe(const char *name, int length);
/* Gives every file bound below gateway 0 its full cache path (root prefix, directory names
 * each followed by '/', file name), moving a placeholder file's cache file there: 0; -1
 * without gateway. A name that is not safe or a path that would not fit the buffer is refused
 * (logged once per object); a file whose path cannot be stored keeps its name, its
 * placeholder and its cache file, and is tried again on the next call. */
int DSMCCOCData_createFullPaths(DSMCCOCData *data);
/* Stores `length` bytes of `buffer` (a path and its terminator) in the path chunks and makes
 * it the file's full path: the stored path, or null when no chunk can be had. */
char *createFullPathInBuffer(DSMCCOCData *data, OCFile *file, const char *buffer, int length);

/* Clears the ready, changed and stored-compressed bits of every file, and with alsoDirs the
 * decoded bit of every directory. 0. */
int DSMCCOCData_markAllNotReady(DSMCCOCData *data, int alsoDirs);
/* The millisecond clock, or the last stamp + 1 when the clock has not passed it. */
uint64_t DSMCCOCData_nextStamp(DSMCCOCData *data);
/* The carousel cache (kind 3) is shared by every carousel, each under its root prefix. Before
 * a file is written its carousel makes room: the stored files of the other carousels go first,
 * then its own, least recently used (smallest use stamp) first, until the free space covers the
 * bytes asked for plus the reserve margin of the cache's size. A dropped file re-arms the
 * modules that carry it (DSMCCOCCtrl_resetFile).
 *
 * The reserve margin of a cache of `total` bytes: 128 KiB from 1 MiB on, 64 KiB from 512 KiB
 * on, 32 KiB below. */
int64_t DSMCCOCData_reserveMargin(int64_t total);
/* Room for `bytes` more before the file (of module file->moduleId, which is never dropped) is
 * written: 0 there was room already, 1 or 2 made by dropping files, < 0 not made (the caller
 * writes anyway). A request of the whole cache or more that cannot be met is logged and told
 * to the downloads waiting for the file (DSMCCOCCtrl_notifyFileNotSaved). */
int DSMCCOCData_prepareSpace(DSMCCOCData *data, OCFile *file, int64_t bytes);
/* One purge pass over another carousel's stored files until the free space reaches `need`,
 * sparing module `keptModule` (-1 spares none): 0 enough already; 1 enough after dropping
 * files not found by a lookup yet; 2 after dropping looked-up files too; -1 no stored file
 * (its root directory is removed from the cache); -2 not enough after the pass. */
int DSMCCOCData_purgeOthers(DSMCCOCData *data, int keptModule, int64_t need);
/* At most 4 passes over the carousel's own stored files, sparing module `keptModule`; in the
 * first pass, files of modules below 16 under the broadcaster's convention and files whose path
 * holds "/public/" or "/share/" (without case) are kept too. 0, 1 or 2 as purgeOthers; -1 no
 * file to drop (the cache listed into the log); -2 not enough after the 4 passes. */
int DSMCCOCData_purgeSelf(DSMCCOCData *data, int keptModule, int64_t need);
/* 0 for null. */
int32_t OCFile_getFileTime(const OCFile *file);

/* Reads `contentLength` bytes of the stream and parses them as the mapping: the content
 * length. A content that cannot be buffered or read is logged and not parsed. */
int parseFileModuleMapping(DSMCCOCData *data, OCDataStream *stream, int contentLength);
/* Parses a mapping of `length` bytes (descrambled in place) into the table, which it replaces:
 * the bytes consumed; -1 a magic other than "MLL\0" or content shorter than its header (the
 * table kept), or no id block could be had; -2 no record array; -3 a record whose length does
 * not match its content or runs past it (the table emptied), or the table could not grow (the
 * records so far kept). A page key met again keeps its first record's lists. The table is sized
 * from the records the content can hold, not from the record count alone. Then the entry page
 * of the service's first AIT application is looked up with fetching (DSMCCOCData_fetchEntryPage). */
int parseFileModuleIdsInfo(DSMCCOCData *data, uint8_t *bytes, int length);
/* Asks for the entry page of the carousel service's first AIT application, so that its module
 * and the modules the mapping lists for it are fetched: 1 asked, 0 nothing to ask (no mapping,
 * no service, no application). A mapping stored with the root module itself comes before the
 * root is known: the page is then marked pending and asked for when the root is ready. */
int DSMCCOCData_fetchEntryPage(DSMCCOCData *data);
/* The record of a page key, inserted zeroed at its sorted place when absent (the array grown by
 * 8); null when it cannot grow. */
OCFileModuleInfo *obtainFileModuleInfo(DSMCCOCData *data, uint32_t objectKey);
OCFileModuleInfo *findFileModuleInfo(DSMCCOCData *data, uint32_t objectKey);
/* Empties the table and frees the id blocks: 0. */
int freeFileModuleInfos(DSMCCOCData *data);
/* Reads `contentLength` bytes of the stream as a time-stamp file: its time base (bytes 0-3)
 * and the (object key, time) pairs from byte 6, at most 32, replacing the last file's. Content
 * of fewer than 5 bytes is rejected. The content length. */
int parseFileTimeInfo(DSMCCOCData *data, OCDataStream *stream, int contentLength);
/* The prefetch list of a page (at most 64 ids with their sizes, copied out; their count): the
 * budget is the free space of the demultiplexer's section buffer (message 1047 with the
 * address of demuxBudget, which holds moduleId until answered) less the size of module
 * `moduleId`, which is fetched anyway. For a ".htm" page (extension of at most 5 characters)
 * the mapping's modules come first, first list then second (a module not known yet counts
 * 64 KiB until the carousel's first mapped prefetch); then, unless the carousel is the stock
 * application's, the modules of `dir` and of the directories below it and then of each level
 * above it, nearest first, while they fit the budget left, each level charged to it; a linked
 * chain is taken in chain order as far as it fits. Other files get an empty list. */
int getRelativeModulesList(DSMCCOCData *data, OCDir *dir, OCFile *file, uint16_t *ids, uint32_t *sizes, int *count,
                           uint16_t moduleId, int print);
/* Appends the modules of a directory tree that fit demuxBudget with *size (the size so far,
 * updated) to the list of *count entries (at most 64), leaving out moduleId, embedded A/V
 * modules and ids already listed; *exhausted set when one did not fit. The size so far. */
int getDirModuleListAndSize(DSMCCOCData *data, uint16_t moduleId, OCDir *dir, int64_t *size, uint16_t *ids,
                            uint32_t *sizes, int *count, int *exhausted);
/* The controller's tick while the paths are not ready, once the root is: every directory not
 * decoded yet has its module asked for once; when all are decoded (and the gateways' groups
 * ready) the paths are ready, and the first time after a reset (readyTime 0) the carousel is
 * announced ready to open URLs (1017 for its ids, then for each extra id set). 0. */
int checkPathInfoReady(DSMCCOCData *data);
/* The controller's tick while files changed: at most 51 changed files a tick lose their mark,
 * each announced (1043 with its full path) when the carousel is the manager's current one and
 * is the stock application's or has no monitored files. 0. */
int DSMCCOCData_informFilesChanged(DSMCCOCData *data);
/* The full path (or, without one, the name) of the first file of the module, written into
 * `out` (OC_PATH_BUFFER bytes): 0; -1 when the module has no file. */
int getStampFileUrl(DSMCCOCData *data, uint16_t moduleId, char *out);

#ifdef __cplusplus
}
#endif

#endif
