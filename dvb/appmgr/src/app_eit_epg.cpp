// The EPG's table of EIT file calls, served by the EIT data cache: the EPG's fixed-size name
// array, its section-file reader and its "none" answers over the cache's own calls.
#include <cstdio>
#include <cstring>

#include "app_eit_cache.h"
#include "epg_requests.h"

namespace {

int registerRequest(uint32_t frequency, int mode, int kind, uint32_t date) {
  // The EPG asks for every later day in NVOD mode (kind -1).
  return registerEitRequest(frequency, mode, kind & 0xFF, int(date));
}

int resetRequests(void) { return AppRegisterManager_resetEitRequests(); }

int dataFiles(uint32_t frequency, int kind, uint32_t date, int flags, char (*names)[EPG_EIT_FILE_NAME_SIZE],
              int capacity, int *count) {
  char **list = nullptr;
  int found = 0;
  int result = getMutiEitDataFile(frequency, kind, int(date), flags, &list, &found);
  int n = 0;
  for (int i = 0; i < found && names && n < capacity; ++i)
    if (std::strlen(list[i]) < EPG_EIT_FILE_NAME_SIZE) std::snprintf(names[n++], EPG_EIT_FILE_NAME_SIZE, "%s", list[i]);
  AppEitCache_freeNames(list, found);
  if (count) *count = n;
  return result == 0 || n == 0 ? -1 : result;
}

int wholeFile(const char *name, uint8_t **data, int *length, int *offset) {
  return parseDAT(name, data, length, offset) != 0 ? 0 : -1;
}

int sectionFileSize(void *file) { return getEitFileSize(file); }

int readSections(void *file, int offset, uint8_t *buffer, int size) {
  return readEitSections(file, buffer, &size, offset);
}

void closeSectionFile(void *file) { closeEitFile(int(reinterpret_cast<intptr_t>(file))); }

const DvbEpgEitFileNeighbour kTable = {
    getEitDataSource, registerRequest, resetRequests, dataFiles, wholeFile, AppEitCache_freeDAT,
    openEitSectionFile, sectionFileSize, readSections, closeSectionFile,
};

}  // namespace

extern "C" void AppEitCache_installEpgFiles(int on) { DvbEpg_setEitFileNeighbour(on ? &kTable : nullptr); }
