// HTTP wave sounds: the transport downloads from a python3 server on 127.0.0.1 written here,
// the wave service plays on SDL's "disk" driver. A sound played after its download finished
// starts at once, one played during it starts when it ends (a stop meanwhile changes
// nothing), and failed downloads (404, a reset mid-body, more than 16 MB) end silent.
#include "soundeffect_internal.h"
#include "wave_fixture.h"
#include "wave_test_support.h"

#include "mc_event.h"
#include "mc_file.h"
#include "mc_wave.h"
#include "sdk_module.h"
#include "sdk_rdfs.h"
#include "sdk_timer.h"
#include "tavrix_porting.h"
#include "transport.h"
#include "wbx_sound.h"

#include "../../../sdk/basesdk/tests/sdk_test_support.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

using namespace sdktest;
using namespace std::chrono_literals;
using namespace wavetest;

// Plays sounds over HTTP from a server process that each test starts on its own directory, and
// checks state, reports, log and the samples that reached the output file. The script takes a free
// port and prints it, Server reads it from a pipe, and the URLs are built from it. Wave objects
// are opened, driven and closed through onModule, while the test thread polls for reports. Special
// paths shape the download: "slow/" waits a second first, "reset.wav" promises 200000 bytes but
// breaks off after 3000, and "big.wav" sends 17 MiB behind a valid header.
constexpr const char *kServer = R"PY(
import http.server, io, os, socket, sys, time
root = sys.argv[1]
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *a): pass
    def do_GET(self):
        if self.path == '/reset.wav':
            self.send_response(200); self.send_header('Content-Length', '200000'); self.end_headers()
            self.wfile.write(open(root + '/n.wav', 'rb').read()[:3000]); self.wfile.flush()
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b'\x01\x00\x00\x00\x00\x00\x00\x00')
            os.close(self.connection.detach())  # with a zero linger: a reset
            self.wfile = io.BytesIO(); self.close_connection = True; return
        if self.path == '/big.wav':
            size = 17 * 1024 * 1024
            self.send_response(200); self.send_header('Content-Length', str(size)); self.end_headers()
            head = open(root + '/n.wav', 'rb').read()
            self.wfile.write(head); left = size - len(head); block = b'\x11' * 65536
            try:
                while left > 0:
                    n = min(left, len(block)); self.wfile.write(block[:n]); left -= n
            except OSError: pass
            return
        name = self.path.lstrip('/')
        if name.startswith('slow/'):
            time.sleep(1.0); name = name[5:]
        try: data = open(root + '/' + name, 'rb').read()
        except OSError:
            self.send_response(404); self.send_header('Content-Length', '0'); self.end_headers(); return
        self.send_response(200); self.send_header('Content-Length', str(len(data))); self.end_headers()
        self.wfile.write(data)
s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)PY";

// The server, started without a shell and ended by its pid.
class Server {
 public:
  // Forks the interpreter and waits for the port on its standard output. False if the pipe or the
  // fork fails, the interpreter is not found, or no port arrives in time; in the last three cases
  // the line stays empty and the port 0.
  bool start(const std::string &script, const std::string &root) {
    int out[2];
    if (pipe(out) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      execlp("python3", "python3", script.c_str(), root.c_str(), static_cast<char *>(nullptr));
      // Reached only when exec fails. _exit skips the exit handlers and stdio buffers copied from
      // the test process.
      _exit(127);
    }
    // The parent must drop its write end, or a child that died would never show as end of file on
    // the read end.
    close(out[1]);
    std::string line;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{out[0], POLLIN, 0};
      // The short timeout lets the loop look at its 30 s deadline even when the server prints
      // nothing.
      if (::poll(&p, 1, 200) <= 0) continue;
      char c;
      if (read(out[0], &c, 1) != 1) break;
      if (c == '\n') break;
      line += c;
    }
    close(out[0]);
    port_ = line.empty() ? 0 : std::atoi(line.c_str());
    return port_ > 0;
  }
  ~Server() {
    // The check matters: kill with a pid of -1, the value before start and after a failed fork,
    // would signal every process the user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      // Reaps the killed child, which would otherwise stay as a zombie.
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + path; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

class WaveHttp : public SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    out_ = (dir_ / "out.raw").string();
    tavrix_porting_resetOps();
    WbxSound_install();
    Capture::install();
    // SDL reads both variables when it opens its audio, so they have to be set before the wave
    // service starts.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out_.c_str(), 1);
    loadConfig("debug-soundeffect-level = 7\n");
    ASSERT_EQ(McFileSys_setRoot(dir_.c_str()), 1);
    writeFile(dir_ / "soundEffect.xml", "<soundEffectConfig></soundEffectConfig>");
    // 4410 stereo frames, which is 0.1 s at 44100 Hz.
    pcm_ = noise16(4410 * 2, 11);
    WavLayout s;
    s.channels = 2;
    s.rate = 44100;
    s.pcm = asBytes(pcm_);
    const Bytes wav = makeWav(s);
    writeFile(dir_ / "n.wav", std::string(wav.begin(), wav.end()));
    writeFile(dir_ / "server.py", kServer);
    ASSERT_TRUE(server_.start((dir_ / "server.py").string(), dir_.string()));
    sdk_modBridge_initialize();
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(sdk_timer_init(), 0);
    ASSERT_EQ(transport_initialize(), 0);
    ASSERT_EQ(transport_start(), 0);
    ASSERT_EQ(McWave_initialize(), 0);
    ASSERT_EQ(Soundeffect_initialize(), 1);
    ASSERT_EQ(Soundeffect_start(), 1);
  }
  // Takes down the sound module first, then the wave service and the transport it uses. It also
  // runs when an assertion ended SetUp early.
  void TearDown() override {
    EXPECT_EQ(Soundeffect_stop(), 1);
    EXPECT_EQ(Soundeffect_finalize(), 1);
    // A second call in tests that used heard(), which has already ended the service.
    McWave_finalize();
    transport_stop();
    sdk_timer_stop();
    sdk_timer_uninit();
    event_manager_finalize();
    sdk_modBridge_finalize();
    McFileSys_setRoot(nullptr);
    for (const char *name : {"SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE"}) unsetenv(name);
    SdkTest::TearDown();
  }
  // The Reports object receives the notifications, so it must outlive the wave object; the tests
  // declare it first and close the object before it goes out of scope.
  void *openObject(const std::string &url, Reports &r) {
    void *o = nullptr;
    onModule([&] {
      o = seWave_ops()->open(nullptr, url.c_str(), SE_URL_HTTP, 2, r.item(), Reports::notify);
    });
    return o;
  }
  int stateOf(void *o) {
    int s = -1;
    onModule([&] { s = seWave_state(o); });
    return s;
  }
  void play(void *o) {
    onModule([&] {
      seWave_ops()->setVolume(o, 100);
      seWave_ops()->play(o);
    });
  }
  void close(void *o) {
    onModule([&] { seWave_ops()->close(o); });
  }
  // Ends the wave service so that the device closes and its file is complete. Nothing can be
  // played afterwards, so it comes last in a test.
  std::vector<int16_t> heard() {
    McWave_finalize();
    return heardFrames(out_);
  }
  static bool logged(const std::string &text) { return Capture::all().find(text) != std::string::npos; }
  std::string out_;
  Server server_;
  std::vector<int16_t> pcm_;
};

TEST_F(WaveHttp, ASoundPlayedAfterItsDownloadStartsAtOnce) {
  Reports r;
  void *o = openObject(server_.url("n.wav"), r);
  ASSERT_NE(o, nullptr);
  // Waits for the log line of the finished download, so that play finds all the data there.
  ASSERT_TRUE(eventually([] { return logged("TRANS_MSG_REQ_DONE"); })) << Capture::all();
  play(o);
  // This 4 is the object's state, playing; the 4 that Reports looks for below is the status
  // reported at the end of the sound.
  EXPECT_EQ(stateOf(o), 4) << "playing without waiting";
  EXPECT_TRUE(eventually([&] { return r.has(4); }));
  close(o);
  EXPECT_TRUE(heard() == pcm_);
}

TEST_F(WaveHttp, AStopDuringTheDownloadChangesNothingAndTheSoundStartsWhenItEnds) {
  Reports r;
  void *o = openObject(server_.url("slow/n.wav"), r);
  ASSERT_NE(o, nullptr);
  play(o);
  // State 3 is waiting for the download. The server's pause of one second leaves time for this
  // check, the stop and the check after it.
  EXPECT_EQ(stateOf(o), 3);
  onModule([&] { seWave_ops()->stop(o); });
  EXPECT_EQ(stateOf(o), 3);
  EXPECT_TRUE(eventually([&] { return r.has(4); })) << "played to its end once downloaded";
  close(o);
  // The whole fixture is heard from its first sample, so the early play and the stop cost nothing
  // of it.
  EXPECT_TRUE(heard() == pcm_);
}

// The three cases fail at different points: an empty body that counts as a finished download, a
// connection reset after a valid beginning, and a body over the size limit. Each must report
// status 1 and never reach the playing state.
TEST_F(WaveHttp, FailedDownloadsEndSilent) {
  struct Case {
    const char *path;
    const char *line;
  } cases[] = {
      {"missing.wav", "TRANS_MSG_REQ_DONE, size = 0"},  // the empty body of the 404 holds no header
      {"reset.wav", "TRANS_MSG_REQ_ERR"},
      {"big.wav", "download stopped"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    // Empties the captured log, so a line from the case before cannot satisfy this one.
    Capture::clear();
    Reports r;
    void *o = openObject(server_.url(c.path), r);
    ASSERT_NE(o, nullptr);
    play(o);
    EXPECT_TRUE(eventually([&] { return r.has(1); })) << Capture::all();
    EXPECT_TRUE(logged(c.line)) << Capture::all();
    EXPECT_NE(stateOf(o), 4);
    close(o);
  }
  // Checked once after the loop, since heard() ends the service that the three cases share.
  EXPECT_TRUE(heard().empty()) << "nothing was played";
}

}  // namespace
