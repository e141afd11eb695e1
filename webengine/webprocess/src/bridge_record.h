// Records of the page-script channel (settings, page requests, page notices): a few named
// booleans, numbers and texts, sent as an object by value.
#ifndef BRIDGE_RECORD_H
#define BRIDGE_RECORD_H

#include "bridge_peer.h"

#include <string>
#include <vector>

struct JsBridgeRecord {
  enum Type { kNone = 0, kBoolean, kNumber, kText };
  struct Field {
    std::string name;
    Type type = kNone;
    double number = 0;
    std::string text;
  };
  std::vector<Field> fields;
  const Field *find(const char *name) const;
  Field *slot(const char *name);  // the field of that name, added when there is room; null when full
};

namespace jsbridge {

// Cuts UTF-8 text to at most `limit` bytes without splitting a character.
std::string cutUtf8(const std::string &text, size_t limit);

// Writes the record as an object by value (an empty one for null).
void writeRecord(Writer &out, const JsBridgeRecord *record);

enum class RecordRead { kOk, kBad, kOversized };
// Reads a record value sent by a page: an object by value of plain fields within the limits.
RecordRead readRecord(Reader &in, JsBridgeRecord &record);

}  // namespace jsbridge

#endif
