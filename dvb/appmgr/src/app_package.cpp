// The package reader: the bounded source over its four kinds, the working buffer, the check
// of a package's sections and the flash cost of its file section.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "app_nvram.h"
#include "app_package.h"
#include "app_package_source.h"
#include "app_text.h"
#include "datastream.h"
#include "sdk_ffs.h"

using namespace appmgr;

namespace {

AppPackageEntries gPackageEntries{};

constexpr int kBlock = 512;

}  // namespace

namespace appmgr {

PackageFile::PackageFile(const void *source, int kind) : kind_(kind) {
  switch (kind) {
    case APP_PACKAGE_SOURCE_APPFS:
      handle_ = sdk_ffs_app_open(static_cast<const char *>(source), "r");
      break;
    case APP_PACKAGE_SOURCE_FLASH:
      handle_ = sdk_ffs_file_open(static_cast<const char *>(source), "r");
      break;
    case APP_PACKAGE_SOURCE_NVRAM:
      handle_ = reinterpret_cast<intptr_t>(
          AppManagerNvram_openFile(static_cast<const char *>(source), APP_NVRAM_TYPE_APP, nullptr, nullptr));
      break;
    case APP_PACKAGE_SOURCE_STREAM:
      handle_ = reinterpret_cast<intptr_t>(source);
      if (handle_ != 0) DataStream_seek(static_cast<DataStream *>(const_cast<void *>(source)), 0, DATASTREAM_SEEK_SET);
      break;
    default:
      break;
  }
}

PackageFile::~PackageFile() {
  if (!open()) return;
  switch (kind_) {
    case APP_PACKAGE_SOURCE_APPFS:
      sdk_ffs_app_close(int(handle_));
      break;
    case APP_PACKAGE_SOURCE_FLASH:
      sdk_ffs_file_close(int(handle_));
      break;
    case APP_PACKAGE_SOURCE_NVRAM:
      AppManagerNvram_close(reinterpret_cast<uint8_t *>(handle_));
      break;
    default:
      DataStream_seek(reinterpret_cast<DataStream *>(handle_), 0, DATASTREAM_SEEK_SET);
      break;
  }
}

bool PackageFile::open() const { return PackageSource(handle_, kind_).valid(); }

bool PackageSource::valid() const {
  if (kind_ == APP_PACKAGE_SOURCE_APPFS || kind_ == APP_PACKAGE_SOURCE_FLASH) return handle_ > 0;
  return handle_ != 0 && kind_ >= 0 && kind_ <= APP_PACKAGE_SOURCE_STREAM;
}

int PackageSource::read(void *buffer, int length) {
  if (!valid() || buffer == nullptr || length <= 0) return 0;
  long n = 0;
  switch (kind_) {
    case APP_PACKAGE_SOURCE_APPFS:
      n = sdk_ffs_app_read(int(handle_), buffer, length);
      break;
    case APP_PACKAGE_SOURCE_FLASH:
      n = sdk_ffs_file_read(int(handle_), buffer, length);
      break;
    case APP_PACKAGE_SOURCE_NVRAM:
      n = AppManagerNvram_read2(reinterpret_cast<uint8_t *>(handle_), buffer, length);
      break;
    default: {
      // A chunked stream may hand out less than asked while more follows.
      auto *stream = reinterpret_cast<DataStream *>(handle_);
      auto *out = static_cast<uint8_t *>(buffer);
      while (n < length) {
        long got = DataStream_read(stream, out + n, length - n);
        if (got <= 0) break;
        n += got;
      }
      break;
    }
  }
  return n > 0 ? int(n) : 0;
}

bool PackageSource::seek(int64_t position) {
  if (!valid() || position < 0 || position > 0x7FFFFFFF) return false;
  switch (kind_) {
    case APP_PACKAGE_SOURCE_APPFS:
      return sdk_ffs_app_seek(int(handle_), int(position), 0) >= 0;
    case APP_PACKAGE_SOURCE_FLASH:
      return sdk_ffs_file_seek(int(handle_), int(position), 0) >= 0;
    case APP_PACKAGE_SOURCE_NVRAM:
      return AppManagerNvram_seek(reinterpret_cast<uint8_t *>(handle_), int(position)) == int(position);
    default:
      return DataStream_seek(reinterpret_cast<DataStream *>(handle_), long(position), DATASTREAM_SEEK_SET) == position;
  }
}

WorkBuffer::WorkBuffer(AppMgrEngine *engine, const char *holdLog) {
  AppTransferBuffer *shared = gPackageEntries.transferBuffer ? gPackageEntries.transferBuffer(engine) : nullptr;
  if (shared != nullptr && shared->data != nullptr && !shared->flag_buffer_hold) {
    shared->flag_buffer_hold = 1;
    shared_ = shared;
    data_ = shared->data;
    return;
  }
  if (shared != nullptr && shared->flag_buffer_hold && holdLog != nullptr) DVBC_LOG("%s", holdLog);
  heap_.reset(new (std::nothrow) uint8_t[APP_TRANSFER_BUFFER_SIZE]);
  data_ = heap_.get();
}

WorkBuffer::~WorkBuffer() {
  if (shared_ != nullptr) shared_->flag_buffer_hold = 0;
}

}  // namespace appmgr

extern "C" {

void appmgr_setPackageEntries(const AppPackageEntries *entries) {
  gPackageEntries = entries ? *entries : AppPackageEntries{};
}

const AppPackageEntries *appmgr_getPackageEntries(void) { return &gPackageEntries; }

int checkDAPX_type(const void *source, int total, int *fileSectionOffset, int kind) {
  if (fileSectionOffset != nullptr) *fileSectionOffset = 0;
  if (source == nullptr) {
    APPMGR_LOG("APPMANAGER.checkDAPX_type. NULL pstr\n");
    return 0;
  }
  PackageFile opened(source, kind);
  if (!opened.open()) {
    APPMGR_LOG("APPMANAGER.checkDAPX_type. open '%s' failed(%d)\n",
               kind == APP_PACKAGE_SOURCE_STREAM ? "stream" : static_cast<const char *>(source), kind);
    return 0;
  }
  PackageSource in = opened.reader();
  uint8_t head[5];
  if (!in.readAll(head, 5)) {
    APPMGR_LOG("APPMANAGER.checkDAPX_type. ptr[0] = 0x%x, not 0x1 or 0x2.\n", 0u);
    return 0;
  }
  int64_t remaining = total;
  int result = 0;
  if (head[0] == 0x01) {
    int64_t end = int64_t(big32(head + 1)) + 5;
    if (int64_t(total) < end) {
      APPMGR_LOG("APPMANAGER.checkDAPX_type. offset1 + 5(%lld) > filelen(%d)\n", static_cast<long long>(end), total);
      return 0;
    }
    result = APP_DAPX_INFO;
    if (fileSectionOffset != nullptr) *fileSectionOffset = int(end);
    if (end == total) return result;
    remaining = total - end;
    if (!in.seek(end) || !in.readAll(head, 5)) head[0] = 0;
  }
  if (head[0] == 0x02) {
    int64_t length = int64_t(big32(head + 1)) + 5;
    if (length == remaining) return result | APP_DAPX_FILES;
    APPMGR_LOG("APPMANAGER.checkDAPX_type. offset2 + 5(%lld) != filelen(%lld)\n", static_cast<long long>(length),
               static_cast<long long>(remaining));
    if (fileSectionOffset != nullptr) *fileSectionOffset = 0;
    return 0;
  }
  APPMGR_LOG("APPMANAGER.checkDAPX_type. ptr[0] = 0x%x, not 0x1 or 0x2.\n", unsigned(head[0]));
  if (fileSectionOffset != nullptr) *fileSectionOffset = 0;
  return 0;
}

int app_manager_flash_cost(int64_t n) {
  if (n <= 454) return kBlock;
  if (n < 0) return kBlock;
  int64_t blocks = (n + 51) / 506 + 1;
  return blocks > 0x7FFFFFFF / kBlock ? 0x7FFFFFFF : int(blocks * kBlock);
}

// The source is open; fileSectionOffset is where the file section's header starts (what
// checkDAPX_type reports). Directories are counted whole, however many there are: an
// estimate may be high, never low.
int app_manager_calc_dapx_file(intptr_t source, int fileSectionOffset, int kind) {
  PackageSource in(source, kind);
  uint8_t header[5];
  if (!in.seek(fileSectionOffset) || !in.readAll(header, 5) || header[0] != 0x02) return 0;
  const int64_t sectionEnd = int64_t(fileSectionOffset) + 5 + big32(header + 1);
  int64_t position = int64_t(fileSectionOffset) + 5;
  std::set<std::string> directories;
  int64_t total = 0;
  uint8_t entry[256 + 13];
  while (position < sectionEnd) {
    uint8_t n = 0;
    if (!in.seek(position) || !in.readAll(&n, 1) || n == 0) break;
    if (n > 242) APPMGR_LOG("[app_manager_calc_dapx_file]namelen + 1 + 12 >= 256 !!!\n");
    if (position + 14 + n > sectionEnd || !in.readAll(entry, n + 13)) break;
    position += 14 + n;
    std::string name(reinterpret_cast<char *>(entry), n);
    for (char &c : name) c = c == '\\' ? '/' : char(std::tolower(static_cast<unsigned char>(c)));
    if (!name.empty() && name[0] == '/') name.erase(0, 1);
    uint32_t size = big32(entry + n + 1);
    int cost = app_manager_flash_cost(size);
    APPMGR_LOG("\t\t %s \t [%u => %d]\n", name.c_str(), size, cost);
    total += cost;
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
      if (slash > 0) directories.insert(name.substr(0, slash));
  }
  total += int64_t(kBlock) * int64_t(directories.size());
  APPMGR_LOG("\t total = %lld different dirs %d\n", static_cast<long long>(total), int(directories.size()));
  return total > 0x7FFFFFFF ? 0x7FFFFFFF : int(total);
}

}  // extern "C"
