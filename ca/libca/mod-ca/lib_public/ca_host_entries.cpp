// The entries a CA host calls when it drives the CA module directly (besides tavrix_cam_start
// and tavrix_cam_stop): most only log and answer; the ioctl pauses and restarts the
// demultiplexer resources, the upgrade parameters read the card data, the time entry turns the
// wall clock into local time (UTC+8).
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "ca_internal.h"
#include "ca_monitor.h"

namespace {

constexpr int kIoctlPause = 400;
constexpr int kIoctlRestart = 401;

// Bytes as "%02X " text, for the log.
std::string hexOf(const uint8_t *data, int length) {
  std::string out;
  if (!data) return out;
  char cell[4];
  for (int i = 0; i < length; ++i) {
    std::snprintf(cell, sizeof cell, "%02X ", data[i]);
    out += cell;
  }
  return out;
}

}  // namespace

extern "C" int tavrix_cam_pmt_ctrl(int action) {
  CA_LOG(7, "[MODCA][SRVCHANGE][tavrix_cam_pmt_ctrl]act:0x%x.\n", static_cast<unsigned>(action));
  return -1;
}

extern "C" int tavrix_cam_srv_ctrl(int action) {
  if (action < 0 || action > 2)
    CA_LOG(3, "[MODCA][SRVCHANGE][tavrix_cam_srv_ctrl]act error:0x%x.\n", static_cast<unsigned>(action));
  return -1;
}

extern "C" int tavrix_cam_srv_ctrl_ex(int action) { return tavrix_cam_srv_ctrl(action); }

extern "C" int tavrix_cam_poll_event(int *, int *, int *) { return -1; }

extern "C" int tavrix_cam_ioctl(int code, uintptr_t) {
  if (code == kIoctlPause) CAManager_demux_resource_pause();
  else if (code == kIoctlRestart) CAManager_demux_resource_restart();
  return -1;
}

extern "C" int tavrix_cam_upgrade_getparams(int type, void *argument, int *length) {
  ca::ManagerUse m;
  if (!m || !argument) return -1;
  if (type == TAVRIX_CAM_UPGRADE_TYPE_TVN) {
    // The operator information refreshed from the kernel first, when the adapter is there.
    const int ret = g_caManagerSteps.cdcaOperatorInfos ? g_caManagerSteps.cdcaOperatorInfos() : 0;
    *static_cast<int32_t *>(argument) = m->upgradeTvn;
    return ret;
  }
  if (type == TAVRIX_CAM_UPGRADE_TYPE_SERIAL) {
    if (g_caManagerSteps.cdcaSerialNumber && g_caManagerSteps.cdcaSerialNumber() != 0) return -1;
    // The serial text is copied within the card number's room (16 digits and the terminator).
    std::lock_guard<std::mutex> lock(m->cdcaCardLock);
    const size_t n = strnlen(m->cardNumber, TAVRIX_CAM_SERIAL_SIZE - 1);
    if (n == 0) return -1;
    auto *out = static_cast<char *>(argument);
    std::memcpy(out, m->cardNumber, n);
    out[n] = '\0';
    if (length) *length = static_cast<int>(n);
    return 0;
  }
  CA_LOG(3, "[MODCA][SRVCHANGE][tavrix_cam_upgrade_getparams]type:%d never processed!\n", type);
  return -1;
}

extern "C" int tavrix_cam_third_data_notify(int action, const uint8_t *data, int length) {
  CA_LOG(7, "[MODCA][SRVCHANGE][tavrix_cam_third_data_notify]act:%d, len:%d, data:%s\n", action, length,
         hexOf(data, length).c_str());
  return 0;
}

extern "C" int tavrix_cam_third_srv_ctrl(int action, const void *information, const uint8_t *pmt, int length) {
  CA_LOG(7, "[MODCA][SRVCHANGE][tavrix_cam_third_srv_ctrl]act:%d, info:%p, len:%d, pmt:%s\n", action, information,
         length, hexOf(pmt, length).c_str());
  return 0;
}

extern "C" int tavrix_cam_get_utc_time(int *year, int *month, int *day, int *hour, int *minute, int *second) {
  if (!minute || !second) return -1;
  const int64_t now = ca_peer_dazuvuriv_getTime();
  const SdkTm *utc = sdk_gmtime(&now);
  if (!utc) return -1;
  const SdkTm copy = *utc;
  if (CAManager_adjust_year_month_date_by_hour(&copy, year, month, day, hour) != 0) return -1;
  *minute = copy.tm_min;
  *second = copy.tm_sec;
  return 0;
}

extern "C" int tavrix_cam_get_curr_srv_type(uint16_t *serviceType) {
  ca::ManagerUse m;
  if (!m || !serviceType) return -1;
  *serviceType = m->serviceType.load();
  return 0;
}

extern "C" int tavrix_cam_get_smartcard_status(void) { return -1; }

extern "C" int tavrix_cam_get_smartcard_serialNumber(void) {
  CA_LOG(3, "[MODCA][SRVCHANGE][tavrix_cam_get_smartcard_serialNumber]Parameter Error!!!\n");
  return -1;
}
