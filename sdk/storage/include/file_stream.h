/* File streams: the open files behind the pages' "File" object. A handle is 1 to 32. A mode
 * without "b" opens a text stream: the file (below 10 MiB) is read into lines, the page moves a
 * line cursor and edits lines in memory, and the lines are written back when the stream is
 * closed. A mode with "b" passes reads, writes and seeks straight to the file.
 *
 * Paths, by their scheme (without regard to case):
 *   "file://" and drive paths ("E:/...")  the file manager's drives, whose checks apply;
 *   "ui://", "skin://"                    the SDK's host files (text streams start with no lines);
 *   "dvb://", "delivery://"               the flash file systems: "/OC<service><tag>/<path>" as
 *                                         the DVB core splits the URL (a "delivery://" address
 *                                         first converted by it); without the DVB core, the
 *                                         text after "://";
 *   "http://host/path"                    the flash file systems' "/cache/path".
 * Other schemes, drive paths with two slashes after the colon and "http://" without a path
 * are refused with -1. A text stream that loaded its file and may change it is written to a
 * file beside it that then takes its place, so a crash leaves the old file or the new one. */
#ifndef FILE_STREAM_H
#define FILE_STREAM_H

#include "device_manager.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FILESTREAMMGR_MAX_STREAMS 32
#define FILESTREAM_TEXT_LIMIT 0xA00000 /* text files of this size or more open with no lines */

#define FILESTREAM_IOCTL_EOF 1
#define FILESTREAM_IOCTL_BOF 2
#define FILESTREAM_IOCTL_GET_LINE 3
#define FILESTREAM_IOCTL_GET_LINE_NUMS 4
#define FILESTREAM_IOCTL_GET_LINE_SIZE 5
#define FILESTREAM_IOCTL_GET_LINES_SIZE 6
#define FILESTREAM_IOCTL_GET_LENGTH 7
#define FILESTREAM_IOCTL_MOVE_BEGIN 8
#define FILESTREAM_IOCTL_MOVE_END 9
#define FILESTREAM_IOCTL_SET_POSITION 10
#define FILESTREAM_IOCTL_GET_POSITION 11
#define FILESTREAM_IOCTL_MOVE_PREVIOUS 12
#define FILESTREAM_IOCTL_MOVE_NEXT 13
#define FILESTREAM_IOCTL_MOVE_TO_LINE 14
#define FILESTREAM_IOCTL_SKIP_LINE 15
#define FILESTREAM_IOCTL_SKIP 16
#define FILESTREAM_IOCTL_FLUSH 17

typedef struct FileStreamMgr FileStreamMgr;

/* The table of the device manager; the calls below work on it (none: they fail). */
void *FileStreamMgr_create(void);
/* Closes (and writes back) every open stream, logging each, and frees the table; 0. */
int fileStreamMgr_destroy(void *table);
/* Fills the file-stream entries of the device manager's sub-manager table. */
void FileStreamMgr_registerParts(DeviceManagerParts *parts);

/* Mode code 1..7 of a mode string (case ignored), 0 for anything else. */
int FileStream_parseMode(const char *mode);

/* A handle 1..32, or -1 (no path or mode, refused path, no free slot, the open failed). */
int FileStream_open(const char *path, const char *mode);
/* 0; -1 for a handle that is not open. */
int FileStream_close(int handle);
/* Bytes stored; 0 on any refusal (bad handle, null buffer, length <= 0, write-only stream). */
int FileStream_read(int handle, void *buffer, int length);
/* Bytes stored; 0 at the end or on refusal. */
int FileStream_readLine(int handle, void *buffer, int size);
/* Bytes written, or -1 (bad handle, read-only stream, null bytes with a length, length < 0). A
 * text stream takes the single byte 0 as "a new empty line after the current one" and answers 1. */
int FileStream_write(int handle, const void *bytes, int length);
/* length, or -1. */
int FileStream_writeLine(int handle, const void *bytes, int length);
int FileStream_insertLine(int handle, const void *bytes, int length);
/* length; 0 when refused (not a text stream, read-only); -1 for bad arguments. */
int FileStream_addEndLine(int handle, const void *bytes, int length);
/* 0, or -1 (no lines, not a text stream, bad handle). */
int FileStream_deleteLine(int handle);
/* Result per request (see FILESTREAM_IOCTL_*); -1 for a bad handle, an unknown request, or a
 * null value where the request needs one. */
int FileStream_ioctl(int handle, int request, int argument, int *value);

#ifdef __cplusplus
}
#endif

#endif
