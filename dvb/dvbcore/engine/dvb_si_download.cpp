// "delivery://" addresses and carousel file downloads (see dvb_si_url.h): the address parser,
// the conversion into the carousel address of the current TS, the download start and the
// queue of requests waiting for a hidden manual search, served when a TS is tuned and when the
// search ends (1052), failed through their callback when the search ended without their
// stream or service, or when their time-out passed.
//
// Runs on the "dvb-si" loop, or under the dvbcore lock for callers of the "dvbcore" slots.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "configure.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_search.h"
#include "dvb_si_internal.h"
#include "dvb_si_url.h"
#include "dvb_ts.h"
#include "dvbc_log.h"
#include "dvbcore_interface.h"
#include "dvbsi_parts.h"
#include "dvbcore_mem.h"
#include "sdk_print.h"

using namespace dvbsi;

namespace {

constexpr const char *kScheme = "delivery://";
constexpr size_t kSchemeLength = 11;
constexpr uint32_t kUnset = 0xFFFFFFFF;

struct Modulation {
  const char *name;
  int code;
};
constexpr Modulation kModulations[] = {
    {"16-QAM", 1}, {"16QAM", 1}, {"32-QAM", 2}, {"32QAM", 2}, {"64-QAM", 3}, {"64QAM", 3},
    {"128-QAM", 4}, {"128QAM", 4}, {"256-QAM", 5}, {"256QAM", 5}, {"8PSK", 10}, {"QPSK", 11},
};

struct DownloadItem {
  char *address;
  uintptr_t handle;
  uintptr_t operate;
  DvbDownloadCallback callback;
  int32_t timeout;
  int64_t deadline;  // 0: none
};

DownloadItem **queue(DvbSiManager *me) { return static_cast<DownloadItem **>(me->deliveryDownloads); }

// Digits of [p, end) in `base`, stopping at the first other character; `*next` after them.
uint32_t digits(const char *p, const char *end, int base, const char **next) {
  uint32_t value = 0;
  for (; p < end; ++p) {
    int d;
    if (*p >= '0' && *p <= '9') d = *p - '0';
    else if (base == 16 && *p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
    else if (base == 16 && *p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
    else break;
    value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
  }
  *next = p;
  return value;
}

struct Parsed {
  uint32_t frequency = kUnset, symbolRate = kUnset;
  uint8_t modulation = 255, componentTag = 255;
  uint16_t serviceId = 0xFFFF;
  const char *file = nullptr;
  int result = -1;
};

Parsed parse(const char *address) {
  Parsed p;
  p.result = dvb_parse_oc_delivery(address, &p.frequency, &p.symbolRate, &p.modulation, &p.serviceId,
                                   &p.componentTag, &p.file);
  return p;
}

bool usable(uint32_t frequency) { return frequency != 0 && frequency != kUnset; }

// The service of the TS's SDT by service_id (any network and stream id); null for ids 0 and
// 0xFFFF.
SDTService *serviceOn(void *ts, uint16_t serviceId) {
  if (!ts || serviceId == 0 || serviceId == 0xFFFF) return nullptr;
  DvbSdtManager *sdt = DvbTSManager_getSdt(static_cast<DvbTSManager *>(ts));
  return sdt ? DvbSdtManager_getService(sdt, kAnyId, kAnyId, serviceId) : nullptr;
}

// The carousel address of a service of the TS: its ids (the service's while the TS's are
// unknown: 0xFFFF or the placeholders), the component tag of the address, and the file.
void carouselAddress(void *ts, SDTService *service, const Parsed &p, char *out, size_t size) {
  uint16_t onid, tsid;
  tsIds(ts, onid, tsid);
  if (onid == kAnyId || tsid == kAnyId || onid == DVB_PLACEHOLDER_ONID || tsid == DVB_PLACEHOLDER_TSID) {
    uint16_t ids[3] = {onid, tsid, p.serviceId};
    SDTService_getProperty(service, 6, ids);
    onid = ids[0];
    tsid = ids[1];
  }
  std::snprintf(out, size, "dvb://%x.%x.%x.%x/%s", onid, tsid, p.serviceId, p.componentTag, p.file ? p.file : "");
}

intptr_t startDownload(const char *address, uintptr_t handle, uintptr_t operate, int timeout,
                       DvbDownloadCallback callback) {
  if (!parts().dsmccDownloadStart) return -1;
  const intptr_t download =
      parts().dsmccDownloadStart(address, handle, operate, -1, reinterpret_cast<void *>(callback));
  if (download < 0) return -1;
  if (parts().dsmccDownloadSetProperty)
    parts().dsmccDownloadSetProperty(download, 1, static_cast<uintptr_t>(static_cast<intptr_t>(timeout)));
  return download;
}

void freeItem(DownloadItem *item) {
  if (!item) return;
  DVBC_FREE(item->address);
  DVBC_FREE(item);
}

void removeAt(DvbSiManager *me, int index) {
  DownloadItem **q = queue(me);
  freeItem(q[index]);
  for (int i = index + 1; i < me->deliveryDownloadCount; ++i) q[i - 1] = q[i];
  if (--me->deliveryDownloadCount == 0) {
    DVBC_FREE(me->deliveryDownloads);
    me->deliveryDownloads = nullptr;
    me->deliveryDownloadCapacity = 0;
  }
}

void fail(DownloadItem *item) {
  if (item->callback) item->callback(item->handle, item->operate, 0, DVB_DOWNLOAD_FAILED);
}

int64_t nowMs() { return static_cast<int64_t>(sdk_time_getMs()); }

}  // namespace

extern "C" int dvb_modulationCode(const char *name, int length) {
  if (!name || length <= 0) return 0;
  for (const Modulation &m : kModulations)
    if (static_cast<int>(std::strlen(m.name)) == length && strncasecmp(m.name, name, static_cast<size_t>(length)) == 0)
      return m.code;
  return 0;
}

extern "C" int dvb_parse_oc_delivery(const char *address, uint32_t *frequency, uint32_t *symbolRate,
                                     uint8_t *modulation, uint16_t *serviceId, uint8_t *componentTag,
                                     const char **file) {
  uint32_t f = kUnset, s = kUnset;
  uint8_t m = 255, tag = 255;
  uint16_t sid = 0xFFFF;
  const char *rest = nullptr;
  const auto out = [&](int result) {
    if (frequency) *frequency = f;
    if (symbolRate) *symbolRate = s;
    if (modulation) *modulation = m;
    if (serviceId) *serviceId = sid;
    if (componentTag) *componentTag = tag;
    if (file) *file = rest;
    return result;
  };
  if (!address) return out(-1);
  const size_t length = strnlen(address, DVB_DELIVERY_ADDRESS_MAX);
  if (length <= kSchemeLength || strncasecmp(address, kScheme, kSchemeLength) != 0) return out(-2);
  if (length >= DVB_DELIVERY_ADDRESS_MAX) {
    DVBC_LOG("[DVBCORE][dvb_parse_oc_delivery] address of %d characters or more refused\n", DVB_DELIVERY_ADDRESS_MAX);
    return out(-3);
  }
  const char *text = address + kSchemeLength;
  const char *textEnd = address + length;
  const char *slash = static_cast<const char *>(std::memchr(text, '/', static_cast<size_t>(textEnd - text)));
  const char *end = slash ? slash : textEnd;
  const char *p = text;
  f = digits(p, end, 16, &p) << 4;
  if (p + 1 >= end) return out(-3);  // no symbol rate
  s = digits(p + 1, end, 16, &p) << 4;
  if (p + 1 >= end) return out(1);
  const char *name = p + 1;
  const char *dot = static_cast<const char *>(std::memchr(name, '.', static_cast<size_t>(end - name)));
  if (!dot || dot - name > DVB_MODULATION_NAME_MAX) {
    DVBC_LOG("[DVBCORE][dvb_parse_oc_delivery] modulation name not ended by '.' or longer than %d characters\n",
             DVB_MODULATION_NAME_MAX);
    return out(-3);
  }
  m = static_cast<uint8_t>(dvb_modulationCode(name, static_cast<int>(dot - name)));
  if (dot + 1 >= end) return out(1);
  sid = static_cast<uint16_t>(digits(dot + 1, end, 10, &p));
  if (p + 1 >= end) return out(1);
  tag = static_cast<uint8_t>(digits(p + 1, end, 10, &p));
  rest = p < textEnd ? p + 1 : p;
  return out(0);
}

extern "C" int convert_delivery_to_dvb(const char *address, char *out) {
  DvbSiManager *me = DvbSiManager_getHandle();
  if (!me || !address || !out) return -1;
  const Parsed p = parse(address);
  DVBC_LOG("[DVBCORE][convert_delivery_to_dvb]dvb_parse_oc_delivery dpath:%s,frequency:%d,symbolrate:%d,mod:%d,"
           "serviceid:%d,component:%d,filename:%s----parse delivery----\n",
           address, static_cast<int>(p.frequency), static_cast<int>(p.symbolRate), p.modulation, p.serviceId,
           p.componentTag, p.file ? p.file : "");
  if (p.result == -3) return -3;
  if (p.result < 0 || !usable(p.frequency) || p.frequency != tsFrequency(me->currentTS)) return -1;
  void *ts = findTs(me, kAnyId, kAnyId, p.frequency);
  if (!ts) return -1;
  if (p.serviceId == 0 || p.serviceId == 0xFFFF) {
    DVBC_BREAKPOINT("[DVBCORE][convert_delivery_to_dvb] service id is not correct.....\n");
    return -1;
  }
  SDTService *service = serviceOn(ts, p.serviceId);
  if (!service) {
    DVBC_BREAKPOINT("[DVBCORE][convert_delivery_to_dvb] find service failed.....\n");
    return -1;
  }
  carouselAddress(ts, service, p, out, DVB_CONVERTED_ADDRESS_SIZE);
  return 0;
}

extern "C" int dvbsi_downloadCount(DvbSiManager *me) { return me ? me->deliveryDownloadCount : 0; }

// Appends a request (a copy of the address) to the queue: 0, or -1 when the queue is full or
// cannot grow. A record that cannot be allocated is logged and left out (0).
extern "C" int dvbsi_queueDownload(DvbSiManager *me, const char *address, uintptr_t handle, uintptr_t operate,
                                   int timeout, DvbDownloadCallback callback) {
  if (!me || !address) return -1;
  if (me->deliveryDownloadCount >= DVB_DOWNLOAD_QUEUE_MAX) {
    DVBC_LOG("[DVBCORE][DvbSiManager_fileDownload] %d requests wait already: request refused\n",
             DVB_DOWNLOAD_QUEUE_MAX);
    return -1;
  }
  if (me->deliveryDownloadCount >= me->deliveryDownloadCapacity) {
    const int capacity = me->deliveryDownloadCapacity + 4;
    auto *grown = static_cast<DownloadItem **>(DVBC_REALLOC(me->deliveryDownloads, sizeof(DownloadItem *) * capacity));
    if (!grown) return -1;
    me->deliveryDownloads = grown;
    me->deliveryDownloadCapacity = static_cast<uint16_t>(capacity);
  }
  DVBC_LOG("[DVBCORE][DvbSiManager_fileDownload]----save info to the list start----\n");
  auto *item = static_cast<DownloadItem *>(DVBC_CALLOC(1, sizeof(DownloadItem)));
  char *copy = item ? DVBC_STRDUP(address) : nullptr;
  if (!copy) {
    DVBC_FREE(item);
    DVBC_BREAKPOINT("[DVBCORE][DvbSiManager_fileDownload]alloc memory failed.......\n");
    return 0;
  }
  item->address = copy;
  item->handle = handle;
  item->operate = operate;
  item->callback = callback;
  item->timeout = timeout;
  item->deadline = timeout > 0 ? nowMs() + timeout : 0;
  queue(me)[me->deliveryDownloadCount++] = item;
  DVBC_LOG("[DVBCORE][DvbSiManager_fileDownload] item->url:%s,item->timeout:%d----save info to the----\n",
           item->address, item->timeout);
  DVBC_LOG("[DVBCORE][DvbSiManager_fileDownload]----save info to the list end----\n");
  return 0;
}

// Drops the last queued request (a search that could not start for it).
extern "C" void dvbsi_dropLastDownload(DvbSiManager *me) {
  if (me && me->deliveryDownloadCount > 0) removeAt(me, me->deliveryDownloadCount - 1);
}

// The delivery of a parsed address, of the configured default type.
extern "C" void dvbsi_deliveryOf(DvbSiManager *me, uint32_t frequency, uint32_t symbolRate, uint8_t modulation,
                                 DeliverySystem *out) {
  std::memset(out, 0, sizeof *out);
  int32_t type = 0;
  if (me && me->configuration) Configure_getValue(static_cast<ConfigureApi *>(me->configuration), 251, &type);
  out->type = static_cast<uint8_t>(type > 0 ? type : DVB_DELIVERY_CABLE);
  out->frequency = frequency;
  out->symbol_rate = symbolRate;
  out->modulation = modulation;
  out->original_network_id = DVB_PLACEHOLDER_ONID;
  out->transport_stream_id = DVB_PLACEHOLDER_TSID;
  out->network_id = DVB_PLACEHOLDER_ONID;
}

extern "C" intptr_t DvbSiManager_fileDownload(const char *address, uintptr_t handle, uintptr_t operate, int timeout,
                                              DvbDownloadCallback callback) {
  DvbSiManager *me = DvbSiManager_getHandle();
  if (!me || !address) return -1;
  const int32_t searching = DvbSiManager_searchValue(me, 1);
  if (searching != 0) {
    DVBC_BREAKPOINT("[DownloadItem]  System is searching...  flag_search=%d   request refused!!\n", searching);
    return -4;
  }
  const Parsed p = parse(address);
  if (p.result == -3) return -3;
  if (p.result < 0 || !usable(p.frequency)) return -1;
  void *ts = findTs(me, kAnyId, kAnyId, p.frequency);
  if (SDTService *service = serviceOn(ts, p.serviceId)) {
    char carousel[DVB_CONVERTED_ADDRESS_SIZE];
    carouselAddress(ts, service, p, carousel, sizeof carousel);
    return startDownload(carousel, handle, operate, timeout, callback);
  }
  if (dvbsi_queueDownload(me, address, handle, operate, timeout, callback) < 0) return -1;
  DeliverySystem delivery;
  dvbsi_deliveryOf(me, p.frequency, p.symbolRate, p.modulation, &delivery);
  if (p.serviceId != 0 && p.serviceId != 0xFFFF) DvbSiManager_setLocalProp(me, 11, p.serviceId);
  dvbsi_searchStart(me, 2, &delivery, 1);
  if (DvbSiManager_searchValue(me, 1) == 0) {
    DVBC_LOG("[DVBCORE][DvbSiManager_fileDownload] the hidden manual search did not start\n");
    dvbsi_dropLastDownload(me);
    return -1;
  }
  return 1000 + me->deliveryDownloadCount;
}

extern "C" intptr_t DvbSiManager_fileDownloadCheck(DvbSiManager *me, int searchEnded) {
  if (!me) return -1;
  intptr_t last = -1;
  const uint32_t current = tsFrequency(me->currentTS);
  for (int i = 0; i < me->deliveryDownloadCount;) {
    DownloadItem *item = queue(me)[i];
    const Parsed p = parse(item->address);
    void *ts = usable(p.frequency) && p.frequency == current ? findTs(me, kAnyId, kAnyId, p.frequency) : nullptr;
    if (ts && (p.serviceId == 0 || p.serviceId == 0xFFFF))
      DVBC_BREAKPOINT("[DVBCORE][DvbSiManager_fileDownloadCheck] service id is not correct.....\n");
    SDTService *service = serviceOn(ts, p.serviceId);
    if (service) {
      char carousel[DVB_CONVERTED_ADDRESS_SIZE];
      carouselAddress(ts, service, p, carousel, sizeof carousel);
      if (item->callback) {
        last = startDownload(carousel, item->handle, item->operate, item->timeout, item->callback);
        if (last < 0) fail(item);
      } else {
        dvbcore_control_openUrl(carousel);
      }
      removeAt(me, i);
      continue;
    }
    if (searchEnded) {
      DVBC_LOG("[DVBCORE][DvbSiManager_fileDownloadCheck] no stream or service for %s: request failed\n",
               item->address);
      fail(item);
      removeAt(me, i);
      continue;
    }
    ++i;
  }
  return last;
}

extern "C" void dvbsi_expireDownloads(DvbSiManager *me) {
  if (!me || me->deliveryDownloadCount == 0) return;
  const int64_t now = nowMs();
  for (int i = 0; i < me->deliveryDownloadCount;) {
    DownloadItem *item = queue(me)[i];
    if (item->deadline > 0 && now >= item->deadline) {
      DVBC_LOG("[DVBCORE][DvbSiManager_fileDownloadCheck] %s timed out\n", item->address);
      fail(item);
      removeAt(me, i);
      continue;
    }
    ++i;
  }
}

extern "C" void dvbsi_freeDownloads(DvbSiManager *me) {
  if (!me) return;
  while (me->deliveryDownloadCount > 0) removeAt(me, me->deliveryDownloadCount - 1);
  DVBC_FREE(me->deliveryDownloads);
  me->deliveryDownloads = nullptr;
  me->deliveryDownloadCapacity = 0;
}
