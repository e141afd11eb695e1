// avplay as a developer runs it: its own process under a private Xvfb with SDL's disk sound
// driver, its TV window read back with XGetImage, the sound file checked by
// tools/audio_check.py, and its log on standard error.
#include "audio_check_run.h"
#include "shared_fixtures.h"
#include "ts_fixture.h"
#include "xvfb_window.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() { return "leak:libxcb.so\n"; }

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kKey = 0x7F8F3F; // the screen where there is no video
const uint32_t kBars[7] = {0xC0C0C0, 0xC0C000, 0x00C0C0, 0x00C000, 0xC000C0, 0xC00000, 0x0000C0};
// A key frame every 12 pictures, as MPEG video's encoders make by default. A tune misses the
// first pictures of the file, so an H.264 or HEVC stream with its encoder's own interval of
// 250 pictures would show nothing until the file tuner loops; the sooner the next key frame,
// the sooner a tune shows its picture.
const std::vector<std::string> kKeyFrames = {"-g", "12"};

// Bars and a 1 kHz tone (720p H.264 and AAC), or a colour field and a 2 kHz tone; both say
// they are BT.601 (an HD picture that says nothing is taken as BT.709).
bool makeBars(const std::string& path)
{
    return runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                       "smptebars=size=1280x720:rate=25", "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000",
                       "-t", "10", "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-threads", "1", "-preset", "veryfast", "-g", "12",
                       "-pix_fmt", "yuv420p", "-colorspace", "bt470bg", "-c:a", "aac", "-f", "mpegts", path});
}
bool makeField(const std::string& path)
{
    return runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                       "color=c=0x2040C0:size=1280x720:rate=25", "-f", "lavfi", "-i",
                       "sine=frequency=2000:sample_rate=48000", "-t", "10", "-map", "0:v", "-map", "1:a", "-c:v",
                       "libx264", "-threads", "1", "-preset", "veryfast", "-g", "12", "-pix_fmt", "yuv420p", "-colorspace", "bt470bg",
                       "-c:a", "aac", "-f", "mpegts", path});
}

// bars.ts and field.ts are made once per build of the test binary (each test runs in a process
// of its own) and copied into the test's folder.
bool copyShared(const std::string& name, bool (*make)(const std::string&), const std::string& to)
{
    static bmediatest::SharedFixtures shared("avplay", {AVPLAY_FFMPEG});
    const std::filesystem::path made = shared.get(name, [&](const std::filesystem::path& out) { return make(out); });
    std::error_code failed;
    return !made.empty() && std::filesystem::copy_file(made, to, std::filesystem::copy_options::overwrite_existing, failed);
}

// The window titled "avplay" on the server, read from outside as a viewer's screen grab would.
class TvWindow {
public:
    explicit TvWindow(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
    ~TvWindow()
    {
        if (d_)
            XCloseDisplay(d_);
    }
    bool find()
    {
        if (!d_)
            return false;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        w_ = 0;
        if (XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count && !w_; ++i) {
                char* name = nullptr;
                if (XFetchName(d_, children[i], &name) && name) {
                    if (std::string(name) == "avplay")
                        w_ = children[i];
                    XFree(name);
                }
            }
            XFree(children);
        }
        return w_ != 0;
    }
    uint32_t pixel(int x, int y)
    {
        XImage* image = w_ ? XGetImage(d_, w_, x, y, 1, 1, AllPlanes, ZPixmap) : nullptr;
        if (!image)
            return 0xFFFFFFFFu;
        const uint32_t p = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
        XDestroyImage(image);
        return p;
    }
    // The seven top bars across the rectangle, each within `margin` of its colour.
    ::testing::AssertionResult barsIn(int x0, int y0, int w, int h, int margin = 12)
    {
        const int y = y0 + h * 3 / 10;
        for (int k = 0; k < 7; ++k) {
            const int x = x0 + w * (2 * k + 1) / 14;
            const uint32_t got = pixel(x, y);
            if (!near(got, kBars[k], margin))
                return ::testing::AssertionFailure() << "bar " << k << " at " << x << "," << y << ": " << std::hex << got;
        }
        return ::testing::AssertionSuccess();
    }

private:
    Display* d_;
    Window w_ = 0;
};

class Avplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(server_.name().empty()) << "Xvfb did not start";
        ASSERT_TRUE(copyShared("bars.ts", makeBars, dir_ / "bars.ts"));
    }
    void TearDown() override
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Starts avplay with these arguments; its standard input is a pipe, its log a file.
    void start(const std::vector<std::string>& args)
    {
        int in[2];
        ASSERT_EQ(pipe(in), 0);
        pid_ = fork();
        if (pid_ == 0) {
            if (stdinFromNull_) {
                const int null = open("/dev/null", O_RDONLY);
                dup2(null, STDIN_FILENO);
            } else {
                dup2(in[0], STDIN_FILENO);
            }
            close(in[1]);
            const int log = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(log, STDERR_FILENO);
            setenv("DISPLAY", server_.name().c_str(), 1);
            setenv("SDL_AUDIODRIVER", audioDriver_.c_str(), 1);
            setenv("SDL_DISKAUDIOFILE", sound_.c_str(), 1);
            unsetenv("SDL_DISKAUDIODELAY");
            std::vector<char*> argv{const_cast<char*>(AVPLAY)};
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(AVPLAY, argv.data());
            _exit(127);
        }
        close(in[0]);
        keys_ = in[1];
    }
    void key(char c) { ASSERT_EQ(write(keys_, &c, 1), 1); }
    // Waits for avplay to end; its exit code, or -1 when it does not end in time.
    int finish(std::chrono::seconds limit = 120s)
    {
        int status = 0;
        const bool ended = waitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
        if (!ended)
            return -1;
        pid_ = -1;
        close(keys_);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string log() const
    {
        std::ifstream f(log_);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    size_t count(const std::string& what) const
    {
        const std::string text = log();
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    double written() const
    {
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(sound_, ec);
        return ec ? 0.0 : static_cast<double>(bytes) / 4 / 44100;
    }

    XvfbServer server_;
    TempDir dir_;
    std::string log_ = dir_ / "avplay.log";
    std::string sound_ = dir_ / "sound.raw";
    pid_t pid_ = -1;
    int keys_ = -1;
    bool stdinFromNull_ = false;      // standard input from /dev/null, not a pipe of keys
    std::string audioDriver_ = "disk"; // SDL's sound driver for the run
};

TEST_F(Avplay, BarsFillTheScreenTheToneIsHeardAndQEndsItWithTheLibraryUnloaded)
{
    start({"--window", "0,0,1280,720", dir_ / "bars.ts"});
    TvWindow tv(server_.name());
    ASSERT_TRUE(waitUntil([&] { return tv.find(); }, 60s)) << log();
    ASSERT_TRUE(waitUntil([&] { return static_cast<bool>(tv.barsIn(0, 0, 1280, 720)); }, 90s))
        << tv.barsIn(0, 0, 1280, 720) << "\n" << log();
    ASSERT_TRUE(waitUntil([&] { return written() >= 4.0; }, 120s)) << "no sound\n" << log();
    const auto report = runAudioCheck(sound_, "--start 1.0 --end " + std::to_string(written()) + " --window 0.5");
    double lowest = 0, highest = -200;
    for (const auto& w : report["windows"]) {
        EXPECT_NEAR(w["freq"].get<double>(), 1000.0, 5.0) << report.dump();
        lowest = std::min(lowest, w["rms_db"].get<double>());
        highest = std::max(highest, w["rms_db"].get<double>());
    }
    EXPECT_LT(highest - lowest, 1.0) << "a steady level: " << report.dump();
    key('q');
    EXPECT_EQ(finish(), 0) << log();
    const std::string text = log();
    const size_t manager = text.find("AVManager_finalize"), finalized = text.find("[_unload] finalized"),
                 unloaded = text.find("[_unload] unloaded");
    ASSERT_NE(manager, std::string::npos) << text;
    ASSERT_NE(finalized, std::string::npos) << text;
    ASSERT_NE(unloaded, std::string::npos) << text;
    EXPECT_LT(manager, finalized);
    EXPECT_LT(finalized, unloaded);
    EXPECT_EQ(count("first picture"), 1u) << text;
}

// The codec question through the AV manager, its DVB player, the porting decoders, the
// binding and the library: 0 for a codec the installed decoders take, otherwise not 0.
TEST_F(Avplay, TheCodecQuestionIsAnsweredByTheInstalledDecoders)
{
    start({"--codec-support", dir_ / "bars.ts"});
    ASSERT_TRUE(waitUntil([&] { return count("codec support audio:") == 1; }, 120s)) << log();
    key('q');
    EXPECT_EQ(finish(), 0) << log();
    auto answers = [&](const std::string& kind) {
        std::map<int, int> out;
        const std::string text = log();
        const size_t at = text.find("codec support " + kind + ":");
        std::istringstream line(text.substr(at, text.find('\n', at) - at));
        std::string word;
        while (line >> word)
            if (const size_t eq = word.find('='); eq != std::string::npos)
                out[std::stoi(word.substr(0, eq))] = std::stoi(word.substr(eq + 1));
        return out;
    };
    const auto video = answers("video"), audio = answers("audio");
    ASSERT_EQ(video.size(), 22u) << log();
    for (const auto& [code, answer] : video) {
        if (code <= 18)
            EXPECT_EQ(answer, 0) << "video code " << code;
        else
            EXPECT_NE(answer, 0) << "video code " << code << " (20 is none)";
    }
    const std::set<int> decoded = {3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17, 48, 49, 50, 51, 52, 64, 129, 131};
    for (const auto& [code, answer] : audio) {
        if (decoded.count(code))
            EXPECT_EQ(answer, 0) << "audio code " << code;
        else
            EXPECT_NE(answer, 0) << "audio code " << code << " (132 is none)";
    }
    EXPECT_EQ(audio.at(15), 0) << "AAC";
    EXPECT_NE(audio.at(132), 0);
}

TEST_F(Avplay, AWindowRectanglePlacesTheBarsAndTheKeyColourStaysOutside)
{
    start({"--window", "100,50,640,360", dir_ / "bars.ts"});
    TvWindow tv(server_.name());
    ASSERT_TRUE(waitUntil([&] { return tv.find(); }, 60s)) << log();
    ASSERT_TRUE(waitUntil([&] { return static_cast<bool>(tv.barsIn(100, 50, 640, 360)); }, 90s))
        << tv.barsIn(100, 50, 640, 360) << "\n" << log();
    for (auto [x, y] : {std::pair{50, 25}, std::pair{1000, 600}, std::pair{760, 200}, std::pair{300, 430}})
        EXPECT_TRUE(near(tv.pixel(x, y), kKey)) << x << "," << y << ": " << std::hex << tv.pixel(x, y);
    key('q');
    EXPECT_EQ(finish(), 0) << log();
}

TEST_F(Avplay, ChangesAlternateTheTwoFilesAndEndOnTheirOwn)
{
    ASSERT_TRUE(copyShared("field.ts", makeField, dir_ / "field.ts"));
    start({"--change-every", "2", "--changes", "4", dir_ / "bars.ts", dir_ / "field.ts"});
    TvWindow tv(server_.name());
    ASSERT_TRUE(waitUntil([&] { return tv.find(); }, 60s)) << log();
    // Both pictures are seen in turn at the screen's centre (bars: the green bar there).
    bool bars = false, field = false;
    waitUntil([&] {
        const uint32_t p = tv.pixel(640, 216);
        bars = bars || near(p, kBars[3], 40);
        field = field || near(p, 0x2040C0, 40);
        return bars && field;
    }, 90s);
    EXPECT_TRUE(bars);
    EXPECT_TRUE(field);
    EXPECT_EQ(finish(), 0) << log();
    const std::string text = log();
    EXPECT_EQ(count("first picture"), 4u) << text;
    // The tunes alternate: bars, field, bars, field.
    std::vector<std::string> tuned;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find(" tune ") != std::string::npos)
            tuned.push_back(line.find("field.ts") != std::string::npos ? "field" : "bars");
    EXPECT_EQ(tuned, (std::vector<std::string>{"bars", "field", "bars", "field"})) << text;
    // Both tones are in the sound.
    const auto report = runAudioCheck(sound_, "--window 0.5");
    bool low = false, high = false;
    for (const auto& w : report["windows"]) {
        low = low || std::fabs(w["freq"].get<double>() - 1000.0) < 15;
        high = high || std::fabs(w["freq"].get<double>() - 2000.0) < 15;
    }
    EXPECT_TRUE(low && high) << report.dump();
}

// A multiplex of two programmes (as a broadcast stream carries them): the first one plays,
// picture and sound, not the second.
TEST_F(Avplay, AFileOfTwoProgrammesPlaysTheFirstWithItsPicture)
{
    const std::string two = dir_ / "two.ts";
    ASSERT_TRUE(runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "color=c=0x2040C0:size=1280x720:rate=25", "-f", "lavfi", "-i",
                            "sine=frequency=2000:sample_rate=48000", "-f", "lavfi", "-i",
                            "color=c=0xC02020:size=1280x720:rate=25", "-f", "lavfi", "-i",
                            "sine=frequency=500:sample_rate=48000", "-t", "10", "-map", "0:v", "-map", "1:a", "-map",
                            "2:v", "-map", "3:a", "-c:v", "libx264", "-threads", "1", "-preset", "veryfast", "-g", "12", "-pix_fmt",
                            "yuv420p", "-colorspace", "bt470bg", "-c:a", "aac", "-program",
                            "program_num=1:title=First:st=0:st=1", "-program", "program_num=2:title=Second:st=2:st=3",
                            "-f", "mpegts", two}));
    start({two});
    TvWindow tv(server_.name());
    ASSERT_TRUE(waitUntil([&] { return tv.find(); }, 60s)) << log();
    EXPECT_TRUE(waitUntil([&] { return near(tv.pixel(640, 360), 0x2040C0, 40); }, 60s))
        << std::hex << tv.pixel(640, 360) << "\n" << log();
    EXPECT_TRUE(waitUntil([&] { return written() >= 2.0; }, 30s)) << "no sound";
    key('q');
    EXPECT_EQ(finish(), 0) << log();
    EXPECT_EQ(count("first picture"), 1u) << log();
    const double tone = [&] {
        const auto report = runAudioCheck(sound_, "--window 0.5");
        std::vector<double> freqs;
        for (const auto& w : report["windows"])
            if (w["rms_db"].get<double>() > -45)
                freqs.push_back(w["freq"].get<double>());
        std::sort(freqs.begin(), freqs.end());
        return freqs.empty() ? 0.0 : freqs[freqs.size() / 2];
    }();
    EXPECT_NEAR(tone, 2000, 15);
}

TEST_F(Avplay, AnUnreadableFileIsSkippedAndTheNextPlays)
{
    std::ofstream(dir_ / "junk.ts") << "not a stream";
    start({"--window", "0,0,1280,720", dir_ / "junk.ts", dir_ / "bars.ts"});
    TvWindow tv(server_.name());
    ASSERT_TRUE(waitUntil([&] { return tv.find(); }, 60s)) << log();
    ASSERT_TRUE(waitUntil([&] { return static_cast<bool>(tv.barsIn(0, 0, 1280, 720)); }, 90s)) << log();
    key('q');
    EXPECT_EQ(finish(), 0) << log();
    EXPECT_NE(log().find("junk.ts: ffprobe cannot read it"), std::string::npos) << log();
}

// Solid 100 % colours side by side, each as wide as a ninth of the picture: the saturated
// ones are where a conversion that clips on the way shows.
const uint32_t kSolid[9] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF,
                            0x00FFFF, 0xFF00FF, 0xFFFF00, 0x808080};

struct ColourCase {
    const char* name;
    const char* codec; // ffmpeg's encoder and its options, one word each
    int width, height;
    const char* matrix;  // the matrix the colours are coded with
    const char* tagged;  // the colour description the stream carries, or "" for none
    bool fullRange;
};

void PrintTo(const ColourCase& c, std::ostream* out) { *out << c.name; }

bool makeStripes(const std::string& path, const ColourCase& c)
{
    const int stripe = c.width / 9;
    std::string graph;
    for (int k = 0; k < 9; ++k) {
        char colour[64];
        std::snprintf(colour, sizeof colour, "color=c=0x%06X:s=%dx%d:r=25,format=rgb24[c%d];", kSolid[k], stripe,
                      c.height, k);
        graph += colour;
    }
    for (int k = 0; k < 9; ++k)
        graph += "[c" + std::to_string(k) + "]";
    graph += "hstack=inputs=9,pad=" + std::to_string(c.width) + ":" + std::to_string(c.height) +
             ",scale=out_color_matrix=" + c.matrix + ":out_range=" + (c.fullRange ? "pc" : "tv") +
             ",format=yuv420p[v]";
    // Five seconds: the window is read from the first pictures on while the file loops.
    std::vector<std::string> args{"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-filter_complex", graph,
                                  "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000", "-t", "5",
                                  "-map", "[v]", "-map", "0:a"};
    std::istringstream codec(c.codec);
    for (std::string word; codec >> word;)
        args.push_back(word);
    if (*c.tagged)
        args.insert(args.end(), {"-colorspace", c.tagged});
    if (c.fullRange)
        args.insert(args.end(), {"-color_range", "pc"});
    args.insert(args.end(), {"-c:a", "mp2", "-f", "mpegts", path});
    return runProgram(args);
}

// ffmpeg's own decode of the first picture to RGB; a stream that says nothing of its matrix is
// read with the one it was coded with, since ffmpeg would take BT.601 for every size.
std::vector<uint8_t> ffmpegRgb(const std::string& path, const ColourCase& c)
{
    std::string command = "ffmpeg -v error -i '" + path + "' -frames:v 1 ";
    if (!*c.tagged)
        command += std::string("-vf scale=in_color_matrix=") + c.matrix + " ";
    command += "-pix_fmt rgb24 -f rawvideo -";
    std::vector<uint8_t> out;
    if (FILE* p = popen(command.c_str(), "r")) {
        uint8_t chunk[65536];
        for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, p)) > 0;)
            out.insert(out.end(), chunk, chunk + got);
        pclose(p);
    }
    return out;
}

class AvplayColours : public Avplay, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(AvplayColours, SolidColoursMatchFfmpegsOwnDecodeWithinFour)
{
    const ColourCase c = GetParam();
    const std::string path = dir_ / "stripes.ts";
    ASSERT_TRUE(makeStripes(path, c));
    const std::vector<uint8_t> rgb = ffmpegRgb(path, c);
    ASSERT_EQ(rgb.size(), size_t(c.width) * c.height * 3);
    const int stripe = c.width / 9;
    uint32_t want[9];
    for (int k = 0; k < 9; ++k) {
        const uint8_t* p = &rgb[(size_t(c.height / 2) * c.width + size_t(stripe * k + stripe / 2)) * 3];
        want[k] = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        // The file holds the colours themselves, as ffmpeg sees them.
        EXPECT_TRUE(near(want[k], kSolid[k], 4)) << k << ": " << std::hex << want[k];
    }
    start({"--window", "0,0,1280,720", path});
    TvWindow tv(server_.name());
    ASSERT_TRUE(waitUntil([&] { return tv.find(); }, 60s)) << log();
    uint32_t got[9] = {};
    const auto all = [&] {
        bool same = true;
        for (int k = 0; k < 9; ++k) {
            got[k] = tv.pixel((stripe * k + stripe / 2) * 1280 / c.width, 360);
            same = same && near(got[k], want[k], 4);
        }
        return same;
    };
    if (!waitUntil(all, 90s)) {
        for (int k = 0; k < 9; ++k)
            ADD_FAILURE() << "colour " << std::hex << kSolid[k] << ": window " << got[k] << ", ffmpeg " << want[k];
        ADD_FAILURE() << log();
    }
    EXPECT_TRUE(near(got[2], 0xFC0000, 4)) << "pure red: " << std::hex << got[2];
    key('q');
    EXPECT_EQ(finish(), 0) << log();
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, AvplayColours,
    ::testing::Values(ColourCase{"Mpeg2Sd", "-c:v mpeg2video -threads 1 -q:v 2", 720, 576, "bt601", "", false},
                      ColourCase{"H264Sd", "-c:v libx264 -threads 1 -preset veryfast -g 12", 720, 576, "bt601", "", false},
                      ColourCase{"H264SdFullRange", "-c:v libx264 -threads 1 -preset veryfast -g 12", 720, 576, "bt601", "bt470bg", true},
                      ColourCase{"Mpeg2Hd", "-c:v mpeg2video -threads 1 -q:v 2", 1280, 720, "bt709", "bt709", false},
                      ColourCase{"H264Hd", "-c:v libx264 -threads 1 -preset veryfast -g 12", 1920, 1080, "bt709", "bt709", false},
                      ColourCase{"H264HdWithoutDescription", "-c:v libx264 -threads 1 -preset veryfast -g 12", 1280, 720, "bt709", "",
                                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// Picture sizes around the graphics layer's own (1280x720), each in a colour of its own; the
// sequence of indices below holds every ordered pair of them once.
struct SizedField {
    const char* size;
    uint32_t colour;
    const char* codec;
};
const SizedField kSizes[4] = {{"720x576", 0xC04020, "mpeg2video"},
                              {"1280x720", 0x2040C0, "libx264"},
                              {"1920x1080", 0x20C040, "mpeg2video"},
                              {"960x540", 0xC0C020, "libx264"}};
const std::vector<int> kEveryOrder = {0, 1, 0, 2, 0, 3, 1, 2, 1, 3, 2, 3, 0};

// The ffmpeg arguments of a field of `seconds`, with a 1 kHz tone when `tone`.
std::vector<std::string> fieldArgs(const SizedField& f, const char* seconds, bool tone = false)
{
    char colour[96];
    std::snprintf(colour, sizeof colour, "color=c=0x%06X:size=%s:rate=25", f.colour, f.size);
    std::vector<std::string> args{"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", colour};
    if (tone)
        args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000", "-map", "0:v", "-map",
                                 "1:a", "-c:a", "mp2"});
    args.insert(args.end(), {"-t", seconds, "-c:v", f.codec, "-threads", "1", "-g", "12", "-pix_fmt", "yuv420p",
                             "-colorspace", "bt470bg"});
    if (std::string(f.codec) == "libx264")
        args.insert(args.end(), {"-preset", "veryfast"});
    return args;
}

// The colours of kSizes as the window shows them in turn, repeats and others left out, after
// those already `seen`, until `expected` were seen or `limit` passed.
std::vector<int> watchColours(TvWindow& tv, size_t expected, std::chrono::seconds limit, std::vector<int> seen = {})
{
    waitUntil([&] {
        const uint32_t p = tv.pixel(640, 360);
        for (int k = 0; k < 4; ++k)
            if (near(p, kSizes[k].colour, 40) && (seen.empty() || seen.back() != k))
                seen.push_back(k);
        return seen.size() >= expected;
    }, limit);
    return seen;
}

// The changes go by the n key, each once the picture before it showed (the timed changes are
// ChangesAlternateTheTwoFilesAndEndOnTheirOwn's), so the test waits for pictures, not periods.
TEST_F(Avplay, EverySizeChangeByChannelChangeShowsTheNewPicture)
{
    std::vector<std::string> args{"--window", "0,0,1280,720", "--changes", std::to_string(kEveryOrder.size())};
    for (int k = 0; k < 4; ++k) {
        // Three seconds, looped by the file tuner. With a tone, as a channel has: without sound the
        // player's clock waits half a second for it after each tune.
        std::vector<std::string> make = fieldArgs(kSizes[k], "3", true);
        const std::string path = dir_ / ("size" + std::to_string(k) + ".ts");
        make.insert(make.end(), {"-f", "mpegts", path});
        ASSERT_TRUE(runProgram(make)) << kSizes[k].size;
    }
    for (int k : kEveryOrder)
        args.push_back(dir_ / ("size" + std::to_string(k) + ".ts"));
    start(args);
    TvWindow tv(server_.name());
    ASSERT_TRUE(waitUntil([&] { return tv.find(); }, 60s)) << log();
    // Each picture seen, the next change (the last n ends the run of tunes).
    std::vector<int> seen;
    for (size_t i = 0; i < kEveryOrder.size(); ++i) {
        seen = watchColours(tv, i + 1, 30s, std::move(seen));
        if (seen.size() <= i)
            break;
        key('n');
    }
    EXPECT_EQ(seen, kEveryOrder) << log();
    EXPECT_EQ(finish(), 0) << log();
}

TEST_F(Avplay, EverySizeChangeInsideOneStreamShowsTheNewPicture)
{
    // One H.264 stream on one PID whose size changes every half second: coded pieces of each
    // size (each starting with its own parameter sets and key frame) joined by ffmpeg's
    // concatenation, which keeps the PIDs and carries the stamps on.
    {
        std::ofstream list(dir_ / "pieces.txt");
        for (int k = 0; k < 4; ++k) {
            SizedField f = kSizes[k];
            f.codec = "libx264";
            std::vector<std::string> make = fieldArgs(f, "0.5");
            const std::string piece = dir_ / ("piece" + std::to_string(k) + ".ts");
            make.insert(make.end(), {"-f", "mpegts", piece});
            ASSERT_TRUE(runProgram(make)) << f.size;
        }
        for (int k : kEveryOrder)
            list << "file '" << (dir_ / ("piece" + std::to_string(k) + ".ts")) << "'\n";
    }
    const std::string path = dir_ / "sizes.ts";
    ASSERT_TRUE(runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "concat", "-safe", "0", "-i",
                            dir_ / "pieces.txt", "-c", "copy", "-f", "mpegts", path}));
    start({"--window", "0,0,1280,720", path});
    TvWindow tv(server_.name());
    ASSERT_TRUE(waitUntil([&] { return tv.find(); }, 60s)) << log();
    // The file plays in a loop and the window is read from wherever it has got to: the
    // colours seen must follow the cycle of sizes from some point, through all 12 changes.
    const std::vector<int> seen = watchColours(tv, kEveryOrder.size(), 90s);
    const size_t cycle = kEveryOrder.size() - 1;
    bool follows = false;
    for (size_t from = 0; from < cycle && !follows && seen.size() == kEveryOrder.size(); ++from) {
        follows = true;
        for (size_t i = 0; i < seen.size(); ++i)
            follows = follows && seen[i] == kEveryOrder[(from + i) % cycle];
    }
    EXPECT_TRUE(follows) << ::testing::PrintToString(seen) << "\n" << log();
    key('q');
    EXPECT_EQ(finish(), 0) << log();
}

// Picture sizes at and past the edges: a single pixel, odd widths and heights (4:2:0 MPEG-2,
// whose chroma is rounded up, and 4:4:4 H.264, which the player brings to 4:2:0 itself) and
// 4096x2304. Each red picture fills the window scaled, to its edges and corners.
struct EdgeSize {
    const char* name;
    const char* size;
    const char* codec;
    const char* format; // the coded chroma layout
};

void PrintTo(const EdgeSize& c, std::ostream* out) { *out << c.name; }

class AvplayEdgeSizes : public Avplay, public ::testing::WithParamInterface<EdgeSize> {};

TEST_P(AvplayEdgeSizes, ShowTheirPictureScaledToTheWindow)
{
    const EdgeSize c = GetParam();
    const std::string path = dir_ / "edge.ts";
    // Three seconds, looped by the file tuner: the check reads the first red pictures.
    std::vector<std::string> make{"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                  std::string("color=c=red:rate=25:size=") + c.size + ",format=yuv444p",
                                  "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000", "-t", "3",
                                  "-c:v", c.codec, "-threads", "1", "-pix_fmt", c.format, "-c:a", "mp2"};
    if (std::string(c.codec) == "libx264") {
        make.insert(make.end(), {"-preset", "veryfast"});
        make.insert(make.end(), kKeyFrames.begin(), kKeyFrames.end());
    }
    make.insert(make.end(), {"-f", "mpegts", path});
    ASSERT_TRUE(runProgram(make)) << c.name;
    start({"--window", "0,0,1280,720", path});
    TvWindow tv(server_.name());
    ASSERT_TRUE(waitUntil([&] { return tv.find(); }, 60s)) << log();
    // The middle, the corners and the last column and row: an odd size's rounding must not
    // show as a stripe of something else at the right or bottom edge.
    const std::pair<int, int> points[] = {{640, 360}, {2, 2}, {1277, 2}, {2, 717}, {1277, 717}, {1279, 360}, {640, 719}};
    auto allRed = [&] {
        for (auto [x, y] : points)
            if (!near(tv.pixel(x, y), 0xFF0000, 40))
                return false;
        return true;
    };
    EXPECT_TRUE(waitUntil(allRed, 90s)) << [&] {
        std::ostringstream o;
        for (auto [x, y] : points)
            o << x << "," << y << ": " << std::hex << tv.pixel(x, y) << std::dec << "\n";
        return o.str();
    }() << log();
    key('q');
    EXPECT_EQ(finish(), 0) << log();
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, AvplayEdgeSizes,
    ::testing::Values(EdgeSize{"Mpeg2OnePixel", "1x1", "mpeg2video", "yuv420p"},
                      EdgeSize{"H264OnePixel", "1x1", "libx264", "yuv444p"},
                      EdgeSize{"Mpeg2OddBoth", "719x479", "mpeg2video", "yuv420p"},
                      EdgeSize{"H264OddBoth", "719x479", "libx264", "yuv444p"},
                      EdgeSize{"Mpeg2Tiny", "3x5", "mpeg2video", "yuv420p"},
                      EdgeSize{"H264Large", "4096x2304", "libx264", "yuv420p"}),
    [](const auto& info) { return std::string(info.param.name); });

class AvplaySignals : public Avplay, public ::testing::WithParamInterface<int> {};

TEST_P(AvplaySignals, EndsWithZeroOnTheSignalWhenStandardInputIsNotATerminal)
{
    stdinFromNull_ = true;
    start({"--window", "0,0,1280,720", dir_ / "bars.ts"});
    ASSERT_TRUE(waitUntil([&] { return count("first picture") == 1; }, 90s)) << log();
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(pid_, GetParam()), 0);
    EXPECT_EQ(finish(30s), 0) << log();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    std::printf("avplay ended %.2f s after signal %d\n", took, GetParam());
    // It went the way of q: the manager finalised and the library unloaded.
    EXPECT_NE(log().find("[_unload] unloaded"), std::string::npos) << log();
}

INSTANTIATE_TEST_SUITE_P(TermAndInt, AvplaySignals, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return std::string(info.param == SIGTERM ? "Term" : "Int"); });

TEST_F(Avplay, WithoutASoundDeviceItSaysSoOnceAndThePicturePlays)
{
    audioDriver_ = "no_such_driver";
    start({"--window", "0,0,1280,720", dir_ / "bars.ts"});
    TvWindow tv(server_.name());
    ASSERT_TRUE(waitUntil([&] { return tv.find(); }, 60s)) << log();
    ASSERT_TRUE(waitUntil([&] { return static_cast<bool>(tv.barsIn(0, 0, 1280, 720)); }, 90s)) << log();
    // Five seconds of play with the decoders asking for the device on every buffer.
    std::this_thread::sleep_for(5s);
    key('q');
    EXPECT_EQ(finish(), 0) << log();
    EXPECT_EQ(count("no sound device"), 1u) << log();
}

// MPEG-1 and MPEG-2 video as a page author makes it (a colour, the encoder's defaults, a
// transport stream), at sizes whose slice rows carry the start codes of H.264 parameter sets.
struct AuthorCase {
    const char* name;
    const char* codec;
    const char* size;
    const char* decoder = "MPEG video"; // the video decoder's name in its log line
};

void PrintTo(const AuthorCase& c, std::ostream* out) { *out << c.name; }

class AvplayMpegVideo : public Avplay, public ::testing::WithParamInterface<AuthorCase> {
protected:
    // Makes a red picture with a tone in a transport stream with the case's encoder and plays
    // it until the window shows red, then ends with q.
    void playRed(const AuthorCase& c)
    {
        const std::string path = dir_ / "author.ts";
        std::vector<std::string> make{"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                      std::string("color=c=red:size=") + c.size + ":rate=25", "-f", "lavfi", "-i",
                                      "sine=frequency=1000:sample_rate=48000", "-t", "10", "-c:v", c.codec, "-threads", "1"};
        if (std::strcmp(c.decoder, "MPEG video") != 0)
            make.insert(make.end(), kKeyFrames.begin(), kKeyFrames.end());
        make.insert(make.end(), {"-c:a", "mp2", "-f", "mpegts", path});
        ASSERT_TRUE(runProgram(make));
        start({"--window", "0,0,1280,720", path});
        TvWindow tv(server_.name());
        ASSERT_TRUE(waitUntil([&] { return tv.find(); }, 60s)) << log();
        // Red, whichever matrix: the HD ones say none and are read as BT.709, though ffmpeg
        // coded them with BT.601 (the colour table test holds the exact colours).
        EXPECT_TRUE(waitUntil([&] { return near(tv.pixel(640, 360), 0xFF0000, 40); }, 90s))
            << std::hex << tv.pixel(640, 360) << "\n" << log();
        key('q');
        EXPECT_EQ(finish(), 0) << log();
    }
};

TEST_P(AvplayMpegVideo, ShowsItsColourAndIsNeverTakenForH264)
{
    playRed(GetParam());
    EXPECT_EQ(count("H.264"), 0u) << log();
    EXPECT_EQ(count("MPEG video stream found"), 1u) << log();
}

INSTANTIATE_TEST_SUITE_P(PageAuthor, AvplayMpegVideo,
                         ::testing::Values(AuthorCase{"Mpeg2Sd", "mpeg2video", "720x576"},
                                           AuthorCase{"Mpeg2Hd", "mpeg2video", "1280x720"},
                                           AuthorCase{"Mpeg2FullHd", "mpeg2video", "1920x1080"},
                                           AuthorCase{"Mpeg1Sd", "mpeg1video", "720x576"},
                                           AuthorCase{"Mpeg1FullHd", "mpeg1video", "1920x1080"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The other video codecs a programme map names: each takes its own decoder, and only it.
class AvplayVideoCodecs : public AvplayMpegVideo {};

TEST_P(AvplayVideoCodecs, ShowsItsColourWithItsOwnDecoderOnly)
{
    const AuthorCase c = GetParam();
    playRed(c);
    for (const char* name : {"MPEG video", "H.264", "HEVC", "MPEG-4 part 2"})
        EXPECT_EQ(count(std::string("video decoder: ") + name + " stream found"),
                  std::strcmp(name, c.decoder) == 0 ? 1u : 0u)
            << name << "\n" << log();
}

INSTANTIATE_TEST_SUITE_P(ProgrammeMap, AvplayVideoCodecs,
                         ::testing::Values(AuthorCase{"H264Sd", "libx264", "720x576", "H.264"},
                                           AuthorCase{"HevcHd", "libx265", "1280x720", "HEVC"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
