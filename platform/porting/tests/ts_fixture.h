// Test fixtures on disk: a private temporary folder, files, and transport streams made
// by ffmpeg at test time.
#pragma once

#include "ts_section_writer.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

struct TempDir {
    std::string path;
    TempDir()
    {
        char tmpl[] = "/tmp/wbx-transport-XXXXXX";
        const char* made = mkdtemp(tmpl);
        path = made ? made : "";
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

inline bool writeFile(const std::string& path, const tsw::Bytes& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

inline bool writeText(const std::string& path, const std::string& text)
{
    return writeFile(path, tsw::Bytes(text.begin(), text.end()));
}

inline tsw::Bytes readFile(const std::string& path)
{
    tsw::Bytes out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return out;
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        out.insert(out.end(), chunk, chunk + got);
    std::fclose(f);
    return out;
}

inline tsw::Bytes cat(std::initializer_list<tsw::Bytes> parts)
{
    tsw::Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Runs a program (looked up in PATH) without a shell; true when it exits with 0.
inline bool runProgram(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Two programmes: "Alpha" (MPEG-2 video, MP2 audio) and "Beta" (H.264 video, AAC audio).
inline std::string makeProgrammesTs(const TempDir& dir, const std::string& name = "programmes.ts",
                                    const char* seconds = "2")
{
    const std::string out = dir / name;
    bool ok = runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                          "-f", "lavfi", "-i", "testsrc=size=128x96:rate=25",
                          "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                          "-t", seconds,
                          "-map", "0:v", "-map", "1:a", "-map", "0:v", "-map", "1:a",
                          "-c:v:0", "mpeg2video", "-c:v:1", "libx264", "-threads", "1", "-pix_fmt", "yuv420p",
                          "-c:a:0", "mp2", "-c:a:1", "aac",
                          "-program", "program_num=1:title=Alpha:st=0:st=1",
                          "-program", "program_num=2:title=Beta:st=2:st=3",
                          "-f", "mpegts", out});
    return ok ? out : std::string();
}

// A stream of `repeats` PATs of transport-stream id tsId, with a PMT-like private section
// between them so the packets are not all alike.
inline tsw::Bytes patStream(uint16_t tsId, int repeats)
{
    tsw::Packetizer pat(0x0000);
    tsw::Bytes out;
    for (int i = 0; i < repeats; ++i) {
        tsw::Bytes p = pat.packets({tsw::pat(tsId, 0, {{1, 0x100}})});
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}
