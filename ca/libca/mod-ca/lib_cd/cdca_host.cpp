// The CDCA glue's host side: start and stop with the CA manager, the card hand-over, and the
// operating-system, identity, card and flash callbacks of the kernel.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "ca_flash.h"
#include "ca_internal.h"
#include "ca_smartcard.h"
#include "cdca_filter.h"
#include "cdca_host.h"
#include "cdca_service.h"
#include "cdca_kernel.h"
#include "cdca_prompts.h"
#include "configure.h"
#include "sdk_ini.h"
#include "tavrix_porting.h"

namespace {

constexpr int kTaskSlots = 5;
constexpr int kSemaphoreSlots = 16;
constexpr int kCardStatusUnknown = 2;
constexpr int kCardIn = 0;
constexpr int kCardOut = 1;
constexpr int kSerialItem = 12;
constexpr int kSerialSize = 32;
constexpr int kOperatorItem = 2;
constexpr uint32_t kMaxFlashWrite = 65536;
constexpr uint8_t kCardAtrPrefix[8] = {0x3B, 0x6C, 0x00, 0x00, 0x4E, 0x54, 0x49, 0x43};
constexpr uintptr_t kReserved = 1;

// The glue's state: lives from CAManager_cdca_init to CAManager_cdca_destroy.
struct Glue {
  std::mutex slotLock;  // the task and semaphore slots
  uintptr_t tasks[kTaskSlots] = {};
  void *semaphores[kSemaphoreSlots] = {};
  void *filterSem = nullptr;   // "CDDS"
  void *decryptSem = nullptr;  // "htrd1"
  void *spareSem = nullptr;    // "htrd2"
  std::atomic<int32_t> cardStatus{kCardStatusUnknown};
  std::atomic<uint8_t> serialRefresh{0};
  std::atomic<uint8_t> areaRefresh{0};
  std::atomic<int64_t> insertedAt{0};
};

Glue g_glue;
CdcaHostInterface g_table = [] {
  CdcaHostInterface t{};
  t.malloc = CDSTBCA_Malloc;
  t.free = CDSTBCA_Free;
  t.memorySet = CDSTBCA_MemorySet;
  t.memoryCopy = CDSTBCA_MemoryCopy;
  t.registerTask = CDSTBCA_RegisterTask;
  t.sleepMs = CDSTBCA_SleepMs;
  t.semaphoreInit = CDSTBCA_SemaphoreInit;
  t.semaphoreSignal = CDSTBCA_SemaphoreSignal;
  t.semaphoreWait = CDSTBCA_SemaphoreWait;
  t.getStbId = CDSTBCA_GetSTBID;
  t.scReset = CDSTBCA_SCReset;
  t.scPbRun = CDSTBCA_SCPBRun;
  t.scFunction = CDSTBCA_SCFunction;
  t.strlen = CDSTBCA_Strlen;
  t.debugPrint = CDSTBCA_DebugPrint;
  t.readBuffer = CDSTBCA_ReadBuffer;
  t.writeBuffer = CDSTBCA_WriteBuffer;
  t.setPrivateDataFilter = CDSTBCA_SetPrivateDataFilter;
  t.releasePrivateDataFilter = CDSTBCA_ReleasePrivateDataFilter;
  t.scrSetCw = CDSTBCA_ScrSetCW;
  t.showBuyMessage = CDSTBCA_ShowBuyMessage;
  t.showMailIcon = CDSTBCA_ShowMailIcon;
  t.showOsdMessage = CDSTBCA_ShowOSDMessage;
  t.showFingerMessage = CDSTBCA_ShowFingerMessage;
  t.showProgressStrip = CDSTBCA_ShowProgressStrip;
  t.startIppvBuyDlg = CDSTBCA_StartIppvBuyDlg;
  t.requestFeeding = [](uint8_t status) { CDSTBCA_RequestFeeding(status); };
  t.lockService = CDSTBCA_LockService;
  t.unlockService = CDSTBCA_UNLockService;
  return t;
}();

// Whether the box checks a card before a CA system takes it ("ca-card-check", default yes).
bool cardCheck() {
  const char *value = sdk_ini_getString("ca-card-check");
  return !value || (value[0] != 'n' && value[0] != 'N' && value[0] != '0');
}

void createGlueSemaphores() {
  if (!g_glue.filterSem) g_glue.filterSem = sdk_os_sem_create("CDDS", 1, 0);
  if (!g_glue.decryptSem) g_glue.decryptSem = sdk_os_sem_create("htrd1", 1, 0);
  if (!g_glue.spareSem) g_glue.spareSem = sdk_os_sem_create("htrd2", 1, 0);
}

void destroySemaphore(void *&sem) {
  if (sem) sdk_os_sem_destroy(sem);
  sem = nullptr;
}

// The semaphore behind a kernel number, or null with a line.
void *semaphoreOf(const uint32_t *number, const char *who) {
  if (!number || *number < 1 || *number > kSemaphoreSlots) {
    CA_LOG(3, "[MODCA][BASEOS][%s] semaphore %d error!\n", who, number ? static_cast<int>(*number) : -1);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_glue.slotLock);
  void *sem = g_glue.semaphores[*number - 1];
  if (!sem) CA_LOG(3, "[MODCA][BASEOS][%s] semaphore %u not created!\n", who, *number);
  return sem;
}

// The CA store's block of a kernel block id (1, 2), or -1 with the error line.
int storeBlock(uint8_t blockId, const void *data) {
  if ((blockId != 1 && blockId != 2) || !data) {
    CA_LOG(3, "[MODCA][PORTINGFLASH] error!\n");
    return -1;
  }
  return blockId - 1;
}

}  // namespace

extern "C" CdcaHostInterface *CdcaHost_table(void) { return &g_table; }

extern "C" int32_t CdcaHost_operatorCode(void) {
  int32_t code = 0;
  if (ConfigureApi *api = Configure_getApi()) Configure_getValue(api, kOperatorItem, &code);
  return code;
}

extern "C" int CAManager_cdca_card_status(void) {
  ca::ManagerUse m;
  return m ? g_glue.cardStatus.load() : -1;
}

extern "C" int CAManager_cdca_take_insertion(int *serialRefresh, int *areaRefresh, int64_t *insertedAtMs) {
  ca::ManagerUse m;
  if (!m) return -1;
  if (serialRefresh) *serialRefresh = g_glue.serialRefresh.exchange(0);
  if (areaRefresh) *areaRefresh = g_glue.areaRefresh.exchange(0);
  if (insertedAtMs) *insertedAtMs = g_glue.insertedAt.load();
  return 0;
}

extern "C" int CAManager_cdca_init(void) {
  ca::ManagerUse m;
  if (!m) {
    CA_LOG(3, "[MODCA][BASEOS][CAManager_cdca_init] CAManager handle NULL!\n");
    return -1;
  }
  createGlueSemaphores();
  CdcaFilter_reset();
  CdcaService_reset();
  CdcaEvents_reset();
  CdcaLock_reset();
  CdcaKernel_setHost(&g_table);
  if (CDCASTB_Init(100)) CA_LOG(6, "[MODCA][BASEOS][CAManager_cdca_init][CDCASTB_Init]success!\n");
  else CA_LOG(3, "[MODCA][BASEOS][CAManager_cdca_init][CDCASTB_Init]failed!\n");
  g_glue.cardStatus.store(kCardStatusUnknown);
  return 0;
}

extern "C" int CAManager_cdca_destroy(void) {
  ca::ManagerUse m;
  if (!m) {
    CA_LOG(3, "[MODCA][BASEOS][CAManager_cdca_destroy] CAManager handle NULL!\n");
    return -1;
  }
  CDCASTB_Shutdown();
  // A forced switch in force ends with the kernel: the manager's tick works again.
  CdcaLock_reset();
  m->timerBlocked.store(0);
  // The kernel's filters go with it, the EMM filter on the recorded PID as well.
  CdcaFilter_setEmmPid(0x1FFF);
  CAManager_cdca_clear_ecmfilter(m.get());
  CAManager_cdca_clear_emmfilter(m.get());
  // The kernel's threads have ended their loops with its stop: each is joined, never killed,
  // so no lock or semaphore is left held.
  uintptr_t tasks[kTaskSlots];
  {
    std::lock_guard<std::mutex> lock(g_glue.slotLock);
    std::memcpy(tasks, g_glue.tasks, sizeof tasks);
  }
  for (uintptr_t task : tasks)
    if (task > kReserved) sdk_os_thread_destroy(reinterpret_cast<void *>(task));
  std::lock_guard<std::mutex> lock(g_glue.slotLock);
  for (uintptr_t &task : g_glue.tasks) task = 0;
  for (void *&sem : g_glue.semaphores) destroySemaphore(sem);
  destroySemaphore(g_glue.filterSem);
  destroySemaphore(g_glue.decryptSem);
  destroySemaphore(g_glue.spareSem);
  CdcaService_releaseChannels();
  g_glue.cardStatus.store(kCardStatusUnknown);
  return 0;
}

extern "C" int CAManager_cdca_sc_transfer_try(int, int index, int caType, const uint8_t *atr, int status) {
  ca::ManagerUse m;
  if (!m) return -1;
  if (status == g_glue.cardStatus.load()) return -1;
  if (status == kCardOut) {
    g_glue.cardStatus.store(kCardOut);
    m->areaCode[0] = '\0';
    CDCASTB_CardRemoved(0);
    return -1;
  }
  if (status != kCardIn) return -1;
  if (cardCheck()) {
    if (index == 0 && caType != CA_TYPE_CDCA) {
      CA_LOG(7, "[MODCA][BASESMC][CAManager_cdca_sc_transfer_try] slot 0 holds type %d\n", caType);
      return -1;
    }
    if (index > 0 && CAManager_smartcard_fetch_index(CA_TYPE_CDCA) != index) return -1;
    int length = 0;
    if (!atr || CAManager_smartcard_atr_parse(atr, &length) < 0 || length != 16 ||
        std::memcmp(atr, kCardAtrPrefix, sizeof kCardAtrPrefix) != 0) {
      CA_LOG(3, "[MODCA][BASESMC][CAManager_cdca_sc_transfer_try] ATR IS WRONG\n");
      return -1;
    }
    CA_LOG(7, "[MODCA][BASESMC][CAManager_cdca_sc_transfer_try] ATR IS RIGHT\n");
  }
  g_glue.serialRefresh.store(1);
  g_glue.areaRefresh.store(1);
  g_glue.insertedAt.store(ca::nowMs());
  if (!CDCASTB_CardInserted(0))
    CA_LOG(3, "[MODCA][BASESMC][CAManager_cdca_sc_transfer_try] Insert Card failed!\n");
  g_glue.cardStatus.store(kCardIn);
  return 0;
}

extern "C" uint8_t CDSTBCA_RegisterTask(const char *name, uint8_t priority, CdcaTaskFunction function, void *param,
                                        uint16_t stackSize) {
  if (!function) {
    CA_LOG(3, "[MODCA][BASEOS][CDSTBCA_RegisterTask] function NULL!\n");
    return CDCA_FALSE;
  }
  int slot = -1;
  {
    std::lock_guard<std::mutex> lock(g_glue.slotLock);
    for (int i = 0; i < kTaskSlots && slot < 0; ++i)
      if (g_glue.tasks[i] == 0) slot = i;
    if (slot < 0) {
      CA_LOG(3, "[MODCA][BASEOS][CDSTBCA_RegisterTask] no free task slot for %s\n", name ? name : "");
      return CDCA_FALSE;
    }
    g_glue.tasks[slot] = kReserved;
  }
  char osName[8];
  std::snprintf(osName, sizeof osName, "CT%02d", slot);
  CA_LOG(7, "[MODCA][BASEOS][CDSTBCA_RegisterTask] %s (priority %d) as %s\n", name ? name : "", priority, osName);
  void *thread = sdk_os_thread_create(osName, function, param, 20 - slot, stackSize);
  std::lock_guard<std::mutex> lock(g_glue.slotLock);
  g_glue.tasks[slot] = reinterpret_cast<uintptr_t>(thread);
  return thread ? CDCA_TRUE : CDCA_FALSE;
}

extern "C" void CDSTBCA_SleepMs(uint16_t milliseconds) { sdk_os_sleep(milliseconds); }

extern "C" void CDSTBCA_SemaphoreInit(uint32_t *semaphore, uint8_t initialValue) {
  ca::ManagerUse m;
  if (!m || !semaphore) {
    CA_LOG(3, "[MODCA][BASEOS][CDSTBCA_SemaphoreInit] me:0x%x[0:ko, other:ok] or pSemaphore error!\n",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(m.get()) & 0xFFFFFFFFu));
    return;
  }
  std::lock_guard<std::mutex> lock(g_glue.slotLock);
  for (int i = 0; i < kSemaphoreSlots; ++i) {
    if (g_glue.semaphores[i]) continue;
    char name[8];
    std::snprintf(name, sizeof name, "CS%02d", i);
    g_glue.semaphores[i] = sdk_os_sem_create(name, initialValue, 0);
    if (!g_glue.semaphores[i]) break;
    *semaphore = static_cast<uint32_t>(i + 1);
    CA_LOG(7, "[MODCA][BASEOS][CDSTBCA_SemaphoreInit] semaId:%d\n", i + 1);
    return;
  }
  CA_LOG(3, "[MODCA][BASEOS][CDSTBCA_SemaphoreInit] no free semaphore!\n");
}

extern "C" void CDSTBCA_SemaphoreSignal(const uint32_t *semaphore) {
  void *sem = semaphoreOf(semaphore, "CDSTBCA_SemaphoreSignal");
  if (sem && sdk_os_sem_post(sem) != 0) CA_LOG(3, "[MODCA][BASEOS][CDSTBCA_SemaphoreSignal] post failed!\n");
}

extern "C" void CDSTBCA_SemaphoreWait(const uint32_t *semaphore) {
  void *sem = semaphoreOf(semaphore, "CDSTBCA_SemaphoreWait");
  if (sem && sdk_os_sem_wait(sem, -1) != 0) CA_LOG(3, "[MODCA][BASEOS][CDSTBCA_SemaphoreWait] wait failed!\n");
}

extern "C" void CdcaHost_stbId(int operatorCode, const char *serial, int serialLength, uint16_t kernelPlatform,
                               uint16_t *platformId, uint32_t *uniqueId) {
  *platformId = 0;
  *uniqueId = 0;
  const int length = serial ? static_cast<int>(strnlen(serial, static_cast<size_t>(serialLength))) : 0;
  if (operatorCode == 30) {
    if (length < 20) {
      CA_LOG(3, "[MODCA][BASEOS][CDSTBCA_GetSTBID] serial of %d characters is too short\n", length);
      return;
    }
    *platformId = static_cast<uint16_t>(static_cast<uint8_t>(serial[4]) * 256 + static_cast<uint8_t>(serial[5]));
    uint32_t value = 0;
    for (int i = 10; i < 20 && std::isdigit(static_cast<unsigned char>(serial[i])); ++i)
      value = value * 10 + static_cast<uint32_t>(serial[i] - '0');
    *uniqueId = value;
    return;
  }
  *platformId = kernelPlatform;
  // The last eight characters as hexadecimal digits, the last one lowest; a character that is
  // no digit leaves its place 0.
  uint32_t value = 0;
  const int first = length > 8 ? length - 8 : 0;
  for (int i = first; i < length; ++i) {
    const int shift = 4 * (length - 1 - i);
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(serial[i])));
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit >= 0) value |= static_cast<uint32_t>(digit) << shift;
  }
  *uniqueId = value;
}

extern "C" void CDSTBCA_GetSTBID(uint16_t *platformId, uint32_t *uniqueId) {
  ca::ManagerUse m;
  if (!m || !platformId || !uniqueId) {
    CA_LOG(3, "[MODCA][BASEOS][CDSTBCA_GetSTBID] argument error!\n");
    return;
  }
  const int32_t operatorCode = CdcaHost_operatorCode();
  char serial[kSerialSize + 1] = {};
  tavrix_porting_system_get_info(kSerialItem, serial, kSerialSize);
  CdcaHost_stbId(operatorCode, serial, kSerialSize, CDCASTB_GetPlatformCode(), platformId, uniqueId);
  std::snprintf(m->stbId, sizeof m->stbId, "0x%04X%X", *platformId, *uniqueId);
}

extern "C" uint8_t CDSTBCA_SCReset(uint8_t *atr, uint8_t *length) {
  if (!atr || !length) return CDCA_FALSE;
  uint8_t answer[32] = {};
  const int n = tavrix_porting_smartcard_reset(0, answer);
  if (n <= 0) {
    CA_LOG(3, "[MODCA][BASESMC][CDSTBCA_SCReset] failed\n");
    return CDCA_FALSE;
  }
  int parsed = 0;
  if (CAManager_smartcard_atr_parse(answer, &parsed) < 0) {
    CA_LOG(3, "[MODCA][BASESMC][CDSTBCA_SCReset]TAVRIX_SC_PROTOCOL_ERR");
    parsed = n;
  }
  if (parsed <= 0 || parsed > static_cast<int>(sizeof answer)) parsed = n < 32 ? n : 32;
  std::memcpy(atr, answer, static_cast<size_t>(parsed));
  *length = static_cast<uint8_t>(parsed);
  char text[3 * 32 + 1] = {};
  for (int i = 0; i < parsed; ++i) std::snprintf(text + 3 * i, 4, "%02X ", answer[i]);
  CA_LOG(7, "[MODCA][BASESMC][CDSTBCA_SCReset] ATR(%d): %s\n", parsed, text);
  return CDCA_TRUE;
}

extern "C" uint8_t CDSTBCA_SCPBRun(const uint8_t *command, uint16_t commandLength, uint8_t *reply,
                                   uint16_t *replyLength) {
  if (!command || !reply || !replyLength || *replyLength < 2) return CDCA_FALSE;
  // Room for the status word after the card's reply.
  int length = *replyLength - 2;
  uint16_t statusWord = 0;
  const int r = tavrix_porting_smartcard_transfer(0, command, commandLength, reply, &length, &statusWord);
  if (r != 0 || length < 0 || length > *replyLength - 2) {
    CA_LOG(3, "[CDSTBCA_SCPBRun] error, nRet:%d\n", r);
    return CDCA_FALSE;
  }
  reply[length] = static_cast<uint8_t>(statusWord >> 8);
  reply[length + 1] = static_cast<uint8_t>(statusWord);
  *replyLength = static_cast<uint16_t>(length + 2);
  return CDCA_TRUE;
}

extern "C" uint16_t CDSTBCA_SCFunction(uint8_t *) { return 0x9100; }

extern "C" uint16_t CDSTBCA_Strlen(const char *text) {
  return text ? static_cast<uint16_t>(strnlen(text, 0xFFFF)) : 0;
}

extern "C" void CDSTBCA_DebugPrint(uint8_t, const char *text) {
  const char *value = sdk_ini_getString("debug-third-ca");
  if (!text || (value && (value[0] == 'N' || value[0] == 'n'))) return;
  CA_LOG(7, "%s", text);
}

extern "C" void CDSTBCA_ReadBuffer(uint8_t blockId, uint8_t *data, uint32_t *length) {
  const int block = storeBlock(blockId, data);
  if (block < 0 || !length) return;
  ca::ManagerUse m;
  if (!m) return;
  uint8_t *address = nullptr;
  uint32_t size = 0;
  if (CAManager_thirdflash_allocate(m.get(), CA_TYPE_CDCA, block, &address, &size) != 0 || !address) return;
  ca::FlashLock lock(m.get());
  if (size >= *length) std::memcpy(data, address, *length);
  else CA_LOG(3, "[MODCA][PORTINGFLASH] block of %u bytes, %u asked\n", size, *length);
}

extern "C" void CDSTBCA_WriteBuffer(uint8_t blockId, const uint8_t *data, uint32_t length) {
  const int block = storeBlock(blockId, data);
  if (block < 0) return;
  if (length == 0 || length > kMaxFlashWrite) {
    CA_LOG(3, "[MODCA][PORTINGFLASH] error!\n");
    return;
  }
  ca::ManagerUse m;
  if (!m) return;
  uint8_t *address = nullptr;
  uint32_t size = 0;
  if (CAManager_thirdflash_allocate(m.get(), CA_TYPE_CDCA, block, &address, &size) != 0 || size < length) {
    CA_LOG(3, "[MODCA][PORTINGFLASH] block of %u bytes, %u to write\n", size, length);
    return;
  }
  CAManager_thirdflash_write(m.get(), CA_TYPE_CDCA, block, 0, data, length);
}
