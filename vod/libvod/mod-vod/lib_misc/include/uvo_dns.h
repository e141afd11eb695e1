/* Host-name lookup of the VOD stack: uvo_lookup_ip turns the host of a media URL into an IPv4
 * address from "localhost", from strict dotted-decimal text, or by asking the box's DNS
 * servers (the ones the network module gives the transport, or the simulator's fallback
 * servers and port), waiting at most 5 s. It runs on the caller's thread and keeps no state,
 * so any thread may call it. */
#ifndef UVO_DNS_H
#define UVO_DNS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct UvoIpAddress {
  uint8_t family; /* 4 for IPv4, 6 for IPv6 */
  union {
    uint32_t v4;  /* host order: the first dotted part in the high byte */
    uint16_t v6[8];
  } address;
} UvoIpAddress;

/* The notify callback: (context, 1 resolved or 2 failed, the address word of the record). */
typedef void (*UvoLookupNotify)(void *context, int event, uint32_t address);

/* 0 with the record filled (when given); -1 with it untouched, for host names that are empty,
 * longer than 255 bytes or hold control characters (never looked up) and for names no server
 * answers. */
int uvo_lookup_ip(const char *host, UvoIpAddress *out);
/* The same, calling `callback` (when given) once before it returns. */
int uvo_lookup_ip_notify(const char *host, void *context, UvoLookupNotify callback, UvoIpAddress *out);
/* Releases an asynchronous query's caller slot; the box creates no resolver engine, so this
 * reports that there is none and answers -1. */
int dns_release(int slot);

/* Strict dotted-decimal: exactly four decimal parts of 0 to 255 and nothing else. 1 with the
 * host-order address, 0 for any other text. */
int uvo_parse_dotted(const char *text, uint32_t *address);

#ifdef __cplusplus
}
#endif

#endif
