/* The application search manager: the box-wide list of application deliveries (at most one per
 * delivery type 1 to 6) and the list of search segments (frequency ranges, in frequency order,
 * kept 4,096 apart), their files "dvb_application" and "dvb_searchsegment", and what they
 * publish to the configuration: items 173 to 175 (the application delivery) and 172 with 171
 * (the segments as frequency bands, which the channel search walks).
 *
 * Owned by the user manager, built on its delivery and segment pools; used under the dvbcore
 * lock like the rest of the database. A list holds at most 255 entries. */
#ifndef APP_SEARCH_H
#define APP_SEARCH_H

#include <stdint.h>

#include "usr_chunk.h"

#ifdef __cplusplus
extern "C" {
#endif

#define APPSEARCH_FILE_VERSION 27
#define APPSEARCH_LIST_LIMIT 255
#define APPSEARCH_DELIVERY_FILE "dvb_application"
#define APPSEARCH_SEGMENT_FILE "dvb_searchsegment"

typedef struct AppSearchMgr {
  void *manager;
  UsrChunk *deliveryKind;
  UsrChunk *segmentKind;
  void **deliveries;
  void **segments;
  uint8_t deliveryCount, deliveryCapacity;
  uint8_t segmentCount, segmentCapacity;
} AppSearchMgr;

enum {
  SEARCHMGR_INVOKE_DESTROY = 1,
  SEARCHMGR_INVOKE_APPDELIVERY_ADD = 2,
  SEARCHMGR_INVOKE_APPDELIVERY_DELETE = 3,
  SEARCHMGR_INVOKE_APPDELIVERY_CLEAR = 4,
  SEARCHMGR_INVOKE_APPDELIVERY_SAVE = 5,
  SEARCHMGR_INVOKE_APPDELIVERY_READ = 6,
  SEARCHMGR_INVOKE_APPDELIVERY_COUNT = 7,
  SEARCHMGR_INVOKE_APPDELIVERY_LIST = 8,
  SEARCHMGR_INVOKE_APPDELIVERY_FIND = 9,
  SEARCHMGR_INVOKE_APPDELIVERY_PUBLISH = 10,
  SEARCHMGR_INVOKE_SEGMENT_ADD = 11,
  SEARCHMGR_INVOKE_SEGMENT_DELETE = 12,
  SEARCHMGR_INVOKE_SEGMENT_CLEAR = 13,
  SEARCHMGR_INVOKE_SEGMENT_SAVE = 14,
  SEARCHMGR_INVOKE_SEGMENT_READ = 15,
  SEARCHMGR_INVOKE_SEGMENT_COUNT = 16,
  SEARCHMGR_INVOKE_SEGMENT_LIST = 17,
  SEARCHMGR_INVOKE_SEGMENT_PUBLISH = 19
};

/* A manager with empty lists over the two pools, or null when memory is short. */
AppSearchMgr *AppSearchMgr_new(void *manager, UsrChunk *deliveryKind, UsrChunk *segmentKind);
/* A result per command (pointer-sized: the lists and FIND give records). ADD takes the record
 * in index and writes the listed record to *(void **)result when given: 1 appended, 2 an entry
 * of the same type took its values (the record given is released), 0 nothing done (the caller
 * keeps a segment it gave). DELETE takes the position in index and needs a result. DESTROY
 * clears both lists and with flag set frees the manager. Unknown commands 0. */
intptr_t AppSearchMgr_invokeCtrl(AppSearchMgr *mgr, int command, intptr_t index, intptr_t result, intptr_t flag);

#ifdef __cplusplus
}
#endif

#endif
