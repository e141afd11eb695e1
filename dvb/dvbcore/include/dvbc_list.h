/* DvbcList: the growable list of pointer-sized values the DVB shell keeps its deliveries,
 * networks, bouquets and services in, with a 13-slot operation table and a cursor for
 * walks. Entries from the count up to the capacity always read 0. A list has no lock of its
 * own: the shell uses its lists under the dvbcore lock or the shell mutex. Every operation
 * answers 0 (or null for rewind) for a null list. */
#ifndef DVBC_LIST_H
#define DVBC_LIST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DvbcList DvbcList;
/* Non-zero when the entry matches the key. */
typedef int (*DvbcListPredicate)(uintptr_t entry, uintptr_t key);
/* Frees an entry: the form of dvbcore_free (entry, source file, line). */
typedef void (*DvbcListRelease)(void *entry, const char *file, int line);

typedef struct DvbcListOps {
  int (*clear)(DvbcList *list);                                                   /* 0 */
  int (*release)(DvbcList *list, DvbcListRelease release);                       /* 1 */
  int (*append)(DvbcList *list, uintptr_t value, int step);                      /* 2 */
  int (*removeValue)(DvbcList *list, uintptr_t value, DvbcListRelease release);  /* 3 */
  int (*adopt)(DvbcList *list, DvbcList *other);                                 /* 4 */
  int (*appendAll)(DvbcList *list, DvbcList *other, int step);                   /* 5 */
  int (*removeAt)(DvbcList *list, int index, DvbcListRelease release);           /* 6 */
  uintptr_t (*get)(DvbcList *list, int index);                                   /* 7 */
  uintptr_t (*find)(DvbcList *list, uintptr_t key, DvbcListPredicate predicate); /* 8 */
  int (*collect)(DvbcList *list, uintptr_t *dest, int capacity, uintptr_t key,
                 DvbcListPredicate predicate);                                   /* 9 */
  int (*copyItems)(DvbcList *list, void *dest, int start, int number, int itemSize); /* 10 */
  DvbcList *(*rewind)(DvbcList *list);                                           /* 11 */
  uintptr_t (*next)(DvbcList *list, uintptr_t key, DvbcListPredicate predicate); /* 12 */
} DvbcListOps;

struct DvbcList {
  const DvbcListOps *ops;
  uintptr_t *entries; /* on the "dvbcore" heap; null until the first append */
  int count;
  int capacity;
  int cursor; /* index the last next returned; -1 after rewind */
};

/* A zeroed list on the "dvbcore" heap with the table set, or null when the heap is out. */
DvbcList *DvbcList_create(void);
/* Frees the list record only (release the list first). 1, or 0 for null. */
int DvbcList_destroy(DvbcList *list);

int DvbcList_clear(DvbcList *list);
int DvbcList_release(DvbcList *list, DvbcListRelease release);
/* Grows by `step` entries when full; 0 when growth fails (or step < 1), list unchanged. */
int DvbcList_append(DvbcList *list, uintptr_t value, int step);
int DvbcList_removeValue(DvbcList *list, uintptr_t value, DvbcListRelease release);
/* Takes over the other list's array, count and capacity; the own array is overwritten. */
int DvbcList_adopt(DvbcList *list, DvbcList *other);
int DvbcList_appendAll(DvbcList *list, DvbcList *other, int step);
int DvbcList_removeAt(DvbcList *list, int index, DvbcListRelease release);
uintptr_t DvbcList_get(DvbcList *list, int index);
uintptr_t DvbcList_find(DvbcList *list, uintptr_t key, DvbcListPredicate predicate);
/* Without a destination (or capacity 0): the count, or the matches when a predicate is
 * given. Otherwise the number copied (at most capacity). */
int DvbcList_collect(DvbcList *list, uintptr_t *dest, int capacity, uintptr_t key, DvbcListPredicate predicate);
/* Copies itemSize bytes from where each entry from `start` points; the number copied. */
int DvbcList_copyItems(DvbcList *list, void *dest, int start, int number, int itemSize);
DvbcList *DvbcList_rewind(DvbcList *list);
/* The next entry of a walk (filtered when both key and predicate are non-zero), 0 at the end. */
uintptr_t DvbcList_next(DvbcList *list, uintptr_t key, DvbcListPredicate predicate);

#ifdef __cplusplus
}
#endif

#endif
