// Host-name look-ups: fixed names and dotted text without asking anyone, then the box's DNS
// servers as the network module gives them (the simulator's fallback server and port) with a
// python3 responder on 127.0.0.1; and the DNS message reader on answers built byte by byte.
#include "uvo_dns.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../../../../../sdk/libsdk/tests/libsdk_test_env.h"
#include "box_network_env.h"
#include "log_lines.h"
#include "dns_message.h"
#include "netdev.h"
#include "sdk_module.h"
#include "wbx_network.h"
#include "wbx_windevice.h"

namespace {

using sdktest::Capture;

using libmisctest::countLines;

const UvoIpAddress kUntouched = [] {
  UvoIpAddress a{};
  a.family = 9;
  a.address.v4 = 0x01020304;
  return a;
}();

bool untouched(const UvoIpAddress &a) { return a.family == 9 && a.address.v4 == 0x01020304; }

TEST(UvoLookup, FixedNamesAndDottedTextNeedNoServer) {
  struct Case {
    const char *host;
    uint32_t address;
  };
  for (const Case &c : {Case{"LOCALHOST", 0x7f000001}, Case{"localhost", 0x7f000001}, Case{"10.1.2.3", 0x0A010203},
                        Case{"0.0.0.0", 0}, Case{"255.255.255.255", 0xffffffff}, Case{"192.168.010.001", 0xC0A80A01}}) {
    UvoIpAddress out = kUntouched;
    EXPECT_EQ(uvo_lookup_ip(c.host, &out), 0) << c.host;
    EXPECT_EQ(out.family, 4) << c.host;
    EXPECT_EQ(out.address.v4, c.address) << c.host;
  }
  EXPECT_EQ(uvo_lookup_ip("10.1.2.3", nullptr), 0);
}

TEST(UvoLookup, OnlyStrictDottedTextIsAnAddress) {
  for (const char *text : {"10.0.0.300", "1.2.3.4.evil", "1.2.3", "1.2.3.4.", " 1.2.3.4", "+1.2.3.4", "1.-2.3.4",
                           "1..2.3", "1.2.3.0004", "1.2.3.4 ", "a.b.c.d", ""}) {
    uint32_t address = 77;
    // Here 0 means refused, the opposite of uvo_lookup_ip, where 0 is success. The 77 must
    // survive, so a caller's variable is not left half filled by text such as 1.2.3, which goes
    // wrong only at its end.
    EXPECT_EQ(uvo_parse_dotted(text, &address), 0) << text;
    EXPECT_EQ(address, 77u) << text;
  }
}

TEST(UvoLookup, BadHostNamesAreRefusedWithoutALookup) {
  const std::string longName(256, 'a');
  for (const std::string &host : {std::string(), longName, std::string("a\nb.test"), std::string("a\x01.test"),
                                  std::string("tab\t.test"), std::string("del\x7f")}) {
    UvoIpAddress out = kUntouched;
    // The size is printed instead of the name because several of these names hold control
    // characters that would garble the test log.
    EXPECT_EQ(uvo_lookup_ip(host.c_str(), &out), -1) << host.size();
    EXPECT_TRUE(untouched(out));
  }
  EXPECT_EQ(uvo_lookup_ip(nullptr, nullptr), -1);
}

TEST(UvoLookup, ReleaseWithoutAnEngineReportsIt) {
  // A plain TEST has no fixture to set up the log capture, so it is installed here and the porting
  // operations are reset at the end. Slots 1 and 128, which lie in the valid range, fail like 0
  // and 129 because there is no engine to look in.
  Capture::install();
  for (int slot : {0, 1, 128, 129}) EXPECT_EQ(dns_release(slot), -1);
  EXPECT_EQ(countLines("failed return!"), 4);
  tavrix_porting_resetOps();
}

// A python3 responder started with a free port; the network module's simulator fallback
// names it as the box's DNS server.
class BoxDns : public libsdktest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The responder has to start first: it picks the free port and stores it in port_, which the
    // box network then gets as its DNS port.
    pid_ = libmisctest::startResponder("0", {"box.test=10.20.30.40", "other.test=10.0.0.7"}, port_);
    ASSERT_GT(port_, 0);
    ASSERT_EQ(libmisctest::startBoxNetwork(dir_, port_), 0);
  }
  void TearDown() override {
    libmisctest::stopBoxNetwork();
    libmisctest::stopResponder(pid_);
    TempDirTest::TearDown();
  }
  pid_t pid_ = -1;
  int port_ = 0;
};

TEST_F(BoxDns, NamesResolveThroughTheBoxsServer) {
  struct Case {
    const char *host;
    int rc;
    uint32_t address;
  };
  const Case cases[] = {
      {"box.test", 0, 0x0A141E28},      {"BOX.Test", 0, 0x0A141E28},  {"other.test.", 0, 0x0A000007},
      {"wrongid.test", 0, 0x0A010101},  // the answer with another identifier is dropped
      {"unknown.test", -1, 0},          {"10.0.0.300", -1, 0},        {"1.2.3.4.evil", -1, 0},
  };
  for (const Case &c : cases) {
    UvoIpAddress out = kUntouched;
    // Clearing the log for each row lets the failing rows expect exactly one line of their own.
    Capture::clear();
    EXPECT_EQ(uvo_lookup_ip(c.host, &out), c.rc) << c.host;
    if (c.rc == 0) {
      EXPECT_EQ(out.family, 4) << c.host;
      EXPECT_EQ(out.address.v4, c.address) << c.host;
    } else {
      EXPECT_TRUE(untouched(out)) << c.host;
      EXPECT_EQ(countLines(std::string("[uvo_lookup_ip] returning -1 from '") + c.host + "'"), 1) << c.host;
    }
  }
}

struct NotifyRecord {
  int calls = 0;
  int event = 0;
  uint32_t address = 0;
};
// The record has no lock, and the tests read it straight after the look-up returns. That works
// only because the callback has finished by then.
void recordNotify(void *context, int event, uint32_t address) {
  auto *r = static_cast<NotifyRecord *>(context);
  ++r->calls;
  r->event = event;
  r->address = address;
}

TEST_F(BoxDns, NotifyCallsBackOnceBeforeItReturns) {
  NotifyRecord ok, failed;
  UvoIpAddress out{}, kept = kUntouched;
  EXPECT_EQ(uvo_lookup_ip_notify("box.test", &ok, recordNotify, &out), 0);
  EXPECT_EQ(ok.calls, 1);
  EXPECT_EQ(ok.event, 1);
  EXPECT_EQ(ok.address, 0x0A141E28u);
  EXPECT_EQ(uvo_lookup_ip_notify("unknown.test", &failed, recordNotify, &kept), -1);
  EXPECT_EQ(failed.calls, 1);
  EXPECT_EQ(failed.event, 2);
  // On failure the callback is given whatever address the output already held, here the marker's
  // 1.2.3.4. A callback must therefore look at the event (1 resolved, 2 failed) before it uses the
  // address.
  EXPECT_EQ(failed.address, 0x01020304u);
  EXPECT_TRUE(untouched(kept));
  EXPECT_EQ(uvo_lookup_ip_notify("box.test", nullptr, nullptr, nullptr), 0);
}

TEST_F(BoxDns, ASilentServerFailsWithinTheWait) {
  UvoIpAddress out = kUntouched;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(uvo_lookup_ip("silent.test", &out), -1);
  auto spent = std::chrono::steady_clock::now() - start;
  // This test waits in real time. The lower bound, a little under 5 s, shows that the look-up
  // waited for an answer and did not fail at once; the upper bound leaves room for a slow machine.
  EXPECT_GE(spent, std::chrono::milliseconds(4900));
  EXPECT_LT(spent, std::chrono::seconds(30));
  EXPECT_TRUE(untouched(out));
}

TEST_F(BoxDns, LookupsFromManyThreadsAtOnce) {
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        UvoIpAddress out{};
        // Neighbouring look-ups ask for different names, so an answer handed to the wrong caller
        // carries the other address and is not counted. With 4 threads of 10 look-ups, a full
        // score is 40.
        if (uvo_lookup_ip(i % 2 ? "box.test" : "other.test", &out) == 0 &&
            out.address.v4 == (i % 2 ? 0x0A141E28u : 0x0A000007u))
          ++good;
      }
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(good.load(), 40);
}

// ---- the message reader ----

using Bytes = std::vector<uint8_t>;

// Builds the 12-byte DNS header in network byte order. The question and answer counts are written
// as a zero byte and their low byte, so they must stay below 256; the last four bytes are the
// authority and additional counts, both 0.
Bytes header(uint16_t id, uint16_t flags, uint16_t qd, uint16_t an) {
  return {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), static_cast<uint8_t>(flags >> 8),
          static_cast<uint8_t>(flags), 0, static_cast<uint8_t>(qd), 0, static_cast<uint8_t>(an), 0, 0, 0, 0};
}
// Turns dotted text into length-prefixed labels closed by a zero byte: "example.test" becomes 7,
// example, 4, test, 0, which is 14 bytes. Label lengths are not checked, so over-long names are
// the caller's business.
Bytes name(const std::string &dotted) {
  Bytes out;
  size_t at = 0;
  while (at < dotted.size()) {
    size_t dot = dotted.find('.', at);
    if (dot == std::string::npos) dot = dotted.size();
    out.push_back(static_cast<uint8_t>(dot - at));
    out.insert(out.end(), dotted.begin() + static_cast<long>(at), dotted.begin() + static_cast<long>(dot));
    at = dot + 1;
  }
  out.push_back(0);
  return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Type A and class IN, two bytes each. The same four bytes end a question and follow the owner
// name in a record.
const Bytes kTypeClassA = {0, 1, 0, 1};
// The owner can be a written-out name or a compression pointer, since its bytes are copied as they
// are. After type and class come a time to live of 60 s, the data length 4 and the address.
Bytes aRecord(Bytes owner, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return cat({owner, kTypeClassA, {0, 0, 0, 60, 0, 4, a, b, c, d}});
}
// A compression pointer to offset 12, where the question's name begins right after the header. It
// fits only messages laid out as header, then question.
const Bytes kToQuestion = {0xc0, 12};

TEST(DnsMessage, AnswersTable) {
  using S = uvodns::AnswerStatus;
  const std::string host = "example.test";
  const Bytes question = cat({name(host), kTypeClassA});
  // A label length may be at most 63, as larger values reach into the two top bits that mark a
  // pointer. The 64 announced bytes are really there, so the length itself is the one thing wrong
  // with this message.
  Bytes longLabel = cat({header(0x4723, 0x8180, 1, 1), question, {64}, Bytes(64, 'a'), {0}, kTypeClassA,
                         {0, 0, 0, 60, 0, 4, 1, 2, 3, 4}});
  Bytes longName = cat({header(0x4723, 0x8180, 1, 1), question});
  // Each label is within its limit, but five of them take 5 * 61 = 305 bytes, which breaks the
  // 255-byte limit for the whole name.
  for (int i = 0; i < 5; ++i) longName.insert(longName.end(), {60}), longName.insert(longName.end(), 60, 'b');
  longName.insert(longName.end(), {0, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 1, 2, 3, 4});
  // Offset of the first answer's owner name: 12 header bytes + 14 name bytes + 4 type and class
  // bytes = 30. A pointer to 30 placed there refers to itself and would loop for ever in a reader
  // that simply followed it.
  const size_t selfAt = header(0, 0, 0, 0).size() + question.size();
  struct Case {
    const char *name;
    Bytes bytes;
    S status;
    uint32_t address;
  };
  const std::vector<Case> cases = {
      {"an address", cat({header(0x4723, 0x8180, 1, 1), question, aRecord(kToQuestion, 10, 1, 2, 3)}), S::kAddress, 0x0A010203},
      {"shorter than its header", Bytes{0x47, 0x23, 0x81}, S::kMalformed, 0},
      {"another identifier", cat({header(0x4724, 0x8180, 1, 1), question, aRecord(kToQuestion, 10, 1, 2, 3)}), S::kNotOurs, 0},
      {"not a response", cat({header(0x4723, 0x0100, 1, 1), question, aRecord(kToQuestion, 10, 1, 2, 3)}), S::kNotOurs, 0},
      {"another question", cat({header(0x4723, 0x8180, 1, 1), name("evil.test"), kTypeClassA, aRecord(kToQuestion, 6, 6, 6, 6)}),
       S::kNotOurs, 0},
      {"a response code", cat({header(0x4723, 0x8183, 1, 0), question}), S::kFailed, 0},
      {"counts past its end", cat({header(0x4723, 0x8180, 1, 3), question, aRecord(name("x.test"), 1, 1, 1, 1)}), S::kMalformed, 0},
      {"data length past its end", cat({header(0x4723, 0x8180, 1, 1), question, kToQuestion, kTypeClassA, {0, 0, 0, 60, 0, 200, 1}}),
       S::kMalformed, 0},
      {"a pointer to itself", cat({header(0x4723, 0x8180, 1, 1), question,
                                   {static_cast<uint8_t>(0xc0 | selfAt >> 8), static_cast<uint8_t>(selfAt)}, kTypeClassA,
                                   {0, 0, 0, 60, 0, 4, 1, 2, 3, 4}}),
       S::kMalformed, 0},
      {"a pointer forwards", cat({header(0x4723, 0x8180, 1, 1), question, {0xc0, 0xff}, kTypeClassA, {0, 0, 0, 60, 0, 4, 1, 2, 3, 4}}),
       S::kMalformed, 0},
      {"a label over 63", longLabel, S::kMalformed, 0},
      {"a name over 255", longName, S::kMalformed, 0},
      {"an alias then its address",
       cat({header(0x4723, 0x8180, 1, 2), question, kToQuestion, {0, 5, 0, 1, 0, 0, 0, 60, 0, 10}, name("cdn.test"),
            aRecord(name("cdn.test"), 10, 9, 8, 7)}),
       S::kAddress, 0x0A090807},
      {"only another name's address", cat({header(0x4723, 0x8180, 1, 1), question, aRecord(name("x.test"), 1, 1, 1, 1)}),
       S::kNoAddress, 0},
      {"the address 0", cat({header(0x4723, 0x8180, 1, 1), question, aRecord(kToQuestion, 0, 0, 0, 0)}), S::kNoAddress, 0},
      {"no answer", cat({header(0x4723, 0x8180, 1, 0), question}), S::kNoAddress, 0},
  };
  for (const auto &c : cases) {
    uvodns::Answer a = uvodns::parseAnswer(c.bytes.data(), c.bytes.size(), 0x4723, host);
    EXPECT_EQ(static_cast<int>(a.status), static_cast<int>(c.status)) << c.name;
    EXPECT_EQ(a.address, c.address) << c.name;
  }
  // Nothing past 512 bytes is read: an address record that ends after byte 512 is cut short.
  Bytes padded = cat({header(0x4723, 0x8180, 1, 1), question, kToQuestion, kTypeClassA, {0, 0, 0, 60}});
  // padded holds 40 bytes here, so the data length is 512 - 40 - 2 + 4 = 474. With the two length
  // bytes the message ends at 516, 4 bytes past the limit, though its length field is truthful.
  const size_t dataLength = 512 - padded.size() - 2 + 4;
  padded.insert(padded.end(), {static_cast<uint8_t>(dataLength >> 8), static_cast<uint8_t>(dataLength)});
  padded.resize(padded.size() + dataLength, 7);
  uvodns::Answer cut = uvodns::parseAnswer(padded.data(), padded.size(), 0x4723, host);
  EXPECT_EQ(static_cast<int>(cut.status), static_cast<int>(S::kMalformed));
  // The size passed, 1000, is larger than the 516 bytes in the buffer. The call stays inside it
  // only because the reader stops at byte 512, so raising that limit means changing this line too.
  EXPECT_EQ(static_cast<int>(uvodns::parseAnswer(padded.data(), 1000, 0x4723, host).status), static_cast<int>(S::kMalformed));
}

TEST(DnsMessage, QueriesAreWrittenOrRefused) {
  Bytes q = uvodns::buildQuery(0x4723, "example.test");
  // The expected flags, 0x0100, mark a query with recursion desired. A name that cannot be encoded
  // gives an empty vector instead of a message, so callers have to test for that before sending.
  EXPECT_EQ(q, cat({header(0x4723, 0x0100, 1, 0), name("example.test"), kTypeClassA}));
  EXPECT_TRUE(uvodns::buildQuery(1, "a..b").empty());
  EXPECT_TRUE(uvodns::buildQuery(1, std::string(64, 'a') + ".test").empty());
  EXPECT_TRUE(uvodns::buildQuery(1, "").empty());
  EXPECT_FALSE(uvodns::buildQuery(1, std::string(63, 'a') + ".test").empty());
}

}  // namespace
