// The CA flash store (see ca_flash.h): set-up, reservation, allocation, flush, write-back,
// erase-all, the flash map and the mail area.
//
// A write-back burns each block in one porting call that replaces the range
// (TAVRIX_NVRAM_BURN_REPLACE), so the NVRAM holds the old or the new block whole at any moment;
// "CA_public" is replaced in one step with its CRC inside. A stop writes pending blocks before
// the mirrors go.
#include "ca_flash.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "ca_internal.h"
#include "ca_module.h"
#include "mc_mem.h"
#include "sdk_file.h"
#include "sdk_os.h"
#include "tavrix_porting.h"

namespace {

constexpr const char *kPublicFile = "CA_public";
constexpr int64_t kQuietMs = 2000;
constexpr int64_t kDirtyMs = 5000;
constexpr int64_t kMapMissingMs = 2000;
constexpr int64_t kMapOkMs = 200000;

// The SDK clock in ms, never 0 (0 marks "no time" in the descriptors).
int64_t now() {
  const int64_t t = sdk_time_getMs();
  return t > 0 ? t : 1;
}

using ca::FlashLock;

int blockCount(const CAManager *m) {
  return m->flashBlockCount > CA_FLASH_BLOCKS ? CA_FLASH_BLOCKS : static_cast<int>(m->flashBlockCount);
}

// The index of the block of (user, block id), or -1.
int findBlock(const CAManager *m, int user, int blockId) {
  for (int i = 0; i < blockCount(m); ++i)
    if (m->flashBlocks[i].user == user && m->flashBlocks[i].blockId == blockId) return i;
  return -1;
}

// Gives block i to (user, block id), in the descriptors and the public lists. Under "fshs".
void own(CAManager *m, int i, int user, int blockId) {
  m->flashBlocks[i].user = user;
  m->flashBlocks[i].blockId = blockId;
  m->publicBlock.users[i] = user;
  m->publicBlock.ids[i] = blockId;
}

// Zeroes the public block, keeping the region's count and size.
void zeroPublic(CAManager *m) {
  std::memset(&m->publicBlock, 0, sizeof m->publicBlock);
  m->publicBlock.blockCount = m->flashBlockCount;
  m->publicBlock.blockSize = m->flashBlockSize;
}

// Writes block i back if it is dirty: the mirror is copied under "fshs", the NVRAM burnt
// outside it in one replacing step.
void writeBlock(CAManager *m, int i, const char *caller) {
  CAFlashBlock &b = m->flashBlocks[i];
  uint32_t length = 0;
  {
    FlashLock lock(m);
    length = b.pendingLength;
    if (length == 0 || !b.mirror || !m->flashScratch) return;
    if (length > m->flashBlockSize) length = m->flashBlockSize;
    std::memcpy(m->flashScratch, b.mirror, length);
    b.pendingLength = 0;
    b.flushTime = b.dirtyTime = 0;
    if (b.user == CA_FLASH_USER_PUBLIC) m->publicDirty = 0;
  }
  const int written = tavrix_porting_nvram_burn(reinterpret_cast<void *>(b.address), m->flashScratch,
                                                static_cast<int>(length), TAVRIX_NVRAM_BURN_REPLACE);
  if (written != static_cast<int>(length))
    CA_LOG(3, "[MODCA][BASEFLASH][%s][tavrix_porting_nvram_burn] length:%d, write_len:%d\n", caller, written,
           static_cast<int>(length));
}

// Erases every block and burns block 0's zeroed mirror over it.
void eraseAll(CAManager *m, const char *caller) {
  const int count = blockCount(m);
  if (count == 0 || !m->flashBlocks[0].mirror) return;
  {
    FlashLock lock(m);
    std::memset(m->flashBlocks[0].mirror, 0, m->flashBlockSize);
  }
  // The zeroes burnt are block 0's mirror as it was zeroed; its user may write it meanwhile.
  const std::vector<uint8_t> zero(m->flashBlockSize, 0);
  for (int i = 0; i < count; ++i) {
    void *address = reinterpret_cast<void *>(m->flashBlocks[i].address);
    if (tavrix_porting_nvram_erase(address, static_cast<int>(m->flashBlockSize)) < 0)
      CA_LOG(3, "[MODCA][BASEFLASH][%s][tavrix_porting_nvram_erase]\n", caller);
    tavrix_porting_nvram_burn(address, zero.data(), static_cast<int>(m->flashBlockSize), TAVRIX_NVRAM_BURN_PROGRAM);
    CA_LOG(3, "\t[MODCA][BASEFLASH][%s][Warnning][Clean Flash]index:%d, length:0x%x\n", caller, i,
           m->flashBlockSize);
  }
}

const char *userName(const CAManager *m, int user) {
  for (int i = 0; i < m->caNameCount && i < CA_MAX_CA_NAMES; ++i)
    if (m->caTypes[i] == user && user != 0) return m->caNames[i];
  return user == CA_FLASH_USER_PUBLIC ? "TAVRIX PUBLIC" : "NO USED";
}

void printMap(CAManager *m) {
  const int64_t t = now();
  if (m->flashMapPrintInterval != 0 && t - m->flashMapPrintTime < m->flashMapPrintInterval) return;
  const int count = blockCount(m);
  const bool missing = count < m->flashBlocksNeeded;
  m->flashMapPrintInterval = missing ? kMapMissingMs : kMapOkMs;
  m->flashMapPrintTime = t;
  CA_LOG(5,
         "[MODCA][BASEFLASH][CAManager_thirdflash_check]\t[CAM Flash] [%s] Third Flash Total BlkNum:%d (Need "
         "BlkNum:%d) CANum:%d, BlkSize:%d, time:%d\n",
         missing ? "ERROR" : "OK", count, m->flashBlocksNeeded, m->caNameCount, static_cast<int>(m->flashBlockSize),
         static_cast<int>(t));
  FlashLock lock(m);
  for (int i = 0; i < count; ++i) {
    const CAFlashBlock &b = m->flashBlocks[i];
    if (!b.mirror) {
      CA_LOG(3, "[MODCA][BASEFLASH][CAManager_thirdflash_check]\t[ERROR][CAM Flash] index:%d, No Flash Mirror Memory\n",
             i);
      continue;
    }
    CA_LOG(5,
           "[MODCA][BASEFLASH][CAManager_thirdflash_check]\t[CAM Flash] index:%d, addr:0x%x, size:0x%x, "
           "data:%02x %02x %02x %02x, blockId:%d, user:%s\n",
           i, static_cast<unsigned>(b.address), m->flashBlockSize, b.mirror[0], b.mirror[1], b.mirror[2], b.mirror[3],
           b.blockId, userName(m, b.user));
  }
}

// The public block from "CA_public": true when the file is whole and its CRC matches.
bool readPublicFile(CAManager *m) {
  int length = 0;
  void *data = sdk_file_read_whole(kPublicFile, SDK_FILE_AREA_BASE, &length);
  bool ok = data && length == CA_FLASH_PUBLIC_SIZE &&
            CAFlashPublicBlock_decode(static_cast<const uint8_t *>(data), &m->publicBlock);
  if (data) McMem_free(data, __FILE__, __LINE__);
  return ok;
}

}  // namespace

// ---- Set-up and teardown (middleware thread) ---------------------------------------------

extern "C" int CAManager_thirdflash_get_info(CAManager *m) {
  if (!m) return -1;
  void *base = nullptr;
  int count = 0, size = 0;
  if (tavrix_porting_nvram_info(&base, &count, &size, 2) != 0 || count < 0 || size <= 0) count = 0;
  if (count > CA_FLASH_BLOCKS) count = CA_FLASH_BLOCKS;
  if (count == 1 && !readPublicFile(m)) {
    CA_LOG(3, "[[MODCA][BASEFLASH][CAM][Flash]] init clear!\n");
    std::memset(&m->publicBlock, 0, sizeof m->publicBlock);
    CA_LOG(3, "[MODCA][BASEFLASH][CAM][Flash] Public Block Data Crc Error, Memset To 0 Done\n");
  }
  if (count >= 2) {
    m->flashBlocks[count - 1].user = CA_FLASH_USER_PUBLIC;
    m->flashBlocks[count - 1].blockId = 0;
  }
  for (int i = 0; i < count; ++i) {
    CAFlashBlock &b = m->flashBlocks[i];
    b.mirror = static_cast<uint8_t *>(std::calloc(1, static_cast<size_t>(size)));
    if (!b.mirror) {
      CA_LOG(3, "[MODCA][BASEFLASH][CAManager_thirdflash_get_info] error!\n");
      for (CAFlashBlock &f : m->flashBlocks) {
        std::free(f.mirror);
        f.mirror = nullptr;
      }
      return -1;
    }
    b.address = reinterpret_cast<uintptr_t>(base) + static_cast<uintptr_t>(i) * static_cast<uintptr_t>(size);
    const int read = tavrix_porting_nvram_read(reinterpret_cast<void *>(b.address), b.mirror, size);
    if (read != size) CA_LOG(3, "[MODCA][BASEFLASH][CAManager_thirdflash_get_info] length:%d, error\n", read);
  }
  m->flashScratch = static_cast<uint8_t *>(std::calloc(1, size > 0 ? static_cast<size_t>(size) : 1));
  m->flashSem = sdk_os_sem_create("fshs", 1, 0);
  m->flashBase = reinterpret_cast<uintptr_t>(base);
  m->flashBlockCount = static_cast<uint32_t>(count);
  m->flashBlockSize = static_cast<uint32_t>(size > 0 ? size : 0);
  m->publicBlock.blockCount = m->flashBlockCount;
  m->publicBlock.blockSize = m->flashBlockSize;
  if (count >= 2) {
    CAFlashBlock &last = m->flashBlocks[count - 1];
    bool ok = false;
    if (static_cast<uint32_t>(size) >= CA_FLASH_PUBLIC_SIZE) {
      // The stored count and size give way to the region's, and the CRC covers them.
      ok = CAFlashPublicBlock_load(last.mirror, m->flashBlockCount, m->flashBlockSize, &m->publicBlock);
    }
    if (ok) {
      for (int i = 0; i < count; ++i) {
        m->flashBlocks[i].user = m->publicBlock.users[i];
        m->flashBlocks[i].blockId = m->publicBlock.ids[i];
      }
    } else {
      CA_LOG(3, "[MODCA][BASEFLASH][CAM][Flash] CRC no equation!\n");
      zeroPublic(m);
      for (int i = 0; i < count; ++i) m->flashBlocks[i].user = m->flashBlocks[i].blockId = 0;
    }
    own(m, count - 1, CA_FLASH_USER_PUBLIC, 0);
    CAManager_thirdflash_flush(m, CA_FLASH_USER_PUBLIC, 0);
  }
  CAFlashPublicBlock_checkMailAreas(&m->publicBlock);
  CA_LOG(7, "[MODCA][BASEFLASH][CAManager_thirdflash_get_info]addr:0x%x, num_sect:%d, sect_size:0x%x, nRet:%d.\n",
         static_cast<unsigned>(m->flashBase), count, size, 0);
  return 0;
}

extern "C" int CAManager_thirdflash_destroy(CAManager *m) {
  if (!m) {
    CA_LOG(3, "[MODCA][BASEFLASH][CAManager_thirdflash_destroy] CAManager handle error!\n");
    return -1;
  }
  // A stop is not a power cut: what is pending is written now.
  for (int i = 0; i < blockCount(m); ++i) writeBlock(m, i, "CAManager_thirdflash_destroy");
  for (CAFlashBlock &b : m->flashBlocks) {
    std::free(b.mirror);
    b.mirror = nullptr;
    b.address = 0;
  }
  std::free(m->flashScratch);
  m->flashScratch = nullptr;
  if (m->flashSem) sdk_os_sem_destroy(m->flashSem);
  m->flashSem = nullptr;
  return 0;
}

// ---- Reservation, allocation, flush (any thread) -----------------------------------------

extern "C" int CAManager_thirdflash_check(CAManager *m, int user, int blockId) {
  if (!m || m->caNameCount == 0) return -1;
  if (m->flashChecked) {
    printMap(m);
    return 0;
  }
  ++m->flashBlocksNeeded;
  int found = -1;
  {
    FlashLock lock(m);
    for (int i = 0; i < blockCount(m); ++i) {
      const CAFlashBlock &b = m->flashBlocks[i];
      if ((b.user == user && b.blockId == blockId) || b.user == 0) {
        if (b.user == 0) own(m, i, user, blockId);
        found = i;
        break;
      }
    }
  }
  if (found >= 0) {
    CAManager_thirdflash_flush(m, CA_FLASH_USER_PUBLIC, 0);
    return 0;
  }
  CA_LOG(3, "[MODCA][BASEFLASH][CAManager_thirdflash_check]\t***************************************\n");
  CA_LOG(3,
         "[MODCA][BASEFLASH][CAManager_thirdflash_check]\t[ERROR] [CAM FLASH] No Resource ! Pls Check ! User:%d, "
         "BlockId:%d\n",
         user, blockId);
  CA_LOG(3, "[MODCA][BASEFLASH][CAManager_thirdflash_check]\t***************************************\n");
  return 0;
}

extern "C" int CAManager_thirdflash_allocate(CAManager *m, int user, int blockId, uint8_t **address, uint32_t *size) {
  if (address) *address = nullptr;
  if (size) *size = 0;
  if (!m || !address || !size) return -1;
  int found = -1;
  {
    // The owners are read under the semaphore too: another thread may be handing a block out.
    FlashLock lock(m);
    const int owned = findBlock(m, user, blockId);
    if (owned >= 0 && m->flashBlocks[owned].mirror) {
      *address = m->flashBlocks[owned].mirror;
      *size = m->flashBlockSize;
      return 0;
    }
    for (int i = 0; i < blockCount(m); ++i) {
      if (m->flashBlocks[i].user != 0 || !m->flashBlocks[i].mirror) continue;
      own(m, i, user, blockId);
      found = i;
      CA_LOG(7, "[MODCA][BASEFLASH][CAManager_thirdflash_allocate] new, user:%d, blockId:%d, index:%d\n", user,
             blockId, i);
      break;
    }
  }
  CAManager_thirdflash_flush(m, CA_FLASH_USER_PUBLIC, 0);
  if (found < 0) return -1;
  *address = m->flashBlocks[found].mirror;
  *size = m->flashBlockSize;
  return 0;
}

extern "C" int CAManager_thirdflash_flush(CAManager *m, int user, int blockId) {
  if (!m) return -1;
  const int64_t t = now();
  std::vector<uint8_t> image;
  {
    FlashLock lock(m);
    const int i = user >= 1 && user <= CA_FLASH_USER_PUBLIC ? findBlock(m, user, blockId) : -1;
    if (i < 0 && user == CA_FLASH_USER_PUBLIC) {
      if (m->flashBlockCount == 0) return 0;  // nowhere to keep it
      // The one-block region: the public block is its file, replaced below in one step.
      image.resize(CA_FLASH_PUBLIC_SIZE);
      m->publicBlock.crc = CAFlashPublicBlock_encode(&m->publicBlock, image.data());
    } else if (i < 0 || !m->flashBlocks[i].mirror) {
      CA_LOG(3,
             "[MODCA][BASEFLASH][CAManager_thirdflash_flush] num_sect:%d[0:ok, other:ok], fshData:%d[0:ok, other:ok] "
             "error!\n",
             i < 0 ? -1 : 0, i >= 0 && m->flashBlocks[i].mirror ? 0 : -1);
      return -1;
    } else {
      CAFlashBlock &b = m->flashBlocks[i];
      b.flushTime = t;
      if (b.pendingLength == 0) b.dirtyTime = t;
      if (user != CA_FLASH_USER_PUBLIC) {
        b.pendingLength = m->flashBlockSize;
        return 0;
      }
      if (m->flashBlockSize < CA_FLASH_PUBLIC_SIZE) {
        CA_LOG(3, "[MODCA][BASEFLASH][CAManager_thirdflash_flush] error!\n");
        return 0;
      }
      std::vector<uint8_t> encoded(CA_FLASH_PUBLIC_SIZE);
      m->publicBlock.crc = CAFlashPublicBlock_encode(&m->publicBlock, encoded.data());
      if (std::memcmp(b.mirror, encoded.data(), CA_FLASH_PUBLIC_SIZE) != 0) {
        std::memcpy(b.mirror, encoded.data(), CA_FLASH_PUBLIC_SIZE);
        b.pendingLength = CA_FLASH_PUBLIC_SIZE;
        m->publicDirty = 1;
      } else if (!m->publicDirty) {
        b.flushTime = b.dirtyTime = 0;  // nothing to write
      }
      return 0;
    }
  }
  if (sdk_file_replace(kPublicFile, SDK_FILE_AREA_BASE, image.data(), CA_FLASH_PUBLIC_SIZE, 0) != 0)
    CA_LOG(3, "[MODCA][BASEFLASH][CAManager_thirdflash_flush][FFS] write error!\n");
  CA_LOG(7, "[MODCA][BASEFLASH][CAManager_thirdflash_flush][FFS]set crc 0x%x\n", m->publicBlock.crc);
  return 0;
}

// Copies `length` bytes into the mirror of (user, block id) at `offset` under the semaphore and
// marks the block dirty: a write that the write-back's copy never sees half done.
extern "C" int CAManager_thirdflash_write(CAManager *m, int user, int blockId, uint32_t offset, const void *data,
                                          uint32_t length) {
  if (!m || (!data && length > 0)) return -1;
  {
    FlashLock lock(m);
    const int i = findBlock(m, user, blockId);
    if (i < 0 || !m->flashBlocks[i].mirror || offset > m->flashBlockSize || length > m->flashBlockSize - offset)
      return -1;
    if (length > 0) std::memcpy(m->flashBlocks[i].mirror + offset, data, length);
  }
  return CAManager_thirdflash_flush(m, user, blockId);
}

// ---- Write-back and the key sequence (SI thread) ------------------------------------------

extern "C" int CAManager_thirdflash_ontimer(CAManager *m, int type, uintptr_t p1, uintptr_t) {
  if (!m || !m->flashSem) return -1;
  if (m->flashChecked) CAManager_thirdflash_check(m, CA_FLASH_USER_PUBLIC, 0);
  const int64_t t = now();
  // A key more than 800 ms after the last step finds the sequence reset, ticks or not.
  CAManager_thirdflash_keyTimeout(m, t);
  if (type == 2) CAManager_thirdflash_keyStep(m, static_cast<int>(p1), t);
  if (m->serviceSequence >= 7 && blockCount(m) > 0 && m->flashBlocks[0].mirror) {
    m->serviceSequence = 0;
    CA_LOG(3, "[MODCA][BASEFLASH][CAManager_thirdflash_ontimer] back door!\n");
    eraseAll(m, "CAManager_thirdflash_ontimer");
  } else {
    CAManager_thirdflash_keyTimeout(m, t);
  }
  if (type != 0) return 0;
  for (int i = 0; i < blockCount(m); ++i) {
    const CAFlashBlock &b = m->flashBlocks[i];
    bool due = false;
    {
      FlashLock lock(m);
      due = b.user >= 1 && b.user <= CA_FLASH_USER_PUBLIC && b.pendingLength != 0 &&
            (t - b.flushTime > kQuietMs || t - b.dirtyTime > kDirtyMs);
    }
    if (due) writeBlock(m, i, "CAManager_thirdflash_ontimer");
  }
  return 0;
}

extern "C" int CAManager_thirdflash_fflush(CAManager *m) {
  if (!m || !m->flashSem || m->flashChecked) return -1;
  for (int i = 0; i < blockCount(m); ++i) writeBlock(m, i, "CAManager_thirdflash_fflush");
  return 0;
}

// "ca" slot 32; any thread.
extern "C" int CAManager_clear_thirdflash(void) {
  ca::ManagerUse m;
  if (!m) {
    CA_LOG(3, "[MODCA][BASEFLASH][CAManager_clear_thirdflash] CAManager handle NULL!\n");
    return -1;
  }
  eraseAll(m.get(), "CAManager_clear_thirdflash");
  return 0;
}

// ---- The mail area (the kernel's threads) -------------------------------------------------

extern "C" int CAManager_thirdflash_mail_allocate(CAManager *m, int user, uint8_t **address, uint32_t size) {
  if (address) *address = nullptr;
  if (!m || !address || size == 0) return -1;
  CAFlashPublicBlock &p = m->publicBlock;
  FlashLock lock(m);
  for (const CaMailArea &a : p.mailAreas) {
    if (a.size != 0 && a.user == static_cast<uint32_t>(user) && a.size >= size) {
      *address = p.mail + a.offset;
      return 0;
    }
  }
  // A too small area of the user goes; the later ones and their data move down over it.
  for (int i = 0; i < CA_FLASH_MAIL_AREAS; ++i) {
    if (p.mailAreas[i].size == 0 || p.mailAreas[i].user != static_cast<uint32_t>(user)) continue;
    const uint32_t gone = p.mailAreas[i].size, from = p.mailAreas[i].offset;
    uint32_t end = from + gone;
    for (int k = i + 1; k < CA_FLASH_MAIL_AREAS; ++k)
      if (p.mailAreas[k].size != 0) end = p.mailAreas[k].offset + p.mailAreas[k].size;
    std::memmove(p.mail + from, p.mail + from + gone, end - from - gone);
    std::memset(p.mail + end - gone, 0, gone);
    for (int k = i; k + 1 < CA_FLASH_MAIL_AREAS; ++k) {
      p.mailAreas[k] = p.mailAreas[k + 1];
      if (p.mailAreas[k].size != 0) p.mailAreas[k].offset -= gone;
    }
    p.mailAreas[CA_FLASH_MAIL_AREAS - 1] = CaMailArea{};
    break;
  }
  uint32_t total = 0;
  for (CaMailArea &a : p.mailAreas) {
    if (a.size != 0) {
      total += a.size;
      continue;
    }
    if (total + size > TAVRIX_CAM_FLASH_MAIL_SIZE_MAX) break;
    a.size = size;
    a.offset = total;
    a.user = static_cast<uint32_t>(user);
    *address = p.mail + total;
    return 0;
  }
  CA_LOG(3, "[MODCA][BASEFLASH][CAManager_thirdflash_mail_allocate](total + size) > TAVRIX_CAM_FLASH_MAIL_SIZE_MAX error!\n");
  return -1;
}
