// Speech in the running box: the speech example page recognises digits spoken into the box's
// microphone (SDL's disk capture reading a file espeak-ng spoke), and the round trip: a page
// speaks digits with the box's TTS into SDL's disk output, and both pocketsphinx's command line
// and the box's own recognition hear them back.
#include <gtest/gtest.h>

#include "../../../application/tts/tests/speech_fixture.h"
#include "box_run_fixture.h"
#include "xvfb_window.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace box_run {
namespace {

// How many of `want` appear in `heard` in their order (other words allowed between them).
size_t inOrder(const std::vector<std::string> &want, const std::vector<std::string> &heard) {
  std::vector<size_t> best(heard.size() + 1, 0);  // longest common subsequence, one row
  for (const std::string &w : want) {
    size_t diagonal = 0;
    for (size_t j = 1; j <= heard.size(); ++j) {
      const size_t up = best[j];
      best[j] = w == heard[j - 1] ? diagonal + 1 : std::max(best[j], best[j - 1]);
      diagonal = up;
    }
  }
  return best.back();
}

}  // namespace

// The page opens media.ASR with the digits grammar and starts listening at load; the capture
// file holds "seven three nine one four" with a second of silence on each side. The end of the
// speech (5710, 1) comes before the text (5710, 2), and the text holds the words that
// pocketsphinx's own command line hears in the same file.
TEST_F(BoxRun, TheSpeechExampleRecognisesDigitsSpokenIntoTheMicrophone) {
  if (std::system("command -v espeak-ng >/dev/null 2>&1 && command -v pocketsphinx_continuous >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "espeak-ng or pocketsphinx_continuous is not installed";
  const std::vector<uint8_t> pcm = speechtest::spokenRaw(dir_, "seven three nine one four", 1.0);
  ASSERT_GT(pcm.size(), 2u * 32000u);
  const fs::path mic = dir_ / "mic.raw";
  std::ofstream(mic, std::ios::binary).write(reinterpret_cast<const char *>(pcm.data()), static_cast<std::streamsize>(pcm.size()));
  const std::vector<std::string> tool = speechtest::toolWords(dir_, pcm);
  // Debian's US English model hears espeak-ng's voice imperfectly even with the grammar: the
  // reference is what the command-line recogniser hears, not the words spoken.
  ASSERT_GE(tool.size(), 4u) << "the command-line recogniser hears too little of the fixture";

  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  fs::create_directories(dir_ / "FS-ROOT");
  fs::copy_file(fs::path(BOX_EXECUTABLE).parent_path() / "FS-ROOT" / "xbrowser.dat", dir_ / "FS-ROOT" / "xbrowser.dat",
                fs::copy_options::overwrite_existing);
  std::ofstream(dir_ / "config.ini") << "homepage = ui://examples/speech.htm\nuse-tavrix-debug-print = yes\n"
                                        "debug-tts-level = 7\n";
  env_ = {{"SDL_AUDIODRIVER", "disk"},
          {"SDL_DISKAUDIOFILE", (dir_ / "out.raw").string()},
          // The capture file: SDL 2's disk driver reads SDL_DISKAUDIOFILEIN.
          {"SDL_DISKAUDIOFILEIN", mic.string()}};
  launch(server.name());
  ASSERT_TRUE(waitForLog("[main]McEventLoop_run start.")) << log();
  if (log().find("[WEB] no display") != std::string::npos) GTEST_SKIP() << "the engine did not start";
  const std::string mark = "Tavrix.debug(EXAMPLE speech result ";
  ASSERT_TRUE(waitForLog(mark, 120s)) << log();
  const std::string text = log();
  expectInOrder(text, {"Tavrix.debug(EXAMPLE speech ready param 1 open 1)", "Tavrix.debug(EXAMPLE speech start 1)",
                       "Tavrix.debug(EXAMPLE speech event 5710 1)", "Tavrix.debug(EXAMPLE speech event 5710 2)", mark});
  EXPECT_EQ(text.find("Tavrix.debug(EXAMPLE speech event 5710 4)"), std::string::npos) << text;
  const size_t at = text.find(mark) + mark.size();
  const std::string result = text.substr(at, text.find(')', at) - at);
  std::string reference;
  for (const std::string &w : tool) reference += w + " ";
  EXPECT_GE(inOrder(tool, speechtest::words(result)), 4u) << "box: " << result << "; command line: " << reference;
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The round trip with the example page ui://examples/tts.htm: it opens media.TTS, picks the
// English voice "Catherine" at 160 words a minute, speaks the digits and logs 5700; the test cuts the speech out of the box's sound
// output, checks it with the command-line recogniser, writes it as the microphone's input and
// presses OK, on which the page recognises it with media.ASR.
TEST_F(BoxRun, TheBoxSpeaksDigitsThatItsRecognitionAndTheCommandLineHearBack) {
  if (std::system("command -v xdotool >/dev/null 2>&1 && command -v pocketsphinx_continuous >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "xdotool or pocketsphinx_continuous is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  const std::string x = server.name();
  const fs::path mic = dir_ / "mic.raw";
  std::ofstream(mic, std::ios::binary).write("\0\0", 2);  // written anew before the recognition
  const DiskSound sound{dir_ / "out.raw"};
  env_ = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", sound.raw.string()}, {"SDL_DISKAUDIOFILEIN", mic.string()}};
  bool noEngine = false;
  const std::string tv = launchFocused(x,
                                       "homepage = ui://examples/tts.htm\nuse-tavrix-debug-print = yes\n"
                                       "debug-tts-level = 7\n",
                                       "EXAMPLE tts keys", &noEngine);
  if (noEngine) GTEST_SKIP() << "the engine did not start";
  ASSERT_FALSE(tv.empty()) << log();
  EXPECT_NE(log().find("Tavrix.debug(EXAMPLE tts tts open 1 role 1 speed 1 text 1 play 1)"), std::string::npos) << log();
  ASSERT_TRUE(waitForLog("Tavrix.debug(EXAMPLE tts spoken)", 60s)) << log();
  // Let the last of the sound reach the file, then take the speech out of it: 16-bit stereo at
  // 44.1 kHz, made 16 kHz mono by ffmpeg, with a second of silence on each side.
  std::this_thread::sleep_for(500ms);
  const fs::path heard = dir_ / "heard16k.raw";
  runTool(std::string(BOX_FFMPEG) + " -nostdin -v error -y -threads 1 -f s16le -ar 44100 -ac 2 -i '" + sound.raw.string() +
          "' -ar 16000 -ac 1 -f s16le '" + heard.string() + "'");
  std::vector<uint8_t> pcm = speechtest::readBytes(heard);
  ASSERT_GT(pcm.size(), 32000u);
  auto level = [&](size_t i) { return std::abs(static_cast<int>(static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)))); };
  size_t first = 0, last = pcm.size() / 2;
  while (first < last && level(first) < 300) ++first;
  while (last > first && level(last - 1) < 300) --last;
  ASSERT_LT(first, last) << "the box's output holds no speech";
  std::vector<uint8_t> speech(32000, 0);
  speech.insert(speech.end(), pcm.begin() + static_cast<std::ptrdiff_t>(2 * first), pcm.begin() + static_cast<std::ptrdiff_t>(2 * last));
  speech.insert(speech.end(), 32000, 0);
  const std::vector<std::string> spoken = speechtest::words("seven three nine one four");
  const std::vector<std::string> tool = speechtest::toolWords(dir_, speech);
  std::string reference;
  for (const std::string &w : tool) reference += w + " ";
  EXPECT_GE(inOrder(spoken, tool), 4u) << "command line: " << reference;

  std::ofstream(mic, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char *>(speech.data()), static_cast<std::streamsize>(speech.size()));
  ASSERT_TRUE(runOn(x, {"xdotool", "key", "--window", tv, "Return"}));
  ASSERT_TRUE(waitForLog("Tavrix.debug(EXAMPLE tts asr param 1 open 1 start 1)", 30s)) << log();
  const std::string mark = "Tavrix.debug(EXAMPLE tts asr result ";
  ASSERT_TRUE(waitForLog(mark, 60s)) << log();
  const std::string text = log();
  const size_t at = text.find(mark) + mark.size();
  const std::string result = text.substr(at, text.find(".)", at) - at);
  EXPECT_GE(inOrder(tool, speechtest::words(result)), 4u) << "box: " << result << "; command line: " << reference;
  EXPECT_EQ(stop(SIGTERM), 0);
}

}  // namespace box_run
