// What the Matroska player tests share: a player created over a file of the test's file root
// in a work area of their own, closed and destroyed again when replaced or at the end.
#pragma once

#include "../src/local_mkv_internal.h"
#include "local_player_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mkvtest {

// The NAL units of a start-code stream (3- or 4-byte start codes), trailing zeros dropped,
// without SPS and PPS.
inline std::vector<std::string> slices(const std::string &stream) {
  std::vector<std::string> units;
  size_t at = stream.find(std::string("\0\0\1", 3));
  while (at != std::string::npos) {
    const size_t begin = at + 3;
    at = stream.find(std::string("\0\0\1", 3), begin);
    std::string unit = stream.substr(begin, at == std::string::npos ? std::string::npos : at - begin);
    while (!unit.empty() && unit.back() == '\0') unit.pop_back();
    const int type = unit.empty() ? 0 : unit[0] & 0x1F;
    if (type != 7 && type != 8) units.push_back(unit);
  }
  return units;
}


struct PlayerSlot {
  int handle = -1;
  localmkv::Player *player = nullptr;
  std::vector<uint8_t> work;

  ~PlayerSlot() { close(); }
  void close() {
    if (player) local_mkv_player_destroy(player);
    player = nullptr;
    if (handle >= LOCAL_FILE_FIRST_HANDLE) local_player_file_close(handle);
    handle = -1;
  }
  // Opens file ("a.mkv" under the file root) and creates the player in a work area of size
  // bytes (filled with a pattern first, which create must clear): the instance or none.
  localmkv::Player *create(const std::string &file, int mode, uint32_t size) {
    close();
    handle = local_player_file_open(("file:///" + file).c_str(), "rb");
    EXPECT_GE(handle, LOCAL_FILE_FIRST_HANDLE);
    work.assign(size, 0xA5);
    player = static_cast<localmkv::Player *>(
        local_mkv_player_create(reinterpret_cast<void *>(static_cast<intptr_t>(handle)), work.data(), size, mode));
    return player;
  }
};

}  // namespace mkvtest
