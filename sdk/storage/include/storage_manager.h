/* The settings store: the box's user settings as named, typed records, kept in memory and
 * saved in the data file "storage.dat" of the base area of the SDK's host files
 * (<ffs-root-dir>/base/storage.dat), with the backup "storage.dat.tbak" beside it.
 *
 * Almost every module reads and writes its settings through StorageManager_getValue2 and
 * StorageManager_setValue2. Names match without regard to case. A change is never written by
 * the caller: the writer thread "SMTP" saves the whole file at its next pass (every 100 ms)
 * when a change is pending, by writing a temporary file, forcing it to the disk and renaming
 * it over the old one, so a crash leaves the old file or the new one.
 *
 * Threads: the public calls may run on any thread once the store is ready (after
 * ADStorage_initialize); each takes the store's recursive lock around its record work, and
 * the writer takes the same lock while it encodes the file. The porting calls of "Volume" and
 * "Mute" run before the lock is taken. StorageManager_reset holds the lock while it calls the
 * AV manager, volume and time modules (the time module stores "JsTimeZone" back from inside).
 *
 * Results: the settings calls answer 1 done, 0 not done. */
#ifndef STORAGE_MANAGER_H
#define STORAGE_MANAGER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Value types of StorageManager_setValue2 (and of the read answer). */
#define STORAGE_TYPE_INT 0    /* value: the integer itself */
#define STORAGE_TYPE_STRING 1 /* value: a zero-terminated text (copied); null clears */
#define STORAGE_TYPE_BYTES 2  /* value: a StorageBlobValue (copied); null or length <= 0 clears */

/* Longest name, string and byte value. A name may be longer by its key prefix: 66 bytes for a
 * global-value key, 130 for a group key (see StorageManager_makeKey / _makeGroupKey). */
#define STORAGE_NAME_MAX 64
#define STORAGE_VALUE_MAX 65535

/* The prefix of the global values pages set by name, and of the group-member keys. */
#define STORAGE_GLOBAL_PREFIX "GV"
#define STORAGE_GROUP_PREFIX "GC"

/* A byte value: the length (0..65535; the upper 16 bits zero when the store fills it) and the
 * data. */
typedef struct StorageBlobValue {
  uint32_t length;
  const void *data;
} StorageBlobValue;

/* ---- Public settings calls (0 while the store is not ready) ----------------------------- */

/* Reads a setting into `out`: an int32_t for an integer; a `const char *` for a string; a
 * StorageBlobValue for bytes. 1 found, 0 not found, not ready, a bad name or a null `out`.
 *
 * Strings and byte data stay owned by the store: the pointer is valid only until the value is
 * changed or removed (by any thread). The JavaScript objects that hand such a value to a page
 * copy it at once, before anything else can store a setting.
 *
 * "Volume" (exactly) answers the system volume when the porting layer has one, and "Mute"
 * (exactly) the porting layer's mute state when it has one; both fall back to the store. */
int StorageManager_getValue2(const char *name, void *out);
/* Stores a setting of STORAGE_TYPE_*. "Volume" and "Mute" (exactly, integers) are also handed
 * to the porting layer. 1 stored (or equal to what is held); 0 when not ready, for a null, empty
 * or too long name, an unknown type, a value over 65,535 bytes, or a type other than the one
 * the name already has (all logged). */
int StorageManager_setValue2(const char *name, int type, intptr_t value);
/* Stores a default (integer or string), which is not written to the file while the setting
 * holds it. No ready check (start-up stores the defaults before the store is ready); takes the
 * store's lock. 1. */
int StorageManager_setDefaultValue2(void *manager, const char *name, int type, intptr_t value);
/* 1 removed, 0 absent (or not ready). */
int StorageManager_removeValue(const char *name);
/* Copies up to `capacity` name pointers (key order) into `names`: the number filled; the number
 * of records when `names` is null or the capacity 0 or below; 0 when not ready. The pointers
 * stay owned by the store, valid until that record is removed. */
int StorageManager_getNames(const char **names, int capacity);
/* STORAGE_GLOBAL_PREFIX + name into `buffer` (room for the name + 3); the buffer. */
char *StorageManager_makeKey(const char *name, char *buffer);
/* STORAGE_GROUP_PREFIX + group + member into `buffer`; the buffer. */
char *StorageManager_makeGroupKey(const char *group, const char *member, char *buffer);
/* The system volume: -1 when "no-use-system-volume" is "yes" or the porting layer has none. */
int StorageManager_getSystemVolume(void);
/* Clamps to 0..100 and hands it to the porting layer: 0, or -1. */
int StorageManager_setSystemVolume(int volume);

/* ---- Start-up, restore and module hooks --------------------------------------------------- */

/* Control's hooks: the initialise hook creates the store, loads the file and starts the writer
 * (1; 0 when the module record cannot be made); start caches the "dvbcore" table (1);
 * finalize stops the writer, writes a last time and frees everything. */
int ADStorage_initialize(void);
int ADStorage_start(void);
int ADStorage_finalize(void);

/* Applies the stored settings to the time, graphics, volume, AV manager and configuration
 * (the last initialise step, and the "misc" page object). 1, or 0 when not ready. */
int StorageManager_reset(void);
/* The mask bit of one audio output word of "AOutputPort" ("STERO" 0x01, "MUTI" 0x02, "SPDIF"
 * 0x04, "HDMI" 0x08, "I2S" 0x10, "SPEAKER" 0x20, "ALL" 0xFF; any letter case); 0 for any other
 * word or null. */
uint32_t StorageManager_audioPortBit(const char *word);
/* Drops every setting and stores the defaults again; the next file holds no record, and the
 * backup follows it. Nothing while not ready. */
void restlreAllSetting(void);
/* 1 when two built-in names are equal ignoring case, else 0. */
int Storage_checkStorageName(void);
/* The store's `init_set_mode` (0 when "init-set-mode" begins with 'n'), or -1 when not made. */
int StorageManager_getInitSetMode(void);
/* 1 while the store is ready. */
int StorageManager_isReady(void);

/* ---- Typed fields on a host file opened with sdk_file_open --------------------------------
 * Type 0: a 32-bit integer; 2: 16 bits; 3: 8 bits (little-endian in the file); 1: a string as a
 * 32-bit length and that many characters, no terminator. */
#define STORAGE_FIELD_INT 0
#define STORAGE_FIELD_STRING 1
#define STORAGE_FIELD_SHORT 2
#define STORAGE_FIELD_BYTE 3
/* Bytes written, or -1 (no file, no data, unknown type). */
int Storage_writeField(intptr_t file, int type, const void *data);
/* Reads one field into `data` (`size` bytes of room): 1; 0 for a short read, an unknown type,
 * or a field that does not fit the room (a string is read without a terminator). */
int Storage_readField(intptr_t file, int type, void *data, int size);

/* ---- Further data files of the same kind ---------------------------------------------------
 * Each has its own lock and writer thread ("SD%02X"). open: only while the settings store is
 * ready; `period` in ms (above 0: at least 50; else 200). The set calls return 1 changed, 0
 * equal or refused; the get calls 1 with the value when a record of that type exists. */
typedef struct StorageDataFile StorageDataFile;
StorageDataFile *StorageDataFile_open(const char *name, int period);
void StorageDataFile_close(StorageDataFile *file);
int StorageDataFile_setInt(StorageDataFile *file, const char *name, int value);
int StorageDataFile_setString(StorageDataFile *file, const char *name, const char *text);
int StorageDataFile_setBytes(StorageDataFile *file, const char *name, const void *data, int length);
int StorageDataFile_getInt(StorageDataFile *file, const char *name, int *out);
int StorageDataFile_getString(StorageDataFile *file, const char *name, const char **out);
int StorageDataFile_getBytes(StorageDataFile *file, const char *name, const void **outData, int *outLength);
int StorageDataFile_remove(StorageDataFile *file, const char *name);
int StorageDataFile_reset(StorageDataFile *file);

/* ---- For tests and tools ------------------------------------------------------------------- */

/* Runs one writer pass on the settings store now (what the writer does every period): 1
 * written or nothing to write, -1 when the write failed. */
int StorageManager_flushForTest(void);
/* Prints the record table (as with "storage-print-data-file"). */
void StorageManager_printForTest(void);

#ifdef __cplusplus
}
#endif

#endif
