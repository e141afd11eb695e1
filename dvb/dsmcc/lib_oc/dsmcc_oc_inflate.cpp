// zlib inflation of carousel data (see oc_inflate.h).
#include "oc_inflate.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "datastream.h"
#include "dvbc_log.h"

namespace dsmcc {

namespace {
constexpr size_t kPiece = 0x4000;
}  // namespace

int inflateInto(DataStream *out, const uint8_t *in, size_t n, DataStream *source) {
  if (!out || (!in && !source)) return Z_STREAM_ERROR;
  z_stream z{};
  if (inflateInit2(&z, 15) != Z_OK) return Z_MEM_ERROR;
  std::vector<uint8_t> input(in ? 0 : kPiece);
  std::vector<uint8_t> output(kPiece);
  long produced = 0;
  bool inputDone = false;
  int status = Z_OK;
  size_t given = 0;  // bytes of `in` handed to zlib
  while (status != Z_STREAM_END) {
    if (z.avail_in == 0 && !inputDone) {
      if (in) {
        const size_t take = std::min(kPiece, n - given);
        z.next_in = const_cast<Bytef *>(in + given);
        z.avail_in = static_cast<uInt>(take);
        given += take;
        inputDone = given >= n;
      } else {
        const long got = DataStream_read(source, input.data(), static_cast<long>(input.size()));
        if (got > 0) {
          z.next_in = input.data();
          z.avail_in = static_cast<uInt>(got);
        } else {
          inputDone = true;
        }
      }
    }
    z.next_out = output.data();
    z.avail_out = static_cast<uInt>(output.size());
    status = inflate(&z, Z_NO_FLUSH);
    const long made = static_cast<long>(output.size() - z.avail_out);
    if (made > 0) {
      produced += made;
      if (produced > kInflateLimit || DataStream_write(out, output.data(), made) != made) {
        DVBC_LOG("[DVBCORE][DSMCC][zlib] inflated data beyond %ld bytes or not stored\n", produced);
        status = Z_MEM_ERROR;
        break;
      }
    }
    if (status == Z_BUF_ERROR && made == 0 && z.avail_in == 0 && inputDone) break;  // cut short
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) break;
  }
  if (status == Z_STREAM_END && (z.avail_in > 0 || !inputDone))
    DVBC_LOG("[DVBCORE][DSMCC][zlib] %u bytes after the end of the compressed data ignored\n",
             static_cast<unsigned>(z.avail_in));
  if (status == Z_BUF_ERROR || status == Z_OK) {
    DVBC_LOG("[DVBCORE][DSMCC][zlib] compressed data cut short after %ld inflated bytes\n", produced);
    status = Z_BUF_ERROR;
  }
  inflateEnd(&z);
  return status == Z_STREAM_END ? 0 : status;
}

}  // namespace dsmcc
