// The CA monitors' filters on the DVB core's local demultiplexer ("dvbcore" slots 52 and 53):
// which filter each kind opens, when an absent one is due again, and the reset of a table's
// tracking when its filter goes. Adding and removing a monitor's filter is serialised by its
// operation lock; its index and tracking state sit under its tracking lock, which the section
// callbacks take too, and which is never held while the demultiplexer is called.
#include "ca_monitor.h"

#include <cstring>
#include <mutex>

#include "ca_internal.h"
#include "dvbc_device.h"

namespace {

// How long an absent filter waits after its last attempt.
enum class Retry {
  Cat,    // more than the CAT gap (5,000 ms after a failed add)
  Pmt,    // at least the PMT gap (1,000 ms after a failed add, 0 after a successful one)
  Eit,    // more than the EIT gap (the same values)
  Second  // more than 1,000 ms
};

constexpr uint16_t kServicePmtPid = 0xFFFF;  // the PMT PID of the current service
constexpr int kNoTrack = -1;

struct MonitorRow {
  int kind;
  CaMonitorTable table;
  int track;  // CaTrackedTable, or kNoTrack (EIT)
  uint16_t pid;
  uint8_t tableId;
  bool matchServiceId;  // section bytes 3 and 4 hold the current service id
  uint8_t control;      // the local demultiplexer's filter control flags
  Retry retry;
  bool serviceOnly;  // opened only while a service is open
  DvbFilterCallback callback;
  const char *name;
};

constexpr MonitorRow kMonitors[] = {
    {CA_MONITOR_CAT, CA_MON_CAT, CA_TRK_CAT, 0x0001, 0x01, false, 6, Retry::Cat, false, CAManager_parseCAT, "cat"},
    {CA_MONITOR_PAT, CA_MON_PAT, CA_TRK_PAT, 0x0000, 0x00, false, 0, Retry::Second, false, CAManager_parsePAT, "pat"},
    {CA_MONITOR_PMT, CA_MON_PMT, CA_TRK_PMT, kServicePmtPid, 0x02, false, 0, Retry::Pmt, true, CAManager_parsePMT,
     "pmt"},
    {CA_MONITOR_SDT, CA_MON_SDT, CA_TRK_SDT, 0x0011, 0x42, false, 0, Retry::Second, false, CAManager_parseSDT, "sdt"},
    {CA_MONITOR_EIT, CA_MON_EIT, kNoTrack, 0x0012, 0x4E, true, 0, Retry::Eit, true, CAManager_parseEIT, "eit"},
    {CA_MONITOR_NIT, CA_MON_NIT, CA_TRK_NIT, 0x0010, 0x40, false, 0, Retry::Second, false, CAManager_parseNIT, "nit"},
    {CA_MONITOR_BAT, CA_MON_BAT, CA_TRK_BAT, 0x0011, 0x4A, false, 0, Retry::Second, false, CAManager_parseBAT, "bat"},
};

constexpr int64_t kSecondGap = 1000;
constexpr int64_t kCatFailedGap = 5000;
constexpr int kGapCat = 0, kGapPmt = 1, kGapEit = 2;

bool selected(const MonitorRow &row, int kind) { return kind == CA_MONITOR_ALL || kind == row.kind; }

// The PMT's tracking lock is the record's PMT lock, which the tick takes for the PMT copy.
std::mutex &trackLock(CAManager *m, CaMonitorTable table) {
  return table == CA_MON_PMT ? m->pmtLock : m->monitorLocks[table];
}

int gapIndex(Retry r) { return r == Retry::Cat ? kGapCat : r == Retry::Pmt ? kGapPmt : kGapEit; }

bool due(const CAManager *m, const MonitorRow &row, int64_t now) {
  const int64_t since = now - m->attemptTimes[row.table].load();
  switch (row.retry) {
    case Retry::Cat:
      return since > m->retryGaps[kGapCat];
    case Retry::Pmt:
      return since >= m->retryGaps[kGapPmt];
    case Retry::Eit:
      return since > m->retryGaps[kGapEit];
    case Retry::Second:
      break;
  }
  return since > kSecondGap;
}

int addFilter(CAManager *m, const MonitorRow &row) {
  void **dvbcore = ca::peerTable(kCaPeerDvbcore);
  if (!dvbcore || !dvbcore[52]) return -1;  // no local demultiplexer: the filter stays absent
  DvbSectionFilterParam p{};
  p.pid = row.pid == kServicePmtPid ? m->pmtPid.load() : row.pid;
  p.match[0] = row.tableId;
  p.mask[0] = 0xFF;
  if (row.matchServiceId) {
    const uint16_t service = m->serviceId.load();
    p.match[3] = static_cast<uint8_t>(service >> 8);
    p.match[4] = static_cast<uint8_t>(service);
    p.mask[3] = p.mask[4] = 0xFF;
  }
  p.control = row.control;
  p.flags = 1;  // a section filter
  p.user = m;
  p.callback = row.callback;
  return static_cast<int>(static_cast<intptr_t>(ca_peer_dvbcore_localAddFilter(&p)));
}

void resetTracking(CAManager *m, const MonitorRow &row) {
  if (row.track == kNoTrack) {
    std::memset(m->eitSlots, 0, sizeof m->eitSlots);
    return;
  }
  CaSectionTrack &t = m->tracks[row.track];
  t = CaSectionTrack{};
}

}  // namespace

extern "C" int CAManager_monitor_try_add(CAManager *m, int kind) {
  if (!m || m->demuxPaused.load()) return -1;
  for (const MonitorRow &row : kMonitors) {
    if (!selected(row, kind)) continue;
    if (row.serviceOnly && !m->serviceOpen.load()) continue;
    std::lock_guard<std::mutex> ops(m->monitorOps[row.table]);
    {
      std::lock_guard<std::mutex> lock(trackLock(m, row.table));
      if (m->filters[row.table] >= 0) continue;
    }
    const int64_t now = sdk_time_getMs();
    if (!due(m, row, now)) continue;
    m->attemptTimes[row.table].store(now);
    if (m->demuxPaused.load()) return -1;
    const int id = addFilter(m, row);
    {
      std::lock_guard<std::mutex> lock(trackLock(m, row.table));
      m->filters[row.table] = id;
    }
    if (row.retry != Retry::Second) {
      int64_t &gap = m->retryGaps[gapIndex(row.retry)];
      if (id < 0) gap = row.retry == Retry::Cat ? kCatFailedGap : kSecondGap;
      else if (row.retry != Retry::Cat) gap = 0;
    }
    CA_LOG(id < 0 ? 3 : 7, "[MODCA][CAMONITOR][CAManager_monitor_try_add] add %s pid:0x%x, index:%d, time:%d\n",
           row.name, row.pid == kServicePmtPid ? m->pmtPid.load() : row.pid, id, static_cast<int>(now));
  }
  return 0;
}

extern "C" int CAManager_monitor_clear(CAManager *m, int kind) {
  if (!m) return -1;
  for (const MonitorRow &row : kMonitors) {
    if (!selected(row, kind)) continue;
    std::lock_guard<std::mutex> ops(m->monitorOps[row.table]);
    int index = -1;
    {
      std::lock_guard<std::mutex> lock(trackLock(m, row.table));
      index = m->filters[row.table];
    }
    if (index < 0) continue;
    const int ret = static_cast<int>(static_cast<intptr_t>(ca_peer_dvbcore_localRemoveFilter(index)));
    CA_LOG(ret == 0 ? 7 : 3, "[MODCA][CAMONITOR][CAManager_monitor_clear] remove %s index:%d, nRet:%d, time:%d\n",
           row.name, index, ret, ca::nowMs());
    if (ret != 0) continue;  // kept: retried at the next clear
    {
      std::lock_guard<std::mutex> lock(trackLock(m, row.table));
      m->filters[row.table] = -1;
      resetTracking(m, row);
    }
    if (row.retry == Retry::Cat || row.retry == Retry::Pmt) m->retryGaps[gapIndex(row.retry)] = 0;
  }
  return 0;
}
