// config.ini: lookup order, parsing and the key table.
#include "sdk_ini.h"
#include "sdk_ini_ms.h"

#include "sdk_print.h"
#include "sdk_print_internal.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr size_t kKeyBuffer = 512;  // at most 511 significant characters of a key
constexpr size_t kBuckets = 101;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Lower case, '_' as '-', at most 511 characters. Returns the length written into out.
size_t normaliseKey(std::string_view key, char (&out)[kKeyBuffer]) {
  size_t n = key.size() < kKeyBuffer - 1 ? key.size() : kKeyBuffer - 1;
  for (size_t i = 0; i < n; ++i) {
    char c = key[i];
    out[i] = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  out[n] = '\0';
  return n;
}

size_t bucketOf(std::string_view normalised) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : normalised) hash = (hash ^ c) * 16777619u;
  return hash % kBuckets;
}

struct Entry {
  std::string key;         // as written in the file
  std::string normalised;  // the form keys are matched in
  std::string value;
};

struct Table {
  std::string path;
  std::vector<Entry> entries;                  // file order, first definition only
  std::vector<uint32_t> buckets[kBuckets];     // entry indexes by normalised key
  mutable std::mutex reportLock;
  mutable std::vector<std::string> reported;  // keys whose bad millisecond value was logged

  const Entry *find(std::string_view normalised) const {
    for (uint32_t index : buckets[bucketOf(normalised)])
      if (entries[index].normalised == normalised) return &entries[index];
    return nullptr;
  }

  void add(std::string_view key, std::string_view value) {
    char normalised[kKeyBuffer];
    size_t n = normaliseKey(key, normalised);
    std::string_view form(normalised, n);
    if (find(form)) return;  // the first definition wins
    buckets[bucketOf(form)].push_back(static_cast<uint32_t>(entries.size()));
    entries.push_back(Entry{std::string(key), std::string(form), std::string(value)});
  }
};

void parse(const std::string &text, Table &table) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();  // the last line needs no newline
    std::string_view line = trim(std::string_view(text).substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, equals));
    if (key.empty()) continue;
    table.add(key, trim(line.substr(equals + 1)));
  }
}

bool readFile(const std::string &path, std::string &text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return true;
}

std::string joinPath(std::string directory, std::string_view name) {
  if (directory.empty()) return {};
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  if (directory.back() != '/') directory += '/';
  return directory.append(name);
}

struct State {
  std::shared_mutex lock;
  std::unique_ptr<Table> table;  // the live table
  std::string portingDirectory;
  std::string fileSystemRoot;
} g_state;

}  // namespace

extern "C" {

void sdk_ini_setPortingDirectory(const char *directory) {
  std::unique_lock guard(g_state.lock);
  g_state.portingDirectory = directory ? directory : "";
}

void sdk_ini_setFileSystemRoot(const char *root) {
  std::unique_lock guard(g_state.lock);
  g_state.fileSystemRoot = root ? root : "";
}

int sdk_ini_initialize(void) {
  int result = 1;
  {
    std::unique_lock guard(g_state.lock);
    if (!g_state.table) {
      auto table = std::make_unique<Table>();
      const std::string candidates[] = {
          "config.ini",
          joinPath(g_state.portingDirectory, "config.ini"),
          joinPath(g_state.fileSystemRoot, "/storage/c/config.ini"),
      };
      std::string text;
      result = 0;
      for (const auto &path : candidates) {
        if (path.empty() || !readFile(path, text)) continue;
        table->path = path;
        parse(text, *table);
        result = 1;
        break;
      }
      g_state.table = std::move(table);
      sdk_print_newCacheGeneration();  // levels cached from an earlier configuration are stale
    } else {
      result = g_state.table->path.empty() ? 0 : 1;
    }
  }
  sdk_print_loadSettings();
  return result;
}

namespace {
// Keys whose values are passwords (the proxy's, a dial-up account's): their values never reach
// the log, only that they are set.
bool holdsSecret(const std::string &key) {
  std::string lower(key);
  for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char *word : {"passwd", "password", "secret"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}
}  // namespace

int sdk_ini_buildTable(void) {
  std::vector<std::pair<std::string, std::string>> lines;
  {
    std::shared_lock guard(g_state.lock);
    if (g_state.table)
      for (const auto &entry : g_state.table->entries) lines.emplace_back(entry.key, entry.value);
  }
  // Read the level afresh: the configuration may have changed since the last start.
  if (sdk_debug_enabled("debug-basesdk-level", 7, nullptr))
    for (const auto &[key, value] : lines)
      sdk_printf("%s = %s \n", key.c_str(), value.empty() || !holdsSecret(key) ? value.c_str() : "********");
  return 0;
}

void sdk_ini_exit(void) {
  {
    std::unique_lock guard(g_state.lock);
    g_state.table.reset();
  }
  sdk_print_closeLog();
}

const char *sdk_ini_getPath(void) {
  std::shared_lock guard(g_state.lock);
  if (!g_state.table || g_state.table->path.empty()) return nullptr;
  return g_state.table->path.c_str();
}

const char *sdk_ini_getString(const char *key) {
  if (!key || !*key) return nullptr;
  char normalised[kKeyBuffer];
  size_t n = normaliseKey(std::string_view(key, strnlen(key, kKeyBuffer)), normalised);
  std::shared_lock guard(g_state.lock);
  if (!g_state.table) return nullptr;
  const Entry *entry = g_state.table->find(std::string_view(normalised, n));
  return entry ? entry->value.c_str() : nullptr;
}

int sdk_ini_getInt(const char *key) {
  const char *value = sdk_ini_getString(key);
  if (!value || !*value) return 0;
  errno = 0;
  long number = std::strtol(value, nullptr, 10);
  if (number > INT_MAX) return INT_MAX;
  if (number < INT_MIN) return INT_MIN;
  return static_cast<int>(number);
}

int sdk_ini_getBool(const char *key) {
  const char *value = sdk_ini_getString(key);
  if (!value) return 0;
  if (std::strcmp(value, "y") == 0 || std::strcmp(value, "Y") == 0 || std::strcmp(value, "1") == 0) return 1;
  return strcasecmp(value, "yes") == 0 ? 1 : 0;
}

long long sdk_ini_getMs(const char *key, long long fallback) {
  if (!key || !*key) return fallback;
  char normalised[kKeyBuffer];
  const size_t n = normaliseKey(std::string_view(key, strnlen(key, kKeyBuffer)), normalised);
  std::string bad;
  {
    std::shared_lock guard(g_state.lock);
    if (!g_state.table) return fallback;
    const Table &table = *g_state.table;
    const Entry *entry = table.find(std::string_view(normalised, n));
    if (!entry) return fallback;
    const char *text = entry->value.c_str();
    char *end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (end != text && *end == '\0' && errno == 0 && value >= 0) return value;
    std::lock_guard report(table.reportLock);
    for (const std::string &done : table.reported)
      if (done == entry->normalised) return fallback;
    table.reported.push_back(entry->normalised);
    bad = entry->value;
  }
  // Logged with the table's lock released: the print settings read config.ini themselves.
  sdk_printf("%s = '%s' is not a number of milliseconds: %lld ms\n", key, bad.c_str(), fallback);
  return fallback;
}

}  // extern "C"
