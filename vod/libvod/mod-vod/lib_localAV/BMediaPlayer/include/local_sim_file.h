/* The stream capture files of the box simulator: every elementary-stream block the local
 * player pushes to the AV-manager device, video blocks into "<file>.vid" and audio blocks into
 * "<file>.aud" (an HTTP source records into c:/simu.*, the memory cache into c:/cachetest.*).
 * One pair exists for the whole process. Capture writes into the user's folders, so it is off
 * unless the setting "localav-capture-streams" is "yes".
 *
 * Threads: the player core names, opens and closes the files from its open and stop; the
 * device writes from the player's work thread. A lock guards the names and handles. */
#ifndef LOCAL_SIM_FILE_H
#define LOCAL_SIM_FILE_H

#include <stdint.h>

#include "local_avplayer.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LOCAL_SIM_FILE_SETTING "localav-capture-streams"

/* Stores the URL kind the next naming uses; 0. */
int local_sim_file_set_kind(int kind);
/* Names both files after the player's URL and the stored kind. */
void local_sim_file_set_names(const char *url);
/* Opens (creates or truncates) both files when capture is on; a file that cannot be created
 * stays closed and its stream is not recorded. */
void local_sim_file_open(void);
void local_sim_file_close(void);
/* Appends a block to the video file (type 1) or the audio file (type 0); other types and
 * closed files write nothing. 0. */
int local_sim_file_write(const void *data, uint32_t length, int type);
/* The names built last (for the player's logs and the tests): kind 0 video, 1 audio. */
const char *local_sim_file_name(int which);

/* The player core's capture table and the AV-manager device's hook over these files; both are
 * installed by default. */
extern const LocalAvCaptureFiles local_sim_capture_files;
void local_sim_file_capture(int stream_kind, const void *data, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif
