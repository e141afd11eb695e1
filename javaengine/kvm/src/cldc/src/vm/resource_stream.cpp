// The natives of com/sun/cldc/io/ResourceInputStream. A handle is a Java byte array: four
// bytes of read position (big-endian), then the entry's bytes; it lives in the Java heap, so
// a stream the program never closes costs nothing after collection.

#include <cstring>
#include <string>
#include <vector>

#include "kit/kit_internal.h"
#include "vm_natives.h"

namespace {

// Serves a JAR entry to Java as a stream whose whole state sits in the byte array it hands out.
// Opening copies the entry behind a zeroed header and returns the array. Every later call fetches
// that array again from argument 1 and has handleOf validate the header before anything else; the
// reads then copy bytes and write the new position back. Nothing is kept on the native side
// between calls.
constexpr int kHeader = 4;

// Rebuilds the position from the header, most significant byte first: 00 00 01 02 gives 258. An
// array shorter than the header is refused, so size cannot be negative on success.
bool positionOf(KvmCall *call, KvmHandle handle, int *position, int *size) {
  const int length = kvm_arrayLength(call, handle);
  uint8_t head[kHeader];
  if (length < kHeader || kvm_getByteRegion(call, handle, 0, kHeader, head) != 0) return false;
  *position = head[0] << 24 | head[1] << 16 | head[2] << 8 | head[3];
  *size = length - kHeader;
  // Position equal to size is valid: it is the state after the last byte was read, and of an empty
  // entry from the start.
  return *position >= 0 && *position <= *size;
}

void setPosition(KvmCall *call, KvmHandle handle, int position) {
  const uint8_t head[kHeader] = {static_cast<uint8_t>(position >> 24), static_cast<uint8_t>(position >> 16),
                                 static_cast<uint8_t>(position >> 8), static_cast<uint8_t>(position)};
  kvm_setByteRegion(call, handle, 0, kHeader, head);
}

// The stream's handle (argument 1), or an IOException raised.
bool handleOf(KvmCall *call, KvmHandle *handle, int *position, int *size) {
  *handle = kvm_argObject(call, 1);
  // After a false return position and size may be unset, so a caller must leave without using
  // them.
  if (!*handle || !positionOf(call, *handle, position, size)) {
    kvm_raise(call, "java/io/IOException", "no resource handle");
    return false;
  }
  return true;
}

}  // namespace

namespace vmnatives {

void resourceOpen(KvmCall *call) {
  KvmHandle name = kvm_argObject(call, 1);
  const int length = kvm_stringLength(call, name);
  if (length < 0) {
    kvm_raise(call, "java/io/IOException", "no resource name");
    return;
  }
  std::vector<uint16_t> units(static_cast<size_t>(length));
  kvm_getStringRegion(call, name, 0, length, units.data());
  std::string entry(units.size(), '\0');  // narrowed to 8 bits
  for (size_t i = 0; i < units.size(); ++i) entry[i] = static_cast<char>(units[i] & 0xFF);
  std::string bytes;
  // The size limit leaves room for the header: 0x7FFFFFF0 + 4 still fits the int passed to
  // kvm_newByteArray.
  if (!kit::readEntry("suite.jar", entry.c_str(), &bytes) || bytes.size() > 0x7FFFFFF0u) {
    kvm_raise(call, "java/io/IOException", entry.c_str());
    return;
  }
  // Four zero bytes are position 0, so a new stream starts at the entry's first byte.
  std::string image(kHeader, '\0');
  image += bytes;
  kvm_returnObject(call, kvm_newByteArray(call, image.data(), static_cast<int>(image.size())));
}

// Checks the handle and raises on a bad one, but frees and marks nothing; the array's contents
// stay as they were.
void resourceClose(KvmCall *call) {
  KvmHandle handle;
  int position, size;
  handleOf(call, &handle, &position, &size);
}

void resourceRead(KvmCall *call) {
  KvmHandle handle;
  int position, size;
  if (!handleOf(call, &handle, &position, &size)) return;
  if (position >= size) {
    kvm_returnInt(call, -1);
    return;
  }
  uint8_t byte = 0;
  kvm_getByteRegion(call, handle, kHeader + position, 1, &byte);
  setPosition(call, handle, position + 1);
  // The unsigned byte gives 0..255, so data is never confused with the -1 for the end.
  kvm_returnInt(call, byte);
}

void resourceReadBytes(KvmCall *call) {
  KvmHandle handle;
  int position, size;
  if (!handleOf(call, &handle, &position, &size)) return;
  KvmHandle array = kvm_argObject(call, 2);
  const int offset = kvm_argInt(call, 3);
  const int count = kvm_argInt(call, 4);
  const int arrayLength = kvm_arrayLength(call, array);
  if (arrayLength < 0) {
    kvm_raise(call, "java/io/IOException", "no array");
    return;
  }
  // Subtracting avoids the overflow that offset + count could have. With arrayLength 10 and count
  // 4, offset 6 passes and 7 raises.
  if (offset < 0 || count < 0 || offset > arrayLength - count) {
    kvm_raise(call, "java/lang/IndexOutOfBoundsException", nullptr);
    return;
  }
  // Answered before the end check, so a zero-length read at the end gives 0 and not -1.
  if (count == 0) {
    kvm_returnInt(call, 0);
    return;
  }
  const int left = size - position;
  if (left <= 0) {
    kvm_returnInt(call, -1);
    return;
  }
  // A short read is normal: a count of 100 with 30 bytes left copies 30, returns 30 and leaves the
  // position at size.
  const int n = count < left ? count : left;
  std::vector<uint8_t> buffer(static_cast<size_t>(n));
  kvm_getByteRegion(call, handle, kHeader + position, n, buffer.data());
  kvm_setByteRegion(call, array, offset, n, buffer.data());
  setPosition(call, handle, position + n);
  kvm_returnInt(call, n);
}

void resourceSize(KvmCall *call) {
  KvmHandle handle;
  int position, size;
  if (handleOf(call, &handle, &position, &size)) kvm_returnInt(call, size);
}

}  // namespace vmnatives
