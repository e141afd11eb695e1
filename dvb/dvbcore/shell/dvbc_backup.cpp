// The shell layer of the DVB core (libdvbcore_shell): the DVB core API, the "dvbcore" table
// (its late slots' entries are the seams'), start-up and shutdown with the SI and timer
// threads and the shell loop (the "dvb-si" loop), the lists, queries, skins, user records,
// data backup, EPG support and carousel cache, the shell's side of the device, and the
// forwarders whose default is the core's own engine, device or lists (with the tables layer's
// host). Its API runs on the callers' threads under the dvbcore lock, the rest on the shell
// loop. It calls the records layer and those below it.
//
// The DVB data backup and restore, the data-save gate and the markup escape of broadcast texts
// (see dvbc_backup.h).
//
// The backup reads each file whole, packs the data file and the index in memory and writes
// both under temporary names (each forced to the disk by sdk_file_replace) before renaming
// them over the old pair: a failure at any point leaves the old backup as it was. A crash
// between the two renames leaves a new data file with the old index, which the restore's
// checks refuse as a whole.
//
// The restore parses and checks every entry before it writes anything: the name must be one of
// the backed-up files, a plain entry must lie within the data file, every chunk must be within
// 1,155 bytes and decompress (lzo1x_decompress_safe) to at most 1,024 bytes, and the rebuilt
// bytes must match the entry's CRC-32. Then each file is replaced in one step.
//
// Runs on the DVB shell loop; no locks of its own.
#include "dvbc_backup.h"

#include <lzo/lzo1x.h>
#include <sys/statvfs.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dvb_bat.h"
#include "dvb_saved_files.h"
#include "dvbc_log.h"
#include "dvbc_user_records.h"
#include "dvbcore_mem.h"
#include "sdk_digest.h"
#include "sdk_file.h"
#include "sdk_print.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kMaxUsers = 64;
constexpr int64_t kSaveGateMs = 5001;
constexpr const char *kTemporaryData = "dvb_backupdata.tmp";
constexpr const char *kTemporaryIndex = "dvb_backindex.tmp";
constexpr const char *kOffChannel = "dvb_offchannel";

struct SiFile {
  const char *name;
  const char *what; // for the log of a file that does not open
};
constexpr SiFile kSiFiles[] = {{"dvb_network", "networkInfo"}, {"dvb_bouquet", "bouquetInfo"},
                               {"dvb_delivery", "deliveryInfo"}, {"dvb_service", "SDTService"},
                               {"dvb_user", "userInfo"},       {kOffChannel, "OffChannelInfo"}};

bool isOffChannel(const std::string &name) { return name == kOffChannel; }
int areaOf(const std::string &name) { return isOffChannel(name) ? SDK_FILE_AREA_QUICK : SDK_FILE_AREA_BASE; }

// The whole file, or false when it does not open.
bool readWhole(const std::string &name, Bytes &out) {
  out.clear();
  const intptr_t f = sdk_file_open(name.c_str(), isOffChannel(name) ? "rq" : "r");
  if (!f) return false;
  const int64_t size = sdk_file_size(f);
  bool ok = size >= 0 && size < INT32_MAX;
  if (ok) {
    out.resize(static_cast<size_t>(size));
    ok = size == 0 || sdk_file_read(f, out.data(), static_cast<int>(size)) == size;
  }
  sdk_file_close(f);
  return ok;
}

int64_t fileSize(const std::string &name) {
  const intptr_t f = sdk_file_open(name.c_str(), isOffChannel(name) ? "rq" : "r");
  if (!f) return 0;
  const int64_t size = sdk_file_size(f);
  sdk_file_close(f);
  return size > 0 ? size : 0;
}

std::atomic<DvbBackupStatvfsFn> g_statvfs{nullptr};

int readVolume(const char *dir, struct statvfs *out) {
  const DvbBackupStatvfsFn probe = g_statvfs.load();
  return probe ? probe(dir, out) : statvfs(dir, out);
}

// The free space of the volume that holds the base area ("class 1").
int64_t freeSpace() {
  char path[SDK_FILE_PATH_MAX + 8];
  if (sdk_file_host_path("x", SDK_FILE_AREA_BASE, path, static_cast<int>(sizeof path)) != 1) return 0;
  std::string dir(path);
  dir.resize(dir.rfind('/'));
  struct statvfs v {};
  // The area may not exist yet: its nearest existing parent holds it.
  while (readVolume(dir.c_str(), &v) != 0) {
    const size_t slash = dir.rfind('/');
    if (slash == std::string::npos || slash == 0) return 0;
    dir.resize(slash);
  }
  return static_cast<int64_t>(v.f_bavail) * static_cast<int64_t>(v.f_frsize);
}

uint32_t crcOf(const Bytes &b) { return sdk_crc32_update(0, b.data(), static_cast<unsigned>(b.size())); }

void put32(Bytes &out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}
uint32_t get32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

std::vector<uint16_t> userIds() {
  std::vector<uint16_t> ids(kMaxUsers);
  const int n = User_getUserIds(ids.data(), kMaxUsers);
  ids.resize(static_cast<size_t>(n < 0 ? 0 : n > kMaxUsers ? kMaxUsers : n));
  return ids;
}

std::string userFile(const char *kind, uint16_t id) { return std::string(kind) + std::to_string(id); }

// Appends one file to the data and its entry to the index.
void appendFile(const std::string &name, const Bytes &src, Bytes &data, Bytes &index) {
  const uint32_t offset = static_cast<uint32_t>(data.size());
  const bool compressed = src.size() > DVB_BACKUP_PLAIN_MAX;
  if (!compressed) {
    data.insert(data.end(), src.begin(), src.end());
    DVBC_LOG("File %s backup complete!! tatol data read:0x%x(%d) Bytes\n", name.c_str(), static_cast<unsigned>(src.size()),
             static_cast<int>(src.size()));
  } else {
    std::vector<uint8_t> work(LZO1X_1_MEM_COMPRESS);
    uint8_t chunk[DVB_BACKUP_CHUNK_MAX + 64];
    for (size_t pos = 0;;) {
      const size_t n = std::min<size_t>(DVB_BACKUP_CHUNK_SOURCE, src.size() - pos);
      lzo_uint length = 0;
      lzo1x_1_compress(src.data() + pos, static_cast<lzo_uint>(n), chunk, &length, work.data());
      put32(data, static_cast<uint32_t>(length));
      data.insert(data.end(), chunk, chunk + length);
      pos += n;
      if (n < DVB_BACKUP_CHUNK_SOURCE) break;
    }
    DVBC_LOG("File %s backup completly!! using file compress, origin file size:0x%x(%d), compressed file size:0x%x(%d)\n",
             name.c_str(), static_cast<unsigned>(src.size()), static_cast<int>(src.size()),
             static_cast<unsigned>(data.size() - offset), static_cast<int>(data.size() - offset));
  }
  uint8_t entry[DVB_BACKUP_ENTRY_SIZE] = {};
  std::strncpy(reinterpret_cast<char *>(entry), name.c_str(), 15);
  const uint32_t stored = static_cast<uint32_t>(data.size() - offset);
  const uint32_t crc = crcOf(src);
  for (int k = 0; k < 4; ++k) {
    entry[16 + k] = static_cast<uint8_t>(offset >> (8 * k));
    entry[20 + k] = static_cast<uint8_t>(stored >> (8 * k));
    entry[24 + k] = static_cast<uint8_t>(crc >> (8 * k));
  }
  entry[28] = compressed ? 1 : 0;
  index.insert(index.end(), entry, entry + sizeof entry);
  DVBC_LOG("[backup] %s offset:0x%x length:0x%x crc:0x%x compressed:%d\n", name.c_str(), offset, stored, crc,
           compressed ? 1 : 0);
}

void logSystem() {
  DVBC_LOG("【System Information】Total spaces:0x%x, Free spaces:0x%x, Used memory:0x%x, Free memory:0x%x, Time:%u\n", 0u,
           static_cast<unsigned>(freeSpace()), static_cast<unsigned>(dvbcore_heap_usedSize()),
           static_cast<unsigned>(DVBCORE_HEAP_SIZE - dvbcore_heap_usedSize()), static_cast<unsigned>(sdk_time_getMs()));
}

// One checked entry of a backup, its bytes rebuilt.
struct Restored {
  std::string name;
  Bytes bytes;
};

// Every entry rebuilt and checked; false (with the reason logged) for a damaged backup.
bool rebuild(const Bytes &data, const Bytes &index, std::vector<Restored> &out) {
  if (index.size() % DVB_BACKUP_ENTRY_SIZE != 0) {
    DVBC_LOG("[DVBSi_restoreInfo] the index is cut short (%d bytes)\n", static_cast<int>(index.size()));
    return false;
  }
  for (size_t at = 0; at < index.size(); at += DVB_BACKUP_ENTRY_SIZE) {
    const uint8_t *e = index.data() + at;
    Restored r;
    r.name.assign(reinterpret_cast<const char *>(e), strnlen(reinterpret_cast<const char *>(e), 16));
    const uint32_t offset = get32(e + 16), stored = get32(e + 20), crc = get32(e + 24);
    const uint16_t flag = static_cast<uint16_t>(e[28] | e[29] << 8);
    DVBC_LOG("[restore] %s offset:0x%x length:0x%x flag:%d\n", r.name.c_str(), offset, stored, flag);
    if (!dvbsi_isBackupFileName(r.name.c_str())) {
      DVBC_LOG("[DVBSi_restoreInfo] refused file name in the index: '%s'\n", r.name.c_str());
      return false;
    }
    if (offset > data.size() || stored > data.size() - offset) {
      DVBC_LOG("[DVBSi_restoreInfo] %s lies outside the data file\n", r.name.c_str());
      return false;
    }
    const uint8_t *p = data.data() + offset;
    if (flag == 0) {
      r.bytes.assign(p, p + stored);
    } else if (flag == 1) {
      uint8_t chunk[DVB_BACKUP_CHUNK_SOURCE];
      for (uint32_t used = 0; used < stored;) {
        if (stored - used < 4) return false;
        const uint32_t length = get32(p + used);
        used += 4;
        if (length > DVB_BACKUP_CHUNK_MAX || length > stored - used) {
          DVBC_LOG("Error!! something is wrong when backup data file!!\n");
          return false;
        }
        lzo_uint produced = sizeof chunk;
        if (lzo1x_decompress_safe(p + used, length, chunk, &produced, nullptr) != LZO_E_OK) {
          DVBC_LOG("[DVBSi_restoreInfo] %s: a chunk does not decompress\n", r.name.c_str());
          return false;
        }
        r.bytes.insert(r.bytes.end(), chunk, chunk + produced);
        used += length;
      }
    } else {
      DVBC_LOG("Unknown value:%d\n", flag);
      return false;
    }
    if (crcOf(r.bytes) != crc) {
      DVBC_LOG("[DVBSi_restoreInfo] %s does not match its CRC (0x%x)\n", r.name.c_str(), crc);
      return false;
    }
    out.push_back(std::move(r));
  }
  return true;
}

// The whole backup read, rebuilt and checked; false when it is missing or damaged.
bool loadBackup(std::vector<Restored> &files) {
  Bytes data, index;
  if (!readWhole(DVB_BACKUP_DATA, data) || !readWhole(DVB_BACKUP_INDEX, index)) return false;
  logSystem();
  if (!rebuild(data, index, files)) {
    DVBC_LOG("[DVBSi_restoreInfo] the backup is damaged: nothing restored\n");
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

void dvbsi_setBackupStatvfs(DvbBackupStatvfsFn fn) { g_statvfs.store(fn); }

int dvbsi_isBackupFileName(const char *name) {
  if (!name) return 0;
  for (const SiFile &f : kSiFiles)
    if (std::strcmp(name, f.name) == 0) return 1;
  for (const char *prefix : {"dvb_channel_", "dvb_order_"}) {
    const size_t n = std::strlen(prefix);
    if (std::strncmp(name, prefix, n) != 0) continue;
    const char *digits = name + n;
    if (!*digits || std::strlen(digits) > 5) return 0;
    for (const char *c = digits; *c; ++c)
      if (*c < '0' || *c > '9') return 0;
    return 1;
  }
  return 0;
}

int DVBSi_backupInfo(void) {
  logSystem();
  Bytes files[6];
  bool present[6] = {};
  int64_t siTotal = 0;
  for (int i = 0; i < 6; ++i) {
    present[i] = readWhole(kSiFiles[i].name, files[i]);
    siTotal += static_cast<int64_t>(files[i].size());
  }
  if (!present[0] || !present[2] || !present[3]) {
    DVBC_LOG("some SI file is not exist!! backup stoped!!!!\n network:0x%x,bouquet:0x%x,delivery:0x%x,service:0x%x\n",
             present[0], present[1], present[2], present[3]);
    logSystem();
    return 0;
  }
  const int64_t admin = fileSize("dvb_channel_1") + fileSize("dvb_order_1");
  const int64_t existing = fileSize(DVB_BACKUP_DATA) + fileSize(DVB_BACKUP_INDEX);
  const int64_t free = freeSpace();
  DVBC_LOG("si\tdata\t\t\tfile size:0x%x(%d)\n", static_cast<unsigned>(siTotal), static_cast<int>(siTotal));
  DVBC_LOG("admin channel data\tfile size:0x%x(%d)\n", static_cast<unsigned>(admin), static_cast<int>(admin));
  DVBC_LOG("exist backup data\tfile size:0x%x(%d)\n", static_cast<unsigned>(existing), static_cast<int>(existing));
  const int64_t needed = static_cast<int64_t>(files[0].size() + files[1].size() + files[2].size()) +
                         static_cast<int64_t>(files[3].size()) * 4 / 10 +
                         static_cast<int64_t>(files[4].size() + files[5].size()) + admin;
  DVBC_LOG("needed:0x%x free:0x%x usable:0x%x\n", static_cast<unsigned>(needed), static_cast<unsigned>(free),
           static_cast<unsigned>(free + existing));
  if (free + existing < needed) {
    DVBC_LOG("Warning!!! There's no enough space for system backup!!! backup stoped.\n");
    logSystem();
    return 0;
  }
  Bytes data, index;
  for (int i = 0; i < 6; ++i) {
    if (!present[i]) {
      DVBC_LOG("[DVBSi_backupInfo] backup %s failed! fsrc:0x%x,fdst:0x%x ...\n", kSiFiles[i].what, 0u, 1u);
      continue;
    }
    appendFile(kSiFiles[i].name, files[i], data, index);
  }
  int result = 2;
  int64_t room = free + existing - static_cast<int64_t>(data.size() + index.size());
  for (uint16_t id : userIds()) {
    Bytes channel, order;
    const bool hasChannel = readWhole(userFile("dvb_channel_", id), channel);
    const bool hasOrder = readWhole(userFile("dvb_order_", id), order);
    const int64_t total = static_cast<int64_t>(channel.size() + order.size());
    DVBC_LOG("●user id:%d, Total channel info file size:0x%x, Free flash space:0x%x\n", id, static_cast<unsigned>(total),
             static_cast<unsigned>(room));
    if (room < total) {
      DVBC_LOG("Warning!!! There's no enough flash space for backup user:%d 's channel info files...backup stoped!\n", id);
      result = 1;
      break;
    }
    if (hasChannel) appendFile(userFile("dvb_channel_", id), channel, data, index);
    if (hasOrder) appendFile(userFile("dvb_order_", id), order, data, index);
    room -= total;
  }
  const bool written =
      sdk_file_replace(kTemporaryData, SDK_FILE_AREA_BASE, data.data(), static_cast<int>(data.size()), 0) == 0 &&
      sdk_file_replace(kTemporaryIndex, SDK_FILE_AREA_BASE, index.data(), static_cast<int>(index.size()), 0) == 0 &&
      sdk_file_rename_replace(kTemporaryData, DVB_BACKUP_DATA, SDK_FILE_AREA_BASE) == 1 &&
      sdk_file_rename_replace(kTemporaryIndex, DVB_BACKUP_INDEX, SDK_FILE_AREA_BASE) == 1;
  if (!written) {
    sdk_file_delete(kTemporaryData, SDK_FILE_AREA_BASE);
    sdk_file_delete(kTemporaryIndex, SDK_FILE_AREA_BASE);
    DVBC_LOG("[DVBSi_backupInfo] the backup could not be written; the old one is kept\n");
    result = 0;
  }
  logSystem();
  return result;
}

int DVBSi_checkBackup(void) {
  std::vector<Restored> files;
  return loadBackup(files) ? 1 : 0;
}

int DVBSi_restoreInfo(void) {
  std::vector<Restored> files;
  if (!loadBackup(files)) return 0;
  int ok = 1;
  // The record files of the backup replace the saved ones as one set, with the set's check.
  DvbSavedSet_begin();
  for (const Restored &f : files) {
    const int size = static_cast<int>(f.bytes.size());
    int written = DvbSavedSet_stage(f.name.c_str(), f.bytes.data(), size);
    if (written < 0) written = sdk_file_replace(f.name.c_str(), areaOf(f.name), f.bytes.data(), size, 0) == 0;
    if (!written) {
      DVBC_LOG("[DVBSi_restoreInfo] %s could not be written\n", f.name.c_str());
      ok = 0;
      continue;
    }
    DVBC_LOG("restore file:%s finished! tatol file size:0x%x(%d)\n", f.name.c_str(), static_cast<unsigned>(f.bytes.size()),
             static_cast<int>(f.bytes.size()));
  }
  if (!DvbSavedSet_commit()) DVBC_LOG("[DVBSi_restoreInfo] the record files were not replaced\n");
  DVBC_LOG("All file restored complete! \n");
  logSystem();
  return ok;
}

int DVBSi_deleteUserInfo(void) {
  DVBC_LOG("[Disk Info] Free space:0x%x, ready to clean system files ...\n", static_cast<unsigned>(freeSpace()));
  if (User_isOrdinaryUser()) {
    DVBC_LOG("[DVBSi_deleteUserInfo] Only administrator can delete users info!!\n");
    return 0;
  }
  for (uint16_t id : userIds())
    for (const char *kind : {"dvb_channel_", "dvb_order_"}) {
      const std::string name = userFile(kind, id);
      DVBC_LOG("[DEL_RESTORE] DEL current user file:%s , return:%d\n", name.c_str(),
               sdk_file_delete(name.c_str(), SDK_FILE_AREA_BASE));
    }
  DVBC_LOG("[Disk Info] Free space:0x%x, end clean system files ...\n", static_cast<unsigned>(freeSpace()));
  return 1;
}

int DvbSi_saveServiceInfoData(DvbSiManager *manager, int flag) {
  DVBC_LOG("[save] 1time is %u\n", static_cast<unsigned>(sdk_time_getMs()));
  // The five record files are replaced as one set (see DvbSavedSet_begin).
  DvbSavedSet_begin();
  DvbServices_save(manager, nullptr);
  DvbSi_save(manager);
  DvbNitManager_saveAllDelivery(manager);
  DvbBatManager_saveBouquets(manager);
  DvbNitManager_saveNetworks(manager);
  if (!DvbSavedSet_commit()) DVBC_LOG("[DvbSi_saveServiceInfoData] the record files were not replaced\n");
  DVBC_LOG("[save] 2time is %u\n", static_cast<unsigned>(sdk_time_getMs()));
  if (flag == 1) User_setSaveFlag(255, 0);
  DVBC_LOG("[DvbSi_saveServiceInfoData]  All informations has saved! flag= %d\n", flag);
  return 0;
}

int dvbsi_dataSaveAllowed(void) {
  static int64_t last = 0;
  const int64_t now = sdk_time_getMs();
  if (now - last < kSaveGateMs) return 0;
  last = now;
  return 1;
}

// dvbepg_escapeLeadingTag is with the texts handed to pages (dvbc_programme_text.cpp).

}  // extern "C"
