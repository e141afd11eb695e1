// The text-to-speech engine's voices and parameters: the voice list, the named values, the code
// pages and the login and session strings, which the speech layer takes as they are.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../../../sdk/basesdk/tests/sdk_test_support.h"
#include "keda_qtts_internal.h"
#include "mc_mem.h"
#include "msp_api.h"

namespace {

constexpr const char *kHead = "ssm=1,auf=audio/L16;rate=16000";

class TtsRoles : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    loadConfig("speech-appid = 0badc0de\nspeech-server-url = 10.1.2.3\n");
    ASSERT_EQ(McMutex_init(&e_.stateLock), 1);
    KedaTTS_MSP_setRoles(&e_);
    e_.state = TTS_STATE_READY;
  }
  void TearDown() override {
    KedaTTS_MSP_freeRoles(&e_);
    McMutex_destroy(&e_.stateLock);
    SdkTest::TearDown();
  }
  std::string value(const char *name) {
    char out[256] = {};
    EXPECT_EQ(KedaTTS_MSP_getValue(&e_, name, out, sizeof out), 0) << name;
    return out;
  }
  KedaTtsEngine e_{};
};

TEST_F(TtsRoles, TheListHoldsTheEighteenVoicesAgainAfterARebuild) {
  ASSERT_EQ(e_.roleCount, 18);
  EXPECT_EQ(e_.roleId, 1);
  EXPECT_STREQ(e_.roles[2]->name, "Catherine");
  EXPECT_STREQ(e_.roles[8]->languages, "Chinese-YueYu");
  EXPECT_EQ(e_.roles[17]->sex, TTS_SEX_OLDMAN);
  ASSERT_EQ(KedaTTS_MSP_setValue(&e_, "ROLE", "henry"), 0);
  KedaTTS_MSP_setRoles(&e_);  // as a close and an open do
  EXPECT_EQ(e_.roleCount, 18);
  EXPECT_EQ(e_.roleId, 1);
  TtsRole extra{};
  EXPECT_EQ(KedaTTS_MSP_setRoleInfo(&e_, extra), -1);  // full
}

// Each setting as the page writes it, and the session string it leads to.
TEST_F(TtsRoles, SettingsAndTheSessionString) {
  EXPECT_EQ(KedaTTS_MSP_sessionParams(&e_), std::string(kHead) + ",tte=GBK");
  struct {
    const char *name, *value;
    int result;
    std::string session;  // after this row and the ones before it
  } rows[] = {
      {"role", "XIAOYU", 0, std::string(kHead) + ",ent=intp65,vcn=xiaoyu,tte=GBK"},
      {"ROLE", "nobody", -1, std::string(kHead) + ",ent=intp65,vcn=xiaoyu,tte=GBK"},
      {"Role", "xiaoyan", 0, std::string(kHead) + ",tte=GBK"},  // the list's first voice
      {"role", "catherine", 0, std::string(kHead) + ",ent=intp65_en,vcn=Catherine,tte=GBK"},
      {"SPEED", "abc", 0, std::string(kHead) + ",ent=intp65_en,vcn=Catherine,tte=GBK,spd=0"},
      {"bgmusic", "3", 0, std::string(kHead) + ",ent=intp65_en,vcn=Catherine,tte=GBK,spd=0,bgs=3"},
      {"valume", "40", 0, std::string(kHead) + ",ent=intp65_en,vcn=Catherine,tte=GBK,spd=0,vol=40,bgs=3"},
      {"CODEPAGE", "BIG5", 0, std::string(kHead) + ",ent=intp65_en,vcn=Catherine,tte=GBK,spd=0,vol=40,bgs=3"},
      {"pitch", "5", -1, std::string(kHead) + ",ent=intp65_en,vcn=Catherine,tte=GBK,spd=0,vol=40,bgs=3"},
  };
  for (const auto &r : rows) {
    EXPECT_EQ(KedaTTS_MSP_setValue(&e_, r.name, r.value), r.result) << r.name << " " << r.value;
    EXPECT_EQ(KedaTTS_MSP_sessionParams(&e_), r.session) << r.name << " " << r.value;
  }
  EXPECT_EQ(value("role"), "Catherine");
  EXPECT_EQ(value("SPEED"), "0");
  EXPECT_EQ(value("volume"), "40");
  EXPECT_EQ(value("codepage"), "GBK");
  int index = -1;
  EXPECT_EQ(KedaTTS_MSP_getValue(&e_, "currentroleindex", &index, sizeof index), 0);
  EXPECT_EQ(index, 2);
}

TEST_F(TtsRoles, ExactNamesUnknownNamesAndMissingArguments) {
  char out[16] = "untouched";
  EXPECT_EQ(KedaTTS_MSP_getValue(&e_, "status", out, sizeof out), 5);
  EXPECT_STREQ(out, "READY");
  std::strcpy(out, "untouched");
  EXPECT_EQ(KedaTTS_MSP_getValue(&e_, "Status", out, sizeof out), 0);
  EXPECT_EQ(KedaTTS_MSP_getValue(&e_, "whatever", out, sizeof out), 0);
  EXPECT_STREQ(out, "untouched");
  EXPECT_EQ(KedaTTS_MSP_getValue(&e_, "status", nullptr, 16), -1);
  EXPECT_EQ(KedaTTS_MSP_getValue(&e_, "", out, sizeof out), -1);
  EXPECT_EQ(KedaTTS_MSP_setValue(&e_, nullptr, "1"), -1);
  EXPECT_EQ(KedaTTS_MSP_setValue(&e_, "SPEED", nullptr), -1);
  // A short buffer gets what fits.
  char small[4];
  EXPECT_EQ(KedaTTS_MSP_getValue(&e_, "ROLE", small, sizeof small), 0);
  EXPECT_STREQ(small, "xia");
}

// "roles" hands out a copy of the list the caller frees; each record's properties.
TEST_F(TtsRoles, TheRolesArrayAndEachRolesProperties) {
  TtsRole *list = nullptr;
  ASSERT_EQ(KedaTTS_MSP_getValue(&e_, "roles", &list, sizeof list), 18);
  ASSERT_NE(list, nullptr);
  struct {
    int index, id;
    const char *name, *languages, *sex;
  } rows[] = {{0, 1, "xiaoyan", "Chinese-PuTongHua", "female"}, {3, 4, "henry", "English-EN", "male"},
              {15, 16, "vixx", "Chinese-PuTongHua", "girl"},     {16, 17, "vinn", "Chinese-PuTongHua", "child"},
              {17, 18, "vils", "Chinese-PuTongHua", "oldman"}};
  for (const auto &r : rows) {
    TtsRole *role = KedaTTS_MSP_getRoleAt(list, r.index);
    const char *text = nullptr;
    int id = 0;
    EXPECT_EQ(KedaTTS_MSP_getRoleProperty(role, "id", reinterpret_cast<const char **>(&id)), 0);
    EXPECT_EQ(id, r.id);
    EXPECT_EQ(KedaTTS_MSP_getRoleProperty(role, "name", &text), 0);
    EXPECT_STREQ(text, r.name);
    EXPECT_EQ(KedaTTS_MSP_getRoleProperty(role, "languages", &text), 0);
    EXPECT_STREQ(text, r.languages);
    EXPECT_EQ(KedaTTS_MSP_getRoleProperty(role, "sex", &text), 0);
    EXPECT_STREQ(text, r.sex) << r.name;
    EXPECT_EQ(KedaTTS_MSP_getRoleProperty(role, "age", &text), -1);
  }
  EXPECT_EQ(KedaTTS_MSP_getRoleAt(nullptr, 0), nullptr);
  MC_FREE(list);
  KedaTtsEngine empty{};
  list = reinterpret_cast<TtsRole *>(&empty);
  EXPECT_EQ(KedaTTS_MSP_getValue(&empty, "roles", &list, sizeof list), 0);
  EXPECT_EQ(list, nullptr);
}

TEST_F(TtsRoles, CodePagesAndTheLoginString) {
  struct {
    const char *name;
    int id;
  } pages[] = {{"big5", 1}, {"GBK", 0}, {"utf8", 2}, {"Unicode", 4}, {"gb18030", 7}, {"xyz", 6}, {nullptr, 6}};
  for (const auto &p : pages) EXPECT_EQ(getCodepageByName(p.name), p.id) << (p.name ? p.name : "(null)");
  EXPECT_STREQ(getCodepageNameByID(6), "GB2312");
  EXPECT_EQ(getCodepageNameByID(3), nullptr);

  EXPECT_EQ(KedaTTS_MSP_loginString(&e_), "server_url=10.1.2.3,appid=0badc0de");
  EXPECT_EQ(KedaTTS_MSP_setValue(&e_, "serverurl", "speech.example"), 0);
  EXPECT_EQ(KedaTTS_MSP_loginString(&e_), "server_url=speech.example,appid=0badc0de");
  EXPECT_EQ(KedaTTS_MSP_setValue(&e_, "SERVERURL", std::string(128, 'h').c_str()), -1);  // too long: kept
  EXPECT_EQ(KedaTTS_MSP_loginString(&e_), "server_url=speech.example,appid=0badc0de");
  EXPECT_EQ(KedaTTS_MSP_setValue(&e_, "SERVERURL", std::string(127, 'h').c_str()), 0);
  EXPECT_EQ(KedaTTS_MSP_loginString(&e_).size(), std::string("server_url=,appid=0badc0de").size() + 127);
}

// Every voice of the table speaks through the layer, and the engine's session strings are ones
// the layer takes.
TEST_F(TtsRoles, TheLayerSpeaksEveryVoiceAndTakesTheSessionStrings) {
  ASSERT_EQ(QTTSInit(KedaTTS_MSP_loginString(&e_).c_str()), MSP_SUCCESS);
  for (const TtsVoiceRow &row : kTtsVoices) {
    ASSERT_EQ(KedaTTS_MSP_setValue(&e_, "ROLE", row.voice), 0) << row.voice;
    KedaTTS_MSP_setValue(&e_, "SPEED", "50");
    int err = -1;
    const char *session = QTTSSessionBegin(KedaTTS_MSP_sessionParams(&e_).c_str(), &err);
    ASSERT_NE(session, nullptr) << row.voice << " " << err;
    const char text[] = "\xc4\xe3\xba\xc3";  // 你好 in GBK
    EXPECT_EQ(QTTSTextPut(session, text, 4, nullptr), MSP_SUCCESS) << row.voice;
    unsigned int len = 0;
    int status = 0;
    EXPECT_NE(QTTSAudioGet(session, &len, &status, &err), nullptr) << row.voice;
    EXPECT_GT(len, 0u);
    EXPECT_EQ(QTTSSessionEnd(session, ""), MSP_SUCCESS);
  }
  EXPECT_STREQ(KedaTTS_espeakVoiceOf("CATHERINE"), "en-us+f2");
  EXPECT_EQ(KedaTTS_espeakVoiceOf("en-us"), nullptr);
  EXPECT_EQ(QTTSFini(), MSP_SUCCESS);
}

}  // namespace
