/* Decoding of an Interoperable Object Reference as the object carousel's BIOP carries it: the
 * type id and the first tagged BIOP profile body (ObjectLocation as component 0, ConnBinder
 * with its first tap as component 1). Later profiles, other components and further taps are
 * skipped by their declared lengths. Every length is checked against the IOR's end before it
 * is used: nothing past `end` is read.
 *
 * Pure functions on the caller's bytes; any thread. */
#ifndef DSMCC_IOR_H
#define DSMCC_IOR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BIOP_PROFILE_BODY_TAG 0x49534F06u
#define BIOP_OBJECT_LOCATION_TAG 0x49534F50u
#define BIOP_CONN_BINDER_TAG 0x49534F40u
#define BIOP_TAP_USE_DELIVERY_PARA 0x0016u
#define BIOP_SELECTOR_TYPE_MESSAGE 0x0001u

/* The decoded BIOP profile body; all fields zero before decoding. */
typedef struct BIOPProfile {
  uint32_t reserved;
  uint32_t carousel_id;
  uint32_t object_key; /* 4 or 2 bytes, big-endian; 0 for another key length */
  uint16_t module_id;
  uint16_t tap_use;
  uint16_t association_tag;
  uint32_t transaction_id;
} BIOPProfile;

typedef struct IOR {
  uint32_t type_id; /* e.g. "srg\0", "dir\0", "fil\0" read big-endian, or a 2-byte id */
  BIOPProfile profile; /* of the first tagged profile */
} IOR;

/* Bytes consumed (to the end of the last profile); -1 for a type id length other than 4 or 2
 * (a breakpoint report); -2 when a profile fails to decode or a count or length runs past
 * `end`. */
int IOR_decode(IOR *ior, const uint8_t *bytes, const uint8_t *end);
/* profile_data_length + 8; -1 for a profile tag other than the BIOP profile body (a
 * breakpoint report) or a length that runs past `end` (logged). */
int BIOPProfile_decode(BIOPProfile *profile, const uint8_t *bytes, const uint8_t *end);

#ifdef __cplusplus
}
#endif

#endif
