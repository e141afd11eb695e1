// The CDCA glue's private-data filter table over the DVB core's local demultiplexer.
//
// Lock order: the table lock is the innermost lock of this file. It is held only while a slot
// is read or written, never across a call into the demultiplexer or the kernel: setting,
// releasing and clearing decide under it, call dvb_local_add_filter/remove_filter after it is
// released, and record the new index under it again (if the slot changed meanwhile, the
// stale filter is removed instead). The section callback runs on the demultiplexer's delivery
// thread and takes the lock only to check and update its slot, then delivers to the kernel
// without it, so a demultiplexer that waits for its callbacks can never wait on this table.
#include "cdca_filter.h"

#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "ca_internal.h"
#include "cdca_host.h"
#include "cdca_kernel.h"
#include "dvbc_device.h"
#include "sdk_time.h"

namespace {

constexpr uint16_t kNoPid = 0x1FFF;

struct Slot {
  int filterIndex = -1;
  int handle = 0;
  int timeoutMs = 0;
  uint16_t pid = kNoPid;
  uint8_t used = 0;
  uint8_t requestId = 0;
  uint8_t match[16] = {};
  uint8_t mask[16] = {};
  uint8_t length = 0;
  uint8_t waitSeconds = 0;
  int64_t armedAt = 0;
  unsigned generation = 0;  // bumped at every change of pattern or owner
};

struct Table {
  std::mutex lock;
  std::array<Slot, CDCA_FILTER_SLOTS> slots;
  uint32_t nitRequired = 0, nitReceived = 0;
  bool nitComplete = false;
  uint16_t emmPid = kNoPid;
  Table() { resetLocked(); }
  void resetLocked() {
    for (int i = 0; i < CDCA_FILTER_SLOTS; ++i) {
      slots[i] = Slot{};
      slots[i].handle = i + 1;
    }
    nitRequired = nitReceived = 0;
    nitComplete = false;
  }
};

Table g_table;

bool isEcm(uint8_t tableId) { return tableId == 0x80 || tableId == 0x81; }

// Clears a slot as a release does; its armed index is returned for removal.
int clearSlot(Slot &s) {
  const int index = s.filterIndex;
  const int handle = s.handle;
  const unsigned generation = s.generation + 1;
  s = Slot{};
  s.handle = handle;
  s.generation = generation;
  return index;
}

int removeFilter(int index, const char *line) {
  if (index < 0) return 0;
  const int ret = static_cast<int>(static_cast<intptr_t>(ca_peer_dvbcore_localRemoveFilter(index)));
  if (ret < 0) CA_LOG(3, "%s", line);
  return ret;
}

// Arms slot `i` with the pattern it holds as of `generation`; the index is recorded only when
// the slot is still that pattern, else the new filter is taken back at once.
void arm(int i, unsigned generation, DvbSectionFilterParam param) {
  const int index = static_cast<int>(static_cast<intptr_t>(ca_peer_dvbcore_localAddFilter(&param)));
  {
    std::lock_guard<std::mutex> lock(g_table.lock);
    Slot &s = g_table.slots[i];
    if (s.generation == generation && s.used) {
      s.filterIndex = index;
      s.armedAt = sdk_time_getMs();
      return;
    }
  }
  removeFilter(index, "[MODCA][BASEDEMUX][CDSTBCA_SetPrivateDataFilter][transport_remove_filter]\n");
}

DvbSectionFilterParam requestOf(const Slot &s) {
  DvbSectionFilterParam p{};
  p.pid = s.pid;
  std::memcpy(p.match, s.match, sizeof p.match);
  std::memcpy(p.mask, s.mask, sizeof p.mask);
  if (isEcm(s.match[0])) {
    p.match[0] = 0x80;
    p.mask[0] = static_cast<uint8_t>(s.mask[0] & 0xFE);
  }
  p.callback = CAManager_cdca_notify_data;
  p.user = reinterpret_cast<void *>(static_cast<uintptr_t>(s.handle));
  p.control = 7;
  p.flags = 1;  // a section filter
  return p;
}

// The kernel's pattern in section positions (byte 0 at 0, byte j at j + 2).
void place(const uint8_t *kernel, uint8_t length, uint8_t out[16]) {
  std::memset(out, 0, 16);
  for (int j = 0; j < length; ++j) out[j == 0 ? 0 : j + 2] = kernel[j];
}

template <typename Pick>
int clearWhere(void *manager, Pick pick, const char *line) {
  if (!manager) return -1;
  std::vector<int> stale;
  {
    std::lock_guard<std::mutex> lock(g_table.lock);
    for (Slot &s : g_table.slots)
      if (s.used && pick(s)) stale.push_back(clearSlot(s));
  }
  for (int index : stale) removeFilter(index, line);
  return 0;
}

}  // namespace

extern "C" uint8_t CDSTBCA_SetPrivateDataFilter(uint8_t requestId, const uint8_t *filter, const uint8_t *mask,
                                                uint8_t length, uint16_t pid, uint8_t waitSeconds) {
  ca::ManagerUse m;
  if (!m || !filter || !mask) {
    CA_LOG(3, "[MODCA][BASEDEMUX][CDSTBCA_SetPrivateDataFilter]  me:0x%x, pbyFilter:0x%x, pbyMask:0x%x\n",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(m.get())),
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(filter)),
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(mask)));
    return 0;
  }
  if (length > CDCA_FILTER_PATTERN_MAX) {
    CA_LOG(3, "[MODCA][BASEDEMUX][CDSTBCA_SetPrivateDataFilter] byLen:%d too long!\n", length);
    return 0;
  }
  uint8_t match[16], maskAt[16];
  place(filter, length, match);
  place(mask, length, maskAt);
  const int64_t now = sdk_time_getMs();
  int target = -1, stale = -1;
  unsigned generation = 0;
  DvbSectionFilterParam request{};
  {
    std::lock_guard<std::mutex> lock(g_table.lock);
    Slot *found = nullptr;
    for (Slot &s : g_table.slots)
      if (s.used && s.requestId == requestId && s.pid == pid) {
        found = &s;
        break;
      }
    if (found) {
      bool same = found->length == length;
      if (same && length > 0 && isEcm(filter[0])) {
        // The ECM table id the kernel asks for next comes back in byte 0 as equal.
        found->match[0] = filter[0];
        found->mask[0] = mask[0];
      }
      for (int p = 0; same && p < 16; ++p) same = found->match[p] == match[p] && found->mask[p] == maskAt[p];
      found->waitSeconds = waitSeconds;
      found->timeoutMs = waitSeconds * 1000;
      if (same && found->filterIndex >= 0) {
        found->armedAt = now;
        CA_LOG(7, "[MODCA][BASEDEMUX][CDSTBCA_SetPrivateDataFilter] The Same Filter\n");
        return 1;
      }
      if (!same) {
        found->length = length;
        std::memcpy(found->match, match, 16);
        std::memcpy(found->mask, maskAt, 16);
        stale = found->filterIndex;
        found->filterIndex = -1;
        ++found->generation;
      }
      target = static_cast<int>(found - g_table.slots.data());
    } else {
      for (Slot &s : g_table.slots) {
        if (s.used) continue;
        s.used = 1;
        s.armedAt = now;
        s.length = length;
        s.requestId = requestId;
        s.waitSeconds = waitSeconds;
        s.timeoutMs = waitSeconds * 1000;
        s.pid = pid;
        std::memcpy(s.match, match, 16);
        std::memcpy(s.mask, maskAt, 16);
        ++s.generation;
        target = static_cast<int>(&s - g_table.slots.data());
        break;
      }
      if (target < 0) return 1;  // all eight in use: nothing armed
    }
    generation = g_table.slots[target].generation;
    request = requestOf(g_table.slots[target]);
  }
  removeFilter(stale, "[MODCA][BASEDEMUX][CDSTBCA_SetPrivateDataFilter][transport_remove_filter]\n");
  arm(target, generation, request);
  return 1;
}

extern "C" void CDSTBCA_ReleasePrivateDataFilter(uint8_t requestId, uint16_t pid) {
  int index = -1;
  {
    std::lock_guard<std::mutex> lock(g_table.lock);
    for (Slot &s : g_table.slots)
      if (s.used && s.requestId == requestId && s.pid == pid) {
        index = clearSlot(s);
        break;
      }
  }
  removeFilter(index, "[MODCA][BASEDEMUX][CDSTBCA_ReleasePrivateDataFilter] transport_remove_filter\n");
}

extern "C" int CAManager_cdca_notify_data(void *context, const uint8_t *section, int length) {
  if (!section || length < 3) return -1;
  const int handle = static_cast<int>(reinterpret_cast<uintptr_t>(context));
  const uint8_t tableId = section[0];
  // The card status is read first: it takes the manager, never under the table lock.
  const int cardStatus = isEcm(tableId) ? CAManager_cdca_card_status() : 0;
  uint8_t requestId = 0;
  uint16_t pid = 0;
  {
    std::lock_guard<std::mutex> lock(g_table.lock);
    Slot *slot = nullptr;
    for (Slot &s : g_table.slots)
      if (s.used && s.handle == handle && s.filterIndex >= 0) {
        slot = &s;
        break;
      }
    if (!slot) return -1;
    const int last = slot->length <= 1 ? slot->length : slot->length + 2;
    if (last > length) return -1;
    for (int p = 0; p < last; ++p)
      if ((section[p] ^ slot->match[p]) & slot->mask[p]) return -1;
    if (isEcm(tableId) && cardStatus != 0) {
      CA_LOG(7, "[MODCA][BASEDEMUX[CAManager_cdca_notify_data]Card status :%d\n", cardStatus);
      return -1;
    }
    requestId = slot->requestId;
    pid = slot->pid;
    if (isEcm(tableId)) {
      // One ECM per arming: the next passes once the kernel sets the slot again.
      slot->match[0] = 0xFF;
      slot->mask[0] = 0xFF;
    } else if (tableId == 0x40 && length >= 8) {
      const int lastSection = section[7] % 32;
      g_table.nitRequired = lastSection == 31 ? 0xFFFFFFFFu : (1u << (lastSection + 1)) - 1;
      g_table.nitReceived |= 1u << (section[6] % 32);
      if (g_table.nitRequired == g_table.nitReceived) g_table.nitComplete = true;
    }
  }
  CDCASTB_DeliverSection(requestId, 0, pid, section, static_cast<uint16_t>(length > 0xFFFF ? 0xFFFF : length));
  return 0;
}

extern "C" int CAManager_cdca_clear_ecmfilter(void *manager) {
  return clearWhere(
      manager, [](const Slot &s) { return isEcm(s.match[0]) || s.match[0] == 0xFF; },
      "[MODCA][BASEDEMUX][CAManager_cdca_clear_ecmfilter] transport_remove_filter\n");
}

extern "C" int CAManager_cdca_clear_emmfilter(void *manager) {
  uint16_t emmPid;
  {
    std::lock_guard<std::mutex> lock(g_table.lock);
    emmPid = g_table.emmPid;
  }
  return clearWhere(
      manager, [emmPid](const Slot &s) { return s.match[0] >= 0x82 && s.match[0] <= 0x8F && s.pid != emmPid; },
      "[MODCA][BASEDEMUX][CAManager_cdca_clear_emmfilter] transport_remove_filter\n");
}

extern "C" void CdcaFilter_setEmmPid(uint16_t pid) {
  std::lock_guard<std::mutex> lock(g_table.lock);
  g_table.emmPid = pid;
}

extern "C" void CdcaFilter_reset(void) {
  std::lock_guard<std::mutex> lock(g_table.lock);
  g_table.resetLocked();
}

extern "C" int CdcaFilter_nitCleanup(void) {
  int index = -1;
  {
    std::lock_guard<std::mutex> lock(g_table.lock);
    if (!g_table.nitComplete) return 0;
    g_table.nitComplete = false;
    for (Slot &s : g_table.slots)
      if (s.used && s.match[0] == 0x40) {
        index = s.filterIndex;
        s.filterIndex = -1;
        ++s.generation;
        break;
      }
    g_table.nitRequired = g_table.nitReceived = 0;
  }
  removeFilter(index, "[MODCA][BASEDEMUX][CAManager_cdca_procEvent] transport_remove_filter\n");
  return 1;
}

extern "C" int CdcaFilter_slot(int index, CdcaFilterSlotView *out) {
  if (index < 0 || index >= CDCA_FILTER_SLOTS || !out) return -1;
  std::lock_guard<std::mutex> lock(g_table.lock);
  const Slot &s = g_table.slots[index];
  out->filterIndex = s.filterIndex;
  out->handle = s.handle;
  out->used = s.used;
  out->requestId = s.requestId;
  out->length = s.length;
  out->pid = s.pid;
  std::memcpy(out->match, s.match, 16);
  std::memcpy(out->mask, s.mask, 16);
  out->armedAt = s.armedAt;
  return 0;
}
