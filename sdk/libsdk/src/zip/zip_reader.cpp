// Zip archives: the end record, a cursor over the central directory, local-header checks and
// member data by name, by entry number or one after another into files.
#include <zlib.h>

#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "../common/safe_path.h"
#include "../common/sdk_lib_log.h"
#include "sdk_ini.h"
#include "sdk_print.h"
#include "sdk_zip.h"
#include "zip_internal.h"

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEndSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr uint32_t kEndSearch = 65535;
constexpr size_t kNameMax = ZIP_NAME_SIZE - 1;
// Deflate cannot expand data by more than about 1032 to 1; a member that claims more is broken.
constexpr uint64_t kDeflateMaxRatio = 1032;
constexpr uint64_t kDefaultMemberCap = 256u << 20;

uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t *p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

struct CentralHeader {
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint16_t nameLength = 0;
  uint16_t extraLength = 0;
  uint16_t commentLength = 0;
  uint32_t localOffset = 0;
};

struct MemberInfo {
  int index = -1;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint32_t method = 0;
  uint32_t crc = 0;
  uint64_t dataOffset = 0;
};

struct Member {
  MemberInfo info;
  std::string name;
  bool cached = false;
  const uint8_t *data = nullptr;  // cached data: into `owned` or into a memory archive
  std::vector<uint8_t> owned;
};

// The largest member this process will unpack into memory: the configured memory budget
// ("middleware-memory-max-size", KiB), else 256 MiB.
uint64_t memberCap() {
  int kib = sdk_ini_getInt("middleware-memory-max-size");
  return kib > 0 ? uint64_t(kib) * 1024u : kDefaultMemberCap;
}

bool nameIsDirectory(const std::string &name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// Memory sources keep no position of their own beyond the last seek.
struct MemorySource {
  const uint8_t *data = nullptr;
  uint32_t size = 0;
  long position = 0;
};

int memorySeek(void *user, long offset, int origin) {
  auto *m = static_cast<MemorySource *>(user);
  long target = origin == 1 ? m->position + offset : offset;
  if (origin != 0 && origin != 1) return -1;
  if (target < 0 || target > static_cast<long>(m->size)) return -1;
  m->position = target;
  return 0;
}

int memoryRead(void *user, void *buffer, int count) {
  auto *m = static_cast<MemorySource *>(user);
  if (count <= 0) return 0;
  long left = static_cast<long>(m->size) - m->position;
  long n = count < left ? count : left;
  if (n <= 0) return 0;
  std::memcpy(buffer, m->data + m->position, static_cast<size_t>(n));
  return static_cast<int>(n);
}

int fileSeek(void *user, long offset, int origin) {
  return std::fseek(static_cast<FILE *>(user), offset, origin == 1 ? SEEK_CUR : SEEK_SET) == 0 ? 0 : -1;
}

int fileRead(void *user, void *buffer, int count) {
  if (count <= 0) return 0;
  return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(count), static_cast<FILE *>(user)));
}

}  // namespace

struct ZipArchive {
  MemorySource memory;
  ZipSource source{};
  ZipTarget target{};
  ZipInflateFunc inflater = nullptr;
  int flags = 0;  // bit 0: caller's source; bit 1: the target can write files

  uint32_t entryCount = 0;
  uint16_t commentLength = 0;
  uint64_t bytesAhead = 0;
  uint32_t centralOffset = 0;
  uint32_t centralSize = 0;

  // The central-directory cursor.
  int cursorIndex = 0;
  uint64_t cursorPos = 0;
  bool cursorValid = false;
  CentralHeader cursor;

  MemberInfo last;  // the last entry fetched (index -1 at first)
  int pendingEntry = -1;  // the entry zip_unzipNext handles next after a failed move

  std::string root;
  std::string rootDir;
  bool hasRootDir = false;

  bool indexBuilt = false;
  std::unordered_map<std::string, size_t> index;  // lower-cased name -> member
  std::vector<Member> members;
  std::vector<std::string> names;
  std::vector<const char *> namePointers;

  int status = 0;

  // Reads exactly `count` bytes at `offset` of the source: 1, or 0 after a failed seek or a
  // short read.
  int readAt(uint64_t offset, void *buffer, size_t count) {
    if (offset > source.size || count > source.size - offset) return 0;
    if (source.seek(source.user, static_cast<long>(offset), 0) != 0) return 0;
    size_t got = 0;
    auto *out = static_cast<uint8_t *>(buffer);
    while (got < count) {
      size_t want = count - got;
      int n = source.read(source.user, out + got, static_cast<int>(want > INT_MAX ? INT_MAX : want));
      if (n <= 0) return 0;
      got += static_cast<size_t>(n);
      if (got < count && source.seek(source.user, static_cast<long>(offset + got), 0) != 0) return 0;
    }
    return 1;
  }

  int fail(const char *step, int line, int result) {
    status = 0;
    LIBSDK_LOG(7, "%s(%ld) : TODO(%s)!\n", __FILE__, static_cast<long>(line), step);
    LIBSDK_LOG(7, "[SDK][ZIP] ERROR..\n");
    return result;
  }

  int readCursorHeader() {
    uint8_t h[kCentralSize];
    cursorValid = false;
    if (!readAt(cursorPos, h, sizeof h)) return fail("_zip_get_current_file_info_internal", __LINE__, 0);
    if (le32(h) != kCentralSignature) return fail("_zip_get_current_file_info_internal", __LINE__, -1);
    cursor.flags = le16(h + 8);
    cursor.method = le16(h + 10);
    cursor.crc = le32(h + 16);
    cursor.compressedSize = le32(h + 20);
    cursor.uncompressedSize = le32(h + 24);
    cursor.nameLength = le16(h + 28);
    cursor.extraLength = le16(h + 30);
    cursor.commentLength = le16(h + 32);
    cursor.localOffset = le32(h + 42);
    cursorValid = true;
    return 1;
  }

  int rewindCursor() {
    cursorIndex = 0;
    cursorPos = uint64_t{centralOffset} + bytesAhead;
    return readCursorHeader();
  }

  int zipInfo() {
    uint32_t size = source.size;
    if (size <= 4) return fail("_zip_get_zip_info", __LINE__, -1);
    uint32_t span = size < kEndSearch ? size : kEndSearch;
    std::vector<uint8_t> tail(span);
    if (!readAt(size - span, tail.data(), span)) return fail("_zip_get_zip_info", __LINE__, 0);
    // The signature nearest the end wins.
    int64_t hit = -1;
    for (int64_t i = static_cast<int64_t>(span) - 4; i >= 0; --i) {
      if (le32(&tail[static_cast<size_t>(i)]) == kEndSignature) {
        hit = i;
        break;
      }
    }
    if (hit < 0) return fail("_zip_get_zip_info", __LINE__, -1);
    uint64_t endPos = uint64_t{size - span} + static_cast<uint64_t>(hit);
    uint8_t e[kEndSize];
    if (!readAt(endPos, e, sizeof e)) return fail("_zip_get_zip_info", __LINE__, 0);
    uint16_t disk = le16(e + 4), centralDisk = le16(e + 6), onDisk = le16(e + 8), total = le16(e + 10);
    centralSize = le32(e + 12);
    centralOffset = le32(e + 16);
    commentLength = le16(e + 20);
    if (disk != 0 || centralDisk != 0 || onDisk != total) return fail("_zip_get_zip_info", __LINE__, -1);
    uint64_t centralEnd = uint64_t{centralOffset} + centralSize;
    if (endPos < centralEnd) return fail("_zip_get_zip_info", __LINE__, -1);
    entryCount = total;
    bytesAhead = endPos - centralEnd;
    if (entryCount == 0) return 1;
    return rewindCursor();
  }

  int checkLocalHeader(uint64_t &dataOffset) {
    uint8_t h[kLocalSize];
    uint64_t at = uint64_t{cursor.localOffset} + bytesAhead;
    if (!readAt(at, h, sizeof h)) return fail("_zip_check_current_file_coherency_header", __LINE__, 0);
    uint16_t flags = le16(h + 6);
    uint16_t method = le16(h + 8);
    bool ok = le32(h) == kLocalSignature && method == cursor.method && (method == 0 || method == 8) &&
              le16(h + 26) == cursor.nameLength;
    if (ok && !(flags & 8)) {
      ok = le32(h + 14) == cursor.crc && le32(h + 18) == cursor.compressedSize &&
           le32(h + 22) == cursor.uncompressedSize;
    }
    if (!ok) return fail("_zip_check_current_file_coherency_header", __LINE__, -1);
    dataOffset = at + kLocalSize + le16(h + 26) + le16(h + 28);
    return 1;
  }

  // Makes entry n the last one fetched; 1 on success.
  int fetch(int n) {
    if (n < 0 || static_cast<uint32_t>(n) >= entryCount) return -1;
    if (n == last.index) return 1;
    if (!cursorValid || n < cursorIndex) {
      int r = rewindCursor();
      if (r != 1) return r;
    }
    while (cursorIndex < n) {
      cursorPos += kCentralSize + cursor.nameLength + cursor.extraLength + cursor.commentLength;
      ++cursorIndex;
      int r = readCursorHeader();
      if (r != 1) return fail("_get_zip_file_at", __LINE__, r);
    }
    uint64_t dataOffset = 0;
    int r = checkLocalHeader(dataOffset);
    if (r != 1) return r;
    last.index = n;
    last.compressedSize = cursor.compressedSize;
    last.uncompressedSize = cursor.uncompressedSize;
    last.method = cursor.method;
    last.crc = cursor.crc;
    last.dataOffset = dataOffset;
    return 1;
  }

  // The name of the entry under the cursor; false when it cannot be read or is too long.
  bool cursorName(std::string &name) {
    name.clear();
    if (!cursorValid) return false;
    name.resize(cursor.nameLength);
    if (cursor.nameLength && !readAt(cursorPos + kCentralSize, name.data(), cursor.nameLength)) return false;
    if (name.size() > kNameMax) {
      LIBSDK_LOG(7, "[SDK][ZIP] member name of %u characters refused.\n", static_cast<unsigned>(name.size()));
      return false;
    }
    return true;
  }

  void setRootDir() {
    if (entryCount == 0 || fetch(0) != 1) return;
    if (last.compressedSize == 0 && last.uncompressedSize == 0 && last.method == 0 && last.crc == 0) {
      std::string name;
      if (cursorName(name)) {
        rootDir = name;
        hasRootDir = true;
      }
    }
  }

  int buildIndex() {
    if (indexBuilt) return 0;
    indexBuilt = true;
    for (uint32_t i = 0; i < entryCount; ++i) {
      if (fetch(static_cast<int>(i)) != 1) return -1;
      std::string name;
      if (!cursorName(name)) {
        if (cursor.nameLength > kNameMax) continue;  // an overlong name is skipped, not fatal
        return -1;
      }
      if (nameIsDirectory(name)) continue;
      names.push_back(name);
      Member m;
      m.info = last;
      m.name = name;
      auto key = sdklib::lowerAscii(name);
      auto hit = index.find(key);
      if (hit == index.end()) {
        index.emplace(key, members.size());
        members.push_back(std::move(m));
      } else {
        members[hit->second] = std::move(m);  // a later member of the same name replaces it
      }
    }
    return 0;
  }

  // The member's uncompressed bytes into `out`: 0 or a negative value.
  int memberData(const MemberInfo &info, std::vector<uint8_t> &out, const uint8_t **direct) {
    if (direct) *direct = nullptr;
    uint64_t cap = memberCap();
    if (info.uncompressedSize > cap ||
        (info.method == 8 && info.uncompressedSize > uint64_t{info.compressedSize} * kDeflateMaxRatio + 1024) ||
        (info.method == 0 && info.uncompressedSize != info.compressedSize)) {
      LIBSDK_LOG(7, "[SDK][ZIP] member size %u refused.\n", static_cast<unsigned>(info.uncompressedSize));
      return -1;
    }
    if (info.method == 0) {
      if (direct && !(flags & 1)) {
        if (info.dataOffset + info.uncompressedSize > memory.size) return -1;
        *direct = memory.data + info.dataOffset;
        return 0;
      }
      try {
        out.assign(info.uncompressedSize, 0);
      } catch (const std::bad_alloc &) {
        return -1;
      }
      return readAt(info.dataOffset, out.data(), out.size()) ? 0 : -1;
    }
    if (info.compressedSize > source.size) return -1;
    std::vector<uint8_t> packed;
    try {
      packed.assign(info.compressedSize, 0);
      out.assign(info.uncompressedSize, 0);
    } catch (const std::bad_alloc &) {
      return -1;
    }
    if (!readAt(info.dataOffset, packed.data(), packed.size())) return -1;
    return inflateInto(packed, out.data(), info.uncompressedSize) ? 0 : -2;
  }

  bool inflateInto(const std::vector<uint8_t> &packed, uint8_t *dest, uint32_t expected) {
    unsigned long produced = expected;
    int r = inflater(dest, &produced, packed.data(), packed.size());
    return r == 0 && produced == expected;
  }
};

extern "C" int zip_inflate_raw(unsigned char *dest, unsigned long *destLength, const unsigned char *source,
                               unsigned long sourceLength) {
  if (!destLength || (!source && sourceLength) || (!dest && *destLength)) return Z_STREAM_ERROR;
  unsigned char scratch = 0;
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return Z_MEM_ERROR;
  z.next_in = const_cast<unsigned char *>(source);
  z.avail_in = static_cast<uInt>(sourceLength);
  // An empty member still needs somewhere to point; any byte written there is an error.
  z.next_out = *destLength ? dest : &scratch;
  z.avail_out = *destLength ? static_cast<uInt>(*destLength) : 1;
  int r = inflate(&z, Z_FINISH);
  unsigned long produced = z.total_out;
  inflateEnd(&z);
  if (r != Z_STREAM_END || produced > *destLength) return r == Z_STREAM_END ? Z_BUF_ERROR : (r == Z_OK ? Z_BUF_ERROR : r);
  *destLength = produced;
  return Z_OK;
}

namespace {

ZipArchive *openArchive(ZipArchive *archive, const ZipTarget *target) {
  if (target) {
    if (!memchr(target->path, 0, sizeof target->path)) return nullptr;  // path longer than 127
    archive->target = *target;
    archive->root = target->path;
    if (!archive->root.empty() && (archive->root.back() == '/' || archive->root.back() == '\\'))
      archive->root.pop_back();
    if (target->open && target->write && target->close) archive->flags |= 2;
  }
  if (archive->zipInfo() != 1) return nullptr;
  archive->setRootDir();
  return archive;
}

}  // namespace

extern "C" ZipArchive *zip_open(const void *buffer, uint32_t length, const ZipTarget *target,
                                 ZipInflateFunc inflater) {
  auto *archive = new (std::nothrow) ZipArchive();
  if (!archive) return nullptr;
  archive->memory.data = static_cast<const uint8_t *>(buffer);
  archive->memory.size = buffer ? length : 0;
  archive->source = {&archive->memory, archive->memory.size, memorySeek, memoryRead};
  archive->inflater = inflater ? inflater : zip_inflate_raw;
  archive->status = 1;
  if (!buffer || !openArchive(archive, target)) {
    LIBSDK_LOG(7, "[SDK][ZIP] zip_open() bad zip source.\n");
    delete archive;
    return nullptr;
  }
  return archive;
}

extern "C" ZipArchive *zip_openWithFile(const ZipSource *source, const ZipTarget *target,
                                         ZipInflateFunc inflater) {
  if (!source || !source->user || !source->size || !source->seek || !source->read) {
    LIBSDK_LOG(7, "[SDK][ZIP] zip_openWithFile() bad zip source.\n");
    return nullptr;
  }
  auto *archive = new (std::nothrow) ZipArchive();
  if (!archive) return nullptr;
  archive->source = *source;
  archive->flags = 1;
  archive->inflater = inflater ? inflater : zip_inflate_raw;
  archive->status = 0;
  if (!openArchive(archive, target)) {
    LIBSDK_LOG(7, "[SDK][ZIP] zip_openWithFile() bad zip source.\n");
    delete archive;
    return nullptr;
  }
  return archive;
}

extern "C" int zip_source_init_file(ZipSource *source, FILE *file) {
  if (!source || !file) return -1;
  if (std::fseek(file, 0, SEEK_END) != 0) return -1;
  long size = std::ftell(file);
  if (size <= 0 || static_cast<unsigned long>(size) > UINT32_MAX) return -1;
  *source = {file, static_cast<uint32_t>(size), fileSeek, fileRead};
  return 0;
}

extern "C" void zip_close(ZipArchive *archive) { delete archive; }

extern "C" const char *zip_get_root_dir(ZipArchive *archive) {
  return archive && archive->hasRootDir ? archive->rootDir.c_str() : nullptr;
}

extern "C" int zip_get_count(ZipArchive *archive) { return archive ? static_cast<int>(archive->entryCount) : 0; }

extern "C" int zip_get_status(ZipArchive *archive) { return archive ? archive->status : 0; }

extern "C" const char *const *zip_get_names(ZipArchive *archive, int *count) {
  if (!archive) return nullptr;
  archive->buildIndex();
  if (archive->namePointers.empty() && !archive->names.empty()) {
    for (auto &n : archive->names) archive->namePointers.push_back(n.c_str());
  }
  if (count) *count = static_cast<int>(archive->names.size());
  return archive->namePointers.empty() ? nullptr : archive->namePointers.data();
}

extern "C" int zip_get_entry_info(ZipArchive *archive, int index, ZipEntryInfo *info) {
  if (!archive || !info) return -1;
  if (archive->fetch(index) != 1) return -1;
  archive->pendingEntry = -1;
  std::string name;
  if (!archive->cursorName(name)) return -1;
  std::memset(info, 0, sizeof *info);
  std::memcpy(info->name, name.data(), name.size());
  info->uncompressedSize = archive->last.uncompressedSize;
  info->compressedSize = archive->last.compressedSize;
  info->isDirectory = nameIsDirectory(name) ? 1 : 0;
  return 0;
}

extern "C" int zip_read(ZipArchive *archive, const char *name, const void **data, uint32_t *size) {
  if (!archive || !name) return -1;
  archive->buildIndex();
  auto hit = archive->index.find(sdklib::lowerAscii(name));
  if (hit == archive->index.end()) {
    LIBSDK_LOG(7, "[SDK][ZIP] zip_read() lookup file failed: %s\n", name);
    return -1;
  }
  Member &m = archive->members[hit->second];
  if (!m.cached) {
    const uint8_t *direct = nullptr;
    if (archive->memberData(m.info, m.owned, &direct) != 0) {
      m.owned.clear();
      LIBSDK_LOG(7, "[SDK][ZIP] zip_read() uncompress failed, file size wrong!!\n");
      return -1;
    }
    static const uint8_t kEmpty = 0;
    m.data = direct ? direct : (m.owned.empty() ? &kEmpty : m.owned.data());
    m.cached = true;
  }
  if (data) *data = m.data;
  if (size) *size = m.info.uncompressedSize;
  return 0;
}

extern "C" int zip_unzip(ZipArchive *archive, int index, void *buffer, uint32_t bufferSize) {
  if (!archive) return -2;
  if (archive->fetch(index) != 1) {
    LIBSDK_LOG(7, "[SDK][ZIP] zip_unzip() get file failed:index = %d!\n", index);
    return -2;
  }
  const MemberInfo info = archive->last;
  if (bufferSize < info.uncompressedSize || (!buffer && info.uncompressedSize)) {
    LIBSDK_LOG(7, "[SDK][ZIP] zip_unzip() uncompress size(%d) > buffer size(%d)\n",
               static_cast<int>(info.uncompressedSize), static_cast<int>(bufferSize));
    return -2;
  }
  std::string name;
  if (!archive->cursorName(name)) return -2;
  if (!name.empty() && name.back() == '/') return -1;
  if (info.uncompressedSize > INT_MAX) return -2;
  auto *out = static_cast<uint8_t *>(buffer);
  if (info.method == 0) {
    if (info.compressedSize != info.uncompressedSize) return -2;
    if (info.uncompressedSize && !archive->readAt(info.dataOffset, out, info.uncompressedSize)) return -2;
    return static_cast<int>(info.uncompressedSize);
  }
  std::vector<uint8_t> packed;
  if (info.compressedSize > archive->source.size) return -2;
  packed.assign(info.compressedSize, 0);
  if (!archive->readAt(info.dataOffset, packed.data(), packed.size()) ||
      !archive->inflateInto(packed, out, info.uncompressedSize)) {
    LIBSDK_LOG(7, "[SDK][ZIP] zip_unzip() uncompress failed, file size wrong!!\n");
    return -2;
  }
  return static_cast<int>(info.uncompressedSize);
}

namespace {

// The member name without its first `strip` components; whole when it has fewer.
std::string stripComponents(const std::string &name, uint32_t strip) {
  size_t at = 0;
  for (uint32_t i = 0; i < strip; ++i) {
    size_t sep = name.find_first_of("/\\", at);
    if (sep == std::string::npos) return name;
    at = sep + 1;
  }
  return name.substr(at);
}

}  // namespace

extern "C" int zip_unzipNext(ZipArchive *archive, ZipEntryInfo *info) {
  if (!archive) return -1;
  if (!(archive->flags & 2)) {
    LIBSDK_LOG(7, "[SDK][ZIP] zip_unzipNext() unable to unzip to file!\n");
    return -1;
  }
  int current = archive->pendingEntry >= 0 ? archive->pendingEntry : (archive->last.index >= 0 ? archive->last.index : 0);
  if (archive->fetch(current) != 1) {
    LIBSDK_LOG(7, "[SDK][ZIP] zip_unzipNext() get current file failed:index = %d!\n", current);
    return -1;
  }
  archive->pendingEntry = -1;
  const MemberInfo member = archive->last;
  int result = 0;
  std::string name;
  if (!archive->cursorName(name)) {
    result = -1;
  } else if (name.empty() || name.back() != '/') {
    std::string relative;
    if (!sdklib::normaliseRelativePath(stripComponents(name, archive->target.strip), relative)) {
      LIBSDK_LOG(7, "[SDK][ZIP] member %s would leave the target directory; skipped.\n", name.c_str());
      result = -1;
    } else {
      std::string path = archive->root + "/" + relative;
      std::vector<uint8_t> bytes;
      const uint8_t *direct = nullptr;
      int64_t started = sdk_time_getMs();
      int dataResult = archive->memberData(member, bytes, &direct);
      if (member.method == 8) {
        LIBSDK_LOG(7, "[SDK] zip fUncompress %s use time %u.\n", path.c_str(),
                   static_cast<unsigned>(sdk_time_getMs() - started));
        if (dataResult != 0) LIBSDK_LOG(7, "[SDK][ZIP] zip_unzipNext() uncompress failed, file size wrong!!\n");
      }
      if (dataResult != 0) {
        result = -1;
      } else {
        intptr_t handle = archive->target.open(path.c_str(), "wb");
        if (handle == -1) {
          archive->status = -3;
          result = -1;
        } else if (handle == 0) {
          result = -1;
        } else {
          const uint8_t *data = direct ? direct : bytes.data();
          int count = static_cast<int>(member.uncompressedSize);
          if (archive->target.write(handle, data, count) != count) result = -1;
          archive->target.close(handle);
        }
      }
    }
  }
  // Move on. When the next entry cannot be fetched, the next call reports it.
  int next = current + 1;
  if (static_cast<uint32_t>(next) < archive->entryCount && zip_get_entry_info(archive, next, info) != 0) {
    archive->pendingEntry = next;
  }
  return result;
}

extern "C" void *zip_new_stream(ZipArchive *, const char *) {
  LIBSDK_LOG(7, "[SDK][ZIP] zip_new_stream() This function is not implement!\n");
  return nullptr;
}

namespace zipint {

int entryOfMember(ZipArchive *archive, const char *name, std::vector<uint8_t> &bytes, const uint8_t **direct,
                  uint32_t *size) {
  archive->buildIndex();
  auto hit = archive->index.find(sdklib::lowerAscii(name));
  if (hit == archive->index.end()) return -2;
  const Member &m = archive->members[hit->second];
  *size = m.info.uncompressedSize;
  if (m.cached) {
    *direct = m.data;
    return 0;
  }
  return archive->memberData(m.info, bytes, direct) == 0 ? 0 : -1;
}

}  // namespace zipint
