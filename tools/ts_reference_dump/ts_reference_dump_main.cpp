// ts_reference_dump FILE.ts
// Prints the PAT, PMT, CAT, NIT, SDT, BAT, EIT, TDT and TOT of a transport stream, as an
// independent decoder reads them, as JSON on standard output.
#include "ts_reference.h"

#include <cstdio>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: ts_reference_dump FILE.ts\n");
        return 2;
    }
    FILE* f = std::fopen(argv[1], "rb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<uint8_t> ts;
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        ts.insert(ts.end(), chunk, chunk + got);
    std::fclose(f);
    std::cout << tsref::dump(ts).dump(1) << "\n";
    return 0;
}
