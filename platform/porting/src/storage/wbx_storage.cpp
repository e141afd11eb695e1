// The simulator's removable disks: declared disks whose volumes are folders under the file
// root, watched with inotify, described in the records of the storage call.
#include "wbx_storage.h"

#include "tavrix_porting.h"
#include "wbx_logfile.h"
#include "wbx_system.h"
#include "wbx_system_porting.h"
#include "wbx_windevice.h"

#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Keeps a table of removable disks in step with the drive-letter folders under the file root.
// Starting reads the declarations and launches a watch thread, which sleeps on an eventfd and an
// inotify descriptor and, when told to, compares the folders with the letters already assigned.
// Differences change the records under the storage lock and are queued as notices, which go to the
// device callback after the lock is released. No scan runs until a callback is known, either at
// start or when one is set later. The storage call answers from the same records under the same
// lock.
static_assert(sizeof(WbxStorageRecord) == 200, "the storage record is 200 bytes");
static_assert(offsetof(WbxStorageRecord, name) == 40 && offsetof(WbxStorageRecord, driveType) == 72 &&
                  offsetof(WbxStorageRecord, fileSystem) == 184 && offsetof(WbxStorageRecord, kind) == 188,
              "storage record layout");

namespace fs = std::filesystem;

namespace {

constexpr int kMaxDisks = 32;
constexpr int kMaxVolumes = 20;
constexpr int kKindDisk = 1;
constexpr int kKindVolume = 20;

// Two sets of parallel arrays: letters, labels and fileSystems share the declared position, while
// volumes and volumeLetter share a slot. Slots fill in order of appearance, so a slot number says
// nothing about the declared position.
struct Disk {
  std::vector<char> letters;        // declared, in order
  std::vector<std::string> labels;  // per declared letter
  std::vector<int> fileSystems;     // per declared letter
  int driveType = 1;
  bool inserted = false;
  WbxStorageRecord description{};
  WbxStorageRecord volumes[kMaxVolumes]{};
  char volumeLetter[kMaxVolumes]{};
  // Becomes the start of the next volume added: volumes of 1000 and 500 KiB start at 0 and 1000
  // and leave 1500 here. Removing a single volume does not lower it; the next insertion of the
  // disk resets it.
  uint32_t offset = 0;  // KiB of the volumes found so far
  int counter = 0;
  uint32_t mask = 0;  // bit i: letter 'C' + i
};

// A callback call waiting to be made: collected while the lock is held, sent by deliver() once it
// is not.
struct Notice {
  int event, p1, p2;
};

struct Storage {
  std::mutex lock;
  bool started = false;
  // Until this is set, inotify activity is drained but starts no scan.
  bool firstScanDone = false;
  // A scan request for the watch thread; set it under the lock, then call wake().
  bool scanWanted = false;
  std::string root;  // with a trailing '/'
  std::vector<Disk> disks;
  // Also the memory of what was already handled: sync() acts only where this and the folder
  // disagree.
  int owner[26]{};  // per letter 'A' + i: disk + 1, or 0
  // Not reset by close, so names given after a restart continue the numbering.
  int unnamed = 0;  // "removeable%d" counter of the process
  std::thread watcher;
  int inotifyFd = -1;
  int wakeFd = -1;
  bool stopping = false;
};

Storage &storage() {
  static Storage s;
  return s;
}

// A missing or unknown name gives 9, the value the disk's own record also carries. Case is
// ignored.
int fileSystemCode(const char *text) {
  if (!text) return 9;
  if (!strcasecmp(text, "FAT16")) return 1;
  if (!strcasecmp(text, "FAT32")) return 2;
  if (!strcasecmp(text, "NTFS")) return 3;
  return 9;
}

// KiB of the file system holding the folder: total and free.
void sizesOf(const std::string &folder, uint32_t *size, uint32_t *freeSize) {
  // A folder that cannot be queried reports 0 for both sizes instead of failing the caller.
  struct statvfs st {};
  if (statvfs(folder.c_str(), &st) != 0) {
    *size = *freeSize = 0;
    return;
  }
  // statvfs counts blocks in units of f_frsize; f_bsize stands in when that is zero.
  const unsigned long long unit = st.f_frsize ? st.f_frsize : st.f_bsize;
  // The product is 64-bit and clamped afterwards, so a file system of 4 TiB or more reads as
  // 0xFFFFFFFF KiB instead of wrapping. For example, 1000000 blocks of 4096 bytes give 4000000
  // KiB. f_bavail leaves out blocks reserved for privileged users.
  const unsigned long long total = st.f_blocks * unit / 1024, avail = st.f_bavail * unit / 1024;
  *size = total > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
  *freeSize = avail > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(avail);
}

// A volume folder: a real directory (a link is never a volume: a format must not leave it).
bool volumePresent(const std::string &root, char letter) {
  // The error_code overload does not throw; a missing or unreadable entry simply has another type
  // and counts as absent.
  std::error_code ec;
  return fs::symlink_status(root + letter, ec).type() == fs::file_type::directory;
}

// The declared disks; bad declarations are logged and skipped.
void readDeclarations(Storage &s) {
  s.disks.clear();
  int count = WbxInifile_getInt(nullptr, "storage.disk");
  if (count > kMaxDisks) {
    WbxLogfile_print("[PLATFORM][storage] %d disks declared, the first %d are used\n", count, kMaxDisks);
    count = kMaxDisks;
  }
  // Shared by all disks, so a letter belongs to the first disk that declares it and owner needs
  // just one number per letter.
  bool used[26] = {};
  for (long d = 0; d < count; ++d) {
    Disk disk;
    const char *letters = WbxInifile_getString(nullptr, "storage.disk[%ld].letters", d);
    const char *type = WbxInifile_getString(nullptr, "storage.disk[%ld].type", d);
    // The string is looked up first to tell an absent or empty setting, which keeps the default of
    // 1, from a number.
    if (type && *type) disk.driveType = WbxInifile_getInt(nullptr, "storage.disk[%ld].type", d);
    for (const char *p = letters ? letters : ""; *p; ++p) {
      if (*p == ',' || *p == ' ' || *p == ';') continue;
      const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
      // A letter counts only when it stands alone between separators. In "C,DE;F" the D is
      // refused, the inner loop moves on to E, and C and F are accepted.
      const bool word = p[1] == '\0' || p[1] == ',' || p[1] == ' ' || p[1] == ';';
      if (letter < 'C' || letter > 'Z' || !word) {
        WbxLogfile_print("[PLATFORM][storage] disk %ld: '%c' is not a drive letter, skipped\n", d, *p);
        while (p[1] && p[1] != ',' && p[1] != ' ' && p[1] != ';') ++p;
        continue;
      }
      if (used[letter - 'A']) {
        WbxLogfile_print("[PLATFORM][storage] disk %ld: letter %c is used already, skipped\n", d, letter);
        continue;
      }
      // Keeping the declared letters within the slot count means addVolume() can find a slot for
      // each of them.
      if (disk.letters.size() >= static_cast<size_t>(kMaxVolumes)) {
        WbxLogfile_print("[PLATFORM][storage] disk %ld: more than %d volumes, %c skipped\n", d, kMaxVolumes, letter);
        continue;
      }
      used[letter - 'A'] = true;
      // The index counts accepted letters, so a skipped one uses up no label or file system
      // setting: with "1,C" the C takes label[0].
      const long v = static_cast<long>(disk.letters.size());
      const char *label = WbxInifile_getString(nullptr, "storage.disk[%ld].label[%ld]", d, v);
      disk.letters.push_back(letter);
      disk.labels.push_back(label ? label : "");
      disk.fileSystems.push_back(fileSystemCode(WbxInifile_getString(nullptr, "storage.disk[%ld].fs[%ld]", d, v)));
    }
    // A disk without a valid letter is stored too, which keeps its index equal to its number in
    // the declarations.
    s.disks.push_back(std::move(disk));
  }
}

// Enters a folder that has appeared; the caller holds the lock and has checked that the letter has
// no owner. The first volume also brings in its disk, and the disk's notice is queued before the
// volume's.
void addVolume(Storage &s, int d, size_t declared, std::vector<Notice> &notices) {
  Disk &disk = s.disks[static_cast<size_t>(d)];
  const char letter = disk.letters[declared];
  int slot = -1;
  // Volume numbers are slot + 1, so 0 marks a free slot; the lowest free one is reused.
  for (int i = 0; i < kMaxVolumes && slot < 0; ++i)
    if (disk.volumes[i].volume == 0) slot = i;
  if (slot < 0) return;
  s.owner[letter - 'A'] = d + 1;
  if (!disk.inserted) {
    disk.inserted = true;
    disk.offset = 0;
    disk.counter = 0;
    disk.description = WbxStorageRecord{};
    disk.description.disk = d;
    std::snprintf(disk.description.name, sizeof disk.description.name, "simdisk%d", d);
    disk.description.driveType = disk.driveType;
    uint32_t unusedFree = 0;
    // The disk's size is that of the file system holding the root, not the sum of its volumes.
    sizesOf(s.root, &disk.description.size, &unusedFree);
    disk.description.fileSystem = 9;
    disk.description.kind = kKindDisk;
    notices.push_back({1, d, 0});
    WbxLogfile_print("[PLATFORM][storage][WbxStorage][_addVolumes] fileNotify('insert', indx=%d, 0, 0)\n", d);
  }
  WbxStorageRecord &v = disk.volumes[slot];
  v = WbxStorageRecord{};
  v.disk = d;
  // Numbered from 1 because volume 0 in an info request means the disk itself.
  v.volume = slot + 1;
  std::snprintf(v.path, sizeof v.path, "%c/", letter);
  if (!disk.labels[declared].empty())
    std::snprintf(v.name, sizeof v.name, "%s", disk.labels[declared].c_str());
  else
    std::snprintf(v.name, sizeof v.name, "removeable%d", s.unnamed++);
  v.driveType = disk.driveType;
  sizesOf(s.root + letter, &v.size, &v.freeSize);
  v.start = disk.offset;
  disk.offset += v.size;
  v.fileSystem = disk.fileSystems[declared];
  v.kind = kKindVolume;
  disk.volumeLetter[slot] = letter;
  disk.mask |= 1u << (letter - 'C');
  ++disk.counter;
  WbxLogfile_print("[PLATFORM][storage][WbxStorage][_addVolumes] drive[%d].logicCnt=%d\n", d, disk.counter);
  // Carries the running count, not the slot number. With C and D mounted as 1 and 2, a D that
  // leaves and returns is announced as 3 although it gets slot 2 again.
  notices.push_back({2, d, disk.counter});
  WbxLogfile_print("[PLATFORM][storage][WbxStorage][_addVolumes] fileNotify('mounted', indx=%d, subIdx(cnt)=%d, 0) %d a\n",
                   d, disk.counter, disk.counter);
}

// Undoes addVolume() for one letter, with the lock held by the caller. Freeing the owner entry
// lets a returning folder be added afresh. A volume that leaves while others stay queues no
// notice.
void removeVolume(Storage &s, int d, char letter, std::vector<Notice> &notices) {
  Disk &disk = s.disks[static_cast<size_t>(d)];
  s.owner[letter - 'A'] = 0;
  // Matches nothing when the disk was already forgotten through the storage call; the owner entry
  // and mask bit still have to be cleared then.
  for (int i = 0; i < kMaxVolumes; ++i)
    if (disk.volumeLetter[i] == letter) {
      disk.volumes[i] = WbxStorageRecord{};
      disk.volumeLetter[i] = 0;
    }
  disk.mask &= ~(1u << (letter - 'C'));
  // The inserted test keeps a disk that was already forgotten from being reported as removed.
  if (disk.mask == 0 && disk.inserted) {
    // The disk leaves with its last volume; when it comes back it is announced again.
    disk.inserted = false;
    disk.description = WbxStorageRecord{};
    notices.push_back({3, d, 0});
    WbxLogfile_print("[PLATFORM][storage][WbxStorage][_removeVolumes] fileNotify('remove', indx=%d, 0, 0)\n", d);
  }
}

// Call it without the lock: the callback may issue a storage call, which takes the same
// non-recursive mutex. The callback is looked up on each delivery, and without one the notices are
// dropped.
void deliver(const std::vector<Notice> &notices) {
  uintptr_t user = 0;
  TavrixDeviceCallback callback = WbxSystemPorting_deviceNotify(&user);
  if (!callback) return;
  for (const Notice &n : notices) callback(n.event, n.p1, n.p2, 0);
}

// Brings the records in line with the folders present; runs on the watch thread.
void sync() {
  Storage &s = storage();
  std::vector<Notice> notices;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.started) return;
    // Set before the folders are read, under the same lock, so a later callbackSet() asks for no
    // second initial scan.
    s.firstScanDone = true;
    for (int d = 0; d < static_cast<int>(s.disks.size()); ++d) {
      Disk &disk = s.disks[static_cast<size_t>(d)];
      for (size_t i = 0; i < disk.letters.size(); ++i) {
        const char letter = disk.letters[i];
        const bool present = volumePresent(s.root, letter);
        // A letter is declared by one disk only, so its owner is either 0 or this disk, and an
        // unchanged folder falls through both tests.
        if (present && s.owner[letter - 'A'] == 0)
          addVolume(s, d, i, notices);
        else if (!present && s.owner[letter - 'A'] == d + 1)
          removeVolume(s, d, letter, notices);
      }
    }
  }
  deliver(notices);
}

void watch() {
  Storage &s = storage();
  for (;;) {
    pollfd fds[2] = {{s.wakeFd, POLLIN, 0}, {s.inotifyFd, POLLIN, 0}};
    // No timeout is used; an interrupted poll simply starts again.
    if (poll(fds, 2, -1) < 0) continue;
    bool scan = false;
    if (fds[0].revents & POLLIN) {
      uint64_t value = 0;
      // Reading resets the eventfd counter, so several wake-ups before this point collapse into
      // one pass.
      if (read(s.wakeFd, &value, sizeof value) < 0) value = 0;
      std::lock_guard<std::mutex> guard(s.lock);
      // Checked before the inotify descriptor is touched; close() relies on this return to join
      // the thread.
      if (s.stopping) return;
      scan = std::exchange(s.scanWanted, false);
    }
    if (fds[1].revents & POLLIN) {
      char buffer[4096];
      // Drains the queue until the non-blocking read fails. The events' contents are not needed
      // because sync() looks at the folders themselves, and a burst of changes costs one scan.
      while (read(s.inotifyFd, buffer, sizeof buffer) > 0) {
      }
      std::lock_guard<std::mutex> guard(s.lock);
      scan = scan || s.firstScanDone;  // before the first scan nothing is reported
    }
    // Both guards have ended here, as sync() takes the lock itself.
    if (scan) sync();
  }
}

void wake() {
  const uint64_t one = 1;
  // The result can be ignored: a full counter makes the write fail, but the descriptor is readable
  // then anyway.
  if (write(storage().wakeFd, &one, sizeof one) < 0) {
  }
}

}  // namespace

extern "C" int WbxStorage_start(void) {
  Storage &s = storage();
  // Makes a second start a restart: the old thread is gone before its descriptors and disks are
  // replaced.
  WbxStorage_close();
  const char *root = WbxSystem_fsRoot();
  if (!root || !*root) return -1;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    s.root = root;
    if (s.root.back() != '/') s.root += '/';
    readDeclarations(s);
    std::memset(s.owner, 0, sizeof s.owner);
    s.firstScanDone = false;
    s.stopping = false;
    // Non-blocking mode is what ends the drain loop in watch(); a blocking descriptor would hang
    // the thread there.
    s.inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    s.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Watches just the direct children of the root, where the volume folders live. On failure
    // started stays false, so close() has nothing to undo.
    if (s.inotifyFd < 0 || s.wakeFd < 0 ||
        inotify_add_watch(s.inotifyFd, s.root.c_str(),
                          IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR) < 0) {
      if (s.inotifyFd >= 0) close(s.inotifyFd);
      if (s.wakeFd >= 0) close(s.wakeFd);
      s.inotifyFd = s.wakeFd = -1;
      WbxLogfile_print("[PLATFORM][storage] no watch on %s\n", s.root.c_str());
      return -1;
    }
    // Must precede the thread, since sync() does nothing while it is false.
    s.started = true;
    uintptr_t user = 0;
    s.scanWanted = WbxSystemPorting_deviceNotify(&user) != nullptr;
  }
  s.watcher = std::thread(watch);
  if (s.scanWanted) wake();
  return 0;
}

extern "C" void WbxStorage_close(void) {
  Storage &s = storage();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.started) return;
    // Set before the wake-up, so the thread finds it when it runs.
    s.stopping = true;
  }
  wake();
  // Joined without the lock, which the thread needs in order to finish. For the same reason this
  // must not be called from a device callback running on the watch thread: it would wait for
  // itself.
  if (s.watcher.joinable()) s.watcher.join();
  std::lock_guard<std::mutex> guard(s.lock);
  // Closed after the join, because the thread polls these descriptors until it returns. The disks
  // are then dropped without removal notices.
  close(s.inotifyFd);
  close(s.wakeFd);
  s.inotifyFd = s.wakeFd = -1;
  s.started = false;
  s.firstScanDone = false;
  s.scanWanted = false;
  s.disks.clear();
  std::memset(s.owner, 0, sizeof s.owner);
}

extern "C" void WbxStorage_callbackSet(void) {
  Storage &s = storage();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    // Once a scan has run, setting another callback triggers nothing; it hears only of later
    // changes.
    if (!s.started || s.firstScanDone) return;
    s.scanWanted = true;
  }
  wake();
}

extern "C" int WbxStorage_ioctl(int op, void *argument) {
  Storage &s = storage();
  // A unique_lock, because formatting has to release it midway.
  std::unique_lock<std::mutex> guard(s.lock);
  switch (op) {
    case TAVRIX_STORAGE_GET_DEV_NUM: {
      if (!argument) return -1;
      int n = 0;
      for (const Disk &d : s.disks) n += d.inserted ? 1 : 0;
      *static_cast<int *>(argument) = n;
      return 0;
    }
    case TAVRIX_STORAGE_GET_LOGICDEV_NUM: {
      if (!argument) return -1;
      // The integer carries the disk index in and the number of mounted volumes out. An unknown or
      // absent disk gives 0 and still succeeds.
      int *inout = static_cast<int *>(argument);
      const int d = *inout;
      int n = 0;
      if (d >= 0 && d < static_cast<int>(s.disks.size()) && s.disks[static_cast<size_t>(d)].inserted)
        for (const WbxStorageRecord &v : s.disks[static_cast<size_t>(d)].volumes) n += v.volume != 0 ? 1 : 0;
      *inout = n;
      return 0;
    }
    case TAVRIX_STORAGE_GET_DEV_INFO: {
      if (!argument) return -1;
      auto *record = static_cast<WbxStorageRecord *>(argument);
      // The record is question and answer in one, so its keys are saved before it is cleared. A
      // failed request hands back these keys with the other fields reset.
      const int d = record->disk, volume = record->volume;
      *record = WbxStorageRecord{};
      record->disk = d;
      record->volume = volume;
      record->fileSystem = 9;
      if (d < 0 || d >= static_cast<int>(s.disks.size()) || !s.disks[static_cast<size_t>(d)].inserted) return -1;
      Disk &disk = s.disks[static_cast<size_t>(d)];
      if (volume == 0) {
        *record = disk.description;
        return 0;
      }
      for (int i = 0; i < kMaxVolumes; ++i) {
        WbxStorageRecord &v = disk.volumes[i];
        if (v.volume != volume) continue;
        // Sizes are measured anew on each request and stored back; the start offset keeps its
        // value from mounting.
        sizesOf(s.root + disk.volumeLetter[i], &v.size, &v.freeSize);
        *record = v;
        return 0;
      }
      return -1;
    }
    case TAVRIX_STORAGE_FORMAT: {
      if (!argument) return -1;
      const auto *record = static_cast<const WbxStorageRecord *>(argument);
      const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(record->path[0])));
      if (letter < 'C' || letter > 'Z' || s.owner[letter - 'A'] == 0) return -1;
      const int d = s.owner[letter - 'A'] - 1;
      int volume = 0;
      const Disk &disk = s.disks[static_cast<size_t>(d)];
      for (int i = 0; i < kMaxVolumes; ++i)
        if (disk.volumeLetter[i] == letter) volume = disk.volumes[i].volume;
      const std::string folder = s.root + letter;
      // Released before the events and the deletion, since the callback may call in here and
      // emptying a folder can take long. The disk and volume numbers were copied out above.
      guard.unlock();
      // Disk in the upper half, volume in the lower: disk 2, volume 3 gives 131075.
      const int packed = d * 65536 + volume;
      deliver({{TAVRIX_STORAGE_EVENT_FORMAT_START, packed, 0}});
      // Empties the volume's folder only: entries are removed without following links.
      bool ok = volumePresent(s.root, letter);
      std::error_code ec;
      if (ok)
        for (const fs::directory_entry &e : fs::directory_iterator(folder, ec)) {
          fs::remove_all(e.path(), ec);
          // Remembered at once because the next removal overwrites ec. The remaining entries are
          // still tried.
          if (ec) ok = false;
        }
      // Catches a folder that could not be opened: the loop body never ran, but ec is set.
      if (ec) ok = false;
      WbxLogfile_print("[PLATFORM][storage] format of %c: %s\n", letter, ok ? "done" : "failed");
      deliver({{ok ? TAVRIX_STORAGE_EVENT_FORMAT_SUCCESS : TAVRIX_STORAGE_EVENT_FORMAT_FAILED, packed, 0}});
      return ok ? 0 : -1;
    }
    case TAVRIX_STORAGE_REMOVE_DEV: {
      if (!argument) return -1;
      const int d = *static_cast<const int *>(argument);
      if (d >= 0 && d < static_cast<int>(s.disks.size())) {
        // Sends no notice. Keeping the owner entries makes sync() treat folders still present as
        // known, so the disk is announced again only when one of its folders newly appears.
        Disk &disk = s.disks[static_cast<size_t>(d)];
        // Forgets the disk; its letters stay assigned until their folders go.
        disk.inserted = false;
        disk.description = WbxStorageRecord{};
        for (int i = 0; i < kMaxVolumes; ++i) {
          disk.volumes[i] = WbxStorageRecord{};
          disk.volumeLetter[i] = 0;
        }
        disk.offset = 0;
        disk.counter = 0;
      }
      return -1;
    }
    default:
      return -1;
  }
}

extern "C" void WbxStorage_install(void) { TAVRIX_PORTING_SET(storage_ioctl, WbxStorage_ioctl); }
