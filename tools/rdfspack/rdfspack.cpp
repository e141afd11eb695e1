// Packs a folder into a resource image: an optional 32-byte header, the directory (format 0
// or 2, ended by an empty record) and the member data. Integers are big-endian; the CRC field
// is the reflected CRC-32 (0xEDB88320) from 0 without final inversion.
//
//   rdfspack [--format 0|2] [--no-header] -o <image> <folder>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The name is the path relative to the packed folder, with forward slashes. A member that reaches
// the list has at least one byte of data.
struct Member {
  std::string name;
  std::vector<uint8_t> data;
};

// Bytes enter at the low end, and a set bit shifted out folds in the polynomial. For the single
// byte 0x80, seven rounds shift it down to 1 and the eighth gives 0xEDB88320. Leading zero bytes
// leave the value at 0.
uint32_t crcNoInversion(const std::vector<uint8_t> &data) {
  uint32_t crc = 0;
  for (uint8_t byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

void put32(std::vector<uint8_t> &out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
void put16(std::vector<uint8_t> &out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

int usage() {
  std::cerr << "usage: rdfspack [--format 0|2] [--no-header] -o <image> <folder>\n";
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  int format = 2;
  bool header = true;
  std::string output, folder;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // An option that takes a value but stands last fails this test and ends in usage(), as does a
    // second folder.
    if (arg == "--format" && i + 1 < argc) format = std::atoi(argv[++i]);
    else if (arg == "--no-header") header = false;
    else if (arg == "-o" && i + 1 < argc) output = argv[++i];
    else if (!arg.empty() && arg[0] != '-' && folder.empty()) folder = arg;
    else return usage();
  }
  if (output.empty() || folder.empty() || (format != 0 && format != 2)) return usage();
  if (format == 2 && !header) {
    std::cerr << "rdfspack: format 2 needs the header; without it an image reads as format 0\n";
    return 2;
  }

  std::vector<Member> members;
  std::error_code ec;
  // The error_code forms report an unreadable folder without throwing; the error ends the loop and
  // is printed after it.
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    Member m;
    // Named by its place in the folder, also when it is a link to a file elsewhere.
    m.name = it->path().lexically_relative(folder).generic_string();
    std::ifstream in(it->path(), std::ios::binary);
    m.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (m.data.empty()) continue;  // an empty member could never be opened
    if (format == 0 && m.name.size() > 22) {
      std::cerr << "rdfspack: " << m.name << ": format 0 names hold at most 22 characters\n";
      return 1;
    }
    // The length must fit the 16-bit field that format 2 stores it in.
    if (m.name.size() > 0xFFFF) {
      std::cerr << "rdfspack: " << m.name << ": name too long\n";
      return 1;
    }
    members.push_back(std::move(m));
  }
  if (ec) {
    std::cerr << "rdfspack: " << folder << ": " << ec.message() << "\n";
    return 1;
  }
  // Directory iteration has no specified order; sorting by name makes the image layout independent
  // of it.
  std::sort(members.begin(), members.end(), [](const Member &a, const Member &b) { return a.name < b.name; });
  if (members.size() > 0xFFFF) {
    std::cerr << "rdfspack: too many members\n";
    return 1;
  }

  // The directory, then the data; offsets count from the data start (where the directory begins).
  size_t directorySize = 0;
  // A format 0 record is 24 + 4 + 4 + 4 = 36 bytes, a format 2 record 2 + 4 + 4 + 4 + 2 = 16 bytes
  // plus the name. The total is needed before the first offset: two format 2 members with 5-byte
  // names give 21 + 21 + 16 = 58, where the first member's data starts.
  for (const auto &m : members) directorySize += format == 0 ? 36 : 16 + m.name.size();
  directorySize += format == 0 ? 36 : 16;  // the empty record that ends the directory
  std::vector<uint8_t> directory, data;
  for (const auto &m : members) {
    uint64_t offset = directorySize + data.size();
    // Summed in 64 bits and tested before the casts below, so offset and size both fit their
    // 32-bit fields.
    if (offset + m.data.size() > 0xFFFFFFFFu) {
      std::cerr << "rdfspack: image larger than 4 GiB\n";
      return 1;
    }
    if (format == 0) {
      size_t start = directory.size();
      // The limit of 22 characters leaves at least two zero bytes after the name.
      directory.resize(start + 24, 0);
      std::memcpy(directory.data() + start, m.name.data(), m.name.size());
    } else {
      put16(directory, static_cast<uint16_t>(m.name.size()));
    }
    put32(directory, static_cast<uint32_t>(offset));
    put32(directory, static_cast<uint32_t>(m.data.size()));
    put32(directory, crcNoInversion(m.data));
    if (format == 2) {
      put16(directory, 0);
      directory.insert(directory.end(), m.name.begin(), m.name.end());
    }
    data.insert(data.end(), m.data.begin(), m.data.end());
  }
  // Must add as many bytes as directorySize counted for this record, or the stored offsets would
  // miss the data.
  directory.resize(directory.size() + (format == 0 ? 36 : 16), 0);

  std::vector<uint8_t> image;
  if (header) {
    image.assign(32, 0);
    image[0] = 0x18;
    image[1] = 0x1C;
    image[2] = 0x1D;
    image[10] = static_cast<uint8_t>(format);
    uint32_t count = static_cast<uint32_t>(members.size());
    // Big-endian into bytes 25 to 28: 300 members put 0x01 in byte 27 and 0x2C in byte 28.
    for (int i = 0; i < 4; ++i) image[25 + i] = static_cast<uint8_t>(count >> (24 - 8 * i));
    image[30] = 0x0D;
    image[31] = 0x0A;
  }
  image.insert(image.end(), directory.begin(), directory.end());
  image.insert(image.end(), data.begin(), data.end());
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
  // A failed open leaves the stream in a failed state and the write does nothing, so that case is
  // reported here too.
  if (!out) {
    std::cerr << "rdfspack: cannot write " << output << "\n";
    return 1;
  }
  return 0;
}
