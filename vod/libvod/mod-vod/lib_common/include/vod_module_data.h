/* The pages' VOD data entries inside the VOD module: up to 32 descriptions of VOD services,
 * the latest of them with its named parameters, and the message text that gives them back to
 * the page as a script array of object literals, every value escaped for a single-quoted
 * script string. Used by the VOD module under its lock. */
#ifndef VOD_MODULE_DATA_H
#define VOD_MODULE_DATA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct VodDataFields;
struct VodParaList;

typedef struct VodDataEntry {
  uint32_t used;
  int32_t index;
  int32_t id;
  char ServiceName[32];
  char ServiceType[32];
  uint8_t Preview;
  uint8_t backstep;
  char url[256];
  char passthru_ip[16], mod_app_ip[16], srm_ip[16], poster_server_ip[16], lsc_comm_proxy_ip[16],
      session_gateway_ip[16], karaoke_play_ip[16], karaoke_play_port[16], ApplicationType[16], run_time[16];
  char content_name[256];
  char category[32], provider[32], rtsp[32], rtsp_vendor[32];
  char streamTransMode[16], protocol_type[16], purchaseType[16], playNPT[16], property[16], playlist_ip[16],
      playlist_port[16], npt_ip[16], npt_port[16], BreakNPT[16], freq1[16], sym_rate1[16], qam_mode1[16], freq2[16],
      sym_rate2[16], qam_mode2[16], ServiceCode[16];
  char Authorization[256];
  char playStop[16];
  char Video_Encoding[32];
} VodDataEntry;

enum { VOD_DATA_ENTRY_COUNT = 32, VOD_PARA_MAX = 32 };

typedef struct VodDataEntries {
  VodDataEntry entry[VOD_DATA_ENTRY_COUNT];
} VodDataEntries;

/* At most `max` characters of the text into `out` (size bytes), always terminated. */
void vod_copy_cut(char *out, size_t size, const char *text, size_t max);
/* The index of the entry filled (a full table overwrites entry 31). */
int vod_entries_add(VodDataEntries *entries, const struct VodDataFields *fields);
/* 1, or 0 when no entry is used. */
int vod_entries_set_para(VodDataEntries *entries, const struct VodParaList *list);
void vod_entries_clear(VodDataEntries *entries);
/* The message text into `out` (size bytes; empty without entries); entries that would take
 * the text to `size` or beyond are left out. */
void vod_entries_message(const VodDataEntries *entries, char *out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
