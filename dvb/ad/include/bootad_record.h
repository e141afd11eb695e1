/* The boot advertisement's record reader.
 *
 * The record "bootData.gif" is a GIF89a file used as a container: its first block, an
 * application extension, carries the advertisement's version (the 3-byte authentication
 * code) and play times (the loop count); then come display blocks, each a comment extension
 * whose first data byte is the record's kind (1 or 2 an MPEG I-frame carried as the
 * following image's data, 3 a URL, 4 the tuning and PIDs of a DVB service), followed by a
 * graphic control extension with the delay and a small image.
 *
 * bootad_getProperty reads these from the file's bytes in memory. Every read is bounded by
 * the data handed in and by the frame buffer: a truncated or oversized record answers 0 with
 * a log line. The reader's cursors and its frame buffer are process-wide; one thread (the DVB
 * core's event loop) uses it at a time. */
#ifndef BOOTAD_RECORD_H
#define BOOTAD_RECORD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  BOOTAD_GET_GIF_VERSION = 1,  /* out: uint8_t[3], the version bytes */
  BOOTAD_GET_PLAY_TIMES = 2,   /* out: uint16_t; starts a walk of the display blocks */
  BOOTAD_GET_DISPLAY_INFO = 3  /* out: BootAdDisplayInfo, the next display record */
};

enum { BOOTAD_TYPE_URL = 1, BOOTAD_TYPE_DVB = 2, BOOTAD_TYPE_FRAME = 3, BOOTAD_TYPE_END = 4 };

/* Bytes of a DVB-service record: frequency, symbol rate (16 bits each), modulation, audio PID,
 * video PID (16 bits each), little-endian. */
#define BOOTAD_DVB_RECORD_SIZE 9

typedef struct BootAdDisplayInfo {
  int32_t type;         /* BOOTAD_TYPE_* */
  const uint8_t *data;  /* URL and DVB service: inside the caller's data; frame: the reader's
                           frame buffer, valid until the next frame or the end of the blocks */
  int32_t length;
  uint16_t delay;       /* 1/100 s, from the block's graphic control extension */
} BootAdDisplayInfo;

/* Non-zero on success, 0 on failure (a null data or out, a length <= 0, an unknown property,
 * a record that is not GIF89a or whose blocks do not fit the data). Walk the display blocks
 * with one BOOTAD_GET_PLAY_TIMES, then BOOTAD_GET_DISPLAY_INFO until it answers 0.
 * BOOTAD_GET_GIF_VERSION may come at any time and leaves a walk where it is. */
int bootad_getProperty(int property, const void *data, long length, void *out);

/* The version bytes as one number: byte0 * 65536 + byte1 * 256 + byte2. */
int32_t bootad_versionNumber(const uint8_t version[3]);

#ifdef __cplusplus
}
#endif

#endif
