/* The media player: sixteen playlist players for IP media and joined channels, for pages (the
 * "MediaPlayer" object) and for modules loaded at run time (the box exports every
 * brellian_mediaplayer_* function below). Each player drives one IP video instance of the
 * exported media AV interface; entries whose URL names an MP3 file play through the MP3
 * module. What happens is reported as event records on one queue (read by pages with
 * Utility.getEvent) and a page event 768.
 *
 * Also the two small description readers the player parses its texts with.
 *
 * Threads: players, playlists and the queue's producer side are used without locks from the
 * middleware thread that runs page scripts; the queue itself may be read from any thread. */
#ifndef MEDIAPLAYER_H
#define MEDIAPLAYER_H

#include "jscore_api.h"
#include "os_queue.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Description readers ---- */

typedef struct BrellianJsonPair {
  char *name;
  char *value;
  struct BrellianJsonPair *next;
} BrellianJsonPair;

typedef struct BrellianJsonNode {
  struct BrellianJsonNode *child;
  struct BrellianJsonNode *next;
  BrellianJsonPair *head;
} BrellianJsonNode;

/* An empty root node, or null when memory is short. */
BrellianJsonNode *brellian_json_create(void);
/* A list of objects, {name:value,...} each, values kept as text: 0, or -1 for an empty name or
 * value or when memory is short (what was read stays under the root). A null root or text or a
 * length of 0 or less reads nothing and gives 0. */
int brellian_json_parse(BrellianJsonNode *root, const char *text, int length);
/* name=value pairs, each closed by a comma, into one node under the root: 0, or -1 for an
 * empty name or when memory is short. */
int brellian_json_parse_pairs(BrellianJsonNode *root, const char *text, int length);
BrellianJsonNode *brellian_json_get_child(BrellianJsonNode *node);
BrellianJsonNode *brellian_json_get_next(BrellianJsonNode *node);
/* The value of the node's first pair named exactly `name`, or null. */
const char *brellian_json_get_value(BrellianJsonNode *node, const char *name);
/* Releases the node with everything under and after it; null is ignored. */
void brellian_json_release(BrellianJsonNode *node);

/* ---- Players ---- */

#define MEDIA_PLAYER_MAX_INSTANCES 16
#define MEDIA_PLAYER_EVENT_QUEUE_SIZE 16
#define MEDIA_PLAYER_PAGE_EVENT 768

typedef enum MediaPlayerPlayState {
  MEDIA_PLAYER_STOP = 0,
  MEDIA_PLAYER_PAUSE = 1,
  MEDIA_PLAYER_PLAY = 2,
  MEDIA_PLAYER_TRICK = 3
} MediaPlayerPlayState;

typedef struct MediaInfo {
  char *mediaUrl;
  char *mediaCode;
  int8_t mediaType, audioType, videoType, streamType, drmType, fingerPrint, copyProtection, allowTrickmode;
  int32_t startTime, endTime;
  char *entryId;
  struct MediaInfo *next;
} MediaInfo;

typedef struct ChannelInfo {
  char *channelId;
  char *channelName;
  int32_t userChannelId;
  char *channelUrl;
  uint8_t timeShift;
  char *channelSdp;
  char *timeShiftUrl;
  char *channelLogoUrl;
  int32_t positionX, positionY, beginTime, interval, lasting, channelType;
  char *channelPurchased;
} ChannelInfo;

typedef struct MediaPlayerInstance {
  uint8_t inUse;
  int32_t avInstanceId; /* 0: none yet; -1: none could be had */
  int8_t singleOrPlaylistMode;
  uint8_t videoDisplayMode;
  int32_t left, top, width, height;
  int32_t volume;
  int8_t mute;
  int8_t nativeUi, muteUi, audioVolumeUi, audioTrackUi, progressBarUi, channelNoUi;
  int8_t subtitle;
  int8_t videoAlpha;
  int8_t allowTrickmode;
  int8_t playlistCycle;
  int8_t random;
  char *vendorAttr;
  int8_t playState;
  int8_t speed;
  int8_t channelNumber;
  int8_t audioChannel;
  int8_t audioTrack;
  int8_t subtitleLanguage;
  int32_t audioPid, subtitlePid;
  int32_t mediaCount;
  int32_t currentIndex;
  int32_t nextIndex;
  uint8_t playedThroughAv;
  char *tstvUrl;
  uint8_t portingPlayerFlag;
  ChannelInfo *channel;
  MediaInfo *playlist;
} MediaPlayerInstance;

typedef MediaPlayerInstance *MediaPlayerHandle;

/* The event queue: made by init (once), drained and destroyed by finalize. */
int brellian_mediaplayer_init(void);
OsQueue *brellian_mediaplayer_get_queue(void);
void brellian_mediaplayer_finalize(void);

MediaPlayerHandle brellian_mediaplayer_open(void);
int brellian_mediaplayer_player_get_instanceid(MediaPlayerHandle p);
int brellian_mediaplayer_player_bind_instanceid(MediaPlayerHandle p, int id);
int brellian_mediaplayer_player_init(MediaPlayerHandle p, int id, int unused1, int displayMode, int height, int width,
                                     int left, int top, int mute, int nativeUi, int subtitle, int videoAlpha,
                                     int cycle, int random, int unused2);

int brellian_mediaplayer_player_set_single_or_playlist_mode(MediaPlayerHandle p, int mode);
int brellian_mediaplayer_player_get_single_or_playlist_mode(MediaPlayerHandle p);
int brellian_mediaplayer_player_set_video_display_mode(MediaPlayerHandle p, int mode);
int brellian_mediaplayer_player_get_video_display_mode(MediaPlayerHandle p);
int brellian_mediaplayer_player_set_video_display_area(MediaPlayerHandle p, int left, int top, int width, int height);
int brellian_mediaplayer_player_get_video_display_left(MediaPlayerHandle p);
int brellian_mediaplayer_player_get_video_display_top(MediaPlayerHandle p);
int brellian_mediaplayer_player_get_video_display_width(MediaPlayerHandle p);
int brellian_mediaplayer_player_get_video_display_height(MediaPlayerHandle p);
void brellian_mediaplayer_player_set_video_alpha(MediaPlayerHandle p, int alpha);
int brellian_mediaplayer_player_get_video_alpha(MediaPlayerHandle p);
void brellian_mediaplayer_player_set_audio_pid(MediaPlayerHandle p, int pid);
int brellian_mediaplayer_player_get_audio_pid(MediaPlayerHandle p);
void brellian_mediaplayer_player_set_subtitle_pid(MediaPlayerHandle p, int pid);
int brellian_mediaplayer_player_get_subtitle_pid(MediaPlayerHandle p);
int brellian_mediaplayer_player_set_allowtrickmode_flag(MediaPlayerHandle p, int flag);
int brellian_mediaplayer_player_get_allowtrickmode_flag(MediaPlayerHandle p);
const char *brellian_mediaplayer_player_get_mediacode(MediaPlayerHandle p);
int brellian_mediaplayer_player_get_playbackmode(MediaPlayerHandle p, char *buffer, int length);
int brellian_mediaplayer_player_set_nativeui_flag(MediaPlayerHandle p, int flag);
int brellian_mediaplayer_player_get_nativeui_flag(MediaPlayerHandle p);
void brellian_mediaplayer_player_set_random_flag(MediaPlayerHandle p, int flag);
int brellian_mediaplayer_player_get_random_flag(MediaPlayerHandle p);
void brellian_mediaplayer_player_set_muteui_flag(MediaPlayerHandle p, int flag);
int brellian_mediaplayer_player_get_muteui_flag(MediaPlayerHandle p);
void brellian_mediaplayer_player_set_audiovolumeui_flag(MediaPlayerHandle p, int flag);
int brellian_mediaplayer_player_get_audiovolumeui_flag(MediaPlayerHandle p);
void brellian_mediaplayer_player_set_audiotrackui_flag(MediaPlayerHandle p, int flag);
int brellian_mediaplayer_player_get_audiotrackui_flag(MediaPlayerHandle p);
void brellian_mediaplayer_player_set_progressbarui_flag(MediaPlayerHandle p, int flag);
int brellian_mediaplayer_player_get_progressbarui_flag(MediaPlayerHandle p);
void brellian_mediaplayer_player_set_channelnoui_flag(MediaPlayerHandle p, int flag);
int brellian_mediaplayer_player_get_channelnoui_flag(MediaPlayerHandle p);
void brellian_mediaplayer_player_set_playlistcycle_flag(MediaPlayerHandle p, int flag);
int brellian_mediaplayer_player_get_playlistcycle_flag(MediaPlayerHandle p);
void brellian_mediaplayer_player_set_subtitle_flag(MediaPlayerHandle p, int flag);
int brellian_mediaplayer_player_get_subtitle_flag(MediaPlayerHandle p);
void brellian_mediaplayer_player_set_vendorspecificattr(MediaPlayerHandle p, const char *text);
const char *brellian_mediaplayer_player_get_vendorspecificattr(MediaPlayerHandle p);
int brellian_mediaplayer_player_set_tstvUrl(MediaPlayerHandle p, const char *url);
int brellian_mediaplayer_player_set_portingMediaPlayerFlag(MediaPlayerHandle p, int flag);

int brellian_mediaplayer_player_get_audiochannel(MediaPlayerHandle p, char *buffer, int length);
int brellian_mediaplayer_player_switch_audio_channel(MediaPlayerHandle p);
int brellian_mediaplayer_player_get_audiotrack(MediaPlayerHandle p, char *buffer, int length);
int brellian_mediaplayer_player_switch_audio_track(MediaPlayerHandle p);
int brellian_mediaplayer_player_get_subtitle(MediaPlayerHandle p, char *buffer, int length);
int brellian_mediaplayer_player_switch_subtitle(MediaPlayerHandle p);

/* Playlists. Positions are 0-based; selecting keeps the next index inside the playlist
 * (offsets wrap both ways). */
int brellian_mediaplayer_player_set_media(MediaPlayerHandle p, const char *text);
int brellian_mediaplayer_player_add_media(MediaPlayerHandle p, const char *text, int position);
int brellian_mediaplayer_player_get_mediacount(MediaPlayerHandle p);
int brellian_mediaplayer_player_remove_media_by_index(MediaPlayerHandle p, int position);
int brellian_mediaplayer_player_remove_media_by_entry_id(MediaPlayerHandle p, const char *entryId);
int brellian_mediaplayer_player_removeall_media(MediaPlayerHandle p);
int brellian_mediaplayer_player_move_media_to_index(MediaPlayerHandle p, const char *entryId, int position);
int brellian_mediaplayer_player_move_media_to_index1(MediaPlayerHandle p, int oldPosition, int position);
int brellian_mediaplayer_player_move_media_by_offset(MediaPlayerHandle p, const char *entryId, int offset);
int brellian_mediaplayer_player_move_media_by_offset1(MediaPlayerHandle p, int oldPosition, int offset);
int brellian_mediaplayer_player_select_media_by_index(MediaPlayerHandle p, int position);
int brellian_mediaplayer_player_select_media_by_offset(MediaPlayerHandle p, int offset);
int brellian_mediaplayer_player_select_media_by_entryid(MediaPlayerHandle p, const char *entryId);
/* The playlist's text and its length; -1 for an empty playlist, bad arguments, or a text that
 * would not fit the buffer (it is never cut). */
int brellian_mediaplayer_player_get_playlist(MediaPlayerHandle p, char *buffer, int length);
int brellian_mediaplayer_player_get_channelno(MediaPlayerHandle p);
const char *brellian_mediaplayer_player_get_entryid(MediaPlayerHandle p);

/* Playback. */
int brellian_mediaplayer_player_join_channel(MediaPlayerHandle p, const char *userChannelId);
int brellian_mediaplayer_player_leave_channel(MediaPlayerHandle p);
int brellian_mediaplayer_player_get_media_duration(MediaPlayerHandle p);
int brellian_mediaplayer_player_get_media_elapsed(MediaPlayerHandle p);
int brellian_mediaplayer_player_play(MediaPlayerHandle p);
int brellian_mediaplayer_player_play_by_time(MediaPlayerHandle p, int type, int time, int rate);
int brellian_mediaplayer_player_pause(MediaPlayerHandle p);
int brellian_mediaplayer_player_resume(MediaPlayerHandle p);
int brellian_mediaplayer_player_forward(MediaPlayerHandle p, const char *rate);
int brellian_mediaplayer_player_backward(MediaPlayerHandle p, const char *rate);
int brellian_mediaplayer_player_seek(MediaPlayerHandle p, const char *position);
int brellian_mediaplayer_player_stop(MediaPlayerHandle p);
int brellian_mediaplayer_player_set_volume(MediaPlayerHandle p, int volume);
int brellian_mediaplayer_player_get_volume(MediaPlayerHandle p);
int brellian_mediaplayer_player_set_mute_flag(MediaPlayerHandle p, int flag);
int brellian_mediaplayer_player_get_mute_flag(MediaPlayerHandle p);
int brellian_mediaplayer_player_refresh_video_display(MediaPlayerHandle p);
int brellian_mediaplayer_player_open(MediaPlayerHandle p, const char *url);
/* Stops, frees what the player owns and returns the slot (and the IP video instance, when no
 * other player uses it). */
int brellian_mediaplayer_player_close(MediaPlayerHandle p);
int brellian_mediaplayer_player_get_status(MediaPlayerHandle p, char *buffer, int length);
int brellian_mediaplayer_player_get_speed(MediaPlayerHandle p);
int brellian_mediaplayer_player_set_position(MediaPlayerHandle p, int left, int top, int width, int height);

/* Registry callbacks of "mediaplayer" and "utility". */
int vji_register_mediaPlayer(JSContextRef ctx, JSObjectRef object, JSValueRef *exception);
int vji_unregister_mediaPlayer(JSContextRef ctx, int reserved);
int vji_register_utility(JSContextRef ctx, JSObjectRef object, JSValueRef *exception);
int vji_unregister_utility(JSContextRef ctx, int reserved);

#ifdef __cplusplus
}
#endif

#endif
