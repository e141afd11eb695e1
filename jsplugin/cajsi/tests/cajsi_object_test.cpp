// The "CA" object on a page: its registration and listener, every property over the real
// module with the card in, out and without a manager, the methods' argument rules, and the
// operator, mail and card objects its members hand out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include "ca_cajsi.h"
#include "ca_events.h"
#include "ca_module.h"
#include "ca_records.h"
#include "cajsi_page_env.h"
#include "sdk_module.h"

namespace {

using cajsi_test::CaPage;

struct Case {
  std::string script;
  std::string expected;
};

class CajsiObject : public CaPage {
 protected:
  void expectAll(const std::vector<Case> &cases) {
    for (const Case &c : cases) EXPECT_EQ(eval(c.script), c.expected) << c.script;
  }
};

TEST_F(CajsiObject, EveryPageGetsTheObjectAndTheListenerPostsCaEvents) {
  EXPECT_EQ(eval("typeof CA"), "object");
  EXPECT_EQ(eval("Object.prototype.toString.call(CA)"), "[object CA]");
  // The 80 properties and 38 methods, all enumerable.
  EXPECT_EQ(eval("var n = []; for (var k in CA) n.push(k); n.length"), "118");
  EXPECT_EQ(eval("['name', 'NuID', 'keepAVLastFrame', 'getRating', 'showOsdFinish'].every(function (k) { return n.indexOf(k) >= 0; })"),
            "true");
  // The listener {1, CAJSI_onCaEvent} is on the module's list; it posts the system event.
  bool found = false;
  for (int i = 0; i < CAModule_listenerCount(); ++i) {
    CAListener l{};
    ASSERT_EQ(CAModule_getListener(i, &l), 1);
    found |= l.code == 1 && l.callback == CAJSI_onCaEvent;
  }
  EXPECT_TRUE(found);
  static std::vector<std::vector<uintptr_t>> posts;
  static void *table[16] = {nullptr, reinterpret_cast<void *>(+[](int type, uintptr_t p1, uintptr_t p2) {
                              posts.push_back({static_cast<uintptr_t>(type), p1, p2});
                              return 1;
                            })};
  SdkModule record{};
  record.table = table;
  ASSERT_EQ(sdk_registerModule("control", &record), 1);
  CAModule_lookupPeers();
  EXPECT_EQ(CAJSI_onCaEvent(nullptr, nullptr, CA_EVENT_PROMPT_SHOW, 4), 0);
  EXPECT_EQ(posts, (std::vector<std::vector<uintptr_t>>{{32774, CA_EVENT_PROMPT_SHOW, 4}}));
  sdk_unregisterModule("control");
  // A second page of the same registry gets the object too; the entry goes at exit.
  JSGlobalContextRef other = jscore_page_context_create("ui://tv/index.htm");
  jscore_real_register(other, jscore_context_get_global_object(other));
  EXPECT_EQ(jsEvalText(other, "typeof CA.getEmails"), "function");
  jscore_page_context_release(other);
}

TEST_F(CajsiObject, PropertiesWithTheCardIn) {
  cardIn();
  char version[256] = {};
  CAManager_cajsi_getCAVersion(version);
  ASSERT_STRNE(version, "");
  expectAll({
                       {"CA.name", "\u6c38\u65b0\u89c6\u535a"},
                       {"CA.getCAType", "CD"},
                       {"CA.version", version},
                       {"CA.rating", "10"},
                       {"CA.userDefineData + CA.userDefineData", "no codeno code"},
                       {"CA.ECMMonitors.length", "2"},
                       {"typeof CA.ECMMonitors[1]", "string"},
                       {"CA.descriptors.length", "0"},
                       {"CA.getAllCAType.length", "0"},
                       {"CA.card === CA.card", "false"},
                       {"Object.prototype.toString.call(CA.card)", "[object card]"},
                       {"CA.antiRecord", "-1"},
                       {"CA.urgencyBroadcastPlay", "-1"},
                       {"CA.copyRight + '|' + CA.project + '|' + CA.NuID", "||"},
                       {"CA.keepAVLastFrame = 5; CA.keepAVLastFrame", "1"},
                       {"CA.keepAVLastFrame = 0; CA.keepAVLastFrame", "0"},
                       {"typeof CA.regionCode", "number"},
                       {"CA.card.serialNumber.length", "16"},
                       {"CA.card.pairedMode + ',' + CA.card.STBIds", "undefined,undefined"},
                       {"CA.card.logon() + ',' + CA.card.getATR()", "-1,-1"},
                   });
  // The PIN-lock and pairing members ask their own accessors.
  int32_t locked = 0, paired = 0;
  CAManager_cajsi_getCardIsPinLocked(&locked);
  CAManager_cajsi_getCardIsPaired(&paired);
  EXPECT_EQ(eval("CA.card.isPinLocked + ',' + CA.card.isPaired"), std::to_string(locked) + "," + std::to_string(paired));
  int32_t rating = 0;
  CAManager_cajsi_getRating(&rating);
  EXPECT_EQ(eval("CA.getRating()"), std::to_string(rating));
}

TEST_F(CajsiObject, WithTheCardOutAndWithoutAManager) {
  expectAll({{"CA.name", ""}, {"CA.version", ""}, {"CA.userDefineData", "no code"}});
  CAModule_exit();
  expectAll({
                       {"CA.name + '|' + CA.version + '|' + CA.serialNumber", "||"},
                       {"CA.rating + ',' + CA.emailNum + ',' + CA.regionCode", "0,0,0"},
                       {"CA.keepAVLastFrame", "-1"},
                       {"CA.keepAVLastFrame = 1; CA.keepAVLastFrame", "-1"},
                       {"CA.card.serialNumber + '|' + CA.card.cardStatus", "|0"},
                       {"CA.getEmails().length + ',' + CA.getOperators().length", "0,0"},
                       {"CA.JSChannelRead('x')", ""},
                   });
}

TEST_F(CajsiObject, MailsAndTheirArgumentRules) {
  std::ofstream(dir_ / "smartcard.json") << R"({"inserted": true, "mail_inbox": [
      {"id": 11, "title": "first", "body": "a much longer body"}, {"id": 12, "title": "second", "body": "two"}]})";
  cardIn();
  eval("var ids = function (list) { return list.map(function (m) { return m.id; }).join(); };");
  const std::string byId = eval("ids(CA.getEmails('id'))");
  ASSERT_NE(byId.find("11"), std::string::npos);
  expectAll({
                       {"ids(CA.getEmails(5)) == ids(CA.getEmails())", "true"},
                       {"ids(CA.getEmails('')) == ids(CA.getEmails())", "true"},
                       {"var m = CA.getEmails('id').filter(function (x) { return x.id == 12; })[0]; m.title", "Email title second"},
                       {"m.content + ',' + m.isNew", "two,0"},
                       {"Object.prototype.toString.call(m)", "[object Emails]"},
                       {"CA.delEmail()", "-1"},
                       {"CA.getEmails().length == " + std::to_string(std::count(byId.begin(), byId.end(), ',') + 1), "true"},
                       {"CA.delEmail(12)", "1"},
                       // The content reads live: the deleted mail's body is gone, its copied title stays.
                       {"m.content + '|' + m.title", "|Email title second"},
                       {"CA.delAllDisentitle()", "0"},
                       {"CA.setCAType(1, 'CD')", "0"},
                       {"CA.JSChannelRead('name')", ""},
                       {"CA.showOsdFinish()", "0"},
                       {"CA.delAllEmails() + ',' + CA.getEmails().length", "1,0"},
                   });
  // One argument: an empty PIN and rating 255, and the adapter's answer for that pair.
  EXPECT_EQ(eval("CA.setRating('123456')"), std::to_string(CAManager_cajsi_setCARating("", 0, 255)));
  EXPECT_EQ(eval("CA.setRating('000000', 12)"), "1");
  EXPECT_EQ(eval("CA.rating"), "12");
  // A 100 KB PIN is cut to its buffer.
  EXPECT_EQ(eval("CA.card.changePin(new Array(100001).join('9'), '1')"),
            std::to_string(CAManager_cajsi_changeCardPinStr("999999999999999", "1")));
}

TEST_F(CajsiObject, TheCardChangesItsPinAndAsksItsOwnAccessors) {
  cardIn();
  expectAll({
      {"CA.card.changePin('000000', '123456')", "1"},
      {"CA.card.changePin('000000', '654321')", "-4"},
      {"CA.card.changePin('123456')", std::to_string(CAManager_cajsi_changeCardPinStr(nullptr, nullptr))},
      {"CA.card.getChildStatus()", std::to_string(CAManager_cajsi_getCardChildStatus(-1))},
      {"CA.card.setPaired()", std::to_string(CAManager_cajsi_setCardPairedStr(nullptr))},
  });
  EXPECT_NE(cardFile().find("123456"), std::string::npos) << cardFile();
  m->currentCaType.store(12);
  EXPECT_EQ(eval("CA.card.lastFeedTime(1)"), "");
  m->currentCaType.store(CA_TYPE_CDCA);
}

TEST_F(CajsiObject, ProgrammesFromTheCardFileAndTheirRecordEdges) {
  std::ofstream(dir_ / "smartcard.json") << R"({"inserted": true, "entitlements": [
      {"operator": 1, "product": 7, "begin": "2000-01-01", "end": "2099-12-31"},
      {"operator": 3, "product": 8, "begin": "2000-01-01", "end": "2099-12-31"}]})";
  cardIn();
  m->operatorQueryReady.store(1);
  // The merge over all operators reads the operators the last operator list cached.
  EXPECT_EQ(eval("CA.getOperators().length"), "2");
  std::vector<CAIppvProgram> records(300);
  int32_t count = 0;
  ASSERT_EQ(CAManager_cajsi_getEntitleInfo(records.data(), &count, -1, -1), 0);
  std::string products;
  for (int32_t i = 0; i < count; ++i) products += (i ? "," : "") + std::to_string(records[i].productId);
  EXPECT_NE(products.find('7'), std::string::npos) << products;
  EXPECT_EQ(eval("var e = CA.getEntitles(); e.map(function (p) { return p.productId; }).join()"), products);
  EXPECT_EQ(eval("Object.prototype.toString.call(e[0])"), "[object IPPVPrograms]");
  EXPECT_EQ(eval("Array.isArray(CA.getAllIPPVPrograms()) && Array.isArray(CA.getEntitles(1))"), "true");
  // Record edges: unsigned bytes and words, the signed booking flag, the shared name field.
  CAIppvProgram p{};
  p.walletId = 200;
  p.bookFlag = -1;
  p.productId = 4000000000u;
  std::strcpy(p.productName, "news");
  jsPutGlobal(page, "p", gmjs_ca_ippvprograms_new(page, &p));
  p.walletId = 1;  // the object keeps its copy
  expectAll({
      {"p.walletId + ',' + p.bookFlag + ',' + p.productId", "200,-1,4000000000"},
      {"p.productName + ',' + p.productInfo", "news,news"},
      {"p.prices().id + ',' + p.orderPrice().length + ',' + p.order()", "undefined,0,undefined"},
  });
  CAModule_exit();
  expectAll({
      {"var c = CA.getCurrentIPPVProgram(); typeof c + ',' + c.productId + ',' + c.serviceName + ','", "object,0,,"},
      {"CA.getEntitles().length + ',' + e[0].productId", "0," + std::to_string(records[0].productId)},
  });
}

// Every member of every CA class read through objects that do not own it (an object whose
// prototype is a CA object, a plain object, primitives as `this` of the methods) and every
// method with arguments of every kind: no throw, no crash, and no record of another class read.
TEST_F(CajsiObject, EveryMemberOnObjectsOfOtherKinds) {
  cardIn();
  m->operatorQueryReady.store(1);
  CAOperatorInfo op{};
  op.operatorId = 9;
  CAMailInfo mail{};
  mail.mailId = 11;
  CAIppvProgram program{};
  program.productId = 5;
  CAWalletInfo wallet{};
  wallet.slotId = 3;
  jsPutGlobal(page, "op", gmjs_ca_operator_new(page, &op));
  jsPutGlobal(page, "mail", gmjs_ca_emails_new(page, &mail));
  jsPutGlobal(page, "program", gmjs_ca_ippvprograms_new(page, &program));
  jsPutGlobal(page, "wallet", gmjs_ca_wallets_new(page, &wallet));
  CAPlayChannel channel{};
  channel.instance = 65535;
  jsPutGlobal(page, "channel", gmjs_ca_plych_new(page, &channel));
  jsPutGlobal(page, "channel2", gmjs_ca_plych_new(page, &channel));
  CADisentitleCheck check{};
  check.index = 2;
  check.checkNumber = 4000000000u;
  std::strcpy(check.checkText, "4000000000");
  jsPutGlobal(page, "check", gmjs_ca_disentitle_new(page, &check));
  CAIdInfo id{};
  std::strcpy(id.name, "me");
  jsPutGlobal(page, "identity", gmjs_ca_idinfo_new(page, &id));
  const unsigned char dvlRecord[272] = {};
  jsPutGlobal(page, "dvl", gmjs_ca_dvl_new(page, dvlRecord));
  CADvlInfo dvlInfo{};
  std::strcpy(dvlInfo.dvlVersion, "2.1");
  std::memset(dvlInfo.nuid, '7', sizeof dvlInfo.nuid);  // no terminator: the field's capacity
  jsPutGlobal(page, "dvlInfo", gmjs_ca_dvlinfo_new(page, &dvlInfo));
  CAChipsetInfo chipset{};
  std::strcpy(chipset.chipsetNuidValue, "0x1f");
  jsPutGlobal(page, "chipset", gmjs_ca_chipsetinfo_new(page, &chipset));
  const unsigned char licenceRecord[272] = {1, 2, 3};
  jsPutGlobal(page, "licence", gmjs_ca_lisenseinfo_new(page, licenceRecord));
  EXPECT_EQ(eval("[dvlInfo.dvlVersion, dvlInfo.stbSerialNumber, dvlInfo.nuid.length, chipset.chipsetType,"
                 " chipset.chipsetNuidValue, typeof licence.lisenceType, typeof licence.nuidValue, typeof dvl.nuid].join()"),
            "2.1,,128,,0x1f,undefined,undefined,undefined");
  clearLog();
  EXPECT_EQ(eval("dvl.getDVLInfo() + ',' + dvl.transportId + ',' + dvl.downloadLicence(5) + ',' + CA.getDVL().length"),
            "undefined,undefined,-1,0");
  EXPECT_TRUE(logged("[MODCA][CADVL][CAManager_cajsi_DVLGetLisenceInfo] uri error!\n")) << "a number is no text";
  EXPECT_EQ(eval("check.id + ',' + check.checkNumber + ',' + check.status + ',' + identity.name + ',' + CA.idInfo().length"),
            "2,4000000000,4000000000,me,0");
  // One extended ECM list for every channel.
  EXPECT_EQ(eval("channel.instance + ',' + (JSON.stringify(channel.getExtendECM().map(function (e) { return e.ECMPID; })) =="
                 " JSON.stringify(channel2.getExtendECM().map(function (e) { return e.ECMPID; }))) + ',' +"
                 " CA.playingChannels().length"),
            "65535,true,0");
  const std::string result = eval(R"(
    var objects = [CA, CA.card, op, mail, program, wallet, program.prices(), channel, check, identity, dvl,
                   dvlInfo, chipset, licence];
    var others = [{}, Object.create(op), 0, 'text', null, undefined, mail, op, dvlInfo];
    var args = [[], [1], ['x'], [{}], [null], [-1, -1], ['123456', 70000, 1, 2, 3, 4], [new Array(100001).join('9')]];
    var bad = [];
    objects.forEach(function (o) {
      for (var k in o) {
        var derived = Object.create(o);
        try { derived[k]; } catch (e) { bad.push('derived ' + k); }
        if (typeof o[k] !== 'function') continue;
        if (o === CA && (k === 'delAllEmails' || k === 'delEmail')) continue;
        others.forEach(function (t) { args.forEach(function (a) {
          try { o[k].apply(t, a); } catch (e) { bad.push(k + ' ' + e); }
        }); });
      }
    });
    bad.length + ' ' + bad.slice(0, 3).join('; ') + ' ' + op.id + ' ' + mail.id + ' ' + program.productId + ' ' + wallet.id)");
  EXPECT_EQ(result, "0  9 11 5 3");
}

// Each list object owns its record copy; the collector's finalize frees it.
TEST_F(CajsiObject, TenThousandListObjectsAreMadeAndDropped) {
  CAMailInfo mail{};
  mail.mailId = 5;
  std::strcpy(mail.title, "t");
  for (int i = 0; i < 10000; ++i) jsPutGlobal(page, "held", gmjs_ca_emails_new(page, &mail));
  EXPECT_EQ(eval("held.id + held.title"), "5t");
  jscore_garbage_collect_now(page);
  EXPECT_GE(jscore_take_extra_memory_cost(), 10000 * sizeof(CAMailInfo));
}

TEST_F(CajsiObject, OperatorsCopyTheirRecords) {
  std::ofstream(dir_ / "smartcard.json") << R"({"inserted": true, "entitlements": [
      {"operator": 1, "product": 7, "begin": "2000-01-01", "end": "2099-12-31"},
      {"operator": 3, "product": 8, "begin": "2000-01-01", "end": "2099-12-31"}]})";
  cardIn();
  m->operatorQueryReady.store(1);  // as the kernel's ready notice sets it
  std::vector<CAOperatorInfo> records(4);
  int32_t count = 4;
  ASSERT_EQ(CAManager_cajsi_getOperatorInfo(records.data(), &count, nullptr, 0), 0);
  ASSERT_GT(count, 0);
  EXPECT_EQ(eval("var ops = CA.getOperators(); ops.length"), std::to_string(count));
  EXPECT_EQ(eval("ops.map(function (o) { return o.id; }).join()"), "1,3");
  EXPECT_EQ(eval("ops[0].provider >= 0 && ops[0].flag >= 0"), "true");
  EXPECT_EQ(eval("typeof ops[0].info + typeof ops[0].offer"), "stringstring");
  // Unsigned fields never read negative, the signed id reads -1.
  CAOperatorInfo all{};
  all.operatorId = -1;
  all.provider = -1;
  jsPutGlobal(page, "raw", gmjs_ca_operator_new(page, &all));
  EXPECT_EQ(eval("raw.id + ',' + raw.provider"), "-1,4294967295");
  // Wallet slots of every operator: the page sees the accessor's records.
  std::vector<CAWalletInfo> wallets(20);
  int32_t slots = 0;
  ASSERT_EQ(CAManager_cajsi_getWalletInfo(wallets.data(), &slots, -1), 0);
  EXPECT_EQ(eval("var w = CA.getWallets(-1); w.length"), std::to_string(slots));
  CAWalletInfo slot{};
  slot.slotId = 200;
  slot.operatorId = 65535;
  std::strcpy(slot.balance, "-5");
  jsPutGlobal(page, "slot", gmjs_ca_wallets_new(page, &slot));
  EXPECT_EQ(eval("slot.id + ',' + slot.operatorId + ',' + slot.balance + ',' + Object.prototype.toString.call(slot)"),
            "200,65535,-5,[object Slots]");
  // The objects stay valid after the lists reload and the module goes.
  CAModule_exit();
  EXPECT_EQ(eval("ops[0].id"), std::to_string(records[0].operatorId));
}

}  // namespace
