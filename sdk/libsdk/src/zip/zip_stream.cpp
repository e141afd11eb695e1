// A zip member written into a DataStream.
#include <cstdint>
#include <vector>

#include "../common/sdk_lib_log.h"
#include "datastream.h"
#include "sdk_zip.h"
#include "zip_internal.h"

extern "C" int zip_readToStream(ZipArchive *archive, const char *name, DataStream *stream) {
  if (!archive || !name || !stream) {
    LIBSDK_FAILED_RETURN();
    return -1;
  }
  std::vector<uint8_t> bytes;
  const uint8_t *direct = nullptr;
  uint32_t size = 0;
  int r = zipint::entryOfMember(archive, name, bytes, &direct, &size);
  if (r == -2) {
    LIBSDK_LOG(7, "[SDK][ZIP] zip_read() lookup file failed: %s\n", name);
    return -1;
  }
  if (r != 0) {
    LIBSDK_LOG(7, "[SDK][ZIP] zip_read() uncompress failed, file size wrong!!\n");
    return -1;
  }
  if (size == 0) return 0;
  const uint8_t *data = direct ? direct : bytes.data();
  return DataStream_write(stream, data, static_cast<long>(size)) == static_cast<long>(size) ? 0 : -1;
}
