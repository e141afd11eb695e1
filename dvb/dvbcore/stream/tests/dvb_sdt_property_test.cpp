// Service properties over ids 1 to 114: the record's own fields, the ids forwarded to a real
// PMT (looked up by program number when the record has none), a real CAT, the BAT and delivery
// answers, the magic check, the owner lookup, and the limits of ids 40, 53, 95 and 96.
#include <gtest/gtest.h>

#include "dvb_cat.h"
#include "dvb_sdt_property.h"
#include "dvb_sdt_test_env.h"

namespace {

using namespace dvbtest;

// A PMT section of program 0x101: PCR 0x1FF, MPEG-2 video 0x200 (tag 1), MPEG audio 0x201
// ("eng", tag 2, a CA pair), AC-3 audio 0x202 ("fre"), a private PES 0x203 and a DSM-CC stream
// 0x204 (tag 5), with a program CA pair.
Bytes pmtSection() {
  // Shifts bind tighter than the bitwise or, so PID 0x201 becomes 0xE2, 0x01: three set reserved
  // bits, then 13 PID bits. The descriptor length is split the same way behind four set bits, and
  // an empty list gives 0xF0, 0x00.
  auto es = [](uint8_t type, uint16_t pid, const Bytes &descriptors) {
    Bytes e = {type, static_cast<uint8_t>(0xE0 | pid >> 8), static_cast<uint8_t>(pid),
               static_cast<uint8_t>(0xF0 | descriptors.size() >> 8), static_cast<uint8_t>(descriptors.size())};
    e.insert(e.end(), descriptors.begin(), descriptors.end());
    return e;
  };
  const Bytes info = descriptor(0x09, {0x4A, 0x02, 0xE1, 0x00});
  // The program part starts with the PCR PID, 0x1FF behind its reserved bits giving 0xE1, 0xFF,
  // then the length of the program descriptors. That length is taken from info, so changing the CA
  // bytes keeps the section consistent.
  Bytes body = {0xE1, 0xFF, static_cast<uint8_t>(0xF0 | info.size() >> 8), static_cast<uint8_t>(info.size())};
  // The order of these entries matters to the tests, which address streams by index: 1 is the
  // audio stream 0x201, 3 the private PES 0x203 and 4 the DSM-CC stream 0x204.
  body = concat({body, info, es(0x02, 0x200, descriptor(0x52, {1})),
                 es(0x03, 0x201, concat({descriptor(0x0A, {'e', 'n', 'g', 0}), descriptor(0x52, {2}),
                                         descriptor(0x09, {0x0B, 0x00, 0xE1, 0x10})})),
                 es(0x81, 0x202, descriptor(0x0A, {'f', 'r', 'e', 0})), es(0x06, 0x203, {}),
                 es(0x0B, 0x204, descriptor(0x52, {5}))});
  // The program_number 0x101 equals the service_id parsed in SetUp. That match is what lets a
  // service without a linked PMT find this one.
  return tsw::longSection(0x02, 0x101, 1, 0, 0, body);
}

// Each test starts from one service parsed out of a real section and a CAT with two entries, but
// no PMT. Tests that want forwarded ids answered call realPmt() first.
class DvbSdtProperty : public SdtTest {
 protected:
  void SetUp() override {
    // The base class has to run first: si_, pat(), sdt() and ts_ are used right below.
    SdtTest::SetUp();
    cat_ = DvbCatManager_new(si_, pat());
    ASSERT_NE(cat_, nullptr);
    // Both lists carry their count in front, so {2, 0x100, 0x101} means two PIDs. The list setters
    // of the service properties take the same layout.
    const uint16_t emm[] = {2, 0x100, 0x101}, systems[] = {2, 0x4A02, 0x0B00};
    DvbCatManager_setEmmPids(cat_, emm);
    DvbCatManager_setCaSystemIds(cat_, systems);
    // The service reaches the CAT through the PAT of its transport stream, so without this link
    // the EMM PID and CA system ids would have nothing to answer from.
    pat()->cat = cat_;
    // Registers the pair 0x10, 0x20 as known to the NIT. The owner lookup of a service that has no
    // owner depends on this entry.
    NitBat::tsByIds[{0x10, 0x20}] = ts_;
    // Descriptor 0x4B lists transport_stream_id 0x20 before original_network_id 0x10, while the
    // record answers the network id first. Descriptor 0x64 holds data_broadcast_id 7, component
    // tag 0x33 and five selector bytes. Many expected values in the tests come straight from these
    // bytes.
    const Bytes s = sdtSection(
        0x42, 0x20, 0x10, 0, 0, 0,
        {{0x101,
          concat({serviceDescriptor(0x19, text("Prov"), text("Name")),
                  descriptor(0x5D, concat({text("eng"), {3}, text("EnP"), {4}, text("Engl"), text("chi"), {0}, {3},
                                           text("Chi")})),
                  descriptor(0x4B, {0, 0x20, 0, 0x10, 0x01, 0x02}), descriptor(0x83, {90}),
                  descriptor(0x64, {0, 7, 0x33, 5, 0xC0, 1, 2, 3, 4}), descriptor(0x7F, {0, 0, 1, 1, 0xD1})}),
          4, true, true, true}});
    ASSERT_GT(DvbSdtManager_parse(sdt(), s.data(), static_cast<int>(s.size())), 0);
    // The pointer is borrowed from the SDT manager, so TearDown does not delete it. A failed
    // assertion in SetUp makes gtest skip the test body, which therefore need not check for null
    // again.
    service_ = DvbSdtManager_getService(sdt(), 0x10, 0x20, 0x101);
    ASSERT_NE(service_, nullptr);
  }
  // The same variable carries the argument in and the answer out, because several ids read an
  // index, a capacity or a bouquet id from the buffer they then fill. With no argument it starts
  // at zero.
  template <typename T>
  T get(int id, T in = T{}) {
    T v = in;
    // A fatal assertion needs a function returning void, so this one is an EXPECT. When an id
    // answers 0 without writing, the caller gets its own input back.
    EXPECT_EQ(SDTService_getProperty(service_, id, &v), 0) << id;
    return v;
  }
  void TearDown() override {
    // Reverses SetUp: the CAT goes before the base class takes down the objects it was created
    // from.
    DvbCatManager_delete(cat_);
    SdtTest::TearDown();
  }
  // The service's PMT, filled from pmtSection().
  DvbPmtManager *realPmt() {
    // The first argument is the program number, equal to the service_id, and the second the PMT
    // PID that SERVICE_PROP_PMT_PID answers later.
    DvbPmtManager *pmt = addPmt(0x101, 0x1000);
    DvbPmtParseSetup setup{};
    // The setup has to be filled from the SI manager before parseWith gets it; until then it is
    // all zero.
    DvbPmtManager_readSetup(si_, &setup);
    const Bytes s = pmtSection();
    EXPECT_EQ(DvbPmtManager_parseWith(pmt, &setup, s.data(), static_cast<int>(s.size())), static_cast<int>(s.size()));
    return pmt;
  }
  SDTService *service_ = nullptr;
  DvbCatManager *cat_ = nullptr;
};

// Checks value and width together, since a caller hands over a bare pointer and an id that writes
// too many bytes would damage whatever lies behind it.
TEST_F(DvbSdtProperty, RecordFieldsAsATable) {
  struct Case {
    int id;
    int bytes;  // 1, 2 or 4
    uint32_t expected;
  };
  // The row for id 5 expects 12. The number is set by hand, as a new record starts with 0xFFFF.
  service_->channelNumber = 12;
  const Case cases[] = {
      {3, 4, 0x19},  {4, 4, 0x19}, {5, 2, 12},   {36, 4, 1},  {37, 4, 1},   {38, 4, 4},   {41, 4, 0},
      {42, 4, 1},    {52, 4, 2},   {57, 4, 0},   {67, 4, 10}, {68, 1, 0},   {86, 4, 0},   {87, 4, 0},
      {91, 4, 1},    {92, 2, 0},   {93, 4, 0},   {94, 2, 0},  {95, 4, 0},   {97, 4, 0},   {98, 4, 0},
      {99, 4, 0},    {100, 4, 0},  {104, 2, 0},  {105, 2, 0}, {106, 2, 0},  {107, 4, 0},  {108, 4, 1},
      {109, 4, 0},   {110, 1, 4},  {111, 1, 4},  {112, 1, 25}, {113, 4, 0xFFFF}, {114, 4, 0xFFFF}, {7, 2, 0x33},
  };
  for (const Case &c : cases) {
    uint8_t buffer[8];
    // The filler shows both kinds of wrong width. Id 5 must leave 0C 00 EE: a one-byte write would
    // read back as 0xEE0C, a four-byte write would clear the third byte.
    std::memset(buffer, 0xEE, sizeof buffer);
    ASSERT_EQ(SDTService_getProperty(service_, c.id, buffer), 0) << c.id;
    // Starting from zero lets a 1- or 2-byte answer be compared as a 32-bit number. Copying to the
    // front of v relies on a little-endian host.
    uint32_t v = 0;
    std::memcpy(&v, buffer, static_cast<size_t>(c.bytes));
    EXPECT_EQ(v, c.expected) << "id " << c.id;
    EXPECT_EQ(buffer[c.bytes], 0xEE) << "id " << c.id << " writes " << c.bytes << " bytes";
  }
  EXPECT_STREQ(get<const char *>(SERVICE_PROP_NAME), "Name");
  EXPECT_STREQ(get<const char *>(SERVICE_PROP_PROVIDER), "Prov");
  EXPECT_STREQ(get<const char *>(SERVICE_PROP_LANGUAGE), "chi");
  EXPECT_EQ(get<DvbTSManager *>(SERVICE_PROP_TS), ts_);
  // A reference is a run of 16-bit numbers in the order original_network_id, transport_stream_id,
  // service_id, so index 2 is the 0x0102 of descriptor 0x4B.
  const auto *refs = get<const uint16_t *>(SERVICE_PROP_NVOD_REFS);
  EXPECT_EQ(refs[0], 0x10);
  EXPECT_EQ(refs[2], 0x102);
  uint16_t ids[3];
  ASSERT_EQ(SDTService_getProperty(service_, SERVICE_PROP_IDS, ids), 0);
  EXPECT_EQ(ids[0], 0x10);
  EXPECT_EQ(ids[1], 0x20);
  EXPECT_EQ(ids[2], 0x101);
  int32_t data[3];
  ASSERT_EQ(SDTService_getProperty(service_, SERVICE_PROP_DATA_BROADCAST, data), 0);
  EXPECT_EQ(data[1], 7);
  // The selector bytes are C0 01 02 03 04. The value is built from the last four, most significant
  // byte first.
  EXPECT_EQ(data[2], 0x01020304);
  // The entry number travels as a pointer value: 1 selects the second entry, "chi", and a null
  // pointer further down means entry 0, "eng".
  EXPECT_STREQ(get<const char *>(SERVICE_PROP_NAME_AT, reinterpret_cast<const char *>(1)), "Chi");
  int32_t index = 0;
  EXPECT_STREQ(get<const char *>(SERVICE_PROP_NAME_LANGUAGE_AT, nullptr), "eng");
  // Null has to be written here. If the getter left the slot alone, the input 5 would come back
  // looking like a valid pointer.
  EXPECT_EQ(get<const char *>(SERVICE_PROP_NAME_AT, reinterpret_cast<const char *>(5)), nullptr) << "out of range";

  // Ids not answered: 0 and nothing written; the setter refuses them.
  for (int id : {44, 45, 56, 58, 59, 60, 61, 76, 77, 88, 89, 90, 101, 102, 103, 115, 0, -1}) {
    // The getter's result does not tell an unanswered id from an answered one. A caller that needs
    // to know has to preset the variable, as done here with 0xABCD.
    uint32_t v = 0xABCD;
    EXPECT_EQ(SDTService_getProperty(service_, id, &v), 0) << id;
    EXPECT_EQ(v, 0xABCDu) << id;
    EXPECT_EQ(SDTService_setProperty(service_, id, 1, 0), -1) << id;
  }
  EXPECT_EQ(SDTService_getProperty(service_, SERVICE_PROP_TYPE, nullptr), -1);
  // The two calls treat a missing service differently: the getter answers 0, the setter -2. The
  // index variable just supplies a non-null destination.
  EXPECT_EQ(SDTService_getProperty(nullptr, SERVICE_PROP_TYPE, &index), 0);
  EXPECT_EQ(SDTService_setProperty(nullptr, SERVICE_PROP_TYPE, 1, 0), -2);
}

TEST_F(DvbSdtProperty, SettersChangeTheRecord) {
  const uint16_t ids[3] = {1, 2, 3};
  const uint8_t tag = 9;
  struct Case {
    int id;
    uintptr_t value;
  };
  // A value is either the number itself or an address cast to uintptr_t, depending on the id.
  // Texts, the component tag and the id triple go by address, so those objects must live until the
  // call returns.
  const Case cases[] = {
      {SERVICE_PROP_NAME, reinterpret_cast<uintptr_t>("New")}, {SERVICE_PROP_PROVIDER, reinterpret_cast<uintptr_t>("NP")},
      {SERVICE_PROP_TYPE, 2},        {SERVICE_PROP_ORIGINAL_TYPE, 3},    {SERVICE_PROP_CHANNEL_NUMBER, 77},
      {SERVICE_PROP_COMPONENT_TAG, reinterpret_cast<uintptr_t>(&tag)},   {SERVICE_PROP_HIDDEN, 1},
      {SERVICE_PROP_SOUND_CHANNEL, 2}, {SERVICE_PROP_AUDIO_LEVEL, static_cast<uintptr_t>(-3)},
      {SERVICE_PROP_VOLUME, 30},     {SERVICE_PROP_TIMESHIFT, 1},        {SERVICE_PROP_OPERATOR_FLAG, 3},
      {SERVICE_PROP_OPERATOR_VALUE_A, 5}, {SERVICE_PROP_OPERATOR_VALUE_B, 6}, {SERVICE_PROP_PMT_VALUE, 9},
      {SERVICE_PROP_NAME, 0},  // a null text keeps the name
  };
  // The rows run in order, which matters for the name: "New" is set first and the null text comes
  // last, so finding "New" afterwards shows that null did not clear it.
  for (const Case &c : cases) EXPECT_EQ(SDTService_setProperty(service_, c.id, c.value, 0), 0) << c.id;
  EXPECT_STREQ(service_->serviceName, "New");
  EXPECT_STREQ(service_->providerName, "NP");
  EXPECT_EQ(service_->serviceType, 2);
  EXPECT_EQ(service_->originalServiceType, 3);
  EXPECT_EQ(service_->channelNumber, 77);
  EXPECT_EQ(service_->componentTag, 9);
  EXPECT_TRUE(service_->stateFlags & SDT_SERVICE_HIDDEN);
  EXPECT_EQ(service_->soundChannel, 2);
  // The -3 passes through an unsigned pointer-sized value and must come out negative again, so the
  // setter has to keep the sign when it narrows.
  EXPECT_EQ(service_->audioLevel, -3);
  EXPECT_EQ(service_->volume, 30);
  EXPECT_TRUE(service_->featureFlags & SDT_SERVICE_TIMESHIFT);
  EXPECT_TRUE(service_->broadcastFlags & SDT_SERVICE_OPERATOR_FLAG);
  EXPECT_EQ(service_->operatorValueA, 5);
  EXPECT_EQ(service_->operatorValueB, 6);
  EXPECT_EQ(service_->aitPid, 0) << "id 21 is accepted without effect";
  EXPECT_TRUE(logged("SDT_channelnumber(set)"));
  ASSERT_EQ(SDTService_setProperty(service_, SERVICE_PROP_IDS, reinterpret_cast<uintptr_t>(ids), 0), 0);
  EXPECT_EQ(service_->serviceId, 3);

  // Applications: the list grows by four up to the index; an empty slot counts once.
  int a = 0, b = 0;
  EXPECT_EQ(SDTService_setProperty(service_, SERVICE_PROP_APP, reinterpret_cast<uintptr_t>(&a), 5), 0);
  // Index 5 does not fit into four slots, so the capacity goes to 8. The count is of filled slots,
  // not of the highest index, hence 1.
  EXPECT_EQ(service_->appsCapacity, 8);
  EXPECT_EQ(service_->numApps, 1);
  // Slot 5 is already taken, so this replaces the pointer and leaves the count alone.
  EXPECT_EQ(SDTService_setProperty(service_, SERVICE_PROP_APP, reinterpret_cast<uintptr_t>(&b), 5), 0);
  EXPECT_EQ(service_->numApps, 1);
  // Slot 5 is in use while the count is 1. Raising the count by hand puts index 5 below it, so
  // that the getter can be asked for that slot.
  service_->numApps = 6;
  EXPECT_EQ(get<void *>(SERVICE_PROP_APP, reinterpret_cast<void *>(5)), &b);
  void *none = reinterpret_cast<void *>(2);
  EXPECT_EQ(get<void *>(SERVICE_PROP_APP, none), none) << "an empty slot leaves the value";
}

TEST_F(DvbSdtProperty, PmtIdsAreForwardedAndNeedThePmt) {
  // Without a PMT every forwarded id fails and logs; the record keeps no PMT.
  for (int id : {8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 27, 28, 29, 30, 31, 32, 34, 35, 54,
                 55, 65, 69, 70, 71, 72, 73, 74, 75, 78, 79, 80, 81, 82, 83, 84, 85}) {
    // Forwarded ids report a missing PMT with -1, unlike the unanswered ids of the table test,
    // which give 0.
    uint16_t v[4] = {};
    EXPECT_EQ(SDTService_getProperty(service_, id, v), -1) << id;
  }
  EXPECT_TRUE(logged("could not get property 8 since PMT handle is NULL"));
  for (int id : {8, 9, 10, 13, 14, 15, 16, 22, 23, 24, 27, 28, 29, 30, 31})
    EXPECT_EQ(SDTService_setProperty(service_, id, 1, 0), -1) << id;
  EXPECT_TRUE(logged("could not set property 8 since PMT handle is NULL!!! value=0x1"));
  // A failed lookup leaves no trace in the record. That is why the PMT added next is found without
  // resetting anything.
  EXPECT_EQ(service_->pmt, nullptr);

  // With one, looked up by program number: each id answers what its PMT id answers.
  DvbPmtManager *pmt = realPmt();
  // Each pair is the service id followed by the PMT id it must be forwarded to. The expected
  // answer is read from the PMT itself, not written down here.
  const std::pair<int, int> getters[] = {{8, 2},   {9, 3},   {10, 4},  {11, 5},  {12, 6},  {13, 7},  {14, 8},
                                         {15, 9},  {16, 10}, {23, 13}, {24, 14}, {54, 24}, {55, 25}, {65, 34},
                                         {69, 37}, {70, 38}, {71, 39}, {72, 40}, {73, 53}, {74, 52}, {78, 27},
                                         {22, 12}, {17, 29}, {18, 31}, {19, 30}, {20, 32}, {32, 33}};
  for (const auto &[id, pmtId] : getters) {
    // Inputs some ids read: a capacity, a component tag, a PID of that kind.
    const uint16_t in = id == 54 ? 2 : id == 55 || id == 17 || id == 19 ? 0x201 : id == 18 || id == 20 ? 0x200
                                     : id == 32 ? 5 : 8;
    // Both buffers get the same filler, so slots that neither call writes compare equal and the
    // comparison can cover all 40. A stray write by one side shows up as a difference.
    uint16_t mine[40], theirs[40];
    std::fill(std::begin(mine), std::end(mine), in);
    std::fill(std::begin(theirs), std::end(theirs), in);
    EXPECT_EQ(SDTService_getProperty(service_, id, mine), 0) << id;
    DvbPmtManager_getProperty(pmt, pmtId, theirs);
    EXPECT_EQ(std::vector<uint16_t>(mine, mine + 40), std::vector<uint16_t>(theirs, theirs + 40)) << id;
  }
  EXPECT_EQ(get<uint16_t>(SERVICE_PROP_PCR_PID), 0x1FF);
  // Slot 0 holds the room for PIDs on entry and the number found on return, so 32 PIDs need 33
  // slots. The MPEG audio and the AC-3 stream give 2.
  uint16_t audio[33] = {32};
  ASSERT_EQ(SDTService_getProperty(service_, SERVICE_PROP_AUDIO_PIDS, audio), 0);
  EXPECT_EQ(audio[0], 2);
  EXPECT_EQ(audio[1], 0x201);
  // A successful lookup is stored in the record. Code that deletes a PMT therefore has to clear
  // this pointer as well.
  EXPECT_EQ(service_->pmt, pmt);
  EXPECT_EQ(get<DvbPmtManager *>(SERVICE_PROP_PMT), pmt);
  EXPECT_EQ(get<int32_t>(SERVICE_PROP_SCRAMBLED), 1);
  EXPECT_EQ(get<uint16_t>(SERVICE_PROP_HAS_AV), 1);
  EXPECT_EQ(get<uint16_t>(SERVICE_PROP_PMT_PID), 0x1000);

  // Setters reach the PMT: the PCR PID through a pointer, the PMT PID as the value itself.
  const uint16_t pcr = 0x1EE;
  EXPECT_EQ(SDTService_setProperty(service_, SERVICE_PROP_PCR_PID, reinterpret_cast<uintptr_t>(&pcr), 0), 0);
  EXPECT_EQ(pmt->pcr_pid, 0x1EE);
  EXPECT_EQ(SDTService_setProperty(service_, SERVICE_PROP_PMT_PID, 0x1001, 0), 0);
  EXPECT_EQ(pmt->pmt_pid, 0x1001);
  // A PID list again has its count first. The PID 0x205 is not in the section, so finding it
  // afterwards shows that the setter created a stream.
  const uint16_t more[] = {1, 0x205};
  EXPECT_EQ(SDTService_setProperty(service_, SERVICE_PROP_AUDIO_PIDS, reinterpret_cast<uintptr_t>(more), 0), 0);
  EXPECT_NE(DvbPmtManager_findStream(pmt, 0x205), nullptr);

  // Stream items through the stream record at an index.
  EXPECT_EQ(get<uintptr_t>(SERVICE_PROP_STREAM_PID, 1), 0x201u);
  // Index 1 is the second stream of the section. Its type is the PMT's own class, while the
  // original type below keeps the broadcast stream_type 0x03.
  EXPECT_EQ(get<uintptr_t>(SERVICE_PROP_STREAM_TYPE, 1), PMT_STREAM_AUDIO);
  EXPECT_EQ(get<uintptr_t>(SERVICE_PROP_STREAM_ORIGINAL_TYPE, 1), 0x03u);
  EXPECT_EQ(get<uintptr_t>(SERVICE_PROP_STREAM_COMPONENT_TAG, 1), 2u);
  EXPECT_EQ(get<uintptr_t>(SERVICE_PROP_STREAM_ECM_COUNT, 1), 1u);
  const auto *ecm = get<const uint16_t *>(SERVICE_PROP_STREAM_ECM_PIDS, reinterpret_cast<const uint16_t *>(1));
  ASSERT_NE(ecm, nullptr);
  // The CA descriptor holds 0xE1, 0x10. With the three reserved bits removed that is PID 0x110.
  EXPECT_EQ(ecm[0], 0x110);
  // A zero must be written for a bad index, otherwise the 30 passed in would be taken for a PID.
  EXPECT_EQ(get<uintptr_t>(SERVICE_PROP_STREAM_PID, 30), 0u) << "index out of range: 0";

  // Id 21 keeps its first non-zero answer even after the PMT changes.
  pmt->streams[4]->aitOwned = 1;
  EXPECT_EQ(get<uint16_t>(SERVICE_PROP_PMT_VALUE), 0x204);
  // The mark moves from PID 0x204 to 0x203, yet the answer stays 0x204, so it comes from the
  // record and not from a new search of the PMT.
  pmt->streams[4]->aitOwned = 0;
  pmt->streams[3]->aitOwned = 1;
  EXPECT_EQ(get<uint16_t>(SERVICE_PROP_PMT_VALUE), 0x204);

  // Id 75's setter links a PMT; null unlinks (the next read looks it up again).
  EXPECT_EQ(SDTService_setProperty(service_, SERVICE_PROP_PMT, 0, 0), 0);
  EXPECT_EQ(service_->pmt, nullptr);
  EXPECT_EQ(get<DvbPmtManager *>(SERVICE_PROP_PMT), pmt);
}

TEST_F(DvbSdtProperty, OperatorRules) {
  // Id 5 under operator 32: the value is a bouquet id; without a BAT the answer is 0xFFFF.
  setOperator(32);
  EXPECT_EQ(get<uint16_t>(SERVICE_PROP_CHANNEL_NUMBER, 0x77), 0xFFFF);
  // The handle is a mere marker; the bouquets themselves come from the test double. An entry lists
  // network, transport stream, service and channel number, so 0x77 gives this service number 42.
  si_->batManager = tag("bat");
  NitBat::bouquets[0x77] = {{0x10, 0x20, 0x101, 42}};
  EXPECT_EQ(get<uint16_t>(SERVICE_PROP_CHANNEL_NUMBER, 0x77), 42);
  EXPECT_EQ(get<uint16_t>(SERVICE_PROP_CHANNEL_NUMBER, 0), 42) << "0 is any bouquet";
  EXPECT_EQ(get<uint16_t>(SERVICE_PROP_CHANNEL_NUMBER, 0x78), 0xFFFF);
  setOperator(27);
  // The low 16 bits, 0x2A, are the channel number 42 and the upper half is 1.
  EXPECT_EQ(get<uint32_t>(SERVICE_PROP_OPERATOR_VALUE, 0x77), 0x1002Au);
  setOperator(16);
  // Outside the bouquet rule the id answers the record's own number, and the 0x77 passed in has no
  // influence.
  service_->channelNumber = 5;
  EXPECT_EQ(get<uint16_t>(SERVICE_PROP_CHANNEL_NUMBER, 0x77), 5);

  // Id 66: operator 1 needs the PMT (its audio mode), operator 2 answers the record's sound
  // channel without one.
  service_->soundChannel = 2;
  setOperator(1);
  uint8_t v = 0;
  EXPECT_EQ(SDTService_getProperty(service_, SERVICE_PROP_SOUND_CHANNEL, &v), -1);
  DvbPmtManager *pmt = realPmt();
  pmt->audio_mode = 3;
  EXPECT_EQ(get<uint8_t>(SERVICE_PROP_SOUND_CHANNEL), 3);
  // The PAT's list and the service's stored pointer both refer to this PMT. Both are cleared so
  // that neither teardown nor a later property call meets a deleted object.
  pat()->pmts.clear();
  DvbPmtManager_delete(pmt);
  service_->pmt = nullptr;
  setOperator(2);
  EXPECT_EQ(get<uint8_t>(SERVICE_PROP_SOUND_CHANNEL), 2);
  setOperator(16);
  // Operator 16 answers 0 even though the record still holds sound channel 2, and likewise for the
  // volume of 40 below.
  EXPECT_EQ(get<uint8_t>(SERVICE_PROP_SOUND_CHANNEL), 0);
  service_->volume = 40;
  EXPECT_EQ(get<uint8_t>(SERVICE_PROP_VOLUME), 0);
  setOperator(24);
  EXPECT_EQ(get<uint8_t>(SERVICE_PROP_VOLUME), 40);

  // Id 62: operator 3 without a service name prefers "chi", then "eng".
  setOperator(3);
  DVBC_FREE(service_->serviceName);
  // The name belongs to the record, so its replacement comes from the same allocator. It is an
  // empty string and not null, which is the state the name rule is tested with.
  service_->serviceName = DVBC_STRDUP("");
  // No name is stored for "fre", so the Chinese one is taken. The upper-case "ENG" in the next
  // check finds "eng", so the comparison ignores case.
  EXPECT_STREQ(get<const char *>(SERVICE_PROP_NAME_BY_LANGUAGE, "fre"), "Chi");
  EXPECT_STREQ(get<const char *>(SERVICE_PROP_NAME_BY_LANGUAGE, "ENG"), "Engl");
  setOperator(16);
  EXPECT_STREQ(get<const char *>(SERVICE_PROP_NAME_BY_LANGUAGE, "fre"), "");
  setOperator(2);
  DVBC_FREE(service_->serviceName);
  service_->serviceName = DVBC_STRDUP("Own");
  EXPECT_STREQ(get<const char *>(SERVICE_PROP_NAME_BY_LANGUAGE, "CHI"), "Own");
}

TEST_F(DvbSdtProperty, BouquetIdsLanguagesAndExtraIdsStayWithinTheirLimits) {
  uint16_t out[40] = {8};
  ASSERT_EQ(SDTService_getProperty(service_, SERVICE_PROP_BOUQUET_ID, out), 0);
  EXPECT_EQ(out[0], 0) << "no bouquet ids and no BAT";
  // A last argument of 1 adds an id, while value 0 with 0 further down empties the list. The call
  // returns 0 even for the id that no longer fits, so success does not mean it was stored.
  for (uint16_t id = 1; id <= 33; ++id) EXPECT_EQ(SDTService_setProperty(service_, SERVICE_PROP_BOUQUET_ID, id, 1), 0);
  EXPECT_EQ(service_->numBouquetIds, 32) << "a 33rd changes nothing";
  SDTService_setProperty(service_, SERVICE_PROP_BOUQUET_ID, 3, 1);
  EXPECT_EQ(service_->numBouquetIds, 32);
  out[0] = 4;
  ASSERT_EQ(SDTService_getProperty(service_, SERVICE_PROP_BOUQUET_ID, out), 0);
  EXPECT_EQ(out[0], 4) << "at most the number wanted";
  EXPECT_EQ(out[4], 4);
  EXPECT_EQ(out[5], 0) << "nothing past what was wanted";
  SDTService_setProperty(service_, SERVICE_PROP_BOUQUET_ID, 0, 0);
  EXPECT_EQ(service_->numBouquetIds, 0);
  // With the record's list empty, the ids are collected from the BAT. Bouquet 0x71 lists service
  // 0x999 instead of 0x101, so 0x70 is the single match.
  si_->batManager = tag("bat");
  NitBat::bouquets[0x70] = {{0x10, 0x20, 0x101, 1}};
  NitBat::bouquets[0x71] = {{0x10, 0x20, 0x999, 1}};
  out[0] = 8;
  ASSERT_EQ(SDTService_getProperty(service_, SERVICE_PROP_BOUQUET_ID, out), 0);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 0x70);

  // 40 multilingual names: 32 codes.
  Bytes names;
  // An entry is a three-letter code from l10 to l49, an empty provider and a one-letter name. The
  // 240 bytes still fit the one-byte length of a descriptor.
  for (int i = 0; i < 40; ++i) names = concat({names, text("l" + std::to_string(10 + i)), {0}, {1}, text("n")});
  const Bytes loop = descriptor(0x5D, names);  // 40 entries of 6 bytes
  SDTService_parseDesc(service_, loop.data(), static_cast<int>(loop.size()));
  // The count is 40 and not 42: the new descriptor replaces the two names parsed in SetUp.
  ASSERT_EQ(service_->numNames, 40);
  char text[256];
  std::memset(text, 'x', sizeof text);
  ASSERT_EQ(SDTService_getProperty(service_, SERVICE_PROP_NAME_LANGUAGES, text), 0);
  // The codes are joined without separators, which gives 96 characters. The terminator sits at
  // index 96, so index 97 is the first byte that must be untouched.
  const size_t expected = 32 * 3;
  EXPECT_EQ(std::strlen(text), expected);
  EXPECT_EQ(text[expected + 1], 'x');

  // 30 extra ids: 20 given, and the count says so.
  DVBC_FREE(service_->extraIds);
  // The array is owned by the record and has to come from the dvbcore heap, as the one it replaces
  // was released there.
  service_->extraIds = static_cast<uint16_t *>(DVBC_MALLOC(30 * sizeof(uint16_t)));
  for (int i = 0; i < 30; ++i) service_->extraIds[i] = static_cast<uint16_t>(100 + i);
  service_->numExtraIds = 30;
  // This count and the id list must share the limit of 20, because a caller sizes its array by the
  // count. The last id given is 100 + 19 = 119.
  EXPECT_EQ(get<int32_t>(SERVICE_PROP_EXTRA_COUNT), 20);
  uint16_t extra[32];
  std::fill(std::begin(extra), std::end(extra), 0xEEEE);
  ASSERT_EQ(SDTService_getProperty(service_, SERVICE_PROP_EXTRA_IDS, extra), 0);
  EXPECT_EQ(extra[19], 119);
  EXPECT_EQ(extra[20], 0xEEEE);
}

TEST_F(DvbSdtProperty, CatDeliveryAndOwnerLookups) {
  uint16_t v[8] = {8};
  ASSERT_EQ(SDTService_getProperty(service_, SERVICE_PROP_EMM_PIDS, v), 0);
  EXPECT_EQ(v[0], 2);
  EXPECT_EQ(v[2], 0x101);
  // The previous answer replaced the capacity with the count 2, so it has to be set again before
  // the array is reused.
  v[0] = 8;
  ASSERT_EQ(SDTService_getProperty(service_, SERVICE_PROP_CA_SYSTEM_IDS, v), 0);
  EXPECT_EQ(v[1], 0x4A02);
  const uint16_t emm[] = {1, 0x222};
  EXPECT_EQ(SDTService_setProperty(service_, SERVICE_PROP_EMM_PIDS, reinterpret_cast<uintptr_t>(emm), 0), 0);
  // One entry where there were two: the setter replaces the list, and it does so in the fixture's
  // own CAT.
  EXPECT_EQ(cat_->numEntries, 1);
  EXPECT_EQ(cat_->emmPids[0], 0x222);

  DeliverySystem d{};
  d.type = DVB_DELIVERY_CABLE;
  d.frequency = 0x03300000;
  d.symbol_rate = 0x0068750;
  d.modulation = 3;
  DvbTSManager_setDeliverySystem(ts_, &d);
  // The numbers come back exactly as they stand in the delivery system, with no conversion of the
  // frequency or symbol rate.
  EXPECT_EQ(get<uint32_t>(SERVICE_PROP_FREQUENCY), 0x03300000u);
  EXPECT_EQ(get<uint32_t>(SERVICE_PROP_SYMBOL_RATE), 0x0068750u);
  EXPECT_EQ(get<uint32_t>(SERVICE_PROP_MODULATION), 3u);

  // A record without an owner: found by its ids through the NIT, else -2 for 25, 26 and 40.
  SDTService *loose = SDTService_new(si_);
  loose->originalNetworkId = 0x10;
  loose->transportStreamId = 0x20;
  ASSERT_EQ(SDTService_getProperty(loose, SERVICE_PROP_EMM_PIDS, v), 0);
  // The owner that was found is written into the record. It is cleared next, because a stored
  // owner would hide the changed transport_stream_id 0x21, which the NIT does not know.
  EXPECT_EQ(loose->owner, sdt());
  loose->owner = nullptr;
  loose->transportStreamId = 0x21;
  EXPECT_EQ(SDTService_getProperty(loose, SERVICE_PROP_EMM_PIDS, v), -2);
  EXPECT_EQ(SDTService_getProperty(loose, SERVICE_PROP_BOUQUET_ID, v), -2);
  EXPECT_EQ(SDTService_setProperty(loose, SERVICE_PROP_CA_SYSTEM_IDS, reinterpret_cast<uintptr_t>(emm), 0), -2);
  // Starting at 7 shows that the 0 is really written when there is no transport stream.
  uint32_t f = 7;
  EXPECT_EQ(SDTService_getProperty(loose, SERVICE_PROP_FREQUENCY, &f), 0);
  EXPECT_EQ(f, 0u) << "no TS: 0";
  // This record was created directly and is in no manager's list, so the test has to delete it.
  SDTService_delete(loose);
}

TEST_F(DvbSdtProperty, ABrokenMagicAnswersMinusThreeWhenTheCheckIsOn) {
  uint8_t saved[4];
  std::memcpy(saved, service_->magic, 4);
  const uint8_t dead[4] = {0xF5, 0xF6, 0xF7, 0xF8};
  std::memcpy(service_->magic, dead, 4);  // a live record whose magic the test breaks
  int32_t v = 0;
  EXPECT_EQ(SDTService_getProperty(service_, SERVICE_PROP_TYPE, &v), 0) << "check off";
  configure("dvb-check-service-magic = yes\n");
  // The new configuration text takes effect when the settings are read again, so both calls are
  // needed here and at the end.
  DVBSetting_init();
  EXPECT_EQ(SDTService_getProperty(service_, SERVICE_PROP_TYPE, &v), -3);
  EXPECT_EQ(SDTService_setProperty(service_, SERVICE_PROP_TYPE, 1, 0), -3);
  EXPECT_TRUE(logged("[SDTService_getProperty] try to use a invalid service handle!!!"));
  EXPECT_TRUE(logged("[SDTService_setProperty] try to use a invalid service handle!!!"));
  std::memcpy(service_->magic, saved, 4);
  EXPECT_EQ(SDTService_getProperty(service_, SERVICE_PROP_TYPE, &v), 0);
  // Settings outlive the test, so the check is switched off again for the tests that follow.
  configure("");
  DVBSetting_init();
}

}  // namespace
