// Name look-ups of the transport over c-ares: the servers and port come from the installed
// source (the network device module: the box's DNS servers, else the simulator's fallback),
// answers are cached for 300 s unless the source asks for a fresh look-up each time, and the
// channel's sockets are served by poll() without waiting, so the "sdk-timer" pass that drives
// the transport never blocks on a resolver.
#include "transport_resolver.h"

#include "sdk_print.h"

#include <arpa/inet.h>
#include <ares.h>
#include <netdb.h>
#include <sys/select.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <set>

#define DNS_LOG(level, ...) SDK_LOG("debug-transport-level", (level), __VA_ARGS__)

namespace transport_dns {

namespace {

std::atomic<TransportResolverSource> g_source{nullptr};

constexpr auto kCacheTime = std::chrono::seconds(300);
constexpr int kTimeoutMs = 5000;
constexpr int kTries = 3;

bool numericAddress(const std::string &host) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// "a|b c,d" -> the addresses that are servers ("0.0.0.0" and empty texts are not), as
// c-ares's "address:port" list.
std::string serverList(const char *text, int port) {
  std::string out, item;
  const std::string all = std::string(text ? text : "") + " ";
  for (char c : all) {
    if (c != ' ' && c != ',' && c != '|' && c != '\t') {
      item += c;
      continue;
    }
    if (!item.empty() && item != "0.0.0.0" && numericAddress(item)) {
      if (!out.empty()) out += ",";
      out += item.find(':') != std::string::npos ? "[" + item + "]:" + std::to_string(port)
                                                 : item + ":" + std::to_string(port);
    }
    item.clear();
  }
  return out;
}

}  // namespace

TransportResolverSource source() { return g_source.load(); }

struct Resolver::Impl {
  struct Pending {
    void *session;
    int left = 0;
    bool failed = false;
    bool inLookup = true;
    std::vector<std::string> entries;
  };
  struct Query {
    Impl *impl;
    Pending *pending;
    std::string host;
    int port;
  };
  struct Cached {
    std::string address;
    std::chrono::steady_clock::time_point expires;
  };

  Done done;
  ares_channel channel = nullptr;
  bool libraryUp = false;
  std::string servers;
  std::map<std::string, Cached> cache;
  std::set<Pending *> pendings;

  bool ensureChannel() {
    if (channel) return true;
    if (!libraryUp) libraryUp = ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS;
    if (!libraryUp) return false;
    ares_options options{};
    options.flags = ARES_FLAG_NOSEARCH | ARES_FLAG_NOALIASES;
    options.timeout = kTimeoutMs;
    options.tries = kTries;
    char lookups[] = "b";  // the DNS servers only, never the host's own files
    options.lookups = lookups;
    const int mask = ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_LOOKUPS;
    return ares_init_options(&channel, &options, mask) == ARES_SUCCESS;
  }

  static void answered(void *arg, int status, int, hostent *host) {
    auto *q = static_cast<Query *>(arg);
    Pending *p = q->pending;
    Impl *impl = q->impl;
    char text[INET6_ADDRSTRLEN] = {};
    if (status == ARES_SUCCESS && host && host->h_addr_list && host->h_addr_list[0] &&
        inet_ntop(host->h_addrtype, host->h_addr_list[0], text, sizeof text)) {
      p->entries.push_back(q->host + ":" + std::to_string(q->port) + ":" + text);
      impl->cache[q->host] = {text, std::chrono::steady_clock::now() + kCacheTime};
      DNS_LOG(10, "[TRANSPORT] %s is %s.\n", q->host.c_str(), text);
    } else {
      p->failed = true;
      DNS_LOG(7, "[TRANSPORT] no address for %s: %s.\n", q->host.c_str(), ares_strerror(status));
    }
    delete q;
    if (--p->left > 0 || p->inLookup) return;
    impl->finish(p);
  }

  void finish(Pending *p) {
    pendings.erase(p);
    if (p->session && done) done(p->session, !p->failed, p->entries);
    delete p;
  }
};

Resolver::Resolver(Done done) : impl_(new Impl) { impl_->done = done; }

Resolver::~Resolver() {
  for (Impl::Pending *p : impl_->pendings) p->session = nullptr;
  impl_->done = nullptr;
  if (impl_->channel) ares_destroy(impl_->channel);  // answers every query with ARES_EDESTRUCTION
  for (Impl::Pending *p : impl_->pendings) delete p;
  if (impl_->libraryUp) ares_library_cleanup();
  delete impl_;
}

int Resolver::lookup(void *session, const std::vector<Name> &names, std::vector<std::string> &entries) {
  TransportResolverSource src = source();
  char text[512] = {};
  int port = 53, noCache = 0;
  if (!src || src(text, sizeof text, &port, &noCache) != 0) return -1;
  const std::string servers = serverList(text, port);
  if (servers.empty()) {
    DNS_LOG(7, "[TRANSPORT] no DNS server to ask.\n");
    return -1;
  }
  if (!impl_->ensureChannel()) return -1;
  if (servers != impl_->servers) {
    if (ares_set_servers_ports_csv(impl_->channel, servers.c_str()) != ARES_SUCCESS) return -1;
    impl_->servers = servers;
    impl_->cache.clear();
    DNS_LOG(7, "[TRANSPORT] DNS servers %s.\n", servers.c_str());
  }
  auto *p = new Impl::Pending{};
  p->session = session;
  impl_->pendings.insert(p);
  const auto now = std::chrono::steady_clock::now();
  for (const Name &n : names) {
    auto hit = impl_->cache.find(n.host);
    if (!noCache && hit != impl_->cache.end() && hit->second.expires > now) {
      p->entries.push_back(n.host + ":" + std::to_string(n.port) + ":" + hit->second.address);
      continue;
    }
    ++p->left;
    ares_gethostbyname(impl_->channel, n.host.c_str(), AF_INET, &Impl::answered, new Impl::Query{impl_, p, n.host, n.port});
  }
  p->inLookup = false;
  if (p->left > 0) return 0;
  // Everything answered already (the cache, or a refusal made at once).
  impl_->pendings.erase(p);
  const bool ok = !p->failed;
  entries = p->entries;
  delete p;
  return ok ? 1 : -1;
}

void Resolver::forget(void *session) {
  for (Impl::Pending *p : impl_->pendings)
    if (p->session == session) p->session = nullptr;
}

void Resolver::poll() {
  if (!impl_->channel || impl_->pendings.empty()) return;
  fd_set readers, writers;
  FD_ZERO(&readers);
  FD_ZERO(&writers);
  const int count = ares_fds(impl_->channel, &readers, &writers);
  if (count > 0) {
    timeval none{0, 0};
    if (select(count, &readers, &writers, nullptr, &none) < 0) {
      FD_ZERO(&readers);
      FD_ZERO(&writers);
    }
  }
  ares_process(impl_->channel, &readers, &writers);  // also ends queries whose time is up
}

}  // namespace transport_dns

extern "C" void transport_set_resolver(TransportResolverSource source) { transport_dns::g_source.store(source); }
