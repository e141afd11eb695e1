/* The simulated CDCA kernel's ECM and EMM sections: the box's own formats, built by the
 * scrambled-stream fixtures and parsed by the kernel.
 *
 * Both are private sections (section_syntax_indicator 0) with a three-byte header:
 *   byte 0      table id
 *   bytes 1-2   0x30 | section_length >> 8, section_length & 0xFF (the bytes after byte 2)
 * and all numbers big-endian.
 *
 * ECM (table id 0x80 or 0x81, alternating with each new control-word pair), 30 bytes:
 *   3   format, 1
 *   4   operator id (16 bits)
 *   6   product id (32 bits)
 *   10  odd control word (8) then even control word (8), encrypted together as one
 *       AES-128-ECB block under the ECM key (16 bytes)
 *   26  CRC-32/MPEG-2 of bytes 0 to 25
 *
 * EMM (table id 0x82):
 *   3   format, 1
 *   4   card number: 16 ASCII digits, the card the EMM is for
 *   20  command (8 bits), then its fields:
 *         1 grant:  operator (16), product (32), begin and end CdcaDate (16 each), tape (8)
 *         2 revoke: operator (16), product (32)
 *         3 mail:   id (32), importance (8), title length (8) and at most 30 bytes of title,
 *                   body length (8) and at most 160 bytes of body
 *         4 lock service: frequency (32), symbol rate (32), modulation (8), PCR PID (16),
 *                   component count (8, at most 20), per component PID (16), ECM PID (16) and
 *                   stream type (8)
 *         5 unlock service: no fields
 *         6 OSD text: style (8), text length (8) and at most 179 bytes of text
 *         7 fingerprint: card id (32)
 *   n   the first 8 bytes of HMAC-SHA256 under the EMM key (16 bytes) over bytes 0 to n-1
 *   n+8 CRC-32/MPEG-2 of bytes 0 to n+7
 * The section ends with the CRC. */
#ifndef CDCA_SIM_FORMAT_H
#define CDCA_SIM_FORMAT_H

#include <stdint.h>

#include "ca_records.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CDCA_SIM_FORMAT 1
#define CDCA_SIM_KEY_SIZE 16
#define CDCA_SIM_CW_SIZE 8
#define CDCA_SIM_ECM_SIZE 30
#define CDCA_SIM_EMM_MAX 256
#define CDCA_SIM_TABLE_ECM_EVEN 0x80
#define CDCA_SIM_TABLE_ECM_ODD 0x81
#define CDCA_SIM_TABLE_EMM 0x82
#define CDCA_SIM_MAIL_TITLE_MAX 30
#define CDCA_SIM_MAIL_BODY_MAX 160
#define CDCA_SIM_LOCK_COMPONENTS_MAX 20
#define CDCA_SIM_OSD_TEXT_MAX 179

/* Results of the parsers. */
enum CdcaSimParseResult {
  CDCA_SIM_OK = 0,
  CDCA_SIM_MALFORMED = -1, /* too short, a length past the section, wrong table or format */
  CDCA_SIM_BAD_CRC = -2,
  CDCA_SIM_BAD_TAG = -3, /* EMM: the tag does not match the EMM key */
  CDCA_SIM_BAD_ARGUMENT = -4
};

enum CdcaSimEmmCommand {
  CDCA_SIM_EMM_GRANT = 1,
  CDCA_SIM_EMM_REVOKE = 2,
  CDCA_SIM_EMM_MAIL = 3,
  CDCA_SIM_EMM_LOCK = 4,
  CDCA_SIM_EMM_UNLOCK = 5,
  CDCA_SIM_EMM_OSD = 6,
  CDCA_SIM_EMM_FINGER = 7
};

typedef struct CdcaSimEcm {
  uint8_t tableId; /* 0x80 or 0x81 */
  uint16_t operatorId;
  uint32_t productId;
  uint8_t odd[CDCA_SIM_CW_SIZE];
  uint8_t even[CDCA_SIM_CW_SIZE];
} CdcaSimEcm;

typedef struct CdcaSimEmm {
  char cardNumber[CDCA_CARD_NUMBER]; /* 16 digits and a terminator */
  uint8_t command;
  uint16_t operatorId;   /* grant, revoke */
  uint32_t productId;    /* grant, revoke */
  CdcaDate beginDate;    /* grant */
  CdcaDate endDate;      /* grant */
  uint8_t tape;          /* grant */
  uint32_t mailId;       /* mail */
  uint8_t importance;    /* mail */
  char title[CDCA_SIM_MAIL_TITLE_MAX + 1]; /* mail, terminated */
  char body[CDCA_SIM_MAIL_BODY_MAX + 1];   /* mail, terminated */
  CALockServiceInfo lock;                  /* lock service (components past the count zero) */
  uint8_t osdStyle;                        /* OSD text */
  char osdText[CDCA_SIM_OSD_TEXT_MAX + 1]; /* OSD text, terminated */
  uint32_t cardId;                         /* fingerprint */
} CdcaSimEmm;

/* Writes the ECM into `out` (room bytes): its length (30), or -1 for a null argument, too
 * little room, a table id other than 0x80/0x81 or a failed encryption. */
int CdcaSimEcm_build(const CdcaSimEcm *ecm, const uint8_t key[CDCA_SIM_KEY_SIZE], uint8_t *out, int room);
/* Reads an ECM section of `length` bytes: CDCA_SIM_OK with `out` filled, else a negative
 * CdcaSimParseResult (out unchanged). Nothing past `length` is read. */
int CdcaSimEcm_parse(const uint8_t *section, int length, const uint8_t key[CDCA_SIM_KEY_SIZE], CdcaSimEcm *out);

/* Writes the EMM into `out`: its length, or -1 for a null argument, too little room, an
 * unknown command, a card number that is not 16 digits, a mail title over 30 or body over
 * 160 bytes, more than 20 lock components or an OSD text over 179 bytes. */
int CdcaSimEmm_build(const CdcaSimEmm *emm, const uint8_t key[CDCA_SIM_KEY_SIZE], uint8_t *out, int room);
/* Reads an EMM section: CDCA_SIM_OK with `out` filled, else a negative CdcaSimParseResult. */
int CdcaSimEmm_parse(const uint8_t *section, int length, const uint8_t key[CDCA_SIM_KEY_SIZE], CdcaSimEmm *out);

/* CRC-32/MPEG-2 (initial 0xFFFFFFFF, no final inversion). */
uint32_t CdcaSim_crc32(const uint8_t *bytes, int length);

#ifdef __cplusplus
}
#endif

#endif
