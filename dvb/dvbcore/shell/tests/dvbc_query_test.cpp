// The read-side DVB queries over lists the real builders filled from the real SI engine: the
// edge cases as one table, bad arguments, and readers on four threads while the lists are
// emptied and rebuilt as a search does.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "dvbc_appmgr.h"
#include "dvbc_lists_env.h"

namespace dvbtest {
namespace {

constexpr uint16_t kOnId = 8;
// The frequencies are written as decimal digits in hexadecimal form. The delivery records give the
// same digits as a decimal number, so 0x02590000 appears as 2590000 and each step as 80000.
constexpr uint32_t kFrequencies[] = {0x02590000, 0x02670000, 0x02750000, 0x02830000, 0x02910000};

class ShellQueries : public ShellLists {
 public:
  // Five TS on 259..291 MHz, two services on the first ("Harbour One" with an English and a
  // French name, default language "chi"; a teletext service of type 6), a bouquet "chi".
  void fill() {
    // The transport streams receive the ids 601 to 605 in the order of the frequencies, so the
    // third has 603 on 2750000. Later checks depend on this pairing.
    setMain(kFrequencies[0]);
    for (int i = 0; i < 5; ++i) ts_[i] = addTs(kFrequencies[i], kOnId, static_cast<uint16_t>(601 + i));
    dvbcore_lock();
    DvbNitManager_obtainSecInfo(nit_, 0x2001, "Harbour Net");
    dvbcore_unlock();
    SDTService *one = addService(ts_[0], kOnId, 601, 1, "Harbour One");
    addService(ts_[0], kOnId, 601, 2, "Text", 6);
    dvbcore_lock();
    std::memcpy(one->language, "chi", 4);
    // The array and its strings are allocated on the heap because the service keeps them after
    // fill() returns. The copied language codes are four bytes long, three letters and the
    // terminator.
    one->names = static_cast<SDTServiceName *>(DVBC_CALLOC(2, sizeof(SDTServiceName)));
    one->namesCapacity = 2;
    one->numNames = 2;
    std::memcpy(one->names[0].language, "eng", 4);
    one->names[0].serviceName = DVBC_STRDUP("Harbour One (en)");
    one->names[0].providerName = DVBC_STRDUP("Harbour");
    std::memcpy(one->names[1].language, "fre", 4);
    one->names[1].serviceName = DVBC_STRDUP("Port Un");
    one->names[1].providerName = DVBC_STRDUP("Port");
    dvbcore_unlock();
    // The bouquet names services 1 and 2 of transport stream 601. It has to be in place before
    // rebuild(), which builds the bouquet list.
    BatDouble::bouquets = {{0x102, "Family", {{kOnId, 601, 0, {1, 2}, {}}}}};
    rebuild();
  }
  // The queries answer from built lists, so changes made to the engine's records do not show until
  // this has run. The builders run under the core's lock.
  void rebuild() {
    underCore([&] {
      dvbsi_buildDeliveryList(me_, 0);
      dvbsi_buildNetworkList(me_);
      dvbsi_buildBouquetList(me_);
      dvbsi_buildRebuiltServiceList(me_);
    });
  }
  DvbTSManager *ts_[5] = {};
  using ShellLists::me_;
  using ShellLists::nit_;
};

// `run` takes the fixture by reference because a case is not a member function; through it a case
// reaches the engine's objects.
struct QueryCase {
  const char *what;
  std::function<void(ShellQueries &)> run;
};

class QueryEdges : public ShellQueries, public ::testing::WithParamInterface<QueryCase> {};

// GoogleTest finds this function by the type's namespace and prints the description in place of
// the raw bytes.
void PrintTo(const QueryCase &c, std::ostream *os) { *os << c.what; }

TEST_P(QueryEdges, Case) {
  // The trace adds the case's description to failures raised inside its lambda. An ASSERT there
  // leaves the lambda alone.
  SCOPED_TRACE(GetParam().what);
  fill();
  GetParam().run(*this);
}

// The order is original network id, transport stream id, service id, as the queries expect it.
const uint16_t kOne[3] = {kOnId, 601, 1};

const QueryCase kQueries[] = {
    {"max 3 of 5 deliveries gives the first three, a null buffer the count",
     [](ShellQueries &) {
       DVBDelSys out[5] = {};
       // The pattern 0xAB marks memory that must not change. With a capacity of 3 the first three
       // records are written, and both records behind them are checked byte by byte.
       std::memset(out, 0xAB, sizeof out);
       ASSERT_EQ(DVBSI_getDeliveries(out, 3, 1), 3);
       for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i].frequency, 2590000 + 80000 * i);
       const uint8_t *past = reinterpret_cast<const uint8_t *>(&out[3]);
       for (size_t i = 0; i < 2 * sizeof(DVBDelSys); ++i) ASSERT_EQ(past[i], 0xAB) << "written past the capacity";
       EXPECT_EQ(DVBSI_getDeliveries(nullptr, 3, 1), 5);
       EXPECT_EQ(DVBSI_getDeliveries(out, 0, 1), 5) << "capacity 0 is a count query";
       EXPECT_EQ(DVBSI_getDeliveries(out, 50, 1), 5) << "a capacity above the list";
       EXPECT_EQ(DVBSI_getNetworkDeliveries(0x2001, nullptr, 0), 5);
       EXPECT_EQ(DVBSI_getNetworkDeliveries(0x2002, out, 5), 0);
     }},
    {"bouquet names: \"CHI\" finds the \"chi\" entry, \"eng\" nothing",
     [](ShellQueries &) {
       char name[8];
       ASSERT_EQ(DVBSI_getBouquetName(0x102, "CHI", name, sizeof name), 1);
       EXPECT_STREQ(name, "Family");
       std::memset(name, 'x', sizeof name);
       EXPECT_EQ(DVBSI_getBouquetName(0x102, "eng", name, sizeof name), 0);
       EXPECT_EQ(name[0], 'x') << "nothing written";
       // Without a language the bouquet's name is still found. A size of 4 leaves room for three
       // letters and the terminator, hence "Fam".
       ASSERT_EQ(DVBSI_getBouquetName(0x102, nullptr, name, 4), 1);
       EXPECT_STREQ(name, "Fam") << "cut to size - 1";
       EXPECT_EQ(DVBSI_getBouquetName(0x103, nullptr, name, sizeof name), 0);
     }},
    {"the default language missing from the names gives the full name",
     [](ShellQueries &) {
       char name[64];
       // "CHI" matches the service's default language "chi" regardless of case. The names hold
       // "eng" and "fre" alone, so the full name is returned; "ger" is neither the default nor
       // listed and gives 0.
       ASSERT_EQ(DVBSI_getServiceName(kOne, "CHI", name, sizeof name), 1);
       EXPECT_STREQ(name, "Harbour One");
       ASSERT_EQ(DVBSI_getServiceName(kOne, "ENG", name, sizeof name), 1);
       EXPECT_STREQ(name, "Harbour One (en)");
       EXPECT_EQ(DVBSI_getServiceName(kOne, "ger", name, sizeof name), 0) << "an unknown language";
       ASSERT_EQ(DVBSI_getServiceProvider(kOne, "fre", name, sizeof name), 1);
       EXPECT_STREQ(name, "provider") << "each name entry carries the service's provider";
       ASSERT_EQ(DVBSI_getServiceProvider(kOne, nullptr, name, sizeof name), 1);
       EXPECT_STREQ(name, "provider");
       char codes[12];
       std::memset(codes, 'x', sizeof codes);
       EXPECT_EQ(DVBSI_getServiceLanguages(kOne, nullptr, 0), 2);
       // Each code takes four bytes with its terminator, and 7 / 4 gives one whole slot. The byte
       // at index 4 therefore keeps its 'x'.
       ASSERT_EQ(DVBSI_getServiceLanguages(kOne, codes, 7), 1) << "one 4-byte slot fits in 7 bytes";
       EXPECT_STREQ(codes, "eng");
       EXPECT_EQ(codes[4], 'x');
     }},
    {"key 513 gives no service, key 512 only for operator 3",
     [](ShellQueries &) {
       // The pattern shows that a refused key leaves the triple alone. After the operator changes,
       // t[2] holds service 2, the one that fill() created with type 6.
       uint16_t t[3] = {0xAAAA, 0xAAAA, 0xAAAA};
       EXPECT_EQ(JSM_DVB_SI_getIRKeyService(513, t), 0);
       EXPECT_EQ(t[0], 0xAAAA);
       EXPECT_EQ(JSM_DVB_SI_getIRKeyService(512, t), 0) << "operator 16";
       Configure_getData()->system->operatorId = 3;
       ASSERT_EQ(JSM_DVB_SI_getIRKeyService(512, t), 1);
       EXPECT_EQ(t[2], 2) << "the first service of type 6";
     }},
    {"no current network item and a current network id of 0xFFFF give 0",
     [](ShellQueries &q) {
       DvbCurrentNetwork n{0x1234, 0x1234};
       ASSERT_EQ(DVBSI_getCurrentNetwork(&n), 1) << "the NIT's network is current";
       EXPECT_EQ(n.networkId, 0x2001);
       EXPECT_EQ(n.regionId, 0xFFFF);
       // Without the network in the NIT manager: no current item, the SI engine's id 0xFFFF.
       dvbcore_lock();
       // Both changes are made under the lock because the lists and the manager are shared with
       // the engine.
       q.me_->currentNetwork = 0;
       q.nit_->numNetworks = 0;
       dvbcore_unlock();
       n = DvbCurrentNetwork{0x1234, 0x1234};
       EXPECT_EQ(DVBSI_getCurrentNetwork(&n), 0);
       EXPECT_EQ(n.networkId, 0x1234) << "nothing written";
       // Setting the count to 0 merely hid the network's entry. The count is put back so that the
       // manager counts it again before the fixture is taken down.
       q.nit_->numNetworks = 1;
     }},
    {"satellites, applications, content types and open answer as the box without them",
     [](ShellQueries &) {
       // The buffer starts as zeros and is checked at the end, so an answer of 0 also has to mean
       // that nothing was written.
       uint8_t buffer[64] = {};
       EXPECT_EQ(DVBSI_getSatellites(buffer, 4), 0);
       EXPECT_EQ(DVBSI_getTransponders(nullptr, buffer, 4), 0);
       DvbServiceAppRecord apps[4] = {};
       EXPECT_EQ(DVBSI_getServiceApplications(kOne, apps, 4), 0) << "a service with no AIT";
       EXPECT_EQ(DVBSI_getServiceApplications(kOne, nullptr, 0), 0);
       EXPECT_EQ(DVBSI_getETVApplication(kOne, apps), 0);
       for (const DvbServiceAppRecord &a : apps) ASSERT_EQ(a.applicationId, 0);
       EXPECT_EQ(DVBSI_getContentTypes(reinterpret_cast<uint16_t *>(buffer), 4), 0);
       EXPECT_EQ(DVBSI_open(kOne), 0) << "no play manager in this box";
       EXPECT_EQ(DVBSI_open(nullptr), -1);
       for (uint8_t b : buffer) ASSERT_EQ(b, 0);
     }},
    {"services: unknown ids, null buffers and capacities write nothing",
     [](ShellQueries &) {
       BrellianService s{};
       const uint16_t missing[3] = {kOnId, 601, 99};
       EXPECT_EQ(DVBSI_getService(missing, &s), 0);
       EXPECT_EQ(DVBSI_getService(nullptr, &s), 0);
       EXPECT_EQ(DVBSI_getService(kOne, nullptr), 0);
       ASSERT_EQ(DVBSI_getService(kOne, &s), 1);
       EXPECT_STREQ(s.name, "Harbour One");
       char name[16];
       EXPECT_EQ(DVBSI_getServiceName(missing, nullptr, name, sizeof name), 0);
       EXPECT_EQ(DVBSI_getServiceName(kOne, nullptr, nullptr, 16), 0);
       EXPECT_EQ(DVBSI_getServiceName(kOne, nullptr, name, 0), 0);
       DvbServiceTriple triples[3];
       std::memset(triples, 0xCD, sizeof triples);
       // Without a service on transport stream 602 the answer is 0. A null delivery selects no
       // stream, so with a capacity of 1 the first service is stored and the second triple keeps
       // its 0xCD bytes.
       DVBDelSys second{};
       second.original_network_id = kOnId;
       second.transport_stream_id = 602;
       EXPECT_EQ(DVBSI_getServiceIds(&second, triples, 3), 0) << "no services on the second TS";
       ASSERT_EQ(DVBSI_getServiceIds(nullptr, triples, 1), 1);
       EXPECT_EQ(triples[0].serviceId, 1);
       EXPECT_EQ(triples[1].serviceId, 0xCDCD);
       EXPECT_EQ(DVBSI_enumService(nullptr, nullptr, 0), 2);
       uint16_t ids[2] = {0xEEEE, 0xEEEE};
       // The return value is the number of bouquets even when none may be stored; the capacity
       // limits the writing and not the count.
       EXPECT_EQ(DVBSI_getServiceBouquetIds(kOne, ids, 0), 1);
       EXPECT_EQ(ids[0], 0xEEEE) << "store 0 counts only";
       EXPECT_EQ(DVBSI_getServiceBouquetIds(kOne, ids, 1), 1);
       EXPECT_EQ(ids[0], 0x102);
       EXPECT_EQ(DVBSI_getServiceBouquetIds(missing, ids, 1), 0);
     }},
};

// Test names may hold letters and digits but no spaces or quotes, so the index is used, from case0
// to case6, and the description is left to PrintTo and the trace.
INSTANTIATE_TEST_SUITE_P(Queries, QueryEdges, ::testing::ValuesIn(kQueries),
                         [](const auto &info) { return "case" + std::to_string(info.index); });

TEST_F(ShellQueries, DeliveriesAndNetworksOfTheEngine) {
  fill();
  DVBDelSys current{};
  ASSERT_EQ(DVBSI_getCurrentDelsys(&current), 1);
  EXPECT_EQ(current.frequency, 2590000);
  uint16_t ids[2] = {};
  DVBDelSys third{};
  // The frequency is the one field set, so the match has to work without ids. 2750000 belongs to
  // the third stream, hence 603.
  third.frequency = 2750000;
  ASSERT_EQ(DVBSI_getDeliveryTS(&third, ids), 1);
  EXPECT_EQ(ids[1], 603);
  DVBDelSys found{};
  ASSERT_EQ(DVBSI_getDeliveryByTS(kOnId, 604, &found), 1);
  EXPECT_EQ(found.frequency, 2830000);
  EXPECT_EQ(DVBSI_getDeliveryByTS(kOnId, 700, &found), 0);
  DVBDelSys unknown = third;
  // The record starts with an id that differs from the network's, so the check below proves that
  // the call replaced it.
  unknown.network_id = 0x613E;
  EXPECT_EQ(DVBSI_getDeliveryNetworkId(&unknown), 0x2001);
  EXPECT_EQ(unknown.network_id, 0x2001) << "stored into the record";
  EXPECT_EQ(DVBSI_getNetworkIdbyService(kOne), 0x2001);
  EXPECT_EQ(DVBSI_getFirstNetworkId(), 0x2001);
  uint16_t networks[2] = {};
  EXPECT_EQ(DVBSI_getNetworkIds(networks, 2), 1);
  EXPECT_EQ(networks[0], 0x2001);
  // A null buffer gives 0 here, unlike DVBSI_getDeliveries, where it asks for the count.
  EXPECT_EQ(DVBSI_getNetworkIds(nullptr, 2), 0);
  DvbNetworkEntry entry{};
  EXPECT_EQ(DVBSI_findNetwork(0x2001, &entry), 1);
  EXPECT_EQ(DVBSI_findNetwork(0x2002, &entry), 0);

  DVBDelSys sorted[5];
  ASSERT_EQ(DVBSI_getDeliveries(sorted, 5, 1), 5);
  // This first sort puts the highest frequency and with it stream 605 in front. The second
  // therefore has to move 601 back to the front, which an idle sort would not do.
  DVBSI_sortDeliveries(sorted, 5, 0, 0);
  EXPECT_EQ(sorted[0].frequency, 2910000) << "descending";
  DVBSI_sortDeliveries(sorted, 5, 1, 1);
  EXPECT_EQ(sorted[0].transport_stream_id, 601);
}

// Four threads read the lists while the test thread empties and rebuilds them as a search's
// start and its end (1052) do; under ThreadSanitizer this finds any read outside the mutex.
TEST_F(ShellQueries, ReadersOnFourThreadsWhileASearchRebuilds) {
  fill();
  ASSERT_EQ(DVBSI_start(), 1);
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int k = 0; k < 4; ++k)
    readers.emplace_back([&, k] {
      BrellianService services[4];
      DVBDelSys deliveries[8];
      char name[40];
      while (!stop.load()) {
        // The results are not checked in the loop, since they depend on the moment of the read;
        // the contents are checked after the threads have ended.
        DVBSI_enumService(nullptr, services, 4);
        DVBSI_getService(kOne, &services[0]);
        DVBSI_getServiceName(kOne, k % 2 ? "eng" : nullptr, name, sizeof name);
        DVBSI_getDeliveries(deliveries, 8, k % 2);
        DVBSI_getCurrentDelsys(&deliveries[0]);
        DVBSI_getBouquetIds(nullptr, 0);
        DVBSI_getNetworkName(0x2001, name, sizeof name);
        DvbCurrentNetwork n{};
        DVBSI_getCurrentNetwork(&n);
        ++reads;
      }
    });
  for (int round = 0; round < 40; ++round) {
    // Emptying and rebuilding share a single hold of the lock, so a reader that takes it finds the
    // lists either before or after the whole change. The pause lies outside the lock and gives the
    // readers their turn.
    dvbcore_lock();
    dvbsi_emptyDeliveryLists();
    dvbsi_emptyServiceList();
    dvbsi_ioctrl(me_, 1052, 1);
    dvbcore_unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The flag has to be set before the joins, or the readers would loop for ever and join would not
  // return.
  stop = true;
  for (auto &t : readers) t.join();
  // A count above 0 proves that the readers really ran beside the rebuilds. The last two checks
  // show that the final rebuild restored both services and the five deliveries.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(DVBSI_enumService(nullptr, nullptr, 0), 2);
  EXPECT_EQ(DVBSI_getDeliveries(nullptr, 0, 1), 5);
}

}  // namespace
}  // namespace dvbtest
