// libFuzzer target over the PMT section parsers (sections from the broadcast). The first byte
// picks the path and the operator code; the rest is the section, in a heap block of exactly
// its size so that AddressSanitizer catches a read past it. Two sections go through one handle
// so that renewing and updating by PID are reached. Every kept stream must hold sane counts.
// Seeds: fuzz/pmt_corpus (PMT sections of ffmpeg streams and with each descriptor kind).
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dvb_pmt.h"
#include "fuzz_stubs.h"

extern "C" {
void *dvbcore_calloc(size_t count, size_t size, const char *, int) { return std::calloc(count, size); }
void *dvbcore_realloc(void *block, size_t size, const char *, int) { return std::realloc(block, size); }
void dvbcore_free(void *block, const char *, int) { std::free(block); }
void dvbcore_breakpoint(const char *, long, const char *, ...) {}
// The handle has no SI manager here: no DSM-CC manager to open a private carousel on.
int DvbSiManager_getProperty(DvbSiManager *, int, void *) { return -1; }
}

namespace {

const int kOperators[] = {0, 1, 2, 3, 6, 14, 16, 25, 31, 56, 59};

void check(const DvbPmtManager &m) {
  if (m.numStreams < 0 || m.numStreams > m.streamCapacity) __builtin_trap();
  if (m.numEcmPIDs < 0 || m.numEcmPIDs > DVB_PMT_MAX_NUM_CA) __builtin_trap();
  for (int i = 0; i < m.numStreams; ++i) {
    const DvbPmtStream *s = m.streams[i];
    if (!s || s->numEcmPIDs < 0 || s->numEcmPIDs > DVB_PMT_MAX_NUM_CA || s->language[3] != '\0') __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  DvbPmtParseSetup setup{};
  setup.operatorCode = kOperators[(mode >> 2) % (sizeof kOperators / sizeof kOperators[0])];
  setup.privateAudioStream = (mode & 0x80) ? 6 : 0;
  setup.audioCodings[0] = 1;
  setup.audioCodings[1] = 6;
  DvbPmtManager m{};
  m.version_number = 0xFF;
  m.filter_status = 6;
  const size_t length = size - 1;
  for (int round = 0; round < 2; ++round) {
    auto *exact = static_cast<uint8_t *>(std::malloc(length ? length : 1));
    if (length) std::memcpy(exact, data + 1, length);
    if (round == 1 && length > 5) exact[5] ^= 0x02;  // another version of the same section
    const int n = static_cast<int>(length);
    const int r = (mode & 1) ? DvbPmtManager_parseSuppliedWith(&m, &setup, (mode >> 1) & 1, exact, n)
                             : DvbPmtManager_parseWith(&m, &setup, exact, n);
    if (r != -1 && r != 0 && r != n) __builtin_trap();
    check(m);
    std::free(exact);
    m.filter_status = 6;
  }
  DvbPmtManager_removeStaleStreams(&m);
  check(m);
  DvbPmtManager_clear(&m, 1, 0);
  std::free(m.streamsTemp);
  return 0;
}
