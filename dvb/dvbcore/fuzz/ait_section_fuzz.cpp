// libFuzzer target over the AIT handle's two section paths (sections from the broadcast): the
// first byte picks the path, the operator code, monitoring and whether the handle starts in a
// search; the rest is split into up to three sections at the lengths of the next bytes, each
// in a heap block of exactly its size so that AddressSanitizer catches a read past it, and all
// go through one handle so that renewal, change detection and the merge of old records run.
// Every record kept must hold sane counts, and its entry URL must stay within its 64 bytes.
// Seeds: fuzz/ait_corpus (the tests' AIT sections).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ait_fuzz_stubs.h"

namespace {

const int32_t kOperators[] = {0, 2, 3, 14, 16};

void check(DvbAitManager *ait) {
  if (ait->app_count < 0 || ait->app_count > ait->app_capacity) __builtin_trap();
  if (ait->section_count < 0 || ait->section_count > 256) __builtin_trap();
  for (DvbAitApp *app : aitfuzz::list) {
    if (app->boundary_count < 0) __builtin_trap();
    char url[DVB_AIT_URL_SIZE + 1];
    url[DVB_AIT_URL_SIZE] = 0x5A;
    DvbAitApp_getProperty(app, 7, url);
    if (url[DVB_AIT_URL_SIZE] != 0x5A || std::strlen(url) > 63) __builtin_trap();
    DvbAitApp_checkAddressing(app);
    uint32_t value = 0;
    DvbAitApp_checkIapVersion(app, DVB_AIT_SYSTEM_VERSION, &value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  aitfuzz::operatorCode = kOperators[(mode >> 3) % (sizeof kOperators / sizeof kOperators[0])];
  aitfuzz::searchMode = (mode & 0x04) ? 1 : 0;
  auto *si = static_cast<DvbSiManager *>(std::calloc(1, sizeof(DvbSiManager)));
  si->dsmccManager = si;  // any non-null handle: the list is the stub's
  DvbAitManager *ait = DvbAitManager_new(si, 1, 2, 3, 4, 0x100);
  size_t at = 1;
  for (int round = 0; round < 3 && at < size; ++round) {
    size_t length = size - at;
    if (round < 2 && length > 1) {
      const size_t want = data[at++];
      length = size - at;
      if (want && want < length) length = want;
    }
    auto *exact = static_cast<uint8_t *>(std::malloc(length ? length : 1));
    if (length) std::memcpy(exact, data + at, length);
    at += length;
    const int n = static_cast<int>(length);
    if (mode & 1) {
      DvbAitManager_parseSection(ait, exact, n);
    } else {
      DvbAitManager_controlFilter(ait, FILTER_CMD_ADD, 0, (mode & 2) ? 1 : 0);
      DvbAitManager_sectionCallback(ait, exact, n);
      DvbAitManager_controlFilter(ait, FILTER_CMD_CHANGE, exact[0 % (length ? length : 1)], 0);
    }
    check(ait);
    std::free(exact);
  }
  DvbAitManager_delete(ait);
  if (!aitfuzz::list.empty()) __builtin_trap();  // the handle's deletion withdraws its records
  std::free(si);
  return 0;
}
