/* Readers of the VOD servers' own headers and bodies: Range, SeaChange-Transport, the
 * text/parameters bodies of GET_PARAMETER replies, notices, the CLOSE reason of an ANNOUNCE,
 * the REDIRECT target, the cable channel of an SDP body and short copies of Session and range
 * values. They read the codec's received line list (headers and body lines alike) through
 * rtsp_get_header, and take values apart with a cursor that never steps past its end.
 *
 * Missing lines leave the outputs unchanged; values that cannot be read are logged and the
 * field keeps its old value. Copies into the caller's texts take its size and always end
 * with a terminator. Same thread as the codec. */
#ifndef RTSP_PARSERS_H
#define RTSP_PARSERS_H

#include <stddef.h>
#include <stdint.h>

#include "rtsp_codec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A text being scanned: the current byte and the end (exclusive). */
typedef struct RtspCursor {
  const char *cur;
  const char *end;
} RtspCursor;

/* Notice codes. */
enum { RTSP_NOTICE_END_OF_STREAM = 2101, RTSP_NOTICE_START_OF_STREAM = 2104 };

/* Presentation states of a text/parameters body. */
enum { RTSP_STATE_INIT = 1, RTSP_STATE_READY = 2, RTSP_STATE_PLAYING = 3 };

typedef struct RtspRange {
  double start; /* seconds */
  double end;
} RtspRange;

typedef struct rtsp_sea_transport_t {
  uint32_t transport_stream_id;
  uint32_t program_number; /* the client port when read from a plain Transport header */
  uint32_t frequency;
  uint32_t qam_mode;
  uint32_t symbol_rate;
  int32_t kind; /* 1: read SeaChange-Transport; otherwise the plain Transport header */
} rtsp_sea_transport_t;

/* What the text/parameters readers fill. */
typedef struct RtspTextParameters {
  int32_t state;           /* from a body: RTSP_STATE_* */
  const char *state_text;  /* from the line list: the presentation_state value */
  double scale;
  double position_start;   /* seconds, from a body */
  double position_end;
  uint32_t position;       /* whole seconds, from the line list */
} RtspTextParameters;

/* A cursor over `length` bytes of text. */
RtspCursor rtsp_cursor(const char *text, size_t length);

/* 0 when a "Range" line exists, -1 without. Only npt ranges are read. */
int rtsp_get_range(RtspCodec *codec, RtspRange *range);
/* 0; -1 when kind is 1 and there is no "SeaChange-Transport" line. */
int rtsp_get_sea_transport(RtspCodec *codec, rtsp_sea_transport_t *transport);
/* The standard Transport header is not read: -1 whether or not the line exists. */
int rtsp_get_transport(RtspCodec *codec, rtsp_sea_transport_t *transport);
/* 0, or -1 without "Content-Type" or with a type other than text/parameters. */
int rtsp_get_text_parameters(RtspCodec *codec, RtspTextParameters *out);
/* Reads the LF-ended lines of a text/parameters body. 0. */
int rtsp_parse_text_parameters(RtspTextParameters *out, RtspCursor *cursor);
/* 0 with *code 0, 2101 or 2104; -1 without a notice line (*code then 0). */
int rtsp_get_notice(RtspCodec *codec, int *code);
/* The reason of an ANNOUNCE's x-Info (or, for "CLOSE", its x-Reason) without its quotes, into
 * `out` of `size` bytes; nothing is written without an x-Info line. 1. */
int rtsp_get_close_reason(RtspCodec *codec, char *out, size_t size);
/* The "Location" value (a REDIRECT's target), or null. */
const char *rtsp_get_location(RtspCodec *codec);
/* -1 without "a=x-frequency"; 0 without "a=x-pid"; else 1. The frequency is the value x 10. */
int rtsp_get_sdp_channel(RtspCodec *codec, uint32_t *frequency, uint32_t *pid);
/* The whole "Session" value into `out`: 1 when copied, else 0. */
int rtsp_copy_session(RtspCodec *codec, char *out, size_t size);
/* The "Range" value (which 2) or the "a=range" value (otherwise), from its seventh character
 * (which not 0) or its fifth (which 0); a shorter value gives an empty text. 0. */
int rtsp_copy_range(RtspCodec *codec, char *out, size_t size, int which);

#ifdef __cplusplus
}
#endif

#endif
