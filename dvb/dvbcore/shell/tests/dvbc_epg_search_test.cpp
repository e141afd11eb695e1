// Programme texts and the programme search's fronts: the language choice of names and
// descriptions over records (a table of cases), and over the real EPG stack the search by name
// and by content type in the "searchProgram" mode, read back with the results' services.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "configure.h"
#include "dvbc_epg.h"
#include "dvbc_epg_stream_env.h"
#include "dvbc_lists.h"
#include "dvbc_neighbours.h"
#include "dvbc_nvod.h"
#include "dvbc_shell_env.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_user_manager.h"
#include "epg_store.h"
#include "user_db_env.h"

namespace dvbtest {
namespace {

constexpr uint32_t kChi = 0x636869, kEng = 0x656e67, kZho = 0x7a686f, kFre = 0x667265;
const std::string kNoNameChi = "\xe6\xb2\xa1\xe6\x9c\x89\xe8\x8a\x82\xe7\x9b\xae\xe5\x90\x8d\xe7\xa7\xb0";
const std::string kNoDescriptionChi = "\xe6\xb2\xa1\xe6\x9c\x89\xe8\x8a\x82\xe7\x9b\xae\xe7\xae\x80\xe4\xbb\x8b";

BrellianProgram record(std::vector<std::pair<uint32_t, std::pair<std::string, std::string>>> slots) {
  BrellianProgram r{};
  for (size_t i = 0; i < slots.size() && i < 2; ++i) {
    r.langCodes[i] = slots[i].first;
    std::snprintf(r.names[i], sizeof r.names[i], "%s", slots[i].second.first.c_str());
    std::snprintf(r.descriptions[i], sizeof r.descriptions[i], "%s", slots[i].second.second.c_str());
  }
  return r;
}

TEST(ProgrammeTexts, NamesAndDescriptionsAreChosenByLanguageWithFixedDefaults) {
  const BrellianProgram both = record({{kChi, {"chi name", ""}}, {kEng, {"eng name", "<b>abc&\""}}});
  const BrellianProgram one = record({{kEng, {"only", "text"}}});
  const BrellianProgram none = record({});
  struct Case {
    const char *what;
    const BrellianProgram *r;
    uint32_t language;
    bool description;
    std::string text;
    int isDefault;
  } cases[] = {
      {"zho finds the chi name", &both, kZho, false, "chi name", 0},
      {"eng", &both, kEng, false, "eng name", 0},
      {"fre: no name", &both, kFre, false, "no name!", 1},
      {"chi asked of an eng name", &one, kChi, false, kNoNameChi, 1},
      // Without a language and without an EPG store the requested code is 0.
      {"code 0, two languages: the second", &both, 0, false, "eng name", 0},
      {"code 0, one language", &one, 0, false, "only", 0},
      {"code 0, no language", &none, 0, false, kNoNameChi, 1},
      {"an empty chi description", &both, kChi, true, kNoDescriptionChi, 1},
      {"eng description escaped whole", &both, kEng, true, "&lt;b&gt;abc&amp;&quot;", 0},
      {"zho is not chi for descriptions", &both, kZho, true, "no information!", 1},
      {"no language at all", &none, kEng, true, kNoDescriptionChi, 1},
      {"code 0, no language: description", &none, 0, true, kNoDescriptionChi, 1},
      {"code 0, one language: description", &one, 0, true, "text", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    char buffer[64];
    std::memset(buffer, 'x', sizeof buffer);
    int isDefault = -1;
    const int result = c.description ? DVBProgram_getDescriptionByLang(c.r, c.language, buffer, sizeof buffer, &isDefault)
                                     : DVBProgram_getName(c.r, c.language, buffer, sizeof buffer, &isDefault);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(buffer, c.text);
    EXPECT_EQ(isDefault, c.isDefault);
  }
  // A null record; a small buffer cuts on a character boundary and never splits an escape.
  int isDefault = -1;
  char small[8];
  EXPECT_EQ(DVBProgram_getName(nullptr, kChi, small, sizeof small, &isDefault), 0);
  EXPECT_EQ(DVBProgram_getDescriptionByLang(nullptr, kChi, small, sizeof small, &isDefault), 0);
  EXPECT_EQ(DVBProgram_getName(&one, kChi, small, sizeof small, &isDefault), 1);
  EXPECT_EQ(std::string(small), kNoNameChi.substr(0, 6));
  EXPECT_EQ(DVBProgram_getDescriptionByLang(&both, kEng, small, 5, &isDefault), 1);
  EXPECT_EQ(std::string(small), "") << "the text's first character is markup";
  // The synopsis is escaped too.
  BrellianProgram withSynopsis{};
  std::snprintf(withSynopsis.synopsis, sizeof withSynopsis.synopsis, "a <i>b</i>");
  char synopsis[64];
  EXPECT_EQ(DVBProgram_getSynopsis(&withSynopsis, 0, synopsis, sizeof synopsis), 1);
  EXPECT_STREQ(synopsis, "a &lt;i&gt;b&lt;/i&gt;");
  EXPECT_EQ(DVBProgram_getSynopsis(nullptr, 0, synopsis, sizeof synopsis), 0);
}

// A record a page hands back need not end its fields: each text is read within its own field.
// An escape cut by the buffer drops a character it would split, never keeping half of it.
TEST(ProgrammeTexts, TextsStayWithinTheirFieldsAndEscapesCutOnWholeCharacters) {
  BrellianProgram r{};
  std::memset(r.names, 'n', sizeof r.names);
  std::memset(r.descriptions, 'd', sizeof r.descriptions);
  std::memset(r.extendedTexts, 'e', sizeof r.extendedTexts);
  std::memset(r.synopsis, 's', sizeof r.synopsis);
  r.langCodes[0] = kChi;
  r.langCodes[1] = kEng;
  char big[1024];
  int isDefault = -1;
  EXPECT_EQ(DVBProgram_getName(&r, kEng, big, sizeof big, &isDefault), 1);
  EXPECT_EQ(std::string(big), std::string(BRELLIAN_PROGRAM_NAME_SIZE, 'n'));
  EXPECT_EQ(DVBProgram_getDescriptionByLang(&r, kEng, big, sizeof big, &isDefault), 1);
  EXPECT_EQ(std::string(big), std::string(BRELLIAN_PROGRAM_DESCRIPTION_SIZE, 'd'));
  EXPECT_EQ(DVBProgram_getSynopsis(&r, 0, big, sizeof big), 1);
  EXPECT_EQ(std::string(big), std::string(BRELLIAN_PROGRAM_SYNOPSIS_SIZE, 's'));

  const BrellianProgram cut = record({{kChi, {"n", "<\xe4\xb8\xad\xe6\x96\x87>"}}});
  struct Case {
    int size;
    std::string text;
  } cases[] = {
      {10, "&lt;"},                                   // room for two of the three bytes of the first character
      {11, "&lt;\xe4\xb8\xad"},                      // the first character whole
      {13, "&lt;\xe4\xb8\xad"},                      // two bytes of the second
      {17, "&lt;\xe4\xb8\xad\xe6\x96\x87"},          // no room for the escape of '>'
      {18, "&lt;\xe4\xb8\xad\xe6\x96\x87&gt;"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<char> buffer(static_cast<size_t>(c.size), 'x');
    EXPECT_EQ(DVBProgram_getDescriptionByLang(&cut, kChi, buffer.data(), c.size, &isDefault), 1);
    EXPECT_EQ(std::string(buffer.data()), c.text);
  }
}

// The current user's channel list as the user database answers it: the frequencies of its
// streams (command 32) and whether a service is among its channels (command 54, service 101).
std::atomic<uint32_t> g_frequency{0};
intptr_t userCtrl(void *, int kind, int command, intptr_t a, intptr_t b) {
  if (kind != 23) return 0;
  if (command == 32) {
    if (!a || b < 1 || g_frequency == 0) return 0;
    reinterpret_cast<uint32_t *>(a)[0] = g_frequency;
    return 1;
  }
  if (command == 54) {
    uint16_t ids[3] = {};
    SDTService_getProperty(reinterpret_cast<SDTService *>(a), SERVICE_PROP_IDS, ids);
    return ids[2] == 101 ? 1 : 0;
  }
  return 0;
}

// The current user's UI language, which is the EPG's language: "chi".
int userProperty(void *, int id, intptr_t *out) {
  static const char kLanguage[] = "chi";
  if (id != 15 || !out) return -1;
  *out = reinterpret_cast<intptr_t>(kLanguage);
  return 0;
}

DvbProgramSearch byName(const std::string &keyword) {
  DvbProgramSearch r{};
  std::snprintf(r.keyword, sizeof r.keyword, "%s", keyword.c_str());
  r.serviceType = 0xFFFF;
  return r;
}
DvbProgramSearch byContent(int level1, int level2) {
  DvbProgramSearch r{};
  r.content1 = static_cast<uint8_t>(level1);
  r.content2 = static_cast<uint8_t>(level2);
  r.searchKind = 1;
  return r;
}
// How often the EPG reported a search finished (1059 with 0).
int finishedCount() {
  std::lock_guard<std::mutex> g(g_lock);
  int n = 0;
  for (const auto &h : g_heard) n += h.first == 1059 && h.second == 0;
  return n;
}

class ProgrammeSearch : public EpgPrograms {
 protected:
  void SetUp() override {
    EpgPrograms::SetUp();
    users_ = Doubles::userDb;
    users_.userInvokeCtrl = userCtrl;
    users_.userGetProperty = userProperty;
    dvbcore_setUserDbNeighbour(&users_);
  }
  void TearDown() override {
    dvbcore_setUserDbNeighbour(&Doubles::userDb);
    EpgPrograms::TearDown();
  }
  // Starts the search and waits for the EPG's end of it: the event ids read back.
  std::set<int> search(const DvbProgramSearch &r, int expected = 0) {
    const int before = finishedCount();
    EXPECT_EQ(DVBEPG_searchPrograms(&r), expected);
    // The file tuner plays the stream again, so that the sections the search waits for come.
    if (expected == 0)
      locked([&] {
        DeliverySystem d = si_->currentDelivery;
        DvbSiManager_tune(si_, d.frequency, d.symbol_rate, d.modulation, nullptr);
      });
    if (expected == 0) { EXPECT_TRUE(pollFor([&] { return finishedCount() > before; })) << "no 1059"; }
    BrellianProgram records[8];
    BrellianService services[8];
    std::memset(services, 0, sizeof services);
    const int n = searchProgram(records, services, 8, 0);
    std::set<int> out;
    for (int i = 0; i < n; ++i) {
      out.insert(records[i].eventId);
      EXPECT_EQ(records[i].serviceId, 101);
    }
    EXPECT_EQ(searchProgram(nullptr, nullptr, 0, 0), n) << "the count without records";
    last_ = n > 0 ? records[0] : BrellianProgram{};
    return out;
  }
  DvbcUserDbNeighbour users_{};
  BrellianProgram last_{};
};

TEST_F(ProgrammeSearch, SearchesByNameAndContentTypeListTheResultsOfTheUsersChannels) {
  ASSERT_NO_FATAL_FAILURE(acquire());
  locked([&] {
    void *store = nullptr;
    DvbSiManager_getProperty(si_, 591, &store);
    uintptr_t io = 0;
    DvbEitData_getProperty(store, 40, &io);
    int32_t f = 0;
    DvbEitTS_getProperty(reinterpret_cast<DvbEitTS *>(io), 29, &f);
    g_frequency = static_cast<uint32_t>(f);
  });
  ASSERT_NE(g_frequency.load(), 0u);

  // Errors: -1, the status line and 1059 with 0xFFFF0000 (the page's "search finished").
  struct Bad {
    const char *what;
    DvbProgramSearch request;
    const char *line;
  } bad[] = {{"an empty keyword", byName(""), "[ERROR]Entry string is invalid!\n"},
             {"content outside the mode", byContent(2, 255), "[ERROR]Current Mode is not searchProgram!\n"}};
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.what);
    sdktest::Capture::clear();
    EXPECT_EQ(DVBEPG_searchPrograms(&b.request), -1);
    EXPECT_TRUE(logged(b.line));
    EXPECT_TRUE(pollFor([] { return heard(1059, 0xFFFF0000u); }));
  }
  DvbProgramSearch kind = byName("x");
  kind.searchKind = 2;
  EXPECT_EQ(DVBEPG_searchPrograms(&kind), -1);
  DvbProgramSearch far = byName("x");
  far.frequency = 123456789;  // nine digits: no BCD form
  EXPECT_EQ(DVBEPG_searchPrograms(&far), -1);
  EXPECT_TRUE(logged("[ERROR]Current User Channel list is NULL!\n"));

  ASSERT_NO_FATAL_FAILURE(enterPageMode("searchProgram", 16));
  // A Chinese word of a name (the present film, "电影<一>"): its name comes out escaped, in the
  // language the page asks; the same search again is answered by its results. The news of two
  // hours ago has ended: outside the window.
  EXPECT_EQ(search(byName("\xe7\x94\xb5\xe5\xbd\xb1")), (std::set<int>{1004}));
  EXPECT_TRUE(logged("[SUCCESS] Start pogram search........!\n"));
  char name[64];
  int isDefault = -1;
  EXPECT_EQ(DVBProgram_getName(&last_, kChi, name, sizeof name, &isDefault), 1);
  EXPECT_STREQ(name, "\xe7\x94\xb5\xe5\xbd\xb1&lt;\xe4\xb8\x80&gt;");
  EXPECT_EQ(isDefault, 0);
  EXPECT_EQ(search(byName("\xe7\x94\xb5\xe5\xbd\xb1"), 1), (std::set<int>{1004}));
  EXPECT_TRUE(logged("exist search history record need not to research\n"));
  EXPECT_EQ(search(byName("\xe6\x96\xb0\xe9\x97\xbb")), (std::set<int>{}));
  EXPECT_EQ(search(byName("Late")), (std::set<int>{1005}));
  // Operators 60 and 61 take the chi name whatever the language asked.
  EXPECT_EQ(search(byName("\xe7\x94\xb5\xe5\xbd\xb1")), (std::set<int>{1004}));
  Configure_getData()->system->operatorId = 60;
  EXPECT_EQ(DVBProgram_getName(&last_, kFre, name, sizeof name, &isDefault), 1);
  EXPECT_EQ(isDefault, 0);
  Configure_getData()->system->operatorId = 0;
  EXPECT_EQ(DVBProgram_getName(&last_, kFre, name, sizeof name, &isDefault), 1);
  EXPECT_STREQ(name, "no name!");
  // By content type: level 1 with any level 2 on service 101; service 102's match (5/0) is not
  // among the user's channels.
  EXPECT_EQ(search(byContent(1, 255)), (std::set<int>{1004, 1005}));
  EXPECT_EQ(search(byContent(1, 4)), (std::set<int>{}));
  // Service 102's programme on now is found by the store, but 102 is not among the user's
  // channels.
  EXPECT_EQ(search(byName("Whole")), (std::set<int>{}));
  locked([&] {
    void *store = nullptr;
    DvbSiManager_getProperty(si_, 591, &store);
    int32_t count = 0;
    DvbEitData_getProperty(store, 16, &count);
    EXPECT_EQ(count, 1) << "the store holds 102's match";
  });

  // The description behind a reference: short (the EPG language) or extended text.
  BrellianProgram reference{};
  reference.onid = 8, reference.tsid = 601, reference.serviceId = 101, reference.eventId = 1001;
  char text[512];
  EXPECT_EQ(DVBProgram_getDescription(&reference, 0, text, sizeof text, 0), 1);
  EXPECT_STREQ(text, "\xe6\xb8\xaf\xe5\x8f\xa3");
  EXPECT_EQ(DVBProgram_getDescription(&reference, 0, text, sizeof text, 1), 1);
  EXPECT_GT(std::strlen(text), 100u) << "the chi extended text";
  Configure_getData()->system->operatorId = 31;
  EXPECT_EQ(DVBProgram_getDescription(&reference, 0, text, sizeof text, 0), 0) << "no synopsis";
  Configure_getData()->system->operatorId = 0;
  reference.eventId = 999;
  EXPECT_EQ(DVBProgram_getDescription(&reference, 0, text, sizeof text, 0), 0);

  // The audio languages: the film on now has three audio components, of which one entry is
  // given, with a PID; the following show lists the components the event keeps with PID 0, as
  // far as the buffer holds them.
  NvodScheduleRecord film{};
  film.eventOnid = 8, film.eventTsid = 601, film.eventServiceId = 101, film.eventId = 1004;
  char audio[32];
  // On now: one entry, the PID of the stream its first component's tag names (not the default
  // 0x120); a tag no stream carries gives the default audio PID, never the tag.
  ASSERT_EQ(DVBProgram_getLangCodes(&film, audio, sizeof audio), 1);
  EXPECT_STREQ(audio, "289:eng");
  NvodScheduleRecord whole{};
  whole.eventOnid = 8, whole.eventTsid = 601, whole.eventServiceId = 102, whole.eventId = 2010;
  ASSERT_EQ(DVBProgram_getLangCodes(&whole, audio, sizeof audio), 1);
  EXPECT_STREQ(audio, "304:fre");
  film.eventId = 1005;
  const int listed = DVBProgram_getLangCodes(&film, audio, sizeof audio);
  EXPECT_GE(listed, 2);
  EXPECT_STREQ(audio, "0:eng");
  EXPECT_TRUE(std::regex_match(std::string(audio + 6), std::regex("0:(chi|fre)"))) << audio + 6;
  EXPECT_EQ(DVBProgram_getLangCodes(&film, nullptr, 0), listed);
  EXPECT_EQ(DVBProgram_getLangCodes(&film, audio, 10), 1) << "no room for the second entry";
  // A programme without components: one entry "pid:lan".
  NvodScheduleRecord copy{};
  copy.eventOnid = 8, copy.eventTsid = 601, copy.eventServiceId = 101, copy.eventId = 1001;
  char codes[32];
  EXPECT_EQ(DVBProgram_getLangCodes(&copy, codes, sizeof codes), 1);
  EXPECT_TRUE(std::regex_match(std::string(codes), std::regex("[0-9]+:chi"))) << codes;
  EXPECT_EQ(DVBProgram_getLangCodes(&copy, codes, 3), 0) << "too small for the entry";
  EXPECT_EQ(DVBProgram_getLangCodes(&copy, nullptr, 0), 1);
  copy.eventId = 999;
  EXPECT_EQ(DVBProgram_getLangCodes(&copy, codes, sizeof codes), 0);
}

// The whole stack over two streams of one network, 601 at 259 MHz and 602 at 267 MHz: the real
// user database, whose administrator's channels come from the search and its save, and the
// EPG acquiring 601's guide while it plays; a search in the "searchProgram" mode tunes 602
// itself to search its schedule too.
class ProgrammeSearchTwoStreams : public EpgPrograms {
 protected:
  ProgrammeSearchTwoStreams() { twoStreams_ = true; }
  void beforeStart() override {
    usertest::removeUserFiles();
    DvbUserDb_install();
  }
  void afterStop() override {
    DvbUserDb_uninstall();
    usertest::removeUserFiles();
  }
  // The search's results as "event/service" texts, with the count without records.
  static std::set<std::string> results() {
    BrellianProgram records[16];
    BrellianService services[16];
    std::memset(services, 0, sizeof services);
    const int n = searchProgram(records, services, 16, 0);
    std::set<std::string> out;
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(records[i].serviceId, services[i].serviceId);
      EXPECT_EQ(records[i].tsid, services[i].transportStreamId);
      EXPECT_EQ("Check " + std::to_string(services[i].serviceId), services[i].name);
      out.insert(std::to_string(records[i].eventId) + "/" + std::to_string(services[i].serviceId));
    }
    EXPECT_EQ(searchProgram(nullptr, nullptr, 0, 0), n);
    return out;
  }
  uint16_t currentTsid() {
    uint16_t onid = 0, tsid = 0;
    locked([&] {
      if (si_->currentTS) DvbTSManager_getIds(static_cast<DvbTSManager *>(si_->currentTS), &onid, &tsid);
    });
    return tsid;
  }
};

TEST_F(ProgrammeSearchTwoStreams, AKeywordAndItsPinyinFindTheProgrammesOfBothStreams) {
  ASSERT_NO_FATAL_FAILURE(acquire());
  // The save gives the administrator's channel list the services of both streams.
  ASSERT_NO_FATAL_FAILURE(saveSearch(2));
  ASSERT_NO_FATAL_FAILURE(enterPageMode("searchProgram", 16));

  // "电影" (dian ying): the film on now on 601 and the film later today on 602, whose stream
  // the EPG tunes itself; one report of the search's end.
  struct Case {
    const char *what;
    DvbProgramSearch request;
    std::set<std::string> found;
  } cases[] = {
      {"a Chinese word", byName("\xe7\x94\xb5\xe5\xbd\xb1"), {"1004/101", "2101/201"}},
      {"its pinyin initials", byName("dy"), {"1004/101", "2101/201"}},
      // Level 1 with any level 2: the films of 101 (1/5) and 201's programme on now (1/1).
      {"a content type", byContent(1, 255), {"1004/101", "1005/101", "2100/201"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const int before = finishedCount();
    ASSERT_EQ(DVBEPG_searchPrograms(&c.request), 0);
    ASSERT_TRUE(pollFor([&] { return finishedCount() > before; })) << "no 1059";
    EXPECT_EQ(results(), c.found);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(finishedCount(), before + 1) << "the end is reported once";
  }
  EXPECT_EQ(currentTsid(), 602) << "the EPG tuned the other stream for its schedule";
  // With operator 12 the results are taken again from the programmes on now of every service.
  Configure_getData()->system->operatorId = 12;
  EXPECT_EQ(results(), (std::set<std::string>{"1004/101", "2100/201"}));
  Configure_getData()->system->operatorId = 0;
}

}  // namespace
}  // namespace dvbtest
