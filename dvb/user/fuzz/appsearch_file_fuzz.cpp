// libFuzzer target over the readers of "dvb_application" and "dvb_searchsegment": the first byte
// picks the file and how the rest becomes it: as the records of the compressed record file (cut
// at places the byte picks) or as the file's raw bytes. The application search manager reads it
// over pools of the user manager's sizes; it must list no more than the pool and 255 entries,
// save what it read, read the saved file back to the same bytes, and give every record back to
// its pool when destroyed. Starting corpus: fuzz/appsearch_corpus (files of the python writer).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app_search.h"
#include "compress_file.h"
#include "configure.h"
#include "dvbcore_heap_stubs.h"
#include "fuzz_stubs.h"
#include "memory_files_stubs.h"
#include "record_file_input.h"
#include "user_records.h"
#include "usr_chunk.h"

extern "C" {
ConfigureApi *Configure_getApi(void) { return nullptr; }
int Configure_setValue(ConfigureApi *, int32_t, intptr_t) { return 0; }
void dvbcore_breakpoint(const char *, long, const char *, ...) {}
void dvbcore_breakpointAlways(const char *, long, const char *, ...) {}
int uvo_file_exists(const char *name, int) { return g_files.count(name) ? 2 : 0; }
int64_t sdk_time_getMs(void) { return 1000000; }
}

namespace {

constexpr int kPoolRecords = 10 * 8;

// Reads the file into a manager over fresh pools, checks the list and saves it: the saved bytes.
std::vector<uint8_t> readAndSave(const char *name, bool deliveries) {
  UsrChunk deliveryPool{}, segmentPool{};
  if (!UsrChunk_init(&deliveryPool, 10, 8, sizeof(ApplicationDelivery), ApplicationDelivery_new, ApplicationDelivery_delete) ||
      !UsrChunk_init(&segmentPool, 10, 8, sizeof(SearchSegment), SearchSegment_new, SearchSegment_delete))
    abort();
  AppSearchMgr *me = AppSearchMgr_new(nullptr, &deliveryPool, &segmentPool);
  if (!me) abort();
  const int read = static_cast<int>(
      AppSearchMgr_invokeCtrl(me, deliveries ? SEARCHMGR_INVOKE_APPDELIVERY_READ : SEARCHMGR_INVOKE_SEGMENT_READ, 0, 0, 0));
  const int count = deliveries ? me->deliveryCount : me->segmentCount;
  UsrChunk *pool = deliveries ? &deliveryPool : &segmentPool;
  if (read != count || count > kPoolRecords || count > APPSEARCH_LIST_LIMIT || UsrChunk_usedCount(pool) != count)
    __builtin_trap();
  const int saved = static_cast<int>(
      AppSearchMgr_invokeCtrl(me, deliveries ? SEARCHMGR_INVOKE_APPDELIVERY_SAVE : SEARCHMGR_INVOKE_SEGMENT_SAVE, 0, 0, 0));
  if (saved != count) __builtin_trap();
  AppSearchMgr_invokeCtrl(me, SEARCHMGR_INVOKE_DESTROY, 0, 0, 1);
  if (UsrChunk_usedCount(&deliveryPool) != 0 || UsrChunk_usedCount(&segmentPool) != 0) __builtin_trap();
  DvbUserManager_chunkDelele(&deliveryPool);
  DvbUserManager_chunkDelele(&segmentPool);
  auto it = g_files.find(name);
  if (it == g_files.end()) __builtin_trap();
  return it->second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const bool deliveries = mode & 1;
  const char *name = deliveries ? APPSEARCH_DELIVERY_FILE : APPSEARCH_SEGMENT_FILE;
  g_files.clear();
  if (mode & 0x80)
    g_files[name] = std::vector<uint8_t>(data + 1, data + size);
  else
    fuzz_putRecordFile(name, data + 1, size - 1, mode, 1);
  const auto before = g_files.find(name);
  const bool readable = before != g_files.end();
  if (!readable) return 0;
  const std::vector<uint8_t> saved = readAndSave(name, deliveries);
  if (readAndSave(name, deliveries) != saved) __builtin_trap();
  g_files.clear();
  return 0;
}
