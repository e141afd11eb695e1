// The shell's lists built from the real SI engine: deliveries, networks, bouquets, services
// and the public service record, with the edge cases of the builders as one table.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dvbc_lists_env.h"

namespace dvbtest {
namespace {

constexpr uint32_t k259 = 0x02590000, k267 = 0x02670000;
constexpr uint16_t kOnId = 8;

TEST_F(ShellLists, BuildersCopyTheEngineIntoTheLists) {
  setMain(k259);
  DvbTSManager *a = addTs(k259, kOnId, 601);
  DvbTSManager *b = addTs(k267, kOnId, 602);
  ASSERT_TRUE(a && b);
  dvbcore_lock();
  DvbNitManager_obtainSecInfo(nit_, 0x2001, "Harbour Net");
  dvbcore_unlock();
  addService(a, kOnId, 601, 1, "One");
  addService(a, kOnId, 601, 2, "Two", 2);
  addService(b, kOnId, 602, 7, "\xe4\xb8\xad\xe6\x96\x87\xe5\x8f\xb0");  // a Chinese name

  underCore([&] {
    dvbsi_buildDeliveryList(me_, 3);
    dvbsi_buildSetupServiceList(me_);
    dvbsi_buildNetworkList(me_);
  });
  const auto all = deliveries(1), streams = deliveries(0);
  ASSERT_EQ(all.size(), 2u);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(all[0].frequency, 2590000);
  EXPECT_EQ(all[0].transport_stream_id, 601);
  EXPECT_EQ(all[1].frequency, 2670000);
  EXPECT_EQ(all[1].network_id, 0x2001);
  DVBDelSys current{};
  ASSERT_EQ(me_->currentDelivery != 0, true);
  current = *reinterpret_cast<const DVBDelSys *>(me_->currentDelivery);
  EXPECT_EQ(current.frequency, 2590000) << "the main frequency's delivery is current";

  const auto list = services();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_STREQ(list[0].name, "One");
  EXPECT_EQ(list[1].serviceType, 2);
  EXPECT_EQ(list[2].serviceId, 7);
  EXPECT_EQ(list[2].transportStreamId, 602);
  EXPECT_STREQ(list[2].name, "\xe4\xb8\xad\xe6\x96\x87\xe5\x8f\xb0");

  // The NIT's network, and an item for the deliveries' original network id.
  DvbNetworkEntry nets[4] = {};
  ASSERT_EQ(DVBSI_getNetworks(nets, 4), 2);
  EXPECT_EQ(nets[0].networkId, kOnId);
  EXPECT_EQ(nets[1].networkId, 0x2001);
  char name[32];
  ASSERT_EQ(DVBSI_getNetworkName(0x2001, name, sizeof name), 1);
  EXPECT_STREQ(name, "Harbour Net");
  ASSERT_EQ(DVBSI_getNetworkName(kOnId, name, sizeof name), 1);
  EXPECT_STREQ(name, "unknown");
  DvbCurrentNetwork currentNetwork{};
  ASSERT_EQ(DVBSI_getCurrentNetwork(&currentNetwork), 1);
  EXPECT_EQ(currentNetwork.networkId, 0x2001);

  // Finalising releases every item (the heap's leak report would name them).
  underCore([&] { dvbsi_releaseLists(); });
  EXPECT_EQ(DVBSI_enumService(nullptr, nullptr, 0), 0);
  EXPECT_EQ(DVBSI_getDeliveries(nullptr, 0, 1), 0);
}

// A page object that copied a service record learns from the services' generation that the
// shell's records went: a rebuild swapping the service list and the emptying a search start
// runs each free the old records and move it; building a list frees nothing.
TEST_F(ShellLists, RebuildingOrEmptyingTheServiceListMovesTheServicesGeneration) {
  setMain(k259);
  DvbTSManager *a = addTs(k259, kOnId, 601);
  ASSERT_TRUE(a);
  addService(a, kOnId, 601, 1, "One");
  addService(a, kOnId, 601, 2, "Two");
  const uint32_t start = DVBSI_getStoreGeneration(DVBSI_STORE_SERVICES);
  underCore([&] { dvbsi_buildSetupServiceList(me_); });
  ASSERT_EQ(services().size(), 2u);
  EXPECT_EQ(DVBSI_getStoreGeneration(DVBSI_STORE_SERVICES), start) << "nothing was freed";
  underCore([&] { dvbsi_buildRebuiltServiceList(me_); });
  ASSERT_EQ(services().size(), 2u);
  const uint32_t rebuilt = DVBSI_getStoreGeneration(DVBSI_STORE_SERVICES);
  EXPECT_GT(rebuilt, start) << "the old list's records were freed";
  EXPECT_EQ(dvbsi_emptyServiceList(), 1);
  EXPECT_TRUE(services().empty());
  EXPECT_GT(DVBSI_getStoreGeneration(DVBSI_STORE_SERVICES), rebuilt) << "a search start emptied the list";
}

// The fixture with its helpers open to the table's rows.
class ShellListEdges;
struct EdgeCase {
  const char *what;
  std::function<void(ShellListEdges &)> run;
};

class ShellListEdges : public ShellLists, public ::testing::WithParamInterface<EdgeCase> {
 public:
  using ShellLists::addService;
  using ShellLists::addTs;
  using ShellLists::cable;
  using ShellLists::deliveries;
  using ShellLists::logged;
  using ShellLists::me_;
  using ShellLists::services;
  using ShellLists::setMain;
  using ShellLists::si_;
  using ShellLists::underCore;
};

void PrintTo(const EdgeCase &c, std::ostream *os) { *os << c.what; }

TEST_P(ShellListEdges, Case) {
  SCOPED_TRACE(GetParam().what);
  GetParam().run(*this);
}

const EdgeCase kEdges[] = {
    {"services the core's full heap has no room for are left out with a line naming the first",
     [](ShellListEdges &e) {
       DvbTSManager *ts = e.addTs(k259, kOnId, 601);
       for (uint16_t sid = 1; sid <= 3; ++sid) e.addService(ts, kOnId, 601, sid, "Service");
       // The heap filled, then one 4 KiB block of it given back: room for one list record at most.
       std::vector<void *> pages, rest;
       // Taken in 1 MiB blocks first, one given back to be filled with the 4 KiB ones.
       for (void *b; (b = dvbcore_malloc(1 << 20, __FILE__, __LINE__)) != nullptr;) rest.push_back(b);
       if (!rest.empty()) {
         dvbcore_free(rest.back(), __FILE__, __LINE__);
         rest.pop_back();
       }
       for (void *b; (b = dvbcore_malloc(4096, __FILE__, __LINE__)) != nullptr;) pages.push_back(b);
       for (void *b; (b = dvbcore_malloc(64, __FILE__, __LINE__)) != nullptr;) rest.push_back(b);
       ASSERT_GT(pages.size(), 2u);
       dvbcore_free(pages[pages.size() / 2], __FILE__, __LINE__);
       pages.erase(pages.begin() + static_cast<long>(pages.size() / 2));
       e.underCore([&] { dvbsi_buildRebuiltServiceList(e.me_); });
       const size_t listed = e.services().size();
       for (void *b : pages) dvbcore_free(b, __FILE__, __LINE__);
       for (void *b : rest) dvbcore_free(b, __FILE__, __LINE__);
       EXPECT_LT(listed, 3u);
       EXPECT_TRUE(e.logged("[addServices] no memory for service 0x8/0x259/0x" + std::to_string(listed + 1)));
       e.underCore([&] { dvbsi_buildRebuiltServiceList(e.me_); });
       EXPECT_EQ(e.services().size(), 3u) << "with the heap back every service is listed";
     }},
    {"the 2,048 services of a large network all enter the list, also when it is rebuilt beside the old one",
     [](ShellListEdges &e) {
       const uint32_t frequencies[] = {0x02590000, 0x02670000, 0x02750000, 0x02830000,
                                       0x02910000, 0x02990000, 0x03070000, 0x03150000};
       for (uint16_t t = 0; t < 8; ++t) {
         const uint16_t tsid = static_cast<uint16_t>(601 + t);
         DvbTSManager *ts = e.addTs(frequencies[t], kOnId, tsid);
         for (uint16_t sid = 1; sid <= 256; ++sid) e.addService(ts, kOnId, tsid, sid, "Service");
       }
       e.underCore([&] { dvbsi_buildRebuiltServiceList(e.me_); });
       EXPECT_EQ(e.services().size(), 2048u);
       e.underCore([&] { dvbsi_buildRebuiltServiceList(e.me_); });
       EXPECT_EQ(e.services().size(), 2048u);
       EXPECT_FALSE(e.logged("[addServices] no memory"));
     }},
    {"a service whose property 57 is set never enters the list",
     [](ShellListEdges &e) {
       DvbTSManager *ts = e.addTs(k259, kOnId, 601);
       e.addService(ts, kOnId, 601, 1, "Shown");
       e.addService(ts, kOnId, 601, 2, "Hidden", 1, true);
       e.underCore([&] { dvbsi_buildRebuiltServiceList(e.me_); });
       const auto list = e.services();
       ASSERT_EQ(list.size(), 1u);
       EXPECT_EQ(list[0].serviceId, 1);
     }},
    {"the same three ids twice add one item",
     [](ShellListEdges &e) {
       DvbTSManager *a = e.addTs(k259, kOnId, 601);
       DvbTSManager *b = e.addTs(k267, kOnId, 602);
       e.addService(a, kOnId, 601, 1, "First");
       e.addService(b, kOnId, 601, 1, "Same ids on another TS");
       e.underCore([&] {
         dvbsi_buildSetupServiceList(e.me_);
         dvbsi_buildRebuiltServiceList(e.me_);
       });
       const auto list = e.services();
       ASSERT_EQ(list.size(), 1u);
       EXPECT_STREQ(list[0].name, "First");
     }},
    {"no NIT deliveries: the start-up run lists nothing, a later run the current delivery",
     [](ShellListEdges &e) {
       e.setMain(k259);
       e.addTs(k259, kOnId, 601, 0x2001, false);
       e.underCore([&] { dvbsi_buildDeliveryList(e.me_, 2); });
       EXPECT_TRUE(e.deliveries(1).empty());
       EXPECT_TRUE(e.deliveries(0).empty());
       e.underCore([&] { dvbsi_buildDeliveryList(e.me_, 0); });
       const auto all = e.deliveries(1), streams = e.deliveries(0);
       ASSERT_FALSE(all.empty());
       ASSERT_FALSE(streams.empty());
       EXPECT_EQ(all[0].frequency, 2590000);
       EXPECT_EQ(all[0].transport_stream_id, 601) << "the ids of the TS on the main frequency";
       EXPECT_EQ(streams[0].frequency, 2590000);
       EXPECT_NE(e.me_->currentDelivery, 0u);
     }},
    {"a delivery with original network id 0x613E updates nothing of an item on its frequency",
     [](ShellListEdges &e) {
       e.setMain(k259);
       e.addTs(k259, kOnId, 601);
       e.underCore([&] { dvbsi_buildDeliveryList(e.me_, 0); });
       const auto before = e.deliveries(1);
       ASSERT_EQ(before.size(), 1u);
       ASSERT_EQ(before[0].original_network_id, kOnId);
       // The NIT's entry on 259 MHz with unknown ids now, and no TS left to give them.
       dvbcore_lock();
       const DeliverySystem unknown = e.cable(k259, DVB_PLACEHOLDER_ONID, DVB_PLACEHOLDER_TSID);
       DvbNitManager *nit = dvbnit_manager(e.si_->nitManager);
       DvbNitManager_clearDeliveryInfo(nit);
       DvbNitManager_removeStream(nit, 0);
       DvbNitManager_addDeliveryInfo(nit, nullptr, &unknown, DVB_PLACEHOLDER_ONID);
       dvbcore_unlock();
       e.underCore([&] { dvbsi_buildDeliveryList(e.me_, 0); });
       const auto all = e.deliveries(1);
       ASSERT_EQ(all.size(), 1u);
       EXPECT_EQ(all[0].original_network_id, kOnId);
       EXPECT_EQ(all[0].transport_stream_id, 601);
       EXPECT_EQ(all[0].network_id, before[0].network_id);
     }},
    {"a bouquet without streams is not listed, the same bouquet not twice",
     [](ShellListEdges &e) {
       BatDouble::bouquets = {
           {0x101, "Empty", {}},
           {0x102, "Family", {{kOnId, 601, 0, {1, 2}, {DvbShellBouquetService{kOnId, 601, 2, 12, 0, 0, 0, 0, 0, 0}}}}},
       };
       e.underCore([&] {
         dvbsi_buildBouquetList(e.me_);
         dvbsi_buildBouquetList(e.me_);
       });
       uint16_t ids[4] = {};
       ASSERT_EQ(DVBSI_getBouquetIds(ids, 4), 1);
       EXPECT_EQ(ids[0], 0x102);
       const uint16_t two[3] = {kOnId, 601, 2}, one[3] = {kOnId, 601, 1};
       EXPECT_EQ(DVBSI_getBouquetChannelNumber(two, 0x102), 12) << "the detail record's values";
       EXPECT_EQ(DVBSI_getBouquetChannelNumber(one, 0x102), 0) << "listed without details";
     }},
    {"a 40-character name keeps 31 in the record and 40 in the private copy",
     [](ShellListEdges &e) {
       const std::string forty(40, 'n');
       DvbTSManager *ts = e.addTs(k259, kOnId, 601);
       SDTService *s = e.addService(ts, kOnId, 601, 1, forty.c_str());
       e.underCore([&] { dvbsi_buildRebuiltServiceList(e.me_); });
       const auto list = e.services();
       ASSERT_EQ(list.size(), 1u);
       EXPECT_EQ(std::string(list[0].name), forty.substr(0, 31));
       const uint16_t ids[3] = {kOnId, 601, 1};
       char full[64];
       ASSERT_EQ(DVBSI_getServiceName(ids, nullptr, full, sizeof full), 1);
       EXPECT_EQ(std::string(full), forty);
       BrellianService record{};
       e.underCore([&] { EXPECT_EQ(dvbsi_SDTServiceToBrellianService(s, &record), 1); });
       EXPECT_TRUE(e.logged("service name is more than 32!!"));
       EXPECT_EQ(std::string(record.name), forty.substr(0, 31));
     }},
    {"a name whose 31st byte falls inside a character keeps the whole characters before it",
     [](ShellListEdges &e) {
       // 'a' then ten three-byte characters: byte 31 is the first byte of the eleventh.
       std::string name = "a";
       for (int i = 0; i < 12; ++i) name += "\xe4\xb8\xad";
       DvbTSManager *ts = e.addTs(k259, kOnId, 601);
       e.addService(ts, kOnId, 601, 1, name.c_str());
       e.underCore([&] { dvbsi_buildRebuiltServiceList(e.me_); });
       const auto list = e.services();
       ASSERT_EQ(list.size(), 1u);
       EXPECT_EQ(std::string(list[0].name), name.substr(0, 31));
       EXPECT_EQ(std::strlen(list[0].name), 31u);
       std::string cut = "b";
       for (int i = 0; i < 12; ++i) cut += "\xe4\xb8\xad";
       cut.insert(1, "x");  // 'b', 'x', then the characters: the 31st byte is inside one
       BrellianService record{};
       const char *text = cut.c_str();
       SDTService *s = e.addService(ts, kOnId, 601, 2, text);
       e.underCore([&] { dvbsi_SDTServiceToBrellianService(s, &record); });
       EXPECT_EQ(std::strlen(record.name), 29u) << "two ASCII bytes and nine whole characters";
       EXPECT_EQ(std::string(record.name), cut.substr(0, 29));
     }},
};

INSTANTIATE_TEST_SUITE_P(Builders, ShellListEdges, ::testing::ValuesIn(kEdges),
                         [](const auto &info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace dvbtest
