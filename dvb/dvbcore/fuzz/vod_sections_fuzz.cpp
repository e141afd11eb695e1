// libFuzzer target over the VOD data manager's section parsers (sections from the broadcast)
// with the DVB text conversion built in; the configuration is a stub. The first byte picks
// the parser and the operator, the second the request type; the rest is the section, in a
// heap block of exactly its size so that AddressSanitizer catches a read past it. It goes to
// one manager record three times (a repeat must not make more children or read more), and the
// record must stay sound: the step marked at most once, the lists within their capacities,
// the private data a whole descriptor of the section.
// Seeds: fuzz/vod_sections_corpus (the sections of the VOD fixture stream and the tests' own).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "configure.h"
#include "dvb_vod.h"
#include "dvbcore_heap_stubs.h"
#include "fuzz_stubs.h"

namespace {

const int kOperators[] = {0, 2, 3, 15, 30, 58};
int g_operator = 0;

using Parser = int (*)(void *, const uint8_t *, int);
const Parser kParsers[] = {VodDataManager_parsePAT,
                           VodDataManager_parseRegionID,
                           VodDataManager_parseRegionIdDescriptor,
                           VodDataManager_parseNitCenterTS,
                           VodDataManager_parseDMXPatDada,
                           VodDataManager_parseChildPmtData,
                           VodDataManager_parseDMXPmtData,
                           VodDataManager_parseDMXStreamPid,
                           VodDataManager_parseAreaCodeDescriptor,
                           parseDyIPInfoSection,
                           VodDataManager_parseCISCOOctData,
                           VodDataManager_parseCISCONitData,
                           VodDataManager_parseAreaCode};
constexpr int kParserCount = sizeof kParsers / sizeof kParsers[0];
const int kTypes[] = {101, 102, 103, 108, 111, 112, 113, 114, 128};

void release(VodDataManager &me) {
  for (int i = 0; i < me.child_count; ++i) std::free(me.children[i]);
  std::free(me.children);
  std::free(me.center_list);
  std::free(me.private_data);
  std::free(me.tsid);
  std::free(me.portal_url);
}

}  // namespace

extern "C" {
void dvbcore_breakpoint(const char *, long, const char *, ...) {}
void sdk_hexdump(const char *, const void *, long) {}
int Configure_getValue(ConfigureApi *, int32_t id, void *out) {
  if (out && id == 2) std::memcpy(out, &g_operator, sizeof g_operator);
  return 0;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const int parser = data[0] % kParserCount;
  g_operator = kOperators[(data[0] / kParserCount) % (sizeof kOperators / sizeof kOperators[0])];
  const int type = kTypes[data[1] % (sizeof kTypes / sizeof kTypes[0])];
  const uint8_t *section = data + 2;
  const size_t length = size - 2;

  VodDataManager me{};
  me.si = reinterpret_cast<DvbSiManager *>(&me);  // any non-null handle: the configuration is a stub
  me.operator_code = g_operator;
  me.type = type;
  me.service_id = 0x33;
  me.network_id = 0xFFFF;
  me.special_ids[0] = 0x0008;
  me.special_ids[1] = 0x0568;
  std::memset(me.section_list, 0xFF, sizeof me.section_list);
  ChildRequest child{};
  child.owner = &me;
  for (int round = 0; round < 3; ++round) {
    auto *exact = static_cast<uint8_t *>(std::malloc(length ? length : 1));
    if (length) std::memcpy(exact, section, length);
    me.filter_status = VOD_FILTER_ADDED;
    child.filter_status = VOD_FILTER_ADDED;
    const int children = me.child_count;
    void *owner = kParsers[parser] == VodDataManager_parseChildPmtData ? static_cast<void *>(&child) : &me;
    const int r = kParsers[parser](owner, exact, static_cast<int>(length));
    std::free(exact);
    if (r != 0 && r != -1) __builtin_trap();
    if (me.filter_status != VOD_FILTER_ADDED && me.filter_status != VOD_FILTER_PARSED) __builtin_trap();
    if (r == -1 && me.filter_status != VOD_FILTER_ADDED) __builtin_trap();
    if (me.child_count < children || me.child_count > me.child_capacity || me.child_capacity > VOD_MAX_CHILDREN + 8)
      __builtin_trap();
    if (me.center_count < 0 || me.center_count > me.center_capacity) __builtin_trap();
    if (me.private_data && (me.private_data_length < 2 || static_cast<size_t>(me.private_data_length) > length ||
                            me.private_data[1] + 2 != me.private_data_length || me.private_data[0] != 0x0F))
      __builtin_trap();
    if (me.portal_url && std::strlen(me.portal_url) > 255) __builtin_trap();
    if (me.section_count > VOD_SECTION_LIST) __builtin_trap();
  }
  release(me);
  return 0;
}
