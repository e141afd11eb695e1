/* The boot advertisement: shows the record "bootData.gif" (bootad_record.h) while the box
 * starts, and after start-up fetches a newer record from the carousel of the "bootData"
 * service on the main frequency's transport stream.
 *
 * The record is read from the flash file system (DVB setting 13's folder followed by
 * "bootData.gif"), else from the user-interface resource image. Its display records are
 * either MPEG I-frames, shown in turn through the video window's I-frame commands (AV manager
 * ioctl 9 shows {length, data}, ioctl 10 stops), or a DVB service whose PIDs the AV manager
 * plays. The settings "StartupGifSize" and "StartupGifVersion" describe the flash copy,
 * "StartupAdStatus" 0 turns the advertisement off.
 *
 * The start-up manager creates, plays, stops and deletes the object through its boot
 * advertisement table, and the DVB message module runs BootAdDownload_proc on its ticks
 * (message 0, value the time in ms) and timer queries (message 1: kind 2 with a pointer to a
 * 32-bit due time, kind 3 with a millisecond delta); BootAdDownload_install fills both tables.
 * Everything runs on the DVB core's event-loop thread. */
#ifndef BOOTAD_DOWNLOAD_H
#define BOOTAD_DOWNLOAD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BootAdDownload BootAdDownload;

/* The record's name in the flash file system and in the resource image, and the name a
 * downloaded record is written under until every byte is in flash. */
#define BOOTAD_FILE_NAME "bootData.gif"
#define BOOTAD_TEMP_NAME "bootData.new"
/* How long after creation the object looks for the "bootData" service. */
#define BOOTAD_REQUEST_WINDOW_MS 1800000u

typedef struct BootAdFrame {
  uint16_t delayMs;
  uint8_t *data;
  int32_t length;
} BootAdFrame;

/* Creates the object, loads the record and, with I-frames, shows the first: the object, or
 * null when it cannot be allocated. */
BootAdDownload *BootAdDownload_new(void);
/* Resets and frees the object: 0 (also for null). */
int BootAdDownload_delete(BootAdDownload *me);
/* Frees the request URL, the record's URL and every frame: 0. */
int BootAdDownload_reset(BootAdDownload *me);
/* Loads the record into the object: 0, or -1 when no record can be used. */
int BootAdDownload_init(BootAdDownload *me);
/* Advances the advertisement: 1 when an I-frame was shown or stopped, else 0. */
int BootAdDownload_play(BootAdDownload *me, int force, int stopIframes);
/* The next frame to show, or null. */
const BootAdFrame *getIframe(BootAdDownload *me);
/* Stops a DVB service the advertisement plays: 1. */
int BootAdDownload_stopAV(BootAdDownload *me);
/* Ends the I-frame cycle at the next play call: 0. */
int resetIframe(BootAdDownload *me);
/* Allows requests and looks for the "bootData" service: 1 found, 0 not, -1 while a search runs. */
int BootAdDownload_request(BootAdDownload *me);
/* The procedure (see above): 0, or -1 while a search runs. */
int BootAdDownload_proc(BootAdDownload *me, int message, uintptr_t kind, uintptr_t value);
/* The carousel download's completion (object, user, file path, download id): 0 or -1. */
int BootAdDownload_callback(uintptr_t object, uintptr_t user, uintptr_t path, uintptr_t downloadId);
/* Hands the record's DVB service to the boot loader (system information item 100): 1 written,
 * 0 no DVB service, -1 no record. */
int BootAdDownload_writeBootParams(BootAdDownload *me);
/* Copies the resource image's record to flash when it is newer: 0, -1 without one. */
int BootAdDownload_updateFromUi(BootAdDownload *me);

/* Read-only views for the object's users. */
int BootAdDownload_frameCount(const BootAdDownload *me);
int BootAdDownload_requestState(const BootAdDownload *me);
uint32_t BootAdDownload_flags(const BootAdDownload *me);
const char *BootAdDownload_requestUrl(const BootAdDownload *me);

/* The two AV manager calls that play and stop a DVB-service record; null restores the AV
 * manager's own (AVManager_updateAV, AVManager_stopAV). */
typedef struct BootAdAvCalls {
  int (*updateAV)(int sample, int audioPid, int audioType, int videoPid, int videoType, int pcrPid);
  int (*stopAV)(int sample, int audio, int video, int pcr);
} BootAdAvCalls;
void BootAdDownload_setAvCalls(const BootAdAvCalls *calls);

/* Fills the start-up manager's boot advertisement table and the DVB message module's
 * procedure entry; uninstall empties both. */
void BootAdDownload_install(void);
void BootAdDownload_uninstall(void);

#ifdef __cplusplus
}
#endif

#endif
