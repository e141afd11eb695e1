// The transport's own name look-ups: c-ares against the box's DNS servers (or the simulator's
// fallback servers), asynchronous, served from the transport's tick without ever waiting.
// Answers become libcurl "host:port:address" entries for the session that asked.
//
// Threads: every call comes from the transport under its module mutex (the tick or a table
// call); the completion callback runs inside poll(), under the same mutex.
#ifndef TRANSPORT_RESOLVER_H
#define TRANSPORT_RESOLVER_H

#include "transport.h"

#include <string>
#include <vector>

namespace transport_dns {

struct Name {
  std::string host;
  int port;
};

// (session, every name answered, the entries).
using Done = void (*)(void *session, bool ok, const std::vector<std::string> &entries);

class Resolver {
 public:
  explicit Resolver(Done done);
  ~Resolver();
  Resolver(const Resolver &) = delete;
  Resolver &operator=(const Resolver &) = delete;

  // Looks the names up for the session: 1 answered at once (entries filled, from the cache),
  // 0 pending (Done follows from poll), -1 failed at once (no server to ask).
  int lookup(void *session, const std::vector<Name> &names, std::vector<std::string> &entries);
  // The session goes away: answers still to come for it are dropped.
  void forget(void *session);
  // Serves the resolver's sockets and time-outs without waiting.
  void poll();

 private:
  struct Impl;
  Impl *impl_;
};

// The installed source of servers, or null.
TransportResolverSource source();

}  // namespace transport_dns

#endif
