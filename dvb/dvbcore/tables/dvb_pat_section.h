/* The PAT's section reader, shared by the PAT manager's two filter callbacks and the
 * application manager's reader (dvb_pat.cpp): the checked header, the programme loop's entries
 * and the CRC, read from the delivered bytes alone. */
#ifndef DVB_PAT_SECTION_H
#define DVB_PAT_SECTION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DvbPatSection {
  uint16_t tsid;
  uint8_t version;
  uint8_t lastSection;
  uint32_t crc;       /* the CRC_32 field */
  uint32_t computed;  /* the CRC worked out over the section before it */
  int32_t entries;    /* programme loop entries */
  const uint8_t *loops;
} DvbPatSection;

/* Reads the header of the section at s (length bytes delivered) into out: 0, or -1 (logged)
 * for a section shorter than its header and CRC, a section_length past the delivered bytes, or
 * with tableIdCheck a table_id other than 0. Every entry then lies within the bytes. */
int DvbPatSection_read(const uint8_t *s, int length, int tableIdCheck, DvbPatSection *out);
/* Entry i of the programme loop (0 <= i < entries): programme number and PID. */
void DvbPatSection_entry(const DvbPatSection *sec, int i, uint16_t *program, uint16_t *pid);
/* Logs a CRC mismatch (the demultiplexer drops sections with a bad CRC, so it is only told). */
void DvbPatSection_checkCrc(const DvbPatSection *sec);

#ifdef __cplusplus
}
#endif

#endif
