/* The VOD stack's common services: player events to the page, address and URL-host texts,
 * IPv6 texts, date and duration texts, the 32 module timers driven by the VOD tick, the check
 * value of saved files and a few text helpers.
 *
 * Threads: everything but the timers runs on the caller's thread and keeps no state; the
 * timers belong to the VOD module's state and are used on "vod-loop" only. */
#ifndef VOD_COMMON_H
#define VOD_COMMON_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "uvo_dns.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  VOD_HOST_MAX = 256,   /* the host buffer of vod_parse_url_host, terminator included */
  VOD_IPV6_TEXT_MAX = 40,
  VOD_TIMER_SLOTS = 32,
};

/* Page events: TavrixEventQueue_post (257, code, p2). Its result. */
int VodSendMsgToPage(int code, int p2);

/* "%d.%d.%d.%d" of a host-order address, most significant byte first (buffer of 16 bytes).
 * The number of characters written. */
int vod_ip_to_text(uint32_t address, char *buffer);
/* The numbers-and-dots form: one to four parts, each decimal, octal after "0" or hexadecimal
 * after "0x"; the text may go on after a blank. 0 with the host-order address, or -1. */
int vod_text_to_ip(const char *text, uint32_t *address);
/* The host's first IPv4 address through the box's resolver. 0, or -1. */
int vod_resolve_host(const char *host, UvoIpAddress *out);
/* "local-ip" of the configuration when set, else the network module's address as text. 0, or
 * -1 (without an address or a buffer of at least 16 bytes). */
int vod_get_local_ip(char *buffer, int size);
/* System information item 13 (the box's MAC address): the porting layer's result. */
int vod_get_system_info(char *buffer, int length);
/* The host of a URL ("scheme://host[:port]/...", or "[v6]" in brackets) into `host`
 * (VOD_HOST_MAX bytes), its port (0 when none; 554 for an IPv6 host without one) and family
 * (4, or 6 for a bracketed host). 0, or -1 without "://", for a host that does not fit, or a
 * port above 65535. */
int vod_parse_url_host(const char *url, char *host, int *port, int *family);
/* IPv6 text to the eight groups of the record (family 6). 0, or -1. */
int ipv6_str_to_int(const char *text, UvoIpAddress *out);
/* "%x:%x:%x:%x:%x:%x:%x:%x" (VOD_IPV6_TEXT_MAX bytes). 0, or -1 when the family is not 6. */
int ipv6_int_to_str(const UvoIpAddress *address, char *buffer);

/* Broken-down time: seconds, minutes, hours, day of month, month (0-11), year - 1900. */
typedef struct VodTime {
  int32_t sec, min, hour, mday, mon, year;
} VodTime;
/* "YYYYMMDDhhmmss" of the local time of `seconds` (a buffer of 15 bytes). */
void vod_format_datetime(int64_t seconds, char *buffer);
/* Reads "YYYYMMDDhhmmss" (at least 14 characters). True with `out` filled (when given). */
bool vod_parse_datetime(const char *text, VodTime *out);
/* "hh:mm:ss" (a buffer of at least 9 bytes; hours above 99 take more). False for a null buffer. */
bool vod_seconds_to_text(uint32_t seconds, char *buffer, size_t size);
/* Reads "hh:mm:ss". False for a null text or a text shorter than 8 characters. */
bool vod_text_to_seconds(const char *text, uint32_t *seconds);

/* The module timers. */
typedef void (*VodTimerCallback)(int32_t user, int slot);
typedef struct VodTimer {
  uint32_t flags; /* bit 0: in use */
  VodTimerCallback callback;
  uint64_t startMs; /* 0 while stopped */
  uint32_t intervalMs;
  uint8_t repeat; /* 0: one-shot */
  int32_t user;
} VodTimer;
/* The 32 slots the timers live in (the VOD module's state); null: none. */
void VodTimer_useSlots(VodTimer *slots);
/* The slot index, or -1 for a null callback, no slots or all 32 in use. */
int VodTimer_create(int32_t user, uint32_t intervalMs, uint8_t repeat, VodTimerCallback callback);
int VodTimer_start(int slot);
int VodTimer_stop(int slot);
int VodTimer_delete(int slot);
/* Fires every started timer whose interval has passed (strictly). 0. A callback may delete
 * or restart any timer, its own included. */
int VodTimer_poll(void);

/* The check value of a saved file of the base area: stored beside it in "<name>.crc". */
void vod_file_set_crc(const char *name);
/* True when the file's check value equals the stored one. */
bool vod_file_check_crc(const char *name);
/* Kind 1: the 32-bit value at `value`; kind 2: the text's length as 32 bits, then the text.
 * The number of bytes written. */
int vod_write_field(intptr_t file, int kind, const void *value);
/* Reads what vod_write_field wrote. Kind 2 reads into a buffer of `size` bytes, terminated:
 * -1 with nothing read past the length when the stored text does not fit. 0, or -1. */
int vod_read_field(intptr_t file, int kind, void *value, size_t size);

/* Frees the text at *text and clears the place: true when there was one. */
bool vod_free_text(char **text);
/* The characters between the first `open` after `key` and the first `close` after that, into
 * `out` (size bytes, always terminated, at most size - 1 characters). Nothing happens when a
 * part is missing. */
void vod_text_between(const char *text, const char *key, char open, char close, char *out, size_t size);
/* 0 when equal (both null too), 1 when one is null or the lengths differ, else strcmp's sign. */
int vod_text_differs(const char *a, const char *b);
/* Prints the text as text, in pieces of 128 characters, behind "debug-libvod-level". */
void vod_log_long_text(const char *text, size_t length);
/* Four decimal numbers with dots into four bytes; false for texts over 16 characters or with
 * fewer than three dots. */
bool vod_text_to_ipv4_bytes(const char *text, uint8_t out[4]);

#ifdef __cplusplus
}
#endif

#endif
