/* Resources compiled into the library, built-in files of the UI image, and the page-event forwarder of the storage and file
 * objects. */
#ifndef SDK_BUILTIN_H
#define SDK_BUILTIN_H

#include <stdint.h>

#include "datastream.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fills `stream` with the named built-in resource and returns its size. This library holds
 * no built-in resources: always -1, the stream untouched. */
int sdk_builtin_resource_load(const char *name, DataStream *stream);

/* Loads the built-in file `name` of the UI image (resource type RDFS_TYPE_UI) into `stream`
 * at its write position. The bytes loaded; -1 for a null argument, a file the image does not
 * hold or an empty one, 0 when the stream took nothing. */
int sdk_loadDefaultFile(const char *name, DataStream *stream);

/* Posts the page event through sdk_control_post_event with the same arguments; null. */
void *sdk_control_post_event_wrap(uintptr_t type, uintptr_t p1, uintptr_t p2);

#ifdef __cplusplus
}
#endif

#endif
