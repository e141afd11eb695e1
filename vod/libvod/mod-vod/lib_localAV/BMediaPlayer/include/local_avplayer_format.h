/* Choosing and installing a format player for a local player.
 *
 * The probe order, the extension hints and the installation rows are fixed tables; a format
 * player joins them by registering its probe and operations under its short name ("mpeg2ts",
 * "mp4" and the like, see the media type table). A row whose player has not registered is
 * skipped by the probes and cannot be installed. Registration happens at start-up, before any
 * player opens; probing and installing run on the thread that opens the player. */
#ifndef LOCAL_AVPLAYER_FORMAT_H
#define LOCAL_AVPLAYER_FORMAT_H

#include "local_avplayer_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registers (or, with a null probe and null operations, removes) the format player of a short
 * name. 0, or -1 for a name no media type uses. */
int local_avplayer_register_format(const char *name, LocalFormatProbe probe, const LocalFormatPlayer *ops);
/* Registers the format players built into the media library again (they are registered when
 * the table is first used; this undoes replacements and removals). */
void local_avplayer_register_builtin_formats(void);

/* Chooses the media type of the player's source, stores it in media_type and installs the
 * format player. 0, or -1 when no probe accepted the source or the installation failed. */
int local_avplayer_probe(LocalAvPlayer *player);
/* Writes the slots of the player's media_type, creates the format player and takes over its
 * stream information. 0 or -1. */
int local_avplayer_install_format(LocalAvPlayer *player);
/* Asks the AV manager whether the codecs of the installed stream are decodable, fills
 * adec_supported, vdec_supported, soft_audio and decode_mode, and the average bitrate of the
 * stream information. Without the AV manager every codec counts as decodable. */
void local_avplayer_check_codec_support(LocalAvPlayer *player);
/* The codec questions alone, for any player of a stream described by `info`: the video codec
 * (when there is video) and the selected audio track's codec, mapped to the AV manager's codes,
 * are asked with codes 28 and 64, each question logged after `tag`. *audio and *video get 1
 * when decodable (a missing stream, or no AV manager, counts as decodable), else 0. */
void local_avplayer_ask_codec_support(const LocalAvInfo *info, const char *tag, int *audio, int *video);
/* The event callback given to the format players with control code 0x40002; works on the
 * current player. Always 0. */
int local_avplayer_fmt_event_cbk(int unused1, int event, int unused2, int param);
/* Hands a player event to the page. */
void local_avplayer_event_to_page(int event, int param);

/* Takes the duration from the format player's first and last stamps (controls 0x70001 and
 * 0x70002) and recomputes a transport stream's average bitrate from it. With keep_on_failure a
 * search that finds no last stamp leaves the duration as it was. */
void local_avplayer_duration_from_stamps(LocalAvPlayer *player, int keep_on_failure);
/* The process-wide current player (the one opened last), which the event callback works on. */
void local_avplayer_set_current(LocalAvPlayer *player);
LocalAvPlayer *local_avplayer_get_current(void);

/* The short name of the format player of a media type, or null for a code without one. */
const char *local_avplayer_format_name(int media_type);
/* 1 for audio-only media (no fast forward or rewind; the audio buffer is watched). */
int local_avplayer_is_audio_only(int media_type);
/* The extension the probe hints use: the text behind the last "." of the URL, lower-cased, when
 * it has at most four characters and no "/" ("" otherwise), "dat" when the URL has no ".". out holds 5. */
void local_avplayer_url_extension(const char *url, char out[5]);

#ifdef __cplusplus
}
#endif

#endif
