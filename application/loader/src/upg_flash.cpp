// Upgrade flash access and the loader information record: the UPGFlash_* wrappers over the
// porting layer's NVRAM calls, the record's field table (its reader, writer and dump all go
// through it) and the two-copy rule of region 12 (see upg_flash.h).
//
// Threads: any caller's; nothing here keeps state between calls.
#include "upg_flash.h"

#include "loader_log.h"
#include "sdk_digest.h"
#include "tavrix_porting.h"

#include <algorithm>
#include <cstring>
#include <string>

#define APP_TAG "[LOADER][APP_LOADER]"

namespace {

constexpr IpLoaderFieldRow kFields[IPL_FIELD_COUNT] = {
    {0, 1, 0, "VERSION"},
    {4, 4, 0, "LENGTH"},
    {8, 4, 0, "acsServerIP"},
    {12, 4, 0, "acsServerPort"},
    {16, 256, 1, "m_pppoe_pwd"},
    {272, 256, 1, "m_pppoe_username"},
    {528, 4, 0, "nettype"},
    {532, 4, 0, "lanmode"},
    {536, 4, 0, "ipaddr"},
    {540, 4, 0, "netmask"},
    {544, 4, 0, "gateway"},
    {548, 1, 0, "download_flag"},
    {549, 1, 0, "download_expt"},
    {550, 1, 0, "update_filetype"},
    {551, 1, 0, "Task_type"},
    {552, 4, 0, "update_result"},
    {556, 4, 0, "reserved"},
    {560, 16, 1, "MSG_index"},
    {624, 192, 1, "version slot 0"},
    {816, 192, 1, "version slot 1"},
    {1008, 192, 1, "version slot 2"},
    {1200, 192, 1, "version slot 3"},
    {1392, 192, 1, "version slot 4"},
    {1584, 192, 1, "version slot 5"},
    {1816, 256, 1, "download_url"},
    {2072, 256, 1, "backup download URL"},
    {2328, 4, 0, "start_Flag"},
    {2372, 256, 1, "temporary application path"},
    {2628, 256, 1, "absolute application path"},
};
static_assert(kFields[IPL_APP_ABS_PATH].offset + kFields[IPL_APP_ABS_PATH].size + 32 == IPLOADER_INFO_SIZE);

// Upgrade file type → NVRAM region kind.
struct FileTypeKind {
  int fileType;
  int kind;
};
constexpr FileTypeKind kFileTypeKinds[] = {
    {1, 7},   // boot
    {2, 10},  // system
    {3, 9},   // rootffs
    {4, 11},  // appsoft
    {5, 1},   // skin
    {6, 8},   // loader
};

constexpr uint8_t kCheckMark[4] = {'L', 'I', 'R', '1'};

void putU32(uint8_t *at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
uint32_t getU32(const uint8_t *at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

uint32_t crc32Of(const void *data, int length) {
  return sdk_crc32_update(0xFFFFFFFFu, data, static_cast<unsigned>(length)) ^ 0xFFFFFFFFu;
}

bool checkWordHolds(const uint8_t *copy) {
  return std::memcmp(copy + IPLOADER_INFO_SIZE, kCheckMark, 4) == 0 &&
         getU32(copy + IPLOADER_INFO_SIZE + 4) == crc32Of(copy, IPLOADER_INFO_SIZE);
}

std::string ipv4Text(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", v >> 24 & 0xFF, v >> 16 & 0xFF, v >> 8 & 0xFF, v & 0xFF);
  return text;
}

}  // namespace

extern "C" {

const IpLoaderFieldRow *IpLoaderInfo_field(IpLoaderField field) {
  return field >= 0 && field < IPL_FIELD_COUNT ? &kFields[field] : nullptr;
}

uint32_t IpLoaderInfo_getNumber(const IpLoaderInfo *info, IpLoaderField field) {
  const IpLoaderFieldRow *row = IpLoaderInfo_field(field);
  if (!info || !row || row->text) return 0;
  const uint8_t *at = info->bytes + row->offset;
  return row->size == 1 ? at[0] : getU32(at);
}

void IpLoaderInfo_setNumber(IpLoaderInfo *info, IpLoaderField field, uint32_t value) {
  const IpLoaderFieldRow *row = IpLoaderInfo_field(field);
  if (!info || !row || row->text) return;
  uint8_t *at = info->bytes + row->offset;
  if (row->size == 1)
    at[0] = static_cast<uint8_t>(value);
  else
    putU32(at, value);
}

void IpLoaderInfo_getText(const IpLoaderInfo *info, IpLoaderField field, char *out, int size) {
  if (!out || size <= 0) return;
  out[0] = '\0';
  const IpLoaderFieldRow *row = IpLoaderInfo_field(field);
  if (!info || !row || !row->text) return;
  const char *at = reinterpret_cast<const char *>(info->bytes + row->offset);
  const size_t n = strnlen(at, static_cast<size_t>(std::min(row->size - 1, size - 1)));
  std::memcpy(out, at, n);
  out[n] = '\0';
}

void IpLoaderInfo_setText(IpLoaderInfo *info, IpLoaderField field, const char *text, int maxChars) {
  const IpLoaderFieldRow *row = IpLoaderInfo_field(field);
  if (!info || !row || !row->text) return;
  int limit = row->size - 1;
  if (maxChars >= 0 && maxChars < limit) limit = maxChars;
  const size_t n = text ? strnlen(text, static_cast<size_t>(limit)) : 0;
  uint8_t *at = info->bytes + row->offset;
  if (n) std::memcpy(at, text, n);
  at[n] = 0;
}

int GetNvramDataType(int *kind, int fileType) {
  int found = NVRAM_KIND_UNKNOWN;
  for (const FileTypeKind &row : kFileTypeKinds)
    if (row.fileType == fileType) found = row.kind;
  if (kind) *kind = found;
  return 0;
}

int UPGFlash_GetNvramInfo_app(void **base, int *sectionCount, int *sectionSize, int fileType) {
  int kind = NVRAM_KIND_UNKNOWN;
  GetNvramDataType(&kind, fileType);
  void *at = nullptr;
  int count = 0, size = 0;
  const int result = tavrix_porting_nvram_info(&at, &count, &size, kind);
  LOADER_LOG(7, APP_TAG "[UPGFlash_GetNvramInfo_app]sect_size =  %d!!!\n", size);
  if (result != 0) {
    LOADER_LOG(7, APP_TAG "[UPGFlash_GetNvramInfo_app]tavrix_porting_nvram_info  return ERROR!!flag = %d\n", kind);
    LOADER_LOG(7, APP_TAG "[UPGFlash_GetNvramInfo_app]Please check porting core !!!");
    return -1;
  }
  if (base) *base = at;
  if (sectionCount) *sectionCount = count;
  if (sectionSize) *sectionSize = size;
  return 0;
}

int UPGFlash_DataRead_app(void *address, void *buffer, int length) {
  if (tavrix_porting_nvram_read(address, buffer, length) != length) {
    LOADER_LOG(7, APP_TAG "[UPGFlash_DataRead_app] read  less data failed!\n");
    return -1;
  }
  return 0;
}

int UPGFlash_DataErase_app(void *address, int length, int sectionSize) {
  if (sectionSize == 0) {
    LOADER_LOG(7, APP_TAG "[UPGFlash_DataErase_app]sect_size == 0 ! why?!\n");
    return -1;
  }
  if (length < 0 || sectionSize < 0) return -1;
  auto *at = static_cast<uint8_t *>(address);
  const auto fail = [&](const uint8_t *where) {
    LOADER_LOG(7, APP_TAG "[UPGFlash_DataErase_app] erase block data failed!\n");
    LOADER_LOG(7, APP_TAG "[UPGFlash_DataErase_app] flash_addr = 0x%x ,length = %d , sect_size = %d\n",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(where)), length, sectionSize);
    return -1;
  };
  for (int i = 0; i < length / sectionSize; ++i, at += sectionSize)
    if (tavrix_porting_nvram_erase(at, sectionSize) == -1) return fail(at);
  const int rest = length % sectionSize;
  if (rest != 0) {
    LOADER_LOG(7, APP_TAG "[UPGFlash_DataErase_app] rest len  = 0x%x !\n", rest);
    if (tavrix_porting_nvram_erase(at, rest) == -1) return fail(at);
  }
  return 0;
}

int UPGFlash_DataBurn_app(void *address, const void *buffer, int length, int sectionSize) {
  if (sectionSize == 0) {
    LOADER_LOG(7, APP_TAG "[UPGFlash_DataBurn_app]sect_size == 0 ! why?!\n");
    return -1;
  }
  if (length < 0 || sectionSize < 0 || (!buffer && length > 0)) return -1;
  auto *at = static_cast<uint8_t *>(address);
  auto *from = static_cast<const uint8_t *>(buffer);
  const auto piece = [&](int n) {
    if (tavrix_porting_nvram_burn(at, from, n, 1) == n) {
      at += n;
      from += n;
      return true;
    }
    LOADER_LOG(7, APP_TAG "[UPGFlash_DataBurn_app] write block data failed!\n");
    LOADER_LOG(7, APP_TAG "[UPGFlash_DataBurn_app] flash_addr = 0x%x , buff_addr = 0x%x ,length =%d ,sect_size = %d\n",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(at)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(from)), length, sectionSize);
    return false;
  };
  for (int i = 0; i < length / sectionSize; ++i)
    if (!piece(sectionSize)) return -1;
  const int rest = length % sectionSize;
  if (rest != 0) {
    LOADER_LOG(7, APP_TAG "[UPGFlash_DataBurn_app] rest len  = 0x%x !\n", rest);
    if (!piece(rest)) return -1;
  }
  return 0;
}

int UPGFlash_recordRegion(UpgRecordRegion *region) {
  void *base = nullptr;
  int count = 0, size = 0;
  if (tavrix_porting_nvram_info(&base, &count, &size, NVRAM_KIND_UPGRADE) != 0 || !base || count <= 0 || size <= 0)
    return -1;
  region->base = static_cast<uint8_t *>(base);
  region->sectionCount = count;
  region->sectionSize = size;
  return 0;
}

int UPGFlash_recordHasCopies(const UpgRecordRegion *region, int length) {
  return region && length == IPLOADER_INFO_SIZE && region->sectionCount >= 2 &&
         region->sectionSize >= IPLOADER_COPY_SIZE;
}

int UPGFlash_readRecord(const UpgRecordRegion *region, void *buffer, int length) {
  if (!UPGFlash_recordHasCopies(region, length)) return UPGFlash_DataRead_app(region->base, buffer, length);
  uint8_t copy[IPLOADER_COPY_SIZE];
  uint8_t first[IPLOADER_COPY_SIZE];
  if (UPGFlash_DataRead_app(region->base, first, IPLOADER_COPY_SIZE) != 0) return -1;
  if (!checkWordHolds(first)) {
    // Sector 0 is torn, erased or written without a check word: the second copy if it holds.
    if (UPGFlash_DataRead_app(region->base + region->sectionSize, copy, IPLOADER_COPY_SIZE) == 0 &&
        checkWordHolds(copy)) {
      std::memcpy(buffer, copy, IPLOADER_INFO_SIZE);
      return 0;
    }
  }
  std::memcpy(buffer, first, IPLOADER_INFO_SIZE);
  return 0;
}

int UPGFlash_writeRecord(const UpgRecordRegion *region, const void *buffer, int length, const char *tag) {
  if (!UPGFlash_recordHasCopies(region, length)) {
    if (UPGFlash_DataErase_app(region->base, length, region->sectionSize) != 0) {
      LOADER_LOG(7, "%s erase data failed!\n", tag);
      return -1;
    }
    if (UPGFlash_DataBurn_app(region->base, buffer, length, region->sectionSize) != 0) {
      LOADER_LOG(7, "%s write less data failed!\n", tag);
      return -1;
    }
    return 0;
  }
  uint8_t copy[IPLOADER_COPY_SIZE];
  std::memcpy(copy, buffer, IPLOADER_INFO_SIZE);
  std::memcpy(copy + IPLOADER_INFO_SIZE, kCheckMark, 4);
  putU32(copy + IPLOADER_INFO_SIZE + 4, crc32Of(copy, IPLOADER_INFO_SIZE));
  // The copy a read would not take goes first, so that the one it takes stays whole until the
  // other holds the new record: sector 1 first, unless only sector 1 holds (a write cut while
  // sector 0 was rewritten), when sector 0 goes first.
  uint8_t stored[IPLOADER_COPY_SIZE];
  const auto holds = [&](int sector) {
    return UPGFlash_DataRead_app(region->base + sector * region->sectionSize, stored, IPLOADER_COPY_SIZE) == 0 &&
           checkWordHolds(stored);
  };
  const bool firstZero = !holds(0) && holds(1);
  for (int sector : {firstZero ? 0 : 1, firstZero ? 1 : 0}) {
    uint8_t *at = region->base + sector * region->sectionSize;
    if (UPGFlash_DataErase_app(at, IPLOADER_COPY_SIZE, region->sectionSize) != 0) {
      LOADER_LOG(7, "%s erase data failed!\n", tag);
      return -1;
    }
    if (UPGFlash_DataBurn_app(at, copy, IPLOADER_COPY_SIZE, region->sectionSize) != 0) {
      LOADER_LOG(7, "%s write less data failed!\n", tag);
      return -1;
    }
  }
  return 0;
}

int UPGFlash_LoadInfoRead_app(void *buffer, int length) {
  UpgRecordRegion region{};
  if (UPGFlash_recordRegion(&region) != 0) {
    LOADER_LOG(7, APP_TAG "[UPGFlash_LoadInfoRead_app] loaderinfo get info failed!\n");
    return -1;
  }
  const int size = region.sectionCount * region.sectionSize;
  if (size < length) {
    LOADER_LOG(7, APP_TAG "[UPGFlash_LoadInfoRead_app] loaderinfo length small (0x%x<0x%x)!\n", size, length);
    return -1;
  }
  if (!buffer || length < 0) return -1;
  if (UPGFlash_readRecord(&region, buffer, length) != 0) {
    LOADER_LOG(7, APP_TAG "[UPGFlash_LoadInfoRead_app] read  less data failed!\n");
    return -1;
  }
  return 0;
}

int UPGFlash_LoadInfoWrite_app(const void *buffer, int length) {
  UpgRecordRegion region{};
  if (UPGFlash_recordRegion(&region) != 0) {
    LOADER_LOG(7, APP_TAG "[UPGFlash_LoadInfoWrite_app] loaderinfo get info failed!\n");
    return -1;
  }
  const int size = region.sectionCount * region.sectionSize;
  if (size < length) {
    LOADER_LOG(7, APP_TAG "[UPGFlash_LoadInfoWrite_app] loaderinfo length small (0x%x<0x%x)!\n", size, length);
    return -1;
  }
  if (!buffer || length < 0) return -1;
  return UPGFlash_writeRecord(&region, buffer, length, APP_TAG "[UPGFlash_LoadInfoWrite_app] loaderinfo");
}

void AppUpgradeMgr_LoaderInfoPrint(const IpLoaderInfo *info) {
  if (!info) return;
  const auto number = [&](IpLoaderField f) { return IpLoaderInfo_getNumber(info, f); };
  const auto text = [&](IpLoaderField f) {
    char value[256];
    IpLoaderInfo_getText(info, f, value, sizeof value);  // cut at 255 characters
    return std::string(value);
  };
  LOADER_LOG(7, "\n" APP_TAG "[AppUpgradeMgr_LoaderInfoPrint]\n");
  LOADER_LOG(7, "\n=====================nvram 12 info======================== \n");
  LOADER_LOG(7, "===========flash info=============\n");
  LOADER_LOG(7, "VERSION = %d \n", static_cast<int>(number(IPL_VERSION)));
  LOADER_LOG(7, "LENGTH = %d \n", static_cast<int>(number(IPL_LENGTH)));
  LOADER_LOG(7, "============network info==========\n");
  LOADER_LOG(7, "acsServerIP = %s  \n", ipv4Text(number(IPL_ACS_SERVER_IP)).c_str());
  LOADER_LOG(7, "acsServerPort = %u \n", number(IPL_ACS_SERVER_PORT));
  LOADER_LOG(7, "m_pppoe_pwd = %s \n", text(IPL_PPPOE_PWD).empty() ? "(empty)" : "(set)");
  LOADER_LOG(7, "m_pppoe_username = %s \n", text(IPL_PPPOE_USERNAME).c_str());
  LOADER_LOG(7, "nettype =%d   (lan = 1,dialup = 2,pppoe =3 ,cable = 4)\n", static_cast<int>(number(IPL_NETTYPE)));
  LOADER_LOG(7, "lanmode =%d   (lan_dhcp = 1,lan_assign_ip = 2)\n", static_cast<int>(number(IPL_LANMODE)));
  LOADER_LOG(7, "ipaddr = %s  \n", ipv4Text(number(IPL_IPADDR)).c_str());
  LOADER_LOG(7, "netmask = %s  \n", ipv4Text(number(IPL_NETMASK)).c_str());
  LOADER_LOG(7, "gateway = %s  \n", ipv4Text(number(IPL_GATEWAY)).c_str());
  LOADER_LOG(7, "===============update info==============\n");
  LOADER_LOG(7, "download_flag = %d \n", static_cast<int>(number(IPL_DOWNLOAD_FLAG)));
  LOADER_LOG(7, "download_expt = %d \n", static_cast<int>(number(IPL_DOWNLOAD_EXPT)));
  LOADER_LOG(7, "update_filetype = %d \n", static_cast<int>(number(IPL_UPDATE_FILETYPE)));
  LOADER_LOG(7, "Task_type = %d \n", static_cast<int>(number(IPL_TASK_TYPE)));
  LOADER_LOG(7, "update_result = %d \n", static_cast<int>(number(IPL_UPDATE_RESULT)));
  LOADER_LOG(7, "start_Flag = %d \n", static_cast<int>(number(IPL_START_FLAG)));
  LOADER_LOG(7, "download_url = %s \n", text(IPL_DOWNLOAD_URL).c_str());
  LOADER_LOG(7, "reserved = %d \n", static_cast<int>(number(IPL_RESERVED)));
  LOADER_LOG(7, "\n=====================nvram 12 info======================== \n");
  LOADER_LOG(7, "\n" APP_TAG "[AppUpgradeMgr_LoaderInfoPrint]\n");
}

}  // extern "C"
