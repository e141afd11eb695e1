/* The VOD stack's own resolver engine, the DnsManager: its name servers (the current one and
 * two defaults), its notify callback and its answer cache, a ring of entries that the newest
 * answer overwrites oldest first. Nothing in the box creates the engine or gives it a query;
 * every operation without an instance reports it and answers -1.
 *
 * Threads: the timer procedure and the socket manager's notices may come from two threads;
 * the engine serialises them (callbacks run under that lock and may call the engine). */
#ifndef UVO_DNS_MANAGER_H
#define UVO_DNS_MANAGER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- the answer cache ---- */
typedef struct DnsDb DnsDb;
DnsDb *dns_db_new(uint32_t capacity);
void dns_db_delete(DnsDb *db);
/* 0; -1 for an empty name, one of 64 bytes or more, or the address 0 or 0xffffffff. */
int dns_db_add(DnsDb *db, const char *name, uint32_t address);
/* The address of the newest entry for the name (any case), or 0xffffffff. */
uint32_t dns_db_lookup(DnsDb *db, const char *name);
/* Takes out the entry before the next position: its address, or 0xffffffff at position 0. */
uint32_t dns_db_pop_last(DnsDb *db);
void dns_db_clear(DnsDb *db);
uint32_t dns_db_count(const DnsDb *db);

/* ---- the engine ---- */
/* (context, event, value, extra): event 2 resolved (value the address), 3 a try failed. */
typedef void (*DnsNotify)(void *context, int event, uintptr_t value, uintptr_t extra);

enum { DNS_CACHE_ENTRIES = 512 };

int DnsManager_new(void);
int DnsManager_delete(void);
/* 1 nothing; 2 the name server, 3 and 4 the default servers (value: text); 5 busy flag;
 * 6 notify context; 7 notify callback. 0, or -1 for another number (nothing changes). */
int dns_set_property(int property, uintptr_t unused, uintptr_t value);
/* The current server from dotted text or a host name; the cache is cleared. 0, or -1 for null. */
int dns_set_nameserver(const char *host);
/* A default server; empty or null text leaves it. The cache is cleared in every case. 0. */
int dns_set_defNameserver1(const char *host);
int dns_set_defNameserver2(const char *host);
/* Socket events of the engine's sockets (1 writable, 2 closed, 3 readable): -1 for a socket
 * no query owns, and without an instance. */
int dns_on_socket_event(int event, int socket);

/* The caller of a query hears (context, 1, address) when it resolved and (context, 2, host
 * name text) when it failed. */
typedef void (*DnsCallerFn)(void *context, int event, uintptr_t value);
/* Starts the A look-up of `host` (at most 63 bytes) at the current server: a name in the cache
 * answers at once through the callback and gives 0; otherwise the caller slot 1 to 128 that
 * holds the query until dns_release. -1 without a server, for a bad name or with every slot
 * in use (the notify callback hears event 3 when no server is set). */
int dns_query(const char *host, void *context, DnsCallerFn callback);
/* The engine's timer procedure: times out, retries and sends the waiting queries. */
void dns_ontimer(void);
/* Removes the first query whose host name begins with `prefix` (any case). 0, or -1. */
int dns_delete_entry(const char *prefix);

/* What the engine holds, for its users' status pages and the tests: 0, or -1 without one. */
typedef struct DnsManagerState {
  uint32_t currentServer, defaultServer1, defaultServer2;
  uint16_t port;
  int busy;
  DnsDb *cache;
} DnsManagerState;
int dns_get_state(DnsManagerState *out);

#ifdef __cplusplus
}
#endif

#endif
