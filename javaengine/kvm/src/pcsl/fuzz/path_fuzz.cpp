// The file layer's path mapping over any UTF-16 path and buffer size: an accepted Java path
// lands under its root's directory with no component that climbs out, maps back to the same
// rest, and no mapping writes outside the buffers it is given.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pcsl_file.h"
#include "sdk_ucnv.h"

// Turns one input into a file-layer round trip and aborts on the first broken rule. The first two
// bytes choose the buffer capacities and the rest become the path. That path is mapped forward,
// the result is checked and mapped back, and then the raw path goes straight into the reverse
// mapping as if it were a platform path. A stub provider, registered once per process, supplies
// the roots.
extern "C" int sdk_printf(const char *, ...) { return 0; }
extern "C" void *McMem_malloc(size_t size, const char *, int) { return size != 0 ? std::malloc(size) : nullptr; }
extern "C" void McMem_free(void *block, const char *, int) { std::free(block); }
extern "C" SdkCharsetConverter *sdk_ucnv_open(const char *) { return nullptr; }
extern "C" PcslStorage *pcsl_storage_getLinuxStorage(void) { return nullptr; }

namespace {

// Past ten, so root numbers with one and two digits both occur.
constexpr int kRoots = 12;

std::u16string rootPath(int i) { return u"/r" + std::u16string(1, static_cast<char16_t>(u'a' + i)) + u"/"; }

int rootCount(PcslStorage *) { return kRoots; }
uint16_t separator(PcslStorage *) { return '/'; }
// Ignores the capacity and always writes five units, terminator included: index 1 gives "/rb/".
int getRootPath(PcslStorage *, int index, uint16_t *buffer, int) {
  const std::u16string path = rootPath(index);
  std::memcpy(buffer, path.c_str(), (path.size() + 1) * 2);
  return 0;
}

PcslStorage *provider() {
  // Static because the storage keeps a pointer to it. Operations not set here stay null, so only
  // path mapping may go through this provider.
  static PcslStorageOps ops = [] {
    PcslStorageOps o{};
    o.getRootCount = rootCount;
    o.getFileSeparator = separator;
    o.getRootPath = getRootPath;
    return o;
  }();
  static PcslStorage storage{&ops};
  return &storage;
}

// Only a whole ".." component counts: "a/../b" climbs, "..a/b" does not.
bool climbs(const std::u16string &rest) {
  if (!rest.empty() && rest[0] == u'/') return true;
  size_t start = 0;
  for (;;) {
    const size_t end = rest.find(u'/', start);
    const std::u16string component = rest.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
    if (component == u"..") return true;
    if (end == std::u16string::npos) return false;
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Runs once, since registering for every input would use up the three provider slots.
  static const bool registered = [] {
    pcsl_file_initialize();
    return pcsl_file_registerStorage(provider()) == 0;
  }();
  if (!registered) std::abort();
  if (size < 2) return 0;
  const int capacity = 1 + data[0] % 200;
  const int backCapacity = 1 + data[1] % 200;
  std::u16string path;
  // Units are little-endian byte pairs; an odd last byte is dropped.
  for (size_t i = 2; i + 1 < size; i += 2) {
    const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    path += c;
  }
  const auto *javaPath = reinterpret_cast<const uint16_t *>(path.c_str());

  // Allocated at exactly the stated capacity, so a memory checker can catch a write one unit past
  // it.
  auto *buffer = static_cast<uint16_t *>(std::malloc(static_cast<size_t>(capacity) * 2));
  int allocated = -1;
  uint16_t *mapped = pcsl_file_toStoragePath(javaPath, buffer, capacity, &allocated);
  if (mapped != nullptr) {
    // The root number is the digits before the first '/'.
    const size_t slash = path.find(u'/');
    // "root" takes four units, so one or two digits put the slash at 5 ("root7/") or 6
    // ("root11/").
    if (slash == std::u16string::npos || slash < 5 || slash > 6) std::abort();
    const int number = std::stoi(std::string(path.begin() + 4, path.begin() + static_cast<long>(slash)));
    if (number < 0 || number >= kRoots) std::abort();
    const std::u16string rest = path.substr(slash + 1);
    if (climbs(rest)) std::abort();
    const std::u16string result(reinterpret_cast<const char16_t *>(mapped));
    if (result != rootPath(number) + rest) std::abort();
    if ((allocated == 1) != (mapped != buffer)) std::abort();

    auto *back = static_cast<uint16_t *>(std::malloc(static_cast<size_t>(backCapacity) * 2));
    if (pcsl_file_fromStoragePath(mapped, back, backCapacity) == 1) {
      const std::string digits = std::to_string(number);
      // Built from the parsed number, so leading zeros in the input would not reappear.
      const std::u16string expected = u"root" + std::u16string(digits.begin(), digits.end()) + u"/" + rest;
      if (std::u16string(reinterpret_cast<const char16_t *>(back)) != expected) std::abort();
    } else if (pcsl_file_getLastError() != PCSL_FILE_ERR_BUFFER) {
      std::abort();
    }
    std::free(back);
    pcsl_file_freeStoragePath(mapped, allocated);
  } else if (allocated != 0) {
    std::abort();
  }
  std::free(buffer);

  // Any platform path maps back within the capacity given, or is refused.
  auto *back = static_cast<uint16_t *>(std::malloc(static_cast<size_t>(backCapacity) * 2));
  if (pcsl_file_fromStoragePath(javaPath, back, backCapacity) == 1) {
    const std::u16string text(reinterpret_cast<const char16_t *>(back));
    // Equal length would leave no room for the terminator.
    if (text.size() >= static_cast<size_t>(backCapacity) || text.compare(0, 4, u"root") != 0) std::abort();
  }
  std::free(back);
  return 0;
}
