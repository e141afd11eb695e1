// BIOP messages of a finalised module applied to the object tree (see dsmcc_oc_biop.h).
#include "dsmcc_oc_biop.h"

#include <algorithm>
#include <cstring>

#include "dsmcc_ior.h"
#include "dsmcc_memory.h"
#include "dsmcc_oc_ctrl.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "oc_reader.h"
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
        for (uint32_t n = 0; n < std::min<uint32_t>(kindLength, 4); ++n) kind = kind << 8 | k.u8();
        kind <<= 8 * (4 - std::min<uint32_t>(kindLength, 4));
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
  r.skip(r.u16());  // objectInfo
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
  if (kind != BIOP_KIND_SRG && kind != BIOP_KIND_DIR) {
    if (kind != BIOP_KIND_FIL && kind != BIOP_KIND_STE)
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
