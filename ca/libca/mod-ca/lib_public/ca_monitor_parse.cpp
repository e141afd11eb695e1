// The section callbacks of the CA monitors and the CA descriptor extraction of the CAT and the
// PMT. Sections come from the tuner: every read goes through one bounded view of the section
// (section_length against the bytes given, descriptor and loop lengths against what is left,
// the CRC kept out of every walk). The tracking state of a table is written under its
// monitor's lock; the kernel adapter, the prompts and the card judgement are called after it
// is released. A section that arrives while its monitor's filter is closed (one the
// demultiplexer had under way when the filter went) is dropped, so that it cannot fill the
// state that the filter's removal has just reset. A callback holds a use of the manager record
// and handles the section only when its owner is the live record: a section delivered while
// the record is being deleted is dropped instead of reaching freed memory.
#include "ca_monitor.h"

#include <cstring>
#include <mutex>

#include "ca_internal.h"
#include "ca_smartcard.h"
#include "ca_widget.h"
#include "configure.h"

namespace {

constexpr uint8_t kCaDescriptorTag = 0x09;
constexpr int kDefaultOperator = 62;
constexpr int kOperatorKeepsPrompt = 15;

// A long-form section as read from the tuner: the bytes of the section itself (3 +
// section_length, never past what was given) and the end of its body (before the CRC).
struct SectionView {
  const uint8_t *bytes = nullptr;
  int size = 0;     // 3 + section_length
  int bodyEnd = 0;  // size - 4
  bool ok = false;

  SectionView(const uint8_t *data, int length) {
    if (!data || length < 12) return;
    const int sectionLength = ((data[1] & 0x0F) << 8) | data[2];
    if (sectionLength + 3 > length || sectionLength + 3 < 12) return;
    bytes = data;
    size = sectionLength + 3;
    bodyEnd = size - 4;
    ok = true;
  }
  uint8_t tableId() const { return bytes[0]; }
  uint16_t extension() const { return static_cast<uint16_t>((bytes[3] << 8) | bytes[4]); }
  uint8_t version() const { return bytes[5] & 0x3E; }
  uint8_t number() const { return bytes[6]; }
  uint8_t last() const { return bytes[7]; }
  uint32_t crc() const {
    const uint8_t *c = bytes + size - 4;
    return (uint32_t{c[0]} << 24) | (uint32_t{c[1]} << 16) | (uint32_t{c[2]} << 8) | c[3];
  }
};

uint16_t u16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Walks the descriptors in [from, to): calls `each(tag, payload, payloadLength)` for every one
// that fits; stops at the first that does not, or when `each` answers false. False when the
// loop held a descriptor running past its end.
template <typename F>
bool walkDescriptors(const uint8_t *bytes, int from, int to, F each) {
  int at = from;
  while (at + 2 <= to) {
    const int length = bytes[at + 1];
    if (at + 2 + length > to) return false;
    if (!each(bytes[at], bytes + at + 2, length)) return true;
    at += 2 + length;
  }
  return true;
}

// Every descriptor of [from, to) ends inside it.
bool descriptorsFit(const uint8_t *bytes, int from, int to) {
  int at = from;
  while (at + 2 <= to) at += 2 + bytes[at + 1];
  return at == to;
}

// The CAT's descriptors, or the PMT's programme info, streams and their descriptors, all end
// inside the section's body.
bool loopsFit(const SectionView &s) {
  if (s.tableId() != 0x02) return descriptorsFit(s.bytes, 8, s.bodyEnd);
  if (s.bodyEnd < 12) return false;
  const int infoEnd = 12 + (((s.bytes[10] & 0x0F) << 8) | s.bytes[11]);
  if (infoEnd > s.bodyEnd || !descriptorsFit(s.bytes, 12, infoEnd)) return false;
  int at = infoEnd;
  while (at + 5 <= s.bodyEnd) {
    const int esEnd = at + 5 + (((s.bytes[at + 3] & 0x0F) << 8) | s.bytes[at + 4]);
    if (esEnd > s.bodyEnd || !descriptorsFit(s.bytes, at + 5, esEnd)) return false;
    at = esEnd;
  }
  return at == s.bodyEnd;
}

uint8_t expectedMask(uint8_t last) { return last >= 7 ? 0xFF : static_cast<uint8_t>((1u << (last + 1)) - 1); }
uint8_t sectionBit(uint8_t number) { return number < 8 ? static_cast<uint8_t>(1u << number) : 0; }

// Step 1: the section adds nothing to what is known of the table.
bool alreadyKnown(const CaSectionTrack &t, const SectionView &s, const uint32_t *crc) {
  if (!t.seen || t.version != s.version()) return false;
  if (crc && *crc != s.crc()) return false;
  return t.complete || (t.received & sectionBit(s.number()));
}

// Step 2: a new version forgets the sections received at the old one.
void noteVersion(CaSectionTrack &t, const SectionView &s, const char *name) {
  if (!t.seen || t.version == s.version()) return;
  CA_LOG(7, "[MODCA][CAMONITOR][%s]last version:0x%x, curr version:0x%x\n", name, t.version, s.version());
  t.received = 0;
  t.complete = 0;
}

// Steps 4 and 5: the section is stored as received.
void store(CaSectionTrack &t, int32_t &length, const SectionView &s, uint32_t *crc, const char *name) {
  t.version = s.version();
  if (crc) *crc = s.crc();
  length = s.size;
  t.seen = 1;
  t.expected = expectedMask(s.last());
  t.received |= sectionBit(s.number());
  t.complete = t.received == t.expected ? 1 : 0;
  const uint8_t *d = s.bytes;
  CA_LOG(7,
         "[MODCA][CAMONITOR][%s]data_pos:0x%x, check_pos:0x%x, completeflag:%d, time:%d, data:%02X %02X %02X %02X "
         "%02X %02X %02X %02X\n",
         name, t.received, t.expected, t.complete, ca::nowMs(), d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
}

bool cdcaSelected(const CAManager *m) {
  return m->cardCaType.load() == CA_TYPE_CDCA || m->currentCaType.load() == CA_TYPE_CDCA;
}

// PAT, NIT, SDT and BAT: tracking only.
int parsePlain(void *owner, const uint8_t *data, int length, uint8_t tableId, CaTrackedTable table, CaMonitorTable mon,
               const char *name) {
  const ca::ManagerUse use;  // the record stays alive while the section is handled
  auto *m = static_cast<CAManager *>(owner);
  if (!m || use.get() != m) return 0;
  const SectionView s(data, length);
  if (!s.ok || s.tableId() != tableId) return 0;
  std::lock_guard<std::mutex> lock(m->monitorLocks[mon]);
  if (m->filters[mon] < 0) return 0;
  CaSectionTrack &t = m->tracks[table];
  if (alreadyKnown(t, s, nullptr)) return 0;
  noteVersion(t, s, name);
  store(t, m->sectionLengths[table], s, nullptr, name);
  return 0;
}

int readOperator() {
  int32_t value = kDefaultOperator;
  ConfigureApi *api = Configure_getApi();
  if (!api || Configure_getValue(api, 2, &value) != 0) value = kDefaultOperator;
  return value;
}

// The EMM list of a CAT section (the caller holds the CAT monitor's lock).
int extractEmms(CAManager *m, const SectionView &s) {
  CA_LOG(7, "[MODCA][CAMONITOR][CAManager_preparse_cat] CAT memset!\n");
  std::memset(m->emms, 0, sizeof m->emms);
  int count = 0;
  int result = 0;
  walkDescriptors(s.bytes, 8, s.bodyEnd, [&](uint8_t tag, const uint8_t *p, int n) {
    if (tag != kCaDescriptorTag || n < 4) return true;
    const uint16_t system = u16(p);
    const uint16_t pid = u16(p + 2) & 0x1FFF;
    m->emms[count] = {system, pid};
    CA_LOG(7, "[MODCA][CAMONITOR]\t[CAT INFO] systemId:0x%x, EmmPid:0x%x\n", system, pid);
    if (++count >= CA_ECM_ENTRIES) {
      CA_LOG(3, "[MODCA][CAMONITOR][CAManager_preparse_cat] emmcnt\n");
      result = -1;
      return false;
    }
    return true;
  });
  return result;
}

// The three ECM lists and the first ECM PID of a PMT section (the caller holds the PMT
// monitor's lock).
int extractEcms(CAManager *m, const SectionView &s) {
  CA_LOG(7, "[MODCA][CAMONITOR][CAManager_preparse_pmt] PMT memset!\n");
  std::memset(m->programEcms, 0, sizeof m->programEcms);
  std::memset(m->audioEcms, 0, sizeof m->audioEcms);
  std::memset(m->videoEcms, 0, sizeof m->videoEcms);
  const int infoLength = ((s.bytes[10] & 0x0F) << 8) | s.bytes[11];
  const int infoEnd = 12 + infoLength;
  if (infoEnd > s.bodyEnd) return -1;
  int result = 0;
  int programCount = 0;
  walkDescriptors(s.bytes, 12, infoEnd, [&](uint8_t tag, const uint8_t *p, int n) {
    if (tag != kCaDescriptorTag || n < 4) return true;
    const uint16_t system = u16(p);
    const uint16_t pid = u16(p + 2) & 0x1FFF;
    m->firstEcmPid.store(pid);
    m->programEcms[programCount] = {system, pid};
    CA_LOG(7, "[MODCA][CAMONITOR][CAManager_preparse_pmt][PMT Program Info] systemId:0x%x, ecmpid:0x%x\n", system,
           pid);
    if (++programCount >= CA_ECM_ENTRIES) {
      CA_LOG(3, "[MODCA][CAMONITOR][CAManager_preparse_pmt] ecmcnt:%d error!\n", programCount);
      result = -1;
      return false;
    }
    return true;
  });
  if (result != 0) return result;
  const uint16_t audioPid = m->audioPid.load();
  const uint16_t videoPid = m->videoPid.load();
  int audioCount = 0;
  int videoCount = 0;
  int at = infoEnd;
  while (result == 0 && at + 5 <= s.bodyEnd) {
    const uint16_t streamPid = u16(s.bytes + at + 1) & 0x1FFF;
    const int esLength = ((s.bytes[at + 3] & 0x0F) << 8) | s.bytes[at + 4];
    const int esEnd = at + 5 + esLength;
    if (esEnd > s.bodyEnd) return -1;
    walkDescriptors(s.bytes, at + 5, esEnd, [&](uint8_t tag, const uint8_t *p, int n) {
      if (tag != kCaDescriptorTag || n < 4) return true;
      const uint16_t system = u16(p);
      const uint16_t pid = u16(p + 2) & 0x1FFF;
      m->firstEcmPid.store(pid);
      if (streamPid == audioPid) {
        m->audioEcms[audioCount] = {system, pid};
        if (++audioCount >= CA_ECM_ENTRIES) {
          CA_LOG(3, "[MODCA][CAMONITOR][CAManager_preparse_pmt] aecmcnt error!\n");
          result = -1;
        }
      }
      if (result == 0 && streamPid == videoPid) {
        m->videoEcms[videoCount] = {system, pid};
        if (++videoCount >= CA_ECM_ENTRIES) {
          CA_LOG(3, "[MODCA][CAMONITOR][CAManager_preparse_pmt] vecmcnt error!\n");
          result = -1;
        }
      }
      CA_LOG(7,
             "[MODCA][CAMONITOR][CAManager_preparse_pmt][PMT Es Info] systemId:0x%04x, ecmpid:0x%x, pid:0x%x, "
             "a_pid:0x%x, aecmcnt:%d, v_pid:0x%x, vecmcnt:%d\n",
             system, pid, streamPid, audioPid, audioCount, videoPid, videoCount);
      return result == 0;
    });
    at = esEnd;
  }
  return result;
}

}  // namespace

// ---- CAT ----------------------------------------------------------------------------------

extern "C" int CAManager_parseCAT(void *owner, const uint8_t *data, int length) {
  const ca::ManagerUse use;  // the record stays alive while the section is handled
  auto *m = static_cast<CAManager *>(owner);
  if (!m || use.get() != m) return 0;
  const SectionView s(data, length);
  if (!s.ok || s.tableId() != 0x01 || !loopsFit(s)) return 0;
  int action = 0;
  int result = 0;
  {
    std::lock_guard<std::mutex> lock(m->monitorLocks[CA_MON_CAT]);
    if (m->filters[CA_MON_CAT] < 0) return 0;
    CaSectionTrack &t = m->tracks[CA_TRK_CAT];
    if (alreadyKnown(t, s, &m->catCrc)) return 0;
    noteVersion(t, s, "CAManager_parseCAT");
    result = extractEmms(m, s);
    action = t.seen ? 2 : 0;
    store(t, m->sectionLengths[CA_TRK_CAT], s, &m->catCrc, "CAManager_parseCAT");
  }
  if (cdcaSelected(m) && g_caManagerSteps.cdcaCatCtrl) g_caManagerSteps.cdcaCatCtrl(action, s.bytes, s.size);
  return result < 0 ? result : 0;
}

extern "C" int CAManager_preparse_cat(const uint8_t *data, int length) {
  ca::ManagerUse m;
  if (!m) return -1;
  if (!data || length < 9) return -1;
  const SectionView s(data, length);
  if (!s.ok || s.tableId() != 0x01 || !loopsFit(s)) return -1;
  std::lock_guard<std::mutex> lock(m->monitorLocks[CA_MON_CAT]);
  return extractEmms(m.get(), s);
}

// ---- PMT ----------------------------------------------------------------------------------

extern "C" int CAManager_parsePMT(void *owner, const uint8_t *data, int length) {
  const ca::ManagerUse use;  // the record stays alive while the section is handled
  auto *m = static_cast<CAManager *>(owner);
  if (!m || use.get() != m) return 0;
  const SectionView s(data, length);
  if (!s.ok || s.tableId() != 0x02 || s.extension() != m->serviceId.load() || !loopsFit(s)) return 0;
  if (!Configure_getApi()) return 0;
  bool judge = false;
  bool clearService = false;
  int operatorCode = kDefaultOperator;
  int action = 0;
  int result = 0;
  {
    std::lock_guard<std::mutex> lock(m->pmtLock);
    if (m->filters[CA_MON_PMT] < 0) return 0;
    CaSectionTrack &t = m->tracks[CA_TRK_PMT];
    if (alreadyKnown(t, s, &m->pmtCrc)) return 0;
    operatorCode = readOperator();
    noteVersion(t, s, "CAManager_parsePMT");
    const uint16_t pmtPid = m->pmtPid.load();
    if (m->serviceType.load() == 6 && pmtPid == m->lastPmtPidSeen && s.version() == m->lastPmtVersion) return 0;
    m->lastPmtPidSeen = pmtPid;
    m->lastPmtVersion = s.version();
    m->firstEcmPid.store(0);
    result = extractEcms(m, s);
    judge = true;
    clearService = m->firstEcmPid.load() == 0;
    int copy = s.size;
    if (copy > CA_PMT_COPY) {
      CA_LOG(3, "[MODCA][CAMONITOR][CAManager_parsePMT] len0:%d, error!\n", s.size);
      copy = CA_PMT_COPY;
    }
    std::memcpy(m->pmtCopy, s.bytes, static_cast<size_t>(copy));
    m->pmtPending = 1;
    action = t.seen ? 2 : 0;
    store(t, m->sectionLengths[CA_TRK_PMT], s, &m->pmtCrc, "CAManager_parsePMT");
  }
  if (judge) CAManager_smartcard_judge_badcard(m);
  if (clearService) {
    CA_LOG(7, "[MODCA][CAMONITOR][CAManager_parsePMT]me->operator_name:%d\n", operatorCode);
    if (operatorCode != kOperatorKeepsPrompt) CA_prompt_hide();
  }
  if (cdcaSelected(m) && g_caManagerSteps.cdcaPmtCtrl) g_caManagerSteps.cdcaPmtCtrl(action, s.bytes, s.size);
  return result < 0 ? result : 0;
}

extern "C" int CAManager_preparse_pmt(const uint8_t *data, int length) {
  ca::ManagerUse m;
  if (!m) return -1;
  const SectionView s(data, length);
  if (!s.ok || s.tableId() != 0x02 || !loopsFit(s)) return -1;
  std::lock_guard<std::mutex> lock(m->pmtLock);
  return extractEcms(m.get(), s);
}

extern "C" int CAManager_parsedataDesc_PMT(void *owner, const uint8_t *data, int length) {
  const ca::ManagerUse use;  // the record stays alive while the section is handled
  auto *m = static_cast<CAManager *>(owner);
  if (!m || use.get() != m) return 0;
  const SectionView s(data, length);
  if (!s.ok || s.tableId() != 0x02 || s.extension() != m->privatePmtProgram) return 0;
  {
    std::lock_guard<std::mutex> lock(m->privatePmtLock);
    CaSectionTrack &t = m->privatePmtTrack;
    if (alreadyKnown(t, s, nullptr)) return 0;
    noteVersion(t, s, "CAManager_parsedataDesc_PMT");
    store(t, m->privatePmtLength, s, nullptr, "CAManager_parsedataDesc_PMT");
  }
  if (cdcaSelected(m) && g_caManagerSteps.cdcaDataDecryPmtCtrl) g_caManagerSteps.cdcaDataDecryPmtCtrl(0, s.bytes, s.size);
  return 0;
}

// ---- Tracking only ------------------------------------------------------------------------

extern "C" int CAManager_parsePAT(void *owner, const uint8_t *data, int length) {
  return parsePlain(owner, data, length, 0x00, CA_TRK_PAT, CA_MON_PAT, "CAManager_parsePAT");
}
extern "C" int CAManager_parseSDT(void *owner, const uint8_t *data, int length) {
  return parsePlain(owner, data, length, 0x42, CA_TRK_SDT, CA_MON_SDT, "CAManager_parseSDT");
}
extern "C" int CAManager_parseNIT(void *owner, const uint8_t *data, int length) {
  return parsePlain(owner, data, length, 0x40, CA_TRK_NIT, CA_MON_NIT, "CAManager_parseNIT");
}
extern "C" int CAManager_parseBAT(void *owner, const uint8_t *data, int length) {
  return parsePlain(owner, data, length, 0x4A, CA_TRK_BAT, CA_MON_BAT, "CAManager_parseBAT");
}

// ---- EIT ----------------------------------------------------------------------------------

namespace {

bool bitSet(const uint8_t *mask, int n) { return (mask[n / 8] >> (n % 8)) & 1; }
void setBit(uint8_t *mask, int n) { mask[n / 8] = static_cast<uint8_t>(mask[n / 8] | (1u << (n % 8))); }

}  // namespace

extern "C" int CAManager_parseEIT(void *owner, const uint8_t *data, int length) {
  const ca::ManagerUse use;  // the record stays alive while the section is handled
  auto *m = static_cast<CAManager *>(owner);
  if (!m || use.get() != m) return 0;
  const SectionView s(data, length);
  if (!s.ok || s.tableId() == 0) return 0;
  if (s.extension() != m->serviceId.load()) {
    CA_LOG(7, "[MODCA][CAMONITOR][CAManager_parseEIT] serviceid error!\n");
    return 0;
  }
  std::lock_guard<std::mutex> lock(m->monitorLocks[CA_MON_EIT]);
  if (m->filters[CA_MON_EIT] < 0) return 0;
  CaEitSlot *slot = nullptr;
  for (CaEitSlot &e : m->eitSlots)
    if (e.tableId == s.tableId()) slot = &e;
  if (!slot)
    for (CaEitSlot &e : m->eitSlots)
      if (e.tableId == 0) {
        slot = &e;
        break;
      }
  if (!slot) {
    CA_LOG(3, "[MODCA][CAMONITOR][CAManager_parseEIT] CAM_EIT_MAX error!\n");
    return -1;
  }
  const int number = s.number();
  if (slot->seen && slot->version == s.version() && (slot->complete || bitSet(slot->received, number))) return 0;
  if (slot->seen && slot->version != s.version()) {
    CA_LOG(7, "[MODCA][CAMONITOR][CAManager_parseEIT] EIT memset!\n");
    std::memset(slot->received, 0, sizeof slot->received);
    slot->complete = 0;
  }
  slot->tableId = s.tableId();
  slot->version = s.version();
  slot->length = static_cast<uint32_t>(s.size);
  slot->seen = 1;
  std::memset(slot->expected, 0, sizeof slot->expected);
  const bool schedule = s.tableId() >= 0x50;
  for (int n = 0; n <= s.last(); ++n)
    if (!schedule || n % 8 == 0) setBit(slot->expected, n);
  setBit(slot->received, number);
  // Complete once every expected section is in (a schedule's other sections of a segment are
  // received but not waited for).
  bool complete = true;
  for (size_t i = 0; i < sizeof slot->expected; ++i)
    if ((slot->received[i] & slot->expected[i]) != slot->expected[i]) complete = false;
  slot->complete = complete ? 1 : 0;
  CA_LOG(7, "[MODCA][CAMONITOR][CAManager_parseEIT]table_id:0x%x, section:%d, last:%d, completeflag:%d\n", s.tableId(),
         number, s.last(), slot->complete);
  return 0;
}
