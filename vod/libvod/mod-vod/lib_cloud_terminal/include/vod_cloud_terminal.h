/* The cloud-terminal mode: a content id of the cloud scheme ("ctid://abc123") is resolved by
 * a proxy on the box itself (TCP 127.0.0.1, port "vod-cloud-port", 8000 by default), and the
 * stream address it answers is played by the asking player instance's local AV sub-player.
 *
 * The request "<request><vod><guid>{id}</guid></vod></request>" and its NUL go out on the VOD
 * tick once the IP network was reported ready and the socket is connected; the answer must hold "<status>0</status>" and
 * an "http://" address closed by "]]" (the end of its CDATA section). Every failure the page
 * must know of, and an answer that does not come within 20 s, posts 5203 to the page.
 *
 * Threads: requests arrive on the front end's callers, ticks and network events on "vod-loop",
 * socket notices on "socket-loop". One lock guards the object; it is not held while the socket
 * manager or the sub-player runs. */
#ifndef VOD_CLOUD_TERMINAL_H
#define VOD_CLOUD_TERMINAL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct MPlayerInstance;
struct MPlayerSubPlayers;
struct VodModuleNeighbours;

enum {
  VOD_CLOUD_BUFFER = 16384,
  VOD_CLOUD_REQUEST_TEXT = 128,
  VOD_CLOUD_ID_MAX = 125,
  VOD_CLOUD_URL_MAX = 255,
  VOD_CLOUD_TIMEOUT_MS = 20000,
  VOD_CLOUD_DEFAULT_PORT = 8000,
  VOD_CLOUD_IDLE = 0,
  VOD_CLOUD_WAITING = 1, /* a request waits to be sent */
  VOD_CLOUD_SENT = 2,
};

typedef struct VodCloudTerminal {
  int32_t socket; /* the socket manager's handle; 0 when none */
  uint32_t sendLength;
  char *sendBuffer;
  int32_t receiveLength; /* bytes of the answer read so far */
  char *receiveBuffer;
  int32_t state;
  int32_t networkReady;
  char requestText[VOD_CLOUD_REQUEST_TEXT];
  uint32_t requestTime; /* sdk_time_getMs when the request was accepted; 0 when none waits */
  struct MPlayerInstance *player;
  int32_t connected; /* 1 once the socket manager reported the socket connected */
} VodCloudTerminal;

VodCloudTerminal *vod_cloud_terminal_new(void);
int vod_cloud_terminal_destroy(VodCloudTerminal *terminal);
/* 0 when accepted; -1 after posting 5203 (no object, no player, a URL without the scheme or
 * with an id of more than 125 characters, or no connection to the proxy). */
int vod_cloud_terminal_request(struct MPlayerInstance *player, const char *url);
/* Event 0: the tick; event 4 with p1 5502: the IP network is ready. -1. */
int vod_cloud_terminal_proc(VodCloudTerminal *terminal, int event, uintptr_t p1);

/* A copy of the object's fields taken under its lock, for inspection. 0, or -1 for null. */
int vod_cloud_terminal_snapshot(VodCloudTerminal *terminal, VodCloudTerminal *out);

/* The VOD module's creation, deletion and tick of the object, and the front end's request. */
void vod_cloud_terminal_fill_module_neighbours(struct VodModuleNeighbours *neighbours);
void vod_cloud_terminal_fill_sub_players(struct MPlayerSubPlayers *entries);

#ifdef __cplusplus
}
#endif

#endif
