// Preparing a service's (or the NVOD list's) EIT data for a page, the receive map of the
// current service's schedule segments, and the EIT data files of the broadcast application
// manager: whole ".dat" files and ".eit" section files read in chunks, each walked section by
// section with only whole sections parsed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dvb_sdt_property.h"
#include "dvb_si.h"
#include "dvbc_log.h"
#include "dvbcore_interface.h"
#include "dvbcore_mem.h"
#include "epg_parse.h"
#include "epg_requests.h"
#include "epg_store.h"

namespace {

constexpr int kMainFrequency = 617;
constexpr int kResetFlagsParam = 1;

// The local starts at 0, so a lookup that writes nothing reads as 0.
int32_t storeValue(int id) {
  int32_t v = 0;
  DvbEitData_getProperty(nullptr, id, &v);
  return v;
}

DvbEitService *currentService() {
  DvbEitService *s = nullptr;
  DvbEitData_getProperty(nullptr, EIT_DATA_PROP_CURRENT_SERVICE, &s);
  return s;
}

// Numbers and pointers go through the same uintptr_t parameter, so callers cast pointers with
// reinterpret_cast and pass -1 as a cast value.
void setStore(int id, uintptr_t value) { DvbEitData_setProperty(nullptr, id, value); }

void send(DvbEitTS *ts, int message, uint32_t param) { DvbSiManager_ioctl(ts->si_manager, message, param); }

// The EPG start date as yyyymmdd.
uint32_t startDateNumber() {
  // The text "2024/3/7" gives 2024 * 10000 + 3 * 100 + 7 = 20240307. The remainders keep each part
  // within its own digits, and a part that sscanf cannot read stays 0.
  char date[32] = {};
  int year = 0, month = 0, day = 0;
  DvbEitData_getProperty(nullptr, EIT_DATA_PROP_START_DATE, date);
  std::sscanf(date, "%d/%d/%d", &year, &month, &day);
  return static_cast<uint32_t>((year % 10000) * 10000 + (month % 100) * 100 + day % 100);
}

const char *modeName(int mode) { return mode == EIT_MODE_NVOD ? "NVOD" : "SERVICE"; }

// One whole ".dat" file: the sections from its offset.
bool parseWholeFile(const DvbEpgEitFileNeighbour &files, DvbEitTS *ts, int mode, const char *name) {
  // Returns true only when the sections were handed to the parser. A negative result from parseDAT
  // counts as no data, whatever pointer it left. Otherwise a non-null buffer goes back through
  // freeDAT, also when its offset was refused.
  uint8_t *data = nullptr;
  int length = 0, offset = 0;
  if (!files.parseDAT || files.parseDAT(name, &data, &length, &offset) < 0) data = nullptr;
  bool parsed = false;
  if (data && length > 0) {
    // The offset has to lie inside the buffer, so the parser gets at least one byte and never a
    // pointer past the end.
    if (offset >= 0 && offset < length) {
      DvbEitTS_parseEitSections(ts, mode, data + offset, length - offset);
      parsed = true;
    } else {
      DVBC_LOG("[DVBCORE][EPG][_parseEitData] file = %s offset %d past its %d bytes\n", name, offset, length);
    }
  }
  if (data && files.freeDAT) files.freeDAT(data);
  return parsed;
}

// One ".eit" section file, in chunks of 8192 bytes: each chunk starts after the last whole
// section of the one before, so a section across two chunks is parsed whole.
bool parseSectionFile(const DvbEpgEitFileNeighbour &files, DvbEitTS *ts, int mode, const char *name) {
  DVBC_LOG("[DVBCORE][EPG][EIT]request eit section file = %s success!!!\n", name);
  void *file = files.openEitSectionFile ? files.openEitSectionFile(name) : nullptr;
  if (!file) return false;
  // The size only decides whether reading starts at all. The loop below ends by what each read
  // returns, not by this number.
  const int size = files.getEitSectionFileSize ? files.getEitSectionFileSize(file) : 0;
  if (size > 0 && files.readEitSectionFile) {
    std::vector<uint8_t> chunk(EPG_EIT_FILE_CHUNK);
    // The offset moves by the bytes walked, not by the bytes read. If a full chunk of 8192 bytes
    // has its last whole section ending at 8000, the next read starts at 8000 and sees the cut
    // section again from its first byte. A section is at most 3 + 4095 = 4098 bytes, so a full
    // chunk that starts on a section boundary holds at least one whole section.
    for (int offset = 0;;) {
      int got = files.readEitSectionFile(file, offset, chunk.data(), EPG_EIT_FILE_CHUNK);
      if (got <= 0) break;
      // The reader's count is capped at the size of the buffer before the parser uses it as a
      // length.
      if (got > EPG_EIT_FILE_CHUNK) got = EPG_EIT_FILE_CHUNK;
      const int walked = DvbEitTS_parseEitSections(ts, mode, chunk.data(), got);
      // A short read is the last one, and a section still cut at that point is dropped. The test
      // on walked keeps the loop from reading the same offset for ever.
      if (got < EPG_EIT_FILE_CHUNK || walked <= 0) break;
      offset += walked;
    }
  }
  if (files.closeEitSectionFile) files.closeEitSectionFile(file);
  // True means that the file could be opened, even if it was empty. The caller counts it as parsed
  // on that basis, unlike parseWholeFile, which needs data.
  return true;
}

}  // namespace

// The memory is zeroed, which is the unbound state: service_id 0 tells DvbEitTS_markSegment that
// the map follows no service yet.
extern "C" DvbEitReceiveMap *DvbEitReceiveMap_new(void) {
  return static_cast<DvbEitReceiveMap *>(dvbcore_calloc(1, sizeof(DvbEitReceiveMap), __FILE__, __LINE__));
}

extern "C" void DvbEitReceiveMap_delete(DvbEitReceiveMap *map) {
  if (map) dvbcore_free(map, __FILE__, __LINE__);
}

// Counts the segments of the current service: expected grows once per table, received once per new
// segment. Eight sections make a segment, so section 0x2A belongs to segment 5, and a last section
// of 0x2F announces 5 + 1 = 6 segments. Operator 7 counts 32 for each table instead. Tables are
// indexed by their low four bits, so 0x50 and 0x60 share index 0.
extern "C" void DvbEitTS_markSegment(DvbEitTS *ts, uint16_t serviceId, int tableId, int sectionNumber,
                                     int segmentLastSectionNumber) {
  auto *map = static_cast<DvbEitReceiveMap *>(DvbEitData_getReceiveMap(nullptr));
  if (!map) return;
  const int segment = (sectionNumber >> 3) & 0x1F;
  const int t = tableId & 0xF;
  const int op = ts ? DvbSiManager_operatorCode(ts->si_manager) : 0;
  const int expectedAdd = op == 7 ? 32 : ((segmentLastSectionNumber >> 3) & 0x1F) + 1;
  DvbEitService *current = currentService();
  if (map->service_id != 0) {
    // The current service has changed since the map was bound, so the old counts are dropped and
    // the map is bound to the new one. A section of the new service is counted as received here,
    // while table_seen stays clear, so that the table's next section adds the expected segments.
    if (current && current->service_id != map->service_id) {
      *map = DvbEitReceiveMap{};
      if (serviceId == current->service_id && !map->segment_seen[t][segment]) {
        map->segment_seen[t][segment] = 1;
        ++map->received;
      }
      map->service_id = current->service_id;
      return;
    }
    if (serviceId != map->service_id) return;
    if (!map->table_seen[t]) {
      map->table_seen[t] = 1;
      map->expected = static_cast<uint16_t>(map->expected + expectedAdd);
    }
    // A repeated segment must not raise received again, or the count could reach expected with
    // segments still absent.
    if (map->segment_seen[t][segment]) return;
  } else {
    if (!current) return;
    map->service_id = current->service_id;
    map->table_seen[t] = 1;
    map->expected = static_cast<uint16_t>(map->expected + expectedAdd);
  }
  map->segment_seen[t][segment] = 1;
  ++map->received;
}

// One service of type 1, 2, 4 or 5 is enough for a yes. An empty slot in the list reads as type 0
// and is passed over.
extern "C" int DvbEitTS_hasEitInfo(DvbEitTS *ts) {
  if (!ts) {
    DVBC_LOG("[DVBCORE][EPG][_checkIsExistEitInfo]DvbEitTS Handle is NULL!!!\n");
    return 0;
  }
  for (int i = 0; i < ts->service_count; ++i) {
    const int type = ts->services[i] ? ts->services[i]->service_type : 0;
    if (type == 1 || type == 2 || type == 4 || type == 5) return 1;
  }
  return 0;
}

// Finds the EIT stream to work on and hands over to DvbEitTS_prepare. With a service the stream
// comes from the service's own TS handle, and without one from the main frequency. Every failure
// returns -1.
extern "C" int DvbEitService_preparePrograms(SDTService *service) {
  DvbEitData *store = DvbEitData_getHandle();
  // A store that does not exist counts as stopped, so past the next check the pointer is known to
  // be non-null.
  const int status = store ? store->search_status : EIT_SEARCH_STATUS_STOPPED;
  if (status == EIT_SEARCH_STATUS_STOPPED || status == EIT_SEARCH_STATUS_EIT_FREQUENCY_SEARCH) {
    DVBC_LOG("[DVBCORE][EPG]please start search!!! at first!!!may be searching other schedule\n");
    return -1;
  }
  DvbEitTS *ts = nullptr;
  if (service) {
    void *handle = nullptr;
    SDTService_getProperty(service, SERVICE_PROP_TS, &handle);
    if (!handle) {
      DVBC_LOG("[DVBCORE][EPG][SERVICE] ts handle is invalid\n");
      return -1;
    }
    ts = DvbEitData_findEitTS(store, static_cast<DvbTSManager *>(handle));
  } else {
    uint32_t delivery[3] = {0, 0, 0};  // the main delivery: frequency first
    DvbSiManager_getProperty(store->si_manager, kMainFrequency, delivery);
    ts = DvbEitData_findEitTSByFrequency(store, delivery[0]);
  }
  if (!ts) {
    DVBC_LOG("[DVBCORE][EPG]invalid ts handle............\n");
    return -1;
  }
  return DvbEitTS_prepare(ts, service);
}

// Returns -1 when nothing can be prepared, 1 when the data is already there and no request is
// needed, and 0 after a request was submitted. A null service is allowed and prepares the stream
// as a whole.
extern "C" int DvbEitTS_prepare(DvbEitTS *ts, SDTService *sdt) {
  const int mode = dvbcore_getModuleMode();
  if (!ts || (mode != EIT_MODE_NVOD && mode != EIT_MODE_EPG && mode != EIT_MODE_WATCH_TV)) return -1;
  DvbEitService *service = nullptr;
  if (sdt) {
    // The ids come as original network, transport stream and service, the order
    // DvbEitTS_findService expects.
    uint16_t ids[3] = {0, 0, 0};
    SDTService_getProperty(sdt, SERVICE_PROP_IDS, ids);
    service = DvbEitTS_findService(ts, ids[0], ids[1], ids[2]);
    if (!service) {
      DVBC_BREAKPOINT("[DVBCORE][EPG]get eit service fail!!!!\n");
      return -1;
    }
  }
  // This comparison has to come before the current service is replaced below. Afterwards both
  // would be equal, and the map would keep the segment counts of the previous service.
  if (currentService() != service)
    if (auto *map = static_cast<DvbEitReceiveMap *>(DvbEitData_getReceiveMap(nullptr))) *map = DvbEitReceiveMap{};
  DVBC_LOG("[DVBCORE][EPG][%s PREPARE] entery success!!!\n", modeName(mode));
  setStore(EIT_DATA_PROP_CURRENT_SERVICE, reinterpret_cast<uintptr_t>(service));
  setStore(EIT_DATA_PROP_SEARCH_STATUS, EIT_SEARCH_STATUS_PREPARE_SCHEDULES);
  int result;
  // Any result other than 1 leads to a request, so watching television always goes on to the
  // submit below, whatever is already held.
  if (mode == EIT_MODE_WATCH_TV)
    result = 3;
  else if (mode == EIT_MODE_EPG && service)
    result = DvbEitService_checkSearch(service, 0);
  else
    result = DvbEitTS_checkSearch(ts, 0);
  if (result == 1) {
    const DvbEpgStoreEntries *entries = DvbEpg_storeEntries();
    if (entries && entries->eitHandleProc) entries->eitHandleProc(ts, DVB_MESSAGE_EIT_RESET_FLAGS, 0, kResetFlagsParam);
    DvbEitReqMgr_cancelActive();
    setStore(EIT_DATA_PROPERTY_SEARCH_ACTION, static_cast<uintptr_t>(-1));
    DVBC_LOG("[DVBCORE][EPG][%s] EIT Ready.................\n", mode == EIT_MODE_NVOD ? "NVOD" : "EPG");
    return 1;
  }
  if (service)
    DVBC_LOG("[DVBCORE][EPG]service prepare = 0x%x/0x%x/0x%x.................\n", service->original_network_id,
             service->transport_stream_id, service->service_id);
  setStore(EIT_DATA_PROPERTY_CURRENT_EIT_TS, reinterpret_cast<uintptr_t>(ts));
  // Cleared for the new request. The EIT handle tests bit 2 of this mask to tell whether the last
  // NVOD stream's schedule was already searched.
  ts->searched_mask = 0;
  // A service with fewer than 10 schedule entries also gets its own data request, and a message
  // goes out, before the request for the whole stream is submitted.
  if (service && service->schedule_count < 10) {
    DvbEitTS_requestServiceData(ts, service);
    const int op = DvbSiManager_operatorCode(ts->si_manager);
    send(ts, op == 7 ? DVB_MESSAGE_EIT_TIMEOUT : DVB_MESSAGE_EIT_REFRESH, ts->transport_stream_id);
  }
  DvbEitReqMgr_submit(ts);
  return 0;
}

// Returns the offset behind the last whole section, which parseSectionFile uses as the start of
// its next read. The length is the low 12 bits of bytes 1 and 2 plus the 3 bytes before them: 0xF1
// 0x20 gives 0x120 + 3 = 291. Sections of other tables, 0x4F among them, are stepped over but
// still counted. Since a size is at least 3, the walk always advances.
extern "C" int DvbEitTS_parseEitSections(DvbEitTS *ts, int mode, const uint8_t *buffer, int length) {
  int at = 0;
  while (buffer && at + 3 <= length) {
    const int size = 3 + ((buffer[at + 1] & 0x0F) << 8 | buffer[at + 2]);
    const int table = buffer[at];
    DVBC_LOG("[DVBCORE][EPG][_parseEitSection] sevice_id = 0x%x, sec_len = %d, offset = %d\n",
             at + 5 <= length ? (buffer[at + 3] << 8 | buffer[at + 4]) : 0, size, at);
    if (at + size > length) break;  // cut short: only whole sections are parsed
    if (table == 0x4E || (table >= 0x50 && table <= 0x6F))
      DvbEitHandle_parseCachedSection(ts, nullptr, mode, buffer + at, size, nullptr);
    at += size;
  }
  return at;
}

// Returns 1 when the files were taken and 0 when the set failed; both ways end with the active
// request cancelled. The messages sent depend on the module mode and on the tables the stream
// asked for.
extern "C" int DvbEitTS_parseAppEitData(DvbEitTS *ts) {
  if (!ts) return 0;
  const int mode = dvbcore_getModuleMode();
  // Read before any file is parsed, so the choices further down rest on the status at entry.
  const int status = storeValue(EIT_DATA_PROP_SEARCH_STATUS);
  const DvbEpgEitFileNeighbour *files = DvbEpg_eitFileNeighbour();
  std::vector<char[EPG_EIT_FILE_NAME_SIZE]> names(EPG_EIT_FILE_NAMES);
  int count = 0, kind = -1;
  if (files && files->getMutiEitDataFile)
    kind = files->getMutiEitDataFile(DvbEitTS_getCachedFrequency(ts), 0, startDateNumber(),
                                     mode == EIT_MODE_NVOD ? 255 : 0, names.data(), EPG_EIT_FILE_NAMES, &count);
  // The provider reports the count itself, so it is capped to the number of name slots before it
  // is used as an index limit.
  if (count > EPG_EIT_FILE_NAMES) count = EPG_EIT_FILE_NAMES;
  int parsed = 0;
  bool failed = false;
  for (int i = 0; i < count; ++i) {
    char *name = names[static_cast<size_t>(i)];
    name[EPG_EIT_FILE_NAME_SIZE - 1] = '\0';
    DVBC_LOG("[DVBCORE][EPG][_parseEitData] get filename = %s total_filenums = %d\n", name, count);
    // Kind 1 stands for whole files, and any other kind is read as section files.
    if (kind == 1) {
      if (parseWholeFile(*files, ts, mode, name)) {
        ++parsed;
      } else {
        // A whole file that cannot be read fails the set only if an earlier one was parsed. With
        // two files, a first one absent and a second one parsed passes, while the reverse order
        // fails.
        failed = parsed > 0;
        DVBC_BREAKPOINT("[DVBCORE][EPG][_parseEitData] may be file = %s is not exist!!\n", name);
      }
    } else if (parseSectionFile(*files, ts, mode, name)) {
      ++parsed;
    }
  }
  if (parsed == 0 || failed) {
    if (mode == EIT_MODE_NVOD) {
      setStore(EIT_DATA_PROPERTY_SEARCH_ACTION, 0);
    } else {
      send(ts, DVB_MESSAGE_EIT_TIMEOUT, 0xFFFF0000u);
      if (mode == EIT_MODE_SEARCH_PROGRAM) {
        ts->flags |= EIT_TS_FLAG_SEARCHED | EIT_TS_FLAG_SCHEDULE_OBTAINED;
        setStore(EIT_DATA_PROPERTY_SEARCH_ACTION, 0);
      }
    }
    DVBC_LOG("[DVBCORE][EPG][AppEitManager]failed! parse eit data!!!\n");
    DvbEitReqMgr_cancelActive();
    return 0;
  }
  setStore(EIT_DATA_PROPERTY_EIT_RECEIVED, 1);
  if (ts->table_mask & 0x1) {
    // In NVOD mode the message goes out only during the present/following walk. The other modes
    // always send it. Its parameter has 0xFFFF in the upper half, while the schedule messages
    // below carry the bare stream id.
    if (!(mode == EIT_MODE_NVOD && status != EIT_SEARCH_STATUS_NVOD_PF))
      send(ts, DVB_MESSAGE_EIT_READY, 0xFFFF0000u | ts->transport_stream_id);
    DvbEitTS_checkScheduleDays(ts, 1);
    setStore(EIT_DATA_PROPERTY_SEARCH_ACTION, 0);
  }
  if (ts->table_mask & 0x2) {
    if (mode != EIT_MODE_NVOD && mode != EIT_MODE_SEARCH_PROGRAM) {
      // The current service decides here: without enough days the schedule is reported as timed
      // out although the files were read.
      if (DvbEitService_checkDays(currentService(), 2) <= 0) {
        send(ts, DVB_MESSAGE_EIT_TIMEOUT, ts->transport_stream_id);
      } else {
        send(ts, DVB_MESSAGE_EIT_READY, ts->transport_stream_id);
        // The source is a four-bit field inside flags, so it is cleared before 2 is put in. An OR
        // alone would mix it with the old value.
        ts->flags = (ts->flags & ~(0xFu << EIT_TS_PF_SOURCE_SHIFT)) | (2u << EIT_TS_PF_SOURCE_SHIFT);
      }
    } else if (DvbEitTS_checkScheduleDays(ts, 2) > 0 && status == EIT_SEARCH_STATUS_PREPARE_SCHEDULES) {
      send(ts, DVB_MESSAGE_EIT_READY, ts->transport_stream_id);
    }
    setStore(EIT_DATA_PROPERTY_SEARCH_ACTION, 0);
  }
  DvbEitReqMgr_cancelActive();
  DVBC_LOG("[DVBCORE][EPG][AppEitManager]SUCCESS! parse all eit data!!!\n");
  return 1;
}
