// The leak tracker: live blocks counted per allocation site, reported by source file.
// File names are copied into the tracker's own storage, so a report never reads a name
// from a library that has since been unloaded.
#include "mc_mem.h"

#include "../os/ktx_internal.h"
#include "mem_internal.h"
#include "sdk_print.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr const char *kLogFile = "debug-memgather.log";

struct SiteKey {
  const char *file;
  int line;
  bool operator==(const SiteKey &o) const { return file == o.file && line == o.line; }
};
struct SiteKeyHash {
  size_t operator()(const SiteKey &k) const {
    return std::hash<const void *>()(k.file) * 31u + static_cast<size_t>(k.line);
  }
};

struct Tracker {
  std::mutex lock;
  bool initialised = false;
  std::atomic<bool> recording{false};
  std::atomic<uint32_t> generation{1};
  // Keyed by the caller's pointer; the stored name is checked on each hit, so a pointer
  // reused by another library's text gets its own site.
  std::unordered_multimap<SiteKey, mem::Site *, SiteKeyHash> byPointer;
  std::map<std::pair<std::string, int>, mem::Site *> byName;  // owns the sites
  std::vector<std::unique_ptr<char[]>> names;
  std::map<std::string, const char *> nameCopies;
};

Tracker &tracker() {
  static Tracker *t = new Tracker;  // sites outlive every block that points at them
  return *t;
}

const char *copyName(Tracker &t, const char *file) {
  auto it = t.nameCopies.find(file);
  if (it != t.nameCopies.end()) return it->second;
  const size_t n = std::strlen(file) + 1;
  auto copy = std::make_unique<char[]>(n);
  std::memcpy(copy.get(), file, n);
  const char *stored = copy.get();
  t.names.push_back(std::move(copy));
  t.nameCopies.emplace(file, stored);
  return stored;
}

mem::Site *siteFor(Tracker &t, const char *file, int line) {
  auto range = t.byPointer.equal_range(SiteKey{file, line});
  for (auto it = range.first; it != range.second; ++it)
    if (std::strcmp(it->second->file, file) == 0) return it->second;
  auto named = t.byName.find({file, line});
  mem::Site *site;
  if (named != t.byName.end()) {
    site = named->second;
  } else {
    site = new mem::Site{copyName(t, file), line};
    t.byName.emplace(std::make_pair(std::string(file), line), site);
  }
  t.byPointer.emplace(SiteKey{file, line}, site);
  return site;
}

struct FileRow {
  std::string file;
  long blocks = 0;
  long bytes = 0;
  std::vector<std::pair<int, long>> lines;  // line, blocks
};

std::vector<FileRow> liveByFile(Tracker &t) {
  std::map<std::string, FileRow> rows;
  for (auto &[key, site] : t.byName) {
    const long blocks = site->blocks.load();
    if (blocks <= 0) continue;
    FileRow &row = rows[key.first];
    row.file = key.first;
    row.blocks += blocks;
    row.bytes += site->bytes.load();
    row.lines.emplace_back(key.second, blocks);
  }
  std::vector<FileRow> out;
  for (auto &[name, row] : rows) out.push_back(std::move(row));
  std::sort(out.begin(), out.end(), [](const FileRow &a, const FileRow &b) { return a.bytes > b.bytes; });
  return out;
}

std::string formatReport(Tracker &t, bool withFiles, const char *title) {
  // Totals are summed from the sites here, which keeps the allocation path to two
  // counter updates.
  const std::vector<FileRow> rows = liveByFile(t);
  long blocks = 0, bytes = 0;
  for (const FileRow &row : rows) {
    blocks += row.blocks;
    bytes += row.bytes;
  }
  std::string text;
  char line[512];
  std::snprintf(line, sizeof line, "[mem_gather] %s: %ld live blocks, %ld bytes (tm=%u)\n", title, blocks, bytes,
                static_cast<unsigned>(sdk_time_getMs()));
  text += line;
  if (!withFiles) return text;
  for (const FileRow &row : rows) {
    std::snprintf(line, sizeof line, "[mem_gather]   %s: %ld blocks, %ld bytes; lines", row.file.c_str(), row.blocks,
                  row.bytes);
    text += line;
    for (const auto &[number, blocks] : row.lines) {
      std::snprintf(line, sizeof line, " %d(x%ld)", number, blocks);
      text += line;
    }
    text += "\n";
  }
  return text;
}

void emit(const std::string &text) {
  ktx::print("%s", text.c_str());
  if (FILE *f = std::fopen(kLogFile, "a")) {
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
}

}  // namespace

namespace mem {

Site *trackAlloc(const char *file, int line, size_t size, uint32_t *generation) {
  Tracker &t = tracker();
  if (!t.recording.load(std::memory_order_relaxed) || !file) return nullptr;
  // Each thread remembers its last site: loops that allocate from one line skip the lock.
  // Sites live for the process, so a remembered one is never dangling.
  thread_local const char *lastFile = nullptr;
  thread_local int lastLine = 0;
  thread_local Site *lastSite = nullptr;
  Site *site;
  if (file == lastFile && line == lastLine && std::strcmp(lastSite->file, file) == 0) {
    site = lastSite;
    *generation = t.generation.load(std::memory_order_relaxed);
  } else {
    std::lock_guard<std::mutex> g(t.lock);
    site = siteFor(t, file, line);
    *generation = t.generation.load(std::memory_order_relaxed);
    lastFile = file;
    lastLine = line;
    lastSite = site;
  }
  site->blocks.fetch_add(1, std::memory_order_relaxed);
  site->bytes.fetch_add(static_cast<long>(size), std::memory_order_relaxed);
  return site;
}

void trackFree(Site *site, uint32_t generation, size_t size) {
  Tracker &t = tracker();
  if (generation != t.generation.load(std::memory_order_relaxed)) return;  // from a finished tracker
  site->blocks.fetch_sub(1, std::memory_order_relaxed);
  site->bytes.fetch_sub(static_cast<long>(size), std::memory_order_relaxed);
}

}  // namespace mem

extern "C" {

int mem_gather_initialize(void) {
  Tracker &t = tracker();
  std::lock_guard<std::mutex> g(t.lock);
  if (t.initialised) return 1;
  t.initialised = true;
  for (auto &[key, site] : t.byName) {
    site->blocks.store(0);
    site->bytes.store(0);
  }
  t.recording.store(ktx::iniBool("mem-gather") != 0);
  return 1;
}

int mem_gather_isRecording(void) { return tracker().recording.load() ? 1 : 0; }

void mem_gather_report(int level) {
  Tracker &t = tracker();
  std::string text;
  {
    std::lock_guard<std::mutex> g(t.lock);
    if (!t.initialised || !t.recording.load()) return;
    text = formatReport(t, level >= 2, "report");
  }
  emit(text);
}

long mem_gather_formatReport(char *buffer, long size) {
  Tracker &t = tracker();
  std::string text;
  {
    std::lock_guard<std::mutex> g(t.lock);
    if (!t.initialised || !t.recording.load()) {
      if (buffer && size > 0) buffer[0] = '\0';
      return 0;
    }
    text = formatReport(t, true, "leaks");
  }
  if (buffer && size > 0) {
    const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return static_cast<long>(text.size());
}

void mem_gather_finalize(void) {
  Tracker &t = tracker();
  std::string text;
  {
    std::lock_guard<std::mutex> g(t.lock);
    if (!t.initialised) return;
    if (t.recording.load()) text = formatReport(t, true, "leaks at exit");
    t.recording.store(false);
    t.initialised = false;
    // Blocks recorded so far no longer touch the counters when they are freed.
    t.generation.fetch_add(1);
  }
  if (!text.empty()) emit(text);
}

}  // extern "C"
