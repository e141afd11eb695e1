/* DVBDelSys: the public delivery record handed to pages and modules (decimal values,
 * public type and modulation codes), and its conversions to and from the core record. The
 * record has no pointers and keeps its 28-byte layout: it is copied whole between modules. */
#ifndef DVB_DELSYS_H
#define DVB_DELSYS_H

#include <stdint.h>

#include "dvb_delivery.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { DVB_DELSYS_CABLE = 1, DVB_DELSYS_TERRESTRIAL = 2, DVB_DELSYS_SATELLITE = 3 };

#pragma pack(push, 1)
typedef struct DVBDelSysSatelliteTail {
  uint8_t FEC_inner;        /* offset 21 */
  uint8_t reserved;         /* offset 22 */
  uint16_t satellite_id;    /* offset 23 */
  uint16_t orbital_position; /* offset 25, BCD as the core record holds it */
  uint8_t polarization;     /* offset 27: bits 0-3 polarization, bit 4 west/east */
} DVBDelSysSatelliteTail;
#pragma pack(pop)

typedef struct DVBDelSys {
  uint8_t type; /* 1 cable, 2 terrestrial, 3 satellite; other: no delivery */
  uint8_t reserved1[3];
  uint16_t network_id;
  uint16_t original_network_id;
  uint16_t transport_stream_id;
  uint8_t reserved2[2];
  int32_t frequency;   /* the descriptor's digits as a decimal number */
  int32_t symbol_rate; /* likewise */
  uint8_t modulation;  /* public modulation code */
  union {
    struct {
      uint8_t FEC_inner;
      uint8_t FEC_outer;
      uint8_t reserved[5];
    } cable;
    DVBDelSysSatelliteTail satellite;
    uint8_t terrestrial[7];
  } tail;
} DVBDelSys;

void DVBDelSys_toCore(const DVBDelSys *pub, DeliverySystem *core);
void DVBDelSys_fromCore(DVBDelSys *pub, const DeliverySystem *core);
/* Only the low 8 bits count; unknown codes give 0. */
uint8_t DVBDelSys_modulationToCore(uint32_t code);
uint8_t DVBDelSys_modulationFromCore(uint32_t code);
/* Types 1 to 3: the field; any other type (or a null record): 0. */
int32_t DVBDelSys_getFrequency(const DVBDelSys *record);
int32_t DVBDelSys_getSymbolRate(const DVBDelSys *record);
int32_t DVBDelSys_getModulation(const DVBDelSys *record);
/* Types 1 to 3: store and 1; any other type (or a null record): 0, nothing changed. */
int DVBDelSys_setFrequency(DVBDelSys *record, int32_t value);
int DVBDelSys_setSymbolRate(DVBDelSys *record, int32_t value);
int DVBDelSys_setModulation(DVBDelSys *record, int32_t value);
/* From configuration item 251: 3 for 0x43, 2 for 0x5A, else 1. 1 (0 for a null out). */
int DVBDelSys_getDefaultType(uint8_t *type);
/* 1 (0 for a null record). */
int DVBDelSys_setType(DVBDelSys *record, uint8_t type);
/* Decimal to BCD ("%d" read back as hexadecimal); 0 with a log line for values below 0 or
 * of nine or more digits. BCD to decimal reads digits up to the first nibble above 9. */
uint32_t DVBDelSys_decimalToBcd(int32_t value);
int32_t DVBDelSys_bcdToDecimal(uint32_t bcd);

#ifdef __cplusplus
}
#endif

#endif
