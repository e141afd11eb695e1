// A private working directory (also the file-system root) with a config.ini for the fuzzers.
#ifndef FUZZ_ENV_H
#define FUZZ_ENV_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzenv {

// Creates the directory once, writes config.ini with `config` (output switched off) and reads it.
void setUp(const std::string &config);
const std::string &dir();
void writeFile(const std::string &relative, const uint8_t *data, size_t size);
void removeTree(const std::string &relative);
// The fuzzer's arguments with every path (corpus folders, input files, the values of the path
// options) made absolute against the current folder, and an artifact prefix of the current
// folder added when none is given. The first argument (the program) stays.
std::vector<std::string> resolveArguments(const std::vector<std::string> &args);

}  // namespace fuzzenv

#endif
