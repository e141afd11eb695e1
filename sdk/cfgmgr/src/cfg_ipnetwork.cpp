// The "ipNetwork" section: network connection, audience-rating server, remote management,
// loader paths, monitor texts, tuner proxy and VOIP servers.
//
// One table row per field: its element path below "ipNetwork" ("VOIP/SIPServerInfo/address"),
// how its value is read, the field and its default. The reader walks the document against the
// paths, so a group is any path prefix and an unknown name at any depth is logged by name.
#include <strings.h>

#include <array>

#include "cfg_internal.h"

namespace {

constexpr const char *kTag = "[Configure][parseXML10ipNetwork]";

enum class Read : uint8_t {
  String,        // owned copy
  Text,          // first 15 characters
  Address,       // first 15 characters, only when the text has at least 7
  Number,        // decimal
  DhcpEnable,    // "yes" stores 0, anything else 1
  AutoConnect,   // "yes" 1, anything else 0
  ConnectType,   // connection type word
  MonitorInfo,   // the text of the child element "loader"
};

struct Row {
  const char *path;
  Read read;
  cfg::Field field;
};

#define IP_FIELD(member, width, value, text) \
  cfg::Field { offsetof(IpNetworkConfig, member), cfg::Width::width, value, text, sizeof(IpNetworkConfig::member) }

constexpr Row kRows[] = {
    {"audienceRating/downloadServerIp", Read::Text, IP_FIELD(downloadServerIp, Text, 0, "")},
    {"audienceRating/downloadServerPort", Read::Number, IP_FIELD(downloadServerPort, I32, -1, nullptr)},
    {"audienceRating/name", Read::String, IP_FIELD(audienceRatingName, String, 0, nullptr)},
    {"loader/downloadtimeout", Read::String, IP_FIELD(loaderDownloadTimeout, String, 0, " ")},
    {"loader/filePath", Read::String, IP_FIELD(loaderFilePath, String, 0, "http://")},
    {"loader/backupFilePath", Read::String, IP_FIELD(loaderBackupFilePath, String, 0, "http://")},
    {"monitorInfo/interval", Read::MonitorInfo, IP_FIELD(monitorInterval, String, 0, " ")},
    {"monitorInfo/remindTimes", Read::MonitorInfo, IP_FIELD(monitorRemindTimes, String, 0, " ")},
    {"networkSetting/connectType", Read::ConnectType, IP_FIELD(connectType, I32, 1, nullptr)},
    {"networkSetting/DHCPEnable", Read::DhcpEnable, IP_FIELD(dhcpEnable, I32, 1, nullptr)},
    {"networkSetting/autoconnect", Read::AutoConnect, IP_FIELD(autoConnect, I32, -1, nullptr)},
    {"stbRemoteManager/acsUrl", Read::String, IP_FIELD(acsUrl, String, 0, "http://")},
    {"stbRemoteManager/acsBackupUrl", Read::String, IP_FIELD(acsBackupUrl, String, 0, "http://")},
    {"VOIP/SIPServerInfo/address", Read::Address, IP_FIELD(sipAddress, Text, 0, "")},
    {"VOIP/SIPServerInfo/TCPPort", Read::Number, IP_FIELD(sipTcpPort, I32, 0, nullptr)},
    {"VOIP/SIPServerInfo/UDPPort", Read::Number, IP_FIELD(sipUdpPort, I32, 0, nullptr)},
    {"VOIP/MSRPServerInfo/address", Read::Address, IP_FIELD(msrpAddress, Text, 0, "")},
    {"VOIP/MSRPServerInfo/TCPPort", Read::Number, IP_FIELD(msrpTcpPort, I32, 0, nullptr)},
    {"VOIP/XCAPServerInfo/address", Read::Address, IP_FIELD(xcapAddress, Text, 0, "")},
    {"VOIP/XCAPServerInfo/TCPPort", Read::Number, IP_FIELD(xcapTcpPort, I32, 0, nullptr)},
    {"VOIP/MCUURI", Read::String, IP_FIELD(mcuUri, String, 0, nullptr)},
    {"tunerproxy/ip", Read::String, IP_FIELD(tunerProxyIp, String, 0, nullptr)},
    {"tunerproxy/port", Read::Number, IP_FIELD(tunerProxyPort, I32, 0, nullptr)},
    {"VOIPUDPPort", Read::Number, IP_FIELD(voipUdpPort, I32, 0, nullptr)},
};
#undef IP_FIELD

constexpr cfg::Field fieldsOf(size_t i) { return kRows[i].field; }
constexpr auto kFields = [] {
  std::array<cfg::Field, std::size(kRows)> fields{};
  for (size_t i = 0; i < fields.size(); ++i) fields[i] = fieldsOf(i);
  return fields;
}();

constexpr cfg::Code kConnectTypes[] = {
    {"lan", 1}, {"dailup", 2}, {"adsl", 3}, {"pppoe", 4}, {"cablemode", 5}, {"wificlient", 6},
};

// `path` continues with `name` at `depth` segments below the section: the segment matches the
// name without regard to case. Returns where the rest of the path starts, or null.
const char *matchSegment(const char *path, int depth, const char *name) {
  for (int i = 0; i < depth; ++i) {
    path = std::strchr(path, '/');
    if (!path) return nullptr;
    ++path;
  }
  const size_t n = std::strlen(name);
  if (strncasecmp(path, name, n) != 0 || (path[n] != '/' && path[n] != '\0')) return nullptr;
  return path + n;
}

template <typename T>
T *at(IpNetworkConfig *r, const cfg::Field &f) {
  return reinterpret_cast<T *>(reinterpret_cast<char *>(r) + f.offset);
}

void readLeaf(ConfigureData *data, const Row &row, xmlNode *node) {
  IpNetworkConfig *r = data->ipNetwork;
  const char *name = cfg::nameOf(node);
  if (row.read == Read::MonitorInfo) {
    parseXML10ipMonitorInfo(data, at<char *>(r, row.field), node->children);
    return;
  }
  const char *value = cfg::valueOf(node);
  if (!value) return;  // an element without a value changes nothing
  switch (row.read) {
    case Read::String:
      cfg::replaceString(at<char *>(r, row.field), value);
      CFG_LOG("%s '%s'(%s).\n", kTag, name, value);
      break;
    case Read::Address:
      if (std::strlen(value) < 7) return;
      [[fallthrough]];
    case Read::Text:
      cfg::copyText(at<char>(r, row.field), row.field.size, value);
      CFG_LOG("%s '%s'(%s).\n", kTag, name, value);
      break;
    case Read::Number: {
      int32_t number = 0;
      if (!cfg::readInt32(value, &number, "parseXML10ipNetwork", name)) return;
      *at<int32_t>(r, row.field) = number;
      CFG_LOG("%s '%s'(%s)(%d).\n", kTag, name, value, static_cast<int>(number));
      break;
    }
    case Read::DhcpEnable:
      r->dhcpEnable = Configure_parseYesNo(value, 0) ? 0 : 1;
      CFG_LOG("%s DHCPEnable '%s' = %d.\n", kTag, value, static_cast<int>(r->dhcpEnable));
      break;
    case Read::AutoConnect:
      r->autoConnect = Configure_parseYesNo(value, 0);
      CFG_LOG("%s autoconnect '%s' = %d.\n", kTag, value, static_cast<int>(r->autoConnect));
      break;
    case Read::ConnectType: {
      if (const cfg::Code *found = cfg::findCode(kConnectTypes, value)) {
        r->connectType = found->code;
      } else {
        CFG_LOG("%s connectType '%s' not realized!\n", kTag, value);
      }
      CFG_LOG("%s connectType '%s' = %d.\n", kTag, value, static_cast<int>(r->connectType));
      break;
    }
    case Read::MonitorInfo:
      break;
  }
}

// Reads the children of the element at `prefix` (the rows whose first `depth` segments match).
void readLevel(ConfigureData *data, xmlNode *first, const Row *const *rows, size_t rowCount, int depth) {
  for (xmlNode *node = first; node; node = node->next) {
    if (!cfg::isElement(node)) continue;
    const Row *leaf = nullptr;
    const Row *below[std::size(kRows)];
    size_t belowCount = 0;
    for (size_t i = 0; i < rowCount; ++i) {
      const char *rest = matchSegment(rows[i]->path, depth, cfg::nameOf(node));
      if (!rest) continue;
      if (*rest == '\0') {
        leaf = rows[i];
      } else {
        below[belowCount++] = rows[i];
      }
    }
    if (leaf) {
      readLeaf(data, *leaf, node);
    } else if (belowCount) {
      readLevel(data, node->children, below, belowCount, depth + 1);
    } else {
      CFG_LOG("%s unknown name:%s.\n", kTag, cfg::nameOf(node));
    }
  }
}

}  // namespace

extern "C" {
void Configure_initIpNetworkDefaults(IpNetworkConfig *record) { cfg::applyDefaults(record, sizeof *record, kFields); }
void Configure_freeIpNetwork(IpNetworkConfig *record) { cfg::freeStrings(record, kFields); }
}  // extern "C"

int parseXML10ipNetwork(ConfigureData *data, xmlNode *first) {
  const Row *rows[std::size(kRows)];
  for (size_t i = 0; i < std::size(kRows); ++i) rows[i] = &kRows[i];
  readLevel(data, first, rows, std::size(kRows), 0);
  return 1;
}
