// The resolver engine's answer cache and its name-server settings.
#include "uvo_dns_manager.h"

#include <cstring>
#include <string>

#include "../../../../../sdk/basesdk/tests/sdk_test_support.h"
#include "log_lines.h"

namespace {

using sdktest::Capture;

using libmisctest::countLines;

class DnsEngine : public sdktest::SdkTest {
 protected:
  // The engine is a single instance per process, so one left over from a test that stopped early
  // would make the next test's DnsManager_new start from the wrong state. dns_get_state returns 0
  // while an instance exists, which keeps the delete away from tests that made none or already
  // deleted theirs.
  void TearDown() override {
    if (dns_get_state(&state_) == 0) DnsManager_delete();
    SdkTest::TearDown();
  }
  DnsManagerState state() {
    DnsManagerState s{};
    EXPECT_EQ(dns_get_state(&s), 0);
    return s;
  }
  DnsManagerState state_{};
};

TEST_F(DnsEngine, TheCacheIsARingOfItsCapacity) {
  DnsDb *db = dns_db_new(DNS_CACHE_ENTRIES);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(dns_db_pop_last(db), 0xffffffffu);  // position 0
  // Name i goes to position (i - 1) % 512: host1 to position 0, host512 to 511, and host513 wraps
  // round to position 0 again. The count therefore stays at 512 after 513 adds.
  for (uint32_t i = 1; i <= 513; ++i)
    ASSERT_EQ(dns_db_add(db, ("host" + std::to_string(i) + ".test").c_str(), 0x0A000000 + i), 0) << i;
  EXPECT_EQ(dns_db_count(db), 512u);
  EXPECT_EQ(dns_db_lookup(db, "host1.test"), 0xffffffffu);  // overwritten by the 513th
  EXPECT_EQ(dns_db_lookup(db, "HOST513.test"), 0x0A000000u + 513);
  EXPECT_EQ(dns_db_lookup(db, "host2.test"), 0x0A000002u);
  EXPECT_EQ(dns_db_pop_last(db), 0x0A000000u + 513);  // the 513th sits at position 0
  // host2 to host512 were never popped, yet this pop finds nothing: popping does not step back
  // from position 0 to position 511.
  EXPECT_EQ(dns_db_pop_last(db), 0xffffffffu);
  dns_db_clear(db);
  EXPECT_EQ(dns_db_count(db), 0u);
  EXPECT_EQ(dns_db_lookup(db, "host2.test"), 0xffffffffu);
  dns_db_delete(db);
}

TEST_F(DnsEngine, TheCacheRefusesWhatItCannotHold) {
  DnsDb *db = dns_db_new(4);
  struct Case {
    std::string name;
    uint32_t address;
  };
  // 0xffffffff is also what a look-up returns for an unknown name, so a stored one could not be
  // told from a miss. Names may have up to 63 characters; the 64 here is the first length refused.
  for (const Case &c : {Case{"", 1}, Case{"zero.test", 0}, Case{"all.test", 0xffffffff}, Case{std::string(64, 'n'), 5}})
    EXPECT_EQ(dns_db_add(db, c.name.c_str(), c.address), -1) << c.name;
  EXPECT_EQ(dns_db_add(db, nullptr, 5), -1);
  EXPECT_EQ(dns_db_add(db, std::string(63, 'n').c_str(), 5), 0);
  EXPECT_EQ(dns_db_count(db), 1u);
  dns_db_delete(db);
}

TEST_F(DnsEngine, WithoutAnInstanceEveryOperationSaysSo) {
  EXPECT_EQ(DnsManager_delete(), -1);
  EXPECT_EQ(dns_set_property(5, 0, 1), -1);
  EXPECT_EQ(dns_set_nameserver("10.0.0.1"), -1);
  // One line for each of the three calls above. The count has to come before the socket event,
  // which reports the absent instance with a different line.
  EXPECT_EQ(countLines("failed return!"), 3);
  EXPECT_EQ(dns_on_socket_event(3, 1), -1);
  EXPECT_EQ(countLines("[VOD][DNS] DnsManager is NULL"), 1);
}

TEST_F(DnsEngine, NameServersAndProperties) {
  ASSERT_EQ(DnsManager_new(), 0);
  DnsManagerState s = state();
  EXPECT_EQ(s.currentServer, 0u);  // no built-in server
  EXPECT_EQ(s.port, 53);
  EXPECT_EQ(s.defaultServer1 | s.defaultServer2, 0u);

  ASSERT_EQ(dns_db_add(s.cache, "cached.test", 0x0A0A0A0A), 0);
  EXPECT_EQ(dns_set_property(2, 0, reinterpret_cast<uintptr_t>("10.0.0.53")), 0);
  EXPECT_EQ(state().currentServer, 0x0A000035u);
  // s is the snapshot taken before the server changed, and its cache pointer is still used here
  // and below: a new server empties the cache in place and does not replace it.
  EXPECT_EQ(dns_db_count(s.cache), 0u);  // a new server empties the cache
  EXPECT_EQ(countLines("[dns_set_nameserver] set to '10.0.0.53'"), 1);

  ASSERT_EQ(dns_db_add(s.cache, "cached.test", 0x0A0A0A0A), 0);
  EXPECT_EQ(dns_set_defNameserver1(""), 0);  // left as it is, the cache cleared all the same
  EXPECT_EQ(state().defaultServer1, 0u);
  EXPECT_EQ(dns_db_count(s.cache), 0u);
  EXPECT_EQ(dns_set_property(3, 0, reinterpret_cast<uintptr_t>("10.0.0.1")), 0);
  EXPECT_EQ(dns_set_property(4, 0, reinterpret_cast<uintptr_t>("10.0.0.2")), 0);
  EXPECT_EQ(state().defaultServer1, 0x0A000001u);
  EXPECT_EQ(state().defaultServer2, 0x0A000002u);
  EXPECT_EQ(dns_set_property(5, 0, 1), 0);
  EXPECT_EQ(state().busy, 1);

  EXPECT_EQ(dns_set_nameserver(nullptr), -1);
  EXPECT_EQ(countLines("[dns_set_nameserver] hostname is NULL."), 1);

  const DnsManagerState before = state();
  Capture::clear();
  EXPECT_EQ(dns_set_property(8, 0, reinterpret_cast<uintptr_t>("10.9.9.9")), -1);
  EXPECT_EQ(countLines("[dns_set_property] WARNING! unhandled property name=8!!!"), 1);
  EXPECT_EQ(countLines(": breakpoint!"), 1);
  const DnsManagerState after = state();
  // Comparing the whole snapshot shows that the refused property changed no setting, including
  // fields this test does not name.
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);

  EXPECT_EQ(dns_on_socket_event(3, 7), -1);  // no query owns a socket
  EXPECT_EQ(DnsManager_delete(), 0);
  EXPECT_EQ(DnsManager_delete(), -1);
}

}  // namespace
