// BIOP messages of a finalised module applied to the object tree (see dsmcc_oc_biop.h).
#include "dsmcc_oc_biop.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dsmcc_ior.h"
#include "dsmcc_memory.h"
#include "dsmcc_oc_ctrl.h"
#include "dvbc_log.h"
#include "datastream.h"
#include "dvbcore_interface.h"
#include "dvbcore_mem.h"
#include "oc_inflate.h"
#include "oc_reader.h"
#include "oc_store.h"
#include "sdk_ffs.h"
#include "sdk_print.h"

namespace {

using dsmcc::OcReader;

constexpr uint32_t kMagic = 0x42494F50;  // "BIOP"
constexpr uint32_t kTransactionOfGateway = 1u << 5;

// Bytes of the chain after the stream's read position.
int64_t remaining(const OCDataStream *s) {
  int64_t n = 0;
  const OCDataBlock *b = s->current ? s->current : s->first;
  if (!b) return 0;
  n = b->length - (s->current ? s->offset : 0);
  for (b = b->next; b; b = b->next) n += b->length;
  return n;
}

// The binding-level differences of gateway and directory messages.
struct Flavour {
  bool gateway;
  const char *componentsLog, *kindLengthLog, *nameLog;
  int noDir, noFile, noEvent, noTransaction;
};
constexpr Flavour kDir{false, "[DVBCORE][decodeBIOPMessage]countComponents=%d!\n",
                       "[DVBCORE][decodeBIOPMessage]kindLength=%d!\n", "[DVBCORE][decodeBIOPMessage]ename == NULL!\n",
                       -4, -5, -6, -7};
constexpr Flavour kSrg{true, "[DVBCORE][decodeBIOP_srg]countComponents=%d !!\n",
                       "[DVBCORE][decodeBIOP_srg]kindLength = %d !\n", "[DVBCORE][decodeBIOP_srg]ename==NULL !!\n",
                       -3, -4, 0, -5};

void poolFree(char *p) {
  if (p) dsmcc_free(p, __FILE__, __LINE__);
}

// The first component's name as a pool string, trailing zero bytes dropped; null (logged) for
// an empty or unsafe name, which makes no object.
char *bindingName(const uint8_t *id, int length, const Flavour &f, int &nameLength) {
  while (length > 0 && id[length - 1] == 0) --length;
  if (!OCName_isSafe(reinterpret_cast<const char *>(id), length)) {
    DVBC_LOG("[DVBCORE][DSMCC][BIOP] binding name refused: '%.*s' (%d bytes)\n", length > 0 ? length : 0,
             reinterpret_cast<const char *>(id), length);
    return nullptr;
  }
  auto *name = static_cast<char *>(dsmcc_malloc(static_cast<size_t>(length) + 1, __FILE__, __LINE__));
  if (!name) {
    DVBC_LOG("%s", f.nameLog);
    return nullptr;
  }
  std::memcpy(name, id, static_cast<size_t>(length));
  name[length] = '\0';
  nameLength = length;
  return name;
}

// Gives a record the binding's name unless it has one: a directory met again under another
// name keeps its first.
template <typename T>
void giveName(T *record, char *name, int nameLength) {
  if (record->name) {
    poolFree(name);
    return;
  }
  record->name = name;
  record->nameLength = static_cast<uint8_t>(nameLength);
}

// The bindings of a gateway or directory message below `parent`: bytes consumed from the
// bindings count on, or a negative error; 0 when a binding runs past `end`.
int decodeBindings(DSMCCOCData *data, OCDir *parent, const uint8_t *body, const uint8_t *end, const Flavour &f) {
  OcReader r(body, end);
  const uint32_t count = r.u16();
  bool havePrevious = false;
  uint32_t previous = 0;
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    const uint32_t components = r.u8();
    if (components != 1) DVBC_LOG(f.componentsLog, static_cast<int>(components));
    const uint8_t *id = nullptr;
    int idLength = 0;
    uint32_t kind = 0;
    for (uint32_t c = 0; c < components && r.ok(); ++c) {
      const uint32_t length = r.u8();
      const uint8_t *at = r.here();
      if (!r.skip(length)) break;
      const uint32_t kindLength = r.u8();
      if (kindLength != 4) DVBC_LOG(f.kindLengthLog, static_cast<int>(kindLength));
      OcReader k = r.sub(kindLength);
      if (c == 0) {
        id = at;
        idLength = static_cast<int>(length);
        const uint32_t used = std::min<uint32_t>(kindLength, 4);
        for (uint32_t n = 0; n < used; ++n) kind = kind << 8 | k.u8();
        // A kind shorter than 4 bytes is left-aligned; an empty one stays 0 (no 32-bit shift).
        if (used) kind <<= 8 * (4 - used);
      }
    }
    r.u8();  // bindingType
    if (!r.ok()) break;
    IOR ior{};
    const int used = IOR_decode(&ior, r.here(), end);
    if (used <= 0) return used;
    r.skip(static_cast<size_t>(used));
    r.skip(r.u16());  // the binding's objectInfo
    if (!r.ok()) break;
    int nameLength = 0;
    char *name = id ? bindingName(id, idLength, f, nameLength) : nullptr;
    if (!name) {
      if (!id) DVBC_LOG("[DVBCORE][DSMCC][BIOP] binding without a name skipped\n");
      continue;
    }
    const BIOPProfile &p = ior.profile;
    if (kind == BIOP_KIND_DIR) {
      OCDir *d = obtainDirByObjectkey(data, p.object_key);
      if (!d) {
        poolFree(name);
        return f.noDir;
      }
      d->moduleId = p.module_id;
      d->parent = parent;
      giveName(d, name, nameLength);
      OCDir_addSubdir(parent, d);
    } else if (kind == BIOP_KIND_FIL) {
      OCFile *file = obtainFileByObjectKey(data, p.object_key);
      if (!file) {
        poolFree(name);
        return f.noFile;
      }
      file->parent = parent;
      giveName(file, name, nameLength);
      file->moduleId = p.module_id;
      OCDir_addSubModuleId(parent, p.module_id);
      OCDir_addSubfile(parent, file);
    } else if (kind == BIOP_KIND_STE) {
      poolFree(name);
      if (f.gateway) {
        DVBC_LOG("[DVBCORE][DSMCC]%s(%d) :StreamEvent object found\n", __func__, __LINE__);
      } else {
        // The first stream-event object gives the controller the object that times the events.
        if (data->controller) DSMCCOCCtrl_obtainStreamDescriptor(data->controller);
        const auto key = static_cast<int32_t>(p.object_key);
        OCStreamEvent *e = DSMCCOCData_findStreamEvent(data, key);
        if (!e) e = DSMCCOCData_obtainStreamEvent(data, key);
        if (!e) return f.noEvent;
        e->moduleId = p.module_id;
      }
    } else {
      poolFree(name);
      DVBC_LOG("[DVBCORE][decodeBIOPMessage]ekindId=%d!\n", static_cast<int>(kind));
    }
    if ((!havePrevious || p.transaction_id != previous) && (p.transaction_id & 0xFFFE) != 0 && data->controller) {
      OCTransaction *t = obtainTransaction(data->controller, p.transaction_id);
      if (!t) return f.noTransaction;
      t->association_tag = p.association_tag;
      if (f.gateway) t->flags |= kTransactionOfGateway;
    }
    havePrevious = true;
    previous = p.transaction_id;
  }
  if (!r.ok()) {
    DVBC_LOG("[DVBCORE][DSMCC][BIOP] bindings run past the message (object 0x%x)\n", parent->objectKey);
    return 0;
  }
  parent->flags |= OCDIR_DECODED;
  return static_cast<int>(r.here() - body);
}

// ---- File messages ----

constexpr uint32_t kModuleInflateFiles = 1u << 6;  // the module's files carry zlib data
constexpr int kRetryRoom = 0x20000;
constexpr int kCopyPiece = 0x2000;
constexpr size_t kStackContent = 0x2000;
constexpr size_t kHeapContent = 0x10000;
constexpr int kCacheFull = -5;

// The file time of a file's objectInfo: ContentSize, then descriptors; tag 0xF5 holds it.
int32_t fileTimeOf(const uint8_t *info, size_t length) {
  OcReader r(info, info + length);
  if (!r.skip(8)) return 0;
  int32_t time = 0;
  while (r.ok() && r.left() >= 2) {
    const uint32_t tag = r.u8();
    OcReader d = r.sub(r.u8());
    if (tag == 0xF5 && d.has(4)) time = static_cast<int32_t>(d.u32());
  }
  return time;
}

// Writes into an open cache file until the first short write, remembering what happened.
struct CacheWriter {
  DsmccCacheFile file{};
  int64_t written = 0;
  int lastResult = 0;
  bool failed = false;

  bool open(const char *path) {
    // The directories on the way may not exist yet: the cache creates none by itself.
    char dir[OC_PATH_BUFFER];
    const char *slash = std::strrchr(path, '/');
    if (slash && slash > path && static_cast<size_t>(slash - path) < sizeof dir) {
      std::memcpy(dir, path, static_cast<size_t>(slash - path + 1));
      dir[slash - path + 1] = '\0';
      if (!sdk_ffs_dir_exist(dir)) sdk_ffs_dir_create_path(dir);
    }
    if (DSMCC_fileOpen(nullptr, path, "wb", &file) <= 0) {
      DVBC_LOG("[DVBCORE][decodeBIOPMessage]fd<=0!\n");
      file = DsmccCacheFile{};
      failed = true;
      return false;
    }
    return true;
  }
  void write(const uint8_t *piece, int length) {
    if (failed || length <= 0) return;
    const int n = DSMCC_fileWrite(&file, piece, length);
    if (n > 0) written += n;
    if (n != length) {
      DVBC_BREAKPOINT("[DVBCORE][DSMCC][flag_write_error]write error ret= %d \n", n);
      lastResult = n;
      failed = true;
    }
  }
  static void sink(void *context, const uint8_t *piece, int length) {
    static_cast<CacheWriter *>(context)->write(piece, length);
  }
  void close() {
    if (file.flash > 0) DSMCC_fileClose(&file);
    file = DsmccCacheFile{};
  }
};

// How a file of a compressed module is stored.
enum class Storing { Plain, Inflate, Marked };

Storing storingOf(const DSMCCOCData *data, const OCModule *module, const OCFile *file) {
  if (!(module->flags & kModuleInflateFiles)) return Storing::Plain;
  const DSMCCOCCtrl *c = data->controller;
  if (!c || !(c->flags & DSMCC_OC_FLAG_BROADCASTER_CONVENTION)) return Storing::Inflate;
  if (module->module_id <= 15) return Storing::Marked;
  // A placeholder path ("unknown-file_<key>.dat") says nothing of the file's kind: the name a
  // directory gave it does, so that the file is stored the same way whether or not the paths
  // were made before its module came.
  const bool placeholder = !file->fullPath || (file->flags & OCFILE_GENERATED_PATH);
  const char *path = placeholder && file->name ? file->name : file->fullPath;
  const char *dot = path ? std::strrchr(path, '.') : nullptr;
  if (dot && c->incompressible_ext && strcasestr(c->incompressible_ext, dot)) return Storing::Plain;
  return Storing::Inflate;
}

// Stores `length` content bytes at the stream's position unchanged: 1 stored whole, 0 not.
int storePlain(DSMCCOCData *data, OCFile *file, OCDataStream *stream, int length) {
  DSMCCOCData_prepareSpace(data, file, length);
  CacheWriter w;
  const bool opened = w.open(file->fullPath);
  OCDataStream_readB(stream, opened ? &w : nullptr, opened ? CacheWriter::sink : nullptr, length);
  w.close();
  file->size = static_cast<int32_t>(w.written);
  return opened && !w.failed && w.written == length;
}

// Inflates `length` content bytes at the stream's position into the file: 1 stored whole, 0
// not stored whole, -10 the content did not inflate.
int storeInflated(DSMCCOCData *data, OCFile *file, OCDataStream *stream, int length) {
  DataStream *out = data->inflateStream;
  int extra = 0;
  for (int attempt = 0;; ++attempt) {
    CacheWriter w;
    if (!w.open(file->fullPath)) {
      OCDataStream_readA(stream, nullptr, nullptr, length);
      file->size = 0;
      return 0;
    }
    // Content up to 64 KiB is read into a buffer, larger content into a chunked stream.
    uint8_t small[kStackContent];
    std::vector<uint8_t> heap;
    DataStream *chunked = nullptr;
    uint8_t *buffer = nullptr;
    int got = 0;
    if (static_cast<size_t>(length) <= kStackContent) {
      buffer = small;
    } else if (static_cast<size_t>(length) <= kHeapContent) {
      heap.resize(static_cast<size_t>(length));
      buffer = heap.data();
    } else {
      chunked = DataStream_new(0x4000);
    }
    if (buffer) got = OCDataStream_readA(stream, buffer, nullptr, length);
    else if (chunked) got = OCDataStream_readA(stream, nullptr, chunked, length);
    if (got != length) DVBC_LOG("[DVBCORE][decodeBIOPMessage]nbytes=%d!\n", got);
    int z = -4;  // zlib's Z_MEM_ERROR: no inflate stream, or no memory for the content
    if (out && (buffer || chunked)) {
      DataStream_reset(out);
      z = dsmcc::inflateInto(out, buffer, static_cast<size_t>(std::max(got, 0)), chunked);
    }
    DataStream_delete(chunked);
    if (z != 0) {
      DVBC_LOG("[DVBCORE][decodeBIOPMessage]retz=%d!\n", z);
      w.close();
      DSMCC_fileRemove(nullptr, file->fullPath, SDK_FFS_KIND_CACHE);
      file->size = 0;
      return -10;
    }
    const long inflated = DataStream_getTotalSize(out);
    DataStream_seek(out, 0, DATASTREAM_SEEK_SET);
    DSMCCOCData_prepareSpace(data, file, inflated + extra);
    uint8_t piece[kCopyPiece];
    for (long left = inflated; left > 0 && !w.failed;) {
      const long n = DataStream_read(out, piece, std::min<long>(left, kCopyPiece));
      if (n <= 0) break;
      w.write(piece, static_cast<int>(n));
      left -= n;
    }
    w.close();
    file->size = static_cast<int32_t>(w.written);
    if (!w.failed && w.written == inflated) return 1;
    // A full cache is asked once more for 128 KiB more room, when the content is still at hand
    // in a buffer.
    if (buffer && w.lastResult == kCacheFull && attempt == 0) {
      DSMCC_fileRemove(nullptr, file->fullPath, SDK_FFS_KIND_CACHE);
      file->size = 0;
      extra += kRetryRoom;
      OCDataStream_rewind(stream, length);
      continue;
    }
    return 0;
  }
}

// The file-module mapping: "Thumbs.db" (without case) in the root of a carousel under the
// broadcaster's convention, by its full path or, while it has a placeholder path (its module
// is the one being decoded), by its name and parent.
bool isMappingFile(const DSMCCOCData *data, const OCFile *file) {
  const DSMCCOCCtrl *c = data->controller;
  if (!c || !(c->flags & DSMCC_OC_FLAG_BROADCASTER_CONVENTION)) return false;
  constexpr char kName[] = "Thumbs.db";
  if (file->fullPath && !(file->flags & OCFILE_GENERATED_PATH))
    return std::strlen(file->fullPath) > 10 && strcasecmp(file->fullPath + 10, kName) == 0;
  return file->name && file->nameLength == sizeof kName - 1 && strncasecmp(file->name, kName, sizeof kName - 1) == 0 &&
         data->numGateways > 0 && file->parent == data->gateways[0];
}

// A file message whose header (objectInfo at `info`) is decoded and whose content length
// starts at the stream's position: the content stored under the file's path.
int decodeFile(DSMCCOCData *data, OCModule *module, OCDataStream *stream, uint32_t objectKey, const uint8_t *info,
               size_t infoLength, int contentLength) {
  OCFile *file = obtainFileByObjectKey(data, objectKey);
  if (!file) return -8;
  file->moduleId = module->module_id;
  file->fileTime = fileTimeOf(info, infoLength);
  file->stamp = DSMCCOCData_nextStamp(data);
  // A file the stock application's carousel kept through its dynamic module's new version is
  // announced (again) once the new content is stored: the announcement made when the version
  // changed found the old content still in the cache.
  const bool keptUpdate = (file->flags & OCFILE_READY) && (module->flags & OC_MODULE_FLAG_DYNAMIC) &&
                          data->controller && (data->controller->flags2 & DSMCC_OC_FLAGS2_STOCK);
  if (file->flags & OCFILE_READY) {
    // The placeholder-path bit stays: it says where the name and path are kept.
    file->flags &= ~(OCFILE_READY | OCFILE_CHANGED | OCFILE_COMPRESSED);
    if (data->controller) DSMCCOCCtrl_doFileReset(data->controller, file);
    DVBC_LOG("[DVBCORE][DSMCC][BIOP:file] file '%s' ready,  update it and notify applications.. \n",
             file->fullPath ? file->fullPath : "");
  }
  if (dsmcc::givePlaceholder(data, file, objectKey) < 0) {
    DVBC_LOG("[DVBCORE][decodeBIOPMessage]full_path==NULL!\n");
    return -20;
  }
  int stored = 0;
  switch (storingOf(data, module, file)) {
    case Storing::Inflate:
      stored = storeInflated(data, file, stream, contentLength);
      if (stored < 0) return stored;
      break;
    case Storing::Marked:
      stored = storePlain(data, file, stream, contentLength);
      file->flags |= OCFILE_COMPRESSED;
      break;
    case Storing::Plain:
      stored = storePlain(data, file, stream, contentLength);
      file->flags &= ~OCFILE_COMPRESSED;
      break;
  }
  // The two kinds of file the carousel reads itself: the content is read again and parsed.
  if (isMappingFile(data, file) && OCDataStream_rewind(stream, contentLength) >= 0) parseFileModuleMapping(data, stream, contentLength);
  if ((module->flags & OC_MODULE_FLAG_TIME_STAMP) && OCDataStream_rewind(stream, contentLength) >= 0)
    parseFileTimeInfo(data, stream, contentLength);
  if (!stored) {
    dsmcc::fileNotSaved(data, file);
    return 1;
  }
  file->flags |= OCFILE_READY;
  if (keptUpdate) {
    file->flags |= OCFILE_CHANGED;
    data->flags |= DSMCC_OCDATA_FILES_CHANGED;
  }
  return 1;
}

// ---- Stream-event messages ----

void releaseEventNames(OCStreamEvent *e) {
  for (int n = 0; n < e->numNames; ++n) poolFree(e->eventNames ? e->eventNames[n] : nullptr);
  DVBC_FREE(e->eventNames);
  DVBC_FREE(e->eventIds);
  e->eventNames = nullptr;
  e->eventIds = nullptr;
  e->numNames = 0;
}

// A stream-event message (whole, from `info` and `body` to `end`): its duration, names and
// event ids into the record of its key. 1, 0 when a field runs past its part, -6 no memory.
int decodeStreamEvent(DSMCCOCData *data, uint32_t objectKey, const uint8_t *info, size_t infoLength,
                      const uint8_t *body, const uint8_t *end) {
  OcReader r(info, info + infoLength);
  r.skip(r.u8());  // aDescription
  const auto seconds = static_cast<int32_t>(r.u32());
  const auto micro = static_cast<int32_t>(r.u32());
  r.skip(3);  // audio, video, data
  if (!r.ok()) return 0;
  OCStreamEvent *e = DSMCCOCData_findStreamEvent(data, static_cast<int32_t>(objectKey));
  if (!e) {
    DVBC_LOG("[DVBCORE][decodeBIOPMessage]currEvent==NULL!\n");
    return 1;
  }
  e->duration = static_cast<uint64_t>(static_cast<int64_t>(seconds) * 1000 + micro / 1000);
  // A message met again (a new module version) names the events afresh.
  releaseEventNames(e);
  const uint32_t count = r.u16();
  if (!r.ok()) return 0;
  if (count) {
    e->eventNames = static_cast<char **>(DVBC_CALLOC(count, sizeof(char *)));
    if (!e->eventNames) return -6;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t length = r.u8();
    const uint8_t *at = r.here();
    if (!r.skip(length)) return 0;
    auto *name = static_cast<char *>(dsmcc_malloc(length + 1, __FILE__, __LINE__));
    if (!name) return -6;
    std::memcpy(name, at, length);
    name[length] = '\0';
    e->eventNames[e->numNames++] = name;
  }
  OcReader b(body, end);
  const uint32_t taps = b.u8();
  if (taps) DVBC_LOG("[DVBCORE][decodeBIOPMessage]countTaps=%d!\n", static_cast<int>(taps));
  for (uint32_t i = 0; i < taps && b.ok(); ++i) {
    b.skip(6);
    b.skip(b.u8());
  }
  const uint32_t ids = b.u8();
  if (!b.ok()) return 0;
  if (ids != 1) DVBC_LOG("[DVBCORE][decodeBIOPMessage]countEventIds=%d!\n", static_cast<int>(ids));
  if (static_cast<int>(ids) != e->numNames)
    DVBC_LOG("[DVBCORE][decodeBIOPMessage]currEvent->numEventIds=%d!\n", static_cast<int>(ids));
  if (e->numNames > 0) {
    e->eventIds = static_cast<uint16_t *>(DVBC_CALLOC(static_cast<size_t>(e->numNames), sizeof(uint16_t)));
    if (!e->eventIds) return -6;
  }
  for (uint32_t i = 0; i < ids; ++i) {
    const auto id = static_cast<uint16_t>(b.u16());
    if (!b.ok()) return 0;
    if (static_cast<int>(i) < e->numNames) e->eventIds[i] = id;
  }
  return 1;
}

// Moves the read position to the end of a message of `total` bytes of which `peeked` are read.
void toEnd(OCDataStream *stream, int peeked, int64_t total) {
  if (peeked > total) OCDataStream_rewind(stream, peeked - static_cast<int>(total));
  else if (peeked < total) OCDataStream_readA(stream, nullptr, nullptr, static_cast<int>(total - peeked));
}

}  // namespace

extern "C" int decodeBIOP_srg(DSMCCOCData *data, uint32_t objectKey, const uint8_t *body, const uint8_t *end) {
  OCDir *gateway = DSMCCOCData_obtainGateway(data, objectKey, 0);
  if (!gateway) return -1;
  const DSMCCOCCtrl *c = data->controller;
  DVBC_LOG("[DVBCORE][DSMCC][BIOP::srg] (0x%x) PID=0x%x objectKey=%x bindings=%d \n",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(gateway)), c ? c->pid : 0, objectKey,
           end - body >= 2 ? body[0] << 8 | body[1] : 0);
  return decodeBindings(data, gateway, body, end, kSrg);
}

extern "C" int decodeBIOPMessage(DSMCCOCData *data, OCModule *module, OCDataStream *stream) {
  if (!data || !module || !stream || !data->workBuffer) return 0;
  uint8_t *work = data->workBuffer;
  const int peeked = OCDataStream_readA(stream, work, nullptr, BIOP_PEEK);
  OcReader r(work, work + std::max(peeked, 0));
  const uint32_t magic = r.u32();
  if (magic != kMagic) {
    DVBC_LOG("[DVBCORE][decodeBIOPMessage]magic = 0x%x !\n", magic);
    OCDataStream_rewind(stream, std::max(peeked, 0));
    return -1;
  }
  r.skip(2 + 1 + 1 + 4);  // version, byte order, message type, message size
  const uint32_t keyLength = r.u8();
  uint32_t objectKey = 0;
  if (keyLength == 4) {
    objectKey = r.u32();
  } else {
    objectKey = r.u16();
    if (keyLength != 2) DVBC_LOG("[DVBCORE][decodeBIOPMessage]objectKey = 0x%x !\n", objectKey);
  }
  const uint32_t kindLength = r.u32();
  if (kindLength != 4) DVBC_LOG("[DVBCORE][decodeBIOPMessage]kindLen = 0x%x !\n", kindLength);
  const uint32_t kind = r.u32();
  const uint32_t infoLength = r.u16();
  const size_t infoAt = static_cast<size_t>(r.here() - work);
  r.skip(infoLength);
  if (kind == BIOP_KIND_FIL && infoLength < 8)
    DVBC_LOG("[DVBCORE][decodeBIOPMessage]infoLen= %d;objectKey = 0x%x !\n", static_cast<int>(infoLength), objectKey);
  const uint32_t contexts = r.u8();
  if (contexts) DVBC_LOG("[DVBCORE][decodeBIOPMessage]countServiceContext=%d!\n", static_cast<int>(contexts));
  for (uint32_t i = 0; i < contexts && r.ok(); ++i) {
    r.skip(4);
    r.skip(r.u16());
  }
  const uint32_t bodyLength = r.u32();
  if (!r.ok()) {
    DVBC_LOG("[DVBCORE][DSMCC][BIOP] message header runs past the module or its first %d bytes\n", BIOP_PEEK);
    OCDataStream_rewind(stream, std::max(peeked, 0));
    return 0;
  }
  const int header = static_cast<int>(r.here() - work);
  if (bodyLength == 0) {
    OCDataStream_rewind(stream, peeked - header);
    return header;
  }
  const int64_t total = static_cast<int64_t>(header) + bodyLength;
  if (total > peeked + remaining(stream)) {
    DVBC_LOG("[DVBCORE][DSMCC][BIOP] message of %lld bytes runs past the module (object 0x%x)\n",
             static_cast<long long>(total), objectKey);
    OCDataStream_rewind(stream, peeked);
    return 0;
  }
  if (kind == BIOP_KIND_FIL) {
    // The content length first (read behind the peeked bytes when the header filled them).
    int have = peeked;
    if (have < header + 4) have += OCDataStream_readA(stream, work + have, nullptr, header + 4 - have);
    const uint32_t contentLength = bodyLength >= 4 && have >= header + 4 ? dsmcc::OcReader(work + header, work + header + 4).u32() : 0;
    if (bodyLength < 4 || contentLength > bodyLength - 4) {
      DVBC_LOG("[DVBCORE][DSMCC][BIOP] file content of object 0x%x runs past its message\n", objectKey);
      OCDataStream_rewind(stream, have);
      return 0;
    }
    OCDataStream_rewind(stream, have - (header + 4));
    const int result = decodeFile(data, module, stream, objectKey, work + infoAt, infoLength,
                                  static_cast<int>(contentLength));
    if (result <= 0) return result;
    // Whatever the body holds after the content.
    const int64_t after = total - (header + 4 + static_cast<int64_t>(contentLength));
    if (after > 0) OCDataStream_readA(stream, nullptr, nullptr, static_cast<int>(after));
    return static_cast<int>(total);
  }
  if (kind == BIOP_KIND_STE) {
    if (total > BIOP_WORK_BUFFER) {
      DVBC_LOG("[DVBCORE][DSMCC][BIOP] stream-event message of %lld bytes skipped\n", static_cast<long long>(total));
      toEnd(stream, peeked, total);
      return static_cast<int>(total);
    }
    if (total > peeked) OCDataStream_readA(stream, work + peeked, nullptr, static_cast<int>(total - peeked));
    const int result = decodeStreamEvent(data, objectKey, work + infoAt, infoLength, work + header, work + total);
    if (peeked > total) OCDataStream_rewind(stream, peeked - static_cast<int>(total));
    return result <= 0 ? result : static_cast<int>(total);
  }
  if (kind != BIOP_KIND_SRG && kind != BIOP_KIND_DIR) {
    DVBC_LOG("[DVBCORE][decodeBIOPMessage]objectKind=%d!\n", static_cast<int>(kind));
    toEnd(stream, peeked, total);
    return static_cast<int>(total);
  }
  module->flags |= OC_MODULE_FLAG_DIRECTORY;
  const bool gateway = kind == BIOP_KIND_SRG;
  const int64_t limit = gateway ? BIOP_SRG_LARGE : BIOP_WORK_BUFFER;
  uint8_t *buffer = work;
  uint8_t *large = nullptr;
  if (total > limit) {
    large = static_cast<uint8_t *>(DVBC_MALLOC(static_cast<size_t>(total)));
    if (!large) {
      DVBC_BREAKPOINT("[DVBCORE][DSMCC][BIOP] OC decoding: failed to allocate largeBuffer!!!\n");
      OCDataStream_rewind(stream, peeked);
      return gateway ? -9 : -2;
    }
    if (!gateway)
      DVBC_LOG("[DVBCORE][DSMCC]##### OC decoding BIOP::dir use large buffer, size=%d tmnow=%d \n",
               static_cast<int>(total), static_cast<int>(sdk_time_getMs()));
    std::memcpy(large, work, static_cast<size_t>(peeked));
    buffer = large;
  }
  if (total > peeked) OCDataStream_readA(stream, buffer + peeked, nullptr, static_cast<int>(total - peeked));
  int result = 0;
  const uint8_t *body = buffer + header;
  const uint8_t *end = buffer + total;
  if (gateway) {
    result = decodeBIOP_srg(data, objectKey, body, end);
  } else {
    OCDir *dir = obtainDirByObjectkey(data, objectKey);
    if (!dir) {
      DVBC_BREAKPOINT("[DVBCORE][DSMCC][BIOP] OC decoding: failed to allocate parent dir handle!!!\n");
      result = -2;
    } else {
      result = decodeBindings(data, dir, body, end, kDir);
    }
  }
  if (peeked > total) OCDataStream_rewind(stream, peeked - static_cast<int>(total));
  DVBC_FREE(large);
  return result < 0 ? result : (result == 0 ? 0 : static_cast<int>(total));
}

namespace dsmcc {

int givePlaceholder(DSMCCOCData *data, OCFile *file, uint32_t objectKey) {
  if (file->fullPath) return 0;
  char path[OC_PATH_BUFFER];
  const int n = std::snprintf(path, sizeof path, "%sunknown-file_%x.dat",
                              data->controller ? data->controller->root_prefix : "/", objectKey);
  auto *copy = static_cast<char *>(dsmcc_malloc(static_cast<size_t>(n) + 1, __FILE__, __LINE__));
  if (!copy) return -1;
  std::memcpy(copy, path, static_cast<size_t>(n) + 1);
  file->fullPath = copy;
  file->flags |= OCFILE_GENERATED_PATH;
  return 0;
}

void fileNotSaved(DSMCCOCData *data, OCFile *file) {
  DVBC_LOG("[DVBCORE][DSMCC][BIOP:file] file '%s' not stored whole: removed\n", file->fullPath);
  DSMCC_fileRemove(nullptr, file->fullPath, SDK_FFS_KIND_CACHE);
  file->flags &= ~OCFILE_READY;
  file->size = 0;
  if (data->controller) DSMCCOCCtrl_notifyFileNotSaved(data->controller, file->fullPath, file->moduleId);
}

}  // namespace dsmcc
