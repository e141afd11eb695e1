// DVB, cable and delivery addresses and carousel file downloads with a real SI manager, NIT
// manager, TS handles and SDTs (the DSM-CC manager a recording double): the rewrites into
// carousel addresses with their 1090 messages, refusals during a search, carousel files and
// 1063, the delivery address parser, the conversion on the current TS, and downloads served
// or failed when the real hidden manual search made for them ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "configure.h"
#include "dvb_pat.h"
#include "dvb_pmt.h"
#include "dvb_pmt_support.h"
#include "dvb_sdt_property.h"
#include "dvb_search.h"
#include "dvb_si_engine_env.h"
#include "dvb_si_url.h"
#include "dvb_tuner_double.h"
#include "dvbcore_interface.h"

namespace dvbtest {
namespace {

// Frequencies are kept as their decimal digits written in hexadecimal with one extra digit at the
// end: 307000 kHz in an address becomes 0x03070000, not the binary number 307000. Symbol rates
// follow the same scheme, so 6875 becomes 0x68750.
constexpr uint32_t k307 = 0x03070000, k259 = 0x02590000;

// The DSM-CC manager's downloads and carousel files.
struct Dsmcc {
  static inline std::vector<std::string> downloads;
  static inline std::vector<U> timeouts;
  static inline int opens = 0;
  static void reset() {
    downloads.clear();
    timeouts.clear();
    opens = 0;
  }
  // The address is recorded before the result is worked out, so the first accepted download
  // returns 40 + 1 = 41, the value the test of a known stream expects. Flags other than -1 make
  // the start fail, although the address is still recorded.
  static intptr_t start(const char *address, uintptr_t, uintptr_t, int flags, void *) {
    downloads.push_back(address);
    return flags == -1 ? 40 + static_cast<intptr_t>(downloads.size()) : -1;
  }
  static int setProperty(intptr_t, int kind, uintptr_t value) {
    if (kind == 1) timeouts.push_back(value);
    return 0;
  }
  static int parseUrl(const char *address, uint16_t ids[4]) {
    unsigned a, b, c, d = 0;
    if (std::sscanf(address, "dvb://%x.%x.%x.%x", &a, &b, &c, &d) < 3) return -1;
    ids[0] = static_cast<uint16_t>(a);
    ids[1] = static_cast<uint16_t>(b);
    ids[2] = static_cast<uint16_t>(c);
    ids[3] = static_cast<uint16_t>(d);
    return 0;
  }
  // Handles are the running count of opens, so a test can tell from the next handle whether a
  // refused address got as far as this call.
  static int open(void *, const char *, int) { return ++opens; }
  static int send(void *, int, const char *) { return 1; }
  static int poll(void *, int) { return 1; }
  static int ready(void *, int) { return 1; }
  static int close(void *, int) { return 0; }
};

// Of the four arguments the first and the last are kept. The first is the handle passed to
// DvbSiManager_fileDownload, which lets a test check whose download failed.
struct Callbacks {
  static inline std::vector<std::pair<U, U>> calls;  // (handle, status)
  static int record(uintptr_t handle, uintptr_t, uintptr_t, uintptr_t status) {
    calls.push_back({handle, status});
    return 0;
  }
};

class AddressTest : public SiEngineTest {
 protected:
  // The recorders are static and outlive a test, so they are emptied first. The DSM-CC functions
  // go into parts_ before setup() starts the engine, and a derived fixture can still change parts_
  // at the start of its own setup().
  void SetUp() override {
    startDoubles();
    Dsmcc::reset();
    Callbacks::calls.clear();
    Tuner::calls.clear();
    install(parts_);
    setup();
  }
  virtual void setup() {
    startEngine(&out_);
    // A fatal assertion inside startEngine() leaves just that function. Without this check the
    // lines below would go on to use si_ after a failed start.
    if (HasFatalFailure()) return;
    si_->psi = Tuner::table();
    si_->tunerHandle = Tuner::handle();
    services();
    // Adding the streams and their tables may itself leave records and messages. Both lists are
    // emptied last, so that a test counts what its own calls cause.
    Recorder::clear();
    sent().clear();
  }
  void TearDown() override { stopEngine(); }
  static void install(DvbSiPartsNeighbour &p) {
    p.dsmccDownloadStart = Dsmcc::start;
    p.dsmccDownloadSetProperty = Dsmcc::setProperty;
    p.dsmccParseDvbUrl = Dsmcc::parseUrl;
    p.dsmccOpen = Dsmcc::open;
    p.dsmccSend = Dsmcc::send;
    p.dsmccPoll = Dsmcc::poll;
    p.dsmccFileReady = Dsmcc::ready;
    p.dsmccClose = Dsmcc::close;
  }
  DvbTSManager *known(uint16_t onid, uint16_t tsid, uint32_t frequency) {
    // The delivery is added with the search mode at 0, and the mode found on entry is put back
    // afterwards, so the helper leaves no trace in the search state. The frequency is given in the
    // digit form of k307.
    const int32_t mode = PartsDouble::searchValues[1];
    setSearchMode(0);
    const DeliverySystem d = cable(frequency, onid, tsid);
    DvbTSManager *ts = addDelivery(nit_, onid, tsid, 0x2001, &d, 0);
    setSearchMode(mode);
    return ts;
  }
  // The TS's actual SDT with the services, and its PAT and PMTs: each service's PMT carries
  // an object carousel stream (0x0B) whose stream identifier gives the carousel's tag.
  static void receiveSdt(DvbTSManager *ts, uint16_t onid, uint16_t tsid,
                         const std::vector<std::pair<uint16_t, uint8_t>> &services) {
    std::vector<Svc> list;
    std::vector<std::pair<uint16_t, uint16_t>> programs;
    for (const auto &[sid, tag] : services) {
      list.push_back({sid, serviceDescriptor(1, text("P"), text("S"))});
      // The PMT PIDs follow the order of the list: the size is taken before the entry is added, so
      // the first service gets 0x100 and the second 0x101.
      programs.push_back({sid, static_cast<uint16_t>(0x100 + programs.size())});
    }
    const Bytes section = sdtSection(0x42, tsid, onid, 1, 0, 0, list);
    DvbSdtManager *sdt = DvbTSManager_getSdt(ts);
    DvbSdtManager_setProperty(sdt, 1, 1);
    DvbSdtManager_parseSection(sdt, section.data(), static_cast<int>(section.size()));
    auto *pat = static_cast<DvbPatManager *>(DvbTSManager_getPat(ts));
    ASSERT_NE(pat, nullptr);
    const Bytes patSection = tsw::pat(tsid, 1, programs);
    DvbPatManager_parse(pat, patSection.data(), static_cast<int>(patSection.size()));
    for (const auto &[sid, tag] : services) {
      DvbPmtManager *pmt = DvbPatManager_getPmtByProgramNumber(pat, sid);
      ASSERT_NE(pmt, nullptr) << sid;
      // Descriptor 0x52 is the stream identifier that holds the tag, and 0x13 the carousel
      // identifier, here carousel 1 with format 0. The stream's PID also depends on the tag: tag 5
      // gives PID 0x305.
      const Bytes carousel = concat({descriptor(0x52, {tag}), descriptor(0x13, {0, 0, 0, 1, 0})});
      const Bytes pmtBytes = pmtSection(sid, 1, 0x200, {}, {{0x02, 0x200, {}}, {0x0B, static_cast<uint16_t>(0x300 + tag), carousel}});
      DvbPmtManager_parse(pmt, pmtBytes.data(), static_cast<int>(pmtBytes.size()));
      // With 0xFFFF for both the network and the stream id, the lookup has to find the service by
      // its service id alone, whatever ids the section carried.
      SDTService *s = DvbSdtManager_getService(sdt, 0xFFFF, 0xFFFF, sid);
      ASSERT_NE(s, nullptr);
      // The address tests expect this tag in the rewritten addresses. Checking it here makes a
      // broken PAT, PMT or SDT set-up fail at its cause and not later as a wrong address.
      uint16_t got = 0;
      SDTService_getProperty(s, 7, &got);
      ASSERT_EQ(got, tag) << "the carousel's component tag through the service";
    }
  }
  // Network 1: TS 2 at 307 MHz with services 3 (tag 5) and 10 (tag 7), TS 4 at 259 MHz with
  // service 0x10 (tag 9); the current TS is TS 2.
  virtual void services() {
    ts2_ = known(1, 2, k307);
    ts4_ = known(1, 4, k259);
    receiveSdt(ts2_, 1, 2, {{3, 5}, {10, 7}});
    receiveSdt(ts4_, 1, 4, {{0x10, 9}});
    lockedOn(ts2_);
  }
  DvbTSManager *ts2_ = nullptr, *ts4_ = nullptr;
};

TEST_F(AddressTest, DvbAndCableAddressesBecomeCarouselAddresses) {
  struct Row {
    const char *source;
    int length;
    int result;
    const char *destination;  // "" when not written
    int message1090;          // -1: none
  } rows[] = {
      {"dvb://1.2.3/index.htm", 64, 1, "dvb://1.2.3.5/index.htm", -1},
      {"DVB://1.2.3/index.htm", 64, 1, "dvb://1.2.3.5/index.htm", -1},
      {"dvb://1.2.10/x", 64, 1, "dvb://1.2.a.7/x", -1},  // no hexadecimal service 0x10 on TS 2: decimal 10
      {"dvb://1.2.3.6/a", 64, 1, "dvb://1.2.3.6/a", -1}, // the tag given names the service's other carousel
      {"dvb://1.2.3.C/a", 64, 1, "dvb://1.2.3.c/a", -1},
      {"dvb://1.2.3.ff/a", 64, 1, "dvb://1.2.3.5/a", -1}, // no usable tag given: the service's own
      {"dvb://1.2.3.0/a", 64, 1, "dvb://1.2.3.5/a", -1},
      {"dvb://1.2.3.100/a", 64, 1, "dvb://1.2.3.5/a", -1}, // wider than a tag
      {"dvb://ffff.ffff.3.6/a", 64, 1, "dvb://1.2.3.6/a", -1},
      {"dvb://1.2.99.6/x", 64, 0, "", -1},               // an unknown service is not rewritten
      {"dvb://ffff.ffff.3/a", 64, 1, "dvb://1.2.3.5/a", -1},
      {"dvb://1.2.3", 64, 1, "dvb://1.2.3.5", -1},
      {"dvb://IP/stream", 64, 1, "dvb://IP/stream", -1},
      {"dvb://1.2.99/x", 64, 0, "", -1},
      {"dvb://1.2", 64, 1, "", -1},
      {"dvb://1.2.3?x", 64, 1, "", -1},
      {"dvb://1.2.3/index.htm", 10, 1, "", -1},   // too small a destination is not written
      {"dvb://zz.yy.xx/", 64, 1, "", -1},
      {"cable://id@0x10/index.htm", 64, 1, "dvb://1.4.10.9/index.htm", 0},
      {"cable://id@16", 64, 0, "", 16},            // no path and no applications
      {"cable://id@3/a.htm", 64, 1, "dvb://1.2.3.5/a.htm", 0},
      {"cable://id@99/x.htm", 64, 1, "", -1},
      {"cable://id@3/a.htm", 20, 0, "", -1},
      {"cable://id@", 64, 0, "", -1},             // shorter than 12 characters
      {"http://host/x", 64, 0, "", -1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.source << " into " << r.length);
    sent().clear();
    char out[80];
    // The buffer is zeroed for each row, so a destination that was not written reads as the empty
    // string the row expects.
    std::memset(out, 0, sizeof out);
    EXPECT_EQ(DvbSiManager_disposeURL(r.source, out, r.length), r.result);
    EXPECT_STREQ(out, r.destination);
    const auto messages = sentWith(1090);
    if (r.message1090 < 0) {
      EXPECT_TRUE(messages.empty());
    } else {
      // The count is a fatal check because the next line indexes the first message. A failure here
      // also ends the remaining rows.
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].param, static_cast<U>(r.message1090));
    }
  }
  char out[8];
  EXPECT_EQ(DvbSiManager_disposeURL(nullptr, out, 8), 0);
  EXPECT_EQ(DvbSiManager_disposeURL("dvb://1.2.3/", nullptr, 8), 0);
  // The "dvbcore" slot answers the same.
  using Slot = uintptr_t (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
  char viaSlot[64] = {};
  // A slot takes six pointer-sized arguments whatever its function needs. The address, buffer and
  // length fill the first three and the rest are passed as 0.
  const auto slot = reinterpret_cast<Slot>(DvbCoreInterface[26]);
  EXPECT_EQ(slot(reinterpret_cast<uintptr_t>("dvb://1.2.3/i.htm"), reinterpret_cast<uintptr_t>(viaSlot), 64, 0, 0, 0),
            1u);
  EXPECT_STREQ(viaSlot, "dvb://1.2.3.5/i.htm");
}

TEST_F(AddressTest, DeliveryAddressesStartAManualSearchUnlessRefused) {
  char out[64] = {};
  // The part up to the slash has 33 characters and the file name 230, 263 in all. Everything else
  // in the address is valid, so the length is the one reason for the refusal.
  const std::string overlong = "delivery://307000.6875.64QAM.3.5/" + std::string(230, 'f');
  struct Row {
    const char *name;
    std::string source;
    int search;
    int result;
    bool queued;
  } rows[] = {
      {"during a search", "delivery://307000.6875.64QAM.3.5/a", 1, -4, false},
      {"259 characters", overlong, 0, -3, false},
      {"a modulation name of 24 characters", "delivery://307000.6875." + std::string(24, 'Q') + ".3.5/a", 0, -3,
       false},
      {"a modulation name without its '.'", "delivery://307000.6875.64QAM/a", 0, -3, false},
      {"frequency 0", "delivery://0.6875.64QAM.3.5/a", 0, -1, false},
      {"a good address", "delivery://307000.6875.64QAM.3.5/a", 0, 0, true},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    setSearchMode(r.search);
    Recorder::clear();
    // The queue is not emptied between rows, so each row compares the change in the count and not
    // the count itself.
    const int before = dvbsi_downloadCount(si_);
    EXPECT_EQ(DvbSiManager_disposeURL(r.source.c_str(), out, sizeof out), r.result);
    EXPECT_EQ(dvbsi_downloadCount(si_) - before, r.queued ? 1 : 0);
  }
  // The accepted row has already left one entry in the queue. The loop below can add the rest
  // because the search double does not report a search in progress after a request. In
  // DownloadTest, with the real search, a second request is refused with -4.
  setSearchMode(0);
  // The queue holds 16 entries; beyond, the address is refused and no search is started.
  while (dvbsi_downloadCount(si_) < DVB_DOWNLOAD_QUEUE_MAX)
    ASSERT_EQ(DvbSiManager_disposeURL("delivery://307000.6875.64QAM.3.5/a", out, sizeof out), 0);
  // The log is emptied once the queue is full, so the single message counted below belongs to the
  // request that is one too many.
  sdktest::Capture::clear();
  EXPECT_EQ(DvbSiManager_disposeURL("delivery://307000.6875.64QAM.3.5/a", out, sizeof out), -1);
  EXPECT_EQ(dvbsi_downloadCount(si_), DVB_DOWNLOAD_QUEUE_MAX);
  EXPECT_EQ(countLogged("16 requests wait already: request refused"), 1);
}

TEST_F(AddressTest, CarouselFilesAndTheCarouselIds) {
  EXPECT_EQ(DvbSiManager_openFile(si_, "dvb://current/a"), -4);
  EXPECT_EQ(DvbSiManager_openFile(si_, "dvb://1.2.3.5/index.htm"), 1);
  EXPECT_EQ(DvbSiManager_openFile(si_, "dvb://1.2.3.5/other.htm"), 2);
  ASSERT_EQ(sentWith(1063).size(), 1u) << "the same service twice: one 1063";
  EXPECT_EQ(DvbSiManager_openFile(si_, "dvb://1.2.a.7/x"), 3);
  EXPECT_EQ(sentWith(1063).size(), 2u);
  EXPECT_EQ(DvbSiManager_openFile(si_, "dvb://cache/x"), 4);
  EXPECT_EQ(sentWith(1063).size(), 2u) << "the cache names no carousel";
  EXPECT_EQ(si_->carouselIds[2], 10);
  EXPECT_EQ(DvbSiManager_closeFile(si_, 3), 0);
  EXPECT_EQ(DvbSiManager_openFile(si_, nullptr), -1);
}

// The DSM-CC manager's opens, recorded; it has an object carousel for every request and no
// data carousel.
std::vector<DvbCarouselOpenRequest> g_opens;
void *recordOpen(void *, const DvbCarouselOpenRequest *r) {
  // The request is copied, because the test examines it after the call has returned. The address
  // of the static variable merely serves as a controller that is not null.
  g_opens.push_back(*r);
  static int controller;
  return r->type == 6 ? &controller : nullptr;
}

TEST_F(AddressTest, CarouselsOpenOnTheDsmccManagerByTheirBroadcastIds) {
  g_opens.clear();
  // The entries are static so that the pointer handed over stays valid after this function
  // returns. They are withdrawn near the end of the test, so that other tests do not reach
  // recordOpen.
  static DvbPmtCarouselEntries entries{};
  entries.open = recordOpen;
  dvbpmt_setCarouselEntries(&entries);
  struct Case {
    int broadcastId;
    uint32_t transactionId;
    uint8_t tag;
    int expected;
    int type;  // of the request the manager got, 0 for none
  } cases[] = {
      {7, 1, 5, 0, 6},   // object carousel, opened
      {7, 0, 0, 0, 6},   // a tag of 0 is logged and goes on
      {6, 0, 5, -1, 5},  // data carousel, the manager opened none
      {8, 0, 5, -3, 0},  // unknown broadcast id
      {7, 2, 5, -2, 0},  // transaction id of 2 or more
  };
  for (const Case &c : cases) {
    // The trace number joins the two ids that tell the cases apart: broadcast id 7 with
    // transaction id 2 shows as 702.
    SCOPED_TRACE(c.broadcastId * 100 + static_cast<int>(c.transactionId));
    g_opens.clear();
    EXPECT_EQ(DvbSiManager_openCarousel(1, 2, 3, c.tag, 0x300, c.broadcastId, c.transactionId), c.expected);
    // A type of 0 marks the cases refused before the manager is asked. The data carousel case
    // differs: its request arrives as type 5 and the -1 comes from the null that recordOpen
    // returns.
    if (!c.type) {
      EXPECT_TRUE(g_opens.empty());
      continue;
    }
    ASSERT_EQ(g_opens.size(), 1u);
    const DvbCarouselOpenRequest &r = g_opens[0];
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.tableId, 0x3B);
    EXPECT_EQ(r.pid, 0x300);
    EXPECT_EQ((std::vector<int>{r.originalNetworkId, r.transportStreamId, r.serviceId, r.componentTag}),
              (std::vector<int>{1, 2, 3, c.tag}));
    EXPECT_EQ(r.transactionId, c.transactionId);
    EXPECT_EQ(r.frequency, 0u);
    EXPECT_EQ(r.descriptor, nullptr);
  }
  // Without a DSM-CC manager's entry nothing opens.
  dvbpmt_setCarouselEntries(nullptr);
  EXPECT_EQ(DvbSiManager_openCarousel(1, 2, 3, 5, 0x300, 7, 0), -1);
  // Nor without an SI manager.
  DvbSiManager_delete(si_);
  // The manager has just been deleted, so the fixture's pointer is cleared before TearDown() runs
  // stopEngine().
  si_ = nullptr;
  EXPECT_EQ(DvbSiManager_openCarousel(1, 2, 3, 5, 0x300, 7, 0), -4);
}

TEST_F(AddressTest, DeliveryAddressesParse) {
  // Fields that were not reached hold all ones, and the file is null. A result of 1 means the
  // modulation was read but the service or tag is missing, while -3 means the text ended or broke
  // off before that. An unknown modulation such as OFDM is no error and gives 0.
  struct Row {
    const char *address;
    int result;
    uint32_t frequency, symbolRate;
    int modulation, serviceId, tag;
    const char *file;
  } rows[] = {
      {"delivery://307000.6875.64QAM.101.12/app/index.htm", 0, 0x3070000, 0x68750, 3, 101, 12, "app/index.htm"},
      {"delivery://307000", -3, 0x3070000, 0xFFFFFFFF, 255, 0xFFFF, 255, nullptr},
      {"delivery://307000.6875.qpsk.1.2/f", 0, 0x3070000, 0x68750, 11, 1, 2, "f"},
      {"delivery://307000.6875.8psk.1.2/f", 0, 0x3070000, 0x68750, 10, 1, 2, "f"},
      {"delivery://307000.6875.64-qam.1.2/f", 0, 0x3070000, 0x68750, 3, 1, 2, "f"},
      {"delivery://307000.6875.256QAM.1.2", 0, 0x3070000, 0x68750, 5, 1, 2, ""},
      {"delivery://307000.6875.OFDM.1.2/f", 0, 0x3070000, 0x68750, 0, 1, 2, "f"},
      {"delivery://307000.6875.64QAM/a.b", -3, 0x3070000, 0x68750, 255, 0xFFFF, 255, nullptr},
      {"delivery://307000.6875.64QAM.", 1, 0x3070000, 0x68750, 3, 0xFFFF, 255, nullptr},
      {"delivery://307000.6875.64QAM.101", 1, 0x3070000, 0x68750, 3, 101, 255, nullptr},
      {"delivery://", -2, 0xFFFFFFFF, 0xFFFFFFFF, 255, 0xFFFF, 255, nullptr},
      {"dvb://1.2.3.4/x", -2, 0xFFFFFFFF, 0xFFFFFFFF, 255, 0xFFFF, 255, nullptr},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.address);
    // The starting values differ from the markers for absent fields, so a parser that returned
    // early without setting its outputs would be noticed.
    uint32_t f = 1, s = 1;
    uint8_t m = 1, tag = 1;
    uint16_t sid = 1;
    const char *file = "x";
    EXPECT_EQ(dvb_parse_oc_delivery(r.address, &f, &s, &m, &sid, &tag, &file), r.result);
    EXPECT_EQ(f, r.frequency);
    EXPECT_EQ(s, r.symbolRate);
    EXPECT_EQ(m, r.modulation);
    EXPECT_EQ(sid, r.serviceId);
    EXPECT_EQ(tag, r.tag);
    if (r.file) EXPECT_STREQ(file, r.file);
    else EXPECT_EQ(file, nullptr);
  }
  EXPECT_EQ(dvb_parse_oc_delivery(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
}

TEST_F(AddressTest, DeliveryAddressesOfTheCurrentStreamConvert) {
  // Service and tag are decimal in a delivery address and hexadecimal in the result, so tag 12
  // becomes c. The tag comes from the address and is not compared with the service's own, which is
  // 5 here.
  struct Row {
    const char *address;
    int result;
    const char *out;
  } rows[] = {
      {"delivery://307000.6875.64QAM.3.12/app/index.htm", 0, "dvb://1.2.3.c/app/index.htm"},
      {"delivery://307010.6875.64QAM.3.12/app/index.htm", -1, ""},  // 10 kHz away from the current TS
      {"delivery://259000.6875.64QAM.16.12/x", -1, ""},             // not the current TS
      {"delivery://307000.6875.64QAM.99.12/x", -1, ""},             // no such service
      {"delivery://307000.6875.64QAM.0.12/x", -1, ""},
      {"delivery://307000.6875.64QAM", -3, ""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.address);
    char out[DVB_CONVERTED_ADDRESS_SIZE] = {};
    EXPECT_EQ(convert_delivery_to_dvb(r.address, out), r.result);
    EXPECT_STREQ(out, r.out);
  }
}

TEST_F(AddressTest, ADownloadOnAKnownStreamStartsAtOnceAndDuringASearchIsRefused) {
  // The current stream is the one at 307 MHz, yet no search is needed, since the stream at 259 MHz
  // is already known with service 16, written 10 in hexadecimal. The result 41 is the handle from
  // Dsmcc::start, not a queue number.
  EXPECT_EQ(DvbSiManager_fileDownload("delivery://259000.6875.64QAM.16.12/app/a.zip", 7, 8, 5000,
                                      Callbacks::record),
            41);
  ASSERT_EQ(Dsmcc::downloads.size(), 1u);
  EXPECT_EQ(Dsmcc::downloads[0], "dvb://1.4.10.c/app/a.zip") << "any TS known on the frequency";
  EXPECT_EQ(Dsmcc::timeouts, std::vector<U>{5000});
  setSearchMode(1);
  EXPECT_EQ(DvbSiManager_fileDownload("delivery://259000.6875.64QAM.16.12/app/a.zip", 7, 8, 5000,
                                      Callbacks::record),
            -4);
  EXPECT_EQ(dvbsi_downloadCount(si_), 0);
  setSearchMode(0);
  EXPECT_EQ(DvbSiManager_fileDownload("delivery://0.6875.64QAM.16.12/a", 7, 8, 0, Callbacks::record), -1);
  EXPECT_EQ(DvbSiManager_fileDownload(("delivery://259000.6875.64QAM.16.12/" + std::string(240, 'a')).c_str(), 7,
                                      8, 0, Callbacks::record),
            -3);
  // A seventeenth request waiting is refused, and nothing is tuned for it.
  for (int i = 0; i < DVB_DOWNLOAD_QUEUE_MAX; ++i)
    ASSERT_EQ(dvbsi_queueDownload(si_, "delivery://400000.6875.64QAM.1.2/a", 0, 0, 0, nullptr), 0);
  // Cleared after the queue was filled, so an empty list at the end shows that the refused request
  // itself tuned nothing. Its frequency, 410 MHz, belongs to no known stream, so it could not have
  // been served at once.
  Tuner::calls.clear();
  EXPECT_EQ(DvbSiManager_fileDownload("delivery://410000.6875.64QAM.1.2/a", 7, 8, 0, Callbacks::record), -1);
  EXPECT_EQ(dvbsi_downloadCount(si_), DVB_DOWNLOAD_QUEUE_MAX);
  EXPECT_TRUE(Tuner::calls.empty());
}

// ---- Downloads that wait for the hidden manual search ----

class DownloadTest : public AddressTest {
 protected:
  void setup() override {
    // The search double is taken out before the base class starts the engine, so the real search
    // part runs and its mode, refusals and end can be observed.
    parts_.search = DvbSiPart{};
    parts_.searchGetProperty = nullptr;
    parts_.searchSetProperty = nullptr;
    AddressTest::setup();
  }
  void services() override {
    // The stream at 259 MHz is left out on purpose: a download from there finds no known stream
    // and has to wait for a search.
    ts2_ = known(1, 2, k307);
    receiveSdt(ts2_, 1, 2, {{3, 5}});
    lockedOn(ts2_);
  }
  void tick() { DvbSiManager_proc(si_, 0, 0, 0); }
  // The tuner's answer is 1009 for a lock and 1010 for none. It carries the id of the tune request
  // in force at the moment of the call, so it must follow the tick that makes the tune.
  void answer(bool locked) { DvbSiManager_proc(si_, locked ? 1009 : 1010, DvbSiManager_getTuneRequestId(si_), 0); }
  // Runs the hidden manual search to its end: tuned, the stream's SDT given (when `sid`), and
  // the outcome set as the table reception would.
  void runSearch(uint16_t sid, int outcome) {
    // The order matters: the first tick lets the search tune, the answer then reports the lock,
    // and the tables go to the stream that has become current. The last tick sees the outcome set
    // through property 547 and lets the waiting download be served or failed.
    tick();
    answer(true);
    if (sid) {
      DvbTSManager *ts = static_cast<DvbTSManager *>(si_->currentTS);
      ASSERT_NE(ts, nullptr);
      DvbTSManager_setIds(ts, 1, 6);  // as the stream's tables tell them
      receiveSdt(ts, 1, 6, {{sid, 4}});
    }
    DvbSiManager_setProperty(si_, 547, static_cast<uintptr_t>(outcome));
    tick();
  }
};

TEST_F(DownloadTest, AQueuedDownloadIsServedWhenItsHiddenSearchEnds) {
  const intptr_t queued =
      DvbSiManager_fileDownload("delivery://259000.6875.64QAM.33.12/app/b.zip", 7, 8, 0, Callbacks::record);
  // A queued request returns a number from another range than the DSM-CC handles: 1001 here,
  // against 41 for a download started at once.
  EXPECT_EQ(queued, 1001);
  EXPECT_EQ(DvbSiManager_searchValue(si_, 1), 2) << "a manual search";
  EXPECT_EQ(DvbSiManager_fileDownload("delivery://259000.6875.64QAM.33.12/app/c.zip", 7, 8, 0, Callbacks::record),
            -4);
  runSearch(33, 1);
  ASSERT_FALSE(sentWith(1052).empty());
  ASSERT_EQ(Dsmcc::downloads.size(), 1u);
  // The ids of the TS the search tuned, the service and component tag of the address.
  uint16_t onid = 0, tsid = 0;
  DvbTSManager_getIds(static_cast<DvbTSManager *>(si_->currentTS), &onid, &tsid);
  char want[64];
  std::snprintf(want, sizeof want, "dvb://%x.%x.21.c/app/b.zip", onid, tsid);
  EXPECT_EQ(onid, 1);
  EXPECT_EQ(Dsmcc::downloads[0], want);
  EXPECT_TRUE(Callbacks::calls.empty());
  EXPECT_EQ(dvbsi_downloadCount(si_), 0);
}

TEST_F(DownloadTest, AQueuedDownloadWhoseSearchFindsNothingFailsThroughItsCallback) {
  EXPECT_EQ(DvbSiManager_fileDownload("delivery://259000.6875.64QAM.33.12/app/b.zip", 7, 8, 0, Callbacks::record),
            1001);
  // No tables are given and the outcome is 2. The 1052 message is sent as in the successful case,
  // so the failure shows in the callback, which gets handle 7, and in the emptied queue.
  runSearch(0, 2);
  ASSERT_FALSE(sentWith(1052).empty());
  EXPECT_TRUE(Dsmcc::downloads.empty());
  ASSERT_EQ(Callbacks::calls.size(), 1u);
  EXPECT_EQ(Callbacks::calls[0], (std::pair<U, U>{7, DVB_DOWNLOAD_FAILED}));
  EXPECT_EQ(dvbsi_downloadCount(si_), 0);
}

TEST_F(DownloadTest, AQueuedDownloadFailsWhenItsTimeOutPasses) {
  sdk_testClock_hold(1);  // stepped to the millisecond before the time-out
  EXPECT_EQ(DvbSiManager_fileDownload("delivery://259000.6875.64QAM.33.12/app/b.zip", 9, 8, 3000, Callbacks::record),
            1001);
  // No tuner answer is given, so time alone ends the request. After 2999 ms it still waits, and
  // one more millisecond makes exactly 3000, which already counts as passed. The check is made in
  // the tick, not when the clock moves.
  sdk_testClock_advance(2999);
  tick();
  EXPECT_TRUE(Callbacks::calls.empty());
  sdk_testClock_advance(1);
  tick();
  ASSERT_EQ(Callbacks::calls.size(), 1u);
  EXPECT_EQ(Callbacks::calls[0], (std::pair<U, U>{9, DVB_DOWNLOAD_FAILED}));
  EXPECT_EQ(dvbsi_downloadCount(si_), 0);
}

}  // namespace
}  // namespace dvbtest
