/* The VOD server session client: the one client of an RTSP manager. It adds the VOD server's
 * own headers to SETUP, PLAY, PAUSE, TEARDOWN and GET_PARAMETER, and reads the server's
 * answers (session, IP or DVB delivery, NPT or clock positions) and announcements (programme
 * begin and end). A client is made for the VOD module's project 0x1000 (on the module's
 * manager) and for each player instance of VOD type 0x8000 (on the instance's manager).
 *
 * Each client is named by the user record it puts into its hook record; deleting and the
 * value hooks act on that client only, so one player's close never touches another's client.
 *
 * Threads: the manager's procedures run on "vod-loop" under the manager's lock; creation,
 * deletion and the value hooks may come from any thread. */
#ifndef SEACHANGE_CLIENT_H
#define SEACHANGE_CLIENT_H

#include <stdint.h>

#include "rtsp_mgr.h"
#include "vod_module.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  SEACHANGE_DEFAULT_PORT = 5541,
  SEACHANGE_DEFAULT_TIMEOUT = 30,
  SEACHANGE_PROP_NOTICE = 1616,
  SEACHANGE_PROP_NOTICE_PARAM = 1617,
  SEACHANGE_PROP_CLIENT_TIMEOUT = 1618,
  SEACHANGE_PROP_SERVICE_GROUP = 1535,
  SEACHANGE_USER_AGENT_ITEM = 262,
  SEACHANGE_SI_CONFIG_PROPERTY = 534,
  UVO_VOD_USER_EXCEPTION_CODE = 5225,
  SEACHANGE_ANNOUNCE_DETAIL = 2401,
};

/* Creates a client on `manager` and fills the hook record (plug-in handle and context: the
 * client's user record; value hooks; no event hook). 0, or -1 for a null argument, a manager
 * that already has its client, or short memory. */
int seachange_client_new(VodProjectHooks *hooks, RtspMgr *manager);
/* Deletes the client named by the hook record's user record (its context, else its plug-in
 * handle): its registration, the client and the user record. 0, or -1 without a client. */
int seachange_client_delete(VodProjectHooks *hooks);
/* The value hooks (user data: the user record). 1, or 0 without a client. */
int seachange_client_get_value(void *user, int property, void *out);
int seachange_client_set_value(void *user, int property, uintptr_t value);

/* The client created last (its user record), null after it was deleted. */
void *seachange_client_last(void);

/* Fills the VOD module's entries (creation and deletion on the module's manager) and the front
 * end's (creation and deletion per player instance); the other entries are left. */
void seachange_client_fill_module_neighbours(VodModuleNeighbours *neighbours);
struct MPlayerSubPlayers;
void seachange_client_fill_sub_players(struct MPlayerSubPlayers *entries);

#ifdef __cplusplus
}
#endif

#endif
