// The byte layouts of the settings files, with no state: the "TAVRIXDATA" data file (big-endian,
// a 48-byte header and typed records) and the older fixed-record layout (native little-endian,
// one "LengthStore" record and lists of named global values). Readers work on a whole file in
// memory through one bounded reader, so nothing is ever read past its end.
#ifndef STORAGE_FORMAT_H
#define STORAGE_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace storage {

constexpr char kMagic[] = "TAVRIXDATA";
constexpr int kMagicSize = 10;
constexpr int kHeaderSize = 48;
constexpr int kWriterVersion = 48;
constexpr int kCurrentVersion = 64;  // names need no conversion from this version on

// Record types in the file and in memory.
constexpr uint8_t kTypeInt = 1;
constexpr uint8_t kTypeString = 2;
constexpr uint8_t kTypeBytes = 3;

// Reads integers and byte runs from a buffer; every read checks what is left first.
class ByteReader {
 public:
  ByteReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  size_t position() const { return position_; }
  size_t left() const { return size_ - position_; }
  bool seek(size_t position) {
    if (position > size_) return false;
    position_ = position;
    return true;
  }
  bool skip(size_t n) { return n <= left() ? (position_ += n, true) : false; }
  bool u8(uint8_t &out);
  bool be16(uint16_t &out);
  bool be32(int32_t &out);
  bool le32(int32_t &out);
  bool bytes(size_t n, std::string &out);
  const uint8_t *here() const { return data_ + position_; }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t position_ = 0;
};

struct DataFileHeader {
  std::string magic;  // 10 bytes
  int32_t version = 0;
  int32_t storedSize = 0;
  std::string date;  // 14 characters
  int32_t recordCount = 0;
};

struct DataFileRecord {
  std::string name;  // converted by the file's version
  uint8_t type = 0;
  int32_t intValue = 0;
  std::string data;  // string (no terminator) or bytes
};

enum class DataFileResult {
  kOk,
  kBadHeader,  // fewer than 48 bytes, or not the magic
  kDamaged,    // records short, past the end, of an unknown type, or fewer than announced
};

// Decodes the header of the first 48 bytes; false when there are fewer.
bool decodeHeader(const uint8_t *data, size_t size, DataFileHeader &header);

// Reads a whole data file. A file with a record count of 0 is accepted only when its stored
// size is the bare header's (48); a record count below 0 is damage. `why` says what was wrong.
DataFileResult parseDataFile(const uint8_t *data, size_t size, DataFileHeader &header,
                             std::vector<DataFileRecord> &records, std::string *why = nullptr);

// The name conversions of files older than version 64: below 48 a leading byte 1 is dropped;
// below 64 a leading byte 3 becomes the group prefix (and the first "@." goes) and a leading
// byte 2 the global-value prefix.
std::string convertName(const std::string &raw, int32_t version);

// Encoding of a file.
void appendBe16(std::string &out, uint16_t value);
void appendBe32(std::string &out, int32_t value);
std::string encodeHeader(int32_t fileSize, const std::string &date, int32_t recordCount);

// ---- The older layout ----

constexpr int32_t kOldTag = 0x12345678;
constexpr int kOldRecordSize = 2268;
constexpr int kOldBufferSize = 148480;
constexpr int kOldGlobalEntries = 50;
constexpr int kOldGroupMembers = 40;
constexpr int kOldNameMax = 64;

// One field of the "LengthStore" record that is imported as a setting.
struct OldField {
  int offset;
  int size;  // 4 integer, 1 signed byte, else the room of a text
  bool text;
  const char *setting;
};
extern const OldField kOldFields[];
extern const size_t kOldFieldCount;
constexpr int kOldAlphaOffset = 4;
constexpr int kOldVolumeOffset = 68;
// The four picture-graphics integers at the end of the record.
constexpr int kOldGraphicsOffset = 148464;

// What an older-layout file holds, in file order.
struct OldSetting {
  std::string name;
  bool text = false;
  int32_t intValue = 0;
  std::string textValue;
};
struct OldGlobal {
  enum Kind { kGlobal, kSecondList, kGroupMember } kind = kGlobal;
  std::string name;   // global name, or the group-member key
  std::string value;
};
enum class OldLayoutResult {
  kNoSize,  // fewer than 4 bytes
  kBadTag,  // the record is not tagged: nothing to import
  kOk,
};
struct OldLayout {
  int32_t recordSize = 0;  // S as read
  int32_t volume = 0;      // iVolume of the record
  std::vector<OldSetting> settings;  // the record's fields, table order, alpha clamped
  std::vector<OldGlobal> globals;    // stored values of the global entries
  bool truncated = false;            // a length past the end stopped the global entries
  int skipped = 0;                   // names over 64 bytes or values over 65,535 bytes
};

// Reads an older-layout file. S is read up to 148,480 bytes (the rest of a longer record is
// skipped); names over 64 bytes and values over 65,535 bytes are skipped; a length past the end
// of the file ends the global entries.
OldLayoutResult parseOldLayout(const uint8_t *data, size_t size, OldLayout &out);

}  // namespace storage

#endif
