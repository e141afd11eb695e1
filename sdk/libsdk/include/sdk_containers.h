/* Small containers of the SDK library: the native list of pointers, the growable array, and
 * the registry of built-in browser plug-ins. None of them is locked. */
#ifndef SDK_CONTAINERS_H
#define SDK_CONTAINERS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A singly linked list of pointers; the list is its head node. An empty list is a head
 * whose data points at the head itself. The data is never owned by the list. */
typedef struct NativeList {
  void *data;
  struct NativeList *next;
} NativeList;

/* An empty list, or null when memory is short. */
NativeList *native_list_create(void);
/* The same, under the name some callers use. */
NativeList *native_list_new(void);
/* Stores `data` in the head of an empty list and returns the head; otherwise appends a
 * node and returns it. Null for a null list or when memory is short. */
NativeList *native_list_append(NativeList *list, void *data);
/* Frees every node; the data is not touched. */
void native_list_free(NativeList *list);
/* Logs each node's data as text under "debug-libsdk-level" at level 7 (nothing for an
 * empty list). */
void native_list_dump(const NativeList *list);
/* 1 when the list holds no data. */
int native_list_is_empty(const NativeList *list);

/* The growable array: items of a fixed size in zero-filled blocks, 32 blocks a segment,
 * segments chained. Item addresses stay valid until the array is deleted. */
typedef struct VArray VArray;

/* Item size rounded up to a multiple of 4; items per block as given, or when 0 or less,
 * 2048 / item size with a minimum of 16. Null for an item size of 0 or less or when
 * memory is short. */
VArray *varr_new(int itemSize, int itemsPerBlock);
/* Copies `length` bytes (the item size when 0 or less, never more than it) of `item` (null:
 * zeros) to item `index`, growing the array as needed. 0, or -1 for a bad index or when
 * memory is short. */
int varr_set(VArray *array, int index, const void *item, int length);
int varr_append(VArray *array, const void *item, int length);
/* The address of item `index`, or null (logged) when it is at or beyond the count. */
void *varr_get(VArray *array, int index);
void *varr_last(VArray *array);
int varr_count(const VArray *array);
/* Lowers the count by one (not below 0) / sets it to 0; memory is kept. */
void varr_pop(VArray *array);
void varr_clear(VArray *array);
/* The index of the item whose bytes hold `address`; -1 when no item of the array does. */
int varr_index_of(const VArray *array, const void *address);
void varr_delete(VArray *array);
/* Where the block holding item `index` sits: the segment's place in the chain, the block's
 * place in its segment, and the item's slot in the block. 0, or -1 when the item has no
 * block. */
int varr_position(const VArray *array, int index, int *segment, int *block, int *slot);
/* The item size and items per block the array uses. */
int varr_item_size(const VArray *array);
int varr_items_per_block(const VArray *array);

/* One built-in NPAPI plug-in: its three entry points. */
typedef const char *(*SdkNpGetMimeDescription)(void);
typedef int (*SdkNpInitialize)(void *browserFunctions, void *pluginFunctions);
typedef int (*SdkNpShutdown)(void);
typedef struct SdkNpPluginEntry {
  SdkNpGetMimeDescription NP_GetMIMEDescription;
  SdkNpInitialize NP_Initialize;
  SdkNpShutdown NP_Shutdown;
} SdkNpPluginEntry;
typedef SdkNpPluginEntry StaticPluginEntry;

/* Creates / frees the registry (control, at start-up and at shutdown). 0, or -1 when
 * memory is short. */
int sdk_npplugin_init(void);
int sdk_npplugin_exit(void);
/* 1 when a copy was added; 0 when an entry equal in all three pointers is registered
 * already, for null, or without a registry. */
int sdk_npplugin_register(const SdkNpPluginEntry *entry);
/* Removes the equal entry: 1, or 0 when none. */
int sdk_npplugin_unregister(const SdkNpPluginEntry *entry);
int sdk_npplugin_count(void);
/* Stores the registry's entry array (owned by the registry) through `out`: 1; 0 (and a
 * null array) without a registry. */
int sdk_npplugin_list(const SdkNpPluginEntry **out);
/* The names the browser engine's plug-in database calls. */
int sdk_npplugin_getCount(void);
int sdk_npplugin_getEntries(const SdkNpPluginEntry **out);

#ifdef __cplusplus
}
#endif

#endif
