// User and the user list over the real user database (installed as at start-up, at most three
// ordinary users): the administrator "Admin" and a second user, read and changed from a page,
// and what the database then holds.
#include "dvb_user_manager.h"
#include "dvbc_shell.h"
#include "dvbc_shell_env.h"
#include "sdk_module.h"
#include "dvbc_user.h"
#include "dvbjsi_helpers.h"
#include "dvbjsi_internal.h"
#include "dvbjsi_tables.h"
#include "jscore_api.h"
#include "js_test_pages.h"
#include "channel/dvbjsi_channel.h"
#include "user/dvbjsi_user.h"
#include "user/dvbjsi_user_fronts.h"
#include "user_db_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace dvbjsitest {
namespace {

// Fixture for the tests below. Each test starts with two users, the administrator with id 1 and
// Bob with id 2, and one open page. Scripts run through eval(), setters are called directly
// through set(), and byId() looks past the page into the database. Tests swap entries of the two
// front tables for their own lambdas, so both tables are put back between tests.
class DvbjsiUserDb : public usertest::UserDbTest {
 protected:
  void SetUp() override {
    UserDbTest::SetUp();
    // A fatal assertion inside a helper only leaves that helper. The macro also stops SetUp, so
    // the users are not added to a database that failed to start.
    ASSERT_NO_FATAL_FAILURE(restart());
    DvbUserDb_install();
    DvbUserRecord record{};
    std::strcpy(record.name, "Bob");
    // The call writes the new id back into the record. The tests rely on it being 2, since they
    // use getUser(2) for Bob throughout.
    ASSERT_EQ(User_addUser(&record), 1);
    ASSERT_EQ(record.id, 2);
    DvbUserRecord admin{};
    ASSERT_EQ(User_getUserById(1, &admin), 1);
    adminPassword = admin.password;
    // An empty password would make the refused checks with '' and the accepted ones with the real
    // password the same case.
    ASSERT_FALSE(adminPassword.empty());
    page = open("ui://home/users.htm");
    dvbjsi::userDbFronts() = dvbjsi::realUserDbFronts();
  }
  void TearDown() override {
    // Most tests leave their lambdas in these tables. Without the reset the next test would run
    // against them instead of the real database calls.
    dvbjsi::userDbFronts() = dvbjsi::realUserDbFronts();
    dvbjsi::userFronts() = dvbjsi::realUserFronts();
    SearchSegment_releaseClass();
    Ad_releaseClass();
    MailManager_releaseClass();
    ApplicationDelivery_releaseClass();
    // The vector also holds the default page, so each context made by open() is released once
    // here, while the database is still installed.
    for (JSGlobalContextRef p : pages) jscore_page_context_release(p);
    User_releaseClass();
    DvbUserDb_uninstall();
    UserDbTest::TearDown();
  }
  // A page with the user globals: "users" (a list object) and "User" (an object without record).
  JSGlobalContextRef open(const char *url) {
    JSGlobalContextRef p = jscore_page_context_create(url);
    // Kept before anything else is done with it, so TearDown releases the page even when a put()
    // below fails.
    pages.push_back(p);
    put(p, "users", jscore_object_make(p, dvbjsi::classHandle(*dvbjsi::globalClass("users")), nullptr));
    for (const char *global : {"User", "SearchSegment", "ApplicationDelivery", "Ad"})
      put(p, global, jscore_object_make(p, dvbjsi::classHandle(*dvbjsi::globalClass(global)), nullptr));
    return p;
  }
  // Returns void because a fatal assertion needs that. A null value therefore ends only this call,
  // and the caller goes on without the global.
  static void put(JSGlobalContextRef p, const char *name, JSValueRef value) {
    ASSERT_NE(value, nullptr) << name;
    JSStringRef n = JSStringCreateWithUTF8CString(name);
    JSObjectSetProperty(p, jscore_context_get_global_object(p), n, value, kJSPropertyAttributeNone, nullptr);
    JSStringRelease(n);
  }
  std::string eval(const std::string &script) { return jsEvalText(page, script); }
  std::string eval(JSGlobalContextRef p, const std::string &script) { return jsEvalText(p, script); }
  // A setter's own answer (a refused assignment answers false): the class table's setter of
  // `property` called on the value of `target` with the value of `value`, all on `p`.
  static std::string set(JSGlobalContextRef p, const std::string &target, const char *property,
                         const std::string &value) {
    // The target script runs twice, here and for the class name below. It should be an expression
    // that can be repeated, such as users.getUser(2), which may give a different object of the
    // same class each time.
    JSObjectRef object = JSValueToObject(p, jsEval(p, target), nullptr);
    std::string cls = jsEvalText(p, "Object.prototype.toString.call(" + target + ")");
    // Strips "[object " (8 characters) and the closing bracket: "[object User]" has 13 characters,
    // so substr(8, 4) leaves "User".
    cls = cls.substr(8, cls.size() - 9);
    const dvbjsi::JsTableClass *c = dvbjsi::JsTables_find(cls.c_str());
    // This text and the one at the end differ from "true" and "false", so a misspelt class or
    // property fails the comparison instead of passing as a refusal.
    if (!c) return "no such class";
    const JSClassDefinition *d = c->definition;
    // The table ends at an entry without a name. The match is case-sensitive, and the setter found
    // gets null for the property name and for the exception, so only setters that need neither can
    // be tested this way.
    for (const JSStaticValue *v = d->staticValues; v && v->name; ++v)
      if (std::strcmp(v->name, property) == 0)
        return v->setProperty(p, object, nullptr, jsEval(p, value), nullptr) ? "true" : "false";
    return "no such setter";
  }
  std::string set(const std::string &target, const char *property, const std::string &value) {
    return set(page, target, property, value);
  }
  // Reads the database itself, so a test can tell a stored value from one that only the page's
  // object holds. A missing user is reported as a failure and gives a zeroed record.
  static DvbUserRecord byId(uint16_t id) {
    DvbUserRecord record{};
    EXPECT_EQ(User_getUserById(id, &record), 1) << id;
    return record;
  }
  // Makes the administrator current on `p` after checking its password there.
  void becomeAdministrator(JSGlobalContextRef p) {
    // The password check and the assignment must run on the same page, because a check counts only
    // for the page it was made in. The script leaves a global named admin behind in that page.
    ASSERT_EQ(eval(p, "var admin = users.getUser(1); admin.checkPassword('" + adminPassword + "')"), "1");
    ASSERT_EQ(eval(p, "users.currentUser = admin; users.currentUser.id"), "1");
  }
  // An ordinary user needs no password check to become current.
  void becomeBob(JSGlobalContextRef p) { ASSERT_EQ(eval(p, "users.currentUser = users.getUser(2); users.currentUser.id"), "2"); }

  // The page that eval() and set() use when none is given. It is released through the pages
  // vector, not on its own.
  JSGlobalContextRef page = nullptr;
  std::vector<JSGlobalContextRef> pages;
  // The administrator's password as the database holds it at start. Scripts put it between single
  // quotes, so it must contain no quote or backslash.
  std::string adminPassword;
};

TEST_F(DvbjsiUserDb, TheListReadsTheDatabasesUsers) {
  EXPECT_EQ(eval("users.length"), "2");
  EXPECT_EQ(eval("users.currentUser.name + ',' + users.currentUser.type"), "Admin,admin");
  // getAt counts from 0 while getUser takes an id: Bob is at index 1 and has id 2.
  EXPECT_EQ(eval("users.getAt(1).name + ',' + users.getAt(1).type"), "Bob,common");
  // Names are found in any case and with spaces around them, and a text of digits is also taken as
  // an id, so '2' finds Bob.
  EXPECT_EQ(eval("users.getUser('admin').id + ',' + users.getUser('  BOB ').id + ',' + users.getUser('2').name"),
            "1,2,Bob");
  // Bad input answers undefined, never throws.
  EXPECT_EQ(eval("[typeof users.getAt(-1), typeof users.getAt(2), typeof users.getAt(), typeof users.getAt(0, 1),"
                 " typeof users.getUser('nobody'), typeof users.getUser(7), typeof users.getUser()].join()"),
            "undefined,undefined,undefined,undefined,undefined,undefined,undefined");
  // A name far longer than a record can hold finds nobody. It must not match by a cut-off
  // beginning.
  EXPECT_EQ(eval("users.getUser('" + std::string(300, 'x') + "') === undefined"), "true");
}

// No password of a user record reaches a page or a User's copy: the password reads undefined
// and a typed one is checked by the database.
TEST_F(DvbjsiUserDb, PasswordsAreCheckedNeverReadNorKept) {
  EXPECT_EQ(eval("typeof users.currentUser.password + ',' + typeof users.getAt(1).password"), "undefined,undefined");
  EXPECT_EQ(eval("var a = users.getUser(1); [a.checkPassword('" + adminPassword + "'), a.checkPassword(''),"
                 " a.checkPassword('x'), a.checkPassword(), a.checkPassword(1), User.checkPassword('" +
                 adminPassword + "')].join()"),
            "1,0,0,0,0,0");
  // The script's global a keeps the object alive, so the record pointer taken from it stays valid
  // through the checks below.
  JSValueRef held = jsEval(page, "a");
  const DvbUserRecord *copy = dvbjsi::userRecordOf(page, held);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->id, 1);
  EXPECT_EQ(copy->password[0], '\0');
  EXPECT_EQ(copy->channelPassword[0], '\0');
  // Writing back a copy without passwords keeps the stored ones.
  EXPECT_EQ(eval("a.UITimeout = 30; a.UITimeout"), "30");
  // The page's copy has an empty password, so storing that copy as it is would have wiped the real
  // one.
  EXPECT_EQ(byId(1).password, adminPassword);
}

// The administrator becomes current only from a page where its password was checked, and only
// while that page stays where it was.
TEST_F(DvbjsiUserDb, TheAdministratorBecomesCurrentOnlyAfterItsPasswordInThatPage) {
  // The administrator is current at start. Starting from Bob makes a refused assignment visible,
  // as the id then stays 2.
  becomeBob(page);
  // A refused assignment throws nothing in the page, so only reading currentUser again shows it.
  EXPECT_EQ(eval("var admin = users.getUser(1); users.currentUser = admin; users.currentUser.id"), "2");
  EXPECT_EQ(eval("admin.checkPassword('wrong'); users.currentUser = admin; users.currentUser.id"), "2");
  JSGlobalContextRef other = open("ui://home/other.htm");
  EXPECT_EQ(eval("admin.checkPassword('" + adminPassword + "')"), "1");
  // The password was just checked, but in the first page. The second page shares the database and
  // still has to make its own check.
  EXPECT_EQ(eval(other, "users.currentUser = users.getUser(1); users.currentUser.id"), "2") << "another page";
  EXPECT_EQ(eval("users.currentUser = admin; users.currentUser.id"), "1");
  // Back to Bob first, otherwise the id would read 1 after the navigation whether or not the
  // assignment was refused.
  becomeBob(page);
  jscore_page_set_url(page, "ui://home/next.htm");
  // The admin object is the same one that passed its check before. The permission is lost with the
  // page's address, not with the object.
  EXPECT_EQ(eval("users.currentUser = admin; users.currentUser.id"), "2") << "after the page navigated";
  // Non-users are refused.
  EXPECT_EQ(set("users", "currentUser", "5") + set("users", "currentUser", "({id: 1})") + set("users", "currentUser", "User"),
            "falsefalsefalse");
  EXPECT_EQ(set("users", "currentUser", "users.getUser(2)"), "true");
  // Bob can still be chosen after the navigation, so the refusal concerns the administrator alone.
  EXPECT_EQ(set("users", "currentUser", "users.getUser(1)"), "false");
}

TEST_F(DvbjsiUserDb, NamesFollowTheDatabasesRules) {
  becomeAdministrator(page);
  struct Case {
    const char *target, *value, *answer;
  } cases[] = {
      {"users.getUser(1)", "'Boss'", "false"},      // the administrator keeps its name
      {"users.getUser(2)", "'ADMIN'", "false"},     // another user's name in any case
      {"users.getUser(2)", "'   '", "false"},
      {"users.getUser(2)", "7", "false"},
      {"User", "'x'", "false"},
      {"users.getUser(2)", "'BOB'", "true"},        // its own name: the stored spelling stays
  };
  // The rows run in order on one database. Only the last is accepted, and it changes nothing, so
  // the name must still read "Bob" afterwards.
  for (const Case &c : cases) EXPECT_EQ(set(c.target, "name", c.value), c.answer) << c.target << " = " << c.value;
  EXPECT_EQ(eval("users.getUser(2).name"), "Bob");
  // Spaces around a new name are removed before it is stored, so the database holds "Carol".
  EXPECT_EQ(set("users.getUser(2)", "name", "'  Carol  '"), "true");
  EXPECT_STREQ(byId(1).name, "Admin");
  EXPECT_STREQ(byId(2).name, "Carol");
  // A name is cut at 31 bytes on a character boundary.
  EXPECT_EQ(set("users.getUser(2)", "name", "'" + std::string(30, 'n') + "\\u00e9z'"), "true");
  // The text is 30 letters, a two-byte character and a z, 33 bytes in all. A plain cut at 31 would
  // keep half of the two-byte character, so the name ends after 30 bytes.
  EXPECT_EQ(std::string(byId(2).name), std::string(30, 'n'));
}

TEST_F(DvbjsiUserDb, OnlyTheUserItselfOrTheAdministratorChangesAPassword) {
  becomeBob(page);
  EXPECT_EQ(set("users.getUser(2)", "password", "'bob-new'"), "true");
  // Asks the database directly, since a page cannot read a password back.
  EXPECT_EQ(User_checkPassword(2, 0, "bob-new"), 1);
  EXPECT_EQ(set("users.getUser(1)", "password", "'taken'"), "false");
  // Bob may change his own password, so this refusal is about the value: a number is not taken as
  // text.
  EXPECT_EQ(set("users.getUser(2)", "password", "12"), "false");
  EXPECT_EQ(byId(1).password, adminPassword);
  becomeAdministrator(page);
  EXPECT_EQ(set("users.getUser(2)", "password", "'BOB-NEW'"), "true");
  EXPECT_EQ(User_checkPassword(2, 0, "BOB-NEW"), 1) << "a change of case only is kept";
  // Spaces around the password are removed. From here on adminPassword is out of date, so
  // becomeAdministrator() can no longer be used in this test.
  EXPECT_EQ(set("users.getUser(1)", "password", "'  4321 '"), "true");
  EXPECT_EQ(User_checkPassword(1, 0, "4321"), 1);
}

TEST_F(DvbjsiUserDb, DisplaySettingsAreCheckedAndStored) {
  // One write and what follows from it: the setter's own answer, and the text the property reads
  // afterwards.
  struct Case {
    const char *property, *value, *answer, *reads;
  } cases[] = {
      {"fontSize", "7", "true", "7"},          {"fontSize", "'7'", "true", "7"},
      {"fontSize", "' 24PX '", "true", "24PX"}, {"fontSize", "'30px'", "true", "30px"},
      {"fontSize", "8", "false", "30px"},      {"fontSize", "'8'", "false", "30px"},
      {"fontSize", "'px'", "false", "30px"},   {"fontSize", "'0px'", "false", "30px"},
      {"UILanguage", "'eng'", "true", "eng"},  {"UILanguage", "'engl'", "false", "eng"},
      {"UILanguage", "5", "false", "eng"},     {"UITimeout", "255", "true", "255"},
      {"UITimeout", "256", "false", "255"},    {"UITimeout", "-1", "false", "255"},
      {"infoTimeout", "9", "true", "9"},       {"passwordEnable", "5", "true", "1"},
      {"menuLocked", "1", "true", "1"},        {"menuLocked", "0", "true", "0"},
      {"channelUnlockRule", "6", "true", "2"}, {"subtitleLanguageControl", "0", "true", "0"},
      {"currentServiceCombo", "1", "false", "undefined"},
  };
  // The rows build on each other. After a refused write the property reads what an earlier row
  // stored, as fontSize still reads 30px after 8 was refused, so moving a row changes the expected
  // values of those after it.
  for (const Case &c : cases) {
    const std::string user = "users.getUser(2)";
    EXPECT_EQ(set(user, c.property, c.value), c.answer)
        << c.property << " = " << c.value;
    // users.getUser(2) runs again here, so the value comes from the stored user and not from the
    // object the setter wrote to. Some values are accepted but changed: passwordEnable 5 reads 1
    // and channelUnlockRule 6 reads 2.
    EXPECT_EQ(eval("String(" + user + "." + c.property + ")"), c.reads) << c.property << " = " << c.value;
  }
  EXPECT_STREQ(byId(2).fontSize, "30px");
  EXPECT_STREQ(byId(2).uiLanguage, "eng");
  EXPECT_EQ(byId(2).uiTimeout, 255);
  // The subtitle language is the object's own and reads only while its control is on.
  EXPECT_EQ(eval("var b = users.getUser(2); b.subtitleGlobalLanguage = 'fra'; typeof b.subtitleGlobalLanguage"),
            "undefined");
  // The language set while the control was off was kept, only hidden, so it shows as soon as the
  // control is on.
  EXPECT_EQ(eval("b.subtitleLanguageControl = 1; b.subtitleLanguageControl + ',' + b.subtitleGlobalLanguage"), "1,fra");
  // C++ does not fix which side of the + runs first. That does no harm here, because the refused
  // four-letter text leaves the value at 'fra' either way.
  EXPECT_EQ(set("b", "subtitleGlobalLanguage", "'fren'") + "," + eval("b.subtitleGlobalLanguage"), "false,fra");
}

TEST_F(DvbjsiUserDb, AUserObjectWithoutRecordAnswersItsEmptyValues) {
  // join() writes undefined and null as empty text. The two blanks are the length of
  // User.channels, an object even without a record, and the answer of deleteSearchSegment. The
  // other methods answer undefined, false or 0.
  EXPECT_EQ(eval("[typeof User.id, typeof User.name, typeof User.fontSize, typeof User.Channels,"
                 " typeof User.channels, User.channels.length, typeof User.getOffChannel(),"
                 " typeof User.lastChannel(), User.resetLastChannel(), User.setOffChannel(1),"
                 " User.saveSearchSegments(), User.deleteSearchSegment(0), User.checkPassword('x')].join()"),
            "undefined,undefined,undefined,undefined,object,,undefined,undefined,false,0,0,,0");
  // Both values would be accepted for a real user, so the refusals come from the missing record.
  EXPECT_EQ(set("User", "fontSize", "3") + "," + set("User", "UITimeout", "3"), "false,false");
}

TEST_F(DvbjsiUserDb, TheConstructorAddsOrCopiesAUser) {
  becomeAdministrator(page);
  // Copying a user takes over its id and adds nobody, so the list still has two entries.
  EXPECT_EQ(eval("var copy = new User(users.getUser(2)); copy.id + ',' + copy.name + ',' + users.length"), "2,Bob,2");
  EXPECT_EQ(eval("var plain = new User({}); plain.id + ',' + users.length"), "0,2") << "a plain object has no record";
  EXPECT_EQ(eval("var fresh = new User(); fresh.id > 2 && users.length == 3"), "true");
  // This is the third ordinary user after Bob and fresh. With the administrator the list now has
  // four entries, which is its limit.
  EXPECT_EQ(eval("new User().id + ',' + users.length"), "4,4");
  // The database is full: a User without id, which add makes real once there is room.
  EXPECT_EQ(eval("var later = new User(); later.id + ',' + users.length"), "0,4");
  EXPECT_EQ(eval("users.add(later)"), "0") << "still no room";
  // Deleting one user frees the place that the next add() needs.
  EXPECT_EQ(eval("users.delete(fresh.name)"), "1");
  // add() also gives the page's object its new id, so later reads a number above 0 without being
  // fetched again.
  EXPECT_EQ(eval("users.add(later) + ',' + (later.id > 0) + ',' + users.length"), "1,true,4");
  // Refused in turn: a user already in the database, a plain object, a number and no argument.
  EXPECT_EQ(eval("[users.add(users.getAt(0)), users.add({}), users.add(1), users.add()].join()"), "0,0,0,0");
}

TEST_F(DvbjsiUserDb, TheAdministratorIsNeverDeleted) {
  becomeAdministrator(page);
  EXPECT_EQ(eval("new User().id > 0 && new User().id > 0"), "true");
  EXPECT_EQ(eval("users.length"), "4");
  EXPECT_EQ(eval("[users.delete(0), users.delete('ADMIN'), users.delete(-1), users.delete(9), users.delete()].join()"),
            "0,0,0,0,0");
  EXPECT_EQ(eval("users.delete('bob') + ',' + users.length"), "1,3");
  // deleteAll answers 1 although it keeps an entry: the administrator stays and is the only user
  // left.
  EXPECT_EQ(eval("users.deleteAll() + ',' + users.length + ',' + users.getAt(0).name"), "1,1,Admin");
}

// A special channel request carries its kind and type key as the page asked.
TEST_F(DvbjsiUserDb, SpecialChannelRequestsCarryTheirKindAndKey) {
  // The lambda below captures nothing, and a static can be reached without a capture. It also
  // outlives the test, hence the clear() before use.
  static std::vector<BrellianChannelRequest> seen;
  seen.clear();
  // Notes each request and answers 1 with service 77, so a call that reached this point reads 77
  // in the page.
  dvbjsi::userDbFronts().specialChannel = [](uint16_t, BrellianChannel *record, const BrellianChannelRequest *r) {
    seen.push_back(*r);
    record->serviceId = 77;
    record->channelId = 5;
    return 1;
  };
  EXPECT_EQ(eval("var u = users.getUser(2); [u.getOffChannel().serviceId, u.getOffChannel(128).serviceId,"
                 " u.lastChannel().serviceId, u.lastChannel(128).serviceId,"
                 " u.getStartupChannel('x', 2).serviceId, typeof u.getStartupChannel('x')].join()"),
            "77,77,77,77,77,undefined");
  // Six calls but five requests: getStartupChannel with only one argument answers undefined
  // without asking. The check is fatal because the code below indexes the vector.
  ASSERT_EQ(seen.size(), 5u);
  // One column per request. The type 128 changes both kind and key for getOffChannel (0 to 1, key
  // 0x10002), but only the key for lastChannel, whose kind stays 3.
  const uint32_t kinds[] = {0, 1, 3, 3, 4}, keys[] = {0, 0x10002, 0, 0x10001, 0};
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].kind, kinds[i]) << i;
    EXPECT_EQ(seen[i].key, keys[i]) << i;
  }
  EXPECT_STREQ(seen[4].text, "x");
  EXPECT_EQ(seen[4].number, 2);
  // With the real call back in place the database has no such channel, so the page gets undefined
  // instead of a Channel.
  dvbjsi::userDbFronts().specialChannel = dvbjsi::realUserDbFronts().specialChannel;
  EXPECT_EQ(eval("typeof users.getUser(2).getOffChannel() + ',' + typeof users.getUser(2).resetLastChannel(128)"),
            "undefined,boolean");
}

TEST_F(DvbjsiUserDb, TheBoxWideListsAreTheAdministratorsOnly) {
  static std::vector<std::pair<uint16_t, int32_t>> saves;
  saves.clear();
  // Only notes the user and the list asked for, so nothing is written and the calls can be
  // counted.
  dvbjsi::userDbFronts().save = [](uint16_t id, int32_t what) {
    saves.emplace_back(id, what);
    return 1;
  };
  // The administrator is the current user throughout, yet b is refused: what counts is the user
  // the method is called on.
  EXPECT_EQ(eval("var a = users.getUser(1), b = users.getUser(2); [a.saveApplicationDeliveries(), a.saveSearchSegments(),"
                 " b.saveApplicationDeliveries(), b.saveSearchSegments()].join()"),
            "1,1,0,0");
  ASSERT_EQ(saves.size(), 2u);
  // The deliveries are saved under the value 32 and the search segments under 64, in the order the
  // script called them.
  EXPECT_EQ(saves[0], std::make_pair(uint16_t{1}, int32_t{32}));
  EXPECT_EQ(saves[1], std::make_pair(uint16_t{1}, int32_t{64}));
  // Segments: user 2 may not delete, the administrator (by id, whatever its name) may.
  DvbSearchSegmentRecord segment{474000, 858000, 8000};
  ASSERT_EQ(User_addSearchSegment(1, &segment), 1);
  EXPECT_EQ(eval("[b.deleteSearchSegment(0), b.deleteAllSearchSegments(), a.deleteSearchSegment(3),"
                 " a.deleteSearchSegment('0')].join()"),
            "0,0,0,0");
  // With a null buffer the call only counts. The segment is still there after four refusals: two
  // for the wrong user, one for an index past the end and one for a text in place of a number.
  EXPECT_EQ(User_getSearchSegments(1, nullptr, 0), 1);
  EXPECT_EQ(eval("a.deleteSearchSegment(0)"), "1");
  EXPECT_EQ(User_getSearchSegments(1, nullptr, 0), 0);
}

TEST_F(DvbjsiUserDb, AUserReachesItsChannelAndAlarmLists) {
  // The list answers to three spellings of its name, while an unknown one such as playlists reads
  // undefined.
  EXPECT_EQ(eval("var c = users.getUser(2).channels; [c.length, users.getUser(2).CHANNELS.length,"
                 " users.getUser(2).Channels.length, typeof users.getUser(2).playlists].join()"),
            "0,0,0,undefined");
  // Without a record the alarm list is undefined, unlike channels, which is an object even then.
  EXPECT_EQ(eval("[Object.prototype.toString.call(users.getUser(2).alarms), users.getUser(2).Alarms.length,"
                 " typeof User.alarms, typeof User.Alarms].join()"),
            "[object Alarms],0,undefined,undefined");
}

// A user added with new User(), renamed, given a font size and saved is there after the user
// database restarts; restore() brings back what was saved.
TEST_F(DvbjsiUserDb, SavedUsersComeBackAfterARestartAndARestore) {
  becomeAdministrator(page);
  // The new user is changed through the page's object and then saved. Only what is stored before
  // save() can survive the restart below.
  EXPECT_EQ(eval("var n = new User(); n.name = 'Dora'; n.fontSize = '20px'; users.save()"), "1");
  // The same order as at start: out, restart, in again. The page stays open meanwhile, and its
  // users object then reads the new database.
  DvbUserDb_uninstall();
  ASSERT_NO_FATAL_FAILURE(restart());
  DvbUserDb_install();
  EXPECT_EQ(eval("var d = users.getUser('dora'); d.fontSize + ',' + users.length"), "20px,3");
  // This change reaches the database but is not saved, which gives restore() something to undo.
  EXPECT_EQ(eval("d.fontSize = 3; users.getUser('dora').fontSize"), "3");
  EXPECT_EQ(eval("users.restore(); users.getUser('dora').fontSize"), "20px");
  EXPECT_EQ(eval("[users.updateChannels(), users.updateChannels(1, 2)].join()"), "0,0");
}

// Search segments: made by a page, they reach the database only through addSearchSegment (the
// administrator's); those read from the database are written back once all three values are set.
TEST_F(DvbjsiUserDb, SearchSegmentsAreAddedByTheAdministratorAndWrittenBackWhenComplete) {
  static std::vector<DvbSearchSegmentRecord> updates;
  updates.clear();
  // Stands in for the write-back of a listed segment, so the test can count the writes and see
  // their values.
  dvbjsi::userDbFronts().updateAppSeg = [](const DvbSearchSegmentRecord *r) {
    updates.push_back(*r);
    return 1;
  };
  // Without segments the property is undefined, not an empty array as applicationDeliveries is.
  EXPECT_EQ(eval("var a = users.getUser(1), b = users.getUser(2); typeof a.searchSegments"), "undefined");
  // A step is kept in units of 10000: the page writes 80000 and reads back 8.
  EXPECT_EQ(eval("var s = new SearchSegment(); s.beginFrequency = 474000; s.endFrequency = 858000; s.step = 80000;"
                 " [s.beginFrequency, s.endFrequency, s.step].join()"),
            "474000,858000,8");
  EXPECT_TRUE(updates.empty()) << "a constructed segment is not stored by its writes";
  EXPECT_EQ(User_getSearchSegments(1, nullptr, 0), 0);
  // Refused in turn: a user who is not the administrator, a plain object, an object of another
  // class and a User without a record.
  EXPECT_EQ(eval("[b.addSearchSegment(s), a.addSearchSegment({}), a.addSearchSegment(new ApplicationDelivery(1)),"
                 " User.addSearchSegment(s)].join()"),
            "0,0,0,0");
  EXPECT_EQ(eval("a.addSearchSegment(s) + ',' + a.searchSegments.length"), "1,1");
  DvbSearchSegmentRecord stored{};
  ASSERT_EQ(User_getSearchSegments(1, &stored, 1), 1);
  EXPECT_EQ(stored.beginFrequency, 474000u);
  EXPECT_EQ(stored.endFrequency, 858000u);
  // A listed segment goes back on each write that leaves all three values non-zero.
  EXPECT_EQ(eval("var l = a.searchSegments[0]; l.step = 0; l.endFrequency = 866000; l.step = 80000; l.step = 70000;"
                 " l.beginFrequency + ',' + l.step"),
            "474000,7");
  // Four writes, two updates. Setting step to 0 makes the segment incomplete, so that write and
  // the new endFrequency are held back. Step 80000 completes it and sends 866000 along, and step
  // 70000 sends the second update.
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].endFrequency, 866000u);
  EXPECT_EQ(updates[0].step, 8u);
  EXPECT_EQ(updates[1].step, 7u);
  // Without a record every write still answers true and nothing is stored.
  EXPECT_EQ(set("SearchSegment", "step", "80000") + "," + eval("typeof SearchSegment.step"), "true,undefined");
}

TEST_F(DvbjsiUserDb, ApplicationDeliveriesAreTheAdministratorsAndCarryTheirType) {
  EXPECT_EQ(eval("var a = users.getUser(1), b = users.getUser(2); Array.isArray(a.applicationDeliveries) + ','"
                 " + a.applicationDeliveries.length"),
            "true,0");
  // The frequency is dropped while the type is 0. The same write works below once the type is set,
  // so a page has to set the type first.
  EXPECT_EQ(eval("var d = new ApplicationDelivery(); d.frequency = 474000; d.frequency + ',' + d.type"), "0,0")
      << "no delivery type yet";
  // The modulation is matched in any case and reads back in its fixed spelling.
  EXPECT_EQ(eval("d.type = 1; d.frequency = 474000; d.symbolRate = 6875; d.modulation = '64-qam';"
                 " [d.frequency, d.symbolRate, d.modulation].join()"),
            "474000,6875,64-QAM");
  // A modulation that type 1 does not take replaces the old value, and the property then reads
  // this fixed text.
  EXPECT_EQ(eval("d.modulation = 'QPSK'; d.modulation"), "unknow-QAM");
  // The constructor takes its type only as a number: the text '1' leaves it at 0.
  EXPECT_EQ(eval("new ApplicationDelivery('1').type + ',' + new ApplicationDelivery(3).type"), "0,3");
  // Unlike a SearchSegment without a record, whose setters answer true, this one answers false.
  EXPECT_EQ(set("ApplicationDelivery", "frequency", "1") + "," + eval("typeof ApplicationDelivery.type"),
            "false,undefined");
  // The valid modulation is put back first, so the refusals are due to the user and to the
  // arguments.
  EXPECT_EQ(eval("d.modulation = '64-QAM'; [b.addApplicationDelivery(d), a.addApplicationDelivery({}),"
                 " a.addApplicationDelivery(new SearchSegment())].join()"),
            "0,0,0");
  EXPECT_EQ(eval("a.addApplicationDelivery(d) + ',' + a.applicationDeliveries.length"), "1,1");
  EXPECT_EQ(eval("var x = a.applicationDeliveries[0]; [x.type, x.frequency, x.symbolRate, x.modulation].join()"),
            "1,474000,6875,64-QAM");
  EXPECT_EQ(eval("[b.deleteApplicationDelivery(1), a.deleteApplicationDelivery('1'), b.deleteAllApplicationDeliveries()]"
                 ".join() + ',' + a.applicationDeliveries.length"),
            "0,0,0,1");
  // The list has one entry, so the 1 passed here is not an index from 0. It equals the type of
  // that entry.
  EXPECT_EQ(eval("a.deleteApplicationDelivery(1) + ',' + a.applicationDeliveries.length"), "1,0");
}

// Ads on records handed to the maker: addresses of the application's files go through the
// application manager (in either case), the path is the Ad's own copy of the core's text.
TEST_F(DvbjsiUserDb, AnAdReadsItsCopyAndResolvesApplicationAddresses) {
  static std::vector<std::string> asked;
  asked.clear();
  dvbjsi::userDbFronts().makeLocalPath = [](const char *url, char *buffer, int size) {
    asked.emplace_back(url);
    std::snprintf(buffer, static_cast<size_t>(size), "/app/local/%s", std::strchr(url, ':') + 3);
    return 1;
  };
  dvbjsi::DvbjsiAdRecord ad{};
  ad.frequency = 474000;
  ad.serviceId = 101;
  ad.displayTime = 15;
  std::strcpy(ad.sourceURLName, "APP://x.png");
  std::strcpy(ad.linkURL, "http://box/link");
  ad.x = -4;
  ad.width = 320;
  // The slots count from 0 and the page's types from 1, so pids[0] is read with type 1 and pids[2]
  // with type 3.
  ad.pids[0] = 0x100;
  ad.pids[2] = 0x300;
  ad.id = 7;
  ad.sourceType = 2;
  ad.flags = 1;
  std::string corePath = "ads/one.ts";
  ad.path = corePath.c_str();
  put(page, "ad", Ad_makeObject(page, &ad));
  // The new text is as long as the old one and fits the same storage, so an Ad that had kept only
  // the pointer would now read it.
  corePath.assign("changed!!!"); // the Ad holds its own copy
  EXPECT_EQ(eval("[ad.sourceURLName, ad.linkURL, ad.path, ad.x, ad.width, ad.id, ad.sourceType, ad.linkFlag,"
                 " ad.frequency, ad.serviceId, ad.displayTime, typeof ad.remainingTime].join()"),
            "/app/local/x.png,http://box/link,dvb:/ads/one.ts,-4,320,7,2,1,474000,101,15,undefined");
  std::strcpy(ad.sourceURLName, "app://x.png");
  ad.path = nullptr;
  put(page, "small", Ad_makeObject(page, &ad));
  EXPECT_EQ(eval("small.sourceURLName + ',' + small.path"), "/app/local/x.png,null");
  // One entry per read of sourceURLName. The http link was not sent through the application
  // manager.
  EXPECT_EQ(asked, (std::vector<std::string>{"APP://x.png", "app://x.png"}));
  // The object already exists when this is swapped in. That its address then reads empty shows
  // that it is resolved at each read, not when the Ad is made.
  dvbjsi::userDbFronts().makeLocalPath = [](const char *, char *, int) { return 0; };
  EXPECT_EQ(eval("'[' + small.sourceURLName + ']'"), "[]") << "a failed resolution is an empty text";
  // 0x100 reads 256 and 0x300 reads 768, and type 4 has no id. A text or no argument gives
  // undefined, and the show, hide and infobar calls answer 0.
  EXPECT_EQ(eval("[ad.getPIDByType(1), ad.getPIDByType(3), ad.getPIDByType(4), typeof ad.getPIDByType('1'),"
                 " typeof ad.getPIDByType(), ad.show(), ad.show(1), ad.hide('x'), ad.enterInfobar(2), ad.exitInfobar()]"
                 ".join()"),
            "256,768,0,undefined,undefined,0,0,0,0,0");
  // The global answers undefined to every property but path (null).
  EXPECT_EQ(eval("var names = ['sourceType', 'linkFlag', 'remainingTime', 'displayTime', 'x', 'y', 'width', 'height',"
                 " 'sourceURLName', 'linkURL', 'id', 'frequency', 'serviceId'];"
                 " names.every(function(n) { return Ad[n] === undefined; }) + ',' + Ad.path + ',' + Ad.show()"),
            "true,null,0");
}

// The ad queries: the core holds no ads, so both give empty arrays; with a wrapped query, the
// service's ads become Ad objects. The mail icon is not taken by the core.
TEST_F(DvbjsiUserDb, AdQueriesAndTheMailIcon) {
  EXPECT_EQ(eval("var b = users.getUser(2); [b.getAdsByServiceId(474000, 101).length, b.getAdsByAppType(3).length,"
                 " b.getAdsByAppType(3, 4).length, b.getAdsByServiceId(1).length, Array.isArray(User.getAdsByAppType(1)),"
                 " b.adEnable, User.adEnable].join()"),
            "0,0,0,0,true,0,0");
  static std::vector<uint32_t> keys;
  keys.clear();
  // Only frequency 474000 has a service. For any other the lookup fails, and no ads are asked for.
  dvbjsi::userDbFronts().serviceByFrequency = [](int32_t frequency, uint16_t sid, BrellianService *s) {
    if (frequency != 474000) return 0;
    s->originalNetworkId = 1;
    s->transportStreamId = 2;
    s->serviceId = sid;
    return 1;
  };
  // Called twice per query: first without a buffer for the number of ads, then to fill that many
  // records. Service 101 has two ads, other services none, and a query without a service has one.
  dvbjsi::userDbFronts().ads = [](const uint16_t *triple, uint32_t key, dvbjsi::DvbjsiAdRecord *records, int capacity) {
    if (!records) return triple && triple[2] == 101 ? 2 : (triple ? 0 : 1);
    keys.push_back(key);
    for (int i = 0; i < capacity; ++i) records[i].id = static_cast<uint8_t>(10 + i);
    return capacity;
  };
  EXPECT_EQ(eval("b.getAdsByServiceId(474000, 101).map(function(a) { return a.id; }).join()"), "10,11");
  EXPECT_EQ(eval("b.getAdsByServiceId(474000, 102).length + ',' + b.getAdsByServiceId(666, 101).length"), "0,0");
  EXPECT_EQ(eval("b.getAdsByAppType(9).length + ',' + b.getAdsByAppType(5, 1).length"), "1,1");
  // The key is noted only when records are filled, so the two empty queries leave no entry. A
  // query by service passes 0, and one by type passes the type.
  EXPECT_EQ(keys, (std::vector<uint32_t>{0, 9, 5}));
  EXPECT_EQ(eval("b.showMailIcon"), "0");
  EXPECT_EQ(set("b", "showMailIcon", "1") + "," + eval("b.showMailIcon"), "false,0");
  EXPECT_EQ(eval("[b.getDisplayTimeByAppType(1, '2', 'x'), typeof User.getDisplayTimeByAppType(1)].join()"), "0,object");
  // The three values as the application manager gets them: numbers and decimal texts, else 0.
  dvbjsi::userDbFronts().displayTimeByAppType = [](int32_t *v) { return v[0] * 10000 + v[1] * 100 + v[2]; };
  EXPECT_EQ(eval("[b.getDisplayTimeByAppType(1, '2', 'x'), b.getDisplayTimeByAppType('3x', {}, 4)].join()"), "10200,4");
}

// The mailbox: the core keeps no mail, so the list is empty; on a wrapped core a mail's texts
// come by kind with the length first, and only a mail not yet stored can be added.
TEST_F(DvbjsiUserDb, TheMailboxListsTheCoresMailsAndAddsOnlyNewOnes) {
  // Even with an empty mailbox, removing or deleting a mail by number answers 1. A wrong number of
  // arguments gives undefined.
  EXPECT_EQ(eval("var box = users.getUser(2).mailManager; [Array.isArray(box.mails), box.mails.length,"
                 " box.addMail({}), typeof box.addMail(1), typeof box.addMail(), box.removeMail(3),"
                 " typeof box.removeMail(), box.deleteMail(3), typeof box.deleteMail(1, 2), typeof box.save(),"
                 " typeof box.accounts, typeof box.getInboxMails(), typeof User.mailManager].join()"),
            "true,0,0,undefined,undefined,1,undefined,1,undefined,undefined,undefined,undefined,undefined");
  static std::vector<std::string> sent;
  sent.clear();
  // One mail, known only by the made-up handle 0x51. Without a buffer the call gives the count.
  dvbjsi::userDbFronts().getMails = [](uintptr_t *mails, int capacity) {
    if (!mails) return 1;
    if (capacity >= 1) mails[0] = 0x51;
    return 1;
  };
  // Without a buffer the answer is the length, with one the text is copied. The kind is the index:
  // 2 is the content, 4 the recipient and 5 the sender, and the title has no text.
  dvbjsi::userDbFronts().mailText = [](uintptr_t mail, int kind, char *buffer, int size) {
    const std::string texts[] = {"", "", "Hello mail body", "", "viewer", "station"};
    if (mail != 0x51 || kind < 0 || kind > 5) return 0;
    const std::string &t = texts[kind];
    if (!buffer) return static_cast<int>(t.size());
    std::snprintf(buffer, static_cast<size_t>(size), "%s", t.c_str());
    return 1;
  };
  dvbjsi::userDbFronts().setMailText = [](uintptr_t, int kind, const char *text) {
    sent.push_back(std::to_string(kind) + ":" + text);
    return 1;
  };
  EXPECT_EQ(eval("var m = box.mails[0]; ['[' + m.title + ']', m.content, m.from, m.to, m.isImportant, m.isRead,"
                 " m.id, typeof m.state].join()"),
            "[],Hello mail body,station,viewer,0,0,0,undefined");
  // The flags read back as 0 or 1: 3 becomes 1 for isImportant and 2 becomes 0 for isRead. Those
  // reduced values are also what is sent to the core.
  EXPECT_EQ(eval("m.isImportant = 3; m.isRead = 2; m.isImportant + ',' + m.isRead"), "1,0");
  EXPECT_EQ(set("m", "title", "'x'") + "," + set("m", "to", "'" + std::string(200, 't') + "'"), "false,true");
  // Two flags and the recipient. The refused title sent nothing, or there would be a fourth entry.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], "11:1");
  EXPECT_EQ(sent[1], "7:0");
  EXPECT_EQ(sent[2], "4:" + std::string(127, 't')) << "the recipient is cut at 127 bytes";
  // A stored mail (id not 0) is not added again; a new one is.
  dvbjsi::DvbjsiMailRecord stored{};
  stored.id = 4;
  put(page, "stored", Mail_makeObject(page, &stored));
  dvbjsi::DvbjsiMailRecord fresh{};
  put(page, "fresh", Mail_makeObject(page, &fresh));
  // Refused for its id, accepted, and refused because a User is not a mail.
  EXPECT_EQ(eval("box.addMail(stored) + ',' + box.addMail(fresh) + ',' + box.addMail(users.getUser(2))"), "0,1,0");
}

// getOrders filters by the type of each order's service; an order of an unknown service is
// left out when a type is asked for and kept without one.
TEST_F(DvbjsiUserDb, OrdersAreListedByTheirServicesType) {
  // Four orders for services 1 to 4. Without a buffer the call gives their number, otherwise it
  // fills no more than the room it is given.
  dvbjsi::userDbFronts().getOrders = [](uint16_t, DvbOrderRecord *records, int capacity, int mode, int, int) {
    EXPECT_EQ(mode, 0);
    if (!records) return 4;
    for (int i = 0; i < capacity && i < 4; ++i) records[i].serviceId = static_cast<uint16_t>(i + 1);
    return capacity < 4 ? capacity : 4;
  };
  // The table is indexed by service id, so services 1, 2 and 4 have types 1, 5 and 2. Service 3
  // fails before its entry is read.
  dvbjsi::userDbFronts().getService = [](const uint16_t *triple, BrellianService *s) {
    static const int kTypes[] = {0, 1, 5, 0, 2}; // service 3 is unknown
    if (triple[2] == 3) return 0;
    s->serviceId = triple[2];
    s->serviceType = static_cast<uint8_t>(kTypes[triple[2]]);
    return 1;
  };
  // Defines ids(), which turns a list of orders into their service ids, for the checks that
  // follow.
  eval("function ids(list) { return list.map(function(o) { return o.serviceId; }).join(); }"
       " var b = users.getUser(2);");
  EXPECT_EQ(eval("ids(b.getOrders())"), "1,2,3,4");
  // Services 1 and 4 have types 1 and 2. Service 3 is left out because its type cannot be found.
  EXPECT_EQ(eval("ids(b.getOrders(128))"), "1,4") << "TV and radio";
  EXPECT_EQ(eval("ids(b.getOrders(4))"), "2") << "type 5";
  // Here the number equals the type, while 4 above selects type 5. The page's numbers are not
  // simply service types.
  EXPECT_EQ(eval("ids(b.getOrders(2))"), "4");
  EXPECT_EQ(eval("ids(b.getOrders(9))"), "1,2,3,4") << "any other number wants every order";
  EXPECT_EQ(eval("Array.isArray(User.getOrders()) + ',' + User.getOrders().length"), "true,0");
  // The real database holds no orders, so the list is empty and the orders object has length 0.
  dvbjsi::userDbFronts().getOrders = dvbjsi::realUserDbFronts().getOrders;
  EXPECT_EQ(eval("b.getOrders().length + ',' + Object.prototype.toString.call(b.orders) + ',' + b.Orders.length"
                 " + ',' + typeof User.orders"),
            "0,[object Orders],0,undefined");
}

// Object arguments of other classes, and plain objects, carry no record.
TEST_F(DvbjsiUserDb, ObjectsOfOtherClassesCarryNoRecord) {
  static uint16_t offChannelService = 0;
  offChannelService = 0;
  // Notes the service that arrives, so a refused call can be told from one that reached the
  // database with a wrong record.
  dvbjsi::userDbFronts().setOffChannel = [](uint16_t, const BrellianChannel *c) {
    offChannelService = c->serviceId;
    return 1;
  };
  BrellianChannel channel{};
  channel.serviceId = 55;
  put(page, "channel", Channel_makeObject(page, &channel));
  // The plain object even has a serviceId of 55. It is refused all the same, because its
  // properties are not read in place of a record.
  EXPECT_EQ(eval("var b = users.getUser(2); [b.setOffChannel({serviceId: 55}), b.setOffChannel(new SearchSegment()),"
                 " b.setOffChannel(b), b.setOffChannel(), users.add(new SearchSegment()), users.add({id: 0}),"
                 " b.addSearchSegment(new ApplicationDelivery(1)), b.addApplicationDelivery(b)].join()"),
            "0,0,0,0,0,0,0,0");
  EXPECT_EQ(offChannelService, 0);
  // A Channel given to the User constructor acts like a plain object: the result has id 0 and
  // nobody is added.
  EXPECT_EQ(set("users", "currentUser", "channel") + "," + eval("new User(channel).id + ',' + users.length"),
            "false,0,2");
  EXPECT_EQ(eval("b.setOffChannel(channel)"), "1");
  EXPECT_EQ(offChannelService, 55);
}

// A page may call a method with any box object as `this`: each member reads its record only
// from an object of its own class, and answers another class's object as one without a record.
TEST_F(DvbjsiUserDb, AMethodCalledOnAnotherClassesObjectReadsNoRecord) {
  dvbjsi::DvbjsiAdRecord ad{};
  ad.pids[0] = 0x100;
  put(page, "ad", Ad_makeObject(page, &ad));
  BrellianChannel channel{};
  channel.serviceId = 55;
  put(page, "channel", Channel_makeObject(page, &channel));
  dvbjsi::DvbjsiMailRecord mail{};
  mail.id = 4;
  put(page, "mail", Mail_makeObject(page, &mail));
  ASSERT_EQ(eval("var admin = users.getUser(1); var b = users.getUser(2); var box = b.mailManager; typeof box"),
            "object");
  const std::string password = "'" + adminPassword + "'";
  // The alarm list acts for the user whose id it holds: any other object holds none.
  static std::vector<uint16_t> alarmUsers;
  alarmUsers.clear();
  // Notes the user the removal is made for, so a call that acts for the wrong user would show.
  dvbjsi::userFronts().removeAlarms = [](uint16_t user, int, int) {
    alarmUsers.push_back(user);
    return 1;
  };
  ASSERT_EQ(eval("var alarms = b.alarms; typeof alarms.removeAll"), "function");
  // The same method called on its own object and on one of another class, with both expected
  // answers.
  struct Case { std::string own, other, ownAnswer, otherAnswer; };
  const Case cases[] = {
      {"ad.getPIDByType(1)", "ad.getPIDByType.call(channel, 1)", "256", "undefined"},
      {"ad.getPIDByType(1)", "ad.getPIDByType.call(b, 1)", "256", "undefined"},
      {"channel.setFavoriteLevel(0, 3)", "channel.setFavoriteLevel.call(ad, 0, 3)", "1", "0"},
      {"channel.getFavoriteLevel(0)", "channel.getFavoriteLevel.call(mail, 0)", "3", "0"},
      {"admin.checkPassword(" + password + ")", "admin.checkPassword.call(channel, " + password + ")", "1", "0"},
      {"admin.checkPassword(" + password + ")", "admin.checkPassword.call(box, " + password + ")", "1", "0"},
      {"alarms.removeAll()", "alarms.removeAll.call(ad)", "1", "0"},
      {"alarms.removeAll()", "alarms.removeAll.call(b.orders)", "1", "0"},
  };
  // The order of the rows matters: getFavoriteLevel answers 3 only because the row before set it.
  // Within a row the foreign call comes first, so the own call also shows that the real object was
  // left unharmed.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.other);
    EXPECT_EQ(eval("String(" + c.other + ")"), c.otherAnswer);
    EXPECT_EQ(eval("String(" + c.own + ")"), c.ownAnswer);
  }
  // Two rows call removeAll on Bob's own list, giving two entries with his id 2. The calls on the
  // Ad and on the order list add none.
  EXPECT_EQ(alarmUsers, (std::vector<uint16_t>{2, 2})) << "only the list's own user";
  EXPECT_EQ(eval("ad.getPIDByType(1) + ',' + mail.id"), "256,4") << "no record was written through another class";
}

// Without a current user in the database, currentUser reads null.
TEST_F(DvbjsiUserDb, NoCurrentUserReadsNull) {
  // Answers that no current user was found. The page then gets null, whereas a user that getUser
  // cannot find is undefined.
  dvbjsi::userDbFronts().currentUser = [](DvbUserRecord *) { return 0; };
  EXPECT_EQ(eval("users.currentUser === null"), "true");
}

extern "C" void dvbcore_forgetInterfaces(void);

// restore() reads the users back and tells the pages: event 8375 goes to control as a DVB page
// event.
TEST_F(DvbjsiUserDb, RestoreTellsThePages) {
  sdk_modBridge_initialize();
  // The double has to be in place before the interfaces are looked up again, or the event would
  // not reach it.
  dvbtest::ControlDouble::install();
  dvbcore_forgetInterfaces();
  dvbcore_lookupInterfaces();
  // Drops the calls recorded during the set-up, so only those made by restore() are counted.
  dvbtest::Recorder::clear();
  EXPECT_EQ(eval("users.restore() === null"), "true");
  const auto posts = dvbtest::Recorder::named("control.post");
  // Exactly one event per restore. The check is fatal because the first entry is read next.
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].args, (std::vector<dvbtest::U>{DVBSI_PAGE_EVENT, 8375, 0}));
  // The interfaces are dropped before the control module is unregistered, so nothing found during
  // this test is kept for the next one.
  dvbcore_forgetInterfaces();
  sdk_unregisterModule("control");
  sdk_modBridge_finalize();
}

}  // namespace
}  // namespace dvbjsitest
