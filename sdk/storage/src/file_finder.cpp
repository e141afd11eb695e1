// The file finder: five slots in the finder task manager, each a breadth-first walk that runs one
// step of at most 20 ms per idle tick of "DEVT" and publishes what it found as numbered batches.
//
// One recursive lock guards the manager: requests, reading and destruction take it on the
// callers' threads, a step holds it for its 20 ms. Finder callbacks are collected during the
// steps and called after the lock is released; a borrowed reader is told under the lock, just
// before its results are freed. Lock order: the finder's lock, then the file manager's.
#include "file_finder.h"

#include "file_internal.h"
#include "sdk_codepage.h"
#include "sdk_print.h"
#include "sdk_text.h"

#include <cctype>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr int kStepBudgetMs = 20;
constexpr size_t kQueueLimit = 1024;
constexpr size_t kOpenPathLimit = 200;    // name step: folders opened
constexpr size_t kResultPathLimit = 255;  // name step: results kept
constexpr size_t kSuffixPathLimit = 511;  // extension step: the joined path's buffer
constexpr size_t kBatchLimit = 65535;
constexpr int kPinyinLength = 500;
constexpr size_t kMaxInitials = 127;
constexpr uint32_t kStateMask = 3u;
constexpr uint32_t kSearching = 1u;
constexpr uint32_t kInUse = 4u;
constexpr int32_t kUtf8Charset = 0x10000000;
const char kSystemFolder[] = "System Volume Information";

struct FinderFolder {
  int32_t depth = 0;
  bool reported = false;  // added to the folder results (extension mode)
  std::string path;
};

}  // namespace

struct FinderResultReader {
  void *owner = nullptr;
  FinderReaderCallback callback = nullptr;
  uint16_t inUse = 0, kind = 0, count = 0, cursor = 0;
  const std::vector<std::string> *paths = nullptr;
};

namespace {

struct FinderResultSet {
  std::vector<std::string> paths;
  FinderResultReader reader;
};

struct FinderSubResult {
  uint16_t number = 0;
  FinderResultSet *files = nullptr, *folders = nullptr;
};

struct FileFinder {
  std::string start;
  char searchText[256] = {};
  int32_t maxDepth = -1, mode = 0, scope = 0;
  uintptr_t userData = 0;
  FinderCallback callback = nullptr;
  uint32_t id = 0;
  std::deque<FinderFolder> queue;
  bool haveCurrent = false;
  FinderFolder current;
  McFileDir handle = nullptr;
  std::vector<std::string> pendingFiles, pendingFolders;
  uint16_t cursor = 0;
  std::vector<FinderSubResult> batches;
  std::vector<std::string> keywords;
  uint32_t flags = 0;
};

enum StepEnd { kPaused, kQueueEmpty, kNoHandle };

struct Event {
  FinderCallback callback;
  uintptr_t userData;
  int event, id;
};

}  // namespace

struct FinderTaskMgr {
  std::recursive_mutex lock;
  int32_t inUse = 0;
  FileFinder slots[FINDER_MAX_FINDERS];
};

namespace {

FinderTaskMgr *manager() { return static_cast<FinderTaskMgr *>(DeviceManager_getFinderTaskMgr()); }

bool searching(const FileFinder &f) { return (f.flags & kInUse) && (f.flags & kStateMask) == kSearching; }

FileFinder *finderById(FinderTaskMgr *m, int id) {
  if (id < 1 || id > FINDER_MAX_FINDERS) {
    FM_ASSERT_LOG("[RAZEVA][FILESORTMGR][FinderTaskMgr_getFileFinderById]  error please check\n");
    return nullptr;
  }
  for (FileFinder &f : m->slots)
    if ((f.flags & kInUse) && f.id == static_cast<uint32_t>(id)) return &f;
  return nullptr;
}

std::string lower(const std::string &text, size_t limit) {
  std::string out = text.substr(0, limit);
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool matchKeyword(const FileFinder &f, const std::string &text) {
  const std::string haystack = lower(text, 510);
  for (const std::string &keyword : f.keywords)
    if (haystack.find(lower(keyword, 255)) != std::string::npos) return true;
  return false;
}

// The first letters of the name's pinyin syllables, or empty without the input method.
std::string initialsOf(const std::string &name) {
  intptr_t charset = 0;
  if (FileManager *fm = fileManager()) FileManager_ioctl(fm, FILEMGR_IOCTL_GET_NAME_CHARSET, &charset);
  const int length = static_cast<int>(name.size());
  if (charset == 0 && sdk_is_utf8(name.c_str(), length)) {
    STORAGE_LOG(7, "[RAZEVA][FILESORTMGR][filesearch], filename charset utf8\n");
    charset = kUtf8Charset;
  }
  std::string gb;
  if (charset == kUtf8Charset) {
    std::vector<char> out(name.size() + 1, '\0');
    const int n = sdk_utf8_to_gb(out.data(), name.c_str(), length);
    gb.assign(out.data(), n > 0 ? static_cast<size_t>(n) : 0);
    STORAGE_LOG(7, "[RAZEVA][FILESORTMGR][filesearch], utf8togb result:%s\n", gb.c_str());
  } else {
    gb = name.substr(0, 256);
  }
  char pinyin[kPinyinLength + 1] = {};
  if (Storage_gbToPinyin(reinterpret_cast<const unsigned char *>(gb.c_str()), pinyin, kPinyinLength) <= 0) return "";
  pinyin[kPinyinLength] = '\0';
  STORAGE_LOG(7, "[RAZEVA][FILESORTMGR][filesearch], get pinyin :%s\n", pinyin);
  std::string initials;
  bool afterBlank = true;
  for (int i = 0; i < kPinyinLength && pinyin[i] && initials.size() < kMaxInitials; ++i) {
    if (pinyin[i] == ' ') {
      afterBlank = true;
    } else if (afterBlank) {
      initials += pinyin[i];
      afterBlank = false;
    }
  }
  STORAGE_LOG(7, "[RAZEVA][FILESORTMGR][filesearch], get pinyin Acronym :%s\n", initials.c_str());
  return initials;
}

void addResult(FileFinder &f, bool folder, const std::string &path) {
  const int scope = f.scope;
  if (!folder && (scope == FINDER_SCOPE_FILES || scope == FINDER_SCOPE_BOTH)) f.pendingFiles.push_back(path);
  if (folder && (scope == FINDER_SCOPE_FOLDERS || scope == FINDER_SCOPE_BOTH)) f.pendingFolders.push_back(path);
}

void queueFolder(FileFinder &f, const FinderFolder &parent, const std::string &path) {
  if (f.maxDepth != -1 && parent.depth >= f.maxDepth) return;
  if (f.queue.size() >= kQueueLimit) return;
  FinderFolder next;
  next.depth = parent.depth + 1;
  next.path = path;
  f.queue.push_back(std::move(next));
}

void closeCurrent(FileFinder &f) {
  if (f.handle) tavrix_dir_close(f.handle);
  f.handle = nullptr;
  f.haveCurrent = false;
  f.current = FinderFolder{};
}

// One step of a walk (the name step or, in mode 2, the extension step).
StepEnd findNext(FileFinder &f) {
  const int64_t start = sdk_time_getMs();
  const bool suffix = f.mode == FINDER_MODE_EXTENSION;
  auto spent = [&] { return sdk_time_getMs() - start >= kStepBudgetMs; };
  int entries = 0;
  while (true) {
    if (!f.haveCurrent) {
      if (f.queue.empty()) return kQueueEmpty;
      f.current = std::move(f.queue.front());
      f.queue.pop_front();
      f.haveCurrent = true;
      if (!suffix && f.current.path.size() > kOpenPathLimit) {
        STORAGE_LOG(7, "[RAZEVA][FILESORTMGR][filesearch], tavrix_dir_open is failed path is too long!path[%s]\n",
                    f.current.path.c_str());
        f.handle = nullptr;
      } else {
        f.handle = tavrix_dir_open(f.current.path.c_str());
      }
      if (!f.handle) return kNoHandle;
      if (spent()) return kPaused;
    }
    StorageDirEntry entry{};
    if (tavrix_dir_read(f.handle, &entry) != 0) {
      closeCurrent(f);
      continue;
    }
    const std::string name = entry.name;
    if (name == "." || name == "..") continue;
    if (!suffix && name == kSystemFolder) continue;
    const std::string full = fmpath::join(f.current.path, name);
    bool match = false;
    if (suffix) {
      const size_t dot = name.rfind('.');
      if (dot != std::string::npos) match = matchKeyword(f, name.substr(dot + 1, 31));
      if (full.size() > kSuffixPathLimit) {
        STORAGE_LOG(7, "[RAZEVA][FILESORTMGR][filesearch], fullpath is too long,so drop it! path = [%s]\n", full.c_str());
        match = false;
      }
      if (match) {
        if (!f.current.reported && (f.scope == FINDER_SCOPE_FOLDERS || f.scope == FINDER_SCOPE_BOTH)) {
          f.pendingFolders.push_back(f.current.path);
          f.current.reported = true;
        }
        addResult(f, entry.isDir != 0, full);
      }
    } else {
      const size_t dot = name.rfind('.');
      const std::string base = name.substr(0, std::min<size_t>(dot, 256));
      STORAGE_LOG(7, "[RAZEVA][FILESORTMGR][filesearch], get name:%s\n", base.c_str());
      if (f.mode == FINDER_MODE_NAME) {
        match = matchKeyword(f, base);
        if (match)
          STORAGE_LOG(7, "[RAZEVA][FILESORTMGR][filesearch], substr get reuslut :%s from %s:\n", base.c_str(),
                      name.c_str());
      } else if (f.mode == FINDER_MODE_INITIALS) {
        const std::string initials = initialsOf(name);
        match = !initials.empty() && matchKeyword(f, initials);
      }
      STORAGE_LOG(7, "[RAZEVA][FILESORTMGR][filesearch], fullpath = [%s]\n", full.c_str());
      if (match) {
        if (full.size() <= kResultPathLimit)
          addResult(f, entry.isDir != 0, full);
        else
          STORAGE_LOG(7, "[RAZEVA][FILESORTMGR][filesearch], fullpath is too long,so drop it! path = [%s]\n",
                      full.c_str());
      }
    }
    // Folders are searched into, links to folders are not (they could lead back up the tree).
    if (entry.isDir && !fmpath::isLink(f.current.path, name)) queueFolder(f, f.current, full);
    if (++entries >= 10 && spent()) return kPaused;
  }
}

FinderResultSet *newSet(std::vector<std::string> &pending, int kind) {
  auto *set = new (std::nothrow) FinderResultSet;
  if (!set) return nullptr;
  set->paths.swap(pending);
  pending.clear();
  set->reader.kind = static_cast<uint16_t>(kind);
  return set;
}

// Publishes the pending results as the next batch: true when there were any.
bool commitResults(FileFinder &f) {
  if (f.pendingFiles.empty() && f.pendingFolders.empty()) return false;
  if (f.batches.size() >= kBatchLimit) return false;  // kept pending: the numbers are 16-bit
  FinderSubResult batch;
  if (!f.pendingFiles.empty()) batch.files = newSet(f.pendingFiles, FINDER_KIND_FILES);
  if (!f.pendingFolders.empty()) batch.folders = newSet(f.pendingFolders, FINDER_KIND_FOLDERS);
  batch.number = static_cast<uint16_t>(f.batches.size() + 1);
  try {
    f.batches.push_back(batch);
  } catch (const std::bad_alloc &) {
    delete batch.files;
    delete batch.folders;
  }
  return true;
}

void freeSet(FinderResultSet *set) {
  if (!set) return;
  if (set->reader.inUse && set->reader.callback) set->reader.callback(set->reader.owner, 1, 0);
  delete set;
}

void destroyFinder(FinderTaskMgr *m, FileFinder &f) {
  closeCurrent(f);
  f.start.clear();
  f.searchText[0] = '\0';
  f.maxDepth = -1;
  f.mode = f.scope = 0;
  f.userData = 0;
  f.callback = nullptr;
  f.queue.clear();
  if (!f.pendingFiles.empty()) {
    FM_ASSERT_LOG("[RAZEVA][FILESORTMGR][FileManager_destroy_finder] sfd error please check\n");
    f.pendingFiles.clear();
  }
  if (!f.pendingFolders.empty()) {
    FM_ASSERT_LOG("[RAZEVA][FILESORTMGR][FileManager_destroy_finder] sfdf error please check\n");
    f.pendingFolders.clear();
  }
  for (FinderSubResult &batch : f.batches) {
    freeSet(batch.files);
    freeSet(batch.folders);
  }
  f.batches.clear();
  f.cursor = 0;
  f.keywords.clear();
  f.flags = 0;
  f.id = 0;
  --m->inUse;
}

FinderResultSet *setOf(FileFinder &f, int batch, int kind) {
  if (batch < 1 || static_cast<size_t>(batch) > f.batches.size()) return nullptr;
  FinderSubResult &b = f.batches[static_cast<size_t>(batch) - 1];
  return kind == FINDER_KIND_FILES ? b.files : kind == FINDER_KIND_FOLDERS ? b.folders : nullptr;
}

}  // namespace

extern "C" {

FinderTaskMgr *FinderTaskMgr_new(void) { return new (std::nothrow) FinderTaskMgr; }

int FileManager_destroyFinderTaskMgr(FinderTaskMgr *m) {
  if (!m) {
    FM_ASSERT_LOG("[RAZEVA][FILESORTMGR][FileManager_destroyFinderTaskMgr] me error please check!!\n");
    return -1;
  }
  {
    std::lock_guard<std::recursive_mutex> guard(m->lock);
    for (FileFinder &f : m->slots)
      if (f.flags & kInUse) destroyFinder(m, f);
  }
  delete m;
  return 0;
}

int FinderTaskMgr_isSearching(FinderTaskMgr *m) {
  if (!m) return 0;
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  if (m->inUse <= 0) return 0;
  for (const FileFinder &f : m->slots)
    if (searching(f)) return 1;
  return 0;
}

void FileManager_FinderTaskMgr_proc(FinderTaskMgr *m, int msg, uintptr_t, uintptr_t) {
  if (!m) {
    FM_ASSERT_LOG("[RAZEVA][FILESORTMGR][FileManager_FinderTaskMgr_proc] me error please check!!\n");
    return;
  }
  if (msg != 0) return;
  std::vector<Event> events;
  {
    std::lock_guard<std::recursive_mutex> guard(m->lock);
    for (FileFinder &f : m->slots) {
      if (!searching(f)) continue;
      const StepEnd end = findNext(f);
      if (end == kNoHandle) {
        closeCurrent(f);
        continue;
      }
      if (commitResults(f)) events.push_back({f.callback, f.userData, FINDER_EVENT_BATCH, static_cast<int>(f.id)});
      if (end == kQueueEmpty) {
        events.push_back({f.callback, f.userData, FINDER_EVENT_FINISHED, static_cast<int>(f.id)});
        f.flags &= ~kStateMask;
      }
    }
  }
  for (const Event &e : events)
    if (e.callback) e.callback(e.userData, e.event, e.id);
}

int FileManager_create_finder(const char *startFolder) {
  FinderTaskMgr *m = manager();
  if (!m || !startFolder || !startFolder[0]) {
    FM_ASSERT_LOG("[RAZEVA][FILESORTMGR][FileManager_create_finder]  error please check\n");
    return 0;
  }
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  for (int i = 0; i < FINDER_MAX_FINDERS; ++i) {
    FileFinder &f = m->slots[i];
    if (f.flags & kInUse) continue;
    try {
      f.start = fmpath::toSlashes(startFolder);
      FinderFolder first;
      first.path = f.start;
      f.queue.push_back(first);
      f.batches.reserve(16);
    } catch (const std::bad_alloc &) {
      FM_ASSERT_LOG("[RAZEVA][FILESORTMGR][FileManager_create_finder] sfd error please check\n");
      f = FileFinder{};
      return 0;
    }
    f.flags = kInUse;
    // The id names the slot, so it stays unique whatever order finders are destroyed in.
    f.id = static_cast<uint32_t>(i + 1);
    ++m->inUse;
    return static_cast<int>(f.id);
  }
  FM_ASSERT_LOG("[RAZEVA][FILESORTMGR][FinderTaskMgr_getOneIdleFileFinder]  error please check\n");
  return 0;
}

int FileManager_finder_doFind(int finderId, FindParams *params) {
  FinderTaskMgr *m = manager();
  if (!m || !params) {
    FM_ASSERT_LOG("[RAZEVA][FILESORTMGR][FileManager_finder_doFind]  error please check\n");
    return -1;
  }
  if (!params->callback) {
    FM_ASSERT_LOG("[RAZEVA][FILESORTMGR][FileManager_finder_doFind] 4545 error please check\n");
    return -1;
  }
  if (params->findMode < FINDER_MODE_NAME || params->findMode > FINDER_MODE_EXTENSION) {
    FM_ASSERT_LOG("[RAZEVA][FILESORTMGR][FileManager_finder_doFind]  error please check\n");
    return -1;
  }
  {
    std::lock_guard<std::recursive_mutex> guard(m->lock);
    FileFinder *f = finderById(m, finderId);
    if (!f) {
      FM_ASSERT_LOG("[RAZEVA][FILESORTMGR][FileManager_finder_doFind]  error please check\n");
      return -1;
    }
    params->searchText[sizeof params->searchText - 1] = '\0';
    std::snprintf(f->searchText, sizeof f->searchText, "%s", params->searchText);
    try {
      char *save = nullptr;
      for (char *piece = strtok_r(params->searchText, "|", &save); piece; piece = strtok_r(nullptr, "|", &save))
        f->keywords.push_back(piece);
    } catch (const std::bad_alloc &) {
      FM_ASSERT_LOG("[RAZEVA][FILESORTMGR][FileManager_finder_doFind] cffd error please check\n");
      return -1;
    }
    f->maxDepth = params->maxDepth < -1 ? -1 : params->maxDepth;
    f->mode = params->findMode;
    f->scope = params->findScope > FINDER_SCOPE_BOTH || params->findScope < 0 ? FINDER_SCOPE_BOTH : params->findScope;
    f->userData = params->userData;
    f->callback = params->callback;
    f->flags = (f->flags & ~kStateMask) | kSearching;
    STORAGE_LOG(7, "[RAZEVA][FILESORTMGR][filesearch], searchName :%s, findMode:%d, findScope:%d\n", f->searchText,
                static_cast<int>(f->mode), static_cast<int>(f->scope));
  }
  DeviceManager_wake();
  return 0;
}

int FileManager_finder_nextSubResult(int finderId) {
  FinderTaskMgr *m = manager();
  if (!m) return 0;
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  FileFinder *f = finderById(m, finderId);
  if (!f || f->cursor >= f->batches.size()) return 0;
  return ++f->cursor;
}

FinderResultReader *FileManager_finder_obtainSubResultReader(int finderId, int batch, int kind,
                                                             FinderReaderCallback callback, void *owner) {
  FinderTaskMgr *m = manager();
  if (!m) {
    FM_ASSERT_LOG("[RAZEVA][FILESORTMGR][FileManager_finder_obtainSubResultReader] error please check\n");
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  FileFinder *f = finderById(m, finderId);
  if (!f) {
    FM_ASSERT_LOG("[RAZEVA][FILESORTMGR][FileManager_finder_obtainSubResultReader] 4242 error please check\n");
    return nullptr;
  }
  FinderResultSet *set = setOf(*f, batch, kind);
  if (!set || set->reader.inUse) return nullptr;
  FinderResultReader &r = set->reader;
  r.owner = owner;
  r.callback = callback;
  r.inUse = 1;
  r.kind = static_cast<uint16_t>(kind);
  r.count = static_cast<uint16_t>(std::min<size_t>(set->paths.size(), 65535));
  r.cursor = 0;
  r.paths = &set->paths;
  return &r;
}

void FileManager_finder_giveBackSubResultReader(int finderId, int batch, int kind, FinderResultReader *reader) {
  FinderTaskMgr *m = manager();
  if (!m || !reader) {
    FM_ASSERT_LOG("[RAZEVA][FILESORTMGR][FileManager_finder_giveBackSubResultReader]  error please check!!\n");
    return;
  }
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  FileFinder *f = finderById(m, finderId);
  FinderResultSet *set = f ? setOf(*f, batch, kind) : nullptr;
  if (!set || &set->reader != reader || !reader->inUse) {
    FM_ASSERT_LOG("[RAZEVA][FILESORTMGR][FileManager_finder_giveBackSubResultReader]  error please check!!\n");
    return;
  }
  *reader = FinderResultReader{};
  reader->kind = static_cast<uint16_t>(kind);
}

const char *FileManager_reader_firstResult(FinderResultReader *reader) {
  FinderTaskMgr *m = manager();
  if (!m || !reader || !reader->inUse || !reader->paths) {
    STORAGE_LOG(7, "[RAZEVA][FILESORTMGR][FileManager_reader_firstResult] 4242 error please check\n");
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  reader->cursor = 0;
  return FileManager_reader_nextResult(reader);
}

const char *FileManager_reader_nextResult(FinderResultReader *reader) {
  FinderTaskMgr *m = manager();
  if (!m || !reader || !reader->inUse || !reader->paths) {
    FM_ASSERT_LOG("[RAZEVA][FILESORTMGR][FileManager_reader_nextResult] 4242 error please check\n");
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  if (reader->cursor >= reader->count) return nullptr;
  return (*reader->paths)[reader->cursor++].c_str();
}

void FileManager_destroy_finder(int finderId) {
  FinderTaskMgr *m = manager();
  if (!m) {
    FM_ASSERT_LOG("[RAZEVA][FILESORTMGR][FileManager_destroy_finder] me error please check!!\n");
    return;
  }
  std::lock_guard<std::recursive_mutex> guard(m->lock);
  FileFinder *f = finderById(m, finderId);
  if (!f) {
    FM_ASSERT_LOG("[RAZEVA][FILESORTMGR][FinderTaskMgr_releaseOneFinderMgr] me error please check!!\n");
    return;
  }
  destroyFinder(m, *f);
}

int FileManager_finder_release(int finderId) {
  FileManager_destroy_finder(finderId);
  return 0;
}

void FinderTaskMgr_registerParts(DeviceManagerParts *parts) {
  if (!parts) return;
  parts->FinderTaskMgr_new = [] { return static_cast<void *>(FinderTaskMgr_new()); };
  parts->FinderTaskMgr_delete = [](void *m) { FileManager_destroyFinderTaskMgr(static_cast<FinderTaskMgr *>(m)); };
  parts->FileManager_FinderTaskMgr_proc = [](void *m, int msg, uintptr_t p1, uintptr_t p2) {
    FileManager_FinderTaskMgr_proc(static_cast<FinderTaskMgr *>(m), msg, p1, p2);
  };
}

}  // extern "C"
