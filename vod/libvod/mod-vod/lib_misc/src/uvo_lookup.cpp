// uvo_lookup_ip: fixed names, strict dotted-decimal text, then one A query sent to each of the
// box's DNS servers from one SDK datagram socket, taking the first answer that is the answer
// to this question from one of those servers. Everything lives on the caller's stack: the
// call is reentrant and bounded by 5 s.
#include "uvo_dns.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dns_message.h"
#include "netdev.h"
#include "sdk_socket.h"
#include "vod_misc_log.h"

namespace {

constexpr int64_t kWaitMs = 5000;
constexpr int kSocketIPv4 = 2, kSocketDatagram = 2;

bool acceptableHost(const char *host) {
  size_t n = std::strlen(host);
  if (n == 0 || n > uvodns::kMaxName) return false;
  for (size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(host[i]);
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::vector<uint32_t> boxServers(int &port) {
  char text[512] = {};
  port = 53;
  std::vector<uint32_t> servers;
  if (netdev_resolver_source(text, sizeof text, &port, nullptr) != 0) return servers;
  std::string list(text);
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find_first_of(" ,|", at);
    if (end == std::string::npos) end = list.size();
    uint32_t address;
    if (end > at && uvo_parse_dotted(list.substr(at, end - at).c_str(), &address)) servers.push_back(address);
    at = end + 1;
  }
  return servers;
}

uint16_t queryId() {
  thread_local std::mt19937 engine{std::random_device{}()};
  return static_cast<uint16_t>(engine());
}

// Asks every server once and waits for an answer from one of them; 0 with the address.
int askServers(const std::string &host, uint32_t &address) {
  int port = 53;
  std::vector<uint32_t> servers = boxServers(port);
  if (servers.empty()) {
    VOD_LOG("[uvo_lookup_ip] no DNS server to ask for '%s'\n", host.c_str());
    return -1;
  }
  const uint16_t id = queryId();
  const std::vector<uint8_t> query = uvodns::buildQuery(id, host);
  if (query.empty()) return -1;
  int s = network_socket_open(kSocketIPv4, kSocketDatagram, 0);
  if (s <= 0) return -1;
  for (uint32_t server : servers) {
    SdkSocketAddress to;
    SdkSocketAddress_setIPv4(&to, server);
    network_socket_sendto(s, query.data(), static_cast<int>(query.size()), 0, &to, static_cast<uint16_t>(port));
  }
  int result = -1;
  int failedAnswers = 0;
  const int64_t deadline = sdk_time_getMs() + kWaitMs;
  for (int64_t now = sdk_time_getMs(); now < deadline && failedAnswers < static_cast<int>(servers.size());
       now = sdk_time_getMs()) {
    SdkSocketSet readable;
    SdkSocketSet_clear(&readable);
    SdkSocketSet_add(&readable, s);
    if (network_socket_select(s, &readable, nullptr, nullptr, static_cast<int>(deadline - now)) != 0) break;
    if (!SdkSocketSet_has(&readable, s)) continue;
    uint8_t reply[uvodns::kMaxMessage];
    SdkSocketAddress from{};
    uint16_t fromPort = 0;
    int n = network_socket_recvfrom(s, reply, sizeof reply, 0, &from, &fromPort);
    if (n <= 0) continue;
    bool known = fromPort == port;
    bool listed = false;
    for (uint32_t server : servers) listed = listed || server == SdkSocketAddress_getIPv4(&from);
    if (!known || !listed) continue;  // not from a server we asked
    uvodns::Answer answer = uvodns::parseAnswer(reply, static_cast<size_t>(n), id, host);
    if (answer.status == uvodns::AnswerStatus::kAddress) {
      address = answer.address;
      result = 0;
      break;
    }
    // A server saying no has answered; answers to other questions and broken ones are dropped.
    if (answer.status == uvodns::AnswerStatus::kFailed || answer.status == uvodns::AnswerStatus::kNoAddress)
      ++failedAnswers;
  }
  network_socket_close(s);
  return result;
}

}  // namespace

extern "C" int uvo_parse_dotted(const char *text, uint32_t *address) {
  if (!text) return 0;
  uint32_t value = 0;
  const char *p = text;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && *p++ != '.') return 0;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return 0;
    uint32_t n = 0;
    int digits = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
      if (++digits > 3) return 0;
      n = n * 10 + static_cast<uint32_t>(*p++ - '0');
    }
    if (n > 255) return 0;
    value = value << 8 | n;
  }
  if (*p != '\0') return 0;
  if (address) *address = value;
  return 1;
}

extern "C" int uvo_lookup_ip(const char *host, UvoIpAddress *out) {
  if (!host || !acceptableHost(host)) {
    VOD_LOG("[uvo_lookup_ip] returning -1 from '%s'\n", host && std::strlen(host) <= uvodns::kMaxName ? host : "");
    return -1;
  }
  uint32_t address = 0;
  int rc = 0;
  if (strcasecmp(host, "localhost") == 0) {
    address = 0x7f000001;
    VOD_LOG("[uvo_lookup_ip] returning 0x7f000001 from 'localhost'\n");
  } else if (!uvo_parse_dotted(host, &address)) {
    rc = askServers(host, address);
  }
  if (rc != 0) {
    VOD_LOG("[uvo_lookup_ip] returning -1 from '%s'\n", host);
    return -1;
  }
  if (out) {
    std::memset(out, 0, sizeof *out);
    out->family = 4;
    out->address.v4 = address;
  }
  return 0;
}

extern "C" int uvo_lookup_ip_notify(const char *host, void *context, UvoLookupNotify callback, UvoIpAddress *out) {
  UvoIpAddress record{};
  if (out) record = *out;
  int rc = uvo_lookup_ip(host, &record);
  if (rc == 0 && out) *out = record;
  if (callback) callback(context, rc == 0 ? 1 : 2, record.address.v4);
  return rc;
}

