// The contents of the built-in suite files. The icons and the key store are checked-in bytes
// (written by tools/midlet/make_builtin_icons.py and make_keystore.py); the policy text is
// written at compile time from its alias and domain tables.

#include <array>
#include <string_view>

#include "mfile_content.h"
#include "mfile_icons.inc"
#include "mfile_keystore.inc"

namespace mfile {
namespace {

// The installed suite list: one string of Java's data-stream form (16-bit big-endian length,
// then the characters) naming the storage of the one suite, and a closing zero byte.
constexpr unsigned char kSuites[] = {0x00, 0x1F, '#', 'K', 'a', 'r', 'v', 'e', 'l', '%', '0', '0', '2', '0',
                                     '#', 'D', 'r', 'o', 'm', 'q', 'u', 'i', 'l', '_', '#', 'R', 'i', 'd',
                                     'e', 'z', 'e', 'r', '_', 0x00};
static_assert(sizeof kSuites == 34);

struct Alias {
  std::string_view name;
  std::array<std::string_view, 15> permissions;
  int count;
};

constexpr Alias kAliases[] = {
    {"net_access",
     {"javax.microedition.io.Connector.http", "javax.microedition.io.Connector.socket",
      "javax.microedition.io.Connector.https", "javax.microedition.io.Connector.ssl",
      "javax.microedition.io.Connector.datagram", "javax.microedition.io.Connector.serversocket",
      "javax.microedition.io.Connector.datagramreceiver", "javax.microedition.io.Connector.file.read",
      "javax.microedition.io.Connector.file.write", "javax.microedition.pim.ContactList.read",
      "javax.microedition.pim.ContactList.write", "javax.microedition.pim.EventList.read",
      "javax.microedition.pim.EventList.write", "javax.microedition.pim.ToDoList.read",
      "javax.microedition.pim.ToDoList.write"},
     15},
    {"application_auto_invocation", {"javax.microedition.io.PushRegistry"}, 1},
    {"local_connectivity", {"javax.microedition.io.Connector.comm"}, 1},
};

struct Domain {
  std::string_view name;
  bool allowsAliases;  // every alias, or none
};

constexpr Domain kDomains[] = {{"minimum", false}, {"maximum", true}, {"trusted", true}, {"untrusted", true}};

// Writes the policy's lines through `put`: a block per alias, then a block per domain,
// blocks separated by one empty line.
template <class Put>
constexpr void writePolicy(Put &put) {
  bool first = true;
  auto startBlock = [&] {
    if (!first) put("\n");
    first = false;
  };
  for (const Alias &alias : kAliases) {
    startBlock();
    put("alias: "), put(alias.name), put("\n");
    for (int i = 0; i < alias.count; i++) {
      put("  "), put(alias.permissions[i]);
      put(i + 1 < alias.count ? ",\n" : "\n");
    }
  }
  for (const Domain &domain : kDomains) {
    startBlock();
    put("domain: "), put(domain.name), put("\n");
    if (!domain.allowsAliases) continue;
    for (const Alias &alias : kAliases) put("allow: "), put(alias.name), put("\n");
  }
}

struct Counter {
  size_t length = 0;
  constexpr void operator()(std::string_view text) { length += text.size(); }
};

constexpr size_t policyLength() {
  Counter counter;
  writePolicy(counter);
  return counter.length;
}

template <size_t N>
struct Writer {
  std::array<unsigned char, N> *out;
  size_t at = 0;
  constexpr void operator()(std::string_view text) {
    for (char c : text) (*out)[at++] = static_cast<unsigned char>(c);
  }
};

constexpr auto kPolicy = [] {
  std::array<unsigned char, policyLength()> text{};
  Writer<policyLength()> writer{&text};
  writePolicy(writer);
  return text;
}();
static_assert(kPolicy.size() == 1111);

template <size_t N>
constexpr BuiltinFile file(const char *name, const unsigned char (&bytes)[N]) {
  return {name, bytes, static_cast<int32_t>(N)};
}

constexpr BuiltinFile kFiles[] = {
    {"suite.jad", nullptr, 0},
    file("suites.utf", kSuites),
    {"_policy.txt", kPolicy.data(), static_cast<int32_t>(kPolicy.size())},
    file("gauge_leftarrow.png", kGaugeLeftarrowPng),
    file("gauge_rightarrow.png", kGaugeRightarrowPng),
    file("link_vertical.png", kLinkVerticalPng),
    file("link_horizontal.png", kLinkHorizontalPng),
    file("checkbox_on.png", kCheckboxOnPng),
    file("checkbox_off.png", kCheckboxOffPng),
    file("radio_on.png", kRadioOnPng),
    file("radio_off.png", kRadioOffPng),
    file("popup_arrow.png", kPopupArrowPng),
    file("_main.ks", kMainKeyStore),
};

}  // namespace

std::span<const BuiltinFile> builtinFiles() { return kFiles; }

}  // namespace mfile
