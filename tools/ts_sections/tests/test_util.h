// Shared helpers of the section writer tests: build a description in process, run the
// tools, and match a JSON document against the part of it a case names.
#pragma once

#include "ts_description.h"
#include "ts_mux.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace tswtest {

using nlohmann::json;

// True when every key of `expected` is in `actual` with a matching value; arrays match
// element by element and must have the same length. `why` names the first difference.
inline bool matches(const json& actual, const json& expected, std::string& why, const std::string& at = "")
{
    if (expected.is_object()) {
        if (!actual.is_object()) {
            why = at + ": not an object in " + actual.dump();
            return false;
        }
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            if (!actual.contains(it.key())) {
                why = at + "." + it.key() + ": missing in " + actual.dump();
                return false;
            }
            if (!matches(actual.at(it.key()), it.value(), why, at + "." + it.key()))
                return false;
        }
        return true;
    }
    if (expected.is_array()) {
        if (!actual.is_array() || actual.size() != expected.size()) {
            why = at + ": expected " + std::to_string(expected.size()) + " entries, got " + actual.dump();
            return false;
        }
        for (size_t i = 0; i < expected.size(); ++i)
            if (!matches(actual[i], expected[i], why, at + "[" + std::to_string(i) + "]"))
                return false;
        return true;
    }
    if (actual != expected) {
        why = at + ": expected " + expected.dump() + ", got " + actual.dump();
        return false;
    }
    return true;
}

struct TempDir {
    std::string path;
    TempDir()
    {
        char tmpl[] = "/tmp/tsw-test-XXXXXX";
        const char* made = mkdtemp(tmpl);
        path = made ? made : "";
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

inline std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline tsw::Bytes readBytes(const std::string& path)
{
    const std::string s = readText(path);
    return tsw::Bytes(s.begin(), s.end());
}

inline void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a program without a shell, capturing its output in files of `dir`.
inline RunResult run(const std::vector<std::string>& args, const std::string& dir)
{
    RunResult r;
    const std::string outPath = dir + "/.stdout", errPath = dir + "/.stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    r.out = readText(outPath);
    r.err = readText(errPath);
    return r;
}

// The sections of a built description, in order.
inline std::vector<tsw::Section> sectionsOf(const json& description)
{
    std::vector<tsw::Section> out;
    for (const auto& t : tsw::buildTables(description))
        out.insert(out.end(), t.sections.begin(), t.sections.end());
    return out;
}

// crc-32-mpeg of each file in `files` (and of "123456789" first), by crcmod.
inline std::vector<uint32_t> crcmodOf(const std::vector<std::string>& files, const TempDir& dir)
{
    std::vector<std::string> args = {SYSTEM_PYTHON3, "-c",
                                     "import sys, crcmod.predefined\n"
                                     "f = crcmod.predefined.mkCrcFun('crc-32-mpeg')\n"
                                     "print(f(b'123456789'))\n"
                                     "for p in sys.argv[1:]: print(f(open(p, 'rb').read()))\n"};
    args.insert(args.end(), files.begin(), files.end());
    const RunResult r = run(args, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<uint32_t> out;
    std::istringstream in(r.out);
    for (unsigned long v; in >> v;)
        out.push_back(static_cast<uint32_t>(v));
    return out;
}

} // namespace tswtest
