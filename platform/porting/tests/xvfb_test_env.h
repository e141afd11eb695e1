// Process set-up shared by the test binaries that run the real engine: a private Xvfb as the
// display, a temporary folder holding the XDG folders and the test's files, and a resource
// image packed from a folder of pages.
#pragma once

#include "xvfb_window.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

// Writes text to path, making the folders above it.
inline void writeTestFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Packs the folder uiDir into the resource image at imagePath with the packer tool; true on success.
inline bool packUiImage(const std::string& packerPath, const std::filesystem::path& uiDir,
                        const std::filesystem::path& imagePath) {
    const std::string command = packerPath + " --format 2 -o '" + imagePath.string() + "' '" + uiDir.string() +
                                "' >/dev/null";
    return std::system(command.c_str()) == 0;
}

// A temporary folder "/tmp/<prefix>-XXXXXX" and a private Xvfb published as DISPLAY, with the
// XDG cache, data and configuration folders inside the temporary folder. The destructor stops
// the display and removes the folder.
class XvfbTestFolder {
public:
    // Empty string on success, else what failed.
    std::string start(const std::string& prefix) {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        if (!mkdtemp(pattern.data())) return "mkdtemp failed";
        dir_ = pattern;
        xvfb_ = std::make_unique<XvfbServer>();
        if (xvfb_->name().empty()) return "Xvfb did not start";
        setenv("DISPLAY", xvfb_->name().c_str(), 1);
        setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        return {};
    }
    ~XvfbTestFolder() {
        xvfb_.reset();
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    std::unique_ptr<XvfbServer> xvfb_;
};

// One private Xvfb for the whole process, published as DISPLAY on the first call and stopped at
// process exit; false when it could not start.
inline bool startProcessDisplay() {
    static XvfbServer* xvfb = nullptr;
    if (!xvfb) {
        xvfb = new XvfbServer;
        std::atexit([] { delete xvfb; });
        if (!xvfb->name().empty()) setenv("DISPLAY", xvfb->name().c_str(), 1);
    }
    return !xvfb->name().empty();
}
