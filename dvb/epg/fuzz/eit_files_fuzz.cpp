// libFuzzer target over the walk of the application manager's EIT files (downloaded bytes):
// the first byte picks whole (".dat") or section (".eit") files and the module mode, the
// second and third the whole file's section offset; the rest is the file, served by the
// application manager's table from a heap block of exactly its size (whole files) or in
// chunks of 8192 bytes (section files). Only whole sections reach the parser.
// Starting corpus: fuzz/corpus (the sections of the tests).
#include <cstdio>
#include <cstring>

#include "epg_fuzz_stubs.h"
#include "epg_parse.h"
#include "epg_requests.h"

namespace {

const uint8_t *g_file = nullptr;
size_t g_size = 0;
int g_kind = 1;
int g_offset = 0;

DvbEpgEitFileNeighbour makeTable() {
  DvbEpgEitFileNeighbour t{};
  t.getMutiEitDataFile = [](uint32_t, int, uint32_t, int, char (*names)[EPG_EIT_FILE_NAME_SIZE], int, int *count) {
    std::snprintf(names[0], EPG_EIT_FILE_NAME_SIZE, "fuzz");
    *count = 1;
    return g_kind;
  };
  t.parseDAT = [](const char *, uint8_t **data, int *length, int *offset) {
    *data = static_cast<uint8_t *>(std::malloc(g_size ? g_size : 1));
    if (g_size) std::memcpy(*data, g_file, g_size);
    *length = static_cast<int>(g_size);
    *offset = g_offset;
    return 0;
  };
  t.freeDAT = [](uint8_t *data) { std::free(data); };
  t.openEitSectionFile = [](const char *) -> void * { return &g_size; };
  t.getEitSectionFileSize = [](void *) { return static_cast<int>(g_size); };
  t.readEitSectionFile = [](void *, int offset, uint8_t *buffer, int size) {
    if (offset < 0 || static_cast<size_t>(offset) >= g_size) return 0;
    const size_t n = g_size - static_cast<size_t>(offset) < static_cast<size_t>(size)
                         ? g_size - static_cast<size_t>(offset)
                         : static_cast<size_t>(size);
    std::memcpy(buffer, g_file + offset, n);
    return static_cast<int>(n);
  };
  t.closeEitSectionFile = [](void *) {};
  return t;
}
const DvbEpgEitFileNeighbour g_table = makeTable();

}  // namespace

// The store, the readiness and the request manager around the walk: nothing held, nothing
// ready, no requests.
extern "C" {
const DvbEpgEitFileNeighbour *DvbEpg_eitFileNeighbour(void) { return &g_table; }
DvbEitData *DvbEitData_getHandle(void) { return nullptr; }
DvbEitService *DvbEitData_getEitService(DvbEitData *, int, int, int, DvbEitTS *) { return nullptr; }
DvbEitTS *DvbEitData_findEitTS(DvbEitData *, DvbTSManager *) { return nullptr; }
DvbEitTS *DvbEitData_findEitTSByFrequency(DvbEitData *, uint32_t) { return nullptr; }
int SDTService_getProperty(SDTService *, int, void *) { return -1; }
int DvbEitService_checkSearch(DvbEitService *, int) { return 2; }
int DvbEitTS_checkSearch(DvbEitTS *, int) { return 2; }
const DvbEpgStoreEntries *DvbEpg_storeEntries(void) { return nullptr; }
void DvbEitReqMgr_cancelActive(void) {}
int DvbEitReqMgr_submit(DvbEitTS *) { return -1; }
int DvbEitTS_requestServiceData(DvbEitTS *, DvbEitService *) { return 1; }
int DvbEitTS_checkScheduleDays(DvbEitTS *, int) { return 1; }
int DvbEitService_checkDays(DvbEitService *, int) { return -1; }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  g_kind = (data[0] & 1) ? 1 : 2;
  epgfuzz::moduleMode = (data[0] & 2) ? EIT_MODE_NVOD : EIT_MODE_EPG;
  g_offset = data[1] << 8 | data[2];
  g_size = size - 3;
  auto *exact = static_cast<uint8_t *>(std::malloc(g_size ? g_size : 1));
  if (g_size) std::memcpy(exact, data + 3, g_size);
  g_file = exact;
  DvbEitService service{};
  DvbEitService *list[1] = {&service};
  DvbEitTS ts{};
  ts.services = list;
  ts.service_count = 1;
  ts.table_mask = 0x3;
  DvbEitTS_parseAppEitData(&ts);
  if (DvbEitTS_parseEitSections(&ts, epgfuzz::moduleMode, exact, static_cast<int>(g_size)) >
      static_cast<int>(g_size))
    __builtin_trap();
  epgfuzz::freeRecords();
  std::free(exact);
  return 0;
}
