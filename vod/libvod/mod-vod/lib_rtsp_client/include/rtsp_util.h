/* Small routines of the RTSP client: the time value in which the session keeps its start, end
 * and present times (NPT seconds, a date and time, or a text), its conversions from and to
 * texts and seconds, range texts, "cable://" URLs, host texts, and the player's current
 * decoding time in milliseconds.
 *
 * Dates are the box's local time: seconds since 1970 come and go through sdk_mktime and
 * sdk_localtime with the box's time zone (sdk_getTimeZone). Texts written into the caller's
 * buffers are always terminated. Everything runs on the caller's thread (the RTSP client's);
 * the only state kept is the decoding time's stamp clock and the time of its last log line. */
#ifndef RTSP_UTIL_H
#define RTSP_UTIL_H

#include <stddef.h>
#include <stdint.h>

#include "uvo_dns.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  RTSP_TIME_NPT = 1,  /* value: seconds from the programme start */
  RTSP_TIME_DATE = 2, /* value: hundredths of a second; the other fields the date and time */
  RTSP_TIME_TEXT = 3, /* a text that starts in the value field */
  /* Bytes of the text out of time_fmt_to_string, time_fmt_to_display_string and
   * rtsp_util_time_to_range: every result fits, terminator included. */
  RTSP_TIME_TEXT_SIZE = 96,
  RTSP_CABLE_MAX_PAIRS = 32,
  RTSP_CABLE_MAX_ITEM = 63,
  /* Play-time flag: the decoding time comes from the player's reports. */
  RTSP_FLAG_TIME_SUPPORT_TS_PLAYER = 1u << 2,
};

typedef struct RtspTimeFmt {
  uint32_t kind;
  int32_t value;
  int32_t second;
  int32_t minute;
  int32_t hour;
  int32_t day;   /* of the month */
  int32_t month; /* 1 to 12 */
  int32_t year;  /* four digits */
} RtspTimeFmt;

/* Bytes a bare record gives a text of the text kind, from the value field on. */
#define RTSP_TIME_TEXT_ROOM (sizeof(RtspTimeFmt) - offsetof(RtspTimeFmt, value))

/* The channel of a DVB delivery. */
typedef struct RtspDvbInfo {
  uint32_t frequency;
  uint32_t symbol_rate;
  uint8_t qam_mode;
  uint8_t pad;
  uint16_t service_id;
  uint16_t pmt_pid;
  uint16_t video_pid;
  uint16_t audio_pid;
  uint16_t pcr_pid;
  uint32_t reserved[2];
} RtspDvbInfo;

/* Reads a time text into `out` (a text of the text kind is cut to the bare record's room).
 * 0, or -1 for a null argument. */
int string_to_time_fmt(const char *text, RtspTimeFmt *out);
/* The same for a holder that leaves `room` bytes for a text from the value field on. */
int string_to_time_fmt_in(const char *text, RtspTimeFmt *out, size_t room);
/* Compact form ("hh:mm:ss" of NPT seconds, "YYYYMMDDThhmmss.0Z" of a date) into `out` of
 * RTSP_TIME_TEXT_SIZE bytes. 0, or -1 for another kind. */
int time_fmt_to_string(const RtspTimeFmt *time, char *out);
/* Display form ("hh:mm:ss", "YYYY-MM-DD hh:mm:ss"). 0, or -1 for another kind. */
int time_fmt_to_display_string(const RtspTimeFmt *time, char *out);
/* The form of a Range header: the text, "YYYYMMDDThhmmss.ccZ" or the seconds. 0, or -1. */
int rtsp_util_time_to_range(const RtspTimeFmt *time, char *out);
/* Seconds since 1970 of a date in the box's local time (low 32 bits); 0 for null. */
uint32_t rtsp_util_time_to_seconds(const RtspTimeFmt *time);
/* The box's local date and time of `seconds` (kind 2). 0, or -1 for a null out. */
int rtsp_util_seconds_to_time(uint32_t seconds, RtspTimeFmt *out);
/* -1, 0 or 1; a null value is below a set one. */
int rtsp_util_time_compare(const RtspTimeFmt *a, const RtspTimeFmt *b);
/* The text before the first "-" into `first`, after it into `second` (each of `size` bytes;
 * longer halves are cut with a log line), both stripped. 0, or -1 for a null argument. */
int rtsp_util_split_range(const char *text, char *first, char *second, size_t size);
/* Removes every blank and "-" of the text's first 127 characters, in place. 0, or -1. */
int rtsp_util_strip_range(char *text);
/* The Frequency, SymbolRate, QAMMode, PMTPID and serviceId keys of a "cable://" URL (any case;
 * "0x" values hexadecimal). 0, or -1 for an empty URL or one without "cable://". */
int rtsp_util_parse_cable_url(const char *url, RtspDvbInfo *out);
/* A host text ("a.b.c.d[:port]" or "[v6][:port]") to an address and port. 0, or -1. */
int rtsp_util_parse_host(const char *text, UvoIpAddress *out, int *port);

/* What the decoding time reads of a session, filled by the session's module; an entry left
 * null answers 0 (no flags, no reported time). */
typedef struct RtspInfoReaders {
  uint32_t (*play_time_flags)(const void *info); /* the play time's flags word */
  uint32_t (*last_dts)(const void *info);        /* the decoding time the player last reported */
} RtspInfoReaders;
/* Installs the readers (copied); null clears them. */
void rtsp_util_set_info_readers(const RtspInfoReaders *readers);
/* The current decoding time in milliseconds: the player's report when the play time's flags
 * have RTSP_FLAG_TIME_SUPPORT_TS_PLAYER, else the AV manager's current video DTS (of its main
 * video window) counted on by the stamp clock; 0 when that call fails. Logged at most every 2,000 ms. */
uint32_t util_get_current_dts(const void *info);
/* Starts the decoding time's stamp clock and its log afresh (a new stream). */
void util_reset_current_dts(void);

#ifdef __cplusplus
}
#endif

#endif
