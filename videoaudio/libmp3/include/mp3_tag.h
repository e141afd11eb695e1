/* The MP3 tag and play-time reader: a file's play time from its first frame header (a Xing or
 * Info header, or size and bit rate) and its ID3v1 tag, without decoding audio. The file is
 * reached through a record of access callbacks. */
#ifndef MP3_TAG_H
#define MP3_TAG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct mad_header;

/* The caller's file. Seek origin 1 is from the start, 3 from the end. */
typedef struct Mp3FileAccess {
  uintptr_t user;
  intptr_t (*open)(uintptr_t user);
  intptr_t (*close)(uintptr_t user);
  intptr_t (*seek)(uintptr_t user, intptr_t offset, intptr_t origin);
  intptr_t (*read)(uintptr_t user, void *buffer, intptr_t count);
  intptr_t (*size)(uintptr_t user);
} Mp3FileAccess;

typedef struct Mp3TagInfo {
  int32_t seconds;
  char title[32];
  char artist[32];
  char album[32];
  char year[6];
  uint8_t genre;
} Mp3TagInfo;

/* The reader's part of the MP3 module record: the 40000-byte scan buffer, made on first use. */
typedef struct Mp3ScanState {
  unsigned char *scanBuffer;
} Mp3ScanState;
#define MP3_SCAN_BUFFER_SIZE 40000
void ModuleMP3_freeScan(Mp3ScanState *module);

/* 1 when a frame header was found (seconds written), else 0. */
int ModuleMP3_getTime(Mp3ScanState *module, const Mp3FileAccess *access, int *seconds);
/* 1 when the tag was read or the time found, else 0. */
int ModuleMP3_getidv(Mp3ScanState *module, const Mp3FileAccess *access, Mp3TagInfo *tag);
/* Seconds from the bytes after "Xing"/"Info" (at least `length` of them); *hasFrames tells
 * whether a frame count was there. */
unsigned ModuleMP3_xingTime(const unsigned char *data, long length, const struct mad_header *header,
                            int *hasFrames);
/* Length of a leading ID3v2 tag (10 + size) in the first `length` bytes, or 0. */
long ModuleMP3_id3v2Length(const unsigned char *data, long length);

#ifdef __cplusplus
}
#endif

#endif
