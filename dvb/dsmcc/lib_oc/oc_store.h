// Storing carousel files in the cache, shared by the message decoder and the finaliser.
#ifndef OC_STORE_H
#define OC_STORE_H

#include <cstdint>

#include "dsmcc_oc_data.h"

namespace dsmcc {

// Gives a file without a full path the placeholder "<root prefix>unknown-file_<key>.dat"
// (a string of its own, the placeholder bit set): 0, or -1 without memory.
int givePlaceholder(DSMCCOCData *data, OCFile *file, uint32_t objectKey);
// A file whose content was not stored whole: its cache file is removed, it is not ready, and
// the downloads waiting on it are told. Its next open asks for its module again.
void fileNotSaved(DSMCCOCData *data, OCFile *file);
// Calls fn(context, file) for every file record in use of the data object.
void forEachFile(DSMCCOCData *data, void (*fn)(void *context, OCFile *file), void *context);
// The same for every directory record in use.
void forEachDir(DSMCCOCData *data, void (*fn)(void *context, OCDir *dir), void *context);

}  // namespace dsmcc

#endif
