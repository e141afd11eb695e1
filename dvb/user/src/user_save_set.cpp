// The user database's files saved as one set (user_save_set.h).
#include "user_save_set.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "compress_file.h"
#include "dvbc_log.h"
#include "sdk_file.h"

namespace {

constexpr char kRecord[] = "dvb_userset";
constexpr char kRecordHeader[] = "dvb_userset 1";
// A staged file sits beside its target under this suffix, for example dvb_user.set, until it is
// renamed or dropped.
constexpr char kStaged[] = ".set";
// Room for the four shared files and two files for each of 256 users, 516 in all. readRecord takes
// a longer record as damaged.
constexpr int kMaxEntries = 4 + 2 * 256;

using Entry = std::pair<int, std::string>;  // area and name

// What one open save has written so far. A single failed write sets failed, which turns the commit
// into a drop, so old and new files are not mixed.
struct SaveSet {
  std::vector<Entry> staged;
  bool failed = false;
};

// Each thread has its own set, so begin, the writes and commit or cancel must all run on the same
// thread.
thread_local SaveSet *t_set = nullptr;
void (*g_eventHook)(int) = nullptr;
int g_events = 0;

// Runs before each file change in this code, so a hook can tell the steps of a save apart by
// number, counted from 0.
void fileEvent() {
  if (g_eventHook) g_eventHook(g_events++);
}

// Accepts the prefix followed by one to three digits without a leading zero: dvb_channel_12
// passes, while dvb_channel_, dvb_channel_012 and dvb_channel_1234 do not.
bool perUser(const std::string &name, const char *prefix) {
  const size_t n = std::strlen(prefix);
  if (name.compare(0, n, prefix) != 0 || name.size() == n || name.size() > n + 3) return false;
  return name.find_first_not_of("0123456789", n) == std::string::npos && name[n] != '0';
}

// The area a file of the set lives in, or -1 for a file that is not one of the set.
int areaOf(const std::string &name) {
  if (name == "dvb_user") return SDK_FILE_AREA_BASE;
  if (name == "dvb_offchannel") return SDK_FILE_AREA_QUICK;
  if (name == "dvb_application" || name == "dvb_searchsegment") return SDK_FILE_AREA_BASE;
  if (perUser(name, "dvb_channel_") || perUser(name, "dvb_order_")) return SDK_FILE_AREA_BASE;
  return -1;
}

std::string stagedName(const std::string &name) { return name + kStaged; }

bool exists(const std::string &name, int area) { return uvo_file_exists(name.c_str(), area) == 2; }

// Writes a file under its staged name. Returns -1 when no set is open on this thread or the file
// is not one of the set in that area, 0 when the write failed, and 1 when it is staged.
int stageFile(const char *name, int area, const void *data, int length) {
  if (!t_set || !name || areaOf(name) != area) return -1;
  fileEvent();
  if (sdk_file_replace(stagedName(name).c_str(), area, data, length, 0) != 0) {
    DVBC_LOG("[RAZEVA][DVBUSER]\"%s\" could not be staged: the saved user files stay as they were\n", name);
    t_set->failed = true;
    return 0;
  }
  const Entry entry{area, name};
  // A file saved twice in one set is listed once; its second write has already replaced the staged
  // content.
  for (const Entry &e : t_set->staged)
    if (e == entry) return 1;
  t_set->staged.push_back(entry);
  return 1;
}

void drop(const std::vector<Entry> &entries) {
  for (const auto &[area, name] : entries)
    if (exists(stagedName(name), area)) {
      fileEvent();
      sdk_file_delete(stagedName(name).c_str(), area);
    }
}

// Renames the staged files over the old ones. Files without a staged copy are passed over, so a
// run that was cut halfway can be repeated from the record.
void finish(const std::vector<Entry> &entries) {
  for (const auto &[area, name] : entries)
    if (exists(stagedName(name), area)) {
      fileEvent();
      if (sdk_file_rename_replace(stagedName(name).c_str(), name.c_str(), area) != 1)
        DVBC_LOG("[RAZEVA][DVBUSER]\"%s\" could not be renamed into place\n", name.c_str());
    }
  // The record goes last: as long as it exists, a restart can still find the renames that remain.
  fileEvent();
  sdk_file_delete(kRecord, SDK_FILE_AREA_BASE);
}

// The entries of a commit record; empty when there is none or it is damaged.
std::vector<Entry> readRecord() {
  std::vector<Entry> entries;
  char path[1024];
  if (sdk_file_host_path(kRecord, SDK_FILE_AREA_BASE, path, sizeof path) != 1) return entries;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line) || line != kRecordHeader) return entries;
  while (std::getline(in, line)) {
    // A line is one digit for the area, a space and the name, so it has at least three characters.
    // One bad line voids the whole record.
    if (entries.size() >= kMaxEntries || line.size() < 3 || line[1] != ' ') return {};
    const int area = line[0] - '0';
    std::string name = line.substr(2);
    // The name must belong to the set and to the stated area, so a damaged record cannot cause
    // other files to be renamed.
    if (areaOf(name) != area) return {};
    entries.emplace_back(area, std::move(name));
  }
  return entries;
}

// Every name of the set that a save may have staged.
std::vector<Entry> allNames(int maxUsers) {
  std::vector<Entry> names{{SDK_FILE_AREA_BASE, "dvb_user"},
                           {SDK_FILE_AREA_QUICK, "dvb_offchannel"},
                           {SDK_FILE_AREA_BASE, "dvb_application"},
                           {SDK_FILE_AREA_BASE, "dvb_searchsegment"}};
  // User ids start at 1 and stop at 255 even for a larger maxUsers. With maxUsers 3 the list has 4
  // + 6 = 10 names.
  for (int id = 1; id <= maxUsers && id <= 255; ++id) {
    names.emplace_back(SDK_FILE_AREA_BASE, "dvb_channel_" + std::to_string(id));
    names.emplace_back(SDK_FILE_AREA_BASE, "dvb_order_" + std::to_string(id));
  }
  return names;
}

// Ends the calling thread's set: its writes go straight to their files again.
std::unique_ptr<SaveSet> endSet() {
  compress_file_setAreaStage(nullptr);
  // Ownership passes to the caller, who gets null when no set was open.
  std::unique_ptr<SaveSet> set(t_set);
  t_set = nullptr;
  return set;
}

}  // namespace

// Sets do not nest: a second begin on the same thread returns 0 and leaves the open set as it is.
extern "C" int UserSaveSet_begin(void) {
  if (t_set) return 0;
  t_set = new SaveSet;
  compress_file_setAreaStage(stageFile);
  return 1;
}

// Closes the set and puts its files in place. Returns 1 once the commit record is written, and 0
// when there was no set, nothing was staged or a write failed; the old files then stay.
extern "C" int UserSaveSet_commit(void) {
  const std::unique_ptr<SaveSet> set = endSet();
  if (!set) return 0;
  const std::vector<Entry> &staged = set->staged;
  if (set->failed || staged.empty()) {
    drop(staged);
    return 0;
  }
  std::string text = std::string(kRecordHeader) + "\n";
  for (const auto &[area, name] : staged) text += std::to_string(area) + " " + name + "\n";
  // Writing the record is the turning point. A save cut before it is dropped by
  // UserSaveSet_recover; one cut after it is completed there.
  fileEvent();
  if (sdk_file_replace(kRecord, SDK_FILE_AREA_BASE, text.data(), static_cast<int>(text.size()), 0) != 0) {
    DVBC_LOG("[RAZEVA][DVBUSER]the user files' commit record could not be written: the old files stay\n");
    drop(staged);
    return 0;
  }
  finish(staged);
  return 1;
}

extern "C" void UserSaveSet_cancel(void) {
  if (const std::unique_ptr<SaveSet> set = endSet()) drop(set->staged);
}

// Finishes or discards what an interrupted save left behind. It also drops staged files that
// belong to a set still open, so it must run before a save begins.
extern "C" void UserSaveSet_recover(int maxUsers) {
  const std::vector<Entry> entries = readRecord();
  if (!entries.empty()) {
    DVBC_LOG("[RAZEVA][DVBUSER]a committed save of the user files was cut: %d files put in place\n",
             static_cast<int>(entries.size()));
    finish(entries);
  } else if (exists(kRecord, SDK_FILE_AREA_BASE)) {
    DVBC_LOG("[RAZEVA][DVBUSER]a damaged commit record of the user files is dropped\n");
    fileEvent();
    sdk_file_delete(kRecord, SDK_FILE_AREA_BASE);
  }
  // Whatever is still staged belongs to a save cut before its commit.
  drop(allNames(maxUsers));
}

// Restarts the numbering at 0, so each newly set hook sees the same numbers for the same steps. A
// null hook turns the events off.
extern "C" void UserSaveSet_setEventHook(void (*hook)(int event)) {
  g_events = 0;
  g_eventHook = hook;
}
