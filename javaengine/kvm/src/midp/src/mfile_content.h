// The built-in files of the suite file table, in the order names are matched.
#pragma once

#include <cstdint>
#include <span>

namespace mfile {

struct BuiltinFile {
  const char *name;
  const unsigned char *content;  // null for the descriptor, which is registered at run time
  int32_t size;
};

std::span<const BuiltinFile> builtinFiles();

}  // namespace mfile
