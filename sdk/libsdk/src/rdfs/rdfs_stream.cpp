// Resource files as read-only DataStreams: the opener that DataStream_newRDFSStream calls.
#include "rdfs_stream.h"

#include "datastream.h"
#include "sdk_rdfs.h"

namespace {

long streamRead(void *context, long position, void *buffer, long n) {
  auto *file = static_cast<RdfsFile *>(context);
  if (position < 0 || position > 0x7fffffffL || sdk_rdfs_seek(file, static_cast<int>(position), 0) != 0) return -1;
  long total = 0;
  while (total < n) {
    long want = n - total;
    int got = sdk_rdfs_read(file, static_cast<char *>(buffer) + total, want > 0x7fffffffL ? 0x7fffffff : static_cast<int>(want));
    if (got <= 0) break;
    total += got;
  }
  return total;
}

long streamSize(void *context) { return sdk_rdfs_get_size(static_cast<RdfsFile *>(context)); }

void streamClose(void *context) { sdk_rdfs_close(static_cast<RdfsFile *>(context)); }

const DataStreamBacking kBacking = {streamRead, nullptr, streamSize, streamClose};

DataStream *openStream(const char *path, int kind) {
  RdfsFile *file = sdk_rdfs_open(path, kind);
  if (!file) return nullptr;
  DataStream *stream = DataStream_newBacked(&kBacking, file);
  if (!stream) sdk_rdfs_close(file);
  return stream;
}

}  // namespace

namespace rdfs {

void installStreamOpener(bool on) { DataStream_setRDFSOpener(on ? openStream : nullptr); }

}  // namespace rdfs
