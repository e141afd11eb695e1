// DVB addresses and carousel files (see dvb_si_url.h): "dvb://" and "cable://id@" addresses
// rewritten into carousel addresses, the manual search of a "delivery://" address, the
// carousel file calls and the "dvbcore" slots that reach them.
//
// Addresses come from pages and applications: numbers are read with strtoul from
// NUL-terminated texts, every destination is written with its length (a result that does not
// fit is not written), and a refused "delivery://" address queues and tunes nothing.
// Runs under the dvbcore lock (the "dvbcore" slots' callers) or on the "dvb-si" loop.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "dvb_pmt_neighbours.h"
#include "dvb_sdt_property.h"
#include "dvb_search.h"
#include "dvb_si_internal.h"
#include "dvb_si_url.h"
#include "dvbc_guards.h"
#include "dvbc_log.h"
#include "dvbcore_interface.h"
#include "dvbsi_parts.h"
#include "sdk_util.h"

using namespace dvbsi;

namespace {

constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";
// Sent through DvbSiManager_ioctl by the cable path: with the service_id when the service has no
// application to open, and with 0 once an address has been rewritten.
constexpr int kOpenOcStartupService = 1090;
constexpr int kCarouselIdsChanged = 1063;

void *dsmccOf(DvbSiManager *me) { return me ? me->dsmccManager : nullptr; }

// The tag starts as 0xFF, so a null service, or a property call that writes nothing, gives a value
// usableTag refuses. Property 7 is read into 16 bits and only its low byte is kept.
uint8_t componentTagOf(SDTService *s) {
  uint16_t tag = 0xFF;
  if (s) SDTService_getProperty(s, 7, &tag);
  return static_cast<uint8_t>(tag);
}

// 0 and 0xFF both count as "no tag", and so does the -1 that disposeDvbURL starts from.
bool usableTag(int tag) { return tag != 0 && tag != 0xFF && tag >= 0; }

// Operator 14's form dvb://F.S.X.service_id: F, S, X hexadecimal, the service_id decimal.
int disposeOperator14(DvbSiManager *me, const char *source, char *destination, int length) {
  const char *p = source + 6;
  char *e = nullptr;
  const unsigned long f = std::strtoul(p, &e, 16);
  // strtoul leaves e on the first character it did not take. When that is the terminating NUL the
  // address ended early; the test must come before e + 1, which would otherwise step past the end
  // of the text. The early exit returns 1 with the destination untouched.
  if (!*e) return 1;
  const unsigned long s = std::strtoul(e + 1, &e, 16);
  if (!*e) return 1;
  // The third number is read only to move e beyond it; its value is not used.
  std::strtoul(e + 1, &e, 16);
  if (!*e) return 1;
  const unsigned long sid = std::strtoul(e + 1, &e, 10);
  // F loses its last hexadecimal zero in the address and gets it back here: "259000" gives
  // 0x259000, shifted to 0x2590000, whose low 16 bits are zero, so it passes. "259001" gives
  // 0x2590010 and is turned away, as is an S other than 0x6875 or 0x6900.
  const uint32_t frequency = static_cast<uint32_t>(f << 4);
  if ((frequency & 0xFFFF) != 0 || (s != 0x6875 && s != 0x6900)) return 1;
  // With both ids left open, the frequency alone selects the TS; its real ids then replace F, S
  // and X in the result.
  void *ts = findTs(me, kAnyId, kAnyId, frequency);
  if (!ts) return 1;
  uint16_t onid, tsid;
  tsIds(ts, onid, tsid);
  SDTService *service = DvbSiManager_getService(me, onid, tsid, static_cast<uint16_t>(sid), 0);
  const uint8_t tag = componentTagOf(service);
  // Room is judged from the source's length plus 16 before anything is formatted. A destination
  // that is too short stays as it was, and the return value is 1 all the same.
  if (static_cast<int>(std::strlen(source)) + 16 < length)
    std::snprintf(destination, static_cast<size_t>(length), "dvb://%x.%x.%x.%x%s", onid, tsid,
                  static_cast<unsigned>(sid & 0xFFFF), tag, e);
  return 1;
}

}  // namespace

extern "C" int DvbSiManager_disposeDvbURL(DvbSiManager *me, const char *source, char *destination, int length) {
  if (!destination) {
    DVBC_BREAKPOINT("%s[DvbSiManager_disposeDvbURL] dest_url is NULL.\n", kTag);
    return 0;
  }
  if (!me || !source || length <= 0) return 0;
  if (DvbSiManager_operatorCode(me) == 14) return disposeOperator14(me, source, destination, length);
  // Addresses of this form are handed on as they stand, before the number parsing below could
  // reject them.
  if (strncasecmp(source, "dvb://ip", 8) == 0) {
    std::snprintf(destination, static_cast<size_t>(length), "%s", source);
    return 1;
  }
  uint16_t ids[3] = {};
  int tag = -1;
  const char *rest = nullptr;
  for (const int base : {16, 10}) {
    char *e = nullptr;
    ids[0] = static_cast<uint16_t>(std::strtoul(source + 6, &e, base));
    if (!*e) return 1;
    ids[1] = static_cast<uint16_t>(std::strtoul(e + 1, &e, base));
    if (!*e) return 1;
    ids[2] = static_cast<uint16_t>(std::strtoul(e + 1, &e, base));
    // A component tag given in the address names one carousel of a service that may carry
    // several: it wins over the service's own tag, which names only the first.
    int given = -1;
    if (*e && *e != '/') given = static_cast<int>(std::strtoul(e + 1, &e, base));
    // After the optional fourth number only the end or a path may follow. In the decimal pass a
    // tag such as "b1" is not a number, so e stays on the 'b' and the address is left alone with
    // 1.
    if (*e && *e != '/') return 1;
    // Points into the source, at its end or at the '/', so the path is carried over unchanged.
    rest = e;
    SDTService *service = DvbSiManager_getService(me, ids[0], ids[1], ids[2], 0);
    if (service) {
      tag = usableTag(given) && given <= 0xFF ? given : componentTagOf(service);
      // An address may leave onid or tsid open with kAnyId. The result must name the real network
      // and stream, so they are taken from the service found; the copy starts from the parsed ids,
      // which therefore survive if the property writes nothing.
      if (ids[0] == kAnyId || ids[1] == kAnyId) {
        uint16_t found[3] = {ids[0], ids[1], ids[2]};
        SDTService_getProperty(service, 6, found);
        ids[0] = found[0];
        ids[1] = found[1];
      }
    }
    if (usableTag(tag)) break;
  }
  if (!usableTag(tag)) return 0;
  char result[300];
  const int n = std::snprintf(result, sizeof result, "dvb://%x.%x.%x.%x%s", ids[0], ids[1], ids[2], tag, rest);
  // snprintf returns the length the full text would have had, so n below the buffer size proves
  // that nothing was cut, and n below length leaves room for the NUL copied with it. A longer
  // result is dropped whole, never copied in part.
  if (n > 0 && n < length && n < static_cast<int>(sizeof result)) std::memcpy(destination, result, static_cast<size_t>(n) + 1);
  return 1;
}

// Finds the service by its service_id alone, taking the first match in the service list, and
// writes its full ids and component tag in front of the path. It returns 1 without writing when
// the service is unknown, and 0 when the room is short or the service has nothing to start.
extern "C" int DvbSiManager_disposeCableURL(DvbSiManager *me, const char *source, char *destination, int length) {
  if (!destination) {
    DVBC_BREAKPOINT("%s[DvbSiManager_disposeCableURL] dest_url is NULL.\n", kTag);
    return 0;
  }
  if (!me || !source || length <= 0) return 0;
  const char *idText = source + 11;
  char *e = nullptr;
  // Base 0 lets the prefix decide: "0x1f" and "31" both name service 31, while a leading 0 alone
  // means octal.
  const uint16_t serviceId = static_cast<uint16_t>(std::strtoul(idText, &e, 0));
  const int count = DvbSiManager_getServiceCount(me, 1);
  DVBC_LOG("%s[cable]   serviceId=0x%x  total service=%d .\n", kTag, serviceId, count);
  SDTService *service = nullptr;
  uint16_t ids[3] = {};
  for (int i = 0; i < count && !service; ++i) {
    SDTService *s = DvbSiManager_getServiceByIndex(me, 1, i);
    uint16_t these[3] = {kAnyId, kAnyId, 0};
    if (!s || SDTService_getProperty(s, 6, these) != 0) continue;
    DVBC_LOG("%s[cable]  index=%d  ids(0x%x/0x%x/0x%x) \n", kTag, i, these[0], these[1], these[2]);
    if (these[2] == serviceId) {
      service = s;
      std::memcpy(ids, these, sizeof ids);
    }
  }
  if (!service) return 1;
  if (static_cast<int>(std::strlen(source)) + 15 >= length) return 0;
  const char *pos = std::strchr(idText, '/');
  const char *dot = pos ? std::strchr(pos, '.') : nullptr;
  DVBC_LOG("%s   operator_name=%d  pos=0x%x, dot=0x%x \n", kTag, DvbSiManager_operatorCode(me), hex(pos), hex(dot));
  // A dot after the first '/' is taken as a file name, and such an address is rewritten directly.
  // Without one the service itself must have an application, counted by property 49; if it has
  // none, the service_id is announced through the ioctl and nothing is written.
  if (!dot) {
    int32_t apps = 0;
    SDTService_getProperty(service, 49, &apps);
    if (apps <= 0) {
      DVBC_LOG("%s[DvbSiManager_disposeCableURL]numApps<=0!!!\n", kTag);
      DVBC_LOG("%s[disposeURL]  can not dispose the url's .  notify the app. service_id=0x%x\n", kTag, serviceId);
      DvbSiManager_ioctl(me, kOpenOcStartupService, serviceId);
      return 0;
    }
  }
  std::snprintf(destination, static_cast<size_t>(length), "dvb://%x.%x.%x.%x%s", ids[0], ids[1], ids[2],
                componentTagOf(service), pos ? pos : "");
  DvbSiManager_ioctl(me, kOpenOcStartupService, 0);
  return 1;
}

// The manual search of a "delivery://" address.
static int disposeDelivery(DvbSiManager *me, const char *source) {
  uint32_t frequency = 0, symbolRate = 0;
  uint8_t modulation = 0, componentTag = 0;
  uint16_t serviceId = 0;
  const char *file = nullptr;
  const int parsed = dvb_parse_oc_delivery(source, &frequency, &symbolRate, &modulation, &serviceId, &componentTag,
                                           &file);
  // The parser's -3 goes out unchanged and its -2 becomes -1. Other results continue to the
  // frequency test below, which relies on the variables having started at 0.
  if (parsed == -3) return -3;
  if (parsed == -2) return -1;
  // Tested before anything is queued or stored, so a refusal with -4 leaves the running search and
  // the download queue as they were.
  const int32_t searching = DvbSiManager_searchValue(me, 1);
  if (searching != 0) {
    DVBC_BREAKPOINT("[DVBCORE][DvbSiManager_disposeURL]  System is searching...  flag_search=%d   request refused!!\n",
                    searching);
    return -4;
  }
  DVBC_LOG("[DVBCORE][DvbSiManager_disposeURL]dvb_parse_oc_delivery addr:%s,frequency:%d,symbolrate:%d,mod:%d,"
           "serviceid:%d,component:%d,filename:%s----parse delivery----\n",
           source, static_cast<int>(frequency), static_cast<int>(symbolRate), modulation, serviceId, componentTag,
           file ? file : "");
  if (frequency == 0 || frequency == 0xFFFFFFFF) return -1;
  // The TS and its ids serve only the log line; the search is built from the delivery values in
  // the address.
  void *ts = findTs(me, kAnyId, kAnyId, frequency);
  uint16_t onid, tsid;
  tsIds(ts, onid, tsid);
  DVBC_LOG("[DVBCORE][DvbSiManager_disposeURL]DvbNitManager_getTS handleTS:0x%x,onid:%d,tsid:%d,frequency:%d----\n",
           hex(ts), onid, tsid, static_cast<int>(frequency));
  // The download is queued before the search starts. If the queue refuses it, the function leaves
  // here and the tuner is not touched for a file nobody will fetch.
  if (dvbsi_queueDownload(me, source, 0, 0, 0, nullptr) < 0) return -1;
  DeliverySystem delivery;
  dvbsi_deliveryOf(me, frequency, symbolRate, modulation, &delivery);
  DVBC_LOG("[DVBCORE][DvbSiManager_disposeURL]network type:%d,frequency:%d,symbolrate:%d,modlation:%d----start "
           "search----\n",
           delivery.type, static_cast<int>(frequency), static_cast<int>(symbolRate), modulation);
  // 0 and 0xFFFF stand for no service in the address; local property 11 then keeps its earlier
  // value.
  if (serviceId != 0 && serviceId != 0xFFFF) DvbSiManager_setLocalProp(me, 11, serviceId);
  DVBC_LOG("[DVBCORE][DvbSiManager_disposeURL] start search----\n");
  dvbsi_searchStart(me, 2, &delivery, 0);
  return 0;
}

extern "C" int DvbSiManager_disposeURL(const char *source, char *destination, int length) {
  // The address step runs on the thread that serves the request and walks the SI engine's TS
  // and services, which a search or an SDT update changes on the shell loop under the dvbcore
  // lock: it holds that lock for the whole step (unless this thread holds it already).
  const dvbcore::CoreGuard core;
  DvbSiManager *me = DvbSiManager_getHandle();
  if (!me || !source || !destination) {
    DVBC_BREAKPOINT("%s[DvbSiManager_disposeURL] parameter error, me: 0x%x, src_url: 0x%x dest_url=0x%x len=%d \n",
                    kTag, hex(me), hex(source), hex(destination), length);
    return 0;
  }
  if (strncasecmp(source, "dvb://", 6) == 0) return DvbSiManager_disposeDvbURL(me, source, destination, length);
  if (std::strlen(source) >= 12 && std::strncmp(source, "cable://id@", 11) == 0)
    return DvbSiManager_disposeCableURL(me, source, destination, length);
  if (std::strncmp(source, "delivery://", 11) == 0) return disposeDelivery(me, source);
  return 0;
}

// Reads the ids of the carousel the DSM-CC manager currently has open. Each output pointer may be
// null, and on -5 none of them is written.
extern "C" int getCurrentCarouselIds(DvbSiManager *me, uint16_t *onid, uint16_t *tsid, uint16_t *sid, uint8_t *tag) {
  void *carousel = nullptr;
  if (me && me->dsmccManager && parts().dsmccGetProperty) parts().dsmccGetProperty(me->dsmccManager, 648, &carousel);
  uint16_t ids[4] = {};
  if (!carousel || !parts().dsmccCarouselGetIds || parts().dsmccCarouselGetIds(carousel, ids) != 0) {
    DVBC_BREAKPOINT("%s[getCurrentCarouselIds] there is no current OC!\n", kTag);
    return -5;
  }
  if (onid) *onid = ids[0];
  if (tsid) *tsid = ids[1];
  if (sid) *sid = ids[2];
  if (tag) *tag = static_cast<uint8_t>(ids[3]);
  return 0;
}

// Checks the arguments and hands one open request to the DSM-CC side. The results tell the causes
// apart: -4 no manager, -3 a broadcast_id other than 6 or 7, -2 a transaction_id above 1, -1 no
// carousel opened, 0 success.
extern "C" int DvbSiManager_openCarousel(uint16_t onid, uint16_t tsid, uint16_t sid, uint8_t tag, uint16_t pid,
                                         int broadcastId, uint32_t transactionId) {
  DvbSiManager *me = DvbSiManager_getHandle();
  if (!me) {
    DVBC_BREAKPOINT("%s[OPEN CAROUSEL] you could NOT open carousels when DvbSiManager is not created!!! *********\n",
                    kTag);
    return -4;
  }
  DvbCarouselOpenRequest request{};
  if (broadcastId == 6) {
    request.type = 5;
  } else if (broadcastId == 7) {
    request.type = 6;
    // A zero tag is only logged here; the request still goes out with it.
    if (tag == 0) DVBC_BREAKPOINT("%s[carousel] 1 component_tag is 0!!!\n", kTag);
  } else {
    DVBC_BREAKPOINT("%s[carousel] unknown broadcast_id: %d!!!\n", kTag, broadcastId);
    return -3;
  }
  if (transactionId >= 2) {
    DVBC_BREAKPOINT("%s[carousel] wrong transaction_id: %d!!!\n", kTag, static_cast<int>(transactionId));
    return -2;
  }
  request.tableId = 0x3B;
  request.pid = pid;
  request.originalNetworkId = onid;
  request.transportStreamId = tsid;
  request.serviceId = sid;
  request.transactionId = transactionId;
  request.componentTag = tag;
  void *dsmcc = dsmccOf(me);
  const DvbPmtCarouselEntries &c = *dvbpmt_carousels();
  void *carousel = dsmcc && c.open ? c.open(dsmcc, &request) : nullptr;
  DVBC_LOG("%s[opened carousel 0x%x] 0x%x/0x%x/0x%x/0x%x : PID=0x%x, broadcast_id=0x%x, transaction_id=0x%x "
           "=============\n",
           kTag, hex(carousel), onid, tsid, sid, tag, pid, broadcastId, static_cast<unsigned>(transactionId));
  return carousel ? 0 : -1;
}

extern "C" int DvbSiManager_openFile(DvbSiManager *me, const char *address) {
  if (!me || !address) return -1;
  uint16_t ids[4] = {};
  bool haveIds = false;
  if (strncasecmp(address, "dvb://current", 13) == 0) {
    uint8_t tag = 0;
    if (getCurrentCarouselIds(me, &ids[0], &ids[1], &ids[2], &tag) != 0) {
      DVBC_LOG("%s[DvbSiManager_openFile] failed to open dvb://current: '%s'\n", kTag, address + 13);
      return -4;
    }
    haveIds = true;
  } else if (strncasecmp(address, "dvb://cache", 11) != 0 && strncasecmp(address, "brlcache://", 11) != 0) {
    haveIds = parts().dsmccParseDvbUrl && parts().dsmccParseDvbUrl(address, ids) == 0;
  }
  // The change message goes out only when the ids differ from those of the last file, so several
  // files of one carousel cause one message. The manager's copy is updated first because the
  // message carries a pointer to that copy.
  if (haveIds && std::memcmp(ids, me->carouselIds, sizeof me->carouselIds) != 0) {
    std::memcpy(me->carouselIds, ids, sizeof me->carouselIds);
    DvbSiManager_ioctl(me, kCarouselIdsChanged, reinterpret_cast<uintptr_t>(me->carouselIds));
  }
  // The parsed address belongs to this function from here on; both outcomes below run through
  // URL_delete, so a new early return would have to free it too.
  URL *url = URL_new(address, nullptr);
  if (!url) return -1;
  void *dsmcc = dsmccOf(me);
  const int fd = dsmcc && parts().dsmccOpen ? parts().dsmccOpen(dsmcc, url->host, url->port) : 0;
  int result = -1;
  // A missing DSM-CC manager or open entry gives 0 and lands here as well. There is no descriptor
  // to close on this branch.
  if (fd < 1) {
    DVBC_LOG("%s\n[DvbSiManager_openFile] failed opening '%s'\n", kTag, address);
  } else if (parts().dsmccSend && parts().dsmccSend(dsmcc, fd, url->path) > 0 && parts().dsmccPoll &&
             parts().dsmccPoll(dsmcc, fd) > 0 && parts().dsmccFileReady && parts().dsmccFileReady(dsmcc, fd) > 0) {
    result = fd;
  } else {
    DVBC_LOG("%s[DvbSiManager_openFile] failed opening '%s' since poll() \n", kTag, address);
    // The open worked but the send, the poll or the readiness test did not. The caller receives
    // only -1, so the descriptor has to be closed here.
    if (parts().dsmccClose) parts().dsmccClose(dsmcc, fd);
  }
  URL_delete(url);
  return result;
}

extern "C" int DvbSiManager_recvFile(DvbSiManager *me, int descriptor, void *buffer, int length) {
  void *dsmcc = dsmccOf(me);
  return dsmcc && parts().dsmccRecv ? parts().dsmccRecv(dsmcc, descriptor, buffer, length) : -1;
}

extern "C" int DvbSiManager_closeFile(DvbSiManager *me, int descriptor) {
  void *dsmcc = dsmccOf(me);
  return dsmcc && parts().dsmccClose ? parts().dsmccClose(dsmcc, descriptor) : -1;
}

namespace {

// A slot caller may pass 0 as the manager and gets the current one; the file functions called with
// the result accept null and return -1.
DvbSiManager *managerOr(uintptr_t given) {
  return given ? reinterpret_cast<DvbSiManager *>(given) : DvbSiManager_getHandle();
}

// Results pass through intptr_t so that a negative code keeps its sign when widened: -4 comes back
// as -4 once the caller narrows it to int.
uintptr_t slotDisposeUrl(uintptr_t source, uintptr_t destination, uintptr_t length, uintptr_t, uintptr_t, uintptr_t) {
  return static_cast<uintptr_t>(static_cast<intptr_t>(DvbSiManager_disposeURL(
      reinterpret_cast<const char *>(source), reinterpret_cast<char *>(destination), static_cast<int>(length))));
}
uintptr_t slotFileDownload(uintptr_t address, uintptr_t handle, uintptr_t operate, uintptr_t timeout,
                           uintptr_t callback, uintptr_t) {
  return static_cast<uintptr_t>(DvbSiManager_fileDownload(reinterpret_cast<const char *>(address), handle, operate,
                                                          static_cast<int>(timeout),
                                                          reinterpret_cast<DvbDownloadCallback>(callback)));
}
uintptr_t slotConvert(uintptr_t address, uintptr_t out, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  return static_cast<uintptr_t>(static_cast<intptr_t>(
      convert_delivery_to_dvb(reinterpret_cast<const char *>(address), reinterpret_cast<char *>(out))));
}
uintptr_t slotOpenFile(uintptr_t manager, uintptr_t address, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  return static_cast<uintptr_t>(static_cast<intptr_t>(
      DvbSiManager_openFile(managerOr(manager), reinterpret_cast<const char *>(address))));
}
uintptr_t slotRecvFile(uintptr_t manager, uintptr_t descriptor, uintptr_t buffer, uintptr_t length, uintptr_t,
                       uintptr_t) {
  return static_cast<uintptr_t>(static_cast<intptr_t>(DvbSiManager_recvFile(
      managerOr(manager), static_cast<int>(descriptor), reinterpret_cast<void *>(buffer), static_cast<int>(length))));
}
uintptr_t slotCloseFile(uintptr_t manager, uintptr_t descriptor, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  return static_cast<uintptr_t>(
      static_cast<intptr_t>(DvbSiManager_closeFile(managerOr(manager), static_cast<int>(descriptor))));
}

}  // namespace

// Fills the six address and file slots, or empties them when on is 0. The slot numbers are the
// contract with the table's callers.
extern "C" void dvbsi_fillAddressSlots(int on) {
  dvbcore_setLateSlot(26, on ? slotDisposeUrl : nullptr);
  dvbcore_setLateSlot(62, on ? slotFileDownload : nullptr);
  dvbcore_setLateSlot(63, on ? slotConvert : nullptr);
  dvbcore_setLateSlot(83, on ? slotOpenFile : nullptr);
  dvbcore_setLateSlot(84, on ? slotRecvFile : nullptr);
  dvbcore_setLateSlot(85, on ? slotCloseFile : nullptr);
}
