// The partition manager of a storage device: the partitions in a base list (what the device
// holds) and an active list sorted by start (what the pages edit, logical partitions inside
// their extended one), a queue of partition commands handed to the porting layer one at a time,
// and the partition notifications that move them on. One lock per manager; page events go
// out after it is released.
#include "device_internal.h"

#include "sdk_text.h"
#include "storage_log.h"
#include "tavrix_porting.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace {

constexpr int kMaxLogical = 24;
constexpr int kMaxActive = 256;
constexpr int kCmdCreate = 1, kCmdDelete = 2, kCmdFormat = 3;

struct PartitionInfo {
  int id = 0;
  StorageDevInfo info{};
  int kind = PARTITION_KIND_MAIN;
  int pendingFormatType = 0;
  std::vector<PartitionInfo> children;  // logical partitions of an extended one, by start
};

struct PageEvent {
  int code, value;
};

}  // namespace

struct PartitionManager {
  std::recursive_mutex lock;
  DeviceManager *devicemgr = nullptr;
  DevStorage *storage = nullptr;
  int index = 0;
  PartitionReload reload = nullptr;
  PartitionUninstall uninstall = nullptr;
  StorageDevInfo info{};
  std::vector<PartitionInfo> base, active;
  int currentId = 0, currentCmd = 0;
  std::vector<std::pair<int, int>> commands;  // (id, command), each pair at most once
  int executedCount = 0;
  uint32_t activeFree = 0;
  bool working = false;
  std::vector<PageEvent> events;  // posted once the lock is released
};

namespace {

PartitionInfo *findActive(PartitionManager *pm, int id, PartitionInfo **parent = nullptr) {
  for (PartitionInfo &p : pm->active) {
    if (p.id == id) return &p;
    for (PartitionInfo &c : p.children)
      if (c.id == id) {
        if (parent) *parent = &p;
        return &c;
      }
  }
  return nullptr;
}

PartitionInfo *findActiveBySubidx(PartitionManager *pm, int subidx) {
  for (PartitionInfo &p : pm->active) {
    if (p.info.subidx == subidx) return &p;
    for (PartitionInfo &c : p.children)
      if (c.info.subidx == subidx) return &c;
  }
  return nullptr;
}

PartitionInfo *findBase(PartitionManager *pm, int id) {
  for (PartitionInfo &p : pm->base)
    if (p.id == id) return &p;
  return nullptr;
}

PartitionInfo *findBaseBySubidx(PartitionManager *pm, int subidx) {
  for (PartitionInfo &p : pm->base)
    if (p.info.subidx == subidx) return &p;
  return nullptr;
}

bool addBase(PartitionManager *pm, const StorageDevInfo &info, int id, int kind) {
  if (info.index != pm->index || findBaseBySubidx(pm, info.subidx)) {
    STORAGE_LOG(7, "[RAZEVA][DEVIPAR][DeviceManager._addBasePartition], index:%d, partitionid:%d\n", info.index, id);
    return false;
  }
  pm->base.push_back(PartitionInfo{id, info, kind, 0, {}});
  return true;
}

void deleteBase(PartitionManager *pm, int id) {
  for (auto it = pm->base.begin(); it != pm->base.end(); ++it)
    if (it->id == id) {
      pm->base.erase(it);
      return;
    }
  STORAGE_LOG(7, "[RAZEVA][DEVIPAR][DeviceManager._deleteBasePartition ]cannot found index:%d id:%d\n", pm->index, id);
}

// Where a partition goes in a list sorted by start: its position, or -1 when it has the start
// and size of another or overlaps one. `same` tells which of those refused it.
long placeIn(const std::vector<PartitionInfo> &list, const StorageDevInfo &info, const char *who) {
  for (size_t i = 0; i < list.size(); ++i) {
    const StorageDevInfo &p = list[i].info;
    if (p.start == info.start && p.size == info.size) {
      STORAGE_LOG(7, "[RAZEVA][DEVIPAR][DeviceManager.%s ]found same return false, subidx = %d/%d\n", who, p.subidx,
                  info.subidx);
      return -1;
    }
    if (static_cast<uint64_t>(info.start) >= static_cast<uint64_t>(p.start) + p.size) continue;
    if (static_cast<uint64_t>(info.start) + info.size <= p.start) return static_cast<long>(i);
    STORAGE_LOG(7, "[RAZEVA][DEVIPAR][DeviceManager.%s ]add failed, start+size(0x%x+0x%x)=0x%x > nextstart:0x%x\n", who,
                info.start, info.size, info.start + info.size, p.start);
    return -1;
  }
  return static_cast<long>(list.size());
}

bool addLogical(PartitionManager *pm, PartitionInfo &extended, const StorageDevInfo &info, int id) {
  const long at = placeIn(extended.children, info, "_addActiveLogicPartition");
  if (at < 0) return false;
  for (const PartitionInfo &c : extended.children)
    if (info.subidx != 0 && c.info.subidx == info.subidx) {
      STORAGE_LOG(7, "[RAZEVA][DEVIPAR][DeviceManager._addActiveLogicPartition ]the same subidx error %d\n", info.subidx);
      return false;
    }
  extended.children.insert(extended.children.begin() + at, PartitionInfo{id, info, PARTITION_KIND_LOGICAL, 0, {}});
  DeviceManager_addDriveLetter(pm->devicemgr, info.logic);
  return true;
}

bool addActive(PartitionManager *pm, const StorageDevInfo &info, int id, int kind) {
  if (info.index != pm->index) return false;
  if (kind == PARTITION_KIND_LOGICAL) {
    for (PartitionInfo &p : pm->active)
      if (p.kind == PARTITION_KIND_EXTENDED && info.start >= p.info.start &&
          static_cast<uint64_t>(info.start) + info.size <= static_cast<uint64_t>(p.info.start) + p.info.size)
        return addLogical(pm, p, info, id);
    STORAGE_LOG(7, "[RAZEVA][DEVIPAR][DeviceManager._addActivePartition ]add logicPartition failed, index:%d, subidx:%d, id:%d, type:%d\n",
                info.index, info.subidx, id, kind);
    return false;
  }
  const long at = placeIn(pm->active, info, "_addActivePartition");
  if (at < 0) return false;
  if (info.subidx != 0 && findActiveBySubidx(pm, info.subidx)) {
    STORAGE_LOG(7, "[RAZEVA][DEVIPAR][DeviceManager._addActivePartition ]the same subidx error %d\n", info.subidx);
    return false;
  }
  pm->active.insert(pm->active.begin() + at, PartitionInfo{id, info, kind, 0, {}});
  if (kind == PARTITION_KIND_MAIN) DeviceManager_addDriveLetter(pm->devicemgr, info.logic);
  return true;
}

bool deleteActive(PartitionManager *pm, int id, bool freeLetter) {
  for (auto it = pm->active.begin(); it != pm->active.end(); ++it) {
    for (auto c = it->children.begin(); c != it->children.end(); ++c)
      if (c->id == id) {
        DeviceManager_delDriveLetter(pm->devicemgr, c->info.logic);
        it->children.erase(c);
        return true;
      }
    if (it->id == id) {
      if (freeLetter && it->kind != PARTITION_KIND_EXTENDED) DeviceManager_delDriveLetter(pm->devicemgr, it->info.logic);
      pm->active.erase(it);
      return true;
    }
  }
  STORAGE_LOG(7, "[RAZEVA][DEVIPAR][DeviceManager._deleteActivePartition ]cannot found index:%d id:%d\n", pm->index, id);
  return false;
}

void deleteAllActive(PartitionManager *pm) {
  for (PartitionInfo &p : pm->active) {
    for (PartitionInfo &c : p.children) DeviceManager_delDriveLetter(pm->devicemgr, c.info.logic);
    if (p.kind != PARTITION_KIND_EXTENDED) DeviceManager_delDriveLetter(pm->devicemgr, p.info.logic);
  }
  pm->active.clear();
}

void addCommand(PartitionManager *pm, int id, int command) {
  for (const auto &c : pm->commands)
    if (c.first == id && c.second == command) return;
  pm->commands.emplace_back(id, command);
}

// The record sent for a cancel or a progress question: index, subidx, format and state.
StorageDevInfo scratchOf(const PartitionInfo &p) {
  StorageDevInfo s{};
  s.index = p.info.index;
  s.subidx = p.info.subidx;
  s.format_type = p.info.format_type;
  s.status = p.info.status;
  return s;
}

int cancelFormat(PartitionManager *pm, int id) {
  PartitionInfo *p = findActive(pm, id);
  if (!p) {
    STORAGE_LOG(7, "[RAZEVA][DEVIPAR][DeviceManager._cancelPartitionFormat ]cannot found index:%d id:%d\n", pm->index, id);
    return 0;
  }
  if (p->info.status != PARTITION_STATUS_FORMATTING) {
    STORAGE_LOG(7, "[RAZEVA][DEVIPAR][DeviceManager._cancelPartitionFormat ]not in formating. index:%d id:%d\n",
                pm->index, id);
    return 0;
  }
  StorageDevInfo s = scratchOf(*p);
  return tavrix_porting_storage_ioctl(TAVRIX_STORAGE_CANCEL_FORMAT, &s) == 0 ? 1 : 0;
}

int formatProgress(PartitionManager *pm, int id) {
  PartitionInfo *p = findActive(pm, id);
  if (!p || p->info.status != PARTITION_STATUS_FORMATTING) return -1;
  StorageDevInfo s = scratchOf(*p);
  if (tavrix_porting_storage_ioctl(TAVRIX_STORAGE_FORMAT_PROGRESS, &s) != 0) return -1;
  return s.progress;
}

bool refresh(PartitionManager *pm, StorageDevInfo &info) {
  StorageDevInfo fresh{};
  fresh.index = pm->index;
  fresh.subidx = info.subidx;
  if (tavrix_porting_storage_ioctl(TAVRIX_STORAGE_GET_DEV_INFO, &fresh) != 0) return false;
  fresh.index = pm->index;
  fresh.logic = info.logic;
  fresh.status = info.status;
  info = fresh;
  return true;
}

// A partition notification's work on the lists; the id to post, or 0 when not handled.
int applyEvent(PartitionManager *pm, int event, int subidx) {
  PartitionInfo *a = nullptr, *b = nullptr;
  if (event >= 6020 && event <= 6026)
    a = findActiveBySubidx(pm, subidx);
  else if (event >= 6027 && event <= 6030)
    b = findBaseBySubidx(pm, subidx);
  if (!a && !b) {
    if (event >= 6020 && event <= 6030)
      STORAGE_LOG(7, "[RAZEVA][DEVIPAR][DeviceManager._procEventPartitionManager][IPTV] cannot found partitioninfo msg:%d, p1:%d, p2:%d\n",
                  257, event, subidx);
    else
      STORAGE_LOG(7, "[RAZEVA][DEVIPAR][DeviceManager._procEventPartitionManager][IPTV] msg:%d, p1:%d, p2:%d\n", 257,
                  event, subidx);
    return 0;
  }
  if (a && event >= 6021 && event <= 6024 && a->info.status != PARTITION_STATUS_FORMATTING)
    STORAGE_LOG(3, "[RAZEVA][DEVIPAR][DeviceManager._procEventPartitionManager] assert: %d is not formatting\n", a->id);
  switch (event) {
    case 6020:
      a->info.status = PARTITION_STATUS_FORMATTING;
      return a->id;
    case 6021:
      a->info.status = findBase(pm, a->id) ? PARTITION_STATUS_INSTALLED : PARTITION_STATUS_FORMATTED;
      return a->id;
    case 6022:
    case 6024:
      refresh(pm, a->info);
      return a->id;
    case 6023: {
      const PartitionInfo *copy = findBase(pm, a->id);
      a->info.status = copy && copy->info.status == PARTITION_STATUS_INSTALLED ? PARTITION_STATUS_INSTALLED
                                                                               : PARTITION_STATUS_FORMATTED;
      return a->id;
    }
    case 6025:
      a->info.status = PARTITION_STATUS_CREATED;
      addBase(pm, a->info, a->id, a->kind);
      return a->id;
    case 6026:
      a->info.status = 0;
      return a->id;
    case 6027: {
      const int id = b->id;
      if (findActive(pm, id)) deleteActive(pm, id, true);
      deleteBase(pm, id);
      return id;
    }
    case 6028:
      STORAGE_LOG(7, "[RAZEVA][DEVIPAR][DeviceManager._procEventPartitionManager] delete of %d failed\n", b->id);
      return b->id;
    case 6029: {
      if (!refresh(pm, b->info)) return 0;
      b->info.status = PARTITION_STATUS_INSTALLED;
      const PartitionInfo copy = *b;
      if (!addActive(pm, copy.info, copy.id, copy.kind))
        STORAGE_LOG(7, "[RAZEVA][DEVIPAR][DeviceManager._procEventPartitionManager] %d is in the active list\n", copy.id);
      if (PartitionInfo *same = findActiveBySubidx(pm, subidx)) same->info = copy.info;
      return copy.id;
    }
    case 6030:
      b->info.status = 0;
      return b->id;
    default:
      return 0;
  }
}

// Issues the next queued command; at the end of the queue commits the changes and reloads the
// drives. A command the porting layer refuses at once ends as its failure notification would,
// and the queue goes on.
int executeCommand(PartitionManager *pm) {
  for (;;) {
    if (pm->commands.empty()) {
      int result = -1;
      if (pm->executedCount != 0) {
        result = tavrix_porting_storage_ioctl(TAVRIX_STORAGE_PARTITION_SUBMIT,
                                              reinterpret_cast<void *>(static_cast<intptr_t>(pm->index)));
        if (result != 0) STORAGE_LOG(3, "[RAZEVA][DEVIPAR][PartitionManager_executeCommand] error 1111\n");
      }
      if (pm->working) {
        if (pm->reload) pm->reload(pm->storage, 1);
        pm->working = false;
      }
      pm->executedCount = 0;
      return result;
    }
    ++pm->executedCount;
    pm->currentId = pm->commands.front().first;
    pm->currentCmd = pm->commands.front().second;
    pm->commands.erase(pm->commands.begin());
    int result = -1, failure = 0, subidx = 0;
    switch (pm->currentCmd) {
      case kCmdCreate: {
        PartitionInfo *p = findActive(pm, pm->currentId);
        if (!p) {
          STORAGE_LOG(7, "[RAZEVA][DEVIPAR][DeviceManager._executeCommand ]CREATE not found partitioninfo. id:%d, cmd:%d\n",
                      pm->currentId, pm->currentCmd);
          continue;
        }
        result = tavrix_porting_storage_ioctl(TAVRIX_STORAGE_PARTITION_CREATE, &p->info);
        failure = 6026;
        subidx = p->info.subidx;
        break;
      }
      case kCmdDelete: {
        PartitionInfo *p = findBase(pm, pm->currentId);
        if (!p) {
          STORAGE_LOG(7, "[RAZEVA][DEVIPAR][DeviceManager._executeCommand ]DELETE not found partitioninfo. id:%d, cmd:%d\n",
                      pm->currentId, pm->currentCmd);
          continue;
        }
        result = tavrix_porting_storage_ioctl(TAVRIX_STORAGE_PARTITION_DELETE, &p->info);
        failure = 6028;
        subidx = p->info.subidx;
        break;
      }
      case kCmdFormat: {
        PartitionInfo *p = findActive(pm, pm->currentId);
        if (!p) {
          STORAGE_LOG(7, "[RAZEVA][DEVIPAR][DeviceManager._executeCommand ]FORMAT not found partitioninfo. id:%d, cmd:%d\n",
                      pm->currentId, pm->currentCmd);
          continue;
        }
        p->info.format_type = p->pendingFormatType;
        p->info.status = PARTITION_STATUS_FORMATTING;
        subidx = p->info.subidx;
        result = tavrix_porting_storage_ioctl(TAVRIX_STORAGE_FORMAT, &p->info);
        failure = 6022;
        break;
      }
      default:
        return -1;
    }
    if (result != -1) return result;
    STORAGE_LOG(3, "[RAZEVA][DEVIPAR][DeviceManager._executeCommand ]the device refused command %d of %d\n",
                pm->currentCmd, pm->currentId);
    if (const int id = applyEvent(pm, failure, subidx)) pm->events.push_back({failure, id});
  }
}

void postEvents(PartitionManager *pm) {
  std::vector<PageEvent> events;
  {
    std::lock_guard<std::recursive_mutex> guard(pm->lock);
    events.swap(pm->events);
  }
  for (const PageEvent &e : events)
    sdk_control_post_event(0, static_cast<uintptr_t>(e.code), static_cast<uintptr_t>(e.value));
}

intptr_t ioctlLocked(PartitionManager *pm, int id, int request, uintptr_t value) {
  switch (request) {
    case PARTITIONMGR_IOCTL_GET_FREE_SIZE:
      return static_cast<intptr_t>(pm->activeFree / 1024);
    case PARTITIONMGR_IOCTL_GET_NUMS: {
      intptr_t n = 0;
      for (const PartitionInfo &p : pm->active) n += 1 + static_cast<intptr_t>(p.children.size());
      return n;
    }
    case PARTITIONMGR_IOCTL_GET_AT: {
      intptr_t position = static_cast<intptr_t>(value);
      for (const PartitionInfo &p : pm->active) {
        if (position-- == 0) return p.id;
        for (const PartitionInfo &c : p.children)
          if (position-- == 0) return c.id;
      }
      return 0;
    }
    case PARTITIONMGR_IOCTL_GET_BY_ID:
      return findActive(pm, id) ? id : -1;
    case PARTITIONMGR_IOCTL_GET_INFO: {
      PartitionInfo *p = findActive(pm, id);
      if (!p) return 0;
      if (!refresh(pm, p->info)) STORAGE_LOG(7, "PARTITIONMGR_IOCTL_GET_INFO. id=%d \n", id);
      return reinterpret_cast<intptr_t>(&p->info);  // lives as long as the partition
    }
    case PARTITIONMGR_IOCTL_GET_TYPE: {
      PartitionInfo *p = findActive(pm, id);
      return p ? p->kind : 3;
    }
    case PARTITIONMGR_IOCTL_SET_TYPE: {
      PartitionInfo *p = findActive(pm, id);
      if (!p || p->info.status != PARTITION_STATUS_NEW) return -1;
      p->kind = static_cast<int>(value);
      return 0;
    }
    case PARTITIONMGR_IOCTL_UPDATE_INFO: {
      const auto *in = reinterpret_cast<const StorageDevInfo *>(value);
      if (!in) {
        STORAGE_LOG(3, "[RAZEVA][DEVIPAR][DeviceManager.partitionMgr_ioctl] id:%d, name:%d, value is null.\n", id, request);
        return -1;
      }
      if (PartitionInfo *p = findActive(pm, id)) {
        p->pendingFormatType = in->format_type;
        if (p->info.status == PARTITION_STATUS_NEW) {
          p->info.start = in->start;
          p->info.size = in->size;
          std::memcpy(p->info.name, in->name, sizeof p->info.name);
          p->info.name[sizeof p->info.name - 1] = '\0';
          p->info.format_type = in->format_type;
        }
      }
      return 0;
    }
    case PARTITIONMGR_IOCTL_CREATE: {
      const auto *cells = reinterpret_cast<const uintptr_t *>(value);
      const auto *in = cells ? reinterpret_cast<const StorageDevInfo *>(cells[1]) : nullptr;
      if (!in) return -1;
      const int kind = static_cast<int>(cells[0]);
      StorageDevInfo copy = *in;
      copy.index = pm->index;
      if (static_cast<int>(pm->active.size()) >= kMaxActive) {
        STORAGE_LOG(3, "[RAZEVA][DEVIPAR][DeviceManager.partitionMgr_ioctl ]id:%d, name:%d, max devices is 256.\n", id,
                    request);
        return -1;
      }
      int letterSlot = -1;
      if (kind >= PARTITION_KIND_MAIN && kind <= PARTITION_KIND_LOGICAL) {
        // One more than the largest sub-index in use, so it is unique among the partitions.
        int largest = 0;
        for (const PartitionInfo &p : pm->active) {
          largest = std::max(largest, p.info.subidx);
          for (const PartitionInfo &c : p.children) largest = std::max(largest, c.info.subidx);
        }
        copy.subidx = largest + 1;
        if (kind != PARTITION_KIND_EXTENDED) {
          // The letter's slot number is kept, so deleting the partition frees it again.
          const int letter = DeviceManager_allocDriveLetter(pm->devicemgr);
          letterSlot = letter ? letter - 'C' : -1;
          copy.logic = letterSlot;
        }
      } else {
        STORAGE_LOG(3, "[RAZEVA][DEVIPAR][DeviceManager.partitionMgr_ioctl ]id:%d, name:%d, type error:%d.\n", id,
                    request, kind);
      }
      copy.type = pm->info.type;
      const int newId = DeviceManager_newIds(pm->devicemgr, 1);
      if (!addActive(pm, copy, newId, kind)) {
        if (letterSlot >= 0) DeviceManager_delDriveLetter(pm->devicemgr, letterSlot);
        STORAGE_LOG(3, "[RAZEVA][DEVIPAR][DeviceManager.partitionMgr_ioctl ]id:%d, name:%d, create a new PartitionInfo failed\n",
                    id, request);
        return -1;
      }
      PartitionInfo *made = findActive(pm, newId);
      made->pendingFormatType = in->format_type;
      addCommand(pm, newId, kCmdCreate);
      DeviceManager_addCounter(pm->devicemgr, 1);
      *const_cast<StorageDevInfo *>(in) = made->info;
      return newId;
    }
    case PARTITIONMGR_IOCTL_DELETE: {
      PartitionInfo *p = findActive(pm, id);
      if (!p) {
        STORAGE_LOG(7, "[RAZEVA][DEVIPAR][DeviceManager.partitionMgr_ioctl ]id:%d, name:%d, cannot found PartitionInfo\n",
                    id, request);
        return -1;
      }
      if (p->kind == PARTITION_KIND_EXTENDED) {
        while (!p->children.empty()) {
          const int child = p->children.front().id;
          deleteActive(pm, child, true);
          if (findBase(pm, child)) addCommand(pm, child, kCmdDelete);
        }
      }
      deleteActive(pm, id, true);
      if (findBase(pm, id)) addCommand(pm, id, kCmdDelete);
      return 0;
    }
    case PARTITIONMGR_IOCTL_DELETE_ALL: {
      if (pm->active.empty()) return -1;
      for (const PartitionInfo &p : pm->active) {
        if (p.info.status == PARTITION_STATUS_FORMATTING) return -1;
        for (const PartitionInfo &c : p.children)
          if (c.info.status == PARTITION_STATUS_FORMATTING) return -1;
      }
      for (const PartitionInfo &p : pm->active) {
        for (const PartitionInfo &c : p.children)
          if (findBase(pm, c.id)) addCommand(pm, c.id, kCmdDelete);
        if (findBase(pm, p.id)) addCommand(pm, p.id, kCmdDelete);
      }
      deleteAllActive(pm);
      return 0;
    }
    case PARTITIONMGR_IOCTL_FORMAT:
      if (!findActive(pm, id)) {
        STORAGE_LOG(7, "[RAZEVA][DEVIPAR][DeviceManager.partitionMgr_ioctl ]id:%d, name:%d, cannot found ActivePartitionInfo\n",
                    id, request);
        return -1;
      }
      addCommand(pm, id, kCmdFormat);
      return 0;
    case PARTITIONMGR_IOCTL_CANCEL_FORMAT:
      return cancelFormat(pm, id) ? 0 : -1;
    case PARTITIONMGR_IOCTL_FORMAT_PROGRESS:
      return formatProgress(pm, id);
    case PARTITIONMGR_IOCTL_SUBMIT:
      if (pm->working) {
        STORAGE_LOG(7, "[RAZEVA][DEVIPAR][DeviceManager.partitionMgr_ioctl ]id:%d, name:%d, partition in working.\n", id,
                    request);
        return 0;
      }
      pm->working = true;
      if (pm->uninstall) pm->uninstall(pm->storage);
      return executeCommand(pm);
    case PARTITIONMGR_IOCTL_ABOLISH:
      if (pm->working) {
        if (pm->currentCmd == kCmdFormat) cancelFormat(pm, pm->currentId);
        pm->working = false;
        if (pm->reload) pm->reload(pm->storage, 1);
      }
      if (pm->commands.empty()) {
        STORAGE_LOG(7, "[RAZEVA][DEVIPAR][DeviceManager.partitionMgr_ioctl ]id:%d, name:%d, nothing to reload partition infos.\n",
                    id, request);
        return -1;
      }
      deleteAllActive(pm);
      pm->commands.clear();
      STORAGE_LOG(7, "[RAZEVA][DEVIPAR][DeviceManager.partitionMgr_ioctl ]id:%d, name:%d,abolish.\n", id, request);
      for (const PartitionInfo &b : std::vector<PartitionInfo>(pm->base)) addActive(pm, b.info, b.id, b.kind);
      return 0;
    default:
      STORAGE_LOG(7, "[RAZEVA][DEVIPAR][DeviceManager.partitionMgr_ioctl ]id:%d, name:%d\n", id, request);
      return -1;
  }
}

}  // namespace

PartitionManager *PartitionManager_new(DeviceManager *manager, DevStorage *storage, int index, PartitionReload reload,
                                       PartitionUninstall uninstall) {
  auto *pm = new (std::nothrow) PartitionManager;
  if (!pm) return nullptr;
  pm->devicemgr = manager;
  pm->storage = storage;
  pm->index = index;
  pm->reload = reload;
  pm->uninstall = uninstall;
  return pm;
}

int PartitionManager_delete(PartitionManager *pm) {
  delete pm;
  return 1;
}

int PartitionManager_loadPartitions(PartitionManager *pm, const StorageDevInfo *info, int minimum, int) {
  if (!pm || !info) return 0;
  std::lock_guard<std::recursive_mutex> guard(pm->lock);
  pm->info = *info;
  pm->activeFree = info->size;
  int n = pm->index;
  if (tavrix_porting_storage_ioctl(TAVRIX_STORAGE_GET_LOGICDEV_NUM, &n) != 0) n = 0;
  if (minimum > n) {
    STORAGE_LOG(3, "[RAZEVA][DEVIPAR][DeviceManager._loadPartitions], subIndex(%d) > logicNum\n", minimum);
    return 0;
  }
  int processed = 0;
  for (int i = 0; i < n; ++i) {
    if (processed >= kMaxLogical) {
      STORAGE_LOG(3, "[RAZEVA][DEVIPAR][DeviceManager._loadPartitions, [main] count >= 24, stoped enum devices.\n");
      break;
    }
    StorageDevInfo p{};
    p.index = pm->index;
    p.subidx = i + 1;
    p.logic = -1;
    if (tavrix_porting_storage_ioctl(TAVRIX_STORAGE_GET_DEV_INFO, &p) == -1) break;
    p.index = pm->index;
    p.logic = DeviceManager_addPLMapItem(pm->devicemgr, p.path);
    // Fresh ids: a partition never gets the id of one still present.
    const int id = DeviceManager_newIds(pm->devicemgr, 1);
    STORAGE_LOG(20, "[RAZEVA][DEVIPAR][DeviceManager._loadPartitions] subidx %d partition_type %d id %d\n", p.subidx,
                p.partition_type, id);
    addBase(pm, p, id, PARTITION_KIND_MAIN);
    if (addActive(pm, p, id, PARTITION_KIND_MAIN)) pm->activeFree -= std::min(pm->activeFree, p.size);
    ++processed;
  }
  DeviceManager_addCounter(pm->devicemgr, processed);
  return processed;
}

intptr_t partitionMgr_ioctl(PartitionManager *pm, int id, int request, uintptr_t value) {
  if (!pm) {
    STORAGE_LOG(3, "[RAZEVA][DEVIPAR][DeviceManager.partitionMgr_ioctl ]empty handle id:%d, name:%d\n", id, request);
    return -1;
  }
  intptr_t result;
  {
    std::lock_guard<std::recursive_mutex> guard(pm->lock);
    result = ioctlLocked(pm, id, request, value);
  }
  postEvents(pm);
  return result;
}

int PartitionManager_procEvent(PartitionManager *pm, int msg, int event, int subidx) {
  if (!pm || msg == 0) return 0;
  if (msg != 257) {
    STORAGE_LOG(7, "[RAZEVA][DEVIPAR][DeviceManager._procEventPartitionManager ]msg:%d, p1:%d, p2:%d\n", msg, event, subidx);
    return -1;
  }
  int posted = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(pm->lock);
    posted = applyEvent(pm, event, subidx);
    if (posted) pm->events.insert(pm->events.begin(), PageEvent{event, posted});
    executeCommand(pm);  // the next queued command goes out
    if (!posted)
      STORAGE_LOG(7, "[RAZEVA][DEVIPAR][DeviceManager._procEventPartitionManager][IPTV] something error. msg:%d, p1:%d, p2:%d\n",
                  msg, event, subidx);
  }
  postEvents(pm);
  return posted ? 0 : -1;
}
