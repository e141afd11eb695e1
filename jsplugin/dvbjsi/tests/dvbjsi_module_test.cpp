// The module's hooks and its registry entries over the real DVB core: the order of the
// shell's start-up around the registrations, the fifteen globals on both pages, the
// tear-down and a second start in the same process.
#include "dvbc_query.h"
#include "dvbjsi_rig.h"

#include <map>
#include <string>
#include <vector>

namespace dvbjsitest {
namespace {

const std::vector<std::string> kGlobals = {"DVB",  "Satellite", "Transponder",   "EPG",
                                           "USERS", "users",    "User",          "Channel",
                                           "Order", "Alarm",    "SearchSegment", "ApplicationDelivery",
                                           "Ad",   "appManager", "APPManager"};

std::vector<std::string> registryNames() {
  std::vector<std::string> names;
  for (int i = 0; i < jscore_registry_get_count(); ++i) names.emplace_back(jscore_registry_get_name(i));
  return names;
}

// What the wrapped fronts saw: each step with the number of names registered at the time.
std::vector<std::string> g_steps;
void step(const char *what) { g_steps.push_back(std::string(what) + " " + std::to_string(jscore_registry_get_count())); }

void recordFronts() {
  g_steps.clear();
  dvbjsi::Fronts &f = dvbjsi::fronts();
  f.installMessageModule = [] {
    step("install");
    dvbjsi::realFronts().installMessageModule();
  };
  f.uninstallMessageModule = [] {
    step("uninstall");
    dvbjsi::realFronts().uninstallMessageModule();
  };
  f.shellInitialize = [] {
    step("shell-initialize");
    return dvbjsi::realFronts().shellInitialize();
  };
  f.shellFinalize = [] {
    step("shell-finalize");
    return dvbjsi::realFronts().shellFinalize();
  };
  f.setEnterModeHook = [](int (*hook)(const char *, int)) {
    step(hook ? "hook-set" : "hook-cleared");
    dvbjsi::realFronts().setEnterModeHook(hook);
  };
}

using DvbjsiModule = DvbjsiRig;

TEST_F(DvbjsiModule, InitialiseBringsUpTheShellThenRegistersTheFifteenInOrder) {
  const char *order[32] = {};
  ASSERT_EQ(DVBJSI_getRegistrationOrder(order, 32), 15);
  for (size_t i = 0; i < kGlobals.size(); ++i) EXPECT_EQ(order[i], kGlobals[i]);

  recordFronts();
  EXPECT_EQ(initialise(), 1);
  EXPECT_EQ(g_steps, (std::vector<std::string>{"install 0", "shell-initialize 0", "hook-set 0"}));
  EXPECT_EQ(registryNames(), kGlobals);
  EXPECT_EQ(DVBJSI_start(), 1);
  ASSERT_NE(shell(), nullptr);

  installOnPages();
  for (JSGlobalContextRef page : {pageA, pageB}) {
    for (const std::string &name : kGlobals) EXPECT_EQ(jsEvalText(page, "typeof " + name), "object") << name;
    for (const char *never : {"ADManager", "Mail", "Account", "Contact", "APP"})
      EXPECT_EQ(jsEvalText(page, std::string("typeof ") + never), "undefined") << never;
    // Each global is an object of its class; a class whose members are still to come reads
    // undefined. "users" and "APPManager" share the classes of "USERS" and "appManager".
    EXPECT_EQ(jsEvalText(page, "Object.prototype.toString.call(DVB)"), "[object DVB]");
    EXPECT_EQ(jsEvalText(page, "Object.prototype.toString.call(users)"), "[object USERS]");
    EXPECT_EQ(jsEvalText(page, "Object.prototype.toString.call(APPManager)"), "[object appManager]");
    EXPECT_EQ(jsEvalText(page, "typeof DVB.services + ':' + typeof EPG.engine + ':' + typeof Satellite.x"),
              "object:object:undefined");
  }
  // Both pages hold the same objects.
  EXPECT_TRUE(JSValueIsStrictEqual(pageA, jsEval(pageA, "DVB"), jsEval(pageB, "DVB")));
  DVBJSI_stop();
}

TEST_F(DvbjsiModule, TheBridgeReleasesTheClassesThenFinaliseUnregistersBeforeTheShellGoes) {
  // Counted from here: other tests of the process may have made and released a class before,
  // and a handle still made counts as this test's one making.
  std::map<std::string, std::pair<int, int>> start;
  for (const std::string &name : kGlobals) {
    const dvbjsi::ClassSlot *slot = dvbjsi::globalClass(name.c_str());
    ASSERT_NE(slot, nullptr) << name;
    start[name] = {slot->made - (slot->handle ? 1 : 0), slot->released};
  }
  const auto made = [&](const std::string &name) { return dvbjsi::globalClass(name.c_str())->made - start[name].first; };
  const auto released = [&](const std::string &name) {
    return dvbjsi::globalClass(name.c_str())->released - start[name].second;
  };
  ASSERT_EQ(initialise(), 1);
  installOnPages();
  // The browser's tear-down runs each destroy callback; each class handle is released once,
  // the shared ones ("USERS"/"users", "appManager"/"APPManager") too.
  jscore_real_release_names();
  jscore_real_unregister_all(0);
  for (const std::string &name : kGlobals) {
    const dvbjsi::ClassSlot *slot = dvbjsi::globalClass(name.c_str());
    ASSERT_NE(slot, nullptr) << name;
    EXPECT_EQ(slot->handle, nullptr) << name;
    EXPECT_EQ(made(name), 1) << name;
    EXPECT_EQ(released(name), 1) << name;
  }

  recordFronts();
  ASSERT_EQ(jscore_register_object("other", nullptr), 0);
  EXPECT_EQ(finalise(), 1);
  // Every DVB name left before the shell went ("other" stays), the message module last.
  EXPECT_EQ(g_steps, (std::vector<std::string>{"hook-cleared 1", "shell-finalize 1", "uninstall 1"}));
  EXPECT_EQ(registryNames(), std::vector<std::string>{"other"});
  jscore_unregister_object("other");

  // Initialise again in the same process: the fifteen again, each class made again on a new
  // page, and one more tear-down releases each once more.
  ASSERT_EQ(initialise(), 1);
  EXPECT_EQ(registryNames(), kGlobals);
  JSGlobalContextRef fresh = jscore_page_context_create("ui://home/c.htm");
  jscore_real_register(fresh, jscore_context_get_global_object(fresh));
  for (const std::string &name : kGlobals) EXPECT_EQ(jsEvalText(fresh, "typeof " + name), "object") << name;
  jscore_real_release_names();
  jscore_real_unregister_all(0);
  for (const std::string &name : kGlobals) {
    EXPECT_EQ(made(name), 2) << name;
    EXPECT_EQ(released(name), 2) << name;
  }
  jscore_page_context_release(fresh);
}

// A copied record's core handle goes back to the core while its store is unchanged, and as 0
// (the core then finds the record by its ids) once the store has freed records since, which
// moves its generation (the SDT manager's and the shell's frees are tested with the core).
TEST_F(DvbjsiModule, AKeptHandleGoesBackAsZeroOnceItsStoreHasMovedOn) {
  ASSERT_EQ(initialise(), 1);
  const uintptr_t raw = 0x5eed;
  const dvbjsi::Handle service = dvbjsi::keepHandle(DVBSI_STORE_SERVICES, raw);
  const dvbjsi::Handle event = dvbjsi::keepHandle(DVBSI_STORE_EVENTS, raw);
  EXPECT_EQ(dvbjsi::handleForCore(service), raw);
  EXPECT_EQ(dvbjsi::handleForCore(event), raw);
  EXPECT_EQ(dvbjsi::handleForCore(dvbjsi::keepHandle(DVBSI_STORE_SERVICES, 0)), 0u);
  dvbsi_raiseStoreGeneration(DVBSI_STORE_SERVICES);
  EXPECT_EQ(dvbjsi::handleForCore(service), 0u);
  EXPECT_EQ(dvbjsi::handleForCore(event), raw) << "the events' store did not move";
  dvbsi_raiseStoreGeneration(DVBSI_STORE_EVENTS);
  EXPECT_EQ(dvbjsi::handleForCore(event), 0u);
  // A handle copied after the change is current again.
  EXPECT_EQ(dvbjsi::handleForCore(dvbjsi::keepHandle(DVBSI_STORE_SERVICES, raw)), raw);
}

}  // namespace
}  // namespace dvbjsitest
