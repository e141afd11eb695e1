// The delivery and network record files and the start-up restore (see dvb_saved_files.h).
//
// "dvb_delivery" / "dvb_alldelivery": 16-bit count, then per delivery one 32-byte field:
//   0 frequency u32 | 4 symbol_rate u32 | 8 transport_stream_id u16 | 10 original_network_id u16
//   12 network_id u16 | 14 orbital_position u16 | 16 type u8 | 17 0 | 18 satellite_id u16
//   20 modulation u8 | 21 PAT version u8 | 22 SDT version u8 | 23 FEC_inner u8 | 24 FEC_outer u8
//   25 three bytes 0 | 28 flags u32 (bit 0 west_east, 1-4 polarisation, 5 time flag, 6 PAT received)
//
// "dvb_network": format u8 (0x41), network count u16, per network: section count u8, CRCs
// (count x u32, one field), versions (count bytes), name (32 bytes), network_id u16, complete u8;
// then standby, start-up and advertisement ids (8 x u16), configuration and extra ids
// (6 x u16), hardware code u32, network id 1 u16, 8191 u16, NIT version byte u8, network id 2
// u8, application ids (3 x u16), EIT value u16, network id 3 u8, information-service linkage
// (4 x u16), service ids record (5 x u16).
//
// Runs on the "dvb-si" loop (the restore at start-up) or in a DVB core API call.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dvb_nit.h"
#include "dvb_pat.h"
#include "dvb_record_io.h"
#include "dvb_saved_files.h"
#include "dvb_sdt.h"
#include "dvb_si.h"
#include "dvb_si_values.h"
#include "dvb_table_links.h"
#include "dvb_text.h"
#include "dvb_ts.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "dvbsi_parts.h"
#include "compress_file.h"
#include "configure.h"
#include "sdk_digest.h"
#include "sdk_file.h"

namespace {

constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";
constexpr const char *kDeliveryFile = "dvb_delivery";
constexpr const char *kAllDeliveryFile = "dvb_alldelivery";
constexpr const char *kNetworkFile = "dvb_network";
constexpr const char *kSavedFiles[] = {"dvb_service", "dvb_delivery", "dvb_bouquet", "dvb_network", "dvb_alldelivery"};
constexpr uint16_t kNoNetworkId1 = 8000;
constexpr uint16_t kEitValue = 18;
constexpr uint32_t kAnyFrequencyOffset = FREQUENCY_MAX_OFFSET;

DvbNitManager *nitOf(DvbSiManager *si) { return si ? dvbnit_manager(si->nitManager) : nullptr; }

uint32_t deliveryValue(const DeliverySystem *d, int kind) {
  uint32_t v = 0;
  if (d) DeliverySystem_getProperty(d, kind, &v);
  return v;
}

// A delivery and its TS as the 32-byte record; `full` adds what only "dvb_delivery" keeps.
DvbNitDelivery recordOf(const DeliverySystem *d, DvbTSManager *ts, bool full) {
  DvbNitDelivery r{};
  r.frequency = d->frequency;
  r.symbolRate = d->symbol_rate;
  r.transportStreamId = d->transport_stream_id;
  r.originalNetworkId = d->original_network_id;
  r.networkId = d->network_id;
  r.type = d->type;
  r.modulation = d->modulation;
  if (!full) return r;
  if (d->type == DVB_DELIVERY_SATELLITE) r.satelliteId = d->satellite_id;
  // The TS answers for its PAT and SDT versions and whether its PAT came.
  r.patVersion = ts ? DvbTSManager_getPatVersion(ts) : 255;
  r.sdtVersion = 255;
  if (ts) DvbTSManager_getLocalProp(ts, 22, &r.sdtVersion);
  if (deliveryValue(d, DELIVERY_PROP_TIME_FLAG)) r.flags |= 1u << 5;
  if (ts && DvbTSManager_isPatReceived(ts)) r.flags |= 1u << 6;
  return r;
}

void writeDelivery(dvbrecord::Writer &w, const DvbNitDelivery &r) {
  uint8_t b[DVB_NIT_DELIVERY_RECORD_SIZE] = {};
  auto u16 = [&](int at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  auto u32 = [&](int at, uint32_t v) {
    u16(at, v & 0xFFFF);
    u16(at + 2, v >> 16);
  };
  u32(0, r.frequency);
  u32(4, r.symbolRate);
  u16(8, r.transportStreamId);
  u16(10, r.originalNetworkId);
  u16(12, r.networkId);
  u16(14, r.orbitalPosition);
  b[16] = r.type;
  u16(18, r.satelliteId);
  b[20] = r.modulation;
  b[21] = r.patVersion;
  b[22] = r.sdtVersion;
  b[23] = r.fecInner;
  b[24] = r.fecOuter;
  u32(28, r.flags);
  w.bytes(b, sizeof b);
}

DvbNitDelivery parseDelivery(const uint8_t *b) {
  auto u16 = [&](int at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); };
  auto u32 = [&](int at) { return static_cast<uint32_t>(u16(at)) | static_cast<uint32_t>(u16(at + 2)) << 16; };
  DvbNitDelivery r{};
  r.frequency = u32(0);
  r.symbolRate = u32(4);
  r.transportStreamId = u16(8);
  r.originalNetworkId = u16(10);
  r.networkId = u16(12);
  r.orbitalPosition = u16(14);
  r.type = b[16];
  r.satelliteId = u16(18);
  r.modulation = b[20];
  r.patVersion = b[21];
  r.sdtVersion = b[22];
  r.fecInner = b[23];
  r.fecOuter = b[24];
  r.flags = u32(28);
  return r;
}

int writeDeliveries(const char *name, const std::vector<DvbNitDelivery> &records) {
  DvbSavedSetOwn set;
  CompressFile *f = compress_file_open(name, "w", 1, 1);
  if (!f) return 0;
  dvbrecord::Writer w(f);
  w.u16(static_cast<uint32_t>(records.size()));
  for (const auto &r : records) writeDelivery(w, r);
  const bool written = compress_file_close(f) == 1 && w.ok();
  return set.end(written ? static_cast<int>(records.size()) : 0);
}

int readDeliveryFile(const char *name, DvbNitDelivery **out) {
  if (out) *out = nullptr;
  CompressFile *f = compress_file_open(name, "r", 1, 1);
  if (!f) return 0;
  dvbrecord::Reader r(f);
  const int count = r.u16();
  DvbNitDelivery *list = count > 0 ? static_cast<DvbNitDelivery *>(DVBC_CALLOC(count, sizeof(DvbNitDelivery))) : nullptr;
  int n = 0;
  for (; list && n < count; ++n) {
    uint8_t b[DVB_NIT_DELIVERY_RECORD_SIZE];
    if (!r.bytes(b, sizeof b)) break;
    list[n] = parseDelivery(b);
  }
  compress_file_close(f);
  if (n == 0) {
    DVBC_FREE(list);
    list = nullptr;
  }
  if (out) *out = list;
  else DVBC_FREE(list);
  return n;
}

// The delivery record as a DeliverySystem; `full` takes the time flag and satellite_id too.
DeliverySystem deliveryOf(const DvbNitDelivery &r, bool full) {
  DeliverySystem d{};
  d.type = r.type;
  if (d.type == 0) {
    DVBC_LOG("%s\n[reaDelivery] 0x%x/0x%x: type is 0! set to be cable type(0x44)\n", kTag, r.originalNetworkId,
             r.transportStreamId);
    d.type = DVB_DELIVERY_CABLE;
  }
  d.original_network_id = r.originalNetworkId;
  d.transport_stream_id = r.transportStreamId;
  d.network_id = r.networkId;
  d.frequency = r.frequency;
  d.symbol_rate = r.symbolRate;
  d.modulation = r.modulation;
  d.FEC_inner = r.fecInner;
  switch (d.type) {
    case DVB_DELIVERY_CABLE: d.FEC_outer = r.fecOuter; break;
    case DVB_DELIVERY_SATELLITE:
      d.orbital_position = r.orbitalPosition;
      d.polarisation = ((r.flags >> 1) & 0x0F) | ((r.flags & 1u) << 4);
      if (full) d.satellite_id = r.satelliteId;
      break;
    case DVB_DELIVERY_TERRESTRIAL: break;
    default: DVBC_BREAKPOINT("%s[DELIVERY] unknown type: 0x%x\n", kTag, d.type); break;
  }
  if (full) d.timeFlag = (r.flags >> 5) & 1;
  if (d.original_network_id == 0 || d.transport_stream_id == 0)
    DVBC_LOG("%s[DvbNitManager_setupSystem]sys->ON_id==0 || sys->TS_id==0!!!\n", kTag);
  return d;
}

// ---- The record files saved as one set ----
//
// A reopen after a kill or a power cut at any moment of a save must read the old five files or
// the new five, never some of each (services of one search under the networks and deliveries of
// another). A save stages each file beside its name (name + ".set", itself written in one step
// and forced to the disk), writes the commit record naming the staged files (also in one step),
// renames the staged files over the old ones and removes the record. Names, area and formats of
// the five files stay what the readers and older saves know.
//
// The set also carries its check, "dvb_savecheck": the size and CRC-32 of each of the five files
// as the commit leaves them ("-" for a file the set does not hold). It is staged and renamed with
// the files, so the check in place always belongs to the set in place. At start-up a set whose
// files do not all match their check is refused whole, as if nothing were saved: a damaged file
// would otherwise give the services of one save under the networks or deliveries of none. A set
// saved before the check existed (no "dvb_savecheck") is read as it is.

constexpr const char *kSetRecord = "dvb_saveset";
constexpr const char *kSetRecordHeader = "dvb record set 1";
constexpr const char *kStagedSuffix = ".set";
constexpr const char *kSetCheck = "dvb_savecheck";
constexpr const char *kSetCheckHeader = "dvb record check 1";
constexpr int64_t kSetCheckMaxSize = 1024;

// A file's size and CRC-32 (reflected, from and finished with 0xFFFFFFFF).
struct FileCheck {
  bool present = false;
  size_t size = 0;
  uint32_t crc = 0;
  bool operator==(const FileCheck &) const = default;
};

FileCheck checkOf(const void *data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  const auto *p = static_cast<const uint8_t *>(data);
  // sdk_crc32_update takes an unsigned int length: large files go in pieces.
  for (size_t at = 0; at < size;) {
    const size_t n = std::min<size_t>(size - at, 1u << 30);
    crc = sdk_crc32_update(crc, p + at, static_cast<unsigned int>(n));
    at += n;
  }
  return FileCheck{true, size, crc ^ 0xFFFFFFFFu};
}

struct SaveSet {
  std::vector<std::string> staged;
  std::vector<FileCheck> checks;  // of the staged files, in the order of `staged`
  bool failed = false;
};

thread_local SaveSet *t_set = nullptr;
std::atomic<void (*)(int)> g_eventHook{nullptr};
std::atomic<int> g_events{0};

void fileEvent() {
  if (void (*hook)(int) = g_eventHook.load()) hook(g_events++);
}

bool inSet(const std::string &name) {
  for (const char *n : kSavedFiles)
    if (name == n) return true;
  return false;
}

// The files a commit record may name: the five and the set's check.
bool inCommit(const std::string &name) { return inSet(name) || name == kSetCheck; }

std::string stagedName(const std::string &name) { return name + kStagedSuffix; }

// The set's files are looked at through the SDK's file layer, as they are written.
bool baseFileExists(const std::string &name) {
  const intptr_t f = sdk_file_open(name.c_str(), "r");
  if (f) sdk_file_close(f);
  return f != 0;
}

// The whole of a base-area file of at most `limit` bytes; false when there is none, it is
// larger or it cannot be read.
bool readBaseFile(const std::string &name, std::string &out, int64_t limit = INT32_MAX) {
  out.clear();
  const intptr_t f = sdk_file_open(name.c_str(), "r");
  if (!f) return false;
  const int64_t size = sdk_file_size(f);
  bool ok = size >= 0 && size <= limit && size < INT32_MAX;
  if (ok) {
    out.resize(static_cast<size_t>(size));
    ok = size == 0 || sdk_file_read(f, out.data(), static_cast<int>(size)) == size;
  }
  sdk_file_close(f);
  if (!ok) out.clear();
  return ok;
}

FileCheck checkOfFile(const std::string &name) {
  std::string bytes;
  if (!readBaseFile(name, bytes)) return {};
  return checkOf(bytes.data(), bytes.size());
}

// The check of the five files as text: one line per file, "name size crc" or "name -".
std::string checkText(const std::vector<std::pair<std::string, FileCheck>> &checks) {
  std::ostringstream text;
  text << kSetCheckHeader << '\n';
  for (const auto &[name, c] : checks) {
    text << name;
    if (c.present) {
      char crc[9];
      std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(c.crc));
      text << ' ' << c.size << ' ' << crc;
    } else {
      text << " -";
    }
    text << '\n';
  }
  return text.str();
}

// The check in place: false when there is none; `valid` false when it is there but is not a
// check of the five (damaged); else each file's expected check.
bool readSetCheck(bool &valid, std::vector<std::pair<std::string, FileCheck>> &checks) {
  valid = false;
  checks.clear();
  std::string text;
  // A check is six short lines: a larger file is not one (and is not read into memory).
  if (!readBaseFile(kSetCheck, text, kSetCheckMaxSize)) return baseFileExists(kSetCheck);
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kSetCheckHeader) return true;
  for (const char *name : kSavedFiles) {
    if (!std::getline(in, line)) return true;
    std::istringstream fields(line);
    std::string file, size, crc, rest;
    fields >> file >> size;
    if (file != name || size.empty()) return true;
    FileCheck c;
    if (size != "-") {
      if (!(fields >> crc) || size.size() > 12 || crc.size() != 8 ||
          size.find_first_not_of("0123456789") != std::string::npos ||
          crc.find_first_not_of("0123456789abcdef") != std::string::npos)
        return true;
      c = FileCheck{true, static_cast<size_t>(std::stoull(size)), static_cast<uint32_t>(std::stoul(crc, nullptr, 16))};
    }
    if (fields >> rest) return true;
    checks.emplace_back(name, c);
  }
  valid = !std::getline(in, line);
  return true;
}

// The names of a commit record; empty when there is none or it is not one.
std::vector<std::string> readSetRecord() {
  std::vector<std::string> names;
  char path[1024];
  if (sdk_file_host_path(kSetRecord, SDK_FILE_AREA_BASE, path, sizeof path) != 1) return names;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line) || line != kSetRecordHeader) return names;
  for (int i = 0; i < 16 && std::getline(in, line); ++i)
    if (inCommit(line)) names.push_back(line);
  return names;
}

int stageFile(const char *name, const void *data, int length) {
  if (!t_set || !name || !inSet(name)) return -1;
  fileEvent();
  if (sdk_file_replace(stagedName(name).c_str(), SDK_FILE_AREA_BASE, data, length, 0) != 0) {
    DVBC_LOG("%s[save] \"%s\" could not be staged: the saved set stays as it was\n", kTag, name);
    t_set->failed = true;
    return 0;
  }
  const FileCheck check = checkOf(data, length > 0 ? static_cast<size_t>(length) : 0);
  for (size_t i = 0; i < t_set->staged.size(); ++i)
    if (t_set->staged[i] == name) {
      t_set->checks[i] = check;
      return 1;
    }
  t_set->staged.push_back(name);
  t_set->checks.push_back(check);
  return 1;
}

void dropStaged() {
  std::vector<std::string> names(std::begin(kSavedFiles), std::end(kSavedFiles));
  names.push_back(kSetCheck);
  for (const std::string &name : names)
    if (baseFileExists(stagedName(name))) {
      fileEvent();
      sdk_file_delete(stagedName(name).c_str(), SDK_FILE_AREA_BASE);
    }
}

// The renames of a committed set, then the record goes.
void finishSet(const std::vector<std::string> &names) {
  for (const std::string &name : names)
    if (baseFileExists(stagedName(name))) {
      fileEvent();
      if (sdk_file_rename_replace(stagedName(name).c_str(), name.c_str(), SDK_FILE_AREA_BASE) != 1)
        DVBC_LOG("%s[save] \"%s\" could not be renamed into place\n", kTag, name.c_str());
    }
  fileEvent();
  sdk_file_delete(kSetRecord, SDK_FILE_AREA_BASE);
}

// A network name read back is checked as a broadcast UTF-8 name is (dvb_convertDvbString with
// the UTF-8 selector): a damaged file, or a long name that the 32-byte field cut inside a
// character, gives no ill-formed UTF-8 to the lists and the pages.
void checkName(char *name) {
  unsigned char text[DVB_SAVED_TEXT + 1] = {0x15};
  const size_t n = strnlen(name, DVB_SAVED_TEXT - 1);
  std::memcpy(text + 1, name, n);
  char checked[DVB_SAVED_TEXT] = {};
  dvb_convertDvbString(checked, text, static_cast<int>(n) + 1, sizeof checked);
  std::memcpy(name, checked, sizeof checked);
}

void deleteSavedFiles() {
  for (const char *name : kSavedFiles) sdk_file_delete(name, SDK_FILE_AREA_BASE);
  sdk_file_delete(kSetCheck, SDK_FILE_AREA_BASE);
}

// A refused set is moved aside whole, check included, under the names "<name>.refused" (a
// later refusal replaces them): no reader (the restore, a manual search's save) takes anything
// of it, and what it held stays on the box for whoever repairs it.
void setAsideSavedFiles() {
  for (const char *name : kSavedFiles)
    if (baseFileExists(name)) sdk_file_rename_replace(name, (std::string(name) + ".refused").c_str(), SDK_FILE_AREA_BASE);
  if (baseFileExists(kSetCheck))
    sdk_file_rename_replace(kSetCheck, (std::string(kSetCheck) + ".refused").c_str(), SDK_FILE_AREA_BASE);
}

// The start-up check of the set in place against its "dvb_savecheck": a set with no check (saved
// before it existed) stays as it is, a check without any of the files (they were deleted) goes;
// a set with a file that does not match, or whose check is damaged, is refused whole and set
// aside.
void checkSavedSet() {
  bool valid = false;
  std::vector<std::pair<std::string, FileCheck>> checks;
  if (!readSetCheck(valid, checks)) return;
  bool any = false;
  for (const char *name : kSavedFiles) any = any || baseFileExists(name);
  const char *failed = valid ? nullptr : kSetCheck;
  for (const auto &[name, expected] : checks)
    if (!failed && !(checkOfFile(name) == expected)) failed = name.c_str();
  if (!any) {
    sdk_file_delete(kSetCheck, SDK_FILE_AREA_BASE);
    return;
  }
  if (!failed) return;
  DVBC_LOG("%s[save] \"%s\" does not match the saved set's check: the saved set is refused whole and kept aside as \"*.refused\"\n", kTag, failed);
  setAsideSavedFiles();
}

// The monitor manager's value of a kind, or `fallback` when it gives none (or is absent).
uint32_t monitorValue(int kind, int32_t fallback) {
  int32_t value = fallback;
  if (const auto get = dvbsi_parts()->monitorGetValue) get(kind, &value);
  return static_cast<uint32_t>(value);
}

void setEitData(DvbSiManager *si, int id, uintptr_t value) {
  const DvbSiPartsNeighbour *p = dvbsi_parts();
  void *data = si && si->eitBase && p->eitGetData ? p->eitGetData(si->eitBase) : nullptr;
  if (data && p->eitDataSetProperty) p->eitDataSetProperty(data, id, value);
}

// Section counts, versions and CRCs of a restored network, in the arrays a NIT section fills.
void restoreSections(DvbNitNetwork *net, const DvbNetworkInfo &info) {
  if (info.numSections == 0) return;
  DvbNitNetwork_setupSections(net, static_cast<uint8_t>(info.numSections - 1));
  for (int s = 0; s < info.numSections; ++s) DvbNitNetwork_storeSection(net, s, info.version[s], info.crc32[s]);
  if (info.flags & 1u) net->flags |= DVB_NIT_NET_COMPLETE;
}

}  // namespace

extern "C" {

void DvbSavedSet_begin(void) {
  delete t_set;
  t_set = new SaveSet;
  compress_file_setStage(stageFile);
}

int DvbSavedSet_commit(void) {
  compress_file_setStage(nullptr);
  SaveSet *set = t_set;
  t_set = nullptr;
  if (!set) return 0;
  std::vector<std::string> staged = set->staged;
  const std::vector<FileCheck> stagedChecks = set->checks;
  const bool failed = set->failed;
  delete set;
  if (failed || staged.empty()) {
    dropStaged();
    return 0;
  }
  // The set's check: the staged files as staged, the others as they are in place.
  std::vector<std::pair<std::string, FileCheck>> checks;
  for (const char *name : kSavedFiles) {
    const auto at = std::find(staged.begin(), staged.end(), name);
    checks.emplace_back(name, at != staged.end() ? stagedChecks[static_cast<size_t>(at - staged.begin())] : checkOfFile(name));
  }
  const std::string check = checkText(checks);
  fileEvent();
  if (sdk_file_replace(stagedName(kSetCheck).c_str(), SDK_FILE_AREA_BASE, check.data(), static_cast<int>(check.size()), 0) != 0) {
    DVBC_LOG("%s[save] the set's check could not be staged: the saved set stays as it was\n", kTag);
    dropStaged();
    return 0;
  }
  staged.push_back(kSetCheck);
  std::ostringstream record;
  record << kSetRecordHeader << '\n';
  for (const std::string &name : staged) record << name << '\n';
  const std::string text = record.str();
  fileEvent();
  if (sdk_file_replace(kSetRecord, SDK_FILE_AREA_BASE, text.data(), static_cast<int>(text.size()), 0) != 0) {
    DVBC_LOG("%s[save] the commit record could not be written: the saved set stays as it was\n", kTag);
    dropStaged();
    return 0;
  }
  finishSet(staged);
  return 1;
}

void DvbSavedSet_recover(void) {
  const std::vector<std::string> names = readSetRecord();
  if (!names.empty()) {
    DVBC_LOG("%s[save] a committed save was cut: its %d files are put in place\n", kTag, static_cast<int>(names.size()));
    finishSet(names);
  } else if (baseFileExists(kSetRecord)) {
    DVBC_LOG("%s[save] a damaged commit record is dropped with the files it would have named\n", kTag);
    fileEvent();
    sdk_file_delete(kSetRecord, SDK_FILE_AREA_BASE);
  }
  // Whatever is still staged belongs to a save cut before its commit.
  dropStaged();
  checkSavedSet();
}

int DvbSavedSet_stage(const char *name, const void *data, int length) { return stageFile(name, data, length); }

int DvbSavedSet_beginOwn(void) {
  if (t_set) return 0;
  DvbSavedSet_begin();
  return 1;
}

void DvbSavedSet_setEventHook(void (*hook)(int event)) {
  g_events = 0;
  g_eventHook = hook;
}

int DvbSi_save(DvbSiManager *si) {
  if (!si) return 0;
  std::vector<DvbNitDelivery> records;
  const int count = DvbSiManager_getDeliveryCount(si);
  for (int i = 0; i < count; ++i) {
    const DeliverySystem *d = DvbSiManager_getDelivery(si, i);
    if (!d) continue;
    records.push_back(recordOf(d, static_cast<DvbTSManager *>(DeliverySystem_getTS(d)), true));
  }
  return writeDeliveries(kDeliveryFile, records);
}

int DvbNitManager_saveAllDelivery(DvbSiManager *si) {
  DvbNitManager *me = nitOf(si);
  if (!me) return 0;
  std::vector<DvbNitDelivery> records;
  for (int i = 0; i < me->deliveries.count; ++i) records.push_back(recordOf(&me->deliveries.items[i], nullptr, false));
  return writeDeliveries(kAllDeliveryFile, records);
}

int DvbNitManager_saveNetworks(DvbSiManager *si) {
  DvbNitManager *me = nitOf(si);
  if (!me) return 0;
  DvbSavedSetOwn set;
  CompressFile *f = compress_file_open(kNetworkFile, "w", 1, 1);
  if (!f) return 0;
  dvbrecord::Writer w(f);
  w.u8(DVB_SAVED_NETWORK_FORMAT);
  w.u16(static_cast<uint32_t>(me->numNetworks));
  for (int i = 0; i < me->numNetworks; ++i) {
    const DvbNitNetwork &net = me->networks[i];
    // The count is one byte: a network of 256 sections keeps its first 255.
    const int sections = (net.flags & DVB_NIT_NET_ARRAYS) ? (net.numSections > 255 ? 255 : net.numSections) : 0;
    w.u8(static_cast<uint32_t>(sections));
    std::vector<uint8_t> crcs(static_cast<size_t>(sections) * 4), versions(static_cast<size_t>(sections));
    for (int s = 0; s < sections; ++s) {
      const uint32_t crc = DvbNitNetwork_crc(&net, s);
      for (int k = 0; k < 4; ++k) crcs[static_cast<size_t>(s * 4 + k)] = static_cast<uint8_t>(crc >> (8 * k));
      versions[static_cast<size_t>(s)] = DvbNitNetwork_version(&net, s);
    }
    w.bytes(crcs.data(), static_cast<int>(crcs.size()));
    w.bytes(versions.data(), static_cast<int>(versions.size()));
    w.text(net.name, DVB_SAVED_TEXT);
    w.u16(net.network_id);
    w.u8((net.flags & DVB_NIT_NET_COMPLETE) ? 1 : 0);
  }
  for (uint16_t v : me->standbyIds) w.u16(v);
  for (uint16_t v : me->startUpIds) w.u16(v);
  for (uint16_t v : me->advertisementIds) w.u16(v);
  for (uint16_t v : me->configurationIds) w.u16(v);
  for (uint16_t v : me->extraIds) w.u16(v);
  w.u32(me->hardwareCode);
  // The monitor manager's network ids of kinds 1 to 3 (the defaults when it gives none).
  w.u16(monitorValue(1, kNoNetworkId1));
  w.u16(8191);
  w.u8(me->nitVersionByte);
  w.u8(monitorValue(2, 255) & 0xFF);
  for (uint16_t v : me->applicationIds) w.u16(v);
  setEitData(si, 23, 0);
  w.u16(kEitValue);
  w.u8(monitorValue(3, 255) & 0xFF);
  for (uint16_t v : me->infoLinkage) w.u16(v);
  for (int k = 0; k < 5; ++k) w.u16(me->serviceIdsRecord[k]);
  const bool written = compress_file_close(f) == 1 && w.ok();
  return set.end(written ? me->numNetworks : 0);
}

int DvbNitManager_readDeliveries(DvbNitDelivery **out) { return readDeliveryFile(kDeliveryFile, out); }
int DvbNitManager_readAllDeliveries(DvbNitDelivery **out) { return readDeliveryFile(kAllDeliveryFile, out); }

int DvbNitManager_readNetworks(DvbNitManager *me, DvbNetworkInfo *infos, int capacity) {
  if (!me) return 0;
  CompressFile *f = compress_file_open(kNetworkFile, "r", 1, 1);
  if (!f) return 0;
  dvbrecord::Reader r(f);
  const uint8_t format = r.u8();
  if (!r.ok()) {
    compress_file_close(f);
    return 0;
  }
  if (format != DVB_SAVED_NETWORK_FORMAT) {
    compress_file_close(f);
    DVBC_LOG("%sCurrent PSI/SI version don't match the old version,delete all PSI/SI infomation!!!\n", kTag);
    deleteSavedFiles();
    return 0;
  }
  const int count = r.u16();
  int kept = 0;
  for (int i = 0; i < count && r.ok(); ++i) {
    DvbNetworkInfo scratch;
    DvbNetworkInfo &info = (infos && kept < capacity) ? infos[kept] : scratch;
    std::memset(&info, 0, sizeof info);
    const int sections = r.u8();
    r.list<uint32_t>(info.crc32, sections, 256);
    r.list<uint8_t>(info.version, sections, 256);
    r.text(info.name, DVB_SAVED_TEXT);
    checkName(info.name);
    info.network_id = r.u16();
    info.flags = r.u8() ? 1u : 0u;
    info.numSections = static_cast<uint16_t>(sections);
    if (r.ok() && &info != &scratch) ++kept;
  }
  // The values after the list; a file that ends early leaves the defaults.
  uint16_t ids[14] = {};
  r.list<uint16_t>(ids, 14, 14);
  const uint32_t hardware = r.u32();
  const uint16_t networkId1 = r.u16();
  r.u16();  // the constant
  const uint8_t nitVersionByte = r.u8();
  const uint8_t networkId2 = r.u8();
  uint16_t applicationIds[3] = {};
  r.list<uint16_t>(applicationIds, 3, 3);
  const uint16_t eitValue = r.u16();
  const uint8_t networkId3 = r.u8();
  uint16_t linkage[4] = {};
  r.list<uint16_t>(linkage, 4, 4);
  uint16_t serviceIds[5] = {};
  r.list<uint16_t>(serviceIds, 5, 5);
  if (r.ok()) {
    std::memcpy(me->standbyIds, ids, sizeof me->standbyIds);
    std::memcpy(me->startUpIds, ids + 2, sizeof me->startUpIds);
    std::memcpy(me->advertisementIds, ids + 5, sizeof me->advertisementIds);
    std::memcpy(me->configurationIds, ids + 8, sizeof me->configurationIds);
    std::memcpy(me->extraIds, ids + 11, sizeof me->extraIds);
    me->hardwareCode = hardware;
    DvbNitManager_setLocalProp(me, 25, nitVersionByte);
    std::memcpy(me->applicationIds, applicationIds, sizeof applicationIds);
    setEitData(me->si, 32, eitValue);
    std::memcpy(me->infoLinkage, linkage, sizeof linkage);
    std::memcpy(me->serviceIdsRecord, serviceIds, sizeof serviceIds);
    if (const auto set = dvbsi_parts()->monitorSetValue) {
      set(2, networkId2);
      set(1, networkId1);
      set(3, networkId3);
    }
  } else {
    setEitData(me->si, 32, kEitValue);
  }
  compress_file_close(f);
  return kept;
}

int DvbNitManager_applyMainDelivery(DvbNitManager *me) {
  if (!me || me->infoLinkage[3] != 1) return 0;
  const DeliverySystem *d = DvbNitManager_getDeliveryByIds(me, me->infoLinkage[1], me->infoLinkage[0]);
  auto *api = me->si ? static_cast<ConfigureApi *>(me->si->configuration) : nullptr;
  if (!d || !api) return 0;
  Configure_setValue(api, 4, static_cast<intptr_t>(d->frequency));
  Configure_setValue(api, 5, static_cast<intptr_t>(d->symbol_rate));
  Configure_setValue(api, 6, static_cast<intptr_t>(d->modulation));
  return 1;
}

int DvbNitManager_setupSystem(DvbNitManager *me) {
  if (!me) return 0;
  me->filter_status = 5;
  int deliveryCount = 0, serviceCount = 0;
  if (me->table_id == DVB_NIT_TABLE_ID) {
    // Networks.
    auto *infos = static_cast<DvbNetworkInfo *>(DVBC_CALLOC(DVB_SAVED_NETWORKS, sizeof(DvbNetworkInfo)));
    int networks = 0;
    if (infos) {
      for (int i = 0; i < DVB_SAVED_NETWORKS; ++i) {
        infos[i].network_id = 0xFFFF;
        std::strcpy(infos[i].name, DVB_NIT_PLACEHOLDER_NAME);
        std::memset(infos[i].version, 0xFF, sizeof infos[i].version);
      }
      networks = DvbNitManager_readNetworks(me, infos, DVB_SAVED_NETWORKS);
    }
    for (int i = 0; i < networks; ++i) {
      DvbNitNetwork *net = DvbNitManager_obtainSecInfo(me, infos[i].network_id, infos[i].name);
      if (!net) continue;
      restoreSections(net, infos[i]);
      const int complete = (infos[i].flags & 1u) ? 1 : 0;
      if (me->searchMode == 1) {
        me->flag_ready = me->flag_ready || complete;
      } else if (me->searchMode == 2) {
        me->flag_ready = complete;
      } else {
        DVBC_LOG("%s[DvbNitManager_setupSystem]!!!\n", kTag);
      }
    }
    if (networks == 0) {
      DvbNitManager_obtainSecInfo(me, 0xFFFF, DVB_NIT_PLACEHOLDER_NAME);
      me->flag_ready = 0;
    } else {
      me->version = DvbNitManager_getVersion(me);
    }
    if (me->flag_ready) me->checkFlags |= DVB_NIT_READY;
    else me->checkFlags &= ~DVB_NIT_READY;
    DVBC_FREE(infos);

    // Every delivery the NIT announced.
    DvbNitDelivery *all = nullptr;
    const int allCount = DvbNitManager_readAllDeliveries(&all);
    for (int i = 0; i < allCount; ++i) {
      const DeliverySystem d = deliveryOf(all[i], false);
      DvbNitManager_addDeliveryInfo(me, nullptr, &d, all[i].networkId);
    }
    DVBC_FREE(all);

    // The TS that exist.
    DvbNitDelivery *own = nullptr;
    deliveryCount = DvbNitManager_readDeliveries(&own);
    for (int i = 0; i < deliveryCount; ++i) {
      const DvbNitDelivery &r = own[i];
      const DeliverySystem d = deliveryOf(r, true);
      DvbTSManager *ts = addDelivery(me, r.originalNetworkId, r.transportStreamId, r.networkId, &d, 0);
      if (!ts) {
        DVBC_LOG("%s[DvbNitManager_setupSystem]ts == NULL!!!\n", kTag);
        continue;
      }
      DvbTSManager_setPatReceived(ts, (r.flags >> 6) & 1);
      DvbTSManager_setPatVersion(ts, r.patVersion);
      DvbTSManager_setLocalProp(ts, 22, r.sdtVersion);
      addNetworkId(ts, r.networkId, r.originalNetworkId, r.transportStreamId);
    }
    DVBC_FREE(own);

    // Services, in batches.
    if (deliveryCount > 0) serviceCount = DvbNitManager_restoreServices(me);
  }
  if (DvbSiManager_operatorCode(me->si) == 2) DvbNitManager_applyMainDelivery(me);
  DVBC_LOG("%s\n[NIT] setup for talble_id=0x%x, me->filter_status=%d, flag_ready=%d (%d deliveries, %d services)\n\n",
           kTag, me->table_id, me->filter_status, me->flag_ready, deliveryCount, serviceCount);
  return 0;
}

}  // extern "C"
