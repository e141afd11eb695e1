// A private working directory (also the file-system root) with a config.ini for the fuzzers.
#ifndef FUZZ_ENV_H
#define FUZZ_ENV_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzenv {

// Creates the directory once, writes config.ini with `config` (output switched off) and reads it.
void setUp(const std::string &config);
const std::string &dir();
void writeFile(const std::string &relative, const uint8_t *data, size_t size);
void removeTree(const std::string &relative);

}  // namespace fuzzenv

#endif
