// appManager's engine members and App over the DVB core's real application functions, with a
// recording engine table standing for the application manager: what each member sends to the
// engine, and how the page sees what the engine answers.
#include "dvbc_appmgr.h"
#include "dvbc_neighbours.h"
#include "dvbc_shell_env.h"
#include "dvbjsi_internal.h"
#include "jscore_api.h"
#include "js_test_pages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace dvbjsitest {
namespace {

// One installed application as the recording engine holds it.
struct FakeApp {
  uint32_t id;
  // These texts are borrowed, not copied, so they must outlive the table; SetUp gives string
  // literals. A null text would read as empty through getProperty.
  const char *version, *name, *mainPage, *storage;
  std::vector<std::string> addresses;
  // Seconds, minutes, hours, day, month from 0 and years since 1900: {5, 4, 3, 2, 0, 113} is
  // 2013/01/02 03:04:05 on the page.
  int32_t endTime[6];
  uint32_t productId, size, priority, monitorType;
};

// The state is static because the neighbour table takes plain functions with no context of their
// own; SetUp refills it so that one test's calls and ids do not reach the next. Items handed to
// the core are the addresses of elements of `apps`, so changing that vector makes earlier items
// stale.
struct Engine {
  static inline std::vector<FakeApp> apps;
  static inline std::vector<std::string> calls;
  // Counts accepted downloads and quick installs from 1. A refused request gets -1 and uses up no
  // number.
  static inline int nextId = 1;
  static inline std::string prompt;

  // The core gets a FakeApp under the AppRegItem type and hands it back to getProperty and
  // setProperty, which cast it back. Nothing here reads it as a real AppRegItem.
  static FakeApp *app(AppRegItem *item) { return reinterpret_cast<FakeApp *>(item); }
  static AppRegItem *item(FakeApp &a) { return reinterpret_cast<AppRegItem *>(&a); }
  static void note(const std::string &call) { calls.push_back(call); }

  // What `argument` means depends on the operation: a plain number for 3, 4, 5 and 8, and the
  // address of a slot or record to fill for the queries. Queries leave no note, so a test row can
  // expect no recorded call although the engine was asked.
  static int ioctrl(AppMgrEngine *, int op, uintptr_t argument) {
    // The key goes in and the item comes out through the same storage, so the key has to be copied
    // out before the item is written.
    union LookUp {
      int32_t key;
      AppRegItem *item;
    };
    switch (op) {
      case 1:
      case 2: {
        auto *r = reinterpret_cast<DvbAppDownloadRequest *>(argument);
        note(std::string(op == 1 ? "quick " : "download ") + (r->referenceUrl ? r->referenceUrl : "-") + " " +
             (r->url ? r->url : "-"));
        // The result travels in the request's id, not in the return value, which is 0 either way.
        // The page sees success or failure and not the number: the second accepted download gets
        // id 2, yet the member still answers 1.
        r->id = std::strstr(r->url ? r->url : "", "refused") ? -1 : nextId++;
        return 0;
      }
      case 3: note("install " + std::to_string(argument)); return 0;
      case 4: note("preload " + std::to_string(argument)); return 0;
      case 5: note("uninstall " + std::to_string(argument)); return 0;
      case 6: note("deleteAll"); return 0;
      case 8: note(argument ? "exit 1" : "exit 0"); return 1;
      case 12: *reinterpret_cast<int32_t *>(argument) = static_cast<int32_t>(apps.size()); return 0;
      case 13: {
        auto *slot = reinterpret_cast<LookUp *>(argument);
        const int32_t index = slot->key;
        // An index outside the list gives a null item instead of reading past the vector.
        slot->item = index >= 0 && index < static_cast<int32_t>(apps.size()) ? item(apps[size_t(index)]) : nullptr;
        return 0;
      }
      // The first entry stands for the current application; with an empty list the page reads
      // currentApp as undefined.
      case 14: *reinterpret_cast<AppRegItem **>(argument) = apps.empty() ? nullptr : item(apps[0]); return 0;
      // This count and the ids of operation 17 belong together: 17 writes two 16-bit ids, so the
      // caller's buffer must have room for the number given here. 0xFFFE has to reach the page as
      // 65534, which shows that the ids are read as unsigned.
      case 16: *reinterpret_cast<int32_t *>(argument) = 2; return 0;
      case 17: {
        auto *ids = reinterpret_cast<uint16_t *>(argument);
        ids[0] = 7, ids[1] = 0xFFFE;
        return 0;
      }
      case 18: {
        auto *slot = reinterpret_cast<LookUp *>(argument);
        const int32_t key = slot->key;
        // Clearing the item overwrites the key in the slot, hence the copy above. An id that no
        // application has, such as 0x99, leaves null, and the page gets undefined.
        slot->item = nullptr;
        for (FakeApp &a : apps)
          if (static_cast<int32_t>(a.id) == key) slot->item = item(a);
        return 0;
      }
      case 23: {
        // The slot holds the name on the way in and the address on the way out. The comparison
        // reads the name before the assignment replaces it.
        auto *slot = reinterpret_cast<const char **>(argument);
        *slot = std::strcmp(*slot, "news") == 0 ? "app://news/index.htm" : nullptr;
        return 0;
      }
      // An operation without a case leaves the caller's slot as it was and reports 0.
      default: return 0;
    }
  }
  // `size` bounds the texts only; numbers and the time pointer are copied at their own width,
  // whatever size is passed.
  static int getProperty(AppRegItem *entry, int property, void *out, size_t size) {
    const FakeApp &a = *app(entry);
    auto word = [&](uint32_t w) { std::memcpy(out, &w, sizeof w); };
    auto text = [&](const char *t) { std::snprintf(static_cast<char *>(out), size, "%s", t ? t : ""); };
    switch (property) {
      case 1: word(a.id); break;
      case 2: text(a.name); break;
      case 3: text(a.version); break;
      case 4: text(a.mainPage); break;
      case 6: word(static_cast<uint32_t>(a.addresses.size())); break;
      case 7: {
        // For property 7 `out` is a request, not the result: it names the address wanted and the
        // buffer to fill, and `size` is that buffer's length. The index is used unchecked, so it
        // must stay below the count that property 6 gives.
        struct Request {
          uint32_t index;
          char *buffer;
        } *r = static_cast<Request *>(out);
        std::snprintf(r->buffer, size, "%s", a.addresses[r->index].c_str());
        break;
      }
      case 8: word(a.size); break;
      case 12: text(a.storage); break;
      case 13: {
        const int32_t *t = a.endTime;
        // Copies the pointer and not the six numbers, so the caller reads the time inside the
        // FakeApp itself and must do so while the list is unchanged.
        std::memcpy(out, &t, sizeof t);
        break;
      }
      case 14: word(a.priority); break;
      case 17: word(a.monitorType); break;
      case 20: word(a.productId); break;
      default: break;
    }
    return 0;
  }
  // The property number is part of the note, which is how a test tells an update (21, with its
  // argument) from a cancelled one (22, with 0).
  static int setProperty(AppRegItem *entry, int property, int flag) {
    note("control " + std::to_string(app(entry)->id) + " " + std::to_string(property) + " " + std::to_string(flag));
    return 0;
  }
  static int linkNetwork(AppMgrEngine *, const void *argument, int bootFrom) {
    // The boot kind decides the type behind `argument`: a channel record for 1, otherwise the text
    // of an address.
    if (bootFrom == 1) {
      const auto *link = static_cast<const DvbAppBootLink *>(argument);
      char line[96];
      // Frequency and symbol rate carry their decimal digits as hex digits, so %x prints them as
      // the page wrote them: 714000 arrives as 0x714000 and is noted as 714000.
      std::snprintf(line, sizeof line, "link %x %x %u %u", link->frequency, link->symbol_rate, link->modulation,
                    link->service_id);
      note(line);
    } else {
      note(std::string("link ") + static_cast<const char *>(argument));
    }
    return 1;
  }
  // The note is made here and not in promptIds. One getUpdatingTimeIds call is expected to leave
  // it twice, so the count is asked for twice.
  static int promptIdCount(AppMgrEngine *, uint16_t tsid, uint16_t serviceId) {
    note("ids " + std::to_string(tsid) + " " + std::to_string(serviceId));
    return 3;
  }
  static int promptIds(AppMgrEngine *, uint16_t, uint16_t, uint16_t *ids, int count) {
    // Fills as many ids as the caller asks for, so the three announced by promptIdCount come out
    // as 40, 41, 42.
    for (int i = 0; i < count; ++i) ids[i] = static_cast<uint16_t>(40 + i);
    return count;
  }
  static int promptLength(AppMgrEngine *, uint16_t tsid, uint16_t serviceId, int promptId, int flag) {
    // The last number tells the two page members apart: 0 for getTimeIdContent, 1 for
    // getTimeIdDefaultContent. The content call leaves no note, so this is the one trace of a
    // prompt being read.
    note("prompt " + std::to_string(tsid) + " " + std::to_string(serviceId) + " " + std::to_string(promptId) + " " +
         std::to_string(flag));
    // The length is in GBK bytes without the terminator, 4 for the two characters of SetUp. Prompt
    // 9 has length 0, which the page sees as undefined.
    return promptId == 9 ? 0 : static_cast<int>(prompt.size());
  }
  static int promptContent(AppMgrEngine *, uint16_t, uint16_t, int, int, char *buffer, int length) {
    // `length` must count the terminator too: the 4 bytes of the prompt need a buffer of 5, and a
    // shorter one cuts the text.
    std::snprintf(buffer, static_cast<size_t>(length), "%s", prompt.c_str());
    return 1;
  }
  // Application files: "app://<name>/<file>" resolves to "/apps/<name>/<file>"; only
  // "/apps/news/index.htm" opens.
  static int disposeUrl(const char *url, char *out, int length) {
    if (std::strncmp(url, "app://", 6) != 0) return 0;
    std::snprintf(out, static_cast<size_t>(length), "/apps/%s", url + 6);
    return 1;
  }
  static int openFile(const char *path, int) {
    note(std::string("open ") + path);
    // The handle 5 comes back in the expected "close 5"; after -1 no close is expected.
    return std::strcmp(path, "/apps/news/index.htm") == 0 ? 5 : -1;
  }
  static int closeFile(int handle) {
    note("close " + std::to_string(handle));
    return 0;
  }
  static int create(DvbShellModule *r) {
    static int handle = 0;
    r->handle = &handle;
    return 1;
  }
  static int destroy(DvbShellModule *) { return 1; }
};

class DvbjsiAppEngine : public dvbtest::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // Static, so that the address given to the core stays good until TearDown withdraws the table.
    static const DvbcAppMgrNeighbour table = {
        .create = Engine::create,
        .destroy = Engine::destroy,
        .getChannelUrl = nullptr,
        .openFile = Engine::openFile,
        .readFile = nullptr,
        .closeFile = Engine::closeFile,
        .disposeAppURL = Engine::disposeUrl,
        .makeLocalPath = nullptr,
        .loadStream = nullptr,
        .ioctrl = Engine::ioctrl,
        .linkNetwork = Engine::linkNetwork,
        .itemGetProperty = Engine::getProperty,
        .itemSetProperty = Engine::setProperty,
        .getPromptIdCount = Engine::promptIdCount,
        .getPromptIds = Engine::promptIds,
        .getPromptContentLength = Engine::promptLength,
        .getPromptContent = Engine::promptContent,
        .setHistoryUrl = nullptr,
    };
    // The page lists these in reverse: News (0x21) is apps[1] and 0x22 is apps[0]. The second has
    // an empty name, which the page reads as undefined, and two network addresses, while News has
    // none.
    Engine::apps = {{0x21, "2.15", "News", "app://news/index.htm", "nvram", {}, {5, 4, 3, 2, 0, 113}, 6, 4096, 3, 1},
                    {0x22, "1.0", "", "", "cache", {"http://a.example/", "http://b.example/"}, {}, 7, 10, 1, 0}};
    Engine::calls.clear();
    Engine::nextId = 1;
    Engine::prompt = "\xd6\xd0\xce\xc4";  // two Chinese characters in GBK
    // The table goes in before the core starts, so that the core finds it when it sets up its
    // application manager; the second assertion confirms that an engine came of it.
    dvbcore_setAppMgrNeighbour(&table);
    ASSERT_EQ(DVBSI_initialize(), 1);
    ASSERT_NE(dvbcore_appMgrEngine(), nullptr);
    page = jscore_page_context_create("ui://home/apps.htm");
    JSClassRef handle = dvbjsi::classHandle(*dvbjsi::globalClass("appManager"));
    jsPutGlobal(page, "appManager", jscore_object_make(page, handle, nullptr));
  }
  void TearDown() override {
    // The page goes before the class its objects were made from. The table is withdrawn last,
    // after the base teardown, so whatever that still calls through it finds the functions in
    // place.
    jscore_page_context_release(page);
    dvbjsi::releaseClass(*dvbjsi::globalClass("appManager"));
    ShellTest::TearDown();
    dvbcore_setAppMgrNeighbour(nullptr);
  }
  std::string eval(const std::string &script) { return jsEvalText(page, script); }
  // Reading the record also empties it, so each call returns what was noted since the one before;
  // a second call in a row gives an empty text.
  std::string calls() {
    std::string all;
    for (const std::string &c : Engine::calls) all += (all.empty() ? "" : "|") + c;
    Engine::calls.clear();
    return all;
  }
  JSGlobalContextRef page = nullptr;
};

// Each member's answer and what reached the engine, with the wrong argument counts' answers.
TEST_F(DvbjsiAppEngine, MembersReachTheEngine) {
  const struct {
    const char *script;
    const char *answer;
    const char *sent;
  } rows[] = {
      {"appManager.download('http://s/a.dapx')", "1", "download - http://s/a.dapx"},
      {"appManager.download('http://s/', 'http://s/b.dapx')", "1", "download http://s/ http://s/b.dapx"},
      {"appManager.quickInstall('http://s/c.dapx')", "1", "quick - http://s/c.dapx"},
      {"appManager.download('http://s/refused.dapx')", "0", "download - http://s/refused.dapx"},
      {"appManager.download() + ',' + appManager.download(1, 2, 3) + ',' + appManager.quickInstall()", "0,0,0", ""},
      {"appManager.install(4) + ',' + appManager.preLoad(5) + ',' + appManager.uninstall(33)", "null,null,null",
       "install 4|preload 5|uninstall 33"},
      {"appManager.install() + ',' + appManager.uninstall(1, 2)", "null,null", ""},
      {"appManager.install(0xFFFF)", "null", ""},
      {"appManager.deleteAll()", "null", "deleteAll"},
      {"appManager.exit(7) + ',' + appManager.exit(0) + ',' + appManager.exit()", "1,1,0", "exit 1|exit 0"},
      // The modulation name in any case; an unknown name sends 0.
      {"appManager.checkBootChannel(714000, 6875, '64-qam', 101)", "null", "link 714000 6875 3 101"},
      {"appManager.checkBootChannel(714000, 6875, 'fast', 101)", "null", "link 714000 6875 0 101"},
      {"appManager.checkBootChannel(714000, 6875, 'fast')", "null", ""},
      {"appManager.checkBootIP('http://boot.example/')", "null", "link http://boot.example/"},
      {"appManager.failedMainApps.join()", "7,65534", ""},
      {"appManager.getUpdatingTimeIds(3, 4).join()", "40,41,42", "ids 3 4|ids 3 4"},
      {"appManager.getUpdatingTimeIds(3).length", "0", ""},
      {"appManager.getTimeIdContent(3, 4, 1)", "\xe4\xb8\xad\xe6\x96\x87", "prompt 3 4 1 0"},
      {"appManager.getTimeIdDefaultContent(3, 4, 1)", "\xe4\xb8\xad\xe6\x96\x87", "prompt 3 4 1 1"},
      // -1 within its float error is 0xFFFF; just outside it, the number's low 16 bits.
      {"appManager.getTimeIdContent(-1.0000005, -0.9999995, 2) === undefined", "false", "prompt 65535 65535 2 0"},
      {"appManager.getTimeIdContent(-0.99999, 70000, 2) === undefined", "false", "prompt 0 4464 2 0"},
      {"appManager.getTimeIdContent(3, 4, 9)", "undefined", "prompt 3 4 9 0"},
      {"appManager.getTimeIdContent(3, 4)", "undefined", ""},
      // The URL resolved, opened and closed again.
      {"appManager.appPathExist('app://news/index.htm')", "true", "open /apps/news/index.htm|close 5"},
      {"appManager.appPathExist('app://nothere/x')", "false", "open /apps/nothere/x"},
      {"appManager.appPathExist('http://x/') + ',' + appManager.appPathExist()", "false,false", ""},
      {"appManager.getMapURL('news') + ',' + appManager.getMapURL('other') + ',' + appManager.getMapURL(5)",
       "app://news/index.htm,undefined,undefined", ""},
      {"appManager.totalMemory", "undefined", ""},
  };
  for (const auto &row : rows) {
    EXPECT_EQ(eval(row.script), row.answer) << row.script;
    // Has to follow the script's evaluation, and runs for rows with nothing to send as well, so
    // that a stray call is blamed on the row that made it.
    EXPECT_EQ(calls(), row.sent) << row.script;
  }
}

// The applications as App objects: numbers from the record, texts asked by application id.
TEST_F(DvbjsiAppEngine, AppsListTheInstalledApplications) {
  const struct {
    const char *script;
    const char *answer;
  } rows[] = {
      {"appManager.apps.length", "2"},
      // Record 0 is the engine's last entry.
      {"var a = appManager.apps[1]; [a.id, a.name, a.mainPage, a.version, a.storage, a.endTime, a.priority,"
       " a.productId, a.size, a.monitorType].join()",
       "33,News,app://news/index.htm,2.15,nvram,2013/01/02 03:04:05,3,6,4096,1"},
      {"var a = appManager.apps[1]; [a.networkAddresses, a.exitPage, a.baseURL].join() + typeof a.networkAddresses",
       ",,undefined"},
      {"var b = appManager.apps[0]; b.name + ',' + b.networkAddresses.join() + ',' + b.version", "undefined,"
       "http://a.example/,http://b.example/,1.0"},
      {"appManager.currentApp.id + ',' + appManager.getAppById(0x22).productId", "33,7"},
      {"appManager.getAppById(0x99) + ',' + appManager.getAppById() + ',' + appManager.getExpiredApp()",
       "undefined,undefined,undefined"},
      {"appManager.getAppById(0x21).update(4) + ',' + appManager.getAppById(0x21).cancelUpdate()", "null,null"},
  };
  for (const auto &row : rows) EXPECT_EQ(eval(row.script), row.answer) << row.script;
  // A substring search, because the record has gathered the calls of all the rows above. The pair
  // comes from update(4) and cancelUpdate() on application 33.
  EXPECT_NE(calls().find("control 33 21 4|control 33 22 0"), std::string::npos);
  // The same page listed two applications a moment ago, so a length of 0 now shows that the list
  // is asked for anew and not kept.
  Engine::apps.clear();
  EXPECT_EQ(eval("appManager.apps.length + ',' + appManager.currentApp"), "0,undefined");
}

// The maker copies the record (texts are then asked by its application id); no record, no object.
TEST_F(DvbjsiAppEngine, TheMakerCopiesTheRecord) {
  DvbAppRecord record{};
  record.applicationId = 0x21;
  jsPutGlobal(page, "made", dvbjsi::makeElement(page, dvbjsi::Element::App, &record));
  // Changed after the object is made: had it kept the address of the record, made.id would read 34
  // and the name would be the empty one of 0x22.
  record.applicationId = 0x22;
  // Only the name comes from the engine. Version and end time come from the zeroed record, so they
  // read 0.0 and not 2.15, and year 0, month 0 and day 0 become 1900/01/00.
  EXPECT_EQ(eval("made.id + ',' + made.name + ',' + made.version + ',' + made.endTime"), "33,News,0.0,1900/01/00 00:00:00");
  EXPECT_TRUE(jscore_value_is_null(page, dvbjsi::makeElement(page, dvbjsi::Element::App, nullptr)));
}

}  // namespace
}  // namespace dvbjsitest
