// Finalising a complete module (see dsmcc_oc_biop.h): its blocks put in order, a chain of
// linked modules written as one file, a module the broadcaster compressed whole inflated, and
// the BIOP messages decoded into the tree and the cache; the module's received data released.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "datastream.h"
#include "dsmcc_oc_biop.h"
#include "dsmcc_oc_ctrl.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "oc_inflate.h"
#include "oc_reader.h"
#include "oc_store.h"
#include "sdk_ffs.h"
#include "sdk_print.h"

namespace {

using dsmcc::OcReader;

constexpr uint32_t kMagic = 0x42494F50;  // "BIOP"
constexpr int kSortTable = 4096;
constexpr uint32_t kInflateFiles = 1u << 6;  // bit 6: the module's bytes (or files) are zlib data
constexpr uint32_t kWholeBuffer = 0x100;     // every block of the module in one allocation
constexpr uint32_t kFinalizeBits = 0x200 | 0x400;
constexpr uint32_t kOneAllocationBelow = 0x25800;
constexpr uint32_t kHeapGatherMax = 0x10000;
constexpr uint16_t kDefaultBlockSize = 4066;

uint32_t linkPosition(const OCModule *m) { return (m->flags & OC_MODULE_FLAG_LINK_MASK) >> OC_MODULE_FLAG_LINK_SHIFT; }

// Frees the module's blocks: the one allocation of a whole-buffer module, else each block.
void freeStorage(OCModule *m) {
  if (m->flags & kWholeBuffer) {
    DVBC_FREE(m->blocks);
    m->flags &= ~kWholeBuffer;
  } else {
    for (OCDataBlock *b = m->blocks; b;) {
      OCDataBlock *next = b->next;
      DVBC_FREE(b);
      b = next;
    }
  }
  m->blocks = nullptr;
}

// Adapts a module-link writer to the data stream's sink.
struct LinkSink {
  OCModuleLinkWriter writer;
  void *context;
  static void sink(void *me, const uint8_t *piece, int length) {
    auto *s = static_cast<LinkSink *>(me);
    s->writer(s->context, piece, length);
  }
};

// A module of a link: the first opens the chain's file from its message header, every module
// appends its bytes, the last closes it. 0 or the finaliser's error number.
int finalizeLinked(DSMCCOCData *data, OCModule *m, OCDataStream *s) {
  DSMCCOCCtrl *c = data->controller;
  int64_t remaining = m->module_size;
  const uint32_t position = linkPosition(m);
  if (position == 1) {
    if (m->flags & OC_MODULE_FLAG_COMPRESSED)
      DVBC_LOG("[OC module] deal with zlib structure for standard compression!\n");
    uint32_t key = 0, contentLength = 0;
    const int header = skipBIOPMessageHeader(data, m, s, &key, &contentLength);
    OCFile *file = obtainFileByObjectKey(data, key);
    if (!file) return 3;
    file->moduleId = m->module_id;
    file->stamp = DSMCCOCData_nextStamp(data);
    if (dsmcc::givePlaceholder(data, file, key) < 0) {
      DVBC_LOG("[DVBCORE][OC/Module] full_path:%s!\n", "");
      return 4;
    }
    OCModuleLink *link = OCModule_obtainModuleLinkHandle(m, c);
    if (!link) return 3;
    link->objectKey = key;
    link->contentLength = contentLength;
    remaining -= header;
    DVBC_LOG("[DVBCORE][DSMCC][OCModule_finalize] got large file '%s', size=%d ================================== \n",
             file->fullPath, static_cast<int>(contentLength));
    if (m->link_writer && m->link_writer(m->link->context, reinterpret_cast<const uint8_t *>(file->fullPath),
                                         -static_cast<int>(std::min<uint32_t>(contentLength, 0x7FFFFFFF))) < 0)
      return 4;
  }
  OCModuleLink *link = m->link;
  if (!link) return 3;
  OCFile *file = obtainFileByObjectKey(data, link->objectKey);
  if (!file) return 3;
  DSMCCOCData_prepareSpace(data, file, remaining);
  if (m->link_writer) {
    LinkSink sink{m->link_writer, link->context};
    OCDataStream_readB(s, &sink, LinkSink::sink, static_cast<int>(std::max<int64_t>(remaining, 0)));
  } else {
    DVBC_LOG("deal with the data buffer within internal scope\n");
  }
  if (position == 3) {
    const uint32_t expected = link->contentLength;
    if (m->link_writer) m->link_writer(link->context, nullptr, 0);
    // The chain's file is ready only when it holds the whole content.
    DsmccCacheFile f{};
    int size = -1;
    if (DSMCC_fileOpen(nullptr, file->fullPath, "rb", &f) > 0) {
      size = sdk_ffs_file_size(f.flash);
      DSMCC_fileClose(&f);
    }
    if (size < 0 || static_cast<uint32_t>(size) < expected) {
      DVBC_LOG("[DVBCORE][DSMCC][OCModule_finalize] large file '%s' holds %d of %u bytes\n", file->fullPath, size,
               expected);
      dsmcc::fileNotSaved(data, file);
    } else {
      file->size = size;
      file->flags |= OCFILE_READY;
    }
  }
  return 0;
}

// Rebuilds the module's blocks from the inflated bytes at the inflate stream's read position:
// the bytes that could not be put into blocks.
int64_t rebuildBlocks(OCModule *m, DataStream *in, uint32_t size) {
  const uint16_t blockSize = m->block_size ? m->block_size : kDefaultBlockSize;
  const uint32_t count = (size + blockSize - 1) / blockSize;
  // Records in one allocation stay aligned for the block header.
  const size_t record = (sizeof(OCDataBlock) + blockSize + alignof(OCDataBlock) - 1) & ~(alignof(OCDataBlock) - 1);
  uint8_t *whole = nullptr;
  if (size < kOneAllocationBelow && count > 0) {
    whole = static_cast<uint8_t *>(DVBC_CALLOC(count, record));
    if (!whole)
      DVBC_BREAKPOINT("[DVBCORE][DSMCC][OC] failed to allocate whole %d bytes buffer for decompressed module.\n",
                      static_cast<int>(count * record));
    else
      m->flags |= kWholeBuffer;
  }
  int64_t left = size;
  OCDataBlock *last = nullptr;
  for (uint32_t i = 0; i < count && left > 0; ++i) {
    auto *b = whole ? reinterpret_cast<OCDataBlock *>(whole + i * record)
                    : static_cast<OCDataBlock *>(DVBC_MALLOC(record));
    if (!b) break;
    b->data = reinterpret_cast<uint8_t *>(b + 1);
    const long n = DataStream_read(in, b->data, std::min<int64_t>(left, blockSize));
    if (n <= 0) {
      DVBC_LOG("[DVBCORE][OC/Module] nbytes = %d!\n", static_cast<int>(n));
      if (!whole) DVBC_FREE(b);
      break;
    }
    b->block_number = static_cast<uint16_t>(i);
    b->length = static_cast<uint16_t>(n);
    b->next = nullptr;
    b->prev = last;
    if (last) last->next = b;
    else m->blocks = b;
    last = b;
    left -= n;
  }
  m->blocks_received = static_cast<uint16_t>(std::min<uint32_t>(count, 0xFFFF));
  return left;
}

// Inflates a module the broadcaster compressed whole and rebuilds its blocks from the result:
// 0, 4 (not inflated whole, or not put into blocks whole) or 5 (no memory to gather it).
int inflateModule(DSMCCOCData *data, OCModule *m) {
  OCDataStream s{};
  s.first = m->blocks;
  std::vector<uint8_t> buffer;
  DataStream *chunked = nullptr;
  int gathered = 0;
  if (m->data_size <= kHeapGatherMax) {
    buffer.resize(m->data_size);
    gathered = OCDataStream_readA(&s, buffer.data(), nullptr, static_cast<int>(m->data_size));
  } else if ((chunked = DataStream_new(0x4000)) != nullptr) {
    gathered = OCDataStream_readA(&s, nullptr, chunked, static_cast<int>(m->data_size));
  } else {
    DVBC_LOG("[DVBCORE][OC/Module] flag_error = %d!\n", 5);
    return 5;
  }
  if (static_cast<uint32_t>(gathered) != m->data_size)
    DVBC_LOG("[DVBCORE][OC/Module] module->dataSize = %d!\n", static_cast<int>(m->data_size));
  const int64_t start = sdk_time_getMs();
  DataStream_reset(data->inflateStream);
  const int z = dsmcc::inflateInto(data->inflateStream, chunked ? nullptr : buffer.data(),
                                   static_cast<size_t>(std::max(gathered, 0)), chunked);
  DataStream_delete(chunked);
  int64_t left = 0;
  if (z == 0) {
    const auto inflated = static_cast<uint32_t>(DataStream_getTotalSize(data->inflateStream));
    DVBC_LOG("[DVBCORE][DSMCC]     uncompressed size=%d. zlib_uncompress tmnow=%d spaned %d ms \n",
             static_cast<int>(inflated), static_cast<int>(sdk_time_getMs()), static_cast<int>(sdk_time_getMs() - start));
    DataStream_seek(data->inflateStream, 0, DATASTREAM_SEEK_SET);
    OCModule_freeDataBlocks(m);
    m->module_size = m->data_size = inflated;
    left = rebuildBlocks(m, data->inflateStream, inflated);
    m->flags &= ~kInflateFiles;
  } else {
    left = std::max(gathered, 0);
  }
  if (left <= 0) return 0;
  m->data_size -= static_cast<uint32_t>(std::min<int64_t>(left, m->data_size));
  m->module_size -= static_cast<uint32_t>(std::min<int64_t>(left, m->module_size));
  DVBC_BREAKPOINT("[DVBCORE][DSMCC][OCmodule]remained size=%d! ============== \n", static_cast<int>(left));
  return 4;
}

// A module whose bytes are one zlib stream (a zlib header, not a BIOP message): a module
// compressed whole as the DII's compressed-module descriptor announces in the standard form.
bool isZlibStream(const OCModule *m) {
  const OCDataBlock *b = m->blocks;
  if (!b || b->length < 2) return false;
  const unsigned cmf = b->data[0], flg = b->data[1];
  return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (cmf << 8 | flg) % 31 == 0;
}

// Whether the module is inflated whole before it is decoded or written: a compressed module
// with an id of 1 to 15 under the broadcaster's convention, and any compressed module whose
// bytes are one zlib stream. Other compressed modules carry their files compressed one by one.
bool inflatedWhole(const DSMCCOCData *data, const OCModule *m) {
  if (!(m->flags & OC_MODULE_FLAG_COMPRESSED) || !data->inflateStream) return false;
  const DSMCCOCCtrl *c = data->controller;
  const bool convention = c && (c->flags & DSMCC_OC_FLAG_BROADCASTER_CONVENTION);
  if (convention && m->module_id > 0 && m->module_id < 16 && linkPosition(m) == 0) return true;
  return isZlibStream(m);
}

}  // namespace

extern "C" int sortDataBlock(OCModule *m) {
  if (!m) return -2;
  if (!m->blocks) {
    DVBC_BREAKPOINT("[DVBCORE][DSMCC][OC/Module] module has no data for sorting: moduleId=0x%x!\n", m->module_id);
    return -2;
  }
  if (m->blocks_received != m->last_section_number + 1u)
    DVBC_LOG("[DVBCORE][sortDataBlock]section_count_recv = %d!\n", m->blocks_received);
  std::vector<OCDataBlock *> table(kSortTable, nullptr);
  bool beyond = false;
  int count = 0;
  for (OCDataBlock *b = m->blocks; b;) {
    OCDataBlock *next = b->next;
    if (b->block_number >= kSortTable) {
      DVBC_LOG("[DVBCORE][DSMCC][OC/Module] block number %d cannot be sorted\n", b->block_number);
      beyond = true;
    }
    if (b->block_number < kSortTable && !table[b->block_number]) {
      table[b->block_number] = b;
      ++count;
    } else if (b->block_number < kSortTable) {
      // A second copy of a block: unlinked and freed, so that the list holds each block once.
      DVBC_BREAKPOINT("[DVBCORE][DSMCC][OC/Module] sort error!\n");
      if (b->prev) b->prev->next = b->next;
      else m->blocks = b->next;
      if (b->next) b->next->prev = b->prev;
      if (!(m->flags & kWholeBuffer)) DVBC_FREE(b);
    }
    b = next;
  }
  int missing = -1;
  for (int i = 0; i < std::min<int>(m->blocks_received, kSortTable); ++i) {
    if (table[static_cast<size_t>(i)]) continue;
    DVBC_LOG("[DVBCORE][OC/Module] array[%d]==NULL!\n", i);
    if (missing < 0) missing = i;
  }
  if (m->blocks_received > kSortTable && missing < 0) missing = kSortTable;
  if (missing >= 0 || beyond || count == 0) {
    DVBC_BREAKPOINT("[DVBCORE][DSMCC][OC/Module] module has no data for sorting: err block=%d!\n",
                    missing >= 0 ? missing : count);
    return -1;
  }
  // Relinked in block-number order; blocks above blocks_received follow in order too.
  OCDataBlock *last = nullptr;
  for (OCDataBlock *b : table) {
    if (!b) continue;
    b->prev = last;
    b->next = nullptr;
    if (last) last->next = b;
    else m->blocks = b;
    last = b;
  }
  return 0;
}

extern "C" int OCModule_freeDataBlocks(OCModule *m) {
  if (!m) return 0;
  const bool whole = (m->flags & kWholeBuffer) != 0;
  freeStorage(m);
  m->data_size = 0;
  m->blocks_received = 0;
  m->flags &= ~(OC_MODULE_FLAG_COMPLETE | OC_MODULE_FLAG_RECEIVE_AGAIN);
  DVBC_LOG("[DVBCORE][OC] module 0x%x freed data blocks. flag_used_whole_buffer=%d\n", m->module_id, whole ? 1 : 0);
  return 0;
}

extern "C" void OCModule_releaseData(OCModule *m) {
  if (!m) return;
  freeStorage(m);
  m->data_size = 0;
  m->blocks_received = 0;
  m->flags &= ~OC_MODULE_FLAG_COMPLETE;
}

extern "C" int skipBIOPMessageHeader(DSMCCOCData *, OCModule *, OCDataStream *s, uint32_t *objectKey,
                                     uint32_t *contentLength) {
  uint8_t buffer[BIOP_PEEK];
  const int peeked = std::max(OCDataStream_readA(s, buffer, nullptr, BIOP_PEEK), 0);
  OcReader r(buffer, buffer + peeked);
  const uint32_t magic = r.u32();
  if (magic != kMagic) DVBC_LOG("[DVBCORE][skipBIOPMessageHeader]magic = 0x%x!\n", magic);
  r.skip(8);
  const uint32_t keyLength = r.u8();
  uint32_t key = 0;
  if (keyLength == 4) {
    key = r.u32();
  } else {
    key = r.u16();
    if (keyLength != 2) DVBC_LOG("[DVBCORE][skipBIOPMessageHeader]key = 0x%x!\n", key);
  }
  r.skip(8);
  r.skip(r.u16());
  const uint32_t contexts = r.u8();
  for (uint32_t i = 0; i < contexts && r.ok(); ++i) {
    DVBC_LOG("[DVBCORE][skipBIOPMessageHeader]contextId = 0x%x!\n", r.u32());
    r.skip(r.u16());
  }
  r.u32();  // messageBody_length
  const uint32_t content = r.u32();
  // A header that does not fit its first 256 bytes (or the module) consumes them all.
  const int header = r.ok() ? static_cast<int>(r.here() - buffer) : peeked;
  OCDataStream_rewind(s, peeked - header);
  if (objectKey) *objectKey = key;
  if (contentLength) *contentLength = r.ok() ? content : 0;
  return header;
}

extern "C" int OCModule_finalize(DSMCCOCData *data, OCModule *m) {
  if (!data || !m) return -1;
  DSMCCOCCtrl *c = data->controller;
  const uint32_t moduleSize = m->module_size;
  int error = 0;
  if (sortDataBlock(m) != 0) {
    DVBC_BREAKPOINT("[DVBCORE][DSMCC][OCModule_finalize] failed to sort data block!!!\n");
    error = 1;
  } else if (linkPosition(m) != 0) {
    // A linked module compressed whole is inflated first, so that the chain's file gets the
    // file's bytes rather than the compressed ones.
    if (inflatedWhole(data, m)) error = inflateModule(data, m);
    if (!error) {
      OCDataStream s{};
      s.first = m->blocks;
      error = finalizeLinked(data, m, &s);
    }
  } else {
    if (inflatedWhole(data, m)) error = inflateModule(data, m);
    if (error != 5) {
      m->flags &= ~OC_MODULE_FLAG_DIRECTORY;
      OCDataStream s{};
      s.first = m->blocks;
      for (int64_t consumed = 0; consumed < m->module_size;) {
        const int n = decodeBIOPMessage(data, m, &s);
        if (n <= 0) {
          DVBC_BREAKPOINT("[DVBCORE][DSMCC][OCModule_finalize] failed to decode BIOP message!!! ret=%d\n", n);
          error = 2;
          break;
        }
        consumed += n;
      }
    }
  }
  OCModule_freeDataBlocks(m);
  m->module_size = moduleSize;
  if (error && c) OCModule_errorHandling(m, c);
  if (error) m->flags &= ~OC_MODULE_FLAG_READY;
  else m->flags |= OC_MODULE_FLAG_READY;
  m->flags &= ~kFinalizeBits;
  return -error;
}

extern "C" int decompressFile(DSMCCOCData *data, OCFile *file, int descriptor) {
  if (!data || !file || !file->fullPath || !(file->flags & OCFILE_COMPRESSED) || descriptor <= 0) return descriptor;
  const int size = sdk_ffs_file_size(descriptor);
  auto *buffer = static_cast<uint8_t *>(DVBC_MALLOC(static_cast<size_t>(std::max(size, 1))));
  if (size < 0 || !buffer) {
    DVBC_BREAKPOINT("[DVBCORE][DSMCC][OC file] cann't allocate %d bytes for decompressing file!\n", size);
    DVBC_FREE(buffer);
    return descriptor;
  }
  int got = 0;
  while (got < size) {
    const int n = sdk_ffs_file_read(descriptor, buffer + got, size - got);
    if (n <= 0) {
      DVBC_LOG("[DVBCORE][decompressFile] break out!!!\n");
      break;
    }
    got += n;
  }
  sdk_ffs_file_close(descriptor);
  int z = -4;  // zlib's Z_MEM_ERROR: no inflate stream
  if (data->inflateStream) {
    DataStream_reset(data->inflateStream);
    z = dsmcc::inflateInto(data->inflateStream, buffer, static_cast<size_t>(got), nullptr);
  }
  DVBC_FREE(buffer);
  if (z != 0) {
    DVBC_LOG("[DVBCORE][decompressFile] retz = %d !\n", z);
  } else {
    // Inflated under a name of its own beside the file and moved over it only when whole, so
    // that a cache that runs full leaves the compressed file as it was, marked for the next open.
    char temporary[OC_PATH_BUFFER];
    const char *slash = std::strrchr(file->fullPath, '/');
    const int dirLength = slash ? static_cast<int>(slash - file->fullPath) + 1 : 0;
    const int n = std::snprintf(temporary, sizeof temporary, "%.*s.inflate-%x.tmp", dirLength, file->fullPath,
                                file->objectKey);
    const long inflated = DataStream_getTotalSize(data->inflateStream);
    DataStream_seek(data->inflateStream, 0, DATASTREAM_SEEK_SET);
    bool whole = false;
    if (n > 0 && n < static_cast<int>(sizeof temporary)) {
      DSMCCOCData_prepareSpace(data, file, inflated);
      const int out = sdk_ffs_file_open(temporary, "w");
      if (out > 0) {
        uint8_t piece[2048];
        long written = 0;
        for (;;) {
          const long r = DataStream_read(data->inflateStream, piece, sizeof piece);
          if (r <= 0) break;
          const int w = sdk_ffs_file_write(out, piece, static_cast<int>(r));
          if (w > 0) written += w;
          if (w != r) break;
        }
        sdk_ffs_file_close(out);
        whole = written == inflated &&
                DSMCC_fileRename(nullptr, temporary, file->fullPath, SDK_FFS_KIND_CACHE) >= 0;
      }
      if (!whole) {
        DVBC_LOG("[DVBCORE][decompressFile] '%s' not inflated whole: kept compressed\n", file->fullPath);
        sdk_ffs_file_remove(temporary, SDK_FFS_KIND_CACHE);
      }
    }
    if (whole) {
      file->flags &= ~OCFILE_COMPRESSED;
      file->size = static_cast<int32_t>(inflated);
    }
  }
  const int reopened = sdk_ffs_file_open(file->fullPath, "r");
  if (reopened <= 0) DVBC_LOG("[DVBCORE][decompressFile] fd0<=0 !\n");
  return reopened;
}
