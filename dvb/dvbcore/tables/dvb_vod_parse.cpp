// The VOD data manager's section parsers and the "IPQAMPointList" text parser (see
// dvb_vod.h). Every read goes through one bounded view of the section: the bytes delivered
// cut to 3 + section_length, so a length field that leads past them ends the walk there and a
// read past them gives 0. A parser uses a section only while its step's filter waits for one
// (filter_status 6); a section that arrives after the step was marked done is ignored, so
// repeats cannot make more children or overwrite a result.
#include <cstring>

#include "dvb_si_values.h"
#include "dvb_text.h"
#include "dvb_vod.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "sdk_print.h"

namespace {

constexpr const char *kTag = "[DVBCORE][VOD]";
constexpr const char *kBreak = "[DVBCORE][DVBCORE]";
// Holds a portal text of up to 255 characters and its terminator.
constexpr int kPortalBuffer = 256;

// A bounded view of a section's bytes.
struct Section {
  const uint8_t *p = nullptr;
  int n = 0;
  // The pointer is borrowed, so a Section must not outlive the callback's data. Example: 20 bytes
  // delivered with bytes 1 and 2 being F0 0D declare 3 + 13 = 16, so n becomes 16. A declared
  // length above the delivered one leaves n alone, and a negative length gives an empty view.
  Section(const uint8_t *data, int length) : p(data), n(length > 0 ? length : 0) {
    // The section's own length, when it is shorter than what was delivered.
    if (n >= 3) {
      const int declared = 3 + ((p[1] & 0x0F) << 8 | p[2]);
      if (declared < n) n = declared;
    }
  }
  // The wider reads are built on this one, so a value that straddles the end keeps its real bytes
  // and gets 0 for the rest: with n = 10, u16(9) is byte 9 shifted up by 8.
  uint8_t u8(int i) const { return i >= 0 && i < n ? p[i] : 0; }
  uint16_t u16(int i) const { return static_cast<uint16_t>(u8(i) << 8 | u8(i + 1)); }
  uint32_t u32(int i) const { return static_cast<uint32_t>(u16(i)) << 16 | u16(i + 2); }
  int len12(int i) const { return u16(i) & 0x0FFF; }
  int sectionLength() const { return len12(1); }
  // The end of a loop of `length` bytes from `start`, cut to the bytes there are.
  int end(int start, int length) const {
    // The result never exceeds n, but it is below `start` when `start` itself lies past the
    // section. Loops that test their position against the end then simply do not run.
    const long e = static_cast<long>(start) + (length > 0 ? length : 0);
    return e < n ? static_cast<int>(e) : n;
  }
};

// Walks the (tag, length) descriptors of [start, end); `visit` returns false to stop. Whether
// the walk ended exactly at `end`.
template <typename Visit>
bool walkDescriptors(const Section &s, int start, int end, Visit visit) {
  int at = start;
  while (at + 2 <= end) {
    const int length = s.u8(at + 1);
    // A descriptor that crosses the end is not shown to the visitor at all, and the walk counts as
    // malformed.
    if (at + 2 + length > end) return false;
    // A stop asked for by the visitor answers true, so callers that log a malformed loop do not
    // log a successful search.
    if (!visit(s.u8(at), at + 2, length)) return true;
    at += 2 + length;
  }
  // Example: a loop [10, 17) with a descriptor of length 3 moves to 15, and an empty one there
  // moves to 17, which equals the end. One stray byte would leave the walk at 16 and answer false.
  return at == end;
}

// The cast is unchecked: these callbacks must be registered with a VodDataManager as owner.
// VodDataManager_parseChildPmtData takes a ChildRequest instead and does not use this helper.
VodDataManager *managerOf(void *owner, const uint8_t *data) {
  if (!owner || !data) {
    DVBC_LOG("%sERR!!!\n", kTag);
    return nullptr;
  }
  return static_cast<VodDataManager *>(owner);
}

// The step's filter is waiting for its section.
bool waiting(const VodDataManager *me) { return me->filter_status == VOD_FILTER_ADDED; }
// Changes only a waiting step, so any other filter status is left as it is.
void markDone(VodDataManager *me) {
  if (me->filter_status == VOD_FILTER_ADDED) me->filter_status = VOD_FILTER_PARSED;
}

// Eight bytes are the fixed header up to last_section_number at offset 7, so after this test the
// header fields can be read as real data and not as the 0 of a read past the end.
bool refuse(int length, const Section &s, uint8_t tableId) {
  if (length <= 0 || s.n < 8 || s.u8(0) != tableId) {
    DVBC_LOG("%sERR!!!\n", kTag);
    return true;
  }
  return false;
}

// Same header test as refuse, with the caller's own message; the table id is a parameter because
// the 0x80 parser uses it too. A length of 0 or less needs no test here, since it already made n
// 0.
bool refuseNit(const Section &s, uint8_t tableId, const char *message) {
  if (s.n < 8 || s.u8(0) != tableId) {
    DVBC_BREAKPOINT("%s", message);
    return true;
  }
  return false;
}

// Records a section of a table of at most 8 sections: false when it was seen already.
bool recordSection(VodDataManager *me, uint8_t sectionNumber) {
  // Marks are the section number plus one, so section 0 is stored as 1. Only the first
  // section_count entries are compared. A new section that finds the list full is still reported
  // as new but is not counted.
  const uint8_t mark = static_cast<uint8_t>(sectionNumber + 1);
  for (int i = 0; i < me->section_count && i < VOD_SECTION_LIST; ++i)
    if (me->section_list[i] == mark) return false;
  if (me->section_count < VOD_SECTION_LIST) me->section_list[me->section_count++] = mark;
  return true;
}

void clearSections(VodDataManager *me) {
  me->section_count = 0;
  std::memset(me->section_list, 0xFF, sizeof me->section_list);
}

// The cable delivery layout of descriptors 0xBF and 0xE7: frequency, modulation, symbol rate.
VodCenterTS deliveryAt(const Section &s, int at) {
  // Reads bytes `at` to `at` + 10, so callers first check for a length of at least 11. The symbol
  // rate is the upper 28 bits of its four bytes: 00 68 75 00 gives 0x68750.
  return VodCenterTS{s.u32(at), s.u32(at + 7) >> 4, s.u8(at + 6), 0};
}

// The PMT's loops: program info [12, infoEnd), elementary streams [infoEnd, esEnd).
struct PmtLoops {
  int infoEnd, esEnd;
};
PmtLoops pmtLoops(const Section &s) {
  // The 13 bytes taken off are the 9 between the length field and the program info, and the 4 of
  // the CRC. Example: section_length 30 and info 5 give infoEnd 17 and 12 bytes of streams, so
  // esEnd is 29 and the CRC fills 29 to 32. If the result is negative, the stream loop is empty.
  const int info = s.len12(10);
  const int infoEnd = s.end(12, info);
  const int esEnd = s.end(infoEnd, s.sectionLength() - info - 13);
  return {infoEnd, esEnd};
}

// Walks the elementary streams: visit(stream_type, PID, ES info start, ES info end).
template <typename Visit>
void walkStreams(const Section &s, const PmtLoops &l, Visit visit) {
  // Each entry has 5 fixed bytes (type, 13-bit PID, 12-bit info length) followed by its
  // descriptors. An entry that would run past the loop ends the walk and is logged below; a stop
  // by the visitor returns at once without that log.
  int at = l.infoEnd;
  while (at + 5 <= l.esEnd) {
    const int infoLength = s.len12(at + 3);
    const int infoEnd = at + 5 + infoLength;
    if (infoEnd > l.esEnd) break;
    if (!visit(s.u8(at), static_cast<uint16_t>(s.u16(at + 1) & 0x1FFF), at + 5, infoEnd)) return;
    at = infoEnd;
  }
  if (at != l.esEnd) DVBC_LOG("%sERR!!!\n", kTag);
}

// The first 0x0F descriptor of the program info, else of the ES info loops: its offset (the
// tag's), or -1.
int privateIndicator(const Section &s) {
  const PmtLoops l = pmtLoops(s);
  int found = -1;
  auto look = [&](int start, int end) {
    if (!walkDescriptors(s, start, end, [&](uint8_t tag, int data, int) {
          if (tag != 0x0F) return true;
          // The walker hands over the data offset; going back 2 points at the tag, as
          // keepPrivateData expects.
          found = data - 2;
          return false;
        }))
      DVBC_LOG("%sERR!!!\n", kTag);
  };
  // The program info has precedence, and the streams are searched only when it holds no such
  // descriptor. A malformed program info is logged but does not prevent the search of the streams.
  look(12, l.infoEnd);
  if (found < 0)
    walkStreams(s, l, [&](uint8_t, uint16_t, int start, int end) {
      look(start, end);
      // Returning false once something is found ends the stream walk, so the first match is kept.
      return found < 0;
    });
  return found;
}

// The manager's private data becomes a copy of the descriptor at `at`.
bool keepPrivateData(VodDataManager *me, const Section &s, int at) {
  // The copy includes the tag and length bytes: a length byte of 4 makes a copy of 6 bytes. `at`
  // must be an offset found by a descriptor walk, because the copy itself is not bounded.
  const int length = s.u8(at + 1) + 2;
  auto *copy = static_cast<uint8_t *>(DVBC_CALLOC(1, static_cast<size_t>(length)));
  if (!copy) {
    DVBC_LOG("%sERR!!!\n", kTag);
    return false;
  }
  std::memcpy(copy, s.p + at, static_cast<size_t>(length));
  // The old block is freed only once the new one exists, so a failed allocation leaves the earlier
  // data and its length intact and matching.
  DVBC_FREE(me->private_data);
  me->private_data = copy;
  me->private_data_length = length;
  return true;
}

const char *findText(const char *from, const char *end, const char *what) {
  const size_t n = std::strlen(what);
  // The bound is `end` and not the terminator, so a match must lie wholly before it.
  for (const char *p = from; p + n <= end; ++p)
    if (std::memcmp(p, what, n) == 0) return p;
  return nullptr;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A hexadecimal number from `at` up to `end`; `digits` counts what was read.
uint32_t readHex(const char *&at, const char *end, int &digits) {
  uint32_t value = 0;
  digits = 0;
  // `at` is left on the first character that is not a hex digit: "1A;" gives 0x1A with digits 2
  // and `at` on the semicolon. Beyond 8 digits only the low 32 bits remain. Zero digits lets the
  // caller tell a missing number from a real 0.
  for (int d; at < end && (d = hexDigit(*at)) >= 0; ++at, ++digits) value = value << 4 | static_cast<uint32_t>(d);
  return value;
}

}  // namespace

extern "C" int vod_ready(const VodDataManager *me) {
  return static_cast<int>((me->flags & VOD_FLAG_READY_MASK) >> VOD_FLAG_READY_SHIFT);
}

extern "C" void vod_setReady(VodDataManager *me, int ready) {
  // The ready state is a two-bit field inside the flags; masking both sides keeps the neighbouring
  // flags unchanged.
  me->flags = (me->flags & ~static_cast<uint32_t>(VOD_FLAG_READY_MASK)) |
              (static_cast<uint32_t>(ready & 3) << VOD_FLAG_READY_SHIFT);
}

extern "C" int32_t vod_readOperator(VodDataManager *me) {
  // Also cached in the manager: VodDataManager_parseDMXPatDada looks at the cached code without
  // reading it again.
  me->operator_code = dvbsi_configItem(me->si, 2);
  return me->operator_code;
}

// Replaces the whole list. `entries` must not point into the manager's own list, which is
// reallocated or cleared before the copy. With null entries the list gets `count` zeroed elements
// and the got-center flag is not raised.
extern "C" void vod_setCenterList(VodDataManager *me, int32_t count, const VodCenterTS *entries) {
  if (count < 0) count = 0;
  if (count > me->center_capacity) {
    auto *bigger = static_cast<VodCenterTS *>(
        DVBC_REALLOC(me->center_list, sizeof(VodCenterTS) * static_cast<size_t>(count + 1)));
    // A failed reallocation leaves the old block valid, so the old list, count and capacity stay
    // in force.
    if (!bigger) {
      DVBC_LOG("%sERR!!!\n", kTag);
      return;
    }
    me->center_list = bigger;
    me->center_capacity = count + 1;
  }
  // Clears the full capacity and not just `count`, so nothing of a longer earlier list remains
  // behind the new one.
  if (me->center_list) std::memset(me->center_list, 0, sizeof(VodCenterTS) * static_cast<size_t>(me->center_capacity));
  me->center_count = count;
  if (count > 0 && entries) {
    std::memcpy(me->center_list, entries, sizeof(VodCenterTS) * static_cast<size_t>(count));
    me->flags |= VOD_FLAG_GOT_CENTER;
    DVBC_LOG("%s[VodDataManager.setProperty]set vod frequency..\n", kBreak);
  }
}

// Makes a child in the to-add state and appends it to the manager's list. Null is returned for a
// null manager, a list that may not grow further or a failed allocation; in each case child_count
// is unchanged.
extern "C" ChildRequest *ChildRequest_new(VodDataManager *me, uint16_t pid, uint8_t tableId, DvbFilterCallback parser) {
  if (!me) return nullptr;
  if (me->child_count >= me->child_capacity) {
    // The list grows by 8 pointers at a time, and the limit is tested only when growth is needed.
    // Children are allocated singly, so a moved list does not invalidate pointers to them.
    const int32_t capacity = me->child_capacity + 8;
    auto *grown = me->child_capacity < VOD_MAX_CHILDREN
                      ? static_cast<ChildRequest **>(
                            DVBC_REALLOC(me->children, sizeof(ChildRequest *) * static_cast<size_t>(capacity)))
                      : nullptr;
    if (!grown) {
      DVBC_LOG("%sERR!!!\n", kTag);
      return nullptr;
    }
    me->children = grown;
    me->child_capacity = capacity;
  }
  auto *child = static_cast<ChildRequest *>(DVBC_CALLOC(1, sizeof(ChildRequest)));
  if (!child) {
    DVBC_LOG("%sERR!!!\n", kTag);
    return nullptr;
  }
  me->children[me->child_count++] = child;
  child->pid = pid;
  child->table_id = tableId;
  // The back pointer is how a child's parser reaches the manager, so the manager must outlive the
  // child's filter.
  child->owner = me;
  child->parser = parser;
  child->filter_status = VOD_FILTER_TO_ADD;
  me->flags |= VOD_FLAG_CHILDREN;
  DVBC_LOG("%s[VodDataManager.ChildRequest_new]  create children request table_id=0x%x pid=0x%x  numChild=%d...\n",
           kTag, tableId, pid, me->child_count);
  return child;
}

extern "C" int VodDataManager_parsePAT(void *owner, const uint8_t *data, int length) {
  VodDataManager *me = managerOf(owner, data);
  if (!me) return -1;
  const Section s(data, length);
  if (refuse(length, s, 0x00)) return -1;
  if (!waiting(me)) return 0;
  // Allocated before the old value is freed: on failure the previous tsid stays and the step goes
  // on waiting for another section.
  auto *block = static_cast<uint16_t *>(DVBC_CALLOC(1, sizeof(uint16_t)));
  if (!block) {
    DVBC_LOG("%sERR!!!\n", kTag);
    return -1;
  }
  DVBC_FREE(me->tsid);
  *block = s.u16(3);
  me->tsid = block;
  vod_setReady(me, VOD_DATA_READY);
  markDone(me);
  return 0;
}

extern "C" int VodDataManager_parseRegionID(void *owner, const uint8_t *data, int length) {
  VodDataManager *me = managerOf(owner, data);
  if (!me) return -1;
  const Section s(data, length);
  if (refuseNit(s, 0x40, "[DVBCORE][DVBCORE][VodDataManager.parseRegionID] RID are NOT from NIT ??\n")) return -1;
  if (!waiting(me)) return 0;
  // Offset 3 is the table id extension, which in a NIT is the network id; here it is taken as the
  // region id.
  me->region_id = s.u16(3);
  DVBC_LOG("%s[VodDataManager.parseRegionID] table_id:0x%x  RegionID:0x%x  \n", kTag, s.u8(0), me->region_id);
  vod_setReady(me, VOD_DATA_READY);
  markDone(me);
  return 0;
}

extern "C" int VodDataManager_parseRegionIdDescriptor(void *owner, const uint8_t *data, int length) {
  VodDataManager *me = managerOf(owner, data);
  if (!me) return -1;
  const Section s(data, length);
  if (refuseNit(s, 0x40, "[DVBCORE][DVBCORE][VodDataManager.parseRegionID] RID are NOT from NIT ??\n")) return -1;
  if (!waiting(me)) return 0;
  bool found = false;
  // The NIT's first loop has its 12-bit length at offset 8 and its descriptors from offset 10. A
  // 0xA8 descriptor with fewer than 4 bytes is passed over, as the id needs four.
  walkDescriptors(s, 10, s.end(10, s.len12(8)), [&](uint8_t tag, int at, int n) {
    if (tag != 0xA8 || n < 4) return true;
    me->region_id = s.u32(at);
    found = true;
    return false;
  });
  // Without the descriptor the filter goes on waiting until the step's time-out.
  if (found) {
    vod_setReady(me, VOD_DATA_READY);
    markDone(me);
  }
  return 0;
}

extern "C" int VodDataManager_parseNitCenterTS(void *owner, const uint8_t *data, int length) {
  VodDataManager *me = managerOf(owner, data);
  if (!me) return -1;
  // Read ahead of the checks, so even a refused or ignored section refreshes the cached operator
  // code.
  const int32_t op = vod_readOperator(me);
  const Section s(data, length);
  if (refuseNit(s, 0x40, "[DVBCORE][DVBCORE][VodDataManager.parseNitCenterTS] RID are NOT from NIT ??\n")) return -1;
  if (!waiting(me)) return 0;
  me->network_id = s.u16(3);
  const uint8_t last = s.u8(7);
  // Only operator code 30 gathers several sections, so only there are repeats dropped. A table
  // whose last number does not fit the list is not recorded, and then the step ends through the
  // ready state.
  if (op == 30 && last < VOD_SECTION_LIST && !recordSection(me, s.u8(6))) return 0;
  walkDescriptors(s, 10, s.end(10, s.len12(8)), [&](uint8_t tag, int at, int n) {
    if (tag != 0xBF || n < 11) return true;
    const VodCenterTS center = deliveryAt(s, at);
    vod_setCenterList(me, 1, &center);
    vod_setReady(me, VOD_DATA_READY);
    DVBC_LOG("%s[VodDataManager.parseNitCenterTS]  center ids = 0x%x.0x%x.0x%x  \n", kTag, center.frequency,
             center.symbol_rate, center.modulation);
    return false;
  });
  // Other operators finish with the first accepted section, whether or not it held a center. For
  // code 30 the step ends once a center is found or each section was counted: with last = 2, at a
  // count of 3.
  if (op != 30) {
    markDone(me);
  } else if (me->section_count == last + 1 || vod_ready(me) != VOD_DATA_NONE) {
    DVBC_LOG("%s[VodDataManager.parseNitCenterTS] flag_ready = %d \n", kTag, vod_ready(me));
    markDone(me);
  }
  return 0;
}

extern "C" int VodDataManager_parseDMXPatDada(void *owner, const uint8_t *data, int length) {
  VodDataManager *me = managerOf(owner, data);
  if (!me) return -1;
  const Section s(data, length);
  if (refuse(length, s, 0x00)) return -1;
  if (!waiting(me)) return 0;
  // The 9 bytes taken off are 5 of header after the length field and 4 of CRC: section_length 21
  // gives 12 / 4 = 3 programmes. A section_length below 9 wraps to a large count, and then loopEnd
  // is what stops the loop.
  const int count = static_cast<uint16_t>(s.sectionLength() - 9) / 4;
  DVBC_LOG("%s[VodDataManager.parseDMXPatDada]  Total PMTs %d \n", kTag, count);
  // The programme loop ends before the CRC.
  const int loopEnd = s.end(8, s.n - 8 - 4);
  // In this mode each programme's PMT is wanted, so one child request is made per entry; otherwise
  // only the PID of service_id is looked up.
  const bool everyProgram = me->operator_code == 3 || me->type == VOD_REQUEST_PMT_PRIVATE_DATA ||
                            me->type == VOD_REQUEST_PMT_PRIVATE_DATA_2;
  for (int i = 0, at = 8; i < count && at + 4 <= loopEnd; ++i, at += 4) {
    const uint16_t number = s.u16(at);
    const uint16_t pid = s.u16(at + 2) & 0x1FFF;
    // Programme number 0 carries the network PID and not a PMT.
    if (number == 0) continue;
    if (everyProgram) {
      me->flag_control_data_type = 2;
      vod_setReady(me, VOD_DATA_READY);
      // A child that cannot be made ends the loop, while the children made so far are kept.
      if (!ChildRequest_new(me, pid, 0x02, VodDataManager_parseChildPmtData)) break;
    } else if (number == me->service_id) {
      me->found_pid = pid;
      vod_setReady(me, VOD_DATA_READY);
      // An area code request goes on through the loop, so if the number occurs again the last PID
      // is kept; other types stop at the first.
      if (me->type != VOD_REQUEST_AREA_CODE) break;
    }
  }
  if (vod_ready(me) != VOD_DATA_READY)
    DVBC_LOG("%s[VodDataManager.parseDMXPatDada]   Not found  specify program number=0x%x ========\n", kTag,
             me->service_id);
  // One PAT section ends the step even if the service was not in it; the ready state tells the two
  // outcomes apart.
  markDone(me);
  return 0;
}

extern "C" int VodDataManager_parseChildPmtData(void *owner, const uint8_t *data, int length) {
  if (!owner || !data) {
    DVBC_LOG("%sERR!!!\n", kTag);
    return -1;
  }
  // The owner here is the child and not the manager, matching the parser's use with
  // ChildRequest_new.
  auto *child = static_cast<ChildRequest *>(owner);
  VodDataManager *me = child->owner;
  const Section s(data, length);
  if (!me || refuse(length, s, 0x02)) return -1;
  // Tests the child's own filter status; the manager's step has usually moved on from waiting
  // since the PAT was parsed.
  if (child->filter_status != VOD_FILTER_ADDED) return 0;
  const int at = privateIndicator(s);
  // The children share the manager's single private data, so a later child that finds a descriptor
  // replaces what an earlier one stored.
  if (at >= 0 && keepPrivateData(me, s, at)) {
    me->flags |= VOD_FLAG_CHILD_FOUND;
    DVBC_LOG("%s[VodDataManager.parseChildPmtData] private data len=%d program_number=0x%x\n", kTag,
             me->private_data_length, s.u16(3));
  }
  // The child is finished with or without a descriptor; whether one was found is told by the
  // manager's VOD_FLAG_CHILD_FOUND.
  child->flags |= 1;
  child->filter_status = VOD_FILTER_PARSED;
  return 0;
}

extern "C" int VodDataManager_parseDMXPmtData(void *owner, const uint8_t *data, int length) {
  VodDataManager *me = managerOf(owner, data);
  if (!me) return -1;
  const Section s(data, length);
  if (refuse(length, s, 0x02)) return -1;
  if (!waiting(me)) return 0;
  // A different programme number is only logged, and the section is used all the same.
  if (s.u16(3) != me->service_id) DVBC_LOG("%sERR!!!\n", kTag);
  const int at = privateIndicator(s);
  if (at >= 0 && keepPrivateData(me, s, at)) {
    vod_setReady(me, VOD_DATA_READY);
    DVBC_LOG("%s[VodDataManager.parseDMXPmtData] Get DMX Private Indicator. len=%d. \n", kTag,
             me->private_data_length);
  } else {
    DVBC_LOG("%s[VodDataManager.parseDMXPmtData]   Not found  specify descriptor(0x0F) in pmt(0x%x)========\n", kTag,
             s.u16(3));
  }
  markDone(me);
  return 0;
}

extern "C" int VodDataManager_parseDMXStreamPid(void *owner, const uint8_t *data, int length) {
  VodDataManager *me = managerOf(owner, data);
  if (!me) return -1;
  const Section s(data, length);
  if (refuse(length, s, 0x02)) return -1;
  if (!waiting(me)) return 0;
  if (s.u16(3) != me->service_id) DVBC_LOG("%s[VodDataManager.parseDMXStreamPid] program_number=0x%x\n", kTag, s.u16(3));
  // The first stream that fits the request type gives the PID. For stream types 0x02 and 0xD9 in
  // that order, an area code request and an IPQAM id request both take the second, while any other
  // request takes the first.
  walkStreams(s, pmtLoops(s), [&](uint8_t type, uint16_t pid, int, int) {
    const bool wanted = me->type == VOD_REQUEST_AREA_CODE  ? type == 0xD9
                        : me->type == VOD_REQUEST_IPQAM_ID ? type >= 0x80
                                                           : true;
    if (!wanted) return true;
    me->found_pid = pid;
    vod_setReady(me, VOD_DATA_READY);
    DVBC_LOG("%s[VodDataManager.parseDMXPmtData_tavrix] pid:0x%x\n", kTag, pid);
    return false;
  });
  markDone(me);
  return 0;
}

// The area code descriptor 0xD9 of the first loop: area code (4 bytes) and infor bytes (6).
// The loop is walked by each descriptor's own length, so a descriptor of another kind or
// length before it does not shift the bytes read.
extern "C" int VodDataManager_parseAreaCodeDescriptor(void *owner, const uint8_t *data, int length) {
  VodDataManager *me = managerOf(owner, data);
  if (!me) return -1;
  const Section s(data, length);
  if (refuse(length, s, 0x40)) return -1;
  if (!waiting(me)) return 0;
  walkDescriptors(s, 10, s.end(10, s.len12(8)), [&](uint8_t tag, int at, int n) {
    // Ten bytes cover both copies below, 4 and then 6, so a shorter 0xD9 is skipped and neither
    // field is half filled.
    if (tag != 0xD9 || n < 10) return true;
    std::memcpy(me->area_code, s.p + at, sizeof me->area_code);
    std::memcpy(me->infor, s.p + at + 4, sizeof me->infor);
    vod_setReady(me, VOD_DATA_READY);
    return false;
  });
  // Ends the step even when no descriptor was found, leaving the ready state as it was.
  markDone(me);
  return 0;
}

extern "C" int parseDyIPInfoSection(void *owner, const uint8_t *data, int length) {
  VodDataManager *me = managerOf(owner, data);
  if (!me) return -1;
  const Section s(data, length);
  // The id fills bytes 8 to 11, so this parser needs 12 bytes where the common header test asks
  // for 8.
  if (refuse(length, s, 0xFC) || s.n < 12) return -1;
  if (!waiting(me)) return 0;
  sdk_hexdump("DyIPInfoSection ", s.p, s.n < 16 ? s.n : 16);
  me->ipqam_id = s.u32(8);
  vod_setReady(me, VOD_DATA_READY);
  DVBC_LOG("%s[parseDyIPInfoSection] IPQAM_ID = 0x%x flag_vod_data_ready=%d \n", kTag, me->ipqam_id, vod_ready(me));
  markDone(me);
  return 0;
}

extern "C" int VodDataManager_parseCISCOOctData(void *owner, const uint8_t *data, int length) {
  VodDataManager *me = managerOf(owner, data);
  if (!me) return -1;
  const Section s(data, length);
  if (refuseNit(s, 0x80, "[DVBCORE][DVBCORE][VodDataManager.parseCISCOOctData] RID are NOT from oct??\n")) return -1;
  if (!waiting(me)) return 0;
  me->region_id = s.u16(3);
  DVBC_LOG("%s[VodDataManager.parseCISCOOctData] table_id:0x%x  RegionID:0x%x  \n", kTag, s.u8(0), me->region_id);
  // The loop begins at 13 and stops 20 bytes before the declared end: section_length 60 gives a
  // length of 30 and an end at 43 of 63. A section too short for this gives an empty loop.
  walkDescriptors(s, 13, s.end(13, s.sectionLength() + 3 - 33), [&](uint8_t tag, int at, int n) {
    if (tag != 0xC4 || n < 3) return true;
    char text[kPortalBuffer] = {};
    // The first three data bytes are not part of the text. The conversion is given the buffer
    // size, and the last byte is then forced to 0 so that the duplication below always finds an
    // end.
    dvb_convertDvbString(text, s.p + at + 3, n - 3, kPortalBuffer);
    text[kPortalBuffer - 1] = '\0';
    char *copy = DVBC_STRDUP(text);
    // A failed duplication stops the walk with the earlier URL and flags untouched, though the
    // step is still marked done.
    if (!copy) return false;
    DVBC_FREE(me->portal_url);
    me->portal_url = copy;
    me->flags |= VOD_FLAG_OCT_READY;
    vod_setReady(me, VOD_DATA_READY);
    return false;
  });
  markDone(me);
  return 0;
}

namespace {

// The descriptors of one transport stream entry of the vendor's NIT: its barker delivery
// (0xE7) is the center TS when the entry is the vendor linkage's TS (0x5F marks it), in
// whichever order the two come.
int parseCISCONitDescB(VodDataManager *me, const Section &s, int start, int end, uint16_t onid, uint16_t tsid) {
  // Example: if 0xE7 comes first, its delivery is held in `barker` and stored when a matching 0x5F
  // follows; if 0x5F comes first, the delivery is stored as soon as 0xE7 is read. Both flags are
  // local, so nothing carries over from one transport stream entry to the next.
  bool matched = false, barkerSeen = false;
  VodCenterTS barker{};
  walkDescriptors(s, start, end, [&](uint8_t tag, int at, int n) {
    if (tag == 0x5F) {
      // The pair must match the ids taken from the linkage descriptor: original network id at
      // index 0, transport stream id at index 1.
      if (onid == me->special_ids[0] && tsid == me->special_ids[1]) matched = true;
      if (matched && barkerSeen) {
        vod_setCenterList(me, 1, &barker);
        vod_setReady(me, VOD_DATA_READY);
      }
    } else if (tag == 0xE7 && n >= 11) {
      barker = deliveryAt(s, at);
      barkerSeen = true;
      if (matched) {
        vod_setCenterList(me, 1, &barker);
        vod_setReady(me, VOD_DATA_READY);
      }
    }
    // The walk goes on after a hit, so a later 0xE7 in the same matched entry replaces the center.
    return true;
  });
  return 1;
}

}  // namespace

extern "C" int VodDataManager_parseCISCONitData(void *owner, const uint8_t *data, int length) {
  VodDataManager *me = managerOf(owner, data);
  if (!me) return -1;
  vod_readOperator(me);
  const Section s(data, length);
  if (refuseNit(s, 0x40, "[DVBCORE][DVBCORE][VodDataManager.parseCISCONitData]  NOT from NIT ??\n")) return -1;
  if (!waiting(me)) return 0;
  me->network_id = s.u16(3);
  const uint8_t number = s.u8(6), last = s.u8(7);
  // A section already counted is dropped before any loop is walked, which also keeps a repeated
  // linkage from clearing the list again.
  if (last < VOD_SECTION_LIST && !recordSection(me, number)) return 0;
  const int firstLength = s.len12(8);
  const int firstEnd = s.end(10, firstLength);
  bool linked = false;
  walkDescriptors(s, 10, firstEnd, [&](uint8_t tag, int at, int n) {
    if (tag == 0x4A && n >= 7 && s.u8(at + 6) == 0xA2) {
      // The linkage carries transport stream id, original network id and service id in that order;
      // the first two are stored swapped, as parseCISCONitDescB expects them.
      me->special_ids[0] = s.u16(at + 2);
      me->special_ids[1] = s.u16(at);
      me->special_ids[2] = s.u16(at + 4);
      linked = true;
    }
    return true;
  });
  if (linked) {
    // Sections walked before the linkage was known were compared with other ids, so they must be
    // accepted again. Example: section 1 arrives, then section 0 with the linkage; the list
    // restarts with section 0 alone, and the next repeat of section 1 is walked with the right
    // ids.
    clearSections(me);
    if (last < VOD_SECTION_LIST) recordSection(me, number);
  }
  // Uses the declared length and not the cut one: firstLength 5 puts the second length field at 15
  // and the loop at 17. If the first loop claims more than the section holds, loopStart lies past
  // loopEnd and no entry is read.
  const int loopStart = 10 + firstLength + 2;
  const int loopEnd = s.end(loopStart, s.len12(10 + firstLength));
  for (int at = loopStart; at + 6 <= loopEnd;) {
    const uint16_t tsid = s.u16(at), onid = s.u16(at + 2);
    const int descEnd = at + 6 + s.len12(at + 4);
    // An entry whose descriptors run past the loop ends the walk, which keeps descEnd within the
    // section for the descriptor walk.
    if (descEnd > loopEnd) break;
    parseCISCONitDescB(me, s, at + 6, descEnd, onid, tsid);
    at = descEnd;
  }
  // Ends on a found center or when each section was counted; until then the step stays waiting for
  // further sections.
  if (me->section_count == last + 1 || vod_ready(me) != VOD_DATA_NONE) {
    DVBC_LOG("%s[VodDataManager.parseCISCONitData] flag_ready = %d \n", kTag, vod_ready(me));
    markDone(me);
  }
  return 0;
}

extern "C" int VodDataManager_parseAreaCode(void *owner, const uint8_t *data, int length) {
  VodDataManager *me = managerOf(owner, data);
  if (!me) return -1;
  const Section s(data, length);
  // No table id is checked here; the 12 bytes only ensure that the 4 of the area code at offset 8
  // exist.
  if (s.n < 12) {
    DVBC_LOG("%sERR!!!\n", kTag);
    return -1;
  }
  if (!waiting(me)) return 0;
  std::memcpy(me->area_code, s.p + 8, sizeof me->area_code);
  vod_setReady(me, VOD_DATA_READY);
  markDone(me);
  return 0;
}

// Picks entry `index`, counted from 0, of a semicolon-separated list. Example:
// "IPQAMPointList=2590.65;3550.66END" with index 1 gives frequency 0x35500 and service id 0x66.
// Returns -1 for text that cannot be read and -2 when the position is at the end of the list or
// the index is negative; the outputs are written only on success.
extern "C" int VodDataManager_parseIPQAMPointList(const char *text, int index, uint32_t *frequency,
                                                  uint32_t *symbolRate, uint8_t *modulation, uint16_t *serviceId) {
  if (!text) {
    DVBC_LOG("%sERR!!!\n", kTag);
    return -1;
  }
  const char *textEnd = text + std::strlen(text);
  const char *key = findText(text, textEnd, "IPQAMPointList");
  const char *equals = key ? static_cast<const char *>(std::memchr(key, '=', static_cast<size_t>(textEnd - key))) : nullptr;
  if (!equals) {
    DVBC_BREAKPOINT("%s[VodDataManager.parseIPQAMPointList] wrong parameter text='%s'\n", kBreak, text);
    return -1;
  }
  const char *end = findText(text, textEnd, "END");
  // Without an END mark the list runs to the end of the text.
  if (!end) end = textEnd;
  const char *at = equals + 1;
  for (int i = 0; i < index; ++i) {
    const char *separator =
        at < end ? static_cast<const char *>(std::memchr(at, ';', static_cast<size_t>(end - at))) : nullptr;
    if (!separator) {
      DVBC_BREAKPOINT("%s[VodDataManager.parseIPQAMPointList] no point %d in '%s' (list end at %d)\n", kBreak, index,
                      text, static_cast<int>(end - text));
      return -1;
    }
    at = separator + 1;
  }
  // A trailing semicolon leads here: the separator was found, but nothing follows it.
  if (at >= end || index < 0) {
    DVBC_LOG("%s[VodDataManager.parseIPQAMPointList] end of the list at %d\n", kTag, static_cast<int>(end - text));
    return -2;
  }
  int digits = 0;
  // The digits are hexadecimal and the value is shifted one digit up, so "3550" becomes 0x35500.
  const uint32_t f = readHex(at, end, digits) << 4;
  if (digits == 0) {
    DVBC_BREAKPOINT("%s[VodDataManager.parseIPQAMPointList] no frequency at point %d of '%s'\n", kBreak, index, text);
    return -1;
  }
  // Skips exactly one character, whatever it is, between frequency and service id. If no hex
  // digits follow, the service id is 0 and the call still succeeds.
  if (at < end) ++at;
  const uint16_t sid = static_cast<uint16_t>(readHex(at, end, digits));
  if (frequency) *frequency = f;
  // Symbol rate and modulation are not in the text; each point gets these same fixed values. Any
  // output pointer may be null.
  if (symbolRate) *symbolRate = 0x0068750;
  if (modulation) *modulation = 3;
  if (serviceId) *serviceId = sid;
  return 0;
}
