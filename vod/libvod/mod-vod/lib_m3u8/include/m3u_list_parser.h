/* The HLS index-list parser: turns the text of an index list into the segments of a media
 * list or the variants of a master list, keeps the queue of live segments still to be played
 * (merged across refreshes by media sequence number), and answers the HLS player's queries
 * (the URL of an index or of the queue's head, the segment of a seek time, the default
 * variant and the variant of a bandwidth, the discontinuity positions).
 *
 * Tags are recognised by their full names and attribute lists are read as RFC 8216
 * writes them; tags this player does not use are ignored. Durations are kept in
 * milliseconds ("#EXTINF:9.97," is 9,970 ms). The total duration and, for lists without a
 * media sequence, the discontinuity table belong to the list parsed last; a live list's
 * discontinuity entries are keyed by media sequence, so a refresh adds only new ones.
 *
 * Pure code without threads: the caller (the HLS player, under its lock) serialises the calls
 * on one playlist. Outside input is bounded: a list over M3U_MAX_LIST_SIZE bytes is refused,
 * a line over M3U_LINE_SIZE - 1 characters or a URL over M3U_URL_SIZE - 1 is refused with a
 * log line and its segment skipped. */
#ifndef M3U_LIST_PARSER_H
#define M3U_LIST_PARSER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define M3U_LINE_SIZE 1024
#define M3U_URL_SIZE 512
#define M3U_CODECS_SIZE 32
#define M3U_MAX_DISCONTINUITIES 128
#define M3U_MAX_LIST_SIZE (256 * 1024)

enum {
  M3U_LIST_NONE = 0,
  M3U_LIST_MEDIA = 1,
  M3U_LIST_VARIANT = 2,
};

/* One segment (or one queue entry: duration, URL and sequence only). */
typedef struct M3uSlice {
  int32_t duration_ms;
  int32_t has_date;  /* 1 when a program-date-time tag gave date and time */
  int32_t encrypted; /* 1 when an AES-128 key applies */
  char method[8];    /* "AES-128" */
  char key_uri[M3U_URL_SIZE];
  char start_time[9]; /* "hh:mm:ss" */
  char date[11];      /* "yyyy-mm-dd" */
  char url[M3U_URL_SIZE];
  int32_t sequence; /* media sequence number (list's sequence + index) */
  struct M3uSlice *next;
} M3uSlice;

/* One variant of a master list. */
typedef struct M3uVariant {
  int32_t program_id;
  int32_t width;
  int32_t height;
  int32_t count; /* number of variants, kept in the first one */
  int32_t bandwidth;
  int32_t has_codecs;
  int32_t has_resolution;
  char codecs[M3U_CODECS_SIZE];
  char url[M3U_URL_SIZE];
  struct M3uVariant *next;
} M3uVariant;

typedef struct M3uDiscontinuity {
  int32_t start_index;   /* 1-based index of the first segment after the tag */
  int32_t start_time_ms; /* duration of the list before the tag */
  int32_t sequence;      /* media sequence of that segment (live lists) */
} M3uDiscontinuity;

/* One per HLS player, created zeroed. */
typedef struct M3uPlaylist {
  int64_t total_duration_ms; /* of the list parsed last */
  int32_t target_duration;   /* seconds */
  int32_t first_sequence;    /* media sequence of the list that created the queue */
  int32_t media_sequence;    /* of the list parsed last */
  int32_t last_sequence;     /* of the list last merged into the queue */
  int32_t segment_count;     /* segments of the list parsed last */
  int32_t queued_at_creation;
  int32_t taken; /* entries taken from the queue since it was created, expired ones included */
  int32_t list_type;
  uint32_t last_duration_ms;
  uint32_t queue_to_create;
  char end_list;     /* 'T' once an end-list tag was seen */
  char has_sequence; /* 'T' when the list parsed last had a media-sequence tag */
  M3uSlice *segments;
  M3uSlice *queue;
  M3uVariant *variants;
  M3uDiscontinuity discontinuities[M3U_MAX_DISCONTINUITIES];
  int32_t discontinuity_count;
  char discontinuity_flag; /* 'T' when the list parsed last had a discontinuity tag */
  char allow_cache;        /* 'Y', 'N', or 0 when never seen */
  uint32_t version;
  /* Beside the record's own fields: */
  char has_queue;             /* the queue exists (it may be empty) */
  int32_t queue_next_sequence; /* sequence the next appended queue entry must have at least */
} M3uPlaylist;

int m3u_list_parser_init(M3uPlaylist *playlist);
/* 0 parsed, -1 failed (the records made so far stay). */
int m3u_list_parser_parse(M3uPlaylist *playlist, const char *text, int length, const char *url);
/* The URL of the queue's head (live) or of a segment (variant) by 0-based index, written with
 * its terminator into out (M3U_URL_SIZE bytes); 0 or -1. */
int m3u_list_parser_get_url(M3uPlaylist *playlist, int index, char *out);
/* The segment of time_s: its URL, 1-based index and start in seconds; 0, or -1 for a variant
 * list or an empty one. */
int m3u_list_parser_seek(M3uPlaylist *playlist, int time_s, const char **url, int *index, int *start_s);
/* The same in milliseconds. */
int m3u_list_parser_seek_ms(M3uPlaylist *playlist, int64_t time_ms, const char **url, int *index, int64_t *start_ms);
/* The first variant's URL (into M3U_URL_SIZE bytes) and bandwidth; 0, or -1 without variants. */
int m3u_list_parser_default_url(M3uPlaylist *playlist, char *out, int *bandwidth);
/* The URL of the first variant of that bandwidth, else the first variant's; 0 or -1. */
int m3u_list_parser_url_for_bandwidth(M3uPlaylist *playlist, char *out, int bandwidth);
int m3u_list_parser_clear_queue(M3uPlaylist *playlist);
int m3u_list_parser_free(M3uPlaylist *playlist);
/* 0 when a discontinuity starts at the segment after play count - 1, else -1. */
int m3u_list_parser_is_disc_start(M3uPlaylist *playlist, int play_count);
/* Start in ms of the discontinuity section holding time_ms; -1 without entries. */
int64_t m3u_list_parser_disc_start_time(M3uPlaylist *playlist, uint32_t time_ms);
int m3u_list_parser_dump(M3uPlaylist *playlist);

/* The URL of `ref` resolved against the list URL `base` (RFC 3986; "../" beyond the root is
 * dropped), into out (size bytes with the terminator); 0, or -1 when it does not fit. */
int m3u_list_parser_resolve(const char *base, const char *ref, char *out, int size);

#ifdef __cplusplus
}
#endif

#endif
