// ts_sections OUT [--204] [--input IN]
// Writes a fixture stream: NIT on PID 0x10, EIT present/following on 0x12, TDT and TOT
// on 0x14, three private sections (table 0x90) on 0x100, the second with a damaged CRC.
// With --input the packets of IN (188-byte packets) come first. With --204 every packet
// gets a 16-byte trailer.
#include "ts_section_writer.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv)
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
        else {
            std::fprintf(stderr, "usage: ts_sections OUT [--204] [--input IN]\n");
            return 2;
        }
    }
    if (!out) {
        std::fprintf(stderr, "usage: ts_sections OUT [--204] [--input IN]\n");
        return 2;
    }
    tsw::Bytes stream;
    if (input) {
        FILE* in = std::fopen(input, "rb");
        if (!in) {
            std::perror(input);
            return 1;
        }
        char chunk[65536];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0)
            stream.insert(stream.end(), chunk, chunk + got);
        std::fclose(in);
    }
    auto add = [&](const tsw::Bytes& b) { stream.insert(stream.end(), b.begin(), b.end()); };
    add(tsw::Packetizer(0x10).packets({tsw::nit(0x3001, 1, "Fixture network", {1, 2})}));
    add(tsw::Packetizer(0x12).packets(
        {tsw::eit(0x4E, 1, 0, 100, "Present"), tsw::eit(0x4E, 1, 0, 101, "Following")}));
    add(tsw::Packetizer(0x14).packets({tsw::tdt(0xE88B, 12, 34, 56)}));
    add(tsw::Packetizer(0x14, 1).packets({tsw::tot(0xE88B, 12, 34, 57)}));
    add(tsw::Packetizer(0x100).packets({tsw::privateSection(0x90, 1, 0, 300, 1),
                                        tsw::withBadCrc(tsw::privateSection(0x90, 2, 0, 40, 2)),
                                        tsw::privateSection(0x90, 3, 0, 20, 3)}));
    if (long204)
        stream = tsw::to204(stream);
    FILE* f = std::fopen(out, "wb");
    if (!f || std::fwrite(stream.data(), 1, stream.size(), f) != stream.size()) {
        std::perror(out);
        return 1;
    }
    return std::fclose(f) == 0 ? 0 : 1;
}
