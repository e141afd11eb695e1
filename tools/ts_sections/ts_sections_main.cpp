// ts_sections --description D.json --out OUT.ts [--sidecar OUT.json] [--sections-dir DIR]
//             [--keep-av AV.ts] [--av AV.ts]
//   Writes the tables of a fixture description as a transport stream (in place of the null
//   packets of an ffmpeg A/V stream when the description has a "stream"), and a JSON
//   sidecar of what it wrote (by default OUT with the extension .sidecar.json). With
//   --sections-dir every section also goes to a file of its own (seed corpora); with
//   --keep-av the A/V stream ffmpeg made is kept; with --av the tables go in place of the null
//   packets of that A/V stream (one the caller made, e.g. with several programmes) and the
//   description's "stream" is not read. A bad description: a one-line error
//   naming the field, exit status 2, no output file.
// ts_sections OUT [--204] [--input IN]
//   The fixed fixture stream of the demultiplexer tests: NIT on PID 0x10, EIT
//   present/following on 0x12, TDT and TOT on 0x14, three private sections (table 0x90)
//   on 0x100, the second with a damaged CRC. With --input the packets of IN come first.
#include "ts_mux.h"
#include "ts_section_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include "ts_scramble.h"

#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using nlohmann::json;

// Returns false only when the file cannot be opened, and then leaves out untouched. An empty file
// gives true and an empty buffer, so callers that need data must check for that.
bool readAll(const std::string& path, tsw::Bytes& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool writeAll(const std::string& path, const void* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    // An empty buffer may have a null data pointer, so fwrite is skipped for it and the file is
    // simply created empty.
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    // fclose comes first in the condition so that the file is closed even after a short write. It
    // also flushes the buffer, so a full disk may show up only here.
    return std::fclose(f) == 0 && ok;
}

// Parses argv afresh, since main has only looked for the newer options. Without IN the result is
// seven packets: one each for NIT, EIT, TDT and TOT and three for the private sections. That makes
// 1316 bytes, or 1428 with --204.
int legacy(int argc, char** argv)
{
    const char* out = nullptr;
    const char* input = nullptr;
    bool long204 = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--204"))
            long204 = true;
        else if (!std::strcmp(argv[i], "--input") && i + 1 < argc)
            input = argv[++i];
        else if (!out)
            out = argv[i];
        else
            out = nullptr, i = argc;
    }
    if (!out) {
        std::fprintf(stderr, "usage: ts_sections OUT [--204] [--input IN]\n");
        return 2;
    }
    tsw::Bytes stream;
    if (input && !readAll(input, stream)) {
        std::perror(input);
        return 1;
    }
    // Appends to whatever --input supplied. IN should hold whole 188-byte packets, because to204
    // later cuts the joined stream every 188 bytes from its beginning.
    auto add = [&](const tsw::Bytes& b) { stream.insert(stream.end(), b.begin(), b.end()); };
    add(tsw::Packetizer(0x10).packets({tsw::nit(0x3001, 1, "Fixture network", {1, 2})}));
    add(tsw::Packetizer(0x12).packets(
        {tsw::eit(0x4E, 1, 0, 100, "Present"), tsw::eit(0x4E, 1, 0, 101, "Following")}));
    add(tsw::Packetizer(0x14).packets({tsw::tdt(0xE88B, 12, 34, 56)}));
    // The TDT above took one packet with counter 0 on this PID, so the new Packetizer starts at 1
    // to keep the count continuous.
    add(tsw::Packetizer(0x14, 1).packets({tsw::tot(0xE88B, 12, 34, 57)}));
    // The sections are 312, 52 and 32 bytes long and packed back to back. The second and third
    // both start in the second packet, whose pointer field (129) names the second one.
    add(tsw::Packetizer(0x100).packets({tsw::privateSection(0x90, 1, 0, 300, 1),
                                        tsw::withBadCrc(tsw::privateSection(0x90, 2, 0, 40, 2)),
                                        tsw::privateSection(0x90, 3, 0, 20, 3)}));
    if (long204)
        stream = tsw::to204(stream);
    if (!writeAll(out, stream.data(), stream.size())) {
        std::perror(out);
        return 1;
    }
    return 0;
}

// The ffmpeg command for the description's "stream": test pattern and tone at a fixed
// mux rate, so the stream has null packets to carry the tables.
std::vector<std::string> ffmpegCommand(const json& s, const std::string& out)
{
    // The default applies only to an absent key. A key that is present with null or a string is an
    // error, not a request for the default.
    auto number = [&](const char* key, double def) {
        if (!s.contains(key))
            return def;
        if (!s.at(key).is_number())
            throw tsw::DescriptionError(std::string("stream.") + key + ": must be a number");
        return s.at(key).get<double>();
    };
    auto text = [&](const char* key, const char* def) {
        if (!s.contains(key))
            return std::string(def);
        if (!s.at(key).is_string())
            throw tsw::DescriptionError(std::string("stream.") + key + ": must be a string");
        return s.at(key).get<std::string>();
    };
    // Must list each key read below: a field that is read but not listed here would be refused as
    // unknown before it is used. A misspelt key is thus reported instead of silently giving the
    // default.
    static const std::set<std::string> known = {"duration_s", "muxrate", "video", "audio", "system_b",
                                                "service_name", "service_provider"};
    if (!s.is_object())
        throw tsw::DescriptionError("stream: must be an object");
    for (const auto& [key, value] : s.items()) {
        if (!known.count(key))
            throw tsw::DescriptionError("stream." + key + ": unknown field");
    }
    const double duration = number("duration_s", 10);
    // Zero is excluded and 600 allowed, so together with the default of 10 the generated sources
    // always have a finite, positive length.
    if (duration <= 0 || duration > 600)
        throw tsw::DescriptionError("stream.duration_s: must lie in (0, 600]");
    const double muxrate = number("muxrate", 3000000);
    if (muxrate < 100000 || muxrate > 100000000)
        throw tsw::DescriptionError("stream.muxrate: must lie in [100000, 100000000]");
    const std::string d = std::to_string(duration);
    std::vector<std::string> cmd = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    const std::string video = text("video", "mpeg2video");
    const std::string audio = text("audio", "mp2");
    // The inputs go in before any codec options, because ffmpeg applies options to the next file
    // named on its command line. After the inputs, that next file is the output.
    if (video != "none")
        cmd.insert(cmd.end(), {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=" + d});
    if (audio != "none")
        cmd.insert(cmd.end(), {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=" + d});
    if (video == "mpeg2video")
        cmd.insert(cmd.end(), {"-c:v", "mpeg2video", "-threads", "1", "-b:v", "400k"});
    else if (video == "h264")
        cmd.insert(cmd.end(), {"-c:v", "libx264", "-threads", "1", "-preset", "ultrafast", "-b:v", "400k", "-pix_fmt", "yuv420p"});
    else if (video != "none")
        throw tsw::DescriptionError("stream.video: unknown codec \"" + video + "\"");
    if (audio == "mp2" || audio == "ac3" || audio == "eac3")
        cmd.insert(cmd.end(), {"-c:a", audio, "-b:a", "128k"});
    else if (audio == "aac")
        cmd.insert(cmd.end(), {"-c:a", "aac", "-b:a", "128k"});
    else if (audio == "aac_latm")
        cmd.insert(cmd.end(), {"-c:a", "aac", "-b:a", "128k"});
    else if (audio != "none")
        throw tsw::DescriptionError("stream.audio: unknown codec \"" + audio + "\"");
    if (video == "none" && audio == "none")
        throw tsw::DescriptionError("stream: neither video nor audio");
    // The cast drops the fraction, because to_string on a double would give "3000000.000000" where
    // "3000000" is wanted.
    cmd.insert(cmd.end(), {"-muxrate", std::to_string(static_cast<long>(muxrate)), "-f", "mpegts"});
    // Both flags are joined into one value, for example "+latm+system_b", and passed with a single
    // -mpegts_flags option.
    std::string flags;
    if (audio == "aac_latm")
        flags += "+latm";
    // Only the JSON value true turns this on; 1 or "true" is neither accepted nor reported.
    if (s.contains("system_b") && s.at("system_b") == true)
        flags += "+system_b";
    if (!flags.empty())
        cmd.insert(cmd.end(), {"-mpegts_flags", flags});
    cmd.insert(cmd.end(), {"-metadata", "service_name=" + text("service_name", "Fixture service"), "-metadata",
                           "service_provider=" + text("service_provider", "Fixture provider")});
    cmd.push_back(out);
    return cmd;
}

// Starts the program named by args[0], looked up in PATH, and waits for it. No shell is involved,
// so spaces and quotes in file names arrive unchanged. The child shares this process's stderr, so
// ffmpeg's own errors appear there.
bool run(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    // argv only points into the strings of args, so args must stay alive and unchanged until the
    // spawn is done. The null pointer added after the loop marks the end of the list.
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    // A signal can interrupt the wait, so it is repeated on EINTR; otherwise the caller could read
    // the output while the child is still writing it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Collects the PIDs of the optional "replace" array for muxInto. A missing key gives an empty set,
// and a PID listed twice counts once.
std::set<uint16_t> replacedPids(const json& d)
{
    std::set<uint16_t> out;
    if (!d.contains("replace"))
        return out;
    const json& r = d.at("replace");
    if (!r.is_array())
        throw tsw::DescriptionError("replace: must be an array of PIDs");
    for (size_t i = 0; i < r.size(); ++i) {
        // The type test comes first, so a string or a negative number gets this message with its
        // index instead of a JSON type error from get.
        if (!r[i].is_number_unsigned() || r[i].get<unsigned>() > 0x1FFF)
            throw tsw::DescriptionError("replace[" + std::to_string(i) + "]: not a PID (0..0x1FFF)");
        out.insert(static_cast<uint16_t>(r[i].get<unsigned>()));
    }
    return out;
}

// Carries its own exit status: 2 for an unreadable or malformed description, 1 for file and ffmpeg
// failures. It does not derive from std::exception, so the two handlers in generate never compete
// for it.
struct Failure {
    int status;
    std::string message;
};

// Builds the tables, muxes them into an A/V stream or packs them alone, applies the optional
// scramble and emm steps, then writes section files, stream and sidecar. Errors inside the try
// block are thrown and end in one of its two handlers, which print a message, remove the partial
// file and return the status.
int generate(const std::string& descriptionPath, const std::string& out, std::string sidecarPath,
             const std::string& sectionsDir, const std::string& keepAv, const std::string& givenAv)
{
    // Replaces the old extension, so fixture.ts gives fixture.sidecar.json in the same directory.
    if (sidecarPath.empty())
        sidecarPath = (std::filesystem::path(out).replace_extension(".sidecar.json")).string();
    const std::string partial = out + ".partial";
    try {
        std::ifstream in(descriptionPath);
        if (!in)
            throw Failure{2, descriptionPath + ": cannot be read"};
        json d;
        try {
            d = json::parse(in);
        } catch (const json::parse_error& e) {
            throw Failure{2, descriptionPath + ": malformed JSON: " + e.what()};
        }
        // Comes before ffmpeg is started, so a mistake in the tables is reported without waiting
        // for an encode.
        const std::vector<tsw::BuiltTable> tables = tsw::buildTables(d);
        unsigned packetSize = 188;
        if (d.contains("packet_size")) {
            if (d.at("packet_size") != 188 && d.at("packet_size") != 204)
                throw tsw::DescriptionError("packet_size: 188 or 204");
            packetSize = d.at("packet_size").get<unsigned>();
        }
        json sidecar = {{"file", std::filesystem::path(out).filename().string()}, {"packet_size", packetSize}};
        tsw::Bytes ts;
        tsw::FirstOffsets offsets;
        // A given A/V stream wins over "stream". With neither, packTables makes a stream of the
        // tables alone and the sidecar gets no "stream" entry.
        if (!givenAv.empty() || d.contains("stream")) {
            tsw::Bytes base;
            if (!givenAv.empty()) {
                if (!readAll(givenAv, base))
                    throw Failure{1, givenAv + ": cannot be read"};
                // The empty test has to come before base[0] is read. Only the total length and the
                // first sync byte are checked here.
                if (base.empty() || base.size() % 188 != 0 || base[0] != 0x47)
                    throw Failure{1, givenAv + ": not a transport stream of 188-byte packets"};
            } else {
                const std::string av = keepAv.empty() ? out + ".av.ts" : keepAv;
                const auto cmd = ffmpegCommand(d.at("stream"), av);
                const bool ok = run(cmd);
                // The file is read only if ffmpeg succeeded, so a half-written stream is not taken
                // as input.
                const bool read = ok && readAll(av, base);
                // The overload with an error code does not throw, so a failed removal cannot
                // replace the message about ffmpeg. The temporary file is removed before that
                // check, on success and failure alike.
                std::error_code ec;
                if (keepAv.empty())
                    std::filesystem::remove(av, ec);
                if (!read)
                    throw Failure{1, "ffmpeg did not make the A/V stream"};
            }
            tsw::MuxReport report;
            ts = tsw::muxInto(base, tables, replacedPids(d), &report);
            sidecar["stream"] = {{"packets", report.packets},
                                 {"bitrate", report.bitrate},
                                 {"duration_ms", report.durationMs},
                                 {"pcr_pids", report.pcrPids},
                                 {"null_packets_used", report.nullsUsed},
                                 {"null_packets_left", report.nullsLeft},
                                 {"repetitions_left_out", report.repetitionsLeftOut}};
            offsets = report.offsets;
        } else {
            ts = tsw::packTables(tables, &offsets);
        }
        // Scrambling runs first and emm works on its result. Both get 188-byte packets, since the
        // trailers are added after them.
        if (d.contains("scramble")) {
            json scrambled;
            ts = tsw::scrambleStream(ts, d.at("scramble"), &scrambled);
            sidecar["scramble"] = scrambled;
        }
        if (d.contains("emm")) {
            json emms;
            ts = tsw::emmStream(ts, d.at("emm"), &emms);
            sidecar["emm"] = emms;
        }
        if (packetSize == 204)
            ts = tsw::to204(ts);
        // ts already has its final packet size here, so dividing by packetSize gives the packet
        // count for 188 and 204 alike.
        sidecar["packets"] = ts.size() / packetSize;
        sidecar["tables"] = json::array();
        for (size_t i = 0; i < tables.size(); ++i) {
            // Where each version (and each of its carriages) first went out, in the file's bytes.
            json entry = tsw::describe(tables[i]);
            // Offsets were noted in 188-byte packets, so they are turned into a packet index and
            // scaled: 376 is packet 2, which lies at 408 in a 204-byte file. A negative offset
            // means it was not sent and becomes null. The offsets date from the mux step, so later
            // steps must not move the tables' packets.
            auto inFile = [&](long at) { return at < 0 ? json() : json(at / 188 * static_cast<long>(packetSize)); };
            long first = -1;
            for (size_t c = 0; c < offsets.at(i).size(); ++c) {
                const long at = offsets[i][c];
                // Keeps the smallest offset that is not negative, so a carriage that was not sent
                // does not hide one that was. If none was sent, first stays -1 and the table's
                // offset is null.
                if (at >= 0 && (first < 0 || at < first))
                    first = at;
                if (!tables[i].carriages.empty())
                    entry["carriages"][c]["offset"] = inFile(at);
            }
            entry["offset"] = inFile(first);
            sidecar["tables"].push_back(std::move(entry));
        }
        if (!sectionsDir.empty()) {
            std::filesystem::create_directories(sectionsDir);
            for (size_t i = 0; i < tables.size(); ++i)
                for (size_t n = 0; n < tables[i].sections.size(); ++n) {
                    const auto& s = tables[i].sections[n];
                    // The table's index and the section's index are both in the name, so two
                    // tables with the same name do not overwrite each other's files.
                    const std::string name = sectionsDir + "/" + tables[i].name + "_" + std::to_string(i) + "_" +
                                             std::to_string(n) + ".bin";
                    if (!writeAll(name, s.bytes.data(), s.bytes.size()))
                        throw Failure{1, name + ": " + std::strerror(errno)};
                }
        }
        const std::string text = sidecar.dump(1) + "\n";
        // The stream goes to the partial file and the sidecar is written next; only then does the
        // rename put OUT in place. A failed write thus leaves no half-finished OUT, and an earlier
        // OUT stays as it was.
        if (!writeAll(partial, ts.data(), ts.size()) || !writeAll(sidecarPath, text.data(), text.size()))
            throw Failure{1, out + ": " + std::strerror(errno)};
        // The partial name is OUT plus a suffix, so both lie in the same directory and the rename
        // need not copy data. If it fails it throws, and the handler below removes the partial
        // file.
        std::filesystem::rename(partial, out);
        return 0;
    } catch (const Failure& f) {
        std::fprintf(stderr, "ts_sections: %s\n", f.message.c_str());
        std::remove(partial.c_str());
        return f.status;
    } catch (const std::exception& e) { // DescriptionError, ValueError, JSON type errors
        std::fprintf(stderr, "ts_sections: %s: %s\n", descriptionPath.c_str(), e.what());
        std::remove(partial.c_str());
        return 2;
    }
}

} // namespace

int main(int argc, char** argv)
{
    // An empty string stands for "not given" in all six, so passing "" has the same effect as
    // leaving an option out.
    std::string description, out, sidecar, sectionsDir, keepAv, givenAv;
    bool modern = false;
    for (int i = 1; i < argc; ++i) {
        // Takes the next argument as the option's value and moves i past it, so a value that looks
        // like an option is not read as one. It also marks the command line as the newer form,
        // which keeps legacy from running.
        auto value = [&](std::string& into) {
            modern = true;
            if (i + 1 >= argc) {
                std::fprintf(stderr, "ts_sections: %s needs a value\n", argv[i]);
                std::exit(2);
            }
            into = argv[++i];
        };
        if (!std::strcmp(argv[i], "--description"))
            value(description);
        else if (!std::strcmp(argv[i], "--out"))
            value(out);
        else if (!std::strcmp(argv[i], "--sidecar"))
            value(sidecar);
        else if (!std::strcmp(argv[i], "--sections-dir"))
            value(sectionsDir);
        else if (!std::strcmp(argv[i], "--keep-av"))
            value(keepAv);
        else if (!std::strcmp(argv[i], "--av"))
            value(givenAv);
    }
    // None of the newer options appeared, so the whole line is left to legacy, including the case
    // of no arguments, where it prints its usage.
    if (!modern)
        return legacy(argc, argv);
    if (description.empty() || out.empty()) {
        std::fprintf(stderr, "usage: ts_sections --description D.json --out OUT.ts [--sidecar OUT.json] "
                             "[--sections-dir DIR] [--keep-av AV.ts] [--av AV.ts]\n");
        return 2;
    }
    return generate(description, out, sidecar, sectionsDir, keepAv, givenAv);
}
