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
/* Finalises a complete module: its blocks sorted, then a module of a link written into the
 * chain's file (the first opens it from its message header, the last closes it and makes the
 * file ready when it holds the whole content), a module compressed whole inflated and its blocks
 * rebuilt (under the carousel's convention a compressed module of id 1 to 15; otherwise a
 * compressed module whose bytes are one zlib stream, as the standard compressed-module form
 * carries them; other compressed modules carry their files compressed one by one), and the
 * BIOP messages decoded. The
 * module's data is always released; its ready bit is set only without error, and an error is
 * handed to OCModule_errorHandling. 0; -1 blocks missing; -2 a message failed to decode; -3 no
 * record (or link slot) for the linked file; -4 a path or the inflated data not stored whole
 * (compressed data cut short included); -5 no memory to inflate. */
int OCModule_finalize(DSMCCOCData *data, struct OCModule *module);
/* Relinks the blocks in block-number order (a second copy of a block is freed): 0; -1 a block
 * below blocks_received missing or a number of 4,096 or more; -2 no blocks. */
int sortDataBlock(struct OCModule *module);
/* Frees the module's blocks (the one allocation of a whole-buffer module, else each block) and
 * clears its received state. 0. */
int OCModule_freeDataBlocks(struct OCModule *module);
/* Reads a file message's header at the stream's position, leaving the stream at its first
 * content byte: the header's length, with the object key and the content length. */
int skipBIOPMessageHeader(DSMCCOCData *data, struct OCModule *module, OCDataStream *stream, uint32_t *objectKey,
                          uint32_t *contentLength);

/* A cache file stored compressed (OCFILE_COMPRESSED), opened as `descriptor`, inflated in
 * place: the descriptor is closed and a new one on the inflated file returned. The inflated
 * bytes go to a name of their own beside the file and replace it only once written whole, so a
 * failed inflation or a full cache leaves the compressed file as it was and still marked, and
 * the next open tries again; the returned descriptor then reads it. An unmarked file or a
 * descriptor <= 0 gets the descriptor back unchanged. */
int decompressFile(DSMCCOCData *data, OCFile *file, int descriptor);

/* A gateway message's body, from `body` (its bindings count) to `end`: bytes consumed, or a
 * negative error as above (-1 no gateway record). */
int decodeBIOP_srg(DSMCCOCData *data, uint32_t objectKey, const uint8_t *body, const uint8_t *end);

#ifdef __cplusplus
}
#endif

#endif
