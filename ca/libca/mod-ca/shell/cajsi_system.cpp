// The system-information accessors, the refreshes and the CA-type selection: the CA name,
// version, provider and rating that the adapter's refresh writes, the STB number and card
// serial, and the reserved fields, which nothing writes and which read as empty text or 0.
#include "ca_cajsi.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "appcdca_gmjs.h"
#include "ca_events.h"
#include "ca_module.h"
#include "cajsi_common.h"

namespace {

using cajsi::copyText;
using cajsi::isCdca;

struct ReservedSystemFields {
  char checkNumber[32];
  char cosVersion[32];
  char systemId[48];
  char systemVersion[64];
  char build[64];
  char auxiliaryBuild[64];
  char auxiliaryVersion[64];
  char stbAttribute[80];
  char stbLabel[32], modeId[32], downloadStatus[32], chipId[32], hardwareId[32], manufacturerId[32],
      loaderVersion[32], variant[32], keySystemId[32], signatureVersion[32];
  char entitlementInfo[32];
  char keyVersion[64];
  int32_t size;
  int32_t accountNumber;
};
constexpr ReservedSystemFields kReserved{};

// The area-lock frequency: only its setter writes it.
std::atomic<int32_t> g_areaLockFrequency{0};

// The handle form, printed without the level gate.
#define SYSTEM_CHECK(name, value)                                            \
  ca::ManagerUse m;                                                          \
  if (!m) {                                                                  \
    sdk_printf("[MODCA][JSCASYSTEM][" name "] CAManager handle NULL!!\n");   \
    return -1;                                                               \
  }                                                                          \
  if (!(value)) return -1;

template <size_t N>
int reservedText(char *value, const char (&field)[N]) {
  CAManager_cajsi_refreshSysInfo();
  copyText(value, field);
  return 0;
}

}  // namespace

extern "C" {

int CAManager_cajsi_refreshSysInfo(void) {
  CAManager_CDCA_getSysInfo();
  return 0;
}

int CAManager_cajsi_refreshMailSpace(void) {
  CAManager_CDCA_getMailSpaceInfo();
  return 0;
}

int CAManager_cajsi_getCAVersion(char *value) {
  SYSTEM_CHECK("CAManager_cajsi_getCAVersion", value)
  CAManager_cajsi_refreshSysInfo();
  std::lock_guard<std::mutex> lock(m->cdcaCardLock);
  copyText(value, m->caVersion);
  return 0;
}

int CAManager_cajsi_getCAProvider(char *value) {
  SYSTEM_CHECK("CAManager_cajsi_getCAProvider", value)
  CAManager_cajsi_refreshSysInfo();
  std::lock_guard<std::mutex> lock(m->cdcaCardLock);
  copyText(value, m->caProvider);
  return 0;
}

int CAManager_cajsi_getRating(int32_t *value) {
  SYSTEM_CHECK("CAManager_cajsi_getRating", value)
  CAManager_cajsi_refreshSysInfo();
  {
    std::lock_guard<std::mutex> lock(m->cdcaCardLock);
    *value = m->rating;
  }
  CA_LOG(7, "[MODCA][JSCASYSTEM][CAManager_cajsi_getRating]*value:%d \n", *value);
  return 0;
}

int CAManager_cajsi_getCASTBNumber(char *value) {
  SYSTEM_CHECK("CAManager_cajsi_getCASTBNumber", value)
  CAManager_cajsi_refreshSysInfo();
  std::lock_guard<std::mutex> lock(m->cdcaCardLock);
  copyText(value, m->stbId);
  return 0;
}

int CAManager_cajsi_getSerialNumber(char *value) {
  ca::ManagerUse m;
  if (!m || !value) {
    sdk_printf("[MODCA][JSSMC][CAManager_cajsi_getSerialNumber] me or value error!\n");
    return -1;
  }
  CAManager_cajsi_refreshSysInfo();
  std::lock_guard<std::mutex> lock(m->cdcaCardLock);
  copyText(value, m->cardNumber);
  return 0;
}

#define RESERVED_TEXT(fn, field)               \
  int fn(char *value) {                        \
    SYSTEM_CHECK(#fn, value)                   \
    return reservedText(value, kReserved.field); \
  }
RESERVED_TEXT(CAManager_cajsi_getCACheckNumber, checkNumber)
RESERVED_TEXT(CAManager_cajsi_getCACOSVersion, cosVersion)
RESERVED_TEXT(CAManager_cajsi_getCASystemId, systemId)
RESERVED_TEXT(CAManager_cajsi_getCASystemVersion, systemVersion)
RESERVED_TEXT(CAManager_cajsi_getCAStbAttribute, stbAttribute)
RESERVED_TEXT(CAManager_cajsi_getCABuild, build)
RESERVED_TEXT(CAManager_cajsi_getCASTBLabel, stbLabel)
RESERVED_TEXT(CAManager_cajsi_getCALoaderVersion, loaderVersion)
RESERVED_TEXT(CAManager_cajsi_getCAChipID, chipId)
RESERVED_TEXT(CAManager_cajsi_getCAHardwareID, hardwareId)
RESERVED_TEXT(CAManager_cajsi_getCAKeyVersion, keyVersion)
RESERVED_TEXT(CAManager_cajsi_getCAKeySysID, keySystemId)
RESERVED_TEXT(CAManager_cajsi_getCAVariant, variant)
RESERVED_TEXT(CAManager_cajsi_getCASignatureVersion, signatureVersion)
RESERVED_TEXT(CAManager_cajsi_getCAModeID, modeId)
RESERVED_TEXT(CAManager_cajsi_getCAManufacturerID, manufacturerId)
RESERVED_TEXT(CAManager_cajsi_getCADownloadStatus, downloadStatus)
RESERVED_TEXT(CAManager_gmjs_getCAAuxiliaryversion, auxiliaryVersion)

int CAManager_cajsi_getEntitlementInfo(char *value) {
  ca::ManagerUse m;
  if (!m) {
    sdk_printf("[MODCA][JSENTITLE][CAManager_cajsi_getEntitlementInfo] CAManager handle NULL!!\n");
    return -1;
  }
  if (!value) return -1;
  return reservedText(value, kReserved.entitlementInfo);
}

int CAManager_cajsi_getCAAuxiliaryBuild(char *value) {
  SYSTEM_CHECK("CAManager_cajsi_getCAAuxiliaryBuild", value)
  reservedText(value, kReserved.auxiliaryBuild);
  return -1;
}

int CAManager_cajsi_getCASize(int32_t *value) {
  SYSTEM_CHECK("CAManager_cajsi_getCASize", value)
  CAManager_cajsi_refreshSysInfo();
  *value = kReserved.size;
  return 0;
}

int CAManager_cajsi_getCAAccountNumber(int32_t *value) {
  SYSTEM_CHECK("CAManager_cajsi_getCAAccountNumber", value)
  CAManager_cajsi_refreshSysInfo();
  *value = kReserved.accountNumber;
  return 0;
}

int CAManager_cajsi_getCAAreaLockFreq(int32_t *value) {
  SYSTEM_CHECK("CAManager_cajsi_getCAAreaLockFreq", value)
  *value = g_areaLockFrequency.load();
  CA_LOG(7, "[MODCA][JSCASYSTEM][CAManager_cajsi_getCAAreaLockFreq] value:%d\n", *value);
  return 0;
}

int CAManager_cajsi_setCAAreaLockFreq(int32_t frequency) {
  SYSTEM_CHECK("CAManager_cajsi_setCAAreaLockFreq", true)
  g_areaLockFrequency.store(frequency);
  const int ret = -1;
  CA_LOG(7, "[CAManager_cajsi_setCAAreaLockFreq] ret:%d \n", ret);
  return ret;
}

int CAManager_cajsi_setCARating(const char *pin, int, uint8_t rating) {
  SYSTEM_CHECK("CAManager_cajsi_setCARating", true)
  return isCdca(m.get()) ? CAManager_CDCA_setRating(pin, rating) : -1;
}

// ---- CA type selection ---------------------------------------------------------------------

int CAManager_cajsi_getCAName(char *value) {
  SYSTEM_CHECK("CAManager_cajsi_getCAName", value)
  if (m->cardStatus.load() == 1) {
    std::memset(value, 0, 4);
    sdk_printf("[MODCA][JSCASYSTEM][CAManager_cajsi_getCAName] *value zero!\n");
    return -1;
  }
  const int32_t current = m->currentCaType.load();
  const int count = m->caNameCount;
  int index = 0;
  while (index < CA_MAX_CA_NAMES && index != count && m->caTypes[index] != current) ++index;
  if (index == count || index == CA_MAX_CA_NAMES) {
    CAManager_cajsi_refreshSysInfo();
    std::lock_guard<std::mutex> lock(m->cdcaCardLock);
    copyText(value, m->caName);
  } else {
    copyText(value, m->caNames[index]);
  }
  CA_LOG(7, "[MODCA][JSCASYSTEM][CAManager_cajsi_getCAName] idx:%d, cnt:%d, curr_ca_name:%d, name:%s\n", index,
         count, current, value);
  return 0;
}

int CAManager_cajsi_getCAType(char *value) {
  ca::ManagerUse m;
  if (!m || !value) {
    sdk_printf("[MODCA][JSCASYSTEM][CAManager_cajsi_getCAType] me:0x%x[0:ko, other:ok], or value error!\n",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(m.get())));
    return 0;
  }
  const int32_t current = m->currentCaType.load();
  for (int i = 0; i < CA_MAX_CA_NAMES; ++i) {
    if (m->caTypes[i] != current) continue;
    copyText(value, m->caNames[i]);
    CA_LOG(7, "[MODCA][JSCASYSTEM][CAManager_cajsi_getCAType] name:%s\n", value);
    return 1;
  }
  sdk_printf("[MODCA][JSCASYSTEM][CAManager_cajsi_getCAType] error!\n");
  return 0;
}

int CAManager_cajsi_getAllCAType(char (*)[32], int32_t *) { return 1; }

int CAManager_cajsi_setCAType(const char *level, const char *name) {
  ca::ManagerUse m;
  if (!m || !level || !name) {
    sdk_printf("[MODCA][JSCASYSTEM][CAManager_cajsi_setCAType] me:0x%x[0:ko, other:ok], level:0%x[0:ko, "
               "other:ok], CAenum:0x%x[0:ko, other:ok]\n",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(m.get())),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(level)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(name)));
    return 0;
  }
  int index = 0;
  while (index < CA_MAX_CA_NAMES && std::strncmp(m->caNames[index], name, CA_NAME_SIZE) != 0) ++index;
  if (index == CA_MAX_CA_NAMES || std::strlen(name) >= CA_NAME_SIZE) {
    sdk_printf("[MODCA][JSCASYSTEM][CAManager_cajsi_setCAType] index:%d, error!\n", CA_MAX_CA_NAMES);
    return 0;
  }
  const int32_t type = m->caTypes[index];
  if (std::strcmp(level, "force") == 0) {
    m->currentCaType.store(type);
    {
      ca::FlashLock lock(m.get());
      m->publicBlock.forcedCaType = type;
    }
    if (CATypeCode_isCardless(type)) {
      camanager_tavrix_event_post(CA_EVENT_KIND, CA_EVENT_CA_MATCHED, 0);
      sdk_printf("[MODCA][JSCASYSTEM][CAManager_cajsi_setCAType]curr_ca_name:%d, this is no card ca!\n", type);
    } else if (m->cardCaType.load() == type) {
      camanager_tavrix_event_post(CA_EVENT_KIND, CA_EVENT_CA_MATCHED, 0);
    } else {
      m->handledCardStatus.store(1);
    }
  } else if (std::strcmp(level, "prior") == 0) {
    {
      ca::FlashLock lock(m.get());
      m->publicBlock.forcedCaType = 0;
    }
    if (m->cardCaType.load() == 0) {
      m->currentCaType.store(type);
      m->handledCardStatus.store(1);
    }
  }
  CA_LOG(7, "[MODCA][JSCASYSTEM][CAManager_cajsi_setCAType] level:%s, CAName:%s, curr_ca_name:%d\n", level, name,
         m->currentCaType.load());
  return 1;
}

}  // extern "C"

// ---- Fixed answers -------------------------------------------------------------------------

namespace {
bool haveManager() {
  ca::ManagerUse m;
  return static_cast<bool>(m);
}
unsigned addressOf(const void *p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }
}  // namespace

extern "C" {

int CAManager_cajsi_userDefineData(char *) { return haveManager() ? -1 : 0; }
int CAManager_gmjs_getCaDiagData(char *) { return haveManager() ? -1 : 0; }
int CAManager_cajsi_getCARating(int32_t *, int flag) { return haveManager() && flag == 0 ? -2 : -1; }

int CAManager_cajsi_getCASystemIdNumber(int32_t *value) {
  if (!haveManager()) return -1;
  if (value) *value = 0x4A02;
  return 1;
}

int CAManager_cajsi_Activate(const char *serial, int) {
  if (!haveManager() || !serial) sdk_printf("[MODCA][JSCASYSTEM][CAManager_cajsi_Activate] me or serial error!\n");
  return -1;
}

int CAManager_cajsi_setLanguageID(int language) {
  CA_LOG(7, "[MODCA][JSCASYSTEM][CAManager_cajsi_setLanguageID] language:%d\n", language);
  return -1;
}

int CAManager_cajsi_getSpecialInfo(int selector) {
  if (!haveManager() || (selector & 0xFF) == 0)
    sdk_printf("[MODCA][JSCASYSTEM][CAManager_cajsi_getSpecialInfo] me or selector error!\n");
  return -1;
}

int CAManager_cajsi_stopScrolling(void) {
  CA_LOG(7, "[MODCA][JSCASYSTEM][CAManager_cajsi_stopScrolling] ret:%d\n", 0);
  return 0;
}

int CAManager_cajsi_urgencybroadcastplay(void) {
  CA_LOG(7, "[MODCA][JSCASYSTEM][CAManager_cajsi_urgencybroadcastplay] called\n");
  return -1;
}

int CAManager_cajsi_getUrgencyInfo(int, char *) { return -1; }
int CAManager_cajsi_consume(int) { return -1; }
int CAManager_cajsi_getUserProperty(char *) { return -1; }

int CAManager_cajsi_JSChannelWrite(const char *name, const char *value) {
  const int ret = -1;
  CA_LOG(7, "[MODCA][JSCASYSTEM][CAManager_cajsi_JSChannelWrite] nRet:%d, name:0x%x, value:0x%x\n", ret,
         addressOf(name), addressOf(value));
  return ret;
}

int CAManager_cajsi_JSChannelRead(const char *name, char *value) {
  const int ret = -1;
  CA_LOG(7, "[MODCA][JSCASYSTEM][CAManager_cajsi_JSChannelRead] nRet:%d, name:0x%x, value:0x%x\n", ret,
         addressOf(name), addressOf(value));
  return ret;
}

int CAManager_cajsi_isValid(int32_t *) { return 0; }

int CAManager_cajsi_getCAInfoProp(int, char *value) {
  int32_t first = 0;
  if (value) std::memcpy(&first, value, sizeof first);
  CA_LOG(7, "[MODCA][JSCASYSTEM][CAManager_cajsi_getCAInfoProp] value:%d\n", first);
  return 0;
}

int CAManager_cajsi_getCACopyright(char *) { return -1; }
int CAManager_cajsi_showOsdFinish(void) { return -1; }

int CAManager_cajsi_getBouquetId(uint16_t *value) {
  CAManager_CDCA_getBouquetId(value);
  return 0;
}

int CAManager_cajsi_getAntiRecord(int32_t *value) {
  if (!value) {
    sdk_printf("[MODCA][JSCASYSTEM][CAManager_cajsi_getAntiRecord] value NULL!\n");
    return -1;
  }
  *value = -1;
  return 0;
}

int CAManager_cajsi_openPackage(int *value) {
  const int ret = CAManager_CDCA_openPackage(value);
  CA_LOG(7, "[MODCA][JSCASYSTEM][CAManager_cajsi_openPackage] ret:%d\n", ret);
  return ret;
}

}  // extern "C"
