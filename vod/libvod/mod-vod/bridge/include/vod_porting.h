/* The VOD stack's facade to the rest of the middleware: the tables it calls ("avmgr",
 * "dvbcore", "netdev", "RemoteCtl", "Dazuvuriv", "control") found by name and cached, the
 * forwarders into them, the registration of the "vod" table and the one way the stack posts a
 * player event to the page.
 *
 * Threads: any thread may call any of these. The cached table pointers are atomic: the first
 * caller on any thread looks a table up, and a forwarder finding its table missing looks
 * again, so the modules may start in any order. */
#ifndef VOD_PORTING_H
#define VOD_PORTING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The control message that carries VOD player events to the page. */
#define VOD_PAGE_EVENT 32774

/* Registers `vodInterface` (the "vod" table) under "vod". Answers 1. */
int vod_register_interface(void *vodInterface);
/* Looks up every table whose cached pointer is still null. */
void vod_porting_lookup(void);
/* Forgets every table and unregisters "vod". */
void vod_porting_release(void);

/* "netdev" slot 0 (op 4: the box's IPv4 address, op 5: the link state); -1 without it. */
int vod_netdev_get_info(int op, void *out);
/* Logs the event and posts (32774, p1, p2) through control slot 1; -1 without "control". */
int TavrixEventQueue_post(int event, uintptr_t p1, uintptr_t p2);
/* The stack's channel logger: does nothing. */
int vod_log_to_channel(int channel, const char *text, ...);

/* "avmgr" slot 6 (AVManager_ioctl): its result; -1 without the table or the slot. */
int vod_av_ioctl(int sample, int code, uintptr_t argument);
/* The main video window's sample ("avmgr" slots 0 and 1, window type 5), or 0 without one. */
int vod_av_main_sample(void);
/* The sample of a window type ("avmgr" slots 0 and 1), or 0 without one. */
int vod_av_sample(int windowType);
/* "avmgr" slot 7 (AVManager_windowCtl): its result; -1 without the table or the slot. */
int vod_av_window_ctl(int sample, int code, uintptr_t argument);

/* The decoder's stamps (what "avmgr" answers for the current video DTS and the audio PTS)
 * are the low 32 bits of 90 kHz values. A stamp clock counts them on across the 32-bit wrap:
 * each stamp is taken as the last one plus their unsigned difference read as a signed 32-bit
 * step, so a stamp that wrapped past 2^32 still moves forward and a small step back stays
 * small. Zero it to start afresh. */
typedef struct VodStampClock {
  uint64_t ticks; /* 90 kHz ticks since the clock's zero, 2^32 ahead after each wrap */
  uint32_t last;
  uint8_t started;
} VodStampClock;
/* The milliseconds of a stamp (ticks / 90); without a clock the stamp alone is converted. */
uint32_t vod_stamp_to_ms(VodStampClock *clock, uint32_t stamp);

/* "dvbcore" forwarders: each answers 0 (or null) when the table or its slot is missing. */
void *vod_dvb_get_si_handle(void);                                               /* slot 0 */
uintptr_t vod_dvb_stop_av(int flag);                                             /* slot 20 */
uintptr_t vod_dvb_set_tstv_channels(void *list, int count);                      /* slot 28 */
uintptr_t vod_dvb_close_service(void);                                           /* slot 29 */
uintptr_t vod_dvb_play_vod(void *dvbInfo);                                       /* slot 30 */
uintptr_t vod_dvb_request_dmx_private_data(uint32_t frequency, uint32_t qam, uint32_t delivery,
                                           uint32_t serviceId);                  /* slot 31 */
int vod_dvb_get_si_property(void *handle, int prop, void *out);                  /* slot 32 */
uintptr_t vod_dvb_open_service(uint32_t frequency, uint32_t symbolRate, uint32_t qam,
                               uint32_t serviceId, uint32_t pmtPid);             /* slot 37 */
uintptr_t vod_dvb_string_to_id(uintptr_t a, uintptr_t b);                        /* slot 45 */
uintptr_t vod_dvb_request_data(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d,
                               uintptr_t e);                                     /* slot 55 */

/* "Dazuvuriv" slots 3 (two words) and 5 (three words, the second as a byte); 0 without the
 * table or the slot. */
uintptr_t vod_dazuvuriv_slot3(uintptr_t a, uintptr_t b);
uintptr_t vod_dazuvuriv_slot5(uintptr_t a, uint32_t b, uintptr_t c);

#ifdef __cplusplus
}
#endif

#endif
