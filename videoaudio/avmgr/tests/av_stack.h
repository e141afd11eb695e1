// The simulator's A/V stack for the end-to-end plays: SDL's disk driver writing the sound
// into a file in real time, the decoder and transport porting calls with the real A/V player
// library, a file tuner on a folder of streams, the transport service started and its tuner
// tuned; and what the sound file holds.
#pragma once

#include "audio_check_run.h"
#include "mc_transport.h"
#include "tavrix_porting.h"
#include "ts_fixture.h"
#include "wbx_av_porting.h"
#include "wbx_transport_porting.h"
#include "wbx_windevice.h"
#include "xvfb_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

class AvStack {
public:
    // Brings the stack up over the streams in `folder` (files named after their frequency).
    ::testing::AssertionResult start(const TempDir& folder, const std::string& soundFile)
    {
        soundFile_ = soundFile;
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", soundFile.c_str(), 1);
        unsetenv("SDL_DISKAUDIODELAY"); // real time
        WbxAvPorting_install();
        WbxTransportPorting_install();
        WbxInifile_initDevice();
        if (!writeText(folder / "windevice.ini", "avplayer.library = " + std::string(AVPLAYER_LIBRARY) + "\n"
                                                  "transport.interface = 1\n"
                                                  "transport.interface[0].device = FILELIST\n"
                                                  "transport.interface[0].type = cable\n"
                                                  "transport.interface[0].path = " + folder.path + "\n"))
            return ::testing::AssertionFailure() << "windevice.ini";
        WbxInifile_load(nullptr, (folder / "windevice.ini").c_str());
        if (McTransport_initialize() != 0 || McTransport_start(nullptr) != 0)
            return ::testing::AssertionFailure() << "transport service";
        started_ = true;
        return ::testing::AssertionSuccess();
    }
    // Tunes the file tuner to the stream of `frequency` and waits for the lock.
    ::testing::AssertionResult tune(uint32_t frequency)
    {
        McTransportTunerParams params{nullptr, 0};
        tuner_ = McTransportTuner_open(1, &params);
        const McTransportTuneBlock block{1, frequency, 6875, 3, {}};
        if (!tuner_ || McTransportTuner_tune(tuner_, &block) != 1)
            return ::testing::AssertionFailure() << "tune";
        if (!waitUntil([] { return tavrix_porting_tuner_get_status(1) == 1; }))
            return ::testing::AssertionFailure() << "no lock";
        return ::testing::AssertionSuccess();
    }
    void stop()
    {
        if (tuner_)
            McTransportTuner_close(tuner_);
        tuner_ = nullptr;
        if (started_)
            McTransport_finalize();
        started_ = false;
        tavrix_porting_vdec_exit();
        tavrix_porting_adec_exit();
        WbxInifile_finalizeDevice();
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
    }

    // Seconds of sound written so far (44.1 kHz stereo 16-bit).
    double written() const
    {
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(soundFile_, ec);
        return ec ? 0.0 : static_cast<double>(bytes) / 4 / 44100;
    }
    bool soundStarted() const { return waitUntil([&] { return written() > 0; }, std::chrono::seconds(120)); }
    // Lets `seconds` more sound be written and reports on it, leaving out its first half
    // second.
    nlohmann::json listen(double seconds) const
    {
        const double from = written();
        EXPECT_TRUE(waitUntil([&] { return written() >= from + seconds; }, std::chrono::seconds(120))) << "no sound device";
        return runAudioCheck(soundFile_, "--start " + std::to_string(from + 0.5) + " --end " + std::to_string(written()) +
                                             " --window 0.5");
    }
    static void expectTone(const nlohmann::json& report, double frequency)
    {
        EXPECT_GT(report["rms_db"].get<double>(), -35.0) << report.dump();
        for (const auto& w : report["windows"]) {
            EXPECT_NEAR(w["freq"].get<double>(), frequency, 15.0) << report.dump();
        }
    }
    static void expectSilence(const nlohmann::json& report) { EXPECT_LT(report["rms_db"].get<double>(), -80.0) << report.dump(); }

private:
    std::string soundFile_;
    McTransportTuner tuner_ = nullptr;
    bool started_ = false;
};
