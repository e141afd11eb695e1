// The file sorter: entries with their keys (times and size through the file interface, a
// pinyin spelling for names that begin with a non-ASCII byte), sorted with the SDK's sort.
// Without the input method's table a name's pinyin is the name itself, so such names keep
// byte order among themselves.
#include "file_sorter.h"

#include "file_manager.h"
#include "sdk_print.h"
#include "sdk_text.h"
#include "storage_file.h"
#include "storage_log.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

namespace {

constexpr size_t kPathMax = 511;
// Entries beyond this count are refused, not queued.
constexpr size_t kMaxEntries = 65535;
constexpr int kPinyinLength = 50;

// The keys are read once, when the entry is added, so a sort touches no files and does not see
// later changes on disk. A time or size that could not be read stays 0.
struct FileSortItem {
  std::string name;
  bool keyed = false;  // the first byte is 0x80 or above
  std::string pinyin;
  int64_t createTime = 0;
  int64_t modifyTime = 0;
  int32_t size[2] = {0, 0};
  // Room for seven characters and the terminator. Longer extensions are cut, so two that share
  // their first seven characters compare equal.
  char extension[8] = {};
};

#define SORTER_ASSERT(...)               \
  do {                                   \
    STORAGE_LOG(7, "assert failed! ");  \
    STORAGE_LOG(7, __VA_ARGS__);         \
  } while (0)

// The direction of the comparisons of the sort in progress (the SDK's sort has no user word).
thread_local int t_direction = 1;

const FileSortItem &itemAt(const void *p) { return **static_cast<FileSortItem *const *>(p); }

int sign(int64_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// In ascending order plain names come before keyed ones. Two names of one kind are compared by the
// key of that kind, without regard to case.
int byName(const FileSortItem &a, const FileSortItem &b) {
  if (a.keyed != b.keyed) return a.keyed ? 1 : -1;
  return a.keyed ? sign(strcasecmp(a.pinyin.c_str(), b.pinyin.c_str())) : sign(strcasecmp(a.name.c_str(), b.name.c_str()));
}

// Takes the difference modulo 2^32 and reads it as signed: 0x10 against 0xFFFFFFF0 gives 0x20, so
// 0x10 counts as later. The order is consistent while the times lie less than 2^31 apart.
int compareCreate(const void *a, const void *b) {
  return t_direction * sign(static_cast<int32_t>(static_cast<uint32_t>(itemAt(a).createTime) -
                                                 static_cast<uint32_t>(itemAt(b).createTime)));
}
int compareModify(const void *a, const void *b) {
  return t_direction * sign(static_cast<int32_t>(static_cast<uint32_t>(itemAt(a).modifyTime) -
                                                 static_cast<uint32_t>(itemAt(b).modifyTime)));
}
int compareName(const void *a, const void *b) { return t_direction * byName(itemAt(a), itemAt(b)); }
// Entries with equal extensions stay tied here; doSort orders them by name in a second pass.
int compareType(const void *a, const void *b) {
  return t_direction * sign(strcasecmp(itemAt(a).extension, itemAt(b).extension));
}
// The low word goes through uint32_t because a set top bit would otherwise spread into the high
// word: {1, 0x80000000} must give 0x180000000.
int64_t sizeOf(const FileSortItem &item) {
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(item.size[0])) << 32) |
                              static_cast<uint32_t>(item.size[1]));
}
int compareSize(const void *a, const void *b) { return t_direction * sign(sizeOf(itemAt(a)) - sizeOf(itemAt(b))); }

}  // namespace

struct FileSorter {
  std::string folder;
  std::vector<FileSortItem *> entries;
  int32_t cursor = 0;
};

namespace {

// Both bounds are inclusive. Sorting moves the pointers, not the items, so names handed out by
// getNextFile stay where they are.
void sortRange(FileSorter *s, int first, int last, SdkCompareFunc compare) {
  FileSortItem *scratch = nullptr;
  sdk_qsort(s->entries.data(), first, last, static_cast<int>(sizeof(FileSortItem *)), compare, &scratch);
}

}  // namespace

extern "C" {

FileSorter *FileManager_create_sorter(const char *folder) {
  if (!folder) {
    SORTER_ASSERT("[RAZEVA][FILESORTMGR][FileManager_create_sorter] me error please check\n");
    return nullptr;
  }
  auto *s = new (std::nothrow) FileSorter;
  if (!s) return nullptr;
  s->folder = folder;
  // addItem puts its own slash between folder and name, so one trailing separator is taken off:
  // "D:/music/" is kept as "D:/music".
  if (!s->folder.empty() && (s->folder.back() == '/' || s->folder.back() == '\\')) s->folder.pop_back();
  return s;
}

void FileManager_destroy_sorter(FileSorter *s) {
  if (!s) {
    SORTER_ASSERT("[RAZEVA][FILESORTMGR][FileManager_destroy_sorter] error please check\n");
    return;
  }
  for (FileSortItem *item : s->entries) delete item;
  delete s;
}

int FileManager_sorter_addItem(FileSorter *s, const char *name) {
  if (!s || !name) {
    SORTER_ASSERT("[RAZEVA][FILESORTMGR][FileManager_sorter_addItem] me error please check\n");
    return -1;
  }
  const std::string path = s->folder + "/" + name;
  if (path.size() > kPathMax) {
    STORAGE_LOG(7, "[RAZEVA][FILESORTMGR][FileManager_sorter_addItem] %s is too long, skipped\n", path.c_str());
    return -1;
  }
  if (s->entries.size() >= kMaxEntries) return -1;
  auto *item = new (std::nothrow) FileSortItem;
  if (!item) return -1;
  item->name = name;
  // The first byte alone decides: a name that starts with an ASCII letter is compared as it
  // stands, whatever follows. The cast matters where char is signed.
  if (static_cast<unsigned char>(name[0]) >= 0x80) {
    item->keyed = true;
    char pinyin[kPinyinLength] = {};
    const int n = Storage_gbToPinyin(reinterpret_cast<const unsigned char *>(name), pinyin, kPinyinLength);
    item->pinyin = n > 0 ? std::string(pinyin, strnlen(pinyin, kPinyinLength - 1)) : item->name;
  }
  // The last dot counts: "a.tar.gz" gives "gz", and "notes." gives an empty extension. A name
  // without a dot is filed under "folder", be it a directory or not.
  const char *dot = std::strrchr(name, '.');
  std::snprintf(item->extension, sizeof item->extension, "%s", dot ? dot + 1 : "folder");
  int32_t word = 0;
  STORAGE_LOG(7, "[RAZEVA][FILESORTMGR][tavrix_filenode_ioctl], FILENODE_IOCTL_GET_CREATE_TIME: 1\n");
  if (tavrix_filenode_ioctl(path.c_str(), FILENODE_IOCTL_GET_CREATE_TIME, &word) == 0) item->createTime = static_cast<uint32_t>(word);
  STORAGE_LOG(7, "[RAZEVA][FILESORTMGR][tavrix_filenode_ioctl], FILENODE_IOCTL_GET_CREATE_TIME: 2\n");
  STORAGE_LOG(7, "[RAZEVA][FILESORTMGR][tavrix_filenode_ioctl], FILENODE_IOCTL_GET_MODIFY_TIME: 1\n");
  word = 0;
  if (tavrix_filenode_ioctl(path.c_str(), FILENODE_IOCTL_GET_MODIFY_TIME, &word) == 0) item->modifyTime = static_cast<uint32_t>(word);
  STORAGE_LOG(7, "[RAZEVA][FILESORTMGR][tavrix_filenode_ioctl], FILENODE_IOCTL_GET_MODIFY_TIME: 2\n");
  STORAGE_LOG(7, "[RAZEVA][FILESORTMGR][tavrix_filenode_ioctl], FILENODE_IOCTL_SIZE: 1\n");
  int32_t size[2] = {0, 0};
  if (tavrix_filenode_ioctl(path.c_str(), FILENODE_IOCTL_SIZE, size) == 0) std::memcpy(item->size, size, sizeof size);
  STORAGE_LOG(7, "[RAZEVA][FILESORTMGR][tavrix_filenode_ioctl], FILENODE_IOCTL_SIZE: 2\n");
  try {
    s->entries.push_back(item);
  } catch (const std::bad_alloc &) {
    // The list did not take the item, so it is freed here, and a C caller gets -1 instead of an
    // exception.
    delete item;
    return -1;
  }
  STORAGE_LOG(7, "tavrix_filenode_ioctl(%s, ...)\n", path.c_str());
  return 0;
}

int FileManager_sorter_doSort(FileSorter *s, int mode, int descending) {
  if (!s) {
    SORTER_ASSERT("[RAZEVA][FILESORTMGR][FileManager_sorter_doSort]  error please check\n");
    return -1;
  }
  static const SdkCompareFunc kCompare[] = {nullptr, compareCreate, compareModify, compareName, compareType, compareSize};
  if (mode < 1 || mode > 5) {
    SORTER_ASSERT("[RAZEVA][FILESORTMGR][FileManager_sorter_doSort] into default please check\n");
    return -1;
  }
  const int count = static_cast<int>(s->entries.size());
  if (count == 0) return 0;
  // The comparisons read this, so it is set before the first sort and put back after the last.
  t_direction = descending ? -1 : 1;
  sortRange(s, 0, count - 1, kCompare[mode]);
  if (mode == FILESORT_TYPE) {
    // Runs of one extension, by name in the same direction.
    int first = 0;
    // i goes one past the end to close the last run. With jpg, jpg, mp3 the step i = 2 sorts 0 to
    // 1 by name, and i = 3 finds a run of one and leaves it.
    for (int i = 1; i <= count; ++i) {
      if (i < count && strcasecmp(s->entries[i]->extension, s->entries[first]->extension) == 0) continue;
      if (i - first > 1) sortRange(s, first, i - 1, compareName);
      first = i;
    }
  }
  t_direction = 1;
  return 0;
}

// Rewinds and returns the first name. Call it again after a sort, since doSort leaves the cursor
// where it was.
const char *FileManager_sorter_getFirstFile(FileSorter *s) {
  if (!s) {
    SORTER_ASSERT("[RAZEVA][FILESORTMGR][FileManager_sorter_getFirstFile]  error please check\n");
    return nullptr;
  }
  s->cursor = 0;
  return FileManager_sorter_getNextFile(s);
}

const char *FileManager_sorter_getNextFile(FileSorter *s) {
  if (!s) {
    SORTER_ASSERT("[RAZEVA][FILESORTMGR][FileManager_sorter_getNextFile]  error please check\n");
    return nullptr;
  }
  if (s->cursor >= static_cast<int32_t>(s->entries.size())) return nullptr;
  // The name belongs to the entry and stays valid until the sorter is destroyed.
  return s->entries[static_cast<size_t>(s->cursor++)]->name.c_str();
}

}  // extern "C"
