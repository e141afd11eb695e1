/* The RTSP client manager of one player instance and its request object.
 *
 * The manager runs one VOD session: it picks the road from the URL ("rtsp://", "http://",
 * "igmp://", "udp://", "cable://"), queues the player's requests and runs one of them per VOD
 * tick (PLAY and PAUSE of an RTSP session wait for its SETUP answer), keeps the session alive
 * with heartbeats, turns socket, transport-stream player and server messages (inter-task
 * module 31) into session and page events, and leaves everything specific to a server vendor
 * to one registered client (RtspClientDesc). Its request object owns the signalling socket
 * (an item of the RTSP/RTP socket manager, TCP or UDP) and the message codec.
 *
 * Threads: OPEN and the other queued events may be sent from any thread; CLOSE runs on the
 * caller's thread; the tick (rtsp_mgr_proc) and the module-31 messages run on "vod-loop". One
 * mutex per manager guards its queue, flags, session information and request object; page
 * events and control events are posted after it is released. */
#ifndef RTSP_MGR_H
#define RTSP_MGR_H

#include <stddef.h>
#include <stdint.h>

#include "osi_ipc.h"
#include "rtsp_info.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RtspMgr RtspMgr;
typedef struct RtspRequest RtspRequest;

enum RtspEvent {
  RTSP_EVENT_OPEN = 1,
  RTSP_EVENT_REOPEN = 2,
  RTSP_EVENT_DESCRIBE = 3,
  RTSP_EVENT_SETUP = 4,
  RTSP_EVENT_SET_PARAMETER = 5,
  RTSP_EVENT_REPLY_OK = 6,
  RTSP_EVENT_PLAY = 7,
  RTSP_EVENT_PLAY_SEEK = 8,
  RTSP_EVENT_PAUSE = 9,
  RTSP_EVENT_PLAY_FORWARD = 10,
  RTSP_EVENT_PLAY_BACKWARD = 11,
  RTSP_EVENT_RESUME = 12,
  RTSP_EVENT_GET_PARAMETER = 13,
  RTSP_EVENT_CLOSE = 14,
  RTSP_EVENT_OPTIONS = 15,
  RTSP_EVENT_VALIDATE = 18,
  RTSP_EVENT_STUN = 19,
  RTSP_EVENT_RESP_ERROR = 20,
  RTSP_EVENT_ANNOUNCE = 21,
  RTSP_EVENT_SERVER_SET_PARAMETER = 22,
  RTSP_EVENT_GET_PARAMETER_OK = 23,
  RTSP_EVENT_OPTIONS_OK = 24,
  RTSP_EVENT_REDIRECT = 25,
  RTSP_EVENT_SET_PARAMETER_OK = 26,
  RTSP_EVENT_CONNECTED = 27,
  RTSP_EVENT_REOPENED = 28,
  RTSP_EVENT_DESCRIBE_OK = 29,
  RTSP_EVENT_SETUP_OK = 30,
  RTSP_EVENT_PLAY_OK = 31,
  RTSP_EVENT_PAUSE_OK = 32,
  RTSP_EVENT_VALIDATE_OK = 33,
  RTSP_EVENT_CLOSED = 34,
  RTSP_EVENT_PLAYER_PRIM = 35,
  RTSP_EVENT_MODULE_MSG = 36,
  RTSP_EVENT_STUN_RESP = 39,
  RTSP_EVENT_TIMER = 40,
  RTSP_EVENT_DVB_CHANNEL_OPEN = 41,
  RTSP_EVENT_UDPATE_DTS = 42,
  RTSP_EVENT_UPDATE_TIME = RTSP_EVENT_UPDATE_TIME_CODE,
  RTSP_EVENT_CYCLE_DTS = 48,
};

enum {
  RTSP_MGR_QUEUE_SIZE = 64,
  RTSP_MGR_MODULE = 31, /* the manager's inter-task module */
  RTSP_MGR_HEARTBEAT_LIMIT = 10,
  UVO_VOD_PREPAREPLAY_SUCCESS_CODE = 5202,
  UVO_VOD_CONNECT_FAILED_CODE = 5203,
  UVO_VOD_PROGRAM_BEGIN_CODE = 5209,
  UVO_VOD_PROGRAM_END_CODE = 5210,
  UVO_VOD_RELEASE_SUCCESS_CODE = 5211,
  VOD_CONTROL_NETWORK = 5251,
  VOD_CONTROL_MULTICAST = 5252,
  /* The VOD object's project type that puts the signalling on UDP. */
  RTSP_UDP_PROJECT_TYPE = 0x40000000,
  RTSP_UDP_FIRST_PORT = 6000,
  RTSP_UDP_PORTS = 100,
};

/* A queue entry; p1 and p2 are pointer-sized (OPEN's p2 is the URL). */
typedef struct RtspMgrEvent {
  int32_t event;
  uintptr_t p1;
  uintptr_t p2;
  int32_t in_use;
  uint8_t reserved[128];
} RtspMgrEvent;

typedef int (*RtspClientProc)(void *context, int event, uintptr_t p1, uintptr_t p2);

/* The registered client: procedures add their header lines to the request object; the
 * manager adds the request line and sends. */
typedef struct RtspClientDesc {
  void *context;
  int32_t default_port;  /* of an "rtsp://" URL without one */
  int32_t heart_event;   /* run every heartbeat interval; 0 none */
  uint32_t flags;        /* bit 0: never give up after unanswered heartbeats */
  uintptr_t unused[2];
  RtspClientProc describe, setup, play, pause, close, get_parameter, set_parameter, options, stun, validate,
      general;
} RtspClientDesc;

/* The STUN record of RTSP_EVENT_STUN. */
typedef struct StunRecord {
  int32_t stun_type; /* 1, or 2 for the UT variant */
  int32_t socket;
  UvoIpAddress server;
  int32_t port;
  const char *text;
} StunRecord;

/* The manager: owner is the player instance (null: page events go to the control queue). */
RtspMgr *rtsp_mgr_new(void *owner);
int rtsp_mgr_delete(RtspMgr *me);
int rtsp_mgr_add_client(RtspMgr *me, const RtspClientDesc *client);
int rtsp_mgr_remove_client(RtspMgr *me, int index);
RtspRequest *rtsp_mgr_get_request(RtspMgr *me, int index);
RtspSessionInfo *rtsp_mgr_get_info(RtspMgr *me);
int rtsp_mgr_set_heart_event(RtspMgr *me, int event, uint32_t flags);
int rtsp_mgr_is_played(RtspMgr *me);
/* The player's entry: CLOSE runs at once (0), OPEN and the others are queued (0; -1 for an
 * OPEN without URL or a full queue). */
int rtsp_mgr_send_event(RtspMgr *me, int event, uintptr_t p1, uintptr_t p2);
/* The tick (40) and the player's notifications (41, 42, 48). 0. */
int rtsp_mgr_proc(RtspMgr *me, int event, uintptr_t p1, uintptr_t p2);
int rtsp_mgr_proc_event(RtspMgr *me, int event, uintptr_t p1, uintptr_t p2);
int rtsp_mgr_open(RtspMgr *me, int vodType, const char *url, int reuse);
int rtsp_mgr_send_to_page(RtspMgr *me, int message, int event, int detail);
int rtsp_mgr_event_push(RtspMgr *me, const RtspMgrEvent *event);
/* The oldest queued entry (copied into `out`): 1, or 0 when the queue is empty. */
int rtsp_mgr_event_pop(RtspMgr *me, RtspMgrEvent *out);
int rtsp_mgr_event_clear(RtspMgr *me);
/* Events waiting in the queue. */
int rtsp_mgr_event_count(RtspMgr *me);
/* The handler of module 31. */
int rtsp_msgr_proc(OsiMsg *msg);

/* The session information's properties under the manager's lock, for callers on other
 * threads than "vod-loop" (the page's, through the front end). */
int rtsp_mgr_info_get_property(RtspMgr *me, int code, void *out);
int rtsp_mgr_info_set_property(RtspMgr *me, int code, uintptr_t value);

struct MPlayerSubPlayers;
struct VodModuleNeighbours;
/* Fills the front end's RTSP manager entries (creation per player instance, deletion, tick)
 * and the VOD module's (its notifications and queued events); the other entries are left. */
void rtsp_mgr_fill_sub_players(struct MPlayerSubPlayers *entries);
void rtsp_mgr_fill_module_neighbours(struct VodModuleNeighbours *neighbours);

/* The request object. */
RtspRequest *rtsp_request_new(RtspMgr *manager, RtspSessionInfo *info, int clientIndex);
int rtsp_request_init_codec(RtspRequest *me);
int rtsp_request_delete(RtspRequest *me);
int rtsp_request_close(RtspRequest *me);
int rtsp_request_send_request(RtspRequest *me, RtspSessionInfo *info, int event);
int rtsp_request_stun_sendto(RtspRequest *me, const StunRecord *stun, int event);
int rtsp_request_sock_notify(RtspRequest *me, int message, int socketEvent, int itemId);
int rtsp_request_add_header(RtspRequest *me, const char *text, int length);
const char *rtsp_request_get_header(RtspRequest *me, const char *name, char separator);
int rtsp_request_add_cseq(RtspRequest *me);
int rtsp_request_add_session(RtspRequest *me);
int rtsp_request_clear_headers(RtspRequest *me);
int rtsp_request_recv_pending(RtspRequest *me);
/* 1 once a request has waited longer than `timeout_ms` for its answer (told once), else 0. */
int rtsp_request_answer_overdue(RtspRequest *me, uint64_t timeout_ms);
int rtsp_request_get_sock(RtspRequest *me);
const char *rtsp_request_get_recv_area(RtspRequest *me);

#ifdef __cplusplus
}
#endif

#endif
