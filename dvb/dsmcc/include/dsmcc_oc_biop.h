/* Decoding of a finalised module's BIOP messages into the carousel's object tree: the service
 * gateway and directory messages create and link the objects their bindings name. Every field
 * is read within the message's declared end and the module's remaining bytes; a message that
 * does not fit fails, the objects made before it stay.
 *
 * Threads: as the data object (dsmcc_oc_data.h). */
#ifndef DSMCC_OC_BIOP_H
#define DSMCC_OC_BIOP_H

#include <stdint.h>

#include "dsmcc_oc_data.h"
#include "oc_data_stream.h"

#ifdef __cplusplus
extern "C" {
#endif

struct OCModule;

enum {
  BIOP_KIND_SRG = 0x73726700,
  BIOP_KIND_DIR = 0x64697200,
  BIOP_KIND_FIL = 0x66696C00,
  BIOP_KIND_STR = 0x73747200,
  BIOP_KIND_STE = 0x73746500,
  /* The work buffer the data object decodes in, and the sizes above which a directory or
   * gateway message takes a buffer of its own. */
  BIOP_WORK_BUFFER = 0xC000,
  BIOP_SRG_LARGE = 0x2000,
  BIOP_PEEK = 256
};

/* Decodes the message at the stream's read position: its length (> 0), the read position left
 * at its end; -1 a magic other than "BIOP"; 0 a message whose lengths run past itself or the
 * module; -2 (directory) or -9 (gateway) no large buffer; -2 no directory record; -3, -4, -5
 * (gateway) and -4, -5, -6, -7 (directory) no directory, file, stream-event or transaction
 * record for a binding; the IOR's result (<= 0) for a binding whose IOR does not decode.
 *
 * A file message stores its content in the cache under the file's path (a placeholder path
 * below the root prefix until a directory binds it): unchanged, or for a module whose files are
 * compressed inflated first or kept compressed and marked as the carousel's convention says.
 * The file is ready only when every byte was written; otherwise (a full cache, after one retry
 * with 128 KiB more room for an inflated file) its cache file is removed and the downloads
 * waiting on it are told, and the message still answers its length. -8 no file record; -10
 * content that does not inflate whole; -20 no placeholder path. A stream-event message fills
 * the record of its key (duration, names, one id per name); -6 no memory. Other kinds are
 * skipped whole. */
int decodeBIOPMessage(DSMCCOCData *data, struct OCModule *module, OCDataStream *stream);
/* A gateway message's body, from `body` (its bindings count) to `end`: bytes consumed, or a
 * negative error as above (-1 no gateway record). */
int decodeBIOP_srg(DSMCCOCData *data, uint32_t objectKey, const uint8_t *body, const uint8_t *end);

#ifdef __cplusplus
}
#endif

#endif
