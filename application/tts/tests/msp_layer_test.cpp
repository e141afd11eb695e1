// The speech layer on its own: espeak-ng speaks a phrase through QTTS*, pocketsphinx hears it
// through QISR*, each beside its command-line tool on the same text or PCM.
#include <gtest/gtest.h>

#include <cstring>

#include "../../../sdk/basesdk/tests/sdk_test_support.h"
#include "mc_file.h"
#include "msp_api.h"
#include "speech_fixture.h"

namespace {

using namespace speechtest;

constexpr const char *kLogin = "server_url=127.0.0.1,appid=5a1b2c3d";
constexpr const char *kPhrase = "seven three nine one four";
constexpr const char *kAsrParams = "auf=audio/L16;rate=16000,rst=plain,grammar=digits";

std::vector<uint8_t> synthesise(const char *params, const std::string &text) {
  std::vector<uint8_t> pcm;
  int err = -1;
  const char *session = QTTSSessionBegin(params, &err);
  EXPECT_EQ(err, MSP_SUCCESS);
  if (session == nullptr) return pcm;
  EXPECT_EQ(QTTSTextPut(session, text.data(), static_cast<unsigned>(text.size()), nullptr), MSP_SUCCESS);
  for (int status = MSP_TTS_FLAG_DATA_CONTINUE; status != MSP_TTS_FLAG_DATA_END;) {
    unsigned int len = 0;
    const void *chunk = QTTSAudioGet(session, &len, &status, &err);
    EXPECT_EQ(err, MSP_SUCCESS);
    EXPECT_LE(len, static_cast<unsigned>(MSP_TTS_CHUNK_MAX));
    if (err != MSP_SUCCESS) break;
    if (chunk != nullptr) pcm.insert(pcm.end(), static_cast<const uint8_t *>(chunk), static_cast<const uint8_t *>(chunk) + len);
  }
  EXPECT_EQ(QTTSSessionEnd(session, ""), MSP_SUCCESS);
  return pcm;
}

struct Heard {
  std::string text;
  bool afterSpeech = false;
};

Heard recognise(const std::vector<uint8_t> &pcm, const char *params = kAsrParams) {
  Heard heard;
  int err = -1;
  const char *session = QISRSessionBegin(nullptr, params, &err);
  EXPECT_EQ(err, MSP_SUCCESS);
  if (session == nullptr) return heard;
  for (size_t at = 0; at < pcm.size(); at += 4096) {
    size_t n = std::min<size_t>(4096, pcm.size() - at);
    bool last = at + n == pcm.size();
    int ep = -1, rec = -1;
    EXPECT_EQ(QISRAudioWrite(session, pcm.data() + at, static_cast<unsigned>(n),
                             last ? MSP_AUDIO_SAMPLE_LAST : MSP_AUDIO_SAMPLE_CONTINUE, &ep, &rec),
              MSP_SUCCESS);
    if (ep == MSP_EP_AFTER_SPEECH) heard.afterSpeech = true;
    if (!last && !heard.afterSpeech) {
      int status = -1;
      EXPECT_EQ(QISRGetResult(session, &status, 0, &err), nullptr);
      EXPECT_EQ(status, MSP_REC_STATUS_INCOMPLETE);
    }
  }
  char volume[32];
  unsigned int volumeLen = sizeof volume;
  EXPECT_EQ(QISRGetParam(session, "volume", volume, &volumeLen), MSP_SUCCESS);
  int status = -1;
  const char *text = QISRGetResult(session, &status, 0, &err);
  EXPECT_EQ(status, MSP_REC_STATUS_COMPLETE);
  if (text != nullptr) heard.text = text;
  EXPECT_EQ(QISRSessionEnd(session, ""), MSP_SUCCESS);
  return heard;
}

class MspLayer : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    ASSERT_EQ(QTTSInit(kLogin), MSP_SUCCESS);
    ASSERT_EQ(QISRInit(kLogin), MSP_SUCCESS);
  }
  void TearDown() override {
    EXPECT_EQ(QTTSFini(), MSP_SUCCESS);
    EXPECT_EQ(QISRFini(), MSP_SUCCESS);
    SdkTest::TearDown();
  }
};

TEST_F(MspLayer, SpeaksLikeTheCommandLineAndHearsWhatThePocketsphinxToolHears) {
  std::vector<uint8_t> ours = synthesise("vcn=en-us,tte=UTF-8", kPhrase);
  std::vector<uint8_t> tool = spokenRaw(dir_, kPhrase);
  ASSERT_FALSE(tool.empty());
  ASSERT_EQ(ours.size() % 2, 0u);
  double ratio = static_cast<double>(ours.size()) / static_cast<double>(tool.size());
  EXPECT_NEAR(ratio, 1.0, 0.05) << ours.size() << " vs " << tool.size();

  // A second of silence after the speech lets the end point come.
  std::vector<uint8_t> padded = ours;
  padded.insert(padded.end(), 32000, 0);
  Heard heard = recognise(padded);
  EXPECT_TRUE(heard.afterSpeech);
  EXPECT_GE(words(heard.text).size(), 4u) << heard.text;
  EXPECT_EQ(words(heard.text), toolWords(dir_, padded)) << heard.text;
}

TEST_F(MspLayer, OutOfOrderCallsAndBadParametersGiveTheirCodes) {
  int err = -1;
  // Bad login strings, whatever was logged in before.
  for (const char *login : {"", "server_url=x", "appid=5a1b2c3d", "server_url=x,appid=5a1b", "server_url=x,appid=zz1b2c3d", "garbage"})
    EXPECT_EQ(QISRInit(login), MSP_ERROR_INVALID_PARA) << login;
  // Bad session parameters.
  for (const char *params : {"rst=plain", "auf=audio/L16;rate=8000", "auf=audio/L16;rate=16000,rst=json",
                             "auf=audio/L16;rate=16000,grammar=colours", "garbage"}) {
    EXPECT_EQ(QISRSessionBegin(nullptr, params, &err), nullptr) << params;
    EXPECT_EQ(err, MSP_ERROR_INVALID_PARA) << params;
  }
  for (const char *params : {"tte=latin9", "spd=101", "vol=-1", "vcn=no-such-voice"}) {
    EXPECT_EQ(QTTSSessionBegin(params, &err), nullptr) << params;
    EXPECT_EQ(err, MSP_ERROR_INVALID_PARA) << params;
  }
  // One session at a time; calls on a session that is not open.
  const char *session = QISRSessionBegin(nullptr, kAsrParams, &err);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(QISRSessionBegin(nullptr, kAsrParams, &err), nullptr);
  EXPECT_EQ(err, MSP_ERROR_OUT_OF_ORDER);
  EXPECT_EQ(QISRAudioWrite("other", "\0\0", 2, MSP_AUDIO_SAMPLE_CONTINUE, nullptr, nullptr), MSP_ERROR_OUT_OF_ORDER);
  // A trailing odd byte is ignored.
  int ep = -1, rec = -1;
  EXPECT_EQ(QISRAudioWrite(session, "\0\0\0", 3, MSP_AUDIO_SAMPLE_LAST, &ep, &rec), MSP_SUCCESS);
  EXPECT_EQ(ep, MSP_EP_LOOKING_FOR_SPEECH);
  int status = -1;
  EXPECT_EQ(QISRGetResult(session, &status, 0, &err), nullptr);  // an empty hypothesis
  EXPECT_EQ(status, MSP_REC_STATUS_COMPLETE);
  EXPECT_EQ(QISRAudioWrite(session, "\0\0", 2, MSP_AUDIO_SAMPLE_CONTINUE, nullptr, nullptr), MSP_ERROR_OUT_OF_ORDER);
  EXPECT_EQ(QISRSessionEnd(session, ""), MSP_SUCCESS);
  EXPECT_EQ(QISRSessionEnd(session, ""), MSP_ERROR_OUT_OF_ORDER);
  unsigned int len = 0;
  EXPECT_EQ(QTTSAudioGet("qtts-session-1", &len, &status, &err), nullptr);
  EXPECT_EQ(err, MSP_ERROR_OUT_OF_ORDER);
}

// Each half logs out and in again within one process (a page's close and open): the engines
// start anew and speak and hear as before.
TEST_F(MspLayer, LogOutAndInAgainSpeaksAndHearsAsBefore) {
  std::vector<uint8_t> first = synthesise("vcn=en-us,tte=UTF-8", kPhrase);
  ASSERT_FALSE(first.empty());
  ASSERT_EQ(QTTSFini(), MSP_SUCCESS);
  ASSERT_EQ(QISRFini(), MSP_SUCCESS);
  ASSERT_EQ(QTTSInit(kLogin), MSP_SUCCESS);
  ASSERT_EQ(QISRInit(kLogin), MSP_SUCCESS);
  std::vector<uint8_t> again = synthesise("vcn=en-us,tte=UTF-8", kPhrase);
  EXPECT_NEAR(static_cast<double>(again.size()), static_cast<double>(first.size()), first.size() / 100.0);
  again.insert(again.end(), 32000, 0);
  EXPECT_GE(words(recognise(again).text).size(), 4u);
}

// A grammar may be a JSGF file under the box's file root: a file of colour words makes the
// recogniser hear only those words in the spoken digits; without a grammar the general model
// is used. A missing, empty, unreadable, too long
// or climbing name is refused.
TEST_F(MspLayer, AGrammarFileUnderTheFileRootIsUsed) {
  ASSERT_EQ(McFileSys_setRoot(dir_.c_str()), 1);
  writeFile(dir_ / "grammars" / "colours.gram",
            "#JSGF V1.0;\ngrammar colours;\npublic <colours> = ( red | green | blue )+ ;\n");
  writeFile(dir_ / "grammars" / "empty.gram", "");
  writeFile(dir_ / "grammars" / "prose.gram", "not a grammar at all");
  writeFile(dir_ / "grammars" / "big.gram", kDigitsJsgf + std::string(70000, ' '));
  const std::vector<uint8_t> pcm = spokenRaw(dir_, kPhrase, 1.0);
  Heard heard = recognise(pcm, "auf=audio/L16;rate=16000,grammar=/grammars/colours.gram");
  ASSERT_FALSE(words(heard.text).empty());
  for (const std::string &w : words(heard.text)) EXPECT_TRUE(w == "red" || w == "green" || w == "blue") << heard.text;
  // Without a grammar the general model hears words of its own, then a grammar works again.
  EXPECT_FALSE(words(recognise(pcm, "auf=audio/L16;rate=16000").text).empty());
  EXPECT_GE(words(recognise(pcm).text).size(), 4u);
  for (const char *name : {"/grammars/none.gram", "/grammars/empty.gram", "/grammars/prose.gram", "/grammars/big.gram",
                           "/grammars/../grammars/numbers.gram"}) {
    int err = -1;
    const std::string params = std::string("auf=audio/L16;rate=16000,grammar=") + name;
    EXPECT_EQ(QISRSessionBegin(nullptr, params.c_str(), &err), nullptr) << name;
    EXPECT_EQ(err, MSP_ERROR_INVALID_PARA) << name;
  }
  McFileSys_setRoot(nullptr);
}

TEST(MspLayerLogin, SessionsBeforeInitAreOutOfOrder) {
  int err = -1;
  EXPECT_EQ(QISRSessionBegin(nullptr, kAsrParams, &err), nullptr);
  EXPECT_EQ(err, MSP_ERROR_OUT_OF_ORDER);
  EXPECT_EQ(QTTSSessionBegin("vcn=en-us", &err), nullptr);
  EXPECT_EQ(err, MSP_ERROR_OUT_OF_ORDER);
  EXPECT_EQ(QISRFini(), MSP_ERROR_OUT_OF_ORDER);
  EXPECT_EQ(QTTSFini(), MSP_ERROR_OUT_OF_ORDER);
}

TEST_F(MspLayer, GbkTextWithBadBytesIsSpokenWithoutReadingPastItsLength) {
  // "one" then a lone GBK lead byte, with bytes past the length that must not be spoken.
  const char text[] = "one \x81zzzz two three four five";
  std::vector<uint8_t> shortPcm = synthesise("tte=gbk", std::string(text, 5));
  std::vector<uint8_t> onePcm = synthesise("tte=gbk", "one");
  ASSERT_FALSE(shortPcm.empty());
  EXPECT_LT(shortPcm.size(), onePcm.size() * 2);
}

}  // namespace
