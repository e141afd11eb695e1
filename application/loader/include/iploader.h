/* IP upgrade descriptions and the IP upgrade check.
 *
 * A description (XML, from the HTTP version server, a multicast announcement or a page) is
 * read into the description record m_xml_info: four layouts, told apart by the root element
 * (UpdateINFO, STBCONFIG, or ParameterList children in the standard or, selected by the
 * config.ini key "upgrade-check-item", the regional layout). The checks compare it with the
 * box's identity and write the loader information record (m_iploader_info, NVRAM region 12).
 *
 * Threads: the checks are called from the loader thread, the socket service's notification
 * thread and the middleware thread. A check in progress holds the check lock, so two checks
 * never share the two records at once; under it the check calls out only to the porting layer
 * (NVRAM, system information, network device), the network layer's settings reads and the
 * event post (whose control slot only queues). */
#ifndef IPLOADER_H
#define IPLOADER_H

#include <stdint.h>

#include "upg_flash.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IPLOADER_WORK_BUFFER 0x10000 /* 64 KiB: a description must be shorter */
#define IPLOADER_GROUPS 16
#define IPLOADER_GROUP_TEXT 128

typedef struct IpLoaderXmlInfo {
  char manufacturer_id[64];
  char product_type[64];
  char hw_version[16];
  char loader_version[8];
  char sw_version[64];
  char new_mw_version[64];
  char stbid_start[64];
  char stbid_end[64];
  int32_t download_flag;
  int32_t download_type;
  int32_t update_filetype;
  char download_path[256];
  char download_path_backup[256];
  char msg_index[16];
  int32_t task_type;
  char acs_server[16];
  char app_tmp_path[256];
  char app_abs_path[256];
  int32_t update_mode;
  int32_t retry_times;
  int32_t return_code;
  char service_policy[256];
  char file_name[32];
  char user_id[32];
  char password[16];
  char local_code[8];
  char new_ui_version[8];
  char new_app_version[8];
  char new_loader_version[8];
  char new_boot_version[8];
  char new_mw_oui[8];
  char new_kernel_version[8];
  char backup_file_name[32];
  char backup_user_id[16];
  char backup_password[16];
  int32_t range_kind; /* 1 IPRANGE, 2 STBID */
  int32_t group_count;
  char group_range[IPLOADER_GROUPS][IPLOADER_GROUP_TEXT];
} IpLoaderXmlInfo;

/* The module's records. Read them only while no check runs (tests, the check itself). */
IpLoaderXmlInfo *IpLoader_xmlInfo(void);       /* m_xml_info */
IpLoaderInfo *IpLoader_loaderInfo(void);       /* m_iploader_info */
/* Clears m_xml_info (tests start from a fresh module). */
void IpLoader_resetXmlInfo(void);

/* ---- Description ---------------------------------------------------------------------- */
/* "&lt;" then "&gt;" replaced by the brackets; out is a work buffer of IPLOADER_WORK_BUFFER
 * bytes, the result cut to fit it. 0. */
int tavrix_iploader_convertValue(const char *text, char *out);
/* Clears the IPLOADER_WORK_BUFFER bytes of dst and copies src into it with every `from`
 * replaced by `to`, left to right, cut to fit. 0. */
int IpLoader_replaceAll(char *dst, const char *src, const char *from, const char *to);
/* Reads the description into m_xml_info: 0, or -1 for a text that does not parse, a root that
 * is no element, a standard root without "ParameterList", or a text of 64 KiB or more. */
int IpLoader_parseXml(const char *text, int length, int *isUpdateInfo);

/* ---- Check ---------------------------------------------------------------------------- */
/* -1 error (nothing written), 0 no upgrade, else the description's download flag. The length
 * is not used: the text is zero-terminated. */
int IpLoader_checkUpgrade(const char *text, int length);
int IpLoader_checkRegional(const char *text, int length);
/* The check, then the page event of its result (0 → 5724, 1 → 5721, 2 → 5720; none else). */
int IpLoader_checkAndNotify(const char *text);
int IpLoader_checkRegionalAndNotify(const char *text);
/* The record of region 12: bytes read, 0 without a region large enough, -1 for a failed read. */
int IpLoader_readFlash(void *buffer, int length);
/* 0 (also without a region large enough: nothing written), -1 for a failed erase or burn. */
int IpLoader_writeFlash(const void *buffer, int length);
/* Dotted parts into bytes 3 to 0, missing parts 0, no validation. */
uint32_t iploader_inet_apton(const char *text);
/* Exactly four dotted decimal parts (low 8 bits of each), else 0xFFFFFFFF. */
uint32_t IpLoader_parseIpv4(const char *text);
/* "%d.%d.%d.%d", most significant byte first: 0, or -1 (nothing written) below 15 bytes. */
int IpLoader_formatIpv4(uint32_t value, char *buffer, int size);

#ifdef __cplusplus
}

/* The element walkers (C++: the reader's element type). */
struct AppXmlElement;
int IpLoader_parseRoot(AppXmlElement *root, int *isUpdateInfo);
int IpLoader_parseParameterList(AppXmlElement *element);
int IpLoader_parseRegionalList(AppXmlElement *element);
int IpLoader_parseUpdateInfo(AppXmlElement *element);
int IpLoader_parseStbConfig(AppXmlElement *element);
#endif

#endif
