// The VOD module through its public calls, with recording doubles for the project hooks and
// for the neighbours of other modules (front end, RTSP manager, session client, cloud
// terminal, local player manager, HLS player), the real persistent record on a temporary file
// root, the real configuration, and the message text evaluated by JavaScriptCore.
#include "vod_module.h"

#include <JavaScriptCore/JavaScript.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "configure.h"
#include "mc_event.h"
#include "vod_module_data.h"
#include "vod_test_env.h"

namespace {

using sdktest::Capture;
namespace fs = std::filesystem;
using vodtest::countLines;
using vodtest::g_posts;

std::vector<std::string> g_calls;  // every double's call, in order
std::mutex g_callsLock;            // doubles may be called from several threads
void note(const std::string &line) {
  std::lock_guard<std::mutex> lock(g_callsLock);
  g_calls.push_back(line);
}
// The calls so far, without the ticks' (for tests where "vod-loop" ticks meanwhile).
std::vector<std::string> callsBesideTicks() {
  std::lock_guard<std::mutex> lock(g_callsLock);
  std::vector<std::string> out;
  for (const auto &line : g_calls)
    if (line != "hook event 0 0") out.push_back(line);
  return out;
}
void clearCalls() {
  std::lock_guard<std::mutex> lock(g_callsLock);
  g_calls.clear();
}

// Recording project hooks.
int hookGet(void *, int property, void *) {
  note("hook get " + std::to_string(property));
  return 7;
}
int hookSet(void *, int property, uintptr_t value) {
  std::string line = "hook set " + std::to_string(property);
  if (property == 1513 || property == 1509) {
    // What the record holds when the hook runs shows the order of hook and record.
    VodSavedData *d = ModuleVOD_getVodData();
    line += " group " + std::to_string(d ? d->serviceGroup : -99);
  }
  (void)value;
  note(line);
  return 0;
}
int hookEvent(void *, int event, uintptr_t p1, uintptr_t) {
  note("hook event " + std::to_string(event) + " " + std::to_string(p1));
  return 0;
}
const VodProjectHooks kHooks = {reinterpret_cast<void *>(0x51), reinterpret_cast<void *>(0x52), hookGet, hookSet,
                                hookEvent};

// Recording neighbours.
int g_rtsp = 0;
void *playerMgrNew(void *) { return &g_calls; }
void playerMgrDelete(void *) { note("player mgr delete"); }
int playerMgrProc(void *, int event, uintptr_t p1, uintptr_t) {
  note("player mgr proc " + std::to_string(event) + " " + std::to_string(p1));
  return 0;
}
int playerSetProperty(void *instance, int property, uintptr_t value) {
  note("player set " + std::to_string(property) + " " + std::to_string(value) + (instance ? " instance" : " null"));
  return 0;
}
int rtspProc(void *, int event, uintptr_t value) {
  note("rtsp proc " + std::to_string(event) + " " + std::to_string(value));
  return 0;
}
int rtspSendEvent(void *, int event) {
  note("rtsp send " + std::to_string(event));
  return 0;
}
int clientNew(void *, VodProjectHooks *hooks) {
  note("client new");
  *hooks = kHooks;
  return 0;
}
int clientDelete(void *) {
  note("client delete");
  return 0;
}
int g_terminal = 0;
void *terminalNew(void *) { return &g_terminal; }
void terminalDestroy(void *) { note("terminal destroy"); }
int terminalProc(void *, int event, uintptr_t p1) {
  note("terminal proc " + std::to_string(event) + " " + std::to_string(p1));
  return 0;
}
void m3uOnTimer() { note("m3u timer"); }
intptr_t localNew() { return 0x77; }
void localDelete(intptr_t) { note("local mgr delete"); }
void localOnTimer(intptr_t, uintptr_t, uintptr_t, uintptr_t) { note("local mgr timer"); }

const VodModuleNeighbours kNeighbours = {playerMgrNew, playerMgrDelete, playerMgrProc, playerSetProperty, rtspProc,
                                         rtspSendEvent, clientNew, clientDelete, terminalNew, terminalDestroy,
                                         terminalProc, m3uOnTimer, localNew, localDelete, localOnTimer};

// A descriptor notice of status 1, as the DVB side's VOD data manager hands it.
VodDescriptorNotice noticeOf(const std::vector<uint8_t> &bytes) {
  VodDescriptorNotice n{};
  n.kind = VOD_DATA_NOTICE_KIND_DESCRIPTOR;
  n.word2 = 2;
  n.length = static_cast<int32_t>(bytes.size());
  n.data = bytes.data();
  n.status = 1;
  return n;
}

class VodModule : public vodtest::PageEventTest {
 protected:
  void SetUp() override {
    PageEventTest::SetUp();
    ModuleVOD_setNeighbours(&kNeighbours);
    g_calls.clear();
  }
  void TearDown() override {
    if (hooks_.instance) ModuleVOD_delete(&hooks_);
    ModuleVOD_setNeighbours(nullptr);
    if (configured_) {
      Configure_getData()->applicationSet->defaultServerName = savedName_;
      Configure_finalize();
    }
    PageEventTest::TearDown();
  }
  void start() { ASSERT_EQ(ModuleVOD_new(0, &hooks_), 0); }
  // The module with the project's hooks and an RTSP manager installed, as the front end does.
  void startWithHooks() {
    start();
    ModuleVOD_setCurProject(&kHooks, &g_rtsp);
    g_calls.clear();
    g_posts.clear();
  }
  void configureName(char *name) {
    ASSERT_EQ(Configure_initialize(), 1);
    configured_ = true;
    savedName_ = Configure_getData()->applicationSet->defaultServerName;
    Configure_getData()->applicationSet->defaultServerName = name;
  }
  int get(int property, void *out) { return ModuleVOD_getProperty(hooks_.instance, property, out); }
  int set(int property, uintptr_t value) { return ModuleVOD_setProperty(hooks_.instance, property, value); }
  int setText(int property, const char *text) { return set(property, reinterpret_cast<uintptr_t>(text)); }
  const char *getText(int property) {
    const char *text = nullptr;
    get(property, &text);
    return text;
  }

  VodModuleHooks hooks_{};
  bool configured_ = false;
  char *savedName_ = nullptr;
};

TEST_F(VodModule, PropertyTableWithProjectHooks) {
  startWithHooks();
  struct Row {
    int property;
    bool getHook, setHook;
  };
  const Row rows[] = {
      {-2457, false, true}, {-2456, false, true}, {25, false, true},    {33, false, true},    {34, false, true},
      {41, false, true},    {35, false, true},    {54, false, true},    {55, false, true},    {58, false, true},
      {59, false, true},    {1500, false, false}, {1501, false, true},  {1608, false, true},  {1502, false, true},
      {1506, true, true},   {1509, true, true},   {1510, true, false},  {1609, true, false},  {1512, true, false},
      {1514, true, false},  {1513, true, true},   {1515, true, true},   {1516, true, true},   {1519, false, true},
      {1520, false, true},  {1521, true, false},  {1522, false, false}, {1523, false, false}, {1524, false, false},
      {1527, true, false},  {1528, false, false}, {1530, false, true},  {1531, true, true},   {1532, false, true},
      {1533, false, true},  {1534, false, false}, {1536, true, true},   {1539, true, false},  {1606, true, false},
      {1610, false, true},  {1611, false, true},  {1612, false, true},  {1618, true, true},   {4242, true, true},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.property);
    g_calls.clear();
    uintptr_t out = 0;
    get(r.property, &out);
    EXPECT_EQ(g_calls, r.getHook ? std::vector<std::string>{"hook get " + std::to_string(r.property)}
                                 : std::vector<std::string>{});
    g_calls.clear();
    // Texts where the module reads one; 1534 without "vod_name=" does nothing.
    const char *text = r.property == 1534 ? "no name" : "9";
    const bool isText = r.property == 1528 || r.property == 1530 || r.property == 1532 || r.property == 1533 ||
                        r.property == 1534 || r.property == 1536;
    const uintptr_t value = isText ? reinterpret_cast<uintptr_t>(text) : (r.property == 1512 || r.property == 1514 ? 2 : 0);
    set(r.property, value);
    std::vector<std::string> hookLines;
    for (const auto &line : g_calls)
      if (line.rfind("hook set", 0) == 0) hookLines.push_back(line.substr(0, line.find(" group")));
    EXPECT_EQ(hookLines, r.setHook ? std::vector<std::string>{"hook set " + std::to_string(r.property)}
                                   : std::vector<std::string>{});
  }
  // The record's set runs before the hook for 1509 and after it for 1513.
  g_calls.clear();
  set(1509, 12);
  EXPECT_EQ(g_calls.back(), "hook set 1509 group 12");
  const std::vector<uint8_t> bytes = {0x0F, 0, 0, 0, 0, 1, 7, 0, 0, 0, 33};
  const VodDescriptorNotice n = noticeOf(bytes);
  g_calls.clear();
  set(1513, reinterpret_cast<uintptr_t>(&n));
  EXPECT_EQ(g_calls.front(), "hook set 1513 group 12");
  EXPECT_EQ(ModuleVOD_getVodData()->serviceGroup, 33);
}

TEST_F(VodModule, OwnValuesWithoutHooks) {
  start();
  uint32_t word = 0;
  EXPECT_EQ(get(1502, &word), 0);
  EXPECT_EQ(word, 1u);
  set(1522, 31);
  EXPECT_EQ(get(1522, &word), 0);
  EXPECT_EQ(word, 31u);
  EXPECT_STREQ(getText(-2457), "vod");
  const VodModuleHooks *copy = nullptr;
  get(-2456, &copy);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->instance, hooks_.instance);
  EXPECT_EQ(copy->setProperty, ModuleVOD_setProperty);
  // 1536: "dvb" before any set; any case of "ip" stores "ip"; other texts leave it.
  EXPECT_STREQ(getText(1536), "dvb");
  setText(1536, "IP");
  EXPECT_STREQ(getText(1536), "ip");
  setText(1536, "satellite");
  set(1536, 0);
  EXPECT_STREQ(getText(1536), "ip");
  EXPECT_STREQ(ModuleVOD_getServerMode(), "ip");
  // 1618 without hooks is stored; unknown numbers answer 0 and write nothing.
  set(1618, 45);
  EXPECT_EQ(get(1618, &word), 0);
  EXPECT_EQ(word, 45u);
  word = 0xDEAD;
  EXPECT_EQ(get(4242, &word), 0);
  EXPECT_EQ(word, 0xDEADu);
  EXPECT_EQ(set(4242, 1), 0);
  // 1528: 4,098 characters kept, 5202 posted; null ignored.
  g_posts.clear();
  const std::string url(5000, 'u');
  setText(1528, url.c_str());
  EXPECT_EQ(std::strlen(getText(1528)), 4098u);
  set(1528, 0);
  EXPECT_EQ(g_posts, (vodtest::Posts{{5202, 0}}));
  // 1512 / 1514 with 0 post 5239 with p2 1.
  g_posts.clear();
  set(1514, 0);
  EXPECT_EQ(g_posts, (vodtest::Posts{{5239, 1}}));
  // 1611 names the current project; 54 is the record's VOD server text under seachange_v2.
  EXPECT_STREQ(getText(1611), "seachange_v2");
  setText(1532, "10.9.8.7");
  EXPECT_STREQ(getText(54), "10.9.8.7");
  EXPECT_STREQ(getText(1532), "10.9.8.7");
}

TEST_F(VodModule, RtspManagerEventsOnlyWithAManager) {
  start();
  set(1506, 1);
  set(1521, 900);
  set(1606, 901);
  EXPECT_TRUE(g_calls.empty());
  ModuleVOD_setCurProject(nullptr, &g_rtsp);
  set(1506, 1);
  set(1521, 900);
  set(1606, 901);
  ModuleVOD_setDvbChannelOpen(0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"rtsp proc 41 1", "rtsp proc 42 900", "rtsp proc 48 901",
                                               "rtsp proc 41 0"}));
}

TEST_F(VodModule, StartupTypeFollowsTheCurrentProject) {
  start();
  const std::pair<const char *, int> rows[] = {{"dmx", 0x80},         {"seachange_v2", 0x8000}, {"ut", 0x100000},
                                               {"isma_v2", 0x400000}, {"cisco_dmx", 0x400000},  {"ovt", 0}};
  for (auto [name, type] : rows) {
    SCOPED_TRACE(name);
    setText(1534, ("vod_name=" + std::string(name)).c_str());
    EXPECT_EQ(ModuleVOD_getStartupType(), type);
  }
}

TEST_F(VodModule, StartWithoutAnyNameOpensSeachangeWithoutAManager) {
  start();
  EXPECT_EQ(ModuleVOD_currentProject(), 0x1000u);
  EXPECT_EQ(countLines("[VOD][ModuleVOD_openProject] failed, rtsp_mgr0 == NULL"), 1);
  EXPECT_STREQ(ModuleVOD_getServerName(), "seachange_v2");
}

TEST_F(VodModule, AConfiguredDmxStillStartsSeachange) {
  char name[] = "dmx";
  configureName(name);
  start();
  EXPECT_EQ(ModuleVOD_currentProject(), 0x1000u);
  EXPECT_STREQ(ModuleVOD_getVodData()->projectName, "dmx") << "the configured name is taken over, not saved";
}

TEST_F(VodModule, ChangingTheServer) {
  start();
  // Not supported: refused, the mode still applied.
  EXPECT_EQ(ModuleVOD_changeServerByName("dmx", "ip"), -1);
  EXPECT_EQ(g_posts, (vodtest::Posts{{5221, 0}}));
  EXPECT_STREQ(getText(1536), "ip");
  g_posts.clear();
  EXPECT_EQ(ModuleVOD_changeServerByName("seachange_v2", nullptr), 0);
  EXPECT_EQ(g_posts, (vodtest::Posts{{5220, 0}}));
  // From "dmx" (set through 1534) by the front end's type: switched, saved, opened.
  ModuleVOD_setCurProject(nullptr, &g_rtsp);
  setText(1534, "vod_name=dmx");
  g_calls.clear();
  g_posts.clear();
  EXPECT_EQ(ModuleVOD_changeServerByType(0x8000, nullptr), 1);
  EXPECT_EQ(ModuleVOD_currentProject(), 0x1000u);
  EXPECT_EQ(g_posts, (vodtest::Posts{{5220, 0}}));
  // The new project's set hook takes the mode (1536), null here.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"client new", "hook set 1535", "hook set 1536"}));
  // The name was saved: a new module starts with it.
  EXPECT_STREQ(ModuleVOD_getVodData()->projectName, "seachange_v2");
  EXPECT_TRUE(fs::exists(base() / VOD_DATA_FILE));
}

TEST_F(VodModule, A1534SwitchClosesTheOldProjectAndOpensTheNew) {
  startWithHooks();
  setText(1534, "vod_name=ericsson&vod_mode=ip");
  EXPECT_EQ(ModuleVOD_currentProject(), 0x1000000u);
  uint32_t type = 0;
  EXPECT_EQ(get(1534, &type), -1);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"client delete", "player set 51 0 null"}));
  g_calls.clear();
  get(4242, &type);
  set(4242, 1);
  EXPECT_TRUE(g_calls.empty()) << "the old project's hooks are gone";
  // Back to seachange_v2: the session client is made again.
  setText(1534, "vod_name=seachange_v2");
  EXPECT_EQ(g_calls, (std::vector<std::string>{"client new", "hook set 1535", "player set 51 0 null"}));
  // An unknown name changes nothing but the front end still re-reads the type.
  g_calls.clear();
  setText(1534, ("vod_name=" + std::string(400, 'n')).c_str());
  EXPECT_EQ(ModuleVOD_currentProject(), 0x1000u);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"player set 51 0 null"}));
}

TEST_F(VodModule, TickAndNetworkEventsReachTheNeighboursInOrder) {
  startWithHooks();
  ModuleVOD_procEvent(hooks_.instance, 0, 0, 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"hook event 0 0", "rtsp proc 40 0", "player mgr proc 0 0",
                                               "local mgr timer", "m3u timer", "terminal proc 0 0"}));
  g_calls.clear();
  ModuleVOD_procEvent(hooks_.instance, 4, 5502, 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"hook event 4 5502", "player mgr proc 4 5502", "rtsp proc 43 0",
                                               "terminal proc 4 5502"}));
  g_calls.clear();
  ModuleVOD_procEvent(hooks_.instance, 4, 5501, 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"hook event 4 5501"}));
}

TEST_F(VodModule, TheRecordsPendingChangeRunsOnTheNextTick) {
  start();
  ModuleVOD_setCurProject(nullptr, &g_rtsp);
  setText(1534, "vod_name=dmx");
  const std::vector<uint8_t> bytes = {0x0F, 0, 0, 0, 0, 1, 6, 0, 0, 0, 2};
  const VodDescriptorNotice n = noticeOf(bytes);
  g_posts.clear();
  set(1513, reinterpret_cast<uintptr_t>(&n));
  EXPECT_EQ(g_posts, (vodtest::Posts{{5226, 0}}));
  EXPECT_EQ(ModuleVOD_currentProject(), 0x10u);
  ModuleVOD_procEvent(hooks_.instance, 0, 0, 0);
  EXPECT_EQ(ModuleVOD_currentProject(), 0x1000u);
  EXPECT_EQ(g_posts, (vodtest::Posts{{5226, 0}, {5220, 0}}));
}

TEST_F(VodModule, DeleteClosesInOrder) {
  startWithHooks();
  ModuleVOD_delete(&hooks_);
  EXPECT_EQ(hooks_.instance, nullptr);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"rtsp send 14", "client delete", "player mgr delete",
                                               "terminal destroy", "local mgr delete"}));
  EXPECT_EQ(ModuleVOD_getVodData(), nullptr);
}

struct Description {
  VodDataFields fields{};
  VodDataDescription record{};
  explicit Description(const char *name, const char *index = "1", const char *url = "rtsp://a/b") {
    fields = VodDataFields{name, "film", 1, index, "20", 0, url};
    record = VodDataDescription{0, 0, &fields};
  }
};

struct Para {
  std::vector<const char *> names, values;
  VodParaList list() const { return VodParaList{static_cast<uint32_t>(names.size()), names.data(), values.data()}; }
};

TEST_F(VodModule, DataEntriesTable) {
  start();
  void *m = hooks_.instance;
  // Three descriptions, then parameters: only the third entry gets them.
  Description one("one", "1"), two("two", "2"), three("three", "3");
  ASSERT_EQ(ModuleVOD_setVODData(m, &one.record), 1);
  ASSERT_EQ(ModuleVOD_setVODData(m, &two.record), 1);
  ASSERT_EQ(ModuleVOD_setVODData(m, &three.record), 1);
  const std::string twenty(20, '7');
  Para p{{"srm_ip", "freq1", "unknown", "category", nullptr, "Authorization"},
         {"10.0.0.9", twenty.c_str(), "x", "a-category-name-that-is-longer-than-31", "lost", "secret-token"}};
  VodParaList list = p.list();
  ASSERT_EQ(ModuleVOD_setVODPara(m, &list), 1);
  const std::string text = getText(1610);
  EXPECT_EQ(text.find("srm_ip:'10.0.0.9'"), text.rfind("srm_ip:'10.0.0.9'"));
  EXPECT_NE(text.find("ServiceName:'three'"), std::string::npos);
  EXPECT_GT(text.find("srm_ip:'10.0.0.9'"), text.find("ServiceName:'three'"));
  EXPECT_NE(text.find("freq1:'" + twenty.substr(0, 15) + "'"), std::string::npos);
  EXPECT_NE(text.find("protocol_type:'ssp'"), std::string::npos);
  EXPECT_NE(text.find("playNPT:'0'"), std::string::npos);
  EXPECT_NE(text.find("category:'a-category-name-that-is-longer-'"), std::string::npos);
  EXPECT_EQ(text.front(), '[');
  EXPECT_EQ(text.back(), ']');
  EXPECT_EQ(text.rfind("[{vod:{index:'1',", 0), 0u);
  // The authorisation text is in the message and never in the log.
  EXPECT_NE(text.find("Authorization:'secret-token'"), std::string::npos);
  EXPECT_EQ(Capture::all().find("secret-token"), std::string::npos);
  EXPECT_EQ(countLines("<hidden>"), 1);
  // A count above 32 is cut to 32; null lists and states are refused.
  std::vector<const char *> names(40, "rtsp"), values(40, "r");
  values[39] = "late";
  VodParaList many{40, names.data(), values.data()};
  EXPECT_EQ(ModuleVOD_setVODPara(m, &many), 1);
  EXPECT_EQ(std::string(getText(1610)).find("late"), std::string::npos);
  EXPECT_EQ(ModuleVOD_setVODPara(m, nullptr), 0);
  EXPECT_EQ(ModuleVOD_setVODData(nullptr, &one.record), 0);
  // 1512 with 1 empties the table; the next description fills entry 0.
  set(1512, 1);
  EXPECT_STREQ(getText(1610), "");
  EXPECT_EQ(ModuleVOD_setVODPara(m, &list), 0);
  ASSERT_EQ(ModuleVOD_setVODData(m, &two.record), 1);
  EXPECT_EQ(std::string(getText(1610)).rfind("[{vod:{index:'2',", 0), 0u);
  // Thirty-three descriptions: entries 0-30 the first 31, entry 31 the last.
  set(1512, 1);
  std::vector<std::string> idx;
  for (int i = 0; i < 33; ++i) idx.push_back(std::to_string(100 + i));
  for (int i = 0; i < 33; ++i) {
    Description d("n", idx[i].c_str());
    ModuleVOD_setVODData(m, &d.record);
  }
  const std::string full = getText(1610);
  EXPECT_NE(full.find("index:'130'"), std::string::npos);
  EXPECT_EQ(full.find("index:'131'"), std::string::npos);
  EXPECT_NE(full.find("index:'132'"), std::string::npos);
  // Through the properties too: 1515 and 1516 reach the entries.
  set(1512, 1);
  set(1515, reinterpret_cast<uintptr_t>(&one.record));
  set(1516, reinterpret_cast<uintptr_t>(&list));
  EXPECT_NE(std::string(getText(1610)).find("srm_ip:'10.0.0.9'"), std::string::npos);
}

// Values holding a quote, a backslash, "</script>" and a line feed: the text evaluated as a
// script expression gives exactly the values set, and nothing in it runs.
TEST_F(VodModule, TheMessageTextEvaluatesToTheValuesAndRunsNothing) {
  start();
  void *m = hooks_.instance;
  const char *nasty = "a'b\\c</script>\nd\"e&f\x01";
  const char *breakout = "x',url:(globalThis.ran=1),y:'";
  Description one(nasty, "1", breakout), two("plain", "2");
  ModuleVOD_setVODData(m, &one.record);
  Para p{{"content_name", "Authorization"}, {breakout, nasty}};
  VodParaList list = p.list();
  ModuleVOD_setVODPara(m, &list);
  ModuleVOD_setVODData(m, &two.record);
  const std::string text = getText(1610);
  EXPECT_EQ(text.find("</script>"), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);

  JSGlobalContextRef context = JSGlobalContextCreate(nullptr);
  auto evaluate = [&](const std::string &script) {
    JSStringRef source = JSStringCreateWithUTF8CString(script.c_str());
    JSValueRef exception = nullptr;
    JSValueRef value = JSEvaluateScript(context, source, nullptr, nullptr, 1, &exception);
    JSStringRelease(source);
    EXPECT_EQ(exception, nullptr) << script;
    JSStringRef asText = JSValueToStringCopy(context, value, nullptr);
    std::string out(JSStringGetMaximumUTF8CStringSize(asText), '\0');
    out.resize(JSStringGetUTF8CString(asText, out.data(), out.size()) - 1);
    JSStringRelease(asText);
    return out;
  };
  evaluate("var m = (" + text + ");");
  EXPECT_EQ(evaluate("String(m.length)"), "2");
  EXPECT_EQ(evaluate("m[0].vod.ServiceName"), nasty);
  EXPECT_EQ(evaluate("m[0].vod.url"), breakout);
  EXPECT_EQ(evaluate("m[0].vodpara.content_name"), breakout);
  EXPECT_EQ(evaluate("m[0].vodpara.Authorization"), nasty);
  EXPECT_EQ(evaluate("m[1].vod.ServiceName"), "plain");
  EXPECT_EQ(evaluate("m[1].vod.index"), "2");
  EXPECT_EQ(evaluate("String(Object.keys(m[0].vod).length) + ' ' + Object.keys(m[0].vodpara).length"), "7 34");
  EXPECT_EQ(evaluate("String(typeof globalThis.ran)"), "undefined");
  JSGlobalContextRelease(context);
}

// An escaped entry may be far longer than the plain one: it is built whole, and the total
// stays below the message buffer (entries that do not fit are left out, the walk goes on).
TEST_F(VodModule, LongEscapedEntriesStayWholeAndTheTotalBounded) {
  start();
  void *m = hooks_.instance;
  const std::string quotes(255, '"');
  for (int i = 0; i < 32; ++i) {
    Description d("q", "1", quotes.c_str());
    ModuleVOD_setVODData(m, &d.record);
    Para p{{"content_name", "Authorization"}, {quotes.c_str(), quotes.c_str()}};
    VodParaList list = p.list();
    ModuleVOD_setVODPara(m, &list);
  }
  const std::string text = getText(1610);
  ASSERT_FALSE(text.empty());
  EXPECT_LT(text.size(), static_cast<size_t>(VOD_MESSAGE_SIZE));
  EXPECT_EQ(text.back(), ']');
  EXPECT_NE(text.find("url:'\\\"\\\""), std::string::npos);
  // Every entry in the text is whole: as many "{vod:" as "}}" closings.
  size_t opens = 0, closes = 0;
  for (size_t at = text.find("{vod:"); at != std::string::npos; at = text.find("{vod:", at + 1)) ++opens;
  for (size_t at = text.find("'}}"); at != std::string::npos; at = text.find("'}}", at + 1)) ++closes;
  EXPECT_EQ(opens, closes);
  EXPECT_GT(opens, 0u);
  EXPECT_LT(opens, 32u);
}

}  // namespace

namespace {

// The module registered with the bridge, as control does: the bridge's start creates it, the
// "vod" table's slots 1-4 reach it, and a value the record takes goes on to the open project
// through the VOD object (1518, the descriptor values, and 1535, the service group).
TEST_F(VodModule, TheBridgeCreatesTheModuleAndItsTableReachesIt) {
  ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
  ModuleVOD_setNeighbours(nullptr);  // only the project hooks record, beside the loop's ticks
  ModuleVOD_register();
  brellian_vod_init(nullptr);
  brellian_vod_start(0);
  const VodInterface *vod = brellian_vod_interface();
  void *module = vod->getModule();
  ASSERT_NE(module, nullptr);
  ModuleVOD_setCurProject(&kHooks, &g_rtsp);
  clearCalls();
  EXPECT_EQ(vod->getStartupType(), 0x8000);
  uint32_t word = 0;
  EXPECT_EQ(vod->getProperty(module, 1502, &word), 0);
  EXPECT_EQ(word, 1u);
  g_posts.clear();
  EXPECT_EQ(vod->setProperty(module, 1531, 26), 0);
  EXPECT_EQ(g_posts, (vodtest::Posts{{5226, 0}}));
  EXPECT_EQ(callsBesideTicks(), (std::vector<std::string>{"hook set 1518", "hook set 1535", "hook set 1531"}));
  EXPECT_EQ(vod->getProperty(module, 33, &word), 0);
  EXPECT_EQ(word, 26u);
  clearCalls();
  EXPECT_EQ(vod->procEvent(module, 4, 5501, 0), 0);
  EXPECT_EQ(callsBesideTicks(), (std::vector<std::string>{"hook event 4 5501"}));
  brellian_vod_uninit(nullptr);
  EXPECT_EQ(vod->getModule(), nullptr);
  EXPECT_EQ(ModuleVOD_getVodData(), nullptr);
  brellian_vod_set_module_entries(nullptr);
  event_manager_finalize();
  // A new module reads the service group back from the file.
  ASSERT_EQ(ModuleVOD_new(0, &hooks_), 0);
  EXPECT_EQ(ModuleVOD_getVodData()->serviceGroup, 26);
}

}  // namespace

namespace {

// A hook that calls back into the module: the module lock is never held around a hook.
int reenteringSet(void *, int property, uintptr_t) {
  if (property == 1531) {
    uint32_t group = 0;
    ModuleVOD_getProperty(ModuleVOD_getVodData() ? ModuleVOD_getVodData()->module : nullptr, 33, &group);
    note("reentered " + std::to_string(group));
  }
  return 0;
}

// Page and DVB-side threads set and read while "vod-loop" ticks; hooks call back in.
TEST_F(VodModule, PropertyCallsFromOtherThreadsRunBesideTheTick) {
  start();
  loadConfig("debug-libvod-level = 0\n");
  const VodProjectHooks reentering = {nullptr, nullptr, nullptr, reenteringSet, nullptr};
  ModuleVOD_setCurProject(&reentering, nullptr);
  void *m = hooks_.instance;
  std::atomic<bool> stop{false};
  std::thread tick([&] {
    while (!stop) ModuleVOD_procEvent(m, 0, 0, 0);
  });
  std::thread page([&] {
    for (int i = 0; i < 200; ++i) {
      ModuleVOD_setProperty(m, 1618, static_cast<uintptr_t>(i));
      ModuleVOD_setProperty(m, 1534, reinterpret_cast<uintptr_t>(i % 2 ? "vod_name=dmx" : "vod_name=seachange_v2"));
      void *text = nullptr;
      ModuleVOD_getProperty(m, 1610, &text);
      ModuleVOD_getProperty(m, 1536, &text);
    }
  });
  std::thread dvb([&] {
    for (int i = 0; i < 50; ++i) ModuleVOD_setProperty(m, 1531, static_cast<uintptr_t>(i + 1));
  });
  page.join();
  dvb.join();
  stop = true;
  tick.join();
  EXPECT_EQ(ModuleVOD_getVodData()->serviceGroup, 50);
}

}  // namespace
