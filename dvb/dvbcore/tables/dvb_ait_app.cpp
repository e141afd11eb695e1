// The tables layer of the DVB core (libdvbcore_tables): the pure section parsers, bytes to
// records: the PMT's section parsers and stream lists, the CAT's, the service records with the
// SDT descriptor loop, the NIT decoding that needs no manager, the BAT's bouquet lists and
// parsers, the AIT's application records, the PAT's section reader and the VOD sections. The
// layer has no thread of its own: its managers call it on the "dvb-si" loop under the dvbcore
// lock, and the fuzz targets run it alone. It calls only the base and seams layers; what a
// parser needs of the engine and the managers above it comes through a host table
// (dvb_tables_host.h, dvb_bat_parse_host.h).
//
// AIT application records (see dvb_ait.h): the parser of an application's descriptor loop,
// the two launch checks (terminal profile version and addressing), the property getter with
// the entry URL, and the record's copy and release. Records live in the DVB core heap; all of
// this runs on the "dvb-si" loop.
//
// Descriptors come from the broadcast: each is read through a bounded reader over its own
// payload, a descriptor whose length runs past the loop ends the loop, and every text is cut
// to the bytes its length field names (and to what was delivered).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dvb_ait.h"
#include "dvb_ait_internal.h"
#include "dvb_si.h"
#include "dvb_tables_host.h"
#include "dvb_text.h"
#include "dvbc_log.h"
#include "dvbcore_interface.h"
#include "dvbcore_mem.h"
#include "sdk_print.h"
#include "tavrix_porting.h"

using dvbait::kTag;
using dvbait::Reader;

namespace {

constexpr int kTextRoom = 1024;  // a 255-byte DVB text as UTF-8
constexpr int kInfoRoom = 64;

// Porting system information items and the CA module's card property key.
constexpr int kItemSerial = 12, kItemSoftware = 22, kItemHardware = 37;
constexpr int kCardSerialKey = 5;

int32_t operatorOf(const DvbAitApp *app) {
  DvbSiManager *si = app && app->owner ? app->owner->owner : nullptr;
  return si ? dvbtables_operatorCode(si) : 0;
}

void replace(char *&field, char *text) {
  DVBC_FREE(field);
  field = text;
}

// Operator 2 names the carousel stream by the service only.
struct ServiceTag {
  uint16_t serviceId;
  uint8_t tag;
};
constexpr ServiceTag kOperator2Tags[] = {
    {0x8FD, 0x65}, {0x8FE, 0x66}, {0x8FF, 0x67}, {0x900, 0x68}, {0x901, 0x69},
};

void parseApplication(DvbAitApp *app, Reader d) {
  Reader profiles = d.sub(d.u8());
  while (profiles.has(5)) {
    const uint16_t profile = static_cast<uint16_t>(profiles.u16());
    const uint32_t major = profiles.u8(), minor = profiles.u8(), micro = profiles.u8();
    DVBC_LOG("%s    [AIT] version of application 0x%x : %d.%d.%d\n", kTag, app->application_id, major, minor, micro);
    app->application_profile = profile;
    app->required_version = major << 16 | minor << 8 | micro;
  }
}

void parseName(DvbAitApp *app, Reader d) {
  d.skip(3);  // ISO 639 language code
  Reader text = d.sub(d.u8());
  if (!d.ok()) return;
  char buffer[kTextRoom];
  dvb_convertDvbString(buffer, text.here(), static_cast<int>(text.left()), sizeof buffer);
  replace(app->name, DVBC_STRDUP(buffer));
  DVBC_LOG("%s    [AIT] Application name of 0x%x : \"%s\"\n", kTag, app->application_id,
           app->name ? app->name : "");
}

void parseTransport(DvbAitApp *app, Reader d) {
  const uint16_t protocol = static_cast<uint16_t>(d.u16());
  const uint8_t label = static_cast<uint8_t>(d.u8());
  if (!d.ok()) return;
  app->protocol_id = protocol;
  app->transport_protocol_label = label;
  app->flags |= DVB_AIT_APP_OWN_TRANSPORT;
  if (protocol == 1) {
    const uint8_t remote = (d.u8() & 0x80) ? 0x80 : 0;
    if (!d.ok()) return;
    app->remote_connection = remote;
    if (operatorOf(app) == 2) {
      d.skip(7);
      bool known = false;
      for (const ServiceTag &row : kOperator2Tags)
        if (row.serviceId == app->service_id) {
          app->component_tag = row.tag;
          known = true;
        }
      if (!known) DVBC_BREAKPOINT("%s[AITApplication_parseDesc] service_id: %d\n", kTag, app->service_id);
    } else {
      uint16_t onid = app->original_network_id, tsid = app->transport_stream_id, sid = app->service_id;
      if (remote) {
        onid = static_cast<uint16_t>(d.u16());
        tsid = static_cast<uint16_t>(d.u16());
        sid = static_cast<uint16_t>(d.u16());
      }
      const uint8_t tag = static_cast<uint8_t>(d.u8());
      if (d.ok()) {
        app->original_network_id = onid;
        app->transport_stream_id = tsid;
        app->service_id = sid;
        app->component_tag = tag;
      }
    }
  }
  DVBC_LOG("%s    [AIT] transport protocol of application 0x%x: via OC 0x%x/0x%x/0x%x/0x%x, remote_connection=%d\n",
           kTag, app->application_id, app->original_network_id, app->transport_stream_id, app->service_id,
           app->component_tag, app->remote_connection);
}

void parseHtml(DvbAitApp *app, Reader d) {
  const size_t setLength = d.u8();
  Reader ids = d.sub(setLength);
  const size_t count = ids.left() / 2;
  if (count > 0) {
    auto *array = static_cast<uint16_t *>(DVBC_CALLOC(count, sizeof(uint16_t)));
    if (array) {
      for (size_t i = 0; i < count; ++i) array[i] = static_cast<uint16_t>(ids.u16());
      DVBC_FREE(app->html_ids);
      app->html_ids = array;
      app->html_id_count = static_cast<uint8_t>(count);
    }
  }
  if (!d.empty()) replace(app->parameter, DVBC_STRNDUP(reinterpret_cast<const char *>(d.here()), d.left()));
  DVBC_LOG("%s    [AIT] DVB-HTML application desc. -- application id(s) are: \n", kTag);
  DVBC_LOG("%s    [AIT] HTML application desc : parameter = \"%s\"\n", kTag, app->parameter ? app->parameter : "");
}

// A text field of the broadcast up to its first NUL, at most `n` bytes.
std::string field(const uint8_t *p, size_t n) {
  const void *nul = std::memchr(p, 0, n);
  return std::string(reinterpret_cast<const char *>(p), nul ? static_cast<const uint8_t *>(nul) - p : n);
}

void parseLocation(DvbAitApp *app, Reader d) {
  if (operatorOf(app) == 2) {
    replace(app->location, DVBC_STRDUP("/index.html"));
  } else {
    Reader rootBytes = d.sub(d.u8());
    const std::string root = field(rootBytes.here(), rootBytes.left());
    std::string path = field(d.here(), d.left());
    std::string joined;
    if ((root.empty() || root[0] != '/') && app->protocol_id == 1) {
      joined += '/';
      DVBC_LOG("%s    [AIT] WARNING!!! your PhysicalRootPath is not started by '/'. used port number in url???\n", kTag);
    }
    joined += root;
    const bool rootSlash = !joined.empty() && joined.back() == '/';
    const bool pathSlash = !path.empty() && path[0] == '/';
    if (rootSlash && pathSlash) {
      path.erase(0, 1);
      DVBC_LOG("%s    [AIT] WARNING!!! there is extra '/' between PhysicalRootPath & InitialPath!\n", kTag);
    } else if (!rootSlash && !pathSlash && !path.empty()) {
      joined += '/';
      DVBC_LOG("%s    [AIT] WARNING!!! there is NO '/' between PhysicalRootPath & InitialPath!\n", kTag);
    }
    joined += path;
    replace(app->location, DVBC_STRNDUP(joined.c_str(), joined.size()));
  }
  DVBC_LOG("%s    [AIT] location of HTML app. 0x%x : \"%s\"\n", kTag, app->application_id,
           app->location ? app->location : "");
}

void parseBoundary(DvbAitApp *app, Reader d) {
  d.skip(d.u8());  // label
  if (!d.ok()) return;
  char *text = DVBC_STRNDUP(reinterpret_cast<const char *>(d.here()), d.left());
  auto *grown = text ? static_cast<char **>(DVBC_REALLOC(app->boundaries, sizeof(char *) * (app->boundary_count + 1)))
                     : nullptr;
  if (!grown) {
    DVBC_LOG("%sERR!!!\n", kTag);
    DVBC_FREE(text);
    return;
  }
  app->boundaries = grown;
  app->boundaries[app->boundary_count++] = text;
  DVBC_LOG("%s    [AIT] boundary of HTML application 0x%x : \"%s\"\n", kTag, app->application_id, text);
}

void parseAddressing(DvbAitApp *app, Reader d) {
  const uint8_t mode = static_cast<uint8_t>(d.u8() & 0x0F);
  if (!d.ok()) return;
  switch (mode) {
    case 0:
      app->addressing_mode = mode;
      DVBC_LOG("%s[Addressing]  mode=%d  Broadcasting!!! \n", kTag, mode);
      break;
    case 1: {
      const uint32_t start = d.u32(), end = d.u32();
      if (!d.ok()) return;
      app->addressing_mode = mode;
      app->addressing.card = {start, end};
      DVBC_LOG("%s[Addressing]  mode=%d SCN_start=0x%x SCN_end=0x%x.\n", kTag, mode, start, end);
      break;
    }
    case 2: {
      const uint8_t m = static_cast<uint8_t>(d.u8()), h = static_cast<uint8_t>(d.u8());
      const uint8_t major = static_cast<uint8_t>(d.u8()), minor = static_cast<uint8_t>(d.u8());
      if (!d.ok()) return;
      app->addressing_mode = mode;
      app->addressing.version = {m, h, major, minor};
      DVBC_LOG("%s[Addressing]  mode=%d manufacturer=0x%x hardware=0x%x software=%d.%d.\n", kTag, mode, m, h, major,
               minor);
      break;
    }
    case 3: {
      const uint8_t m = static_cast<uint8_t>(d.u8()), h = static_cast<uint8_t>(d.u8());
      const uint32_t start = d.u24(), end = d.u24();
      if (!d.ok()) return;
      app->addressing_mode = mode;
      app->addressing.serial.manufacturer = m;
      app->addressing.serial.hardware = h;
      app->addressing.serial.start = start;
      app->addressing.serial.end = end;
      DVBC_LOG("%s[Addressing]  mode=%d manufacturer=0x%x hardware=0x%x SN_start=%u SN_end=%u.\n", kTag, mode, m, h,
               start, end);
      break;
    }
    default:
      app->addressing_mode = mode;
      DVBC_LOG("%s[Addressing]  mode=%d  WARNING!!!  Unknown addressing mode!! \n", kTag, mode);
      break;
  }
}

void dumpUnknown(const uint8_t *bytes, size_t length) {
  static int cache = -1;
  if (sdk_debug_enabled(DVBC_LOG_KEY, DVBC_LOG_LEVEL, &cache))
    sdk_hexdump("Unknown AIT application descriptor", bytes, static_cast<long>(length));
}

// Reads "<anything>-<a><one character><b>": 1 with both numbers, 0 without a '-'.
int versionPair(int item, uint32_t *a, uint32_t *b) {
  char text[kInfoRoom] = {};
  tavrix_porting_system_get_info(item, text, sizeof text - 1);
  text[sizeof text - 1] = 0;
  const char *dash = std::strchr(text, '-');
  if (!dash) return 0;
  char *end = nullptr;
  *a = static_cast<uint32_t>(std::strtoul(dash + 1, &end, 10));
  if (!end || !*end) {
    *b = 0;
    return 1;
  }
  *b = static_cast<uint32_t>(std::strtoul(end + 1, nullptr, 10));
  return 1;
}

bool manufacturerAndHardware(uint8_t manufacturer, uint8_t hardware) {
  uint32_t m = 0, h = 0;
  if (!versionPair(kItemHardware, &m, &h)) return false;
  return (m & 0xFF) == manufacturer && (h & 0xFF) == hardware;
}

bool addressed(const DvbAitApp *app) {
  switch (app->addressing_mode) {
    case 0:
      DVBC_LOG("%s[Addressing]  broadcasting mode ================= \n", kTag);
      return true;
    case 1: {
      char text[kInfoRoom] = {};
      const uintptr_t result = dvbcore_ca_getSmartCardProperty(0, kCardSerialKey, reinterpret_cast<uintptr_t>(text));
      text[sizeof text - 1] = 0;
      // A card that cannot be read (or no CA module) addresses nothing: reading it as 0 would
      // let a range starting at 0 address a box without a card.
      if (result != 0 || text[0] < '0' || text[0] > '9') {
        DVBC_LOG("%sERR!!!\n", kTag);
        return false;
      }
      const unsigned long n = std::strtoul(text, nullptr, 10);
      return app->addressing.card.start <= n && n <= app->addressing.card.end;
    }
    case 2: {
      const auto &v = app->addressing.version;
      if (!manufacturerAndHardware(v.manufacturer, v.hardware)) return false;
      uint32_t major = 0, minor = 0;
      if (!versionPair(kItemSoftware, &major, &minor)) return false;
      return (major & 0xFF) == v.softwareMajor && (minor & 0xFF) == v.softwareMinor;
    }
    case 3: {
      const auto &s = app->addressing.serial;
      if (!manufacturerAndHardware(s.manufacturer, s.hardware)) return false;
      char text[kInfoRoom] = {};
      tavrix_porting_system_get_info(kItemSerial, text, sizeof text - 1);
      text[sizeof text - 1] = 0;
      const size_t length = std::strlen(text);
      if (length < 8) {
        DVBC_LOG("%sERR!!!\n", kTag);
        return false;
      }
      const unsigned long n = std::strtoul(text + length - 7, nullptr, 10);
      return s.start <= n && n <= s.end;
    }
    default: return false;
  }
}

template <typename T>
void put(void *out, T value) {
  std::memcpy(out, &value, sizeof value);
}

void entryUrl(const DvbAitApp *app, char *out) {
  out[0] = 0;
  if (app->transport_stream_id == 0 || app->service_id == 0) return;
  char prefix[40] = "";
  if (app->protocol_id == 1)
    std::snprintf(prefix, sizeof prefix, "dvb://%x.%x.%x.%x", app->original_network_id, app->transport_stream_id,
                  app->service_id, app->component_tag);
  std::snprintf(out, DVB_AIT_URL_SIZE, "%s%s", prefix, app->location ? app->location : "/index.htm");
  if (app->application_control_code == DVB_AIT_CONTROL_REMOTE && app->access_counter >= 2) {
    DVBC_LOG("%s[WARNING] control code type 'REMOTE'  access counter %d \n", kTag, app->access_counter);
    out[0] = 0;
  }
}

char *copyText(const char *text, bool *failed) {
  if (!text) return nullptr;
  char *copy = DVBC_STRDUP(text);
  if (!copy) *failed = true;
  return copy;
}

}  // namespace

extern "C" void AITApplication_parseDesc(DvbAitApp *app, const uint8_t *data, int length) {
  if (!app || !data || length <= 0) return;
  Reader loop(data, static_cast<size_t>(length));
  while (loop.has(2)) {
    const uint8_t tag = static_cast<uint8_t>(loop.u8());
    const size_t size = loop.u8();
    if (size == 0) continue;
    bool cut = false;
    Reader d = loop.sub(size, &cut);
    if (cut) {
      DVBC_LOG("%s    [AIT] descriptor 0x%x of application 0x%x runs past its loop: dropped\n", kTag, tag,
               app->application_id);
      break;
    }
    switch (tag) {
      case 0x00: parseApplication(app, d); break;
      case 0x01: parseName(app, d); break;
      case 0x02: parseTransport(app, d); break;
      case 0x08: parseHtml(app, d); break;
      case 0x09: parseLocation(app, d); break;
      case 0x0A: parseBoundary(app, d); break;
      case 0x10:
        d.skip(1);
        if (d.has(1)) app->flags = (app->flags & ~DVB_AIT_APP_NOT_FROM_BROADCAST) |
                                   ((d.u8() & 0x80) ? DVB_AIT_APP_NOT_FROM_BROADCAST : 0);
        break;
      case 0x5F:
        DVBC_LOG("%s    [AIT] application 0x%x:  got private_data_desc(val=0x%08x)\n", kTag, app->application_id,
                 d.u32());
        break;
      case 0xFC: {
        const uint32_t value = d.u16();
        if (d.ok()) app->app_timeout = value;
        DVBC_LOG("%s    [AIT] app_timeout_value: %d   \n", kTag, static_cast<int>(value));
        break;
      }
      case 0xFD: parseAddressing(app, d); break;
      default: dumpUnknown(d.here() - 2, size + 2); break;
    }
  }
}

extern "C" int DvbAitApp_checkIapVersion(DvbAitApp *app, const char *systemVersion, uint32_t *value) {
  if (value) *value = 0;
  if (!app || !systemVersion || std::strlen(systemVersion) < 4) return 0;
  const char *text = systemVersion + 4;
  const char *dot1 = std::strchr(text, '.');
  const char *dot2 = dot1 ? std::strchr(dot1 + 1, '.') : nullptr;
  if (!dot2) return 0;
  const uint32_t a = static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
  const uint32_t b = static_cast<uint32_t>(std::strtoul(dot1 + 1, nullptr, 10));
  const uint32_t c = static_cast<uint32_t>(std::strtoul(dot2 + 1, nullptr, 10));
  const uint32_t system = a << 16 | b << 8 | (c & 0xFF);
  if (value) *value = system;
  DVBC_LOG("%s[IAP] check system version: 0x%x  - app version: 0x%x \n", kTag, system, app->required_version);
  return system >= app->required_version ? 1 : 0;
}

extern "C" int DvbAitApp_checkAddressing(DvbAitApp *app) {
  if (!app) return 0;
  const bool matched = addressed(app);
  DVBC_LOG("%s[Addressing]  check addressing mode=%d ret=%d '%s'! \n", kTag, app->addressing_mode, matched ? 1 : 0,
           matched ? "matched" : "mis-matched");
  return matched ? 1 : 0;
}

extern "C" int DvbAitApp_getProperty(DvbAitApp *app, int kind, void *out) {
  if (!app || !out) return -1;
  switch (kind) {
    case 1: put<void *>(out, app->owner); return 0;
    case 2: put<uint32_t>(out, app->organisation_id); return 0;
    case 3: put<uint32_t>(out, app->application_id); return 0;
    case 4: put<const char *>(out, app->name); return 0;
    case 5:
      std::snprintf(static_cast<char *>(out), 16, "%d.%d.%d", (app->required_version >> 16) & 0xFF,
                    (app->required_version >> 8) & 0xFF, app->required_version & 0xFF);
      return 0;
    case 7: entryUrl(app, static_cast<char *>(out)); return 0;
    case 8: {
      const uint16_t ids[4] = {app->original_network_id, app->transport_stream_id, app->service_id,
                               app->component_tag};
      std::memcpy(out, ids, sizeof ids);
      return 0;
    }
    case 9: put<uint32_t>(out, app->application_profile); return 0;
    case 10: put<uint32_t>(out, app->application_type); return 0;
    case 11: put<uint32_t>(out, app->application_control_code); return 0;
    case 12: put<uint32_t>(out, (app->flags & DVB_AIT_APP_NOT_FROM_BROADCAST) ? 1 : 0); return 0;
    case 15: put<uint32_t>(out, app->protocol_id); return 0;
    case 16: put<uint32_t>(out, static_cast<uint32_t>(app->app_timeout)); return 0;
    default: return -1;
  }
}

extern "C" int AITApplication_setProperty(DvbAitApp *, int, uintptr_t) {
  DVBC_BREAKPOINT("%s[AITApplication_setProperty]   WARNING ....................\n", kTag);
  return 0;
}

extern "C" int DvbAitApp_release(DvbAitApp *app) {
  if (!app) return 0;
  DVBC_FREE(app->name);
  DVBC_FREE(app->location);
  for (int i = 0; i < app->boundary_count; ++i) DVBC_FREE(app->boundaries[i]);
  DVBC_FREE(app->boundaries);
  DVBC_FREE(app->parameter);
  DVBC_FREE(app->html_ids);
  app->html_id_count = 0;
  DVBC_FREE(app);
  return 0;
}

extern "C" DvbAitApp *DvbAitApp_copy(const DvbAitApp *app) {
  if (!app) return nullptr;
  auto *copy = static_cast<DvbAitApp *>(DVBC_CALLOC(1, sizeof(DvbAitApp)));
  if (!copy) return nullptr;
  *copy = *app;
  copy->name = copy->location = copy->parameter = nullptr;
  copy->boundaries = nullptr;
  copy->boundary_count = 0;
  copy->html_ids = nullptr;
  copy->html_id_count = 0;
  bool failed = false;
  copy->name = copyText(app->name, &failed);
  copy->location = copyText(app->location, &failed);
  copy->parameter = copyText(app->parameter, &failed);
  if (app->boundary_count > 0) {
    copy->boundaries = static_cast<char **>(DVBC_CALLOC(static_cast<size_t>(app->boundary_count), sizeof(char *)));
    if (copy->boundaries) {
      copy->boundary_count = app->boundary_count;
      for (int i = 0; i < app->boundary_count; ++i) copy->boundaries[i] = copyText(app->boundaries[i], &failed);
    } else {
      failed = true;
    }
  }
  if (app->html_id_count > 0) {
    copy->html_ids = static_cast<uint16_t *>(DVBC_CALLOC(app->html_id_count, sizeof(uint16_t)));
    if (copy->html_ids) {
      std::memcpy(copy->html_ids, app->html_ids, sizeof(uint16_t) * app->html_id_count);
      copy->html_id_count = app->html_id_count;
    } else {
      failed = true;
    }
  }
  if (failed) {
    DvbAitApp_release(copy);
    return nullptr;
  }
  return copy;
}
