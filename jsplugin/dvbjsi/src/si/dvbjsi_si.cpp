// The DVBSI object (DVB.SI): the page's view of the core's service information and its channel
// search. It has no private data: each read of DVB.SI makes a new one, and every member asks
// the core when it runs. Search, tune, save and data-control requests go to the shell loop;
// their outcome reaches the page as the core's page events, not as answers.
#include "dvbjsi_si.h"
#include "user/dvbjsi_user.h"

#include "dvbjsi_helpers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace dvbjsi {

namespace {

ClassSlot g_si{&kDVBSIDefinition};

// The text buffers of modes, options and modulation names (the terminator counted).
constexpr size_t kOptionSize = 128;
// The zone bouquet text a page sets (the terminator counted), and the most ids kept.
constexpr size_t kZoneTextSize = 512;
constexpr int kMaxZoneIds = 255;
// The most zone bouquet ids read back.
constexpr int kMaxZoneRead = 256;
// The most special frequencies read from a page's array: what the bridge carries by value.
constexpr unsigned kMaxSpecialFrequencies = 1024;
// The most satellites looked at for a search of the selected satellite.
constexpr int kMaxSatellites = 256;

// Configuration items and SI properties.
constexpr int kItemOperator = 2;
constexpr int kItemZoneBouquet = 15;
constexpr int kItemZoneBouquetCount = 111;
constexpr int kPropertySpecialList = 643;
constexpr int kPropertySpecialCount = 644;
constexpr int kOperatorNoAutoSearch = 58;
// The background flag of a search mode.
constexpr int kBackground = 0x2000;

// Data-control operations.
enum DataOp { kBackup = 1, kRestore = 2, kDeleteAll = 5, kSave = 6, kRevert = 7, kUpdate = 8 };

JSValueRef null(JSContextRef ctx) { return jscore_value_make_null(ctx); }
JSValueRef undefined(JSContextRef ctx) { return jscore_value_make_undefined(ctx); }
JSValueRef number(JSContextRef ctx, double n) { return jscore_value_make_number(ctx, n); }
JSValueRef emptyArray(JSContextRef ctx) { return jscore_object_make_array(ctx, 0, nullptr, nullptr); }

int configWord(int item, int32_t initial = 0) {
  int32_t word = initial;
  if (siFronts().configGet(item, &word) != 0) return initial;
  return word;
}

// The transponder record an object argument holds, when it is a Transponder with one.
const DvbjsiTransponder *transponderOf(JSContextRef ctx, JSValueRef value) {
  ClassSlot *transponder = globalClass("Transponder");
  return static_cast<const DvbjsiTransponder *>(recordOf(ctx, value, {transponder}));
}

// The modulation of a search: "16-QAM" to "256-QAM", "8PSK" and "QPSK" in any letter case,
// 0 for any other name.
int searchModulation(const char *name) {
  const int code = modulationCode(name);
  return code <= 5 || code == 10 || code == 11 ? code : 0;
}
// The modulation of a background search: the whole table, compared exactly.
int exactModulation(const char *name) {
  for (int code = 1; code <= 11; ++code)
    if (std::strcmp(name, modulationName(code)) == 0) return code;
  return 0;
}

void readOption(JSContextRef ctx, JSValueRef value, char (&buffer)[kOptionSize], JSValueRef *exception) {
  readText(ctx, value, buffer, sizeof buffer, exception);
}

// The first transponder of a satellite into the delivery (left as it is when there is none).
void firstTransponder(uint16_t satelliteId, DVBDelSys &delivery) {
  DvbjsiSatellite satellite{};
  satellite.satelliteId = satelliteId;
  DVBDelSys first{};
  if (siFronts().getTransponders(&satellite, &first, 1) >= 1) delivery = first;
}

// The first selected satellite's id, or 0.
uint16_t selectedSatellite() {
  int count = siFronts().getSatellites(nullptr, 0);
  if (count <= 0) return 0;
  if (count > kMaxSatellites) count = kMaxSatellites;
  std::vector<DvbjsiSatellite> list(static_cast<size_t>(count));
  int got = siFronts().getSatellites(list.data(), count);
  got = got < 0 ? 0 : (got > count ? count : got);
  for (int i = 0; i < got; ++i)
    if (list[static_cast<size_t>(i)].flags & 0x2u) return list[static_cast<size_t>(i)].satelliteId;
  return 0;
}

// An array of one element per record, made by `make`; an empty array without records.
template <typename Record, typename Make>
JSValueRef recordArray(JSContextRef ctx, const std::vector<Record> &records, Make make) {
  JSObjectRef array = jscore_object_make_array(ctx, 0, nullptr, nullptr);
  unsigned index = 0;
  for (const Record &r : records) {
    JSObjectRef e = make(ctx, r);
    if (!e) break;
    jscore_object_set_property_at_index(ctx, array, index++, e, nullptr);
  }
  return array ? static_cast<JSValueRef>(array) : emptyArray(ctx);
}

std::vector<DVBDelSys> deliveryList(int all) {
  const int count = siFronts().getDeliveries(nullptr, 0, all);
  if (count <= 0) return {};
  std::vector<DVBDelSys> records(static_cast<size_t>(count));
  int got = siFronts().getDeliveries(records.data(), count, all);
  records.resize(static_cast<size_t>(got < 0 ? 0 : (got > count ? count : got)));
  return records;
}

JSValueRef deliveryArray(JSContextRef ctx, int all) {
  const std::vector<DVBDelSys> records = deliveryList(all);
  if (all) DVBJSI_LOG("[DVBSI] %d allDeliveries array.\n", static_cast<int>(records.size()));
  return recordArray(ctx, records, [](JSContextRef c, const DVBDelSys &d) { return DVBDelivery_makeObject(c, &d); });
}

// A search or background search from a frequency, symbol rate and modulation text.
DVBDelSys deliveryFrom(JSContextRef ctx, const JSValueRef argv[], JSValueRef *exception, char (&modulation)[kOptionSize]) {
  DVBDelSys d{};
  d.frequency = readInt32(ctx, argv[0], exception);
  d.symbol_rate = readInt32(ctx, argv[1], exception);
  readOption(ctx, argv[2], modulation, exception);
  return d;
}

// A delivery of type 1 whose fields are marked unchanged: the main delivery's setters change one.
DVBDelSys unchangedDelivery() {
  DVBDelSys d{};
  d.type = 1;
  d.frequency = -1;
  d.symbol_rate = -1;
  d.modulation = 255;
  return d;
}

DVBDelSys mainDelivery() {
  DVBDelSys d{};
  if (siFronts().getMainDelivery(&d, 1) != 1) d = DVBDelSys{};
  return d;
}

}  // namespace

// ---- properties ---------------------------------------------------------------------------

JSValueRef DVBSI_get_networks(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  const int count = siFronts().getNetworks(nullptr, 0);
  DVBJSI_LOG("[DVBSI] %d networks array.\n", count);
  if (count <= 0) return emptyArray(ctx);
  std::vector<DvbNetworkEntry> entries(static_cast<size_t>(count));
  int got = siFronts().getNetworks(entries.data(), count);
  entries.resize(static_cast<size_t>(got < 0 ? 0 : (got > count ? count : got)));
  return recordArray(ctx, entries, [](JSContextRef c, const DvbNetworkEntry &e) {
    const DvbCurrentNetwork record{e.networkId, 0};
    return DVBNetwork_makeObject(c, &record);
  });
}

JSValueRef DVBSI_get_deliveries(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return deliveryArray(ctx, 0);
}
JSValueRef DVBSI_get_allDeliveries(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return deliveryArray(ctx, 1);
}

JSValueRef DVBSI_get_bouquets(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  const int count = siFronts().getBouquetIds(nullptr, 0);
  DVBJSI_LOG("[DVBSI] %d bouquets array.\n", count);
  if (count <= 0) return emptyArray(ctx);
  std::vector<uint16_t> ids(static_cast<size_t>(count));
  int got = siFronts().getBouquetIds(ids.data(), count);
  ids.resize(static_cast<size_t>(got < 0 ? 0 : (got > count ? count : got)));
  return recordArray(ctx, ids, [](JSContextRef c, uint16_t id) { return DVBBouquet_makeObject(c, id); });
}

// A network of id 0 when there is no current network.
JSValueRef DVBSI_get_currentNetwork(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  DvbCurrentNetwork record{};
  if (siFronts().getCurrentNetwork(&record) != 1) record = DvbCurrentNetwork{};
  JSObjectRef object = DVBNetwork_makeObject(ctx, &record);
  return object ? static_cast<JSValueRef>(object) : undefined(ctx);
}

JSValueRef DVBSI_get_currentDelivery(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  DVBDelSys record{};
  if (siFronts().getCurrentDelsys(&record) != 1) return undefined(ctx);
  JSObjectRef object = DVBDelivery_makeObject(ctx, &record);
  return object ? static_cast<JSValueRef>(object) : undefined(ctx);
}

// The current service, as a zeroed record when the core no longer knows it.
JSValueRef DVBSI_get_currentService(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  uint16_t triple[3] = {};
  if (fronts().getCurrentService(triple) != 1) return undefined(ctx);
  BrellianService record{};
  if (fronts().getService(triple, &record) != 1) record = BrellianService{};
  return makeElement(ctx, Element::DVBService, &record);
}

JSValueRef DVBSI_get_timeUpdated(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return number(ctx, siFronts().timeUpdated() ? 1 : 0);
}

JSValueRef DVBSI_get_mainFrequency(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  const DVBDelSys d = mainDelivery();
  return number(ctx, d.frequency);
}
JSValueRef DVBSI_get_mainFreSymbolRate(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  const DVBDelSys d = mainDelivery();
  return number(ctx, d.symbol_rate);
}
JSValueRef DVBSI_get_mainFreModulation(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  const DVBDelSys d = mainDelivery();
  return jscore_value_make_string_utf8(ctx, modulationName(d.modulation));
}
// The setters store one field and leave the assignment to the page's own property: false.
bool DVBSI_set_mainFrequency(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *exception) {
  DVBDelSys d = unchangedDelivery();
  d.frequency = readInt32(ctx, value, exception);
  siFronts().setMainDelivery(&d);
  return false;
}
bool DVBSI_set_mainFreSymbolRate(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *exception) {
  DVBDelSys d = unchangedDelivery();
  d.symbol_rate = readInt32(ctx, value, exception);
  siFronts().setMainDelivery(&d);
  return false;
}
bool DVBSI_set_mainFreModulation(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *exception) {
  char name[kOptionSize];
  readOption(ctx, value, name, exception);
  DVBDelSys d = unchangedDelivery();
  d.modulation = static_cast<uint8_t>(modulationCode(name, 9));
  siFronts().setMainDelivery(&d);
  return false;
}

JSValueRef DVBSI_get_haveSoundFile(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  const int value = siFronts().haveSoundFile();
  DVBJSI_LOG("[DVBSI haveSoundFile] value = %d \n", value);
  return number(ctx, value);
}

JSValueRef DVBSI_get_regionId(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  DvbCurrentNetwork record{};
  if (siFronts().getCurrentNetwork(&record) != 1) return number(ctx, 0xFFFF);
  return number(ctx, record.regionId);
}

// The ids joined by ";", built whole whatever their number.
JSValueRef DVBSI_get_zoneBouquet(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  int count = configWord(kItemZoneBouquetCount);
  if (count > kMaxZoneRead) {
    count = kMaxZoneRead;
    DVBJSI_LOG("[RAZEVA][DVBUSER]UserChannel.CheckIsValidService Some bouquets have been throw away!\n");
  }
  std::string text;
  for (int i = 0; i < count; ++i) {
    const auto id = static_cast<uint16_t>(configWord(kItemZoneBouquet, i) & 0xFFFF);
    if (i) text += ';';
    text += std::to_string(id);
  }
  return jscore_value_make_string_utf8(ctx, text.c_str());
}

// The text goes unchanged to the "bq" setting; its ids, split at ";", " " and ",", up to the
// first out of 0..65535 or the 255th, to the configuration.
bool DVBSI_set_zoneBouquet(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *exception) {
  char text[kZoneTextSize];
  readText(ctx, value, text, sizeof text, exception);
  siFronts().storeText("bq", text);
  uint16_t list[1 + kMaxZoneIds] = {};
  int count = 0;
  const char *p = text;
  while (*p && count < kMaxZoneIds) {
    const size_t skip = std::strspn(p, "; ,");
    p += skip;
    if (!*p) break;
    const size_t length = std::strcspn(p, "; ,");
    const std::string piece(p, length);
    p += length;
    const long id = std::strtol(piece.c_str(), nullptr, 10);
    if (id < 0 || id > 65535) break;
    list[1 + count++] = static_cast<uint16_t>(id);
  }
  list[0] = static_cast<uint16_t>(count);
  siFronts().configSet(kItemZoneBouquet, reinterpret_cast<intptr_t>(list));
  return false;
}

JSValueRef DVBSI_get_NITVersion(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  const int version = siFronts().getNITVersion();
  DVBJSI_LOG("[DVB_SI_NITVersion]  Version = %d!\n", version);
  return number(ctx, version);
}
bool DVBSI_set_NITVersion(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *exception) {
  return siFronts().setNITVersion(readInt32(ctx, value, exception)) != 0;
}

// ---- methods ------------------------------------------------------------------------------

#define DVBSI_METHOD(name)                                                                                    \
  JSValueRef DVBSI_call_##name(JSContextRef ctx, JSObjectRef, JSObjectRef, [[maybe_unused]] size_t argc,     \
                               [[maybe_unused]] const JSValueRef argv[], [[maybe_unused]] JSValueRef *exception)

DVBSI_METHOD(startSearch) {
  if (argc > 3) return undefined(ctx);
  const int op = configWord(kItemOperator);
  DVBDelSys d{};
  int mode = 0;
  int32_t extra[4] = {};
  bool withExtra = false;
  char option[kOptionSize];
  if (argc == 0) {
    mode = op == kOperatorNoAutoSearch ? 0 : 1;
  } else if (argc == 1) {
    if (jscore_value_is_number(ctx, argv[0])) {
      d.frequency = readInt32(ctx, argv[0], exception);
      mode = d.frequency != 0 ? 2 : 0;
    } else if (jscore_value_is_string(ctx, argv[0])) {
      readOption(ctx, argv[0], option, exception);
      if (strcasecmp(option, "full") == 0) {
        mode = 3;
        DVBJSI_LOG("[Full] Ready to begin Full band search!!\n");
      } else if (strcasecmp(option, "BCT") == 0) {
        mode = 9;
        DVBJSI_LOG("[BCT] Ready to begin BCT search!!\n");
      }
    }
  } else if (argc == 2) {
    withExtra = true;
    const int32_t kind = readInt32(ctx, argv[0], exception);
    const bool object = jscore_value_is_object(ctx, argv[1]);
    int32_t value = object ? 0 : readInt32(ctx, argv[1], exception);
    if (kind == 1 || kind == 4) {
      // Only a transponder or an application delivery with its record carries a delivery; any
      // other value searches nothing.
      const DvbAppDeliveryRecord *a = object ? appDeliveryOf(ctx, argv[1]) : nullptr;
      const DvbjsiTransponder *t = object && !a ? transponderOf(ctx, argv[1]) : nullptr;
      if (a || t) {
        d = a ? a->delivery : t->delivery;
        mode = kind == 1 ? 2 : 1;
        value = d.frequency;
      }
    } else if (kind == 2 || kind == 5) {
      firstTransponder(static_cast<uint16_t>(value), d);
      mode = 1;
    } else if (kind == 3 || kind == 6) {
      const uint16_t satellite = selectedSatellite();
      if (satellite) firstTransponder(satellite, d);
      mode = 1;
    }
    extra[0] = kind;
    extra[1] = value;
  } else {
    mode = op == kOperatorNoAutoSearch ? 0 : 2;
    d = deliveryFrom(ctx, argv, exception, option);
    d.modulation = static_cast<uint8_t>(searchModulation(option));
  }
  siFronts().postSearch(&d, mode, withExtra ? extra : nullptr);
  return null(ctx);
}

DVBSI_METHOD(startBackSearch) {
  DVBDelSys d{};
  int mode = 0;
  char option[kOptionSize];
  if (argc == 1) {
    readOption(ctx, argv[0], option, exception);
    if (strcasecmp(option, "full") == 0) {
      mode = 3;
      DVBJSI_LOG("[Full] Ready to begin Full band search!!\n");
    }
  } else if (argc == 3) {
    mode = 2;
    d = deliveryFrom(ctx, argv, exception, option);
    d.modulation = static_cast<uint8_t>(exactModulation(option));
  } else {
    DVBJSI_LOG("[JSM_DVB_SI_startBackSearch]  Wrong param type!! \n");
  }
  siFronts().postSearch(&d, mode + kBackground, nullptr);
  return null(ctx);
}

DVBSI_METHOD(searchAppointedTable) {
  if (argc != 1) return number(ctx, 0);
  char table[kOptionSize];
  readOption(ctx, argv[0], table, exception);
  if (strcasecmp(table, "BAT") != 0) {
    DVBJSI_LOG("[vDVBSI_SEARCHMODE_table] Wrong table!! \n");
    return number(ctx, 0);
  }
  const DVBDelSys d{};
  return number(ctx, siFronts().postSearch(&d, 4, nullptr) == 1 ? 1 : 0);
}

DVBSI_METHOD(stopSearch) {
  DVBJSI_LOG("[dvbsi.stopSearch] for start by the page......\n");
  siFronts().stopSearch();
  return null(ctx);
}

DVBSI_METHOD(startAutoSearch) {
  DVBDelSys d{};
  char option[kOptionSize];
  if (argc == 1) {
    d.frequency = readInt32(ctx, argv[0], exception);
  } else if (argc == 3) {
    d = deliveryFrom(ctx, argv, exception, option);
    d.modulation = static_cast<uint8_t>(searchModulation(option));
  } else {
    return undefined(ctx);
  }
  siFronts().postSearch(&d, 1, nullptr);
  return null(ctx);
}

DVBSI_METHOD(getBouquet) {
  if (argc != 1) return undefined(ctx);
  const uint16_t id = readId16(ctx, argv[0], exception);
  DVBJSI_LOG("[dvbsi.getBouquet] for 0x%x\n", id);
  JSObjectRef object = siFronts().hasBouquet(id) == 1 ? DVBBouquet_makeObject(ctx, id) : nullptr;
  if (!object) {
    DVBJSI_LOG("TODO:[DvbBouquetObject]The bouquet handle is NULL!!!!\n");
    return undefined(ctx);
  }
  return object;
}

DVBSI_METHOD(backup) { return number(ctx, siFronts().dataControl(kBackup, 0)); }
DVBSI_METHOD(restore) { return number(ctx, siFronts().dataControl(kRestore, 0)); }

DVBSI_METHOD(export) {
  DVBJSI_LOG("TODO: SI.export()\n");
  return null(ctx);
}
DVBSI_METHOD(import) {
  DVBJSI_LOG("TODO: SI.import()\n");
  return null(ctx);
}

// "unsave" 0, "saveall" 2 (any letter case); any other text, a non-text or none 1.
DVBSI_METHOD(save) {
  int value = 1;
  if (argc >= 1 && jscore_value_is_string(ctx, argv[0])) {
    char option[kOptionSize];
    readOption(ctx, argv[0], option, exception);
    if (strcasecmp(option, "unsave") == 0) value = 0;
    else if (strcasecmp(option, "saveall") == 0) value = 2;
  }
  DVBJSI_LOG("[DVB.SI.save] value:%d\n", value);
  siFronts().dataControl(kSave, static_cast<uintptr_t>(value));
  return null(ctx);
}

DVBSI_METHOD(deleteAll) {
  siFronts().dataControl(kDeleteAll, 0);
  return null(ctx);
}
DVBSI_METHOD(revert) {
  siFronts().dataControl(kRevert, 0);
  return null(ctx);
}
DVBSI_METHOD(update) {
  siFronts().dataControl(kUpdate, 0);
  return null(ctx);
}

// The core skips the delivery only while an automatic search runs.
DVBSI_METHOD(skipCurrDelivery) {
  DVBDelSys d{};
  siFronts().getCurrentDelsys(&d);
  siFronts().skipCurrentDelivery(0);
  return null(ctx);
}

DVBSI_METHOD(tune) {
  if (argc == 3) {
    char option[kOptionSize];
    DVBDelSys d = deliveryFrom(ctx, argv, exception, option);
    d.type = 1;
    const int code = modulationCode(option);
    d.modulation = static_cast<uint8_t>(code ? code : 3);
    siFronts().tune(&d, nullptr);
  } else if (argc == 1) {
    if (const DvbAppDeliveryRecord *a = appDeliveryOf(ctx, argv[0])) {
      const DVBDelSys d = a->delivery;
      siFronts().tune(&d, nullptr);
      return null(ctx);
    }
    const DvbjsiTransponder *t = jscore_value_is_object(ctx, argv[0]) ? transponderOf(ctx, argv[0]) : nullptr;
    if (!t) {
      DVBJSI_LOG("The input param of tuner is wrong!!! \n");
      return null(ctx);
    }
    DVBJSI_LOG("satellite si.tune, sateId:%d, freq:%d\n", t->satelliteId, t->delivery.frequency);
    const DVBDelSys d = t->delivery;
    siFronts().tune(&d, nullptr);
  }
  return null(ctx);
}

DVBSI_METHOD(updateRestore) {
  DVBJSI_LOG("[updateRestore] this interface Should Not invoked!! \n");
  return null(ctx);
}

DVBSI_METHOD(getIRKeyService) {
  if (argc != 1) return undefined(ctx);
  uint16_t triple[3] = {};
  if (siFronts().getIRKeyService(readInt32(ctx, argv[0], exception), triple) != 1) return undefined(ctx);
  BrellianService record{};
  if (fronts().getService(triple, &record) != 1) return undefined(ctx);
  return makeElement(ctx, Element::DVBService, &record);
}

DVBSI_METHOD(checkServiceInfo) { return jscore_value_make_boolean(ctx, false); }
DVBSI_METHOD(addMapDelivery) { return null(ctx); }

// An array's numbers (ToInt32, digits re-read), at most what the bridge carries; without one
// the two default frequencies. The count goes to the SI manager before the list.
DVBSI_METHOD(addSpecFrequency) {
  std::vector<uint32_t> list;
  if (argc == 1 && jscore_value_is_object(ctx, argv[0])) {
    JSObjectRef array = jscore_value_to_object(ctx, argv[0], exception);
    unsigned length = jscore_value_get_array_length(ctx, argv[0]);
    DVBJSI_LOG("injectLength1 = %d\n", static_cast<int>(length));
    if (length > kMaxSpecialFrequencies) length = kMaxSpecialFrequencies;
    list.reserve(length);
    for (unsigned i = 0; array && i < length; ++i)
      list.push_back(rereadDigits(readInt32(ctx, jscore_object_get_property_at_index(ctx, array, i, exception), exception)));
  } else {
    list = {rereadDigits(8100000), rereadDigits(8180000)};
  }
  siFronts().siSetProperty(kPropertySpecialCount, static_cast<uintptr_t>(list.size()));
  siFronts().siSetProperty(kPropertySpecialList, reinterpret_cast<uintptr_t>(list.data()));
  return null(ctx);
}

#undef DVBSI_METHOD

}  // namespace dvbjsi

extern "C" JSObjectRef DVBSI_makeObject(JSContextRef ctx) {
  JSClassRef handle = dvbjsi::classHandle(dvbjsi::g_si);
  return handle ? jscore_object_make(ctx, handle, nullptr) : nullptr;
}

extern "C" void DVBSI_releaseClass(void) {
  dvbjsi::releaseSiRecordClasses();
  dvbjsi::releaseClass(dvbjsi::g_si);
}
