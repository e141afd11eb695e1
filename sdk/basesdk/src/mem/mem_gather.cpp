// The leak tracker: live blocks counted per allocation site, reported by source file.
// File names are copied into the tracker's own storage, so a report never reads a name
// from a library that has since been unloaded.
#include "mc_mem.h"

#include "../os/ktx_internal.h"
#include "mem_internal.h"
#include "sdk_print.h"
#include "tavrix_porting.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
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

// A source file's name from the project's root: the build maps the root away from every
// source path (-ffile-prefix-map), and a compiler launched through ccache may still name it
// relative to its own folder ("../platform/shell/src/x.cpp").
std::string sourceName(const std::string &file) {
  std::string_view rest(file);
  for (;;) {
    if (rest.substr(0, 2) == "./")
      rest.remove_prefix(2);
    else if (rest.substr(0, 3) == "../")
      rest.remove_prefix(3);
    else
      break;
  }
  return std::string(rest);
}

std::vector<FileRow> liveByFile(Tracker &t) {
  std::map<std::string, FileRow> rows;
  for (auto &[key, site] : t.byName) {
    const long blocks = site->blocks.load();
    if (blocks <= 0) continue;
    const std::string name = sourceName(key.first);
    FileRow &row = rows[name];
    row.file = name;
    row.blocks += blocks;
    row.bytes += site->bytes.load();
    row.lines.emplace_back(key.second, blocks);
  }
  std::vector<FileRow> out;
  for (auto &[name, row] : rows) out.push_back(std::move(row));
  std::sort(out.begin(), out.end(), [](const FileRow &a, const FileRow &b) { return a.bytes > b.bytes; });
  return out;
}

// The folder a source file belongs to, `depth` levels deep: "application/control" for
// "application/control/src/control_main.cpp" at depth 2.
std::string groupOf(const std::string &file, int depth) {
  std::string_view rest(file);
  const bool absolute = !rest.empty() && rest.front() == '/';
  size_t at = absolute ? 1 : 0;
  for (int level = 0; level < depth; ++level) {
    const size_t slash = rest.find('/', at);
    if (slash == std::string_view::npos) return std::string(rest);  // the file itself
    at = slash + 1;
  }
  return std::string(rest.substr(0, at - 1));
}

constexpr size_t kLinesPerRow = 12;  // line numbers per printed row, well inside a log line

// The report, one log line per element. Level 0: the totals; 1: by top-level module;
// 2: by sub-module; 3 and above: by source file with the allocating lines.
std::vector<std::string> formatReport(Tracker &t, int level, const char *title) {
  // Totals are summed from the sites here, which keeps the allocation path to two
  // counter updates.
  const std::vector<FileRow> rows = liveByFile(t);
  long blocks = 0, bytes = 0;
  for (const FileRow &row : rows) {
    blocks += row.blocks;
    bytes += row.bytes;
  }
  std::vector<std::string> lines;
  char line[512];
  std::snprintf(line, sizeof line, "[mem_gather] %s: %ld live blocks, %ld bytes (tm=%u)\n", title, blocks, bytes,
                static_cast<unsigned>(sdk_time_getMs()));
  lines.emplace_back(line);
  if (level <= 0) return lines;
  if (level <= 2) {
    std::map<std::string, std::pair<long, long>> groups;  // blocks, bytes
    for (const FileRow &row : rows) {
      auto &g = groups[groupOf(row.file, level)];
      g.first += row.blocks;
      g.second += row.bytes;
    }
    std::vector<std::pair<std::string, std::pair<long, long>>> sorted(groups.begin(), groups.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto &a, const auto &b) { return a.second.second > b.second.second; });
    for (const auto &[name, totals] : sorted) {
      std::snprintf(line, sizeof line, "[mem_gather]   %s: %ld blocks, %ld bytes\n", name.c_str(), totals.first,
                    totals.second);
      lines.emplace_back(line);
    }
    return lines;
  }
  for (const FileRow &row : rows) {
    std::string text = "[mem_gather]   " + row.file;
    std::snprintf(line, sizeof line, ": %ld blocks, %ld bytes; lines", row.blocks, row.bytes);
    text += line;
    for (size_t i = 0; i < row.lines.size(); ++i) {
      if (i > 0 && i % kLinesPerRow == 0) {
        lines.push_back(text + "\n");
        text = "[mem_gather]     lines";
      }
      std::snprintf(line, sizeof line, " %d(x%ld)", row.lines[i].first, row.lines[i].second);
      text += line;
    }
    lines.push_back(text + "\n");
  }
  return lines;
}

std::string joined(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines) text += line;
  return text;
}

// Each line is one print, so a long report reaches the log whole, never cut at the print
// path's line buffer.
void emit(const std::vector<std::string> &lines) {
  for (const std::string &line : lines) ktx::print("%s", line.c_str());
  if (FILE *f = std::fopen(kLogFile, "a")) {
    for (const std::string &line : lines) std::fputs(line.c_str(), f);
    std::fclose(f);
  }
}

// The simulator's "Memory statistics" (the shell's UI thread), with the level the user chose.
void statistics(int level) {
  if (!mem_gather_isRecording()) {
    ktx::print("[mem_gather] no statistics: the gatherer is off (mem-gather = yes turns it on)\n");
    return;
  }
  mem_gather_report(level);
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
  // The simulator's "Memory statistics" asks the gatherer for its report.
  tavrix_porting_system_set_info(TAVRIX_SYSTEM_MEM_GATHER_CALLBACK, reinterpret_cast<const void *>(&statistics), 0);
  return 1;
}

int mem_gather_isRecording(void) { return tracker().recording.load() ? 1 : 0; }

void mem_gather_report(int level) {
  Tracker &t = tracker();
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> g(t.lock);
    if (!t.initialised || !t.recording.load()) return;
    lines = formatReport(t, level, "report");
  }
  emit(lines);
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
    text = joined(formatReport(t, 3, "leaks"));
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
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> g(t.lock);
    if (!t.initialised) return;
    if (t.recording.load()) lines = formatReport(t, 3, "leaks at exit");
    t.recording.store(false);
    t.initialised = false;
    // Blocks recorded so far no longer touch the counters when they are freed.
    t.generation.fetch_add(1);
  }
  tavrix_porting_system_set_info(TAVRIX_SYSTEM_MEM_GATHER_CALLBACK, nullptr, 0);
  emit(lines);
}

}  // extern "C"
