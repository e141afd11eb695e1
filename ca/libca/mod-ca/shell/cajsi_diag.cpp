// The diagnostic and monitor accessors. Apart from the audio and video ECM PIDs, which the
// adapter reads from the current service, and the AV last-frame flag, their fields are
// reserved: nothing in the system writes them, so they read as empty text or 0.
#include "ca_cajsi.h"

#include "appcdca_gmjs.h"
#include "cajsi_common.h"

namespace {

using cajsi::copyText;

struct ReservedDiagFields {
  char emmMonitor[160];
  char ecmMonitors[2][160];
  char pidList[32];
  char descriptors[3][80];
  int32_t descriptorCount;
  char bin2irdVersion[32], bin2irdSerial[32];
  int32_t timeGbams, appGbams, extGmams, progState, decryptState, commErrors;
  char caTime[32], eutUpdate[32], decryptFail[32], lateKey[32];
  char previewRemainTime[32];
  char previewProductName[64];
  uint8_t previewPackages, previewRemainTotal, previewTotal;
  uint16_t billStatus;
  int32_t authorizeStatus;
  char secureType[32];
  char tmsData[255];
  char nationality[65];
  uint16_t emmCount, ecmCount;
  char lockId[32], clientId[32];
  char hardwareVersion[64], firmwareVersion[64];
  char downloadId[34];
};
constexpr ReservedDiagFields kReserved{};

// The pointer form, printed without the level gate.
void missing(const char *tag, const char *name, const void *m) {
  sdk_printf("[MODCA][%s][%s] me:0x%x[0:ko, other:ok], or value error!\n", tag, name,
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(m)));
}

#define DIAG_CHECK(tag, name, value) \
  ca::ManagerUse m;                  \
  if (!m || !(value)) {              \
    missing(tag, name, m.get());     \
    return -1;                       \
  }

#define STATE_NUMBER(fn, field, tag)                              \
  int fn(int32_t *value) {                                        \
    DIAG_CHECK(tag, #fn, value)                                   \
    *value = kReserved.field;                                     \
    CA_LOG(7, "[MODCA][" tag "][" #fn "] value:%d\n", *value);    \
    return -1;                                                    \
  }
#define STATE_TEXT(fn, field, tag)                                \
  int fn(char *value) {                                           \
    DIAG_CHECK(tag, #fn, value)                                   \
    copyText(value, kReserved.field);                             \
    CA_LOG(7, "[MODCA][" tag "][" #fn "] value:%s\n", value);     \
    return -1;                                                    \
  }
#define ONE_TEXT(fn, field)                                       \
  int fn(char *value) {                                           \
    ca::ManagerUse m;                                             \
    if (!m) {                                                     \
      missing("JSCASYSTEM", #fn, nullptr);                        \
      return -1;                                                  \
    }                                                             \
    copyText(value, kReserved.field);                             \
    return 1;                                                     \
  }

}  // namespace

extern "C" {

int CAManager_cajsi_getEmmMonitorInfo(char *value) {
  DIAG_CHECK("JSCASYSTEM", "CAManager_cajsi_getEmmMonitorInfo", value)
  copyText(value, kReserved.emmMonitor);
  CA_LOG(7, "[MODCA][JSCASYSTEM][CAManager_cajsi_getEmmMonitorInfo]\n");
  return 0;
}

int CAManager_cajsi_getEcmMonitorInfo(char *value) {
  DIAG_CHECK("JSCASYSTEM", "CAManager_cajsi_getEcmMonitorInfo", value)
  for (int i = 0; i < 2; ++i) copyText(value + 160 * i, kReserved.ecmMonitors[i]);
  return 0;
}

int CAManager_cajsi_getEcmMonitorInfo1(char *value) { return CAManager_cajsi_getEcmMonitorInfo(value); }

int CAManager_cajsi_getEMMPIDs(char *value) {
  DIAG_CHECK("JSCASYSTEM", "CAManager_cajsi_getEMMPIDs", value)
  copyText(value, kReserved.pidList);
  return 0;
}

int CAManager_cajsi_getECMPIDs(char *value) {
  DIAG_CHECK("JSCASYSTEM", "CAManager_cajsi_getECMPIDs", value)
  copyText(value, kReserved.pidList);
  return 0;
}

int CAManager_cajsi_getaudioECMPid(uint16_t *value) {
  DIAG_CHECK("JSCASYSTEM", "CAManager_cajsi_getaudioECMPid", value)
  CAManager_CDCA_getaudioECMPid(value);
  return 0;
}

int CAManager_cajsi_getvideoECMPid(uint16_t *value) {
  CAManager_CDCA_getvideoECMPid(value);
  return 0;
}

int CAManager_cajsi_getSysDescInfos(char (*descriptors)[80], int32_t *count) {
  DIAG_CHECK("PORTINGDESC", "CAManager_cajsi_getSysDescInfos", descriptors && count)
  const int32_t n = kReserved.descriptorCount < 0 ? 0 : (kReserved.descriptorCount > 3 ? 3 : kReserved.descriptorCount);
  for (int32_t i = 0; i < n; ++i) copyText(descriptors[i], kReserved.descriptors[i]);
  *count = n;
  CA_LOG(7, "[MODCA][PORTINGDESC][CAManager_cajsi_getSysDescInfos]nums=%d\n", n);
  return 0;
}

ONE_TEXT(CAManager_cajsi_getServiceInformation, descriptors[1])
ONE_TEXT(CAManager_cajsi_getBIN2IRDVersion, bin2irdVersion)
ONE_TEXT(CAManager_cajsi_getBIN2IRDSerial, bin2irdSerial)

STATE_NUMBER(CAManager_cajsi_getTimeGBAMS, timeGbams, "JSCASYSTEM")
STATE_NUMBER(CAManager_cajsi_getAppGBAMS, appGbams, "JSCASYSTEM")
STATE_NUMBER(CAManager_cajsi_getExtGMAMS, extGmams, "JSCASYSTEM")
STATE_NUMBER(CAManager_cajsi_getProgState, progState, "JSCASYSTEM")
STATE_NUMBER(CAManager_cajsi_getDecryptState, decryptState, "PORTINGDESC")
STATE_NUMBER(CAManager_cajsi_getCommErrors, commErrors, "JSCASYSTEM")
STATE_TEXT(CAManager_cajsi_getCATime, caTime, "JSCASYSTEM")
STATE_TEXT(CAManager_cajsi_getEutUpdate, eutUpdate, "JSCASYSTEM")
STATE_TEXT(CAManager_cajsi_getDecryptFail, decryptFail, "PORTINGDESC")
STATE_TEXT(CAManager_cajsi_getLateKey, lateKey, "JSCASYSTEM")
STATE_TEXT(CAManager_cajsi_getPreviewremainTime, previewRemainTime, "JSCASYSTEM")
STATE_TEXT(CAManager_cajsi_getProductName, previewProductName, "JSCASYSTEM")
STATE_NUMBER(CAManager_cajsi_getpreviewTotalSfpNumber, previewPackages, "JSCASYSTEM")
STATE_NUMBER(CAManager_cajsi_getpreviewTotaltimeUnused, previewRemainTotal, "JSCASYSTEM")
STATE_NUMBER(CAManager_cajsi_getpreviewTotalTimeAllowed, previewTotal, "JSCASYSTEM")
STATE_NUMBER(CAManager_cajsi_getBillStatus, billStatus, "JSCASYSTEM")
STATE_NUMBER(CAManager_cajsi_getAuthorizeStatus, authorizeStatus, "JSCASYSTEM")
STATE_TEXT(CAManager_cajsi_getCAsecureType, secureType, "JSCASYSTEM")
STATE_TEXT(CAManager_cajsi_getTMSData, tmsData, "JSCASYSTEM")
STATE_TEXT(CAManager_cajsi_getCANationality, nationality, "JSCASYSTEM")
STATE_NUMBER(CAManager_cajsi_getEMMCount, emmCount, "JSCASYSTEM")
STATE_NUMBER(CAManager_cajsi_getECMCount, ecmCount, "JSCASYSTEM")
STATE_TEXT(CAManager_cajsi_getCALockID, lockId, "JSCASYSTEM")
STATE_TEXT(CAManager_cajsi_getCAClientID, clientId, "JSCASYSTEM")
STATE_TEXT(CAManager_cajsi_getCAFirmwareVersion, firmwareVersion, "JSCASYSTEM")
STATE_TEXT(CAManager_cajsi_getCADownloadID, downloadId, "JSCASYSTEM")

int CAManager_cajsi_getCAHardwareVersion(char *value) {
  DIAG_CHECK("JSCASYSTEM", "CAManager_cajsi_getCAHardwareVersion", value)
  CAManager_cajsi_refreshSysInfo();
  copyText(value, kReserved.hardwareVersion);
  CA_LOG(7, "[MODCA][JSCASYSTEM][CAManager_cajsi_getCAHardwareVersion] value:%s\n", value);
  return -1;
}

int CAManager_cajsi_getExpiredTime(char *value) {
  DIAG_CHECK("JSCASYSTEM", "CAManager_cajsi_getExpiredTime", value)
  CA_LOG(7, "[MODCA][JSCASYSTEM][CAManager_cajsi_getExpiredTime]\n");
  return -1;
}

int CAManager_cajsi_getAVLastFrameFlag(void) {
  ca::ManagerUse m;
  if (!m) {
    sdk_printf("[MODCA][JSCASYSTEM][CAManager_cajsi_getAVLastFrameFlag] CAManager handle NULL!!\n");
    return -1;
  }
  const int flag = CAManager_getAVLastFrameFlag();
  CA_LOG(7, "[MODCA][JSCASYSTEM][CAManager_cajsi_getAVLastFrameFlag] lastFrameFlag:%d \n", flag);
  return flag;
}

int CAManager_cajsi_setAVLastFrameFlag(const int32_t *value) {
  DIAG_CHECK("JSCASYSTEM", "CAManager_cajsi_setAVLastFrameFlag", value)
  CAManager_setAVLastFrameFlag(*value);
  CA_LOG(7, "[MODCA][JSCASYSTEM][CAManager_cajsi_setAVLastFrameFlag] value:%d \n", *value);
  return 0;
}

int CAManager_cajsi_getCAModeIDExtra(char *) { return -1; }

}  // extern "C"
