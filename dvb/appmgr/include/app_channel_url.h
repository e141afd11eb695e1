/* The channel URL map of the application manager engine: "channel_url.db" of an application
 * package binds broadcast services (frequency, service id) to pages of that application. The
 * play manager asks the map for a service before it opens a channel; a bound page answers only
 * while its file is installed on the application file system.
 *
 * "channel_url.db": entries with no header, numbers big-endian: frequency (4 bytes), service
 * id (2), URL length n (1), an optional '/' or '\' not counted in n and dropped, n URL bytes
 * relative to the application's folder. An entry of frequency, service id and length 0, or the
 * end of the data, ends the file; so does an entry whose URL runs past the data.
 *
 * Runs on the DVB core's event-loop thread (the unpacker and the play manager's channel open). */
#ifndef APP_CHANNEL_URL_H
#define APP_CHANNEL_URL_H

#include <stddef.h>
#include <stdint.h>

#include "app_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CHANNEL_URL_FILE "channel_url.db"
#define CHANNEL_URL_GROWTH 64
/* URLs shorter than this live in the item's room; longer ones in a copy of n + 1 bytes. */
#define CHANNEL_URL_INLINE 32
#define CHANNEL_URL_BASE_SIZE 128

typedef struct ChannelUrlItem {
  uint16_t service_id;
  char room[34];
  char *url; /* room, or the item's own copy */
} ChannelUrlItem;

typedef struct ChannelUrlBucket {
  uint32_t frequency;
  uint16_t count;
  uint16_t capacity;
  ChannelUrlItem **items;
} ChannelUrlBucket;

typedef struct ChannelUrlInfo {
  AppMgrEngine *engine;
  uint16_t count;
  uint16_t capacity;
  ChannelUrlBucket **buckets;
  /* The folder of the application that delivered the file: "SLD_<drvid>/" and its entry. */
  char basePath[CHANNEL_URL_BASE_SIZE];
} ChannelUrlInfo;

ChannelUrlInfo *ChannelUrlInfo_new(AppMgrEngine *engine);
void ChannelUrlInfo_delete(ChannelUrlInfo *map);
void ChannelUrlInfo_clear(ChannelUrlInfo *map);
/* Replaces the map with the file's entries: 1 parsed, 0 for bad arguments or when memory ran
 * out (the entries read so far stay). A duplicate (frequency, service id) keeps the first. */
int parseChannelUrl(ChannelUrlInfo *map, const uint8_t *data, int length, const AppRegItem *item);
/* "app://" and the installed page's path into out (size bytes), or null: no binding of
 * exactly that frequency and service id, a 0 in either, a page that is not installed or does
 * not fit. */
char *ChannelUrlInfo_getUrl(ChannelUrlInfo *map, uint32_t frequency, uint16_t serviceId, char *out, size_t size);
void ChannelUrlInfo_print(const ChannelUrlInfo *map);

#ifdef __cplusplus
}
#endif

#endif
