// The prompt manager: default and dynamic ".ttb" prompt files, the active dynamic entries of
// the current service and of all services, their schedules on the engine's ticks and page
// event 8430. Runs on the DVB core's event-loop thread.
#include "app_prompt.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app_text.h"
#include "dvb_byte_reader.h"
#include "dvb_misc.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"
#include "sdk_ffs.h"
#include "sdk_print.h"
#include "sdk_time.h"

using namespace appmgr;

namespace {

// An entry stands for all services only when both its tsid and its sid have this value.
constexpr uint16_t kAll = 0xFFFF;
// Set by AppPromptManager_serviceChanged and cleared once AppPromptManager_applyServiceChange has
// loaded the new service.
constexpr uint32_t kServicePending = 1u << 0;
// Set at the first successful time query and never cleared.
constexpr uint32_t kTimeKnown = 1u << 3;

// From this second on, the content record with this index is the one in force.
struct PromptTime {
  int64_t seconds;
  uint16_t content;
};

// The schedule of one prompt id. The position field counts the times already reached, so the
// content in force is times[position - 1], and 0 means that none has started.
struct Control {
  uint16_t id = 0;
  uint16_t contentCount = 0;
  // Byte offset of the first content record in the prompt file; the texts themselves are not kept
  // in memory.
  size_t firstContent = 0;
  uint16_t position = 0;
  // Kept in file order. The walks stop at the first time still to come, so they rely on ascending
  // times.
  std::vector<PromptTime> times;
  // Set when the timer passes a time, cleared when AppPromptManager_getCurrentIds hands out the
  // id.
  bool changed = false;
};

// One prompt file for one service or for all. The controls are filled only while the entry is
// active; otherwise just the ids and the path are held.
struct Dynamic {
  uint16_t tsid = 0, sid = 0;
  AppRegItem *item = nullptr;
  std::string path;
  std::vector<Control> controls;
};

struct DefaultContent {
  std::vector<std::pair<uint16_t, uint16_t>> services;
  size_t offset = 0;  // of the text length field
};

struct DefaultId {
  uint16_t id = 0;
  std::vector<DefaultContent> contents;
};

// An unopened file, an empty file and a failed read all give an empty vector, which the callers
// treat as no file.
std::vector<uint8_t> readFile(const std::string &path) {
  std::vector<uint8_t> bytes;
  int handle = sdk_ffs_app_open(path.c_str(), "r");
  if (handle <= 0) return bytes;
  int size = sdk_ffs_app_size(handle);
  if (size > 0) {
    bytes.resize(size_t(size));
    int got = sdk_ffs_app_read(handle, bytes.data(), size);
    // A short read shrinks the buffer to the bytes that really arrived.
    bytes.resize(size_t(got > 0 ? got : 0));
  }
  sdk_ffs_app_close(handle);
  return bytes;
}

// Each half byte is one decimal digit: 0x23 gives 2 * 10 + 3 = 23.
int bcd(uint8_t v) { return (v >> 4) * 10 + (v & 0x0F); }

int64_t utcSeconds(uint16_t mjd, uint8_t h, uint8_t m, uint8_t s) {
  uint16_t year = 0;
  uint8_t month = 0, day = 0;
  DvbTime_mjdToDate(mjd, &year, &month, &day);
  SdkTm tm{};
  tm.tm_year = year;  // already years since 1900
  // SdkTm counts months from 0, the converted date from 1.
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = bcd(h);
  tm.tm_min = bcd(m);
  tm.tm_sec = bcd(s);
  return sdk_mktime(&tm);
}

long long nowMs() { return static_cast<long long>(sdk_time_getMs()); }

// A reader over a file from offset on.
dvbread::Reader readerAt(const std::vector<uint8_t> &bytes, size_t offset) {
  dvbread::Reader r(bytes.data(), bytes.size());
  r.skip(offset);
  return r;
}

// A text at the reader's position (its 2-byte length first): the length, or the bytes copied.
int readText(dvbread::Reader &r, char *text, int size, int copy) {
  // With copy 0 a caller learns the length and can size its buffer, then calls again with copy
  // set. No terminator is added, and a text longer than size is cut.
  uint16_t length = uint16_t(r.u16());
  if (!r.ok()) return 0;
  size_t available = std::min<size_t>(length, r.left());  // a text cut by the end of the file
  if (!copy) return int(available);
  if (text == nullptr || size <= 0) return 0;
  size_t n = std::min<size_t>(available, size_t(size));
  std::memcpy(text, r.here(), n);
  return int(n);
}

}  // namespace

// Files enter through addPrompt, which stores an entry per service. The entries for the current
// service and for all services are loaded into the two active slots; the timer advances their
// schedules and broadcasts changes, and the getCurrent functions then fetch the ids and texts.
struct AppPromptManager {
  AppMgrEngine *engine = nullptr;
  std::string defaultPath;
  std::vector<DefaultId> defaults;
  // Elements 1 and 2 are matched against an entry's tsid and sid.
  uint16_t current[3] = {0, 0, 0};
  uint16_t pending[3] = {0, 0, 0};
  // Owns the entries. They are held by pointer so that the two active pointers below stay valid
  // when the vector grows.
  std::vector<std::unique_ptr<Dynamic>> list;
  Dynamic *activeCurrent = nullptr;
  Dynamic *activeAll = nullptr;
  // Next due check on the sdk_time_getMs clock, in milliseconds; 0 means none is set.
  int64_t nextCheck = 0;
  uint32_t flags = 0;

  // There is at most one entry per pair of ids, because addPrompt removes the old one before
  // adding.
  Dynamic *find(uint16_t tsid, uint16_t sid) {
    for (auto &d : list)
      if (d->tsid == tsid && d->sid == sid) return d.get();
    return nullptr;
  }
  // The active entry of the ids: the current service's, else the all-services one.
  Dynamic *active(uint16_t tsid, uint16_t sid) {
    if (activeCurrent && activeCurrent->tsid == tsid && activeCurrent->sid == sid) return activeCurrent;
    if (activeAll && activeAll->tsid == tsid && activeAll->sid == sid) return activeAll;
    return nullptr;
  }
  // Unloads the schedules and empties the slot but leaves the entry in the list, so it can be
  // loaded again from its path. It must run before an entry is erased, or a slot would dangle.
  void deactivate(Dynamic *d) {
    if (d == nullptr) return;
    d->controls.clear();
    if (activeCurrent == d) activeCurrent = nullptr;
    if (activeAll == d) activeAll = nullptr;
  }
  bool timeKnown() {
    if (!(flags & kTimeKnown)) {
      SdkTimeOfDay record{};
      if (dvbcore_getLocalTime(&record, nullptr) == 0) flags |= kTimeKnown;
    }
    return (flags & kTimeKnown) != 0;
  }
  int64_t utcNow() { return sdk_time_getWallClock(nullptr); }
};

extern "C" {

AppPromptManager *AppPromptManager_new(AppMgrEngine *engine) {
  auto *manager = new (std::nothrow) AppPromptManager;
  if (manager) manager->engine = engine;
  return manager;
}

void AppPromptManager_delete(AppPromptManager *manager) {
  if (manager == nullptr) return;
  AppPromptManager_clear(manager, APP_PROMPT_CLEAR_ALL, kAll, kAll);
  delete manager;
}

// The ids matter only for the dynamic and active modes. With all bits of APP_PROMPT_CLEAR_ALL set,
// every entry goes whatever the ids are.
int AppPromptManager_clear(AppPromptManager *m, int mode, uint16_t tsid, uint16_t sid) {
  if (m == nullptr) return 0;
  if (mode & APP_PROMPT_CLEAR_DEFAULT) {
    m->defaults.clear();
    m->defaultPath.clear();
  }
  if ((mode & APP_PROMPT_CLEAR_ALL) == APP_PROMPT_CLEAR_ALL) {
    m->activeCurrent = m->activeAll = nullptr;
    m->list.clear();
  } else if (mode & APP_PROMPT_CLEAR_DYNAMIC) {
    for (size_t i = 0; i < m->list.size(); ++i)
      if (m->list[i]->tsid == tsid && m->list[i]->sid == sid) {
        m->deactivate(m->list[i].get());
        m->list.erase(m->list.begin() + long(i));
        // The erase has shifted the later entries, and no second match can exist.
        break;
      }
  }
  // This mode only unloads the entry; it stays in the list.
  if (mode & APP_PROMPT_CLEAR_ACTIVE) m->deactivate(m->active(tsid, sid));
  return 1;
}

// Returns 0 for a file that is rejected or only clears, 1 when it is stored, and 2 when it was
// also loaded because its service is current or it covers all services. Only paths and offsets are
// kept, so the texts are read later from savedPath.
int AppPromptManager_addPrompt(AppPromptManager *m, const uint8_t *file, int length, AppRegItem *item,
                               const char *savedPath) {
  if (m == nullptr || file == nullptr || length <= 4) return 0;
  APPMGR_LOG("APPMANAGER.[prompt]addPrompt start %lld\n", nowMs());
  dvbread::Reader r(file, size_t(length));
  auto offset = [&] { return size_t(r.here() - file); };
  // The file starts with its own total length, which must match exactly.
  if (r.u32() != uint32_t(length)) return 0;
  const char *path = savedPath ? savedPath : "";
  if (r.u8() == 0) {
    AppPromptManager_clear(m, APP_PROMPT_CLEAR_DEFAULT, 0, 0);
    // 4 bytes of length, 1 of kind and 2 of count make 7, so such a file lists no prompts. The old
    // defaults are already gone, which makes it a way to withdraw them.
    if (length <= 7) {
      APPMGR_LOG(" invalidate default prompt, filename:%s, (length:%d)\n", path, length);
      return 0;
    }
    m->defaultPath = path;
    uint32_t ids = r.u16();
    for (uint32_t i = 0; i < ids && r.ok(); ++i) {
      DefaultId id;
      id.id = uint16_t(r.u16());
      uint32_t contents = r.u16();
      for (uint32_t c = 0; c < contents && r.ok(); ++c) {
        DefaultContent content;
        // Points at the 2-byte text length, where readText expects to start.
        content.offset = offset();
        r.skip(r.u16());
        uint32_t services = r.u16();
        for (uint32_t k = 0; k < services && r.has(4); ++k) {
          // Read into a variable first, because the order of two reads inside one argument list is
          // not fixed.
          uint16_t tsid = uint16_t(r.u16());
          content.services.emplace_back(tsid, uint16_t(r.u16()));
        }
        // Once the reader has failed, neither this content nor, below, its whole id is stored; ids
        // completed earlier remain.
        if (r.ok()) id.contents.push_back(std::move(content));
      }
      if (r.ok()) m->defaults.push_back(std::move(id));
    }
    return 1;
  }
  if (length < 9) return 0;  // too short to name its service
  uint16_t tsid = uint16_t(r.u16()), sid = uint16_t(r.u16());
  AppPromptManager_clear(m, APP_PROMPT_CLEAR_DYNAMIC, tsid, sid);
  // 9 bytes of header and a 2-byte count make 11: a file this short only removes the service's
  // entry, as done above.
  if (length <= 11) {
    APPMGR_LOG(" invalidate active prompt, filename:%s, (length:%d)\n", path, length);
    return 0;
  }
  auto entry = std::unique_ptr<Dynamic>(new (std::nothrow) Dynamic);
  if (!entry) return 0;
  entry->tsid = tsid;
  entry->sid = sid;
  entry->item = item;
  entry->path = path;
  m->list.push_back(std::move(entry));
  bool all = tsid == kAll && sid == kAll;
  if (all || (tsid == m->current[1] && sid == m->current[2])) {
    // The load reads the file from its saved path and not from the buffer, so it must already be
    // stored there. The result stays 2 even if the load fails.
    AppPromptManager_loadCurrentDynamic(m, tsid, sid, all ? 1 : 0);
    return 2;
  }
  return 1;
}

// Fills the active slot by parsing the entry's file. The slot stays null when there is no entry,
// the file cannot be read or it lists no ids; the last case still returns 1.
int AppPromptManager_loadCurrentDynamic(AppPromptManager *m, uint16_t tsid, uint16_t sid, int allServices) {
  if (m == nullptr) return 0;
  // A reference to the slot itself, so the assignment at the end changes the manager.
  Dynamic *&slot = allServices ? m->activeAll : m->activeCurrent;
  // Also empties the controls when the same entry is loaded again; otherwise its schedules would
  // be appended twice.
  m->deactivate(slot);
  Dynamic *entry = m->find(tsid, sid);
  if (entry == nullptr) return 0;
  std::vector<uint8_t> bytes = readFile(entry->path);
  if (bytes.empty()) return 0;
  // Skips the length (4), the kind (1), the tsid (2) and the sid (2), which addPrompt has already
  // checked.
  dvbread::Reader r = readerAt(bytes, 9);
  uint32_t ids = r.u16();
  if (ids == 0) {
    entry->controls.clear();
    return 1;
  }
  bool known = m->timeKnown();
  int64_t now = known ? m->utcNow() : 0;
  bool future = false;
  int64_t smallest = 0;
  for (uint32_t i = 0; i < ids && r.ok(); ++i) {
    Control c;
    c.id = uint16_t(r.u16());
    c.contentCount = uint16_t(r.u16());
    c.firstContent = size_t(r.here() - bytes.data());
    for (uint32_t k = 0; k < c.contentCount && r.ok(); ++k) {
      r.u16();
      r.skip(r.u16());
    }
    uint32_t times = r.u16();
    // A time record takes 7 bytes: a 2-byte date, hour, minute and second in BCD, and a 2-byte
    // content index.
    for (uint32_t k = 0; k < times && r.has(7); ++k) {
      uint16_t mjd = uint16_t(r.u16());
      uint8_t h = uint8_t(r.u8()), mi = uint8_t(r.u8()), s = uint8_t(r.u8());
      c.times.push_back({utcSeconds(mjd, h, mi, s), uint16_t(r.u16())});
    }
    // Times already past are skipped without marking a change. With times 100, 200, 300 and now
    // 250, position becomes 2, the content of 200 is in force and the next change is 50 seconds
    // away.
    if (known) {
      while (c.position < c.times.size() && c.times[c.position].seconds <= now) ++c.position;
      if (c.position < c.times.size()) {
        int64_t diff = c.times[c.position].seconds - now;
        if (!future || diff < smallest) smallest = diff;
        future = true;
      }
    }
    entry->controls.push_back(std::move(c));
  }
  // Set only after the whole file has been parsed.
  slot = entry;
  int64_t ms = int64_t(sdk_time_getMs());
  // Without a known time or a coming change, look again in half a second. Otherwise the check
  // moves only to an earlier moment, so that another active entry's sooner change is not missed.
  if (!known || !future)
    m->nextCheck = ms + 500;
  else if (m->nextCheck == 0 || ms + smallest * 1000 < m->nextCheck)
    m->nextCheck = ms + smallest * 1000;
  return 1;
}

// Only records the new service; the switch itself happens in AppPromptManager_applyServiceChange,
// on a timer tick or at the next query. Null ids record zeros as the pending service.
int AppPromptManager_serviceChanged(AppPromptManager *m, const uint16_t *ids) {
  if (m == nullptr) return 0;
  if (ids == nullptr) {
    std::memset(m->pending, 0, sizeof m->pending);
  } else if (ids[1] != kAll && ids[2] != kAll) {
    if (std::memcmp(ids, m->current, sizeof m->current) == 0) return 1;
    std::memcpy(m->pending, ids, sizeof m->pending);
    DVBC_LOG("[APPMANAGER]APPMANAGER.[prompt] serviceChanged -> %d.%d.%d\n", ids[0], ids[1], ids[2]);
  }
  m->flags |= kServicePending;
  m->nextCheck = int64_t(sdk_time_getMs()) + 500;
  return 1;
}

// The query functions and the timer call this first, so that they work on the new service. Without
// a pending change it does nothing.
void AppPromptManager_applyServiceChange(AppPromptManager *m) {
  if (m == nullptr || !(m->flags & kServicePending)) return;
  m->deactivate(m->activeCurrent);
  AppPromptManager_loadCurrentDynamic(m, m->pending[1], m->pending[2], 0);
  // Done even when the service has no entry, so that a prompt file arriving later is recognised as
  // the current service's and loaded at once.
  std::memcpy(m->current, m->pending, sizeof m->current);
  m->flags &= ~kServicePending;
}

int AppPromptManager_onTimer(AppPromptManager *m, int message, int kind, uintptr_t value) {
  if (m == nullptr) return 0;
  if (message == 1) {
    if (kind == 2 && value != 0) {
      // Here value is the address of the caller's deadline, which is only ever lowered.
      auto *due = reinterpret_cast<int64_t *>(value);
      if (m->nextCheck != 0 && m->nextCheck < *due) *due = m->nextCheck;
    } else if (kind == 3 && m->nextCheck != 0) {
      // Here value is an amount in milliseconds by which the stored deadline moves back.
      m->nextCheck -= int64_t(value);
    }
    return 0;
  }
  if (message != 0 || (m->activeCurrent == nullptr && m->activeAll == nullptr)) return 0;
  const int64_t start = int64_t(sdk_time_getMs());
  if (start < m->nextCheck) return 0;
  // Must come before the active pointers are read below, because it may replace activeCurrent.
  AppPromptManager_applyServiceChange(m);
  if (!m->timeKnown()) return 0;
  const int64_t now = m->utcNow();
  bool future = false;
  int64_t smallest = 0;
  for (Dynamic *entry : {m->activeCurrent, m->activeAll}) {
    if (entry == nullptr) continue;
    bool changed = false;
    for (Control &c : entry->controls) {
      // This schedule has run out; its last content stays in force.
      if (c.position >= c.times.size()) continue;
      if (c.times[c.position].seconds <= now) {
        c.changed = false;
        // Several times may have passed since the last tick. With times 100, 200, 300, position 1
        // and now 350, position goes to 3 and only the content of 300 is reported.
        while (c.position < c.times.size() && c.times[c.position].seconds <= now) {
          ++c.position;
          APPMGR_LOG("APPMANAGER.[prompt]AppPromptManager_onTimer ontime. tsid/serid/id = %d/%d/%d, pos:%d(count:%d), "
                     "time:%lld\n",
                     entry->tsid, entry->sid, c.id, c.position, int(c.times.size()),
                     static_cast<long long>(c.times[c.position - 1].seconds));
          c.changed = true;
        }
        changed = true;
      }
      if (c.position < c.times.size()) {
        int64_t diff = c.times[c.position].seconds - now;
        if (!future || diff < smallest) smallest = diff;
        future = true;
      }
    }
    if (changed) {
      // The receiver gets the service id, or -1 when the all-services entry changed.
      intptr_t parameter = entry == m->activeAll ? -1 : intptr_t(entry->sid);
      // One message covers all changed ids of an entry; the receiver can fetch them with
      // AppPromptManager_getCurrentIds.
      dvbcore_broadcastMessage(256, APP_PROMPT_CHANGED_EVENT, uintptr_t(parameter));
      APPMGR_LOG("APPMANAGER.[prompt] send prompt content changed msg = %d, tsid = 0x%x, serviceid = 0x%x\n",
                 APP_PROMPT_CHANGED_EVENT, entry->tsid, entry->sid);
    }
  }
  // The difference is in seconds and the clock in milliseconds, so a change 12 seconds away sets
  // the check 12000 ahead. With nothing to come, it is 5 seconds.
  m->nextCheck = start + (future ? smallest * 1000 : 5000);
  APPMGR_LOG("APPMANAGER.[prompt] procEvent nextchecktime = %lld, time_ms = %lld\n",
             static_cast<long long>(m->nextCheck), static_cast<long long>(start));
  return 0;
}

// Counts without clearing the marks, so it can be used to size the array for
// AppPromptManager_getCurrentIds.
int AppPromptManager_getCurrentIdCount(AppPromptManager *m, uint16_t tsid, uint16_t sid) {
  if (m == nullptr) return 0;
  AppPromptManager_applyServiceChange(m);
  Dynamic *entry = m->active(tsid, sid);
  if (entry == nullptr) return 0;
  return int(std::count_if(entry->controls.begin(), entry->controls.end(), [](const Control &c) { return c.changed; }));
}

// Handing out an id clears its mark. Ids that do not fit keep theirs: with three changed and size
// 2, this call returns 2 and the next one 1.
int AppPromptManager_getCurrentIds(AppPromptManager *m, uint16_t tsid, uint16_t sid, uint16_t *ids, int size) {
  if (m == nullptr || ids == nullptr) return 0;
  AppPromptManager_applyServiceChange(m);
  Dynamic *entry = m->active(tsid, sid);
  if (entry == nullptr) return 0;
  int n = 0;
  for (Control &c : entry->controls)
    if (c.changed && n < size) {
      ids[n++] = c.id;
      c.changed = false;
    }
  return n;
}

// Returns the text length when copy is 0, else the bytes copied; 0 also stands for every failure.
// Only isDefault 1 selects the default prompts.
int AppPromptManager_getCurrentIdContent(AppPromptManager *m, uint16_t tsid, uint16_t sid, uint16_t promptId,
                                         char *text, int size, int isDefault, int copy) {
  if (m == nullptr) return 0;
  if (isDefault == 1) {
    auto id = std::find_if(m->defaults.begin(), m->defaults.end(), [&](const DefaultId &d) { return d.id == promptId; });
    if (id == m->defaults.end()) {
      APPMGR_LOG("APPMANAGER.[prompt]getCurrentIdContent.default cannot found promptid = %d\n", promptId);
      sdk_debugBreak();
      return 0;
    }
    const DefaultContent *content = nullptr;
    // The first content listing exactly this pair of ids wins; 0xFFFF is not treated as a wildcard
    // here.
    for (const DefaultContent &c : id->contents)
      if (std::find(c.services.begin(), c.services.end(), std::make_pair(tsid, sid)) != c.services.end()) {
        content = &c;
        break;
      }
    if (content == nullptr) return 0;
    std::vector<uint8_t> bytes = readFile(m->defaultPath);
    if (bytes.empty()) {
      APPMGR_LOG("APPMANAGER.[prompt]getCurrentIdContent.default cannot open file: %s\n", m->defaultPath.c_str());
      sdk_debugBreak();
      return 0;
    }
    dvbread::Reader r = readerAt(bytes, content->offset);
    return readText(r, text, size, copy);
  }
  AppPromptManager_applyServiceChange(m);
  Dynamic *entry = m->active(tsid, sid);
  if (entry == nullptr) {
    APPMGR_LOG("APPMANAGER.[prompt]getCurrentIdContent.dynamic cannot found tsid = %d, serviceid = %d, promptid = %d\n",
               tsid, sid, promptId);
    sdk_debugBreak();
    return 0;
  }
  auto control = std::find_if(entry->controls.begin(), entry->controls.end(),
                              [&](const Control &c) { return c.id == promptId; });
  // Position 0 means that no time has been reached yet, and the lookup below would index before
  // the first one.
  if (control == entry->controls.end() || control->position == 0) {
    APPMGR_LOG("APPMANAGER.[prompt]getCurrentIdContent.dynamic cannot found promptid control tsid = %d, serviceid = %d, "
               "promptid = %d (ctrl=0x%x countCtrl = %d)\n",
               tsid, sid, promptId, control == entry->controls.end() ? 0u : 1u, int(entry->controls.size()));
    sdk_debugBreak();
    return 0;
  }
  const uint16_t wanted = control->times[control->position - 1].content;
  // The file is read again on each call, and the stored offset fits only if it has not changed
  // since it was loaded.
  std::vector<uint8_t> bytes = readFile(entry->path);
  if (bytes.empty()) {
    APPMGR_LOG("APPMANAGER.[prompt]getCurrentIdContent.dynamic cannot open file: %s\n", entry->path.c_str());
    sdk_debugBreak();
    return 0;
  }
  dvbread::Reader r = readerAt(bytes, control->firstContent);
  // Each record is a 2-byte index, a 2-byte length and the text. On a match the reader stands at
  // the length, as readText needs; otherwise length and text are skipped.
  for (uint32_t k = 0; k < control->contentCount && r.ok(); ++k) {
    uint16_t index = uint16_t(r.u16());
    if (index == wanted) return readText(r, text, size, copy);
    r.skip(r.u16());
  }
  return 0;
}

}  // extern "C"
