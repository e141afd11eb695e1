/* DeliverySystem: the DVB core's record of one physical delivery, in the form of the DVB
 * delivery system descriptors (type byte = descriptor tag, BCD frequency and symbol rate).
 * Records are plain values, copied whole by DeliverySystem_getSize. */
#ifndef DVB_DELIVERY_H
#define DVB_DELIVERY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DVB_DELIVERY_CABLE 0x44
#define DVB_DELIVERY_SATELLITE 0x43
#define DVB_DELIVERY_TERRESTRIAL 0x5A
/* Two frequencies within this many BCD units name the same transport stream (100 kHz). */
#define FREQUENCY_MAX_OFFSET 4096

typedef struct DeliverySystem {
  uint8_t type;      /* 0x44 cable, 0x43 satellite, 0x5A terrestrial; 0 not set (read as cable) */
  uint8_t timeFlag;  /* 1 when the system time was taken from this delivery */
  uint16_t original_network_id;
  uint16_t transport_stream_id;
  uint16_t network_id; /* 0x613E when unknown */
  uint32_t frequency;   /* BCD; from here on: the satellite parameter block */
  uint32_t symbol_rate; /* BCD, 7 digits right-aligned */
  uint8_t modulation;
  uint8_t FEC_inner;
  union {
    uint16_t FEC_outer;    /* cable: low byte */
    uint16_t satellite_id; /* satellite */
  };
  uint32_t polarisation; /* satellite: bits 0-3 polarisation (1..4), bit 4 west_east_flag */
  uint16_t orbital_position; /* satellite: BCD */
} DeliverySystem;

/* The satellite parameter block: a satellite record from its frequency to its polarisation. */
typedef struct SatelliteDeliverySystem {
  uint32_t frequency;
  uint32_t symbol_rate;
  uint8_t modulation;
  uint8_t FEC_inner;
  uint16_t satellite_id;
  uint32_t polarisation;
} SatelliteDeliverySystem;

/* Kinds of the property calls. */
enum {
  DELIVERY_PROP_IDS = 1,            /* two uint16_t: original_network_id, transport_stream_id */
  DELIVERY_PROP_TYPE = 2,
  DELIVERY_PROP_FREQUENCY = 3,
  DELIVERY_PROP_SYMBOL_RATE = 4,
  DELIVERY_PROP_MODULATION = 5,
  DELIVERY_PROP_FEC_OUTER = 6,
  DELIVERY_PROP_FEC_INNER = 7,
  DELIVERY_PROP_ORBITAL_POSITION = 8,
  DELIVERY_PROP_POLARISATION = 9,
  DELIVERY_PROP_WEST_EAST = 10,
  DELIVERY_PROP_TIME_FLAG = 11,
  DELIVERY_PROP_PAT_RECEIVED = 12,
  DELIVERY_PROP_PAT_VERSION = 13,
  DELIVERY_PROP_SATELLITE_BLOCK = 14, /* out: a SatelliteDeliverySystem pointer */
  DELIVERY_PROP_SATELLITE_ID = 15,    /* uint16_t */
  DELIVERY_PROP_NETWORK_ID = 16       /* uint16_t */
};

/* 0, or -1 for an unknown kind. Kinds 2 to 13 write a uint32_t. A null record is logged and
 * answers -1 without touching out. */
int DeliverySystem_getProperty(const DeliverySystem *record, int kind, void *out);
/* `value` is the value itself, or for kind 1 a pointer to two uint16_t. 0, or -1 for a kind
 * it does not take (and for a null record). */
int DeliverySystem_setProperty(DeliverySystem *record, int kind, uintptr_t value);
/* The TS handle carrying the delivery, or null; null while no NIT manager exists. */
void *DeliverySystem_getTS(const DeliverySystem *record);
int DeliverySystem_getSize(void);

/* Satellite parameter block kinds: 1 satellite_id, 2 frequency, 3 symbol_rate, 4 modulation,
 * 5 FEC_inner, 6 polarisation, 7 west_east_flag (getter only). 0 or -1. */
int SatelliteDeliverySystem_getProperty(const SatelliteDeliverySystem *block, int kind, void *out);
int SatelliteDeliverySystem_setProperty(SatelliteDeliverySystem *block, int kind, uintptr_t value);

#ifdef __cplusplus
}
#endif

#endif
