/* String-keyed hash table with numbered entries and pointer-sized values.
 *
 * Entry numbers start at 1 and, in a table without removals, grow by one per new key; a
 * number stays the same while its entry lives. Not locked: callers share a table under
 * their own lock. */
#ifndef SDK_HASH_H
#define SDK_HASH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SDK_HASH_IGNORE_CASE 1  /* keys compare and hash without regard to ASCII case */
#define SDK_HASH_OWN_KEYS 2     /* the table copies its keys; else the caller keeps them alive */
#define SDK_HASH_VALUES 12      /* values kept by value (a word stored in the entry) */
#define SDK_HASH_MAX_KEY 16383  /* longest key in bytes */

typedef struct SdkHashTable SdkHashTable;

/* A capacity hint below 3 gives 491 buckets. Null when memory is short. */
SdkHashTable *sdk_hash_create(int capacity, int flags);
/* Frees the table and the keys it owns. */
void sdk_hash_destroy(SdkHashTable *table);

/* Adds `key` (keyLength bytes; 0 or below reads up to the terminator) when new and
 * returns its entry number; *found (when given) becomes 1 for a key already present, else
 * 0. 0 for null arguments, a key over SDK_HASH_MAX_KEY bytes, or when memory is short. */
int sdk_hash_insert(SdkHashTable *table, const char *key, int keyLength, int *found);
/* The entry number of `key`, or 0. */
int sdk_hash_lookup(SdkHashTable *table, const char *key, int keyLength);
/* The stored key of an entry and its length, or null for a number that names no entry. */
const char *sdk_hash_getKey(SdkHashTable *table, int entry, int *keyLength);

/* 1, or -1 for a number that names no entry. `size` is the value's size in bytes; the
 * word itself is stored. */
int sdk_hash_setValue(SdkHashTable *table, int entry, uintptr_t value, int size);
int sdk_hash_getValue(SdkHashTable *table, int entry, uintptr_t *value);

/* Marks an entry as in use for the next compaction (nothing for a number <= 0). */
void sdk_hash_keep(SdkHashTable *table, int entry);
/* Removes every entry not marked since the last compaction, then clears the marks.
 * Returns the number of entries removed. */
int sdk_hash_compact(SdkHashTable *table);
/* Removes one entry: 1, or 0 for a number that names no entry. */
int sdk_hash_remove(SdkHashTable *table, int entry);
/* Live entries. */
int sdk_hash_count(SdkHashTable *table);

#ifdef __cplusplus
}
#endif

#endif
