// A developer player for transport-stream files, in one process: the simulator's display on
// an X server (the TV window, named "avplay"), SDL sound, the transport service with a file
// tuner on a folder of links to the files, and the AV manager through its "avmgr" table,
// which drives the DVB player, the porting calls, the binding and the A/V player library.
//
//   avplay [--window x,y,w,h] [--change-every s [--changes n]] [--codec-support] a.ts [b.ts ...]
//
// --codec-support logs, once the first file plays, the AV manager's answer (0: decoded) to
// the codec question of every video and audio codec code.
// Each file's first programme is read with ffprobe, tuned on a frequency of its own and
// opened as audio and video by PIDs. Every tune, open and first picture is logged on
// standard error with the monotonic time in seconds. Keys on standard input: n next file,
// m mute, + and - volume, l keep or blank the last frame at a change, q quit. SIGTERM and
// SIGINT end it as q does, whatever its standard input is.
//
// Threads: the main thread plays (tunes, opens, changes and closes); a key thread reads
// standard input and posts to the main thread through the command queue below.
#include "avmgr.h"
#include "avplayer_api.h"
#include "mc_transport.h"
#include "tavrix_porting.h"
#include "wbx_av_porting.h"
#include "wbx_avplayer.h"
#include "wbx_graphics.h"
#include "wbx_transport_porting.h"
#include "wbx_windevice.h"
#include "window_demo/window_stage.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr int kScreenWidth = 1280, kScreenHeight = 720;
constexpr uint32_t kFirstFrequency = 4740000; // 474 MHz; each file 8 MHz above the last
constexpr uint32_t kFrequencyStep = 80000;
constexpr auto kFirstPictureLimit = std::chrono::seconds(5);
constexpr auto kTuneLimit = std::chrono::seconds(5);

double monotonicSeconds()
{
    return std::chrono::duration<double>(Steady::now().time_since_epoch()).count();
}

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fprintf(stderr, "avplay: %.6f %s\n", monotonicSeconds(), line);
}

// One file's first programme, as ffprobe reads it.
struct Programme {
    std::string path;
    uint32_t frequency = 0;
    uint16_t videoPid = 0, audioPid = 0, pcrPid = 0;
    uint16_t videoType = 0, audioType = 0;
};

// The AV manager's codec codes for the codecs ffprobe names, as the programme map's stream
// types give them (0x02 MPEG-2 video is 2, 0x1B H.264 is 3, ...; HEVC is 11, which the
// manager starts as porting type 10). The video decoder reads the stream as that codec.
struct CodecRow {
    const char* name;
    uint16_t type;
    bool video;
};
constexpr CodecRow kCodecs[] = {
    {"mpeg1video", 1, true}, {"mpeg2video", 2, true}, {"h264", 3, true}, {"mpeg4", 6, true},
    {"hevc", 11, true},      {"mp2", 2, false},       {"mp3", 2, false}, {"aac", 4, false},
    {"ac3", 6, false},       {"eac3", 7, false},
};

// Runs ffprobe with fixed arguments and the file name as one argument (no shell).
std::string probe(const std::string& path)
{
    int out[2];
    if (pipe(out) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execlp("ffprobe", "ffprobe", "-v", "error", "-show_programs", "-show_entries",
               "program=program_id,pcr_pid:stream=index,id,codec_type,codec_name", "-of", "compact=p=0:nk=0",
               path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return text;
}

std::string field(const std::string& line, const std::string& key)
{
    const std::string at = key + "=";
    size_t p = 0;
    while ((p = line.find(at, p)) != std::string::npos) {
        if (p == 0 || line[p - 1] == '|') {
            const size_t end = line.find('|', p);
            return line.substr(p + at.size(), end == std::string::npos ? std::string::npos : end - p - at.size());
        }
        ++p;
    }
    return {};
}

// The first programme of a file, or nothing when ffprobe cannot read it or it has neither
// video nor audio.
std::optional<Programme> readProgramme(const std::string& path)
{
    const std::string text = probe(path);
    Programme p;
    p.path = path;
    bool inFirst = false, seenProgram = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // ffprobe writes a programme's first stream on the programme's own line.
        if (line.rfind("program_id=", 0) == 0) {
            inFirst = !seenProgram;
            seenProgram = true;
            if (inFirst)
                p.pcrPid = uint16_t(std::strtoul(field(line, "pcr_pid").c_str(), nullptr, 0));
            if (!inFirst || field(line, "index").empty())
                continue;
        } else if (!inFirst || line.rfind("index=", 0) != 0) {
            continue;
        }
        const std::string kind = field(line, "codec_type"), codec = field(line, "codec_name");
        const uint16_t pid = uint16_t(std::strtoul(field(line, "id").c_str(), nullptr, 0));
        for (const auto& row : kCodecs) {
            if (codec != row.name)
                continue;
            if (row.video && kind == "video" && !p.videoPid) {
                p.videoPid = pid;
                p.videoType = row.type;
            } else if (!row.video && kind == "audio" && !p.audioPid) {
                p.audioPid = pid;
                p.audioType = row.type;
            }
        }
    }
    if (!p.videoPid && !p.audioPid)
        return std::nullopt;
    if (!p.pcrPid)
        p.pcrPid = p.videoPid ? p.videoPid : p.audioPid;
    return p;
}

// Set by SIGTERM and SIGINT; the main loop and the first-picture wait look at it.
volatile sig_atomic_t g_stopSignal = 0;

void onStopSignal(int) { g_stopSignal = 1; }

// Installed before anything starts: the sound library leaves a handler that is already set
// alone, so these stay the process's own and the player ends cleanly (library unloaded).
void catchStopSignals()
{
    struct sigaction action{};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// Keys from standard input, posted to the main thread.
class Keys {
public:
    void start()
    {
        if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_) == 0) {
            termios raw = saved_;
            raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
            tcsetattr(STDIN_FILENO, TCSANOW, &raw);
            restore_ = true;
        }
        thread_ = std::thread([this] { run(); });
    }
    void stop()
    {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
        if (restore_)
            tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
    // The next key, or 0 when none came within `wait`.
    char next(std::chrono::milliseconds wait)
    {
        std::unique_lock<std::mutex> lock(lock_);
        if (!cv_.wait_for(lock, wait, [&] { return !keys_.empty(); }))
            return 0;
        const char c = keys_.front();
        keys_.pop_front();
        return c;
    }

private:
    void run()
    {
        while (!stopping_) {
            pollfd p{STDIN_FILENO, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char c = 0;
            if (read(STDIN_FILENO, &c, 1) != 1)
                return; // end of input: no more keys
            {
                std::lock_guard<std::mutex> lock(lock_);
                keys_.push_back(c);
            }
            cv_.notify_one();
        }
    }
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::mutex lock_;
    std::condition_variable cv_;
    std::deque<char> keys_;
    termios saved_{};
    bool restore_ = false;
};

struct Options {
    int32_t window[4] = {0, 0, kScreenWidth, kScreenHeight};
    double changeEvery = 0;
    int changes = 0; // tunes in all, the first included; 0 = no end
    bool codecSupport = false;
    std::vector<std::string> files;
};

bool parseRect(const char* text, int32_t out[4])
{
    return text && std::sscanf(text, "%d,%d,%d,%d", &out[0], &out[1], &out[2], &out[3]) == 4;
}

void clampWindow(int32_t r[4])
{
    const int32_t before[4] = {r[0], r[1], r[2], r[3]};
    r[0] = std::clamp(r[0], 0, kScreenWidth - 1);
    r[1] = std::clamp(r[1], 0, kScreenHeight - 1);
    r[2] = std::clamp(r[2], 1, kScreenWidth - r[0]);
    r[3] = std::clamp(r[3], 1, kScreenHeight - r[1]);
    if (std::memcmp(before, r, sizeof before) != 0)
        say("window %d,%d,%d,%d lies outside the %dx%d screen: clamped to %d,%d,%d,%d", before[0], before[1],
            before[2], before[3], kScreenWidth, kScreenHeight, r[0], r[1], r[2], r[3]);
}

// Gives the TV window the name the benchmark's probe looks for.
void nameTvWindow(const std::string& display)
{
    Display* d = XOpenDisplay(display.c_str());
    if (!d)
        return;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && a.width == kScreenWidth &&
                a.height == kScreenHeight)
                XStoreName(d, children[i], "avplay");
        }
        XFree(children);
    }
    XSync(d, False);
    XCloseDisplay(d);
}

class Player {
public:
    explicit Player(const Options& o) : options_(o) {}

    int run();

private:
    bool bringUp();
    void bringDown();
    bool tune(const Programme& p);
    void play(size_t index);
    void logCodecSupport();
    bool waitFirstPicture(uint64_t starts);

    const Options& options_;
    std::vector<Programme> programmes_;
    WindowStage stage_;
    fs::path root_;
    McTransportTuner tuner_ = nullptr;
    bool up_ = false;
    int volume_ = 100;
    bool muted_ = false;
    bool keepLast_ = true;
    bool playing_ = false;
    int firstPictures_ = 0;
};

bool Player::bringUp()
{
    const char* display = std::getenv("DISPLAY");
    if (!display) {
        std::fprintf(stderr, "avplay: DISPLAY is not set\n");
        return false;
    }
    char folder[] = "/tmp/avplay.XXXXXX";
    if (!mkdtemp(folder))
        return false;
    root_ = folder;
    const fs::path streams = root_ / "streams";
    fs::create_directories(streams);
    for (auto& p : programmes_) {
        std::error_code ec;
        fs::create_symlink(fs::absolute(p.path), streams / ("ch" + std::to_string(p.frequency / 10000) + ".ts"), ec);
        if (ec) {
            say("cannot link %s: %s", p.path.c_str(), ec.message().c_str());
            return false;
        }
    }
    if (!stage_.start(display, root_ / "root", "debug-level = -100\n"))
        return false;
    nameTvWindow(display);
    WbxGraphics_setScreenVisible(WbxGraphics_getShownSurface(1), true);
    WbxAvPorting_install();
    WbxTransportPorting_install();
    WbxInifile_initDevice();
    const char* library = std::getenv("AVPLAY_LIBRARY");
    std::ofstream(root_ / "windevice.ini") << "avplayer.library = " << (library ? library : AVPLAYER_LIBRARY) << "\n"
                                           << "transport.interface = 1\n"
                                           << "transport.interface[0].device = FILELIST\n"
                                           << "transport.interface[0].type = cable\n"
                                           << "transport.interface[0].path = " << streams.string() << "/\n";
    WbxInifile_load(nullptr, (root_ / "windevice.ini").c_str());
    if (McTransport_initialize() != 0 || McTransport_start(nullptr) != 0)
        return false;
    if (AVManager_initialize() != 1 || AVManager_start() != 1)
        return false;
    McTransportTunerParams params{nullptr, 0};
    tuner_ = McTransportTuner_open(1, &params);
    up_ = true;
    return tuner_ != nullptr;
}

void Player::bringDown()
{
    say("AVManager_finalize");
    AVManager_finalize();
    if (tuner_)
        McTransportTuner_close(tuner_);
    McTransport_finalize();
    // The decoder families release the binding: the library is finalised, then unloaded.
    tavrix_porting_vdec_exit();
    tavrix_porting_adec_exit();
    WbxInifile_finalizeDevice();
    stage_.stop();
    std::error_code ec;
    fs::remove_all(root_, ec);
}

bool Player::tune(const Programme& p)
{
    say("tune %s (%u.%u MHz)", p.path.c_str(), p.frequency / 10000, p.frequency / 1000 % 10);
    const McTransportTuneBlock block{1, p.frequency, 6875, 3, {}};
    if (McTransportTuner_tune(tuner_, &block) != 1)
        return false;
    const auto limit = Steady::now() + kTuneLimit;
    while (tavrix_porting_tuner_get_status(1) != 1) {
        if (Steady::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool Player::waitFirstPicture(uint64_t starts)
{
    const auto limit = Steady::now() + kFirstPictureLimit;
    while (Steady::now() < limit && !g_stopSignal) {
        AvStats s{};
        s.size = sizeof s;
        if (WbxAvPlayer_getStats(&s) == 0 && s.starts > starts && s.firstPictureUs > 0) {
            ++firstPictures_;
            say("first picture %d at %.6f (shown %llu, dropped %llu)", firstPictures_, double(s.firstPictureUs) / 1e6,
                static_cast<unsigned long long>(s.shown), static_cast<unsigned long long>(s.dropped));
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

void Player::play(size_t index)
{
    const Programme& p = programmes_[index];
    AvStats before{};
    before.size = sizeof before;
    WbxAvPlayer_getStats(&before);
    AVManager_ioctl(1, AVM_IOCTL_VIDEO_SET_LAST_FRAME_GLOBAL, keepLast_ ? 1 : 0);
    if (playing_) {
        // A channel change: the service closes (its decoders stop, the last frame stays or
        // blanks as set), then the next is tuned and opened.
        AVManager_close(1, AVM_SERVICEPLAY_AV, 1, 1, 1);
        playing_ = false;
    }
    if (!tune(p)) {
        say("tuning %s failed", p.path.c_str());
        return;
    }
    AvmAvRecord av{};
    av.videoPid = p.videoPid;
    av.audioPid = p.audioPid;
    av.pcrPid = p.pcrPid;
    av.videoType = p.videoType;
    av.audioType = p.audioType;
    av.hasVideo = p.videoPid != 0;
    av.hasAudio = p.audioPid != 0;
    say("open %s (video 0x%x, audio 0x%x)", p.path.c_str(), p.videoPid, p.audioPid);
    if (AVManager_open(1, AVM_SERVICEPLAY_AV, &av) != 0) {
        say("opening %s failed", p.path.c_str());
        return;
    }
    playing_ = true;
    int32_t rect[4] = {options_.window[0], options_.window[1], options_.window[2], options_.window[3]};
    AVManager_windowCtl(1, AVM_WINCTL_SET_LOCATION, reinterpret_cast<uintptr_t>(rect));
    if (!p.videoPid)
        return;
    if (!waitFirstPicture(before.starts))
        say("miss: no first picture of %s within 5 s", p.path.c_str());
}

void Player::logCodecSupport()
{
    auto answers = [](uint32_t command, std::initializer_list<std::pair<int, int>> ranges) {
        std::string line;
        for (const auto& [first, last] : ranges)
            for (int code = first; code <= last; ++code) {
                int32_t value = code;
                const int answer = AVManager_ioctl(1, command, reinterpret_cast<uintptr_t>(&value));
                line += " " + std::to_string(code) + "=" + std::to_string(answer);
            }
        return line;
    };
    say("codec support video:%s", answers(AVM_IOCTL_VIDEO_CHECK_CODEC_SUPPORT, {{0, 21}}).c_str());
    say("codec support audio:%s",
        answers(AVM_IOCTL_AUDIO_CHECK_CODEC_SUPPORT, {{0, 24}, {48, 52}, {64, 64}, {129, 133}}).c_str());
}

int Player::run()
{
    for (size_t i = 0; i < options_.files.size(); ++i) {
        auto p = readProgramme(options_.files[i]);
        if (!p) {
            say("%s: ffprobe cannot read it, or it has neither video nor audio: skipped", options_.files[i].c_str());
            continue;
        }
        p->frequency = kFirstFrequency + uint32_t(programmes_.size()) * kFrequencyStep;
        programmes_.push_back(*p);
    }
    if (programmes_.empty()) {
        std::fprintf(stderr, "avplay: nothing to play\n");
        return 1;
    }
    if (!bringUp()) {
        std::fprintf(stderr, "avplay: the display, the transport service or the AV manager did not start\n");
        if (up_)
            bringDown();
        return 1;
    }
    Keys keys;
    keys.start();
    size_t current = 0;
    int tunes = 1; // --changes counts the tunes, the first one included
    play(current);
    if (options_.codecSupport)
        logCodecSupport();
    auto nextChange = Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                          std::chrono::duration<double>(options_.changeEvery));
    bool quit = false;
    while (!quit) {
        const char key = g_stopSignal ? 'q' : keys.next(std::chrono::milliseconds(20));
        bool change = key == 'n';
        if (options_.changeEvery > 0 && Steady::now() >= nextChange)
            change = true;
        switch (key) {
        case 'q':
            quit = true;
            break;
        case 'm':
            muted_ = !muted_;
            AVManager_ioctl(1, AVM_IOCTL_AUDIO_SET_MUTE, muted_ ? 1 : 0);
            say(muted_ ? "muted" : "unmuted");
            break;
        case '+':
        case '-':
            volume_ = std::clamp(volume_ + (key == '+' ? 10 : -10), 0, 100);
            AVManager_ioctl(1, AVM_IOCTL_AUDIO_SET_VOLUME, uintptr_t(volume_));
            say("volume %d", volume_);
            break;
        case 'l':
            keepLast_ = !keepLast_;
            AVManager_ioctl(1, AVM_IOCTL_VIDEO_SET_LAST_FRAME_GLOBAL, keepLast_ ? 1 : 0);
            say(keepLast_ ? "the last frame stays at a change" : "the picture blanks at a change");
            break;
        default:
            break;
        }
        if (quit)
            break;
        if (change) {
            if (options_.changes > 0 && tunes >= options_.changes) {
                quit = true; // the last tune has had its period
                break;
            }
            ++tunes;
            current = (current + 1) % programmes_.size();
            play(current);
            nextChange = Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                             std::chrono::duration<double>(options_.changeEvery));
        }
    }
    keys.stop();
    bringDown();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--window" && i + 1 < argc) {
            if (!parseRect(argv[++i], o.window)) {
                std::fprintf(stderr, "avplay: --window wants x,y,w,h\n");
                return 2;
            }
        } else if (a == "--change-every" && i + 1 < argc) {
            o.changeEvery = std::atof(argv[++i]);
        } else if (a == "--changes" && i + 1 < argc) {
            o.changes = std::atoi(argv[++i]);
        } else if (a == "--codec-support") {
            o.codecSupport = true;
        } else if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "usage: avplay [--window x,y,w,h] [--change-every s [--changes n]] [--codec-support] a.ts [b.ts ...]\n");
            return 2;
        } else {
            o.files.push_back(a);
        }
    }
    if (o.files.empty()) {
        std::fprintf(stderr, "usage: avplay [--window x,y,w,h] [--change-every s [--changes n]] [--codec-support] a.ts [b.ts ...]\n");
        return 2;
    }
    clampWindow(o.window);
    catchStopSignals();
    Player player(o);
    return player.run();
}
