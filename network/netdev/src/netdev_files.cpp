// The network settings files: each record's file layout is written once, as a list of fields
// walked by three visitors (one clears the fields a file carries, one reads them from the
// file's bytes through a bounded reader, one writes them), so reading and writing cannot drift
// apart. Files are read whole and written whole through the SDK's host files in the "x" area.
// Middleware thread only.
#include "netdev_files.h"

#include "mc_mem.h"
#include "netdev_log.h"
#include "netdev_settings.h"
#include "sdk_digest.h"
#include "sdk_file.h"
#include "sdk_file_crc.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace {

constexpr int kArea = SDK_FILE_AREA_AUX;
void (*gStepHook)(const char *) = nullptr;

void step(const char *name) {
  if (gStepHook) gStepHook(name);
}

// ---- Visitors ---------------------------------------------------------------------------

// Writes the fields, little-endian, into a byte string.
class Writer {
 public:
  std::string bytes;

  void integer(int32_t &v) { put32(static_cast<uint32_t>(v)); }
  void flag(uint8_t &v) { bytes.push_back(static_cast<char>(v)); }
  // A flag kept in a 32-bit word: its first byte.
  void flagOfWord(int32_t &v) { bytes.push_back(static_cast<char>(static_cast<uint32_t>(v) & 0xFF)); }
  template <size_t N>
  void text(char (&field)[N]) {
    const size_t n = strnlen(field, N - 1);
    put32(static_cast<uint32_t>(n));
    bytes.append(field, n);
  }
  void emptyText() { put32(0); }
  // The PPPoE switch: the flag, 0, 0 and the low byte of the status.
  void pppoeEnable(uint8_t &enable, int32_t status) {
    const char b[4] = {static_cast<char>(enable), 0, 0, static_cast<char>(status & 0xFF)};
    bytes.append(b, 4);
  }
  // A proxy type: the type, then the first three bytes of its un_proxyEnable.
  void proxyType(uint8_t &type, int32_t proxyEnable) {
    const uint32_t e = static_cast<uint32_t>(proxyEnable);
    const char b[4] = {static_cast<char>(type), static_cast<char>(e & 0xFF), static_cast<char>((e >> 8) & 0xFF),
                       static_cast<char>((e >> 16) & 0xFF)};
    bytes.append(b, 4);
  }
  // A port as a counted field: the number of its significant low-order bytes (0 to 4), then them.
  void countedPort(int32_t &port) {
    uint32_t p = static_cast<uint32_t>(port);
    uint32_t n = 0;
    while (n < 4 && (p >> (8 * n)) != 0) ++n;
    put32(n);
    for (uint32_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>((p >> (8 * i)) & 0xFF));
  }

 private:
  void put32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
};

// Clears the fields a file carries, before a restore fills them.
struct Clearer {
  void integer(int32_t &v) { v = 0; }
  void flag(uint8_t &v) { v = 0; }
  void flagOfWord(int32_t &v) { v = 0; }
  template <size_t N>
  void text(char (&field)[N]) {
    std::memset(field, 0, N);
  }
  void emptyText() {}
  void pppoeEnable(uint8_t &enable, int32_t) { enable = 0; }
  void proxyType(uint8_t &type, int32_t) { type = 0; }
  void countedPort(int32_t &port) { port = 0; }
};

// Reads the fields from a file's bytes, never past their end nor beyond a field. A file that
// ends between two fields leaves the rest as cleared; one that ends inside a field, or holds a
// length that its field cannot take, is damaged.
class Reader {
 public:
  explicit Reader(const std::string &bytes) : data_(bytes) {}
  bool damaged() const { return state_ == State::Damaged; }
  bool ended() const { return state_ == State::Ended; }

  void integer(int32_t &v) {
    uint32_t u;
    if (get32(u)) v = static_cast<int32_t>(u);
  }
  void flag(uint8_t &v) {
    const char *b = take(1);
    if (b) v = static_cast<uint8_t>(b[0]);
  }
  void flagOfWord(int32_t &v) {
    const char *b = take(1);
    if (b) v = static_cast<uint8_t>(b[0]);
  }
  template <size_t N>
  void text(char (&field)[N]) {
    uint32_t n;
    if (!get32(n)) return;
    if (n > N - 1) {
      state_ = State::Damaged;
      return;
    }
    const char *b = take(n, true);
    if (!b) return;
    std::memcpy(field, b, n);
    field[n] = '\0';
  }
  void emptyText() {
    char scratch[256];
    text(scratch);
  }
  void pppoeEnable(uint8_t &enable, int32_t) {
    const char *b = take(4);
    if (b) enable = static_cast<uint8_t>(b[0]);
  }
  void proxyType(uint8_t &type, int32_t) {
    const char *b = take(4);
    if (b) type = static_cast<uint8_t>(b[0]);
  }
  void countedPort(int32_t &port) {
    uint32_t n;
    if (!get32(n)) return;
    if (n > 4) {
      state_ = State::Damaged;
      return;
    }
    const char *b = take(n, true);
    if (!b) return;
    uint32_t p = 0;
    for (uint32_t i = 0; i < n; ++i) p |= static_cast<uint32_t>(static_cast<uint8_t>(b[i])) << (8 * i);
    port = static_cast<int32_t>(p);
  }

 private:
  enum class State { Reading, Ended, Damaged };

  // `n` bytes of the next field, or null. `inside` marks the rest of a field already begun: its
  // end is damage, not a boundary.
  const char *take(size_t n, bool inside = false) {
    if (state_ != State::Reading) return nullptr;
    const size_t left = data_.size() - at_;
    if (left == 0 && !inside && n > 0) {
      state_ = State::Ended;
      return nullptr;
    }
    if (left < n) {
      state_ = State::Damaged;
      return nullptr;
    }
    const char *b = data_.data() + at_;
    at_ += n;
    return b;
  }
  bool get32(uint32_t &v) {
    const char *b = take(4);
    if (!b) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(b[i])) << (8 * i);
    return true;
  }

  const std::string &data_;
  size_t at_ = 0;
  State state_ = State::Reading;
};

// ---- Layouts ----------------------------------------------------------------------------

template <class IO>
void lanProxy(IO &io, NetworkProxy &p) {
  io.text(p.userName);
  io.text(p.password);
  io.flagOfWord(p.un_proxyEnable);
  io.text(p.serverIP);
  io.integer(p.port);
  io.text(p.unusedProxyURLs);
}

template <class IO>
void lanLayout(IO &io, LanSettings &area) {
  io.integer(area.curIndex);
  LanSettingsItem &e = area.item[0];
  io.integer(e.dhcp.un_autoGetDNS);
  io.text(e.dhcp.leaseExpires);
  io.text(e.dhcp.leaseObtained);
  io.text(e.dhcp.port);
  io.text(e.dhcp.serverIP);
  io.flag(e.un_DHCPEnable);
  io.flag(e.autoconnect);
  io.text(e.dhcp.DHCP_userName);
  io.text(e.dhcp.DHCP_password);
  lanProxy(io, e.http_proxy);
  lanProxy(io, e.https_proxy);
  lanProxy(io, e.ftp_proxy);
  for (auto &dns : e.DNSServers) io.text(dns);
  io.flag(e.un_lanEnable);
  io.text(e.ips[0].gateway);
  io.text(e.ips[0].IPAddress);
  io.text(e.ips[0].mask);
  io.integer(e.ips[0].subnet_prefix_length);
  io.text(e.network_communicateWay);
  io.integer(e.portRateLimit);
  io.emptyText();
  io.emptyText();
  io.integer(e.current_ip_version);
}

template <class IO>
void pppoeLayout(IO &io, PppoeSettings &area) {
  io.integer(area.curIndex);
  PppoeSettingsItem &e = area.item[0];
  io.pppoeEnable(e.PPPOEEnable, e.PPPOEStatus);
  io.text(e.ip.gateway);
  io.text(e.ip.IPAddress);
  io.text(e.ip.mask);
  io.text(e.password);
  io.integer(e.portRateLimit);
  io.integer(e.PPPOEStatus);
  io.integer(e.timeout);
  io.text(e.userName);
  io.flag(e.autoconnect);
  for (NetworkProxy &p : e.proxies) {
    io.text(p.userName);
    io.text(p.password);
    io.integer(p.un_proxyEnable);
    io.text(p.serverIP);
    io.countedPort(p.port);
    io.text(p.unusedProxyURLs);
  }
}

template <class IO>
void dialupLayout(IO &io, DialupSettings &area) {
  io.integer(area.curIndex);
  DialupSettingsItem &e = area.item[0];
  io.text(e.text4);
  io.integer(e.number2);
  io.integer(e.connectState);
  io.integer(e.number5);
  io.integer(e.number1);
  io.text(e.ip.gateway);
  io.text(e.ip.IPAddress);
  io.text(e.ip.mask);
  io.text(e.text3);
  io.text(e.text1);
  io.integer(e.number4);
  io.integer(e.number3);
  io.text(e.text2);
  for (NetworkProxy &p : e.proxies) lanProxy(io, p);
}

template <class IO>
void generalLayout(IO &io, NetworkSettings &s) {
  io.integer(s.conType);
  io.integer(s.storedFlag);
  for (NetworkProxy &p : s.proxies) {
    io.integer(p.un_proxyEnable);
    io.text(p.password);
    io.integer(p.port);
    io.text(p.serverIP);
    io.proxyType(p.type, p.un_proxyEnable);
    io.text(p.unusedProxyURLs);
    io.text(p.userName);
  }
  io.text(s.host);
  io.text(s.network_communicateWay);
  for (auto &dns : s.DNSServers) io.text(dns);
}

// ---- Files ------------------------------------------------------------------------------

// The whole file, or nothing when it does not open.
std::optional<std::string> readFile(const std::string &name) {
  int length = 0;
  void *block = sdk_file_read_whole(name.c_str(), kArea, &length);
  if (!block) return std::nullopt;
  std::string bytes(static_cast<const char *>(block), static_cast<size_t>(length));
  McMem_free(block, __FILE__, __LINE__);
  return bytes;
}

bool writeFile(const std::string &name, const std::string &bytes) {
  return sdk_file_replace(name.c_str(), kArea, bytes.data(), static_cast<int>(bytes.size()), 1) == 0;
}

uint32_t crcOf(const std::string &bytes) {
  return sdk_crc32_update(0, bytes.data(), static_cast<unsigned>(bytes.size()));
}

std::string crcBytes(uint32_t crc) {
  std::string b(4, '\0');
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
  return b;
}

// The check value goes to "<name>.crc.new", then the file is replaced, then the pending value
// is renamed over "<name>.crc": a kill at any step leaves a file and a value that agree.
bool writeChecked(const std::string &name, const std::string &bytes) {
  const uint32_t crc = crcOf(bytes);
  const std::string pending = name + ".crc.new";
  if (!writeFile(pending, crcBytes(crc))) return false;
  step("crc-pending");
  if (!writeFile(name, bytes)) {
    sdk_file_delete(pending.c_str(), kArea);
    return false;
  }
  step("file-replaced");
  if (sdk_file_rename_replace(pending.c_str(), (name + ".crc").c_str(), kArea) != 1) return false;
  NETDEV_LOG(7, "set CRC 0x%x ========================\n", crc);
  step("crc-replaced");
  return true;
}

// How a file read: its version, then its fields into `scratch`.
enum class Read { Missing, WrongVersion, Damaged, Sound };

template <class Record, class Layout>
Read readRecord(const char *name, Record &scratch, Layout layout) {
  const auto bytes = readFile(name);
  if (!bytes) return Read::Missing;
  Reader r(*bytes);
  int32_t version = 0;
  r.integer(version);
  if (r.damaged() || r.ended()) return Read::Damaged;
  if (version != NETWORK_SETTINGS_VERSION) return Read::WrongVersion;
  Clearer clear;
  layout(clear, scratch);
  layout(r, scratch);
  return r.damaged() ? Read::Damaged : Read::Sound;
}

template <class Record, class Layout>
std::string bytesOf(Record &record, Layout layout) {
  Writer w;
  int32_t version = NETWORK_SETTINGS_VERSION;
  w.integer(version);
  layout(w, record);
  return std::move(w.bytes);
}

void logDamaged(const char *name) {
  NETDEV_LOG(3, "[Network] %s is damaged (cut inside a field or a length its field cannot hold): not read\n", name);
}

auto lan = [](auto &io, LanSettings &r) { lanLayout(io, r); };
auto pppoe = [](auto &io, PppoeSettings &r) { pppoeLayout(io, r); };
auto dialup = [](auto &io, DialupSettings &r) { dialupLayout(io, r); };
auto general = [](auto &io, NetworkSettings &r) { generalLayout(io, r); };

template <class Record, class Layout>
int restoreChecked(const char *name, Record &record, Layout layout) {
  if (app_flashAssertCrc32(name) != 1) return 0;
  Record scratch = record;
  switch (readRecord(name, scratch, layout)) {
    case Read::Sound: record = scratch; break;
    case Read::Damaged: logDamaged(name); break;
    case Read::WrongVersion: NETDEV_LOG(3, "[Network] %s: the version is wrong, not read\n", name); break;
    case Read::Missing: break;
  }
  return 0;
}

// Writes a record without a check value when its change test finds a change. The backup is
// refreshed only once the file is written, so a failed save is tried again by the next one.
template <class Bytes>
int saveWhenChanged(const char *file, const char *tag, int (*modified)(), void (*refreshBackup)(), Bytes bytes) {
  if (!modified()) {
    NETDEV_LOG(7, "[Network] %s_save do nothing-------\n", tag);
    return 0;
  }
  if (!writeFile(file, bytes())) {
    NETDEV_LOG(3, "[Network] can't not open file %s.ini.\n", tag);
    return -1;
  }
  refreshBackup();
  return 0;
}

}  // namespace

extern "C" {

void NetdevFiles_setSaveStepHook(void (*hook)(const char *step)) { gStepHook = hook; }

int app_flashAddCrc32(const char *name) {
  if (name == nullptr || name[0] == '\0') return 0;
  if (!sdk_file_crc_compute(name, kArea, nullptr)) {
    NETDEV_LOG(3, "[app_flashAddCrc32]open file %s fail!!!!\n", name);
    return 0;
  }
  uint32_t crc = 0;
  if (!sdk_file_crc_store(name, kArea, &crc)) return 0;
  NETDEV_LOG(7, "set CRC 0x%x ========================\n", crc);
  return 1;
}

int app_flashAssertCrc32(const char *name) {
  if (name == nullptr || name[0] == '\0') {
    NETDEV_LOG(3, "[app_flashAssertCrc32]filename is NULL, wrong!!!!\n");
    return 0;
  }
  if (!sdk_file_crc_compute(name, kArea, nullptr)) {
    NETDEV_LOG(3, "[app_flashAssertCrc32]open file %s fail!!!!\n", name);
    return 0;
  }
  uint32_t crc = 0, saved = 0;
  const int match = sdk_file_crc_check(name, kArea, &crc, &saved);
  NETDEV_LOG(7, "calculated CRC=0x%x, saved=0x%x========================\n", crc, saved);
  return match;
}

int networkSettings_restore(void) {
  NETDEV_LOG(7, "[Network] networkSettings_restore-------\n");
  NetworkSettings scratch = gNetworkSettings;
  switch (readRecord(NETWORK_FILE_GENERAL, scratch, general)) {
    case Read::Missing: networkSettings_refreshBackup(); break;
    case Read::WrongVersion: NETDEV_LOG(3, "[Network]networkSettings_restore iVersion is wrong.\n"); break;
    case Read::Damaged: logDamaged(NETWORK_FILE_GENERAL); break;
    case Read::Sound:
      gNetworkSettings = scratch;
      networkSettings_refreshBackup();
      break;
  }
  return 0;
}

int networkSettings_save(void) {
  NETDEV_LOG(7, "[Network] networkSettings_save-------\n");
  return saveWhenChanged(NETWORK_FILE_GENERAL, "networkSettings", networkSettings_isModified,
                         networkSettings_refreshBackup, [] { return bytesOf(gNetworkSettings, general); });
}

int LANSettings_restore(void) {
  NETDEV_LOG(7, "[Network] LANSettings_restore-------\n");
  LanSettings scratch = gLanSettings;
  switch (readRecord(NETWORK_FILE_LAN, scratch, lan)) {
    case Read::Missing:
      NETDEV_LOG(3, "[Network] can't not open file LANSettings.ini.\n");
      LANSettings_toDefault();
      LANSettings_refreshBackup();
      return 0;
    case Read::WrongVersion:
      NETDEV_LOG(3, "[Network]LANSettings_restore iVersion is wrong.\n");
      LANSettings_toDefault();
      return 0;
    case Read::Damaged:
      logDamaged(NETWORK_FILE_LAN);
      LANSettings_toDefault();
      return 0;
    case Read::Sound: break;
  }
  gLanSettings = scratch;
  const LanSettingsItem &e = gLanSettings.item[0];
  for (int i = 0; i < NETWORK_DNS_COUNT; ++i)
    NETDEV_LOG(7, "[Network] LANSettings_restore,DNSServers[%d] = %s.\n", i, e.DNSServers[i]);
  NETDEV_LOG(7, "[Network] LANSettings_restore,IPAddress = %s,mask = %s,gateway = %s.\n", e.ips[0].IPAddress,
             e.ips[0].mask, e.ips[0].gateway);
  NETDEV_LOG(7, "[Network] current_ip_version = %d\n", e.current_ip_version);
  LANSettings_refreshBackup();
  return 0;
}

int LANSettings_save(void) {
  NETDEV_LOG(7, "[Network] LANSettings_save-------\n");
  return saveWhenChanged(NETWORK_FILE_LAN, "LANSettings", LANSettings_isModified, LANSettings_refreshBackup,
                         [] { return bytesOf(gLanSettings, lan); });
}

int PPPOESettings_restore(void) {
  NETDEV_LOG(7, "[Network] PPPOESettings_restore-------\n");
  return restoreChecked(NETWORK_FILE_PPPOE, gPPPOESettings, pppoe);
}

int PPPOESettings_save(void) {
  NETDEV_LOG(7, "[Network] PPPOESettings_save-------\n");
  return writeChecked(NETWORK_FILE_PPPOE, bytesOf(gPPPOESettings, pppoe)) ? 0 : -1;
}

int PPPSettings_restore(void) {
  NETDEV_LOG(7, "[Network] PPPSettings_restore-------\n");
  return restoreChecked(NETWORK_FILE_DIALUP, gDialupSettings, dialup);
}

int PPPSettings_save(void) {
  NETDEV_LOG(7, "[Network] PPPSettings_save-------\n");
  return writeChecked(NETWORK_FILE_DIALUP, bytesOf(gDialupSettings, dialup)) ? 0 : -1;
}

}  // extern "C"
