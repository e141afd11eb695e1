// The storage natives of the class library (File, RandomAccessStream) over the file layer,
// with the built-in suite files served read-only from memory. Streams and listings are held
// in tables and handed to Java as indices (0 none), since addresses do not fit 32 bits.
#include <cstring>
#include <memory>
#include <vector>

#include "mfile.h"
#include "midp_natives.h"
#include "pcsl_file.h"

namespace midpnatives {

namespace {

// Lets Java open, list, read, write and close files by number. A name arrives as a byte array, is
// checked and, for the file layer, widened to 16-bit units. Opening a stream settles once whether
// memory or the file layer serves it, and later calls look up its token and branch on that kind.
// Several natives set a failure answer first and overwrite it on success. Closing and finalising
// both take the token out of the table before releasing the stream, so whichever comes second
// finds nothing.
constexpr const char *kIOException = "java/io/IOException";
constexpr const char *kIndex = "java/lang/IndexOutOfBoundsException";
// Counts the terminating zero, so the longest accepted name has 255 bytes.
constexpr int kNameUnits = 256;
constexpr int kStackBuffer = 512;

// Only the pointer that belongs to kind is set. Kind 0 exists just while rasOpen is still trying
// to open something.
struct RasFile {
  int kind;  // 1 built-in suite file, 2 file of the file layer
  MFile *builtIn;
  PcslFileHandle *file;
};

// Slot i holds token i + 1; a freed slot is reused.
template <typename T>
struct TokenTable {
  std::vector<T *> slots;
  // Takes the lowest free slot: with slots A, null, C the new item gets token 2. As numbers come
  // back into use, a caller must forget a token once it is closed.
  int add(T *item) {
    for (size_t i = 0; i < slots.size(); ++i) {
      if (slots[i] == nullptr) {
        slots[i] = item;
        return static_cast<int>(i) + 1;
      }
    }
    slots.push_back(item);
    return static_cast<int>(slots.size());
  }
  T *get(int token) const {
    // Zero, negative and too large tokens give null, as does an emptied slot. Nothing is raised,
    // so each caller chooses its own answer.
    return token > 0 && static_cast<size_t>(token) <= slots.size() ? slots[static_cast<size_t>(token) - 1] : nullptr;
  }
  // Hands ownership to the caller. The slot is emptied but not erased, which keeps the tokens of
  // later slots valid; a second take of the same token gives null.
  T *take(int token) {
    T *item = get(token);
    if (item != nullptr) slots[static_cast<size_t>(token) - 1] = nullptr;
    return item;
  }
};

TokenTable<RasFile> gStreams;
TokenTable<PcslFileList> gLists;

// The name's bytes, zero-terminated; empty with the exception raised on failure.
bool nameBytes(KvmCall *call, KvmHandle array, std::vector<char> *bytes, const char *memoryMessage) {
  const int length = kvm_arrayLength(call, array);
  if (length < 0) {
    kvm_raise(call, kNullPointer, "");
    return false;
  }
  // A name of 256 bytes is refused because its terminator would not fit the 256-unit buffers that
  // widen fills.
  if (length >= kNameUnits) {
    kvm_raise(call, kIOException, "name too long");
    return false;
  }
  // The extra zeroed byte is the terminator, so the vector is never empty, even for an empty name.
  bytes->assign(static_cast<size_t>(length) + 1, 0);
  if (length > 0 && kvm_getByteRegion(call, array, 0, length, bytes->data()) != 0) {
    kvm_raise(call, kOutOfMemory, memoryMessage);
    return false;
  }
  // An embedded zero would end the name early for the C string functions and reach a different
  // file. Only the first length bytes are searched, so the terminator does not count.
  if (std::memchr(bytes->data(), 0, static_cast<size_t>(length)) != nullptr) {
    kvm_raise(call, kIOException, "name holds a zero byte");
    return false;
  }
  return true;
}

// Widens each byte by sign extension (0xE9 -> 0xFFE9) into a 256-unit name.
void widen(const std::vector<char> &bytes, uint16_t *units) {
  // Stops before the vector's last byte, the terminator, which is written as a separate zero unit.
  // The target needs as many units as the vector has bytes.
  size_t i = 0;
  for (; i + 1 < bytes.size(); ++i) units[i] = static_cast<uint16_t>(static_cast<int16_t>(static_cast<signed char>(bytes[i])));
  units[i] = 0;
}

// Fills units only on success; on false the exception is already raised and units must not be
// read.
bool javaName(KvmCall *call, KvmHandle array, uint16_t *units) {
  std::vector<char> bytes;
  if (!nameBytes(call, array, &bytes, "")) return false;
  widen(bytes, units);
  return true;
}

bool inside(KvmCall *call, KvmHandle array, int offset, int length) {
  const int size = kvm_arrayLength(call, array);
  if (size < 0) {
    kvm_raise(call, kNullPointer, "");
    return false;
  }
  // Testing offset against size first keeps size - offset from going negative, and no sum can
  // overflow. With size 10 and offset 8, length 2 passes and 3 fails.
  if (offset < 0 || length < 0 || offset > size || length > size - offset) {
    kvm_raise(call, kIndex, "");
    return false;
  }
  return true;
}

// Frees the record too, so it must already be out of gStreams. Null is accepted, which lets
// callers pass the answer of take() directly.
void closeStream(RasFile *ras) {
  if (ras == nullptr) return;
  if (ras->kind == 1) mfile_close(ras->builtIn);
  else pcsl_file_close(ras->file);
  MC_FREE(ras);
}

// A null answer without an exception means the file layer gave no further entry; an unknown token
// raises.
KvmHandle nextEntry(KvmCall *call) {
  const int token = kvm_argInt(call, 1);
  uint16_t prefix[kNameUnits];
  if (!javaName(call, kvm_argObject(call, 2), prefix)) return nullptr;
  PcslFileList *list = gLists.get(token);
  if (list == nullptr) {
    kvm_raise(call, kOutOfMemory, "");
    return nullptr;
  }
  uint16_t out[kNameUnits] = {};
  if (pcsl_file_getNextEntry(list, prefix, out, kNameUnits) < 0) return nullptr;
  // The bound covers an entry that fills all 256 units and leaves no terminator.
  int n = 0;
  while (n < kNameUnits && out[n] != 0) ++n;
  return kvm_newString16(call, out, n);
}

}  // namespace

void fileAvailableStorage(KvmCall *call) { kvm_returnInt(call, 1048576); }

// The answer stays 0, with nothing raised, when the listing cannot be opened.
void fileOpenList(KvmCall *call) {
  kvm_returnInt(call, 0);
  uint16_t name[kNameUnits];
  if (!javaName(call, kvm_argObject(call, 1), name)) return;
  PcslFileList *list = pcsl_file_openFileList(name);
  if (list != nullptr) kvm_returnInt(call, gLists.add(list));
}

void fileCloseList(KvmCall *call) {
  if (PcslFileList *list = gLists.take(kvm_argInt(call, 1))) pcsl_file_closeFileList(list);
}

void fileNextThatStartsWith(KvmCall *call) { kvm_returnObject(call, nextEntry(call)); }

void fileDeleteStorage(KvmCall *call) {
  uint16_t name[kNameUnits];
  if (!javaName(call, kvm_argObject(call, 1), name)) return;
  if (pcsl_file_delete(name) < 0) kvm_raise(call, kIOException, "delete storage");
}

void fileStorageExists(KvmCall *call) {
  kvm_returnBoolean(call, 0);
  uint16_t name[kNameUnits];
  if (!javaName(call, kvm_argObject(call, 1), name)) return;
  // Only an answer of exactly 1 counts as existing.
  kvm_returnBoolean(call, pcsl_file_exists(name) == 1);
}

void fileRenameStorage(KvmCall *call) {
  uint16_t from[kNameUnits];
  uint16_t to[kNameUnits];
  // Both names are converted before the file layer is called, so a bad second name leaves the file
  // alone.
  if (!javaName(call, kvm_argObject(call, 1), from) || !javaName(call, kvm_argObject(call, 2), to)) return;
  if (pcsl_file_rename(from, to) < 0) kvm_raise(call, kIOException, "rename fail");
}

void fileInitStorageRoot(KvmCall *call) {
  uint16_t roots[kNameUnits] = {};
  int count = 0;
  pcsl_file_listRoots(roots, kNameUnits, &count);
  int n = 0;
  // Entries end in a newline, and only the units before the first one are returned. No root, or an
  // empty first one, gives null.
  if (count > 0)
    while (n < kNameUnits && roots[n] != '\n') ++n;
  kvm_returnObject(call, count > 0 && n > 0 ? kvm_newString16(call, roots, n) : nullptr);
}

void rasOpen(KvmCall *call) {
  kvm_returnInt(call, 0);
  std::vector<char> bytes;
  if (!nameBytes(call, kvm_argObject(call, 1), &bytes, "RAS Open")) return;
  const int mode = kvm_argInt(call, 2);
  KVM_LOG("[j2me] RandomAccessStream_open in filename=%s\n", bytes.data());
  auto *ras = static_cast<RasFile *>(MC_MALLOC(sizeof(RasFile)));
  if (ras == nullptr) return kvm_raise(call, kOutOfMemory, "RAS Open");
  *ras = RasFile{0, nullptr, nullptr};
  // Built-in files are tried first and hide a stored file of the same name. The mode is not
  // consulted for them; rasWrite refuses them later.
  if (MFile *builtIn = mfile_open(bytes.data(), "rb")) {
    ras->kind = 1;
    ras->builtIn = builtIn;
  } else {
    uint16_t name[kNameUnits];
    widen(bytes, name);
    // Asked before opening, because both creation and truncation depend on whether the file was
    // there.
    const bool exists = pcsl_file_exists(name) == 1;
    int flags = PCSL_FILE_O_RDWR;
    if (mode == 1) flags = 0;
    else if (mode == 2) flags = PCSL_FILE_O_WRONLY;
    if (mode != 1 && !exists) flags |= PCSL_FILE_O_CREAT;
    // Mode -3 on an existing file gives read-write plus truncate, on an absent one read-write plus
    // create. Mode 1 never creates.
    if (mode == -3 && exists) flags |= PCSL_FILE_O_TRUNC;
    if (pcsl_file_open(name, flags, &ras->file) == 0) ras->kind = 2;
  }
  // Neither source opened, so the record is freed here; it has no token by which anyone could
  // close it.
  if (ras->kind == 0) {
    MC_FREE(ras);
    KVM_LOG("[j2me] RandomAccessStream_open out ras = 0\n");
    return kvm_raise(call, kIOException, "");
  }
  const int token = gStreams.add(ras);
  KVM_LOG("[j2me] RandomAccessStream_open out ras = %d\n", token);
  kvm_returnInt(call, token);
}

void rasRead(KvmCall *call) {
  kvm_returnInt(call, -1);
  RasFile *ras = gStreams.get(kvm_argInt(call, 1));
  if (ras == nullptr) return;
  KvmHandle array = kvm_argObject(call, 2);
  const int offset = kvm_argInt(call, 3);
  const int length = kvm_argInt(call, 4);
  // inside has already raised; the 0 merely replaces the -1 set at the start.
  if (!inside(call, array, offset, length)) return kvm_returnInt(call, 0);
  unsigned char stack[kStackBuffer];
  std::unique_ptr<unsigned char, McFree> heap;
  unsigned char *buffer = stack;
  // Exactly 512 bytes still use the stack and 513 go to the heap, where the smart pointer frees
  // them on each way out.
  if (length > kStackBuffer) {
    heap.reset(static_cast<unsigned char *>(MC_MALLOC(static_cast<size_t>(length))));
    if (!heap) {
      kvm_returnInt(call, 0);
      return kvm_raise(call, kOutOfMemory, "RAS read");
    }
    buffer = heap.get();
  }
  const int count = ras->kind == 2 ? pcsl_file_read(ras->file, buffer, length) : mfile_read(ras->builtIn, buffer, 1, length);
  // A short read copies only the bytes obtained and leaves the rest of the Java range as it was.
  if (count > 0) kvm_setByteRegion(call, array, offset, count, buffer);
  // A count of zero becomes -1, Java's end-of-stream answer; negative counts pass through
  // unchanged.
  kvm_returnInt(call, count == 0 ? -1 : count);
}

void rasWrite(KvmCall *call) {
  RasFile *ras = gStreams.get(kvm_argInt(call, 1));
  if (ras == nullptr) return kvm_raise(call, kIOException, "file is invalidata");
  KvmHandle array = kvm_argObject(call, 2);
  const int offset = kvm_argInt(call, 3);
  const int length = kvm_argInt(call, 4);
  if (!inside(call, array, offset, length)) return;
  // Comes before the zero-length test, so even an empty write to a built-in file raises.
  if (ras->kind != 2) return kvm_raise(call, kIOException, "");
  if (length == 0) return;
  std::unique_ptr<unsigned char, McFree> block(static_cast<unsigned char *>(MC_MALLOC(static_cast<size_t>(length))));
  if (!block) return kvm_raise(call, kOutOfMemory, "RAS write");
  kvm_getByteRegion(call, array, offset, length, block.get());
  if (pcsl_file_write(ras->file, block.get(), length) < 0) kvm_raise(call, kIOException, "");
}

void rasPosition(KvmCall *call) {
  RasFile *ras = gStreams.get(kvm_argInt(call, 1));
  if (ras == nullptr) return kvm_raise(call, kIOException, "file is invalidata");
  const int position = kvm_argInt(call, 2);
  const int at = ras->kind == 2 ? pcsl_file_seek(ras->file, position, 0) : mfile_seek(ras->builtIn, position, 0);
  if (at < 0) kvm_raise(call, kIOException, "");
}

void rasSizeOf(KvmCall *call) {
  kvm_returnInt(call, -1);
  RasFile *ras = gStreams.get(kvm_argInt(call, 1));
  if (ras == nullptr) return kvm_raise(call, kIOException, "file is invalidata");
  kvm_returnInt(call, ras->kind == 2 ? pcsl_file_sizeOfOpenFile(ras->file) : mfile_size(ras->builtIn));
}

void rasTruncate(KvmCall *) {}

// An unknown or already closed token yields null from take, so closing twice does nothing.
void rasClose(KvmCall *call) { closeStream(gStreams.take(kvm_argInt(call, 1))); }

void rasFinalize(KvmCall *call) {
  if (!finalizesOwnRun(call, "a file stream")) return;
  KvmHandle self = kvm_this(call);
  // Zero means the object holds no stream. The field is zeroed after closing, so a token since
  // given to another stream is not closed through this object.
  const int token = kvm_getIntField(call, self, "handle");
  if (token == 0) return;
  closeStream(gStreams.take(token));
  kvm_setIntField(call, self, "handle", 0);
}

}  // namespace midpnatives
