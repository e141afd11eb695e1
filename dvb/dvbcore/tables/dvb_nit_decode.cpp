// The NIT decoding that needs nothing of the managers (see dvb_nit.h): the network name of a
// network descriptor loop (0x40, or the "CHI" entry of a 0x5B list, else its first), and a
// network record's per-section versions and CRCs, kept inline up to DVB_NIT_INLINE_SECTIONS
// sections and in arrays of the DVB core heap above. The NIT manager's section reading
// (dvb_nit_parse.cpp) and the saved files' restore call these.
#include <cstring>
#include <strings.h>

#include "dvb_nit.h"
#include "dvb_nit_decode.h"
#include "dvb_text.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"

namespace {

constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";
constexpr int kNameBuffer = 256;

// The name of a 0x5B entry list: the "CHI" one, else the first.
char *multilingualName(const uint8_t *p, int n) {
  const uint8_t *first = nullptr, *chosen = nullptr;
  int firstLen = 0, chosenLen = 0;
  for (int at = 0; at + 4 <= n;) {
    const int len = p[at + 3];
    if (at + 4 + len > n) break;
    if (!first) {
      first = p + at + 4;
      firstLen = len;
    }
    if (!chosen && strncasecmp(reinterpret_cast<const char *>(p + at), "CHI", 3) == 0) {
      chosen = p + at + 4;
      chosenLen = len;
    }
    at += 4 + len;
  }
  if (!chosen) {
    chosen = first;
    chosenLen = firstLen;
  }
  if (!chosen) return nullptr;
  char buffer[kNameBuffer];
  dvb_convertDvbString(buffer, chosen, chosenLen, sizeof buffer);
  return DVBC_STRDUP(buffer);
}

void setupArrays(DvbNitNetwork *net, uint8_t lastSectionNumber) {
  const int wanted = lastSectionNumber + 1;
  if (net->numSections != 0 && net->numSections != wanted) {
    DVBC_FREE(net->list_crc32);
    DVBC_FREE(net->version_number);
    net->list_crc32 = nullptr;
    net->version_number = nullptr;
    net->numSections = 0;
    net->flags &= ~(DVB_NIT_NET_ARRAYS | DVB_NIT_NET_COMPLETE);
    DVBC_BREAKPOINT("%s[NIT] The num(0x%x) of sections of new NIT is not same with old NIT\n", kTag, wanted);
  }
  if (net->numSections == 0) net->numSections = static_cast<uint16_t>(wanted);
  if (net->flags & DVB_NIT_NET_ARRAYS) return;
  if (net->list_crc32) DVBC_LOG("%s[DvbNitManager_parse]sec->list_crc32!=sec->crc32_buf!!!\n", kTag);
  if (net->version_number) DVBC_LOG("%s[DvbNitManager_parse]sec->version_number == 0!!!\n", kTag);
  DVBC_FREE(net->list_crc32);
  DVBC_FREE(net->version_number);
  net->list_crc32 = nullptr;
  net->version_number = nullptr;
  std::memset(net->crc32_buf, 0, sizeof net->crc32_buf);
  std::memset(net->version_buf, 0, sizeof net->version_buf);
  if (net->numSections > DVB_NIT_INLINE_SECTIONS) {
    net->list_crc32 = static_cast<uint32_t *>(DVBC_CALLOC(net->numSections, sizeof(uint32_t)));
    net->version_number = static_cast<uint8_t *>(DVBC_CALLOC(net->numSections, 1));
    if (!net->list_crc32 || !net->version_number) {
      DVBC_LOG("%s[DvbNitManager_parse]calloc failed!!!\n", kTag);
      DVBC_FREE(net->list_crc32);
      DVBC_FREE(net->version_number);
      net->list_crc32 = nullptr;
      net->version_number = nullptr;
      return;
    }
  }
  net->flags |= DVB_NIT_NET_ARRAYS;
}

void storeSection(DvbNitNetwork *net, int section, uint8_t version, uint32_t crc) {
  if (!(net->flags & DVB_NIT_NET_ARRAYS) || section >= net->numSections) return;
  (net->version_number ? net->version_number : net->version_buf)[section] = version;
  (net->list_crc32 ? net->list_crc32 : net->crc32_buf)[section] = crc;
}

}  // namespace

extern "C" char *DvbNitManager_getNetworkName(const uint8_t *descriptors, int length) {
  if (!descriptors || length <= 0) return nullptr;
  char *found = nullptr;
  dvbnit::eachDescriptor(descriptors, length, [&](uint8_t tag, const uint8_t *p, int n) {
    if (found) return;
    if (tag == 0x40) {
      char buffer[kNameBuffer];
      dvb_convertDvbString(buffer, p, n, sizeof buffer);
      found = DVBC_STRDUP(buffer);
    } else if (tag == 0x5B) {
      found = multilingualName(p, n);
    }
  });
  return found;
}

extern "C" void DvbNitNetwork_setupSections(DvbNitNetwork *net, uint8_t lastSectionNumber) {
  if (net) setupArrays(net, lastSectionNumber);
}

extern "C" void DvbNitNetwork_storeSection(DvbNitNetwork *net, int section, uint8_t version, uint32_t crc) {
  if (net) storeSection(net, section, version, crc);
}
