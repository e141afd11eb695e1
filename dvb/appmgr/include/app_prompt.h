/* The prompt manager: short prompt texts broadcast applications show over a service, from
 * ".ttb" prompt files of their packages. A default file maps prompt ids to texts per service;
 * a dynamic file (one per service, or one for all services) carries per prompt id a list of
 * texts and a schedule of UTC times at which the current text changes. When a scheduled time
 * is reached the id is marked changed and page event 8430 goes out with the service id (-1 for
 * the all-services file); pages then ask for the changed ids and their texts.
 *
 * All numbers in the files are big-endian; the files stay in the APP file system and are read
 * again for each text. Everything runs on the DVB core's event-loop thread; no lock. */
#ifndef APP_PROMPT_H
#define APP_PROMPT_H

#include <stddef.h>
#include <stdint.h>

#include "app_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AppPromptManager AppPromptManager;

#define APP_PROMPT_CHANGED_EVENT 8430
#define APP_PROMPT_CLEAR_DEFAULT 1
#define APP_PROMPT_CLEAR_DYNAMIC 2
#define APP_PROMPT_CLEAR_ALL 3
#define APP_PROMPT_CLEAR_ACTIVE 4

AppPromptManager *AppPromptManager_new(AppMgrEngine *engine);
void AppPromptManager_delete(AppPromptManager *manager);
/* Mode bits: 1 the default table; 2 the dynamic entry of the ids (3: every dynamic entry
 * with the default table); 4 the active entry of the ids deactivated, kept in the list. */
int AppPromptManager_clear(AppPromptManager *manager, int mode, uint16_t transportStreamId, uint16_t serviceId);
/* A prompt file as received, saved at `savedPath`: 0 too short, a length field that
 * disagrees, or a withdrawal; 1 stored; 2 stored and active at once. */
int AppPromptManager_addPrompt(AppPromptManager *manager, const uint8_t *file, int length, AppRegItem *item,
                               const char *savedPath);
/* ids: original_network_id, transport_stream_id, service_id (null: none). 1, 0 for null. */
int AppPromptManager_serviceChanged(AppPromptManager *manager, const uint16_t *ids);
/* Message 0 the tick; message 1 a timer query (kind 2: value points to the earliest due ms,
 * lowered to this manager's; kind 3: value ms subtracted from the due time). 0. */
int AppPromptManager_onTimer(AppPromptManager *manager, int message, int kind, uintptr_t value);
int AppPromptManager_getCurrentIdCount(AppPromptManager *manager, uint16_t transportStreamId, uint16_t serviceId);
int AppPromptManager_getCurrentIds(AppPromptManager *manager, uint16_t transportStreamId, uint16_t serviceId,
                                   uint16_t *ids, int size);
/* The length of a prompt's text (copy 0), or the bytes copied (copy 1: at most size, not
 * terminated); from the default file (isDefault 1) or the dynamic one. 0 when there is none. */
int AppPromptManager_getCurrentIdContent(AppPromptManager *manager, uint16_t transportStreamId, uint16_t serviceId,
                                         uint16_t promptId, char *text, int size, int isDefault, int copy);
/* Loads the stored dynamic entry of the ids into the all-services or current-service slot:
 * 1 (active, or stored without ids), 0 when there is none or its file cannot be read. */
int AppPromptManager_loadCurrentDynamic(AppPromptManager *manager, uint16_t transportStreamId, uint16_t serviceId,
                                        int allServices);
/* Applies a recorded service change (the current-service slot reloaded). */
void AppPromptManager_applyServiceChange(AppPromptManager *manager);

#ifdef __cplusplus
}
#endif

#endif
