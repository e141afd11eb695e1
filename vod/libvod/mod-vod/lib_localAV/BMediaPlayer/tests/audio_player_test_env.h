// The fixture of the frame-based audio player tests (MP3, AAC ADTS): media files made by ffmpeg
// under the file root, ffprobe's view of their first audio stream, slots opened on them, and
// the loopback HTTP server for the download cases.
#pragma once

#include "http_access_env.h"
#include "mpeg2ts_test_env.h"

#include <map>

namespace audiotest {

using namespace mpeg2tstest;

class AudioPlayerTest : public slottest::SlotTest {
 protected:
  void TearDown() override {
    slottest::closeAllSlots();
    SlotTest::TearDown();
    server_.stop();
  }
  // Starts the loopback HTTP server on dir_/srv.
  void serve() {
    fs::create_directories(dir_ / "srv");
    ASSERT_TRUE(server_.start(dir_ / "srv"));
  }
  // Opens the server's path and waits until its length is known, as the local player does.
  int openUrl(const std::string &path) {
    const int h = local_player_file_open(server_.url(path).c_str(), "rb");
    EXPECT_GE(h, LOCAL_FILE_FIRST_HANDLE);
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < end;) {
      BMediaU64 length{};
      local_player_file_ioctl(h, TAVRIX_FILE_GET_LENGTH, &length);
      if (length.low || length.high) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return h;
  }
  static void *slot(int h) { return reinterpret_cast<void *>(static_cast<intptr_t>(h)); }
  fs::path media(const std::string &name) const { return dir_ / "media" / name; }
  // ffmpeg writes /media/name with the arguments (inputs, codec, format); its bytes.
  std::string ffmpeg(const std::string &name, const std::string &args) {
    fs::create_directories(dir_ / "media");
    int status = 0;
    const std::string log = runCommand(std::string(BMEDIA_FFMPEG) + " -loglevel error -y " + args +
                                           " -threads 1 -fflags +bitexact -flags:a +bitexact " + shellQuote(media(name).string()) +
                                           " 2>&1",
                                       &status);
    EXPECT_EQ(status, 0) << args << "\n" << log;
    return slurp(media(name));
  }
  // A 1 kHz tone of the seconds, rate and channels, encoded with the codec options.
  std::string tone(const std::string &name, double seconds, int rate, int channels, const std::string &options) {
    return ffmpeg(name, "-f lavfi -i sine=frequency=1000:sample_rate=" + std::to_string(rate) +
                            ":duration=" + std::to_string(seconds) + " -ac " + std::to_string(channels) + " " + options);
  }
  // ffprobe's sample rate, channels, bitrate and packet count of the first audio stream.
  std::map<std::string, std::string> ffprobe(const std::string &name) {
    int status = 0;
    std::istringstream out(runCommand(ffprobePath() + " -v error -count_packets -select_streams a:0 -show_entries "
                                          "stream=sample_rate,channels,bit_rate,nb_read_packets -of default=nw=1 " +
                                          shellQuote(media(name).string()),
                                      &status));
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(out, line);)
      if (const size_t eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    return values;
  }
  int open(const std::string &name) {
    const int h = local_player_file_open(("file:///media/" + name).c_str(), "rb");
    EXPECT_GE(h, LOCAL_FILE_FIRST_HANDLE) << name;
    return h;
  }
  int openBytes(const std::string &name, const std::string &bytes) {
    put("/media/" + name, bytes);
    return open(name);
  }
  static uint64_t filePosition(int h) {
    BMediaU64 at{};
    local_player_file_ioctl(h, TAVRIX_FILE_GET_POS, &at);
    return (static_cast<uint64_t>(at.high) << 32) | at.low;
  }
  std::vector<uint8_t> work_ = std::vector<uint8_t>(kWorkSize);
  httptest::Server server_;
};

}  // namespace audiotest
